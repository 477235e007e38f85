// Coercion of an Any's value into the type of another Any, and the number
// holder behind its range checks.
#include <dova/any.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include <dova/logger.h>
#include "util.h"

namespace DOVA {

using CORBA::LongLong;
using CORBA::ULongLong;

// Converts the value in one Any to the type another Any already carries, returning FALSE when it
// does not fit. Any::coerce copies the value outright when the unaliased types are equal;
// otherwise plain numbers are loaded into a ConstValue, which remembers whether they were signed,
// unsigned or floating, and a range test must pass before they are narrowed. Fixed values bypass
// ConstValue and are split by integer arithmetic in fixed_to, while characters and strings are
// converted within coerce itself. The target must have its type set before the call.
LongLong ConstValue::to_signed() const
{
    switch (_kind) {
    case Unsigned:
        // Values above 2^63 - 1 wrap to negative here, and a caller that casts back to ULongLong
        // regains them: 2^64 - 1 becomes -1 and then 2^64 - 1 again.
        return LongLong(_u);
    case Floating:
        // Truncated toward zero; outside the 64-bit range the callers'
        // range tests have already refused the value.
        if (!(_f > -9223372036854775808.0 && _f < 9223372036854775808.0))
            return 0;
        return LongLong(_f);
    default:
        return _s;
    }
}

// Integers beyond 2^53 may be rounded, since a double has 53 bits of precision: 2^53 + 1 comes out
// as 2^53. Fixed targets therefore take integers through to_signed.
double ConstValue::to_float() const
{
    switch (_kind) {
    case Unsigned:
        return double(_u);
    case Floating:
        return _f;
    default:
        return double(_s);
    }
}

// An unsigned value is compared with max alone, as callers pass a negative min. That comparison
// casts max to unsigned, so a negative max would become a huge limit; the assertion rules that
// out.
bool ConstValue::signed_range(LongLong min, LongLong max) const
{
    DOVA_ASSERT(max >= 0);
    switch (_kind) {
    case Unsigned:
        return _u <= ULongLong(max);
    case Floating:
        return _f >= double(min) && _f <= double(max);
    default:
        return _s >= min && _s <= max;
    }
}

bool ConstValue::unsigned_range(ULongLong max) const
{
    switch (_kind) {
    case Unsigned:
        return _u <= max;
    case Floating:
        return _f >= 0 && _f <= double(max);
    default:
        // The sign is tested first, because -1 cast to ULongLong would be 2^64 - 1 and would pass
        // the widest limit.
        return _s >= 0 && ULongLong(_s) <= max;
    }
}

bool ConstValue::float_range(double min, double max) const
{
    double v = to_float();
    return v >= min && v <= max;
}

}  // namespace DOVA

namespace CORBA {

namespace {

// The floating tests compare doubles with the 64-bit limits; 2^63 - 1 as
// a double is 2^63, so the top of the range is checked exactly instead.
bool fits_signed64(const DOVA::ConstValue &v)
{
    if (v.kind() == DOVA::ConstValue::Floating)
        return v.to_float() >= -9223372036854775808.0 && v.to_float() < 9223372036854775808.0;
    return v.signed_range(LongLong(-0x7fffffffffffffffLL - 1), 0x7fffffffffffffffLL);
}

bool fits_unsigned64(const DOVA::ConstValue &v)
{
    if (v.kind() == DOVA::ConstValue::Floating)
        return v.to_float() >= 0 && v.to_float() < 18446744073709551616.0;
    return v.unsigned_range(~ULongLong(0));
}

// Digits and scale of a TypeCode from elsewhere may describe no valid
// fixed type.
bool valid_fixed(TypeCode_ptr t)
{
    // fixed<5,2> passes, while fixed<3,4> fails because its scale exceeds its digits. Callers test
    // this before building a FixedBase from the two numbers.
    return t->fixed_digits() <= FixedBase::MaxDigits && t->fixed_scale() >= 0 &&
           t->fixed_scale() <= Short(t->fixed_digits());
}

// f into fixed<d,s> of t, rounded to its scale; refused when its integer
// digits do not fit.
Boolean fixed_into(const FixedBase &f, TypeCode_ptr t, Any &dst)
{
    if (!valid_fixed(t) || !DOVA::fixed_fits(f, t->fixed_digits(), t->fixed_scale()))
        return FALSE;
    FixedBase r(t->fixed_digits(), t->fixed_scale());
    r = f;
    return dst.insert(Any::from_fixed(r, t->fixed_digits(), t->fixed_scale()));
}

// A fixed value converts exactly, never through a double: an integer
// target takes it truncated toward zero when the value itself lies within
// the target's range (as a floating value would).
Boolean fixed_to(const FixedBase &f, TypeCode_ptr d, Any &dst)
{
    typedef FixedBase::ValueType Int;
    // unit is 10 to the power of the scale, so dividing by it splits off the fraction: 123.45 with
    // scale 2 has v = 12345 and unit = 100, giving ip = 123 and frac true.
    Int unit = 1;
    for (Short i = 0; i < f.fixed_scale(); ++i)
        unit *= 10;
    const Int v = f.fixed_value(), ip = v / unit;
    const bool frac = v % unit != 0;
    // ip has lost its fraction, so a value just past a limit looks equal to it. For a short,
    // 32767.5 gives ip = 32767 with frac set and is refused, while -32767.5 gives -32767 and
    // passes. With min = 0, -0.5 gives ip = 0 and is refused as well.
    auto within = [&](Int min, Int max) {
        return ip >= min && ip <= max && !(ip == max && frac && v > 0) &&
               !(ip == min && frac && v < 0);
    };
    const Int i64min = Int(-0x7fffffffffffffffLL - 1), i64max = Int(0x7fffffffffffffffLL);
    switch (d->kind()) {
    case tk_short:
        return within(-32768, 32767) && dst.insert(Short(ip));
    case tk_long:
        return within(-2147483647LL - 1, 2147483647LL) && dst.insert(Long(ip));
    case tk_longlong:
        return within(i64min, i64max) && dst.insert(LongLong(ip));
    case tk_ushort:
        return within(0, 65535) && dst.insert(UShort(ip));
    case tk_ulong:
        return within(0, 4294967295LL) && dst.insert(ULong(ip));
    case tk_ulonglong:
        return within(0, Int(~ULongLong(0))) && dst.insert(ULongLong(ip));
    case tk_octet:
        return within(0, 255) && dst.insert(Any::from_octet(Octet(ip)));
    // 31 digits are far inside the range of every floating type.
    case tk_float:
        return dst.insert(Float(LongDouble(f)));
    case tk_double:
        return dst.insert(Double(LongDouble(f)));
    case tk_longdouble:
        return dst.insert(LongDouble(f));
    case tk_fixed:
        return fixed_into(f, d, dst);
    default:
        return FALSE;
    }
}

}  // namespace

Boolean Any::coerce(Any &dst) const
{
    TypeCode_ptr s = _tc->unalias();
    // dt holds its own reference to the target type for the whole call, so d stays usable while
    // dst is being overwritten.
    TypeCode_var dt = dst.type();
    TypeCode_ptr d = dt->unalias();

    // Sources of a type with no case in the switch below, such as boolean, octet or enum, can
    // succeed only here.
    if (s->equal(d)) {
        // The value must be there to be copied.
        Any probe(*this);
        Any sink;
        sink.set_type(_tc);
        if (!sink.any_put(probe, TRUE))
            return FALSE;
        dst = *this;
        return TRUE;
    }

    // The numbers are taken into v, then range-checked for the target.
#define DOVA_COERCE_FROM(K, T, FROM) \
    case K: {                        \
        T x;                         \
        if (!(*this >>= x))          \
            return FALSE;            \
        v.FROM(x);                   \
        break;                       \
    }
    DOVA::ConstValue v;
    switch (s->kind()) {
        DOVA_COERCE_FROM(tk_short, Short, from_signed)
        DOVA_COERCE_FROM(tk_long, Long, from_signed)
        DOVA_COERCE_FROM(tk_longlong, LongLong, from_signed)
        DOVA_COERCE_FROM(tk_ushort, UShort, from_unsigned)
        DOVA_COERCE_FROM(tk_ulong, ULong, from_unsigned)
        DOVA_COERCE_FROM(tk_ulonglong, ULongLong, from_unsigned)
        DOVA_COERCE_FROM(tk_float, Float, from_float)
        DOVA_COERCE_FROM(tk_double, Double, from_float)
        DOVA_COERCE_FROM(tk_longdouble, LongDouble, from_float)
#undef DOVA_COERCE_FROM
    case tk_fixed: {
        if (!valid_fixed(s))
            return FALSE;
        FixedBase f(s->fixed_digits(), s->fixed_scale());
        if (!(*this >>= to_fixed(f, s->fixed_digits(), s->fixed_scale())))
            return FALSE;
        return fixed_to(f, d, dst);
    }
    case tk_char: {
        Char c;
        if (d->kind() != tk_wchar || !(*this >>= to_char(c)))
            return FALSE;
        // The step through Octet avoids sign extension where char is signed: the character 0xE9
        // becomes 233 rather than a widened negative number.
        return dst.insert(from_wchar(WChar(Octet(c))));
    }
    case tk_wchar: {
        WChar c;
        if (d->kind() != tk_char || !(*this >>= to_wchar(c)) || c > 255)
            return FALSE;
        return dst.insert(from_char(Char(Octet(c))));
    }
    case tk_string: {
        const char *str;
        if (!(*this >>= to_string(str, s->length())))
            return FALSE;
        ULong n = ULong(std::strlen(str));
        if (d->kind() == tk_string) {
            // A bound of zero means unbounded. Text that is too long is refused rather than cut:
            // five characters do not go into a string<3>.
            if (d->length() && n > d->length())
                return FALSE;
            return dst.insert(from_string(str, d->length()));
        }
        if (d->kind() != tk_wstring || (d->length() && n > d->length()))
            return FALSE;
        std::vector<WChar> w(n + 1);
        for (ULong i = 0; i < n; ++i)
            w[i] = WChar(Octet(str[i]));
        w[n] = 0;
        return dst.insert(from_wstring(w.data(), d->length()));
    }
    case tk_wstring: {
        const WChar *str;
        if (!(*this >>= to_wstring(str, s->length())))
            return FALSE;
        ULong n = ULong(xwcslen(str));
        if (d->kind() == tk_wstring) {
            if (d->length() && n > d->length())
                return FALSE;
            return dst.insert(from_wstring(str, d->length()));
        }
        if (d->kind() != tk_string || (d->length() && n > d->length()))
            return FALSE;
        std::vector<char> c(n + 1);
        for (ULong i = 0; i < n; ++i) {
            if (str[i] > 255)
                return FALSE;
            c[i] = char(Octet(str[i]));
        }
        c[n] = 0;
        return dst.insert(from_string(c.data(), d->length()));
    }
    default:
        return FALSE;
    }

    // Each range test runs before its cast, and && skips the insertion when it fails: 70000 is
    // refused for a short, whereas 3.9 passes and is stored as 3.
    switch (d->kind()) {
    case tk_short:
        return v.signed_range(-32768, 32767) && dst.insert(Short(v.to_signed()));
    case tk_long:
        return v.signed_range(-2147483647LL - 1, 2147483647LL) && dst.insert(Long(v.to_signed()));
    case tk_longlong:
        return fits_signed64(v) && dst.insert(LongLong(v.to_signed()));
    case tk_ushort:
        return v.unsigned_range(65535) && dst.insert(UShort(v.to_signed()));
    case tk_ulong:
        return v.unsigned_range(4294967295ULL) && dst.insert(ULong(v.to_signed()));
    case tk_ulonglong:
        if (!fits_unsigned64(v))
            return FALSE;
        // to_signed yields 0 for a double of 2^63 or more, so a floating value is cast to unsigned
        // directly; fits_unsigned64 has already kept it below 2^64.
        if (v.kind() == DOVA::ConstValue::Floating)
            return dst.insert(ULongLong(v.to_float()));
        return dst.insert(ULongLong(v.to_signed()));
    case tk_octet:
        return v.unsigned_range(255) && dst.insert(from_octet(Octet(v.to_signed())));
    case tk_float:
        // Infinity, NaN and magnitudes above FLT_MAX, such as 1e39, are refused. The long double
        // case has no such test and lets infinities and NaN through.
        return v.float_range(-FLT_MAX, FLT_MAX) && dst.insert(Float(v.to_float()));
    case tk_double:
        return v.float_range(-DBL_MAX, DBL_MAX) && dst.insert(Double(v.to_float()));
    case tk_longdouble:
        return dst.insert(LongDouble(v.to_float()));
    case tk_fixed:
        // Integers keep every digit; a floating value its exact digits.
        switch (v.kind()) {
        case DOVA::ConstValue::Signed:
            return fixed_into(FixedBase(v.to_signed()), d, dst);
        case DOVA::ConstValue::Unsigned:
            return fixed_into(FixedBase(ULongLong(v.to_signed())), d, dst);
        default:
            // Infinity and NaN have no decimal digits, so they are refused before a FixedBase is
            // made from them.
            return std::isfinite(v.to_float()) && fixed_into(FixedBase(v.to_float()), d, dst);
        }
    default:
        return FALSE;
    }
}

}  // namespace CORBA
