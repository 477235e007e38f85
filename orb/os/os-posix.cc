// The POSIX side of the small OS layer: process mutex, clocks, process id.
#include "os-misc.h"

#include <dova/logger.h>

#include <time.h>
#include <unistd.h>

// Constant-initialised, so the mutex is usable from the first static
// constructor on, whatever order the linker puts the units in.
pthread_mutex_t OSMisc::SignalMutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

void OSMisc::_init() {
    // Nothing to create: the one mutex of the process exists from load on,
    // so repeated calls (every ORB_init makes one) all see the same one.
}

void OSMisc::block_sigs(CORBA::Short &) {
    int rc = pthread_mutex_lock(&SignalMutex);
    DOVA_ASSERT(rc == 0);
}

void OSMisc::restore_sigs(CORBA::Short &) {
    int rc = pthread_mutex_unlock(&SignalMutex);
    DOVA_ASSERT(rc == 0);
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
