// The IIOP adapters against peers that misbehave: scripted GIOP peers on
// raw sockets (a thread), connections that never complete, many short
// connections, and a one-way call an adapter answers later.
#include <CORBA.h>
#include <dova/key_adapter.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "giop_codec.h"
#include "iiop.h"
#include "orb_services.h"
#include "support/name_lookups.h"
#include "support/raw_peer.h"
#include "support/test_adapter.h"
#include "udp.h"
#include "support/process_orb.h"

using namespace CORBA;
using namespace dovatest;


namespace {

ORB_ptr the_orb()
{
    return dovatest::process_orb({"-ORBGIOPVersion", "1.2",
                                  "-ORBIIOPVersion", "1.2",
                                  "-ORBIIOPAddr", "inet:127.0.0.1:0",
                                  "-ORBIIOPAddr", "inet-dgram:127.0.0.1:0"});
}

// The system exception a dynamic call ended with, or null.
SystemException *outcome(Request_ptr r)
{
    try {
        r->invoke();
    } catch (const SystemException &ex) {
        return static_cast<SystemException *>(ex._clone());
    }
    return nullptr;
}

// A call of op with a long result, through the dynamic interface.
Request_ptr long_call(Object_ptr obj, const char *op = "op")
{
    Request_ptr r = obj->_request(op);
    r->set_return_type(_tc_long);
    return r;
}

class Iiop : public ::testing::Test {
protected:
    void SetUp() override
    {
        orb = the_orb();
        proxy = DOVA::process_iiop_proxy();
        server = DOVA::process_iiop_server();
        ASSERT_NE(nullptr, proxy);
        ASSERT_NE(nullptr, server);
    }
    // Turns the dispatcher until done() or ms pass.
    bool pump(const std::function<bool()> &done, int ms = 3000)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            orb->perform_work();
        }
        return true;
    }
    // The loopback address of the port the server publishes under tag.
    void served_at(ULong tag, sockaddr_in &sin)
    {
        const CORBA::Address *a = orb->ior_template()->addr(tag);
        ASSERT_NE(nullptr, a);
        const DOVA::InetAddress *ia = dynamic_cast<const DOVA::InetAddress *>(a);
        sin = sockaddr_in{};
        sin.sin_family = AF_INET;
        sin.sin_port = htons(ia->port());
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    ORB_ptr orb = nullptr;
    DOVA::IIOPProxy *proxy = nullptr;
    DOVA::IIOPServer *server = nullptr;
};

TEST_F(Iiop, AConnectThatHangsEndsInTransientAndTheOrbKeepsTurning)
{
    // A listener whose queue is full takes no more connections: the
    // connect hangs.  Once it froze the whole ORB.
    UShort port;
    int l = listener(port, 0);
    std::vector<int> fillers;
    for (int i = 0; i < 8; ++i) {
        int f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_port = htons(port);
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connect(f, reinterpret_cast<sockaddr *>(&sin), sizeof(sin));
        fillers.push_back(f);
    }
    IOR *ior = new IOR;
    ior->objid("IDL:T:1.0");
    const Octet key = 'k';
    ior->add_profile(new DOVA::IIOPProfile(&key, 1, DOVA::InetAddress("127.0.0.1", port),
                                           MultiComponent(), 0x0102));
    Object_var obj = orb->ior_to_object(ior);

    struct Tick : DispatcherCallback {
        int n = 0;
        void callback(Dispatcher *d, Dispatcher::Event) override
        {
            if (++n < 1000)
                d->tm_event(this, 10);
        }
    } tick;
    orb->dispatcher()->tm_event(&tick, 10);
    const Long was = proxy->connect_timeout();
    proxy->connect_timeout(400);
    Request_var r = long_call(obj.in());
    auto t0 = std::chrono::steady_clock::now();
    std::unique_ptr<SystemException> ex(outcome(r.in()));
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - t0)
                        .count();
    proxy->connect_timeout(was);
    orb->dispatcher()->remove(&tick, Dispatcher::EvTimer);
    TRANSIENT *t = TRANSIENT::_downcast(ex.get());
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(DOVA::Minor::IIOPConnectTimeout, t->minor());
    EXPECT_EQ(COMPLETED_NO, t->completed());
    EXPECT_GE(ms, 350);
    EXPECT_LT(ms, 3000);
    EXPECT_GT(tick.n, 10) << "the dispatcher turned while the connect was under way";
    for (int f : fillers)
        close(f);
    close(l);
}

TEST_F(Iiop, CloseConnectionResendsAreBoundedByTheAttemptCap)
{
    // Once a server that answered every request with CloseConnection kept
    // the caller resending for ever.
    FakePeer peer([](const std::vector<Octet> &) {
        return std::vector<std::vector<Octet>>{close_connection(), {}};
    });
    Object_var obj = peer.ref(orb);
    Request_var r = long_call(obj.in());
    std::unique_ptr<SystemException> ex(outcome(r.in()));
    TRANSIENT *t = TRANSIENT::_downcast(ex.get());
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(DOVA::Minor::IIOPTooManyResends, t->minor());
    EXPECT_EQ(COMPLETED_NO, t->completed());
    EXPECT_LE(peer.accepted(), int(Request::max_attempts));
    EXPECT_GE(peer.accepted(), 2);
}

TEST_F(Iiop, RepliesOfTheWrongKindOrForUnknownIdsAreDroppedAndTheCallGoesOn)
{
    // Once a LocateReply naming a pending invocation lost its waiter.
    FakePeer peer([](const std::vector<Octet> &m) {
        const ULong id = req_id(m);
        if (m[7] == 0)
            return std::vector<std::vector<Octet>>{locate_reply(id), reply(id + 1000), reply(id)};
        return std::vector<std::vector<Octet>>{reply(id), locate_reply(id + 77), locate_reply(id)};
    });
    Object_var obj = peer.ref(orb);
    for (int i = 0; i < 3; ++i) {
        Request_var r = obj->_request("op");
        std::unique_ptr<SystemException> ex(outcome(r.in()));
        EXPECT_EQ(nullptr, ex.get()) << "call " << i;
    }
    // locate puts the answer object (nil here) in place of the target.
    Object_ptr t = obj.in();
    EXPECT_EQ(LocHere, orb->locate(t));
    CORBA::release(t);
    EXPECT_EQ(1, peer.accepted()) << "the connection kept working";
}

TEST_F(Iiop, ACachedConnectionTheServerClosedWhileIdleIsNotReused)
{
    // Each connection answers one call and is closed by the server.  A
    // caller that comes back after a pause must find the end of file and
    // connect afresh, not send into the closed connection and fail.
    FakePeer peer([](const std::vector<Octet> &m) {
        return std::vector<std::vector<Octet>>{reply(req_id(m)), {}};
    });
    Object_var obj = peer.ref(orb);
    for (int i = 0; i < 3; ++i) {
        Request_var r = obj->_request("op");
        std::unique_ptr<SystemException> ex(outcome(r.in()));
        EXPECT_EQ(nullptr, ex.get()) << "call " << i;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    EXPECT_EQ(3, peer.accepted());
}

TEST_F(Iiop, TheProfileCacheIsKeyedByTheProfilesValue)
{
    FakePeer peer([](const std::vector<Octet> &m) {
        return std::vector<std::vector<Octet>>{reply(req_id(m))};
    });
    // References made apart from one string: equal profiles, different
    // objects.  Once each profile object had an entry of its own.
    Object_var first = peer.ref(orb);
    {
        Request_var r = first->_request("op");
        std::unique_ptr<SystemException> ex(outcome(r.in()));
        EXPECT_EQ(nullptr, ex.get());
    }
    const size_t before = proxy->cached_profiles() - 1;
    String_var s = orb->object_to_string(first.in());
    for (int i = 0; i < 5; ++i) {
        Object_var o = orb->string_to_object(s.in());
        Request_var r = o->_request("op");
        std::unique_ptr<SystemException> ex(outcome(r.in()));
        EXPECT_EQ(nullptr, ex.get());
    }
    EXPECT_EQ(before + 1, proxy->cached_profiles());
}

// A dynamic servant that counts its calls.
class Counter : public DynamicImplementation {
public:
    void invoke(ServerRequest_ptr req, Environment &) override
    {
        NVList_ptr args;
        orb_nvlist(args);
        req->params(args);
        ++calls;
    }
    int calls = 0;

private:
    static void orb_nvlist(NVList_ptr &l) { the_orb()->create_list(0, l); }
};

TEST_F(Iiop, AOneWayCallAnAdapterAnswersLaterFindsItsRecord)
{
    // Once the ORB freed a one-way record as soon as the adapter's invoke
    // returned, and the adapter's later answer touched freed memory.
    DOVA::KeyAdapter oa(orb);
    oa.serve_later(true);
    Counter c;
    Object_var obj = oa.serve("counter", "IDL:Counter:1.0", &c);
    const size_t before = orb->pending_records();
    for (int i = 0; i < 3; ++i) {
        Request_var r = obj->_request("tick");
        r->send_oneway();
    }
    EXPECT_EQ(3u, oa.queued());
    EXPECT_EQ(before + 3, orb->pending_records()) << "the records wait for the adapter";
    EXPECT_TRUE(pump([&] { return c.calls == 3; }));
    EXPECT_EQ(before, orb->pending_records()) << "and are freed by its answers";
}

TEST_F(Iiop, OneWayCallsReadTogetherAreAllTakenInOneTurn)
{
    // The server once stopped after each request and left the rest of what
    // it had read to a zero-delay timer: a turn took two of four.
    DOVA::KeyAdapter oa(orb);
    Counter c;
    Object_var obj = oa.serve("counter", "IDL:Counter:1.0", &c);
    sockaddr_in sin{};
    ASSERT_TRUE(dovatest::iiop_loopback(orb, sin));
    int s = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(0, connect(s, reinterpret_cast<sockaddr *>(&sin), sizeof(sin)));
    std::vector<Octet> all;
    for (ULong id = 1; id <= 4; ++id) {
        const std::vector<Octet> m = request12(id, "counter", "tick", 0);
        all.insert(all.end(), m.begin(), m.end());
    }
    ASSERT_EQ(ssize_t(all.size()), write(s, all.data(), all.size()));
    ASSERT_TRUE(pump([&] { return c.calls > 0; }));
    EXPECT_EQ(4, c.calls);
    close(s);
}

TEST_F(Iiop, TenThousandShortConnectionsLeaveNoDescriptorBehind)
{
    sockaddr_in sin{};
    ASSERT_NO_FATAL_FAILURE(served_at(IORProfile::TAG_INTERNET_IOP, sin));
    pump([&] { return server->connection_count() == 0; }, 200);
    const int fds = open_fds();
    for (int round = 0; round < 100; ++round) {
        int socks[100];
        for (int &s : socks) {
            s = socket(AF_INET, SOCK_STREAM, 0);
            ASSERT_EQ(0, connect(s, reinterpret_cast<sockaddr *>(&sin), sizeof(sin)));
        }
        ASSERT_TRUE(pump([&] { return server->connection_count() == 100; }));
        for (int s : socks)
            close(s);
        ASSERT_TRUE(pump([&] { return server->connection_count() == 0; }));
    }
    // The last connections go from a zero-delay timer.
    for (int i = 0; i < 10; ++i)
        orb->perform_work();
    EXPECT_EQ(fds, open_fds());
}

// The IIOP server runs the connection interceptors with the peer's address
// on every connection it accepts: one they refuse is closed at once, and
// of one they take they hear again when it goes.
TEST_F(Iiop, ConnectionInterceptorsSeeEachAcceptedConnectionAndMayRefuseIt)
{
    struct Gate : Interceptor::ConnInterceptor {
        std::vector<std::string> seen;
        bool refuse = true;
        int gone = 0;
        Gate() : ConnInterceptor(1) {}
        Status client_connect(const char *addr) override
        {
            seen.push_back(addr);
            return refuse ? Interceptor::STATUS_ABORT : Interceptor::STATUS_CONTINUE;
        }
        Status client_disconnect(const char *) override
        {
            ++gone;
            return Interceptor::STATUS_CONTINUE;
        }
    } gate;
    sockaddr_in sin{};
    ASSERT_NO_FATAL_FAILURE(served_at(IORProfile::TAG_INTERNET_IOP, sin));
    const size_t before = server->connection_count();
    for (bool refuse : {true, false}) {
        gate.refuse = refuse;
        gate.seen.clear();
        int s = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_EQ(0, connect(s, reinterpret_cast<sockaddr *>(&sin), sizeof(sin)));
        ASSERT_TRUE(pump([&] { return !gate.seen.empty(); }));
        EXPECT_EQ(0u, gate.seen[0].find("inet:127.0.0.1:")) << gate.seen[0];
        if (refuse) {
            EXPECT_EQ(before, server->connection_count());
            char c;
            EXPECT_EQ(0, recv(s, &c, 1, 0));  // closed by the server
        } else {
            EXPECT_EQ(before + 1, server->connection_count());
        }
        close(s);
        if (!refuse) {
            ASSERT_TRUE(pump([&] { return gate.gone == 1; }));
        }
    }
    EXPECT_EQ(1, gate.gone);
}

namespace {

// The peer texts a connection interceptor is given.
struct SeenPeers : Interceptor::ConnInterceptor {
    std::vector<std::string> connects, disconnects;
    SeenPeers() : ConnInterceptor(1) {}
    Status client_connect(const char *addr) override
    {
        connects.push_back(addr);
        return Interceptor::STATUS_CONTINUE;
    }
    Status client_disconnect(const char *addr) override
    {
        disconnects.push_back(addr);
        return Interceptor::STATUS_CONTINUE;
    }
};

}  // namespace

// The text of an accepted connection's peer may cost a reverse lookup
// (once made for every accept, every close and the principal of every
// connection's first request); it is made only when a connection
// interceptor (or a log line, or the principal's property) takes it, and
// the interceptor is told the same text as before.
TEST_F(Iiop, AcceptsLookUpThePeersNameOnlyForAConnectionInterceptor)
{
    sockaddr_in sin{};
    ASSERT_NO_FATAL_FAILURE(served_at(IORProfile::TAG_INTERNET_IOP, sin));
    pump([&] { return server->connection_count() == 0; }, 200);
    for (const bool intercepted : {false, true}) {
        std::unique_ptr<SeenPeers> seen(intercepted ? new SeenPeers : nullptr);
#ifdef DOVA_COUNTS_LOOKUPS
        dovatest::reverse_lookups = 0;
#endif
        std::vector<std::string> texts;
        int socks[3];
        for (int &s : socks) {
            s = socket(AF_INET, SOCK_STREAM, 0);
            ASSERT_EQ(0, connect(s, reinterpret_cast<sockaddr *>(&sin), sizeof(sin)));
            sockaddr_in me{};
            socklen_t len = sizeof(me);
            getsockname(s, reinterpret_cast<sockaddr *>(&me), &len);
            texts.push_back("inet:127.0.0.1:" + std::to_string(ntohs(me.sin_port)));
        }
        ASSERT_TRUE(pump([&] { return server->connection_count() == 3; }));
        for (int s : socks) {
            const std::vector<Octet> m = request12(1, "nobody", "op");
            ASSERT_EQ(ssize_t(m.size()), write(s, m.data(), m.size()));
            std::vector<Octet> answer;
            ASSERT_TRUE(pump([&] {
                pollfd p{s, POLLIN, 0};
                return poll(&p, 1, 0) > 0;
            }));
            ASSERT_TRUE(read_msg(s, answer));
            EXPECT_EQ(1, answer[7]) << "a Reply";
        }
        for (int s : socks)
            close(s);
        ASSERT_TRUE(pump([&] { return server->connection_count() == 0; }));
        if (!intercepted) {
#ifdef DOVA_COUNTS_LOOKUPS  // (not under the sanitizers)
            EXPECT_EQ(0, dovatest::reverse_lookups.load());
#endif
            continue;
        }
        EXPECT_EQ(texts, seen->connects);
        std::vector<std::string> gone = seen->disconnects;
        std::sort(gone.begin(), gone.end());
        std::sort(texts.begin(), texts.end());
        EXPECT_EQ(texts, gone);
    }
}

// A datagram socket connected to an emulated connection of the server
// (the marker handshake done): in s, with the server's count of
// connections before it in before.
class IiopDatagram : public Iiop {
protected:
    void connect_client()
    {
        sockaddr_in sin{};
        ASSERT_NO_FATAL_FAILURE(served_at(IORProfile::TAG_UDP_IOP, sin));
        before = server->connection_count();
        s = socket(AF_INET, SOCK_DGRAM, 0);
        sendto(s, DOVA::UDPTransport::request_marker, 30, 0, reinterpret_cast<sockaddr *>(&sin),
               sizeof(sin));
        ASSERT_TRUE(pump([&] { return server->connection_count() == before + 1; }));
        char buf[64];
        sockaddr_in from{};
        socklen_t fl = sizeof(from);
        ASSERT_EQ(30, recvfrom(s, buf, sizeof(buf), 0, reinterpret_cast<sockaddr *>(&from), &fl));
        connect(s, reinterpret_cast<sockaddr *>(&from), sizeof(from));
    }
    void TearDown() override
    {
        if (s >= 0)
            close(s);
    }
    // The datagrams that came back by the time done() holds.
    bool answers(std::vector<std::vector<Octet>> &got, const std::function<bool()> &done)
    {
        return pump([&] {
            char buf[10000];
            pollfd p{s, POLLIN, 0};
            while (poll(&p, 1, 0) > 0) {
                ssize_t n = recv(s, buf, sizeof(buf), 0);
                got.emplace_back(buf, buf + n);
            }
            return done();
        });
    }
    // A LocateRequest for key "x": id 9, KeyAddr.
    static std::vector<Octet> locate_x()
    {
        std::vector<Octet> lr = msg12(3, {9, 0, 1});
        lr.push_back('x');
        ULong size = ULong(lr.size() - 12);
        std::memcpy(&lr[8], &size, 4);
        return lr;
    }

    int s = -1;
    size_t before = 0;
};

TEST_F(IiopDatagram, DatagramsThatAreNotOneMessageAreDroppedAndIdleOnesClosed)
{
    server->datagram_idle(300);
    ASSERT_NO_FATAL_FAILURE(connect_client());
    const std::vector<Octet> lr = locate_x();
    // Cut short, then with octets to spare, then whole.
    std::vector<Octet> shorter(lr.begin(), lr.end() - 1), longer = lr;
    longer.push_back(0);
    const std::vector<Octet> *sent[] = {&shorter, &longer, &lr};
    for (auto *m : sent)
        send(s, m->data(), m->size(), 0);
    std::vector<std::vector<Octet>> got;
    ASSERT_TRUE(answers(got, [&] { return !got.empty(); }));
    ASSERT_EQ(1u, got.size()) << "only the whole message is answered";
    EXPECT_EQ(4, got[0][7]) << "a LocateReply";
    // Nothing more comes, and the emulated connection goes when idle.
    EXPECT_TRUE(pump([&] { return server->connection_count() == before; }, 3000));
    server->datagram_idle(DOVA::IIOPServer::DefaultDatagramIdle);
}

// A datagram above the receive limit is a receive error: its emulated
// connection closes, saying why once, and the server goes on.  Once the
// error went unseen (a second read took the next datagram), and the
// connection went on as if nothing had been lost.
TEST_F(IiopDatagram, ADatagramAboveTheReceiveLimitClosesItsConnectionSayingWhyOnce)
{
    ASSERT_NO_FATAL_FAILURE(connect_client());
    dovatest::LogCapture log("GIOP");
    // A LocateRequest whose header announces all it carries.
    std::vector<Octet> big = locate_x();
    big.resize(DOVA::UDPTransport::MAX_DGRAM + 1);
    const ULong size = ULong(big.size() - 12);
    std::memcpy(&big[8], &size, 4);
    const std::vector<Octet> lr = locate_x();
    send(s, big.data(), big.size(), 0);
    send(s, lr.data(), lr.size(), 0);
    std::vector<std::vector<Octet>> got;
    ASSERT_TRUE(
        answers(got, [&] { return server->connection_count() == before || !got.empty(); }));
    EXPECT_EQ(before, server->connection_count());
    EXPECT_TRUE(got.empty()) << "nothing read after the lost datagram is answered";
    EXPECT_EQ(1, log.count("datagram of 10001 octets is larger than the limit of 10000 octets"))
        << log.text();
    close(s);
    s = -1;

    // A new connection is served.
    ASSERT_NO_FATAL_FAILURE(connect_client());
    send(s, lr.data(), lr.size(), 0);
    ASSERT_TRUE(answers(got, [&] { return !got.empty(); }));
    EXPECT_EQ(4, got[0][7]) << "a LocateReply";
}

}  // namespace

namespace {

// A dynamic servant that keeps the principal of each call.
class PrincipalKeeper : public DynamicImplementation {
public:
    void invoke(ServerRequest_ptr req, Environment &env) override
    {
        NVList_ptr args;
        the_orb()->create_list(0, args);
        req->params(args);
        seen.push_back(Principal::_duplicate(env.principal()));
    }
    ~PrincipalKeeper() override
    {
        for (Principal_ptr p : seen)
            CORBA::release(p);
    }
    std::vector<Principal_ptr> seen;
};

}  // namespace

TEST_F(Iiop, GIOP12RequestsOfOneConnectionShareItsPrincipal)
{
    // Each request once made its own principal, which looked up the peer's
    // host name (a file read and a resolver call) on every call.
    DOVA::KeyAdapter oa(orb);
    PrincipalKeeper keeper;
    Object_var obj = oa.serve("keeper", "IDL:Keeper:1.0", &keeper);
    const DOVA::InetAddress *ia = dynamic_cast<const DOVA::InetAddress *>(
        orb->ior_template()->addr(IORProfile::TAG_INTERNET_IOP));
    ASSERT_NE(nullptr, ia);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(ia->port());
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int socks[2];
    for (int &s : socks) {
        s = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_EQ(0, connect(s, reinterpret_cast<sockaddr *>(&sin), sizeof(sin)));
    }
    ULong id = 1;
    for (int s : {socks[0], socks[0], socks[1]}) {
        const std::vector<Octet> m = request12(id++, "keeper", "look");
        ASSERT_EQ(ssize_t(m.size()), write(s, m.data(), m.size()));
        ASSERT_TRUE(pump([&] { return keeper.seen.size() == id - 1; }));
        std::vector<Octet> answer;
        ASSERT_TRUE(read_msg(s, answer));
        EXPECT_EQ(1, answer[7]) << "a Reply";
    }
    ASSERT_EQ(3u, keeper.seen.size());
    EXPECT_EQ(keeper.seen[0], keeper.seen[1]);
    EXPECT_NE(keeper.seen[0], keeper.seen[2]) << "one principal per connection";
    // It still names the connection's peer, also once the connection is
    // gone.
    sockaddr_in me{};
    socklen_t len = sizeof(me);
    getsockname(socks[0], reinterpret_cast<sockaddr *>(&me), &len);
    const std::string peer = "inet:127.0.0.1:" + std::to_string(ntohs(me.sin_port));
    for (int s : socks)
        close(s);
    ASSERT_TRUE(pump([&] { return keeper.seen[0]->transport() == nullptr; }));
    std::unique_ptr<Any> a(keeper.seen[0]->get_property("peer-address"));
    const char *text = nullptr;
    ASSERT_TRUE(*a >>= text);
    EXPECT_EQ(peer, text);
}

// Requests of several connections in turn, one connection gone and a new
// one come meanwhile: each request's principal is its own connection's.
TEST_F(Iiop, EachRequestGetsThePrincipalOfItsOwnConnection)
{
    DOVA::KeyAdapter oa(orb);
    PrincipalKeeper keeper;
    Object_var obj = oa.serve("keeper", "IDL:Keeper:1.0", &keeper);
    sockaddr_in sin{};
    ASSERT_NO_FATAL_FAILURE(served_at(IORProfile::TAG_INTERNET_IOP, sin));
    const auto open_conn = [&] {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        EXPECT_EQ(0, connect(s, reinterpret_cast<sockaddr *>(&sin), sizeof(sin)));
        return s;
    };
    const auto peer_of = [](int s) {
        sockaddr_in me{};
        socklen_t len = sizeof(me);
        getsockname(s, reinterpret_cast<sockaddr *>(&me), &len);
        return "inet:127.0.0.1:" + std::to_string(ntohs(me.sin_port));
    };
    const auto peer_seen = [&](size_t i) {
        std::unique_ptr<Any> a(keeper.seen[i]->get_property("peer-address"));
        const char *text = nullptr;
        return a && (*a >>= text) ? std::string(text) : std::string();
    };
    ULong id = 1;
    const auto call = [&](int s) {
        const std::vector<Octet> m = request12(id++, "keeper", "look");
        ASSERT_EQ(ssize_t(m.size()), write(s, m.data(), m.size()));
        ASSERT_TRUE(pump([&] { return keeper.seen.size() == id - 1; }));
        std::vector<Octet> answer;
        ASSERT_TRUE(read_msg(s, answer));
    };
    const size_t base = server->connection_count();
    int a = open_conn(), b = open_conn();
    const std::string pa = peer_of(a), pb = peer_of(b);
    for (int s : {a, b, a})
        call(s);
    const size_t conns = server->connection_count();
    close(a);
    ASSERT_TRUE(pump([&] { return server->connection_count() < conns; }));
    int c = open_conn();
    const std::string pc = peer_of(c);
    for (int s : {c, b, c})
        call(s);
    ASSERT_EQ(6u, keeper.seen.size());
    const std::string want[] = {pa, pb, pa, pc, pb, pc};
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(want[i], peer_seen(i)) << "request " << i;
    EXPECT_EQ(keeper.seen[1], keeper.seen[4]);
    EXPECT_EQ(keeper.seen[3], keeper.seen[5]);
    close(b);
    close(c);
    // Gone before the next test counts connections.
    EXPECT_TRUE(pump([&] { return server->connection_count() == base; }));
}
