// Framing, reassembly, bounded reading and queued writing of one GIOP
// connection, with its one failure path.
#include "giop_conn.h"

#include <cstring>
#include <ctime>
#include <vector>
#include <ostream>
#include <sstream>
#include <utility>

#include <dova/logger.h>
#include <dova/minor.h>

#include "os-misc.h"
#include "peer_limits.h"
#include "tcp.h"
#include "udp.h"

using CORBA::Buffer;
using CORBA::Octet;
using CORBA::ULong;

namespace DOVA {

namespace {

// Bodies are read in pieces of at least this size and at most what has
// arrived of the message so far, so storage follows the octets that came,
// never the size a header announced.
const ULong kMinChunk = 64 * 1024;

// Small reads of a stream go through a read-ahead store of this size, so
// that a header and a small body (or a few small messages) come in one
// system call.
const ULong kAheadSize = 4096;

// The most a read-ahead takes over from a transport that holds what
// arrived (Transport::take): what lies in memory already.
const CORBA::Long kTakeMax = 0x7FFFFFFF;

void dump(const char *title, const Buffer &b)
{
    if (Logger::IsLogged(Logger::Transport)) {
        DOVAMT::AutoDebugLock lock;
        b.dump(title, Logger::Stream(Logger::Transport));
    }
}

// A buffer that never gathers back to its start, storage kept: reset()
// inline, for the stores rewound for every message.
inline void rewind(Buffer &b)
{
    b.rseek_beg(0);
    b.wseek_beg(0);
    b.ralign_base(0);
    b.walign_base(0);
}

// The request id of a 1.2 fragment or first piece, as its 4 octets lie:
// every piece of one message is read the same way.
ULong raw_id(const Buffer &b)
{
    ULong id;
    std::memcpy(&id, b.data() + GIOPCodec::HeaderLength, 4);
    return id;
}

std::string num(unsigned long v)
{
    std::ostringstream o;
    o << v;
    return o.str();
}

}  // namespace

GIOPConnCallback::~GIOPConnCallback() {}
GIOPConnMgr::~GIOPConnMgr() {}

GIOPConn::GIOPConn(CORBA::Dispatcher *disp, std::unique_ptr<CORBA::Transport> t,
                   GIOPConnCallback *cb, GIOPCodec *codec, CORBA::Long idle_tmout, ULong max_size)
    : _disp(disp), _transport(std::move(t)), _cb(cb), _codec(codec),
      _hbuf(GIOPCodec::HeaderLength), _hdc(nullptr), _hin(nullptr), _rbuf(nullptr),
      _target(nullptr), _in_header(true), _need(codec->header_length()), _type(GIOP::Request),
      _flags(0), _partial(nullptr), _partial_pieces(0), _frag_total(0), _ahead(nullptr), _drained(false), _last_input(0),
      _unstamped(false),
      _stamping(false),
      _refcnt(0),
      _idle_tmout(idle_tmout), _idle_armed(false), _wr_armed(false), _max_size(max_size),
      _dead(false), _failure(0), _dropped(false), _destroy_armed(false), _connecting(false),
      _connect_armed(false), _udp(dynamic_cast<UDPTransport *>(_transport.get())),
      _tcp(dynamic_cast<TCPTransport *>(_transport.get()))
{
    _resume.conn = this;
    _hdc = codec->dc_proto()->clone(&_hbuf, false, nullptr, false);
    _hin = new GIOPInContext(_hdc);
    _transport->block(_disp->isblocking());
    _transport->rselect(_disp, this);
    check_idle();
}

GIOPConn::~GIOPConn()
{
    if (_disp) {
        _disp->remove(this, CORBA::Dispatcher::EvAll);
        if (_resume.armed)
            _disp->remove(&_resume, CORBA::Dispatcher::EvAll);
    }
    _transport.reset();
    delete _hin;
    delete _hdc;
    delete _rbuf;
    delete _partial;
    delete _ahead;
    for (auto &f : _frags)
        delete f.second.buf;
    release(_codec);
}

void GIOPConn::log(const std::string &line)
{
    if (Logger::IsLogged(Logger::GIOP)) {
        DOVAMT::AutoDebugLock lock;
        Logger::Stream(Logger::GIOP) << line << std::endl;
    }
}

// ------------------------------------------------------------ ownership

void GIOPConn::ref()
{
    ++_refcnt;
    check_busy();
}

bool GIOPConn::deref(bool all)
{
    if (all || _refcnt <= 0)
        _refcnt = 0;
    else
        --_refcnt;
    check_idle();
    maybe_destroy();
    return _refcnt == 0;
}

void GIOPConn::drop()
{
    _dropped = true;
    // Nobody reads what would still arrive.
    if (!_dead) {
        _transport->rselect(_disp, nullptr);
        _transport->wselect(_disp, nullptr);
    }
    maybe_destroy();
}

void GIOPConn::maybe_destroy()
{
    if (!_dropped || _refcnt > 0 || _destroy_armed || !_disp)
        return;
    _destroy_armed = true;
    _disp->remove(this, CORBA::Dispatcher::EvTimer);
    _idle_armed = false;
    _disp->tm_event(this, 0);
}

// ------------------------------------------------------------ failure

void GIOPConn::fail(ULong minor, const std::string &line, bool send_error)
{
    if (_dead)
        return;
    _dead = true;
    _failure = minor;
    log(line);
    teardown(send_error);
    _cb->callback(this, GIOPConnCallback::Closed);
}

void GIOPConn::close()
{
    if (_dead)
        return;
    _dead = true;
    teardown(false);
}

void GIOPConn::teardown(bool send_error)
{
    _transport->rselect(_disp, nullptr);
    _transport->wselect(_disp, nullptr);
    _wr_armed = false;
    if (send_error) {
        // Best effort, without waiting: the peer broke the protocol.
        GIOPOutContext out(_codec);
        if (_codec->put_error_msg(out)) {
            Buffer *b = out.buffer();
            (void)_transport->write(*b, CORBA::Long(b->length()), CORBA::TRUE);
        }
    }
    _transport->close();
    _queue.clear();
    delete _partial;
    _partial = nullptr;
    for (auto &f : _frags)
        delete f.second.buf;
    _frags.clear();
    _frag_total = 0;
    if (_ahead)
        _ahead->reset();
    if ((_idle_armed || _connect_armed) && _disp) {
        _disp->remove(this, CORBA::Dispatcher::EvTimer);
        _idle_armed = false;
        _connect_armed = false;
    }
    _connecting = false;
}

// ------------------------------------------------------------ reading

Buffer *GIOPConn::fresh_buffer()
{
    return _codec->spare_buffer();
}

void GIOPConn::recycle(Buffer *b)
{
    _codec->recycle(b);
}

std::unique_ptr<Buffer> GIOPConn::input()
{
    std::unique_ptr<Buffer> b = std::move(_complete);
    if (b)
        dump("In Data", *b);
    return b;
}

bool GIOPConn::mid_message() const
{
    return !_in_header || _need != _codec->header_length() || _partial || !_frags.empty();
}

namespace {

// The monotonic clock is a vDSO read (tens of nanoseconds), far cheaper
// than the readiness check it saves; the coarse one ticks too slowly for
// the window below.
long long steady_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

// Back-to-back calls come tens of microseconds apart; a peer that closed
// or died and came back takes far longer than this.  A wider window let a
// call go out on a connection whose peer had already gone, and fail with
// COMPLETED_MAYBE though it never ran.
const long long kRecentInputNs = 1000000;

}  // namespace

void GIOPConn::stamp_now()
{
    _last_input = steady_ns();
    _unstamped = false;
}

bool GIOPConn::heard_recently() const
{
    // Not stamped before this first question: nothing recent is known.
    if (!_stamping) {
        _stamping = true;
        return false;
    }
    return !_dead && !ahead_pending() && steady_ns() - _last_input < kRecentInputNs;
}

bool GIOPConn::check_events()
{
    if (_dead || _connecting)
        return false;
    if (!ahead_pending() && !_transport->isreadable()) {
        // Nothing waiting is as good as input just now: a flood of calls
        // without replies asks the kernel once per window, not per call.
        if (_stamping)
            stamp_now();
        return false;
    }
    do_read(false);
    return true;
}

void GIOPConn::connecting(CORBA::Long ms)
{
    if (_dead)
        return;
    _connecting = true;
    if (_idle_armed) {
        _disp->remove(this, CORBA::Dispatcher::EvTimer);
        _idle_armed = false;
    }
    _transport->wselect(_disp, this);
    _wr_armed = true;
    if (ms > 0) {
        _disp->tm_event(this, ULong(ms));
        _connect_armed = true;
    }
}

bool GIOPConn::connect_done()
{
    if (!_connecting)
        return !_dead;
    const int r = _tcp ? _tcp->connect_result() : 1;
    if (r == 0)
        return false;
    if (r < 0) {
        fail(Minor::IIOPConnectFailed, "GIOP: connect failed: " + _transport->errormsg(), false);
        return false;
    }
    _connecting = false;
    if (_connect_armed) {
        _disp->remove(this, CORBA::Dispatcher::EvTimer);
        _connect_armed = false;
    }
    _transport->block(_disp->isblocking());
    // What was written meanwhile goes out now.
    do_write();
    if (!_dead) {
        check_busy();
        check_idle();
    }
    return !_dead;
}

GIOPConn::InCall::InCall(GIOPConn *conn) : c(conn)
{
    ++c->_calls;
}

GIOPConn::InCall::~InCall()
{
    if (--c->_calls == 0 && c->_destroy_late && c->_disp) {
        c->_destroy_late = false;
        c->_disp->tm_event(c, 0);
    }
}

void GIOPConn::callback(CORBA::Transport *, CORBA::TransportCallback::Event ev)
{
    InCall in(this);
    switch (ev) {
    case CORBA::TransportCallback::Read:
        if (_connecting && !connect_done())
            break;
        do_read(_disp->isblocking());
        break;
    case CORBA::TransportCallback::Write:
        if (_connecting) {
            connect_done();
            break;
        }
        do_write();
        break;
    default:
        break;
    }
}

void GIOPConn::callback(CORBA::Dispatcher *d, CORBA::Dispatcher::Event ev)
{
    switch (ev) {
    case CORBA::Dispatcher::EvTimer: {
        if (_destroy_armed) {
            _disp = d;
            if (_calls > 0) {
                _destroy_late = true;
                return;
            }
            delete this;
            return;
        }
        InCall in(this);
        if (_connect_armed) {
            _connect_armed = false;
            if (_connecting)
                fail(Minor::IIOPConnectTimeout, "GIOP: connect timed out", false);
            return;
        }
        _idle_armed = false;
        _cb->callback(this, GIOPConnCallback::Idle);
        break;
    }
    case CORBA::Dispatcher::EvRemove:
        // The dispatcher goes away: nothing can be driven any more (and
        // the resume timer, which would outlive a deleted connection, goes).
        if (_resume.armed) {
            d->remove(&_resume, CORBA::Dispatcher::EvAll);
            _resume.armed = false;
        }
        _disp = nullptr;
        if (_destroy_armed || _dropped)
            delete this;
        break;
    case CORBA::Dispatcher::EvMoved:
        _disp = d;
        break;
    default:
        break;
    }
}

void GIOPConn::Resume::callback(CORBA::Dispatcher *, CORBA::Dispatcher::Event ev)
{
    armed = false;
    if (ev == CORBA::Dispatcher::EvTimer && conn->_disp && !conn->_dead && !conn->_dropped &&
        !conn->_connecting) {
        InCall in(conn);
        conn->do_read(conn->_disp->isblocking());
    }
}

void GIOPConn::resume_later()
{
    if (_resume.armed || !_disp || _dead || _dropped || !ahead_pending())
        return;
    _resume.armed = true;
    _disp->tm_event(&_resume, 0);
}

void GIOPConn::do_read(bool once)
{
    // Whatever ends this turn, octets read ahead are not left waiting for
    // a readiness report that will not come.
    struct Later {
        GIOPConn *c;
        ~Later()
        {
            c->stamp_input();
            if (c->ahead_pending())
                c->resume_later();
        }
    } later{this};
    while (!_dead && !_dropped) {
        if (_in_header && _hbuf.length() == 0 &&
            (_tcp ? !_tcp->isblocking() : !_udp && !_transport->isblocking())) {
            // Between messages: fill the read-ahead store once, then take
            // every message lying whole in it in one step each.
            if (!ahead_pending()) {
                const CORBA::Long r = fill_ahead();
                if (r <= 0) {
                    read_ended(r);
                    return;
                }
                _unstamped = true;
            }
            const int q = whole_from_ahead(once);
            if (q < 0)
                return;
            if (q > 0) {
                if (_drained && !ahead_pending())
                    return;
                continue;
            }
        }
        Buffer *into = _in_header ? &_hbuf : _target;
        ULong want = _need;
        if (!_in_header) {
            ULong chunk = into->length() > kMinChunk ? into->length() : kMinChunk;
            // Storage the buffer already holds (a reused one) costs
            // nothing to fill.
            const ULong room = into->capacity() - into->wpos();
            if (room > chunk)
                chunk = room;
            if (want > chunk)
                want = chunk;
        }
        CORBA::Long r = 0;
        if (want > 0) {
            // A transport holding the octets in memory may hand the whole
            // rest of the body over (only what arrived, so the bound holds).
            if (!_in_header && !ahead_pending())
                r = _transport->take(*into, CORBA::Long(_need));
            else if (!_in_header && _ahead->length() >= kAheadSize &&
                     _ahead->length() <= _need)
                r = take_ahead(*into);
            if (r == 0)
                r = read_some(*into, want);
            // A failed datagram read has used up its datagram: reading
            // again would take the next one as if nothing had been lost.
            if (r < 0 && !_udp)
                r = read_some(*into, want);
            if (r <= 0) {
                read_ended(r);
                return;
            }
            _need -= ULong(r);
            _unstamped = true;
        }
        if (_udp && _in_header && !datagram_fits())
            continue;
        if (_need > 0)
            continue;
        if (_in_header) {
            if (!start_body())
                return;
            if (_udp && !datagram_fits())
                continue;
            if (_need > 0)
                continue;
        }
        if (!finish_message(once))
            return;
        // The stream had nothing more when last read: the next read would
        // only find that again (the dispatcher reports what comes later).
        if (_drained && !ahead_pending())
            return;
    }
}

void GIOPConn::read_ended(CORBA::Long r)
{
    if (r < 0)
        fail(Minor::GIOPConnectionLost, "GIOP: read error: " + _transport->errormsg(), false);
    else if (_transport->eof())
        fail(Minor::GIOPConnectionLost, "GIOP: connection closed by peer", false);
}

// Inline: the read turn of every message runs it.
__attribute__((always_inline)) inline CORBA::Long GIOPConn::fill_ahead()
{
    if (!_ahead)
        _ahead = new Buffer(kAheadSize);
    rewind(*_ahead);
    if (_tcp) {
        _ahead->resize(kAheadSize);
        const CORBA::Long r = _tcp->read(_ahead->wdata(), CORBA::Long(kAheadSize));
        if (r <= 0)
            return r;
        _ahead->wseek_rel(r);
        _drained = ULong(r) < kAheadSize;
        return r;
    }
    // A transport holding what arrived in memory may hand all of it over
    // (a message and whatever follows it): the body then moves on by
    // take_ahead, not by copies through the store.
    CORBA::Long r = _transport->take(*_ahead, kTakeMax);
    const bool took = r > 0;
    if (!took)
        r = _transport->read(*_ahead, CORBA::Long(kAheadSize));
    if (r <= 0)
        return r;
    _drained = took || ULong(r) < kAheadSize;
    return r;
}

__attribute__((always_inline)) inline int GIOPConn::whole_from_ahead(bool once)
{
    const ULong avail = _ahead->length();
    if (avail < GIOPCodec::HeaderLength)
        return 0;
    GIOP::MsgType_1_1 type;
    ULong size;
    Octet flags;
    bool little;
    // Fragments, oversized and odd headers take the general road, which
    // reassembles, refuses and names the refusal.
    if (!_codec->peek_header(_ahead->data(), type, size, flags, little) ||
        type >= GIOP::Fragment || (_codec->version() >= 0x0101 && (flags & 2)) ||
        (_max_size && size > _max_size) || size > avail - GIOPCodec::HeaderLength)
        return 0;
    const ULong total = GIOPCodec::HeaderLength + size;
    _type = type;
    _flags = flags;
    Buffer *msg;
    // A message that is all the store holds is the store: it goes as it
    // is, and the message buffer becomes the store (every buffer that
    // circulates soon has the store's size, so refills allocate nothing).
    // A spare comes empty; only a buffer left from before needs rewinding.
    if (total == avail && _ahead->rpos() == 0) {
        msg = _ahead;
        if (_rbuf)
            _rbuf->reset();
        _ahead = _rbuf ? _rbuf : fresh_buffer();
    } else {
        if (_rbuf)
            _rbuf->reset();
        else
            _rbuf = fresh_buffer();
        msg = _rbuf;
        msg->put(_ahead->data(), total);
        _ahead->rseek_rel(CORBA::Long(total));
    }
    _rbuf = nullptr;
    return deliver(msg) && !once ? 1 : -1;
}

CORBA::Long GIOPConn::read_some(Buffer &into, ULong want)
{
    if (!ahead_pending()) {
        if (_udp || _transport->isblocking()) {
            _drained = false;
            return _transport->read(into, CORBA::Long(want));
        }
        if (want >= kAheadSize) {
            // A large body read straight in ends the turn once its message
            // is complete: readiness is reported by level, so what follows
            // is not lost, and asking the stream again after a body mostly
            // finds it empty.
            _drained = true;
            return _transport->read(into, CORBA::Long(want));
        }
        const CORBA::Long r = fill_ahead();
        if (r <= 0)
            return r;
    }
    const ULong n = want < _ahead->length() ? want : _ahead->length();
    into.put(_ahead->data(), n);
    _ahead->rseek_rel(CORBA::Long(n));
    return CORBA::Long(n);
}

CORBA::Long GIOPConn::take_ahead(Buffer &into)
{
    // When the store's unread octets lie where into's next one goes, into
    // takes the store's storage and copies only its own octets over.
    const ULong n = _ahead->length();
    into.append_from(*_ahead);
    return CORBA::Long(n);
}

bool GIOPConn::datagram_fits()
{
    const ULong left = _udp->dgram_left();
    if (_in_header) {
        // The header is complete, or the datagram still holds more of it.
        if (_need == 0 || left > 0)
            return true;
        if (_hbuf.length() == 0)
            return true;
        log("GIOP: dropped a datagram of " + num(_hbuf.length()) +
            " octets: shorter than a GIOP header");
    } else {
        if (left == _need)
            return true;
        log("GIOP: dropped a datagram whose body (" + num(left) +
            " octets) is not the message size (" + num(_need) + ")");
        _udp->dgram_drop();
        if (_rbuf)
            _rbuf->reset();
        _target = nullptr;
    }
    _hbuf.reset();
    _in_header = true;
    _need = _codec->header_length();
    return false;
}

bool GIOPConn::start_body()
{
    GIOP::MsgType_1_1 type;
    ULong size;
    Octet flags;
    _hbuf.rseek_beg(0);
    GIOPInContext &in = *_hin;
    if (!_codec->check_header(in, type, size, flags)) {
        dump("In Data", _hbuf);
        fail(in.refusal(), "GIOP: message header refused", true);
        return false;
    }
    if (type > GIOP::Fragment) {
        dump("In Data", _hbuf);
        fail(Minor::GIOPUnknownMessage, "GIOP: unknown message type " + num(type), true);
        return false;
    }
    const CORBA::UShort ver = _codec->version();
    // GIOP 1.0 has no flags, only the byte-order boolean.
    const bool more = ver >= 0x0101 && (flags & 2);
    if (_max_size && size > _max_size) {
        dump("In Data", _hbuf);
        fail(Minor::GIOPMessageTooLarge,
             "GIOP: message size (" + num(size) + " bytes) larger than threshold (" +
                 num(_max_size) + ")",
             true);
        return false;
    }
    if ((type == GIOP::Fragment || more) && _max_size && size > _max_size - _frag_total) {
        dump("In Data", _hbuf);
        fail(Minor::GIOPMessageTooLarge,
             "GIOP: fragments size (" + num(_frag_total) + "+" + num(size) +
                 " bytes) larger than threshold (" + num(_max_size) + ")",
             true);
        return false;
    }
    _type = type;
    _flags = flags;
    if (type == GIOP::Fragment && ver < 0x0102) {
        if (!_partial) {
            dump("In Data", _hbuf);
            fail(Minor::GIOPBadFragment, "GIOP: got unexpected fragment", true);
            return false;
        }
        // The whole partial message counts against the bound, as the
        // pieces of a 1.2 message do.
        if (_max_size && size > _max_size - _partial->length()) {
            fail(Minor::GIOPMessageTooLarge,
                 "GIOP: fragments size (" + num(_partial->length()) + "+" + num(size) +
                     " bytes) larger than threshold (" + num(_max_size) + ")",
                 true);
            return false;
        }
        if (++_partial_pieces > limits().fragments) {
            fail(Minor::GIOPTooManyFragments, "GIOP: too many fragments", true);
            return false;
        }
        _target = _partial;
    } else {
        need_rbuf();
        _rbuf->reset();
        _rbuf->put(_hbuf.buffer(), GIOPCodec::HeaderLength);
        _target = _rbuf;
    }
    rewind(_hbuf);
    _in_header = false;
    _need = size;
    return true;
}

__attribute__((always_inline)) inline bool GIOPConn::deliver(Buffer *msg)
{
    DOVA_ASSERT(_complete == nullptr);
    // The owner may ask heard_recently() from its callback.
    stamp_input();
    dump("In Data", *msg);
    return _cb->input_callback(this, std::unique_ptr<Buffer>(msg));
}

bool GIOPConn::finish_message(bool once)
{
    _in_header = true;
    _need = _codec->header_length();
    const CORBA::UShort ver = _codec->version();
    const bool more = ver >= 0x0101 && (_flags & 2);

    if (_target == _partial) {
        // A 1.1 continuation was appended to the partial message.
        _target = nullptr;
        if (more)
            return true;
        Buffer *msg = _partial;
        _partial = nullptr;
        _partial_pieces = 0;
        return deliver(msg) && !once;
    }
    _target = nullptr;

    if (_type == GIOP::Fragment) {
        // GIOP 1.2: header, request id, piece.
        dump("Frag Data", *_rbuf);
        if (_rbuf->length() < 16) {
            fail(Minor::GIOPBadFragment, "GIOP: short fragment error", true);
            return false;
        }
        const ULong id = raw_id(*_rbuf);
        auto it = _frags.find(id);
        if (it == _frags.end()) {
            fail(Minor::GIOPBadFragment,
                 "GIOP: got fragment with unknown request id " + num(id), true);
            return false;
        }
        log("GIOP: got fragment for request id " + num(id) +
            (more ? " (more follow)" : " (complete)"));
        if (++it->second.pieces > limits().fragments) {
            fail(Minor::GIOPTooManyFragments, "GIOP: too many fragments for request id " + num(id),
                 true);
            return false;
        }
        const ULong n = _rbuf->length() - 16;
        it->second.buf->put(_rbuf->data() + 16, n);
        _frag_total += n;
        _rbuf->reset();
        if (more)
            return true;
        Buffer *msg = it->second.buf;
        _frags.erase(it);
        _frag_total -= msg->length();
        return deliver(msg) && !once;
    }

    if (more) {
        dump("Frag Data", *_rbuf);
        if (ver < 0x0102) {
            if (_partial) {
                fail(Minor::GIOPBadFragment, "GIOP: got fragment while still in fragment", true);
                return false;
            }
            _partial = _rbuf;
            _partial_pieces = 1;
        } else {
            if (_rbuf->length() < 16) {
                fail(Minor::GIOPBadFragment, "GIOP: message fragmented before request id", true);
                return false;
            }
            if (_max_size && _rbuf->length() > _max_size - _frag_total) {
                fail(Minor::GIOPMessageTooLarge,
                     "GIOP: fragments size (" + num(_frag_total) + "+" + num(_rbuf->length()) +
                         " bytes) larger than threshold (" + num(_max_size) + ")",
                     true);
                return false;
            }
            if (_frags.size() >= limits().fragments) {
                fail(Minor::GIOPTooManyFragments, "GIOP: too many fragmented messages", true);
                return false;
            }
            const ULong id = raw_id(*_rbuf);
            if (_frags.count(id)) {
                fail(Minor::GIOPBadFragment,
                     "GIOP: got first fragment for request id " + num(id) +
                         " which is already there",
                     true);
                return false;
            }
            log("GIOP: got first fragment for id " + num(id));
            _rbuf->rseek_beg(0);
            _frags[id] = Assembly{_rbuf, 1};
            _frag_total += _rbuf->length();
        }
        _rbuf = fresh_buffer();
        return true;
    }

    Buffer *msg = _rbuf;
    _rbuf = nullptr;
    return deliver(msg) && !once;
}

// ------------------------------------------------------------ writing

CORBA::ULong GIOPConn::max_dgram()
{
    return ULong(UDPTransport::MAX_DGRAM);
}

bool GIOPConn::fits_dgram(const Buffer &msg)
{
    const ULong limit = max_output();
    const ULong size = msg.unread();
    if (limit == 0 || size <= limit)
        return true;
    log("GIOP: a message of " + num(size) + " octets does not fit into one datagram of at most " +
        num(limit) + " octets; not sent");
    return false;
}

void GIOPConn::output(std::unique_ptr<Buffer> b)
{
    if (_dead)
        return;
    // A message sent whole leaves its storage to the codec for the next
    // one, as a message read does.
    if (b->gathered()) {
        send_gathered(*b);
        recycle(b.release());
        return;
    }
    dump("Out Data", *b);
    if (_connecting) {
        _queue.push_back(std::move(b));
        return;
    }
    if (!_queue.empty()) {
        _queue.push_back(std::move(b));
        do_write();
        if (!_dead)
            check_busy();
        return;
    }
    CORBA::Long r = write_out(*b);
    if (r < 0) {
        b.reset();
        fail(Minor::GIOPConnectionLost, "GIOP: write error: " + _transport->errormsg(), false);
        return;
    }
    if (b->length() == 0) {
        recycle(b.release());
        return;
    }
    _queue.push_back(std::move(b));
    check_busy();
}

// Inline: every message sent runs it.
__attribute__((always_inline)) inline CORBA::Long GIOPConn::write_out(Buffer &b)
{
    if (_tcp) {
        const CORBA::Long r = _tcp->write(b.data(), CORBA::Long(b.length()));
        if (r > 0)
            b.rseek_rel(r);
        return r;
    }
    // A transport that adopts the message's storage saves the copy.
    const CORBA::Long given = _transport->give(b);
    if (given > 0)
        return given;
    return _transport->write(b, CORBA::Long(b.length()), CORBA::TRUE);
}

void GIOPConn::send(Buffer &b)
{
    if (_dead)
        return;
    if (b.gathered()) {
        send_gathered(b);
        return;
    }
    if (_queue.empty() && !_connecting) {
        dump("Out Data", b);
        CORBA::Long r = write_out(b);
        if (r < 0) {
            fail(Minor::GIOPConnectionLost, "GIOP: write error: " + _transport->errormsg(),
                 false);
            return;
        }
        if (b.length() == 0)
            return;
    }
    // Only what the transport did not take is copied.
    std::unique_ptr<Buffer> rest(new Buffer(b.length()));
    rest->put(b.data(), b.length());
    b.rseek_rel(CORBA::Long(b.length()));
    _queue.push_back(std::move(rest));
    do_write();
    if (!_dead)
        check_busy();
}

void GIOPConn::send_gathered(Buffer &b)
{
    dump("Out Data", b);
    CORBA::Long r = 0;
    // While the transport still connects, everything waits in the queue.
    if (_queue.empty() && !_connecting) {
        r = _transport->write_gathered(b);
        if (r < 0) {
            b.reset();
            fail(Minor::GIOPConnectionLost, "GIOP: write error: " + _transport->errormsg(),
                 false);
            return;
        }
    }
    // What did not go out is copied into the queue before returning: the
    // referenced memory is the caller's again once this call is done.
    const ULong left = b.unread() - ULong(r);
    if (left == 0) {
        b.reset();
        return;
    }
    const Buffer::PieceList v(b);
    const ULong n = v.size();
    ULong skip = ULong(r);
    std::unique_ptr<Buffer> rest(new Buffer(left));
    for (ULong i = 0; i < n; ++i) {
        if (skip >= v[i].len) {
            skip -= v[i].len;
            continue;
        }
        rest->put(v[i].data + skip, v[i].len - skip);
        skip = 0;
    }
    b.reset();
    _queue.push_back(std::move(rest));
    do_write();
    if (!_dead)
        check_busy();
}

void GIOPConn::do_write()
{
    while (!_dead && !_connecting && !_queue.empty()) {
        Buffer *b = _queue.front().get();
        CORBA::Long r = write_out(*b);
        if (r < 0) {
            fail(Minor::GIOPConnectionLost, "GIOP: write error: " + _transport->errormsg(),
                 false);
            return;
        }
        if (b->length() == 0) {
            recycle(_queue.front().release());
            _queue.pop_front();
            continue;
        }
        if (r == 0)
            return;
    }
    if (!_dead)
        check_idle();
}

bool GIOPConn::flush(CORBA::Long ms)
{
    if (_dead)
        return false;
    if (_connecting)
        return true;
    const CORBA::LongLong until = OSMisc::monotonic_ms() + (ms > 0 ? ms : 0);
    // Never a blocking write: a peer that stops reading would hold the
    // caller (shut-down, the ORB's only thread) for as long as it likes.
    const CORBA::Boolean was = _transport->isblocking();
    _transport->block(CORBA::FALSE);
    while (!_queue.empty()) {
        Buffer *b = _queue.front().get();
        const CORBA::Long r = write_out(*b);
        if (r < 0) {
            fail(Minor::GIOPConnectionLost, "GIOP: write error: " + _transport->errormsg(),
                 false);
            return false;
        }
        if (b->length() == 0) {
            recycle(_queue.front().release());
            _queue.pop_front();
            continue;
        }
        if (r > 0)
            continue;
        const CORBA::LongLong left = until - OSMisc::monotonic_ms();
        if (left <= 0 || !_transport->iswritable(CORBA::Long(left))) {
            fail(Minor::GIOPWriteStalled,
                 "GIOP: the peer took no output within " + num(ULong(ms > 0 ? ms : 0)) +
                     " ms; connection closed",
                 false);
            return false;
        }
    }
    _transport->block(was);
    check_idle();
    return true;
}

void GIOPConn::check_busy()
{
    if (_idle_armed && (_refcnt > 0 || !_queue.empty())) {
        _disp->remove(this, CORBA::Dispatcher::EvTimer);
        _idle_armed = false;
    }
    if (!_wr_armed && !_queue.empty() && !_dead) {
        _transport->wselect(_disp, this);
        _wr_armed = true;
    }
}

void GIOPConn::check_idle()
{
    if (_idle_tmout > 0 && _refcnt == 0 && _queue.empty() && !_dead && !_destroy_armed &&
        !_connecting && _disp) {
        if (_idle_armed)
            _disp->remove(this, CORBA::Dispatcher::EvTimer);
        _disp->tm_event(this, ULong(_idle_tmout));
        _idle_armed = true;
    }
    if (_wr_armed && _queue.empty() && !_connecting) {
        _transport->wselect(_disp, nullptr);
        _wr_armed = false;
    }
}

}  // namespace DOVA
