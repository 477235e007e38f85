// The object reference marshaller, the marshaller of sequence<Object> and
// that sequence's Any operators.
//
// A reference travels as its IOR; nil travels as an IOR with an empty
// repository id and no profiles.  Reading one makes a reference through
// the process ORB, which hands out a local skeleton when it serves the
// object itself.  The same marshaller is the types layer's way to object
// references (objref_seam.h).
#include <dova/minor.h>
#include <dova/static.h>
#include <dova/any.h>
#include <dova/except.h>
#include <dova/ior.h>
#include <dova/logger.h>
#include <dova/object.h>
#include <dova/orb.h>

#include "objref_seam.h"

namespace DOVA {

using CORBA::Boolean;
using CORBA::DataDecoder;
using CORBA::DataEncoder;
using CORBA::IOR;
using CORBA::Object;
using CORBA::Object_ptr;
using CORBA::StaticTypeInfo;
using CORBA::TypeCode_ptr;

namespace {

// Storage whose destructor never runs: the marshallers stay usable from
// other units' exit-time code.
template <class T>
union Immortal {
    T obj;
    constexpr Immortal() : obj() {}
    template <class... A>
    constexpr Immortal(A... a) : obj(a...) {}
    ~Immortal() {}
};

// A CORBA::Object_ptr slot.
class TCObject : public ObjrefMarshaller {
public:
    constexpr TCObject() {}

    StaticValueType create() override { return new Object_ptr(nullptr); }
    StaticValueType copy(const StaticValueType v) override
    {
        return new Object_ptr(Object::_duplicate(*static_cast<const Object_ptr *>(v)));
    }
    void assign(StaticValueType dst, const StaticValueType src) override
    {
        *static_cast<Object_ptr *>(dst) = Object::_duplicate(*static_cast<const Object_ptr *>(src));
    }
    void free(StaticValueType v) override
    {
        Object_ptr *p = static_cast<Object_ptr *>(v);
        CORBA::release(*p);
        delete p;
    }
    void release(StaticValueType v) override
    {
        Object_ptr *p = static_cast<Object_ptr *>(v);
        CORBA::release(*p);
        *p = nullptr;
    }

    // The slot may be an uninitialised out argument: it is overwritten,
    // never released.  It holds nil after a failure.
    Boolean demarshal(DataDecoder &dc, StaticValueType v) override
    {
        Object_ptr &slot = *static_cast<Object_ptr *>(v);
        slot = nullptr;
        IOR *ior = new IOR;
        if (!dc.get_ior(*ior)) {
            delete ior;
            return false;
        }
        // The nil form needs no ORB; the ORB would give nil for it as well.
        if (ior->profile_count() == 0) {
            delete ior;
            return true;
        }
        // Reading data must not raise: a reference the ORB cannot set up
        // (no ORB can be made, its domains refuse it) is a failed read.
        CORBA::ORB_var orb;
        try {
            orb = CORBA::ORB_instance("dova-local-orb", CORBA::TRUE);
        } catch (const CORBA::SystemException &) {
            delete ior;
            return false;
        }
        try {
            slot = orb->ior_to_object(ior);  // takes the IOR, also on failure
        } catch (const CORBA::SystemException &) {
            slot = nullptr;
            return false;
        }
        return true;
    }

    void marshal(DataEncoder &ec, StaticValueType v) override
    {
        // A locality-constrained object has no IOR and cannot leave the
        // process: the caller learns so, the process goes on.
        const IOR *ior = ior_of(*static_cast<Object_ptr *>(v));
        if (!ior)
            throw CORBA::MARSHAL(DOVA::Minor::LocalObjectMarshal, CORBA::COMPLETED_NO);
        ec.put_ior(*ior);
    }

    TypeCode_ptr typecode() override { return CORBA::_tc_Object; }

    const IOR *ior_of(Object_ptr o) override
    {
        static const IOR *const empty = new IOR;  // never freed: exit-time users
        return o ? o->_ior() : empty;
    }
    const char *repoid(const IOR &ior) override { return ior.objid(); }
    IOR *new_ior() override { return new IOR; }
    void free_ior(IOR *ior) override { delete ior; }
    Boolean equal(const IOR &a, const IOR &b) override { return a == b; }
};

typedef TCSeqRef<ObjectSeqTmpl> TCSeqObject;

// Set up before the library's default-priority load-time code, after the
// core TypeCode constants (only their variables' addresses are taken).
#define DOVA_EARLY __attribute__((init_priority(111)))
Immortal<TCObject> stc_Object DOVA_EARLY;
Immortal<TCSeqObject> stcseq_Object DOVA_EARLY(&CORBA::_stc_Object, &CORBA::_tc_Object);
#undef DOVA_EARLY

}  // namespace
}  // namespace DOVA

namespace CORBA {

StaticTypeInfo *_stc_Object = &DOVA::stc_Object.obj;
StaticTypeInfo *_stcseq_Object = &DOVA::stcseq_Object.obj;

}  // namespace CORBA

// What objref_marshaller() of the types layer finds; an address constant,
// so it is set before any load-time code runs.
DOVA::ObjrefMarshaller *const DOVA::core_objref_marshaller = &DOVA::stc_Object.obj;

// ------------------------------------------------- sequence<Object> in Anys

void operator<<=(CORBA::Any &a, const DOVA::ObjectSeqTmpl &s)
{
    CORBA::StaticAny sa(CORBA::_stcseq_Object, &s);
    a.from_static_any(sa);
}

void operator<<=(CORBA::Any &a, DOVA::ObjectSeqTmpl *s)
{
    CORBA::StaticAny sa(CORBA::_stcseq_Object, s);
    a.from_static_any(sa);
    delete s;
}

CORBA::Boolean operator>>=(const CORBA::Any &a, DOVA::ObjectSeqTmpl &s)
{
    CORBA::StaticAny sa(CORBA::_stcseq_Object, &s);
    return a.to_static_any(sa);
}

// The pointer refers to the Any's extracted value; untouched on failure.
CORBA::Boolean operator>>=(const CORBA::Any &a, const DOVA::ObjectSeqTmpl *&s)
{
    void *p = nullptr;
    if (!a.to_static_any(CORBA::_stcseq_Object, p))
        return false;
    s = static_cast<const DOVA::ObjectSeqTmpl *>(p);
    return true;
}
