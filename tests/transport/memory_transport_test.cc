// The in-memory transport pair of the tests: pieces of chosen sizes,
// injected end of file and read errors, closing from either end, limited
// room, waiting through the hook, and dispatcher registration as the
// socket transports do it.
#include "support/memory_transport.h"
#include "support/transport_events.h"
#include "select_dispatcher.h"

#include <dova/buffer.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using CORBA::Long;
using CORBA::Transport;
using CORBA::TransportCallback;
using CORBA::ULong;
using DOVA::SelectDispatcher;
using dovatest::Counter;
using dovatest::memory_pair;
using dovatest::MemoryPair;
using dovatest::MemoryTransport;
using dovatest::one_turn;

namespace {

const char msg[] = "0123456789abcdefghij";  // 20 octets
const Long msglen = 20;

// Reads of len until one answers 0 or less; the answers and what came.
struct Reads {
    std::vector<Long> counts;
    std::string got;
};
Reads read_all(Transport &t, Long len)
{
    Reads r;
    for (int i = 0; i < 100; ++i) {
        std::vector<char> buf(size_t(len) + 1);
        Long n = t.read(buf.data(), len);
        r.counts.push_back(n);
        if (n <= 0)
            break;
        r.got.append(buf.data(), size_t(n));
    }
    return r;
}

typedef std::vector<Long> Counts;

TEST(MemoryTransport, NonBlockingReadsSeeThePieces)
{
    struct Case {
        const char *name;
        std::vector<ULong> slices;
        Long read_len;
        Counts want;  // then 0: nothing more now
    };
    const Case cases[] = {
        {"unsliced", {}, 64, {20}},
        {"ones", {1}, 64, Counts(20, 1)},
        {"1-3-7 repeated", {1, 3, 7}, 64, {1, 3, 7, 1, 3, 5}},
        {"sevens", {7}, 64, {7, 7, 6}},
        {"piece larger than the message", {64}, 64, {20}},
        {"zero sizes are dropped", {0, 5, 0}, 64, {5, 5, 5, 5}},
        // Short reads split a piece; the pieces keep their places in the
        // stream.
        {"reads shorter than pieces", {7}, 3, {3, 3, 1, 3, 3, 1, 3, 3}},
        {"reads across a table", {2, 9}, 4, {2, 4, 4, 1, 2, 4, 3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MemoryPair p = memory_pair();
        p.second->block(CORBA::FALSE);
        p.second->slices(c.slices);
        ASSERT_EQ(p.first->write(msg, msglen), msglen);
        EXPECT_EQ(p.second->pending(), ULong(msglen));
        Reads r = read_all(*p.second, c.read_len);
        Counts want = c.want;
        want.push_back(0);
        EXPECT_EQ(r.counts, want);
        EXPECT_EQ(r.got, msg);
        EXPECT_EQ(p.second->offset(), ULong(msglen));
        EXPECT_FALSE(p.second->eof());
        EXPECT_FALSE(p.second->bad());
    }
}

TEST(MemoryTransport, BlockingReadGoesAcrossPieces)
{
    MemoryPair p = memory_pair();
    p.second->slices({1, 3, 7});
    ASSERT_TRUE(p.second->isblocking());
    ASSERT_EQ(p.first->write(msg, msglen), msglen);
    char buf[msglen];
    ASSERT_EQ(p.second->read(buf, 12), 12);
    EXPECT_EQ(std::string(buf, 12), std::string(msg, 12));
    // The pieces go on where they were: 12 octets were 1+3+7+1, so the
    // next piece is 3, then 7 of which 5 are left.
    p.second->block(CORBA::FALSE);
    EXPECT_EQ(p.second->read(buf, msglen), 3);
    EXPECT_EQ(p.second->read(buf, msglen), 5);
}

TEST(MemoryTransport, PiecesArriveOverDispatcherTurns)
{
    // A reader in the style of a connection: one non-blocking read per
    // read callback, the message assembled across turns.
    struct Assembler : TransportCallback {
        std::string got;
        std::vector<Long> reads;
        void callback(Transport *t, Event ev) override
        {
            ASSERT_EQ(ev, Read);
            char buf[64];
            Long n = t->read(buf, sizeof(buf));
            reads.push_back(n);
            if (n > 0)
                got.append(buf, size_t(n));
        }
    } a;
    MemoryPair p = memory_pair();
    p.second->block(CORBA::FALSE);
    p.second->slices({1, 3, 7});
    SelectDispatcher d;
    p.second->rselect(&d, &a);
    one_turn(d, 0);
    EXPECT_TRUE(a.reads.empty()) << "nothing written, nothing to read";
    ASSERT_EQ(p.first->write(msg, msglen), msglen);
    for (int turn = 0; turn < 20 && a.got.size() < size_t(msglen); ++turn)
        one_turn(d);
    EXPECT_EQ(a.got, msg);
    EXPECT_EQ(a.reads, (Counts{1, 3, 7, 1, 3, 5}));
    // Drained: the descriptor is no longer ready.
    one_turn(d, 0);
    EXPECT_EQ(a.reads.size(), 6u);
    EXPECT_FALSE(p.second->isreadable());
}

TEST(MemoryTransport, EndOfFileAndErrorAtAnOffset)
{
    struct Case {
        const char *name;
        MemoryTransport::Failure failure;
        ULong offset;
        bool blocking;
        std::vector<ULong> slices;
        Counts want;  // answers of reads of 16 until one is 0 or less
        bool eof, bad;
    };
    const Case cases[] = {
        {"eof at once", MemoryTransport::Eof, 0, true, {}, {0}, true, false},
        {"eof mid-message, blocking", MemoryTransport::Eof, 5, true, {}, {5, 0}, true, false},
        {"eof mid-message, pieces", MemoryTransport::Eof, 5, false, {3}, {3, 2, 0}, true, false},
        {"eof at the end", MemoryTransport::Eof, 20, true, {}, {16, 4, 0}, true, false},
        {"error at once", MemoryTransport::Error, 0, true, {}, {-1}, false, true},
        // Like a socket: what came before the error is returned first.
        {"error mid-message, blocking", MemoryTransport::Error, 5, true, {}, {5, -1}, false, true},
        {"error mid-message, pieces", MemoryTransport::Error, 7, false, {4}, {4, 3, -1}, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MemoryPair p = memory_pair();
        p.second->block(c.blocking);
        p.second->slices(c.slices);
        p.second->fail_at(c.offset, c.failure);
        ASSERT_EQ(p.first->write(msg, msglen), msglen);
        Reads r = read_all(*p.second, 16);
        EXPECT_EQ(r.counts, c.want);
        EXPECT_EQ(r.got, std::string(msg, c.offset));
        EXPECT_EQ(p.second->eof(), c.eof);
        EXPECT_EQ(p.second->bad(), c.bad);
        EXPECT_EQ(p.second->errormsg(), c.bad ? "injected read error" : "");
        // The end stays: readable, and every further read answers the same.
        EXPECT_TRUE(p.second->isreadable());
        char b[4];
        EXPECT_EQ(p.second->read(b, 4), c.want.back());
    }
}

TEST(MemoryTransport, FailureOffsetCountsFromTheStartOfTheStream)
{
    MemoryPair p = memory_pair();
    p.second->block(CORBA::FALSE);
    ASSERT_EQ(p.first->write(msg, 10), 10);
    char buf[32];
    ASSERT_EQ(p.second->read(buf, 4), 4);
    // 12 is beyond what was written: the first 10 come, then nothing yet.
    p.second->fail_at(12, MemoryTransport::Eof);
    EXPECT_EQ(p.second->read(buf, 32), 6);
    EXPECT_EQ(p.second->read(buf, 32), 0);
    EXPECT_FALSE(p.second->eof());
    EXPECT_FALSE(p.second->isreadable());
    ASSERT_EQ(p.first->write(msg + 10, 10), 10);
    EXPECT_EQ(p.second->read(buf, 32), 2);
    EXPECT_EQ(p.second->read(buf, 32), 0);
    EXPECT_TRUE(p.second->eof());
    // An offset already passed fails the next read.
    p.second->fail_at(3, MemoryTransport::Error);
    EXPECT_EQ(p.second->read(buf, 32), -1);
    EXPECT_EQ(p.second->offset(), 12u);
}

TEST(MemoryTransport, ClosingEitherEnd)
{
    struct Case {
        const char *name;
        bool destroy;  // destroy instead of close()
    };
    for (const Case &c : {Case{"close", false}, Case{"destroy", true}}) {
        SCOPED_TRACE(c.name);
        MemoryPair p = memory_pair();
        SelectDispatcher d;
        Counter cb;
        p.second->rselect(&d, &cb);
        ASSERT_EQ(p.first->write(msg, 10), 10);
        ASSERT_EQ(p.second->write("xy", 2), 2);  // never read: lost
        if (c.destroy)
            p.first.reset();
        else
            p.first->close();
        // What was written before comes, then end of file, which the
        // dispatcher reports as readable.
        one_turn(d, 0);
        EXPECT_EQ(cb.reads, 1);
        char buf[16];
        EXPECT_EQ(p.second->read(buf, 16), 10);
        EXPECT_TRUE(p.second->eof());
        EXPECT_FALSE(p.second->bad());
        EXPECT_EQ(p.second->read(buf, 16), 0);
        EXPECT_TRUE(p.second->isreadable());
        EXPECT_EQ(p.second->write("z", 1), -1);
        EXPECT_EQ(p.second->errormsg(), "connection reset by peer");
        if (!c.destroy) {
            EXPECT_EQ(p.first->read(buf, 1), -1);
            EXPECT_EQ(p.first->write("z", 1), -1);
            EXPECT_EQ(p.first->errormsg(), "transport not open");
            EXPECT_FALSE(p.first->isreadable());
            // A closed end takes no registration.
            Counter late;
            p.first->rselect(&d, &late);
            p.first->wselect(&d, &late);
            one_turn(d, 0);
            EXPECT_EQ(late.reads + late.writes, 0);
        }
    }
}

TEST(MemoryTransport, ClosedEndUnregistersWithoutRemove)
{
    MemoryPair p = memory_pair();
    SelectDispatcher d;
    Counter cb;
    p.second->rselect(&d, &cb);
    p.second->wselect(&d, &cb);
    p.second.reset();
    EXPECT_EQ(cb.removes, 0);
    ASSERT_EQ(p.first->write("x", 1), -1);
    one_turn(d, 0);
    EXPECT_EQ(cb.reads + cb.writes, 0);
}

TEST(MemoryTransport, ReadCallbackMayDestroyItsTransport)
{
    struct Closer : TransportCallback {
        Transport *owned = nullptr;
        int eofs = 0;
        void callback(Transport *t, Event ev) override
        {
            char b[16];
            if (ev == Read && t->read(b, sizeof(b)) == 0 && t->eof()) {
                ++eofs;
                delete t;
                owned = nullptr;
            }
        }
    } closer;
    MemoryPair p = memory_pair();
    closer.owned = p.second.release();
    SelectDispatcher d;
    closer.owned->rselect(&d, &closer);
    closer.owned->wselect(&d, &closer);  // ready in the same turn
    p.first.reset();
    for (int turn = 0; turn < 5 && closer.owned; ++turn)
        one_turn(d, 0);
    EXPECT_EQ(closer.eofs, 1);
    EXPECT_EQ(closer.owned, nullptr);
    one_turn(d, 0);
}

TEST(MemoryTransport, RegistrationIsReplacedCancelledAndMoved)
{
    MemoryPair p = memory_pair();
    SelectDispatcher d;
    Counter one, two;
    p.second->rselect(&d, &one);
    p.second->rselect(&d, &two);
    ASSERT_EQ(p.first->write("a", 1), 1);
    one_turn(d, 0);
    EXPECT_EQ(one.reads, 0);
    EXPECT_EQ(two.reads, 1);
    EXPECT_EQ(two.last, p.second.get());
    // Level-triggered: unread data is reported again.
    one_turn(d, 0);
    EXPECT_EQ(two.reads, 2);
    p.second->rselect(&d, nullptr);
    one_turn(d, 0);
    EXPECT_EQ(two.reads, 2);

    // Registrations follow the dispatcher they were moved to, and a
    // dispatcher destroyed first leaves nothing behind.
    Counter three;
    {
        SelectDispatcher first;
        p.second->rselect(&first, &three);
        first.move(&d);
    }
    one_turn(d, 0);
    EXPECT_EQ(three.reads, 1);
    {
        SelectDispatcher gone;
        p.second->rselect(&gone, &three);
    }
    p.second->rselect(&d, nullptr);
    p.second.reset();
    EXPECT_EQ(three.removes, 0);
}

TEST(MemoryTransport, LimitedRoomStopsNonBlockingWrites)
{
    MemoryPair p = memory_pair();
    SelectDispatcher d;
    Counter w;
    p.first->block(CORBA::FALSE);
    p.first->capacity(8);
    p.first->wselect(&d, &w);
    one_turn(d, 0);
    EXPECT_EQ(w.writes, 1);
    EXPECT_EQ(p.first->write(msg, msglen), 8);
    EXPECT_EQ(p.first->write(msg, msglen), 0);
    EXPECT_FALSE(p.first->bad());
    one_turn(d, 0);
    EXPECT_EQ(w.writes, 1) << "full: not writable";
    char buf[8];
    ASSERT_EQ(p.second->read(buf, 3), 3);
    one_turn(d, 0);
    EXPECT_EQ(w.writes, 2);
    EXPECT_EQ(p.first->write(msg + 8, msglen - 8), 3);
    EXPECT_EQ(p.second->pending(), 8u);
}

TEST(MemoryTransport, BlockingCallsThatWouldWaitFailOrRunTheHook)
{
    // No hook: a blocking read with nothing to come fails at once instead
    // of hanging; one that got something answers that.
    {
        MemoryPair p = memory_pair();
        char buf[8];
        EXPECT_EQ(p.second->read(buf, 8), -1);
        EXPECT_EQ(p.second->errormsg(), "would wait for ever");
        MemoryPair q = memory_pair();
        ASSERT_EQ(q.first->write("abc", 3), 3);
        EXPECT_EQ(q.second->read(buf, 8), 3);
        EXPECT_TRUE(q.second->bad());
        MemoryPair full = memory_pair();
        full.first->capacity(4);
        EXPECT_EQ(full.first->write(msg, msglen), 4);
        EXPECT_EQ(full.first->write(msg, msglen), -1);
        EXPECT_EQ(full.first->errormsg(), "would wait for ever");
    }
    // The hook makes the peer act: a blocking read gets a whole message
    // that the peer writes in three parts, a blocking write goes through
    // a small room that the peer drains.
    {
        MemoryPair p = memory_pair();
        int calls = 0;
        p.second->wait_hook([&] {
            ++calls;
            return p.first->write(msg + 7 * (calls - 1), calls < 3 ? 7 : 6) > 0;
        });
        char buf[msglen];
        EXPECT_EQ(p.second->read(buf, msglen), msglen);
        EXPECT_EQ(std::string(buf, msglen), msg);
        EXPECT_EQ(calls, 3);
        EXPECT_FALSE(p.second->bad());

        std::string drained;
        p.first->capacity(6);
        p.first->wait_hook([&] {
            char b[6];
            Long n = p.second->read(b, p.second->pending());
            drained.append(b, size_t(n));
            return n > 0;
        });
        EXPECT_EQ(p.first->write(msg, msglen), msglen);
        p.second->block(CORBA::FALSE);
        char rest[6];
        Long n = p.second->read(rest, 6);
        drained.append(rest, size_t(n));
        EXPECT_EQ(drained, msg);
    }
}

TEST(MemoryTransport, BuffersAddressesAndModes)
{
    MemoryPair p = memory_pair("client", "server");
    CORBA::Buffer out;
    out.put("hello", 5);
    ASSERT_EQ(p.first->write(out, 5), 5);
    EXPECT_EQ(out.length(), 0u);
    CORBA::Buffer in;
    ASSERT_EQ(p.second->read(in, 5), 5);
    EXPECT_EQ(std::memcmp(in.data(), "hello", 5), 0);

    EXPECT_EQ(p.first->addr()->stringify(), "memory:client");
    EXPECT_EQ(p.first->peer()->stringify(), "memory:server");
    EXPECT_TRUE(*p.first->peer() == *p.second->addr());
    EXPECT_FALSE(*p.first->addr() == *p.second->addr());
    EXPECT_FALSE(p.first->connect(p.second->addr()));
    EXPECT_FALSE(p.first->bind(p.first->addr()));
    EXPECT_TRUE(p.first->bad());

    EXPECT_FALSE(p.second->isbuffering());
    p.second->buffering(CORBA::TRUE);
    EXPECT_TRUE(p.second->isbuffering());
    p.second->block(CORBA::FALSE);
    EXPECT_FALSE(p.second->isblocking());
}

}  // namespace

// take() hands over what arrived only when it may: at least 1 KiB, all of
// it fitting the request, no slices or injected limit, and lying where the
// buffer's next octet goes.  Otherwise it answers 0 and read() serves.
TEST(MemoryTransport, TakeHandsOverTheStoreOrDeclines)
{
    const std::vector<CORBA::Octet> block(4096, 0x5A);
    struct Case {
        const char *name;
        ULong size;
        ULong skip;   // octets read first
        Long len;
        bool sliced;
        bool limited;
        Long taken;
    };
    const Case cases[] = {
        {"whole rest", 4096, 12, 4096 - 12, false, false, 4096 - 12},
        {"too small", 512, 12, 500, false, false, 0},
        {"more than asked", 4096, 12, 100, false, false, 0},
        {"sliced", 4096, 12, 4096 - 12, true, false, 0},
        {"limited", 4096, 12, 4096 - 12, false, true, 0},
        {"not where the next octet goes", 4096, 20, 4096 - 20, false, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MemoryPair p = memory_pair();
        p.first->block(CORBA::FALSE);
        if (c.sliced)
            p.first->slices({100000});
        if (c.limited)
            p.first->fail_at(100000, MemoryTransport::Eof);
        ASSERT_EQ(p.second->write(block.data(), Long(c.size)), Long(c.size));
        CORBA::Buffer b;
        ASSERT_EQ(p.first->read(b, 12), 12);
        if (c.skip > 12) {
            CORBA::Octet skip[64];
            ASSERT_EQ(p.first->read(skip, Long(c.skip - 12)), Long(c.skip - 12));
        }
        EXPECT_EQ(p.first->take(b, c.len), c.taken);
        if (c.taken) {
            EXPECT_EQ(b.length(), c.size);
            EXPECT_EQ(p.first->pending(), 0u);
            EXPECT_EQ(p.first->offset(), c.size);
            EXPECT_FALSE(p.first->isreadable());
        } else {
            EXPECT_EQ(b.length(), 12u);
            EXPECT_EQ(p.first->pending(), c.size - c.skip);
        }
    }
}

// give() adopts a whole flat message only when the stream behaves plainly:
// at least 1 KiB, its octets at the buffer's front, nothing unread at the
// peer, no slices, injected limit or capacity on the way.  Adopted, the
// reader's take() ends with the very storage the writer filled: no copy.
// Declined, nothing moved and write() sends it as before.
TEST(MemoryTransport, GiveAdoptsAWholeFlatMessageOrDeclines)
{
    const std::vector<CORBA::Octet> block(4096, 0x6B);
    struct Case {
        const char *name;
        ULong size;
        ULong consumed;  // octets of the buffer already read before give
        bool sliced, limited, capped, waiting, gathered;
        bool given;
    };
    const Case cases[] = {
        {"whole message", 4096, 0, false, false, false, false, false, true},
        {"too small", 512, 0, false, false, false, false, false, false},
        {"not at its front", 4096, 8, false, false, false, false, false, false},
        {"sliced", 4096, 0, true, false, false, false, false, false},
        {"limited", 4096, 0, false, true, false, false, false, false},
        {"capacity", 4096, 0, false, false, true, false, false, false},
        {"octets waiting unread", 4096, 0, false, false, false, true, false, false},
        {"gathered", 4096, 0, false, false, false, false, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MemoryPair p = memory_pair();
        if (c.sliced)
            p.first->slices({100000});
        if (c.limited)
            p.first->fail_at(100000, MemoryTransport::Eof);
        if (c.capped)
            p.second->capacity(100000);
        if (c.waiting) {
            ASSERT_EQ(p.second->write(block.data(), 3), 3);
        }
        CORBA::Buffer b;
        if (c.gathered) {
            b.gather(64);
            b.put(block.data(), 12);
        }
        b.put(block.data(), c.size - (c.gathered ? 12 : 0));
        b.rseek_beg(c.consumed);
        const CORBA::Octet *filled = b.data() - c.consumed;
        const ULong len = b.length();
        ASSERT_EQ(p.second->give(b), c.given ? Long(len) : 0);
        if (!c.given) {
            EXPECT_EQ(b.length(), len) << "nothing moved";
            continue;
        }
        EXPECT_EQ(b.length(), 0u);
        EXPECT_EQ(p.first->pending(), len);
        CORBA::Buffer in;
        ASSERT_EQ(p.first->read(in, 12), 12);
        ASSERT_EQ(p.first->take(in, Long(len - 12)), Long(len - 12));
        EXPECT_EQ(in.data(), filled) << "the reader holds the writer's storage";
        EXPECT_EQ(in.length(), len);
        EXPECT_EQ(std::memcmp(in.data(), block.data(), len), 0);
    }
}
