// The static type information of the standard system exceptions (TCUNKNOWN
// ... TCCODESET_INCOMPATIBLE) and their Any operators: one template and one
// macro for all 31 classes.
#include <dova/static.h>
#include <dova/any.h>
#include <dova/logger.h>

#include <string>

namespace DOVA {

// Carries system exceptions over the wire and in and out of Anys. Each exception class gets one
// marshaller, which writes an exception as its repository id, minor code and completion status,
// and reads them back in that order. The Any operators at the end pass that marshaller, with the
// exception, to generic helpers; the untyped ones here wrap a value and its marshaller in a
// StaticAny, or ask the Any for a pointer. A list macro, expanded twice, stamps out first the
// marshallers and then the operators.
template <class E, CORBA::TypeCode_ptr *TC>
SysExTypeInfo<E, TC> *SysExTypeInfo<E, TC>::instance()
{
    // Allocated on the first call and never deleted, so code that runs at exit can still use the
    // marshaller. The language makes the first initialisation safe between threads.
    static SysExTypeInfo *const the = new SysExTypeInfo;
    return the;
}

template <class E, CORBA::TypeCode_ptr *TC>
CORBA::StaticTypeInfo::StaticValueType SysExTypeInfo<E, TC>::create()
{
    return new E;
}

template <class E, CORBA::TypeCode_ptr *TC>
void SysExTypeInfo<E, TC>::assign(StaticValueType dst, const StaticValueType src)
{
    *static_cast<E *>(dst) = *static_cast<const E *>(src);
}

template <class E, CORBA::TypeCode_ptr *TC>
void SysExTypeInfo<E, TC>::free(StaticValueType v)
{
    // Deletes as exactly E, the type create() allocates.
    delete static_cast<E *>(v);
}

// The class's own id is written, whatever object the value is; minor() and
// completed() refuse an object that is not alive.
template <class E, CORBA::TypeCode_ptr *TC>
void SysExTypeInfo<E, TC>::marshal(CORBA::DataEncoder &ec, StaticValueType v)
{
    const E &e = *static_cast<const E *>(v);
    // Built on the first marshal and shared by later ones. The qualified call bypasses virtual
    // dispatch, so a first value of a derived class cannot fix its own id here for the rest.
    static const std::string repoid(e.E::_repoid());
    // Both fields are fetched before except_begin, so if either accessor throws, nothing of this
    // exception has been written yet.
    const CORBA::ULong minor = e.minor();
    const CORBA::completion_status completed = e.completed();
    ec.except_begin(repoid);
    ec.put_ulong(minor);
    ec.enumeration(completed);
    ec.except_end();
}

// Any system exception body fills the value: the id read is not compared
// with the class's.  Fields read before a failure keep their new values.
template <class E, CORBA::TypeCode_ptr *TC>
CORBA::Boolean SysExTypeInfo<E, TC>::demarshal(CORBA::DataDecoder &dc, StaticValueType v)
{
    E &e = *static_cast<E *>(v);
    std::string repoid;
    if (!dc.except_begin(repoid))
        return false;
    CORBA::ULong minor;
    if (!dc.get_ulong(minor))
        return false;
    // Stored at once: if the completion status then fails to read, e has the new minor code and
    // its old status.
    e.minor(minor);
    CORBA::ULong completed;
    if (!dc.enumeration(completed))
        return false;
    e.completed(CORBA::completion_status(completed));
    return dc.except_end();
}

template <class E, CORBA::TypeCode_ptr *TC>
CORBA::TypeCode_ptr SysExTypeInfo<E, TC>::typecode()
{
    // Dereferenced on each call, so the TypeCode variable need not be set when the marshaller is
    // made.
    return *TC;
}

// The member templates are defined in this file, so they are instantiated explicitly for other
// units to link against. For UNKNOWN this gives SysExTypeInfo<CORBA::UNKNOWN,
// &CORBA::_tc_UNKNOWN>.
#define DOVA_SYSEX_STC_DEF(name) \
    template class SysExTypeInfo<CORBA::name, &CORBA::_tc_##name>;
DOVA_SYSEX_LIST(DOVA_SYSEX_STC_DEF)
#undef DOVA_SYSEX_STC_DEF

}  // namespace DOVA

// ------------------------------------------------------------ Any operators

namespace DOVA {

void static_any_put(CORBA::Any &a, CORBA::StaticTypeInfo *m, const void *v)
{
    CORBA::StaticAny sa(m, v);
    a.from_static_any(sa);
}

// Read into a new value first: a failed extraction leaves v as it was.
CORBA::Boolean static_any_get(const CORBA::Any &a, CORBA::StaticTypeInfo *m, void *v)
{
    // TRUE makes sa own the fresh value, so it is freed on both the failing and the successful
    // return.
    CORBA::StaticAny sa(m, m->create(), CORBA::TRUE);
    if (!a.to_static_any(sa))
        return false;
    // assign does not release what a string or reference slot already holds, so for such types v
    // should not own anything on entry.
    m->assign(v, sa.value());
    return true;
}

CORBA::Boolean static_any_get_ptr(const CORBA::Any &a, CORBA::StaticTypeInfo *m, void *&v)
{
    void *p = nullptr;
    if (!a.to_static_any(m, p))
        return false;
    // v is set only on success; on failure the caller's pointer is untouched.
    v = p;
    return true;
}

}  // namespace DOVA

namespace CORBA {

// The last extraction goes through the const pointer form and casts the result, so both yield a
// pointer obtained the same way, and e changes only on success. In _encode_any, *this is const,
// which selects the inserting overload that takes a reference.
#define DOVA_SYSEX_ANY_DEF(name)                                          \
    void operator<<=(Any &a, const name &e)                               \
    {                                                                     \
        DOVA::static_any_insert(a, e, TC##name::instance());              \
    }                                                                     \
    void operator<<=(Any &a, name *e)                                     \
    {                                                                     \
        DOVA::static_any_take(a, e, TC##name::instance());                \
    }                                                                     \
    Boolean operator>>=(const Any &a, name &e)                            \
    {                                                                     \
        return DOVA::static_any_extract(a, e, TC##name::instance());      \
    }                                                                     \
    Boolean operator>>=(const Any &a, const name *&e)                     \
    {                                                                     \
        return DOVA::static_any_extract(a, e, TC##name::instance());      \
    }                                                                     \
    Boolean operator>>=(const Any &a, name *&e)                           \
    {                                                                     \
        const name *p = nullptr;                                          \
        if (!DOVA::static_any_extract(a, p, TC##name::instance()))        \
            return FALSE;                                                 \
        e = const_cast<name *>(p);                                        \
        return TRUE;                                                      \
    }                                                                     \
    void name::_encode_any(Any &a) const { a <<= *this; }
DOVA_SYSEX_LIST(DOVA_SYSEX_ANY_DEF)
#undef DOVA_SYSEX_ANY_DEF

}  // namespace CORBA
