// Object references on the wire and in Anys: the reference marshaller, the
// sequence<Object> marshaller and its Any operators, and the object queries
// that an ORB answers by itself for references no adapter serves.
#include <gtest/gtest.h>

#include <dova/any.h>
#include <dova/cdr.h>
#include <dova/except.h>
#include <dova/ior.h>
#include <dova/minor.h>
#include <dova/object.h>
#include <dova/orb.h>
#include <dova/policy.h>
#include <dova/static.h>

#include "policy_impl.h"
#include "support/corrupt.h"
#include "support/raises.h"

#include <cstring>
#include <vector>

using CORBA::Any;
using CORBA::Buffer;
using CORBA::IOR;
using CORBA::Object;
using CORBA::Object_ptr;
using CORBA::Object_var;
using CORBA::Octet;
using CORBA::ULong;
using DOVA::CDRDecoder;
using DOVA::CDREncoder;

namespace {

IOR *make_ior(const char *repoid, const char *key, CORBA::UShort port)
{
    return new IOR(repoid, {new DOVA::IIOPProfile((const Octet *)key, CORBA::Long(strlen(key)),
                                                  DOVA::InetAddress("127.0.0.1", port))});
}

class ObjRefTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        int argc = 3;
        char a0[] = "objref_test", a1[] = "-ORBNoIIOPServer", a2[] = "-ORBNoIIOPProxy";
        char *argv[] = {a0, a1, a2, nullptr};
        orb = CORBA::ORB_init(argc, argv, "");
    }
    void TearDown() override
    {
        orb->destroy();
        CORBA::release(orb);
    }

    CORBA::ORB_ptr orb = nullptr;
};

const CORBA::ByteOrder kOrders[] = {CORBA::BigEndian, CORBA::LittleEndian};

// Writes the reference with the marshaller and reads it back.
Object_ptr round_trip(Object_ptr in, CORBA::ByteOrder bo, std::vector<Octet> *wire = nullptr)
{
    Buffer buf;
    {
        CDREncoder ec(&buf, false, bo);
        CORBA::_stc_Object->marshal(ec, &in);
    }
    if (wire)
        wire->assign(buf.data(), buf.data() + buf.length());
    CDRDecoder dc(&buf, false, bo);
    void *v = CORBA::_stc_Object->create();
    EXPECT_TRUE(CORBA::_stc_Object->demarshal(dc, v));
    EXPECT_EQ(0u, buf.length());  // everything written was read
    Object_ptr out = *static_cast<Object_ptr *>(v);
    *static_cast<Object_ptr *>(v) = nullptr;
    CORBA::_stc_Object->free(v);
    return out;
}

TEST_F(ObjRefTest, NilTravelsAsAnEmptyIor)
{
    for (CORBA::ByteOrder bo : kOrders) {
        std::vector<Octet> wire;
        Object_ptr out = round_trip(nullptr, bo, &wire);
        EXPECT_EQ(nullptr, out);
        // An empty repository id (length 1, the terminator), padding, and
        // no profiles.
        std::vector<Octet> want = bo == CORBA::BigEndian
                                      ? std::vector<Octet>{0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}
                                      : std::vector<Octet>{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        EXPECT_EQ(want, wire) << "byte order " << bo;
    }
}

TEST_F(ObjRefTest, ReferenceKeepsItsIorInBothByteOrders)
{
    Object_var o = new Object(make_ior("IDL:Test/Thing:1.0", "key\x01\xff", 4711));
    for (CORBA::ByteOrder bo : kOrders) {
        Object_var back = round_trip(o.in(), bo);
        ASSERT_NE(nullptr, back.in());
        EXPECT_NE(o.in(), back.in());
        EXPECT_TRUE(back->_is_equivalent(o.in()));
        EXPECT_STREQ("IDL:Test/Thing:1.0", back->_repoid());
        EXPECT_STREQ(o->_ident(), back->_ident());
    }
}

TEST_F(ObjRefTest, ForwardedReferenceTravelsWithItsOwnIor)
{
    Object_var o = new Object(make_ior("IDL:A:1.0", "a", 1000));
    Object_var t = new Object(make_ior("IDL:A:1.0", "b", 2000));
    o->_forward(t.in());
    Object_var back = round_trip(o.in(), CORBA::BigEndian);
    ASSERT_NE(nullptr, back.in());
    EXPECT_TRUE(back->_is_equivalent(o.in()));
    EXPECT_FALSE(back->_is_equivalent(t.in()));
    EXPECT_FALSE(back->_is_forwarded());
}

TEST_F(ObjRefTest, LocalObjectCannotBeWritten)
{
    struct Local : CORBA::LocalObject {};
    CORBA::LocalObject_var l = new Local;
    Object_ptr p = l.in();
    Buffer buf;
    CDREncoder ec(&buf, false);
    EXPECT_EQ(DOVA::Minor::LocalObjectMarshal,
              dovatest::minor_raised<CORBA::MARSHAL>([&] { CORBA::_stc_Object->marshal(ec, &p); }));
    // Nor inserted into an Any.
    Any a;
    EXPECT_FALSE(a.insert(p));
}

TEST_F(ObjRefTest, MalformedIorFailsCleanly)
{
    Object_var o = new Object(make_ior("IDL:Test/Thing:1.0", "k", 9));
    std::vector<Octet> wire;
    Object_var ok = round_trip(o.in(), CORBA::LittleEndian, &wire);
    DOVATest::for_each_corruption(wire, [](const unsigned char *d, size_t n) {
        Buffer buf(d, ULong(n));
        CDRDecoder dc(&buf, false, CORBA::LittleEndian);
        void *v = CORBA::_stc_Object->create();
        // Either a (possibly different) reference or a clean refusal; a
        // refusal leaves the slot nil.
        if (!CORBA::_stc_Object->demarshal(dc, v)) {
            EXPECT_EQ(nullptr, *static_cast<Object_ptr *>(v));
        }
        CORBA::_stc_Object->free(v);
    });
    // A profile count far beyond the data.
    const Octet huge[] = {1, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0x7f};
    Buffer buf(huge, sizeof(huge));
    CDRDecoder dc(&buf, false, CORBA::LittleEndian);
    Object_ptr slot = reinterpret_cast<Object_ptr>(&buf);  // an out slot is overwritten
    EXPECT_FALSE(CORBA::_stc_Object->demarshal(dc, &slot));
    EXPECT_EQ(nullptr, slot);
}

TEST_F(ObjRefTest, SlotOperationsCountTheReference)
{
    Object_var o = new Object(make_ior("IDL:A:1.0", "a", 1));
    Object_ptr p = o.in();
    void *c = CORBA::_stc_Object->copy(&p);
    EXPECT_EQ(2, o->_refcnt());
    void *d = CORBA::_stc_Object->create();
    CORBA::_stc_Object->assign(d, c);
    EXPECT_EQ(3, o->_refcnt());
    CORBA::_stc_Object->release(d);
    EXPECT_EQ(nullptr, *static_cast<Object_ptr *>(d));
    CORBA::_stc_Object->free(d);
    CORBA::_stc_Object->free(c);
    EXPECT_EQ(1, o->_refcnt());
    EXPECT_EQ(CORBA::_tc_Object, CORBA::_stc_Object->typecode());
}

// --------------------------------------------------------------- Anys

TEST_F(ObjRefTest, AnyHoldsNilAndNonNilReferences)
{
    Object_var o = new Object(make_ior("IDL:Test/Thing:1.0", "k", 77));
    Any a;
    a <<= o.in();
    CORBA::TypeCode_var t = a.type();
    EXPECT_EQ(CORBA::tk_objref, t->kind());
    EXPECT_STREQ("IDL:Test/Thing:1.0", t->id());
    Object_ptr x = nullptr;
    ASSERT_TRUE(a >>= Any::to_object(x));
    Object_var hold = x;  // to_object hands out a duplicate
    ASSERT_NE(nullptr, x);
    EXPECT_TRUE(x->_is_equivalent(o.in()));

    // Through a wire coder in either byte order and back.
    for (CORBA::ByteOrder bo : kOrders) {
        CDREncoder ec(new Buffer, true, bo);
        ASSERT_TRUE(a.encode(ec));
        CDRDecoder dc(ec.buffer(), false, bo);
        Any b;
        ASSERT_TRUE(b.decode(dc));
        Object_ptr y = nullptr;
        ASSERT_TRUE(b >>= y);  // belongs to b
        ASSERT_NE(nullptr, y);
        EXPECT_TRUE(y->_is_equivalent(o.in()));
        EXPECT_TRUE(b.equivalent(a));
    }

    // A damaged Any of a reference is refused or read, never a crash.
    {
        CDREncoder ec(new Buffer, true, CORBA::BigEndian);
        ASSERT_TRUE(a.encode(ec));
        const Buffer &w = *ec.buffer();
        std::vector<Octet> wire(w.data(), w.data() + w.length());
        DOVATest::for_each_corruption(wire, [](const unsigned char *d, size_t len) {
            Buffer buf(d, ULong(len));
            CDRDecoder dc(&buf, false, CORBA::BigEndian);
            Any b;
            if (b.decode(dc)) {
                Object_ptr y = nullptr;
                (void)(b >>= y);
            }
        });
    }

    Any n;
    n <<= static_cast<Object_ptr>(nullptr);
    Object_ptr z = o.in();
    ASSERT_TRUE(n >>= Any::to_object(z));
    EXPECT_EQ(nullptr, z);
    EXPECT_FALSE(n.equivalent(a));
}

TEST_F(ObjRefTest, ObjectSequenceMarshalsElementByElement)
{
    DOVA::ObjectSeqTmpl s;
    s.length(3);
    s[0] = new Object(make_ior("IDL:A:1.0", "a", 1));
    s[2] = new Object(make_ior("IDL:B:1.0", "b", 2));
    for (CORBA::ByteOrder bo : kOrders) {
        Buffer buf;
        {
            CDREncoder ec(&buf, false, bo);
            CORBA::_stcseq_Object->marshal(ec, &s);
        }
        CDRDecoder dc(&buf, false, bo);
        DOVA::ObjectSeqTmpl back;
        back.length(1);
        back[0] = new Object(make_ior("IDL:Old:1.0", "o", 3));  // released on read
        ASSERT_TRUE(CORBA::_stcseq_Object->demarshal(dc, &back));
        ASSERT_EQ(3u, back.length());
        EXPECT_TRUE(back[0]->_is_equivalent(s[0].in()));
        EXPECT_EQ(nullptr, back[1].in());
        EXPECT_TRUE(back[2]->_is_equivalent(s[2].in()));
    }
    CORBA::TypeCode_ptr t = CORBA::_stcseq_Object->typecode();
    EXPECT_EQ(t, CORBA::_stcseq_Object->typecode());
    CORBA::TypeCode_var want = CORBA::TypeCode::create_sequence_tc(0, CORBA::_tc_Object);
    EXPECT_TRUE(t->equal(want));

    // A count larger than the data is refused before anything is read.
    const Octet bad[] = {0, 0, 0, 9, 0, 0, 0, 1};
    Buffer b(bad, sizeof(bad));
    CDRDecoder dc(&b, false, CORBA::BigEndian);
    DOVA::ObjectSeqTmpl r;
    EXPECT_FALSE(CORBA::_stcseq_Object->demarshal(dc, &r));
}

TEST_F(ObjRefTest, ObjectSequenceAnyOperators)
{
    DOVA::ObjectSeqTmpl s;
    s.length(2);
    s[0] = new Object(make_ior("IDL:A:1.0", "a", 1));
    Any a;
    a <<= s;
    CORBA::TypeCode_var t = a.type();
    EXPECT_TRUE(t->equal(CORBA::_stcseq_Object->typecode()));

    DOVA::ObjectSeqTmpl got;
    ASSERT_TRUE(a >>= got);
    ASSERT_EQ(2u, got.length());
    EXPECT_TRUE(got[0]->_is_equivalent(s[0].in()));
    EXPECT_EQ(nullptr, got[1].in());

    const DOVA::ObjectSeqTmpl *p1 = nullptr, *p2 = nullptr;
    ASSERT_TRUE(a >>= p1);
    ASSERT_TRUE(a >>= p2);
    EXPECT_EQ(p1, p2);
    ASSERT_EQ(2u, p1->length());

    // The taking form frees the sequence and its references.
    DOVA::ObjectSeqTmpl *heap = new DOVA::ObjectSeqTmpl;
    heap->length(1);
    Object_var keep = new Object(make_ior("IDL:C:1.0", "c", 5));
    (*heap)[0] = Object::_duplicate(keep.in());
    a <<= heap;
    EXPECT_EQ(1, keep->_refcnt());
    ASSERT_TRUE(a >>= got);
    ASSERT_EQ(1u, got.length());
    EXPECT_TRUE(got[0]->_is_equivalent(keep.in()));

    // Other types do not extract as sequence<Object>.
    Any l;
    l <<= CORBA::Long(3);
    EXPECT_FALSE(l >>= got);
    EXPECT_EQ(1u, got.length());
    Any typed;
    CORBA::TypeCode_var itf = CORBA::TypeCode::create_interface_tc("IDL:C:1.0", "C");
    CORBA::TypeCode_var seq_itf = CORBA::TypeCode::create_sequence_tc(0, itf);
    {
        CORBA::StaticAny sa(CORBA::_stcseq_Object, &s);
        ASSERT_TRUE(typed.from_static_any(sa, seq_itf));
    }
    EXPECT_FALSE(typed >>= got);
    EXPECT_FALSE(typed >>= p1);
}

// ------------------------------------------------------ object queries

// A reference an ORB makes, and the principal current it makes, are handed
// that ORB: they do not fall back on the process ORB.
TEST_F(ObjRefTest, ObjectsKnowTheOrbThatMadeThem)
{
    int argc = 0;
    char *argv[] = {nullptr};
    CORBA::ORB_var other = new CORBA::ORB(argc, argv, "");
    ASSERT_NE(orb, other.in());

    Object_var o = other->ior_to_object(make_ior("IDL:Test/Thing:1.0", "k", 5));
    ASSERT_NE(nullptr, o.in());
    EXPECT_EQ(other.in(), o->_orbnc());
    Object_var copy = new Object(*o);
    EXPECT_EQ(other.in(), copy->_orbnc());
    // Read from the wire: made by the process ORB.
    Object_var read = round_trip(o.in(), CORBA::BigEndian);
    EXPECT_EQ(orb, read->_orbnc());

    CORBA::PrincipalCurrent_impl mine(other.in());
    EXPECT_EQ(other.in(), mine._orbnc());
    Object_var pc = orb->resolve_initial_references("PrincipalCurrent");
    EXPECT_EQ(orb, pc->_orbnc());
    ObjVar<CORBA::PrincipalCurrent> cur = CORBA::PrincipalCurrent::_narrow(pc.in());
    ASSERT_NE(nullptr, cur.in());
    EXPECT_EQ(nullptr, cur->get_principal());  // outside any invocation
}

TEST_F(ObjRefTest, QueriesOnAReferenceNoAdapterServes)
{
    Object_var o = new Object(make_ior("IDL:Test/Thing:1.0", "gone", 9));
    // Answered without asking: the constant id and the IOR's own id.
    EXPECT_TRUE(o->_is_a("IDL:omg.org/CORBA/Object:1.0"));
    EXPECT_TRUE(o->_is_a("IDL:Test/Thing:1.0"));
    // The remote question finds no adapter: the ORB answers that the object
    // does not exist, and non_existent takes that as gone.
    EXPECT_THROW(o->_is_a("IDL:Test/Other:1.0"), CORBA::OBJECT_NOT_EXIST);
    EXPECT_TRUE(o->_non_existent());
    EXPECT_EQ(0u, orb->pending_records());

    // An object without IOR is never asked.
    Object plain(nullptr);
    EXPECT_FALSE(plain._is_a("IDL:X:1.0"));
}

}  // namespace
