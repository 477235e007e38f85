// Object references: CORBA::Object owns the object's IOR (and, after a
// LOCATION_FORWARD, the forward IOR), knows its ORB, its policy overrides
// and its domain managers.  CORBA::LocalObject is the base of
// locality-constrained objects, which have no IOR.
//
// Also here: the two standard interfaces a reference's members are made of,
// CORBA::Policy and CORBA::DomainManager (abstract, locality-constrained);
// their implementations live with the policies.  And CORBA::MixedBase, an
// abstract interface that is also a reference: values need not know
// references, so it lives with them.
#ifndef DOVA_OBJECT_H
#define DOVA_OBJECT_H

#include <string>
#include <type_traits>

#include <dova/types.h>
#include <dova/magic.h>
#include <dova/sequence.h>
#include <dova/template.h>
#include <dova/value.h>

namespace CORBA {

class Policy;
typedef Policy *Policy_ptr;
typedef ObjVar<Policy> Policy_var;
typedef ObjOut<Policy> Policy_out;
class DomainManager;
typedef DomainManager *DomainManager_ptr;
typedef ObjVar<DomainManager> DomainManager_var;
typedef ObjOut<DomainManager> DomainManager_out;

typedef IfaceSequenceTmpl<Policy_var, Policy_ptr> PolicyList;
typedef TSeqVar<PolicyList> PolicyList_var;
typedef IfaceSequenceTmpl<DomainManager_var, DomainManager_ptr> DomainManagerList;
typedef TSeqVar<DomainManagerList> DomainManagerList_var;

typedef ULong PolicyType;
typedef ULong Flags;

enum SetOverrideType { SET_OVERRIDE = 0, ADD_OVERRIDE = 1 };

// Classes of other units that appear in the reference's operations.
class InterfaceDef;
typedef InterfaceDef *InterfaceDef_ptr;
class ImplementationDef;
typedef ImplementationDef *ImplementationDef_ptr;
class Request;
typedef Request *Request_ptr;
typedef ObjOut<Request> Request_out;
class NVList;
typedef NVList *NVList_ptr;
class NamedValue;
typedef NamedValue *NamedValue_ptr;
class ExceptionList;
typedef ExceptionList *ExceptionList_ptr;
class ContextList;
typedef ContextList *ContextList_ptr;
typedef Context *Context_ptr;

class Object : public ServerlessObject {
public:
    static const char *const _repoid_Object;  // "IDL:omg.org/CORBA/Object:1.0"

    // Takes ownership of the IOR (may be null).  A reference its ORB makes
    // is handed that ORB (one reference held).
    explicit Object(IOR *i = nullptr);
    Object(IOR *i, ORB_ptr orb);
    Object(const Object &o);
    Object &operator=(const Object &o);
    virtual ~Object();

    static Object_ptr _duplicate(Object_ptr o)
    {
        if (o)
            o->_ref();
        return o;
    }
    static Object_ptr _nil() { return nullptr; }

    IOR *_ior() const { return ior; }
    // The forward IOR while forwarded, else the own one.
    IOR *_ior_fwd() const { return fwd_ior ? fwd_ior : ior; }
    Boolean _is_forwarded() const { return fwd_ior != nullptr; }
    // The IOR's repository id; null without an IOR.
    const char *_repoid() const;
    // Redirects calls to a copy of target's own IOR.
    void _forward(Object_ptr target);
    void _unforward();

    // The ORB, not duplicated.  A reference made without one (by the
    // application, from an IOR) is served by the process ORB, taken (made if
    // need be) on first use.
    ORB_ptr _orbnc();

    // Static type knowledge of stubs and skeletons: the base pointer for a
    // repository id, or null.  Here: a local object for the LocalObject id.
    virtual void *_narrow_helper(const char *repoid);

    Boolean _is_a(const char *repoid);
    Boolean _is_a_remote(const char *repoid);
    Boolean _non_existent();
    Boolean _is_equivalent(Object_ptr other);
    ULong _hash(ULong maximum);
    // The object key of the first reachable profile as lowercase hex; valid
    // until the next call or the reference's destruction.
    const char *_ident();

    // ORB services on the reference (defined with the ORB's queries).
    InterfaceDef_ptr _get_interface();
    Object_ptr _get_component();
    ImplementationDef_ptr _get_implementation();

    // Dynamic invocation (defined with the request classes).
    Request_ptr _request(const char *operation);
    void _create_request(Context_ptr ctx, const char *operation, NVList_ptr args,
                         NamedValue_ptr result, Request_out request, Flags flags);
    void _create_request(Context_ptr ctx, const char *operation, NVList_ptr args,
                         NamedValue_ptr result, ExceptionList_ptr exceptions,
                         ContextList_ptr contexts, Request_out request, Flags flags);

    // Policies and domains.  _get_policy raises BAD_PARAM when neither the
    // overrides nor a domain manager hold the type.
    Policy_ptr _get_policy(PolicyType type);
    DomainManagerList *_get_domain_managers();
    Object_ptr _set_policy_overrides(const PolicyList &policies, SetOverrideType how);
    // Called by the adapters for a new reference (defined with the ORB's
    // initial references, which hold the default domain manager).
    void _setup_domains(Object_ptr creator);

protected:
    // First override of that type among policies, then (recursively) among
    // the domain managers'; not duplicated, null when none.
    Policy_ptr _find_policy(PolicyType type, int depth);

    IOR *ior;
    IOR *fwd_ior;
    ORB_ptr orb;
    std::string ident;
    DomainManagerList managers;
    PolicyList policies;
};

typedef ObjVar<Object> Object_var;
typedef ObjOut<Object> Object_out;

inline void release(Object_ptr o)
{
    if (o && o->_deref())
        delete o;
}

inline Boolean is_nil(Object_ptr o)
{
    return o == nullptr;
}

// A reference of an interface with abstract bases is both an Object and
// an AbstractBase: it is released and tested as the Object it is.
template <class T>
inline typename std::enable_if<std::is_base_of<Object, T>::value &&
                               std::is_base_of<AbstractBase, T>::value>::type
release(T *p)
{
    release(static_cast<Object_ptr>(p));
}

template <class T>
inline typename std::enable_if<std::is_base_of<Object, T>::value &&
                                   std::is_base_of<AbstractBase, T>::value,
                               Boolean>::type
is_nil(T *p)
{
    return p == nullptr;
}

// Base of locality-constrained objects: no IOR, so the operations that need
// one raise NO_IMPLEMENT.
class LocalObject : virtual public Object {
public:
    static const char *const _repoid_LocalObject;  // "IDL:omg.org/CORBA/LocalObject:1.0"

    LocalObject();
    LocalObject(const LocalObject &o);
    virtual ~LocalObject();

    static LocalObject *_duplicate(LocalObject *o)
    {
        if (o)
            o->_ref();
        return o;
    }
    static LocalObject *_nil() { return nullptr; }
    static LocalObject *_narrow(Object_ptr o);
    // _narrow never asks the object here, so both are one.
    static LocalObject *_unchecked_narrow(Object_ptr o) { return _narrow(o); }

    // No _narrow_helper of its own: CORBA::Object's answers the
    // LocalObject id.  So an application class that joins an interface
    // class and LocalObject (public virtual PortableServer::ServantActivator,
    // public virtual CORBA::LocalObject) has the interface's helper as its
    // one final overrider.

    Boolean _is_a(const char *repoid);
    InterfaceDef_ptr _get_interface();
    DomainManagerList *_get_domain_managers();
    Policy_ptr _get_policy(PolicyType type);
    Object_ptr _set_policy_overrides(const PolicyList &policies, SetOverrideType how);
    ULong _hash(ULong maximum);
    Boolean _is_equivalent(Object_ptr other);
};

typedef LocalObject *LocalObject_ptr;
typedef ObjVar<LocalObject> LocalObject_var;

// A policy: one setting, identified by its type.
class Policy : virtual public Object {
public:
    static const char *const _repoid_Policy;  // "IDL:omg.org/CORBA/Policy:1.0"

    virtual PolicyType policy_type() = 0;
    virtual Policy_ptr copy() = 0;
    virtual void destroy() = 0;

    void *_narrow_helper(const char *repoid) override;
    static Policy_ptr _narrow(Object_ptr o);
    // _narrow never asks the object here, so both are one.
    static Policy_ptr _unchecked_narrow(Object_ptr o) { return _narrow(o); }
    static Policy_ptr _duplicate(Policy_ptr p)
    {
        if (p)
            p->_ref();
        return p;
    }
    static Policy_ptr _nil() { return nullptr; }

protected:
    Policy() {}
    virtual ~Policy();
};

// Holds the policies of a domain.
class DomainManager : virtual public Object {
public:
    static const char *const _repoid_DomainManager;  // "IDL:omg.org/CORBA/DomainManager:1.0"

    virtual Policy_ptr get_domain_policy(PolicyType type) = 0;
    virtual void set_domain_policy(Policy_ptr p) = 0;
    virtual DomainManager_ptr copy() = 0;

    void *_narrow_helper(const char *repoid) override;
    static DomainManager_ptr _narrow(Object_ptr o);
    // _narrow never asks the object here, so both are one.
    static DomainManager_ptr _unchecked_narrow(Object_ptr o) { return _narrow(o); }
    static DomainManager_ptr _duplicate(DomainManager_ptr p)
    {
        if (p)
            p->_ref();
        return p;
    }
    static DomainManager_ptr _nil() { return nullptr; }

protected:
    DomainManager() {}
    virtual ~DomainManager();
};

// Base of classes that are both an abstract interface and an object
// reference.
class MixedBase : public virtual AbstractBase, public virtual Object {
public:
    ~MixedBase() override;
};

}  // namespace CORBA

namespace DOVA {

// The _narrow of an interface I with that repository id: the object's own
// answer from _narrow_helper, duplicated; nil for nil.
template <class I>
inline I *narrow_ref(CORBA::Object_ptr o, const char *repoid)
{
    if (!o)
        return nullptr;
    void *p = o->_narrow_helper(repoid);
    return p ? I::_duplicate(static_cast<I *>(p)) : nullptr;
}

}  // namespace DOVA

#endif
