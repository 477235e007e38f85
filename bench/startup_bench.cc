// Start-up of the ORB this program is built with (omniORB with
// INTEROP_OMNIORB, DOVA without), one program per ORB so that
// bench/paired_programs.py times the same row of both in paired rounds:
//
//   <ORB>/orb_init       ORB_init alone, with the default options, as a
//                        program meets it: the first one of a fresh
//                        process (startup_child times its own ORB_init)
//   <ORB>/orb_init_again ORB_init again in this process after a destroy
//                        (each iteration times ORB_init; the destroy
//                        after it is not timed)
//   <ORB>/process_init   a fresh process (startup_child) that initialises
//                        the ORB and exits
//   <ORB>/process_poa    a fresh process that initialises the ORB,
//                        activates an object in the root POA, activates
//                        its manager and exits
//
// The program and the processes it starts run on one processor (see
// placement.h; --no_pin leaves them to the scheduler).
#ifdef INTEROP_OMNIORB
#include <omniORB4/CORBA.h>
#else
#include <CORBA.h>
#endif

#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "placement.h"
#include "remote/spawn.h"

namespace {

#ifdef INTEROP_OMNIORB
const char *const ORB_NAME = "omniORB";
#else
const char *const ORB_NAME = "DOVA";
#endif

void orb_init_again(benchmark::State &state)
{
    for (auto _ : state) {
        int argc = 1;
        char name[] = "startup_bench";
        char *argv[] = {name, nullptr};
        const auto t0 = std::chrono::steady_clock::now();
        CORBA::ORB_var orb = CORBA::ORB_init(argc, argv);
        const auto t1 = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        orb->destroy();
    }
}

// One run of the child to its end, with the ORB_init time it reports;
// false when it did not exit with 0 or reported nothing.
bool run_child(bool init_only, double &init_seconds)
{
    std::vector<std::string> args;
    if (init_only)
        args.push_back("--init-only");
    pid_t pid;
    const int out = dovatest::spawn_with_output(STARTUP_CHILD, args, pid);
    if (out < 0)
        return false;
    char text[64];
    size_t got = 0;
    for (ssize_t n; got < sizeof(text) - 1 && (n = read(out, text + got, sizeof(text) - 1 - got)) > 0;)
        got += size_t(n);
    close(out);
    text[got] = 0;
    int status = 0;
    const bool ok = waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    init_seconds = std::atof(text) / 1e9;
    return ok && got > 0;
}

// Fresh processes; with time_init, each iteration's time is the child's
// ORB_init alone.
void process(benchmark::State &state, bool init_only, bool time_init)
{
    for (auto _ : state) {
        double init = 0;
        if (!run_child(init_only, init)) {
            state.SkipWithError("the child process failed");
            break;
        }
        if (time_init)
            state.SetIterationTime(init);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    placement::client_here(placement::peers_here(argc, argv));
    const std::string row = std::string(ORB_NAME) + "/";
    benchmark::RegisterBenchmark((row + "orb_init").c_str(),
                                 [](benchmark::State &st) { process(st, true, true); })
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((row + "orb_init_again").c_str(), orb_init_again)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((row + "process_init").c_str(),
                                 [](benchmark::State &st) { process(st, true, false); })
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((row + "process_poa").c_str(),
                                 [](benchmark::State &st) { process(st, false, false); })
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
