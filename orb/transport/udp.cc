// GIOP over UDP for "inet-dgram" addresses: one message per datagram, with
// a connection emulated by a pair of marker datagrams.
#include "udp.h"

#include <dova/logger.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "peer_limits.h"

namespace DOVA {

// Both markers share one tail; only the prefix tells them apart.
#define DOVA_UDP_MARKER_TAIL "DOVA-UDP-CONNECT-MARKER-1"
const char UDPTransport::request_marker[MARKER_LEN + 1] = "CREQ-" DOVA_UDP_MARKER_TAIL;
const char UDPTransport::reply_marker[MARKER_LEN + 1] = "CREP-" DOVA_UDP_MARKER_TAIL;
// The prefix has 5 octets and the tail 25, which makes 30, and sizeof adds the closing NUL for 31.
// Tail and MARKER_LEN have to change together, since receivers compare exactly MARKER_LEN octets.
static_assert(sizeof("CREQ-" DOVA_UDP_MARKER_TAIL) == UDPTransport::MARKER_LEN + 1,
              "markers are 30 octets");

namespace {

const InetAddress *dgram_addr(const CORBA::Address *a)
{
    return inet_address(a, "inet-dgram");
}

// The local address of a datagram socket: the host it was bound to (the
// kernel names the wildcard otherwise) with the port the kernel reports.
void local_dgram_addr(InetAddress &out, CORBA::Boolean bound, const struct sockaddr_in *local,
                      const struct sockaddr_in &sin)
{
    if (bound && local) {
        struct sockaddr_in b = *local;
        // A socket bound to port 0 gets its port from the kernel, so the port kept in *local may
        // still be 0 and the one in sin is used instead.
        b.sin_port = sin.sin_port;
        out.sockaddr(b);
    } else {
        out.sockaddr(sin);
    }
    out.family(InetAddress::DGRAM);
}

bool is_marker(const CORBA::Octet *p, CORBA::ULong n, const char *marker)
{
    // The length test comes first so that memcmp never looks past a shorter datagram.
    return n == CORBA::ULong(UDPTransport::MARKER_LEN) &&
           memcmp(p, marker, UDPTransport::MARKER_LEN) == 0;
}

}  // namespace

// --- UDPTransport ----------------------------------------------------------

UDPTransport::UDPTransport()
    : _local_addr(nullptr, 0, InetAddress::DGRAM),
      _peer_addr(nullptr, 0, InetAddress::DGRAM), _established(CORBA::FALSE),
      _peer_set(CORBA::FALSE), _bound(CORBA::FALSE)
{
}

UDPTransport::~UDPTransport()
{
    close();
}

void UDPTransport::open(CORBA::Long fd)
{
    // A transport can be opened again only after close() has put _state back to 0.
    DOVA_ASSERT(_state == 0);
    if (fd < 0) {
        fd = OSSock::sock_create(SOCK_DGRAM);
        if (fd < 0) {
            seterror();
            return;
        }
    }
    SocketTransport::open(fd);
    OSSock::sock_block(fd, true);
    OSSock::sock_broadcast(fd, true);
    OSSock::sock_reuse(fd, true);
    _blocking = CORBA::TRUE;
    // close() leaves these flags alone, so a reopened transport depends on this reset to forget
    // its former peer and binding.
    _established = _peer_set = _bound = CORBA::FALSE;
    _peer_sin.reset(new struct sockaddr_in());
    _local_sin.reset(new struct sockaddr_in());
    _dgram.reset();
    _state = 1;
}

void UDPTransport::close()
{
    // The destructor calls close() too, so a second call must do nothing; otherwise the live count
    // would drop twice for one transport.
    if (_state != 1)
        return;
    _state = 0;
    OSSock::sock_shutdown(_fd);
    OSSock::sock_close(_fd);
    SocketTransport::close();
    _peer_sin.reset();
    _local_sin.reset();
    if (_live) {
        --*_live;
        _live.reset();
    }
    // Dropping the only strong reference expires the token kept by the server, and a new request
    // from the same client address and port then gets a new transport.
    _alive.reset();
}

std::weak_ptr<const void> UDPTransport::accept_token(std::shared_ptr<CORBA::ULong> live)
{
    // A counter held from an earlier call is given back first, so one transport never counts
    // twice. Sharing ownership of the counter lets close() decrement it even after the server is
    // destroyed.
    if (_live)
        --*_live;
    _live = std::move(live);
    if (_live)
        ++*_live;
    // The char's value is never used; only the lifetime of the allocation matters to the weak
    // pointer.
    _alive = std::make_shared<char>(0);
    return _alive;
}

CORBA::Boolean UDPTransport::isreadable()
{
    // The kernel hands over a datagram whole, so octets left in _dgram would not make the socket
    // itself look readable.
    return _dgram.length() > 0 || SocketTransport::isreadable();
}

CORBA::Boolean UDPTransport::bind(const CORBA::Address *a)
{
    const InetAddress *ia = dgram_addr(a);
    if (!can_reach(ia))
        return CORBA::FALSE;
    *_local_sin = ia->sockaddr();
    _bound = CORBA::TRUE;
    errno = 0;
    return call_ok(::bind(_fd, (struct sockaddr *)_local_sin.get(), sizeof(struct sockaddr_in)));
}

CORBA::Boolean UDPTransport::bind_server(const CORBA::Address *a)
{
    // Address reuse has to be set before bind, because the server's own socket already holds this
    // port.
    if (_fd >= 0)
        OSSock::sock_reuse(_fd, true);
    return bind(a);
}

// Connects the socket in the kernel, which then delivers only this client's datagrams. _peer_set
// stays FALSE, so reads and writes here carry no address and from_peer() is not consulted.
CORBA::Boolean UDPTransport::connect_server(const CORBA::Address *a)
{
    const InetAddress *ia = dgram_addr(a);
    if (!can_reach(ia))
        return CORBA::FALSE;
    struct sockaddr_in sin = ia->sockaddr();
    errno = 0;
    return call_ok(::connect(_fd, (struct sockaddr *)&sin, sizeof(sin)));
}

CORBA::Long UDPTransport::send_marker(const char *marker)
{
    return write(marker, MARKER_LEN);
}

// The socket stays unconnected and the peer is kept in _peer_sin, so filtering is left to
// from_peer(). With no answer, 5 tries of 300 ms give up after about 1.5 seconds. On failure
// _peer_set is cleared again, so later calls do not address a peer that never answered.
CORBA::Boolean UDPTransport::connect(const CORBA::Address *a)
{
    const InetAddress *ia = dgram_addr(a);
    if (!can_reach(ia))
        return CORBA::FALSE;
    *_peer_sin = ia->sockaddr();
    // Must be set before the first marker goes out, since write() and read_dgram() choose the
    // addressed calls by this flag.
    _peer_set = CORBA::TRUE;
    for (int i = 0; i < CONNECT_TRIES; ++i) {
        if (send_marker(request_marker) < 0) {
            _peer_set = CORBA::FALSE;
            return CORBA::FALSE;
        }
        // collect_replies() returns only after a quiet period, so a successful connect also takes
        // at least 300 ms after the last reply, which drains repeated replies.
        if (collect_replies(CONNECT_WAIT_MS) > 0)
            return CORBA::TRUE;
    }
    seterror("timeout");
    _peer_set = CORBA::FALSE;
    return CORBA::FALSE;
}

bool UDPTransport::from_peer(const struct sockaddr_in &src) const
{
    const struct sockaddr_in &p = *_peer_sin;
    // The port must match exactly, and this is why the server's new transport answers from the
    // server's own port.
    if (src.sin_family != AF_INET || src.sin_port != p.sin_port)
        return false;
    // A peer named by the wildcard address answers from whichever address
    // the route gives it.
    return p.sin_addr.s_addr == htonl(INADDR_ANY) ||
           src.sin_addr.s_addr == p.sin_addr.s_addr;
}

// Tries until there is a datagram to return, an error, or nothing more to take without waiting. An
// empty datagram also gives 0, so callers cannot tell it from no datagram at all.
CORBA::Long UDPTransport::read_dgram(CORBA::Buffer &b)
{
    // close() frees _peer_sin while _peer_set may still be TRUE, so this test also keeps
    // from_peer() from using a null pointer.
    if (_state != 1)
        return -1;
    b.reset(MAX_DGRAM);
    b.resize(MAX_DGRAM);
    CORBA::ULong dropped = 0;
    for (;;) {
        struct sockaddr_in src;
        socklen_t sl = sizeof(src);
        // Cleared on each turn so that from_peer() never judges an address left over from the
        // previous datagram.
        memset(&src, 0, sizeof(src));
        errno = 0;
        // MSG_TRUNC gives the real size, so an oversized datagram is
        // noticed instead of being cut silently.
        ssize_t r = _peer_set
            ? ::recvfrom(_fd, b.wdata(), MAX_DGRAM, MSG_TRUNC,
                         (struct sockaddr *)&src, &sl)
            : ::recv(_fd, b.wdata(), MAX_DGRAM, MSG_TRUNC);
        if (r < 0) {
            OSSock::set_errno();
            if (OSSock::interrupted())
                continue;
            if (OSSock::would_block())
                return 0;
            seterror();
            return -1;
        }
        if (_peer_set && !from_peer(src)) {
            // Anyone can send to an unconnected socket; only the server
            // we talk to counts.
            // Never wait here for the next one: callers with a time-out
            // (the handshake) must keep it.
            if (++dropped >= DOVA::limits().udp_dropped || !OSSock::readable(_fd, 0))
                return 0;
            continue;
        }
        // For example, a datagram of 12000 octets fills only the 10000 in the buffer, but r is
        // 12000, so it ends as an error rather than a short message.
        if (r > MAX_DGRAM) {
            // Gone already (cut at the limit): a receive error naming why.
            seterror(("datagram of " + std::to_string(r) + " octets is larger than the limit of " +
                      std::to_string(int(MAX_DGRAM)) + " octets")
                         .c_str());
            return -1;
        }
        b.wseek_rel(CORBA::Long(r));
        return CORBA::Long(r);
    }
}

CORBA::Long UDPTransport::collect_replies(CORBA::Long ms)
{
    CORBA::Long count = 0;
    CORBA::Buffer scratch(MAX_DGRAM);
    for (;;) {
        // The wait starts anew after each datagram. With ms at 300 and one reply after 20 ms, the
        // count becomes 1 and the function returns 1 about 320 ms after the call.
        if (!OSSock::readable(_fd, int(ms)))
            return count;
        CORBA::Long n = read_dgram(scratch);
        if (n < 0)
            return 0;
        if (n == 0)
            continue;
        if (n != MARKER_LEN)
            return 0;
        if (is_marker(scratch.data(), CORBA::ULong(n), reply_marker))
            ++count;
    }
}

// Hands out the current datagram piece by piece and fetches another only when it is used up, so
// one call never joins octets of two datagrams. With 100 octets waiting and len 60, the first call
// returns 60 and the second 40.
CORBA::Long UDPTransport::read(void *buf, CORBA::Long len)
{
    DOVA_ASSERT(len > 0);
    if (_dgram.length() == 0) {
        for (;;) {
            CORBA::Long n = read_dgram(_dgram);
            // A non-blocking read skips this branch and returns the 0 to its caller. A closed
            // transport makes read_dgram() return -1, which ends the loop as well.
            if (n == 0 && _blocking && _state == 1) {
                // Only strangers' datagrams so far; a blocking read waits
                // for the peer.
                OSSock::readable(_fd, -1);
                continue;
            }
            if (n <= 0)
                return n;
            // Markers are looked for only until the first real message. After that a 30-octet
            // datagram is passed on as data, whatever it contains.
            if (_established || n != MARKER_LEN)
                break;
            if (is_marker(_dgram.data(), CORBA::ULong(n), reply_marker)) {
                // A late answer to a repeated request.
                _dgram.reset(MAX_DGRAM);
                continue;
            }
            if (is_marker(_dgram.data(), CORBA::ULong(n), request_marker)) {
                // The client did not hear our answer; say it again.
                _dgram.reset(MAX_DGRAM);
                if (send_marker(reply_marker) < 0)
                    return -1;
                continue;
            }
            break;
        }
        _established = CORBA::TRUE;
    }
    CORBA::ULong n = _dgram.length() < CORBA::ULong(len) ? _dgram.length()
                                                          : CORBA::ULong(len);
    if (!_dgram.get(buf, n))
        dova_assert(__FILE__, __LINE__);
    return CORBA::Long(n);
}

CORBA::Long UDPTransport::write(const void *buf, CORBA::Long len)
{
    // Zero is a valid length here and sends an empty datagram, while read() insists on a positive
    // one.
    DOVA_ASSERT(len >= 0);
    if (!check_open())
        return -1;
    for (;;) {
        long r = _peer_set
            ? OSSock::sock_write_to(_fd, buf, size_t(len),
                                    (const struct sockaddr *)_peer_sin.get(),
                                    sizeof(struct sockaddr_in))
            : OSSock::sock_write(_fd, buf, size_t(len));
        if (r >= 0)
            return CORBA::Long(r);
        if (OSSock::interrupted())
            continue;
        // The 0 tells a non-blocking caller that nothing was sent; a datagram goes out whole or
        // not at all, so there is no remainder to track.
        if (OSSock::would_block())
            return 0;
        seterror();
        return -1;
    }
}

CORBA::Long UDPTransport::writev(const CORBA::Buffer::Piece *v, CORBA::ULong n)
{
    // One datagram; more pieces than one call gathers are joined first.
    enum { MaxIov = 64 };
    if (n > MaxIov)
        return Transport::writev(v, n);
    if (!check_open())
        return -1;
    struct iovec iov[MaxIov];
    for (CORBA::ULong i = 0; i < n; ++i) {
        // iovec has no const form; sending only reads the pieces, so the cast does not lead to a
        // write.
        iov[i].iov_base = const_cast<CORBA::Octet *>(v[i].data);
        iov[i].iov_len = v[i].len;
    }
    for (;;) {
        long r = _peer_set ? OSSock::sock_writev(_fd, iov, int(n),
                                                 (const struct sockaddr *)_peer_sin.get(),
                                                 sizeof(struct sockaddr_in))
                           : OSSock::sock_writev(_fd, iov, int(n));
        if (r >= 0)
            return CORBA::Long(r);
        if (OSSock::interrupted())
            continue;
        if (OSSock::would_block())
            return 0;
        seterror();
        return -1;
    }
}

// The result points into this object and the next call rewrites it, so a caller that keeps the
// address must copy it.
const CORBA::Address *UDPTransport::addr()
{
    struct sockaddr_in sin;
    if (!inet_sockname(_fd, false, sin)) {
        seterror();
        return nullptr;
    }
    local_dgram_addr(_local_addr, _bound, _local_sin.get(), sin);
    return &_local_addr;
}

const CORBA::Address *UDPTransport::peer()
{
    // After close() the flag can still be TRUE with _peer_sin already freed, hence both tests. A
    // transport made by accept() has no _peer_set and asks the connected socket instead.
    if (_peer_set && _peer_sin) {
        _peer_addr.sockaddr(*_peer_sin);
    } else {
        struct sockaddr_in sin;
        if (!inet_sockname(_fd, true, sin)) {
            seterror();
            return nullptr;
        }
        _peer_addr.sockaddr(sin);
    }
    _peer_addr.family(InetAddress::DGRAM);
    return &_peer_addr;
}

// --- UDPTransportServer ----------------------------------------------------

UDPTransportServer::UDPTransportServer()
    : _local_addr(nullptr, 0, InetAddress::DGRAM), _bound(CORBA::FALSE),
      _local_sin(new struct sockaddr_in()),
      _live(std::make_shared<CORBA::ULong>(0)), _max_live(DOVA::limits().udp_transports), _recent(), _recent_next(0)
{
    OSSock::sock_init();
    make_socket();
}

UDPTransportServer::~UDPTransportServer()
{
    __clean_up();
}

void UDPTransportServer::__clean_up()
{
    _local_sin.reset();
}

void UDPTransportServer::make_socket()
{
    _bound = CORBA::FALSE;
    // Non-blocking in every mode, as the TCP server's socket.
    _fd = OSSock::sock_create(SOCK_DGRAM | SOCK_NONBLOCK);
    if (_fd < 0) {
        seterror();
        return;
    }
    OSSock::sock_reuse(_fd, true);
    _blocking = CORBA::TRUE;
}

CORBA::Boolean UDPTransportServer::bind(const CORBA::Address *a)
{
    const InetAddress *ia = dgram_addr(a);
    // An earlier make_socket() may have failed, in the constructor or in close(), so bind gets
    // another chance to create the socket.
    if (_fd < 0) {
        make_socket();
        if (_fd < 0)
            return CORBA::FALSE;
    }
    if (!inet_usable(ia)) {
        _err = "invalid address";
        return CORBA::FALSE;
    }
    // __clean_up() may have released the stored address.
    if (!_local_sin)
        _local_sin.reset(new struct sockaddr_in());
    *_local_sin = ia->sockaddr();
    _bound = CORBA::TRUE;
    errno = 0;
    if (::bind(_fd, (struct sockaddr *)_local_sin.get(), sizeof(struct sockaddr_in)) < 0) {
        OSSock::set_errno();
        seterror();
        return CORBA::FALSE;
    }
    return CORBA::TRUE;
}

bool UDPTransportServer::recent(const struct sockaddr_in &sin)
{
    // An expired token means the transport is closed, so the same client may connect anew. Unused
    // slots hold an empty weak pointer, which counts as expired, so their zero address never
    // matches.
    for (const Recent &r : _recent)
        if (r.ip == sin.sin_addr.s_addr && r.port == sin.sin_port && !r.alive.expired())
            return true;
    return false;
}

// Takes at most one datagram per call and returns null when it yields no new transport, so null
// alone is not an error; _err is set only for real failures.
DOVA::Owned<CORBA::Transport> UDPTransportServer::accept()
{
    if (_fd < 0)
        return nullptr;
    // MSG_TRUNC makes r the full datagram size even though the buffer is small, so longer
    // datagrams fail the length test in is_marker().
    CORBA::Octet scratch[UDPTransport::MARKER_LEN + 1];
    struct sockaddr_in from;
    ssize_t r;
    for (;;) {
        socklen_t sl = sizeof(from);
        memset(&from, 0, sizeof(from));
        errno = 0;
        r = ::recvfrom(_fd, scratch, sizeof(scratch), MSG_TRUNC,
                       (struct sockaddr *)&from, &sl);
        if (r >= 0)
            break;
        OSSock::set_errno();
        if (OSSock::interrupted())
            continue;
        if (!OSSock::would_block())
            seterror();
        return nullptr;
    }
    // Whatever else arrives here is not ours to answer: a datagram of
    // another size or content makes no transport and records no error (it
    // says nothing about this server).
    if (!is_marker(scratch, CORBA::ULong(r), UDPTransport::request_marker) ||
        from.sin_family != AF_INET)
        return nullptr;
    if (recent(from)) {
        // The client repeated its request before its transport here was
        // connected; answer again, but do not make a second one.
        OSSock::sock_write_to(_fd, UDPTransport::reply_marker,
                              UDPTransport::MARKER_LEN,
                              (const struct sockaddr *)&from, sizeof(from));
        return nullptr;
    }
    // At the limit the request is consumed without an answer, and the client's next repeat can
    // succeed once a transport has closed.
    if (*_live >= _max_live)
        return nullptr;
    const CORBA::Address *me = addr();
    if (!me)
        return nullptr;
    // A copy, because addr() returns a pointer to the server's own member.
    InetAddress mine(*static_cast<const InetAddress *>(me));
    UDPTransport *t = new UDPTransport;
    // Ownership is taken at once, so every early return below also destroys the transport.
    DOVA::Owned<CORBA::Transport> own(t);
    t->open(-1);
    InetAddress client(from, InetAddress::DGRAM);
    // The order matters: the socket takes the server's port, is tied to the client, and only then
    // answers. The client thus hears the reply from the port it expects, at a time when its
    // messages can already reach this transport.
    if (t->bad() || !t->bind_server(&mine) || !t->connect_server(&client) ||
        t->write(UDPTransport::reply_marker, UDPTransport::MARKER_LEN) !=
            UDPTransport::MARKER_LEN) {
        // The text has to be copied before the return destroys t.
        _err = t->errormsg();
        if (_err.empty())
            _err = "cannot answer connection request";
        return nullptr;
    }
    // The slots form a ring, so the 65th transport overwrites slot 0. As 64 divides the range of
    // the 32-bit counter, the sequence of slots stays regular when the counter wraps.
    Recent &slot = _recent[_recent_next++ % RECENT];
    slot.ip = from.sin_addr.s_addr;
    slot.port = from.sin_port;
    // The transport is counted only here, so failed attempts do not use up the limit.
    slot.alive = t->accept_token(_live);
    return own;
}

const CORBA::Address *UDPTransportServer::addr()
{
    struct sockaddr_in sin;
    if (!inet_sockname(_fd, false, sin)) {
        seterror();
        return nullptr;
    }
    local_dgram_addr(_local_addr, _bound, _local_sin.get(), sin);
    return &_local_addr;
}

void UDPTransportServer::close()
{
    // The select registration refers to the descriptor, so it goes before the descriptor is
    // closed.
    remove_aselect();
    if (_fd >= 0)
        OSSock::sock_close(_fd);
    _fd = -1;
    // A fresh unbound socket lets the server be bound again. Transports already accepted keep
    // their own sockets and stay in the live count.
    make_socket();
}

}  // namespace DOVA
