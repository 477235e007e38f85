// CORBA::ImplementationBase, the servant base under the static and dynamic
// servant bases of the core (<dova/static_request.h>, <dova/dsi.h>) and
// every BOA servant.  It stands apart from <dova/boa.h> so that the core's
// headers name the BOA only by its forward declaration; its code is the
// BOA's (orb/boa/impl_base.cc), which binds a servant to its adapter.
#ifndef DOVA_IMPL_BASE_H
#define DOVA_IMPL_BASE_H

#include <dova/types.h>
#include <dova/adapter.h>
#include <dova/boa_fwd.h>
#include <dova/object.h>

namespace CORBA {

class ServerRequestBase;

// Servant base of the BOA.  The servant's own object part is the reference
// the BOA made for it (_create_ref); the adapter is bound on first need, so
// a servant that another adapter serves never makes one.
class ImplementationBase : public virtual Object {
public:
    ImplementationBase();
    // Bound to boa, which it neither counts nor tells when it goes: for the
    // adapter's own objects, which the adapter makes and deletes itself.
    explicit ImplementationBase(BOA_ptr boa);
    // A servant that still has a reference gives it back to the BOA.
    ~ImplementationBase() override;

    // Whether the implementation stored the object itself when asked to
    // save it; FALSE unless overridden.
    virtual Boolean _save_object();
    virtual void _create_ref(const ObjectTag &tag, InterfaceDef_ptr iface,
                             ImplementationDef_ptr impl, const char *repoid);
    virtual void _restore_ref(Object_ptr obj, const ObjectTag &tag, InterfaceDef_ptr iface,
                              ImplementationDef_ptr impl);
    virtual void _dispose_ref();
    virtual const char *_impl_name();

    virtual ServerRequestBase *make_request(ORBRequest *req, Object_ptr target,
                                            ORBInvokeRec *rec, ObjectAdapter *oa,
                                            Principal_ptr pr) = 0;
    virtual void doinvoke(ServerRequestBase *req, Environment &env) = 0;

    // The Implementation Repository entry of the adapter's implementation
    // name (made, serving repoid, when there is none); nil without a
    // repository.  A new reference.
    ImplementationDef_ptr _find_impl(const char *repoid, const char *name);
    // The interface definition of repoid, nil while there is no Interface
    // Repository entry for it.
    virtual InterfaceDef_ptr _find_iface(const char *repoid);

    // The adapter (bound, made if need be, on the first call); not
    // duplicated.
    BOA_ptr _boa();

private:
    BOA_ptr _the_boa;
    bool _owns_boa = true;
};

}  // namespace CORBA

#endif
