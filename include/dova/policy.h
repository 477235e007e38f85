// Policies, domain managers and current objects of the core: the standard
// construction policy and policy error, the transport preference and
// bidirectional policies, the library's implementations of all of them, and
// the CORBA::Current family.  CORBA::Policy and CORBA::DomainManager
// themselves are declared with the object reference (<dova/object.h>).
#ifndef DOVA_POLICY_H
#define DOVA_POLICY_H

#include <map>
#include <string>

#include <dova/types.h>
#include <dova/except.h>
#include <dova/sequence.h>
#include <dova/template.h>
#include <dova/object.h>
#include <dova/typecode.h>

namespace CORBA {
class StaticTypeInfo;
}

namespace CORBA {

typedef Short PolicyErrorCode;
const PolicyErrorCode BAD_POLICY = 0;
const PolicyErrorCode UNSUPPORTED_POLICY = 1;
const PolicyErrorCode BAD_POLICY_TYPE = 2;
const PolicyErrorCode BAD_POLICY_VALUE = 3;
const PolicyErrorCode UNSUPPORTED_POLICY_VALUE = 4;

// Raised by ORB::create_policy.  Raised and caught within the process only:
// it cannot be encoded.
class PolicyError : public UserException {
public:
    PolicyError() {}
    explicit PolicyError(PolicyErrorCode r) : reason(r) {}
    PolicyError(const PolicyError &e) : UserException(e), reason(e.reason) {}
    PolicyError &operator=(const PolicyError &e)
    {
        UserException::operator=(e);
        reason = e.reason;
        return *this;
    }
    ~PolicyError() override;

    void _encode(DataEncoder &ec) const override;
    void _encode_any(Any &a) const override;
    const char *_repoid() const override;
    Exception *_clone() const override;
    void _throwit() const override;
    static PolicyError *_downcast(Exception *ex);
    static const PolicyError *_downcast(const Exception *ex);

    PolicyErrorCode reason;
};

class ConstructionPolicy;
typedef ConstructionPolicy *ConstructionPolicy_ptr;
typedef ObjVar<ConstructionPolicy> ConstructionPolicy_var;

// Decides whether a new object of a type shares its creator's domain
// manager (false) or gets a copy of it (true).
class ConstructionPolicy : virtual public Policy {
public:
    static const char *const _repoid_ConstructionPolicy;

    virtual void make_domain_manager(InterfaceDef_ptr object_type, Boolean constr_policy) = 0;
    virtual Boolean constr_policy(Object_ptr object) = 0;

    void *_narrow_helper(const char *repoid) override;
    static ConstructionPolicy_ptr _narrow(Object_ptr o);
    static ConstructionPolicy_ptr _duplicate(ConstructionPolicy_ptr p)
    {
        if (p)
            p->_ref();
        return p;
    }
    static ConstructionPolicy_ptr _nil() { return nullptr; }

protected:
    ConstructionPolicy() {}
    ~ConstructionPolicy() override;
};

// Base of the per-thread context objects the ORB and its services hand out.
class Current;
typedef Current *Current_ptr;
class Current : virtual public Object {
public:
    static const char *const _repoid_Current;  // "IDL:omg.org/CORBA/Current:1.0"

    void *_narrow_helper(const char *repoid) override;
    static Current_ptr _narrow(Object_ptr o);
    static Current_ptr _duplicate(Current_ptr c)
    {
        if (c)
            c->_ref();
        return c;
    }
    static Current_ptr _nil() { return nullptr; }

protected:
    Current() {}
    ~Current() override;
};

// The principal of the request being served.
class PrincipalCurrent;
typedef PrincipalCurrent *PrincipalCurrent_ptr;
class PrincipalCurrent : public Current {
public:
    static const char *const _repoid_PrincipalCurrent;  // "IDL:omg.org/CORBA/PrincipalCurrent:1.0"

    virtual Principal *get_principal() = 0;

    void *_narrow_helper(const char *repoid) override;
    static PrincipalCurrent_ptr _narrow(Object_ptr o);
    static PrincipalCurrent_ptr _duplicate(PrincipalCurrent_ptr c)
    {
        if (c)
            c->_ref();
        return c;
    }
    static PrincipalCurrent_ptr _nil() { return nullptr; }

protected:
    PrincipalCurrent() {}
    ~PrincipalCurrent() override;
};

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

namespace DOVAPolicy {

class TransportPrefPolicy;
typedef TransportPrefPolicy *TransportPrefPolicy_ptr;
typedef ObjVar<TransportPrefPolicy> TransportPrefPolicy_var;

// Which profile ids the client tries, in order of preference.
class TransportPrefPolicy : virtual public CORBA::Policy {
public:
    static const char *const _repoid_TransportPrefPolicy;

    typedef CORBA::ULong ProfileTag;
    typedef SequenceTmpl<ProfileTag, 0> ProfileTagSeq;
    static CORBA::TypeCodeConst _tc_ProfileTag;
    static CORBA::TypeCodeConst _tc_ProfileTagSeq;

    virtual void preferences(const ProfileTagSeq &prefs) = 0;
    // A new copy, owned by the caller.
    virtual ProfileTagSeq *preferences() = 0;
    // The policy's own list.
    virtual ProfileTagSeq *preferences_nocopy() = 0;

    void *_narrow_helper(const char *repoid) override;
    static TransportPrefPolicy_ptr _narrow(CORBA::Object_ptr o);
    static TransportPrefPolicy_ptr _duplicate(TransportPrefPolicy_ptr p)
    {
        if (p)
            p->_ref();
        return p;
    }
    static TransportPrefPolicy_ptr _nil() { return nullptr; }

protected:
    TransportPrefPolicy() {}
    ~TransportPrefPolicy() override;
};

const CORBA::PolicyType TRANSPORTPREF_POLICY_TYPE = 1000;

extern CORBA::TypeCodeConst _tc_TransportPrefPolicy;

}  // namespace DOVAPolicy

namespace BiDirPolicy {

typedef CORBA::UShort BidirectionalPolicyValue;
const BidirectionalPolicyValue NORMAL = 0;
const BidirectionalPolicyValue BOTH = 1;
const CORBA::PolicyType BIDIRECTIONAL_POLICY_TYPE = 37;

class BidirectionalPolicy;
typedef BidirectionalPolicy *BidirectionalPolicy_ptr;
typedef ObjVar<BidirectionalPolicy> BidirectionalPolicy_var;

class BidirectionalPolicy : virtual public CORBA::Policy {
public:
    static const char *const _repoid_BidirectionalPolicy;

    virtual BidirectionalPolicyValue value() = 0;

    void *_narrow_helper(const char *repoid) override;
    static BidirectionalPolicy_ptr _narrow(CORBA::Object_ptr o);
    static BidirectionalPolicy_ptr _duplicate(BidirectionalPolicy_ptr p)
    {
        if (p)
            p->_ref();
        return p;
    }
    static BidirectionalPolicy_ptr _nil() { return nullptr; }

protected:
    BidirectionalPolicy() {}
    ~BidirectionalPolicy() override;
};

extern CORBA::TypeCodeConst _tc_BidirectionalPolicyValue;
extern CORBA::TypeCodeConst _tc_BidirectionalPolicy;

}  // namespace BiDirPolicy

// Marshallers and Any operators of the two policy references.  Extraction
// yields the reference the Any holds (not duplicated).
extern CORBA::StaticTypeInfo *_marshaller_DOVAPolicy_TransportPrefPolicy;
extern CORBA::StaticTypeInfo *_marshaller_BiDirPolicy_BidirectionalPolicy;
void operator<<=(CORBA::Any &a, DOVAPolicy::TransportPrefPolicy_ptr p);
void operator<<=(CORBA::Any &a, DOVAPolicy::TransportPrefPolicy_ptr *p);
CORBA::Boolean operator>>=(const CORBA::Any &a, DOVAPolicy::TransportPrefPolicy_ptr &p);
void operator<<=(CORBA::Any &a, BiDirPolicy::BidirectionalPolicy_ptr p);
void operator<<=(CORBA::Any &a, BiDirPolicy::BidirectionalPolicy_ptr *p);
CORBA::Boolean operator>>=(const CORBA::Any &a, BiDirPolicy::BidirectionalPolicy_ptr &p);

namespace DOVA {

const CORBA::PolicyType CONSTRUCTION_POLICY_TYPE = 11;
const CORBA::PolicyType TRANSPORT_PREF_POLICY_TYPE = DOVAPolicy::TRANSPORTPREF_POLICY_TYPE;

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
