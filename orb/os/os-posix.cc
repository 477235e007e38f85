// The POSIX side of the small OS layer: process mutex, clocks, process id.
#include "os-misc.h"

#include <dova/logger.h>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

// Constant-initialised, so the mutex is usable from the first static
// constructor on, whatever order the linker puts the units in.
ProcessMutex OSMisc::SignalMutex;

namespace {
// Its address names the thread to the process mutex.
thread_local char t_self;
}  // namespace

bool ProcessMutex::try_lock() {
    const void *me = &t_self;
    if (_owner.load(std::memory_order_relaxed) == me) {
        ++_depth;
        return true;
    }
    int free = 0;
    if (!_state.compare_exchange_strong(free, 1, std::memory_order_acquire,
                                        std::memory_order_relaxed))
        return false;
    _owner.store(me, std::memory_order_relaxed);
    _depth = 1;
    return true;
}

void ProcessMutex::lock() {
    if (try_lock())
        return;
    wait_for_it();
    _owner.store(&t_self, std::memory_order_relaxed);
    _depth = 1;
}

// Marks the word contended and sleeps until a release finds it so; the
// thread that takes it this way leaves it marked, so that its own release
// wakes the next sleeper.
void ProcessMutex::wait_for_it() {
    while (_state.exchange(2, std::memory_order_acquire) != 0)
        syscall(SYS_futex, reinterpret_cast<int *>(&_state), FUTEX_WAIT_PRIVATE, 2, nullptr,
                nullptr, 0);
}

void ProcessMutex::unlock() {
    DOVA_ASSERT(_owner.load(std::memory_order_relaxed) == &t_self && _depth > 0);
    if (--_depth > 0)
        return;
    _owner.store(nullptr, std::memory_order_relaxed);
    if (_state.exchange(0, std::memory_order_release) == 2)
        syscall(SYS_futex, reinterpret_cast<int *>(&_state), FUTEX_WAKE_PRIVATE, 1, nullptr,
                nullptr, 0);
}

void OSMisc::_init() {
    // Nothing to create: the one mutex of the process exists from load on,
    // so repeated calls (every ORB_init makes one) all see the same one.
}

void OSMisc::block_sigs(CORBA::Short &) { SignalMutex.lock(); }

void OSMisc::restore_sigs(CORBA::Short &) { SignalMutex.unlock(); }

struct timeval OSMisc::gettime() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    struct timeval tv;
    tv.tv_sec = ts.tv_sec;
    tv.tv_usec = (ts.tv_nsec / 1000000) * 1000;
    return tv;
}

CORBA::LongLong OSMisc::monotonic_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return CORBA::LongLong(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

CORBA::Long OSMisc::getpid() { return CORBA::Long(::getpid()); }
