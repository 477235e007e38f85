// The library's own interceptor framework: five hook families (client
// requests and messages, server requests and messages, ORB start-up, BOA
// object restoration, accepted connections), each a process-wide list
// ordered by priority and run as a chain by its static _exec_ routines,
// and the lightweight request handles that request-level hooks work on.
#ifndef DOVA_INTERCEPT_H
#define DOVA_INTERCEPT_H

#include <map>
#include <vector>

#include <dova/types.h>
#include <dova/magic.h>
#include <dova/object.h>
#include <dova/sequence.h>
#include <dova/string.h>
#include <dova/template.h>
#include <dova/iop.h>

namespace CORBA {
class Request;
class ServerRequest;
}  // namespace CORBA

namespace Interceptor {

// Result of every hook.  Held in 32 bits: a hook may hand back any number,
// and one outside these four counts as STATUS_CONTINUE.
enum Status : CORBA::Long {
    STATUS_CONTINUE = 0,
    STATUS_ABORT = 1,
    STATUS_RESERVED = 2,
    STATUS_STOP = 3
};

class Root;
class Context;
class LWRootRequest;
class LWRequest;
class LWServerRequest;
class ClientInterceptor;
class ServerInterceptor;
class InitInterceptor;
class BOAInterceptor;
class ConnInterceptor;
typedef Root *Root_ptr;
typedef Context *Context_ptr;
typedef LWRootRequest *LWRootRequest_ptr;
typedef LWRequest *LWRequest_ptr;
typedef LWServerRequest *LWServerRequest_ptr;
typedef ClientInterceptor *ClientInterceptor_ptr;
typedef ServerInterceptor *ServerInterceptor_ptr;
typedef InitInterceptor *InitInterceptor_ptr;
typedef BOAInterceptor *BOAInterceptor_ptr;
typedef ConnInterceptor *ConnInterceptor_ptr;

typedef SequenceTmpl<CORBA::Octet, 3> OctetSeq;

// Base of every interceptor.
class Root : public CORBA::ServerlessObject {
public:
    typedef Interceptor::Status Status;
    // The results under their older names.
    static constexpr Status INVOKE_CONTINUE = STATUS_CONTINUE;
    static constexpr Status INVOKE_ABORT = STATUS_ABORT;
    static constexpr Status INVOKE_RETRY = STATUS_RESERVED;
    static constexpr Status INVOKE_BREAK = STATUS_STOP;

    Root() : _prio(0), _active(CORBA::FALSE) {}
    explicit Root(CORBA::ULong prio) : _prio(prio), _active(CORBA::TRUE) {}
    virtual ~Root();

    virtual const char *_repoid() const;
    virtual void activate(CORBA::ULong prio);
    virtual void deactivate();

    CORBA::ULong prio() const { return _prio; }
    CORBA::Boolean is_active() const { return _active; }

    static Root_ptr _duplicate(Root_ptr r);
    static Root_ptr _nil() { return nullptr; }
    static Root_ptr _narrow(Root_ptr r) { return _duplicate(r); }

protected:
    CORBA::ULong _prio;
    CORBA::Boolean _active;

private:
    Root(const Root &) = delete;
    Root &operator=(const Root &) = delete;
};

// Per-interceptor state attached to a request handle; carries no data of
// its own.
class Context : public CORBA::ServerlessObject {
public:
    Context() {}
    virtual ~Context();
    virtual const char *_repoid() const;
    // Drops one reference.
    void destroy();

    static Context_ptr _duplicate(Context_ptr c);
    static Context_ptr _nil() { return nullptr; }
    static Context_ptr _narrow(Context_ptr c) { return _duplicate(c); }
};

}  // namespace Interceptor


namespace Interceptor {

// Request handle: target, operation and service contexts are the owner's
// own holders, so a hook that changes them changes the request.
class LWRootRequest : public CORBA::ServerlessObject {
public:
    LWRootRequest(ObjVar<CORBA::Object> &target, CORBA::String_var &operation,
                  IOP::ServiceContextList &svc);
    virtual ~LWRootRequest();
    virtual const char *_repoid() const;

    // A new reference.
    CORBA::Object_ptr target();
    // The owner goes to the new target from now on.
    void target(CORBA::Object_ptr obj);
    // A copy the caller frees.
    char *operation();
    void operation(const char *op);

    // An id present already: replaced in place when flags is 0, else
    // CORBA::NO_PERMISSION.  Otherwise appended.
    void set_service_context(CORBA::ULong id, CORBA::Long flags, const OctetSeq &data);
    // A new copy, owned by the caller; CORBA::BAD_PARAM for an absent id.
    OctetSeq *get_service_context(CORBA::ULong id, CORBA::Long flags);
    // The last entry takes the removed one's place.
    void remove_service_context(CORBA::ULong id);
    CORBA::Boolean has_service_context(CORBA::ULong id);

    void set_context(Root_ptr interceptor, Context_ptr ctx);
    // A new reference, nil when the interceptor stored nothing.
    Context_ptr get_context(Root_ptr interceptor);

    static LWRootRequest_ptr _duplicate(LWRootRequest_ptr r);
    static LWRootRequest_ptr _nil() { return nullptr; }
    static LWRootRequest_ptr _narrow(LWRootRequest_ptr r) { return _duplicate(r); }

protected:
    ObjVar<CORBA::Object> &_obj;
    CORBA::String_var &_req;
    IOP::ServiceContextList &_svc;
    std::map<Root_ptr, ObjVar<Context> > _ctx;

private:
    LWRootRequest(const LWRootRequest &) = delete;
    LWRootRequest &operator=(const LWRootRequest &) = delete;
};

// Handle of a client request; the dynamic request is not counted and is
// nil for a static request.
class LWRequest : public LWRootRequest {
public:
    LWRequest(ObjVar<CORBA::Object> &target, CORBA::String_var &operation,
              IOP::ServiceContextList &svc, CORBA::Request *req);
    ~LWRequest() override;
    const char *_repoid() const override;
    // A new reference, nil for a static request.
    CORBA::Request *request();

    static LWRequest_ptr _duplicate(LWRequest_ptr r);
    static LWRequest_ptr _nil() { return nullptr; }
    static LWRequest_ptr _narrow(LWRootRequest_ptr r);

private:
    CORBA::Request *_request;
};

namespace detail {
// Storage of a server handle's own target and operation, built before the
// base that refers to them.
struct ServerRequestStore {
    ObjVar<CORBA::Object> _own_obj;
    CORBA::String_var _own_op;
};
}  // namespace detail

// Handle of a server request: keeps its own duplicate of the target and
// copy of the operation name.
class LWServerRequest : private detail::ServerRequestStore, public LWRootRequest {
public:
    LWServerRequest(CORBA::Object_ptr target, const char *operation,
                    IOP::ServiceContextList &svc, CORBA::ServerRequest *req);
    ~LWServerRequest() override;
    const char *_repoid() const override;
    // A new reference, nil for a static server request.
    CORBA::ServerRequest *request();

    static LWServerRequest_ptr _duplicate(LWServerRequest_ptr r);
    static LWServerRequest_ptr _nil() { return nullptr; }
    static LWServerRequest_ptr _narrow(LWRootRequest_ptr r);

private:
    CORBA::ServerRequest *_request;
};

// What the five interceptor classes share: listing by priority, the
// repository id and the reference operations.  A list holds plain
// pointers, highest priority first, the latest of equal priorities first.
#define DOVA_INTERCEPTOR_COMMON(C)                 \
public:                                            \
    C();                                           \
    explicit C(CORBA::ULong prio);                 \
    ~C() override;                                 \
    const char *_repoid() const override;          \
    void activate(CORBA::ULong prio) override;     \
    void deactivate() override;                    \
    static C##_ptr _duplicate(C##_ptr i);          \
    static C##_ptr _nil() { return nullptr; }      \
    static C##_ptr _narrow(Root_ptr r);            \
                                                   \
private:                                           \
    static std::vector<C *> *_interceptors;        \
    static std::vector<C *> &_ics();               \
    friend struct ChainAccess;

struct ChainAccess;

class ClientInterceptor : public Root {
    DOVA_INTERCEPTOR_COMMON(ClientInterceptor)
public:
    typedef Status (ClientInterceptor::*RequestHook)(LWRequest_ptr, CORBA::Environment *);
    typedef Status (ClientInterceptor::*MessageHook)(CORBA::Buffer *, CORBA::Environment *);

    virtual Status initialize_request(LWRequest_ptr req, CORBA::Environment *env);
    virtual Status after_marshal(LWRequest_ptr req, CORBA::Environment *env);
    virtual Status output_message(CORBA::Buffer *buf, CORBA::Environment *env);
    virtual Status input_message(CORBA::Buffer *buf, CORBA::Environment *env);
    virtual Status before_unmarshal(LWRequest_ptr req, CORBA::Environment *env);
    virtual Status finish_request(LWRequest_ptr req, CORBA::Environment *env);

    static CORBA::Boolean _exec(LWRequest_ptr req, CORBA::Environment *env, RequestHook hook);
    static CORBA::Boolean _exec(CORBA::Buffer *buf, CORBA::Environment *env, MessageHook hook);
    static CORBA::Boolean _exec_initialize_request(LWRequest_ptr req, CORBA::Environment *env);
    static CORBA::Boolean _exec_after_marshal(LWRequest_ptr req, CORBA::Environment *env);
    static CORBA::Boolean _exec_before_unmarshal(LWRequest_ptr req, CORBA::Environment *env);
    static CORBA::Boolean _exec_finish_request(LWRequest_ptr req, CORBA::Environment *env);
    static CORBA::Boolean _exec_output_message(CORBA::Buffer *buf, CORBA::Environment *env);
    static CORBA::Boolean _exec_input_message(CORBA::Buffer *buf, CORBA::Environment *env);

    // TRUE when no client interceptor is listed.
    static CORBA::Boolean _idle();
    // Nil when no client interceptor is listed; else a new handle bound to
    // the caller's holders (the caller owns the reference).
    static LWRequest_ptr _create_request(ObjVar<CORBA::Object> &target,
                                         CORBA::String_var &operation,
                                         IOP::ServiceContextList &svc, CORBA::Request *req);
};

class ServerInterceptor : public Root {
    DOVA_INTERCEPTOR_COMMON(ServerInterceptor)
public:
    typedef Status (ServerInterceptor::*RequestHook)(LWServerRequest_ptr, CORBA::Environment *);
    typedef Status (ServerInterceptor::*MessageHook)(CORBA::Buffer *, CORBA::Environment *);

    virtual Status input_message(CORBA::Buffer *buf, CORBA::Environment *env);
    virtual Status initialize_request(LWServerRequest_ptr req, CORBA::Environment *env);
    virtual Status after_unmarshal(LWServerRequest_ptr req, CORBA::Environment *env);
    virtual Status before_marshal(LWServerRequest_ptr req, CORBA::Environment *env);
    virtual Status finish_request(LWServerRequest_ptr req, CORBA::Environment *env);
    virtual Status output_message(CORBA::Buffer *buf, CORBA::Environment *env);

    static CORBA::Boolean _exec(LWServerRequest_ptr req, CORBA::Environment *env,
                                RequestHook hook);
    static CORBA::Boolean _exec(CORBA::Buffer *buf, CORBA::Environment *env, MessageHook hook);
    static CORBA::Boolean _exec_initialize_request(LWServerRequest_ptr req,
                                                   CORBA::Environment *env);
    static CORBA::Boolean _exec_after_unmarshal(LWServerRequest_ptr req, CORBA::Environment *env);
    static CORBA::Boolean _exec_before_marshal(LWServerRequest_ptr req, CORBA::Environment *env);
    static CORBA::Boolean _exec_finish_request(LWServerRequest_ptr req, CORBA::Environment *env);
    static CORBA::Boolean _exec_input_message(CORBA::Buffer *buf, CORBA::Environment *env);
    static CORBA::Boolean _exec_output_message(CORBA::Buffer *buf, CORBA::Environment *env);

    static CORBA::Boolean _idle();
    // Nil when no server interceptor is listed; else a new handle with its
    // own copies of target and operation, bound to the caller's list.
    static LWServerRequest_ptr _create_request(CORBA::Object_ptr target, const char *operation,
                                               IOP::ServiceContextList &svc,
                                               CORBA::ServerRequest *req);
};

// Start-up hook, run by CORBA::ORB_init after the ORB is made.  Unlike the
// other families, an init interceptor made without a priority is listed
// at once with priority 0: start-up hooks are static objects that nothing
// activates later.
class InitInterceptor : public Root {
    DOVA_INTERCEPTOR_COMMON(InitInterceptor)
public:
    virtual Status initialize(CORBA::ORB_ptr orb, const char *orbid, int &argc, char **argv);

    static CORBA::Boolean _exec_initialize(CORBA::ORB_ptr orb, const char *orbid, int &argc,
                                           char **argv);
};

class BOAInterceptor : public Root {
    DOVA_INTERCEPTOR_COMMON(BOAInterceptor)
public:
    virtual Status restore(CORBA::Object_ptr obj);
    virtual Status create(CORBA::Object_ptr obj);
    virtual Status bind(const char *repoid, const OctetSeq &tag);

    static CORBA::Boolean _exec_restore(CORBA::Object_ptr obj);
    static CORBA::Boolean _exec_create(CORBA::Object_ptr obj);
    static CORBA::Boolean _exec_bind(const char *repoid, const OctetSeq &tag);
};

class ConnInterceptor : public Root {
    DOVA_INTERCEPTOR_COMMON(ConnInterceptor)
public:
    virtual Status client_connect(const char *addr);
    virtual Status client_disconnect(const char *addr);

    static CORBA::Boolean _exec_client_connect(const char *addr);
    static CORBA::Boolean _exec_client_disconnect(const char *addr);
    // No connection interceptor is registered: nobody needs the peer text.
    static CORBA::Boolean _idle();
};

#undef DOVA_INTERCEPTOR_COMMON

}  // namespace Interceptor

namespace CORBA {
inline void release(Interceptor::Root_ptr r)
{
    if (r && r->_deref())
        delete r;
}
inline void release(Interceptor::Context_ptr c)
{
    if (c && c->_deref())
        delete c;
}
inline void release(Interceptor::LWRootRequest_ptr r)
{
    if (r && r->_deref())
        delete r;
}
}  // namespace CORBA

#endif
