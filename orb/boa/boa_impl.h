// The Basic Object Adapter inside: its object records, its request queue
// and the adapter itself.  Private to the layer (and white-box tests).
#ifndef DOVA_BOA_BOA_IMPL_H
#define DOVA_BOA_BOA_IMPL_H

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <dova/adapter.h>
#include <dova/boa.h>
#include <dova/dispatch.h>
#include <dova/dsi.h>
#include <dova/orb.h>
#include <dova/gen/imr.h>

#include "process.h"

namespace DOVA {

// The Implementation Repository that the ORB's "ImplementationRepository"
// initial reference names; nil when there is none or it is no repository.
CORBA::ImplRepository_ptr impl_repository(CORBA::ORB_ptr orb);

enum BOAState {
    BOAActive = 0,
    BOADeactivating = 1,  // a deactivation has started
    BOAInactive = 2
};

// One object of the adapter.  Without an activation daemon the local and
// the remote reference are the same object (two references to it).
class ObjectRecord {
public:
    ObjectRecord(CORBA::Object_var obj, const CORBA::ObjectTag &tag, CORBA::InterfaceDef_ptr iface,
                 CORBA::ImplementationDef_ptr impl, CORBA::ImplementationBase *skel);
    ObjectRecord(CORBA::Object_var local, CORBA::Object_var remote, const CORBA::ObjectTag &tag,
                 CORBA::InterfaceDef_ptr iface, CORBA::ImplementationDef_ptr impl,
                 CORBA::ImplementationBase *skel);
    // Out of line: where the interface definition is known.
    ~ObjectRecord();

    const CORBA::ObjectTag &id() const { return _id; }
    CORBA::ImplementationDef_ptr impl() const { return _impl.in(); }
    // Duplicates i, releases the old one.
    void impl(CORBA::ImplementationDef_ptr i);
    CORBA::InterfaceDef_ptr iface() const { return _iface.in(); }
    // Duplicates i, releases the old one.
    void iface(CORBA::InterfaceDef_ptr i);
    CORBA::Object_ptr local_obj() const { return _local.in(); }
    CORBA::Object_ptr remote_obj() const { return _remote.in(); }
    CORBA::ImplementationBase *skel() const { return _skel; }
    void skel(CORBA::ImplementationBase *s) { _skel = s; }
    bool save() const { return _save; }
    void save(bool s) { _save = s; }
    bool persistent() const { return _persistent; }
    void persistent(bool p) { _persistent = p; }
    BOAState state() const { return _state; }
    void state(BOAState s) { _state = s; }

private:
    ObjectRecord(const ObjectRecord &) = delete;
    ObjectRecord &operator=(const ObjectRecord &) = delete;

    CORBA::ObjectTag _id;
    CORBA::ImplementationDef_var _impl;
    // The interface definition's header stays out of this one.
    ObjVar<CORBA::InterfaceDef> _iface;
    CORBA::Object_var _local;
    CORBA::Object_var _remote;
    CORBA::ImplementationBase *_skel;    // the application's servant
    bool _save = true;
    bool _persistent = false;
    BOAState _state = BOAActive;
};

// The object key of an object's first profile (empty without one).
std::string object_key(CORBA::Object_ptr obj);

// Keys order by length first, then by their octets as unsigned values.
struct BOAKeyLess {
    bool operator()(const std::string &a, const std::string &b) const
    {
        if (a.size() != b.size())
            return a.size() < b.size();
        return a.compare(b) < 0;  // char_traits<char> compares as unsigned char
    }
};

// One invoke, bind or locate the adapter took but may not run yet.  The
// record belongs to the ORB; it stays alive until this entry is answered,
// replayed or dropped on cancel (the ORB frees a taken one-way record only
// on its answer).
class ReqQueueRec {
public:
    ReqQueueRec(CORBA::ORBInvokeRec *rec, CORBA::ORBRequest *req, CORBA::Object_ptr target,
                CORBA::Principal_ptr pr, CORBA::Boolean response_exp);
    ReqQueueRec(CORBA::ORBInvokeRec *rec, const char *repoid, const CORBA::ObjectTag &tag);
    ReqQueueRec(CORBA::ORBInvokeRec *rec, CORBA::Object_ptr target);
    ~ReqQueueRec();

    void exec(CORBA::ObjectAdapter *oa, CORBA::ORB_ptr orb);
    void fail(CORBA::ObjectAdapter *oa, CORBA::ORB_ptr orb);
    CORBA::Object_ptr target() const { return _target.in(); }
    CORBA::ORBInvokeRec *id() const { return _rec; }
    CORBA::RequestType kind() const { return _kind; }

private:
    ReqQueueRec(const ReqQueueRec &) = delete;
    ReqQueueRec &operator=(const ReqQueueRec &) = delete;

    CORBA::RequestType _kind;
    std::string _repoid;
    CORBA::ORBRequest *_req = nullptr;  // one reference held
    CORBA::Object_var _target;
    CORBA::Principal_var _pr;
    CORBA::ORBInvokeRec *_rec;
    CORBA::Boolean _response_exp = CORBA::TRUE;
    CORBA::ObjectTag _tag;
};

// Requests held back while the adapter waits, replayed in arrival order
// through the same adapter from a zero-delay dispatcher timer.
class RequestQueue : public CORBA::DispatcherCallback {
public:
    RequestQueue(CORBA::ObjectAdapter *oa, CORBA::ORB_ptr orb);
    ~RequestQueue() override;

    void add(std::unique_ptr<ReqQueueRec> r);
    void exec_now();
    void exec_later();
    void exec_stop();
    void callback(CORBA::Dispatcher *d, CORBA::Dispatcher::Event ev) override;
    void fail();
    void clear();
    // Deletes the entries of rec unanswered (the ORB cancelled it); true
    // when there was one.
    bool drop(CORBA::ORBInvokeRec *rec);
    bool iscurrent(CORBA::ORBInvokeRec *rec) const { return _current && _current == rec; }
    size_t size() const { return _entries.size(); }

private:
    // Deletes an entry and lets go of its record.
    void discard(std::unique_ptr<ReqQueueRec> r);

    CORBA::ORBInvokeRec *_current = nullptr;
    std::deque<std::unique_ptr<ReqQueueRec>> _entries;
    CORBA::ObjectAdapter *_oa;
    CORBA::ORB_ptr _orb;
    bool _armed = false;
};

class BOAImpl;

// The callback object the BOA offers its activation daemon: announces
// objects to restore and confirms deactivations.  An ordinary object of
// the BOA, which holds no reference to the BOA (the BOA owns it).
class BOAServImpl : public CORBA::OAServer_skel {
public:
    explicit BOAServImpl(BOAImpl *boa);
    ~BOAServImpl() override;
    // A reference for the daemon.
    CORBA::OAServer_ptr ref();

    void restore_request(const CORBA::OAServer::ObjSeq &objs) override;
    void obj_inactive(CORBA::Object_ptr obj) override;
    void impl_inactive() override;

private:
    BOAImpl *_boa_impl;
};

class BOAImpl : public CORBA::BOA, public CORBA::ObjectAdapter {
public:
    // The octets of the key prefix: "BOA", host id, process id, start time.
    static constexpr size_t prefix_len = 15;

    // Registers with orb; options are read from the options file and argv
    // (recognised ones are removed).  Raises INITIALIZE for a daemon
    // reference that is not one.
    BOAImpl(CORBA::ORB_ptr orb, int &argc, char **argv);
    ~BOAImpl() override;

    // CORBA::BOA.
    CORBA::Object_ptr create(const CORBA::ObjectTag &tag, CORBA::InterfaceDef_ptr iface,
                             CORBA::ImplementationDef_ptr impl, CORBA::ImplementationBase *skel,
                             const char *repoid) override;
    CORBA::Boolean restoring() override { return _restoring; }
    CORBA::Object_ptr restore(CORBA::Object_ptr obj, const CORBA::ObjectTag &tag,
                              CORBA::InterfaceDef_ptr iface, CORBA::ImplementationDef_ptr impl,
                              CORBA::ImplementationBase *skel) override;
    CORBA::ORB_ptr orb() override { return _orb; }
    const char *impl_name() override;
    void save_objects() override;
    void dispose_objects() override;
    void dispose(CORBA::Object_ptr obj) override;
    CORBA::ObjectTag *get_id(CORBA::Object_ptr obj) override;
    void change_implementation(CORBA::Object_ptr obj, CORBA::ImplementationDef_ptr impl) override;
    CORBA::Principal_ptr get_principal(CORBA::Object_ptr obj, CORBA::Environment *env) override;
    void impl_is_ready(CORBA::ImplementationDef_ptr impl) override;
    void deactivate_impl(CORBA::ImplementationDef_ptr impl) override;
    void obj_is_ready(CORBA::Object_ptr obj, CORBA::ImplementationDef_ptr impl) override;
    void deactivate_obj(CORBA::Object_ptr obj) override;

    // CORBA::ObjectAdapter.
    const char *get_oaid() const override { return "dova-local-boa"; }
    CORBA::Boolean has_object(CORBA::Object_ptr obj) override;
    CORBA::Boolean is_local() const override { return CORBA::TRUE; }
    CORBA::Boolean invoke(CORBA::ORBInvokeRec *rec, CORBA::Object_ptr target,
                          CORBA::ORBRequest *req, CORBA::Principal_ptr pr,
                          CORBA::Boolean response_exp) override;
    CORBA::Boolean bind(CORBA::ORBInvokeRec *rec, const char *repoid, const CORBA::ObjectTag &tag,
                        CORBA::Address *addr) override;
    CORBA::Boolean locate(CORBA::ORBInvokeRec *rec, CORBA::Object_ptr target) override;
    CORBA::Object_ptr skeleton(CORBA::Object_ptr obj) override;
    void cancel(CORBA::ORBInvokeRec *rec) override;
    void shutdown(CORBA::Boolean wait) override;
    void answer_invoke(CORBA::ORBInvokeRec *rec, CORBA::Object_ptr target, CORBA::ORBRequest *req,
                       CORBA::InvokeStatus status) override;

    // The adapter's own waits: requests that arrive in between are queued
    // and replayed from the dispatcher once the last wait ends.
    void queue();
    void unqueue();
    bool must_queue(CORBA::ORBInvokeRec *rec) const;

    // Records.
    void add_record(std::unique_ptr<ObjectRecord> r);
    ObjectRecord *get_record(CORBA::Object_ptr obj) const;
    void del_record(CORBA::Object_ptr obj);
    void del_all_records();
    // A new key: the prefix and the key counter after incrementing (never
    // 0), least significant octet first, as many octets as it needs.
    std::string unique_id();
    // The remote object of the first record in key order, or nil.
    CORBA::Object_ptr find_obj() const;
    bool is_active_object(CORBA::Object_ptr obj) const;
    // The servant of the record, restored through the restorers when it
    // has none.
    bool load_object(ObjectRecord *r);
    bool dobind(CORBA::ORBInvokeRec *rec, const char *repoid, const CORBA::ObjectTag &tag);
    // Loads a server module the Implementation Repository names for
    // repoid; true when one loaded and initialised.
    bool activate(const char *repoid);
    // Whether a module file may be loaded: library activation is on
    // (-OALibDir) and the file is an absolute path under that directory.
    // why: the reason when not.
    bool library_allowed(const std::string &file, std::string &why) const;
    size_t libraries() const { return _libs.size(); }

    // From the daemon (through the server object).
    void restore_internal(CORBA::Object_ptr remote);
    void obj_inactive(CORBA::Object_ptr obj);
    void impl_inactive();
    CORBA::OAMediator_ptr mediator() const { return _mediator; }
    BOAServImpl *server() const { return _server; }
    CORBA::ULong server_id() const { return _svid; }
    CORBA::ImplementationDef::ActivationMode mode() const { return _mode; }

    const std::string &key_prefix() const { return _prefix; }
    RequestQueue &request_queue() { return _queue; }
    size_t records() const { return _local.size(); }
    int wait_depth() const { return _wait_depth; }
    BOAState state() const { return _state; }

    // The BOA registered with orb, or null.
    static BOAImpl *instance(CORBA::ORB_ptr orb);

    // For tests: a fixed counter (the next key uses counter + 1) and
    // another prefix.
    void key_counter(CORBA::ULong c) { _counter = c; }
    void key_prefix(const std::string &p) { _prefix = p; }

private:
    // The records by local key, and the same records by the daemon's key.
    typedef std::map<std::string, std::unique_ptr<ObjectRecord>, BOAKeyLess> RecordMap;
    typedef std::map<std::string, ObjectRecord *, BOAKeyLess> RecordIndex;

    void builtin_invoke(CORBA::Object_ptr obj, CORBA::ServerRequest *sr, ObjectRecord *r);
    static bool is_builtin(const char *op);
    // Runs what is queued, then marks the end: the common part of the two
    // deactivations.
    void shutdown_obj(CORBA::Object_ptr obj);
    void shutdown_impl();
    void save_object(ObjectRecord *r);
    void dispose_object(ObjectRecord *r);
    CORBA::ImplementationDef_ptr find_impl();
    // A daemon call on a way that must end (deactivation, shut-down): a
    // failed call is logged and ends the use of the daemon; false then.
    template <class F>
    bool daemon_call(const char *what, F f);
    // Turns the dispatcher until done() or the daemon wait ends.
    // Raises when the daemon is gone.
    void probe_daemon();
    template <class P>
    void wait_for_daemon(const char *what, P done);

    RecordMap _local;
    RecordIndex _remote;
    std::vector<SharedLib *> _libs;
    // The only directory server modules load from; empty: none load.
    std::string _libdir;
    CORBA::ORB_ptr _orb;  // one reference held
    CORBA::ULong _counter = 0;
    CORBA::OAMediator_ptr _mediator = nullptr;
    BOAServImpl *_server = nullptr;
    CORBA::ULong _svid = 0;
    CORBA::Object_ptr _active = nullptr;
    CORBA::ImplementationDef::ActivationMode _mode = CORBA::ImplementationDef::ActivatePersistent;
    // How long a deactivation waits for the daemon's confirmation (ms).
    CORBA::LongLong _daemon_wait = 30000;
    bool _daemon_failed = false;
    std::string _impl_name;
    bool _restoring = false;
    BOAState _state = BOAActive;
    CORBA::Environment *_curr_env = nullptr;
    RequestQueue _queue;
    int _wait_depth = 0;
    std::string _prefix;
};

}  // namespace DOVA

#endif
