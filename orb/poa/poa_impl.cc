// The POA's life cycle and policies, its servant managers, and the
// activation and reference operations.
#include "poa_impl.h"

#include <cstring>
#include <ostream>

#include <dova/ior.h>
#include <dova/logger.h>

#include "orb_services.h"
#include "os-misc.h"
#include "pi_impl.h"
#include "policy_impl.h"
#include "poa_options.h"

namespace DOVAPOA {

// Created by the root POA's constructor and released in its destructor, so it is null outside the
// root's lifetime. in_upcall_on and servant_to_id test it for null before asking it anything.
POACurrent_impl *POA_impl::current = nullptr;
// Process id and start time, set once by the root POA's constructor. Process 4711 started at
// second 1700000000 gives "/4711/1700000000". The root uses it as its own adapter id, transient
// POAs put it before theirs, and new_system_id puts it before ids in persistent POAs.
std::string POA_impl::oaprefix;
std::string POA_impl::impl_name;
CORBA::POAMediator_ptr POA_impl::poamed = nullptr;
CORBA::IOR *POA_impl::poamed_ior = nullptr;
// Keeps activate_impl down to one call per mediator registration: poa_manager_callback sets it on
// the first change to ACTIVE, and find_mediator clears it after registering.
bool POA_impl::ever_been_active = false;
UniqueIdGenerator POA_impl::idfactory("_");
// Counts transient POAs, apart from idfactory, which supplies system object ids and is shared by
// all POAs in the process.
UniqueIdGenerator POA_impl::poauid;

namespace {

const char SA_ID[] = "IDL:omg.org/PortableServer/ServantActivator:1.0";
const char SL_ID[] = "IDL:omg.org/PortableServer/ServantLocator:1.0";

void log_error(const std::string &text)
{
    if (DOVA::Logger::IsLogged(DOVA::Logger::POA)) {
        DOVAMT::AutoDebugLock lock;
        DOVA::Logger::Stream(DOVA::Logger::POA) << text << std::endl;
    }
}

// The servant reference a call took, given back on every way out.
struct ServantRef {
    explicit ServantRef(PortableServer::ServantBase *s) : s(s) {}
    ~ServantRef()
    {
        if (s)
            s->_remove_ref();
    }
    PortableServer::ServantBase *s;
};

}  // namespace

// Index from adapter id to live POA. The pointers are not counted: the constructors add an entry
// and destroy erases it. Being a local static, the map is built on first use and so does not
// depend on the initialisation order of other source files.
std::map<std::string, POA_impl *> &POA_impl::all_poas()
{
    static std::map<std::string, POA_impl *> m;
    return m;
}

// Gives a borrowed pointer, or null for an adapter id this process does not serve, such as that of
// a transient POA from an earlier run, whose id carries another process id and time.
POA_impl *POA_impl::find_by_oaid(const std::string &oaid)
{
    auto it = all_poas().find(oaid);
    return it == all_poas().end() ? nullptr : it->second;
}

// ------------------------------------------------------------ life cycle

POA_impl::POA_impl(CORBA::ORB_ptr orb)
    : _thread(PortableServer::ORB_CTRL_MODEL), _lifespan(PortableServer::TRANSIENT),
      _uniqueness(PortableServer::UNIQUE_ID), _assignment(PortableServer::SYSTEM_ID),
      _implicit(PortableServer::IMPLICIT_ACTIVATION), _retention(PortableServer::RETAIN),
      _processing(PortableServer::USE_ACTIVE_OBJECT_MAP_ONLY), _name("RootPOA"),
      _parent(nullptr), _manager(new POAManager_impl), _default_servant(nullptr),
      _sm_servant(nullptr), _destroyed(false), _orb(orb), _state(PortableServer::POAManager::HOLDING),
      _registered_oa(false)
{
    _ref();  // the self-reference, released by destroy
    current = new POACurrent_impl(orb);
    oaprefix = "/" + std::to_string(OSMisc::getpid()) + "/" +
               std::to_string(long(OSMisc::gettime().tv_sec));
    // The bare prefix is the root's id. Transient children append "/" and a fresh id to it, so
    // they cannot clash with the root.
    _oaid = oaprefix;
    const char *impl = poaopts()["-POAImplName"];
    impl_name = impl ? impl : "Default";

    // make_root_poa tests this global, which is what keeps a second root from being built while
    // this one lives.
    PortableServer::_the_root_poa = this;
    all_poas()[_oaid] = this;
    _manager->add_managed_poa(this);
    orb->set_initial_reference("RootPOA", this);
    // Only the root registers with the ORB. The flag that follows lets destroy undo exactly this,
    // and stays false in child POAs.
    orb->register_oa(this);
    _registered_oa = true;
    make_template();
}

POA_impl::POA_impl(const char *name, PortableServer::POAManager_ptr mgr,
                   const CORBA::PolicyList &policies, POA_impl *parent, CORBA::ORB_ptr orb)
    : _thread(PortableServer::ORB_CTRL_MODEL), _lifespan(PortableServer::TRANSIENT),
      _uniqueness(PortableServer::UNIQUE_ID), _assignment(PortableServer::SYSTEM_ID),
      _implicit(PortableServer::NO_IMPLICIT_ACTIVATION), _retention(PortableServer::RETAIN),
      _processing(PortableServer::USE_ACTIVE_OBJECT_MAP_ONLY), _name(name), _parent(parent),
      _manager(nullptr), _default_servant(nullptr), _sm_servant(nullptr), _destroyed(false),
      _orb(orb), _state(PortableServer::POAManager::HOLDING), _registered_oa(false)
{
    // Must come first: an InvalidPolicy thrown here leaves the constructor before the POA has
    // entered all_poas, its manager or its parent, so nothing has to be undone. The lifespan it
    // sets also decides the adapter id below.
    set_policies(policies);
    _ref();  // the self-reference, released by destroy
    // A null manager means the new POA gets one of its own; a given one is shared and counted. The
    // destructor releases either in the same way.
    _manager = mgr ? PortableServer::POAManager::_duplicate(mgr) : new POAManager_impl;
    // The root's _fqn stays empty, so a child "A" of the root is "A" and its child "B" is "A/B",
    // with no leading slash.
    _fqn = parent->_fqn.empty() ? _name : parent->_fqn + "/" + _name;
    // A shared manager may already have left HOLDING, so the POA starts from the manager's present
    // state instead of waiting for the next callback.
    _state = _manager->get_state();
    if (persistent()) {
        // Persistent ids hold no process id or time, so they come out the same in every run. With
        // impl_name "Default", POA "A/B" becomes "Default/A/B", while a POA named "Default"
        // directly under the root becomes plain "Default".
        _oaid = (_fqn == impl_name && _fqn.find('/') == std::string::npos)
                    ? _fqn
                    : impl_name + "/" + _fqn;
    } else {
        _oaid = oaprefix + "/" + poauid.new_id();
    }
    all_poas()[_oaid] = this;
    _manager->add_managed_poa(this);
    // The parent takes a counted reference of its own. A new child therefore has three: the
    // creator's, its self-reference and the parent's.
    parent->register_child(_name, this);
    make_template();
}

void POA_impl::make_template()
{
    // Works on a private copy of the ORB's template, so the components established for this POA do
    // not end up in the template other POAs start from.
    _tmpl.reset(new CORBA::IOR(*_orb->ior_template()));
    DOVA::establish_components(_tmpl.get(), this);
}

POA_impl::~POA_impl()
{
    if (!_destroyed) {
        // Only destroy lets go of the self-reference; nothing else gets here.
        _destroyed = true;
    }
    // Requests still waiting are answered by the destroyed rule.
    run_queue();
    // The statics belong to the root alone, so a child POA must leave them as they are. Each is
    // set to null after its release because other code tests them.
    if (PortableServer::_the_root_poa == this) {
        PortableServer::_the_root_poa = nullptr;
        CORBA::release(poamed);
        poamed = nullptr;
        delete poamed_ior;
        poamed_ior = nullptr;
        CORBA::release(static_cast<CORBA::Object_ptr>(current));
        current = nullptr;
    }
    // Gives back the reference that reference_to_servant added in set_servant_manager.
    if (_sm_servant)
        _sm_servant->_remove_ref();
    CORBA::release(static_cast<CORBA::Object_ptr>(_manager));
    _tmpl.reset();
}

void *POA_impl::_narrow_helper(const char *repoid)
{
    return PortableServer::POA::_narrow_helper(repoid);
}

// Reads the standard policies into their fields and collects the rest for the object's policy
// list. The fields already hold the defaults, so a type missing from the list keeps its default,
// and the last of two policies of one type wins. InvalidPolicy carries the position in the list: a
// bad third entry reports 2.
void POA_impl::set_policies(const CORBA::PolicyList &list)
{
    std::vector<CORBA::Policy_ptr> own;
    for (CORBA::ULong i = 0; i < list.length(); ++i) {
        CORBA::Policy_ptr p = list[i];
        if (!p)
            throw InvalidPolicy(CORBA::UShort(i));
        switch (p->policy_type()) {
#define DOVA_POA_TAKE(T, I, field)                                           \
    case PortableServer::T: {                                                \
        PortableServer::I##_var v = PortableServer::I::_narrow(p);           \
        if (!v)                                                              \
            throw InvalidPolicy(CORBA::UShort(i));                           \
        field = v->value();                                                  \
        break;                                                               \
    }
            // Each case narrows to the interface its type id promises, and a policy that claims
            // the id without having that interface is refused like an unknown one.
            DOVA_POA_TAKE(THREAD_POLICY_ID, ThreadPolicy, _thread)
            DOVA_POA_TAKE(LIFESPAN_POLICY_ID, LifespanPolicy, _lifespan)
            DOVA_POA_TAKE(ID_UNIQUENESS_POLICY_ID, IdUniquenessPolicy, _uniqueness)
            DOVA_POA_TAKE(ID_ASSIGNMENT_POLICY_ID, IdAssignmentPolicy, _assignment)
            DOVA_POA_TAKE(IMPLICIT_ACTIVATION_POLICY_ID, ImplicitActivationPolicy, _implicit)
            DOVA_POA_TAKE(SERVANT_RETENTION_POLICY_ID, ServantRetentionPolicy, _retention)
            DOVA_POA_TAKE(REQUEST_PROCESSING_POLICY_ID, RequestProcessingPolicy, _processing)
#undef DOVA_POA_TAKE
        default:
            // Only policies an interceptor's factory made are kept beside
            // the POA's own; others are refused.
            if (!PInterceptor::PI::S_pfmap_.count(p->policy_type()))
                throw InvalidPolicy(CORBA::UShort(i));
            // Borrowed for now, since the caller's list keeps the policy alive during the call.
            // The reference is taken only when it is stored below, after the whole list has been
            // accepted.
            own.push_back(p);
            break;
        }
    }
    // They join the POA object's own policies, one per type.
    for (CORBA::Policy_ptr p : own) {
        const CORBA::PolicyType t = p->policy_type();
        CORBA::ULong k = 0;
        // Looks for an entry of the same type. If k stops at the length there is none and the list
        // grows by one; otherwise the entry at k is replaced.
        while (k < policies.length() && policies[k]->policy_type() != t)
            ++k;
        if (k == policies.length())
            policies.length(k + 1);
        policies[k] = CORBA::Policy::_duplicate(p);
    }
}

// Names must be unique among siblings. create_POA checks this before building the child, so a
// duplicate here is a broken invariant and asserts.
void POA_impl::register_child(const std::string &name, POA_impl *child)
{
    if (_children.count(name))
        ::dova_assert(__FILE__, __LINE__);
    child->_ref();
    _children[name] = child;
}

void POA_impl::unregister_child(const std::string &name)
{
    auto it = _children.find(name);
    if (it == _children.end())
        ::dova_assert(__FILE__, __LINE__);
    // The pointer is saved before the erase, which makes the iterator invalid. The release comes
    // last because it may drop the child's final reference.
    POA_impl *c = it->second;
    _children.erase(it);
    CORBA::release(static_cast<CORBA::Object_ptr>(c));
}

char *POA_impl::the_name()
{
    return CORBA::string_dup(_name.c_str());
}

PortableServer::POA_ptr POA_impl::the_parent()
{
    return PortableServer::POA::_duplicate(_parent);
}

PortableServer::POAManager_ptr POA_impl::the_POAManager()
{
    return PortableServer::POAManager::_duplicate(_manager);
}

// The list has its own reference to each child, so the caller can keep it even after a child is
// destroyed. The order is by name, as in the map.
PortableServer::POAList *POA_impl::the_children()
{
    PortableServer::POAList *l = new PortableServer::POAList;
    l->length(CORBA::ULong(_children.size()));
    CORBA::ULong i = 0;
    for (auto &c : _children)
        (*l)[i++] = PortableServer::POA::_duplicate(c.second);
    return l;
}

void POA_impl::the_activator(PortableServer::AdapterActivator_ptr value)
{
    _activator = PortableServer::AdapterActivator::_duplicate(value);
}

PortableServer::AdapterActivator_ptr POA_impl::the_activator()
{
    return PortableServer::AdapterActivator::_duplicate(_activator.in());
}

PortableServer::ObjectId *POA_impl::id()
{
    return ObjectId(_oaid).id();
}

// The caller gets the creator's reference. Dropping it does not end the child, which lives on
// through its self-reference and the parent's until destroy.
PortableServer::POA_ptr POA_impl::create_POA(const char *name, PortableServer::POAManager_ptr mgr,
                                             const CORBA::PolicyList &policies)
{
    if (_destroyed)
        throw CORBA::BAD_INV_ORDER(DOVA::Minor::PoaCreateOnDestroyed, CORBA::COMPLETED_NO);
    if (!name)
        throw CORBA::BAD_PARAM(DOVA::Minor::Unspecified, CORBA::COMPLETED_NO);
    if (_children.count(name))
        throw AdapterAlreadyExists();
    POA_impl *child = new POA_impl(name, mgr, policies, this, _orb);
    return child;
}

// Returns a borrowed pointer. An existing child is returned whatever the state; the activator is
// asked only when activation is wanted, one is set and the POA is ACTIVE.
POA_impl *POA_impl::_find_POA(const char *name, bool activate)
{
    auto it = _children.find(name);
    if (it != _children.end())
        return it->second;
    if (!activate || !_activator || _state != PortableServer::POAManager::ACTIVE)
        return nullptr;
    if (_destroyed)
        throw CORBA::TRANSIENT(DOVA::Minor::PoaDestroyedTransient, CORBA::COMPLETED_NO);
    if (!_activator->unknown_adapter(this, name))
        return nullptr;
    // The activator is expected to create the child on this POA, so the map is searched again. One
    // that reports success without creating it still yields null.
    it = _children.find(name);
    return it == _children.end() ? nullptr : it->second;
}

PortableServer::POA_ptr POA_impl::find_POA(const char *name, CORBA::Boolean activate_it)
{
    POA_impl *c = nullptr;
    try {
        // A null name is looked up as the empty string. Any system exception on the way, including
        // the TRANSIENT for a destroyed POA, reaches the caller as OBJ_ADAPTER.
        c = _find_POA(name ? name : "", activate_it);
    } catch (CORBA::SystemException &) {
        throw CORBA::OBJ_ADAPTER(DOVA::Minor::PoaActivatorFailed, CORBA::COMPLETED_NO);
    }
    if (!c)
        throw AdapterNonExistent();
    return PortableServer::POA::_duplicate(c);
}

// Takes the POA down from the leaves up. _destroyed is set before anything else, so a nested or
// repeated call returns at once and create_POA refuses new children while the teardown runs.
void POA_impl::destroy(CORBA::Boolean etherealize_objects, CORBA::Boolean wait_for_completion)
{
    if (_destroyed)
        return;
    _destroyed = true;
    // Held until the end: the self-reference goes below.
    _ref();
    // Every child's destroy removes it from this map through unregister_child, which ends the
    // loop. begin() is read afresh each round because that removal makes an iterator to the child
    // invalid.
    while (!_children.empty())
        _children.begin()->second->destroy(etherealize_objects, wait_for_completion);
    run_queue();
    // From here find_by_oaid no longer finds this POA, so serving returns null for references to
    // it.
    all_poas().erase(_oaid);
    if (_parent)
        _parent->unregister_child(_name);
    _manager->del_managed_poa(this);
    if (!_parent && poamed) {
        // The server is gone for the mediator: it starts or waits for the
        // next one.  Later requests for persistent POAs are sent on to it.
        poamed->deactivate_impl(impl_name.c_str());
    }
    if (_registered_oa) {
        _registered_oa = false;
        _orb->unregister_oa(this);
    }
    // Must run before the map is cleared, since it finds the servants to hand back through the
    // active records.
    if (etherealize_objects)
        etherealize();
    if (_default_servant) {
        _default_servant->_remove_ref();
        _default_servant = nullptr;
    }
    _amap.clear();
    CORBA::release(static_cast<CORBA::Object_ptr>(this));  // the self-reference
    CORBA::release(static_cast<CORBA::Object_ptr>(this));
}

// Empties the active object map and, if a servant activator is set, hands it each servant with
// cleanup set. Objects with a call in progress are only marked inactive.
void POA_impl::etherealize()
{
    const bool with_activator =
        retain() && _processing == PortableServer::USE_SERVANT_MANAGER && has_activator();
    // Works on a copy of the ids because the loop deletes records and the activator's code may
    // change the map as well. For the same reason each id is looked up again and skipped if it has
    // gone.
    std::vector<ObjectId> ids;
    for (auto &e : _amap.records())
        ids.push_back(e.first);
    for (const ObjectId &oid : ids) {
        ObjectMap::ObjectRecord *r = _amap.find(oid);
        if (!r)
            continue;
        if (r->invoke_cnt > 0) {
            // Its invocation finishes on it and removes it.
            r->active = false;
            continue;
        }
        std::unique_ptr<ObjectMap::ObjectRecord> rec(_amap.del(oid));
        if (!with_activator)
            continue;
        // The extra reference keeps the servant alive after the record is freed below, until the
        // activator has returned. The guard gives it back even when etherealize raises.
        ServantRef serv(rec->serv);
        serv.s->_add_ref();
        std::unique_ptr<POAObjectReference> por = std::move(rec->por);
        rec.reset();
        // Asked after the record has left the map, so it tells whether the servant still serves
        // another id. For one servant under ids a and b, the call for a gets true and the call for
        // b gets false.
        const bool remaining = _amap.exists(serv.s);
        // Exceptions are logged and not passed on, so one failing servant does not stop the others
        // from being handed back.
        try {
            sm_etherealize(por->get_oid(), serv.s, true, remaining);
        } catch (CORBA::SystemException &ex) {
            log_error(std::string("POA: etherealize raised ") + ex._repoid());
        } catch (...) {
            log_error("POA: etherealize raised a foreign exception");
        }
    }
}

// ------------------------------------------------------------- policies

#define DOVA_POA_FACTORY(fn, I, V, T)                                         \
    PortableServer::I##_ptr POA_impl::fn(PortableServer::V v)                 \
    {                                                                         \
        return new POA_Policy<PortableServer::I, PortableServer::V>(          \
            PortableServer::T, v);                                            \
    }
// Each factory wraps the value with its policy type id in a new object that the caller owns.
// own_policy uses the same factories to report a POA's settings.
DOVA_POA_FACTORY(create_thread_policy, ThreadPolicy, ThreadPolicyValue, THREAD_POLICY_ID)
DOVA_POA_FACTORY(create_lifespan_policy, LifespanPolicy, LifespanPolicyValue, LIFESPAN_POLICY_ID)
DOVA_POA_FACTORY(create_id_uniqueness_policy, IdUniquenessPolicy, IdUniquenessPolicyValue,
                 ID_UNIQUENESS_POLICY_ID)
DOVA_POA_FACTORY(create_id_assignment_policy, IdAssignmentPolicy, IdAssignmentPolicyValue,
                 ID_ASSIGNMENT_POLICY_ID)
DOVA_POA_FACTORY(create_implicit_activation_policy, ImplicitActivationPolicy,
                 ImplicitActivationPolicyValue, IMPLICIT_ACTIVATION_POLICY_ID)
DOVA_POA_FACTORY(create_servant_retention_policy, ServantRetentionPolicy,
                 ServantRetentionPolicyValue, SERVANT_RETENTION_POLICY_ID)
DOVA_POA_FACTORY(create_request_processing_policy, RequestProcessingPolicy,
                 RequestProcessingPolicyValue, REQUEST_PROCESSING_POLICY_ID)
#undef DOVA_POA_FACTORY

// ------------------------------------------- servant manager, servant

PortableServer::ServantManager_ptr POA_impl::get_servant_manager()
{
    if (_processing != PortableServer::USE_SERVANT_MANAGER)
        throw WrongPolicy();
    return PortableServer::ServantManager::_duplicate(_servant_manager.in());
}

// The manager can be set once only; a second call raises BAD_INV_ORDER. Its kind must fit the
// retention policy: a ServantActivator with RETAIN, a ServantLocator without.
void POA_impl::set_servant_manager(PortableServer::ServantManager_ptr imgr)
{
    if (_processing != PortableServer::USE_SERVANT_MANAGER)
        throw WrongPolicy();
    if (!imgr || !imgr->_narrow_helper(retain() ? SA_ID : SL_ID))
        throw CORBA::OBJ_ADAPTER(DOVA::Minor::PoaWrongServantManager, CORBA::COMPLETED_NO);
    if (_servant_manager)
        throw CORBA::BAD_INV_ORDER(DOVA::Minor::PoaServantManagerSet, CORBA::COMPLETED_NO);
    _servant_manager = PortableServer::ServantManager::_duplicate(imgr);
    // A manager served in this process is held as its servant: a POA that
    // went first with the manager's activation once made every later call
    // through its stub abort.
    if (auto *stub = dynamic_cast<PortableServer::StubBase *>(imgr)) {
        if (PortableServer::POA_ptr home = stub->_collocated_poa()) {
            try {
                // If the servant cannot be found, for instance because the manager's object is not
                // active, _sm_servant stays null and the sm_ methods go through the reference
                // instead.
                _sm_servant = home->reference_to_servant(imgr);
            } catch (CORBA::Exception &) {
                _sm_servant = nullptr;
            }
        }
    }
}

bool POA_impl::has_activator()
{
    return _servant_manager && _servant_manager->_narrow_helper(SA_ID);
}

bool POA_impl::has_locator()
{
    return _servant_manager && _servant_manager->_narrow_helper(SL_ID);
}

// Like the other sm_ methods, calls the manager's servant directly when it was found in this
// process and otherwise goes through its reference. With neither of the right kind it raises
// OBJ_ADAPTER.
PortableServer::Servant POA_impl::sm_incarnate(const ObjectId &oid)
{
    PortableServer::ObjectId_var id = oid.id();
    if (auto *sk = POA_PortableServer::ServantActivator::_narrow(_sm_servant)) {
        // Holds the manager's servant for the length of the call and releases it when the call
        // returns or throws.
        ServantRef hold(sk);
        return sk->incarnate(id.in(), this);
    }
    PortableServer::ServantActivator_var sa =
        PortableServer::ServantActivator::_narrow(_servant_manager.in());
    if (!sa)
        throw CORBA::OBJ_ADAPTER(DOVA::Minor::PoaNoServantManager, CORBA::COMPLETED_NO);
    return sa->incarnate(id.in(), this);
}

// cleanup is true when etherealize empties the whole map and false when remove_object takes out a
// single deactivated object.
void POA_impl::sm_etherealize(const ObjectId &oid, PortableServer::Servant serv, bool cleanup,
                              bool remaining)
{
    PortableServer::ObjectId_var id = oid.id();
    if (auto *sk = POA_PortableServer::ServantActivator::_narrow(_sm_servant)) {
        ServantRef hold(sk);
        sk->etherealize(id.in(), this, serv, cleanup, remaining);
        return;
    }
    PortableServer::ServantActivator_var sa =
        PortableServer::ServantActivator::_narrow(_servant_manager.in());
    if (!sa)
        throw CORBA::OBJ_ADAPTER(DOVA::Minor::PoaNoServantManager, CORBA::COMPLETED_NO);
    sa->etherealize(id.in(), this, serv, cleanup, remaining);
}

// The locator fills in cookie, which has to be kept and passed to sm_postinvoke so that it can
// match the two calls.
PortableServer::Servant POA_impl::sm_preinvoke(const ObjectId &oid, const char *op,
                                               PortableServer::ServantLocator::Cookie &cookie)
{
    PortableServer::ObjectId_var id = oid.id();
    if (auto *sk = POA_PortableServer::ServantLocator::_narrow(_sm_servant)) {
        ServantRef hold(sk);
        return sk->preinvoke(id.in(), this, op, cookie);
    }
    PortableServer::ServantLocator_var sl =
        PortableServer::ServantLocator::_narrow(_servant_manager.in());
    if (!sl)
        throw CORBA::OBJ_ADAPTER(DOVA::Minor::PoaNoServantManager, CORBA::COMPLETED_NO);
    return sl->preinvoke(id.in(), this, op, cookie);
}

void POA_impl::sm_postinvoke(const ObjectId &oid, const char *op,
                             PortableServer::ServantLocator::Cookie cookie,
                             PortableServer::Servant serv)
{
    PortableServer::ObjectId_var id = oid.id();
    if (auto *sk = POA_PortableServer::ServantLocator::_narrow(_sm_servant)) {
        ServantRef hold(sk);
        sk->postinvoke(id.in(), this, op, cookie, serv);
        return;
    }
    PortableServer::ServantLocator_var sl =
        PortableServer::ServantLocator::_narrow(_servant_manager.in());
    if (!sl)
        throw CORBA::OBJ_ADAPTER(DOVA::Minor::PoaNoServantManager, CORBA::COMPLETED_NO);
    sl->postinvoke(id.in(), this, op, cookie, serv);
}

// The caller receives a reference of its own and must release it.
PortableServer::Servant POA_impl::get_servant()
{
    if (_processing != PortableServer::USE_DEFAULT_SERVANT)
        throw WrongPolicy();
    if (!_default_servant)
        throw NoServant();
    _default_servant->_add_ref();
    return _default_servant;
}

void POA_impl::set_servant(PortableServer::Servant serv)
{
    if (_processing != PortableServer::USE_DEFAULT_SERVANT)
        throw WrongPolicy();
    // The new servant is counted before the old one is released, so setting the same servant again
    // cannot drop its last reference in between. Null just clears the default servant.
    if (serv)
        serv->_add_ref();
    if (_default_servant)
        _default_servant->_remove_ref();
    _default_servant = serv;
}

// ------------------------------------------------------------ activation

std::string POA_impl::new_system_id()
{
    for (;;) {
        std::string id = idfactory.new_id();
        // A persistent POA's adapter id is the same in every run, so the process id and time go
        // into the object id to keep ids from different runs apart. A transient POA already has
        // them in its adapter id.
        if (persistent())
            id = oaprefix + id;
        // A user id of the system form may hold it already: a second record
        // under one id once made the map assert.
        if (!_amap.exists(ObjectId(id)))
            return id;
    }
}

// Callers must have checked that the id is free and the policies allow it. The record takes over
// the POAObjectReference, which is why etherealize and remove_object can move it out later.
void POA_impl::add_record(const std::string &oid, PortableServer::Servant serv)
{
    PortableServer::ObjectId_var id = ObjectId(oid).id();
    CORBA::String_var repoid = serv->_primary_interface(id.in(), this);
    POAObjectReference *por = new POAObjectReference(this, oid, repoid.in(), serv);
    serv->_activated_in(this);
    _amap.add(por, serv);
}

// Shared by explicit and implicit activation. All checks come before an id is drawn or a record
// made, so a refused call changes nothing. The returned record belongs to the map.
ObjectMap::ObjectRecord *POA_impl::__activate_object(PortableServer::Servant serv)
{
    if (!serv)
        throw CORBA::BAD_PARAM(DOVA::Minor::Unspecified, CORBA::COMPLETED_NO);
    if (!system_id() || !retain())
        throw WrongPolicy();
    // Under MULTIPLE_ID this test is skipped, and one servant may be activated repeatedly, each
    // time under a new id.
    if (unique_id() && _amap.exists(serv))
        throw ServantAlreadyActive();
    const std::string oid = new_system_id();
    add_record(oid, serv);
    return _amap.find(ObjectId(oid));
}

PortableServer::ObjectId *POA_impl::activate_object(PortableServer::Servant serv)
{
    return __activate_object(serv)->por->id();
}

// Unlike activate_object this does not require SYSTEM_ID, so a caller may supply an id under
// either assignment policy.
void POA_impl::activate_object_with_id(const PortableServer::ObjectId &oid,
                                       PortableServer::Servant serv)
{
    if (!serv)
        throw CORBA::BAD_PARAM(DOVA::Minor::Unspecified, CORBA::COMPLETED_NO);
    if (!retain())
        throw WrongPolicy();
    const ObjectId id(oid);
    if (_amap.exists(id))
        throw ObjectAlreadyActive();
    if (unique_id() && _amap.exists(serv))
        throw ServantAlreadyActive();
    add_record(id.bytes(), serv);
}

void POA_impl::deactivate_object(const PortableServer::ObjectId &oid)
{
    if (!retain())
        throw WrongPolicy();
    const ObjectId id(oid);
    ObjectMap::ObjectRecord *rec = _amap.find(id);
    if (!rec)
        throw ObjectNotActive();
    // From now on lookups such as id_to_servant treat the object as not active, though its record
    // stays while calls are running. With invoke_cnt at 2, the second of them to finish removes it
    // in finish_invocation.
    rec->active = false;
    if (rec->invoke_cnt == 0)
        remove_object(id);
}

// The id must be in the map, as the record is used without a test. Unlike etherealize it lets the
// activator's exceptions through: deactivate_object passes them on, finish_invocation logs them.
void POA_impl::remove_object(const ObjectId &oid)
{
    std::unique_ptr<ObjectMap::ObjectRecord> rec(_amap.del(oid));
    const bool remaining = _amap.exists(rec->serv);
    // Without an activator there is nobody to tell, and the unique_ptr frees the record on return.
    if (_processing != PortableServer::USE_SERVANT_MANAGER || !has_activator())
        return;
    ServantRef serv(rec->serv);
    serv.s->_add_ref();
    // Deleted however etherealize ends: a raising one once leaked it.
    std::unique_ptr<POAObjectReference> por = std::move(rec->por);
    rec.reset();
    sm_etherealize(por->get_oid(), serv.s, false, remaining);
}

void POA_impl::finish_invocation(ObjectMap::ObjectRecord *orec)
{
    // Counts the finished call first. Going from 2 to 1 leaves the record alone, as does 1 to 0 on
    // an active object; only 1 to 0 on a deactivated one goes on to the removal.
    if (--orec->invoke_cnt > 0 || orec->active)
        return;
    // Deactivated during the call: the last invocation removes it.
    try {
        if (_destroyed) {
            ObjectId oid = orec->por->get_oid();
            _amap.del(oid);
        } else {
            // Copied, because remove_object frees the record that holds the original.
            ObjectId oid = orec->por->get_oid();
            remove_object(oid);
        }
    } catch (CORBA::SystemException &ex) {
        log_error(std::string("POA: etherealize raised ") + ex._repoid());
    } catch (...) {
        log_error("POA: etherealize raised a foreign exception");
    }
}

// Only makes a reference: no record is added and no servant is needed, so the object must be
// activated or served in another way before it can answer. A null interface becomes the empty
// string.
CORBA::Object_ptr POA_impl::create_reference(const char *intf)
{
    if (!system_id())
        throw WrongPolicy();
    POAObjectReference por(this, new_system_id(), intf ? intf : "");
    return por.ref();
}

CORBA::Object_ptr POA_impl::create_reference_with_id(const PortableServer::ObjectId &oid,
                                                     const char *intf)
{
    POAObjectReference por(this, ObjectId(oid).bytes(), intf ? intf : "");
    return por.ref();
}

bool POA_impl::in_upcall_on(PortableServer::Servant serv)
{
    return current && current->iscurrent() && current->get_servant() == serv;
}

PortableServer::ObjectId *POA_impl::servant_to_id(PortableServer::Servant serv)
{
    if (!serv)
        throw CORBA::BAD_PARAM(DOVA::Minor::Unspecified, CORBA::COMPLETED_NO);
    const bool upcall = current && current->iscurrent();
    if (!upcall && _processing != PortableServer::USE_DEFAULT_SERVANT &&
        !(retain() && (unique_id() || implicit())))
        throw WrongPolicy();
    // A default servant serves many ids, so only the call in progress can tell which one is meant.
    if (_processing == PortableServer::USE_DEFAULT_SERVANT && serv == _default_servant &&
        in_upcall_on(serv))
        return current->get_object_id();
    if (!retain())
        throw ServantNotActive();
    if (unique_id()) {
        ObjectMap::ObjectRecord *rec = _amap.find(serv);
        if (rec && rec->active)
            return rec->por->id();
    }
    // Under MULTIPLE_ID with implicit activation each call gets here and makes a new object, so
    // asking twice for one servant gives two ids.
    if (implicit())
        return __activate_object(serv)->por->id();
    throw ServantNotActive();
}

CORBA::Object_ptr POA_impl::servant_to_reference(PortableServer::Servant serv)
{
    if (!serv)
        throw CORBA::BAD_PARAM(DOVA::Minor::Unspecified, CORBA::COMPLETED_NO);
    // Within a call on this servant the reference of the object being called is returned, ahead of
    // the policy check and without activating anything.
    if (in_upcall_on(serv))
        return current->get_reference();
    if (!(retain() && (unique_id() || implicit())))
        throw WrongPolicy();
    // Under MULTIPLE_ID a servant has no single record, so rec stays null and implicit activation
    // makes a new one.
    ObjectMap::ObjectRecord *rec = unique_id() ? _amap.find(serv) : nullptr;
    if (implicit() && (!unique_id() || !rec))
        rec = __activate_object(serv);
    if (rec && rec->active)
        return rec->por->ref();
    throw ServantNotActive();
}

// The caller owns the returned servant reference. An active record comes first and the default
// servant second; a reference made by another POA is refused with WrongAdapter.
PortableServer::Servant POA_impl::reference_to_servant(CORBA::Object_ptr ref)
{
    if (!retain() && _processing != PortableServer::USE_DEFAULT_SERVANT)
        throw WrongPolicy();
    if (!ref)
        throw WrongAdapter();
    POAObjectReference por(this, ref);
    if (!por.in_poa(_oaid))
        throw WrongAdapter();
    if (retain()) {
        ObjectMap::ObjectRecord *rec = _amap.find(por.get_oid());
        if (rec && rec->active) {
            rec->serv->_add_ref();
            return rec->serv;
        }
    }
    if (_processing == PortableServer::USE_DEFAULT_SERVANT && _default_servant) {
        _default_servant->_add_ref();
        return _default_servant;
    }
    throw ObjectNotActive();
}

// Reads the id out of the reference itself, so the object need not be active and no retention
// policy is required.
PortableServer::ObjectId *POA_impl::reference_to_id(CORBA::Object_ptr ref)
{
    if (!ref)
        throw WrongAdapter();
    POAObjectReference por(this, ref);
    if (!por.in_poa(_oaid))
        throw WrongAdapter();
    return por.id();
}

PortableServer::Servant POA_impl::id_to_servant(const PortableServer::ObjectId &oid)
{
    if (!retain())
        throw WrongPolicy();
    ObjectMap::ObjectRecord *rec = _amap.find(ObjectId(oid));
    if (!rec || !rec->active)
        throw ObjectNotActive();
    rec->serv->_add_ref();
    return rec->serv;
}

CORBA::Object_ptr POA_impl::id_to_reference(const PortableServer::ObjectId &oid)
{
    if (!retain())
        throw WrongPolicy();
    ObjectMap::ObjectRecord *rec = _amap.find(ObjectId(oid));
    if (!rec || !rec->active)
        throw ObjectNotActive();
    return rec->por->ref();
}

// Reuses the servant's active object if it has one and otherwise activates it implicitly.
// UNIQUE_ID is required because the servant must stand for one object.
CORBA::Object_ptr POA_impl::activate_for_this(PortableServer::Servant serv)
{
    if (!retain() || !unique_id())
        throw WrongPolicy();
    ObjectMap::ObjectRecord *rec = _amap.find(serv);
    if (!rec || !rec->active) {
        if (!implicit())
            throw WrongPolicy();
        rec = __activate_object(serv);
    }
    return rec->por->ref();
}

void POA_impl::poa_manager_callback(PortableServer::POAManager::State s,
                                    CORBA::Boolean etherealize_objects, CORBA::Boolean)
{
    if (_destroyed)
        return;
    _state = s;
    if (s == PortableServer::POAManager::ACTIVE && !ever_been_active && poamed) {
        // Once per process: the mediator may send clients on from now.
        ever_been_active = true;
        poamed->activate_impl(impl_name.c_str());
    }
    // HOLDING leaves requests in the queue. ACTIVE and DISCARDING both run it, since in either
    // state waiting requests can be settled. INACTIVE hands back servants if the caller asked for
    // it.
    switch (s) {
    case PortableServer::POAManager::HOLDING:
        break;
    case PortableServer::POAManager::ACTIVE:
    case PortableServer::POAManager::DISCARDING:
        run_queue();
        break;
    case PortableServer::POAManager::INACTIVE:
        if (etherealize_objects)
            etherealize();
        break;
    default:
        ::dova_assert(__FILE__, __LINE__);
    }
}

CORBA::IOR *POA_impl::ior_template()
{
    // Persistent references point at the mediator, which starts or finds
    // the server.
    if (persistent() && poamed && poamed_ior)
        return poamed_ior;
    // Used for transient POAs and for persistent ones when no mediator is known. The ORB's
    // template serves as long as the POA has none of its own.
    return _tmpl ? _tmpl.get() : _orb->ior_template();
}

// Runs before the root POA exists. Without -POAImplName, or with neither an IOR nor an address,
// the process simply goes on without a mediator. If both are given, the IOR is used.
void POA_impl::find_mediator(CORBA::ORB_ptr orb)
{
    const char *impl = poaopts()["-POAImplName"];
    if (!impl || poamed)
        return;
    const char *ior = poaopts()["-POARemoteIOR"];
    const char *addr = poaopts()["-POARemoteAddr"];
    CORBA::Object_var obj;
    if (ior)
        obj = orb->string_to_object(ior);
    else if (addr)
        obj = orb->bind("IDL:omg.org/CORBA/POAMediator:1.0", addr);
    if (CORBA::is_nil(obj.in()))
        return;
    CORBA::POAMediator_var med = CORBA::POAMediator::_narrow(obj.in());
    if (CORBA::is_nil(med.in())) {
        log_error("POA: the mediator reference is no POA mediator; running without one");
        return;
    }
    const std::string tmpl = orb->ior_template()->stringify();
    // Registers this server's name and template with the mediator and gets back the reference to
    // publish for persistent objects.
    CORBA::String_var published = med->create_impl(impl, tmpl.c_str());
    CORBA::IOR *pub = new CORBA::IOR;
    if (!published.in() || !pub->from_string(published.in())) {
        delete pub;
        // COMPLETED_YES, since create_impl has already run at the mediator when its answer proves
        // unusable.
        throw CORBA::BAD_PARAM(DOVA::Minor::PoaBadMediatorReference, CORBA::COMPLETED_YES);
    }
    // Both statics are set only after every check has passed, so they are either both null or both
    // usable. The root's destructor releases them.
    poamed = med._retn();
    poamed_ior = pub;
    ever_been_active = false;
}

// ---------------------------------------------------- interceptors' view

POA_impl *POA_impl::serving(POAObjectReference &por)
{
    // Finds the POA in this process that a reference belongs to, which need not be the one asked.
    // A malformed reference or one to another process gives null.
    return por.is_legal() ? find_by_oaid(por.poa_name()) : nullptr;
}

// Only takes the reference apart, so it also works for targets served elsewhere. On false both
// output sequences are left untouched.
bool POA_impl::pi_target_ids(CORBA::Object_ptr target, CORBA::OctetSeq &adapter_id,
                             CORBA::OctetSeq &object_id)
{
    if (!target || !target->_ior())
        return false;
    POAObjectReference por(this, target);
    if (!por.is_legal())
        return false;
    const std::string &a = por.poa_name();
    const std::string &o = por.get_oid().bytes();
    adapter_id.length(CORBA::ULong(a.size()));
    // An empty sequence may have no buffer, so the copy is skipped for length 0.
    if (!a.empty())
        std::memcpy(adapter_id.get_buffer(), a.data(), a.size());
    object_id.length(CORBA::ULong(o.size()));
    if (!o.empty())
        std::memcpy(object_id.get_buffer(), o.data(), o.size());
    return true;
}

// The caller owns the result. Standard types are rebuilt from the fields, and others come from the
// list set_policies filled; null means the type is not set.
CORBA::Policy_ptr POA_impl::own_policy(CORBA::PolicyType type)
{
    switch (type) {
    case PortableServer::THREAD_POLICY_ID: return create_thread_policy(_thread);
    case PortableServer::LIFESPAN_POLICY_ID: return create_lifespan_policy(_lifespan);
    case PortableServer::ID_UNIQUENESS_POLICY_ID: return create_id_uniqueness_policy(_uniqueness);
    case PortableServer::ID_ASSIGNMENT_POLICY_ID: return create_id_assignment_policy(_assignment);
    case PortableServer::IMPLICIT_ACTIVATION_POLICY_ID: return create_implicit_activation_policy(_implicit);
    case PortableServer::SERVANT_RETENTION_POLICY_ID: return create_servant_retention_policy(_retention);
    case PortableServer::REQUEST_PROCESSING_POLICY_ID: return create_request_processing_policy(_processing);
    default:
        break;
    }
    for (CORBA::ULong i = 0; i < policies.length(); ++i)
        if (policies[i] && policies[i]->policy_type() == type)
            return CORBA::Policy::_duplicate(policies[i]);
    return nullptr;
}

// No target means this POA. With a target, the policy comes from the POA in this process that
// serves it, or is null if there is none.
CORBA::Policy_ptr POA_impl::pi_policy(CORBA::Object_ptr target, CORBA::PolicyType type)
{
    if (!target)
        return own_policy(type);
    POAObjectReference por(this, target);
    POA_impl *poa = serving(por);
    return poa ? poa->own_policy(type) : nullptr;
}

char *POA_impl::pi_target_interface(CORBA::Object_ptr target)
{
    if (!target)
        return nullptr;
    POAObjectReference por(this, target);
    POA_impl *poa = serving(por);
    if (!poa || !poa->retain())
        return nullptr;
    // Looked up in the map of the serving POA, not of this one, which may be a different adapter.
    ObjectMap::ObjectRecord *r = poa->_amap.find(por.get_oid());
    if (!r || !r->serv)
        return nullptr;
    PortableServer::ObjectId_var id = r->por->id();
    return r->serv->_primary_interface(id.in(), poa);
}

// --------------------------------------------------------- start-up hook

namespace {

void make_root_poa(CORBA::ORB_ptr orb)
{
    if (PortableServer::_the_root_poa)
        return;
    // Must come before the root is built, so that the mediator is known by the time any POA
    // becomes active or hands out a persistent reference.
    POA_impl::find_mediator(orb);
    POA_impl *root = new POA_impl(orb);
    // The POA lives on through its self-reference until destroy.
    CORBA::release(static_cast<CORBA::Object_ptr>(root));  // the creator's reference
}

// Constructing the global below stores make_root_poa in the ORB's hook during static
// initialisation, so linking this file in is enough to offer a root POA.
struct Installer {
    Installer() { DOVA::ServiceMakers::root_poa = make_root_poa; }
};
Installer installer;

}  // namespace

}  // namespace DOVAPOA
