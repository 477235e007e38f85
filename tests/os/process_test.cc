// Server processes and loadable modules: starting children without a
// shell, their exit codes and callbacks (through the ORB's dispatcher), the
// shut-down semaphore and the child's watcher, and module entry points.
#include <gtest/gtest.h>

#include <dova/dispatch.h>
#include <dova/orb.h>

#include "process.h"
#include "select_dispatcher.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dlfcn.h>

#include <string>
#include <thread>
#include <vector>

using DOVA::UnixProcess;
using DOVA::UnixSharedLib;

namespace {

std::string child(const std::string &args) { return std::string(DOVA_TEST_CHILD) + " " + args; }

std::string sem_file(CORBA::ULong pid)
{
    return "/dev/shm/sem." + UnixProcess::event_name(pid).substr(1);
}

bool file_exists(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Waits (at most 10 s) for the child to end; kills it when it does not.
bool wait_exit(UnixProcess &p)
{
    for (int i = 0; i < 2000; ++i) {
        if (p.exited())
            return true;
        ::usleep(5000);
    }
    if (p.pid())
        ::kill(pid_t(p.pid()), SIGKILL);
    return false;
}

TEST(ProcessText, EventNamesAndCommandWords)
{
    EXPECT_EQ("/Process00001A2B", UnixProcess::event_name(0x1A2B));
    EXPECT_EQ("/ProcessFFFFFFFF", UnixProcess::event_name(0xFFFFFFFFu));

    struct Case {
        const char *cmd;
        std::vector<std::string> words;
    } cases[] = {
        {"", {}},
        {"   ", {}},
        {"prog", {"prog"}},
        {"  prog  a\tb ", {"prog", "a", "b"}},
        {"sh -c \"exit 3\"", {"sh", "-c", "exit 3"}},
        {"a 'b \"c\" d' e", {"a", "b \"c\" d", "e"}},
        {"a \"x\\\"y\" b\\ c", {"a", "x\"y", "b c"}},
        {"a '' b", {"a", "", "b"}},
        {"a;b|c $(x)", {"a;b|c", "$(x)"}},  // nothing special without a shell
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.words, UnixProcess::split_command(c.cmd)) << c.cmd;
}

TEST(ProcessText, UnstartableCommand)
{
    for (const char *cmd : {"/nonexistent/prog", "", "no-such-program-anywhere x"}) {
        UnixProcess p(cmd);
        EXPECT_FALSE(p.run()) << cmd;
        EXPECT_FALSE(bool(p));
        EXPECT_TRUE(p.exited());
        EXPECT_EQ(-1, p.exit_code());
    }
}

TEST(ProcessText, InitWithoutEventStartsNoWatcher)
{
    UnixProcess::_init(nullptr, nullptr);
    EXPECT_FALSE(UnixProcess::_watching());
}

// Children are watched by the wait thread; callbacks reach the ORB's
// thread through its dispatcher.
class ProcessTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(UnixProcess::unix_process_init()); }
    void SetUp() override
    {
        int argc = 3;
        char a0[] = "process_test", a1[] = "-ORBNoIIOPServer", a2[] = "-ORBNoIIOPProxy";
        char *argv[] = {a0, a1, a2, nullptr};
        orb = CORBA::ORB_init(argc, argv, "");
    }
    void TearDown() override
    {
        if (orb) {
            orb->destroy();
            CORBA::release(orb);
        }
    }

    CORBA::ORB_ptr orb = nullptr;
};

TEST_F(ProcessTest, ExitCodesAreRecorded)
{
    struct Case {
        std::string cmd;
        CORBA::Long code;
    } cases[] = {{child("exit 3"), 3}, {child("exit 0"), 0}, {"/bin/sh -c \"kill -9 $$\"", 137}};
    for (const Case &c : cases) {
        UnixProcess p(c.cmd.c_str());
        ASSERT_TRUE(p.run()) << c.cmd;
        EXPECT_TRUE(bool(p));
        EXPECT_NE(0u, p.pid());
        ASSERT_TRUE(wait_exit(p)) << c.cmd;
        EXPECT_EQ(c.code, p.exit_code()) << c.cmd;
        EXPECT_EQ(c.code == 0, bool(p.exit_status()));
        EXPECT_FALSE(p.run());  // one child per object
    }
}

TEST_F(ProcessTest, SemaphoreIsPrivateAndGoesWithTheChild)
{
    UnixProcess p(std::vector<std::string>{DOVA_TEST_CHILD, "serve"});
    ASSERT_TRUE(p.run());
    const std::string f = sem_file(p.pid());
    struct stat st;
    ASSERT_EQ(0, ::stat(f.c_str(), &st)) << f;
    EXPECT_EQ(0600u, st.st_mode & 0777);
    ::kill(pid_t(p.pid()), SIGKILL);
    ASSERT_TRUE(wait_exit(p));
    EXPECT_EQ(128 + SIGKILL, p.exit_code());
    EXPECT_FALSE(file_exists(f));

    // Destroying the owner of a running child removes the name as well; the
    // child itself is left alone (and still reaped when it ends).
    CORBA::ULong pid;
    {
        UnixProcess q(child("serve").c_str());
        ASSERT_TRUE(q.run());
        pid = q.pid();
        EXPECT_TRUE(file_exists(sem_file(pid)));
    }
    EXPECT_FALSE(file_exists(sem_file(pid)));
    EXPECT_EQ(0, ::kill(pid_t(pid), 0));
    ::kill(pid_t(pid), SIGKILL);
}

TEST_F(ProcessTest, TerminateShutsTheChildsOrbDown)
{
    UnixProcess p(child("serve").c_str());
    ASSERT_TRUE(p.run());
    p.terminate();
    ASSERT_TRUE(wait_exit(p));
    // 7: the ORB's run loop ended; 2 would mean no watcher was started.
    EXPECT_EQ(7, p.exit_code());
}

struct Recorder : DOVA::ProcessCallback {
    DOVA::Process *who = nullptr;
    int calls = 0;
    int event = -1;
    std::thread::id thread;
    void callback(DOVA::Process *p, Event ev) override
    {
        who = p;
        ++calls;
        event = ev;
        thread = std::this_thread::get_id();
    }
};

TEST_F(ProcessTest, CallbackRunsOnTheOrbThread)
{
    Recorder rec;
    UnixProcess p(child("exit 5").c_str(), &rec);
    ASSERT_TRUE(p.run());
    {
        CORBA::Timeout guard(orb->dispatcher(), 10000);
        while (rec.calls == 0 && !guard.done())
            orb->perform_work();
    }
    ASSERT_EQ(1, rec.calls);
    EXPECT_EQ(&p, rec.who);
    EXPECT_EQ(0, rec.event);
    EXPECT_EQ(std::this_thread::get_id(), rec.thread);
    EXPECT_EQ(5, p.exit_code());

    // A detached process is still watched, but its owner hears nothing.
    Recorder quiet;
    UnixProcess d(child("exit 0").c_str(), &quiet);
    ASSERT_TRUE(d.run());
    d.detach();
    ASSERT_TRUE(wait_exit(d));
    {
        CORBA::Timeout guard(orb->dispatcher(), 50);
        while (!guard.done())
            orb->perform_work();
    }
    EXPECT_EQ(0, quiet.calls);
    EXPECT_TRUE(d.exit_status());
}

TEST_F(ProcessTest, OwnerGoneBeforeTheCallbackRuns)
{
    // The timer of a destroyed process object must not fire.
    Recorder rec;
    {
        UnixProcess p(child("exit 1").c_str(), &rec);
        ASSERT_TRUE(p.run());
        ASSERT_TRUE(wait_exit(p));  // armed, not yet run: nobody turned the loop
    }
    CORBA::Timeout guard(orb->dispatcher(), 50);
    while (!guard.done())
        orb->perform_work();
    EXPECT_EQ(0, rec.calls);
}

// The dispatcher that callbacks go to is the ORB's, as it changes.
TEST_F(ProcessTest, CallbacksFollowTheOrbsDispatcher)
{
    orb->dispatcher(new DOVA::SelectDispatcher);
    Recorder rec;
    UnixProcess p(child("exit 4").c_str(), &rec);
    ASSERT_TRUE(p.run());
    {
        CORBA::Timeout guard(orb->dispatcher(), 10000);
        while (rec.calls == 0 && !guard.done())
            orb->perform_work();
    }
    EXPECT_EQ(1, rec.calls);
    EXPECT_EQ(4, p.exit_code());
}

TEST_F(ProcessTest, NoCallbackOnceTheOrbIsGone)
{
    orb->destroy();
    CORBA::release(orb);
    orb = nullptr;
    // The wait thread must not arm the destroyed ORB's dispatcher; the end
    // of the child is still recorded.
    Recorder rec;
    UnixProcess p(child("exit 6").c_str(), &rec);
    ASSERT_TRUE(p.run());
    ASSERT_TRUE(wait_exit(p));
    EXPECT_EQ(6, p.exit_code());
    EXPECT_EQ(0, rec.calls);
}

// ---------------------------------------------------------------- modules

TEST(SharedLib, EntryPointsGetTheVersion)
{
    {
        UnixSharedLib lib(DOVA_TEST_MODULE);
        ASSERT_TRUE(bool(lib)) << lib.error();
        EXPECT_STREQ(DOVA_TEST_MODULE, lib.name());
        ASSERT_TRUE(lib.init());
        auto ver = reinterpret_cast<const char *(*)()>(lib.symbol("test_module_version"));
        auto exits = reinterpret_cast<int (*)()>(lib.symbol("test_module_exits"));
        ASSERT_NE(nullptr, ver);
        ASSERT_NE(nullptr, exits);
        EXPECT_STREQ(DOVA::version(), ver());
        EXPECT_NE('\0', *ver());
        EXPECT_EQ(0, exits());
        lib.exit();
        EXPECT_EQ(1, exits());

        EXPECT_EQ(nullptr, lib.symbol("no_such_symbol"));
        std::string e = lib.error();
        EXPECT_NE(std::string::npos, e.find("no_such_symbol")) << e;
        // The text stays until the next failure.
        EXPECT_NE(nullptr, lib.symbol("test_module_exits"));
        EXPECT_EQ(e, lib.error());
    }
    {
        UnixSharedLib lib(DOVA_TEST_MODULE_NOINIT);
        ASSERT_TRUE(bool(lib)) << lib.error();
        EXPECT_FALSE(lib.init());
        lib.exit();  // no entry point: nothing happens
        auto exits = reinterpret_cast<int (*)()>(lib.symbol("test_module_exits"));
        ASSERT_NE(nullptr, exits);
        EXPECT_EQ(0, exits());
    }
    {
        UnixSharedLib lib("/nonexistent/module.so");
        EXPECT_FALSE(bool(lib));
        EXPECT_NE(std::string(), lib.error());
        EXPECT_FALSE(lib.init());
        EXPECT_EQ(nullptr, lib.symbol("dova_module_init"));
    }
}

TEST(SharedLib, SymbolsStayLocalToTheModule)
{
    UnixSharedLib lib(DOVA_TEST_MODULE);
    ASSERT_TRUE(bool(lib));
    // RTLD_LOCAL: the module's symbols are not visible to the program.
    EXPECT_EQ(nullptr, ::dlsym(RTLD_DEFAULT, "test_module_exits"));
}

}  // namespace
