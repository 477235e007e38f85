// The client side of static invocation: the request a stub builds for one
// call and the helpers a stub uses to raise the outcome.
#include <dova/static_request.h>

#include <cstring>
#include <ostream>

#include <dova/any.h>
#include <dova/buffer.h>
#include <dova/cdr.h>
#include <dova/context.h>
#include <dova/ior.h>
#include <dova/logger.h>
#include <dova/minor.h>
#include <dova/orb.h>
#include <dova/typecode.h>

#include "interception.h"

namespace DOVA {

// ------------------------------------------------- undecoded user exception

StaticUserException::StaticUserException(const char *repoid, const CORBA::Octet *data,
                                         CORBA::ULong len, CORBA::ULong align_base,
                                         CORBA::ULong pos, CORBA::ByteOrder bo)
    : _id(repoid ? repoid : ""), _data(data, data + len), _align_base(align_base), _pos(pos),
      _bo(bo)
{
}

StaticUserException::StaticUserException(const StaticUserException &o)
    : CORBA::UserException(o), _id(o._id), _data(o._data), _align_base(o._align_base),
      _pos(o._pos), _bo(o._bo)
{
}

StaticUserException::~StaticUserException() {}

const char *StaticUserException::_repoid() const
{
    return _id.c_str();
}

void StaticUserException::_encode(CORBA::DataEncoder &ec) const
{
    // The members can only be copied as they are: same byte order and the
    // same position relative to the alignment of 8.
    const CORBA::Buffer *b = ec.buffer();
    if (ec.byteorder() != _bo || ((b->wpos() - b->walign_base()) & 7) != ((_pos - _align_base) & 7))
        throw CORBA::MARSHAL(DOVA::Minor::Unspecified, CORBA::COMPLETED_YES);
    ec.buffer()->put(_data.data() + _pos, CORBA::ULong(_data.size()) - _pos);
}

void StaticUserException::_encode_any(CORBA::Any &) const
{
    throw CORBA::UNKNOWN(DOVA::Minor::UnlistedUserException, CORBA::COMPLETED_MAYBE);
}

CORBA::Exception *StaticUserException::_clone() const
{
    return new StaticUserException(*this);
}

void StaticUserException::_throwit() const
{
    throw StaticUserException(*this);
}

StaticUserException *StaticUserException::_downcast(CORBA::Exception *ex)
{
    return dynamic_cast<StaticUserException *>(ex);
}

bool StaticUserException::decode(CORBA::StaticTypeInfo *info, void *value, Refusal *why) const
{
    CORBA::Buffer b(_data.data(), CORBA::ULong(_data.size()));
    b.ralign_base(_align_base);
    if (!b.rseek_beg(_pos))
        return false;
    DOVA::CDRDecoder dc(&b, false, _bo);
    CORBA::DataDecoder::ValueState vs;
    dc.valuestate(&vs, false);
    bool ok = info->demarshal(dc, value);
    dc.valuestate(nullptr, true);
    if (!ok && why)
        why->refuse(dc.refusal());
    return ok;
}

namespace {

// The stub's entry for a user exception's repository id, or null.
const StaticExceptionType *declared(const char *id, const StaticExceptionType *types, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (std::strcmp(id, types[i].repoid) == 0)
            return &types[i];
    return nullptr;
}

}  // namespace

void rethrow_static_request_exception(CORBA::StaticRequest &req, const StaticExceptionType *types,
                                      size_t ntypes)
{
    CORBA::Exception *ex = req.exception();
    if (!ex)
        return;
    if (CORBA::SystemException::_downcast(ex))
        ex->_throwit();
    // A dynamic servant in this process answers with its exception in an
    // Any; the stub reads it as the type it knows.
    CORBA::UnknownUserException *uu = CORBA::UnknownUserException::_downcast(ex);
    const StaticExceptionType *t =
        declared(uu ? uu->_except_repoid() : ex->_repoid(), types, ntypes);
    if (!t)
        throw CORBA::UNKNOWN(DOVA::Minor::Unspecified, CORBA::COMPLETED_NO);
    CORBA::StaticTypeInfo *info = t->info;
    if (uu) {
        // MARSHAL (COMPLETED_MAYBE) when the value is not of that type.
        CORBA::StaticAny &sa = uu->exception(info);
        static_cast<CORBA::Exception *>(sa.value())->_throwit();
    }
    StaticUserException *su = StaticUserException::_downcast(ex);
    if (!su)
        ex->_throwit();  // already of its own type
    void *v = info->create();
    DOVA::Refusal why;
    if (!su->decode(info, v, &why)) {
        info->free(v);
        why.raise(CORBA::COMPLETED_YES, "user exception");
    }
    try {
        // The marshaller of an exception type holds the exception object.
        static_cast<CORBA::Exception *>(v)->_throwit();
    } catch (...) {
        info->free(v);
        throw;
    }
}

namespace {

// Set once the thread's kept lists are gone: nothing is kept after that.
thread_local bool s_arg_room_closed = false;

// Two: a call through the ORB to a servant of this process has the
// client's request and the server's alive at once.
struct ArgRoom {
    CORBA::StaticAnyList lists[2];
    ~ArgRoom() { s_arg_room_closed = true; }
};

ArgRoom &arg_room()
{
    static thread_local ArgRoom room;
    return room;
}

}  // namespace

void take_arg_room(CORBA::StaticAnyList &l)
{
    if (!s_arg_room_closed)
        for (CORBA::StaticAnyList &kept : arg_room().lists)
            if (kept.capacity()) {
                l.swap(kept);
                return;
            }
    l.reserve(6);
}

void give_back_arg_room(CORBA::StaticAnyList &l)
{
    // A call without arguments never had a list: nothing to look up.
    if (l.capacity() == 0 || s_arg_room_closed)
        return;
    for (CORBA::StaticAnyList &kept : arg_room().lists)
        if (kept.capacity() == 0) {
            l.clear();
            kept.swap(l);
            return;
        }
}

}  // namespace DOVA

namespace CORBA {

namespace {

const ULong MASK_IN = 5;   // in or inout
const ULong MASK_OUT = 6;  // out or inout

bool is_void_type(StaticAny *a)
{
    TypeCode_ptr tc = a->typecode();
    return !tc || tc->kind() == tk_void || tc->kind() == tk_null;
}

// dst gets the value of src.  Like demarshalling, this writes into a
// fresh slot (an out argument may be uninitialised, so nothing there is
// released).  Holders of different marshallers for one type go through a
// CDR copy.
bool assign_value(StaticAny *dst, StaticAny *src)
{
    if (dst == src)
        return true;
    if (dst->type() == src->type()) {
        *dst = *src;
        return true;
    }
    try {
        Buffer b(64);
        DOVA::CDREncoder ec(&b, false);
        src->marshal(ec);
        DOVA::CDRDecoder dc(&b, false);
        if (dst->demarshal(dc))
            return true;
        // A failed read has written the slot: what it left goes.
        dst->release();
        return false;
    } catch (SystemException &) {
        return false;
    }
}

// v gets the value of sa.  An Any whose type is set already (a dynamic
// servant declares the types it reads) takes only a value of that type; a
// marshaller without a TypeCode travels as the Any's type.
bool put_value(Any *v, const StaticAny &sa)
{
    TypeCode_var have = v->type();
    const bool declared = have.in() && have->kind() != tk_null && have->kind() != tk_void;
    TypeCode_ptr own = sa.typecode();
    if (declared && own && !have->equivalent(own))
        return false;
    TypeCode_ptr use = own ? own : (declared ? have.in() : nullptr);
    if (!use)
        return false;
    try {
        return v->from_static_any(sa, use);
    } catch (SystemException &) {
        return false;
    }
}

// sa gets the value v holds; false when v holds another type.
bool take_value(StaticAny &sa, const Any &v)
{
    try {
        return v.to_static_any(sa);
    } catch (MARSHAL &) {
        throw;  // a value without a registered factory
    } catch (SystemException &) {
        return false;
    }
}

// Removes the value state of a coder on every way out.
template <class C>
struct ValueStateScope {
    explicit ValueStateScope(C *c) : _c(c) { _c->valuestate(&_vs, false); }
    ~ValueStateScope() { _c->valuestate(nullptr, true); }
    C *_c;
    typename C::ValueState _vs;
};

}  // namespace

// ------------------------------------------------------------ set-up

__attribute__((flatten)) StaticRequest::StaticRequest(Object_ptr target, const char *op)
    : _opname(op ? op : ""), _res(nullptr), _ctx(nullptr), _env(nullptr), _ctx_list(nullptr),
      _obj(Object::_duplicate(target)), _deferred(nullptr), _attempts(0), _extypes(nullptr),
      _nextypes(0), _iceptreq(nullptr)
{
    if (!target || !target->_ior())
        throw NO_IMPLEMENT(DOVA::Minor::Unspecified, COMPLETED_NO);
    DOVA::Interception *ic = DOVA::interception();
    if (ic && ic->own_client_hooks()) {
        // The handle may rename the operation: it holds the name from now.
        _iceptop = CORBA::string_dup(_opname.c_str());
        _iceptreq = ic->client_request(_obj, _iceptop, *context(), nullptr);
    }
}

__attribute__((flatten)) StaticRequest::~StaticRequest()
{
    if (_deferred) {
        _obj->_orbnc()->cancel(_deferred);
        _deferred = nullptr;
    }
    // The handle refers to the target, the name and the context list.
    DOVA::release_request(_iceptreq);
    CORBA::release(_env);
    CORBA::release(_ctx);
    CORBA::release(_ctx_list);
    DOVA::give_back_arg_room(_args);
}

void StaticRequest::set_context(Context_ptr ctx)
{
    Context_ptr c = Context::_duplicate(ctx);
    CORBA::release(_ctx);
    _ctx = c;
}

void StaticRequest::set_context_list(ContextList_ptr cl)
{
    ContextList_ptr l = ContextList::_duplicate(cl);
    CORBA::release(_ctx_list);
    _ctx_list = l;
}

__attribute__((flatten)) void StaticRequest::add_in_arg(StaticAny *a)
{
    a->flags(1);
    DOVA::add_arg(_args, a);
}

void StaticRequest::add_out_arg(StaticAny *a)
{
    a->flags(2);
    DOVA::add_arg(_args, a);
}

void StaticRequest::add_inout_arg(StaticAny *a)
{
    a->flags(4);
    DOVA::add_arg(_args, a);
}

Environment *StaticRequest::env()
{
    if (!_env)
        _env = new Environment(nullptr);
    return _env;
}

Exception *StaticRequest::exception()
{
    return _env ? _env->exception() : nullptr;
}

void StaticRequest::exception(Exception *ex)
{
    env()->exception(ex);
}

// ------------------------------------------------------- the calls

void StaticRequest::pi_call(DOVA::ClientCall &c)
{
    c.target = _obj.in();
    c.op = op_name();
    c.sargs = &_args;
    c.sresult = _res && !is_void_type(_res) ? _res : nullptr;
    c.ctx_list = _ctx_list;
    c.ctx = _ctx;
    c.svc = context();
}

// Inline: without a handle (no own interceptor listed) the test is all.
inline bool StaticRequest::own_hook(DOVA::ClientHook h)
{
    return !_iceptreq || DOVA::run_client_hook(h, _iceptreq, env());
}

ORBInvokeRec *StaticRequest::start_attempt(Object_ptr to, bool first)
{
    ORB_ptr orb = _obj->_orbnc();
    ++_attempts;
    ORBInvokeRec *rec = orb->new_orbid(0);
    DOVA::Interception *ic = DOVA::interception();
    if (ic && ic->client_requests_observed()) {
        // Every attempt is a request of its own to the interceptors.
        DOVA::ClientCall call;
        pi_call(call);
        try {
            DOVA::client_send_request(_pinfo, call, ORB::get_msgid(rec), false);
        } catch (...) {
            // Nothing was sent: the record goes.
            orb->cancel(rec);
            throw;
        }
    } else {
        _pinfo = nullptr;
    }
    if (first && !own_hook(DOVA::ClientHook::InitializeRequest)) {
        // Refused before anything was sent.
        orb->cancel(rec);
        DOVA::client_handed_over(_pinfo);
        return nullptr;
    }
    rec = orb->invoke_async(to, this, nullptr, TRUE, nullptr, rec);
    if (first && !own_hook(DOVA::ClientHook::AfterMarshal)) {
        orb->cancel(rec);
        DOVA::client_handed_over(_pinfo);
        return nullptr;
    }
    return rec;
}

bool StaticRequest::answer(InvokeStatus st, Object_ptr fwd, ORBRequest *rep, Short ad,
                           bool deferred, Object_ptr &resend_to)
{
    switch (st) {
    case InvOk:
        try {
            DOVA::client_answer(_pinfo, InvOk, nullptr, rep, nullptr);
        } catch (...) {
            // An interceptor ends the call with its exception: the results
            // stored are never handed to the caller.
            drop_out_values(true, _args.size());
            throw;
        }
        return false;

    case InvForward:
        if (!fwd || !fwd->_ior()) {
            // A forward to nowhere (a peer can send one): the call did not
            // run and cannot be sent on.
            exception(new INV_OBJREF(DOVA::Minor::Unspecified, COMPLETED_NO));
            DOVA::client_answer(_pinfo, InvSysEx, exception(), rep, nullptr);
            return false;
        }
        _obj->_forward(fwd);
        DOVA::client_answer(_pinfo, InvForward, nullptr, rep, _obj.in());
        // A deferred call sends the next attempt to the forward object.
        resend_to = deferred ? fwd : _obj.in();
        return true;

    case InvSysEx:
    case InvUsrEx: {
        Exception *ex = exception();
        DOVA::client_answer(_pinfo, st, ex, rep, nullptr);
        if (st == InvUsrEx || !_obj->_is_forwarded())
            return false;
        // A forward that does not answer: back to the original reference,
        // but only when the call surely did not run.
        const SystemException *se = SystemException::_downcast(ex);
        if (!se || se->completed() != COMPLETED_NO)
            return false;
        if (!COMM_FAILURE::_downcast(ex) && !TRANSIENT::_downcast(ex) &&
            !OBJECT_NOT_EXIST::_downcast(ex))
            return false;
        _obj->_unforward();
        env()->clear();
        resend_to = _obj.in();
        return true;
    }

    case InvAddrDisp:
        _obj->_ior_fwd()->addressing_disposition(ad);
        DOVA::client_answer(_pinfo, InvAddrDisp, nullptr, rep, nullptr);
        resend_to = _obj.in();
        return true;
    }
    ::dova_assert(__FILE__, __LINE__);
}

bool StaticRequest::reply_loop(ORBInvokeRec *rec, bool deferred)
{
    ORB_ptr orb = _obj->_orbnc();
    for (;;) {
        if (!orb->wait(rec, -1))
            ::dova_assert(__FILE__, __LINE__);
        if (!own_hook(DOVA::ClientHook::BeforeUnmarshal)) {
            // The answer is not read: the call ends without an outcome.
            orb->cancel(rec);
            if (deferred)
                _deferred = nullptr;
            DOVA::client_handed_over(_pinfo);
            return false;
        }
        Object_ptr fwd = nullptr;
        ORBRequest *rep = nullptr;
        Short ad = 0;
        // Each time the adapter sent it again counts as an attempt.
        _attempts += rec->redos();
        InvokeStatus st = orb->get_invoke_reply(rec, fwd, rep, ad);
        rec = nullptr;
        if (deferred)
            _deferred = nullptr;
        ObjVar<Object> fwd_hold(fwd);
        // A plain answer with no interceptor to hear it ends the call.
        if (st == InvOk && !_pinfo.in())
            return true;
        Object_ptr to = nullptr;
        if (!answer(st, fwd, rep ? rep : this, ad, deferred, to))
            return true;
        // Without a limit a peer that always forwards, or a forward that
        // falls back to a reference that forwards again, would keep the
        // caller here for ever.
        if (_attempts >= max_attempts) {
            exception(new TRANSIENT(DOVA::Minor::Unspecified, COMPLETED_NO));
            return true;
        }
        rec = start_attempt(to);
        if (deferred)
            _deferred = rec;
    }
}

// Flattened: a call's attempt and answer in one body.
__attribute__((flatten)) void StaticRequest::invoke()
{
    if (_deferred)
        ::dova_assert(__FILE__, __LINE__);
    _attempts = 0;
    ORBInvokeRec *rec = start_attempt(_obj.in(), true);
    if (rec && reply_loop(rec, false))
        own_hook(DOVA::ClientHook::FinishRequest);
}

void StaticRequest::oneway()
{
    ORB_ptr orb = _obj->_orbnc();
    _attempts = 1;
    if (!own_hook(DOVA::ClientHook::InitializeRequest))
        return;
    DOVA::Interception *ic = DOVA::interception();
    if (ic && ic->client_requests_observed()) {
        DOVA::ClientCall call;
        pi_call(call);
        DOVA::client_send_request(_pinfo, call, 0, true);
    } else {
        _pinfo = nullptr;
    }
    ORBInvokeRec *rec = orb->invoke_async(_obj.in(), this, nullptr, FALSE, nullptr, nullptr);
    if (!rec) {
        DOVA::client_handed_over(_pinfo);
        own_hook(DOVA::ClientHook::AfterMarshal);  // a one-way call goes on regardless
        return;
    }
    // The ORB answered the call itself (no adapter has the target, or an
    // interception point refused it) and left the record for us.
    Object_ptr o = nullptr;
    ORBRequest *r = nullptr;
    Short ad = 0;
    InvokeStatus st = orb->get_invoke_reply(rec, o, r, ad);
    CORBA::release(o);
    if (!exception() && (st == InvSysEx || st == InvUsrEx))
        exception(new OBJECT_NOT_EXIST(DOVA::Minor::Unspecified, COMPLETED_NO));
    if (Exception *ex = exception())
        DOVA::client_answer(_pinfo, SystemException::_downcast(ex) ? InvSysEx : InvUsrEx, ex,
                            r, nullptr);
    else
        DOVA::client_handed_over(_pinfo);
    own_hook(DOVA::ClientHook::AfterMarshal);
}

void StaticRequest::send_deferred()
{
    if (_deferred)
        ::dova_assert(__FILE__, __LINE__);
    _attempts = 0;
    if (!own_hook(DOVA::ClientHook::InitializeRequest))
        return;
    _deferred = start_attempt(_obj.in());
    // The deferred send ends its interception flow at once; get_response
    // starts another with send_poll.
    DOVA::client_handed_over(_pinfo);
    if (!own_hook(DOVA::ClientHook::AfterMarshal)) {
        _obj->_orbnc()->cancel(_deferred);
        _deferred = nullptr;
    }
}

Boolean StaticRequest::poll_response()
{
    return _deferred && _obj->_orbnc()->wait(_deferred, 0);
}

void StaticRequest::get_response()
{
    if (!_deferred)
        ::dova_assert(__FILE__, __LINE__);
    DOVA::client_send_poll(_pinfo, ORB::get_msgid(_deferred));
    if (reply_loop(_deferred, true))
        own_hook(DOVA::ClientHook::FinishRequest);
    _deferred = nullptr;
}

// --------------------------------------------------- ORBRequest

const char *StaticRequest::op_name()
{
    return _iceptreq ? _iceptop.in() : _opname.c_str();
}

Boolean StaticRequest::copy(StaticAnyList *dst, StaticAnyList *src, ULong mask, size_t *reached)
{
    const size_t nd = dst ? dst->size() : 0;
    const size_t ns = src ? src->size() : 0;
    size_t i = 0, j = 0;
    if (reached)
        *reached = 0;
    for (;;) {
        while (i < nd && !((*dst)[i]->flags() & mask))
            ++i;
        while (j < ns && !((*src)[j]->flags() & mask))
            ++j;
        if (i >= nd || j >= ns)
            return i >= nd && j >= ns;
        if (((*dst)[i]->flags() & mask) != ((*src)[j]->flags() & mask))
            return FALSE;
        if (!assign_value((*dst)[i], (*src)[j]))
            return FALSE;
        ++i;
        ++j;
        if (reached)
            *reached = i;
    }
}

Boolean StaticRequest::get_in_args(DataEncoder *ec)
{
    if (_args.empty() && !_ctx)
        return TRUE;
    ValueStateScope<DataEncoder> vs(ec);
    try {
        for (size_t i = 0; i < _args.size(); ++i) {
            StaticAny *a = _args[i];
            if (!(a->flags() & MASK_IN))
                continue;
            if (!a->marshal(*ec))
                return FALSE;
            // The reply stores the new value in its place.
            if (a->flags() & 4)
                a->release();
        }
        if (_ctx)
            ec->put_context(*_ctx, _ctx_list);
    } catch (SystemException &) {
        return FALSE;
    }
    return TRUE;
}

Boolean StaticRequest::get_in_args(StaticAnyList *iargs, Context_ptr &ctx)
{
    if (!copy(iargs, &_args, MASK_IN))
        return FALSE;
    // As after marshalling: the in-value of an inout argument has been
    // handed over, and the reply stores the new one in its place.
    for (size_t i = 0; i < _args.size(); ++i)
        if (_args[i]->flags() & 4)
            _args[i]->release();
    ctx = Context::_duplicate(_ctx);
    return TRUE;
}

// The named-value forms serve a dynamic servant in this process: the
// entries carry the values as Anys.  Each list must hold one entry per
// argument with the same flags.
Boolean StaticRequest::matches(NVList_ptr l)
{
    const ULong n = l ? l->count() : 0;
    if (n != _args.size())
        return FALSE;
    for (ULong i = 0; i < n; ++i)
        if (l->item(i)->flags() != _args[i]->flags())
            return FALSE;
    return TRUE;
}

Boolean StaticRequest::get_in_args(NVList_ptr iargs, Context_ptr &ctx)
{
    if (!matches(iargs))
        return FALSE;
    for (size_t i = 0; i < _args.size(); ++i)
        if ((_args[i]->flags() & MASK_IN) && !put_value(iargs->item(ULong(i))->value(), *_args[i]))
            return FALSE;
    // As for the other forms: the in-value of an inout argument has been
    // handed over, and the reply stores the new one in its place.
    for (size_t i = 0; i < _args.size(); ++i)
        if (_args[i]->flags() & 4)
            _args[i]->release();
    ctx = Context::_duplicate(_ctx);
    return TRUE;
}

Boolean StaticRequest::get_out_args(DataEncoder *ec, Boolean &is_except)
{
    is_except = FALSE;
    Exception *ex = exception();
    if (!ex && !_res && _args.empty())
        return TRUE;
    ValueStateScope<DataEncoder> vs(ec);
    try {
        if (ex) {
            is_except = TRUE;
            ex->_encode(*ec);
            return TRUE;
        }
        if (_res && !_res->marshal(*ec))
            return FALSE;
        for (size_t i = 0; i < _args.size(); ++i)
            if ((_args[i]->flags() & MASK_OUT) && !_args[i]->marshal(*ec))
                return FALSE;
    } catch (SystemException &) {
        return FALSE;
    }
    return TRUE;
}

Boolean StaticRequest::get_out_args(StaticAny *res, StaticAnyList *oargs, Exception *&ex)
{
    if (Exception *held = exception()) {
        ex = held->_clone();
        return TRUE;
    }
    if (res && _res && !assign_value(res, _res))
        return FALSE;
    return copy(oargs, &_args, MASK_OUT);
}

Boolean StaticRequest::get_out_args(Any *res, NVList_ptr oargs, Exception *&ex)
{
    if (Exception *held = exception()) {
        ex = held->_clone();
        return TRUE;
    }
    if (!matches(oargs))
        return FALSE;
    if (res && _res && !is_void_type(_res) && !put_value(res, *_res))
        return FALSE;
    for (size_t i = 0; i < _args.size(); ++i)
        if ((_args[i]->flags() & MASK_OUT) &&
            !put_value(oargs->item(ULong(i))->value(), *_args[i]))
            return FALSE;
    return TRUE;
}

namespace {

using DOVA::declared;

// A reply's exception: system exceptions by their class, user exceptions
// the operation declares by theirs.  Any other user exception keeps its
// undecoded members for the stub.
Exception *decode_exception(DataDecoder &dc, const DOVA::StaticExceptionType *types, size_t n)
{
    Buffer *b = dc.buffer();
    const ULong start = b->rpos();
    std::string id;
    if (!dc.except_begin(id))
        return nullptr;
    if (SystemException::_is_sysex(id.c_str())) {
        if (!b->rseek_beg(start))
            return nullptr;
        return SystemException::_decode(dc);
    }
    if (const DOVA::StaticExceptionType *t = declared(id.c_str(), types, n)) {
        // The marshaller reads the repository id again.
        void *v = t->info->create();
        if (b->rseek_beg(start) && t->info->demarshal(dc, v))
            return static_cast<Exception *>(v);
        t->info->free(v);
        if (DOVA::Logger::IsLogged(DOVA::Logger::Warning))
            DOVA::Logger::Stream(DOVA::Logger::Warning)
                << "Warning: user exception " << id << " does not decode as its declared type"
                << std::endl;
    }
    // Unlisted, or not readable as declared: the stub answers it.
    return new DOVA::StaticUserException(id.c_str(), b->buffer(), b->wpos(), b->ralign_base(),
                                         start, dc.byteorder());
}

}  // namespace

Exception *StaticRequest::typed(Exception *ex)
{
    // A dynamic servant of this process answers with its exception in an
    // Any.
    UnknownUserException *uu = UnknownUserException::_downcast(ex);
    if (!uu)
        return ex;
    const DOVA::StaticExceptionType *t = declared(uu->_except_repoid(), _extypes, _nextypes);
    if (!t)
        return ex;
    Exception *own;
    try {
        own = static_cast<Exception *>(uu->exception(t->info).value())->_clone();
    } catch (SystemException &) {
        return ex;  // not of that type: the stub reports it
    }
    delete ex;
    return own;
}

void StaticRequest::drop_out_values(bool result, size_t upto)
{
    if (result && _res)
        _res->release();
    for (size_t i = 0; i < upto && i < _args.size(); ++i)
        if (_args[i]->flags() & MASK_OUT)
            _args[i]->release();
}

Boolean StaticRequest::set_out_args(DataDecoder *dc, Boolean is_except)
{
    if (!is_except && !_res && _args.empty())
        return TRUE;
    ValueStateScope<DataDecoder> vs(dc);
    // The values read before a failure, and the one that failed (a read
    // writes its slot first), are not the caller's: they go.
    bool res_read = false;
    size_t read = 0;
    try {
        if (is_except) {
            Exception *ex = decode_exception(*dc, _extypes, _nextypes);
            if (!ex)
                return FALSE;
            exception(ex);
            return TRUE;
        }
        res_read = _res != nullptr;
        if (_res && !_res->demarshal(*dc)) {
            drop_out_values(true, 0);
            return FALSE;
        }
        for (size_t i = 0; i < _args.size(); ++i) {
            read = i + 1;
            if ((_args[i]->flags() & MASK_OUT) && !_args[i]->demarshal(*dc)) {
                drop_out_values(true, read);
                return FALSE;
            }
        }
    } catch (MARSHAL &) {
        drop_out_values(res_read, read);
        throw;  // a value without a registered factory
    } catch (SystemException &) {
        drop_out_values(res_read, read);
        return FALSE;
    }
    return TRUE;
}

void StaticRequest::set_out_args(Exception *ex)
{
    if (ex && ex != exception())
        exception(typed(ex->_clone()));
}

Boolean StaticRequest::set_out_args(StaticAny *res, StaticAnyList *oargs)
{
    // The values copied before a failure are not the caller's: they go.
    const bool with_res = res && _res;
    if (with_res && !assign_value(_res, res))
        return FALSE;
    size_t reached = 0;
    if (copy(&_args, oargs, MASK_OUT, &reached))
        return TRUE;
    drop_out_values(with_res, reached);
    return FALSE;
}

Boolean StaticRequest::set_out_args(Any *res, NVList_ptr oargs)
{
    if (!matches(oargs))
        return FALSE;
    // The values taken before a failure are not the caller's: they go.
    const bool with_res = _res && !is_void_type(_res);
    if (with_res) {
        // A result the servant did not give cannot be read, as from a
        // reply that lacks it.
        if (!res || !take_value(*_res, *res))
            return FALSE;
    }
    size_t i = 0;
    try {
        for (; i < _args.size(); ++i)
            if ((_args[i]->flags() & MASK_OUT) &&
                !take_value(*_args[i], *oargs->item(ULong(i))->value())) {
                drop_out_values(with_res, i);
                return FALSE;
            }
    } catch (MARSHAL &) {
        drop_out_values(with_res, i);
        throw;
    }
    return TRUE;
}

Boolean StaticRequest::copy_out_args(ORBRequest *other)
{
    if (other == this)
        return TRUE;
    copy_svc(other);
    Exception *ex = nullptr;
    if (!other->get_out_args(_res, &_args, ex))
        return FALSE;
    if (ex)
        exception(typed(ex));
    return TRUE;
}

Boolean StaticRequest::copy_in_args(ORBRequest *)
{
    ::dova_assert(__FILE__, __LINE__);
}

const char *StaticRequest::type()
{
    return "static";
}

}  // namespace CORBA
