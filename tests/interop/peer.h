// What the interop programs share, whichever ORB they are built with:
// the ORB's headers, the few servant signatures where the two compilers'
// C++ differs, and the values the client sends with their comparisons.
// Built with INTEROP_OMNIORB for the omniORB programs, without it for the
// DOVA ones.
#ifndef INTEROP_PEER_H
#define INTEROP_PEER_H

#ifdef INTEROP_OMNIORB
#include <omniORB4/CORBA.h>
#include "interop.hh"
#else
#ifndef INTEROP_POA  // the POA server has the real servant bases
#include "idl/fake_servant.h"
#endif
#include <CORBA.h>
#include "interop.h"
#endif

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace peer {

// Out parameters of variable-length types reach a servant as the standard
// T_out classes in both ORBs; only the Any's differs in name.
typedef CORBA::String_out StringOut;
typedef CORBA::WString_out WStringOut;
typedef Interop::Record_out RecordOut;
typedef Interop::Wide_out WideOut;
typedef Interop::Choice_out ChoiceOut;
#ifdef INTEROP_OMNIORB
typedef CORBA::Any_OUT_arg AnyOut;
#else
typedef CORBA::Any_out AnyOut;
#endif
typedef Interop::Longs_out LongsOut;
typedef Interop::Strings_out StringsOut;
typedef Interop::WStrings_out WStringsOut;
typedef Interop::Records_out RecordsOut;
typedef CORBA::Object_out ObjectOut;
typedef Interop::Peer_out PeerOut;

// The pattern of the large octet sequences: any octet out of place shows.
inline CORBA::Octet pattern(CORBA::ULong i) { return CORBA::Octet((i * 131u + (i >> 12)) & 0xff); }

// Values of every type, different for each seed.
inline Interop::Basics basics(int seed)
{
    Interop::Basics b;
    b.s = CORBA::Short(-1000 - seed);
    b.us = CORBA::UShort(65000 + seed);
    b.l = CORBA::Long(-2000000000 + seed);
    b.ul = CORBA::ULong(4000000000u + seed);
    b.ll = CORBA::LongLong(-9000000000000000000LL + seed);
    b.ull = CORBA::ULongLong(18000000000000000000ULL + seed);
    b.f = CORBA::Float(1.5f + seed);
    b.d = CORBA::Double(-2.25e300 + seed);
    b.b = CORBA::Boolean(seed % 2 == 0);
    b.c = CORBA::Char('A' + seed % 26);
    b.o = CORBA::Octet(0xf0 + seed % 16);
    return b;
}

inline bool same(const Interop::Basics &x, const Interop::Basics &y)
{
    return x.s == y.s && x.us == y.us && x.l == y.l && x.ul == y.ul && x.ll == y.ll &&
           x.ull == y.ull && x.f == y.f && x.d == y.d && !x.b == !y.b && x.c == y.c &&
           x.o == y.o;
}

inline bool same_str(const char *x, const char *y) { return x && y && strcmp(x, y) == 0; }
inline bool same_wstr(const CORBA::WChar *x, const CORBA::WChar *y)
{
    if (!x || !y)
        return false;
    while (*x && *x == *y)
        ++x, ++y;
    return *x == *y;
}

// Wide text in the ORB's WChar, from code points: a WChar of 16 bits holds
// a character beyond the BMP as a surrogate pair.
typedef std::basic_string<CORBA::WChar> WStr;
inline WStr wstr(const std::u32string &s)
{
    WStr w;
    for (char32_t c : s) {
        if (sizeof(CORBA::WChar) == 2 && c > 0xffff) {
            w += CORBA::WChar(0xd800 + ((c - 0x10000) >> 10));
            w += CORBA::WChar(0xdc00 + ((c - 0x10000) & 0x3ff));
        } else {
            w += CORBA::WChar(c);
        }
    }
    return w;
}
inline std::u32string u32(const std::string &ascii) { return std::u32string(ascii.begin(), ascii.end()); }

// Strings with a Latin-1 letter (both ORBs' native char set), wide
// strings inside the BMP, and wide strings beyond it (a surrogate pair in
// UTF-16).
inline std::string text(int seed) { return "text caf\xe9 #" + std::to_string(seed); }
inline WStr wtext(int seed) { return wstr(U"wide \x263a\x4e2d #" + u32(std::to_string(seed))); }
inline WStr astral_text(int seed)
{
    return wstr(U"astral \U0001F600\U00010348 #" + u32(std::to_string(seed)));
}

inline Interop::Record record(int seed)
{
    Interop::Record r;
    r.name = CORBA::string_dup(text(seed).c_str());
    r.hue = Interop::Color(seed % 3);
    r.values.length(CORBA::ULong(3 + seed % 4));
    for (CORBA::ULong i = 0; i < r.values.length(); ++i)
        r.values[i] = CORBA::Long(seed * 100 + i);
    r.numbers = basics(seed);
    r.extra <<= basics(seed + 7);
    r.tags.length(2);
    r.tags[0] = CORBA::string_dup("tag");
    r.tags[1] = CORBA::string_dup(text(seed + 1).c_str());
    return r;
}

inline bool same(const Interop::Record &x, const Interop::Record &y)
{
    if (!same_str(x.name, y.name) || x.hue != y.hue ||
        !same(x.numbers, y.numbers) || x.values.length() != y.values.length() ||
        x.tags.length() != y.tags.length())
        return false;
    for (CORBA::ULong i = 0; i < x.values.length(); ++i)
        if (x.values[i] != y.values[i])
            return false;
    for (CORBA::ULong i = 0; i < x.tags.length(); ++i)
        if (!same_str(x.tags[i], y.tags[i]))
            return false;
    const Interop::Basics *bx = nullptr, *by = nullptr;
    return (x.extra >>= bx) && (y.extra >>= by) && same(*bx, *by);
}

inline Interop::Wide wide(int seed)
{
    Interop::Wide w;
    w.wc = CORBA::WChar(0x263a + seed);
    w.ws = CORBA::wstring_dup(wtext(seed).c_str());
    w.list.length(CORBA::ULong(1 + seed % 3));
    for (CORBA::ULong i = 0; i < w.list.length(); ++i)
        w.list[i] = CORBA::wstring_dup(wtext(seed + int(i)).c_str());
    return w;
}

inline bool same(const Interop::Wide &x, const Interop::Wide &y)
{
    if (x.wc != y.wc || !same_wstr(x.ws, y.ws) || x.list.length() != y.list.length())
        return false;
    for (CORBA::ULong i = 0; i < x.list.length(); ++i)
        if (!same_wstr(x.list[i], y.list[i]))
            return false;
    return true;
}

// One union value per branch (the default branch by a label none names).
inline Interop::Choice choice(int branch, int seed)
{
    Interop::Choice c;
    switch (branch) {
    case 0:
        c.l(CORBA::Long(seed * 7));
        break;
    case 1:
        c.s(CORBA::string_dup(text(seed).c_str()));
        break;
    case 2:
        c.s(CORBA::string_dup(text(seed).c_str()));
        c._d(3);
        break;
    case 3:
        c.b(basics(seed));
        break;
    default:
        c.o(CORBA::Octet(seed));
        c._d(99);
        break;
    }
    return c;
}
const int CHOICE_BRANCHES = 5;

inline bool same(const Interop::Choice &x, const Interop::Choice &y)
{
    if (x._d() != y._d())
        return false;
    switch (x._d()) {
    case 1:
        return x.l() == y.l();
    case 2:
    case 3:
        return same_str(x.s(), y.s());
    case 4:
        return same(x.b(), y.b());
    default:
        return x.o() == y.o();
    }
}

}  // namespace peer

#endif
