// The IIOP server: listens, accepts connections, reads their requests,
// hands them to the ORB and writes the answers back on the connection each
// came from, under the id the client chose.
#include "iiop.h"
#include "codeset_component.h"
#include "giop_request.h"
#include "os-misc.h"

#include <dova/cdr.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <ostream>
#include <sstream>
#include <typeinfo>

#include <dova/except.h>
#include "util.h"
#include <dova/logger.h>
#include <dova/minor.h>
#include <dova/object.h>
#include <dova/principal.h>

using CORBA::ULong;
using DOVA::Logger;

namespace DOVA {

CORBA::SystemException *encode_failure(const CORBA::DataEncoder *ec, ULong completed);


std::string peer_text(GIOPConn *conn)
{
    const CORBA::Address *a = conn->transport()->peer();
    return a ? a->stringify() : std::string("?");
}

IIOPServer::Rec::~Rec()
{
    CORBA::release(req);
    CORBA::release(obj);
    CORBA::release(pr);
}

IIOPServer::IIOPServer(CORBA::ORB_ptr orb, CORBA::UShort iiop_ver, ULong max_message_size)
    : _orb(orb), _iiop_ver(iiop_ver), _max_message_size(max_message_size),
      _dgram_idle(DefaultDatagramIdle), _flush_tmout(DefaultFlushTimeout), _cur(nullptr), _go_on(true), _backoff_armed(false),
      _backoff_ms(AcceptBackoffMin)
{
    _orb->register_oa(this);
}

IIOPServer::~IIOPServer()
{
    CORBA::release(_last_target);
    _last_target = nullptr;
    _orb->unregister_oa(this);
    if (_backoff_armed)
        _orb->dispatcher()->remove(this, CORBA::Dispatcher::EvTimer);
    // The ORB frees its own records (it is going away, or keeps them for
    // their callers); nothing of ours may be reached from them again.
    while (Rec *r = _recs) {
        _recs = r->next;
        if (r->rec)
            r->rec->set_request_hint(nullptr);
        r->conn->deref();
        delete r;
    }
    _nrecs = 0;
    for (auto &c : _conns) {
        CORBA::release(c.second);
        c.first->drop();
    }
    _conns.clear();
    _pr_conn = nullptr;
    for (CORBA::TransportServer *ts : _tservs) {
        ts->aselect(_orb->dispatcher(), nullptr);
        delete ts;
    }
    _tservs.clear();
}

// ------------------------------------------------------------ listening

CORBA::Boolean IIOPServer::listen(CORBA::Address *addr, CORBA::Address *publish, std::string *why)
{
    CORBA::TransportServer *ts = addr->make_transport_server();
    if (!ts) {
        if (why)
            *why = "not an address to listen on";
        return CORBA::FALSE;
    }
    if (!ts->bind(addr)) {
        if (why)
            *why = ts->errormsg();
        Logger::Line(Logger::IIOP, "IIOP: cannot bind to " + addr->stringify() + ": " + ts->errormsg());
        if (Logger::IsLogged(Logger::Error)) {
            DOVAMT::AutoDebugLock lock;
            Logger::Stream(Logger::Error) << "Error: cannot listen on " << addr->stringify()
                                          << ": " << ts->errormsg() << std::endl;
        }
        delete ts;
        return CORBA::FALSE;
    }
    CORBA::Dispatcher *disp = _orb->dispatcher();
    ts->block(disp->isblocking());
    ts->aselect(disp, this);

    const CORBA::Address *where = publish ? publish : ts->addr();
    if (!where) {
        delete ts;
        return CORBA::FALSE;
    }
    // Other ORBs look for the code sets in the IIOP profile itself (1.1
    // and later have components), besides the multiple-components profile.
    CORBA::MultiComponent comps;
    if (_iiop_ver >= 0x0101)
        if (std::unique_ptr<CodesetComponent> cs = published_codeset_component())
            comps.add_component(cs.release());
    const CORBA::Octet key = 0;
    CORBA::IORProfile *prof = where->make_ior_profile(&key, 1, comps, _iiop_ver);
    // The address's text may cost a reverse name lookup: only for the log.
    if (Logger::IsLogged(Logger::IIOP))
        Logger::Line(Logger::IIOP, "IIOP: server listening on " + ts->addr()->stringify() +
                                   " IIOP version " + xdec(_iiop_ver >> 8) + "." +
                                   xdec(_iiop_ver & 0xff));
    _orb->ior_template()->add_profile(prof);
    _tservs.push_back(ts);
    return CORBA::TRUE;
}

CORBA::Boolean IIOPServer::listen(std::string *why)
{
    InetAddress any("0.0.0.0", 0, InetAddress::STREAM);
    return listen(&any, nullptr, why);
}

void IIOPServer::back_off()
{
    // Accept failed for want of descriptors or memory: the listening
    // socket stays readable, so waiting on it would spin.  Stop accepting
    // for a while and say so once per pause.
    if (_backoff_armed)
        return;
    CORBA::Dispatcher *disp = _orb->dispatcher();
    for (CORBA::TransportServer *ts : _tservs)
        ts->aselect(disp, nullptr);
    _backoff_armed = true;
    disp->tm_event(this, ULong(_backoff_ms));
    if (Logger::IsLogged(Logger::Warning)) {
        DOVAMT::AutoDebugLock lock;
        Logger::Stream(Logger::Warning) << "Warning: IIOP: cannot accept connections ("
                                        << xstrerror(errno) << "); trying again in "
                                        << _backoff_ms << " ms" << std::endl;
    }
    _backoff_ms = _backoff_ms * 2 > AcceptBackoffMax ? CORBA::Long(AcceptBackoffMax)
                                                     : _backoff_ms * 2;
}

void IIOPServer::callback(CORBA::Dispatcher *d, CORBA::Dispatcher::Event ev)
{
    if (ev != CORBA::Dispatcher::EvTimer || !_backoff_armed)
        return;
    _backoff_armed = false;
    for (CORBA::TransportServer *ts : _tservs)
        ts->aselect(d, this);
}

void IIOPServer::callback(CORBA::TransportServer *ts, CORBA::TransportServerCallback::Event ev)
{
    if (ev != CORBA::TransportServerCallback::Accept)
        return;
    // Several per turn, so that a burst of clients does not wait in the
    // kernel's queue one dispatcher turn each (a turn over many idle
    // connections costs a scan of them all); bounded, so that the others
    // are served meanwhile.
    for (int i = 0; i < AcceptPerTurn && !_backoff_armed; ++i)
        if (!accept_one(ts))
            return;
}

namespace {

// Who watches connections come and go: the IIOP log and connection
// interceptors.  The peer's text may cost a reverse name lookup, so it is
// made only when one of them takes it.
struct ConnWatch {
    bool logged;
    GIOPHooks *hooks;  // null unless connection interceptors are active
    bool any() const { return logged || hooks; }
};

ConnWatch conn_watch()
{
    GIOPHooks *hooks = GIOPCodec::hooks();
    return {Logger::IsLogged(Logger::IIOP),
            hooks && hooks->connections_active() ? hooks : nullptr};
}

}  // namespace

bool IIOPServer::accept_one(CORBA::TransportServer *ts)
{
    errno = 0;
    std::unique_ptr<CORBA::Transport> t(ts->accept().release());
    if (!t) {
        const int e = errno;
        if (e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM)
            back_off();
        return false;
    }
    _backoff_ms = AcceptBackoffMin;
    const ConnWatch watch = conn_watch();
    std::string who;
    if (watch.any()) {
        const CORBA::Address *peer = t->peer();
        who = peer ? peer->stringify() : std::string("?");
    }
    if (watch.logged)
        Logger::Line(Logger::IIOP, "IIOP: new connection opened from " + who);
    if (t->bad()) {
        if (watch.logged)
            Logger::Line(Logger::IIOP, "IIOP: connection from " + who + " is bad: " + t->errormsg());
        return true;
    }
    if (watch.hooks && !watch.hooks->client_connect(who.c_str()))
        return true;
    GIOPCodec *codec = new GIOPCodec(_orb, std::make_unique<CDRDecoder>(), std::make_unique<CDREncoder>(), _iiop_ver);
    // An emulated datagram connection has no end the peer could signal:
    // it goes when it stays idle.
    const CORBA::Address *here = ts->addr();  // a system call: asked once
    const CORBA::Long idle =
        here && strcmp(here->proto(), "inet-dgram") == 0 ? _dgram_idle : 0;
    GIOPConn *conn = new GIOPConn(_orb->dispatcher(), std::move(t), this, codec, idle, _max_message_size);
    _conns.emplace(conn, nullptr);
    return true;
}

// ------------------------------------------------------------ adapter

const char *IIOPServer::get_oaid() const
{
    return "dova-iiop-server";
}

CORBA::Boolean IIOPServer::has_object(CORBA::Object_ptr)
{
    return CORBA::FALSE;
}

CORBA::Boolean IIOPServer::is_local() const
{
    return CORBA::FALSE;
}

CORBA::Boolean IIOPServer::invoke(CORBA::ORBInvokeRec *, CORBA::Object_ptr,
                                  CORBA::ORBRequest *, CORBA::Principal_ptr, CORBA::Boolean)
{
    // has_object is always false, so the ORB never hands it a call.
    ::dova_assert(__FILE__, __LINE__);
}

CORBA::Boolean IIOPServer::bind(CORBA::ORBInvokeRec *, const char *, const CORBA::ObjectTag &,
                                CORBA::Address *)
{
    return CORBA::FALSE;
}

CORBA::Boolean IIOPServer::locate(CORBA::ORBInvokeRec *, CORBA::Object_ptr)
{
    ::dova_assert(__FILE__, __LINE__);
}

CORBA::Object_ptr IIOPServer::skeleton(CORBA::Object_ptr)
{
    ::dova_assert(__FILE__, __LINE__);
}

void IIOPServer::cancel(CORBA::ORBInvokeRec *)
{
    ::dova_assert(__FILE__, __LINE__);
}

void IIOPServer::answer_invoke(CORBA::ORBInvokeRec *, CORBA::Object_ptr, CORBA::ORBRequest *,
                               CORBA::InvokeStatus)
{
    ::dova_assert(__FILE__, __LINE__);
}

CORBA::Boolean IIOPServer::waitfor(CORBA::ORB_ptr, CORBA::ORBInvokeRec *, CORBA::ORBCallback::Event, CORBA::Long)
{
    ::dova_assert(__FILE__, __LINE__);
}

void IIOPServer::shutdown(CORBA::Boolean)
{
    CORBA::Dispatcher *disp = _orb->dispatcher();
    for (CORBA::TransportServer *ts : _tservs) {
        ts->aselect(disp, nullptr);
        ts->close();
        delete ts;
    }
    _tservs.clear();
    if (_backoff_armed) {
        disp->remove(this, CORBA::Dispatcher::EvTimer);
        _backoff_armed = false;
    }
    std::vector<GIOPConn *> conns;
    for (auto &c : _conns)
        conns.push_back(c.first);
    // One deadline for all: peers that do not read cost it once, not
    // once each.
    const CORBA::LongLong until = OSMisc::monotonic_ms() + _flush_tmout;
    for (GIOPConn *c : conns) {
        const CORBA::LongLong left = until - OSMisc::monotonic_ms();
        conn_closed(c, left > 0 ? CORBA::Long(left) : 0);
        // Closed now, not when the dispatcher next turns: after shut-down
        // it may never turn again.
        c->close();
        kill_conn(c);
    }
    // No input is read from here on, so no record is filed meanwhile, and
    // each del_rec unfiles its own: the list empties in one pass however
    // long it is.
    while (_recs) {
        Rec *r = _recs;
        r->active = false;
        const ULong msgid = r->msgid;
        del_rec(r);
        _orb->cancel(msgid);
    }
    _orb->answer_shutdown(this);
}

// ------------------------------------------------------------ records

CORBA::Object_ptr IIOPServer::fresh_target(GIOPSimpleProf **kept)
{
    CORBA::Object_ptr t = _last_target;
    _last_target = nullptr;
    if (kept)
        *kept = nullptr;
    if (t && t->_refcnt() == 1 && !t->_is_forwarded() && t->_ior()) {
        // Only the profiles the last request's header made are in it.  Its
        // key profile, known by its class (a peer's ProfileAddr target may
        // carry the simple profile's tag on a profile of another class),
        // serves the next key: left in place for a caller that rekeys it,
        // else kept apart (its storage).
        CORBA::IOR *ior = t->_ior();
        CORBA::IORProfile *p = ior->get_profile(0);
        const bool simple = ior->profile_count() == 1 && typeid(*p) == typeid(GIOPSimpleProf);
        if (kept && simple && ior->objid()[0] == '\0') {
            // What clear() resets besides the profiles.
            ior->active_profile(nullptr);
            ior->addressing_disposition(0);
            *kept = static_cast<GIOPSimpleProf *>(p);
            return t;
        }
        if (!_spare_prof && simple) {
            ior->del_profile(p);
            _spare_prof.reset(static_cast<GIOPSimpleProf *>(p));
        }
        ior->clear();
        return t;
    }
    CORBA::release(t);
    return new CORBA::Object(new CORBA::IOR);
}

IIOPServer::Rec *IIOPServer::new_rec()
{
    if (_spare_rec)
        return _spare_rec.release();
    return new Rec;
}

void IIOPServer::add_rec(Rec *r)
{
    r->prev = nullptr;
    r->next = _recs;
    if (_recs)
        _recs->prev = r;
    _recs = r;
    r->filed = true;
    ++_nrecs;
    r->rec->set_request_hint(r);
}

void IIOPServer::give_back(Rec *r)
{
    if (_spare_rec)
        delete r;
    else
        _spare_rec.reset(r);
}

IIOPServer::Rec *IIOPServer::pull_rec(CORBA::ORBInvokeRec *rec)
{
    Rec *r = rec ? static_cast<Rec *>(rec->get_request_hint()) : nullptr;
    if (!r || !r->active)
        return nullptr;
    r->active = false;
    return r;
}

void IIOPServer::del_rec(Rec *r)
{
    if (r->rec)
        r->rec->set_request_hint(nullptr);
    if (r->filed) {
        (r->prev ? r->prev->next : _recs) = r->next;
        if (r->next)
            r->next->prev = r->prev;
        --_nrecs;
    }
    r->conn->deref();
    if (r->obj && !_last_target) {
        _last_target = r->obj;
        r->obj = nullptr;
    }
    // Emptied and made fresh: what it held goes now, its storage serves
    // the next request (once handle_request is done with it).
    const bool pinned = r->pinned;
    r->~Rec();
    new (r) Rec;
    r->pinned = pinned;
    if (!pinned)
        give_back(r);
}

void IIOPServer::kill_conn(GIOPConn *conn)
{
    auto ci = _conns.find(conn);
    if (ci == _conns.end())
        return;
    if (_pr_conn == conn)
        _pr_conn = nullptr;
    CORBA::release(ci->second);
    _conns.erase(ci);
    // Whatever the ORB still works on for this connection is cancelled:
    // its answer would have nowhere to go.
    for (;;) {
        Rec *found = nullptr;
        for (Rec *e = _recs; e; e = e->next)
            if (e->conn == conn && e->active) {
                found = e;
                break;
            }
        if (!found)
            break;
        found->active = false;
        const ULong msgid = found->msgid;
        Logger::Line(Logger::GIOP, "**aborting id=" + xdec(msgid));
        del_rec(found);
        _orb->cancel(msgid);
    }
    conn->drop();
}

bool IIOPServer::conn_closed(GIOPConn *conn, CORBA::Long ms)
{
    GIOPOutContext out(conn->codec());
    if (!conn->codec()->put_close_msg(out))
        return true;
    conn->output(out.take_buffer());
    if (conn->flush(ms))
        return true;
    if (conn->failure() == Minor::GIOPWriteStalled && Logger::IsLogged(Logger::Warning)) {
        const std::string who = peer_text(conn);
        DOVAMT::AutoDebugLock lock;
        Logger::Stream(Logger::Warning) << "Warning: IIOP: " << who << " took no output within "
                                        << ms << " ms; its connection was closed" << std::endl;
    }
    return false;
}

// ------------------------------------------------------------ connections

CORBA::Dispatcher *IIOPServer::Dispatcher()
{
    return _orb->dispatcher();
}

bool IIOPServer::callback(GIOPConn *conn, GIOPConnCallback::Event ev)
{
    switch (ev) {
    case GIOPConnCallback::InputReady:
        return input_callback(conn, conn->input());
    case GIOPConnCallback::Closed: {
        const ConnWatch watch = conn_watch();
        if (watch.any()) {
            const std::string who = peer_text(conn);
            if (watch.logged)
                Logger::Line(Logger::IIOP, "IIOP: connection to " + who + " closed or broken");
            if (watch.hooks)
                watch.hooks->client_disconnect(who.c_str());
        }
        kill_conn(conn);
        return false;
    }
    case GIOPConnCallback::Idle:
        if (Logger::IsLogged(Logger::IIOP))
            Logger::Line(Logger::IIOP, "IIOP: shutting down idle conn to " + peer_text(conn));
        conn_closed(conn, _flush_tmout);
        kill_conn(conn);
        return false;
    }
    ::dova_assert(__FILE__, __LINE__);
}

bool IIOPServer::input_callback(GIOPConn *conn, std::unique_ptr<CORBA::Buffer> msg)
{
    if (!msg)
        return true;
    GIOPConn *outer = _cur;
    const bool outer_go_on = _go_on;
    _cur = conn;
    _go_on = true;
    bool go_on;
    {
        GIOPInContext in(conn->codec(), msg.release());
        const bool ok = conn->codec()->dispatch(in, *this);
        go_on = _go_on;
        if (!ok) {
            // The peer broke the protocol: MessageError, and the connection
            // goes (its pending requests are cancelled); others go on.
            conn->fail(in.refusal(), "IIOP: refused a message from " + peer_text(conn), true);
            go_on = false;
        }
        // A request keeps its message; any other message's storage serves
        // the next one.
        conn->codec()->recycle(in.release_buffer());
    }
    _cur = outer;
    _go_on = outer_go_on;
    return go_on;
}

CORBA::Principal_ptr IIOPServer::request_principal(GIOPConn *conn)
{
    // Before 1.2 each request carries its own identity, which decoding
    // writes into the principal: those get one each.
    if (conn->codec()->version() < 0x0102)
        return conn->transport()->get_principal();
    if (conn != _pr_conn) {
        auto ci = _conns.find(conn);
        if (ci == _conns.end())
            return conn->transport()->get_principal();
        _pr_conn = conn;
        _pr_slot = &ci->second;
    }
    if (!*_pr_slot)
        *_pr_slot = conn->transport()->get_principal();
    return CORBA::Principal::_duplicate(*_pr_slot);
}

bool IIOPServer::handle_request(GIOPInContext &in)
{
    GIOPConn *conn = _cur;
    CORBA::Principal_ptr pr = request_principal(conn);
    GIOPSimpleProf *kept;
    CORBA::Object_ptr target = fresh_target(&kept);
    CORBA::ORBRequest *req = nullptr;
    ULong reqid = 0;
    CORBA::Boolean response = CORBA::TRUE;
    if (!conn->codec()->get_invoke_request(in, reqid, response, target, req, pr, &_spare_prof,
                                           kept)) {
        CORBA::release(target);
        CORBA::release(pr);
        CORBA::release(req);
        return false;
    }
    if (Logger::IsLogged(Logger::GIOP))
        Logger::Line(Logger::GIOP, "GIOP: incoming Request from " + peer_text(conn) + " with msgid " +
                              xdec(reqid));
    const char *op = req->op_name();
    if (op[0] == '_' && std::strcmp(op, "_bind") == 0) {
        CORBA::release(target);
        CORBA::release(pr);
        const bool ok = handle_bind_request(in, static_cast<GIOPRequest *>(req), conn, reqid);
        CORBA::release(req);
        return ok;
    }
    CORBA::ORBInvokeRec *orec = _orb->new_orbid(_orb->new_msgid());
    conn->ref();
    Rec *r = new_rec();
    r->req = req;
    r->obj = target;
    r->pr = pr;
    r->rec = orec;
    r->msgid = orec->id();
    r->reqid = reqid;
    r->conn = conn;
    r->pinned = true;
    // Filed before the ORB sees it: an adapter may answer at once.
    add_rec(r);
    const ULong msgid = r->msgid;
    CORBA::ORBInvokeRec *back = _orb->invoke_async(target, req, pr, response, this, orec);
    if (back && !response) {
        // A one-way call the ORB answered itself (nobody has the object):
        // the record is left for its caller, which is this server.
        CORBA::Object_ptr fwd = nullptr;
        CORBA::ORBRequest *rq = nullptr;
        CORBA::Short ad = 0;
        if (Rec *left = pull_rec(back))
            del_rec(left);
        _orb->get_invoke_reply(back, fwd, rq, ad);
        CORBA::release(fwd);
    } else if (!response) {
        // A one-way call an adapter took and did not keep: the ORB freed its
        // record unanswered, so no answer will come for ours.
        if (r->filed && !_orb->get_orbid(msgid)) {
            r->rec = nullptr;
            r->active = false;
            del_rec(r);
        }
    }
    // Answered meanwhile, it was left for this moment.
    r->pinned = false;
    if (!r->filed)
        give_back(r);
    // Reading goes on: every whole message already read is taken in this
    // turn, rather than one per turn with the rest left to a timer.
    return true;
}

bool IIOPServer::handle_locate_request(GIOPInContext &in)
{
    GIOPConn *conn = _cur;
    CORBA::Object_ptr target = fresh_target();
    ULong reqid = 0;
    if (!conn->codec()->get_locate_request(in, reqid, target)) {
        CORBA::release(target);
        return false;
    }
    Logger::Line(Logger::GIOP, "GIOP: incoming LocateRequest from " + peer_text(conn) + " with msgid " +
                          xdec(reqid));
    CORBA::ORBInvokeRec *orec = _orb->new_orbid(0);
    conn->ref();
    Rec *r = new_rec();
    r->obj = target;
    r->rec = orec;
    r->msgid = orec->id();
    r->reqid = reqid;
    r->conn = conn;
    add_rec(r);
    _orb->locate_async(target, this, orec);
    _go_on = false;
    return true;
}

bool IIOPServer::handle_cancel_request(GIOPInContext &in)
{
    GIOPConn *conn = _cur;
    ULong reqid = 0;
    if (!conn->codec()->get_cancel_request(in, reqid))
        return false;
    Logger::Line(Logger::GIOP, "GIOP: incoming CancelRequest from " + peer_text(conn) + " for msgid " +
                          xdec(reqid));
    Rec *found = nullptr;
    for (Rec *e = _recs; e; e = e->next)
        if (e->conn == conn && e->reqid == reqid && e->active) {
            found = e;
            break;
        }
    if (!found)
        return true;
    found->active = false;
    const ULong msgid = found->msgid;
    del_rec(found);
    // No reply follows a cancelled request.
    _orb->cancel(msgid);
    _go_on = false;
    return true;
}

bool IIOPServer::handle_close_connection(GIOPInContext &)
{
    // The client closes the socket itself; until then the connection stays.
    Logger::Line(Logger::GIOP, "GIOP: incoming CloseConnection from " + peer_text(_cur));
    return true;
}

bool IIOPServer::handle_message_error(GIOPInContext &)
{
    Logger::Line(Logger::GIOP, "GIOP: incoming MessageError from " + peer_text(_cur));
    kill_conn(_cur);
    _go_on = false;
    return true;
}

bool IIOPServer::handle_reply(GIOPInContext &)
{
    Logger::Line(Logger::GIOP, "GIOP: bad incoming message type (1) from " + peer_text(_cur));
    return true;
}

bool IIOPServer::handle_locate_reply(GIOPInContext &)
{
    Logger::Line(Logger::GIOP, "GIOP: bad incoming message type (4) from " + peer_text(_cur));
    return true;
}

bool IIOPServer::handle_fragment(GIOPInContext &)
{
    Logger::Line(Logger::GIOP, "GIOP: bad incoming message type (7) from " + peer_text(_cur));
    return true;
}

// ------------------------------------------------------------ answers

void IIOPServer::notify(CORBA::ORB_ptr, CORBA::ORBInvokeRec *rec, CORBA::ORBCallback::Event ev)
{
    switch (ev) {
    case CORBA::ORBCallback::CbInvoke:
        reply_invoke(rec);
        return;
    case CORBA::ORBCallback::CbLocate:
        reply_locate(rec);
        return;
    case CORBA::ORBCallback::CbBind:
        reply_bind(rec);
        return;
    }
    ::dova_assert(__FILE__, __LINE__);
}

void IIOPServer::reply_invoke(CORBA::ORBInvokeRec *rec)
{
    Rec *r = pull_rec(rec);
    if (!r)
        return;
    if (!rec->response_expected()) {
        // One-way: nothing goes back, and the ORB frees its record.
        del_rec(r);
        return;
    }
    CORBA::Object_ptr fwd = nullptr;
    CORBA::ORBRequest *req = nullptr;
    CORBA::Short ad = 0;
    CORBA::InvokeStatus st = _orb->get_invoke_reply(rec, fwd, req, ad);
    r->rec = nullptr;
    if (!req)
        req = r->req;
    GIOP::ReplyStatusType_1_2 status = GIOP::NO_EXCEPTION;
    switch (st) {
    case CORBA::InvOk: status = GIOP::NO_EXCEPTION; break;
    case CORBA::InvForward: status = GIOP::LOCATION_FORWARD; break;
    case CORBA::InvSysEx: status = GIOP::SYSTEM_EXCEPTION; break;
    case CORBA::InvUsrEx: status = GIOP::USER_EXCEPTION; break;
    case CORBA::InvAddrDisp: status = GIOP::NEEDS_ADDRESSING_MODE; break;
    }
    GIOPConn *conn = r->conn;
    if (Logger::IsLogged(Logger::GIOP))
        Logger::Line(Logger::GIOP, "GIOP: sending Reply to " + peer_text(conn) + " for msgid " +
                              xdec(r->reqid) + " status is " + xdec(status));
    // Mostly the results' buffer becomes the reply, no copy made.
    if (CORBA::Buffer *b = conn->codec()->reply_in_place(r->reqid, status, req)) {
        if (conn->fits(*b)) {
            CORBA::release(fwd);
            conn->output(std::unique_ptr<CORBA::Buffer>(
                static_cast<GIOPRequest *>(req)->take_results()));
            del_rec(r);
            return;
        }
    }
    GIOPOutContext out(conn->codec());
    // The results are referenced, not copied, until output() below sends
    // them or copies the rest; the request lives until then.
    out.gather();
    bool ok = conn->codec()->put_invoke_reply(out, r->reqid, status, fwd, req, ad);
    std::unique_ptr<CORBA::SystemException> ex;
    if (!ok) {
        // Nothing half-written goes out: the caller hears why instead.
        ex.reset(encode_failure(out.ec(), CORBA::COMPLETED_NO));
        Logger::Line(Logger::GIOP, "GIOP: the reply for msgid " + xdec(r->reqid) +
                              " cannot be marshalled; sending " + ex->_repoid());
    } else if (!conn->fits(*out.buffer())) {
        // Nor does a reply the peer could not receive: the operation ran,
        // and the caller hears that its results could not travel.
        ex.reset(new CORBA::MARSHAL(Minor::GIOPDatagramTooLarge, CORBA::COMPLETED_YES));
    }
    if (ex) {
        out.reset();
        req->set_out_args(ex.get());
        ok = conn->codec()->put_invoke_reply(out, r->reqid, GIOP::SYSTEM_EXCEPTION, nullptr, req,
                                             0);
    }
    CORBA::release(fwd);
    if (ok)
        conn->output(out.take_buffer());
    del_rec(r);
}

void IIOPServer::reply_locate(CORBA::ORBInvokeRec *rec)
{
    Rec *r = pull_rec(rec);
    CORBA::Object_ptr fwd = nullptr;
    CORBA::Short ad = 0;
    CORBA::LocateStatus st = _orb->get_locate_reply(rec, fwd, ad);
    if (!r) {
        CORBA::release(fwd);
        return;
    }
    r->rec = nullptr;
    GIOP::LocateStatusType_1_2 status = GIOP::OBJECT_HERE;
    switch (st) {
    case CORBA::LocUnknown: status = GIOP::UNKNOWN_OBJECT; break;
    case CORBA::LocHere: status = GIOP::OBJECT_HERE; break;
    case CORBA::LocForward: status = GIOP::OBJECT_FORWARD; break;
    case CORBA::LocAddrDisp: status = GIOP::LOC_NEEDS_ADDRESSING_MODE; break;
    }
    GIOPConn *conn = r->conn;
    Logger::Line(Logger::GIOP, "GIOP: sending LocateReply to " + peer_text(conn) + " for msgid " +
                          xdec(r->reqid) + " status is " + xdec(status));
    GIOPOutContext out(conn->codec());
    if (conn->codec()->put_locate_reply(out, r->reqid, status, fwd, ad))
        conn->output(out.take_buffer());
    CORBA::release(fwd);
    del_rec(r);
}

bool IIOPServer::handle_bind_request(GIOPInContext &in, GIOPRequest *req, GIOPConn *conn,
                                     ULong reqid)
{
    CORBA::String_var repoid;
    CORBA::ObjectTag tag;
    // The request took the message's decoder over: the body is read there.
    GIOPInContext body(req->body());
    if (!conn->codec()->get_bind_request(body, repoid.out(), tag))
        return in.refuse(body.refusal(), "bad bind request");
    // The tag aliases the message, which goes before the ORB's record does.
    const CORBA::ObjectTag owned(tag);
    if (Logger::IsLogged(Logger::GIOP))
        Logger::Line(Logger::GIOP, "GIOP: incoming _bind Request from " + peer_text(conn) +
                              " with msgid " + xdec(reqid) + " for " + repoid.in());
    CORBA::ORBInvokeRec *orec = _orb->new_orbid(_orb->new_msgid());
    conn->ref();
    Rec *r = new_rec();
    r->rec = orec;
    r->msgid = orec->id();
    r->reqid = reqid;
    r->conn = conn;
    // Filed before the ORB sees it: an adapter answers a bind at once.
    add_rec(r);
    // No address: the adapters of this process answer.
    _orb->bind_async(repoid.in(), owned, nullptr, this, orec);
    _go_on = false;
    return true;
}

void IIOPServer::reply_bind(CORBA::ORBInvokeRec *rec)
{
    Rec *r = pull_rec(rec);
    CORBA::Object_ptr obj = nullptr;
    CORBA::LocateStatus st = _orb->get_bind_reply(rec, obj);
    if (!r) {
        CORBA::release(obj);
        return;
    }
    r->rec = nullptr;
    GIOP::LocateStatusType_1_2 status =
        st == CORBA::LocUnknown ? GIOP::UNKNOWN_OBJECT
                                : st == CORBA::LocForward ? GIOP::OBJECT_FORWARD : GIOP::OBJECT_HERE;
    GIOPConn *conn = r->conn;
    Logger::Line(Logger::GIOP, "GIOP: sending _bind Reply to " + peer_text(conn) + " for msgid " +
                          xdec(r->reqid) + " status is " + xdec(status));
    GIOPOutContext out(conn->codec());
    if (conn->codec()->put_bind_reply(out, r->reqid, status, obj))
        conn->output(out.take_buffer());
    CORBA::release(obj);
    del_rec(r);
}

}  // namespace DOVA
