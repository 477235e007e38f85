// The Basic Object Adapter: object keys and records, the readiness and
// deactivation operations, and the adapter side that serves invocations,
// binds and locates for its records.
#include "boa_impl.h"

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

void log_line(Logger::MessageType t, const std::string &text)
{
    if (Logger::IsLogged(t))
        Logger::Stream(t) << text << std::endl;
}

void put_be32(std::string &s, CORBA::ULong v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        s.push_back(char((v >> shift) & 0xff));
}

}  // namespace

std::string object_key(CORBA::Object_ptr obj)
{
    CORBA::IOR *ior = obj ? obj->_ior() : nullptr;
    CORBA::IORProfile *p = ior ? ior->get_profile(0) : nullptr;
    if (!p)
        return std::string();
    CORBA::Long len = 0;
    const CORBA::Octet *key = p->objectkey(len);
    if (!key || len <= 0)
        return std::string();
    return std::string(reinterpret_cast<const char *>(key), size_t(len));
}

// ------------------------------------------------------------ ObjectRecord

ObjectRecord::ObjectRecord(CORBA::Object_ptr obj, const CORBA::ObjectTag &tag,
                           CORBA::InterfaceDef_ptr iface, CORBA::ImplementationDef_ptr impl,
                           CORBA::ImplementationBase *skel)
    : _id(tag), _impl(impl), _iface(iface), _local(obj), _remote(CORBA::Object::_duplicate(obj)),
      _skel(skel)
{
}

ObjectRecord::ObjectRecord(CORBA::Object_ptr local, CORBA::Object_ptr remote,
                           const CORBA::ObjectTag &tag, CORBA::InterfaceDef_ptr iface,
                           CORBA::ImplementationDef_ptr impl, CORBA::ImplementationBase *skel)
    : _id(tag), _impl(impl), _iface(iface), _local(local), _remote(remote), _skel(skel)
{
}

ObjectRecord::~ObjectRecord()
{
    CORBA::release(_local);
    CORBA::release(_remote);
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
    for (size_t i = 0; i < 4; ++i)
        _prefix.push_back(char(i < host.size() ? host[i] : 0));
    put_be32(_prefix, CORBA::ULong(OSMisc::getpid()));
    struct timeval now = OSMisc::gettime();
    put_be32(_prefix, CORBA::ULong(CORBA::ULongLong(now.tv_sec) * 1000 + CORBA::ULongLong(now.tv_usec) / 1000));

    DOVAGetOpt::OptMap table;
    for (const char *o : {"-OARemoteIOR", "-OARemoteAddr", "-OARestoreIOR", "-OAImplName",
                          "-OAServerId"})
        table[o] = "arg-expected";
    DOVAGetOpt opts(table);
    if (!opts.parse(std::string(orb->rcfile()), CORBA::TRUE) ||
        !opts.parse(argc, argv, CORBA::TRUE)) {
        log_line(Logger::Error, "Error: BOA: bad option");
        CORBA::release(_orb);
        throw CORBA::INITIALIZE(Minor::InitBadOption, CORBA::COMPLETED_NO);
    }
    for (const auto &o : opts.opts()) {
        if (o.first == "-OAImplName") {
            _impl_name = o.second;
        } else if (o.first != "-OAServerId") {
            // A daemon or restoration asked for: refuse rather than serve
            // objects that clients could not find again.
            log_line(Logger::Error, "Error: BOA: " + o.first +
                                        " needs an activation daemon, which this BOA cannot use");
            CORBA::release(_orb);
            throw CORBA::INITIALIZE(Minor::BoaNoDaemon, CORBA::COMPLETED_NO);
        }
    }
    _orb->register_oa(this);
}

BOAImpl::~BOAImpl()
{
    _queue.clear();
    _queue.exec_stop();
    _orb->unregister_oa(this);
    del_all_records();
    CORBA::release(_orb);
}

BOAImpl *BOAImpl::instance(CORBA::ORB_ptr orb)
{
    if (!orb)
        return nullptr;
    for (CORBA::ObjectAdapter *oa : orb->adapters())
        if (BOAImpl *b = dynamic_cast<BOAImpl *>(oa))
            return b;
    return nullptr;
}

const char *BOAImpl::impl_name()
{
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
    if (++_counter == 0)
        _counter = 1;
    for (CORBA::ULong c = _counter; c != 0; c >>= 8)
        key.push_back(char(c & 0xff));
    return key;
}

CORBA::Boolean BOAImpl::has_object(CORBA::Object_ptr obj)
{
    const std::string key = object_key(obj);
    return key.size() > _prefix.size() && key.compare(0, _prefix.size(), _prefix) == 0;
}

void BOAImpl::add_record(ObjectRecord *r)
{
    _local[object_key(r->local_obj())] = r;
}

ObjectRecord *BOAImpl::get_record(CORBA::Object_ptr obj) const
{
    auto it = _local.find(object_key(obj));
    return it == _local.end() ? nullptr : it->second;
}

void BOAImpl::del_record(CORBA::Object_ptr obj)
{
    auto it = _local.find(object_key(obj));
    if (it == _local.end())
        ::dova_assert(__FILE__, __LINE__);
    ObjectRecord *r = it->second;
    _local.erase(it);
    delete r;
}

void BOAImpl::del_all_records()
{
    RecordMap all;
    all.swap(_local);
    for (auto &e : all)
        delete e.second;
}

CORBA::Object_ptr BOAImpl::find_obj() const
{
    return _local.empty() ? CORBA::Object::_nil() : _local.begin()->second->remote_obj();
}

bool BOAImpl::is_active_object(CORBA::Object_ptr obj) const
{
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
    if (skel && skel->_ior())
        dispose(skel);
    if (!Interceptor::BOAInterceptor::_exec_create(obj))
        ::dova_assert(__FILE__, __LINE__);
    ObjectRecord *r = new ObjectRecord(obj, tag, iface, impl, skel);
    add_record(r);
    return CORBA::Object::_duplicate(r->remote_obj());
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
    r->iface(iface);
    r->impl(impl);
    r->skel(skel);
    return CORBA::Object::_duplicate(r->remote_obj());
}

void BOAImpl::dispose(CORBA::Object_ptr obj)
{
    ObjectRecord *r = get_record(obj);
    if (!r)
        return;
    if (_active && _active->_is_equivalent(r->local_obj())) {
        CORBA::release(_active);
        _active = nullptr;
    }
    del_record(obj);
}

CORBA::ObjectTag *BOAImpl::get_id(CORBA::Object_ptr obj)
{
    ObjectRecord *r = get_record(obj);
    if (!r)
        ::dova_assert(__FILE__, __LINE__);
    return new CORBA::ObjectTag(r->id());
}

void BOAImpl::change_implementation(CORBA::Object_ptr, CORBA::ImplementationDef_ptr)
{
    // Moving an object to another implementation is the daemon's work.
    ::dova_assert(__FILE__, __LINE__);
}

CORBA::Principal_ptr BOAImpl::get_principal(CORBA::Object_ptr, CORBA::Environment *env)
{
    if (!env)
        env = _curr_env;
    if (!env)
        return CORBA::Principal::_nil();
    return CORBA::Principal::_duplicate(env->principal());
}

// -------------------------------------------- readiness and deactivation

void BOAImpl::impl_is_ready(CORBA::ImplementationDef_ptr)
{
    // Without a daemon there is nobody to tell.
}

void BOAImpl::obj_is_ready(CORBA::Object_ptr obj, CORBA::ImplementationDef_ptr)
{
    if (!obj)
        obj = find_obj();
    CORBA::Object_ptr a = CORBA::Object::_duplicate(obj);
    CORBA::release(_active);
    _active = a;
}

void BOAImpl::shutdown_obj(CORBA::Object_ptr)
{
    if (_wait_depth > 0)
        ::dova_assert(__FILE__, __LINE__);
    _queue.exec_now();
}

void BOAImpl::shutdown_impl()
{
    if (_wait_depth > 0)
        ::dova_assert(__FILE__, __LINE__);
    _queue.exec_now();
}

void BOAImpl::save_object(ObjectRecord *r)
{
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
    if (r->save())
        ::dova_assert(__FILE__, __LINE__);
}

void BOAImpl::save_objects()
{
    for (auto &e : _local)
        save_object(e.second);
}

void BOAImpl::dispose_objects()
{
    for (auto &e : _local)
        dispose_object(e.second);
}

void BOAImpl::deactivate_impl(CORBA::ImplementationDef_ptr)
{
    if (_state != BOAActive)
        return;
    _state = BOADeactivating;
    shutdown_impl();
    save_objects();
    dispose_objects();
    del_all_records();
    CORBA::release(_active);
    _active = nullptr;
}

void BOAImpl::deactivate_obj(CORBA::Object_ptr obj)
{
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
    r = get_record(obj);
    if (!r)
        return;
    save_object(r);
    dispose_object(r);
    del_record(obj);
}

// ------------------------------------------------------------ waits

void BOAImpl::queue()
{
    ++_wait_depth;
}

void BOAImpl::unqueue()
{
    if (_wait_depth <= 0)
        ::dova_assert(__FILE__, __LINE__);
    if (--_wait_depth == 0)
        _queue.exec_later();
}

bool BOAImpl::must_queue(CORBA::ORBInvokeRec *rec) const
{
    return _wait_depth > 0 || (_queue.size() > 0 && !_queue.iscurrent(rec));
}

// ------------------------------------------------------------ requests

bool BOAImpl::load_object(ObjectRecord *r)
{
    if (r->skel())
        return true;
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
    return ok && again == r && r->skel();
}

bool BOAImpl::is_builtin(const char *op)
{
    if (!op || op[0] != '_')
        return false;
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
    if (op == "_is_a")
        args->add(CORBA::ARG_IN)->value()->set_type(CORBA::_tc_string);
    if (!sr->params(args))
        return;
    if (op == "_non_existent" || op == "_not_existent") {
        CORBA::Any *a = new CORBA::Any;
        *a <<= CORBA::Any::from_boolean(CORBA::FALSE);
        sr->result(a);
    } else if (op == "_is_a") {
        const char *id = nullptr;
        if (!(*args->item(0)->value() >>= id)) {
            sr->exception(new CORBA::BAD_PARAM(Minor::Unspecified, CORBA::COMPLETED_NO));
            return;
        }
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
    } else {
        // "_interface" and "_implementation": the definitions come from
        // the repositories, which this adapter is not given.
        sr->exception(new CORBA::INTF_REPOS(Minor::BoaNoRepository, CORBA::COMPLETED_NO));
    }
}

CORBA::Boolean BOAImpl::invoke(CORBA::ORBInvokeRec *rec, CORBA::Object_ptr target,
                               CORBA::ORBRequest *req, CORBA::Principal_ptr pr,
                               CORBA::Boolean response_exp)
{
    if (must_queue(rec)) {
        _queue.add(new ReqQueueRec(rec, req, target, pr, response_exp));
        return CORBA::TRUE;
    }
    ObjectRecord *r = get_record(target);
    if (!r) {
        CORBA::OBJECT_NOT_EXIST ex(Minor::Unspecified, CORBA::COMPLETED_NO);
        req->set_out_args(&ex);
        _orb->answer_invoke(rec, CORBA::InvSysEx, CORBA::Object::_nil(), req, 0);
        return CORBA::TRUE;
    }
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
        ObjectRecord *r = e.second;
        const char *have = r->local_obj()->_repoid();
        if (!have || strcmp(have, repoid ? repoid : "") != 0)
            continue;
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
    if (addr && !addr->is_local())
        return CORBA::FALSE;
    if (must_queue(rec)) {
        _queue.add(new ReqQueueRec(rec, repoid, tag));
        return CORBA::TRUE;
    }
    queue();
    bool ok = false;
    try {
        ok = dobind(rec, repoid, tag) ||
             (Interceptor::BOAInterceptor::_exec_bind(repoid, tag) && dobind(rec, repoid, tag));
    } catch (...) {
        unqueue();
        throw;
    }
    unqueue();
    return ok ? CORBA::TRUE : CORBA::FALSE;
}

CORBA::Boolean BOAImpl::locate(CORBA::ORBInvokeRec *rec, CORBA::Object_ptr target)
{
    _orb->answer_locate(rec, get_record(target) ? CORBA::LocHere : CORBA::LocUnknown,
                        CORBA::Object::_nil(), 0);
    return CORBA::TRUE;
}

CORBA::Object_ptr BOAImpl::skeleton(CORBA::Object_ptr obj)
{
    ObjectRecord *r = get_record(obj);
    if (!r || !load_object(r))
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
    save_objects();
    dispose_objects();
    _orb->answer_shutdown(this);
}

void BOAImpl::answer_invoke(CORBA::ORBInvokeRec *rec, CORBA::Object_ptr, CORBA::ORBRequest *req,
                            CORBA::InvokeStatus status)
{
    if (rec)
        _orb->answer_invoke(rec, status, CORBA::Object::_nil(), req, 0);
}

// ---------------------------------------------------------- registration

namespace {

CORBA::BOA_ptr make_boa(CORBA::ORB_ptr orb, int &argc, char **argv)
{
    if (BOAImpl *b = BOAImpl::instance(orb))
        return CORBA::BOA::_duplicate(b);
    return new BOAImpl(orb, argc, argv);
}

CORBA::BOA_ptr boa_of(CORBA::ObjectAdapter *oa)
{
    BOAImpl *b = dynamic_cast<BOAImpl *>(oa);
    return b ? CORBA::BOA::_duplicate(b) : CORBA::BOA::_nil();
}

struct Register {
    Register()
    {
        ServiceMakers::boa = make_boa;
        ServiceMakers::boa_of = boa_of;
    }
} register_boa;

}  // namespace

}  // namespace DOVA
