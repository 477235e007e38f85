// The portable interceptors' registries and server chains, the interceptor
// current and the server request information.
#include "pi_impl.h"

#include <algorithm>
#include <cstring>

#include <dova/logger.h>
#include <dova/minor.h>
#include <dova/orb.h>

namespace PortableInterceptor {

static const char *const repoid_ForwardRequest =
    "IDL:omg.org/PortableInterceptor/ForwardRequest:1.0";
static const char *const repoid_Current = "IDL:omg.org/PortableInterceptor/Current:1.0";
static const char *const repoid_ServerRequestInfo =
    "IDL:omg.org/PortableInterceptor/ServerRequestInfo:1.0";

ForwardRequest::ForwardRequest(CORBA::Object_ptr fwd) : forward(CORBA::Object::_duplicate(fwd))
{
}

ForwardRequest::ForwardRequest(const ForwardRequest &o) : CORBA::UserException(o), forward(o.forward)
{
}

ForwardRequest &ForwardRequest::operator=(const ForwardRequest &o)
{
    CORBA::UserException::operator=(o);
    forward = o.forward;
    return *this;
}

ForwardRequest::~ForwardRequest() {}

void ForwardRequest::_encode(CORBA::DataEncoder &) const
{
    // Raised and caught inside the process only.
    ::dova_assert(__FILE__, __LINE__);
}

void ForwardRequest::_encode_any(CORBA::Any &) const
{
    ::dova_assert(__FILE__, __LINE__);
}

const char *ForwardRequest::_repoid() const
{
    return repoid_ForwardRequest;
}

CORBA::Exception *ForwardRequest::_clone() const
{
    return new ForwardRequest(*this);
}

void ForwardRequest::_throwit() const
{
    throw ForwardRequest(*this);
}

ForwardRequest *ForwardRequest::_downcast(CORBA::Exception *ex)
{
    return ex && !strcmp(ex->_repoid(), repoid_ForwardRequest) ? static_cast<ForwardRequest *>(ex)
                                                               : nullptr;
}

const ForwardRequest *ForwardRequest::_downcast(const CORBA::Exception *ex)
{
    return ex && !strcmp(ex->_repoid(), repoid_ForwardRequest)
               ? static_cast<const ForwardRequest *>(ex)
               : nullptr;
}

static const char *const repoid_InvalidSlot = "IDL:omg.org/PortableInterceptor/InvalidSlot:1.0";

InvalidSlot::~InvalidSlot() {}

void InvalidSlot::_encode(CORBA::DataEncoder &) const
{
    ::dova_assert(__FILE__, __LINE__);
}

void InvalidSlot::_encode_any(CORBA::Any &) const
{
    ::dova_assert(__FILE__, __LINE__);
}

const char *InvalidSlot::_repoid() const
{
    return repoid_InvalidSlot;
}

CORBA::Exception *InvalidSlot::_clone() const
{
    return new InvalidSlot(*this);
}

void InvalidSlot::_throwit() const
{
    throw InvalidSlot(*this);
}

InvalidSlot *InvalidSlot::_downcast(CORBA::Exception *ex)
{
    return ex && !strcmp(ex->_repoid(), repoid_InvalidSlot) ? static_cast<InvalidSlot *>(ex)
                                                            : nullptr;
}

const InvalidSlot *InvalidSlot::_downcast(const CORBA::Exception *ex)
{
    return ex && !strcmp(ex->_repoid(), repoid_InvalidSlot)
               ? static_cast<const InvalidSlot *>(ex)
               : nullptr;
}

void *Current::_narrow_helper(const char *repoid)
{
    if (!strcmp(repoid, repoid_Current))
        return static_cast<Current *>(this);
    return CORBA::LocalObject::_narrow_helper(repoid);
}

Current_ptr Current::_narrow(CORBA::Object_ptr obj)
{
    if (!obj)
        return nullptr;
    void *p = obj->_narrow_helper(repoid_Current);
    return p ? _duplicate(static_cast<Current_ptr>(p)) : nullptr;
}

void *ServerRequestInfo::_narrow_helper(const char *repoid)
{
    if (!strcmp(repoid, repoid_ServerRequestInfo))
        return static_cast<ServerRequestInfo *>(this);
    return CORBA::LocalObject::_narrow_helper(repoid);
}

ServerRequestInfo_ptr ServerRequestInfo::_narrow(CORBA::Object_ptr obj)
{
    if (!obj)
        return nullptr;
    void *p = obj->_narrow_helper(repoid_ServerRequestInfo);
    return p ? _duplicate(static_cast<ServerRequestInfo_ptr>(p)) : nullptr;
}

ServerRequestInterceptor::~ServerRequestInterceptor() {}
ORBInitInfo::~ORBInitInfo() {}
ORBInitializer::~ORBInitializer() {}
PolicyFactory::~PolicyFactory() {}

void register_orb_initializer(ORBInitializer *init)
{
    if (init)
        PInterceptor::PI::S_initializers_.push_back(init);
}

void destroy_all_interceptors()
{
    // Destroyed interceptors must not run for an ORB made later.
    std::vector<ServerRequestInterceptor *> sri;
    sri.swap(PInterceptor::PI::S_server_req_icept_);
    for (size_t i = 0; i < sri.size(); ++i)
        sri[i]->destroy();
}

}  // namespace PortableInterceptor

namespace PInterceptor {

std::vector<PortableInterceptor::ORBInitializer *> PI::S_initializers_;
std::vector<PortableInterceptor::ServerRequestInterceptor *> PI::S_server_req_icept_;
CORBA::ULong PI::S_max_slot_id_ = 0;
std::map<CORBA::ULong, PortableInterceptor::PolicyFactory *> PI::S_pfmap_;

namespace {

typedef void (PortableInterceptor::ServerRequestInterceptor::*ServerPoint)(
    PortableInterceptor::ServerRequestInfo_ptr);

void run_server_point(ServerPoint pt, PortableInterceptor::ServerRequestInfo_ptr ri)
{
    if (PI::S_server_req_icept_.empty())
        return;
    // A copy: an interceptor's point may not change the list under us.
    std::vector<PortableInterceptor::ServerRequestInterceptor *> l = PI::S_server_req_icept_;
    for (size_t i = 0; i < l.size(); ++i)
        (l[i]->*pt)(ri);
}

}  // namespace

void PI::_exec_receive_request_service_contexts(PortableInterceptor::ServerRequestInfo_ptr ri)
{
    run_server_point(&PortableInterceptor::ServerRequestInterceptor::receive_request_service_contexts,
                     ri);
}

void PI::_exec_receive_request(PortableInterceptor::ServerRequestInfo_ptr ri)
{
    run_server_point(&PortableInterceptor::ServerRequestInterceptor::receive_request, ri);
}

void PI::_exec_send_reply(PortableInterceptor::ServerRequestInfo_ptr ri)
{
    run_server_point(&PortableInterceptor::ServerRequestInterceptor::send_reply, ri);
}

void PI::_exec_send_exception(PortableInterceptor::ServerRequestInfo_ptr ri)
{
    run_server_point(&PortableInterceptor::ServerRequestInterceptor::send_exception, ri);
}

void PI::_exec_send_other(PortableInterceptor::ServerRequestInfo_ptr ri)
{
    run_server_point(&PortableInterceptor::ServerRequestInterceptor::send_other, ri);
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

Current_impl::Current_impl() : _made(false) {}

Current_impl::~Current_impl() {}

PortableInterceptor::SlotSeq &Current_impl::slots()
{
    if (!_made) {
        _slots.length(PI::S_max_slot_id_);
        _made = true;
    }
    return _slots;
}

void Current_impl::slots(const PortableInterceptor::SlotSeq &s)
{
    _slots = s;
    _made = true;
}

CORBA::Any *Current_impl::get_slot(PortableInterceptor::SlotId id)
{
    PortableInterceptor::SlotSeq &s = slots();
    if (id >= s.length())
        throw PortableInterceptor::InvalidSlot();
    return new CORBA::Any(s[id]);
}

void Current_impl::set_slot(PortableInterceptor::SlotId id, const CORBA::Any &data)
{
    PortableInterceptor::SlotSeq &s = slots();
    if (id >= s.length())
        throw PortableInterceptor::InvalidSlot();
    s[id] = data;
}

// ------------------------------------------------- server request info

ServerRequestInfo_impl *server_info(const CORBA::ORBInvokeRec *rec)
{
    // Only this layer stores a record in an invocation record.
    return rec ? dynamic_cast<ServerRequestInfo_impl *>(rec->requestinfo()) : nullptr;
}

ServerRequestInfo_impl::ServerRequestInfo_impl(CORBA::Object_ptr target, const char *op,
                                               CORBA::ULong msgid, CORBA::Boolean response_exp,
                                               IOP::ServiceContextList *ctx)
    : _target(CORBA::Object::_duplicate(target)), _op(op ? op : ""), _id(msgid),
      _response_exp(response_exp), _sync_scope(0),
      _reply_status(PortableInterceptor::SUCCESSFUL), _state(RECEIVE_REQUEST_SERVICE_CONTEXTS),
      _reply_ctx(nullptr), _oa(nullptr), _own_exception(CORBA::FALSE), _ex(nullptr)
{
    if (ctx)
        _request_ctx = *ctx;
}

ServerRequestInfo_impl::~ServerRequestInfo_impl()
{
    delete _ex;
}

CORBA::Object_ptr ServerRequestInfo_impl::target()
{
    return CORBA::Object::_duplicate(_target.in());
}

CORBA::Object_ptr ServerRequestInfo_impl::forward_reference()
{
    return CORBA::Object::_duplicate(_eff_target.in());
}

void ServerRequestInfo_impl::effective_target(CORBA::Object_ptr obj)
{
    _eff_target = CORBA::Object::_duplicate(obj);
}

void ServerRequestInfo_impl::exception(CORBA::Exception *ex)
{
    if (ex == _ex)
        return;
    delete _ex;
    _ex = ex;
}

void ServerRequestInfo_impl::slots_from(Current_impl *cur)
{
    if (cur)
        _slots = cur->slots();
    else
        _slots.length(0);
}

// ------------------------------------------------------ ORB init info

ORBInitInfo_impl::ORBInitInfo_impl(CORBA::ORB_ptr orb, const char *orbid, int &argc,
                                   char **argv)
    : _orb(orb), _orbid(orbid ? orbid : ""), _argc(argc), _argv(argv)
{
}

ORBInitInfo_impl::~ORBInitInfo_impl() {}

ORBInitInfo_impl::StringSeq *ORBInitInfo_impl::arguments()
{
    StringSeq *s = new StringSeq;
    s->length(_argc > 0 ? CORBA::ULong(_argc) : 0);
    for (int i = 0; i < _argc; ++i)
        (*s)[CORBA::ULong(i)] = _argv[i] ? _argv[i] : "";
    return s;
}

char *ORBInitInfo_impl::orb_id()
{
    return CORBA::string_dup(_orbid.c_str());
}

void ORBInitInfo_impl::register_initial_reference(const char *id, CORBA::Object_ptr obj)
{
    _orb->register_initial_reference(id, obj);
}

CORBA::Object_ptr ORBInitInfo_impl::resolve_initial_references(const char *id)
{
    return _orb->resolve_initial_references(id);
}

void ORBInitInfo_impl::add_server_request_interceptor(
    PortableInterceptor::ServerRequestInterceptor *i)
{
    if (i)
        PI::S_server_req_icept_.push_back(i);
}

PortableInterceptor::SlotId ORBInitInfo_impl::allocate_slot_id()
{
    return PI::S_max_slot_id_++;
}

void ORBInitInfo_impl::register_policy_factory(CORBA::PolicyType type,
                                               PortableInterceptor::PolicyFactory *f)
{
    if (PI::S_pfmap_.count(type))
        throw CORBA::BAD_INV_ORDER(DOVA::Minor::PolicyFactoryExists, CORBA::COMPLETED_NO);
    PI::S_pfmap_[type] = f;
}

}  // namespace PInterceptor
