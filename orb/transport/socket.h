// The socket side of the transports: thin wrappers over the socket calls,
// the helpers of the inet transports and the state shared by the TCP and UDP
// transports.
#ifndef DOVA_TRANSPORT_SOCKET_H
#define DOVA_TRANSPORT_SOCKET_H

#include <dova/address.h>
#include <dova/dispatch.h>
#include <dova/transport.h>

#include "os-misc.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <string>

namespace DOVA {

// Thin wrappers over the socket calls.  The ones that can fail answer -1
// with the reason in errno, normalised by set_errno().  Sending never
// raises SIGPIPE.
class OSSock {
public:
    static void sock_init();
    static int sock_block(int fd, bool on);
    static int sock_ndelay(int fd, bool on);
    static int sock_reuse(int fd, bool on);
    static int sock_broadcast(int fd, bool on);
    static int sock_close(int fd);
    static int sock_shutdown(int fd);
    // Straight system calls, inline: the C library's recv and send are
    // cancellation points, which costs two calls per message, and the ORB
    // never cancels a thread (see DOVA_DIRECT_SYSCALLS).  Both set errno
    // only when they fail (-1), which is when their callers look at it.
    static long sock_read(int fd, void *buf, size_t n)
    {
#if DOVA_DIRECT_SYSCALLS
        const long r = ::syscall(SYS_recvfrom, fd, buf, n, 0, nullptr, nullptr);
#else
        const long r = ::recv(fd, buf, n, 0);
#endif
        if (r < 0)
            set_errno();
        return r < 0 ? -1 : r;
    }
    static long sock_write(int fd, const void *buf, size_t n)
    {
#if DOVA_DIRECT_SYSCALLS
        const long r = ::syscall(SYS_sendto, fd, buf, n, MSG_NOSIGNAL, nullptr, 0);
#else
        const long r = ::send(fd, buf, n, MSG_NOSIGNAL);
#endif
        if (r < 0)
            set_errno();
        return r < 0 ? -1 : r;
    }
    static long sock_read_from(int fd, void *buf, size_t n,
                               struct sockaddr *addr, socklen_t *addrlen);
    static long sock_write_to(int fd, const void *buf, size_t n,
                              const struct sockaddr *addr, socklen_t addrlen);
    // Gathered: the pieces in one send (to addr when not null).
    static long sock_writev(int fd, const struct iovec *v, int n,
                            const struct sockaddr *addr = nullptr, socklen_t addrlen = 0);
    // A new socket of the type (SOCK_STREAM, SOCK_DGRAM), not inherited by
    // child processes; -1 on failure.
    static int sock_create(int type);
    // Folds the variants of one condition into one value: EWOULDBLOCK into
    // EAGAIN, a send on a shut-down or reset connection (ESHUTDOWN, EPIPE)
    // into ECONNRESET.
    static void set_errno();
    // errno says "try again at once" / "nothing can be done now".
    static bool interrupted();
    static bool would_block();
    // The socket is ready for reading within ms milliseconds (0: no wait).
    static bool readable(int fd, int ms);
    // The same for writing.
    static bool writable(int fd, int ms);
    // Counts of socket calls that change an option or the blocking mode
    // (sock_block, sock_ndelay); tests read them to see that a no-change
    // call makes no system call.
    static unsigned long option_calls();
    // Calls of sock_init so far; start-up makes one each time.
    static unsigned long init_calls();

private:
    static std::atomic<unsigned long> _option_calls;
    static std::atomic<unsigned long> _init_calls;
};

// Shared by the inet transports (defined with the TCP ones).
// a as an internet address of the protocol ("inet", "inet-dgram"); any
// other address is a caller's mistake.
const InetAddress *inet_address(const CORBA::Address *a, const char *proto);
// The address resolves to four octets, so it makes a socket address.
inline bool inet_usable(const InetAddress *ia)
{
    return ia->valid() && ia->ipaddr().size() == 4;
}
// getsockname (peer: getpeername) of fd into sin; false, with errno set as
// by OSSock::set_errno() (EBADF without a socket), when it fails.
bool inet_sockname(CORBA::Long fd, bool peer, struct sockaddr_in &sin);

// Socket state shared by the TCP and UDP connections.
class SocketTransport : public CORBA::Transport, public CORBA::DispatcherCallback {
public:
    SocketTransport();
    ~SocketTransport() override;

    void rselect(CORBA::Dispatcher *d, CORBA::TransportCallback *cb) override;
    void wselect(CORBA::Dispatcher *d, CORBA::TransportCallback *cb) override;
    void open(CORBA::Long fd) override;
    void close() override;
    void block(CORBA::Boolean on = CORBA::TRUE) override;
    // Inline for callers that know the transport's type.
    CORBA::Boolean isblocking() override { return _blocking; }
    void buffering(CORBA::Boolean on = CORBA::TRUE) override;
    CORBA::Boolean isbuffering() override;
    CORBA::Boolean isreadable() override;
    CORBA::Boolean iswritable(CORBA::Long ms) override;
    CORBA::Boolean eof() const override;
    CORBA::Boolean bad() const override;
    std::string errormsg() const override;

    void callback(CORBA::Dispatcher *d, CORBA::Dispatcher::Event ev) override;

    using CORBA::Transport::read;
    using CORBA::Transport::write;

    CORBA::Long handle() const { return _fd; }

protected:
    // Records the text of errno (after OSSock::set_errno()).
    void seterror();
    void seterror(const char *text) { _err = text; }
    // Open; otherwise FALSE, with the reason unless one is recorded.
    CORBA::Boolean check_open()
    {
        if (_state == 1)
            return CORBA::TRUE;
        if (!bad())
            seterror("transport not open");
        return CORBA::FALSE;
    }
    // Open, and ia makes a socket address; otherwise FALSE with the reason.
    CORBA::Boolean can_reach(const InetAddress *ia)
    {
        if (!check_open())
            return CORBA::FALSE;
        if (!inet_usable(ia)) {
            seterror("invalid address");
            return CORBA::FALSE;
        }
        return CORBA::TRUE;
    }
    // The result of a socket call that sets errno (cleared before it):
    // FALSE with the reason when it failed.
    CORBA::Boolean call_ok(int rc)
    {
        if (rc >= 0)
            return CORBA::TRUE;
        OSSock::set_errno();
        seterror();
        return CORBA::FALSE;
    }

    CORBA::Dispatcher *_rdisp, *_wdisp;
    CORBA::TransportCallback *_rcb, *_wcb;
    CORBA::Long _fd;
    CORBA::Boolean _eof;
    std::string _err;
    CORBA::ULong _state;  // 0 closed, 1 open
    CORBA::Boolean _blocking, _buffering;

private:
    SocketTransport(const SocketTransport &) = delete;
    SocketTransport &operator=(const SocketTransport &) = delete;
};

class SocketTransportServer : public CORBA::TransportServer,
                              public CORBA::DispatcherCallback {
public:
    SocketTransportServer();
    ~SocketTransportServer() override;

    void aselect(CORBA::Dispatcher *d, CORBA::TransportServerCallback *cb) override;
    // Records the mode; the socket never blocks, so accept never waits.
    void block(CORBA::Boolean on = CORBA::TRUE) override;
    CORBA::Boolean isblocking() override;
    CORBA::Boolean bad() const override;
    std::string errormsg() const override;

    void callback(CORBA::Dispatcher *d, CORBA::Dispatcher::Event ev) override;

    // Start accepting (the TCP server listens); nothing here.
    virtual void listen();

    CORBA::Long handle() const { return _fd; }

protected:
    virtual void __clean_up();
    void remove_aselect();
    void seterror();

    CORBA::Dispatcher *_adisp;
    CORBA::TransportServerCallback *_acb;
    CORBA::Long _fd;
    std::string _err;
    CORBA::Boolean _listening;
    CORBA::Boolean _blocking;

private:
    SocketTransportServer(const SocketTransportServer &) = delete;
    SocketTransportServer &operator=(const SocketTransportServer &) = delete;
};

}  // namespace DOVA

#endif
