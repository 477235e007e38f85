// The request information the portable request interceptors see: the
// common part, the client side of one attempt and the server side of one
// up-call.  Every attribute checks the interception point it is read at.
#include "pi_impl.h"

#include <algorithm>
#include <cstring>

#include <dova/cdr.h>
#include <dova/context.h>
#include <dova/dii.h>
#include <dova/ior.h>
#include <dova/logger.h>
#include <dova/minor.h>
#include <dova/orb.h>
#include <dova/policy.h>
#include <dova/static.h>
#include <dova/typecode.h>

namespace PInterceptor {

using namespace PortableInterceptor;

// ---------------------------------------------------------------- common

RequestInfo_impl::RequestInfo_impl(CORBA::Object_ptr target, const char *op, CORBA::ULong id,
                                   CORBA::Boolean response_exp)
    : _target(CORBA::Object::_duplicate(target)), _op(op ? op : ""), _id(id),
      _response_exp(response_exp)
{
}

RequestInfo_impl::~RequestInfo_impl()
{
}

// Derives the completion status that the exceptions raised here report from the current point and
// outcome. At points without a finished reply it falls to the default, COMPLETED_NO.
CORBA::CompletionStatus RequestInfo_impl::completion() const
{
    switch (_state) {
    case RECEIVE_REPLY:
    case SEND_REPLY:
        return CORBA::COMPLETED_YES;
    case RECEIVE_EXCEPTION:
    case SEND_EXCEPTION:
        // A user exception is an answer from the operation itself, so the call counts as
        // completed; a system exception carries its own status.
        if (_reply_status == USER_EXCEPTION)
            return CORBA::COMPLETED_YES;
        if (const CORBA::SystemException *se = CORBA::SystemException::_downcast(_ex.get()))
            return se->completed();
        // At an exception point with neither a user exception status nor a stored system
        // exception, nothing tells how far the call got.
        return CORBA::COMPLETED_MAYBE;
    default:
        return CORBA::COMPLETED_NO;
    }
}

// Gate used by the attributes: mask is a set of pt() bits, and the call passes only if the bit of
// the current _state is among them. An attribute readable at two points passes the two bits joined
// by |. The exception carries completion(), so a refusal during a reply does not claim that
// nothing ran.
void RequestInfo_impl::check(unsigned mask) const
{
    if (!(mask & pt(_state)))
        throw CORBA::BAD_INV_ORDER(DOVA::Minor::PIWrongPoint, completion());
}

CORBA::ULong RequestInfo_impl::request_id()
{
    return _id;
}

char *RequestInfo_impl::operation()
{
    // The caller owns the copy and must free it as a CORBA string.
    return CORBA::string_dup(_op.c_str());
}

namespace {

// Maps argument flags to a parameter mode. The tests run in order, so ARG_IN wins if several bits
// are set, and flags with neither ARG_IN nor ARG_INOUT count as out.
CORBA::ParameterMode mode_of(CORBA::Flags f)
{
    if (f & CORBA::ARG_IN)
        return CORBA::PARAM_IN;
    if (f & CORBA::ARG_INOUT)
        return CORBA::PARAM_INOUT;
    return CORBA::PARAM_OUT;
}

}  // namespace

// Takes a snapshot of the arguments, after which arguments() no longer reads the caller's lists.
// Whether out values are part of it depends on _args_at_reply at the moment of the call, since
// build_arguments skips them before the reply.
void RequestInfo_impl::freeze_arguments()
{
    Dynamic::ParameterList *l = build_arguments();
    _frozen_args = *l;
    delete l;
    _frozen = true;
    // The snapshot replaces both sources. Dropping the pointers keeps later reads away from
    // argument storage that this record does not own.
    _sargs = nullptr;
    _nvargs = nullptr;
}

Dynamic::ParameterList *RequestInfo_impl::arguments()
{
    check(pt(SEND_REQUEST) | pt(RECEIVE_REPLY) | pt(RECEIVE_REQUEST) | pt(SEND_REPLY));
    // Each read gets its own copy, so a caller that changes or deletes its list leaves the
    // snapshot intact.
    if (_frozen)
        return new Dynamic::ParameterList(_frozen_args);
    return build_arguments();
}

// Builds a new list, owned by the caller, from the static arguments if set, else from the
// named-value list, else empty. It makes no check of the point, which lets freeze_arguments use it
// at points where arguments() would refuse.
Dynamic::ParameterList *RequestInfo_impl::build_arguments()
{
    Dynamic::ParameterList *l = new Dynamic::ParameterList;
    if (_sargs) {
        // The list has an entry for each argument, even those whose value is left out. With in,
        // out, in before the reply, the length is 3 and entry 1 has its mode but an empty Any.
        l->length(CORBA::ULong(_sargs->size()));
        for (size_t i = 0; i < _sargs->size(); ++i) {
            CORBA::StaticAny *sa = (*_sargs)[i];
            Dynamic::Parameter &p = (*l)[CORBA::ULong(i)];
            p.mode = mode_of(sa->flags());
            // An out value does not exist before the reply.
            if (p.mode == CORBA::PARAM_OUT && !_args_at_reply)
                continue;
            // A static argument without storage has nothing to convert; its entry keeps the mode
            // and an empty Any.
            if (sa->value())
                p.argument.from_static_any(*sa);
        }
    } else if (_nvargs) {
        l->length(_nvargs->count());
        for (CORBA::ULong i = 0; i < _nvargs->count(); ++i) {
            CORBA::NamedValue_ptr nv = _nvargs->item(i);
            Dynamic::Parameter &p = (*l)[i];
            p.mode = mode_of(nv->flags());
            if (p.mode == CORBA::PARAM_OUT && !_args_at_reply)
                continue;
            p.argument = *nv->value();
        }
    }
    return l;
}

Dynamic::ExceptionList *RequestInfo_impl::exceptions()
{
    check(ALL_POINTS & ~pt(SEND_POLL) & ~pt(RECEIVE_REQUEST_SERVICE_CONTEXTS));
    // A missing list is an error here, unlike in contexts(), which returns an empty sequence:
    // without it, the declared exceptions are unknown rather than none.
    if (!_exlist)
        throw CORBA::NO_RESOURCES(DOVA::Minor::PINotAvailable, completion());
    Dynamic::ExceptionList *l = new Dynamic::ExceptionList;
    l->length(_exlist->count());
    for (CORBA::ULong i = 0; i < _exlist->count(); ++i)
        (*l)[i] = _exlist->item(i);
    return l;
}

Dynamic::ContextList *RequestInfo_impl::contexts()
{
    check(ALL_POINTS & ~pt(SEND_POLL) & ~pt(RECEIVE_REQUEST_SERVICE_CONTEXTS));
    Dynamic::ContextList *l = new Dynamic::ContextList;
    if (_ctxlist) {
        l->length(_ctxlist->count());
        for (CORBA::ULong i = 0; i < _ctxlist->count(); ++i)
            (*l)[i] = _ctxlist->item(i);
    }
    return l;
}

// Flattens the matching context properties into a sequence of name and value strings. Names sit at
// even indexes and their values right behind them.
Dynamic::RequestContext *RequestInfo_impl::operation_context()
{
    check(pt(SEND_REQUEST) | pt(RECEIVE_REPLY) | pt(RECEIVE_EXCEPTION) | pt(RECEIVE_OTHER) |
          pt(RECEIVE_REQUEST) | pt(SEND_REPLY));
    Dynamic::RequestContext *l = new Dynamic::RequestContext;
    // An operation called without a context yields an empty sequence, not an exception.
    if (!_ctx)
        return l;
    CORBA::NVList_ptr vals = nullptr;
    try {
        // With a context list its names select the properties; without one, or with an empty one,
        // the wildcard asks for them all.
        if (_ctxlist && _ctxlist->count())
            _ctx->get_values("", 0, _ctxlist, vals);
        else
            _ctx->get_values("", 0, "*", vals);
    } catch (CORBA::SystemException &) {
        // No property matches: an empty context.
        CORBA::release(vals);
        return l;
    }
    if (vals) {
        // Two strings per property: with 3 properties the length is 6, and property 2 fills
        // entries 4 and 5.
        l->length(2 * vals->count());
        for (CORBA::ULong i = 0; i < vals->count(); ++i) {
            CORBA::NamedValue_ptr nv = vals->item(i);
            (*l)[2 * i] = nv->name() ? nv->name() : "";
            const char *v = nullptr;
            // The extraction only lends the string, which still belongs to vals. The assignment
            // copies it, so vals may be released after the loop.
            if (*nv->value() >>= v)
                (*l)[2 * i + 1] = v;
        }
        CORBA::release(vals);
    }
    return l;
}

// Stores a copy of the result in the record. From then on the reading result() prefers it to the
// static and the named-value result.
void RequestInfo_impl::result(const CORBA::Any &a)
{
    _result = a;
    _has_result = true;
}

// Returns a new Any owned by the caller. Sources are tried in order: the recorded copy, the static
// result if it has a value, then the named-value result. With none of them, as for a void
// operation, the Any stays empty.
CORBA::Any *RequestInfo_impl::result()
{
    check(pt(RECEIVE_REPLY) | pt(SEND_REPLY));
    CORBA::Any *a = new CORBA::Any;
    if (_has_result)
        *a = _result;
    else if (_sresult && _sresult->value())
        a->from_static_any(*_sresult);
    else if (_nvresult)
        *a = *_nvresult->value();
    return a;
}

CORBA::Boolean RequestInfo_impl::response_expected()
{
    return _response_exp;
}

Messaging::SyncScope RequestInfo_impl::sync_scope()
{
    check(ALL_POINTS & ~pt(SEND_POLL));
    return _sync_scope;
}

ReplyStatus RequestInfo_impl::reply_status()
{
    check(pt(RECEIVE_REPLY) | pt(RECEIVE_EXCEPTION) | pt(RECEIVE_OTHER) | pt(SEND_REPLY) |
          pt(SEND_EXCEPTION) | pt(SEND_OTHER));
    return _reply_status;
}

CORBA::Object_ptr RequestInfo_impl::forward_reference()
{
    check(pt(RECEIVE_OTHER) | pt(SEND_OTHER));
    // RECEIVE_OTHER and SEND_OTHER also cover outcomes other than a forward, so the point alone
    // does not prove that there is a reference to return.
    if (_reply_status != LOCATION_FORWARD && _reply_status != LOCATION_FORWARD_PERMANENT)
        throw CORBA::BAD_INV_ORDER(DOVA::Minor::PIWrongPoint, completion());
    return CORBA::Object::_duplicate(_forward.in());
}

CORBA::Any *RequestInfo_impl::get_slot(SlotId id)
{
    // Valid ids run from 0 to length minus one: with 3 slots, id 2 is the last one accepted and 3
    // raises InvalidSlot. The caller gets a copy, so changing it leaves the slot alone.
    if (id >= _slots.length())
        throw InvalidSlot();
    return new CORBA::Any(_slots[id]);
}

// Shared search for the request and reply contexts. A list that is not there raises the minor code
// and status the caller passed in; a list without the id raises PIServiceContextAbsent instead. A
// hit is returned as a copy that the caller owns.
IOP::ServiceContext *RequestInfo_impl::find_context(const IOP::ServiceContextList *l,
                                                    CORBA::ULong id, CORBA::ULong absent_minor,
                                                    CORBA::CompletionStatus absent_cs) const
{
    if (!l)
        throw CORBA::BAD_PARAM(absent_minor, absent_cs);
    // The last entry of the id counts.
    for (CORBA::ULong i = l->length(); i-- > 0;)
        if ((*l)[i].context_id == id)
            return new IOP::ServiceContext((*l)[i]);
    throw CORBA::BAD_PARAM(DOVA::Minor::PIServiceContextAbsent, completion());
}

// Adds c to the list, or overwrites the entry with the same id if replace is set. Without replace
// an existing id raises BAD_INV_ORDER and the list stays unchanged. The list must not be null.
void RequestInfo_impl::add_context(IOP::ServiceContextList *l, const IOP::ServiceContext &c,
                                   CORBA::Boolean replace)
{
    for (CORBA::ULong i = 0; i < l->length(); ++i) {
        if ((*l)[i].context_id == c.context_id) {
            if (!replace)
                throw CORBA::BAD_INV_ORDER(DOVA::Minor::PIServiceContextExists,
                                           CORBA::COMPLETED_NO);
            (*l)[i] = c;
            return;
        }
    }
    // The old length is kept because it is the index of the new last entry once the sequence has
    // grown.
    CORBA::ULong n = l->length();
    l->length(n + 1);
    (*l)[n] = c;
}

IOP::ServiceContext *RequestInfo_impl::get_request_service_context(CORBA::ULong id)
{
    check(ALL_POINTS & ~pt(SEND_POLL));
    return find_context(_request_ctx, id, DOVA::Minor::PINoRequestContexts, completion());
}

IOP::ServiceContext *RequestInfo_impl::get_reply_service_context(CORBA::ULong id)
{
    check(pt(RECEIVE_REPLY) | pt(RECEIVE_EXCEPTION) | pt(RECEIVE_OTHER) | pt(SEND_REPLY) |
          pt(SEND_EXCEPTION) | pt(SEND_OTHER));
    return find_context(_reply_ctx, id, DOVA::Minor::PINoRequestContexts, CORBA::COMPLETED_NO);
}

// Takes ownership of the exception; the one held before is destroyed.
void RequestInfo_impl::exception(std::unique_ptr<CORBA::Exception> ex)
{
    _ex = std::move(ex);
}

// Makes obj both the target and the forward reference. Each holder is compared on its own, because
// one may hold obj already while the other does not, and each needs its own duplicate.
void RequestInfo_impl::set_effective_target(CORBA::Object_ptr obj)
{
    // The holders ignore the pointer they hold already: no duplicate then.
    if (obj != _target.in())
        _target = CORBA::Object::_duplicate(obj);
    if (obj != _forward.in())
        _forward = CORBA::Object::_duplicate(obj);
}

// ---------------------------------------------------------------- client

ClientRequestInfo_impl::ClientRequestInfo_impl(const DOVA::ClientCall &call, CORBA::ULong id,
                                               CORBA::Boolean response_exp)
    : RequestInfo_impl(call.target, call.op, id, response_exp)
{
    // These pointers are borrowed from the call, so it must outlive each read made through them.
    _exlist = call.exceptions;
    _ctxlist = call.ctx_list;
    _ctx = call.ctx;
    _sresult = call.sresult;
    if (call.nvresult) {
        CORBA::TypeCode_var t = call.nvresult->value()->type();
        // A void result stays an empty Any.
        if (t.in() && t->kind() != CORBA::tk_void && t->kind() != CORBA::tk_null)
            _nvresult = call.nvresult;
    }
    arguments(call.sargs, call.nvargs, false);
    // Both pointers name the caller's own list, so a context added at SEND_REQUEST lands in the
    // list that goes out. The copy in _before lets restore_request_contexts undo such additions.
    _request_ctx = _outgoing = call.svc;
    if (_outgoing)
        _before = *_outgoing;
    _sync_scope = response_exp ? Messaging::SYNC_NONE : Messaging::SYNC_WITH_TRANSPORT;
}

ClientRequestInfo_impl::~ClientRequestInfo_impl() {}

// Switches the readers to a private copy of the contexts as they were sent. Later changes to the
// caller's list, restore_request_contexts among them, then no longer alter what
// get_request_service_context finds. Without an outgoing list nothing changes.
void ClientRequestInfo_impl::request_sent()
{
    if (!_outgoing)
        return;
    _sent = *_outgoing;
    _request_ctx = &_sent;
}

// Puts the caller's list back to its state when this record was made, dropping what was added
// during the attempt. Call request_sent first if the sent contexts must stay readable.
void ClientRequestInfo_impl::restore_request_contexts()
{
    if (_outgoing)
        *_outgoing = _before;
}

// Copies the list, so the caller's may go away afterwards. A null list becomes an empty one: a
// later lookup then reports that the id is absent, not that there is no list.
void ClientRequestInfo_impl::set_reply_service_context_list(const IOP::ServiceContextList *l)
{
    if (l)
        _reply_copy = *l;
    else
        _reply_copy.length(0);
    _reply_ctx = &_reply_copy;
}

CORBA::Object_ptr ClientRequestInfo_impl::target()
{
    return CORBA::Object::_duplicate(_target.in());
}

CORBA::Object_ptr ClientRequestInfo_impl::effective_target()
{
    return CORBA::Object::_duplicate(_target.in());
}

// Finds the profile used for the target, or null if there is none. The result still belongs to the
// IOR, so callers must not delete it.
CORBA::IORProfile *ClientRequestInfo_impl::profile() const
{
    CORBA::IOR *ior = _target.in() ? _target->_ior_fwd() : nullptr;
    if (!ior)
        return nullptr;
    if (CORBA::IORProfile *p = ior->active_profile())
        return p;
    // Not sent yet: the first usable profile.
    return ior->profile(CORBA::IORProfile::TAG_ANY);
}

// Marshals the profile into a new tagged profile that the caller owns. A null return means that
// the target has no usable profile.
IOP::TaggedProfile *ClientRequestInfo_impl::effective_profile()
{
    CORBA::IORProfile *p = profile();
    if (!p)
        return nullptr;
    CORBA::Buffer b;
    DOVA::CDREncoder ec(&b, false);
    p->encode(ec);
    IOP::TaggedProfile *tp = new IOP::TaggedProfile;
    tp->tag = p->encode_id();
    tp->profile_data.length(b.length());
    // With no octets there is nothing to copy, and the buffer pointers need not be valid.
    if (b.length())
        memcpy(tp->profile_data.get_buffer(), b.data(), b.length());
    return tp;
}

// Turns the stored exception into a new Any for the caller, or returns null if none is stored.
// System exceptions encode themselves, undeclared or unreadable user exceptions end up as UNKNOWN.
CORBA::Any *ClientRequestInfo_impl::received_exception()
{
    check(pt(RECEIVE_EXCEPTION));
    if (!_ex)
        return nullptr;
    CORBA::Any *a = new CORBA::Any;
    if (CORBA::SystemException::_downcast(_ex.get())) {
        _ex->_encode_any(*a);
        return a;
    }
    CORBA::UnknownUserException *uu = CORBA::UnknownUserException::_downcast(_ex.get());
    // An exception known only by its repository id needs a type code to be decoded. The
    // operation's declared exceptions supply it, matched by id.
    if (uu && _exlist) {
        for (CORBA::ULong i = 0; i < _exlist->count(); ++i) {
            CORBA::TypeCode_var tc = _exlist->item(i);
            const char *tid = nullptr;
            try {
                tid = tc->id();
            } catch (CORBA::UserException &) {
                // A type code of a kind without an id cannot match, so the search goes on with the
                // next one.
                continue;
            }
            if (tid && !strcmp(tid, uu->_except_repoid())) {
                *a = uu->exception(tc.in());
                return a;
            }
        }
    }
    // An UnknownUserException without a matching declared type is kept out of this branch, so it
    // becomes UNKNOWN below rather than an Any of the wrapper itself.
    if (CORBA::UserException::_downcast(_ex.get()) && !uu) {
        // A typed exception (a collocated servant's) knows its Any.
        try {
            _ex->_encode_any(*a);
            return a;
        } catch (...) {
        }
    }
    // Last resort: the Any still holds a valid system exception, with the completion status of
    // this point.
    CORBA::UNKNOWN u(DOVA::Minor::Unspecified, completion());
    u._encode_any(*a);
    return a;
}

char *ClientRequestInfo_impl::received_exception_id()
{
    check(pt(RECEIVE_EXCEPTION));
    if (!_ex)
        return CORBA::string_dup("");
    // The wrapper's own repository id would say nothing useful; the id wanted is that of the user
    // exception it carries.
    if (CORBA::UnknownUserException *uu = CORBA::UnknownUserException::_downcast(_ex.get()))
        return CORBA::string_dup(uu->_except_repoid());
    return CORBA::string_dup(_ex->_repoid());
}

namespace {

// Encodes one component into a new tagged component that the caller must delete. The tag comes
// from the component's id and the data from its encoded octets.
IOP::TaggedComponent *encode_component(const CORBA::Component *c)
{
    CORBA::Buffer b;
    DOVA::CDREncoder ec(&b, false);
    c->encode(ec);
    IOP::TaggedComponent *tc = new IOP::TaggedComponent;
    tc->tag = c->id();
    tc->component_data.length(b.length());
    if (b.length())
        memcpy(tc->component_data.get_buffer(), b.data(), b.length());
    return tc;
}

}  // namespace

// Returns the component with this id from the effective profile, and falls back to the
// multiple-components profile. If neither has it, BAD_PARAM is raised rather than null returned.
IOP::TaggedComponent *ClientRequestInfo_impl::get_effective_component(CORBA::ULong id)
{
    check(ALL_POINTS & ~pt(SEND_POLL));
    CORBA::IORProfile *p = profile();
    if (!p)
        throw CORBA::BAD_PARAM(DOVA::Minor::PIComponentAbsent, completion());
    CORBA::MultiComponent *mc = p->components();
    CORBA::Component *c = mc ? mc->component(id) : nullptr;
    if (!c) {
        // The components for every profile may sit in the
        // multiple-components profile.
        CORBA::IOR *ior = _target->_ior();
        CORBA::IORProfile *m =
            ior ? ior->profile(CORBA::IORProfile::TAG_MULTIPLE_COMPONENTS, true) : nullptr;
        mc = m ? m->components() : nullptr;
        c = mc ? mc->component(id) : nullptr;
    }
    if (!c)
        throw CORBA::BAD_PARAM(DOVA::Minor::PIComponentAbsent, completion());
    return encode_component(c);
}

// Collects the components of this id from the effective profile only; the multiple-components
// profile is not searched. With ids 1, 5, 1 in the profile, asking for 1 gives a sequence of 2.
IOP::TaggedComponentSeq *ClientRequestInfo_impl::get_effective_components(CORBA::ULong id)
{
    check(ALL_POINTS & ~pt(SEND_POLL));
    CORBA::IORProfile *p = profile();
    CORBA::MultiComponent *mc = p ? p->components() : nullptr;
    IOP::TaggedComponentSeq *s = new IOP::TaggedComponentSeq;
    for (CORBA::ULong i = 0; mc && i < mc->size(); ++i) {
        CORBA::Component *c = mc->get_component(i);
        if (c->id() != id)
            continue;
        IOP::TaggedComponent *tc = encode_component(c);
        s->length(s->length() + 1);
        (*s)[s->length() - 1] = *tc;
        // The sequence holds its own copy by now, so the temporary one is freed.
        delete tc;
    }
    // No match is an error, and the empty sequence must be freed before the throw because nothing
    // else owns it.
    if (!s->length()) {
        delete s;
        throw CORBA::BAD_PARAM(DOVA::Minor::PIComponentAbsent, completion());
    }
    return s;
}

CORBA::Policy_ptr ClientRequestInfo_impl::get_request_policy(CORBA::PolicyType type)
{
    check(ALL_POINTS & ~pt(SEND_POLL));
    try {
        // Whatever goes wrong in the lookup reaches the interceptor as INV_POLICY.
        return _target->_get_policy(type);
    } catch (...) {
        throw CORBA::INV_POLICY(DOVA::Minor::PIRequestPolicy, completion());
    }
}

void ClientRequestInfo_impl::add_request_service_context(const IOP::ServiceContext &c,
                                                         CORBA::Boolean replace)
{
    // Contexts may be added only before the request leaves; later the list is no longer what gets
    // sent.
    check(pt(SEND_REQUEST));
    if (!_request_ctx)
        throw CORBA::BAD_INV_ORDER(DOVA::Minor::PINoReplyContexts, CORBA::COMPLETED_NO);
    add_context(_request_ctx, c, replace);
}

// ---------------------------------------------------------------- server

ServerRequestInfo_impl *server_info(const CORBA::ORBInvokeRec *rec)
{
    // Only this layer stores a record in an invocation record.
    return rec ? dynamic_cast<ServerRequestInfo_impl *>(rec->requestinfo()) : nullptr;
}

// Starts the record for one up-call. The list in ctx brings the request's contexts in and takes
// the reply's contexts out, so the incoming ones are copied first. Reply contexts gather in
// _reply_own until reply_going_out moves them over.
ServerRequestInfo_impl::ServerRequestInfo_impl(CORBA::Object_ptr target, const char *op,
                                               CORBA::ULong id, CORBA::Boolean response_exp,
                                               IOP::ServiceContextList *ctx)
    : RequestInfo_impl(target, op, id, response_exp)
{
    if (ctx)
        _request_copy = *ctx;
    _request_ctx = &_request_copy;
    _reply_out = ctx;
    _reply_ctx = &_reply_own;
    _state = RECEIVE_REQUEST_SERVICE_CONTEXTS;
    _exlist = nullptr;
}

ServerRequestInfo_impl::~ServerRequestInfo_impl() {}

// Moves the gathered reply contexts into the outgoing list, after removing the request's contexts
// if they are still at its front. Once moved, _reply_ctx equals _reply_out, so a second call
// returns at once and nothing is merged twice.
void ServerRequestInfo_impl::reply_going_out()
{
    if (!_reply_out || _reply_ctx == _reply_out)
        return;
    // A servant that writes its results empties the list; answered
    // without one, the list still starts with the request's own contexts,
    // which are no reply's.
    const CORBA::ULong n = _request_copy.length();
    // The list counts as an echo only if its first n entries equal the request's in order, id,
    // length and octets. One difference ends the loop and leaves the list as it is.
    bool echo = n > 0 && _reply_out->length() >= n;
    for (CORBA::ULong i = 0; echo && i < n; ++i) {
        const IOP::ServiceContext &a = (*_reply_out)[i], &b = _request_copy[i];
        const CORBA::ULong len = b.context_data.length();
        echo = a.context_id == b.context_id && a.context_data.length() == len &&
               std::equal(a.context_data.get_buffer(), a.context_data.get_buffer() + len,
                          b.context_data.get_buffer());
    }
    if (echo) {
        // Keeps what follows the echoed part: with 2 request contexts and 3 entries in the list,
        // rest gets entry 2 as its only one.
        IOP::ServiceContextList rest;
        rest.length(_reply_out->length() - n);
        for (CORBA::ULong i = n; i < _reply_out->length(); ++i)
            rest[i - n] = (*_reply_out)[i];
        *_reply_out = rest;
    }
    // Replacing is allowed here, so an interceptor's context wins over one of the same id already
    // in the list instead of raising an exception.
    for (CORBA::ULong i = 0; i < _reply_own.length(); ++i)
        add_context(_reply_out, _reply_own[i], CORBA::TRUE);
    // From here on add_reply_service_context writes straight into the outgoing list, and
    // get_reply_service_context reads from it.
    _reply_ctx = _reply_out;
}

Dynamic::ContextList *ServerRequestInfo_impl::contexts()
{
    // The server never learns the names of the request's context list.
    throw CORBA::NO_RESOURCES(DOVA::Minor::PINotAvailable, completion());
}

// Records the adapter and works out the adapter and object ids. An adapter of the intercepted kind
// supplies both; otherwise the adapter id is the text of get_oaid() without its terminator, and
// the object id stays empty.
void ServerRequestInfo_impl::set_oa(CORBA::ObjectAdapter *oa)
{
    _oa = oa;
    _pia = dynamic_cast<DOVA::InterceptedAdapter *>(oa);
    _adapter_id.length(0);
    _object_id.length(0);
    // The adapter that serves the target, told by the one the ORB knows.
    if (_pia && _pia->pi_target_ids(_target.in(), _adapter_id, _object_id))
        return;
    // The failed attempt may have filled in part of the ids, so both are emptied again.
    _adapter_id.length(0);
    _object_id.length(0);
    const char *id = oa ? oa->get_oaid() : nullptr;
    if (id) {
        CORBA::ULong n = CORBA::ULong(strlen(id));
        _adapter_id.length(n);
        if (n)
            memcpy(_adapter_id.get_buffer(), id, n);
    }
}

// Returns the exception as a new Any, or null if none is stored. One that cannot be encoded is
// replaced by UNKNOWN, so the interceptor still sees an exception.
CORBA::Any *ServerRequestInfo_impl::sending_exception()
{
    check(pt(SEND_EXCEPTION));
    if (!_ex)
        return nullptr;
    CORBA::Any *a = new CORBA::Any;
    try {
        _ex->_encode_any(*a);
    } catch (...) {
        CORBA::UNKNOWN u(DOVA::Minor::Unspecified, completion());
        u._encode_any(*a);
    }
    return a;
}

CORBA::OctetSeq *ServerRequestInfo_impl::object_id()
{
    check(ALL_POINTS & ~pt(RECEIVE_REQUEST_SERVICE_CONTEXTS));
    // When the outcome is a forward, this object did not serve the request, so its id is refused.
    // For other outcomes at the same points the id is returned.
    if ((_state == SEND_EXCEPTION || _state == SEND_OTHER) &&
        (_reply_status == LOCATION_FORWARD || _reply_status == LOCATION_FORWARD_PERMANENT))
        throw CORBA::NO_RESOURCES(DOVA::Minor::PINotAvailable, completion());
    return new CORBA::OctetSeq(_object_id);
}

CORBA::OctetSeq *ServerRequestInfo_impl::adapter_id()
{
    check(ALL_POINTS & ~pt(RECEIVE_REQUEST_SERVICE_CONTEXTS));
    if ((_state == SEND_EXCEPTION || _state == SEND_OTHER) &&
        (_reply_status == LOCATION_FORWARD || _reply_status == LOCATION_FORWARD_PERMANENT))
        throw CORBA::NO_RESOURCES(DOVA::Minor::PINotAvailable, CORBA::COMPLETED_NO);
    return new CORBA::OctetSeq(_adapter_id);
}

// Asks the intercepted adapter first, then reads the id from the skeleton reference of the
// adapter, and returns an empty string if neither knows. The caller owns the string in each case.
char *ServerRequestInfo_impl::target_most_derived_interface()
{
    check(pt(RECEIVE_REQUEST));
    if (_pia)
        if (char *s = _pia->pi_target_interface(_target.in()))
            return s;
    if (_oa && _target.in()) {
        CORBA::Object_var skel = _oa->skeleton(_target.in());
        if (skel.in() && skel->_ior())
            return CORBA::string_dup(skel->_ior()->objid());
    }
    return CORBA::string_dup("");
}

CORBA::Policy_ptr ServerRequestInfo_impl::get_server_policy(CORBA::PolicyType type)
{
    // A type without an entry in the map is an error, while a known type gives null when the
    // adapter is not an intercepted one.
    if (!PI::S_pfmap_.count(type))
        throw CORBA::INV_POLICY(DOVA::Minor::PIServerPolicy, completion());
    return _pia ? _pia->pi_policy(_target.in(), type) : nullptr;
}

void ServerRequestInfo_impl::set_slot(SlotId id, const CORBA::Any &data)
{
    // The slot table has a fixed size here: writing past its end raises InvalidSlot and does not
    // grow it.
    if (id >= _slots.length())
        throw InvalidSlot();
    _slots[id] = data;
}

CORBA::Boolean ServerRequestInfo_impl::target_is_a(const char *id)
{
    check(ALL_POINTS & ~pt(RECEIVE_REQUEST_SERVICE_CONTEXTS));
    if ((_state == SEND_EXCEPTION || _state == SEND_OTHER) &&
        (_reply_status == LOCATION_FORWARD || _reply_status == LOCATION_FORWARD_PERMANENT))
        throw CORBA::NO_RESOURCES(DOVA::Minor::PINotAvailable, CORBA::COMPLETED_NO);
    return _target.in() ? _target->_is_a(id) : CORBA::FALSE;
}

void ServerRequestInfo_impl::add_reply_service_context(const IOP::ServiceContext &c,
                                                       CORBA::Boolean replace)
{
    if (!_reply_ctx)
        throw CORBA::BAD_INV_ORDER(DOVA::Minor::PINoReplyContexts, CORBA::COMPLETED_NO);
    // The target list depends on the moment: _reply_own before reply_going_out, the outgoing list
    // after it.
    add_context(_reply_ctx, c, replace);
}

}  // namespace PInterceptor
