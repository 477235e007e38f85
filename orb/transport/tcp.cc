// TCP connections and listening sockets for "inet" addresses.
#include "tcp.h"

#include <dova/logger.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace DOVA {

// The two checks catch different mistakes: the protocol name must match, so an "inet-dgram"
// address fails where "inet" is wanted, and the cast must find a real InetAddress behind the base
// pointer. The null test has to come first because strcmp reads through the pointer. The result is
// the same object, not a copy.
const InetAddress *inet_address(const CORBA::Address *a, const char *proto)
{
    DOVA_ASSERT(a && strcmp(a->proto(), proto) == 0);
    const InetAddress *ia = dynamic_cast<const InetAddress *>(a);
    DOVA_ASSERT(ia);
    return ia;
}

bool inet_sockname(CORBA::Long fd, bool peer, struct sockaddr_in &sin)
{
    socklen_t sl = sizeof(sin);
    errno = 0;
    // A negative fd short-circuits the system call, so errno is still 0 afterwards and EBADF is
    // put in by hand below.
    if (fd >= 0 && (peer ? ::getpeername(fd, (struct sockaddr *)&sin, &sl)
                         : ::getsockname(fd, (struct sockaddr *)&sin, &sl)) == 0)
        return true;
    if (fd < 0)
        errno = EBADF;
    OSSock::set_errno();
    return false;
}

namespace {

// The address as an internet stream address; anything else is a caller's
// mistake.
const InetAddress *stream_addr(const CORBA::Address *a)
{
    return inet_address(a, "inet");
}

}  // namespace

// --- TCPTransport ----------------------------------------------------------

TCPTransport::TCPTransport()
    : _local_addr(nullptr, 0, InetAddress::STREAM),
      _peer_addr(nullptr, 0, InetAddress::STREAM)
{
}

TCPTransport::~TCPTransport()
{
    close();
}

// A descriptor of 0 or more, such as one from accept(), is adopted and closed by close() later; a
// negative one asks for a new socket. The transport must be closed beforehand, and _state turns 1
// only at the end, so a failed creation leaves it closed.
void TCPTransport::open(CORBA::Long fd)
{
    DOVA_ASSERT(_state == 0);
    if (fd < 0) {
        fd = OSSock::sock_create(SOCK_STREAM);
        if (fd < 0) {
            // Out of descriptors is a condition of the moment, not a
            // broken invariant: the transport stays closed and says why.
            seterror();
            return;
        }
    }
    OSSock::sock_ndelay(fd, true);
    SocketTransport::open(fd);
    _buffering = CORBA::FALSE;
    // SocketTransport::open() has just set _blocking to TRUE, and block(TRUE) returns early when
    // the mode is unchanged. Presetting FALSE forces the call through, so the descriptor's real
    // mode is brought in line with the flag.
    _blocking = CORBA::FALSE;
    block(CORBA::TRUE);
    _state = 1;
}

// Does nothing unless open, so the destructor can follow an explicit close() without closing the
// descriptor twice. The socket calls must come before SocketTransport::close(), which forgets _fd.
void TCPTransport::close()
{
    if (_state != 1)
        return;
    _state = 0;
    OSSock::sock_shutdown(_fd);
    OSSock::sock_close(_fd);
    SocketTransport::close();
}

CORBA::Boolean TCPTransport::bind(const CORBA::Address *a)
{
    const InetAddress *ia = stream_addr(a);
    if (!can_reach(ia))
        return CORBA::FALSE;
    struct sockaddr_in sin = ia->sockaddr();
    errno = 0;
    return call_ok(::bind(_fd, (struct sockaddr *)&sin, sizeof(sin)));
}

CORBA::Boolean TCPTransport::connect(const CORBA::Address *a)
{
    const InetAddress *ia = stream_addr(a);
    if (!can_reach(ia))
        return CORBA::FALSE;
    struct sockaddr_in sin = ia->sockaddr();
    errno = 0;
    if (::connect(_fd, (struct sockaddr *)&sin, sizeof(sin)) == 0)
        return CORBA::TRUE;
    OSSock::set_errno();
    if (errno == EINTR || errno == EINPROGRESS || errno == EALREADY) {
        // An interrupted (or non-blocking) connect goes on in the
        // background; wait for its outcome instead of starting again.
        struct pollfd pf;
        pf.fd = _fd;
        pf.events = POLLOUT;
        pf.revents = 0;
        int r;
        while ((r = ::poll(&pf, 1, -1)) < 0 && errno == EINTR)
            ;
        // Writability only says that the connect has ended, not how. SO_ERROR holds the outcome: 0
        // is success, while a refused connection yields ECONNREFUSED, which goes into errno for
        // seterror(). If poll itself failed, soerr stays 0 and poll's errno is reported.
        int soerr = 0;
        socklen_t sl = sizeof(soerr);
        if (r > 0 && getsockopt(_fd, SOL_SOCKET, SO_ERROR, &soerr, &sl) == 0 &&
            soerr == 0)
            return CORBA::TRUE;
        if (soerr)
            errno = soerr;
        OSSock::set_errno();
    }
    seterror();
    return CORBA::FALSE;
}

int TCPTransport::connect_start(const CORBA::Address *a)
{
    const InetAddress *ia = stream_addr(a);
    if (!can_reach(ia))
        return -1;
    // The mode must change before the connect, or the call would wait for the handshake. It stays
    // non-blocking afterwards, so a caller that wants blocking reads has to call block(TRUE) once
    // connected.
    block(CORBA::FALSE);
    struct sockaddr_in sin = ia->sockaddr();
    errno = 0;
    if (::connect(_fd, (struct sockaddr *)&sin, sizeof(sin)) == 0)
        return 1;
    OSSock::set_errno();
    if (errno == EINPROGRESS || errno == EINTR || errno == EALREADY || errno == EAGAIN)
        return 0;
    seterror();
    return -1;
}

// Polls with a zero timeout, so it can be called repeatedly while the connect is under way.
// Reading SO_ERROR also clears it in the kernel, so a failure is reported from there only once.
int TCPTransport::connect_result()
{
    if (!check_open())
        return -1;
    struct pollfd pf;
    pf.fd = _fd;
    pf.events = POLLOUT;
    pf.revents = 0;
    int r;
    while ((r = ::poll(&pf, 1, 0)) < 0 && errno == EINTR)
        ;
    if (r == 0)
        return 0;
    int soerr = 0;
    socklen_t sl = sizeof(soerr);
    if (r > 0 && getsockopt(_fd, SOL_SOCKET, SO_ERROR, &soerr, &sl) == 0 && soerr == 0)
        return 1;
    // Picks the most precise reason at hand: the socket's own error, then poll's errno, and
    // ECONNREFUSED when neither gives one.
    errno = soerr ? soerr : (r < 0 ? errno : ECONNREFUSED);
    OSSock::set_errno();
    seterror();
    return -1;
}

// Shared slow path of read() and write(), entered with the result r of their first call. A
// blocking read of 100 octets with r = 40 moves p by 40 and asks for the other 60; if the peer
// ends the stream there, _eof is set and 40 is returned. A result of 0 can thus mean end of stream
// or nothing available, and eof() tells them apart.
CORBA::Long TCPTransport::go_on(bool reading, const CORBA::Octet *p, CORBA::Long len, long r)
{
    CORBA::Long remaining = len;
    for (;;) {
        if (r > 0) {
            p += r;
            remaining -= CORBA::Long(r);
            // Non-blocking: a short read took all there was; asking again
            // would only find nothing.
            if (remaining <= 0 || (reading && !_blocking))
                break;
        } else if (r == 0) {
            if (reading)
                _eof = CORBA::TRUE;
            break;
        } else if (!OSSock::interrupted()) {
            // Once some octets have moved, their count must reach the caller, so an error after
            // that is not reported here; a lasting one shows up on the next call.
            if (OSSock::would_block() || remaining < len)
                break;
            seterror();
            return -1;
        }
        if (!check_open())
            return -1;
        // The storage is the reader's own when reading.
        r = reading ? OSSock::sock_read(_fd, const_cast<CORBA::Octet *>(p), size_t(remaining))
                    : OSSock::sock_write(_fd, p, size_t(remaining));
    }
    return len - remaining;
}

CORBA::Long TCPTransport::writev(const CORBA::Buffer::Piece *v, CORBA::ULong n)
{
    // As write(): on until all went, the socket would block after some
    // went, or an error before any did.
    enum { MaxIov = 64 };
    struct iovec iov[MaxIov];
    CORBA::ULong i = 0, off = 0;  // piece and offset in it
    CORBA::Long done = 0;
    for (;;) {
        // Passes finished pieces and empty ones alike, so the gather list built below has at least
        // one entry.
        while (i < n && off == v[i].len) {
            ++i;
            off = 0;
        }
        if (i == n)
            break;
        if (!check_open())
            return -1;
        int k = 0;
        // Only the first piece can be partly sent, so the offset applies to it alone. Pieces
        // beyond MaxIov wait for the next round of the outer loop.
        for (CORBA::ULong j = i; j < n && k < MaxIov; ++j) {
            const CORBA::ULong o = j == i ? off : 0;
            if (v[j].len == o)
                continue;
            iov[k].iov_base = const_cast<CORBA::Octet *>(v[j].data + o);
            iov[k].iov_len = v[j].len - o;
            ++k;
        }
        long r = OSSock::sock_writev(_fd, iov, k);
        if (r > 0) {
            done += CORBA::Long(r);
            // Step over what went.
            CORBA::ULong left = CORBA::ULong(r);
            // With pieces of 10 and 20 octets and r = 15, the first round uses up piece 0 and
            // leaves 5, and the second sets off to 5 in piece 1. The next send starts there. The
            // index stays in range because r cannot exceed what the gather list offered.
            while (left > 0) {
                const CORBA::ULong rest = v[i].len - off;
                if (left < rest) {
                    off += left;
                    left = 0;
                } else {
                    left -= rest;
                    ++i;
                    off = 0;
                }
            }
            continue;
        }
        if (r == 0)
            break;
        if (OSSock::interrupted())
            continue;
        if (OSSock::would_block() || done > 0)
            break;
        seterror();
        return -1;
    }
    return done;
}

// Asks the kernel each time, so a port it chose during bind is seen. The result points to a member
// that the next call overwrites; clone it to keep it.
const CORBA::Address *TCPTransport::addr()
{
    struct sockaddr_in sin;
    if (!inet_sockname(_fd, false, sin)) {
        seterror();
        return nullptr;
    }
    _local_addr.sockaddr(sin);
    _local_addr.family(InetAddress::STREAM);
    return &_local_addr;
}

// Unlike addr(), this returns the member even on failure: it then holds the last peer found, or
// the initial empty address, and the error is recorded.
const CORBA::Address *TCPTransport::peer()
{
    struct sockaddr_in sin;
    if (inet_sockname(_fd, true, sin)) {
        _peer_addr.sockaddr(sin);
        _peer_addr.family(InetAddress::STREAM);
    } else {
        seterror();
    }
    return &_peer_addr;
}

// --- TCPTransportServer ----------------------------------------------------

TCPTransportServer::TCPTransportServer()
    : _local_addr(nullptr, 0, InetAddress::STREAM)
{
    OSSock::sock_init();
    make_socket();
}

TCPTransportServer::~TCPTransportServer() {}

void TCPTransportServer::make_socket()
{
    _listening = CORBA::FALSE;
    // Non-blocking in every mode (see SocketTransportServer::block); the
    // connections it accepts are put into their own mode on open.
    _fd = OSSock::sock_create(SOCK_STREAM | SOCK_NONBLOCK);
    if (_fd < 0) {
        // No descriptor left: the server reports it instead of stopping
        // the process; bind() fails until a socket can be made.
        seterror();
        return;
    }
    _blocking = CORBA::TRUE;
    OSSock::sock_reuse(_fd, true);
}

CORBA::Boolean TCPTransportServer::bind(const CORBA::Address *a)
{
    const InetAddress *ia = stream_addr(a);
    // An earlier make_socket() may have failed for lack of descriptors, so binding tries once
    // more.
    if (_fd < 0) {
        make_socket();
        if (_fd < 0)
            return CORBA::FALSE;
    }
    if (!inet_usable(ia)) {
        _err = "invalid address";
        return CORBA::FALSE;
    }
    struct sockaddr_in sin = ia->sockaddr();
    errno = 0;
    if (::bind(_fd, (struct sockaddr *)&sin, sizeof(sin)) < 0) {
        OSSock::set_errno();
        seterror();
        return CORBA::FALSE;
    }
    return CORBA::TRUE;
}

// Repeated calls are harmless once _listening is set, which lets both aselect() and accept() call
// it without knowing whether the other did.
void TCPTransportServer::listen()
{
    if (_listening || _fd < 0)
        return;
    if (::listen(_fd, BACKLOG) < 0) {
        OSSock::set_errno();
        seterror();
        return;
    }
    _listening = CORBA::TRUE;
}

// Returns null when no connection is waiting, since the listening socket is non-blocking; bad()
// tells whether an error was recorded. An interrupted call is repeated at once.
DOVA::Owned<CORBA::Transport> TCPTransportServer::accept()
{
    listen();
    if (_fd < 0)
        return nullptr;
    int fd;
    for (;;) {
        errno = 0;
        fd = ::accept4(_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0)
            break;
        OSSock::set_errno();
        if (OSSock::interrupted())
            continue;
        // A connection that was reset while queued is the peer's business.
        if (!OSSock::would_block() && errno != ECONNABORTED)
            seterror();
        return nullptr;
    }
    TCPTransport *t = new TCPTransport;
    // Ownership is taken before open(), so the transport is released on whatever way this function
    // is left.
    DOVA::Owned<CORBA::Transport> own(t);
    t->open(fd);
    return own;
}

const CORBA::Address *TCPTransportServer::addr()
{
    struct sockaddr_in sin;
    if (!inet_sockname(_fd, false, sin)) {
        seterror();
        return nullptr;
    }
    _local_addr.sockaddr(sin);
    _local_addr.family(InetAddress::STREAM);
    return &_local_addr;
}

// Ends with a fresh, unbound socket in place of the old one, so the server can be used again after
// a new bind() and aselect(). The dispatcher registration goes first, while _fd still names the
// old socket.
void TCPTransportServer::close()
{
    remove_aselect();
    if (_fd >= 0) {
        OSSock::sock_shutdown(_fd);
        if (OSSock::sock_close(_fd) < 0)
            dova_assert(__FILE__, __LINE__);
    }
    _fd = -1;
    make_socket();
}

}  // namespace DOVA
