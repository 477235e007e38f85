// The seam between the ORB core and the interceptor layer above it.  The
// core's request paths, ORB start-up and destroy, and policy creation reach
// the interceptors only through DOVA::Interception; the interceptor layer
// implements it and installs it when the library loads.  While nothing is
// installed the core does no interception work at all.
#ifndef DOVA_CORE_INTERCEPTION_H
#define DOVA_CORE_INTERCEPTION_H

#include <memory>

#include <dova/types.h>
#include <dova/adapter.h>
#include <dova/iop.h>
#include <dova/object.h>
#include <dova/pi_types.h>
#include <dova/string.h>
#include <dova/template.h>

namespace CORBA {
class Environment;
class Request;
class ServerRequest;
class NamedValue;
class ExceptionList;
class ContextList;
typedef NamedValue *NamedValue_ptr;
typedef ExceptionList *ExceptionList_ptr;
typedef ContextList *ContextList_ptr;
typedef ULong PolicyType;
}  // namespace CORBA

namespace Interceptor {
class LWRequest;
class LWServerRequest;
}  // namespace Interceptor

namespace DOVA {

// What a server interception point made of a request.  InvOk: the request
// goes on.  InvForward: it goes to forward.  InvSysEx, InvUsrEx: it is
// answered with ex.
struct InterceptOutcome {
    CORBA::InvokeStatus status = CORBA::InvOk;
    ObjVar<CORBA::Object> forward;
    std::unique_ptr<CORBA::Exception> ex;
};

// What the client interception points see of one call: the request's own
// holders (not copied; they outlive every attempt's record).  A static
// request fills the static fields, a dynamic one the named-value fields.
struct ClientCall {
    CORBA::Object_ptr target = nullptr;
    const char *op = nullptr;
    CORBA::StaticAnyList *sargs = nullptr;
    CORBA::StaticAny *sresult = nullptr;
    CORBA::NVList_ptr nvargs = nullptr;
    CORBA::NamedValue_ptr nvresult = nullptr;
    // Null: the operation's exceptions are not known (a static call).
    CORBA::ExceptionList_ptr exceptions = nullptr;
    CORBA::ContextList_ptr ctx_list = nullptr;
    CORBA::Context_ptr ctx = nullptr;
    // The outgoing request's service contexts.
    IOP::ServiceContextList *svc = nullptr;
};

// What the server interception points see of the arguments and result of
// an up-call (not copied; valid until the answer).
struct ServerArgs {
    CORBA::StaticAnyList *sargs = nullptr;
    CORBA::NVList_ptr nvargs = nullptr;
    CORBA::Context_ptr ctx = nullptr;
};

// The hooks of the library's own request interceptors the core runs.
enum class ClientHook { InitializeRequest, AfterMarshal, BeforeUnmarshal, FinishRequest };
enum class ServerHook { InitializeRequest, AfterUnmarshal, BeforeMarshal, FinishRequest };

class Interception {
public:
    // ---- requests served by a local adapter

    // True when a request served in this process has to carry the
    // interceptors' record of it (ORBInvokeRec::requestinfo): with nobody
    // to observe it, none is made.
    virtual bool server_requests_observed() = 0;
    // Makes the record of rec's request (just initialised for a local
    // adapter), stores it in rec and runs receive_request_service_contexts.
    virtual void start_server_request(CORBA::ORBInvokeRec *rec, InterceptOutcome &out) = 0;
    // The receive_request point, with the servant's adapter, target and
    // arguments; rec carries a record.  The interceptor current takes the
    // record's slot values first (its own are given back at the answer).
    virtual void receive_request(CORBA::ORBInvokeRec *rec, CORBA::ObjectAdapter *oa,
                                 CORBA::Object_ptr target, const ServerArgs &args,
                                 InterceptOutcome &out) = 0;
    // The servant's outcome: its exception (copied; null for none) and its
    // result (copied).
    virtual void servant_exception(CORBA::ORBInvokeRec *rec, const CORBA::Exception *ex) = 0;
    // The servant's results as it writes them: result (null for none) and
    // the arguments with their out values, copied (the holders may go
    // before the answer).
    virtual void servant_results(CORBA::ORBInvokeRec *rec, const CORBA::Any *result,
                                 const ServerArgs &args) = 0;
    // The ending point of rec's answer st, served for orb (forward: its
    // target; copy_failure: the out values could not be taken, so the
    // answer became that exception, else null).  out.status becomes st
    // unless the point raised: then the outcome replaces the answer.
    virtual void send_answer(CORBA::ORBInvokeRec *rec, CORBA::ORB_ptr orb,
                             CORBA::InvokeStatus st, CORBA::Object_ptr forward,
                             const CORBA::SystemException *copy_failure,
                             InterceptOutcome &out) = 0;

    // The reference ex names when it is the ForwardRequest an interceptor
    // raised (not duplicated); false for any other exception.
    virtual bool forward_of(const CORBA::Exception &ex, CORBA::Object_ptr &to) = 0;

    // ---- client requests (every kind: static, dynamic; remote or not)

    // True when a client request has to run the portable client points:
    // with no client interceptor nothing is built.
    virtual bool client_requests_observed() = 0;
    // A new record of one attempt (request id id; oneway: no response
    // expected), on which send_request runs.  The record is returned
    // (owned by the caller) unless the point raised: then the ending
    // points have run and the exception leaves here.
    virtual CORBA::Object_ptr client_send_request(const ClientCall &call, CORBA::ULong id,
                                                  bool oneway) = 0;
    // send_poll on info before a deferred call is collected; starts the
    // attempt's interception flow anew.
    virtual void client_send_poll(CORBA::Object_ptr info, CORBA::ULong id) = 0;
    // The answer st of info's attempt: receive_reply, receive_exception or
    // receive_other.  ex: the request's exception (copied); reply: the
    // request that carries the reply's service contexts (or null);
    // forward: the new effective target of a forward.  May raise what a
    // point raised.
    virtual void client_answer(CORBA::Object_ptr info, CORBA::InvokeStatus st,
                               const CORBA::Exception *ex, CORBA::ORBRequest *reply,
                               CORBA::Object_ptr forward) = 0;
    // receive_other with no answer: a one-way call or a deferred send was
    // handed to the ORB.
    virtual void client_handed_over(CORBA::Object_ptr info) = 0;

    // ---- the interceptor current

    // A new interceptor current ("PICurrent").
    virtual CORBA::Object_ptr make_current() = 0;

    // ---- the library's own request hooks

    // True while one of the library's own client (server) interceptors is
    // listed: only then is a request's handle worth making.
    virtual bool own_client_hooks() = 0;
    virtual bool own_server_hooks() = 0;
    // A new handle bound to the caller's holders, or nil while no client
    // (server) interceptor is listed.
    virtual Interceptor::LWRequest *client_request(ObjVar<CORBA::Object> &target,
                                                   CORBA::String_var &op,
                                                   IOP::ServiceContextList &svc,
                                                   CORBA::Request *req) = 0;
    virtual Interceptor::LWServerRequest *server_request(CORBA::Object_ptr target,
                                                         const char *op,
                                                         IOP::ServiceContextList &svc,
                                                         CORBA::ServerRequest *req) = 0;
    // False when a hook stopped the request.
    virtual bool client_hook(ClientHook h, Interceptor::LWRequest *r,
                             CORBA::Environment *env) = 0;
    virtual bool server_hook(ServerHook h, Interceptor::LWServerRequest *r,
                             CORBA::Environment *env) = 0;
    // Drops the request's count on a handle this layer made.
    virtual void release_request(Interceptor::LWRequest *r) = 0;
    virtual void release_request(Interceptor::LWServerRequest *r) = 0;

    // ---- the ORB

    // Start-up hooks for a new ORB: the library's init interceptors, then
    // the ORB initializers.  False when an init interceptor refused.
    virtual bool initialize_orb(CORBA::ORB_ptr orb, const char *orbid, int &argc,
                                char **argv) = 0;
    // ORB::destroy: every registered interceptor is destroyed.
    virtual void destroy_interceptors() = 0;
    // A policy of a type the ORB does not build, from a registered factory;
    // false when no factory is registered for the type.
    virtual bool create_policy(CORBA::PolicyType type, const CORBA::Any &value,
                               CORBA::Policy_ptr &made) = 0;

protected:
    ~Interception() = default;
};

// The installed layer, or null.  Constant-initialised: installing at load
// time does not depend on the order of the library's units.
inline Interception *&installed_interception()
{
    static Interception *installed = nullptr;
    return installed;
}

inline Interception *interception()
{
    return installed_interception();
}

// The library's own hooks as the request paths run them: without the layer
// nothing is made and nothing stops a request.
inline bool run_client_hook(ClientHook h, Interceptor::LWRequest *r, CORBA::Environment *env)
{
    Interception *i = interception();
    return !i || i->client_hook(h, r, env);
}

// A handle is only ever made by an installed layer, so a non-null one
// has a layer to give it back to.
template <class Handle>
inline void release_request(Handle *r)
{
    if (r)
        interception()->release_request(r);
}

inline bool run_server_hook(ServerHook h, Interceptor::LWServerRequest *r,
                            CORBA::Environment *env)
{
    Interception *i = interception();
    return !i || i->server_hook(h, r, env);
}

// The portable receive_request point of an incoming call, shared by the
// dynamic and the static server request.  Continue: go on with the call;
// Forwarded: an interceptor forwarded it and the record is answered;
// Failed: end the call with *ex (owned by the caller).  A forward makes obj
// the new target.
enum ReceiveOutcome { ReceiveContinue, ReceiveForwarded, ReceiveFailed };
ReceiveOutcome run_receive_request(CORBA::ORBInvokeRec *rec, CORBA::ObjectAdapter *oa,
                                   CORBA::Object_ptr &obj, CORBA::ORBRequest *req,
                                   const ServerArgs &args, CORBA::Exception *&ex);

// The client points as the request kinds run them.  info holds the
// record of the attempt in progress (nil while no client interceptor is
// registered); each call does nothing without one.
inline void client_send_request(ObjVar<CORBA::Object> &info, const ClientCall &call,
                                CORBA::ULong id, bool oneway)
{
    info = nullptr;
    Interception *i = interception();
    if (i && i->client_requests_observed())
        info = i->client_send_request(call, id, oneway);
}

inline void client_send_poll(ObjVar<CORBA::Object> &info, CORBA::ULong id)
{
    if (info.in())
        interception()->client_send_poll(info.in(), id);
}

inline void client_answer(ObjVar<CORBA::Object> &info, CORBA::InvokeStatus st,
                          const CORBA::Exception *ex, CORBA::ORBRequest *reply,
                          CORBA::Object_ptr forward)
{
    if (info.in())
        interception()->client_answer(info.in(), st, ex, reply, forward);
}

inline void client_handed_over(ObjVar<CORBA::Object> &info)
{
    if (info.in())
        interception()->client_handed_over(info.in());
}

}  // namespace DOVA

#endif
