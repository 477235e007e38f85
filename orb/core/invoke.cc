// Invocation records, message ids and the adapter protocol of the ORB.
#include <memory>

#include <dova/codec.h>
#include <dova/orb.h>

#include <cstring>
#include <new>
#include <ostream>

#include <dova/address.h>
#include <dova/buffer.h>
#include <dova/cdr.h>
#include <dova/dispatch.h>
#include <dova/except.h>
#include <dova/ior.h>
#include <dova/orb_thread.h>
#include <dova/logger.h>
#include <dova/minor.h>
#include <dova/object.h>
#include <dova/policy.h>
#include <dova/principal.h>

#include "iiop.h"
#include "interception.h"

using DOVA::Logger;

namespace {

const CORBA::ULong SIMPLE_PROFILE_ID = 10000;  // key-only profile of incoming requests

}  // namespace

namespace CORBA {

ObjectAdapter::~ObjectAdapter() {}
ORBRequest::~ORBRequest() {}
ORBCallback::~ORBCallback() {}

// ---------------------------------------------------------------- records

ORBInvokeRec::ORBInvokeRec(MsgId id)
    : _id(id), _type(ReqNone), _completed(FALSE), _active(TRUE), _obj(nullptr),
      _target(nullptr), _principal(nullptr), _response_expected(TRUE),
      _invoke_stat(InvOk), _locate_stat(LocUnknown), _adapter(nullptr), _req(nullptr),
      _cb(nullptr), _orb(nullptr), _addr(nullptr), _request_hint(nullptr),
      _invoke_hint(nullptr), _ad(0), _requestinfo(nullptr)
{
}

ORBInvokeRec::~ORBInvokeRec()
{
    release_all();
}

void ORBInvokeRec::release_all()
{
    CORBA::release(_obj);
    CORBA::release(_target);
    CORBA::release(_principal);
    CORBA::release(_req);
    CORBA::release(_requestinfo);
    _obj = nullptr;
    _target = nullptr;
    _principal = nullptr;
    _req = nullptr;
    _requestinfo = nullptr;
}

void ORBInvokeRec::free()
{
    release_all();
    delete _cb;
    _cb = nullptr;
    _type = ReqNone;
    _completed = FALSE;
    _active = FALSE;
    _adapter = nullptr;
    _addr = nullptr;
    _orb = nullptr;
}

void ORBInvokeRec::requestinfo(Object_ptr ri)
{
    CORBA::release(_requestinfo);
    _requestinfo = ri;
}

void ORBInvokeRec::init_invoke(ORB_ptr orb, Object_ptr target, ORBRequest *req,
                               Principal_ptr pr, Boolean response_exp, ORBCallback *cb,
                               ObjectAdapter *oa)
{
    // A record may be used again for a retry: drop what the last use held
    // (mostly it is fresh and holds nothing).
    if (_obj || _target || _principal || _req || _requestinfo)
        release_all();
    _type = ReqInvoke;
    _completed = FALSE;
    _active = TRUE;
    _redos = 0;
    _orb = orb;
    _target = Object::_duplicate(target);
    _req = ORBRequest::_duplicate(req);
    _principal = Principal::_duplicate(pr);
    _response_expected = response_exp;
    _addr = nullptr;
    _adapter = oa;
    _cb = cb;
    _ad = 0;
}

void ORBInvokeRec::init_bind(ORB_ptr orb, const char *repoid, const ObjectTag &tag,
                             Address *addr, ORBCallback *cb, ObjectAdapter *oa)
{
    release_all();
    _type = ReqBind;
    _completed = FALSE;
    _active = TRUE;
    _orb = orb;
    _repoid = repoid ? repoid : "";
    _tag = tag;
    _addr = addr;
    _response_expected = TRUE;
    _adapter = oa;
    _cb = cb;
}

void ORBInvokeRec::init_locate(ORB_ptr orb, Object_ptr target, ORBCallback *cb,
                               ObjectAdapter *oa)
{
    release_all();
    _type = ReqLocate;
    _completed = FALSE;
    _active = TRUE;
    _orb = orb;
    _target = Object::_duplicate(target);
    _response_expected = TRUE;
    _addr = nullptr;
    _adapter = oa;
    _cb = cb;
    _ad = 0;
}

void ORBInvokeRec::set_answer_invoke(InvokeStatus st, Object_ptr o, ORBRequest *r, Short ad)
{
    if (_type != ReqInvoke || _completed)
        ::dova_assert(__FILE__, __LINE__);
    if (unsigned(st) > unsigned(InvAddrDisp))
        ::dova_assert(__FILE__, __LINE__);
    _invoke_stat = st;

    std::unique_ptr<SystemException> copy_failure;
    // A request answered in itself holds its results already.
    if (r != _req && (st == InvOk || st == InvSysEx || st == InvUsrEx)) {
        if (!_req->copy_out_args(r)) {
            // The decoder that read the values names why.
            const DOVA::Refusal *why = _req->refusal();
            if (!why && r)
                why = r->refusal();
            copy_failure.reset(DOVA::Refusal::exception_of(why, COMPLETED_NO, "results"));
            _req->set_out_args(copy_failure.get());
            _invoke_stat = InvSysEx;
        }
    }

    if (_invoke_stat == InvForward) {
        CORBA::release(_obj);
        _obj = Object::_duplicate(o);
    } else if (_invoke_stat == InvAddrDisp) {
        _ad = ad;
    }
    if (_requestinfo) {
        // Served by a local adapter: the ending server interception point,
        // which may replace the answer.
        DOVA::InterceptOutcome out;
        DOVA::interception()->send_answer(this, _orb, _invoke_stat, o, copy_failure.get(), out);
        if (out.ex)
            _req->set_out_args(out.ex.get());
        if (out.forward.in()) {
            CORBA::release(_obj);
            _obj = out.forward._retn();
        }
        _invoke_stat = out.status;
    }
    _completed = TRUE;
}

void ORBInvokeRec::set_answer_bind(LocateStatus st, Object_ptr o)
{
    if (_type != ReqBind || _completed)
        ::dova_assert(__FILE__, __LINE__);
    _locate_stat = st;
    switch (st) {
    case LocHere:
        CORBA::release(_obj);
        _obj = Object::_duplicate(o);
        break;
    case LocUnknown:
    case LocForward:
        break;
    default:
        ::dova_assert(__FILE__, __LINE__);
    }
    _completed = TRUE;
}

void ORBInvokeRec::set_answer_locate(LocateStatus st, Object_ptr o, Short ad)
{
    if (_type != ReqLocate || _completed)
        ::dova_assert(__FILE__, __LINE__);
    if (unsigned(st) > unsigned(LocAddrDisp))
        ::dova_assert(__FILE__, __LINE__);
    _locate_stat = st;
    if (st == LocForward) {
        CORBA::release(_obj);
        _obj = Object::_duplicate(o);
    } else if (st == LocAddrDisp) {
        _ad = ad;
    }
    _completed = TRUE;
}

Boolean ORBInvokeRec::get_answer_invoke(InvokeStatus &st, Object_ptr &o, ORBRequest *&r,
                                        Short &ad)
{
    if (!_completed)
        return FALSE;
    st = _invoke_stat;
    o = _obj;
    r = _req;
    ad = _ad;
    return TRUE;
}

Boolean ORBInvokeRec::get_answer_bind(LocateStatus &st, Object_ptr &o)
{
    if (!_completed)
        return FALSE;
    st = _locate_stat;
    o = _obj;
    return TRUE;
}

Boolean ORBInvokeRec::get_answer_locate(LocateStatus &st, Object_ptr &o, Short &ad)
{
    if (!_completed)
        return FALSE;
    st = _locate_stat;
    o = _obj;
    ad = _ad;
    return TRUE;
}

void ORBInvokeRec::redo()
{
    if (!_adapter || _completed)
        ::dova_assert(__FILE__, __LINE__);
    ++_redos;
    switch (_type) {
    case ReqInvoke:
        _target->_unforward();
        _adapter->invoke(this, _target, _req, _principal, _response_expected);
        break;
    case ReqBind:
        _adapter->bind(this, _repoid.c_str(), _tag, _addr);
        break;
    case ReqLocate:
        _adapter->locate(this, _target);
        break;
    default:
        ::dova_assert(__FILE__, __LINE__);
    }
}

// ------------------------------------------------------------ record table

MsgId ORB::new_msgid()
{
    for (;;) {
        ++_theid;
        // 0 means "none" to every caller; skip it when the counter wraps.
        if (_theid == 0)
            continue;
        // The fast-slot record is checked as well: after a wrap its id could
        // otherwise be handed out again and the wrong record be deleted.
        if ((_fast_used && _fast_rec->id() == _theid) ||
            (!_invokes.empty() && _invokes.count(_theid))) {
            if (Logger::IsLogged(Logger::Warning)) {
                DOVAMT::AutoDebugLock lock;
                Logger::Stream(Logger::Warning) << "Oops: msgid colision" << std::endl;
            }
            continue;
        }
        return _theid;
    }
}

void ORB::free_record(ORBInvokeRec *rec)
{
    // What the record releases may free another record meanwhile: the
    // storage is kept only when the slot is still free afterwards.
    rec->~ORBInvokeRec();
    if (_spare_rec)
        ::operator delete(rec);
    else
        _spare_rec = rec;
}

ORBInvokeRec *ORB::new_orbid(MsgId id)
{
    if (!id) {
        // With no record filed the next id cannot collide; otherwise the
        // full search.
        id = _theid + 1;
        if (id != 0 && !_fast_used && _invokes.empty())
            _theid = id;
        else
            id = new_msgid();
    }
    return create_invoke(id);
}

ORBInvokeRec *ORB::create_invoke(MsgId id)
{
    ORBInvokeRec *rec;
    if (_spare_rec) {
        rec = new (_spare_rec) ORBInvokeRec(id);
        _spare_rec = nullptr;
    } else {
        rec = new ORBInvokeRec(id);
    }
    if (!_fast_used) {
        _fast_used = TRUE;
        _fast_rec = rec;
    }
    return rec;
}

// Not folded into the flattened callers: they test the fast slot first.
__attribute__((noinline)) void ORB::add_invoke(ORBInvokeRec *rec)
{
    if (_fast_used && _fast_rec == rec)
        return;
    if (Logger::IsLogged(Logger::ORB)) {
        DOVAMT::AutoDebugLock lock;
        Logger::Stream(Logger::ORB) << "ORB::add_invoke (MsgId=" << rec->id() << ")" << std::endl;
    }
    _invokes[rec->id()] = rec;
}

__attribute__((noinline)) ORBInvokeRec *ORB::get_invoke(MsgId id)
{
    if (_fast_used && _fast_rec->id() == id && _fast_rec->active())
        return _fast_rec;
    if (Logger::IsLogged(Logger::ORB)) {
        DOVAMT::AutoDebugLock lock;
        Logger::Stream(Logger::ORB) << "ORB::get_invoke (MsgId=" << id << ")" << std::endl;
    }
    if (_invokes.empty())
        return nullptr;
    std::map<MsgId, ORBInvokeRec *>::iterator it = _invokes.find(id);
    return it == _invokes.end() ? nullptr : it->second;
}

void ORB::del_invoke(MsgId id)
{
    if (_fast_used && _fast_rec->id() == id) {
        ORBInvokeRec *rec = _fast_rec;
        _fast_used = FALSE;
        _fast_rec = nullptr;
        free_record(rec);
        return;
    }
    if (Logger::IsLogged(Logger::ORB)) {
        DOVAMT::AutoDebugLock lock;
        Logger::Stream(Logger::ORB) << "ORB::del_invoke (MsgId=" << id << ")" << std::endl;
    }
    std::map<MsgId, ORBInvokeRec *>::iterator it = _invokes.find(id);
    if (it != _invokes.end()) {
        ORBInvokeRec *rec = it->second;
        _invokes.erase(it);
        free_record(rec);
    }
}

void ORB::unfile(ORBInvokeRec *rec)
{
    if (_fast_used && _fast_rec == rec) {
        _fast_used = FALSE;
        _fast_rec = nullptr;
    } else if (!_invokes.empty()) {
        std::map<MsgId, ORBInvokeRec *>::iterator it = _invokes.find(rec->id());
        if (it != _invokes.end() && it->second == rec) {
            if (Logger::IsLogged(Logger::ORB)) {
                DOVAMT::AutoDebugLock lock;
                Logger::Stream(Logger::ORB)
                    << "ORB::del_invoke (MsgId=" << rec->id() << ")" << std::endl;
            }
            _invokes.erase(it);
        }
    }
}

void ORB::drop_record(ORBInvokeRec *rec)
{
    if (!rec)
        return;
    unfile(rec);
    free_record(rec);
}

void ORB::retire(ORBInvokeRec *rec)
{
    unfile(rec);
    if (rec->_holds)
        rec->_retired = TRUE;
    else
        free_record(rec);
}

void ORB::hold_record(ORBInvokeRec *rec)
{
    DOVA_ASSERT(rec);
    ++rec->_holds;
}

void ORB::release_record(ORBInvokeRec *rec)
{
    let_go(rec);
}

Boolean ORB::let_go(ORBInvokeRec *rec)
{
    DOVA_ASSERT(rec && rec->_holds > 0);
    if (--rec->_holds > 0 || !rec->_retired)
        return FALSE;
    drop_record(rec);
    return TRUE;
}

ORBInvokeRec *ORB::get_current_invoke_rec()
{
    return _currentid ? get_invoke(_currentid) : nullptr;
}

void ORB::set_request_hint(ORBInvokeRec *rec, void *h)
{
    DOVA_ASSERT(rec);
    rec->set_request_hint(h);
}

void *ORB::get_request_hint(ORBInvokeRec *rec)
{
    DOVA_ASSERT(rec);
    return rec->get_request_hint();
}

void ORB::set_invoke_hint(ORBInvokeRec *rec, void *h)
{
    DOVA_ASSERT(rec);
    rec->set_invoke_hint(h);
}

void *ORB::get_invoke_hint(ORBInvokeRec *rec)
{
    DOVA_ASSERT(rec);
    return rec->get_invoke_hint();
}

// ------------------------------------------------------ adapter selection

Boolean ORB::is_local(Object_ptr target)
{
    // The IOR in use decides, as it does for the remote adapters: a local
    // object forwarded to another process must leave through the proxy, not
    // bounce back into the adapter that forwarded it.
    IOR *ior = target->_ior_fwd();
    if (!ior)
        return TRUE;
    IORProfile *p1 = ior->get_profile(0);
    IORProfile *p2 = _tmpl->get_profile(0);
    if (!p1)
        return TRUE;
    if (!p2)
        return FALSE;
    if (p1->id() == SIMPLE_PROFILE_ID)
        return TRUE;

    // Local when one reachable address of the target is one of ours.  The
    // lists are sorted by profile (id, then key, then address), so equal
    // addresses need not meet in a merge walk: every pair is compared (the
    // lists hold a handful of profiles).
    const ULong n1 = ior->profile_count(), n2 = _tmpl->profile_count();
    for (ULong i1 = 0; i1 < n1; ++i1) {
        p1 = ior->get_profile(i1);
        const Address *a1 = p1->reachable() ? p1->addr() : nullptr;
        if (!a1)
            continue;
        for (ULong i2 = 0; i2 < n2; ++i2) {
            p2 = _tmpl->get_profile(i2);
            const Address *a2 = p2->reachable() ? p2->addr() : nullptr;
            if (a2 && *a1 == *a2)
                return TRUE;
        }
    }
    return FALSE;
}

namespace {

// Epochs of every ORB of the process: a reference that outlived its ORB
// never meets its old epoch under a new ORB at the same address.
unsigned long long s_oa_epochs = 0;

}  // namespace

unsigned long long ORB::oa_epoch()
{
    if (_oa_epoch == 0 || _tmpl->changes() != _tmpl_changes) {
        _tmpl_changes = _tmpl->changes();
        _oa_epoch = ++s_oa_epochs;
    }
    return _oa_epoch;
}

void ORB::_adapters_changed()
{
    _oa_epoch = 0;
}

ObjectAdapter *ORB::get_oa(Object_ptr target)
{
    if (_adapters.empty() || !target)
        return nullptr;
    // Only an IIOP proxy's answer for a remote reference is kept: it
    // depends on the reference's profiles, the template's and the proxy's
    // profile ids alone, which all move the epoch on.  A local adapter's
    // answer follows its objects, so it is asked every time.
    IOR *ior = target->_ior_fwd();
    const unsigned long long epoch = oa_epoch();
    if (ior)
        if (void *oa = ior->adapter(this, epoch))
            return static_cast<ObjectAdapter *>(oa);
    // The search apart: the kept answer's path stays short.
    auto search = [this](Object_ptr target, IOR *ior, unsigned long long epoch)
                      __attribute__((noinline, flatten)) -> ObjectAdapter * {
        Boolean local = is_local(target);
        bool remote_before = false;
        for (size_t i = 0; i < _adapters.size(); ++i) {
            ObjectAdapter *oa = _adapters[i];
            if (oa->is_local() != local)
                continue;
            if (oa->has_object(target)) {
                // Another remote adapter asked first may answer otherwise
                // later: then nothing is kept.
                if (!local && !remote_before && ior && dynamic_cast<DOVA::IIOPProxy *>(oa))
                    ior->adapter(this, epoch, oa);
                return oa;
            }
            remote_before = remote_before || !local;
        }
        return nullptr;
    };
    return search(target, ior, epoch);
}

void ORB::register_oa(ObjectAdapter *oa)
{
    _adapters.push_back(oa);
    _adapters_changed();
}

void ORB::unregister_oa(ObjectAdapter *oa)
{
    _adapters_changed();
    for (size_t i = 0; i < _adapters.size();) {
        if (_adapters[i] == oa)
            _adapters.erase(_adapters.begin() + i);
        else
            ++i;
    }
    // A gone adapter cannot report the end of its shut-down any more.
    for (size_t i = 0; i < _shutting_down_adapters.size();) {
        if (_shutting_down_adapters[i] == oa)
            _shutting_down_adapters.erase(_shutting_down_adapters.begin() + i);
        else
            ++i;
    }
}

void ORB::dispatcher(Dispatcher *d)
{
    // Without a new dispatcher the ORB keeps the one it has: it cannot run
    // without one.
    if (!d || d == _disp)
        return;
    _disp->move(d);
    Dispatcher *old = _disp;
    _disp = d;
    dispatcher_changed(old, d);
    delete old;
}

// ------------------------------------------------------------ invocations

Boolean ORB::builtin_invoke(ORBInvokeRec *rec, Object_ptr, ORBRequest *req)
{
    const char *op = req->op_name();
    if (!op || strcmp(op, "_non_existent") != 0)
        return FALSE;
    // The boolean result TRUE, handed over as a reply body so that every
    // request kind takes it through its ordinary decoding path.
    Buffer buf(8);
    {
        DOVA::CDREncoder ec(&buf, false);
        ec.put_boolean(TRUE);
    }
    DOVA::CDRDecoder dc(&buf, false);
    if (req->set_out_args(&dc, FALSE)) {
        answer_invoke(rec, InvOk, nullptr, req, 0);
    } else {
        std::unique_ptr<SystemException> ex(
            DOVA::Refusal::exception_of(&dc.refusal(), COMPLETED_NO, "results"));
        req->set_out_args(ex.get());
        answer_invoke(rec, InvSysEx, nullptr, req, 0);
    }
    return TRUE;
}

// Flattened: every call's set-up, filing and hand-over in one body.
__attribute__((flatten)) ORBInvokeRec *ORB::invoke_async(Object_ptr target, ORBRequest *req,
                                                         Principal_ptr pr, Boolean response_exp,
                                                         ORBCallback *cb, ORBInvokeRec *rec)
{
    MsgId msgid = rec ? rec->id() : new_msgid();
    _currentid = msgid;

    ObjectAdapter *oa = get_oa(target);
    if (!rec)
        rec = create_invoke(msgid);
    rec->init_invoke(this, target, req, pr, response_exp, cb, oa);

    // Entered before anything can answer it, so that every answer, early or
    // late, finds the record and its collection deletes it.  The fast
    // slot's record is filed already.
    if (response_exp && !(_fast_used && _fast_rec == rec))
        add_invoke(rec);

    // The rare ways are calls of their own, so that flattening keeps the
    // usual one short.
    DOVA::Interception *ic = oa && oa->is_local() ? DOVA::interception() : nullptr;
    if (ic && ic->server_requests_observed()) {
        // True when an interception point answered the call.
        auto intercepted = [this](DOVA::Interception *ic, ORBInvokeRec *rec, ORBRequest *req,
                                  Boolean response_exp) __attribute__((noinline)) {
            DOVA::InterceptOutcome out;
            ic->start_server_request(rec, out);
            if (out.status == InvOk)
                return false;
            if (out.ex)
                req->set_out_args(out.ex.get());
            answer_invoke(rec, out.status, out.forward.in(), req, 0);
            // The caller collects the answer like any other (a one-way
            // caller too: the record is entered for it).
            if (!response_exp)
                add_invoke(rec);
            return true;
        };
        if (intercepted(ic, rec, req, response_exp))
            return rec;
    }

    if (!oa) {
        auto unserved = [this](ORBInvokeRec *rec, Object_ptr target, ORBRequest *req,
                               Boolean response_exp) __attribute__((noinline)) {
            if (!builtin_invoke(rec, target, req)) {
                OBJECT_NOT_EXIST ex(DOVA::Minor::Unspecified, COMPLETED_NO);
                req->set_out_args(&ex);
                answer_invoke(rec, InvSysEx, nullptr, req, 0);
            }
            if (!response_exp)
                add_invoke(rec);
        };
        unserved(rec, target, req, response_exp);
        return rec;
    }

    // Held while the adapter works on it: a cancel that arrives while the
    // up-call turns the dispatcher must not free what the adapter still
    // answers through.
    hold_record(rec);
    if (!response_exp) {
        // Nobody collects a one-way call an adapter took: it is the ORB's
        // no longer once invoke returns, and is freed then unless the
        // adapter holds it (queued; it answers later).  Filed meanwhile, so
        // that a cancel reaches the adapter.
        auto one_way = [this](ORBInvokeRec *rec, ObjectAdapter *oa, Object_ptr target,
                              ORBRequest *req, Principal_ptr pr) __attribute__((noinline)) {
            add_invoke(rec);
            oa->invoke(rec, target, req, pr, FALSE);
            rec->_retired = TRUE;
            let_go(rec);
        };
        one_way(rec, oa, target, req, pr);
        return nullptr;
    }
    oa->invoke(rec, target, req, pr, response_exp);
    // Cancelled during the call, it is gone now.
    return let_go(rec) ? nullptr : rec;
}

ORBInvokeRec *ORB::locate_async(Object_ptr target, ORBCallback *cb, ORBInvokeRec *rec)
{
    ObjectAdapter *oa = get_oa(target);
    if (!rec)
        rec = new_orbid(0);
    rec->init_locate(this, target, cb, oa);
    add_invoke(rec);
    if (!oa) {
        answer_locate(rec, LocUnknown, nullptr, 0);
        return rec;
    }
    hold_record(rec);
    oa->locate(rec, target);
    return let_go(rec) ? nullptr : rec;
}

ORBInvokeRec *ORB::bind_async(const char *repoid, const ObjectTag &tag, Address *addr,
                              ORBCallback *cb, ORBInvokeRec *rec)
{
    if (!rec)
        rec = new_orbid(0);
    rec->init_bind(this, repoid, tag, addr, cb, nullptr);
    add_invoke(rec);
    // A copy of the list: an adapter may register or unregister during its
    // bind.
    std::vector<ObjectAdapter *> oas = _adapters;
    hold_record(rec);
    for (size_t i = 0; i < oas.size(); ++i) {
        rec->oa(oas[i]);
        // An adapter's search may turn the dispatcher, and a cancel come.
        if (oas[i]->bind(rec, repoid, rec->tag(), addr) || !rec->active())
            return let_go(rec) ? nullptr : rec;
    }
    rec->oa(nullptr);
    answer_bind(rec, LocUnknown, nullptr);
    return let_go(rec) ? nullptr : rec;
}

InvokeStatus ORB::invoke(Object_ptr &target, ORBRequest *req, Principal_ptr pr,
                         Boolean response_exp)
{
    DOVA::OrbEntry inside;
    ORBInvokeRec *rec = invoke_async(target, req, pr, response_exp);
    Object_ptr obj = nullptr;
    ORBRequest *r = nullptr;
    Short ad = 0;
    if (!response_exp) {
        // A one-way call the ORB answered itself still leaves its record.
        if (rec) {
            get_invoke_reply(rec, obj, r, ad);
            CORBA::release(obj);
        }
        return InvOk;
    }
    if (!wait(rec, -1))
        ::dova_assert(__FILE__, __LINE__);
    InvokeStatus st = get_invoke_reply(rec, obj, r, ad);
    target = obj;
    return st;
}

LocateStatus ORB::locate(Object_ptr &target)
{
    DOVA::OrbEntry inside;
    ORBInvokeRec *rec = locate_async(target);
    if (!wait(rec, -1))
        ::dova_assert(__FILE__, __LINE__);
    Object_ptr obj = nullptr;
    Short ad = 0;
    LocateStatus st = get_locate_reply(rec, obj, ad);
    target = obj;
    return st;
}

LocateStatus ORB::bind(const char *repoid, const ObjectTag &tag, Address *addr, Object_ptr &obj)
{
    DOVA::OrbEntry inside;
    ORBInvokeRec *rec = bind_async(repoid, tag, addr);
    if (!wait(rec, -1))
        ::dova_assert(__FILE__, __LINE__);
    return get_bind_reply(rec, obj);
}

Object_ptr ORB::bind(const char *repoid, const ObjectTag &tag, const char *addr)
{
    std::vector<std::string> addrs;
    if (addr)
        addrs.push_back(addr);
    else
        addrs = _bindaddrs;
    for (size_t i = 0; i < addrs.size(); ++i) {
        Address *a = Address::parse(addrs[i].c_str());
        if (!a) {
            if (Logger::IsLogged(Logger::Warning)) {
                DOVAMT::AutoDebugLock lock;
                Logger::Stream(Logger::Warning)
                    << "Warning: bad bind address: " << addrs[i] << std::endl;
            }
            continue;
        }
        Object_ptr obj = nullptr;
        LocateStatus st = bind(repoid, tag, a, obj);
        delete a;
        if (st == LocHere && obj)
            return obj;
        CORBA::release(obj);
    }
    return Object::_nil();
}

Object_ptr ORB::bind(const char *repoid, const char *addr)
{
    return bind(repoid, ObjectTag(), addr);
}

__attribute__((flatten)) Boolean ORB::wait(ORBInvokeRec *rec, Long tmout)
{
    DOVA::OrbEntry inside;
    if (Logger::IsLogged(Logger::ORB)) {
        DOVAMT::AutoDebugLock lock;
        Logger::Stream(Logger::ORB) << "ORB::wait for " << static_cast<void *>(rec) << std::endl;
    }
    if (tmout == 0 && (!rec || rec->completed()))
        return TRUE;
    // A record of the table is looked up again after every turn: a callback
    // of that turn may have cancelled (and so deleted) it.
    const MsgId id = rec ? rec->id() : 0;
    // The common call is the fast slot's record: it is found there without
    // a lookup.
    auto filed = [this, id]() {
        return _fast_used && _fast_rec->id() == id && _fast_rec->active() ? _fast_rec
                                                                          : get_invoke(id);
    };
    const bool tracked = rec && filed() == rec;
    if (tmout < 0) {
        // No limit: no timer to set up.
        for (;;) {
            if (!rec || rec->completed())
                return TRUE;
            _disp->run(FALSE);
            if (tracked)
                rec = filed();
        }
    }
    Timeout t(_disp, tmout);
    for (;;) {
        if (!rec || rec->completed())
            return TRUE;
        if (t.done())
            return FALSE;
        _disp->run(FALSE);
        if (tracked)
            rec = filed();
    }
}

__attribute__((flatten)) InvokeStatus ORB::get_invoke_reply(ORBInvokeRec *rec, Object_ptr &obj,
                                                            ORBRequest *&req, Short &ad)
{
    if (!rec || !rec->completed())
        ::dova_assert(__FILE__, __LINE__);
    InvokeStatus st = InvOk;
    Object_ptr o = nullptr;
    rec->get_answer_invoke(st, o, req, ad);
    obj = Object::_duplicate(o);
    _currentid = 0;
    retire(rec);
    return st;
}

LocateStatus ORB::get_locate_reply(ORBInvokeRec *rec, Object_ptr &obj, Short &ad)
{
    if (!rec || !rec->completed())
        ::dova_assert(__FILE__, __LINE__);
    LocateStatus st = LocUnknown;
    Object_ptr o = nullptr;
    rec->get_answer_locate(st, o, ad);
    obj = Object::_duplicate(o);
    retire(rec);
    return st;
}

LocateStatus ORB::get_bind_reply(ORBInvokeRec *rec, Object_ptr &obj)
{
    if (!rec || !rec->completed())
        ::dova_assert(__FILE__, __LINE__);
    LocateStatus st = LocUnknown;
    Object_ptr o = nullptr;
    rec->get_answer_bind(st, o);
    obj = Object::_duplicate(o);
    retire(rec);
    return st;
}

Boolean ORB::answerable(ORBInvokeRec *rec, RequestType t)
{
    if (!rec)
        return FALSE;
    if (!rec->active()) {
        // Cancelled while its adapter still held it: nobody waits for it.
        if (Logger::IsLogged(Logger::Info)) {
            DOVAMT::AutoDebugLock lock;
            Logger::Stream(Logger::Info)
                << "Info: dropped answer for cancelled request " << rec->id() << std::endl;
        }
        return FALSE;
    }
    if (rec->request_type() == t && !rec->completed())
        return TRUE;
    if (Logger::IsLogged(Logger::Warning)) {
        DOVAMT::AutoDebugLock lock;
        Logger::Stream(Logger::Warning) << "Warning: dropped answer for request " << rec->id()
                                        << (rec->completed() ? " (already answered)"
                                                             : " (of another kind)")
                                        << std::endl;
    }
    return FALSE;
}

__attribute__((flatten)) void ORB::answer_invoke(ORBInvokeRec *rec, InvokeStatus st,
                                                 Object_ptr obj, ORBRequest *req, Short ad)
{
    // A second answer, or one of the wrong kind, can come from a peer that
    // repeats a request id: it is dropped rather than taken for a broken
    // invariant.
    // The usual answer passes the test without a call; the others are
    // sorted (and logged) there.
    if (!(rec && rec->active() && rec->request_type() == ReqInvoke && !rec->completed()) &&
        !answerable(rec, ReqInvoke))
        return;
    rec->set_answer_invoke(st, obj, req ? req : rec->request(), ad);
    if (rec->callback())
        rec->callback()->notify(this, rec, ORBCallback::CbInvoke);
}

void ORB::answer_locate(ORBInvokeRec *rec, LocateStatus st, Object_ptr obj, Short ad)
{
    if (!answerable(rec, ReqLocate))
        return;
    rec->set_answer_locate(st, obj, ad);
    if (rec->callback())
        rec->callback()->notify(this, rec, ORBCallback::CbLocate);
}

void ORB::answer_bind(ORBInvokeRec *rec, LocateStatus st, Object_ptr obj)
{
    if (!answerable(rec, ReqBind))
        return;
    rec->set_answer_bind(st, obj);
    if (rec->callback())
        rec->callback()->notify(this, rec, ORBCallback::CbBind);
}

void ORB::cancel(ORBInvokeRec *rec)
{
    rec = get_invoke(rec);
    if (!rec)
        return;
    rec->deactivate();
    if (rec->oa())
        rec->oa()->cancel(rec);
    // An adapter in the up-call still owns it: it goes with the adapter's
    // last hold, and the answer it gives meanwhile is dropped.
    retire(rec);
}

void ORB::cancel(MsgId id)
{
    ORBInvokeRec *rec = get_invoke(id);
    _currentid = 0;
    if (rec)
        cancel(rec);
}

void ORB::redo_request(ORBInvokeRec *rec)
{
    if (rec && rec->active()) {
        hold_record(rec);
        rec->redo();
        let_go(rec);
        return;
    }
    if (Logger::IsLogged(Logger::Info)) {
        DOVAMT::AutoDebugLock lock;
        Logger::Stream(Logger::Info) << "Info: no such request " << static_cast<void *>(rec)
                                     << " in redo_request" << std::endl;
    }
}

// ---------------------------------------------------------- profile ids

void ORB::register_profile_id(ULong id)
{
    if (DOVA::IIOPProxy *p = DOVA::iiop_proxy(this))
        p->register_profile_id(id);
    DomainManager_var dm = get_default_domain_manager();
    Policy_var pol = dm->get_domain_policy(DOVA::TRANSPORT_PREF_POLICY_TYPE);
    DOVAPolicy::TransportPrefPolicy_var tp = DOVAPolicy::TransportPrefPolicy::_narrow(pol.in());
    if (!tp.in())
        return;
    DOVAPolicy::TransportPrefPolicy::ProfileTagSeq *prefs = tp->preferences_nocopy();
    for (ULong i = 0; i < prefs->length(); ++i)
        if ((*prefs)[i] == id)
            return;
    prefs->length(prefs->length() + 1);
    (*prefs)[prefs->length() - 1] = id;
}

void ORB::unregister_profile_id(ULong id)
{
    if (DOVA::IIOPProxy *p = DOVA::iiop_proxy(this))
        p->unregister_profile_id(id);
    DomainManager_var dm = get_default_domain_manager();
    Policy_var pol = dm->get_domain_policy(DOVA::TRANSPORT_PREF_POLICY_TYPE);
    DOVAPolicy::TransportPrefPolicy_var tp = DOVAPolicy::TransportPrefPolicy::_narrow(pol.in());
    if (!tp.in())
        return;
    DOVAPolicy::TransportPrefPolicy::ProfileTagSeq prefs = *tp->preferences_nocopy();
    for (ULong i = 0; i < prefs.length(); ++i) {
        if (prefs[i] == id) {
            for (ULong j = i + 1; j < prefs.length(); ++j)
                prefs[j - 1] = prefs[j];
            prefs.length(prefs.length() - 1);
            tp->preferences(prefs);
            return;
        }
    }
}

}  // namespace CORBA
