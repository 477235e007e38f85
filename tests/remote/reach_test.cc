// Reaching objects of another process: a bind by repository id and object
// tag answered by the server's adapters, the next profile of a reference
// after a connect that fails in the background, and the round-trip
// deadline against servers that go silent.
#include "remote.h"

#include <CORBA.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "iiop.h"
#include "orb_services.h"
#include "spawn.h"
#include "support/raw_peer.h"

using namespace CORBA;
using namespace dovatest;

namespace {

const char *const kEverything = "IDL:dova.test/Remote/Everything:1.0";
const char *const kPeer = "IDL:dova.test/Remote/Peer:1.0";

ORB_ptr client_orb()
{
    static ORB_ptr orb = [] {
        static char a0[] = "reach_test", a1[] = "-ORBGIOPVersion", a2[] = "1.2",
                    a3[] = "-ORBNoIIOPServer", a4[] = "-ORBReplyTimeout", a5[] = "5000";
        static char *argv[] = {a0, a1, a2, a3, a4, a5, nullptr};
        int argc = 6;
        return ORB_init(argc, argv, "");
    }();
    return orb;
}

DOVA::IIOPProxy *proxy()
{
    client_orb();
    return DOVA::process_iiop_proxy();
}

long long since_ms(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now() - t0)
        .count();
}

// The exception a call raised, or null.
template <class F>
std::unique_ptr<SystemException> raised(F f)
{
    try {
        f();
    } catch (const SystemException &e) {
        return std::unique_ptr<SystemException>(static_cast<SystemException *>(e._clone()));
    }
    return nullptr;
}

// The object key of a reference's IIOP profile.
std::string key_of(Object_ptr o)
{
    Long len = 0;
    const Octet *k = o->_ior()->profile(IORProfile::TAG_INTERNET_IOP)->objectkey(len);
    return std::string(reinterpret_cast<const char *>(k), size_t(len));
}

// The ports of a reference's IIOP profiles, in their order.
std::vector<UShort> iiop_ports(Object_ptr o)
{
    std::vector<UShort> ports;
    for (IORProfile *p = o->_ior()->profile(IORProfile::TAG_INTERNET_IOP); p;
         p = o->_ior()->profile(IORProfile::TAG_INTERNET_IOP, FALSE, p))
        ports.push_back(dynamic_cast<const DOVA::InetAddress *>(p->addr())->port());
    return ports;
}

// A loopback port nobody listens on.
UShort refused_port()
{
    UShort port = 0;
    close(listener(port));
    return port;
}

// A listener that never accepts, its backlog full: further connects get no
// answer at all, like a host that drops them.
class BlackHole {
public:
    BlackHole()
    {
        _fd = listener(_port, 0);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_port = htons(_port);
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (int &c : _fill) {
            c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            (void)!connect(c, reinterpret_cast<sockaddr *>(&sin), sizeof(sin));
        }
    }
    ~BlackHole()
    {
        for (int c : _fill)
            close(c);
        close(_fd);
    }
    UShort port() const { return _port; }

private:
    int _fd = -1;
    UShort _port = 0;
    int _fill[4];
};

class Reach : public ::testing::Test {
protected:
    void SetUp() override
    {
        orb = client_orb();
        ASSERT_TRUE(server.start(REMOTE_SERVER, {"-ORBIIOPVersion", "1.2", "-ORBIIOPAddr",
                                                 "inet:127.0.0.1:0"}));
        live = orb->string_to_object(server.refs["everything"].c_str());
        ASSERT_FALSE(CORBA::is_nil(live.in()));
        const auto *ia = dynamic_cast<const DOVA::InetAddress *>(
            live->_ior()->addr(IORProfile::TAG_INTERNET_IOP));
        ASSERT_NE(nullptr, ia);
        port = ia->port();
        addr = "inet:127.0.0.1:" + std::to_string(port);
    }
    void TearDown() override
    {
        proxy()->connect_timeout(DOVA::IIOPProxy::DefaultConnectTimeout);
        proxy()->reply_timeout(5000);
        server.stop();
    }

    // A reference to the served "everything" with an IIOP profile for each
    // of the dead ports first (IIOP 1.0 ones sort before the live 1.2
    // profile), and the live profile last unless left out.
    Remote::Everything_ptr with_dead(const std::vector<UShort> &dead, bool keep_live)
    {
        IOR *ior = new IOR(*live->_ior());
        if (!keep_live) {
            IORProfile *p = ior->profile(IORProfile::TAG_INTERNET_IOP);
            ior->del_profile(p);
            delete p;
        }
        const std::string key = "everything";
        for (UShort d : dead)
            ior->add_profile(new DOVA::IIOPProfile(reinterpret_cast<const Octet *>(key.data()),
                                                   Long(key.size()),
                                                   DOVA::InetAddress("127.0.0.1", d),
                                                   MultiComponent(), 0x0100));
        Object_var o = orb->ior_to_object(ior);
        return Remote::Everything::_narrow(o.in());
    }

    ORB_ptr orb = nullptr;
    ServerProcess server;
    Object_var live;
    UShort port = 0;
    std::string addr;
};

// ------------------------------------------------------------ bind

TEST_F(Reach, BindFindsTheServersObjectByRepositoryIdAndTag)
{
    const struct {
        const char *what;
        const char *repoid;
        const char *tag;
        const char *key;  // the key of the object bound; null: none
    } cases[] = {
        {"repository id alone", kEverything, "", "everything"},
        {"repository id and tag", kEverything, "everything", "everything"},
        {"another interface", kPeer, "peer", "peer"},
        {"a tag of another interface", kEverything, "peer", nullptr},
        {"a forward is no bound object", kEverything, "moved", nullptr},
        {"an unknown repository id", "IDL:dova.test/Remote/Nobody:1.0", "", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ObjectTag tag;
        tag.length(ULong(std::strlen(c.tag)));
        for (ULong i = 0; i < tag.length(); ++i)
            tag[i] = Octet(c.tag[i]);
        Object_var o = orb->bind(c.repoid, tag, addr.c_str());
        if (!c.key) {
            EXPECT_TRUE(CORBA::is_nil(o.in()));
            continue;
        }
        ASSERT_FALSE(CORBA::is_nil(o.in()));
        EXPECT_EQ(c.key, key_of(o.in()));
        EXPECT_STREQ(c.repoid, o->_ior()->objid());
        if (std::strcmp(c.repoid, kPeer) == 0) {
            Remote::Peer_var p = Remote::Peer::_narrow(o.in());
            String_var n = p->name();
            EXPECT_STREQ("peer", n.in());
        } else {
            Remote::Everything_var e = Remote::Everything::_narrow(o.in());
            Long b = 0, c2 = 1;
            EXPECT_EQ(7, e->t_long(7, b, c2));
        }
    }
    // Binds and calls share the one connection, and nothing stays pending.
    EXPECT_EQ(0u, proxy()->pending_count());
}

TEST_F(Reach, BindAtAnAddressWithoutServerFindsNothing)
{
    const std::string dead = "inet:127.0.0.1:" + std::to_string(refused_port());
    const auto t0 = std::chrono::steady_clock::now();
    Object_var o = orb->bind(kEverything, dead.c_str());
    EXPECT_TRUE(CORBA::is_nil(o.in()));
    EXPECT_LT(since_ms(t0), 3000);
    EXPECT_EQ(0u, proxy()->pending_count());
}

// A GIOP 1.2 "_bind" Request whose body is cut after the repository id's
// length.
std::vector<Octet> short_bind_request(ULong id)
{
    // id, flags 3 and reserved, KeyAddr with an empty key, "_bind", no
    // contexts, padding to 8, then a string length and nothing more.
    std::vector<Octet> m = {'G', 'I', 'O', 'P', 1, 2, 1, 0, 0, 0, 0, 0};
    auto u32 = [&](ULong v) {
        while (m.size() % 4)
            m.push_back(0);
        const Octet *p = reinterpret_cast<const Octet *>(&v);
        m.insert(m.end(), p, p + 4);
    };
    u32(id);
    m.insert(m.end(), {3, 0, 0, 0, 0, 0});
    u32(0);
    u32(6);
    for (char c : std::string("_bind"))
        m.push_back(Octet(c));
    m.push_back(0);
    u32(0);
    while (m.size() % 8)
        m.push_back(0);
    u32(200);
    const ULong size = ULong(m.size() - 12);
    std::memcpy(&m[8], &size, 4);
    return m;
}

TEST_F(Reach, AServerAnswersABindItCannotReadWithMessageError)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, connect(fd, reinterpret_cast<sockaddr *>(&sin), sizeof(sin)));
    const std::vector<Octet> m = short_bind_request(9);
    ASSERT_EQ(ssize_t(m.size()), send(fd, m.data(), m.size(), MSG_NOSIGNAL));
    std::vector<Octet> answer;
    ASSERT_TRUE(read_msg(fd, answer));
    EXPECT_EQ(6, answer[7]);  // MessageError
    close(fd);
    // The server goes on serving.
    Remote::Everything_var e = Remote::Everything::_narrow(live.in());
    e->ping();
}

TEST(BindAnswers, ABindWithoutAGoodAnswerFindsNothing)
{
    ORB_ptr orb = client_orb();
    const struct {
        const char *what;
        int answer;  // 0: none, 1: a reply with a broken body, 2: CloseConnection
    } cases[] = {{"no answer", 0}, {"a broken reply", 1}, {"the connection closed", 2}};
    proxy()->reply_timeout(300);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        FakePeer peer([&](const std::vector<Octet> &m) {
            std::vector<std::vector<Octet>> out;
            if (m[7] != 0)
                return out;
            if (c.answer == 1) {
                // NO_EXCEPTION, no contexts, then a locate status and a
                // reference cut short after its repository id's length.
                std::vector<Octet> r = msg12(1, {req_id(m), 0, 0, 0, 9});
                out.push_back(r);
            } else if (c.answer == 2) {
                out.push_back(close_connection());
                out.push_back({});
            }
            return out;
        });
        const std::string at = "inet:127.0.0.1:" + std::to_string(peer.port());
        const auto t0 = std::chrono::steady_clock::now();
        Object_var o = orb->bind(kEverything, at.c_str());
        EXPECT_TRUE(CORBA::is_nil(o.in()));
        EXPECT_LT(since_ms(t0), 3000);
        EXPECT_EQ(0u, proxy()->pending_count());
    }
    proxy()->reply_timeout(5000);
}

// ------------------------------------------------------------ fall-back

// Once a connect that failed in the background failed the call, though the
// reference's next profile was live.
TEST_F(Reach, ACallGoesToTheNextProfileWhenAConnectFails)
{
    proxy()->connect_timeout(300);
    BlackHole hole;
    const struct {
        const char *what;
        std::vector<UShort> dead;
        bool waits;  // one connect runs into its deadline
    } cases[] = {
        {"refused", {refused_port()}, false},
        {"no answer", {hole.port()}, true},
        {"refused, then no answer", {refused_port(), hole.port()}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Remote::Everything_var e = with_dead(c.dead, true);
        std::vector<UShort> order = c.dead;
        order.push_back(port);
        std::sort(order.begin(), order.end() - 1);
        ASSERT_EQ(order, iiop_ports(e.in()));
        const auto t0 = std::chrono::steady_clock::now();
        Long b = 0, inout = 1;
        EXPECT_EQ(42, e->t_long(42, b, inout));
        EXPECT_EQ(2, inout);
        if (c.waits) {
            EXPECT_GE(since_ms(t0), 250);
        }
        // The live profile is the active one: the next call goes straight
        // there.
        const IORProfile *act = e->_ior()->active_profile();
        ASSERT_NE(nullptr, act);
        EXPECT_EQ(port, dynamic_cast<const DOVA::InetAddress *>(act->addr())->port());
        const auto t1 = std::chrono::steady_clock::now();
        e->ping();
        EXPECT_LT(since_ms(t1), 250);
    }
    EXPECT_EQ(0u, proxy()->pending_count());
}

TEST_F(Reach, ACallWhoseEveryProfileFailsToConnectIsTransientNotCompleted)
{
    proxy()->connect_timeout(300);
    BlackHole hole;
    Remote::Everything_var e = with_dead({refused_port(), hole.port()}, false);
    ASSERT_EQ(2u, iiop_ports(e.in()).size());
    const auto t0 = std::chrono::steady_clock::now();
    auto ex = raised([&] { e->ping(); });
    ASSERT_NE(nullptr, ex.get());
    TRANSIENT *t = TRANSIENT::_downcast(ex.get());
    ASSERT_NE(nullptr, t) << ex->_repoid();
    EXPECT_EQ(COMPLETED_NO, t->completed());
    EXPECT_TRUE(t->minor() == DOVA::Minor::IIOPConnectFailed ||
                t->minor() == DOVA::Minor::IIOPConnectTimeout)
        << t->minor();
    EXPECT_LT(since_ms(t0), 3000);
    EXPECT_EQ(0u, proxy()->pending_count());
}

TEST_F(Reach, AConnectStillUnderWayAtTheCallsDeadlineGoesToTheNextProfile)
{
    // The connect alone would wait far longer than the call may.
    proxy()->connect_timeout(20000);
    proxy()->reply_timeout(300);
    BlackHole hole;
    const struct {
        const char *what;
        bool keep_live;
    } cases[] = {{"then the live profile", true}, {"and no other profile", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Remote::Everything_var e = with_dead({hole.port()}, c.keep_live);
        const auto t0 = std::chrono::steady_clock::now();
        auto ex = raised([&] { e->ping(); });
        const long long ms = since_ms(t0);
        EXPECT_GE(ms, 250);
        EXPECT_LT(ms, 3000);
        if (c.keep_live) {
            EXPECT_EQ(nullptr, ex.get()) << ex->_repoid();
            continue;
        }
        ASSERT_NE(nullptr, ex.get());
        TRANSIENT *t = TRANSIENT::_downcast(ex.get());
        ASSERT_NE(nullptr, t) << ex->_repoid();
        EXPECT_EQ(DOVA::Minor::IIOPConnectTimeout, t->minor());
        EXPECT_EQ(COMPLETED_NO, t->completed());
    }
    EXPECT_EQ(0u, proxy()->pending_count());
}

// ------------------------------------------------------------ deadline

// Fake servers that take a request and then say nothing more.
struct Silent {
    const char *what;
    bool header;  // sends a Reply header, never its body
};

class Deadline : public ::testing::TestWithParam<Silent> {};

// Once a server that took a call and went silent kept its caller waiting
// for ever.
TEST_P(Deadline, ACallToASilentServerEndsAtItsDeadline)
{
    ORB_ptr orb = client_orb();
    std::mutex mu;
    std::vector<Octet> types;
    ULong first_id = 0;
    const bool header = GetParam().header;
    FakePeer peer([&](const std::vector<Octet> &m) {
        std::lock_guard<std::mutex> g(mu);
        types.push_back(m[7]);
        std::vector<std::vector<Octet>> out;
        if (m[7] == 0 && types.size() == 1) {
            first_id = req_id(m);
            if (header) {
                // A Reply of 64 octets of which none come.
                std::vector<Octet> h = {'G', 'I', 'O', 'P', 1, 2, 1, 1, 64, 0, 0, 0};
                out.push_back(h);
            }
        }
        return out;
    });
    // A connection a fake server of an earlier case closed is noticed.
    while (orb->work_pending())
        orb->perform_work();
    const size_t conns = proxy()->connection_count();
    proxy()->reply_timeout(400);
    Object_var target = peer.ref(orb);
    Request_var r = target->_request("op");
    const auto t0 = std::chrono::steady_clock::now();
    auto ex = raised([&] { r->invoke(); });
    const long long ms = since_ms(t0);
    ASSERT_NE(nullptr, ex.get());
    COMM_FAILURE *cf = COMM_FAILURE::_downcast(ex.get());
    ASSERT_NE(nullptr, cf) << ex->_repoid();
    EXPECT_EQ(DOVA::Minor::IIOPReplyTimeout, cf->minor());
    EXPECT_EQ(COMPLETED_MAYBE, cf->completed());
    EXPECT_GE(ms, 350);
    EXPECT_LT(ms, 3000);
    EXPECT_EQ(0u, proxy()->pending_count());

    // The server hears the call is off; a connection wedged in the middle
    // of a reply is given up, a quiet one is kept.
    for (int i = 0; i < 200; ++i) {
        while (orb->work_pending())
            orb->perform_work();
        {
            // Not held across the sleep: the peer's thread needs it to
            // note the CancelRequest, and would starve.
            std::lock_guard<std::mutex> g(mu);
            if (types.size() >= 2)
                break;
        }
        usleep(5000);
    }
    {
        std::lock_guard<std::mutex> g(mu);
        ASSERT_GE(types.size(), 2u);
        EXPECT_EQ(2, types[1]);  // CancelRequest
    }
    EXPECT_EQ(header ? conns : conns + 1, proxy()->connection_count());
    proxy()->reply_timeout(5000);
}

INSTANTIATE_TEST_SUITE_P(Silent, Deadline,
                         ::testing::Values(Silent{"NeverReplies", false},
                                           Silent{"HeaderThenSilence", true}),
                         [](const ::testing::TestParamInfo<Silent> &i) {
                             return std::string(i.param.what);
                         });

// Calls under way at once, each with its own deadline: whichever comes
// first ends its call alone, be it the first call's or a later one's.
TEST(DeadlineOrder, EachCallUnderWayEndsAtItsOwnDeadline)
{
    ORB_ptr orb = client_orb();
    const struct {
        const char *what;
        Long first_ms, second_ms;
    } cases[] = {
        {"the later call's deadline comes first", 20000, 300},
        {"the first call's deadline comes first", 300, 20000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        FakePeer peer([](const std::vector<Octet> &) { return std::vector<std::vector<Octet>>(); });
        Object_var target = peer.ref(orb);
        proxy()->reply_timeout(c.first_ms);
        Request_var first = target->_request("op");
        first->send_deferred();
        proxy()->reply_timeout(c.second_ms);
        Request_var second = target->_request("op");
        second->send_deferred();
        Request_ptr soon = c.first_ms < c.second_ms ? first.in() : second.in();
        Request_ptr late = soon == first.in() ? second.in() : first.in();
        const auto t0 = std::chrono::steady_clock::now();
        auto ex = raised([&] { soon->get_response(); });
        EXPECT_LT(since_ms(t0), 3000);
        ASSERT_NE(nullptr, ex.get());
        COMM_FAILURE *cf = COMM_FAILURE::_downcast(ex.get());
        ASSERT_NE(nullptr, cf) << ex->_repoid();
        EXPECT_EQ(DOVA::Minor::IIOPReplyTimeout, cf->minor());
        EXPECT_FALSE(late->poll_response());
        EXPECT_EQ(1u, proxy()->pending_count());
    }
    EXPECT_EQ(0u, proxy()->pending_count());
    proxy()->reply_timeout(5000);
}

TEST(DeadlineOption, TheOptionSetsTheProxysDeadline)
{
    client_orb();
    // -ORBReplyTimeout 5000 on the command line of client_orb().
    EXPECT_EQ(5000, proxy()->reply_timeout());
}

}  // namespace
