// Throughput of a server under many concurrent client connections on
// loopback: 1, 10, 100 and 1,000 connections, each with one echo_long call
// outstanding at a time (the load of tests/load), against the interop tests'
// DOVA server and, beside it in the same run, omniORB's (built when omniORB
// is found).  Each row reports calls per second over the server's wall
// time; the closing table gives DOVA's throughput over omniORB's per row.
//
// The opening rows open 10,000 connections and make one call on each,
// timed from the first connect: what each accepted connection costs the
// server.  "open" holds them all open at once (8 client threads);
// "open_serial" opens, calls and closes one after the other, so that each
// connection's whole cost is in the time.
//
// The idle rows hold 1,000 or 10,000 connections open and silent while one
// client calls: a server whose every turn looks at every connection slows
// down with the open ones, one that looks at the ready ones does not.
#include "load/load_client.h"
#include "remote/spawn.h"

#include <CORBA.h>
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "placement.h"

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
std::map<std::pair<std::string, uint32_t>, Tally> g_open_tally;
std::map<std::pair<std::string, uint32_t>, Tally> g_serial_tally;

// Each iteration: conns connections making calls calls each, over threads
// threads; the calls and their time (with the opening of the connections
// when with_open is set) add to t.
void measure(benchmark::State &state, const Server *s, Tally &t, uint32_t conns, uint32_t calls,
             unsigned threads, bool with_open = false)
{
    for (auto _ : state) {
        dovaload::Result r =
            dovaload::run(s->target, conns, calls, threads, std::chrono::seconds(120));
        if (!r.clean(uint64_t(conns) * calls)) {
            state.SkipWithError("calls were lost, duplicated or mismatched");
            break;
        }
        const double seconds = with_open ? r.seconds_with_open : r.seconds;
        state.SetIterationTime(seconds);
        t.calls += double(r.replies);
        t.seconds += seconds;
    }
    state.counters["calls/s"] = t.seconds > 0 ? t.calls / t.seconds : 0;
}

void load(benchmark::State &state, Server *s, uint32_t conns)
{
    // About 20,000 calls per iteration, whatever the number of connections.
    const uint32_t calls = std::max<uint32_t>(20, 20000 / conns);
    measure(state, s, g_tally[{s->name, conns}], conns, calls, conns < 8 ? conns : 8);
}

// conns fresh connections, one call each, over 8 threads.
void open_and_call(benchmark::State &state, Server *s, uint32_t conns)
{
    measure(state, s, g_open_tally[{s->name, conns}], conns, 1, 8, true);
}

// conns connections one after the other, each opened, given one call and
// closed; false when a call failed.
bool open_call_close(const Server *s, uint32_t conns, Tally &t)
{
    uint8_t buf[4096];
    const auto t0 = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i < conns; ++i) {
        const int fd = dovaload::detail::connect_to(s->target.port);
        if (fd < 0)
            return false;
        const int flags = fcntl(fd, F_GETFL);
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        dovaload::detail::Conn k;
        k.a = int32_t(i);
        k.c = ~k.a;
        const std::vector<uint8_t> m = dovaload::detail::request(k.next_id, s->target.key, k.a, k.c);
        bool ok = send(fd, m.data(), m.size(), MSG_NOSIGNAL) == ssize_t(m.size());
        while (ok) {
            const ssize_t got = recv(fd, buf, sizeof(buf), 0);
            if (got <= 0) {
                ok = false;
                break;
            }
            k.in.insert(k.in.end(), buf, buf + got);
            if (k.in.size() < 12)
                continue;
            const uint32_t size = dovaload::detail::get_u32(&k.in[8], (k.in[6] & 1) == 0);
            if (k.in.size() - 12 < size)
                continue;
            dovaload::Result r;
            ok = dovaload::detail::check_reply(k, k.in.data(), 12 + size, r);
            break;
        }
        close(fd);
        if (!ok)
            return false;
    }
    t.calls += conns;
    t.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return true;
}

void open_serially(benchmark::State &state, Server *s, uint32_t conns)
{
    Tally &t = g_serial_tally[{s->name, conns}];
    for (auto _ : state) {
        const double before = t.seconds;
        if (!open_call_close(s, conns, t)) {
            state.SkipWithError("a call on a fresh connection failed");
            break;
        }
        state.SetIterationTime(t.seconds - before);
    }
    state.counters["calls/s"] = t.seconds > 0 ? t.calls / t.seconds : 0;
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
    // The servers on one processor, the client's threads on another, as in
    // the other remote benchmarks (--no_pin: the scheduler's choice).
    const int client_cpu = placement::peers_here(argc, argv);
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
    placement::client_here(client_cpu);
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

    const uint32_t opens[] = {10000};
    for (uint32_t n : opens)
        for (Server &s : servers)
            if (s.up)
                benchmark::RegisterBenchmark(
                    (std::string("open/") + s.name + "_server/conns:" + std::to_string(n)).c_str(),
                    [&s, n](benchmark::State &st) { open_and_call(st, &s, n); })
                    ->UseManualTime()
                    ->Unit(benchmark::kMillisecond);
    for (uint32_t n : opens)
        for (Server &s : servers)
            if (s.up)
                benchmark::RegisterBenchmark(
                    (std::string("open_serial/") + s.name + "_server/conns:" + std::to_string(n))
                        .c_str(),
                    [&s, n](benchmark::State &st) { open_serially(st, &s, n); })
                    ->UseManualTime()
                    ->Unit(benchmark::kMillisecond);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    print_table("clients", g_tally, sizes);
    print_table("idle", g_idle_tally, idles);
    print_table("opened", g_open_tally, opens);
    print_table("serially", g_serial_tally, opens);
    for (Server &s : servers)
        s.proc.stop();
    return 0;
}
