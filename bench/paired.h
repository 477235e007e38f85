// Paired rounds: a row and its reference timed in short batches one right
// after the other, round after round, in alternating order.  On a shared
// machine the speed drifts by tens of per cent over seconds, so two rows
// timed apart (even their best repetitions) compare two moments; two
// batches side by side meet the same moment, and the median of the
// per-round ratios is what the rows themselves cost.
#ifndef DOVA_BENCH_PAIRED_H
#define DOVA_BENCH_PAIRED_H

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <vector>

#include <sys/resource.h>

#include "bench_args.h"

namespace paired {

// Wall ns per operation of `batch` runs of f.
inline double time_batch(const std::function<void()> &f, long batch)
{
    const auto t0 = std::chrono::steady_clock::now();
    for (long i = 0; i < batch; ++i)
        f();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0)
               .count() /
           double(batch);
}

// User and system CPU ns this process has used so far (all its threads).
inline double process_cpu_ns()
{
    rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return (double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e6 +
            double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec)) *
           1e3;
}

// A batch size of about `target_ns` for f, from a first timing of 4 runs.
inline long batch_for(const std::function<void()> &f, double target_ns = 20e6)
{
    const double ns = time_batch(f, 4);
    return ns > 0 ? std::max(1L, long(target_ns / ns)) : 1L;
}

struct Result {
    double median = 0;   // of row time / reference time, by round
    double low = 0;      // the quartiles of that ratio
    double high = 0;
    int behind = 0;      // rounds in which the row took longer
    int rounds = 0;
    double row_ns = 0;   // median ns per operation of the row's batches
    double ref_ns = 0;   // and of the reference's
    // This process's CPU ns per operation over all rounds, by side: what
    // its own work costs, apart from the waits.
    double row_cpu_ns = 0;
    double ref_cpu_ns = 0;
};

inline double quantile(std::vector<double> v, double q)
{
    std::sort(v.begin(), v.end());
    const double at = q * double(v.size() - 1);
    const size_t i = size_t(at);
    if (i + 1 >= v.size())
        return v.back();
    return v[i] + (at - double(i)) * (v[i + 1] - v[i]);
}

// `rounds` rounds of one batch of the row and one of the reference, the
// order swapped every round so that neither always runs on the other's
// heels.  One untimed batch of each warms first.
inline Result run(int rounds, long row_batch, const std::function<void()> &row,
                  long ref_batch, const std::function<void()> &ref)
{
    time_batch(row, row_batch);
    time_batch(ref, ref_batch);
    std::vector<double> ratio, rows, refs;
    Result r;
    double row_cpu = 0, ref_cpu = 0;
    const auto timed = [](const std::function<void()> &f, long batch, double &cpu) {
        const double c0 = process_cpu_ns();
        const double ns = time_batch(f, batch);
        cpu += process_cpu_ns() - c0;
        return ns;
    };
    for (int i = 0; i < rounds; ++i) {
        double a, b;
        if (i % 2 == 0) {
            a = timed(row, row_batch, row_cpu);
            b = timed(ref, ref_batch, ref_cpu);
        } else {
            b = timed(ref, ref_batch, ref_cpu);
            a = timed(row, row_batch, row_cpu);
        }
        ratio.push_back(a / b);
        rows.push_back(a);
        refs.push_back(b);
        r.behind += a > b;
    }
    if (ratio.empty())
        return r;
    r.rounds = rounds;
    r.median = quantile(ratio, 0.5);
    r.low = quantile(ratio, 0.25);
    r.high = quantile(ratio, 0.75);
    r.row_ns = quantile(rows, 0.5);
    r.ref_ns = quantile(refs, 0.5);
    r.row_cpu_ns = row_cpu / double(row_batch) / rounds;
    r.ref_cpu_ns = ref_cpu / double(ref_batch) / rounds;
    return r;
}

// --paired_rounds=N from the command line (taken out of it), else `dflt`.
inline int rounds_arg(int &argc, char **argv, int dflt)
{
    const char *n = benchargs::take_arg(argc, argv, "--paired_rounds=");
    return n ? std::atoi(n) : dflt;
}

}  // namespace paired

#endif
