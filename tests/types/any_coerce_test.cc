/*
 * Checks how an Any's value is converted to the type another Any was given, and the numeric holder
 * ConstValue with its range checks. A table drives most of it: each row fills a source, names a
 * destination type and says whether coerce must succeed and what must come out. The destination
 * has to get its type by set_type before coerce is called, since that type is the target. The
 * remaining tests take the cases a row cannot show, such as aliases, fixed, bounded strings and a
 * source without a value.
 */
#include <dova/any.h>

#include <dova/orb_excepts.h>

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <string>

using namespace CORBA;

namespace {

struct Case {
    const char *what;
    std::function<void(Any &)> fill;  // the source value
    TypeCode_ptr *dst;                // the destination type
    bool ok;
    std::function<bool(const Any &)> check;  // the coerced value
};

template <class T>
std::function<void(Any &)> put(T v)
{
    // The value is captured by copy. For a string literal T is a pointer, which stays good because
    // literals last for the whole program.
    return [v](Any &a) { a <<= v; };
}

template <class T>
std::function<bool(const Any &)> is(T want)
{
    return [want](const Any &a) {
        T got{};
        // Extraction demands the exact type, so this checks the type of the coerced value along
        // with the number.
        return (a >>= got) && got == want;
    };
}

// An empty function for the refused rows; the loop tests a check before it calls it.
const std::function<bool(const Any &)> none;

TEST(Coerce, FollowsTheTable)
{
    // Integers must fit the target range, while floating values lose their fraction towards zero:
    // -2.9 gives -2. Yet -0.5 to ushort is refused, although cutting it would give 0. 1e19 lies
    // above the longlong limit of about 9.2e18 but below the ulonglong limit of about 1.8e19.
    // 2^63+1 needs 64 significant bits, more than a double has, and comes out as 2^63.
    const Case cases[] = {
        {"long 70000 to short", put(Long(70000)), &_tc_short, false, none},
        {"long -32768 to short", put(Long(-32768)), &_tc_short, true, is(Short(-32768))},
        {"long 300 to octet", put(Long(300)), &_tc_octet, false, none},
        {"long 255 to octet", put(Long(255)), &_tc_octet, true,
         [](const Any &a) {
             Octet o = 0;
             return (a >>= Any::to_octet(o)) && o == 255;
         }},
        {"long -1 to ulong", put(Long(-1)), &_tc_ulong, false, none},
        {"ushort 65535 to short", put(UShort(65535)), &_tc_short, false, none},
        {"ulong 4e9 to longlong", put(ULong(4000000000u)), &_tc_longlong, true,
         is(LongLong(4000000000LL))},
        {"longlong 2^40 to long", put(LongLong(1) << 40), &_tc_long, false, none},
        {"longlong -5 to ulonglong", put(LongLong(-5)), &_tc_ulonglong, false, none},
        {"float 1.5 to long", put(Float(1.5f)), &_tc_long, true, is(Long(1))},
        {"double -2.9 to long", put(Double(-2.9)), &_tc_long, true, is(Long(-2))},
        {"double 1e10 to long", put(Double(1e10)), &_tc_long, false, none},
        {"double -0.5 to ushort", put(Double(-0.5)), &_tc_ushort, false, none},
        {"double 1e300 to float", put(Double(1e300)), &_tc_float, false, none},
        {"double 2.5 to float", put(Double(2.5)), &_tc_float, true, is(Float(2.5f))},
        {"ulonglong 2^63+1 to double", put(ULongLong((ULongLong(1) << 63) + 1)), &_tc_double,
         true, is(Double(9223372036854775808.0))},
        {"long 3 to longdouble", put(Long(3)), &_tc_longdouble, true, is(LongDouble(3))},
        {"double 1e19 to longlong", put(Double(1e19)), &_tc_longlong, false, none},
        {"double 1e19 to ulonglong", put(Double(1e19)), &_tc_ulonglong, true,
         is(ULongLong(10000000000000000000ULL))},
        {"char 233 to wchar", put(Any::from_char(char(233))), &_tc_wchar, true,
         [](const Any &a) {
             // Where plain char is signed, char(233) is negative; the wide result must be 233 and
             // not a sign-extended number.
             WChar w = 0;
             return (a >>= Any::to_wchar(w)) && w == 233;
         }},
        {"char to long", put(Any::from_char('a')), &_tc_long, false, none},
        {"wchar 300 to char", put(Any::from_wchar(300)), &_tc_char, false, none},
        {"wchar 65 to char", put(Any::from_wchar(65)), &_tc_char, true,
         [](const Any &a) {
             Char c = 0;
             return (a >>= Any::to_char(c)) && c == 'A';
         }},
        {"boolean to long", put(Any::from_boolean(1)), &_tc_long, false, none},
        {"string to wstring", put("h\xe9"), &_tc_wstring, true,
         [](const Any &a) {
             const WChar *w = nullptr;
             return (a >>= w) && w[0] == 'h' && w[1] == 0xe9 && w[2] == 0;
         }},
        {"string to long", put("12"), &_tc_long, false, none},
    };
    for (const Case &c : cases) {
        Any src;
        c.fill(src);
        Any dst;
        dst.set_type(*c.dst);
        EXPECT_EQ(bool(src.coerce(dst)), c.ok) << c.what;
        if (c.ok && c.check) {
            EXPECT_TRUE(c.check(dst)) << c.what;
        }
        if (!c.ok) {
            // Refused before dst was touched.
            TypeCode_var t = dst.type();
            EXPECT_TRUE(t->equal(*c.dst)) << c.what;
            EXPECT_EQ(dst.length(), 0u) << c.what;
        }
    }
}

TEST(Coerce, EqualTypesCopy)
{
    TypeCode_var al = TypeCode::create_alias_tc("IDL:AL:1.0", "AL", _tc_long);
    Any src(al, nullptr);
    ASSERT_TRUE(src.insert(Long(9)));
    Any dst;
    dst <<= Long(0);
    ASSERT_TRUE(src.coerce(dst));
    TypeCode_var t = dst.type();
    // Long and its alias count as equal types, so the value is copied whole instead of converted.
    EXPECT_EQ(t->kind(), tk_alias);  // dst carries the source's TypeCode
    Long l;
    EXPECT_TRUE(dst >>= l);
    EXPECT_EQ(l, 9);
}

TEST(Coerce, FixedBothWays)
{
    FixedBase f("123.45");
    Any src;
    ASSERT_TRUE(src.insert(Any::from_fixed(f, 5, 2)));
    Any dst;
    dst.set_type(_tc_long);
    ASSERT_TRUE(src.coerce(dst));
    Long l;
    ASSERT_TRUE(dst >>= l);
    EXPECT_EQ(l, 123);

    TypeCode_var ft = TypeCode::create_fixed_tc(6, 1);
    Any from;
    // -12.25 is exact in binary and lies midway between the two neighbours with one decimal, so
    // either rounding is accepted below.
    from <<= Double(-12.25);
    Any fx;
    fx.set_type(ft);
    ASSERT_TRUE(from.coerce(fx));
    FixedBase out(6, 1);
    ASSERT_TRUE(fx >>= Any::to_fixed(out, 6, 1));
    EXPECT_TRUE(out == FixedBase("-12.3") || out == FixedBase("-12.2"));
}

// The insertion into dst is what decides.
TEST(Coerce, FailedInsertionIsReported)
{
    TypeCode_var b3 = TypeCode::create_string_tc(3);
    Any src;
    src <<= "abcdef";
    Any dst;
    dst.set_type(b3);
    EXPECT_FALSE(src.coerce(dst));

    const WChar w[] = {'a', 'b', 'c', 'd', 0};
    Any ws;
    ws <<= static_cast<const WChar *>(w);
    Any d2;
    d2.set_type(b3);
    EXPECT_FALSE(ws.coerce(d2));
    // The same four characters fail at a bound of 3 and pass at 5, so it is the length and not the
    // wide source that decides.
    TypeCode_var b5 = TypeCode::create_string_tc(5);
    Any d3;
    d3.set_type(b5);
    EXPECT_TRUE(ws.coerce(d3));
    const char *s;
    EXPECT_TRUE(d3 >>= Any::to_string(s, 5));
    EXPECT_STREQ(s, "abcd");
}

// A source without its value gives no number to convert.
TEST(Coerce, SourceWithoutValueFails)
{
    Any src(_tc_long, nullptr);
    Any dst;
    dst.set_type(_tc_short);
    EXPECT_FALSE(src.coerce(dst));

    // With equal types there is nothing to convert, and the copy must fail just the same.
    Any same;
    same.set_type(_tc_long);
    EXPECT_FALSE(src.coerce(same));
}

TEST(ConstValue, RangesAndConversions)
{
    DOVA::ConstValue v;
    EXPECT_EQ(v.to_signed(), 0);
    v.from_unsigned(~0ULL);
    // Taken as signed, ~0ULL would be -1 and lie within this range; the holder must remember that
    // it was given an unsigned number.
    EXPECT_FALSE(v.signed_range(-1, 100));
    EXPECT_TRUE(v.unsigned_range(~0ULL));
    EXPECT_GT(v.to_float(), 1.8e19);
    v.from_signed(-1);
    EXPECT_FALSE(v.unsigned_range(10));
    EXPECT_TRUE(v.signed_range(-1, 0));
    v.from_float(-7.9);
    EXPECT_EQ(v.to_signed(), -7);
    EXPECT_TRUE(v.float_range(-8, 0));
    EXPECT_FALSE(v.unsigned_range(100));
}

}  // namespace
