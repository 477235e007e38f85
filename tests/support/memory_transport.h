// Two connected transports in memory, for testing what runs on top of a
// transport without sockets: what one end writes the other reads, in pieces
// of chosen sizes, up to an injected end of file or read error.
//
// The ends behave as the TCP ones do.  Reads and writes never throw; a
// closed end answers -1 ("transport not open").  A non-blocking read
// answers 0 when nothing has arrived; a blocking read goes on until it has
// every octet asked for or meets the end of the stream.  After the peer
// closed, what it wrote before is still read, then end of file (0, eof());
// a write to a closed peer fails ("connection reset by peer").  Destroying
// an end closes it; its registrations go without a Remove event.
//
// Dispatcher registration works as for sockets: rselect()/wselect()
// register the end with any CORBA::Dispatcher, through a descriptor that is
// ready exactly while a read (write) would not answer "nothing now", so the
// callback keeps firing on every turn until the condition is consumed.  A
// callback may destroy its transport.  Without a dispatcher the ends are
// driven by plain read() and write() calls.
//
// One thread only.  A blocking call that would have to wait for the peer
// cannot, since the peer runs on the same thread: it runs the wait hook,
// and without one, or when the hook gives up, it answers what it moved so
// far, or fails ("would wait for ever") when that is nothing, instead of
// hanging the test.
#ifndef DOVA_TEST_MEMORY_TRANSPORT_H
#define DOVA_TEST_MEMORY_TRANSPORT_H

#include <dova/dispatch.h>
#include <dova/transport.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace dovatest {

struct MemoryLink;
class MemoryTransport;

typedef std::pair<std::unique_ptr<MemoryTransport>, std::unique_ptr<MemoryTransport>>
    MemoryPair;

// A connected pair; the ends' addresses are "memory:<name>" and each one's
// peer() is the other's addr().
MemoryPair memory_pair(const std::string &first = "a", const std::string &second = "b");

class MemoryTransport : public CORBA::Transport {
public:
    enum Failure { Eof, Error };
    static constexpr CORBA::ULong UNLIMITED = ~CORBA::ULong(0);

    ~MemoryTransport() override;

    // What this end reads arrives in pieces of these sizes (above 0), in
    // turn and then again from the first; empty (the default) makes all
    // that was written available at once.  Pieces start at the next
    // unread octet.  A non-blocking read answers at most the rest of the
    // current piece, so a message comes in over several reads.
    void slices(std::vector<CORBA::ULong> sizes);
    // Reads of this end stop at this offset of the incoming stream (octets
    // since the pair was made; an offset already passed means the next
    // read): from there on they see end of file, or fail with an error
    // ("injected read error").  Octets the peer writes beyond it are never
    // delivered.
    void fail_at(CORBA::ULong offset, Failure f);
    // Octets written by this end that may wait unread at the peer; a
    // non-blocking write moves what fits.  UNLIMITED by default.
    void capacity(CORBA::ULong n);
    // Runs where a blocking read or write would wait for the peer; the
    // call tries again while it answers true (after making the peer act,
    // for instance by a dispatcher turn of the peer's side).  The hook
    // must not destroy this end.
    void wait_hook(std::function<bool()> hook);

    // Octets written by the peer and not yet read here, and octets read
    // here so far.
    CORBA::ULong pending() const;
    CORBA::ULong offset() const;

    void rselect(CORBA::Dispatcher *d, CORBA::TransportCallback *cb) override;
    void wselect(CORBA::Dispatcher *d, CORBA::TransportCallback *cb) override;

    // A pair is connected when made: bind and connect refuse, open does
    // nothing.
    CORBA::Boolean bind(const CORBA::Address *a) override;
    CORBA::Boolean connect(const CORBA::Address *a) override;
    void open(CORBA::Long fd = -1) override;
    void close() override;

    void block(CORBA::Boolean on = CORBA::TRUE) override;
    CORBA::Boolean isblocking() override;
    void buffering(CORBA::Boolean on = CORBA::TRUE) override;
    CORBA::Boolean isbuffering() override;
    CORBA::Boolean isreadable() override;
    // Room at the peer now, or after the wait hook made the peer act; the
    // time is not waited (the peer runs on this thread).
    CORBA::Boolean iswritable(CORBA::Long ms) override;

    CORBA::Long read(void *buf, CORBA::Long len) override;
    CORBA::Long write(const void *buf, CORBA::Long len) override;
    // Everything that arrived, when it is at least 1 KiB, fits len and is
    // read without slices or an injected limit, and lies where b's next
    // octet goes: b takes the store it was written into, so a block is
    // copied once (by the writer), not again by the reader.
    CORBA::Long take(CORBA::Buffer &b, CORBA::Long len) override;
    CORBA::Long writev(const CORBA::Buffer::Piece *v, CORBA::ULong n) override;
    // A flat buffer of at least 1 KiB whose octets start at its front,
    // written while nothing waits unread at the peer, the peer reads
    // without slices or an injected limit and no capacity is set: the
    // peer's store becomes b's storage, so the octets are not copied here
    // (and, through take(), not at the reader either).
    CORBA::Long give(CORBA::Buffer &b) override;
    using CORBA::Transport::read;
    using CORBA::Transport::write;

    const CORBA::Address *addr() override;
    const CORBA::Address *peer() override;

    CORBA::Boolean eof() const override;
    CORBA::Boolean bad() const override;
    std::string errormsg() const override;

private:
    friend struct MemoryLink;
    friend MemoryPair memory_pair(const std::string &, const std::string &);

    // One kind of interest (read or write) registered with a dispatcher,
    // through an event descriptor that is kept readable while the
    // condition holds.
    struct Interest : CORBA::DispatcherCallback {
        Interest(MemoryTransport *t, CORBA::TransportCallback::Event e);
        ~Interest() override;
        void select(CORBA::Dispatcher *d, CORBA::TransportCallback *cb);
        void ready(bool on);
        void sync();
        void callback(CORBA::Dispatcher *d, CORBA::Dispatcher::Event ev) override;

        MemoryTransport *owner;
        CORBA::TransportCallback::Event event;
        CORBA::Dispatcher *disp = nullptr;
        CORBA::TransportCallback *cb = nullptr;
        int fd;
        bool wanted = false;     // the condition holds
        bool signalled = false;  // the descriptor is readable
    };

    MemoryTransport(std::shared_ptr<MemoryLink> link, int side, const std::string &name,
                    const std::string &peer);
    MemoryTransport(const MemoryTransport &) = delete;
    MemoryTransport &operator=(const MemoryTransport &) = delete;

    // Whether the peer can act once more; false records the reason.
    bool wait();
    // Open; otherwise false, with the reason unless one is recorded.
    bool check_open();
    bool readable() const;
    bool writable() const;
    void refresh();

    std::shared_ptr<MemoryLink> _link;
    int _side;
    std::unique_ptr<CORBA::Address> _local, _remote;
    Interest _rd, _wr;
    std::function<bool()> _wait_hook;
    bool _open = true;
    bool _blocking = true;
    bool _buffering = false;
    bool _eof = false;
    std::string _err;
};

}  // namespace dovatest

#endif
