// The compiled value walk of the Any (see value_plan.h).
#include "value_plan.h"
#include <dova/minor.h>

#include <dova/buffer.h>
#include <dova/cdr.h>
#include <dova/logger.h>

#include <algorithm>
#include <cstring>
#include <memory>

using namespace CORBA;

namespace DOVA {

namespace {

bool is_cdr(const char *type) { return std::strcmp(type, "cdr") == 0; }

bool in_chunk(DataDecoder &dc)
{
    return dc.valuestate() != nullptr && dc.valuestate()->s.chunking;
}

template <unsigned N> struct UIntOf;
template <> struct UIntOf<2> { typedef uint16_t type; };
template <> struct UIntOf<4> { typedef uint32_t type; };
template <> struct UIntOf<8> { typedef uint64_t type; };

inline uint16_t bswap(uint16_t v) { return __builtin_bswap16(v); }
inline uint32_t bswap(uint32_t v) { return __builtin_bswap32(v); }
inline uint64_t bswap(uint64_t v) { return __builtin_bswap64(v); }

// N octets from s to d, reversed when swap is set (fixed sizes: whole-word
// moves, no call).
template <unsigned N>
inline void move(Octet *d, const Octet *s, bool swap)
{
    if constexpr (N == 1) {
        *d = *s;
    } else {
        typename UIntOf<N>::type u;
        std::memcpy(&u, s, N);
        if (swap)
            u = bswap(u);
        std::memcpy(d, &u, N);
    }
}

// n elements of size octets in one block through the encoder's own block
// operation, which aligns and swaps as it must.  The source may be
// unaligned: the encoder copies octets.
void put_block(DataEncoder &ec, const Octet *p, unsigned size, ULong n)
{
    switch (size) {
    case 1:
        ec.put_octets(p, n);
        break;
    case 2:
        ec.put_ushorts(reinterpret_cast<const UShort *>(p), n);
        break;
    case 4:
        ec.put_ulongs(reinterpret_cast<const ULong *>(p), n);
        break;
    default:
        ec.put_ulonglongs(reinterpret_cast<const ULongLong *>(p), n);
        break;
    }
}

// The item loops see the same few kinds in turn; compare-and-branch
// chains predict such a pattern better than one indirect jump.  Only GCC
// takes optimisation options per function.
#if defined(__GNUC__) && !defined(__clang__)
#define DOVA_NO_JUMP_TABLES __attribute__((optimize("no-jump-tables")))
#else
#define DOVA_NO_JUMP_TABLES
#endif

inline ULong align_up(ULong v, ULong a) { return (v + a - 1) & ~(a - 1); }

// The Any's own octets.  skip() checks first that they hold a complete
// value (a copy of an Any taken while it was being built may not); the
// walk that follows reads only what skip() has measured.
struct Held {
    const Octet *p;
    ULong pos;
    ULong len;

    bool fits(ULong n, ULong align)
    {
        const ULong at = align_up(pos, align);
        if (at < pos || at > len || n > len - at)
            return false;
        pos = at + n;
        return true;
    }
    bool word(ULong &v)
    {
        if (!fits(4, 4))
            return false;
        std::memcpy(&v, p + pos - 4, 4);
        return true;
    }

    DOVA_NO_JUMP_TABLES bool leaf(const ValuePlan::Step &s)
    {
        switch (s.op) {
        case ValuePlan::Prim:
        case ValuePlan::Enum:
        case ValuePlan::Char:
            return fits(s.size, s.size);
        case ValuePlan::LongDouble:
            return fits(16, 8);
        case ValuePlan::String: {
            ULong n;
            return word(n) && n != 0 && fits(n, 1) && p[pos - 1] == 0;
        }
        default:
            return false;
        }
    }

    DOVA_NO_JUMP_TABLES bool skip(const ValuePlan::Step *steps, unsigned from, unsigned to)
    {
        for (unsigned i = from; i < to; ++i) {
            const ValuePlan::Step &s = steps[i];
            if (s.op != ValuePlan::Seq && s.op != ValuePlan::Array) {
                if (!leaf(s))
                    return false;
                continue;
            }
            ULong n = s.arg;
            if (s.op == ValuePlan::Seq && !word(n))
                return false;
            if (s.size) {
                if (n && (n > (len - pos) / s.size || !fits(n * s.size, s.size)))
                    return false;
            } else if (s.flat) {
                for (ULong k = 0; k < n; ++k)
                    for (unsigned j = i + 1; j < s.end; ++j)
                        if (!leaf(steps[j]))
                            return false;
            } else {
                for (ULong k = 0; k < n; ++k)
                    if (!skip(steps, i + 1, s.end))
                        return false;
            }
            i = s.end - 1;
        }
        return true;
    }
};

// The walk from the Any's octets onto a wire encoder.  Room for the whole
// output is made first (no item grows by more than its own size in
// padding), so numbers and text go through a plain pointer; text through
// code sets goes through txt (a clone of the encoder) and blocks through the
// encoder, with the buffer's position brought up to date around them.
struct Emit {
    const ValuePlan::Step *steps;
    const Octet *src;
    ULong spos;
    ULong slen;
    Buffer *b;
    DataEncoder &ec;
    DataEncoder *txt;  // null: text is copied as it is
    bool swap;
    Octet *d = nullptr;
    ULong off = 0;  // d's distance from the alignment base

    void reload()
    {
        b->resize(2 * (slen - spos) + 16);
        d = b->wdata();
        off = b->wpos() - b->walign_base();
    }
    // Counted from the write position, not the storage: a block the
    // encoder kept by reference lies before it without being held.
    void sync() { b->wseek_beg(b->wpos() + ULong(d - b->wdata())); }

    const Octet *take(ULong n, ULong align)
    {
        spos = align_up(spos, align);
        const Octet *q = src + spos;
        spos += n;
        return q;
    }
    // Zero padding up to a multiple of N: N zero octets, then the item is
    // written after the padding, over the rest of them.
    template <unsigned N>
    void pad()
    {
        const ULong n = ULong(0u - off) & (N - 1);
        std::memset(d, 0, N);
        d += n;
        off += n;
    }
    template <unsigned N>
    void prim()
    {
        const Octet *s = take(N, N);
        if (N > 1)
            pad<N>();
        move<N>(d, s, swap);
        d += N;
        off += N;
    }
    void word(ULong v)
    {
        pad<4>();
        move<4>(d, reinterpret_cast<const Octet *>(&v), swap);
        d += 4;
        off += 4;
    }

    DOVA_NO_JUMP_TABLES void leaf(const ValuePlan::Step &s)
    {
        switch (s.op) {
        case ValuePlan::Prim:
            switch (s.size) {
            case 1:
                prim<1>();
                break;
            case 2:
                prim<2>();
                break;
            case 4:
                prim<4>();
                break;
            default:
                prim<8>();
                break;
            }
            break;
        case ValuePlan::Enum:
            prim<4>();
            break;
        case ValuePlan::LongDouble: {
            Octet v[16];
            std::memcpy(v, take(16, 8), 16);
            if (swap)
                std::reverse(v, v + 16);
            pad<8>();
            std::memcpy(d, v, 16);
            d += 16;
            off += 16;
            break;
        }
        case ValuePlan::Char:
            if (txt) {
                sync();
                txt->put_char(Char(*take(1, 1)));
                reload();
            } else {
                prim<1>();
            }
            break;
        case ValuePlan::String: {
            ULong n;
            std::memcpy(&n, take(4, 4), 4);
            const Octet *text = take(n, 1);
            if (txt) {
                sync();
                txt->put_string(reinterpret_cast<const char *>(text));
                reload();
                break;
            }
            word(n);
            // Short text in one 16-octet move when both sides have room.
            if (n <= 16 && slen - ULong(text - src) >= 16)
                std::memcpy(d, text, 16);
            else
                std::memcpy(d, text, n);
            d += n;
            off += n;
            break;
        }
        default:
            break;
        }
    }

    DOVA_NO_JUMP_TABLES void run(unsigned from, unsigned to)
    {
        for (unsigned i = from; i < to; ++i) {
            const ValuePlan::Step &s = steps[i];
            if (s.op != ValuePlan::Seq && s.op != ValuePlan::Array) {
                leaf(s);
                continue;
            }
            ULong n = s.arg;
            if (s.op == ValuePlan::Seq) {
                std::memcpy(&n, take(4, 4), 4);
                word(n);
            }
            if (s.size) {
                if (n) {
                    const Octet *p = take(n * s.size, s.size);
                    sync();
                    put_block(ec, p, s.size, n);
                    reload();
                }
            } else if (s.flat) {
                for (ULong k = 0; k < n; ++k)
                    for (unsigned j = i + 1; j < s.end; ++j)
                        leaf(steps[j]);
            } else {
                for (ULong k = 0; k < n; ++k)
                    run(i + 1, s.end);
            }
            i = s.end - 1;
        }
    }
};

// The walk from a wire decoder onto the Any's own buffer, refusing what the
// element-by-element road refuses.  Both positions live in locals while the
// walk runs and go back to the buffers around every call into a coder.
struct Take {
    const ValuePlan::Step *steps;
    DataDecoder &dc;
    Buffer *in;
    Buffer *out;
    DataEncoder &own;
    bool swap;
    bool conv;
    const Octet *ib = nullptr;  // input octets
    ULong ipos = 0, iend = 0, ibase = 0;
    Octet *d = nullptr;  // output position
    Octet *dend = nullptr;
    ULong off = 0;  // d's distance from the output's alignment base

    void load()
    {
        ib = in->buffer();
        ipos = in->rpos();
        iend = in->wpos();
        ibase = in->ralign_base();
        d = out->wdata();
        dend = out->buffer() + out->capacity();
        off = out->wpos() - out->walign_base();
    }
    void store()
    {
        in->rseek_beg(ipos);
        out->wseek_beg(out->wpos() + ULong(d - out->wdata()));
    }
    // Room for n more octets (and the eight of a padding store).
    void room(ULong n)
    {
        if (ULong(dend - d) < n + 8) {
            store();
            out->resize(n + 8);
            load();
        }
    }
    ULong left() const { return iend - ipos; }
    // The refusals of the peer's octets, named in the decoder.
    bool refuse(ULong minor, const char *why) { return dc.refuse(minor, why); }
    bool short_input() { return refuse(Minor::CdrEndOfInput, "input ends inside an item"); }
    bool past_input() { return refuse(Minor::CdrLengthPastInput, "a count past the input left"); }

    bool ialign(ULong a)
    {
        const ULong pad = ULong(0u - (ipos - ibase)) & (a - 1);
        if (pad > left())
            return short_input();
        ipos += pad;
        return true;
    }
    template <unsigned N>
    void opad()
    {
        const ULong n = ULong(0u - off) & (N - 1);
        std::memset(d, 0, N);
        d += n;
        off += n;
    }

    template <unsigned N>
    bool prim()
    {
        if (!ialign(N) || N > left())
            return short_input();
        room(2 * N);
        if (N > 1)
            opad<N>();
        move<N>(d, ib + ipos, swap);
        ipos += N;
        d += N;
        off += N;
        return true;
    }
    bool word(ULong &v)
    {
        if (!ialign(4) || 4 > left())
            return short_input();
        move<4>(reinterpret_cast<Octet *>(&v), ib + ipos, swap);
        ipos += 4;
        return true;
    }
    void put_word(ULong v)
    {
        room(8);
        opad<4>();
        std::memcpy(d, &v, 4);
        d += 4;
        off += 4;
    }
    void put_text(const void *p, ULong n)
    {
        room(n + 8);
        put_word(n);
        std::memcpy(d, p, n);
        d += n;
        off += n;
    }

    bool text(ULong bound)
    {
        if (conv) {
            String_var s;
            store();
            bool ok = dc.get_string(s.out());
            load();
            if (!ok)
                return false;
            const size_t len = std::strlen(s.in());
            if (bound && len > bound)
                return refuse(Minor::CdrBoundExceeded, "string longer than its bound");
            put_text(s.in(), ULong(len + 1));
            return true;
        }
        ULong n;
        if (!word(n))
            return false;
        if (n == 0)
            return refuse(Minor::CdrBadString, "string of length 0");
        if (n > left())
            return refuse(Minor::CdrLengthPastInput, "string longer than the input left");
        const Octet *p = ib + ipos;
        if (p[n - 1] != 0)
            return refuse(Minor::CdrBadString, "string without its terminating null");
        // Text ends at its first zero octet, as a string read into memory
        // (short text is looked through here, without a call).
        ULong len = 0;
        if (n <= 32) {
            while (p[len] != 0)
                ++len;
        } else {
            len = ULong(static_cast<const Octet *>(std::memchr(p, 0, n)) - p);
        }
        if (bound && len > bound)
            return refuse(Minor::CdrBoundExceeded, "string longer than its bound");
        put_text(p, len + 1);
        ipos += n;
        return true;
    }

    // A step through the coders' own operations.
    template <class F>
    bool through(F f)
    {
        store();
        bool ok = f();
        load();
        return ok;
    }

    DOVA_NO_JUMP_TABLES bool leaf(const ValuePlan::Step &s)
    {
        switch (s.op) {
        case ValuePlan::Prim:
            switch (s.size) {
            case 1:
                return prim<1>();
            case 2:
                return prim<2>();
            case 4:
                return prim<4>();
            default:
                return prim<8>();
            }
        case ValuePlan::Enum: {
            ULong v;
            if (!word(v))
                return false;
            if (v > 0x7fffffffUL || v >= s.arg)
                return refuse(Minor::CdrBadEnum, "enumeration value past the type's members");
            put_word(v);
            return true;
        }
        case ValuePlan::LongDouble:
            // Through the host type, as the element-by-element road does:
            // what the host cannot hold is not kept.
            return through([this] {
                CORBA::LongDouble v;
                if (!dc.get_longdouble(v))
                    return false;
                own.put_longdouble(v);
                return true;
            });
        case ValuePlan::Char:
            if (conv)
                return through([this] {
                    Char c;
                    if (!dc.get_char(c))
                        return false;
                    out->put(Octet(c));
                    return true;
                });
            return prim<1>();
        case ValuePlan::String:
            return text(s.arg);
        default:
            return false;
        }
    }

    bool block(unsigned size, ULong n)
    {
        if (n == 0)
            return true;
        if (!ialign(size))
            return false;
        if (n > left() / size)
            return past_input();
        const ULong bytes = n * size;
        room(bytes + 8);
        if (size > 1) {
            const ULong n = ULong(0u - off) & (size - 1);
            std::memset(d, 0, n);
            d += n;
            off += n;
        }
        if (!swap || size == 1) {
            std::memcpy(d, ib + ipos, bytes);
            ipos += bytes;
            d += bytes;
            off += bytes;
            return true;
        }
        // Swapped by the decoder's own block operation straight into the
        // Any's buffer.
        Octet *at = d;
        d += bytes;
        off += bytes;
        return through([&] {
            switch (size) {
            case 2:
                return dc.get_ushorts(reinterpret_cast<UShort *>(at), n);
            case 4:
                return dc.get_ulongs(reinterpret_cast<ULong *>(at), n);
            default:
                return dc.get_ulonglongs(reinterpret_cast<ULongLong *>(at), n);
            }
        });
    }

    DOVA_NO_JUMP_TABLES bool run(unsigned from, unsigned to)
    {
        for (unsigned i = from; i < to; ++i) {
            const ValuePlan::Step &s = steps[i];
            if (s.op != ValuePlan::Seq && s.op != ValuePlan::Array) {
                if (!leaf(s))
                    return false;
                continue;
            }
            ULong n = s.arg;
            if (s.op == ValuePlan::Seq) {
                if (!word(n))
                    return false;
                if (s.arg && n > s.arg)
                    return refuse(Minor::CdrBoundExceeded, "sequence longer than its bound");
                if (n > left() || n > 0x7fffffffUL)
                    return past_input();
                put_word(n);
            } else if (n > left()) {
                return past_input();
            }
            if (s.size) {
                if (!block(s.size, n))
                    return false;
            } else if (s.flat) {
                for (ULong k = 0; k < n; ++k)
                    for (unsigned j = i + 1; j < s.end; ++j)
                        if (!leaf(steps[j]))
                            return false;
            } else {
                for (ULong k = 0; k < n; ++k)
                    if (!run(i + 1, s.end))
                        return false;
            }
            i = s.end - 1;
        }
        return true;
    }
};

}  // namespace

bool ValuePlan::push(Op op, unsigned size, ULong arg)
{
    if (_n >= MaxSteps)
        return false;
    _steps[_n++] = Step{op, static_cast<unsigned char>(size), false, arg, 0};
    return true;
}

bool ValuePlan::add(TypeCode_ptr t, ULong depth, ULong max_depth)
{
    TypeCode_ptr u = t->unalias();
    switch (u->kind()) {
    case tk_short:
    case tk_ushort:
        _align = std::max(_align, 2u);
        return push(Prim, 2, 0);
    case tk_long:
    case tk_ulong:
    case tk_float:
        _align = std::max(_align, 4u);
        return push(Prim, 4, 0);
    case tk_longlong:
    case tk_ulonglong:
    case tk_double:
        _align = std::max(_align, 8u);
        return push(Prim, 8, 0);
    case tk_octet:
    case tk_boolean:
        return push(Prim, 1, 0);
    case tk_longdouble:
        _align = std::max(_align, 8u);
        return push(LongDouble, 16, 0);
    case tk_char:
        _text = true;
        return push(Char, 1, 0);
    case tk_string:
        _text = true;
        _align = std::max(_align, 4u);
        return push(String, 0, u->length());
    case tk_enum:
        _align = std::max(_align, 4u);
        return push(Enum, 4, u->member_count());
    case tk_struct: {
        if (depth >= max_depth)
            return false;
        const ULong n = u->member_count();
        for (ULong i = 0; i < n; ++i) {
            TypeCode_var m = u->member_type(i);
            if (!add(m, depth + 1, max_depth))
                return false;
        }
        return true;
    }
    case tk_sequence:
    case tk_array: {
        if (depth >= max_depth)
            return false;
        const bool seq = u->kind() == tk_sequence;
        // An array of no elements takes no octets: the other road refuses
        // counts over such elements.
        if (!seq && u->length() == 0)
            return false;
        if (seq)
            _align = std::max(_align, 4u);
        const unsigned at = _n;
        if (!push(seq ? Seq : Array, 0, u->length()))
            return false;
        TypeCode_var c = u->content_type();
        if (!add(c, depth + 1, max_depth))
            return false;
        // Elements without octets are refused by the other road.
        if (_n == at + 1)
            return false;
        _steps[at].end = static_cast<unsigned short>(_n);
        _steps[at].flat = true;
        for (unsigned j = at + 1; j < _n; ++j)
            if (_steps[j].op == Seq || _steps[j].op == Array)
                _steps[at].flat = false;
        if (_n == at + 2 && _steps[at + 1].op == Prim)
            _steps[at].size = _steps[at + 1].size;
        return true;
    }
    default:
        return false;
    }
}

bool ValuePlan::compile(TypeCode_ptr t, ULong max_depth)
{
    _n = 0;
    _align = 1;
    _text = false;
    return add(t, 0, max_depth);
}

int ValuePlan::marshal(const Octet *src, ULong len, DataEncoder &ec) const
{
    if (!is_cdr(ec.type()))
        return -1;
    Held h{src, 0, len};
    if (!h.skip(_steps, 0, _n))
        return 0;
    Buffer *b = ec.buffer();
    const bool swap = ec.byteorder() != machine_byteorder();
    const bool conv = _text && ec.converter() != nullptr;
    if (!swap && !conv && h.pos == len && (b->wpos() - b->walign_base()) % _align == 0) {
        // Same order, same alignment phase: the Any's octets are the wire's.
        b->put(src, len);
        return 1;
    }

    // Text through code sets goes through a clone of the encoder, as on
    // the element-by-element road, so that both treat a failure alike.
    std::unique_ptr<DataEncoder> txt;
    if (conv)
        txt.reset(ec.clone(b, false, ec.converter(), false, ec.valuestate(), false));
    Emit e{_steps, src, 0, h.pos, b, ec, txt.get(), swap};
    e.reload();
    e.run(0, _n);
    e.sync();
    return 1;
}

int ValuePlan::demarshal(DataDecoder &dc, DataEncoder &own) const
{
    if (!is_cdr(dc.type()) || in_chunk(dc))
        return -1;
    const bool swap = dc.byteorder() != machine_byteorder();
    Take t{_steps, dc, dc.buffer(), own.buffer(), own, swap, _text && dc.converter() != nullptr};
    t.load();
    const bool ok = t.run(0, _n);
    t.store();
    return ok ? 1 : 0;
}

}  // namespace DOVA
