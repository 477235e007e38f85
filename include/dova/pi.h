// The portable interceptors as applications use them: the exceptions, the
// interceptor current, the server request information and interceptor, the
// ORB initializers with their start-up information, and policy factories.
// The library's own interceptor families are in dova/intercept.h.
#ifndef DOVA_PI_H
#define DOVA_PI_H

#include <dova/types.h>
#include <dova/any.h>
#include <dova/except.h>
#include <dova/string.h>
#include <dova/sequence.h>
#include <dova/template.h>
#include <dova/object.h>
#include <dova/pi_types.h>

namespace CORBA {
class Policy;
typedef Policy *Policy_ptr;
typedef ULong PolicyType;
}  // namespace CORBA

namespace PortableInterceptor {

// Raised by an interception point to send the request elsewhere.
class ForwardRequest : public CORBA::UserException {
public:
    ForwardRequest() {}
    explicit ForwardRequest(CORBA::Object_ptr fwd);
    ForwardRequest(const ForwardRequest &o);
    ForwardRequest &operator=(const ForwardRequest &o);
    ~ForwardRequest() override;

    void _encode(CORBA::DataEncoder &ec) const override;
    void _encode_any(CORBA::Any &a) const override;
    const char *_repoid() const override;
    CORBA::Exception *_clone() const override;
    void _throwit() const override;
    static ForwardRequest *_downcast(CORBA::Exception *ex);
    static const ForwardRequest *_downcast(const CORBA::Exception *ex);

    ObjVar<CORBA::Object> forward;
};

// A slot id that was never allocated.
class InvalidSlot : public CORBA::UserException {
public:
    InvalidSlot() {}
    InvalidSlot(const InvalidSlot &o) : CORBA::UserException(o) {}
    ~InvalidSlot() override;
    void _encode(CORBA::DataEncoder &ec) const override;
    void _encode_any(CORBA::Any &a) const override;
    const char *_repoid() const override;
    CORBA::Exception *_clone() const override;
    void _throwit() const override;
    static InvalidSlot *_downcast(CORBA::Exception *ex);
    static const InvalidSlot *_downcast(const CORBA::Exception *ex);
};

class Current;
typedef Current *Current_ptr;

// Per-request slot table of the interceptors.
class Current : public virtual CORBA::LocalObject {
public:
    // A new copy of the slot's value (empty until set); InvalidSlot for an
    // id not allocated.
    virtual CORBA::Any *get_slot(SlotId id) = 0;
    virtual void set_slot(SlotId id, const CORBA::Any &data) = 0;

    static Current_ptr _narrow(CORBA::Object_ptr obj);
    static Current_ptr _duplicate(Current_ptr c)
    {
        if (c)
            c->_ref();
        return c;
    }
    static Current_ptr _nil() { return nullptr; }
    void *_narrow_helper(const char *repoid) override;

protected:
    Current() {}
};

class ServerRequestInfo;
typedef ServerRequestInfo *ServerRequestInfo_ptr;

// The server side of one request as the interception points see it.
class ServerRequestInfo : public virtual CORBA::LocalObject {
public:
    static ServerRequestInfo_ptr _narrow(CORBA::Object_ptr obj);
    static ServerRequestInfo_ptr _duplicate(ServerRequestInfo_ptr r)
    {
        if (r)
            r->_ref();
        return r;
    }
    static ServerRequestInfo_ptr _nil() { return nullptr; }
    void *_narrow_helper(const char *repoid) override;

    virtual CORBA::ULong request_id() = 0;
    virtual char *operation() = 0;
    virtual CORBA::Boolean response_expected() = 0;
    virtual ReplyStatus reply_status() = 0;
    virtual CORBA::Object_ptr target() = 0;
    virtual CORBA::Object_ptr forward_reference() = 0;

protected:
    ServerRequestInfo() {}
};

// A server request interceptor: its points run in registration order.
class ServerRequestInterceptor {
public:
    virtual ~ServerRequestInterceptor();
    virtual char *name() = 0;
    virtual void destroy() = 0;
    virtual void receive_request_service_contexts(ServerRequestInfo_ptr ri) = 0;
    virtual void receive_request(ServerRequestInfo_ptr ri) = 0;
    virtual void send_reply(ServerRequestInfo_ptr ri) = 0;
    virtual void send_exception(ServerRequestInfo_ptr ri) = 0;
    virtual void send_other(ServerRequestInfo_ptr ri) = 0;
};

class PolicyFactory;
class ORBInitInfo;
typedef ORBInitInfo *ORBInitInfo_ptr;

// What an ORB initializer gets during start-up.
class ORBInitInfo {
public:
    typedef StringSequenceTmpl<CORBA::String_var> StringSeq;
    virtual ~ORBInitInfo();
    virtual StringSeq *arguments() = 0;
    virtual char *orb_id() = 0;
    virtual void register_initial_reference(const char *id, CORBA::Object_ptr obj) = 0;
    virtual CORBA::Object_ptr resolve_initial_references(const char *id) = 0;
    virtual void add_server_request_interceptor(ServerRequestInterceptor *i) = 0;
    virtual SlotId allocate_slot_id() = 0;
    // BAD_INV_ORDER (PolicyFactoryExists) when the type has a factory already.
    virtual void register_policy_factory(CORBA::PolicyType type, PolicyFactory *f) = 0;
};

// Hooked into ORB_init: pre_init on every initializer, then post_init on
// every one, in registration order.
class ORBInitializer {
public:
    virtual ~ORBInitializer();
    virtual void pre_init(ORBInitInfo_ptr info) = 0;
    virtual void post_init(ORBInitInfo_ptr info) = 0;
};

// Makes policies of the types the ORB does not build itself.
class PolicyFactory {
public:
    virtual ~PolicyFactory();
    virtual CORBA::Policy_ptr create_policy(CORBA::PolicyType type, const CORBA::Any &value) = 0;
};

void register_orb_initializer(ORBInitializer *init);
// destroy on every registered interceptor (IOR, client, server).
void destroy_all_interceptors();

}  // namespace PortableInterceptor

#endif
