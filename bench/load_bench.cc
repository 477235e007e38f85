// Throughput of a server under many concurrent client connections on
// loopback: 1, 10, 100 and 1,000 connections, each with one echo_long call
// outstanding at a time (the load of tests/load), against the interop tests'
// DOVA server and, beside it in the same run, omniORB's (built when omniORB
// is found).  Each row reports calls per second over the server's wall
// time; the closing table gives DOVA's throughput over omniORB's per row.
//
// The idle rows hold 1,000 or 10,000 connections open and silent while one
// client calls: a server whose every turn looks at every connection slows
// down with the open ones, one that looks at the ready ones does not.
#include "load/load_client.h"
#include "remote/spawn.h"

#include <CORBA.h>
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

struct Server {
    const char *name;
    std::string program;
    std::vector<std::string> args;
    dovatest::ServerProcess proc;
    dovaload::Target target;
    bool up = false;
};

// Calls made and seconds taken, per server and number of connections.
struct Tally {
    double calls = 0;
    double seconds = 0;
};
std::map<std::pair<std::string, uint32_t>, Tally> g_tally;
std::map<std::pair<std::string, uint32_t>, Tally> g_idle_tally;

// Each iteration: conns connections making calls calls each, over threads
// threads; the calls and their time add to t.
void measure(benchmark::State &state, const Server *s, Tally &t, uint32_t conns, uint32_t calls,
             unsigned threads)
{
    for (auto _ : state) {
        dovaload::Result r =
            dovaload::run(s->target, conns, calls, threads, std::chrono::seconds(120));
        if (!r.clean(uint64_t(conns) * calls)) {
            state.SkipWithError("calls were lost, duplicated or mismatched");
            break;
        }
        state.SetIterationTime(r.seconds);
        t.calls += double(r.replies);
        t.seconds += r.seconds;
    }
    state.counters["calls/s"] = t.seconds > 0 ? t.calls / t.seconds : 0;
}

void load(benchmark::State &state, Server *s, uint32_t conns)
{
    // About 20,000 calls per iteration, whatever the number of connections.
    const uint32_t calls = std::max<uint32_t>(20, 20000 / conns);
    measure(state, s, g_tally[{s->name, conns}], conns, calls, conns < 8 ? conns : 8);
}

// One busy client beside idle connections that the server has accepted.
void busy_beside_idle(benchmark::State &state, Server *s, uint32_t idle)
{
    std::vector<int> fds;
    fds.reserve(idle);
    for (uint32_t i = 0; i < idle; ++i) {
        int fd = -1;
        for (int tries = 0; fd < 0 && tries < 50; ++tries)
            if ((fd = dovaload::detail::connect_to(s->target.port)) < 0)
                usleep(2000);
        if (fd < 0) {
            state.SkipWithError("cannot open the idle connections");
            for (int f : fds)
                close(f);
            return;
        }
        fds.push_back(fd);
    }
    // A call on a fresh connection returns once the server has taken the
    // backlog in front of it.
    dovaload::run(s->target, 1, 20, 1, std::chrono::seconds(60));
    measure(state, s, g_idle_tally[{s->name, idle}], 1, 5000, 1);
    for (int f : fds)
        close(f);
}

// DOVA's throughput beside omniORB's for each row that ran.
template <size_t N>
void print_table(const char *what, std::map<std::pair<std::string, uint32_t>, Tally> &tally,
                 const uint32_t (&sizes)[N])
{
    std::printf("\n%-8s %16s %16s %14s\n", what, "DOVA calls/s", "omniORB calls/s",
                "DOVA/omniORB");
    for (uint32_t n : sizes) {
        const Tally &d = tally[{"DOVA", n}];
        const Tally &o = tally[{"omniORB", n}];
        const double dr = d.seconds > 0 ? d.calls / d.seconds : 0;
        const double orr = o.seconds > 0 ? o.calls / o.seconds : 0;
        if (dr <= 0 && orr <= 0)
            continue;
        if (orr > 0)
            std::printf("%-8u %16.0f %16.0f %14.2f\n", n, dr, orr, dr / orr);
        else
            std::printf("%-8u %16.0f %16s %14s\n", n, dr, "-", "-");
    }
}

}  // namespace

int main(int argc, char **argv)
{
    rlimit rl{};
    // The servers inherit the limit: 10,000 idle connections need more.
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < 10400) {
        rl.rlim_cur = std::min<rlim_t>(10400, rl.rlim_max);
        setrlimit(RLIMIT_NOFILE, &rl);
    }
    Server servers[] = {
        {"DOVA", DOVA_SERVER, {"-ORBIIOPAddr", "inet:127.0.0.1:0", "-ORBIIOPVersion", "1.2"}, {}, {}},
        {"omniORB", OMNI_SERVER, {"-ORBendPoint", "giop:tcp:127.0.0.1:"}, {}, {}},
    };
    const uint32_t sizes[] = {1, 10, 100, 1000};
    for (Server &s : servers) {
        if (s.program.empty()) {
            std::fprintf(stderr, "load_bench: no %s server in this build; its rows are left out\n",
                         s.name);
            continue;
        }
        if (!s.proc.start(s.program, s.args) || !dovaload::target_of(s.proc.refs["peer"], s.target)) {
            std::fprintf(stderr, "load_bench: the %s server did not start; its rows are left out\n",
                         s.name);
            continue;
        }
        s.up = true;
    }
    // Side by side: each size against every server before the next size.
    for (uint32_t n : sizes)
        for (Server &s : servers)
            if (s.up)
                benchmark::RegisterBenchmark(
                    (std::string("load/") + s.name + "_server/clients:" + std::to_string(n)).c_str(),
                    [&s, n](benchmark::State &st) { load(st, &s, n); })
                    ->UseManualTime()
                    ->Unit(benchmark::kMillisecond);

    const uint32_t idles[] = {0, 1000, 10000};
    for (uint32_t n : idles)
        for (Server &s : servers)
            if (s.up)
                benchmark::RegisterBenchmark(
                    (std::string("idle/") + s.name + "_server/idle:" + std::to_string(n)).c_str(),
                    [&s, n](benchmark::State &st) { busy_beside_idle(st, &s, n); })
                    ->UseManualTime()
                    ->Unit(benchmark::kMillisecond);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    print_table("clients", g_tally, sizes);
    print_table("idle", g_idle_tally, idles);
    for (Server &s : servers)
        s.proc.stop();
    return 0;
}
