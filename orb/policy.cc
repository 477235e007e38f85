// Policy interfaces, the library's policies and domain managers, and the
// domain set-up of new object references.
#include <dova/policy.h>

#include <cstring>

#include <dova/except.h>
#include <dova/logger.h>
#include <dova/orb.h>
#include <dova/poa_stubs.h>

namespace {

// The base pointer of an interface for its exact repository id.
template <class I>
inline void *narrow_exact(I *self, const char *have, const char *want)
{
    // self has the interface's own type, not the implementation's, because a base part may sit at
    // another address inside the full object. Whoever receives this void pointer must cast it back
    // to exactly that I.
    return !strcmp(have, want) ? static_cast<void *>(self) : nullptr;
}

// _narrow of a generated interface: its _narrow_helper, duplicated.
template <class I>
inline I *narrow_object(CORBA::Object_ptr o, const char *repoid)
{
    if (!o)
        return nullptr;
    void *p = o->_narrow_helper(repoid);
    return p ? I::_duplicate(static_cast<I *>(p)) : nullptr;
}

}  // namespace

namespace CORBA {

// ------------------------------------------------------------ PolicyError

static const char *const repoid_PolicyError = "IDL:omg.org/CORBA/PolicyError:1.0";

PolicyError::~PolicyError() {}

void PolicyError::_encode(DataEncoder &) const
{
    // Raised and caught inside the process only: it has no marshaller.
    ::dova_assert(__FILE__, __LINE__);
}

void PolicyError::_encode_any(Any &) const
{
    ::dova_assert(__FILE__, __LINE__);
}

const char *PolicyError::_repoid() const
{
    return repoid_PolicyError;
}

Exception *PolicyError::_clone() const
{
    return new PolicyError(*this);
}

void PolicyError::_throwit() const
{
    // Throws by the concrete type, so a handler for PolicyError matches even when the caller holds
    // only a base Exception. What flies is a copy, and the original may be destroyed meanwhile.
    throw PolicyError(*this);
}

PolicyError *PolicyError::_downcast(Exception *ex)
{
    // The type is decided by the text of the repository id. The result points at the same object
    // as ex, not at a copy, and null gives null.
    return ex && !strcmp(ex->_repoid(), repoid_PolicyError) ? static_cast<PolicyError *>(ex)
                                                            : nullptr;
}

const PolicyError *PolicyError::_downcast(const Exception *ex)
{
    return ex && !strcmp(ex->_repoid(), repoid_PolicyError)
               ? static_cast<const PolicyError *>(ex)
               : nullptr;
}

// ---------------------------------------------------- ConstructionPolicy

const char *const ConstructionPolicy::_repoid_ConstructionPolicy =
    "IDL:omg.org/CORBA/ConstructionPolicy:1.0";

ConstructionPolicy::~ConstructionPolicy() {}

void *ConstructionPolicy::_narrow_helper(const char *repoid)
{
    if (void *p = narrow_exact(this, repoid, _repoid_ConstructionPolicy))
        return p;
    return Policy::_narrow_helper(repoid);
}

ConstructionPolicy_ptr ConstructionPolicy::_narrow(Object_ptr o)
{
    return narrow_object<ConstructionPolicy>(o, _repoid_ConstructionPolicy);
}

// ------------------------------------------------- domain set-up of refs

void Object::_setup_domains(Object_ptr creator)
{
    // A reference made without a creator belongs to exactly one manager, derived from the ORB's
    // default one.
    if (!creator) {
        DomainManager_var dm = _orbnc()->get_default_domain_manager();
        Policy_var p = dm->_get_policy(DOVA::CONSTRUCTION_POLICY_TYPE);
        ConstructionPolicy_var cp = ConstructionPolicy::_narrow(p.in());
        managers.length(1);
        // The construction policy is asked about the new object's repository id. True gives the
        // object its own copy of the manager, so later policy changes there do not reach the
        // default; false, or a policy that does not narrow, shares the default.
        if (cp.in() && cp->constr_policy(this))
            managers[0] = dm->copy();
        else
            managers[0] = DomainManager::_duplicate(dm.in());
        return;
    }
    DomainManagerList_var dml = creator->_get_domain_managers();
    // The object gets one entry for each of the creator's managers, in the same order, and each
    // entry is decided separately. If only the second of two managers has this id marked, the
    // object shares the first and owns a copy of the second.
    managers.length(dml->length());
    for (ULong i = 0; i < dml->length(); ++i) {
        // Borrowed from dml, which keeps it alive during the loop. That is why sharing it below
        // needs a duplicate.
        DomainManager_ptr dm = (*dml)[i].in();
        Policy_var p = dm->_get_policy(DOVA::CONSTRUCTION_POLICY_TYPE);
        ConstructionPolicy_var cp = ConstructionPolicy::_narrow(p.in());
        if (cp.in() && cp->constr_policy(this))
            managers[i] = dm->copy();
        else
            managers[i] = DomainManager::_duplicate(dm);
    }
}

}  // namespace CORBA

// ------------------------------------------------ the policy unit proper

namespace DOVAPolicy {

const char *const TransportPrefPolicy::_repoid_TransportPrefPolicy =
    "IDL:omg.org/DOVAPolicy/TransportPrefPolicy:1.0";

TransportPrefPolicy::~TransportPrefPolicy() {}

void *TransportPrefPolicy::_narrow_helper(const char *repoid)
{
    // The interface's own id is tried first and other ids go on to Policy, so each level returns
    // the pointer that fits its own type.
    if (void *p = narrow_exact(this, repoid, _repoid_TransportPrefPolicy))
        return p;
    return CORBA::Policy::_narrow_helper(repoid);
}

TransportPrefPolicy_ptr TransportPrefPolicy::_narrow(CORBA::Object_ptr o)
{
    return narrow_object<TransportPrefPolicy>(o, _repoid_TransportPrefPolicy);
}

}  // namespace DOVAPolicy

namespace BiDirPolicy {

const char *const BidirectionalPolicy::_repoid_BidirectionalPolicy =
    "IDL:omg.org/BiDirPolicy/BidirectionalPolicy:1.0";

BidirectionalPolicy::~BidirectionalPolicy() {}

void *BidirectionalPolicy::_narrow_helper(const char *repoid)
{
    if (void *p = narrow_exact(this, repoid, _repoid_BidirectionalPolicy))
        return p;
    return CORBA::Policy::_narrow_helper(repoid);
}

BidirectionalPolicy_ptr BidirectionalPolicy::_narrow(CORBA::Object_ptr o)
{
    return narrow_object<BidirectionalPolicy>(o, _repoid_BidirectionalPolicy);
}

}  // namespace BiDirPolicy

// ---------------------------------------------- the POA policy interfaces

namespace PortableServer {

#define DOVA_POA_POLICY_DEFS(Name, Value, Type)                                   \
    const char *const Name::_repoid_##Name = "IDL:omg.org/PortableServer/" #Name ":1.0"; \
    Name::~Name() {}                                                              \
    void *Name::_narrow_helper(const char *repoid)                                \
    {                                                                             \
        if (void *p = narrow_exact(this, repoid, _repoid_##Name))                 \
            return p;                                                             \
        return CORBA::Policy::_narrow_helper(repoid);                             \
    }                                                                             \
    Name##_ptr Name::_narrow(CORBA::Object_ptr o)                                 \
    {                                                                             \
        return narrow_object<Name>(o, _repoid_##Name);                            \
    }
// Expands once per entry of the list. Value and Type are unused here, since only the id, the
// destructor and the narrowing are generated; the id is built from the interface name, so renaming
// an interface also changes its id.
DOVA_POA_POLICY_LIST(DOVA_POA_POLICY_DEFS)
#undef DOVA_POA_POLICY_DEFS

}  // namespace PortableServer

// -------------------------------------------------------- implementations

namespace DOVA {

Policy_impl::~Policy_impl() {}

DomainManager_impl::DomainManager_impl()
{
    policies.length(1);
    // A new manager starts with a construction policy whose table is empty. It answers false for
    // every id, so new objects share the manager until make_domain_manager records something. The
    // list element takes over the reference from new.
    policies[0] = static_cast<CORBA::Policy_ptr>(new ConstructionPolicy_impl);
}

DomainManager_impl::~DomainManager_impl() {}

CORBA::Policy_ptr DomainManager_impl::get_domain_policy(CORBA::PolicyType type)
{
    for (CORBA::ULong i = 0; i < policies.length(); ++i) {
        // The first match is enough, because set_domain_policy replaces a policy of the same type
        // instead of adding a second one. The caller gets its own reference.
        if (policies[i]->policy_type() == type)
            return CORBA::Policy::_duplicate(policies[i].in());
    }
    throw CORBA::INV_POLICY(0, CORBA::COMPLETED_NO);
}

void DomainManager_impl::set_domain_policy(CORBA::Policy_ptr p)
{
    if (!p)
        throw CORBA::BAD_PARAM(0, CORBA::COMPLETED_NO);
    CORBA::PolicyType type = p->policy_type();
    for (CORBA::ULong i = 0; i < policies.length(); ++i) {
        if (policies[i]->policy_type() == type) {
            // The new reference is taken before the assignment drops the old one, so passing the
            // policy already stored here does not destroy it midway.
            policies[i] = CORBA::Policy::_duplicate(p);
            return;
        }
    }
    // No policy of this type yet: the list grows by one and the new last slot is filled. From
    // length 1 it becomes 2, and the policy goes to index 1.
    policies.length(policies.length() + 1);
    policies[policies.length() - 1] = CORBA::Policy::_duplicate(p);
}

CORBA::DomainManager_ptr DomainManager_impl::copy()
{
    // The tag selects another constructor than the default one, which would build a construction
    // policy only for the loop below to replace it.
    DomainManager_impl *dm = new DomainManager_impl(NoInitialPolicy());
    dm->managers = managers;
    dm->policies.length(policies.length());
    // Policies are copied one by one rather than shared, so marking an id in the copy's
    // construction policy leaves the source manager unchanged.
    for (CORBA::ULong i = 0; i < policies.length(); ++i)
        dm->policies[i] = policies[i]->copy();
    return dm;
}

void *DomainManager_impl::_narrow_helper(const char *repoid)
{
    return CORBA::DomainManager::_narrow_helper(repoid);
}

ConstructionPolicy_impl::~ConstructionPolicy_impl() {}

void ConstructionPolicy_impl::make_domain_manager(CORBA::InterfaceDef_ptr, CORBA::Boolean)
{
    // The interface's repository id comes from its description in the
    // interface repository, which this build does not hold yet.
    throw CORBA::NO_IMPLEMENT(0, CORBA::COMPLETED_NO);
}

void ConstructionPolicy_impl::make_domain_manager(const char *repoid, CORBA::Boolean constr)
{
    // A repeated id overwrites its flag, so a later false undoes an earlier true.
    _constr[repoid ? repoid : ""] = constr;
}

CORBA::Boolean ConstructionPolicy_impl::constr_policy(CORBA::Object_ptr object)
{
    // A null object or a null id must return before the lookup, because the map's string key
    // cannot be built from a null pointer.
    const char *id = object ? object->_repoid() : nullptr;
    if (!id)
        return CORBA::FALSE;
    // find is used instead of indexing so that a question does not add an entry. An id that was
    // never recorded counts as false, which means sharing the manager.
    std::map<std::string, CORBA::Boolean>::const_iterator it = _constr.find(id);
    return it == _constr.end() ? CORBA::FALSE : it->second;
}

CORBA::Policy_ptr ConstructionPolicy_impl::copy()
{
    ConstructionPolicy_impl *p = new ConstructionPolicy_impl;
    p->_constr = _constr;
    return p;
}

void *ConstructionPolicy_impl::_narrow_helper(const char *repoid)
{
    // The implementation class adds no id of its own; one can narrow to the interfaces it
    // implements, but not to the class itself.
    return CORBA::ConstructionPolicy::_narrow_helper(repoid);
}

TransportPrefPolicy_impl::~TransportPrefPolicy_impl() {}

CORBA::Policy_ptr TransportPrefPolicy_impl::copy()
{
    // The copy is a separate object built from the same preferences, and the caller owns its
    // reference.
    return new TransportPrefPolicy_impl(_prefs);
}

void *TransportPrefPolicy_impl::_narrow_helper(const char *repoid)
{
    return DOVAPolicy::TransportPrefPolicy::_narrow_helper(repoid);
}

BidirectionalPolicy_impl::~BidirectionalPolicy_impl() {}

CORBA::Policy_ptr BidirectionalPolicy_impl::copy()
{
    return new BidirectionalPolicy_impl(_value);
}

void *BidirectionalPolicy_impl::_narrow_helper(const char *repoid)
{
    return BiDirPolicy::BidirectionalPolicy::_narrow_helper(repoid);
}

}  // namespace DOVA
