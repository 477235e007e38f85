// The ORB object: construction, the process ORB, the run loop and
// shut-down, initial references and object reference strings.
#include <dova/orb.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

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
#include <dova/dispatch.h>
#include <dova/except.h>
#include <dova/ior.h>
#include <dova/logger.h>
#include <dova/object.h>
#include <dova/orb_excepts.h>
#include <dova/policy.h>
#include <dova/util.h>
#include <dova/static.h>
#include <dova/static_request.h>
#include <dova/value.h>

#include "os-misc.h"
#include "process.h"
#include "select_dispatcher.h"
#include "peer_limits.h"
#include "interception.h"
#include "orb_services.h"
#include "policy_impl.h"

using DOVA::Logger;

namespace CORBA {
// The object reference marshaller comes with the static type information
// of references; without it no reference can be read from a reply.
extern StaticTypeInfo *_stc_Object __attribute__((weak));
}  // namespace CORBA

namespace {

CORBA::ORB_ptr s_orb = nullptr;  // the process ORB (one reference held)

// The shut-down request of foreign threads: the dispatcher of the process
// ORB, read and written under the process mutex, and the callback its timer
// runs on the ORB's own thread.
CORBA::Dispatcher *s_trigger_disp = nullptr;

class ShutdownTrigger : public CORBA::DispatcherCallback {
public:
    void callback(CORBA::Dispatcher *, CORBA::Dispatcher::Event ev) override
    {
        if (ev == CORBA::Dispatcher::EvTimer && s_orb)
            s_orb->shutdown(CORBA::FALSE);
    }
};

ShutdownTrigger s_trigger;

void set_trigger_dispatcher(CORBA::Dispatcher *d)
{
    SignalBlocker lock;
    s_trigger_disp = d;
}

void log_line(Logger::MessageType t, const std::string &text)
{
    if (Logger::IsLogged(t)) {
        DOVAMT::AutoDebugLock lock;
        Logger::Stream(t) << text << std::endl;
    }
}

}  // namespace

namespace DOVA {

void (*ServiceMakers::root_poa)(CORBA::ORB_ptr) = nullptr;
CORBA::Object_ptr (*ServiceMakers::dynany_factory)() = nullptr;
CORBA::Object_ptr (*ServiceMakers::codec_factory)() = nullptr;
CORBA::BOA_ptr (*ServiceMakers::boa)(CORBA::ORB_ptr, int &, char **) = nullptr;
CORBA::BOA_ptr (*ServiceMakers::boa_of)(CORBA::ObjectAdapter *) = nullptr;

void orb_shutdown_request()
{
    SignalBlocker lock;
    if (s_trigger_disp)
        s_trigger_disp->tm_event(&s_trigger, 0);
}

// The values' Interface Repository lookup through the process ORB.  This
// build has no Interface Repository client types to narrow to and ask: a
// configured repository is released unasked.
static CORBA::ValueDef_ptr repository_value_def(void *orb, const char *)
{
    CORBA::Object_ptr repo = nullptr;
    try {
        repo = static_cast<CORBA::ORB_ptr>(orb)->resolve_initial_references("InterfaceRepository");
    } catch (const CORBA::Exception &) {
        return nullptr;
    }
    CORBA::release(repo);
    return nullptr;
}

// Used by start-up: the ORB it made becomes the process ORB.
void set_process_orb(CORBA::ORB_ptr orb)
{
    s_orb = orb;
    set_trigger_dispatcher(orb ? orb->dispatcher() : nullptr);
    set_value_def_lookup(orb ? &repository_value_def : nullptr, orb);
}

CORBA::ORB_ptr get_process_orb()
{
    return s_orb;
}

}  // namespace DOVA

namespace CORBA {

ORB::ORB(int &, char **, const char *rcfile)
    : _disp(new DOVA::SelectDispatcher), _tmpl(new IOR), _theid(1), _currentid(0),
      _rcfile(rcfile ? rcfile : ""), _def_manager(nullptr), _is_running(CORBA::FALSE),
      _is_shutdown(0), _is_stopped(CORBA::TRUE), _wait_for_completion(CORBA::FALSE), _fast_rec(nullptr),
      _fast_used(CORBA::FALSE)
{
}

ORB::~ORB()
{
    if (s_orb == this) {
        s_orb = nullptr;
        DOVA::set_value_def_lookup(nullptr, nullptr);
    }
    {
        SignalBlocker lock;
        if (s_trigger_disp == _disp)
            s_trigger_disp = nullptr;
    }
    DOVA::UnixProcess::_dispatcher_changed(_disp, nullptr);
    // The adapters start-up made for this ORB unregister themselves.
    std::vector<ObjectAdapter *> owned;
    owned.swap(_owned_adapters);
    for (size_t i = owned.size(); i-- > 0;)
        delete owned[i];

    if (_fast_used)
        delete _fast_rec;
    _fast_rec = nullptr;
    _fast_used = CORBA::FALSE;
    std::map<MsgId, ORBInvokeRec *> recs;
    recs.swap(_invokes);
    for (std::map<MsgId, ORBInvokeRec *>::iterator it = recs.begin(); it != recs.end(); ++it)
        delete it->second;

    std::map<std::string, Object_ptr> refs;
    refs.swap(_init_refs);
    for (std::map<std::string, Object_ptr>::iterator it = refs.begin(); it != refs.end(); ++it)
        CORBA::release(it->second);
    CORBA::release(static_cast<Object_ptr>(_def_manager));
    _def_manager = nullptr;

    // Every callback still registered hears EvRemove.
    delete _disp;
    _disp = nullptr;
    delete _tmpl;
    _tmpl = nullptr;
}

void ORB::dispatcher_changed(Dispatcher *old_disp, Dispatcher *new_disp)
{
    SignalBlocker lock;
    if (s_trigger_disp == old_disp)
        s_trigger_disp = new_disp;
    DOVA::UnixProcess::_dispatcher_changed(old_disp, new_disp);
}

ORB_ptr ORB_instance(const char *id, Boolean create)
{
    if (!id || strcmp(id, "dova-local-orb") != 0) {
        log_line(Logger::Error,
                 std::string("Error: unknown ORB id ") + (id ? id : "") + " in ORB_instance");
        throw INITIALIZE(DOVA::Minor::Unspecified, COMPLETED_NO);
    }
    if (!create || s_orb)
        return ORB::_duplicate(s_orb);
    int argc = 0;
    char *argv[1] = {nullptr};
    return ORB_init(argc, argv, id);
}

// ------------------------------------------------------ TypeCode factories

TypeCode_ptr ORB::create_struct_tc(const char *id, const char *name,
                                   const StructMemberSeq &members)
{
    return TypeCode::create_struct_tc(id, name, members);
}

TypeCode_ptr ORB::create_union_tc(const char *id, const char *name, TypeCode_ptr disc_type,
                                  const UnionMemberSeq &members)
{
    return TypeCode::create_union_tc(id, name, disc_type, members);
}

TypeCode_ptr ORB::create_enum_tc(const char *id, const char *name,
                                 const EnumMemberSeq &members)
{
    return TypeCode::create_enum_tc(id, name, members);
}

TypeCode_ptr ORB::create_exception_tc(const char *id, const char *name,
                                      const StructMemberSeq &members)
{
    return TypeCode::create_exception_tc(id, name, members);
}

TypeCode_ptr ORB::create_alias_tc(const char *id, const char *name, TypeCode_ptr original_type)
{
    return TypeCode::create_alias_tc(id, name, original_type);
}

TypeCode_ptr ORB::create_interface_tc(const char *id, const char *name)
{
    return TypeCode::create_interface_tc(id, name);
}

TypeCode_ptr ORB::create_string_tc(ULong bound)
{
    return TypeCode::create_string_tc(bound);
}

TypeCode_ptr ORB::create_wstring_tc(ULong bound)
{
    return TypeCode::create_wstring_tc(bound);
}

TypeCode_ptr ORB::create_fixed_tc(UShort digits, Short scale)
{
    return TypeCode::create_fixed_tc(digits, scale);
}

TypeCode_ptr ORB::create_sequence_tc(ULong bound, TypeCode_ptr element_type)
{
    return TypeCode::create_sequence_tc(bound, element_type);
}

TypeCode_ptr ORB::create_recursive_sequence_tc(ULong bound, ULong offset)
{
    return TypeCode::create_recursive_sequence_tc(bound, offset);
}

TypeCode_ptr ORB::create_array_tc(ULong length, TypeCode_ptr element_type)
{
    return TypeCode::create_array_tc(length, element_type);
}

TypeCode_ptr ORB::create_value_tc(const char *id, const char *name, ValueModifier mod,
                                  TypeCode_ptr concrete_base, const ValueMemberSeq &members)
{
    return TypeCode::create_value_tc(id, name, mod, concrete_base, members);
}

TypeCode_ptr ORB::create_value_box_tc(const char *id, const char *name, TypeCode_ptr boxed_type)
{
    return TypeCode::create_value_box_tc(id, name, boxed_type);
}

TypeCode_ptr ORB::create_native_tc(const char *id, const char *name)
{
    return TypeCode::create_native_tc(id, name);
}

TypeCode_ptr ORB::create_recursive_tc(const char *id)
{
    return TypeCode::create_recursive_tc(id);
}

TypeCode_ptr ORB::create_abstract_interface_tc(const char *id, const char *name)
{
    return TypeCode::create_abstract_interface_tc(id, name);
}

// ---------------------------------------------------- run loop, shut-down

void ORB::run()
{
    if (_is_running)
        ::dova_assert(__FILE__, __LINE__);
    _is_running = CORBA::TRUE;
    _is_stopped = CORBA::FALSE;
    while (!_is_stopped)
        _disp->run(CORBA::FALSE);
    do_shutdown();
}

void ORB::perform_work()
{
    if (_is_shutdown == 2)
        throw BAD_INV_ORDER(DOVA::Minor::OrbShutDown, COMPLETED_NO);
    _disp->run(CORBA::FALSE);
}

Boolean ORB::work_pending()
{
    if (_is_shutdown == 2)
        throw BAD_INV_ORDER(DOVA::Minor::OrbShutDown, COMPLETED_NO);
    return !_disp->idle();
}

void ORB::shutdown(Boolean wait_for_completion)
{
    _wait_for_completion = wait_for_completion;
    _is_stopped = CORBA::TRUE;
    if (!_is_running)
        do_shutdown();
}

void ORB::do_shutdown()
{
    if (_is_shutdown != 0)
        return;
    _is_shutdown = 1;
    if (_wait_for_completion)
        _shutting_down_adapters = _adapters;
    // A copy: adapters may unregister themselves while shutting down.
    std::vector<ObjectAdapter *> oas = _adapters;
    for (size_t i = 0; i < oas.size(); ++i)
        oas[i]->shutdown(_wait_for_completion);
    if (_wait_for_completion) {
        while (!_shutting_down_adapters.empty())
            _disp->run(CORBA::FALSE);
    }
    _is_shutdown = 2;
}

void ORB::answer_shutdown(ObjectAdapter *oa)
{
    for (size_t i = 0; i < _shutting_down_adapters.size(); ++i) {
        if (_shutting_down_adapters[i] == oa) {
            _shutting_down_adapters.erase(_shutting_down_adapters.begin() + i);
            return;
        }
    }
}

void ORB::destroy()
{
    if (!_is_stopped)
        shutdown(CORBA::TRUE);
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
    DomainManager_ptr dm = _def_manager;
    _def_manager = nullptr;
    CORBA::release(static_cast<Object_ptr>(dm));
    DOVA::clear_value_factories();
    ORB_ptr o = s_orb;
    DOVA::set_process_orb(nullptr);
    CORBA::release(o);
}

// ---------------------------------------------------------- value factories

ValueFactoryBase *ORB::register_value_factory(const char *repoid, ValueFactoryBase *f)
{
    return DOVA::register_value_factory(repoid, f);
}

void ORB::unregister_value_factory(const char *repoid)
{
    DOVA::unregister_value_factory(repoid);
}

ValueFactoryBase *ORB::lookup_value_factory(const char *repoid)
{
    return DOVA::lookup_value_factory(repoid);
}

// ------------------------------------------------------ initial references

Object_ptr ORB::resolve_initial_references(const char *name)
{
    return _resolve_initial_references(name);
}

Object_ptr ORB::_resolve_initial_references(const char *name)
{
    _check();
    if (!name)
        throw ORB_InvalidName();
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
        std::string loc = _default_init_ref + "/" + name;
        Object_ptr obj = string_to_object(loc.c_str());
        if (obj)
            return obj;
    }

    Object_ptr made = nullptr;
    bool known = false;
    if (!strcmp(name, "RootPOA") || !strcmp(name, "POACurrent")) {
        if (DOVA::ServiceMakers::root_poa) {
            DOVA::ServiceMakers::root_poa(this);
            known = true;
        }
    } else if (!strcmp(name, "DynAnyFactory")) {
        if (DOVA::ServiceMakers::dynany_factory) {
            made = DOVA::ServiceMakers::dynany_factory();
            known = true;
        }
    } else if (!strcmp(name, "CodecFactory")) {
        if (DOVA::ServiceMakers::codec_factory) {
            made = DOVA::ServiceMakers::codec_factory();
            known = true;
        }
    } else if (!strcmp(name, "PrincipalCurrent")) {
        made = new PrincipalCurrent_impl(this);
        known = true;
    } else if (!strcmp(name, "PICurrent")) {
        if (DOVA::Interception *ic = DOVA::interception()) {
            made = ic->make_current();
            known = true;
        }
    }
    if (made) {
        set_initial_reference(name, made);
        CORBA::release(made);
    }
    it = known ? _init_refs.find(name) : _init_refs.end();
    if (it == _init_refs.end()) {
        log_line(Logger::Warning,
                 std::string("Warning: unknown id ") + name + " in resolve_initial_references");
        throw ORB_InvalidName();
    }
    return Object::_duplicate(it->second);
}

ORB::ObjectIdList_ptr ORB::list_initial_services()
{
    _check();
    static const char *const builtin[] = {"RootPOA",          "POACurrent",   "DynAnyFactory",
                                          "PrincipalCurrent", "CodecFactory", "PICurrent"};
    ObjectIdList_ptr l = new ObjectIdList;
    l->length(ULong(_init_refs.size()));
    ULong i = 0;
    for (std::map<std::string, Object_ptr>::iterator it = _init_refs.begin();
         it != _init_refs.end(); ++it)
        (*l)[i++] = it->first.c_str();
    for (size_t k = 0; k < sizeof(builtin) / sizeof(builtin[0]); ++k) {
        if (_init_refs.count(builtin[k]))
            continue;
        l->length(i + 1);
        (*l)[i++] = builtin[k];
    }
    return l;
}

void ORB::register_initial_reference(const char *name, Object_ptr obj)
{
    if (!obj)
        throw BAD_PARAM(DOVA::Minor::NilInitialReference, COMPLETED_NO);
    if (!name || _init_refs.count(name))
        throw ORB_InvalidName();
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
    Object_ptr old = slot;
    slot = Object::_duplicate(obj);
    CORBA::release(old);
    return CORBA::TRUE;
}

Boolean ORB::set_default_initial_reference(const char *prefix)
{
    _default_init_ref = prefix ? prefix : "";
    return CORBA::TRUE;
}

DomainManager_ptr ORB::get_default_domain_manager()
{
    _check();
    if (!_def_manager) {
        static const ULong defaults[] = {0, 20002, 20004, 20002, 20003, 20005};
        DOVAPolicy::TransportPrefPolicy::ProfileTagSeq prefs;
        prefs.length(6);
        for (ULong i = 0; i < 6; ++i)
            prefs[i] = defaults[i];
        DOVA::DomainManager_impl *dm = new DOVA::DomainManager_impl;
        Policy_ptr tp = new DOVA::TransportPrefPolicy_impl(prefs);
        dm->set_domain_policy(tp);
        CORBA::release(static_cast<Object_ptr>(tp));
        _def_manager = dm;
    }
    return DomainManager::_duplicate(_def_manager);
}

// ---------------------------------------------------- reference strings

Object_ptr ORB::string_to_object(const char *s)
{
    _check();
    if (!s)
        throw BAD_PARAM(DOVA::Minor::BadObjrefScheme, COMPLETED_NO);
    if (!strncmp(s, "IOR:", 4)) {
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
        log_line(Logger::Warning, "Warning: use of old iiopname format");
        return iiopname_to_object(s);
    }
    if (!strncmp(s, "iioploc:", 8)) {
        log_line(Logger::Warning, "Warning: use of old iioploc format");
        return iioploc_to_object(s);
    }
    const bool file = !strncmp(s, "file:", 5);
    if (file || !strncmp(s, "http:", 5)) {
        // A file or a page may name another one: bound the chain.
        if (_str_depth >= DOVA::limits().objref_levels)
            throw BAD_PARAM(DOVA::Minor::BadObjrefSyntax, COMPLETED_NO);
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
    std::vector<Octet> v(key, key + len);
    CORBA::string_free(reinterpret_cast<char *>(key));
    return v;
}

// "addresses/key" of the URL forms: the part before the first slash, and
// the part after it (empty when there is no slash).
void split_at_slash(const std::string &text, std::string &head, std::string &tail)
{
    std::string::size_type slash = text.find('/');
    head = text.substr(0, slash);
    tail = slash == std::string::npos ? std::string() : text.substr(slash + 1);
}

// Each item of a comma-separated list, in order (an empty list is one
// empty item).
template <class F>
void for_each_item(const std::string &list, F f)
{
    std::string::size_type pos = 0;
    while (pos <= list.size()) {
        std::string::size_type comma = list.find(',', pos);
        f(list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
        pos = comma == std::string::npos ? list.size() + 1 : comma + 1;
    }
}

}  // namespace

void ORB::add_iiop_address(IOR *ior, const std::string &addr, UShort default_port,
                           bool empty_host_is_own, ULong bad_addr_minor,
                           const std::vector<Octet> &key)
{
    std::string a = addr;
    std::string version = "1.0";
    std::string::size_type at = a.find('@');
    if (at != std::string::npos) {
        version = a.substr(0, at);
        a = a.substr(at + 1);
    }
    std::string::size_type dot = version.find('.');
    if (dot == std::string::npos)
        throw BAD_PARAM(DOVA::Minor::BadObjrefSyntax, COMPLETED_NO);
    int major = atoi(version.substr(0, dot).c_str());
    int minor = atoi(version.substr(dot + 1).c_str());
    std::string host = a;
    UShort port = default_port;
    std::string::size_type colon = a.find(':');
    if (colon != std::string::npos) {
        host = a.substr(0, colon);
        port = UShort(atoi(a.substr(colon + 1).c_str()) % 65536);
    }
    if (host.empty() && empty_host_is_own)
        host = DOVA::InetAddress::hostname();
    DOVA::InetAddress ia(host.c_str(), port, DOVA::InetAddress::STREAM);
    if (!ia.valid())
        throw BAD_PARAM(bad_addr_minor, COMPLETED_NO);
    ior->add_profile(new DOVA::IIOPProfile(key.empty() ? nullptr : &key[0], Long(key.size()), ia,
                                           MultiComponent(), UShort(major * 256 + minor)));
}

Object_ptr ORB::corbaloc_to_object(const char *s)
{
    std::string addrs, keytext;
    split_at_slash(s + 9, addrs, keytext);
    std::vector<Octet> key = url_octets(keytext);

    if (!addrs.compare(0, 4, "rir:")) {
        if (addrs.find(',') != std::string::npos)
            throw BAD_PARAM(DOVA::Minor::BadObjrefSyntax, COMPLETED_NO);
        std::string name(key.begin(), key.end());
        return resolve_initial_references(name.empty() ? "NameService" : name.c_str());
    }

    std::unique_ptr<IOR> ior(new IOR);
    if (!addrs.empty())
        for_each_item(addrs, [&](std::string a) {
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
    split_at_slash(s + 10, addrs, keytext);
    std::vector<Octet> key = url_octets(keytext);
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
    StaticTypeInfo *om = &_stc_Object ? _stc_Object : nullptr;
    if (!om)  // no reply could be read: the lookup fails
        throw BAD_PARAM(fail_minor, COMPLETED_NO);
    char *nm = CORBA::string_dup(name.c_str());
    Object_ptr res = nullptr;
    StaticAny arg(_stc_string, &nm);
    StaticAny result(om, &res);
    StaticRequest *req = nullptr;
    bool failed = false;
    try {
        req = new StaticRequest(nc, "resolve_str");
        req->add_in_arg(&arg);
        req->set_result(&result);
        req->invoke();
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
    std::string::size_type hash = rest.find('#');
    std::string loc = rest.substr(0, hash);
    std::string name = hash == std::string::npos ? std::string() : rest.substr(hash + 1);
    std::string cl = "corbaloc:" + loc;
    if (loc.find('/') == std::string::npos)
        cl += "/NameService";
    Object_var nc = string_to_object(cl.c_str());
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
    return ior_to_object(new IOR(*res->_ior()));
}

Object_ptr ORB::http_to_object(const char *s)
{
    if (strncmp(s, "http://", 7) != 0)
        throw BAD_PARAM(DOVA::Minor::BadObjrefSyntax, COMPLETED_NO);
    std::string rest(s + 7);
    std::string::size_type slash = rest.find('/');
    std::string hostpart = rest.substr(0, slash);
    std::string path = slash == std::string::npos ? std::string("/") : rest.substr(slash);
    std::string host = hostpart;
    UShort port = 80;
    std::string::size_type colon = hostpart.find(':');
    if (colon != std::string::npos) {
        host = hostpart.substr(0, colon);
        port = UShort(atoi(hostpart.substr(colon + 1).c_str()) % 65536);
    }
    DOVA::InetAddress addr(host.c_str(), port, DOVA::InetAddress::STREAM);
    if (!addr.valid())
        throw BAD_PARAM(DOVA::Minor::BadObjrefAddress, COMPLETED_NO);

    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw BAD_PARAM(DOVA::Minor::BadObjrefAddress, COMPLETED_NO);
    struct sockaddr_in sin = addr.sockaddr();
    if (::connect(fd, reinterpret_cast<struct sockaddr *>(&sin), sizeof(sin)) < 0) {
        ::close(fd);
        throw BAD_PARAM(DOVA::Minor::BadObjrefAddress, COMPLETED_NO);
    }
    // A server that never ends its reply must not hold the caller for good.
    struct timeval tv = {30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    std::string get = "GET " + path + "\r\n\r\n";
    size_t sent = 0;
    while (sent < get.size()) {
        ssize_t n = ::send(fd, get.data() + sent, get.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            ::close(fd);
            throw BAD_PARAM(DOVA::Minor::ObjrefNotResolved, COMPLETED_NO);
        }
        sent += size_t(n);
    }
    const size_t limit = DOVA::limits().objref_text;
    std::string reply;
    char buf[256];
    for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
        if (n == 0)
            break;
        if (n < 0 || reply.size() > limit) {
            ::close(fd);
            throw BAD_PARAM(DOVA::Minor::ObjrefNotResolved, COMPLETED_NO);
        }
        reply.append(buf, size_t(n));
    }
    ::close(fd);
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
        DOVA::InetAddress h(host.c_str(), 0), me("localhost", 0);
        if (!h.valid() || !me.valid() || !(h == me))
            throw BAD_PARAM(DOVA::Minor::BadObjrefAddress, COMPLETED_NO);
    }
    std::vector<Octet> p = url_octets(path);
    std::string fname(p.begin(), p.end());
    FILE *f = fopen(fname.c_str(), "r");
    if (!f)
        throw BAD_PARAM(DOVA::Minor::BadObjrefAddress, COMPLETED_NO);
    // A reference string is short; a huge file is not one.
    const size_t limit = DOVA::limits().objref_text;
    std::string text;
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0 && text.size() <= limit)
        text.append(buf, n);
    fclose(f);
    if (text.size() > limit)
        throw BAD_PARAM(DOVA::Minor::BadObjrefSyntax, COMPLETED_NO);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
        text.pop_back();
    return string_to_object(text.c_str());
}

char *ORB::object_to_string(Object_ptr obj)
{
    _check();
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
        if (Exception *e = req->exception())
            ex = e->_clone();
    } catch (Exception &e) {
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
    if (*have) {
        key = std::string(have) + "$" + repoid;
        for (size_t i = 0; i < _isa_cache.size(); ++i) {
            if (_isa_cache[i] == key) {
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
    Boolean r = boolean_query(obj, "_non_existent", nullptr, ex, true);
    if (!ex)
        return r;
    std::unique_ptr<Exception> hold(ex);
    // Only an object that is known to be gone does not exist; one that
    // cannot be reached now (TRANSIENT, COMM_FAILURE ...) may well exist.
    if (OBJECT_NOT_EXIST::_downcast(ex))
        return TRUE;
    if (!SystemException::_downcast(ex))
        throw UNKNOWN(DOVA::Minor::UnlistedUserException, COMPLETED_MAYBE);
    hold->_throwit();
    return FALSE;  // not reached: _throwit raises
}

// ------------------------------------------- dynamic invocation factories

void ORB::create_list(Long count, NVList_ptr &list)
{
    if (count < 0)
        throw BAD_PARAM(DOVA::Minor::Unspecified, COMPLETED_NO);
    list = new NVList(ULong(count));
}

void ORB::create_operation_list(OperationDef_ptr, NVList_ptr &list)
{
    // The parameter descriptions live in the Interface Repository, which
    // this library does not have; there is nothing to read them from.
    list = nullptr;
    throw NO_IMPLEMENT(DOVA::Minor::Unspecified, COMPLETED_NO);
}

void ORB::create_named_value(NamedValue_ptr &nv)
{
    nv = new NamedValue;
}

void ORB::create_exception_list(ExceptionList_ptr &el)
{
    el = new ExceptionList;
}

void ORB::create_context_list(ContextList_ptr &cl)
{
    cl = new ContextList;
}

void ORB::create_environment(Environment_ptr &env)
{
    env = new Environment(nullptr);
}

void ORB::get_default_context(Context_ptr &ctx)
{
    ctx = new Context("", nullptr);
}

char *ORB::tag_to_string(const ObjectTag &tag)
{
    char *s = CORBA::string_alloc(tag.length());
    for (ULong i = 0; i < tag.length(); ++i)
        s[i] = char(tag[i]);
    s[tag.length()] = 0;
    return s;
}

ORB::ObjectTag *ORB::string_to_tag(const char *s)
{
    ObjectTag *t = new ObjectTag;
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
    info = nullptr;
    return FALSE;
}

}  // namespace CORBA
