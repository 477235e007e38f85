// Connections and listening end points as the GIOP layer sees them, and the
// socket transports behind them: TCP streams and UDP datagrams with an
// emulated connection.  Transports never throw: a failing call answers
// FALSE, null or a negative count and keeps the reason in errormsg(); a
// call that would block is no error.
#ifndef DOVA_TRANSPORT_H
#define DOVA_TRANSPORT_H

#include <netinet/in.h>

#include <atomic>
#include <memory>
#include <string>

#include <dova/types.h>
#include <dova/address.h>
#include <dova/buffer.h>
#include <dova/dispatch.h>

namespace CORBA {

class Principal;

class TransportCallback {
public:
    enum Event { Read = 0, Write = 1, Remove = 2 };
    virtual void callback(Transport *t, Event ev) = 0;
    virtual ~TransportCallback();
};

class TransportServerCallback {
public:
    enum Event { Accept = 0, Remove = 1 };
    virtual void callback(TransportServer *s, Event ev) = 0;
    virtual ~TransportServerCallback();
};

// One connection.  Read and write interest are registered with a dispatcher
// and reported through a TransportCallback; a new registration replaces the
// old one and a null callback only cancels.
class Transport {
public:
    virtual void rselect(Dispatcher *d, TransportCallback *cb) = 0;
    virtual void wselect(Dispatcher *d, TransportCallback *cb) = 0;

    virtual Boolean bind(const Address *a) = 0;
    virtual Boolean connect(const Address *a) = 0;
    // Take the handle, or make a new socket for a negative one.
    virtual void open(Long fd = -1) = 0;
    virtual void close() = 0;

    virtual void block(Boolean on = TRUE) = 0;
    virtual Boolean isblocking() = 0;
    virtual void buffering(Boolean on = TRUE);
    virtual Boolean isbuffering();
    virtual Boolean isreadable() = 0;

    // Octets moved; 0 when nothing can be moved now; negative on error.
    virtual Long read(void *buf, Long len) = 0;
    virtual Long write(const void *buf, Long len) = 0;

    // Local end (null on error) and peer; owned by the transport.
    virtual const Address *addr() = 0;
    virtual const Address *peer() = 0;

    virtual Boolean eof() const = 0;
    virtual Boolean bad() const = 0;
    virtual std::string errormsg() const = 0;

    // A new principal bound to this transport, owned by the caller.
    virtual Principal *get_principal();

    virtual ~Transport();

    // Reads up to len octets behind the buffer's write position.
    Long read(Buffer &b, Long len);
    // Writes len of the buffer's unread octets; consume advances the read
    // position by what went out.
    Long write(Buffer &b, Long len, Boolean consume = TRUE);
};

// A listening end point that yields transports.
class TransportServer {
public:
    virtual void aselect(Dispatcher *d, TransportServerCallback *cb) = 0;
    virtual Boolean bind(const Address *a) = 0;
    virtual void close() = 0;
    virtual void block(Boolean on = TRUE) = 0;
    virtual Boolean isblocking() = 0;
    // A new transport owned by the caller, or null (nothing pending or
    // an error: see bad()).
    virtual Transport *accept() = 0;
    virtual const Address *addr() = 0;
    virtual Boolean bad() const = 0;
    virtual std::string errormsg() const = 0;
    virtual ~TransportServer();
};

}  // namespace CORBA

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
    static long sock_read(int fd, void *buf, size_t n);
    static long sock_write(int fd, const void *buf, size_t n);
    static long sock_read_from(int fd, void *buf, size_t n,
                               struct sockaddr *addr, socklen_t *addrlen);
    static long sock_write_to(int fd, const void *buf, size_t n,
                              const struct sockaddr *addr, socklen_t addrlen);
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
    // Counts of socket calls that change an option or the blocking mode
    // (sock_block, sock_ndelay); tests read them to see that a no-change
    // call makes no system call.
    static unsigned long option_calls();

private:
    static std::atomic<unsigned long> _option_calls;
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
    CORBA::Boolean isblocking() override;
    void buffering(CORBA::Boolean on = CORBA::TRUE) override;
    CORBA::Boolean isbuffering() override;
    CORBA::Boolean isreadable() override;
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

// One TCP connection.
class TCPTransport : public SocketTransport {
public:
    TCPTransport();
    ~TCPTransport() override;

    CORBA::Boolean bind(const CORBA::Address *a) override;
    CORBA::Boolean connect(const CORBA::Address *a) override;
    void open(CORBA::Long fd = -1) override;
    void close() override;
    CORBA::Long read(void *buf, CORBA::Long len) override;
    CORBA::Long write(const void *buf, CORBA::Long len) override;
    const CORBA::Address *addr() override;
    const CORBA::Address *peer() override;

    using CORBA::Transport::read;
    using CORBA::Transport::write;

private:
    InetAddress _local_addr;
    InetAddress _peer_addr;
};

// A listening TCP socket; reusable after close().
class TCPTransportServer : public SocketTransportServer {
public:
    // Connections the kernel holds for accept().
    enum { BACKLOG = 128 };

    TCPTransportServer();
    ~TCPTransportServer() override;

    CORBA::Boolean bind(const CORBA::Address *a) override;
    void close() override;
    CORBA::Transport *accept() override;
    const CORBA::Address *addr() override;
    void listen() override;

private:
    void make_socket();

    InetAddress _local_addr;
};

// GIOP over UDP.  A client "connects" by sending the request marker to the
// server until it hears the reply marker; the server answers each request
// marker with a new transport on its own port, connected to that client.
// After that every message is one datagram.
class UDPTransport : public SocketTransport {
public:
    enum {
        MARKER_LEN = 30,
        MAX_DGRAM = 10000,    // largest datagram a transport takes
        CONNECT_TRIES = 5,
        CONNECT_WAIT_MS = 300
    };
    static const char request_marker[MARKER_LEN + 1];
    static const char reply_marker[MARKER_LEN + 1];

    UDPTransport();
    ~UDPTransport() override;

    CORBA::Boolean bind(const CORBA::Address *a) override;
    CORBA::Boolean connect(const CORBA::Address *a) override;
    void open(CORBA::Long fd = -1) override;
    void close() override;
    CORBA::Long read(void *buf, CORBA::Long len) override;
    CORBA::Long write(const void *buf, CORBA::Long len) override;
    const CORBA::Address *addr() override;
    const CORBA::Address *peer() override;

    using CORBA::Transport::read;
    using CORBA::Transport::write;

    // Server side: share the server's port / talk to one client only.
    CORBA::Boolean bind_server(const CORBA::Address *a);
    CORBA::Boolean connect_server(const CORBA::Address *a);
    // One datagram into b: its length, 0 when none is waiting, -1 on error.
    // With a peer set, datagrams from anyone else are dropped.
    CORBA::Long read_dgram(CORBA::Buffer &b);
    // Reply markers heard until a quiet period of ms milliseconds.
    CORBA::Long collect_replies(CORBA::Long ms);

    // The server that made this transport counts it while it lives; the
    // result expires when the transport is closed.
    std::weak_ptr<const void> accept_token(std::shared_ptr<CORBA::ULong> live);

    // Also true while part of the last datagram is still unread.
    CORBA::Boolean isreadable() override;

private:
    CORBA::Long send_marker(const char *marker);
    bool from_peer(const struct sockaddr_in &src) const;

    InetAddress _local_addr;
    InetAddress _peer_addr;
    CORBA::Buffer _dgram;
    CORBA::Boolean _established;
    CORBA::Boolean _peer_set;
    CORBA::Boolean _bound;
    std::unique_ptr<struct sockaddr_in> _peer_sin;
    std::unique_ptr<struct sockaddr_in> _local_sin;
    std::shared_ptr<CORBA::ULong> _live;
    std::shared_ptr<const void> _alive;
};

class UDPTransportServer : public SocketTransportServer {
public:
    enum {
        // Peers remembered with the transport made for them: a repeated
        // request marker from one whose transport is still open (it was
        // queued before that transport was connected) is answered without
        // a second transport.
        RECENT = 64
    };

    UDPTransportServer();
    ~UDPTransportServer() override;

    CORBA::Boolean bind(const CORBA::Address *a) override;
    void close() override;
    CORBA::Transport *accept() override;
    const CORBA::Address *addr() override;

    CORBA::ULong live_transports() const { return *_live; }
    // Replaces the library's limit of live transports for this server.
    void max_live(CORBA::ULong n) { _max_live = n; }

protected:
    void __clean_up() override;

private:
    void make_socket();
    bool recent(const struct sockaddr_in &sin);

    InetAddress _local_addr;
    CORBA::Boolean _bound;
    std::unique_ptr<struct sockaddr_in> _local_sin;
    std::shared_ptr<CORBA::ULong> _live;
    CORBA::ULong _max_live;
    struct Recent {
        CORBA::ULong ip;
        CORBA::UShort port;
        std::weak_ptr<const void> alive;
    };
    Recent _recent[RECENT];
    CORBA::ULong _recent_next;
};

}  // namespace DOVA

#endif
