// Anys of abstract interfaces, read and written by their TypeCode alone (as
// a server that echoes an Any does): a reference, a value, nil and a value
// shared by two members come back octet for octet, copy and compare; what a
// peer may send wrong is refused with its minor code.
#include <dova/any.h>
#include <dova/cdr.h>
#include <dova/ior.h>
#include <dova/minor.h>
#include <dova/object.h>
#include <dova/tcmembers.h>
#include <dova/value.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/cdr_io.h"
#include "support/registered_factory.h"

using namespace CORBA;
using dovatest::Bytes;
using dovatest::Registered;
using dovatest::ValueReader;
using dovatest::ValueWriter;

namespace {

// Both ends depend on this id: named_tc() is built with it and Tag answers to it in
// _narrow_helper. StringValue is refused where a Named is due, while a Tag passes.
const char *const NamedId = "IDL:T/Named:1.0";

// A value that supports Named, as generated code writes one.
class Tag : public virtual DefaultValueRefCountBase {
public:
    static const char *repoid() { return "IDL:T/Tag:1.0"; }
    // Tags constructed minus Tags destroyed. The tests expect zero once their Anys are gone, so a
    // lost reference count shows up here, also after a read that failed half way.
    static int live;
    String_var text;

    Tag() { ++live; }
    explicit Tag(const char *t) : text(t) { ++live; }
    void *_narrow_helper(const char *id) override
    {
        // Either id yields the address of the Tag itself as a void pointer, so a caller must cast
        // the result back to Tag and to no base class.
        return std::strcmp(id, repoid()) == 0 || std::strcmp(id, NamedId) == 0 ? this : nullptr;
    }
    ValueDef_ptr get_value_def() override { return nullptr; }
    void _get_marshal_info(std::vector<std::string> &ids, Boolean &chunked) override
    {
        // One unchunked repository id goes out, so its text stands in the octets, where the case
        // of a value without a factory finds and alters it.
        ids.push_back(repoid());
        chunked = FALSE;
    }
    void _marshal_members(DataEncoder &ec) override { ec.put_string(text.in()); }
    Boolean _demarshal_members(DataDecoder &dc) override
    {
        char *s = nullptr;
        if (!dc.get_string(s))
            return FALSE;
        // Assigning a plain char pointer hands the string to the String_var, which frees it with
        // the Tag.
        text = s;
        return TRUE;
    }

protected:
    ~Tag() override { --live; }
};
int Tag::live = 0;

class TagFactory : public ValueFactoryBase {
public:
    // The Tag starts with an empty text; _demarshal_members fills it afterwards. It counts in live
    // from here on, even if that reading fails.
    ValueBase *create_for_unmarshal() override { return new Tag; }
};

TypeCode_ptr named_tc()
{
    // Made once and lent to the callers, which must not release it; pair_tc() therefore duplicates
    // it for each member.
    static TypeCode_ptr t = TypeCode::create_abstract_interface_tc(NamedId, "Named");
    return t;
}

// struct Pair { Named a; Named b; }
TypeCode_ptr pair_tc()
{
    static TypeCode_ptr t = [] {
        StructMemberSeq m;
        m.length(2);
        m[0].name = CORBA::string_dup("a");
        m[0].type = TypeCode::_duplicate(named_tc());
        m[1].name = CORBA::string_dup("b");
        m[1].type = TypeCode::_duplicate(named_tc());
        return TypeCode::create_struct_tc("IDL:T/Pair:1.0", "Pair", m);
    }();
    return t;
}

Object_ptr thing()
{
    std::vector<Octet> key(5, 0x6b);
    // The caller owns the new reference and keeps it in an Object_var.
    return new Object(new IOR("IDL:T/Person:1.0",
                              {new DOVA::IIOPProfile(key.data(), ULong(key.size()),
                                                     DOVA::InetAddress("127.0.0.1", 4711))}));
}

// The union as a generated marshaller writes it.
void put_named(DataEncoder &ec, Object_ptr obj, ValueBase *val)
{
    // With neither argument given, u stays null, and that is what writes the nil form. An object
    // takes precedence over a value.
    UnknownAbstract *u = nullptr;
    if (obj)
        u = new UnknownAbstract(Object::_duplicate(obj), nullptr);
    else if (val) {
        // The UnknownAbstract takes over one reference and gives it up in the release below.
        // Without this extra count the caller's ValueVar would be left with a value already gone.
        val->_add_ref();
        u = new UnknownAbstract(nullptr, val);
    }
    AbstractBase::_marshal(ec, u);
    CORBA::release(u);
}

struct Case {
    const char *what;
    TypeCode_ptr (*tc)();
    std::function<void(DataEncoder &)> write;
};

// The order is part of the contract: other tests pick entries by index (0 the reference, 1 the
// value, 2 nil, 4 the reference and the value), so a new case belongs at the end.
std::vector<Case> cases()
{
    return {
        {"reference", named_tc, [](DataEncoder &ec) {
             Object_var o = thing();
             put_named(ec, o.in(), nullptr);
         }},
        {"value", named_tc, [](DataEncoder &ec) {
             ValueVar<Tag> t = new Tag("x");
             put_named(ec, nullptr, t.in());
         }},
        {"nil", named_tc, [](DataEncoder &ec) { put_named(ec, nullptr, nullptr); }},
        {"a value in two members", pair_tc, [](DataEncoder &ec) {
             // One Tag goes twice through the same encoder, which CDR can express as an
             // indirection to the first. If reading split it into two values, the octets
             // marshalled afterwards would show it.
             ValueVar<Tag> t = new Tag("twice");
             put_named(ec, nullptr, t.in());
             put_named(ec, nullptr, t.in());
         }},
        {"a reference and a value", pair_tc, [](DataEncoder &ec) {
             Object_var o = thing();
             ValueVar<Tag> t = new Tag("y");
             put_named(ec, o.in(), nullptr);
             put_named(ec, nullptr, t.in());
         }},
    };
}

Bytes wire_of(const Case &c)
{
    ValueWriter w;
    c.write(w.ec);
    return w.bytes();
}

// The octets without their last n.
Bytes cut(Bytes b, size_t n)
{
    // n must not exceed the size, or the unsigned subtraction wraps to a huge length.
    b.resize(b.size() - n);
    return b;
}

// The Any that a peer's octets give, read by the TypeCode.
bool read_any(Any &a, TypeCode_ptr t, const Bytes &b, DOVA::Refusal *why = nullptr)
{
    ValueReader r(b);
    bool ok = a.demarshal(t, r.dc);
    if (why)
        *why = r.dc.refusal();
    // Left-over octets count as an error just for an accepted value, since a refused one may stop
    // anywhere.
    if (ok) {
        EXPECT_EQ(r.dc.buffer()->length(), 0u) << "all of the value is read";
    }
    return ok;
}

Bytes marshalled(const Any &a)
{
    ValueWriter w;
    EXPECT_TRUE(a.marshal(w.ec));
    return w.bytes();
}

}  // namespace

TEST(AnyAbstract, ByTypeCodeOctetForOctet)
{
    Registered reg(Tag::repoid(), new TagFactory);
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.what);
        const Bytes in = wire_of(c);
        {
            // The inner block ends a, b and d before the live count is checked, so a Tag held by
            // one of them at that time is not mistaken for a leak.
            Any a;
            ASSERT_TRUE(read_any(a, c.tc(), in));
            EXPECT_EQ(marshalled(a), in);
            Any b(a);
            EXPECT_EQ(marshalled(b), in) << "a copy";
            EXPECT_TRUE(a == b);
            EXPECT_TRUE(a.equivalent(b));
            Any d;
            d = b;
            EXPECT_EQ(marshalled(d), in) << "marshalled again";
        }
        EXPECT_EQ(Tag::live, 0) << "nothing kept";
    }
}

TEST(AnyAbstract, ExtractsWhatWasRead)
{
    Registered reg(Tag::repoid(), new TagFactory);
    Any a;
    ASSERT_TRUE(read_any(a, named_tc(), wire_of(cases()[1])));
    AbstractBase *ab = nullptr;
    ASSERT_TRUE(a >>= Any::to_abstract_base(ab));
    ASSERT_NE(ab, nullptr);
    EXPECT_EQ(ab->_to_object(), nullptr);
    Tag *t = static_cast<Tag *>(ab->_to_value()->_narrow_helper(Tag::repoid()));
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->text.in(), "x");
    // The extraction gave out a reference of its own, so ab is released before it is used again
    // for the second Any.
    CORBA::release(ab);

    Any r;
    ASSERT_TRUE(read_any(r, named_tc(), wire_of(cases()[0])));
    ASSERT_TRUE(r >>= Any::to_abstract_base(ab));
    ASSERT_NE(ab->_to_object(), nullptr);
    CORBA::release(ab);
}

TEST(AnyAbstract, ZeroValueIsNil)
{
    Any a;
    // No value is passed, so the Any makes the zero value of an abstract interface by itself, and
    // that must marshal like the nil case.
    a.replace(named_tc());
    EXPECT_EQ(marshalled(a), wire_of(cases()[2]));
}

// Each pair differs in one element: references against values, one value's
// state against another's, nil against a value.
TEST(AnyAbstract, DifferentContentsCompareUnequal)
{
    Registered reg(Tag::repoid(), new TagFactory);
    const std::vector<std::function<void(DataEncoder &)>> writes = {
        [](DataEncoder &ec) {
            Object_var o = thing();
            put_named(ec, o.in(), nullptr);
        },
        [](DataEncoder &ec) {
            ValueVar<Tag> t = new Tag("x");
            put_named(ec, nullptr, t.in());
        },
        [](DataEncoder &ec) {
            ValueVar<Tag> t = new Tag("z");
            put_named(ec, nullptr, t.in());
        },
        [](DataEncoder &ec) { put_named(ec, nullptr, nullptr); },
    };
    std::vector<Any> anys(writes.size());
    for (size_t i = 0; i < writes.size(); ++i) {
        ValueWriter w;
        writes[i](w.ec);
        ASSERT_TRUE(read_any(anys[i], named_tc(), w.bytes()));
    }
    // All sixteen ordered pairs are compared, so symmetry is checked as well as the equality of
    // each Any with itself.
    for (size_t i = 0; i < anys.size(); ++i)
        for (size_t j = 0; j < anys.size(); ++j)
            EXPECT_EQ(bool(anys[i].equivalent(anys[j])), i == j) << i << " against " << j;
}

TEST(AnyAbstract, PeerInputRefused)
{
    Registered reg(Tag::repoid(), new TagFactory);
    // StringValue needs its factory here, so that the case below is refused for its type and not
    // for a factory that is missing.
    Registered strings(StringValue::_repoid, new StringValue_Factory);
    const struct {
        const char *what;
        std::function<Bytes()> octets;
        ULong minor;
    } refused[] = {
        {"discriminator 2", [] { return Bytes{2}; }, DOVA::Minor::AbstractBadDiscriminator},
        {"nothing after the discriminator", [] { return Bytes{0}; }, DOVA::Minor::CdrEndOfInput},
        {"no discriminator", [] { return Bytes{}; }, DOVA::Minor::CdrEndOfInput},
        {"a value cut short", [] { return cut(wire_of(cases()[1]), 2); },
         DOVA::Minor::CdrLengthPastInput},
        {"a reference cut short", [] { return cut(wire_of(cases()[0]), 3); },
         DOVA::Minor::CdrLengthPastInput},
        {"a value that is no Named",
         [] {
             // Writing succeeds, because put_named does not check the value against the TypeCode;
             // the mismatch is found on reading.
             ValueWriter w;
             ValueVar<StringValue> s = new StringValue("not a Named");
             put_named(w.ec, nullptr, s.in());
             return w.bytes();
         },
         DOVA::Minor::ValueBadType},
        {"a value without a factory",
         [] {
             Bytes b = wire_of(cases()[1]);
             // The type id's text: "IDL:T/Tag:1.0" -> "IDL:T/Tap:1.0".
             const std::string id = Tag::repoid();
             auto at = std::search(b.begin(), b.end(), id.begin(), id.end());
             // In "IDL:T/Tag:1.0" the g has index 8. Replacing one letter keeps the length in
             // front of the string right, so the read gets as far as looking up the factory.
             at[8] = 'p';
             return b;
         },
         DOVA::Minor::NoValueFactory},
        {"the second of two members cut short", [] { return cut(wire_of(cases()[4]), 1); },
         DOVA::Minor::CdrLengthPastInput},
    };
    for (const auto &r : refused) {
        SCOPED_TRACE(r.what);
        // The text of the case chooses the TypeCode: a name containing "two members" is read as a
        // Pair, any other as a single Named. Renaming a case can thus change what it tests.
        TypeCode_ptr t = std::strstr(r.what, "two members") ? pair_tc() : named_tc();
        Any a;
        DOVA::Refusal why;
        EXPECT_FALSE(read_any(a, t, r.octets(), &why));
        EXPECT_TRUE(why.refused());
        EXPECT_EQ(why.minor(), r.minor) << why.reason();
        EXPECT_EQ(Tag::live, 0) << "nothing half read is kept";
    }
}
