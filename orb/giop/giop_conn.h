// One GIOP connection: whole messages over a CORBA::Transport.  It reads
// whenever the dispatcher reports the transport readable, cuts the stream
// into messages by their headers, reassembles GIOP 1.1 and 1.2 fragments,
// bounds what a peer can make it hold, and hands each complete message to
// its owner.  Output goes straight to the transport and is queued, with
// write interest, only for what the transport does not take at once.
//
// Ownership: the owner (the IIOP proxy or server) makes the connection and
// is its callback.  Each pending use (an invocation waiting for its reply)
// holds a reference (ref / deref).  The owner lets go with drop(); the
// connection then destroys itself from a zero-delay dispatcher timer once
// no reference is left, never inside one of its own calls (not even when a
// callback turns the dispatcher), so a callback may drop the connection
// that is calling it.  Nobody deletes a connection.
//
// Failure: every way a connection can die (transport error, end of file,
// a refused or oversized message, a fragment out of order) goes through
// fail(): it sends MessageError where the peer broke the protocol, stops
// reading and writing, closes the transport, logs the reason once and
// reports Closed to the owner once; the owner completes the records that
// wait on the connection and drops it.
#ifndef DOVA_GIOP_CONN_H
#define DOVA_GIOP_CONN_H

#include <deque>
#include <map>
#include <memory>
#include <string>

#include <dova/types.h>
#include <dova/buffer.h>
#include <dova/dispatch.h>
#include <dova/transport.h>

#include "giop_codec.h"

namespace DOVA {

class GIOPConn;
class TCPTransport;
class UDPTransport;

class GIOPConnCallback {
public:
    enum Event { InputReady = 0, Closed = 1, Idle = 2 };
    // Closed (once, after reading and writing stopped) and Idle.
    virtual bool callback(GIOPConn *conn, Event ev) = 0;
    // One complete message (the callee may hand it back with
    // GIOPConn::recycle).  False: the connection returns at once and
    // touches nothing more in this event.
    virtual bool input_callback(GIOPConn *conn, std::unique_ptr<CORBA::Buffer> msg) = 0;
    virtual ~GIOPConnCallback();
};

// What owners give their connections: the ORB's dispatcher.
class GIOPConnMgr {
public:
    virtual CORBA::Dispatcher *Dispatcher() = 0;
    virtual ~GIOPConnMgr();
};

class GIOPConn : public CORBA::TransportCallback, public CORBA::DispatcherCallback {
public:
    // Takes one reference to codec.  max_size bounds one message (and the
    // pieces of one fragmented message); 0 is no bound.
    GIOPConn(CORBA::Dispatcher *disp, std::unique_ptr<CORBA::Transport> t, GIOPConnCallback *cb,
             GIOPCodec *codec, CORBA::Long idle_tmout, CORBA::ULong max_size);

    CORBA::Transport *transport() { return _transport.get(); }
    GIOPCodec *codec() { return _codec; }

    void ref();
    // One reference less (all of them with all); true when none is left.
    // Never below 0.
    bool deref(bool all = false);
    CORBA::Long refcount() const { return _refcnt; }
    // The owner lets go; see the ownership rule above.
    void drop();

    // The largest message this connection can send, 0 for no bound: a
    // datagram transport carries each message as one datagram, which the
    // receiving end takes up to UDPTransport::MAX_DGRAM octets.
    CORBA::ULong max_output() const { return _udp ? max_dgram() : 0; }
    // Whether msg (a whole message, referenced blocks included) can be
    // sent here; when not, logs its size and the limit.  Writers check
    // before output or send, so that a message too large goes nowhere and
    // the caller can be told why.
    bool fits(const CORBA::Buffer &msg)
    {
        // A stream takes any size: only datagrams are asked (inline, as
        // every writer asks before each message).
        return !_udp || fits_dgram(msg);
    }

    // Sends one whole message.
    void output(std::unique_ptr<CORBA::Buffer> b);
    // Sends b's unread octets; b stays the caller's (what does not go out
    // at once is copied into the queue).  A gathered buffer (see
    // CORBA::Buffer::gather) goes out in one gathered write and is reset
    // afterwards: from then on nothing refers to the memory it referenced.
    void send(CORBA::Buffer &b);
    // Writes the whole queue, waiting at most ms milliseconds in all for
    // the peer to take it (0: only what goes at once).  A peer that takes
    // less fails the connection (GIOPWriteStalled): false, as after any
    // failure.
    bool flush(CORBA::Long ms);
    // The completed input message, or null.
    std::unique_ptr<CORBA::Buffer> input();
    // A message buffer the owner is done with, kept (by the codec) for a
    // later read.
    void recycle(CORBA::Buffer *b);
    // Runs the read path when data waits; false when none does.
    bool check_events();
    // Input arrived, or check_events found none waiting, within the last
    // millisecond: the connection was alive then, and a caller about to
    // reuse it may skip check_events, the system call back-to-back
    // requests would otherwise pay every time.
    bool heard_recently() const;
    // The transport's connect is under way (a TCP connect that does not
    // wait): output is held until it completes, and the connection fails
    // with IIOPConnectFailed when it does not, or with IIOPConnectTimeout
    // when it has not after ms milliseconds.
    void connecting(CORBA::Long ms);
    bool is_connecting() const { return _connecting; }
    void buffering(bool on) { _transport->buffering(on); }
    void cancel(CORBA::ULong) {}

    // The one failure path (see above).  minor names the reason (a
    // DOVA::Minor code), line is the log line.
    void fail(CORBA::ULong minor, const std::string &line, bool send_error);
    // The owner's end of a connection it gives up: reading and writing
    // stop and the transport closes now, dropping what is still queued;
    // nothing is reported.
    void close();
    bool failed() const { return _dead; }
    // Part of a message (or of a fragmented one) has arrived and the rest
    // has not.
    bool mid_message() const;
    CORBA::ULong failure() const { return _failure; }

    // Storage held for the message being read, and output waiting.
    CORBA::ULong buffered() const
    {
        return (_rbuf ? _rbuf->capacity() : 0) + (_partial ? _partial->capacity() : 0) +
               (_ahead ? _ahead->capacity() : 0);
    }
    size_t queued() const { return _queue.size(); }
    // Messages of 1.2 in reassembly and their octets.
    size_t fragments_pending() const { return _frags.size(); }
    CORBA::ULong fragment_total() const { return _frag_total; }

    void callback(CORBA::Transport *t, CORBA::TransportCallback::Event ev) override;
    void callback(CORBA::Dispatcher *d, CORBA::Dispatcher::Event ev) override;

private:
    ~GIOPConn() override;
    GIOPConn(const GIOPConn &) = delete;
    GIOPConn &operator=(const GIOPConn &) = delete;

    struct Assembly {
        CORBA::Buffer *buf;
        CORBA::ULong pieces;
    };

    // What fail() and close() share: stops everything, closes the
    // transport, frees what waits.
    void teardown(bool send_error);
    void do_read(bool once);
    // After a header: where its body goes, or false after a failure.
    bool start_body();
    // After a body: false when reading must stop now.
    bool finish_message(bool once);
    bool deliver(CORBA::Buffer *msg);
    void do_write();
    // Writes (or hands over: Transport::give) b's unread octets; what went
    // out is consumed.  As Transport::write.
    CORBA::Long write_out(CORBA::Buffer &b);
    void send_gathered(CORBA::Buffer &b);
    void check_busy();
    void check_idle();
    void maybe_destroy();
    // A connect under way has ended (or not yet); false when the
    // connection cannot be used (yet).
    bool connect_done();
    // Datagram transports: each datagram is one whole message.  After the
    // header (or what the datagram held of it): false when the datagram
    // was dropped.
    bool datagram_fits();
    CORBA::Buffer *fresh_buffer();
    // Up to want octets into into: from the read-ahead store first; a
    // small read of a non-blocking stream fills the store with what has
    // arrived (at most AheadSize octets) in one system call.
    CORBA::Long read_some(CORBA::Buffer &into, CORBA::ULong want);
    // Refills the empty read-ahead store with what has arrived: as
    // Transport::read.
    CORBA::Long fill_ahead();
    // Between messages: a message lying whole in the read-ahead store goes
    // to the owner in one step (1; -1 when reading must stop now), or the
    // general road takes it (0).
    int whole_from_ahead(bool once);
    // A read that gave r <= 0: the failure, or end of file, when it is one.
    void read_ended(CORBA::Long r);
    bool ahead_pending() const { return _ahead && _ahead->length() > 0; }
    // All of the read-ahead store, the rest of the body or part of it,
    // into into (without a copy where they line up); the octets moved.
    CORBA::Long take_ahead(CORBA::Buffer &into);
    void log(const std::string &line);
    static CORBA::ULong max_dgram();
    bool fits_dgram(const CORBA::Buffer &msg);

    CORBA::Dispatcher *_disp;
    std::unique_ptr<CORBA::Transport> _transport;
    GIOPConnCallback *_cb;
    GIOPCodec *_codec;
    std::deque<std::unique_ptr<CORBA::Buffer>> _queue;
    std::unique_ptr<CORBA::Buffer> _complete;

    // Reading state.  A header is read into _hbuf; its body goes into
    // _target (the read buffer, or the partial 1.1 message).
    CORBA::Buffer _hbuf;
    CORBA::DataDecoder *_hdc;
    GIOPInContext *_hin;
    // The buffer of the message being read.  It is taken when a message
    // starts, not when the last one is delivered: the owner has mostly
    // given that one back by then, and the same storage serves again.
    CORBA::Buffer *_rbuf;
    void need_rbuf()
    {
        if (!_rbuf)
            _rbuf = fresh_buffer();
    }
    CORBA::Buffer *_target;
    bool _in_header;
    CORBA::ULong _need;
    GIOP::MsgType_1_1 _type;
    CORBA::Octet _flags;
    CORBA::Buffer *_partial;       // a fragmented 1.1 message so far
    CORBA::ULong _partial_pieces;
    std::map<CORBA::ULong, Assembly> _frags;  // 1.2 messages in reassembly
    CORBA::ULong _frag_total;
    // Octets read ahead of what the read path asked for, and whether the
    // read path stops after the message it completes: the last read into
    // the store found the stream drained, or a large body was read straight
    // in.
    CORBA::Buffer *_ahead;
    bool _drained;
    // When octets last arrived (coarse monotonic clock, ns); the clock is
    // read once per read turn or delivered message, not per read, while
    // _unstamped says octets came since.
    // Only a connection whose owner asks heard_recently() reads the clock
    // (_stamping from the first question on): a server's never does.
    long long _last_input;
    bool _unstamped;
    mutable bool _stamping;
    void stamp_input()
    {
        if (_unstamped && _stamping)
            stamp_now();
    }
    void stamp_now();
    // The dispatcher reports only what waits in the transport: when the
    // read path stops with octets read ahead, this zero-delay timer runs it
    // again.
    struct Resume : CORBA::DispatcherCallback {
        GIOPConn *conn = nullptr;
        bool armed = false;
        void callback(CORBA::Dispatcher *d, CORBA::Dispatcher::Event ev) override;
    } _resume;
    void resume_later();

    CORBA::Long _refcnt;
    CORBA::Long _idle_tmout;
    bool _idle_armed;
    bool _wr_armed;
    CORBA::ULong _max_size;
    bool _dead;
    CORBA::ULong _failure;
    bool _dropped;
    bool _destroy_armed;
    bool _connecting;
    bool _connect_armed;
    UDPTransport *_udp;  // the transport, when it carries datagrams
    // The transport, when it is a TCP socket: it neither takes nor gives
    // storage, so reads and writes go to it without the detours.
    TCPTransport *_tcp;
    // The connection's own calls in progress: its owner's callback may turn
    // the dispatcher (an up-call that makes an outgoing call), where the
    // destroy timer fires; the destruction then waits for the outermost
    // call to end.
    int _calls = 0;
    bool _destroy_late = false;
    struct InCall {
        explicit InCall(GIOPConn *conn);
        ~InCall();
        GIOPConn *c;
    };
};

}  // namespace DOVA

#endif
