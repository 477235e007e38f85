// Remote calls over loopback TCP between DOVA and the stock ORB (omniORB):
// a null call and echoes of 64 KiB and 1 MiB octet sequences, from the
// client ORB this program is built with (omniORB with INTEROP_OMNIORB,
// DOVA without) to the omniORB server and to the DOVA server, so that each
// run shows DOVA beside omniORB.  The servers are the interop tests'
// programs, started here on system-chosen loopback ports.
#include "peer.h"
#include "remote/spawn.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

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

void echo(benchmark::State &state, Interop::Peer_ptr p, CORBA::ULong n)
{
    Interop::Octets in;
    in.length(n);
    for (CORBA::ULong i = 0; i < n; ++i)
        in[i] = peer::pattern(i);
    for (auto _ : state) {
        Interop::Octets_var out = p->echo_octets(in);
        if (out->length() != n) {
            state.SkipWithError("the echo came back with another length");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 2 * n);
}

}  // namespace

int main(int argc, char **argv)
{
    const std::string big = "67108864";
#ifdef INTEROP_OMNIORB
    const char *orb_args[] = {"interop_bench", "-ORBgiopMaxMsgSize", "67108864", nullptr};
#else
    const char *orb_args[] = {"interop_bench", "-ORBNoIIOPServer", "-ORBGIOPVersion", "1.2",
                              "-ORBGIOPMaxSize", "67108864", nullptr};
#endif
    int orb_argc = int(sizeof(orb_args) / sizeof(orb_args[0])) - 1;
    CORBA::ORB_var orb = CORBA::ORB_init(orb_argc, const_cast<char **>(orb_args));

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
    for (Server &s : servers) {
        if (!s.proc.start(s.program, s.args) || !s.proc.refs.count("peer")) {
            fprintf(stderr, "interop_bench: the %s server did not start; its rows are left out\n",
                    s.name);
            continue;
        }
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
        benchmark::RegisterBenchmark((row + "echo_64KiB").c_str(),
                                     [p](benchmark::State &st) { echo(st, p, 64u << 10); })
            ->UseRealTime();
        benchmark::RegisterBenchmark((row + "echo_1MiB").c_str(),
                                     [p](benchmark::State &st) { echo(st, p, 1u << 20); })
            ->UseRealTime();
    }

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (Server &s : servers) {
        s.peer = Interop::Peer::_nil();
        s.proc.stop();
    }
    orb->destroy();
    return 0;
}
