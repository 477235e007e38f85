#include "support/memory_transport.h"

#include <dova/address.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace dovatest {

namespace {

// "memory:<name>"; it makes nothing, the pair is made by memory_pair().
class MemoryAddress : public CORBA::Address {
public:
    explicit MemoryAddress(std::string name) : _name(std::move(name)) {}

    std::string stringify() const override { return "memory:" + _name; }
    const char *proto() const override { return "memory"; }
    CORBA::Transport *make_transport() const override { return nullptr; }
    CORBA::TransportServer *make_transport_server() const override { return nullptr; }
    CORBA::IORProfile *make_ior_profile(const CORBA::Octet *, CORBA::Long,
                                        const CORBA::MultiComponent &,
                                        CORBA::UShort) const override
    {
        return nullptr;
    }
    CORBA::Boolean is_local() const override { return CORBA::FALSE; }
    CORBA::Address *clone() const override { return new MemoryAddress(_name); }
    CORBA::Long compare(const CORBA::Address &other) const override
    {
        int c = std::strcmp(proto(), other.proto());
        if (c == 0)
            c = stringify().compare(other.stringify());
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }

private:
    std::string _name;
};

// Smaller blocks are copied: taking the store would only move storage.
const CORBA::ULong kHandOverMin = 1024;

}  // namespace

// Octets written and not yet read: one flat store read from its front,
// emptied (keeping its storage) whenever everything was read, so a warm
// pair moves blocks with one copy in and one out and allocates nothing.
// A reader may take the store itself (hand_over) instead of the copy out.
struct OctetQueue {
    CORBA::Buffer store;

    size_t size() const { return store.length(); }
    bool empty() const { return size() == 0; }
    // Storage kept; the store never gathers, so rewinding is all of reset.
    void clear()
    {
        store.rseek_beg(0);
        store.wseek_beg(0);
        store.ralign_base(0);
        store.walign_base(0);
    }
    void append(const CORBA::Octet *p, size_t n)
    {
        const CORBA::ULong head = store.rpos(), len = store.length();
        if (head > 0 && head >= len) {
            // Most of the store was read: drop that part first.
            std::memmove(store.buffer(), store.data(), len);
            store.rseek_beg(0);
            store.wseek_beg(len);
        }
        store.put(p, CORBA::ULong(n));
    }
    void take(CORBA::Octet *p, size_t n)
    {
        store.get(p, CORBA::ULong(n));
        if (store.length() == 0)
            clear();
    }
    // b's octets become the store's, without a copy, when the store is
    // empty and they start at b's front (see CORBA::Buffer::append_from);
    // false when they do not.
    bool adopt(CORBA::Buffer &b)
    {
        if (!empty() || store.wpos() != 0 || b.rpos() != 0 || b.readonly() || b.gathered() ||
            store.readonly())
            return false;
        store.append_from(b);
        return true;
    }
    // Everything left, into b without a copy when it lies where b's next
    // octet goes (see CORBA::Buffer::append_from); false when it does not.
    bool hand_over(CORBA::Buffer &b)
    {
        if (store.rpos() != b.wpos() || b.readonly() || b.gathered())
            return false;
        b.append_from(store);
        return true;
    }
};

// One direction of the pair: what one end wrote for the other to read.
struct MemoryStream {
    OctetQueue queue;                // written, not yet read
    CORBA::ULong delivered = 0;      // octets read so far
    std::vector<CORBA::ULong> slices;
    size_t next_slice = 0;
    CORBA::ULong piece_left = 0;     // of the piece being read
    bool limited = false;
    CORBA::ULong limit = 0;
    MemoryTransport::Failure failure = MemoryTransport::Eof;
    CORBA::ULong capacity = MemoryTransport::UNLIMITED;
    bool writer_closed = false;
    bool reader_closed = false;

    // Octets a read may take now, not counting the pieces.
    CORBA::ULong available() const
    {
        CORBA::ULong n = CORBA::ULong(queue.size());
        return limited ? std::min(n, limit - delivered) : n;
    }
    bool at_limit() const { return limited && delivered == limit; }
    // A read finds end of file or the injected error.
    bool at_end() const { return at_limit() || (writer_closed && queue.empty()); }
    bool full() const { return capacity != MemoryTransport::UNLIMITED && queue.size() >= capacity; }
    // A write goes in whole at once: someone reads and nothing bounds it.
    bool takes_all() const { return !reader_closed && capacity == MemoryTransport::UNLIMITED; }
};

struct MemoryLink {
    MemoryStream to[2];  // to[i] is read by end i
    MemoryTransport *end[2] = {nullptr, nullptr};

    void refresh()
    {
        for (MemoryTransport *t : end)
            if (t)
                t->refresh();
    }
};

MemoryPair memory_pair(const std::string &first, const std::string &second)
{
    auto link = std::make_shared<MemoryLink>();
    std::unique_ptr<MemoryTransport> a(new MemoryTransport(link, 0, first, second));
    std::unique_ptr<MemoryTransport> b(new MemoryTransport(link, 1, second, first));
    return MemoryPair(std::move(a), std::move(b));
}

// --- Interest --------------------------------------------------------------

MemoryTransport::Interest::Interest(MemoryTransport *t, CORBA::TransportCallback::Event e)
    : owner(t), event(e), fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (fd < 0) {
        std::perror("memory transport: eventfd");
        std::abort();
    }
}

MemoryTransport::Interest::~Interest()
{
    select(nullptr, nullptr);
    ::close(fd);
}

void MemoryTransport::Interest::select(CORBA::Dispatcher *d, CORBA::TransportCallback *c)
{
    if (disp)
        disp->remove(this, CORBA::Dispatcher::EvRead);
    disp = nullptr;
    cb = nullptr;
    if (d && c) {
        d->rd_event(this, fd);
        disp = d;
        cb = c;
        // Unwatched, the condition was not followed: it is taken now.
        wanted = event == CORBA::TransportCallback::Read ? owner->readable() : owner->writable();
        sync();
    }
}

void MemoryTransport::Interest::ready(bool on)
{
    wanted = on;
    // Only a registered descriptor is watched; registering brings it up to
    // date, so unwatched changes cost no system call.
    if (disp)
        sync();
}

void MemoryTransport::Interest::sync()
{
    if (wanted == signalled)
        return;
    uint64_t v = 1;
    ssize_t r = wanted ? ::write(fd, &v, sizeof(v)) : ::read(fd, &v, sizeof(v));
    (void)r;
    signalled = wanted;
}

void MemoryTransport::Interest::callback(CORBA::Dispatcher *d, CORBA::Dispatcher::Event ev)
{
    switch (ev) {
    case CORBA::Dispatcher::EvRead:
        // The callback may destroy the transport: nothing after it.
        if (cb)
            cb->callback(owner, event);
        return;
    case CORBA::Dispatcher::EvRemove:
        disp = nullptr;
        cb = nullptr;
        return;
    case CORBA::Dispatcher::EvMoved:
        disp = d;
        return;
    default:
        return;
    }
}

// --- MemoryTransport -------------------------------------------------------

MemoryTransport::MemoryTransport(std::shared_ptr<MemoryLink> link, int side,
                                 const std::string &name, const std::string &peer)
    : _link(std::move(link)), _side(side), _local(new MemoryAddress(name)),
      _remote(new MemoryAddress(peer)), _rd(this, CORBA::TransportCallback::Read),
      _wr(this, CORBA::TransportCallback::Write)
{
    _link->end[_side] = this;
    refresh();
}

MemoryTransport::~MemoryTransport()
{
    close();
    _link->end[_side] = nullptr;
}

void MemoryTransport::slices(std::vector<CORBA::ULong> sizes)
{
    MemoryStream &in = _link->to[_side];
    sizes.erase(std::remove(sizes.begin(), sizes.end(), 0u), sizes.end());
    in.slices = std::move(sizes);
    in.next_slice = 0;
    in.piece_left = 0;
}

void MemoryTransport::fail_at(CORBA::ULong offset, Failure f)
{
    MemoryStream &in = _link->to[_side];
    in.limited = true;
    in.limit = std::max(offset, in.delivered);
    in.failure = f;
    _link->refresh();
}

void MemoryTransport::capacity(CORBA::ULong n)
{
    _link->to[1 - _side].capacity = n;
    _link->refresh();
}

void MemoryTransport::wait_hook(std::function<bool()> hook)
{
    _wait_hook = std::move(hook);
}

CORBA::ULong MemoryTransport::pending() const
{
    return CORBA::ULong(_link->to[_side].queue.size());
}

CORBA::ULong MemoryTransport::offset() const
{
    return _link->to[_side].delivered;
}

void MemoryTransport::rselect(CORBA::Dispatcher *d, CORBA::TransportCallback *cb)
{
    // Registrations exist only while the end is open.
    _rd.select(_open ? d : nullptr, cb);
}

void MemoryTransport::wselect(CORBA::Dispatcher *d, CORBA::TransportCallback *cb)
{
    _wr.select(_open ? d : nullptr, cb);
}

CORBA::Boolean MemoryTransport::bind(const CORBA::Address *)
{
    _err = "a memory transport is connected when made";
    return CORBA::FALSE;
}

CORBA::Boolean MemoryTransport::connect(const CORBA::Address *)
{
    _err = "a memory transport is connected when made";
    return CORBA::FALSE;
}

void MemoryTransport::open(CORBA::Long) {}

void MemoryTransport::close()
{
    if (!_open)
        return;
    _open = false;
    _rd.select(nullptr, nullptr);
    _wr.select(nullptr, nullptr);
    MemoryStream &in = _link->to[_side];
    in.reader_closed = true;
    in.queue.clear();
    _link->to[1 - _side].writer_closed = true;
    _link->refresh();
}

void MemoryTransport::block(CORBA::Boolean on)
{
    _blocking = on;
}

CORBA::Boolean MemoryTransport::isblocking()
{
    return _blocking;
}

void MemoryTransport::buffering(CORBA::Boolean on)
{
    _buffering = on;
}

CORBA::Boolean MemoryTransport::isbuffering()
{
    return _buffering;
}

CORBA::Boolean MemoryTransport::isreadable()
{
    return readable();
}

CORBA::Boolean MemoryTransport::iswritable(CORBA::Long)
{
    while (!writable())
        if (!_open || !_wait_hook || !_wait_hook())
            return CORBA::FALSE;
    return CORBA::TRUE;
}

bool MemoryTransport::readable() const
{
    const MemoryStream &in = _link->to[_side];
    return _open && (in.available() > 0 || in.at_end());
}

bool MemoryTransport::writable() const
{
    const MemoryStream &out = _link->to[1 - _side];
    return _open && (out.reader_closed || !out.full());
}

void MemoryTransport::refresh()
{
    // Only a watched interest follows the condition (see Interest::select).
    if (_rd.disp)
        _rd.ready(readable());
    if (_wr.disp)
        _wr.ready(writable());
}

bool MemoryTransport::wait()
{
    if (_wait_hook && _wait_hook())
        return true;
    _err = "would wait for ever";
    return false;
}

bool MemoryTransport::check_open()
{
    if (_open)
        return true;
    if (!bad())
        _err = "transport not open";
    return false;
}

CORBA::Long MemoryTransport::read(void *buf, CORBA::Long len)
{
    CORBA::Octet *p = static_cast<CORBA::Octet *>(buf);
    MemoryStream &in = _link->to[_side];
    if (_open && len > 0 && in.slices.empty() && !in.limited) {
        // What the loop below does for a plain stream that has octets: all
        // that is asked for, or (not blocking) what there is.
        const CORBA::ULong have = CORBA::ULong(in.queue.size());
        if (have >= CORBA::ULong(len) || (have > 0 && !_blocking)) {
            const CORBA::ULong n = std::min(have, CORBA::ULong(len));
            in.queue.take(p, n);
            in.delivered += n;
            _link->refresh();
            return CORBA::Long(n);
        }
    }
    CORBA::Long got = 0;
    CORBA::Long result = 0;
    for (;;) {
        if (!check_open()) {
            result = -1;
            break;
        }
        if (got >= len)
            break;
        CORBA::ULong n = in.available();
        if (n == 0) {
            if (in.at_limit() && in.failure == Error) {
                // Like a socket: what came before the error first.
                if (got == 0) {
                    _err = "injected read error";
                    result = -1;
                }
                break;
            }
            if (in.at_end()) {
                _eof = true;
                break;
            }
            if (_blocking && wait())
                continue;
            if (_blocking && got == 0)
                result = -1;
            break;
        }
        if (!in.slices.empty()) {
            if (in.piece_left == 0)
                in.piece_left = in.slices[in.next_slice++ % in.slices.size()];
            n = std::min(n, in.piece_left);
        }
        n = std::min(n, CORBA::ULong(len - got));
        in.queue.take(p + got, n);
        in.delivered += n;
        if (!in.slices.empty())
            in.piece_left -= n;
        got += CORBA::Long(n);
        // A non-blocking read takes one piece; a blocking one goes on.
        if (!_blocking)
            break;
    }
    _link->refresh();
    return result < 0 ? result : got;
}

CORBA::Long MemoryTransport::take(CORBA::Buffer &b, CORBA::Long len)
{
    // Slices (a test's chosen pieces) and injected limits are read().
    MemoryStream &in = _link->to[_side];
    const CORBA::ULong n = CORBA::ULong(in.queue.size());
    if (!_open || !in.slices.empty() || in.limited || n < kHandOverMin ||
        n > CORBA::ULong(len) || !in.queue.hand_over(b))
        return 0;
    in.delivered += n;
    _link->refresh();
    return CORBA::Long(n);
}

CORBA::Long MemoryTransport::write(const void *buf, CORBA::Long len)
{
    const CORBA::Octet *p = static_cast<const CORBA::Octet *>(buf);
    MemoryStream &out = _link->to[1 - _side];
    if (_open && len > 0 && out.takes_all()) {
        // What the loop below does when everything fits.
        out.queue.append(p, CORBA::ULong(len));
        _link->refresh();
        return len;
    }
    CORBA::Long put = 0;
    CORBA::Long result = 0;
    for (;;) {
        if (!check_open()) {
            result = -1;
            break;
        }
        if (put >= len)
            break;
        if (out.reader_closed) {
            if (put == 0) {
                _err = "connection reset by peer";
                result = -1;
            }
            break;
        }
        CORBA::ULong n = CORBA::ULong(len - put);
        if (out.capacity != MemoryTransport::UNLIMITED)
            n = std::min(n, out.full() ? 0 : out.capacity - CORBA::ULong(out.queue.size()));
        if (n == 0) {
            if (_blocking && wait())
                continue;
            if (_blocking && put == 0)
                result = -1;
            break;
        }
        out.queue.append(p + put, n);
        put += CORBA::Long(n);
    }
    _link->refresh();
    return result < 0 ? result : put;
}

CORBA::Long MemoryTransport::give(CORBA::Buffer &b)
{
    // Slices, injected limits and capacities are a test's chosen stream
    // behaviour: write() serves them.
    MemoryStream &out = _link->to[1 - _side];
    const CORBA::ULong n = b.length();
    if (!_open || out.reader_closed || !out.slices.empty() || out.limited ||
        out.capacity != MemoryTransport::UNLIMITED || n < kHandOverMin || !out.queue.adopt(b))
        return 0;
    _link->refresh();
    return CORBA::Long(n);
}

CORBA::Long MemoryTransport::writev(const CORBA::Buffer::Piece *v, CORBA::ULong n)
{
    MemoryStream &out = _link->to[1 - _side];
    uint64_t total = 0;
    for (CORBA::ULong i = 0; i < n; ++i)
        total += v[i].len;
    if (_open && out.takes_all() && total <= 0x7FFFFFFFu) {
        // What write() does for each piece when everything fits, with one
        // readiness update for them all.
        for (CORBA::ULong i = 0; i < n; ++i)
            out.queue.append(v[i].data, v[i].len);
        _link->refresh();
        return CORBA::Long(total);
    }
    // A stream: the pieces one after the other, up to the first that does
    // not go out whole.
    CORBA::Long done = 0;
    for (CORBA::ULong i = 0; i < n; ++i) {
        CORBA::Long r = write(v[i].data, CORBA::Long(v[i].len));
        if (r < 0)
            return done > 0 ? done : r;
        done += r;
        if (CORBA::ULong(r) < v[i].len)
            break;
    }
    return done;
}

const CORBA::Address *MemoryTransport::addr()
{
    return _local.get();
}

const CORBA::Address *MemoryTransport::peer()
{
    return _remote.get();
}

CORBA::Boolean MemoryTransport::eof() const
{
    return _eof;
}

CORBA::Boolean MemoryTransport::bad() const
{
    return !_err.empty();
}

std::string MemoryTransport::errormsg() const
{
    return _err;
}

}  // namespace dovatest
