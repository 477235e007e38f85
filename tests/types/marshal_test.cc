// The basic marshallers: round trips through the CDR coder in both byte
// orders, their wire forms, value management, and refusal of short,
// over-long and oversized input.
#include <dova/any.h>
#include <dova/cdr.h>
#include <dova/static.h>
#include <dova/gen/ir.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/cdr_io.h"

using namespace CORBA;
using DOVA::CDRDecoder;
using DOVA::CDREncoder;

using dovatest::Bytes;
using dovatest::bytes;
using dovatest::Reader;

namespace {

// Encodes one value into a fresh buffer, so its first octet sits at offset 0 and padding is
// counted from there. Little-endian is the default order, and the octet literals compared without
// an explicit order in the tests below rely on that.
Bytes marshalled(StaticTypeInfo *stc, void *v, ByteOrder bo = LittleEndian)
{
    CDREncoder ec(new Buffer, true, bo);
    stc->marshal(ec, v);
    return bytes(ec);
}

// Widens a char string one octet at a time. The cast through Octet keeps a char with its high bit
// set from being sign-extended into a large WChar. The terminator is pushed as an element, so
// data() can be passed as a null-terminated wide string for as long as the vector lives.
std::vector<WChar> wide(const char *s)
{
    std::vector<WChar> w;
    for (; *s; ++s)
        w.push_back(WChar(Octet(*s)));
    w.push_back(0);
    return w;
}

// Compares two null-terminated wide strings. The loop stops at the first difference or at the end
// of a, and the elements found there decide: for "ab" against "abc" it stops at a's terminator
// facing 'c', which gives false.
bool wide_eq(const WChar *a, const WChar *b)
{
    // A null string equals only another null string, not an empty one, and neither pointer is read
    // before this check.
    if (!a || !b)
        return a == b;
    for (; *a && *a == *b; ++a, ++b) {
    }
    return *a == *b;
}

// One marshaller with a sample value: fill writes the sample into a value
// the marshaller created, eq compares two values.
typedef std::shared_ptr<TypeCode> TCHolder;

// Releases a TypeCode made for the test; core constants are not counted.
TCHolder held(TypeCode_ptr t)
{
    // The deleter hands the reference back through CORBA's release; a shared_ptr's default deleter
    // would call delete on a reference-counted object. Copies of a Case share this one holder, so
    // the reference is given up once, when the last copy goes.
    return TCHolder(t, [](TypeCode_ptr p) { release(p); });
}

// Ties a marshaller to the checks it must pass. The callbacks take void pointers, as the
// marshaller's own interface does, so nothing but the code that builds a Case makes sure that they
// cast to the type stc really creates.
struct Case {
    std::string name;
    StaticTypeInfo *stc;
    // The type code that stc->typecode() must equal. It is compared with equal(), so a separately
    // built type code of the same structure will do.
    TCHolder tc;
    // Gets the address that stc->create() returned. For strings and type codes that is the address
    // of a pointer slot, and what fill stores there is later given up by stc->free().
    std::function<void(void *)> fill;
    std::function<bool(const void *, const void *)> eq;
};

// Builds a Case for a type that is held by value. T must be the type stc creates, because the
// lambdas cast the void pointer without a check; the callers name T explicitly so that a literal
// such as -2 does not decide it.
template <class T>
Case plain(const char *name, StaticTypeInfo *stc, TypeCode_ptr tc, T v)
{
    // The sample is captured by value, since fill runs long after plain() has returned.
    return {name, stc, held(tc), [v](void *p) { *static_cast<T *>(p) = v; },
            [](const void *a, const void *b) {
                // Exact equality is right for the floating types too: a round trip has to give
                // back the same value, and none of the samples is a NaN, which would not equal
                // itself.
                return *static_cast<const T *>(a) == *static_cast<const T *>(b);
            }};
}

// Builds a Case for a sequence from a list of element values. Seq has to match the sequence type
// behind stc, including its second template argument, because fill and eq cast to it blindly.
template <class Seq>
Case seq(const char *name, StaticTypeInfo *stc, TypeCode_ptr el,
         std::vector<typename Seq::ElementType> vals)
{
    // create_sequence_tc returns a new reference, which held() takes over. The bound 0 means
    // unbounded, as for the _stcseq_ marshallers.
    return {name, stc, held(TypeCode::create_sequence_tc(0, el)),
            [vals](void *p) {
                Seq &s = *static_cast<Seq *>(p);
                // The length has to be set before elements are assigned, since indexing does not
                // grow the sequence.
                s.length(ULong(vals.size()));
                for (size_t i = 0; i < vals.size(); ++i)
                    s[ULong(i)] = vals[i];
            },
            [](const void *a, const void *b) {
                return *static_cast<const Seq *>(a) == *static_cast<const Seq *>(b);
            }};
}

// Builds the table anew at each call and returns it by value. A new marshaller added here is
// picked up by both the round-trip and the short-data test, so its sample should have an encoding
// of at least one octet and be comparable after decoding.
std::vector<Case> cases()
{
    // Static, so that the lambdas below can name it without capturing it and still find it when
    // they run, after this function has returned.
    static std::vector<WChar> hello = wide("hello");
    std::vector<Case> c;
    c.push_back(plain<Short>("short", _stc_short, _tc_short, -2));
    // The four octets differ, so a missing or doubled byte swap gives another number: 0x01020304
    // would come back as 0x04030201.
    c.push_back(plain<Long>("long", _stc_long, _tc_long, 0x01020304));
    c.push_back(plain<LongLong>("longlong", _stc_longlong, _tc_longlong, -0x0102030405060708LL));
    c.push_back(plain<UShort>("ushort", _stc_ushort, _tc_ushort, 0xfedc));
    c.push_back(plain<ULong>("ulong", _stc_ulong, _tc_ulong, 0xdeadbeef));
    c.push_back(plain<ULongLong>("ulonglong", _stc_ulonglong, _tc_ulonglong,
                                 0x8877665544332211ULL));
    c.push_back(plain<Float>("float", _stc_float, _tc_float, -1.5f));
    c.push_back(plain<Double>("double", _stc_double, _tc_double, 3.0e300));
    // One third has no finite binary expansion, so a detour through a narrower type would alter it
    // wherever LongDouble is wider than double.
    c.push_back(plain<LongDouble>("longdouble", _stc_longdouble, _tc_longdouble,
                                  1.0L / 3.0L));
    c.push_back(plain<Char>("char", _stc_char, _tc_char, 'x'));
    c.push_back(plain<WChar>("wchar", _stc_wchar, _tc_wchar, 0x20ac));
    c.push_back(plain<Octet>("octet", _stc_octet, _tc_octet, 0xa5));
    c.push_back(plain<Boolean>("boolean", _stc_boolean, _tc_boolean, 1));
    // The value is a char * slot, not the characters. fill puts a string_dup copy in it, which
    // stc->free() later releases, so a literal must not be stored here directly.
    c.push_back({"string", _stc_string, held(_tc_string),
                 [](void *p) { *static_cast<char **>(p) = string_dup("hello world"); },
                 [](const void *a, const void *b) {
                     return std::strcmp(*static_cast<char *const *>(a),
                                        *static_cast<char *const *>(b)) == 0;
                 }});
    c.push_back({"wstring", _stc_wstring, held(_tc_wstring),
                 [](void *p) { *static_cast<WChar **>(p) = wstring_dup(hello.data()); },
                 [](const void *a, const void *b) {
                     return wide_eq(*static_cast<WChar *const *>(a),
                                    *static_cast<WChar *const *>(b));
                 }});
    // A bounded sequence type is used as the sample, so the encoding carries a nested element type
    // and a bound, not just a kind. The new reference goes into the slot and is dropped by the
    // marshaller's free().
    c.push_back({"TypeCode", _stc_TypeCode, held(_tc_TypeCode),
                 [](void *p) {
                     *static_cast<TypeCode_ptr *>(p) = TypeCode::create_sequence_tc(7, _tc_long);
                 },
                 [](const void *a, const void *b) {
                     // Structure is compared, not the pointer, because decoding may build a
                     // different object for the same type.
                     return (*static_cast<const TypeCode_ptr *>(a))
                         ->equal(*static_cast<const TypeCode_ptr *>(b));
                 }});
    c.push_back({"any", _stc_any, held(_tc_any),
                 [](void *p) { *static_cast<Any *>(p) <<= Long(-7); },
                 [](const void *a, const void *b) {
                     return *static_cast<const Any *>(a) == *static_cast<const Any *>(b);
                 }});
    // The three elements hold a short, a string and, in s[2], nothing at all, so an Any without a
    // value travels inside a sequence as well.
    c.push_back({"seq any", _stcseq_any, held(TypeCode::create_sequence_tc(0, _tc_any)),
                 [](void *p) {
                     SequenceTmpl<Any, 0> &s = *static_cast<SequenceTmpl<Any, 0> *>(p);
                     s.length(3);
                     s[0] <<= Short(3);
                     s[1] <<= "text";
                 },
                 [](const void *a, const void *b) {
                     const SequenceTmpl<Any, 0> &x = *static_cast<const SequenceTmpl<Any, 0> *>(a);
                     const SequenceTmpl<Any, 0> &y = *static_cast<const SequenceTmpl<Any, 0> *>(b);
                     // The lengths are compared first, so the loop can index both sequences with
                     // the same i.
                     if (x.length() != y.length())
                         return false;
                     for (ULong i = 0; i < x.length(); ++i)
                         if (!(x[i] == y[i]))
                             return false;
                     return true;
                 }});
    c.push_back(seq<SequenceTmpl<Short, 0> >("seq short", _stcseq_short, _tc_short,
                                            {1, -2, 0x0102}));
    c.push_back(seq<SequenceTmpl<Long, 0> >("seq long", _stcseq_long, _tc_long,
                                           {1, -2, 0x01020304}));
    c.push_back(seq<SequenceTmpl<LongLong, 0> >("seq longlong", _stcseq_longlong,
                                               _tc_longlong, {-1, 0x0102030405060708LL}));
    c.push_back(seq<SequenceTmpl<UShort, 0> >("seq ushort", _stcseq_ushort, _tc_ushort,
                                             {0xff00, 1}));
    c.push_back(seq<SequenceTmpl<ULong, 0> >("seq ulong", _stcseq_ulong, _tc_ulong,
                                            {0xdeadbeef, 0, 7}));
    c.push_back(seq<SequenceTmpl<ULongLong, 0> >("seq ulonglong", _stcseq_ulonglong,
                                                _tc_ulonglong, {0x8877665544332211ULL}));
    c.push_back(seq<SequenceTmpl<Float, 0> >("seq float", _stcseq_float, _tc_float,
                                            {1.25f, -0.0f, 1e30f}));
    c.push_back(seq<SequenceTmpl<Double, 0> >("seq double", _stcseq_double, _tc_double,
                                             {1.0 / 7.0, -2.0}));
    c.push_back(seq<SequenceTmpl<LongDouble, 0> >("seq longdouble", _stcseq_longdouble,
                                                 _tc_longdouble, {1.0L / 3.0L, -2.5L}));
    c.push_back(seq<SequenceTmpl<Char, 2> >("seq char", _stcseq_char, _tc_char,
                                           {'a', 'b', 'c', 'd', 'e'}));
    c.push_back(seq<SequenceTmpl<WChar, 4> >("seq wchar", _stcseq_wchar, _tc_wchar,
                                            {0x41, 0x20ac, 0xfffe}));
    c.push_back(seq<SequenceTmpl<Octet, 3> >("seq octet", _stcseq_octet, _tc_octet,
                                            {0, 1, 0xff}));
    c.push_back(seq<SequenceTmpl<Boolean, 1> >("seq boolean", _stcseq_boolean, _tc_boolean,
                                              {1, 0, 1, 1}));
    // With no elements the encoding is just the count of four octets, which makes the short-data
    // test try the prefixes of 0 to 3 octets of a bare count.
    c.push_back(seq<SequenceTmpl<Long, 0> >("seq long empty", _stcseq_long, _tc_long, {}));
    c.push_back({"seq string", _stcseq_string, held(TypeCode::create_sequence_tc(0, _tc_string)),
                 [](void *p) {
                     StringSequenceTmpl<String_var> &s =
                         *static_cast<StringSequenceTmpl<String_var> *>(p);
                     // s[1] is left as length() made it, so a string that was not assigned lies
                     // between two assigned ones. Assigning a const char * copies the text under
                     // the C++ mapping.
                     s.length(3);
                     s[0] = (const char *)"a";
                     s[2] = (const char *)"xyz";
                 },
                 [](const void *a, const void *b) {
                     typedef StringSequenceTmpl<String_var> S;
                     return *static_cast<const S *>(a) == *static_cast<const S *>(b);
                 }});
    c.push_back({"seq wstring", _stcseq_wstring, held(TypeCode::create_sequence_tc(0, _tc_wstring)),
                 [](void *p) {
                     WStringSequenceTmpl<WString_var> &s =
                         *static_cast<WStringSequenceTmpl<WString_var> *>(p);
                     s.length(2);
                     // The cast to const matters: under the mapping, assigning a const pointer
                     // copies the text, while a plain WChar * would be adopted and later freed,
                     // and this storage belongs to the vector.
                     s[1] = (const WChar *)hello.data();
                 },
                 [](const void *a, const void *b) {
                     typedef WStringSequenceTmpl<WString_var> S;
                     return *static_cast<const S *>(a) == *static_cast<const S *>(b);
                 }});
    return c;
}

}  // namespace

// Every marshaller writes its sample in both byte orders after a stray
// octet (so alignment is exercised) and reads back an equal value that ends
// exactly at the end of the data; its copy is equal too; its TypeCode is
// the right one.
TEST(BasicMarshallers, RoundTripBothByteOrders)
{
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        // v is made by the marshaller, filled once and encoded in both orders. Whatever create()
        // or copy() returns in this test goes back through the same marshaller's free(), because
        // only it knows the concrete type.
        void *v = c.stc->create();
        c.fill(v);
        for (ByteOrder bo : {BigEndian, LittleEndian}) {
            CDREncoder ec(new Buffer, true, bo);
            // The value now starts at offset 1. A long, for example, gets three octets of padding
            // and ends at offset 8, where without the stray octet it would end at 4.
            ec.put_octet(0x77);
            c.stc->marshal(ec, v);
            Reader r(bytes(ec), bo);
            Octet o = 0;
            // The stray octet must be read through the decoder and not cut off beforehand, since
            // the decoder has to count alignment from the same start as the encoder did.
            ASSERT_TRUE(r.dc.get_octet(o));
            void *w = c.stc->create();
            EXPECT_TRUE(c.stc->demarshal(r.dc, w));
            EXPECT_TRUE(c.eq(v, w));
            // The buffer's length is what is still unread, so 0 shows that the decoder consumed
            // exactly what the encoder wrote.
            EXPECT_EQ(r.dc.buffer()->length(), 0u);
            c.stc->free(w);
        }
        void *cp = c.stc->copy(v);
        EXPECT_TRUE(c.eq(v, cp));
        void *as = c.stc->create();
        // assign() works on an existing value, so the target is made with create() first, whereas
        // copy() makes its own.
        c.stc->assign(as, v);
        EXPECT_TRUE(c.eq(v, as));
        // The assigned value, the copy and the source are freed one by one. If two of them shared
        // an owned string or buffer, this would be a double free in the sanitiser build.
        c.stc->free(as);
        c.stc->free(cp);
        c.stc->free(v);
        // Checked with ASSERT because the next line dereferences the pointer.
        ASSERT_NE(c.stc->typecode(), nullptr);
        EXPECT_TRUE(c.stc->typecode()->equal(c.tc.get()));
    }
}

// Every strict prefix of a value's encoding fails to decode, and the value
// the marshaller was reading into can still be freed (the sanitiser build
// reports any leak).
TEST(BasicMarshallers, ShortDataFails)
{
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        void *v = c.stc->create();
        c.fill(v);
        const Bytes full = marshalled(c.stc, v);
        // The sample can go before the loop, because the prefixes are cut from the octets kept in
        // full.
        c.stc->free(v);
        // k stops one short of the full size, so the complete encoding is not tried. For a long
        // that means the prefixes of 0, 1, 2 and 3 octets.
        for (size_t k = 0; k < full.size(); ++k) {
            Reader r(Bytes(full.begin(), full.begin() + k));
            void *w = c.stc->create();
            EXPECT_FALSE(c.stc->demarshal(r.dc, w)) << "prefix " << k;
            // A failed demarshal may leave w partly filled, for example with the first strings of
            // a sequence, and free() has to cope with that state.
            c.stc->free(w);
        }
    }
}

// Pins down what create() gives before anything is stored: zero for numbers, a null pointer for a
// string and length 0 for a sequence.
TEST(BasicMarshallers, DefaultValues)
{
    for (StaticTypeInfo *s : {_stc_short, _stc_long, _stc_ulong, _stc_octet, _stc_boolean}) {
        void *v = s->create();
        Bytes b = marshalled(s, v);
        // Compares with zeros of the encoding's own length, so one loop serves types of different
        // sizes; the sizes themselves are not checked here.
        EXPECT_EQ(b, Bytes(b.size(), 0));
        s->free(v);
    }
    void *d = _stc_double->create();
    EXPECT_EQ(*static_cast<Double *>(d), 0.0);
    _stc_double->free(d);
    void *s = _stc_string->create();
    // The slot starts as a null pointer and not as an empty string. The marshaller accepts such a
    // slot and writes it as an empty string.
    EXPECT_EQ(*static_cast<char **>(s), nullptr);
    _stc_string->free(s);
    void *q = _stcseq_long->create();
    // The extra parentheses keep the comma in the template arguments from being taken by the
    // preprocessor as a separator between macro arguments.
    EXPECT_EQ((static_cast<SequenceTmpl<Long, 0> *>(q)->length()), 0u);
    _stcseq_long->free(q);
}

// Void has no value, so null stands for it throughout: create() returns null, and copy(), free(),
// marshal() and demarshal() must accept it.
TEST(BasicMarshallers, VoidReadsAndWritesNothing)
{
    EXPECT_EQ(_stc_void->create(), nullptr);
    EXPECT_EQ(_stc_void->copy(nullptr), nullptr);
    _stc_void->free(nullptr);
    EXPECT_TRUE(marshalled(_stc_void, nullptr).empty());
    Reader r(Bytes{1, 2, 3});
    // Succeeds without consuming anything: the three octets supplied are all still unread
    // afterwards.
    EXPECT_TRUE(_stc_void->demarshal(r.dc, nullptr));
    EXPECT_EQ(r.dc.buffer()->length(), 3u);
    EXPECT_EQ(_stc_void->typecode(), _tc_void);
}

// CDR has no form for a null string, so a null slot is written like an empty one; a receiver
// cannot tell the two apart.
TEST(BasicMarshallers, NullStringsAreWrittenEmpty)
{
    char *s = nullptr;
    // The count includes the terminator, so an empty string is the count 1 in four octets followed
    // by one zero octet.
    EXPECT_EQ(marshalled(_stc_string, &s), (Bytes{1, 0, 0, 0, 0}));
    WChar *w = nullptr;
    // The wide form is compared with the encoding of a real empty wide string instead of a
    // literal, so the test does not depend on how wide strings are laid out.
    Bytes wb = marshalled(_stc_wstring, &w);
    WChar empty[1] = {0};
    const WChar *pe = empty;
    EXPECT_EQ(wb, marshalled(_stc_wstring, &pe));
}

// A nil type code goes out as the kind tk_null, four zero octets, and comes back as a type code
// object of that kind and not as a nil pointer.
TEST(BasicMarshallers, NilTypeCodeIsWrittenAsNull)
{
    TypeCode_ptr t = nullptr;
    EXPECT_EQ(marshalled(_stc_TypeCode, &t), (Bytes{0, 0, 0, 0}));
    // A deliberately unusable address. It shows that demarshal treats the slot as uninitialised:
    // releasing or reading the old content would crash.
    TypeCode_ptr back = reinterpret_cast<TypeCode_ptr>(0x1);  // never released
    Reader r(Bytes{0, 0, 0, 0});
    ASSERT_TRUE(_stc_TypeCode->demarshal(r.dc, &back));
    EXPECT_EQ(back->kind(), tk_null);
    release(back);
}

// Fixes the exact wire form in both orders. The count ends at offset 4, which already suits a
// long, so the three elements follow without padding, 16 octets in total.
TEST(BasicMarshallers, LongSequenceIsOneBlock)
{
    SequenceTmpl<Long, 0> s;
    s.length(3);
    s[0] = 1;
    s[1] = 2;
    s[2] = 0x01020304;
    EXPECT_EQ(marshalled(_stcseq_long, &s, BigEndian),
              (Bytes{0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 2, 1, 2, 3, 4}));
    EXPECT_EQ(marshalled(_stcseq_long, &s, LittleEndian),
              (Bytes{3, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 4, 3, 2, 1}));
    // An empty sequence is its count and nothing more.
    s.length(0);
    EXPECT_EQ(marshalled(_stcseq_long, &s), (Bytes{0, 0, 0, 0}));
}

// The coder keeps which road it takes: after a change of byte order the
// next sequence is written and read in the new order.
TEST(BasicMarshallers, ByteOrderChangedAfterADirectSequence)
{
    SequenceTmpl<Long, 0> s;
    // One element makes each encoding eight octets long, so the second sequence starts at a
    // multiple of four and the stream is simply the two encodings joined.
    s.length(1);
    s[0] = 0x01020304;
    const Bytes big{0, 0, 0, 1, 1, 2, 3, 4};
    const Bytes little{1, 0, 0, 0, 4, 3, 2, 1};
    const struct {
        ByteOrder first, then;
    } cases[] = {{LittleEndian, BigEndian}, {BigEndian, LittleEndian}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first == BigEndian ? "big, then little" : "little, then big");
        const Bytes &first = c.first == BigEndian ? big : little;
        const Bytes &then = c.then == BigEndian ? big : little;
        CDREncoder ec(new Buffer, true, c.first);
        // Both sequences go through the same encoder, with the order changed in between. Two
        // encoders would not show whether a choice made for the first order is wrongly kept for
        // the second.
        _stcseq_long->marshal(ec, &s);
        ec.byteorder(c.then);
        _stcseq_long->marshal(ec, &s);
        Bytes both = first;
        both.insert(both.end(), then.begin(), then.end());
        EXPECT_EQ(bytes(ec), both);

        // The reader starts in the first order and is switched at the same point as the encoder.
        // The switch has to come after the first sequence, since nothing in the data marks the
        // change.
        Reader r(both, c.first);
        SequenceTmpl<Long, 0> a, b;
        ASSERT_TRUE(_stcseq_long->demarshal(r.dc, &a));
        r.dc.byteorder(c.then);
        ASSERT_TRUE(_stcseq_long->demarshal(r.dc, &b));
        ASSERT_EQ(a.length(), 1u);
        ASSERT_EQ(b.length(), 1u);
        EXPECT_EQ(a[0], 0x01020304);
        EXPECT_EQ(b[0], 0x01020304);
    }
}

// Checks that a long double is sent in the 16-octet quadruple form with the precision the host
// type has, and not by way of a double.
TEST(BasicMarshallers, LongDoubleKeepsItsValueThroughTheWideForm)
{
    // The added 2^-60 lies below the 52 fraction bits of a double but within the 63 of the x87
    // extended format and the 112 of the quadruple format.
    LongDouble v = 1.0L + std::ldexp(1.0L, -60);
    ASSERT_NE(v, LongDouble(double(v)));  // more precision than a double
    Bytes b = marshalled(_stc_longdouble, &v, BigEndian);
    ASSERT_EQ(b.size(), 16u);
    // In the quadruple format the first two octets hold the sign and a 15-bit exponent with a bias
    // of 16383. For a value from 1 up to 2 that gives sign 0 and exponent 0x3fff.
    EXPECT_EQ(b[0], 0x3f);
    EXPECT_EQ(b[1], 0xff);
    Reader r(b, BigEndian);
    LongDouble back = 0;
    ASSERT_TRUE(_stc_longdouble->demarshal(r.dc, &back));
    EXPECT_EQ(back, v);
}

// Counts no datum could satisfy are refused before anything is allocated.
TEST(BasicMarshallers, OversizedCountsAreRefused)
{
    {
        Bytes b{100, 0, 0, 0};
        b.resize(14, 7);  // ten octets follow the count of 100
        Reader r(b);
        SequenceTmpl<Octet, 3> s;
        EXPECT_FALSE(_stcseq_octet->demarshal(r.dc, &s));
    }
    {
        // 40 octets cannot hold 20 doubles, though seq_begin alone admits 20.
        Bytes b{20, 0, 0, 0};
        // Four octets of count and 40 of data, where 20 doubles need 160.
        b.resize(44, 0);
        Reader r(b);
        SequenceTmpl<Double, 0> s;
        EXPECT_FALSE(_stcseq_double->demarshal(r.dc, &s));
        // The length is still 0, so the target was not resized to the announced count before the
        // refusal.
        EXPECT_EQ(s.length(), 0u);
    }
    {
        // The count is 2^32-1. The octets after it form one valid empty string, so a decoder that
        // went by its first element alone would see no error yet.
        Bytes b{0xff, 0xff, 0xff, 0xff, 1, 0, 0, 0, 0};
        Reader r(b);
        StringSequenceTmpl<String_var> s;
        EXPECT_FALSE(_stcseq_string->demarshal(r.dc, &s));
    }
}

// The marshaller hands out the same type code object at each call and keeps it itself: a and b are
// borrowed and not released, while ref, made by create_sequence_tc, has to be.
TEST(BasicMarshallers, SequenceTypeCodeIsBuiltOnce)
{
    TypeCode_ptr a = _stcseq_short->typecode();
    TypeCode_ptr b = _stcseq_short->typecode();
    EXPECT_EQ(a, b);
    EXPECT_TRUE(a->is_constant());
    TypeCode_ptr ref = TypeCode::create_sequence_tc(0, _tc_short);
    EXPECT_TRUE(a->equal(ref));
    release(ref);
    EXPECT_EQ(_stc_long->typecode(), _tc_long);
    EXPECT_EQ(_stc_string->typecode(), _tc_string);
    EXPECT_EQ(_stc_TypeCode->typecode(), _tc_TypeCode);
}

// Pointer-held slots: copy duplicates, assign stores a duplicate without
// touching what the slot held, release drops the item and clears the slot.
TEST(BasicMarshallers, PointerSlots)
{
    char *src = string_dup("abc");
    // The marshaller works on slots, so it is given the address of the char pointer; copy()
    // returns a new slot holding its own duplicate of the text.
    void *cp = _stc_string->copy(&src);
    char *c = *static_cast<char **>(cp);
    EXPECT_NE(c, src);
    EXPECT_STREQ(c, "abc");
    // release() empties the slot but keeps it allocated, while free() also disposes of the slot
    // itself. That is why cp can still be read and used again below.
    _stc_string->release(cp);
    EXPECT_EQ(*static_cast<char **>(cp), nullptr);
    _stc_string->release(cp);  // harmless a second time
    // The slot is empty at this point. As assign() does not free what a slot held, calling it on a
    // filled slot would leak the old string.
    _stc_string->assign(cp, &src);
    EXPECT_STREQ(*static_cast<char **>(cp), "abc");
    _stc_string->free(cp);
    string_free(src);

    TypeCode_ptr t = TypeCode::create_string_tc(3);
    void *tp = _stc_TypeCode->copy(&t);
    // Duplicating a type code means sharing the object and counting one more reference, unlike a
    // string, whose characters are copied.
    EXPECT_EQ(*static_cast<TypeCode_ptr *>(tp), t);
    EXPECT_EQ(t->_refcnt(), 2);
    _stc_TypeCode->release(tp);
    EXPECT_EQ(t->_refcnt(), 1);
    EXPECT_EQ(*static_cast<TypeCode_ptr *>(tp), nullptr);
    // The slot was emptied above, so this disposes of the slot alone; t still holds the last
    // reference, which is dropped next.
    _stc_TypeCode->free(tp);
    release(t);
}

// Demarshalling into a slot overwrites it: an out argument's slot may hold
// anything, so nothing in it is freed.
TEST(BasicMarshallers, DemarshalOverwritesTheSlot)
{
    char *keep = string_dup("mine");
    // The second pointer to the same string stays valid after slot has been overwritten. Without
    // it the original text could be neither checked nor freed.
    char *slot = keep;
    Reader r(Bytes{3, 0, 0, 0, 'h', 'i', 0});
    ASSERT_TRUE(_stc_string->demarshal(r.dc, &slot));
    EXPECT_STREQ(slot, "hi");
    EXPECT_STREQ(keep, "mine");
    // Two separate strings by now: the one decoded into slot and the original one.
    string_free(slot);
    string_free(keep);
}

// A bounded marshaller has the wire form of the unbounded one and enforces its limit in both
// directions: demarshal returns false and marshal throws BAD_PARAM.
TEST(BoundedMarshallers, StringsLongerThanTheBoundAreRefused)
{
    DOVA::TCString b3(3);
    char *s = nullptr;
    {
        char *v = const_cast<char *>("abc");
        // Exactly as long as the bound. The terminator does not count against it, so "abc" passes
        // with a bound of 3.
        Bytes ok = marshalled(&b3, &v);
        Reader r(ok);
        ASSERT_TRUE(b3.demarshal(r.dc, &s));
        EXPECT_STREQ(s, "abc");
        string_free(s);
    }
    char *v = const_cast<char *>("abcd");
    // The over-long data has to come from the unbounded marshaller, because b3 refuses to write
    // it.
    Reader r(marshalled(_stc_string, &v));
    EXPECT_FALSE(b3.demarshal(r.dc, &s));
    // s still held the address of the string freed above, so a null here shows that a refused
    // demarshal clears the slot and leaves no stale pointer behind.
    EXPECT_EQ(s, nullptr);
    CDREncoder ec3;
    EXPECT_THROW(b3.marshal(ec3, &v), BAD_PARAM);
    EXPECT_EQ(b3.typecode()->kind(), tk_string);
    EXPECT_EQ(b3.typecode()->length(), 3u);
    EXPECT_EQ(b3.typecode(), b3.typecode());

    // The same for wide strings, where the bound counts characters: three against a limit of two.
    DOVA::TCWString w2(2);
    std::vector<WChar> abc = wide("abc");
    WChar *pw = abc.data();
    Reader rw(marshalled(_stc_wstring, &pw));
    WChar *out = nullptr;
    EXPECT_FALSE(w2.demarshal(rw.dc, &out));
    EXPECT_EQ(out, nullptr);
    CDREncoder ec;
    EXPECT_THROW(w2.marshal(ec, &pw), BAD_PARAM);
}

// The C++ sequence type is the unbounded one, so s can grow past two elements; the bound lives in
// the marshaller and is checked when it reads or writes.
TEST(BoundedMarshallers, SequencesLongerThanTheBoundAreRefused)
{
    DOVA::TCSeqBasic<Long, 0> b2(2);
    SequenceTmpl<Long, 0> s;
    s.length(2);
    Bytes ok = marshalled(&b2, &s);
    {
        Reader r(ok);
        SequenceTmpl<Long, 0> back;
        EXPECT_TRUE(b2.demarshal(r.dc, &back));
        EXPECT_EQ(back.length(), 2u);
    }
    s.length(3);
    // The third element makes the data one too long for b2, so it is encoded with the unbounded
    // marshaller.
    Reader r(marshalled(_stcseq_long, &s));
    SequenceTmpl<Long, 0> back;
    EXPECT_FALSE(b2.demarshal(r.dc, &back));
    CDREncoder ec;
    EXPECT_THROW(b2.marshal(ec, &s), BAD_PARAM);
    // For a bounded sequence, length() of the type code reports the bound, not a number of
    // elements.
    EXPECT_EQ(b2.typecode()->length(), 2u);
    EXPECT_EQ(b2.typecode()->content_type()->kind(), tk_long);
}

namespace {

// What the round-trip test expects for one system exception class, filled from the library's own
// list of classes by a macro.
struct SysExCase {
    const char *repoid;
    StaticTypeInfo *stc;
    // The result of a second call of instance(), kept next to the first so that the test can
    // compare the two addresses.
    StaticTypeInfo *again;
    TypeCode_ptr tc;
};

// Expands one push_back for each name in DOVA_SYSEX_LIST. For NO_MEMORY the token pasting yields
// TCNO_MEMORY::instance() twice, for stc and again, and _tc_NO_MEMORY, so a class in the list
// needs a marshaller and a type code named in this pattern.
std::vector<SysExCase> sysex_cases()
{
    std::vector<SysExCase> v;
#define SYSEX_CASE(name) \
    v.push_back({DOVA_SYSEX_REPOID(name), TC##name::instance(), TC##name::instance(), _tc_##name});
    DOVA_SYSEX_LIST(SYSEX_CASE)
#undef SYSEX_CASE
    return v;
}

}  // namespace

// Every system exception marshaller: a singleton reporting its own
// TypeCode, writing its own id, minor code and completion status in either
// byte order and reading them back; every strict prefix fails.
TEST(SystemExceptionMarshallers, RoundTripEveryClass)
{
    const std::vector<SysExCase> all = sysex_cases();
    // Guards against a shortened list, which would otherwise just test fewer classes and still
    // pass. The number has to follow when a class is added to the list.
    ASSERT_EQ(all.size(), 31u);
    for (const SysExCase &c : all) {
        SCOPED_TRACE(c.repoid);
        EXPECT_EQ(c.stc, c.again);
        EXPECT_EQ(c.stc->typecode(), c.tc);
        // The void pointer from create() is cast straight to the base class, which relies on the
        // SystemException part lying at the address create() returns.
        SystemException *e = static_cast<SystemException *>(c.stc->create());
        EXPECT_STREQ(e->_repoid(), c.repoid);
        EXPECT_EQ(e->minor(), 0u);
        EXPECT_EQ(e->completed(), COMPLETED_NO);
        // Set after the defaults have been checked, to values that differ from them, so a decoder
        // that left the fields alone would be noticed below.
        e->minor(0x01020304);
        e->completed(COMPLETED_MAYBE);
        for (ByteOrder bo : {BigEndian, LittleEndian}) {
            CDREncoder ec(new Buffer, true, bo);
            c.stc->marshal(ec, e);
            // The first reader takes the encoding apart with the coder's own operations: the
            // repository id as a string, the minor code, then the completion status as an unsigned
            // long.
            Reader r(bytes(ec), bo);
            std::string id;
            ULong m = 0, st = 0;
            ASSERT_TRUE(r.dc.get_string_stl(id) && r.dc.get_ulong(m) && r.dc.get_ulong(st));
            EXPECT_EQ(id, c.repoid);
            EXPECT_EQ(m, 0x01020304u);
            EXPECT_EQ(st, ULong(COMPLETED_MAYBE));

            // A new reader from the start of the data, as the first one has consumed it. This one
            // goes through the marshaller.
            Reader r2(bytes(ec), bo);
            SystemException *back = static_cast<SystemException *>(c.stc->create());
            ASSERT_TRUE(c.stc->demarshal(r2.dc, back));
            EXPECT_EQ(back->minor(), 0x01020304u);
            EXPECT_EQ(back->completed(), COMPLETED_MAYBE);
            c.stc->free(back);
        }
        const Bytes full = marshalled(c.stc, e);
        for (size_t k = 0; k < full.size(); ++k) {
            Reader r(Bytes(full.begin(), full.begin() + k));
            void *w = c.stc->create();
            EXPECT_FALSE(c.stc->demarshal(r.dc, w));
            c.stc->free(w);
        }
        void *cp = c.stc->copy(e);
        EXPECT_EQ(static_cast<SystemException *>(cp)->completed(), COMPLETED_MAYBE);
        c.stc->free(cp);
        c.stc->free(e);
        // Freeing null is accepted and does nothing.
        c.stc->free(nullptr);
    }
}

// The body of another system exception fills the value: the id is not
// compared.
TEST(SystemExceptionMarshallers, AnyBodyFillsTheValue)
{
    COMM_FAILURE cf(4, COMPLETED_YES);
    const Bytes body = marshalled(TCCOMM_FAILURE::instance(), &cf);
    Reader r(body);
    // The target is of another class than the body, with other values than those sent, so both
    // fields must have come from the data.
    TRANSIENT t;
    ASSERT_TRUE(TCTRANSIENT::instance()->demarshal(r.dc, &t));
    EXPECT_EQ(t.minor(), 4u);
    EXPECT_EQ(t.completed(), COMPLETED_YES);

    // Encoding the filled value again writes TRANSIENT's id: the id that was read did not stick to
    // the object.
    Reader rt(marshalled(TCTRANSIENT::instance(), &t));
    std::string id;
    ASSERT_TRUE(rt.dc.get_string_stl(id));
    EXPECT_EQ(id, "IDL:omg.org/CORBA/TRANSIENT:1.0");

    // The same form as the exception's own encoding.
    CDREncoder ec;
    cf._encode(ec);
    EXPECT_EQ(bytes(ec), body);
}

// ------------------------------------------------------- through an Any

TEST(SystemExceptionAny, InsertAndExtract)
{
    Any a;
    a <<= NO_MEMORY(3, COMPLETED_YES);
    // type() returns a reference that the caller must release, also when it is one of the
    // library's constants.
    TypeCode_ptr t = a.type();
    EXPECT_EQ(t, _tc_NO_MEMORY);
    release(t);

    NO_MEMORY e;
    ASSERT_TRUE(a >>= e);
    EXPECT_EQ(e.minor(), 3u);
    EXPECT_EQ(e.completed(), COMPLETED_YES);

    // TypeCode equivalence alone decides, and it compares the structure of
    // exception TypeCodes, not their ids: a sibling class extracts too.
    TRANSIENT t2;
    EXPECT_TRUE(a >>= t2);
    EXPECT_EQ(t2.minor(), 3u);
    Long l;
    // A mismatch in structure does fail: an exception cannot be extracted as a long.
    EXPECT_FALSE(a >>= l);

    // Extraction to a pointer gives access to storage that the Any owns, so neither pointer is
    // deleted here, and both are valid only while a keeps this value.
    NO_MEMORY *p1 = nullptr, *p2 = nullptr;
    ASSERT_TRUE(a >>= p1);
    ASSERT_TRUE(a >>= p2);
    EXPECT_EQ(p1, p2);  // the Any's own decoded value
    EXPECT_EQ(p1->minor(), 3u);
    EXPECT_EQ(p1->completed(), COMPLETED_YES);
}

// Inserting through the base class keeps the exception's own TypeCode.
TEST(SystemExceptionAny, InsertThroughTheBaseClass)
{
    const TRANSIENT t(9, COMPLETED_MAYBE);
    const Exception &base = t;
    Any a;
    // The static type is only Exception, so the right type code can be found solely through the
    // object's dynamic type.
    a <<= base;
    TypeCode_ptr tc = a.type();
    EXPECT_EQ(tc, _tc_TRANSIENT);
    release(tc);
    TRANSIENT out;
    ASSERT_TRUE(a >>= out);
    EXPECT_EQ(out.minor(), 9u);
    EXPECT_EQ(out.completed(), COMPLETED_MAYBE);

    Any b;
    // The exception can also put itself into an Any, and the result must equal the one made by the
    // operator.
    base._encode_any(b);
    EXPECT_TRUE(a == b);
}

// The taking insertion deletes the object (the sanitiser build reports a
// leak otherwise) after its copy is stored; every class round-trips.
TEST(SystemExceptionAny, EveryClassThroughAnAny)
{
// One block per class, so the same names can be used again at each expansion. The pointer is
// extracted from a copy of the Any, which checks that a copied Any can be decoded on its own; p
// and q point into that copy and end with the block.
#define SYSEX_ANY(name)                                     \
    {                                                       \
        SCOPED_TRACE(#name);                                \
        Any a;                                              \
        a <<= new name(7, COMPLETED_MAYBE);                 \
        name back;                                          \
        ASSERT_TRUE(a >>= back);                            \
        EXPECT_EQ(back.minor(), 7u);                        \
        EXPECT_EQ(back.completed(), COMPLETED_MAYBE);       \
        Any copy(a);                                        \
        const name *p = nullptr;                            \
        name *q = nullptr;                                  \
        ASSERT_TRUE(copy >>= q);                            \
        p = q;                                              \
        EXPECT_STREQ(p->_repoid(), DOVA_SYSEX_REPOID(name)); \
    }
    DOVA_SYSEX_LIST(SYSEX_ANY)
#undef SYSEX_ANY
}

namespace {

// Fills the sequence with 1, 2, ... n, converted to the element type. The values differ and none
// is zero, so swapped or skipped elements show up. The counts in use are small enough to fit into
// a Char or an Octet.
template <class S>
void fill_numbers(S &s, ULong n)
{
    s.length(n);
    for (ULong i = 0; i < n; ++i)
        s[i] = typename S::ElementType(i + 1);
}

// Copying and taking insertion, extraction by value and by pointer, for one
// sequence type.
template <class S>
void seq_through_any(const S &sample, TypeCode_ptr expected)
{
    // The copying insertion leaves the sample with the caller, so it can be compared with what
    // comes back.
    Any a;
    a <<= sample;
    TypeCode_ptr t = a.type();
    EXPECT_TRUE(t->equal(expected));
    release(t);
    S back;
    ASSERT_TRUE(a >>= back);
    EXPECT_TRUE(back == sample);

    Any b;
    b <<= new S(sample);  // taken and freed
    const S *p1 = nullptr, *p2 = nullptr;
    ASSERT_TRUE(b >>= p1);
    ASSERT_TRUE(b >>= p2);
    // The second extraction returns the value decoded by the first, still owned by b; hence p1 and
    // p2 are not deleted.
    EXPECT_EQ(p1, p2);
    EXPECT_TRUE(*p1 == sample);
}

}  // namespace

// Runs the basic sequence types through the helper. The second template argument must agree with
// the one used by the matching marshaller, because it is part of the C++ type.
TEST(SequenceAny, EveryBasicSequenceType)
{
    {
        SequenceTmpl<Short, 0> s;
        fill_numbers(s, 3);
        seq_through_any(s, _stcseq_short->typecode());
    }
    {
        SequenceTmpl<Long, 0> s;
        fill_numbers(s, 3);
        seq_through_any(s, _stcseq_long->typecode());
    }
    {
        SequenceTmpl<LongLong, 0> s;
        fill_numbers(s, 2);
        seq_through_any(s, _stcseq_longlong->typecode());
    }
    {
        SequenceTmpl<UShort, 0> s;
        fill_numbers(s, 2);
        seq_through_any(s, _stcseq_ushort->typecode());
    }
    {
        SequenceTmpl<ULong, 0> s;
        fill_numbers(s, 2);
        seq_through_any(s, _stcseq_ulong->typecode());
    }
    {
        SequenceTmpl<ULongLong, 0> s;
        fill_numbers(s, 2);
        seq_through_any(s, _stcseq_ulonglong->typecode());
    }
    {
        SequenceTmpl<Float, 0> s;
        fill_numbers(s, 4);
        seq_through_any(s, _stcseq_float->typecode());
    }
    {
        SequenceTmpl<Double, 0> s;
        fill_numbers(s, 2);
        seq_through_any(s, _stcseq_double->typecode());
    }
    {
        SequenceTmpl<LongDouble, 0> s;
        fill_numbers(s, 2);
        seq_through_any(s, _stcseq_longdouble->typecode());
    }
    {
        SequenceTmpl<Char, 2> s;
        fill_numbers(s, 5);
        seq_through_any(s, _stcseq_char->typecode());
    }
    {
        SequenceTmpl<WChar, 4> s;
        fill_numbers(s, 5);
        seq_through_any(s, _stcseq_wchar->typecode());
    }
    {
        SequenceTmpl<Octet, 3> s;
        fill_numbers(s, 5);
        seq_through_any(s, _stcseq_octet->typecode());
    }
    {
        SequenceTmpl<Boolean, 1> s;
        s.length(3);
        s[0] = 1;
        seq_through_any(s, _stcseq_boolean->typecode());
    }
    {
        StringSequenceTmpl<String_var> s;
        // The empty sequence goes first; then the same object is grown and tried with one assigned
        // and one untouched string.
        seq_through_any(s, _stcseq_string->typecode());  // empty
        s.length(2);
        s[0] = (const char *)"one";
        seq_through_any(s, _stcseq_string->typecode());
    }
    {
        WStringSequenceTmpl<WString_var> s;
        s.length(2);
        std::vector<WChar> w = wide("wide");
        s[1] = (const WChar *)w.data();
        seq_through_any(s, _stcseq_wstring->typecode());
    }
    {
        // Sequences of Any are checked by hand, since the helper compares whole sequences with ==.
        // Here the length and the one element that was set are looked at instead.
        SequenceTmpl<Any, 0> s;
        s.length(2);
        s[0] <<= ULong(9);
        Any a;
        a <<= s;
        SequenceTmpl<Any, 0> back;
        ASSERT_TRUE(a >>= back);
        ASSERT_EQ(back.length(), 2u);
        ULong v = 0;
        EXPECT_TRUE(back[0] >>= v);
        EXPECT_EQ(v, 9u);
        // The taking form replaces the value that a already held and deals with the new object, so
        // the test does not delete it.
        a <<= new SequenceTmpl<Any, 0>(s);
        const SequenceTmpl<Any, 0> *p = nullptr;
        ASSERT_TRUE(a >>= p);
        EXPECT_EQ(p->length(), 2u);
    }
}

// The Any's length is the size of its encoded value: four octets for the count and three for the
// elements make 7, with no padding.
TEST(SequenceAny, OctetSequenceValueForm)
{
    SequenceTmpl<Octet, 3> s;
    s.length(3);
    s[0] = 1;
    s[1] = 2;
    s[2] = 3;
    Any a;
    a <<= s;
    EXPECT_EQ(a.length(), 7u);
    TypeCode_ptr t = a.type();
    EXPECT_EQ(t->kind(), tk_sequence);
    EXPECT_EQ(t->content_type()->kind(), tk_octet);
    release(t);
    SequenceTmpl<Octet, 3> back;
    ASSERT_TRUE(a >>= back);
    EXPECT_TRUE(back == s);
}

// A failed extraction must change neither the Any nor the pointer passed in, so that a caller can
// try one type after another.
TEST(SequenceAny, MismatchesFailAndLeaveTheAnyReadable)
{
    SequenceTmpl<Short, 0> shorts;
    fill_numbers(shorts, 2);
    Any a;
    a <<= shorts;
    SequenceTmpl<Long, 0> longs;
    fill_numbers(longs, 1);
    EXPECT_FALSE(a >>= longs);
    const SequenceTmpl<Long, 0> *lp = nullptr;
    EXPECT_FALSE(a >>= lp);
    EXPECT_EQ(lp, nullptr);
    SequenceTmpl<Short, 0> back;
    EXPECT_TRUE(a >>= back);
    EXPECT_TRUE(back == shorts);

    // A bounded octet sequence is another type.
    DOVA::TCSeqBasic<Octet, 3> bounded(10);
    SequenceTmpl<Octet, 3> o;
    fill_numbers(o, 4);
    Any b;
    // Going through a StaticAny makes the Any take the bounded marshaller's type code. The <<=
    // operator has no place to state a bound.
    ASSERT_TRUE(b.from_static_any(StaticAny(&bounded, &o)));
    SequenceTmpl<Octet, 3> ob;
    // The four elements would fit; it is the bound of 10 in the Any's type that keeps this
    // extraction, which expects the unbounded type, from matching.
    EXPECT_FALSE(b >>= ob);
    SequenceTmpl<Octet, 3> got;
    // The StaticAny wraps got, so to_static_any decodes straight into that variable, using a
    // marshaller whose type agrees with the Any's.
    StaticAny sa(&bounded, &got);
    EXPECT_TRUE(b.to_static_any(sa));
    EXPECT_TRUE(got == o);
}

// A new insertion drops the value a pointer extraction handed out.
TEST(SequenceAny, PointerExtractionFollowsTheValue)
{
    StringSequenceTmpl<String_var> s;
    s.length(1);
    s[0] = (const char *)"first";
    Any a;
    a <<= s;
    const StringSequenceTmpl<String_var> *p = nullptr;
    ASSERT_TRUE(a >>= p);
    EXPECT_STREQ(static_cast<const char *>((*p)[0]), "first");
    s[0] = (const char *)"second";
    a <<= s;
    // p has to be extracted again before it is read: the insertion above dropped the value it
    // pointed to.
    ASSERT_TRUE(a >>= p);
    EXPECT_STREQ(static_cast<const char *>((*p)[0]), "second");
}

// The element-form template for sequences of reference holders, over the
// TypeCode marshaller (the shape of a sequence of TypeCodes).
TEST(ReferenceSequences, ElementsGoThroughTheElementMarshaller)
{
    typedef SequenceTmpl<ObjVar<TypeCode>, 0> TCSeq;
    DOVA::TCSeqRef<TCSeq> m(&_stc_TypeCode, &_tc_TypeCode);
    TCSeq s;
    // Three slots, of which the middle one stays nil, to see how an empty holder travels.
    s.length(3);
    s[0] = TypeCode::create_string_tc(4);
    // The holder takes over the reference assigned to it, so a shared constant is duplicated
    // first, while the newly created type code above is handed over as it is.
    s[2] = TypeCode::_duplicate(_tc_long);
    for (ByteOrder bo : {BigEndian, LittleEndian}) {
        Bytes b = marshalled(&m, &s, bo);
        Reader r(b, bo);
        TCSeq back;
        back.length(1);
        back[0] = TypeCode::create_string_tc(9);  // replaced, released
        ASSERT_TRUE(m.demarshal(r.dc, &back));
        ASSERT_EQ(back.length(), 3u);
        EXPECT_TRUE(back[0]->equal(s[0]));
        EXPECT_EQ(back[1]->kind(), tk_null);  // nil travels as tk_null
        EXPECT_EQ(back[2]->kind(), tk_long);
        for (size_t k = 0; k < b.size(); ++k) {
            Reader rs(Bytes(b.begin(), b.begin() + k), bo);
            TCSeq part;
            // A failure may come after some elements have been read; part then releases those when
            // it goes out of scope.
            EXPECT_FALSE(m.demarshal(rs.dc, &part));
        }
    }
    void *c = m.copy(&s);
    // Equal addresses: copying the sequence adds references to the same type codes instead of
    // building new ones.
    EXPECT_EQ((*static_cast<TCSeq *>(c))[0].in(), s[0].in());  // duplicated
    m.free(c);
    EXPECT_EQ(m.typecode(), m.typecode());
    EXPECT_EQ(m.typecode()->content_type()->kind(), tk_TypeCode);
}

// A generated struct's string members start as the shared empty string, so
// a default struct allocates nothing for them.  Reading into it gives each
// member the text that arrived; an empty text may keep the shared string,
// which stays empty whatever is read beside it, on either road.
TEST(MarshalStrings, StructMembersStartWithTheSharedEmptyString)
{
    CORBA::ExceptionDescription fresh;
    // The pointers are compared, not the text: both members must refer to the one shared string.
    EXPECT_EQ(DOVA::empty_string(), fresh.name.in());
    EXPECT_EQ(DOVA::empty_string(), fresh.version.in());

    CORBA::ExceptionDescription sent;
    // name and version are left untouched, so two empty strings travel between the filled members.
    sent.id = CORBA::string_dup("IDL:X:1.0");
    sent.defined_in = CORBA::string_dup("IDL:M:1.0");
    sent.type = TypeCode::_duplicate(_tc_long);
    StaticTypeInfo *m = _marshaller_CORBA_ExceptionDescription;
    for (ByteOrder bo : {LittleEndian, BigEndian}) {  // the direct road, then the coder's
        SCOPED_TRACE(bo == LittleEndian ? "little-endian" : "big-endian");
        const Bytes data = marshalled(m, &sent, bo);
        Reader r(data, bo);
        CORBA::ExceptionDescription got;
        // The member now owns a string of its own. An empty text arrives for it, so the old one
        // must give way even though there are no characters to store.
        got.version = CORBA::string_dup("old text");
        ASSERT_TRUE(m->demarshal(r.dc, &got));
        // Everything was consumed, on whichever road the struct was read.
        EXPECT_EQ(data.size(), r.pos());
        EXPECT_STREQ("", got.name);
        EXPECT_STREQ("IDL:X:1.0", got.id);
        EXPECT_STREQ("IDL:M:1.0", got.defined_in);
        EXPECT_STREQ("", got.version);
        // Text that did arrive must have storage of its own, since writing it into the shared
        // string would change every other default member.
        EXPECT_NE(DOVA::empty_string(), got.id.in());
        EXPECT_STREQ("", DOVA::empty_string());
        // Writing the decoded struct again gives the same octets, which also covers the members
        // not compared above.
        EXPECT_EQ(data, marshalled(m, &got, bo));
    }
}

// An in-argument of a served request may alias the message: octets in
// either byte order, other basic elements only in the host's, which is
// little-endian here.  Whatever aliases or not, the values are the same,
// and a count the data cannot hold is refused as demarshal refuses it.
TEST(BasicMarshallers, InArgumentSequencesAliasTheMessageWhereTheyCan)
{
    // A local type that hides the Case of the surrounding namespace. The flag aliases says whether
    // the sequence is expected to point into the wire octets instead of owning a copy.
    struct Case {
        const char *name;
        StaticTypeInfo *stc;
        ByteOrder bo;
        Bytes wire;
        bool ok, aliases;
        std::vector<Long> values;  // the elements, widened
    };
    // Host order lets both element types alias. In the other order octets still do, as they need
    // no swapping, while longs are converted into storage of their own. An empty sequence does not
    // alias, as there is nothing to point at.
    const std::vector<Case> cases = {
        {"octets, host order", _stcseq_octet, LittleEndian, {3, 0, 0, 0, 7, 8, 9}, true, true,
         {7, 8, 9}},
        {"octets, other order", _stcseq_octet, BigEndian, {0, 0, 0, 2, 7, 8}, true, true, {7, 8}},
        {"longs, host order", _stcseq_long, LittleEndian, {2, 0, 0, 0, 1, 0, 0, 0, 4, 3, 2, 1},
         true, true, {1, 0x01020304}},
        {"longs, other order", _stcseq_long, BigEndian, {0, 0, 0, 2, 0, 0, 0, 1, 1, 2, 3, 4},
         true, false, {1, 0x01020304}},
        {"empty", _stcseq_long, LittleEndian, {0, 0, 0, 0}, true, false, {}},
        {"count beyond the data", _stcseq_long, LittleEndian, {3, 0, 0, 0, 1, 0, 0, 0}, false,
         false, {}},
        {"octet count beyond the data", _stcseq_octet, LittleEndian, {4, 0, 0, 0, 1, 2}, false,
         false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The reader is declared before the StaticAny, so it is destroyed after it; an aliasing
        // sequence needs the reader's octets for as long as it is used.
        Reader r(c.wire, c.bo);
        StaticAny sa(c.stc);
        ASSERT_EQ(bool(sa.demarshal_in(r.dc)), c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(r.dc.buffer()->length(), 0u);
        std::vector<Long> got;
        bool aliases;
        if (c.stc == _stcseq_octet) {
            auto *s = static_cast<SequenceTmpl<Octet, 3> *>(sa.value());
            for (ULong i = 0; i < s->length(); ++i)
                got.push_back((*s)[i]);
            // Aliasing is two facts together: the sequence does not own its buffer, and that
            // buffer begins right after the four-octet count in the reader's data.
            aliases = !s->release() && s->get_buffer() == r.data.data() + 4;
        } else {
            auto *s = static_cast<SequenceTmpl<Long, 0> *>(sa.value());
            for (ULong i = 0; i < s->length(); ++i)
                got.push_back((*s)[i]);
            aliases = !s->release() &&
                      reinterpret_cast<const Octet *>(s->get_buffer()) == r.data.data() + 4;
        }
        EXPECT_EQ(got, c.values);
        EXPECT_EQ(aliases, c.aliases);
    }
}

// A large block filling most of a message that is read once becomes the
// sequence's storage instead of a copy; a small block, a buffer its owner
// does not lend, storage that is mostly something else, or a sequence
// with room of its own (which keeps its buffer) is copied.  The
// fields after the block are read from the lent storage, and the sequence
// keeps its octets when the buffer moves on to fresh storage.
TEST(BasicMarshallers, ALargeBlockOfAMessageReadOnceTakesItsStorage)
{
    // One setup: n octets are sent in a buffer created with the given room, and lends says whether
    // the decoded sequence should end up in that buffer's storage.
    struct Case {
        const char *name;
        ULong n, room;
        bool lendable, lends;
        ULong target_room = 0;  // elements the target already holds
    };
    // The cases after the first change one condition each: permission to lend, the size of the
    // block (1 KiB instead of 64), the share of the storage it fills (64 KiB of at least 1 MiB),
    // or room already present in the target.
    const std::vector<Case> cases = {
        {"large, lendable", 64 << 10, 0, true, true},
        {"large, not lendable", 64 << 10, 0, false, false},
        {"small, lendable", 1 << 10, 0, true, false},
        {"large in a much larger storage", 64 << 10, 1 << 20, true, false},
        {"large, the target has room", 64 << 10, 0, true, false, 64 << 10},
    };
    typedef SequenceTmpl<Octet, 3> Seq;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The encoder owns the buffer. The decoder below is told not to, so the two can share it
        // without freeing it twice.
        Buffer *b = new Buffer(c.room);
        CDREncoder ec(b, true, LittleEndian);
        Seq in;
        in.length(c.n);
        for (ULong i = 0; i < c.n; ++i)
            in[i] = Octet(i * 3);
        // Numbers before and after the block. The first moves the block away from the start; the
        // second shows that reading goes on at the right place, whether the block was lent or
        // copied.
        ec.put_ulong(7);
        _stcseq_octet->marshal(ec, &in);
        ec.put_ulong(9);
        CDRDecoder dc(b, false, LittleEndian);
        b->lendable(c.lendable);
        ULong field;
        ASSERT_TRUE(dc.get_ulong(field));
        Seq got;
        got.length(c.target_room);
        // Noted before decoding, to check that a target with enough room, exactly n elements in
        // the last case, keeps the buffer it had.
        const Octet *own = got.get_buffer();
        ASSERT_TRUE(_stcseq_octet->demarshal(dc, &got));
        const Octet *lo = b->buffer(), *hi = lo + b->capacity();
        // A pointer within the buffer's storage means it was lent, one outside means the octets
        // were copied.
        EXPECT_EQ(got.get_buffer() >= lo && got.get_buffer() < hi, c.lends);
        if (c.target_room) {
            EXPECT_EQ(got.get_buffer(), own);
        }
        EXPECT_EQ(b->lent(), c.lends);
        ASSERT_TRUE(dc.get_ulong(field));
        EXPECT_EQ(field, 9u);
        // The order matters: the buffer is reset first and the contents compared afterwards, so
        // storage that was still shared with the buffer would not go unnoticed.
        b->reset();
        EXPECT_TRUE(got == in);
    }
}

// The flat sequences (numbers in the host's order, octets in either) are
// read as one block: the elements start at their own alignment after the
// count, and a block or its padding that the data does not hold is
// refused.  What is read writes back the same octets.
TEST(BasicMarshallers, FlatSequencesPadToTheirElementsAndRefuseShortData)
{
    struct Case {
        const char *name;
        StaticTypeInfo *stc;
        ByteOrder bo;
        Bytes wire;
        bool ok;
    };
    // A double needs an offset divisible by 8, and the count ends at 4, so four octets of padding
    // follow it. The case with padding cut short has seven octets, one less than the padding
    // requires, and must fail before any element is looked at.
    const std::vector<Case> cases = {
        {"doubles padded after the count", _stcseq_double, LittleEndian,
         {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xf8, 0x3f}, true},
        {"doubles, padding cut short", _stcseq_double, LittleEndian, {1, 0, 0, 0, 0, 0, 0}, false},
        {"doubles, elements cut short", _stcseq_double, LittleEndian,
         {1, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3}, false},
        {"shorts", _stcseq_short, LittleEndian, {2, 0, 0, 0, 1, 0, 2, 0}, true},
        {"unsigned long longs", _stcseq_ulonglong, LittleEndian,
         {1, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}, true},
        {"octets, other order", _stcseq_octet, BigEndian, {0, 0, 0, 2, 9, 8}, true},
        {"longs, count beyond the data", _stcseq_long, LittleEndian, {2, 0, 0, 0, 1, 0, 0, 0},
         false},
        {"floats, count past every octet", _stcseq_float, LittleEndian,
         {0xff, 0xff, 0xff, 0xff, 1, 0, 0, 0}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Reader r(c.wire, c.bo);
        StaticAny sa(c.stc);
        ASSERT_EQ(bool(sa.demarshal(r.dc)), c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(r.dc.buffer()->length(), 0u);
        // For the doubles this includes the padding, which has to be written as zeros to match the
        // wire octets given above.
        EXPECT_EQ(marshalled(c.stc, sa.value(), c.bo), c.wire);
    }
}

// A decode overwrites every element, so a sequence with room keeps its
// buffer (the caller's one too, when the sequence only aliases it: writes
// go to the caller's elements), and one without room gets a buffer of just
// the count, owned, instead of growing the old one by copying it.  Both
// roads: the block copy of the host's order and the swapping one.
TEST(BasicMarshallers, SequenceDecodeReusesRoomAndReplacesWhatIsTooSmall)
{
    typedef SequenceTmpl<Long, 0> Seq;
    struct Case {
        const char *name;
        ULong room;    // elements the target can hold
        bool callers;  // the target aliases the caller's array
        ULong count;   // elements arriving
        bool kept;     // the target still uses the same buffer
    };
    // Room 3 with 5 arriving, for instance, must end in a new buffer of exactly 5; room 8 with 3
    // arriving keeps the old one, and its maximum stays 8.
    const std::vector<Case> cases = {
        {"own buffer with room", 8, false, 3, true},
        {"own buffer too small", 3, false, 5, false},
        {"caller's array with room", 4, true, 2, true},
        {"caller's array too small", 2, true, 5, false},
    };
    for (ByteOrder bo : {LittleEndian, BigEndian}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (bo == LittleEndian ? ", host order" : ", other order"));
            Seq sent;
            sent.length(c.count);
            for (ULong i = 0; i < c.count; ++i)
                sent[i] = Long(100 + i);
            Reader r(marshalled(_stcseq_long, &sent, bo), bo);

            // Filled with -1, a value that is not among the elements sent (100 and up), so a write
            // into the array can be seen.
            std::vector<Long> callers(c.room, -1);
            Seq s;
            if (c.callers)
                s.replace(c.room, c.room, callers.data(), false);
            else
                s.length(c.room);
            const Long *before = s.get_buffer();
            ASSERT_TRUE(_stcseq_long->demarshal(r.dc, &s));
            EXPECT_TRUE(s == sent);
            EXPECT_EQ(s.get_buffer() == before, c.kept);
            EXPECT_EQ(s.maximum(), c.kept ? c.room : c.count);
            // The sequence owns its buffer unless it still uses the caller's array; after a
            // replacement it must own the new one.
            EXPECT_EQ(bool(s.release()), !(c.callers && c.kept));
            if (c.callers) {
                // The first element arrives in the caller's array if the array was kept. If it was
                // too small it must be left as it was.
                EXPECT_EQ(callers[0], c.kept ? 100 : -1);
            }
        }
    }
}

namespace {

// One flat sequence type written after every count of leading octets: the
// marshaller's octets are those of the coder's item-by-item operations, and
// they read back whole from the same place.  In the other byte order too
// (the coder's own block road), and into a gathering buffer, which takes
// the block through the encoder, or, after a block it took, the short
// sequence as a copy.  The storage held other octets before, so padding
// that is not written shows.
template <class T, int K>
void check_flat(const char *name, StaticTypeInfo *stc, void (DataEncoder::*put)(T))
{
    typedef SequenceTmpl<T, K> Seq;
    // The enumerators index the array of labels below, so the two must stay in the same order.
    enum Gather { Flat, Gathering, AfterABlock };
    const char *const gathers[] = {"", ", gathering", ", after a referenced block"};
    // Sixteen octets, a multiple of the largest alignment used here, so the block does not shift
    // the padding of what follows. It is declared outside the loops because a gathering buffer
    // refers to it instead of copying it.
    const Bytes block(16, 0x5b);
    for (ByteOrder bo : {LittleEndian, BigEndian}) {
        for (Gather gather : {Flat, Gathering, AfterABlock}) {
            // Covers every remainder modulo 8. With five leading octets, the count lies at 8 to
            // 11, then come four octets of padding, and three doubles fill 16 to 39; with four
            // leading octets, the doubles follow the count directly.
            for (ULong lead = 0; lead < 8; ++lead) {
                // The empty sequence matters as well: padding belongs to the first element, so
                // none may follow a count of 0.
                for (ULong count : {0u, 3u}) {
                    SCOPED_TRACE(std::string(name) + ", " + std::to_string(lead) +
                                 " leading octets, " + std::to_string(count) + " elements" +
                                 (bo == BigEndian ? ", big-endian" : "") + gathers[gather]);
                    Seq s;
                    s.length(count);
                    for (ULong i = 0; i < count; ++i)
                        s[i] = T(i + 1);
                    CDREncoder ec(new Buffer, true, bo);
                    // Leaves 0xff in the storage that the encoder uses again after the reset, so
                    // padding octets it skips without writing would differ from the reference.
                    const Bytes dirty(64, 0xff);
                    ec.put_octets(dirty.data(), ULong(dirty.size()));
                    ec.buffer()->reset();
                    // Turned on after the dirty octets were put, so that these went into the
                    // buffer's own storage and not in by reference.
                    if (gather == Gathering)
                        ec.buffer()->gather(1);
                    if (gather == AfterABlock)
                        ec.buffer()->gather(ULong(block.size()));
                    // The reference encoder gets an ordinary, unused buffer and is driven item by
                    // item, so its output shows the coder's own padding.
                    CDREncoder ref(new Buffer, true, bo);
                    if (gather == AfterABlock) {
                        ec.put_octets(block.data(), ULong(block.size()));
                        ref.put_octets(block.data(), ULong(block.size()));
                        // Makes sure that the block really was taken by reference; otherwise this
                        // variant would repeat an earlier one unnoticed.
                        ASSERT_EQ(ec.buffer()->gathered(), block.size());
                    }
                    for (ULong i = 0; i < lead; ++i) {
                        ec.put_octet(Octet(0xa0 + i));
                        ref.put_octet(Octet(0xa0 + i));
                    }
                    stc->marshal(ec, &s);
                    ref.put_ulong(count);
                    for (ULong i = 0; i < count; ++i)
                        (ref.*put)(s[i]);
                    // Brings the gathered pieces together into one run of octets before they are
                    // read. s must stay unchanged until then, since the buffer may still refer to
                    // its elements.
                    if (gather != Flat)
                        ec.buffer()->flatten();
                    const Bytes wire = bytes(ec);
                    ASSERT_EQ(wire, bytes(ref));

                    Reader r(wire, bo);
                    if (gather == AfterABlock) {
                        // Skips the block, so that the read position is where the leading octets
                        // begin and alignment is still counted from the start of the message.
                        ASSERT_TRUE(r.dc.buffer()->rseek_rel(Long(block.size())));
                    }
                    for (ULong i = 0; i < lead; ++i) {
                        Octet o;
                        ASSERT_TRUE(r.dc.get_octet(o));
                    }
                    Seq back;
                    ASSERT_TRUE(stc->demarshal(r.dc, &back));
                    EXPECT_TRUE(back == s);
                    EXPECT_EQ(r.dc.buffer()->length(), 0u);
                }
            }
        }
    }
}

}  // namespace

// Each put operation must be the one for the marshaller's element type, since it defines the
// expected octets. The sizes covered are 1, 2, 4 and 8, with both integers and floating types.
TEST(BasicMarshallers, FlatSequencesArePaddedAsTheCoderPadsItems)
{
    check_flat<Short, 0>("shorts", _stcseq_short, &DataEncoder::put_short);
    check_flat<Long, 0>("longs", _stcseq_long, &DataEncoder::put_long);
    check_flat<ULongLong, 0>("unsigned long longs", _stcseq_ulonglong,
                             &DataEncoder::put_ulonglong);
    check_flat<Float, 0>("floats", _stcseq_float, &DataEncoder::put_float);
    check_flat<Double, 0>("doubles", _stcseq_double, &DataEncoder::put_double);
    check_flat<Octet, 3>("octets", _stcseq_octet, &DataEncoder::put_octet);
}
