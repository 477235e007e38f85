// The dynamic invocation interface: named values and their lists, the
// lists of exception types and context names of an operation, and the
// client request an application builds at run time (CORBA::Request) with
// its face towards the ORB (DOVA::LocalRequest).
//
// Also here: the exception holder CORBA::Environment that every request
// kind shares.
#ifndef DOVA_DII_H
#define DOVA_DII_H

#include <string>
#include <vector>

#include <dova/types.h>
#include <dova/magic.h>
#include <dova/any.h>
#include <dova/object.h>
#include <dova/adapter.h>
#include <dova/principal.h>
#include <dova/static.h>
#include <dova/string.h>

namespace CORBA {

typedef Context *Context_ptr;

// Holder of one exception and a principal, used by every request kind.
// The principal is counted: an environment keeps it alive.
class Environment : public ServerlessObject {
public:
    // A duplicate of the principal is kept (nil allowed).
    explicit Environment(Principal_ptr pr = nullptr);
    ~Environment();

    // Still owned by the environment.
    Exception *exception() const { return _ex; }
    // Deletes the held exception and takes ownership of ex (null allowed).
    void exception(Exception *ex);
    void clear();
    // Not duplicated.
    Principal_ptr principal() const { return _pr; }

    static Environment *_duplicate(Environment *e)
    {
        if (e)
            e->_ref();
        return e;
    }
    static Environment *_nil() { return nullptr; }

private:
    Environment(const Environment &) = delete;
    Environment &operator=(const Environment &) = delete;

    Exception *_ex;
    Principal_ptr _pr;
};

typedef Environment *Environment_ptr;

inline void release(Environment_ptr e)
{
    if (e && e->_deref())
        delete e;
}

// Argument direction flags; in-values are those hitting ARG_IN | ARG_INOUT,
// out-values those hitting ARG_OUT | ARG_INOUT.
const Flags ARG_IN = 1;
const Flags ARG_OUT = 2;
const Flags ARG_INOUT = 4;
// get_values: only the context's own properties.
const Flags CTX_RESTRICT_SCOPE = 2;

// One named, flagged value.
class NamedValue : public ServerlessObject {
public:
    NamedValue();
    NamedValue(const char *name, Flags flags);
    NamedValue(const char *name, const Any &value, Flags flags);
    virtual ~NamedValue();
    NamedValue &operator=(const NamedValue &nv);

    // Null for a default-constructed value.
    const char *name() const { return _name; }
    // The held Any; the caller may fill it in place.
    Any *value() { return &_value; }
    const Any *value() const { return &_value; }
    Flags flags() const { return _flags; }

    static NamedValue_ptr _duplicate(NamedValue_ptr nv)
    {
        if (nv)
            nv->_ref();
        return nv;
    }
    static NamedValue_ptr _nil() { return nullptr; }

private:
    NamedValue(const NamedValue &) = delete;

    char *_name;
    Any _value;
    Flags _flags;
};

inline void release(NamedValue_ptr nv)
{
    if (nv && nv->_deref())
        delete nv;
}

inline Boolean is_nil(NamedValue_ptr nv)
{
    return nv == nullptr;
}

// An ordered list of named values; owns one reference to each.
class NVList : public ServerlessObject {
public:
    // count is a capacity: the list starts empty.
    explicit NVList(ULong count = 0);
    virtual ~NVList();

    ULong count() const;
    // The entries returned are not duplicated.
    NamedValue_ptr add(Flags flags);
    NamedValue_ptr add_item(const char *name, Flags flags);
    NamedValue_ptr add_value(const char *name, const Any &value, Flags flags);
    NamedValue_ptr add_item_consume(char *name, Flags flags);
    NamedValue_ptr add_value_consume(char *name, Any *value, Flags flags);
    // Not duplicated; Bounds for i >= count().
    NamedValue_ptr item(ULong i);
    void remove(ULong i);

    // Copies the values of the entries hitting mask from src, in order;
    // entries that miss it are skipped on both sides.  False when the two
    // lists do not match (the common prefix is copied).
    Boolean copy(NVList_ptr src, Flags mask);

    static NVList_ptr _duplicate(NVList_ptr l)
    {
        if (l)
            l->_ref();
        return l;
    }
    static NVList_ptr _nil() { return nullptr; }

private:
    NVList(const NVList &) = delete;
    NVList &operator=(const NVList &) = delete;

    NamedValue_ptr append(NamedValue_ptr nv);

    std::vector<NamedValue_ptr> _vec;
};

inline void release(NVList_ptr l)
{
    if (l && l->_deref())
        delete l;
}

inline Boolean is_nil(NVList_ptr l)
{
    return l == nullptr;
}

// The user-exception types an operation may raise.
class ExceptionList : public ServerlessObject {
public:
    ExceptionList() {}
    virtual ~ExceptionList();

    ULong count() const;
    void add(TypeCode_ptr tc);          // a duplicate
    void add_consume(TypeCode_ptr tc);  // the caller's reference
    // A new reference each time; Bounds for i >= count().
    TypeCode_ptr item(ULong i);
    void remove(ULong i);

    static ExceptionList_ptr _duplicate(ExceptionList_ptr l)
    {
        if (l)
            l->_ref();
        return l;
    }
    static ExceptionList_ptr _nil() { return nullptr; }

private:
    ExceptionList(const ExceptionList &) = delete;
    ExceptionList &operator=(const ExceptionList &) = delete;

    std::vector<TypeCode_ptr> _vec;
};

inline void release(ExceptionList_ptr l)
{
    if (l && l->_deref())
        delete l;
}

inline Boolean is_nil(ExceptionList_ptr l)
{
    return l == nullptr;
}

// The context names or patterns an operation sends.
class ContextList : public ServerlessObject {
public:
    ContextList() {}
    virtual ~ContextList();

    ULong count() const;
    // BAD_PARAM for a null string.
    void add(const char *ctx);
    void add_consume(char *ctx);
    // Still owned by the list; Bounds for i >= count().
    const char *item(ULong i);
    void remove(ULong i);

    static ContextList_ptr _duplicate(ContextList_ptr l)
    {
        if (l)
            l->_ref();
        return l;
    }
    static ContextList_ptr _nil() { return nullptr; }

private:
    ContextList(const ContextList &) = delete;
    ContextList &operator=(const ContextList &) = delete;

    std::vector<std::string> _vec;
};

inline void release(ContextList_ptr l)
{
    if (l && l->_deref())
        delete l;
}

inline Boolean is_nil(ContextList_ptr l)
{
    return l == nullptr;
}

typedef ObjVar<NamedValue> NamedValue_var;
typedef ObjVar<Environment> Environment_var;
typedef ObjVar<NVList> NVList_var;
typedef ObjVar<ExceptionList> ExceptionList_var;
typedef ObjVar<ContextList> ContextList_var;

class Request;

// Told once when a deferred request is answered; event 0.
class RequestCallback {
public:
    virtual ~RequestCallback();
    virtual void callback(Request_ptr req, ULong ev) = 0;
};

}  // namespace CORBA

namespace Interceptor {
class LWRequest;
}

namespace DOVA {

// The ORBRequest face of a CORBA::Request: the ORB, the adapters and the
// protocol layers read the in-arguments from the request's NVList and
// store the outcome back into the request.  Owned by its request.
class LocalRequest : public CORBA::ORBRequest {
public:
    explicit LocalRequest(CORBA::Request *req);
    ~LocalRequest() override;

    CORBA::Request *request() const { return _req; }
    CORBA::Boolean have_result() const { return _have_result; }
    CORBA::Boolean have_exception() const { return _have_exception; }

    const char *op_name() override;
    CORBA::Boolean get_in_args(CORBA::DataEncoder *ec) override;
    CORBA::Boolean get_in_args(CORBA::StaticAnyList *iargs, CORBA::Context_ptr &ctx) override;
    CORBA::Boolean get_in_args(CORBA::NVList_ptr iargs, CORBA::Context_ptr &ctx) override;
    CORBA::Boolean get_out_args(CORBA::DataEncoder *ec, CORBA::Boolean &is_except) override;
    CORBA::Boolean get_out_args(CORBA::StaticAny *res, CORBA::StaticAnyList *oargs,
                                CORBA::Exception *&ex) override;
    CORBA::Boolean get_out_args(CORBA::Any *res, CORBA::NVList_ptr oargs,
                                CORBA::Exception *&ex) override;
    CORBA::Boolean set_out_args(CORBA::DataDecoder *dc, CORBA::Boolean is_except) override;
    void set_out_args(CORBA::Exception *ex) override;
    CORBA::Boolean set_out_args(CORBA::StaticAny *res, CORBA::StaticAnyList *oargs) override;
    CORBA::Boolean set_out_args(CORBA::Any *res, CORBA::NVList_ptr oargs) override;
    CORBA::Boolean copy_out_args(CORBA::ORBRequest *other) override;
    CORBA::Boolean copy_in_args(CORBA::ORBRequest *other) override;
    const char *type() override;

    // The request is gone: nothing may reach it any more.
    void detach() { _req = nullptr; }

private:
    CORBA::Request *_req;
    CORBA::Boolean _have_exception;
    CORBA::Boolean _have_result;
};

}  // namespace DOVA

namespace CORBA {

// The client request of the dynamic invocation interface.  System
// exceptions of the call are raised from invoke and get_response; user
// exceptions stay in env(), narrowed against exceptions().
class Request : public ServerlessObject, public ORBCallback {
public:
    // Forward answers, addressing-disposition answers and fall-backs after
    // a failed forward each send once more; after this many attempts the
    // call ends with TRANSIENT (minor 0, COMPLETED_NO).
    static constexpr ULong max_attempts = 16;

    // BAD_PARAM for a nil target or a null operation, OBJECT_NOT_EXIST for
    // a destroyed target, NO_IMPLEMENT for a target without an IOR.  The
    // given objects are duplicated, missing ones made new.
    Request(Object_ptr target, Context_ptr ctx, const char *op, NVList_ptr args,
            NamedValue_ptr result, Flags flags = 0);
    Request(Object_ptr target, Context_ptr ctx, const char *op, NVList_ptr args,
            NamedValue_ptr result, ExceptionList_ptr exceptions, ContextList_ptr contexts,
            Flags flags = 0);
    Request(Object_ptr target, const char *op);
    virtual ~Request();

    Object_ptr target() const { return _target.in(); }
    const char *operation() const { return _opname.in(); }
    NVList_ptr arguments();
    NamedValue_ptr result() const { return _result; }
    Environment_ptr env() const { return _env; }
    ExceptionList_ptr exceptions() const { return _exceptions; }
    ContextList_ptr contexts() const { return _contexts; }
    Context_ptr ctx() const { return _ctx; }
    void ctx(Context_ptr c);
    Flags flags() const { return _flags; }

    Any &return_value() { return *_result->value(); }
    // The type a reply's result is decoded as.
    void set_return_type(TypeCode_ptr tc);

    Any &add_in_arg();
    Any &add_in_arg(const char *name);
    Any &add_inout_arg();
    Any &add_inout_arg(const char *name);
    Any &add_out_arg();
    Any &add_out_arg(const char *name);

    void invoke();
    void send_oneway();
    void send_deferred(RequestCallback *cb = nullptr);
    void get_response(Boolean block = TRUE);
    // True once nothing is pending any more.  Never turns the dispatcher:
    // a program that polls lets the ORB run for the answer to arrive.
    Boolean poll_response();
    Boolean pending() const { return _pending; }
    // True while invoke runs (its answer is not one for get_next_response).
    Boolean in_invoke() const { return _in_invoke; }
    // How many attempts the last call took.
    ULong attempts() const { return _attempts; }

    // ORBCallback.
    Boolean waitfor(ORB_ptr orb, ORBInvokeRec *rec, Event ev, Long tmout = -1) override;
    void notify(ORB_ptr orb, ORBInvokeRec *rec, Event ev) override;

    static Request_ptr _duplicate(Request_ptr r)
    {
        if (r)
            r->_ref();
        return r;
    }
    static Request_ptr _nil() { return nullptr; }

private:
    friend class DOVA::LocalRequest;

    Request(const Request &) = delete;
    Request &operator=(const Request &) = delete;

    void init(Object_ptr target, Context_ptr ctx, const char *op, NVList_ptr args,
              NamedValue_ptr result, ExceptionList_ptr exceptions, ContextList_ptr contexts,
              Flags flags);
    // Narrows a user exception against the exception list; false when its
    // data cannot be read as the listed type (MARSHAL, raised).
    bool decode_user_exception();
    // One more attempt after a forward, an addressing disposition or a
    // fall-back; false (with TRANSIENT in the environment) past the limit.
    bool resend();

    ObjVar<Object> _target;
    Context_ptr _ctx;
    String_var _opname;
    NVList_ptr _args;
    NamedValue_ptr _result;
    Flags _flags;
    ExceptionList_ptr _exceptions;
    ContextList_ptr _contexts;
    Environment_ptr _env;
    ORBInvokeRec *_rec;
    Boolean _pending;
    DOVA::LocalRequest *_orbreq;
    RequestCallback *_cb;
    // The handle of the library's own client interceptors; nil while none
    // is listed.
    Interceptor::LWRequest *_iceptreq;
    Boolean _in_invoke;
    ULong _attempts;
};

inline void release(Request_ptr r)
{
    if (r && r->_deref())
        delete r;
}

inline Boolean is_nil(Request_ptr r)
{
    return r == nullptr;
}

typedef ObjVar<Request> Request_var;

}  // namespace CORBA

#endif
