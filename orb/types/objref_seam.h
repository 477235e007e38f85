// Object references and their IORs belong to the core, above this layer,
// yet Anys and abstract interfaces carry them.  What this layer does with a
// reference goes through the core's reference marshaller (the one that is
// also CORBA::_stc_Object), which implements this interface.  The IOR stays
// an incomplete class here: it is made, read, written, compared and freed
// only through the marshaller and the coders' put_ior / get_ior.
#ifndef DOVA_OBJREF_SEAM_H
#define DOVA_OBJREF_SEAM_H

#include <dova/static.h>

namespace DOVA {

// As a StaticTypeInfo its values are CORBA::Object_ptr slots: assign
// duplicates a reference, release drops one.
class ObjrefMarshaller : public CORBA::StaticTypeInfo {
public:
    constexpr ObjrefMarshaller() {}

    // The IOR o travels as, not the caller's: the empty IOR for nil, null
    // when o has none (a locality-constrained object cannot leave the
    // process).
    virtual const CORBA::IOR *ior_of(CORBA::Object_ptr o) = 0;
    // The IOR's repository id, which an Any's interface TypeCode names.
    virtual const char *repoid(const CORBA::IOR &ior) = 0;
    // An empty IOR to read into, freed with free_ior; no object is made,
    // so an Any copies and compares references without an ORB.
    virtual CORBA::IOR *new_ior() = 0;
    virtual void free_ior(CORBA::IOR *ior) = 0;
    virtual CORBA::Boolean equal(const CORBA::IOR &a, const CORBA::IOR &b) = 0;

protected:
    ~ObjrefMarshaller() override {}
};

// Defined with the core's reference marshaller; weak, so that a program
// without the core still links.
extern ObjrefMarshaller *const core_objref_marshaller __attribute__((weak));

// The core's reference marshaller, or null in a program without the core:
// then references are refused.
inline ObjrefMarshaller *objref_marshaller()
{
    return &core_objref_marshaller ? core_objref_marshaller : nullptr;
}

}  // namespace DOVA

#endif
