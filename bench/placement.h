// Where a remote benchmark's processes run.  Left to the scheduler, each
// pair of processes (the client and the raw echo child, the client and an
// ORB server) is placed on its own: on one processor or on two, beside a
// busy neighbour or not.  On a shared machine the placement alone moves a
// loopback round trip by a third, and differently for each pair, so two
// rows run side by side would compare placements.  Here the peers all
// start on one processor and the client runs on another: every pair meets
// the same placement, and the ratios compare the code.
// --no_pin (taken out of the command line) leaves placement to the
// scheduler.
#ifndef DOVA_BENCH_PLACEMENT_H
#define DOVA_BENCH_PLACEMENT_H

#include <sched.h>

#include <cstdio>

#include "bench_args.h"

namespace placement {

inline bool pin_to(int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return sched_setaffinity(0, sizeof(set), &set) == 0;
}

// Moves this process to the peers' processor, so that the peers it starts
// from now on run there; returns the client's processor for client_here(),
// or -1 when placement is left alone (--no_pin, or fewer than two
// processors allowed).  The last two allowed processors are taken: the
// first ones take most of the machine's interrupts.
inline int peers_here(int &argc, char **argv)
{
    const bool pin = !benchargs::take_arg(argc, argv, "--no_pin");
    cpu_set_t set;
    if (!pin || sched_getaffinity(0, sizeof(set), &set) != 0)
        return -1;
    int peers = -1, client = -1;
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0 && client < 0; --cpu) {
        if (!CPU_ISSET(cpu, &set))
            continue;
        if (peers < 0)
            peers = cpu;
        else
            client = cpu;
    }
    if (client < 0 || !pin_to(peers))
        return -1;
    std::printf("Peers run on processor %d, the client on %d (--no_pin: the scheduler's "
                "choice).\n",
                peers, client);
    return client;
}

// Moves this process to its own processor, once its peers have started.
inline void client_here(int cpu)
{
    if (cpu >= 0)
        pin_to(cpu);
}

}  // namespace placement

#endif
