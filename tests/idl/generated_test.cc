// Code the IDL compiler generates, compiled and run: every construct's
// marshaller round-trips through CDR in both byte orders and through Any,
// its TypeCode equals the one the TypeCode factory builds, and interfaces
// call through the remote stub (over CDR, in the foreign byte order), the
// collocated stub and the skeleton.
#include "fake_servant.h"

#include "all_types.h"

#include <dova/cdr.h>
#include <dova/tcmembers.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "support/cdr_io.h"
#include "support/marshal_adapter.h"
#include "support/raises.h"

using namespace CORBA;
using DOVA::CDREncoder;
using dovatest::Bytes;

namespace {

// Returns the octets that m writes for v in the given byte order. The value is reached through
// void pointers, so the caller must pair m with a v of exactly the type m describes. The
// const_cast is there because marshal takes a non-const pointer.
Bytes encode(StaticTypeInfo *m, const void *v, ByteOrder bo)
{
    // The buffer outlives the inner block and the encoder does not, so the octets are read once
    // the encoder is gone.
    Buffer b;
    {
        CDREncoder ec(&b, false, bo);
        m->marshal(ec, const_cast<void *>(v));
    }
    return dovatest::bytes(b);
}

// Encodes v, decodes into a fresh value, and checks that the copy encodes
// to the same octets, in both byte orders.  Returns the little-endian form.
Bytes round_trip(StaticTypeInfo *m, const void *v)
{
    Bytes le;
    // Little-endian and big-endian each get their own encode, decode and encode again, so a swap
    // missing on one side shows up in one of the two passes.
    for (ByteOrder bo : {LittleEndian, BigEndian}) {
        Bytes in = encode(m, v, bo);
        // Only m knows the real type behind the void pointer, so the value it creates has to go
        // back through m->free and not through delete. The checks in between are EXPECTs, which do
        // not return early, so the free is reached after a failed check too.
        void *copy = m->create();
        {
            dovatest::Reader r(in, bo);
            EXPECT_TRUE(m->demarshal(r.dc, copy));
            EXPECT_EQ(in.size(), r.pos()) << "the decoder read every octet";
        }
        // Octets are compared because the value's type is unknown here. A member the marshaller
        // skipped in both directions would go unnoticed, which is why several callers also check
        // sizes or single octets.
        EXPECT_EQ(in, encode(m, copy, bo));
        m->free(copy);
        if (bo == LittleEndian)
            le = in;
    }
    return le;
}

// The numeric members differ from one another, so two members marshalled in the wrong order change
// the octets. 8.5 and 9.25 are exact in binary, and 0x263a has two different octets, so its byte
// order matters.
Gen::Basics basics()
{
    Gen::Basics b;
    b.s = -2;
    b.us = 3;
    b.l = -4;
    b.ul = 5;
    b.ll = -6;
    b.ull = 7;
    b.f = 8.5f;
    b.d = 9.25;
    b.b = TRUE;
    b.c = 'x';
    b.wc = 0x263a;
    b.o = 0xfe;
    return b;
}

// Fills the struct with strings, sequences, arrays, an Any and a TypeCode at once. The colour is
// blue on purpose for the interface tests: EchoImpl::swap throws when it receives red.
Gen::Mixed mixed()
{
    Gen::Mixed m;
    m.s = "text";
    const WChar w[] = {0x41, 0x42, 0};
    m.w = w;
    m.bs = "short";
    m.c = Gen::blue;
    m.a <<= Long(42);
    // The member takes over the reference it is given and releases it later, so the shared
    // constant _tc_long is duplicated first.
    m.tc = TypeCode::_duplicate(_tc_long);
    m.ls.length(2);
    m.ls[0] = 1;
    m.ls[1] = 2;
    m.ss.length(1);
    m.ss[0] = "one";
    m.bseq.length(1);
    m.bseq[0] = basics();
    // Filled right up to its bound of 3; the bounded sequence test starts from this value and asks
    // for a fourth element.
    m.bnd.length(3);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 3; ++j)
            m.arr[i][j] = i * 10 + j;
    m.sarr[0] = "a";
    m.sarr[1] = "b";
    m.nested = basics();
    m.alias = "alias";
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 3; ++j)
            m.m[i][j] = i - j;
    m.pt.x = 1;
    m.pt.y = 2;
    m.pts.length(2);
    m.colors.length(1);
    m.colors[0] = Gen::green;
    return m;
}

// The TypeCode the factory operations give for Gen::Basics.
TypeCode_ptr basics_tc()
{
    // The reference returned belongs to the caller, who puts it in a TypeCode_var.
    StructMemberSeq ms;
    // names and types run in parallel: entry i of one belongs to entry i of the other, in the
    // order of the IDL members. A new member needs an entry in both, and the two counts of 12
    // below raised.
    const char *names[] = {"s", "us", "l", "ul", "ll", "ull", "f", "d", "b", "c", "wc", "o"};
    TypeCode_ptr types[] = {_tc_short, _tc_ushort, _tc_long, _tc_ulong, _tc_longlong,
                            _tc_ulonglong, _tc_float, _tc_double, _tc_boolean, _tc_char,
                            _tc_wchar, _tc_octet};
    ms.length(12);
    for (ULong i = 0; i < 12; ++i) {
        ms[i].name = names[i];
        // The member sequence releases its types when it is destroyed, so each one gets a
        // reference of its own.
        ms[i].type = TypeCode::_duplicate(types[i]);
    }
    return TypeCode::create_struct_tc("IDL:dova.test/Gen/Basics:1.0", "Basics", ms);
}

// The position in the sequence is the enumerator's value: red 0, green 1, blue 2. The caller owns
// the result.
TypeCode_ptr color_tc()
{
    EnumMemberSeq es;
    es.length(3);
    es[0] = "red";
    es[1] = "green";
    es[2] = "blue";
    return TypeCode::create_enum_tc("IDL:dova.test/Gen/Color:1.0", "Color", es);
}

}  // namespace

TEST(GeneratedTypes, ConstantsAndEnumerators)
{
    EXPECT_EQ(3, Gen::K);
    EXPECT_STREQ("hi", Gen::Greeting);
    EXPECT_EQ(1.5, Gen::Ratio);
    EXPECT_EQ(2u, ULong(Gen::blue));
    static_assert(sizeof(Gen::Color) == 4, "enums are held in 32 bits");
}

TEST(GeneratedTypes, StructsRoundTrip)
{
    Gen::Basics b = basics();
    Bytes le = round_trip(_marshaller_Gen_Basics, &b);
    // Members in IDL order, each aligned: the boolean at 48 after the
    // double, then the char; the octet last.
    ASSERT_GT(le.size(), 50u);
    // Traced through basics(): s at 0, us at 2, l at 4, ul at 8, then four octets of padding, ll
    // at 16, ull at 24, f at 32, four more of padding, d at 40 and so b at 48.
    EXPECT_EQ(1, le[48]);
    EXPECT_EQ('x', le[49]);
    EXPECT_EQ(0xfe, le.back());
    Gen::Mixed m = mixed();
    round_trip(_marshaller_Gen_Mixed, &m);
}

TEST(GeneratedTypes, EnumKeepsAValueOutsideTheEnumerators)
{
    // An unsigned long of 9 in little-endian order, while the enumerators end at 2. Decoding has
    // to succeed and hand the number through unchanged, not map it to a known enumerator.
    Bytes in = {9, 0, 0, 0};
    dovatest::Reader r(in, LittleEndian);
    Gen::Color c;
    ASSERT_TRUE(_marshaller_Gen_Color->demarshal(r.dc, &c));
    EXPECT_EQ(9u, ULong(c));
}

TEST(GeneratedTypes, UnionsRoundTripEveryBranch)
{
    Gen::U u;
    // Setting a branch also sets the discriminator to that branch's label: l gives 1 and s gives
    // 2.
    u.l(7);
    EXPECT_EQ(1, u._d());
    round_trip(_marshaller_Gen_U, &u);
    u.s("str");
    EXPECT_EQ(2, u._d());
    round_trip(_marshaller_Gen_U, &u);
    u.b(basics());
    round_trip(_marshaller_Gen_U, &u);
    u.o(5);
    EXPECT_EQ(0, u._d()) << "the default branch takes a value no label names";
    round_trip(_marshaller_Gen_U, &u);
    // Moving the discriminator by hand is allowed only within the current branch. Both 0 and 99
    // select the default, so the octet 5 set above stays valid. The form is then four octets of
    // discriminator and one of value, five together.
    u._d(99);
    Bytes le = round_trip(_marshaller_Gen_U, &u);
    EXPECT_EQ(5u, le.size()) << "discriminator 99 selects the default octet";

    Gen::ByColor bc;
    // This union has a discriminator value without a member. _default() picks it, blue here, and
    // the encoding is just the four octets of the enum.
    bc._default();
    EXPECT_EQ(Gen::blue, bc._d());
    EXPECT_EQ(4u, round_trip(_marshaller_Gen_ByColor, &bc).size()) << "no member";
    SequenceTmpl<Octet, 3> g;
    g.length(2);
    bc.g(g);
    round_trip(_marshaller_Gen_ByColor, &bc);

    Gen::ByBool bb;
    bb.t(3);
    EXPECT_EQ(TRUE, bb._d());
    round_trip(_marshaller_Gen_ByBool, &bb);
}

TEST(GeneratedTypes, SequencesArraysAndRecursion)
{
    // ss[0] stays empty while ss[1] has one element, so an inner sequence of length zero goes
    // through the same pass as a filled one.
    Gen::BasicsSeqSeq ss;
    ss.length(2);
    ss[1].length(1);
    ss[1][0] = basics();
    round_trip(_marshaller__seq__seq_Gen_Basics, &ss);

    Gen::Matrix mx = {{1, 2, 3}, {4, 5, 6}};
    // The array is passed as a pointer to its first row, which is the address of its data. Arrays
    // carry no count on the wire: six longs of four octets make 24.
    Bytes le = round_trip(_marshaller_Gen_Matrix, mx);
    EXPECT_EQ(24u, le.size());

    Gen::Node n;
    // The struct holds a sequence of itself. The inner node's own kids stay empty, and that empty
    // sequence is what ends the recursion.
    n.v = 1;
    n.kids.length(1);
    n.kids[0].v = 2;
    round_trip(_marshaller_Gen_Node, &n);
}

TEST(GeneratedTypes, FixedValuesRoundTripAtTheirWidth)
{
    DOVA::TCFixed<5, 2> m;
    TypeCode_var tc = TypeCode::create_fixed_tc(5, 2);
    EXPECT_TRUE(tc->equal(m.typecode()));

    // value is what is put in and sent is what must come out. For 1.005 the third decimal is
    // dropped and the second goes up, giving 1.01.
    struct Case {
        const char *value, *sent;
    } cases[] = {
        {"-123.45", "-123.45"},
        {"1.5", "1.50"},
        {"0", "0"},
        // Rounded to the type's scale, halves away from zero.
        {"1.005", "1.01"},
        {"-999.99", "-999.99"},
    };
    for (const Case &c : cases) {
        Fixed f(c.value);
        Bytes le = round_trip(&m, &f);
        EXPECT_EQ(3u, le.size()) << c.value << ": five digits and the sign in three octets";
        // round_trip alone would not reveal wrong rounding, since the rounded copy encodes to the
        // same octets again. The value is therefore decoded once more and compared with the
        // expected number.
        Fixed back;
        {
            dovatest::Reader r(le, LittleEndian);
            ASSERT_TRUE(m.demarshal(r.dc, &back));
        }
        EXPECT_EQ(Fixed(c.sent), back) << c.value;
    }
    Fixed neg("-123.45");
    // Each half octet holds one digit and the last holds the sign, where d means minus: 1 2 3 4 5
    // d. The scale is not sent; the type supplies it.
    EXPECT_EQ((Bytes{0x12, 0x34, 0x5d}), encode(&m, &neg, BigEndian));

    // More integer digits than the type has: refused before anything is written.
    Fixed big("1234.5");
    // Declared outside the try block so that its length can still be checked after the exception.
    // fixed<5,2> leaves 5 - 2 = 3 digits before the point, and 1234.5 needs four.
    Buffer b;
    try {
        CDREncoder ec(&b, false, LittleEndian);
        m.marshal(ec, &big);
        ADD_FAILURE() << "a value too wide for fixed<5,2> was marshalled";
    } catch (const DATA_CONVERSION &e) {
        EXPECT_EQ(ULong(DOVA::Minor::FixedRange), e.minor());
    }
    EXPECT_EQ(0u, b.length());

    Gen::Priced p;
    p.f = Fixed("-123456.789");
    p.m = Fixed("12.34");
    p.ms.length(2);
    // ms[0] is left as constructed, so a default Fixed is marshalled next to a negative one.
    p.ms[1] = Fixed("-0.01");
    p.small.length(1);
    p.small[0] = Fixed(999);
    round_trip(_marshaller_Gen_Priced, &p);
    Gen::MoneySeq ms = p.ms;
    round_trip(_marshaller__seq_fixed_5_2, &ms);

    // Through an Any: the marshaller's value reads back with the Any's own
    // fixed extraction, and the other way round.
    Fixed v("-12.3");
    StaticAny sa(&m, &v);
    Any a;
    a.from_static_any(sa);
    Fixed out;
    // Digits and scale are part of the type, so the extraction has to name the same pair as the
    // value in the Any. -12.3 equals -12.30 once the scale is filled up, and asking for (6, 2)
    // fails even though the number would fit.
    ASSERT_TRUE(a >>= Any::to_fixed(out, 5, 2));
    EXPECT_EQ(Fixed("-12.30"), out);
    EXPECT_FALSE(a >>= Any::to_fixed(out, 6, 2)) << "another fixed type";
    a <<= Any::from_fixed(Fixed("7.25"), 5, 2);
    Fixed got;
    StaticAny sb(&m, &got);
    // The other direction: a value inserted through from_fixed is read with the marshaller m. Its
    // TypeCode has to match the one from_fixed gave the Any.
    ASSERT_TRUE(a.to_static_any(sb));
    EXPECT_EQ(Fixed("7.25"), got);

    a <<= p;
    Gen::Priced p2;
    ASSERT_TRUE(a >>= p2);
    EXPECT_EQ(Fixed("-123456.789"), p2.f);
    EXPECT_EQ(Fixed("-0.01"), p2.ms[1]);
}

TEST(GeneratedTypes, ArraysInUnionsAndSequences)
{
    Gen::Matrix mx = {{1, 2, 3}, {4, 5, 6}};
    // dup and alloc return heap arrays that the caller owns. They are given back with Matrix_free,
    // which pairs with them.
    Gen::Matrix_slice *dup = Gen::Matrix_dup(mx);
    EXPECT_EQ(4, dup[1][0]);
    Gen::Matrix_slice *other = Gen::Matrix_alloc();
    Gen::Matrix_copy(other, dup);
    EXPECT_EQ(6, other[1][2]);
    Gen::Matrix_free(other);
    Gen::Matrix_free(dup);

    // Every array branch of a union; the union keeps its own copy.
    Gen::WithArrays w;
    w.mx(mx);
    // The original is changed after it was stored, so the 6 read below proves that the union
    // copied it. The 60 stays in mx and is looked for again once mx goes into a sequence.
    mx[1][2] = 60;
    EXPECT_EQ(1, w._d());
    EXPECT_EQ(6, w.mx()[1][2]);
    round_trip(_marshaller_Gen_WithArrays, &w);
    const Long row[3] = {7, 8, 9};
    w.row(row);
    EXPECT_EQ(2, w._d());
    // The short discriminator, two octets of padding, three longs.
    EXPECT_EQ(16u, round_trip(_marshaller_Gen_WithArrays, &w).size());
    Gen::Names nm;
    nm[0] = "a";
    nm[1] = "b";
    w.list(nm);
    EXPECT_EQ(3, w._d());
    round_trip(_marshaller_Gen_WithArrays, &w);
    // The copy is taken while the list branch is active; w moves on to another branch below, and
    // copy keeps its own strings.
    Gen::WithArrays copy(w);
    EXPECT_STREQ("b", copy.list()[1]);
    String_var words[2][2];
    words[1][0] = "w10";
    words[1][1] = "w11";
    // A String_var starts out null, and the C++ mapping does not let a null string be passed, so
    // the two words not under test are made empty.
    words[0][0] = words[0][1] = "";
    w.words(words);
    EXPECT_EQ(4, w._d());
    EXPECT_STREQ("w10", w.words()[1][0]);
    round_trip(_marshaller_Gen_WithArrays, &w);
    Any a;
    a <<= w;
    Gen::WithArrays back;
    ASSERT_TRUE(a >>= back);
    EXPECT_EQ(4, back._d());
    EXPECT_STREQ("w11", back.words()[1][1]);

    // Sequences keep arrays as elements, indexed like the arrays.
    Gen::MatrixSeq ms;
    ms.length(2);
    // A plain C++ array cannot be assigned, but a sequence element can take one and copies its
    // contents. mx holds 60 in its last place by now.
    ms[1] = mx;
    ms[0][0][1] = 5;
    EXPECT_EQ(60, ms[1][1][2]);
    Bytes le = round_trip(_marshaller__seq_Gen_Matrix, &ms);
    // Four octets of count, then two matrices of six longs each: 4 + 48 = 52.
    EXPECT_EQ(4u + 2 * 24u, le.size());
    Gen::ArrayLists al;
    al.ms = ms;
    al.ns.length(1);
    al.ns[0][0] = "n0";
    al.ns[0][1] = "n1";
    al.more.length(1);
    // Names_copy copies element by element into storage that already exists; nm still holds "a"
    // and "b" from above.
    Gen::Names_copy(al.more[0], nm);
    round_trip(_marshaller_Gen_ArrayLists, &al);
    a <<= al;
    Gen::ArrayLists al2;
    ASSERT_TRUE(a >>= al2);
    EXPECT_EQ(5, al2.ms[0][0][1]);
    EXPECT_STREQ("n1", al2.ns[0][1]);
    EXPECT_STREQ("a", al2.more[0][0]);

    // Array TypeCodes nest from the inside out: long[2][3] is an array of 2 whose elements are
    // arrays of 3 longs. The typedef's name and repository id wrap the outer one, and the bound 0
    // makes the sequence unbounded.
    TypeCode_var row_tc = TypeCode::create_array_tc(3, _tc_long);
    TypeCode_var arr_tc = TypeCode::create_array_tc(2, row_tc);
    TypeCode_var mat_tc = TypeCode::create_alias_tc("IDL:dova.test/Gen/Matrix:1.0", "Matrix", arr_tc);
    TypeCode_var seq_tc = TypeCode::create_sequence_tc(0, mat_tc);
    EXPECT_TRUE(seq_tc->equal(_marshaller__seq_Gen_Matrix->typecode()));
}

TEST(GeneratedTypes, BoundedSequenceRefusesMoreThanItsBound)
{
    Gen::Mixed m = mixed();
    try {
        m.bnd.length(4);
        ADD_FAILURE() << "grown past the bound";
    } catch (BAD_PARAM &e) {
        EXPECT_EQ(ULong(DOVA::Minor::SequenceBound), e.minor());
    }
    EXPECT_EQ(3u, m.bnd.maximum());
    // Four elements on the wire do not decode into sequence<long, 3>.
    SequenceTmpl<Long, 0> four;
    // Bounded and unbounded sequences look alike on the wire, so the unbounded marshaller can
    // produce the oversized input. The refusal has to come from comparing the count 4 with the
    // bound 3, and it is reported as false, not thrown.
    four.length(4);
    Bytes in = encode(CORBA::_stcseq_long, &four, LittleEndian);
    dovatest::Reader r(in, LittleEndian);
    Gen::Long3 l3;
    StaticAny sa(_marshaller__bseq_long_3, &l3);
    EXPECT_FALSE(sa.demarshal(r.dc));
}

// Bounded sequences are types of their own, with Any operators and their
// bound in the TypeCode.
TEST(GeneratedTypes, BoundedSequencesInAnys)
{
    Gen::Long3 l;
    l.length(2);
    l[1] = 8;
    Gen::Str2 s;
    s.length(1);
    // The element adopts the char pointer, so it gets a string_dup copy that it may free.
    s[0] = string_dup("two");
    Gen::Basics2 b;
    b.length(2);
    b[1] = basics();
    Any al, as, ab;
    al <<= l;
    as <<= s;
    // Inserting a pointer hands the sequence over to the Any, so there is no delete here. The two
    // insertions above copy their argument.
    ab <<= new Gen::Basics2(b);
    for (Any *a : {&al, &as, &ab}) {
        TypeCode_var t = a->type();
        EXPECT_EQ(tk_sequence, t->kind());
        // length() of a sequence TypeCode is its bound: 3 for Long3, 2 for the other two.
        EXPECT_EQ(a == &al ? 3u : 2u, t->length());
    }
    Gen::Long3 l2;
    ASSERT_TRUE(al >>= l2);
    EXPECT_EQ(8, l2[1]);
    EXPECT_EQ(3u, l2.maximum());
    // Extraction to a const pointer lends the Any's own value. It must not be deleted, and it
    // lasts only until the Any changes or goes away.
    const Gen::Str2 *ps = nullptr;
    ASSERT_TRUE(as >>= ps);
    EXPECT_STREQ("two", (*ps)[0]);
    Gen::Basics2 b2;
    ASSERT_TRUE(ab >>= b2);
    EXPECT_EQ(-4, b2[1].l);
    EXPECT_FALSE(al >>= b2) << "another element type";
    round_trip(_marshaller__bseq_Gen_Basics_2, &b);
}

TEST(GeneratedTypes, SequenceCountTheDataCannotHoldIsRefused)
{
    // A count of 1000 Basics with four octets after it.
    Bytes in = {0xe8, 0x03, 0, 0, 1, 2, 3, 4};
    dovatest::Reader r(in, LittleEndian);
    Gen::BasicsSeq s;
    EXPECT_FALSE(_marshaller__seq_Gen_Basics->demarshal(r.dc, &s));
    // The length of 0 shows that the count was checked against the four octets left before room
    // was made for 1000 elements.
    EXPECT_EQ(0u, s.length());

    // Two fixed<5,2> take six octets, not four: refused before the
    // sequence grows (a fixed element once counted as one octet).
    Bytes fx = {2, 0, 0, 0, 0x12, 0x34, 0x5c, 0x12};
    dovatest::Reader rf(fx, LittleEndian);
    Gen::MoneySeq ms;
    EXPECT_FALSE(_marshaller__seq_fixed_5_2->demarshal(rf.dc, &ms));
    EXPECT_EQ(0u, ms.length());
}

TEST(GeneratedTypes, ExceptionsRoundTripAndDowncast)
{
    Gen::Oops o(3, "why");
    round_trip(_marshaller_Gen_Oops, &o);
    // The clone is a heap object known only by its base class, and the test owns it until the
    // delete at the end.
    Exception *e = o._clone();
    EXPECT_NE(nullptr, Gen::Oops::_downcast(e));
    EXPECT_EQ(nullptr, Gen::Empty::_downcast(e));
    EXPECT_EQ(nullptr, Gen::Oops::_downcast(static_cast<Exception *>(nullptr)));
    EXPECT_STREQ("IDL:dova.test/Gen/Oops:1.0", e->_repoid());
    try {
        // Throws the exception as its own type. A plain throw of *e would copy just the Exception
        // part, and the handler for Gen::Oops would not match.
        e->_throwit();
        FAIL();
    } catch (Gen::Oops &x) {
        EXPECT_EQ(3, x.code);
        EXPECT_STREQ("why", x.why);
    }
    delete e;
}

TEST(GeneratedTypes, AnyOperators)
{
    Any a;
    a <<= Gen::green;
    Gen::Color c = Gen::red;
    EXPECT_TRUE(a >>= c);
    EXPECT_EQ(Gen::green, c);

    Gen::Mixed m = mixed();
    a <<= m;
    Gen::Mixed back;
    ASSERT_TRUE(a >>= back);
    // The structs are compared through their encodings, which cover the nested members in one
    // step.
    EXPECT_EQ(encode(_marshaller_Gen_Mixed, &m, LittleEndian),
              encode(_marshaller_Gen_Mixed, &back, LittleEndian));
    const Gen::Mixed *p1 = nullptr, *p2 = nullptr;
    ASSERT_TRUE(a >>= p1);
    ASSERT_TRUE(a >>= p2);
    EXPECT_EQ(p1, p2) << "the value stays the Any's";
    EXPECT_FALSE(a >>= c) << "a struct does not extract as an enum";

    // The Any takes over the new Basics and gives up the Mixed it held, so p1 and p2 are not used
    // from here on.
    a <<= new Gen::Basics(basics());
    const Gen::Basics *pb = nullptr;
    ASSERT_TRUE(a >>= pb);
    EXPECT_EQ(-4, pb->l);

    Gen::U u;
    u.s("in any");
    a <<= u;
    Gen::U u2;
    ASSERT_TRUE(a >>= u2);
    EXPECT_STREQ("in any", u2.s());

    Gen::BasicsSeq s;
    s.length(2);
    a <<= s;
    // type() returns a reference that the caller must release, which the _var does.
    TypeCode_var t = a.type();
    EXPECT_EQ(tk_sequence, t->kind()) << "a typedef'd sequence travels as the anonymous sequence";
    Gen::BasicsSeq s2;
    EXPECT_TRUE(a >>= s2);
    EXPECT_EQ(2u, s2.length());

    a <<= Gen::Oops(1, "x");
    const Gen::Oops *po = nullptr;
    ASSERT_TRUE(a >>= po);
    EXPECT_EQ(1, po->code);

    // An array through the static type information.
    Gen::Matrix mx = {{1, 2, 3}, {4, 5, 6}};
    // The array goes in as a bare pointer together with its marshaller; the StaticAny pairs the
    // two, and so the marshaller must describe exactly this array.
    StaticAny sa(_marshaller_Gen_Matrix, mx);
    a.from_static_any(sa);
    Gen::Matrix mx2 = {};
    StaticAny sb(_marshaller_Gen_Matrix, mx2);
    EXPECT_TRUE(a.to_static_any(sb));
    EXPECT_EQ(6, mx2[1][2]);
}

// Two exceptions with the same members have equivalent TypeCodes; one
// was once taken out of an Any holding the other.
TEST(GeneratedTypes, ExceptionExtractionNeedsTheSameRepositoryId)
{
    Any a;
    a <<= Gen::Other();
    Gen::Empty e;
    EXPECT_FALSE(a >>= e);
    const Gen::Empty *pe = nullptr;
    // Extraction by value and by pointer are separate operators, so the refusal is checked on
    // both.
    EXPECT_FALSE(a >>= pe);
    Gen::Other o;
    EXPECT_TRUE(a >>= o);
    a <<= Long(1);
    EXPECT_FALSE(a >>= o) << "not an exception at all";
}

namespace {

// A local object implemented by a plain class; the 7 is the mark by which the test knows a call
// reached it.
struct OneGadget : Gen::Gadget {
    Long f() override { return 7; }
};

}  // namespace

// Values holding local references have TypeCodes and holders but never
// leave the process.
TEST(GeneratedTypes, ValuesHoldingLocalReferences)
{
    Gen::Gadget_var g = new OneGadget;
    Gen::Held h;
    EXPECT_STREQ("", h.name);
    EXPECT_EQ(nullptr, h.g.in());
    // The member releases what it holds, so it gets a reference of its own and g keeps the first
    // one.
    h.g = Gen::Gadget::_duplicate(g.in());
    Gen::Held copy = h;
    EXPECT_EQ(7, copy.g->f());

    Gen::GadgetSeq s;
    s.length(2);
    s[1] = Gen::Gadget::_duplicate(g.in());
    Gen::GadgetSeq s2 = s;
    // Shortening s drops its element 1. s2 must still hold the object, which shows that copying
    // the sequence took a separate reference.
    s.length(1);
    EXPECT_EQ(nullptr, s2[0].in());
    EXPECT_EQ(g.in(), s2[1].in());

    EXPECT_EQ(tk_struct, Gen::_tc_Held->kind());
    // The TypeCode named GadgetSeq is an alias, and its content type is the sequence itself.
    TypeCode_var content = Gen::_tc_GadgetSeq->content_type();
    EXPECT_EQ(tk_sequence, content->kind());

    Gen::Unsendable x(g.in());
    EXPECT_EQ(g.in(), x.g.in()) << "the constructor duplicates";
    CDREncoder ec;
    Any a;
    // Two lambdas have two different types, so they are wrapped in std::function to share one
    // list. Writing to an encoder and writing to an Any have to fail with the same exception.
    for (auto write : {std::function<void()>([&] { x._encode(ec); }),
                       std::function<void()>([&] { x._encode_any(a); })}) {
        try {
            write();
            ADD_FAILURE() << "written";
        } catch (MARSHAL &m) {
            EXPECT_EQ(DOVA::Minor::LocalObjectMarshal, m.minor());
        }
    }
}

TEST(GeneratedTypes, TypeCodesEqualTheFactoryOnes)
{
    TypeCode_var b = basics_tc();
    EXPECT_TRUE(b->equal(Gen::_tc_Basics));
    TypeCode_var c = color_tc();
    EXPECT_TRUE(c->equal(Gen::_tc_Color));

    TypeCode_var seq = TypeCode::create_sequence_tc(0, b);
    TypeCode_var alias = TypeCode::create_alias_tc("IDL:dova.test/Gen/BasicsSeq:1.0", "BasicsSeq", seq);
    EXPECT_TRUE(alias->equal(Gen::_tc_BasicsSeq));
    // The marshaller carries the anonymous sequence type, not the typedef, so it is compared with
    // seq and not with alias.
    EXPECT_TRUE(seq->equal(_marshaller__seq_Gen_Basics->typecode()));

    TypeCode_var row = TypeCode::create_array_tc(3, _tc_long);
    TypeCode_var arr = TypeCode::create_array_tc(2, row);
    TypeCode_var mat = TypeCode::create_alias_tc("IDL:dova.test/Gen/Matrix:1.0", "Matrix", arr);
    EXPECT_TRUE(mat->equal(Gen::_tc_Matrix));

    StructMemberSeq em;
    em.length(2);
    em[0].name = "code";
    em[0].type = TypeCode::_duplicate(_tc_long);
    em[1].name = "why";
    em[1].type = TypeCode::_duplicate(_tc_string);
    TypeCode_var ex = TypeCode::create_exception_tc("IDL:dova.test/Gen/Oops:1.0", "Oops", em);
    EXPECT_TRUE(ex->equal(Gen::_tc_Oops));

    UnionMemberSeq um;
    um.length(1);
    um[0].name = "t";
    // The label is an Any, and Boolean may share its C++ type with other IDL types. The
    // from_boolean wrapper marks it as a boolean, as the discriminator type requires.
    um[0].label <<= Any::from_boolean(TRUE);
    um[0].type = TypeCode::_duplicate(_tc_long);
    TypeCode_var ut = TypeCode::create_union_tc("IDL:dova.test/Gen/ByBool:1.0", "ByBool", _tc_boolean, um);
    EXPECT_TRUE(ut->equal(Gen::_tc_ByBool));

    TypeCode_var fx = TypeCode::create_fixed_tc(5, 2);
    TypeCode_var money = TypeCode::create_alias_tc("IDL:dova.test/Gen/Money:1.0", "Money", fx);
    EXPECT_TRUE(money->equal(Gen::_tc_Money));

    TypeCode_var it = TypeCode::create_interface_tc("IDL:dova.test/Gen/Echo:1.0", "Echo");
    EXPECT_TRUE(it->equal(Gen::_tc_Echo));
    EXPECT_EQ(tk_local_interface, Gen::_tc_Gadget->kind());
    // Inner is declared inside Derived, so its repository id includes the enclosing interface's
    // name.
    EXPECT_STREQ("IDL:dova.test/Gen/Derived/Inner:1.0", Gen::Derived::_tc_Inner->id());
}

// ---------------------------------------------------------------- interfaces

namespace {

// The servant: implements every operation of Gen::Derived.
class EchoImpl : public virtual POA_Gen::Derived {
public:
    // count_ and notes are read directly by the tests, to see that a call arrived without relying
    // on another call.
    Long count_ = 0;
    int notes = 0;

    void count(Long v) override { count_ = v; }
    Long count() override { return count_; }
    char *name() override { return string_dup("echo"); }
    Long add(Long a, Long b) override { return a + b; }
    // who comes in, back goes out and both goes in and out. The old text of both is copied into s
    // before it is freed, and then replaced by a new string, because an inout string belongs to
    // the callee while the call runs. "x" comes back as "x!".
    char *hello(const char *who, String_out back, char *&both) override
    {
        back = string_dup(who);
        std::string s = std::string(both) + "!";
        string_free(both);
        both = string_dup(s.c_str());
        return string_dup("hello");
    }
    Gen::Mixed *swap(const Gen::Mixed &m, Gen::Mixed_out o, Gen::Mixed &io) override
    {
        // The throw comes before the first assignment, so nothing has been allocated or changed
        // when red is refused.
        if (m.c == Gen::red)
            throw Gen::Oops(7, "red");
        // o must take its copy of io before io is overwritten with m. With m.s "text" and io.s
        // "io", the caller gets "io" in o and "text" in both io and the result.
        o = new Gen::Mixed(io);
        io = m;
        return new Gen::Mixed(m);
    }
    Gen::U *roll(const Gen::U &u, Gen::Color &c) override
    {
        c = Gen::green;
        Gen::U *r = new Gen::U(u);
        // The factor comes from u, which stays as it was, while r changes branch. With the string
        // branch active, _d() is 2 and r ends up holding the long 4.
        r->l(u._d() * 2);
        return r;
    }
    Gen::Basics fixed_one(const Gen::Basics &b, Gen::Basics &o) override
    {
        o = b;
        o.l = 100;
        return b;
    }
    // Code 1 gives an exception with members, 2 one without, and other codes a system exception
    // whose minor code 5 must survive the trip.
    void fail(Long code) override
    {
        if (code == 1)
            throw Gen::Oops(1, "one");
        if (code == 2)
            throw Gen::Empty();
        throw NO_PERMISSION(5, COMPLETED_NO);
    }
    void note(Long) override { ++notes; }
    Gen::Echo_ptr self() override { return Gen::Echo::_nil(); }
    // How many context properties arrived.
    ULong ctx_count(Context_ptr ctx) override { return ctx ? ctx->_properties()->count() : 0; }
    void outs(Base::PointSeq_out pts, Gen::Echo_out e, TVarOut<Any> a, ObjOut<TypeCode> t,
              TSeqOut<SequenceTmpl<Long, 0>> ls) override
    {
        // Each out value is freshly made and handed to the caller, whose holders had old contents.
        // The nil reference for e counts as a result too: it has to replace what the caller held.
        pts = new Base::PointSeq;
        pts->length(2);
        (*pts.ptr())[1].y = 9;
        e = Gen::Echo::_nil();
        a = new Any;
        *a.ptr() <<= Long(5);
        t = TypeCode::_duplicate(_tc_double);
        ls = new SequenceTmpl<Long, 0>;
        ls->length(1);
        ls[0] = 4;
    }
    Fixed price(const Fixed &a, Fixed &b, Fixed &c) override
    {
        // b is purely out and is overwritten, while c is read first and then replaced. With a =
        // 2.5 and c = 1.5 this gives b = 5, c = 2.5 and the result 2.51.
        b = a * Fixed(2);
        c = c + Fixed(1);
        return a + Fixed("0.01");
    }
    Gen::Matrix_slice *doubled(const Gen::Matrix m) override
    {
        // An array result is a heap slice from Matrix_alloc that passes to the caller, who frees
        // it with Matrix_free.
        Gen::Matrix_slice *r = Gen::Matrix_alloc();
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 3; ++j)
                r[i][j] = 2 * m[i][j];
        return r;
    }
    Gen::Names_slice *swapped(const Gen::Names n) override
    {
        Gen::Names_slice *r = Gen::Names_alloc();
        r[0] = n[1];
        r[1] = n[0];
        return r;
    }
    Gen::Derived::Inner twice(const Gen::Derived::Inner &i) override
    {
        Gen::Derived::Inner r;
        r.x = i.x * 2;
        return r;
    }
};

// What the test adapter serves: a static implementation over the skeleton.
class Served : public StaticImplementation {
public:
    explicit Served(PortableServer::StaticImplementation *s) : _s(s) {}
    // The adapter calls CORBA's StaticImplementation with an Environment, while the skeleton
    // derives from the PortableServer class of the same name and takes the request alone. This
    // passes the request on and leaves the Environment unused.
    void invoke(StaticServerRequest *req, Environment &) override { _s->invoke(req); }

private:
    // Borrowed, not owned: the skeleton has to outlive this object.
    PortableServer::StaticImplementation *_s;
};

const char *const DERIVED_ID = "IDL:dova.test/Gen/Derived:1.0";

// One ORB serves the whole suite, while the servant, the adapter and the reference are new for
// each test. Counters such as impl.notes therefore start at zero in each one, and a test may serve
// further ids through oa.
class Interfaces : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        int argc = 0;
        char *argv[1] = {nullptr};
        s_orb = ORB_init(argc, argv, "");
    }
    static void TearDownTestSuite() { CORBA::release(s_orb); }

    void SetUp() override
    {
        // The adapter is created in its Marshal mode, so calls through ref travel as CDR octets
        // and do not hand the servant the caller's own objects.
        oa.reset(new dovatest::MarshalAdapter(s_orb, dovatest::MarshalAdapter::Marshal));
        oa->serve(DERIVED_ID, &served);
        ref = dovatest::make_ref(DERIVED_ID);
    }
    void TearDown() override
    {
        // Reference and adapter are given up here, while the suite's ORB still exists; it is
        // released only in TearDownTestSuite.
        CORBA::release(ref);
        oa.reset();
    }

    static ORB_ptr s_orb;
    EchoImpl impl;
    // Keeps a pointer to impl, so it is declared after it: members are built in this order and
    // destroyed in reverse.
    Served served{&impl};
    std::unique_ptr<dovatest::MarshalAdapter> oa;
    Object_ptr ref = nullptr;
};

ORB_ptr Interfaces::s_orb = nullptr;

}  // namespace

TEST_F(Interfaces, NarrowMakesAStubForAReferenceOfThatType)
{
    EXPECT_EQ(nullptr, Gen::Echo::_narrow(static_cast<Object_ptr>(nullptr)));
    Gen::Derived_var d = Gen::Derived::_narrow(ref);
    ASSERT_NE(nullptr, d.in());
    Gen::Echo_var e = Gen::Echo::_narrow(d.in());
    // The narrowed pointer is the same object, not a second stub. d is converted to the base type
    // before the comparison, so that like pointers are compared.
    EXPECT_EQ(static_cast<Gen::Echo_ptr>(d.in()), e.in()) << "a derived stub narrows to its base";
}

TEST_F(Interfaces, RemoteCallsCrossTheWire)
{
    Gen::Derived_var d = Gen::Derived::_narrow(ref);
    ASSERT_NE(nullptr, d.in());
    EXPECT_EQ(5, d->add(2, 3));
    d->count(9);
    EXPECT_EQ(9, d->count());
    String_var n = d->name();
    EXPECT_STREQ("echo", n);

    // back may start empty because it is purely out, but both goes in as well and needs a string
    // from the start.
    String_var back, both = string_dup("x");
    String_var r = d->hello("who", back.out(), both.inout());
    EXPECT_STREQ("hello", r);
    EXPECT_STREQ("who", back);
    EXPECT_STREQ("x!", both);

    Gen::Mixed m = mixed(), io = mixed();
    io.s = "io";
    // The servant's copy arrives in this raw pointer, so the test has to delete it; res is a _var
    // and frees its own.
    Gen::Mixed *o = nullptr;
    Gen::Mixed_var res = d->swap(m, o, io);
    ASSERT_NE(nullptr, o);
    EXPECT_STREQ("io", o->s);
    EXPECT_STREQ("text", io.s);
    EXPECT_STREQ("text", res->s);
    // sarr[1] is "b" in mixed(), so this is 1 + 2 = 3 if the array of strings came back in order.
    EXPECT_EQ(3, res->sarr[1][0] - 'a' + 2);
    delete o;

    Gen::Matrix mx = {{1, 2, 3}, {4, 5, 6}};
    Gen::Matrix_slice *dm = d->doubled(mx);
    EXPECT_EQ(12, dm[1][2]);
    Gen::Matrix_free(dm);
    Gen::Names nm;
    nm[0] = "first";
    nm[1] = "second";
    Gen::Names_slice *sw = d->swapped(nm);
    EXPECT_STREQ("second", sw[0]);
    EXPECT_STREQ("first", sw[1]);
    Gen::Names_free(sw);

    Fixed fb, fc("1.5");
    EXPECT_EQ(Fixed("2.51"), d->price(Fixed("2.5"), fb, fc));
    EXPECT_EQ(Fixed("5"), fb);
    EXPECT_EQ(Fixed("2.5"), fc);

    Gen::U u;
    u.s("s");
    Gen::Color c = Gen::red;
    Gen::U_var ur = d->roll(u, c);
    EXPECT_EQ(Gen::green, c);
    EXPECT_EQ(4, ur->l());

    Gen::Basics bo;
    Gen::Basics br = d->fixed_one(basics(), bo);
    EXPECT_EQ(100, bo.l);
    EXPECT_EQ(-4, br.l);

    Gen::Derived::Inner in;
    in.x = 21;
    EXPECT_EQ(42, d->twice(in).x);

    // Only the context properties the operation names are sent.
    Context_var ctx = new Context("c");
    for (const char *name : {"dova_a", "dova_b", "third", "other"}) {
        Any v;
        v <<= name;
        ctx->set_one_value(name, v);
    }
    // Four properties are set above and three arrive, so one was held back on the way.
    EXPECT_EQ(3u, d->ctx_count(ctx.in()));

    // The _out adaptors free what the caller's holders held (the sanitizer
    // build sees a leak otherwise) and take the callee's new values.
    Base::PointSeq_var pts = new Base::PointSeq;
    // The holders are filled with recognisable old contents before the call: five points, a live
    // reference, "old" and a string TypeCode. A result that was not replaced would show.
    pts->length(5);
    Gen::Echo_var e = Gen::Echo::_duplicate(d.in());
    Any_var a = new Any;
    *a <<= "old";
    TypeCode_var t = TypeCode::_duplicate(_tc_string);
    // A raw pointer has no holder to free it, so the sequence that comes back is deleted by hand
    // below.
    SequenceTmpl<Long, 0> *ls = nullptr;
    d->outs(pts, e, a, t, ls);
    EXPECT_EQ(2u, pts->length());
    EXPECT_EQ(9, pts[1].y);
    EXPECT_EQ(nullptr, e.in());
    Long five = 0;
    EXPECT_TRUE(*a >>= five);
    EXPECT_EQ(5, five);
    EXPECT_EQ(tk_double, t->kind());
    ASSERT_NE(nullptr, ls);
    EXPECT_EQ(4, (*ls)[0]);
    delete ls;

    d->note(1);
    // Checked straight after the call, so the operation must have run in the servant by the time
    // note returns.
    EXPECT_EQ(1, impl.notes);
    EXPECT_EQ(nullptr, d->self());
}

TEST_F(Interfaces, ExceptionsComeBackTyped)
{
    Gen::Derived_var d = Gen::Derived::_narrow(ref);
    ASSERT_NE(nullptr, d.in());
    try {
        d->fail(1);
        FAIL();
    } catch (Gen::Oops &e) {
        EXPECT_EQ(1, e.code);
        EXPECT_STREQ("one", e.why);
    }
    EXPECT_THROW(d->fail(2), Gen::Empty);
    try {
        d->fail(3);
        FAIL();
    } catch (NO_PERMISSION &e) {
        EXPECT_EQ(5u, e.minor());
    }
    Gen::Mixed m = mixed(), io = mixed();
    m.c = Gen::red;
    Gen::Mixed *o = nullptr;
    EXPECT_THROW(d->swap(m, o, io), Gen::Oops);
    // No out value comes with an exception, so the caller's pointer must still be null and there
    // is nothing to delete.
    EXPECT_EQ(nullptr, o);
}

TEST_F(Interfaces, AnUnknownOperationIsRefused)
{
    // The request is built by hand because no stub would send this name. The failure is kept in
    // the request and read with exception(); invoke does not throw it here.
    StaticRequest req(ref, "no_such_op");
    req.invoke();
    ASSERT_NE(nullptr, req.exception());
    BAD_OPERATION *b = dynamic_cast<BAD_OPERATION *>(req.exception());
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(ULong(DOVA::Minor::Unspecified), b->minor());
}

namespace {

// Each operation leaves its own mark: Pick's here, the derived
// interface's in the servants below.
template <class Skel>
class PickMarks : public virtual Skel {
public:
    // The number of the operation that ran last, or 0 for none. The tests set it back before each
    // call, since an old mark could pass for a new one.
    int hit = 0;
    Long v_ = 0;

    void ab() override { hit = 1; }
    void cd() override { hit = 2; }
    void abc() override { hit = 3; }
    void get_vv() override { hit = 4; }
    // The attribute's reader and writer are overloads of one name in C++ but separate operations
    // on the wire, so they leave different marks, 5 and 6.
    Long v() override
    {
        hit = 5;
        return v_;
    }
    void v(Long x) override
    {
        hit = 6;
        v_ = x;
    }
};

// Takes the marks on from 7, after the six in PickMarks. PickBothImpl does the same with its own
// operations, so equal numbers there mean other names.
class PickImpl : public PickMarks<POA_Gen::PickMore> {
public:
    void abcd() override { hit = 7; }
    void ef() override { hit = 8; }
};

const char *const PICK_ID = "IDL:dova.test/Gen/PickMore:1.0";

}  // namespace

TEST_F(Interfaces, EachNameReachesItsOwnOperation)
{
    PickImpl pick;
    Served pick_served{&pick};
    oa->serve(PICK_ID, &pick_served);
    Object_var r = dovatest::make_ref(PICK_ID);
    // hit 0: no operation has the name, and the request is refused.
    const struct {
        // The name goes out as written, so the skeleton's choice is tested without a stub. The
        // names that must fail come close to real ones: shorter, longer, reordered, in capitals,
        // with a space after them, or with the attribute prefix added or missing.
        const char *op;
        int hit;
    } cases[] = {
        {"ab", 1}, {"cd", 2}, {"abc", 3}, {"get_vv", 4}, {"_get_v", 5}, {"_set_v", 6},
        {"abcd", 7}, {"ef", 8},
        {"a", 0}, {"abcde", 0}, {"ba", 0}, {"AB", 0}, {"zz", 0}, {"abc ", 0}, {"", 0},
        {"_get_", 0}, {"_get_w", 0}, {"_get_vv", 0}, {"get_v", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.op);
        pick.hit = 0;
        pick.v_ = 0;
        Long in = 42, out = 0;
        StaticAny a_in(_stc_long, &in), a_out(_stc_long, &out);
        StaticRequest req(r, c.op);
        // The skeleton expects the arguments of the operation chosen: the writer of v needs one
        // long in, the reader needs room for its result, and the others take nothing.
        if (c.hit == 6)
            req.add_in_arg(&a_in);
        if (c.hit == 5)
            req.set_result(&a_out);
        req.invoke();
        EXPECT_EQ(c.hit, pick.hit);
        if (c.hit == 0) {
            BAD_OPERATION *b = dynamic_cast<BAD_OPERATION *>(req.exception());
            ASSERT_NE(nullptr, b);
            EXPECT_EQ(ULong(DOVA::Minor::Unspecified), b->minor());
            // A refused request has an exception and no effect, so the checks for a successful
            // call below do not apply.
            continue;
        }
        EXPECT_EQ(nullptr, req.exception());
        if (c.hit == 6) {
            EXPECT_EQ(42, pick.v_);
        }
    }
}

namespace {

class PickBothImpl : public PickMarks<POA_Gen::PickBoth> {
public:
    void gh() override { hit = 7; }
    void ij() override { hit = 8; }
    void kl() override { hit = 9; }
};

const char *const PICK_BOTH_ID = "IDL:dova.test/Gen/PickBoth:1.0";

}  // namespace

// The stubs of an interface whose base comes through two others carry only
// their own operations: the base's are inherited, on the remote road and on
// the collocated one, whichever interface the caller holds.
TEST_F(Interfaces, SharedBaseOperationsReachTheServantThroughEveryStub)
{
    PickBothImpl pick;
    Served pick_served{&pick};
    oa->serve(PICK_BOTH_ID, &pick_served);
    Object_var r = dovatest::make_ref(PICK_BOTH_ID);
    Gen::PickBoth_var remote = Gen::PickBoth::_narrow(r.in());
    ASSERT_NE(nullptr, remote.in());
    // Built by hand with no POA and the same reference as the remote stub. The servant it is to
    // find is set on the next line.
    Gen::PickBoth_stub_clp *clp = new Gen::PickBoth_stub_clp(nullptr, r.in());
    clp->servant = &pick;
    // colloc takes over the stub's reference and releases it at the end. clp remains a plain view
    // of the same object, used to read its counters.
    Gen::PickBoth_var colloc = clp;
    const struct {
        const char *what;
        int hit;
        // The lambdas capture nothing and so convert to a plain function pointer, which lets one
        // table drive both stubs. The casts choose the interface through which the inherited
        // operation is called.
        void (*call)(Gen::PickBoth_ptr);
    } cases[] = {
        {"ab as PickBoth", 1, [](Gen::PickBoth_ptr p) { p->ab(); }},
        {"cd as Pick", 2, [](Gen::PickBoth_ptr p) { static_cast<Gen::Pick_ptr>(p)->cd(); }},
        {"abc as PickLeft", 3, [](Gen::PickBoth_ptr p) { static_cast<Gen::PickLeft_ptr>(p)->abc(); }},
        {"get_vv as PickRight", 4, [](Gen::PickBoth_ptr p) { static_cast<Gen::PickRight_ptr>(p)->get_vv(); }},
        {"_get_v", 5, [](Gen::PickBoth_ptr p) { EXPECT_EQ(0, p->v()); }},
        {"_set_v", 6, [](Gen::PickBoth_ptr p) { p->v(0); }},
        {"gh", 7, [](Gen::PickBoth_ptr p) { p->gh(); }},
        {"ij", 8, [](Gen::PickBoth_ptr p) { p->ij(); }},
        {"kl", 9, [](Gen::PickBoth_ptr p) { p->kl(); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        pick.hit = 0;
        c.call(remote.in());
        EXPECT_EQ(c.hit, pick.hit) << "remote";
        pick.hit = 0;
        // The mark alone cannot tell the two roads apart, since a collocated stub that fell back
        // to the remote one would reach the same servant. Exactly one more _postinvoke shows that
        // the call went direct.
        const int direct = clp->postinvokes;
        c.call(colloc.in());
        EXPECT_EQ(c.hit, pick.hit) << "collocated";
        EXPECT_EQ(direct + 1, clp->postinvokes) << "the servant was called directly";
    }
}

TEST_F(Interfaces, ReferencesInAnys)
{
    Gen::Derived_var d = Gen::Derived::_narrow(ref);
    Any a;
    // The cast selects Echo's insertion operator, so the Any is typed as Echo although the object
    // behind it is a Derived stub.
    a <<= static_cast<Gen::Echo_ptr>(d.in());
    TypeCode_var t = a.type();
    EXPECT_TRUE(t->equal(Gen::_tc_Echo));
    Gen::Echo_ptr e = nullptr;
    EXPECT_TRUE(a >>= e);
    Gen::Mixed m;
    EXPECT_FALSE(a >>= static_cast<Gen::Mixed &>(m));
}

TEST_F(Interfaces, CollocatedStubCallsTheServantThenFallsBack)
{
    Gen::Derived_stub_clp *clp = new Gen::Derived_stub_clp(nullptr, ref);
    clp->servant = &impl;
    EXPECT_EQ(7, clp->add(3, 4));
    EXPECT_EQ(1, clp->preinvokes);
    EXPECT_EQ(1, clp->postinvokes);
    // The count starts at 1, so finding 1 again means that references taken for the call were
    // dropped.
    EXPECT_EQ(1, impl.refs) << "the skeleton's reference is given back";
    EXPECT_THROW(clp->fail(1), Gen::Oops);
    EXPECT_EQ(2, clp->postinvokes) << "an exception still ends the call";

    // Without a servant the call takes the remote road, and stays on it.
    clp->servant = nullptr;
    impl.count_ = 0;
    clp->count(11);
    EXPECT_EQ(11, impl.count_) << "served through the adapter";
    clp->servant = &impl;
    // Setting the servant again changes nothing: gone was set by the call without one, so
    // _preinvoke keeps returning null. The value comes over the remote road, and the count of
    // _postinvoke stays at 2.
    EXPECT_EQ(11, clp->count());
    EXPECT_EQ(2, clp->postinvokes);
    CORBA::release(clp);

    // An array result comes straight from the servant.
    Gen::Derived_stub_clp *direct = new Gen::Derived_stub_clp(nullptr, ref);
    // A new stub is needed here because the first one can no longer take the direct road.
    direct->servant = &impl;
    Gen::Matrix mx = {{1, 2, 3}, {4, 5, 6}};
    Gen::Matrix_slice *dm = direct->doubled(mx);
    EXPECT_EQ(1, direct->postinvokes);
    EXPECT_EQ(2, dm[0][0]);
    Gen::Matrix_free(dm);
    CORBA::release(direct);
}

TEST_F(Interfaces, SkeletonAnswersItsIds)
{
    EXPECT_TRUE(impl._is_a("IDL:dova.test/Gen/Echo:1.0"));
    EXPECT_TRUE(impl._is_a(DERIVED_ID));
    EXPECT_FALSE(impl._is_a("IDL:dova.test/Gen/Other:1.0"));
    // The generic object id is the reference's to answer, not the servant's.
    EXPECT_FALSE(impl._is_a("IDL:omg.org/CORBA/Object:1.0"));
    // No repository is configured.
    EXPECT_EQ(ULong(DOVA::Minor::Unspecified),
              dovatest::minor_raised<OBJ_ADAPTER>([&] { CORBA::release(impl._get_interface()); }));
    EXPECT_EQ(static_cast<POA_Gen::Echo *>(&impl), POA_Gen::Echo::_narrow(&impl));
    // Gives back the reference that the _narrow above took on the servant.
    impl._remove_ref();
    // The string belongs to the caller, hence the String_var. The id named is that of the most
    // derived interface, Derived, not its base Echo.
    String_var id = impl._primary_interface(PortableServer::ObjectId(), nullptr);
    EXPECT_STREQ(DERIVED_ID, id);
}
