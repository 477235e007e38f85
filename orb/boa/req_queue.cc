// The BOA's request queue: what arrives while the adapter waits, replayed
// in arrival order once it is free.
#include "boa_impl.h"

#include <ostream>
#include <set>

#include <dova/except.h>
#include <dova/principal.h>

namespace DOVA {

// Queued requests are kept as records that hold their own references to what a replay needs, so
// they outlast the call that delivered them. A record leaves the queue in one of three ways:
// replayed through the adapter, answered with a failure, or dropped without an answer. add() pins
// the ORB's invocation record, and each way out goes through discard(), which unpins it.
// exec_later() arms a timer whose callback enters exec_now().
ReqQueueRec::ReqQueueRec(CORBA::ORBInvokeRec *rec, CORBA::ORBRequest *req,
                         CORBA::Object_ptr target, CORBA::Principal_ptr pr,
                         CORBA::Boolean response_exp)
    : _kind(CORBA::ReqInvoke), _req(CORBA::ORBRequest::_duplicate(req)),
      _target(CORBA::Object::_duplicate(target)), _pr(CORBA::Principal::_duplicate(pr)),
      _rec(rec), _response_exp(response_exp)
{
}

ReqQueueRec::ReqQueueRec(CORBA::ORBInvokeRec *rec, const char *repoid, const CORBA::ObjectTag &tag)
    : _kind(CORBA::ReqBind), _repoid(repoid ? repoid : ""), _rec(rec), _tag(tag)
{
}

ReqQueueRec::ReqQueueRec(CORBA::ORBInvokeRec *rec, CORBA::Object_ptr target)
    : _kind(CORBA::ReqLocate), _target(CORBA::Object::_duplicate(target)), _rec(rec)
{
}

ReqQueueRec::~ReqQueueRec()
{
    // Unlike the target and principal, the request is held as a plain pointer, so the reference
    // duplicated by the constructor must be given back by hand.
    CORBA::release(_req);
}

void ReqQueueRec::exec(CORBA::ObjectAdapter *oa, CORBA::ORB_ptr orb)
{
    switch (_kind) {
    case CORBA::ReqInvoke:
        oa->invoke(_rec, _target.in(), _req, _pr.in(), _response_exp);
        break;
    case CORBA::ReqBind:
        // When the adapter declines the bind, the answer is sent from here.
        if (!oa->bind(_rec, _repoid.c_str(), _tag, nullptr))
            orb->answer_bind(_rec, CORBA::LocUnknown, CORBA::Object::_nil());
        break;
    case CORBA::ReqLocate:
        oa->locate(_rec, _target.in());
        break;
    default:
        ::dova_assert(__FILE__, __LINE__);
    }
}

void ReqQueueRec::fail(CORBA::ObjectAdapter *, CORBA::ORB_ptr orb)
{
    switch (_kind) {
    case CORBA::ReqInvoke: {
        CORBA::COMM_FAILURE ex(DOVA::Minor::BoaQueueFailed, CORBA::COMPLETED_MAYBE);
        // The exception travels inside the request, so it must be stored before answer_invoke()
        // sends it.
        _req->set_out_args(&ex);
        orb->answer_invoke(_rec, CORBA::InvSysEx, CORBA::Object::_nil(), _req, 0);
        break;
    }
    case CORBA::ReqBind:
        orb->answer_bind(_rec, CORBA::LocUnknown, CORBA::Object::_nil());
        break;
    case CORBA::ReqLocate:
        orb->answer_locate(_rec, CORBA::LocUnknown, CORBA::Object::_nil(), 0);
        break;
    default:
        ::dova_assert(__FILE__, __LINE__);
    }
}

RequestQueue::RequestQueue(CORBA::ObjectAdapter *oa, CORBA::ORB_ptr orb) : _oa(oa), _orb(orb) {}

RequestQueue::~RequestQueue()
{
    clear();
    // A timer left armed would call back into a destroyed queue.
    exec_stop();
}

void RequestQueue::add(std::unique_ptr<ReqQueueRec> r)
{
    // The ORB must not free the record while it waits here or runs: a
    // cancel meanwhile only makes its answer go nowhere.
    _orb->hold_record(r->id());
    _entries.push_back(std::move(r));
}

void RequestQueue::discard(std::unique_ptr<ReqQueueRec> r)
{
    // Read the id first, as r is gone after the reset; the ORB's hold ends last.
    CORBA::ORBInvokeRec *rec = r->id();
    r.reset();
    _orb->release_record(rec);
}

void RequestQueue::exec_now()
{
    // By message id: the storage of a record freed during the run may
    // serve a new arrival, which is not the one met before.
    std::set<CORBA::ULong> seen;
    while (!_entries.empty()) {
        _current = _entries.front()->id();
        // A record met again was queued anew by its own replay: it waits
        // for the next run, first in line.
        if (!seen.insert(_current->id()).second)
            break;
        // Taken out before it runs, so a replay may add to or drop from the queue freely. With A
        // and B queued, if A queues itself again, B runs next and the loop stops at A.
        std::unique_ptr<ReqQueueRec> r = std::move(_entries.front());
        _entries.pop_front();
        r->exec(_oa, _orb);
        discard(std::move(r));
    }
    _current = nullptr;
}

void RequestQueue::exec_later()
{
    if (_entries.empty())
        return;
    // Rearming replaces the earlier timer, so one at most is pending.
    exec_stop();
    _orb->dispatcher()->tm_event(this, 0);
    _armed = true;
}

void RequestQueue::exec_stop()
{
    if (_armed && _orb->dispatcher())
        _orb->dispatcher()->remove(this, CORBA::Dispatcher::EvTimer);
    _armed = false;
}

void RequestQueue::callback(CORBA::Dispatcher *, CORBA::Dispatcher::Event ev)
{
    if (ev != CORBA::Dispatcher::EvTimer)
        return;
    // Cleared before the run, since a replay may call exec_later() and that new timer must stay
    // recorded.
    _armed = false;
    exec_now();
}

void RequestQueue::fail()
{
    if (!_entries.empty() && Logger::IsLogged(Logger::Warning))
        Logger::Stream(Logger::Warning) << "Warning: BOA: answering " << _entries.size()
                                        << " queued request(s) with COMM_FAILURE" << std::endl;
    // The count is fixed at the start: with three queued, a record added while answering stays.
    // The empty check covers entries removed meanwhile.
    for (size_t n = _entries.size(); n > 0 && !_entries.empty(); --n) {
        std::unique_ptr<ReqQueueRec> r = std::move(_entries.front());
        _entries.pop_front();
        r->fail(_oa, _orb);
        discard(std::move(r));
    }
}

void RequestQueue::clear()
{
    std::deque<std::unique_ptr<ReqQueueRec>> gone;
    // Emptied first, so anything reached from discard() sees an empty queue.
    gone.swap(_entries);
    for (std::unique_ptr<ReqQueueRec> &r : gone)
        discard(std::move(r));
}

bool RequestQueue::drop(CORBA::ORBInvokeRec *rec)
{
    bool found = false;
    for (auto it = _entries.begin(); it != _entries.end();) {
        if ((*it)->id() == rec) {
            std::unique_ptr<ReqQueueRec> r = std::move(*it);
            // erase() yields the next valid position, so the scan goes on and removes every entry
            // for rec.
            it = _entries.erase(it);
            discard(std::move(r));
            found = true;
        } else {
            ++it;
        }
    }
    return found;
}

}  // namespace DOVA
