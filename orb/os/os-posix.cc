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

// Marks the word contended and sleeps until a release finds it so; the
// thread that takes it this way leaves it marked, so that its own release
// wakes the next sleeper.
void ProcessMutex::wait_for_it() {
    while (_state.exchange(2, std::memory_order_acquire) != 0)
        syscall(SYS_futex, reinterpret_cast<int *>(&_state), FUTEX_WAIT_PRIVATE, 2, nullptr,
                nullptr, 0);
}

void ProcessMutex::wake_one() {
    syscall(SYS_futex, reinterpret_cast<int *>(&_state), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr,
            0);
}

void OSMisc::_init() {
    // Nothing to create: the one mutex of the process exists from load on,
    // so repeated calls (every ORB_init makes one) all see the same one.
}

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
