// Any operators of the sequences of the basic types.  Each wraps the
// sequence in a StaticAny of its marshaller and takes the Any's static road.
#include <dova/any.h>
#include <dova/static.h>

#include <utility>

namespace {

using CORBA::Any;
using CORBA::Boolean;
using CORBA::StaticAny;
using CORBA::StaticTypeInfo;

// Lets sequences of the basic types be inserted into and extracted from an Any with <<= and >>=.
// The operators are generated by one macro and forward to three templates, which pair the sequence
// with the marshaller for its type and hand both to the Any. The marshaller is passed as a plain
// StaticTypeInfo pointer, so the compiler cannot check that it matches the sequence; each macro
// use must name the right pair.
template <class S>
inline void seq_insert(Any &a, const S &s, StaticTypeInfo *m)
{
    StaticAny sa(m, &s);
    a.from_static_any(sa);
}

// Read into a new sequence first: a failed extraction leaves s as it was.
template <class S>
inline Boolean seq_extract(const Any &a, S &s, StaticTypeInfo *m)
{
    S tmp;
    StaticAny sa(m, &tmp);
    if (!a.to_static_any(sa))
        return false;
    s = std::move(tmp);
    return true;
}

// The pointer refers to the Any's extracted value; untouched on failure.
template <class S>
inline Boolean seq_extract_ptr(const Any &a, const S *&s, StaticTypeInfo *m)
{
    void *p = nullptr;
    if (!a.to_static_any(m, p))
        return false;
    // p comes back untyped, so the cast holds only if m is the marshaller of S. The caller gets a
    // borrowed pointer and must not delete it.
    s = static_cast<const S *>(p);
    return true;
}

}  // namespace

// Insertion by reference leaves s with the caller; insertion by pointer takes it over and deletes
// it, so the pointer must be non-null and come from new. The type is the variadic argument because
// its template commas would otherwise split it into several macro arguments.
#define DOVA_SEQ_ANY_DEF(M, ...)                                            \
    void operator<<=(CORBA::Any &a, const __VA_ARGS__ &s)                   \
    {                                                                       \
        seq_insert(a, s, CORBA::M);                                         \
    }                                                                       \
    void operator<<=(CORBA::Any &a, __VA_ARGS__ *s)                         \
    {                                                                       \
        seq_insert(a, *s, CORBA::M);                                        \
        delete s;                                                           \
    }                                                                       \
    CORBA::Boolean operator>>=(const CORBA::Any &a, __VA_ARGS__ &s)         \
    {                                                                       \
        return seq_extract(a, s, CORBA::M);                                 \
    }                                                                       \
    CORBA::Boolean operator>>=(const CORBA::Any &a, const __VA_ARGS__ *&s)  \
    {                                                                       \
        return seq_extract_ptr(a, s, CORBA::M);                             \
    }

// The number is part of the C++ type: two sequences with the same element type but different
// numbers stay distinct, so their operators do not clash as redefinitions.
DOVA_SEQ_ANY_DEF(_stcseq_any, SequenceTmpl<CORBA::Any, 0>)
DOVA_SEQ_ANY_DEF(_stcseq_char, SequenceTmpl<CORBA::Char, 2>)
DOVA_SEQ_ANY_DEF(_stcseq_boolean, SequenceTmpl<CORBA::Boolean, 1>)
DOVA_SEQ_ANY_DEF(_stcseq_octet, SequenceTmpl<CORBA::Octet, 3>)
DOVA_SEQ_ANY_DEF(_stcseq_ushort, SequenceTmpl<CORBA::UShort, 0>)
DOVA_SEQ_ANY_DEF(_stcseq_ulong, SequenceTmpl<CORBA::ULong, 0>)
DOVA_SEQ_ANY_DEF(_stcseq_short, SequenceTmpl<CORBA::Short, 0>)
DOVA_SEQ_ANY_DEF(_stcseq_long, SequenceTmpl<CORBA::Long, 0>)
DOVA_SEQ_ANY_DEF(_stcseq_longlong, SequenceTmpl<CORBA::LongLong, 0>)
DOVA_SEQ_ANY_DEF(_stcseq_ulonglong, SequenceTmpl<CORBA::ULongLong, 0>)
DOVA_SEQ_ANY_DEF(_stcseq_float, SequenceTmpl<CORBA::Float, 0>)
DOVA_SEQ_ANY_DEF(_stcseq_double, SequenceTmpl<CORBA::Double, 0>)
DOVA_SEQ_ANY_DEF(_stcseq_longdouble, SequenceTmpl<CORBA::LongDouble, 0>)
DOVA_SEQ_ANY_DEF(_stcseq_wchar, SequenceTmpl<CORBA::WChar, 4>)
DOVA_SEQ_ANY_DEF(_stcseq_wstring, WStringSequenceTmpl<CORBA::WString_var>)
DOVA_SEQ_ANY_DEF(_stcseq_string, StringSequenceTmpl<CORBA::String_var>)
#undef DOVA_SEQ_ANY_DEF
