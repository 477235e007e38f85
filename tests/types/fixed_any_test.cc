// Fixed-point values in Anys: exact coercion to and from the other number
// types, and the standard mapping's CORBA::Fixed through from_fixed and
// to_fixed.
#include <dova/any.h>
#include <dova/minor.h>

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

using namespace CORBA;

namespace {

std::string text(const FixedBase &f)
{
    std::ostringstream os;
    os << f;
    return os.str();
}

// A source Any holding the text's number as fixed<digits, scale>.
std::function<void(Any &)> fixed_src(const char *t, UShort digits, Short scale)
{
    return [=](Any &a) {
        FixedBase f(digits, scale);
        f = FixedBase(t);
        ASSERT_TRUE(a.insert(Any::from_fixed(f, digits, scale)));
    };
}

template <class T>
std::function<void(Any &)> put(T v)
{
    return [v](Any &a) { a <<= v; };
}

template <class T>
std::function<bool(const Any &)> is(T want)
{
    return [want](const Any &a) {
        T got{};
        return (a >>= got) && got == want;
    };
}

// The destination holds fixed<digits, scale> that prints as `want`.
std::function<bool(const Any &)> is_fixed(UShort digits, Short scale, const char *want)
{
    return [=](const Any &a) {
        FixedBase got(digits, scale);
        return (a >>= Any::to_fixed(got, digits, scale)) && text(got) == want;
    };
}

struct Case {
    const char *what;
    std::function<void(Any &)> fill;
    TypeCode_var dst;
    bool ok;
    std::function<bool(const Any &)> check;
};

TypeCode_ptr fixed_tc(UShort d, Short s) { return TypeCode::create_fixed_tc(d, s); }
TypeCode_ptr dup(TypeCode_ptr t) { return TypeCode::_duplicate(t); }

}  // namespace

// Fixed values were once coerced through a double: fixed<18,0>
// 123456789012345678 became the long long ...680 and was reported a success.
TEST(FixedCoerce, ExactAndRefusedWhenTheTargetCannotHoldIt)
{
    const Case cases[] = {
        {"18 digits to longlong", fixed_src("123456789012345678", 18, 0), dup(_tc_longlong), true,
         is(LongLong(123456789012345678LL))},
        {"-18 digits to longlong", fixed_src("-123456789012345678", 18, 0), dup(_tc_longlong),
         true, is(LongLong(-123456789012345678LL))},
        {"2^63-1 to longlong", fixed_src("9223372036854775807", 19, 0), dup(_tc_longlong), true,
         is(LongLong(9223372036854775807LL))},
        {"2^63 to longlong", fixed_src("9223372036854775808", 19, 0), dup(_tc_longlong), false,
         nullptr},
        {"-2^63 to longlong", fixed_src("-9223372036854775808", 19, 0), dup(_tc_longlong), true,
         is(LongLong(-9223372036854775807LL - 1))},
        {"2^64-1 to ulonglong", fixed_src("18446744073709551615", 20, 0), dup(_tc_ulonglong), true,
         is(ULongLong(18446744073709551615ULL))},
        {"2^64 to ulonglong", fixed_src("18446744073709551616", 20, 0), dup(_tc_ulonglong), false,
         nullptr},
        {"31 digits to ulonglong", fixed_src("1234567890123456789012345678901", 31, 0),
         dup(_tc_ulonglong), false, nullptr},
        {"-1 to ulonglong", fixed_src("-1", 3, 0), dup(_tc_ulonglong), false, nullptr},
        // The value itself must lie within the range; only then is it
        // truncated toward zero.
        {"-0.9 to ulong", fixed_src("-0.9", 2, 1), dup(_tc_ulong), false, nullptr},
        {"-0.0 to ulong", fixed_src("-0.0", 2, 1), dup(_tc_ulong), true, is(ULong(0))},
        {"fraction to longlong", fixed_src("98765432109876543.21", 19, 2), dup(_tc_longlong),
         true, is(LongLong(98765432109876543LL))},
        {"-12.7 to long", fixed_src("-12.7", 3, 1), dup(_tc_long), true, is(Long(-12))},
        {"2147483647.9 to long", fixed_src("2147483647.9", 11, 1), dup(_tc_long), false, nullptr},
        {"2147483646.9 to long", fixed_src("2147483646.9", 11, 1), dup(_tc_long), true,
         is(Long(2147483646))},
        {"-2147483648.1 to long", fixed_src("-2147483648.1", 11, 1), dup(_tc_long), false,
         nullptr},
        {"2147483648 to long", fixed_src("2147483648", 10, 0), dup(_tc_long), false, nullptr},
        {"4294967295 to ulong", fixed_src("4294967295", 10, 0), dup(_tc_ulong), true,
         is(ULong(4294967295u))},
        {"-32768 to short", fixed_src("-32768", 5, 0), dup(_tc_short), true, is(Short(-32768))},
        {"-32769 to short", fixed_src("-32769", 5, 0), dup(_tc_short), false, nullptr},
        {"65535.5 to ushort", fixed_src("65535.5", 6, 1), dup(_tc_ushort), false, nullptr},
        {"65534.5 to ushort", fixed_src("65534.5", 6, 1), dup(_tc_ushort), true,
         is(UShort(65534))},
        {"65536 to ushort", fixed_src("65536", 5, 0), dup(_tc_ushort), false, nullptr},
        {"255 to octet", fixed_src("255", 3, 0), dup(_tc_octet), true,
         [](const Any &a) {
             Octet o = 0;
             return (a >>= Any::to_octet(o)) && o == 255;
         }},
        {"256 to octet", fixed_src("256", 3, 0), dup(_tc_octet), false, nullptr},
        {"1.5 to double", fixed_src("1.5", 2, 1), dup(_tc_double), true, is(Double(1.5))},
        {"0.1 to longdouble", fixed_src("0.1", 1, 1), dup(_tc_longdouble), true,
         is(LongDouble(0.1L))},
        // Between fixed types: exact, rounded half away from zero to the
        // target's scale, refused when the integer digits do not fit.
        {"31 digits to 31 digits at a lower scale",
         fixed_src("12345678901234567890123456789.05", 31, 2), fixed_tc(31, 1), true,
         is_fixed(31, 1, "012345678901234567890123456789.1")},
        {"-2.5 to fixed<3,0>", fixed_src("-2.5", 2, 1), fixed_tc(3, 0), true,
         is_fixed(3, 0, "-003")},
        {"123.45 to fixed<4,2>", fixed_src("123.45", 5, 2), fixed_tc(4, 2), false, nullptr},
        {"99.995 to fixed<4,2> (carries out)", fixed_src("99.995", 5, 3), fixed_tc(4, 2), false,
         nullptr},
        {"123.45 to fixed<3,0>", fixed_src("123.45", 5, 2), fixed_tc(3, 0), true,
         is_fixed(3, 0, "123")},
        // Into fixed types from the integers, every digit kept.
        {"longlong to fixed<18,0>", put(LongLong(123456789012345678LL)), fixed_tc(18, 0), true,
         is_fixed(18, 0, "123456789012345678")},
        {"ulonglong max to fixed<31,5>", put(ULongLong(18446744073709551615ULL)),
         fixed_tc(31, 5), true, is_fixed(31, 5, "00000018446744073709551615.00000")},
        {"longlong to fixed<17,0>", put(LongLong(123456789012345678LL)), fixed_tc(17, 0), false,
         nullptr},
        {"long 1234 to fixed<3,0>", put(Long(1234)), fixed_tc(3, 0), false, nullptr},
        {"double -12.25 to fixed<6,1>", put(Double(-12.25)), fixed_tc(6, 1), true,
         is_fixed(6, 1, "-00012.3")},
        {"double 1e-40 to fixed<5,2>", put(Double(1e-40)), fixed_tc(5, 2), true,
         is_fixed(5, 2, "000.00")},
        {"double 1e10 to fixed<5,2>", put(Double(1e10)), fixed_tc(5, 2), false, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Any src;
        c.fill(src);
        Any dst;
        dst.set_type(c.dst);
        EXPECT_EQ(c.ok, bool(src.coerce(dst)));
        if (c.ok && c.check) {
            EXPECT_TRUE(c.check(dst));
        }
        if (!c.ok) {
            EXPECT_EQ(0u, dst.length());  // refused before dst was touched
        }
    }
}

// The mapping's records: the value is rounded into fixed<d,s>, and one that
// does not fit is refused like any other mismatch.
TEST(FixedAny, MappingValuesInAndOut)
{
    Any a;
    ASSERT_TRUE(a.insert(Any::from_fixed(Fixed("1.5"), 5, 2)));
    TypeCode_var t = a.type();
    EXPECT_EQ(tk_fixed, t->kind());
    EXPECT_EQ(5, t->fixed_digits());
    EXPECT_EQ(2, t->fixed_scale());

    FixedBase base(5, 2);
    ASSERT_TRUE(a >>= Any::to_fixed(base, 5, 2));
    EXPECT_EQ("001.50", text(base));

    Fixed out;
    ASSERT_TRUE(a >>= Any::to_fixed(out, 5, 2));
    char *s = out.to_string();
    EXPECT_STREQ("1.50", s);
    string_free(s);
    EXPECT_EQ(3, out.fixed_digits());
    EXPECT_EQ(2, out.fixed_scale());

    // Another type than the Any's: refused, the value untouched.
    EXPECT_FALSE(a >>= Any::to_fixed(out, 4, 2));
    EXPECT_TRUE(out == Fixed("1.5"));

    a <<= Any::from_fixed(Fixed("-123.456"), 5, 2);
    ASSERT_TRUE(a >>= Any::to_fixed(out, 5, 2));
    EXPECT_TRUE(out == Fixed("-123.46"));

    // Digits that do not fit: the Any keeps what it had.
    EXPECT_FALSE(a.insert(Any::from_fixed(Fixed("1234.5"), 5, 2)));
    EXPECT_FALSE(a.insert(Any::from_fixed(Fixed("1"), 0, 0)));
    EXPECT_FALSE(a.insert(Any::from_fixed(Fixed("1"), 32, 0)));
    ASSERT_TRUE(a >>= Any::to_fixed(out, 5, 2));
    EXPECT_TRUE(out == Fixed("-123.46"));
    EXPECT_TRUE(a.insert(Any::from_fixed(Fixed("99999.4"), 5, 0)));
    ASSERT_TRUE(a >>= Any::to_fixed(out, 5, 0));
    EXPECT_TRUE(out == Fixed(99999));

    // A 31-digit value goes through unchanged.
    Fixed wide("-1234567890123456789012345678.901");
    ASSERT_TRUE(a.insert(Any::from_fixed(wide, 31, 3)));
    ASSERT_TRUE(a >>= Any::to_fixed(out, 31, 3));
    EXPECT_TRUE(out == wide);
}
