// Object references and the base of locality-constrained objects.
#include <dova/object.h>

#include <dova/except.h>
#include <dova/ior.h>
#include <dova/logger.h>
#include <dova/minor.h>
#include <dova/orb.h>
#include <dova/static_request.h>
#include <dova/gen/ir.h>
#include "util.h"

#include <cstdio>
#include <cstring>

#include "peer_limits.h"

namespace CORBA {

const char *const Object::_repoid_Object = "IDL:omg.org/CORBA/Object:1.0";
const char *const LocalObject::_repoid_LocalObject = "IDL:omg.org/CORBA/LocalObject:1.0";
const char *const Policy::_repoid_Policy = "IDL:omg.org/CORBA/Policy:1.0";
const char *const DomainManager::_repoid_DomainManager = "IDL:omg.org/CORBA/DomainManager:1.0";

// Hash text of an object without IOR: its address.
static ULong address_hash(const void *p, ULong maximum)
{
    char buf[2 * sizeof(void *) + 3];
    snprintf(buf, sizeof(buf), "%p", p);
    return dova_string_hash(buf, maximum);
}

Object::Object(IOR *i) : ior(i), fwd_ior(nullptr), orb(nullptr) {}

Object::Object(IOR *i, ORB_ptr o) : ior(i), fwd_ior(nullptr), orb(ORB::_duplicate(o)) {}

Object::Object(const Object &o)
    : ServerlessObject(o), ior(o.ior ? new IOR(*o.ior) : nullptr),
      fwd_ior(o.fwd_ior ? new IOR(*o.fwd_ior) : nullptr), orb(ORB::_duplicate(o.orb)),
      managers(o.managers), policies(o.policies)
{
}

Object &Object::operator=(const Object &o)
{
    _check();
    if (this == &o)
        return *this;
    IOR *ni = o.ior ? new IOR(*o.ior) : nullptr;
    IOR *nf = o.fwd_ior ? new IOR(*o.fwd_ior) : nullptr;
    delete ior;
    delete fwd_ior;
    ior = ni;
    fwd_ior = nf;
    ORB_ptr norb = ORB::_duplicate(o.orb);
    CORBA::release(orb);
    orb = norb;
    managers = o.managers;
    policies = o.policies;
    return *this;
}

Object::~Object()
{
    delete ior;
    delete fwd_ior;
    CORBA::release(orb);
}

MixedBase::~MixedBase() {}

const char *Object::_repoid() const
{
    return ior ? ior->objid() : nullptr;
}

void Object::_forward(Object_ptr target)
{
    if (!target || !target->ior)
        dova_assert(__FILE__, __LINE__);
    IOR *n = new IOR(*target->ior);
    delete fwd_ior;
    fwd_ior = n;
}

void Object::_unforward()
{
    delete fwd_ior;
    fwd_ior = nullptr;
}

// The ORB that made the reference handed itself over; only a reference
// the application made from an IOR falls back on the process ORB.
ORB_ptr Object::_orbnc()
{
    if (!orb)
        orb = ORB_instance("dova-local-orb", TRUE);
    return orb;
}

void *Object::_narrow_helper(const char *repoid)
{
    if (repoid && strcmp(repoid, LocalObject::_repoid_LocalObject) == 0)
        return dynamic_cast<LocalObject *>(this);
    return nullptr;
}

Boolean Object::_is_a(const char *repoid)
{
    _check(OBJECT_NOT_EXIST(DOVA::Minor::Unspecified, COMPLETED_NO));
    if (!repoid)
        return FALSE;
    if (strcmp(repoid, _repoid_Object) == 0)
        return TRUE;
    if (ior && strcmp(repoid, ior->objid()) == 0)
        return TRUE;
    if (_narrow_helper(repoid))
        return TRUE;
    return _is_a_remote(repoid);
}

Boolean Object::_is_a_remote(const char *repoid)
{
    if (!ior)
        return FALSE;
    // An object served in this process has told all it is through its
    // skeleton's _narrow_helper.
    if (_orbnc()->is_impl(this))
        return FALSE;
    return _orbnc()->is_a(this, repoid);
}

Boolean Object::_non_existent()
{
    // A destroyed reference is gone; it is not an error to ask.
    if (!_check_nothrow())
        return TRUE;
    return _orbnc()->non_existent(this);
}

InterfaceDef_ptr Object::_get_interface()
{
    _check(OBJECT_NOT_EXIST(DOVA::Minor::Unspecified, COMPLETED_NO));
    // The object's own adapter answers from the repository (the POA asks
    // the servant).
    return _orbnc()->get_iface(this);
}

Boolean Object::_is_equivalent(Object_ptr other)
{
    _check(OBJECT_NOT_EXIST(DOVA::Minor::Unspecified, COMPLETED_NO));
    if (!other)
        return FALSE;
    other->_check(OBJECT_NOT_EXIST(DOVA::Minor::Unspecified, COMPLETED_NO));
    if (other == this)
        return TRUE;
    // Objects without IOR are equivalent only to themselves.
    if (!ior || !other->ior)
        return FALSE;
    return *ior == *other->ior;
}

ULong Object::_hash(ULong maximum)
{
    _check(OBJECT_NOT_EXIST(DOVA::Minor::Unspecified, COMPLETED_NO));
    if (!ior)
        return address_hash(this, maximum);
    return dova_string_hash(ior->stringify().c_str(), maximum);
}

const char *Object::_ident()
{
    static const char digits[] = "0123456789abcdef";
    ident.clear();
    // A reference read from a peer may have no profile we can reach; its
    // identity is then empty rather than a reason to stop the process.
    IORProfile *p = ior ? ior->profile(IORProfile::TAG_ANY, FALSE) : nullptr;
    if (p) {
        Long len = 0;
        const Octet *key = p->objectkey(len);
        for (Long i = 0; key && i < len; ++i) {
            ident += digits[key[i] >> 4];
            ident += digits[key[i] & 15];
        }
    }
    return ident.c_str();
}

Policy_ptr Object::_find_policy(PolicyType type, int depth)
{
    for (ULong i = 0; i < policies.length(); ++i) {
        Policy_ptr p = policies[i];
        if (p && p->policy_type() == type)
            return p;
    }
    // Domain managers nest through their own managers; our own objects, but
    // a cycle must not run the stack out.
    if (ULong(depth) >= DOVA::limits().nesting)
        return nullptr;
    for (ULong i = 0; i < managers.length(); ++i) {
        DomainManager_ptr m = managers[i];
        if (!m)
            continue;
        if (Policy_ptr p = static_cast<Object *>(m)->_find_policy(type, depth + 1))
            return p;
    }
    return nullptr;
}

Policy_ptr Object::_get_policy(PolicyType type)
{
    Policy_ptr p = _find_policy(type, 0);
    if (!p)
        throw BAD_PARAM(DOVA::Minor::Unspecified, COMPLETED_NO);
    return Policy::_duplicate(p);
}

DomainManagerList *Object::_get_domain_managers()
{
    return new DomainManagerList(managers);
}

Object_ptr Object::_set_policy_overrides(const PolicyList &pols, SetOverrideType how)
{
    Object_ptr o = new Object(*this);
    switch (how) {
    case SET_OVERRIDE:
        o->policies = pols;
        break;
    case ADD_OVERRIDE:
        for (ULong i = 0; i < pols.length(); ++i) {
            Policy_ptr np = pols[i];
            if (!np)
                continue;
            PolicyType t = np->policy_type();
            ULong j = 0;
            for (; j < o->policies.length(); ++j) {
                Policy_ptr q = o->policies[j];
                if (q && q->policy_type() == t)
                    break;
            }
            if (j == o->policies.length())
                o->policies.length(j + 1);
            o->policies[j] = Policy::_duplicate(np);
        }
        break;
    default:
        CORBA::release(o);
        dova_assert(__FILE__, __LINE__);
    }
    return o;
}

// ---------------------------------------------------------------- local

LocalObject::LocalObject() : Object(nullptr) {}

LocalObject::LocalObject(const LocalObject &o) : Object(o) {}

LocalObject::~LocalObject() {}

// Asked of the object's type, not of its helper chain: the helper of an
// interface that is not local (an application's servant activator joined
// with LocalObject) never passes the id on.
LocalObject *LocalObject::_narrow(Object_ptr o)
{
    return _duplicate(dynamic_cast<LocalObject *>(o));
}

Boolean LocalObject::_is_a(const char *)
{
    throw NO_IMPLEMENT(DOVA::Minor::Unspecified, COMPLETED_NO);
}

InterfaceDef_ptr LocalObject::_get_interface()
{
    throw NO_IMPLEMENT(DOVA::Minor::Unspecified, COMPLETED_NO);
}

DomainManagerList *LocalObject::_get_domain_managers()
{
    throw NO_IMPLEMENT(DOVA::Minor::Unspecified, COMPLETED_NO);
}

Policy_ptr LocalObject::_get_policy(PolicyType)
{
    throw NO_IMPLEMENT(DOVA::Minor::Unspecified, COMPLETED_NO);
}

Object_ptr LocalObject::_set_policy_overrides(const PolicyList &, SetOverrideType)
{
    throw NO_IMPLEMENT(DOVA::Minor::Unspecified, COMPLETED_NO);
}

ULong LocalObject::_hash(ULong maximum)
{
    return address_hash(this, maximum);
}

Boolean LocalObject::_is_equivalent(Object_ptr other)
{
    return other == static_cast<Object_ptr>(this);
}

// ------------------------------------------- policy interfaces' narrowing

Policy::~Policy() {}

void *Policy::_narrow_helper(const char *repoid)
{
    if (repoid && strcmp(repoid, _repoid_Policy) == 0)
        return static_cast<Policy *>(this);
    return nullptr;
}

Policy_ptr Policy::_narrow(Object_ptr o)
{
    return DOVA::narrow_ref<Policy>(o, _repoid_Policy);
}

DomainManager::~DomainManager() {}

void *DomainManager::_narrow_helper(const char *repoid)
{
    if (repoid && strcmp(repoid, _repoid_DomainManager) == 0)
        return static_cast<DomainManager *>(this);
    return nullptr;
}

DomainManager_ptr DomainManager::_narrow(Object_ptr o)
{
    return DOVA::narrow_ref<DomainManager>(o, _repoid_DomainManager);
}

}  // namespace CORBA
