// Policy interfaces, the library's policies and domain managers, and the
// domain set-up of new object references.
#include <dova/policy.h>

#include <cstring>

#include <dova/any.h>
#include <dova/codec.h>
#include <dova/except.h>
#include <dova/ior.h>
#include <dova/logger.h>
#include <dova/minor.h>
#include <dova/orb.h>
#include <dova/poa_stubs.h>
#include <dova/value.h>
#include <dova/gen/ir.h>
#include <dova/static.h>

#include "interception.h"
#include "policy_impl.h"

namespace CORBA {

// ------------------------------------------------- domain set-up of refs

void Object::_setup_domains(Object_ptr creator)
{
    // Without a creator, the ORB's default domain manager decides alone. If its construction
    // policy answers TRUE for this object, the object gets a copy of the manager, whose policies
    // can then change separately; otherwise it shares the manager by one more reference.
    if (!creator) {
        DomainManager_var dm = _orbnc()->get_default_domain_manager();
        Policy_var p = dm->_get_policy(DOVA::CONSTRUCTION_POLICY_TYPE);
        ConstructionPolicy_var cp = ConstructionPolicy::_narrow(p.in());
        managers.length(1);
        if (cp.in() && cp->constr_policy(this))
            managers[0] = dm->copy();
        else
            managers[0] = DomainManager::_duplicate(dm.in());
        return;
    }
    // The new object gets one manager for each of the creator's, in the same order, and each is
    // copied or shared on its own policy's answer. With two managers where only the second answers
    // TRUE, managers[0] is the creator's own and managers[1] is a fresh copy.
    DomainManagerList_var dml = creator->_get_domain_managers();
    managers.length(dml->length());
    for (ULong i = 0; i < dml->length(); ++i) {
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

// -------------------------------------------------------- implementations

namespace DOVA {

Policy_impl::~Policy_impl() {}

DomainManager_impl::DomainManager_impl()
{
    // The slot takes over the reference that new returns, so nothing is released here.
    policies.length(1);
    policies[0] = static_cast<CORBA::Policy_ptr>(new ConstructionPolicy_impl);
}

DomainManager_impl::~DomainManager_impl() {}

// Returns a new reference that the caller must release. A type that is not in the list raises
// INV_POLICY, so nil is not used to report absence.
CORBA::Policy_ptr DomainManager_impl::get_domain_policy(CORBA::PolicyType type)
{
    for (CORBA::ULong i = 0; i < policies.length(); ++i) {
        if (policies[i]->policy_type() == type)
            return CORBA::Policy::_duplicate(policies[i].in());
    }
    throw CORBA::INV_POLICY(DOVA::Minor::Unspecified, CORBA::COMPLETED_NO);
}

void DomainManager_impl::set_domain_policy(CORBA::Policy_ptr p)
{
    if (!p)
        throw CORBA::BAD_PARAM(DOVA::Minor::Unspecified, CORBA::COMPLETED_NO);
    CORBA::PolicyType type = p->policy_type();
    // A policy of the same type is replaced in place, which keeps one entry per type. From the
    // initial list of one construction policy, setting another construction policy leaves the
    // length at 1, while a policy of a new type makes it 2. The duplicate leaves the caller's own
    // reference untouched.
    for (CORBA::ULong i = 0; i < policies.length(); ++i) {
        if (policies[i]->policy_type() == type) {
            policies[i] = CORBA::Policy::_duplicate(p);
            return;
        }
    }
    policies.length(policies.length() + 1);
    policies[policies.length() - 1] = CORBA::Policy::_duplicate(p);
}

CORBA::DomainManager_ptr DomainManager_impl::copy()
{
    // The tag constructor leaves the list empty, so no default construction policy is made only to
    // be overwritten. Each policy is then cloned through its own copy(), because a shared
    // construction policy would let a change made through one manager show up in the other.
    DomainManager_impl *dm = new DomainManager_impl(NoInitialPolicy());
    dm->managers = managers;
    dm->policies.length(policies.length());
    for (CORBA::ULong i = 0; i < policies.length(); ++i)
        dm->policies[i] = policies[i]->copy();
    return dm;
}

void *DomainManager_impl::_narrow_helper(const char *repoid)
{
    return CORBA::DomainManager::_narrow_helper(repoid);
}

ConstructionPolicy_impl::~ConstructionPolicy_impl() {}

void ConstructionPolicy_impl::make_domain_manager(CORBA::InterfaceDef_ptr object_type,
                                                  CORBA::Boolean constr)
{
    // Nil is refused before the call below, which goes through the reference.
    if (!object_type)
        throw CORBA::BAD_PARAM(DOVA::Minor::Unspecified, CORBA::COMPLETED_NO);
    // The repository describes the interface; its id is what objects carry.
    CORBA::InterfaceDef::FullInterfaceDescription_var d = object_type->describe_interface();
    make_domain_manager(d->id.in(), constr);
}

void ConstructionPolicy_impl::make_domain_manager(const char *repoid, CORBA::Boolean constr)
{
    // A repeated call for the same id overwrites the earlier flag, so the last call wins.
    _constr[repoid ? repoid : ""] = constr;
}

CORBA::Boolean ConstructionPolicy_impl::constr_policy(CORBA::Object_ptr object)
{
    // FALSE is the answer for a nil object, an object without a repository id and an id that was
    // never recorded; Object::_setup_domains then shares the manager. The lookup matches the exact
    // id, so a flag set for a base interface does not cover a derived one.
    const char *id = object ? object->_repoid() : nullptr;
    if (!id)
        return CORBA::FALSE;
    std::map<std::string, CORBA::Boolean>::const_iterator it = _constr.find(id);
    return it == _constr.end() ? CORBA::FALSE : it->second;
}

CORBA::Policy_ptr ConstructionPolicy_impl::copy()
{
    // The copy gets its own table, so later make_domain_manager calls on either policy do not
    // reach the other.
    ConstructionPolicy_impl *p = new ConstructionPolicy_impl;
    p->_constr = _constr;
    return p;
}

// Policy_impl defines no helper of its own, so the call goes by name to the interface base. The
// other policies below do the same.
void *ConstructionPolicy_impl::_narrow_helper(const char *repoid)
{
    return CORBA::ConstructionPolicy::_narrow_helper(repoid);
}

TransportPrefPolicy_impl::~TransportPrefPolicy_impl() {}

CORBA::Policy_ptr TransportPrefPolicy_impl::copy()
{
    // The constructor copies the sequence, so changing the preferences of one policy leaves the
    // other as it was.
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

// -------------------------------------------------------- create_policy

namespace {

// The POA's policies: name, value enumeration, policy type.
#define DOVA_POA_POLICY_LIST(X)                                          \
    X(ThreadPolicy, ThreadPolicyValue, THREAD_POLICY_ID)                 \
    X(LifespanPolicy, LifespanPolicyValue, LIFESPAN_POLICY_ID)           \
    X(IdUniquenessPolicy, IdUniquenessPolicyValue, ID_UNIQUENESS_POLICY_ID) \
    X(IdAssignmentPolicy, IdAssignmentPolicyValue, ID_ASSIGNMENT_POLICY_ID) \
    X(ImplicitActivationPolicy, ImplicitActivationPolicyValue,           \
      IMPLICIT_ACTIVATION_POLICY_ID)                                     \
    X(ServantRetentionPolicy, ServantRetentionPolicyValue,               \
      SERVANT_RETENTION_POLICY_ID)                                       \
    X(RequestProcessingPolicy, RequestProcessingPolicyValue,             \
      REQUEST_PROCESSING_POLICY_ID)

template <class I, class V>
CORBA::Policy_ptr make_poa_policy(CORBA::ULong type, const CORBA::Any &value)
{
    V v;
    // Extraction fails when the Any holds something other than a V, and the caller then gets a
    // PolicyError instead of a policy with an unset value.
    if (!(value >>= v))
        throw CORBA::PolicyError(CORBA::BAD_POLICY_TYPE);
    return new POA_Policy<I, V>(type, v);
}

}  // namespace

namespace CORBA {

// Built-in types are matched first and build their policy from the Any; other types are offered to
// the interceptors. A known type with a value of the wrong kind throws at once and never reaches
// them.
Policy_ptr ORB::create_policy(ULong type, const Any &value)
{
    _check();
    switch (type) {
// Each list entry becomes one case. The first, for instance, turns THREAD_POLICY_ID into a call of
// make_poa_policy with ThreadPolicy and ThreadPolicyValue.
#define DOVA_POA_POLICY_CASE(Name, Value, Type) \
    case PortableServer::Type:                  \
        return make_poa_policy<PortableServer::Name, PortableServer::Value>(type, value);
        DOVA_POA_POLICY_LIST(DOVA_POA_POLICY_CASE)
#undef DOVA_POA_POLICY_CASE
#undef DOVA_POA_POLICY_LIST
    case DOVA::TRANSPORT_PREF_POLICY_TYPE: {
        DOVAPolicy::TransportPrefPolicy::ProfileTagSeq prefs;
        // The StaticAny is a typed view of prefs, so to_static_any fills that local sequence
        // directly; the policy then keeps its own copy.
        StaticAny sa(_stcseq_ulong, &prefs);
        if (!value.to_static_any(sa))
            throw PolicyError(BAD_POLICY_TYPE);
        return new DOVA::TransportPrefPolicy_impl(prefs);
    }
    case BiDirPolicy::BIDIRECTIONAL_POLICY_TYPE: {
        UShort v = 0;
        if (!(value >>= v))
            throw PolicyError(BAD_POLICY_TYPE);
        return new DOVA::BidirectionalPolicy_impl(v);
    }
    default:
        break;
    }
    Policy_ptr made = nullptr;
    DOVA::Interception *ic = DOVA::interception();
    // A type that no interceptor takes, or a process without interception, ends in the same
    // PolicyError as a bad value.
    if (ic && ic->create_policy(type, value, made))
        return made;
    throw PolicyError(BAD_POLICY_TYPE);
}

}  // namespace CORBA
