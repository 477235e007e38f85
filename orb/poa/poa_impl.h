// The Portable Object Adapter's own classes: object ids and keys, the
// reference records, the id generators, the active object map, the POA
// manager, the POA current and the POA itself.
#ifndef DOVA_POA_POA_IMPL_H
#define DOVA_POA_POA_IMPL_H

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <dova/orb.h>
#include <dova/poa.h>
#include <dova/pi.h>
#include <dova/policy.h>
#include <dova/gen/poamed.h>

namespace DOVAPOA {

class POA_impl;

// An object id as bytes (any values).  Ordered shorter first, then
// bytewise unsigned, as the active object map walks them.
class ObjectId {
public:
    ObjectId() {}
    explicit ObjectId(const PortableServer::ObjectId &id);
    ObjectId(const char *data, CORBA::ULong len) : _b(data, len) {}
    explicit ObjectId(const std::string &b) : _b(b) {}

    bool operator==(const ObjectId &o) const { return _b == o._b; }
    bool operator<(const ObjectId &o) const
    {
        return _b.size() != o._b.size() ? _b.size() < o._b.size() : _b < o._b;
    }
    const std::string &bytes() const { return _b; }
    // To fill in place (its storage is reused).
    std::string &buffer() { return _b; }
    // A new octet sequence, the caller's.
    PortableServer::ObjectId *id() const;

private:
    std::string _b;  // std::string compares its bytes as unsigned char
};

// The object key format: the POA part, "/" and the id with "/" and "\"
// escaped by "\".
namespace Key {
std::string make(const std::string &poa_part, const std::string &oid);
// False when the key is none make gives (a NUL byte in the POA part).
bool split(const CORBA::Octet *key, CORBA::ULong len, std::string &poa_part, std::string &oid);
// The key of the reference's first profile that carries one (a
// multiple-components profile, first in a process without an IIOP
// server, has none), or null.
const CORBA::Octet *of(CORBA::Object_ptr obj, CORBA::Long &len);
}  // namespace Key

// One object of one POA, seen from its id or from a reference.
class POAObjectReference {
public:
    POAObjectReference(POA_impl *poa, const std::string &oid, const char *repoid,
                       PortableServer::ServantBase *serv = nullptr);
    POAObjectReference(POA_impl *poa, CORBA::Object_ptr obj);
    POAObjectReference(const POAObjectReference &o);
    ~POAObjectReference();

    // Designates obj of poa afresh, as the constructor does, keeping the
    // storage of its strings; clear lets go of every reference it holds.
    void reset(POA_impl *poa, CORBA::Object_ptr obj);
    void clear();

    // Whether the key decomposes (always for a record made from an id).
    bool is_legal();
    const ObjectId &get_oid();
    PortableServer::ObjectId *id();
    // The reference (built on first use); not duplicated / duplicated.
    CORBA::Object_ptr get_ref();
    CORBA::Object_ptr ref() { return CORBA::Object::_duplicate(get_ref()); }
    void set_ref(CORBA::Object_ptr obj);
    const std::string &poa_name();
    bool in_poa(const std::string &oaid);
    bool in_descendant_poa(const std::string &fqn, const std::string &impl);
    std::string next_descendant_poa(const std::string &fqn, const std::string &impl);
    POA_impl *poa() const { return _poa; }
    PortableServer::ServantBase *servant() const { return _servant; }
    const std::string &repoid() const { return _repoid; }

private:
    POAObjectReference &operator=(const POAObjectReference &) = delete;
    bool decompose();
    // The part of the POA name below the implementation name, or false.
    bool below_impl(const std::string &impl, std::string &rest);

    POA_impl *_poa;  // one reference
    bool _pending;
    std::string _poaname;
    std::string _repoid;
    ObjectId _oid;
    CORBA::Object_ptr _obj;
    PortableServer::ServantBase *_servant;  // one servant reference
};

// Decimal counters, least significant digit first, behind an optional
// prefix: _0, _1, ... _9, _01, _11, ...
class UniqueIdGenerator {
public:
    UniqueIdGenerator() {}
    explicit UniqueIdGenerator(const char *prefix) : _prefix(prefix), _has_prefix(true) {}

    std::string new_id();
    std::string state() const;
    void state(const std::string &s);

private:
    std::string _counter;  // empty before the first id
    std::string _prefix;
    bool _has_prefix = false;
};

// The active objects of a RETAIN POA, by id and by servant.
class ObjectMap {
public:
    struct ObjectRecord {
        ObjectRecord(POAObjectReference *r, PortableServer::ServantBase *s);
        ~ObjectRecord();
        bool active = true;
        CORBA::Long invoke_cnt = 0;
        std::unique_ptr<POAObjectReference> por;
        PortableServer::ServantBase *serv;  // one servant reference
    };

    ObjectMap() {}
    ~ObjectMap();

    bool empty() const { return _ids.empty(); }
    // Deletes every record; those with invocations running are only made
    // inactive, so that the invocations finish on them and remove them.
    void clear();
    ObjectRecord *add(POAObjectReference *por, PortableServer::ServantBase *serv);
    // Take the record out.
    std::unique_ptr<ObjectRecord> del(const ObjectId &id);
    std::unique_ptr<ObjectRecord> pop();
    bool exists(const ObjectId &id) const { return _ids.count(id) != 0; }
    bool exists(PortableServer::ServantBase *serv) const { return _servants.count(serv) != 0; }
    ObjectRecord *find(const ObjectId &id) const;
    // The servant's only record (UNIQUE_ID), or null.
    ObjectRecord *find(PortableServer::ServantBase *serv) const;
    // The record the reference designates, or null.
    ObjectRecord *find(POA_impl *poa, CORBA::Object_ptr obj) const;
    const std::map<ObjectId, std::unique_ptr<ObjectRecord>> &records() const { return _ids; }

private:
    ObjectMap(const ObjectMap &) = delete;
    ObjectMap &operator=(const ObjectMap &) = delete;

    std::map<ObjectId, std::unique_ptr<ObjectRecord>> _ids;
    std::map<PortableServer::ServantBase *, std::vector<ObjectRecord *> > _servants;
};

class POAManager_impl : public PortableServer::POAManager {
public:
    POAManager_impl() : _state(HOLDING) {}
    ~POAManager_impl() override;

    void activate() override;
    void hold_requests(CORBA::Boolean wait_for_completion) override;
    void discard_requests(CORBA::Boolean wait_for_completion) override;
    void deactivate(CORBA::Boolean etherealize_objects,
                    CORBA::Boolean wait_for_completion) override;
    State get_state() override { return _state; }
    void add_managed_poa(PortableServer::POA_ptr p) override;
    void del_managed_poa(PortableServer::POA_ptr p) override;

private:
    void change_state(State s, CORBA::Boolean etherealize, CORBA::Boolean wait);

    State _state;
    std::vector<PortableServer::POA_ptr> _managed;  // not counted
};

class POACurrent_impl : public PortableServer::Current {
public:
    struct CurrentState {
        CurrentState(POA_impl *p, POAObjectReference *r, PortableServer::ServantBase *s,
                     ObjectMap::ObjectRecord *rec, bool own);
        POA_impl *poa;
        POAObjectReference *por;  // owned only when own_por
        PortableServer::ServantBase *serv;  // one servant reference
        ObjectMap::ObjectRecord *rec;  // the map record a collocated call counts in
        bool own_por;
    };

    explicit POACurrent_impl(CORBA::ORB_ptr orb);
    ~POACurrent_impl() override;

    PortableServer::POA_ptr get_POA() override;
    PortableServer::ObjectId *get_object_id() override;
    CORBA::Object_ptr get_reference() override;
    PortableServer::Servant get_servant() override;
    CORBA::Boolean iscurrent() override { return !_stack.empty(); }
    void *_narrow_helper(const char *repoid) override;

    POAObjectReference *get_por();
    void set(POA_impl *poa, POAObjectReference *por, PortableServer::ServantBase *serv,
             ObjectMap::ObjectRecord *rec = nullptr, bool own_por = false);
    // Pops the current entry and hands it to the caller.
    CurrentState unset();

private:
    void need_context();
    std::vector<CurrentState> _stack;
};

class POA_impl : public PortableServer::POA,
                 public CORBA::ObjectAdapter,
                 public DOVA::InterceptedAdapter {
public:
    // One request on its way through the POA.
    class InvocationRecord : public CORBA::ServerlessObject {
    public:
        // A record for a request on obj, which poa took from the ORB: one
        // of the records given back before when there is one, so that the
        // warm path allocates nothing.  release_record gives it back.
        static InvocationRecord *make(CORBA::ORBInvokeRec *rec, POA_impl *poa,
                                      CORBA::Object_ptr obj, CORBA::ORBRequest *req,
                                      CORBA::Principal_ptr pr, bool response_exp);
        static void give_back(InvocationRecord *r);
        ~InvocationRecord() override;

        CORBA::ORBInvokeRec *id() const { return _rec; }
        CORBA::ORBRequest *get_or() const { return _req; }
        POAObjectReference *get_por() { return &_por; }
        bool oneway() const { return !_response_exp; }
        // The caller's request of a one-way call lives only until the call
        // is handed over, and the ORB's record with it: a queued one-way
        // answers the record now (nobody hears a one-way's outcome), lets
        // go of it, and keeps its own copy of the arguments.
        void hold_oneway();
        CORBA::ServerRequestBase *make_req(POA_impl *poa, PortableServer::ServantBase *serv);
        CORBA::StaticServerRequest *make_static_req(POA_impl *poa);
        CORBA::ServerRequestBase *server_request() const { return _sreq; }
        // The answer is the exception (ownership taken), whatever the
        // server request already holds.
        void answer_exception(POA_impl *poa, CORBA::Exception *ex);

    private:
        InvocationRecord(CORBA::ORBInvokeRec *rec, POA_impl *poa, CORBA::Object_ptr obj,
                         CORBA::ORBRequest *req, CORBA::Principal_ptr pr, bool response_exp);
        // Answers (the server request goes) and lets go of every reference.
        void finish();

        // Held (ORB::hold_record) while this record has it, so that a
        // cancel during the up-call or in the queue never frees it.
        CORBA::ORBInvokeRec *_rec;
        CORBA::ORB_ptr _orb;
        POAObjectReference _por;
        CORBA::ORBRequest *_req;
        CORBA::Principal_ptr _pr;
        CORBA::ServerRequestBase *_sreq;
        bool _response_exp;
        bool _held;
    };

    // The root POA.
    explicit POA_impl(CORBA::ORB_ptr orb);
    ~POA_impl() override;

    // PortableServer::POA
    char *the_name() override;
    PortableServer::POA_ptr the_parent() override;
    PortableServer::POAManager_ptr the_POAManager() override;
    PortableServer::POAList *the_children() override;
    void the_activator(PortableServer::AdapterActivator_ptr value) override;
    PortableServer::AdapterActivator_ptr the_activator() override;
    PortableServer::ObjectId *id() override;
    PortableServer::POA_ptr create_POA(const char *name, PortableServer::POAManager_ptr mgr,
                                       const CORBA::PolicyList &policies) override;
    PortableServer::POA_ptr find_POA(const char *name, CORBA::Boolean activate_it) override;
    void destroy(CORBA::Boolean etherealize_objects, CORBA::Boolean wait_for_completion) override;
    PortableServer::ThreadPolicy_ptr create_thread_policy(
        PortableServer::ThreadPolicyValue v) override;
    PortableServer::LifespanPolicy_ptr create_lifespan_policy(
        PortableServer::LifespanPolicyValue v) override;
    PortableServer::IdUniquenessPolicy_ptr create_id_uniqueness_policy(
        PortableServer::IdUniquenessPolicyValue v) override;
    PortableServer::IdAssignmentPolicy_ptr create_id_assignment_policy(
        PortableServer::IdAssignmentPolicyValue v) override;
    PortableServer::ImplicitActivationPolicy_ptr create_implicit_activation_policy(
        PortableServer::ImplicitActivationPolicyValue v) override;
    PortableServer::ServantRetentionPolicy_ptr create_servant_retention_policy(
        PortableServer::ServantRetentionPolicyValue v) override;
    PortableServer::RequestProcessingPolicy_ptr create_request_processing_policy(
        PortableServer::RequestProcessingPolicyValue v) override;
    PortableServer::ServantManager_ptr get_servant_manager() override;
    void set_servant_manager(PortableServer::ServantManager_ptr imgr) override;
    PortableServer::Servant get_servant() override;
    void set_servant(PortableServer::Servant serv) override;
    PortableServer::ObjectId *activate_object(PortableServer::Servant serv) override;
    void activate_object_with_id(const PortableServer::ObjectId &oid,
                                 PortableServer::Servant serv) override;
    void deactivate_object(const PortableServer::ObjectId &oid) override;
    CORBA::Object_ptr create_reference(const char *intf) override;
    CORBA::Object_ptr create_reference_with_id(const PortableServer::ObjectId &oid,
                                               const char *intf) override;
    PortableServer::ObjectId *servant_to_id(PortableServer::Servant serv) override;
    CORBA::Object_ptr servant_to_reference(PortableServer::Servant serv) override;
    PortableServer::Servant reference_to_servant(CORBA::Object_ptr ref) override;
    PortableServer::ObjectId *reference_to_id(CORBA::Object_ptr ref) override;
    PortableServer::Servant id_to_servant(const PortableServer::ObjectId &oid) override;
    CORBA::Object_ptr id_to_reference(const PortableServer::ObjectId &oid) override;
    CORBA::Object_ptr activate_for_this(PortableServer::Servant serv) override;
    void poa_manager_callback(PortableServer::POAManager::State s,
                              CORBA::Boolean etherealize_objects,
                              CORBA::Boolean wait_for_completion) override;
    PortableServer::Servant preinvoke(CORBA::Object_ptr for_obj) override;
    void postinvoke() override;

    // CORBA::ObjectAdapter (on the root POA, for every POA).
    const char *get_oaid() const override { return _oaid.c_str(); }
    CORBA::Boolean has_object(CORBA::Object_ptr obj) override;
    CORBA::Boolean is_local() const override { return CORBA::TRUE; }
    CORBA::Boolean invoke(CORBA::ORBInvokeRec *rec, CORBA::Object_ptr obj,
                          CORBA::ORBRequest *req, CORBA::Principal_ptr pr,
                          CORBA::Boolean response_exp) override;
    CORBA::Boolean bind(CORBA::ORBInvokeRec *rec, const char *repoid,
                        const CORBA::ObjectTag &tag, CORBA::Address *addr) override;
    CORBA::Boolean locate(CORBA::ORBInvokeRec *rec, CORBA::Object_ptr obj) override;
    CORBA::Object_ptr skeleton(CORBA::Object_ptr obj) override;
    void cancel(CORBA::ORBInvokeRec *rec) override;
    void shutdown(CORBA::Boolean wait_for_completion) override;
    void answer_invoke(CORBA::ORBInvokeRec *rec, CORBA::Object_ptr obj, CORBA::ORBRequest *req,
                       CORBA::InvokeStatus status) override;

    // DOVA::InterceptedAdapter: what the server and IOR interceptors see
    // of the POA that serves a target (nil target: this POA).
    bool pi_target_ids(CORBA::Object_ptr target, CORBA::OctetSeq &adapter_id,
                       CORBA::OctetSeq &object_id) override;
    CORBA::Policy_ptr pi_policy(CORBA::Object_ptr target, CORBA::PolicyType type) override;
    char *pi_target_interface(CORBA::Object_ptr target) override;

    void *_narrow_helper(const char *repoid) override;

    // For the manager: the state without running anything, then the queue.
    void set_state(PortableServer::POAManager::State s) { if (!_destroyed) _state = s; }
    void run_queue();

    CORBA::IOR *ior_template();
    CORBA::ORB_ptr orb() const { return _orb; }
    const std::string &oaid() const { return _oaid; }
    bool destroyed() const { return _destroyed; }
    static POA_impl *find_by_oaid(const std::string &oaid);

    // The process-wide state.
    static POACurrent_impl *current;
    static std::string oaprefix;
    static std::string impl_name;
    // The activation daemon of persistent POAs (nil without one), the
    // reference it publishes them under, and whether it has heard that
    // this server is active.
    static CORBA::POAMediator_ptr poamed;
    static CORBA::IOR *poamed_ior;
    static bool ever_been_active;
    // Before the root POA is made: only with -POAImplName, the mediator of
    // -POARemoteIOR or -POARemoteAddr, registered with; its exceptions pass.
    static void find_mediator(CORBA::ORB_ptr orb);

private:
    // A child POA.
    POA_impl(const char *name, PortableServer::POAManager_ptr mgr,
             const CORBA::PolicyList &policies, POA_impl *parent, CORBA::ORB_ptr orb);

    void set_policies(const CORBA::PolicyList &policies);
    // The POA's own copy of the ORB's template, completed by the IOR
    // interceptors; the references it makes come from it.
    void make_template();
    // The POA that serves target, or null.
    POA_impl *serving(POAObjectReference &por);
    CORBA::Policy_ptr own_policy(CORBA::PolicyType type);
    POA_impl *_find_POA(const char *name, bool activate);
    void register_child(const std::string &name, POA_impl *child);
    void unregister_child(const std::string &name);
    void etherealize();
    std::string new_system_id();
    ObjectMap::ObjectRecord *__activate_object(PortableServer::Servant serv);
    void add_record(const std::string &oid, PortableServer::Servant serv);
    void remove_object(const ObjectId &oid);
    void finish_invocation(ObjectMap::ObjectRecord *orec);
    bool in_upcall_on(PortableServer::Servant serv);

    void local_invoke(InvocationRecord *ir);
    void perform_invoke(InvocationRecord *ir);
    bool builtin_invoke(InvocationRecord *ir, PortableServer::Servant serv);
    void answer(InvocationRecord *ir, CORBA::SystemException *ex);
    // A request for a destroyed POA, sent on to the mediator; false when
    // it cannot be.
    bool forward_to_mediator(InvocationRecord *ir);
    void queue(InvocationRecord *ir);

    // Servant managers, called as their skeletons (held as servants when
    // they are served in this process).
    PortableServer::Servant sm_incarnate(const ObjectId &oid);
    void sm_etherealize(const ObjectId &oid, PortableServer::Servant serv, bool cleanup,
                        bool remaining);
    PortableServer::Servant sm_preinvoke(const ObjectId &oid, const char *op,
                                         PortableServer::ServantLocator::Cookie &cookie);
    void sm_postinvoke(const ObjectId &oid, const char *op,
                       PortableServer::ServantLocator::Cookie cookie,
                       PortableServer::Servant serv);
    bool has_activator();
    bool has_locator();

    bool retain() const { return _retention == PortableServer::RETAIN; }
    bool unique_id() const { return _uniqueness == PortableServer::UNIQUE_ID; }
    bool system_id() const { return _assignment == PortableServer::SYSTEM_ID; }
    bool implicit() const { return _implicit == PortableServer::IMPLICIT_ACTIVATION; }
    bool persistent() const { return _lifespan == PortableServer::PERSISTENT; }

    PortableServer::ThreadPolicyValue _thread;
    PortableServer::LifespanPolicyValue _lifespan;
    PortableServer::IdUniquenessPolicyValue _uniqueness;
    PortableServer::IdAssignmentPolicyValue _assignment;
    PortableServer::ImplicitActivationPolicyValue _implicit;
    PortableServer::ServantRetentionPolicyValue _retention;
    PortableServer::RequestProcessingPolicyValue _processing;

    std::string _name;
    std::string _fqn;
    std::string _oaid;
    POA_impl *_parent;  // not counted: it holds us
    PortableServer::POAManager_ptr _manager;  // one reference
    PortableServer::ServantBase *_default_servant;  // one servant reference
    PortableServer::ServantManager_var _servant_manager;
    PortableServer::ServantBase *_sm_servant;  // the manager's servant, one reference
    PortableServer::AdapterActivator_var _activator;
    bool _destroyed;
    CORBA::ORB_ptr _orb;
    ObjectMap _amap;
    std::vector<InvocationRecord *> _queue;  // one reference each
    PortableServer::POAManager::State _state;
    std::map<std::string, POA_impl *> _children;  // one reference each
    bool _registered_oa;
    std::unique_ptr<CORBA::IOR> _tmpl;

    static std::map<std::string, POA_impl *> &all_poas();
    static UniqueIdGenerator idfactory;
    static UniqueIdGenerator poauid;
};

inline void release_record(POA_impl::InvocationRecord *r)
{
    if (r && r->_deref())
        POA_impl::InvocationRecord::give_back(r);
}

}  // namespace DOVAPOA

#endif
