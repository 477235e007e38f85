// The transport interfaces, the socket call wrappers and the socket bases
// of the TCP and UDP transports: dispatcher registration, blocking and
// buffering modes, error bookkeeping.
#include "socket.h"

#include <dova/logger.h>
#include <dova/principal.h>
#include "util.h"

#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

namespace CORBA {

TransportCallback::~TransportCallback() {}
TransportServerCallback::~TransportServerCallback() {}

void Transport::buffering(Boolean) {}

Boolean Transport::isbuffering()
{
    return FALSE;
}

// The principal keeps a link to this transport, which the destructor cuts through
// detach_principals() so that it does not dangle.
Principal *Transport::get_principal()
{
    return new Principal(this);
}

Transport::~Transport()
{
    // Principals may be kept past their connection.
    DOVA::detach_principals(this);
}

// The write position moves only by the n octets that arrived: if 100 are asked for and 40 come, it
// moves by 40. End of stream and failure leave it where it was.
Long Transport::read(Buffer &b, Long len)
{
    DOVA_ASSERT(len >= 0);
    b.resize(ULong(len));
    Long n = read(b.wdata(), len);
    if (n > 0)
        b.wseek_rel(n);
    return n;
}

Long Transport::take(Buffer &, Long)
{
    return 0;
}

Boolean Transport::iswritable(Long)
{
    return FALSE;
}

Long Transport::give(Buffer &)
{
    return 0;
}

// Fallback for transports without a gathering send of their own: the pieces are copied into one
// buffer, so write() is called once for the whole. One piece goes out without a copy.
Long Transport::writev(const Buffer::Piece *v, ULong n)
{
    if (n == 0)
        return 0;
    if (n == 1)
        return write(v[0].data, Long(v[0].len));
    // The sum is kept in 64 bits so that it cannot wrap before the check. The limit is the largest
    // Long, the type in which write() takes its length.
    uint64_t total = 0;
    for (ULong i = 0; i < n; ++i)
        total += v[i].len;
    DOVA_ASSERT(total <= 0x7FFFFFFFu);
    Buffer joined{ULong(total)};
    for (ULong i = 0; i < n; ++i)
        joined.put(v[i].data, v[i].len);
    return write(joined.data(), Long(joined.length()));
}

// Goes through the virtual writev(), so a transport that overrides it, as TCP does, sends the
// pieces without joining them first.
Long Transport::write_gathered(const Buffer &b)
{
    const Buffer::PieceList v(b);
    return writev(v.data(), v.size());
}

// With consume set, the read position passes only what was really sent. If 60 of 100 octets go
// out, the other 40 stay in the buffer for the next call.
Long Transport::write(Buffer &b, Long len, Boolean consume)
{
    DOVA_ASSERT(len >= 0 && ULong(len) <= b.length());
    Long n = write(b.data(), len);
    if (n > 0 && consume)
        b.rseek_rel(n);
    return n;
}

TransportServer::~TransportServer() {}

}  // namespace CORBA

namespace {

// A principal asks its transport for a copy of the peer's address.
CORBA::Address *peer_copy(CORBA::Transport *t)
{
    // The transport owns the address that peer() returns and may overwrite it, so the principal is
    // given a clone. No transport, or no peer address, gives null.
    const CORBA::Address *a = t ? t->peer() : nullptr;
    return a ? a->clone() : nullptr;
}

// The pointer is constant-initialised to null, so setting it here works in
// any order of unit initialisation.
const bool peer_text_installed = (DOVA::transport_peer_address = &peer_copy, true);

}  // namespace

namespace DOVA {

// Plain tallies that order no other memory, so relaxed atomic operations are enough.
std::atomic<unsigned long> OSSock::_option_calls{0};
std::atomic<unsigned long> OSSock::_init_calls{0};

void OSSock::sock_init()
{
    // Sends use MSG_NOSIGNAL; nothing else to start on POSIX.
    (void)peer_text_installed;
    _init_calls.fetch_add(1, std::memory_order_relaxed);
}

unsigned long OSSock::init_calls()
{
    return _init_calls.load(std::memory_order_relaxed);
}

// Reads the descriptor's flags first so that its other flags are kept, and writes them back only
// when O_NONBLOCK really changes. The counter goes up on entry, so a call that finds the mode
// already right is counted too.
int OSSock::sock_block(int fd, bool on)
{
    _option_calls.fetch_add(1, std::memory_order_relaxed);
    errno = 0;
    int fl = fcntl(fd, F_GETFL, 0);
    if (fl < 0) {
        set_errno();
        return -1;
    }
    int nfl = on ? (fl & ~O_NONBLOCK) : (fl | O_NONBLOCK);
    if (nfl != fl && fcntl(fd, F_SETFL, nfl) < 0) {
        set_errno();
        return -1;
    }
    return 0;
}

static int setopt(int fd, int level, int name, bool on)
{
    errno = 0;
    int v = on ? 1 : 0;
    if (setsockopt(fd, level, name, &v, sizeof(v)) < 0) {
        OSSock::set_errno();
        return -1;
    }
    return 0;
}

// On means that small segments are sent at once instead of being held back to be merged, so it is
// the opposite of buffering: SocketTransport::buffering() passes !on.
int OSSock::sock_ndelay(int fd, bool on)
{
    _option_calls.fetch_add(1, std::memory_order_relaxed);
    return setopt(fd, IPPROTO_TCP, TCP_NODELAY, on);
}

int OSSock::sock_reuse(int fd, bool on)
{
    return setopt(fd, SOL_SOCKET, SO_REUSEADDR, on);
}

int OSSock::sock_broadcast(int fd, bool on)
{
    return setopt(fd, SOL_SOCKET, SO_BROADCAST, on);
}

int OSSock::sock_close(int fd)
{
    errno = 0;
    if (::close(fd) < 0) {
        set_errno();
        return -1;
    }
    return 0;
}

// Closes the sending direction only: the peer sees end of stream after the data already queued. A
// socket that was never connected fails here with ENOTCONN, which the closing code ignores.
int OSSock::sock_shutdown(int fd)
{
    errno = 0;
    if (::shutdown(fd, SHUT_WR) < 0) {
        set_errno();
        return -1;
    }
    return 0;
}

long OSSock::sock_writev(int fd, const struct iovec *v, int n, const struct sockaddr *addr,
                         socklen_t addrlen)
{
    errno = 0;
    struct msghdr m = {};
    // A connected socket needs no destination, so a null addr gets length 0 whatever addrlen says.
    // The casts are needed because msghdr has no const pointers; sendmsg only reads through them.
    m.msg_name = const_cast<struct sockaddr *>(addr);
    m.msg_namelen = addr ? addrlen : 0;
    m.msg_iov = const_cast<struct iovec *>(v);
    m.msg_iovlen = size_t(n);
    ssize_t r = ::sendmsg(fd, &m, MSG_NOSIGNAL);
    if (r < 0) {
        set_errno();
        return -1;
    }
    return long(r);
}

// On input addrlen holds the room at addr, on return the size of the sender's address, so a caller
// that loops must set it again before each call.
long OSSock::sock_read_from(int fd, void *buf, size_t n, struct sockaddr *addr,
                            socklen_t *addrlen)
{
    errno = 0;
    ssize_t r = ::recvfrom(fd, buf, n, 0, addr, addrlen);
    if (r < 0) {
        set_errno();
        return -1;
    }
    return long(r);
}

long OSSock::sock_write_to(int fd, const void *buf, size_t n,
                           const struct sockaddr *addr, socklen_t addrlen)
{
    errno = 0;
    ssize_t r = ::sendto(fd, buf, n, MSG_NOSIGNAL, addr, addrlen);
    if (r < 0) {
        set_errno();
        return -1;
    }
    return long(r);
}

int OSSock::sock_create(int type)
{
    errno = 0;
    // The type may carry flags as well, such as SOCK_NONBLOCK from the TCP server. Setting
    // SOCK_CLOEXEC at creation leaves no gap in which another thread's fork and exec could inherit
    // the descriptor.
    int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        set_errno();
        return -1;
    }
    return fd;
}

// Must run right after the failed call, before anything else can change errno. Callers then need
// to test one value for each condition.
void OSSock::set_errno()
{
    int e = errno;
    if (e == EWOULDBLOCK)
        e = EAGAIN;
    else if (e == ESHUTDOWN || e == EPIPE)
        e = ECONNRESET;
    errno = e;
}

bool OSSock::interrupted()
{
    return errno == EINTR;
}

// An errno of 0 counts as well, so a result that came without a reason is treated as nothing to do
// for now, not as a failure.
bool OSSock::would_block()
{
    return errno == 0 || errno == EAGAIN || errno == EWOULDBLOCK;
}

namespace {

// fd is ready for events (or reports an error or hang-up, which the call
// that follows tells) within ms milliseconds.
bool ready_within(int fd, short events, int ms)
{
    struct pollfd p;
    p.fd = fd;
    p.events = events;
    p.revents = 0;
    for (;;) {
        int r = ::poll(&p, 1, ms);
        // Hang-up and error count as ready because the next read or write will then return at once
        // and tell the reason. POLLNVAL is not in the mask, so a descriptor that is not open
        // counts as not ready.
        if (r > 0)
            return (p.revents & (events | POLLHUP | POLLERR)) != 0;
        if (r == 0)
            return false;
        if (errno != EINTR && errno != EAGAIN)
            return false;
    }
}

}  // namespace

bool OSSock::readable(int fd, int ms)
{
    return ready_within(fd, POLLIN, ms);
}

bool OSSock::writable(int fd, int ms)
{
    return ready_within(fd, POLLOUT, ms);
}

unsigned long OSSock::option_calls()
{
    return _option_calls.load(std::memory_order_relaxed);
}

// --- SocketTransport -------------------------------------------------------

SocketTransport::SocketTransport()
    : _rdisp(nullptr), _wdisp(nullptr), _rcb(nullptr), _wcb(nullptr), _fd(-1),
      _eof(CORBA::FALSE), _state(0), _blocking(CORBA::TRUE), _buffering(CORBA::FALSE)
{
}

// Callbacks still registered are told of the removal, once for each direction. Clearing the
// dispatcher pointer first keeps the close() below from removing the same registration again. Both
// pointers are tested because EvMoved sets both dispatchers even if only one direction has a
// callback.
SocketTransport::~SocketTransport()
{
    if (_rdisp && _rcb) {
        _rdisp->remove(this, CORBA::Dispatcher::EvRead);
        _rdisp = nullptr;
        _rcb->callback(this, CORBA::TransportCallback::Remove);
    }
    if (_wdisp && _wcb) {
        _wdisp->remove(this, CORBA::Dispatcher::EvWrite);
        _wdisp = nullptr;
        _wcb->callback(this, CORBA::TransportCallback::Remove);
    }
    SocketTransport::close();
}

// Takes over the descriptor and resets the modes and the end-of-stream mark. It does not touch
// _state; TCPTransport::open() sets that last, when its own setup is done.
void SocketTransport::open(CORBA::Long fd)
{
    _fd = fd;
    _blocking = CORBA::TRUE;
    _buffering = CORBA::FALSE;
    _eof = CORBA::FALSE;
}

// Resets the bookkeeping only. It does not close the descriptor, so a derived class must do that
// before calling here, as _fd is lost. Registered callbacks are dropped without a Remove notice.
void SocketTransport::close()
{
    _state = 0;
    _fd = -1;
    if (_rdisp)
        _rdisp->remove(this, CORBA::Dispatcher::EvRead);
    if (_wdisp)
        _wdisp->remove(this, CORBA::Dispatcher::EvWrite);
    _rdisp = _wdisp = nullptr;
    _rcb = _wcb = nullptr;
}

// There is one read registration at a time: a new one replaces the old, and a null callback or
// dispatcher just cancels it. The old entry is removed first so that the dispatcher never holds
// both.
void SocketTransport::rselect(CORBA::Dispatcher *d, CORBA::TransportCallback *cb)
{
    if (_rdisp) {
        _rdisp->remove(this, CORBA::Dispatcher::EvRead);
        _rdisp = nullptr;
        _rcb = nullptr;
    }
    // Registrations exist only while a socket is open.
    if (cb && d && _fd >= 0) {
        d->rd_event(this, _fd);
        _rdisp = d;
        _rcb = cb;
    }
}

// Works like rselect() on its own pair of pointers, so reading and writing can be watched or
// cancelled independently.
void SocketTransport::wselect(CORBA::Dispatcher *d, CORBA::TransportCallback *cb)
{
    if (_wdisp) {
        _wdisp->remove(this, CORBA::Dispatcher::EvWrite);
        _wdisp = nullptr;
        _wcb = nullptr;
    }
    if (cb && d && _fd >= 0) {
        d->wr_event(this, _fd);
        _wdisp = d;
        _wcb = cb;
    }
}

void SocketTransport::callback(CORBA::Dispatcher *d, CORBA::Dispatcher::Event ev)
{
    switch (ev) {
    case CORBA::Dispatcher::EvRead:
        DOVA_ASSERT(_rcb);
        // The callback may destroy this transport: nothing after it.
        _rcb->callback(this, CORBA::TransportCallback::Read);
        return;
    case CORBA::Dispatcher::EvWrite:
        DOVA_ASSERT(_wcb);
        _wcb->callback(this, CORBA::TransportCallback::Write);
        return;
    // The dispatcher itself is dropping the registrations, so the pointers are only cleared; there
    // is no remove() call back into it.
    case CORBA::Dispatcher::EvRemove:
        _rdisp = _wdisp = nullptr;
        _rcb = _wcb = nullptr;
        return;
    case CORBA::Dispatcher::EvMoved:
        _rdisp = _wdisp = d;
        return;
    default:
        dova_assert(__FILE__, __LINE__);
    }
}

// The double negation compares truth values, so two different non-zero values count as the same
// mode. An unchanged mode makes no system call, which relies on _blocking matching the descriptor;
// TCPTransport::open() sees to that.
void SocketTransport::block(CORBA::Boolean on)
{
    if (!!_blocking == !!on)
        return;
    _blocking = on;
    if (_fd >= 0 && OSSock::sock_block(_fd, on) < 0)
        seterror();
}

void SocketTransport::buffering(CORBA::Boolean on)
{
    if (!!_buffering == !!on)
        return;
    _buffering = on;
    // Small writes go out at once unless buffering was asked for.
    if (_fd >= 0 && OSSock::sock_ndelay(_fd, !on) < 0)
        seterror();
}

CORBA::Boolean SocketTransport::isbuffering()
{
    return _buffering;
}

// Ready means that a read would not wait, which is also the case at end of stream, so a true
// answer does not promise data.
CORBA::Boolean SocketTransport::isreadable()
{
    return _fd >= 0 && OSSock::readable(_fd, 0);
}

CORBA::Boolean SocketTransport::iswritable(CORBA::Long ms)
{
    // poll takes a negative timeout as wait without end, so anything below 1 becomes 0, a check
    // without waiting.
    return _fd >= 0 && OSSock::writable(_fd, ms > 0 ? int(ms) : 0);
}

CORBA::Boolean SocketTransport::eof() const
{
    return _eof;
}

// The error text doubles as the error flag. That is why seterror() falls back to "socket error"
// when the system has no text: an empty string would read as no error.
CORBA::Boolean SocketTransport::bad() const
{
    return !_err.empty();
}

std::string SocketTransport::errormsg() const
{
    return _err;
}

void SocketTransport::seterror()
{
    _err = xstrerror(errno);
    if (_err.empty())
        _err = "socket error";
}

// --- SocketTransportServer -------------------------------------------------

SocketTransportServer::SocketTransportServer()
    : _adisp(nullptr), _acb(nullptr), _fd(-1), _listening(CORBA::FALSE),
      _blocking(CORBA::TRUE)
{
}

// Does the work of close() itself, since a virtual call from here would no longer reach the
// derived class, and a replacement socket is not wanted. The dispatcher lets go before the
// callback hears of it and before the descriptor is closed.
SocketTransportServer::~SocketTransportServer()
{
    if (_adisp && _acb) {
        _adisp->remove(this, CORBA::Dispatcher::EvRead);
        _adisp = nullptr;
        _acb->callback(this, CORBA::TransportServerCallback::Remove);
    }
    _adisp = nullptr;
    _acb = nullptr;
    if (_fd >= 0) {
        OSSock::sock_shutdown(_fd);
        OSSock::sock_close(_fd);
        _fd = -1;
    }
}

void SocketTransportServer::aselect(CORBA::Dispatcher *d,
                                    CORBA::TransportServerCallback *cb)
{
    remove_aselect();
    if (cb && d && _fd >= 0) {
        // Listening starts before the registration, so the dispatcher watches a socket that can
        // already receive connections.
        listen();
        d->rd_event(this, _fd);
        _adisp = d;
        _acb = cb;
    }
}

void SocketTransportServer::remove_aselect()
{
    if (_adisp)
        _adisp->remove(this, CORBA::Dispatcher::EvRead);
    _adisp = nullptr;
    _acb = nullptr;
}

// Translates dispatcher events for the one registration: readable on a listening socket means that
// a connection is waiting, so it becomes Accept. After a move, _adisp must name the new
// dispatcher, or a later remove_aselect() would go to the old one.
void SocketTransportServer::callback(CORBA::Dispatcher *d,
                                     CORBA::Dispatcher::Event ev)
{
    switch (ev) {
    case CORBA::Dispatcher::EvRead:
        DOVA_ASSERT(_acb);
        _acb->callback(this, CORBA::TransportServerCallback::Accept);
        return;
    case CORBA::Dispatcher::EvRemove:
        _adisp = nullptr;
        _acb = nullptr;
        return;
    case CORBA::Dispatcher::EvMoved:
        _adisp = d;
        return;
    default:
        dova_assert(__FILE__, __LINE__);
    }
}

void SocketTransportServer::block(CORBA::Boolean on)
{
    // Only noted: a listening socket stays non-blocking whatever the
    // mode, since accept runs on the dispatcher's thread and takes
    // several connections per event; a blocking one would wait there for
    // the next client and hold the whole ORB.
    _blocking = on;
}

CORBA::Boolean SocketTransportServer::isblocking()
{
    return _blocking;
}

CORBA::Boolean SocketTransportServer::bad() const
{
    return !_err.empty();
}

std::string SocketTransportServer::errormsg() const
{
    return _err;
}

void SocketTransportServer::listen() {}

void SocketTransportServer::__clean_up() {}

// Reads errno, so it must follow the failed call directly; a library call in between could replace
// the reason.
void SocketTransportServer::seterror()
{
    _err = xstrerror(errno);
    if (_err.empty())
        _err = "socket error";
}

}  // namespace DOVA
