// sequence<TypeCode> and the TimeBase structures: TypeCode constant,
// marshallers and Any operators.
//
// Everything here is constant-initialised, so other units' load-time code
// can use it whatever order the units are set up in.
#include <dova/timebase.h>
#include <dova/any.h>
#include <dova/codec.h>

// ------------------------------------------------------------ TypeCodeSeq

CORBA::TypeCodeConst CORBA::_tc_TypeCodeSeq(
    "010000001500000050000000010000002200000049444c3a6f6d672e6f72672f434f5242"
    "412f54797065436f64655365713a312e300000000c00000054797065436f646553657100"
    "130000000c000000010000000c00000000000000");

// Type information for a sequence of TypeCodes. Values come in as untyped pointers and are cast
// straight back to the sequence type, so a caller that passes a pointer to some other type gets
// undefined behaviour, not an error.
class _Marshaller__seq_TypeCode : public DOVA::TCHeapValue<CORBA::TypeCodeSeq> {
public:
    typedef CORBA::TypeCodeSeq Seq;

    constexpr _Marshaller__seq_TypeCode() {}

    CORBA::Boolean demarshal(CORBA::DataDecoder &dc, StaticValueType v) override
    {
        Seq &s = *static_cast<Seq *>(v);
        CORBA::ULong n;
        if (!dc.seq_begin(n))
            return false;
        // A TypeCode takes at least its four-octet kind: refuse counts the
        // data cannot hold before sizing the sequence.
        if (n > dc.buffer()->length() / 4)
            return false;
        // Sized once, after the bound above: with 40 octets left a count of 10 passes and 11 is
        // refused. If an element then fails to decode, the sequence keeps this length with its
        // tail unread, so the value must be dropped on false.
        s.length(n);
        for (CORBA::ULong i = 0; i < n; ++i) {
            if (!CORBA::_stc_TypeCode->demarshal(dc, &s[i]._for_demarshal()))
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
            CORBA::_stc_TypeCode->marshal(ec, &s[i].inout());
        ec.seq_end();
    }

    // The anonymous sequence, not the alias: what the Any operators store.
    CORBA::TypeCode_ptr typecode() override
    {
        // Built on first use, so that _tc itself needs no code at load time. Later calls return
        // the same constant object, which nothing here releases.
        if (!_tc)
            _tc = (new CORBA::TypeCode(std::string(
                       "01000000130000000c000000010000000c00000000000000")))
                      ->mk_constant();
        return _tc;
    }

private:
    static CORBA::TypeCode_ptr _tc;
};

CORBA::TypeCode_ptr _Marshaller__seq_TypeCode::_tc = nullptr;

// ---------------------------------------------------------------- TimeBase

namespace {

using CORBA::Boolean;
using CORBA::DataDecoder;
using CORBA::DataEncoder;
using CORBA::StaticTypeInfo;

// The fields go through the basic marshallers, in declaration order.
class UtcTMarshaller : public DOVA::TCHeapValue<TimeBase::UtcT> {
public:
    typedef TimeBase::UtcT T;
    constexpr UtcTMarshaller() {}
    // The parentheses value-initialise the struct, so plain members start at zero.
    StaticValueType create() override { return new T(); }
    Boolean demarshal(DataDecoder &dc, StaticValueType v) override
    {
        T &t = *static_cast<T *>(v);
        // The chain stops at the first field that cannot be read and leaves the later ones as they
        // were.
        return dc.struct_begin() && CORBA::_stc_ulonglong->demarshal(dc, &t.time) &&
               CORBA::_stc_ulong->demarshal(dc, &t.inacclo) &&
               CORBA::_stc_ushort->demarshal(dc, &t.inacchi) &&
               CORBA::_stc_short->demarshal(dc, &t.tdf) && dc.struct_end();
    }
    void marshal(DataEncoder &ec, StaticValueType v) override
    {
        T &t = *static_cast<T *>(v);
        ec.struct_begin();
        CORBA::_stc_ulonglong->marshal(ec, &t.time);
        CORBA::_stc_ulong->marshal(ec, &t.inacclo);
        CORBA::_stc_ushort->marshal(ec, &t.inacchi);
        CORBA::_stc_short->marshal(ec, &t.tdf);
        ec.struct_end();
    }
};

class IntervalTMarshaller : public DOVA::TCHeapValue<TimeBase::IntervalT> {
public:
    typedef TimeBase::IntervalT T;
    constexpr IntervalTMarshaller() {}
    StaticValueType create() override { return new T(); }
    Boolean demarshal(DataDecoder &dc, StaticValueType v) override
    {
        T &t = *static_cast<T *>(v);
        // Both bounds are eight octets wide with nothing to tell them apart, so a changed order
        // here or in marshal would exchange them unnoticed.
        return dc.struct_begin() && CORBA::_stc_ulonglong->demarshal(dc, &t.lower_bound) &&
               CORBA::_stc_ulonglong->demarshal(dc, &t.upper_bound) && dc.struct_end();
    }
    void marshal(DataEncoder &ec, StaticValueType v) override
    {
        T &t = *static_cast<T *>(v);
        ec.struct_begin();
        CORBA::_stc_ulonglong->marshal(ec, &t.lower_bound);
        CORBA::_stc_ulonglong->marshal(ec, &t.upper_bound);
        ec.struct_end();
    }
};

// Storage whose destructor never runs.
template <class T>
union Immortal {
    // A union does not destroy its members, so the empty destructor below leaves obj usable by
    // code that still runs during static destruction at exit.
    T obj;
    constexpr Immortal() : obj() {}
    ~Immortal() {}
};

Immortal<_Marshaller__seq_TypeCode> marshaller_seq_TypeCode;
Immortal<UtcTMarshaller> marshaller_UtcT;
Immortal<IntervalTMarshaller> marshaller_IntervalT;

}  // namespace

// Other units reach the marshallers through these pointers. The address of a static object is a
// constant, so they are set before dynamic initialisation starts.
CORBA::StaticTypeInfo *_marshaller__seq_TypeCode = &marshaller_seq_TypeCode.obj;
CORBA::StaticTypeInfo *_marshaller_TimeBase_UtcT = &marshaller_UtcT.obj;
CORBA::StaticTypeInfo *_marshaller_TimeBase_IntervalT = &marshaller_IntervalT.obj;

// ----------------------------------------------- TypeCodeSeq in Anys

void operator<<=(CORBA::Any &a, const CORBA::TypeCodeSeq &s)
{
    CORBA::StaticAny sa(_marshaller__seq_TypeCode, &s);
    a.from_static_any(sa);
}

void operator<<=(CORBA::Any &a, CORBA::TypeCodeSeq *s)
{
    // A null pointer leaves the Any as it was.
    if (!s)
        return;
    CORBA::StaticAny sa(_marshaller__seq_TypeCode, s);
    a.from_static_any(sa);
    // This form takes ownership: the sequence goes once the Any has been filled from it, and the
    // caller must not use s again.
    delete s;
}

CORBA::Boolean operator>>=(const CORBA::Any &a, CORBA::TypeCodeSeq &s)
{
    // The StaticAny is bound to the caller's own sequence, so the value is extracted into s and no
    // temporary is needed.
    CORBA::StaticAny sa(_marshaller__seq_TypeCode, &s);
    return a.to_static_any(sa);
}

CORBA::Boolean operator>>=(const CORBA::Any &a, const CORBA::TypeCodeSeq *&s)
{
    void *p = nullptr;
    // On failure s is left alone. On success it points at a value the Any keeps, so the caller
    // must neither delete it nor use it after the Any is gone.
    if (!a.to_static_any(_marshaller__seq_TypeCode, p))
        return false;
    s = static_cast<const CORBA::TypeCodeSeq *>(p);
    return true;
}
