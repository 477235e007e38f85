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
    throw PolicyError(*this);
}

PolicyError *PolicyError::_downcast(Exception *ex)
{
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

DOVA_POLICY_IFACE_DEFS(ConstructionPolicy, "IDL:omg.org/CORBA/ConstructionPolicy:1.0")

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

// ------------------------------------------------ the policy unit proper

namespace DOVAPolicy {

DOVA_POLICY_IFACE_DEFS(TransportPrefPolicy, "IDL:omg.org/DOVAPolicy/TransportPrefPolicy:1.0")

}  // namespace DOVAPolicy

namespace BiDirPolicy {

DOVA_POLICY_IFACE_DEFS(BidirectionalPolicy, "IDL:omg.org/BiDirPolicy/BidirectionalPolicy:1.0")

}  // namespace BiDirPolicy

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

// ------------------------------------------------------ policy unit 2
// TypeCode constants, marshallers and Any operators of the transport
// preference and bidirectional policies.

CORBA::TypeCodeConst DOVAPolicy::TransportPrefPolicy::_tc_ProfileTag(
    "010000001500000058000000010000003a00000049444c3a6f6d672e6f72672f444f5641"
    "506f6c6963792f5472616e73706f727450726566506f6c6963792f50726f66696c655461"
    "673a312e300000000b00000050726f66696c65546167000005000000");
CORBA::TypeCodeConst DOVAPolicy::TransportPrefPolicy::_tc_ProfileTagSeq(
    "0100000015000000cc000000010000003d00000049444c3a6f6d672e6f72672f444f5641"
    "506f6c6963792f5472616e73706f727450726566506f6c6963792f50726f66696c655461"
    "675365713a312e30000000000e00000050726f66696c6554616753657100000013000000"
    "68000000010000001500000058000000010000003a00000049444c3a6f6d672e6f72672f"
    "444f5641506f6c6963792f5472616e73706f727450726566506f6c6963792f50726f6669"
    "6c655461673a312e300000000b00000050726f66696c6554616700000500000000000000");
CORBA::TypeCodeConst DOVAPolicy::_tc_TransportPrefPolicy(
    "010000000e00000050000000010000002f00000049444c3a6f6d672e6f72672f444f5641"
    "506f6c6963792f5472616e73706f727450726566506f6c6963793a312e30000014000000"
    "5472616e73706f727450726566506f6c69637900");
CORBA::TypeCodeConst BiDirPolicy::_tc_BidirectionalPolicyValue(
    "010000001500000064000000010000003500000049444c3a6f6d672e6f72672f42694469"
    "72506f6c6963792f4269646972656374696f6e616c506f6c69637956616c75653a312e30"
    "00000000190000004269646972656374696f6e616c506f6c69637956616c756500000000"
    "04000000");
CORBA::TypeCodeConst BiDirPolicy::_tc_BidirectionalPolicy(
    "010000000e00000050000000010000003000000049444c3a6f6d672e6f72672f42694469"
    "72506f6c6963792f4269646972656374696f6e616c506f6c6963793a312e300014000000"
    "4269646972656374696f6e616c506f6c69637900");

namespace {

// Marshaller of a policy reference type I: the value is a heap cell
// holding an I pointer.
template <class I>
class PolicyRefMarshaller : public CORBA::StaticTypeInfo {
public:
    constexpr explicit PolicyRefMarshaller(CORBA::TypeCodeConst *tc) : _tc(tc) {}
    ~PolicyRefMarshaller() override {}

    StaticValueType create() override { return new I *(nullptr); }
    void assign(StaticValueType d, const StaticValueType s) override
    {
        *static_cast<I **>(d) = I::_duplicate(*static_cast<I *const *>(s));
    }
    void free(StaticValueType v) override
    {
        CORBA::release(static_cast<CORBA::Object_ptr>(*static_cast<I **>(v)));
        delete static_cast<I **>(v);
    }
    void release(StaticValueType v) override
    {
        CORBA::release(static_cast<CORBA::Object_ptr>(*static_cast<I **>(v)));
    }
    CORBA::Boolean demarshal(CORBA::DataDecoder &dc, StaticValueType v) override
    {
        CORBA::Object_ptr obj = nullptr;
        CORBA::StaticTypeInfo *om = DOVA::object_marshaller();
        if (!om || !om->demarshal(dc, &obj))
            return CORBA::FALSE;
        I *p = I::_narrow(obj);
        *static_cast<I **>(v) = p;
        CORBA::Boolean ok = !obj || p;
        CORBA::release(obj);
        return ok;
    }
    void marshal(CORBA::DataEncoder &ec, StaticValueType v) override
    {
        I *p = *static_cast<I **>(v);
        CORBA::Object_ptr obj = p;
        if (CORBA::StaticTypeInfo *om = DOVA::object_marshaller())
            om->marshal(ec, &obj);
        else
            ec.put_ior(CORBA::IOR());  // nil
    }
    CORBA::TypeCode_ptr typecode() override { return *_tc; }

private:
    CORBA::TypeCodeConst *_tc;
};

PolicyRefMarshaller<DOVAPolicy::TransportPrefPolicy>
    marshaller_tpp(&DOVAPolicy::_tc_TransportPrefPolicy);
PolicyRefMarshaller<BiDirPolicy::BidirectionalPolicy>
    marshaller_bidir(&BiDirPolicy::_tc_BidirectionalPolicy);

template <class I>
void insert_ref(CORBA::Any &a, CORBA::StaticTypeInfo *m, I *p)
{
    CORBA::StaticAny sa(m, &p);
    a.from_static_any(sa);
}

template <class I>
CORBA::Boolean extract_ref(const CORBA::Any &a, CORBA::StaticTypeInfo *m, I *&p)
{
    void *out = nullptr;
    if (!a.to_static_any(m, out))
        return CORBA::FALSE;
    p = *static_cast<I **>(out);
    return CORBA::TRUE;
}

}  // namespace

// Constant-initialised: usable from any unit's load-time code.
CORBA::StaticTypeInfo *_marshaller_DOVAPolicy_TransportPrefPolicy = &marshaller_tpp;
CORBA::StaticTypeInfo *_marshaller_BiDirPolicy_BidirectionalPolicy = &marshaller_bidir;

// The Any operators of a policy reference: copying and consuming insertion,
// extraction (the Any keeps the reference).
#define DOVA_POLICY_REF_ANY_OPS(Module, Name)                                     \
    void operator<<=(CORBA::Any &a, Module::Name##_ptr p)                          \
    {                                                                             \
        insert_ref(a, _marshaller_##Module##_##Name, p);                          \
    }                                                                             \
    void operator<<=(CORBA::Any &a, Module::Name##_ptr *p)                         \
    {                                                                             \
        a <<= *p;                                                                 \
        CORBA::release(static_cast<CORBA::Object_ptr>(*p));                       \
    }                                                                             \
    CORBA::Boolean operator>>=(const CORBA::Any &a, Module::Name##_ptr &p)         \
    {                                                                             \
        return extract_ref(a, _marshaller_##Module##_##Name, p);                  \
    }
DOVA_POLICY_REF_ANY_OPS(DOVAPolicy, TransportPrefPolicy)
DOVA_POLICY_REF_ANY_OPS(BiDirPolicy, BidirectionalPolicy)
#undef DOVA_POLICY_REF_ANY_OPS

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
