// The broker object of the process: invocation records keyed by message id,
// the object adapter list, the run loop and shut-down, start-up and the
// initial references.
#ifndef DOVA_ORB_H
#define DOVA_ORB_H

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include <dova/types.h>
#include <dova/magic.h>
#include <dova/orb_excepts.h>
#include <dova/string.h>
#include <dova/sequence.h>
#include <dova/template.h>
#include <dova/typecode.h>
#include <dova/adapter.h>
#include <dova/boa_fwd.h>

namespace CORBA {

class ValueFactoryBase;

class ORBInvokeRec;
class DomainManager;
typedef DomainManager *DomainManager_ptr;
class Policy;
typedef Policy *Policy_ptr;
class NVList;
typedef NVList *NVList_ptr;
class NamedValue;
typedef NamedValue *NamedValue_ptr;
class ExceptionList;
typedef ExceptionList *ExceptionList_ptr;
class ContextList;
typedef ContextList *ContextList_ptr;
typedef Context *Context_ptr;
typedef Environment *Environment_ptr;
typedef ObjOut<NVList> NVList_out;
typedef ObjOut<NamedValue> NamedValue_out;
typedef ObjOut<ExceptionList> ExceptionList_out;
typedef ObjOut<ContextList> ContextList_out;
typedef ObjOut<Context> Context_out;
typedef ObjOut<Environment> Environment_out;
class Request;
typedef Request *Request_ptr;
typedef ObjOut<Request> Request_out;
// An operation of the Interface Repository; the repository is not part of
// this library, so nothing of it is defined here.
class OperationDef;
typedef OperationDef *OperationDef_ptr;
class InterfaceDef;
typedef InterfaceDef *InterfaceDef_ptr;
class ImplementationDef;
typedef ImplementationDef *ImplementationDef_ptr;

typedef ULong MsgId;

// One outstanding invoke, bind or locate.  Belongs to the ORB from its
// creation until the matching get_*_reply, cancel, the return of the
// adapter's invoke for a one-way call, or the ORB's destruction.  An
// adapter that keeps the record past the call that handed it over (a
// queue, an up-call that turns the dispatcher) holds it (ORB::hold_record):
// the ORB then frees it only once the last hold is released, and an answer
// to it after a cancel is dropped.
class ORBInvokeRec {
public:
    explicit ORBInvokeRec(MsgId id = 0);
    virtual ~ORBInvokeRec();

    void init_invoke(ORB_ptr orb, Object_ptr target, ORBRequest *req, Principal_ptr pr,
                     Boolean response_exp, ORBCallback *cb, ObjectAdapter *oa = nullptr);
    void init_bind(ORB_ptr orb, const char *repoid, const ObjectTag &tag, Address *addr,
                   ORBCallback *cb, ObjectAdapter *oa = nullptr);
    void init_locate(ORB_ptr orb, Object_ptr target, ORBCallback *cb,
                     ObjectAdapter *oa = nullptr);

    void set_answer_invoke(InvokeStatus st, Object_ptr obj, ORBRequest *req, Short ad);
    void set_answer_bind(LocateStatus st, Object_ptr obj);
    void set_answer_locate(LocateStatus st, Object_ptr obj, Short ad);

    // False while not completed; the object and request are not duplicated.
    Boolean get_answer_invoke(InvokeStatus &st, Object_ptr &obj, ORBRequest *&req, Short &ad);
    Boolean get_answer_bind(LocateStatus &st, Object_ptr &obj);
    Boolean get_answer_locate(LocateStatus &st, Object_ptr &obj, Short &ad);

    // Issue the operation again to the same adapter.
    void redo();
    // How often redo sent it again: a request counts these against its
    // attempts.
    ULong redos() const { return _redos; }
    // Holds of adapters (ORB::hold_record); while there are any the ORB
    // does not free the record.
    ULong holds() const { return _holds; }
    // Drop everything held and reset to ReqNone, inactive.
    void free();

    MsgId id() const { return _id; }
    RequestType request_type() const { return _type; }
    Boolean completed() const { return _completed; }
    Boolean active() const { return _active; }
    void deactivate() { _active = FALSE; }
    ObjectAdapter *oa() const { return _adapter; }
    void oa(ObjectAdapter *a) { _adapter = a; }
    ORBRequest *request() const { return _req; }
    Principal_ptr principal() const { return _principal; }
    Object_ptr target() const { return _target; }
    const ObjectTag &tag() const { return _tag; }
    const char *repoid() const { return _repoid.c_str(); }
    Address *address() const { return _addr; }
    ORBCallback *callback() const { return _cb; }
    Boolean response_expected() const { return _response_expected; }
    // The interceptors' record of the request, made and read by the
    // interceptor layer only; null unless the record is served by a local
    // adapter while interceptors or slots exist.  The setter takes over a
    // reference and releases the one held.
    Object_ptr requestinfo() const { return _requestinfo; }
    void requestinfo(Object_ptr ri);

    void *get_request_hint() const { return _request_hint; }
    void set_request_hint(void *h) { _request_hint = h; }
    void *get_invoke_hint() const { return _invoke_hint; }
    void set_invoke_hint(void *h) { _invoke_hint = h; }

private:
    ORBInvokeRec(const ORBInvokeRec &) = delete;
    ORBInvokeRec &operator=(const ORBInvokeRec &) = delete;

    void release_all();

    MsgId _id;
    RequestType _type;
    Boolean _completed;
    Boolean _active;
    Object_ptr _obj;          // answer object: forward target or bound object
    Object_ptr _target;
    Principal_ptr _principal;
    Boolean _response_expected;
    std::string _repoid;
    InvokeStatus _invoke_stat;
    LocateStatus _locate_stat;
    ObjectAdapter *_adapter;  // not owned
    ORBRequest *_req;
    ORBCallback *_cb;         // not owned (free deletes it)
    ORB_ptr _orb;             // not owned
    ObjectTag _tag;
    Address *_addr;           // not owned
    void *_request_hint;
    void *_invoke_hint;
    Short _ad;
    Object_ptr _requestinfo;
    ULong _redos = 0;
    ULong _holds = 0;
    // Out of the ORB's hands (collected, cancelled or a finished one-way)
    // while an adapter still holds it: freed with the last hold.
    Boolean _retired = FALSE;
    friend class ORB;
};

// What the ORB can tell about the services it offers (security and the
// like); this ORB offers none.
typedef UShort ServiceType;
typedef ULong ServiceOption;
typedef ULong ServiceDetailType;
const ServiceType Security = 1;
struct ServiceDetail {
    ServiceDetailType service_detail_type = 0;
    SequenceTmpl<Octet, 3> service_detail;
};
struct ServiceInformation {
    SequenceTmpl<ServiceOption, 0> service_options;
    SequenceTmpl<ServiceDetail, 0> service_details;
};
typedef TVarVar<ServiceInformation> ServiceInformation_var;
typedef ServiceInformation *&ServiceInformation_out;

class ORB : public ServerlessObject {
public:
    typedef ORB_InvalidName InvalidName;
    typedef CORBA::MsgId MsgId;
    typedef CORBA::ObjectTag ObjectTag;
    typedef StringSequenceTmpl<String_var> ObjectIdList;
    typedef ObjectIdList *ObjectIdList_ptr;
    typedef TSeqVar<ObjectIdList> ObjectIdList_var;
    typedef char *ObjectId;

    ORB(int &argc, char **argv, const char *rcfile);
    virtual ~ORB();

    // TypeCode factories of the ORB interface: each forwards to the TypeCode
    // creation operation of the same name; the result is the caller's.
    virtual TypeCode_ptr create_struct_tc(const char *id, const char *name,
                                          const StructMemberSeq &members);
    virtual TypeCode_ptr create_union_tc(const char *id, const char *name,
                                         TypeCode_ptr disc_type, const UnionMemberSeq &members);
    virtual TypeCode_ptr create_enum_tc(const char *id, const char *name,
                                        const EnumMemberSeq &members);
    virtual TypeCode_ptr create_exception_tc(const char *id, const char *name,
                                             const StructMemberSeq &members);
    virtual TypeCode_ptr create_alias_tc(const char *id, const char *name,
                                         TypeCode_ptr original_type);
    virtual TypeCode_ptr create_interface_tc(const char *id, const char *name);
    virtual TypeCode_ptr create_string_tc(ULong bound);
    virtual TypeCode_ptr create_wstring_tc(ULong bound);
    virtual TypeCode_ptr create_fixed_tc(UShort digits, Short scale);
    virtual TypeCode_ptr create_sequence_tc(ULong bound, TypeCode_ptr element_type);
    virtual TypeCode_ptr create_recursive_sequence_tc(ULong bound, ULong offset);
    virtual TypeCode_ptr create_array_tc(ULong length, TypeCode_ptr element_type);
    virtual TypeCode_ptr create_value_tc(const char *id, const char *name, ValueModifier mod,
                                         TypeCode_ptr concrete_base,
                                         const ValueMemberSeq &members);
    virtual TypeCode_ptr create_value_box_tc(const char *id, const char *name,
                                             TypeCode_ptr boxed_type);
    virtual TypeCode_ptr create_native_tc(const char *id, const char *name);
    virtual TypeCode_ptr create_recursive_tc(const char *id);
    virtual TypeCode_ptr create_abstract_interface_tc(const char *id, const char *name);
    virtual TypeCode_ptr create_local_interface_tc(const char *id, const char *name);

    static ORB_ptr _duplicate(ORB_ptr o)
    {
        if (o)
            o->_ref();
        return o;
    }
    static ORB_ptr _nil() { return nullptr; }

    // State.
    Dispatcher *dispatcher() const { return _disp; }
    // Moves every registration to d (when not null) and deletes the old one.
    void dispatcher(Dispatcher *d);
    IOR *ior_template() { return _tmpl; }
    const char *rcfile() const { return _rcfile.c_str(); }
    void bindaddrs(const std::vector<std::string> &a) { _bindaddrs = a; }
    const std::vector<std::string> &bindaddrs() const { return _bindaddrs; }

    // Message ids and records.
    MsgId new_msgid();
    ORBInvokeRec *new_orbid(MsgId id = 0);
    static MsgId get_msgid(ORBInvokeRec *rec) { return rec ? rec->id() : 0; }
    ORBInvokeRec *get_orbid(MsgId id) { return get_invoke(id); }

    // Starts an invocation.  Returns the record when a response is
    // expected, or when the ORB answered the call itself (no adapter has the
    // target, or an interception point refused it); the caller then
    // collects it with get_invoke_reply.  Otherwise (a one-way call an
    // adapter took) null: the record is gone already.
    ORBInvokeRec *invoke_async(Object_ptr target, ORBRequest *req, Principal_ptr pr,
                               Boolean response_exp = TRUE, ORBCallback *cb = nullptr,
                               ORBInvokeRec *rec = nullptr);
    ORBInvokeRec *locate_async(Object_ptr target, ORBCallback *cb = nullptr,
                               ORBInvokeRec *rec = nullptr);
    ORBInvokeRec *bind_async(const char *repoid, const ObjectTag &tag, Address *addr,
                             ORBCallback *cb = nullptr, ORBInvokeRec *rec = nullptr);

    // Synchronous forms: the target is replaced by the answer object (nil
    // unless forwarded).
    InvokeStatus invoke(Object_ptr &target, ORBRequest *req, Principal_ptr pr,
                        Boolean response_exp = TRUE);
    LocateStatus locate(Object_ptr &target);
    LocateStatus bind(const char *repoid, const ObjectTag &tag, Address *addr,
                      Object_ptr &obj);
    // Tries addr, or every bind address in order; the first object bound.
    Object_ptr bind(const char *repoid, const ObjectTag &tag, const char *addr = nullptr);
    Object_ptr bind(const char *repoid, const char *addr = nullptr);

    // Turns the dispatcher until rec completes or tmout milliseconds pass
    // (negative: no limit).  True when completed.
    Boolean wait(ORBInvokeRec *rec, Long tmout = -1);

    // Answer of a completed record (out object duplicated); the record is
    // deleted.
    InvokeStatus get_invoke_reply(ORBInvokeRec *rec, Object_ptr &obj, ORBRequest *&req,
                                  Short &ad);
    LocateStatus get_locate_reply(ORBInvokeRec *rec, Object_ptr &obj, Short &ad);
    LocateStatus get_bind_reply(ORBInvokeRec *rec, Object_ptr &obj);

    // Called by adapters to deliver an answer.
    void answer_invoke(ORBInvokeRec *rec, InvokeStatus st, Object_ptr obj, ORBRequest *req,
                       Short ad);
    void answer_locate(ORBInvokeRec *rec, LocateStatus st, Object_ptr obj, Short ad);
    void answer_bind(ORBInvokeRec *rec, LocateStatus st, Object_ptr obj);

    void cancel(ORBInvokeRec *rec);
    void cancel(MsgId id);

    // An adapter that keeps a record past the call that handed it over
    // holds it until it is done with it (after its answer, or when it drops
    // the record unanswered).  Meanwhile the record is never freed: a
    // cancel only takes it out of the table, and its answer is then dropped.
    void hold_record(ORBInvokeRec *rec);
    void release_record(ORBInvokeRec *rec);

    RequestType request_type(ORBInvokeRec *rec) { return rec ? rec->request_type() : ReqNone; }
    void redo_request(ORBInvokeRec *rec);
    ORBInvokeRec *get_current_invoke_rec();

    void register_oa(ObjectAdapter *oa);
    void unregister_oa(ObjectAdapter *oa);
    const std::vector<ObjectAdapter *> &adapters() const { return _adapters; }

    void register_profile_id(ULong id);
    void unregister_profile_id(ULong id);

    void set_request_hint(ORBInvokeRec *rec, void *h);
    void *get_request_hint(ORBInvokeRec *rec);
    void set_invoke_hint(ORBInvokeRec *rec, void *h);
    void *get_invoke_hint(ORBInvokeRec *rec);

    // Run loop and shut-down.  Once shut-down has completed every ORB
    // operation but destroy raises BAD_INV_ORDER (OrbShutDown); after
    // destroy they raise OBJECT_NOT_EXIST (OrbDestroyed).  shutdown may be
    // called on any thread: elsewhere than on the ORB's own it only leaves
    // the request with the dispatcher, whose wake-up hands it to the ORB's
    // thread.
    void run();
    void perform_work();
    Boolean work_pending();
    void shutdown(Boolean wait_for_completion);
    void answer_shutdown(ObjectAdapter *oa);
    void destroy();

    // Value factories by repository id (exact ids only).  register returns
    // the factory it replaces, whose reference the caller now owns; lookup
    // adds a reference for the caller.
    ValueFactoryBase *register_value_factory(const char *repoid, ValueFactoryBase *f);
    void unregister_value_factory(const char *repoid);
    ValueFactoryBase *lookup_value_factory(const char *repoid);

    // Basic Object Adapter.
    BOA_ptr BOA_init(int &argc, char **argv, const char *id = "");
    BOA_ptr BOA_instance(const char *id, Boolean create = TRUE);

    // Initial references.
    Object_ptr resolve_initial_references(const char *name);
    ObjectIdList_ptr list_initial_services();
    void register_initial_reference(const char *name, Object_ptr obj);
    Boolean set_initial_reference(const char *name, Object_ptr obj);
    Boolean set_default_initial_reference(const char *prefix);
    const char *default_initial_reference() const { return _default_init_ref.c_str(); }
    DomainManager_ptr get_default_domain_manager();

    // A new policy of the type with the value the Any holds; PolicyError
    // (BAD_POLICY_TYPE) for a type nobody builds or a value of the wrong
    // type.
    Policy_ptr create_policy(ULong type, const Any &value);

    // Object reference strings.
    Object_ptr string_to_object(const char *s);
    char *object_to_string(Object_ptr obj);
    // Takes over the IOR.
    Object_ptr ior_to_object(IOR *ior);
    Boolean is_impl(Object_ptr obj);

    // Object queries made as requests on the object.  is_a remembers
    // positive answers (at most 50, most recent first); a reference with an
    // empty repository id takes the id of its first positive answer.  An
    // exception the object reports is raised.  non_existent answers true for
    // OBJECT_NOT_EXIST only; any other system exception of the call (an
    // object that cannot be reached now) is raised, and a user exception
    // raises UNKNOWN (UnlistedUserException, COMPLETED_MAYBE).
    Boolean is_a(Object_ptr obj, const char *repoid);
    Boolean non_existent(Object_ptr obj);
    // The interface definition, implementation definition and component
    // the object's adapter answers for it (new references; nil when the
    // request cannot be made).  An exception the object reports is raised.
    InterfaceDef_ptr get_iface(Object_ptr obj);
    ImplementationDef_ptr get_impl(Object_ptr obj);
    Object_ptr get_component(Object_ptr obj);

    // Factories of the dynamic invocation types; each out parameter
    // receives a new object the caller owns.  create_list reserves room for
    // count entries (a negative count raises BAD_PARAM); the environment has
    // no principal.
    void create_list(Long count, NVList_out list);
    // Needs the Interface Repository, which is not part of this library:
    // raises NO_IMPLEMENT.
    void create_operation_list(OperationDef_ptr op, NVList_out list);
    void create_named_value(NamedValue_out nv);
    void create_exception_list(ExceptionList_out el);
    void create_context_list(ContextList_out cl);
    void create_environment(Environment_out env);
    // A new empty root context named "".
    void get_default_context(Context_out ctx);

    static char *tag_to_string(const ObjectTag &tag);
    static ObjectTag *string_to_tag(const char *s);

    // Several dynamic requests at once.  Each request of the sequence is
    // sent in order (send_oneway, or send_deferred without a callback); nil
    // entries are passed over.  Nothing is sent when one of them has a
    // deferred call outstanding, or (deferred) stands twice in the sequence:
    // BAD_INV_ORDER (RequestAlreadySent, COMPLETED_NO).
    typedef IfaceSequenceTmpl<ObjVar<Request>, Request_ptr> RequestSeq;
    void send_multiple_requests_oneway(const RequestSeq &reqs);
    void send_multiple_requests_deferred(const RequestSeq &reqs);
    // Whether a deferred dynamic request has its answer; never turns the
    // dispatcher.
    Boolean poll_next_response();
    // The first deferred dynamic request, in message-id order, whose
    // answer is there, with the answer taken (as its get_response would:
    // an exception of the call stays in its env()); nil when none is.
    // Never turns the dispatcher.
    void get_next_response(Request_out req);

    // False, with no information: this ORB offers no such service.
    Boolean get_service_information(ServiceType type, ServiceInformation_out info);

    // For tests and diagnostics.
    Boolean fast_slot_in_use() const { return _fast_used; }
    size_t pending_records() const { return _invokes.size() + (_fast_used ? 1 : 0); }

private:
    ORB(const ORB &) = delete;
    ORB &operator=(const ORB &) = delete;

    // Record table.
    ORBInvokeRec *create_invoke(MsgId id);
    void add_invoke(ORBInvokeRec *rec);
    ORBInvokeRec *get_invoke(MsgId id);
    ORBInvokeRec *get_invoke(ORBInvokeRec *rec) { return rec; }
    void del_invoke(MsgId id);
    // Takes a record out of the table (the fast slot or the map).
    void unfile(ORBInvokeRec *rec);
    // Deletes a record, out of the table first.
    void drop_record(ORBInvokeRec *rec);
    // The ORB is done with a record: out of the table, and deleted unless
    // an adapter holds it (then with the last hold).
    void retire(ORBInvokeRec *rec);
    // Releases one hold; true when that deleted the record.
    Boolean let_go(ORBInvokeRec *rec);

    Boolean answerable(ORBInvokeRec *rec, RequestType t);
    ObjectAdapter *get_oa(Object_ptr target);
    Boolean is_local(Object_ptr target);
    Boolean builtin_invoke(ORBInvokeRec *rec, Object_ptr target, ORBRequest *req);

    // The dynamic request behind the first completed record of a deferred
    // call, in message-id order; null when none.
    Request_ptr next_response();

    void do_shutdown();
    // The refusals of an ORB that is shut down or destroyed.
    void _check_usable() const;
    // shutdown on the ORB's own thread.
    void shutdown_here(Boolean wait_for_completion);
    Object_ptr _resolve_initial_references(const char *name);
    Object_ptr corbaloc_to_object(const char *s);
    Object_ptr iioploc_to_object(const char *s);
    Object_ptr file_to_object(const char *s);
    Object_ptr corbaname_to_object(const char *s);
    Object_ptr http_to_object(const char *s);
    Object_ptr iiopname_to_object(const char *s);
    // Asks a naming context for a name ("resolve_str"); any failure of the
    // request raises BAD_PARAM with fail_minor.
    Object_ptr resolve_str(Object_ptr nc, const std::string &name, ULong fail_minor);
    // Adds one IIOP profile for "[version@]host[:port]" to ior.
    void add_iiop_address(IOR *ior, const std::string &addr, UShort default_port,
                          bool empty_host_is_own, ULong bad_addr_minor,
                          const std::vector<Octet> &key);
    // Keeps the shut-down request of foreign threads on the dispatcher.
    void dispatcher_changed(Dispatcher *old_disp, Dispatcher *new_disp);

    std::string _default_init_ref;
    std::vector<std::string> _isa_cache;
    std::vector<std::string> _bindaddrs;
    std::vector<ObjectAdapter *> _adapters;
    std::map<MsgId, ORBInvokeRec *> _invokes;
    Dispatcher *_disp;
    IOR *_tmpl;
    MsgId _theid;
    MsgId _currentid;
    std::map<std::string, Object_ptr> _init_refs;  // references owned
    std::string _rcfile;
    DomainManager_ptr _def_manager;
    Boolean _is_running;
    Octet _is_shutdown;  // 0 not begun, 1 under way, 2 done
    Boolean _is_stopped;
    Boolean _wait_for_completion;
    std::vector<ObjectAdapter *> _shutting_down_adapters;
    ORBInvokeRec *_fast_rec;
    Boolean _fast_used;
    // The epoch under which references keep the remote adapter chosen for
    // them (IOR::adapter): it moves on, to a value no ORB of the process had,
    // when adapters come or go, the proxy's profile ids change or the
    // template's profiles change (seen by their change count).
    unsigned long long _oa_epoch = 0;
    unsigned long _tmpl_changes = 0;
    unsigned long long oa_epoch();
    // The storage of the last record freed (no object lives in it): the
    // next record is made there, so that a warm call allocates none.
    void *_spare_rec = nullptr;
    void free_record(ORBInvokeRec *rec);
    // Nesting of reference strings that name other reference strings.
    ULong _str_depth = 0;
    // Adapters made for this ORB at start-up; deleted with it.
    std::vector<ObjectAdapter *> _owned_adapters;
    Boolean _destroyed = FALSE;
    // The thread that made the ORB or last entered run; shutdown from any
    // other is handed over through the dispatcher.
    std::atomic<unsigned long long> _thread;  // see this_thread_key() in orb.cc
    class ShutdownWake;
    DOVA::Owned<ShutdownWake> _shutdown_wake;
    // The dispatcher as other threads see it, under the process mutex.
    Dispatcher *_wake_disp = nullptr;

public:
    // Start-up hands over the IIOP adapters it made.
    void _own_adapter(ObjectAdapter *oa) { _owned_adapters.push_back(oa); }
    // The one of those with that adapter id, or null.
    ObjectAdapter *_owned_adapter(const char *oaid) const;
    // An adapter's choice of the objects it serves changed: no reference
    // keeps the adapter chosen for it before.
    void _adapters_changed();

private:

    friend class ORBInvokeRec;
};

// The ORB of the process, made once by ORB_init.
ORB_ptr ORB_init(int &argc, char **argv, const char *orb_identifier = "");
// id must be "dova-local-orb"; with create and no ORB yet, makes one.
ORB_ptr ORB_instance(const char *id, Boolean create = TRUE);

inline void release(ORB_ptr o)
{
    if (o && o->_deref())
        delete o;
}

inline Boolean is_nil(ORB_ptr o) { return o == nullptr; }

typedef ObjVar<ORB> ORB_var;

}  // namespace CORBA

#endif
