// What the ORB core needs of the interceptor layers: the process-wide
// registries (portable ORB initializers, server request interceptors, policy
// factories), the chains the core runs, the portable-interceptor current and
// the server request information with the setters the core calls.  The
// library's own interceptor families are in dova/intercept.h.
#ifndef DOVA_PI_H
#define DOVA_PI_H

#include <map>
#include <string>
#include <vector>

#include <dova/types.h>
#include <dova/any.h>
#include <dova/except.h>
#include <dova/string.h>
#include <dova/sequence.h>
#include <dova/template.h>
#include <dova/object.h>
#include <dova/iop.h>
#include <dova/adapter.h>
#include <dova/intercept.h>

namespace CORBA {
class Policy;
typedef Policy *Policy_ptr;
typedef ULong PolicyType;
}  // namespace CORBA

namespace PortableInterceptor {

typedef CORBA::ULong SlotId;
typedef CORBA::Short ReplyStatus;

const ReplyStatus SUCCESSFUL = 0;
const ReplyStatus SYSTEM_EXCEPTION = 1;
const ReplyStatus USER_EXCEPTION = 2;
const ReplyStatus LOCATION_FORWARD = 3;
const ReplyStatus TRANSPORT_RETRY = 5;

// Raised by an interception point to send the request elsewhere.
class ForwardRequest : public CORBA::UserException {
public:
    ForwardRequest() {}
    explicit ForwardRequest(CORBA::Object_ptr fwd);
    ForwardRequest(const ForwardRequest &o);
    ForwardRequest &operator=(const ForwardRequest &o);
    ~ForwardRequest() override;

    void _encode(CORBA::DataEncoder &ec) const override;
    void _encode_any(CORBA::Any &a) const override;
    const char *_repoid() const override;
    CORBA::Exception *_clone() const override;
    void _throwit() const override;
    static ForwardRequest *_downcast(CORBA::Exception *ex);
    static const ForwardRequest *_downcast(const CORBA::Exception *ex);

    ObjVar<CORBA::Object> forward;
};

typedef SequenceTmpl<CORBA::Any, 0> SlotSeq;

// A slot id that was never allocated.
class InvalidSlot : public CORBA::UserException {
public:
    InvalidSlot() {}
    InvalidSlot(const InvalidSlot &o) : CORBA::UserException(o) {}
    ~InvalidSlot() override;
    void _encode(CORBA::DataEncoder &ec) const override;
    void _encode_any(CORBA::Any &a) const override;
    const char *_repoid() const override;
    CORBA::Exception *_clone() const override;
    void _throwit() const override;
    static InvalidSlot *_downcast(CORBA::Exception *ex);
    static const InvalidSlot *_downcast(const CORBA::Exception *ex);
};

class Current;
typedef Current *Current_ptr;

// Per-request slot table of the interceptors.
class Current : public virtual CORBA::LocalObject {
public:
    // A new copy of the slot's value (empty until set); InvalidSlot for an
    // id not allocated.
    virtual CORBA::Any *get_slot(SlotId id) = 0;
    virtual void set_slot(SlotId id, const CORBA::Any &data) = 0;

    static Current_ptr _narrow(CORBA::Object_ptr obj);
    static Current_ptr _duplicate(Current_ptr c)
    {
        if (c)
            c->_ref();
        return c;
    }
    static Current_ptr _nil() { return nullptr; }
    void *_narrow_helper(const char *repoid) override;

protected:
    Current() {}
};

class ServerRequestInfo;
typedef ServerRequestInfo *ServerRequestInfo_ptr;

// The server side of one request as the interception points see it.
class ServerRequestInfo : public virtual CORBA::LocalObject {
public:
    static ServerRequestInfo_ptr _narrow(CORBA::Object_ptr obj);
    static ServerRequestInfo_ptr _duplicate(ServerRequestInfo_ptr r)
    {
        if (r)
            r->_ref();
        return r;
    }
    static ServerRequestInfo_ptr _nil() { return nullptr; }
    void *_narrow_helper(const char *repoid) override;

    virtual CORBA::ULong request_id() = 0;
    virtual char *operation() = 0;
    virtual CORBA::Boolean response_expected() = 0;
    virtual ReplyStatus reply_status() = 0;
    virtual CORBA::Object_ptr target() = 0;
    virtual CORBA::Object_ptr forward_reference() = 0;

protected:
    ServerRequestInfo() {}
};

// A server request interceptor: its points run in registration order.
class ServerRequestInterceptor {
public:
    virtual ~ServerRequestInterceptor();
    virtual char *name() = 0;
    virtual void destroy() = 0;
    virtual void receive_request_service_contexts(ServerRequestInfo_ptr ri) = 0;
    virtual void receive_request(ServerRequestInfo_ptr ri) = 0;
    virtual void send_reply(ServerRequestInfo_ptr ri) = 0;
    virtual void send_exception(ServerRequestInfo_ptr ri) = 0;
    virtual void send_other(ServerRequestInfo_ptr ri) = 0;
};

class PolicyFactory;
class ORBInitInfo;
typedef ORBInitInfo *ORBInitInfo_ptr;

// What an ORB initializer gets during start-up.
class ORBInitInfo {
public:
    typedef StringSequenceTmpl<CORBA::String_var> StringSeq;
    virtual ~ORBInitInfo();
    virtual StringSeq *arguments() = 0;
    virtual char *orb_id() = 0;
    virtual void register_initial_reference(const char *id, CORBA::Object_ptr obj) = 0;
    virtual CORBA::Object_ptr resolve_initial_references(const char *id) = 0;
    virtual void add_server_request_interceptor(ServerRequestInterceptor *i) = 0;
    virtual SlotId allocate_slot_id() = 0;
    // BAD_INV_ORDER (PolicyFactoryExists) when the type has a factory already.
    virtual void register_policy_factory(CORBA::PolicyType type, PolicyFactory *f) = 0;
};

// Hooked into ORB_init: pre_init on every initializer, then post_init on
// every one, in registration order.
class ORBInitializer {
public:
    virtual ~ORBInitializer();
    virtual void pre_init(ORBInitInfo_ptr info) = 0;
    virtual void post_init(ORBInitInfo_ptr info) = 0;
};

// Makes policies of the types the ORB does not build itself.
class PolicyFactory {
public:
    virtual ~PolicyFactory();
    virtual CORBA::Policy_ptr create_policy(CORBA::PolicyType type, const CORBA::Any &value) = 0;
};

void register_orb_initializer(ORBInitializer *init);
// destroy on every registered interceptor (IOR, client, server).
void destroy_all_interceptors();

}  // namespace PortableInterceptor

namespace PInterceptor {

// The interception point a request information is at.
enum PIState {
    SEND_REQUEST = 0,
    SEND_POLL = 1,
    RECEIVE_REPLY = 2,
    RECEIVE_EXCEPTION = 3,
    RECEIVE_OTHER = 4,
    RECEIVE_REQUEST_SERVICE_CONTEXTS = 5,
    RECEIVE_REQUEST = 6,
    SEND_REPLY = 7,
    SEND_EXCEPTION = 8,
    SEND_OTHER = 9
};

class PI {
public:
    static void _init();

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

    // Server interception points the ORB runs; an interceptor may raise.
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

#endif
