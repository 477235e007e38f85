// The IIOP adapters against peers that break the protocol or the
// connection in every way a peer can: raw-socket peers against the
// server, scripted fake servers against the client.  The server keeps
// serving its other clients, answers a broken protocol with MessageError
// before it closes, and keeps no connection or descriptor of a peer that
// went; a client call ends in COMM_FAILURE instead of waiting.
#include <CORBA.h>
#include <dova/key_adapter.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>

#include <chrono>
#include <memory>
#include <string>

#include "codeset_component.h"
#include "giop_request.h"
#include "iiop.h"
#include "orb_services.h"
#include "peer_limits.h"
#include "support/raw_peer.h"
#include "support/process_orb.h"
#include "support/test_adapter.h"

using namespace CORBA;
using namespace dovatest;

namespace {

ORB_ptr the_orb()
{
    return dovatest::process_orb({"-ORBIIOPAddr", "inet:127.0.0.1:0",
                                  "-ORBGIOPVersion", "1.2",
                                  "-ORBIIOPVersion", "1.2"});
}

class Nothing : public DynamicImplementation {
public:
    void invoke(ServerRequest_ptr req, Environment &) override
    {
        NVList_ptr args;
        the_orb()->create_list(0, args);
        req->params(args);
    }
};

// A GIOP 1.2 LocateRequest for key (id, KeyAddr, the key).
std::vector<Octet> locate_request(ULong id, const std::string &key)
{
    std::vector<Octet> m = msg12(3, {id, 0, ULong(key.size())});
    m.insert(m.end(), key.begin(), key.end());
    const ULong size = ULong(m.size() - 12);
    std::memcpy(&m[8], &size, 4);
    return m;
}

// A GIOP 1.2 header alone: type, flags (1: little endian), size.
std::vector<Octet> header12(Octet type, Octet flags, ULong size)
{
    std::vector<Octet> m = {'G', 'I', 'O', 'P', 1, 2, flags, type, 0, 0, 0, 0};
    std::memcpy(&m[8], &size, 4);
    return m;
}

class PeerFaults : public ::testing::Test {
protected:
    void SetUp() override
    {
        orb = the_orb();
        server = DOVA::process_iiop_server();
        ASSERT_NE(nullptr, server);
        oa.reset(new DOVA::KeyAdapter(orb));
        obj = oa->serve("thing", "IDL:Thing:1.0", &servant);
        ASSERT_TRUE(iiop_loopback(orb, sin));
        settle();
        base = server->connection_count();
        fds = open_fds();
    }
    void TearDown() override
    {
        settle();
        EXPECT_EQ(base, server->connection_count()) << "no connection of a peer that went stays";
        EXPECT_EQ(fds, open_fds()) << "nor its descriptor";
        obj = nullptr;
        oa.reset();
    }
    bool pump(const std::function<bool()> &done, int ms = 3000)
    {
        return pump_orb(orb, done, ms);
    }
    // Connections that went are destroyed from zero-delay timers.
    void settle()
    {
        pump([] { return false; }, 50);
    }
    int connect_peer()
    {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        EXPECT_EQ(0, connect(s, reinterpret_cast<sockaddr *>(&sin), sizeof(sin)));
        EXPECT_TRUE(pump([&] { return server->connection_count() > base; }));
        fcntl(s, F_SETFL, O_NONBLOCK);
        return s;
    }
    // Sends all of m while the ORB turns; false when the server stopped
    // taking it.
    bool send_all(int s, const std::vector<Octet> &m)
    {
        size_t sent = 0;
        pump([&] {
            ssize_t w = send(s, m.data() + sent, m.size() - sent, MSG_NOSIGNAL);
            if (w > 0)
                sent += size_t(w);
            return sent == m.size() || (w < 0 && errno != EAGAIN);
        });
        return sent == m.size();
    }
    typedef std::vector<std::vector<Octet>> Messages;
    // The messages the server sent on s (the last one perhaps cut short),
    // read until it closed (true), enough(got) held, or ms passed.
    bool receive(int s, Messages &got, const std::function<bool(const Messages &)> &enough,
                 int ms = 3000)
    {
        std::vector<Octet> in;
        bool closed = false;
        pump([&] {
            Octet buf[4096];
            ssize_t r;
            while ((r = recv(s, buf, sizeof(buf), 0)) > 0)
                in.insert(in.end(), buf, buf + r);
            closed = r == 0 || (r < 0 && errno != EAGAIN);
            got.clear();
            for (size_t at = 0; at + 12 <= in.size();) {
                const size_t end = std::min(in.size(), at + 12 + size_t(body_size(&in[at])));
                got.emplace_back(in.begin() + std::ptrdiff_t(at), in.begin() + std::ptrdiff_t(end));
                at = end;
            }
            return closed || enough(got);
        }, ms);
        return closed;
    }
    bool until_closed(int s, Messages &got, int ms = 3000)
    {
        return receive(s, got, [](const Messages &) { return false; }, ms);
    }
    // The size a message's header announces.
    static ULong body_size(const Octet *m)
    {
        ULong size;
        std::memcpy(&size, m + 8, 4);
        return (m[6] & 1) ? size : ntohl(size);
    }
    // Another client is served meanwhile: a locate on its own connection.
    void another_client_is_served()
    {
        int s = connect_peer();
        ASSERT_TRUE(send_all(s, locate_request(4711, "thing")));
        std::vector<Octet> in;
        EXPECT_TRUE(pump([&] {
            Octet buf[256];
            ssize_t r;
            while ((r = recv(s, buf, sizeof(buf), 0)) > 0)
                in.insert(in.end(), buf, buf + r);
            return in.size() >= 20;
        })) << "the server stopped serving";
        ASSERT_GE(in.size(), 20u);
        EXPECT_EQ(4, in[7]) << "a LocateReply";
        ULong status;
        std::memcpy(&status, &in[16], 4);
        EXPECT_EQ(1u, status) << "OBJECT_HERE";
        close(s);
    }

    ORB_ptr orb = nullptr;
    DOVA::IIOPServer *server = nullptr;
    std::unique_ptr<DOVA::KeyAdapter> oa;
    Nothing servant;
    Object_var obj;
    sockaddr_in sin{};
    size_t base = 0;
    int fds = 0;
};

// What a peer sends before it goes, and how it goes.
struct Broken {
    const char *name;
    std::function<std::vector<Octet>()> sends;
    bool reset;          // goes with a reset instead of a close
    bool protocol_error; // the server answers MessageError and closes first
};

TEST_F(PeerFaults, APeerThatBreaksOffOrBreaksTheProtocolLosesOnlyItsOwnConnection)
{
    const std::vector<Broken> cases = {
        {"closes inside the header", [] { return std::vector<Octet>{'G', 'I', 'O', 'P', 1}; },
         false, false},
        {"closes inside the body",
         [] {
             std::vector<Octet> m = locate_request(1, "thing");
             m.resize(m.size() - 3);
             return m;
         },
         false, false},
        {"resets inside the body",
         [] {
             std::vector<Octet> m = locate_request(1, "thing");
             m.resize(16);
             return m;
         },
         true, false},
        {"sends garbage after a valid header",
         [] {
             std::vector<Octet> m = header12(0, 1, 32);
             m.insert(m.end(), 32, 0xff);
             return m;
         },
         false, true},
        {"announces a 4 GiB body", [] { return header12(0, 1, 0xffffffffu); }, false, true},
        {"sends a header of no GIOP version it could speak",
         [] {
             std::vector<Octet> m = header12(0, 1, 0);
             m[4] = 9;
             return m;
         },
         false, true},
        {"floods fragments of one request",
         [] {
             // A 1.2 Request with more to come, then fragments without end.
             std::vector<Octet> m = msg12(0, {1, 3});
             m[6] |= 2;
             const size_t n = DOVA::limits().fragments + 2;
             for (size_t i = 0; i < n; ++i) {
                 std::vector<Octet> f = msg12(7, {1, 0});
                 f[6] |= 2;
                 m.insert(m.end(), f.begin(), f.end());
             }
             return m;
         },
         false, true},
    };
    for (const Broken &c : cases) {
        SCOPED_TRACE(c.name);
        int s = connect_peer();
        send_all(s, c.sends());
        Messages got;
        if (c.protocol_error) {
            ASSERT_TRUE(until_closed(s, got)) << "the server closes";
            ASSERT_FALSE(got.empty());
            EXPECT_EQ(6, got.back()[7]) << "after a MessageError";
            close(s);
        } else {
            if (c.reset) {
                linger l{1, 0};
                setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
            }
            close(s);
        }
        EXPECT_TRUE(pump([&] { return server->connection_count() == base; }));
        another_client_is_served();
        settle();
    }
}

TEST_F(PeerFaults, ASlowPeerHoldingAConnectionStopsNobodyElse)
{
    // A header announcing a body that never comes.
    int s = connect_peer();
    ASSERT_TRUE(send_all(s, header12(3, 1, 100)));
    for (int i = 0; i < 3; ++i)
        another_client_is_served();
    EXPECT_TRUE(pump([&] { return server->connection_count() == base + 1; }))
        << "the slow peer's connection waits, the others went";
    close(s);
    EXPECT_TRUE(pump([&] { return server->connection_count() == base; }));
}

TEST_F(PeerFaults, AReplyForARequestTheServerNeverSentIsDroppedAndTheConnectionGoesOn)
{
    int s = connect_peer();
    std::vector<Octet> m = reply(77);
    const std::vector<Octet> lr = locate_request(78, "thing");
    m.insert(m.end(), lr.begin(), lr.end());
    ASSERT_TRUE(send_all(s, m));
    std::vector<Octet> in;
    ASSERT_TRUE(pump([&] {
        Octet buf[256];
        ssize_t r;
        while ((r = recv(s, buf, sizeof(buf), 0)) > 0)
            in.insert(in.end(), buf, buf + r);
        return in.size() >= 20;
    }));
    EXPECT_EQ(4, in[7]) << "the locate after it is answered on the same connection";
    close(s);
}

// The client side: a fake server that answers the first request with what
// the script gives and then closes.
struct ClientCase {
    const char *name;
    std::function<std::vector<std::vector<Octet>>(ULong id)> answer;
};

TEST_F(PeerFaults, ABrokenServerEndsTheCallInCommFailure)
{
    const std::vector<ClientCase> cases = {
        {"closes inside the reply",
         [](ULong id) {
             std::vector<Octet> r = reply(id);
             r.resize(r.size() - 2);
             return std::vector<std::vector<Octet>>{r, {}};
         }},
        {"sends garbage after a valid reply header",
         [](ULong) {
             std::vector<Octet> m = header12(1, 1, 16);
             m.insert(m.end(), 16, 0xff);
             return std::vector<std::vector<Octet>>{m};
         }},
        {"announces a 4 GiB reply", [](ULong) {
             return std::vector<std::vector<Octet>>{header12(1, 1, 0xffffffffu)};
         }},
        {"sends a header and holds the connection a while, then closes",
         [](ULong) {
             std::vector<std::vector<Octet>> out{header12(1, 1, 40)};
             std::this_thread::sleep_for(std::chrono::milliseconds(300));
             out.push_back({});
             return out;
         }},
    };
    for (const ClientCase &c : cases) {
        SCOPED_TRACE(c.name);
        FakePeer peer([&](const std::vector<Octet> &m) { return c.answer(req_id(m)); });
        Object_var target = peer.ref(orb);
        Request_var r = target->_request("op");
        const auto t0 = std::chrono::steady_clock::now();
        std::unique_ptr<SystemException> ex;
        try {
            r->invoke();
        } catch (const SystemException &e) {
            ex.reset(static_cast<SystemException *>(e._clone()));
        }
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - t0)
                            .count();
        ASSERT_NE(nullptr, ex.get());
        COMM_FAILURE *cf = COMM_FAILURE::_downcast(ex.get());
        ASSERT_NE(nullptr, cf) << ex->_repoid();
        EXPECT_EQ(COMPLETED_MAYBE, cf->completed());
        EXPECT_LT(ms, 3000);
    }
}

// A GIOP 1.2 Request (little endian, response expected, no contexts, no
// arguments) for op, its target in the given form: the octets from the
// disposition on.
std::vector<Octet> request12(ULong id, const std::vector<Octet> &target, const std::string &op)
{
    std::vector<Octet> m = msg12(0, {id, 3});
    const auto pad = [&m](size_t a) { m.resize(m.size() + (a - (m.size() - 12) % a) % a, 0); };
    const auto ulong = [&m, &pad](ULong v) {
        pad(4);
        const Octet *p = reinterpret_cast<const Octet *>(&v);
        m.insert(m.end(), p, p + 4);
    };
    m.insert(m.end(), target.begin(), target.end());
    ulong(ULong(op.size() + 1));
    m.insert(m.end(), op.c_str(), op.c_str() + op.size() + 1);
    ulong(0);
    const ULong size = ULong(m.size() - 12);
    std::memcpy(&m[8], &size, 4);
    return m;
}

// ProfileAddr (1) and 2 of padding, a profile under the server's simple
// profile's tag, an empty encapsulation.
std::vector<Octet> simple_tag_profile_addr()
{
    const ULong tag = DOVA::GIOPSimpleProf::TAG_GIOP_SIMPLE;
    std::vector<Octet> a = {1, 0, 0, 0};
    a.insert(a.end(), reinterpret_cast<const Octet *>(&tag),
             reinterpret_cast<const Octet *>(&tag) + 4);
    a.insert(a.end(), 4, 0);
    return a;
}

// A request whose target is a profile that a peer tagged like the
// server's own simple profile left that profile, of another class, where
// the server keeps its spare simple profile; the next request took it for
// one and wrote its key into it.
TEST_F(PeerFaults, APeerProfileUnderTheSimpleProfilesTagIsNotTakenForOne)
{
    const ULong tag = DOVA::GIOPSimpleProf::TAG_GIOP_SIMPLE;
    // ProfileAddr (1) and 2 of padding, the tag, an empty encapsulation.
    std::vector<Octet> profile_addr = {1, 0, 0, 0};
    profile_addr.insert(profile_addr.end(), reinterpret_cast<const Octet *>(&tag),
                        reinterpret_cast<const Octet *>(&tag) + 4);
    profile_addr.insert(profile_addr.end(), 4, 0);
    // KeyAddr (0), 2 of padding, the key "thing".
    std::vector<Octet> key_addr = {0, 0, 0, 0, 5, 0, 0, 0, 't', 'h', 'i', 'n', 'g'};
    int s = connect_peer();
    std::vector<Octet> m = request12(1, profile_addr, "ping");
    for (ULong id = 2; id <= 3; ++id) {
        const std::vector<Octet> r = request12(id, key_addr, "ping");
        m.insert(m.end(), r.begin(), r.end());
    }
    ASSERT_TRUE(send_all(s, m));
    Messages got;
    receive(s, got, [](const Messages &g) {
        return g.size() == 3 && g.back().size() == 12 + body_size(g.back().data());
    });
    ASSERT_EQ(3u, got.size()) << "every request is answered";
    for (const std::vector<Octet> &r : got) {
        ASSERT_GE(r.size(), 20u);
        ULong id, status;
        std::memcpy(&id, &r[12], 4);
        std::memcpy(&status, &r[16], 4);
        EXPECT_EQ(1, r[7]) << "a Reply";
        if (id != 1) {
            EXPECT_EQ(0u, status) << "the requests for the key after it reach its object ("
                                  << id << ")";
        }
    }
    close(s);
}


// The server reuses the last request's target and its key profile: each
// request is still answered for its own target alone, whatever target
// form and key came before it on the connection.
TEST_F(PeerFaults, EachRequestIsAnsweredForItsOwnTargetWhateverCameBefore)
{
    const std::vector<Octet> profile_addr = simple_tag_profile_addr();
    const auto key_addr = [](const std::string &k) {
        std::vector<Octet> a = {0, 0, 0, 0, Octet(k.size()), 0, 0, 0};
        a.insert(a.end(), k.begin(), k.end());
        return a;
    };
    struct Step {
        std::vector<Octet> target;
        bool served;  // else OBJECT_NOT_EXIST
    } steps[] = {
        {key_addr("thing"), true},  {profile_addr, false},     {key_addr("thing"), true},
        {key_addr("other"), false}, {key_addr("thing"), true}, {key_addr("thinG"), false},
        {key_addr(""), false},      {key_addr("thing"), true},
    };
    const ULong n = ULong(sizeof steps / sizeof steps[0]);
    int s = connect_peer();
    std::vector<Octet> m;
    for (ULong i = 0; i < n; ++i) {
        const std::vector<Octet> r = request12(i + 1, steps[i].target, "ping");
        m.insert(m.end(), r.begin(), r.end());
    }
    ASSERT_TRUE(send_all(s, m));
    Messages got;
    receive(s, got, [n](const Messages &g) {
        return g.size() == n && g.back().size() == 12 + body_size(g.back().data());
    });
    ASSERT_EQ(n, got.size());
    for (const std::vector<Octet> &r : got) {
        ASSERT_GE(r.size(), 24u);
        ULong id, status;
        std::memcpy(&id, &r[12], 4);
        std::memcpy(&status, &r[16], 4);
        ASSERT_TRUE(id >= 1 && id <= n);
        const Step &st = steps[id - 1];
        SCOPED_TRACE(id);
        if (st.served) {
            EXPECT_EQ(0u, status);
            continue;
        }
        ASSERT_EQ(2u, status) << "a system exception";
        const std::string body(r.begin() + 24, r.end());
        EXPECT_NE(std::string::npos, body.find("OBJECT_NOT_EXIST")) << body;
    }
    close(s);
}
// Request ids are each client's own: a CancelRequest cancels only the
// request of that id on its own connection, never another client's.
TEST_F(PeerFaults, ACancelRequestLeavesAnotherClientsRequestOfThatIdAlone)
{
    // Takes what the key adapter does not serve, and answers when told.
    dovatest::TestAdapter waits(orb, "waits", true, dovatest::TestAdapter::NoAnswer);
    const std::vector<Octet> key_addr = {0, 0, 0, 0, 5, 0, 0, 0, 'w', 'a', 'i', 't', 's'};
    const auto complete = [](const Messages &g) {
        return g.size() == 1 && g[0].size() == 12 + body_size(g[0].data());
    };
    int a = connect_peer(), b = connect_peer();
    ASSERT_TRUE(send_all(a, request12(5, key_addr, "op")));
    ASSERT_TRUE(pump([&] { return waits.pending.size() == 1; }));
    // b cancels its own 5, which it never sent, then asks for a locate: its
    // answer means the cancel was read.
    std::vector<Octet> m = msg12(2, {5});
    const std::vector<Octet> lr = locate_request(6, "thing");
    m.insert(m.end(), lr.begin(), lr.end());
    ASSERT_TRUE(send_all(b, m));
    Messages got;
    receive(b, got, complete);
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(4, got[0][7]) << "a LocateReply, and nothing for the cancel";
    EXPECT_EQ(0, waits.cancels) << "the other client's request was cancelled";

    waits.answer_pending();
    receive(a, got, complete);
    ASSERT_EQ(1u, got.size()) << "the request is answered";
    ULong id, status;
    std::memcpy(&id, &got[0][12], 4);
    std::memcpy(&status, &got[0][16], 4);
    EXPECT_EQ(1, got[0][7]) << "a Reply";
    EXPECT_EQ(5u, id);
    EXPECT_EQ(0u, status);
    close(a);
    close(b);
}

// Sorting a peer's components and profiles needs an order that holds for
// ids of any value.  Once the orders were differences: they overflowed,
// and three code sets far apart compared in a circle.
TEST(PeerOrders, ComponentAndProfileOrdersHoldForAnyIds)
{
    const DOVA::CodesetIdList none;
    DOVA::CodesetComponent a(0, 0, none, none), b(0x60000000, 0, none, none),
        c(0xC0000000, 0, none, none);
    EXPECT_LT(a.compare(b), 0);
    EXPECT_LT(b.compare(c), 0);
    EXPECT_LT(a.compare(c), 0) << "the order is transitive";
    EXPECT_GT(c.compare(a), 0);

    DOVA::GIOPSimpleProf simple;
    DOVA::UnknownProfile high(0xffffffffu);
    EXPECT_LT(simple.compare(high), 0);
    EXPECT_GT(high.compare(simple), 0) << "and antisymmetric";

    // A peer's profile under the simple profile's own tag is of another
    // class: the order holds, and neither is read as the other.
    DOVA::UnknownProfile alike(DOVA::GIOPSimpleProf::TAG_GIOP_SIMPLE);
    const Long ab = simple.compare(alike), ba = alike.compare(simple);
    EXPECT_NE(0, ab);
    EXPECT_EQ(ab < 0, ba > 0) << "antisymmetric under one tag";
}

}  // namespace
