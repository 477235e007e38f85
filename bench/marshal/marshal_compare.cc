// Runs both sides of the marshalling comparison and prints each row with
// the ratio of this library's time to the stock ORB's and whether the row
// meets its goal:
//   - rows through a marshaller, an Any or a TypeCode: at most 0.8x;
//   - flat rows (sequences of long, double and octet in both orders, and
//     the 64 KiB string, which both ORBs read as one block: allocate, copy,
//     check the terminator): no slower than the stock ORB once each side's
//     time is taken relative to a memcpy of the same octets timed in its
//     own process (slower: behind on the best rounds, and in each run of
//     freshly started programs behind in more rounds than chance between
//     equals gives, see the end); and where the row is that copy (the
//     sequences in the host's order, octets in either, the string read)
//     at least 0.9x the speed of the memcpy, round for round (the median
//     of the rounds' ratios);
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
//
// Why a flat row is weighed against its own process's memcpy: in both
// ORBs such a row is one memcpy of the block (encode and decode reuse a
// warm destination, nothing is allocated per operation, and glibc's
// non-temporal threshold lies far above these sizes), yet the same glibc
// memcpy of the same size runs a few per cent faster in one process than
// in the other, from where the pages fall.  A raw "<= 1.0x" on such a row
// measures the processes; each side's time over its own copy's does not.
// Both figures are printed (ratio, and norm in the goal column).
//
// The copy a flat row is weighed against is timed beside it in each of its
// rounds and keeps the best of those rounds only.  The 8 MB double rows
// once read 0.4-0.75x memcpy in both ORBs while long and octet read about
// 1x: a copy with 16 MB of working set, in an L3 of 32 MB that the
// machine's other programs share, takes from 200 to 600 us from one batch
// to the next, and the memcpy row, timed beside every row of its kind as
// well as in its own rounds, kept the best of three times as many rounds
// as the row it was weighed against.  Paired round for round, row and copy
// see the same load and get the same number of tries, and the double rows
// read 0.9-1.0x memcpy in both ORBs.  What is left is the spread of the
// best of a dozen batches on a loaded machine: a row that is the same
// memcpy in both ORBs still reads from 0.9x to 1.07x normalised, up to
// 1.2x while other programs copy as well.  So whether a flat row is slower
// is asked of every round, not of the best ones alone: each round weighs
// both sides over the copies timed beside them in that round, and the row
// is slower only when it is behind on the best rounds and also behind in
// so many rounds that two equals would do that less than one time in
// twenty (a sign test).  Two equal copies tie, whichever side the best
// rounds happen to favour; a library a few per cent slower loses nearly
// every round and is caught.  Some noise lasts as long as a process (the
// same build has read 1.14x, slower in 12 of 12 rounds, then tied in the
// next pair of processes), and about nine rows sit at 1.0x, so one run
// would give a false "slower" every few runs: the whole measurement is
// made twice (CMP_RUNS) with both programs started afresh, and a row is
// slower only when every run finds it so.  Best times are the best of all
// runs.
#include "driver.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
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
    std::vector<double> rounds;     // each round's time, in order
};
typedef std::map<std::string, Result> Results;

// Folds one answer into res[key] (the best time of every round).
bool fold(const std::string &line, const std::string &key, Results &res)
{
    std::istringstream l(line);
    std::string name;
    Result r;
    if (!(l >> name >> r.ns >> r.allocs >> r.first) || r.ns < 0)
        return false;
    Result &have = res[key];
    if (!have.seen) {
        have = r;
        have.seen = true;
    } else if (r.ns < have.ns) {
        have.ns = r.ns;
    }
    have.rounds.push_back(r.ns);
    return true;
}

// Chance of at least k heads in n tosses of a fair coin.
double at_least(int k, int n)
{
    double p = 0, c = 1;  // c: n choose i
    for (int i = 0; i <= n; ++i) {
        if (i >= k)
            p += c;
        c = c * double(n - i) / double(i + 1);
    }
    return p / std::pow(2.0, n);
}

// A flat row round for round, each side over the copy timed beside it in
// the same round: the rounds in which this library was the slower, and
// whether that many could be chance between equals (a sign test at 5%).
struct Paired {
    int slower = 0, n = 0;
    double p = 1;
    bool significant() const { return p < 0.05; }
};
Paired paired(const Result &a, const Result &am, const Result &b, const Result &bm)
{
    Paired r;
    const size_t n = std::min(std::min(a.rounds.size(), am.rounds.size()),
                              std::min(b.rounds.size(), bm.rounds.size()));
    for (size_t i = 0; i < n; ++i) {
        const double mine = a.rounds[i] / am.rounds[i], theirs = b.rounds[i] / bm.rounds[i];
        if (mine == theirs)
            continue;
        ++r.n;
        if (mine > theirs)
            ++r.slower;
    }
    r.p = at_least(r.slower, r.n);
    return r;
}

bool starts(const std::string &s, const char *p) { return s.compare(0, std::strlen(p), p) == 0; }

// The copy a flat row is weighed against, "" for the other rows (the
// 16-element rows show a per-call cost, not a copy's speed).
std::string copy_of(const std::string &name)
{
    if (name.find("16_") != std::string::npos)
        return "";
    if (starts(name, "string64k_"))
        return "memcpy_string64k";
    if (starts(name, "seq_"))
        return "memcpy_" + name.substr(4, name.find('_', 4) - 4);
    return "";
}

// Where the copy of row name is kept: apart from the copy's own row.
std::string beside(const std::string &copy, const std::string &name) { return copy + "@" + name; }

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

// One pass over every row by both programs, freshly started.
struct Run {
    Results d, o;
    std::vector<std::string> names;
};

bool measure(const char *dova_prog, const char *omni_prog, int rounds, Run &run)
{
    cmp::Served dova, omni;
    if (!dova.start(dova_prog) || !omni.start(omni_prog))
        return false;
    Results &d = run.d, &o = run.o;
    run.names = dova.names();
    // One round of one row on both sides, kept under key.
    auto round = [&](const std::string &name, const std::string &key, bool omni_first) {
        const bool both = omni.has(name);
        std::string a, b;
        if (both && omni_first && (!omni.ask(name, b) || !fold(b, key, o)))
            return false;
        if (!dova.ask(name, a) || !fold(a, key, d))
            return false;
        return !both || omni_first || (omni.ask(name, b) && fold(b, key, o));
    };
    for (const std::string &name : dova.names()) {
        // A flat row's copy is timed again beside it in every round and
        // kept for this row alone (see the top).
        const std::string copy = copy_of(name);
        const bool paired = dova.has(copy) && omni.has(copy);
        for (int i = 0; i < rounds; ++i) {
            if (!round(name, name, i % 2 == 1))
                return false;
            if (paired && !round(copy, beside(copy, name), i % 2 == 1))
                return false;
        }
    }
    return true;
}

// A row's speed against the copy timed beside it, round for round over
// every run (the copy's time over the row's, the median): a load that
// comes and goes meets both of a round alike, while the best of each,
// taken apart, may come from different moments.
double paired_speed(const std::vector<Run> &runs, Results Run::*side, const std::string &row,
                    const std::string &copy)
{
    std::vector<double> v;
    for (const Run &r : runs) {
        const Result &a = (r.*side).at(row), &m = (r.*side).at(copy);
        for (size_t i = 0; i < std::min(a.rounds.size(), m.rounds.size()); ++i)
            v.push_back(m.rounds[i] / a.rounds[i]);
    }
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t h = v.size() / 2;
    return v.size() % 2 ? v[h] : (v[h - 1] + v[h]) / 2;
}

// Each key's best time over the runs; allocations as the first run saw.
Results best_of(const std::vector<Run> &runs, Results Run::*side)
{
    Results best = runs[0].*side;
    for (auto &kv : best)
        for (size_t i = 1; i < runs.size(); ++i) {
            auto it = (runs[i].*side).find(kv.first);
            if (it != (runs[i].*side).end() && it->second.ns < kv.second.ns)
                kv.second.ns = it->second.ns;
        }
    return best;
}

}  // namespace

int main(int argc, char **argv)
{
    int rounds = argc > 1 ? std::atoi(argv[1]) : 12;
    if (rounds < 1)
        rounds = 1;
    const char *dova_prog = argc > 3 ? argv[2] : DOVA_CMP_PROGRAM;
    const char *omni_prog = argc > 3 ? argv[3] : OMNI_CMP_PROGRAM;
    pin();
    setenv("CMP_BATCHES", "2", 0);
    // CMP_RUNS: how many times both programs are started afresh (see the
    // top); 2 unless set.
    const char *nr = std::getenv("CMP_RUNS");
    const int nruns = nr && std::atoi(nr) > 0 ? std::atoi(nr) : 2;
    std::vector<Run> runs(static_cast<size_t>(nruns));
    for (Run &r : runs)
        if (!measure(dova_prog, omni_prog, rounds, r))
            return 1;
    const Results d = best_of(runs, &Run::d), o = best_of(runs, &Run::o);
    const std::vector<std::string> &names = runs[0].names;

    const unsigned long long strings = 1000;
    int missed = 0;
    std::printf("%-28s %11s %11s %6s %12s %12s  %s\n", "row", "DOVA ns", "omniORB ns", "ratio",
                "DOVA allocs", "omni allocs", "goal (allocs: per op/first op)");
    for (const std::string &name : names) {
        const Result &a = d.at(name);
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
        } else if (!copy_of(name).empty()) {
            const std::string key = beside(copy_of(name), name);
            auto dm = d.find(key);
            auto om = o.find(key);
            if (dm == d.end() || om == o.end()) {
                ok = ratio <= 1.0;
                goal = "<=1.0x (no copy to weigh against)";
            } else {
                // Each side's speed relative to its own copy; norm is the
                // ratio of the times once both are so weighed.
                const double speed = dm->second.ns / a.ns;
                const double other = om->second.ns / b.ns;
                const double norm = other / speed;
                // Swapping numbers is no copy, nor is writing a string,
                // whose length is found first (a scan, then the copy): the
                // floor is for the copies, in the host's order, of octets
                // in either, and of the string read.
                const bool floor = name != "string64k_encode" &&
                                   (name.find("_swapped") == std::string::npos ||
                                    starts(name, "seq_octet"));
                // Slower only when every run, in processes of its own,
                // finds it so.
                bool slower = norm > 1.0;
                std::string tally;
                for (const Run &r : runs) {
                    const Paired pr = paired(r.d.at(name), r.d.at(key), r.o.at(name), r.o.at(key));
                    slower = slower && pr.significant();
                    char t[48];
                    std::snprintf(t, sizeof t, "%s%d/%d (p %.2f)", tally.empty() ? "" : ", ",
                                  pr.slower, pr.n, pr.p);
                    tally += t;
                }
                const double pace = paired_speed(runs, &Run::d, name, key);
                const double other_pace = paired_speed(runs, &Run::o, name, key);
                ok = !slower && (!floor || pace >= 0.9);
                char s[224];
                std::snprintf(s, sizeof s,
                              "norm %.2fx, slower in %s rounds%s; %.2fx memcpy%s (omniORB %.2fx)",
                              norm, tally.c_str(),
                              norm <= 1.0 ? "" : (slower ? " slower" : " a tie"), pace,
                              floor ? " >=0.9" : "", other_pace);
                goal = s;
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
