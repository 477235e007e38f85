// Converters between a native and a transmission code set.  The same code
// set on both sides only changes the width of the code units (one block copy
// for equal widths); different code sets go through UTF-8.
#include "codeset.h"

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
    return copy_encode(src, n, _from->codepoint_size(), buf, terminate);
}

Long CodesetConv::decode(Buffer &buf, ULong n, Char *dst, Boolean terminate) {
    return copy_decode(buf, n, _from->codepoint_size(), dst, terminate);
}

Long CodesetConv::decode(Buffer &buf, ULong n, WChar *dst, Boolean terminate) {
    return copy_decode(buf, n, _from->codepoint_size(), dst, terminate);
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
    const ULong UTF8 = Codeset::UTF8;
    ULong from = _from->id(), to = _to->id();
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
    ULong t = unit_octets(_to);
    auto attempt = [&](size_t room) -> Long {
        Scratch out(room);
        Long r = convert(src, n, out.get(), room);
        if (r < 0)
            return r;
        if (!terminate)
            --r;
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
    size_t u8 = _from->id() == Codeset::UTF8 ? size_t(n) : utf8_room(n);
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

Long UniCodesetConv::encode(const WChar *src, ULong n, Buffer &buf, Boolean terminate) {
    ULong s = _from->codepoint_size();
    if (s == 2)
        return encode_units(reinterpret_cast<const char *>(src), n, buf, terminate);
    DOVA_ASSERT(s == 1 || s == 4);
    Scratch units(size_t(n) * s + 4);
    char *p = units.get();
    for (ULong i = 0; i < n; ++i)
        store_unit(p + s * size_t(i), s, src[i]);
    return encode_units(p, n, buf, terminate);
}

// Reads n code points of from and converts them into out (allocated here,
// of outcap octets); the count of to units, terminator included.
Long UniCodesetConv::decode_units(Buffer &buf, ULong n, char *&out, ULong &outcap) {
    ULong s = unit_octets(_from);
    uint64_t in = uint64_t(n) * s;
    if (in > buf.length())
        return -1;
    std::unique_ptr<char[]> src(new char[size_t(in) + 4]);
    buf.get(src.get(), ULong(in));
    std::memset(src.get() + in, 0, 4);
    // The caller's room: n * (maximum code points) units and a terminator.
    ULong t = unit_octets(_to);
    uint64_t cap = (uint64_t(n) * _to->max_codepoints() + 1) * t;
    out = new char[size_t(cap)];
    outcap = ULong(cap);
    Long r = convert(src.get(), n, out, size_t(cap));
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

Long UniCodesetConv::decode(Buffer &buf, ULong n, WChar *dst, Boolean terminate) {
    ULong t = unit_octets(_to);
    // Wide characters are 16-bit units: a 4-octet native wide code set
    // cannot hold them.
    if (t > 2)
        return -1;
    char *out = nullptr;
    ULong cap = 0;
    Long r = decode_units(buf, n, out, cap);
    std::unique_ptr<char[]> hold(out);
    if (r < 0)
        return r;
    if (uint64_t(r) > uint64_t(n) * _to->max_codepoints() + 1)
        return -1;
    if (!terminate)
        --r;
    if (t == 1) {
        for (Long i = 0; i < r; ++i)
            dst[i] = static_cast<unsigned char>(out[i]);
    } else {
        std::memcpy(dst, out, size_t(r) * 2);
    }
    return r;
}

}  // namespace DOVA
