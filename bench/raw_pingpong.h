// The raw TCP ping-pong the remote rows are measured against: a forked
// child on loopback echoes length-prefixed messages, with no ORB on either
// side, so that a remote call's cost over the bare round trip of as many
// octets shows.  No ORB headers here: both ORBs' benchmark programs use it.
#ifndef DOVA_BENCH_RAW_PINGPONG_H
#define DOVA_BENCH_RAW_PINGPONG_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "support/fd_io.h"

namespace rawpp {

using fdio::read_all;
using fdio::write_all;

// The echoing child and this side's socket to it.
struct Peer {
    int fd = -1;
    pid_t child = -1;  // whose CPU time counts beside this process's
};

// The one echoing child, forked on first use; it ends when this process
// closes the socket (or exits).  Forking is safest before other threads
// start, so a program with ORB threads may call this first.
inline const Peer &peer()
{
    static const Peer p = [] {
        Peer r;
        int l = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(l, reinterpret_cast<sockaddr *>(&sin), sizeof(sin));
        listen(l, 1);
        socklen_t sl = sizeof(sin);
        getsockname(l, reinterpret_cast<sockaddr *>(&sin), &sl);
        if ((r.child = fork()) == 0) {
            int c = accept(l, nullptr, nullptr);
            int one = 1;
            setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
            std::vector<char> buf;
            uint32_t n;
            while (read_all(c, &n, 4)) {
                buf.resize(n + 4);
                std::memcpy(buf.data(), &n, 4);
                if (!read_all(c, buf.data() + 4, n) || !write_all(c, buf.data(), n + 4))
                    break;
            }
            _exit(0);
        }
        close(l);
        r.fd = socket(AF_INET, SOCK_STREAM, 0);
        connect(r.fd, reinterpret_cast<sockaddr *>(&sin), sizeof(sin));
        int one = 1;
        setsockopt(r.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        return r;
    }();
    return p;
}

// One round trip of `size` octets each way (plus the 4-octet length) per
// call, its buffers made once.
class Exchange {
public:
    explicit Exchange(uint32_t size) : _fd(peer().fd), _out(size + 4), _in(size + 4)
    {
        std::memcpy(_out.data(), &size, 4);
    }
    void operator()()
    {
        write_all(_fd, _out.data(), _out.size());
        read_all(_fd, _in.data(), _in.size());
    }

private:
    int _fd;
    std::vector<char> _out, _in;
};

}  // namespace rawpp

#endif
