// Name lookups made through the resolver (reverse, forward, and asking the
// machine's name), counted by standing in for it: a test binary that
// includes this header (in one source) counts them in the globals below.
// Not under the sanitizers, whose runtime stands in for the resolver too:
// there DOVA_COUNTS_LOOKUPS stays undefined and tests skip their counts.
#ifndef DOVA_TESTS_SUPPORT_NAME_LOOKUPS_H
#define DOVA_TESTS_SUPPORT_NAME_LOOKUPS_H

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define DOVA_COUNTS_LOOKUPS 1

#include <dlfcn.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

namespace dovatest {
inline std::atomic<int> reverse_lookups{0};
inline std::atomic<int> forward_lookups{0};
inline std::atomic<int> machine_names{0};

inline int name_lookups()
{
    return reverse_lookups + forward_lookups + machine_names;
}

inline void reset_name_lookups()
{
    reverse_lookups = forward_lookups = machine_names = 0;
}
}  // namespace dovatest

extern "C" int getnameinfo(const struct sockaddr *sa, socklen_t salen, char *host,
                           socklen_t hostlen, char *serv, socklen_t servlen, int flags)
{
    typedef int (*Fn)(const struct sockaddr *, socklen_t, char *, socklen_t, char *, socklen_t,
                      int);
    static Fn next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "getnameinfo"));
    ++dovatest::reverse_lookups;
    return next(sa, salen, host, hostlen, serv, servlen, flags);
}

extern "C" int getaddrinfo(const char *node, const char *service, const struct addrinfo *hints,
                           struct addrinfo **res)
{
    typedef int (*Fn)(const char *, const char *, const struct addrinfo *, struct addrinfo **);
    static Fn next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "getaddrinfo"));
    ++dovatest::forward_lookups;
    return next(node, service, hints, res);
}

extern "C" int gethostname(char *name, size_t len) noexcept
{
    typedef int (*Fn)(char *, size_t);
    static Fn next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "gethostname"));
    ++dovatest::machine_names;
    return next(name, len);
}

#endif
#endif
