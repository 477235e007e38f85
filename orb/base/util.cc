#include "util.h"
#include <dova/logger.h>
#include <dova/string.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

// ------------------------------------------------------------- number text

template <class T>
static std::string dec_text(T v)
{
    std::ostringstream os;
    os << v;
    return os.str();
}

std::string xdec(int v) { return dec_text(v); }
std::string xdec(long v) { return dec_text(v); }
std::string xdec(long long v) { return dec_text(v); }
std::string xdec(unsigned int v) { return dec_text(v); }
std::string xdec(unsigned long v) { return dec_text(v); }
std::string xdec(unsigned long long v) { return dec_text(v); }

std::string xstrerror(int err)
{
    char buf[256];
    buf[0] = 0;
    // GNU strerror_r: returns the text, possibly not in buf.
    const char *text = strerror_r(err, buf, sizeof buf);
    // glibc answers "Unknown error N" when it has no text of its own.
    if (!text || !*text || std::strncmp(text, "Unknown error", 13) == 0)
        return "error " + xdec(err);
    return text;
}

// -------------------------------------------------------------- wide strings

size_t xwcslen(const CORBA::WChar *s)
{
    size_t n = 0;
    while (s[n])
        ++n;
    return n;
}

int xwcscmp(const CORBA::WChar *a, const CORBA::WChar *b)
{
    for (;; ++a, ++b) {
        if (*a != *b)
            return *a < *b ? -1 : 1;
        if (!*a)
            return 0;
    }
}

CORBA::WChar *xwcscpy(CORBA::WChar *dest, const CORBA::WChar *src)
{
    CORBA::WChar *d = dest;
    while ((*d++ = *src++))
        ;
    return dest;
}

CORBA::WChar *xwcsncpy(CORBA::WChar *dest, const CORBA::WChar *src, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        dest[i] = src[i];
        if (!src[i])
            break;
    }
    return dest;
}

// ------------------------------------------------------------- URL escaping

static bool url_plain(unsigned char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return c != 0 && std::strchr("!$&'()*+,-./:;=?~@", c) != nullptr;
}

char *dova_url_encode(const CORBA::Octet *data, CORBA::ULong len)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(len);
    for (CORBA::ULong i = 0; i < len; ++i) {
        unsigned char c = data[i];
        if (url_plain(c)) {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return CORBA::string_dup(out.c_str());
}

int dova_hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    // Both cases: keys and IORs written by other systems use "%2F", "A0".
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

CORBA::Octet *dova_url_decode(const char *text, CORBA::ULong &len)
{
    size_t n = std::strlen(text);
    char *buf = CORBA::string_alloc(CORBA::ULong(n));
    size_t out = 0;
    for (size_t i = 0; i < n; ++i) {
        if (text[i] != '%') {
            buf[out++] = text[i];
            continue;
        }
        // The 0 terminator stops a short escape: it is no hex digit.
        int hi = dova_hex_value(text[i + 1]);
        int lo = hi < 0 ? -1 : dova_hex_value(text[i + 2]);
        if (lo < 0) {
            CORBA::string_free(buf);
            len = 0;
            return nullptr;
        }
        buf[out++] = char(hi * 16 + lo);
        i += 2;
    }
    buf[out] = 0;
    len = CORBA::ULong(out);
    return reinterpret_cast<CORBA::Octet *>(buf);
}

// --------------------------------------------------------------------- hash

CORBA::ULong dova_string_hash(const char *s, CORBA::ULong modulus)
{
    if (modulus == 0)
        return 0;
    CORBA::ULong h = 0;
    for (; *s; ++s) {
        h = h * 16 + CORBA::ULong(CORBA::Long(static_cast<signed char>(*s)));
        CORBA::ULong g = h & 0xF0000000u;
        if (g) {
            h ^= g >> 24;
            h ^= g;
        }
    }
    return h % modulus;
}

// ---------------------------------------------------------- pattern matching

// One single-character element of the pattern at p against c.  Returns the
// position after the element, or null when c does not match it.
static const unsigned char *match_one(const unsigned char *p, unsigned char c)
{
    if (*p == '?')
        return p + 1;
    if (*p != '[')
        return *p == c ? p + 1 : nullptr;

    bool matched = false;
    ++p;
    for (;;) {
        if (*p == ']')
            return matched ? p + 1 : nullptr;
        if (*p == 0)  // unclosed class: closed at the end of the pattern
            return matched ? p : nullptr;
        unsigned char lo = *p;
        if (p[1] == '-' && p[2] != 0 && p[2] != ']') {
            if (lo <= c && c <= p[2])
                matched = true;
            p += 3;
        } else {
            if (lo == c)
                matched = true;
            ++p;
        }
    }
}

bool dova_fnmatch(const char *text, const char *pattern)
{
    // Every element except "*" takes exactly one character, so returning to
    // the last "*" and letting it take one more character explores the same
    // matches as trying every suffix, without exponential backtracking.
    const unsigned char *t = reinterpret_cast<const unsigned char *>(text);
    const unsigned char *p = reinterpret_cast<const unsigned char *>(pattern);
    const unsigned char *star_p = nullptr, *star_t = nullptr;

    for (;;) {
        if (*p == '*') {
            while (*p == '*')
                ++p;
            if (!*p)
                return true;
            star_p = p;
            star_t = t;
            continue;
        }
        if (*p == 0) {
            if (*t == 0)
                return true;
        } else if (*t != 0) {
            const unsigned char *next = match_one(p, *t & 0x7F);
            if (next) {
                p = next;
                ++t;
                continue;
            }
        }
        if (!star_p || *star_t == 0)
            return false;
        t = ++star_t;
        p = star_p;
    }
}

// ---------------------------------------------------------- IEEE conversion

namespace {

template <class U, class F>
U bits_of(F f)
{
    static_assert(sizeof(U) == sizeof(F), "size");
    U u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

template <class F, class U>
F value_of(U u)
{
    F f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

// 128-bit image in the machine's byte order, as the two 64-bit halves.
void store128(CORBA::Octet out[16], uint64_t hi, uint64_t lo)
{
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(out, &lo, 8);
    std::memcpy(out + 8, &hi, 8);
#else
    std::memcpy(out, &hi, 8);
    std::memcpy(out + 8, &lo, 8);
#endif
}

void load128(const CORBA::Octet in[16], uint64_t &hi, uint64_t &lo)
{
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(&lo, in, 8);
    std::memcpy(&hi, in + 8, 8);
#else
    std::memcpy(&hi, in, 8);
    std::memcpy(&lo, in + 8, 8);
#endif
}

}  // namespace

// Float and double are IEEE on every host we build for: copy the bits,
// normalising NaNs and negative zero as the wire form wants them.

void dova_float2ieee(CORBA::Octet ieee[4], CORBA::Float f)
{
    uint32_t u;
    if (std::isnan(f))
        u = 0x7F800001u;
    else if (f == 0)
        u = 0;
    else
        u = bits_of<uint32_t>(f);
    std::memcpy(ieee, &u, 4);
}

void dova_ieee2float(const CORBA::Octet ieee[4], CORBA::Float &f)
{
    uint32_t u;
    std::memcpy(&u, ieee, 4);
    uint32_t exp = (u >> 23) & 0xFF, frac = u & 0x7FFFFF;
    if (exp == 0xFF && frac)
        f = CORBA::Float(OSMath::nan());
    else if (exp == 0 && frac == 0)
        f = 0.0f;
    else
        f = value_of<CORBA::Float>(u);
}

void dova_double2ieee(CORBA::Octet ieee[8], CORBA::Double d)
{
    uint64_t u;
    if (std::isnan(d))
        u = 0x7FF0000100000001ull;
    else if (d == 0)
        u = 0;
    else
        u = bits_of<uint64_t>(d);
    std::memcpy(ieee, &u, 8);
}

void dova_ieee2double(const CORBA::Octet ieee[8], CORBA::Double &d)
{
    uint64_t u;
    std::memcpy(&u, ieee, 8);
    uint64_t exp = (u >> 52) & 0x7FF, frac = u & 0xFFFFFFFFFFFFFull;
    if (exp == 0x7FF && frac)
        d = OSMath::nan();
    else if (exp == 0 && frac == 0)
        d = 0.0;
    else
        d = value_of<CORBA::Double>(u);
}

// The host long double is the x87 extended format: 64-bit significand with
// an explicit integer bit, 15-bit exponent with bias 16383.  binary128 has
// the same exponent, so the 63 fraction bits map onto the top of its 112-bit
// fraction without loss.
static_assert(LDBL_MANT_DIG == 64 && LDBL_MAX_EXP == 16384,
              "long double conversion written for the x87 extended format");

namespace {

const uint64_t INT_BIT = 1ull << 63;
const uint64_t FRAC63 = INT_BIT - 1;

void split_x87(CORBA::LongDouble ld, bool &neg, uint32_t &exp, uint64_t &sig)
{
    unsigned char raw[sizeof(CORBA::LongDouble)];
    std::memcpy(raw, &ld, sizeof raw);
    uint16_t se;
    std::memcpy(&sig, raw, 8);
    std::memcpy(&se, raw + 8, 2);
    neg = (se & 0x8000) != 0;
    exp = se & 0x7FFF;
}

CORBA::LongDouble join_x87(bool neg, uint32_t exp, uint64_t sig)
{
    unsigned char raw[sizeof(CORBA::LongDouble)] = {};
    uint16_t se = uint16_t((neg ? 0x8000 : 0) | (exp & 0x7FFF));
    std::memcpy(raw, &sig, 8);
    std::memcpy(raw + 8, &se, 2);
    CORBA::LongDouble ld;
    std::memcpy(&ld, raw, sizeof ld);
    return ld;
}

}  // namespace

void dova_ldouble2ieee(CORBA::Octet ieee[16], CORBA::LongDouble ld)
{
    bool neg;
    uint32_t exp;
    uint64_t sig;
    split_x87(ld, neg, exp, sig);

    const uint64_t nan_hi = 0x7FFF000100000001ull, nan_lo = 0x0000000100000001ull;
    if (exp == 0x7FFF) {
        if (sig == INT_BIT)
            store128(ieee, (neg ? INT_BIT : 0) | (0x7FFFull << 48), 0);
        else  // NaN, or a pseudo-infinity the FPU treats as one
            store128(ieee, nan_hi, nan_lo);
        return;
    }
    if (exp != 0 && !(sig & INT_BIT)) {
        // Unnormal: not a valid operand for the FPU; write it as a NaN.
        store128(ieee, nan_hi, nan_lo);
        return;
    }
    if (sig == 0) {  // zero of either sign
        store128(ieee, 0, 0);
        return;
    }
    if (exp == 0 && (sig & INT_BIT))
        exp = 1;  // pseudo-denormal: the same value as exponent 1

    uint64_t frac = sig & FRAC63;
    uint64_t hi = (neg ? INT_BIT : 0) | (uint64_t(exp) << 48) | (frac >> 15);
    uint64_t lo = frac << 49;
    store128(ieee, hi, lo);
}

void dova_ieee2ldouble(const CORBA::Octet ieee[16], CORBA::LongDouble &ld)
{
    uint64_t hi, lo;
    load128(ieee, hi, lo);
    bool neg = (hi & INT_BIT) != 0;
    uint32_t exp = uint32_t(hi >> 48) & 0x7FFF;
    uint64_t fhi = hi & 0xFFFFFFFFFFFFull;  // top 48 fraction bits

    if (exp == 0x7FFF) {
        if (fhi || lo)
            ld = OSMath::nanl();
        else
            ld = OSMath::infinityl(neg);
        return;
    }
    if (exp == 0 && fhi == 0 && lo == 0) {
        ld = 0.0L;
        return;
    }

    // Keep the top 63 of the 112 fraction bits, rounding the other 49 to
    // nearest, ties to even.
    uint64_t frac = (fhi << 15) | (lo >> 49);
    uint64_t rest = lo & ((1ull << 49) - 1);
    const uint64_t half = 1ull << 48;
    bool up = rest > half || (rest == half && (frac & 1));

    uint64_t sig = exp ? (INT_BIT | frac) : frac;
    if (up) {
        ++sig;
        if (exp == 0) {
            if (sig & INT_BIT)
                exp = 1;  // rounded up into the smallest normal
        } else if (sig == 0) {
            sig = INT_BIT;
            if (++exp == 0x7FFF) {
                ld = OSMath::infinityl(neg);
                return;
            }
        }
    }
    ld = join_x87(neg, exp, sig);
}

// -------------------------------------------------------------------- OSMath

CORBA::Double OSMath::infinity(CORBA::Boolean neg)
{
    static const CORBA::Double inf = std::numeric_limits<CORBA::Double>::infinity();
    return neg ? -inf : inf;
}

CORBA::LongDouble OSMath::infinityl(CORBA::Boolean neg)
{
    static const CORBA::LongDouble inf = std::numeric_limits<CORBA::LongDouble>::infinity();
    return neg ? -inf : inf;
}

CORBA::Double OSMath::nan()
{
    static const CORBA::Double n = std::numeric_limits<CORBA::Double>::quiet_NaN();
    return n;
}

CORBA::LongDouble OSMath::nanl()
{
    static const CORBA::LongDouble n = std::numeric_limits<CORBA::LongDouble>::quiet_NaN();
    return n;
}

CORBA::Boolean OSMath::is_infinity(CORBA::Double d) { return std::isinf(d); }
CORBA::Boolean OSMath::is_infinity(CORBA::LongDouble d) { return std::isinf(d); }
CORBA::Boolean OSMath::is_nan(CORBA::Double d) { return std::isnan(d); }
CORBA::Boolean OSMath::is_nan(CORBA::LongDouble d) { return std::isnan(d); }
