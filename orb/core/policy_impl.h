// The library's implementations of the core's policies, of its domain
// manager and of the principal current, and the POA policies' template.
#ifndef DOVA_CORE_POLICY_IMPL_H
#define DOVA_CORE_POLICY_IMPL_H

#include <map>
#include <string>

#include <dova/policy.h>

namespace CORBA {

class PrincipalCurrent_impl : public PrincipalCurrent {
public:
    // The ORB whose invocations it reports (one reference held); without
    // one, the process ORB's.
    explicit PrincipalCurrent_impl(ORB_ptr orb = nullptr);
    ~PrincipalCurrent_impl() override;
    // The principal of the current invocation record, duplicated, or nil.
    Principal *get_principal() override;
};

}  // namespace CORBA

namespace DOVA {

// Common base of the library's policies: the type, fixed at construction.
class Policy_impl : virtual public CORBA::Policy {
public:
    explicit Policy_impl(CORBA::PolicyType t) : _type(t) {}
    ~Policy_impl() override;

    CORBA::PolicyType policy_type() override { return _type; }
    // A policy lives until its last reference is released.
    void destroy() override {}

private:
    CORBA::PolicyType _type;
};

// Holds its domain policies as the policy overrides of its object part, so
// that _get_policy on the manager finds them.
class DomainManager_impl : public CORBA::DomainManager {
public:
    // Starts with one construction policy with an empty table.
    DomainManager_impl();
    ~DomainManager_impl() override;

    CORBA::Policy_ptr get_domain_policy(CORBA::PolicyType type) override;
    void set_domain_policy(CORBA::Policy_ptr p) override;
    CORBA::DomainManager_ptr copy() override;

    void *_narrow_helper(const char *repoid) override;

private:
    struct NoInitialPolicy {};
    explicit DomainManager_impl(NoInitialPolicy) {}
};

class ConstructionPolicy_impl : public Policy_impl, public CORBA::ConstructionPolicy {
public:
    ConstructionPolicy_impl() : Policy_impl(CONSTRUCTION_POLICY_TYPE) {}
    ~ConstructionPolicy_impl() override;

    // Needs the interface's description from the interface repository.
    void make_domain_manager(CORBA::InterfaceDef_ptr object_type,
                             CORBA::Boolean constr_policy) override;
    CORBA::Boolean constr_policy(CORBA::Object_ptr object) override;
    CORBA::Policy_ptr copy() override;

    // What make_domain_manager records, by repository id.
    void make_domain_manager(const char *repoid, CORBA::Boolean constr_policy);

    void *_narrow_helper(const char *repoid) override;

private:
    std::map<std::string, CORBA::Boolean> _constr;
};

class TransportPrefPolicy_impl : public Policy_impl, public DOVAPolicy::TransportPrefPolicy {
public:
    TransportPrefPolicy_impl() : Policy_impl(TRANSPORT_PREF_POLICY_TYPE) {}
    explicit TransportPrefPolicy_impl(const ProfileTagSeq &prefs)
        : Policy_impl(TRANSPORT_PREF_POLICY_TYPE), _prefs(prefs) {}
    ~TransportPrefPolicy_impl() override;

    void preferences(const ProfileTagSeq &prefs) override { _prefs = prefs; }
    ProfileTagSeq *preferences() override { return new ProfileTagSeq(_prefs); }
    ProfileTagSeq *preferences_nocopy() override { return &_prefs; }
    CORBA::Policy_ptr copy() override;

    void *_narrow_helper(const char *repoid) override;

private:
    ProfileTagSeq _prefs;
};

class BidirectionalPolicy_impl : public Policy_impl, public BiDirPolicy::BidirectionalPolicy {
public:
    BidirectionalPolicy_impl()
        : Policy_impl(BiDirPolicy::BIDIRECTIONAL_POLICY_TYPE), _value(0) {}
    explicit BidirectionalPolicy_impl(BiDirPolicy::BidirectionalPolicyValue v)
        : Policy_impl(BiDirPolicy::BIDIRECTIONAL_POLICY_TYPE), _value(v) {}
    ~BidirectionalPolicy_impl() override;

    BiDirPolicy::BidirectionalPolicyValue value() override { return _value; }
    CORBA::Policy_ptr copy() override;

    void *_narrow_helper(const char *repoid) override;

private:
    BiDirPolicy::BidirectionalPolicyValue _value;
};

}  // namespace DOVA

// The seven POA policies: interface I with value enumeration V.
template <class I, class V>
class POA_Policy : public I, public DOVA::Policy_impl {
public:
    POA_Policy(CORBA::PolicyType t, V v) : DOVA::Policy_impl(t), _value(v) {}
    ~POA_Policy() override {}

    V value() override { return _value; }
    CORBA::Policy_ptr copy() override { return new POA_Policy(policy_type(), _value); }
    CORBA::PolicyType policy_type() override { return DOVA::Policy_impl::policy_type(); }
    void destroy() override { DOVA::Policy_impl::destroy(); }

    void *_narrow_helper(const char *repoid) override { return I::_narrow_helper(repoid); }

private:
    V _value;
};

#endif
