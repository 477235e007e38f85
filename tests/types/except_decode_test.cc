/*
 * Decodes exceptions from reply bodies and from Anys, and checks what becomes of them when they
 * are read, copied, inserted and encoded again. A complete system exception comes back as its own
 * class; a user exception, or a body that cannot be read, comes back as an UnknownUserException.
 * That one keeps the octets and leaves the read position where the body starts, until someone asks
 * for the value by TypeCode or by static type. The first such request fixes the representation,
 * and later ones get the same object. Body and the UserBody fixture provide the encoded input, and
 * TCOops the static type.
 */
#include <dova/tcmembers.h>
#include <dova/any.h>

#include <dova/cdr.h>
#include <dova/orb_excepts.h>
#include <dova/static.h>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace CORBA;
using DOVA::CDRDecoder;
using DOVA::CDREncoder;

namespace {

const char user_id[] = "IDL:Test/Oops:1.0";

// exception Oops { long code; };
TypeCode_ptr oops_tc()
{
    // Each call makes a new TypeCode, which the caller has to release; the tests hold it in a
    // TypeCode_var.
    StructMemberSeq m;
    m.length(1);
    m[0].name = string_dup("code");
    m[0].type = TypeCode::_duplicate(_tc_long);
    return TypeCode::create_exception_tc(user_id, "Oops", m);
}

struct Oops {
    Long code = 0;
};

// What generated code would provide for Oops.
class TCOops : public StaticTypeInfo {
public:
    // Values are passed around without their type, so create, assign and free must all mean Oops:
    // what new makes here is deleted as an Oops below.
    StaticValueType create() override { return new Oops; }
    void assign(StaticValueType d, const StaticValueType s) override
    {
        *static_cast<Oops *>(d) = *static_cast<const Oops *>(s);
    }
    void free(StaticValueType v) override { delete static_cast<Oops *>(v); }
    Boolean demarshal(DataDecoder &dc, StaticValueType v) override
    {
        std::string id;
        // The order mirrors marshal(). With a different id the chain stops before get_long, so the
        // value stays untouched.
        return dc.except_begin(id) && id == user_id &&
               dc.get_long(static_cast<Oops *>(v)->code) && dc.except_end();
    }
    void marshal(DataEncoder &ec, StaticValueType v) override
    {
        ec.except_begin(user_id);
        ec.put_long(static_cast<Oops *>(v)->code);
        ec.except_end();
    }
    // Lends out the reference held in _tc without duplicating it.
    TypeCode_ptr typecode() override { return _tc; }
    TypeCode_var _tc = oops_tc();
};

TCOops *stc_oops()
{
    // One instance for all tests. It is held by pointer, so no destructor runs at exit while
    // something may still refer to it.
    static TCOops *t = new TCOops;
    return t;
}

// A reply body: a prefix octet (so positions are not 0), then the exception.
struct Body {
    CDREncoder ec;
    // Position of the exception, 1 after the prefix. The tests compare the read position with it
    // to see whether decoding went back.
    ULong start;
    Body()
    {
        ec.put_octet(0xaa);
        start = ec.buffer()->wpos();
    }
    std::unique_ptr<CDRDecoder> reader()
    {
        // The decoder reads the encoder's own buffer, so the Body has to outlive it.
        std::unique_ptr<CDRDecoder> dc(new CDRDecoder(ec.buffer(), false));
        Octet o;
        EXPECT_TRUE(dc->get_octet(o));
        return dc;
    }
};

TEST(ExceptDecode, CompleteSystemExceptionBody)
{
    Body b;
    TRANSIENT(3, COMPLETED_MAYBE)._encode(b.ec);
    // Exactly this octet must remain at the end, which shows that decoding took the whole
    // exception and nothing more.
    b.ec.put_octet(0x55);  // what follows the exception
    auto dc = b.reader();
    std::unique_ptr<Exception> e(Exception::_decode(*dc));
    ASSERT_TRUE(e);
    TRANSIENT *t = TRANSIENT::_downcast(e.get());
    ASSERT_TRUE(t);
    EXPECT_EQ(t->minor(), 3u);
    EXPECT_EQ(t->completed(), COMPLETED_MAYBE);
    EXPECT_EQ(dc->buffer()->length(), 1u);
}

TEST(ExceptDecode, CutShortSystemBodyBecomesUnknown)
{
    Body b;
    // The id is that of a known system exception, but only the minor code follows and the
    // completion status is missing.
    b.ec.except_begin("IDL:omg.org/CORBA/TRANSIENT:1.0");
    b.ec.put_ulong(3);
    auto dc = b.reader();
    std::unique_ptr<Exception> e(Exception::_decode(*dc));
    ASSERT_TRUE(e);
    EXPECT_TRUE(UnknownUserException::_downcast(e.get()));
    // The failed attempt has already read the id and the minor code, so the position must have
    // been set back.
    EXPECT_EQ(dc->buffer()->rpos(), b.start);
}

// One Oops with code -77, decoded without any type given. b is declared before dc and e and so is
// destroyed after them.
struct UserBody : ::testing::Test {
    Body b;
    std::unique_ptr<CDRDecoder> dc;
    std::unique_ptr<Exception> e;
    // Points into the exception owned by e and dangles once e is reset.
    UnknownUserException *u = nullptr;
    void SetUp() override
    {
        b.ec.except_begin(user_id);
        b.ec.put_long(-77);
        b.ec.except_end();
        dc = b.reader();
        e.reset(Exception::_decode(*dc));
        ASSERT_TRUE(e);
        u = UnknownUserException::_downcast(e.get());
        ASSERT_TRUE(u);
    }
};

TEST_F(UserBody, RepoidAndStaticValueLeaveThePositionAlone)
{
    EXPECT_EQ(dc->buffer()->rpos(), b.start);
    EXPECT_STREQ(u->_except_repoid(), user_id);
    // Decodes the kept octets on this first request, although the reply's own read position stays
    // put.
    StaticAny &sa = u->exception(stc_oops());
    EXPECT_EQ(static_cast<Oops *>(sa.value())->code, -77);
    EXPECT_STREQ(u->_except_repoid(), user_id);
    // The first type asked for wins.
    EXPECT_EQ(&u->exception(stc_oops()), &sa);

    std::ostringstream os;
    u->_print(os);
    EXPECT_EQ(os.str(), std::string(user_id) + " within IDL:omg.org/CORBA/UnknownUserException:1.0");
}

TEST_F(UserBody, AnyByTypeCode)
{
    TypeCode_var t = oops_tc();
    Any &a = u->exception(t);
    // The value has already been decoded as Oops, so the other TypeCode is ignored and the same
    // Any comes back.
    EXPECT_EQ(&u->exception(_tc_long), &a);
    String_var id;
    // Reading goes in the order of writing: the id, then the members, then the end call.
    ASSERT_TRUE(a.except_get_begin(id));
    EXPECT_STREQ(id.in(), user_id);
    Long code;
    ASSERT_TRUE(a >>= code);
    EXPECT_EQ(code, -77);
    ASSERT_TRUE(a.except_get_end());
    // Static value from the Any now.
    StaticAny &sa = u->exception(stc_oops());
    EXPECT_EQ(static_cast<Oops *>(sa.value())->code, -77);
}

// An exception read from a reply goes into an Any: it once asserted there
// for want of an Any of its own.
TEST_F(UserBody, IntoAnAnyFromTheKeptOctets)
{
    // Only the octets: an exception of that id.
    Any a;
    // No type has been given yet, so the Any learns only the id. Its TypeCode is of kind
    // tk_except, and decoding it again yields another unknown exception.
    a <<= *u;
    EXPECT_EQ(dc->buffer()->rpos(), b.start);
    TypeCode_var t = a.type();
    EXPECT_EQ(t->kind(), tk_except);
    EXPECT_STREQ(t->id(), user_id);
    std::unique_ptr<Exception> back(Exception::_decode(a));
    UnknownUserException *ub = UnknownUserException::_downcast(back.get());
    ASSERT_TRUE(ub);
    EXPECT_STREQ(ub->_except_repoid(), user_id);

    // Decoded by its static type: the whole value.
    u->exception(stc_oops());
    Any s;
    s <<= *u;
    String_var id;
    ASSERT_TRUE(s.except_get_begin(id));
    EXPECT_STREQ(id.in(), user_id);
    Long code = 0;
    ASSERT_TRUE(s >>= code);
    EXPECT_EQ(code, -77);
}

TEST_F(UserBody, CopiesAndAssignment)
{
    std::unique_ptr<UnknownUserException> c(new UnknownUserException(*u));
    // Original and decoder are gone before the copy is used, so the copy must not depend on
    // either. From here on u dangles as well.
    e.reset();
    dc.reset();
    EXPECT_STREQ(c->_except_repoid(), user_id);
    *c = *c;
    EXPECT_STREQ(c->_except_repoid(), user_id);
    std::unique_ptr<Exception> cl(c->_clone());
    EXPECT_TRUE(UnknownUserException::_downcast(cl.get()));
}

TEST_F(UserBody, RawEncodeOnlyWhereTheOctetsReadTheSame)
{
    // Same order and phase: exactly the unread octets.
    CDREncoder same;
    // One octet puts the exception at position 1, as in Body, so its padding is the same. The
    // comparison below leaves this octet out.
    same.put_octet(0);
    u->_encode(same);
    const Buffer *src = dc->buffer();
    ASSERT_EQ(same.buffer()->wpos() - 1, src->length());
    EXPECT_EQ(0, std::memcmp(same.buffer()->buffer() + 1, src->data(), src->length()));

    ByteOrder other = DOVA::machine_byteorder() == LittleEndian ? BigEndian : LittleEndian;
    CDREncoder swapped(new Buffer, true, other);
    swapped.put_octet(0);
    // Without a type nobody knows which octets form a number, so they cannot be swapped, and
    // encoding throws instead of sending them in the wrong order.
    EXPECT_THROW(u->_encode(swapped), MARSHAL);
    CDREncoder shifted;
    shifted.put_octet(0);
    // The exception would now start at position 2. The id's length needs three padding octets
    // after position 1 but two after position 2, so the kept octets would be read wrongly.
    shifted.put_octet(0);
    EXPECT_THROW(u->_encode(shifted), MARSHAL);

    // Once the value is known by type it is re-encoded instead.
    TypeCode_var t = oops_tc();
    // This request decodes the members, and the same swapped and shifted target that was refused
    // above can then be served.
    u->exception(t);
    CDREncoder wire(new Buffer, true, other);
    wire.put_octet(0);
    wire.put_octet(0);
    u->_encode(wire);
    CDRDecoder rd(wire.buffer(), false, other);
    Octet o;
    // Steps over the two leading octets, so the decoder aligns from the position where the
    // exception was written.
    rd.get_octet(o);
    rd.get_octet(o);
    std::string id;
    Long code = 0;
    ASSERT_TRUE(rd.except_begin(id));
    EXPECT_EQ(id, user_id);
    ASSERT_TRUE(rd.get_long(code));
    EXPECT_EQ(code, -77);
}

TEST(ExceptDecode, MalformedUserBodyIsReported)
{
    Body b;
    // The length announces 1000 octets and only one follows, so even the id cannot be read.
    b.ec.put_ulong(1000);  // a repository id longer than the data
    b.ec.put_octet('I');
    auto dc = b.reader();
    std::unique_ptr<Exception> e(Exception::_decode(*dc));
    ASSERT_TRUE(e);
    UnknownUserException *u = UnknownUserException::_downcast(e.get());
    ASSERT_TRUE(u);
    // An id that cannot be read is given as an empty string, not as null.
    EXPECT_STREQ(u->_except_repoid(), "");
    TypeCode_var t = oops_tc();
    // The failure comes only when the value is asked for, and it comes again on the second
    // request, by static type.
    EXPECT_THROW(u->exception(t), MARSHAL);
    EXPECT_THROW(u->exception(stc_oops()), MARSHAL);
    EXPECT_EQ(dc->buffer()->rpos(), b.start);
    Any a;
    try {
        a <<= *u;
        // Reached only when nothing was thrown; without it the test would pass in silence.
        ADD_FAILURE() << "no MARSHAL";
    } catch (const MARSHAL &ex) {
        EXPECT_EQ(ex.minor(), DOVA::Minor::UnreadableUserException);
    }
    EXPECT_EQ(dc->buffer()->rpos(), b.start);
}

// Builds a system exception in an Any by hand, with the members in their CORBA order: minor code,
// then completion status. The checks are EXPECT because the function returns a value.
Any sysex_any(const char *id, TypeCode_ptr tc, ULong minor, completion_status c)
{
    Any a(tc, nullptr);
    EXPECT_TRUE(a.except_put_begin(id));
    EXPECT_TRUE(a.insert(minor));
    EXPECT_TRUE(a.enum_put(c));
    EXPECT_TRUE(a.except_put_end());
    return a;
}

TEST(ExceptDecode, SystemExceptionRoundTrips)
{
    // Through the wire form.
    CDREncoder ec;
    BAD_PARAM(11, COMPLETED_NO)._encode(ec);
    CDRDecoder dc(ec.buffer(), false);
    std::unique_ptr<Exception> e(Exception::_decode(dc));
    ASSERT_TRUE(BAD_PARAM::_downcast(e.get()));

    // Through an Any.
    Any a = sysex_any("IDL:omg.org/CORBA/BAD_PARAM:1.0", _tc_BAD_PARAM, 11, COMPLETED_NO);
    std::unique_ptr<Exception> f(Exception::_decode(a));
    BAD_PARAM *bp = BAD_PARAM::_downcast(f.get());
    ASSERT_TRUE(bp);
    EXPECT_EQ(bp->minor(), 11u);
    EXPECT_EQ(bp->completed(), COMPLETED_NO);

    // Carried by an unknown user exception and sent on.
    UnknownUserException u(new Any(a));
    EXPECT_STREQ(u._except_repoid(), "IDL:omg.org/CORBA/BAD_PARAM:1.0");
    Any copy;
    u._encode_any(copy);
    EXPECT_TRUE(copy == a);
    // One of the two orders is not the machine's. Both work here because the exception holds a
    // typed Any, not bare octets as in the raw encoding test.
    for (ByteOrder bo : {BigEndian, LittleEndian}) {
        CDREncoder w(new Buffer, true, bo);
        u._encode(w);
        CDRDecoder r(w.buffer(), false, bo);
        std::unique_ptr<Exception> g(Exception::_decode(r));
        BAD_PARAM *again = BAD_PARAM::_downcast(g.get());
        ASSERT_TRUE(again);
        EXPECT_EQ(again->minor(), 11u);
    }
}

TEST(ExceptDecode, SystemExceptionOperatorsAndDecode)
{
    Any a;
    a <<= TRANSIENT(2, COMPLETED_YES);
    std::unique_ptr<Exception> e(Exception::_decode(a));
    TRANSIENT *t = TRANSIENT::_downcast(e.get());
    ASSERT_TRUE(t);
    EXPECT_EQ(t->minor(), 2u);
    EXPECT_EQ(t->completed(), COMPLETED_YES);
    Long l;
    EXPECT_FALSE(a >>= l);  // the cursor refuses another type
    TRANSIENT back;
    // The refused extraction above must not have moved the cursor, or this one would fail.
    EXPECT_TRUE(a >>= back);
    EXPECT_EQ(back.minor(), 2u);

    // Through the base class: the same value.
    const Exception &base = *e;
    Any b;
    b <<= base;
    EXPECT_TRUE(b == a);
}

TEST(ExceptDecode, AnyOfAnotherKindIsAUserException)
{
    TypeCode_var t = oops_tc();
    Any a(t, nullptr);
    ASSERT_TRUE(a.except_put_begin(user_id));
    ASSERT_TRUE(a.insert(Long(5)));
    ASSERT_TRUE(a.except_put_end());
    // Null means "not a system exception". The Any must stay readable, since the next line decodes
    // it again.
    EXPECT_EQ(SystemException::_decode(a), nullptr);
    std::unique_ptr<Exception> e(Exception::_decode(a));
    UnknownUserException *u = UnknownUserException::_downcast(e.get());
    ASSERT_TRUE(u);
    EXPECT_STREQ(u->_except_repoid(), user_id);
    // The exception was made from an Any and so has its value already; neither TypeCode leads to
    // another one.
    EXPECT_EQ(&u->exception(t), &u->exception(_tc_long));

    Any l;
    l <<= Long(1);
    EXPECT_EQ(SystemException::_decode(l), nullptr);
    Long v;
    EXPECT_TRUE(l >>= v);  // left readable
}

TEST(ExceptDecode, Downcast)
{
    // Null in gives null out, so callers may pass the result of a failed decode directly.
    EXPECT_EQ(UnknownUserException::_downcast(static_cast<Exception *>(nullptr)), nullptr);
    TRANSIENT t;
    EXPECT_EQ(UnknownUserException::_downcast(&t), nullptr);
    UnknownUserException u;
    EXPECT_EQ(UnknownUserException::_downcast(&u), &u);
    // _repoid() names the class itself, whereas _except_repoid() names the exception carried
    // inside.
    EXPECT_STREQ(u._repoid(), "IDL:omg.org/CORBA/UnknownUserException:1.0");
}

}  // namespace
