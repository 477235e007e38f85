// Fixed-point decimal behind the IDL fixed type: up to 31 significant
// digits with a fixed number of fraction digits.  The unscaled number is
// held exactly as a 128-bit integer, so every digit of a 31-digit value
// survives arithmetic, printing and marshalling.
#ifndef DOVA_FIXED_H
#define DOVA_FIXED_H

#include <iosfwd>

#include <dova/types.h>
#include <dova/sequence.h>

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
    FixedBase(double v);
    FixedBase(long double v);
    FixedBase(const char *text);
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

#endif
