// A DOVA client calls BOA servants of another process over IIOP: static
// and dynamic calls on a dynamic and a static servant, the built-in
// operations, an unknown key of the adapter, and a server that deactivates
// and ends on request.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <CORBA.h>

#include "calls.h"
#include "remote/spawn.h"

using boatest::dii_add;
using boatest::Outcome;
using boatest::static_call;

namespace {

const char *const CALC_ID = "IDL:test/BoaCalc:1.0";

CORBA::ORB_ptr client_orb()
{
    static CORBA::ORB_ptr orb = [] {
        static char a0[] = "boa_remote_test", a1[] = "-ORBNoIIOPServer";
        static char *argv[] = {a0, a1, nullptr};
        int argc = 2;
        return CORBA::ORB_init(argc, argv, "");
    }();
    return orb;
}

class BoaRemote : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.start(BOA_SERVER, {"-ORBIIOPAddr", "inet:127.0.0.1:0"}));
        dyn = client_orb()->string_to_object(server.refs["dyn"].c_str());
        stat = client_orb()->string_to_object(server.refs["stat"].c_str());
        ASSERT_NE(nullptr, dyn.in());
        ASSERT_NE(nullptr, stat.in());
    }

    dovatest::ServerProcess server;
    CORBA::Object_var dyn, stat;
};

TEST_F(BoaRemote, BothServantKindsAnswerBothClientKinds)
{
    EXPECT_EQ(5, static_call(dyn.in(), "add", 2, 3).value);
    EXPECT_EQ(9, dii_add(dyn.in(), 4, 5));
    EXPECT_EQ(11, static_call(stat.in(), "add", 5, 6).value);
    EXPECT_EQ(13, dii_add(stat.in(), 6, 7));
    Outcome boom = static_call(dyn.in(), "boom", 0, 0);
    EXPECT_EQ("IDL:omg.org/CORBA/NO_PERMISSION:1.0", boom.ex);
    EXPECT_EQ(7u, boom.minor);
}

TEST_F(BoaRemote, BuiltinOperations)
{
    EXPECT_TRUE(dyn->_is_a_remote(CALC_ID));
    EXPECT_FALSE(stat->_is_a_remote("IDL:test/Other:1.0"));
    EXPECT_FALSE(dyn->_non_existent());
    CORBA::Object_var comp = stat->_get_component();
    EXPECT_EQ(nullptr, comp.in());
}

TEST_F(BoaRemote, UnknownKeyOfTheAdapterIsObjectNotExist)
{
    // The adapter's prefix with a counter it never gave out.
    CORBA::IOR *ior = new CORBA::IOR(*dyn->_ior());
    CORBA::Long len = 0;
    const CORBA::Octet *k = ior->get_profile(0)->objectkey(len);
    std::string key(reinterpret_cast<const char *>(k), size_t(len));
    key.back() = '\x7f';
    ior->objectkey(reinterpret_cast<const CORBA::Octet *>(key.data()), CORBA::Long(key.size()));
    CORBA::Object_var gone = new CORBA::Object(ior);
    Outcome o = static_call(gone.in(), "add", 1, 1);
    EXPECT_EQ("IDL:omg.org/CORBA/OBJECT_NOT_EXIST:1.0", o.ex);
    EXPECT_TRUE(gone->_non_existent());
}

TEST_F(BoaRemote, StopDeactivatesAndEndsTheServer)
{
    // Two-way: the call is on the wire before the client waits; whether the
    // reply makes it before the server closes does not matter here.
    CORBA::StaticRequest req(dyn.in(), "stop");
    req.invoke();
    int st = -1;
    pid_t done = 0;
    for (int i = 0; i < 200 && done == 0; ++i) {
        done = waitpid(server.pid(), &st, WNOHANG);
        if (done == 0)
            usleep(50000);
    }
    ASSERT_EQ(server.pid(), done);
    EXPECT_TRUE(WIFEXITED(st));
    EXPECT_EQ(0, WEXITSTATUS(st));
}

}  // namespace
