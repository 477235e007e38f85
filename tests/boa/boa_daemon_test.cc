// The BOA with an activation daemon in another process (a stand-in that
// speaks the daemon protocol over IIOP): registration, the daemon's
// references, readiness, deactivation with the daemon's confirmations,
// saving, and a daemon that hangs or dies.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include <CORBA.h>

#include "boa_impl.h"
#include "calc_servants.h"
#include "remote/spawn.h"
#include "support/test_adapter.h"

using dovatest::Args;
using namespace boatest;

namespace {

CORBA::ORB_ptr the_orb()
{
    static CORBA::ORB_ptr orb = [] {
        Args a({"boa_daemon_test", "-ORBIIOPAddr", "inet:127.0.0.1:0"});
        return CORBA::ORB_init(a.argc(), a.argv(), "");
    }();
    return orb;
}

class Saved : public StatCalc {
public:
    CORBA::Boolean _save_object() override
    {
        ++saves;
        return CORBA::TRUE;
    }
};

class BoaDaemon : public ::testing::Test {
protected:
    void start(std::vector<std::string> daemon_args, const char *wait_ms = "20000",
               const char *restore_ior = nullptr)
    {
        log_path = ::testing::TempDir() + "boa_daemon_" + std::to_string(getpid()) + ".log";
        unlink(log_path.c_str());
        daemon_args.insert(daemon_args.begin(), {"-ORBIIOPAddr", "inet:127.0.0.1:0", "--log", log_path});
        ASSERT_TRUE(daemon.start(FAKE_DAEMON, daemon_args));
        const std::string ior = daemon.refs["mediator"];
        Args a({"boa_daemon_test", "-OARemoteIOR", ior.c_str(), "-OAServerId", "7",
                "-OADaemonWait", wait_ms});
        Args r({"boa_daemon_test", "-OARemoteIOR", ior.c_str(), "-OAServerId", "7",
                "-OADaemonWait", wait_ms, "-OARestoreIOR", restore_ior ? restore_ior : ""});
        boa = the_orb()->BOA_init(restore_ior ? r.argc() : a.argc(), restore_ior ? r.argv() : a.argv(), "");
        impl = DOVA::BOAImpl::instance(the_orb());
    }
    void TearDown() override
    {
        CORBA::release(boa);
        unlink(log_path.c_str());
    }
    // The daemon's calls so far.
    std::vector<std::string> calls()
    {
        std::vector<std::string> out;
        std::ifstream f(log_path);
        for (std::string l; std::getline(f, l);)
            out.push_back(l);
        return out;
    }
    static double seconds_of(const std::function<void()> &f)
    {
        auto t0 = std::chrono::steady_clock::now();
        f();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }

    dovatest::ServerProcess daemon;
    std::string log_path;
    CORBA::BOA_ptr boa = nullptr;
    DOVA::BOAImpl *impl = nullptr;
};

TEST_F(BoaDaemon, RegistersCreatesAndDeactivatesThroughTheDaemon)
{
    start({});
    ASSERT_NE(nullptr, impl);
    // The daemon gave the server its id.
    EXPECT_EQ(42u, impl->server_id());
    EXPECT_EQ((std::vector<std::string>{"create_impl 7", "get_restore_objs 42"}), calls());
    {
        DynCalc d("d");
        StatCalc s;
        // Clients are given the daemon's reference (this daemon's is the
        // server's own); calls on it reach the servant.
        EXPECT_TRUE(impl->has_object(&d));
        CORBA::Long a = 2, b = 3, r = 0;
        CORBA::StaticAny sa(CORBA::_stc_long, &a), sb(CORBA::_stc_long, &b),
            sr(CORBA::_stc_long, &r);
        CORBA::Object_var via = new CORBA::Object(new CORBA::IOR(*d._ior()));
        CORBA::StaticRequest req(via.in(), "add");
        req.add_in_arg(&sa);
        req.add_in_arg(&sb);
        req.set_result(&sr);
        req.invoke();
        EXPECT_EQ(nullptr, req.exception());
        EXPECT_EQ(5, r);
        boa->impl_is_ready(nullptr);
        // One object goes: the daemon confirms, then it is orphaned and
        // forgotten (its implementation did not save it).
        boa->deactivate_obj(&d);
        EXPECT_EQ(1u, impl->records() - 1);  // s, beside the server object
        boa->deactivate_impl(nullptr);
        EXPECT_EQ(DOVA::BOAInactive, impl->state());
    }
    EXPECT_EQ((std::vector<std::string>{
                  "create_impl 7", "get_restore_objs 42",
                  "create_obj 42 tag=1", "activate_obj 42", "create_obj 42 tag=0",
                  "activate_obj 42", "activate_impl 42",
                  "deactivate_obj 42", "orphan_obj 42", "dispose_obj 42",
                  "deactivate_impl 42", "dispose_obj 42", "dispose_impl 42"}),
              calls());
}

TEST_F(BoaDaemon, SavedObjectsStayKnownToTheDaemon)
{
    start({});
    {
        Saved keep;
        boa->deactivate_impl(nullptr);
        EXPECT_EQ(1, keep.saves);
    }
    std::vector<std::string> c = calls();
    EXPECT_EQ(0, std::count(c.begin(), c.end(), "dispose_obj 42"));
    EXPECT_EQ(1, std::count(c.begin(), c.end(), "dispose_impl 42"));
}

// A daemon that never confirmed a deactivation held deactivate_impl (and
// with it the server's shut-down) for ever; the wait is bounded now.
TEST_F(BoaDaemon, SilentDaemonEndsTheWaitInBoundedTime)
{
    start({"--silent"}, "300");
    DynCalc d;
    const double took = seconds_of([&] { boa->deactivate_impl(nullptr); });
    EXPECT_LT(took, 5.0);
    EXPECT_EQ(0u, impl->records() - 1);
    std::vector<std::string> c = calls();
    EXPECT_EQ(1, std::count(c.begin(), c.end(), "deactivate_impl 42"));
    EXPECT_EQ(1, std::count(c.begin(), c.end(), "dispose_impl 42"));
}

// A crashed daemon left deactivation waiting for a confirmation that
// could never come; the failed call now ends the wait at once.
TEST_F(BoaDaemon, CrashedDaemonDoesNotHoldDeactivation)
{
    start({});
    {
        DynCalc d;
        StatCalc s;
        daemon.stop();
        double took = seconds_of([&] { boa->deactivate_obj(&d); });
        EXPECT_LT(took, 5.0);
        took = seconds_of([&] { boa->deactivate_impl(nullptr); });
        EXPECT_LT(took, 5.0);
        EXPECT_EQ(0u, impl->records() - 1);
    }
}

// Brings back a calculator for the object it is asked about.
class Restorer : public CORBA::BOAObjectRestorer {
public:
    CORBA::Boolean restore(CORBA::Object_ptr obj) override
    {
        made = new StatCalc;
        made->_dispose_ref();
        made->_restore_ref(obj, CORBA::ObjectTag(), nullptr, nullptr);
        return CORBA::TRUE;
    }
    ~Restorer() override { delete made; }
    StatCalc *made = nullptr;
};

TEST_F(BoaDaemon, RestoredObjectGetsItsServantOnTheFirstRequest)
{
    // A reference the daemon handed out in an earlier run.
    const std::string key = "OAD7";
    CORBA::IOR *ior = new CORBA::IOR(*the_orb()->ior_template());
    ior->objectkey(reinterpret_cast<const CORBA::Octet *>(key.data()), CORBA::Long(key.size()));
    ior->objid(CALC_ID);
    CORBA::Object_var earlier = new CORBA::Object(ior, the_orb());
    CORBA::String_var text = the_orb()->object_to_string(earlier.in());
    Restorer restorer;
    start({}, "20000", text.in());
    ASSERT_NE(nullptr, impl);
    EXPECT_TRUE(boa->restoring());
    EXPECT_TRUE(impl->has_object(earlier.in()));
    ASSERT_NE(nullptr, impl->get_record(earlier.in()));
    EXPECT_EQ(nullptr, impl->get_record(earlier.in())->skel());
    CORBA::Long a = 4, b = 5, r = 0;
    CORBA::StaticAny sa(CORBA::_stc_long, &a), sb(CORBA::_stc_long, &b), sr(CORBA::_stc_long, &r);
    CORBA::StaticRequest req(earlier.in(), "add");
    req.add_in_arg(&sa);
    req.add_in_arg(&sb);
    req.set_result(&sr);
    req.invoke();
    EXPECT_EQ(nullptr, req.exception());
    EXPECT_EQ(9, r);
    ASSERT_NE(nullptr, restorer.made);
    EXPECT_EQ(1, restorer.made->calls);
    std::vector<std::string> c = calls();
    EXPECT_EQ(1, std::count(c.begin(), c.end(), "restore_obj 42"));
    boa->deactivate_impl(nullptr);
}

}  // namespace
