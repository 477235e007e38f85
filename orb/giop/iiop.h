// The IIOP adapters: the client proxy, through which the ORB reaches every
// remote object, and the server, which accepts connections from other ORBs
// and hands their requests to the ORB.  Both run GIOP over the connections
// of giop_conn.h (TCP, or UDP with its emulated connection).
//
// Ownership (the rule of this layer, see README.md): an adapter owns the
// connections it made; each pending record holds one reference on its
// connection; a killed connection is taken out of every table, its records
// are completed, and it is dropped, after which it destroys itself from
// the dispatcher.  The ORB owns its invocation records; a one-way record
// that an adapter took stays the ORB's until the adapter answers it.
#ifndef DOVA_GIOP_IIOP_H
#define DOVA_GIOP_IIOP_H

#include <map>
#include <set>
#include <string>
#include <memory>
#include <unordered_map>
#include <vector>

#include <dova/types.h>
#include <dova/adapter.h>
#include <dova/address.h>
#include <dova/dispatch.h>
#include <dova/logger.h>
#include <dova/ior.h>
#include <dova/orb.h>
#include <dova/transport.h>

#include "giop_codec.h"
#include "giop_conn.h"

namespace DOVA {

class GIOPRequest;
class GIOPSimpleProf;

// Tables of the calls under way keep one spare node from the last entry
// taken out, so that a warm call allocates no node.
template <class Map>
void put_with_spare(Map &m, typename Map::node_type &spare, const typename Map::key_type &k,
                    const typename Map::mapped_type &v)
{
    if (!spare) {
        m[k] = v;
        return;
    }
    spare.key() = k;
    spare.mapped() = v;
    auto ins = m.insert(std::move(spare));
    if (!ins.inserted) {
        ins.position->second = v;
        spare = std::move(ins.node);
    }
}

template <class Node>
void keep_spare(Node &spare, Node &&taken)
{
    if (!spare)
        spare = std::move(taken);
}

// The client side of IIOP (adapter id "dova-iiop-proxy").
class IIOPProxy : public CORBA::ObjectAdapter,
                  public GIOPConnCallback,
                  public GIOPConnMgr,
                  public CORBA::DispatcherCallback,
                  private GIOPHandler {
public:
    enum {
        DefaultConnectTimeout = 10000,  // milliseconds
        DefaultReplyTimeout = 60000
    };

    IIOPProxy(CORBA::ORB_ptr orb, CORBA::UShort giop_ver, CORBA::ULong max_message_size);
    ~IIOPProxy() override;

    const char *get_oaid() const override;
    CORBA::Boolean has_object(CORBA::Object_ptr obj) override;
    CORBA::Boolean is_local() const override;
    CORBA::Boolean invoke(CORBA::ORBInvokeRec *rec, CORBA::Object_ptr target,
                          CORBA::ORBRequest *req, CORBA::Principal_ptr pr,
                          CORBA::Boolean response_exp) override;
    CORBA::Boolean bind(CORBA::ORBInvokeRec *rec, const char *repoid,
                        const CORBA::ObjectTag &tag, CORBA::Address *addr) override;
    CORBA::Boolean locate(CORBA::ORBInvokeRec *rec, CORBA::Object_ptr target) override;
    CORBA::Object_ptr skeleton(CORBA::Object_ptr obj) override;
    void cancel(CORBA::ORBInvokeRec *rec) override;
    void shutdown(CORBA::Boolean wait_for_completion) override;
    void answer_invoke(CORBA::ORBInvokeRec *rec, CORBA::Object_ptr target,
                       CORBA::ORBRequest *req, CORBA::InvokeStatus status) override;

    bool callback(GIOPConn *conn, GIOPConnCallback::Event ev) override;
    bool input_callback(GIOPConn *conn, std::unique_ptr<CORBA::Buffer> msg) override;
    CORBA::Dispatcher *Dispatcher() override;
    // The round-trip deadline's timer.
    void callback(CORBA::Dispatcher *d, CORBA::Dispatcher::Event ev) override;

    void register_profile_id(CORBA::ULong id);
    void unregister_profile_id(CORBA::ULong id);
    const std::vector<CORBA::ULong> &profile_ids() const { return _valid_profiles; }
    CORBA::UShort giop_version() const { return _giop_ver; }
    CORBA::ULong max_message_size() const { return _max_message_size; }
    // How long a TCP connect may take (milliseconds; 0 or less: no limit).
    void connect_timeout(CORBA::Long ms) { _connect_tmout = ms; }
    CORBA::Long connect_timeout() const { return _connect_tmout; }
    // How long an operation that awaits an answer may wait for it, from
    // the moment it is handed to its connection (milliseconds; 0 or less:
    // no limit).  Applies to operations sent from then on.
    void reply_timeout(CORBA::Long ms) { _reply_tmout = ms; }
    CORBA::Long reply_timeout() const { return _reply_tmout; }

    // Takes the connection out of every table and completes what waits on
    // it: sent again (redo) or failed.  Acts once per connection.
    void kill_conn(GIOPConn *conn, bool redo);

    // For tests and diagnostics.
    size_t connection_count() const { return _conns.size(); }
    size_t pending_count() const { return _pending.size() + (_fast_used ? 1 : 0); }
    size_t cached_profiles() const { return _prof_cache.size(); }

private:
    struct Pending {
        CORBA::ORBInvokeRec *rec;  // the ORB's (not owned)
        GIOPConn *conn;            // holds one reference
        CORBA::ORBRequest *req;    // the record's request; null for a locate
        CORBA::ULong id;           // the record's id, usable after it is answered
        CORBA::LongLong deadline;  // monotonic ms; 0: none
        bool listed;               // the deadline is in _deadlines
    };
    typedef std::unordered_map<CORBA::ULong, Pending> PendingMap;
    typedef std::set<std::pair<CORBA::LongLong, CORBA::ULong>> DeadlineSet;
    typedef std::vector<std::unique_ptr<CORBA::Address>> AddrList;
    // The addresses an operation's connects failed on, and why the last
    // one failed.
    struct Tried {
        AddrList addrs;
        CORBA::ULong why = 0;
    };
    struct AddrLess {
        bool operator()(const CORBA::Address *a, const CORBA::Address *b) const
        {
            return a->compare(*b) < 0;
        }
    };
    struct ProfLess {
        bool operator()(const CORBA::IORProfile *a, const CORBA::IORProfile *b) const
        {
            return a->compare(*b) < 0;
        }
    };
    // Keys are copies the proxy owns: a profile or address freed by its
    // reference can never make another one find its connection.
    typedef std::map<const CORBA::Address *, GIOPConn *, AddrLess> ConnMap;
    typedef std::map<const CORBA::IORProfile *, GIOPConn *, ProfLess> ProfMap;

    // The connection of the object's first profile that connects, passing
    // over the addresses in skip (which a connect of this operation failed
    // to reach).
    GIOPConn *make_conn(CORBA::Object_ptr obj, CORBA::ULong &fail_minor,
                        const AddrList *skip = nullptr);
    // The search of make_conn when the reference's connection is not kept.
    __attribute__((noinline)) GIOPConn *find_conn(CORBA::Object_ptr obj,
                                                  CORBA::ULong &fail_minor,
                                                  const AddrList *skip);
    GIOPConn *make_conn(const CORBA::Address *addr, CORBA::UShort version,
                        CORBA::ULong &fail_minor);
    // Code sets for the first request of a connection; false when they
    // cannot be chosen.
    bool negotiate(GIOPConn *conn, CORBA::Object_ptr obj);
    // stamp_later: the caller stamps the reply deadline (stamp_deadline)
    // once the request is written.
    void add_pending(CORBA::ORBInvokeRec *rec, GIOPConn *conn, CORBA::ORBRequest *req,
                     bool stamp_later = false);
    // The reply deadline of the fast slot's entry of that id, from now.
    void stamp_deadline(CORBA::ULong id);
    // The pending operation of that id on conn, taken out of the table;
    // false when there is none.
    bool pull_pending(CORBA::ULong id, GIOPConn *conn, Pending &p);
    // The pending operation of that id, or null.
    Pending *find_pending(CORBA::ULong id);
    // The first pending operation on conn, or null.
    Pending *pending_on(GIOPConn *conn);
    // Takes the entry (found by find_pending or pending_on) out of the
    // table, keeping its node for the next one.
    Pending take_pending(Pending *e);
    void drop_deadline(DeadlineSet::const_iterator it);
    void drop_deadline(const std::pair<CORBA::LongLong, CORBA::ULong> &key);
    void release_pending(Pending &p);
    // An operation whose connect failed goes to the object's next profile;
    // false when it cannot (a bind, or no address to pass over).
    bool fall_back(Pending &p, const CORBA::Address *dead, CORBA::ULong why);
    // What this record's connects failed on, or null.
    const Tried *tried(CORBA::ULong id) const;
    void forget_tried(CORBA::ULong id);
    // The operation waited past its deadline.
    void expire(Pending &p);
    void arm_timer();
    void abort_invoke(Pending &p, const CORBA::SystemException &ex);
    void redo_invoke(Pending &p);
    void answer_system(CORBA::ORBInvokeRec *rec, CORBA::ORBRequest *req,
                       const CORBA::SystemException &ex);
    void forget(GIOPConn *conn);
    // handle_reply's rare ways.
    void log_reply(GIOPConn *conn, CORBA::ULong id, GIOP::ReplyStatusType_1_2 status);
    bool drop_reply(CORBA::ULong id, const char *why);
    bool refused_reply(GIOPInContext &in, CORBA::ULong id, CORBA::ORBRequest *req);
    void answer_bind_reply(GIOPInContext &in, CORBA::ORBInvokeRec *rec,
                           GIOP::ReplyStatusType_1_2 status);

    bool handle_request(GIOPInContext &in) override;
    bool handle_reply(GIOPInContext &in) override;
    bool handle_cancel_request(GIOPInContext &in) override;
    bool handle_locate_request(GIOPInContext &in) override;
    bool handle_locate_reply(GIOPInContext &in) override;
    bool handle_close_connection(GIOPInContext &in) override;
    bool handle_message_error(GIOPInContext &in) override;
    bool handle_fragment(GIOPInContext &in) override;

    CORBA::ORB_ptr _orb;
    CORBA::UShort _giop_ver;
    CORBA::ULong _max_message_size;
    CORBA::Long _connect_tmout;
    CORBA::Long _reply_tmout;
    std::vector<CORBA::ULong> _valid_profiles;
    // Pending operations by deadline, and when the timer fires (0: not
    // armed).
    DeadlineSet _deadlines;
    CORBA::LongLong _timer_at;
    std::unordered_map<CORBA::ULong, Tried> _tried;
    // Most clients have one operation under way at a time: it waits in the
    // fast slot, without a hash lookup, and its deadline stays out of
    // _deadlines (the timer looks at the slot too).  Others go to the table.
    Pending _fast{};
    bool _fast_used = false;
    PendingMap _pending;
    // One node of each table kept from the last call that left it, so that
    // a warm call allocates none.
    PendingMap::node_type _spare_pending;
    DeadlineSet::node_type _spare_deadline;
    ConnMap _conns;
    ProfMap _prof_cache;
    // Moves on (to a value no proxy of the process had) whenever the two
    // tables above change: the route an IOR noted under an older one is
    // not taken.
    unsigned long long _epoch;
    void tables_changed();
    // The cached connection of the IOR's active profile, or null.
    GIOPConn *cached_conn(CORBA::IOR *ior, CORBA::IORProfile *act);
    // The connection whose message is being handled, and whether reading
    // may go on after it.
    GIOPConn *_cur;
    bool _go_on;
};

// The server side of IIOP (adapter id "dova-iiop-server").  Owns no
// objects; it accepts connections, reads their requests and writes the
// answers the ORB reports back on the connection each came from.
class IIOPServer : public CORBA::ObjectAdapter,
                   public CORBA::ORBCallback,
                   public GIOPConnCallback,
                   public GIOPConnMgr,
                   public CORBA::TransportServerCallback,
                   public CORBA::DispatcherCallback,
                   private GIOPHandler {
public:
    enum {
        DefaultDatagramIdle = 60000,  // ms an emulated UDP connection may stay idle
        AcceptBackoffMin = 50,        // ms without accepting after accept failed
        AcceptBackoffMax = 2000,
        AcceptPerTurn = 1024,         // connections taken per accept event
        DefaultFlushTimeout = 5000    // ms the last output of closing connections may take
    };

    IIOPServer(CORBA::ORB_ptr orb, CORBA::UShort iiop_ver, CORBA::ULong max_message_size);
    ~IIOPServer() override;

    // Listens on addr (an internet stream or datagram address) and adds a
    // profile for it (for publish when given) to the ORB's IOR template.
    // False when it cannot be bound; why then says why (the system's reason).
    CORBA::Boolean listen(CORBA::Address *addr, CORBA::Address *publish, std::string *why = nullptr);
    // Any interface, a system-chosen port, TCP.
    CORBA::Boolean listen(std::string *why = nullptr);

    const char *get_oaid() const override;
    CORBA::Boolean has_object(CORBA::Object_ptr obj) override;
    CORBA::Boolean is_local() const override;
    CORBA::Boolean invoke(CORBA::ORBInvokeRec *rec, CORBA::Object_ptr target,
                          CORBA::ORBRequest *req, CORBA::Principal_ptr pr,
                          CORBA::Boolean response_exp) override;
    CORBA::Boolean bind(CORBA::ORBInvokeRec *rec, const char *repoid,
                        const CORBA::ObjectTag &tag, CORBA::Address *addr) override;
    CORBA::Boolean locate(CORBA::ORBInvokeRec *rec, CORBA::Object_ptr target) override;
    CORBA::Object_ptr skeleton(CORBA::Object_ptr obj) override;
    void cancel(CORBA::ORBInvokeRec *rec) override;
    void shutdown(CORBA::Boolean wait_for_completion) override;
    void answer_invoke(CORBA::ORBInvokeRec *rec, CORBA::Object_ptr target,
                       CORBA::ORBRequest *req, CORBA::InvokeStatus status) override;

    CORBA::Boolean waitfor(CORBA::ORB_ptr orb, CORBA::ORBInvokeRec *rec, CORBA::ORBCallback::Event ev,
                           CORBA::Long tmout) override;
    void notify(CORBA::ORB_ptr orb, CORBA::ORBInvokeRec *rec, CORBA::ORBCallback::Event ev) override;

    bool callback(GIOPConn *conn, GIOPConnCallback::Event ev) override;
    bool input_callback(GIOPConn *conn, std::unique_ptr<CORBA::Buffer> msg) override;
    CORBA::Dispatcher *Dispatcher() override;
    void callback(CORBA::TransportServer *ts, CORBA::TransportServerCallback::Event ev) override;
    void callback(CORBA::Dispatcher *d, CORBA::Dispatcher::Event ev) override;

    void kill_conn(GIOPConn *conn);

    CORBA::UShort iiop_version() const { return _iiop_ver; }
    // Idle time (ms) after which an emulated UDP connection is closed.
    void datagram_idle(CORBA::Long ms) { _dgram_idle = ms; }
    // How long the CloseConnection messages of a shut-down (together) or
    // of an idle connection may wait for their peers to take them (ms; 0
    // or less: the default); a peer that takes longer loses its
    // connection at once.
    void flush_timeout(CORBA::Long ms) { _flush_tmout = ms > 0 ? ms : CORBA::Long(DefaultFlushTimeout); }
    CORBA::Long flush_timeout() const { return _flush_tmout; }
    // For tests and diagnostics.
    size_t connection_count() const { return _conns.size(); }
    size_t pending_count() const { return _nrecs; }
    size_t listener_count() const { return _tservs.size(); }
    // The transport server's descriptor-level state: accepting, or backing
    // off after accept failed.
    bool accepting() const { return !_backoff_armed; }

private:
    struct Rec {
        CORBA::ORBRequest *req = nullptr;     // one reference; null for a locate
        CORBA::Object_ptr obj = nullptr;      // one reference
        CORBA::Principal_ptr pr = nullptr;    // one reference
        CORBA::ORBInvokeRec *rec = nullptr;   // the ORB's
        CORBA::ULong msgid = 0;
        CORBA::ULong reqid = 0;
        GIOPConn *conn = nullptr;             // holds one reference
        bool active = true;
        // In the list of pending records (prev, next).
        bool filed = false;
        // handle_request still looks at it after the ORB's up-call: its
        // storage is not handed on until then, even when it is unfiled.
        bool pinned = false;
        Rec *prev = nullptr, *next = nullptr;
        ~Rec();
    };

    // A fresh record: the one the last request left, or a new one.
    Rec *new_rec();
    void add_rec(Rec *r);
    Rec *pull_rec(CORBA::ORBInvokeRec *rec);
    // r's storage serves the next request, or goes.
    void give_back(Rec *r);
    // The principal of a request on conn (a new reference).
    CORBA::Principal_ptr request_principal(GIOPConn *conn);
    void del_rec(Rec *r);
    // Sends CloseConnection, waiting at most ms for the peer to take what
    // is queued; false when the connection failed meanwhile.
    bool conn_closed(GIOPConn *conn, CORBA::Long ms);
    void reply_invoke(CORBA::ORBInvokeRec *rec);
    void reply_locate(CORBA::ORBInvokeRec *rec);
    void reply_bind(CORBA::ORBInvokeRec *rec);
    // The body of a "_bind" Request, answered by a bind reply.
    bool handle_bind_request(GIOPInContext &in, GIOPRequest *req, GIOPConn *conn,
                             CORBA::ULong reqid);
    void back_off();
    // One connection from ts; false when there was none to take.
    bool accept_one(CORBA::TransportServer *ts);

    bool handle_request(GIOPInContext &in) override;
    bool handle_reply(GIOPInContext &in) override;
    bool handle_cancel_request(GIOPInContext &in) override;
    bool handle_locate_request(GIOPInContext &in) override;
    bool handle_locate_reply(GIOPInContext &in) override;
    bool handle_close_connection(GIOPInContext &in) override;
    bool handle_message_error(GIOPInContext &in) override;
    bool handle_fragment(GIOPInContext &in) override;

    CORBA::ORB_ptr _orb;
    CORBA::UShort _iiop_ver;
    CORBA::ULong _max_message_size;
    CORBA::Long _dgram_idle;
    CORBA::Long _flush_tmout;
    std::vector<CORBA::TransportServer *> _tservs;
    // Each connection with the principal its GIOP 1.2 requests share (one
    // reference, made at the first such request): a principal copies its
    // peer's address text, a name lookup, which no call should pay again.
    std::unordered_map<GIOPConn *, CORBA::Principal_ptr> _conns;
    // The entry of the connection of the last such request (the map's
    // nodes stay put); unset when that connection goes.
    GIOPConn *_pr_conn = nullptr;
    CORBA::Principal_ptr *_pr_slot = nullptr;
    // The pending records: a list, as each is reached through the ORB's
    // record (its request hint), and only cancels, lost connections and
    // shut-down search them.
    Rec *_recs = nullptr;
    size_t _nrecs = 0;
    std::unique_ptr<Rec> _spare_rec;
    // The target of the last request that was answered (one reference):
    // when nobody else holds it by the next request, it is emptied and
    // serves as that one's target.
    CORBA::Object_ptr _last_target = nullptr;
    // The key profile of that target, kept for the next request's key.
    std::unique_ptr<GIOPSimpleProf> _spare_prof;
    // An empty target object for a request (one reference).  With kept,
    // the last target's key profile may be left in it (*kept then names
    // it, else null) for get_invoke_request to rekey.
    CORBA::Object_ptr fresh_target(GIOPSimpleProf **kept = nullptr);
    GIOPConn *_cur;
    bool _go_on;
    bool _backoff_armed;
    CORBA::Long _backoff_ms;
};

// The peer's address as text, for log lines.
std::string peer_text(GIOPConn *conn);

// The IIOP adapters that start-up made for orb, or null (none made, or
// no ORB).  Each ORB keeps its own, so an ORB made after another was
// destroyed never reaches the old one's.
inline IIOPProxy *iiop_proxy(CORBA::ORB_ptr orb)
{
    return orb ? static_cast<IIOPProxy *>(orb->_owned_adapter("dova-iiop-proxy")) : nullptr;
}
inline IIOPServer *iiop_server(CORBA::ORB_ptr orb)
{
    return orb ? static_cast<IIOPServer *>(orb->_owned_adapter("dova-iiop-server")) : nullptr;
}

}  // namespace DOVA

#endif
