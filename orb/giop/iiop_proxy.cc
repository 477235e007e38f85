// The IIOP client proxy: finds or opens the connection for a remote
// object, writes its requests, matches the replies and answers the ORB.
#include "iiop.h"
#include "util.h"
#include "codeset_component.h"

#include <dova/cdr.h>
#include "os-misc.h"
#include "tcp.h"

#include <algorithm>
#include <ostream>
#include <sstream>

#include <dova/dii.h>
#include <dova/except.h>
#include <dova/logger.h>
#include <dova/minor.h>
#include <dova/object.h>
#include <dova/policy.h>

using CORBA::Boolean;
using CORBA::ULong;
using DOVA::Logger;

namespace DOVA {

namespace {

unsigned long long s_epochs = 0;

}  // namespace

// The exception an encoder's sticky failure stands for (MARSHAL or
// DATA_CONVERSION with its minor code), or MARSHAL when it has none.
__attribute__((noinline)) CORBA::SystemException *encode_failure(const CORBA::DataEncoder *ec,
                                                                  ULong completed)
{
    try {
        if (ec)
            ec->raise_failure(completed);
    } catch (const CORBA::SystemException &ex) {
        return static_cast<CORBA::SystemException *>(ex._clone());
    }
    return new CORBA::MARSHAL(Minor::Unspecified, CORBA::completion_status(completed));
}

IIOPProxy::IIOPProxy(CORBA::ORB_ptr orb, CORBA::UShort giop_ver, ULong max_message_size)
    : _orb(orb), _giop_ver(giop_ver), _max_message_size(max_message_size),
      _connect_tmout(DefaultConnectTimeout), _reply_tmout(DefaultReplyTimeout), _timer_at(0),
      _epoch(++s_epochs), _cur(nullptr), _go_on(true)
{
    const ULong tags[] = {CORBA::IORProfile::TAG_INTERNET_IOP, 20002,
                          CORBA::IORProfile::TAG_UDP_IOP, 20002, 20003, 20005};
    for (ULong t : tags)
        _valid_profiles.push_back(t);
    _orb->register_oa(this);
}

IIOPProxy::~IIOPProxy()
{
    _orb->unregister_oa(this);
    if (_timer_at)
        _orb->dispatcher()->remove(this, CORBA::Dispatcher::EvTimer);
    _deadlines.clear();
    _tried.clear();
    // The ORB frees its own records; only the references go here.
    for (auto &e : _pending)
        e.second.conn->deref();
    _pending.clear();
    if (_fast_used)
        _fast.conn->deref();
    _fast_used = false;
    std::vector<GIOPConn *> conns;
    for (auto &e : _conns) {
        conns.push_back(e.second);
        delete e.first;
    }
    _conns.clear();
    for (auto &e : _prof_cache)
        delete e.first;
    _prof_cache.clear();
    for (GIOPConn *c : conns)
        c->drop();
}

const char *IIOPProxy::get_oaid() const
{
    return "dova-iiop-proxy";
}

CORBA::Boolean IIOPProxy::has_object(CORBA::Object_ptr obj)
{
    CORBA::IOR *ior = obj ? obj->_ior_fwd() : nullptr;
    if (!ior)
        return CORBA::FALSE;
    CORBA::IORProfile *prof = nullptr;
    for (ULong tag : _valid_profiles)
        if ((prof = ior->profile(tag)))
            break;
    if (!prof)
        return CORBA::FALSE;
    // A profile of this process's own server is not a remote object.
    CORBA::IORProfile *mine = _orb->ior_template()->profile(prof->id());
    return !(mine && *mine == *prof);
}

CORBA::Boolean IIOPProxy::is_local() const
{
    return CORBA::FALSE;
}

CORBA::Dispatcher *IIOPProxy::Dispatcher()
{
    return _orb->dispatcher();
}

// ------------------------------------------------------------ connections

void IIOPProxy::tables_changed()
{
    _epoch = ++s_epochs;
}

GIOPConn *IIOPProxy::cached_conn(CORBA::IOR *ior, CORBA::IORProfile *act)
{
    for (;;) {
        GIOPConn *conn = static_cast<GIOPConn *>(ior->route(this, _epoch));
        if (!conn) {
            ProfMap::iterator it = _prof_cache.find(act);
            if (it == _prof_cache.end())
                return nullptr;
            conn = it->second;
            ior->route(this, _epoch, conn);
        }
        // A connection that had input waiting has just read it, which may
        // have killed it (the tables changed then): look again.
        if (conn->heard_recently() || !conn->check_events())
            return conn;
    }
}

GIOPConn *IIOPProxy::make_conn(CORBA::Object_ptr obj, ULong &fail_minor, const AddrList *skip)
{
    CORBA::IOR *ior = obj->_ior_fwd();
    if (CORBA::IORProfile *act = ior->active_profile()) {
        if (GIOPConn *conn = cached_conn(ior, act))
            return conn;
        ior->active_profile(nullptr);
    }
    return find_conn(obj, fail_minor, skip);
}

GIOPConn *IIOPProxy::find_conn(CORBA::Object_ptr obj, ULong &fail_minor, const AddrList *skip)
{
    CORBA::IOR *ior = obj->_ior_fwd();
    if (_prof_cache.size() > 1000) {
        for (auto &e : _prof_cache)
            delete e.first;
        _prof_cache.clear();
        tables_changed();
    }

    std::vector<ULong> prefs;
    try {
        CORBA::Policy_var pol = obj->_get_policy(DOVA::TRANSPORT_PREF_POLICY_TYPE);
        DOVAPolicy::TransportPrefPolicy_var tp =
            DOVAPolicy::TransportPrefPolicy::_narrow(pol.in());
        if (tp.in()) {
            DOVAPolicy::TransportPrefPolicy::ProfileTagSeq *s = tp->preferences_nocopy();
            for (ULong i = 0; i < s->length(); ++i)
                prefs.push_back((*s)[i]);
        }
    } catch (const CORBA::SystemException &) {
    }
    if (prefs.empty())
        prefs = _valid_profiles;

    for (ULong tag : prefs) {
        for (CORBA::IORProfile *p = ior->profile(tag); p; p = ior->profile(tag, CORBA::FALSE, p)) {
            const CORBA::Address *a = p->addr();
            if (!a)
                continue;
            if (skip && std::any_of(skip->begin(), skip->end(),
                                    [a](const auto &d) { return d->compare(*a) == 0; }))
                continue;
            CORBA::UShort ver = 0;
            if (tag == CORBA::IORProfile::TAG_INTERNET_IOP)
                if (IIOPProfile *ip = dynamic_cast<IIOPProfile *>(p))
                    ver = ip->iiop_version();
            GIOPConn *conn = make_conn(a, ver, fail_minor);
            if (!conn)
                continue;
            ior->active_profile(p);
            ProfMap::iterator hit = _prof_cache.find(p);
            if (hit != _prof_cache.end())
                hit->second = conn;
            else
                _prof_cache[p->clone()] = conn;
            tables_changed();
            ior->route(this, _epoch, conn);
            return conn;
        }
    }
    return nullptr;
}

GIOPConn *IIOPProxy::make_conn(const CORBA::Address *addr, CORBA::UShort version,
                               ULong &fail_minor)
{
    ConnMap::iterator it;
    while ((it = _conns.find(addr)) != _conns.end() && !it->second->heard_recently() &&
           it->second->check_events())
        ;
    if (it != _conns.end())
        return it->second;

    const CORBA::UShort ver = (version == 0 || version > _giop_ver) ? _giop_ver : version;
    Logger::Line(Logger::GIOP, "IIOP: making new GIOP " + xdec(ver >> 8) + "." + xdec(ver & 0xff) +
                          " connection to " + addr->stringify());
    std::unique_ptr<CORBA::Transport> t(addr->make_transport());
    if (!t)
        return nullptr;
    bool under_way = false;
    bool ok;
    if (TCPTransport *tcp = dynamic_cast<TCPTransport *>(t.get())) {
        // The ORB's thread never waits for a connect: it goes on in the
        // background, with a deadline, while the dispatcher turns.
        const int r = tcp->connect_start(addr);
        ok = r >= 0;
        under_way = r == 0;
    } else {
        ok = !t->bad() && t->connect(addr);
    }
    if (!ok) {
        Logger::Line(Logger::GIOP, "IIOP: connect to " + addr->stringify() + " failed: " + t->errormsg());
        fail_minor = Minor::IIOPConnectFailed;
        return nullptr;
    }
    GIOPCodec *codec = new GIOPCodec(_orb, std::make_unique<CDRDecoder>(), std::make_unique<CDREncoder>(), ver);
    GIOPConn *conn = new GIOPConn(Dispatcher(), std::move(t), this, codec, 0, _max_message_size);
    if (under_way)
        conn->connecting(_connect_tmout);
    _conns[addr->clone()] = conn;
    tables_changed();
    return conn;
}

void IIOPProxy::forget(GIOPConn *conn)
{
    tables_changed();
    for (ConnMap::iterator it = _conns.begin(); it != _conns.end();) {
        if (it->second == conn) {
            delete it->first;
            it = _conns.erase(it);
        } else {
            ++it;
        }
    }
    for (ProfMap::iterator it = _prof_cache.begin(); it != _prof_cache.end();) {
        if (it->second == conn) {
            delete it->first;
            it = _prof_cache.erase(it);
        } else {
            ++it;
        }
    }
}

void IIOPProxy::kill_conn(GIOPConn *conn, bool redo)
{
    // The address it was cached under, for a fall-back to skip; none: not
    // one of this proxy's.
    std::unique_ptr<CORBA::Address> dead;
    for (auto &e : _conns)
        if (e.second == conn) {
            dead.reset(e.first->clone());
            break;
        }
    if (!dead)
        return;
    // Out of the tables first, so that an operation sent again cannot pick
    // the dying connection.
    forget(conn);
    // A connect that never completed sent nothing: those calls surely did
    // not run.
    const ULong why = conn->failure();
    const bool unsent = why == Minor::IIOPConnectFailed || why == Minor::IIOPConnectTimeout;
    for (;;) {
        // Answering the ORB can add or remove records: scan again each time.
        Pending *e = pending_on(conn);
        if (!e)
            break;
        Pending p = take_pending(e);
        if (redo) {
            redo_invoke(p);
        } else if (unsent && fall_back(p, dead.get(), why)) {
            // Sent to the next profile, or failed there.
        } else if (unsent) {
            abort_invoke(p, CORBA::TRANSIENT(why, CORBA::COMPLETED_NO));
        } else {
            abort_invoke(p, CORBA::COMM_FAILURE(Minor::GIOPConnectionLost,
                                                CORBA::COMPLETED_MAYBE));
        }
    }
    conn->drop();
}

// ------------------------------------------------------------ records

void IIOPProxy::add_pending(CORBA::ORBInvokeRec *rec, GIOPConn *conn, CORBA::ORBRequest *req,
                            bool stamp_later)
{
    conn->ref();
    Pending p;
    p.rec = rec;
    p.conn = conn;
    p.req = req;
    p.id = rec->id();
    p.listed = false;
    if (!_fast_used || _fast.id == p.id) {
        if (_fast_used)
            _fast.conn->deref();  // as the table's entry it replaces
        p.deadline = 0;
        _fast = p;
        _fast_used = true;
        if (!stamp_later)
            stamp_deadline(p.id);
        return;
    }
    p.deadline = _reply_tmout > 0 ? OSMisc::monotonic_ms() + _reply_tmout : 0;
    p.listed = p.deadline != 0;
    put_with_spare(_pending, _spare_pending, p.id, p);
    if (p.deadline) {
        if (_spare_deadline) {
            _spare_deadline.value() = {p.deadline, p.id};
            auto ins = _deadlines.insert(std::move(_spare_deadline));
            if (!ins.inserted)
                _spare_deadline = std::move(ins.node);
        } else {
            _deadlines.emplace(p.deadline, p.id);
        }
        if (!_timer_at || p.deadline < _timer_at)
            arm_timer();
    }
}

void IIOPProxy::stamp_deadline(ULong id)
{
    // Only the slot's entry waits for its stamp; one answered or replaced
    // meanwhile (a write that failed) is not this one, or has its own.
    if (_reply_tmout <= 0 || !_fast_used || _fast.id != id || _fast.deadline)
        return;
    _fast.deadline = OSMisc::monotonic_ms() + _reply_tmout;
    if (!_timer_at || _fast.deadline < _timer_at)
        arm_timer();
}

IIOPProxy::Pending *IIOPProxy::find_pending(ULong id)
{
    if (_fast_used && _fast.id == id)
        return &_fast;
    if (_pending.empty())
        return nullptr;
    auto it = _pending.find(id);
    return it == _pending.end() ? nullptr : &it->second;
}

IIOPProxy::Pending *IIOPProxy::pending_on(GIOPConn *conn)
{
    if (_fast_used && _fast.conn == conn)
        return &_fast;
    for (auto &e : _pending)
        if (e.second.conn == conn)
            return &e.second;
    return nullptr;
}

IIOPProxy::Pending IIOPProxy::take_pending(Pending *e)
{
    if (e == &_fast) {
        _fast_used = false;
        return _fast;
    }
    PendingMap::node_type nh = _pending.extract(e->id);
    const Pending p = nh.mapped();
    keep_spare(_spare_pending, std::move(nh));
    return p;
}

__attribute__((noinline)) void IIOPProxy::drop_deadline(DeadlineSet::const_iterator it)
{
    keep_spare(_spare_deadline, _deadlines.extract(it));
}

__attribute__((noinline)) void IIOPProxy::drop_deadline(
    const std::pair<CORBA::LongLong, CORBA::ULong> &key)
{
    auto it = _deadlines.find(key);
    if (it != _deadlines.end())
        drop_deadline(it);
}

__attribute__((noinline)) void IIOPProxy::arm_timer()
{
    if (_timer_at)
        _orb->dispatcher()->remove(this, CORBA::Dispatcher::EvTimer);
    _timer_at = 0;
    const CORBA::LongLong fast = _fast_used ? _fast.deadline : 0;
    if (_deadlines.empty() && !fast)
        return;
    _timer_at = _deadlines.empty() || (fast && fast < _deadlines.begin()->first)
                    ? fast
                    : _deadlines.begin()->first;
    const CORBA::LongLong now = OSMisc::monotonic_ms();
    _orb->dispatcher()->tm_event(this, _timer_at > now ? ULong(_timer_at - now) : 0);
}

void IIOPProxy::callback(CORBA::Dispatcher *, CORBA::Dispatcher::Event ev)
{
    if (ev != CORBA::Dispatcher::EvTimer)
        return;
    _timer_at = 0;
    const CORBA::LongLong now = OSMisc::monotonic_ms();
    // Answering one can send, answer or cancel others: take the first due
    // one each time.
    for (;;) {
        Pending *e = nullptr;
        const bool fast_due = _fast_used && _fast.deadline && _fast.deadline <= now;
        if (fast_due &&
            (_deadlines.empty() || _fast.deadline <= _deadlines.begin()->first)) {
            e = &_fast;
        } else if (!_deadlines.empty() && _deadlines.begin()->first <= now) {
            const auto due = *_deadlines.begin();
            auto it = _pending.find(due.second);
            if (it == _pending.end() || it->second.deadline != due.first) {
                drop_deadline(_deadlines.begin());
                continue;
            }
            e = &it->second;
        } else {
            break;
        }
        const std::pair<CORBA::LongLong, ULong> due{e->deadline, e->id};
        GIOPConn *conn = e->conn;
        if (conn->is_connecting()) {
            // Nothing has gone out: the connect is given up, and what waits
            // on it goes to the next profile or fails as not sent.
            conn->fail(Minor::IIOPConnectTimeout,
                       "IIOP: the connect to " + peer_text(conn) +
                           " outlasted a round-trip deadline",
                       false);
            // Not due again, should it still wait.
            if (_fast_used && _fast.id == due.second && _fast.deadline == due.first)
                _fast.deadline = 0;
            else
                drop_deadline(due);
            continue;
        }
        Pending p = take_pending(e);
        expire(p);
    }
    if (!_timer_at)
        arm_timer();
}

void IIOPProxy::expire(Pending &p)
{
    GIOPConn *conn = p.conn;
    Logger::Line(Logger::IIOP, "IIOP: invocation(" + xdec(p.id) + ") to " + peer_text(conn) +
                          " got no reply within " + xdec(ULong(_reply_tmout)) + " ms");
    // The server may still be at it: tell it to stop.
    GIOPOutContext out(conn->codec());
    if (conn->codec()->put_cancel_request(out, p.id))
        conn->output(out.take_buffer());
    // A peer that stopped in the middle of a message for a whole deadline
    // has wedged the stream: nothing later on it can be read.
    const bool wedged = conn->mid_message();
    conn->ref();
    abort_invoke(p, CORBA::COMM_FAILURE(Minor::IIOPReplyTimeout, CORBA::COMPLETED_MAYBE));
    if (wedged && !conn->failed())
        conn->fail(Minor::IIOPReplyTimeout, "IIOP: the reply stalled mid-message", false);
    conn->deref();
}

const IIOPProxy::Tried *IIOPProxy::tried(ULong id) const
{
    if (_tried.empty())
        return nullptr;
    auto it = _tried.find(id);
    return it == _tried.end() ? nullptr : &it->second;
}

void IIOPProxy::forget_tried(ULong id)
{
    if (!_tried.empty())
        _tried.erase(id);
}

bool IIOPProxy::fall_back(Pending &p, const CORBA::Address *dead, ULong why)
{
    const CORBA::RequestType kind = _orb->request_type(p.rec);
    if (!dead || (kind != CORBA::ReqInvoke && kind != CORBA::ReqLocate))
        return false;
    // The record stays with the proxy: its reference on the dead
    // connection goes, its list of failed addresses grows.
    p.conn->deref();
    p.conn = nullptr;
    if (p.listed)
        drop_deadline({p.deadline, p.id});
    Tried &t = _tried[p.id];
    t.addrs.emplace_back(dead->clone());
    t.why = why;
    Logger::Line(Logger::IIOP, "IIOP: invocation(" + xdec(p.id) + ") goes to the next profile after " +
                          dead->stringify());
    if (kind == CORBA::ReqInvoke)
        invoke(p.rec, p.rec->target(), p.req ? p.req : p.rec->request(), p.rec->principal(),
               CORBA::TRUE);
    else
        locate(p.rec, p.rec->target());
    return true;
}

bool IIOPProxy::pull_pending(ULong id, GIOPConn *conn, Pending &p)
{
    Pending *e = find_pending(id);
    // An id pending on another connection is not this reply's.
    if (!e || (conn && e->conn != conn))
        return false;
    p = take_pending(e);
    return true;
}

void IIOPProxy::release_pending(Pending &p)
{
    p.conn->deref();
    p.conn = nullptr;
    if (p.listed)
        drop_deadline({p.deadline, p.id});
    forget_tried(p.id);
}

__attribute__((noinline)) void IIOPProxy::answer_system(CORBA::ORBInvokeRec *rec,
                                                        CORBA::ORBRequest *req,
                                                        const CORBA::SystemException &ex)
{
    req->set_out_args(const_cast<CORBA::SystemException *>(&ex));
    _orb->answer_invoke(rec, CORBA::InvSysEx, nullptr, req, 0);
}

void IIOPProxy::abort_invoke(Pending &p, const CORBA::SystemException &ex)
{
    Logger::Line(Logger::IIOP, "GIOP: invocation(" + xdec(p.rec->id()) + ") aborted");
    release_pending(p);
    switch (_orb->request_type(p.rec)) {
    case CORBA::ReqInvoke:
        answer_system(p.rec, p.req ? p.req : p.rec->request(), ex);
        break;
    case CORBA::ReqBind:
        _orb->answer_bind(p.rec, CORBA::LocUnknown, nullptr);
        break;
    case CORBA::ReqLocate:
        _orb->answer_locate(p.rec, CORBA::LocUnknown, nullptr, 0);
        break;
    default:
        break;
    }
}

void IIOPProxy::redo_invoke(Pending &p)
{
    release_pending(p);
    // Each time the server closes the connection under a request it is
    // written again; that counts against the request's attempts.
    if (p.rec->redos() + 1 >= CORBA::Request::max_attempts) {
        Logger::Line(Logger::IIOP, "GIOP: invocation(" + xdec(p.rec->id()) + ") resent too often");
        CORBA::TRANSIENT ex(Minor::IIOPTooManyResends, CORBA::COMPLETED_NO);
        switch (_orb->request_type(p.rec)) {
        case CORBA::ReqInvoke:
            answer_system(p.rec, p.req ? p.req : p.rec->request(), ex);
            break;
        case CORBA::ReqBind:
            _orb->answer_bind(p.rec, CORBA::LocUnknown, nullptr);
            break;
        case CORBA::ReqLocate:
            _orb->answer_locate(p.rec, CORBA::LocUnknown, nullptr, 0);
            break;
        default:
            break;
        }
        return;
    }
    Logger::Line(Logger::IIOP, "GIOP: invocation(" + xdec(p.rec->id()) + ") redone");
    _orb->redo_request(p.rec);
}

// ------------------------------------------------------------ requests

__attribute__((noinline)) bool IIOPProxy::negotiate(GIOPConn *conn, CORBA::Object_ptr obj)
{
    GIOPCodec *codec = conn->codec();
    if (codec->converter())
        return true;
    Logger::Line(Logger::GIOP, "GIOP: Codeset negotiation with " + peer_text(conn) +
                          " using GIOP version " + xdec(codec->version() >> 8) + "." +
                          xdec(codec->version() & 0xff));
    if (codec->setup_codeset_ids(obj))
        return true;
    Logger::Line(Logger::GIOP, "GIOP: Codeset negotiation with " + peer_text(conn) + " has failed");
    return false;
}

// Flattened: the connection's lookup, the writing and the filing in one
// body (the search for a new connection stays apart).
__attribute__((flatten)) CORBA::Boolean IIOPProxy::invoke(CORBA::ORBInvokeRec *rec,
                                                          CORBA::Object_ptr obj,
                                                          CORBA::ORBRequest *req,
                                                          CORBA::Principal_ptr pr,
                                                          CORBA::Boolean response_exp)
{
    // After connects that failed, the last one's reason stands unless
    // another fails.
    const Tried *t = tried(rec->id());
    ULong why = t ? t->why : Minor::IIOPConnectFailed;
    GIOPConn *conn = make_conn(obj, why, t ? &t->addrs : nullptr);
    if (!conn) {
        forget_tried(rec->id());
        answer_system(rec, req, CORBA::TRANSIENT(why, CORBA::COMPLETED_NO));
        return CORBA::FALSE;
    }
    // Negotiated once per connection: later calls only look.
    if (!conn->codec()->converter() && !negotiate(conn, obj)) {
        forget_tried(rec->id());
        answer_system(rec, req, CORBA::DATA_CONVERSION(Minor::Unspecified, CORBA::COMPLETED_NO));
        return CORBA::FALSE;
    }
    ULong id = CORBA::ORB::get_msgid(rec);
    if (id == 0)
        id = _orb->new_msgid();
    if (Logger::IsLogged(Logger::GIOP))
        Logger::Line(Logger::GIOP, "GIOP: sending Request to " + peer_text(conn) + " msgid is " + xdec(id));

    GIOPOutContext out(conn->codec());
    // Large argument blocks are referenced, not copied: the message goes
    // to the connection below, which copies whatever it cannot send now.
    out.gather();
    if (!conn->codec()->put_invoke_request(out, id, response_exp ? 3 : 0, obj, req, pr)) {
        // Nothing half-written leaves: the caller hears why.
        std::unique_ptr<CORBA::SystemException> ex(encode_failure(out.ec(), CORBA::COMPLETED_NO));
        forget_tried(rec->id());
        answer_system(rec, req, *ex);
        return CORBA::FALSE;
    }
    if (!conn->fits(*out.buffer())) {
        // A datagram too large for the peer would be lost on the way, and
        // the caller would hear nothing back; it is refused here instead.
        forget_tried(rec->id());
        answer_system(rec, req,
                      CORBA::MARSHAL(Minor::GIOPDatagramTooLarge, CORBA::COMPLETED_NO));
        return CORBA::FALSE;
    }
    // Filed before the write, so that a write that fails answers it; its
    // deadline, which needs the clock, is stamped once the message is out.
    if (response_exp)
        add_pending(rec, conn, req, true);
    // A one-way call may wait for later writes; a call that awaits its
    // reply goes out at once.
    conn->buffering(!response_exp);
    conn->output(out.take_buffer());
    if (response_exp)
        stamp_deadline(id);
    if (!response_exp) {
        // The record of a one-way call stays the ORB's until we answer it.
        _orb->answer_invoke(rec, CORBA::InvOk, nullptr, req, 0);
    }
    return CORBA::TRUE;
}

CORBA::Boolean IIOPProxy::bind(CORBA::ORBInvokeRec *rec, const char *repoid,
                               const CORBA::ObjectTag &tag, CORBA::Address *addr)
{
    // Without an address, or with one of this process, the local adapters
    // answer.
    if (!addr || addr->is_local())
        return CORBA::FALSE;
    ULong why = 0;
    GIOPConn *conn = make_conn(addr, 0, why);
    if (!conn) {
        _orb->answer_bind(rec, CORBA::LocUnknown, nullptr);
        return CORBA::TRUE;
    }
    const ULong id = rec->id();
    Logger::Line(Logger::GIOP, "GIOP: sending _bind Request to " + peer_text(conn) + " msgid is " + xdec(id));
    // No code-set negotiation first: the repository id goes with whatever
    // coder the connection has.
    GIOPOutContext out(conn->codec());
    if (!conn->codec()->put_bind_request(out, id, repoid, tag)) {
        _orb->answer_bind(rec, CORBA::LocUnknown, nullptr);
        return CORBA::TRUE;
    }
    add_pending(rec, conn, nullptr);
    conn->buffering(CORBA::FALSE);
    conn->output(out.take_buffer());
    return CORBA::TRUE;
}

CORBA::Boolean IIOPProxy::locate(CORBA::ORBInvokeRec *rec, CORBA::Object_ptr obj)
{
    ULong why = 0;
    const Tried *t = tried(rec->id());
    GIOPConn *conn = make_conn(obj, why, t ? &t->addrs : nullptr);
    if (!conn || !negotiate(conn, obj)) {
        forget_tried(rec->id());
        _orb->answer_locate(rec, CORBA::LocUnknown, nullptr, 0);
        return CORBA::FALSE;
    }
    const ULong id = rec->id();
    Logger::Line(Logger::GIOP, "GIOP: sending LocateRequest to " + peer_text(conn) + " msgid is " + xdec(id));
    GIOPOutContext out(conn->codec());
    if (!conn->codec()->put_locate_request(out, id, obj)) {
        forget_tried(id);
        _orb->answer_locate(rec, CORBA::LocUnknown, nullptr, 0);
        return CORBA::FALSE;
    }
    add_pending(rec, conn, nullptr);
    conn->buffering(CORBA::FALSE);
    conn->output(out.take_buffer());
    return CORBA::TRUE;
}

CORBA::Object_ptr IIOPProxy::skeleton(CORBA::Object_ptr)
{
    ::dova_assert(__FILE__, __LINE__);
}

void IIOPProxy::cancel(CORBA::ORBInvokeRec *rec)
{
    Pending p;
    if (!rec || !pull_pending(rec->id(), nullptr, p))
        return;
    GIOPConn *conn = p.conn;
    Logger::Line(Logger::GIOP, "GIOP: sending Cancel to " + peer_text(conn) + " msgid is " +
                          xdec(rec->id()));
    GIOPOutContext out(conn->codec());
    if (conn->codec()->put_cancel_request(out, rec->id()))
        conn->output(out.take_buffer());
    release_pending(p);
}

void IIOPProxy::shutdown(CORBA::Boolean)
{
    _orb->answer_shutdown(this);
}

void IIOPProxy::answer_invoke(CORBA::ORBInvokeRec *, CORBA::Object_ptr, CORBA::ORBRequest *,
                              CORBA::InvokeStatus)
{
    // The proxy makes no server requests.
    ::dova_assert(__FILE__, __LINE__);
}

void IIOPProxy::register_profile_id(ULong id)
{
    for (ULong t : _valid_profiles)
        if (t == id)
            return;
    _valid_profiles.push_back(id);
    // has_object answers from these.
    _orb->_adapters_changed();
}

void IIOPProxy::unregister_profile_id(ULong id)
{
    for (size_t i = 0; i < _valid_profiles.size(); ++i) {
        if (_valid_profiles[i] == id) {
            _valid_profiles.erase(_valid_profiles.begin() + long(i));
            _orb->_adapters_changed();
            return;
        }
    }
}

// ------------------------------------------------------------ input

bool IIOPProxy::callback(GIOPConn *conn, GIOPConnCallback::Event ev)
{
    switch (ev) {
    case GIOPConnCallback::InputReady:
        return input_callback(conn, conn->input());
    case GIOPConnCallback::Closed:
        Logger::Line(Logger::IIOP, "IIOP: connection to " + peer_text(conn) + " closed or broken");
        kill_conn(conn, false);
        return false;
    case GIOPConnCallback::Idle:
        Logger::Line(Logger::IIOP, "IIOP: shutting down idle conn to " + peer_text(conn));
        kill_conn(conn, false);
        return false;
    }
    ::dova_assert(__FILE__, __LINE__);
}

__attribute__((flatten)) bool IIOPProxy::input_callback(GIOPConn *conn,
                                                        std::unique_ptr<CORBA::Buffer> msg)
{
    if (!msg)
        return true;
    GIOPConn *outer = _cur;
    const bool outer_go_on = _go_on;
    _cur = conn;
    _go_on = true;
    bool ok;
    bool go_on;
    {
        GIOPInContext in(conn->codec(), msg.release());
        ok = conn->codec()->dispatch(in, *this);
        go_on = _go_on;
        if (!ok) {
            // The one failure path: MessageError, closed, Closed reported
            // (which kills the connection here).
            conn->fail(in.refusal(), "IIOP: refused a message from " + peer_text(conn), true);
            go_on = false;
        }
        // The reply was decoded: its storage serves the next message.
        conn->codec()->recycle(in.release_buffer());
    }
    _cur = outer;
    _go_on = outer_go_on;
    return go_on;
}

// Flattened: the record's lookup and release in one body.
__attribute__((flatten)) bool IIOPProxy::handle_reply(GIOPInContext &in)
{
    GIOPConn *conn = _cur;
    GIOPCodec *codec = conn->codec();
    ULong id = 0;
    GIOP::ReplyStatusType_1_2 status;
    IOP::ServiceContextList ctx;
    if (!codec->get_invoke_reply1(in, id, status, ctx))
        return false;
    if (Logger::IsLogged(Logger::GIOP))
        log_reply(conn, id, status);
    Pending *e = find_pending(id);
    if (!e || e->conn != conn)
        return drop_reply(id, "nothing waits for it");
    CORBA::ORBInvokeRec *rec = e->rec;
    const CORBA::RequestType kind = _orb->request_type(rec);
    // A Reply naming a pending LocateRequest: the locate still waits for
    // its own answer.
    if (kind != CORBA::ReqInvoke && kind != CORBA::ReqBind)
        return drop_reply(id, "it names a LocateRequest");
    Pending p = take_pending(e);

    // The context was made with the connection's coder; it changes only
    // when negotiated anew.
    if (in.dc()->converter() != codec->converter())
        in.converters(codec->converter());
    CORBA::Object_ptr fwd = CORBA::Object::_nil();
    GIOP::AddressingDisposition disp = 0;
    if (!codec->get_invoke_reply2(in, id, status, fwd, p.req, disp, ctx)) {
        if (refused_reply(in, id, p.req))
            status = GIOP::SYSTEM_EXCEPTION;
    } else if (p.req && (status == GIOP::LOCATION_FORWARD ||
                         status == GIOP::LOCATION_FORWARD_PERM ||
                         status == GIOP::NEEDS_ADDRESSING_MODE)) {
        // These replies carry service contexts too; the request holds them
        // as it holds every other reply's, for its client interceptors.
        p.req->context(&ctx);
    }
    if (kind == CORBA::ReqInvoke) {
        CORBA::InvokeStatus st = CORBA::InvOk;
        switch (status) {
        case GIOP::NO_EXCEPTION: st = CORBA::InvOk; break;
        case GIOP::USER_EXCEPTION: st = CORBA::InvUsrEx; break;
        case GIOP::SYSTEM_EXCEPTION: st = CORBA::InvSysEx; break;
        case GIOP::LOCATION_FORWARD:
        case GIOP::LOCATION_FORWARD_PERM: st = CORBA::InvForward; break;
        case GIOP::NEEDS_ADDRESSING_MODE: st = CORBA::InvAddrDisp; break;
        }
        if (st == CORBA::InvForward && CORBA::is_nil(fwd)) {
            CORBA::MARSHAL ex(Minor::GIOPMalformedMessage, CORBA::COMPLETED_MAYBE);
            p.req->set_out_args(&ex);
            st = CORBA::InvSysEx;
        }
        _orb->answer_invoke(rec, st, fwd, p.req, disp);
    } else {
        answer_bind_reply(in, rec, status);
    }
    CORBA::release(fwd);
    release_pending(p);
    return true;
}

// The rare ways of a reply, calls of their own so that the flattened
// handle_reply keeps to the usual one.
__attribute__((noinline)) void IIOPProxy::log_reply(GIOPConn *conn, ULong id,
                                                    GIOP::ReplyStatusType_1_2 status)
{
    Logger::Line(Logger::GIOP, "GIOP: incoming Reply from " + peer_text(conn) + " for msgid " +
                                   xdec(id) + " status is " + xdec(status));
}

__attribute__((noinline)) bool IIOPProxy::drop_reply(ULong id, const char *why)
{
    Logger::Line(Logger::GIOP, "GIOP: dropped a Reply for msgid " + xdec(id) + ": " + why);
    return true;
}

// Logs a reply the codec refused and, for a request, answers it with the
// refusal's exception (a body's decoder names its own minor code); true
// when it did.
__attribute__((noinline)) bool IIOPProxy::refused_reply(GIOPInContext &in, ULong id,
                                                        CORBA::ORBRequest *req)
{
    Logger::Line(Logger::IIOP, "GIOP: reply marshalling error for msgid " + xdec(id));
    if (!req)
        return false;
    std::unique_ptr<CORBA::SystemException> ex(
        in.refused().exception(CORBA::COMPLETED_MAYBE, "reply"));
    req->set_out_args(ex.get());
    return true;
}

__attribute__((noinline)) void IIOPProxy::answer_bind_reply(GIOPInContext &in,
                                                            CORBA::ORBInvokeRec *rec,
                                                            GIOP::ReplyStatusType_1_2 status)
{
    CORBA::Object_ptr obj = CORBA::Object::_nil();
    GIOP::LocateStatusType_1_2 lst = GIOP::UNKNOWN_OBJECT;
    if (status == GIOP::NO_EXCEPTION && _cur->codec()->get_bind_reply(in, lst, obj) &&
        lst == GIOP::OBJECT_HERE)
        _orb->answer_bind(rec, CORBA::LocHere, obj);
    else
        _orb->answer_bind(rec, CORBA::LocUnknown, nullptr);
    CORBA::release(obj);
}

bool IIOPProxy::handle_locate_reply(GIOPInContext &in)
{
    GIOPConn *conn = _cur;
    ULong id = 0;
    GIOP::LocateStatusType_1_2 status;
    CORBA::Object_ptr fwd = CORBA::Object::_nil();
    GIOP::AddressingDisposition disp = 0;
    CORBA::SystemException *ex = nullptr;
    if (!conn->codec()->get_locate_reply(in, id, status, fwd, disp, ex))
        return false;
    std::unique_ptr<CORBA::SystemException> hold(ex);
    ObjVar<CORBA::Object> fwd_hold(fwd);
    Logger::Line(Logger::GIOP, "GIOP: incoming LocateReply from " + peer_text(conn) + " for msgid " +
                          xdec(id) + " status is " + xdec(status));
    Pending *e = find_pending(id);
    if (!e || e->conn != conn)
        return true;
    if (_orb->request_type(e->rec) != CORBA::ReqLocate) {
        // A LocateReply naming a pending invocation: the invocation still
        // waits for its Reply.
        Logger::Line(Logger::GIOP, "GIOP: dropped a LocateReply for msgid " + xdec(id) +
                              ": it names an invocation");
        return true;
    }
    Pending p = take_pending(e);
    CORBA::LocateStatus st = CORBA::LocUnknown;
    switch (status) {
    case GIOP::OBJECT_HERE: st = CORBA::LocHere; break;
    case GIOP::OBJECT_FORWARD:
    case GIOP::OBJECT_FORWARD_PERM: st = CORBA::is_nil(fwd) ? CORBA::LocUnknown : CORBA::LocForward; break;
    case GIOP::LOC_NEEDS_ADDRESSING_MODE: st = CORBA::LocAddrDisp; break;
    default: st = CORBA::LocUnknown; break;
    }
    _orb->answer_locate(p.rec, st, fwd, disp);
    release_pending(p);
    return true;
}

bool IIOPProxy::handle_close_connection(GIOPInContext &)
{
    Logger::Line(Logger::GIOP, "GIOP: incoming CloseConnection from " + peer_text(_cur));
    // The server took none of the pending requests: they go out again.
    kill_conn(_cur, true);
    _go_on = false;
    return true;
}

bool IIOPProxy::handle_message_error(GIOPInContext &)
{
    Logger::Line(Logger::GIOP, "GIOP: incoming MessageError from " + peer_text(_cur));
    kill_conn(_cur, false);
    _go_on = false;
    return true;
}

bool IIOPProxy::handle_request(GIOPInContext &in)
{
    return in.refuse(Minor::GIOPUnknownMessage, "a client takes no Request");
}

bool IIOPProxy::handle_cancel_request(GIOPInContext &in)
{
    return in.refuse(Minor::GIOPUnknownMessage, "a client takes no CancelRequest");
}

bool IIOPProxy::handle_locate_request(GIOPInContext &in)
{
    return in.refuse(Minor::GIOPUnknownMessage, "a client takes no LocateRequest");
}

bool IIOPProxy::handle_fragment(GIOPInContext &in)
{
    return in.refuse(Minor::GIOPBadFragment, "fragment out of place");
}

}  // namespace DOVA
