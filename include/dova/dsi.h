// The dynamic skeleton interface: the request a dynamic servant works on
// for one incoming call (CORBA::ServerRequest) and the dynamic servant
// base (CORBA::DynamicImplementation).
//
// Also here: the common base of the server request kinds,
// CORBA::ServerRequestBase, which the static server requests share.
#ifndef DOVA_DSI_H
#define DOVA_DSI_H


#include <vector>

#include <dova/types.h>
#include <dova/any.h>
#include <dova/adapter.h>
#include <dova/context.h>
#include <dova/impl_base.h>
#include <dova/dii.h>
#include <dova/object.h>
#include <dova/principal.h>

namespace Interceptor {
class LWServerRequest;
}

namespace CORBA {

class ServerRequest;
typedef ServerRequest *ServerRequest_ptr;
class OperationDef;
typedef OperationDef *OperationDef_ptr;

// Common base of the server request kinds.  While cancelled is set the
// destruction of a server request neither writes results nor answers its
// adapter (it was answered already, or the adapter cancelled it).
class ServerRequestBase : public ServerlessObject {
public:
    ServerRequestBase() : _cancelled(FALSE) {}
    virtual ~ServerRequestBase();
    virtual Environment *environment() = 0;

    Boolean cancelled() const { return _cancelled; }
    void cancel() { _cancelled = TRUE; }

protected:
    Boolean _cancelled;

private:
    ServerRequestBase(const ServerRequestBase &) = delete;
    ServerRequestBase &operator=(const ServerRequestBase &) = delete;
};

inline void release(ServerRequestBase *r)
{
    if (r && r->_deref())
        delete r;
}

// One incoming call as a dynamic servant sees it.  The servant hands
// params a list typed for the operation; the in-values are read into it.
// Destroying the request writes the outcome into the delivered request and
// answers the adapter.
class ServerRequest : public ServerRequestBase {
public:
    ServerRequest(ORBRequest *req, Object_ptr target, ORBInvokeRec *rec, ObjectAdapter *oa,
                  Principal_ptr pr);
    ~ServerRequest() override;

    const char *operation();
    const char *op_name();
    // The delivered request.
    ORBRequest *request() const { return _req; }
    Object_ptr target() const { return _obj; }

    // Takes over the list's reference and fills its in and inout entries.
    // False when the call ends here (undecodable arguments, an interceptor
    // refused or forwarded it): the servant returns at once.  Once only.
    Boolean params(NVList_ptr list);
    void arguments(NVList_ptr &list) { params(list); }
    // The list given to params (not duplicated).
    NVList_ptr arguments() const { return _params; }
    // The operation context that came with the arguments; only after params.
    Context_ptr ctx() const;
    // The operation's definition in the target's interface, from the
    // Interface Repository; nil when it has none.  The caller owns it.
    OperationDef_ptr op_def();

    void set_result(const Any &val);
    // Takes ownership; clears the exception.
    void result(Any *val);
    Any *result() const { return _res.get(); }

    // The Any must hold an exception; the result is dropped.
    void set_exception(const Any &val);
    // The same, then deletes val.
    void exception(Any *val);
    // Ownership taken.
    void exception(Exception *ex);
    Exception *exception() const { return _env.exception(); }

    Environment *environment() override { return &_env; }

    static ServerRequest_ptr _duplicate(ServerRequest_ptr r)
    {
        if (r)
            r->_ref();
        return r;
    }
    static ServerRequest_ptr _nil() { return nullptr; }

private:
    ServerRequest(const ServerRequest &) = delete;
    ServerRequest &operator=(const ServerRequest &) = delete;

    Boolean abort_with(Exception *ex);
    void set_out_args();

    ObjectAdapter *_oa;
    ORBInvokeRec *_rec;
    Object_ptr _obj;
    ORBRequest *_req;
    NVList_ptr _params;
    Context_ptr _ctx;
    DOVA::Owned<Any> _res;
    Environment _env;
    // The handle of the library's own server interceptors; nil while none
    // is listed.
    Interceptor::LWServerRequest *_iceptreq;
    Boolean _aborted;
    Boolean _have_params;
};

inline void release(ServerRequest_ptr r)
{
    if (r && r->_deref())
        delete r;
}

// Servant base of dynamic skeletons: makes a ServerRequest for an incoming
// call and hands it to the servant's invoke.
class DynamicImplementation : public virtual ImplementationBase {
public:
    DynamicImplementation();
    ~DynamicImplementation() override;

    ServerRequestBase *make_request(ORBRequest *req, Object_ptr target, ORBInvokeRec *rec,
                                    ObjectAdapter *oa, Principal_ptr pr) override;
    void doinvoke(ServerRequestBase *req, Environment &env) override;
    // The skeleton entry.
    virtual void invoke(ServerRequest_ptr req, Environment &env) = 0;
};

// One interface's share of a dynamic servant: handles the operations of
// that interface.
class InterfaceDispatcher {
public:
    virtual ~InterfaceDispatcher();
    // True when the operation belonged to this interface and was handled.
    virtual bool dispatch(ServerRequest_ptr req, Environment &env) = 0;
};

// A dynamic servant that implements several interfaces: asks the
// dispatchers of its interfaces in registration order; the first that
// claims the operation handles it, and an operation none claims is
// answered BAD_OPERATION (minor 0, COMPLETED_NO).
class MethodDispatcher : public DynamicImplementation {
public:
    MethodDispatcher();
    ~MethodDispatcher() override;

    void invoke(ServerRequest_ptr req, Environment &env) override;

protected:
    // Ownership taken.
    void register_dispatcher(InterfaceDispatcher *d);

private:
    std::vector<InterfaceDispatcher *> _dispatchers;
};

}  // namespace CORBA

#endif
