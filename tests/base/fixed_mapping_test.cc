// CORBA::Fixed of the standard C++ mapping: construction, the IDL result
// shapes of arithmetic, the 31-digit limit, conversions, text and streams,
// and its meeting points with FixedBase.

#include <dova/fixed.h>
#include <dova/minor.h>
#include <dova/string.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iomanip>
#include <limits>
#include <sstream>
#include <string>

using CORBA::Fixed;
using CORBA::ULong;

namespace {

// to_string() hands over a CORBA string that the caller frees, so the text is copied into a
// std::string first and then released.
std::string str(const Fixed &f)
{
    char *s = f.to_string();
    std::string r(s);
    CORBA::string_free(s);
    return r;
}

// The DATA_CONVERSION minor code `run` raises; 0 when it raises nothing.
ULong refusal(const std::function<void()> &run)
{
    try {
        run();
    } catch (const CORBA::DATA_CONVERSION &e) {
        // 0 is the answer for "nothing raised", so an exception that carries minor 0 is reported
        // as all ones to keep the two apart. Exceptions of other classes are not caught and fail
        // the test.
        return e.minor() ? e.minor() : ~ULong(0);
    }
    return 0;
}

// One expected outcome. With a minor code set, text, digits and scale are not looked at, and the
// tables fill them with "" and 0.
struct Shape {
    const char *what;
    std::function<Fixed()> make;
    std::string text;
    // Digits counts both sides of the point and scale those after it: "1.50" has 3 and 2. Zeros
    // after the point count too, so "-0.005" has 3 and 3, while the lone 0 before the point
    // doesn't count.
    int digits, scale;
    ULong minor;  // not 0: make() raises DATA_CONVERSION with this code
};

void check(const Shape &c)
{
    SCOPED_TRACE(c.what);
    if (c.minor) {
        EXPECT_EQ(c.minor, refusal([&] { c.make(); }));
        // A refused construction leaves no value to compare, and calling make() again below would
        // let the exception escape.
        return;
    }
    Fixed f = c.make();
    EXPECT_EQ(c.text, str(f));
    EXPECT_EQ(c.digits, f.fixed_digits());
    EXPECT_EQ(c.scale, f.fixed_scale());
}

// Repeats any digit, not just threes: the tables also use it for runs of sixes and zeros.
const std::string thirds(size_t n, char d) { return std::string(n, d); }

}  // namespace

TEST(FixedMapping, Construction)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Doubles and text are treated differently. A double is cut to what fits, so 1e-40 becomes 0
    // and 1/3 keeps 14 digits, but text is refused when a nonzero digit would be lost, as with
    // 5E-5405. Surplus zeros in text may go: 1 followed by a long run of zeros keeps 30 of them,
    // for 31 digits. Too many integer digits give FixedRange, too many significant fraction digits
    // FixedScaleRange.
    const Shape cases[] = {
        {"default", [] { return Fixed(); }, "0", 1, 0, 0},
        {"int 1200", [] { return Fixed(1200); }, "1200", 4, 0, 0},
        {"short -7", [] { return Fixed(CORBA::Short(-7)); }, "-7", 1, 0, 0},
        {"unsigned", [] { return Fixed(4000000000u); }, "4000000000", 10, 0, 0},
        {"long long min",
         [] { return Fixed(std::numeric_limits<CORBA::LongLong>::min()); },
         "-9223372036854775808", 19, 0, 0},
        {"unsigned long long max",
         [] { return Fixed(std::numeric_limits<CORBA::ULongLong>::max()); },
         "18446744073709551615", 20, 0, 0},
        {"double 0.1", [] { return Fixed(0.1); }, "0.1", 1, 1, 0},
        {"double -2.5", [] { return Fixed(-2.5); }, "-2.5", 2, 1, 0},
        {"double 1e20", [] { return Fixed(1e20); }, "100000000000000000000", 21, 0, 0},
        {"double 1/3", [] { return Fixed(1.0 / 3); }, "0.33333333333333", 14, 14, 0},
        {"double 1e-40", [] { return Fixed(1e-40); }, "0", 1, 0, 0},
        {"double 1.5e-30", [] { return Fixed(1.5e-30); }, "0.0000000000000000000000000000015",
         31, 31, 0},
        {"long double 0.75", [] { return Fixed(0.75L); }, "0.75", 2, 2, 0},
        {"double 1e40", [] { return Fixed(1e40); }, "", 0, 0, DOVA::Minor::FixedRange},
        {"double NaN", [=] { return Fixed(nan); }, "", 0, 0, DOVA::Minor::FixedRange},
        {"double -inf", [=] { return Fixed(-inf); }, "", 0, 0, DOVA::Minor::FixedRange},
        // Text keeps every digit it writes, the scale as written.
        {"text 1.50", [] { return Fixed("1.50"); }, "1.50", 3, 2, 0},
        {"text 007", [] { return Fixed("007"); }, "7", 1, 0, 0},
        {"text -0.005", [] { return Fixed("-0.005"); }, "-0.005", 3, 3, 0},
        {"text +12.5d", [] { return Fixed("+12.5d"); }, "12.5", 3, 1, 0},
        {"text with blanks and D", [] { return Fixed("  3.25D \n"); }, "3.25", 3, 2, 0},
        {"text 1.5e3", [] { return Fixed("1.5e3"); }, "1500", 4, 0, 0},
        {"text 0.000", [] { return Fixed("0.000"); }, "0.000", 3, 3, 0},
        {"text -0", [] { return Fixed("-0"); }, "0", 1, 0, 0},
        {"text .5", [] { return Fixed(".5"); }, "0.5", 1, 1, 0},
        {"text 31 digits", [] { return Fixed("-123456789012345678901.2345678901"); },
         "-123456789012345678901.2345678901", 31, 10, 0},
        {"text trailing zeros past 31 digits",
         [] { return Fixed("1.000000000000000000000000000000000"); },
         "1." + thirds(30, '0'), 31, 30, 0},
        {"text 32 integer digits", [] { return Fixed("12345678901234567890123456789012"); },
         "", 0, 0, DOVA::Minor::FixedRange},
        {"text 32 significant digits", [] { return Fixed("1.2345678901234567890123456789012"); },
         "", 0, 0, DOVA::Minor::FixedScaleRange},
        {"text 5E-5405", [] { return Fixed("5E-5405"); }, "", 0, 0,
         DOVA::Minor::FixedScaleRange},
        {"text 1e40000", [] { return Fixed("1e40000"); }, "", 0, 0, DOVA::Minor::FixedRange},
        {"text abc", [] { return Fixed("abc"); }, "", 0, 0, DOVA::Minor::FixedBadText},
        {"text 1.2.3", [] { return Fixed("1.2.3"); }, "", 0, 0, DOVA::Minor::FixedBadText},
        {"text 12x", [] { return Fixed("12x"); }, "", 0, 0, DOVA::Minor::FixedBadText},
        {"text 1e", [] { return Fixed("1e"); }, "", 0, 0, DOVA::Minor::FixedBadText},
        {"empty text", [] { return Fixed(""); }, "", 0, 0, DOVA::Minor::FixedBadText},
        {"null text", [] { return Fixed(static_cast<const char *>(nullptr)); }, "", 0, 0,
         DOVA::Minor::FixedBadText},
    };
    for (const Shape &c : cases)
        check(c);
}

TEST(FixedMapping, ArithmeticTakesTheIdlResultShapes)
{
    // The operands are text and not numbers, so that their scales are exactly as written: "1.00"
    // and "1" are different inputs here.
    struct Arith {
        const char *a;
        char op;
        const char *b;
        std::string text;  // empty: refused
        int digits, scale;
        ULong minor;
    };
    // The largest value 31 digits can hold, so adding 1 needs a 32nd digit. The table keeps
    // pointers into this string, which therefore has to outlive it.
    const std::string big = "9999999999999999999999999999999";  // 31 nines
    // A sum takes the larger scale: 1.5 + 2.25 has 2. A product adds the scales: 1.5 * 2.25 has 1
    // + 2 = 3, giving 3.375, and 0.10 * 0.10 keeps its zeros as 0.0100. A quotient gets what the
    // integer digits leave: 10 / 3 uses one of 31 and keeps 30 threes, and 2 / 3 ends in 6 because
    // nothing is rounded.
    const Arith cases[] = {
        {"1.5", '+', "2.25", "3.75", 3, 2, 0},
        {"1.5", '-', "2.25", "-0.75", 2, 2, 0},
        {"-2.5", '-', "-2.5", "0.0", 1, 1, 0},
        {"1.5", '*', "2.25", "3.375", 4, 3, 0},
        {"0.10", '*', "0.10", "0.0100", 4, 4, 0},
        {"12345678901234567890.5", '*', "-2", "-24691357802469135781.0", 21, 1, 0},
        // Quotients keep as many fraction digits as 31 digits leave, cut
        // without rounding, less their trailing zeros.
        {"1", '/', "3", "0." + thirds(31, '3'), 31, 31, 0},
        {"2", '/', "3", "0." + thirds(31, '6'), 31, 31, 0},
        {"10", '/', "3", "3." + thirds(30, '3'), 31, 30, 0},
        {"-1", '/', "3", "-0." + thirds(31, '3'), 31, 31, 0},
        {"1", '/', "3000", "0.000" + thirds(28, '3'), 31, 31, 0},
        {"1", '/', "4", "0.25", 2, 2, 0},
        {"1", '/', "-8", "-0.125", 3, 3, 0},
        {"-7.5", '/', "2.5", "-3", 1, 0, 0},
        {"1.00", '/', "0.01", "100", 3, 0, 0},
        {big.c_str(), '/', "1", big.c_str(), 31, 0, 0},
        // Past 31 digits the lowest fraction digits go, truncated.
        {"1000000000000000000000000000000", '+', "0.5", "1000000000000000000000000000000", 31, 0,
         0},
        {"123456789012345678901234567890.1", '+', "0.05", "123456789012345678901234567890.1", 31,
         1, 0},
        {"0.1234567890123456789012345678901", '*', "0.1", "0.0123456789012345678901234567890",
         31, 31, 0},
        {"-0.0000000000000000000000000000001", '*', "0.5", "0." + thirds(31, '0'), 31, 31, 0},
        // More than 31 integer digits, and division by zero, are refused.
        {big.c_str(), '+', "1", "", 0, 0, DOVA::Minor::FixedRange},
        {big.c_str(), '-', "-1", "", 0, 0, DOVA::Minor::FixedRange},
        {big.c_str(), '*', "10", "", 0, 0, DOVA::Minor::FixedRange},
        {"1000000000000000000000", '/', "0.00000000001", "", 0, 0, DOVA::Minor::FixedRange},
        {"1", '/', "0", "", 0, 0, DOVA::Minor::FixedDivideByZero},
        {"0", '/', "0.000", "", 0, 0, DOVA::Minor::FixedDivideByZero},
    };
    for (const Arith &c : cases) {
        // The operands are built inside the function, so the whole calculation runs where check()
        // can catch a refusal. The reference to c is good because check() runs within the same
        // pass of the loop.
        auto run = [&c] {
            Fixed a(c.a), b(c.b);
            switch (c.op) {
            case '+':
                return a + b;
            case '-':
                return a - b;
            case '*':
                return a * b;
            // Stands for '/', the one operator left in the table; a new operator needs a case of
            // its own or it would be tested as a division.
            default:
                return a / b;
            }
        };
        // The label points into a temporary string. That string lives to the end of the full
        // expression, so it is still there while check() uses it, but the Shape must not be kept
        // any longer.
        check({(std::string(c.a) + " " + c.op + " " + c.b).c_str(), run, c.text, c.digits,
               c.scale, c.minor});
    }
}

TEST(FixedMapping, RoundAndTruncate)
{
    // Halves round away from zero, 2.5 to 3 and -2.5 to -3, while truncation goes toward zero.
    // Rounding may add an integer digit, as 9.99 at scale 1 becomes 10.0. A result of zero has no
    // minus sign: -0.005 truncated to 2 places is 0.00.
    struct {
        const char *v;
        unsigned scale;
        const char *rounded, *truncated;
    } cases[] = {
        {"0.1", 0, "0", "0"},
        {"0.05", 1, "0.1", "0.0"},
        {"-0.005", 2, "-0.01", "0.00"},
        {"2.5", 0, "3", "2"},
        {"-2.5", 0, "-3", "-2"},
        {"9.99", 1, "10.0", "9.9"},
        {"1.5", 3, "1.5", "1.5"},  // fewer fraction digits: unchanged
        {"123456789012345678901234567890.5", 0, "123456789012345678901234567891",
         "123456789012345678901234567890"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.v);
        Fixed f(c.v);
        EXPECT_EQ(c.rounded, str(f.round(CORBA::UShort(c.scale))));
        EXPECT_EQ(c.truncated, str(f.truncate(CORBA::UShort(c.scale))));
    }
}

TEST(FixedMapping, ConversionsToNumbers)
{
    // The fraction is dropped toward zero, so -12.7 gives -12 and not -13.
    EXPECT_EQ(-12, CORBA::LongLong(Fixed("-12.7")));
    // The range applies to the integer part: a fraction on top of the largest or smallest value is
    // cut off and does no harm, while one whole unit more, below, is refused.
    EXPECT_EQ(std::numeric_limits<CORBA::LongLong>::max(),
              CORBA::LongLong(Fixed("9223372036854775807.9")));
    EXPECT_EQ(std::numeric_limits<CORBA::LongLong>::min(),
              CORBA::LongLong(Fixed("-9223372036854775808.5")));
    EXPECT_EQ(DOVA::Minor::FixedRange,
              refusal([] { (void)CORBA::LongLong(Fixed("9223372036854775808")); }));
    EXPECT_EQ(DOVA::Minor::FixedRange,
              refusal([] { (void)CORBA::LongLong(Fixed("-9223372036854775809")); }));
    // Exact comparison is meant: the conversion has to reach the same long double as the compiler
    // does for the literal, even for 0.1, which has no exact binary form.
    EXPECT_EQ(0.1L, CORBA::LongDouble(Fixed("0.1")));
    EXPECT_EQ(-2.5L, CORBA::LongDouble(Fixed(-2.5)));
    EXPECT_EQ(1234567890123456789012345678901.0L,
              CORBA::LongDouble(Fixed("1234567890123456789012345678901")));
}

TEST(FixedMapping, TextRoundTrips)
{
    // The texts are in the form Fixed itself writes, without a plus sign or needless leading
    // zeros. Others, such as "007", would be read but come back different.
    const char *texts[] = {"0",
                           "-1",
                           "1.50",
                           "0.005",
                           "-0.0000000000000000000000000000001",
                           "9999999999999999999999999999999",
                           "-123456789012345678901.2345678901",
                           "100"};
    for (const char *t : texts) {
        SCOPED_TRACE(t);
        Fixed f(t);
        EXPECT_EQ(t, str(f));
        Fixed back(str(f).c_str());
        EXPECT_TRUE(back == f);
        // Equality ignores trailing zeros, so 1.50 and 1.5 would pass the line above; digits and
        // scale are compared separately to show that the shape survives too.
        EXPECT_EQ(f.fixed_digits(), back.fixed_digits());
        EXPECT_EQ(f.fixed_scale(), back.fixed_scale());

        std::ostringstream os;
        os << f;
        EXPECT_EQ(t, os.str());
        // Starts as 0 with scale 0, so the scale checked below must have come from the text in the
        // stream.
        Fixed read;
        std::istringstream is(os.str());
        is >> read;
        EXPECT_FALSE(is.fail());
        EXPECT_TRUE(read == f);
        EXPECT_EQ(f.fixed_scale(), read.fixed_scale());
    }
}

TEST(FixedMapping, StreamFormatting)
{
    // Without std::fixed the value keeps its own scale. With it the precision sets the fraction
    // digits: 1.25 rounds to 1.3 at 1 and is filled up to 1.2500 at 4. Internal padding goes
    // between sign and digits, so -12.50 in width 8 becomes -0012.50.
    struct {
        const char *v;
        std::function<void(std::ostream &)> fmt;
        const char *want;
    } cases[] = {
        {"-12.50", [](std::ostream &os) { os << std::setw(8) << std::setfill('*'); }, "**-12.50"},
        {"-12.50", [](std::ostream &os) { os << std::setw(8) << std::left; }, "-12.50  "},
        {"-12.50", [](std::ostream &os) { os << std::setw(8) << std::internal << std::setfill('0'); },
         "-0012.50"},
        {"1.5", [](std::ostream &os) { os << std::showpos; }, "+1.5"},
        {"1.25", [](std::ostream &os) { os << std::fixed << std::setprecision(1); }, "1.3"},
        {"1.25", [](std::ostream &os) { os << std::fixed << std::setprecision(4); }, "1.2500"},
        {"1.25", [](std::ostream &os) { os << std::scientific; }, "1.25"},  // never exponents
        {"7", [](std::ostream &os) { os << std::showpoint; }, "7."},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.want);
        // A new stream for each case, because fill, flags and precision would otherwise carry over
        // to the next one.
        std::ostringstream os;
        c.fmt(os);
        os << Fixed(c.v);
        EXPECT_EQ(c.want, os.str());
    }
    // The width applies to one value only.
    std::ostringstream os;
    // The first value takes the width, three blanks and a 1, and resets it; the 2 then follows
    // without padding.
    os << std::setw(4) << Fixed(1) << Fixed(2);
    EXPECT_EQ("   12", os.str());
}

TEST(FixedMapping, StreamInput)
{
    Fixed f;
    std::istringstream is("  -12.50d rest");
    is >> f;
    EXPECT_FALSE(is.fail());
    EXPECT_EQ("-12.50", str(f));
    EXPECT_EQ('d', is.peek());  // the IDL suffix is not taken from a stream

    // A failed read sets the stream's fail state and leaves the target as it was, so g must still
    // hold 3.5 after both bad inputs.
    Fixed g("3.5");
    std::istringstream bad("abc");
    bad >> g;
    EXPECT_TRUE(bad.fail());
    EXPECT_EQ("3.5", str(g));

    // The text constructor raises DATA_CONVERSION for this same number; read from a stream it
    // shows up as a failed read instead.
    std::istringstream wide("12345678901234567890123456789012");  // 32 integer digits
    wide >> g;
    EXPECT_TRUE(wide.fail());
    EXPECT_EQ("3.5", str(g));

    std::istringstream exp("2.5e2");
    exp >> g;
    EXPECT_EQ("250", str(g));
}

TEST(FixedMapping, UnaryIncrementsAndCompoundAssignment)
{
    Fixed f("1.25");
    // The steps build on one another: f++ answers 1.25 and leaves 2.25, --f goes back to 1.25, and
    // f-- answers 1.25 and leaves 0.25 for the unary operators below.
    Fixed old = f++;
    EXPECT_EQ("1.25", str(old));
    EXPECT_EQ("2.25", str(f));
    EXPECT_EQ("1.25", str(--f));
    EXPECT_EQ("1.25", str(f--));
    EXPECT_EQ("0.25", str(f));
    EXPECT_EQ("-0.25", str(-f));
    EXPECT_EQ("0.25", str(+f));
    EXPECT_FALSE(!f);
    // Zero is a matter of value and not of scale, so 0.00 counts as zero, and so does a negated
    // zero.
    EXPECT_TRUE(!Fixed("0.00"));
    EXPECT_TRUE(!-Fixed());

    // The compound forms give the same shapes as the plain operators: 0.25 + 0.75 stays 1.00,
    // times 3 is 3.00, and the division by 0.5 gives 6 because quotients lose their trailing
    // zeros. The integer 3 and the text "10.5" are converted to Fixed on the way.
    f += Fixed("0.75");
    EXPECT_EQ("1.00", str(f));
    f *= 3;
    EXPECT_EQ("3.00", str(f));
    f /= Fixed("0.5");
    EXPECT_EQ("6", str(f));
    f -= "10.5";
    EXPECT_EQ("-4.5", str(f));

    Fixed top("9999999999999999999999999999999");
    // The new value must be worked out and checked before the old one is replaced, otherwise the
    // refused increment would leave top changed.
    EXPECT_EQ(DOVA::Minor::FixedRange, refusal([&] { ++top; }));
    EXPECT_EQ("9999999999999999999999999999999", str(top));  // unchanged when refused
}

TEST(FixedMapping, Comparison)
{
    // Comparison goes by value: two numbers of different scale are equal when they differ in
    // trailing zeros alone.
    EXPECT_TRUE(Fixed("1.0") == Fixed("1.00"));
    EXPECT_FALSE(Fixed("1.0") != Fixed("1.00"));
    // These differ in the 31st digit, far beyond the precision of a double, so a comparison by way
    // of floating point would take them for equal.
    Fixed x("1000000000000000000000000000000"), y("1000000000000000000000000000001");
    EXPECT_TRUE(x < y);
    EXPECT_TRUE(x <= y);
    EXPECT_TRUE(y > x);
    EXPECT_TRUE(y >= x);
    EXPECT_FALSE(y <= x);
    EXPECT_TRUE(Fixed("-0.5") < Fixed("0.25"));
    EXPECT_TRUE(Fixed("-0.0000000000000000000000000000001") < Fixed());
    EXPECT_TRUE(Fixed() == Fixed("-0.000"));
}

// One arithmetic serves both forms; values move between them exactly.
TEST(FixedMapping, MeetsFixedBase)
{
    // FixedBase stores 1200 as 12 with scale -2. Fixed has no negative scale, so the two zeros
    // become digits of their own: 4 digits, scale 0.
    Fixed a(FixedBase(CORBA::Long(1200)));  // FixedBase: 2 digits, scale -2
    EXPECT_EQ("1200", str(a));
    EXPECT_EQ(4, a.fixed_digits());
    Fixed b(FixedBase("0.005"));  // FixedBase: 1 digit, scale 3
    EXPECT_EQ(3, b.fixed_digits());
    EXPECT_EQ(3, b.fixed_scale());

    // Going this way the shape is kept, trailing zero included: -12.50 arrives with 4 digits and
    // scale 2, yet still equals -12.5 by value.
    FixedBase c(Fixed("-12.50"));
    EXPECT_EQ(4, c.fixed_digits());
    EXPECT_EQ(2, c.fixed_scale());
    EXPECT_TRUE(c == FixedBase("-12.5"));

    // Into a member of fixed<5,2>: its shape stays, the value is rounded.
    FixedBase member(5, 2);
    // Rounded at the second fraction digit, 1.005 becomes 1.01. The member prints at its full
    // width of 5 digits, hence the leading zeros in 001.01.
    member = Fixed("1.005");
    std::ostringstream os;
    os << member;
    EXPECT_EQ("001.01", os.str());

    // A scale of -5 adds five zeros to the 31 stored digits. FixedBase can hold such a value, but
    // written out it exceeds the 31 digits of Fixed, so the conversion is refused.
    FixedBase wide(31, -5);  // 36 integer digits
    wide = FixedBase("1234567890123456789012345678901e5");
    EXPECT_EQ(DOVA::Minor::FixedRange, refusal([&] { Fixed w(wide); }));

    // Whether a value fits is decided after rounding. Four digits with scale 2 reach up to 99.99:
    // 99.994 rounds down to that, while the next case needs a fifth digit.
    EXPECT_TRUE(DOVA::fixed_fits(FixedBase("99.994"), 4, 2));
    EXPECT_FALSE(DOVA::fixed_fits(FixedBase("99.995"), 4, 2));  // rounds to 100.00
}
