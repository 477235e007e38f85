// The policy interfaces of the POA module and their value enumerations:
// what ORB::create_policy builds for the policy types 16 to 22.
#ifndef DOVA_POA_STUBS_H
#define DOVA_POA_STUBS_H

#include <dova/types.h>
#include <dova/object.h>
#include <dova/policy.h>
#include <dova/typecode.h>

namespace PortableServer {

enum ThreadPolicyValue : CORBA::ULong {
    ORB_CTRL_MODEL = 0,
    SINGLE_THREAD_MODEL = 1,
    MAIN_THREAD_MODEL = 2
};
enum LifespanPolicyValue : CORBA::ULong { TRANSIENT = 0, PERSISTENT = 1 };
enum IdUniquenessPolicyValue : CORBA::ULong { UNIQUE_ID = 0, MULTIPLE_ID = 1 };
enum IdAssignmentPolicyValue : CORBA::ULong { USER_ID = 0, SYSTEM_ID = 1 };
enum ImplicitActivationPolicyValue : CORBA::ULong {
    IMPLICIT_ACTIVATION = 0,
    NO_IMPLICIT_ACTIVATION = 1
};
enum ServantRetentionPolicyValue : CORBA::ULong { RETAIN = 0, NON_RETAIN = 1 };
enum RequestProcessingPolicyValue : CORBA::ULong {
    USE_ACTIVE_OBJECT_MAP_ONLY = 0,
    USE_DEFAULT_SERVANT = 1,
    USE_SERVANT_MANAGER = 2
};

// One policy interface: a CORBA::Policy with a value of its enumeration.
#define DOVA_POA_POLICY_IFACE(Name, Value)                                    \
    class Name;                                                               \
    typedef Name *Name##_ptr;                                                 \
    typedef ObjVar<Name> Name##_var;                                          \
    class Name : virtual public CORBA::Policy {                               \
    public:                                                                   \
        static const char *const _repoid_##Name;                              \
        virtual Value value() = 0;                                            \
        void *_narrow_helper(const char *repoid) override;                    \
        static Name##_ptr _narrow(CORBA::Object_ptr o);                       \
        static Name##_ptr _duplicate(Name##_ptr p)                            \
        {                                                                     \
            if (p)                                                            \
                p->_ref();                                                    \
            return p;                                                         \
        }                                                                     \
        static Name##_ptr _nil() { return nullptr; }                          \
                                                                              \
    protected:                                                                \
        Name() {}                                                             \
        ~Name() override;                                                     \
    };

// Name, value enumeration, policy type.
#define DOVA_POA_POLICY_LIST(X)                                      \
    X(ThreadPolicy, ThreadPolicyValue, 16)                           \
    X(LifespanPolicy, LifespanPolicyValue, 17)                       \
    X(IdUniquenessPolicy, IdUniquenessPolicyValue, 18)               \
    X(IdAssignmentPolicy, IdAssignmentPolicyValue, 19)               \
    X(ImplicitActivationPolicy, ImplicitActivationPolicyValue, 20)   \
    X(ServantRetentionPolicy, ServantRetentionPolicyValue, 21)       \
    X(RequestProcessingPolicy, RequestProcessingPolicyValue, 22)

#define DOVA_POA_POLICY_DECL(Name, Value, Type) DOVA_POA_POLICY_IFACE(Name, Value)
DOVA_POA_POLICY_LIST(DOVA_POA_POLICY_DECL)
#undef DOVA_POA_POLICY_DECL

// TypeCode constants of the value enumerations.
#define DOVA_POA_POLICY_TC(Name, Value, Type) extern CORBA::TypeCodeConst _tc_##Value;
DOVA_POA_POLICY_LIST(DOVA_POA_POLICY_TC)
#undef DOVA_POA_POLICY_TC

}  // namespace PortableServer

// Marshallers and Any operators (copying insertion and extraction) of the
// value enumerations.
#define DOVA_POA_POLICY_OPS(Name, Value, Type)                                          \
    extern CORBA::StaticTypeInfo *_marshaller_PortableServer_##Value;                  \
    void operator<<=(CORBA::Any &a, const PortableServer::Value &v);                   \
    CORBA::Boolean operator>>=(const CORBA::Any &a, PortableServer::Value &v);
DOVA_POA_POLICY_LIST(DOVA_POA_POLICY_OPS)
#undef DOVA_POA_POLICY_OPS

#endif
