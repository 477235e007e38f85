// Service contexts between the two ORBs, through each one's own
// interceptor API: DOVA's portable interceptors, omniORB's
// omniInterceptors (its public C++ interceptor header).
//
// A client adds REQUEST_CONTEXT ("from:<its ORB>") to every request and
// keeps the REPLY_CONTEXT of the last reply.  The DOVA server answers a
// request that carries REQUEST_CONTEXT with REPLY_CONTEXT "seen:" + its
// data.  omniORB's public interceptor API gives its server neither the
// request's contexts nor a way to add a reply's, so its server answers
// none.
#ifndef INTEROP_PEER_CONTEXT_H
#define INTEROP_PEER_CONTEXT_H

#include "peer.h"

#ifdef INTEROP_OMNIORB
#include <omniORB4/omniInterceptors.h>
#else
#include <dova/pi.h>
#endif

#include <string>

namespace peer {

const CORBA::ULong REQUEST_CONTEXT = 0x44560001;
const CORBA::ULong REPLY_CONTEXT = 0x44560002;

inline std::string &last_reply_context()
{
    static std::string s;
    return s;
}

inline IOP::ServiceContext make_context(CORBA::ULong id, const std::string &text)
{
    IOP::ServiceContext c;
    c.context_id = id;
    c.context_data.length(CORBA::ULong(text.size()));
    for (size_t i = 0; i < text.size(); ++i)
        c.context_data[CORBA::ULong(i)] = CORBA::Octet(text[i]);
    return c;
}

inline std::string context_text(const IOP::ServiceContext &c)
{
    std::string s;
    for (CORBA::ULong i = 0; i < c.context_data.length(); ++i)
        s += char(c.context_data[i]);
    return s;
}

#ifdef INTEROP_OMNIORB

inline CORBA::Boolean omni_send_request(omni::omniInterceptors::clientSendRequest_T::info_T &info)
{
    const CORBA::ULong n = info.service_contexts.length();
    info.service_contexts.length(n + 1);
    info.service_contexts[n] = make_context(REQUEST_CONTEXT, "from:omniORB");
    return true;
}

inline CORBA::Boolean omni_receive_reply(
    omni::omniInterceptors::clientReceiveReply_T::info_T &info)
{
    last_reply_context().clear();
    for (CORBA::ULong i = 0; i < info.service_contexts.length(); ++i)
        if (info.service_contexts[i].context_id == REPLY_CONTEXT)
            last_reply_context() = context_text(info.service_contexts[i]);
    return true;
}

// After ORB_init, before the first call.
inline void install_client_contexts()
{
    omni::omniInterceptors *i = omniORB::getInterceptors();
    i->clientSendRequest.add(omni_send_request);
    i->clientReceiveReply.add(omni_receive_reply);
}

#else

class ContextClient : public PortableInterceptor::ClientRequestInterceptor {
public:
    char *name() override { return CORBA::string_dup("interop-client"); }
    void destroy() override {}
    void send_request(PortableInterceptor::ClientRequestInfo_ptr ri) override
    {
        ri->add_request_service_context(make_context(REQUEST_CONTEXT, "from:DOVA"), false);
    }
    void send_poll(PortableInterceptor::ClientRequestInfo_ptr) override {}
    void receive_reply(PortableInterceptor::ClientRequestInfo_ptr ri) override
    {
        last_reply_context().clear();
        try {
            IOP::ServiceContext_var c = ri->get_reply_service_context(REPLY_CONTEXT);
            last_reply_context() = context_text(c.in());
        } catch (const CORBA::BAD_PARAM &) {
        }
    }
    void receive_exception(PortableInterceptor::ClientRequestInfo_ptr) override {}
    void receive_other(PortableInterceptor::ClientRequestInfo_ptr) override {}
};

class ContextServer : public PortableInterceptor::ServerRequestInterceptor {
public:
    char *name() override { return CORBA::string_dup("interop-server"); }
    void destroy() override {}
    void receive_request_service_contexts(PortableInterceptor::ServerRequestInfo_ptr ri) override
    {
        try {
            IOP::ServiceContext_var c = ri->get_request_service_context(REQUEST_CONTEXT);
            const std::string seen = "seen:" + context_text(c.in());
            ri->add_reply_service_context(make_context(REPLY_CONTEXT, seen), true);
        } catch (const CORBA::BAD_PARAM &) {
        }
    }
    void receive_request(PortableInterceptor::ServerRequestInfo_ptr) override {}
    void send_reply(PortableInterceptor::ServerRequestInfo_ptr) override {}
    void send_exception(PortableInterceptor::ServerRequestInfo_ptr) override {}
    void send_other(PortableInterceptor::ServerRequestInfo_ptr) override {}
};

class ContextInit : public PortableInterceptor::ORBInitializer {
public:
    explicit ContextInit(bool server) : _server(server) {}
    void pre_init(PortableInterceptor::ORBInitInfo_ptr) override {}
    void post_init(PortableInterceptor::ORBInitInfo_ptr info) override
    {
        // The registry keeps its interceptors for the process's life.
        static ContextServer server;
        static ContextClient client;
        if (_server)
            info->add_server_request_interceptor(&server);
        else
            info->add_client_request_interceptor(&client);
    }

private:
    bool _server;
};

// Before ORB_init.
inline void install_client_contexts()
{
    static ContextInit init(false);
    PortableInterceptor::register_orb_initializer(&init);
}

inline void install_server_contexts()
{
    static ContextInit init(true);
    PortableInterceptor::register_orb_initializer(&init);
}

#endif

}  // namespace peer

#endif
