#include "harness.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

unsigned long long counted = 0;

}  // namespace

// Every allocation of the program and of the libraries it loads (malloc,
// realloc of a new block, operator new) comes through these: the dynamic
// linker binds the libraries' calls to the program's definitions.
extern "C" {
void *__libc_malloc(std::size_t);
void *__libc_calloc(std::size_t, std::size_t);
void *__libc_realloc(void *, std::size_t);
void __libc_free(void *);

void *malloc(std::size_t n)
{
    ++counted;
    return __libc_malloc(n);
}
void *calloc(std::size_t n, std::size_t m)
{
    ++counted;
    return __libc_calloc(n, m);
}
void *realloc(void *p, std::size_t n)
{
    ++counted;
    return __libc_realloc(p, n);
}
void free(void *p) { __libc_free(p); }
}

namespace {

void *counted_alloc(std::size_t n)
{
    if (void *p = malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}

}  // namespace

void *operator new(std::size_t n) { return counted_alloc(n); }
void *operator new[](std::size_t n) { return counted_alloc(n); }
void *operator new(std::size_t n, const std::nothrow_t &) noexcept { return malloc(n ? n : 1); }
void *operator new[](std::size_t n, const std::nothrow_t &) noexcept { return malloc(n ? n : 1); }
void operator delete(void *p) noexcept { free(p); }
void operator delete[](void *p) noexcept { free(p); }
void operator delete(void *p, std::size_t) noexcept { free(p); }
void operator delete[](void *p, std::size_t) noexcept { free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { free(p); }

namespace cmp {

unsigned long long allocations() { return counted; }

int run_rows(int argc, char **argv, const std::vector<Row> &rows)
{
    typedef std::chrono::steady_clock Clock;
    const char *filter = argc > 1 ? argv[1] : "";
    // CMP_BATCH_SECONDS lengthens the batches (for a profiler).
    const char *env = std::getenv("CMP_BATCH_SECONDS");
    const double batch_s = env ? std::atof(env) : 0.02;
    const int batches = 5;
    for (const Row &r : rows) {
        if (*filter && r.name.find(filter) == std::string::npos)
            continue;
        // One operation to warm up and to count what it allocates.
        unsigned long long a0 = allocations();
        Clock::time_point t0 = Clock::now();
        r.run();
        double once = std::chrono::duration<double>(Clock::now() - t0).count();
        unsigned long long allocs = allocations() - a0;
        unsigned long iters = once > 0 ? (unsigned long)(batch_s / once) + 1 : 1000;
        double best = 1e300;
        for (int b = 0; b < batches; ++b) {
            Clock::time_point s = Clock::now();
            for (unsigned long i = 0; i < iters; ++i)
                r.run();
            double per = std::chrono::duration<double>(Clock::now() - s).count() / double(iters);
            if (per < best)
                best = per;
        }
        std::printf("%s\t%.1f\t%llu\n", r.name.c_str(), best * 1e9, allocs);
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace cmp
