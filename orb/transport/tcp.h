// TCP connections and listening sockets.
#ifndef DOVA_TRANSPORT_TCP_H
#define DOVA_TRANSPORT_TCP_H

#include "socket.h"

namespace DOVA {

// One TCP connection.
// Final: a connection that knows its transport is TCP calls it directly.
class TCPTransport final : public SocketTransport {
public:
    TCPTransport();
    ~TCPTransport() override;

    CORBA::Boolean bind(const CORBA::Address *a) override;
    CORBA::Boolean connect(const CORBA::Address *a) override;
    void open(CORBA::Long fd = -1) override;
    void close() override;
    // Inline for a caller that knows its transport is TCP: mostly the
    // first system call settles it, and the rest of the loop is out of
    // line (go_on).
    CORBA::Long read(void *buf, CORBA::Long len) override
    {
        if (len <= 0)
            return 0;
        if (!check_open())
            return -1;
        const long r = OSSock::sock_read(_fd, buf, size_t(len));
        // Non-blocking: a short read took all there was.
        if (r > 0 && (r == len || !_blocking))
            return CORBA::Long(r);
        return go_on(true, static_cast<const CORBA::Octet *>(buf), len, r);
    }
    CORBA::Long write(const void *buf, CORBA::Long len) override
    {
        if (len <= 0)
            return 0;
        if (!check_open())
            return -1;
        const long r = OSSock::sock_write(_fd, buf, size_t(len));
        if (r == len)
            return len;
        return go_on(false, static_cast<const CORBA::Octet *>(buf), len, r);
    }
    CORBA::Long writev(const CORBA::Buffer::Piece *v, CORBA::ULong n) override;
    const CORBA::Address *addr() override;
    const CORBA::Address *peer() override;

    // A connect that does not wait: 1 connected, 0 under way (the socket
    // turns writable when it ends; connect_result tells how), -1 failed
    // with the reason in errormsg().  Leaves the socket non-blocking.
    int connect_start(const CORBA::Address *a);
    // The outcome of a connect under way: 1 connected, 0 not yet, -1
    // failed (errormsg() says why).
    int connect_result();

    using CORBA::Transport::read;
    using CORBA::Transport::write;

private:
    // A read (reading) or write of len octets at p goes on from the result
    // r of its first call; the octets moved in all, or -1 after a failure.
    CORBA::Long go_on(bool reading, const CORBA::Octet *p, CORBA::Long len, long r);

    InetAddress _local_addr;
    InetAddress _peer_addr;
};

// A listening TCP socket; reusable after close().
class TCPTransportServer : public SocketTransportServer {
public:
    // Connections the kernel holds for accept() (it caps this at its
    // somaxconn).  A full queue drops a client's handshake, which then
    // waits a second or more to try again, so a burst of clients needs
    // room here.
    enum { BACKLOG = 4096 };

    TCPTransportServer();
    ~TCPTransportServer() override;

    CORBA::Boolean bind(const CORBA::Address *a) override;
    void close() override;
    DOVA::Owned<CORBA::Transport> accept() override;
    const CORBA::Address *addr() override;
    void listen() override;

private:
    void make_socket();

    InetAddress _local_addr;
};

}  // namespace DOVA

#endif
