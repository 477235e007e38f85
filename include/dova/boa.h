// The Basic Object Adapter as applications see it: the adapter interface
// (CORBA::BOA), the servant base every BOA servant derives from
// (CORBA::ImplementationBase, under the static and dynamic servant bases;
// declared in <dova/impl_base.h>, which the core's servant bases include),
// and the restorer an application derives from to bring back servants on
// demand (CORBA::BOAObjectRestorer).
#ifndef DOVA_BOA_H
#define DOVA_BOA_H

#include <dova/types.h>
#include <dova/adapter.h>
#include <dova/boa_fwd.h>
#include <dova/impl_base.h>
#include <dova/object.h>

namespace Interceptor {
class BOAInterceptor;
}

namespace CORBA {

// Interface definitions come from the Interface Repository module; until
// it is built the BOA passes them on uncounted (it never releases one).

// The adapter.  Obtained with ORB::BOA_init; reference counted.
class BOA : public ServerlessObject {
public:
    BOA() {}
    ~BOA() override;

    // A new reference for the servant; the tag is the application's name
    // of the object (an empty one is allowed).
    virtual Object_ptr create(const ObjectTag &tag, InterfaceDef_ptr iface,
                              ImplementationDef_ptr impl, ImplementationBase *skel,
                              const char *repoid) = 0;
    virtual Boolean restoring() = 0;
    virtual Object_ptr restore(Object_ptr obj, const ObjectTag &tag, InterfaceDef_ptr iface,
                               ImplementationDef_ptr impl, ImplementationBase *skel) = 0;
    // Not duplicated.
    virtual ORB_ptr orb() = 0;
    // Owned by the adapter.
    virtual const char *impl_name() = 0;
    virtual void save_objects() = 0;
    virtual void dispose_objects() = 0;
    virtual void dispose(Object_ptr obj) = 0;
    // A new copy of the object's tag.
    virtual ObjectTag *get_id(Object_ptr obj) = 0;
    virtual void change_implementation(Object_ptr obj, ImplementationDef_ptr impl) = 0;
    // The caller's principal inside an up-call (env nil: the current one);
    // nil outside.
    virtual Principal_ptr get_principal(Object_ptr obj, Environment *env) = 0;
    virtual void impl_is_ready(ImplementationDef_ptr impl = nullptr) = 0;
    virtual void deactivate_impl(ImplementationDef_ptr impl = nullptr) = 0;
    virtual void obj_is_ready(Object_ptr obj, ImplementationDef_ptr impl = nullptr) = 0;
    virtual void deactivate_obj(Object_ptr obj) = 0;

    static BOA_ptr _duplicate(BOA_ptr b)
    {
        if (b)
            b->_ref();
        return b;
    }
    static BOA_ptr _nil() { return nullptr; }

private:
    BOA(const BOA &) = delete;
    BOA &operator=(const BOA &) = delete;
};

inline void release(BOA_ptr b)
{
    if (b && b->_deref())
        delete b;
}

typedef ObjVar<BOA> BOA_var;

// Derive from it to make servants on demand: restore brings back the
// servant of a known object, bind makes an object of a repository id (and
// tag, when not empty).  Both answer whether they did.  Construction enters
// the restorer into the BOA's interceptor chain; destruction takes it out.
class BOAObjectRestorer {
public:
    BOAObjectRestorer();
    virtual ~BOAObjectRestorer();
    virtual Boolean restore(Object_ptr obj);
    virtual Boolean bind(const char *repoid, const ObjectTag &tag);

private:
    BOAObjectRestorer(const BOAObjectRestorer &) = delete;
    BOAObjectRestorer &operator=(const BOAObjectRestorer &) = delete;

    Interceptor::BOAInterceptor *_icept;
};

}  // namespace CORBA

#endif
