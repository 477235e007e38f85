// The marshallers of the basic types and of their unbounded sequences.
//
// The singletons are set up early at load and never destroyed, so they are
// usable from any other unit's load-time or exit-time code whatever the
// order of the units; the TypeCodes they report are looked up late (on each
// call, or built on first use for the sequences).
#include <dova/minor.h>
#include <dova/static.h>
#include <dova/any.h>
#include <dova/cdr.h>
#include <dova/logger.h>
#include "util.h"

#include <cstring>

namespace DOVA {

using CORBA::Boolean;
using CORBA::DataDecoder;
using CORBA::DataEncoder;
using CORBA::StaticTypeInfo;
using CORBA::TypeCode;
using CORBA::TypeCode_ptr;
using CORBA::ULong;
using CORBA::WChar;

namespace {

// Storage whose destructor never runs.
template <class T>
union Immortal {
    T obj;
    constexpr Immortal() : obj() {}
    ~Immortal() {}
};

// Numbers, characters and booleans: the value itself is pointed to.
template <class T, void (DataEncoder::*Put)(T), bool (DataDecoder::*Get)(T &),
          TypeCode_ptr *TC>
class TCPlain : public StaticTypeInfo {
public:
    constexpr TCPlain() {}
    StaticValueType create() override { return new T(); }
    StaticValueType copy(const StaticValueType v) override
    {
        return new T(*static_cast<const T *>(v));
    }
    void assign(StaticValueType dst, const StaticValueType src) override
    {
        *static_cast<T *>(dst) = *static_cast<const T *>(src);
    }
    void free(StaticValueType v) override { delete static_cast<T *>(v); }
    Boolean demarshal(DataDecoder &dc, StaticValueType v) override
    {
        return (dc.*Get)(*static_cast<T *>(v));
    }
    void marshal(DataEncoder &ec, StaticValueType v) override
    {
        (ec.*Put)(*static_cast<const T *>(v));
    }
    TypeCode_ptr typecode() override { return *TC; }
};

typedef TCPlain<CORBA::Short, &DataEncoder::put_short, &DataDecoder::get_short,
                &CORBA::_tc_short> TCShort;
typedef TCPlain<CORBA::Long, &DataEncoder::put_long, &DataDecoder::get_long,
                &CORBA::_tc_long> TCLong;
typedef TCPlain<CORBA::LongLong, &DataEncoder::put_longlong, &DataDecoder::get_longlong,
                &CORBA::_tc_longlong> TCLongLong;
typedef TCPlain<CORBA::UShort, &DataEncoder::put_ushort, &DataDecoder::get_ushort,
                &CORBA::_tc_ushort> TCUShort;
typedef TCPlain<CORBA::ULong, &DataEncoder::put_ulong, &DataDecoder::get_ulong,
                &CORBA::_tc_ulong> TCULong;
typedef TCPlain<CORBA::ULongLong, &DataEncoder::put_ulonglong, &DataDecoder::get_ulonglong,
                &CORBA::_tc_ulonglong> TCULongLong;
typedef TCPlain<CORBA::Float, &DataEncoder::put_float, &DataDecoder::get_float,
                &CORBA::_tc_float> TCFloat;
typedef TCPlain<CORBA::Double, &DataEncoder::put_double, &DataDecoder::get_double,
                &CORBA::_tc_double> TCDouble;
typedef TCPlain<CORBA::LongDouble, &DataEncoder::put_longdouble, &DataDecoder::get_longdouble,
                &CORBA::_tc_longdouble> TCLongDouble;
typedef TCPlain<CORBA::Char, &DataEncoder::put_char, &DataDecoder::get_char,
                &CORBA::_tc_char> TCChar;
typedef TCPlain<CORBA::WChar, &DataEncoder::put_wchar, &DataDecoder::get_wchar,
                &CORBA::_tc_wchar> TCWChar;
typedef TCPlain<CORBA::Octet, &DataEncoder::put_octet, &DataDecoder::get_octet,
                &CORBA::_tc_octet> TCOctet;
typedef TCPlain<CORBA::Boolean, &DataEncoder::put_boolean, &DataDecoder::get_boolean,
                &CORBA::_tc_boolean> TCBoolean;

class TCVoid : public StaticTypeInfo {
public:
    constexpr TCVoid() {}
    StaticValueType create() override { return nullptr; }
    StaticValueType copy(const StaticValueType) override { return nullptr; }
    void assign(StaticValueType, const StaticValueType) override {}
    void free(StaticValueType) override {}
    Boolean demarshal(DataDecoder &, StaticValueType) override { return true; }
    void marshal(DataEncoder &, StaticValueType) override {}
    TypeCode_ptr typecode() override { return CORBA::_tc_void; }
};

// A TypeCode_ptr slot.
class TCTypeCode : public StaticTypeInfo {
public:
    constexpr TCTypeCode() {}
    StaticValueType create() override { return new TypeCode_ptr(nullptr); }
    StaticValueType copy(const StaticValueType v) override
    {
        return new TypeCode_ptr(TypeCode::_duplicate(*static_cast<const TypeCode_ptr *>(v)));
    }
    void assign(StaticValueType dst, const StaticValueType src) override
    {
        *static_cast<TypeCode_ptr *>(dst) =
            TypeCode::_duplicate(*static_cast<const TypeCode_ptr *>(src));
    }
    void free(StaticValueType v) override
    {
        TypeCode_ptr *p = static_cast<TypeCode_ptr *>(v);
        CORBA::release(*p);
        delete p;
    }
    void release(StaticValueType v) override
    {
        TypeCode_ptr *p = static_cast<TypeCode_ptr *>(v);
        CORBA::release(*p);
        *p = nullptr;
    }
    // The slot may be an uninitialised out argument: it is overwritten,
    // never released.  A failed read leaves an empty TypeCode in it.
    Boolean demarshal(DataDecoder &dc, StaticValueType v) override
    {
        TypeCode_ptr *p = static_cast<TypeCode_ptr *>(v);
        *p = TypeCode::_decode(dc);
        if (*p)
            return true;
        *p = new TypeCode();
        return false;
    }
    void marshal(DataEncoder &ec, StaticValueType v) override
    {
        TypeCode_ptr t = *static_cast<TypeCode_ptr *>(v);
        ec.put_typecode(t ? *t : *CORBA::_tc_null);
    }
    TypeCode_ptr typecode() override { return CORBA::_tc_TypeCode; }
};

// Sequences of strings: one length-prefixed string per element.
template <class Seq, class Coder>
class TCSeqText : public TCHeapValue<Seq> {
public:
    typedef StaticTypeInfo::StaticValueType StaticValueType;
    constexpr TCSeqText() : _tc(nullptr) {}
    Boolean demarshal(DataDecoder &dc, StaticValueType v) override
    {
        Seq &s = *static_cast<Seq *>(v);
        ULong n;
        if (!dc.seq_begin(n))
            return false;
        if (n > dc.buffer()->length() / Coder::wire_min)
            return dc.refuse(DOVA::Minor::CdrLengthPastInput, "sequence count past the input left");
        s.length(n);
        for (ULong i = 0; i < n; ++i) {
            if (!Coder::get(dc, s[i]._for_demarshal()))
                return false;
        }
        return dc.seq_end();
    }
    void marshal(DataEncoder &ec, StaticValueType v) override
    {
        const Seq &s = *static_cast<const Seq *>(v);
        const ULong n = s.length();
        ec.seq_begin(n);
        for (ULong i = 0; i < n; ++i)
            Coder::put(ec, s[i].in());
        ec.seq_end();
    }
    TypeCode_ptr typecode() override
    {
        if (!_tc)
            _tc = TypeCode::create_sequence_tc(0, Coder::element_tc())->mk_constant();
        return _tc;
    }

private:
    TypeCode_ptr _tc;
};

// wire_min: the fewest octets an element takes (a length word and the
// terminator; a GIOP 1.2 wide string has no terminator).
// The string marshallers use the rest: duplicate, free, length and the
// TypeCode of a bounded string.
struct NarrowText {
    enum { wire_min = 5 };
    static bool get(DataDecoder &dc, char *&s) { return dc.get_string(s); }
    static void put(DataEncoder &ec, const char *s) { ec.put_string(s ? s : ""); }
    static TypeCode_ptr element_tc() { return CORBA::_tc_string; }
    static char *dup(const char *s) { return CORBA::string_dup(s); }
    static void free(char *s) { CORBA::string_free(s); }
    static size_t length(const char *s) { return std::strlen(s); }
    static TypeCode_ptr bounded_tc(ULong bound) { return TypeCode::create_string_tc(bound); }
};

struct WideText {
    enum { wire_min = 4 };
    static bool get(DataDecoder &dc, WChar *&s) { return dc.get_wstring(s); }
    static void put(DataEncoder &ec, const WChar *s)
    {
        static const WChar empty[1] = {0};
        ec.put_wstring(s ? s : empty);
    }
    static TypeCode_ptr element_tc() { return CORBA::_tc_wstring; }
    static WChar *dup(const WChar *s) { return CORBA::wstring_dup(s); }
    static void free(WChar *s) { CORBA::wstring_free(s); }
    static size_t length(const WChar *s) { return xwcslen(s); }
    static TypeCode_ptr bounded_tc(ULong bound) { return TypeCode::create_wstring_tc(bound); }
};

template <class C>
struct TextOf;
template <>
struct TextOf<char> : NarrowText {};
template <>
struct TextOf<WChar> : WideText {};

typedef TCSeqText<StringSequenceTmpl<CORBA::String_var>, NarrowText> TCSeqString;
typedef TCSeqText<WStringSequenceTmpl<CORBA::WString_var>, WideText> TCSeqWString;

// A CORBA::Any, written as its TypeCode and then its value.
class TCAny : public TCHeapValue<CORBA::Any> {
public:
    constexpr TCAny() {}
    Boolean demarshal(DataDecoder &dc, StaticValueType v) override
    {
        return dc.get_any(*static_cast<CORBA::Any *>(v));
    }
    void marshal(DataEncoder &ec, StaticValueType v) override
    {
        ec.put_any(*static_cast<const CORBA::Any *>(v));
    }
    TypeCode_ptr typecode() override { return CORBA::_tc_any; }
};

// sequence<any>.  An Any object is far larger than the four octets its
// shortest encoding takes, so the sequence grows as elements arrive
// instead of being sized from the count up front.
class TCSeqAny : public TCHeapValue<SequenceTmpl<CORBA::Any, 0> > {
public:
    typedef SequenceTmpl<CORBA::Any, 0> Seq;
    constexpr TCSeqAny() : _tc(nullptr) {}
    Boolean demarshal(DataDecoder &dc, StaticValueType v) override
    {
        Seq &s = *static_cast<Seq *>(v);
        ULong n;
        if (!dc.seq_begin(n))
            return false;
        if (n > dc.buffer()->length() / 4)
            return dc.refuse(DOVA::Minor::CdrLengthPastInput, "sequence count past the input left");
        const ULong had = s.length();
        for (ULong i = 0; i < n; ++i) {
            if (i >= had)
                s.length(i + 1);
            if (!dc.get_any(s[i])) {
                s.length(i);
                return false;
            }
        }
        s.length(n);
        return dc.seq_end();
    }
    void marshal(DataEncoder &ec, StaticValueType v) override
    {
        const Seq &s = *static_cast<const Seq *>(v);
        const ULong n = s.length();
        ec.seq_begin(n);
        for (ULong i = 0; i < n; ++i)
            ec.put_any(s[i]);
        ec.seq_end();
    }
    TypeCode_ptr typecode() override
    {
        if (!_tc)
            _tc = TypeCode::create_sequence_tc(0, CORBA::_tc_any)->mk_constant();
        return _tc;
    }

private:
    TypeCode_ptr _tc;
};

// The singletons.  The pointers to them are constant-initialised; the
// objects (only their vtable pointers) are set up before any unit of the
// library that runs at the default priority, and after the core TypeCode
// constants, so any load-time code may use them.
#define DOVA_EARLY __attribute__((init_priority(111)))
Immortal<TCVoid> stc_void DOVA_EARLY;
Immortal<TCShort> stc_short DOVA_EARLY;
Immortal<TCLong> stc_long DOVA_EARLY;
Immortal<TCLongLong> stc_longlong DOVA_EARLY;
Immortal<TCUShort> stc_ushort DOVA_EARLY;
Immortal<TCULong> stc_ulong DOVA_EARLY;
Immortal<TCULongLong> stc_ulonglong DOVA_EARLY;
Immortal<TCFloat> stc_float DOVA_EARLY;
Immortal<TCDouble> stc_double DOVA_EARLY;
Immortal<TCLongDouble> stc_longdouble DOVA_EARLY;
Immortal<TCChar> stc_char DOVA_EARLY;
Immortal<TCWChar> stc_wchar DOVA_EARLY;
Immortal<TCOctet> stc_octet DOVA_EARLY;
Immortal<TCBoolean> stc_boolean DOVA_EARLY;
Immortal<TCString> stc_string DOVA_EARLY;
Immortal<TCWString> stc_wstring DOVA_EARLY;
Immortal<TCAny> stc_any DOVA_EARLY;
Immortal<TCTypeCode> stc_TypeCode DOVA_EARLY;

Immortal<TCSeqBasic<CORBA::Short, 0> > stcseq_short DOVA_EARLY;
Immortal<TCSeqBasic<CORBA::Long, 0> > stcseq_long DOVA_EARLY;
Immortal<TCSeqBasic<CORBA::LongLong, 0> > stcseq_longlong DOVA_EARLY;
Immortal<TCSeqBasic<CORBA::UShort, 0> > stcseq_ushort DOVA_EARLY;
Immortal<TCSeqBasic<CORBA::ULong, 0> > stcseq_ulong DOVA_EARLY;
Immortal<TCSeqBasic<CORBA::ULongLong, 0> > stcseq_ulonglong DOVA_EARLY;
Immortal<TCSeqBasic<CORBA::Float, 0> > stcseq_float DOVA_EARLY;
Immortal<TCSeqBasic<CORBA::Double, 0> > stcseq_double DOVA_EARLY;
Immortal<TCSeqBasic<CORBA::LongDouble, 0> > stcseq_longdouble DOVA_EARLY;
Immortal<TCSeqBasic<CORBA::Char, 2> > stcseq_char DOVA_EARLY;
Immortal<TCSeqBasic<CORBA::WChar, 4> > stcseq_wchar DOVA_EARLY;
Immortal<TCSeqBasic<CORBA::Octet, 3> > stcseq_octet DOVA_EARLY;
Immortal<TCSeqBasic<CORBA::Boolean, 1> > stcseq_boolean DOVA_EARLY;
Immortal<TCSeqAny> stcseq_any DOVA_EARLY;
Immortal<TCSeqString> stcseq_string DOVA_EARLY;
Immortal<TCSeqWString> stcseq_wstring DOVA_EARLY;

}  // namespace

// ------------------------------------------------------------------ strings

template <class C>
StaticTypeInfo::StaticValueType TCStringOf<C>::create()
{
    return new C *(nullptr);
}

template <class C>
StaticTypeInfo::StaticValueType TCStringOf<C>::copy(const StaticValueType v)
{
    return new C *(TextOf<C>::dup(*static_cast<C *const *>(v)));
}

template <class C>
void TCStringOf<C>::assign(StaticValueType dst, const StaticValueType src)
{
    *static_cast<C **>(dst) = TextOf<C>::dup(*static_cast<C *const *>(src));
}

template <class C>
void TCStringOf<C>::free(StaticValueType v)
{
    C **p = static_cast<C **>(v);
    TextOf<C>::free(*p);
    delete p;
}

// The slot is cleared as well, so a later free of the slot, or a second
// release, cannot free the string again.
template <class C>
void TCStringOf<C>::release(StaticValueType v)
{
    C **p = static_cast<C **>(v);
    TextOf<C>::free(*p);
    *p = nullptr;
}

// The slot may be an uninitialised out argument: it is overwritten, never
// freed.
template <class C>
CORBA::Boolean TCStringOf<C>::demarshal(DataDecoder &dc, StaticValueType v)
{
    C *&s = *static_cast<C **>(v);
    s = nullptr;
    if (!TextOf<C>::get(dc, s))
        return false;
    if (_bound && TextOf<C>::length(s) > _bound) {
        TextOf<C>::free(s);
        s = nullptr;
        return dc.refuse(DOVA::Minor::CdrBoundExceeded, "string longer than its bound");
    }
    return true;
}

template <class C>
void TCStringOf<C>::marshal(DataEncoder &ec, StaticValueType v)
{
    const C *s = *static_cast<C **>(v);
    // A null slot travels as the empty string (put writes it so).
    if (s && _bound && TextOf<C>::length(s) > _bound)
        throw CORBA::BAD_PARAM(DOVA::Minor::Unspecified, CORBA::COMPLETED_NO);
    TextOf<C>::put(ec, s);
}

template <class C>
TypeCode_ptr TCStringOf<C>::typecode()
{
    if (!_bound)
        return TextOf<C>::element_tc();
    if (!_tc)
        _tc = TextOf<C>::bounded_tc(_bound);
    return _tc;
}

template class TCStringOf<char>;
template class TCStringOf<WChar>;

// ---------------------------------------------------------- direct road

bool DirectIn::string(DataDecoder &dc, char *&slot)
{
    if (!text) {
        CORBA::string_free(slot);
        slot = nullptr;
        return CORBA::_stc_string->demarshal(dc, &slot);
    }
    // The same checks as the decoder's: a length word that the data
    // holds, counting a terminator that is there.
    CORBA::Buffer &b = *buf;
    const ULong pad = ULong(0u - (b.rpos() - b.ralign_base())) & 3u;
    const ULong have = b.length();
    if (have < pad + 4)
        return dc.refuse(DOVA::Minor::CdrEndOfInput, "input ends inside an item");
    const CORBA::Octet *p = b.data() + pad;
    ULong n;
    std::memcpy(&n, p, 4);
    if (swapped)
        n = __builtin_bswap32(n);
    if (n == 0)
        return dc.refuse(DOVA::Minor::CdrBadString, "string of length 0");
    if (n > have - pad - 4)
        return dc.refuse(DOVA::Minor::CdrLengthPastInput, "string longer than the input left");
    if (p[4 + n - 1] != 0)
        return dc.refuse(DOVA::Minor::CdrBadString, "string without its terminating null");
    // A string holds at least its length and terminator: a decode into a
    // value used before mostly needs no new one.  An empty text keeps the
    // shared empty string, which is never written.
    if (n == 1 && slot == DOVA::empty_string()) {
        b.rseek_beg(b.rpos() + pad + 4 + n);
        return true;
    }
    const bool fits = slot && (n == 1 || (slot[0] != 0 && strnlen(slot, n - 1) == n - 1));
    if (!fits) {
        CORBA::string_free(slot);
        slot = CORBA::string_alloc(n - 1);
    }
    std::memcpy(slot, p + 4, n);
    b.rseek_beg(b.rpos() + pad + 4 + n);
    return true;
}

}  // namespace DOVA

namespace CORBA {

StaticTypeInfo *_stc_void = &DOVA::stc_void.obj;
StaticTypeInfo *_stc_short = &DOVA::stc_short.obj;
StaticTypeInfo *_stc_long = &DOVA::stc_long.obj;
StaticTypeInfo *_stc_longlong = &DOVA::stc_longlong.obj;
StaticTypeInfo *_stc_ushort = &DOVA::stc_ushort.obj;
StaticTypeInfo *_stc_ulong = &DOVA::stc_ulong.obj;
StaticTypeInfo *_stc_ulonglong = &DOVA::stc_ulonglong.obj;
StaticTypeInfo *_stc_float = &DOVA::stc_float.obj;
StaticTypeInfo *_stc_double = &DOVA::stc_double.obj;
StaticTypeInfo *_stc_longdouble = &DOVA::stc_longdouble.obj;
StaticTypeInfo *_stc_char = &DOVA::stc_char.obj;
StaticTypeInfo *_stc_wchar = &DOVA::stc_wchar.obj;
StaticTypeInfo *_stc_octet = &DOVA::stc_octet.obj;
StaticTypeInfo *_stc_boolean = &DOVA::stc_boolean.obj;
StaticTypeInfo *_stc_string = &DOVA::stc_string.obj;
StaticTypeInfo *_stc_wstring = &DOVA::stc_wstring.obj;
StaticTypeInfo *_stc_any = &DOVA::stc_any.obj;
StaticTypeInfo *_stc_TypeCode = &DOVA::stc_TypeCode.obj;

StaticTypeInfo *_stcseq_short = &DOVA::stcseq_short.obj;
StaticTypeInfo *_stcseq_long = &DOVA::stcseq_long.obj;
StaticTypeInfo *_stcseq_longlong = &DOVA::stcseq_longlong.obj;
StaticTypeInfo *_stcseq_ushort = &DOVA::stcseq_ushort.obj;
StaticTypeInfo *_stcseq_ulong = &DOVA::stcseq_ulong.obj;
StaticTypeInfo *_stcseq_ulonglong = &DOVA::stcseq_ulonglong.obj;
StaticTypeInfo *_stcseq_float = &DOVA::stcseq_float.obj;
StaticTypeInfo *_stcseq_double = &DOVA::stcseq_double.obj;
StaticTypeInfo *_stcseq_longdouble = &DOVA::stcseq_longdouble.obj;
StaticTypeInfo *_stcseq_char = &DOVA::stcseq_char.obj;
StaticTypeInfo *_stcseq_wchar = &DOVA::stcseq_wchar.obj;
StaticTypeInfo *_stcseq_octet = &DOVA::stcseq_octet.obj;
StaticTypeInfo *_stcseq_boolean = &DOVA::stcseq_boolean.obj;
StaticTypeInfo *_stcseq_any = &DOVA::stcseq_any.obj;
StaticTypeInfo *_stcseq_string = &DOVA::stcseq_string.obj;
StaticTypeInfo *_stcseq_wstring = &DOVA::stcseq_wstring.obj;

}  // namespace CORBA
