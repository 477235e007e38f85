/*
 * Carries calls from the ORB to servants inside one process and brings their answers back. A call
 * enters through invoke(), which either queues it for callback() or passes it to serve_now();
 * there a script gets the first chance, then a registered servant. In Marshal mode the servant
 * works on a WireRequest holding encoded arguments, and answer_invoke() later decodes its reply
 * into the caller's request. The two meet through _cur_client and _cur_response_exp, so these must
 * be set before the up-call starts.
 */
#include "marshal_adapter.h"

#include <dova/cdr.h>
#include <dova/context.h>
#include <dova/ior.h>

namespace dovatest {

CORBA::ByteOrder foreign_byteorder()
{
    // On a little-endian machine this gives BigEndian, so multi-octet numbers must be swapped and
    // a missed swap shows up as a wrong value.
    return DOVA::machine_byteorder() == CORBA::LittleEndian ? CORBA::BigEndian
                                                            : CORBA::LittleEndian;
}

CORBA::Object_ptr make_ref(const char *repoid)
{
    return new CORBA::Object(new CORBA::IOR(repoid, CORBA::IOR::ProfileVec()));
}

bool read_trailing_context(CORBA::DataDecoder &dc, CORBA::Buffer &b, CORBA::Context_ptr &ctx)
{
    ctx = nullptr;
    if (b.length() == 0)
        return true;
    // The new context stays in a local until decoding succeeds, so a failed read releases it and
    // leaves ctx nil.
    CORBA::Context_ptr c = new CORBA::Context("", nullptr);
    if (!dc.get_context(*c)) {
        CORBA::release(c);
        return false;
    }
    ctx = c;
    return true;
}

// ----------------------------------------------------------- WireRequest

WireRequest::WireRequest(const char *op, const CORBA::Buffer &in, CORBA::ByteOrder bo)
    : _op(op), _in(in), _out(64), _bo(bo)
{
}

WireRequest::~WireRequest() {}

CORBA::Boolean WireRequest::get_in_args(CORBA::DataEncoder *ec)
{
    // The octets are copied as they stand, already encoded in _bo; the encoder only supplies the
    // destination buffer.
    ec->buffer()->put(_in.data(), _in.length());
    return CORBA::TRUE;
}

CORBA::Boolean WireRequest::get_in_args(CORBA::StaticAnyList *iargs, CORBA::Context_ptr &ctx)
{
    ctx = nullptr;
    CORBA::Buffer &b = _in;
    // Rewinding lets the arguments be decoded again from the start if they are asked for more than
    // once.
    b.rseek_beg(0);
    DOVA::CDRDecoder dc(&b, false, _bo);
    CORBA::DataDecoder::ValueState vs;
    dc.valuestate(&vs, false);
    bool ok = true;
    // The mask 5 takes entries with bit 1 or 4, while the results use 6, bits 2 and 4. An entry
    // flagged 4 therefore travels both ways, 1 only in and 2 only out. The first failed demarshal
    // ends the loop.
    for (size_t i = 0; ok && i < iargs->size(); ++i)
        if ((*iargs)[i]->flags() & 5)
            ok = (*iargs)[i]->demarshal(dc);
    ok = ok && read_trailing_context(dc, b, ctx);
    // The value state lives in this stack frame, so it is detached on success and failure alike
    // before the length check.
    dc.valuestate(nullptr, true);
    // Every octet of the arguments must have been taken.
    if (ok && b.length() == 0)
        return CORBA::TRUE;
    // This is reached after a decoding error or with octets left over. A context may already have
    // been read by then, so it is released and the caller gets nil.
    CORBA::release(ctx);
    ctx = nullptr;
    return CORBA::FALSE;
}

CORBA::Boolean WireRequest::get_out_args(CORBA::DataEncoder *ec, CORBA::Boolean &is_except)
{
    is_except = _is_except;
    ec->buffer()->put(_out.data(), _out.length());
    return CORBA::TRUE;
}

void WireRequest::set_out_args(CORBA::Exception *ex)
{
    // A fresh buffer drops any results written earlier, so the reply holds the exception alone.
    _out = CORBA::Buffer(64);
    DOVA::CDREncoder ec(&_out, false, _bo);
    ex->_encode(ec);
    _is_except = true;
    _written = true;
}

CORBA::Boolean WireRequest::set_out_args(CORBA::StaticAny *res, CORBA::StaticAnyList *oargs)
{
    if (refuse_results)
        return CORBA::FALSE;
    _out = CORBA::Buffer(64);
    DOVA::CDREncoder ec(&_out, false, _bo);
    try {
        if (res)
            res->marshal(ec);
        for (size_t i = 0; oargs && i < oargs->size(); ++i)
            if ((*oargs)[i]->flags() & 6)
                (*oargs)[i]->marshal(ec);
    } catch (CORBA::SystemException &) {
        // _written is set only after the last value is marshalled, so a failure part way does not
        // mark the results as written.
        return CORBA::FALSE;
    }
    _is_except = false;
    _written = true;
    return CORBA::TRUE;
}

// ------------------------------------------------------- ScriptedAdapter

ScriptedAdapter::ScriptedAdapter(CORBA::ORB_ptr orb, Mode m) : mode(m), _orb(orb)
{
    _orb->register_oa(this);
}

ScriptedAdapter::~ScriptedAdapter()
{
    // The timer goes first, so the dispatcher cannot call back into an adapter that is being torn
    // down. Calls still queued are released without an answer.
    _orb->dispatcher()->remove(this, CORBA::Dispatcher::EvTimer);
    _orb->unregister_oa(this);
    for (size_t i = 0; i < _pending.size(); ++i)
        CORBA::release(_pending[i].req);
}

void ScriptedAdapter::script(const char *repoid, CORBA::InvokeStatus st, CORBA::Object_ptr fwd,
                             const CORBA::SystemException *ex, int times, CORBA::Short ad)
{
    std::shared_ptr<Script> s(new Script);
    s->st = st;
    // The script keeps its own reference and, below, its own clone of the exception, so the caller
    // may drop both after this call.
    s->fwd = CORBA::Object::_duplicate(fwd);
    if (ex)
        s->ex.reset(static_cast<CORBA::SystemException *>(ex->_clone()));
    s->times = times;
    s->ad = ad;
    // Equal keys keep their insertion order in a multimap, so scripts for one id are used in the
    // order they were added.
    _scripts.insert(std::make_pair(std::string(repoid), s));
}

CORBA::Boolean ScriptedAdapter::has_object(CORBA::Object_ptr obj)
{
    if (!obj || !obj->_ior_fwd())
        return CORBA::FALSE;
    std::string id = obj->_ior_fwd()->objid();
    // A used-up script still counts here, because run_script() leaves it in the map with times at
    // 0.
    return has_servant(id) || _scripts.count(id);
}

CORBA::Boolean ScriptedAdapter::locate(CORBA::ORBInvokeRec *rec, CORBA::Object_ptr target)
{
    _orb->answer_locate(rec, has_object(target) ? CORBA::LocHere : CORBA::LocUnknown, nullptr, 0);
    return CORBA::TRUE;
}

CORBA::Boolean ScriptedAdapter::invoke(CORBA::ORBInvokeRec *rec, CORBA::Object_ptr target,
                                       CORBA::ORBRequest *req, CORBA::Principal_ptr pr,
                                       CORBA::Boolean response_exp)
{
    ++invokes;
    note_invoke(req, response_exp);
    if (history)
        calls.push_back(target->_ior_fwd()->objid());
    // One-way calls are served at once even when later is set. A queued call needs its own
    // references to target and request, since it outlives this invoke().
    if (later && response_exp) {
        Pending p;
        p.rec = rec;
        p.target = CORBA::Object::_duplicate(target);
        p.req = CORBA::ORBRequest::_duplicate(req);
        _pending.push_back(std::move(p));
        _orb->dispatcher()->tm_event(this, 0);
        return CORBA::TRUE;
    }
    serve_now(rec, target, req, pr, response_exp);
    return CORBA::TRUE;
}

void ScriptedAdapter::callback(CORBA::Dispatcher *, CORBA::Dispatcher::Event ev)
{
    if (ev != CORBA::Dispatcher::EvTimer)
        return;
    std::deque<Pending> due;
    // Swapping first means a call queued while these are served lands in the new _pending and
    // waits for its own timer event. If several events were registered, the first serves the whole
    // queue.
    due.swap(_pending);
    for (size_t i = 0; i < due.size(); ++i) {
        serve_now(due[i].rec, due[i].target.in(), due[i].req, nullptr, true);
        CORBA::release(due[i].req);
    }
}

void ScriptedAdapter::cancel(CORBA::ORBInvokeRec *rec)
{
    // The count rises even when rec is not queued. Removing a queued entry keeps callback() from
    // answering a cancelled record.
    ++cancels;
    for (size_t i = 0; i < _pending.size(); ++i) {
        if (_pending[i].rec == rec) {
            CORBA::release(_pending[i].req);
            _pending.erase(_pending.begin() + i);
            return;
        }
    }
}

void ScriptedAdapter::answer_oneway(CORBA::ORBInvokeRec *rec, CORBA::ORBRequest *req)
{
    // Nothing goes back to the caller, but the ORB hears that the call is
    // done: it frees the record then.
    if (rec)
        _orb->answer_invoke(rec, CORBA::InvOk, nullptr, req, 0);
}

bool ScriptedAdapter::deliver(CORBA::ORBRequest *req, CORBA::Buffer &reply, bool is_except)
{
    // A scripted reply can be delivered repeatedly, so reading must restart at its first octet.
    reply.rseek_beg(0);
    DOVA::CDRDecoder dc(&reply, false, foreign_byteorder());
    if (req->set_out_args(&dc, is_except))
        return true;
    CORBA::MARSHAL m(0, CORBA::COMPLETED_MAYBE);
    // The caller's request now holds MARSHAL, so whoever gets false here must answer with InvSysEx
    // instead of the planned status.
    req->set_out_args(&m);
    return false;
}

void ScriptedAdapter::deliver_exception(CORBA::ORBRequest *req, const CORBA::Exception &ex)
{
    // Without a wire there is nothing to encode; the cast is needed because set_out_args() takes a
    // non-const pointer.
    if (mode == Collocated) {
        req->set_out_args(const_cast<CORBA::Exception *>(&ex));
        return;
    }
    CORBA::Buffer b(64);
    {
        DOVA::CDREncoder ec(&b, false, foreign_byteorder());
        ex._encode(ec);
    }
    // The result can be ignored: if decoding fails the request holds MARSHAL, and the callers
    // answer InvSysEx either way.
    deliver(req, b, true);
}

bool ScriptedAdapter::run_script(CORBA::ORBInvokeRec *rec, const std::string &id,
                                 CORBA::ORBRequest *req, bool response_exp)
{
    auto range = _scripts.equal_range(id);
    for (auto it = range.first; it != range.second; ++it) {
        // The shared pointer keeps the script alive should answering the call lead to
        // clear_scripts().
        std::shared_ptr<Script> s = it->second;
        if (s->times == 0)
            continue;
        // Negative counts are never lowered. With scripts of times 2 and then -1, calls one and
        // two get the first, and later calls the second.
        if (s->times > 0)
            --s->times;
        // A one-way call uses up a turn of the script, but its scripted status and exception are
        // not passed on.
        if (!response_exp) {
            answer_oneway(rec, req);
            return true;
        }
        if (s->raw) {
            CORBA::InvokeStatus st = s->st;
            if (!deliver(req, s->reply, st == CORBA::InvSysEx || st == CORBA::InvUsrEx))
                st = CORBA::InvSysEx;
            _orb->answer_invoke(rec, st, nullptr, req, 0);
            return true;
        }
        switch (s->st) {
        case CORBA::InvForward:
            _orb->answer_invoke(rec, CORBA::InvForward, s->fwd.in(), req, 0);
            break;
        case CORBA::InvAddrDisp:
            _orb->answer_invoke(rec, CORBA::InvAddrDisp, nullptr, req, s->ad);
            break;
        // Any other status ends as InvSysEx, with UNKNOWN when the script has no exception of its
        // own.
        default: {
            CORBA::UNKNOWN dflt(0, CORBA::COMPLETED_NO);
            const CORBA::Exception &ex = s->ex ? static_cast<const CORBA::Exception &>(*s->ex)
                                               : static_cast<const CORBA::Exception &>(dflt);
            deliver_exception(req, ex);
            _orb->answer_invoke(rec, CORBA::InvSysEx, nullptr, req, 0);
            break;
        }
        }
        return true;
    }
    return false;
}

// -------------------------------------------------------- MarshalAdapter

MarshalAdapter::MarshalAdapter(CORBA::ORB_ptr orb, Mode m) : ScriptedAdapter(orb, m) {}

MarshalAdapter::~MarshalAdapter() {}

void MarshalAdapter::serve(const char *repoid, CORBA::StaticImplementation *servant)
{
    // Serving the same id again replaces the earlier servant.
    _servants[repoid] = servant;
}


void MarshalAdapter::serve_now(CORBA::ORBInvokeRec *rec, CORBA::Object_ptr target,
                               CORBA::ORBRequest *req, CORBA::Principal_ptr pr,
                               bool response_exp)
{
    std::string id = target->_ior_fwd()->objid();
    if (run_script(rec, id, req, response_exp))
        return;
    auto sv = _servants.find(id);
    if (sv == _servants.end()) {
        if (response_exp) {
            deliver_exception(req, CORBA::OBJECT_NOT_EXIST(0, CORBA::COMPLETED_NO));
            _orb->answer_invoke(rec, CORBA::InvSysEx, nullptr, req, 0);
        } else {
            answer_oneway(rec, req);
        }
        return;
    }
    CORBA::StaticImplementation *servant = sv->second;
    // A servant may call out during its up-call: keep the outer call's state.
    bool outer_response_exp = _cur_response_exp;
    CORBA::ORBRequest *outer_client = _cur_client;
    _cur_response_exp = response_exp;
    _cur_client = req;

    CORBA::ORBRequest *delivered = req;
    WireRequest *wire = nullptr;
    if (mode == Marshal) {
        CORBA::Buffer in(64);
        bool ok;
        {
            // The inner scope ends the encoder before the buffer's length is taken and its
            // contents are copied into the WireRequest.
            DOVA::CDREncoder ec(&in, false, foreign_byteorder());
            ok = req->get_in_args(&ec);
        }
        wire_bytes_in = in.length();
        if (!ok) {
            if (response_exp) {
                CORBA::MARSHAL m(0, CORBA::COMPLETED_NO);
                req->set_out_args(&m);
                _orb->answer_invoke(rec, CORBA::InvSysEx, nullptr, req, 0);
            } else {
                answer_oneway(rec, req);
            }
            return;
        }
        wire = new WireRequest(req->op_name(), in, foreign_byteorder());
        wire->refuse_results = refuse_results;
        delivered = wire;
    }
    // The skeleton's request is built on the wire request in Marshal mode and on the caller's own
    // in Collocated mode; this adapter is passed along to receive the answer.
    CORBA::ServerRequestBase *sr = servant->make_request(delivered, target, rec, this, pr);
    servant->doinvoke(sr, *sr->environment());
    CORBA::release(sr);
    CORBA::release(wire);
    // Restored only after doinvoke() returns, so an answer given during the up-call finds this
    // call's client, even after a nested call has finished.
    _cur_client = outer_client;
    _cur_response_exp = outer_response_exp;
}

void MarshalAdapter::answer_invoke(CORBA::ORBInvokeRec *rec, CORBA::Object_ptr,
                                   CORBA::ORBRequest *req, CORBA::InvokeStatus status)
{
    ++answers;
    if (history)
        statuses.push_back(status);
    if (!rec)
        return;
    // The caller's request is used here rather than the servant's, and the servant's status goes
    // no further than the history.
    if (!_cur_response_exp) {
        answer_oneway(rec, _cur_client);
        return;
    }
    CORBA::ORBRequest *client = _cur_client;
    // A request other than the client's is the WireRequest made by serve_now(), which makes the
    // cast valid. In Collocated mode the results are already in the client's request.
    if (mode == Marshal && req != client) {
        WireRequest *wire = static_cast<WireRequest *>(req);
        // A reply the client cannot decode turns even InvOk into InvSysEx, matching the MARSHAL
        // exception deliver() left there.
        if (!deliver(client, wire->reply(), wire->is_except()))
            status = CORBA::InvSysEx;
    }
    _orb->answer_invoke(rec, status, nullptr, client, 0);
}

}  // namespace dovatest
