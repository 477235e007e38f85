// The marshaller templates of the generated units: a struct over a member
// list, an enumeration, a sequence of a constructed type, and the common
// bodies of the Any operators.  Each generated marshaller class only binds
// one of them to its type.
#ifndef DOVA_GEN_MARSHAL_H
#define DOVA_GEN_MARSHAL_H

#include <string>

#include <dova/any.h>
#include <dova/minor.h>
#include <dova/static.h>

namespace DOVA {
namespace Gen {

template <class P>
struct MemberOf;
template <class S, class M>
struct MemberOf<M S::*> {
    typedef S Struct;
    typedef M Type;
};

// A member coded directly by the marshaller that *Info names (read at
// run time, so the order in which the marshallers are set does not matter).
template <auto P, CORBA::StaticTypeInfo **Info>
struct Field {
    typedef typename MemberOf<decltype(P)>::Struct S;
    static bool get(CORBA::DataDecoder &dc, S &s) { return (*Info)->demarshal(dc, &(s.*P)); }
    static void put(CORBA::DataEncoder &ec, S &s) { (*Info)->marshal(ec, &(s.*P)); }
};

// A string member: decoded into the holder's slot after its old text is
// freed, encoded from the held pointer.
template <auto P>
struct StringField {
    typedef typename MemberOf<decltype(P)>::Struct S;
    static bool get(CORBA::DataDecoder &dc, S &s)
    {
        return CORBA::_stc_string->demarshal(dc, &(s.*P)._for_demarshal());
    }
    static void put(CORBA::DataEncoder &ec, S &s)
    {
        CORBA::_stc_string->marshal(ec, &(s.*P).inout());
    }
};

template <class S, class... F>
class StructInfo : public DOVA::TCHeapValue<S> {
public:
    typedef CORBA::StaticTypeInfo::StaticValueType StaticValueType;

    constexpr explicit StructInfo(CORBA::TypeCodeConst *tc) : _tc(tc) {}
    ~StructInfo() override {}

    // Value-initialised: the fields start as zeros.
    StaticValueType create() override { return new S(); }
    CORBA::Boolean demarshal(CORBA::DataDecoder &dc, StaticValueType v) override
    {
        S &s = *static_cast<S *>(v);
        return dc.struct_begin() && (F::get(dc, s) && ...) && dc.struct_end();
    }
    void marshal(CORBA::DataEncoder &ec, StaticValueType v) override
    {
        S &s = *static_cast<S *>(v);
        ec.struct_begin();
        (F::put(ec, s), ...);
        ec.struct_end();
    }
    CORBA::TypeCode_ptr typecode() override { return *_tc; }

private:
    CORBA::TypeCodeConst *_tc;
};

// A 32-bit enumeration.  A value outside the enumerators is stored as it
// came: the code acting on it checks the range.
template <class E>
class EnumInfo : public DOVA::TCHeapValue<E> {
public:
    typedef CORBA::StaticTypeInfo::StaticValueType StaticValueType;

    constexpr explicit EnumInfo(CORBA::TypeCodeConst *tc) : _tc(tc) {}
    ~EnumInfo() override {}

    StaticValueType create() override { return new E(); }
    CORBA::Boolean demarshal(CORBA::DataDecoder &dc, StaticValueType v) override
    {
        CORBA::ULong u;
        if (!dc.enumeration(u))
            return CORBA::FALSE;
        *static_cast<E *>(v) = E(u);
        return CORBA::TRUE;
    }
    void marshal(CORBA::DataEncoder &ec, StaticValueType v) override
    {
        ec.enumeration(CORBA::ULong(*static_cast<E *>(v)));
    }
    CORBA::TypeCode_ptr typecode() override { return *_tc; }

private:
    CORBA::TypeCodeConst *_tc;
};

// Sequence of a constructed type, element by element through *Elem.
// wire_min is the fewest octets one element takes on the wire: a count
// that the remaining input cannot hold is refused before anything is
// allocated.  The anonymous sequence TypeCode is built from its stored
// text on first use and kept as a constant in _tc.
template <class Seq, CORBA::StaticTypeInfo **Elem, CORBA::ULong wire_min>
class SeqInfo : public DOVA::TCHeapValue<Seq> {
public:
    typedef CORBA::StaticTypeInfo::StaticValueType StaticValueType;

    constexpr explicit SeqInfo(const char *text) : _text(text) {}
    ~SeqInfo() override {}

    CORBA::Boolean demarshal(CORBA::DataDecoder &dc, StaticValueType v) override
    {
        Seq &s = *static_cast<Seq *>(v);
        CORBA::ULong n;
        if (!dc.seq_begin(n))
            return CORBA::FALSE;
        if (n > dc.buffer()->length() / wire_min)
            return CORBA::FALSE;
        s.length(n);
        for (CORBA::ULong i = 0; i < n; ++i) {
            if (!(*Elem)->demarshal(dc, &s[i]))
                return CORBA::FALSE;
        }
        return dc.seq_end();
    }
    void marshal(CORBA::DataEncoder &ec, StaticValueType v) override
    {
        Seq &s = *static_cast<Seq *>(v);
        const CORBA::ULong n = s.length();
        ec.seq_begin(n);
        for (CORBA::ULong i = 0; i < n; ++i)
            (*Elem)->marshal(ec, &s[i]);
        ec.seq_end();
    }
    CORBA::TypeCode_ptr typecode() override
    {
        if (!_tc)
            _tc = (new CORBA::TypeCode(std::string(_text)))->mk_constant();
        return _tc;
    }

private:
    const char *_text;
    static CORBA::TypeCode_ptr _tc;
};

template <class Seq, CORBA::StaticTypeInfo **Elem, CORBA::ULong wire_min>
CORBA::TypeCode_ptr SeqInfo<Seq, Elem, wire_min>::_tc = nullptr;

// The Any operators' common bodies.
template <class T>
inline void any_insert(CORBA::Any &a, CORBA::StaticTypeInfo *m, const T &v)
{
    CORBA::StaticAny sa(m, &v);
    a.from_static_any(sa);
}

template <class T>
inline void any_take(CORBA::Any &a, CORBA::StaticTypeInfo *m, T *v)
{
    if (!v)
        throw CORBA::BAD_PARAM(DOVA::Minor::Unspecified, CORBA::COMPLETED_NO);
    any_insert(a, m, *v);
    delete v;
}

template <class T>
inline CORBA::Boolean any_extract(const CORBA::Any &a, CORBA::StaticTypeInfo *m, T &v)
{
    CORBA::StaticAny sa(m, &v);
    return a.to_static_any(sa);
}

template <class T>
inline CORBA::Boolean any_extract_ptr(const CORBA::Any &a, CORBA::StaticTypeInfo *m, const T *&v)
{
    void *p = nullptr;
    if (!a.to_static_any(m, p))
        return CORBA::FALSE;
    v = static_cast<const T *>(p);
    return CORBA::TRUE;
}

}  // namespace Gen
}  // namespace DOVA

#endif
