/*
 * Checks the CDR encoder and decoder against exact octet sequences and by round trips. A typical
 * test writes through a CDREncoder into a Buffer, takes the result with bytes(), and reads it back
 * through the decoder of a Reader opened with a stated byte order; hand-written octets replace the
 * encoder where malformed input is needed. The read position, byte order and value state live in
 * the decoder and its buffer, so reads must follow the order of the writes, and begin and end
 * calls must nest. Later tests cover encapsulations, sequences, a character coder stub and length
 * words patched in afterwards. Several expectations hold only on a little-endian host.
 */
#include <dova/cdr.h>
#include "util.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "support/cdr_io.h"

using namespace CORBA;
using DOVA::CDRDecoder;
using DOVA::CDREncoder;

using dovatest::Bytes;
using dovatest::bytes;
using dovatest::Reader;

// The octet takes offset 0 and the long needs a multiple of 4, so three zero octets fill offsets 1
// to 3. The padding is the same in both orders; only the four octets of the long are reversed.
TEST(CDR, LongIsAlignedAndOrdered) {
    CDREncoder le(new Buffer, true, LittleEndian);
    le.put_octet(9);
    le.put_long(1);
    EXPECT_EQ(bytes(le), (Bytes{9, 0, 0, 0, 1, 0, 0, 0}));

    CDREncoder be(new Buffer, true, BigEndian);
    be.put_octet(9);
    be.put_long(1);
    EXPECT_EQ(bytes(be), (Bytes{9, 0, 0, 0, 0, 0, 0, 1}));
}

// DefaultEndian resolves to a concrete order at construction, and the constructors without
// arguments pick the same one. The expected value is written out as LittleEndian, so this test
// passes only on a little-endian machine.
TEST(CDR, DefaultOrderIsTheMachineOrder) {
    CDREncoder ec(new Buffer, true, DefaultEndian);
    EXPECT_EQ(ec.byteorder(), LittleEndian);
    CDREncoder plain;
    EXPECT_EQ(plain.byteorder(), LittleEndian);
    CDRDecoder dc;
    EXPECT_EQ(dc.byteorder(), LittleEndian);
    EXPECT_STREQ(ec.type(), "cdr");
    EXPECT_EQ(ec.max_alignment(), 8u);
    // The order can be changed on a live encoder; the encapsulation test depends on this to switch
    // orders in mid-stream.
    ec.byteorder(BigEndian);
    EXPECT_EQ(ec.byteorder(), BigEndian);
}

// Every primitive survives a round trip in both byte orders, with the
// padding in between.
TEST(CDR, PrimitivesRoundTripInBothOrders) {
    for (ByteOrder bo : {LittleEndian, BigEndian}) {
        SCOPED_TRACE(bo);
        CDREncoder ec(new Buffer, true, bo);
        // Single octets are placed between wider items on purpose: each one leaves the position
        // odd or unaligned, so the next short, long or long long must be preceded by padding that
        // the decoder has to skip in the same way.
        ec.put_octet(0xab);
        ec.put_short(-2);
        ec.put_boolean(2);  // not normalised
        ec.put_ushort(0xfedc);
        ec.put_char('x');
        ec.put_long(-123456789);
        ec.put_char_raw('y');
        ec.put_ulong(0xdeadbeef);
        ec.put_octet(1);
        ec.put_longlong(-0x123456789abcdefll);
        ec.put_ulonglong(0xfedcba9876543210ull);
        ec.put_float(-1.5f);
        ec.put_double(3.141592653589793);
        ec.put_wchar(0x263a);
        ec.put_longdouble(-2.5L);
        ec.put_string("hello");
        ec.put_string(std::string("stl"));
        const WChar w[] = {'w', 0x4e2d, 0};
        ec.put_wstring(w);
        ec.enumeration(7);

        Reader r(bytes(ec), bo);
        Octet o;
        Short s;
        Boolean b;
        UShort us;
        Char c;
        Long l;
        ULong ul;
        LongLong ll;
        ULongLong ull;
        Float f;
        Double d;
        WChar wc;
        LongDouble ld;
        std::string str, str2;
        WChar *ws = nullptr;
        ASSERT_TRUE(r.dc.get_octet(o));
        EXPECT_EQ(o, 0xab);
        ASSERT_TRUE(r.dc.get_short(s));
        EXPECT_EQ(s, -2);
        ASSERT_TRUE(r.dc.get_boolean(b));
        EXPECT_EQ(b, 2);
        ASSERT_TRUE(r.dc.get_ushort(us));
        EXPECT_EQ(us, 0xfedc);
        ASSERT_TRUE(r.dc.get_char(c));
        EXPECT_EQ(c, 'x');
        ASSERT_TRUE(r.dc.get_long(l));
        EXPECT_EQ(l, -123456789);
        ASSERT_TRUE(r.dc.get_char_raw(c));
        EXPECT_EQ(c, 'y');
        ASSERT_TRUE(r.dc.get_ulong(ul));
        EXPECT_EQ(ul, 0xdeadbeefu);
        ASSERT_TRUE(r.dc.get_octet(o));
        ASSERT_TRUE(r.dc.get_longlong(ll));
        EXPECT_EQ(ll, -0x123456789abcdefll);
        ASSERT_TRUE(r.dc.get_ulonglong(ull));
        EXPECT_EQ(ull, 0xfedcba9876543210ull);
        ASSERT_TRUE(r.dc.get_float(f));
        EXPECT_EQ(f, -1.5f);
        ASSERT_TRUE(r.dc.get_double(d));
        EXPECT_EQ(d, 3.141592653589793);
        ASSERT_TRUE(r.dc.get_wchar(wc));
        EXPECT_EQ(wc, 0x263a);
        ASSERT_TRUE(r.dc.get_longdouble(ld));
        EXPECT_EQ(ld, -2.5L);
        ASSERT_TRUE(r.dc.get_string_stl(str));
        EXPECT_EQ(str, "hello");
        // Without a character coder the raw and the plain string calls share one wire format, so a
        // string written by put_string can be read by get_string_raw_stl.
        ASSERT_TRUE(r.dc.get_string_raw_stl(str2));
        EXPECT_EQ(str2, "stl");
        ASSERT_TRUE(r.dc.get_wstring(ws));
        EXPECT_EQ(xwcscmp(ws, w), 0);
        // get_wstring allocates the string and hands it to the caller, who releases it with
        // wstring_free.
        wstring_free(ws);
        ASSERT_TRUE(r.dc.enumeration(ul));
        EXPECT_EQ(ul, 7u);
        // Nothing may be left over: a length of 0 shows that the decoder skipped exactly the
        // padding the encoder wrote, and the read after it must fail instead of running past the
        // end.
        EXPECT_EQ(r.view.length(), 0u);
        EXPECT_FALSE(r.dc.get_octet(o));
    }
}

// The block forms write exactly what element-wise puts write, in both
// orders, and read back what was written.
TEST(CDR, ArraysMatchElementWiseEncoding) {
    const Short sh[] = {1, -2, 3};
    const Long lo[] = {1, -2, 0x12345678, -0x7fffffff};
    const ULongLong ull[] = {1, 0x0102030405060708ull};
    const Float fl[] = {1.0f, -0.5f};
    const Double db[] = {2.0, -1e300};
    const LongDouble ld[] = {1.0L, -3.25L};
    for (ByteOrder bo : {LittleEndian, BigEndian}) {
        SCOPED_TRACE(bo);
        CDREncoder block(new Buffer, true, bo), single(new Buffer, true, bo);
        // The leading octet forces the first block to start with padding, so the block form is
        // also checked for aligning once before its first element.
        block.put_octet(1);
        single.put_octet(1);
        block.put_shorts(sh, 3);
        for (Short v : sh)
            single.put_short(v);
        block.put_longs(lo, 4);
        for (Long v : lo)
            single.put_long(v);
        block.put_octet(2);
        single.put_octet(2);
        block.put_ulonglongs(ull, 2);
        for (ULongLong v : ull)
            single.put_ulonglong(v);
        block.put_floats(fl, 2);
        for (Float v : fl)
            single.put_float(v);
        block.put_doubles(db, 2);
        for (Double v : db)
            single.put_double(v);
        block.put_longdoubles(ld, 2);
        for (LongDouble v : ld)
            single.put_longdouble(v);
        // Comparing whole streams also compares the padding between blocks, which a comparison of
        // decoded values would miss.
        ASSERT_EQ(bytes(block), bytes(single));

        Reader r(bytes(block), bo);
        Octet o;
        Short sh2[3];
        Long lo2[4];
        ULongLong ull2[2];
        Float fl2[2];
        Double db2[2];
        LongDouble ld2[2];
        ASSERT_TRUE(r.dc.get_octet(o));
        ASSERT_TRUE(r.dc.get_shorts(sh2, 3));
        ASSERT_TRUE(r.dc.get_longs(lo2, 4));
        ASSERT_TRUE(r.dc.get_octet(o));
        ASSERT_TRUE(r.dc.get_ulonglongs(ull2, 2));
        ASSERT_TRUE(r.dc.get_floats(fl2, 2));
        ASSERT_TRUE(r.dc.get_doubles(db2, 2));
        ASSERT_TRUE(r.dc.get_longdoubles(ld2, 2));
        EXPECT_EQ(0, memcmp(sh, sh2, sizeof sh));
        EXPECT_EQ(0, memcmp(lo, lo2, sizeof lo));
        EXPECT_EQ(0, memcmp(ull, ull2, sizeof ull));
        EXPECT_EQ(0, memcmp(fl, fl2, sizeof fl));
        EXPECT_EQ(0, memcmp(db, db2, sizeof db));
        // Long doubles are compared by value, not with memcmp, because a host long double may
        // contain padding octets whose contents are not part of the number.
        EXPECT_EQ(ld2[0], ld[0]);
        EXPECT_EQ(ld2[1], ld[1]);
    }
}

// Long swapped blocks (vector loops with their tails, growth while
// reserving) against the element-wise form.
TEST(CDR, SwappedBlocksOfManySizes) {
    // The counts sit on and around small powers of two so that a loop handling several elements at
    // a time runs with no tail, a short tail or nothing but a tail. Odd counts also put padding
    // between the blocks: with n = 3 the shorts end at offset 6 and the longs start at 8.
    for (ULong n : {1u, 3u, 7u, 8u, 9u, 17u, 33u, 67u, 1000u, 5000u}) {
        SCOPED_TRACE(n);
        std::vector<UShort> s(n);
        std::vector<ULong> l(n);
        std::vector<ULongLong> q(n);
        // The multipliers spread set bits over every octet of an element, so a misplaced octet
        // shows up. The products are unsigned and wrap, which is well defined.
        for (ULong i = 0; i < n; ++i) {
            s[i] = UShort(i * 40503u);
            l[i] = i * 2654435761u;
            q[i] = i * 0x9e3779b97f4a7c15ull;
        }
        CDREncoder block(new Buffer, true, BigEndian), single(new Buffer, true, BigEndian);
        block.put_ushorts(s.data(), n);
        block.put_ulongs(l.data(), n);
        block.put_ulonglongs(q.data(), n);
        for (ULong i = 0; i < n; ++i)
            single.put_ushort(s[i]);
        for (ULong i = 0; i < n; ++i)
            single.put_ulong(l[i]);
        for (ULong i = 0; i < n; ++i)
            single.put_ulonglong(q[i]);
        ASSERT_EQ(bytes(block), bytes(single));
        if (n > 1) {
            // Comparing the two encoders would not notice if both used the wrong order, so one
            // octet is checked on its own. For i = 1 the short is 40503, or 0x9e37, and octet 2 of
            // the stream must be 0x9e.
            EXPECT_EQ(bytes(block)[2], Octet(s[1] >> 8));  // big-endian
        }

        Reader r(bytes(block), BigEndian);
        std::vector<UShort> s2(n);
        std::vector<ULong> l2(n);
        std::vector<ULongLong> q2(n);
        ASSERT_TRUE(r.dc.get_ushorts(s2.data(), n));
        ASSERT_TRUE(r.dc.get_ulongs(l2.data(), n));
        ASSERT_TRUE(r.dc.get_ulonglongs(q2.data(), n));
        EXPECT_EQ(s2, s);
        EXPECT_EQ(l2, l);
        EXPECT_EQ(q2, q);
    }
}

// After the octet, one octet of padding brings the position to 2. Three shorts need 6 octets but
// only 4 remain, so the read is refused as a whole.
TEST(CDR, ShortArrayReadFailsWhenTooShort) {
    Reader r(Bytes{0, 1, 2, 3, 4, 5}, LittleEndian);
    Octet o;
    ASSERT_TRUE(r.dc.get_octet(o));
    Short out[3];
    EXPECT_FALSE(r.dc.get_shorts(out, 3));
    // Only the alignment padding was consumed.
    EXPECT_EQ(r.view.rpos(), 2u);
    // Element counts whose byte size overflows 32 bits fail too.
    Long l[1];
    // 0x40000001 longs of 4 octets make 2^32 + 4, which is 4 when cut to 32 bits. The size check
    // must not work on the wrapped product, or a huge count would look small.
    EXPECT_FALSE(r.dc.get_longs(l, 0x40000001u));
    // Here 0x80000001 * 2 wraps to 2, an amount the remaining data could supply. The cast only
    // provides a pointer of the right type; nothing may be stored through it, since the call has
    // to fail first.
    EXPECT_FALSE(r.dc.get_wchars(reinterpret_cast<WChar *>(l), 0x80000001u));
}

// The length word counts the terminating zero, so "abc" is sent with length 4. It follows that 0
// is not a valid length, even for an empty string, and that the last counted octet must be zero.
TEST(CDR, StringEncodingAndBadLengths) {
    CDREncoder ec(new Buffer, true, LittleEndian);
    ec.put_string("abc");
    EXPECT_EQ(bytes(ec), (Bytes{4, 0, 0, 0, 'a', 'b', 'c', 0}));

    struct Case {
        const char *what;
        Bytes data;
    } cases[] = {
        {"length 0", {0, 0, 0, 0}},
        {"length 5, 4 left", {5, 0, 0, 0, 'a', 'b', 'c', 0}},
        {"not terminated", {4, 0, 0, 0, 'a', 'b', 'c', 'd'}},
        {"length near 2^32", {0xff, 0xff, 0xff, 0xff, 'a', 0}},
        {"short length word", {4, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Reader r(c.data, LittleEndian);
        // The pointer starts out non-null so that the check below proves the failed call cleared
        // it. A caller may then free or test the result without having initialised it.
        char *s = reinterpret_cast<char *>(1);
        EXPECT_FALSE(r.dc.get_string(s));
        EXPECT_EQ(s, nullptr);
        Reader r2(c.data, LittleEndian);
        // The std::string form behaves differently on failure: the target keeps its old contents,
        // so it must not be assigned before the length and the terminator have been checked.
        std::string stl = "keep";
        EXPECT_FALSE(r2.dc.get_string_stl(stl));
        EXPECT_EQ(stl, "keep");
    }
}

// The length counts 16-bit units including the terminator, so "AB" is sent as 3 followed by 6
// octets. The units follow the stream's byte order here, unlike single wide characters written
// without a coder.
TEST(CDR, WideStringEncodingAndBadLengths) {
    const WChar ab[] = {'A', 'B', 0};
    CDREncoder le(new Buffer, true, LittleEndian);
    le.put_octet(0);
    le.put_wstring(ab);
    EXPECT_EQ(bytes(le), (Bytes{0, 0, 0, 0, 3, 0, 0, 0, 0x41, 0, 0x42, 0, 0, 0}));
    CDREncoder be(new Buffer, true, BigEndian);
    be.put_wstring(ab);
    EXPECT_EQ(bytes(be), (Bytes{0, 0, 0, 3, 0, 0x41, 0, 0x42, 0, 0}));

    struct Case {
        const char *what;
        Bytes data;
    } cases[] = {
        {"length 0", {0, 0, 0, 0}},
        {"too few units", {3, 0, 0, 0, 0x41, 0, 0, 0}},
        {"not terminated", {2, 0, 0, 0, 0x41, 0, 0x42, 0}},
        {"2n overflows 32 bits", {1, 0, 0, 0x80, 0x41, 0, 0, 0}},
        {"length near 2^32", {0xff, 0xff, 0xff, 0xff, 0, 0}},
    };
    // A length of n units needs 2n octets. For 3 units that is 6 with only 4 present. For
    // 0x80000001 units the product wraps to 2 in 32 bits, which would fit the 4 octets that
    // follow, so the length must be checked before it is doubled.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Reader r(c.data, LittleEndian);
        WChar *w = nullptr;
        EXPECT_FALSE(r.dc.get_wstring(w));
        EXPECT_EQ(w, nullptr);
    }
}

// Although the encoder is big-endian, 0x41 goes out as 0x41, 0 and starts at odd offset 1 with no
// padding. The block form must match the single form in both respects.
TEST(CDR, WideCharWithoutCoderIsMachineOrderUnaligned) {
    CDREncoder be(new Buffer, true, BigEndian);
    be.put_octet(7);
    be.put_wchar(0x41);
    const WChar two[] = {0x42, 0x43};
    be.put_wchars(two, 2);
    EXPECT_EQ(bytes(be), (Bytes{7, 0x41, 0, 0x42, 0, 0x43, 0}));
    Reader r(bytes(be), BigEndian);
    Octet o;
    WChar c, cs[2];
    ASSERT_TRUE(r.dc.get_octet(o));
    ASSERT_TRUE(r.dc.get_wchar(c));
    ASSERT_TRUE(r.dc.get_wchars(cs, 2));
    EXPECT_EQ(c, 0x41);
    EXPECT_EQ(cs[1], 0x43);
}

// Digits are packed two to an octet with the sign in the last low nibble: 0xC for sign element 0
// and 0xD for 1. An even digit count gets a leading zero nibble to fill the first octet, so 4, 5
// with sign 1 becomes 0x04, 0x5d.
TEST(CDR, FixedPackedDecimal) {
    struct Case {
        std::vector<Octet> digits;  // digits then sign
        Bytes wire;
    } cases[] = {
        {{1, 2, 3, 0}, {0x12, 0x3c}},
        {{4, 5, 1}, {0x04, 0x5d}},
        {{1}, {0x0d}},
        {{0}, {0x0c}},
        {{9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0}, {0x09, 0x87, 0x65, 0x43, 0x21, 0x0c}},
    };
    for (const Case &c : cases) {
        // The sequence carries the sign as one extra element after the digits, while the count
        // passed to put_fixed and get_fixed covers the digits alone.
        UShort nd = UShort(c.digits.size() - 1);
        SCOPED_TRACE(nd);
        FixedDigitSeq seq;
        seq.length(ULong(c.digits.size()));
        for (size_t i = 0; i < c.digits.size(); ++i)
            seq[ULong(i)] = c.digits[i];
        CDREncoder ec(new Buffer, true, BigEndian);
        ec.put_fixed(seq, nd, 0);
        EXPECT_EQ(bytes(ec), c.wire);

        // The encoder was big-endian and the reader is little-endian on purpose: packed decimals
        // are an octet string, so byte order must not affect them.
        Reader r(c.wire, LittleEndian);
        FixedDigitSeq back;
        ASSERT_TRUE(r.dc.get_fixed(back, nd, 0));
        ASSERT_EQ(back.length(), seq.length());
        for (ULong i = 0; i < back.length(); ++i)
            EXPECT_EQ(back[i], seq[i]) << i;
        EXPECT_EQ(r.view.length(), 0u);
    }

    // Sign nibble 0xF reads as positive; a short read fails.
    Reader r(Bytes{0x12, 0x3f}, LittleEndian);
    FixedDigitSeq d;
    ASSERT_TRUE(r.dc.get_fixed(d, 3, 0));
    // With 3 digits the sign is element 3, and 0 there means positive.
    EXPECT_EQ(d[3], 0);
    // Three digits and a sign need 2 octets. With only one present the read fails before consuming
    // it, so the position stays at 0.
    Reader s(Bytes{0x12}, LittleEndian);
    EXPECT_FALSE(s.dc.get_fixed(d, 3, 0));
    EXPECT_EQ(s.view.rpos(), 0u);
}

// The wire format has a sign bit, a 15-bit exponent biased by 16383 and 112 fraction bits. For
// -2.5, which is -1.25 * 2^1, the exponent is 0x4000 and with the sign gives 0xc000; the fraction
// .25 gives the 0x40 that follows.
TEST(CDR, LongDoubleIsBinary128) {
    struct Case {
        LongDouble v;
        Bytes be;
    } cases[] = {
        {1.0L, {0x3f, 0xff, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {-2.5L, {0xc0, 0x00, 0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        CDREncoder be(new Buffer, true, BigEndian);
        be.put_longdouble(c.v);
        EXPECT_EQ(bytes(be), c.be);
        CDREncoder le(new Buffer, true, LittleEndian);
        le.put_octet(0);
        le.put_longdouble(c.v);
        Bytes rev(c.be.rbegin(), c.be.rend());
        // The eight zeros are the octet written first plus 7 octets of padding: a long double
        // takes 16 octets but is aligned to 8, the largest alignment CDR uses.
        rev.insert(rev.begin(), 8, 0);
        EXPECT_EQ(bytes(le), rev);
    }

    // Every bit of the host long double survives, in both orders.
    const LongDouble values[] = {
        1.0L + LDBL_EPSILON, -LDBL_MAX, LDBL_MIN, LDBL_TRUE_MIN, 0.1L,
        std::numeric_limits<LongDouble>::infinity(),
        -std::numeric_limits<LongDouble>::infinity(), 0.0L};
    for (ByteOrder bo : {LittleEndian, BigEndian}) {
        CDREncoder ec(new Buffer, true, bo);
        for (LongDouble v : values)
            ec.put_longdouble(v);
        // NaN is written apart from the table because it compares unequal to itself and needs
        // isnan instead of the equality check in the loop.
        ec.put_longdouble(std::numeric_limits<LongDouble>::quiet_NaN());
        Reader r(bytes(ec), bo);
        for (LongDouble v : values) {
            LongDouble got;
            ASSERT_TRUE(r.dc.get_longdouble(got));
            EXPECT_EQ(got, v);
        }
        LongDouble nan;
        ASSERT_TRUE(r.dc.get_longdouble(nan));
        EXPECT_TRUE(std::isnan(nan));
    }
}

TEST(CDR, CountersAndCopies) {
    CDREncoder ec(new Buffer, true, BigEndian);
    ec.put_long(7);
    // The new decoder starts at the encoder's data and takes over its byte order. The caller owns
    // it and has to delete it, as with the other objects made by clone(), encoder() and decoder()
    // below.
    DataDecoder *dc = ec.decoder();
    Long l = 0;
    ASSERT_TRUE(dc->get_long(l));
    EXPECT_EQ(l, 7);
    EXPECT_EQ(dc->byteorder(), BigEndian);
    delete dc;

    // The clone has its own copy of the data.
    DataEncoder *copy = ec.clone();
    copy->put_long(8);
    EXPECT_EQ(copy->buffer()->length(), 8u);
    // The original still holds 4 octets although a decoder has read the long and the clone has
    // grown to 8, so neither of them works on the original's buffer.
    EXPECT_EQ(ec.buffer()->length(), 4u);
    EXPECT_EQ(copy->byteorder(), BigEndian);
    DataDecoder *dc2 = copy->decoder();
    ASSERT_TRUE(dc2->get_long(l));
    ASSERT_TRUE(dc2->get_long(l));
    EXPECT_EQ(l, 8);
    // By now dc2 has read both longs. The encoder made from it starts with the same read position,
    // 8 of 8 octets, so its buffer reports nothing left to read.
    DataEncoder *back = dc2->encoder();
    EXPECT_EQ(back->byteorder(), BigEndian);
    EXPECT_EQ(back->buffer()->length(), 0u);  // positions copied too
    delete back;
    delete dc2;
    delete copy;

    // Counterparts over given parts do not take ownership unless told.
    Buffer shared;
    shared.put("\0\0\0\5", 4);
    // The octets 0, 0, 0, 5 read as 5 only because the decoder inherits big-endian order from ec.
    // Passing false leaves shared with the caller, so deleting the decoder must not destroy this
    // stack object; its length is 0 afterwards because the read went directly through it.
    DataDecoder *over = ec.decoder(&shared, false);
    ASSERT_TRUE(over->get_long(l));
    EXPECT_EQ(l, 5);
    delete over;
    EXPECT_EQ(shared.length(), 0u);

    // A decoder over a view can be cloned: the clone owns a copy of the data.
    Octet raw[] = {0, 0, 0, 9};
    Buffer view(raw, 4);
    CDRDecoder vd(&view, false, BigEndian);
    DataDecoder *vc = vd.clone();
    ASSERT_TRUE(vc->get_long(l));
    EXPECT_EQ(l, 9);
    EXPECT_FALSE(vc->get_octet(raw[0]));
    delete vc;
}

TEST(CDR, ValueStateIsCopiedByClone) {
    // The encoder is told to own the state it gets here, and the clone must have a separate one.
    // Sharing a single state would let both objects delete it.
    CDREncoder ec(new Buffer, true, LittleEndian, nullptr, true, new DataEncoder::ValueState,
                  true);
    ec.valuestate()->nesting_level = 3;
    DataEncoder *c = ec.clone();
    ASSERT_NE(c->valuestate(), nullptr);
    EXPECT_NE(c->valuestate(), ec.valuestate());
    EXPECT_EQ(c->valuestate()->nesting_level, 3);
    delete c;

    // A decoder with a state but no chunking reads as usual.
    DataDecoder::ValueState vs;
    Octet raw[] = {1, 0, 0, 0, 2, 0};
    Buffer view(raw, 6);
    // With false as the last argument the state stays with the test. It is declared before the
    // decoder and so is destroyed after it.
    CDRDecoder dc(&view, false, LittleEndian, nullptr, true, &vs, false);
    Long l;
    Short s;
    Float f;
    ASSERT_TRUE(dc.get_long(l));
    ASSERT_TRUE(dc.get_short(s));
    EXPECT_EQ(s, 2);
    // The long and the short used up all 6 octets, so even a single float has to fail.
    EXPECT_FALSE(dc.get_floats(&f, 1));
}

// Inside a chunked value every aligned read first steps over a chunk
// boundary that is due, consuming the next chunk's length word.
TEST(CDR, AlignedReadsStepOverChunkBoundaries) {
    CDREncoder ec(new Buffer, true, BigEndian);
    ec.put_long(4);  // chunk of one long
    ec.put_long(7);
    ec.put_long(2);  // chunk of one short
    ec.put_short(8);
    ec.put_long(-1);  // after padding: a bad chunk length
    ec.put_long(9);

    Reader r(bytes(ec), BigEndian);
    DataDecoder::ValueState vs;
    r.dc.valuestate(&vs, false);
    // Chunking is switched on by hand because this stream has no value header to announce it.
    vs.s.chunking = true;
    ASSERT_TRUE(r.dc.begin_chunk());
    // begin_chunk reads the length word 4 at offset 0, so the chunk's data runs from 4 to 8.
    // chunk_end is thus a position in the stream, not a length.
    EXPECT_EQ(vs.s.chunk_end, 8);
    Long l;
    Short s;
    ASSERT_TRUE(r.dc.get_long(l));
    EXPECT_EQ(l, 7);
    // The position equals chunk_end, so the decoder first reads the length word 2 at offset 8 and
    // then the short at 12. The new end is 12 + 2 = 14.
    ASSERT_TRUE(r.dc.get_short(s));  // crosses into the second chunk
    EXPECT_EQ(s, 8);
    EXPECT_EQ(vs.s.chunk_end, 14);
    // The next read is due for a new chunk, whose length word is -1.
    EXPECT_FALSE(r.dc.get_long(l));
}

// ------------------------------------------------------------ composites

TEST(Codec, EncapsulationAlignsFromItsStart) {
    CDREncoder ec(new Buffer, true, LittleEndian);
    ec.put_octets("abc", 3);
    DataEncoder::EncapsState st;
    // The state remembers where the length word is and which alignment base and byte order to
    // restore, so it must be kept until the matching encaps_end.
    ec.encaps_begin(st);
    ec.put_long(0x11223344);
    ec.encaps_end(st);
    // The length 8 covers the order octet, 3 octets of padding and the long, but not the padding
    // in front of the length word. The order octet is 1 for little-endian.
    EXPECT_EQ(bytes(ec), (Bytes{'a', 'b', 'c', 0, 8, 0, 0, 0, 1, 0, 0, 0, 0x44, 0x33, 0x22,
                                0x11}));
    EXPECT_EQ(ec.buffer()->walign_base(), 0u);

    // A big-endian encapsulation inside a little-endian stream.
    CDREncoder outer(new Buffer, true, LittleEndian);
    DataEncoder::EncapsState s1, s2;
    // The order is switched before encaps_begin so that the order octet and the contents are
    // big-endian. encaps_end takes the order for the length word from the state and leaves the
    // encoder in it, which is why s1.bo is set by hand.
    outer.byteorder(BigEndian);
    outer.encaps_begin(s1);
    s1.bo = LittleEndian;  // the length word goes in the outer order
    outer.put_short(1);
    outer.encaps_begin(s2);  // nested, also big-endian
    outer.put_long(2);
    outer.encaps_end(s2);
    outer.encaps_end(s1);
    EXPECT_EQ(outer.byteorder(), LittleEndian);
    outer.put_long(3);

    Reader r(bytes(outer), LittleEndian);
    DataDecoder::EncapsState d1, d2;
    ULong len;
    ASSERT_TRUE(r.dc.encaps_begin(d1, len));
    // The encapsulation holds 16 octets and the reported length leaves out the order octet. The 15
    // are 1 of padding, 2 for the short, 4 for the inner length word and 8 for the inner
    // encapsulation.
    EXPECT_EQ(len, 15u);
    EXPECT_EQ(r.dc.byteorder(), BigEndian);
    Short s;
    Long l;
    ASSERT_TRUE(r.dc.get_short(s));
    EXPECT_EQ(s, 1);
    ASSERT_TRUE(r.dc.encaps_begin(d2, len));
    EXPECT_EQ(r.dc.byteorder(), BigEndian);
    EXPECT_EQ(len, 7u);  // 3 padding + long, after the order octet
    ASSERT_TRUE(r.dc.get_long(l));
    EXPECT_EQ(l, 2);
    // The inner encapsulation has to be closed first, since each encaps_end restores what its own
    // state saved: d2 leads back to the outer contents, d1 to the little-endian stream.
    ASSERT_TRUE(r.dc.encaps_end(d2));
    ASSERT_TRUE(r.dc.encaps_end(d1));
    EXPECT_EQ(r.dc.byteorder(), LittleEndian);
    ASSERT_TRUE(r.dc.get_long(l));
    EXPECT_EQ(l, 3);
}

TEST(Codec, DecoderEncapsulationRules) {
    // Empty: accepted, no order octet read.
    Reader e(Bytes{0, 0, 0, 0, 0x55}, LittleEndian);
    DataDecoder::EncapsState st;
    ULong len = 99;
    // A length of 0 leaves no room for an order octet, so the 0x55 behind it must not be taken for
    // one. The position stops right after the length word.
    ASSERT_TRUE(e.dc.encaps_begin(st, len));
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(e.view.rpos(), 4u);
    ASSERT_TRUE(e.dc.encaps_end(st));

    // Order octet 0: big-endian inside a little-endian stream.
    Reader b(Bytes{8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 9, 0, 0, 0}, LittleEndian);
    ASSERT_TRUE(b.dc.encaps_begin(st, len));
    EXPECT_EQ(len, 7u);
    EXPECT_EQ(b.dc.byteorder(), BigEndian);
    Long l;
    ASSERT_TRUE(b.dc.get_long(l));
    EXPECT_EQ(l, 5);
    // Closing the encapsulation brings back the outer order; without that the 9 that follows would
    // be read as 0x09000000.
    ASSERT_TRUE(b.dc.encaps_end(st));
    EXPECT_EQ(b.dc.byteorder(), LittleEndian);
    ASSERT_TRUE(b.dc.get_long(l));
    EXPECT_EQ(l, 9);

    // Lengths beyond the data fail.
    Reader big(Bytes{0xff, 0xff, 0xff, 0xff, 1}, LittleEndian);
    EXPECT_FALSE(big.dc.encaps_begin(st, len));
    // The length claims 2 octets but only one follows. Failing at the start spares the caller from
    // finding out in the middle of the contents.
    Reader over(Bytes{2, 0, 0, 0, 1}, LittleEndian);
    EXPECT_FALSE(over.dc.encaps_begin(st, len));
}

// seq_begin compares the count with the octets left: 10 with 9 remaining fails, while 9 is just
// accepted. This stops a corrupt count before a caller sizes a sequence by it.
TEST(Codec, SequenceCountsAreCheckedAgainstTheData) {
    Bytes nine(9, 0);
    Bytes d = {10, 0, 0, 0};
    d.insert(d.end(), nine.begin(), nine.end());
    Reader r(d, LittleEndian);
    ULong n;
    EXPECT_FALSE(r.dc.seq_begin(n));

    d[0] = 9;
    Reader ok(d, LittleEndian);
    ASSERT_TRUE(ok.dc.seq_begin(n));
    EXPECT_EQ(n, 9u);
    EXPECT_TRUE(ok.dc.seq_end());

    Reader huge(Bytes{0xff, 0xff, 0xff, 0xff}, LittleEndian);
    EXPECT_FALSE(huge.dc.seq_begin(n));
}

TEST(Codec, DelayedSequenceCount) {
    CDREncoder ec(new Buffer, true, LittleEndian);
    ec.put_octet(1);
    DataEncoder::DelayedSeqState st;
    // Reserves an aligned word for the count, here at offset 4 after 3 octets of padding, for
    // callers that learn the number of elements only while writing them.
    ec.delayed_seq_begin(st);
    const Short three[] = {1, 2, 3};
    ec.put_shorts(three, 3);
    const ULong end = ec.buffer()->wpos();
    // The count is whatever the caller passes, so 5 is stored although three shorts were written.
    // The write position has to return to the end afterwards, or the next put would overwrite the
    // elements.
    ec.delayed_seq_end(st, 5);
    EXPECT_EQ(ec.buffer()->wpos(), end);
    EXPECT_EQ(bytes(ec), (Bytes{1, 0, 0, 0, 5, 0, 0, 0, 1, 0, 2, 0, 3, 0}));
}

TEST(Codec, BracketsExceptionsAndBuffers) {
    CDREncoder ec(new Buffer, true, LittleEndian);
    ec.struct_begin();
    ec.except_begin("IDL:X:1.0");
    ec.except_end();
    ec.struct_end();
    ec.union_begin();
    ec.union_end();
    ec.arr_begin();
    ec.arr_end();
    ec.seq_begin(2);
    ec.seq_end();
    Buffer extra;
    extra.put("zz", 2);
    ec.put_buffer(extra);
    // Struct, union, array and closing calls add no octets. The exception id goes out as a plain
    // string of length 10, ending at offset 14; two octets of padding then align the sequence
    // count, and put_buffer appends its two octets without a length.
    EXPECT_EQ(bytes(ec), (Bytes{10, 0, 0, 0, 'I', 'D', 'L', ':', 'X', ':', '1', '.', '0', 0, 0,
                                0, 2, 0, 0, 0, 'z', 'z'}));

    Reader r(bytes(ec), LittleEndian);
    std::string id;
    ULong n;
    char zz[2];
    EXPECT_TRUE(r.dc.struct_begin());
    ASSERT_TRUE(r.dc.except_begin(id));
    EXPECT_EQ(id, "IDL:X:1.0");
    EXPECT_TRUE(r.dc.except_end());
    EXPECT_TRUE(r.dc.struct_end() && r.dc.union_begin() && r.dc.union_end());
    EXPECT_TRUE(r.dc.arr_begin() && r.dc.arr_end());
    ASSERT_TRUE(r.dc.seq_begin(n));
    EXPECT_EQ(n, 2u);
    ASSERT_TRUE(r.dc.get_octets(zz, 2));
    EXPECT_FALSE(r.dc.get_octets(zz, 1));
}

// ------------------------------------------------------------ code sets

namespace {

// Brackets every item so the tests can see the coder did the work; it
// reads back what it writes.
class BracketCoder : public CodeSetCoder {
public:
    // Points to a counter owned by the test and shared by the coder and its clones, so it must
    // outlive them.
    int *clones;
    explicit BracketCoder(int *c) : clones(c) {}
    DOVA::Owned<CodeSetCoder> clone() override {
        ++*clones;
        return DOVA::Owned<CodeSetCoder>(new BracketCoder(clones));
    }
    bool isok() override { return true; }

    bool get_char(DataDecoder &dc, Char &c) override {
        Octet m;
        return dc.get_octet(m) && m == '[' && dc.get_char_raw(c);
    }
    bool get_chars(DataDecoder &dc, Char *s, ULong n) override {
        Octet m;
        return dc.get_octet(m) && m == '[' && dc.get_chars_raw(s, n);
    }
    // The bound is tested first, so a bounded string is refused before an octet is consumed.
    bool get_string(DataDecoder &dc, String_out s, ULong bound) override {
        Octet m;
        return bound == 0 && dc.get_octet(m) && m == '[' && dc.get_string_raw(s);
    }
    // Takes off the one that put_wchar adds, so 0x40 travels as 0x41. The comma expression assigns
    // the result and then yields true.
    bool get_wchar(DataDecoder &dc, WChar &c) override {
        UShort u;
        return dc.get_ushort(u) && (c = WChar(u - 1), true);
    }
    bool get_wchars(DataDecoder &, WChar *, ULong) override { return false; }
    // Accepts only the count of 1 that put_wstring writes, with no units behind it, and returns an
    // empty string that the caller must free.
    bool get_wstring(DataDecoder &dc, WString_out s, ULong) override {
        ULong n;
        if (!dc.get_ulong(n) || n != 1)
            return false;
        s = wstring_alloc(0);
        return true;
    }
    bool put_char(DataEncoder &ec, Char c) override {
        ec.put_octet('[');
        ec.put_char_raw(c);
        return true;
    }
    bool put_chars(DataEncoder &ec, const Char *s, ULong n) override {
        ec.put_octet('[');
        ec.put_chars_raw(s, n);
        return true;
    }
    bool put_string(DataEncoder &ec, const char *s, ULong bound) override {
        ec.put_octet('[');
        ec.put_string_raw(s);
        return bound == 0;
    }
    bool put_wchar(DataEncoder &ec, WChar c) override {
        ec.put_ushort(UShort(c + 1));
        return true;
    }
    bool put_wchars(DataEncoder &, const WChar *, ULong) override { return false; }
    bool put_wstring(DataEncoder &ec, const WChar *, ULong) override {
        ec.put_ulong(1);  // always the empty string
        return false;     // ignored by the encoder
    }
};

}  // namespace

TEST(Codec, CharacterDataGoesThroughTheCoder) {
    int clones = 0;
    // The final true gives the coder to the encoder, so the test must not delete it.
    CDREncoder ec(new Buffer, true, LittleEndian, new BracketCoder(&clones), true);
    ec.put_char('a');
    ec.put_char_raw('b');
    ec.put_chars("cd", 2);
    ec.put_string("ef");
    ec.put_string_raw("g");
    ec.put_wchar(0x40);
    const WChar w[] = {'x', 0};
    ec.put_wstring(w);
    // Only the coded calls produce a '[': 'b' and "g" were written raw and have none. Each
    // string's length word is still aligned, so the '[' at offset 6 is followed by one octet of
    // padding before the length at 8.
    EXPECT_EQ(bytes(ec), (Bytes{'[', 'a', 'b', '[', 'c', 'd', '[', 0, 3, 0, 0, 0, 'e', 'f', 0,
                                0, 2, 0, 0, 0, 'g', 0, 0x41, 0, 1, 0, 0, 0}));

    DataDecoder *dc = ec.decoder();
    // The decoder gets its own clone of the coder instead of sharing the encoder's, so either
    // object can be deleted first.
    EXPECT_EQ(clones, 1);
    Char c, cd[2];
    WChar wc;
    char *s = nullptr;
    WChar *ws = nullptr;
    ASSERT_TRUE(dc->get_char(c));
    EXPECT_EQ(c, 'a');
    ASSERT_TRUE(dc->get_char_raw(c));
    EXPECT_EQ(c, 'b');
    ASSERT_TRUE(dc->get_chars(cd, 2));
    ASSERT_TRUE(dc->get_string(s));
    EXPECT_STREQ(s, "ef");
    string_free(s);
    ASSERT_TRUE(dc->get_string_raw(s));
    EXPECT_STREQ(s, "g");
    string_free(s);
    ASSERT_TRUE(dc->get_wchar(wc));
    EXPECT_EQ(wc, 0x40);
    ASSERT_TRUE(dc->get_wstring(ws));
    // The string written was "x", but the coder stores an empty one, so an empty result shows that
    // both directions went through it.
    EXPECT_EQ(ws[0], 0);
    wstring_free(ws);
    // The coder's refusal is the decoder's result.
    EXPECT_FALSE(dc->get_wchars(&wc, 1));
    delete dc;

    DataEncoder *copy = ec.clone();
    EXPECT_EQ(clones, 2);
    EXPECT_NE(copy->converter(), ec.converter());
    delete copy;
}

// A length written back in front of a block that a gathering buffer
// references (a delayed count, an encapsulation's or a chunk's length)
// keeps the block: the patch writes only its own octets.
TEST(Codec, LengthsPatchedBeforeAReferencedBlockKeepIt) {
    // The gathering buffer refers to these octets instead of copying them, so the block must stay
    // alive and unchanged until the buffer has been flattened.
    const Bytes block(64, 0x5a);
    struct Case {
        const char *what;
        std::function<void(DataEncoder &)> write;
    } cases[] = {
        {"delayed count",
         [&](DataEncoder &ec) {
             DataEncoder::DelayedSeqState st;
             ec.delayed_seq_begin(st);
             ec.put_octets(block.data(), ULong(block.size()));
             ec.delayed_seq_end(st, ULong(block.size()));
         }},
        {"encapsulation",
         [&](DataEncoder &ec) {
             DataEncoder::EncapsState st;
             ec.encaps_begin(st);
             ec.put_octets(block.data(), ULong(block.size()));
             ec.encaps_end(st);
         }},
        {"chunk",
         [&](DataEncoder &ec) {
             // The state lives only as long as this call, so the encoder is handed a null state
             // before returning. Otherwise it would keep a pointer to a destroyed object.
             DataEncoder::ValueState vs;
             ec.valuestate(&vs, false);
             Long id;
             ec.value_begin("", {"IDL:V:1.0"}, true, id);
             ec.put_octets(block.data(), ULong(block.size()));
             // Ending the value closes the open chunk, and only then is the chunk's length known
             // and written in front of the block.
             ec.value_end(id);
             ec.valuestate(nullptr, false);
         }},
    };
    for (const Case &c : cases) {
        for (ByteOrder bo : {LittleEndian, BigEndian}) {
            SCOPED_TRACE(std::string(c.what) + (bo == BigEndian ? ", big-endian" : ""));
            CDREncoder flat(new Buffer, true, bo), gathered(new Buffer, true, bo);
            // With 16 given here the 64-octet block is referenced, while shorter items such as
            // length words and the repository id are copied.
            gathered.buffer()->gather(16);
            c.write(flat);
            c.write(gathered);
            EXPECT_EQ(gathered.buffer()->wpos(), flat.buffer()->wpos());
            // Exactly 64 referenced octets must remain after the patch. A patch that copied the
            // data to make room for its write would give a smaller number while the encoded octets
            // still came out right.
            EXPECT_EQ(gathered.buffer()->gathered(), block.size());
            // Joins the pieces into one run of octets, so that the result can be compared with the
            // encoder that never gathered.
            gathered.buffer()->flatten();
            EXPECT_EQ(bytes(gathered), bytes(flat));
        }
    }
}
