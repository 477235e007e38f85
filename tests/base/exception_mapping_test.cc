// The exceptions as an application sees them through <CORBA.h>: names and
// repository ids, narrowing, minor code and completion status, printing,
// exceptions in an Any, the user exceptions nested in ORB and TypeCode, and
// the OMG minor codes of the standard situations the library reports.
#include <CORBA.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// The 31 classes under their standard names, written out apart from the
// library's own list.
#define STANDARD_SYSEX(X)                                                              \
    X(UNKNOWN) X(BAD_PARAM) X(NO_MEMORY) X(IMP_LIMIT) X(COMM_FAILURE) X(INV_OBJREF)    \
    X(NO_PERMISSION) X(INTERNAL) X(MARSHAL) X(INITIALIZE) X(NO_IMPLEMENT)              \
    X(BAD_TYPECODE) X(BAD_OPERATION) X(NO_RESOURCES) X(NO_RESPONSE) X(PERSIST_STORE)   \
    X(BAD_INV_ORDER) X(TRANSIENT) X(FREE_MEM) X(INV_IDENT) X(INV_FLAG) X(INTF_REPOS)   \
    X(BAD_CONTEXT) X(OBJ_ADAPTER) X(DATA_CONVERSION) X(OBJECT_NOT_EXIST)               \
    X(TRANSACTION_REQUIRED) X(TRANSACTION_ROLLEDBACK) X(INVALID_TRANSACTION)           \
    X(INV_POLICY) X(CODESET_INCOMPATIBLE)

// What a test needs to know of one class, as lambdas over its static type.
struct SysEx {
    std::string name;
    // The caller owns the heap object that comes back; the tests hold it in a unique_ptr so that a
    // failed ASSERT, which leaves the test early, still frees it.
    std::function<CORBA::SystemException *(CORBA::ULong, CORBA::CompletionStatus)> make;
    // True when E's _downcast answers the very pointer it was given. A null argument counts as
    // false, so a null result can't pass as a match of null with null.
    std::function<bool(CORBA::Exception *)> downcasts;
    std::function<bool(const CORBA::Exception *)> downcasts_const;
    std::function<bool(CORBA::Exception *)> narrows;
    std::function<bool(const CORBA::Exception &)> raised_as_own_class;
    std::function<void(CORBA::Any &, const CORBA::SystemException &)> insert_copy;
    // Takes the state instead of an exception, because the object must be a fresh heap one whose
    // ownership can pass to the Any.
    std::function<void(CORBA::Any &, CORBA::ULong, CORBA::CompletionStatus)> insert_taken;
    // The exception the Any holds, seen through a pointer to const; null
    // when the Any holds none of this class.
    std::function<const CORBA::SystemException *(const CORBA::Any &)> extract_ptr;
    // The two references are written after a successful extraction; on false they keep what the
    // caller put in them.
    std::function<bool(const CORBA::Any &, CORBA::ULong &, CORBA::CompletionStatus &)>
        extract_value;
};

// Builds the table row for class E. The lambdas capture nothing and have E fixed at compile time,
// so the std::function members hide the static type and one loop can put classes without a common
// static interface through the same checks.
template <class E>
SysEx sysex(const char *name)
{
    SysEx s;
    s.name = name;
    s.make = [](CORBA::ULong m, CORBA::CompletionStatus c) -> CORBA::SystemException * {
        return new E(m, c);
    };
    s.downcasts = [](CORBA::Exception *e) { return e && E::_downcast(e) == e; };
    s.downcasts_const = [](const CORBA::Exception *e) { return e && E::_downcast(e) == e; };
    s.narrows = [](CORBA::Exception *e) { return e && E::_narrow(e) == e; };
    // Tells whether a raise through the base reference arrives at a handler for E. An exception of
    // another class is swallowed by the second handler and gives false, as does a _raise() that
    // returns.
    s.raised_as_own_class = [](const CORBA::Exception &e) {
        try {
            e._raise();
        } catch (const E &) {
            return true;
        } catch (...) {
        }
        return false;
    };
    s.insert_copy = [](CORBA::Any &a, const CORBA::SystemException &e) {
        // The argument must be an E: the downcast result is dereferenced unchecked. Going back to
        // the static type E is what selects the class's own copying insertion instead of the one
        // for the base class.
        a <<= *E::_downcast(&e);
    };
    s.insert_taken = [](CORBA::Any &a, CORBA::ULong m, CORBA::CompletionStatus c) {
        // The pointer form hands the object over to the Any, so nothing here deletes it.
        a <<= new E(m, c);
    };
    s.extract_ptr = [](const CORBA::Any &a) -> const CORBA::SystemException * {
        // The pointer stays the Any's property: the caller must not delete it, and may use it
        // while the Any lives and keeps its value.
        const E *p = nullptr;
        return (a >>= p) ? p : nullptr;
    };
    s.extract_value = [](const CORBA::Any &a, CORBA::ULong &m, CORBA::CompletionStatus &c) {
        E e;
        // A failed extraction returns before m and c are touched, so default values of the local e
        // can't be mistaken for extracted ones.
        if (!(a >>= e))
            return false;
        m = e.minor();
        c = e.completed();
        return true;
    };
    return s;
}

// The rows are built on the first call and shared by later ones. Since the vector is static and
// const, row addresses stay fixed, and the tests rely on that when they skip a class's own row by
// comparing addresses.
const std::vector<SysEx> &family()
{
// Passes the class as template argument and the same token as text, so the expected name can't
// drift from the class. For BAD_PARAM it gives sysex<CORBA::BAD_PARAM>("BAD_PARAM"), with the
// comma that separates the initializers.
#define ROW(name) sysex<CORBA::name>(#name),
    static const std::vector<SysEx> rows = {STANDARD_SYSEX(ROW)};
#undef ROW
    return rows;
}

// Takes the base class by reference, so the text has to come from the dynamic class of the
// exception, whichever static type the caller had.
std::string printed(const CORBA::Exception &e)
{
    std::ostringstream os;
    os << e;
    return os.str();
}

}  // namespace

// ------------------------------------------------ names, narrowing, state

TEST(SystemExceptionMapping, NamesIdsAndNarrowing)
{
    // Guards the loops below: a name lost from the list would otherwise just shrink the coverage
    // without a failure.
    ASSERT_EQ(31u, family().size());
    for (const SysEx &s : family()) {
        SCOPED_TRACE(s.name);
        std::unique_ptr<CORBA::SystemException> e(s.make(CORBA::OMGVMCID | 2, CORBA::COMPLETED_MAYBE));
        EXPECT_EQ(s.name, e->_name());
        // For BAD_PARAM this expects "IDL:omg.org/CORBA/BAD_PARAM:1.0". The comparison is with a
        // std::string, so it is by content and not by pointer.
        EXPECT_EQ("IDL:omg.org/CORBA/" + s.name + ":1.0", e->_rep_id());
        EXPECT_STREQ(e->_rep_id(), e->_repoid());
        EXPECT_TRUE(s.downcasts(e.get()));
        EXPECT_TRUE(s.downcasts_const(e.get()));
        EXPECT_TRUE(s.narrows(e.get()));
        // Narrowing to the direct base answers the same object, not a copy, so the unique_ptr
        // remains the sole owner. The sibling branch, UserException, has to answer null for the
        // same object.
        EXPECT_EQ(e.get(), CORBA::SystemException::_downcast(e.get()));
        EXPECT_EQ(e.get(), CORBA::SystemException::_narrow(e.get()));
        EXPECT_EQ(nullptr, CORBA::UserException::_downcast(e.get()));
        EXPECT_EQ(nullptr, CORBA::UserException::_narrow(e.get()));
        EXPECT_TRUE(s.raised_as_own_class(*e));
        // No other class narrows it.
        for (const SysEx &other : family()) {
            // Both loops walk the same static vector, so equal addresses mean the same class. With
            // 31 rows this leaves 30 foreign classes to try on each exception.
            if (&other == &s)
                continue;
            EXPECT_FALSE(other.downcasts(e.get())) << other.name;
        }
    }
    EXPECT_STREQ("SystemException", CORBA::SystemException()._name());
}

TEST(SystemExceptionMapping, MinorAndCompletionReadAndSet)
{
    // A default-constructed exception starts with minor 0 and COMPLETED_NO; the setters then have
    // to change both, which is why COMPLETED_YES is used and not the default again.
    CORBA::TRANSIENT e;
    EXPECT_EQ(0u, e.minor());
    EXPECT_EQ(CORBA::COMPLETED_NO, e.completed());
    e.minor(CORBA::OMGVMCID | 2);
    e.completed(CORBA::COMPLETED_YES);
    // OMGVMCID fills the upper bits, 0x4F4D0000, and the OMG's own number is or'ed into the low
    // ones: with 2 the sum is 0x4F4D0002.
    EXPECT_EQ(0x4F4D0002u, e.minor());
    EXPECT_EQ(CORBA::COMPLETED_YES, e.completed());
    static_assert(std::is_same<CORBA::CompletionStatus, decltype(e.completed())>::value,
                  "completed() answers a CompletionStatus");
    // The numbers matter as well as the names: raised() and omg() further down write the status as
    // a number, so COMPLETED_NO shows up there as 1.
    EXPECT_EQ(0, CORBA::COMPLETED_YES);
    EXPECT_EQ(1, CORBA::COMPLETED_NO);
    EXPECT_EQ(2, CORBA::COMPLETED_MAYBE);
    try {
        // State set after construction has to survive the raise. The handler takes the base class
        // by reference, so it reads the raised object itself without slicing it.
        e._raise();
        ADD_FAILURE() << "nothing raised";
    } catch (const CORBA::SystemException &x) {
        EXPECT_EQ(0x4F4D0002u, x.minor());
        EXPECT_EQ(CORBA::COMPLETED_YES, x.completed());
    }
}

TEST(SystemExceptionMapping, PrintsNameMinorAndCompletion)
{
    // Each case makes its exception through a function because the classes differ. The parts are
    // looked up as substrings, so the test fixes which facts the text holds but not their order or
    // the words between them.
    struct Case {
        std::function<CORBA::SystemException *()> make;
        std::vector<std::string> parts;
    } cases[] = {
        {[] { return new CORBA::BAD_INV_ORDER(CORBA::OMGVMCID | 4, CORBA::COMPLETED_NO); },
         {"BAD_INV_ORDER", "ORB has shut down", "0x4f4d0004", "OMG minor 4", "not-completed"}},
        {[] { return new CORBA::BAD_PARAM(CORBA::OMGVMCID | 7, CORBA::COMPLETED_MAYBE); },
         {"BAD_PARAM", "bad scheme name", "0x4f4d0007", "OMG minor 7", "maybe-completed"}},
        {[] { return new CORBA::COMM_FAILURE(0x1234, CORBA::COMPLETED_YES); },
         {"COMM_FAILURE", "0x1234", "completed"}},
    };
    for (const Case &c : cases) {
        std::unique_ptr<CORBA::SystemException> e(c.make());
        // The exception is printed through a SystemException reference, so the class name in the
        // text can't come from the static type.
        const std::string text = printed(*e);
        for (const std::string &p : c.parts)
            EXPECT_NE(std::string::npos, text.find(p)) << text << " lacks " << p;
    }
    // A code outside the OMG's set is not shown as one.
    EXPECT_EQ(std::string::npos, printed(CORBA::COMM_FAILURE(0x1234, CORBA::COMPLETED_YES)).find("OMG"));
}

// ------------------------------------------------------------ in an Any

TEST(SystemExceptionMapping, AnyInsertionAndExtraction)
{
    for (const SysEx &s : family()) {
        SCOPED_TRACE(s.name);
        std::unique_ptr<CORBA::SystemException> e(s.make(CORBA::OMGVMCID | 3, CORBA::COMPLETED_MAYBE));
        // Three ways into an Any that must end in the same content: a copy by static type, a
        // pointer handed over, and a reference to the base class.
        CORBA::Any by_copy, by_pointer, by_base;
        s.insert_copy(by_copy, *e);
        s.insert_taken(by_pointer, CORBA::OMGVMCID | 3, CORBA::COMPLETED_MAYBE);
        // With the static type reduced to Exception, the insertion has to find the concrete class
        // at run time. Extraction as that class below would fail if just the base part had been
        // stored.
        const CORBA::Exception &base = *e;
        by_base <<= base;
        for (const CORBA::Any *a : {&by_copy, &by_pointer, &by_base}) {
            const CORBA::SystemException *p = s.extract_ptr(*a);
            // An ASSERT and not an EXPECT, since the next lines dereference p.
            ASSERT_NE(nullptr, p);
            EXPECT_EQ(CORBA::OMGVMCID | 3, p->minor());
            EXPECT_EQ(CORBA::COMPLETED_MAYBE, p->completed());
            EXPECT_EQ(s.name, p->_name());
            // Both start with values other than the expected ones, 0 and COMPLETED_NO, so an
            // extraction that reports success without writing them is noticed.
            CORBA::ULong m = 0;
            CORBA::CompletionStatus c = CORBA::COMPLETED_NO;
            EXPECT_TRUE(s.extract_value(*a, m, c));
            EXPECT_EQ(CORBA::OMGVMCID | 3, m);
            EXPECT_EQ(CORBA::COMPLETED_MAYBE, c);
            for (const SysEx &other : family()) {
                if (&other == &s)
                    continue;
                // The Any must answer to its own class alone. Without this check an extraction
                // that ignored the stored type would pass everything above.
                EXPECT_EQ(nullptr, other.extract_ptr(*a)) << other.name;
            }
        }
    }
}

TEST(SystemExceptionMapping, PointerExtractionNamesTheConstForm)
{
    CORBA::Any a;
    // The inserted exception is a temporary that is gone at the end of this statement, so the Any
    // needs its own copy for the extractions that follow.
    a <<= CORBA::BAD_PARAM(CORBA::OMGVMCID | 9, CORBA::COMPLETED_NO);
    const CORBA::BAD_PARAM *bp = nullptr;
    ASSERT_TRUE(a >>= bp);
    EXPECT_EQ(CORBA::OMGVMCID | 9, bp->minor());
    // The pointer is the Any's: a second extraction sees the same value.
    const CORBA::BAD_PARAM *again = nullptr;
    ASSERT_TRUE(a >>= again);
    EXPECT_EQ(bp, again);
    // Neither a sibling exception class nor a basic type may match the stored value.
    const CORBA::MARSHAL *mp = nullptr;
    EXPECT_FALSE(a >>= mp);
    CORBA::Long l = 0;
    EXPECT_FALSE(a >>= l);
}

// ------------------------------------------ a user exception in an Any

namespace {

// What the IDL compiler emits for
//   module Test { exception Oops { long code; }; };
// written out by hand.
struct Oops : public CORBA::UserException {
    Oops() {}
    // Explicit, so a plain number is not silently turned into an exception where an Oops is
    // expected.
    explicit Oops(CORBA::Long c) : code(c) {}
    Oops(const Oops &o) : CORBA::UserException(o), code(o.code) {}
    Oops &operator=(const Oops &o)
    {
        // The base part is assigned first through its own operator; leaving it out would copy code
        // and drop whatever state the base class keeps.
        CORBA::UserException::operator=(o);
        code = o.code;
        return *this;
    }
    // Both encoding functions are defined further down, because they use oops_info() and the
    // insertion operator, which in turn need the complete class.
    void _encode(CORBA::DataEncoder &ec) const override;
    void _encode_any(CORBA::Any &a) const override;
    const char *_repoid() const override { return "IDL:Test/Oops:1.0"; }
    // Copies by the dynamic class, so code is kept even when the caller holds just a base pointer.
    // The caller owns the copy.
    CORBA::Exception *_clone() const override { return new Oops(*this); }
    // Throws a copy whose static type is Oops. A throw expression goes by static type, so this
    // override is what lets a raise through a base reference reach a handler for Oops.
    void _throwit() const override { throw Oops(*this); }
    // The repository id decides, not the C++ type, so the cast is right as long as no other class
    // answers the same id. A null argument is stopped by the first operand and gives null.
    static Oops *_downcast(CORBA::Exception *e)
    {
        return e && std::string(e->_repoid()) == "IDL:Test/Oops:1.0" ? static_cast<Oops *>(e)
                                                                      : nullptr;
    }
    // Same object, same ownership as _downcast: the result is borrowed from the argument and must
    // not be freed separately.
    static Oops *_narrow(CORBA::Exception *e) { return _downcast(e); }

    CORBA::Long code = 0;
};

// The operations through which an Any handles an Oops it knows just as an untyped pointer. Each
// function casts back to Oops, so this object must be passed to the library together with Oops
// values and no others.
class OopsInfo : public CORBA::StaticTypeInfo {
public:
    StaticValueType create() override { return new Oops; }
    void assign(StaticValueType d, const StaticValueType s) override
    {
        *static_cast<Oops *>(d) = *static_cast<const Oops *>(s);
    }
    // The cast has to come before the delete: it gives the expression the type that create()
    // allocated, so the right destructor runs.
    void free(StaticValueType v) override { delete static_cast<Oops *>(v); }
    CORBA::Boolean demarshal(CORBA::DataDecoder &dc, StaticValueType v) override
    {
        std::string id;
        // Reads in the order in which marshal() writes: the id, the long, the end. The chain stops
        // at the first failing step and reports false, so nothing further is read from a bad
        // stream.
        return dc.except_begin(id) && dc.get_long(static_cast<Oops *>(v)->code) && dc.except_end();
    }
    void marshal(CORBA::DataEncoder &ec, StaticValueType v) override
    {
        // The id, the field and the typecode below describe one layout. A field added to Oops has
        // to be added here, in demarshal() and in typecode(), in the same order.
        ec.except_begin("IDL:Test/Oops:1.0");
        ec.put_long(static_cast<const Oops *>(v)->code);
        ec.except_end();
    }
    CORBA::TypeCode_ptr typecode() override
    {
        // Built on the first call and kept for the rest of the process, so later calls answer the
        // same typecode instead of creating another.
        static CORBA::TypeCode_ptr tc = [] {
            CORBA::StructMemberSeq members;
            members.length(1);
            members[0].name = CORBA::string_dup("code");
            // The member releases its typecode when the sequence goes away, so it gets a reference
            // of its own; without the duplicate that release would hit the library's shared
            // constant. The name is duplicated for the same reason.
            members[0].type = CORBA::TypeCode::_duplicate(CORBA::_tc_long);
            return CORBA::TypeCode::create_exception_tc("IDL:Test/Oops:1.0", "Oops", members);
        }();
        return tc;
    }
};

// One shared object for the four operators and the encoding functions. It is never deleted, so an
// Any that is destroyed late, even during static destruction, can still use it.
CORBA::StaticTypeInfo *oops_info()
{
    static OopsInfo *const info = new OopsInfo;
    return info;
}

void operator<<=(CORBA::Any &a, const Oops &e)
{
    DOVA::static_any_insert(a, e, oops_info());
}
// Chosen for a non-const pointer. The Any becomes the owner, so the caller must pass an object
// from new and not delete it.
void operator<<=(CORBA::Any &a, Oops *e)
{
    DOVA::static_any_take(a, e, oops_info());
}
CORBA::Boolean operator>>=(const CORBA::Any &a, Oops &e)
{
    return DOVA::static_any_extract(a, e, oops_info());
}
// Lends out the Any's own object, while the overload above copies into the caller's.
CORBA::Boolean operator>>=(const CORBA::Any &a, const Oops *&e)
{
    return DOVA::static_any_extract(a, e, oops_info());
}

void Oops::_encode(CORBA::DataEncoder &ec) const
{
    // marshal() takes an untyped pointer to non-const, hence the const_cast. It reads the object
    // and writes nothing to it, so calling it for a const exception is sound.
    oops_info()->marshal(ec, const_cast<Oops *>(this));
}
void Oops::_encode_any(CORBA::Any &a) const
{
    // Inside this class *this is a const Oops, so the copying insertion is picked and the
    // exception itself is left alone.
    a <<= *this;
}

}  // namespace

TEST(UserExceptionMapping, AnyInsertionAndExtraction)
{
    CORBA::Any by_copy, by_pointer, by_base;
    by_copy <<= Oops(7);
    by_pointer <<= new Oops(7);
    // A named object because base refers to it, and the address checks at the end of the test use
    // it too.
    Oops o(7);
    const CORBA::Exception &base = o;
    by_base <<= base;
    for (const CORBA::Any *a : {&by_copy, &by_pointer, &by_base}) {
        const Oops *p = nullptr;
        ASSERT_TRUE(*a >>= p);
        EXPECT_EQ(7, p->code);
        // Oops overrides _repoid() but neither _name() nor _rep_id(), so both answers come from
        // the inherited functions.
        EXPECT_STREQ("Oops", p->_name());
        EXPECT_STREQ("IDL:Test/Oops:1.0", p->_rep_id());
        Oops v;
        ASSERT_TRUE(*a >>= v);
        EXPECT_EQ(7, v.code);
        const CORBA::BAD_PARAM *bp = nullptr;
        EXPECT_FALSE(*a >>= bp);
    }
    // The check the other way round: an Any that holds a system exception must not extract as the
    // user exception.
    CORBA::Any sys;
    sys <<= CORBA::BAD_PARAM();
    const Oops *p = nullptr;
    EXPECT_FALSE(sys >>= p);
    EXPECT_EQ(&o, CORBA::UserException::_downcast(&o));
    EXPECT_EQ(&o, CORBA::UserException::_narrow(&o));
    EXPECT_EQ(nullptr, CORBA::SystemException::_downcast(&o));
}

// ------------------------------------ user exceptions nested in interfaces

TEST(UserExceptionMapping, NestedNamesAreTheLibraryClasses)
{
    // Checked at compile time. With one class behind both spellings, a handler written with the
    // nested name also catches what the library throws under the flat one.
    static_assert(std::is_same<CORBA::ORB::InvalidName, CORBA::ORB_InvalidName>::value, "one class");
    static_assert(std::is_same<CORBA::TypeCode::BadKind, CORBA::TypeCode_BadKind>::value, "one class");
    static_assert(std::is_same<CORBA::TypeCode::Bounds, CORBA::TypeCode_Bounds>::value, "one class");
    struct Case {
        const char *name;
        const char *id;
        std::function<void()> raise;
    } cases[] = {
        {"BadKind", "IDL:omg.org/CORBA/TypeCode/BadKind:1.0",
         [] {
             try {
                 // A long has no members, so asking for their number raises BadKind. The handler
                 // names the nested class and raises again: this shows that the name catches it
                 // and that _raise() keeps the class.
                 CORBA::_tc_long->member_count();
             } catch (const CORBA::TypeCode::BadKind &e) {
                 e._raise();
             }
         }},
        {"Bounds", "IDL:omg.org/CORBA/TypeCode/Bounds:1.0",
         [] {
             try {
                 // A system exception's typecode has two members, minor and completed, at 0 and 1,
                 // so 2 is the first index out of bounds.
                 CORBA::_tc_BAD_PARAM->member_name(2);
             } catch (const CORBA::TypeCode::Bounds &e) {
                 e._raise();
             }
         }},
        {"InvalidName", "IDL:omg.org/CORBA/ORB/InvalidName:1.0",
         [] { throw CORBA::ORB::InvalidName(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.raise();
            ADD_FAILURE() << "nothing raised";
        } catch (const CORBA::UserException &e) {
            EXPECT_STREQ(c.name, e._name());
            EXPECT_STREQ(c.id, e._rep_id());
            // A user exception prints as its bare repository id, unlike a system exception, whose
            // text shows minor code and completion.
            EXPECT_EQ(c.id, printed(e));
        }
    }
}

// ----------------------------------------- OMG minor codes the ORB raises

namespace {

// Gives each test its own ORB, so a test may shut it down without harm to the next one.
class OrbFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // ORB_init takes pointers to writable characters, so the arguments are arrays and not
        // string literals.
        static char prog[] = "exception_mapping_test";
        static char no_server[] = "-ORBNoIIOPServer";
        static char no_proxy[] = "-ORBNoIIOPProxy";
        char *argv[] = {prog, no_server, no_proxy, nullptr};
        int argc = 3;
        orb = CORBA::ORB_init(argc, argv);
    }
    void TearDown() override
    {
        // The order matters: destroy() is called through the reference, so the reference must be
        // released after it. The test below may have shut the ORB down already by the time this
        // runs.
        orb->destroy();
        CORBA::release(orb);
    }
    CORBA::ORB_ptr orb = nullptr;
};

// Overrides nothing, so calls on it show how LocalObject itself behaves.
class Local : public virtual CORBA::LocalObject {};

// The class, minor code and completion status that f raised, as text, or
// "nothing raised".
std::string raised(const std::function<void()> &f)
{
    try {
        f();
    } catch (const CORBA::SystemException &e) {
        std::ostringstream os;
        // Gives for example "BAD_PARAM 4f4d0007 1". The hex mode stays on for the completion
        // status, which makes no difference for 0 to 2. An exception that is not a system
        // exception is not caught here and fails the test.
        os << e._name() << " " << std::hex << e.minor() << " " << e.completed();
        return os.str();
    }
    return "nothing raised";
}

// Writes an expectation in exactly the format of raised(), so the two have to be changed together.
// COMPLETED_NO is built in; a case with another status needs its text written out.
std::string omg(const char *name, CORBA::ULong n)
{
    std::ostringstream os;
    os << name << " " << std::hex << (CORBA::OMGVMCID | n) << " " << CORBA::COMPLETED_NO;
    return os.str();
}

}  // namespace

TEST_F(OrbFixture, StandardSituationsCarryTheOmgMinorCodes)
{
    // A local copy lets the lambdas capture the pointer by value. No reference is added: the
    // fixture's own keeps the ORB alive until TearDown.
    CORBA::ORB_ptr o = orb;
    struct Case {
        const char *what;
        std::function<void()> call;
        std::string expected;
    } cases[] = {
        {"unknown scheme", [o] { CORBA::Object_var x = o->string_to_object("nosuch:thing"); },
         omg("BAD_PARAM", 7)},
        {"malformed IOR", [o] { CORBA::Object_var x = o->string_to_object("IOR:0g"); },
         omg("BAD_PARAM", 9)},
        {"null initial reference",
         [o] { o->register_initial_reference("Nothing", CORBA::Object::_nil()); },
         omg("BAD_PARAM", 27)},
        {"null value factory",
         [o] { o->register_value_factory("IDL:Test/V:1.0", nullptr); }, omg("BAD_PARAM", 1)},
        {"two default labels",
         [o] {
             CORBA::UnionMemberSeq m;
             m.length(2);
             for (CORBA::ULong i = 0; i < 2; ++i) {
                 m[i].name = CORBA::string_dup(i ? "b" : "a");
                 // An octet of 0 is the CORBA mark for the default label. Both members carry it,
                 // and a union may have one default at most.
                 m[i].label <<= CORBA::Any::from_octet(0);
                 m[i].type = CORBA::TypeCode::_duplicate(CORBA::_tc_long);
             }
             CORBA::TypeCode_var t = o->create_union_tc("IDL:Test/U:1.0", "U", CORBA::_tc_long, m);
         },
         omg("BAD_PARAM", 18)},
        {"label of another type",
         [o] {
             CORBA::UnionMemberSeq m;
             m.length(1);
             m[0].name = CORBA::string_dup("a");
             // The label is a string while the discriminator passed below is a long, so the types
             // disagree.
             m[0].label <<= "text";
             m[0].type = CORBA::TypeCode::_duplicate(CORBA::_tc_long);
             CORBA::TypeCode_var t = o->create_union_tc("IDL:Test/U:1.0", "U", CORBA::_tc_long, m);
         },
         omg("BAD_PARAM", 19)},
        {"context scope not found",
         [o] {
             CORBA::Context_var ctx;
             o->get_default_context(ctx.out());
             CORBA::NVList_var nv;
             ctx->get_values("nowhere", 0, "*", nv.out());
         },
         omg("BAD_CONTEXT", 1)},
        {"no matching context property",
         [o] {
             CORBA::Context_var ctx;
             o->get_default_context(ctx.out());
             ctx->delete_values("absent");
         },
         omg("BAD_CONTEXT", 2)},
        {"interface of a local object",
         [] {
             CORBA::LocalObject *l = new Local;
             // The call below leaves by an exception, so a plain release after it would be
             // skipped. The destructor gives the reference back on either way out.
             struct Release {
                 CORBA::LocalObject *p;
                 ~Release() { CORBA::release(p); }
             } rel{l};
             l->_get_interface();
         },
         // The local object's own refusals carry no detail.
         "NO_IMPLEMENT 0 1"},
        {"DII on a local object",
         [] {
             CORBA::LocalObject *l = new Local;
             struct Release {
                 CORBA::LocalObject *p;
                 ~Release() { CORBA::release(p); }
             } rel{l};
             CORBA::Request_var r = l->_request("op");
         },
         omg("NO_IMPLEMENT", 4)},
        {"local object to a string",
         [o] {
             CORBA::LocalObject *l = new Local;
             struct Release {
                 CORBA::LocalObject *p;
                 ~Release() { CORBA::release(p); }
             } rel{l};
             CORBA::String_var s = o->object_to_string(l);
         },
         omg("MARSHAL", 4)},
        {"work after shut-down",
         [o] {
             // This case has to stay last: the cases share one ORB, and those above need it
             // running.
             o->shutdown(true);
             o->perform_work();
         },
         omg("BAD_INV_ORDER", 4)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.expected, raised(c.call)) << c.what;
}
