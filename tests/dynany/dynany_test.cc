// Dynamic Any: the factory as an initial reference, every kind built from a
// TypeCode and from an Any and back, the cursor, the kind-specific
// operations, the faults once made, and Anys a peer may send.
#include <CORBA.h>

#include <dova/cdr.h>

#include "dynany_impl.h"
#include "peer_limits.h"
#include "support/cdr_io.h"
#include "support/corrupt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace CORBA;
using DynamicAny::DynAny;
using DynamicAny::DynAny_var;
using DynamicAny::DynAny_ptr;
using dovatest::Bytes;
// The first two are raised by operations on an existing DynAny, the third by the factory when no
// DynAny can be made. The same bad Any therefore gives a different exception by route.
typedef DynamicAny::DynAny::TypeMismatch TypeMismatch;
typedef DynamicAny::DynAny::InvalidValue InvalidValue;
typedef DynamicAny::DynAnyFactory::InconsistentTypeCode InconsistentTypeCode;

namespace {

// Made on the first call and kept for the whole run, so the tests share one ORB and its settings.
// The arguments sit in writable static arrays because ORB_init takes a non-const argv.
ORB_ptr the_orb()
{
    static ORB_ptr orb = [] {
        int argc = 2;
        static char a0[] = "dynany_test", a1[] = "-ORBNoIIOPServer";
        static char *argv[] = {a0, a1, nullptr};
        return ORB_init(argc, argv, "");
    }();
    return orb;
}

// Looked up once; the static keeps the reference from _narrow, so callers use the pointer without
// releasing it.
DynamicAny::DynAnyFactory_ptr factory()
{
    static DynamicAny::DynAnyFactory_ptr f = [] {
        Object_var o = the_orb()->resolve_initial_references("DynAnyFactory");
        return DynamicAny::DynAnyFactory::_narrow(o.in());
    }();
    return f;
}

// A DynAny the test owns: destroyed and released at the end of the scope.
struct Dyn {
    // A DynAny from the factory has two references, one for its creation and one for the caller.
    // destroy gives up the first and the DynAny_var the second; leaving either out would keep the
    // object alive.
    DynAny_var d;
    // Takes over the caller's reference without adding one.
    explicit Dyn(DynAny_ptr p) : d(p) {}
    ~Dyn()
    {
        if (d.in())
            d->destroy();
    }
    // Lends the pointer; it is good for as long as this Dyn lives.
    DynAny *operator->() const { return d.in(); }
    DynAny_ptr in() const { return d.in(); }
};

// Starts from the type's default value, such as 0 for a long or null for a valuetype.
Dyn from_tc(TypeCode_ptr t) { return Dyn(factory()->create_dyn_any_from_type_code(t)); }
// Starts from the type and value in the Any; the factory raises InconsistentTypeCode if it cannot
// hold them.
Dyn from_any(const Any &a) { return Dyn(factory()->create_dyn_any(a)); }

// The member types in m are borrowed and the returned TypeCode belongs to the caller. With
// exception set, the same members make an exception TypeCode.
TypeCode_ptr struct_tc(const char *name, std::vector<std::pair<const char *, TypeCode_ptr>> m,
                       bool exception = false)
{
    StructMemberSeq s;
    s.length(ULong(m.size()));
    for (ULong i = 0; i < s.length(); ++i) {
        s[i].name = string_dup(m[i].first);
        // The sequence slot owns its TypeCode, so it needs a reference apart from the caller's.
        s[i].type = TypeCode::_duplicate(m[i].second);
    }
    std::string id = std::string("IDL:test/") + name + ":1.0";
    return exception ? TypeCode::create_exception_tc(id.c_str(), name, s)
                     : TypeCode::create_struct_tc(id.c_str(), name, s);
}

// A name's position is its number: {"A", "B"} makes A 0 and B 1.
TypeCode_ptr enum_tc(std::vector<const char *> names)
{
    EnumMemberSeq s;
    s.length(ULong(names.size()));
    for (ULong i = 0; i < s.length(); ++i)
        s[i] = string_dup(names[i]);
    return TypeCode::create_enum_tc("IDL:test/E:1.0", "E", s);
}

// A union over disc; a label given as a null Any is the default case.
TypeCode_ptr union_tc(TypeCode_ptr disc, std::vector<std::pair<Any *, TypeCode_ptr>> m)
{
    // Takes ownership of the label Anys in m, while the member types stay with the caller.
    UnionMemberSeq s;
    s.length(ULong(m.size()));
    for (ULong i = 0; i < s.length(); ++i) {
        // Members are called m0, m1 and so on. Distinct names matter, because entries with one
        // name and type can count as several labels of a single member.
        std::string n = "m" + std::to_string(i);
        s[i].name = string_dup(n.c_str());
        if (m[i].first) {
            s[i].label = *m[i].first;
            // The label was copied into the member, so the heap Any made by label or enum_label
            // ends here.
            delete m[i].first;
        } else {
            // An octet of 0 is how CORBA marks the default label, whatever the discriminator type.
            s[i].label <<= Any::from_octet(0);
        }
        s[i].type = TypeCode::_duplicate(m[i].second);
    }
    return TypeCode::create_union_tc("IDL:test/U:1.0", "U", disc, s);
}

// Works for plain types and for wrappers such as Any::from_char. The result is on the heap because
// union_tc deletes it.
template <class T>
Any *label(T v)
{
    Any *a = new Any;
    a->insert(v);
    return a;
}

// A null base means the valuetype inherits from nothing. Members are public, and m lists just the
// type's own ones, without those of base.
TypeCode_ptr value_tc(const char *name, TypeCode_ptr base,
                      std::vector<std::pair<const char *, TypeCode_ptr>> m,
                      ValueModifier mod = VM_NONE)
{
    ValueMemberSeq s;
    s.length(ULong(m.size()));
    for (ULong i = 0; i < s.length(); ++i) {
        s[i].name = string_dup(m[i].first);
        s[i].access = PUBLIC_MEMBER;
        s[i].type = TypeCode::_duplicate(m[i].second);
    }
    std::string id = std::string("IDL:test/") + name + ":1.0";
    return TypeCode::create_value_tc(id.c_str(), name, mod, base, s);
}

// Counts the creation reference, the references of a containing DynAny and those held by the test,
// which is how the tests below see whether a dropped component was let go.
Long refcount(DynAny_ptr d) { return d->_refcnt(); }

// Wide text without wide literals: the width of WChar is the library's.
typedef std::basic_string<WChar> WStr;
WStr wide(const char *s)
{
    WStr w;
    while (*s)
        w += WChar(static_cast<unsigned char>(*s++));
    // Going through unsigned char keeps a byte such as 0xE9 at 233; a signed char would turn it
    // into a negative number first.
    return w;
}

}  // namespace

// ------------------------------------------------------------ factory

TEST(DynAnyFactory, IsAnInitialReferenceMadeOnce)
{
    Object_var a = the_orb()->resolve_initial_references("DynAnyFactory");
    Object_var b = the_orb()->resolve_initial_references("DynAnyFactory");
    DynamicAny::DynAnyFactory_var f = DynamicAny::DynAnyFactory::_narrow(a.in());
    ASSERT_TRUE(f.in());
    // Both lookups must give the same object, hence the comparison of pointers.
    EXPECT_EQ(a.in(), b.in());
    // The factory is a local object, so a narrow to LocalObject succeeds.
    LocalObject_var local = LocalObject::_narrow(a.in());
    EXPECT_TRUE(local.in() != nullptr);
}

// Locality-constrained names were once looked up at the default location
// first, which answered a remote reference that never narrows.
TEST(DynAnyFactory, LocalNamesResolveBeforeTheDefaultLocation)
{
    ORB_ptr orb = the_orb();
    orb->set_default_initial_reference("corbaloc::127.0.0.1:1");
    Object_var o = orb->resolve_initial_references("DynAnyFactory");
    // The ORB is shared with the other tests, so the location set above must not stay in place
    // past this one lookup.
    orb->set_default_initial_reference("");
    DynamicAny::DynAnyFactory_var f = DynamicAny::DynAnyFactory::_narrow(o.in());
    EXPECT_TRUE(f.in() != nullptr);
}

TEST(DynAnyFactory, ChoosesTheClassByKind)
{
    // Pairs a TypeCode with the repository id of the interface its DynAny has to support.
    struct Case {
        TypeCode_ptr tc;
        const char *repoid;
    };
    TypeCode_var s = struct_tc("S", {{"a", _tc_long}});
    TypeCode_var e = enum_tc({"A", "B"});
    TypeCode_var f = TypeCode::create_fixed_tc(5, 2);
    TypeCode_var sq = TypeCode::create_sequence_tc(0, _tc_long);
    TypeCode_var ar = TypeCode::create_array_tc(2, _tc_long);
    TypeCode_var u = union_tc(_tc_long, {{label(Long(1)), _tc_long}});
    TypeCode_var v = value_tc("V", nullptr, {{"x", _tc_long}});
    TypeCode_var b = TypeCode::create_value_box_tc("IDL:test/B:1.0", "B", _tc_long);
    // An alias of the struct above: the DynAny is chosen by the aliased kind, yet type() must
    // still answer the alias.
    TypeCode_var al = TypeCode::create_alias_tc("IDL:test/AS:1.0", "AS", s);
    Case cases[] = {{_tc_null, "IDL:omg.org/DynamicAny/DynBasic:1.0"},
                    {_tc_void, "IDL:omg.org/DynamicAny/DynBasic:1.0"},
                    {_tc_any, "IDL:omg.org/DynamicAny/DynBasic:1.0"},
                    {_tc_wstring, "IDL:omg.org/DynamicAny/DynBasic:1.0"},
                    {s, "IDL:omg.org/DynamicAny/DynStruct:1.0"},
                    {al, "IDL:omg.org/DynamicAny/DynStruct:1.0"},
                    {e, "IDL:omg.org/DynamicAny/DynEnum:1.0"},
                    {f, "IDL:omg.org/DynamicAny/DynFixed:1.0"},
                    {sq, "IDL:omg.org/DynamicAny/DynSequence:1.0"},
                    {ar, "IDL:omg.org/DynamicAny/DynArray:1.0"},
                    {u, "IDL:omg.org/DynamicAny/DynUnion:1.0"},
                    {v, "IDL:omg.org/DynamicAny/DynValue:1.0"},
                    {b, "IDL:omg.org/DynamicAny/DynValueBox:1.0"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.repoid);
        Dyn d = from_tc(c.tc);
        // A non-null answer means the object's class implements the interface with that id.
        EXPECT_TRUE(d->_narrow_helper(c.repoid) != nullptr);
        TypeCode_var t = d->type();
        EXPECT_TRUE(t->equal(c.tc));  // aliases kept
    }
    // Declared outside the block, so this reference outlives the destroy at the end of d's scope.
    DynamicAny::DynStruct_var ds;
    {
        Dyn d = from_tc(s);
        ds = DynamicAny::DynStruct::_narrow(d.in());
        // Narrowing yields the same object, not a wrapper around it; narrowing to a kind it is
        // not, as with DynEnum below, gives nil.
        EXPECT_EQ(static_cast<DynAny_ptr>(ds.in()), d.in());
        DynamicAny::DynEnum_var de = DynamicAny::DynEnum::_narrow(d.in());
        EXPECT_EQ(de.in(), nullptr);
    }
    // Kinds for which no DynAny is made. The struct shows that the check also reaches members: one
    // native member makes the whole type unacceptable.
    TypeCode_var nat = TypeCode::create_native_tc("IDL:test/N:1.0", "N");
    TypeCode_var abs = TypeCode::create_abstract_interface_tc("IDL:test/A:1.0", "A");
    TypeCode_var loc = TypeCode::create_local_interface_tc("IDL:test/L:1.0", "L");
    TypeCode_var withnat = struct_tc("SN", {{"n", nat}});
    for (TypeCode_ptr t : {_tc_Principal, nat.in(), abs.in(), loc.in(), withnat.in()})
        EXPECT_THROW(factory()->create_dyn_any_from_type_code(t), InconsistentTypeCode);
}

// ------------------------------------------------------------ basic

TEST(DynBasic, DefaultsAndEveryInsertAndGet)
{
    {
        Dyn d = from_tc(_tc_long);
        EXPECT_EQ(d->get_long(), 0);
        // A basic DynAny counts as its own single component, so current_component answers the
        // object itself.
        EXPECT_EQ(d->component_count(), 1u);
        DynAny_var self = d->current_component();
        EXPECT_EQ(self.in(), d.in());
        d->insert_long(-7);
        EXPECT_EQ(d->get_long(), -7);
        // An access of the wrong kind is refused without conversion, even from short to long, and
        // leaves the value at -7.
        EXPECT_THROW(d->insert_short(1), TypeMismatch);
        EXPECT_THROW(d->get_ulong(), TypeMismatch);
        EXPECT_EQ(d->get_long(), -7);
    }
    // For one kind, put stores a value through its insert operation and check reads it back
    // through the matching get.
    struct Case {
        TypeCode_ptr tc;
        std::function<void(DynAny_ptr)> put;
        std::function<bool(DynAny_ptr)> check;
    };
    // The numbers lie near the edges of their types where a wrong width or sign would show: 65535,
    // 4000000000, and 64-bit values that do not fit in 32 bits.
    Case cases[] = {
        {_tc_boolean, [](DynAny_ptr d) { d->insert_boolean(1); }, [](DynAny_ptr d) { return d->get_boolean() == 1; }},
        {_tc_octet, [](DynAny_ptr d) { d->insert_octet(200); }, [](DynAny_ptr d) { return d->get_octet() == 200; }},
        {_tc_char, [](DynAny_ptr d) { d->insert_char('x'); }, [](DynAny_ptr d) { return d->get_char() == 'x'; }},
        {_tc_wchar, [](DynAny_ptr d) { d->insert_wchar(WChar(0x20ac)); }, [](DynAny_ptr d) { return d->get_wchar() == WChar(0x20ac); }},
        {_tc_short, [](DynAny_ptr d) { d->insert_short(-3); }, [](DynAny_ptr d) { return d->get_short() == -3; }},
        {_tc_ushort, [](DynAny_ptr d) { d->insert_ushort(65535); }, [](DynAny_ptr d) { return d->get_ushort() == 65535; }},
        {_tc_ulong, [](DynAny_ptr d) { d->insert_ulong(4000000000u); }, [](DynAny_ptr d) { return d->get_ulong() == 4000000000u; }},
        {_tc_longlong, [](DynAny_ptr d) { d->insert_longlong(-(1LL << 60)); }, [](DynAny_ptr d) { return d->get_longlong() == -(1LL << 60); }},
        {_tc_ulonglong, [](DynAny_ptr d) { d->insert_ulonglong(~0ULL); }, [](DynAny_ptr d) { return d->get_ulonglong() == ~0ULL; }},
        {_tc_float, [](DynAny_ptr d) { d->insert_float(1.5f); }, [](DynAny_ptr d) { return d->get_float() == 1.5f; }},
        {_tc_double, [](DynAny_ptr d) { d->insert_double(2.25); }, [](DynAny_ptr d) { return d->get_double() == 2.25; }},
        {_tc_longdouble, [](DynAny_ptr d) { d->insert_longdouble(3.5L); }, [](DynAny_ptr d) { return d->get_longdouble() == 3.5L; }},
        {_tc_string, [](DynAny_ptr d) { d->insert_string("abc"); }, [](DynAny_ptr d) { String_var s = d->get_string(); return std::strcmp(s, "abc") == 0; }},
        {_tc_wstring, [](DynAny_ptr d) { d->insert_wstring(wide("w\xe9").c_str()); }, [](DynAny_ptr d) { WString_var s = d->get_wstring(); return WStr(s.in()) == wide("w\xe9"); }},
        {_tc_TypeCode, [](DynAny_ptr d) { d->insert_typecode(_tc_double); }, [](DynAny_ptr d) { TypeCode_var t = d->get_typecode(); return t->kind() == tk_double; }},
        {_tc_any, [](DynAny_ptr d) { Any a; a <<= Long(5); d->insert_any(a); }, [](DynAny_ptr d) { Any_var a = d->get_any(); Long l = 0; return (*a >>= l) && l == 5; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tc->kind());
        Dyn d = from_tc(c.tc);
        c.put(d.in());
        EXPECT_TRUE(c.check(d.in()));
        // The value went into the DynAny's Any, of the type made for.
        Any_var a = d->to_any();
        TypeCode_var t = a->type();
        EXPECT_TRUE(t->equivalent(c.tc));
        // A second DynAny made from the exported Any must equal the first, which checks the way
        // out and the way in together.
        Dyn back = from_any(*a);
        EXPECT_TRUE(back->equal(d.in()));
    }
}

TEST(DynBasic, DefaultsOfTheSpecialKinds)
{
    Dyn a = from_tc(_tc_any);
    Any_var inner = a->get_any();
    TypeCode_var it = inner->type();
    // Accepts tk_null and tk_void. If the kind is tk_null the right side is tk_null as well;
    // otherwise it is tk_void, and a third kind fails.
    EXPECT_EQ(it->kind(), tk_null == it->kind() ? tk_null : tk_void);
    Dyn t = from_tc(_tc_TypeCode);
    TypeCode_var tt = t->get_typecode();
    EXPECT_EQ(tt->kind(), tk_null);
    // A string bounded to four characters; the bound has to survive into the exported Any's type.
    TypeCode_var b4 = TypeCode::create_string_tc(4);
    Dyn s = from_tc(b4);
    String_var e = s->get_string();
    EXPECT_STREQ(e, "");
    Any_var sa = s->to_any();
    TypeCode_var st = sa->type();
    EXPECT_EQ(st->length(), 4u);
    // Only the component type's own kind and bound count.
    EXPECT_THROW(s->insert_string("12345"), InvalidValue);
    // Exactly four characters fit. One more is the right kind with a bad value, hence InvalidValue
    // above, while a wide string is the wrong kind, hence TypeMismatch below.
    s->insert_string("1234");
    EXPECT_THROW(s->insert_wstring(wide("x").c_str()), TypeMismatch);
    Dyn o = from_tc(_tc_Object);
    // The default of an object reference is nil.
    Object_var r = o->get_reference();
    EXPECT_TRUE(is_nil(r));
}

TEST(DynBasic, DynAnyAndAbstractInsertions)
{
    Dyn a = from_tc(_tc_any);
    Dyn l = from_tc(_tc_long);
    l->insert_long(9);
    a->insert_dyn_any(l.in());
    // get_dyn_any hands out a new DynAny the caller must destroy, so a Dyn takes it.
    Dyn got(a->get_dyn_any());
    EXPECT_EQ(got->get_long(), 9);
    // On a long these operations fail by kind, before the argument matters: null arguments give
    // TypeMismatch too.
    EXPECT_THROW(l->insert_dyn_any(l.in()), TypeMismatch);
    EXPECT_THROW(l->get_dyn_any(), TypeMismatch);
    EXPECT_THROW(l->insert_abstract(nullptr), TypeMismatch);
    EXPECT_THROW(l->get_abstract(), TypeMismatch);
    EXPECT_THROW(l->insert_val(nullptr), TypeMismatch);
    EXPECT_THROW(l->get_val(), TypeMismatch);
}

// A reference of another interface was once kept under that interface's
// TypeCode, and the parent struct's to_any asserted.
TEST(DynBasic, ReferenceOfAnotherInterfaceIsHeldUnderTheDeclaredType)
{
    // Two interfaces unrelated by type. An Any typed Bar is offered below where Foo is declared.
    TypeCode_var foo = TypeCode::create_interface_tc("IDL:test/Foo:1.0", "Foo");
    TypeCode_var bar = TypeCode::create_interface_tc("IDL:test/Bar:1.0", "Bar");
    TypeCode_var s = struct_tc("HoldsFoo", {{"f", foo}});
    Dyn d = from_tc(s);
    // The reference is used as a value; the test makes no call on it, so nothing has to listen at
    // the address.
    Object_var obj = the_orb()->string_to_object("corbaloc::127.0.0.1:1/key");
    ASSERT_TRUE(obj.in());
    Any other;
    other.set_type(bar);
    ASSERT_TRUE(other.insert(Any::from_object(obj, "")));
    // current_component returns the struct's own member, so from_any on it changes d.
    DynAny_var member = d->current_component();
    member->from_any(other);
    Any_var ma = member->to_any();
    TypeCode_var mt = ma->type();
    // The member keeps its declared type Foo and drops the Bar the Any came with; the whole struct
    // can then be exported.
    EXPECT_TRUE(mt->equal(foo));
    Any_var whole = d->to_any();
    Dyn back = from_any(*whole);
    EXPECT_TRUE(back->equal(d.in()));

    // A sequence and an array of Foo take it as their elements do (the
    // sequence once refused it with TypeMismatch).
    AnySeq two;
    two.length(2);
    two[0] = other;
    two[1] = other;
    TypeCode_var seq = TypeCode::create_sequence_tc(0, foo);
    TypeCode_var arr = TypeCode::create_array_tc(2, foo);
    for (TypeCode_ptr t : {seq.in(), arr.in()}) {
        SCOPED_TRACE(t->kind() == tk_sequence ? "sequence" : "array");
        Dyn c = from_tc(t);
        // One of the two narrows gives nil, and that decides which set_elements is called.
        DynamicAny::DynSequence_var ds = DynamicAny::DynSequence::_narrow(c.in());
        DynamicAny::DynArray_var da = DynamicAny::DynArray::_narrow(c.in());
        if (ds.in())
            ds->set_elements(two);
        else
            da->set_elements(two);
        Any_var all = c->to_any();
        Dyn again = from_any(*all);
        EXPECT_TRUE(again->equal(c.in()));
        // Looks at an element after the round trip: it is typed Foo although both inputs were
        // typed Bar.
        DynAny_var first = again->current_component();
        Any_var fa = first->to_any();
        TypeCode_var ft = fa->type();
        EXPECT_TRUE(ft->equal(foo));
    }
}

// ------------------------------------------------------------ cursor

TEST(DynAnyCursor, SeekNextAndCurrentComponent)
{
    TypeCode_var s = struct_tc("C3", {{"a", _tc_long}, {"b", _tc_string}, {"c", _tc_short}});
    Dyn d = from_tc(s);
    // One cursor movement, its result and whether current_component is nil afterwards. The steps
    // share a single DynAny, so each starts where the one before it stopped.
    struct Step {
        std::function<Boolean(DynAny_ptr)> op;
        Boolean result;
        bool current_is_nil;
    };
    Step steps[] = {
        {[](DynAny_ptr x) { return x->seek(-1); }, FALSE, true},
        {[](DynAny_ptr x) { return x->next(); }, TRUE, false},      // -1 -> 0
        {[](DynAny_ptr x) { return x->seek(2); }, TRUE, false},
        {[](DynAny_ptr x) { return x->next(); }, FALSE, false},     // stays on 2
        {[](DynAny_ptr x) { return x->seek(3); }, FALSE, true},     // past the end: -1
        {[](DynAny_ptr x) { return x->seek(0); }, TRUE, false},
    };
    for (const Step &st : steps) {
        EXPECT_EQ(st.op(d.in()), st.result);
        DynAny_var c = d->current_component();
        EXPECT_EQ(is_nil(c.in()), st.current_is_nil);
    }
    EXPECT_EQ(d->component_count(), 3u);
    // The current component is the member itself.
    d->seek(0);
    // c and d refer to the same member: 42 stored through c is read back below through the rebuilt
    // struct.
    DynAny_var c = d->current_component();
    c->insert_long(42);
    d->seek(1);
    // Inserting through the struct goes to the component under the cursor. Position 1 is the
    // string, so a long is refused and the string accepted.
    EXPECT_THROW(d->insert_long(1), TypeMismatch);
    d->insert_string("new");
    Any_var a = d->to_any();
    Dyn back = from_any(*a);
    // A new DynAny starts with its cursor on component 0, so the long is read without a seek.
    EXPECT_EQ(back->get_long(), 42);
    back->next();
    String_var str = back->get_string();
    EXPECT_STREQ(str, "new");
    TypeCode_var empty = struct_tc("E0", {});
    Dyn e = from_tc(empty);
    EXPECT_EQ(e->component_count(), 0u);
    // With no components at all, current_component raises TypeMismatch; a nil result is for a type
    // that has components while the cursor is at -1.
    EXPECT_THROW(e->current_component(), TypeMismatch);
    EXPECT_FALSE(e->next());
    EXPECT_THROW(e->insert_long(1), TypeMismatch);
}

TEST(DynAnyCore, AssignCopyEqualAcrossAliases)
{
    TypeCode_var s = struct_tc("P", {{"x", _tc_long}, {"y", _tc_double}});
    TypeCode_var al = TypeCode::create_alias_tc("IDL:test/PA:1.0", "PA", s);
    Dyn a = from_tc(s);
    a->insert_long(3);
    Dyn b = from_tc(al);
    // The alias and the struct have equivalent types, so the value may be assigned from one to the
    // other.
    b->assign(a.in());
    EXPECT_TRUE(b->equal(a.in()));
    // copy returns an independent DynAny owned by the caller: changing c to 4 leaves a at 3.
    Dyn c(a->copy());
    EXPECT_TRUE(c->equal(a.in()));
    c->insert_long(4);
    EXPECT_FALSE(c->equal(a.in()));
    Dyn l = from_tc(_tc_long);
    // A refused assign leaves the target's value as it was.
    EXPECT_THROW(a->assign(l.in()), TypeMismatch);
    EXPECT_EQ(a->get_long(), 3);
}

// ------------------------------------------------------------ fixed, enum

TEST(DynFixed, TextOutAndExactTextIn)
{
    // exact: no digit below the scale was rounded away.
    struct Out {
        // Digits d and scale s of the type, the text given, the text expected back and the
        // expected result of set_value.
        UShort d;
        Short s;
        const char *in, *out;
        bool exact;
    } outs[] = {{5, 2, "1.5", "001.50", true},       {5, 2, "-123.45", "-123.45", true},
                {2, 2, "0.5", ".50", true},          {2, 4, "0.0012", ".0012", true},
                {3, 0, "7", "007", true},            {3, -2, "12300", "12300", true},
                {5, 2, "-1.125", "-001.13", false},  {5, 2, "1.125", "001.13", false},
                {5, 2, "-0.004", "000.00", false},   {5, 2, " +2.5d ", "002.50", true},
                {5, 2, "1.25000", "001.25", true},   {3, 0, "7.0001", "007", false},
                {3, -2, "12345", "12300", false},    {3, -2, "12300.5", "12300", false},
                {31, 0, "1234567890123456789012345678901", "1234567890123456789012345678901", true}};
    // Output shows all the digits of the type. With (5, 2) there are three before the point and
    // two after, so "1.5" reads "001.50". With (3, -2) the last two places are always zero:
    // "12345" is stored as 123 hundreds, "12300". A half rounds away from zero, as in "-1.125" to
    // "-001.13", and a result of zero has no sign.
    for (const Out &o : outs) {
        SCOPED_TRACE(o.in);
        TypeCode_var t = TypeCode::create_fixed_tc(o.d, o.s);
        Dyn d = from_tc(t);
        DynamicAny::DynFixed_var f = DynamicAny::DynFixed::_narrow(d.in());
        // The result tells whether the value was kept in full. "1.25000" is exact because the
        // digits cut off are zeros; "7.0001" is not.
        EXPECT_EQ(f->set_value(o.in), CORBA::Boolean(o.exact));
        String_var v = f->get_value();
        EXPECT_STREQ(v, o.out);
        Any_var a = d->to_any();
        Dyn back = from_any(*a);
        EXPECT_TRUE(back->equal(d.in()));
    }
    TypeCode_var t = TypeCode::create_fixed_tc(5, 2);
    Dyn d = from_tc(t);
    DynamicAny::DynFixed_var f = DynamicAny::DynFixed::_narrow(d.in());
    // Any text was once read as far as it looked like a number, and high
    // digits were dropped.
    for (const char *bad : {"2.5abc", "", "abc", "1e3", "1.2.3", "--1"})
        EXPECT_THROW(f->set_value(bad), TypeMismatch) << bad;
    // fixed<5,2> has room for three digits before the point. 999.995 fits until it is rounded to
    // 1000.00, so the range must be checked after rounding.
    for (const char *big : {"12345.678", "1000", "999.995"})
        EXPECT_THROW(f->set_value(big), InvalidValue) << big;
    // Still the initial zero: none of the refused texts left a part of itself behind.
    String_var v = f->get_value();
    EXPECT_STREQ(v, "000.00");
    EXPECT_THROW(d->get_long(), TypeMismatch);
    // rewind makes no difference, as a fixed has no long component to move to.
    d->rewind();
    EXPECT_THROW(d->get_long(), TypeMismatch);
    // CORBA limits fixed to 31 digits, so 40 is refused when the DynAny is made.
    TypeCode_var wide = TypeCode::create_fixed_tc(40, 0);
    EXPECT_THROW(factory()->create_dyn_any_from_type_code(wide), InconsistentTypeCode);
}

TEST(DynEnum, NamesAndNumbers)
{
    TypeCode_var e = enum_tc({"Red", "Green", "Blue"});
    Dyn d = from_tc(e);
    DynamicAny::DynEnum_var de = DynamicAny::DynEnum::_narrow(d.in());
    // A new enum starts at its first name.
    EXPECT_EQ(de->get_as_ulong(), 0u);
    // Names are compared with regard to case: "green" is not "Green".
    EXPECT_THROW(de->set_as_string("green"), InvalidValue);
    de->set_as_string("Green");
    EXPECT_EQ(de->get_as_ulong(), 1u);
    // Three names have the numbers 0 to 2, so 3 is the first one out of range.
    EXPECT_THROW(de->set_as_ulong(3), InvalidValue);
    de->set_as_ulong(2);
    String_var n = de->get_as_string();
    EXPECT_STREQ(n, "Blue");
    Any_var a = d->to_any();
    Dyn back = from_any(*a);
    EXPECT_TRUE(back->equal(d.in()));
}

// ------------------------------------------------------------ struct

TEST(DynStruct, MembersAndExceptions)
{
    TypeCode_var al = TypeCode::create_alias_tc("IDL:test/L:1.0", "L", _tc_long);
    // Member b has an alias of long as its type; current_member_kind reports tk_alias for it and
    // does not look through to long.
    TypeCode_var s = struct_tc("M", {{"a", _tc_long}, {"b", al}});
    Dyn d = from_tc(s);
    DynamicAny::DynStruct_var ds = DynamicAny::DynStruct::_narrow(d.in());
    String_var n = ds->current_member_name();
    EXPECT_STREQ(n, "a");
    EXPECT_EQ(ds->current_member_kind(), tk_long);
    d->next();
    EXPECT_EQ(ds->current_member_kind(), tk_alias);
    DynamicAny::NameValuePairSeq_var m = ds->get_members();
    ASSERT_EQ(m->length(), 2u);
    m[0].value <<= Long(1);
    m[1].value <<= Long(2);
    // Names must match in case as well. Members are set in order and nothing is undone, so a fault
    // in the second entry leaves the first one stored.
    m[1].id = string_dup("B");
    EXPECT_THROW(ds->set_members(m.in()), TypeMismatch);
    d->seek(0);
    EXPECT_EQ(d->get_long(), 1);  // the first member was already set
    // An empty name together with a plain long is refused for b, whose type is an alias. Further
    // down an empty name passes with a DynAny that has the member's own type.
    m[1].id = string_dup("");
    EXPECT_THROW(ds->set_members(m.in()), TypeMismatch);
    m[1].id = string_dup("b");
    ds->set_members(m.in());
    // Too few entries is InvalidValue for a struct; a wrong name or type is TypeMismatch.
    m->length(1);
    EXPECT_THROW(ds->set_members(m.in()), InvalidValue);
    DynamicAny::NameDynAnyPairSeq_var p = ds->get_members_as_dyn_any();
    p[1].value->insert_long(99);  // a copy
    p[1].id = string_dup("");
    // The 99 reaches the struct here: until this call it existed only in the copy from
    // get_members_as_dyn_any.
    ds->set_members_as_dyn_any(p.in());
    d->seek(1);
    EXPECT_EQ(d->get_long(), 99);
    // The sequence holds free-standing copies, and releasing them would not be enough: each needs
    // its destroy.
    for (ULong i = 0; i < p->length(); ++i)
        p[i].value->destroy();

    // An exception TypeCode is handled as a struct of its members, through to_any and back.
    TypeCode_var ex = struct_tc("X", {{"code", _tc_long}}, true);
    Dyn x = from_tc(ex);
    x->insert_long(5);
    Any_var xa = x->to_any();
    Dyn xb = from_any(*xa);
    EXPECT_TRUE(xb->equal(x.in()));
    EXPECT_EQ(xb->get_long(), 5);
}

// ------------------------------------------------------------ union

TEST(DynUnion, LabelSearchOverEveryDiscriminatorKind)
{
    TypeCode_var e = enum_tc({"A", "B", "C"});
    // An enum label has no C++ type to insert, so the Any is given the enum's TypeCode and then
    // the number.
    auto enum_label = [&](ULong v) {
        Any *a = new Any;
        a->set_type(e);
        a->enum_put(v);
        return a;
    };
    // disc_is checks the discriminator that the union chose by itself.
    struct Case {
        const char *name;
        TypeCode_var tc;
        bool to_default;  // set_to_default_member, else set_to_no_active_member
        std::function<bool(DynAny_ptr)> disc_is;
    };
    // The expected value is the first one from 0 upwards that is no label: labels 0 and 1 give 2,
    // -1 and 0 give 1, and for the enum 0 and 2 give 1. A boolean with label 1 is left with 0.
    std::vector<Case> cases;
    cases.push_back({"short default", union_tc(_tc_short, {{label(Short(0)), _tc_long}, {label(Short(1)), _tc_long}, {nullptr, _tc_long}}), true,
                     [](DynAny_ptr d) { return d->get_short() == 2; }});
    cases.push_back({"short -1 0", union_tc(_tc_short, {{label(Short(-1)), _tc_long}, {label(Short(0)), _tc_long}, {nullptr, _tc_long}}), true,
                     [](DynAny_ptr d) { return d->get_short() == 1; }});
    cases.push_back({"bool none", union_tc(_tc_boolean, {{label(Any::from_boolean(1)), _tc_long}}), false,
                     [](DynAny_ptr d) { return d->get_boolean() == 0; }});
    cases.push_back({"bool default", union_tc(_tc_boolean, {{label(Any::from_boolean(0)), _tc_long}, {nullptr, _tc_long}}), true,
                     [](DynAny_ptr d) { return d->get_boolean() == 1; }});
    cases.push_back({"enum", union_tc(e, {{enum_label(0), _tc_long}, {enum_label(2), _tc_long}}), false,
                     [](DynAny_ptr d) {
                         Any_var a = d->to_any();
                         // The enum's number is read through the exported Any; 9 is no value of
                         // this enum, so an unread v cannot pass for 1.
                         ULong v = 9;
                         return a->enum_get(v) && v == 1;
                     }});
    cases.push_back({"long", union_tc(_tc_long, {{label(Long(0)), _tc_long}, {label(Long(1)), _tc_long}}), false,
                     [](DynAny_ptr d) { return d->get_long() == 2; }});
    cases.push_back({"ulong", union_tc(_tc_ulong, {{label(ULong(0)), _tc_long}}), false,
                     [](DynAny_ptr d) { return d->get_ulong() == 1; }});
    cases.push_back({"longlong", union_tc(_tc_longlong, {{label(LongLong(0)), _tc_long}, {nullptr, _tc_long}}), true,
                     [](DynAny_ptr d) { return d->get_longlong() == 1; }});
    cases.push_back({"ulonglong", union_tc(_tc_ulonglong, {{label(ULongLong(0)), _tc_long}}), false,
                     [](DynAny_ptr d) { return d->get_ulonglong() == 1; }});
    cases.push_back({"ushort", union_tc(_tc_ushort, {{label(UShort(0)), _tc_long}}), false,
                     [](DynAny_ptr d) { return d->get_ushort() == 1; }});
    cases.push_back({"char", union_tc(_tc_char, {{label(Any::from_char(0)), _tc_long}}), false,
                     [](DynAny_ptr d) { return d->get_char() == 1; }});
    cases.push_back({"wchar", union_tc(_tc_wchar, {{label(Any::from_wchar(0)), _tc_long}}), false,
                     [](DynAny_ptr d) { return d->get_wchar() == 1; }});
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        Dyn d = from_tc(c.tc);
        DynamicAny::DynUnion_var du = DynamicAny::DynUnion::_narrow(d.in());
        if (c.to_default)
            du->set_to_default_member();
        else
            du->set_to_no_active_member();
        DynAny_var disc = du->get_discriminator();
        EXPECT_TRUE(c.disc_is(disc.in()));
        if (!c.to_default) {
            // With a discriminator that selects nothing and no default case, there is no member to
            // hand out and member() raises InvalidValue.
            EXPECT_TRUE(du->has_no_active_member());
            EXPECT_THROW(du->member(), InvalidValue);
        }
    }
    // A discriminator kind whose every value is a label: nothing is left.
    std::vector<std::pair<Any *, TypeCode_ptr>> all;
    // Labels for all 256 values of char, plus a default case that no discriminator can reach.
    // Neither move has a value to choose, so both raise TypeMismatch.
    for (int c = 0; c < 256; ++c)
        all.push_back({label(Any::from_char(Char(c))), _tc_long});
    all.push_back({nullptr, _tc_long});
    TypeCode_var full = union_tc(_tc_char, all);
    Dyn d = from_tc(full);
    DynamicAny::DynUnion_var du = DynamicAny::DynUnion::_narrow(d.in());
    EXPECT_THROW(du->set_to_default_member(), TypeMismatch);
    EXPECT_THROW(du->set_to_no_active_member(), TypeMismatch);
    EXPECT_FALSE(du->has_no_active_member());
    // Extreme labels of the widest kinds do not overflow the search.
    TypeCode_var wide = union_tc(_tc_longlong, {{label(LongLong(0x7fffffffffffffffLL)), _tc_long},
                                                {label(LongLong(-0x7fffffffffffffffLL - 1)), _tc_long}});
    Dyn w = from_tc(wide);
    DynamicAny::DynUnion_var dw = DynamicAny::DynUnion::_narrow(w.in());
    dw->set_to_no_active_member();
    DynAny_var wd = dw->get_discriminator();
    // Both ends of the range are taken, while 0 is free and is found at once.
    EXPECT_EQ(wd->get_longlong(), 0);
}

// to_any of a union whose discriminator selects the default member once
// rewrote the discriminator (7 became 0) and moved the cursor, so comparing
// two DynAnys changed them.
TEST(DynUnion, ToAnyWritesTheDiscriminatorAsHeldAndChangesNothing)
{
    // Label 1 is m0, label 2 is m1, and anything else selects the default, m2. The 7 set below is
    // a value that stands for the default without being a label.
    TypeCode_var u = union_tc(_tc_long, {{label(Long(1)), _tc_string}, {label(Long(2)), _tc_double}, {nullptr, _tc_short}});
    Dyn d = from_tc(u);
    DynamicAny::DynUnion_var du = DynamicAny::DynUnion::_narrow(d.in());
    DynAny_var disc = du->get_discriminator();
    disc->insert_long(7);
    // A union has its discriminator at position 0 and the active member at position 1.
    d->seek(1);
    d->insert_short(5);
    // Copying and comparing read the union's value; the next checks make sure that the
    // discriminator is still 7 afterwards.
    Dyn other(d->copy());
    EXPECT_TRUE(d->equal(other.in()));
    EXPECT_EQ(disc->get_long(), 7);
    Any_var a = d->to_any();
    Dyn back = from_any(*a);
    DynamicAny::DynUnion_var bu = DynamicAny::DynUnion::_narrow(back.in());
    DynAny_var bd = bu->get_discriminator();
    // The exported Any carries 7 itself, not some other value that would also select the default.
    EXPECT_EQ(bd->get_long(), 7);
    DynAny_var bm = bu->member();
    EXPECT_EQ(bm->get_short(), 5);
    String_var mn = du->member_name();
    EXPECT_STREQ(mn, "m2");
    // The cursor stayed on the member.
    DynAny_var cur = d->current_component();
    EXPECT_EQ(cur->get_short(), 5);
    // Normalising is what set_to_default_member is for.
    du->set_to_default_member();
    // 0 is the first value that is not a label, so the 7 gives way to it; disc is the union's own
    // component and shows the change.
    EXPECT_EQ(disc->get_long(), 0);
}

// A member dropped by a discriminator change kept its creation reference
// and was never freed.
TEST(DynUnion, DroppedMemberIsFreedButAHeldReferenceStaysUsable)
{
    // A new union has discriminator 0, so the string is active first and 1 switches to the double.
    TypeCode_var u = union_tc(_tc_long, {{label(Long(0)), _tc_string}, {label(Long(1)), _tc_double}});
    Dyn d = from_tc(u);
    DynamicAny::DynUnion_var du = DynamicAny::DynUnion::_narrow(d.in());
    DynAny_var held = du->member();
    held->insert_string("kept");
    EXPECT_EQ(refcount(held.in()), 3);  // creation, list entry, ours
    DynAny_var disc = du->get_discriminator();
    disc->insert_long(1);
    // There is still a discriminator and a member, but the member is now the double made for label
    // 1.
    EXPECT_EQ(du->component_count(), 2u);
    EXPECT_EQ(du->member_kind(), tk_double);
    EXPECT_EQ(refcount(held.in()), 1);  // only ours
    String_var s = held->get_string();
    EXPECT_STREQ(s, "kept");
    held->destroy();  // does nothing: its creation reference is gone
    // Another member of the same type starts fresh.
    TypeCode_var u2 = union_tc(_tc_long, {{label(Long(0)), _tc_long}, {label(Long(1)), _tc_long}});
    Dyn e = from_tc(u2);
    e->seek(1);
    e->insert_long(8);
    // Position 0 is the discriminator, so inserting 1 through the union switches from m0 to m1.
    // Both are longs, yet the 8 belonged to m0.
    e->seek(0);
    e->insert_long(1);
    e->seek(1);
    EXPECT_EQ(e->get_long(), 0);  // m1 is another member: fresh
    // Moving to no member clamps the cursor.
    TypeCode_var u3 = union_tc(_tc_long, {{label(Long(0)), _tc_long}});
    Dyn f = from_tc(u3);
    f->seek(1);
    DynamicAny::DynUnion_var fu = DynamicAny::DynUnion::_narrow(f.in());
    DynAny_var fd = fu->get_discriminator();
    // 5 is no label and there is no default, so the member at position 1 goes away. The cursor
    // that stood on it moves to the last remaining component, the discriminator.
    fd->insert_long(5);
    EXPECT_EQ(f->component_count(), 1u);
    DynAny_var fc = f->current_component();
    EXPECT_EQ(fc.in(), fd.in());
}

// A case with several labels has a member entry per label; moving the
// discriminator between them once rebuilt the member empty.
TEST(DynUnion, AnotherLabelOfTheSameMemberKeepsItsValue)
{
    // long: 1 -> a; 2, 3 -> s; default and 9 -> d (the default label
    // shares its case); 4 -> t, of s's type under another name.
    auto entries = [](bool named) {
        // Builds the same six entries with or without member names. Without names, nothing says
        // whether two entries of one type are labels of the same member.
        UnionMemberSeq s;
        const struct {
            Long label;
            bool is_default;
            const char *name;
            TypeCode_ptr type;
        } e[] = {{1, false, "a", _tc_long},   {2, false, "s", _tc_string}, {3, false, "s", _tc_string},
                 {0, true, "d", _tc_string},  {9, false, "d", _tc_string}, {4, false, "t", _tc_string}};
        s.length(6);
        for (ULong i = 0; i < 6; ++i) {
            s[i].name = named ? e[i].name : "";
            if (e[i].is_default)
                s[i].label <<= Any::from_octet(0);
            else
                s[i].label <<= e[i].label;
            s[i].type = TypeCode::_duplicate(e[i].type);
        }
        return TypeCode::create_union_tc("IDL:test/Multi:1.0", "Multi", _tc_long, s);
    };
    TypeCode_var named = entries(true), compact = entries(false);
    // The discriminator before and after the move, and whether the member must survive it. 42 is
    // not a label, so it stands for the default.
    const struct {
        const char *what;
        TypeCode_ptr tc;
        Long from, to;
        bool keeps;
    } cases[] = {
        {"second label", named, 2, 3, true},
        {"back to the first", named, 3, 2, true},
        {"default to its case's label", named, 42, 9, true},
        {"label to the default", named, 9, 42, true},
        {"same type, another member", named, 3, 4, false},
        {"no names tell the entries apart", compact, 2, 3, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Dyn d = from_tc(c.tc);
        DynamicAny::DynUnion_var du = DynamicAny::DynUnion::_narrow(d.in());
        DynAny_var disc = du->get_discriminator();
        disc->insert_long(c.from);
        // m is held across the change so that its pointer can be compared with the member found
        // afterwards.
        DynAny_var m = du->member();
        m->insert_string("kept");
        disc->insert_long(c.to);
        // to_any before the member is brought up to date, then after.
        Any_var a = d->to_any();
        EXPECT_EQ(2u, du->component_count());
        DynAny_var now = du->member();
        // Keeping the member means the same object with its text; otherwise a new object with an
        // empty string takes its place.
        EXPECT_EQ(c.keeps, now.in() == m.in());
        String_var v = now->get_string();
        EXPECT_STREQ(c.keeps ? "kept" : "", v.in());
        Dyn back = from_any(*a);
        DynamicAny::DynUnion_var bu = DynamicAny::DynUnion::_narrow(back.in());
        // The Any exported earlier must tell the same story as the live union, whichever of the
        // two was asked first.
        DynAny_var bm = bu->member();
        String_var bv = bm->get_string();
        EXPECT_STREQ(c.keeps ? "kept" : "", bv.in());
        // from_any of a value on the other label: the member component
        // stays when it is the same member, and takes the value.
        Dyn e = from_tc(c.tc);
        DynamicAny::DynUnion_var eu = DynamicAny::DynUnion::_narrow(e.in());
        DynAny_var ed = eu->get_discriminator();
        ed->insert_long(c.from);
        // e has the discriminator from, while the Any holds to: loading it repeats the move
        // through from_any.
        DynAny_var em = eu->member();
        e->from_any(*a);
        DynAny_var after = eu->member();
        EXPECT_EQ(c.keeps, after.in() == em.in());
        String_var ev = after->get_string();
        EXPECT_STREQ(c.keeps ? "kept" : "", ev.in());
    }
}

// ------------------------------------------------------------ sequence, array

TEST(DynSequence, LengthCursorAndElements)
{
    // Bounded to four elements, so the two attempts at five below must fail.
    TypeCode_var sq = TypeCode::create_sequence_tc(4, _tc_long);
    Dyn d = from_tc(sq);
    DynamicAny::DynSequence_var ds = DynamicAny::DynSequence::_narrow(d.in());
    EXPECT_EQ(ds->get_length(), 0u);
    EXPECT_THROW(d->current_component(), TypeMismatch);
    // Growing from empty places the cursor on the first new element.
    ds->set_length(3);
    DynAny_var c = d->current_component();
    ASSERT_TRUE(c.in());  // position 0
    EXPECT_THROW(ds->set_length(5), InvalidValue);
    ds->set_length(4);
    d->seek(3);
    // Held so that its reference count can be watched when the sequence shrinks: creation, the
    // sequence's entry and this variable make 3.
    DynAny_var last = d->current_component();
    last->insert_long(7);
    // Cut off elements give up their creation reference (they once leaked);
    // the reference held here stays usable.
    EXPECT_EQ(refcount(last.in()), 3);
    ds->set_length(2);
    EXPECT_EQ(refcount(last.in()), 1);
    EXPECT_EQ(last->get_long(), 7);
    EXPECT_FALSE(d->current_component());  // the position was on a dropped one
    d->seek(1);
    ds->set_length(4);
    DynAny_var cur = d->current_component();
    ASSERT_TRUE(cur.in());  // a position on a kept element stays
    // cur and before would be the same component. Letting go of cur leaves before as the one
    // reference of the test, which makes the count of 1 below meaningful.
    cur = DynAny::_nil();
    DynamicAny::AnySeq e;
    e.length(2);
    e[0] <<= Long(10);
    e[1] <<= Long(11);
    DynAny_var before = d->current_component();
    // set_elements replaces the components and sets the length to 2, so the old ones are given up
    // like those cut off by set_length.
    ds->set_elements(e);
    EXPECT_EQ(refcount(before.in()), 1);
    EXPECT_EQ(ds->get_length(), 2u);
    // A wrong element type is a TypeMismatch and more elements than the bound an InvalidValue; the
    // sequence keeps its two longs in both cases.
    e[1] <<= Short(1);
    EXPECT_THROW(ds->set_elements(e), TypeMismatch);
    EXPECT_EQ(ds->get_length(), 2u);
    e.length(5);
    EXPECT_THROW(ds->set_elements(e), InvalidValue);
    DynamicAny::AnySeq_var got = ds->get_elements();
    Long v = 0;
    EXPECT_TRUE(got[1] >>= v);
    EXPECT_EQ(v, 11);
    // These are copies: -1 has no effect on the sequence until they are set, and -2, written after
    // that, has none at all.
    DynamicAny::DynAnySeq_var copies = ds->get_elements_as_dyn_any();
    copies[0]->insert_long(-1);
    ds->set_elements_as_dyn_any(copies.in());
    copies[0]->insert_long(-2);  // taken as a copy
    d->rewind();
    EXPECT_EQ(d->get_long(), -1);
    // The copies stand on their own, so the test destroys each of them.
    for (ULong i = 0; i < copies->length(); ++i)
        copies[i]->destroy();
    Any_var a = d->to_any();
    Dyn back = from_any(*a);
    EXPECT_TRUE(back->equal(d.in()));
    ds->set_elements(DynamicAny::AnySeq());
    // An empty sequence has no position 0 to seek to.
    EXPECT_FALSE(d->seek(0));
}

TEST(DynArray, FixedLengthAndPartialSet)
{
    TypeCode_var ar = TypeCode::create_array_tc(3, _tc_long);
    Dyn d = from_tc(ar);
    DynamicAny::DynArray_var da = DynamicAny::DynArray::_narrow(d.in());
    EXPECT_EQ(d->component_count(), 3u);
    DynamicAny::AnySeq e;
    e.length(2);
    // An array's length is part of its type, so a wrong count is a TypeMismatch; for a sequence
    // too many elements is an InvalidValue.
    EXPECT_THROW(da->set_elements(e), TypeMismatch);
    e.length(3);
    e[0] <<= Long(1);
    // The elements are taken in order up to the bad one. Element 0 becomes 1, the short at element
    // 1 stops the call, and element 2 keeps its 0.
    e[1] <<= Short(2);
    e[2] <<= Long(3);
    EXPECT_THROW(da->set_elements(e), TypeMismatch);
    DynamicAny::AnySeq_var got = da->get_elements();
    // Starts at -1 so that a value not extracted cannot be taken for the expected 1 or 0.
    Long v = -1;
    EXPECT_TRUE(got[0] >>= v);
    EXPECT_EQ(v, 1);
    EXPECT_TRUE(got[2] >>= v);
    EXPECT_EQ(v, 0);
    // An array of arrays: the components of the outer one are DynArrays themselves.
    TypeCode_var ar2 = TypeCode::create_array_tc(2, ar);
    Dyn m = from_tc(ar2);
    DynAny_var inner = m->current_component();
    DynamicAny::DynArray_var inner_array = DynamicAny::DynArray::_narrow(inner.in());
    EXPECT_TRUE(inner_array.in() != nullptr);
    Any_var a = m->to_any();
    Dyn back = from_any(*a);
    EXPECT_TRUE(back->equal(m.in()));
}

// ------------------------------------------------------------ values

TEST(DynValue, MembersNullAndRecursion)
{
    TypeCode_var base = value_tc("Base", nullptr, {{"a", _tc_long}, {"b", _tc_string}});
    // Derived adds c to the two members of Base. Inherited members come first, so the order is a,
    // b, c.
    TypeCode_var v = value_tc("Derived", base, {{"c", _tc_short}}, VM_TRUNCATABLE);
    Dyn d = from_tc(v);
    DynamicAny::DynValue_var dv = DynamicAny::DynValue::_narrow(d.in());
    // A new DynValue is null and has no members to read until set_to_value is called.
    EXPECT_TRUE(dv->is_null());
    EXPECT_THROW(dv->get_members(), InvalidValue);
    // Taken while d is still null, to be loaded into a non-null value further down.
    Any_var null_any = d->to_any();
    dv->set_to_value();
    DynamicAny::NameValuePairSeq_var m = dv->get_members();
    ASSERT_EQ(m->length(), 3u);
    EXPECT_STREQ(m[0].id, "a");
    EXPECT_STREQ(m[2].id, "c");
    m[0].value <<= Long(4);
    // An entry without a name is accepted, as its value has the type of the member at that
    // position.
    m[1].id = string_dup("");
    m[1].value <<= "bee";
    m[2].value <<= Short(6);
    dv->set_members(m.in());
    Any_var a = d->to_any();
    Dyn back = from_any(*a);
    EXPECT_TRUE(back->equal(d.in()));
    DynamicAny::DynValue_var bv = DynamicAny::DynValue::_narrow(back.in());
    // Position 2 is c, the first member after the inherited ones.
    back->seek(2);
    EXPECT_EQ(back->get_short(), 6);
    bv->from_any(*null_any);
    EXPECT_TRUE(bv->is_null());
    bv->set_to_value();
    back->seek(2);
    EXPECT_EQ(back->get_short(), 6);  // the members came back
    // Two entries for three members. Unlike a struct, which answers InvalidValue, a value answers
    // TypeMismatch.
    m->length(2);
    EXPECT_THROW(dv->set_members(m.in()), TypeMismatch);

    // A valuetype holding itself: nothing is built ahead of use.
    ValueMemberSeq rm;
    rm.length(2);
    rm[0].name = string_dup("val");
    rm[0].type = TypeCode::_duplicate(_tc_long);
    rm[1].name = string_dup("next");
    // A recursive TypeCode names the enclosing type by its id and is resolved when create_value_tc
    // builds a type with that same id.
    rm[1].type = TypeCode::create_recursive_tc("IDL:test/Node:1.0");
    TypeCode_var node = TypeCode::create_value_tc("IDL:test/Node:1.0", "Node", VM_NONE, nullptr, rm);
    Dyn n = from_tc(node);
    DynamicAny::DynValue_var nv = DynamicAny::DynValue::_narrow(n.in());
    nv->set_to_value();
    n->insert_long(1);
    n->next();
    // next starts as a null Node, which is what ends the recursion. It gets members once
    // set_to_value is called on it, so the chain built here is 1, 2, null.
    DynAny_var next = n->current_component();
    DynamicAny::DynValue_var nn = DynamicAny::DynValue::_narrow(next.in());
    nn->set_to_value();
    next->insert_long(2);
    Any_var na = n->to_any();
    Dyn nb = from_any(*na);
    EXPECT_TRUE(nb->equal(n.in()));
}

TEST(DynValueBox, NullAndBoxedValue)
{
    TypeCode_var b = TypeCode::create_value_box_tc("IDL:test/LB:1.0", "LB", _tc_long);
    Dyn d = from_tc(b);
    DynamicAny::DynValueBox_var db = DynamicAny::DynValueBox::_narrow(d.in());
    EXPECT_TRUE(db->is_null());
    EXPECT_THROW(db->get_boxed_value(), InvalidValue);
    Any s;
    s <<= "no";
    // A boxed value of the wrong type is refused and the box stays null.
    EXPECT_THROW(db->set_boxed_value(s), TypeMismatch);
    EXPECT_TRUE(db->is_null());
    Any l;
    l <<= Long(12);
    // Setting a value also ends the null state; no separate set_to_value is needed.
    db->set_boxed_value(l);
    EXPECT_FALSE(db->is_null());
    // A copy that the test owns: the 13 stored in it does not reach the box, which still holds 12.
    Dyn copy(db->get_boxed_value_as_dyn_any());
    copy->insert_long(13);
    Any_var got = db->get_boxed_value();
    Long v = 0;
    EXPECT_TRUE(*got >>= v);
    EXPECT_EQ(v, 12);
    Any_var a = d->to_any();
    Dyn back = from_any(*a);
    EXPECT_TRUE(back->equal(d.in()));
}

// Shared and cyclic value graphs, a value under a TypeCode it is not of,
// and an unrelated value in insert_val once aborted the process.
TEST(DynValue, GraphsItCannotHoldAreRefused)
{
    ValueMemberSeq rm;
    rm.length(2);
    rm[0].name = string_dup("val");
    rm[0].type = TypeCode::_duplicate(_tc_long);
    rm[1].name = string_dup("next");
    rm[1].type = TypeCode::create_recursive_tc("IDL:test/Ring:1.0");
    TypeCode_var ring = TypeCode::create_value_tc("IDL:test/Ring:1.0", "Ring", VM_NONE, nullptr, rm);
    // A value whose next member refers back to the value itself.
    Any cyc;
    cyc.set_type(ring);
    Long id = 0;
    // Written piece by piece, since no C++ value is at hand: value_put_begin gives the value an
    // id, and value_put_ref with that id makes next point back to the value still being written.
    ASSERT_TRUE(cyc.value_put_begin(id));
    ASSERT_TRUE(cyc.insert(Long(1)));
    ASSERT_TRUE(cyc.value_put_ref(id));
    ASSERT_TRUE(cyc.value_put_end(id));
    // A DynAny holds its components as a tree, and a value that contains itself has no such form.
    EXPECT_THROW(factory()->create_dyn_any(cyc), InconsistentTypeCode);
    TypeCode_var s = struct_tc("Two", {{"x", ring}, {"y", ring}});
    Dyn holder = from_tc(s);
    // holder is a struct of two rings, so an Any of type ring does not match it either way.
    EXPECT_THROW(holder->from_any(cyc), TypeMismatch);
    // An unrelated value under a value component.
    TypeCode_var other = value_tc("Other", nullptr, {{"z", _tc_double}});
    Dyn ov = from_tc(other);
    DynamicAny::DynValue_var odv = DynamicAny::DynValue::_narrow(ov.in());
    odv->set_to_value();
    Any_var oa = ov->to_any();
    Any relabelled(*oa);
    // An Any with a value cannot be given the TypeCode of an unrelated valuetype.
    EXPECT_THROW(relabelled.type(ring), BAD_TYPECODE);
    Dyn r = from_tc(ring);
    EXPECT_THROW(r->from_any(*oa), TypeMismatch);
    // A value of the component's own box goes in through insert_val; an
    // unrelated one is refused.
    TypeCode_var sv = TypeCode::create_value_box_tc(StringValue::_repoid, "StringValue", _tc_string);
    TypeCode_var boxes = struct_tc("Boxes", {{"s", sv}, {"r", ring}});
    Dyn bh = from_tc(boxes);
    StringValue *text = new StringValue("boxed");
    bh->insert_val(text);
    // get_val gives the caller a reference, dropped below with _remove_ref. The _downcast in
    // between adds none.
    ValueBase *out = bh->get_val();
    ASSERT_TRUE(out != nullptr);
    StringValue *got_text = StringValue::_downcast(out);
    ASSERT_TRUE(got_text != nullptr);
    EXPECT_STREQ(got_text->_value(), "boxed");
    out->_remove_ref();
    // Moves to member r, which is a ring: the string box is refused there and r stays null.
    bh->next();
    EXPECT_THROW(bh->insert_val(text), TypeMismatch);
    // insert_val did not take over the test's own reference, so it is given back after the last
    // use.
    text->_remove_ref();
    DynAny_var rc = bh->current_component();
    DynamicAny::DynValue_var rv = DynamicAny::DynValue::_narrow(rc.in());
    EXPECT_TRUE(rv->is_null());
    // The same value twice in one Any: the second is a reference to the first.
    TypeCode_var pair = struct_tc("SharedPair", {{"a", sv}, {"b", sv}});
    Any shared;
    shared.set_type(pair);
    ASSERT_TRUE(shared.struct_put_begin());
    Long vid = 0;
    ASSERT_TRUE(shared.valuebox_put_begin(vid));
    ASSERT_TRUE(shared.insert("x"));
    ASSERT_TRUE(shared.valuebox_put_end(vid));
    // The second member is written as a reference to the box of the first. A DynAny would have to
    // hold one value in two places, so it is refused.
    ASSERT_TRUE(shared.valuebox_put_ref(vid));
    ASSERT_TRUE(shared.struct_put_end());
    EXPECT_THROW(factory()->create_dyn_any(shared), InconsistentTypeCode);
    // A null value goes in through insert_val.
    holder->insert_val(nullptr);
    // The null value just inserted comes back as a null pointer, so there is nothing to release.
    CORBA::ValueBase *got = holder->get_val();
    EXPECT_EQ(got, nullptr);
}

// ------------------------------------------------------------ faults

// destroy twice, or destroy of a component, once over-released.
TEST(DynAnyLifetime, DestroyActsOnceAndNotOnComponents)
{
    TypeCode_var s = struct_tc("Life", {{"a", _tc_long}});
    // Held in a plain DynAny_var, not in a Dyn, because the test calls destroy itself and counts
    // its effect.
    DynAny_var d = factory()->create_dyn_any_from_type_code(s);
    DynAny_var c = d->current_component();
    c->destroy();  // a component: nothing
    c->insert_long(3);
    EXPECT_EQ(d->get_long(), 3);
    // The creation reference and the one held by d; destroy gives up the first, which leaves 1.
    EXPECT_EQ(refcount(d.in()), 2);
    d->destroy();
    EXPECT_EQ(refcount(d.in()), 1);
    d->destroy();  // a second time: nothing
    EXPECT_EQ(refcount(d.in()), 1);
    // c is used after its parent was destroyed and must still hold its value.
    EXPECT_EQ(c->get_long(), 3);  // the component outlives nothing it needs
}

// An Any with a TypeCode and no value once tripped an assertion in the walk.
TEST(DynAnyPeer, AnyWithoutACompleteValueIsRefused)
{
    TypeCode_var s = struct_tc("Half", {{"a", _tc_long}, {"b", _tc_long}});
    // Four ways to leave an Any unfinished: a struct type without a value, a struct with one of
    // two members, a long without a value, and a sequence that announces three elements and has
    // one.
    std::vector<std::function<void(Any &)>> makers = {
        [&](Any &a) { a.set_type(s); },
        [&](Any &a) {
            a.set_type(s);
            a.struct_put_begin();
            a.insert(Long(1));
        },
        [&](Any &a) { a.set_type(_tc_long); },
        [&](Any &a) {
            TypeCode_var sq = TypeCode::create_sequence_tc(0, _tc_long);
            a.set_type(sq);
            a.seq_put_begin(3);
            a.insert(Long(1));
        },
    };
    for (size_t i = 0; i < makers.size(); ++i) {
        SCOPED_TRACE(i);
        Any a;
        makers[i](a);
        // The same Any is refused by both routes, with the factory's exception here and with
        // TypeMismatch from from_any below.
        EXPECT_THROW(factory()->create_dyn_any(a), InconsistentTypeCode);
        TypeCode_var t = a.type();
        Dyn d = from_tc(t);
        EXPECT_THROW(d->from_any(a), TypeMismatch);
        // The refused from_any must not leave a half-filled DynAny, so d is exported and rebuilt
        // to show that it is complete.
        Any_var ok = d->to_any();  // still whole
        Dyn again = from_any(*ok);
        EXPECT_TRUE(again->equal(d.in()));
    }
}

// The module's exceptions once asserted when encoded; an operation may
// declare them, so they travel like any user exception.
TEST(DynAnyExceptions, EncodeAndTravelInAnAny)
{
    DynamicAny::DynAny::TypeMismatch tm;
    DOVA::CDREncoder ec;
    tm._encode(ec);
    // Reads from the encoder's own buffer, so it sees exactly what was just written. The first
    // thing there is the exception's repository id.
    DOVA::CDRDecoder dc(ec.buffer(), false);
    std::string id;
    ASSERT_TRUE(dc.except_begin(id));
    EXPECT_EQ(id, "IDL:omg.org/DynamicAny/DynAny/TypeMismatch:1.0");
    Any a;
    a <<= tm;
    DynamicAny::DynAny::TypeMismatch back;
    EXPECT_TRUE(a >>= back);
    DynamicAny::DynAny::InvalidValue iv;
    // Extraction checks the exception's type: a TypeMismatch does not come out as an InvalidValue.
    EXPECT_FALSE(a >>= iv);
    DynamicAny::DynAnyFactory::InconsistentTypeCode itc;
    Any b;
    // _encode_any gives the Any the exception's TypeCode, checked here by its id.
    itc._encode_any(b);
    TypeCode_var bt = b.type();
    EXPECT_STREQ(bt->id(), "IDL:omg.org/DynamicAny/DynAnyFactory/InconsistentTypeCode:1.0");
    EXPECT_TRUE(DynamicAny::DynAny::TypeMismatch::_downcast(&tm) != nullptr);
    EXPECT_TRUE(DynamicAny::DynAny::InvalidValue::_downcast(&tm) == nullptr);
    // The sequence types of the module have to pass through an Any as well, with both id and value
    // kept.
    DynamicAny::NameValuePairSeq seq;
    seq.length(1);
    seq[0].id = string_dup("n");
    seq[0].value <<= Long(3);
    Any sa;
    sa <<= seq;
    DynamicAny::NameValuePairSeq out;
    ASSERT_TRUE(sa >>= out);
    ASSERT_EQ(out.length(), 1u);
    EXPECT_STREQ(out[0].id, "n");
    EXPECT_TRUE(out[0].value == seq[0].value);
}

// ------------------------------------------------------------ every kind round trip, peer data

namespace {

// One Any of each kind the library can hold, nested.
std::vector<Any> sample_anys()
{
    // Returns two samples: a plain long, and a struct whose eight members cover the constructed
    // kinds and some basic ones.
    std::vector<Any> v;
    Any a;
    a <<= Long(-5);
    v.push_back(a);
    TypeCode_var e = enum_tc({"A", "B"});
    TypeCode_var f = TypeCode::create_fixed_tc(6, 3);
    TypeCode_var u = union_tc(_tc_long, {{label(Long(1)), _tc_string}, {nullptr, _tc_double}});
    TypeCode_var sq = TypeCode::create_sequence_tc(0, u);
    TypeCode_var ar = TypeCode::create_array_tc(2, e);
    TypeCode_var bx = TypeCode::create_value_box_tc("IDL:test/SB:1.0", "SB", _tc_string);
    TypeCode_var vt = value_tc("VT", nullptr, {{"i", _tc_long}, {"b", bx}});
    // The positions used by the seeks below: e 0, f 1, u 2, a 3, v 4, any 5, w 6, t 7. Members e
    // and a are left at their defaults.
    TypeCode_var s = struct_tc("All", {{"e", e}, {"f", f}, {"u", sq}, {"a", ar}, {"v", vt},
                                       {"any", _tc_any}, {"w", _tc_wstring}, {"t", _tc_TypeCode}});
    Dyn d = from_tc(s);
    d->seek(1);
    // The temporary DynAny_var releases the component at the end of the statement; df has its own
    // reference from _narrow.
    DynamicAny::DynFixed_var df = DynamicAny::DynFixed::_narrow(DynAny_var(d->current_component()).in());
    df->set_value("-12.345");
    d->seek(2);
    DynAny_var seq = d->current_component();
    DynamicAny::DynSequence_var dseq = DynamicAny::DynSequence::_narrow(seq.in());
    // Two unions: the first stays as it was made and the second is switched, so both a default and
    // a labelled case are in the sample.
    dseq->set_length(2);
    seq->seek(1);
    DynAny_var un = seq->current_component();
    // The union's cursor is on the discriminator. Storing 1 selects the string member, and next
    // moves on to it.
    un->insert_long(1);
    un->next();
    un->insert_string("one");
    d->seek(4);
    DynAny_var val = d->current_component();
    DynamicAny::DynValue_var dv = DynamicAny::DynValue::_narrow(val.in());
    // The value starts null and must be given members before 77 and the box can be stored in them.
    dv->set_to_value();
    val->insert_long(77);
    val->next();
    DynAny_var box = val->current_component();
    DynamicAny::DynValueBox_var db = DynamicAny::DynValueBox::_narrow(box.in());
    Any str;
    str <<= "boxed";
    db->set_boxed_value(str);
    d->seek(5);
    Any inner;
    inner <<= Double(2.5);
    d->insert_any(inner);
    d->seek(6);
    d->insert_wstring(wide("wide").c_str());
    d->seek(7);
    // The struct's own TypeCode serves as the value of member t, so a large nested type travels as
    // data.
    d->insert_typecode(s);
    Any_var all = d->to_any();
    v.push_back(*all);
    return v;
}

// The samples contain valuetypes, so the encoder is given a ValueState, a new one for each Any.
// decode does the same on its side.
Bytes encode(const Any &a)
{
    DOVA::CDREncoder ec;
    DataEncoder::ValueState vs;
    ec.valuestate(&vs, false);
    EXPECT_TRUE(a.encode(ec));
    return dovatest::bytes(ec);
}

// Reads n bytes as an encoded Any and answers false if they do not form one.
bool decode(const unsigned char *p, size_t n, Any &out)
{
    Buffer b(p, ULong(n));
    DOVA::CDRDecoder dc(&b, false);
    DataDecoder::ValueState vs;
    dc.valuestate(&vs, false);
    return out.decode(dc);
}

}  // namespace

TEST(DynAnyRoundTrip, EveryKindBackToAnEqualAny)
{
    for (const Any &a : sample_anys()) {
        // Goes through the factory's two entries: from the Any directly, and below from its type
        // followed by from_any. Both must end with equal values.
        Dyn d = from_any(a);
        Any_var back = d->to_any();
        EXPECT_TRUE(*back == a);
        Dyn c(d->copy());
        EXPECT_TRUE(c->equal(d.in()));
        // from_any of the same value into a DynAny made from the TypeCode.
        TypeCode_var t = a.type();
        Dyn fresh = from_tc(t);
        fresh->from_any(a);
        EXPECT_TRUE(fresh->equal(d.in()));
    }
}

TEST(DynAnyPeer, CorruptAnysNeverCrashADynAny)
{
    for (const Any &a : sample_anys()) {
        Bytes valid = encode(a);
        // Counts the altered inputs that still became a DynAny.
        size_t made = 0;
        DOVATest::for_each_corruption(valid, [&](const unsigned char *p, size_t n) {
            Any in;
            // Bytes that do not decode are no matter for DynAny and are passed over.
            if (!decode(p, n, in))
                return;
            DynAny_ptr d;
            try {
                d = factory()->create_dyn_any(in);
            } catch (const InconsistentTypeCode &) {
                return;
            }
            ++made;
            Dyn held(d);
            Any_var out = held->to_any();
            // What was accepted has to be consistent: it can be exported, taken in again and found
            // equal.
            Dyn again = from_any(*out);
            EXPECT_TRUE(again->equal(held.in()));
            // Walk every component as a server would.
            for (Boolean more = held->seek(0); more; more = held->next()) {
                DynAny_var c = held->current_component();
                // The component may be nil, so it is tested before use.
                if (c.in())
                    (void)c->component_count();
            }
        });
        // Without this the test would also pass if every altered input were turned away and no
        // DynAny looked at.
        EXPECT_GT(made, 0u);
    }
}

// The limit on nesting guards what a peer sends; a value the program built
// itself goes into an Any however deep it is.
TEST(DynAnyLimits, DeepValuesBuiltHereGoIntoAnAny)
{
    // Eight levels beyond the limit set for peers, so a check applied to local values would show.
    const ULong deep = DOVA::limits().nesting + 8;
    TypeCode_var t = TypeCode::_duplicate(_tc_long);
    for (ULong i = 0; i < deep; ++i) {
        std::string name = "S" + std::to_string(i);
        // Wraps the type made so far in one more struct. struct_tc takes its own reference to the
        // inner type, so t may release it when the new one is assigned.
        t = struct_tc(name.c_str(), {{"m", t.in()}});
    }
    Dyn d = from_tc(t.in());
    Any_var a;
    ASSERT_NO_THROW(a = d->to_any());
    TypeCode_var back = a->type();
    EXPECT_TRUE(back->equal(t.in()));
    // The deep value must also go back from the Any into a DynAny, not just out.
    Dyn again = from_any(a.in());
    EXPECT_TRUE(again->equal(d.in()));
}
