// Static type information: one marshaller object per IDL type
// (CORBA::StaticTypeInfo) and a value paired with its marshaller
// (CORBA::StaticAny).  Compiled stubs, skeletons, exceptions and the Any's
// generated operators hand values to the ORB this way instead of describing
// them with TypeCodes at run time.
//
// Value pointers: numbers, characters, booleans, structs, unions,
// sequences, Anys and fixed values are addressed directly; strings, wide
// strings, TypeCodes, object, value and abstract references, principals and
// contexts through a heap slot holding the pointer.  The marshaller knows
// which.
#ifndef DOVA_STATIC_H
#define DOVA_STATIC_H

#include <dova/types.h>
#include <dova/codec.h>
#include <dova/except.h>
#include <dova/fixed.h>
#include <dova/minor.h>
#include <dova/sequence.h>
#include <dova/string.h>
#include <dova/template.h>
#include <dova/typecode.h>

#include <cstdint>
#include <cstring>

namespace CORBA {

class StaticTypeInfo {
public:
    typedef void *StaticValueType;

    constexpr StaticTypeInfo() {}

    // A new value with the type's default content, on the heap.
    virtual StaticValueType create() = 0;
    // A new value equal to v (default: create, then assign).
    virtual StaticValueType copy(const StaticValueType v);
    // Pointer-held types store a duplicate without releasing what dst held:
    // assign is applied to freshly created slots.
    virtual void assign(StaticValueType dst, const StaticValueType src) = 0;
    // Destroys the value and its storage.
    virtual void free(StaticValueType v) = 0;
    // Drops what the slot holds (string, reference), keeps the slot.
    virtual void release(StaticValueType v);
    virtual Boolean demarshal(DataDecoder &dc, StaticValueType v) = 0;
    // demarshal for an in-argument of a request being served, whose
    // message outlives the value: the value may alias the decoder's
    // octets instead of copying them (default: demarshal).
    virtual Boolean demarshal_in(DataDecoder &dc, StaticValueType v);
    virtual void marshal(DataEncoder &ec, StaticValueType v) = 0;
    // Not duplicated; nil in the base.
    virtual TypeCode_ptr typecode();

protected:
    virtual ~StaticTypeInfo();

private:
    StaticTypeInfo(const StaticTypeInfo &) = delete;
    StaticTypeInfo &operator=(const StaticTypeInfo &) = delete;
};

// One value and its marshaller.  While owns is false the value is the
// caller's; once the StaticAny makes or copies a value it owns it until
// _retn hands it over.  flags: argument direction (1 in, 2 out, 4 inout),
// set by the request that adds the StaticAny.
class StaticAny {
public:
    StaticAny(StaticTypeInfo *type, const void *val = nullptr, Boolean dofree = FALSE)
        : _type(type), _val(const_cast<void *>(val)), _dofree(dofree), _flags(0)
    {
    }
    StaticAny(const StaticAny &sa);
    StaticAny &operator=(const StaticAny &sa);
    ~StaticAny();

    // Frees the current value when owned, then stores the three.
    void value(StaticTypeInfo *type, const void *val, Boolean dofree = FALSE);
    void *value() const { return _val; }
    StaticTypeInfo *type() const { return _type; }
    ULong flags() const { return _flags; }
    void flags(ULong f) { _flags = f; }

    // The caller takes the value; nothing is freed later.
    void *_retn()
    {
        void *v = _val;
        _val = nullptr;
        return v;
    }
    // The marshaller's release of the value (strings and references).
    void release();

    // An unset value is created (and owned) first, so it travels as the
    // type's default.  Const so that an Any can marshal a caller's value.
    Boolean marshal(DataEncoder &ec) const;
    Boolean demarshal(DataDecoder &dc);
    // The marshaller's demarshal_in: see there.
    Boolean demarshal_in(DataDecoder &dc);
    TypeCode_ptr typecode() const;

private:
    void ensure_value() const;

    StaticTypeInfo *_type;
    mutable void *_val;
    mutable Boolean _dofree;
    ULong _flags;
};

// The library's marshallers of the basic types and of their unbounded
// sequences; never deleted.
extern StaticTypeInfo *_stc_void;
extern StaticTypeInfo *_stc_short;
extern StaticTypeInfo *_stc_long;
extern StaticTypeInfo *_stc_longlong;
extern StaticTypeInfo *_stc_ushort;
extern StaticTypeInfo *_stc_ulong;
extern StaticTypeInfo *_stc_ulonglong;
extern StaticTypeInfo *_stc_float;
extern StaticTypeInfo *_stc_double;
extern StaticTypeInfo *_stc_longdouble;
extern StaticTypeInfo *_stc_char;
extern StaticTypeInfo *_stc_wchar;
extern StaticTypeInfo *_stc_octet;
extern StaticTypeInfo *_stc_boolean;
extern StaticTypeInfo *_stc_string;
extern StaticTypeInfo *_stc_wstring;
extern StaticTypeInfo *_stc_any;
extern StaticTypeInfo *_stc_TypeCode;
// Defined with their types' units (Principal, Context, object references,
// valuetypes, abstract interfaces).
extern StaticTypeInfo *_stc_Principal;
extern StaticTypeInfo *_stc_Context;
extern StaticTypeInfo *_stc_Object;
extern StaticTypeInfo *_stc_ValueBase;
extern StaticTypeInfo *_stc_AbstractBase;

extern StaticTypeInfo *_stcseq_short;
extern StaticTypeInfo *_stcseq_long;
extern StaticTypeInfo *_stcseq_longlong;
extern StaticTypeInfo *_stcseq_ushort;
extern StaticTypeInfo *_stcseq_ulong;
extern StaticTypeInfo *_stcseq_ulonglong;
extern StaticTypeInfo *_stcseq_float;
extern StaticTypeInfo *_stcseq_double;
extern StaticTypeInfo *_stcseq_longdouble;
extern StaticTypeInfo *_stcseq_char;
extern StaticTypeInfo *_stcseq_wchar;
extern StaticTypeInfo *_stcseq_octet;
extern StaticTypeInfo *_stcseq_boolean;
extern StaticTypeInfo *_stcseq_any;
extern StaticTypeInfo *_stcseq_string;
extern StaticTypeInfo *_stcseq_wstring;
// Defined with the element types' units.
extern StaticTypeInfo *_stcseq_Object;
extern StaticTypeInfo *_stcseq_ValueBase;
extern StaticTypeInfo *_stcseq_AbstractBase;

}  // namespace CORBA

namespace DOVA {

// Block coding of the basic element types: one coder call per sequence,
// a single copy when the stream is in the host's byte order.  wire_min is
// the fewest octets one element can take on the wire.
template <class T, int K>
struct BlockCoder;

// The generated struct walks of the direct road.  The library compiles its
// cold layers for size; their marshallers still run once per member, so
// there they keep the speed options (only GCC has per-function ones).
#if defined(DOVA_SIZE_LAYER) && defined(__GNUC__) && !defined(__clang__)
#define DOVA_MARSHAL_SPEED __attribute__((optimize("O2")))
#else
#define DOVA_MARSHAL_SPEED
#endif

#define DOVA_BLOCK_CODER(T, K, ops, tcname, wmin)                                 \
    template <>                                                                   \
    struct BlockCoder<T, K> {                                                     \
        enum { wire_min = wmin };                                                 \
        static void put(CORBA::DataEncoder &ec, const T *p, CORBA::ULong n)       \
        {                                                                         \
            ec.put_##ops(p, n);                                                   \
        }                                                                         \
        static bool get(CORBA::DataDecoder &dc, T *p, CORBA::ULong n)             \
        {                                                                         \
            return dc.get_##ops(p, n);                                            \
        }                                                                         \
        static CORBA::TypeCode_ptr element_tc() { return CORBA::_tc_##tcname; }   \
    };

DOVA_BLOCK_CODER(CORBA::Short, 0, shorts, short, 2)
DOVA_BLOCK_CODER(CORBA::Long, 0, longs, long, 4)
DOVA_BLOCK_CODER(CORBA::LongLong, 0, longlongs, longlong, 8)
DOVA_BLOCK_CODER(CORBA::UShort, 0, ushorts, ushort, 2)
DOVA_BLOCK_CODER(CORBA::ULong, 0, ulongs, ulong, 4)
DOVA_BLOCK_CODER(CORBA::ULongLong, 0, ulonglongs, ulonglong, 8)
DOVA_BLOCK_CODER(CORBA::Float, 0, floats, float, 4)
DOVA_BLOCK_CODER(CORBA::Double, 0, doubles, double, 8)
DOVA_BLOCK_CODER(CORBA::LongDouble, 0, longdoubles, longdouble, 16)
DOVA_BLOCK_CODER(CORBA::Char, 2, chars, char, 1)
DOVA_BLOCK_CODER(CORBA::WChar, 4, wchars, wchar, 1)
DOVA_BLOCK_CODER(CORBA::Octet, 3, octets, octet, 1)
DOVA_BLOCK_CODER(CORBA::Boolean, 1, booleans, boolean, 1)
#undef DOVA_BLOCK_CODER

// The direct road of compiled marshallers.  Where the coder is CDR (and,
// reading, outside a chunked value), a generated marshaller stores the
// basic members of a struct straight into the buffer: room is made once
// per run of such members and each item is padded with zeros to its
// alignment, as the coder's own operations do.  In the other byte order
// the items are swapped on the way, in the same pass.  Strings travel the
// same way unless a code-set coder must translate them, or the buffer
// gathers large blocks by reference.  Every other member still goes
// through the coder; both roads write the same octets and accept the same
// data.
// The coder keeps whether it is CDR and in which order (its road()), so
// taking the road costs a few loads.

// The buffer of the direct road with the byte order its items take: a run
// opened on it (RawOut, RawIn) swaps when the order is not the host's.
class DirectBuffer {
public:
    struct Run {
        CORBA::Buffer &b;
        bool swapped;
        operator CORBA::Buffer &() const { return b; }
    };
    DirectBuffer() = default;
    DirectBuffer(CORBA::Buffer *b, bool swapped) : _b(b), _swapped(swapped) {}
    explicit operator bool() const { return _b != nullptr; }
    CORBA::Buffer *operator->() const { return _b; }
    Run operator*() const { return Run{*_b, _swapped}; }
    bool swapped() const { return _swapped; }

private:
    CORBA::Buffer *_b = nullptr;
    bool _swapped = false;
};

struct DirectOut {
    DirectBuffer buf;  // null: every item goes through the encoder
    bool text;         // strings are copied as they are
    bool swapped;      // with buf: the other byte order
    __attribute__((always_inline)) explicit DirectOut(CORBA::DataEncoder &ec)
        : text(false), swapped(false)
    {
        typedef CORBA::DataEncoder E;
        const E::Road r = ec.road();
        if (r == E::RoadNone)
            return;
        swapped = r == E::RoadSwapped;
        buf = DirectBuffer(ec.buffer(), swapped);
        // A gathering buffer takes large strings by reference: those go
        // through the encoder.
        text = ec.converter() == nullptr && !buf->gathering();
    }
};

struct DirectIn {
    DirectBuffer buf;  // null: every item goes through the decoder
    bool text;
    bool swapped;  // with buf: the data is in the other byte order
    // Inside a chunked value every item goes through the decoder, which
    // steps over the chunk boundaries.
    __attribute__((always_inline)) explicit DirectIn(CORBA::DataDecoder &dc)
        : text(false), swapped(false)
    {
        typedef CORBA::DataEncoder E;
        const E::Road r = dc.road();
        if (r == E::RoadNone)
            return;
        if (dc.valuestate() && dc.valuestate()->s.chunking)
            return;
        swapped = r == E::RoadSwapped;
        buf = DirectBuffer(dc.buffer(), swapped);
        text = dc.converter() == nullptr;
    }
    // At least n unread octets: a run that takes at most n needs no
    // further bounds check.
    __attribute__((always_inline)) bool room(CORBA::ULong n) const
    {
        return buf && buf->length() >= n;
    }
    // One string member into its slot, whose own string (one of the
    // slot's, or null) is reused when the text fits it, else replaced.
    bool string(CORBA::DataDecoder &dc, char *&slot);
};

// The unsigned word of an item's size, and that word in the other order.
template <unsigned N>
struct RawWord;
template <>
struct RawWord<2> {
    typedef std::uint16_t type;
    static type swap(type v) { return __builtin_bswap16(v); }
};
template <>
struct RawWord<4> {
    typedef std::uint32_t type;
    static type swap(type v) { return __builtin_bswap32(v); }
};
template <>
struct RawWord<8> {
    typedef std::uint64_t type;
    static type swap(type v) { return __builtin_bswap64(v); }
};

// The octets a string's text takes (terminator included); a null string
// travels as the empty one.
__attribute__((always_inline)) inline CORBA::ULong text_octets(const char *s)
{
    return s ? CORBA::ULong(std::strlen(s) + 1) : 1;
}

// One run of items written into room reserved up front (an upper bound:
// 2 * size - 1 per item, 7 + text octets per string).
// The runs' steps are forced inline: a unit compiled for size (see
// DOVA_SIZE_LAYERS) would otherwise call out for every item.
class RawOut {
public:
    __attribute__((always_inline)) RawOut(CORBA::Buffer &b, CORBA::ULong room)
        : _b(b), _swapped(false)
    {
        open(room);
    }
    __attribute__((always_inline)) RawOut(DirectBuffer::Run r, CORBA::ULong room)
        : _b(r.b), _swapped(r.swapped)
    {
        open(room);
    }

    template <class T>
    __attribute__((always_inline)) void put(T v)
    {
        static_assert(sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8, "aligned item");
        typedef RawWord<sizeof(T)> W;
        typename W::type w;
        std::memcpy(&w, &v, sizeof(T));
        if (_swapped)
            w = W::swap(w);
        const CORBA::ULong pad = CORBA::ULong(0u - (_phase + CORBA::ULong(_p - _start))) &
                                 CORBA::ULong(sizeof(T) - 1);
        // Zeros first, then the value after the padding: one store each.
        std::memset(_p, 0, sizeof(T));
        std::memcpy(_p + pad, &w, sizeof(T));
        _p += pad + sizeof(T);
    }
    __attribute__((always_inline)) void put1(CORBA::Octet o) { *_p++ = o; }
    // n: text_octets(s) when d.text, else ignored (the encoder writes it).
    __attribute__((always_inline)) void text(CORBA::DataEncoder &ec, const DirectOut &d,
                                             const char *s, CORBA::ULong n)
    {
        if (d.text) {
            put(n);
            std::memcpy(_p, s ? s : "", n);
            _p += n;
            return;
        }
        const CORBA::ULong left = _room - CORBA::ULong(_p - _start);
        done();
        ec.put_string(s ? s : "");
        open(left);
    }
    __attribute__((always_inline)) void done()
    {
        _b.wseek_beg(_b.wpos() + CORBA::ULong(_p - _start));
    }

private:
    __attribute__((always_inline)) void open(CORBA::ULong room)
    {
        _b.resize(room);
        _room = room;
        _start = _p = _b.wdata();
        _phase = _b.wpos() - _b.walign_base();
    }

    CORBA::Buffer &_b;
    bool _swapped;
    CORBA::Octet *_p;
    CORBA::Octet *_start;
    CORBA::ULong _phase;
    CORBA::ULong _room;
};

// One run of items read after DirectIn::room has vouched for them.
class RawIn {
public:
    __attribute__((always_inline)) explicit RawIn(CORBA::Buffer &b) : RawIn(b, false) {}
    __attribute__((always_inline)) explicit RawIn(DirectBuffer::Run r) : RawIn(r.b, r.swapped) {}
    template <class T>
    __attribute__((always_inline)) void get(T &v)
    {
        static_assert(sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8, "aligned item");
        typedef RawWord<sizeof(T)> W;
        _p += CORBA::ULong(0u - (_phase + CORBA::ULong(_p - _start))) & CORBA::ULong(sizeof(T) - 1);
        typename W::type w;
        std::memcpy(&w, _p, sizeof(T));
        if (_swapped)
            w = W::swap(w);
        std::memcpy(&v, &w, sizeof(T));
        _p += sizeof(T);
    }
    __attribute__((always_inline)) void get1(CORBA::Octet &o) { o = *_p++; }
    __attribute__((always_inline)) void done()
    {
        _b.rseek_beg(_b.rpos() + CORBA::ULong(_p - _start));
    }

private:
    __attribute__((always_inline)) RawIn(CORBA::Buffer &b, bool swapped)
        : _b(b), _swapped(swapped), _p(b.data()), _start(_p), _phase(b.rpos() - b.ralign_base())
    {
    }

    CORBA::Buffer &_b;
    bool _swapped;
    const CORBA::Octet *_p;
    const CORBA::Octet *_start;
    CORBA::ULong _phase;
};

// A bounded string held as char* / WChar* in a heap slot (bound 0:
// unbounded).  demarshal refuses text longer than the bound; marshal of
// such text raises CORBA::BAD_PARAM.  The library's _stc_string and
// _stc_wstring are the unbounded instances.
//
// The TypeCodes of the unbounded marshallers are constants; a bounded
// instance holds one counted reference to its own, dropped with it (the
// library's singletons are never destroyed).
//
// One implementation serves both widths (C is char or CORBA::WChar);
// TCString and TCWString are its two instances.
template <class C>
class TCStringOf : public CORBA::StaticTypeInfo {
public:
    constexpr explicit TCStringOf(CORBA::ULong bound = 0) : _bound(bound), _tc(nullptr) {}
    ~TCStringOf() override { CORBA::release(_tc); }
    StaticValueType create() override;
    StaticValueType copy(const StaticValueType v) override;
    void assign(StaticValueType dst, const StaticValueType src) override;
    void free(StaticValueType v) override;
    void release(StaticValueType v) override;
    CORBA::Boolean demarshal(CORBA::DataDecoder &dc, StaticValueType v) override;
    void marshal(CORBA::DataEncoder &ec, StaticValueType v) override;
    CORBA::TypeCode_ptr typecode() override;
    CORBA::ULong bound() const { return _bound; }

private:
    CORBA::ULong _bound;
    CORBA::TypeCode_ptr _tc;
};

extern template class TCStringOf<char>;
extern template class TCStringOf<CORBA::WChar>;

class TCString : public TCStringOf<char> {
public:
    constexpr explicit TCString(CORBA::ULong bound = 0) : TCStringOf(bound) {}
};

class TCWString : public TCStringOf<CORBA::WChar> {
public:
    constexpr explicit TCWString(CORBA::ULong bound = 0) : TCStringOf(bound) {}
};

// The value handling of a marshaller whose values are copyable V objects
// on the heap (sequences, Anys): the derived marshaller adds the coding.
template <class V>
class TCHeapValue : public CORBA::StaticTypeInfo {
public:
    StaticValueType create() override { return new V; }
    StaticValueType copy(const StaticValueType v) override
    {
        return new V(*static_cast<const V *>(v));
    }
    void assign(StaticValueType dst, const StaticValueType src) override
    {
        *static_cast<V *>(dst) = *static_cast<const V *>(src);
    }
    void free(StaticValueType v) override { delete static_cast<V *>(v); }

protected:
    constexpr TCHeapValue() {}
};

// The IDL type fixed<D, S>, held as a CORBA::Fixed.  The value travels
// rounded to S fraction digits; one with more than D - S integer digits
// cannot be sent (DATA_CONVERSION, FixedRange) and nothing is written.
// What arrives takes the shape of its value.  The instance holds one
// counted reference to its TypeCode, dropped with it.
template <CORBA::UShort D, CORBA::Short S>
class TCFixed : public TCHeapValue<CORBA::Fixed> {
    static_assert(D >= 1 && D <= FixedBase::MaxDigits && S >= 0 && S <= D,
                  "not a fixed type");

public:
    typedef CORBA::StaticTypeInfo::StaticValueType StaticValueType;

    constexpr TCFixed() : _tc(nullptr) {}
    ~TCFixed() override { CORBA::release(_tc); }

    // Out of line: a caller that devirtualises another marshaller's call
    // speculatively would otherwise see this store aimed at its value.
    __attribute__((noinline)) CORBA::Boolean demarshal(CORBA::DataDecoder &dc,
                                                       StaticValueType v) override
    {
        FixedBase::FixedValue digits;
        if (!dc.get_fixed(digits, D, S))
            return false;
        if (digits.length() != CORBA::ULong(D) + 1)
            return dc.refuse(DOVA::Minor::CdrEndOfInput, "fixed-point value cut short");
        FixedBase b(D, S);
        b.from_digits(digits);
        *static_cast<CORBA::Fixed *>(v) = CORBA::Fixed(b);
        return true;
    }

    __attribute__((noinline)) void marshal(CORBA::DataEncoder &ec, StaticValueType v) override
    {
        const FixedBase b = fixed_shaped(*static_cast<const CORBA::Fixed *>(v), D, S);
        if (b.fixed_digits() != D)
            throw CORBA::DATA_CONVERSION(DOVA::Minor::FixedRange, CORBA::COMPLETED_NO);
        FixedBase::FixedValue *digits = b.to_digits();
        struct Owner {
            FixedBase::FixedValue *p;
            ~Owner() { delete p; }
        } own{digits};
        ec.put_fixed(*digits, D, S);
    }

    CORBA::TypeCode_ptr typecode() override
    {
        if (!_tc)
            _tc = CORBA::TypeCode::create_fixed_tc(D, S);
        return _tc;
    }

private:
    CORBA::TypeCode_ptr _tc;
};

// Sequence of a basic element type, marshalled in one block (bound 0:
// unbounded).  The TypeCode is the anonymous sequence of the element's
// basic TypeCode, built on first use and kept as a constant.
template <class T, int K>
class TCSeqBasic : public TCHeapValue<SequenceTmpl<T, K> > {
public:
    typedef SequenceTmpl<T, K> Seq;
    typedef CORBA::StaticTypeInfo::StaticValueType StaticValueType;
    typedef BlockCoder<T, K> Coder;

    constexpr explicit TCSeqBasic(CORBA::ULong bound = 0) : _bound(bound), _tc(nullptr) {}
    ~TCSeqBasic() override { CORBA::release(_tc); }

    CORBA::Boolean demarshal(CORBA::DataDecoder &dc, StaticValueType v) override
    {
        Seq &s = *static_cast<Seq *>(v);
        if constexpr (flat) {
            DirectIn in(dc);
            if (in.buf)
                return get_flat(dc, in, s, false);
        }
        return get_coded(dc, s);
    }

    // Elements whose wire form in the host's order is their memory form
    // alias the message; an octet sequence does in either order.
    CORBA::Boolean demarshal_in(CORBA::DataDecoder &dc, StaticValueType v) override
    {
        if constexpr (flat) {
            DirectIn in(dc);
            if (in.buf)
                return get_flat(dc, in, *static_cast<Seq *>(v), true);
        }
        return demarshal(dc, v);
    }

    void marshal(CORBA::DataEncoder &ec, StaticValueType v) override
    {
        const Seq &s = *static_cast<const Seq *>(v);
        if constexpr (flat) {
            // The common case, with no call but the copy: the block in its
            // own order (octets: in either) into a buffer that copies it.
            // A fresh encoder (a server's, for each request's results)
            // finds its road here, once.
            typedef CORBA::DataEncoder E;
            const E::Road r = ec.road();
            const CORBA::ULong n = s.length();
            CORBA::Buffer *b = ec.buffer();
            if ((r == E::RoadNative || (K == 3 && r == E::RoadSwapped)) &&
                (!_bound || n <= _bound) && n <= 0xFFFFFFF0u / sizeof(T) &&
                !b->may_reference(n * CORBA::ULong(sizeof(T))) &&
                put_flat(*b, s.get_buffer(), n, r == E::RoadSwapped, true, true))
                return;
        }
        put_other(ec, s);
    }

    CORBA::TypeCode_ptr typecode() override
    {
        if (!_tc) {
            _tc = CORBA::TypeCode::create_sequence_tc(_bound, Coder::element_tc());
            if (!_bound)
                _tc->mk_constant();
        }
        return _tc;
    }

    CORBA::ULong bound() const { return _bound; }

private:
    // Out of line, so that the common cases above keep few registers.
    __attribute__((noinline)) void put_other(CORBA::DataEncoder &ec, const Seq &s)
    {
        const CORBA::ULong n = s.length();
        if (_bound && n > _bound)
            throw CORBA::BAD_PARAM(DOVA::Minor::Unspecified, CORBA::COMPLETED_NO);
        if constexpr (flat) {
            // A block the buffer may take by reference goes through the
            // encoder.
            DirectOut out(ec);
            if (out.buf && n <= 0xFFFFFFF0u / sizeof(T) &&
                !out.buf->may_reference(n * CORBA::ULong(sizeof(T)))) {
                // In the other order only the count is written here; the
                // coder swaps the block into place.
                const bool swap = out.swapped && K != 3;
                put_flat(*out.buf, s.get_buffer(), n, out.swapped, !swap);
                if (swap && n)
                    Coder::put(ec, s.get_buffer(), n);
                return;
            }
        }
        ec.seq_begin(n);
        if (n)
            Coder::put(ec, s.get_buffer(), n);
        ec.seq_end();
    }

    __attribute__((noinline)) CORBA::Boolean get_coded(CORBA::DataDecoder &dc, Seq &s)
    {
        CORBA::ULong n;
        if (!dc.seq_begin(n))
            return false;
        // seq_begin only weighs the count against single octets; an element
        // takes at least wire_min of them, so refuse before allocating.
        if (n > dc.buffer()->length() / CORBA::ULong(Coder::wire_min))
            return dc.refuse(DOVA::Minor::CdrLengthPastInput, "sequence count past the input left");
        if (_bound && n > _bound)
            return dc.refuse(DOVA::Minor::CdrBoundExceeded, "sequence longer than its bound");
        size_for(s, n);
        if (n && !Coder::get(dc, s.get_buffer(), n))
            return false;
        return dc.seq_end();
    }

    // The other order after the count (read up to used octets): the coder
    // checks the padding and the block and swaps the numbers into place.
    __attribute__((noinline)) static CORBA::Boolean get_swapped(CORBA::DataDecoder &dc,
                                                                CORBA::Buffer &b, Seq &s,
                                                                CORBA::ULong n, CORBA::ULong used)
    {
        b.rseek_beg(b.rpos() + used);
        // Refused before anything is allocated.
        if (n > b.length() / CORBA::ULong(sizeof(T)))
            return dc.refuse(DOVA::Minor::CdrLengthPastInput, "sequence count past the input left");
        size_for(s, n);
        return Coder::get(dc, s.get_buffer(), n);
    }

    // Elements whose wire form in the host's byte order is their memory
    // form (and octets, in either order): the block is one copy.
    static constexpr bool flat = K == 3 || (K == 0 && sizeof(T) <= 8);
    // Below this a copy costs less than the fresh storage a lending
    // message then needs.
    static constexpr std::uint64_t LendMin = 32 << 10;

    // Room for n elements whose old values are all overwritten: a buffer
    // too small is replaced, not grown, so nothing is copied into it first
    // and it is no larger than the count.
    static void size_for(Seq &s, CORBA::ULong n)
    {
        if (n > s.maximum())
            grow(s, n);
        else
            s.length(n);
    }
    __attribute__((noinline)) static void grow(Seq &s, CORBA::ULong n)
    {
        s.replace(n, n, Seq::allocbuf(n), true);
    }

    // The count and the elements straight from the buffer, the same checks
    // as the decoder's (a count word the data holds, then a block and its
    // padding the data holds): copied into s, or, with alias and an aligned
    // block, aliased (s then does not own them).  in is taken in either
    // order: in the other one, numbers after the count go through the
    // coder, which swaps them into place.
    __attribute__((always_inline)) bool get_flat(CORBA::DataDecoder &dc, const DirectIn &in, Seq &s,
                                                 bool alias)
    {
        CORBA::Buffer &b = *in.buf;
        const CORBA::ULong have = b.length();
        const CORBA::ULong cpad = CORBA::ULong(0u - (b.rpos() - b.ralign_base())) & 3u;
        if (have < 4 || cpad > have - 4)
            return dc.refuse(DOVA::Minor::CdrEndOfInput, "input ends inside an item");
        const CORBA::Octet *c = b.data() + cpad;
        CORBA::ULong n;
        std::memcpy(&n, c, 4);
        if (in.swapped)
            n = __builtin_bswap32(n);
        if (_bound && n > _bound)
            return dc.refuse(DOVA::Minor::CdrBoundExceeded, "sequence longer than its bound");
        CORBA::ULong used = cpad + 4;
        if (n == 0) {
            s.length(0);
            b.rseek_beg(b.rpos() + used);
            return true;
        }
        if (K != 3 && in.swapped)
            return get_swapped(dc, b, s, n, used);
        const CORBA::ULong epad =
            CORBA::ULong(0u - (b.rpos() + used - b.ralign_base())) & CORBA::ULong(sizeof(T) - 1);
        const std::uint64_t bytes = std::uint64_t(n) * sizeof(T);
        if (epad > have - used || bytes > have - used - epad)
            return dc.refuse(DOVA::Minor::CdrLengthPastInput, "sequence count past the input left");
        used += epad;
        const CORBA::Octet *p = b.data() + used;
        const CORBA::ULong end = b.rpos() + used + CORBA::ULong(bytes);
        if (alias && reinterpret_cast<std::uintptr_t>(p) % alignof(T) == 0) {
            s.replace(n, n, reinterpret_cast<T *>(const_cast<CORBA::Octet *>(p)), false);
            b.rseek_beg(end);
            return true;
        }
        // A large block that fills most of a message read once: the
        // message's storage becomes the sequence's instead of a copy, where
        // the sequence would need a new buffer anyway (one with room keeps
        // its own, the caller's too).
        if (n > s.maximum() && bytes >= LendMin && b.lendable() && 2 * bytes >= b.capacity() &&
            reinterpret_cast<std::uintptr_t>(p) % alignof(T) == 0) {
            const CORBA::Octet *base = b.lend();
            s._adopt_lent(n, reinterpret_cast<T *>(const_cast<CORBA::Octet *>(p)),
                          CORBA::ULong(p - base));
            b.rseek_beg(end);
            return true;
        }
        size_for(s, n);
        T *const to = s.get_buffer();
        // The copy last, so that nothing is kept across the call.
        b.rseek_beg(end);
        std::memcpy(to, p, size_t(bytes));
        return true;
    }

    // The count (in the stream's order) and, with block, the elements with
    // one room check, padded with zeros as the encoder pads them (an empty
    // sequence has no element padding).  With fitting, nothing is written
    // (false) unless it all fits a buffer that references nothing: then no
    // call is made but the copy.
    static bool put_flat(CORBA::Buffer &b, const T *p, CORBA::ULong n, bool swapped, bool block,
                         bool fitting = false)
    {
        const CORBA::ULong count = swapped ? __builtin_bswap32(n) : n;
        const CORBA::ULong w = b.wpos();
        const CORBA::ULong cpad = CORBA::ULong(0u - (w - b.walign_base())) & 3u;
        const CORBA::ULong epad =
            n && block
                ? CORBA::ULong(0u - (w + cpad + 4 - b.walign_base())) & CORBA::ULong(sizeof(T) - 1)
                : 0;
        const CORBA::ULong bytes = block ? n * CORBA::ULong(sizeof(T)) : 0;
        const CORBA::ULong all = cpad + 4 + epad + bytes;
        if (!fitting)
            b.resize(all);
        else if (!b.fits(all))
            return false;
        CORBA::Octet *d = b.wdata();
        // Seeking first (it does not move the storage), the block last, so
        // that nothing is kept across a call.
        b.wseek_beg(w + all);
        // Stores of fixed size, no calls: zeros, then the count over them
        // after its padding (all holds cpad + 4 octets at least); the same
        // for the elements' padding under the first element.
        std::memset(d, 0, 4);
        std::memcpy(d + cpad, &count, 4);
        if (bytes) {
            if (sizeof(T) > 1)
                std::memset(d + cpad + 4, 0, sizeof(T));
            std::memcpy(d + cpad + 4 + epad, p, bytes);
        }
        return true;
    }

    CORBA::ULong _bound;
    CORBA::TypeCode_ptr _tc;
};

// Sequence of reference holders (ObjVar / ValueVar of T) marshalled element
// by element through the element type's marshaller, which works on a
// T* slot.  elem names the variable that holds the element marshaller, so
// an instance can be made before that variable is set.  The instance holds
// one counted reference to its TypeCode, dropped with it.
template <class Seq>
class TCSeqRef : public TCHeapValue<Seq> {
public:
    typedef CORBA::StaticTypeInfo::StaticValueType StaticValueType;

    constexpr TCSeqRef(CORBA::StaticTypeInfo *const *elem, CORBA::TypeCode_ptr const *elem_tc)
        : _elem(elem), _elem_tc(elem_tc), _tc(nullptr)
    {
    }
    ~TCSeqRef() override { CORBA::release(_tc); }

    CORBA::Boolean demarshal(CORBA::DataDecoder &dc, StaticValueType v) override
    {
        Seq &s = *static_cast<Seq *>(v);
        CORBA::ULong n;
        if (!dc.seq_begin(n))
            return false;
        // A reference or value takes at least one word on the wire, its
        // holder far more in memory: refuse a count the data cannot hold.
        if (n > dc.buffer()->length() / 4)
            return dc.refuse(DOVA::Minor::CdrLengthPastInput, "sequence count past the input left");
        s.length(n);
        for (CORBA::ULong i = 0; i < n; ++i) {
            if (!(*_elem)->demarshal(dc, &s[i]._for_demarshal()))
                return false;
        }
        return dc.seq_end();
    }

    void marshal(CORBA::DataEncoder &ec, StaticValueType v) override
    {
        Seq &s = *static_cast<Seq *>(v);
        const CORBA::ULong n = s.length();
        ec.seq_begin(n);
        for (CORBA::ULong i = 0; i < n; ++i)
            (*_elem)->marshal(ec, &s[i].inout());
        ec.seq_end();
    }

    CORBA::TypeCode_ptr typecode() override
    {
        if (!_tc)
            _tc = CORBA::TypeCode::create_sequence_tc(0, *_elem_tc);
        return _tc;
    }

private:
    CORBA::StaticTypeInfo *const *_elem;
    CORBA::TypeCode_ptr const *_elem_tc;
    CORBA::TypeCode_ptr _tc;
};

// Marshaller of one standard system exception class E (the TC<name>
// classes below).  One heap instance per class, made on first use.
template <class E, CORBA::TypeCode_ptr *TC>
class SysExTypeInfo : public CORBA::StaticTypeInfo {
public:
    static SysExTypeInfo *instance();

    StaticValueType create() override;
    void assign(StaticValueType dst, const StaticValueType src) override;
    void free(StaticValueType v) override;
    CORBA::Boolean demarshal(CORBA::DataDecoder &dc, StaticValueType v) override;
    void marshal(CORBA::DataEncoder &ec, StaticValueType v) override;
    CORBA::TypeCode_ptr typecode() override;

private:
    constexpr SysExTypeInfo() {}
};

}  // namespace DOVA

// TCUNKNOWN, TCBAD_PARAM ... TCCODESET_INCOMPATIBLE.
#define DOVA_SYSEX_STC_DECL(name) \
    typedef DOVA::SysExTypeInfo<CORBA::name, &CORBA::_tc_##name> TC##name;
DOVA_SYSEX_LIST(DOVA_SYSEX_STC_DECL)
#undef DOVA_SYSEX_STC_DECL

namespace DOVA {
#define DOVA_SYSEX_STC_EXTERN(name) \
    extern template class SysExTypeInfo<CORBA::name, &CORBA::_tc_##name>;
DOVA_SYSEX_LIST(DOVA_SYSEX_STC_EXTERN)
#undef DOVA_SYSEX_STC_EXTERN
}  // namespace DOVA

namespace DOVA {

// The bodies of the Any operators of a type with static type information
// m (the system exceptions here, user exceptions and other types in
// generated code).  Insertion stores an encoded copy; extraction into the
// caller's value copies out; pointer extraction points into the value the
// Any keeps, valid until the Any changes and never deleted by the caller.
void static_any_put(CORBA::Any &a, CORBA::StaticTypeInfo *m, const void *v);
CORBA::Boolean static_any_get(const CORBA::Any &a, CORBA::StaticTypeInfo *m, void *v);
CORBA::Boolean static_any_get_ptr(const CORBA::Any &a, CORBA::StaticTypeInfo *m, void *&v);

template <class T>
inline void static_any_insert(CORBA::Any &a, const T &v, CORBA::StaticTypeInfo *m)
{
    static_any_put(a, m, &v);
}

// Consumes v (never null), also when the insertion fails.
template <class T>
inline void static_any_take(CORBA::Any &a, T *v, CORBA::StaticTypeInfo *m)
{
    struct Owner {
        T *p;
        ~Owner() { delete p; }
    } own{v};
    static_any_put(a, m, v);
}

template <class T>
inline CORBA::Boolean static_any_extract(const CORBA::Any &a, T &v, CORBA::StaticTypeInfo *m)
{
    return static_any_get(a, m, &v);
}

template <class T>
inline CORBA::Boolean static_any_extract(const CORBA::Any &a, const T *&v,
                                         CORBA::StaticTypeInfo *m)
{
    void *p = nullptr;
    if (!static_any_get_ptr(a, m, p))
        return false;
    v = static_cast<const T *>(p);
    return true;
}

}  // namespace DOVA

// Any operators of the system exceptions.  In namespace CORBA, beside the
// classes, so that argument-dependent lookup finds them from any scope
// (an exception held by a base reference goes through the Any's operator
// for a constant CORBA::Exception, which runs the exception's own
// _encode_any).  The extraction into a pointer to a constant exception is
// the standard one; the one into a plain pointer is the library's older
// form of the same.
namespace CORBA {
#define DOVA_SYSEX_ANY_DECL(name)                     \
    void operator<<=(Any &a, const name &e);          \
    void operator<<=(Any &a, name *e);                \
    Boolean operator>>=(const Any &a, name &e);       \
    Boolean operator>>=(const Any &a, const name *&e); \
    Boolean operator>>=(const Any &a, name *&e);
DOVA_SYSEX_LIST(DOVA_SYSEX_ANY_DECL)
#undef DOVA_SYSEX_ANY_DECL
}  // namespace CORBA

// Any operators of the basic sequence types: copying and taking insertion,
// extraction into the caller's sequence, and extraction of a pointer to the
// sequence the Any holds (valid until the Any changes).
#define DOVA_SEQ_ANY_DECL(...)                                               \
    void operator<<=(CORBA::Any &a, const __VA_ARGS__ &s);                   \
    void operator<<=(CORBA::Any &a, __VA_ARGS__ *s);                         \
    CORBA::Boolean operator>>=(const CORBA::Any &a, __VA_ARGS__ &s);         \
    CORBA::Boolean operator>>=(const CORBA::Any &a, const __VA_ARGS__ *&s);
DOVA_SEQ_ANY_DECL(SequenceTmpl<CORBA::Any, 0>)
DOVA_SEQ_ANY_DECL(SequenceTmpl<CORBA::Char, 2>)
DOVA_SEQ_ANY_DECL(SequenceTmpl<CORBA::Boolean, 1>)
DOVA_SEQ_ANY_DECL(SequenceTmpl<CORBA::Octet, 3>)
DOVA_SEQ_ANY_DECL(SequenceTmpl<CORBA::UShort, 0>)
DOVA_SEQ_ANY_DECL(SequenceTmpl<CORBA::ULong, 0>)
DOVA_SEQ_ANY_DECL(SequenceTmpl<CORBA::Short, 0>)
DOVA_SEQ_ANY_DECL(SequenceTmpl<CORBA::Long, 0>)
DOVA_SEQ_ANY_DECL(SequenceTmpl<CORBA::LongLong, 0>)
DOVA_SEQ_ANY_DECL(SequenceTmpl<CORBA::ULongLong, 0>)
DOVA_SEQ_ANY_DECL(SequenceTmpl<CORBA::Float, 0>)
DOVA_SEQ_ANY_DECL(SequenceTmpl<CORBA::Double, 0>)
DOVA_SEQ_ANY_DECL(SequenceTmpl<CORBA::LongDouble, 0>)
DOVA_SEQ_ANY_DECL(SequenceTmpl<CORBA::WChar, 4>)
DOVA_SEQ_ANY_DECL(WStringSequenceTmpl<CORBA::WString_var>)
DOVA_SEQ_ANY_DECL(StringSequenceTmpl<CORBA::String_var>)
// sequence<Object>: defined with the object reference marshaller.
namespace DOVA {
typedef IfaceSequenceTmpl<ObjVar<CORBA::Object>, CORBA::Object *> ObjectSeqTmpl;
}
DOVA_SEQ_ANY_DECL(DOVA::ObjectSeqTmpl)
#undef DOVA_SEQ_ANY_DECL

#endif
