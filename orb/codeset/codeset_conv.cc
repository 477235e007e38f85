// Converters between a native and a transmission code set.  The same code
// set on both sides only changes the width of the code units (one block copy
// for equal widths); different code sets go through UTF-8.
#include "codeset.h"
#include "wide.h"
#include <dova/cdr.h>

#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <type_traits>

using CORBA::Boolean;
using CORBA::Buffer;
using CORBA::Char;
using CORBA::Codeset;
using CORBA::Long;
using CORBA::Octet;
using CORBA::ULong;
using CORBA::WChar;

namespace {

// Scratch memory: small requests from the stack, large ones from the heap.
class Scratch {
public:
    explicit Scratch(size_t n) : _p(n <= sizeof _local ? _local : new char[n]) {}
    ~Scratch() {
        if (_p != _local)
            delete[] _p;
    }
    char *get() { return _p; }

private:
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
    char _local[512];
    char *_p;
};

inline void put16(Buffer &b, ULong v) {
    uint16_t u = static_cast<uint16_t>(v);
    b.put2(&u);
}
inline void put32(Buffer &b, ULong v) {
    uint32_t u = v;
    b.put4(&u);
}

// One code unit of s octets (1, 2 or 4) in machine order, at p.
inline uint32_t load_unit(const void *p, ULong s) {
    if (s == 1)
        return *static_cast<const unsigned char *>(p);
    if (s == 2) {
        uint16_t u;
        std::memcpy(&u, p, 2);
        return u;
    }
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void store_unit(void *p, ULong s, uint32_t v) {
    if (s == 1) {
        *static_cast<unsigned char *>(p) = static_cast<unsigned char>(v);
    } else if (s == 2) {
        uint16_t u = static_cast<uint16_t>(v);
        std::memcpy(p, &u, 2);
    } else {
        std::memcpy(p, &v, 4);
    }
}

inline void put_unit(Buffer &b, ULong s, ULong v) {
    if (s == 1)
        b.put(static_cast<Octet>(v));
    else if (s == 2)
        put16(b, v);
    else
        put32(b, v);
}

// n characters of type C as code units of s octets: one block copy when the
// widths agree, else unit by unit (a narrower unit keeps the low bits).
template <class C>
Long copy_encode(const C *src, ULong n, ULong s, Buffer &buf, Boolean terminate) {
    typedef typename std::make_unsigned<C>::type U;
    if (s == sizeof(C)) {
        buf.put(src, ULong(sizeof(C) * n));
    } else {
        buf.resize(s * (n + 1));
        switch (s) {
        case 1:
            for (ULong i = 0; i < n; ++i)
                buf.put(static_cast<Octet>(U(src[i]) & 0xFF));
            break;
        case 2:
            for (ULong i = 0; i < n; ++i)
                put16(buf, U(src[i]));
            break;
        case 4:
            for (ULong i = 0; i < n; ++i)
                put32(buf, U(src[i]));
            break;
        default:
            DOVA_ASSERT(0);
        }
    }
    if (terminate)
        put_unit(buf, s, 0);
    return Long(n + (terminate ? 1 : 0));
}

// n code units of s octets into characters of type C, the same way back.
template <class C>
Long copy_decode(Buffer &buf, ULong n, ULong s, C *dst, Boolean terminate) {
    DOVA_ASSERT(s == 1 || s == 2 || s == 4);
    if (uint64_t(n) * s > buf.length())
        return -1;
    const Octet *p = buf.data();
    if (s == sizeof(C)) {
        if (n)
            std::memcpy(dst, p, size_t(n) * s);
    } else {
        const uint32_t mask = std::numeric_limits<typename std::make_unsigned<C>::type>::max();
        for (ULong i = 0; i < n; ++i, p += s)
            dst[i] = static_cast<C>(load_unit(p, s) & mask);
    }
    buf.rseek_rel(Long(n * s));
    if (terminate)
        dst[n] = 0;
    return Long(n);
}

}  // namespace

namespace DOVA {

WideForm wide_form(ULong csid) {
    switch (csid) {
    case Codeset::UTF16:
        return FormUTF16;
    case Codeset::UCS2_L1:
        return FormUCS2;
    case Codeset::UCS4_L3:
        return FormUCS4;
    }
    return NotUnicode;
}

ULong put_wide_units(WideForm f, const WChar *s, ULong n, Buffer &buf) {
    if (f == FormUCS4) {
        for (ULong i = 0; i < n; ++i)
            put32(buf, ULong(s[i]));
        return n;
    }
    // Split in slices, so a long text needs no second copy of its size.
    uint16_t u[512];
    ULong total = 0;
    for (ULong i = 0; i < n;) {
        ULong k = n - i < 256 ? n - i : 256;
        ULong m = utf16_split(s + i, k, u, f == FormUCS2);
        Buffer::HoldAll hold(buf);  // the slice is on the stack
        buf.put(u, m * 2);
        total += m;
        i += k;
    }
    return total;
}

Long get_wide_units(WideForm f, const Octet *p, ULong n, bool big, WChar *out) {
    if (f != FormUCS4)
        return utf16_join(p, n, big, out, f == FormUCS2);
    for (ULong i = 0; i < n; ++i, p += 4) {
        ULong v = big ? (ULong(p[0]) << 24) | (ULong(p[1]) << 16) | (ULong(p[2]) << 8) | p[3]
                      : (ULong(p[3]) << 24) | (ULong(p[2]) << 16) | (ULong(p[1]) << 8) | p[0];
        if (!wide_scalar(WChar(v)))
            return -1;
        out[i] = WChar(v);
    }
    return Long(n);
}

// n units of a Unicode form from buf (machine order) as code points;
// the count without the terminator, -1 when short or no characters.
Long take_wide_units(WideForm f, Buffer &buf, ULong n, WChar *dst, Boolean terminate) {
    ULong s = f == FormUCS4 ? 4 : 2;
    if (uint64_t(n) * s > buf.length())
        return -1;
    Long r = get_wide_units(f, buf.data(), n, machine_byteorder() == CORBA::BigEndian, dst);
    if (r < 0)
        return r;
    buf.rseek_rel(Long(n * s));
    if (terminate)
        dst[r] = 0;
    return r;
}

CodesetConv::CodesetConv() : _from(nullptr), _to(nullptr) {
    DOVA_ASSERT(0);
}

CodesetConv::CodesetConv(Codeset *from, Codeset *to) : _from(from), _to(to) {
    DOVA_ASSERT(from && to);
}

CodesetConv::CodesetConv(const CodesetConv &c)
    : _from(new Codeset(*c._from)), _to(new Codeset(*c._to)) {}

CodesetConv::~CodesetConv() {
    delete _from;
    delete _to;
}

CodesetConv *CodesetConv::clone() const {
    return new CodesetConv(*this);
}

Boolean CodesetConv::can_convert(ULong a, ULong b) {
    return a == b || UniCodesetConv::can_convert(a, b);
}

CodesetConv *CodesetConv::create(Codeset *from, Codeset *to) {
    if (from->id() == to->id())
        return new CodesetConv(from, to);
    return UniCodesetConv::create(from, to);
}

Long CodesetConv::encode(const Char *src, ULong n, Buffer &buf, Boolean terminate) {
    return copy_encode(src, n, _from->codepoint_size(), buf, terminate);
}

Long CodesetConv::encode(const WChar *src, ULong n, Buffer &buf, Boolean terminate) {
    WideForm f = wide_form(_from->id());
    if (f == NotUnicode)
        return copy_encode(src, n, _from->codepoint_size(), buf, terminate);
    if (wide_find_invalid(src, n) != n)
        return -1;
    ULong r = put_wide_units(f, src, n, buf);
    if (terminate) {
        put_unit(buf, f == FormUCS4 ? 4 : 2, 0);
        ++r;
    }
    return Long(r);
}

Long CodesetConv::decode(Buffer &buf, ULong n, Char *dst, Boolean terminate) {
    return copy_decode(buf, n, _from->codepoint_size(), dst, terminate);
}

Long CodesetConv::decode(Buffer &buf, ULong n, WChar *dst, Boolean terminate) {
    WideForm f = wide_form(_from->id());
    if (f == NotUnicode)
        return copy_decode(buf, n, _from->codepoint_size(), dst, terminate);
    return take_wide_units(f, buf, n, dst, terminate);
}

// ---------------------------------------------------------------------------

Boolean UniCodesetConv::supported_csid(ULong id) {
    if (id >= 0x00010001 && id <= 0x0001000a)
        return true;
    if (id >= 0xffff0001 && id <= 0xffff0007)
        return true;
    switch (id) {
    case 0x00010020:
    case 0x00010100:
    case 0x00010106:
    case 0x00010109:
    case 0x05010001:
    case 0x10020115:
    case 0x1002011a:
    case 0x100201b5:
    case 0x10020352:
    case 0x10020354:
    case 0x1002035f:
        return true;
    }
    return false;
}

Boolean UniCodesetConv::can_convert(ULong a, ULong b) {
    return supported_csid(a) && supported_csid(b);
}

CodesetConv *UniCodesetConv::create(Codeset *from, Codeset *to) {
    if (!can_convert(from->id(), to->id()))
        return nullptr;
    return new UniCodesetConv(from, to);
}

CodesetConv *UniCodesetConv::clone() const {
    return new UniCodesetConv(*this);
}

ULong UniCodesetConv::unit_octets(const Codeset *cs) {
    ULong t = cs->codepoint_size();
    return t == 3 ? 4 : t;
}

static Long stage_error(int stage, Long code) {
    if (code == UNI_ENOROOM)
        return UniCodesetConv::NoRoom;
    if (DOVA::Logger::IsLogged(DOVA::Logger::Error))
        DOVA::Logger::Stream(DOVA::Logger::Error)
            << "Error: codeset conversion error in stage " << stage << std::endl;
    return -1;
}

// Line ends pass unchanged: a peer gets exactly the text it was sent.
static const unsigned char kVerbatim = 1;

// A text that does not fit the room it may take: refused, with the reason.
static Long no_room() {
    if (DOVA::Logger::IsLogged(DOVA::Logger::Error))
        DOVA::Logger::Stream(DOVA::Logger::Error)
            << "Error: codeset conversion: the converted text is longer than its room"
            << std::endl;
    return -1;
}

// The UTF-8 form of n code units of any supported code set, terminator
// included, takes at most this many octets: four for a unit (a UCS-4
// character) and two to spare.
static size_t utf8_room(ULong n) {
    return size_t(n) * 6 + 1;
}

Long UniCodesetConv::convert(const char *src, ULong n, char *dst, size_t room) {
    return convert_ids(_from->id(), _to->id(), src, n, dst, room);
}

Long UniCodesetConv::convert_ids(ULong from, ULong to, const char *src, ULong n, char *dst,
                                 size_t room) {
    const ULong UTF8 = Codeset::UTF8;
    ULong written = 0;
    Long e;
    if (from == UTF8) {
        ULong len = n, consumed = 0;
        if ((e = uni_fromUTF8_room(dst, room, src, &len, &consumed, to, kVerbatim, &written)) != 0)
            return stage_error(1, e);
        // A wide output reports an empty text as 0 units; its terminator
        // is there all the same.
        return Long(written ? written : 1);
    }
    if (to == UTF8) {
        if (room >= utf8_room(n)) {
            if ((e = uni_toUTF8(dst, src, n, from, kVerbatim, &written)) != 0)
                return stage_error(2, e);
            return Long(written);
        }
        Scratch mid(utf8_room(n));
        if ((e = uni_toUTF8(mid.get(), src, n, from, kVerbatim, &written)) != 0)
            return stage_error(2, e);
        if (written > room)
            return NoRoom;
        std::memcpy(dst, mid.get(), written);
        return Long(written);
    }
    Scratch mid(utf8_room(n));
    if ((e = uni_toUTF8(mid.get(), src, n, from, kVerbatim, &written)) != 0)
        return stage_error(3, e);
    ULong len = written - 1, consumed = 0;
    if ((e = uni_fromUTF8_room(dst, room, mid.get(), &len, &consumed, to, kVerbatim, &written)) != 0)
        return stage_error(4, e);
    return Long(written ? written : 1);
}

// Converts n code points of from (src in its unit width) and appends them.
Long UniCodesetConv::encode_units(const char *src, ULong n, Buffer &buf, Boolean terminate) {
    return encode_ids(_from->id(), src, n, buf, terminate);
}

Long UniCodesetConv::encode_ids(ULong from, const char *src, ULong n, Buffer &buf,
                                Boolean terminate) {
    ULong t = unit_octets(_to);
    auto attempt = [&](size_t room) -> Long {
        Scratch out(room);
        Long r = convert_ids(from, _to->id(), src, n, out.get(), room);
        if (r < 0)
            return r;
        if (!terminate)
            --r;
        // Scratch space: copied, never referenced by a gathering buffer.
        Buffer::HoldAll hold(buf);
        buf.put(out.get(), ULong(r) * t);
        return r;
    };
    // The registry's maximum per character holds almost every text; the
    // rest (ISO 646 writes a '?' for every continuation octet of a wide
    // character) get the room of the worst case: at most six octets out
    // (HTML3 "&quot;") for each octet of the UTF-8 form.
    Long r = attempt((size_t(n) * _to->max_codepoints() + 1) * t);
    if (r != NoRoom)
        return r;
    size_t u8 = from == Codeset::UTF8 ? size_t(n) : utf8_room(n);
    r = attempt(u8 * 6 + 4);
    return r == NoRoom ? no_room() : r;
}

Long UniCodesetConv::encode(const Char *src, ULong n, Buffer &buf, Boolean terminate) {
    ULong s = _from->codepoint_size();
    if (s == 1)
        return encode_units(reinterpret_cast<const char *>(src), n, buf, terminate);
    DOVA_ASSERT(s == 2 || s == 4);
    Scratch units(size_t(n) * s + 4);
    char *p = units.get();
    for (ULong i = 0; i < n; ++i)
        store_unit(p + s * size_t(i), s, static_cast<unsigned char>(src[i]));
    return encode_units(p, n, buf, terminate);
}

// Wide text in memory is code points, whatever the native wide code set;
// that code set only limits what the text may hold (UCS-2 has no room for
// characters beyond U+FFFF, which become U+FFFD as in every conversion to
// it).  A Unicode transmission form is written directly, any other one
// converted from UCS-4.
Long UniCodesetConv::encode(const WChar *src, ULong n, Buffer &buf, Boolean terminate) {
    WideForm native = wide_form(_from->id());
    if (native == NotUnicode) {
        // A non-Unicode native wide code set: its units are the low bits.
        ULong s = _from->codepoint_size();
        DOVA_ASSERT(s == 1 || s == 2 || s == 4);
        Scratch units(size_t(n) * s + 4);
        char *p = units.get();
        for (ULong i = 0; i < n; ++i)
            store_unit(p + s * size_t(i), s, ULong(src[i]));
        return encode_units(p, n, buf, terminate);
    }
    if (wide_find_invalid(src, n) != n)
        return -1;
    WideForm tcs = wide_form(_to->id());
    if (tcs != NotUnicode) {
        // Only the native set can narrow the repertoire here.
        if (native == FormUCS2 && tcs != FormUCS2) {
            std::unique_ptr<WChar[]> held(new WChar[size_t(n) + 1]);
            for (ULong i = 0; i < n; ++i)
                held[i] = ULong(src[i]) > 0xFFFF ? WChar(0xFFFD) : src[i];
            return put_terminated(tcs, held.get(), n, buf, terminate);
        }
        return put_terminated(tcs, src, n, buf, terminate);
    }
    Scratch units(size_t(n) * 4 + 4);
    char *p = units.get();
    for (ULong i = 0; i < n; ++i) {
        ULong c = ULong(src[i]);
        store_unit(p + 4 * size_t(i), 4, native == FormUCS2 && c > 0xFFFF ? 0xFFFD : c);
    }
    return encode_ids(Codeset::UCS4_L3, p, n, buf, terminate);
}

Long UniCodesetConv::put_terminated(WideForm f, const WChar *src, ULong n, Buffer &buf,
                                    Boolean terminate) {
    ULong r = put_wide_units(f, src, n, buf);
    if (terminate) {
        put_unit(buf, f == FormUCS4 ? 4 : 2, 0);
        ++r;
    }
    return Long(r);
}

// Reads n code points of from and converts them into out (allocated here,
// of outcap octets); the count of to units, terminator included.
Long UniCodesetConv::decode_units(Buffer &buf, ULong n, char *&out, ULong &outcap) {
    return decode_ids(_to->id(), unit_octets(_to), _to->max_codepoints(), buf, n, out, outcap);
}

Long UniCodesetConv::decode_ids(ULong to, ULong t, ULong maxcp, Buffer &buf, ULong n, char *&out,
                                ULong &outcap) {
    ULong s = unit_octets(_from);
    uint64_t in = uint64_t(n) * s;
    if (in > buf.length())
        return -1;
    std::unique_ptr<char[]> src(new char[size_t(in) + 4]);
    buf.get(src.get(), ULong(in));
    std::memset(src.get() + in, 0, 4);
    // The caller's room: n * (maximum code points) units and a terminator.
    uint64_t cap = (uint64_t(n) * maxcp + 1) * t;
    out = new char[size_t(cap)];
    outcap = ULong(cap);
    Long r = convert_ids(_from->id(), to, src.get(), n, out, size_t(cap));
    return r == NoRoom ? no_room() : r;
}

Long UniCodesetConv::decode(Buffer &buf, ULong n, Char *dst, Boolean terminate) {
    char *out = nullptr;
    ULong cap = 0;
    Long r = decode_units(buf, n, out, cap);
    std::unique_ptr<char[]> hold(out);
    if (r < 0)
        return r;
    ULong t = unit_octets(_to);
    // The caller's room: n * (maximum code points) units and a terminator.
    if (uint64_t(r) > uint64_t(n) * _to->max_codepoints() + 1)
        return -1;
    if (!terminate)
        --r;
    for (Long i = 0; i < r; ++i)
        dst[i] = static_cast<Char>(load_unit(out + size_t(i) * t, t) & 0xFF);
    return r;
}

// The result counts the terminator, as every conversion does; the caller
// gives room for n * (native maximum code points) + 1 wide characters.
Long UniCodesetConv::decode(Buffer &buf, ULong n, WChar *dst, Boolean terminate) {
    WideForm native = wide_form(_to->id());
    WideForm tcs = wide_form(_from->id());
    Long r;
    if (native != NotUnicode && tcs != NotUnicode) {
        // Units of a Unicode form, joined here: a lone surrogate is refused.
        r = take_wide_units(tcs, buf, n, dst, false);
        if (r < 0)
            return stage_error(1, UNI_EMALFORMED);
    } else {
        bool cps = native != NotUnicode;  // convert to code points, else to native units
        ULong t = cps ? 4 : unit_octets(_to);
        ULong maxcp = cps ? 1 : _to->max_codepoints();
        char *out = nullptr;
        ULong cap = 0;
        r = decode_ids(cps ? ULong(Codeset::UCS4_L3) : _to->id(), t, maxcp, buf, n, out, cap);
        std::unique_ptr<char[]> hold(out);
        if (r < 0)
            return r;
        if (uint64_t(r) > uint64_t(n) * _to->max_codepoints() + 1)
            return -1;
        --r;  // the terminator
        for (Long i = 0; i < r; ++i)
            dst[i] = WChar(load_unit(out + size_t(i) * t, t));
        // A UTF-8 peer can spell surrogates and values beyond Unicode.
        if (cps && wide_find_invalid(dst, ULong(r)) != ULong(r))
            return stage_error(4, UNI_EMALFORMED);
    }
    if (native == FormUCS2)
        for (Long i = 0; i < r; ++i)
            if (ULong(dst[i]) > 0xFFFF)
                dst[i] = 0xFFFD;
    if (terminate)
        dst[r++] = 0;
    return r;
}

}  // namespace DOVA
