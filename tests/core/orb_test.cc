// The ORB object: run loop and shut-down, destroy and the process ORB,
// initial references, reference strings.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dova/dispatch.h>
#include <dova/except.h>
#include <dova/ior.h>
#include <dova/minor.h>
#include <dova/object.h>
#include <dova/orb.h>
#include <dova/orb_excepts.h>
#include <dova/pi.h>
#include <dova/policy.h>

#include "orb_services.h"
#include "peer_limits.h"
#include "support/raises.h"
#include "support/test_adapter.h"

using dovatest::Args;
using dovatest::TestAdapter;
using dovatest::TimerAction;

namespace {

// ------------------------------------------------------ run and shutdown

class RunTest : public ::testing::Test {
protected:
    // The ORB is built with its constructor instead of ORB_init, and from an empty command line
    // (argc 0, argv holding just a null), so the loop tests depend on no option.
    void SetUp() override
    {
        int argc = 0;
        char *argv[1] = {nullptr};
        orb = new CORBA::ORB(argc, argv, "");
    }
    // Adapters and timers are locals of the test bodies or deleted there, so they are gone before
    // the fixture gives up its reference to the ORB they were made with.
    void TearDown() override { CORBA::release(orb); }
    CORBA::ORB_ptr orb = nullptr;
};

TEST_F(RunTest, ShutdownBeforeRunTellsAdaptersAtOnce)
{
    TestAdapter oa(orb, "t", true);
    // FALSE asks for no waiting. No loop is turning, so the adapter has to be told from within
    // this call: the count is read on the next line with no turn in between.
    orb->shutdown(CORBA::FALSE);
    EXPECT_EQ(1, oa.shutdowns);
    // The ORB is shut down: a later run is refused, the adapters hear
    // nothing more.
    EXPECT_EQ(DOVA::Minor::OrbShutDown,
              dovatest::minor_raised<CORBA::BAD_INV_ORDER>([&] { orb->run(); }));
    // Still 1: the refused run must not start a second round of shut-down calls.
    EXPECT_EQ(1, oa.shutdowns);
}

TEST_F(RunTest, ShutdownFromAnotherThreadEndsRunThroughTheWakeUp)
{
    // Once, shutdown from another thread wrote the loop's flags unguarded,
    // and run noticed only when its idle turn of a second ran out.
    TestAdapter oa(orb, "t", true);
    std::thread other;
    // The thread is started from a timer inside run, so its 100 ms begin when the loop is already
    // turning. Started before run, it could shut the ORB down first, and run would then be refused
    // with BAD_INV_ORDER instead of being woken.
    TimerAction start([&] {
        other = std::thread([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            orb->shutdown(CORBA::FALSE);
        });
    });
    orb->dispatcher()->tm_event(&start, 0);
    const auto t0 = std::chrono::steady_clock::now();
    orb->run();
    const auto took = std::chrono::steady_clock::now() - t0;
    // Joined before the thread object goes out of scope, since destroying a joinable std::thread
    // ends the process.
    other.join();
    // The request comes after about 100 ms. The limit of 600 ms leaves room for a slow machine,
    // yet stays below an idle turn of one second, so a loop that merely timed out would fail here.
    EXPECT_LT(took, std::chrono::milliseconds(600));
    EXPECT_EQ(1, oa.shutdowns);
    // The other thread only requests the shut-down; the adapter has to be called on the thread
    // that turns the loop, here the test's own.
    EXPECT_EQ(std::this_thread::get_id(), oa.shutdown_thread);
}

TEST_F(RunTest, WaitingShutdownFromInsideRunWaitsForEveryAdapter)
{
    TestAdapter fast(orb, "fast", true);
    TestAdapter slow(orb, "slow", true);
    // This adapter does not answer within the shut-down call itself, so the ORB has to keep count
    // of who still owes an answer while "fast" is already done.
    slow.shutdown_mode = TestAdapter::ShutdownAnswerLater;
    // TRUE asks to wait, but the caller is itself a callback of the loop. Run has to go on until
    // the late answer is in and then return; a deadlock here would show as a hanging test.
    TimerAction req([&] { orb->shutdown(CORBA::TRUE); });
    orb->dispatcher()->tm_event(&req, 0);
    orb->run();
    EXPECT_EQ(1, fast.shutdowns);
    EXPECT_EQ(1, slow.shutdowns);
    // The refusal shows that the shut-down was complete when run returned, not merely under way.
    EXPECT_EQ(DOVA::Minor::OrbShutDown,
              dovatest::minor_raised<CORBA::BAD_INV_ORDER>([&] { orb->perform_work(); }));
}

TEST_F(RunTest, AnAdapterThatDoesNotAnswerKeepsTheLoopTurning)
{
    TestAdapter answers(orb, "a", true);
    TestAdapter silent(orb, "b", true);
    // Nothing but the explicit finish_shutdown call in the timer below answers for this adapter,
    // so that call decides when the wait can end.
    silent.shutdown_mode = TestAdapter::ShutdownNoAnswer;
    int turns = 0;
    // The timer has to post itself again, but its lambda is written before the object exists. It
    // goes through this pointer, which must be set before the first event is posted.
    TimerAction *self = nullptr;
    TimerAction tick([&] {
        // Turns 1 to 4 post the timer again and turn 5 delivers the missing answer, so the wait
        // ends with turns at 5. If shutdown waited without dispatching events, the count would
        // stay at 0 and the call would hang.
        if (++turns < 5)
            orb->dispatcher()->tm_event(self, 0);
        else
            silent.finish_shutdown();
    });
    self = &tick;
    // Posted before the shut-down call, because that call does not come back until the timer has
    // done its work.
    orb->dispatcher()->tm_event(&tick, 0);
    orb->shutdown(CORBA::TRUE);  // not running: shuts down now, waiting
    EXPECT_EQ(5, turns);
}

TEST_F(RunTest, CompletedShutdownRefusesFurtherWork)
{
    // A fresh ORB has nothing to do; a timer that is due at once is enough to change the answer.
    EXPECT_FALSE(orb->work_pending());
    TimerAction t([] {});
    orb->dispatcher()->tm_event(&t, 0);
    EXPECT_TRUE(orb->work_pending());
    orb->perform_work();
    // No adapter is registered, so even a waiting shut-down has nobody to wait for and is complete
    // on return.
    orb->shutdown(CORBA::TRUE);
    // Every operation of the ORB interface, not only the loop's.
    CORBA::Object_var obj;
    CORBA::NVList_ptr list = nullptr;
    CORBA::Context_ptr ctx = nullptr;
    // Several arguments would fail or succeed in another way on a working ORB: obj is still nil,
    // which register_initial_reference answers with BAD_PARAM, and a nil reference can be turned
    // into a string. The shut-down check therefore has to come before any look at the arguments.
    const std::vector<std::pair<const char *, std::function<void()>>> ops = {
        {"perform_work", [&] { orb->perform_work(); }},
        {"work_pending", [&] { orb->work_pending(); }},
        {"run", [&] { orb->run(); }},
        {"shutdown", [&] { orb->shutdown(CORBA::FALSE); }},
        {"string_to_object", [&] { obj = orb->string_to_object("corbaloc::127.0.0.1/k"); }},
        {"object_to_string", [&] { CORBA::string_free(orb->object_to_string(nullptr)); }},
        {"resolve_initial_references",
         [&] { obj = orb->resolve_initial_references("PrincipalCurrent"); }},
        {"list_initial_services", [&] { delete orb->list_initial_services(); }},
        {"register_initial_reference",
         [&] { orb->register_initial_reference("X", obj.in()); }},
        {"create_list", [&] { orb->create_list(1, list); }},
        {"get_default_context", [&] { orb->get_default_context(ctx); }},
        {"create_string_tc", [&] { CORBA::release(orb->create_string_tc(3)); }},
        {"lookup_value_factory", [&] { orb->lookup_value_factory("IDL:V:1.0"); }},
    };
    // Only BAD_INV_ORDER is caught. Any other exception leaves the loop and fails the test, and
    // the operation's name is printed with a wrong minor code or completion status.
    for (const auto &op : ops) {
        try {
            op.second();
            ADD_FAILURE() << op.first << ": no exception";
        } catch (const CORBA::BAD_INV_ORDER &ex) {
            EXPECT_EQ(DOVA::Minor::OrbShutDown, ex.minor()) << op.first;
            EXPECT_EQ(CORBA::COMPLETED_NO, ex.completed()) << op.first;
        }
    }
}

TEST_F(RunTest, SecondRunIsAnInternalError)
{
    // A run inside the turning loop; one after shut-down is refused instead.
    TimerAction nested([&] {
        // The death check runs the nested call in a child process, so only the child dies. The
        // parent's loop goes on to the next line, whose shut-down lets the outer run return. The
        // empty pattern accepts any message.
        EXPECT_DEATH(orb->run(), "");
        orb->shutdown(CORBA::FALSE);
    });
    orb->dispatcher()->tm_event(&nested, 0);
    orb->run();
    EXPECT_EQ(1, nested.fired);
}

TEST_F(RunTest, AdapterUnregisteringDuringWaitingShutdownEndsTheWait)
{
    // On the heap, because the timer deletes it in the middle of the shut-down instead of at the
    // end of the scope.
    TestAdapter *gone = new TestAdapter(orb, "gone", true);
    gone->shutdown_mode = TestAdapter::ShutdownNoAnswer;
    // The adapter goes away still owing its answer. The waiting shut-down has to strike it off the
    // list of those awaited; otherwise the call below would not return.
    TimerAction del([&] { delete gone; });
    orb->dispatcher()->tm_event(&del, 0);
    orb->shutdown(CORBA::TRUE);
    EXPECT_EQ(1, del.fired);
}

// ------------------------------------------------------- process ORB

class ProcessOrbTest : public ::testing::Test {
protected:
    // Removes a process ORB that a test left registered, so that the next one starts without any.
    // FALSE keeps the lookup from creating an ORB just to destroy it. The lookup hands out a
    // reference of its own, which is released after destroy.
    void TearDown() override
    {
        if (CORBA::ORB_ptr o = CORBA::ORB_instance("dova-local-orb", CORBA::FALSE)) {
            o->destroy();
            CORBA::release(o);
        }
    }
    // The caller owns the returned reference and has to release it. Releasing is not destroying:
    // the ORB stays registered for the process until destroy.
    CORBA::ORB_ptr init()
    {
        Args a({"/nonexistent/prog", "-ORBNoIIOPServer", "-ORBNoIIOPProxy"});
        return CORBA::ORB_init(a.argc(), a.argv(), "");
    }
};

TEST_F(ProcessOrbTest, InstanceBeforeAndAfterInit)
{
    EXPECT_EQ(nullptr, CORBA::ORB_instance("dova-local-orb", CORBA::FALSE));
    CORBA::ORB_ptr orb = init();
    CORBA::ORB_ptr again = CORBA::ORB_instance("dova-local-orb", CORBA::FALSE);
    // The lookup returns the very same object, but with a reference counted for the caller, hence
    // the release that follows.
    EXPECT_EQ(orb, again);
    CORBA::release(again);
    // While the process ORB exists, another id is an error whether or not creation is asked for;
    // it gives neither nil nor a second ORB.
    EXPECT_THROW(CORBA::ORB_instance("other", CORBA::FALSE), CORBA::INITIALIZE);
    EXPECT_THROW(CORBA::ORB_instance("other", CORBA::TRUE), CORBA::INITIALIZE);
    EXPECT_EQ(2u, orb->new_msgid());
    orb->destroy();
    // Destroy alone takes the ORB out of the process-wide lookup, though this test still holds a
    // reference. That reference has to be released separately.
    EXPECT_EQ(nullptr, CORBA::ORB_instance("dova-local-orb", CORBA::FALSE));
    CORBA::release(orb);

    // With create, a new ORB without a program path.
    orb = CORBA::ORB_instance("dova-local-orb", CORBA::TRUE);
    ASSERT_NE(nullptr, orb);
    // Gives back only the test's reference. The created ORB is still registered, and TearDown
    // finds and destroys it.
    CORBA::release(orb);
}

TEST_F(ProcessOrbTest, DestroyOfAnOrbThatNeverRanShutsNoAdapterDown)
{
    CORBA::ORB_ptr orb = init();
    {
        // The inner scope makes the adapter go away before the last line gives up the ORB it was
        // made with.
        TestAdapter oa(orb, "t", true);
        orb->destroy();
        // Without a run there is no loop to wind down, so destroy leaves the adapter alone.
        // Destroy from inside a running loop gives 1 instead, as
        // DestroyInsideRunShutsDownWhenTheLoopEnds checks.
        EXPECT_EQ(0, oa.shutdowns);
    }
    EXPECT_EQ(nullptr, CORBA::ORB_instance("dova-local-orb", CORBA::FALSE));
    CORBA::release(orb);
}

TEST_F(ProcessOrbTest, AfterDestroyTheOrbIsGone)
{
    CORBA::ORB_ptr orb = init();
    orb->destroy();
    // The destroyed state has its own exception, OBJECT_NOT_EXIST, and not the BAD_INV_ORDER of an
    // ORB that is merely shut down. It also has to win over argument errors, such as the unknown
    // name "X".
    const std::vector<std::pair<const char *, std::function<void()>>> ops = {
        {"destroy", [&] { orb->destroy(); }},
        {"run", [&] { orb->run(); }},
        {"perform_work", [&] { orb->perform_work(); }},
        {"shutdown", [&] { orb->shutdown(CORBA::FALSE); }},
        {"string_to_object", [&] { orb->string_to_object("corbaloc::127.0.0.1/k"); }},
        {"list_initial_services", [&] { delete orb->list_initial_services(); }},
        {"resolve_initial_references", [&] { orb->resolve_initial_references("X"); }},
    };
    for (const auto &op : ops)
        EXPECT_EQ(DOVA::Minor::OrbDestroyed,
                  dovatest::minor_raised<CORBA::OBJECT_NOT_EXIST>(op.second))
            << op.first;
    // A new ORB is a new one, not the destroyed one brought back.
    CORBA::ORB_ptr fresh = init();
    EXPECT_NE(nullptr, fresh);
    // The old pointer is still valid memory because its reference is held to the end. Destroying
    // through it has to fail and not reach the new process ORB.
    EXPECT_THROW(orb->destroy(), CORBA::OBJECT_NOT_EXIST);
    // The new ORB is only released here; TearDown does its destroy through the process-wide
    // lookup.
    CORBA::release(fresh);
    CORBA::release(orb);
}

TEST_F(ProcessOrbTest, DestroyInsideRunShutsDownWhenTheLoopEnds)
{
    CORBA::ORB_ptr orb = init();
    {
        TestAdapter oa(orb, "t", true);
        // Destroy is called from a callback while run is still on the stack, so the shut-down of
        // adapters is put off until the loop can end. The adapter is told once, not once for
        // destroy and again for run.
        TimerAction d([&] { orb->destroy(); });
        orb->dispatcher()->tm_event(&d, 0);
        orb->run();
        EXPECT_EQ(1, oa.shutdowns);
    }
    CORBA::release(orb);
}

TEST_F(ProcessOrbTest, ShutdownRequestOfAnotherThreadRunsOnTheOrbThread)
{
    DOVA::orb_shutdown_request();  // no ORB: nothing happens
    CORBA::ORB_ptr orb = init();
    std::thread watcher;
    {
        TestAdapter oa(orb, "t", true);
        // The request takes no ORB argument and has to find the process ORB by itself. Sending it
        // from a timer makes sure that the loop is turning when it arrives.
        TimerAction start([&] { watcher = std::thread([] { DOVA::orb_shutdown_request(); }); });
        orb->dispatcher()->tm_event(&start, 0);
        orb->run();  // returns only because of the request
        // Run may return before the thread has quite finished, so it is joined before the results
        // are read and before the thread object dies.
        watcher.join();
        EXPECT_EQ(1, oa.shutdowns);
        EXPECT_EQ(std::this_thread::get_id(), oa.shutdown_thread);
    }
    CORBA::release(orb);
}

// ------------------------------------------------ initial references

class InitRefTest : public ProcessOrbTest {
protected:
    // The tests stand in for the POA unit (or its absence) with makers of
    // their own; the library's maker comes back afterwards.
    void SetUp() override
    {
        // Saved and cleared before init, so that start-up already sees a program without a POA
        // maker.
        saved_root_poa = DOVA::ServiceMakers::root_poa;
        DOVA::ServiceMakers::root_poa = nullptr;
        orb = init();
    }
    void TearDown() override
    {
        DOVA::ServiceMakers::root_poa = saved_root_poa;
        // This TearDown replaces the one of the base class, so it has to destroy the process ORB
        // itself. Without that, the next test's init would not start from a fresh ORB.
        orb->destroy();
        CORBA::release(orb);
    }
    // Returns the names in the order in which the ORB lists them. The strings are copied, because
    // the list belongs to the _var and is freed on return.
    std::vector<std::string> services()
    {
        CORBA::ORB::ObjectIdList_var l = orb->list_initial_services();
        std::vector<std::string> v;
        for (CORBA::ULong i = 0; i < l->length(); ++i)
            v.push_back(l[i].in());
        return v;
    }
    CORBA::ORB_ptr orb = nullptr;
    void (*saved_root_poa)(CORBA::ORB_ptr) = nullptr;
};

TEST_F(InitRefTest, ListingOfAFreshOrbAndAfterAResolve)
{
    // Once, the list held every built-in name, also those whose unit is not
    // in the program, and the nil entries start-up sets: names that gave
    // InvalidName or nil.
    auto all_resolve = [&](const std::vector<std::string> &names) {
        for (const std::string &n : names) {
            CORBA::Object_var o = orb->resolve_initial_references(n.c_str());
            EXPECT_NE(nullptr, o.in()) << n;
        }
    };
    // The comparison below includes the order. With both optional units linked in, the list
    // becomes DynAnyFactory, PrincipalCurrent, CodecFactory, PICurrent: the first is put at the
    // front, the other just before the last entry.
    std::vector<std::string> expect = {"PrincipalCurrent", "PICurrent"};
    if (DOVA::ServiceMakers::dynany_factory)
        expect.insert(expect.begin(), "DynAnyFactory");
    if (DOVA::ServiceMakers::codec_factory)
        expect.insert(expect.end() - 1, "CodecFactory");
    EXPECT_EQ(expect, services());
    // This is more than a check: resolving stores the objects, and the order of the later listing
    // depends on each name having been resolved here.
    all_resolve(services());

    CORBA::Object_var pic = orb->resolve_initial_references("PICurrent");
    ASSERT_NE(nullptr, pic.in());
    PortableInterceptor::Current_ptr cur = PortableInterceptor::Current::_narrow(pic.in());
    EXPECT_NE(nullptr, cur);
    CORBA::release(cur);
    CORBA::Object_var again = orb->resolve_initial_references("PICurrent");
    // A resolved reference is kept by the ORB, so the second call gives the same object and not an
    // equal copy.
    EXPECT_EQ(pic.in(), again.in());
    // Resolved ones come first, in map order, and only once.
    std::vector<std::string> l = services();
    EXPECT_EQ(1, std::count(l.begin(), l.end(), "PICurrent"));
    ASSERT_FALSE(l.empty());
    // Everything listed was resolved above, so the whole list is in map order.
    EXPECT_TRUE(std::is_sorted(l.begin(), l.end()));

    // With the POA's maker its two names appear.
    DOVA::ServiceMakers::root_poa = [](CORBA::ORB_ptr o) {
        CORBA::Object_var poa = new CORBA::Object;
        o->set_initial_reference("RootPOA", poa.in());
        o->set_initial_reference("POACurrent", poa.in());
    };
    l = services();
    EXPECT_EQ(1, std::count(l.begin(), l.end(), "RootPOA"));
    EXPECT_EQ(1, std::count(l.begin(), l.end(), "POACurrent"));
    all_resolve(l);
}

TEST_F(InitRefTest, UnsetRepositoriesResolveToNil)
{
    // These names are known but have no object, and that is not an error: the caller gets nil,
    // where an unknown name would raise InvalidName.
    CORBA::Object_var o = orb->resolve_initial_references("ImplementationRepository");
    EXPECT_EQ(nullptr, o.in());
    o = orb->resolve_initial_references("InterfaceRepository");
    EXPECT_EQ(nullptr, o.in());
}

TEST_F(InitRefTest, UnknownAndUnavailableNames)
{
    // Made before the call so that the warning is caught. The exception carries no name; only the
    // log tells which id was asked for.
    dovatest::LogCapture log("Warning");
    EXPECT_THROW(orb->resolve_initial_references("NoSuchThing"), CORBA::ORB_InvalidName);
    EXPECT_EQ(1, log.count("Warning: unknown id NoSuchThing in resolve_initial_references"));
    // Without the POA unit its names cannot be resolved.
    EXPECT_THROW(orb->resolve_initial_references("RootPOA"), CORBA::ORB_InvalidName);
}

TEST_F(InitRefTest, RootPoaMakerStoresBothNames)
{
    // Static, because the maker must be a plain function pointer and its lambda can capture
    // nothing. It is set to 0 separately so that a repeated run of the test in one process starts
    // afresh.
    static int made;
    made = 0;
    DOVA::ServiceMakers::root_poa = [](CORBA::ORB_ptr o) {
        ++made;
        CORBA::Object_var poa = new CORBA::Object;
        CORBA::Object_var cur = new CORBA::Object;
        o->set_initial_reference("RootPOA", poa.in());
        o->set_initial_reference("POACurrent", cur.in());
    };
    // Asking for either name runs the maker, which stores both. The second resolve then finds
    // RootPOA already stored, so made stays at 1.
    CORBA::Object_var c = orb->resolve_initial_references("POACurrent");
    CORBA::Object_var p = orb->resolve_initial_references("RootPOA");
    EXPECT_NE(nullptr, c.in());
    EXPECT_NE(nullptr, p.in());
    EXPECT_EQ(1, made);
}

TEST_F(InitRefTest, RegisterRules)
{
    CORBA::Object_var obj = new CORBA::Object;
    EXPECT_EQ(DOVA::Minor::NilInitialReference, dovatest::minor_raised<CORBA::BAD_PARAM>([&] {
                  orb->register_initial_reference("X", nullptr);
              }));
    orb->register_initial_reference("X", obj.in());
    EXPECT_THROW(orb->register_initial_reference("X", obj.in()), CORBA::ORB_InvalidName);
    // Unlike register_initial_reference, the set operation accepts nil. The name then counts as
    // taken, so registering it fails, and resolving it gives nil without an exception.
    orb->set_initial_reference("Y", nullptr);
    EXPECT_THROW(orb->register_initial_reference("Y", obj.in()), CORBA::ORB_InvalidName);
    CORBA::Object_var x = orb->resolve_initial_references("X");
    EXPECT_EQ(obj.in(), x.in());
    CORBA::Object_var y = orb->resolve_initial_references("Y");
    EXPECT_EQ(nullptr, y.in());
}

TEST_F(InitRefTest, DefaultPrefixIsResolvedButNotStored)
{
    orb->set_default_initial_reference("corbaloc::127.0.0.1:2809");
    CORBA::Object_var ns = orb->resolve_initial_references("NameService");
    ASSERT_NE(nullptr, ns.in());
    CORBA::Long len = 0;
    const CORBA::Octet *key = ns->_ior()->get_profile(0)->objectkey(len);
    // The key is a run of octets with a length and no closing zero, so the string has to be built
    // from both.
    EXPECT_EQ("NameService", std::string(reinterpret_cast<const char *>(key), size_t(len)));
    std::vector<std::string> l = services();
    EXPECT_EQ(l.end(), std::find(l.begin(), l.end(), "NameService"));
    CORBA::Object_var again = orb->resolve_initial_references("NameService");
    // The first object is still held, so the second cannot have been given its address. Different
    // pointers do prove that a new reference was made.
    EXPECT_NE(ns.in(), again.in());
    // A name the prefix resolves cannot be registered.
    CORBA::Object_var obj = new CORBA::Object;
    EXPECT_THROW(orb->register_initial_reference("Other", obj.in()), CORBA::ORB_InvalidName);
}

TEST_F(InitRefTest, PrincipalCurrentOutsideAnInvocationGivesNil)
{
    CORBA::Object_var o = orb->resolve_initial_references("PrincipalCurrent");
    CORBA::PrincipalCurrent_ptr pc = CORBA::PrincipalCurrent::_narrow(o.in());
    // The object itself is available outside an invocation; only the principal it is asked for is
    // missing, and that gives nil instead of an exception.
    ASSERT_NE(nullptr, pc);
    EXPECT_EQ(nullptr, pc->get_principal());
    CORBA::release(pc);
}

TEST_F(InitRefTest, DefaultDomainManagerIsMadeOnce)
{
    CORBA::DomainManager_var a = orb->get_default_domain_manager();
    CORBA::DomainManager_var b = orb->get_default_domain_manager();
    // Both calls give the same manager. Each result is held in a _var, so each call hands the
    // caller a reference to release.
    EXPECT_EQ(a.in(), b.in());
    CORBA::Policy_var cp = a->get_domain_policy(11);
    CORBA::Policy_var tp = a->get_domain_policy(1000);
    EXPECT_EQ(11u, cp->policy_type());
    EXPECT_EQ(1000u, tp->policy_type());
}

// -------------------------------------------------- reference strings

TEST_F(InitRefTest, ReferenceStrings)
{
    // Nil has a string form of its own, and reading it back gives nil rather than an exception.
    // Callers can therefore store a missing reference like any other.
    CORBA::String_var s = orb->object_to_string(nullptr);
    EXPECT_EQ(0, strncmp(s.in(), "IOR:", 4));
    CORBA::Object_var o = orb->string_to_object(s.in());
    EXPECT_EQ(nullptr, o.in());

    // Pairs a text with the minor code it must give. The codes tell apart an unknown scheme, a
    // malformed address list, an address whose version, port or key is wrong, and a well-formed
    // reference that leads to nothing.
    struct Bad {
        const char *text;
        CORBA::ULong minor;
    } bad[] = {
        {nullptr, DOVA::Minor::BadObjrefScheme},
        {"nothing:here", DOVA::Minor::BadObjrefScheme},
        {"IOR:zz", DOVA::Minor::BadObjrefSyntax},
        {"corbaloc:rir:,:h/x", DOVA::Minor::BadObjrefSyntax},
        {"corbaloc:http://h/x", DOVA::Minor::BadObjrefSyntax},
        // A name nobody knows: never the InvalidName of another operation.
        {"corbaloc:rir:/Unknown", DOVA::Minor::ObjrefNotResolved},
        // Versions: once read with atoi into major * 256 + minor, which
        // overflowed and took any text.
        {"corbaloc::1@127.0.0.1/x", DOVA::Minor::BadObjrefAddress},
        {"corbaloc::99999999999.0@127.0.0.1/x", DOVA::Minor::BadObjrefAddress},
        {"corbaloc::1.256@127.0.0.1/x", DOVA::Minor::BadObjrefAddress},
        {"corbaloc::0.1@127.0.0.1/x", DOVA::Minor::BadObjrefAddress},
        {"corbaloc::1.x@127.0.0.1/x", DOVA::Minor::BadObjrefAddress},
        {"corbaloc::-1.0@127.0.0.1/x", DOVA::Minor::BadObjrefAddress},
        {"iioploc://1.@127.0.0.1/x", DOVA::Minor::BadObjrefAddress},
        // Ports: once taken modulo 65536, so 99999 named port 34463.
        {"corbaloc::127.0.0.1:99999/x", DOVA::Minor::BadObjrefAddress},
        {"corbaloc::127.0.0.1:65536/x", DOVA::Minor::BadObjrefAddress},
        {"corbaloc::127.0.0.1:-1/x", DOVA::Minor::BadObjrefAddress},
        {"corbaloc::127.0.0.1:12a/x", DOVA::Minor::BadObjrefAddress},
        {"corbaloc::127.0.0.1:/x", DOVA::Minor::BadObjrefAddress},
        {"iioploc://127.0.0.1:70000/x", DOVA::Minor::BadObjrefAddress},
        {"http://127.0.0.1:99999/x", DOVA::Minor::BadObjrefAddress},
        {"http://127.0.0.1: 80/x", DOVA::Minor::BadObjrefAddress},
        // Keys: an IIOP address without one names no object.
        {"corbaloc::127.0.0.1:2809", DOVA::Minor::BadObjrefAddress},
        {"corbaloc::127.0.0.1:2809/", DOVA::Minor::BadObjrefAddress},
        {"iioploc://127.0.0.1", DOVA::Minor::BadObjrefAddress},
    };
    // Failures are BAD_PARAM with COMPLETED_NO throughout the table. Another exception type would
    // leave the loop and fail the test, so no inner error of the parser may slip through.
    for (const Bad &b : bad) {
        try {
            orb->string_to_object(b.text);
            ADD_FAILURE() << (b.text ? b.text : "(null)");
        } catch (const CORBA::BAD_PARAM &ex) {
            EXPECT_EQ(b.minor, ex.minor()) << (b.text ? b.text : "(null)");
            EXPECT_EQ(CORBA::COMPLETED_NO, ex.completed());
        }
    }
    // The edges that are fine.
    for (const char *good : {"corbaloc::1.255@127.0.0.1:65535/x", "corbaloc::127.0.0.1:0/x",
                             "corbaloc::01.02@127.0.0.1:00080/x"}) {
        CORBA::Object_var g = orb->string_to_object(good);
        EXPECT_NE(nullptr, g.in()) << good;
    }
    o = orb->string_to_object("corbaloc::1.255@127.0.0.1:65535/x");
    DOVA::IIOPProfile *edge = dynamic_cast<DOVA::IIOPProfile *>(o->_ior()->get_profile(0));
    ASSERT_NE(nullptr, edge);
    // The major version is in the high byte and the minor in the low one: 1.255 is 1 * 256 + 255 =
    // 511, or 0x01FF. A minor of 256 would spill into the major, which is why 1.256 is in the
    // table above.
    EXPECT_EQ(0x01FF, edge->iiop_version());
    EXPECT_EQ(65535, edge->inet_addr().port());

    // Two addresses share one key and become two profiles. The first has a version but no port, so
    // it gets 2809; the second has a port but no version, so it gets 1.0. After sorting, the
    // second address is profile 0.
    o = orb->string_to_object("corbaloc::1.2@127.0.0.1,:127.0.0.2:99/a%41");
    ASSERT_NE(nullptr, o.in());
    CORBA::IOR *ior = o->_ior();
    ASSERT_EQ(2u, ior->profile_count());
    // The profile still belongs to the IOR, so it is not released here, and it must not be used
    // once o is assigned again. The cast gives null for a profile of another kind.
    DOVA::IIOPProfile *p0 = dynamic_cast<DOVA::IIOPProfile *>(ior->get_profile(0));
    ASSERT_NE(nullptr, p0);
    EXPECT_EQ(0x0100, p0->iiop_version());  // sorted: version 1.0 first
    EXPECT_EQ(99, p0->inet_addr().port());
    DOVA::IIOPProfile *p1 = dynamic_cast<DOVA::IIOPProfile *>(ior->get_profile(1));
    EXPECT_EQ(0x0102, p1->iiop_version());
    EXPECT_EQ(2809, p1->inet_addr().port());

    // Round trip of a real reference.
    s = orb->object_to_string(o.in());
    CORBA::Object_var back = orb->string_to_object(s.in());
    // Compares the contents of the two IORs. The objects themselves differ, because the string was
    // parsed into a new one.
    EXPECT_TRUE(*back->_ior() == *o->_ior());

    // rir: resolves an initial reference.
    CORBA::Object_var pic = orb->string_to_object("corbaloc:rir:/PICurrent");
    CORBA::Object_var pic2 = orb->resolve_initial_references("PICurrent");
    EXPECT_EQ(pic.in(), pic2.in());

    // An object made without an IOR has no address or key to write down. This is an error, in
    // contrast to nil, which does have a string form.
    CORBA::Object_var local = new CORBA::Object;
    EXPECT_EQ(DOVA::Minor::LocalObjectMarshal,
              dovatest::minor_raised<CORBA::MARSHAL>([&] { orb->object_to_string(local.in()); }));
}

TEST_F(InitRefTest, FileAndIioplocReferences)
{
    CORBA::Object_var o = orb->string_to_object("corbaloc::127.0.0.1:7/k");
    CORBA::String_var ior = orb->object_to_string(o.in());
    // An array and not a pointer to a literal, since mkstemp writes the chosen name over the X
    // characters.
    char path[] = "/tmp/dova-ref-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // The line end after the reference must be ignored by the reader, as files written by hand or
    // by other tools usually have one.
    std::string text = std::string(ior.in()) + "\r\n";
    ASSERT_EQ(ssize_t(text.size()), write(fd, text.data(), text.size()));
    close(fd);
    CORBA::Object_var f = orb->string_to_object((std::string("file://") + path).c_str());
    ASSERT_NE(nullptr, f.in());
    EXPECT_TRUE(f->_is_equivalent(o.in()));

    // A file that names another file is followed up to the nesting bound;
    // one that names itself ends there, not in a stack overflow.  (Once
    // this was checked only after the file was gone, which tested the
    // missing file instead of the bound.)
    std::string self = std::string("file://") + path;
    char outer[] = "/tmp/dova-ref-XXXXXX";
    int ofd = mkstemp(outer);
    ASSERT_GE(ofd, 0);
    ASSERT_EQ(ssize_t(self.size()), write(ofd, self.data(), self.size()));
    close(ofd);
    const std::string chain = std::string("file://") + outer;
    // The limits hold for the whole process, so they are saved here and put back once the bound
    // has been tested.
    const DOVA::Limits saved = DOVA::limits();
    DOVA::Limits lim = saved;
    // The chain opens two files: outer, which names path, and path, which holds the IOR. A bound
    // of 2 is just enough; with 1 the second file is already too deep.
    lim.objref_levels = 2;
    DOVA::set_limits(lim);
    CORBA::Object_var two = orb->string_to_object(chain.c_str());
    EXPECT_TRUE(two->_is_equivalent(o.in()));
    lim.objref_levels = 1;
    DOVA::set_limits(lim);
    EXPECT_EQ(DOVA::Minor::BadObjrefSyntax, dovatest::minor_raised<CORBA::BAD_PARAM>([&] {
                  orb->string_to_object(chain.c_str());
              }));
    DOVA::set_limits(saved);
    // Opening for writing empties the file first, so path now holds nothing but its own name and
    // would be followed without end if there were no bound.
    FILE *w = fopen(path, "w");
    fputs(self.c_str(), w);
    fclose(w);
    EXPECT_EQ(DOVA::Minor::BadObjrefSyntax, dovatest::minor_raised<CORBA::BAD_PARAM>([&] {
                  orb->string_to_object(self.c_str());
              }));
    unlink(path);
    unlink(outer);
    // The same text gives another minor code once the file is gone. This shows that the error
    // before came from the nesting bound and not from a failed read.
    EXPECT_EQ(DOVA::Minor::BadObjrefAddress, dovatest::minor_raised<CORBA::BAD_PARAM>([&] {
                  orb->string_to_object(self.c_str());
              }));

    dovatest::LogCapture log("Warning");
    // The address without a port gets 9999 in this old format, not the 2809 of corbaloc. It also
    // carries version 1.1 and is therefore sorted behind the other one, whose port is 5. The %2f
    // in the key is read as a slash, giving a/b.
    CORBA::Object_var l = orb->string_to_object("iioploc://1.1@127.0.0.1,127.0.0.2:5/a%2fb");
    EXPECT_EQ(1, log.count("Warning: use of old iioploc format"));
    CORBA::IOR *i = l->_ior();
    ASSERT_EQ(2u, i->profile_count());
    DOVA::IIOPProfile *p0 = dynamic_cast<DOVA::IIOPProfile *>(i->get_profile(0));
    DOVA::IIOPProfile *p1 = dynamic_cast<DOVA::IIOPProfile *>(i->get_profile(1));
    ASSERT_TRUE(p0 && p1);
    EXPECT_EQ(5, p0->inet_addr().port());
    EXPECT_EQ(9999, p1->inet_addr().port());
    EXPECT_EQ(0x0101, p1->iiop_version());
    CORBA::Long len = 0;
    const CORBA::Octet *key = p0->objectkey(len);
    EXPECT_EQ("a/b", std::string(reinterpret_cast<const char *>(key), size_t(len)));
}

TEST_F(InitRefTest, FileReferencesReadOnlyRegularFiles)
{
    // Once, any path was opened and read: a FIFO kept the caller waiting for
    // a writer, a device fed it up to the size bound.
    char dir[] = "/tmp/dova-refdir-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    const std::string fifo = std::string(dir) + "/fifo";
    // Nobody opens this FIFO for writing, so a reader that opened it in the usual blocking way
    // would hang the test instead of failing it.
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    const std::string missing = std::string(dir) + "/missing";
    // The first three exist but are of the wrong kind: a device, a directory and a FIFO. The last
    // does not exist and has to be reported with the system's own error text.
    const struct {
        std::string target;
        const char *why;
    } cases[] = {{"/dev/zero", "not a regular file"},
                 {dir, "not a regular file"},
                 {fifo, "not a regular file"},
                 {missing, "No such file or directory"}};
    for (const auto &c : cases) {
        const std::string ref = "file://" + c.target;
        // The user is told which file and why: the exception cannot say it.
        testing::internal::CaptureStderr();
        EXPECT_EQ(DOVA::Minor::BadObjrefAddress, dovatest::minor_raised<CORBA::BAD_PARAM>([&] {
                      orb->string_to_object(ref.c_str());
                  }))
            << c.target;
        // Ends the capture begun above; it has to be done in each round, because a second capture
        // cannot start while one is active.
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(std::string::npos,
                  err.find("cannot read the reference in file " + c.target + ": " + c.why))
            << err;
    }
    // The FIFO goes first, because rmdir removes only an empty directory.
    unlink(fifo.c_str());
    rmdir(dir);
}

TEST_F(InitRefTest, NamingForms)
{
    // Reads the object key of the first profile, which is where the two naming schemes differ from
    // a plain address: with no key given, they fill in NameService.
    auto key_of = [](CORBA::Object_ptr o) {
        CORBA::Long len = 0;
        const CORBA::Octet *k = o->_ior()->get_profile(0)->objectkey(len);
        return std::string(reinterpret_cast<const char *>(k), size_t(len));
    };
    CORBA::Object_var nc = orb->string_to_object("corbaname::127.0.0.1:2809");
    ASSERT_NE(nullptr, nc.in());
    EXPECT_EQ("NameService", key_of(nc.in()));
    CORBA::Object_var nc2 = orb->string_to_object("iiopname://127.0.0.1");
    ASSERT_NE(nullptr, nc2.in());
    EXPECT_EQ("NameService", key_of(nc2.in()));
    // Nobody serves the context here: the lookup fails as BAD_PARAM.
    try {
        // The part after the # is a name to be looked up, so this form has to send a request to
        // the naming context, where the one without it is only parsed.
        orb->string_to_object("corbaname::127.0.0.1:2809#a/b");
        ADD_FAILURE();
    } catch (const CORBA::BAD_PARAM &e) {
        EXPECT_EQ(DOVA::Minor::ObjrefNotResolved, e.minor());
    }
    try {
        orb->string_to_object("iiopname://127.0.0.1/a/b");
        ADD_FAILURE();
    } catch (const CORBA::BAD_PARAM &e) {
        EXPECT_EQ(DOVA::Minor::BadObjrefAddress, e.minor());
    }
    // The failed lookup must also clear away the record of its request, or each unreachable name
    // server would leave one behind.
    EXPECT_EQ(0u, orb->pending_records());
}

TEST_F(InitRefTest, HttpReferenceIsTheLastLineOfTheReply)
{
    CORBA::Object_var o = orb->string_to_object("corbaloc::127.0.0.1:7/k");
    CORBA::String_var ior = orb->object_to_string(o.in());
    int ls = socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed structure leaves the port at 0, which lets the system choose a free one.
    // getsockname below reads back which it was, so that tests running side by side do not
    // collide.
    struct sockaddr_in sin = {};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(ls, reinterpret_cast<sockaddr *>(&sin), sizeof(sin)));
    // Listening starts before the thread does, so a connection made before accept is reached
    // simply waits in the queue.
    ASSERT_EQ(0, listen(ls, 1));
    socklen_t len = sizeof(sin);
    getsockname(ls, reinterpret_cast<sockaddr *>(&sin), &len);
    std::string request;
    // The headers, the blank line and the line end after the reference are there to be skipped:
    // the client has to pick out the last line with text in it.
    std::string reply = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n" +
                        std::string(ior.in()) + "\r\n";
    // The thread uses the test's locals by reference. It is joined before request is read, which
    // also orders its write before that read.
    std::thread server([&] {
        int c = accept(ls, nullptr, nullptr);
        char buf[256];
        ssize_t n = recv(c, buf, sizeof(buf), 0);
        if (n > 0)
            request.assign(buf, size_t(n));
        // MSG_NOSIGNAL makes a send to a closed connection return an error; without it SIGPIPE
        // would end the whole test program.
        send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
        close(c);
    });
    std::string url = "http://127.0.0.1:" + std::to_string(ntohs(sin.sin_port)) + "/obj.ior";
    CORBA::Object_var h = orb->string_to_object(url.c_str());
    server.join();
    close(ls);
    // The request is compared byte for byte: a GET with the path alone, without a protocol version
    // or header lines, closed by an empty line.
    EXPECT_EQ("GET /obj.ior\r\n\r\n", request);
    ASSERT_NE(nullptr, h.in());
    EXPECT_TRUE(h->_is_equivalent(o.in()));
}

namespace {

// A listening socket on the loopback interface and its port.
int loopback_listener(int backlog, unsigned short &port)
{
    int ls = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in sin = {};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On failure the result is -1 and port keeps its old value, so callers check the result before
    // they use the port.
    if (bind(ls, reinterpret_cast<sockaddr *>(&sin), sizeof(sin)) != 0 || listen(ls, backlog) != 0)
        return -1;
    socklen_t len = sizeof(sin);
    getsockname(ls, reinterpret_cast<sockaddr *>(&sin), &len);
    port = ntohs(sin.sin_port);
    return ls;
}

}  // namespace

TEST_F(InitRefTest, HttpFetchesEndByTheirDeadlines)
{
    const DOVA::Limits saved = DOVA::limits();
    DOVA::Limits lim = saved;
    // Once, only each single read had a time-out of its own: a server that
    // sent a byte now and then held the caller without end.
    {
        unsigned short port = 0;
        int ls = loopback_listener(1, port);
        ASSERT_GE(ls, 0);
        std::thread server([ls] {
            int c = accept(ls, nullptr, nullptr);
            // Nothing but the client ends this loop: once it has closed its side, send fails and
            // the thread finishes. The join below therefore also shows that the fetch really
            // dropped its connection.
            while (send(c, "x", 1, MSG_NOSIGNAL) == 1)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            close(c);
        });
        // A byte arrives about every 20 ms, so a single read hardly waits at all. Only a deadline
        // over the whole fetch, here 300 ms, can end it.
        lim.objref_fetch_ms = 300;
        DOVA::set_limits(lim);
        const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/slow";
        const auto t0 = std::chrono::steady_clock::now();
        // The connection was made but no reference came of it, hence ObjrefNotResolved. The case
        // below, where no connection is made, gives BadObjrefAddress.
        EXPECT_EQ(DOVA::Minor::ObjrefNotResolved, dovatest::minor_raised<CORBA::BAD_PARAM>([&] {
                      orb->string_to_object(url.c_str());
                  }));
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
        server.join();
        close(ls);
    }
    // Once, the connect blocked for as long as the system kept retrying: a
    // server whose queue is full answers no handshake.
    {
        unsigned short port = 0;
        int ls = loopback_listener(0, port);
        ASSERT_GE(ls, 0);
        struct sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        int filler = socket(AF_INET, SOCK_STREAM, 0);
        // With a backlog of 0 and nobody calling accept, this one connection fills the queue, and
        // the handshake of the next one gets no answer.
        ASSERT_EQ(0, connect(filler, reinterpret_cast<sockaddr *>(&to), sizeof(to)));
        // The fetch limit is set to a minute so that it cannot be what ends the call. Only the
        // connect limit of 200 ms fits into the three seconds allowed below.
        lim.objref_fetch_ms = 60000;
        lim.objref_connect_ms = 200;
        DOVA::set_limits(lim);
        const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/full";
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(DOVA::Minor::BadObjrefAddress, dovatest::minor_raised<CORBA::BAD_PARAM>([&] {
                      orb->string_to_object(url.c_str());
                  }));
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
        close(filler);
        close(ls);
    }
    DOVA::set_limits(saved);
}

TEST_F(InitRefTest, IsAAsksOnceAndRemembersFiftyAnswers)
{
    // Takes the place of the remote side: it counts the requests, notes their operation names and
    // gives the answer and status set in its fields, so no network is involved.
    TestAdapter oa(orb, "remote", false);
    auto remote = [](const char *id) {
        CORBA::IOR *ior = new CORBA::IOR;
        ior->objid(id);
        const CORBA::Octet key = 3;
        ior->add_profile(new DOVA::IIOPProfile(&key, 1, DOVA::InetAddress("127.0.0.1", 9)));
        return new CORBA::Object(ior);
    };
    CORBA::Object_var obj = remote("IDL:T:1.0");
    EXPECT_TRUE(orb->is_a(obj.in(), "IDL:Base:1.0"));
    EXPECT_TRUE(orb->is_a(obj.in(), "IDL:Base:1.0"));
    // Two equal questions cost one request; the second was answered from memory.
    EXPECT_EQ(1, oa.invokes);
    EXPECT_EQ("_is_a", oa.operations.back());

    // Fifty new questions make 51 requests. With the one for Base that is one answer more than the
    // fifty remembered, so Base drops out while Q49, the newest, stays.
    for (int i = 0; i < 50; ++i)
        orb->is_a(obj.in(), ("IDL:Q" + std::to_string(i) + ":1.0").c_str());
    EXPECT_EQ(51, oa.invokes);
    orb->is_a(obj.in(), "IDL:Q49:1.0");  // still remembered
    EXPECT_EQ(51, oa.invokes);
    orb->is_a(obj.in(), "IDL:Base:1.0");  // the oldest answer dropped out
    EXPECT_EQ(52, oa.invokes);

    // Negative answers are not remembered; an unknown type is learnt.
    oa.answer_value = CORBA::FALSE;
    EXPECT_FALSE(orb->is_a(obj.in(), "IDL:No:1.0"));
    EXPECT_FALSE(orb->is_a(obj.in(), "IDL:No:1.0"));
    // Both refusals were asked for anew, taking the count from 52 to 54. A "no" may thus turn into
    // a "yes" later without an old answer in the way.
    EXPECT_EQ(54, oa.invokes);
    oa.answer_value = CORBA::TRUE;
    CORBA::Object_var untyped = remote("");
    EXPECT_TRUE(orb->is_a(untyped.in(), "IDL:Learnt:1.0"));
    EXPECT_STREQ("IDL:Learnt:1.0", untyped->_ior()->objid());

    // The object's own exception is raised, by non_existent as well.
    EXPECT_FALSE([&] {
        oa.answer_value = CORBA::FALSE;
        return orb->non_existent(obj.in());
    }());
    oa.status = CORBA::InvSysEx;
    // The type id must be one not asked about before: a remembered answer would be given without a
    // request, and the adapter's exception would not be seen.
    EXPECT_THROW(orb->is_a(obj.in(), "IDL:Other:1.0"), CORBA::TRANSIENT);
    // non_existent once took an unreachable object (TRANSIENT) for a gone one.
    EXPECT_THROW(orb->non_existent(obj.in()), CORBA::TRANSIENT);
    // Requests that ended in an exception have to give up their records just as the answered ones
    // do.
    EXPECT_EQ(0u, orb->pending_records());
}

TEST(OrbServices, NoServiceInformationIsOffered)
{
    int argc = 0;
    char *argv[1] = {nullptr};
    CORBA::ORB_var orb = new CORBA::ORB(argc, argv, "");
    for (CORBA::ServiceType t : {CORBA::Security, CORBA::ServiceType(0), CORBA::ServiceType(77)}) {
        // Starts out non-nil on purpose. Passing out() gives up the old value, so the nil found
        // afterwards shows that a refusal leaves no stale information with the caller.
        CORBA::ServiceInformation_var info = new CORBA::ServiceInformation;
        EXPECT_FALSE(orb->get_service_information(t, info.out()));
        EXPECT_EQ(nullptr, info.ptr());
    }
}

TEST(OrbTags, TagsAndStringsAreTheSameBytes)
{
    CORBA::ORB::ObjectTag *t = CORBA::ORB::string_to_tag("NameService");
    // Eleven octets for the eleven letters: the closing zero of the C string is not part of the
    // tag, and tag_to_string has to add it again.
    EXPECT_EQ(11u, t->length());
    CORBA::String_var s = CORBA::ORB::tag_to_string(*t);
    EXPECT_STREQ("NameService", s.in());
    // The tag is a plain pointer owned by the caller, while the string made from it is freed by
    // its _var.
    delete t;
}

}  // namespace

namespace {

TEST(OrbTypeCodes, FactoriesForwardToTheTypeCodeOperations)
{
    int argc = 0;
    char *argv[1] = {nullptr};
    CORBA::ORB_var orb = new CORBA::ORB(argc, argv, "");
    CORBA::TypeCode_ptr s = orb->create_string_tc(5);
    CORBA::TypeCode_ptr a = orb->create_alias_tc("IDL:Name:1.0", "Name", s);
    EXPECT_EQ(CORBA::tk_alias, a->kind());
    EXPECT_STREQ("IDL:Name:1.0", a->id());
    CORBA::TypeCode_ptr c = a->content_type();
    // Compares structure, not pointers: the alias may give out its content type as another object,
    // as long as it describes the same string of bound 5.
    EXPECT_TRUE(c->equal(s));
    CORBA::EnumMemberSeq m;
    // The length has to be set before the elements are assigned, as indexing does not make the
    // sequence grow.
    m.length(2);
    m[0] = "A";
    m[1] = "B";
    CORBA::TypeCode_ptr e = orb->create_enum_tc("IDL:E:1.0", "E", m);
    EXPECT_EQ(2u, e->member_count());
    // The type codes are held as plain pointers, so each needs a release of its own, including the
    // one that content_type returned.
    for (CORBA::TypeCode_ptr t : {s, a, c, e})
        CORBA::release(t);
}

}  // namespace
