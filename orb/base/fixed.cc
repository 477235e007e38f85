// Fixed-point decimal: the fixed-width FixedBase and the mapping's
// CORBA::Fixed.  The stored number is an exact integer below 10^digits;
// intermediate results (products, quotients, sums at a common scale) are
// computed exactly in a decimal digit string and cut only once, at the
// result's scale.  Both classes share that arithmetic; they differ in how
// a result's digits and scale are chosen.

#include <dova/fixed.h>
#include <dova/logger.h>
#include <dova/minor.h>
#include <dova/string.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace {

using DOVA::FixedBase;

__extension__ typedef unsigned __int128 u128;
typedef FixedBase::ValueType i128;

const int MAX_DIGITS = FixedBase::MaxDigits;

const int SHORT_MIN = -32768;
const int SHORT_MAX = 32767;

u128 pow10u(int n)
{
    u128 r = 1;
    while (n-- > 0)
        r *= 10;
    return r;
}

// Signed decimal number of any length; magnitude digits least significant
// first, no high zeros, zero never negative.
struct Dec {
    bool neg = false;
    std::vector<unsigned char> d;

    bool zero() const { return d.empty(); }
    void trim()
    {
        while (!d.empty() && d.back() == 0)
            d.pop_back();
        if (d.empty())
            neg = false;
    }
};

Dec dec_from(i128 v)
{
    Dec r;
    r.neg = v < 0;
    u128 m = r.neg ? u128(0) - u128(v) : u128(v);
    while (m) {
        r.d.push_back((unsigned char)(m % 10));
        m /= 10;
    }
    return r;
}

// The caller guarantees fewer than 39 digits.
i128 dec_to(const Dec &x)
{
    DOVA_ASSERT(x.d.size() <= 38);
    u128 m = 0;
    for (size_t i = x.d.size(); i-- > 0;)
        m = m * 10 + x.d[i];
    return x.neg ? -i128(m) : i128(m);
}

int cmp_mag(const Dec &a, const Dec &b)
{
    if (a.d.size() != b.d.size())
        return a.d.size() < b.d.size() ? -1 : 1;
    for (size_t i = a.d.size(); i-- > 0;)
        if (a.d[i] != b.d[i])
            return a.d[i] < b.d[i] ? -1 : 1;
    return 0;
}

int cmp(const Dec &a, const Dec &b)
{
    if (a.neg != b.neg)
        return a.neg ? -1 : 1;
    int c = cmp_mag(a, b);
    return a.neg ? -c : c;
}

void inc_mag(Dec &x)
{
    for (size_t i = 0; i < x.d.size(); ++i) {
        if (x.d[i] < 9) {
            ++x.d[i];
            return;
        }
        x.d[i] = 0;
    }
    x.d.push_back(1);
}

// |a| + |b|
std::vector<unsigned char> add_mag(const Dec &a, const Dec &b)
{
    const Dec &l = a.d.size() >= b.d.size() ? a : b;
    const Dec &s = a.d.size() >= b.d.size() ? b : a;
    std::vector<unsigned char> r(l.d.size() + 1);
    int c = 0;
    for (size_t i = 0; i < l.d.size(); ++i) {
        int t = l.d[i] + (i < s.d.size() ? s.d[i] : 0) + c;
        r[i] = (unsigned char)(t % 10);
        c = t / 10;
    }
    r[l.d.size()] = (unsigned char)c;
    return r;
}

// |a| - |b| for |a| >= |b|
std::vector<unsigned char> sub_mag(const Dec &a, const Dec &b)
{
    std::vector<unsigned char> r(a.d.size());
    int borrow = 0;
    for (size_t i = 0; i < a.d.size(); ++i) {
        int t = a.d[i] - (i < b.d.size() ? b.d[i] : 0) - borrow;
        borrow = t < 0;
        r[i] = (unsigned char)(t < 0 ? t + 10 : t);
    }
    return r;
}

Dec add(const Dec &a, const Dec &b)
{
    Dec r;
    if (a.neg == b.neg) {
        r.d = add_mag(a, b);
        r.neg = a.neg;
    } else if (cmp_mag(a, b) >= 0) {
        r.d = sub_mag(a, b);
        r.neg = a.neg;
    } else {
        r.d = sub_mag(b, a);
        r.neg = b.neg;
    }
    r.trim();
    return r;
}

Dec negate(Dec a)
{
    if (!a.zero())
        a.neg = !a.neg;
    return a;
}

Dec mul(const Dec &a, const Dec &b)
{
    Dec r;
    if (a.zero() || b.zero())
        return r;
    std::vector<unsigned> acc(a.d.size() + b.d.size() + 1, 0);
    for (size_t i = 0; i < a.d.size(); ++i)
        for (size_t j = 0; j < b.d.size(); ++j)
            acc[i + j] += unsigned(a.d[i]) * b.d[j];
    r.d.resize(acc.size());
    unsigned c = 0;
    for (size_t i = 0; i < acc.size(); ++i) {
        unsigned t = acc[i] + c;
        r.d[i] = (unsigned char)(t % 10);
        c = t / 10;
    }
    r.neg = a.neg != b.neg;
    r.trim();
    return r;
}

// Times 10^k.
Dec shl(Dec x, size_t k)
{
    if (!x.zero() && k)
        x.d.insert(x.d.begin(), k, 0);
    return x;
}

// Divided by 10^k, halves away from zero when rounding, else toward zero:
// the first dropped digit alone decides, as the kept part is an integer.
Dec shr(Dec x, size_t k, bool round)
{
    if (k == 0 || x.zero())
        return x;
    bool up = round && k <= x.d.size() && x.d[k - 1] >= 5;
    bool neg = x.neg;
    if (k >= x.d.size())
        x.d.clear();
    else
        x.d.erase(x.d.begin(), x.d.begin() + k);
    if (up)
        inc_mag(x);
    x.neg = neg;
    x.trim();
    return x;
}

Dec scaled(const Dec &x, long long k, bool round)
{
    if (k >= 0)
        return shl(x, size_t(k));
    return shr(x, size_t(-k), round);
}

// Quotient of |x| by a divisor below 10^37 (digit by digit), remainder out.
Dec divmod(const Dec &x, u128 div, u128 &rem)
{
    DOVA_ASSERT(div != 0);
    Dec q;
    q.d.assign(x.d.size(), 0);
    u128 r = 0;
    for (size_t i = x.d.size(); i-- > 0;) {
        r = r * 10 + x.d[i];
        u128 qd = r / div;
        r -= qd * div;
        q.d[i] = (unsigned char)qd;
    }
    rem = r;
    q.trim();
    return q;
}

// The integer x * 10^k (rounded or truncated when k < 0) with the digits
// above `digits` dropped, as a stored value.  A left shift by `digits` or
// more leaves nothing, so huge shifts never build huge numbers.
i128 scaled_mod(const Dec &x, long long k, bool round, int digits)
{
    Dec r;
    if (k >= 0) {
        if (x.zero() || k >= digits)
            return 0;
        r = x;
        if (r.d.size() > size_t(digits - k))
            r.d.resize(size_t(digits - k));
        r.trim();
        r = shl(r, size_t(k));
    } else {
        r = shr(x, size_t(-k), round);
        if (r.d.size() > size_t(digits))
            r.d.resize(size_t(digits));
        r.trim();
    }
    return dec_to(r);
}

// The exponent that may follow a number's digits at s: "(e|E)[sign]digits",
// its magnitude capped near 10^10; 0 when there is none.  *end (when
// given) is set past it, or to s when there is no exponent.
long long read_exponent(const char *s, const char **end = nullptr)
{
    if (end)
        *end = s;
    if (*s != 'e' && *s != 'E')
        return 0;
    const char *p = s + 1;
    bool neg = false;
    if (*p == '+' || *p == '-')
        neg = *p++ == '-';
    if (*p < '0' || *p > '9')
        return 0;
    long long x = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        if (x < 1000000000LL)
            x = x * 10 + (*p - '0');
    if (end)
        *end = p;
    return neg ? -x : x;
}

// Exact value of the longest prefix of `s` that reads as a decimal number
// ([blanks][sign]digits[.digits][(e|E)[sign]digits]): number = n / 10^scale,
// trailing zeros dropped into the scale.  `written` receives the scale the
// text spells (1.50: 2), `end` the position after the number.  Returns
// false when no digit was found.
bool parse_number(const char *s, Dec &n, long long &scale, long long *written = nullptr,
                  const char **end = nullptr)
{
    n = Dec();
    scale = 0;
    while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r' || *s == '\f' || *s == '\v')
        ++s;
    bool neg = false;
    if (*s == '+' || *s == '-')
        neg = *s++ == '-';
    std::vector<unsigned char> msd;  // most significant first
    long long frac = 0;
    bool any = false, dot = false;
    for (;; ++s) {
        if (*s >= '0' && *s <= '9') {
            any = true;
            if (!msd.empty() || *s != '0')
                msd.push_back((unsigned char)(*s - '0'));
            if (dot)
                ++frac;
        } else if (*s == '.' && !dot) {
            dot = true;
        } else {
            break;
        }
    }
    if (!any)
        return false;
    long long exp = read_exponent(s, end);
    // Drop trailing zeros into the scale.
    long long sc = frac - exp;
    if (written)
        *written = sc;
    while (!msd.empty() && msd.back() == 0) {
        msd.pop_back();
        --sc;
    }
    n.d.assign(msd.rbegin(), msd.rend());
    n.neg = neg;
    n.trim();
    scale = n.zero() ? 0 : sc;
    return true;
}

// compute_params without the range limits of its outputs.
void compute_params_wide(const char *s, long long &digits, long long &scale, long long limit)
{
    while (*s == ' ' || *s == '+' || *s == '-' || *s == '0')
        ++s;
    long long i = 0, dot = -1, first = -1, last = 0;
    for (;; ++s) {
        if (*s >= '0' && *s <= '9') {
            if (*s != '0') {
                if (first < 0)
                    first = i;
                if (i < limit)
                    last = i + 1;
            }
            ++i;
        } else if (*s == '.' && dot < 0) {
            dot = i;
        } else {
            break;
        }
    }
    digits = first < 0 ? last : last - first;
    long long point = dot < 0 ? i : dot;
    scale = last - (point + read_exponent(s));
}

// Significant decimal digits a double carries exactly: build 11, 111,
// 1111, ... in double precision until the last digit is no longer 1; the
// successes plus one, minus two (14 for IEEE doubles).
int double_digits()
{
    static const int n = [] {
        volatile double v = 1;
        int ok = 0;
        for (int k = 0; k < 40; ++k) {
            double next = v * 10 + 1;
            v = next;
            if (std::fmod(v, 10.0) != 1.0)
                break;
            ++ok;
        }
        return ok + 1 - 2;
    }();
    return n;
}

long double pow10l(int n)
{
    long double r = 1, b = 10;
    unsigned e = unsigned(n < 0 ? -n : n);
    while (e) {
        if (e & 1)
            r *= b;
        b *= b;
        e >>= 1;
    }
    return r;
}

std::string u128_text(u128 m)
{
    char buf[48];
    int p = sizeof buf;
    buf[--p] = 0;
    do {
        buf[--p] = char('0' + int(m % 10));
        m /= 10;
    } while (m);
    return std::string(buf + p);
}

int clamp_short(long long v)
{
    return v < SHORT_MIN ? SHORT_MIN : v > SHORT_MAX ? SHORT_MAX : int(v);
}

int ndigits(u128 m)
{
    int n = 0;
    for (; m; m /= 10)
        ++n;
    return n;
}

u128 magnitude(i128 v) { return v < 0 ? u128(0) - u128(v) : u128(v); }

// A floating-point number keeps only the digits a double carries exactly.
// The nudge of twice the double spacing at x keeps 0.1 from reading as
// 0.0999...; the value is then x at the found scale, rounded.  No more
// than 31 fraction digits are kept (rounded at the 31st).  False for zero
// and for what is not finite.
bool float_decimal(long double x, bool is_long, long long &digits, long long &scale, i128 &value)
{
    if (!std::isfinite(x) || x == 0)
        return false;
    int e = 0;
    char buf[80];
    if (is_long) {
        std::frexp(x, &e);
        long double ax = std::fabs(x) + std::ldexp(1.0L, e - 52);
        std::snprintf(buf, sizeof buf, "%.31Le", ax);
    } else {
        double dx = double(x);
        std::frexp(dx, &e);
        double ax = std::fabs(dx) + std::ldexp(1.0, e - 52);
        std::snprintf(buf, sizeof buf, "%.31e", ax);
    }
    long long d, s;
    compute_params_wide(buf, d, s, double_digits());
    if (d <= 0)
        return false;
    // Every digit sits below the 31st fraction digit, and not even half a
    // unit of it is left.
    if (s - MAX_DIGITS > d)
        return false;
    long double v = s >= 0 ? x * pow10l(int(s)) : x / pow10l(int(-s));
    v = v < 0 ? std::ceil(v - 0.5L) : std::floor(v + 0.5L);
    i128 iv = i128(v);
    if (s > MAX_DIGITS) {
        // Only the digits down to the 31st fraction digit stay, rounded.
        iv = dec_to(shr(dec_from(iv), size_t(s - MAX_DIGITS), true));
        if (iv == 0)
            return false;
        s = MAX_DIGITS;
        d = ndigits(magnitude(iv));
    }
    i128 lim = i128(pow10u(int(d)));
    // Rounding may carry into one more digit (0.99999999999999996): that is
    // the number 1 at a coarser scale, not a dropped digit.
    if (iv >= lim || iv <= -lim) {
        iv = iv < 0 ? -1 : 1;
        s -= d;
        d = 1;
    }
    digits = d;
    scale = s;
    value = iv;
    return true;
}

// Takes the characters of a number ([sign]digits[.digits][(e|E)[sign]
// digits]) from the stream after its leading white space.  False, with
// failbit set, when there is no digit.
bool scan_number(std::istream &is, std::string &t)
{
    std::istream::sentry ok(is);  // skips leading white space
    if (!ok)
        return false;
    auto isdig = [](int c) { return c >= '0' && c <= '9'; };
    int c = is.peek();
    if (c == '+' || c == '-') {
        t += char(is.get());
        c = is.peek();
    }
    bool dot = false, any = false;
    while (c != EOF) {
        if (isdig(c)) {
            any = true;
        } else if (c == '.' && !dot) {
            dot = true;
        } else {
            break;
        }
        t += char(is.get());
        c = is.peek();
    }
    if (any && (c == 'e' || c == 'E')) {
        t += char(is.get());
        c = is.peek();
        if (c == '+' || c == '-') {
            t += char(is.get());
            c = is.peek();
        }
        while (c != EOF && isdig(c)) {
            t += char(is.get());
            c = is.peek();
        }
    }
    if (c == EOF)
        is.setstate(std::ios::eofbit);
    if (!any)
        is.setstate(std::ios::failbit);
    return any;
}

[[noreturn]] void refuse_text(const char *text, CORBA::ULong minor, const char *why)
{
    if (DOVA::Logger::IsLogged(DOVA::Logger::Warning)) {
        DOVAMT::AutoDebugLock lock;
        std::string shown(text, ::strnlen(text, 64));
        DOVA::Logger::Stream(DOVA::Logger::Warning)
            << "Warning: fixed-point text '" << shown << "' refused: " << why << std::endl;
    }
    throw CORBA::DATA_CONVERSION(minor, CORBA::COMPLETED_NO);
}

}  // namespace

namespace DOVA {

// ---------------------------------------------------------------------------

FixedBase::FixedBase() : _digits(0), _scale(0), _val(0) {}

FixedBase::FixedBase(CORBA::UShort digits, CORBA::Short scale)
    : _digits(digits), _scale(scale), _val(0)
{
    if (digits > MaxDigits)
        ::dova_assert(__FILE__, __LINE__);
}

FixedBase::FixedBase(Raw, int digits, int scale)
    : _digits(CORBA::UShort(digits)), _scale(CORBA::Short(clamp_short(scale))), _val(0)
{
    DOVA_ASSERT(digits >= 0 && digits <= MaxDigits);
}

FixedBase::FixedBase(const FixedBase &o) : _digits(o._digits), _scale(o._scale), _val(o._val) {}

FixedBase::~FixedBase() {}

// Integers take the shape of their own decimal text (1200: 2 digits, scale
// -2), every digit of a 64-bit number included.
FixedBase::FixedBase(int v) : FixedBase((long long)v) {}
FixedBase::FixedBase(unsigned v) : FixedBase((unsigned long long)v) {}
FixedBase::FixedBase(long v) : FixedBase((long long)v) {}
FixedBase::FixedBase(unsigned long v) : FixedBase((unsigned long long)v) {}

FixedBase::FixedBase(long long v) : _digits(0), _scale(0), _val(0)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld", v);
    from_text(buf);
}

FixedBase::FixedBase(unsigned long long v) : _digits(0), _scale(0), _val(0)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%llu", v);
    from_text(buf);
}

FixedBase::FixedBase(double v) : _digits(0), _scale(0), _val(0) { from_float(v, false); }

FixedBase::FixedBase(long double v) : _digits(0), _scale(0), _val(0) { from_float(v, true); }

FixedBase::FixedBase(const char *text) : _digits(0), _scale(0), _val(0)
{
    if (text)
        from_text(text);
}

void FixedBase::from_float(long double x, bool is_long)
{
    _digits = 0;
    _scale = 0;
    _val = 0;
    long long d, sc;
    i128 iv;
    if (!float_decimal(x, is_long, d, sc, iv) || sc < SHORT_MIN)
        return;
    _digits = CORBA::UShort(d);
    _scale = CORBA::Short(sc);
    _val = iv;
}

// Exact conversion of a decimal text: its shape comes from compute_params;
// more than 31 significant digits are rounded to 31.  A scale outside what
// a fixed type can hold is refused: the value could not be written and
// read again.
void FixedBase::from_text(const char *text)
{
    _digits = 0;
    _scale = 0;
    _val = 0;
    Dec n;
    long long nscale;
    if (!parse_number(text, n, nscale))
        return;
    long long d, s;
    compute_params_wide(text, d, s, 1000);
    if (d > MaxDigits) {
        s -= d - MaxDigits;
        d = MaxDigits;
    }
    if (d <= 0 || n.zero())
        return;
    Dec v = scaled(n, s - nscale, true);
    Dec lim;
    lim.d.assign(size_t(d), 0);
    lim.d.push_back(1);
    if (cmp_mag(v, lim) >= 0) {  // carried into one more digit
        bool neg = v.neg;
        v = Dec();
        v.d.push_back(1);
        v.neg = neg;
        s -= d;
        d = 1;
    }
    if (s > MaxDigits || s < SHORT_MIN)
        refuse_text(text, DOVA::Minor::FixedScaleRange, "its scale is out of range");
    _digits = CORBA::UShort(d);
    _scale = CORBA::Short(s);
    _val = dec_to(v);
}

void FixedBase::compute_params(const char *text, CORBA::UShort &digits, CORBA::Short &scale,
                               CORBA::UShort limit)
{
    long long d, s;
    compute_params_wide(text ? text : "", d, s, limit);
    digits = CORBA::UShort(d > 65535 ? 65535 : d);
    scale = CORBA::Short(clamp_short(s));
}

// ---------------------------------------------------------------------------

FixedBase::operator CORBA::LongLong() const
{
    Dec v = scaled(dec_from(_val), -(long long)_scale, false);
    Dec lim = dec_from(i128(std::numeric_limits<CORBA::LongLong>::max()));
    if (cmp_mag(v, lim) > 0)
        return v.neg ? std::numeric_limits<CORBA::LongLong>::min()
                     : std::numeric_limits<CORBA::LongLong>::max();
    return CORBA::LongLong(dec_to(v));
}

FixedBase::operator CORBA::LongDouble() const
{
    if (_val == 0)
        return 0;
    u128 m = _val < 0 ? u128(0) - u128(_val) : u128(_val);
    std::string t = (_val < 0 ? "-" : "") + u128_text(m) + "e" + std::to_string(-int(_scale));
    return std::strtold(t.c_str(), nullptr);
}

CORBA::LongDouble FixedBase::transform(CORBA::Short nscale) const
{
    int k = int(nscale) - int(_scale);
    long double v = (long double)_val;
    return k >= 0 ? v * pow10l(k) : v / pow10l(-k);
}

void FixedBase::adjust(CORBA::Boolean)
{
    // The number is always an integer; only the width is enforced.
    _val = scaled_mod(dec_from(_val), 0, true, _digits);
}

FixedBase FixedBase::round(CORBA::Short nscale) const
{
    FixedBase r(Raw(), _digits, nscale);
    r._val = scaled_mod(dec_from(_val), (long long)nscale - _scale, true, _digits);
    return r;
}

FixedBase FixedBase::truncate(CORBA::Short nscale) const
{
    FixedBase r(Raw(), _digits, nscale);
    r._val = scaled_mod(dec_from(_val), (long long)nscale - _scale, false, _digits);
    return r;
}

FixedBase::FixedValue *FixedBase::to_digits() const
{
    FixedValue *seq = new FixedValue;
    seq->length(CORBA::ULong(_digits) + 1);
    u128 m = _val < 0 ? u128(0) - u128(_val) : u128(_val);
    for (int i = _digits; i-- > 0;) {
        (*seq)[CORBA::ULong(i)] = CORBA::Octet(m % 10);
        m /= 10;
    }
    (*seq)[_digits] = _val < 0 ? 1 : 0;
    return seq;
}

void FixedBase::from_digits(const FixedValue &v)
{
    if (v.length() != CORBA::ULong(_digits) + 1)
        ::dova_assert(__FILE__, __LINE__);
    // Elements above 9 (a peer's nibbles go unchecked) still just add up:
    // at most 255 * 1.2 * 10^30 before the width is enforced.
    u128 m = 0;
    for (CORBA::ULong i = 0; i < _digits; ++i)
        m = m * 10 + v[i];
    _val = v[_digits] ? -i128(m) : i128(m);
    adjust();
}

// ---------------------------------------------------------------------------

void FixedBase::add(FixedBase &res, const FixedBase &a, const FixedBase &b)
{
    long long s = a._scale > b._scale ? a._scale : b._scale;
    Dec sum = ::add(shl(dec_from(a._val), size_t(s - a._scale)),
                    shl(dec_from(b._val), size_t(s - b._scale)));
    res._val = scaled_mod(sum, res._scale - s, true, res._digits);
}

void FixedBase::sub(FixedBase &res, const FixedBase &a, const FixedBase &b)
{
    long long s = a._scale > b._scale ? a._scale : b._scale;
    Dec diff = ::add(shl(dec_from(a._val), size_t(s - a._scale)),
                     negate(shl(dec_from(b._val), size_t(s - b._scale))));
    res._val = scaled_mod(diff, res._scale - s, true, res._digits);
}

void FixedBase::mul(FixedBase &res, const FixedBase &a, const FixedBase &b)
{
    Dec p = ::mul(dec_from(a._val), dec_from(b._val));
    res._val = scaled_mod(p, (long long)res._scale - a._scale - b._scale, true, res._digits);
}

void FixedBase::div(FixedBase &res, const FixedBase &a, const FixedBase &b)
{
    if (b._val == 0) {
        res._val = 0;
        return;
    }
    // Quotient at the result's scale: a * 10^k / b with k as below, rounded
    // once.  For k < 0 the integer quotient is rounded by its dropped digits,
    // which gives the same result as rounding the exact quotient.
    long long k = (long long)b._scale + res._scale - a._scale;
    Dec num = dec_from(a._val);
    bool neg = (a._val < 0) != (b._val < 0);
    num.neg = false;
    u128 den = b._val < 0 ? u128(0) - u128(b._val) : u128(b._val);
    u128 rem = 0;
    Dec q;
    if (k >= 0) {
        q = divmod(shl(num, size_t(k)), den, rem);
        if (rem >= den - rem)
            inc_mag(q);
    } else {
        q = shr(divmod(num, den, rem), size_t(-k), true);
    }
    q.neg = neg && !q.zero();
    res._val = scaled_mod(q, 0, true, res._digits);
}

void FixedBase::neg(FixedBase &res, const FixedBase &a)
{
    // Rescaled and kept within the result's width, like every other result.
    res._val = scaled_mod(negate(dec_from(a._val)), (long long)res._scale - a._scale, true,
                          res._digits);
}

namespace {
int compare(const FixedBase &a, const FixedBase &b)
{
    long long s = a.fixed_scale() > b.fixed_scale() ? a.fixed_scale() : b.fixed_scale();
    return cmp(shl(dec_from(a.fixed_value()), size_t(s - a.fixed_scale())),
               shl(dec_from(b.fixed_value()), size_t(s - b.fixed_scale())));
}
}  // namespace

CORBA::Boolean FixedBase::eq(const FixedBase &a, const FixedBase &b) { return compare(a, b) == 0; }
CORBA::Boolean FixedBase::lt(const FixedBase &a, const FixedBase &b) { return compare(a, b) < 0; }
CORBA::Boolean FixedBase::le(const FixedBase &a, const FixedBase &b) { return compare(a, b) <= 0; }

// ---------------------------------------------------------------------------

FixedBase &FixedBase::operator=(const FixedBase &o)
{
    if (this != &o)
        _val = scaled_mod(dec_from(o._val), (long long)_scale - o._scale, true, _digits);
    return *this;
}

FixedBase &FixedBase::operator+=(const FixedBase &o)
{
    FixedBase t(Raw(), _digits, _scale);
    add(t, *this, o);
    return *this = t;
}

FixedBase &FixedBase::operator-=(const FixedBase &o)
{
    FixedBase t(Raw(), _digits, _scale);
    sub(t, *this, o);
    return *this = t;
}

FixedBase &FixedBase::operator*=(const FixedBase &o)
{
    FixedBase t(Raw(), _digits, _scale);
    mul(t, *this, o);
    return *this = t;
}

FixedBase &FixedBase::operator/=(const FixedBase &o)
{
    FixedBase t(Raw(), _digits, _scale);
    div(t, *this, o);
    return *this = t;
}

FixedBase &FixedBase::operator++() { return *this += FixedBase(1.0); }

FixedBase FixedBase::operator++(int)
{
    FixedBase old(*this);
    ++*this;
    return old;
}

FixedBase &FixedBase::operator--() { return *this -= FixedBase(1.0); }

FixedBase FixedBase::operator--(int)
{
    FixedBase old(*this);
    --*this;
    return old;
}

FixedBase FixedBase::operator+() const { return *this; }

FixedBase FixedBase::operator-() const
{
    FixedBase r(Raw(), _digits, _scale);
    neg(r, *this);
    return r;
}

CORBA::Boolean FixedBase::operator!() const { return _val == 0; }

namespace {
// Shape of a sum or difference: the larger scale, one digit more than the
// larger integer part; beyond 31 digits the fraction gives way.
void sum_shape(const FixedBase &a, const FixedBase &b, int &digits, int &scale)
{
    int s = a.fixed_scale() > b.fixed_scale() ? a.fixed_scale() : b.fixed_scale();
    int na = int(a.fixed_digits()) - a.fixed_scale();
    int nb = int(b.fixed_digits()) - b.fixed_scale();
    int n = na > nb ? na : nb;
    digits = s + n + 1;
    scale = s;
    if (digits > FixedBase::MaxDigits) {
        digits = FixedBase::MaxDigits;
        scale = FixedBase::MaxDigits - 1 - n;
    }
}
}  // namespace

FixedBase operator+(const FixedBase &a, const FixedBase &b)
{
    int d, s;
    sum_shape(a, b, d, s);
    FixedBase r(FixedBase::Raw(), d, s);
    FixedBase::add(r, a, b);
    return r;
}

FixedBase operator-(const FixedBase &a, const FixedBase &b)
{
    int d, s;
    sum_shape(a, b, d, s);
    FixedBase r(FixedBase::Raw(), d, s);
    FixedBase::sub(r, a, b);
    return r;
}

FixedBase operator*(const FixedBase &a, const FixedBase &b)
{
    int d = int(a.fixed_digits()) + b.fixed_digits();
    int s = int(a.fixed_scale()) + b.fixed_scale();
    if (d > FixedBase::MaxDigits) {
        s -= d - FixedBase::MaxDigits;
        d = FixedBase::MaxDigits;
    }
    FixedBase r(FixedBase::Raw(), d, s);
    FixedBase::mul(r, a, b);
    return r;
}

FixedBase operator/(const FixedBase &a, const FixedBase &b)
{
    FixedBase r(FixedBase::Raw(), a.fixed_digits(), a.fixed_scale());
    FixedBase::div(r, a, b);
    return r;
}

// ---------------------------------------------------------------------------

std::istream &FixedBase::read(std::istream &is)
{
    std::string t;
    Dec n;
    long long nscale;
    if (!scan_number(is, t))
        return is;
    if (!parse_number(t.c_str(), n, nscale)) {
        is.setstate(std::ios::failbit);
        return is;
    }
    _val = scaled_mod(n, (long long)_scale - nscale, true, _digits);
    return is;
}

std::ostream &FixedBase::write(std::ostream &os) const
{
    FixedValue *dv = to_digits();
    std::string out;
    if ((*dv)[_digits])
        out += '-';
    if (int(_digits) < _scale)
        out += '.' + std::string(size_t(_scale - _digits), '0');
    for (int i = 0; i < _digits; ++i) {
        if (i == int(_digits) - _scale)
            out += '.';
        out += char('0' + (*dv)[CORBA::ULong(i)]);
    }
    if (_scale < 0)
        out += std::string(size_t(-int(_scale)), '0');
    // A number without digits (zero of no width) still prints as 0.
    if (out.empty() || out == "-")
        out = "0";
    delete dv;
    return os << out;
}

std::ostream &operator<<(std::ostream &os, const FixedBase &f) { return f.write(os); }

std::istream &operator>>(std::istream &is, FixedBase &f) { return f.read(is); }

FixedBase::FixedBase(const CORBA::Fixed &f)
    : _digits(f.fixed_digits()), _scale(CORBA::Short(f.fixed_scale())), _val(f.fixed_value())
{
}

bool fixed_fits(const FixedBase &v, CORBA::UShort digits, CORBA::Short scale)
{
    Dec r = scaled(dec_from(v.fixed_value()), (long long)scale - v.fixed_scale(), true);
    return r.d.size() <= digits;
}

FixedBase fixed_shaped(const CORBA::Fixed &v, CORBA::UShort digits, CORBA::Short scale)
{
    FixedBase b(v);
    if (digits > FixedBase::MaxDigits || !fixed_fits(b, digits, scale))
        return FixedBase(digits == 0 ? 1 : 0, 0);
    FixedBase r(digits, scale);
    r = b;
    return r;
}

FixedTarget &FixedTarget::operator=(const FixedBase &v)
{
    if (_base)
        *_base = v;
    else
        *_fixed = CORBA::Fixed(v);
    return *this;
}

// ---------------------------------------------------------------------------
// CORBA::Fixed

[[noreturn]] void fixed_refused(CORBA::ULong minor)
{
    throw CORBA::DATA_CONVERSION(minor, CORBA::COMPLETED_NO);
}

struct FixedImpl {
    typedef CORBA::Fixed Fixed;

    // The number n / 10^scale as a Fixed.  A negative scale becomes 0; more
    // than 31 digits lose their lowest fraction digits, truncated.  False
    // (minor code out) when the integer part alone needs more than 31.
    static CORBA::ULong make(Dec n, long long scale, Fixed &out)
    {
        if (scale < 0) {
            if (!n.zero() && (long long)n.d.size() - scale > MAX_DIGITS)
                return DOVA::Minor::FixedRange;
            n = shl(n, size_t(-scale));
            scale = 0;
        }
        long long nint = (long long)n.d.size() - scale;
        if (nint < 0)
            nint = 0;
        if (nint > MAX_DIGITS)
            return DOVA::Minor::FixedRange;
        if (scale > MAX_DIGITS - nint) {
            n = shr(n, size_t(scale - (MAX_DIGITS - nint)), false);
            scale = MAX_DIGITS - nint;
        }
        long long digits = (long long)n.d.size() > scale ? (long long)n.d.size() : scale;
        out = Fixed(CORBA::UShort(digits ? digits : 1), CORBA::UShort(scale), dec_to(n));
        return 0;
    }

    static Fixed make_or_throw(const Dec &n, long long scale)
    {
        Fixed r(1, 0, 0);  // not Fixed(): that is built here
        if (CORBA::ULong minor = make(n, scale, r))
            fixed_refused(minor);
        return r;
    }

    // Fraction digits that are zero go (a quotient's or a double's scale
    // carries no meaning of its own).
    static Fixed strip(Fixed f)
    {
        while (f._scale > 0 && f._val % 10 == 0) {
            f._val /= 10;
            --f._scale;
        }
        int n = ndigits(magnitude(f._val));
        f._digits = CORBA::UShort(n > f._scale ? n : f._scale ? f._scale : 1);
        return f;
    }

    static Fixed from_float(long double x, bool is_long)
    {
        if (!std::isfinite(x))
            fixed_refused(DOVA::Minor::FixedRange);
        long long d, s;
        i128 iv;
        if (!float_decimal(x, is_long, d, s, iv))
            return Fixed();
        return strip(make_or_throw(dec_from(iv), s));
    }

    // Text of a literal: [blanks][sign]digits[.digits][exponent][d|D]
    // [blanks], nothing else.  Every digit is kept, the scale as written.
    static CORBA::ULong parse(const char *text, Fixed &out)
    {
        if (!text)
            return DOVA::Minor::FixedBadText;
        Dec n;
        long long nscale, written;
        const char *end = nullptr;
        if (!parse_number(text, n, nscale, &written, &end))
            return DOVA::Minor::FixedBadText;
        if (*end == 'd' || *end == 'D')
            ++end;
        while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r' || *end == '\f' ||
               *end == '\v')
            ++end;
        if (*end)
            return DOVA::Minor::FixedBadText;
        if (n.zero()) {
            nscale = 0;
            if (written > MAX_DIGITS)
                written = MAX_DIGITS;
        }
        // More significant digits than 31 are refused, not cut: the text is
        // taken exactly or not at all.
        long long nint = (long long)n.d.size() - nscale;
        if (nint > MAX_DIGITS)
            return DOVA::Minor::FixedRange;
        if (nscale > MAX_DIGITS - (nint > 0 ? nint : 0))
            return DOVA::Minor::FixedScaleRange;
        // The written scale: trailing zeros stay as far as 31 digits allow.
        long long scale = written < 0 ? 0 : written;
        return make(scaled(n, scale - nscale, false), scale, out);
    }

    static Dec value(const Fixed &f) { return dec_from(f._val); }

    static Dec at_scale(const Fixed &f, long long scale)
    {
        return shl(value(f), size_t(scale - f._scale));
    }

    static Fixed add(const Fixed &a, const Fixed &b, bool negate_b)
    {
        long long s = a._scale > b._scale ? a._scale : b._scale;
        Dec y = at_scale(b, s);
        return make_or_throw(::add(at_scale(a, s), negate_b ? negate(y) : y), s);
    }

    static Fixed mul(const Fixed &a, const Fixed &b)
    {
        return make_or_throw(::mul(value(a), value(b)), (long long)a._scale + b._scale);
    }

    // |a| * 10^k / |b|, truncated.
    static Dec quotient(const Fixed &a, const Fixed &b, long long k)
    {
        Dec num = value(a);
        num.neg = false;
        u128 den = magnitude(b._val), rem;
        if (k >= 0)
            return divmod(shl(num, size_t(k)), den, rem);
        return shr(divmod(num, den, rem), size_t(-k), false);
    }

    // a / b = (a._val / b._val) * 10^(b.scale - a.scale): the integer part
    // decides how many fraction digits 31 digits leave.
    static Fixed div(const Fixed &a, const Fixed &b)
    {
        if (b._val == 0)
            fixed_refused(DOVA::Minor::FixedDivideByZero);
        long long k0 = (long long)b._scale - a._scale;
        long long nint = (long long)quotient(a, b, k0).d.size();
        if (nint > MAX_DIGITS)
            fixed_refused(DOVA::Minor::FixedRange);
        long long s = MAX_DIGITS - nint;
        Dec q = quotient(a, b, k0 + s);
        q.neg = ((a._val < 0) != (b._val < 0)) && !q.zero();
        return strip(make_or_throw(q, s));
    }

    static int compare(const Fixed &a, const Fixed &b)
    {
        long long s = a._scale > b._scale ? a._scale : b._scale;
        return cmp(at_scale(a, s), at_scale(b, s));
    }

    static Fixed rescale(const Fixed &f, CORBA::UShort scale, bool round)
    {
        if (scale >= f._scale)
            return f;
        return make_or_throw(shr(value(f), size_t(f._scale - scale), round), scale);
    }

    // Plain decimal text: sign, integer digits (at least one), point and
    // exactly `scale` fraction digits.
    static std::string text(const Fixed &f)
    {
        std::string m = f._val == 0 ? std::string("0") : u128_text(magnitude(f._val));
        if (m.size() <= f._scale)
            m.insert(0, f._scale + 1 - m.size(), '0');
        if (f._scale)
            m.insert(m.size() - f._scale, 1, '.');
        return f._val < 0 ? "-" + m : m;
    }
};

}  // namespace DOVA

namespace CORBA {

using DOVA::FixedImpl;

Fixed::Fixed(int val) : Fixed((long long)val) {}
Fixed::Fixed(unsigned val) : Fixed((unsigned long long)val) {}
Fixed::Fixed(long val) : Fixed((long long)val) {}
Fixed::Fixed(unsigned long val) : Fixed((unsigned long long)val) {}

Fixed::Fixed(long long val) : _digits(1), _scale(0), _val(0)
{
    *this = FixedImpl::make_or_throw(dec_from(val), 0);
}

Fixed::Fixed(unsigned long long val) : _digits(1), _scale(0), _val(0)
{
    *this = FixedImpl::make_or_throw(dec_from(i128(val)), 0);
}

Fixed::Fixed(Double val) : _digits(1), _scale(0), _val(0)
{
    *this = FixedImpl::from_float(val, false);
}

Fixed::Fixed(LongDouble val) : _digits(1), _scale(0), _val(0)
{
    *this = FixedImpl::from_float(val, true);
}

Fixed::Fixed(const char *text) : _digits(1), _scale(0), _val(0)
{
    if (ULong minor = FixedImpl::parse(text, *this))
        refuse_text(text ? text : "(null)", minor, DOVA::minor_reason(DATA_CONVERSION(minor, COMPLETED_NO)));
}

Fixed::Fixed(const DOVA::FixedBase &val) : _digits(1), _scale(0), _val(0)
{
    *this = FixedImpl::make_or_throw(dec_from(val.fixed_value()), val.fixed_scale());
}

Fixed::operator LongLong() const
{
    i128 ip = _val / i128(pow10u(_scale));
    if (ip > i128(std::numeric_limits<LongLong>::max()) ||
        ip < i128(std::numeric_limits<LongLong>::min()))
        DOVA::fixed_refused(DOVA::Minor::FixedRange);
    return LongLong(ip);
}

Fixed::operator LongDouble() const { return LongDouble(DOVA::FixedBase(*this)); }

Fixed Fixed::round(UShort scale) const { return FixedImpl::rescale(*this, scale, true); }

Fixed Fixed::truncate(UShort scale) const { return FixedImpl::rescale(*this, scale, false); }

char *Fixed::to_string() const { return string_dup(FixedImpl::text(*this).c_str()); }

Fixed &Fixed::operator+=(const Fixed &val) { return *this = *this + val; }
Fixed &Fixed::operator-=(const Fixed &val) { return *this = *this - val; }
Fixed &Fixed::operator*=(const Fixed &val) { return *this = *this * val; }
Fixed &Fixed::operator/=(const Fixed &val) { return *this = *this / val; }

Fixed &Fixed::operator++() { return *this += Fixed(1); }

Fixed Fixed::operator++(int)
{
    Fixed old(*this);
    ++*this;
    return old;
}

Fixed &Fixed::operator--() { return *this -= Fixed(1); }

Fixed Fixed::operator--(int)
{
    Fixed old(*this);
    --*this;
    return old;
}

Fixed Fixed::operator+() const { return *this; }

Fixed Fixed::operator-() const
{
    Fixed r(*this);
    r._val = -r._val;
    return r;
}

Boolean Fixed::operator!() const { return _val == 0; }

Fixed operator+(const Fixed &a, const Fixed &b) { return FixedImpl::add(a, b, false); }
Fixed operator-(const Fixed &a, const Fixed &b) { return FixedImpl::add(a, b, true); }
Fixed operator*(const Fixed &a, const Fixed &b) { return FixedImpl::mul(a, b); }
Fixed operator/(const Fixed &a, const Fixed &b) { return FixedImpl::div(a, b); }

Boolean operator>(const Fixed &a, const Fixed &b) { return FixedImpl::compare(a, b) > 0; }
Boolean operator<(const Fixed &a, const Fixed &b) { return FixedImpl::compare(a, b) < 0; }
Boolean operator>=(const Fixed &a, const Fixed &b) { return FixedImpl::compare(a, b) >= 0; }
Boolean operator<=(const Fixed &a, const Fixed &b) { return FixedImpl::compare(a, b) <= 0; }
Boolean operator==(const Fixed &a, const Fixed &b) { return FixedImpl::compare(a, b) == 0; }
Boolean operator!=(const Fixed &a, const Fixed &b) { return FixedImpl::compare(a, b) != 0; }

std::ostream &operator<<(std::ostream &os, const Fixed &f)
{
    Fixed v = f;
    std::ios::fmtflags fl = os.flags();
    if ((fl & std::ios::floatfield) == std::ios::fixed && os.precision() >= 0) {
        // Rounded to fewer digits, or padded with zeros to more.
        long long p = os.precision() > MAX_DIGITS ? MAX_DIGITS : os.precision();
        if (p < v.fixed_scale()) {
            v = v.round(UShort(p));
        } else if (p > v.fixed_scale()) {
            Fixed padded;
            if (FixedImpl::make(shl(dec_from(v.fixed_value()), size_t(p - v.fixed_scale())), p,
                                padded) == 0)
                v = padded;
        }
    }
    std::string body = FixedImpl::text(v);
    std::string sign;
    if (!body.empty() && body[0] == '-') {
        sign = "-";
        body.erase(0, 1);
    } else if (fl & std::ios::showpos) {
        sign = "+";
    }
    if ((fl & std::ios::showpoint) && body.find('.') == std::string::npos)
        body += '.';
    std::streamsize w = os.width(0);
    std::streamsize len = std::streamsize(sign.size() + body.size());
    std::string pad = w > len ? std::string(size_t(w - len), os.fill()) : std::string();
    std::ios::fmtflags adj = fl & std::ios::adjustfield;
    std::string out = adj == std::ios::left       ? sign + body + pad
                      : adj == std::ios::internal ? sign + pad + body
                                                  : pad + sign + body;
    return os.write(out.data(), std::streamsize(out.size()));
}

std::istream &operator>>(std::istream &is, Fixed &f)
{
    std::string t;
    if (!scan_number(is, t))
        return is;
    Fixed v;
    if (FixedImpl::parse(t.c_str(), v) != 0) {
        is.setstate(std::ios::failbit);
        return is;
    }
    f = v;
    return is;
}

}  // namespace CORBA
