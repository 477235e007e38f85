/*
 * Carries dynamic calls to in-process servants, by default through encoded buffers as a remote
 * call would go. The path starts in serve_now, which picks a scripted answer or a servant by
 * repository id and, in Marshal mode, puts a DynWireRequest between caller and servant. The
 * servant's parameter reads decode that request's input buffer and its results or exception fill
 * the output buffer. answer_invoke then moves the reply into the caller's request and completes
 * the ORB's invocation record. It finds that caller through _cur_client, which serve_now sets
 * around the up-call.
 */
#include "dii_adapter.h"

#include <dova/cdr.h>
#include <dova/tcmembers.h>
#include <dova/context.h>
#include <dova/dii.h>
#include <dova/ior.h>

#include "marshal_adapter.h"

namespace dovatest {

// -------------------------------------------------------- DynWireRequest

DynWireRequest::DynWireRequest(const char *op, const CORBA::Buffer &in, CORBA::ByteOrder bo)
    : _op(op), _in(in), _out(64), _bo(bo)
{
}

DynWireRequest::~DynWireRequest() {}

CORBA::Boolean DynWireRequest::get_in_args(CORBA::DataEncoder *ec)
{
    // The octets go over as they stand, without recoding, so they keep the byte order given to the
    // constructor.
    ec->buffer()->put(_in.data(), _in.length());
    return CORBA::TRUE;
}

CORBA::Boolean DynWireRequest::get_in_args(CORBA::NVList_ptr iargs, CORBA::Context_ptr &ctx)
{
    ctx = nullptr;
    CORBA::Buffer &b = _in;
    // Rewinding lets the arguments be read again from the start on a later call.
    b.rseek_beg(0);
    DOVA::CDRDecoder dc(&b, false, _bo);
    CORBA::DataDecoder::ValueState vs;
    dc.valuestate(&vs, false);
    bool ok = true;
    // Out entries are skipped because they take up no octets in the request. The loop stops at the
    // first value that fails to decode, since the position of the next one is then unknown.
    for (CORBA::ULong i = 0; ok && iargs && i < iargs->count(); ++i) {
        CORBA::NamedValue_ptr nv = iargs->item(i);
        if (!(nv->flags() & (CORBA::ARG_IN | CORBA::ARG_INOUT)))
            continue;
        CORBA::TypeCode_var t = nv->value()->type();
        ok = nv->value()->demarshal(t.in(), dc);
    }
    ok = ok && read_trailing_context(dc, b, ctx);
    // vs is destroyed before dc, being declared after it, so the decoder must let go of it first.
    dc.valuestate(nullptr, true);
    // Every octet of the arguments must have been taken.
    if (ok && b.length() == 0)
        return CORBA::TRUE;
    // On failure, including leftover octets, the caller gets a null context and owns nothing.
    CORBA::release(ctx);
    ctx = nullptr;
    return CORBA::FALSE;
}

CORBA::Boolean DynWireRequest::get_out_args(CORBA::DataEncoder *ec, CORBA::Boolean &is_except)
{
    is_except = _is_except;
    ec->buffer()->put(_out.data(), _out.length());
    return CORBA::TRUE;
}

// Starts a fresh buffer, so octets of an earlier or half-written result do not precede the
// exception.
void DynWireRequest::set_out_args(CORBA::Exception *ex)
{
    _out = CORBA::Buffer(64);
    DOVA::CDREncoder ec(&_out, false, _bo);
    ex->_encode(ec);
    _is_except = true;
}

CORBA::Boolean DynWireRequest::set_out_args(CORBA::Any *res, CORBA::NVList_ptr oargs)
{
    // A refusal leaves the previous reply and its exception flag untouched.
    if (refuse_results)
        return CORBA::FALSE;
    _out = CORBA::Buffer(64);
    DOVA::CDREncoder ec(&_out, false, _bo);
    // The order is that of a reply body: the return value, then the out and inout values in list
    // order. For swap that is the reversed string, then its length.
    if (res && !res->marshal(ec))
        return CORBA::FALSE;
    for (CORBA::ULong i = 0; oargs && i < oargs->count(); ++i) {
        CORBA::NamedValue_ptr nv = oargs->item(i);
        if ((nv->flags() & (CORBA::ARG_OUT | CORBA::ARG_INOUT)) && !nv->value()->marshal(ec))
            return CORBA::FALSE;
    }
    // Cleared only after everything was encoded, so a result set after an exception replaces it,
    // while a failed one leaves the flag as it was.
    _is_except = false;
    return CORBA::TRUE;
}

// ------------------------------------------------------------ DiiAdapter

DiiAdapter::DiiAdapter(CORBA::ORB_ptr orb, Mode m) : ScriptedAdapter(orb, m) {}

DiiAdapter::~DiiAdapter()
{
    for (size_t i = 0; i < held.size(); ++i)
        CORBA::release(held[i]);
}

// A second servant for the same id replaces the first.
void DiiAdapter::serve(const char *repoid, CORBA::DynamicImplementation *servant)
{
    _servants[repoid] = servant;
}

void DiiAdapter::script_raw(const char *repoid, CORBA::InvokeStatus st,
                            const CORBA::Buffer &reply)
{
    std::shared_ptr<Script> s(new Script);
    s->st = st;
    s->times = 1;
    s->ad = 0;
    s->raw = true;
    s->reply = reply;
    _scripts.insert(std::make_pair(std::string(repoid), s));
}

// Counts one-way calls. A held request gets its own reference, which keeps it alive after the call
// until the destructor releases it.
void DiiAdapter::note_invoke(CORBA::ORBRequest *req, bool response_exp)
{
    if (!response_exp) {
        ++oneways;
        if (hold_oneways)
            held.push_back(CORBA::ORBRequest::_duplicate(req));
    }
}

void DiiAdapter::serve_now(CORBA::ORBInvokeRec *rec, CORBA::Object_ptr target,
                           CORBA::ORBRequest *req, CORBA::Principal_ptr pr, bool response_exp)
{
    std::string id = target->_ior_fwd()->objid();
    // Scripts are tried before the servant lookup, so they take effect even for an id that has a
    // servant.
    if (run_script(rec, id, req, response_exp))
        return;
    auto sv = _servants.find(id);
    if (sv == _servants.end()) {
        if (response_exp) {
            CORBA::OBJECT_NOT_EXIST ex(0, CORBA::COMPLETED_NO);
            // The exception must be in the request before the ORB is told that the call is
            // complete.
            req->set_out_args(&ex);
            _orb->answer_invoke(rec, CORBA::InvSysEx, nullptr, req, 0);
        } else {
            answer_oneway(rec, req);
        }
        return;
    }
    CORBA::ORBRequest *delivered = req;
    DynWireRequest *wire = nullptr;
    if (mode == Marshal) {
        if (!(wire = marshal_in<DynWireRequest>(rec, req, response_exp)))
            return;
        delivered = wire;
    }
    // A servant may call out during its up-call: keep the outer call's state.
    bool outer_response_exp = _cur_response_exp;
    CORBA::ORBRequest *outer_client = _cur_client;
    _cur_response_exp = response_exp;
    _cur_client = req;
    CORBA::DynamicImplementation *servant = sv->second;
    CORBA::ServerRequestBase *sr = servant->make_request(delivered, target, rec, this, pr);
    servant->doinvoke(sr, *sr->environment());
    CORBA::release(sr);
    // The wire request goes after sr, which was made to work on it. In collocated mode it is nil,
    // and releasing nil does nothing.
    CORBA::release(wire);
    _cur_client = outer_client;
    _cur_response_exp = outer_response_exp;
}

// Relies on _cur_client and _cur_response_exp, so a servant's answer has to arrive before doinvoke
// returns. The status is recorded first, even for a call without a record.
void DiiAdapter::answer_invoke(CORBA::ORBInvokeRec *rec, CORBA::Object_ptr,
                               CORBA::ORBRequest *req, CORBA::InvokeStatus status)
{
    statuses.push_back(status);
    if (!rec)
        return;
    if (!_cur_response_exp) {
        answer_oneway(rec, _cur_client);
        return;
    }
    CORBA::ORBRequest *client = _cur_client;
    // A request other than the client's is the DynWireRequest made in serve_now, which is what the
    // static_cast rests on. If its reply cannot be delivered, the call ends as a system exception.
    if (mode == Marshal && req != client) {
        DynWireRequest *wire = static_cast<DynWireRequest *>(req);
        if (!deliver(client, wire->reply(), wire->is_except()))
            status = CORBA::InvSysEx;
    }
    _orb->answer_invoke(rec, status, nullptr, client, 0);
}

// ------------------------------------------------------------ CalcServant

const char *const OOPS_ID = "IDL:test/Oops:1.0";

CORBA::TypeCode_ptr oops_tc()
{
    CORBA::StructMemberSeq m;
    m.length(1);
    // The member takes over the string and the type reference it is assigned, hence the copy and
    // the duplicate.
    m[0].name = CORBA::string_dup("code");
    m[0].type = CORBA::TypeCode::_duplicate(CORBA::_tc_long);
    return CORBA::TypeCode::create_exception_tc(OOPS_ID, "Oops", m);
}

CORBA::Any oops_any(CORBA::Long code)
{
    CORBA::TypeCode_var t = oops_tc();
    CORBA::Any a(t.in(), nullptr);
    // The member values go between begin and end in the order of the type's members, here the
    // single long.
    a.except_put_begin(OOPS_ID);
    a.insert(code);
    a.except_put_end();
    return a;
}

namespace {

// Adds an entry that has a type but no value yet; the type tells get_in_args how to decode the
// octets. The list keeps ownership of the returned entry.
CORBA::NamedValue_ptr typed(CORBA::NVList_ptr l, CORBA::Flags f, CORBA::TypeCode_ptr tc)
{
    CORBA::NamedValue_ptr nv = l->add(f);
    nv->value()->set_type(tc);
    return nv;
}

}  // namespace

// Declares the parameter types first, then calls params, then runs the operation. The operation is
// added to ops only once its parameters were read, except for silent, which skips params and so
// frees the list itself.
void CalcServant::invoke(CORBA::ServerRequest_ptr req, CORBA::Environment &)
{
    const std::string op = req->op_name();
    CORBA::NVList_ptr l = new CORBA::NVList(2);
    if (op == "silent") {
        CORBA::release(l);
        ops.push_back(op);
        return;
    }
    if (op == "add") {
        typed(l, CORBA::ARG_IN, CORBA::_tc_long);
        typed(l, CORBA::ARG_IN, CORBA::_tc_long);
    } else if (op == "swap") {
        typed(l, CORBA::ARG_INOUT, CORBA::_tc_string);
        typed(l, CORBA::ARG_OUT, CORBA::_tc_long);
    } else if (op == "oops" || op == "both" || op == "owning") {
        typed(l, CORBA::ARG_IN, CORBA::_tc_long);
    }
    if (!req->params(l)) {
        ++params_failed;
        return;
    }
    ops.push_back(op);
    if (op == "add") {
        CORBA::Long a = 0, b = 0;
        *l->item(0)->value() >>= a;
        *l->item(1)->value() >>= b;
        CORBA::Any r;
        r <<= CORBA::Long(a + b);
        req->set_result(r);
    } else if (op == "swap") {
        const char *s = nullptr;
        *l->item(0)->value() >>= s;
        // The copy is made before the same entry is overwritten below. With "abc" the entry
        // becomes "cba" and the out value 3.
        std::string rev(s ? s : "");
        rev.assign(rev.rbegin(), rev.rend());
        *l->item(0)->value() <<= rev.c_str();
        *l->item(1)->value() <<= CORBA::Long(rev.size());
    } else if (op == "oops") {
        CORBA::Long code = 0;
        *l->item(0)->value() >>= code;
        req->set_exception(oops_any(code));
    } else if (op == "sys") {
        req->exception(new CORBA::NO_PERMISSION(7, CORBA::COMPLETED_YES));
    } else if (op == "ctx") {
        std::string text;
        if (CORBA::Context_ptr c = req->ctx()) {
            CORBA::NVList_ptr vals = nullptr;
            c->get_values("", 0, "*", vals);
            for (CORBA::ULong i = 0; i < vals->count(); ++i) {
                const char *v = nullptr;
                *vals->item(i)->value() >>= v;
                // The separator precedes every item but the first, as in "user=ann;shell=sh". A
                // value that does not extract as a string shows as "?".
                text += std::string(i ? ";" : "") + vals->item(i)->name() + "=" + (v ? v : "?");
            }
            CORBA::release(vals);
        } else {
            text = "no context";
        }
        CORBA::Any r;
        r <<= text.c_str();
        req->set_result(r);
    } else if (op == "both" || op == "owning") {
        req->set_exception(oops_any(1));
        CORBA::Any *r = new CORBA::Any;
        *r <<= CORBA::Long(5);
        // The two branches differ in ownership: set_result leaves the Any with the caller, who
        // deletes it, while result takes it over.
        if (op == "both") {
            req->set_result(*r);
            delete r;
        } else {
            req->result(r);
        }
    } else {
        req->exception(new CORBA::BAD_OPERATION(0, CORBA::COMPLETED_NO));
    }
}

}  // namespace dovatest
