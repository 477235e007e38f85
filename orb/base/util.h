// Text, number, wide-string, URL, hash, pattern and IEEE helpers.
#ifndef DOVA_UTIL_H
#define DOVA_UTIL_H

#include <string>

#include <dova/types.h>

// Decimal text as an output stream writes it by default.
std::string xdec(int v);
std::string xdec(long v);
std::string xdec(long long v);
std::string xdec(unsigned int v);
std::string xdec(unsigned long v);
std::string xdec(unsigned long long v);

// System text for an error number, or "error N" when there is none.
std::string xstrerror(int err);

// Wide strings of 16-bit units ended by a 0 unit.
size_t xwcslen(const CORBA::WChar *s);
int xwcscmp(const CORBA::WChar *a, const CORBA::WChar *b);
CORBA::WChar *xwcscpy(CORBA::WChar *dest, const CORBA::WChar *src);
CORBA::WChar *xwcsncpy(CORBA::WChar *dest, const CORBA::WChar *src, size_t n);

// Percent-encoding of object-reference URLs.  The encoder's result comes
// from CORBA::string_dup; the decoder's from CORBA::string_alloc, or null
// for a malformed escape.
char *dova_url_encode(const CORBA::Octet *data, CORBA::ULong len);
CORBA::Octet *dova_url_decode(const char *text, CORBA::ULong &len);
// The value of one hexadecimal digit of either case; -1 for any other
// character.
int dova_hex_value(char c);

// Operation-name hash of generated skeletons; 0 when modulus is 0.
CORBA::ULong dova_string_hash(const char *s, CORBA::ULong modulus);

// Whole-text shell-style match: "*", "?", "[a-z...]".
bool dova_fnmatch(const char *text, const char *pattern);

// IEEE 754 octet images in the machine's byte order.
void dova_float2ieee(CORBA::Octet ieee[4], CORBA::Float f);
void dova_ieee2float(const CORBA::Octet ieee[4], CORBA::Float &f);
void dova_double2ieee(CORBA::Octet ieee[8], CORBA::Double d);
void dova_ieee2double(const CORBA::Octet ieee[8], CORBA::Double &d);
// binary128 for the host long double (x87 extended keeps all 64 bits of
// its significand; the 112-bit fraction holds them at its top).
void dova_ldouble2ieee(CORBA::Octet ieee[16], CORBA::LongDouble ld);
void dova_ieee2ldouble(const CORBA::Octet ieee[16], CORBA::LongDouble &ld);

// Infinities and NaNs.
class OSMath {
public:
    static CORBA::Double infinity(CORBA::Boolean neg);
    static CORBA::LongDouble infinityl(CORBA::Boolean neg);
    static CORBA::Double nan();
    static CORBA::LongDouble nanl();
    static CORBA::Boolean is_infinity(CORBA::Double d);
    static CORBA::Boolean is_infinity(CORBA::LongDouble d);
    static CORBA::Boolean is_nan(CORBA::Double d);
    static CORBA::Boolean is_nan(CORBA::LongDouble d);
};

#endif
