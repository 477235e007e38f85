// Runs both sides of the marshalling comparison and prints each row with
// the ratio of this library's time to the stock ORB's and whether the row
// meets its goal:
//   - rows through a marshaller, an Any or a TypeCode: at most 0.8x;
//   - flat sequences: no slower than the stock ORB, and in the host's byte
//     order at least 0.9x the speed of memcpy of the same octets (the copy
//     timed in the same process);
//   - allocations: an Any of the 1,000-element struct sequence at most one
//     per string (plus at most 32 for the buffer and the TypeCode), an Any
//     of a long at most one.
// Usage: marshal_compare [rounds] [dova-program omni-program]
//
// The flat rows copy megabytes and are bound by the memory system, which
// the other programs of a shared machine load unevenly: timed one whole
// program after the other, the same build gave ratios from 0.7x to 1.8x.
// So both programs are kept running and timed in turn row by row (the
// side that goes first alternating from round to round), on one CPU, and
// each row keeps its best round.  A round is two batches of each side
// (CMP_BATCHES), so the sides take turns often.  CMP_CPU=n picks the CPU,
// CMP_CPU=-1 leaves the placement to the system.
#include "driver.h"

#include <sched.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Result {
    double ns = 0;
    unsigned long long allocs = 0;  // per timed operation
    unsigned long long first = 0;   // of the first operation
    bool seen = false;
};
typedef std::map<std::string, Result> Results;

// Folds one answer into res (the best time of every round).
bool fold(const std::string &line, Results &res)
{
    std::istringstream l(line);
    std::string name;
    Result r;
    if (!(l >> name >> r.ns >> r.allocs >> r.first) || r.ns < 0)
        return false;
    Result &have = res[name];
    if (!have.seen) {
        have = r;
        have.seen = true;
    } else if (r.ns < have.ns) {
        have.ns = r.ns;
    }
    return true;
}

bool starts(const std::string &s, const char *p) { return s.compare(0, std::strlen(p), p) == 0; }

// Both sides on one CPU: the one this program starts on unless CMP_CPU says.
void pin()
{
    const char *env = std::getenv("CMP_CPU");
    const int cpu = env ? std::atoi(env) : sched_getcpu();
    if (cpu < 0)
        return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0)
        std::fprintf(stderr, "cannot keep to CPU %d: %s\n", cpu, std::strerror(errno));
}

}  // namespace

int main(int argc, char **argv)
{
    int rounds = argc > 1 ? std::atoi(argv[1]) : 6;
    if (rounds < 1)
        rounds = 1;
    const char *dova_prog = argc > 3 ? argv[2] : DOVA_CMP_PROGRAM;
    const char *omni_prog = argc > 3 ? argv[3] : OMNI_CMP_PROGRAM;
    pin();
    setenv("CMP_BATCHES", "2", 0);
    cmp::Served dova, omni;
    if (!dova.start(dova_prog) || !omni.start(omni_prog))
        return 1;
    Results d, o;
    // One round of one row on both sides.
    auto round = [&](const std::string &name, bool omni_first) {
        const bool both = omni.has(name);
        std::string a, b;
        if (both && omni_first && (!omni.ask(name, b) || !fold(b, o)))
            return false;
        if (!dova.ask(name, a) || !fold(a, d))
            return false;
        return !both || omni_first || (omni.ask(name, b) && fold(b, o));
    };
    for (const std::string &name : dova.names()) {
        // A flat row in the host's order is weighed against the copy of the
        // same octets: that copy is timed again beside it in every round,
        // so that both saw the same load.
        std::string copy;
        if (starts(name, "seq_") && name.find("_native") != std::string::npos)
            copy = "memcpy_" + name.substr(4, name.find('_', 4) - 4);
        for (int i = 0; i < rounds; ++i) {
            if (!round(name, i % 2 == 1))
                return 1;
            if (dova.has(copy) && !round(copy, i % 2 == 1))
                return 1;
        }
    }

    const unsigned long long strings = 1000;
    int missed = 0;
    std::printf("%-28s %11s %11s %6s %12s %12s  %s\n", "row", "DOVA ns", "omniORB ns", "ratio",
                "DOVA allocs", "omni allocs", "goal (allocs: per op/first op)");
    for (const std::string &name : dova.names()) {
        const Result &a = d[name];
        auto it = o.find(name);
        if (it == o.end())
            continue;
        const Result &b = it->second;
        const double ratio = a.ns / b.ns;
        char da[32], oa[32];
        std::snprintf(da, sizeof da, "%llu/%llu", a.allocs, a.first);
        std::snprintf(oa, sizeof oa, "%llu/%llu", b.allocs, b.first);
        std::string goal;
        bool ok = true;
        bool counted = true;
        const char *note = "(the plain copy)";
        if (starts(name, "memcpy_")) {
            counted = false;
        } else if (name.find("16_") != std::string::npos) {
            // Beside the goals: what a short sequence costs per call.
            counted = false;
            note = "(per-call cost, no goal)";
        } else if (starts(name, "seq_")) {
            ok = ratio <= 1.0;
            goal = "<=1.0x";
            if (name.find("_native") != std::string::npos) {
                std::string kind = name.substr(4, name.find('_', 4) - 4);
                auto dm = d.find("memcpy_" + kind);
                auto om = o.find("memcpy_" + kind);
                if (dm != d.end() && om != o.end()) {
                    const double speed = dm->second.ns / a.ns;
                    char s[96];
                    std::snprintf(s, sizeof s, ", %.2fx memcpy (>=0.9; omniORB %.2fx)", speed,
                                  om->second.ns / b.ns);
                    goal += s;
                    ok = ok && speed >= 0.9;
                }
            }
        } else if (name == "any_long_insert") {
            ok = a.first <= 1 && a.allocs <= 1;
            goal = "<=1 alloc";
        } else {
            ok = ratio <= 0.8;
            goal = "<=0.8x";
            if (starts(name, "any_recseq1k")) {
                ok = ok && a.first <= strings + 32 && a.allocs <= strings + 32;
                goal += ", <=1 alloc/string";
            }
        }
        if (counted && !ok)
            ++missed;
        std::printf("%-28s %11.0f %11.0f %6.2f %12s %12s  %s%s%s\n", name.c_str(), a.ns, b.ns,
                    ratio, da, oa, counted ? (ok ? "ok " : "MISSED ") : "", goal.c_str(),
                    counted ? "" : note);
    }
    std::printf("%d row(s) missed their goal\n", missed);
    return 0;
}
