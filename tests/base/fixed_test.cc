// Fixed-point decimals: shape of conversions, rounding, arithmetic,
// printing and the digit form, with every one of 31 digits kept.

#include <dova/cdr.h>
#include <dova/fixed.h>
#include <dova/minor.h>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <sstream>
#include <string>

namespace {

// Goes through operator<<, so the expected strings pin the printed form: the integer part is
// padded with zeros to the declared digits, as in 03.75 for four digits with scale 2.
std::string text(const FixedBase &f)
{
    std::ostringstream os;
    os << f;
    return os.str();
}

// Unscaled value as text (no 128-bit printing in the standard library).
std::string unscaled(const FixedBase &f)
{
    FixedBase::ValueType v = f.fixed_value();
    // The sign is read first because the loop divides v down to zero.
    bool neg = v < 0;
    std::string s;
    // The body runs once even for zero, which therefore gives "0" and not an empty string.
    do {
        // For a negative v the remainder is negative or zero, so the digit is negated instead of
        // v, whose most negative value has no positive counterpart. For -25 the digits come out as
        // -5 and -2, giving "25" before the sign is added.
        int d = int(v % 10);
        s.insert(s.begin(), char('0' + (d < 0 ? -d : d)));
        v /= 10;
    } while (v != 0);
    return neg ? "-" + s : s;
}

// Assignment converts v to the shape f was constructed with, so the result keeps the requested
// digits and scale. Returning v directly would give the shape taken from its number, such as 3
// digits for -12.3 where a test wants 4.
FixedBase shaped(int digits, int scale, const FixedBase &v)
{
    FixedBase f{CORBA::UShort(digits), CORBA::Short(scale)};
    f = v;
    return f;
}

// The value column is the unscaled integer and the printed column the stream text. They differ by
// the scale: 12 at scale -2 prints as 1200, and 5 at scale 3 prints as .005.
struct Shape {
    const char *what;
    FixedBase f;
    int digits, scale;
    const char *value, *printed;
};

}  // namespace

TEST(Fixed, ConversionsTakeTheShapeOfTheNumber)
{
    // Trailing zeros go into a negative scale and leading zeros are not counted, so 1200 has 2
    // digits at scale -2, and 0.005 has 1 digit at scale 3. The 1/3 row shows a double being cut
    // at 14 significant digits.
    const Shape cases[] = {
        {"long 1200", FixedBase(CORBA::Long(1200)), 2, -2, "12", "1200"},
        {"long -7", FixedBase(CORBA::Long(-7)), 1, 0, "-7", "-7"},
        {"2^40", FixedBase(CORBA::ULongLong(1) << 40), 13, 0, "1099511627776", "1099511627776"},
        {"max u64", FixedBase(CORBA::ULongLong(18446744073709551615ULL)), 20, 0,
         "18446744073709551615", "18446744073709551615"},
        {"double 0.1", FixedBase(0.1), 1, 1, "1", ".1"},
        {"double -2.5", FixedBase(-2.5), 2, 1, "-25", "-2.5"},
        {"double 1e20", FixedBase(1e20), 1, -20, "1", "100000000000000000000"},
        {"double 1/3", FixedBase(1.0 / 3), 14, 14, "33333333333333", ".33333333333333"},
        {"long double 0.75", FixedBase(0.75L), 2, 2, "75", ".75"},
        {"text 123.45", FixedBase("123.45"), 5, 2, "12345", "123.45"},
        {"text 0.005", FixedBase("0.005"), 1, 3, "5", ".005"},
        {"text 1200", FixedBase("1200"), 2, -2, "12", "1200"},
        {"text -00012.3400", FixedBase("-00012.3400"), 4, 2, "-1234", "-12.34"},
        {"text 1.5e3", FixedBase("1.5e3"), 2, -2, "15", "1500"},
        {"text 0", FixedBase("0"), 0, 0, "0", "0"},
    };
    for (const Shape &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.digits, c.f.fixed_digits());
        EXPECT_EQ(c.scale, c.f.fixed_scale());
        // One side is a std::string, so the characters are compared, not the pointers.
        EXPECT_EQ(c.value, unscaled(c.f));
        EXPECT_EQ(c.printed, text(c.f));
    }
}

// Zero and rounding that carries into a new leading digit have a sensible
// shape instead of a value outside the type's width.
TEST(Fixed, ZeroAndCarryingConversionsStayInRange)
{
    // Zero has no significant digit, hence digits 0, yet it still has to print one character.
    FixedBase z(0.0);
    EXPECT_EQ(0, z.fixed_digits());
    EXPECT_EQ("0", text(z));

    // Cutting the 15 nines-and-six digits to 14 leaves fourteen nines and a 6, which carries
    // through to 1. The shape must then be worked out again: 1 digit, not 14.
    FixedBase one(0.999999999999996);  // rounds up at the 14th digit
    EXPECT_EQ("1", text(one));
    EXPECT_EQ(1, one.fixed_digits());

    FixedBase t("9.99999999999999999999999999999999");  // 33 nines
    EXPECT_EQ("10", text(t));
}

TEST(Fixed, ThirtyOneDigitsAreExact)
{
    // These need more precision than a double or a 64-bit integer has. The last one, 10^30 + 1,
    // takes 100 bits, so a detour through either type would lose its final 1.
    const char *texts[] = {
        "1234567890123456789012345678901",
        "9999999999999999999999999999999",
        "-123456789012345678901.2345678901",
        ".0000000000000000000000000000001",
        "1000000000000000000000000000001",
    };
    for (const char *t : texts) {
        SCOPED_TRACE(t);
        FixedBase f(t);
        EXPECT_EQ(t, text(f));

        // Through the digit form and back into a value of the same type.
        std::unique_ptr<FixedBase::FixedValue> dv(f.to_digits());
        // The digit form has one octet for each digit and a last one for the sign. The check is an
        // ASSERT because from_digits aborts the program on a wrong length.
        ASSERT_EQ(f.fixed_digits() + 1u, dv->length());
        // The digit form carries neither digits nor scale, so the receiving value must be given
        // the shape beforehand.
        FixedBase g(f.fixed_digits(), f.fixed_scale());
        g.from_digits(*dv);
        EXPECT_TRUE(f == g);
        EXPECT_EQ(t, text(g));

        // Through a stream.
        FixedBase r(f.fixed_digits(), f.fixed_scale());
        // The blanks in front must be skipped, and the word behind must stay unread.
        std::istringstream is(std::string("  ") + t + " rest");
        is >> r;
        // good() also rules out end of file, so reading stopped at the blank before "rest".
        EXPECT_TRUE(is.good());
        EXPECT_EQ(t, text(r));
    }
}

TEST(Fixed, ThirtyOneDigitsTravelThroughCdr)
{
    FixedBase f("-9876543210987654321098765.432101");
    ASSERT_EQ(31, f.fixed_digits());
    // CDR carries a fixed value as octets of packed digits, so the byte order must not change what
    // comes back.
    for (CORBA::ByteOrder bo : {CORBA::BigEndian, CORBA::LittleEndian}) {
        DOVA::CDREncoder enc(new CORBA::Buffer, true, bo);
        std::unique_ptr<FixedBase::FixedValue> dv(f.to_digits());
        enc.put_fixed(*dv, f.fixed_digits(), f.fixed_scale());
        std::unique_ptr<CORBA::DataDecoder> dec(enc.decoder());
        FixedBase::FixedValue got;
        // The reader has to pass the same digits and scale as the writer. A failed read ends the
        // test here, before from_digits could abort on an unfilled sequence.
        ASSERT_TRUE(dec->get_fixed(got, f.fixed_digits(), f.fixed_scale()));
        FixedBase g(f.fixed_digits(), f.fixed_scale());
        g.from_digits(got);
        EXPECT_EQ(text(f), text(g));
    }
}

TEST(Fixed, MoreThanThirtyOneDigitsRoundToThirtyOne)
{
    // The last four digits, 5678, are cut off and round the 31st digit up from 1 to 2. Scale -4
    // stands for the four places lost, which print as zeros.
    FixedBase f("12345678901234567890123456789015678");  // 35 digits
    EXPECT_EQ(31, f.fixed_digits());
    EXPECT_EQ(-4, f.fixed_scale());
    EXPECT_EQ("12345678901234567890123456789020000", text(f));
}

TEST(Fixed, RoundAndTruncate)
{
    FixedBase f("123.45");
    // Both calls start from 123.45: if round changed f itself, truncate would see 123.5 and give
    // 1235 instead of 1234.
    FixedBase r = f.round(1), t = f.truncate(1);
    EXPECT_EQ(1, r.fixed_scale());
    EXPECT_EQ("1235", unscaled(r));
    EXPECT_EQ("1234", unscaled(t));

    // A negative half shows the directions: round goes away from zero to -3, and truncate goes
    // towards zero to -2, not down to -3.
    FixedBase m = shaped(2, 1, FixedBase(-2.5));
    EXPECT_EQ("-3", unscaled(m.round(0)));
    EXPECT_EQ("-2", unscaled(m.truncate(0)));

    // Exact at full width: a double would lose the last digit here.
    FixedBase w("123456789012345678901234567890.5");
    EXPECT_EQ("1234567890123456789012345678905", unscaled(w));
    EXPECT_EQ("123456789012345678901234567891", unscaled(w.round(0)));
    EXPECT_EQ("123456789012345678901234567890", unscaled(w.truncate(0)));
}

TEST(Fixed, AssignmentKeepsDigitsAndScale)
{
    FixedBase f(3, 0);
    // The source has its own shape of four digits, but the target keeps 3 and 0. What exceeds the
    // width is cut from the left without an error.
    f = FixedBase(CORBA::Long(1234));
    EXPECT_EQ(3, f.fixed_digits());
    EXPECT_EQ("234", unscaled(f));  // the leading digit is dropped

    FixedBase g(5, 2);
    g = FixedBase("1.005");
    EXPECT_EQ("101", unscaled(g));  // 1.01, rounded half away from zero
    EXPECT_EQ("001.01", text(g));

    // With digits equal to scale there is no integer place, so nothing is printed before the
    // point. One more digit, as in k, brings the 0 back.
    FixedBase h(1, 1);
    h = FixedBase(0.5);
    EXPECT_EQ(".5", text(h));
    FixedBase k(2, 1);
    k = FixedBase(0.5);
    EXPECT_EQ("0.5", text(k));
}

TEST(Fixed, DigitForm)
{
    FixedBase f = shaped(4, 1, FixedBase("-12.3"));
    std::unique_ptr<FixedBase::FixedValue> dv(f.to_digits());
    ASSERT_EQ(5u, dv->length());
    // Four digits at scale 1 make -12.3 into 0123, most significant digit first. The final 1 marks
    // it as negative.
    const CORBA::Octet want[] = {0, 1, 2, 3, 1};
    for (CORBA::ULong i = 0; i < 5; ++i)
        EXPECT_EQ(want[i], (*dv)[i]) << i;

    // A peer's nibbles are not checked to be digits: the value still stays
    // within the width.
    FixedBase g(2, 0);
    FixedBase::FixedValue bad;
    bad.length(3);
    // The octets are weighted as digits all the same: 15 * 10 + 15 = 165. The last octet is the
    // sign, here positive.
    bad[0] = 15;
    bad[1] = 15;
    bad[2] = 0;
    g.from_digits(bad);
    EXPECT_EQ("65", unscaled(g));  // 165 without its third digit
}

TEST(FixedDeath, InvalidShapesAreFatal)
{
    EXPECT_EXIT(FixedBase(32, 0), testing::KilledBySignal(SIGABRT), "");
    FixedBase f(3, 0);
    FixedBase::FixedValue v;
    // A three-digit value needs four octets, so the one for the sign is lacking here.
    v.length(3);
    EXPECT_EXIT(f.from_digits(v), testing::KilledBySignal(SIGABRT), "");
}

// The operands are kept as text, so each takes the shape of its own number, and the expected
// result shape follows from those two.
struct Arith {
    const char *a, *b;
    char op;
    int digits, scale;
    const char *result;
};

TEST(Fixed, ArithmeticShapesAndExactResults)
{
    // Sums and differences take the larger scale and one extra integer digit for a carry: 1.5 and
    // 2.25 give scale 2 and 1 + 2 + 1 = 4 digits. Products add both digits and scales: 2 + 3 and 1
    // + 2.
    const Arith cases[] = {
        {"1.5", "2.25", '+', 4, 2, "03.75"},
        {"1.5", "2.25", '-', 4, 2, "-00.75"},
        {"1.5", "2.25", '*', 5, 3, "03.375"},
        {"1.5", "2.25", '/', 2, 1, "0.7"},  // a's shape; .666 rounds to .7
        {"10", "4", '/', 1, -1, "00"},      // 2.5 is 0 tens at scale -1
        {"7", "0", '/', 1, 0, "0"},  // division by zero gives 0
    };
    for (const Arith &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " " + c.op + " " + c.b);
        FixedBase a(c.a), b(c.b);
        FixedBase r = c.op == '+' ? a + b : c.op == '-' ? a - b : c.op == '*' ? a * b : a / b;
        EXPECT_EQ(c.digits, r.fixed_digits());
        EXPECT_EQ(c.scale, r.fixed_scale());
        EXPECT_EQ(c.result, text(r));
    }

    // Two 31-digit integers: the sum is held in tens.
    FixedBase big("9999999999999999999999999999999");
    FixedBase s = big + big;
    EXPECT_EQ(31, s.fixed_digits());
    EXPECT_EQ(-1, s.fixed_scale());
    EXPECT_EQ("2000000000000000000000000000000", unscaled(s));
}

// Results into a 31-digit value: exact where doubles lose the low digits.
TEST(Fixed, ExactArithmeticAtFullWidth)
{
    // The static functions convert their result to the shape of the first argument, not to one
    // derived from the operands as the operators do.
    FixedBase r(31, 0);
    FixedBase::sub(r, FixedBase("1000000000000000000000000000001"),
                   FixedBase("1000000000000000000000000000000"));
    EXPECT_EQ("1", unscaled(r));
    FixedBase::add(r, FixedBase("999999999999999999999999999999"), FixedBase(CORBA::Long(1)));
    EXPECT_EQ("1000000000000000000000000000000", text(r));
    // The second factor is 10^15 + 1, so the product is the first factor moved 15 places plus the
    // factor itself, which fills 31 digits exactly.
    FixedBase::mul(r, FixedBase("1234567890123456"), FixedBase("1000000000000001"));
    EXPECT_EQ("1234567890123457234567890123456", text(r));
    // Source and destination are the same object, so neg must cope with overlapping arguments.
    FixedBase::neg(r, r);
    EXPECT_EQ("-1234567890123457234567890123456", text(r));

    // Scale 30 leaves one integer digit and 30 places for the quotient, the last of which is
    // rounded: 2/3 ends in 7.
    FixedBase q(31, 30);
    FixedBase::div(q, FixedBase(CORBA::Long(1)), FixedBase(CORBA::Long(3)));
    EXPECT_EQ("0." + std::string(30, '3'), text(q));
    FixedBase::div(q, FixedBase(CORBA::Long(2)), FixedBase(CORBA::Long(3)));
    EXPECT_EQ("0." + std::string(29, '6') + "7", text(q));
    FixedBase n(31, 0);
    FixedBase::div(n, FixedBase("-2469135780246913578024691357802"), FixedBase(CORBA::Long(2)));
    EXPECT_EQ("-1234567890123456789012345678901", text(n));
}

TEST(Fixed, CompoundIncrementAndUnary)
{
    // Compound operators and increments store back into f, so its shape stays at 4 and 2 and each
    // step is rounded to two places.
    FixedBase f = shaped(4, 2, FixedBase("1.25"));
    FixedBase old = f++;
    EXPECT_EQ("01.25", text(old));
    EXPECT_EQ("02.25", text(f));
    --f;
    --f;
    EXPECT_EQ("00.25", text(f));
    f *= FixedBase("4");
    EXPECT_EQ("01.00", text(f));
    f /= FixedBase("8");
    EXPECT_EQ("00.13", text(f));  // .125 rounded
    // It continues from the rounded .13, not from .125, so the result is -.07.
    f -= FixedBase("0.2");
    EXPECT_EQ("-00.07", text(f));
    EXPECT_EQ("00.07", text(-f));
    EXPECT_EQ("-00.07", text(+f));
    EXPECT_FALSE(!f);
    // This brings f to exactly zero, the one value for which operator! is true.
    f += FixedBase("0.07");
    EXPECT_TRUE(!f);

    // 999 + 1 is 1000, and a width of three keeps only the zeros.
    FixedBase c = shaped(3, 0, FixedBase(CORBA::Long(999)));
    ++c;  // the carry leaves the width
    EXPECT_EQ("000", text(c));
}

TEST(Fixed, Comparison)
{
    // The unscaled values are 10 and 100, so comparing has to bring both to one scale first.
    FixedBase a = shaped(2, 1, FixedBase(CORBA::Long(1)));
    FixedBase b = shaped(3, 2, FixedBase(CORBA::Long(1)));
    EXPECT_TRUE(a == b);  // 1.0 and 1.00
    EXPECT_TRUE(a <= b);
    EXPECT_FALSE(a < b);
    // x is held as 1 at scale -30 and y as 31 digits at scale 0, so the scales must be aligned
    // without losing the last place.
    FixedBase x("1000000000000000000000000000000"), y("1000000000000000000000000000001");
    EXPECT_TRUE(x < y);  // 31 digits apart in the last place
    EXPECT_TRUE(x != y);
    EXPECT_TRUE(y > x);
    EXPECT_TRUE(y >= x);
    EXPECT_TRUE(FixedBase("-0.5") < FixedBase("0.25"));
}

TEST(Fixed, FloatingConversions)
{
    // Values a double holds exactly come back exactly.
    for (double d : {0.5, -2.25, 1200.0, 1099511627776.0, 0.1, 123.45}) {
        SCOPED_TRACE(d);
        FixedBase f(d);
        EXPECT_EQ(d, double(CORBA::LongDouble(f)));
    }
    // Conversion to an integer cuts the fraction towards zero: -12.7 gives -12.
    FixedBase g("-12.7");
    EXPECT_EQ(-12, CORBA::LongLong(g));
    EXPECT_EQ(0.1L, CORBA::LongDouble(FixedBase("0.1")));
    // The value is far beyond a 64-bit integer, and the conversion stops at the maximum instead of
    // wrapping round.
    FixedBase h("1234567890123456789012345678901");
    EXPECT_EQ(std::numeric_limits<CORBA::LongLong>::max(), CORBA::LongLong(h));
    EXPECT_EQ(1234567890123456789012345678901.0L, CORBA::LongDouble(h));
}

TEST(Fixed, ComputeParams)
{
    // The limit caps the digits: 1.2345e+02 is 123.45, and three digits leave 123 at scale 0. A
    // limit of 1000 has no effect on the other rows. A blank after the sign is accepted.
    struct {
        const char *t;
        int limit, digits, scale;
    } cases[] = {
        {"123.45", 1000, 5, 2}, {"0.005", 1000, 1, 3},    {"1200", 1000, 2, -2},
        {"0", 1000, 0, 0},      {"- 0012.50", 1000, 3, 1}, {"1.2345e+02", 3, 3, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.t);
        CORBA::UShort d;
        CORBA::Short s;
        FixedBase::compute_params(c.t, d, s, CORBA::UShort(c.limit));
        EXPECT_EQ(c.digits, d);
        EXPECT_EQ(c.scale, s);
    }
}

TEST(Fixed, StreamInputFailsWithoutDigits)
{
    // The starting value matters: a failed read must leave f at 1.5 and not clear it.
    FixedBase f = shaped(3, 1, FixedBase("1.5"));
    std::istringstream is("abc");
    is >> f;
    EXPECT_TRUE(is.fail());
    EXPECT_EQ("01.5", text(f));
    std::istringstream is2("-2.26e1");
    is2 >> f;
    EXPECT_FALSE(is2.fail());
    EXPECT_EQ("-22.6", text(f));
}

// Text once kept any scale: "5E-5405" became scale 5405, and the text it
// then wrote read back as 0.
TEST(Fixed, TextWhoseScaleNoTypeHoldsIsRefused)
{
    // The scale counts after the exponent is applied: 1.5e-31 is 15 at scale 32, one more than
    // allowed. At the other end 1e40000 needs scale -40000, which a 16-bit Short cannot hold.
    const char *refused[] = {"5E-5405", ".00000000000000000000000000000001", "1.5e-31",
                             "-12345678901234567890123456789e-40", "1e40000"};
    for (const char *t : refused) {
        SCOPED_TRACE(t);
        // Caught by hand instead of with EXPECT_THROW, so that the minor code can be checked and a
        // wrongly accepted scale is shown.
        try {
            FixedBase f(t);
            ADD_FAILURE() << "accepted with scale " << f.fixed_scale();
        } catch (const CORBA::DATA_CONVERSION &e) {
            EXPECT_EQ(DOVA::Minor::FixedScaleRange, e.minor());
        }
    }
    // The largest scale reads, and what it writes reads back the same.
    const char *kept[] = {"5E-31", "-.0000000000000000000000000000001", "0E-5405", "1.5e3"};
    for (const char *t : kept) {
        SCOPED_TRACE(t);
        FixedBase f(t);
        FixedBase back(text(f).c_str());
        EXPECT_EQ(f.fixed_scale(), back.fixed_scale());
        EXPECT_TRUE(f == back);
    }
    EXPECT_EQ(31, FixedBase("5E-31").fixed_scale());
}

// A double far below the smallest unit keeps what 31 fraction digits can
// hold instead of a scale no fixed type has.
TEST(Fixed, TinyDoublesKeepAtMostThirtyOneFractionDigits)
{
    // In units of 10^-31 this is 12.5, which rounds to 13, so two digits are left of the three.
    FixedBase f(1.25e-30);
    EXPECT_EQ(31, f.fixed_scale());
    EXPECT_EQ("13", unscaled(f));
    // 10^-40 is less than half of the smallest unit and becomes zero. Its scale is only bounded
    // here, not fixed.
    FixedBase z(1e-40);
    EXPECT_TRUE(!z);
    EXPECT_LE(z.fixed_scale(), 31);
    FixedBase back(text(f).c_str());
    EXPECT_TRUE(f == back);
}
