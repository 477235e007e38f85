// The IOP, GIOP and IIOP data types: their TypeCode constants, the
// marshallers in both byte orders, the Any operators, and refusal of
// malformed input.
#include <dova/any.h>
#include <dova/cdr.h>
#include <dova/iop.h>
#include <dova/ior.h>
#include <dova/static.h>
#include <dova/tcmembers.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "support/cdr_io.h"

using namespace CORBA;
using DOVA::CDRDecoder;
using DOVA::CDREncoder;

namespace {

using dovatest::Bytes;
// The octet members that the sample values fill are all assigned from this one type.
typedef SequenceTmpl<Octet, 3> OctetSeq;

// Copies the characters without the closing NUL, so octets("ab") has length 2. WireLayout counts
// on that when it expects a length of 2 followed by 'a' and 'b'.
OctetSeq octets(const char *s)
{
    OctetSeq o;
    o.length(ULong(strlen(s)));
    for (ULong i = 0; i < o.length(); ++i)
        o[i] = Octet(s[i]);
    return o;
}

// The void pointer drops type checking, so v must point at a value of the type m marshals. The
// encoder lives in an inner block and is gone before the buffer is read.
Bytes encode(StaticTypeInfo *m, const void *v, ByteOrder bo)
{
    Buffer b;
    {
        CDREncoder ec(&b, false, bo);
        // marshal takes a non-const pointer, hence the cast, while the callers pass values they
        // expect to be read and not changed.
        m->marshal(ec, const_cast<void *>(v));
    }
    return dovatest::bytes(b);
}

// Each call reads from the first octet with a Reader of its own. The result is the marshaller's
// verdict alone: octets left over after the value are not noticed here. v must already be a
// constructed value of m's type, and it stays the caller's to free, also after a failure.
bool decode(StaticTypeInfo *m, const Bytes &in, void *v, ByteOrder bo)
{
    dovatest::Reader r(in, bo);
    return m->demarshal(r.dc, v);
}

}  // namespace

// Value comparisons, where the sequence comparison finds them.
namespace IOP {
// The sequence comparison is a template of the library, so the == it applies to its elements is
// found through the namespace of the element type. Declared in the unnamed namespace instead,
// these operators would not be found there.
bool operator==(const ServiceContext &a, const ServiceContext &b)
{
    return a.context_id == b.context_id && a.context_data == b.context_data;
}
bool operator==(const TaggedProfile &a, const TaggedProfile &b)
{
    return a.tag == b.tag && a.profile_data == b.profile_data;
}
bool operator==(const TaggedComponent &a, const TaggedComponent &b)
{
    return a.tag == b.tag && a.component_data == b.component_data;
}
// strcmp compares the text, where == on the strings could compare addresses. It needs two non-null
// pointers. A default IOR also comes through here, from the round trip with the empty type id.
bool operator==(const IOR &a, const IOR &b)
{
    return strcmp(a.type_id, b.type_id) == 0 && a.profiles == b.profiles;
}
}  // namespace IOP

namespace IIOP {
// check_marshaller compares a Version directly, and its == finds this operator through the
// argument's namespace.
bool operator==(const Version &a, const Version &b)
{
    return a.major == b.major && a.minor == b.minor;
}
}  // namespace IIOP

namespace {

// Each call gives an equal value, so a test can insert one and compare what comes out with a fresh
// call. The four octets of the id all differ: read in the wrong byte order it would be 0x04030201.
IOP::ServiceContext sample_sc()
{
    IOP::ServiceContext sc;
    sc.context_id = 0x01020304;
    sc.context_data = octets("ctx-data");
    return sc;
}

// The seven octets of "profile" make one element 4 + 4 + 7 = 15 octets long, so in a sequence the
// next tag needs one octet of padding before it.
IOP::TaggedProfile sample_tp(ULong tag)
{
    IOP::TaggedProfile tp;
    tp.tag = tag;
    tp.profile_data = octets("profile");
    return tp;
}

// Here the data is four octets, so an element takes 12 and the next one follows without padding,
// unlike sample_tp.
IOP::TaggedComponent sample_tcm(ULong tag)
{
    IOP::TaggedComponent c;
    c.tag = tag;
    c.component_data = octets("comp");
    return c;
}

// The profiles differ in their tags, so a decoder that mixed up or repeated elements would fail
// the comparison.
IOP::IOR sample_ior()
{
    IOP::IOR ior;
    // The cast picks assignment from const char *, which in the CORBA C++ mapping copies the text.
    // A plain char * would be taken over and later freed, which a literal must not be.
    ior.type_id = (const char *)"IDL:Demo/Thing:1.0";
    ior.profiles.length(2);
    ior.profiles[0] = sample_tp(0);
    ior.profiles[1] = sample_tp(1);
    return ior;
}

// Round trip in both byte orders through a fresh value made by the
// marshaller; every proper prefix of the encoding is refused.
template <class T>
void check_marshaller(StaticTypeInfo *m, const T &value)
{
    // A failed ASSERT returns from this helper only, and the calling test goes on with its next
    // type.
    ASSERT_NE(m, nullptr);
    for (ByteOrder bo : {BigEndian, LittleEndian}) {
        SCOPED_TRACE(bo == BigEndian ? "big endian" : "little endian");
        Bytes wire = encode(m, &value, bo);
        // create hands back an untyped value that the test owns. It has to go back through free of
        // the same marshaller, since delete on a void pointer is undefined.
        void *out = m->create();
        EXPECT_TRUE(decode(m, wire, out, bo));
        EXPECT_TRUE(*static_cast<T *>(out) == value);
        // copy goes through create and assign
        void *cp = m->copy(out);
        EXPECT_TRUE(*static_cast<T *>(cp) == value);
        m->free(cp);
        m->free(out);
        // The loop stops one short of the full length: a two-octet Version is cut to 0 and to 1
        // octet. This asks that the last octet of an encoding belongs to the value; a type whose
        // encoding ended in padding would decode from a shorter prefix and fail here.
        for (size_t n = 0; n < wire.size(); ++n) {
            Bytes cut(wire.begin(), wire.begin() + n);
            // A fresh value for each prefix keeps what an earlier, partly read one left behind out
            // of the next attempt.
            void *v = m->create();
            EXPECT_FALSE(decode(m, cut, v, bo)) << "prefix of " << n << " octets";
            m->free(v);
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// TypeCode constants

struct TcCase {
    // The address and not the TypeCode, so that the test can convert the same constant twice and
    // compare the two pointers.
    TypeCodeConst *tc;
    const char *id;
    TCKind kind;
    // Length of the binary form, counting the leading byte order word. stringify writes two hex
    // digits per octet, so the 92 of Version are 184 characters.
    size_t octets;
};

TEST(IopTypeCodes, IdsKindsAndStoredLengths)
{
    // As an example, ServiceID takes 12 octets for byte order, kind and length, then 52 of
    // contents: 4 for the inner byte order, 4 + 22 + 2 for the id and its padding, 4 + 10 + 2 for
    // the name and its padding, and 4 for the kind of the aliased unsigned long.
    const TcCase cases[] = {
        {&IOP::_tc_ServiceID, "IDL:IOP/ServiceID:1.0", tk_alias, 64},
        {&IOP::_tc_ServiceContext, "IDL:IOP/ServiceContext:1.0", tk_struct, 188},
        {&IOP::_tc_ServiceContextList, "IDL:IOP/ServiceContextList:1.0", tk_alias, 276},
        {&IOP::_tc_ProfileId, "IDL:IOP/ProfileId:1.0", tk_alias, 64},
        {&IOP::_tc_TaggedProfile, "IDL:IOP/TaggedProfile:1.0", tk_struct, 180},
        {&IOP::_tc_IOR, "IDL:IOP/IOR:1.0", tk_struct, 276},
        {&IOP::_tc_ComponentId, "IDL:IOP/ComponentId:1.0", tk_alias, 64},
        {&IOP::_tc_TaggedComponent, "IDL:IOP/TaggedComponent:1.0", tk_struct, 180},
        {&IOP::_tc_MultipleComponentProfile, "IDL:IOP/MultipleComponentProfile:1.0", tk_alias,
         284},
        {&GIOP::_tc_MsgType_1_1, "IDL:GIOP/MsgType_1_1:1.0", tk_enum, 201},
        {&GIOP::_tc_MsgType, "IDL:GIOP/MsgType:1.0", tk_alias, 253},
        {&GIOP::_tc_ReplyStatusType_1_2, "IDL:GIOP/ReplyStatusType_1_2:1.0", tk_enum, 226},
        {&GIOP::_tc_ReplyStatusType, "IDL:GIOP/ReplyStatusType:1.0", tk_alias, 294},
        {&GIOP::_tc_LocateStatusType_1_2, "IDL:GIOP/LocateStatusType_1_2:1.0", tk_enum, 226},
        {&GIOP::_tc_LocateStatusType, "IDL:GIOP/LocateStatusType:1.0", tk_alias, 298},
        {&GIOP::_tc_AddressingDisposition, "IDL:GIOP/AddressingDisposition:1.0", tk_alias, 88},
        {&IIOP::_tc_Version, "IDL:IIOP/Version:1.0", tk_struct, 92},
    };
    for (const TcCase &c : cases) {
        SCOPED_TRACE(c.id);
        // This conversion builds the TypeCode on first use. The pointer is borrowed from the
        // constant and is not released here.
        TypeCode_ptr tc = *c.tc;
        ASSERT_NE(tc, nullptr);
        EXPECT_STREQ(tc->id(), c.id);
        EXPECT_EQ(tc->kind(), c.kind);
        EXPECT_TRUE(tc->is_constant());
        EXPECT_EQ(tc->stringify().size(), 2 * c.octets);
        // built once, then the same TypeCode
        EXPECT_EQ(static_cast<TypeCode_ptr>(*c.tc), tc);
    }
}

// Rebuilds two of the constants from the bottom up with the public creation calls, so that the
// stored texts are checked against an independent source. equal also compares ids and names, so
// these have to match exactly.
TEST(IopTypeCodes, AgreeWithTheCreationOperations)
{
    // A bound of 0 means an unbounded sequence.
    TypeCode_var oseq = TypeCode::create_sequence_tc(0, _tc_octet);
    TypeCode_var sid = TypeCode::create_alias_tc("IDL:IOP/ServiceID:1.0", "ServiceID", _tc_ulong);
    StructMemberSeq m;
    m.length(2);
    m[0].name = (const char *)"context_id";
    // The member takes over the reference it is given while sid keeps its own, so each member gets
    // a duplicate. Without it the same reference would be released twice.
    m[0].type = TypeCode::_duplicate(sid);
    m[1].name = (const char *)"context_data";
    m[1].type = TypeCode::_duplicate(oseq);
    TypeCode_var sc = TypeCode::create_struct_tc("IDL:IOP/ServiceContext:1.0", "ServiceContext", m);
    EXPECT_TRUE(sc->equal(IOP::_tc_ServiceContext));
    // The temporary _var releases the inner sequence TypeCode once the alias has been created.
    // Passed as a bare pointer, that reference would leak.
    TypeCode_var list = TypeCode::create_alias_tc("IDL:IOP/ServiceContextList:1.0",
                                                  "ServiceContextList",
                                                  TypeCode_var(TypeCode::create_sequence_tc(0, sc)));
    EXPECT_TRUE(list->equal(IOP::_tc_ServiceContextList));

    // aliases kept in the members
    EXPECT_EQ(IOP::_tc_TaggedProfile->member_type(0)->kind(), tk_alias);
    EXPECT_STREQ(IOP::_tc_TaggedProfile->member_type(0)->id(), "IDL:IOP/ProfileId:1.0");
    EXPECT_STREQ(IOP::_tc_TaggedComponent->member_type(0)->id(), "IDL:IOP/ComponentId:1.0");
    EXPECT_EQ(IOP::_tc_IOR->member_type(0)->kind(), tk_string);
    EXPECT_EQ(IOP::_tc_IOR->member_type(1)->kind(), tk_sequence);
    // The profiles member is an anonymous sequence, so the first id to be found is one level down,
    // at the element type.
    EXPECT_STREQ(IOP::_tc_IOR->member_type(1)->content_type()->id(), "IDL:IOP/TaggedProfile:1.0");

    // the version's members are characters, not octets
    ASSERT_EQ(IIOP::_tc_Version->member_count(), 2u);
    EXPECT_STREQ(IIOP::_tc_Version->member_name(0), "major");
    EXPECT_STREQ(IIOP::_tc_Version->member_name(1), "minor");
    EXPECT_EQ(IIOP::_tc_Version->member_type(0)->kind(), tk_char);
    EXPECT_EQ(IIOP::_tc_Version->member_type(1)->kind(), tk_char);

    // Member indexes start at 0, so index 7 is the last of these eight and index 5 below is the
    // sixth enumerator.
    EXPECT_EQ(GIOP::_tc_MsgType_1_1->member_count(), 8u);
    EXPECT_STREQ(GIOP::_tc_MsgType_1_1->member_name(7), "Fragment");
    EXPECT_STREQ(GIOP::_tc_ReplyStatusType_1_2->member_name(5), "NEEDS_ADDRESSING_MODE");
    EXPECT_STREQ(GIOP::_tc_LocateStatusType_1_2->member_name(5), "LOC_NEEDS_ADDRESSING_MODE");
    EXPECT_EQ(GIOP::_tc_MsgType->content_type(), GIOP::_tc_MsgType->content_type());
    // equal and not a pointer comparison: the alias may hold its own TypeCode object for the enum.
    // The line before asks for less, that two calls on one alias give the same pointer.
    EXPECT_TRUE(GIOP::_tc_MsgType->content_type()->equal(GIOP::_tc_MsgType_1_1));
    EXPECT_EQ(GIOP::_tc_AddressingDisposition->content_type()->kind(), tk_short);
}

// The constant is shared by the whole test program. VersionHasTheWorkedForm and the others that
// use it depend on this assignment having no effect.
TEST(IopTypeCodes, ConstantKeepsItsFirstText)
{
    // The conversion has to come before the assignment, because it makes sure that the first text
    // has been turned into a TypeCode.
    TypeCode_ptr before = IIOP::_tc_Version;
    IIOP::_tc_Version = "0100000012000000";  // would be a string TypeCode
    EXPECT_EQ(static_cast<TypeCode_ptr>(IIOP::_tc_Version), before);
    EXPECT_EQ(IIOP::_tc_Version->kind(), tk_struct);
}

// ---------------------------------------------------------------------------
// Marshallers

TEST(IopMarshal, EveryTypeRoundTripsInBothByteOrders)
{
    check_marshaller(_marshaller_IOP_ServiceContext, sample_sc());
    check_marshaller(_marshaller_IOP_TaggedProfile, sample_tp(7));
    check_marshaller(_marshaller_IOP_TaggedComponent, sample_tcm(1));
    check_marshaller(_marshaller_IOP_IOR, sample_ior());
    check_marshaller(_marshaller_IOP_IOR, IOP::IOR());  // empty type id
    IIOP::Version v = {1, 2};
    check_marshaller(_marshaller_IIOP_Version, v);
    // For an enumerator, T is the enum type and the comparison is the built-in one. The encoding
    // is four octets, so the prefixes tried are 0 to 3 octets long.
    check_marshaller(_marshaller_GIOP_MsgType_1_1, GIOP::LocateReply);
    check_marshaller(_marshaller_GIOP_ReplyStatusType_1_2, GIOP::LOCATION_FORWARD_PERM);
    check_marshaller(_marshaller_GIOP_LocateStatusType_1_2, GIOP::LOC_SYSTEM_EXCEPTION);

    IOP::ServiceContextList scl;
    scl.length(3);
    for (ULong i = 0; i < 3; ++i) {
        scl[i] = sample_sc();
        // Ids 0, 1 and 2 tell the otherwise equal elements apart, so a changed order would be
        // seen.
        scl[i].context_id = i;
    }
    // An empty element in the middle makes the third one start right after a zero length, with no
    // data between them.
    scl[1].context_data.length(0);
    check_marshaller(_marshaller__seq_IOP_ServiceContext, scl);
    SequenceTmpl<IOP::TaggedProfile, 0> tps;
    tps.length(2);
    tps[0] = sample_tp(0);
    tps[1] = sample_tp(20002);
    check_marshaller(_marshaller__seq_IOP_TaggedProfile, tps);
    IOP::MultipleComponentProfile mcp;
    mcp.length(1);
    mcp[0] = sample_tcm(1);
    check_marshaller(_marshaller__seq_IOP_TaggedComponent, mcp);
    // The empty sequence is just its count, four zero octets, and each shorter prefix must still
    // be refused.
    check_marshaller(_marshaller__seq_IOP_TaggedComponent, IOP::MultipleComponentProfile());
}

TEST(IopMarshal, WireLayout)
{
    // the version is two characters through the char marshaller
    IIOP::Version v = {1, 2};
    // Single characters have neither byte order nor alignment, so nothing stands before, between
    // or after the two octets.
    EXPECT_EQ(encode(_marshaller_IIOP_Version, &v, BigEndian), (Bytes{1, 2}));

    IOP::ServiceContext sc;
    sc.context_id = 0x11223344;
    sc.context_data = octets("ab");
    // The id and the length are four octets each and the data follows directly. Nothing is padded
    // after 'b', which the prefix check above relies on. In the little endian form below the two
    // numbers turn round, while the data octets keep their order.
    EXPECT_EQ(encode(_marshaller_IOP_ServiceContext, &sc, BigEndian),
              (Bytes{0x11, 0x22, 0x33, 0x44, 0, 0, 0, 2, 'a', 'b'}));
    EXPECT_EQ(encode(_marshaller_IOP_ServiceContext, &sc, LittleEndian),
              (Bytes{0x44, 0x33, 0x22, 0x11, 2, 0, 0, 0, 'a', 'b'}));

    GIOP::ReplyStatusType rs = GIOP::SYSTEM_EXCEPTION;
    EXPECT_EQ(encode(_marshaller_GIOP_ReplyStatusType_1_2, &rs, BigEndian), (Bytes{0, 0, 0, 2}));
}

// The enum has eight enumerators, 0 to 7, and a 9 from the wire is still accepted and stored. Code
// that switches on a decoded value must therefore expect numbers without a name.
TEST(IopMarshal, EnumValueOutsideTheEnumeratorsIsKept)
{
    GIOP::MsgType_1_1 t = GIOP::Request;
    EXPECT_TRUE(decode(_marshaller_GIOP_MsgType_1_1, Bytes{0, 0, 0, 9}, &t, BigEndian));
    EXPECT_EQ(ULong(t), 9u);
}

TEST(IopMarshal, MalformedInputFailsCleanly)
{
    // counts larger than the input, including ones that would overflow a
    // naive size computation
    for (Bytes wire : {Bytes{0xff, 0xff, 0xff, 0xff}, Bytes{0x7f, 0xff, 0xff, 0xff},
                       Bytes{0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}}) {
        // The three element types share one shape, an unsigned long and an octet sequence, so each
        // input fails in the same way for all of them. In the last one the count is 2: the first
        // element is id 1 with length 0, the second has its id but no octets left for its length.
        for (StaticTypeInfo *m : {_marshaller__seq_IOP_ServiceContext,
                                  _marshaller__seq_IOP_TaggedProfile,
                                  _marshaller__seq_IOP_TaggedComponent}) {
            // The value is freed after the refused decode too, so whatever a failed read leaves
            // behind has to be fit for free.
            void *v = m->create();
            EXPECT_FALSE(decode(m, wire, v, BigEndian));
            m->free(v);
        }
    }
    // a count that the octets could hold, but not that many elements
    {
        // Twelve octets follow the count of 12, so comparing count and octets would let it pass.
        // An element needs at least eight, so the first one fits and the second finds only four.
        Bytes wire{0, 0, 0, 12};
        wire.resize(16, 0);
        IOP::ServiceContextList l;
        EXPECT_FALSE(decode(_marshaller__seq_IOP_ServiceContext, wire, &l, BigEndian));
    }
    // an octet sequence longer than the input
    {
        // The length reads as 256 with a single octet behind it.
        IOP::ServiceContext sc;
        EXPECT_FALSE(decode(_marshaller_IOP_ServiceContext,
                            Bytes{0, 0, 0, 1, 0, 0, 1, 0, 'x'}, &sc, BigEndian));
    }
    // a type id whose length runs past the end, or that lacks its NUL
    {
        IOP::IOR ior;
        EXPECT_FALSE(decode(_marshaller_IOP_IOR, Bytes{0xff, 0xff, 0xff, 0xf0, 'a'}, &ior,
                            BigEndian));
        // The length 2 covers 'a' and 'b', two octets of padding follow, and then a profile count
        // of 0. Only the missing NUL makes this input wrong.
        EXPECT_FALSE(decode(_marshaller_IOP_IOR,
                            Bytes{0, 0, 0, 2, 'a', 'b', 0, 0, 0, 0, 0, 0}, &ior, BigEndian));
    }
}

// ---------------------------------------------------------------------------
// Any operators

TEST(IopAny, StructInsertionAndExtraction)
{
    Any a;
    // The inserted temporary is gone at the end of this statement, so the extractions below show
    // that the Any keeps a value of its own.
    a <<= sample_sc();
    EXPECT_STREQ(a.type()->id(), "IDL:IOP/ServiceContext:1.0");

    IOP::ServiceContext out;
    EXPECT_TRUE(a >>= out);
    EXPECT_TRUE(out == sample_sc());

    // Extraction to a pointer makes no copy. Both pointers lead into the Any, must not be deleted,
    // and last only as long as it holds this value.
    const IOP::ServiceContext *p1 = nullptr, *p2 = nullptr;
    EXPECT_TRUE(a >>= p1);
    EXPECT_TRUE(a >>= p2);
    EXPECT_EQ(p1, p2);  // the Any's own value
    ASSERT_NE(p1, nullptr);
    EXPECT_TRUE(*p1 == sample_sc());

    // a type of another shape (the check is structural: a TaggedComponent
    // has the same shape as a ServiceContext)
    IOP::IOR other;
    EXPECT_FALSE(a >>= other);
    const IIOP::Version *pv = nullptr;
    EXPECT_FALSE(a >>= pv);

    // consuming insertion
    Any b;
    // The Any takes the new IOR over, so the test keeps no pointer and deletes nothing.
    b <<= new IOP::IOR(sample_ior());
    IOP::IOR ior;
    EXPECT_TRUE(b >>= ior);
    EXPECT_TRUE(ior == sample_ior());
    EXPECT_STREQ(b.type()->id(), "IDL:IOP/IOR:1.0");
    // (The consuming insertion reads the value before it deletes it, so
    // the pointer must not be null: the generated form makes no check.)
}

// One Any is used throughout, and each insertion replaces the value and the type before it. A
// pointer taken from it, such as pc, therefore has to be used before the next insertion.
TEST(IopAny, EveryStructAndVersion)
{
    Any a;
    a <<= sample_tp(3);
    IOP::TaggedProfile tp;
    EXPECT_TRUE(a >>= tp);
    EXPECT_TRUE(tp == sample_tp(3));

    a <<= sample_tcm(9);
    const IOP::TaggedComponent *pc = nullptr;
    EXPECT_TRUE(a >>= pc);
    EXPECT_TRUE(*pc == sample_tcm(9));

    IIOP::Version v = {1, 2};
    a <<= v;
    EXPECT_STREQ(a.type()->id(), "IDL:IIOP/Version:1.0");
    // Starting from zeros shows that the 1 and 2 come out of the Any.
    IIOP::Version w = {0, 0};
    EXPECT_TRUE(a >>= w);
    EXPECT_EQ(w.major, 1);
    EXPECT_EQ(w.minor, 2);
    a <<= new IIOP::Version(v);
    const IIOP::Version *pv = nullptr;
    EXPECT_TRUE(a >>= pv);
    EXPECT_EQ(pv->minor, 2);
}

TEST(IopAny, SequencesCarryTheAnonymousSequenceTypeCode)
{
    IOP::ServiceContextList l;
    l.length(2);
    l[0] = sample_sc();
    l[1] = sample_sc();
    Any a;
    a <<= l;
    // The C++ type is the sequence itself, so the Any cannot carry the alias name
    // ServiceContextList.
    EXPECT_EQ(a.type()->kind(), tk_sequence);
    // The sequence adds 16 octets to the 188 of its element: kind, length, inner byte order and
    // bound. The same 16 lead from 180 to 196 for the two tagged types below.
    EXPECT_EQ(a.type()->stringify().size(), 2u * 204);
    EXPECT_STREQ(a.type()->content_type()->id(), "IDL:IOP/ServiceContext:1.0");
    // Comparing the pointers shows that the marshaller returns the same TypeCode on each call.
    EXPECT_EQ(_marshaller__seq_IOP_ServiceContext->typecode(),
              _marshaller__seq_IOP_ServiceContext->typecode());

    IOP::ServiceContextList out;
    EXPECT_TRUE(a >>= out);
    EXPECT_EQ(out.length(), 2u);
    EXPECT_TRUE(out[1] == sample_sc());
    const IOP::ServiceContextList *p = nullptr;
    EXPECT_TRUE(a >>= p);
    EXPECT_EQ(p->length(), 2u);

    EXPECT_EQ(_marshaller__seq_IOP_TaggedProfile->typecode()->stringify().size(), 2u * 196);
    EXPECT_EQ(_marshaller__seq_IOP_TaggedComponent->typecode()->stringify().size(), 2u * 196);

    // The argument is the capacity and not the length, so the extracted sequence is empty.
    a <<= new IOP::MultipleComponentProfile(1);
    IOP::MultipleComponentProfile mcp;
    EXPECT_TRUE(a >>= mcp);
    EXPECT_EQ(mcp.length(), 0u);
    IOP::IOR other;
    EXPECT_FALSE(a >>= other);
}

TEST(IopAny, Enumerations)
{
    Any a;
    a <<= GIOP::CloseConnection;
    EXPECT_STREQ(a.type()->id(), "IDL:GIOP/MsgType_1_1:1.0");
    GIOP::MsgType t = GIOP::Request;
    EXPECT_TRUE(a >>= t);
    EXPECT_EQ(t, GIOP::CloseConnection);
    GIOP::ReplyStatusType r = GIOP::NO_EXCEPTION;
    // Both enums are unsigned longs on the wire, so it is the TypeCode that turns this extraction
    // down.
    EXPECT_FALSE(a >>= r);

    a <<= GIOP::USER_EXCEPTION;
    EXPECT_TRUE(a >>= r);
    EXPECT_EQ(r, GIOP::USER_EXCEPTION);

    a <<= GIOP::OBJECT_FORWARD_PERM;
    GIOP::LocateStatusType l = GIOP::UNKNOWN_OBJECT;
    EXPECT_TRUE(a >>= l);
    EXPECT_EQ(l, GIOP::OBJECT_FORWARD_PERM);
}

namespace IopScope {
// The operators are found from inside another namespace that declares
// operators of its own.
struct Local {};
// This declaration hides operators of the same name in enclosing namespaces for code inside
// IopScope. The call below then works only through the namespaces of its arguments, CORBA and IOP,
// so the library must declare its insertion operators in one of those. A global one would not be
// found.
inline void operator<<=(Any &, const Local &) {}
inline bool insert_from_here(Any &a) { a <<= sample_tp(5); return true; }
}  // namespace IopScope

TEST(IopAny, OperatorsFoundFromAnyScope)
{
    Any a;
    EXPECT_TRUE(IopScope::insert_from_here(a));
    EXPECT_STREQ(a.type()->id(), "IDL:IOP/TaggedProfile:1.0");
}

// The 80 octets are 4 for the byte order, 4 + 21 + 3 for the id, 4 + 8 for the name, 4 for the
// count and 16 for each member. With the three words in front that makes the 92 of the length
// table. String lengths count the NUL, so "major" has 6 and needs two octets of padding.
TEST(IopTypeCodes, VersionHasTheWorkedForm)
{
    EXPECT_EQ(IIOP::_tc_Version->stringify(),
              "01000000"                                    // little endian
              "0f000000"                                    // struct
              "50000000"                                    // 80 octets
              "01000000"                                    // byte order
              "15000000"                                    // 21
              "49444c3a49494f502f56657273696f6e3a312e3000"  // "IDL:IIOP/Version:1.0"
              "000000"                                      // padding
              "08000000" "56657273696f6e00"                 // "Version"
              "02000000"                                    // two members
              "06000000" "6d616a6f7200" "0000" "09000000"   // "major", char
              "06000000" "6d696e6f7200" "0000" "09000000"); // "minor", char
}

// Each tag is declared twice, and a profile or component written under one name must be recognised
// under the other. The casts bring both sides to one type for the comparison.
TEST(IopNames, StandardTagsAgreeWithTheReferenceLayer)
{
    // The standard names and the ones the IOR classes use are the same ids.
    EXPECT_EQ(IOP::TAG_INTERNET_IOP, ULong(IORProfile::TAG_INTERNET_IOP));
    EXPECT_EQ(IOP::TAG_MULTIPLE_COMPONENTS, ULong(IORProfile::TAG_MULTIPLE_COMPONENTS));
    EXPECT_EQ(IOP::TAG_ORB_TYPE, ULong(Component::TAG_ORB_TYPE));
    EXPECT_EQ(IOP::TAG_CODE_SETS, ULong(Component::TAG_CODE_SETS));
    EXPECT_EQ(IOP::TAG_POLICIES, ULong(Component::TAG_POLICIES));
    EXPECT_EQ(IOP::TAG_ALTERNATE_IIOP_ADDRESS, ULong(Component::TAG_ALTERNATE_IIOP_ADDRESS));
    EXPECT_EQ(IOP::TAG_SSL_SEC_TRANS, ULong(Component::TAG_SSL_SEC_TRANS));
    // ServiceId is ServiceID: one type, one TypeCode.
    static_assert(std::is_same<IOP::ServiceId, IOP::ServiceID>::value, "one type");
    // Comparing addresses shows one constant under two names, which is more than two equal
    // TypeCodes.
    EXPECT_EQ(&IOP::_tc_ServiceId, &IOP::_tc_ServiceID);
    EXPECT_STREQ("IDL:IOP/ServiceID:1.0", IOP::_tc_ServiceId->id());
}
