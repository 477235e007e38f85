// Framing of a GIOP connection over the in-memory transport pair: whole
// messages out of any slicing, reassembly, bounds, queued writes and the
// one failure path.
#include "giop_conn.h"
#include "giop_fixture.h"
#include "peer_limits.h"
#include "select_dispatcher.h"
#include "support/memory_transport.h"

#include <dova/minor.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

using namespace dovatest;
using CORBA::Buffer;
using CORBA::Octet;
using CORBA::ULong;
using DOVA::GIOPConn;
using DOVA::GIOPConnCallback;

namespace {

// A message of a version, type and flags with a body of n octets
// (1.2 fragments and first pieces start their body with the request id).
Octets msg(Octet minor, Octet type, ULong n, Octet flags = 1, Octet fill = 0x5A)
{
    Octets o = {'G', 'I', 'O', 'P', 1, minor, flags, type,
                Octet(n), Octet(n >> 8), Octet(n >> 16), Octet(n >> 24)};
    o.insert(o.end(), n, fill);
    return o;
}

Octets with_id(Octets m, ULong id)
{
    std::memcpy(&m[12], &id, 4);
    return m;
}

Octets cat(std::initializer_list<Octets> parts)
{
    Octets all;
    for (const Octets &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

struct Owner : GIOPConnCallback {
    std::vector<Octets> got;
    int closed = 0;
    int idle = 0;
    bool keep_reading = true;
    std::function<void(GIOPConn *)> on_input, on_close;
    bool callback(GIOPConn *c, Event ev) override
    {
        if (ev == Closed) {
            ++closed;
            if (on_close)
                on_close(c);
        } else if (ev == Idle) {
            ++idle;
        }
        return true;
    }
    bool input_callback(GIOPConn *c, std::unique_ptr<Buffer> b) override
    {
        got.push_back(octets(*b));
        c->recycle(b.release());
        if (on_input)
            on_input(c);
        return keep_reading;
    }
};

struct ConnTest : ::testing::Test {
    DOVA::SelectDispatcher disp;
    MemoryPair pair = memory_pair("conn", "peer");
    MemoryTransport *near = pair.first.get();
    MemoryTransport *peer = pair.second.get();
    Owner owner;
    DOVA::GIOPCodec *codec = nullptr;
    GIOPConn *conn = nullptr;

    void open(CORBA::UShort version, ULong max = 0)
    {
        codec = make_codec(version);
        peer->block(CORBA::FALSE);
        // The connection takes our reference over.
        conn = new GIOPConn(&disp, std::move(pair.first), &owner, codec, 0, max);
    }
    void TearDown() override
    {
        if (conn) {
            conn->drop();
            turn();
        }
    }
    void send(const Octets &o)
    {
        ASSERT_EQ(peer->write(o.data(), CORBA::Long(o.size())), CORBA::Long(o.size()));
    }
    void turn(int max = 10000)
    {
        for (int i = 0; i < max && !disp.idle(); ++i)
            disp.run(CORBA::FALSE);
    }
    // What the peer received.
    Octets received()
    {
        Octets o(4096);
        CORBA::Long n = peer->read(o.data(), CORBA::Long(o.size()));
        o.resize(n > 0 ? size_t(n) : 0);
        return o;
    }
};

const Octets kMessageError = {'G', 'I', 'O', 'P', 1, 2, 1, 6, 0, 0, 0, 0};

}  // namespace

// Every slicing of the stream yields the same whole messages, once each;
// a body large enough to be read straight in is followed by one that only
// the next readiness report brings.
TEST_F(ConnTest, WholeMessagesFromAnySlicing)
{
    const Octets stream_msgs[] = {msg(2, 0, 40), msg(2, 1, 0), msg(2, 1, 3000, 1, 7),
                                  msg(2, 5, 0), msg(2, 1, 10000, 1, 9), msg(2, 0, 1)};
    const size_t count = sizeof(stream_msgs) / sizeof(stream_msgs[0]);
    Octets stream;
    for (const Octets &m : stream_msgs)
        stream.insert(stream.end(), m.begin(), m.end());
    const std::vector<std::vector<ULong>> slicings = {
        {1}, {2}, {3}, {5}, {7}, {11}, {12}, {13}, {12, 40}, {64}, {1000}, {ULong(stream.size())}, {}};
    for (const auto &s : slicings) {
        SCOPED_TRACE(s.empty() ? 0 : s[0]);
        MemoryPair p = memory_pair();
        p.first->slices(s);
        Owner o;
        DOVA::GIOPCodec *c = make_codec(0x0102);
        GIOPConn *cn = new GIOPConn(&disp, std::move(p.first), &o, c, 0, 0);
        ASSERT_EQ(p.second->write(stream.data(), CORBA::Long(stream.size())),
                  CORBA::Long(stream.size()));
        turn();
        ASSERT_EQ(o.got.size(), count);
        for (size_t i = 0; i < count; ++i)
            EXPECT_EQ(o.got[i], stream_msgs[i]);
        EXPECT_EQ(o.closed, 0);
        cn->drop();
        turn();
    }
}

TEST_F(ConnTest, Giop11FragmentsAreJoined)
{
    open(0x0101);
    near->slices({5});
    send(cat({msg(1, 0, 8, 3, 1), msg(1, 7, 4, 3, 2), msg(1, 7, 2, 1, 3)}));
    turn();
    ASSERT_EQ(owner.got.size(), 1u);
    // The first header, then the three bodies.
    Octets expect = msg(1, 0, 8, 3, 1);
    expect.insert(expect.end(), 4, 2);
    expect.insert(expect.end(), 2, 3);
    EXPECT_EQ(owner.got[0], expect);
}

TEST_F(ConnTest, Giop11FragmentWithoutMessageCloses)
{
    open(0x0101);
    send(msg(1, 7, 4));
    turn();
    EXPECT_EQ(owner.closed, 1);
    EXPECT_EQ(conn->failure(), DOVA::Minor::GIOPBadFragment);
    Octets err = kMessageError;
    err[5] = 1;
    EXPECT_EQ(received(), err);
}

TEST_F(ConnTest, Giop12InterleavedFragments)
{
    open(0x0102);
    near->slices({3});
    send(cat({with_id(msg(2, 0, 10, 3, 7), 7), with_id(msg(2, 0, 10, 3, 9), 9),
              with_id(msg(2, 7, 6, 3, 0x77), 9), with_id(msg(2, 7, 5, 1, 0x71), 7)}));
    turn();
    ASSERT_EQ(owner.got.size(), 1u);  // 7 is complete
    EXPECT_EQ(conn->fragments_pending(), 1u);
    Octets seven = with_id(msg(2, 0, 10, 3, 7), 7);
    seven.push_back(0x71);
    EXPECT_EQ(owner.got[0], seven);
    send(with_id(msg(2, 7, 4, 1, 0x79), 9));
    turn();
    ASSERT_EQ(owner.got.size(), 2u);
    EXPECT_EQ(owner.got[1].size(), 22u + 2u + 0u);
    EXPECT_EQ(conn->fragments_pending(), 0u);
    EXPECT_EQ(conn->fragment_total(), 0u);
}

TEST_F(ConnTest, FragmentRefusals)
{
    struct Case {
        CORBA::UShort version;
        Octets stream;
        ULong minor;
    } cases[] = {
        // First fragment too short to hold its request id.
        {0x0102, msg(2, 0, 2, 3), DOVA::Minor::GIOPBadFragment},
        // A fragment of an id nobody started.
        {0x0102, with_id(msg(2, 7, 6, 1), 5), DOVA::Minor::GIOPBadFragment},
        // The same id started twice.
        {0x0102, cat({with_id(msg(2, 0, 6, 3), 5), with_id(msg(2, 0, 6, 3), 5)}),
         DOVA::Minor::GIOPBadFragment},
        // A second 1.1 message while one is in pieces.
        {0x0101, cat({msg(1, 0, 6, 3), msg(1, 0, 6, 3)}), DOVA::Minor::GIOPBadFragment},
        // An unknown message type is answered, not asserted.
        {0x0102, msg(2, 9, 0), DOVA::Minor::GIOPUnknownMessage},
        // A bad magic.
        {0x0102, Octets{'G', 'I', 'O', 'Q', 1, 2, 1, 0, 0, 0, 0, 0}, DOVA::Minor::GIOPBadHeader},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.minor);
        MemoryPair p = memory_pair();
        p.second->block(CORBA::FALSE);
        Owner o;
        DOVA::GIOPCodec *cd = make_codec(c.version);
        GIOPConn *cn = new GIOPConn(&disp, std::move(p.first), &o, cd, 0, 0);
        p.second->write(c.stream.data(), CORBA::Long(c.stream.size()));
        turn();
        EXPECT_EQ(o.closed, 1);
        EXPECT_EQ(cn->failure(), c.minor);
        EXPECT_TRUE(o.got.empty());
        Octets back(64);
        CORBA::Long n = p.second->read(back.data(), 64);
        ASSERT_EQ(n, 12);
        EXPECT_EQ(back[7], 6);  // MessageError
        cn->drop();
        turn();
    }
}

TEST_F(ConnTest, MessageSizeLimit)
{
    open(0x0102, 1000);
    send(msg(2, 0, 1000));
    turn();
    ASSERT_EQ(owner.got.size(), 1u);
    send(msg(2, 0, 1001));
    turn();
    EXPECT_EQ(owner.got.size(), 1u);
    EXPECT_EQ(owner.closed, 1);
    EXPECT_EQ(conn->failure(), DOVA::Minor::GIOPMessageTooLarge);
    EXPECT_EQ(received(), kMessageError);
}

// A header announcing nearly 4 GiB once went straight into a buffer resize.
TEST_F(ConnTest, AnnouncedSizeIsNotAllocated)
{
    open(0x0102, 0);  // no bound at all
    Octets huge = {'G', 'I', 'O', 'P', 1, 2, 1, 0, 0xF0, 0xFF, 0xFF, 0xFF};
    huge.insert(huge.end(), 100, 1);
    send(huge);
    turn();
    EXPECT_LT(conn->buffered(), 1u << 20);
    EXPECT_TRUE(owner.got.empty());
    peer->close();
    turn();
    EXPECT_EQ(owner.closed, 1);
    EXPECT_EQ(conn->failure(), DOVA::Minor::GIOPConnectionLost);
}

// A large body that arrived whole is handed over by the in-memory
// transport instead of copied; one that is still arriving is read in
// chunks that follow what came, so a huge announced size is still never
// allocated.
TEST_F(ConnTest, LargeBodiesAreHandedOverOnlyWhenTheyArrived)
{
    open(0x0102, 0);
    const Octets big = msg(2, 0, 256 * 1024, 1, 0x33);
    send(big);
    turn();
    ASSERT_EQ(owner.got.size(), 1u);
    EXPECT_EQ(owner.got[0], big);
    EXPECT_EQ(near->pending(), 0u);

    Octets huge = {'G', 'I', 'O', 'P', 1, 2, 1, 0, 0xF0, 0xFF, 0xFF, 0xFF};
    huge.insert(huge.end(), 8192, 1);
    send(huge);
    turn();
    EXPECT_EQ(owner.got.size(), 1u);
    EXPECT_LT(conn->buffered(), 1u << 20);
}

// What the in-memory transport holds is taken over whole by the read-ahead
// store, however the messages in it lie: a large one alone moves by
// storage, one followed by more of the stream, after smaller ones or cut
// across writes is parted out, each message once and whole.
TEST_F(ConnTest, ReadAheadTakenOverWholeYieldsEachMessageOnce)
{
    const Octets big = msg(2, 0, 20000, 1, 0x33), big2 = msg(2, 1, 6000, 1, 0x44);
    const Octets small = msg(2, 0, 40, 1, 1), tiny = msg(2, 5, 0);
    struct Case {
        const char *name;
        std::vector<Octets> writes;  // one turn after each
        std::vector<Octets> expect;
    } cases[] = {
        {"large alone", {big}, {big}},
        {"large then small", {cat({big, small})}, {big, small}},
        {"small then large", {cat({small, big})}, {small, big}},
        {"two large", {cat({big, big2, tiny})}, {big, big2, tiny}},
        {"large cut in its body",
         {Octets(big.begin(), big.begin() + 5000), Octets(big.begin() + 5000, big.end())},
         {big}},
        {"large cut in the next header",
         {cat({big, Octets(small.begin(), small.begin() + 5)}),
          Octets(small.begin() + 5, small.end())},
         {big, small}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MemoryPair p = memory_pair();
        p.second->block(CORBA::FALSE);
        Owner o;
        GIOPConn *in = new GIOPConn(&disp, std::move(p.first), &o, make_codec(0x0102), 0, 0);
        for (const Octets &w : c.writes) {
            ASSERT_EQ(p.second->write(w.data(), CORBA::Long(w.size())), CORBA::Long(w.size()));
            turn();
        }
        EXPECT_EQ(o.got, c.expect);
        EXPECT_FALSE(in->mid_message());
        EXPECT_EQ(o.closed, 0);
        in->drop();
        turn();
    }
}

// Messages read in one step from the read-ahead store go the general way
// as soon as anything about them is unusual: behind a good message lying
// in the same store, each refusal still names itself, and a peer's older
// version is still taken (and then spoken).
TEST_F(ConnTest, WholeMessagesInTheStoreMeetEveryRefusal)
{
    const Octets good = msg(2, 0, 40, 1, 1);
    Octets bad_magic = msg(2, 0, 8);
    bad_magic[0] = 'X';
    struct Case {
        const char *name;
        Octets next;
        ULong minor;  // 0: delivered
    } cases[] = {
        {"over the bound", msg(2, 0, 1001), DOVA::Minor::GIOPMessageTooLarge},
        {"unknown type", msg(2, 9, 4), DOVA::Minor::GIOPUnknownMessage},
        {"bad magic", bad_magic, DOVA::Minor::GIOPBadHeader},
        {"newer version", msg(3, 0, 4), DOVA::Minor::GIOPBadHeader},
        {"fragment of nothing", with_id(msg(2, 7, 8), 99), DOVA::Minor::GIOPBadFragment},
        {"older version", msg(0, 0, 4), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MemoryPair p = memory_pair();
        p.second->block(CORBA::FALSE);
        Owner o;
        GIOPConn *in = new GIOPConn(&disp, std::move(p.first), &o, make_codec(0x0102), 0, 1000);
        const Octets all = cat({good, c.next});
        ASSERT_EQ(p.second->write(all.data(), CORBA::Long(all.size())), CORBA::Long(all.size()));
        turn();
        ASSERT_GE(o.got.size(), 1u);
        EXPECT_EQ(o.got[0], good);
        if (c.minor == 0) {
            ASSERT_EQ(o.got.size(), 2u);
            EXPECT_EQ(o.got[1], c.next);
            EXPECT_EQ(o.closed, 0);
        } else {
            EXPECT_EQ(o.got.size(), 1u);
            EXPECT_EQ(o.closed, 1);
            EXPECT_EQ(in->failure(), c.minor);
        }
        in->drop();
        turn();
    }
}

// Small messages come in with one read of the stream; an owner that stops
// after each message still gets the ones read ahead on later turns,
// though the transport has nothing more to report.
TEST_F(ConnTest, MessagesReadAheadArriveWhenTheOwnerStopsAfterEach)
{
    open(0x0102, 0);
    owner.keep_reading = false;
    const Octets a = msg(2, 0, 40, 1, 1), b = msg(2, 0, 8, 1, 2), c = msg(2, 5, 0);
    send(cat({a, b, c}));
    turn();
    ASSERT_EQ(owner.got.size(), 3u);
    EXPECT_EQ(owner.got[0], a);
    EXPECT_EQ(owner.got[1], b);
    EXPECT_EQ(owner.got[2], c);
    EXPECT_EQ(near->pending(), 0u);
    EXPECT_EQ(owner.closed, 0);
}

// A dispatcher that goes while a dropped connection still has octets read
// ahead (its resume timer armed) takes the connection and its timer away
// without touching either after it is gone.
TEST_F(ConnTest, DispatcherGoingWithReadAheadPending)
{
    auto *d = new DOVA::SelectDispatcher;
    MemoryPair p = memory_pair("c", "p");
    p.second->block(CORBA::FALSE);
    Owner o;
    o.keep_reading = false;
    GIOPConn *c = new GIOPConn(d, std::move(p.first), &o, make_codec(0x0102), 0, 0);
    const Octets m = msg(2, 5, 0);
    const Octets two = cat({m, m});
    ASSERT_EQ(p.second->write(two.data(), CORBA::Long(two.size())), CORBA::Long(two.size()));
    EXPECT_TRUE(c->check_events());  // both read, one delivered
    EXPECT_EQ(o.got.size(), 1u);
    c->drop();
    delete d;  // EvRemove: the connection deletes itself
    EXPECT_EQ(o.got.size(), 1u);
}

// The pieces of a 1.1 message were once each compared with the bound
// alone, so a peer could grow one message without end.
TEST_F(ConnTest, Giop11PiecesCountTogether)
{
    open(0x0101, 1000);
    send(cat({msg(1, 0, 600, 3), msg(1, 7, 600, 1)}));
    turn();
    EXPECT_TRUE(owner.got.empty());
    EXPECT_EQ(owner.closed, 1);
    EXPECT_EQ(conn->failure(), DOVA::Minor::GIOPMessageTooLarge);
}

// The number of 1.2 messages in reassembly once had no bound.
TEST_F(ConnTest, Giop12MessagesInReassemblyAreBounded)
{
    DOVA::Limits saved = DOVA::limits(), lim = saved;
    lim.fragments = 4;
    DOVA::set_limits(lim);
    open(0x0102, 0);
    for (ULong id = 1; id <= 5; ++id)
        send(with_id(msg(2, 0, 8, 3), id));
    turn();
    DOVA::set_limits(saved);
    EXPECT_EQ(owner.closed, 1);
    EXPECT_EQ(conn->failure(), DOVA::Minor::GIOPTooManyFragments);
    EXPECT_EQ(conn->fragments_pending(), 0u);
}

TEST_F(ConnTest, WritesQueueWhenTheTransportIsFull)
{
    open(0x0102);
    near->capacity(10);
    Octets m = msg(2, 1, 100);
    Buffer *b = new Buffer;
    b->put(m.data(), ULong(m.size()));
    conn->output(std::unique_ptr<Buffer>(b));
    EXPECT_EQ(conn->queued(), 1u);
    Octets got;
    for (int i = 0; i < 100 && got.size() < m.size(); ++i) {
        Octets part = received();
        got.insert(got.end(), part.begin(), part.end());
        turn(1);
    }
    EXPECT_EQ(got, m);
    EXPECT_EQ(conn->queued(), 0u);
    // send() copies only what did not go out.
    Buffer mine;
    mine.put(m.data(), ULong(m.size()));
    conn->send(mine);
    EXPECT_EQ(mine.length(), 0u);
    EXPECT_EQ(conn->queued(), 1u);
}

// The last words before a connection is given up: written whole when the
// peer makes room, or the connection fails when it does not.
TEST_F(ConnTest, FlushWritesTheQueueOrFailsWhenThePeerTakesNothing)
{
    const Octets m = msg(2, 5, 100);
    struct Case {
        const char *name;
        bool peer_reads;
    } cases[] = {{"the peer reads", true}, {"the peer stops reading", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pair = memory_pair("conn", "peer");
        near = pair.first.get();
        peer = pair.second.get();
        owner = Owner();
        open(0x0102);
        near->capacity(10);
        Octets got;
        if (c.peer_reads)
            near->wait_hook([&] {
                const Octets part = received();
                got.insert(got.end(), part.begin(), part.end());
                return !part.empty();
            });
        Buffer *b = new Buffer;
        b->put(m.data(), ULong(m.size()));
        conn->output(std::unique_ptr<Buffer>(b));
        ASSERT_EQ(conn->queued(), 1u);
        const bool ok = conn->flush(50);
        EXPECT_EQ(conn->queued(), 0u);
        if (c.peer_reads) {
            EXPECT_TRUE(ok);
            const Octets rest = received();
            got.insert(got.end(), rest.begin(), rest.end());
            EXPECT_EQ(got, m);
            EXPECT_EQ(owner.closed, 0);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_TRUE(conn->failed());
            EXPECT_EQ(conn->failure(), DOVA::Minor::GIOPWriteStalled);
            EXPECT_EQ(owner.closed, 1);
        }
        conn->drop();
        turn();
        conn = nullptr;
    }
}

TEST_F(ConnTest, PeerCloseIsReportedOnce)
{
    open(0x0102);
    send(msg(2, 0, 4));
    peer->close();
    turn();
    turn();
    EXPECT_EQ(owner.got.size(), 1u);
    EXPECT_EQ(owner.closed, 1);
    conn->fail(DOVA::Minor::GIOPConnectionLost, "again", false);
    EXPECT_EQ(owner.closed, 1);
}

// A message given back from the input callback is where the next one is
// read: one buffer serves a connection that answers as it goes.
TEST_F(ConnTest, TheBufferGivenBackServesTheNextMessage)
{
    std::vector<const Buffer *> seen;
    struct Keeper : GIOPConnCallback {
        std::vector<const Buffer *> *seen;
        bool callback(GIOPConn *, Event) override { return true; }
        bool input_callback(GIOPConn *c, std::unique_ptr<Buffer> b) override
        {
            seen->push_back(b.get());
            c->recycle(b.release());
            return true;
        }
    };
    // Read as from a socket, piece by piece (the pair's hand-over of its
    // store moves storage around by design).
    MemoryPair p = memory_pair();
    p.first->slices({8192});
    Keeper k;
    k.seen = &seen;
    GIOPConn *c = new GIOPConn(&disp, std::move(p.first), &k, make_codec(0x0102), 0, 0);
    for (int i = 0; i < 3; ++i) {
        const Octets m = msg(2, 0, 20000);
        ASSERT_EQ(p.second->write(m.data(), CORBA::Long(m.size())), CORBA::Long(m.size()));
        turn();
    }
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1], seen[0]);
    EXPECT_EQ(seen[2], seen[0]);
    c->drop();
    turn();
}

// The first question finds nothing recent (no clock was read before it);
// input after it counts for a moment only (a peer may have gone since),
// and a dead connection never has.
TEST_F(ConnTest, HeardRecentlyCountsInputFromTheFirstQuestionOn)
{
    open(0x0102);
    send(msg(2, 0, 4));
    turn();
    ASSERT_EQ(owner.got.size(), 1u);
    EXPECT_FALSE(conn->heard_recently());
    EXPECT_FALSE(conn->heard_recently());
    send(msg(2, 0, 4));
    turn();
    ASSERT_EQ(owner.got.size(), 2u);
    EXPECT_TRUE(conn->heard_recently());
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    EXPECT_FALSE(conn->heard_recently());
    send(msg(2, 0, 4));
    turn();
    EXPECT_TRUE(conn->heard_recently());
    conn->fail(DOVA::Minor::GIOPConnectionLost, "gone", false);
    EXPECT_FALSE(conn->heard_recently());
}

// A look that finds nothing waiting counts as hearing from the peer, so
// calls that get no replies (one-way floods) do not ask the kernel before
// each send; input waiting is read and is no such news.
TEST_F(ConnTest, ALookThatFindsNothingWaitingCountsAsRecent)
{
    open(0x0102);
    EXPECT_FALSE(conn->heard_recently());
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    EXPECT_FALSE(conn->check_events());
    EXPECT_TRUE(conn->heard_recently());
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    EXPECT_FALSE(conn->heard_recently());
    send(msg(2, 0, 4));
    EXPECT_TRUE(conn->check_events());
    EXPECT_EQ(owner.got.size(), 1u);
}

// A killed connection was once never destroyed, and extra derefs drove its
// count below zero.  Now the last user's deref after drop() destroys it
// from a timer, once.
TEST_F(ConnTest, KilledConnectionIsDestroyedAfterItsLastUser)
{
    open(0x0102);
    DOVA::GIOPCodec *c = DOVA::GIOPCodec::_duplicate(conn->codec());
    conn->ref();
    conn->ref();
    owner.on_close = [](GIOPConn *cn) { cn->drop(); };
    peer->close();
    turn();
    ASSERT_EQ(owner.closed, 1);
    EXPECT_EQ(c->_refcnt(), 2);  // still alive: two users
    EXPECT_FALSE(conn->deref());
    EXPECT_TRUE(conn->deref());
    EXPECT_TRUE(conn->deref());  // one too many stays at 0
    EXPECT_EQ(conn->refcount(), 0);
    turn();
    EXPECT_EQ(c->_refcnt(), 1);  // destroyed
    conn = nullptr;
    DOVA::release(c);
}

// Nothing may touch the connection after its input callback said no,
// even when the callback dropped it (run under the address sanitizer).
TEST_F(ConnTest, InputCallbackMayDropTheConnection)
{
    open(0x0102);
    owner.keep_reading = false;
    owner.on_input = [](GIOPConn *cn) { cn->drop(); };
    DOVA::GIOPCodec *c = DOVA::GIOPCodec::_duplicate(conn->codec());
    send(cat({msg(2, 0, 4), msg(2, 0, 4), msg(2, 0, 4)}));
    turn();
    EXPECT_EQ(owner.got.size(), 1u);
    EXPECT_EQ(c->_refcnt(), 1);
    conn = nullptr;
    DOVA::release(c);
}

// A read error or end of file in the middle of a message: nothing is
// delivered, Closed comes once, named.
TEST_F(ConnTest, TransportFailureInsideAMessage)
{
    for (MemoryTransport::Failure f : {MemoryTransport::Error, MemoryTransport::Eof}) {
        SCOPED_TRACE(int(f));
        MemoryPair p = memory_pair();
        p.first->fail_at(20, f);
        p.first->slices({7});
        Owner o;
        GIOPConn *cn = new GIOPConn(&disp, std::move(p.first), &o, make_codec(0x0102), 0, 0);
        Octets m = msg(2, 0, 40);
        p.second->write(m.data(), CORBA::Long(m.size()));
        turn();
        EXPECT_TRUE(o.got.empty());
        EXPECT_EQ(o.closed, 1);
        EXPECT_EQ(cn->failure(), DOVA::Minor::GIOPConnectionLost);
        cn->drop();
        turn();
    }
}

namespace {

// Arguments: each block as an octet sequence, an odd octet after each so
// the next length word needs padding.
struct BlocksRequest : OctetRequest {
    std::vector<Octets> blocks;
    explicit BlocksRequest(std::vector<Octets> b) : OctetRequest("put"), blocks(std::move(b)) {}
    CORBA::Boolean get_in_args(CORBA::DataEncoder *ec) override
    {
        for (const Octets &o : blocks) {
            ec->seq_begin(ULong(o.size()));
            ec->put_octets(o.data(), ULong(o.size()));
            ec->seq_end();
            ec->put_octet(0x99);
        }
        return CORBA::TRUE;
    }
};

Octets pattern(size_t n, Octet seed)
{
    Octets o(n);
    for (size_t i = 0; i < n; ++i)
        o[i] = Octet(seed + i * 13 + (i >> 8));
    return o;
}

// The Request written by a fresh 1.2 codec, gathered or flat.
Buffer *request_message(CORBA::ORBRequest &req, bool gather)
{
    CORBA::Object_var target = target_with_key("key");
    DOVA::GIOPCodec *c = make_codec(0x0102);
    DOVA::GIOPOutContext out(c);
    out.gather(gather);
    EXPECT_TRUE(c->put_invoke_request(out, 7, 1, target.in(), &req, nullptr));
    Buffer *b = out.take_buffer().release();
    DOVA::release(c);
    return b;
}

// A sending and a receiving connection over one pair.
struct Link {
    MemoryPair p = memory_pair("send", "recv");
    MemoryTransport *sender_end = p.first.get();
    MemoryTransport *receiver_end = p.second.get();
    Owner sent, received;
    GIOPConn *sender, *receiver;
    explicit Link(CORBA::Dispatcher *d)
    {
        sender = new GIOPConn(d, std::move(p.first), &sent, make_codec(0x0102), 0, 0);
        receiver = new GIOPConn(d, std::move(p.second), &received, make_codec(0x0102), 0, 0);
    }
    ~Link()
    {
        sender->drop();
        receiver->drop();
    }
};

}  // namespace

// Messages whose large blocks are referenced, not copied, arrive exactly as
// the same messages written flat, from any slicing of the stream; the
// sent buffer is left empty.
TEST_F(ConnTest, GatheredMessagesArriveWholeFromAnySlicing)
{
    const struct {
        const char *name;
        std::vector<size_t> blocks;
    } cases[] = {
        {"below the threshold", {DOVA::GIOPOutContext::GatherMin - 1}},
        {"at the threshold", {DOVA::GIOPOutContext::GatherMin}},
        {"several", {9000, 3, 20001, 8192}},
        {"large", {70001}},
        {"a mebibyte", {(1u << 20) + 3}},
    };
    for (const auto &c : cases) {
        std::vector<Octets> blocks;
        size_t total = 0;
        for (size_t n : c.blocks) {
            blocks.push_back(pattern(n, Octet(n)));
            total += n;
        }
        BlocksRequest req(blocks);
        std::unique_ptr<Buffer> flat(request_message(req, false));
        const Octets want = octets(*flat);
        std::vector<std::vector<ULong>> slicings = {{7}, {4096}, {65536}, {}};
        if (total < 100000)
            slicings.push_back({1});
        for (const auto &s : slicings) {
            SCOPED_TRACE(std::string(c.name) + ", slices of " +
                         std::to_string(s.empty() ? 0 : s[0]));
            Link l(&disp);
            l.receiver_end->slices(s);
            std::unique_ptr<Buffer> g(request_message(req, true));
            const bool gathered = g->gathered() > 0;
            EXPECT_EQ(gathered, c.blocks.size() > 1 ||
                                    c.blocks[0] >= DOVA::GIOPOutContext::GatherMin);
            l.sender->send(*g);
            EXPECT_EQ(g->length(), 0u);
            EXPECT_EQ(g->gathered(), 0u);
            turn();
            ASSERT_EQ(l.received.got.size(), 1u);
            EXPECT_TRUE(l.received.got[0] == want);
            EXPECT_EQ(l.received.closed, 0);
        }
    }
}

// A gathered write the transport takes only part of: the rest is copied
// before the call returns, so the peer gets the octets as they were even
// though the caller changes its memory at once.
TEST_F(ConnTest, GatheredWriteThatWouldBlockCopiesTheRest)
{
    const Octets block = pattern(70000, 5);
    BlocksRequest probe({block});
    std::unique_ptr<Buffer> flat(request_message(probe, false));
    const Octets want = octets(*flat);
    const ULong size = ULong(want.size());
    const struct {
        ULong room;  // octets the transport takes at once
        bool output; // output() (taking the buffer) rather than send()
    } cases[] = {{1, false},  {11, false},       {12, true},  {13, false},
                 {100, true}, {4000, false},     {size - 1, true}, {size - 1, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "room " << c.room << (c.output ? " output" : " send"));
        Link l(&disp);
        l.sender_end->capacity(c.room);
        BlocksRequest req({block});
        Buffer *g = request_message(req, true);
        ASSERT_GT(g->gathered(), 0u);
        if (c.output) {
            l.sender->output(std::unique_ptr<Buffer>(g));
        } else {
            l.sender->send(*g);
            delete g;
        }
        EXPECT_EQ(l.sender->queued(), 1u);
        // The caller reuses its memory right away.
        std::fill(req.blocks[0].begin(), req.blocks[0].end(), Octet(0xEE));
        req.blocks[0].assign(3, 0xEE);
        l.sender_end->capacity(MemoryTransport::UNLIMITED);
        turn();
        ASSERT_EQ(l.received.got.size(), 1u);
        EXPECT_TRUE(l.received.got[0] == want);
        EXPECT_EQ(l.sender->queued(), 0u);
    }
}

// Behind output already waiting, a gathered message is copied whole into
// the queue and goes out after it.
TEST_F(ConnTest, GatheredMessageBehindAQueueIsCopiedWhole)
{
    Link l(&disp);
    l.sender_end->capacity(10);
    const Octets first = msg(2, 1, 100);
    Buffer *b = new Buffer;
    b->put(first.data(), ULong(first.size()));
    l.sender->output(std::unique_ptr<Buffer>(b));
    ASSERT_EQ(l.sender->queued(), 1u);
    BlocksRequest req({pattern(30000, 9)});
    std::unique_ptr<Buffer> flat(request_message(req, false));
    const Octets want = octets(*flat);
    std::unique_ptr<Buffer> g(request_message(req, true));
    l.sender->send(*g);
    EXPECT_EQ(l.sender->queued(), 2u);
    req.blocks[0].assign(30000, 0);
    l.sender_end->capacity(MemoryTransport::UNLIMITED);
    turn();
    ASSERT_EQ(l.received.got.size(), 2u);
    EXPECT_EQ(l.received.got[0], first);
    EXPECT_TRUE(l.received.got[1] == want);
}

// A flat message a connection writes over a transport that adopts storage
// reaches the other connection in the storage it was built in, by send()
// and by output() alike; the sender's buffer is empty afterwards and the
// octets are the message's.
TEST(ConnGive, AFlatMessageArrivesInTheStorageItWasBuiltIn)
{
    struct Keeper : GIOPConnCallback {
        Buffer *msg = nullptr;
        bool callback(GIOPConn *, Event) override { return true; }
        bool input_callback(GIOPConn *, std::unique_ptr<Buffer> b) override
        {
            msg = b.release();
            return true;
        }
    };
    DOVA::SelectDispatcher disp;
    MemoryPair p = memory_pair();
    Owner quiet;
    Keeper keep;
    GIOPConn *out = new GIOPConn(&disp, std::move(p.first), &quiet, make_codec(0x0102), 0, 0);
    GIOPConn *in = new GIOPConn(&disp, std::move(p.second), &keep, make_codec(0x0102), 0, 0);
    const Octets m = msg(2, 0, 65536, 1, 0x33);
    for (bool owned : {false, true}) {
        SCOPED_TRACE(owned ? "output" : "send");
        Buffer mine;
        Buffer *b = owned ? new Buffer : &mine;
        b->put(m.data(), ULong(m.size()));
        const Octet *built = b->data();
        if (owned) {
            out->output(std::unique_ptr<Buffer>(b));
        } else {
            out->send(mine);
            EXPECT_EQ(mine.length(), 0u);
        }
        EXPECT_EQ(out->queued(), 0u);
        for (int i = 0; i < 100 && !keep.msg; ++i)
            in->check_events();
        ASSERT_NE(keep.msg, nullptr);
        EXPECT_EQ(keep.msg->data(), built) << "no copy on the way";
        EXPECT_EQ(octets(*keep.msg), m);
        in->recycle(keep.msg);
        keep.msg = nullptr;
    }
    out->drop();
    in->drop();
    disp.run(CORBA::FALSE);
}
