// Serving servants by object key, for servers without a POA.
#include <dova/key_adapter.h>

#include <dova/address.h>
#include <dova/ior.h>
#include <dova/minor.h>
#include <dova/principal.h>

#include <cstring>
#include <string_view>

namespace DOVA {

KeyAdapter::KeyAdapter(CORBA::ORB_ptr orb) : _orb(orb)
{
    // From here on the ORB can call this adapter; the destructor ends that with unregister_oa.
    _orb->register_oa(this);
}

KeyAdapter::~KeyAdapter()
{
    // An outstanding timer event carries this pointer, so it must be removed before the object
    // goes.
    if (_timer)
        _orb->dispatcher()->remove(this, CORBA::Dispatcher::EvTimer);
    // Each waiting call holds a reference to its request and principal and a hold on its record,
    // taken in invoke; all three are given back here.
    for (Call &c : _queue) {
        CORBA::release(c.req);
        CORBA::release(c.pr);
        _orb->release_record(c.rec);
    }
    _queue.clear();
    _orb->unregister_oa(this);
}

CORBA::Object_ptr KeyAdapter::reference(const std::string &key, const char *repoid)
{
    // Works on a copy, so the ORB's template stays as it is for the next reference. The key is
    // passed with its length, so zero octets inside it survive. ior_to_object takes the copy over.
    CORBA::IOR *ior = new CORBA::IOR(*_orb->ior_template());
    ior->objid(repoid);
    ior->objectkey(reinterpret_cast<const CORBA::Octet *>(key.data()), CORBA::Long(key.size()));
    return _orb->ior_to_object(ior);
}

CORBA::Object_ptr KeyAdapter::serve(const std::string &key, const char *repoid,
                                    CORBA::StaticImplementation *servant)
{
    // _last points into _objects, so every change to the table clears it first; otherwise find
    // could go on returning an entry that is gone.
    _last = nullptr;
    Entry &e = _objects[key];
    // Serving a key again replaces what was there. A forward left in the entry would win over the
    // new servant, because serve_now tests fwd first.
    e = Entry();
    e.stat = servant;
    e.repoid = repoid ? repoid : "";
    return reference(key, repoid);
}

CORBA::Object_ptr KeyAdapter::serve(const std::string &key, const char *repoid,
                                    CORBA::DynamicImplementation *servant)
{
    _last = nullptr;
    Entry &e = _objects[key];
    e = Entry();
    e.dyn = servant;
    e.repoid = repoid ? repoid : "";
    return reference(key, repoid);
}

CORBA::Object_ptr KeyAdapter::forward(const std::string &key, const char *repoid,
                                      CORBA::Object_ptr target)
{
    _last = nullptr;
    Entry &e = _objects[key];
    e = Entry();
    // The entry takes its own reference to the target, and the caller keeps its own. No repoid is
    // stored, since bind passes over forwards.
    e.fwd = CORBA::Object::_duplicate(target);
    return reference(key, repoid);
}

void KeyAdapter::withdraw(const std::string &key)
{
    _last = nullptr;
    _objects.erase(key);
}

namespace {

// Whether key holds the n octets at k; short keys (the common ones)
// without a call.
inline bool same_key(const std::string &key, const CORBA::Octet *k, size_t n)
{
    if (key.size() != n)
        return false;
    // Keys of up to 16 octets go through the loop below; one of 17 goes to memcmp.
    if (n > 16)
        return std::memcmp(key.data(), k, n) == 0;
    const char *a = key.data();
    for (size_t i = 0; i < n; ++i)
        if (a[i] != char(k[i]))
            return false;
    return true;
}

// The table's lookup, out of line: the common path above then needs few
// registers.
template <class Map>
__attribute__((noinline)) const typename Map::value_type *lookup(const Map &m,
                                                                  const CORBA::Octet *key,
                                                                  size_t len)
{
    // Searching with a string_view over the request's own octets avoids building a std::string for
    // each lookup.
    auto it = m.find(std::string_view(reinterpret_cast<const char *>(key), len));
    return it == m.end() ? nullptr : &*it;
}

}  // namespace

const KeyAdapter::Entry *KeyAdapter::find(CORBA::Object_ptr obj) const
{
    // A nil object, one without an IOR and an IOR without a key all count as not found.
    CORBA::IOR *ior = obj ? obj->_ior() : nullptr;
    CORBA::Long len = 0;
    const CORBA::Octet *key = ior ? ior->objectkey(len) : nullptr;
    if (!key)
        return nullptr;
    // Requests mostly come for the object the last one named.
    if (_last && same_key(_last->first, key, size_t(len)))
        return &_last->second;
    const auto *found = lookup(_objects, key, size_t(len));
    if (!found)
        return nullptr;
    // Only a hit moves the cache; after a miss the former entry stays remembered.
    _last = found;
    return &found->second;
}

CORBA::Boolean KeyAdapter::has_object(CORBA::Object_ptr obj)
{
    return find(obj) != nullptr;
}

CORBA::Boolean KeyAdapter::invoke(CORBA::ORBInvokeRec *rec, CORBA::Object_ptr target,
                                  CORBA::ORBRequest *req, CORBA::Principal_ptr pr,
                                  CORBA::Boolean response_exp)
{
    ++invokes;
    if (!response_exp)
        ++oneways;
    // With _later set, the call is queued and served from the dispatcher's timer event; otherwise
    // it is served before invoke returns.
    if (_later) {
        // Kept past this call: the ORB must not free it before the answer.
        _orb->hold_record(rec);
        _queue.push_back(Call{rec, CORBA::Object::_duplicate(target),
                              CORBA::ORBRequest::_duplicate(req),
                              CORBA::Principal::_duplicate(pr), response_exp != 0});
        // One event serves the whole queue: if three calls arrive before it fires, only the first
        // asks for it.
        if (!_timer) {
            _timer = true;
            _orb->dispatcher()->tm_event(this, 0);
        }
        return CORBA::TRUE;
    }
    // The ORB's caller holds the request for the whole call.
    serve_now(rec, target, req, pr);
    return CORBA::TRUE;
}

void KeyAdapter::serve_now(CORBA::ORBInvokeRec *rec, CORBA::Object_ptr target,
                           CORBA::ORBRequest *req, CORBA::Principal_ptr pr)
{
    // An unknown key is still answered, with OBJECT_NOT_EXIST put into the request; a forward
    // sends the caller to its target; anything else runs the servant.
    const Entry *e = find(target);
    if (!e) {
        CORBA::OBJECT_NOT_EXIST ex(Minor::Unspecified, CORBA::COMPLETED_NO);
        req->set_out_args(&ex);
        _orb->answer_invoke(rec, CORBA::InvSysEx, nullptr, req, 0);
    } else if (e->fwd.in()) {
        _orb->answer_invoke(rec, CORBA::InvForward, e->fwd.in(), req, 0);
    } else {
        // The server request answers this adapter when it goes.
        CORBA::ServerRequestBase *sr =
            e->stat ? e->stat->make_request(req, target, rec, this, pr)
                    : e->dyn->make_request(req, target, rec, this, pr);
        if (e->stat)
            e->stat->doinvoke(sr, *sr->environment());
        else
            e->dyn->doinvoke(sr, *sr->environment());
        CORBA::release(sr);
    }
}

void KeyAdapter::callback(CORBA::Dispatcher *, CORBA::Dispatcher::Event ev)
{
    if (ev != CORBA::Dispatcher::EvTimer)
        return;
    // The flag is cleared and the queue emptied before any servant runs. A call queued by a
    // servant then lands in the fresh _queue and asks for its own event, leaving the loop over due
    // undisturbed.
    _timer = false;
    std::deque<Call> due;
    due.swap(_queue);
    for (Call &c : due) {
        serve_now(c.rec, c.target.in(), c.req, c.pr);
        CORBA::release(c.req);
        CORBA::release(c.pr);
        c.req = nullptr;
        c.pr = nullptr;
        // The hold ends only after serve_now, which needs the record to send the answer.
        _orb->release_record(c.rec);
    }
}

CORBA::Boolean KeyAdapter::bind(CORBA::ORBInvokeRec *rec, const char *repoid,
                                const CORBA::ObjectTag &tag, CORBA::Address *addr)
{
    // A bind naming another process's address is the IIOP proxy's.
    if ((addr && !addr->is_local()) || !repoid)
        return CORBA::FALSE;
    // The first entry that is no forward and has exactly this repoid answers the bind.
    for (const auto &o : _objects) {
        const Entry &e = o.second;
        if (e.fwd.in() || e.repoid != repoid)
            continue;
        // An empty tag accepts any key. Otherwise the whole key must match: the tag "ab" fits the
        // key "ab" but not "abc".
        if (tag.length() &&
            (tag.length() != o.first.size() || std::memcmp(tag.get_buffer(), o.first.data(), tag.length())))
            continue;
        ObjVar<CORBA::Object> ref(reference(o.first, repoid));
        _orb->answer_bind(rec, CORBA::LocHere, ref.in());
        return CORBA::TRUE;
    }
    return CORBA::FALSE;
}

CORBA::Boolean KeyAdapter::locate(CORBA::ORBInvokeRec *rec, CORBA::Object_ptr target)
{
    // Locating runs no servant: a forward gives its target, a served key LocHere and an unknown
    // one LocUnknown.
    const Entry *e = find(target);
    if (e && e->fwd.in())
        _orb->answer_locate(rec, CORBA::LocForward, e->fwd.in(), 0);
    else
        _orb->answer_locate(rec, e ? CORBA::LocHere : CORBA::LocUnknown, nullptr, 0);
    return CORBA::TRUE;
}

void KeyAdapter::cancel(CORBA::ORBInvokeRec *rec)
{
    ++cancels;
    // Only calls still in _queue can be dropped here; for any other record just the counter
    // changes.
    for (size_t i = 0; i < _queue.size(); ++i) {
        if (_queue[i].rec == rec) {
            // The record pointer is copied out first, because erase destroys the element that
            // holds it.
            CORBA::ORBInvokeRec *gone = _queue[i].rec;
            CORBA::release(_queue[i].req);
            CORBA::release(_queue[i].pr);
            _queue.erase(_queue.begin() + long(i));
            _orb->release_record(gone);
            return;
        }
    }
}

void KeyAdapter::shutdown(CORBA::Boolean)
{
    // The answer goes out within this call; the flag passed in makes no difference.
    _orb->answer_shutdown(this);
}

// Server requests made in serve_now are given this adapter to answer to. The status goes on to the
// ORB unchanged, the object argument is dropped, and a null record is ignored.
void KeyAdapter::answer_invoke(CORBA::ORBInvokeRec *rec, CORBA::Object_ptr,
                               CORBA::ORBRequest *req, CORBA::InvokeStatus status)
{
    // One-way records too: their callback hears of the outcome.
    if (rec)
        _orb->answer_invoke(rec, status, nullptr, req, 0);
}

}  // namespace DOVA
