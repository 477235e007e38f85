// Default arguments of the comparison benchmarks: unless the command line
// says how often, every row runs five times in a random order.  A machine's
// load drifts, and a ratio of rows measured minutes apart would measure the
// drift; the least of the repetitions counts.
#ifndef DOVA_BENCH_ARGS_H
#define DOVA_BENCH_ARGS_H

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace benchargs {

// Takes the benchmark's own option out of the command line, before Google
// Benchmark sees it: a name ending in '=' takes a value, which is returned
// (the last one given); any other name is a flag, and "" says it was
// given.  Null when the option is absent.
inline const char *take_arg(int &argc, char **argv, const char *name)
{
    const size_t len = std::strlen(name);
    const bool valued = len > 0 && name[len - 1] == '=';
    const char *found = nullptr;
    int out = 1;
    for (int i = 1; i < argc; ++i) {
        if (valued ? std::strncmp(argv[i], name, len) == 0 : std::strcmp(argv[i], name) == 0)
            found = argv[i] + len;
        else
            argv[out++] = argv[i];
    }
    argc = out;
    argv[argc] = nullptr;
    return found;
}

inline void initialize(int &argc, char **&argv)
{
    static std::vector<char *> args;
    static char reps[] = "--benchmark_repetitions=5",
                mix[] = "--benchmark_enable_random_interleaving=true";
    args.assign(argv, argv + argc);
    const bool told = std::any_of(args.begin(), args.end(), [](const char *a) {
        return std::strncmp(a, "--benchmark_repetitions", 23) == 0;
    });
    if (!told) {
        args.push_back(reps);
        args.push_back(mix);
    }
    args.push_back(nullptr);
    argc = int(args.size()) - 1;
    argv = args.data();
    benchmark::Initialize(&argc, argv);
}

}  // namespace benchargs

#endif
