// Policies, domain managers and current objects of the core: the standard
// construction policy and policy error, the transport preference and
// bidirectional policies, and the CORBA::Current family.  CORBA::Policy and CORBA::DomainManager
// themselves are declared with the object reference (<dova/object.h>).
#ifndef DOVA_POLICY_H
#define DOVA_POLICY_H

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

}  // namespace DOVA

#endif
