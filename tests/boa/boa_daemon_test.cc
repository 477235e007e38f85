// The BOA with an activation daemon in another process (a stand-in that
// speaks the daemon protocol over IIOP): registration, the daemon's
// references, readiness, deactivation with the daemon's confirmations,
// saving, a daemon that hangs or dies, restoration the daemon asks for,
// moving an object to another implementation, and a per-method server.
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
#include <dova/key_adapter.h>
#include <sys/wait.h>

#include "calc_servants.h"
#include "calls.h"
#include "served.h"
#include <dova/imr_impl.h>
#include "remote/spawn.h"
#include "support/test_adapter.h"

using dovatest::Args;
using namespace boatest;
using boatest::Served;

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

// A new reference to obj's profiles under another key.
CORBA::Object_ptr with_key(CORBA::Object_ptr obj, const std::string &key, const char *repoid)
{
    CORBA::IOR *ior = new CORBA::IOR(*obj->_ior());
    ior->objectkey(reinterpret_cast<const CORBA::Octet *>(key.data()), CORBA::Long(key.size()));
    ior->objid(repoid);
    return new CORBA::Object(ior, the_orb());
}

// A plain reference (no servant behind it in this object) to obj.
CORBA::Object_ptr plain(CORBA::Object_ptr obj)
{
    return new CORBA::Object(new CORBA::IOR(*obj->_ior()), the_orb());
}

std::vector<std::string> lines_of(const std::string &path)
{
    std::vector<std::string> out;
    std::ifstream f(path);
    for (std::string l; std::getline(f, l);)
        out.push_back(l);
    return out;
}

const char *const PARKED = "IDL:omg.org/CORBA/NO_RESOURCES:1.0";
const CORBA::ULong PARKED_MINOR = 77;  // the fake daemon's parked objects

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
    std::vector<std::string> calls() { return lines_of(log_path); }
    // The daemon's calls once those sent so far reached it: a two-way call
    // behind the one-way ones on the same connection.
    std::vector<std::string> synced_calls()
    {
        CORBA::Object_var m = the_orb()->string_to_object(daemon.refs["mediator"].c_str());
        m->_non_existent();
        return calls();
    }
    // Serves this process until done() holds (bounded).
    void serve_until(const std::function<bool()> &done)
    {
        CORBA::Timeout limit(the_orb()->dispatcher(), 20000);
        while (!done() && !limit.done())
            the_orb()->dispatcher()->run(CORBA::FALSE);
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
        // Clients are given the daemon's reference, which forwards to the
        // server's local one; a call on it from inside the server's own
        // process reaches the servant.
        EXPECT_TRUE(impl->has_object(&d));
        EXPECT_EQ(0u, DOVA::object_key(&d).rfind("OAD", 0));
        CORBA::Object_var via = plain(&d);
        // Once looped between this process and the daemon until TRANSIENT:
        // the daemon's forward to the local reference was read back as the
        // servant, whose own reference is the daemon's.
        Outcome o = static_call(via.in(), "add", 2, 3);
        EXPECT_EQ("", o.ex);
        EXPECT_EQ(5, o.value);
        EXPECT_EQ(1, d.calls);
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
        StatCalc *c = new StatCalc;
        c->_dispose_ref();
        c->_restore_ref(obj, CORBA::ObjectTag(), nullptr, nullptr);
        all.push_back(c);
        made = c;
        return CORBA::TRUE;
    }
    ~Restorer() override
    {
        for (StatCalc *c : all)
            delete c;
    }
    StatCalc *made = nullptr;  // the last one
    std::vector<StatCalc *> all;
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

TEST_F(BoaDaemon, RestoreRequestMakesRecordsWhoseFirstRequestRestores)
{
    Restorer restorer;
    start({"--restore", "2"});
    ASSERT_NE(nullptr, impl);
    EXPECT_FALSE(boa->restoring());
    // On readiness the daemon asks for two objects it handed out earlier.
    boa->impl_is_ready(nullptr);
    serve_until([&] { return impl->records() >= 3; });
    EXPECT_EQ(2u, impl->records() - 1);
    CORBA::Object_var mediator = the_orb()->string_to_object(daemon.refs["mediator"].c_str());
    std::vector<CORBA::Object_var> refs;
    for (const char *key : {"OADr1", "OADr2"}) {
        refs.emplace_back(with_key(mediator.in(), key, CALC_ID));
        DOVA::ObjectRecord *r = impl->get_record(refs.back().in());
        ASSERT_NE(nullptr, r) << key;
        EXPECT_EQ(nullptr, r->skel()) << key;
    }
    EXPECT_TRUE(restorer.all.empty());
    // Each first request (through the daemon's reference) brings back that
    // object's servant, and only that one.
    for (size_t i = 0; i < refs.size(); ++i) {
        Outcome o = static_call(refs[i].in(), "add", CORBA::Long(i), 10);
        EXPECT_EQ("", o.ex) << i;
        EXPECT_EQ(CORBA::Long(i) + 10, o.value) << i;
        ASSERT_EQ(i + 1, restorer.all.size());
        EXPECT_EQ(1, restorer.all[i]->calls);
        EXPECT_EQ(restorer.all[i], impl->get_record(refs[i].in())->skel());
    }
    static_call(refs[0].in(), "add", 1, 1);
    EXPECT_EQ(2u, restorer.all.size());
    std::vector<std::string> c = calls();
    EXPECT_EQ(1, std::count(c.begin(), c.end(), "restore_request 2"));
    EXPECT_EQ(2, std::count(c.begin(), c.end(), "restore_obj 42"));
    boa->deactivate_impl(nullptr);
}

TEST_F(BoaDaemon, DeactivatingObjectIsForwardedButTheServerObjectServes)
{
    start({});
    DynCalc d;
    boa->impl_is_ready(nullptr);
    DOVA::ObjectRecord *r = impl->get_record(&d);
    ASSERT_NE(nullptr, r);
    r->state(DOVA::BOADeactivating);
    // The call goes to the daemon's answer (which parks it there), not to
    // the servant.
    CORBA::Object_var local = plain(r->local_obj());
    Outcome o = static_call(local.in(), "add", 1, 2);
    EXPECT_EQ(PARKED, o.ex);
    EXPECT_EQ(PARKED_MINOR, o.minor);
    EXPECT_EQ(0, d.calls);
    // It was sent on to the reference the daemon gave out for the object.
    ASSERT_TRUE(local->_is_forwarded());
    CORBA::Object_var to = new CORBA::Object(new CORBA::IOR(*local->_ior_fwd()), the_orb());
    EXPECT_EQ(DOVA::object_key(&d), DOVA::object_key(to.in()));
    std::vector<std::string> c = calls();
    EXPECT_EQ(1, std::count(c.begin(), c.end(), "get_remote_object"));
    EXPECT_EQ(1, std::count(c.begin(), c.end(), "parked add"));

    // The BOA's own server object in the same state is served: that is how
    // the daemon's confirmations get through.
    DOVA::ObjectRecord *sr = impl->get_record(impl->server());
    ASSERT_NE(nullptr, sr);
    sr->state(DOVA::BOADeactivating);
    CORBA::OAServer_var server = impl->server()->ref();
    server->obj_inactive(local.in());
    serve_until([&] { return r->state() == DOVA::BOAInactive; });
    EXPECT_EQ(DOVA::BOAInactive, r->state());
    c = calls();
    EXPECT_EQ(1, std::count(c.begin(), c.end(), "get_remote_object"));
    sr->state(DOVA::BOAActive);
    boa->deactivate_impl(nullptr);
}

TEST_F(BoaDaemon, ChangeImplementationMovesTheObjectToTheDaemon)
{
    start({});
    DOVA::KeyAdapter oa(the_orb());
    CORBA::ImplementationDef::ObjectInfoList objs;
    objs.length(1);
    objs[0].repoid = CALC_ID;
    DOVA::ImplementationDef_impl def_impl(CORBA::ImplementationDef::ActivateShared, objs, "moved", "c");
    Served def_served(&def_impl);
    CORBA::Object_var def_obj =
        oa.serve("Def", "IDL:omg.org/CORBA/ImplementationDef:1.0", &def_served);
    CORBA::ImplementationDef_var def = CORBA::ImplementationDef::_narrow(def_obj.in());
    ASSERT_NE(nullptr, def.in());
    struct Case {
        const char *what;
        bool saves;  // its implementation saves it
        std::vector<std::string> calls;
    } cases[] = {
        {"not saved: forgotten", false, {"deactivate_obj 42", "migrate_obj 42 def", "dispose_obj 42"}},
        {"saved: stays known", true, {"deactivate_obj 42", "migrate_obj 42 def"}},
    };
    for (const Case &k : cases) {
        StatCalc s;
        Saved keep;
        StatCalc &obj = k.saves ? keep : s;
        CORBA::Object_var local = plain(impl->get_record(&obj)->local_obj());
        const size_t before = synced_calls().size();
        boa->change_implementation(&obj, def.in());
        std::vector<std::string> c = synced_calls();
        EXPECT_EQ(k.calls, std::vector<std::string>(c.begin() + long(before), c.end())) << k.what;
        EXPECT_EQ(1, obj.saves) << k.what;
        EXPECT_EQ(nullptr, impl->get_record(&obj)) << k.what;
        // Its calls are the daemon's now.
        Outcome o = static_call(local.in(), "add", 1, 2);
        EXPECT_EQ(PARKED, o.ex) << k.what;
        EXPECT_EQ(0, obj.calls) << k.what;
    }
    // An object already on its way out is left alone.
    StatCalc s;
    impl->get_record(&s)->state(DOVA::BOADeactivating);
    const size_t before = synced_calls().size();
    boa->change_implementation(&s, def.in());
    EXPECT_EQ(before, synced_calls().size());
    ASSERT_NE(nullptr, impl->get_record(&s));
    impl->get_record(&s)->state(DOVA::BOAActive);
    boa->deactivate_impl(nullptr);
}

// A per-method server ends after the first request it serves that is not
// one of the adapter's own operations.
TEST(BoaPerMethod, ServerEndsAfterTheFirstOrdinaryRequest)
{
    const std::string log = ::testing::TempDir() + "boa_per_method_" + std::to_string(getpid()) + ".log";
    unlink(log.c_str());
    dovatest::ServerProcess daemon, server, repo_host;
    ASSERT_TRUE(daemon.start(FAKE_DAEMON, {"-ORBIIOPAddr", "inet:127.0.0.1:0", "--log", log}));
    // The server's entry in a repository of its own process.
    ASSERT_TRUE(repo_host.start(IMR_HOST, {"-ORBIIOPAddr", "inet:127.0.0.1:0"}));
    CORBA::Object_var ro = the_orb()->string_to_object(repo_host.refs["repo"].c_str());
    CORBA::ImplRepository_var repo = CORBA::ImplRepository::_narrow(ro.in());
    ASSERT_NE(nullptr, repo.in());
    CORBA::ImplementationDef::ObjectInfoList objs;
    objs.length(1);
    objs[0].repoid = CALC_ID;
    CORBA::ImplementationDef_var def =
        repo->create(CORBA::ImplementationDef::ActivatePerMethod, objs, "per-method", "boa_server");
    ASSERT_TRUE(server.start(BOA_SERVER, {"-ORBIIOPAddr", "inet:127.0.0.1:0", "-OARemoteIOR",
                                          daemon.refs["mediator"], "-ORBImplRepoIOR",
                                          repo_host.refs["repo"], "-OAImplName", "per-method",
                                          "-OADaemonWait", "2000"}));
    CORBA::Object_var dyn = the_orb()->string_to_object(server.refs["dyn"].c_str());
    auto ended = [&](int tries) {
        int st = -1;
        pid_t done = 0;
        for (int i = 0; i < tries && done == 0; ++i) {
            done = waitpid(server.pid(), &st, WNOHANG);
            if (done == 0)
                usleep(50000);
        }
        return done == server.pid() && WIFEXITED(st) && WEXITSTATUS(st) == 0;
    };
    EXPECT_TRUE(dyn->_is_a_remote(CALC_ID));
    EXPECT_FALSE(dyn->_non_existent());
    EXPECT_FALSE(ended(4));
    EXPECT_TRUE(dyn->_is_a_remote(CALC_ID));
    Outcome o = static_call(dyn.in(), "add", 2, 3);
    EXPECT_EQ("", o.ex);
    EXPECT_EQ(5, o.value);
    EXPECT_TRUE(ended(200));
    // The mode came from the server's definition.  Going, it deactivated
    // through the daemon: it once did so only after its ORB had stopped
    // serving, so the daemon's confirmation failed and dispose_impl never came.
    std::vector<std::string> c = lines_of(log);
    std::string all;
    for (const std::string &l : c)
        all += l + "; ";
    EXPECT_EQ(1, std::count(c.begin(), c.end(), "create_impl 0 def")) << all;
    EXPECT_EQ(1, std::count(c.begin(), c.end(), "deactivate_impl 42")) << all;
    EXPECT_EQ(1, std::count(c.begin(), c.end(), "dispose_impl 42")) << all;
    // Its callback object's interface was added to the entry.
    CORBA::ImplementationDef::ObjectInfoList_var now = def->objs();
    ASSERT_EQ(2u, now->length());
    EXPECT_STREQ("IDL:omg.org/CORBA/OAServer:1.0", now[1].repoid.in());
    repo_host.stop();
    unlink(log.c_str());
}

}  // namespace
