// A DOVA server in another process under a thousand concurrent client
// connections on loopback making a thousand calls each: no reply is lost,
// duplicated or mismatched, and once the clients are gone the server's
// descriptors are back at their starting count and its memory at its
// starting level.
//
// The starting level is taken after a first round over the same number of
// connections, so that the allocator has grown to what that many
// connections need; what the full round leaves beyond it is what calls
// leak.  Size: DOVA_LOAD_CONNS connections (1000), DOVA_LOAD_CALLS calls each
// (1000; the sanitizer builds set fewer).
#include <CORBA.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "load/load_client.h"
#include "remote/spawn.h"

namespace {

uint32_t env_size(const char *name, uint32_t dflt)
{
    const char *v = std::getenv(name);
    if (!v || !*v)
        return dflt;
    const long n = std::strtol(v, nullptr, 10);
    return n > 0 ? uint32_t(n) : dflt;
}

int fds_of(pid_t pid)
{
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR *d = opendir(dir.c_str());
    if (!d)
        return -1;
    int n = 0;
    while (dirent *e = readdir(d))
        if (e->d_name[0] != '.')
            ++n;
    closedir(d);
    return n;
}

// Resident memory in KiB.
long rss_of(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.compare(0, 6, "VmRSS:") == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// The server's descriptors once it has seen every client go (at most 10 s).
int settled_fds(pid_t pid, int want)
{
    int n = fds_of(pid);
    for (int i = 0; i < 1000 && n != want; ++i) {
        usleep(10000);
        n = fds_of(pid);
    }
    return n;
}

TEST(Load, AThousandConnectionsOfAThousandCallsLoseNothingAndLeaveNothing)
{
    const uint32_t conns = env_size("DOVA_LOAD_CONNS", 1000);
    const uint32_t calls = env_size("DOVA_LOAD_CALLS", 1000);
    // Room for every client connection here and in the server (which
    // inherits the limit).
    rlimit rl{};
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &rl));
    const rlim_t need = rlim_t(conns) + 256;
    if (rl.rlim_cur < need) {
        rl.rlim_cur = std::min(need, rl.rlim_max);
        ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &rl));
    }
    ASSERT_GE(rl.rlim_cur, need) << "the descriptor limit is too low for the load";

#ifdef __SANITIZE_ADDRESS__
    // The address sanitizer holds freed memory back in a quarantine, which
    // would hide the server's level; its leak check at the server's exit
    // (below) is the stricter test there.
    std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    asan += ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
    setenv("ASAN_OPTIONS", asan.c_str(), 1);
#endif
    dovatest::ServerProcess server;
    ASSERT_TRUE(server.start(DOVA_SERVER, {"-ORBIIOPAddr", "inet:127.0.0.1:0", "-ORBIIOPVersion",
                                           "1.2", "--lifetime", "600"}));
    dovaload::Target t;
    ASSERT_TRUE(dovaload::target_of(server.refs["peer"], t));
    const pid_t pid = server.pid();
    const int fds0 = fds_of(pid);

    const unsigned threads = 8;
    dovaload::Result warm = dovaload::run(t, conns, 10, threads, std::chrono::seconds(60));
    ASSERT_TRUE(warm.clean(uint64_t(conns) * 10))
        << "warm-up: replies " << warm.replies << " lost " << warm.lost << " duplicated "
        << warm.duplicated << " mismatched " << warm.mismatched << " failed connections "
        << warm.failed_conns;
    ASSERT_EQ(fds0, settled_fds(pid, fds0));
    const long rss0 = rss_of(pid);

    dovaload::Result r = dovaload::run(t, conns, calls, threads, std::chrono::seconds(240));
    std::printf("load: %u connections x %u calls in %.2f s: %.0f calls/s\n", conns, calls,
                r.seconds, r.calls_per_second());
    EXPECT_EQ(uint64_t(conns) * calls, r.replies);
    EXPECT_EQ(0u, r.lost);
    EXPECT_EQ(0u, r.duplicated);
    EXPECT_EQ(0u, r.mismatched);
    EXPECT_EQ(0u, r.failed_conns);

    EXPECT_EQ(fds0, settled_fds(pid, fds0));
    const long rss1 = rss_of(pid);
    std::printf("server memory: %ld KiB after the warm-up, %ld KiB after the load\n", rss0, rss1);
    // A leak of a few octets per call shows: a million calls would add
    // megabytes.
    EXPECT_LE(rss1, rss0 + 2048);

    // The server still serves, and stops cleanly when asked (under the
    // sanitizers that is where its leaks are reported).
    dovaload::Result after = dovaload::run(t, 1, 10, 1, std::chrono::seconds(10));
    EXPECT_TRUE(after.clean(10));
    const int st = server.terminate(10000);
    ASSERT_NE(-1, st) << "the server did not stop";
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "status " << st;
}

}  // namespace
