// The portable interceptors' own side: the registries, the server
// interception points, the interceptor current, the server request
// information and the ORB start-up information.  The core reaches them
// through its interception seam (interception.h), which this layer installs.
#ifndef DOVA_PI_PI_IMPL_H
#define DOVA_PI_PI_IMPL_H

#include <map>
#include <string>
#include <vector>

#include <dova/adapter.h>
#include <dova/iop.h>
#include <dova/pi.h>

namespace PInterceptor {

// The process-wide registries of the portable interceptors.
class PI {
public:
    static std::vector<PortableInterceptor::ORBInitializer *> S_initializers_;
    static std::vector<PortableInterceptor::ServerRequestInterceptor *> S_server_req_icept_;
    // Slots allocated in the interceptor current; every server request
    // information gets that many empty slots.
    static CORBA::ULong S_max_slot_id_;
    static std::map<CORBA::ULong, PortableInterceptor::PolicyFactory *> S_pfmap_;

    // True when server request information has to be made for a request
    // served in this process.  With no server interceptor and no slot
    // nobody can observe it, so it is not made.
    static bool server_info_needed()
    {
        return !S_server_req_icept_.empty() || S_max_slot_id_ > 0;
    }

    // The server interception points; an interceptor may raise.
    static void _exec_receive_request_service_contexts(PortableInterceptor::ServerRequestInfo_ptr ri);
    static void _exec_receive_request(PortableInterceptor::ServerRequestInfo_ptr ri);
    static void _exec_send_reply(PortableInterceptor::ServerRequestInfo_ptr ri);
    static void _exec_send_exception(PortableInterceptor::ServerRequestInfo_ptr ri);
    static void _exec_send_other(PortableInterceptor::ServerRequestInfo_ptr ri);
};

// The interceptor current ("PICurrent").
class Current_impl : public PortableInterceptor::Current {
public:
    Current_impl();
    ~Current_impl() override;

    CORBA::Any *get_slot(PortableInterceptor::SlotId id) override;
    void set_slot(PortableInterceptor::SlotId id, const CORBA::Any &data) override;

    // The slot table (made with every allocated slot empty on first use).
    PortableInterceptor::SlotSeq &slots();
    void slots(const PortableInterceptor::SlotSeq &s);

private:
    PortableInterceptor::SlotSeq _slots;
    bool _made;
};

class ServerRequestInfo_impl : public PortableInterceptor::ServerRequestInfo {
public:
    // Keeps a copy of the request's service contexts.
    ServerRequestInfo_impl(CORBA::Object_ptr target, const char *op, CORBA::ULong msgid,
                           CORBA::Boolean response_exp, IOP::ServiceContextList *ctx);
    ~ServerRequestInfo_impl() override;

    // Queries.
    CORBA::ULong request_id() override { return _id; }
    char *operation() override { return CORBA::string_dup(_op.c_str()); }
    CORBA::Boolean response_expected() override { return _response_exp; }
    PortableInterceptor::ReplyStatus reply_status() override { return _reply_status; }
    CORBA::Object_ptr target() override;
    CORBA::Object_ptr forward_reference() override;

    // Setters the request objects and the ORB use.
    void request_id(CORBA::ULong id) { _id = id; }
    void response_expected(CORBA::Boolean r) { _response_exp = r; }
    void sync_scope(CORBA::Short s) { _sync_scope = s; }
    CORBA::Short sync_scope() const { return _sync_scope; }
    void reply_status(PortableInterceptor::ReplyStatus s) { _reply_status = s; }
    void icept_oper(PIState s) { _state = s; }
    PIState icept_oper() const { return _state; }
    // Points at the list of the request that carries the reply.
    void set_reply_service_context_list(IOP::ServiceContextList *l) { _reply_ctx = l; }
    IOP::ServiceContextList *request_service_contexts() { return &_request_ctx; }
    void set_oa(CORBA::ObjectAdapter *oa) { _oa = oa; }
    CORBA::ObjectAdapter *oa() const { return _oa; }
    void effective_target(CORBA::Object_ptr obj);
    CORBA::Object_ptr effective_target() const { return _eff_target.in(); }
    void own_exception(CORBA::Boolean b) { _own_exception = b; }
    CORBA::Boolean own_exception() const { return _own_exception; }
    // Takes ownership, deleting the previous one.
    void exception(CORBA::Exception *ex);
    CORBA::Exception *exception() const { return _ex; }
    // The request's typed arguments (not copied); at_reply: they hold the
    // out values.
    void arguments(CORBA::StaticAnyList *args, CORBA::Boolean at_reply)
    {
        _args = args;
        _args_at_reply = at_reply;
    }
    CORBA::StaticAnyList *arguments() const { return _args; }
    CORBA::Boolean arguments_at_reply() const { return _args_at_reply; }
    // Copies the result.
    void result(const CORBA::Any &a) { _result = a; _has_result = CORBA::TRUE; }
    const CORBA::Any *result() const { return _has_result ? &_result : nullptr; }
    // A slot table of n empty slots.
    void set_empty_slots(CORBA::ULong n) { _slots.length(n); }
    // Copies the slots of the interceptor current.
    void slots_from(Current_impl *cur);
    void slots(const PortableInterceptor::SlotSeq &s) { _slots = s; }
    // A new copy, owned by the caller.
    PortableInterceptor::SlotSeq *slots() const { return new PortableInterceptor::SlotSeq(_slots); }
    CORBA::ULong slot_count() const { return _slots.length(); }

private:
    ObjVar<CORBA::Object> _target;
    ObjVar<CORBA::Object> _eff_target;
    std::string _op;
    CORBA::ULong _id;
    CORBA::Boolean _response_exp;
    CORBA::Short _sync_scope;
    PortableInterceptor::ReplyStatus _reply_status;
    PIState _state;
    IOP::ServiceContextList _request_ctx;
    IOP::ServiceContextList *_reply_ctx;
    CORBA::ObjectAdapter *_oa;
    CORBA::Boolean _own_exception;
    CORBA::Exception *_ex;
    PortableInterceptor::SlotSeq _slots;
    CORBA::StaticAnyList *_args = nullptr;
    CORBA::Boolean _args_at_reply = CORBA::FALSE;
    CORBA::Any _result;
    CORBA::Boolean _has_result = CORBA::FALSE;
};

// Given to the initializers' pre_init and post_init.
class ORBInitInfo_impl : public PortableInterceptor::ORBInitInfo {
public:
    ORBInitInfo_impl(CORBA::ORB_ptr orb, const char *orbid, int &argc, char **argv);
    ~ORBInitInfo_impl() override;

    StringSeq *arguments() override;
    char *orb_id() override;
    void register_initial_reference(const char *id, CORBA::Object_ptr obj) override;
    CORBA::Object_ptr resolve_initial_references(const char *id) override;
    void add_server_request_interceptor(PortableInterceptor::ServerRequestInterceptor *i) override;
    PortableInterceptor::SlotId allocate_slot_id() override;
    void register_policy_factory(CORBA::PolicyType type,
                                 PortableInterceptor::PolicyFactory *f) override;

private:
    CORBA::ORB_ptr _orb;
    std::string _orbid;
    int &_argc;
    char **_argv;
};

}  // namespace PInterceptor

namespace PInterceptor {

// The interceptor current of orb ("PICurrent"); not duplicated.
Current_impl *pi_current(CORBA::ORB_ptr orb);

// The server request information rec carries, or null.
ServerRequestInfo_impl *server_info(const CORBA::ORBInvokeRec *rec);

}  // namespace PInterceptor

#endif
