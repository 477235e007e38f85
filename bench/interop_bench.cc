// Remote calls over loopback TCP between DOVA and the stock ORB (omniORB):
// a null call, a flood of one-way calls and echoes of 64-octet, 64 KiB and
// 1 MiB octet sequences, from the
// client ORB this program is built with (omniORB with INTEROP_OMNIORB,
// DOVA without) to the omniORB server and to the DOVA server, so that each
// run shows DOVA beside omniORB.  The servers are the interop tests'
// programs, started here on system-chosen loopback ports.  Then each of
// these rows and a raw TCP ping-pong of the same size in paired rounds, so
// that the two programs' runs put all four client/server pairings against
// one yardstick by one method.
#include "peer.h"
#include "remote/spawn.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "paired.h"
#include "placement.h"
#include "raw_pingpong.h"

namespace {

#ifdef INTEROP_OMNIORB
const char *const CLIENT = "omniORB";
#else
const char *const CLIENT = "DOVA";
#endif

struct Server {
    const char *name;
    std::string program;
    std::vector<std::string> args;
    dovatest::ServerProcess proc;
    Interop::Peer_var peer;
};

void null_call(benchmark::State &state, Interop::Peer_ptr p)
{
    for (auto _ : state)
        p->ping();
}

Interop::Octets patterned(CORBA::ULong n)
{
    Interop::Octets in;
    in.length(n);
    for (CORBA::ULong i = 0; i < n; ++i)
        in[i] = peer::pattern(i);
    return in;
}

void echo(benchmark::State &state, Interop::Peer_ptr p, CORBA::ULong n)
{
    const Interop::Octets in = patterned(n);
    for (auto _ : state) {
        Interop::Octets_var out = p->echo_octets(in);
        if (out->length() != n) {
            state.SkipWithError("the echo came back with another length");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 2 * n);
}

// A flood of one-way calls, each batch closed by a two-way call, so that
// the client cannot run far ahead of the server.  A server that hands a
// connection's requests to several threads may answer it before the last
// one-way calls are counted, so the total is checked at the end.
void oneway_flood(benchmark::State &state, Interop::Peer_ptr p)
{
    const CORBA::ULong batch = 100;
    const char *who = "oneway_flood";
    CORBA::LongLong want = p->total(who);
    for (auto _ : state) {
        for (CORBA::ULong i = 0; i < batch; ++i)
            p->add(who, 1);
        want += batch;
        benchmark::DoNotOptimize(p->total(who));
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * batch);
    for (int tries = 0; p->total(who) != want; ++tries) {
        if (tries == 100) {
            state.SkipWithError("one-way calls were lost");
            break;
        }
        usleep(10000);
    }
}

// Each server's null call and echoes beside the raw ping-pong (see
// paired.h and raw_pingpong.h), in batches of about 20 ms.  The raw
// exchange beside the null call moves 80 octets each way, about a GIOP 1.2
// request and reply halved; beside an echo, the sequence's octets (and
// for the 64-octet echo, those 80 octets besides).
void paired_rows(int rounds, Server *servers, size_t count)
{
    struct Row {
        const char *name;
        CORBA::ULong size;  // octets echoed; 0 for the null call
        uint32_t raw_size;
    };
    const Row rows[] = {{"null", 0, 80}, {"echo_64", 64, 64 + 80},
                        {"echo_64KiB", 64u << 10, 64u << 10},
                        {"echo_1MiB", 1u << 20, 1u << 20}};
    std::printf("\nPaired rounds against raw TCP: %d rounds (time ratio call/raw by round: "
                "median, quartiles, rounds the call was slower)\n",
                rounds);
    std::printf("  %-8s %-8s %-11s %8s  %-20s %-10s %s\n", "client", "server", "row", "median",
                "quartiles", "slower", "client cpu us/call: call, raw");
    for (size_t i = 0; i < count; ++i) {
        Server &s = servers[i];
        if (CORBA::is_nil(s.peer.in()))
            continue;
        Interop::Peer_ptr p = s.peer.in();
        for (const Row &row : rows) {
            const Interop::Octets in = patterned(row.size);
            bool ok = true;
            const std::function<void()> call = [&] {
                if (row.size == 0) {
                    p->ping();
                } else {
                    Interop::Octets_var out = p->echo_octets(in);
                    ok = ok && out->length() == row.size;
                }
            };
            rawpp::Exchange exchange(row.raw_size);
            const std::function<void()> raw = [&] { exchange(); };
            std::printf("  %-8s %-8s %-11s ", CLIENT, s.name, row.name);
            try {
                const paired::Result r = paired::run(rounds, paired::batch_for(call), call,
                                                     paired::batch_for(raw), raw);
                if (!ok) {
                    std::printf("the echo came back with another length\n");
                } else {
                    char quartiles[48];
                    std::snprintf(quartiles, sizeof(quartiles), "x%.3f .. x%.3f", r.low, r.high);
                    std::printf("  x%.3f  %-20s %2d of %-4d %8.1f %8.1f\n", r.median, quartiles,
                                r.behind, r.rounds, r.row_cpu_ns / 1e3, r.ref_cpu_ns / 1e3);
                }
            } catch (const CORBA::Exception &ex) {
                std::printf("the call failed (%s)\n", ex._rep_id());
            }
            std::fflush(stdout);
        }
    }
}

}  // namespace

int main(int argc, char **argv)
{
    const int rounds = paired::rounds_arg(argc, argv, 31);
    // The echoing child and the servers start on the peers' processor, the
    // child first and all before the ORB, so that the child shares none of
    // their threads or sockets and no ORB thread is left on the peers'
    // processor.
    const int client_cpu = placement::peers_here(argc, argv);
    if (rounds > 0)
        rawpp::peer();
    const std::string big = "67108864";
#ifdef INTEROP_OMNIORB
    const char *orb_args[] = {"interop_bench", "-ORBgiopMaxMsgSize", "67108864", nullptr};
#else
    const char *orb_args[] = {"interop_bench", "-ORBNoIIOPServer", "-ORBGIOPVersion", "1.2",
                              "-ORBGIOPMaxSize", "67108864", nullptr};
#endif
    Server servers[] = {
        {"omniORB", OMNI_SERVER,
         {"-ORBendPoint", "giop:tcp:127.0.0.1:", "-ORBgiopMaxMsgSize", big},
         {},
         {}},
        {"DOVA", DOVA_SERVER,
         {"-ORBIIOPAddr", "inet:127.0.0.1:0", "-ORBIIOPVersion", "1.2", "-ORBGIOPMaxSize", big},
         {},
         {}},
    };
    bool started[sizeof(servers) / sizeof(servers[0])];
    for (size_t i = 0; i < sizeof(servers) / sizeof(servers[0]); ++i) {
        Server &s = servers[i];
        started[i] = s.proc.start(s.program, s.args) && s.proc.refs.count("peer");
        if (!started[i])
            fprintf(stderr, "interop_bench: the %s server did not start; its rows are left out\n",
                    s.name);
    }
    placement::client_here(client_cpu);
    int orb_argc = int(sizeof(orb_args) / sizeof(orb_args[0])) - 1;
    CORBA::ORB_var orb = CORBA::ORB_init(orb_argc, const_cast<char **>(orb_args));

    for (size_t i = 0; i < sizeof(servers) / sizeof(servers[0]); ++i) {
        Server &s = servers[i];
        if (!started[i])
            continue;
        try {
            CORBA::Object_var o = orb->string_to_object(s.proc.refs["peer"].c_str());
            s.peer = Interop::Peer::_narrow(o);
            s.peer->ping();
        } catch (const CORBA::Exception &ex) {
            fprintf(stderr, "interop_bench: cannot call the %s server (%s); its rows are left out\n",
                    s.name, ex._rep_id());
            s.peer = Interop::Peer::_nil();
            continue;
        }
        const std::string row = std::string(CLIENT) + "_client/" + s.name + "_server/";
        Interop::Peer_ptr p = s.peer.in();
        // Wall time: the server's share of a call is not this process's CPU.
        benchmark::RegisterBenchmark((row + "null").c_str(),
                                     [p](benchmark::State &st) { null_call(st, p); })
            ->UseRealTime();
        benchmark::RegisterBenchmark((row + "oneway_x100").c_str(),
                                     [p](benchmark::State &st) { oneway_flood(st, p); })
            ->UseRealTime();
        benchmark::RegisterBenchmark((row + "echo_64").c_str(),
                                     [p](benchmark::State &st) { echo(st, p, 64); })
            ->UseRealTime();
        benchmark::RegisterBenchmark((row + "echo_64KiB").c_str(),
                                     [p](benchmark::State &st) { echo(st, p, 64u << 10); })
            ->UseRealTime();
        benchmark::RegisterBenchmark((row + "echo_1MiB").c_str(),
                                     [p](benchmark::State &st) { echo(st, p, 1u << 20); })
            ->UseRealTime();
    }

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (rounds > 0)
        paired_rows(rounds, servers, sizeof(servers) / sizeof(servers[0]));
    benchmark::Shutdown();
    for (Server &s : servers) {
        s.peer = Interop::Peer::_nil();
        s.proc.stop();
    }
    orb->destroy();
    return 0;
}
