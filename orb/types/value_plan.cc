// The compiled value walk of the Any (see value_plan.h).
#include "value_plan.h"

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

// n (1, 2, 4 or 8) octets of v, swapped or not, after the zero padding the
// alignment asks for; one room check for both.
inline void put_prim(Buffer *b, const void *v, unsigned n, bool swap)
{
    const ULong w = b->wpos();
    const ULong pad = ULong(0u - (w - b->walign_base())) & (n - 1);
    b->resize(pad + n);
    Octet *d = b->wdata();
    for (ULong i = 0; i < pad; ++i)
        d[i] = 0;
    d += pad;
    const Octet *s = static_cast<const Octet *>(v);
    if (swap)
        for (unsigned i = 0; i < n; ++i)
            d[i] = s[n - 1 - i];
    else
        std::memcpy(d, s, n);
    b->wseek_beg(w + pad + n);
}

inline void put_word(Buffer *b, ULong v) { put_prim(b, &v, 4, false); }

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

// The Any's own octets.  skip() checks first that they hold a complete
// value (a copy of an Any taken while it was being built may not); the
// walk that follows reads only what skip() has measured.
struct Held {
    const Octet *p;
    ULong pos;
    ULong len;

    bool fits(ULong n, ULong align)
    {
        const ULong at = (pos + align - 1) & ~(align - 1);
        if (at < pos || at > len || n > len - at)
            return false;
        pos = at + n;
        return true;
    }
    const Octet *take(ULong n, ULong align)
    {
        pos = (pos + align - 1) & ~(align - 1);
        DOVA_ASSERT(pos <= len && n <= len - pos);
        const Octet *q = p + pos;
        pos += n;
        return q;
    }
    ULong word()
    {
        ULong v;
        std::memcpy(&v, take(4, 4), 4);
        return v;
    }
    bool word(ULong &v)
    {
        if (!fits(4, 4))
            return false;
        std::memcpy(&v, p + pos - 4, 4);
        return true;
    }

    bool skip(const ValuePlan::Step *steps, unsigned from, unsigned to)
    {
        for (unsigned i = from; i < to; ++i) {
            const ValuePlan::Step &s = steps[i];
            switch (s.op) {
            case ValuePlan::Prim:
                if (!fits(s.size, s.size))
                    return false;
                break;
            case ValuePlan::Enum:
                if (!fits(4, 4))
                    return false;
                break;
            case ValuePlan::LongDouble:
                if (!fits(16, 8))
                    return false;
                break;
            case ValuePlan::Char:
                if (!fits(1, 1))
                    return false;
                break;
            case ValuePlan::String: {
                ULong n;
                if (!word(n) || n == 0 || !fits(n, 1) || p[pos - 1] != 0)
                    return false;
                break;
            }
            case ValuePlan::Seq:
            case ValuePlan::Array: {
                ULong n = s.arg;
                if (s.op == ValuePlan::Seq && !word(n))
                    return false;
                if (s.size) {
                    if (n && (n > (len - pos) / s.size || !fits(n * s.size, s.size)))
                        return false;
                } else {
                    for (ULong k = 0; k < n; ++k)
                        if (!skip(steps, i + 1, s.end))
                            return false;
                }
                i = s.end - 1;
                break;
            }
            }
        }
        return true;
    }
};

// The walk from the Any's octets onto a wire encoder: numbers straight
// into the buffer, text through txt (the encoder, or its clone when code
// sets convert).
struct Emit {
    const ValuePlan::Step *steps;
    Held &src;
    Buffer *b;
    DataEncoder &ec;
    DataEncoder *txt;  // null: text is copied as it is
    bool swap;

    void run(unsigned from, unsigned to)
    {
        for (unsigned i = from; i < to; ++i) {
            const ValuePlan::Step &s = steps[i];
            switch (s.op) {
            case ValuePlan::Prim:
                put_prim(b, src.take(s.size, s.size), s.size, swap);
                break;
            case ValuePlan::Enum:
                put_prim(b, src.take(4, 4), 4, swap);
                break;
            case ValuePlan::LongDouble: {
                Octet v[16];
                std::memcpy(v, src.take(16, 8), 16);
                if (swap)
                    std::reverse(v, v + 16);
                b->walign(8);
                b->put16(v);
                break;
            }
            case ValuePlan::Char: {
                const Octet c = *src.take(1, 1);
                if (txt)
                    txt->put_char(Char(c));
                else
                    b->put(c);
                break;
            }
            case ValuePlan::String: {
                const ULong n = src.word();
                const Octet *text = src.take(n, 1);
                if (txt) {
                    txt->put_string(reinterpret_cast<const char *>(text));
                } else {
                    put_prim(b, &n, 4, swap);
                    b->put(text, n);
                }
                break;
            }
            case ValuePlan::Seq:
            case ValuePlan::Array: {
                ULong n = s.arg;
                if (s.op == ValuePlan::Seq) {
                    n = src.word();
                    put_prim(b, &n, 4, swap);
                }
                if (s.size) {
                    if (n)
                        put_block(ec, src.take(n * s.size, s.size), s.size, n);
                } else {
                    for (ULong k = 0; k < n; ++k)
                        run(i + 1, s.end);
                }
                i = s.end - 1;
                break;
            }
            }
        }
    }
};

// The walk from a wire decoder onto the Any's own buffer, refusing what the
// element-by-element road refuses.
struct Take {
    const ValuePlan::Step *steps;
    DataDecoder &dc;
    Buffer *in;
    Buffer *out;
    DataEncoder &own;
    bool swap;
    bool conv;

    bool prim(unsigned n, void *v)
    {
        if (!in->ralign(n) || n > in->length())
            return false;
        Octet *d = static_cast<Octet *>(v);
        const Octet *s = in->data();
        if (swap)
            for (unsigned i = 0; i < n; ++i)
                d[i] = s[n - 1 - i];
        else
            std::memcpy(d, s, n);
        in->rseek_rel(Long(n));
        return true;
    }
    bool word(ULong &v) { return prim(4, &v); }

    bool text(ULong bound)
    {
        if (conv) {
            String_var s;
            if (!dc.get_string(s.out()))
                return false;
            const size_t len = std::strlen(s.in());
            if (bound && len > bound)
                return false;
            put_word(out, ULong(len + 1));
            out->put(s.in(), ULong(len + 1));
            return true;
        }
        ULong n;
        if (!word(n) || n == 0 || n > in->length())
            return false;
        const Octet *p = in->data();
        if (p[n - 1] != 0)
            return false;
        // Text ends at its first zero octet, as a string read into memory.
        const ULong len = ULong(static_cast<const Octet *>(std::memchr(p, 0, n)) - p);
        if (bound && len > bound)
            return false;
        put_word(out, len + 1);
        out->put(p, len + 1);
        in->rseek_rel(Long(n));
        return true;
    }

    bool run(unsigned from, unsigned to)
    {
        for (unsigned i = from; i < to; ++i) {
            const ValuePlan::Step &s = steps[i];
            switch (s.op) {
            case ValuePlan::Prim: {
                Octet v[8];
                if (!prim(s.size, v))
                    return false;
                put_prim(out, v, s.size, false);
                break;
            }
            case ValuePlan::Enum: {
                ULong v;
                if (!word(v) || v > 0x7fffffffUL || v >= s.arg)
                    return false;
                put_word(out, v);
                break;
            }
            case ValuePlan::LongDouble: {
                // Through the host type, as the element-by-element road
                // does: what the host cannot hold is not kept.
                CORBA::LongDouble v;
                if (!dc.get_longdouble(v))
                    return false;
                own.put_longdouble(v);
                break;
            }
            case ValuePlan::Char: {
                Char c;
                if (conv ? !dc.get_char(c) : !in->get1(&c))
                    return false;
                out->put(Octet(c));
                break;
            }
            case ValuePlan::String:
                if (!text(s.arg))
                    return false;
                break;
            case ValuePlan::Seq:
            case ValuePlan::Array: {
                ULong n = s.arg;
                if (s.op == ValuePlan::Seq) {
                    if (!word(n) || n > in->length() || (s.arg && n > s.arg) ||
                        n > 0x7fffffffUL)
                        return false;
                    put_word(out, n);
                } else if (n > in->length()) {
                    return false;
                }
                if (s.size) {
                    if (n == 0)
                        break;
                    if (!in->ralign(s.size) || n > in->length() / s.size)
                        return false;
                    const ULong bytes = n * s.size;
                    if (swap && s.size > 1) {
                        // Swapped into the Any's buffer by the decoder's own
                        // block operation, in place.
                        out->walign(s.size);
                        out->resize(bytes);
                        Octet *d = out->wdata();
                        bool ok;
                        switch (s.size) {
                        case 2:
                            ok = dc.get_ushorts(reinterpret_cast<UShort *>(d), n);
                            break;
                        case 4:
                            ok = dc.get_ulongs(reinterpret_cast<ULong *>(d), n);
                            break;
                        default:
                            ok = dc.get_ulonglongs(reinterpret_cast<ULongLong *>(d), n);
                            break;
                        }
                        if (!ok)
                            return false;
                        out->wseek_beg(out->wpos() + bytes);
                    } else {
                        if (s.size > 1)
                            out->walign(s.size);
                        out->put(in->data(), bytes);
                        in->rseek_rel(Long(bytes));
                    }
                } else {
                    for (ULong k = 0; k < n; ++k)
                        if (!run(i + 1, s.end))
                            return false;
                }
                i = s.end - 1;
                break;
            }
            }
        }
        return true;
    }
};

}  // namespace

bool ValuePlan::push(Op op, unsigned size, ULong arg)
{
    if (_n >= MaxSteps)
        return false;
    _steps[_n++] = Step{op, static_cast<unsigned char>(size), arg, 0};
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
    h.pos = 0;
    // Text through code sets goes through a clone of the encoder, as on
    // the element-by-element road, so that both treat a failure alike.
    std::unique_ptr<DataEncoder> txt;
    if (conv)
        txt.reset(ec.clone(b, false, ec.converter(), false, ec.valuestate(), false));
    Emit e{_steps, h, b, ec, txt.get(), swap};
    e.run(0, _n);
    return 1;
}

int ValuePlan::demarshal(DataDecoder &dc, DataEncoder &own) const
{
    if (!is_cdr(dc.type()) || in_chunk(dc))
        return -1;
    const bool swap = dc.byteorder() != machine_byteorder();
    Take t{_steps, dc, dc.buffer(), own.buffer(), own, swap, _text && dc.converter() != nullptr};
    return t.run(0, _n) ? 1 : 0;
}

}  // namespace DOVA
