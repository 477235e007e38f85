// The dynamic invocation interface: named values, their lists, the
// exception and context lists of an operation.
#include <dova/dii.h>
#include <dova/orb_thread.h>

#include <cstring>

#include <dova/context.h>
#include <dova/ior.h>
#include <dova/minor.h>
#include <dova/orb.h>
#include <dova/orb_excepts.h>
#include <dova/string.h>

#include "interception.h"

namespace CORBA {

// ----------------------------------------------------------- Environment

Environment::Environment(Principal_ptr pr) : _ex(nullptr), _pr(Principal::_duplicate(pr)) {}

Environment::~Environment()
{
    delete _ex;
    release(_pr);
}

// Takes ownership of ex and deletes the exception held before. Passing null empties the
// environment, which is how the request code drops an old exception before storing results.
void Environment::exception(Exception *ex)
{
    // Setting the exception already held must do nothing: the delete below would free it and leave
    // _ex pointing at freed memory.
    if (ex == _ex)
        return;
    delete _ex;
    _ex = ex;
}

void Environment::clear()
{
    _check();
    delete _ex;
    _ex = nullptr;
}

// ------------------------------------------------------------ NamedValue

NamedValue::NamedValue() : _name(nullptr), _flags(0) {}

// A null name stays null and is not turned into an empty string. Any other name is duplicated, so
// the caller keeps its own string.
NamedValue::NamedValue(const char *name, Flags flags)
    : _name(name ? string_dup(name) : nullptr), _flags(flags)
{
}

NamedValue::NamedValue(const char *name, const Any &value, Flags flags)
    : _name(name ? string_dup(name) : nullptr), _value(value), _flags(flags)
{
}

NamedValue::~NamedValue()
{
    string_free(_name);
}

NamedValue &NamedValue::operator=(const NamedValue &nv)
{
    if (this == &nv)
        return *this;
    // The new name is duplicated before the old one is freed, so a failure while copying leaves
    // this object as it was.
    char *n = nv._name ? string_dup(nv._name) : nullptr;
    string_free(_name);
    _name = n;
    _flags = nv._flags;
    _value = nv._value;
    return *this;
}

// ---------------------------------------------------------------- NVList

NVList::NVList(ULong count)
{
    // Only capacity is reserved. A list made with count 5 still reports count() 0 until items are
    // appended.
    _vec.reserve(count);
}

NVList::~NVList()
{
    for (size_t i = 0; i < _vec.size(); ++i)
        CORBA::release(_vec[i]);
}

ULong NVList::count() const
{
    _check();
    return ULong(_vec.size());
}

// Takes over the caller's reference without duplicating it; the destructor or remove() releases it
// later. The returned pointer is borrowed from the list.
NamedValue_ptr NVList::append(NamedValue_ptr nv)
{
    _vec.push_back(nv);
    return nv;
}

NamedValue_ptr NVList::add(Flags flags)
{
    _check();
    return append(new NamedValue("", flags));
}

NamedValue_ptr NVList::add_item(const char *name, Flags flags)
{
    _check();
    return append(new NamedValue(name, flags));
}

NamedValue_ptr NVList::add_value(const char *name, const Any &value, Flags flags)
{
    return append(new NamedValue(name, value, flags));
}

// The caller gives up name. It is freed only after the NamedValue constructor has made its own
// copy.
NamedValue_ptr NVList::add_item_consume(char *name, Flags flags)
{
    _check();
    NamedValue_ptr nv = append(new NamedValue(name, flags));
    string_free(name);
    return nv;
}

// Takes ownership of both name and value. A null value gives an item with a default Any, and both
// arguments are released once the item holds its copies.
NamedValue_ptr NVList::add_value_consume(char *name, Any *value, Flags flags)
{
    NamedValue_ptr nv = append(value ? new NamedValue(name, *value, flags)
                                     : new NamedValue(name, flags));
    delete value;
    string_free(name);
    return nv;
}

// The pointer is borrowed: no reference is added, unlike ExceptionList::item. The caller must not
// release it, and it lives no longer than the list's hold on it unless duplicated.
NamedValue_ptr NVList::item(ULong i)
{
    _check();
    if (i >= _vec.size())
        throw Bounds();
    return _vec[i];
}

void NVList::remove(ULong i)
{
    _check();
    if (i >= _vec.size())
        throw Bounds();
    // The entry leaves the vector before its reference is dropped, so the list does not hold a
    // pointer that may already be gone.
    NamedValue_ptr nv = _vec[i];
    _vec.erase(_vec.begin() + i);
    CORBA::release(nv);
}

// Pairs the entries that match mask by their order, not by their index. With a mask of in and
// inout, a destination of in, out, inout and a source of in, inout pair as 0 with 0 and 2 with 1.
// Names are not compared. A FALSE return can come after earlier pairs were already copied.
Boolean NVList::copy(NVList_ptr src, Flags mask)
{
    _check();
    if (!src)
        return FALSE;
    src->_check();
    const size_t nd = _vec.size();
    const size_t ns = src->_vec.size();
    size_t i = 0, j = 0;
    for (;;) {
        while (i < nd && !(_vec[i]->flags() & mask))
            ++i;
        while (j < ns && !(src->_vec[j]->flags() & mask))
            ++j;
        // Once either list has no further match, the copy succeeds only if the other has none left
        // either. Two matches against three therefore fail, after two values were copied.
        if (i >= nd || j >= ns)
            return i >= nd && j >= ns;
        // Matching the mask is not enough: an in argument facing an inout one is refused, as the
        // two sides disagree on the signature.
        if ((_vec[i]->flags() & mask) != (src->_vec[j]->flags() & mask))
            return FALSE;
        // Both lists may share the same NamedValue, in which case there is nothing to assign.
        if (_vec[i] != src->_vec[j])
            *_vec[i]->value() = *src->_vec[j]->value();
        ++i;
        ++j;
    }
}

// --------------------------------------------------------- ExceptionList

ExceptionList::~ExceptionList()
{
    for (size_t i = 0; i < _vec.size(); ++i)
        CORBA::release(_vec[i]);
}

ULong ExceptionList::count() const
{
    _check();
    return ULong(_vec.size());
}

// Adds a reference of its own, so the caller keeps its one; add_consume below takes over the
// caller's reference instead.
void ExceptionList::add(TypeCode_ptr tc)
{
    _check();
    _vec.push_back(TypeCode::_duplicate(tc));
}

void ExceptionList::add_consume(TypeCode_ptr tc)
{
    _check();
    _vec.push_back(tc);
}

// The caller receives a reference of its own and has to release it, which is why the request code
// holds the result in a TypeCode_var.
TypeCode_ptr ExceptionList::item(ULong i)
{
    _check();
    if (i >= _vec.size())
        throw Bounds();
    return TypeCode::_duplicate(_vec[i]);
}

void ExceptionList::remove(ULong i)
{
    _check();
    if (i >= _vec.size())
        throw Bounds();
    TypeCode_ptr tc = _vec[i];
    _vec.erase(_vec.begin() + i);
    CORBA::release(tc);
}

// ----------------------------------------------------------- ContextList

ContextList::~ContextList() {}

ULong ContextList::count() const
{
    _check();
    return ULong(_vec.size());
}

// Null is refused here because a string element cannot be built from a null pointer.
void ContextList::add(const char *ctx)
{
    _check();
    if (!ctx)
        throw BAD_PARAM(DOVA::Minor::Unspecified, COMPLETED_NO);
    _vec.push_back(ctx);
}

void ContextList::add_consume(char *ctx)
{
    _check();
    if (!ctx)
        throw BAD_PARAM(DOVA::Minor::Unspecified, COMPLETED_NO);
    // The element is a copy of the characters, so the caller's string can be freed right after.
    // When null is refused above there is nothing to free.
    _vec.push_back(ctx);
    string_free(ctx);
}

// The returned characters belong to the list's element. Adding or removing entries may move or
// destroy it, so the pointer should not be kept across changes.
const char *ContextList::item(ULong i)
{
    _check();
    if (i >= _vec.size())
        throw Bounds();
    return _vec[i].c_str();
}

void ContextList::remove(ULong i)
{
    _check();
    if (i >= _vec.size())
        throw Bounds();
    _vec.erase(_vec.begin() + i);
}

RequestCallback::~RequestCallback() {}

}  // namespace CORBA

// ======================================================== dynamic requests

namespace {

// An inout argument matches both masks, so its value travels with the request and again with the
// reply.
const CORBA::Flags MASK_IN = CORBA::ARG_IN | CORBA::ARG_INOUT;
const CORBA::Flags MASK_OUT = CORBA::ARG_OUT | CORBA::ARG_INOUT;

// Removes the value state of a coder on every way out.
template <class C>
struct ValueStateScope {
    // The coder is handed the address of a member of this stack object, so the state has to be
    // taken off the coder before the scope ends, early returns and exceptions included.
    explicit ValueStateScope(C *c) : _c(c) { _c->valuestate(&_vs, false); }
    ~ValueStateScope() { _c->valuestate(nullptr, true); }
    C *_c;
    typename C::ValueState _vs;
};

// copy with a missing list standing for an empty one.
bool copy_list(CORBA::NVList_ptr dst, CORBA::NVList_ptr src, CORBA::Flags mask)
{
    if (dst && src)
        return dst->copy(src, mask);
    // At most one list exists here. It equals an empty list if none of its entries match the mask:
    // a list with a single in argument passes for MASK_OUT but fails for MASK_IN.
    CORBA::NVList_ptr other = dst ? dst : src;
    if (!other)
        return true;
    for (CORBA::ULong i = 0; i < other->count(); ++i)
        if (other->item(i)->flags() & mask)
            return false;
    return true;
}

}  // namespace

// ------------------------------------------------------------ LocalRequest

namespace DOVA {

using namespace CORBA;

// The pointer back to the request is plain and adds no reference, because the request itself owns
// this object. The request's destructor calls detach(), and the methods here check _req before
// using it.
LocalRequest::LocalRequest(Request *req)
    : _req(req), _have_exception(FALSE), _have_result(FALSE)
{
}

LocalRequest::~LocalRequest() {}

const char *LocalRequest::op_name()
{
    return _req ? _req->_opname.in() : "";
}

// Writes the in and inout values in list order, followed by the context if the request has one. A
// FALSE return may leave the encoder partly written.
Boolean LocalRequest::get_in_args(DataEncoder *ec)
{
    if (!_req)
        return FALSE;
    ValueStateScope<DataEncoder> vs(ec);
    try {
        NVList_ptr args = _req->_args;
        const ULong n = args->count();
        for (ULong i = 0; i < n; ++i) {
            NamedValue_ptr nv = args->item(i);
            if ((nv->flags() & MASK_IN) && !nv->value()->marshal(*ec))
                return FALSE;
        }
        if (_req->_ctx)
            ec->put_context(*_req->_ctx, _req->_contexts);
    } catch (SystemException &) {
        return FALSE;
    }
    return TRUE;
}

Boolean LocalRequest::get_in_args(StaticAnyList *iargs, Context_ptr &ctx)
{
    if (!_req)
        return FALSE;
    NVList_ptr args = _req->_args;
    const ULong n = args->count();
    // Static lists are matched by position, so they must have one entry per argument, out
    // arguments included, with equal flags at each index.
    if (!iargs || iargs->size() != n)
        return FALSE;
    for (ULong i = 0; i < n; ++i) {
        NamedValue_ptr nv = args->item(i);
        StaticAny *sa = (*iargs)[i];
        if (sa->flags() != nv->flags())
            return FALSE;
        if ((nv->flags() & MASK_IN) && !nv->value()->to_static_any(*sa))
            return FALSE;
    }
    // The caller gets its own reference to the context, handed over only once all arguments were
    // converted.
    ctx = Context::_duplicate(_req->_ctx);
    return TRUE;
}

Boolean LocalRequest::get_in_args(NVList_ptr iargs, Context_ptr &ctx)
{
    if (!_req || !copy_list(iargs, _req->_args, MASK_IN))
        return FALSE;
    ctx = Context::_duplicate(_req->_ctx);
    return TRUE;
}

// An exception in the environment takes the place of all results. Otherwise the return value is
// written first and then the out and inout arguments, the order in which set_out_args reads them
// from a decoder.
Boolean LocalRequest::get_out_args(DataEncoder *ec, Boolean &is_except)
{
    is_except = FALSE;
    if (!_req)
        return FALSE;
    ValueStateScope<DataEncoder> vs(ec);
    try {
        if (Exception *ex = _req->_env->exception()) {
            is_except = TRUE;
            ex->_encode(*ec);
            return TRUE;
        }
        // The result is written only if one of the setters recorded it; a request without an
        // answer has none to send.
        if (_have_result && !_req->_result->value()->marshal(*ec))
            return FALSE;
        NVList_ptr args = _req->_args;
        const ULong n = args->count();
        for (ULong i = 0; i < n; ++i) {
            NamedValue_ptr nv = args->item(i);
            if ((nv->flags() & MASK_OUT) && !nv->value()->marshal(*ec))
                return FALSE;
        }
    } catch (SystemException &) {
        return FALSE;
    }
    return TRUE;
}

Boolean LocalRequest::get_out_args(StaticAny *res, StaticAnyList *oargs, Exception *&ex)
{
    if (!_req)
        return FALSE;
    if (Exception *held = _req->_env->exception()) {
        // The environment keeps its own exception, so the caller receives a clone and must free
        // it. This path returns before the list sizes are compared, as no values are delivered.
        ex = held->_clone();
        return TRUE;
    }
    ex = nullptr;
    NVList_ptr args = _req->_args;
    const ULong n = args->count();
    // A missing list counts as length 0. It passes only when the request has no arguments, and
    // then the loop below never dereferences it.
    if ((oargs ? oargs->size() : 0) != n)
        return FALSE;
    if (_have_result && res && !_req->_result->value()->to_static_any(*res))
        return FALSE;
    for (ULong i = 0; i < n; ++i) {
        NamedValue_ptr nv = args->item(i);
        StaticAny *sa = (*oargs)[i];
        if (sa->flags() != nv->flags())
            return FALSE;
        if ((nv->flags() & MASK_OUT) && !nv->value()->to_static_any(*sa))
            return FALSE;
    }
    return TRUE;
}

Boolean LocalRequest::get_out_args(Any *res, NVList_ptr oargs, Exception *&ex)
{
    if (!_req)
        return FALSE;
    if (Exception *held = _req->_env->exception()) {
        ex = held->_clone();
        return TRUE;
    }
    ex = nullptr;
    if (_have_result && res)
        *res = *_req->_result->value();
    // Only out and inout values are copied back, paired by order. A null list is accepted if the
    // request has no such argument.
    return copy_list(oargs, _req->_args, MASK_OUT);
}

// Stores a reply in the request: either an exception in its environment, or the result followed by
// the out and inout arguments. FALSE means the reply could not be read, possibly after some values
// were already replaced.
Boolean LocalRequest::set_out_args(DataDecoder *dc, Boolean is_except)
{
    if (!_req)
        return FALSE;
    ValueStateScope<DataDecoder> vs(dc);
    try {
        if (is_except) {
            _have_exception = TRUE;
            _have_result = FALSE;
            Exception *ex = Exception::_decode(*dc);
            if (!ex)
                return FALSE;
            // The environment becomes the owner of the decoded exception.
            _req->_env->exception(ex);
            return TRUE;
        }
        _have_exception = FALSE;
        _have_result = TRUE;
        _req->_env->exception(nullptr);
        // Every value is read as the type its Any already has.
        Any *r = _req->_result->value();
        // The type comes from the Any itself, so the caller has to set it before the call. For the
        // return value init() supplies void and set_return_type() overrides it.
        TypeCode_var rt = r->type();
        if (!r->demarshal(rt.in(), *dc))
            return FALSE;
        NVList_ptr args = _req->_args;
        const ULong n = args->count();
        for (ULong i = 0; i < n; ++i) {
            NamedValue_ptr nv = args->item(i);
            if (!(nv->flags() & MASK_OUT))
                continue;
            TypeCode_var t = nv->value()->type();
            if (!nv->value()->demarshal(t.in(), *dc))
                return FALSE;
        }
    } catch (MARSHAL &) {
        throw;  // a value without a registered factory
    } catch (SystemException &) {
        return FALSE;
    }
    return TRUE;
}

void LocalRequest::set_out_args(Exception *ex)
{
    if (!_req || !ex)
        return;
    _have_exception = TRUE;
    _have_result = FALSE;
    // The caller keeps ex, so a clone is stored. If the environment already holds this very
    // object, cloning and replacing it would be pointless.
    if (ex != _req->_env->exception())
        _req->_env->exception(ex->_clone());
}

Boolean LocalRequest::set_out_args(StaticAny *res, StaticAnyList *oargs)
{
    if (!_req)
        return FALSE;
    NVList_ptr args = _req->_args;
    const ULong n = args->count();
    // The sizes are compared before any state changes, so a list of the wrong length leaves the
    // old answer in place.
    if ((oargs ? oargs->size() : 0) != n)
        return FALSE;
    _have_exception = FALSE;
    _have_result = res != nullptr;
    _req->_env->exception(nullptr);
    if (res && !_req->_result->value()->from_static_any(*res))
        return FALSE;
    for (ULong i = 0; i < n; ++i) {
        NamedValue_ptr nv = args->item(i);
        StaticAny *sa = (*oargs)[i];
        if (sa->flags() != nv->flags())
            return FALSE;
        if ((nv->flags() & MASK_OUT) && !nv->value()->from_static_any(*sa))
            return FALSE;
    }
    return TRUE;
}

Boolean LocalRequest::set_out_args(Any *res, NVList_ptr oargs)
{
    if (!_req)
        return FALSE;
    _have_exception = FALSE;
    _req->_env->exception(nullptr);
    if (res) {
        _have_result = TRUE;
        *_req->_result->value() = *res;
    }
    return copy_list(_req->_args, oargs, MASK_OUT);
}

// Pulls the answer out of another request straight into this one's result and argument list. For
// the same object there is nothing to copy.
Boolean LocalRequest::copy_out_args(ORBRequest *other)
{
    if (other == this)
        return TRUE;
    if (!_req || !other)
        return FALSE;
    copy_svc(other);
    Exception *ex = nullptr;
    // On an exception, ex comes back as an object this method owns, and the environment takes it
    // over below. Without one, the values are already in place and only the flags need setting.
    if (!other->get_out_args(_req->_result->value(), _req->_args, ex))
        return FALSE;
    if (ex) {
        _have_exception = TRUE;
        _have_result = FALSE;
        _req->_env->exception(ex);
    } else {
        _have_result = TRUE;
        _have_exception = FALSE;
        _req->_env->exception(nullptr);
    }
    return TRUE;
}

Boolean LocalRequest::copy_in_args(ORBRequest *)
{
    // Only server-side request kinds take in-arguments from another.
    ::dova_assert(__FILE__, __LINE__);
}

const char *LocalRequest::type()
{
    return "local";
}

}  // namespace DOVA

// ----------------------------------------------------------------- Request

namespace CORBA {

Request::Request(Object_ptr target, Context_ptr ctx, const char *op, NVList_ptr args,
                 NamedValue_ptr result, Flags flags)
{
    init(target, ctx, op, args, result, nullptr, nullptr, flags);
}

Request::Request(Object_ptr target, Context_ptr ctx, const char *op, NVList_ptr args,
                 NamedValue_ptr result, ExceptionList_ptr exceptions, ContextList_ptr contexts,
                 Flags flags)
{
    init(target, ctx, op, args, result, exceptions, contexts, flags);
}

Request::Request(Object_ptr target, const char *op)
{
    init(target, nullptr, op, nullptr, nullptr, nullptr, nullptr, 0);
}

// All three constructors end here. Optional parts passed as null are replaced by empty ones,
// except the context, so later code can use the list, the result and the environment without null
// checks. Parts that are passed in are shared by reference, not copied.
void Request::init(Object_ptr target, Context_ptr ctx, const char *op, NVList_ptr args,
                   NamedValue_ptr result, ExceptionList_ptr exceptions, ContextList_ptr contexts,
                   Flags flags)
{
    // Nothing is held before the checks: a refused request owns nothing.
    _ctx = nullptr;
    _args = nullptr;
    _result = nullptr;
    _exceptions = nullptr;
    _contexts = nullptr;
    _env = nullptr;
    _orbreq = nullptr;
    _iceptreq = nullptr;
    _rec = nullptr;
    _pending = FALSE;
    if (!target || !op)
        throw BAD_PARAM(DOVA::Minor::Unspecified, COMPLETED_NO);
    target->_check(OBJECT_NOT_EXIST(DOVA::Minor::Unspecified, COMPLETED_NO));
    // A reference without an IOR has no address to send a dynamic call to, so it is refused before
    // anything is allocated.
    if (!target->_ior())
        throw NO_IMPLEMENT(DOVA::Minor::DiiOnLocalObject, COMPLETED_NO);
    _target = Object::_duplicate(target);
    _ctx = Context::_duplicate(ctx);
    _opname = op;
    _args = args ? NVList::_duplicate(args) : new NVList(0);
    _result = result ? NamedValue::_duplicate(result) : new NamedValue;
    // The request's own result stands for a void operation until a return
    // type is set (an empty Any is of type null).
    if (!result)
        _result->value()->set_type(_tc_void);
    _flags = flags;
    _exceptions = exceptions ? ExceptionList::_duplicate(exceptions) : new ExceptionList;
    _contexts = contexts ? ContextList::_duplicate(contexts) : new ContextList;
    _env = new Environment(nullptr);
    // The ORB's view of this request must exist before the interception handle below, which is
    // given its service context.
    _orbreq = new DOVA::LocalRequest(this);
    _cb = nullptr;
    if (DOVA::Interception *ic = DOVA::interception())
        _iceptreq = ic->client_request(_target, _opname, *_orbreq->context(), this);
    _in_invoke = FALSE;
    _attempts = 0;
}

Request::~Request()
{
    // An outstanding call is cancelled first, while the target and the ORB-side request still
    // exist, so that no answer is delivered to a destroyed request.
    if (_pending && _rec)
        _target->_orbnc()->cancel(_rec);
    // The handle refers to the target, the name and the context list.
    DOVA::release_request(_iceptreq);
    CORBA::release(_ctx);
    CORBA::release(_env);
    CORBA::release(_args);
    CORBA::release(_result);
    CORBA::release(_contexts);
    CORBA::release(_exceptions);
    if (_orbreq) {
        // A protocol layer may still hold the ORB face (a queued one-way
        // call): it must not reach this request any more.
        _orbreq->detach();
        CORBA::release(_orbreq);
    }
}

NVList_ptr Request::arguments()
{
    _check();
    return _args;
}

void Request::ctx(Context_ptr c)
{
    _check();
    // Duplicating before releasing keeps the context alive when the caller sets the one already
    // held.
    Context_ptr n = Context::_duplicate(c);
    CORBA::release(_ctx);
    _ctx = n;
}

// To be called before the request is sent if the operation returns a value, since a reply is
// decoded as the type found in the result.
void Request::set_return_type(TypeCode_ptr tc)
{
    _result->value()->set_type(tc);
}

// The returned Any lives inside the new list entry, so the caller fills it in place. The calls
// must follow the operation's parameter order, as values are encoded by position.
Any &Request::add_in_arg()
{
    return *_args->add(ARG_IN)->value();
}

Any &Request::add_in_arg(const char *name)
{
    return *_args->add_item(name, ARG_IN)->value();
}

Any &Request::add_inout_arg()
{
    return *_args->add(ARG_INOUT)->value();
}

Any &Request::add_inout_arg(const char *name)
{
    return *_args->add_item(name, ARG_INOUT)->value();
}

// The caller has to give the returned Any its type before sending; the reply is decoded as that
// type.
Any &Request::add_out_arg()
{
    return *_args->add(ARG_OUT)->value();
}

Any &Request::add_out_arg(const char *name)
{
    return *_args->add_item(name, ARG_OUT)->value();
}

Boolean Request::waitfor(ORB_ptr, ORBInvokeRec *, Event, Long)
{
    // Waiting goes through the ORB's own wait, never through the request.
    ::dova_assert(__FILE__, __LINE__);
}

// Called by the ORB when a call sent with a callback is answered. It only passes the news on; the
// answer is still to be collected with get_response().
void Request::notify(ORB_ptr, ORBInvokeRec *, Event ev)
{
    if (ev != CbInvoke)
        ::dova_assert(__FILE__, __LINE__);
    if (RequestCallback *cb = _cb) {
        // Cleared before the call, so the callback runs once and may itself start a new deferred
        // call with another callback.
        _cb = nullptr;
        cb->callback(this, 0);
    }
}

// A deferred send followed by a blocking wait. A system exception is raised to the caller, while a
// user exception stays in the environment for the caller to inspect.
void Request::invoke()
{
    DOVA::OrbEntry inside;
    _check();
    // While the flag is set, next_response() passes over this request, so another collector cannot
    // take its answer. The destructor resets it even when the call raises.
    struct InInvoke {
        Boolean &flag;
        explicit InInvoke(Boolean &f) : flag(f) { flag = TRUE; }
        ~InInvoke() { flag = FALSE; }
    } guard(_in_invoke);
    send_deferred(nullptr);
    get_response(TRUE);
}

void Request::send_oneway()
{
    DOVA::OrbEntry inside;
    _check();
    if (_pending)
        throw BAD_INV_ORDER(DOVA::Minor::RequestAlreadySent, COMPLETED_NO);
    ORB_ptr orb = _target->_orbnc();
    _env->clear();
    if (!DOVA::run_client_hook(DOVA::ClientHook::InitializeRequest, _iceptreq, _env))
        return;
    _attempts = 1;
    DOVA::ClientCall call;
    pi_call(call);
    DOVA::client_send_request(_pinfo, call, 0, true);
    ORBInvokeRec *rec = orb->invoke_async(_target.in(), _orbreq, nullptr, FALSE, nullptr, nullptr);
    // No record means there is no reply to collect: the request went out and the interceptors are
    // told it was handed over.
    if (!rec) {
        DOVA::client_handed_over(_pinfo);
        DOVA::run_client_hook(DOVA::ClientHook::AfterMarshal, _iceptreq, _env);
        return;
    }
    // The ORB answered the call itself (no adapter has the target, or an
    // interception point refused it) and left the record to be collected.
    Object_ptr fwd = nullptr;
    ORBRequest *rep = nullptr;
    Short ad = 0;
    InvokeStatus st = orb->get_invoke_reply(rec, fwd, rep, ad);
    // A one-way call is not sent on to a forwarded target, so the reference is just released.
    CORBA::release(fwd);
    // An error status without a stored exception still needs one to show. The exception is left in
    // the environment and is not raised from here.
    if ((st == InvSysEx || st == InvUsrEx) && !_env->exception())
        _env->exception(new OBJECT_NOT_EXIST(DOVA::Minor::Unspecified, COMPLETED_NO));
    if (_env->exception())
        DOVA::client_answer(_pinfo, InvSysEx, _env->exception(), rep, nullptr);
    else
        DOVA::client_handed_over(_pinfo);
    DOVA::run_client_hook(DOVA::ClientHook::AfterMarshal, _iceptreq, _env);
}

// Lends the request's parts to the interceptors without adding references, so the filled structure
// must not outlive the request. The callers keep it on the stack.
void Request::pi_call(DOVA::ClientCall &c)
{
    c.target = _target.in();
    c.op = _opname.in();
    c.nvargs = _args;
    c.nvresult = _result;
    c.exceptions = _exceptions;
    c.ctx_list = _contexts;
    c.ctx = _ctx;
    c.svc = _orbreq->context();
}

namespace {

// Starts one attempt's client points on a new record; a point that raises
// takes the record with it (nothing was sent).
void pi_start(ObjVar<Object> &info, const DOVA::ClientCall &call, ORB_ptr orb,
              ORBInvokeRec *rec)
{
    DOVA::Interception *ic = DOVA::interception();
    if (!ic || !ic->client_requests_observed()) {
        info = nullptr;
        return;
    }
    try {
        DOVA::client_send_request(info, call, ORB::get_msgid(rec), false);
    } catch (...) {
        // The record was created but not sent, so it is removed here. Callers only have to forget
        // their pointer to it.
        orb->cancel(rec);
        throw;
    }
}

}  // namespace

// Sends without waiting. The answer is collected by get_response() or poll_response(), or through
// the ORB's get_next_response(); cb, if given, is told when it has arrived.
void Request::send_deferred(RequestCallback *cb)
{
    DOVA::OrbEntry inside;
    _check();
    // A second outstanding call would lose the first one's record.
    if (_pending)
        throw BAD_INV_ORDER(DOVA::Minor::RequestAlreadySent, COMPLETED_NO);
    ORB_ptr orb = _target->_orbnc();
    // Stored before the first hook, because a refusal there must also be reported through the
    // callback.
    _cb = cb;
    _env->clear();
    if (!DOVA::run_client_hook(DOVA::ClientHook::InitializeRequest, _iceptreq, _env)) {
        // Refused before anything was sent: the call ends here.
        if (RequestCallback *c = _cb) {
            _cb = nullptr;
            c->callback(this, 0);
        }
        return;
    }
    _attempts = 1;
    // The record is known before the send: an answer given during the send
    // may reach a callback that collects it at once.
    _rec = orb->new_orbid(0);
    {
        DOVA::ClientCall call;
        pi_call(call);
        try {
            pi_start(_pinfo, call, orb, _rec);
        } catch (...) {
            _rec = nullptr;
            _cb = nullptr;
            throw;
        }
    }
    // Set before the send for the same reason: get_response() in such a callback does nothing
    // unless the request is pending.
    _pending = TRUE;
    // The request registers itself as the ORB's callback and passes the event on through notify().
    // Without cb there is nobody to tell.
    orb->invoke_async(_target.in(), _orbreq, nullptr, TRUE, cb ? this : nullptr, _rec);
    // The answer may already have been collected during the send. Then _rec is gone and neither
    // the hook nor the cancel applies.
    if (_pending && !DOVA::run_client_hook(DOVA::ClientHook::AfterMarshal, _iceptreq, _env)) {
        orb->cancel(_rec);
        _rec = nullptr;
        _pending = FALSE;
        if (RequestCallback *c = _cb) {
            _cb = nullptr;
            c->callback(this, 0);
        }
    }
}

// Starts the next attempt for get_response(), after a forward, a fall-back or a change of
// addressing. Returns false with TRANSIENT in the environment once the attempts are used up.
bool Request::resend()
{
    if (_attempts >= max_attempts) {
        // A peer that always forwards, or a fall-back to a reference that
        // forwards again, would otherwise keep the caller here for ever.
        _env->exception(new TRANSIENT(DOVA::Minor::Unspecified, COMPLETED_NO));
        return false;
    }
    ++_attempts;
    ORB_ptr orb = _target->_orbnc();
    // The previous record was used up when its reply was fetched, so each attempt needs a new one.
    _rec = orb->new_orbid(0);
    // Every attempt is a request of its own to the interceptors.
    DOVA::ClientCall call;
    pi_call(call);
    try {
        pi_start(_pinfo, call, orb, _rec);
    } catch (...) {
        _rec = nullptr;
        _pending = FALSE;
        throw;
    }
    // No callback is registered for the new record: the loop in get_response() waits for it, or a
    // later poll finds it.
    orb->invoke_async(_target.in(), _orbreq, nullptr, TRUE, nullptr, _rec);
    return true;
}

// Collects the answer and follows forwards until a final one arrives. With block FALSE it returns
// at once if nothing has come yet, leaving the request pending. A final system exception is
// raised; other outcomes are left in the request.
void Request::get_response(Boolean block)
{
    DOVA::OrbEntry inside;
    _check();
    InvokeStatus status = InvOk;
    ORB_ptr orb = _target->_orbnc();
    while (_pending) {
        // A timeout of -1 waits without limit and 0 only looks. A blocking wait that comes back
        // without an answer breaks that contract, hence the assertion.
        if (!orb->wait(_rec, block ? -1 : 0)) {
            if (block)
                ::dova_assert(__FILE__, __LINE__);
            return;
        }
        // A completion callback run during the wait may have taken the
        // answer already.
        if (!_pending || !_rec)
            break;
        if (!DOVA::run_client_hook(DOVA::ClientHook::BeforeUnmarshal, _iceptreq, _env)) {
            orb->cancel(_rec);
            _rec = nullptr;
            _pending = FALSE;
            _cb = nullptr;
            return;
        }
        Object_ptr fwd = nullptr;
        ORBRequest *rep = nullptr;
        Short ad = 0;
        // Each time the adapter sent it again counts as an attempt.
        _attempts += _rec->redos();
        status = orb->get_invoke_reply(_rec, fwd, rep, ad);
        _rec = nullptr;
        // Holds the forward reference so that it is released on each way out, including a raise
        // from an interceptor.
        ObjVar<Object> fwd_hold(fwd);
        bool again = false;
        // The attempt's ending client point; what it raises ends the call.
        auto pi_end = [&](InvokeStatus st, Object_ptr to) {
            try {
                DOVA::client_answer(_pinfo, st, _env->exception(), rep, to);
            } catch (...) {
                _pending = FALSE;
                _cb = nullptr;
                throw;
            }
        };
        switch (status) {
        case InvOk:
            pi_end(InvOk, nullptr);
            break;
        case InvForward:
            if (!fwd || !fwd->_ior()) {
                // A forward to nowhere (a peer can send one): the call did
                // not run and cannot be sent on.
                _env->exception(new INV_OBJREF(DOVA::Minor::Unspecified, COMPLETED_NO));
                status = InvSysEx;
                pi_end(InvSysEx, nullptr);
                break;
            }
            // The target is switched first, so both the interceptors and the next attempt see the
            // new address.
            _target->_forward(fwd);
            pi_end(InvForward, _target.in());
            again = true;
            break;
        case InvSysEx: {
            Exception *ex = _env->exception();
            if (!ex || !SystemException::_downcast(ex)) {
                // A system-exception answer must raise one.
                _env->exception(new UNKNOWN(DOVA::Minor::Unspecified, COMPLETED_MAYBE));
                pi_end(InvSysEx, nullptr);
                break;
            }
            pi_end(InvSysEx, nullptr);
            ex = _env->exception();
            const SystemException *se = SystemException::_downcast(ex);
            // Falling back repeats the call, so it is done only when the exception says the
            // operation did not run and its type says the forwarded address is no good. Any other
            // system exception is final.
            if (_target->_is_forwarded() && se->completed() == COMPLETED_NO &&
                (COMM_FAILURE::_downcast(ex) || TRANSIENT::_downcast(ex) ||
                 OBJECT_NOT_EXIST::_downcast(ex))) {
                // The forward does not answer: back to the original.
                _target->_unforward();
                // The failed attempt's exception must go, or it would be taken for the outcome of
                // the next one.
                _env->clear();
                again = true;
            }
            break;
        }
        case InvUsrEx:
            if (!_env->exception())
                _env->exception(new UNKNOWN(DOVA::Minor::Unspecified, COMPLETED_MAYBE));
            // Decoding comes before the ending client point, so interceptors are told the final
            // status and see the typed exception.
            if (!decode_user_exception())
                status = InvSysEx;  // the exception data could not be read
            pi_end(status, nullptr);
            break;
        case InvAddrDisp:
            // The server asked for another form of addressing. It is remembered on the reference
            // in use, and the same call is then sent again.
            _target->_ior_fwd()->addressing_disposition(ad);
            pi_end(InvAddrDisp, nullptr);
            again = true;
            break;
        default:
            ::dova_assert(__FILE__, __LINE__);
        }
        if (!again) {
            _pending = FALSE;
        } else if (!resend()) {
            status = InvSysEx;
            _pending = FALSE;
        }
    }
    const bool finished = DOVA::run_client_hook(DOVA::ClientHook::FinishRequest, _iceptreq, _env);
    _cb = nullptr;
    if (!finished)
        return;
    if (status == InvSysEx && !_pending)
        if (Exception *ex = _env->exception())
            ex->_raise();
}

// Tries to collect without blocking, so it can also raise the call's system exception. It returns
// TRUE when nothing is outstanding, even if the request was never sent.
Boolean Request::poll_response()
{
    DOVA::OrbEntry inside;
    _check();
    get_response(FALSE);
    return !_pending;
}

// Turns a raw user exception into one of the types the request lists, matched by repository id.
// One that is not listed is replaced by UNKNOWN. Only data that cannot be decoded as the listed
// type give false.
bool Request::decode_user_exception()
{
    Exception *ex = _env->exception();
    if (!ex)
        return true;
    const char *id = nullptr;
    UnknownUserException *uu = UnknownUserException::_downcast(ex);
    if (uu)
        id = uu->_except_repoid();
    else if (UserException::_downcast(ex))
        id = ex->_repoid();  // a typed exception of a collocated servant
    const ULong n = _exceptions->count();
    for (ULong i = 0; id && *id && i < n; ++i) {
        TypeCode_var tc = _exceptions->item(i);
        const char *tid = nullptr;
        try {
            tid = tc->id();
        } catch (UserException &) {
            continue;  // not a type with an id
        }
        if (!tid || strcmp(id, tid) != 0)
            continue;
        // A typed exception needs no decoding; it only had to be found in the list.
        if (!uu)
            return true;
        try {
            // Hands over the listed type so that the data held so far undecoded can be read.
            uu->exception(tc.in());
        } catch (SystemException &ex) {
            // The peer's data do not read as the listed type: the raise
            // named why.
            _env->exception(ex._clone());
            return false;
        }
        return true;
    }
    _env->exception(new UNKNOWN(DOVA::Minor::UnlistedUserException, COMPLETED_MAYBE));
    return true;
}

// ------------------------------------------------- the reference's makers

// Made inside the ORB: the request takes a reference to this object, whose
// count the thread inside the ORB may be changing.
Request_ptr Object::_request(const char *operation)
{
    DOVA::OrbEntry inside;
    return new Request(this, operation);
}

void Object::_create_request(Context_ptr ctx, const char *operation, NVList_ptr args,
                             NamedValue_ptr result, Request_out request, Flags flags)
{
    DOVA::OrbEntry inside;
    request = new Request(this, ctx, operation, args, result, flags);
}

void Object::_create_request(Context_ptr ctx, const char *operation, NVList_ptr args,
                             NamedValue_ptr result, ExceptionList_ptr exceptions,
                             ContextList_ptr contexts, Request_out request, Flags flags)
{
    DOVA::OrbEntry inside;
    request = new Request(this, ctx, operation, args, result, exceptions, contexts, flags);
}

// ------------------------------------ the ORB's handling of many requests

namespace {

// Refuses the whole sequence before anything is sent: a request with a
// deferred call outstanding (or, deferred, one that stands twice) would
// lose the first call's record.
void check_unsent(const ORB::RequestSeq &reqs, bool deferred)
{
    for (ULong i = 0; i < reqs.length(); ++i) {
        Request_ptr r = reqs[i].in();
        // Null entries are allowed and skipped here, as in the sending loops.
        if (!r)
            continue;
        r->_check();
        // For a deferred sequence a, b, a, the third entry matches the first and the whole
        // sequence is refused. A one-way sequence may repeat a request, since a one-way call
        // leaves nothing pending.
        bool again = r->pending();
        for (ULong j = 0; deferred && !again && j < i; ++j)
            again = reqs[j].in() == r;
        if (again)
            throw BAD_INV_ORDER(DOVA::Minor::RequestAlreadySent, COMPLETED_NO);
    }
}

}  // namespace

void ORB::send_multiple_requests_oneway(const RequestSeq &reqs)
{
    _check();
    check_unsent(reqs, false);
    // Requests go out in sequence order. If one raises, those before it have been sent and those
    // after it have not.
    for (ULong i = 0; i < reqs.length(); ++i)
        if (Request_ptr r = reqs[i].in())
            r->send_oneway();
}

void ORB::send_multiple_requests_deferred(const RequestSeq &reqs)
{
    _check();
    check_unsent(reqs, true);
    for (ULong i = 0; i < reqs.length(); ++i)
        if (Request_ptr r = reqs[i].in())
            r->send_deferred(nullptr);
}

Request_ptr ORB::next_response()
{
    // Returns the dynamic request behind a record if its answer is ready to be collected,
    // otherwise null. Records of other request kinds fail the cast and are passed over.
    auto answered = [](ORBInvokeRec *rec) -> Request_ptr {
        if (!rec || rec->request_type() != ReqInvoke || !rec->completed() || !rec->active())
            return nullptr;
        DOVA::LocalRequest *lr = dynamic_cast<DOVA::LocalRequest *>(rec->request());
        Request_ptr r = lr ? lr->request() : nullptr;
        // A request inside invoke collects its own answer.
        if (!r || !r->pending() || r->in_invoke())
            return nullptr;
        return r;
    };
    // One record can be kept outside the _invokes map, so it has to be looked at separately.
    if (_fast_used)
        if (Request_ptr r = answered(_fast_rec))
            return r;
    for (auto &e : _invokes)
        if (Request_ptr r = answered(e.second))
            return r;
    return nullptr;
}

Boolean ORB::poll_next_response()
{
    _check();
    // Only looks: the answer stays with the request until get_next_response() or the request
    // itself collects it.
    return next_response() != nullptr;
}

void ORB::get_next_response(Request_out req)
{
    _check();
    for (;;) {
        Request_ptr r = next_response();
        // This does not wait: when no answer is ready it returns without assigning req.
        if (!r)
            return;
        // next_response() gives a borrowed pointer. The extra reference keeps the request alive
        // while get_response() runs hooks and interceptors.
        Request_var hold = Request::_duplicate(r);
        try {
            r->get_response(FALSE);
        } catch (SystemException &) {
            // The call's own exception: it stays in the request, as after
            // the request's own get_response.
            if (!r->env()->exception())
                throw;
        }
        // A forward or a fall-back sends once more: that answer is still to
        // come.
        if (!r->pending()) {
            // The reference held here is passed to the caller, who must release it.
            req = hold._retn();
            return;
        }
    }
}

}  // namespace CORBA
