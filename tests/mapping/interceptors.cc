// An ORB initializer, implemented as a local object, registers a client, a
// server and an IOR interceptor, which then see a call.
#include <CORBA.h>
#include <cstring>
#include "check.h"
#include "portable.h"

namespace {

// Registers an ORB initializer whose pre_init adds one interceptor of each kind, then sends one
// dynamic request to a servant in the same process. The hooks report only through these counters,
// which main reads once invoke() has returned. A request counter of exactly 1 shows that its hook
// saw the call once.
int client_sent = 0, client_replies = 0, server_received = 0, server_replies = 0;
int components = 0, pre_inits = 0, post_inits = 0;

// Filtering by operation name keeps any other request out of the counters, which main compares
// with exactly 1. The String_var frees the string that operation() hands over.
bool is_twice(PortableInterceptor::RequestInfo_ptr ri)
{
    CORBA::String_var op = ri->operation();
    return std::strcmp(op.in(), "twice") == 0;
}

// Counts "twice" on its way out and again on its normal reply. A call that ended in an exception
// would arrive at receive_exception instead and leave client_replies at 0.
class ClientHook : public virtual PortableInterceptor::ClientRequestInterceptor,
                   public virtual CORBA::LocalObject {
public:
    // The caller takes ownership of the returned string, so a literal cannot be returned directly.
    char* name() override { return CORBA::string_dup("client"); }
    void destroy() override {}
    void send_request(PortableInterceptor::ClientRequestInfo_ptr ri) override
    {
        if (is_twice(ri))
            ++client_sent;
    }
    void send_poll(PortableInterceptor::ClientRequestInfo_ptr) override {}
    void receive_reply(PortableInterceptor::ClientRequestInfo_ptr ri) override
    {
        if (is_twice(ri))
            ++client_replies;
    }
    void receive_exception(PortableInterceptor::ClientRequestInfo_ptr) override {}
    void receive_other(PortableInterceptor::ClientRequestInfo_ptr) override {}
};

// The server-side counterpart of ClientHook: it counts at receive_request and not at the earlier
// service context point, so one call adds one.
class ServerHook : public virtual PortableInterceptor::ServerRequestInterceptor,
                   public virtual CORBA::LocalObject {
public:
    char* name() override { return CORBA::string_dup("server"); }
    void destroy() override {}
    void receive_request_service_contexts(PortableInterceptor::ServerRequestInfo_ptr) override {}
    void receive_request(PortableInterceptor::ServerRequestInfo_ptr ri) override
    {
        if (is_twice(ri))
            ++server_received;
    }
    void send_reply(PortableInterceptor::ServerRequestInfo_ptr ri) override
    {
        if (is_twice(ri))
            ++server_replies;
    }
    void send_exception(PortableInterceptor::ServerRequestInfo_ptr) override {}
    void send_other(PortableInterceptor::ServerRequestInfo_ptr) override {}
};

class IORHook : public virtual PortableInterceptor::IORInterceptor, public virtual CORBA::LocalObject {
public:
    char* name() override { return CORBA::string_dup("ior"); }
    void destroy() override {}
    // No filter applies here, hence main checks for at least 1 and not for an exact number.
    void establish_components(PortableInterceptor::IORInfo_ptr) override { ++components; }
};

class Initializer : public virtual PortableInterceptor::ORBInitializer, public virtual CORBA::LocalObject {
public:
    void pre_init(PortableInterceptor::ORBInitInfo_ptr info) override
    {
        ++pre_inits;
        // Each _var gives up its reference when pre_init returns; the hooks live on through the
        // references the ORB keeps.
        PortableInterceptor::ClientRequestInterceptor_var client = new ClientHook;
        info->add_client_request_interceptor(client.in());
        PortableInterceptor::ServerRequestInterceptor_var server = new ServerHook;
        info->add_server_request_interceptor(server.in());
        PortableInterceptor::IORInterceptor_var ior = new IORHook;
        info->add_ior_interceptor(ior.in());
    }
    void post_init(PortableInterceptor::ORBInitInfo_ptr) override { ++post_inits; }
};

class EchoImpl : public virtual POA_Demo::Echo {
public:
    CORBA::Long twice(CORBA::Long v) override { return 2 * v; }
};

}  // namespace

int main(int argc, char* argv[])
{
    // The ORB keeps its initializers for the life of the process.
    static Initializer init;
    // Initializers run inside ORB_init, so registering after it would leave both init counters at
    // 0.
    PortableInterceptor::register_orb_initializer(&init);
    CORBA::ORB_var orb = CORBA::ORB_init(argc, argv);
    CHECK(pre_inits == 1 && post_inits == 1);

    CORBA::Object_var obj = orb->resolve_initial_references("RootPOA");
    PortableServer::POA_var root = PortableServer::POA::_narrow(obj.in());
    PortableServer::POAManager_var manager = root->the_POAManager();
    // A POA manager starts out holding requests; without this the invoke() below would wait.
    manager->activate();
    EchoImpl servant;
    PortableServer::ObjectId_var id = root->activate_object(&servant);
    CORBA::Object_var ref = root->id_to_reference(id.in());
    CHECK(components >= 1);

    // A call through the ORB (a collocated stub would call the servant
    // straight away).
    CORBA::Request_var req = ref->_request("twice");
    req->add_in_arg() <<= CORBA::Long(5);
    // The reply can only be decoded into return_value() if the result type is set before the call.
    req->set_return_type(CORBA::_tc_long);
    req->invoke();
    CORBA::Long result = 0;
    CHECK(req->return_value() >>= result);
    CHECK(result == 10);
    CHECK(client_sent == 1 && client_replies == 1);
    CHECK(server_received == 1 && server_replies == 1);

    // The servant is a local of main, so the POA must let go of it before main returns.
    root->deactivate_object(id.in());
    orb->destroy();
    return mapping_failures ? 1 : 0;
}
