// Wide text in memory holds one Unicode code point per CORBA::WChar; the
// wire forms with 16-bit units (UTF-16, UCS-2 and the coder-less CDR form)
// split and join surrogate pairs here, so every layer does it one way.
#ifndef DOVA_WIDE_H
#define DOVA_WIDE_H

#include <dova/types.h>

#include <cstdint>

namespace DOVA {

// A Unicode scalar value: at most U+10FFFF and not a surrogate.
inline bool wide_scalar(CORBA::WChar c)
{
    CORBA::ULong v = static_cast<CORBA::ULong>(c);
    return v < 0xD800 || (v > 0xDFFF && v <= 0x10FFFF);
}

// Index of the first of the n code points at s that is no scalar value; n
// when there is none.
CORBA::ULong wide_find_invalid(const CORBA::WChar *s, CORBA::ULong n);

// UTF-16 units the n code points at s take (all scalar values).
CORBA::ULong utf16_units(const CORBA::WChar *s, CORBA::ULong n);

// The n code points at s (all scalar values) as UTF-16 units in machine
// order at out, which has room for utf16_units(s, n); returns that count.
// With bmp_only a code point above U+FFFF becomes U+FFFD instead, as the
// converters substitute what UCS-2 cannot hold.
CORBA::ULong utf16_split(const CORBA::WChar *s, CORBA::ULong n, uint16_t *out,
                         bool bmp_only = false);

// n 16-bit units at p (big-endian when big, else little-endian) as code
// points at out (room for n); returns the count stored, or -1 at a
// surrogate that is not part of a pair (with bmp_only, at any surrogate).
CORBA::Long utf16_join(const CORBA::Octet *p, CORBA::ULong n, bool big, CORBA::WChar *out,
                       bool bmp_only = false);

// A wide character that cannot travel: logs why and raises DATA_CONVERSION
// (CharNotInCodeSet).  Writing refuses with COMPLETED_NO, reading with
// COMPLETED_MAYBE (the reader does not know how far the call got).
[[noreturn]] void wide_refuse(const char *why, CORBA::ULong value, bool reading);

}  // namespace DOVA

#endif
