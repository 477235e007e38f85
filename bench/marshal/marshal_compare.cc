// Runs both sides of the marshalling comparison in one go (alternating,
// best of the rounds per row) and prints each row with the ratio of this
// library's time to the stock ORB's and whether the row meets its goal:
//   - rows through a marshaller, an Any or a TypeCode: at most 0.8x;
//   - flat sequences: no slower than the stock ORB, and in the host's byte
//     order at least 0.9x the speed of memcpy of the same octets;
//   - allocations: an Any of the 1,000-element struct sequence at most one
//     per string (plus at most 32 for the buffer and the TypeCode), an Any
//     of a long at most one.
// Usage: marshal_compare [rounds] [dova-program omni-program]
#include "driver.h"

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
    unsigned long long allocs = 0;
    bool seen = false;
};
typedef std::map<std::string, Result> Results;

// Runs prog and folds its rows into res (the best time of every round).
bool run(const char *prog, Results &res, std::vector<std::string> &order)
{
    std::string text;
    if (!cmp::output_of(prog, text))
        return false;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream l(line);
        std::string name;
        Result r;
        if (!(l >> name >> r.ns >> r.allocs))
            continue;
        Result &have = res[name];
        if (!have.seen) {
            order.push_back(name);
            have = r;
            have.seen = true;
        } else if (r.ns < have.ns) {
            have.ns = r.ns;
        }
    }
    return true;
}

bool starts(const std::string &s, const char *p) { return s.compare(0, std::strlen(p), p) == 0; }

}  // namespace

int main(int argc, char **argv)
{
    int rounds = argc > 1 ? std::atoi(argv[1]) : 2;
    const char *dova = argc > 3 ? argv[2] : DOVA_CMP_PROGRAM;
    const char *omni = argc > 3 ? argv[3] : OMNI_CMP_PROGRAM;
    Results d, o;
    std::vector<std::string> order, unused;
    for (int i = 0; i < rounds; ++i)
        if (!run(dova, d, order) || !run(omni, o, unused))
            return 1;

    const unsigned long long strings = 1000;
    int missed = 0;
    std::printf("%-32s %14s %14s %7s %10s %10s  %s\n", "row", "DOVA ns", "omniORB ns", "ratio",
                "DOVA allocs", "omni allocs", "goal");
    for (const std::string &name : order) {
        const Result &a = d[name];
        if (starts(name, "memcpy_")) {
            std::printf("%-32s %14.0f %14s %7s %10llu %10s\n", name.c_str(), a.ns, "-", "-",
                        a.allocs, "-");
            continue;
        }
        auto it = o.find(name);
        if (it == o.end())
            continue;
        const Result &b = it->second;
        const double ratio = a.ns / b.ns;
        std::string goal;
        bool ok = true;
        if (starts(name, "seq_")) {
            ok = ratio <= 1.0;
            goal = "<=1.0x";
            if (name.find("_native") != std::string::npos) {
                std::string kind = name.substr(4, name.find('_', 4) - 4);
                auto m = d.find("memcpy_" + kind);
                if (m != d.end()) {
                    const double speed = m->second.ns / a.ns;
                    char s[64];
                    std::snprintf(s, sizeof s, ", %.2fx memcpy (>=0.9)", speed);
                    goal += s;
                    ok = ok && speed >= 0.9;
                }
            }
        } else if (name == "any_long_insert") {
            ok = a.allocs <= 1;
            goal = "<=1 alloc";
        } else {
            ok = ratio <= 0.8;
            goal = "<=0.8x";
            if (starts(name, "any_recseq1k")) {
                ok = ok && a.allocs <= strings + 32;
                goal += ", <=1 alloc/string";
            }
        }
        if (!ok)
            ++missed;
        std::printf("%-32s %14.0f %14.0f %7.2f %10llu %10llu  %s %s\n", name.c_str(), a.ns, b.ns,
                    ratio, a.allocs, b.allocs, ok ? "ok" : "MISSED", goal.c_str());
    }
    std::printf("%d row(s) missed their goal\n", missed);
    return 0;
}
