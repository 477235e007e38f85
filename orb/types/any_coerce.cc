// Coercion of an Any's value into the type of another Any, and the number
// holder behind its range checks.
#include <dova/any.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include <dova/logger.h>
#include <dova/util.h>

namespace DOVA {

using CORBA::LongLong;
using CORBA::ULongLong;

LongLong ConstValue::to_signed() const
{
    switch (_kind) {
    case Unsigned:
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

}  // namespace

Boolean Any::coerce(Any &dst) const
{
    TypeCode_ptr s = _tc->unalias();
    TypeCode_var dt = dst.type();
    TypeCode_ptr d = dt->unalias();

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
        // A TypeCode from elsewhere may describe no valid fixed type.
        if (s->fixed_digits() > FixedBase::MaxDigits || s->fixed_scale() < 0 ||
            s->fixed_scale() > Short(s->fixed_digits()))
            return FALSE;
        FixedBase f(s->fixed_digits(), s->fixed_scale());
        if (!(*this >>= to_fixed(f, s->fixed_digits(), s->fixed_scale())))
            return FALSE;
        v.from_float(double(LongDouble(f)));
        break;
    }
    case tk_char: {
        Char c;
        if (d->kind() != tk_wchar || !(*this >>= to_char(c)))
            return FALSE;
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
        if (v.kind() == DOVA::ConstValue::Floating)
            return dst.insert(ULongLong(v.to_float()));
        return dst.insert(ULongLong(v.to_signed()));
    case tk_octet:
        return v.unsigned_range(255) && dst.insert(from_octet(Octet(v.to_signed())));
    case tk_float:
        return v.float_range(-FLT_MAX, FLT_MAX) && dst.insert(Float(v.to_float()));
    case tk_double:
        return v.float_range(-DBL_MAX, DBL_MAX) && dst.insert(Double(v.to_float()));
    case tk_longdouble:
        return dst.insert(LongDouble(v.to_float()));
    case tk_fixed: {
        if (!std::isfinite(v.to_float()) || d->fixed_digits() > FixedBase::MaxDigits ||
            d->fixed_scale() < 0 || d->fixed_scale() > Short(d->fixed_digits()))
            return FALSE;
        FixedBase f(d->fixed_digits(), d->fixed_scale());
        f = FixedBase(v.to_float());
        return dst.insert(from_fixed(f, d->fixed_digits(), d->fixed_scale()));
    }
    default:
        return FALSE;
    }
}

}  // namespace CORBA
