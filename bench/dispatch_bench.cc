// Cost of one dispatcher turn with many idle descriptors and timers: it
// should be what poll() itself costs for the descriptors, and not grow with
// the number of pending timers.
#include "select_dispatcher.h"

#include <benchmark/benchmark.h>

#include <vector>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using CORBA::Dispatcher;
using CORBA::DispatcherCallback;
using DOVA::SelectDispatcher;

struct Counter : DispatcherCallback {
    long calls = 0;
    void callback(Dispatcher *, Dispatcher::Event) override { ++calls; }
};

// Idle descriptors shared by all benchmarks: both ends of socket pairs that
// nobody writes to, plus one pipe that always has data.
class Fds {
public:
    static Fds &get() {
        static Fds fds;
        return fds;
    }
    // False when the process cannot have that many descriptors.
    bool reserve(size_t n) {
        while (_idle.size() < n) {
            int s[2];
            if (::socketpair(AF_UNIX, SOCK_STREAM, 0, s) != 0)
                return false;
            _idle.push_back(s[0]);
            _idle.push_back(s[1]);
        }
        return true;
    }
    int idle(size_t i) const { return _idle[i]; }
    int ready() const { return _ready[0]; }

private:
    Fds() {
        struct rlimit rl;
        if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
            rl.rlim_cur = rl.rlim_max;
            setrlimit(RLIMIT_NOFILE, &rl);
        }
        if (::pipe(_ready) == 0 && ::write(_ready[1], "x", 1) != 1)
            _ready[0] = -1;
    }
    std::vector<int> _idle;
    int _ready[2] = {-1, -1};
};

const CORBA::ULong kFarAway = 3600 * 1000;  // timers that never come due

bool setup(benchmark::State &state, SelectDispatcher &d, Counter &idle_cb,
           Counter &timer_cb, size_t sockets, size_t timers) {
    Fds &fds = Fds::get();
    if (!fds.reserve(sockets) || fds.ready() < 0) {
        state.SkipWithError("not enough descriptors (raise RLIMIT_NOFILE)");
        return false;
    }
    for (size_t i = 0; i < sockets; ++i)
        d.rd_event(&idle_cb, fds.idle(i));
    for (size_t i = 0; i < timers; ++i)
        d.tm_event(&timer_cb, kFarAway + CORBA::ULong(i % 1000));
    return true;
}

// One turn: `sockets` idle descriptors and `timers` pending timers
// registered, one descriptor ready.
void BM_TurnOneReady(benchmark::State &state) {
    const size_t sockets = size_t(state.range(0));
    const size_t timers = size_t(state.range(1));
    Counter idle_cb, timer_cb, ready_cb;
    SelectDispatcher d;
    if (!setup(state, d, idle_cb, timer_cb, sockets, timers))
        return;
    d.rd_event(&ready_cb, Fds::get().ready());
    for (auto _ : state)
        d.run(false);
    if (ready_cb.calls != long(state.iterations()) || idle_cb.calls ||
        timer_cb.calls)
        state.SkipWithError("wrong callbacks");
    d.remove(&ready_cb, Dispatcher::EvAll);
    d.remove(&idle_cb, Dispatcher::EvAll);
    d.remove(&timer_cb, Dispatcher::EvAll);
}
BENCHMARK(BM_TurnOneReady)
    ->ArgNames({"sockets", "timers"})
    ->Args({0, 0})
    ->Args({0, 10000})
    ->Args({0, 100000})
    ->Args({100, 10000})
    ->Args({1000, 10000})
    ->Args({10000, 0})
    ->Args({10000, 10000});

// What poll() alone costs for the same array (sockets idle + one ready).
void BM_RawPoll(benchmark::State &state) {
    const size_t sockets = size_t(state.range(0));
    Fds &fds = Fds::get();
    if (!fds.reserve(sockets) || fds.ready() < 0) {
        state.SkipWithError("not enough descriptors (raise RLIMIT_NOFILE)");
        return;
    }
    // Same order as the dispatcher's array: wake-up, idle ones, ready one.
    std::vector<struct pollfd> pfds;
    pfds.push_back({-1, POLLIN, 0});
    for (size_t i = 0; i < sockets; ++i)
        pfds.push_back({fds.idle(i), POLLIN, 0});
    pfds.push_back({fds.ready(), POLLIN, 0});
    for (auto _ : state)
        benchmark::DoNotOptimize(::poll(pfds.data(), pfds.size(), 0));
}
BENCHMARK(BM_RawPoll)->ArgName("sockets")->Arg(0)->Arg(100)->Arg(1000)->Arg(10000);

// A bounded wait that completes before its time-out: arm and cancel a timer
// (what CORBA::Timeout does) among many pending ones.
void BM_TimeoutArmCancel(benchmark::State &state) {
    Counter idle_cb, timer_cb;
    SelectDispatcher d;
    if (!setup(state, d, idle_cb, timer_cb, 0, size_t(state.range(0))))
        return;
    for (auto _ : state) {
        CORBA::Timeout t(&d, 5000);
        benchmark::DoNotOptimize(t.done());
    }
    d.remove(&timer_cb, Dispatcher::EvAll);
}
BENCHMARK(BM_TimeoutArmCancel)->ArgName("timers")->Arg(0)->Arg(10000)->Arg(100000);

// A turn that fires one zero-delay timer (the deferred-request pattern) with
// many idle descriptors and timers registered.
void BM_TurnZeroDelayTimer(benchmark::State &state) {
    Counter idle_cb, timer_cb, zero_cb;
    SelectDispatcher d;
    if (!setup(state, d, idle_cb, timer_cb, size_t(state.range(0)),
               size_t(state.range(1))))
        return;
    for (auto _ : state) {
        d.tm_event(&zero_cb, 0);
        d.run(false);
    }
    if (zero_cb.calls != long(state.iterations()))
        state.SkipWithError("wrong callbacks");
    d.remove(&idle_cb, Dispatcher::EvAll);
    d.remove(&timer_cb, Dispatcher::EvAll);
}
BENCHMARK(BM_TurnZeroDelayTimer)
    ->ArgNames({"sockets", "timers"})
    ->Args({0, 10000})
    ->Args({10000, 10000});

// Registering and removing a descriptor while many others are registered
// (a connection opening and closing).
void BM_RegisterRemove(benchmark::State &state) {
    Counter idle_cb, timer_cb, conn_cb;
    SelectDispatcher d;
    const size_t sockets = size_t(state.range(0));
    if (!setup(state, d, idle_cb, timer_cb, sockets + 1, 0))
        return;
    d.remove(&idle_cb, Dispatcher::EvAll);
    for (size_t i = 0; i < sockets; ++i)
        d.rd_event(&idle_cb, Fds::get().idle(i));
    const int fd = Fds::get().idle(sockets);
    for (auto _ : state) {
        d.rd_event(&conn_cb, fd);
        d.wr_event(&conn_cb, fd);
        d.remove(&conn_cb, Dispatcher::EvAll);
    }
    d.remove(&idle_cb, Dispatcher::EvAll);
}
BENCHMARK(BM_RegisterRemove)->ArgName("sockets")->Arg(0)->Arg(10000);

}  // namespace
