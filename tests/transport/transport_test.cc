// TCP transports over loopback: connect, accept, read, write, end of file,
// would-block, a vanished peer, many connections at once, dispatcher
// registration and the socket bases' mode switches.
#include <dova/transport.h>
#include <dova/principal.h>
#include <dova/any.h>

#include "select_dispatcher.h"
#include "tcp.h"
#include "udp.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include "support/transport_events.h"

using CORBA::Transport;
using CORBA::TransportCallback;
using CORBA::TransportServer;
using DOVA::InetAddress;
using DOVA::SelectDispatcher;
using dovatest::Counter;
using dovatest::one_turn;

namespace {

// A listening server on 127.0.0.1 with a system-chosen port.
class TcpTest : public ::testing::Test {
protected:
    // Port 0 asks the system for a free port, so the address really obtained is read back with
    // addr(). A failed ASSERT here makes gtest skip the test body.
    void SetUp() override
    {
        InetAddress any("127.0.0.1", 0);
        server.reset(any.make_transport_server());
        ASSERT_TRUE(server);
        ASSERT_TRUE(server->bind(&any)) << server->errormsg();
        const CORBA::Address *a = server->addr();
        ASSERT_TRUE(a);
        // A copy, not a pointer into the server: it stays usable after the server is closed or
        // destroyed, and tests rebind to it.
        here = *static_cast<const InetAddress *>(a);
        ASSERT_NE(here.port(), 0);
        // A server listens from its first accept or accept registration;
        // these tests connect before either.
        static_cast<DOVA::SocketTransportServer *>(server.get())->listen();
    }

    // A connected client and its accepted server end.
    void pair(std::unique_ptr<Transport> &c, std::unique_ptr<Transport> &s)
    {
        // One thread can play both sides because the kernel completes a TCP connect to a listening
        // socket before accept is called. A failed ASSERT leaves only this helper, so callers wrap
        // it in ASSERT_NO_FATAL_FAILURE.
        c.reset(here.make_transport());
        ASSERT_TRUE(c);
        ASSERT_TRUE(c->connect(&here)) << c->errormsg();
        s.reset(server->accept().release());
        ASSERT_TRUE(s) << server->errormsg();
    }

    std::unique_ptr<TransportServer> server;
    InetAddress here;
};

TEST_F(TcpTest, ConnectAcceptReadWriteBothWays)
{
    std::unique_ptr<Transport> c, s;
    ASSERT_NO_FATAL_FAILURE(pair(c, s));
    const char msg[] = "hello, transport";
    // sizeof counts the terminating NUL, so 17 octets travel for 16 characters and the receiver
    // can compare the result as a string.
    ASSERT_EQ(c->write(msg, sizeof(msg)), CORBA::Long(sizeof(msg)));
    char got[sizeof(msg)] = {};
    ASSERT_EQ(s->read(got, sizeof(got)), CORBA::Long(sizeof(msg)));
    EXPECT_STREQ(got, msg);

    ASSERT_EQ(s->write("ok", 2), 2);
    char two[2];
    ASSERT_EQ(c->read(two, 2), 2);
    EXPECT_EQ(memcmp(two, "ok", 2), 0);

    // Both ends name each other.
    const InetAddress *cl = static_cast<const InetAddress *>(c->addr());
    const InetAddress *sp = static_cast<const InetAddress *>(s->peer());
    ASSERT_TRUE(cl && sp);
    EXPECT_EQ(cl->port(), sp->port());
    EXPECT_EQ(static_cast<const InetAddress *>(c->peer())->port(), here.port());
    EXPECT_STREQ(c->peer()->proto(), "inet");
    EXPECT_FALSE(c->bad());
    EXPECT_FALSE(s->bad());
}

TEST_F(TcpTest, BufferReadAndWrite)
{
    std::unique_ptr<Transport> c, s;
    ASSERT_NO_FATAL_FAILURE(pair(c, s));
    CORBA::Buffer out;
    out.put("abcdefgh", 8);
    // FALSE leaves the octets in the buffer, so the next write starts at 'a' again. The stream
    // then carries "abc" and "abcdefgh", 3 + 8 = 11 octets.
    ASSERT_EQ(c->write(out, 3, CORBA::FALSE), 3);
    EXPECT_EQ(out.length(), 8u);  // not consumed
    ASSERT_EQ(c->write(out, 8), 8);
    EXPECT_EQ(out.length(), 0u);

    CORBA::Buffer in;
    in.put("x", 1);
    // Reading into a Buffer appends: the 'x' already there stays in front, giving 1 + 11 = 12
    // octets.
    ASSERT_EQ(s->read(in, 11), 11);
    ASSERT_EQ(in.length(), 12u);
    EXPECT_EQ(memcmp(in.data(), "xabcabcdefgh", 12), 0);
}

TEST_F(TcpTest, PeerClosesAfterTenOctets)
{
    std::unique_ptr<Transport> c, s;
    ASSERT_NO_FATAL_FAILURE(pair(c, s));
    ASSERT_EQ(c->write("0123456789", 10), 10);
    // Destroying the client closes its socket. The ten octets sent before that still arrive, and
    // the blocking read for 12 must then return 10 instead of waiting for two more.
    c.reset();
    char buf[12];
    EXPECT_EQ(s->read(buf, 12), 10);
    EXPECT_TRUE(s->eof());
    EXPECT_FALSE(s->bad());
    // End of file is no error and is lasting: a further read gives zero, not a negative count.
    EXPECT_EQ(s->read(buf, 12), 0);
}

TEST_F(TcpTest, NonBlockingReadWithNothingReturnsZero)
{
    std::unique_ptr<Transport> c, s;
    ASSERT_NO_FATAL_FAILURE(pair(c, s));
    s->block(CORBA::FALSE);
    EXPECT_FALSE(s->isblocking());
    EXPECT_FALSE(s->isreadable());
    char buf[4];
    EXPECT_EQ(s->read(buf, 4), 0);
    EXPECT_FALSE(s->bad());
    EXPECT_FALSE(s->eof());
    // Part of a request: what is there comes back, no waiting for the rest.
    ASSERT_EQ(c->write("ab", 2), 2);
    // Waits up to two seconds for the octets to arrive. Without it the non-blocking read could run
    // too early and return 0.
    DOVA::OSSock::readable(static_cast<DOVA::SocketTransport *>(s.get())->handle(), 2000);
    EXPECT_EQ(s->read(buf, 4), 2);
}

// Atomic because the signal handler changes it. The test sets it to zero before the writer thread
// starts, so an earlier run does not count.
std::atomic<int> g_signals{0};
void on_signal(int)
{
    ++g_signals;
}

TEST_F(TcpTest, InterruptedBlockingReadIsRetried)
{
    std::unique_ptr<Transport> c, s;
    ASSERT_NO_FATAL_FAILURE(pair(c, s));
    // No SA_RESTART: the signal makes recv fail with EINTR.
    struct sigaction sa, old;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGUSR1, &sa, &old);
    g_signals = 0;
    // Taken here, on the thread that will block in read. Inside the lambda pthread_self() would
    // name the writer.
    pthread_t reader = pthread_self();
    // The signal comes after about 50 ms and the data after about 100 ms, so the read is
    // interrupted while nothing has arrived. Only a retried read can return 4.
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pthread_kill(reader, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        c->write("abcd", 4);
    });
    char buf[4];
    CORBA::Long n = s->read(buf, 4);
    // Join before the old handler is restored: a signal arriving after that would meet the earlier
    // disposition, and the default for SIGUSR1 ends the process.
    writer.join();
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_EQ(g_signals.load(), 1);
    EXPECT_EQ(n, 4);
    EXPECT_FALSE(s->bad()) << s->errormsg();
}

TEST_F(TcpTest, NonBlockingWriteStopsWhenFull)
{
    std::unique_ptr<Transport> c, s;
    ASSERT_NO_FATAL_FAILURE(pair(c, s));
    c->block(CORBA::FALSE);
    // Chunks of 64 KiB. With 2000 rounds the loop offers at most about 131 million octets, far
    // beyond what the socket buffers are expected to hold.
    std::vector<char> chunk(1 << 16, 'q');
    long total = 0;
    CORBA::Long n = 0;
    // Nobody reads: the socket buffers fill within a few megabytes.
    for (int i = 0; i < 2000; ++i) {
        n = c->write(chunk.data(), CORBA::Long(chunk.size()));
        ASSERT_GE(n, 0) << c->errormsg();
        total += n;
        // A short count, zero included, is how a non-blocking write reports a full socket. A
        // negative one would be an error and is caught above.
        if (n < CORBA::Long(chunk.size()))
            break;
    }
    EXPECT_LT(n, CORBA::Long(chunk.size()));
    EXPECT_FALSE(c->bad());
    // Once the reader drains some, writing goes on.
    s->block(CORBA::FALSE);
    long drained = 0;
    for (int i = 0; i < 10000 && drained < total; ++i) {
        CORBA::Long r = s->read(chunk.data(), CORBA::Long(chunk.size()));
        ASSERT_GE(r, 0);
        drained += r;
        // Zero means that nothing has arrived yet, so wait briefly for more. The round limit keeps
        // lost octets from turning into an endless loop.
        if (r == 0)
            DOVA::OSSock::readable(static_cast<DOVA::SocketTransport *>(s.get())->handle(), 10);
    }
    // Equality shows that the counts returned by write were exact: each octet reported as taken
    // arrived, and none arrived that was not reported.
    EXPECT_EQ(drained, total);
    EXPECT_GT(c->write("z", 1), 0);
}

// A gathered write sends the pieces in order, in blocking mode all of
// them, in non-blocking mode what fits (counted across the pieces).
TEST_F(TcpTest, GatheredWriteSendsThePiecesInOrder)
{
    std::unique_ptr<Transport> c, s;
    ASSERT_NO_FATAL_FAILURE(pair(c, s));
    // Filled with a pattern that shows displaced data. i * 31 repeats every 256 octets, and i >>
    // 12 shifts it by one every 4096: octet 0 is 0, octet 4096 is 1.
    std::vector<CORBA::Octet> big(8 << 20);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = CORBA::Octet(i * 31 + (i >> 12));
    const CORBA::Octet head[] = {'h', 'e', 'a', 'd'}, tail[] = {'t'};
    std::vector<CORBA::Octet> want;
    // Lists a piece for writev and appends the same octets to want, so the expected stream is
    // built in the order of the pieces.
    auto add = [&](std::vector<CORBA::Buffer::Piece> &v, const CORBA::Octet *p, CORBA::ULong n) {
        v.push_back({p, n});
        want.insert(want.end(), p, p + n);
    };
    // Reads until n octets are in or a read gives nothing more. The result is cut to what really
    // came, so a short stream differs from want instead of being padded with zeros.
    auto drain = [&](long n) {
        std::vector<CORBA::Octet> got(static_cast<size_t>(n));
        long have = 0;
        while (have < n) {
            CORBA::Long r = s->read(got.data() + have, CORBA::Long(n - have));
            if (r <= 0)
                break;
            have += r;
        }
        got.resize(size_t(have));
        return got;
    };

    std::vector<CORBA::Buffer::Piece> small;
    add(small, head, 4);
    add(small, big.data(), 1000);
    add(small, tail, 0);
    add(small, tail, 1);
    // 4 + 1000 + 0 + 1 = 1005. The empty third piece must neither add to the count nor stop the
    // pieces after it.
    ASSERT_EQ(c->writev(small.data(), CORBA::ULong(small.size())), 1005);
    EXPECT_EQ(drain(1005), want);

    // Nobody reads: eight mebibytes do not fit the socket buffers.
    want.clear();
    std::vector<CORBA::Buffer::Piece> large;
    add(large, head, 4);
    add(large, big.data(), CORBA::ULong(big.size()));
    add(large, tail, 1);
    c->block(CORBA::FALSE);
    // On offer are 4 + 8388608 + 1 octets. A result above 4 shows that the write went past the
    // first piece, and one below the total that it stopped when the socket was full.
    CORBA::Long n = c->writev(large.data(), CORBA::ULong(large.size()));
    ASSERT_GT(n, 4) << c->errormsg();
    ASSERT_LT(size_t(n), want.size());
    // Only the accepted prefix is expected. A count of 100, for example, would stand for the four
    // octets of head and the first 96 of big.
    want.resize(size_t(n));
    EXPECT_EQ(drain(n), want);
}

TEST_F(TcpTest, WriteToVanishedPeerFailsWithoutSignal)
{
    std::unique_ptr<Transport> c, s;
    ASSERT_NO_FATAL_FAILURE(pair(c, s));
    s.reset();
    CORBA::Long n = 0;
    char buf[1024] = {};
    // The first writes may still be taken; the reset shows up soon after.
    for (int i = 0; i < 1000 && n >= 0; ++i)
        n = c->write(buf, sizeof(buf));
    // SIGPIPE by default ends the process, so the test gets here only if the failed write was
    // reported through its result and no such signal struck.
    EXPECT_LT(n, 0);
    EXPECT_TRUE(c->bad());
    EXPECT_FALSE(c->errormsg().empty());
}

TEST_F(TcpTest, ConnectFailures)
{
    std::unique_ptr<Transport> t(here.make_transport());
    // Three octets are no IPv4 address.
    InetAddress bogus(std::vector<CORBA::Octet>{10, 0, 0}, 1234);
    EXPECT_FALSE(t->connect(&bogus));
    EXPECT_EQ(t->errormsg(), "invalid address");

    // A port with nobody listening: refused at once.
    std::unique_ptr<TransportServer> idle(here.make_transport_server());
    InetAddress any("127.0.0.1", 0);
    // Bound but never listening: the port is reserved, so no other program is given it meanwhile,
    // and TCP refuses connections to it.
    ASSERT_TRUE(idle->bind(&any));
    InetAddress dead = *static_cast<const InetAddress *>(idle->addr());
    std::unique_ptr<Transport> u(here.make_transport());
    EXPECT_FALSE(u->connect(&dead));
    EXPECT_TRUE(u->bad());
    EXPECT_NE(u->errormsg(), "");
}

TEST_F(TcpTest, NonBlockingAcceptWithNothingPending)
{
    server->block(CORBA::FALSE);
    // An empty result with bad() still false is how a caller tells "nobody is waiting" from a
    // failed accept.
    EXPECT_EQ(server->accept().get(), nullptr);
    EXPECT_FALSE(server->bad());
}

// A server in blocking mode still never waits in accept: the IIOP server
// takes several connections per accept event on the ORB's only thread.
TEST(TransportServerTest, AcceptInBlockingModeDoesNotWaitForAClient)
{
    for (auto fam : {InetAddress::STREAM, InetAddress::DGRAM}) {
        SCOPED_TRACE(fam == InetAddress::STREAM ? "tcp" : "udp");
        InetAddress any("127.0.0.1", 0, fam);
        std::unique_ptr<TransportServer> server(any.make_transport_server());
        ASSERT_TRUE(server->bind(&any)) << server->errormsg();
        static_cast<DOVA::SocketTransportServer *>(server.get())->listen();
        server->block(CORBA::TRUE);
        EXPECT_TRUE(server->isblocking());
        // No client ever connects, so an accept that waited would hang the test here instead of
        // failing an expectation.
        EXPECT_EQ(server->accept().get(), nullptr);
        EXPECT_FALSE(server->bad()) << server->errormsg();
    }
}

TEST_F(TcpTest, ClosedServerRebindsSamePort)
{
    std::unique_ptr<Transport> c, s;
    ASSERT_NO_FATAL_FAILURE(pair(c, s));  // leaves a connection on the port
    // Only the listener closes; c and s stay open on its port. A plain bind would then fail with
    // EADDRINUSE, so the rebind depends on address reuse being enabled for the socket.
    server->close();
    ASSERT_TRUE(server->bind(&here)) << server->errormsg();
    static_cast<DOVA::SocketTransportServer *>(server.get())->listen();
    EXPECT_EQ(static_cast<const InetAddress *>(server->addr())->port(), here.port());
    std::unique_ptr<Transport> c2, s2;
    ASSERT_NO_FATAL_FAILURE(pair(c2, s2));
    EXPECT_EQ(c2->write("x", 1), 1);
}

TEST_F(TcpTest, TwoHundredConnectionsAtOnce)
{
    // The pairs hold 400 descriptors open in this process. Reader::callback below repeats 200 as a
    // literal bound, so the two have to change together.
    const int N = 200;
    std::vector<std::unique_ptr<Transport>> cl(N), sv(N);
    for (int i = 0; i < N; ++i) {
        ASSERT_NO_FATAL_FAILURE(pair(cl[i], sv[i]));
    }
    SelectDispatcher d;
    // Registered first and then replaced by reader before any turn runs, so its read count must
    // still be zero at the end.
    Counter cb;
    for (int i = 0; i < N; ++i)
        sv[i]->rselect(&d, &cb);
    for (int i = 0; i < N; ++i) {
        // Sent as raw memory in host byte order, which is enough because both ends live in this
        // process.
        CORBA::Long v = i;
        ASSERT_EQ(cl[i]->write(&v, 4), 4);
    }
    // Every server end hears its own number.
    std::vector<bool> seen(N);
    int got = 0;
    struct Reader : TransportCallback {
        std::vector<bool> *seen;
        int *got;
        void callback(Transport *t, Event ev) override
        {
            if (ev != Read)
                return;
            CORBA::Long v = -1;
            // The range check comes before v is used as an index, and a number already seen is not
            // counted again. So got reaches 200 only when each of 0 to 199 was heard.
            if (t->read(&v, 4) == 4 && v >= 0 && v < 200 && !(*seen)[v]) {
                (*seen)[v] = true;
                ++*got;
            }
            // Each server end cancels its own registration from inside the callback, so the
            // dispatcher has to cope with its list changing during a turn.
            t->rselect(nullptr, nullptr);
        }
    } reader;
    reader.seen = &seen;
    reader.got = &got;
    for (int i = 0; i < N; ++i)
        sv[i]->rselect(&d, &reader);
    // One turn need not report all the ready sockets, so turns repeat until every number is in,
    // with a limit so that a lost event fails the test.
    for (int turn = 0; turn < 200 && got < N; ++turn)
        one_turn(d);
    EXPECT_EQ(got, N);
    EXPECT_EQ(cb.reads, 0);
}

TEST_F(TcpTest, AcceptThroughDispatcher)
{
    struct Acceptor : CORBA::TransportServerCallback {
        std::vector<std::unique_ptr<Transport>> got;
        int removes = 0;
        void callback(TransportServer *s, Event ev) override
        {
            if (ev == Accept) {
                // accept may come back empty even after an event, so only a real transport is
                // kept.
                if (Transport *t = s->accept().release())
                    got.emplace_back(t);
            } else {
                ++removes;
            }
        }
    } acc;
    // Declared after acc and therefore destroyed before it, so the dispatcher never outlives the
    // callback registered with it.
    SelectDispatcher d;
    server->aselect(&d, &acc);
    std::unique_ptr<Transport> c(here.make_transport());
    ASSERT_TRUE(c->connect(&here));
    for (int turn = 0; turn < 50 && acc.got.empty(); ++turn)
        one_turn(d);
    ASSERT_EQ(acc.got.size(), 1u);
    // Destroying a selected server tells its callback.
    server.reset();
    // The callback counts events other than Accept here. The extra turn that follows shows that
    // the dispatcher can go on without the destroyed server.
    EXPECT_EQ(acc.removes, 1);
    one_turn(d);
}

TEST_F(TcpTest, ReadRegistrationIsReplacedAndCancelled)
{
    std::unique_ptr<Transport> c, s;
    ASSERT_NO_FATAL_FAILURE(pair(c, s));
    SelectDispatcher d;
    Counter first, second;
    s->rselect(&d, nullptr);  // nothing to cancel
    s->rselect(&d, &first);
    s->rselect(&d, &second);
    ASSERT_EQ(c->write("x", 1), 1);
    for (int turn = 0; turn < 50 && second.reads == 0; ++turn)
        one_turn(d);
    EXPECT_EQ(first.reads, 0);
    EXPECT_EQ(second.reads, 1);
    EXPECT_EQ(second.last, s.get());

    s->rselect(&d, nullptr);
    // A registration that survived the cancelling could report a read again in this turn, so the
    // count has to stay at one.
    one_turn(d);
    EXPECT_EQ(second.reads, 1);

    // Write interest is reported while there is room.
    Counter w;
    c->wselect(&d, &w);
    // Nothing has filled the client's send buffer, so the socket is writable at once and a single
    // turn is enough.
    one_turn(d);
    EXPECT_EQ(w.writes, 1);
    c->wselect(&d, nullptr);
    one_turn(d);
    EXPECT_EQ(w.writes, 1);
}

TEST_F(TcpTest, DestroyedWhileSelectedLeavesNoRegistration)
{
    std::unique_ptr<Transport> c, s;
    ASSERT_NO_FATAL_FAILURE(pair(c, s));
    SelectDispatcher d;
    Counter cb;
    s->rselect(&d, &cb);
    s->wselect(&d, &cb);
    s.reset();  // a normal close: registrations go, no Remove
    EXPECT_EQ(cb.removes, 0);
    // The first write after the peer has closed is still taken by the local socket; the reset
    // comes back later. The turn after it would expose a registration left for the closed
    // descriptor.
    ASSERT_EQ(c->write("x", 1), 1);
    one_turn(d);
    EXPECT_EQ(cb.reads + cb.writes, 0);
}

TEST_F(TcpTest, ReadCallbackMayDestroyItsTransport)
{
    std::unique_ptr<Transport> c, s;
    ASSERT_NO_FATAL_FAILURE(pair(c, s));
    struct Closer : TransportCallback {
        // A raw pointer because the callback itself deletes the transport. Null means it is gone,
        // which ends the loop below.
        Transport *owned;
        int eofs = 0;
        void callback(Transport *t, Event ev) override
        {
            char b[16];
            // Zero octets alone could also mean that nothing is waiting, so eof() has to confirm
            // that the peer has left.
            if (ev == Read && t->read(b, sizeof(b)) == 0 && t->eof()) {
                ++eofs;
                delete t;  // what a connection does when its peer leaves
                owned = nullptr;
            }
        }
    } closer;
    closer.owned = s.release();
    SelectDispatcher d;
    closer.owned->rselect(&d, &closer);
    // If read and write are both ready in one turn, the dispatcher must drop the write
    // registration once the read callback has deleted the transport, or it would use a dead
    // object.
    closer.owned->wselect(&d, &closer);  // a second registration in the same turn
    c.reset();
    for (int turn = 0; turn < 50 && closer.owned; ++turn)
        one_turn(d);
    EXPECT_EQ(closer.eofs, 1);
    // Does nothing after a normal run, where owned is null. It frees the transport if the turns
    // ran out before the end of file was seen.
    delete closer.owned;
    one_turn(d);
}

TEST_F(TcpTest, DispatcherDestroyedFirst)
{
    std::unique_ptr<Transport> c, s;
    ASSERT_NO_FATAL_FAILURE(pair(c, s));
    Counter cb;
    {
        // The inner scope destroys the dispatcher while s is still registered with it. The later
        // s.reset() must then not try to cancel anything there.
        SelectDispatcher d;
        s->rselect(&d, &cb);
    }
    // The dispatcher said Remove; the transport no longer refers to it.
    s.reset();
    EXPECT_EQ(cb.removes, 0);
}

TEST_F(TcpTest, ModeSwitchesOnlyCallWhenChanging)
{
    std::unique_ptr<Transport> c, s;
    ASSERT_NO_FATAL_FAILURE(pair(c, s));
    int fd = static_cast<DOVA::SocketTransport *>(c.get())->handle();
    // Asks the kernel directly, so the checks do not rest on the transport's own record of its
    // mode.
    auto nodelay = [fd] {
        int v = -1;
        socklen_t l = sizeof(v);
        getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &v, &l);
        return v;
    };
    EXPECT_TRUE(c->isblocking());
    EXPECT_FALSE(c->isbuffering());
    EXPECT_NE(nodelay(), 0);
    // Taken after connecting, so options set during the connect are left out. Asking for the mode
    // already in force must add no call, and a real change exactly one.
    unsigned long before = DOVA::OSSock::option_calls();
    c->block(CORBA::TRUE);
    c->buffering(CORBA::FALSE);
    EXPECT_EQ(DOVA::OSSock::option_calls(), before);
    c->buffering(CORBA::TRUE);
    EXPECT_TRUE(c->isbuffering());
    // Buffering on means TCP_NODELAY off: the kernel may then hold back small writes to join them.
    EXPECT_EQ(nodelay(), 0);
    EXPECT_EQ(DOVA::OSSock::option_calls(), before + 1);
}

TEST_F(TcpTest, PrincipalPerCall)
{
    std::unique_ptr<Transport> c, s;
    ASSERT_NO_FATAL_FAILURE(pair(c, s));
    CORBA::Principal *p1 = s->get_principal();
    CORBA::Principal *p2 = s->get_principal();
    ASSERT_TRUE(p1 && p2);
    // Each call makes a new principal, and the caller has to release each of them, as the end of
    // the test does.
    EXPECT_NE(p1, p2);
    EXPECT_EQ(p1->transport(), s.get());
    // The principal can tell where the call came from.
    std::unique_ptr<CORBA::Any> a(p1->get_property("peer-address"));
    const char *text = nullptr;
    // The extracted string still belongs to the Any, so a has to live until the comparison below
    // is done.
    ASSERT_TRUE(*a >>= text);
    EXPECT_EQ(s->peer()->stringify(), text);
    CORBA::release(p1);
    CORBA::release(p2);
}

TEST(OSSockTest, ErrnoFolding)
{
    // Pairs of errno before and after folding. The different signs of a lost connection become
    // ECONNRESET, so callers test one value; unrelated codes and zero pass through.
    struct {
        int in, out;
    } cases[] = {
        {ESHUTDOWN, ECONNRESET}, {EPIPE, ECONNRESET}, {ECONNRESET, ECONNRESET},
        {EWOULDBLOCK, EAGAIN},   {EINTR, EINTR},      {0, 0},
        {ECONNREFUSED, ECONNREFUSED},
    };
    for (auto &k : cases) {
        // Set immediately before the call, because set_errno() takes its input from errno and
        // other library calls may overwrite it.
        errno = k.in;
        DOVA::OSSock::set_errno();
        EXPECT_EQ(errno, k.out) << k.in;
    }
    errno = EAGAIN;
    EXPECT_TRUE(DOVA::OSSock::would_block());
    // The two conditions must stay apart: an interrupted call is tried again, while one that would
    // block returns to the caller.
    errno = EINTR;
    EXPECT_TRUE(DOVA::OSSock::interrupted());
    EXPECT_FALSE(DOVA::OSSock::would_block());
}

TEST(TcpClosed, OperationsOnClosedTransportFailCleanly)
{
    DOVA::TCPTransport t;  // never opened
    char buf[4];
    EXPECT_LT(t.read(buf, 4), 0);
    EXPECT_LT(t.write(buf, 4), 0);
    EXPECT_EQ(t.addr(), nullptr);
    // Without a socket there is no local address, yet peer() still returns an object. Callers
    // cannot treat the two alike.
    EXPECT_NE(t.peer(), nullptr);
    InetAddress a("127.0.0.1", 1);
    EXPECT_FALSE(t.connect(&a));
    EXPECT_TRUE(t.bad());
}

}  // namespace
