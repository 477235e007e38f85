// The Basic Object Adapter: object keys and records, the readiness and
// deactivation operations, and the adapter side that serves invocations,
// binds and locates for its records.
#include "boa_impl.h"

#include <dova/gen/ir.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <dova/address.h>
#include <dova/any.h>
#include <dova/dii.h>
#include <dova/dsi.h>
#include <dova/except.h>
#include <dova/getopt.h>
#include <dova/intercept.h>
#include <dova/ior.h>
#include <dova/logger.h>
#include <dova/minor.h>
#include <dova/principal.h>
#include <dova/static.h>

#include "orb_services.h"
#include "os-misc.h"

namespace DOVA {

namespace {

void put_be32(std::string &s, CORBA::ULong v)
{
    // Most significant byte first, whatever the host's order: 0x01020304 is appended as 01 02 03
    // 04.
    for (int shift = 24; shift >= 0; shift -= 8)
        s.push_back(char((v >> shift) & 0xff));
}

}  // namespace

std::string object_key(CORBA::Object_ptr obj)
{
    // A null object, one without an IOR and one without a key all give the empty string. The key
    // is binary, so the string is built with its length and may hold 0 bytes.
    CORBA::IOR *ior = obj ? obj->_ior() : nullptr;
    CORBA::Long len = 0;
    const CORBA::Octet *key = ior ? ior->objectkey(len) : nullptr;
    if (!key)
        return std::string();
    return std::string(reinterpret_cast<const char *>(key), size_t(len));
}

// ------------------------------------------------------------ ObjectRecord

ObjectRecord::ObjectRecord(CORBA::Object_var obj, const CORBA::ObjectTag &tag,
                           CORBA::InterfaceDef_ptr iface, CORBA::ImplementationDef_ptr impl,
                           CORBA::ImplementationBase *skel)
    : _id(tag), _impl(CORBA::ImplementationDef::_duplicate(impl)), _iface(CORBA::InterfaceDef::_duplicate(iface)), _local(std::move(obj)),
      _remote(CORBA::Object::_duplicate(_local.in())), _skel(skel)
{
}

// Used when a daemon issued its own reference: local and remote are then different objects. The
// other constructor makes both the same, and comparing the two pointers is how later code tells
// whether the daemon knows the object.
ObjectRecord::ObjectRecord(CORBA::Object_var local, CORBA::Object_var remote,
                           const CORBA::ObjectTag &tag, CORBA::InterfaceDef_ptr iface,
                           CORBA::ImplementationDef_ptr impl, CORBA::ImplementationBase *skel)
    : _id(tag), _impl(CORBA::ImplementationDef::_duplicate(impl)), _iface(CORBA::InterfaceDef::_duplicate(iface)), _local(std::move(local)),
      _remote(std::move(remote)), _skel(skel)
{
}

ObjectRecord::~ObjectRecord() = default;

void ObjectRecord::iface(CORBA::InterfaceDef_ptr i)
{
    // The record's var takes over the duplicate, so the caller keeps its own reference.
    _iface = CORBA::InterfaceDef::_duplicate(i);
}

void ObjectRecord::impl(CORBA::ImplementationDef_ptr i)
{
    _impl = CORBA::ImplementationDef::_duplicate(i);
}

// ------------------------------------------------------------- BOAServImpl

// Made while the BOA's server field is still empty: its reference takes the
// plain road, no daemon registration.  Bound to the BOA being built, which
// it must not look up (the ORB does not know it yet) nor keep alive.
BOAServImpl::BOAServImpl(BOAImpl *boa) : CORBA::ImplementationBase(boa), _boa_impl(boa) {}

BOAServImpl::~BOAServImpl() {}

CORBA::OAServer_ptr BOAServImpl::ref()
{
    // A new object around a copy of the IOR, so that what goes to the daemon is a plain reference
    // and not the servant itself. The var drops the temporary after the narrow.
    CORBA::Object_var o = new CORBA::Object(new CORBA::IOR(*_ior()), _orbnc());
    return CORBA::OAServer::_narrow(o.in());
}

void BOAServImpl::restore_request(const CORBA::OAServer::ObjSeq &objs)
{
    for (CORBA::ULong i = 0; i < objs.length(); ++i)
        _boa_impl->restore_internal(objs[i].in());
}

void BOAServImpl::obj_inactive(CORBA::Object_ptr obj)
{
    _boa_impl->obj_inactive(obj);
}

void BOAServImpl::impl_inactive()
{
    _boa_impl->impl_inactive();
}

// ----------------------------------------------------------------- BOAImpl

BOAImpl::BOAImpl(CORBA::ORB_ptr orb, int &argc, char **argv)
    : _orb(CORBA::ORB::_duplicate(orb)), _queue(this, orb)
{
    // The key prefix: "BOA", the host's IPv4 address, the process id and
    // the start time in milliseconds.  The start time tells this process's
    // objects from those of an earlier one that had the same pid.
    _prefix = "BOA";
    std::vector<CORBA::Octet> host = InetAddress::hostid();
    // Four bytes go in even when the host id is shorter, which keeps the prefix at 15 bytes: 3 of
    // text and 4 each for address, pid and time.
    for (size_t i = 0; i < 4; ++i)
        _prefix.push_back(char(i < host.size() ? host[i] : 0));
    put_be32(_prefix, CORBA::ULong(OSMisc::getpid()));
    struct timeval now = OSMisc::gettime();
    put_be32(_prefix, CORBA::ULong(CORBA::ULongLong(now.tv_sec) * 1000 + CORBA::ULongLong(now.tv_usec) / 1000));

    // Every option here needs a value. The rc file is parsed before the command line, and both
    // feed the same list of options.
    DOVAGetOpt::OptMap table;
    for (const char *o : {"-OARemoteIOR", "-OARemoteAddr", "-OARestoreIOR", "-OAImplName",
                          "-OAServerId", "-OADaemonWait", "-OALibDir"})
        table[o] = "arg-expected";
    DOVAGetOpt opts(table);
    if (!opts.parse(std::string(orb->rcfile()), CORBA::TRUE) ||
        !opts.parse(argc, argv, CORBA::TRUE)) {
        Logger::Line(Logger::Error, "Error: BOA: bad option");
        // The destructor does not run when a constructor throws, so the ORB reference is given
        // back by hand.
        CORBA::release(_orb);
        throw CORBA::INITIALIZE(Minor::InitBadOption, CORBA::COMPLETED_NO);
    }
    std::string remote_ior, remote_addr;
    std::vector<std::string> restore_iors;
    // A single-valued option seen again replaces the earlier value; -OARestoreIOR adds to a list
    // instead.
    for (const auto &o : opts.opts()) {
        if (o.first == "-OAImplName")
            _impl_name = o.second;
        else if (o.first == "-OAServerId")
            _svid = CORBA::ULong(atoi(o.second.c_str()));
        else if (o.first == "-OALibDir")
            _libdir = o.second;
        else if (o.first == "-OADaemonWait")
            _daemon_wait = atoll(o.second.c_str());
        else if (o.first == "-OARemoteIOR")
            remote_ior = o.second;
        else if (o.first == "-OARemoteAddr")
            remote_addr = o.second;
        else if (o.first == "-OARestoreIOR")
            restore_iors.push_back(o.second);
    }
    // From here on a failure has to undo the registration, so all that follows sits in a try block
    // whose handler cleans up and rethrows.
    _orb->register_oa(this);
    try {
        CORBA::Object_var d;
        try {
            // The IOR wins when both an IOR and an address are given. With neither, the mediator
            // stays null and the adapter works without a daemon.
            if (!remote_ior.empty())
                d = _orb->string_to_object(remote_ior.c_str());
            else if (!remote_addr.empty())
                d = _orb->bind("IDL:omg.org/CORBA/OAMediator:1.0", remote_addr.c_str());
            if (!remote_ior.empty() || !remote_addr.empty())
                _mediator = CORBA::OAMediator::_narrow(d.in());
        } catch (const CORBA::SystemException &e) {
            Logger::Line(Logger::Error, std::string("Error: BOA: cannot reach the activation daemon (") +
                                        e._repoid() + ")");
            // The system exception becomes INITIALIZE, which then passes through the outer handler
            // like any other failure.
            throw CORBA::INITIALIZE(Minor::BoaNoDaemon, CORBA::COMPLETED_NO);
        }
        if (!remote_ior.empty() || !remote_addr.empty()) {
            // Narrowing gives nil for an object of another type, so a reference that resolves can
            // still be refused here.
            if (!_mediator) {
                Logger::Line(Logger::Error, "Error: BOA: the activation daemon reference is no "
                                        "OAMediator");
                throw CORBA::INITIALIZE(Minor::BoaNoDaemon, CORBA::COMPLETED_NO);
            }
        }
        if (!restore_iors.empty() && !_mediator) {
            Logger::Line(Logger::Error, "Error: BOA: -OARestoreIOR needs an activation daemon");
            throw CORBA::INITIALIZE(Minor::BoaNoDaemon, CORBA::COMPLETED_NO);
        }
        if (_mediator) {
            _server = new BOAServImpl(this);
            // The repository entry, if there is one under this server's name, decides the
            // activation mode. Without one the mode keeps its default and the daemon is given a
            // nil definition.
            CORBA::ImplementationDef_var def = find_impl();
            if (def.in())
                _mode = def->mode();
            CORBA::OAServer_var sref = _server->ref();
            // The daemon must know this server, and hold a reference to call it back on, before
            // any object is restored under the same server id.
            _mediator->create_impl(def.in(), sref.in(), _svid);
            for (const std::string &r : restore_iors) {
                CORBA::Object_var o = _orb->string_to_object(r.c_str());
                _restoring = true;
                restore_internal(o.in());
            }
            // Besides the references named on the command line, the daemon may list objects of its
            // own to bring back.
            CORBA::OAMediator::ObjSeq_var objs = _mediator->get_restore_objs(_svid);
            if (objs->length() > 0)
                _restoring = true;
            for (CORBA::ULong i = 0; i < objs->length(); ++i)
                restore_internal(objs[i].in());
        }
    } catch (...) {
        // Undoes the construction by hand, as no destructor will run. The records go before the
        // server object because a record may point to it as its skeleton.
        _orb->unregister_oa(this);
        del_all_records();
        delete _server;
        CORBA::release(_mediator);
        CORBA::release(_orb);
        throw;
    }
}

CORBA::ImplRepository_ptr impl_repository(CORBA::ORB_ptr orb)
{
    CORBA::Object_var o;
    try {
        o = orb->resolve_initial_references("ImplementationRepository");
    } catch (const CORBA::ORB::InvalidName &) {
        // No repository configured is an ordinary case: callers test for null and go on without
        // one.
        return nullptr;
    }
    return CORBA::ImplRepository::_narrow(o.in());
}

CORBA::ImplementationDef_ptr BOAImpl::find_impl()
{
    CORBA::ImplRepository_var rep = impl_repository(_orb);
    if (!rep.in())
        return nullptr;
    // Only the first entry of that name counts. It is duplicated because the sequence releases its
    // elements on return.
    CORBA::ImplRepository::ImplDefSeq_var defs = rep->find_by_name(impl_name());
    if (defs->length() == 0)
        return nullptr;
    return CORBA::ImplementationDef::_duplicate(defs[0].in());
}

BOAImpl::~BOAImpl()
{
    // Waiting requests are dropped and the queue stopped first, so none of them runs against
    // records that are being destroyed. A record's skeleton may be the server object or come from
    // a loaded library, so records go before both.
    _queue.clear();
    _queue.exec_stop();
    _orb->unregister_oa(this);
    del_all_records();
    delete _server;
    // Unloads them; their exit entries are not called.
    for (SharedLib *l : _libs)
        delete l;
    CORBA::release(_mediator);
    CORBA::release(_active);
    CORBA::release(_orb);
}

BOAImpl *BOAImpl::instance(CORBA::ORB_ptr orb)
{
    if (!orb)
        return nullptr;
    // The first adapter of this class is the ORB's BOA; make_boa checks here before building
    // another.
    for (CORBA::ObjectAdapter *oa : orb->adapters())
        if (BOAImpl *b = dynamic_cast<BOAImpl *>(oa))
            return b;
    return nullptr;
}

const char *BOAImpl::impl_name()
{
    // Without -OAImplName the name is made up on first use as host:pid and then kept, so the
    // pointer returned stays good for later calls.
    if (_impl_name.empty()) {
        std::ostringstream s;
        s << InetAddress::hostname() << ":" << OSMisc::getpid();
        _impl_name = s.str();
    }
    return _impl_name.c_str();
}

std::string BOAImpl::unique_id()
{
    std::string key = _prefix;
    // Zero is skipped on wrap-around, because the loop below would then append nothing and the key
    // would equal the bare prefix, which has_object does not accept.
    if (++_counter == 0)
        _counter = 1;
    // Low byte first and without leading zeros: counter 300, which is 0x12C, appends 2C 01.
    for (CORBA::ULong c = _counter; c != 0; c >>= 8)
        key.push_back(char(c & 0xff));
    return key;
}

CORBA::Boolean BOAImpl::has_object(CORBA::Object_ptr obj)
{
    // The prefix alone decides for our own keys, so the answer is also true for an object whose
    // record is already gone; get_record tells whether it still exists.
    const std::string key = object_key(obj);
    if (key.size() > _prefix.size() && key.compare(0, _prefix.size(), _prefix) == 0)
        return CORBA::TRUE;
    // The daemon's references of our objects.
    return _mediator && key.size() >= 3 && key.compare(0, 3, "OAD") == 0 &&
           _remote.count(key) > 0;
}

void BOAImpl::add_record(std::unique_ptr<ObjectRecord> r)
{
    // _local owns the record and _remote is only a second index by the daemon's key. The index is
    // filled first, while r still holds the pointer.
    if (_mediator)
        _remote[object_key(r->remote_obj())] = r.get();
    // The key is taken before the move on the next line empties r.
    const std::string key = object_key(r->local_obj());
    _local[key] = std::move(r);
}

ObjectRecord *BOAImpl::get_record(CORBA::Object_ptr obj) const
{
    const std::string key = object_key(obj);
    // Finds a record by either of its references. The result is borrowed and valid only until the
    // record is deleted, so callers look it up again after anything that may run other requests.
    auto it = _local.find(key);
    if (it != _local.end())
        return it->second.get();
    if (_mediator) {
        auto rt = _remote.find(key);
        if (rt != _remote.end())
            return rt->second;
    }
    return nullptr;
}

void BOAImpl::del_record(CORBA::Object_ptr obj)
{
    const std::string key = object_key(obj);
    // Takes the record out of its map and holds it until the function ends, so it is destroyed
    // only after neither map refers to it. The key is computed first, as obj may be a reference
    // the record owns.
    std::unique_ptr<ObjectRecord> r;
    auto it = _local.find(key);
    if (it != _local.end()) {
        r = std::move(it->second);
        _local.erase(it);
        if (_mediator) {
            auto rt = _remote.find(object_key(r->remote_obj()));
            // The entry is erased only if it points to this record; another record filed under the
            // same daemon key stays.
            if (rt != _remote.end() && rt->second == r.get())
                _remote.erase(rt);
        }
    } else {
        // Not a local key, so it has to be one of the daemon's. An object with no record at all
        // trips the assertion; callers must know that the record exists.
        auto rt = _remote.find(key);
        if (rt == _remote.end())
            ::dova_assert(__FILE__, __LINE__);
        ObjectRecord *found = rt->second;
        _remote.erase(rt);
        // Every record is filed under its local key, which holds it.
        auto lt = _local.find(object_key(found->local_obj()));
        if (lt == _local.end() || lt->second.get() != found)
            ::dova_assert(__FILE__, __LINE__);
        r = std::move(lt->second);
        _local.erase(lt);
    }
}

void BOAImpl::del_all_records()
{
    // The swap leaves both maps empty before the first record is destroyed, so a lookup made by a
    // destructor finds nothing rather than a half-dead entry.
    RecordMap all;
    all.swap(_local);
    _remote.clear();
}

CORBA::Object_ptr BOAImpl::find_obj() const
{
    // The reference is borrowed from the record, not duplicated; nil when there are no records.
    return _local.empty() ? CORBA::Object::_nil() : _local.begin()->second->remote_obj();
}

bool BOAImpl::is_active_object(CORBA::Object_ptr obj) const
{
    // Two nulls count as a match. That lets deactivate_obj(nullptr) deactivate the whole server
    // even when no object was made active.
    if (!_active || !obj)
        return !_active && !obj;
    return _active->_is_equivalent(obj);
}

CORBA::Object_ptr BOAImpl::create(const CORBA::ObjectTag &tag, CORBA::InterfaceDef_ptr iface,
                                  CORBA::ImplementationDef_ptr impl,
                                  CORBA::ImplementationBase *skel, const char *repoid)
{
    if (!repoid)
        ::dova_assert(__FILE__, __LINE__);
    // The object starts from the ORB's IOR template and gets its own key and repository id. Until
    // a record takes it over, obj is a plain pointer that each failure path has to release.
    const std::string key = unique_id();
    CORBA::IOR *ior = new CORBA::IOR(*_orb->ior_template());
    ior->objectkey(reinterpret_cast<const CORBA::Octet *>(key.data()), CORBA::Long(key.size()));
    ior->objid(repoid);
    CORBA::Object_ptr obj = new CORBA::Object(ior, _orb);
    try {
        obj->_setup_domains(CORBA::Object::_nil());
    } catch (...) {
        CORBA::release(obj);
        throw;
    }
    // A skeleton that already has a reference may be registered from before; its old record is
    // removed so that the servant does not serve under two keys.
    if (skel && skel->_ior())
        dispose(skel);
    if (!Interceptor::BOAInterceptor::_exec_create(obj))
        ::dova_assert(__FILE__, __LINE__);
    ObjectRecord *r = nullptr;
    if (_mediator && _server) {
        // The daemon's reference is the one clients get.
        CORBA::Object_var remote;
        // Waiting for the daemon's reply may let other requests in. They are queued until the
        // record exists, since they would not find the object yet.
        queue();
        try {
            _mediator->create_obj(obj, tag, remote.out(), _svid);
            if (!remote.in())
                throw CORBA::OBJ_ADAPTER(Minor::BoaNoServant, CORBA::COMPLETED_NO);
            // Creating and activating are two steps at the daemon; a failure in either leaves no
            // record here.
            _mediator->activate_obj(remote.in(), _svid);
        } catch (...) {
            unqueue();
            CORBA::release(obj);
            throw;
        }
        r = new ObjectRecord(obj, remote._retn(), tag, iface, impl, skel);
        // Filed before unqueue, so the requests that waited find the record when the queue runs.
        add_record(std::unique_ptr<ObjectRecord>(r));
        unqueue();
    } else {
        r = new ObjectRecord(obj, tag, iface, impl, skel);
        add_record(std::unique_ptr<ObjectRecord>(r));
    }
    // The record keeps its own reference and the caller gets another: the daemon's when there is
    // one, else the local one.
    return CORBA::Object::_duplicate(r->remote_obj());
}

void BOAImpl::restore_internal(CORBA::Object_ptr remote)
{
    if (!_mediator || !remote)
        ::dova_assert(__FILE__, __LINE__);
    // The object gets a fresh key in this process, since keys of an earlier run carry another
    // prefix. The daemon is then told which new local object stands behind its old reference.
    const std::string key = unique_id();
    CORBA::IOR *ior = new CORBA::IOR(*_orb->ior_template());
    ior->objectkey(reinterpret_cast<const CORBA::Octet *>(key.data()), CORBA::Long(key.size()));
    ior->objid(remote->_repoid());
    CORBA::Object_var local = new CORBA::Object(ior, _orb);
    // restore_obj may replace this reference, so it works on a counted copy, and whatever is in
    // rem afterwards is released on failure or handed to the record.
    CORBA::Object_ptr rem = CORBA::Object::_duplicate(remote);
    CORBA::OAMediator::RefData_var tag;
    queue();
    try {
        _mediator->restore_obj(local.in(), rem, tag.out(), _svid);
        if (!rem)
            throw CORBA::OBJ_ADAPTER(Minor::BoaNoServant, CORBA::COMPLETED_NO);
        _mediator->activate_obj(rem, _svid);
    } catch (...) {
        unqueue();
        CORBA::release(rem);
        throw;
    }
    // The record has no interface, implementation or skeleton yet. load_object asks for them at
    // the first use, and restore fills them in.
    add_record(std::unique_ptr<ObjectRecord>(
        new ObjectRecord(local._retn(), rem, tag.in(), nullptr, nullptr, nullptr)));
    unqueue();
}

CORBA::Object_ptr BOAImpl::restore(CORBA::Object_ptr obj, const CORBA::ObjectTag &,
                                   CORBA::InterfaceDef_ptr iface,
                                   CORBA::ImplementationDef_ptr impl,
                                   CORBA::ImplementationBase *skel)
{
    // Restoration brings back objects the daemon keeps; without one there
    // is nothing to come back for.
    ObjectRecord *r = get_record(obj);
    if (!r)
        ::dova_assert(__FILE__, __LINE__);
    // Completes the record made by restore_internal. The tag argument is ignored because the
    // record already has the daemon's tag.
    r->iface(iface);
    r->impl(impl);
    r->skel(skel);
    return CORBA::Object::_duplicate(r->remote_obj());
}

void BOAImpl::dispose(CORBA::Object_ptr obj)
{
    // Disposing of an unknown object is no error, and create relies on this for a skeleton whose
    // record is already gone.
    ObjectRecord *r = get_record(obj);
    if (!r)
        return;
    // The active object may have been given by either reference, so both are compared before it is
    // dropped.
    if (_active && (_active->_is_equivalent(r->local_obj()) ||
                    _active->_is_equivalent(r->remote_obj()))) {
        CORBA::release(_active);
        _active = nullptr;
    }
    if (_mediator && r->local_obj() != r->remote_obj()) {
        // The daemon needs the reference after the record that owns it is gone, so its IOR is
        // copied first. Removing the record before the call keeps requests that arrive meanwhile
        // from finding it.
        CORBA::Object_var copy = new CORBA::Object(new CORBA::IOR(*r->remote_obj()->_ior()), _orb);
        del_record(obj);
        daemon_call("dispose_obj", [&] { _mediator->dispose_obj(copy.in(), _svid); });
        return;
    }
    del_record(obj);
}

CORBA::ObjectTag *BOAImpl::get_id(CORBA::Object_ptr obj)
{
    ObjectRecord *r = get_record(obj);
    if (!r)
        ::dova_assert(__FILE__, __LINE__);
    // A copy that the caller has to free; the record keeps its own tag.
    return new CORBA::ObjectTag(r->id());
}

void BOAImpl::change_implementation(CORBA::Object_ptr obj, CORBA::ImplementationDef_ptr impl)
{
    ObjectRecord *r = get_record(obj);
    if (!_mediator || !impl || !r)
        ::dova_assert(__FILE__, __LINE__);
    // An object already on its way out is left alone, so the migration does not start twice.
    if (r->state() != BOAActive)
        return;
    // Set before shutdown_obj, because obj_inactive accepts the daemon's confirmation only for a
    // record in this state.
    r->state(BOADeactivating);
    CORBA::Object_var keep = CORBA::Object::_duplicate(obj);
    shutdown_obj(obj);
    // Queued requests and daemon callbacks run inside shutdown_obj and may have deleted the
    // record, so the old pointer is not used again.
    if (!(r = get_record(obj)))
        return;
    // Saving comes before disposing: save_object clears the save flag that dispose_object asserts
    // to be clear, and a saved object is not disposed of at the daemon.
    save_object(r);
    daemon_call("migrate_obj", [&] { _mediator->migrate_obj(obj, _svid, impl); });
    dispose_object(r);
    del_record(obj);
}

CORBA::Principal_ptr BOAImpl::get_principal(CORBA::Object_ptr, CORBA::Environment *env)
{
    // With no environment given, the one of the request being served is used; invoke sets it
    // around the servant's code. Outside a request the result is nil.
    if (!env)
        env = _curr_env;
    if (!env)
        return CORBA::Principal::_nil();
    return CORBA::Principal::_duplicate(env->principal());
}

// -------------------------------------------- readiness and deactivation

void BOAImpl::impl_is_ready(CORBA::ImplementationDef_ptr)
{
    if (_mediator)
        _mediator->activate_impl(_svid);
}

void BOAImpl::obj_is_ready(CORBA::Object_ptr obj, CORBA::ImplementationDef_ptr)
{
    if (!obj)
        obj = find_obj();
    // Duplicated before the old one is released, as obj may be the active object itself.
    CORBA::Object_ptr a = CORBA::Object::_duplicate(obj);
    CORBA::release(_active);
    _active = a;
    if (_mediator)
        _mediator->activate_impl(_svid);
}

template <class F>
bool BOAImpl::daemon_call(const char *what, F f)
{
    // Runs one call to the daemon and returns true only if it came back without a system
    // exception. The first failure sets _daemon_failed, after which later calls through here are
    // skipped at once. Exceptions that are not system exceptions pass through to the caller.
    if (!_mediator || _daemon_failed)
        return false;
    try {
        f();
        return true;
    } catch (const CORBA::SystemException &e) {
        // A crashed or unreachable daemon: go on without it.
        _daemon_failed = true;
        Logger::Line(Logger::Warning, std::string("Warning: BOA: the activation daemon failed in ") +
                                      what + " (" + e._repoid() + "); going on without it");
        return false;
    }
}

void BOAImpl::probe_daemon()
{
    // The daemon's one-way calls report no failure: before waiting for a
    // confirmation, a two-way call behind them (on the same connection,
    // so after them) tells a gone daemon from a slow one.
    if (_mediator->_non_existent())
        throw CORBA::OBJECT_NOT_EXIST(Minor::Unspecified, CORBA::COMPLETED_NO);
}

template <class P>
void BOAImpl::wait_for_daemon(const char *what, P done)
{
    // A turn of the dispatcher blocks until its next event; a timer at the
    // deadline makes sure a silent daemon cannot hold the turn longer.
    struct Alarm : CORBA::DispatcherCallback {
        void callback(CORBA::Dispatcher *, CORBA::Dispatcher::Event) override {}
    } alarm;
    CORBA::Dispatcher *disp = _orb->dispatcher();
    // The deadline uses the monotonic clock, so a change of the system time neither shortens nor
    // stretches the wait. A wait of zero or less gives up at the first check unless done() already
    // holds.
    const CORBA::LongLong end = OSMisc::monotonic_ms() + _daemon_wait;
    disp->tm_event(&alarm, CORBA::ULong(_daemon_wait > 0 ? _daemon_wait : 0));
    while (!done() && !_daemon_failed) {
        if (OSMisc::monotonic_ms() >= end) {
            Logger::Line(Logger::Warning, std::string("Warning: BOA: no confirmation of ") + what +
                                          " from the activation daemon; going on");
            break;
        }
        disp->run(CORBA::FALSE);
    }
    // The alarm lives in this stack frame, so the dispatcher must forget it before the function
    // returns.
    disp->remove(&alarm, CORBA::Dispatcher::EvTimer);
}

void BOAImpl::shutdown_obj(CORBA::Object_ptr obj)
{
    // Must not be called between queue and unqueue: the requests waiting there would be run by
    // exec_now while the section that holds them back is still open.
    if (_wait_depth > 0)
        ::dova_assert(__FILE__, __LINE__);
    _queue.exec_now();
    if (!_mediator)
        return;
    // Keeps the reference alive for the lookups below, even if the record that owned it is deleted
    // during the wait.
    CORBA::Object_var keep = CORBA::Object::_duplicate(obj);
    if (!daemon_call("deactivate_obj", [&] {
            _mediator->deactivate_obj(obj, _svid);
            probe_daemon();
        }))
        return;
    // obj_inactive, called by the daemon through the server object, moves the record to
    // BOAInactive. A record that has vanished also ends the wait.
    wait_for_daemon("deactivate_obj", [&] {
        ObjectRecord *r = get_record(keep.in());
        return !r || r->state() == BOAInactive;
    });
}

void BOAImpl::shutdown_impl()
{
    if (_wait_depth > 0)
        ::dova_assert(__FILE__, __LINE__);
    // Works as shutdown_obj does, but for the whole server: the caller has set _state to
    // BOADeactivating and impl_inactive completes it.
    _queue.exec_now();
    if (!_mediator)
        return;
    if (!daemon_call("deactivate_impl", [&] {
            _mediator->deactivate_impl(_svid);
            probe_daemon();
        }))
        return;
    wait_for_daemon("deactivate_impl", [&] { return _state == BOAInactive; });
}

void BOAImpl::obj_inactive(CORBA::Object_ptr obj)
{
    if (ObjectRecord *r = get_record(obj))
        if (r->state() == BOADeactivating)
            r->state(BOAInactive);
}

void BOAImpl::impl_inactive()
{
    if (_state == BOADeactivating)
        _state = BOAInactive;
}

void BOAImpl::save_object(ObjectRecord *r)
{
    // Only an object with a servant, a pending save and a daemon to restore it from is saved.
    // Clearing the flag afterwards makes a second call do nothing.
    if (!r->skel() || !r->save() || r->local_obj() == r->remote_obj())
        return;
    r->persistent(r->skel()->_save_object());
    r->save(false);
}

void BOAImpl::dispose_object(ObjectRecord *r)
{
    // Only a daemon keeps objects beyond the process: with a single
    // reference there is nothing to tell anyone.
    if (!r->skel() || r->local_obj() == r->remote_obj())
        return;
    // save_object has the same first conditions as this function, so a flag still set here means
    // the caller left out the save.
    if (r->save())
        ::dova_assert(__FILE__, __LINE__);
    // An object its implementation saved stays known to the daemon, to be
    // restored in a later run.
    if (r->persistent() || !_mediator)
        return;
    CORBA::Object_ptr remote = r->remote_obj();
    daemon_call("dispose_obj", [&] { _mediator->dispose_obj(remote, _svid); });
}

void BOAImpl::save_objects()
{
    for (auto &e : _local)
        save_object(e.second.get());
}

void BOAImpl::dispose_objects()
{
    for (auto &e : _local)
        dispose_object(e.second.get());
}

void BOAImpl::deactivate_impl(CORBA::ImplementationDef_ptr)
{
    // The state leaves BOAActive on the next line, so a second call, or one made by a request run
    // during the wait, returns at once.
    if (_state != BOAActive)
        return;
    _state = BOADeactivating;
    shutdown_impl();
    save_objects();
    dispose_objects();
    daemon_call("dispose_impl", [&] { _mediator->dispose_impl(_svid); });
    // The server object stays: the daemon may still call it.
    RecordMap all;
    // The records move to a local map, which can be walked while add_record files the server's own
    // ones again. The others are destroyed when the function ends.
    all.swap(_local);
    _remote.clear();
    for (auto &e : all)
        if (_server && e.second->skel() == _server)
            add_record(std::move(e.second));
    CORBA::release(_active);
    _active = nullptr;
}

void BOAImpl::deactivate_obj(CORBA::Object_ptr obj)
{
    // Null stands for the active object. Deactivating the active object means deactivating the
    // whole server, so that case is handed to deactivate_impl.
    if (!obj)
        obj = _active;
    if (is_active_object(obj)) {
        deactivate_impl(nullptr);
        return;
    }
    ObjectRecord *r = get_record(obj);
    if (!r)
        ::dova_assert(__FILE__, __LINE__);
    if (r->state() != BOAActive)
        return;
    r->state(BOADeactivating);
    // The record may go while queued requests run.
    CORBA::Object_var keep = CORBA::Object::_duplicate(obj);
    shutdown_obj(obj);
    // Looked up again because the wait may have deleted the record; in that case there is nothing
    // left to save.
    r = get_record(obj);
    if (!r)
        return;
    save_object(r);
    daemon_call("orphan_obj", [&] { _mediator->orphan_obj(obj, _svid); });
    dispose_object(r);
    del_record(obj);
}

// ------------------------------------------------------------ waits

void BOAImpl::queue()
{
    // Sections nest: invocations and binds are held back until as many unqueue calls have been
    // made as queue calls. Each exit, including a thrown exception, needs its unqueue.
    ++_wait_depth;
}

void BOAImpl::unqueue()
{
    if (_wait_depth <= 0)
        ::dova_assert(__FILE__, __LINE__);
    // Only the outermost unqueue lets the waiting requests go, and it schedules them instead of
    // running them inside the caller.
    if (--_wait_depth == 0)
        _queue.exec_later();
}

bool BOAImpl::must_queue(CORBA::ORBInvokeRec *rec) const
{
    // While older requests wait, a new one joins them so that it does not overtake. The request
    // the queue is running right now is exempt, or it would be queued again for ever.
    return _wait_depth > 0 || (_queue.size() > 0 && !_queue.iscurrent(rec));
}

// ------------------------------------------------------------ requests

bool BOAImpl::load_object(ObjectRecord *r)
{
    // Makes sure the record has a servant. A restored record has none, so the restore interceptors
    // are asked, and one of them is expected to call restore for the object.
    if (r->skel())
        return true;
    // Own references, since the record they came from may be deleted while the restorer runs.
    CORBA::Object_var remote = CORBA::Object::_duplicate(r->remote_obj());
    CORBA::Object_var local = CORBA::Object::_duplicate(r->local_obj());
    queue();
    bool ok = false;
    try {
        ok = Interceptor::BOAInterceptor::_exec_restore(remote.in());
    } catch (...) {
        unqueue();
        throw;
    }
    unqueue();
    // The restorer may have disposed of the record meanwhile.
    ObjectRecord *again = get_record(local.in());
    // r is dereferenced only after the fresh lookup has returned the same pointer. A restorer that
    // reported success without setting a skeleton still counts as a failure.
    return ok && again == r && r->skel();
}

bool BOAImpl::is_builtin(const char *op)
{
    if (!op || op[0] != '_')
        return false;
    // These operations are answered by builtin_invoke, not by the servant's own dispatch; other
    // names with a leading underscore go to the servant.
    for (const char *b : {"_interface", "_implementation", "_is_a", "_non_existent",
                          "_not_existent", "_component"})
        if (!strcmp(op, b))
            return true;
    return false;
}

void BOAImpl::builtin_invoke(CORBA::Object_ptr, CORBA::ServerRequest *sr, ObjectRecord *r)
{
    const std::string op = sr->op_name();
    CORBA::NVList_ptr args = nullptr;
    _orb->create_list(0, args);
    // _is_a is the only one with an argument. The list needs a slot of the right type before
    // params can fill it in.
    if (op == "_is_a")
        args->add(CORBA::ARG_IN)->value()->set_type(CORBA::_tc_string);
    if (!sr->params(args))
        return;
    if (op == "_non_existent" || op == "_not_existent") {
        // Always false: invoke has already answered OBJECT_NOT_EXIST for an object without a
        // record. No servant is loaded for this.
        CORBA::Any *a = new CORBA::Any;
        *a <<= CORBA::Any::from_boolean(CORBA::FALSE);
        sr->result(a);
    } else if (op == "_is_a") {
        const char *id = nullptr;
        if (!(*args->item(0)->value() >>= id)) {
            sr->exception(new CORBA::BAD_PARAM(Minor::Unspecified, CORBA::COMPLETED_NO));
            return;
        }
        // The question goes to the servant, so a restored object has to be loaded first.
        if (!load_object(r)) {
            sr->exception(new CORBA::OBJ_ADAPTER(Minor::BoaNoServant, CORBA::COMPLETED_NO));
            return;
        }
        CORBA::Any *a = new CORBA::Any;
        *a <<= CORBA::Any::from_boolean(r->skel()->_is_a(id));
        sr->result(a);
    } else if (op == "_component") {
        // A BOA object is no component.
        CORBA::Object_ptr none = CORBA::Object::_nil();
        CORBA::Any *a = new CORBA::Any;
        a->from_static_any(CORBA::StaticAny(CORBA::_stc_Object, &none), CORBA::_tc_Object);
        sr->result(a);
    } else if (op == "_implementation") {
        // A restored record holds no implementation definition until the restorer supplies it, so
        // the servant is loaded even though it is not asked anything.
        if (!load_object(r)) {
            sr->exception(new CORBA::OBJ_ADAPTER(Minor::BoaNoServant, CORBA::COMPLETED_NO));
            return;
        }
        CORBA::Any *a = new CORBA::Any;
        *a <<= r->impl();
        sr->result(a);
    } else {
        // "_interface": the record's definition, else the implementation's
        // answer from the Interface Repository, kept for the next call.
        if (!load_object(r)) {
            sr->exception(new CORBA::OBJ_ADAPTER(Minor::BoaNoServant, CORBA::COMPLETED_NO));
            return;
        }
        if (!r->iface()) {
            CORBA::InterfaceDef_var d = r->skel()->_find_iface(r->local_obj()->_repoid());
            r->iface(d.in());
        }
        if (!r->iface()) {
            sr->exception(new CORBA::INTF_REPOS(Minor::BoaNoRepository, CORBA::COMPLETED_NO));
            return;
        }
        CORBA::Any *a = new CORBA::Any;
        *a <<= r->iface();
        sr->result(a);
    }
}

CORBA::Boolean BOAImpl::invoke(CORBA::ORBInvokeRec *rec, CORBA::Object_ptr target,
                               CORBA::ORBRequest *req, CORBA::Principal_ptr pr,
                               CORBA::Boolean response_exp)
{
    // TRUE means the request was taken, not that it has been answered; a queued one is run later.
    if (must_queue(rec)) {
        _queue.add(std::unique_ptr<ReqQueueRec>(new ReqQueueRec(rec, req, target, pr, response_exp)));
        return CORBA::TRUE;
    }
    ObjectRecord *r = get_record(target);
    // The daemon's calls to our server object are served even during deactivation. Forwarding them
    // would keep the awaited confirmation from arriving.
    const bool own_server = r && _server && r->skel() == _server;
    if ((_state != BOAActive || !r || r->state() != BOAActive) && _mediator && !_daemon_failed &&
        !own_server) {
        // Being deactivated (or unknown): the daemon knows where it lives.
        const std::string key = object_key(target);
        CORBA::OAMediator::RefData data;
        data.length(CORBA::ULong(key.size()));
        for (size_t i = 0; i < key.size(); ++i)
            data[CORBA::ULong(i)] = CORBA::Octet(key[i]);
        CORBA::Object_var fwd;
        // Other requests are held back while the daemon is asked, as its reply may take several
        // turns of the dispatcher.
        queue();
        try {
            fwd = _mediator->get_remote_object(data);
        } catch (const CORBA::SystemException &) {
            // A failed lookup is treated like an unknown object: no forward, and the local record
            // gets its chance below.
            fwd = CORBA::Object::_nil();
        }
        unqueue();
        if (fwd.in()) {
            _orb->answer_invoke(rec, CORBA::InvForward, fwd.in(), req, 0);
            return CORBA::TRUE;
        }
        // The record may have been added or deleted during the call to the daemon, so the earlier
        // pointer is no longer good.
        r = get_record(target);
    }
    if (!r) {
        CORBA::OBJECT_NOT_EXIST ex(Minor::Unspecified, CORBA::COMPLETED_NO);
        // The exception is stored in the request as well, because the answer carries only the
        // status and the request.
        req->set_out_args(&ex);
        _orb->answer_invoke(rec, CORBA::InvSysEx, CORBA::Object::_nil(), req, 0);
        return CORBA::TRUE;
    }
    // Tested before loading the servant, so that operations needing none, such as _non_existent,
    // work without one.
    if (is_builtin(req->op_name())) {
        CORBA::ServerRequest *sr = new CORBA::ServerRequest(req, target, rec, this, pr);
        try {
            builtin_invoke(target, sr, r);
        } catch (...) {
            CORBA::release(sr);
            throw;
        }
        CORBA::release(sr);
        return CORBA::TRUE;
    }
    if (!load_object(r)) {
        CORBA::OBJ_ADAPTER ex(Minor::BoaNoServant, CORBA::COMPLETED_NO);
        req->set_out_args(&ex);
        _orb->answer_invoke(rec, CORBA::InvSysEx, CORBA::Object::_nil(), req, 0);
        return CORBA::TRUE;
    }
    CORBA::ImplementationBase *skel = r->skel();
    CORBA::ServerRequestBase *sr = skel->make_request(req, target, rec, this, pr);
    // The previous environment is saved, not cleared: a servant may cause another request to be
    // served here before it returns, and get_principal must then find the outer one again.
    CORBA::Environment *outer = _curr_env;
    _curr_env = sr->environment();
    try {
        skel->doinvoke(sr, *sr->environment());
    } catch (...) {
        _curr_env = outer;
        CORBA::release(sr);
        throw;
    }
    _curr_env = outer;
    CORBA::release(sr);
    return CORBA::TRUE;
}

bool BOAImpl::dobind(CORBA::ORBInvokeRec *rec, const char *repoid, const CORBA::ObjectTag &tag)
{
    for (auto &e : _local) {
        ObjectRecord *r = e.second.get();
        const char *have = r->local_obj()->_repoid();
        // A null repository id is compared as an empty one, and an object without an id never
        // matches.
        if (!have || strcmp(have, repoid ? repoid : "") != 0)
            continue;
        // An empty tag accepts any object of the type; otherwise the tags must be equal.
        if (tag.length() > 0 && !(tag == r->id()))
            continue;
        if (!load_object(r))
            continue;
        _orb->answer_bind(rec, CORBA::LocHere, r->skel());
        return true;
    }
    return false;
}

CORBA::Boolean BOAImpl::bind(CORBA::ORBInvokeRec *rec, const char *repoid,
                             const CORBA::ObjectTag &tag, CORBA::Address *addr)
{
    // An address elsewhere is not this adapter's to serve. No address at all is treated as local.
    if (addr && !addr->is_local())
        return CORBA::FALSE;
    if (must_queue(rec)) {
        _queue.add(std::unique_ptr<ReqQueueRec>(new ReqQueueRec(rec, repoid, tag)));
        return CORBA::TRUE;
    }
    // Requests that arrive while libraries load or restorers run wait until the bind is settled.
    queue();
    bool ok = false;
    try {
        for (;;) {
            // Existing objects come first, then libraries one at a time with a new try after each,
            // and last the bind interceptors. The loop ends because activate passes over libraries
            // already in _libs.
            if ((ok = dobind(rec, repoid, tag)))
                break;
            if (activate(repoid))
                continue;
            ok = Interceptor::BOAInterceptor::_exec_bind(repoid, tag) && dobind(rec, repoid, tag);
            break;
        }
    } catch (...) {
        unqueue();
        throw;
    }
    unqueue();
    return ok ? CORBA::TRUE : CORBA::FALSE;
}

bool BOAImpl::library_allowed(const std::string &file, std::string &why) const
{
    // The file name comes from a repository entry, which a peer may have
    // written: load nothing unless asked to, and nothing from elsewhere.
    if (_libdir.empty()) {
        why = "library activation is off (no -OALibDir)";
        return false;
    }
    if (file.empty() || file[0] != '/') {
        why = "not an absolute path";
        return false;
    }
    char dir[PATH_MAX], real[PATH_MAX];
    // realpath resolves links and "..", so the comparison is made on real locations: with /opt/mod
    // as directory, /opt/mod/../x.so becomes /opt/x.so and is refused.
    if (!realpath(_libdir.c_str(), dir)) {
        why = "the module directory does not exist";
        return false;
    }
    if (!realpath(file.c_str(), real)) {
        why = "no such file";
        return false;
    }
    // The closing slash keeps /opt/mod from matching /opt/modules/x.so. The root directory already
    // ends in one and gets no second.
    const std::string d = std::string(dir) + (std::string(dir) == "/" ? "" : "/");
    if (std::string(real).compare(0, d.size(), d) != 0) {
        why = "outside the module directory " + _libdir;
        return false;
    }
    return true;
}

bool BOAImpl::activate(const char *repoid)
{
    CORBA::ImplRepository_var rep = impl_repository(_orb);
    if (!rep.in())
        return false;
    CORBA::ImplRepository::ImplDefSeq_var defs = rep->find_by_repoid(repoid);
    // Loads at most one new working library per call and returns true for it, so that bind can
    // look again before loading more.
    for (CORBA::ULong i = 0; i < defs->length(); ++i) {
        CORBA::ImplementationDef_ptr def = defs[i].in();
        if (!def || def->mode() != CORBA::ImplementationDef::ActivateLibrary)
            continue;
        CORBA::String_var cmd = def->command();
        const std::string file = cmd.in() ? cmd.in() : "";
        bool loaded = false;
        // Compared by the name as written in the repository. A library already loaded is passed
        // over, which is also what ends the loop in bind.
        for (SharedLib *l : _libs)
            loaded = loaded || file == l->name();
        if (loaded)
            continue;
        std::string why;
        if (!library_allowed(file, why)) {
            Logger::Line(Logger::Warning, "Warning: BOA: not loading shlib " + file + ": " + why);
            continue;
        }
        Logger::Line(Logger::Info, "Info: BOA: loading shlib " + file);
        SharedLib *lib = new UnixSharedLib(file.c_str());
        // The error text belongs to the library object, so it is logged before the object is
        // deleted.
        if (!*lib) {
            Logger::Line(Logger::Error,
                     "Error: BOA: could not load shlib " + file + ": " + lib->error());
            delete lib;
            continue;
        }
        // Kept even if init fails below: it stays loaded until the destructor and is not tried
        // again.
        _libs.push_back(lib);
        if (lib->init())
            return true;
        Logger::Line(Logger::Warning, "Warning: BOA: could not init shlib " + file);
    }
    return false;
}

CORBA::Boolean BOAImpl::locate(CORBA::ORBInvokeRec *rec, CORBA::Object_ptr target)
{
    // Only the presence of a record counts. Neither the queue nor the servant is involved, so an
    // object that is not loaded yet is still reported as here.
    _orb->answer_locate(rec, get_record(target) ? CORBA::LocHere : CORBA::LocUnknown,
                        CORBA::Object::_nil(), 0);
    return CORBA::TRUE;
}

CORBA::Object_ptr BOAImpl::skeleton(CORBA::Object_ptr obj)
{
    ObjectRecord *r = get_record(obj);
    if (!r)
        return CORBA::Object::_nil();
    // With a daemon the servant stands for the daemon's reference.  The
    // local one, where the daemon forwards to, must stay itself: swapped
    // for the servant it would lead back to the daemon.
    if (r->local_obj() != r->remote_obj() && object_key(obj) != object_key(r->remote_obj()))
        return CORBA::Object::_nil();
    // An object whose servant cannot be loaded gives nil, the same as an unknown one. The result
    // is a new reference that the caller releases.
    if (!load_object(r))
        return CORBA::Object::_nil();
    return CORBA::Object::_duplicate(r->skel());
}

void BOAImpl::cancel(CORBA::ORBInvokeRec *rec)
{
    // The ORB frees the record after this returns: a queued entry must not
    // outlive it.
    _queue.drop(rec);
}

void BOAImpl::shutdown(CORBA::Boolean)
{
    // In per-method mode the server is deactivated first, null standing for the active object. If
    // answer_invoke has already done so, deactivate_impl returns at once.
    if (_mode == CORBA::ImplementationDef::ActivatePerMethod)
        deactivate_obj(nullptr);
    // Saving comes first here too, because dispose_objects asserts that no save is pending.
    save_objects();
    dispose_objects();
    _orb->answer_shutdown(this);
}

void BOAImpl::answer_invoke(CORBA::ORBInvokeRec *rec, CORBA::Object_ptr, CORBA::ORBRequest *req,
                            CORBA::InvokeStatus status)
{
    // Decided before the answer goes out, so req is not read afterwards. Built-in operations such
    // as _is_a do not use up a per-method server.
    const bool last = _mode == CORBA::ImplementationDef::ActivatePerMethod && req &&
                      !is_builtin(req->op_name());
    if (rec)
        _orb->answer_invoke(rec, status, CORBA::Object::_nil(), req, 0);
    // A per-method server ends after each request it served.  It
    // deactivates first, while the ORB still serves: once the ORB is
    // going down the daemon's confirmation cannot come in.
    if (last) {
        // shutdown_impl and shutdown_obj assert that no queue section is open, so inside one the
        // deactivation is left out and only the ORB is shut down.
        if (_wait_depth == 0)
            deactivate_obj(nullptr);
        _orb->shutdown(CORBA::TRUE);
    }
}

// ---------------------------------------------------------- registration

namespace {

CORBA::BOA_ptr make_boa(CORBA::ORB_ptr orb, int &argc, char **argv)
{
    // One BOA per ORB: a later call gets another reference to the same one, and its arguments are
    // not looked at.
    if (BOAImpl *b = BOAImpl::instance(orb))
        return CORBA::BOA::_duplicate(b);
    return new BOAImpl(orb, argc, argv);
}

CORBA::BOA_ptr boa_of(CORBA::ObjectAdapter *oa)
{
    // Adapters of other kinds give nil.
    BOAImpl *b = dynamic_cast<BOAImpl *>(oa);
    return b ? CORBA::BOA::_duplicate(b) : CORBA::BOA::_nil();
}

// The constructor of this static object sets both hooks during static initialisation, so the ORB
// side can reach the BOA through ServiceMakers without naming this class.
struct Register {
    Register()
    {
        ServiceMakers::boa = make_boa;
        ServiceMakers::boa_of = boa_of;
    }
} register_boa;

}  // namespace

}  // namespace DOVA
