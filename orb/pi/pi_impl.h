// The portable interceptors' own side: the registries and the interception
// flow, the interceptor current, the client and server request information,
// the IOR information, the ORB start-up information and the codec.  The
// core reaches them through its interception seam (interception.h), which
// this layer installs.
#ifndef DOVA_PI_PI_IMPL_H
#define DOVA_PI_PI_IMPL_H

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <dova/adapter.h>
#include <dova/iop.h>
#include <dova/pi.h>

#include "interception.h"

namespace PInterceptor {

// Which interceptors of one request still have to run the starting point
// and which completed it.  Each request attempt keeps its own, so requests
// may end in any order.  Holds a reference to each interceptor.
template <class I>
class FlowStack {
public:
    // Every interceptor of the list, the one registered last on top.
    void start(const std::vector<I *> &list)
    {
        _todo.clear();
        _done.clear();
        for (I *i : list)
            _todo.push_back(ObjVar<I>(I::_duplicate(i)));
    }
    // The next interceptor of the starting point, or null.
    I *next_start()
    {
        if (_todo.empty())
            return nullptr;
        _current = _todo.back();
        _todo.pop_back();
        return _current.in();
    }
    void completed() { _done.push_back(_current); _current = nullptr; }
    // The next interceptor of the ending point, or null: those that
    // completed the start, the last one first.
    I *next_end()
    {
        if (_done.empty())
            return nullptr;
        _current = _done.back();
        _done.pop_back();
        return _current.in();
    }
    void clear()
    {
        _todo.clear();
        _done.clear();
    }

private:
    std::vector<ObjVar<I> > _todo;
    std::vector<ObjVar<I> > _done;
    ObjVar<I> _current;
};

class ClientRequestInfo_impl;
class ServerRequestInfo_impl;

// The process-wide registries of the portable interceptors and the entry
// routines of the interception points.
class PI {
public:
    static std::vector<PortableInterceptor::ORBInitializer *> S_initializers_;
    static std::vector<PortableInterceptor::ClientRequestInterceptor *> S_client_req_int_;
    static std::vector<PortableInterceptor::ServerRequestInterceptor *> S_server_req_int_;
    static std::vector<PortableInterceptor::IORInterceptor *> S_ior_interceptors_;
    // Interceptors whose destroy ran; never called again.
    static std::set<PortableInterceptor::Interceptor *> S_destroyed_;
    // Slots allocated in the interceptor current.
    static CORBA::ULong S_max_slot_id_;
    static std::map<CORBA::ULong, PortableInterceptor::PolicyFactory *> S_pfmap_;

    // Server request information is needed for a request served in this
    // process only when a server interceptor or a slot can observe it.
    static bool server_info_needed()
    {
        return !S_server_req_int_.empty() || S_max_slot_id_ > 0;
    }
    static bool destroyed(PortableInterceptor::Interceptor *i)
    {
        return !S_destroyed_.empty() && S_destroyed_.count(i);
    }

    // Registration; DuplicateName for a second interceptor of one name.
    static void _exec_add_client_interceptor(PortableInterceptor::ClientRequestInterceptor_ptr i);
    static void _exec_add_server_interceptor(PortableInterceptor::ServerRequestInterceptor_ptr i);
    static void _exec_add_ior_interceptor(PortableInterceptor::IORInterceptor_ptr i);

    // The client points.  What an interceptor raises runs the matching
    // ending point for the others and then leaves here.
    static void _exec_send_request(ClientRequestInfo_impl *ri);
    static void _exec_send_poll(ClientRequestInfo_impl *ri);
    static void _exec_receive_reply(ClientRequestInfo_impl *ri);
    static void _exec_receive_exception(ClientRequestInfo_impl *ri);
    static void _exec_receive_other(ClientRequestInfo_impl *ri);

    // The server points, likewise.
    static void _exec_receive_request_service_contexts(ServerRequestInfo_impl *ri);
    static void _exec_receive_request(ServerRequestInfo_impl *ri);
    static void _exec_send_reply(ServerRequestInfo_impl *ri);
    static void _exec_send_exception(ServerRequestInfo_impl *ri);
    static void _exec_send_other(ServerRequestInfo_impl *ri);

    // Every IOR interceptor; what one raises is ignored.
    static void _exec_establish_components(PortableInterceptor::IORInfo_ptr info);
};

// The interceptor current ("PICurrent").
class Current_impl : public PortableInterceptor::Current {
public:
    Current_impl();
    ~Current_impl() override;

    CORBA::Any *get_slot(PortableInterceptor::SlotId id) override;
    void set_slot(PortableInterceptor::SlotId id, const CORBA::Any &data) override;

    // The slot table (made with every allocated slot empty on first use).
    PortableInterceptor::SlotSeq &slots();
    void slots(const PortableInterceptor::SlotSeq &s);

private:
    PortableInterceptor::SlotSeq _slots;
    bool _made;
};

// What the client and the server information share.
class RequestInfo_impl : public virtual PortableInterceptor::RequestInfo {
public:
    RequestInfo_impl(CORBA::Object_ptr target, const char *op, CORBA::ULong id,
                     CORBA::Boolean response_exp);
    ~RequestInfo_impl() override;

    CORBA::ULong request_id() override;
    char *operation() override;
    Dynamic::ParameterList *arguments() override;
    Dynamic::ExceptionList *exceptions() override;
    Dynamic::ContextList *contexts() override;
    Dynamic::RequestContext *operation_context() override;
    CORBA::Any *result() override;
    CORBA::Boolean response_expected() override;
    Messaging::SyncScope sync_scope() override;
    PortableInterceptor::ReplyStatus reply_status() override;
    CORBA::Object_ptr forward_reference() override;
    CORBA::Any *get_slot(PortableInterceptor::SlotId id) override;
    IOP::ServiceContext *get_request_service_context(CORBA::ULong id) override;
    IOP::ServiceContext *get_reply_service_context(CORBA::ULong id) override;

    // Set by the invocation layer and the interception flow.
    void request_id(CORBA::ULong id) { _id = id; }
    void response_expected(CORBA::Boolean b) { _response_exp = b; }
    void sync_scope(Messaging::SyncScope s) { _sync_scope = s; }
    void reply_status(PortableInterceptor::ReplyStatus s) { _reply_status = s; }
    void icept_oper(PIState s) { _state = s; }
    PIState icept_oper() const { return _state; }
    // Where the arguments and result are (not copied); at_reply: they hold
    // the out values.
    void arguments(CORBA::StaticAnyList *sargs, CORBA::NVList_ptr nvargs, bool at_reply)
    {
        _sargs = sargs;
        _nvargs = nvargs;
        _args_at_reply = at_reply;
    }
    void arguments_at_reply() { _args_at_reply = true; }
    // Copies the arguments as they are now and forgets their holders.
    void freeze_arguments();
    void exception_list(CORBA::ExceptionList_ptr l) { _exlist = l; }
    void context_list(CORBA::ContextList_ptr l) { _ctxlist = l; }
    void context(CORBA::Context_ptr c) { _ctx = c; }
    // Copies the result.
    void result(const CORBA::Any &a);
    void static_result(CORBA::StaticAny *r) { _sresult = r; }
    void slots(const PortableInterceptor::SlotSeq &s) { _slots = s; }
    const PortableInterceptor::SlotSeq &slot_table() const { return _slots; }
    PortableInterceptor::SlotSeq &slot_table() { return _slots; }
    // Replaces (and deletes) the previous one.
    void exception(std::unique_ptr<CORBA::Exception> ex);
    CORBA::Exception *exception() const { return _ex.get(); }
    // The target and the forward reference both become obj.
    void set_effective_target(CORBA::Object_ptr obj);
    CORBA::Object_ptr target_ref() const { return _target.in(); }

protected:
    Dynamic::ParameterList *build_arguments();
    // BAD_INV_ORDER (wrong point) unless the point is one of mask's bits.
    void check(unsigned mask) const;
    CORBA::CompletionStatus completion() const;
    IOP::ServiceContext *find_context(const IOP::ServiceContextList *l, CORBA::ULong id,
                                      CORBA::ULong absent_minor,
                                      CORBA::CompletionStatus absent_cs) const;
    static void add_context(IOP::ServiceContextList *l, const IOP::ServiceContext &c,
                            CORBA::Boolean replace);

    ObjVar<CORBA::Object> _target;
    ObjVar<CORBA::Object> _forward;
    std::string _op;
    CORBA::ULong _id;
    CORBA::Boolean _response_exp;
    Messaging::SyncScope _sync_scope = Messaging::SYNC_NONE;
    PortableInterceptor::ReplyStatus _reply_status = PortableInterceptor::SUCCESSFUL;
    PIState _state = SEND_REQUEST;
    CORBA::StaticAnyList *_sargs = nullptr;
    CORBA::NVList_ptr _nvargs = nullptr;
    bool _args_at_reply = false;
    bool _frozen = false;
    Dynamic::ParameterList _frozen_args;
    CORBA::StaticAny *_sresult = nullptr;
    CORBA::NamedValue_ptr _nvresult = nullptr;
    CORBA::Any _result;
    bool _has_result = false;
    CORBA::ExceptionList_ptr _exlist = nullptr;
    CORBA::ContextList_ptr _ctxlist = nullptr;
    CORBA::Context_ptr _ctx = nullptr;
    PortableInterceptor::SlotSeq _slots;
    std::unique_ptr<CORBA::Exception> _ex;
    IOP::ServiceContextList *_request_ctx = nullptr;
    IOP::ServiceContextList *_reply_ctx = nullptr;
};

// The bits of check() for the points.
constexpr unsigned pt(PIState s) { return 1u << s; }
constexpr unsigned ALL_POINTS = 0x3ff;

class ClientRequestInfo_impl : public RequestInfo_impl,
                               public virtual PortableInterceptor::ClientRequestInfo {
public:
    ClientRequestInfo_impl(const DOVA::ClientCall &call, CORBA::ULong id,
                           CORBA::Boolean response_exp);
    ~ClientRequestInfo_impl() override;

    CORBA::Object_ptr target() override;
    CORBA::Object_ptr effective_target() override;
    IOP::TaggedProfile *effective_profile() override;
    CORBA::Any *received_exception() override;
    char *received_exception_id() override;
    IOP::TaggedComponent *get_effective_component(CORBA::ULong id) override;
    IOP::TaggedComponentSeq *get_effective_components(CORBA::ULong id) override;
    CORBA::Policy_ptr get_request_policy(CORBA::PolicyType type) override;
    void add_request_service_context(const IOP::ServiceContext &c,
                                     CORBA::Boolean replace) override;

    void set_request_service_context_list(IOP::ServiceContextList *l) { _request_ctx = l; }
    // Keeps a copy.
    void set_reply_service_context_list(const IOP::ServiceContextList *l);
    // send_request is over: the list as it went out is kept, because the
    // request's own list takes the reply's contexts when a reply arrives.
    void request_sent();
    // The request's list as it was before this attempt's send_request, so
    // that the next attempt (after a forward) starts from it again.
    void restore_request_contexts();

    FlowStack<PortableInterceptor::ClientRequestInterceptor> flow;

private:
    CORBA::IORProfile *profile() const;
    IOP::ServiceContextList _reply_copy;
    IOP::ServiceContextList *_outgoing = nullptr;
    IOP::ServiceContextList _before;
    IOP::ServiceContextList _sent;
};

class ServerRequestInfo_impl : public RequestInfo_impl,
                               public virtual PortableInterceptor::ServerRequestInfo {
public:
    // Keeps a copy of the request's service contexts; the reply's are
    // ctx itself (they go out with the reply).
    ServerRequestInfo_impl(CORBA::Object_ptr target, const char *op, CORBA::ULong id,
                           CORBA::Boolean response_exp, IOP::ServiceContextList *ctx);
    ~ServerRequestInfo_impl() override;

    Dynamic::ContextList *contexts() override;
    CORBA::Any *sending_exception() override;
    CORBA::OctetSeq *object_id() override;
    CORBA::OctetSeq *adapter_id() override;
    char *target_most_derived_interface() override;
    CORBA::Policy_ptr get_server_policy(CORBA::PolicyType type) override;
    void set_slot(PortableInterceptor::SlotId id, const CORBA::Any &data) override;
    CORBA::Boolean target_is_a(const char *id) override;
    void add_reply_service_context(const IOP::ServiceContext &c,
                                   CORBA::Boolean replace) override;

    void set_reply_service_context_list(IOP::ServiceContextList *l) { _reply_out = l; }
    // The answer is about to go: what the interceptors added so far joins
    // the list that goes out with it, which the rest of the points use.
    void reply_going_out();
    // The adapter that serves the request; one that knows its own adapters
    // (DOVA::InterceptedAdapter) supplies the ids.
    void set_oa(CORBA::ObjectAdapter *oa);
    CORBA::ObjectAdapter *oa() const { return _oa; }
    void own_exception(bool b) { _own_exception = b; }
    bool own_exception() const { return _own_exception; }
    // The current's slot table while this request is served, given back
    // when it is answered.
    void save_current(const PortableInterceptor::SlotSeq &s)
    {
        _saved = s;
        _has_saved = true;
    }
    bool take_saved(PortableInterceptor::SlotSeq &s)
    {
        if (!_has_saved)
            return false;
        s = _saved;
        _has_saved = false;
        return true;
    }

    FlowStack<PortableInterceptor::ServerRequestInterceptor> flow;

private:
    CORBA::ObjectAdapter *_oa = nullptr;
    DOVA::InterceptedAdapter *_pia = nullptr;
    CORBA::OctetSeq _adapter_id;
    CORBA::OctetSeq _object_id;
    IOP::ServiceContextList _request_copy;
    // Until the answer the interceptors' reply contexts wait here: the
    // request's list still holds the request's own until the servant
    // writes its results.
    IOP::ServiceContextList _reply_own;
    IOP::ServiceContextList *_reply_out = nullptr;
    bool _own_exception = false;
    PortableInterceptor::SlotSeq _saved;
    bool _has_saved = false;
};

// Given to the initializers' pre_init and post_init.
class ORBInitInfo_impl : public PortableInterceptor::ORBInitInfo {
public:
    ORBInitInfo_impl(CORBA::ORB_ptr orb, const char *orbid, int argc, char **argv);
    ~ORBInitInfo_impl() override;

    CORBA::StringSeq *arguments() override;
    char *orb_id() override;
    IOP::CodecFactory_ptr codec_factory() override;
    void register_initial_reference(const char *id, CORBA::Object_ptr obj) override;
    CORBA::Object_ptr resolve_initial_references(const char *id) override;
    void add_client_request_interceptor(
        PortableInterceptor::ClientRequestInterceptor_ptr i) override;
    void add_server_request_interceptor(
        PortableInterceptor::ServerRequestInterceptor_ptr i) override;
    void add_ior_interceptor(PortableInterceptor::IORInterceptor_ptr i) override;
    PortableInterceptor::SlotId allocate_slot_id() override;
    void register_policy_factory(CORBA::PolicyType type,
                                 PortableInterceptor::PolicyFactory_ptr f) override;

private:
    CORBA::ORB_ptr _orb;
    std::string _orbid;
    CORBA::StringSeq _args;
};

// What IOR interceptors get for one adapter's template.
class IORInfo_impl : public PortableInterceptor::IORInfo {
public:
    IORInfo_impl(CORBA::IOR *tmpl, DOVA::InterceptedAdapter *oa);
    ~IORInfo_impl() override;

    CORBA::Policy_ptr get_effective_policy(CORBA::PolicyType type) override;
    void add_ior_component(const IOP::TaggedComponent &c) override;
    void add_ior_component_to_profile(const IOP::TaggedComponent &c,
                                      IOP::ProfileId profile_id) override;

private:
    void add_to(CORBA::IORProfile *p, const IOP::TaggedComponent &c);
    CORBA::IOR *_ior;
    DOVA::InterceptedAdapter *_oa;
};

// The interceptor current of orb ("PICurrent"); not duplicated.
Current_impl *pi_current(CORBA::ORB_ptr orb);

// The server request information rec carries, or null.
ServerRequestInfo_impl *server_info(const CORBA::ORBInvokeRec *rec);

// A new codec factory (the "CodecFactory" reference and ORBInitInfo's).
IOP::CodecFactory_ptr make_codec_factory();

}  // namespace PInterceptor

#endif
