// The library's own interceptor families, their priority lists and chains,
// and the request handles.
#include <dova/intercept.h>

#include <cstring>

#include <dova/dii.h>
#include <dova/dsi.h>
#include <dova/except.h>
#include <dova/logger.h>
#include <dova/minor.h>

namespace Interceptor {

namespace {

// Takes one more reference on p and hands back the same pointer, so the caller owns a reference it
// must release. Null comes back as null, and the _duplicate operations built on this accept null
// for that reason.
template <class T>
T *dup(T *p)
{
    if (p)
        p->_ref();
    return p;
}

// Descending priority; the newcomer goes before every interceptor of equal
// or lower priority.  Already listed (activated twice without a
// deactivate), it is taken out first: a second entry would outlive the
// interceptor's destructor, which removes one.
template <class I>
void insert_interceptor(std::vector<I *> &l, I *i)
{
    // Every insertion clears an older entry first, so at most one can match and the search ends at
    // the first hit. It has to end there, since erase leaves the iterator unusable.
    for (typename std::vector<I *>::iterator it = l.begin(); it != l.end(); ++it) {
        if (*it == i) {
            l.erase(it);
            break;
        }
    }
    // The size is read after the removal above, so pos counts only the other interceptors. With
    // priorities 9, 5, 5, 2 and a newcomer of 5, pos goes from 4 down to 1, where 5 >= 9 fails,
    // and the list becomes 9, new 5, 5, 5, 2. Among equals, the one activated last therefore runs
    // first.
    size_t pos = l.size();
    while (pos > 0 && i->prio() >= l[pos - 1]->prio())
        --pos;
    l.insert(l.begin() + pos, i);
}

// Takes i out and keeps the order of the rest. An interceptor that is not listed is no error: the
// destructor calls this even after a deactivate, or when the interceptor was never activated.
template <class I>
void remove_interceptor(std::vector<I *> &l, I *i)
{
    for (typename std::vector<I *>::iterator it = l.begin(); it != l.end(); ++it) {
        if (*it == i) {
            l.erase(it);
            return;
        }
    }
}

}  // namespace

// Runs a list front to back.  Walks by index and reads the size afresh on
// every step, so a hook that changes the list (which it must not) cannot
// make the walk touch freed storage.
struct ChainAccess {
    // Calls each interceptor in turn until one ends the walk, and tells the caller whether the
    // operation may go on. With three interceptors, a STATUS_STOP from the second skips the third
    // but still gives TRUE; a STATUS_ABORT there also skips the third and gives FALSE. An empty
    // list gives TRUE.
    template <class I, class Call>
    static CORBA::Boolean run(Call call)
    {
        std::vector<I *> &l = I::_ics();
        for (size_t i = 0; i < l.size(); ++i) {
            switch (call(l[i])) {
            case STATUS_ABORT:
                return CORBA::FALSE;
            case STATUS_STOP:
                return CORBA::TRUE;
            // A hook must not answer with this value. Any status without a case of its own,
            // STATUS_CONTINUE included, moves on to the next interceptor.
            case STATUS_RESERVED:
                ::dova_assert(__FILE__, __LINE__);
            default:
                break;
            }
        }
        return CORBA::TRUE;
    }

    // Looks at the list pointer directly instead of through _ics(), so asking does not create the
    // list. Both tests are needed: the pointer is null until the first registration, and the
    // vector stays allocated when its last interceptor leaves.
    template <class I>
    static bool empty()
    {
        return !I::_interceptors || I::_interceptors->empty();
    }
};

// ---------------------------------------------------------------------------
// Root and Context

Root::~Root() {}

const char *Root::_repoid() const
{
    return "IDL:omg.org/Interceptor/Root:1.0";
}

// Only records the priority and the flag; entering a list is left to the family's own activate,
// which calls this first because the insertion reads the priority through prio().
void Root::activate(CORBA::ULong prio)
{
    _prio = prio;
    _active = CORBA::TRUE;
}

// Clears the flag and leaves the priority as it was. The family's deactivate adds the removal from
// its list.
void Root::deactivate()
{
    _active = CORBA::FALSE;
}

Root_ptr Root::_duplicate(Root_ptr r)
{
    return dup(r);
}

Context::~Context() {}

const char *Context::_repoid() const
{
    return "IDL:omg.org/Interceptor/Context:1.0";
}

// Gives up one reference rather than deleting outright, so a context that a request handle still
// holds through set_context lives on until that handle lets go of it.
void Context::destroy()
{
    CORBA::release(this);
}

Context_ptr Context::_duplicate(Context_ptr c)
{
    return dup(c);
}

// ---------------------------------------------------------------------------
// Request handles

LWRootRequest::LWRootRequest(ObjVar<CORBA::Object> &target, CORBA::String_var &operation,
                             IOP::ServiceContextList &svc)
    : _obj(target), _req(operation), _svc(svc)
{
}

LWRootRequest::~LWRootRequest() {}

const char *LWRootRequest::_repoid() const
{
    return "IDL:omg.org/Interceptor/LWRootRequest:1.0";
}

// The caller gets a reference of its own and must release it; the handle keeps the one it has.
CORBA::Object_ptr LWRootRequest::target()
{
    return CORBA::Object::_duplicate(_obj.in());
}

// Takes its own reference, so the caller keeps and still releases the one it passed. The new
// target goes into the holder the handle was built on, which is how an interceptor redirects the
// request.
void LWRootRequest::target(CORBA::Object_ptr obj)
{
    // The holder takes a pointer it already holds without a release.
    if (obj != _obj.in())
        _obj = CORBA::Object::_duplicate(obj);
}

// Returns a fresh copy that the caller must free with CORBA::string_free; changing it does not
// rename the operation.
char *LWRootRequest::operation()
{
    return CORBA::string_dup(_req.in());
}

// Assigning a const char * to a String_var copies the text and frees the old value, so op need not
// outlive the call.
void LWRootRequest::operation(const char *op)
{
    _req = op;
}

// Replaces the data of an existing context or appends a new one. The flags matter only when the id
// is already present: 0 allows the overwrite, anything else refuses it with NO_PERMISSION and
// leaves the list as it was. With ids 5 and 7 listed, setting 7 with flags 1 raises, while setting
// 9 with flags 1 appends.
void LWRootRequest::set_service_context(CORBA::ULong id, CORBA::Long flags,
                                        const OctetSeq &data)
{
    for (CORBA::ULong i = 0; i < _svc.length(); ++i) {
        if (_svc[i].context_id == id) {
            if (flags != 0)
                throw CORBA::NO_PERMISSION(DOVA::Minor::Unspecified, CORBA::COMPLETED_NO);
            _svc[i].context_data = data;
            return;
        }
    }
    // The old length is kept because it is the index of the new last element: with two contexts n
    // is 2, the list grows to 3 and the new entry is _svc[2].
    const CORBA::ULong n = _svc.length();
    _svc.length(n + 1);
    _svc[n].context_id = id;
    _svc[n].context_data = data;
}

// Returns a copy of the first matching context's data, which the caller must delete. The second
// parameter is ignored. An absent id is an exception, not a null result, so callers that are
// unsure should ask has_service_context first.
OctetSeq *LWRootRequest::get_service_context(CORBA::ULong id, CORBA::Long)
{
    for (CORBA::ULong i = 0; i < _svc.length(); ++i) {
        if (_svc[i].context_id == id)
            return new OctetSeq(_svc[i].context_data);
    }
    throw CORBA::BAD_PARAM(DOVA::Minor::Unspecified, CORBA::COMPLETED_NO);
}

// Fills the gap with the last element and shortens the list by one, so the order of the contexts
// is not kept: removing 2 from 1, 2, 3, 4 leaves 1, 4, 3. When the match is already last, the copy
// onto itself is skipped. An unknown id, or an empty list, changes nothing.
void LWRootRequest::remove_service_context(CORBA::ULong id)
{
    const CORBA::ULong n = _svc.length();
    for (CORBA::ULong i = 0; i < n; ++i) {
        if (_svc[i].context_id == id) {
            if (i != n - 1)
                _svc[i] = _svc[n - 1];
            // Shortened only after the last element has been copied into the gap; the other way
            // round, that element would be gone before it could be moved.
            _svc.length(n - 1);
            return;
        }
    }
}

CORBA::Boolean LWRootRequest::has_service_context(CORBA::ULong id)
{
    for (CORBA::ULong i = 0; i < _svc.length(); ++i) {
        if (_svc[i].context_id == id)
            return CORBA::TRUE;
    }
    return CORBA::FALSE;
}

// Keeps one context per interceptor for the life of the handle, so an interceptor can pass state
// from one hook to a later one of the same request. The key is the bare pointer, and no reference
// to the interceptor is taken. A second call with another context replaces the first.
void LWRootRequest::set_context(Root_ptr interceptor, Context_ptr ctx)
{
    // Indexing the map creates an empty slot for an interceptor not seen before. The comparison
    // that follows avoids assigning a pointer the slot already holds, since the holder would not
    // release the old reference and the extra one would never be dropped.
    ObjVar<Context> &slot = _ctx[interceptor];
    if (ctx != slot.in())
        slot = Context::_duplicate(ctx);
}

// Returns a new reference that the caller must release, or null if this interceptor has stored
// nothing. It uses find rather than indexing, so a lookup adds no empty slot.
Context_ptr LWRootRequest::get_context(Root_ptr interceptor)
{
    std::map<Root_ptr, ObjVar<Context> >::iterator it = _ctx.find(interceptor);
    if (it == _ctx.end())
        return nullptr;
    return Context::_duplicate(it->second.in());
}

LWRootRequest_ptr LWRootRequest::_duplicate(LWRootRequest_ptr r)
{
    return dup(r);
}

LWRequest::LWRequest(ObjVar<CORBA::Object> &target, CORBA::String_var &operation,
                     IOP::ServiceContextList &svc, CORBA::Request *req)
    : LWRootRequest(target, operation, svc), _request(req)
{
}

LWRequest::~LWRequest() {}

const char *LWRequest::_repoid() const
{
    return "IDL:omg.org/Interceptor/LWRequest:1.0";
}

// Gives the caller a reference of its own, or null when the handle was made without a
// CORBA::Request; hooks must check for that.
CORBA::Request *LWRequest::request()
{
    return _request ? CORBA::Request::_duplicate(_request) : nullptr;
}

LWRequest_ptr LWRequest::_duplicate(LWRequest_ptr r)
{
    return dup(r);
}

// Compares the repository id exactly, and the static_cast rests on that match alone. A class that
// reports another id, even one derived from LWRequest, narrows to null. A match yields an extra
// reference to release.
LWRequest_ptr LWRequest::_narrow(LWRootRequest_ptr r)
{
    if (!r || strcmp(r->_repoid(), "IDL:omg.org/Interceptor/LWRequest:1.0") != 0)
        return nullptr;
    return _duplicate(static_cast<LWRequest_ptr>(r));
}

// Unlike the client's handle, this one keeps its own target and operation. ServerRequestStore is
// listed as the first base so that its two holders exist by the time LWRootRequest is bound to
// them. The service context list is still the caller's and has to outlive the handle.
LWServerRequest::LWServerRequest(CORBA::Object_ptr target, const char *operation,
                                 IOP::ServiceContextList &svc, CORBA::ServerRequest *req)
    : detail::ServerRequestStore(), LWRootRequest(_own_obj, _own_op, svc), _request(req)
{
    // The base is already bound to these holders, which were empty until now; filling them here is
    // what makes target() and operation() answer correctly.
    _own_obj = CORBA::Object::_duplicate(target);
    _own_op = operation;
}

LWServerRequest::~LWServerRequest() {}

const char *LWServerRequest::_repoid() const
{
    return "IDL:omg.org/Interceptor/LWServerRequest:1.0";
}

CORBA::ServerRequest *LWServerRequest::request()
{
    return _request ? CORBA::ServerRequest::_duplicate(_request) : nullptr;
}

LWServerRequest_ptr LWServerRequest::_duplicate(LWServerRequest_ptr r)
{
    return dup(r);
}

// Works as LWRequest::_narrow does, with the server handle's id: a client handle gives null, a
// match gives a new reference.
LWServerRequest_ptr LWServerRequest::_narrow(LWRootRequest_ptr r)
{
    if (!r || strcmp(r->_repoid(), "IDL:omg.org/Interceptor/LWServerRequest:1.0") != 0)
        return nullptr;
    return _duplicate(static_cast<LWServerRequest_ptr>(r));
}

// ---------------------------------------------------------------------------
// The five families' common operations.

#define DOVA_INTERCEPTOR_COMMON_DEF(C)                                         \
    std::vector<C *> *C::_interceptors = nullptr;                             \
    std::vector<C *> &C::_ics()                                               \
    {                                                                          \
        /* made on first use: interceptors register from static objects */    \
        if (!_interceptors)                                                    \
            _interceptors = new std::vector<C *>;                              \
        return *_interceptors;                                                 \
    }                                                                          \
    C::C() {} /* listed only once activated */                                 \
    C::C(CORBA::ULong prio) : Root(prio) { insert_interceptor(_ics(), this); } \
    C::~C() { remove_interceptor(_ics(), this); }                              \
    const char *C::_repoid() const { return "IDL:omg.org/Interceptor/" #C ":1.0"; } \
    void C::activate(CORBA::ULong prio)                                        \
    {                                                                          \
        Root::activate(prio);                                                  \
        insert_interceptor(_ics(), this);                                      \
    }                                                                          \
    void C::deactivate()                                                       \
    {                                                                          \
        Root::deactivate();                                                    \
        remove_interceptor(_ics(), this);                                      \
    }                                                                          \
    C##_ptr C::_duplicate(C##_ptr i) { return dup(i); }                        \
    C##_ptr C::_narrow(Root_ptr r)                                             \
    {                                                                          \
        if (!r || strcmp(r->_repoid(), "IDL:omg.org/Interceptor/" #C ":1.0") != 0) \
            return nullptr;                                                    \
        return _duplicate(static_cast<C##_ptr>(r));                            \
    }

// Each use gives one family its own static list, so the families never mix and priorities compare
// only within one. The constructor that takes a priority lists the interceptor at once, the plain
// one leaves that to activate. Activating again with another priority moves the entry, because the
// insertion takes the old one out first. The destructor unlists the interceptor, so no chain is
// left with a dangling pointer.
DOVA_INTERCEPTOR_COMMON_DEF(ClientInterceptor)
DOVA_INTERCEPTOR_COMMON_DEF(ServerInterceptor)
DOVA_INTERCEPTOR_COMMON_DEF(InitInterceptor)
DOVA_INTERCEPTOR_COMMON_DEF(BOAInterceptor)
DOVA_INTERCEPTOR_COMMON_DEF(ConnInterceptor)
#undef DOVA_INTERCEPTOR_COMMON_DEF

// ---------------------------------------------------------------------------
// Client

Status ClientInterceptor::initialize_request(LWRequest_ptr, CORBA::Environment *)
{
    // Each default hook lets the walk go on, so a derived interceptor needs to override only the
    // points it cares about.
    return STATUS_CONTINUE;
}
Status ClientInterceptor::after_marshal(LWRequest_ptr, CORBA::Environment *)
{
    return STATUS_CONTINUE;
}
Status ClientInterceptor::output_message(CORBA::Buffer *, CORBA::Environment *)
{
    return STATUS_CONTINUE;
}
Status ClientInterceptor::input_message(CORBA::Buffer *, CORBA::Environment *)
{
    return STATUS_CONTINUE;
}
Status ClientInterceptor::before_unmarshal(LWRequest_ptr, CORBA::Environment *)
{
    return STATUS_CONTINUE;
}
Status ClientInterceptor::finish_request(LWRequest_ptr, CORBA::Environment *)
{
    return STATUS_CONTINUE;
}

// Shared walk for the four hooks that take a request handle; the member pointer selects which one.
// Called through the object, it reaches a derived interceptor's override as long as the hook is
// virtual.
CORBA::Boolean ClientInterceptor::_exec(LWRequest_ptr req, CORBA::Environment *env,
                                        RequestHook hook)
{
    // Has to come before the null check: _create_request returns null while the list is empty, and
    // such a request must pass through here untouched.
    if (ChainAccess::empty<ClientInterceptor>())
        return CORBA::TRUE;
    if (!req)
        ::dova_assert(__FILE__, __LINE__);
    return ChainAccess::run<ClientInterceptor>(
        [&](ClientInterceptor *i) { return (i->*hook)(req, env); });
}

// The same walk for the two message hooks. There is no handle to check, as these see the raw
// buffer and not the request. Interceptors share the buffer, so each sees what earlier ones did to
// it.
CORBA::Boolean ClientInterceptor::_exec(CORBA::Buffer *buf, CORBA::Environment *env,
                                        MessageHook hook)
{
    if (ChainAccess::empty<ClientInterceptor>())
        return CORBA::TRUE;
    return ChainAccess::run<ClientInterceptor>(
        [&](ClientInterceptor *i) { return (i->*hook)(buf, env); });
}

// This and the five wrappers below only choose the hook; the type of the member pointer picks the
// matching _exec overload. FALSE means an interceptor aborted.
CORBA::Boolean ClientInterceptor::_exec_initialize_request(LWRequest_ptr req,
                                                           CORBA::Environment *env)
{
    return _exec(req, env, &ClientInterceptor::initialize_request);
}
CORBA::Boolean ClientInterceptor::_exec_after_marshal(LWRequest_ptr req, CORBA::Environment *env)
{
    return _exec(req, env, &ClientInterceptor::after_marshal);
}
CORBA::Boolean ClientInterceptor::_exec_before_unmarshal(LWRequest_ptr req,
                                                         CORBA::Environment *env)
{
    return _exec(req, env, &ClientInterceptor::before_unmarshal);
}
CORBA::Boolean ClientInterceptor::_exec_finish_request(LWRequest_ptr req, CORBA::Environment *env)
{
    return _exec(req, env, &ClientInterceptor::finish_request);
}
CORBA::Boolean ClientInterceptor::_exec_output_message(CORBA::Buffer *buf,
                                                       CORBA::Environment *env)
{
    return _exec(buf, env, &ClientInterceptor::output_message);
}
CORBA::Boolean ClientInterceptor::_exec_input_message(CORBA::Buffer *buf, CORBA::Environment *env)
{
    return _exec(buf, env, &ClientInterceptor::input_message);
}

// Lets callers skip the work around a chain that would run nobody.
CORBA::Boolean ClientInterceptor::_idle()
{
    return ChainAccess::empty<ClientInterceptor>();
}

// Makes a handle only when somebody will look at it; null means no client interceptor is listed.
// The target, operation and context list are passed by reference, so what an interceptor changes
// reaches the caller's own variables, and these must live as long as the handle.
LWRequest_ptr ClientInterceptor::_create_request(ObjVar<CORBA::Object> &target,
                                                 CORBA::String_var &operation,
                                                 IOP::ServiceContextList &svc,
                                                 CORBA::Request *req)
{
    if (ChainAccess::empty<ClientInterceptor>())
        return nullptr;
    return new LWRequest(target, operation, svc, req);
}

// ---------------------------------------------------------------------------
// Server

Status ServerInterceptor::input_message(CORBA::Buffer *, CORBA::Environment *)
{
    // As on the client side, the defaults take no action and pass the message or request on.
    return STATUS_CONTINUE;
}
Status ServerInterceptor::initialize_request(LWServerRequest_ptr, CORBA::Environment *)
{
    return STATUS_CONTINUE;
}
Status ServerInterceptor::after_unmarshal(LWServerRequest_ptr, CORBA::Environment *)
{
    return STATUS_CONTINUE;
}
Status ServerInterceptor::before_marshal(LWServerRequest_ptr, CORBA::Environment *)
{
    return STATUS_CONTINUE;
}
Status ServerInterceptor::finish_request(LWServerRequest_ptr, CORBA::Environment *)
{
    return STATUS_CONTINUE;
}
Status ServerInterceptor::output_message(CORBA::Buffer *, CORBA::Environment *)
{
    return STATUS_CONTINUE;
}

// The server's counterpart of the client walk, with the same order of checks: a null handle is
// accepted only while no server interceptor is listed.
CORBA::Boolean ServerInterceptor::_exec(LWServerRequest_ptr req, CORBA::Environment *env,
                                        RequestHook hook)
{
    if (ChainAccess::empty<ServerInterceptor>())
        return CORBA::TRUE;
    if (!req)
        ::dova_assert(__FILE__, __LINE__);
    return ChainAccess::run<ServerInterceptor>(
        [&](ServerInterceptor *i) { return (i->*hook)(req, env); });
}

// Runs on the raw message, so it needs no handle and takes the buffer as it comes.
CORBA::Boolean ServerInterceptor::_exec(CORBA::Buffer *buf, CORBA::Environment *env,
                                        MessageHook hook)
{
    if (ChainAccess::empty<ServerInterceptor>())
        return CORBA::TRUE;
    return ChainAccess::run<ServerInterceptor>(
        [&](ServerInterceptor *i) { return (i->*hook)(buf, env); });
}

CORBA::Boolean ServerInterceptor::_exec_initialize_request(LWServerRequest_ptr req,
                                                           CORBA::Environment *env)
{
    return _exec(req, env, &ServerInterceptor::initialize_request);
}
CORBA::Boolean ServerInterceptor::_exec_after_unmarshal(LWServerRequest_ptr req,
                                                        CORBA::Environment *env)
{
    return _exec(req, env, &ServerInterceptor::after_unmarshal);
}
CORBA::Boolean ServerInterceptor::_exec_before_marshal(LWServerRequest_ptr req,
                                                       CORBA::Environment *env)
{
    return _exec(req, env, &ServerInterceptor::before_marshal);
}
CORBA::Boolean ServerInterceptor::_exec_finish_request(LWServerRequest_ptr req,
                                                       CORBA::Environment *env)
{
    return _exec(req, env, &ServerInterceptor::finish_request);
}
CORBA::Boolean ServerInterceptor::_exec_input_message(CORBA::Buffer *buf, CORBA::Environment *env)
{
    return _exec(buf, env, &ServerInterceptor::input_message);
}
CORBA::Boolean ServerInterceptor::_exec_output_message(CORBA::Buffer *buf,
                                                       CORBA::Environment *env)
{
    return _exec(buf, env, &ServerInterceptor::output_message);
}

// Tells whether the server list has nobody in it; like the client's, it creates no list by asking.
CORBA::Boolean ServerInterceptor::_idle()
{
    return ChainAccess::empty<ServerInterceptor>();
}

// Returns null when no server interceptor is listed. Otherwise the handle takes its own reference
// to the target and its own copy of the operation name, so a change made by an interceptor stays
// in the handle. Changes to the service contexts go straight to svc.
LWServerRequest_ptr ServerInterceptor::_create_request(CORBA::Object_ptr target,
                                                       const char *operation,
                                                       IOP::ServiceContextList &svc,
                                                       CORBA::ServerRequest *req)
{
    if (ChainAccess::empty<ServerInterceptor>())
        return nullptr;
    return new LWServerRequest(target, operation, svc, req);
}

// ---------------------------------------------------------------------------
// Start-up, BOA and connections

Status InitInterceptor::initialize(CORBA::ORB_ptr, const char *, int &, char **)
{
    return STATUS_CONTINUE;
}

// argc is passed on by reference, so an interceptor that consumes arguments leaves the shortened
// count for the next one and for the caller.
CORBA::Boolean InitInterceptor::_exec_initialize(CORBA::ORB_ptr orb, const char *orbid,
                                                 int &argc, char **argv)
{
    if (ChainAccess::empty<InitInterceptor>())
        return CORBA::TRUE;
    return ChainAccess::run<InitInterceptor>(
        [&](InitInterceptor *i) { return i->initialize(orb, orbid, argc, argv); });
}

Status BOAInterceptor::restore(CORBA::Object_ptr)
{
    return STATUS_CONTINUE;
}
Status BOAInterceptor::create(CORBA::Object_ptr)
{
    return STATUS_CONTINUE;
}
Status BOAInterceptor::bind(const char *, const OctetSeq &)
{
    return STATUS_CONTINUE;
}

// obj is only lent to the hooks; one that keeps it beyond the call needs its own reference. FALSE
// means that an interceptor aborted the restore.
CORBA::Boolean BOAInterceptor::_exec_restore(CORBA::Object_ptr obj)
{
    if (ChainAccess::empty<BOAInterceptor>())
        return CORBA::TRUE;
    return ChainAccess::run<BOAInterceptor>([&](BOAInterceptor *i) { return i->restore(obj); });
}

CORBA::Boolean BOAInterceptor::_exec_create(CORBA::Object_ptr obj)
{
    if (ChainAccess::empty<BOAInterceptor>())
        return CORBA::TRUE;
    return ChainAccess::run<BOAInterceptor>([&](BOAInterceptor *i) { return i->create(obj); });
}

// The hooks get the repository id and tag exactly as the caller passed them, without a copy made
// for them.
CORBA::Boolean BOAInterceptor::_exec_bind(const char *repoid, const OctetSeq &tag)
{
    if (ChainAccess::empty<BOAInterceptor>())
        return CORBA::TRUE;
    return ChainAccess::run<BOAInterceptor>(
        [&](BOAInterceptor *i) { return i->bind(repoid, tag); });
}

Status ConnInterceptor::client_connect(const char *)
{
    return STATUS_CONTINUE;
}
Status ConnInterceptor::client_disconnect(const char *)
{
    return STATUS_CONTINUE;
}

// FALSE reports that an interceptor refused the connection; those of lower priority are then not
// told of it.
CORBA::Boolean ConnInterceptor::_exec_client_connect(const char *addr)
{
    if (ChainAccess::empty<ConnInterceptor>())
        return CORBA::TRUE;
    return ChainAccess::run<ConnInterceptor>(
        [&](ConnInterceptor *i) { return i->client_connect(addr); });
}

// Runs in the same priority order as the connect chain, not in reverse. An abort here also keeps
// the remaining interceptors from hearing of the disconnect.
CORBA::Boolean ConnInterceptor::_exec_client_disconnect(const char *addr)
{
    if (ChainAccess::empty<ConnInterceptor>())
        return CORBA::TRUE;
    return ChainAccess::run<ConnInterceptor>(
        [&](ConnInterceptor *i) { return i->client_disconnect(addr); });
}

// True also before the first ConnInterceptor has ever registered, when the list does not exist
// yet.
CORBA::Boolean ConnInterceptor::_idle()
{
    return ChainAccess::empty<ConnInterceptor>();
}

}  // namespace Interceptor
