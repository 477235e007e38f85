// The POA mediator protocol against a fake activation daemon: this test
// process plays the daemon (the real one is a separate server outside the
// library).  Its POA serves a CORBA::POAMediator that records what it is
// told.  Persistent references point at the daemon; the test builds the
// reference the daemon would send their calls on to, in the server
// process (poa_server) that registered.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <CORBA.h>
#include <dova/gen/poamed.h>

#include "echo.h"
#include "remote/spawn.h"
#include "support/process_orb.h"

using namespace CORBA;

namespace {

ORB_ptr orb()
{
    return dovatest::process_orb({"-ORBGIOPVersion", "1.2",
                                  "-ORBIIOPAddr", "inet:127.0.0.1:0"});
}

class FakeMediator : public virtual POA_CORBA::POAMediator,
                     public virtual PortableServer::RefCountServantBase {
public:
    char *create_impl(const char *svid, const char *ior) override
    {
        calls.push_back(std::string("create_impl ") + svid);
        server_template = ior;
        // Persistent objects are published under this process's address.
        return string_dup(orb()->ior_template()->stringify().c_str());
    }
    void activate_impl(const char *svid) override
    {
        calls.push_back(std::string("activate_impl ") + svid);
    }
    void deactivate_impl(const char *svid) override
    {
        calls.push_back(std::string("deactivate_impl ") + svid);
    }
    // The server side of the POA calls none of these.
    Boolean force_activation(ImplementationDef_ptr) override { return FALSE; }
    Boolean hold(ImplementationDef_ptr) override { return FALSE; }
    Boolean stop(ImplementationDef_ptr) override { return FALSE; }
    Boolean _cxx_continue(ImplementationDef_ptr) override { return FALSE; }
    void shutdown_server() override {}

    std::vector<std::string> calls;
    std::string server_template;
};

// Starts the server while this process keeps serving: the server calls
// the mediator before it says it is ready.
bool start_served(dovatest::ServerProcess &server, const std::vector<std::string> &args)
{
    std::atomic<bool> done{false};
    bool ok = false;
    Dispatcher *d = orb()->dispatcher();
    std::thread t([&] {
        ok = server.start(POA_SERVER, args);
        done = true;
        d->wakeup();
    });
    while (!done)
        d->run(FALSE);
    t.join();
    return ok;
}

void persistent_through_mediator();

TEST(PoaMediator, ServerRegistersAndPublishesThroughIt)
{
    try {
        persistent_through_mediator();
    } catch (const SystemException &e) {
        ADD_FAILURE() << e._repoid() << " minor " << std::hex << e.minor();
    }
}

void persistent_through_mediator()
{
    Object_var o = orb()->resolve_initial_references("RootPOA");
    PortableServer::POA_var root = PortableServer::POA::_narrow(o.in());
    PortableServer::POAManager_var m = root->the_POAManager();
    m->activate();
    FakeMediator *med = new FakeMediator;
    CORBA::POAMediator_var mref = med->_this();
    String_var mstr = orb()->object_to_string(mref.in());

    dovatest::ServerProcess server;
    ASSERT_TRUE(start_served(server, {"-ORBIIOPVersion", "1.2", "-ORBIIOPAddr",
                                      "inet:127.0.0.1:0", "-POAImplName", "Med",
                                      "-POARemoteIOR", mstr.in()}));
    // Registered with its template when the root POA was made; active once
    // its manager was.
    EXPECT_EQ((std::vector<std::string>{"create_impl Med", "activate_impl Med"}), med->calls);
    ASSERT_EQ(0u, med->server_template.find("IOR:"));

    // The persistent reference carries the mediator's address; the
    // transient one the server's own.
    Object_var kept_obj = orb()->string_to_object(server.refs["keep"].c_str());
    Object_var echo_obj = orb()->string_to_object(server.refs["echo"].c_str());
    IOR mine(*orb()->ior_template());
    IOR server_tmpl;
    ASSERT_TRUE(server_tmpl.from_string(med->server_template.c_str()));
    auto address = [](IOR &ior) {
        IORProfile *p = ior.profile(IORProfile::TAG_INTERNET_IOP);
        return p && p->addr() ? p->addr()->stringify() : std::string();
    };
    EXPECT_EQ(address(mine), address(*kept_obj->_ior()));
    EXPECT_EQ(address(server_tmpl), address(*echo_obj->_ior()));
    EXPECT_NE(address(mine), address(server_tmpl));

    // What the daemon sends a client of the persistent reference on to:
    // the server's template with the reference's own key.  (The hop itself
    // is not made here: this process is the daemon and the client at once.)
    const std::string key = "Med/keep/kept";
    Long klen = 0;
    const Octet *k = kept_obj->_ior()->get_profile(0)->objectkey(klen);
    ASSERT_EQ(key, std::string(reinterpret_cast<const char *>(k), size_t(klen)));
    IOR *at_server = new IOR(server_tmpl);
    at_server->objectkey(k, klen);
    at_server->objid(kept_obj->_ior()->objid());
    Object_var target = new Object(at_server, orb());
    PoaTest::Echo_var kept = PoaTest::Echo::_narrow(target.in());
    EXPECT_EQ(6, kept->ping(5));
    String_var id = kept->who();
    EXPECT_STREQ("kept", id.in());
    PoaTest::Echo_var echo = PoaTest::Echo::_narrow(echo_obj.in());
    EXPECT_EQ(2, echo->ping(1));

    // A server that shuts down tells the daemon its root POA is gone.
    Object_var cobj = orb()->string_to_object(server.refs["control"].c_str());
    PoaTest::Control_var control = PoaTest::Control::_narrow(cobj.in());
    control->shutdown();
    {
        Timeout limit(orb()->dispatcher(), 20000);
        while (med->calls.size() < 3 && !limit.done())
            orb()->dispatcher()->run(FALSE);
    }
    EXPECT_EQ((std::vector<std::string>{"create_impl Med", "activate_impl Med",
                                        "deactivate_impl Med"}),
              med->calls);
    server.stop();

    // Without an implementation name no mediator is looked for.
    dovatest::ServerProcess alone;
    ASSERT_TRUE(start_served(alone, {"-ORBIIOPAddr", "inet:127.0.0.1:0", "-POARemoteIOR",
                                     mstr.in()}));
    EXPECT_EQ(3u, med->calls.size());
    Object_var alone_kept = orb()->string_to_object(alone.refs["keep"].c_str());
    EXPECT_NE(address(mine), address(*alone_kept->_ior()));
    alone.stop();
    med->_remove_ref();
}

}  // namespace
