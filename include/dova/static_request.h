// The static invocation interface: the request a compiled client stub
// builds for one call (CORBA::StaticRequest), the request a compiled
// skeleton works on for one incoming call (CORBA::StaticServerRequest), the
// static servant base (CORBA::StaticImplementation) and the method
// dispatchers of servants that implement several interfaces.
//
// The exception holder CORBA::Environment comes with the dynamic
// invocation interface, the common base of server requests,
// CORBA::ServerRequestBase, with the dynamic skeleton interface.
#ifndef DOVA_STATIC_REQUEST_H
#define DOVA_STATIC_REQUEST_H

#include <string>
#include <vector>

#include <dova/types.h>
#include <dova/magic.h>
#include <dova/except.h>
#include <dova/buffer.h>
#include <dova/codec.h>
#include <dova/object.h>
#include <dova/adapter.h>
#include <dova/static.h>
#include <dova/dii.h>
#include <dova/dsi.h>
#include <dova/orb_thread.h>

namespace CORBA {

typedef Principal *Principal_ptr;
typedef ContextList *ContextList_ptr;

class StaticRequest;
class StaticServerRequest;

}  // namespace CORBA

namespace DOVA {

struct ClientCall;
enum class ClientHook;

// A user exception that reached a static request as reply data without a
// type the request knows (the stub named none, or the data do not decode as
// the one it named), so the request keeps the repository id and the
// undecoded members.  The stub decodes it with the exception's marshaller.
class StaticUserException : public CORBA::UserException {
public:
    // data: the reply from its start; pos: where the exception (its
    // repository id) begins.
    StaticUserException(const char *repoid, const CORBA::Octet *data, CORBA::ULong len,
                        CORBA::ULong align_base, CORBA::ULong pos, CORBA::ByteOrder bo);
    StaticUserException(const StaticUserException &o);
    ~StaticUserException() override;

    const char *_repoid() const override;
    void _encode(CORBA::DataEncoder &ec) const override;
    // Without its type there is no TypeCode to put into the Any: raises
    // UNKNOWN (UnlistedUserException, COMPLETED_MAYBE).
    void _encode_any(CORBA::Any &a) const override;
    CORBA::Exception *_clone() const override;
    void _throwit() const override;
    static StaticUserException *_downcast(CORBA::Exception *ex);

    // Reads the members into value, an exception object of the type that
    // info marshals (the marshaller of an exception reads its repository id
    // first, as a reply carries it).  False when the data do not decode;
    // why (when given) then holds the decoder's refusal.
    bool decode(CORBA::StaticTypeInfo *info, void *value, Refusal *why = nullptr) const;

private:
    std::string _id;
    std::vector<CORBA::Octet> _data;
    CORBA::ULong _align_base;
    CORBA::ULong _pos;
    CORBA::ByteOrder _bo;
};

// Room for an argument list: the storage the last request of this thread
// gave back, or room for several (most operations have few).
void take_arg_room(CORBA::StaticAnyList &l);
// A request that goes hands its list's storage to the next one.
void give_back_arg_room(CORBA::StaticAnyList &l);

// Appends one argument holder.
inline void add_arg(CORBA::StaticAnyList &l, CORBA::StaticAny *a)
{
    if (l.capacity() == 0)
        take_arg_room(l);
    l.push_back(a);
}

// The raising helper of compiled stubs: when req holds an exception,
// raises it.  A user exception is matched by repository id against the
// stub's list of exception types (one marshaller each; create makes an
// exception object of the type); an unlisted user exception raises
// CORBA::UNKNOWN (minor 0, COMPLETED_NO).  System exceptions are raised
// as they are.
struct StaticExceptionType {
    const char *repoid;
    CORBA::StaticTypeInfo *info;
};
void rethrow_static_request_exception(CORBA::StaticRequest &req,
                                      const StaticExceptionType *types, size_t ntypes);

}  // namespace DOVA

namespace CORBA {

// The request of one static call.  The stub owns the StaticAny objects
// and their values; the request keeps the outcome: results in the out and
// inout holders and the result holder, or an exception in exception().
// Nothing here raises the outcome of a call.  From construction to
// destruction the request holds the ORB for its thread (the reference it
// keeps is then never touched by two threads at once): built while another
// thread is inside the ORB, it raises BAD_INV_ORDER (OrbOtherThread).
class StaticRequest : private DOVA::OrbEntry, public ORBRequest {
public:
    // Forward answers, addressing-disposition answers and fall-backs after
    // a failed forward each send once more; after this many attempts the
    // call ends with TRANSIENT (minor 0, COMPLETED_NO).
    static constexpr ULong max_attempts = 16;

    // Raises NO_IMPLEMENT (minor 0, COMPLETED_NO) for a target without an
    // IOR (a locality-constrained object).
    StaticRequest(Object_ptr target, const char *op);
    ~StaticRequest() override;

    // Set-up, in the stub's order.  The flags of the holder are replaced.
    void add_in_arg(StaticAny *a);
    void add_out_arg(StaticAny *a);
    void add_inout_arg(StaticAny *a);
    void set_result(StaticAny *a) { _res = a; }
    // The request keeps its own reference (the stub may release its own
    // at once); a previous one is released.
    void set_context(Context_ptr ctx);
    void set_context_list(ContextList_ptr cl);
    // Not duplicated.
    Context_ptr ctx() const { return _ctx; }
    ContextList_ptr ctx_list() const { return _ctx_list; }

    // The user exceptions the operation declares, in the stub's list (kept
    // by pointer: it must outlive the call).  A reply's user exception of
    // one of these types is read into an object of its own type at once, so
    // the interceptors and the stub see the exception itself.
    void exception_types(const DOVA::StaticExceptionType *types, size_t ntypes)
    {
        _extypes = types;
        _nextypes = ntypes;
    }

    // The exception of the call, or null (owned by the request).
    Exception *exception();
    // Stores ex (ownership taken; a previous one is deleted).
    void exception(Exception *ex);

    // A two-way call that waits for the answer.
    void invoke();
    // A one-way call.
    void oneway();
    // Sends now; get_response waits for the answer later.
    void send_deferred();
    void get_response();
    // True while a deferred call is outstanding.
    Boolean deferred_outstanding() const { return _deferred != nullptr; }
    // Whether the outstanding deferred call has been answered; never turns
    // the dispatcher.
    Boolean poll_response();

    Object_ptr target() const { return _obj.in(); }
    StaticAnyList *arguments() { return &_args; }
    StaticAny *result() const { return _res; }
    // How many attempts the last call took.
    ULong attempts() const { return _attempts; }

    // ORBRequest.
    const char *op_name() override;
    Boolean get_in_args(DataEncoder *ec) override;
    Boolean get_in_args(StaticAnyList *iargs, Context_ptr &ctx) override;
    Boolean get_in_args(NVList_ptr iargs, Context_ptr &ctx) override;
    Boolean get_out_args(DataEncoder *ec, Boolean &is_except) override;
    Boolean get_out_args(StaticAny *res, StaticAnyList *oargs, Exception *&ex) override;
    Boolean get_out_args(Any *res, NVList_ptr oargs, Exception *&ex) override;
    Boolean set_out_args(DataDecoder *dc, Boolean is_except) override;
    void set_out_args(Exception *ex) override;
    Boolean set_out_args(StaticAny *res, StaticAnyList *oargs) override;
    Boolean set_out_args(Any *res, NVList_ptr oargs) override;
    Boolean copy_out_args(ORBRequest *other) override;
    Boolean copy_in_args(ORBRequest *other) override;
    const char *type() override;

    // Copies the values of the arguments that hit mask from src into dst;
    // arguments that do not hit it are skipped on either side.  reached,
    // when given, tells how many entries of dst were passed: those before
    // it that hit mask hold their new values.
    static Boolean copy(StaticAnyList *dst, StaticAnyList *src, ULong mask,
                        size_t *reached = nullptr);

private:
    StaticRequest(const StaticRequest &) = delete;
    StaticRequest &operator=(const StaticRequest &) = delete;

    Environment *env();
    // A new attempt: a new record (and, with client interceptors, new
    // request information and send_request); returns the record
    // invoke_async gave.  first: the call's first attempt, around which the
    // library's own interceptors run initialize_request and after_marshal;
    // null when one of them stopped the call.
    ORBInvokeRec *start_attempt(Object_ptr to, bool first = false);
    // One hook of the library's own client interceptors; true without a
    // handle.
    bool own_hook(DOVA::ClientHook h);
    // The interception side of one attempt's answer; true when the call is
    // to be sent again (the reference is prepared for it).
    bool answer(InvokeStatus st, Object_ptr fwd, ORBRequest *rep, Short ad, bool deferred,
                Object_ptr &resend_to);
    // Waits for and reacts to the answers of rec until the call is done;
    // false when an own interceptor stopped it before the answer was read.
    bool reply_loop(ORBInvokeRec *rec, bool deferred);
    // The portable client points' view of this request.
    void pi_call(DOVA::ClientCall &c);
    // A named-value list of one entry per argument, with the same flags.
    Boolean matches(NVList_ptr l);
    // ex, or an object of its own type in its place (ex deleted) when it is
    // a user exception of a declared type held by a stand-in.
    Exception *typed(Exception *ex);
    // Gives up what the result (when result is set) and the out and inout
    // arguments before index upto hold (strings, references): results
    // that are not handed to the caller must not stay behind.
    void drop_out_values(bool result, size_t upto);

    std::string _opname;
    StaticAnyList _args;
    StaticAny *_res;
    Context_ptr _ctx;
    Environment *_env;
    ContextList_ptr _ctx_list;
    ObjVar<Object> _obj;
    ORBInvokeRec *_deferred;
    // The portable interceptors' record of the attempt under way; nil
    // while no client request interceptor is registered.
    ObjVar<Object> _pinfo;
    ULong _attempts;
    const DOVA::StaticExceptionType *_extypes;
    size_t _nextypes;
    // The library's own interceptors' handle, bound to the target and to
    // the operation name held here (a hook may change either); null while
    // none is listed.
    Interceptor::LWRequest *_iceptreq;
    String_var _iceptop;
};

// The request a static skeleton works on for one incoming call.  It wraps
// the request the ORB delivered and answers the adapter when destroyed.
class StaticServerRequest : public ServerRequestBase {
public:
    StaticServerRequest(ORBRequest *req, Object_ptr target, ORBInvokeRec *rec,
                        ObjectAdapter *oa, Principal_ptr pr);
    ~StaticServerRequest() override;
    // One is made and freed per incoming call: the storage of the last one
    // freed on a thread serves the next one made there.
    static void *operator new(size_t n);
    static void operator delete(void *p, size_t n);

    const char *op_name();
    void add_in_arg(StaticAny *a);
    void add_out_arg(StaticAny *a);
    void add_inout_arg(StaticAny *a);
    void set_result(StaticAny *a) { _res = a; }
    // Ownership taken; a previous one is deleted.
    void set_exception(Exception *ex);
    Environment *environment() override { return &_env; }

    // True when the skeleton is to run the operation; false when the
    // outcome has been written already (the skeleton returns at once).
    Boolean read_args();
    void write_results();

    Context_ptr ctx() const { return _ctx; }
    ORBRequest *request() const { return _req; }
    Object_ptr target() const { return _obj; }
    StaticAnyList *arguments() { return &_args; }

private:
    StaticServerRequest(const StaticServerRequest &) = delete;
    StaticServerRequest &operator=(const StaticServerRequest &) = delete;

    // Stores ex and writes the outcome: an up-call that ends before the
    // operation ran.
    Boolean abort_with(Exception *ex);

    ObjectAdapter *_oa;
    Object_ptr _obj;
    Context_ptr _ctx;
    Environment _env;
    ORBRequest *_req;
    StaticAnyList _args;
    StaticAny *_res;
    ORBInvokeRec *_rec;
    // The library's own interceptors' handle; null while none is listed.
    Interceptor::LWServerRequest *_iceptreq;
    Boolean _aborted;
    // The results could not be written: the answer is a system exception
    // whatever the environment held before.
    Boolean _results_failed;
};

// Servant base of static skeletons: makes a StaticServerRequest for an
// incoming call and hands it to the skeleton's invoke.
class StaticImplementation : public virtual ImplementationBase {
public:
    StaticImplementation();
    ~StaticImplementation() override;

    ServerRequestBase *make_request(ORBRequest *req, Object_ptr target, ORBInvokeRec *rec,
                                    ObjectAdapter *oa, Principal_ptr pr) override;
    void doinvoke(ServerRequestBase *req, Environment &env) override;
    // The skeleton entry.
    virtual void invoke(StaticServerRequest *req, Environment &env) = 0;
};

// One interface's share of a static servant: handles the operations of
// that interface.
class StaticInterfaceDispatcher {
public:
    virtual ~StaticInterfaceDispatcher();
    // True when the operation belonged to this interface and was handled.
    virtual bool dispatch(StaticServerRequest *req, Environment &env) = 0;
};

// A servant that implements several interfaces: asks the dispatchers of
// its interfaces in registration order; the first that claims the
// operation handles it, and an operation none claims is answered
// BAD_OPERATION (minor 0, COMPLETED_NO).
class StaticMethodDispatcher : public StaticImplementation {
public:
    StaticMethodDispatcher();
    ~StaticMethodDispatcher() override;

    void invoke(StaticServerRequest *req, Environment &env) override;

protected:
    // Ownership taken.
    void register_dispatcher(StaticInterfaceDispatcher *d);

private:
    std::vector<StaticInterfaceDispatcher *> _dispatchers;
};

}  // namespace CORBA

// The dispatcher a skeleton class registers for its interface: forwards to
// the skeleton's own dispatch (request, environment).
template <class Skel>
class StaticInterfaceDispatcherWrapper : public CORBA::StaticInterfaceDispatcher {
public:
    explicit StaticInterfaceDispatcherWrapper(Skel *skel) : _skel(skel) {}
    bool dispatch(CORBA::StaticServerRequest *req, CORBA::Environment &env) override
    {
        return _skel->dispatch(req, env);
    }

private:
    Skel *_skel;
};

#endif
