// Names of the standard IOP, GIOP, Messaging, PortableInterceptor and
// PortableServer modules, with their standard values; the policies the
// POA makes carry the types its constants name.
#include <CORBA.h>
#include "check.h"

// Compares constants of the standard modules with their fixed numbers, then checks that real
// policy objects report the types those constants name. Assigning a constant to a variable of its
// IDL type, as with sid or msg, also proves that the type name exists. The first part needs no
// ORB; the policies come from the root POA and, at the end, from the ORB itself.
int main(int argc, char* argv[])
{
    IOP::ServiceId sid = IOP::CodeSets;
    CHECK(sid == 1);
    IOP::ServiceContext ctx;
    ctx.context_id = IOP::BI_DIR_IIOP;
    CHECK(ctx.context_id == 5);
    CHECK(IOP::TransactionService == 0 && IOP::SendingContextRunTime == 6);
    CHECK(IOP::UnknownExceptionInfo == 9 && IOP::ExceptionDetailMessage == 14);
    // ServiceId is an IDL typedef, so its TypeCode is an alias and not the unsigned long beneath
    // it.
    CHECK(IOP::_tc_ServiceId->kind() == CORBA::tk_alias);

    IOP::ProfileId profile = IOP::TAG_INTERNET_IOP;
    CHECK(profile == 0 && IOP::TAG_MULTIPLE_COMPONENTS == 1);
    // Component tags are numbered apart from profile tags, so TAG_CODE_SETS and
    // TAG_MULTIPLE_COMPONENTS can both be 1.
    IOP::ComponentId component = IOP::TAG_CODE_SETS;
    CHECK(component == 1);
    CHECK(IOP::TAG_ORB_TYPE == 0 && IOP::TAG_POLICIES == 2 && IOP::TAG_ALTERNATE_IIOP_ADDRESS == 3);
    CHECK(IOP::TAG_SSL_SEC_TRANS == 20 && IOP::TAG_CSI_SEC_MECH_LIST == 33);

    GIOP::MsgType_1_2 msg = GIOP::Fragment;
    CHECK(msg == 7);
    GIOP::ReplyStatusType_1_3 status = GIOP::LOCATION_FORWARD_PERM;
    CHECK(status == 4);
    GIOP::LocateStatusType_1_3 located = GIOP::OBJECT_HERE;
    CHECK(located == 1);
    CHECK(GIOP::KeyAddr == 0 && GIOP::ProfileAddr == 1 && GIOP::ReferenceAddr == 2);

    CHECK(Messaging::REBIND_POLICY_TYPE == 23 && Messaging::SYNC_SCOPE_POLICY_TYPE == 24);
    CHECK(Messaging::RELATIVE_RT_TIMEOUT_POLICY_TYPE == 32);
    CHECK(Messaging::QUEUE_ORDER_POLICY_TYPE == 35);
    CHECK(Messaging::TRANSPARENT == 0 && Messaging::NO_RECONNECT == 2);
    CHECK(Messaging::SYNC_WITH_TARGET == 3);

    CHECK(PortableInterceptor::SUCCESSFUL == 0 && PortableInterceptor::UNKNOWN == 6);
    // These are adapter states, counted apart from the reply statuses above, so both sets start at
    // 0.
    CHECK(PortableInterceptor::HOLDING == 0 && PortableInterceptor::NON_EXISTENT == 4);
    PortableInterceptor::ObjectId oid;
    CHECK(oid.length() == 0);

    CHECK(CORBA::SecConstruction == 11);
    CHECK(BiDirPolicy::BIDIRECTIONAL_POLICY_TYPE == 37);

    // The order of this table matters: the loop over made uses the same index, so made[0] must be
    // the thread policy with type 16 and made[6] the request processing policy with type 22.
    struct {
        CORBA::PolicyType constant, value;
    } ids[] = {
        {PortableServer::THREAD_POLICY_ID, 16},
        {PortableServer::LIFESPAN_POLICY_ID, 17},
        {PortableServer::ID_UNIQUENESS_POLICY_ID, 18},
        {PortableServer::ID_ASSIGNMENT_POLICY_ID, 19},
        {PortableServer::IMPLICIT_ACTIVATION_POLICY_ID, 20},
        {PortableServer::SERVANT_RETENTION_POLICY_ID, 21},
        {PortableServer::REQUEST_PROCESSING_POLICY_ID, 22},
    };
    for (const auto& id : ids)
        CHECK(id.constant == id.value);

    CORBA::ORB_var orb = CORBA::ORB_init(argc, argv);
    CORBA::Object_var obj = orb->resolve_initial_references("RootPOA");
    PortableServer::POA_var root = PortableServer::POA::_narrow(obj.in());
    CORBA::PolicyList made;
    // The length must be set before the elements are assigned, and must not exceed the seven rows
    // of ids, which the loop below indexes with it.
    made.length(7);
    made[0] = root->create_thread_policy(PortableServer::ORB_CTRL_MODEL);
    made[1] = root->create_lifespan_policy(PortableServer::TRANSIENT);
    made[2] = root->create_id_uniqueness_policy(PortableServer::UNIQUE_ID);
    made[3] = root->create_id_assignment_policy(PortableServer::SYSTEM_ID);
    made[4] = root->create_implicit_activation_policy(PortableServer::NO_IMPLICIT_ACTIVATION);
    made[5] = root->create_servant_retention_policy(PortableServer::RETAIN);
    made[6] = root->create_request_processing_policy(PortableServer::USE_ACTIVE_OBJECT_MAP_ONLY);
    for (CORBA::ULong i = 0; i < made.length(); ++i)
        CHECK(made[i]->policy_type() == ids[i].constant);

    CORBA::Any value;
    // The Any must hold the value type that belongs to the policy, here the lifespan enumeration.
    // PERSISTENT is not its first value, so a value lost on the way and read back as 0 would fail
    // the check.
    value <<= PortableServer::PERSISTENT;
    CORBA::Policy_var lifespan = orb->create_policy(PortableServer::LIFESPAN_POLICY_ID, value);
    // create_policy returns a plain Policy; value() is only reachable after narrowing, which gives
    // nil if the type is wrong.
    PortableServer::LifespanPolicy_var lp = PortableServer::LifespanPolicy::_narrow(lifespan.in());
    CHECK(!CORBA::is_nil(lp.in()) && lp->value() == PortableServer::PERSISTENT);

    orb->destroy();
    return mapping_failures ? 1 : 0;
}
