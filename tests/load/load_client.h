// A load of many IIOP connections on loopback against one server: each
// connection calls echo_long of the interop tests' Peer (as both the DOVA
// and the omniORB servers serve it) with one call outstanding at a time,
// in hand-built GIOP 1.2 messages, from a few threads that each poll their
// share of the connections.  Every reply is checked: its request id must be
// the one outstanding on its connection (else it is a duplicate or a stray),
// its status NO_EXCEPTION and its results those the call asked for (else it
// is mismatched); a call without a reply by the deadline is lost.
#ifndef DOVA_TESTS_LOAD_CLIENT_H
#define DOVA_TESTS_LOAD_CLIENT_H

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <CORBA.h>

namespace dovaload {

struct Target {
    uint16_t port = 0;  // loopback
    std::string key;    // object key
};

// The loopback port and object key of a stringified reference's IIOP
// profile; false when it has none.
inline bool target_of(const std::string &ior_text, Target &t)
{
    CORBA::IOR ior;
    if (!ior.from_string(ior_text.c_str()))
        return false;
    CORBA::IORProfile *p = ior.profile(CORBA::IORProfile::TAG_INTERNET_IOP);
    const auto *ia = p ? dynamic_cast<const DOVA::InetAddress *>(p->addr()) : nullptr;
    if (!ia)
        return false;
    CORBA::Long len = 0;
    const CORBA::Octet *key = p->objectkey(len);
    t.port = ia->port();
    t.key.assign(reinterpret_cast<const char *>(key), size_t(len));
    return true;
}

struct Result {
    uint64_t replies = 0;     // good replies
    uint64_t lost = 0;        // calls without a reply by the deadline
    uint64_t duplicated = 0;  // replies for no outstanding call of the connection
    uint64_t mismatched = 0;  // wrong status or results
    uint64_t failed_conns = 0;
    double seconds = 0;  // from the moment every connection was open
    double seconds_with_open = 0;  // from the first connect
    std::chrono::steady_clock::time_point start;
    double calls_per_second() const { return seconds > 0 ? double(replies) / seconds : 0; }
    bool clean(uint64_t expected) const
    {
        return replies == expected && !lost && !duplicated && !mismatched && !failed_conns;
    }
};

namespace detail {

inline void put_u32(std::vector<uint8_t> &m, uint32_t v)
{
    while (m.size() % 4)
        m.push_back(0);
    const size_t at = m.size();
    m.resize(at + 4);
    std::memcpy(m.data() + at, &v, 4);
}

inline uint32_t get_u32(const uint8_t *p, bool swap)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return swap ? __builtin_bswap32(v) : v;
}

// A GIOP 1.2 Request (this machine's byte order, little endian) for
// echo_long(a, inout c) on key.
inline std::vector<uint8_t> request(uint32_t id, const std::string &key, int32_t a, int32_t c)
{
    std::vector<uint8_t> m = {'G', 'I', 'O', 'P', 1, 2, 1, 0, 0, 0, 0, 0};
    put_u32(m, id);
    m.push_back(3);  // response expected
    m.insert(m.end(), 3, 0);
    m.push_back(0);  // KeyAddr
    m.push_back(0);
    put_u32(m, uint32_t(key.size()));
    m.insert(m.end(), key.begin(), key.end());
    const char op[] = "echo_long";
    put_u32(m, uint32_t(sizeof(op)));
    m.insert(m.end(), op, op + sizeof(op));
    put_u32(m, 0);  // no service contexts
    while (m.size() % 8)
        m.push_back(0);
    put_u32(m, uint32_t(a));
    put_u32(m, uint32_t(c));
    const uint32_t size = uint32_t(m.size() - 12);
    std::memcpy(&m[8], &size, 4);
    return m;
}

struct Conn {
    int fd = -1;
    uint32_t index = 0;
    uint32_t done = 0;     // calls answered
    uint32_t next_id = 1;  // request id of the outstanding call
    int32_t a = 0, c = 0;  // its arguments
    std::vector<uint8_t> out;
    size_t out_pos = 0;
    std::vector<uint8_t> in;
    bool finished = false;
};

// Checks one whole reply message of conn; false when it is not the answer
// to the outstanding call.
inline bool check_reply(Conn &k, const uint8_t *m, size_t n, Result &r)
{
    if (n < 12 + 8 || std::memcmp(m, "GIOP", 4) != 0 || m[7] != 1) {
        ++r.mismatched;
        return false;
    }
    const bool swap = (m[6] & 1) == 0;
    const uint32_t id = get_u32(m + 12, swap);
    const uint32_t status = get_u32(m + 16, swap);
    if (id != k.next_id) {
        ++r.duplicated;
        return false;
    }
    // Service contexts, then the body at an offset that is a multiple of 8.
    size_t pos = 20;
    if (pos + 4 > n) {
        ++r.mismatched;
        return false;
    }
    uint32_t count = get_u32(m + pos, swap);
    pos += 4;
    for (uint32_t i = 0; i < count; ++i) {
        pos = (pos + 3) & ~size_t(3);
        if (pos + 8 > n) {
            ++r.mismatched;
            return false;
        }
        const uint32_t len = get_u32(m + pos + 4, swap);
        pos += 8;
        if (len > n - pos) {
            ++r.mismatched;
            return false;
        }
        pos += len;
    }
    pos = (pos + 7) & ~size_t(7);
    if (status != 0 || pos + 12 > n) {
        ++r.mismatched;
        return false;
    }
    const int32_t ret = int32_t(get_u32(m + pos, swap));
    const int32_t b = int32_t(get_u32(m + pos + 4, swap));
    const int32_t c = int32_t(get_u32(m + pos + 8, swap));
    // echo_long returns a, gives back in b what c held and leaves a in c.
    if (ret != k.a || b != k.c || c != k.a) {
        ++r.mismatched;
        return false;
    }
    ++r.replies;
    return true;
}

inline int connect_to(uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&sin), sizeof(sin)) != 0) {
        close(fd);
        return -1;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

// One thread's share: conns connections, calls calls each.
inline void run_share(const Target &t, uint32_t first, uint32_t conns, uint32_t calls,
                      std::chrono::steady_clock::time_point deadline,
                      std::atomic<int> &connected, int all, Result &r)
{
    std::vector<Conn> ks(conns);
    for (uint32_t i = 0; i < conns; ++i) {
        ks[i].index = first + i;
        ks[i].fd = connect_to(t.port);
        if (ks[i].fd < 0) {
            ++r.failed_conns;
            ks[i].finished = true;
        }
    }
    // Every connection is open before the first call: the server holds
    // them all at once.
    connected.fetch_add(1);
    while (connected.load() < all && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    r.start = std::chrono::steady_clock::now();
    auto next = [&](Conn &k) {
        if (k.done == calls) {
            k.finished = true;
            return;
        }
        k.a = int32_t((k.index << 12) ^ (k.done * 2654435761u));
        k.c = ~k.a;
        k.out = request(k.next_id, t.key, k.a, k.c);
        k.out_pos = 0;
    };
    const int ep = epoll_create1(EPOLL_CLOEXEC);
    size_t open = 0;
    auto finish = [&](Conn &k) {
        if (!k.finished) {
            k.finished = true;
            epoll_ctl(ep, EPOLL_CTL_DEL, k.fd, nullptr);
        }
        --open;
    };
    // Writes what it can; false when the connection broke.
    auto flush = [&](Conn &k) {
        while (k.out_pos < k.out.size()) {
            const ssize_t w = send(k.fd, k.out.data() + k.out_pos, k.out.size() - k.out_pos,
                                   MSG_NOSIGNAL);
            if (w > 0) {
                k.out_pos += size_t(w);
                continue;
            }
            if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
                epoll_event ev{};
                ev.events = EPOLLIN | EPOLLOUT;
                ev.data.ptr = &k;
                epoll_ctl(ep, EPOLL_CTL_MOD, k.fd, &ev);
                return true;
            }
            return false;
        }
        return true;
    };
    for (Conn &k : ks) {
        if (k.finished)
            continue;
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.ptr = &k;
        epoll_ctl(ep, EPOLL_CTL_ADD, k.fd, &ev);
        ++open;
        next(k);
        if (k.finished) {
            k.finished = false;
            finish(k);
        } else if (!flush(k)) {
            r.lost += calls - k.done;
            finish(k);
        }
    }
    std::vector<epoll_event> evs(256);
    uint8_t buf[65536];
    while (open > 0) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            for (Conn &k : ks)
                if (!k.finished)
                    r.lost += calls - k.done;
            break;
        }
        const int n = epoll_wait(ep, evs.data(), int(evs.size()), 100);
        for (int i = 0; i < n; ++i) {
            Conn &k = *static_cast<Conn *>(evs[size_t(i)].data.ptr);
            if (k.finished)
                continue;
            if (evs[size_t(i)].events & EPOLLOUT) {
                epoll_event ev{};
                ev.events = EPOLLIN;
                ev.data.ptr = &k;
                epoll_ctl(ep, EPOLL_CTL_MOD, k.fd, &ev);
                if (!flush(k)) {
                    r.lost += calls - k.done;
                    finish(k);
                    continue;
                }
            }
            if (!(evs[size_t(i)].events & (EPOLLIN | EPOLLHUP | EPOLLERR)))
                continue;
            const ssize_t got = recv(k.fd, buf, sizeof(buf), 0);
            if (got <= 0) {
                if (got < 0 && (errno == EAGAIN || errno == EINTR))
                    continue;
                r.lost += calls - k.done;
                finish(k);
                continue;
            }
            k.in.insert(k.in.end(), buf, buf + got);
            // Whole messages.
            size_t used = 0;
            while (!k.finished && k.in.size() - used >= 12) {
                const uint8_t *m = k.in.data() + used;
                const uint32_t size = get_u32(m + 8, (m[6] & 1) == 0);
                if (k.in.size() - used - 12 < size)
                    break;
                const bool ok = check_reply(k, m, 12 + size, r);
                used += 12 + size;
                if (!ok)
                    continue;
                ++k.done;
                ++k.next_id;
                next(k);
                if (k.finished) {
                    k.finished = false;
                    finish(k);
                } else if (!flush(k)) {
                    r.lost += calls - k.done;
                    finish(k);
                }
            }
            k.in.erase(k.in.begin(), k.in.begin() + long(used));
        }
    }
    close(ep);
    for (Conn &k : ks)
        if (k.fd >= 0)
            close(k.fd);
}

}  // namespace detail

// conns connections, calls calls each, over threads threads; gives up at
// limit.
inline Result run(const Target &t, uint32_t conns, uint32_t calls, unsigned threads,
                  std::chrono::milliseconds limit)
{
    threads = std::max(1u, std::min(threads, conns));
    std::vector<Result> parts(threads);
    std::vector<std::thread> ts;
    std::atomic<int> connected{0};
    const auto begin = std::chrono::steady_clock::now();
    const auto deadline = begin + limit;
    uint32_t first = 0;
    for (unsigned i = 0; i < threads; ++i) {
        const uint32_t share = conns / threads + (i < conns % threads ? 1 : 0);
        ts.emplace_back(detail::run_share, std::cref(t), first, share, calls, deadline,
                        std::ref(connected), int(threads), std::ref(parts[i]));
        first += share;
    }
    for (std::thread &th : ts)
        th.join();
    Result r;
    r.start = parts[0].start;
    for (const Result &p : parts) {
        r.start = std::min(r.start, p.start);
        r.replies += p.replies;
        r.lost += p.lost;
        r.duplicated += p.duplicated;
        r.mismatched += p.mismatched;
        r.failed_conns += p.failed_conns;
    }
    const auto end = std::chrono::steady_clock::now();
    r.seconds = std::chrono::duration<double>(end - r.start).count();
    r.seconds_with_open = std::chrono::duration<double>(end - begin).count();
    return r;
}

}  // namespace dovaload

#endif
