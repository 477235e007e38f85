#include "harness.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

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

namespace {

void memcpy_row(std::vector<Row> &rows, const std::string &name, size_t octets)
{
    auto src = std::make_shared<std::vector<char>>(octets, 'x');
    auto dst = std::make_shared<std::vector<char>>(src->size());
    rows.push_back({name, [src, dst] {
                        std::memcpy(dst->data(), src->data(), src->size());
                        asm volatile("" : : "r"(dst->data()) : "memory");
                    }});
}

// Times one row and prints its line.  One operation first, to warm up and
// to count what a first operation allocates; then the best of the batches.
void time_row(const Row &r)
{
    typedef std::chrono::steady_clock Clock;
    // CMP_BATCH_SECONDS lengthens the batches (for a profiler);
    // CMP_BATCHES sets how many.
    const char *env = std::getenv("CMP_BATCH_SECONDS");
    const double batch_s = env ? std::atof(env) : 0.02;
    const char *nb = std::getenv("CMP_BATCHES");
    const int batches = nb && std::atoi(nb) > 0 ? std::atoi(nb) : 5;
    unsigned long long a0 = allocations();
    r.run();
    const unsigned long long first = allocations() - a0;
    // The batches are sized from operations timed warm, for a millisecond:
    // the first one, which grows buffers and touches fresh pages, would
    // make the batches of the short rows far too short.
    unsigned long n = 0;
    const Clock::time_point t0 = Clock::now();
    double spent;
    do {
        r.run();
        ++n;
        spent = std::chrono::duration<double>(Clock::now() - t0).count();
    } while (spent < 1e-3);
    const unsigned long iters = (unsigned long)(batch_s / (spent / double(n))) + 1;
    double best = 1e300;
    a0 = allocations();
    for (int b = 0; b < batches; ++b) {
        Clock::time_point s = Clock::now();
        for (unsigned long i = 0; i < iters; ++i)
            r.run();
        double per = std::chrono::duration<double>(Clock::now() - s).count() / double(iters);
        if (per < best)
            best = per;
    }
    const double steady = double(allocations() - a0) / (double(batches) * double(iters));
    std::printf("%s\t%.1f\t%llu\t%llu\n", r.name.c_str(), best * 1e9,
                (unsigned long long)std::llround(steady), first);
    std::fflush(stdout);
}

int serve(const std::vector<Row> &rows)
{
    for (const Row &r : rows)
        std::printf("%s\n", r.name.c_str());
    std::printf(".\n");
    std::fflush(stdout);
    char line[256];
    while (std::fgets(line, sizeof line, stdin)) {
        std::string name(line);
        while (!name.empty() && (name.back() == '\n' || name.back() == '\r'))
            name.pop_back();
        if (name.empty())
            break;
        const Row *found = nullptr;
        for (const Row &r : rows)
            if (r.name == name)
                found = &r;
        if (found) {
            time_row(*found);
        } else {
            std::printf("%s\t-1\t0\t0\n", name.c_str());
            std::fflush(stdout);
        }
    }
    return 0;
}

}  // namespace

void memcpy_rows(std::vector<Row> &rows)
{
    memcpy_row(rows, "memcpy_long", size_t(kFlatElements) * 4);
    memcpy_row(rows, "memcpy_double", size_t(kFlatElements) * 8);
    memcpy_row(rows, "memcpy_octet", kFlatElements);
    // The string's text and its terminator.
    memcpy_row(rows, "memcpy_string64k", size_t(kStringOctets) + 1);
}

int run_rows(int argc, char **argv, const std::vector<Row> &rows)
{
    const char *filter = argc > 1 ? argv[1] : "";
    if (std::strcmp(filter, "--serve") == 0)
        return serve(rows);
    for (const Row &r : rows) {
        if (*filter && r.name.find(filter) == std::string::npos)
            continue;
        time_row(r);
    }
    return 0;
}

}  // namespace cmp
