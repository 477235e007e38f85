// The dynamic skeleton interface: the server request of dynamic servants
// and the dynamic servant base.
#include <dova/codec.h>
#include <dova/dsi.h>

#include <memory>
#include <ostream>

#include <dova/context.h>
#include <dova/logger.h>
#include <dova/minor.h>
#include <dova/orb.h>
#include <dova/principal.h>
#include <dova/static_request.h>
#include <dova/typecode.h>
#include <dova/gen/ir.h>

#include "interception.h"
#include "orb_services.h"

using DOVA::Logger;

namespace CORBA {

ServerRequestBase::~ServerRequestBase() {}

namespace {

void warn(const char *text)
{
    if (Logger::IsLogged(Logger::Warning)) {
        DOVAMT::AutoDebugLock lock;
        Logger::Stream(Logger::Warning) << "Warning: " << text << std::endl;
    }
}

}  // namespace

// Target and request are duplicated and released in the destructor; rec and oa are kept as plain
// pointers, so they must outlive this object.
ServerRequest::ServerRequest(ORBRequest *req, Object_ptr target, ORBInvokeRec *rec,
                             ObjectAdapter *oa, Principal_ptr pr)
    : _oa(oa), _rec(rec), _obj(Object::_duplicate(target)), _req(ORBRequest::_duplicate(req)),
      _params(nullptr), _ctx(nullptr), _env(pr), _iceptreq(nullptr), _aborted(FALSE),
      _have_params(FALSE)
{
    // Without an installed layer the handle stays null, and the later hook runs and its release do
    // nothing.
    if (DOVA::Interception *ic = DOVA::interception())
        _iceptreq = ic->server_request(target, req->op_name(), *req->context(), this);
}

// Destroying the request is what sends the answer: out values or exception are written first, then
// the adapter is told the status. Whoever holds the request must therefore delete it only after
// the servant has set its outcome.
ServerRequest::~ServerRequest()
{
    // The interceptors' handle hands out counted references to this
    // request while its ending hooks run: a duplicate and release there must
    // not reach zero (and this destructor) again.
    _ref();
    if (!_cancelled) {
        // The handle was given this same list, so it is emptied before the BeforeMarshal hook;
        // clearing it afterwards would lose any context a hook adds.
        _req->context()->length(0);
        // A request aborted earlier skips this hook and FinishRequest, but its answer is still
        // written and sent.
        if (!_aborted && !DOVA::run_server_hook(DOVA::ServerHook::BeforeMarshal, _iceptreq, &_env))
            _aborted = TRUE;
        // Must come before the exception is read: a failed encoding puts a MARSHAL exception into
        // _env, and the status below then becomes InvSysEx instead of InvOk.
        set_out_args();
        Exception *ex = _env.exception();
        InvokeStatus st = InvOk;
        if (ex)
            st = SystemException::_downcast(ex) ? InvSysEx : InvUsrEx;
        if (_rec && _rec->requestinfo())
            DOVA::interception()->servant_exception(_rec, ex);
        if (_oa) {
            // Nothing may leave a destructor; the adapter reports its own
            // failures to the ORB.
            try {
                _oa->answer_invoke(_rec, _obj, _req, st);
            } catch (...) {
                if (Logger::IsLogged(Logger::Error)) {
                    DOVAMT::AutoDebugLock lock;
                    Logger::Stream(Logger::Error)
                        << "Error: exception while answering a ServerRequest" << std::endl;
                }
            }
        }
        if (!_aborted)
            DOVA::run_server_hook(DOVA::ServerHook::FinishRequest, _iceptreq, &_env);
    }
    DOVA::release_request(_iceptreq);
    CORBA::release(_params);
    CORBA::release(_ctx);
    CORBA::release(_obj);
    CORBA::release(_req);
}

const char *ServerRequest::operation()
{
    return _req->op_name();
}

const char *ServerRequest::op_name()
{
    return _req->op_name();
}

Boolean ServerRequest::abort_with(Exception *ex)
{
    _env.exception(ex);
    _aborted = TRUE;
    return FALSE;
}

// Takes over list, which the destructor releases, and may be called once per request. FALSE means
// the servant should not carry out the operation: a hook stopped it, decoding failed, or an
// interceptor forwarded or failed it.
Boolean ServerRequest::params(NVList_ptr list)
{
    if (_have_params)
        ::dova_assert(__FILE__, __LINE__);
    _have_params = TRUE;
    _params = list;
    if (!_params)
        _params = new NVList(0);
    if (!DOVA::run_server_hook(DOVA::ServerHook::InitializeRequest, _iceptreq, &_env)) {
        _aborted = TRUE;
        return FALSE;
    }

    // Kept in a local until decoding succeeds, so the failure paths release it and _ctx stays null
    // for the destructor.
    Context_ptr ctx = nullptr;
    bool ok;
    try {
        ok = _req->get_in_args(_params, ctx);
    } catch (SystemException &ex) {
        // A value without a registered factory.
        CORBA::release(ctx);
        // The caught exception ends with this handler, so the environment gets a clone.
        return abort_with(ex._clone());
    }
    if (!ok) {
        CORBA::release(ctx);
        warn("cannot decode args in ServerRequest::params");
        return abort_with(DOVA::Refusal::exception_of(_req->refusal(), COMPLETED_NO, "arguments"));
    }
    _ctx = ctx;
    if (!DOVA::run_server_hook(DOVA::ServerHook::AfterUnmarshal, _iceptreq, &_env)) {
        _aborted = TRUE;
        return FALSE;
    }

    Exception *ex = nullptr;
    DOVA::ServerArgs args;
    args.nvargs = _params;
    args.ctx = _ctx;
    // _obj goes in by reference: a forward releases the old target and stores the new one there.
    switch (DOVA::run_receive_request(_rec, _oa, _obj, _req, args, ex)) {
    case DOVA::ReceiveContinue:
        return TRUE;
    case DOVA::ReceiveForwarded:
        // Answered: destruction writes and answers nothing more.
        _cancelled = TRUE;
        return FALSE;
    case DOVA::ReceiveFailed:
        break;
    }
    return abort_with(ex);
}

// Looks the operation up by name in the target's interface; the result is nil without an interface
// or when the name found there is not an operation.
OperationDef_ptr ServerRequest::op_def()
{
    InterfaceDef_var iface = _obj ? _obj->_get_interface() : nullptr;
    if (!iface.in())
        return nullptr;
    Contained_var c = iface->lookup(op_name());
    return OperationDef::_narrow(c.in());
}

// The context stays owned by this request, so the caller must not release it. It is null when the
// call carried none.
Context_ptr ServerRequest::ctx() const
{
    if (!_have_params)
        ::dova_assert(__FILE__, __LINE__);
    return _ctx;
}

void ServerRequest::set_result(const Any &val)
{
    _res.reset(new Any(val));
}

// Takes ownership of val, where set_result copies. The exception is cleared because set_out_args
// looks at it first and would otherwise answer with it.
void ServerRequest::result(Any *val)
{
    _env.clear();
    _res.reset(val);
}

void ServerRequest::set_exception(const Any &val)
{
    _res.reset();
    TypeCode_var t = val.type();
    // Aliases are stripped first, so a typedef of an exception type passes the check too.
    const TypeCode *u = t.in() ? t->unalias() : nullptr;
    if (!u || u->kind() != tk_except)
        ::dova_assert(__FILE__, __LINE__);
    // Decoding works on a copy, leaving the caller's const Any untouched.
    Any copy(val);
    Exception *ex = Exception::_decode(copy);
    if (!ex)
        ::dova_assert(__FILE__, __LINE__);
    _env.exception(ex);
}

void ServerRequest::exception(Any *val)
{
    set_exception(*val);
    delete val;
}

void ServerRequest::exception(Exception *ex)
{
    _env.exception(ex);
}

// An exception wins over any result. With neither an exception nor a call to params, nothing is
// written.
void ServerRequest::set_out_args()
{
    if (Exception *ex = _env.exception()) {
        _req->set_out_args(ex);
        return;
    }
    if (!_have_params)
        return;
    if (_rec && _rec->requestinfo()) {
        TypeCode_var t = _res ? _res->type() : TypeCode::_nil();
        // A void or null result is reported to the interceptors as no result: with a tk_void Any,
        // has is false and they get nullptr, while the encoder below still receives the Any.
        const bool has = t.in() && t->kind() != tk_void && t->kind() != tk_null;
        DOVA::ServerArgs args;
        args.nvargs = _params;
        DOVA::interception()->servant_results(_rec, has ? _res.get() : nullptr, args);
    }
    bool ok;
    try {
        ok = _req->set_out_args(_res.get(), _params);
    } catch (SystemException &) {
        ok = false;
    }
    if (!ok) {
        warn("cannot ServerRequest::set_out_args");
        // COMPLETED_YES because the servant has already done its work; only the reply could not be
        // encoded.
        MARSHAL m(DOVA::Minor::Unspecified, COMPLETED_YES);
        _req->set_out_args(&m);
        // The answer is this exception, not a success: the environment
        // holds it so that the status and the interceptors agree.
        _env.exception(m._clone());
    }
}

// ------------------------------------------------ DynamicImplementation

DynamicImplementation::DynamicImplementation() {}

DynamicImplementation::~DynamicImplementation() {}

// The caller gets a heap object and must delete it, since deletion sends the answer; doinvoke does
// not.
ServerRequestBase *DynamicImplementation::make_request(ORBRequest *req, Object_ptr target,
                                                       ORBInvokeRec *rec, ObjectAdapter *oa,
                                                       Principal_ptr pr)
{
    return new ServerRequest(req, target, rec, oa, pr);
}

void DynamicImplementation::doinvoke(ServerRequestBase *req, Environment &env)
{
    ServerRequest *sr = dynamic_cast<ServerRequest *>(req);
    if (!sr)
        ::dova_assert(__FILE__, __LINE__);
    invoke(sr, env);
}

}  // namespace CORBA

namespace DOVA {

// obj changes only on ReceiveForwarded and ex is set only on ReceiveFailed, so a caller reads each
// just in that case.
ReceiveOutcome run_receive_request(CORBA::ORBInvokeRec *rec, CORBA::ObjectAdapter *oa,
                                   CORBA::Object_ptr &obj, CORBA::ORBRequest *req,
                                   const ServerArgs &args, CORBA::Exception *&ex)
{
    using namespace CORBA;
    // Only when someone can observe it.
    if (!rec || !rec->requestinfo())
        return ReceiveContinue;
    InterceptOutcome out;
    interception()->receive_request(rec, oa, obj, args, out);
    switch (out.status) {
    case InvOk:
        return ReceiveContinue;
    case InvForward: {
        // _retn hands the reference over without a count change, so obj owns it and only the old
        // target is released.
        Object_ptr to = out.forward._retn();
        CORBA::release(obj);
        obj = to;
        // A nil forward target has no ORB to ask, so the process-wide one answers.
        ORB_ptr orb = obj ? obj->_orbnc() : get_process_orb();
        orb->answer_invoke(rec, InvForward, obj, req, 0);
        return ReceiveForwarded;
    }
    default:
        // Ownership leaves the outcome before it is destroyed; ServerRequest::params passes the
        // pointer on to its environment.
        ex = out.ex.release();
        return ReceiveFailed;
    }
}

}  // namespace DOVA

