/*
 * Allocates, copies and frees narrow and wide CORBA strings, and gives String_var and WString_var
 * their ownership rules on top of those functions. Each var holds one heap string or null:
 * assigning a plain pointer adopts it, assigning a const pointer or another var copies, and out
 * and _retn leave the var empty. The second half converts between code points and UTF-16 units.
 * Callers of utf16_split size the buffer with utf16_units first, and text that cannot be converted
 * ends in wide_refuse, which logs and throws.
 */
#include <dova/string.h>
#include <dova/logger.h>
#include <dova/minor.h>
#include "util.h"

#include "wide.h"

#include <cstring>
#include <ios>
#include <ostream>

namespace DOVA {

// Static texts that string_free and wstring_free recognise by address and do not delete, so a
// holder may point here without allocating.
char empty_text_[1] = {0};
CORBA::WChar empty_wtext_[1] = {0};

}  // namespace DOVA

namespace CORBA {

char *string_alloc(ULong len)
{
    // The sum is done in size_t, so a len of 0xFFFFFFFF does not wrap to 0 where size_t is 64
    // bits.
    char *s = new char[size_t(len) + 1];
    s[0] = 0;
    return s;
}

char *string_dup(const char *s)
{
    if (!s)
        return nullptr;
    size_t n = std::strlen(s) + 1;
    char *r = new char[n];
    std::memcpy(r, s, n);
    return r;
}

char *string_ndup(const char *s, ULong len)
{
    if (!s)
        return nullptr;
    char *r = new char[size_t(len) + 1];
    std::strncpy(r, s, len);  // stops at the source's 0, fills the rest with 0
    r[len] = 0;
    return r;
}

void string_free(char *s)
{
    if (s != DOVA::empty_text_)
        delete[] s;
}

WChar *wstring_alloc(ULong len)
{
    WChar *s = new WChar[size_t(len) + 1];
    s[0] = 0;
    return s;
}

WChar *wstring_dup(const WChar *s)
{
    if (!s)
        return nullptr;
    size_t n = xwcslen(s) + 1;
    WChar *r = new WChar[n];
    std::memcpy(r, s, n * sizeof(WChar));
    return r;
}

WChar *wstring_ndup(const WChar *s, ULong len)
{
    if (!s)
        return nullptr;
    WChar *r = new WChar[size_t(len) + 1];
    // Copying ends at the source's 0, so units after it stay unset; the next line ends a source of
    // len or more units.
    xwcsncpy(r, s, len);
    r[len] = 0;
    return r;
}

void wstring_free(WChar *s)
{
    if (s != DOVA::empty_wtext_)
        delete[] s;
}

// ---------------------------------------------------------------- String_var

String_var::String_var(const String_var &o) : _str(string_dup(o._str)) {}

String_var &String_var::operator=(char *s)
{
    // Adopts s without copying. Assigning the pointer already held must do nothing, or the string
    // would be freed and then kept.
    if (s != _str) {
        release();
        _str = s;
    }
    return *this;
}

String_var &String_var::operator=(const char *s)
{
    // Copy before freeing: s may point into the held string.
    char *copy = string_dup(s);
    release();
    _str = copy;
    return *this;
}

String_var &String_var::operator=(const String_var &o)
{
    if (this == &o)
        return *this;
    char *copy = string_dup(o._str);
    release();
    _str = copy;
    return *this;
}

bool String_var::operator==(const String_var &o) const
{
    if (_str && o._str)
        return std::strcmp(_str, o._str) == 0;
    return !_str && !o._str;
}

char *&String_var::out()
{
    // The old string is freed first because the callee overwrites the pointer through the returned
    // reference.
    release();
    _str = nullptr;
    return _str;
}

char *String_var::_retn()
{
    char *r = _str;
    _str = nullptr;
    return r;
}

String_out::String_out(String_var &v) : _ref(v.out()) {}

std::ostream &operator<<(std::ostream &os, const String_var &s)
{
    if (s.in())
        os << s.in();
    return os;
}

// --------------------------------------------------------------- WString_var

WString_var &WString_var::operator=(WChar *s)
{
    if (s != _str) {
        wstring_free(_str);
        _str = s;
    }
    return *this;
}

WString_var &WString_var::operator=(const WChar *s)
{
    // Copied before the free, since s may point into the held string.
    WChar *copy = wstring_dup(s);
    wstring_free(_str);
    _str = copy;
    return *this;
}

WString_var &WString_var::operator=(const WString_var &o)
{
    if (this != &o)
        *this = static_cast<const WChar *>(o._str);
    return *this;
}

bool WString_var::operator==(const WString_var &o) const
{
    if (_str && o._str)
        return xwcscmp(_str, o._str) == 0;
    return !_str && !o._str;
}

WChar *&WString_var::out()
{
    wstring_free(_str);
    _str = nullptr;
    return _str;
}

WChar *WString_var::_retn()
{
    WChar *r = _str;
    _str = nullptr;
    return r;
}

}  // namespace CORBA

// ------------------------------------------------------- wide text as units

namespace DOVA {

using CORBA::Long;
using CORBA::Octet;
using CORBA::ULong;
using CORBA::WChar;

ULong wide_find_invalid(const WChar *s, ULong n)
{
    for (ULong i = 0; i < n; ++i)
        if (!wide_scalar(s[i]))
            return i;
    return n;
}

ULong utf16_units(const WChar *s, ULong n)
{
    ULong u = n;
    // A code point above U+FFFF takes two units, so it adds one to the n already counted.
    for (ULong i = 0; i < n; ++i)
        if (ULong(s[i]) > 0xFFFF)
            ++u;
    return u;
}

ULong utf16_split(const WChar *s, ULong n, uint16_t *out, bool bmp_only)
{
    ULong k = 0;
    for (ULong i = 0; i < n; ++i) {
        ULong c = ULong(s[i]);
        if (c <= 0xFFFF) {
            out[k++] = uint16_t(c);
        } else if (bmp_only) {
            out[k++] = 0xFFFD;
        } else {
            // U+1F600 leaves 0xF600: the top ten bits 0x3D give 0xD83D, the low ten bits 0x200
            // give 0xDE00.
            c -= 0x10000;
            out[k++] = uint16_t(0xD800 + (c >> 10));
            out[k++] = uint16_t(0xDC00 + (c & 0x3FF));
        }
    }
    return k;
}

Long utf16_join(const Octet *p, ULong n, bool big, WChar *out, bool bmp_only)
{
    auto unit = [p, big](ULong i) -> ULong {
        return big ? (ULong(p[2 * i]) << 8) | p[2 * i + 1] : p[2 * i] | (ULong(p[2 * i + 1]) << 8);
    };
    ULong k = 0;
    for (ULong i = 0; i < n; ++i) {
        ULong u = unit(i);
        if (u < 0xD800 || u > 0xDFFF) {
            out[k++] = WChar(u);
            continue;
        }
        // A low half first, or a high half as the last unit, has no partner; the end test also
        // keeps unit(i + 1) inside the input.
        if (bmp_only || u > 0xDBFF || i + 1 == n)
            return -1;
        ULong l = unit(i + 1);
        if (l < 0xDC00 || l > 0xDFFF)
            return -1;
        out[k++] = WChar(0x10000 + ((u - 0xD800) << 10) + (l - 0xDC00));
        ++i;
    }
    return Long(k);
}

void wide_refuse(const char *why, ULong value, bool reading)
{
    if (Logger::IsLogged(Logger::Error))
        Logger::Stream(Logger::Error)
            << "Error: " << (reading ? "received " : "cannot send ") << why << " (0x" << std::hex
            << value << std::dec << ")" << std::endl;
    throw CORBA::DATA_CONVERSION(Minor::CharNotInCodeSet,
                                 reading ? CORBA::COMPLETED_MAYBE : CORBA::COMPLETED_NO);
}

}  // namespace DOVA
