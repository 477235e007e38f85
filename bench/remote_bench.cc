// A DOVA client calling a DOVA server in another process on loopback,
// beside a raw TCP ping-pong of the same sizes written here: a null call,
// 64 KiB and 1 MiB octet-sequence echoes and a 1,000-element sequence of
// structs; then 10,000 idle connections to one server and the memory each
// costs it.  The ratios are printed at the end.
#include "remote.h"

#include <CORBA.h>
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "remote/spawn.h"
#include "bench_args.h"
#include "paired.h"
#include "placement.h"
#include "raw_pingpong.h"

using namespace CORBA;

namespace {

// Mean ns per call, by row: the least over repetitions
// (--benchmark_repetitions), which a loaded machine disturbs least.
std::map<std::string, double> g_ns;
// CPU ns per call of both processes (client and server, or the raw pair),
// by row, from the same repetition as g_ns: what a loaded machine's
// scheduling delays do not inflate.
std::map<std::string, double> g_cpu;

// Fields 3 to 15 of a process's /proc stat line (index i is field i + 3),
// or none.
std::vector<double> stat_fields(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const size_t close = s.rfind(')');
    std::vector<double> v;
    if (close == std::string::npos)
        return v;
    std::istringstream in(s.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 15 && in >> field; ++i)
        v.push_back(i == 3 ? 0 : std::stod(field));
    return v;
}

// User and system time a process used so far.
double cpu_ns(pid_t pid)
{
    const std::vector<double> v = stat_fields(pid);
    if (v.size() < 13)
        return 0;
    return (v[11] + v[12]) * 1e9 / double(sysconf(_SC_CLK_TCK));  // utime, stime
}

// Minor page faults of a process so far: fresh pages it touched.
double faults(pid_t pid)
{
    const std::vector<double> v = stat_fields(pid);
    return v.size() < 13 ? 0 : v[7];
}

double self_faults()
{
    rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_minflt);
}


// Wall and CPU time of one measured loop.
struct Meter {
    pid_t peer;
    std::chrono::steady_clock::time_point t0;
    double c0, f0;
    explicit Meter(pid_t p)
        : peer(p), t0(std::chrono::steady_clock::now()), c0(paired::process_cpu_ns() + cpu_ns(p)),
          f0(self_faults() + faults(p))
    {
    }
    void done(const std::string &row, benchmark::State &state) const
    {
        const double n = double(state.iterations());
        const double wall =
            std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0)
                .count() /
            n;
        const double cpu = (paired::process_cpu_ns() + cpu_ns(peer) - c0) / n;
        auto it = g_ns.find(row);
        if (it == g_ns.end() || wall < it->second) {
            g_ns[row] = wall;
            g_cpu[row] = cpu;
        }
        state.counters["cpu_ns_both"] = cpu;
        // Fresh pages per call of both processes: what returning memory to
        // the system after each call costs, free of the machine's load.
        state.counters["faults_both"] = (self_faults() + faults(peer) - f0) / n;
    }
};

dovatest::ServerProcess &server()
{
    static dovatest::ServerProcess s;
    static bool started =
        s.start(REMOTE_SERVER, {"-ORBIIOPVersion", "1.2", "-ORBIIOPAddr", "inet:127.0.0.1:0"});
    (void)started;
    return s;
}

Remote::Everything_ptr everything()
{
    static Remote::Everything_ptr e = [] {
        static char a0[] = "remote_bench", a1[] = "-ORBGIOPVersion", a2[] = "1.2",
                    a3[] = "-ORBNoIIOPServer";
        static char *argv[] = {a0, a1, a2, a3, nullptr};
        int argc = 4;
        ORB_ptr orb = ORB_init(argc, argv, "");
        Object_var o = orb->string_to_object(server().refs["everything"].c_str());
        return Remote::Everything::_narrow(o.in());
    }();
    return e;
}

void raw_row(benchmark::State &state, const char *row, uint32_t size)
{
    rawpp::Exchange raw(size);
    Meter m(rawpp::peer().child);
    for (auto _ : state)
        raw();
    m.done(row, state);
    state.SetBytesProcessed(int64_t(state.iterations()) * size * 2);
}

// Sizes of the GIOP 1.2 messages of each DOVA row (request + reply, halved),
// so that the raw rows move as many octets.
const uint32_t NULL_SIZE = 80;
const uint32_t ITEM_COUNT = 1000;

Remote::Items make_items()
{
    Remote::Items s;
    s.length(ITEM_COUNT);
    for (ULong i = 0; i < ITEM_COUNT; ++i) {
        s[i].id = Long(i);
        s[i].name = string_dup("item");
        s[i].weight = i * 0.5;
        s[i].tag.length(8);
    }
    return s;
}

void BM_Raw_Null(benchmark::State &s) { raw_row(s, "null", NULL_SIZE); }
void BM_Raw_64K(benchmark::State &s) { raw_row(s, "64k", 64 * 1024); }
void BM_Raw_1M(benchmark::State &s) { raw_row(s, "1m", 1024 * 1024); }
void BM_Raw_Items(benchmark::State &s) { raw_row(s, "items", ITEM_COUNT * 40); }

void dova_row(benchmark::State &state, const char *row, uint32_t bytes,
              const std::function<void()> &call)
{
    call();  // the connection and the code sets, once
    Meter m(server().pid());
    for (auto _ : state)
        call();
    m.done(std::string("dova-") + row, state);
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes * 2);
}

void BM_Dova_Null(benchmark::State &s)
{
    Remote::Everything_ptr e = everything();
    dova_row(s, "null", NULL_SIZE, [e] { e->ping(); });
}

void octet_row(benchmark::State &s, const char *row, ULong n)
{
    Remote::Everything_ptr e = everything();
    Remote::Octets o;
    o.length(n);
    dova_row(s, row, n, [&] {
        Remote::Octets_var r = e->echo(o);
        benchmark::DoNotOptimize(r->length());
    });
}

void BM_Dova_64K(benchmark::State &s) { octet_row(s, "64k", 64 * 1024); }
void BM_Dova_1M(benchmark::State &s) { octet_row(s, "1m", 1024 * 1024); }

void BM_Dova_Items(benchmark::State &s)
{
    Remote::Everything_ptr e = everything();
    Remote::Items items = make_items();
    dova_row(s, "items", ITEM_COUNT * 40, [&] {
        Remote::Items_var r = e->echo_items(items);
        benchmark::DoNotOptimize(r->length());
    });
}

long rss_kib(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.compare(0, 6, "VmRSS:") == 0)
            return std::stol(line.substr(6));
    return -1;
}

// 10,000 idle connections to one server: what each costs the server.
void BM_IdleConnections(benchmark::State &state)
{
    const int n = 10000;
    everything()->ping();
    const std::string ref = server().refs["everything"];
    Object_var o = CORBA::ORB_instance("dova-local-orb")->string_to_object(ref.c_str());
    const DOVA::InetAddress *ia = dynamic_cast<const DOVA::InetAddress *>(
        o->_ior()->addr(IORProfile::TAG_INTERNET_IOP));
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(ia->port());
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (auto _ : state) {
        const long before = rss_kib(server().pid());
        std::vector<int> socks;
        for (int i = 0; i < n; ++i) {
            int s = socket(AF_INET, SOCK_STREAM, 0);
            if (s < 0 || connect(s, reinterpret_cast<sockaddr *>(&sin), sizeof(sin)) != 0) {
                state.SkipWithError("cannot open 10,000 connections");
                break;
            }
            socks.push_back(s);
        }
        // A call after the connects: the server has accepted them all.
        everything()->ping();
        usleep(200000);
        everything()->ping();
        const long after = rss_kib(server().pid());
        state.counters["connections"] = double(socks.size());
        state.counters["bytes_per_connection"] =
            socks.empty() ? 0 : double(after - before) * 1024.0 / double(socks.size());
        // A later repetition reuses what the connections closed before
        // left free, and measures almost nothing: the largest figure (the
        // first) is the cost.
        const double per = state.counters["bytes_per_connection"];
        if (!g_ns.count("idle-bytes") || per > g_ns["idle-bytes"])
            g_ns["idle-bytes"] = per;
        for (int s : socks)
            close(s);
    }
}

BENCHMARK(BM_Raw_Null);
BENCHMARK(BM_Dova_Null);
BENCHMARK(BM_Raw_64K);
BENCHMARK(BM_Dova_64K);
BENCHMARK(BM_Raw_1M);
BENCHMARK(BM_Dova_1M);
BENCHMARK(BM_Raw_Items);
BENCHMARK(BM_Dova_Items);
BENCHMARK(BM_IdleConnections)->Iterations(1);

// Each DOVA row and its raw ping-pong in paired rounds (see paired.h): the
// figures the goals are judged on.  The best repetitions above, taken
// apart, compare moments of different load on a shared machine.
void paired_rows(int rounds)
{
    struct Row {
        const char *name;
        uint32_t raw_size;
        std::function<void()> dova;
    };
    Remote::Everything_ptr e = everything();
    Remote::Octets o64, o1m;
    o64.length(64 * 1024);
    o1m.length(1024 * 1024);
    const Remote::Items items = make_items();
    const Row rows[] = {
        {"null", NULL_SIZE, [e] { e->ping(); }},
        {"64k", 64 * 1024, [&] { Remote::Octets_var r = e->echo(o64); }},
        {"1m", 1024 * 1024, [&] { Remote::Octets_var r = e->echo(o1m); }},
        {"items", ITEM_COUNT * 40, [&] { Remote::Items_var r = e->echo_items(items); }},
    };
    std::printf("\nThe same in %d paired rounds (time ratio dova/raw by round: median and "
                "quartiles; goal: null <= 1.05, 64 KiB and 1 MiB throughput >= 0.85):\n",
                rounds);
    for (const Row &row : rows) {
        rawpp::Exchange exchange(row.raw_size);
        const std::function<void()> raw = [&] { exchange(); };
        // Batches of about 20 ms, from a first timing of each side.
        const paired::Result r = paired::run(rounds, paired::batch_for(row.dova), row.dova,
                                             paired::batch_for(raw), raw);
        std::printf("  %-6s time x%.3f  throughput x%.3f  (time quartiles x%.3f .. x%.3f; dova "
                    "slower in %d of %d; client cpu per call: dova %.1f us, raw %.1f us)\n",
                    row.name, r.median, 1 / r.median, r.low, r.high, r.behind, r.rounds,
                    r.row_cpu_ns / 1e3, r.ref_cpu_ns / 1e3);
    }
}

}  // namespace

// --null_calls=N (--echo_calls=N: 1 MiB echoes; --items_calls=N: echoes
// of the 1,000 structs): N calls after a warm one
// and nothing else, the server then stopped by SIGTERM so that a profiler
// running both processes (valgrind --trace-children=yes, strace -f) writes
// out each side; two runs with different N give the cost of one call by
// difference.
int calls(long n, ULong echo, bool items = false)
{
    Remote::Everything_ptr e = everything();
    Remote::Octets o;
    o.length(echo);
    const Remote::Items s = items ? make_items() : Remote::Items();
    for (long i = 0; i <= n; ++i) {
        if (items) {
            Remote::Items_var r = e->echo_items(s);
        } else if (echo) {
            Remote::Octets_var r = e->echo(o);
        } else {
            e->ping();
        }
    }
    server().terminate(60000);
    return 0;
}

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--null_calls=", 13) == 0)
            return calls(std::atol(argv[i] + 13), 0);
        else if (std::strncmp(argv[i], "--echo_calls=", 13) == 0)
            return calls(std::atol(argv[i] + 13), 1024 * 1024);
        else if (std::strncmp(argv[i], "--items_calls=", 14) == 0)
            return calls(std::atol(argv[i] + 14), 0, true);
    rlimit rl;
    getrlimit(RLIMIT_NOFILE, &rl);
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
    const int rounds = paired::rounds_arg(argc, argv, 31);
    // The raw echo child and the DOVA server start on the peers' processor
    // (the child first, so that it holds none of the server's descriptors).
    const int client_cpu = placement::peers_here(argc, argv);
    rawpp::peer();
    server();
    placement::client_here(client_cpu);
    benchargs::initialize(argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\nDOVA against raw TCP (time ratio; goal: null <= 1.05, 64 KiB and 1 MiB "
                "throughput >= 0.85 of raw):\n");
    for (const char *row : {"null", "64k", "1m", "items"}) {
        if (!g_ns.count(row) || !g_ns.count(std::string("dova-") + row))
            continue;
        const double r = g_ns[std::string("dova-") + row] / g_ns[row];
        const std::string d = std::string("dova-") + row;
        std::printf("  %-6s dova %10.0f ns  raw %10.0f ns  time x%.3f  throughput x%.3f"
                    "  (cpu of both: dova %.0f ns, raw %.0f ns, x%.3f)\n",
                    row, g_ns[d], g_ns[row], r, 1.0 / r, g_cpu[d], g_cpu[row],
                    g_cpu[row] > 0 ? g_cpu[d] / g_cpu[row] : 0.0);
    }
    if (g_ns.count("idle-bytes"))
        std::printf("  idle connections: %.0f bytes each at the server (goal < 16384)\n",
                    g_ns["idle-bytes"]);
    if (rounds > 0)
        paired_rows(rounds);
    benchmark::Shutdown();
    server().stop();
    return 0;
}
