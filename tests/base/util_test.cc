// Text, number, wide-string, URL, hash, pattern and IEEE helpers.
#include <dova/string.h>
#include "util.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

// Pins down exact results of the base helpers, mostly by comparing them with literal values or
// tables of cases; the hash is also checked against a second computation written out in its test.
// URL results are heap strings, so the tests hand them back through CORBA::string_free, with a
// cast for decoded octets. The IEEE tests write expected images in big-endian order and go through
// a few local functions that reverse octets on little-endian hosts, so one set of constants serves
// both byte orders. The tests share no state and can run in any order.
TEST(Text, Decimal)
{
    EXPECT_EQ(xdec(-5), "-5");
    EXPECT_EQ(xdec(0), "0");
    EXPECT_EQ(xdec(1234567), "1234567");
    EXPECT_EQ(xdec(uint64_t(1) << 40), "1099511627776");
    // The magnitude of INT64_MIN does not fit in int64_t, so a conversion that simply negates the
    // value would overflow here.
    EXPECT_EQ(xdec(INT64_MIN), "-9223372036854775808");
    EXPECT_EQ(xdec(UINT64_MAX), "18446744073709551615");
    // This is above the signed 32-bit maximum; passing through a signed 32-bit type would print
    // -294967296.
    EXPECT_EQ(xdec(4000000000u), "4000000000");
    EXPECT_EQ(xdec(CORBA::Long(-1)), "-1");
}

TEST(Text, ErrorText)
{
    EXPECT_EQ(xstrerror(ENOENT), std::strerror(ENOENT));
    // A number the system has no message for gives "error N", not the C library's own wording.
    EXPECT_EQ(xstrerror(987654), "error 987654");
}

TEST(WideStrings, LengthCompareCopy)
{
    const CORBA::WChar abc[] = {'a', 'b', 'c', 0}, ab[] = {'a', 'b', 0},
                       high[] = {'a', 0xFFFF, 0}, empty[] = {0};
    EXPECT_EQ(xwcslen(abc), 3u);
    EXPECT_EQ(xwcslen(empty), 0u);
    EXPECT_EQ(xwcscmp(abc, abc), 0);
    EXPECT_EQ(xwcscmp(ab, abc), -1);
    EXPECT_EQ(xwcscmp(abc, ab), 1);
    EXPECT_EQ(xwcscmp(abc, high), -1);  // units compare unsigned
    EXPECT_EQ(xwcscmp(empty, empty), 0);

    // Filling with 9 makes a unit that was never written distinguishable from a written 0.
    CORBA::WChar buf[6] = {9, 9, 9, 9, 9, 9};
    EXPECT_EQ(xwcscpy(buf, ab), buf);
    EXPECT_EQ(buf[2], 0);
    EXPECT_EQ(buf[3], 9);

    CORBA::WChar buf2[6] = {9, 9, 9, 9, 9, 9};
    xwcsncpy(buf2, abc, 2);  // stops after n units, no terminator
    EXPECT_EQ(buf2[1], 'b');
    EXPECT_EQ(buf2[2], 9);
    xwcsncpy(buf2, ab, 5);  // stops after copying the 0, no padding
    EXPECT_EQ(buf2[2], 0);
    EXPECT_EQ(buf2[3], 9);
}

TEST(Url, Encode)
{
    const CORBA::Octet a[] = {'a', ' ', 0xFF};
    char *s = dova_url_encode(a, 3);
    // 0x20 and 0xFF become escapes with lowercase hex digits, while 'a' passes through as it is.
    EXPECT_STREQ(s, "a%20%ff");
    CORBA::string_free(s);

    // The length is passed explicitly, so a zero octet is data to be escaped and does not end the
    // input.
    const CORBA::Octet z[] = {0};
    s = dova_url_encode(z, 1);
    EXPECT_STREQ(s, "%00");
    CORBA::string_free(s);

    const char *plain = "AZaz09!$&'()*+,-./:;=?~@";
    s = dova_url_encode(reinterpret_cast<const CORBA::Octet *>(plain),
                        CORBA::ULong(std::strlen(plain)));
    EXPECT_STREQ(s, plain);
    CORBA::string_free(s);

    // '%' itself has to be escaped (0x25 gives %25); left bare, the decoder would take it for the
    // start of an escape.
    s = dova_url_encode(reinterpret_cast<const CORBA::Octet *>("#%\"<"), 4);
    EXPECT_STREQ(s, "%23%25%22%3c");
    CORBA::string_free(s);
}

TEST(Url, Decode)
{
    struct {
        const char *text;
        bool ok;
        std::vector<CORBA::Octet> want;
    } cases[] = {
        {"a%2fb", true, {'a', '/', 'b'}},
        {"a%2Fb", true, {'a', '/', 'b'}},  // uppercase digits from other systems
        {"%00x%FF", true, {0, 'x', 0xFF}},
        {"", true, {}},
        {"plain", true, {'p', 'l', 'a', 'i', 'n'}},
        {"a%2", false, {}},
        {"a%", false, {}},
        {"%g0", false, {}},
        {"%0g", false, {}},
    };
    for (auto &c : cases) {
        // The odd starting value shows that the decoder sets the length itself, above all for the
        // empty text, where it must become 0.
        CORBA::ULong len = 999;
        CORBA::Octet *o = dova_url_decode(c.text, len);
        // Malformed escapes, cut short or with a non-hex digit, give a null result, so there is
        // nothing to free.
        if (!c.ok) {
            EXPECT_EQ(o, nullptr) << c.text;
            continue;
        }
        ASSERT_NE(o, nullptr) << c.text;
        EXPECT_EQ(std::vector<CORBA::Octet>(o, o + len), c.want) << c.text;
        // A 0 octet follows the decoded data and is not counted in len.
        EXPECT_EQ(o[len], 0) << c.text;
        CORBA::string_free(reinterpret_cast<char *>(o));
    }
}

TEST(Url, RoundTripOfEveryOctet)
{
    std::vector<CORBA::Octet> all(256);
    for (int i = 0; i < 256; ++i)
        all[i] = CORBA::Octet(i);
    char *s = dova_url_encode(all.data(), 256);
    CORBA::ULong len = 0;
    CORBA::Octet *o = dova_url_decode(s, len);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(std::vector<CORBA::Octet>(o, o + len), all);
    CORBA::string_free(s);
    CORBA::string_free(reinterpret_cast<char *>(o));
}

TEST(Hash, Values)
{
    EXPECT_EQ(dova_string_hash("", 1000), 0u);
    EXPECT_EQ(dova_string_hash("", 1), 0u);
    EXPECT_EQ(dova_string_hash("a", 1000), 97u);
    // A modulus of 0 yields 0 instead of a division by zero.
    EXPECT_EQ(dova_string_hash("a", 0), 0u);
    EXPECT_EQ(dova_string_hash("ab", 100000), 97u * 16 + 98);

    // Reference computation, including the fold of the top bits and
    // characters above 0x7F taken as negative.
    auto ref = [](const char *s, uint32_t m) {
        uint32_t h = 0;
        for (; *s; ++s) {
            // The character is sign-extended before the addition: 0xE9 counts as -23, which adds
            // 0xFFFFFFE9 modulo 2^32.
            h = (h << 4) + uint32_t(int32_t(static_cast<signed char>(*s)));
            // The top four bits are folded into bits 4 to 7 and then cleared: 0x12345678 has g =
            // 0x10000000 and becomes 0x02345668. That keeps h below 2^28, so the next shift by
            // four loses nothing.
            uint32_t g = h & 0xF0000000u;
            if (g)
                h = (h ^ (g >> 24)) ^ g;
        }
        return h % m;
    };
    const char *texts[] = {"_get_interface_name", "describe_contents", "\xe9\xff\x80 abc",
                           "a very long operation name that folds many times"};
    for (const char *t : texts) {
        // Since h stays below 2^28, this modulus leaves it unchanged and the full hash is
        // compared; 37 then checks the reduction.
        EXPECT_EQ(dova_string_hash(t, 0xFFFFFFFFu), ref(t, 0xFFFFFFFFu)) << t;
        EXPECT_EQ(dova_string_hash(t, 37), ref(t, 37)) << t;
    }
}

TEST(Fnmatch, Patterns)
{
    // Some rows need a star to retry: for "abcabd" against "*abd" the first "ab" is followed by
    // 'c', so the match must start again at the second one. In "a[*]b" the star stands inside a
    // class and is a literal character. The text octet 0xE1 loses its high bit and becomes 0x61,
    // 'a'.
    struct {
        const char *text, *pattern;
        bool want;
    } cases[] = {
        {"IDL:foo/Bar:1.0", "IDL:*", true},
        {"IDL:", "IDL:*", true},
        {"IDX:foo", "IDL:*", false},
        {"abc", "a?c", true},
        {"ac", "a?c", false},
        {"a", "a?", false},
        {"bx", "[a-c]x", true},
        {"dx", "[a-c]x", false},
        {"x", "[]x", false},  // an empty class matches nothing
        {"bq", "[xb]q", true},
        {"b", "[ab", true},  // unclosed class, closed at the end when matched
        {"c", "[ab", false},
        {"abc", "abc", true},
        {"abcd", "abc", false},
        {"ab", "abc", false},
        {"", "*", true},
        {"", "", true},
        {"x", "", false},
        {"", "?", false},
        {"abcabd", "*abd", true},
        {"abcabe", "*ab?d", false},
        {"xaybzc", "*a*b*c", true},
        {"xaybz", "*a*b*c", false},
        {"a*b", "a[*]b", true},
        {"\xe1", "a", true},  // text characters lose their high bit
        {"a", "\xe1", false},  // pattern characters above 0x7F never match
    };
    for (auto &c : cases)
        EXPECT_EQ(dova_fnmatch(c.text, c.pattern), c.want) << c.text << " ~ " << c.pattern;
}

TEST(Fnmatch, ManyStarsStayFast)
{
    // Backtracking over every suffix for each star would take far too long.
    std::string text(4000, 'a');
    std::string pattern;
    for (int i = 0; i < 30; ++i)
        pattern += "*a";
    // No 'b' occurs in the text yet, so the mismatch shows only at the last part of the pattern,
    // after all the earlier stars have had their choices.
    pattern += "*b";
    EXPECT_FALSE(dova_fnmatch(text.c_str(), pattern.c_str()));
    text += 'b';
    EXPECT_TRUE(dova_fnmatch(text.c_str(), pattern.c_str()));
}

// ------------------------------------------------------------------ IEEE

namespace {

// The machine-order image as big-endian octets, for comparing with the
// wire form.
template <size_t N>
std::vector<CORBA::Octet> big_endian(const CORBA::Octet (&img)[N])
{
    std::vector<CORBA::Octet> v(img, img + N);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::reverse(v.begin(), v.end());
#endif
    return v;
}

// The octets are taken by value because they may be reversed in place. Their count must not exceed
// N, as the copy does not check it.
template <size_t N>
void from_big_endian(CORBA::Octet (&img)[N], std::vector<CORBA::Octet> be)
{
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::reverse(be.begin(), be.end());
#endif
    std::copy(be.begin(), be.end(), img);
}

// Joins two halves into the 16 octets of a binary128 image, highest octet first. hi holds the
// sign, the 15 exponent bits and the top 48 fraction bits; lo holds the other 64 fraction bits.
std::vector<CORBA::Octet> be128(uint64_t hi, uint64_t lo)
{
    std::vector<CORBA::Octet> v;
    for (int i = 7; i >= 0; --i)
        v.push_back(CORBA::Octet(hi >> (i * 8)));
    for (int i = 7; i >= 0; --i)
        v.push_back(CORBA::Octet(lo >> (i * 8)));
    return v;
}

std::vector<CORBA::Octet> ld_image(CORBA::LongDouble v)
{
    CORBA::Octet img[16];
    dova_ldouble2ieee(img, v);
    return big_endian(img);
}

CORBA::LongDouble ld_value(uint64_t hi, uint64_t lo)
{
    CORBA::Octet img[16];
    from_big_endian(img, be128(hi, lo));
    CORBA::LongDouble v;
    dova_ieee2ldouble(img, v);
    return v;
}

}  // namespace

TEST(Ieee, FloatAndDouble)
{
    CORBA::Octet f4[4], d8[8];
    dova_float2ieee(f4, 1.0f);
    EXPECT_EQ(big_endian(f4), (std::vector<CORBA::Octet>{0x3F, 0x80, 0, 0}));
    // Negative zero is written without its sign, as an all-zero image.
    dova_float2ieee(f4, -0.0f);
    EXPECT_EQ(big_endian(f4), (std::vector<CORBA::Octet>{0, 0, 0, 0}));
    // A NaN is written as one fixed pattern: all exponent bits set and a nonzero fraction.
    dova_float2ieee(f4, std::nanf(""));
    EXPECT_EQ(big_endian(f4), (std::vector<CORBA::Octet>{0x7F, 0x80, 0, 1}));
    CORBA::Float f;
    dova_float2ieee(f4, -1.5e-40f);  // subnormal
    dova_ieee2float(f4, f);
    EXPECT_EQ(f, -1.5e-40f);

    dova_double2ieee(d8, 1.0);
    EXPECT_EQ(big_endian(d8), (std::vector<CORBA::Octet>{0x3F, 0xF0, 0, 0, 0, 0, 0, 0}));
    dova_double2ieee(d8, std::nan(""));
    EXPECT_EQ(big_endian(d8), (std::vector<CORBA::Octet>{0x7F, 0xF0, 0, 1, 0, 0, 0, 1}));
    dova_double2ieee(d8, -0.0);
    EXPECT_EQ(big_endian(d8), std::vector<CORBA::Octet>(8, 0));

    CORBA::Double d;
    from_big_endian(d8, {0x3F, 0xF0, 0, 0, 0, 0, 0, 0});
    dova_ieee2double(d8, d);
    EXPECT_EQ(d, 1.0);
    from_big_endian(d8, {0xFF, 0xF0, 0, 0, 0, 0, 0, 0});
    dova_ieee2double(d8, d);
    EXPECT_TRUE(std::isinf(d) && d < 0);
    // The same exponent with a zero fraction would be infinity; a single fraction bit makes it a
    // NaN.
    from_big_endian(d8, {0x7F, 0xF0, 0, 0, 0, 0, 0, 2});
    dova_ieee2double(d8, d);
    EXPECT_TRUE(std::isnan(d));
    from_big_endian(d8, {0x80, 0, 0, 0, 0, 0, 0, 0});
    dova_ieee2double(d8, d);
    EXPECT_EQ(d, 0.0);
    // -0.0 compares equal to 0.0, so only the sign bit shows that the sign was dropped on reading.
    EXPECT_FALSE(std::signbit(d));

    // The last two values are subnormal doubles, 4.9e-324 being the smallest there is.
    for (double v : {3.141592653589793, -2.5e300, 4.9e-324, -1e-310}) {
        dova_double2ieee(d8, v);
        dova_ieee2double(d8, d);
        EXPECT_EQ(d, v);
    }
}

TEST(Ieee, LongDoubleImages)
{
    EXPECT_EQ(ld_image(1.0L), be128(0x3FFF000000000000ull, 0));
    // -2.5 is -1.25 * 2^1: the exponent field is 0x4000, the sign bit makes it 0xC000, and the
    // fraction .25 sets the second-highest fraction bit.
    EXPECT_EQ(ld_image(-2.5L), be128(0xC000400000000000ull, 0));
    EXPECT_EQ(ld_image(0.0L), be128(0, 0));
    EXPECT_EQ(ld_image(-0.0L), be128(0, 0));
    EXPECT_EQ(ld_image(OSMath::infinityl(true)), be128(0xFFFF000000000000ull, 0));
    EXPECT_EQ(ld_image(OSMath::infinityl(false)), be128(0x7FFF000000000000ull, 0));
    // The sign of a NaN is dropped too: the image starts with 0x7FFF although the value was
    // negated.
    EXPECT_EQ(ld_image(-OSMath::nanl()), be128(0x7FFF000100000001ull, 0x0000000100000001ull));

    // All 64 significand bits survive: 1 + 2^-63 has its lowest bit set.
    CORBA::LongDouble fine = 1.0L + std::ldexp(1.0L, -63);
    // The lowest of the 112 fraction bits weighs 2^-112, so 2^-63 lands on bit 112 - 63 = 49 of
    // the low half.
    EXPECT_EQ(ld_image(fine), be128(0x3FFF000000000000ull, 1ull << 49));
    // Smallest x87 subnormal, 2^-16445.
    EXPECT_EQ(ld_image(std::ldexp(1.0L, -16445)), be128(0, 1ull << 49));
    // Largest finite value.
    EXPECT_EQ(ld_image(LDBL_MAX), be128(0x7FFEFFFFFFFFFFFFull, 0xFFFE000000000000ull));
}

TEST(Ieee, LongDoubleRoundTripKeepsEveryBit)
{
    // The list mixes normal values, both ends of the range and subnormals such as LDBL_MIN / 3,
    // whose images have a zero exponent field.
    const CORBA::LongDouble values[] = {
        1.0L, -2.5L, 3.14159265358979323846264338327950288L, 1.0L + std::ldexp(1.0L, -63),
        LDBL_MAX, -LDBL_MIN, LDBL_MIN / 3, std::ldexp(1.0L, -16445), 1e4000L, -7e-4000L,
        0.1L};
    for (CORBA::LongDouble v : values) {
        CORBA::Octet img[16];
        dova_ldouble2ieee(img, v);
        CORBA::LongDouble back = 0;
        dova_ieee2ldouble(img, back);
        // The cast to double serves only the failure message; values such as 1e4000L are outside
        // double's range and print as infinity.
        EXPECT_EQ(back, v) << double(v);
    }
}

TEST(Ieee, LongDoubleReading)
{
    EXPECT_EQ(ld_value(0x3FFF000000000000ull, 0), 1.0L);
    CORBA::LongDouble v = ld_value(0xFFFF000000000000ull, 0);
    EXPECT_TRUE(std::isinf(v) && v < 0);
    // This bit lies below what the host can hold, so NaN has to be recognized before the fraction
    // is shortened; otherwise the value would turn into infinity.
    EXPECT_TRUE(std::isnan(ld_value(0x7FFF000000000000ull, 1)));  // lowest fraction bit only
    v = ld_value(0x8000000000000000ull, 0);  // negative zero reads as +0
    EXPECT_EQ(v, 0.0L);
    EXPECT_FALSE(std::signbit(v));

    // Fraction bits below the host's precision are rounded to nearest even.
    const uint64_t half = 1ull << 48;
    // The host's last bit is bit 49 of the low half, so bit 48 is exactly half a unit, and one
    // less than that rounds down.
    EXPECT_EQ(ld_value(0x3FFF000000000000ull, half - 1), 1.0L);
    EXPECT_EQ(ld_value(0x3FFF000000000000ull, half), 1.0L);  // tie, stays even
    EXPECT_EQ(ld_value(0x3FFF000000000000ull, half + 1), 1.0L + std::ldexp(1.0L, -63));
    // Bit 49 makes the kept fraction odd, so the tie goes up from 1 + 2^-63 to 1 + 2 * 2^-63,
    // which is 1 + 2^-62.
    EXPECT_EQ(ld_value(0x3FFF000000000000ull, (1ull << 49) | half),
              1.0L + std::ldexp(1.0L, -62));  // tie from odd rounds up
    // Rounding up the all-ones fraction carries into the exponent.
    EXPECT_EQ(ld_value(0x3FFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull), 2.0L);
    // ... and out of range at the top.
    v = ld_value(0x7FFEFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull);
    // Rounding carries past LDBL_MAX, and the result is infinity rather than the largest finite
    // value.
    EXPECT_TRUE(std::isinf(v) && v > 0);
    // binary128 subnormals finer than the host's become 0 or its smallest.
    EXPECT_EQ(ld_value(0, 1), 0.0L);
    // Subnormal images count in units of 2^-16494, so 2^49 of them make the host's smallest value,
    // 2^-16445. Just over half of that rounds up to it, while the single unit above falls to 0.
    EXPECT_EQ(ld_value(0, (1ull << 48) + 1), std::ldexp(1.0L, -16445));
    // A subnormal rounding up into the smallest normal.
    EXPECT_EQ(ld_value(0x0000FFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull), LDBL_MIN);
}

TEST(OSMathTest, InfinitiesAndNaNs)
{
    EXPECT_TRUE(OSMath::is_infinity(OSMath::infinity(false)));
    EXPECT_GT(OSMath::infinity(false), 0);
    // The argument selects the sign: true gives negative infinity.
    EXPECT_LT(OSMath::infinity(true), 0);
    EXPECT_LT(OSMath::infinityl(true), 0);
    EXPECT_TRUE(OSMath::is_nan(OSMath::nan()));
    EXPECT_TRUE(OSMath::is_nan(OSMath::nanl()));
    // A NaN has the same exponent bits as an infinity, so the two predicates must also tell them
    // apart by the fraction.
    EXPECT_FALSE(OSMath::is_infinity(OSMath::nan()));
    EXPECT_FALSE(OSMath::is_infinity(1.0));
    EXPECT_FALSE(OSMath::is_nan(1.0));
    EXPECT_TRUE(OSMath::is_infinity(OSMath::infinityl(false)));
}
