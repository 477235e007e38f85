// The server side of static invocation: the request a skeleton works on
// for one incoming call, and the static servant base.
#include <memory>

#include <dova/codec.h>
#include <dova/static_request.h>

#include <new>
#include <ostream>
#include <typeinfo>

#include <dova/context.h>
#include <dova/logger.h>
#include <dova/minor.h>
#include <dova/orb.h>
#include <dova/typecode.h>

#include "interception.h"
#include "spare_storage.h"

using DOVA::Logger;

namespace CORBA {


void *StaticServerRequest::operator new(size_t n)
{
    return DOVA::SpareStorage<StaticServerRequest>::take(n);
}

void StaticServerRequest::operator delete(void *p, size_t n)
{
    DOVA::SpareStorage<StaticServerRequest>::give(p, n);
}

StaticServerRequest::StaticServerRequest(ORBRequest *req, Object_ptr target, ORBInvokeRec *rec,
                                         ObjectAdapter *oa, Principal_ptr pr)
    : _oa(oa), _obj(Object::_duplicate(target)), _ctx(nullptr), _env(pr),
      _req(ORBRequest::_duplicate(req)), _res(nullptr), _rec(rec), _iceptreq(nullptr),
      _aborted(FALSE), _results_failed(FALSE)
{
    DOVA::Interception *ic = DOVA::interception();
    if (ic && ic->own_server_hooks())
        _iceptreq = ic->server_request(target, req->op_name(), *req->context(), nullptr);
}

StaticServerRequest::~StaticServerRequest()
{
    if (!_cancelled) {
        Exception *ex = _env.exception();
        InvokeStatus st = InvOk;
        if (_results_failed || (ex && SystemException::_downcast(ex)))
            st = InvSysEx;
        else if (ex)
            st = InvUsrEx;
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
                        << "Error: exception while answering a StaticServerRequest" << std::endl;
                }
            }
        }
        if (_iceptreq && !_aborted)
            DOVA::run_server_hook(DOVA::ServerHook::FinishRequest, _iceptreq, &_env);
    }
    DOVA::release_request(_iceptreq);
    DOVA::give_back_arg_room(_args);
    CORBA::release(_ctx);
    CORBA::release(_obj);
    CORBA::release(_req);
}

const char *StaticServerRequest::op_name()
{
    return _req->op_name();
}

void StaticServerRequest::add_in_arg(StaticAny *a)
{
    a->flags(1);
    DOVA::add_arg(_args, a);
}

void StaticServerRequest::add_out_arg(StaticAny *a)
{
    a->flags(2);
    DOVA::add_arg(_args, a);
}

void StaticServerRequest::add_inout_arg(StaticAny *a)
{
    a->flags(4);
    DOVA::add_arg(_args, a);
}

void StaticServerRequest::set_exception(Exception *ex)
{
    _env.exception(ex);
}

Boolean StaticServerRequest::abort_with(Exception *ex)
{
    _aborted = TRUE;
    set_exception(ex);
    write_results();
    return FALSE;
}

Boolean StaticServerRequest::read_args()
{
    if (_iceptreq && !DOVA::run_server_hook(DOVA::ServerHook::InitializeRequest, _iceptreq, &_env)) {
        _aborted = TRUE;
        write_results();
        return FALSE;
    }
    Context_ptr ctx = nullptr;
    bool ok;
    try {
        ok = _req->get_in_args(&_args, ctx);
    } catch (SystemException &ex) {
        // A value without a registered factory.
        return abort_with(ex._clone());
    }
    if (!ok) {
        if (Logger::IsLogged(Logger::Error)) {
            DOVAMT::AutoDebugLock lock;
            Logger::Stream(Logger::Error) << "Error: cannot decode args in StaticServerRequest"
                                          << std::endl;
        }
        // The request's decoder names why (and logs it here, once).
        return abort_with(DOVA::Refusal::exception_of(_req->refusal(), COMPLETED_NO, "arguments"));
    }
    _ctx = ctx;
    if (_iceptreq && !DOVA::run_server_hook(DOVA::ServerHook::AfterUnmarshal, _iceptreq, &_env)) {
        _aborted = TRUE;
        write_results();
        return FALSE;
    }

    // Only an observed request (one with request info) has anyone to hear
    // of its arrival.
    if (!_rec || !_rec->requestinfo())
        return TRUE;
    Exception *ex = nullptr;
    DOVA::ServerArgs args;
    args.sargs = &_args;
    args.ctx = _ctx;
    switch (DOVA::run_receive_request(_rec, _oa, _obj, _req, args, ex)) {
    case DOVA::ReceiveContinue:
        return TRUE;
    case DOVA::ReceiveForwarded:
        // Answered: destruction answers nothing more.
        _cancelled = TRUE;
        return FALSE;
    case DOVA::ReceiveFailed:
        break;
    }
    return abort_with(ex);
}

void StaticServerRequest::write_results()
{
    if (_req->context()->length() != 0)
        _req->context()->length(0);
    if (_iceptreq && !_aborted &&
        !DOVA::run_server_hook(DOVA::ServerHook::BeforeMarshal, _iceptreq, &_env))
        _aborted = TRUE;  // the results are written all the same
    if (Exception *ex = _env.exception()) {
        _req->set_out_args(ex);
        return;
    }
    // The skeleton's holders live until it returns: the interceptors get
    // the result now (only they pay for it in an Any).
    if (_rec && _rec->requestinfo()) {
        TypeCode_ptr tc = _res && _res->value() ? _res->typecode() : nullptr;
        Any a;
        const bool has = tc && tc->kind() != tk_void && tc->kind() != tk_null &&
                         a.from_static_any(*_res);
        DOVA::ServerArgs args;
        args.sargs = &_args;
        DOVA::interception()->servant_results(_rec, has ? &a : nullptr, args);
    }
    bool ok;
    ULong minor = DOVA::Minor::Unspecified;
    try {
        ok = _req->set_out_args(_res, &_args);
    } catch (SystemException &e) {
        // The request names why (a code set that cannot carry a value).
        minor = e.minor();
        ok = false;
    }
    if (!ok) {
        if (Logger::IsLogged(Logger::Error)) {
            DOVAMT::AutoDebugLock lock;
            Logger::Stream(Logger::Error) << "Error: cannot set out args in StaticServerRequest"
                                          << std::endl;
        }
        MARSHAL m(minor, COMPLETED_YES);
        _req->set_out_args(&m);
        // The answer is this exception, not a success: the environment
        // holds it so that the status and the interceptors agree.
        _env.exception(m._clone());
        _results_failed = TRUE;
    }
}

// ------------------------------------------------- StaticImplementation

StaticImplementation::StaticImplementation() {}

StaticImplementation::~StaticImplementation() {}

ServerRequestBase *StaticImplementation::make_request(ORBRequest *req, Object_ptr target,
                                                      ORBInvokeRec *rec, ObjectAdapter *oa,
                                                      Principal_ptr pr)
{
    return new StaticServerRequest(req, target, rec, oa, pr);
}

void StaticImplementation::doinvoke(ServerRequestBase *req, Environment &env)
{
    // make_request made it, and nothing derives from the class: an exact
    // type test is enough, and far cheaper than a cast's search.
    if (!req || typeid(*req) != typeid(StaticServerRequest))
        ::dova_assert(__FILE__, __LINE__);
    invoke(static_cast<StaticServerRequest *>(req), env);
}

}  // namespace CORBA
