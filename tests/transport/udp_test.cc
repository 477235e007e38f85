// UDP transports over loopback: the marker handshake, datagram reads,
// repeated and lost markers, and datagrams of any size or content from
// peers and strangers.
#include <dova/transport.h>

#include "select_dispatcher.h"
#include "udp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using CORBA::Transport;
using DOVA::InetAddress;
using DOVA::UDPTransport;
using DOVA::UDPTransportServer;

namespace {

// Tests send the markers with an explicit length of 30, so the terminating NUL is not part of the
// datagram.
const char *REQ = UDPTransport::request_marker;
const char *REP = UDPTransport::reply_marker;

// A plain datagram socket on 127.0.0.1 standing in for a hand-made peer.
struct RawSock {
    int fd;
    struct sockaddr_in me;
    RawSock()
    {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        // The port stays zero, so bind picks a free one, and getsockname then stores it in me for
        // addr() to hand out.
        memset(&me, 0, sizeof(me));
        me.sin_family = AF_INET;
        me.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, (struct sockaddr *)&me, sizeof(me));
        socklen_t l = sizeof(me);
        getsockname(fd, (struct sockaddr *)&me, &l);
    }
    ~RawSock() { close(fd); }
    // The ASSERT leaves only this method, so callers wrap it in ASSERT_NO_FATAL_FAILURE. A length
    // of zero is valid and sends an empty datagram.
    void send_to(const InetAddress &a, const void *p, size_t n)
    {
        struct sockaddr_in sin = a.sockaddr();
        ASSERT_EQ(sendto(fd, p, n, 0, (struct sockaddr *)&sin, sizeof(sin)), ssize_t(n));
    }
    // One datagram within ms, or -1.
    long recv_within(std::vector<char> &buf, int ms)
    {
        // A timeout and a poll error both give -1, while an empty datagram gives 0. With ms at 0
        // this only looks at what has already arrived.
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0)
            return -1;
        // The buffer keeps this size whatever comes in; the length of the datagram is the return
        // value, not buf.size().
        buf.resize(20000);
        return recv(fd, buf.data(), buf.size(), 0);
    }
    InetAddress addr() const { return InetAddress(me, InetAddress::DGRAM); }
};

bool wait_readable(Transport *t, int ms)
{
    // Asks the socket, not the transport: octets of a datagram that the transport has already
    // taken in do not count here, though isreadable() reports them.
    return DOVA::OSSock::readable(static_cast<DOVA::SocketTransport *>(t)->handle(), ms);
}

class UdpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        InetAddress any("127.0.0.1", 0, InetAddress::DGRAM);
        // The cast relies on a DGRAM address making a UDP server. The tests need the derived type
        // for handle(), live_transports() and max_live().
        server.reset(static_cast<UDPTransportServer *>(any.make_transport_server()));
        ASSERT_TRUE(server->bind(&any)) << server->errormsg();
        here = *static_cast<const InetAddress *>(server->addr());
        ASSERT_NE(here.port(), 0);
        EXPECT_STREQ(here.proto(), "inet-dgram");
    }

    // Client connects while a thread plays the server's accept loop.
    void connect_pair(std::unique_ptr<Transport> &c, std::unique_ptr<Transport> &s)
    {
        c.reset(here.make_transport());
        std::unique_ptr<Transport> accepted;
        // connect waits for a reply marker, which the server sends only from accept, so the two
        // must run at the same time. The thread gives up after 100 waits of 20 ms, about two
        // seconds.
        std::thread srv([&] {
            for (int i = 0; i < 100 && !accepted; ++i)
                if (DOVA::OSSock::readable(server->handle(), 20))
                    accepted.reset(server->accept().release());
        });
        bool ok = c->connect(&here);
        // accepted is shared without a lock, so it may be read only after the join. The ASSERTs
        // also come later because returning with a running thread would end the process.
        srv.join();
        s = std::move(accepted);
        ASSERT_TRUE(ok) << c->errormsg();
        ASSERT_TRUE(s) << server->errormsg();
    }

    std::unique_ptr<UDPTransportServer> server;
    InetAddress here;
};

TEST(UdpMarkers, ThirtyOctetsSharedTail)
{
    EXPECT_EQ(strlen(REQ), 30u);
    EXPECT_EQ(strlen(REP), 30u);
    EXPECT_EQ(memcmp(REQ, "CREQ-", 5), 0);
    EXPECT_EQ(memcmp(REP, "CREP-", 5), 0);
    EXPECT_STREQ(REQ + 5, REP + 5);
    // Each octet lies between 33 and 126, so the markers hold no blanks or control characters.
    for (int i = 0; i < 30; ++i)
        EXPECT_TRUE(REQ[i] > 32 && REQ[i] < 127);
}

TEST_F(UdpTest, HandshakeThenDatagramsBothWays)
{
    std::unique_ptr<Transport> c, s;
    ASSERT_NO_FATAL_FAILURE(connect_pair(c, s));
    EXPECT_EQ(server->live_transports(), 1u);

    // A 40-octet message read as header and body from one datagram.
    char msg[40];
    for (int i = 0; i < 40; ++i)
        msg[i] = char('A' + i % 26);
    ASSERT_EQ(c->write(msg, 40), 40);
    char got[40];
    // A plain recv of 12 octets would discard the other 28 of the datagram. The transport
    // therefore has to take it in whole and serve the second read from what it kept.
    ASSERT_EQ(s->read(got, 12), 12);
    EXPECT_TRUE(s->isreadable());  // the rest waits in the transport
    ASSERT_EQ(s->read(got + 12, 28), 28);
    EXPECT_FALSE(s->isreadable());
    EXPECT_EQ(memcmp(got, msg, 40), 0);

    // Answers go back through the server-side transport's own socket.
    ASSERT_EQ(s->write("reply", 5), 5);
    char r[16];
    ASSERT_EQ(c->read(r, sizeof(r)), 5);
    EXPECT_EQ(memcmp(r, "reply", 5), 0);

    // Established: a marker-shaped datagram is data now.
    ASSERT_EQ(c->write(REQ, 30), 30);
    char m[30];
    // The server end has already read data here. In
    // RepeatedRequestIsAnsweredAgainAndExtraReplyDropped the same 30 octets arrive before any data
    // and are answered and dropped instead.
    ASSERT_EQ(s->read(m, 30), 30);
    EXPECT_EQ(memcmp(m, REQ, 30), 0);

    // The accepted transport reports the server's port as its own, so the client deals with one
    // peer address from the request onwards.
    EXPECT_EQ(static_cast<const InetAddress *>(s->addr())->port(), here.port());
    EXPECT_EQ(static_cast<const InetAddress *>(c->peer())->port(), here.port());
    EXPECT_EQ(static_cast<const InetAddress *>(s->peer())->port(),
              static_cast<const InetAddress *>(c->addr())->port());
    EXPECT_STREQ(s->peer()->proto(), "inet-dgram");

    // Closing gives the server's count back.
    s.reset();
    EXPECT_EQ(server->live_transports(), 0u);
}

// The pieces of a gathered write go as one datagram.
TEST_F(UdpTest, GatheredWriteIsOneDatagram)
{
    std::unique_ptr<Transport> c, s;
    ASSERT_NO_FATAL_FAILURE(connect_pair(c, s));
    const CORBA::Octet a[] = {'G', 'I', 'O', 'P'}, b[] = {1, 2, 3, 4, 5, 6, 7, 8};
    const CORBA::Buffer::Piece v[] = {{a, 4}, {b, 8}, {a, 2}};
    // 4 + 8 + 2 = 14, with the first array used twice. One read takes from one datagram, so pieces
    // sent separately would make the read below return 4.
    ASSERT_EQ(c->writev(v, 3), 14);
    char got[32];
    ASSERT_EQ(s->read(got, sizeof(got)), 14);
    EXPECT_EQ(memcmp(got, "GIOP\1\2\3\4\5\6\7\10GI", 14), 0);
    EXPECT_FALSE(s->isreadable());
}

TEST_F(UdpTest, NonBlockingReadWithNothingReturnsZero)
{
    std::unique_ptr<Transport> c, s;
    ASSERT_NO_FATAL_FAILURE(connect_pair(c, s));
    s->block(CORBA::FALSE);
    char b[8];
    // Zero without an error means that no datagram is waiting, the same rule as for TCP.
    EXPECT_EQ(s->read(b, 8), 0);
    EXPECT_FALSE(s->bad());
}

TEST_F(UdpTest, RepeatedRequestIsAnsweredAgainAndExtraReplyDropped)
{
    std::unique_ptr<Transport> c, s;
    ASSERT_NO_FATAL_FAILURE(connect_pair(c, s));
    // The client asks again, as if the first answer was lost: the
    // server-side transport answers and drops the marker.
    ASSERT_EQ(c->write(REQ, 30), 30);
    ASSERT_EQ(c->write("data", 4), 4);
    char b[16];
    // This one read meets the marker first, answers it, drops it and goes on to the next datagram.
    // The result is 4, with no trace of the 30 octets.
    ASSERT_EQ(s->read(b, sizeof(b)), 4);
    EXPECT_EQ(memcmp(b, "data", 4), 0);
    // The client drops the extra reply marker and gets the data after it.
    ASSERT_EQ(s->write("back", 4), 4);
    // The repeated answer was sent during the server's read above, so it stands in the client's
    // queue ahead of "back" and has to be skipped.
    ASSERT_EQ(c->read(b, sizeof(b)), 4);
    EXPECT_EQ(memcmp(b, "back", 4), 0);
}

TEST_F(UdpTest, ServerThatNeverAnswersTimesOutAfterFiveRequests)
{
    // Bound but not read until connect has given up, so the requests pile up in its queue and can
    // be counted afterwards.
    RawSock mute;
    std::unique_ptr<Transport> c(here.make_transport());
    InetAddress target = mute.addr();
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(c->connect(&target));
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(c->errormsg(), "timeout");
    // Five requests with a wait of 300 ms each make 1500 ms; 50 ms are allowed for timer slack.
    EXPECT_GE(ms, 5 * 300 - 50);
    std::vector<char> buf;
    int markers = 0;
    long n;
    // With no waiting time this empties the queue and stops at -1. Only datagrams that match the
    // request marker exactly are counted.
    while ((n = mute.recv_within(buf, 0)) >= 0)
        if (n == 30 && memcmp(buf.data(), REQ, 30) == 0)
            ++markers;
    EXPECT_EQ(markers, 5);
}

// A hand-made server answers the request of the given attempt, 100 ms
// late; before that a stranger sends a reply marker, which must not count.
void answer_on_attempt(int attempt, long *requests, long *elapsed_ms, bool *ok)
{
    // Two sockets have two different ports, so the client can tell the stranger's marker from the
    // real answer only by its sender.
    RawSock fake, stranger;
    std::unique_ptr<Transport> c(InetAddress("127.0.0.1", 0, InetAddress::DGRAM).make_transport());
    InetAddress target = fake.addr();
    // Plays the server while connect blocks below. It writes *requests without a lock, so callers
    // may look at the count only after the join.
    std::thread peer([&] {
        for (int i = 0; i < 30 && *requests < attempt; ++i) {
            struct pollfd p = {fake.fd, POLLIN, 0};
            if (poll(&p, 1, 200) <= 0)
                continue;
            char buf[64];
            struct sockaddr_in from;
            socklen_t l = sizeof(from);
            long n = recvfrom(fake.fd, buf, sizeof(buf), 0, (struct sockaddr *)&from, &l);
            if (n != 30 || memcmp(buf, REQ, 30) != 0)
                continue;
            // With attempt 2, the first request makes the count 1 and draws only the stranger's
            // marker. The second makes it 2 and gets the real answer. With attempt 1 the stranger
            // stays silent.
            if (++*requests < attempt) {
                sendto(stranger.fd, REP, 30, 0, (struct sockaddr *)&from, sizeof(from));
                continue;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            sendto(fake.fd, REP, 30, 0, (struct sockaddr *)&from, sizeof(from));
        }
    });
    auto t0 = std::chrono::steady_clock::now();
    *ok = c->connect(&target);
    *elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - t0).count();
    // The thread uses the sockets and the caller's counter, so it has to end before this function
    // returns.
    peer.join();
}

TEST(UdpHandshake, LateReplyToFirstRequest)
{
    long requests = 0, ms = 0;
    bool ok = false;
    answer_on_attempt(1, &requests, &ms, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(requests, 1);
    // 100 ms until the answer plus a full quiet period of 300 ms.
    EXPECT_GE(ms, 390);
    // The expected time is about 400 ms. The upper bound leaves room for a slow machine but stays
    // well below the 1500 ms of a connect that times out.
    EXPECT_LT(ms, 900);
}

TEST(UdpHandshake, FirstRequestLostSecondAnswered)
{
    long requests = 0, ms = 0;
    bool ok = false;
    answer_on_attempt(2, &requests, &ms, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(requests, 2);
    // 300 ms for the unanswered request, 100 ms until the answer and 300 ms of quiet make 700 ms,
    // less 10 ms of slack.
    EXPECT_GE(ms, 690);
}

TEST_F(UdpTest, ServerIgnoresDatagramsThatAreNotRequests)
{
    RawSock peer;
    // Near misses matter most: one octet too short, one too long, the right length with the wrong
    // prefix, and the right length and first letter only.
    std::vector<std::vector<char>> junk = {
        std::vector<char>(REQ, REQ + 29),                      // 29 octets
        [] { std::vector<char> v(REQ, REQ + 30); v.push_back('x'); return v; }(),  // 31
        std::vector<char>(REP, REP + 30),                      // the reply marker
        std::vector<char>(30, 'C'),                            // 30 of anything
        std::vector<char>(9000, '\xff'),                       // large
        std::vector<char>(),                                   // empty
    };
    for (auto &j : junk) {
        ASSERT_NO_FATAL_FAILURE(peer.send_to(here, j.data(), j.size()));
        // Even the empty datagram makes the socket readable. Waiting for each one in turn ties the
        // accept below to the entry just sent.
        ASSERT_TRUE(DOVA::OSSock::readable(server->handle(), 1000));
        EXPECT_EQ(server->accept().get(), nullptr) << j.size();
        EXPECT_FALSE(server->bad()) << server->errormsg();
    }
    std::vector<char> buf;
    // Reads without waiting: any answer to the junk would have been sent from within the accept
    // calls above.
    EXPECT_LT(peer.recv_within(buf, 0), 0);  // nothing answered
    EXPECT_EQ(server->live_transports(), 0u);
}

TEST_F(UdpTest, RepeatedRequestAtServerSocketMakesOneTransport)
{
    // Both requests are sent before the first accept, when no transport for this peer exists, so
    // both reach the server's socket.
    RawSock peer;
    ASSERT_NO_FATAL_FAILURE(peer.send_to(here, REQ, 30));
    ASSERT_NO_FATAL_FAILURE(peer.send_to(here, REQ, 30));
    ASSERT_TRUE(DOVA::OSSock::readable(server->handle(), 1000));
    std::unique_ptr<Transport> t(server->accept().release());
    ASSERT_TRUE(t) << server->errormsg();
    ASSERT_TRUE(DOVA::OSSock::readable(server->handle(), 1000));
    // The second request comes from a peer that already has a transport, so accept answers it but
    // hands out nothing new.
    EXPECT_EQ(server->accept().get(), nullptr);
    EXPECT_EQ(server->live_transports(), 1u);
    // Both requests were answered.
    std::vector<char> buf;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(peer.recv_within(buf, 1000), 30);
        EXPECT_EQ(memcmp(buf.data(), REP, 30), 0);
    }
    // The new transport talks to that peer only.
    ASSERT_NO_FATAL_FAILURE(peer.send_to(here, "hello", 5));
    // Although addressed to the server's port, the datagram has to arrive at the transport's own
    // socket.
    ASSERT_TRUE(wait_readable(t.get(), 1000));
    char b[8];
    EXPECT_EQ(t->read(b, 8), 5);

    // Once that transport is gone the same peer may connect again.
    t.reset();
    EXPECT_EQ(server->live_transports(), 0u);
    // The server must have forgotten the peer when its transport went; otherwise this would pass
    // for a repeated request and give no transport.
    ASSERT_NO_FATAL_FAILURE(peer.send_to(here, REQ, 30));
    ASSERT_TRUE(DOVA::OSSock::readable(server->handle(), 1000));
    t.reset(server->accept().release());
    EXPECT_TRUE(t);
}

TEST_F(UdpTest, OpenTransportsFromOneServerAreBounded)
{
    server->max_live(3);
    // Held by pointer because RawSock closes its descriptor when destroyed, so copies made by a
    // growing vector would close it early. Keeping all of them open also gives each peer a port of
    // its own.
    std::vector<std::unique_ptr<RawSock>> peers;
    std::vector<std::unique_ptr<Transport>> got;
    for (int i = 0; i < 5; ++i) {
        peers.emplace_back(new RawSock);
        ASSERT_NO_FATAL_FAILURE(peers.back()->send_to(here, REQ, 30));
        ASSERT_TRUE(DOVA::OSSock::readable(server->handle(), 1000));
        // The first three requests get a transport; the fourth and fifth come back empty, which is
        // not an error of the server.
        if (Transport *t = server->accept().release())
            got.emplace_back(t);
    }
    EXPECT_EQ(got.size(), 3u);
    EXPECT_EQ(server->live_transports(), 3u);
    EXPECT_FALSE(server->bad());
    // Room again once one is closed.
    got.front()->close();
    EXPECT_EQ(server->live_transports(), 2u);
    // The last peer was refused above, so it has no transport yet and its new request counts as a
    // first one.
    ASSERT_NO_FATAL_FAILURE(peers.back()->send_to(here, REQ, 30));
    ASSERT_TRUE(DOVA::OSSock::readable(server->handle(), 1000));
    std::unique_ptr<Transport> again(server->accept().release());
    EXPECT_TRUE(again);
}

TEST_F(UdpTest, OversizedDatagramIsAReadErrorNotACrash)
{
    RawSock peer;
    ASSERT_NO_FATAL_FAILURE(peer.send_to(here, REQ, 30));
    ASSERT_TRUE(DOVA::OSSock::readable(server->handle(), 1000));
    std::unique_ptr<Transport> t(server->accept().release());
    ASSERT_TRUE(t);
    // One octet above the limit is the smallest datagram that must be refused.
    std::vector<char> big(UDPTransport::MAX_DGRAM + 1, 'b');
    ASSERT_NO_FATAL_FAILURE(peer.send_to(here, big.data(), big.size()));
    ASSERT_TRUE(wait_readable(t.get(), 1000));
    char b[16];
    // The error belongs to this datagram only: the same transport has to read the next one, of
    // exactly the limit, in full.
    EXPECT_LT(t->read(b, sizeof(b)), 0);
    EXPECT_TRUE(t->bad());
    // Exactly the limit is fine.
    big.resize(UDPTransport::MAX_DGRAM);
    ASSERT_NO_FATAL_FAILURE(peer.send_to(here, big.data(), big.size()));
    ASSERT_TRUE(wait_readable(t.get(), 1000));
    std::vector<char> all(UDPTransport::MAX_DGRAM);
    EXPECT_EQ(t->read(all.data(), CORBA::Long(all.size())), UDPTransport::MAX_DGRAM);
}

TEST_F(UdpTest, RandomDatagramsOfAnySize)
{
    RawSock peer;
    // A fixed seed repeats the same datagrams on each run with a given standard library, so a
    // failure can be reproduced.
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> size(0, 12000), octet(0, 255);
    std::vector<char> d;
    // At the server socket: never a transport, never an error.
    for (int i = 0; i < 100; ++i) {
        // The first ten have the marker's length of 30, so only their content can rule them out.
        // The others range from 0 to 12000 octets.
        d.resize(size_t(i < 10 ? 30 : size(rng)));
        for (char &ch : d)
            ch = char(octet(rng));
        ASSERT_NO_FATAL_FAILURE(peer.send_to(here, d.data(), d.size()));
        ASSERT_TRUE(DOVA::OSSock::readable(server->handle(), 1000));
        EXPECT_EQ(server->accept().get(), nullptr);
    }
    EXPECT_FALSE(server->bad());

    // At a server-side transport: data up to the limit, an error above it.
    ASSERT_NO_FATAL_FAILURE(peer.send_to(here, REQ, 30));
    ASSERT_TRUE(DOVA::OSSock::readable(server->handle(), 1000));
    std::unique_ptr<Transport> t(server->accept().release());
    ASSERT_TRUE(t);
    // If a datagram went missing, a blocking read would hang; this way it returns 0 and an
    // expectation fails.
    t->block(CORBA::FALSE);
    std::vector<char> in(UDPTransport::MAX_DGRAM);
    for (int i = 0; i < 100; ++i) {
        // Adding one makes the sizes 1 to 12001. An empty datagram would give a read count of 0,
        // which could not be told from nothing waiting.
        d.resize(size_t(size(rng)) + 1);
        for (char &ch : d)
            ch = char(octet(rng));
        ASSERT_NO_FATAL_FAILURE(peer.send_to(here, d.data(), d.size()));
        ASSERT_TRUE(wait_readable(t.get(), 1000));
        CORBA::Long n = t->read(in.data(), CORBA::Long(in.size()));
        // The loop goes on with the same transport after an oversized datagram, so one refused
        // datagram must not spoil the next.
        if (d.size() > size_t(UDPTransport::MAX_DGRAM)) {
            EXPECT_LT(n, 0);
        } else {
            ASSERT_EQ(n, CORBA::Long(d.size()));
            EXPECT_EQ(memcmp(in.data(), d.data(), d.size()), 0);
        }
    }
}

TEST_F(UdpTest, ClientDropsDatagramsFromStrangers)
{
    std::unique_ptr<Transport> c, s;
    ASSERT_NO_FATAL_FAILURE(connect_pair(c, s));
    RawSock stranger;
    InetAddress caddr = *static_cast<const InetAddress *>(c->addr());
    // Only the port is taken from the client's address; the loopback address is spelled out, so
    // the stranger reaches the client whatever local address it reports.
    InetAddress to("127.0.0.1", caddr.port(), InetAddress::DGRAM);
    std::vector<char> big(20000, 'x');
    ASSERT_NO_FATAL_FAILURE(stranger.send_to(to, big.data(), big.size()));
    ASSERT_NO_FATAL_FAILURE(stranger.send_to(to, "evil", 4));
    // Sent last, so both of the stranger's datagrams are queued ahead of it and the read has to
    // pass over them.
    ASSERT_EQ(s->write("good", 4), 4);
    char b[8];
    ASSERT_EQ(c->read(b, sizeof(b)), 4);
    // "evil" and "good" have the same length, so the count alone would not show whose datagram was
    // read.
    EXPECT_EQ(memcmp(b, "good", 4), 0);
    EXPECT_FALSE(c->bad());
}

TEST_F(UdpTest, ClosedServerRebinds)
{
    // Closing frees the port, and here still holds its number, so the server can come back at the
    // address its clients know. No listen is needed for datagrams.
    server->close();
    ASSERT_TRUE(server->bind(&here)) << server->errormsg();
    EXPECT_EQ(static_cast<const InetAddress *>(server->addr())->port(), here.port());
}

}  // namespace
