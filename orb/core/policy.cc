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
#include <dova/static.h>

#include "interception.h"
#include "policy_impl.h"

namespace {

// The base pointer of an interface for its exact repository id.
template <class I>
inline void *narrow_exact(I *self, const char *have, const char *want)
{
    return !strcmp(have, want) ? static_cast<void *>(self) : nullptr;
}

}  // namespace

// The common part of a policy interface Name with repository id Id: the
// id, the destructor, and the narrowing to Name.
#define DOVA_POLICY_IFACE_DEFS(Name, Id)                            \
    const char *const Name::_repoid_##Name = Id;                    \
    Name::~Name() {}                                                \
    void *Name::_narrow_helper(const char *repoid)                  \
    {                                                               \
        if (void *p = narrow_exact(this, repoid, _repoid_##Name))   \
            return p;                                               \
        return CORBA::Policy::_narrow_helper(repoid);               \
    }                                                               \
    Name##_ptr Name::_narrow(CORBA::Object_ptr o)                   \
    {                                                               \
        return DOVA::narrow_ref<Name>(o, _repoid_##Name);           \
    }

namespace CORBA {

// ------------------------------------------------- domain set-up of refs

void Object::_setup_domains(Object_ptr creator)
{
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

// ---------------------------------------------- the POA policy interfaces

namespace PortableServer {

#define DOVA_POA_POLICY_DEFS(Name, Value, Type) \
    DOVA_POLICY_IFACE_DEFS(Name, "IDL:omg.org/PortableServer/" #Name ":1.0")
DOVA_POA_POLICY_LIST(DOVA_POA_POLICY_DEFS)
#undef DOVA_POA_POLICY_DEFS
#undef DOVA_POLICY_IFACE_DEFS

}  // namespace PortableServer

// -------------------------------------------------------- implementations

namespace DOVA {

Policy_impl::~Policy_impl() {}

DomainManager_impl::DomainManager_impl()
{
    policies.length(1);
    policies[0] = static_cast<CORBA::Policy_ptr>(new ConstructionPolicy_impl);
}

DomainManager_impl::~DomainManager_impl() {}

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

void ConstructionPolicy_impl::make_domain_manager(CORBA::InterfaceDef_ptr, CORBA::Boolean)
{
    // The interface's repository id comes from its description in the
    // interface repository, which this build does not hold yet.
    throw CORBA::NO_IMPLEMENT(DOVA::Minor::Unspecified, CORBA::COMPLETED_NO);
}

void ConstructionPolicy_impl::make_domain_manager(const char *repoid, CORBA::Boolean constr)
{
    _constr[repoid ? repoid : ""] = constr;
}

CORBA::Boolean ConstructionPolicy_impl::constr_policy(CORBA::Object_ptr object)
{
    const char *id = object ? object->_repoid() : nullptr;
    if (!id)
        return CORBA::FALSE;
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
    return CORBA::ConstructionPolicy::_narrow_helper(repoid);
}

TransportPrefPolicy_impl::~TransportPrefPolicy_impl() {}

CORBA::Policy_ptr TransportPrefPolicy_impl::copy()
{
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

// ------------------------------------- POA policy value enumerations

CORBA::TypeCodeConst PortableServer::_tc_ThreadPolicyValue(
    "01000000110000009a000000010000003100000049444c3a6f6d672e6f72672f506f7274"
    "61626c655365727665722f546872656164506f6c69637956616c75653a312e3000000000"
    "12000000546872656164506f6c69637956616c7565000000030000000f0000004f52425f"
    "4354524c5f4d4f44454c00001400000053494e474c455f5448524541445f4d4f44454c00"
    "120000004d41494e5f5448524541445f4d4f44454c00");
CORBA::TypeCodeConst PortableServer::_tc_LifespanPolicyValue(
    "010000001100000077000000010000003300000049444c3a6f6d672e6f72672f506f7274"
    "61626c655365727665722f4c6966657370616e506f6c69637956616c75653a312e300000"
    "140000004c6966657370616e506f6c69637956616c756500020000000a0000005452414e"
    "5349454e540000000b00000050455253495354454e5400");
CORBA::TypeCodeConst PortableServer::_tc_IdUniquenessPolicyValue(
    "010000001100000080000000010000003700000049444c3a6f6d672e6f72672f506f7274"
    "61626c655365727665722f4964556e697175656e657373506f6c69637956616c75653a31"
    "2e300000180000004964556e697175656e657373506f6c69637956616c75650002000000"
    "0a000000554e495155455f49440000000c0000004d554c5449504c455f494400");
CORBA::TypeCodeConst PortableServer::_tc_IdAssignmentPolicyValue(
    "01000000110000007a000000010000003700000049444c3a6f6d672e6f72672f506f7274"
    "61626c655365727665722f496441737369676e6d656e74506f6c69637956616c75653a31"
    "2e30000018000000496441737369676e6d656e74506f6c69637956616c75650002000000"
    "08000000555345525f4944000a00000053595354454d5f494400");
CORBA::TypeCodeConst PortableServer::_tc_ImplicitActivationPolicyValue(
    "0100000011000000a3000000010000003d00000049444c3a6f6d672e6f72672f506f7274"
    "61626c655365727665722f496d706c6963697441637469766174696f6e506f6c69637956"
    "616c75653a312e30000000001e000000496d706c6963697441637469766174696f6e506f"
    "6c69637956616c75650000000200000014000000494d504c494349545f41435449564154"
    "494f4e00170000004e4f5f494d504c494349545f41435449564154494f4e00");
CORBA::TypeCodeConst PortableServer::_tc_ServantRetentionPolicyValue(
    "010000001100000083000000010000003b00000049444c3a6f6d672e6f72672f506f7274"
    "61626c655365727665722f53657276616e74526574656e74696f6e506f6c69637956616c"
    "75653a312e3000001c00000053657276616e74526574656e74696f6e506f6c6963795661"
    "6c756500020000000700000052455441494e00000b0000004e4f4e5f52455441494e00");
CORBA::TypeCodeConst PortableServer::_tc_RequestProcessingPolicyValue(
    "0100000011000000bc000000010000003c00000049444c3a6f6d672e6f72672f506f7274"
    "61626c655365727665722f5265717565737450726f63657373696e67506f6c6963795661"
    "6c75653a312e30001d0000005265717565737450726f63657373696e67506f6c69637956"
    "616c756500000000030000001b0000005553455f4143544956455f4f424a4543545f4d41"
    "505f4f4e4c590000140000005553455f44454641554c545f53455256414e540014000000"
    "5553455f53455256414e545f4d414e4147455200");

namespace {

// Marshaller of a 32-bit enumeration with n enumerators.  A value read
// from a peer outside 0 .. n-1 is refused.
template <class E>
class EnumMarshaller : public DOVA::TCHeapValue<E> {
public:
    typedef CORBA::StaticTypeInfo::StaticValueType StaticValueType;

    constexpr EnumMarshaller(CORBA::TypeCodeConst *tc, CORBA::ULong n) : _tc(tc), _n(n) {}
    ~EnumMarshaller() override {}

    CORBA::Boolean demarshal(CORBA::DataDecoder &dc, StaticValueType v) override
    {
        CORBA::ULong u = 0;
        if (!dc.enumeration(u) || u >= _n)
            return CORBA::FALSE;
        *static_cast<E *>(v) = E(u);
        return CORBA::TRUE;
    }
    void marshal(CORBA::DataEncoder &ec, StaticValueType v) override
    {
        ec.enumeration(CORBA::ULong(*static_cast<E *>(v)));
    }
    CORBA::TypeCode_ptr typecode() override { return *_tc; }

private:
    CORBA::TypeCodeConst *_tc;
    CORBA::ULong _n;
};

EnumMarshaller<PortableServer::ThreadPolicyValue> m_ThreadPolicyValue(
    &PortableServer::_tc_ThreadPolicyValue, 3);
EnumMarshaller<PortableServer::LifespanPolicyValue> m_LifespanPolicyValue(
    &PortableServer::_tc_LifespanPolicyValue, 2);
EnumMarshaller<PortableServer::IdUniquenessPolicyValue> m_IdUniquenessPolicyValue(
    &PortableServer::_tc_IdUniquenessPolicyValue, 2);
EnumMarshaller<PortableServer::IdAssignmentPolicyValue> m_IdAssignmentPolicyValue(
    &PortableServer::_tc_IdAssignmentPolicyValue, 2);
EnumMarshaller<PortableServer::ImplicitActivationPolicyValue> m_ImplicitActivationPolicyValue(
    &PortableServer::_tc_ImplicitActivationPolicyValue, 2);
EnumMarshaller<PortableServer::ServantRetentionPolicyValue> m_ServantRetentionPolicyValue(
    &PortableServer::_tc_ServantRetentionPolicyValue, 2);
EnumMarshaller<PortableServer::RequestProcessingPolicyValue> m_RequestProcessingPolicyValue(
    &PortableServer::_tc_RequestProcessingPolicyValue, 3);

}  // namespace

#define DOVA_POA_POLICY_OPS_DEF(Name, Value, Type)                                    \
    CORBA::StaticTypeInfo *_marshaller_PortableServer_##Value = &m_##Value;           \
    void operator<<=(CORBA::Any &a, const PortableServer::Value &v)                   \
    {                                                                                 \
        CORBA::StaticAny sa(_marshaller_PortableServer_##Value, &v);                  \
        a.from_static_any(sa);                                                        \
    }                                                                                 \
    CORBA::Boolean operator>>=(const CORBA::Any &a, PortableServer::Value &v)         \
    {                                                                                 \
        CORBA::StaticAny sa(_marshaller_PortableServer_##Value, &v);                  \
        return a.to_static_any(sa);                                                   \
    }
DOVA_POA_POLICY_LIST(DOVA_POA_POLICY_OPS_DEF)
#undef DOVA_POA_POLICY_OPS_DEF

// -------------------------------------------------------- create_policy

namespace {

template <class I, class V>
CORBA::Policy_ptr make_poa_policy(CORBA::ULong type, const CORBA::Any &value)
{
    V v;
    if (!(value >>= v))
        throw CORBA::PolicyError(CORBA::BAD_POLICY_TYPE);
    return new POA_Policy<I, V>(type, v);
}

}  // namespace

namespace CORBA {

Policy_ptr ORB::create_policy(ULong type, const Any &value)
{
    _check();
    switch (type) {
#define DOVA_POA_POLICY_CASE(Name, Value, Type) \
    case Type:                                  \
        return make_poa_policy<PortableServer::Name, PortableServer::Value>(type, value);
        DOVA_POA_POLICY_LIST(DOVA_POA_POLICY_CASE)
#undef DOVA_POA_POLICY_CASE
    case DOVA::TRANSPORT_PREF_POLICY_TYPE: {
        DOVAPolicy::TransportPrefPolicy::ProfileTagSeq prefs;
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
    if (ic && ic->create_policy(type, value, made))
        return made;
    throw PolicyError(BAD_POLICY_TYPE);
}

}  // namespace CORBA
