// The interceptor layer's side of the core's interception seam: what the
// core's request paths, start-up, destroy and policy creation ask of the
// interceptors, installed when the library loads.
#include "interception.h"

#include <memory>

#include <dova/dii.h>
#include <dova/dsi.h>
#include <dova/intercept.h>
#include <dova/ior.h>
#include <dova/minor.h>
#include <dova/orb.h>

#include "giop_codec.h"
#include "orb_services.h"
#include "pi_impl.h"

namespace PInterceptor {

namespace {

using CORBA::InvokeStatus;
using DOVA::InterceptOutcome;

// Runs an interception point; what it raises becomes the outcome.  Where
// the request cannot go elsewhere any more (forward_allowed false), a
// ForwardRequest is answered as the user exception it is.
template <class Point>
void guarded(InterceptOutcome &out, bool forward_allowed, Point point)
{
    // If point returns normally, out is left untouched, so whatever status the caller put there
    // stands. ForwardRequest must be caught first: it is itself a user exception, and the
    // UserException handler would otherwise take it.
    try {
        point();
    } catch (PortableInterceptor::ForwardRequest &fwd) {
        // The exception object dies when the handler ends, so its reference is duplicated here,
        // and exceptions are cloned in the other branches.
        if (forward_allowed) {
            out.status = CORBA::InvForward;
            out.forward = CORBA::Object::_duplicate(fwd.forward.in());
        } else {
            out.status = CORBA::InvUsrEx;
            out.ex.reset(fwd._clone());
        }
    } catch (CORBA::SystemException &ex) {
        out.status = CORBA::InvSysEx;
        out.ex.reset(ex._clone());
    } catch (CORBA::UserException &ex) {
        out.status = CORBA::InvUsrEx;
        out.ex.reset(ex._clone());
    } catch (...) {
        // An exception from outside CORBA cannot be sent to a client as it is, so it becomes
        // UNKNOWN.
        out.status = CORBA::InvSysEx;
        out.ex.reset(new CORBA::UNKNOWN(DOVA::Minor::Unspecified, CORBA::COMPLETED_NO));
    }
}

// Adapts the core's calls to the two interceptor layers: the portable interceptors behind PI and
// the library's own behind Interceptor. Server-side state travels in the invocation record, from
// start_server_request through receive_request and the servant calls to send_answer. Client-side
// state is an info object that client_send_request returns and the core passes back to the later
// client calls. Server points run through guarded and report in an InterceptOutcome, whereas the
// client points have no such wrapper and let exceptions out to the core.
class PortableInterception final : public DOVA::Interception {
public:
    bool server_requests_observed() override { return PI::server_info_needed(); }

    // Opens the server side of a request and must come before the other server calls, which look
    // up the information stored here. The operation state is set before the interceptors run, so
    // that the information already describes the point they are in.
    void start_server_request(CORBA::ORBInvokeRec *rec, InterceptOutcome &out) override
    {
        CORBA::ORBRequest *req = rec->request();
        ServerRequestInfo_impl *ri =
            new ServerRequestInfo_impl(rec->target(), req->op_name(), rec->id(),
                                       rec->response_expected(), req->context());
        ri->icept_oper(RECEIVE_REQUEST_SERVICE_CONTEXTS);
        ri->set_oa(rec->oa());
        // Slots are numbered from 0, so a length of 3 provides ids 0 to 2. The table belongs to
        // this request and becomes the current's slots in receive_request.
        ri->slot_table().length(PI::S_max_slot_id_);
        // The record owns the information: it goes with the record, whether
        // the request is ever answered or not.
        rec->requestinfo(static_cast<PortableInterceptor::ServerRequestInfo *>(ri));
        guarded(out, true, [&] { PI::_exec_receive_request_service_contexts(ri); });
    }

    // Second point of a request, reached once the target and arguments are known. It needs the
    // information made by start_server_request and asserts if there is none.
    void receive_request(CORBA::ORBInvokeRec *rec, CORBA::ObjectAdapter *oa,
                         CORBA::Object_ptr target, const DOVA::ServerArgs &args,
                         InterceptOutcome &out) override
    {
        ServerRequestInfo_impl *ri = server_info(rec);
        if (!ri)
            ::dova_assert(__FILE__, __LINE__);
        ri->icept_oper(RECEIVE_REQUEST);
        ri->set_effective_target(target);
        ri->set_oa(oa);
        // The false marks the arguments as they are before the servant runs; servant_results
        // passes true for those after it.
        ri->arguments(args.sargs, args.nvargs, false);
        ri->context(args.ctx);
        // The server-side current sees the request's slot values while it
        // is served; its own come back when the request is answered.
        Current_impl *cur = pi_current(target->_orbnc());
        // The current's slots must be saved before the next line replaces them, or send_answer
        // would have nothing to put back.
        ri->save_current(cur->slots());
        cur->slots(ri->slot_table());
        guarded(out, true, [&] { PI::_exec_receive_request(ri); });
        // The holders are the skeleton's: from here on only a copy is safe.
        ri->freeze_arguments();
    }

    // Keeps a clone, since ex belongs to the caller; a null ex is passed on as an empty pointer. A
    // record without information is skipped.
    void servant_exception(CORBA::ORBInvokeRec *rec, const CORBA::Exception *ex) override
    {
        if (ServerRequestInfo_impl *ri = server_info(rec))
            ri->exception(std::unique_ptr<CORBA::Exception>(ex ? ex->_clone() : nullptr));
    }

    // Records what the servant produced, for the interceptors of the ending point. A record
    // without information is ignored here, while receive_request and send_answer insist on it. A
    // null result leaves the stored one alone.
    void servant_results(CORBA::ORBInvokeRec *rec, const CORBA::Any *result,
                         const DOVA::ServerArgs &args) override
    {
        ServerRequestInfo_impl *ri = server_info(rec);
        if (!ri)
            return;
        if (result)
            ri->result(*result);
        ri->arguments(args.sargs, args.nvargs, true);
        // Frozen again because the arguments were just replaced, and send_answer will read them
        // after the skeleton's holders may have gone.
        ri->freeze_arguments();
    }

    void send_answer(CORBA::ORBInvokeRec *rec, CORBA::ORB_ptr orb, InvokeStatus st,
                     CORBA::Object_ptr forward, const CORBA::SystemException *copy_failure,
                     InterceptOutcome &out) override;

    bool forward_of(const CORBA::Exception &ex, CORBA::Object_ptr &to) override
    {
        // By type, as a handler would catch it: another exception may carry
        // the same repository id.
        const PortableInterceptor::ForwardRequest *f =
            dynamic_cast<const PortableInterceptor::ForwardRequest *>(&ex);
        if (!f)
            return false;
        // Borrowed, not duplicated: the reference is valid only as long as ex is, and the caller
        // must duplicate it to keep it.
        to = f->forward.in();
        return true;
    }

    bool client_requests_observed() override { return !PI::S_client_req_int_.empty(); }

    // Starts the client side of a call and returns the information object as an opaque reference,
    // which the core hands back in client_answer or client_handed_over. A oneway call is recorded
    // as expecting no response.
    CORBA::Object_ptr client_send_request(const DOVA::ClientCall &call, CORBA::ULong id,
                                          bool oneway) override
    {
        // The holder releases the information if an interceptor's exception leaves this method.
        // Only on success does _retn pass the reference to the caller.
        ObjVar<ClientRequestInfo_impl> ri(new ClientRequestInfo_impl(call, id, !oneway));
        ri->slots(pi_current(call.target->_orbnc())->slots());
        PI::_exec_send_request(ri.in());
        ri->request_sent();
        return static_cast<PortableInterceptor::ClientRequestInfo *>(ri._retn());
    }

    // Reuses the information of the earlier request for a poll. Request id, sync scope and slots
    // are all renewed before the interceptors run, so that they see the poll's values and not
    // those of the original send.
    void client_send_poll(CORBA::Object_ptr info, CORBA::ULong id) override
    {
        ClientRequestInfo_impl *ri = client_info(info);
        ri->request_id(id);
        ri->sync_scope(Messaging::SYNC_NONE);
        ri->slots(pi_current(ri->target_ref()->_orbnc())->slots());
        PI::_exec_send_poll(ri);
    }

    void client_answer(CORBA::Object_ptr info, InvokeStatus st, const CORBA::Exception *ex,
                       CORBA::ORBRequest *reply, CORBA::Object_ptr forward) override;

    // Ends the client's view of a request that somebody else will complete. Unlike client_answer,
    // it sets no reply status and no reply contexts first.
    void client_handed_over(CORBA::Object_ptr info) override
    {
        PI::_exec_receive_other(client_info(info));
    }

    CORBA::Object_ptr make_current() override { return new Current_impl; }

    // Returns null when none of the library's own client interceptors is listed; the server
    // version below does the same. A handle that is returned goes back through release_request.
    Interceptor::LWRequest *client_request(ObjVar<CORBA::Object> &target,
                                           CORBA::String_var &op, IOP::ServiceContextList &svc,
                                           CORBA::Request *req) override
    {
        return Interceptor::ClientInterceptor::_create_request(target, op, svc, req);
    }

    Interceptor::LWServerRequest *server_request(CORBA::Object_ptr target, const char *op,
                                                 IOP::ServiceContextList &svc,
                                                 CORBA::ServerRequest *req) override
    {
        return Interceptor::ServerInterceptor::_create_request(target, op, svc, req);
    }

    bool own_client_hooks() override;
    bool own_server_hooks() override;
    bool client_hook(DOVA::ClientHook h, Interceptor::LWRequest *r,
                     CORBA::Environment *env) override;
    bool server_hook(DOVA::ServerHook h, Interceptor::LWServerRequest *r,
                     CORBA::Environment *env) override;
    void release_request(Interceptor::LWRequest *r) override { CORBA::release(r); }
    void release_request(Interceptor::LWServerRequest *r) override { CORBA::release(r); }

    bool initialize_orb(CORBA::ORB_ptr orb, const char *orbid, int &argc, char **argv) override;

    void destroy_interceptors() override { PortableInterceptor::destroy_all_interceptors(); }

    // Turns the opaque reference back into the implementation without taking a new reference. The
    // dynamic cast yields null for a null or foreign object, so either one ends in the assertion.
    static ClientRequestInfo_impl *client_info(CORBA::Object_ptr info)
    {
        ClientRequestInfo_impl *ri = dynamic_cast<ClientRequestInfo_impl *>(info);
        if (!ri)
            ::dova_assert(__FILE__, __LINE__);
        return ri;
    }

    // Asks the factory registered for this policy type. With no entry, or an entry holding a null
    // factory, it returns false and leaves made unset, so the caller can try elsewhere. What the
    // factory raises goes through to the caller.
    bool create_policy(CORBA::PolicyType type, const CORBA::Any &value,
                       CORBA::Policy_ptr &made) override
    {
        std::map<CORBA::ULong, PortableInterceptor::PolicyFactory *>::iterator it =
            PI::S_pfmap_.find(type);
        if (it == PI::S_pfmap_.end() || !it->second)
            return false;
        made = it->second->create_policy(type, value);
        return true;
    }
};

// Closes the server side of a request: it translates the core's status into a reply status and an
// ending point, runs that point, and on the way out restores the current and drops the arguments.
// For example, InvUsrEx becomes USER_EXCEPTION at SEND_EXCEPTION, and InvAddrDisp becomes
// TRANSPORT_RETRY at SEND_OTHER.
void PortableInterception::send_answer(CORBA::ORBInvokeRec *rec, CORBA::ORB_ptr orb,
                                       InvokeStatus st, CORBA::Object_ptr forward,
                                       const CORBA::SystemException *copy_failure,
                                       InterceptOutcome &out)
{
    ServerRequestInfo_impl *ri = server_info(rec);
    if (!ri)
        ::dova_assert(__FILE__, __LINE__);
    Current_impl *cur = pi_current(orb);
    if (copy_failure)
        ri->exception(std::unique_ptr<CORBA::Exception>(copy_failure->_clone()));
    // The up-call's arguments are gone once it is answered.
    struct DropArgs {
        // Cleanup sits in a destructor so that it also happens on the early return below. Locals
        // are destroyed in reverse order, so the arguments go last, after the ending point has run
        // and the current has been restored.
        ServerRequestInfo_impl *ri;
        ~DropArgs() { ri->arguments(nullptr, nullptr, false); ri->context(nullptr); }
    } drop{ri};

    PortableInterceptor::ReplyStatus rs = PortableInterceptor::SUCCESSFUL;
    PIState pt = SEND_REPLY;
    // When set, only the interceptors' ending point is left out; the status, the slots and the
    // cleanup are handled as for any other answer. A successful reply or a transport retry never
    // sets it.
    bool skip = false;
    switch (st) {
    case CORBA::InvOk:
        break;
    case CORBA::InvForward:
        ri->set_effective_target(forward);
        rs = PortableInterceptor::LOCATION_FORWARD;
        pt = SEND_OTHER;
        skip = ri->own_exception();
        break;
    case CORBA::InvSysEx:
        rs = PortableInterceptor::SYSTEM_EXCEPTION;
        pt = SEND_EXCEPTION;
        skip = ri->own_exception();
        break;
    case CORBA::InvUsrEx:
        rs = PortableInterceptor::USER_EXCEPTION;
        pt = SEND_EXCEPTION;
        skip = ri->own_exception();
        break;
    case CORBA::InvAddrDisp:
        rs = PortableInterceptor::TRANSPORT_RETRY;
        pt = SEND_OTHER;
        break;
    }
    ri->reply_status(rs);
    ri->icept_oper(pt);
    // What the servant stored in the current reaches the ending point; the
    // current then gets back the slots it had before this request (those
    // of a request whose servant waits for an outgoing call).
    ri->slots(cur->slots());
    // Must be declared before restore, which keeps a reference to it and reads it in its
    // destructor.
    PortableInterceptor::SlotSeq saved;
    // Waits until the scope ends, so the interceptors of the ending point still run with the
    // request's slots in the current. If take_saved reports that nothing was saved, the current is
    // left as it is.
    struct Restore {
        Current_impl *cur;
        PortableInterceptor::SlotSeq &saved;
        bool have;
        ~Restore()
        {
            if (have)
                cur->slots(saved);
        }
    } restore{cur, saved, ri->take_saved(saved)};
    ri->reply_going_out();
    // Set before guarded, which writes a status only when something is raised. Without it, an
    // undisturbed or skipped point would leave the caller without the servant's own outcome.
    out.status = st;
    if (skip)
        return;
    // A forward raised at send_reply comes too late to send the request
    // elsewhere: the reply is that exception.
    guarded(out, pt != SEND_REPLY, [&] {
        // The point also decides what a raised ForwardRequest turns into: after InvOk it ends as
        // InvUsrEx, but after InvSysEx the point is SEND_EXCEPTION and it ends as InvForward with
        // the new reference.
        switch (pt) {
        case SEND_REPLY:
            PI::_exec_send_reply(ri);
            break;
        case SEND_EXCEPTION:
            PI::_exec_send_exception(ri);
            break;
        // Takes the forward and the transport retry, the two statuses that chose SEND_OTHER.
        default:
            PI::_exec_send_other(ri);
            break;
        }
    });
}

// The reference a forwarded call goes to next.  The request hands over its
// own target, which now forwards: the interceptors are told the reference
// it forwards to, not the one the caller holds.
ObjVar<CORBA::Object> forward_target(CORBA::Object_ptr forward)
{
    // A null or unforwarded reference is returned as it came, with a reference added for the
    // holder. Otherwise a new object is built from a copy of the forward IOR, which leaves the
    // request's own target unchanged.
    if (!forward || !forward->_is_forwarded())
        return ObjVar<CORBA::Object>(CORBA::Object::_duplicate(forward));
    return ObjVar<CORBA::Object>(
        forward->_orbnc()->ior_to_object(new CORBA::IOR(*forward->_ior_fwd())));
}

// Tells the client interceptors how one attempt ended. Each status leads to a single receiving
// point, and everything the information should show is stored before that point runs. After a
// forward or a retry, the request is sent again.
void PortableInterception::client_answer(CORBA::Object_ptr info, InvokeStatus st,
                                         const CORBA::Exception *ex, CORBA::ORBRequest *reply,
                                         CORBA::Object_ptr forward)
{
    ClientRequestInfo_impl *ri = client_info(info);
    // Done for every status, so an answer without a reply, such as a local failure, clears the
    // list instead of leaving an earlier attempt's contexts.
    ri->set_reply_service_context_list(reply ? reply->context() : nullptr);
    switch (st) {
    case CORBA::InvOk:
        ri->reply_status(PortableInterceptor::SUCCESSFUL);
        // Brings the arguments up to their values after the call, so it has to precede the
        // receive_reply interceptors that may read them.
        ri->arguments_at_reply();
        PI::_exec_receive_reply(ri);
        return;
    case CORBA::InvForward:
        // The request goes again: its next attempt's interceptors add
        // their contexts afresh.
        ri->restore_request_contexts();
        ri->reply_status(PortableInterceptor::LOCATION_FORWARD);
        // The holder returned by forward_target lives only until the end of this statement, so the
        // information must take its own reference to keep the target.
        ri->set_effective_target(forward_target(forward).in());
        PI::_exec_receive_other(ri);
        return;
    case CORBA::InvAddrDisp:
        ri->restore_request_contexts();
        ri->reply_status(PortableInterceptor::TRANSPORT_RETRY);
        PI::_exec_receive_other(ri);
        return;
    case CORBA::InvSysEx:
    case CORBA::InvUsrEx:
        break;
    }
    // A missing exception counts as a system one. With a null ex, sys is true and UNKNOWN is
    // reported; with a user exception, se is null and sys is false.
    const CORBA::SystemException *se = CORBA::SystemException::_downcast(ex);
    const bool sys = !ex || se;
    // A forward that did not run the call gives way to the original
    // reference, and the request goes again.
    if (se && se->completed() == CORBA::COMPLETED_NO && ri->target_ref() &&
        ri->target_ref()->_is_forwarded())
        ri->restore_request_contexts();
    ri->reply_status(sys ? PortableInterceptor::SYSTEM_EXCEPTION
                         : PortableInterceptor::USER_EXCEPTION);
    // The information gets its own copy, as ex stays with the caller. The substitute says
    // COMPLETED_MAYBE because, without an exception, nothing tells whether the operation ran.
    ri->exception(std::unique_ptr<CORBA::Exception>(
        ex ? ex->_clone() : new CORBA::UNKNOWN(DOVA::Minor::Unspecified, CORBA::COMPLETED_MAYBE)));
    PI::_exec_receive_exception(ri);
}

// Concerns only the library's own interceptors; the portable ones are asked about separately
// through client_requests_observed.
bool PortableInterception::own_client_hooks()
{
    return !Interceptor::ClientInterceptor::_idle();
}

bool PortableInterception::own_server_hooks()
{
    return !Interceptor::ServerInterceptor::_idle();
}

// Maps the core's hook to the matching chain of the library's own interceptors. False means that
// one of them aborted the request.
bool PortableInterception::client_hook(DOVA::ClientHook h, Interceptor::LWRequest *r,
                                       CORBA::Environment *env)
{
    using Interceptor::ClientInterceptor;
    switch (h) {
    case DOVA::ClientHook::InitializeRequest:
        return ClientInterceptor::_exec_initialize_request(r, env);
    case DOVA::ClientHook::AfterMarshal:
        return ClientInterceptor::_exec_after_marshal(r, env);
    case DOVA::ClientHook::BeforeUnmarshal:
        return ClientInterceptor::_exec_before_unmarshal(r, env);
    case DOVA::ClientHook::FinishRequest:
        return ClientInterceptor::_exec_finish_request(r, env);
    }
    // Reached only by a value outside the listed hooks; the request then goes on as if nobody had
    // objected.
    return true;
}

// The server's version of the same mapping, with the same meaning of false. The handle may be null
// only while no server interceptor is listed, as the chain asserts otherwise.
bool PortableInterception::server_hook(DOVA::ServerHook h, Interceptor::LWServerRequest *r,
                                       CORBA::Environment *env)
{
    using Interceptor::ServerInterceptor;
    switch (h) {
    case DOVA::ServerHook::InitializeRequest:
        return ServerInterceptor::_exec_initialize_request(r, env);
    case DOVA::ServerHook::AfterUnmarshal:
        return ServerInterceptor::_exec_after_unmarshal(r, env);
    case DOVA::ServerHook::BeforeMarshal:
        return ServerInterceptor::_exec_before_marshal(r, env);
    case DOVA::ServerHook::FinishRequest:
        return ServerInterceptor::_exec_finish_request(r, env);
    }
    return true;
}

// The library's own InitInterceptors go first and can veto the ORB: if one aborts, the result is
// false and no ORBInitializer is called. The initializers see argc as those interceptors left it.
bool PortableInterception::initialize_orb(CORBA::ORB_ptr orb, const char *orbid, int &argc,
                                          char **argv)
{
    if (!Interceptor::InitInterceptor::_exec_initialize(orb, orbid, argc, argv))
        return false;
    if (!PI::S_initializers_.empty()) {
        // Both passes share one information object, so what an initializer does through it in
        // pre_init is there for post_init. The holder releases it even if an initializer throws.
        ObjVar<ORBInitInfo_impl> info(new ORBInitInfo_impl(orb, orbid, argc, argv));
        // Copies: an initializer may register further initializers.
        std::vector<PortableInterceptor::ORBInitializer *> inits = PI::S_initializers_;
        // Two full passes, so that every pre_init is done before the first post_init. With A and B
        // registered the order is A pre, B pre, A post, B post. If A registers C meanwhile, C is
        // not in the copy and is not called for this ORB.
        for (size_t i = 0; i < inits.size(); ++i)
            inits[i]->pre_init(info.in());
        for (size_t i = 0; i < inits.size(); ++i)
            inits[i]->post_init(info.in());
    }
    return true;
}

// Never uninstalled: an ORB destroyed while the process ends still drops
// its interceptors through it.
PortableInterception s_interception;

// The library's own interceptors' hooks on every GIOP message (each run
// gets an environment of its own, dropped afterwards) and on the IIOP
// server's connections.
class OwnMessageHooks final : public DOVA::GIOPHooks {
public:
    // These two let the codec learn whether a message chain has anybody in it before it goes to
    // the trouble of running one.
    bool client_active() override { return !Interceptor::ClientInterceptor::_idle(); }
    bool server_active() override { return !Interceptor::ServerInterceptor::_idle(); }
    // This and the next three pass the message body to the matching chain by way of run; false
    // means an interceptor aborted that message.
    bool client_output(CORBA::Buffer &body) override
    {
        return run(Interceptor::ClientInterceptor::_exec_output_message, body);
    }
    bool client_input(CORBA::Buffer &body) override
    {
        return run(Interceptor::ClientInterceptor::_exec_input_message, body);
    }
    bool server_output(CORBA::Buffer &body) override
    {
        return run(Interceptor::ServerInterceptor::_exec_output_message, body);
    }
    bool server_input(CORBA::Buffer &body) override
    {
        return run(Interceptor::ServerInterceptor::_exec_input_message, body);
    }
    bool connections_active() override { return !Interceptor::ConnInterceptor::_idle(); }
    bool client_connect(const char *peer) override
    {
        return Interceptor::ConnInterceptor::_exec_client_connect(peer);
    }
    // There is no result to return, so an abort only stops the walk through the remaining
    // interceptors; it cannot keep the connection open.
    void client_disconnect(const char *peer) override
    {
        Interceptor::ConnInterceptor::_exec_client_disconnect(peer);
    }

private:
    // Takes the chain as a plain function pointer, which works because the _exec_ functions are
    // static members. Only the chain's verdict is returned: an exception that a hook stores in env
    // is not reported to the codec.
    static bool run(CORBA::Boolean (*chain)(CORBA::Buffer *, CORBA::Environment *),
                    CORBA::Buffer &body)
    {
        CORBA::Environment env;
        return chain(&body, &env);
    }
};

OwnMessageHooks s_message_hooks;

// Its constructor runs while the library's static objects are initialized, so loading the library
// is enough and nobody has to call a setup function.
struct Install {
    Install()
    {
        // Only addresses are stored, so both objects must exist for as long as the core may call
        // them.
        DOVA::installed_interception() = &s_interception;
        DOVA::GIOPCodec::hooks(&s_message_hooks);
        // Registers a way to make the codec factory instead of making one now, so nothing is
        // created until the core asks for it.
        DOVA::ServiceMakers::codec_factory = []() -> CORBA::Object_ptr {
            return make_codec_factory();
        };
    }
};
// Must stay below s_interception and s_message_hooks: static objects in one source file are
// constructed in order of definition, so both are ready before their addresses are given out.
Install s_install;

}  // namespace

}  // namespace PInterceptor
