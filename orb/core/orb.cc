// The ORB object: construction, the process ORB, the run loop and
// shut-down, initial references and object reference strings.
#include <dova/orb.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>

#include <dova/address.h>
#include <dova/any.h>
#include <dova/context.h>
#include <dova/dii.h>
#include <dova/minor.h>
#include <dova/tcmembers.h>
#include <dova/gen/ir.h>
#include <dova/dispatch.h>
#include <dova/except.h>
#include <dova/ior.h>
#include <dova/logger.h>
#include <dova/object.h>
#include <dova/orb_excepts.h>
#include <dova/orb_thread.h>
#include <dova/policy.h>
#include "util.h"
#include <dova/static.h>
#include <dova/static_request.h>
#include <dova/value.h>

#include "os-misc.h"
#include "process.h"
#include "select_dispatcher.h"
#include "peer_limits.h"
#include "iiop.h"
#include "interception.h"
#include "ir_lookup.h"
#include "orb_services.h"
#include "policy_impl.h"
#include "thread_key.h"

using DOVA::Logger;


using DOVA::this_thread_key;

namespace CORBA {
// The object reference marshaller comes with the static type information
// of references; without it no reference can be read from a reply.
extern StaticTypeInfo *_stc_Object __attribute__((weak));
}  // namespace CORBA

namespace {

// Null until set_process_orb() installs an ORB, and again after destroy() or after that ORB's
// destructor. While it is null, ORB_instance() with create set starts a new ORB.
CORBA::ORB_ptr s_orb = nullptr;  // the process ORB (one reference held)

// The shut-down request of foreign threads: the dispatcher of the process
// ORB, read and written under the process mutex, and the callback its timer
// runs on the ORB's own thread.
CORBA::Dispatcher *s_trigger_disp = nullptr;

// Holds no state of its own: it looks at s_orb when the timer fires, so one static instance serves
// whichever ORB is the process ORB at that moment.
class ShutdownTrigger : public CORBA::DispatcherCallback {
public:
    void callback(CORBA::Dispatcher *, CORBA::Dispatcher::Event ev) override
    {
        // The ORB can go away between the request and the timer, so s_orb is tested again here.
        // Events other than the timer, such as the EvRemove of a dispatcher being deleted, carry
        // no request.
        if (ev != CORBA::Dispatcher::EvTimer || !s_orb)
            return;
        try {
            // shutdown() raises through _check_usable() when the ORB is destroyed or has finished
            // shutting down. The exception stops here so that it does not unwind through the
            // dispatcher that called us.
            s_orb->shutdown(CORBA::FALSE);
        } catch (const CORBA::SystemException &) {
            // shut down or destroyed already
        }
    }
};

ShutdownTrigger s_trigger;

void set_trigger_dispatcher(CORBA::Dispatcher *d)
{
    // orb_shutdown_request() reads the pointer under the same lock, so a foreign thread sees
    // either the old dispatcher or the new one, or null, and finishes with it before the change
    // goes on.
    SignalBlocker lock;
    s_trigger_disp = d;
}


}  // namespace

namespace DOVA {

// These pointers are constant-initialized to null, which happens before dynamic initializers run,
// so a maker stored by another unit's static constructor is not overwritten. A null pointer means
// the service is not available; builtin_service() tests for that before a maker of an initial
// reference is called.
void (*ServiceMakers::root_poa)(CORBA::ORB_ptr) = nullptr;
CORBA::Object_ptr (*ServiceMakers::dynany_factory)() = nullptr;
CORBA::Object_ptr (*ServiceMakers::codec_factory)() = nullptr;
CORBA::BOA_ptr (*ServiceMakers::boa)(CORBA::ORB_ptr, int &, char **) = nullptr;
CORBA::BOA_ptr (*ServiceMakers::boa_of)(CORBA::ObjectAdapter *) = nullptr;

void orb_shutdown_request()
{
    // The lock is held over tm_event() too: ~ORB() clears s_trigger_disp under it before deleting
    // the dispatcher, so the pointer stays good for the whole call. The timer has no delay, and
    // the shut-down itself happens when the dispatcher is next turned. Without a process ORB the
    // request is dropped.
    SignalBlocker lock;
    if (s_trigger_disp)
        s_trigger_disp->tm_event(&s_trigger, 0);
}

// The values' Interface Repository lookup through the process ORB.
static CORBA::ValueDef_ptr repository_value_def(void *orb, const char *repoid)
{
    // The untyped pointer is the ORB that set_process_orb() registered together with this
    // function. The _var gives back the looked-up entry on return, and the caller gets the
    // narrowed reference.
    CORBA::Contained_var c = repository_lookup(static_cast<CORBA::ORB_ptr>(orb), repoid);
    return CORBA::ValueDef::_narrow(c.in());
}

// Used by start-up: the ORB it made becomes the process ORB.
void set_process_orb(CORBA::ORB_ptr orb)
{
    // Takes over the caller's reference without duplicating it, and does not release the ORB that
    // was there before; destroy() therefore saves the old pointer first and releases it
    // afterwards. The trigger dispatcher and the value lookup change along with it, as both would
    // otherwise still point into the former ORB.
    s_orb = orb;
    set_trigger_dispatcher(orb ? orb->dispatcher() : nullptr);
    set_value_def_lookup(orb ? &repository_value_def : nullptr, orb);
}

CORBA::ORB_ptr get_process_orb()
{
    // A borrowed pointer: no reference is added, unlike ORB_instance(), so the caller must not
    // release it.
    return s_orb;
}

IIOPProxy *process_iiop_proxy()
{
    return iiop_proxy(s_orb);
}

IIOPServer *process_iiop_server()
{
    return iiop_server(s_orb);
}

}  // namespace DOVA

namespace CORBA {

// A shutdown another thread asked for, run by the dispatcher on the ORB's
// thread.
class ORB::ShutdownWake : public DispatcherCallback {
public:
    // Keeps a plain pointer and no reference. The ORB owns this object through _shutdown_wake, and
    // a counted reference back would keep the ORB from ever being freed.
    explicit ShutdownWake(ORB *orb) : _orb(orb) {}
    // Called on the requesting thread while the callback reads the flag on the ORB's thread, hence
    // the atomic. If several requests come before the timer fires, the last one decides whether to
    // wait.
    void post(Boolean wait) { _wait.store(wait != FALSE); }
    void callback(Dispatcher *, Dispatcher::Event ev) override
    {
        if (ev != Dispatcher::EvTimer)
            return;
        // The dispatcher is turned here: this is the ORB's thread now.
        _orb->_thread.store(this_thread_key());
        // Goes straight to shutdown_here(). The thread key stored above matters for later calls:
        // perform_work() does not record its thread, so without it a shutdown() made from this
        // thread could be posted once more instead of being carried out.
        try {
            _orb->shutdown_here(_wait.load() ? TRUE : FALSE);
        } catch (const SystemException &) {
            // shut down or destroyed already
        }
    }

private:
    ORB *_orb;
    std::atomic<bool> _wait{false};
};

// The constructing thread counts as the ORB's thread until run() or a wake-up records another.
// _is_stopped starts out true and is cleared by run(), so destroy() asks for a shut-down only when
// a loop is active. _is_shutdown goes from 0 (in use) through 1 (adapters going down) to 2 (done).
ORB::ORB(int &, char **, const char *rcfile)
    : _disp(new DOVA::SelectDispatcher), _tmpl(new IOR), _theid(1), _currentid(0),
      _rcfile(rcfile ? rcfile : ""), _def_manager(nullptr), _is_running(CORBA::FALSE),
      _is_shutdown(0), _is_stopped(CORBA::TRUE), _wait_for_completion(CORBA::FALSE), _fast_rec(nullptr),
      _fast_used(CORBA::FALSE), _thread(this_thread_key())
{
    _shutdown_wake.reset(new ShutdownWake(this));
    // A second pointer to the dispatcher for use by other threads: it is read and changed under
    // the SignalBlocker lock, while _disp is used without it.
    _wake_disp = _disp;
}

ObjectAdapter *ORB::_owned_adapter(const char *oaid) const
{
    // A linear search by adapter id. The adapter found still belongs to the ORB, so the caller
    // must not delete it.
    for (ObjectAdapter *oa : _owned_adapters)
        if (strcmp(oa->get_oaid(), oaid) == 0)
            return oa;
    return nullptr;
}

ORB::~ORB()
{
    // Usually destroy() has cleared these already. The test matters for an ORB that is freed
    // without destroy(), and it leaves the process ORB alone when a different one dies.
    if (s_orb == this) {
        s_orb = nullptr;
        DOVA::set_value_def_lookup(nullptr, nullptr);
    }
    {
        // Foreign threads post their timers under this same lock. Once the block is left, neither
        // orb_shutdown_request() nor shutdown() can reach _disp any more, which is what allows it
        // to be deleted further down.
        SignalBlocker lock;
        if (s_trigger_disp == _disp)
            s_trigger_disp = nullptr;
        _wake_disp = nullptr;
    }
    DOVA::UnixProcess::_dispatcher_changed(_disp, nullptr);
    // The adapters start-up made for this ORB unregister themselves.
    std::vector<ObjectAdapter *> owned;
    // The member list is emptied first, so an adapter that unregisters itself while being deleted
    // does not change the vector being walked. Deletion runs from the last adapter to the first:
    // with three of them, i takes the values 2, 1, 0.
    owned.swap(_owned_adapters);
    for (size_t i = owned.size(); i-- > 0;)
        delete owned[i];

    // _fast_rec counts as a live record only while _fast_used is set; otherwise the pointer is
    // just dropped. _spare_rec below is different again: it is plain storage, given back without
    // running a destructor.
    if (_fast_used)
        delete _fast_rec;
    _fast_rec = nullptr;
    _fast_used = CORBA::FALSE;
    std::map<MsgId, ORBInvokeRec *> recs;
    // Swapped out before the deletes, so that anything a dying record does to _invokes meets an
    // empty map and not the one being iterated.
    recs.swap(_invokes);
    for (std::map<MsgId, ORBInvokeRec *>::iterator it = recs.begin(); it != recs.end(); ++it)
        delete it->second;
    ::operator delete(_spare_rec);
    _spare_rec = nullptr;

    std::map<std::string, Object_ptr> refs;
    // Releasing a reference can run an object's destructor, so the same swap is used here as for
    // the invocation records.
    refs.swap(_init_refs);
    for (std::map<std::string, Object_ptr>::iterator it = refs.begin(); it != refs.end(); ++it)
        CORBA::release(it->second);
    CORBA::release(static_cast<Object_ptr>(_def_manager));
    _def_manager = nullptr;

    // Every callback still registered hears EvRemove.
    delete _disp;
    // The dispatcher goes after the adapters, records and references, which may still use it while
    // they are torn down. The wake callback goes after the dispatcher, because a shut-down request
    // still pending there is told EvRemove and needs a living callback.
    _disp = nullptr;
    _shutdown_wake.reset();
    delete _tmpl;
    _tmpl = nullptr;
}

void ORB::dispatcher_changed(Dispatcher *old_disp, Dispatcher *new_disp)
{
    // Each pointer moves only if it still names the old dispatcher. One that was cleared, or that
    // belongs to another ORB's dispatcher, is left as it is.
    SignalBlocker lock;
    if (s_trigger_disp == old_disp)
        s_trigger_disp = new_disp;
    if (_wake_disp == old_disp)
        _wake_disp = new_disp;
    DOVA::UnixProcess::_dispatcher_changed(old_disp, new_disp);
}

ORB_ptr ORB_instance(const char *id, Boolean create)
{
    // There is one valid id. The comparison is exact, and a null id is refused in the same way as
    // an unknown one.
    if (!id || strcmp(id, "dova-local-orb") != 0) {
        Logger::Line(Logger::Error,
                 std::string("Error: unknown ORB id ") + (id ? id : "") + " in ORB_instance");
        throw INITIALIZE(DOVA::Minor::InitUnknownId, COMPLETED_NO);
    }
    // The caller gets a reference of its own and has to release it. With create false and no
    // process ORB the result is nil, which is not treated as an error.
    if (!create || s_orb)
        return ORB::_duplicate(s_orb);
    // An empty command line, a count of zero and just the closing null, so an ORB started this way
    // takes no options from its caller.
    int argc = 0;
    char *argv[1] = {nullptr};
    return ORB_init(argc, argv, id);
}

// ------------------------------------------------------ TypeCode factories

TypeCode_ptr ORB::create_struct_tc(const char *id, const char *name,
                                   const StructMemberSeq &members)
{
    // This factory and those that follow add one thing to the static TypeCode functions: they
    // refuse to work on an ORB that is destroyed or has completed its shut-down. The TypeCode
    // itself does not depend on the ORB.
    _check_usable();
    return TypeCode::create_struct_tc(id, name, members);
}

TypeCode_ptr ORB::create_union_tc(const char *id, const char *name, TypeCode_ptr disc_type,
                                  const UnionMemberSeq &members)
{
    _check_usable();
    return TypeCode::create_union_tc(id, name, disc_type, members);
}

TypeCode_ptr ORB::create_enum_tc(const char *id, const char *name,
                                 const EnumMemberSeq &members)
{
    _check_usable();
    return TypeCode::create_enum_tc(id, name, members);
}

TypeCode_ptr ORB::create_exception_tc(const char *id, const char *name,
                                      const StructMemberSeq &members)
{
    _check_usable();
    return TypeCode::create_exception_tc(id, name, members);
}

TypeCode_ptr ORB::create_alias_tc(const char *id, const char *name, TypeCode_ptr original_type)
{
    _check_usable();
    return TypeCode::create_alias_tc(id, name, original_type);
}

TypeCode_ptr ORB::create_interface_tc(const char *id, const char *name)
{
    _check_usable();
    return TypeCode::create_interface_tc(id, name);
}

TypeCode_ptr ORB::create_string_tc(ULong bound)
{
    _check_usable();
    return TypeCode::create_string_tc(bound);
}

TypeCode_ptr ORB::create_wstring_tc(ULong bound)
{
    _check_usable();
    return TypeCode::create_wstring_tc(bound);
}

TypeCode_ptr ORB::create_fixed_tc(UShort digits, Short scale)
{
    _check_usable();
    return TypeCode::create_fixed_tc(digits, scale);
}

TypeCode_ptr ORB::create_sequence_tc(ULong bound, TypeCode_ptr element_type)
{
    _check_usable();
    return TypeCode::create_sequence_tc(bound, element_type);
}

TypeCode_ptr ORB::create_recursive_sequence_tc(ULong bound, ULong offset)
{
    _check_usable();
    return TypeCode::create_recursive_sequence_tc(bound, offset);
}

TypeCode_ptr ORB::create_array_tc(ULong length, TypeCode_ptr element_type)
{
    _check_usable();
    return TypeCode::create_array_tc(length, element_type);
}

TypeCode_ptr ORB::create_value_tc(const char *id, const char *name, ValueModifier mod,
                                  TypeCode_ptr concrete_base, const ValueMemberSeq &members)
{
    _check_usable();
    return TypeCode::create_value_tc(id, name, mod, concrete_base, members);
}

TypeCode_ptr ORB::create_value_box_tc(const char *id, const char *name, TypeCode_ptr boxed_type)
{
    _check_usable();
    return TypeCode::create_value_box_tc(id, name, boxed_type);
}

TypeCode_ptr ORB::create_native_tc(const char *id, const char *name)
{
    _check_usable();
    return TypeCode::create_native_tc(id, name);
}

TypeCode_ptr ORB::create_recursive_tc(const char *id)
{
    _check_usable();
    return TypeCode::create_recursive_tc(id);
}

TypeCode_ptr ORB::create_abstract_interface_tc(const char *id, const char *name)
{
    _check_usable();
    return TypeCode::create_abstract_interface_tc(id, name);
}

TypeCode_ptr ORB::create_local_interface_tc(const char *id, const char *name)
{
    _check_usable();
    return TypeCode::create_local_interface_tc(id, name);
}

// ---------------------------------------------------- run loop, shut-down

void ORB::_check_usable() const
{
    // A destroyed ORB is reported before a shut-down one, so an ORB that is both raises
    // OBJECT_NOT_EXIST. State 1 passes on purpose of the order in do_shutdown(): work that
    // finishes while the adapters go down may still call the ORB.
    _check();
    if (_destroyed)
        throw OBJECT_NOT_EXIST(DOVA::Minor::OrbDestroyed, COMPLETED_NO);
    if (_is_shutdown == 2)
        throw BAD_INV_ORDER(DOVA::Minor::OrbShutDown, COMPLETED_NO);
}

void ORB::run()
{
    DOVA::OrbEntry inside;
    _check_usable();
    if (_is_running)
        ::dova_assert(__FILE__, __LINE__);
    // From here on the thread inside run() is the ORB's thread. shutdown() called on it acts
    // directly, while a call on any other thread is posted to the dispatcher.
    _thread.store(this_thread_key());
    _is_running = CORBA::TRUE;
    _is_stopped = CORBA::FALSE;
    // The flag is looked at each time the dispatcher returns, so a shut-down asked for in a
    // callback takes effect after that callback has finished.
    while (!_is_stopped)
        _disp->run(CORBA::FALSE);
    // shutdown_here() leaves this step to us while the loop is active. The adapters are thus shut
    // down from here and not from inside the callback that made the request.
    do_shutdown();
}

void ORB::perform_work()
{
    DOVA::OrbEntry inside;
    _check_usable();
    // Turns the dispatcher once without setting _is_running. A shutdown() made by a callback
    // during this call therefore shuts the adapters down at once, inside the callback.
    _disp->run(CORBA::FALSE);
}

Boolean ORB::work_pending()
{
    DOVA::OrbEntry inside;
    _check_usable();
    return !_disp->idle();
}

void ORB::shutdown(Boolean wait_for_completion)
{
    if (this_thread_key() != _thread.load()) {
        // Another thread (a signal watcher, say) touches nothing of the
        // ORB's state: the dispatcher's wake-up brings the request over.
        SignalBlocker lock;
        // _wake_disp is null once the destructor has begun, and the request is then dropped. The
        // wait flag is stored before the timer is set, so the callback cannot fire with the flag
        // of an earlier request.
        if (_wake_disp) {
            _shutdown_wake->post(wait_for_completion);
            _wake_disp->tm_event(_shutdown_wake.get(), 0);
        }
        // The requesting thread returns immediately even when it asked to wait for completion: the
        // waiting is done on the ORB's thread, in do_shutdown().
        return;
    }
    shutdown_here(wait_for_completion);
}

void ORB::shutdown_here(Boolean wait_for_completion)
{
    _check_usable();
    // The wait flag is kept in a member because do_shutdown() may run later, when run() leaves its
    // loop. Without an active loop nobody else would do that step, so it is done here.
    _wait_for_completion = wait_for_completion;
    _is_stopped = CORBA::TRUE;
    if (!_is_running)
        do_shutdown();
}

void ORB::do_shutdown()
{
    // Runs once per ORB. The test also stops a second entry from an adapter or callback while the
    // first is still turning the dispatcher below.
    if (_is_shutdown != 0)
        return;
    _is_shutdown = 1;
    // The list of awaited adapters must be complete before the first one is told to shut down: an
    // adapter may answer from within its shutdown() call, and answer_shutdown() has to find it in
    // the list.
    if (_wait_for_completion)
        _shutting_down_adapters = _adapters;
    // A copy: adapters may unregister themselves while shutting down.
    std::vector<ObjectAdapter *> oas = _adapters;
    for (size_t i = 0; i < oas.size(); ++i)
        oas[i]->shutdown(_wait_for_completion);
    // Requests still in progress are finished by turning the dispatcher here. Every adapter in the
    // list has to call answer_shutdown(), as the loop ends only when the list is empty.
    if (_wait_for_completion) {
        while (!_shutting_down_adapters.empty())
            _disp->run(CORBA::FALSE);
    }
    // Set last, so that _check_usable() keeps accepting calls until the adapters are done.
    _is_shutdown = 2;
}

void ORB::answer_shutdown(ObjectAdapter *oa)
{
    // An adapter that is not in the list is ignored; that is the normal case when nobody waits,
    // since the list is then empty. The loop is left right after the erase, which shifts the
    // remaining entries.
    for (size_t i = 0; i < _shutting_down_adapters.size(); ++i) {
        if (_shutting_down_adapters[i] == oa) {
            _shutting_down_adapters.erase(_shutting_down_adapters.begin() + i);
            return;
        }
    }
}

void ORB::destroy()
{
    DOVA::OrbEntry inside;
    // The weaker _check() is used because an ORB that has already shut down must still be
    // destroyable; _check_usable() would refuse it.
    _check();
    if (_destroyed)
        throw OBJECT_NOT_EXIST(DOVA::Minor::OrbDestroyed, COMPLETED_NO);
    // True only between the start of run() and a request to stop. Called from a callback inside
    // run(), this merely ends the loop, and the adapters go down when run() reaches do_shutdown().
    if (!_is_stopped)
        shutdown_here(CORBA::TRUE);
    _destroyed = CORBA::TRUE;
    if (Logger::IsLogged(Logger::Info)) {
        DOVAMT::AutoDebugLock lock;
        Logger::Stream(Logger::Info) << "ORB::shutdown : orb_instance->_refcnt() =  "
                                     << (s_orb ? s_orb->_refcnt() : 0) << std::endl;
    }
    if (DOVA::Interception *ic = DOVA::interception())
        ic->destroy_interceptors();
    // References the ORB keeps may hold the ORB in turn (a reference knows
    // its ORB): drop them, or neither would ever be freed.
    std::map<std::string, Object_ptr> refs;
    refs.swap(_init_refs);
    for (std::map<std::string, Object_ptr>::iterator it = refs.begin(); it != refs.end(); ++it)
        CORBA::release(it->second);
    // The member is cleared before the release, so code that runs while the manager is freed does
    // not find a pointer to it in the ORB.
    DomainManager_ptr dm = _def_manager;
    _def_manager = nullptr;
    CORBA::release(static_cast<Object_ptr>(dm));
    DOVA::clear_value_factories();
    // The pointer is saved because set_process_orb() drops it without releasing. The release comes
    // last of all: it may free this very ORB, whose destructor then finds s_orb already null, and
    // no member may be touched after it.
    ORB_ptr o = s_orb;
    if (o)
        o->_destroyed = CORBA::TRUE;
    DOVA::set_process_orb(nullptr);
    CORBA::release(o);
}

// ---------------------------------------------------------- value factories

ValueFactoryBase *ORB::register_value_factory(const char *repoid, ValueFactoryBase *f)
{
    // The factory table belongs to the process and not to this ORB: the calls pass no ORB along,
    // and destroy() empties the table as a whole.
    _check_usable();
    return DOVA::register_value_factory(repoid, f);
}

void ORB::unregister_value_factory(const char *repoid)
{
    _check_usable();
    DOVA::unregister_value_factory(repoid);
}

ValueFactoryBase *ORB::lookup_value_factory(const char *repoid)
{
    _check_usable();
    return DOVA::lookup_value_factory(repoid);
}

// ------------------------------------------------------ initial references

namespace {

// Names that list_initial_services() offers even before anyone has asked for them, provided
// builtin_service() confirms that they can be made.
const char *const builtin_services[] = {"RootPOA",          "POACurrent",   "DynAnyFactory",
                                        "PrincipalCurrent", "CodecFactory", "PICurrent"};

// A service the ORB makes on first request, and whose maker is in this
// program.
bool builtin_service(const char *name)
{
    // Both names depend on one maker, because starting the root POA also provides its current
    // object.
    if (!strcmp(name, "RootPOA") || !strcmp(name, "POACurrent"))
        return DOVA::ServiceMakers::root_poa != nullptr;
    if (!strcmp(name, "DynAnyFactory"))
        return DOVA::ServiceMakers::dynany_factory != nullptr;
    if (!strcmp(name, "CodecFactory"))
        return DOVA::ServiceMakers::codec_factory != nullptr;
    if (!strcmp(name, "PICurrent"))
        return DOVA::interception() != nullptr;
    // PrincipalCurrent is made directly in this unit and needs no maker, so it is available in
    // each program. Any name not handled above ends here as false.
    return !strcmp(name, "PrincipalCurrent");
}

}  // namespace

Object_ptr ORB::resolve_initial_references(const char *name)
{
    _check_usable();
    return _resolve_initial_references(name);
}

Object_ptr ORB::_resolve_initial_references(const char *name)
{
    // Checks less than the public method, so references already kept, and the built-in services,
    // can be had after shut-down. The default-location step still goes through string_to_object(),
    // which refuses then.
    _check();
    if (!name)
        throw ORB_InvalidName();
    // A stored reference wins over both the default location and the built-in makers. The caller
    // gets a duplicate, and the map keeps its own reference.
    std::map<std::string, Object_ptr>::iterator it = _init_refs.find(name);
    if (it != _init_refs.end())
        return Object::_duplicate(it->second);

    // Locality-constrained services exist only in this process: they are
    // made here, never looked up at a default location.
    static const char *const local_only[] = {"DynAnyFactory", "PICurrent", "CodecFactory",
                                             "POACurrent", "RootPOA"};
    bool local = false;
    for (const char *l : local_only)
        local = local || !strcmp(name, l);
    if (!local && !_default_init_ref.empty()) {
        // With a default prefix P, the name NameService is looked up as P/NameService. A nil
        // result falls through to the built-in services, but an exception from the conversion goes
        // to the caller. The object found is not stored, so the next request looks it up again.
        std::string loc = _default_init_ref + "/" + name;
        Object_ptr obj = string_to_object(loc.c_str());
        if (obj)
            return obj;
    }

    Object_ptr made = nullptr;
    const bool known = builtin_service(name);
    if (!known) {
        // nothing to make
    } else if (!strcmp(name, "RootPOA") || !strcmp(name, "POACurrent")) {
        // This maker returns nothing. It has to enter its references into the ORB under their
        // names itself, for the search below to find them.
        DOVA::ServiceMakers::root_poa(this);
    } else if (!strcmp(name, "DynAnyFactory")) {
        made = DOVA::ServiceMakers::dynany_factory();
    } else if (!strcmp(name, "CodecFactory")) {
        made = DOVA::ServiceMakers::codec_factory();
    } else if (!strcmp(name, "PrincipalCurrent")) {
        made = new PrincipalCurrent_impl(this);
    } else if (!strcmp(name, "PICurrent")) {
        made = DOVA::interception()->make_current();
    }
    if (made) {
        // set_initial_reference() keeps a duplicate, so the reference the maker gave us is
        // released right after. Later requests find the object in the map and get the same one.
        set_initial_reference(name, made);
        CORBA::release(made);
    }
    // A known service can end here as well, when its maker entered nothing; the caller then gets
    // the same InvalidName as for an unknown name.
    it = known ? _init_refs.find(name) : _init_refs.end();
    if (it == _init_refs.end()) {
        Logger::Line(Logger::Warning,
                 std::string("Warning: unknown id ") + name + " in resolve_initial_references");
        throw ORB_InvalidName();
    }
    return Object::_duplicate(it->second);
}

ORB::ObjectIdList_ptr ORB::list_initial_services()
{
    _check_usable();
    // Only names that resolve to an object: no nil entry, no built-in
    // service whose unit is not in this program.
    ObjectIdList_ptr l = new ObjectIdList;
    ULong i = 0;
    for (std::map<std::string, Object_ptr>::iterator it = _init_refs.begin();
         it != _init_refs.end(); ++it) {
        if (!it->second)
            continue;
        l->length(i + 1);
        (*l)[i++] = it->first.c_str();
    }
    for (const char *name : builtin_services) {
        // Names already in the map were handled by the first loop, so a service that has been made
        // is not listed twice. A name stored with a nil object appears in neither loop.
        if (_init_refs.count(name) || !builtin_service(name))
            continue;
        l->length(i + 1);
        (*l)[i++] = name;
    }
    return l;
}

void ORB::register_initial_reference(const char *name, Object_ptr obj)
{
    _check_usable();
    if (!obj)
        throw BAD_PARAM(DOVA::Minor::NilInitialReference, COMPLETED_NO);
    // Registration never replaces an entry; set_initial_reference() is the call that does.
    if (!name || _init_refs.count(name))
        throw ORB_InvalidName();
    // A name that the default location can resolve counts as taken too, since registering it would
    // hide that object. The object found is needed for this test alone and is released before the
    // exception.
    if (!_default_init_ref.empty()) {
        std::string loc = _default_init_ref + "/" + name;
        Object_ptr o = string_to_object(loc.c_str());
        if (o) {
            CORBA::release(o);
            throw ORB_InvalidName();
        }
    }
    set_initial_reference(name, obj);
}

Boolean ORB::set_initial_reference(const char *name, Object_ptr obj)
{
    Object_ptr &slot = _init_refs[name ? name : ""];
    // The new reference is duplicated before the old one is released. Setting the object that is
    // already there would otherwise risk freeing it in between.
    Object_ptr old = slot;
    slot = Object::_duplicate(obj);
    CORBA::release(old);
    return CORBA::TRUE;
}

Boolean ORB::set_default_initial_reference(const char *prefix)
{
    // Null clears the prefix, which switches off the default-location step in both resolving and
    // registering.
    _default_init_ref = prefix ? prefix : "";
    return CORBA::TRUE;
}

DomainManager_ptr ORB::get_default_domain_manager()
{
    _check();
    // Made on first request and kept until destroy() or the destructor releases it. A call after
    // destroy() would build a new one, as only _check() guards this method.
    if (!_def_manager) {
        static const ULong defaults[] = {0, 20002, 20004, 20002, 20003, 20005};
        DOVAPolicy::TransportPrefPolicy::ProfileTagSeq prefs;
        prefs.length(6);
        for (ULong i = 0; i < 6; ++i)
            prefs[i] = defaults[i];
        DOVA::DomainManager_impl *dm = new DOVA::DomainManager_impl;
        Policy_ptr tp = new DOVA::TransportPrefPolicy_impl(prefs);
        dm->set_domain_policy(tp);
        // Our own reference to the policy ends once the manager has been given it. The manager's
        // first reference, by contrast, is not released but becomes the one held in _def_manager.
        CORBA::release(static_cast<Object_ptr>(tp));
        _def_manager = dm;
    }
    return DomainManager::_duplicate(_def_manager);
}

// ---------------------------------------------------- reference strings

Object_ptr ORB::string_to_object(const char *s)
{
    _check_usable();
    // The scheme is chosen by a case-sensitive prefix. A null string is reported like an unknown
    // scheme, whereas a known scheme with bad contents gives BadObjrefSyntax or a more specific
    // minor code.
    if (!s)
        throw BAD_PARAM(DOVA::Minor::BadObjrefScheme, COMPLETED_NO);
    if (!strncmp(s, "IOR:", 4)) {
        // Until ior_to_object() is called the IOR is ours to delete; that function takes it over
        // whatever its outcome.
        IOR *ior = new IOR;
        if (!ior->from_string(s)) {
            delete ior;
            throw BAD_PARAM(DOVA::Minor::BadObjrefSyntax, COMPLETED_NO);
        }
        return ior_to_object(ior);
    }
    if (!strncmp(s, "corbaname:", 10))
        return corbaname_to_object(s);
    if (!strncmp(s, "corbaloc:", 9))
        return corbaloc_to_object(s);
    if (!strncmp(s, "iiopname:", 9)) {
        Logger::Line(Logger::Warning, "Warning: use of old iiopname format");
        return iiopname_to_object(s);
    }
    if (!strncmp(s, "iioploc:", 8)) {
        Logger::Line(Logger::Warning, "Warning: use of old iioploc format");
        return iioploc_to_object(s);
    }
    const bool file = !strncmp(s, "file:", 5);
    if (file || !strncmp(s, "http:", 5)) {
        // A file or a page may name another one: bound the chain.
        if (_str_depth >= DOVA::limits().objref_levels)
            throw BAD_PARAM(DOVA::Minor::BadObjrefSyntax, COMPLETED_NO);
        // The depth is lowered by a destructor because the conversion often ends in an exception.
        // With a limit of 2, a file may name a second file that holds an IOR: the depth goes 0, 1,
        // 2. A third file or page named by the second finds the depth at 2 and is refused.
        struct Nested {
            ULong &depth;
            explicit Nested(ULong &d) : depth(d) { ++depth; }
            ~Nested() { --depth; }
        } nested(_str_depth);
        return file ? file_to_object(s) : http_to_object(s);
    }
    throw BAD_PARAM(DOVA::Minor::BadObjrefScheme, COMPLETED_NO);
}

namespace {

// URL-decoded octets of text; a malformed escape is a syntax error.
std::vector<Octet> url_octets(const std::string &text)
{
    ULong len = 0;
    Octet *key = dova_url_decode(text.c_str(), len);
    if (!key)
        throw BAD_PARAM(DOVA::Minor::BadObjrefSyntax, COMPLETED_NO);
    // The decoded length is used instead of a terminator, since an object key may contain zero
    // octets. The copy lets the decoder's buffer be freed here, so callers have nothing to clean
    // up.
    std::vector<Octet> v(key, key + len);
    CORBA::string_free(reinterpret_cast<char *>(key));
    return v;
}

// "addresses/key" of the URL forms: the part before the first slash, and
// the part after it (empty when there is no slash).  True when there is a
// slash.
bool split_at_slash(const std::string &text, std::string &head, std::string &tail)
{
    // Only the first slash counts: "h:1/a/b" gives the head "h:1" and the tail "a/b". Without a
    // slash, substr() with npos takes the whole text as head.
    std::string::size_type slash = text.find('/');
    head = text.substr(0, slash);
    tail = slash == std::string::npos ? std::string() : text.substr(slash + 1);
    return slash != std::string::npos;
}

// Each item of a comma-separated list, in order (an empty list is one
// empty item).
template <class F>
void for_each_item(const std::string &list, F f)
{
    std::string::size_type pos = 0;
    // The comparison includes the end position, so that a trailing comma yields a last empty item:
    // "a," gives "a" and then an empty one. Setting pos to one past the size ends the loop.
    while (pos <= list.size()) {
        std::string::size_type comma = list.find(',', pos);
        f(list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
        pos = comma == std::string::npos ? list.size() + 1 : comma + 1;
    }
}

// A decimal number of digits only, at most max: the ports and versions of
// reference strings.  No sign, no blank, no wrap-around.
bool decimal(const std::string &text, ULong max, ULong &value)
{
    if (text.empty())
        return false;
    ULong v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        // v is at most max before each step, so for the limits used here the multiplication cannot
        // overflow. For "70000" with max 65535, v grows 7, 70, 700, 7000, 70000 and is refused at
        // the last digit. Leading zeros are accepted.
        v = v * 10 + ULong(c - '0');
        if (v > max)
            return false;
    }
    value = v;
    return true;
}

// The port after a host; anything but 0 to 65535 is a bad address.
UShort port_of(const std::string &text)
{
    ULong port;
    // Empty text is no number either, so an address ending in a bare colon is refused and does not
    // fall back on the default port.
    if (!decimal(text, 65535, port))
        throw BAD_PARAM(DOVA::Minor::BadObjrefAddress, COMPLETED_NO);
    return UShort(port);
}

}  // namespace

void ORB::add_iiop_address(IOR *ior, const std::string &addr, UShort default_port,
                           bool empty_host_is_own, ULong bad_addr_minor,
                           const std::vector<Octet> &key)
{
    // Parses [major.minor@]host[:port] from left to right and adds one profile to the IOR. The
    // callers choose the default port and whether a missing host means this machine; each address
    // of a list goes through here with the same key.
    std::string a = addr;
    // The version is packed with the major number in the high octet, so this default is 1.0 and
    // "1.2@" becomes 0x0102.
    UShort version = 0x0100;
    std::string::size_type at = a.find('@');
    if (at != std::string::npos) {
        // "major.minor", each an octet.
        const std::string v = a.substr(0, at);
        std::string::size_type dot = v.find('.');
        ULong major, minor;
        // Refuses a version without a dot, with anything but digits, or with a part above 255, as
        // either part has to fit in one octet of the packed value. A second dot ends up in the
        // minor part and fails the digit test.
        if (dot == std::string::npos || !decimal(v.substr(0, dot), 255, major) ||
            !decimal(v.substr(dot + 1), 255, minor) || major == 0)
            throw BAD_PARAM(DOVA::Minor::BadObjrefAddress, COMPLETED_NO);
        version = UShort(major << 8 | minor);
        a = a.substr(at + 1);
    }
    std::string host = a;
    UShort port = default_port;
    // The first colon separates the port. A further colon would be part of the port text and is
    // refused there.
    std::string::size_type colon = a.find(':');
    if (colon != std::string::npos) {
        host = a.substr(0, colon);
        port = port_of(a.substr(colon + 1));
    }
    if (host.empty() && empty_host_is_own)
        host = DOVA::InetAddress::hostname();
    // Construction turns the host text into an address, and valid() tells whether that worked. The
    // minor code comes from the caller, so each format can report the failure its own way.
    DOVA::InetAddress ia(host.c_str(), port, DOVA::InetAddress::STREAM);
    if (!ia.valid())
        throw BAD_PARAM(bad_addr_minor, COMPLETED_NO);
    // Taking the address of the first element of an empty vector is undefined, hence the null
    // pointer for an empty key.
    ior->add_profile(new DOVA::IIOPProfile(key.empty() ? nullptr : &key[0], Long(key.size()), ia,
                                           MultiComponent(), version));
}

Object_ptr ORB::corbaloc_to_object(const char *s)
{
    std::string addrs, keytext;
    // Skips the nine characters of "corbaloc:". The key is split off and decoded before the
    // addresses are looked at, because both the rir: form and the address list use it.
    const bool has_key = split_at_slash(s + 9, addrs, keytext);
    std::vector<Octet> key = url_octets(keytext);

    if (!addrs.compare(0, 4, "rir:")) {
        // rir: asks this ORB's own initial references, so it must stand alone and cannot be one
        // item of an address list. In "rir:/X" the decoded key X is the service name, and without
        // one NameService is used.
        if (addrs.find(',') != std::string::npos)
            throw BAD_PARAM(DOVA::Minor::BadObjrefSyntax, COMPLETED_NO);
        std::string name(key.begin(), key.end());
        try {
            return resolve_initial_references(name.empty() ? "NameService" : name.c_str());
        } catch (const ORB_InvalidName &) {
            // A reference string that names nothing is a failed conversion,
            // not the user exception of another operation.
            throw BAD_PARAM(DOVA::Minor::ObjrefNotResolved, COMPLETED_NO);
        }
    }

    // An IIOP address names a server, the key the object in it.
    if (!addrs.empty() && (!has_key || key.empty()))
        throw BAD_PARAM(DOVA::Minor::BadObjrefAddress, COMPLETED_NO);
    // Owned here until the last address is parsed, so an exception from any item frees the IOR
    // together with the profiles added so far.
    std::unique_ptr<IOR> ior(new IOR);
    if (!addrs.empty())
        for_each_item(addrs, [&](std::string a) {
            // An item has to begin with "iiop:" or just ":", and both forms lead to the same
            // parsing: "iiop:1.2@h:5" and ":1.2@h:5" are equal. An empty item, as left by a double
            // comma, matches neither and is a syntax error.
            if (!a.compare(0, 5, "iiop:"))
                a = a.substr(5);
            else if (!a.compare(0, 1, ":"))
                a = a.substr(1);
            else
                throw BAD_PARAM(DOVA::Minor::BadObjrefSyntax, COMPLETED_NO);
            add_iiop_address(ior.get(), a, 2809, false, DOVA::Minor::BadObjrefAddress, key);
        });
    return ior_to_object(ior.release());
}

Object_ptr ORB::iioploc_to_object(const char *s)
{
    if (strncmp(s, "iioploc://", 10) != 0)
        throw BAD_PARAM(DOVA::Minor::BadObjrefSyntax, COMPLETED_NO);
    std::string addrs, keytext;
    // Unlike corbaloc, the addresses in this format carry no protocol prefix, the default port is
    // 9999, and a missing host stands for this machine. The key remains mandatory.
    const bool has_key = split_at_slash(s + 10, addrs, keytext);
    std::vector<Octet> key = url_octets(keytext);
    if (!has_key || key.empty())
        throw BAD_PARAM(DOVA::Minor::BadObjrefAddress, COMPLETED_NO);
    if (addrs.empty())
        addrs = DOVA::InetAddress::hostname();
    std::unique_ptr<IOR> ior(new IOR);
    for_each_item(addrs, [&](const std::string &a) {
        add_iiop_address(ior.get(), a, 9999, true, DOVA::Minor::BadObjrefAddress, key);
    });
    return ior_to_object(ior.release());
}

Object_ptr ORB::resolve_str(Object_ptr nc, const std::string &name, ULong fail_minor)
{
    // The symbol is weak: if no linked unit defines it, its address is null and it must not be
    // read. That is why the address is tested before the value.
    StaticTypeInfo *om = &_stc_Object ? _stc_Object : nullptr;
    if (!om)  // no reply could be read: the lookup fails
        throw BAD_PARAM(fail_minor, COMPLETED_NO);
    char *nm = CORBA::string_dup(name.c_str());
    Object_ptr res = nullptr;
    // The StaticAny objects refer to nm and res by address, so the result is written straight into
    // res. Both variables must outlive the request, which is why nm is freed only after the
    // request is released.
    StaticAny arg(_stc_string, &nm);
    StaticAny result(om, &res);
    StaticRequest *req = nullptr;
    bool failed = false;
    try {
        req = new StaticRequest(nc, "resolve_str");
        req->add_in_arg(&arg);
        req->set_result(&result);
        req->invoke();
        // An exception sent back by the naming service and a failure to make the call are treated
        // alike: either becomes BAD_PARAM with the minor code the caller chose.
        failed = req->exception() != nullptr;
    } catch (...) {
        failed = true;
    }
    CORBA::release(req);
    CORBA::string_free(nm);
    if (failed) {
        CORBA::release(res);
        throw BAD_PARAM(fail_minor, COMPLETED_NO);
    }
    return res;
}

Object_ptr ORB::corbaname_to_object(const char *s)
{
    std::string rest(s + 10);
    // The split at '#' comes first, so slashes in the name are not taken for the start of an
    // object key. For "corbaname::h:2809#a/b" the location is ":h:2809", which has no slash, and
    // the string resolved is "corbaloc::h:2809/NameService" with the name "a/b".
    std::string::size_type hash = rest.find('#');
    std::string loc = rest.substr(0, hash);
    std::string name = hash == std::string::npos ? std::string() : rest.substr(hash + 1);
    std::string cl = "corbaloc:" + loc;
    if (loc.find('/') == std::string::npos)
        cl += "/NameService";
    Object_var nc = string_to_object(cl.c_str());
    // Without a name the naming context itself is the answer. _retn() hands its reference to the
    // caller, so the _var does not release it.
    if (name.empty())
        return nc._retn();
    std::vector<Octet> n = url_octets(name);
    return resolve_str(nc.in(), std::string(n.begin(), n.end()), DOVA::Minor::ObjrefNotResolved);
}

Object_ptr ORB::iiopname_to_object(const char *s)
{
    if (strncmp(s, "iiopname://", 11) != 0)
        throw BAD_PARAM(DOVA::Minor::BadObjrefSyntax, COMPLETED_NO);
    std::string addrs, name;
    split_at_slash(s + 11, addrs, name);
    std::string loc = "iioploc://" + addrs + "/NameService";
    Object_var nc = string_to_object(loc.c_str());
    if (!nc.in() || name.empty())
        return nc._retn();
    Object_var res = resolve_str(nc.in(), name, DOVA::Minor::BadObjrefAddress);
    if (!res.in() || !res->_ior())
        return Object::_nil();
    // The reference is built anew from a copy of the IOR, since res still owns the original. Going
    // through ior_to_object() yields the skeleton if the object turns out to be served in this
    // process.
    return ior_to_object(new IOR(*res->_ior()));
}

namespace {

// One "http:" fetch as a whole: the connect and every read and write end
// by the same deadline.
class Fetch {
public:
    // The clock starts at construction, so slow steps use up the time of the later ones. A server
    // that sends one octet at a time cannot stretch the fetch.
    Fetch() : _fd(-1), _deadline(OSMisc::monotonic_ms() + DOVA::limits().objref_fetch_ms) {}
    ~Fetch()
    {
        if (_fd >= 0)
            ::close(_fd);
    }

    bool connect(const struct sockaddr_in &sin)
    {
        // Non-blocking, because the time limits are enforced by poll() in ready(); a blocking
        // connect would wait for as long as the system likes.
        _fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (_fd < 0)
            return false;
        if (::connect(_fd, reinterpret_cast<const struct sockaddr *>(&sin), sizeof(sin)) == 0)
            return true;
        if (errno != EINPROGRESS)
            return false;
        // Connecting has its own limit, cut down to the overall deadline if that comes sooner.
        const CORBA::LongLong connect_end =
            std::min(_deadline, OSMisc::monotonic_ms() + DOVA::limits().objref_connect_ms);
        if (!ready(POLLOUT, connect_end))
            return false;
        // A socket also becomes writable when the connection attempt has failed, so the outcome
        // has to be read from SO_ERROR.
        int err = 0;
        socklen_t len = sizeof(err);
        return ::getsockopt(_fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    }

    bool send_all(const std::string &data)
    {
        size_t sent = 0;
        while (sent < data.size()) {
            if (!ready(POLLOUT, _deadline))
                return false;
            // May take only part of the data, so the loop continues from the octets sent.
            // MSG_NOSIGNAL turns a closed connection into an error return where SIGPIPE could end
            // the process.
            ssize_t n = ::send(_fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            if (n <= 0)
                return false;
            sent += size_t(n);
        }
        return true;
    }

    // Everything up to the end of the stream, at most limit octets.
    bool receive_all(std::string &reply, size_t limit)
    {
        char buf[256];
        for (;;) {
            if (!ready(POLLIN, _deadline))
                return false;
            ssize_t n = ::recv(_fd, buf, sizeof(buf), 0);
            if (n == 0)
                return true;
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            // reply never grows beyond limit, so the subtraction cannot wrap around. With a limit
            // of 300 and 256 octets held, a piece of 50 exceeds the 44 left, and the fetch fails
            // as a whole without keeping a shortened text.
            if (n < 0 || size_t(n) > limit - reply.size())
                return false;
            reply.append(buf, size_t(n));
        }
    }

private:
    bool ready(short events, CORBA::LongLong end)
    {
        for (;;) {
            // The time left is computed afresh in each round, so an interrupted poll() does not
            // start the wait over.
            CORBA::LongLong left = end - OSMisc::monotonic_ms();
            if (left <= 0)
                return false;
            struct pollfd p = {_fd, events, 0};
            // The cap keeps the value within an int; after a capped wait the loop simply polls for
            // the rest. An error or hang-up also counts as ready, and the send or receive that
            // follows reports it.
            int r = ::poll(&p, 1, int(std::min<CORBA::LongLong>(left, 1000000)));
            if (r > 0)
                return true;
            if (r < 0 && errno != EINTR)
                return false;
        }
    }

    int _fd;
    CORBA::LongLong _deadline;
};

}  // namespace

Object_ptr ORB::http_to_object(const char *s)
{
    if (strncmp(s, "http://", 7) != 0)
        throw BAD_PARAM(DOVA::Minor::BadObjrefSyntax, COMPLETED_NO);
    std::string rest(s + 7);
    std::string::size_type slash = rest.find('/');
    std::string hostpart = rest.substr(0, slash);
    // The path keeps its leading slash, and a URL without one asks for "/".
    std::string path = slash == std::string::npos ? std::string("/") : rest.substr(slash);
    std::string host = hostpart;
    UShort port = 80;
    std::string::size_type colon = hostpart.find(':');
    if (colon != std::string::npos) {
        host = hostpart.substr(0, colon);
        port = port_of(hostpart.substr(colon + 1));
    }
    DOVA::InetAddress addr(host.c_str(), port, DOVA::InetAddress::STREAM);
    if (!addr.valid())
        throw BAD_PARAM(DOVA::Minor::BadObjrefAddress, COMPLETED_NO);

    std::string reply;
    {
        // The block closes the connection before the reply is converted, so a chain of pages does
        // not hold one socket open per level.
        Fetch f;
        if (!f.connect(addr.sockaddr()))
            throw BAD_PARAM(DOVA::Minor::BadObjrefAddress, COMPLETED_NO);
        if (!f.send_all("GET " + path + "\r\n\r\n") ||
            !f.receive_all(reply, DOVA::limits().objref_text))
            throw BAD_PARAM(DOVA::Minor::ObjrefNotResolved, COMPLETED_NO);
    }
    // Trailing line ends go first, as otherwise the last line found below would be empty. The
    // reply "text\r\nIOR:00\r\n" becomes "IOR:00"; headers or text before the last line are
    // skipped.
    while (!reply.empty() && (reply.back() == '\r' || reply.back() == '\n'))
        reply.pop_back();
    std::string::size_type eol = reply.find_last_of("\r\n");
    if (eol != std::string::npos)
        reply = reply.substr(eol + 1);
    return string_to_object(reply.c_str());
}

Object_ptr ORB::file_to_object(const char *s)
{
    if (strncmp(s, "file://", 7) != 0)
        throw BAD_PARAM(DOVA::Minor::BadObjrefSyntax, COMPLETED_NO);
    std::string rest(s + 7);
    std::string::size_type slash = rest.find('/');
    if (slash == std::string::npos)
        throw BAD_PARAM(DOVA::Minor::BadObjrefSyntax, COMPLETED_NO);
    std::string host = rest.substr(0, slash), path = rest.substr(slash);
    if (!host.empty() && host != "localhost" && host != "127.0.0.1") {
        // This host under another name: the two must meet in one address.
        DOVA::InetAddress h(host.c_str(), 0), me("localhost", 0);
        if (!h.valid() || !me.valid() || h.ipaddr() != me.ipaddr())
            throw BAD_PARAM(DOVA::Minor::BadObjrefAddress, COMPLETED_NO);
    }
    std::vector<Octet> p = url_octets(path);
    std::string fname(p.begin(), p.end());
    // Only a regular file: a FIFO or a device could keep the reader
    // waiting or feed it without end.  Opening does not wait for a FIFO's
    // writer.
    // The exception cannot carry the file's name or the system's reason:
    // the user is told them.
    auto refuse = [&fname](const std::string &why) {
        // Always leaves by the exception, so the code after a call to refuse() runs only when the
        // test before it passed. A descriptor that is already open has to be closed first.
        Logger::Tell(Logger::Error, "Error: cannot read the reference in file " + fname + ": " + why);
        throw BAD_PARAM(DOVA::Minor::BadObjrefAddress, COMPLETED_NO);
    };
    int fd = ::open(fname.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        refuse(strerror(errno));
    struct stat st;
    // The open descriptor is examined and not the name, so the test applies to the very file that
    // is read, even if the name is given to another one meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        refuse("not a regular file");
    }
    // A reference string is short; a huge file is not one.
    const size_t limit = DOVA::limits().objref_text;
    std::string text;
    char buf[256];
    ssize_t n;
    bool too_long = false;
    while ((n = ::read(fd, buf, sizeof(buf))) > 0 || (n < 0 && errno == EINTR)) {
        if (n < 0)
            continue;
        // text stays within limit, so the subtraction cannot wrap. The excess is only noted here,
        // and the exception waits until the descriptor has been closed.
        if (size_t(n) > limit - text.size()) {
            too_long = true;
            break;
        }
        text.append(buf, size_t(n));
    }
    ::close(fd);
    if (too_long) {
        Logger::Tell(Logger::Error, "Error: the reference in file " + fname + " is longer than " +
                                      std::to_string(limit) + " octets");
        throw BAD_PARAM(DOVA::Minor::BadObjrefSyntax, COMPLETED_NO);
    }
    // An editor's final line end is removed. Unlike the http form, the rest is taken whole, so the
    // file must hold nothing but the reference.
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
        text.pop_back();
    return string_to_object(text.c_str());
}

char *ORB::object_to_string(Object_ptr obj)
{
    _check_usable();
    // Nil has a string form of its own, that of an IOR without profiles. An object without IOR
    // exists in this process alone and cannot be written down, hence MARSHAL. The caller owns the
    // returned string.
    if (!obj)
        return CORBA::string_dup(IOR().stringify().c_str());
    if (!obj->_check_nothrow())
        throw OBJECT_NOT_EXIST(DOVA::Minor::Unspecified, COMPLETED_NO);
    if (!obj->_ior())
        throw MARSHAL(DOVA::Minor::LocalObjectMarshal, COMPLETED_NO);
    return CORBA::string_dup(obj->_ior()->stringify().c_str());
}

Object_ptr ORB::ior_to_object(IOR *ior)
{
    // Takes ownership of the IOR in each case. Without a profile there is nothing to reach, so it
    // is deleted and the result is nil; from the next step on the new object owns it.
    if (!ior->profile(IORProfile::TAG_ANY, CORBA::FALSE)) {
        delete ior;
        return Object::_nil();
    }
    Object_ptr obj = new Object(ior, this);
    try {
        obj->_setup_domains(Object::_nil());
    } catch (...) {
        CORBA::release(obj);
        throw;
    }
    // An object served in this process is replaced by its skeleton, so calls on the reference can
    // go to it directly. If the adapter has none to give, the plain reference is returned.
    ObjectAdapter *oa = get_oa(obj);
    if (oa && oa->is_local()) {
        Object_ptr skel = oa->skeleton(obj);
        if (skel) {
            CORBA::release(obj);
            return skel;
        }
    }
    return obj;
}

Boolean ORB::is_impl(Object_ptr obj)
{
    if (!obj)
        return CORBA::FALSE;
    ObjectAdapter *oa = get_oa(obj);
    if (!oa || !oa->is_local())
        return CORBA::FALSE;
    // True only if obj is the skeleton itself; a plain reference to an object served here gives
    // false. skeleton() returns a reference of its own, which is released after the comparison.
    Object_ptr skel = oa->skeleton(obj);
    Boolean r = skel == obj;
    CORBA::release(skel);
    return r;
}

namespace {

// One boolean-valued query; false when the request could not be made.
// The exception the object answered with, if any, goes to ex; with
// keep_raised, so does one that the invocation itself raised.
Boolean boolean_query(Object_ptr obj, const char *op, const char *arg, Exception *&ex,
                      bool keep_raised = false)
{
    ex = nullptr;
    Boolean b = FALSE;
    char *a = arg ? CORBA::string_dup(arg) : nullptr;
    StaticAny in(_stc_string, &a);
    StaticAny res(_stc_boolean, &b);
    StaticRequest *req = nullptr;
    try {
        req = new StaticRequest(obj, op);
        if (a)
            req->add_in_arg(&in);
        req->set_result(&res);
        req->invoke();
        // The exception belongs to the request, which is released below, so the caller gets a
        // clone and has to free it.
        if (Exception *e = req->exception())
            ex = e->_clone();
    } catch (Exception &e) {
        // The reply may already have been written to b before the failure, so it is set back.
        // Unless keep_raised is set, the caller cannot tell this from a plain answer of false.
        b = FALSE;
        if (keep_raised && !ex)
            ex = e._clone();
    } catch (...) {
        // Failures of the invocation itself are not the object's answer.
        b = FALSE;
    }
    CORBA::release(req);
    CORBA::string_free(a);
    return b;
}

}  // namespace

Boolean ORB::is_a(Object_ptr obj, const char *repoid)
{
    if (!obj || !repoid)
        return FALSE;
    const char *have = obj->_ior() ? obj->_ior()->objid() : "";
    std::string key;
    // The key joins the type id in the reference with the one asked for, so references of the same
    // type share an answer. Without a type id there is nothing to share by, and the cache is
    // passed over.
    if (*have) {
        key = std::string(have) + "$" + repoid;
        for (size_t i = 0; i < _isa_cache.size(); ++i) {
            if (_isa_cache[i] == key) {
                // Moves the hit to the front and keeps the others in order: [A, B, C] with a hit
                // on C becomes [C, A, B]. The last entry is thus the one unused for longest, and
                // it is dropped when there are more than 50.
                std::rotate(_isa_cache.begin(), _isa_cache.begin() + i,
                            _isa_cache.begin() + i + 1);
                return TRUE;
            }
        }
    }
    Exception *ex = nullptr;
    Boolean r = boolean_query(obj, "_is_a", repoid, ex);
    if (ex) {
        std::unique_ptr<Exception> hold(ex);
        hold->_throwit();
    }
    // Only positive answers are remembered; a negative one is asked for again next time. A
    // reference that came without a type id takes on the confirmed one, so later questions can use
    // the cache.
    if (r) {
        if (!key.empty()) {
            _isa_cache.insert(_isa_cache.begin(), key);
            if (_isa_cache.size() > 50)
                _isa_cache.pop_back();
        } else if (obj->_ior()) {
            obj->_ior()->objid(repoid);
        }
    }
    return r;
}

Boolean ORB::non_existent(Object_ptr obj)
{
    if (!obj)
        return FALSE;
    Exception *ex = nullptr;
    // Failures of the invocation are kept here, unlike in is_a(): false would claim that the
    // object exists, when in fact nobody answered.
    Boolean r = boolean_query(obj, "_non_existent", nullptr, ex, true);
    if (!ex)
        return r;
    std::unique_ptr<Exception> hold(ex);
    // Only an object that is known to be gone does not exist; one that
    // cannot be reached now (TRANSIENT, COMM_FAILURE ...) may well exist.
    if (OBJECT_NOT_EXIST::_downcast(ex))
        return TRUE;
    // The operation declares no user exceptions, so one that arrives is reported as UNKNOWN.
    // System exceptions are raised again as they came.
    if (!SystemException::_downcast(ex))
        throw UNKNOWN(DOVA::Minor::UnlistedUserException, COMPLETED_MAYBE);
    hold->_throwit();
    return FALSE;  // not reached: _throwit raises
}

// ------------------------------------------- dynamic invocation factories

void ORB::create_list(Long count, NVList_out list)
{
    _check_usable();
    // Tested before the conversion to unsigned, where -1 would turn into a huge count.
    if (count < 0)
        throw BAD_PARAM(DOVA::Minor::Unspecified, COMPLETED_NO);
    list = new NVList(ULong(count));
}

void ORB::create_operation_list(OperationDef_ptr op, NVList_out list)
{
    _check_usable();
    // Cleared first, so that the caller does not see an old pointer when one of the exceptions
    // below is raised. The list is built in a _var, which frees a half-filled one, and is handed
    // over at the end.
    list = nullptr;
    if (!op)
        throw BAD_PARAM(DOVA::Minor::Unspecified, COMPLETED_NO);
    ParDescriptionSeq_var params = op->params();
    NVList_var l = new NVList(params->length());
    for (ULong i = 0; i < params->length(); ++i) {
        const ParameterDescription &p = params[i];
        Flags f;
        switch (p.mode) {
        case PARAM_IN:
            f = ARG_IN;
            break;
        case PARAM_OUT:
            f = ARG_OUT;
            break;
        case PARAM_INOUT:
            f = ARG_INOUT;
            break;
        default:
            // A repository's answer is peer input: a mode it cannot mean.
            Logger::Line(Logger::Warning, "create_operation_list: parameter " + std::to_string(i) +
                                          " has mode " + std::to_string(ULong(p.mode)));
            // COMPLETED_YES, because the repository call that fetched the parameters has already
            // been carried out.
            throw MARSHAL(DOVA::Minor::IrBadParameterMode, COMPLETED_YES);
        }
        NamedValue_ptr nv = l->add_item("", f);
        // Only the type is set; the entries have empty names, and the values are left for the
        // caller to fill in. A parameter without a type code keeps the item's initial type.
        if (p.type.in())
            nv->value()->set_type(p.type.in());
    }
    list = l._retn();
}

void ORB::create_named_value(NamedValue_out nv)
{
    _check_usable();
    nv = new NamedValue;
}

void ORB::create_exception_list(ExceptionList_out el)
{
    _check_usable();
    el = new ExceptionList;
}

void ORB::create_context_list(ContextList_out cl)
{
    _check_usable();
    cl = new ContextList;
}

void ORB::create_environment(Environment_out env)
{
    _check_usable();
    env = new Environment(nullptr);
}

void ORB::get_default_context(Context_out ctx)
{
    _check_usable();
    ctx = new Context("", nullptr);
}

char *ORB::tag_to_string(const ObjectTag &tag)
{
    // string_alloc() reserves room for the terminator beyond the given length, so writing at index
    // length() stays inside the buffer.
    char *s = CORBA::string_alloc(tag.length());
    for (ULong i = 0; i < tag.length(); ++i)
        s[i] = char(tag[i]);
    s[tag.length()] = 0;
    return s;
}

ORB::ObjectTag *ORB::string_to_tag(const char *s)
{
    ObjectTag *t = new ObjectTag;
    // A null string gives an empty tag. The terminator is not part of the tag, so "ab" becomes two
    // octets.
    ULong n = s ? ULong(strlen(s)) : 0;
    t->length(n);
    for (ULong i = 0; i < n; ++i)
        (*t)[i] = Octet(s[i]);
    return t;
}

// ------------------------------------------------------- service information

Boolean ORB::get_service_information(ServiceType, ServiceInformation_out info)
{
    _check();
    // No service type is known here, so the answer is false for each of them, with the out
    // parameter set to null.
    info = nullptr;
    return FALSE;
}

}  // namespace CORBA
