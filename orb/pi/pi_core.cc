// The portable interceptors' registries, the interception flow of the
// client and server points, the interceptor current and the ORB start-up
// information.
#include "pi_impl.h"

#include <algorithm>
#include <cstring>
#include <ostream>

#include <dova/logger.h>
#include <dova/minor.h>
#include <dova/orb.h>

namespace PortableInterceptor {

void register_orb_initializer(ORBInitializer_ptr init)
{
    // A null initializer is ignored. The list holds its own reference, taken by _duplicate, so the
    // caller keeps and releases its own.
    if (init)
        PInterceptor::PI::S_initializers_.push_back(ORBInitializer::_duplicate(init));
}

namespace {

// Shared by the three registries. It runs in two passes: every interceptor is marked and destroyed
// first, and the references are given up only after the last destroy has returned.
template <class I>
void destroy_list(std::vector<I *> &list)
{
    std::vector<I *> l;
    // The registry is emptied before any destroy runs. An interceptor that registers another from
    // its destroy adds to the emptied registry and does not disturb this loop.
    l.swap(list);
    for (I *i : l) {
        // Marked before the call, so a request still under way skips it even while destroy runs or
        // after destroy raised.
        PInterceptor::PI::S_destroyed_.insert(i);
        try {
            i->destroy();
        } catch (...) {
            // One interceptor's failure does not keep the others alive.
        }
    }
    for (I *i : l)
        CORBA::release(i);
}

}  // namespace

void destroy_all_interceptors()
{
    // Each leaves its list: a destroyed interceptor is never called again,
    // not by requests of an ORB made later nor by those still under way.
    destroy_list(PInterceptor::PI::S_ior_interceptors_);
    destroy_list(PInterceptor::PI::S_client_req_int_);
    destroy_list(PInterceptor::PI::S_server_req_int_);
}

}  // namespace PortableInterceptor

namespace DOVA {

InterceptedAdapter::~InterceptedAdapter() {}

void establish_components(CORBA::IOR *tmpl, InterceptedAdapter *oa)
{
    // Without a template or an IOR interceptor there is nothing to do, and no information object
    // is made.
    if (!tmpl || PInterceptor::PI::S_ior_interceptors_.empty())
        return;
    // The ObjVar gives up this reference on return. The interceptors are only lent the object for
    // the call.
    ObjVar<PInterceptor::IORInfo_impl> info(new PInterceptor::IORInfo_impl(tmpl, oa));
    PInterceptor::PI::_exec_establish_components(info.in());
}

}  // namespace DOVA

namespace PInterceptor {

using namespace PortableInterceptor;

// The lists are process-wide and hold raw pointers, each with a reference taken at registration.
// They are not per ORB.
std::vector<ORBInitializer *> PI::S_initializers_;
std::vector<ClientRequestInterceptor *> PI::S_client_req_int_;
std::vector<ServerRequestInterceptor *> PI::S_server_req_int_;
std::vector<IORInterceptor *> PI::S_ior_interceptors_;
std::set<PortableInterceptor::Interceptor *> PI::S_destroyed_;
// Both the number of slots allocated so far and the next id to hand out.
CORBA::ULong PI::S_max_slot_id_ = 0;
std::map<CORBA::ULong, PolicyFactory *> PI::S_pfmap_;

// ------------------------------------------------------------ registration

namespace {

// Common registration for the three kinds. All checks come before the list is touched, so a
// refused interceptor leaves the registry unchanged and no reference is taken.
template <class I>
void add_interceptor(std::vector<I *> &list, I *i)
{
    if (!i)
        throw CORBA::BAD_PARAM(DOVA::Minor::Unspecified, CORBA::COMPLETED_NO);
    CORBA::String_var name = i->name();
    // Interceptors with a null or empty name are exempt from the duplicate check, so several of
    // them may be registered.
    if (name.in() && *name.in()) {
        for (I *o : list) {
            CORBA::String_var n = o->name();
            if (n.in() && !strcmp(n.in(), name.in()))
                throw ORBInitInfo::DuplicateName(name.in());
        }
    }
    list.push_back(I::_duplicate(i));
    // The set knows interceptors by address only. A new one may be given the address of one
    // destroyed earlier, or a destroyed one may be registered again; without this erase it would
    // be skipped at every point.
    PI::S_destroyed_.erase(i);
}

}  // namespace

void PI::_exec_add_client_interceptor(ClientRequestInterceptor_ptr i)
{
    add_interceptor(S_client_req_int_, i);
}

void PI::_exec_add_server_interceptor(ServerRequestInterceptor_ptr i)
{
    add_interceptor(S_server_req_int_, i);
}

void PI::_exec_add_ior_interceptor(IORInterceptor_ptr i)
{
    add_interceptor(S_ior_interceptors_, i);
}

// ------------------------------------------------------------------- flow

namespace {

// Pointers to members let run_start and run_end serve every point with one loop each.
typedef void (ClientRequestInterceptor::*ClientPoint)(ClientRequestInfo_ptr);
typedef void (ServerRequestInterceptor::*ServerPoint)(ServerRequestInfo_ptr);

// What an interceptor raised at a client point: recorded in ri, the
// matching ending point runs for the interceptors still to end, and the
// exception leaves again (or what the ending point raised instead).
// Called from inside a handler.
void client_arms(ClientRequestInfo_impl *ri, bool forward_arm)
{
    try {
        // Throws the caller's current exception again just to sort it by type. With no exception
        // being handled, this would end the process.
        throw;
    } catch (CORBA::SystemException &ex) {
        // A clone is recorded because the caught object goes away with its handler. Status and
        // exception are set before the ending point runs, so the interceptors called there see the
        // new outcome.
        ri->exception(std::unique_ptr<CORBA::Exception>(ex._clone()));
        ri->reply_status(SYSTEM_EXCEPTION);
        ri->icept_oper(RECEIVE_EXCEPTION);
        // This comes back into run_end, and through it here if another interceptor raises. The
        // recursion ends because each interceptor is popped from the flow before it is called. If
        // the nested call raises, its exception leaves and the throw below is not reached.
        PI::_exec_receive_exception(ri);
        throw;
    } catch (ForwardRequest &fwd) {
        // ForwardRequest is itself a user exception, so this handler has to stand before the one
        // for UserException.
        ri->exception(std::unique_ptr<CORBA::Exception>(fwd._clone()));
        // At send_poll and receive_reply a forward is not acted on: it is reported to the others
        // as a plain user exception.
        if (!forward_arm) {
            ri->reply_status(USER_EXCEPTION);
            ri->icept_oper(RECEIVE_EXCEPTION);
            PI::_exec_receive_exception(ri);
            throw;
        }
        ri->set_effective_target(fwd.forward.in());
        ri->reply_status(LOCATION_FORWARD);
        ri->icept_oper(RECEIVE_OTHER);
        PI::_exec_receive_other(ri);
        throw;
    } catch (CORBA::UserException &ex) {
        ri->exception(std::unique_ptr<CORBA::Exception>(ex._clone()));
        ri->reply_status(USER_EXCEPTION);
        ri->icept_oper(RECEIVE_EXCEPTION);
        PI::_exec_receive_exception(ri);
        throw;
    } catch (...) {
    }
    // Reached only for something that is not a CORBA exception. The others are told of UNKNOWN,
    // and that is what leaves in its place.
    CORBA::UNKNOWN u(DOVA::Minor::Unspecified, CORBA::COMPLETED_NO);
    ri->exception(std::unique_ptr<CORBA::Exception>(u._clone()));
    ri->reply_status(SYSTEM_EXCEPTION);
    ri->icept_oper(RECEIVE_EXCEPTION);
    PI::_exec_receive_exception(ri);
    throw u;
}

// Server counterpart of client_arms, with the same order of steps. In addition, each branch sets
// own_exception before the ending point runs.
void server_arms(ServerRequestInfo_impl *ri, bool forward_arm)
{
    try {
        throw;
    } catch (CORBA::SystemException &ex) {
        ri->exception(std::unique_ptr<CORBA::Exception>(ex._clone()));
        ri->reply_status(SYSTEM_EXCEPTION);
        ri->own_exception(true);
        ri->icept_oper(SEND_EXCEPTION);
        PI::_exec_send_exception(ri);
        throw;
    } catch (ForwardRequest &fwd) {
        ri->exception(std::unique_ptr<CORBA::Exception>(fwd._clone()));
        ri->own_exception(true);
        if (!forward_arm) {
            ri->reply_status(USER_EXCEPTION);
            ri->icept_oper(SEND_EXCEPTION);
            PI::_exec_send_exception(ri);
            throw;
        }
        ri->set_effective_target(fwd.forward.in());
        ri->reply_status(LOCATION_FORWARD);
        ri->icept_oper(SEND_OTHER);
        PI::_exec_send_other(ri);
        throw;
    } catch (CORBA::UserException &ex) {
        ri->exception(std::unique_ptr<CORBA::Exception>(ex._clone()));
        ri->reply_status(USER_EXCEPTION);
        ri->own_exception(true);
        ri->icept_oper(SEND_EXCEPTION);
        PI::_exec_send_exception(ri);
        throw;
    } catch (...) {
    }
    CORBA::UNKNOWN u(DOVA::Minor::Unspecified, CORBA::COMPLETED_NO);
    ri->exception(std::unique_ptr<CORBA::Exception>(u._clone()));
    ri->reply_status(SYSTEM_EXCEPTION);
    ri->own_exception(true);
    ri->icept_oper(SEND_EXCEPTION);
    PI::_exec_send_exception(ri);
    throw u;
}

// A starting point: the interceptor registered last first; the flow
// records who completed it.
template <class Info, class I, class Point, class Arms>
void run_start(Info *ri, const std::vector<I *> &list, Point point, bool forward_arm, Arms arms)
{
    // Done even for an empty list, as it clears what an earlier start left in the flow.
    ri->flow.start(list);
    if (list.empty())
        return;
    try {
        while (I *i = ri->flow.next_start()) {
            // Skipped without completed(), so it gets no ending point either.
            if (PI::destroyed(i))
                continue;
            (i->*point)(ri);
            // Only reached when the point returned normally. With A, B and C registered in that
            // order, C, B, A are started; if A raises, only C and B are recorded, and the ending
            // point runs B, then C.
            ri->flow.completed();
        }
    } catch (...) {
        // The arms always leave by an exception, so control never returns here.
        arms(ri, forward_arm);
    }
}

// An ending point: those that completed the start, in the opposite order.
template <class Info, class I, class Point, class Arms>
void run_end(Info *ri, Point point, bool forward_arm, Arms arms)
{
    try {
        // The one that raises has already been popped. The ending point run by the arms therefore
        // goes on with those remaining and does not call it again.
        while (I *i = ri->flow.next_end()) {
            if (PI::destroyed(i))
                continue;
            (i->*point)(ri);
        }
    } catch (...) {
        arms(ri, forward_arm);
    }
}

void client_start(ClientRequestInfo_impl *ri, ClientPoint point, bool forward_arm)
{
    run_start(ri, PI::S_client_req_int_, point, forward_arm, client_arms);
}

void client_end(ClientRequestInfo_impl *ri, ClientPoint point, bool forward_arm)
{
    // The interceptor type appears in none of run_end's parameters and cannot be deduced, so it is
    // named here.
    run_end<ClientRequestInfo_impl, ClientRequestInterceptor>(ri, point, forward_arm,
                                                              client_arms);
}

void server_end(ServerRequestInfo_impl *ri, ServerPoint point, bool forward_arm)
{
    run_end<ServerRequestInfo_impl, ServerRequestInterceptor>(ri, point, forward_arm,
                                                              server_arms);
}

}  // namespace

void PI::_exec_send_request(ClientRequestInfo_impl *ri)
{
    ri->icept_oper(SEND_REQUEST);
    client_start(ri, &ClientRequestInterceptor::send_request, true);
}

void PI::_exec_send_poll(ClientRequestInfo_impl *ri)
{
    ri->icept_oper(SEND_POLL);
    client_start(ri, &ClientRequestInterceptor::send_poll, false);
}

void PI::_exec_receive_reply(ClientRequestInfo_impl *ri)
{
    ri->icept_oper(RECEIVE_REPLY);
    client_end(ri, &ClientRequestInterceptor::receive_reply, false);
}

void PI::_exec_receive_exception(ClientRequestInfo_impl *ri)
{
    ri->icept_oper(RECEIVE_EXCEPTION);
    client_end(ri, &ClientRequestInterceptor::receive_exception, true);
}

void PI::_exec_receive_other(ClientRequestInfo_impl *ri)
{
    ri->icept_oper(RECEIVE_OTHER);
    client_end(ri, &ClientRequestInterceptor::receive_other, true);
}

void PI::_exec_receive_request_service_contexts(ServerRequestInfo_impl *ri)
{
    ri->icept_oper(RECEIVE_REQUEST_SERVICE_CONTEXTS);
    run_start(ri, S_server_req_int_, &ServerRequestInterceptor::receive_request_service_contexts,
              true, server_arms);
}

// An intermediate point: it neither starts nor pops the flow. When one interceptor raises, all
// that completed the starting point get their ending point, the one that raised included.
void PI::_exec_receive_request(ServerRequestInfo_impl *ri)
{
    ri->icept_oper(RECEIVE_REQUEST);
    if (S_server_req_int_.empty())
        return;
    // Every registered interceptor, in registration order; a copy, as an
    // interceptor may register another.
    std::vector<ServerRequestInterceptor *> l = S_server_req_int_;
    try {
        for (ServerRequestInterceptor *i : l) {
            // The copy holds no references, so the check by address must come before the pointer
            // is used.
            if (!destroyed(i))
                i->receive_request(ri);
        }
    } catch (...) {
        server_arms(ri, true);
    }
}

void PI::_exec_send_reply(ServerRequestInfo_impl *ri)
{
    ri->icept_oper(SEND_REPLY);
    server_end(ri, &ServerRequestInterceptor::send_reply, false);
}

void PI::_exec_send_exception(ServerRequestInfo_impl *ri)
{
    ri->icept_oper(SEND_EXCEPTION);
    server_end(ri, &ServerRequestInterceptor::send_exception, true);
}

void PI::_exec_send_other(ServerRequestInfo_impl *ri)
{
    ri->icept_oper(SEND_OTHER);
    server_end(ri, &ServerRequestInterceptor::send_other, true);
}

void PI::_exec_establish_components(IORInfo_ptr info)
{
    std::vector<IORInterceptor *> l = S_ior_interceptors_;
    for (IORInterceptor *i : l) {
        if (destroyed(i))
            continue;
        // The try is inside the loop, so after a failure the next interceptor still gets its turn.
        try {
            i->establish_components(info);
        } catch (...) {
            // No interceptor stops an adapter from making references.
            if (DOVA::Logger::IsLogged(DOVA::Logger::PI)) {
                DOVAMT::AutoDebugLock lock;
                DOVA::Logger::Stream(DOVA::Logger::PI)
                    << "establish_components raised; ignored" << std::endl;
            }
        }
    }
}

// ------------------------------------------------------------ current

Current_impl *pi_current(CORBA::ORB_ptr orb)
{
    CORBA::Object_var obj = orb->resolve_initial_references("PICurrent");
    Current_impl *cur = dynamic_cast<Current_impl *>(obj.in());
    if (!cur)
        ::dova_assert(__FILE__, __LINE__);
    // The ORB keeps it as an initial reference, so it outlives obj.
    return cur;
}

// The table is not sized here, since slots may still be allocated after the current is made.
Current_impl::Current_impl() : _made(false) {}

Current_impl::~Current_impl() {}

SlotSeq &Current_impl::slots()
{
    if (!_made) {
        // The size is fixed at first use, so slots have to be allocated before that. With three
        // allocated, ids 0 to 2 are valid and 3 raises InvalidSlot.
        _slots.length(PI::S_max_slot_id_);
        _made = true;
    }
    return _slots;
}

void Current_impl::slots(const SlotSeq &s)
{
    _slots = s;
    // Keeps slots() from resizing the table just taken over.
    _made = true;
}

CORBA::Any *Current_impl::get_slot(SlotId id)
{
    SlotSeq &s = slots();
    if (id >= s.length())
        throw InvalidSlot();
    // A copy that the caller owns; changing it does not change the slot.
    return new CORBA::Any(s[id]);
}

void Current_impl::set_slot(SlotId id, const CORBA::Any &data)
{
    SlotSeq &s = slots();
    if (id >= s.length())
        throw InvalidSlot();
    s[id] = data;
}

// ------------------------------------------------------ ORB init info

ORBInitInfo_impl::ORBInitInfo_impl(CORBA::ORB_ptr orb, const char *orbid, int argc, char **argv)
    : _orb(orb), _orbid(orbid ? orbid : "")
{
    // The program name is not an argument.
    _args.length(argc > 1 ? CORBA::ULong(argc - 1) : 0);
    // With argc 3 the sequence has length 2: argv[1] becomes element 0 and argv[2] element 1. A
    // null entry becomes an empty string.
    for (int i = 1; i < argc; ++i)
        _args[CORBA::ULong(i - 1)] = argv[i] ? argv[i] : "";
}

ORBInitInfo_impl::~ORBInitInfo_impl() {}

CORBA::StringSeq *ORBInitInfo_impl::arguments()
{
    return new CORBA::StringSeq(_args);
}

char *ORBInitInfo_impl::orb_id()
{
    // The caller owns the copy and frees it with CORBA::string_free.
    return CORBA::string_dup(_orbid.c_str());
}

IOP::CodecFactory_ptr ORBInitInfo_impl::codec_factory()
{
    return make_codec_factory();
}

void ORBInitInfo_impl::register_initial_reference(const char *id, CORBA::Object_ptr obj)
{
    _orb->register_initial_reference(id, obj);
}

CORBA::Object_ptr ORBInitInfo_impl::resolve_initial_references(const char *id)
{
    if (!_orb)
        throw InvalidName();
    return _orb->resolve_initial_references(id);
}

void ORBInitInfo_impl::add_client_request_interceptor(ClientRequestInterceptor_ptr i)
{
    // Goes to the process-wide registry, so the interceptor also sees requests of other ORBs in
    // this process.
    PI::_exec_add_client_interceptor(i);
}

void ORBInitInfo_impl::add_server_request_interceptor(ServerRequestInterceptor_ptr i)
{
    PI::_exec_add_server_interceptor(i);
}

void ORBInitInfo_impl::add_ior_interceptor(IORInterceptor_ptr i)
{
    PI::_exec_add_ior_interceptor(i);
}

SlotId ORBInitInfo_impl::allocate_slot_id()
{
    // The first call returns 0 and makes the count 1. From then on server_info_needed() is true
    // even without a server interceptor.
    return PI::S_max_slot_id_++;
}

void ORBInitInfo_impl::register_policy_factory(CORBA::PolicyType type, PolicyFactory_ptr f)
{
    // The first factory for a type stays. The check precedes _duplicate, so a refused factory
    // gains no reference.
    if (PI::S_pfmap_.count(type))
        throw CORBA::BAD_INV_ORDER(DOVA::Minor::PolicyFactoryExists, CORBA::COMPLETED_NO);
    PI::S_pfmap_[type] = PolicyFactory::_duplicate(f);
}

}  // namespace PInterceptor
