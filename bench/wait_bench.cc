// How one thread waits for a peer's message: a loopback TCP ping-pong of
// 80 octets whose two sides both wait one way, each beside the blocking
// recv of a thread that has nothing else to watch (the stock ORB's threads
// wait so), in paired rounds.  The ORB's single thread must watch every
// connection, its listening socket and its timers at once, so it cannot
// block in one recv; the rows tell what each way of waiting for many costs
// on this kernel:
//   epoll          epoll_wait, then recv (the dispatcher's way)
//   poll           poll on the one descriptor, then recv
//   uring_recv     io_uring: the send and the next receive submitted in one
//                  io_uring_enter that also waits (one system call a side)
//   uring_poll     io_uring: the send and a poll submitted in one enter,
//                  then recv (readiness kept, as a dispatcher needs)
// A row above x1.0 is slower than blocking.  --paired_rounds=N (default 31).
#include <linux/io_uring.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "paired.h"
#include "support/fd_io.h"
#include "placement.h"

namespace {

const size_t kSize = 80;

// The least of io_uring that a ping-pong needs, on the raw system calls
// (no library): one submission ring, one completion ring.
class Ring {
public:
    bool open()
    {
        io_uring_params p;
        std::memset(&p, 0, sizeof p);
        _fd = int(syscall(__NR_io_uring_setup, 8, &p));
        if (_fd < 0)
            return false;
        size_t sq_len = p.sq_off.array + p.sq_entries * sizeof(unsigned);
        size_t cq_len = p.cq_off.cqes + p.cq_entries * sizeof(io_uring_cqe);
        const bool single = p.features & IORING_FEAT_SINGLE_MMAP;
        if (single)
            sq_len = cq_len = std::max(sq_len, cq_len);
        char *sq = map(sq_len, IORING_OFF_SQ_RING);
        char *cq = single ? sq : map(cq_len, IORING_OFF_CQ_RING);
        _sqes = reinterpret_cast<io_uring_sqe *>(
            map(p.sq_entries * sizeof(io_uring_sqe), IORING_OFF_SQES));
        if (!sq || !cq || !_sqes)
            return false;
        _sq_tail = reinterpret_cast<unsigned *>(sq + p.sq_off.tail);
        _sq_mask = *reinterpret_cast<unsigned *>(sq + p.sq_off.ring_mask);
        _sq_array = reinterpret_cast<unsigned *>(sq + p.sq_off.array);
        _cq_head = reinterpret_cast<unsigned *>(cq + p.cq_off.head);
        _cq_tail = reinterpret_cast<unsigned *>(cq + p.cq_off.tail);
        _cq_mask = *reinterpret_cast<unsigned *>(cq + p.cq_off.ring_mask);
        _cqes = reinterpret_cast<io_uring_cqe *>(cq + p.cq_off.cqes);
        return true;
    }
    // Queues one operation; submitted by the next enter().
    void queue(unsigned char op, int fd, void *buf, unsigned len, unsigned long long tag)
    {
        const unsigned t = *_sq_tail;
        const unsigned i = t & _sq_mask;
        io_uring_sqe &s = _sqes[i];
        std::memset(&s, 0, sizeof s);
        s.opcode = op;
        s.fd = fd;
        s.addr = reinterpret_cast<unsigned long long>(buf);
        s.len = len;
        if (op == IORING_OP_POLL_ADD)
            s.poll32_events = POLLIN;
        s.user_data = tag;
        _sq_array[i] = i;
        __atomic_store_n(_sq_tail, t + 1, __ATOMIC_RELEASE);
        ++_queued;
    }
    // Submits what is queued and waits for `wait` completions; returns the
    // result of the completion tagged `tag` (the last one seen), or -1.
    int enter(unsigned wait, unsigned long long tag)
    {
        int res = -1;
        unsigned seen = 0;
        while (seen < wait) {
            if (syscall(__NR_io_uring_enter, _fd, _queued, wait - seen,
                        IORING_ENTER_GETEVENTS, nullptr, 0) < 0 &&
                errno != EINTR)
                return -1;
            _queued = 0;
            unsigned h = *_cq_head;
            const unsigned t = __atomic_load_n(_cq_tail, __ATOMIC_ACQUIRE);
            for (; h != t; ++h, ++seen) {
                const io_uring_cqe &c = _cqes[h & _cq_mask];
                if (c.user_data == tag)
                    res = c.res;
            }
            __atomic_store_n(_cq_head, h, __ATOMIC_RELEASE);
        }
        return res;
    }

private:
    char *map(size_t len, long long off)
    {
        void *p = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, _fd, off);
        return p == MAP_FAILED ? nullptr : static_cast<char *>(p);
    }

    int _fd = -1;
    unsigned _queued = 0;
    io_uring_sqe *_sqes = nullptr;
    unsigned *_sq_tail = nullptr, *_sq_array = nullptr, _sq_mask = 0;
    unsigned *_cq_head = nullptr, *_cq_tail = nullptr, _cq_mask = 0;
    io_uring_cqe *_cqes = nullptr;
};

enum Way { Blocking, Epoll, Poll, UringRecv, UringPoll };

// One side of the exchange, waiting its own way.  The client sends then
// receives; the server receives then sends, and with io_uring its reply
// leaves in the same enter that waits for the next request.
class Side {
public:
    Side(int fd, Way way) : _fd(fd), _way(way)
    {
        if (way == Epoll) {
            _ep = epoll_create1(EPOLL_CLOEXEC);
            epoll_event ev{};
            ev.events = EPOLLIN;
            epoll_ctl(_ep, EPOLL_CTL_ADD, fd, &ev);
        }
        _ok = (way != UringRecv && way != UringPoll) || _ring.open();
    }
    bool ok() const { return _ok; }

    // Sends the message (or, with io_uring, queues it for the next wait).
    bool send_msg()
    {
        if (_way == UringRecv || _way == UringPoll) {
            _ring.queue(IORING_OP_SEND, _fd, _out, kSize, 1);
            _sending = true;
            return true;
        }
        return fdio::write_all(_fd, _out, kSize);
    }
    bool recv_msg()
    {
        size_t got = 0;
        while (got < kSize) {
            ssize_t r;
            switch (_way) {
            case Blocking:
                r = recv(_fd, _in + got, kSize - got, 0);
                break;
            case Epoll: {
                epoll_event ev;
                if (epoll_wait(_ep, &ev, 1, -1) < 0 && errno != EINTR)
                    return false;
                r = recv(_fd, _in + got, kSize - got, MSG_DONTWAIT);
                break;
            }
            case Poll: {
                pollfd p{_fd, POLLIN, 0};
                if (poll(&p, 1, -1) < 0 && errno != EINTR)
                    return false;
                r = recv(_fd, _in + got, kSize - got, MSG_DONTWAIT);
                break;
            }
            case UringRecv:
                _ring.queue(IORING_OP_RECV, _fd, _in + got, unsigned(kSize - got), 2);
                r = _ring.enter(_sending ? 2 : 1, 2);
                _sending = false;
                break;
            default:
                _ring.queue(IORING_OP_POLL_ADD, _fd, nullptr, 0, 2);
                _ring.enter(_sending ? 2 : 1, 2);
                _sending = false;
                r = recv(_fd, _in + got, kSize - got, MSG_DONTWAIT);
                break;
            }
            if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR))
                return false;
            if (r > 0)
                got += size_t(r);
        }
        return true;
    }
    // The server's reply still queued in the ring goes now.
    void flush()
    {
        if (_sending)
            _ring.enter(1, 1);
        _sending = false;
    }

private:
    int _fd, _ep = -1;
    Way _way;
    Ring _ring;
    bool _ok, _sending = false;
    char _out[kSize] = {}, _in[kSize];
};

// A connected pair with the server side in a child of its own.
int start_peer(Way way, bool &ok)
{
    int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(l, reinterpret_cast<sockaddr *>(&sin), sizeof sin);
    listen(l, 1);
    socklen_t sl = sizeof sin;
    getsockname(l, reinterpret_cast<sockaddr *>(&sin), &sl);
    const int one = 1;
    if (fork() == 0) {
        int c = accept(l, nullptr, nullptr);
        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        Side s(c, way);
        if (s.ok())
            while (s.recv_msg() && s.send_msg()) {
            }
        s.flush();
        _exit(0);
    }
    close(l);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    ok = connect(fd, reinterpret_cast<sockaddr *>(&sin), sizeof sin) == 0;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

}  // namespace

int main(int argc, char **argv)
{
    signal(SIGPIPE, SIG_IGN);
    const int rounds = paired::rounds_arg(argc, argv, 31);
    const int client_cpu = placement::peers_here(argc, argv);
    struct Row {
        const char *name;
        Way way;
    };
    const Row rows[] = {{"blocking", Blocking},
                        {"epoll", Epoll},
                        {"poll", Poll},
                        {"uring_recv", UringRecv},
                        {"uring_poll", UringPoll}};
    std::vector<int> fds;
    for (const Row &r : rows) {
        bool ok = false;
        fds.push_back(start_peer(r.way, ok));
        if (!ok)
            fds.back() = -1;
    }
    placement::client_here(client_cpu);
    std::vector<Side *> sides;
    for (size_t i = 0; i < fds.size(); ++i)
        sides.push_back(fds[i] >= 0 ? new Side(fds[i], rows[i].way) : nullptr);
    bool failed = false;
    auto exchange = [&](Side *s) {
        return [s, &failed] { failed |= !(s->send_msg() && s->recv_msg()); };
    };
    const std::function<void()> ref = exchange(sides[0]);
    std::printf("Waiting for a loopback peer, 80 octets each way, %d paired rounds against "
                "blocking recv on both sides (time ratio: median, quartiles)\n",
                rounds);
    for (size_t i = 1; i < fds.size(); ++i) {
        std::printf("  %-11s ", rows[i].name);
        if (!sides[i] || !sides[i]->ok()) {
            std::printf("not available here (%s)\n", std::strerror(errno));
            continue;
        }
        const std::function<void()> row = exchange(sides[i]);
        const paired::Result r =
            paired::run(rounds, paired::batch_for(row), row, paired::batch_for(ref), ref);
        if (failed) {
            std::printf("the exchange failed\n");
            break;
        }
        std::printf("x%.3f  (x%.3f .. x%.3f)  %.1f us against %.1f us\n", r.median, r.low,
                    r.high, r.row_ns / 1e3, r.ref_ns / 1e3);
        std::fflush(stdout);
    }
    for (size_t i = 0; i < fds.size(); ++i) {
        delete sides[i];
        if (fds[i] >= 0)
            close(fds[i]);
    }
    while (wait(nullptr) > 0) {
    }
    return failed ? 1 : 0;
}
