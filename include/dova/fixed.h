// Fixed-point decimal behind the IDL fixed type: up to 31 significant
// digits with a fixed number of fraction digits.  The unscaled number is
// held exactly as a 128-bit integer, so every digit of a 31-digit value
// survives arithmetic, printing and marshalling.  FixedBase keeps the
// digits and scale it was given; CORBA::Fixed, the standard mapping's
// class, takes the shape of each value.  Both share one exact arithmetic.
#ifndef DOVA_FIXED_H
#define DOVA_FIXED_H

#include <iosfwd>

#include <dova/types.h>
#include <dova/sequence.h>

namespace CORBA {
class Fixed;
}

namespace DOVA {

struct FixedImpl;

class FixedBase {
public:
    // Digit form exchanged with the CDR coder: `digits` decimal digits
    // (0-9), most significant first, then a sign element (non-zero =
    // negative).
    typedef SequenceTmpl<CORBA::Octet, 3> FixedValue;
    __extension__ typedef __int128 ValueType;

    enum { MaxDigits = 31 };

    FixedBase();
    FixedBase(CORBA::UShort digits, CORBA::Short scale);
    FixedBase(const FixedBase &o);
    FixedBase(int v);
    FixedBase(unsigned v);
    FixedBase(long v);
    FixedBase(unsigned long v);
    FixedBase(long long v);
    FixedBase(unsigned long long v);
    // At most 31 fraction digits are kept (rounded): no fixed type has more.
    FixedBase(double v);
    FixedBase(long double v);
    // Refused with DATA_CONVERSION (FixedScaleRange) when the number's
    // scale is above 31 or below the range of the scale.
    FixedBase(const char *text);
    // The mapping's value with its own digits and scale.
    FixedBase(const CORBA::Fixed &f);
    ~FixedBase();

    // Digits and scale of a number's text: leading blanks, signs and zeros
    // are skipped; only non-zero digits at positions below `limit` count.
    static void compute_params(const char *text, CORBA::UShort &digits, CORBA::Short &scale,
                               CORBA::UShort limit = 1000);

    // Truncated toward zero; saturates outside the 64-bit range.
    operator CORBA::LongLong() const;
    // The nearest long double to the decimal value.
    operator CORBA::LongDouble() const;

    // Same digits, new scale; halves away from zero / toward zero.
    FixedBase round(CORBA::Short nscale) const;
    FixedBase truncate(CORBA::Short nscale) const;
    // The unscaled number at another scale, as a long double.
    CORBA::LongDouble transform(CORBA::Short nscale) const;
    // Drops digits beyond the type's width.
    void adjust(CORBA::Boolean round = 1);

    CORBA::UShort fixed_digits() const { return _digits; }
    CORBA::Short fixed_scale() const { return _scale; }
    // The unscaled number: the value times 10 to the power of the scale.
    ValueType fixed_value() const { return _val; }

    // New digit sequence (digits + 1 elements), owned by the caller.
    FixedValue *to_digits() const;
    // Takes the number from a digit sequence of digits + 1 elements;
    // digits and scale stay.
    void from_digits(const FixedValue &v);

    // The result keeps the digits and scale the caller gave it.
    static void add(FixedBase &res, const FixedBase &a, const FixedBase &b);
    static void sub(FixedBase &res, const FixedBase &a, const FixedBase &b);
    static void mul(FixedBase &res, const FixedBase &a, const FixedBase &b);
    // Division by zero yields 0.
    static void div(FixedBase &res, const FixedBase &a, const FixedBase &b);
    static void neg(FixedBase &res, const FixedBase &a);
    static CORBA::Boolean eq(const FixedBase &a, const FixedBase &b);
    static CORBA::Boolean lt(const FixedBase &a, const FixedBase &b);
    static CORBA::Boolean le(const FixedBase &a, const FixedBase &b);

    // Takes the other's number into this object's digits and scale.
    FixedBase &operator=(const FixedBase &o);
    FixedBase &operator+=(const FixedBase &o);
    FixedBase &operator-=(const FixedBase &o);
    FixedBase &operator*=(const FixedBase &o);
    FixedBase &operator/=(const FixedBase &o);
    FixedBase &operator++();
    FixedBase operator++(int);
    FixedBase &operator--();
    FixedBase operator--(int);
    FixedBase operator+() const;
    FixedBase operator-() const;
    CORBA::Boolean operator!() const;

    // Reads a decimal number into this object's digits and scale.
    std::istream &read(std::istream &is);
    std::ostream &write(std::ostream &os) const;

private:
    struct Raw {};
    // Any digits and scale, no check; for results whose shape is computed.
    FixedBase(Raw, int digits, int scale);
    void from_float(long double x, bool is_long);
    void from_text(const char *text);

    CORBA::UShort _digits;
    CORBA::Short _scale;
    ValueType _val;

    friend FixedBase operator+(const FixedBase &a, const FixedBase &b);
    friend FixedBase operator-(const FixedBase &a, const FixedBase &b);
    friend FixedBase operator*(const FixedBase &a, const FixedBase &b);
    friend FixedBase operator/(const FixedBase &a, const FixedBase &b);
};

FixedBase operator+(const FixedBase &a, const FixedBase &b);
FixedBase operator-(const FixedBase &a, const FixedBase &b);
FixedBase operator*(const FixedBase &a, const FixedBase &b);
FixedBase operator/(const FixedBase &a, const FixedBase &b);

inline CORBA::Boolean operator<(const FixedBase &a, const FixedBase &b) { return FixedBase::lt(a, b); }
inline CORBA::Boolean operator<=(const FixedBase &a, const FixedBase &b) { return FixedBase::le(a, b); }
inline CORBA::Boolean operator>(const FixedBase &a, const FixedBase &b) { return !FixedBase::le(a, b); }
inline CORBA::Boolean operator>=(const FixedBase &a, const FixedBase &b) { return !FixedBase::lt(a, b); }
inline CORBA::Boolean operator==(const FixedBase &a, const FixedBase &b) { return FixedBase::eq(a, b); }
inline CORBA::Boolean operator!=(const FixedBase &a, const FixedBase &b) { return !FixedBase::eq(a, b); }

std::ostream &operator<<(std::ostream &os, const FixedBase &f);
std::istream &operator>>(std::istream &is, FixedBase &f);

}  // namespace DOVA

// The fixed-width form under the name generated code and the Any records use.
typedef DOVA::FixedBase FixedBase;

namespace CORBA {

// The standard C++ mapping's fixed-point value: digits and scale follow
// the value (the fewest digits for its scale, scale at most 31), and the
// results of arithmetic take the IDL result shapes.  Values that need more
// than 31 integer digits, division by zero and text that is not a number
// raise DATA_CONVERSION.
class Fixed {
public:
    typedef DOVA::FixedBase::ValueType ValueType;
    enum { MaxDigits = DOVA::FixedBase::MaxDigits };

    Fixed(int val = 0);
    Fixed(unsigned val);
    Fixed(long val);
    Fixed(unsigned long val);
    Fixed(long long val);
    Fixed(unsigned long long val);
    // The decimal digits a double carries exactly (see FixedBase), at most
    // 31 of them after the point.
    Fixed(Double val);
    Fixed(LongDouble val);
    // [blanks][sign]digits[.digits][(e|E)[sign]digits][d|D][blanks], every
    // digit kept (1.50 has scale 2); more than 31 significant digits are
    // refused.
    Fixed(const char *text);
    Fixed(const Fixed &val) = default;
    Fixed(const DOVA::FixedBase &val);
    ~Fixed() = default;

    // Truncated toward zero; DATA_CONVERSION outside the 64-bit range.
    operator LongLong() const;
    operator LongDouble() const;
    // To fewer fraction digits, halves away from zero / toward zero; a
    // scale at or above the value's own returns the value unchanged.
    Fixed round(UShort scale) const;
    Fixed truncate(UShort scale) const;
    // "-12.50": no exponent, no suffix; free with CORBA::string_free.
    char *to_string() const;

    Fixed &operator=(const Fixed &val) = default;
    Fixed &operator+=(const Fixed &val);
    Fixed &operator-=(const Fixed &val);
    Fixed &operator*=(const Fixed &val);
    Fixed &operator/=(const Fixed &val);
    Fixed &operator++();
    Fixed operator++(int);
    Fixed &operator--();
    Fixed operator--(int);
    Fixed operator+() const;
    Fixed operator-() const;
    Boolean operator!() const;

    UShort fixed_digits() const { return _digits; }
    UShort fixed_scale() const { return _scale; }
    // The unscaled number: the value times 10 to the power of the scale.
    ValueType fixed_value() const { return _val; }

private:
    friend struct DOVA::FixedImpl;
    Fixed(UShort digits, UShort scale, ValueType val) : _digits(digits), _scale(scale), _val(val)
    {
    }

    UShort _digits;
    UShort _scale;
    ValueType _val;
};

typedef Fixed &Fixed_out;

// Sums and differences have the larger scale, products the sum of the
// scales; a quotient has as many fraction digits as 31 digits leave, less
// its trailing zeros.  A result of more than 31 digits loses its lowest
// fraction digits (truncated).
Fixed operator+(const Fixed &a, const Fixed &b);
Fixed operator-(const Fixed &a, const Fixed &b);
Fixed operator*(const Fixed &a, const Fixed &b);
Fixed operator/(const Fixed &a, const Fixed &b);

Boolean operator>(const Fixed &a, const Fixed &b);
Boolean operator<(const Fixed &a, const Fixed &b);
Boolean operator>=(const Fixed &a, const Fixed &b);
Boolean operator<=(const Fixed &a, const Fixed &b);
Boolean operator==(const Fixed &a, const Fixed &b);
Boolean operator!=(const Fixed &a, const Fixed &b);

// As a floating-point number in fixed notation: width, fill, adjustment
// and showpos apply; with std::fixed the precision gives the fraction
// digits (rounded), otherwise the value's own scale.
std::ostream &operator<<(std::ostream &os, const Fixed &f);
// Reads [sign]digits[.digits][exponent] into the value's own shape; sets
// failbit when there is no number or it does not fit 31 digits.
std::istream &operator>>(std::istream &is, Fixed &f);

}  // namespace CORBA

namespace DOVA {

// Whether v rounded (halves away from zero) to `scale` fraction digits has
// at most `digits` digits.
bool fixed_fits(const FixedBase &v, CORBA::UShort digits, CORBA::Short scale);

// v as a FixedBase of digits and scale (rounded to the scale); when v does
// not fit, a FixedBase whose digit count differs from `digits`, which the
// Any's insertion refuses.
FixedBase fixed_shaped(const CORBA::Fixed &v, CORBA::UShort digits, CORBA::Short scale);

// Where an Any's extraction stores a fixed value: a FixedBase keeps its
// own digits and scale, a Fixed takes the value's.
class FixedTarget {
public:
    FixedTarget(FixedBase &f) : _base(&f), _fixed(nullptr) {}
    FixedTarget(CORBA::Fixed &f) : _base(nullptr), _fixed(&f) {}
    FixedTarget &operator=(const FixedBase &v);

private:
    FixedBase *_base;
    CORBA::Fixed *_fixed;
};

}  // namespace DOVA

#endif
