// Calls a client gives up (a CancelRequest, or its connection goes) while
// their servant is still in its up-call and turns the dispatcher: raw GIOP
// clients on loopback against servants of this process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <dova/address.h>

#include "poa_fixture.h"
#include "support/process_orb.h"
#include "support/raw_peer.h"
#include "orb_services.h"

using namespace poatest;
using dovatest::msg12;
using dovatest::Octet;
using dovatest::ULong;

namespace {

typedef std::vector<Octet> Octets;

// Turns the dispatcher until done (false after 3 s); a timer of its own
// keeps each turn short.
bool pump(const std::function<bool()> &done, int ms = 3000)
{
    struct Beat : CORBA::DispatcherCallback {
        void callback(CORBA::Dispatcher *, CORBA::Dispatcher::Event) override {}
    } beat;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        orb()->dispatcher()->tm_event(&beat, 5);
        orb()->perform_work();
        orb()->dispatcher()->remove(&beat, CORBA::Dispatcher::EvTimer);
    }
    return true;
}

void settle()
{
    pump([] { return false; }, 50);
}

// A GIOP 1.2 Request (little endian, no contexts, no arguments) of who()
// on the object of key; one-way unless a reply is expected.
Octets who_request(ULong id, const Octets &key, bool response = true)
{
    Octets m = msg12(0, {id, response ? 3u : 0u});
    const auto ulong = [&m](ULong v) {
        m.resize(m.size() + (4 - m.size() % 4) % 4, 0);
        const Octet *p = reinterpret_cast<const Octet *>(&v);
        m.insert(m.end(), p, p + 4);
    };
    ulong(0);  // KeyAddr (a short) and two octets of padding
    ulong(ULong(key.size()));
    m.insert(m.end(), key.begin(), key.end());
    const char op[] = "who";
    ulong(sizeof op);
    m.insert(m.end(), op, op + sizeof op);
    ulong(0);
    const ULong size = ULong(m.size() - 12);
    std::memcpy(&m[8], &size, 4);
    return m;
}

Octets key_of(CORBA::Object_ptr obj)
{
    CORBA::Long len = 0;
    const CORBA::Octet *k =
        obj->_ior()->profile(CORBA::IORProfile::TAG_INTERNET_IOP)->objectkey(len);
    return Octets(k, k + len);
}

// One raw client connection.
struct Client {
    int fd = -1;
    explicit Client(const sockaddr_in &sin)
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        EXPECT_EQ(0, connect(fd, reinterpret_cast<const sockaddr *>(&sin), sizeof(sin)));
    }
    ~Client() { close(); }
    void close()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    void send(const Octets &m) { ASSERT_EQ(ssize_t(m.size()), write(fd, m.data(), m.size())); }
    bool readable(int ms = 0)
    {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, ms) == 1;
    }
    // The next message, once the ORB has sent it.
    bool message(Octets &m)
    {
        return pump([&] { return readable(); }) && dovatest::read_msg(fd, m);
    }
};

// The status and the string result of a GIOP 1.2 Reply without contexts.
struct Reply {
    ULong id = 0, status = ~0u;
    std::string text;
};

Reply parse(const Octets &m)
{
    Reply r;
    EXPECT_GE(m.size(), 24u);
    EXPECT_EQ(1, m[7]) << "a Reply";
    if (m.size() < 24)
        return r;
    ULong contexts = 0, len = 0;
    std::memcpy(&r.id, &m[12], 4);
    std::memcpy(&r.status, &m[16], 4);
    std::memcpy(&contexts, &m[20], 4);
    EXPECT_EQ(0u, contexts);
    if (r.status == 0 && m.size() >= 28) {
        std::memcpy(&len, &m[24], 4);
        if (len > 0 && 28 + size_t(len) <= m.size())
            r.text.assign(reinterpret_cast<const char *>(&m[28]), len - 1);
    }
    return r;
}

// who() turns the dispatcher first, as a servant that makes an outgoing
// call does.
class Busy : public EchoImpl {
public:
    char *who() override
    {
        if (during)
            during();
        return CORBA::string_dup("busy");
    }
    std::function<void()> during;
};

class PoaCancel : public ::testing::Test {
protected:
    void SetUp() override
    {
        // This program's ORB, before the fixture's first call makes one.
        dovatest::process_orb({"-ORBIIOPAddr", "inet:127.0.0.1:0", "-ORBGIOPVersion", "1.2",
                               "-ORBIIOPVersion", "1.2"});
        root();  // the POA is this process's adapter
        server = DOVA::process_iiop_server();
        ASSERT_NE(nullptr, server);
        const auto *ia = dynamic_cast<const DOVA::InetAddress *>(
            orb()->ior_template()->addr(CORBA::IORProfile::TAG_INTERNET_IOP));
        ASSERT_NE(nullptr, ia);
        sin.sin_family = AF_INET;
        sin.sin_port = htons(ia->port());
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }

    DOVA::IIOPServer *server = nullptr;
    sockaddr_in sin{};
};

struct CancelCase {
    const char *name;
    bool close;   // the client's connection goes instead of a CancelRequest
    bool queued;  // the call waits in a held POA first and runs from its queue
};

// A cancelled call's record was freed while its servant still ran; the
// next request took its storage and got the cancelled call's answer:
// NO_EXCEPTION and "busy" for a call that had not even run.
TEST_F(PoaCancel, ACallGivenUpDuringItsUpCallAnswersNobodyElse)
{
    const std::vector<CancelCase> cases = {
        {"CancelRequest", false, false},
        {"connection closed", true, false},
        {"CancelRequest, run from the queue", false, true},
        {"connection closed, run from the queue", true, true},
    };
    int n = 0;
    for (const CancelCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string tag = std::to_string(n++);
        PortableServer::POA_var busy_poa = child(root(), ("busy" + tag).c_str(), "u");
        PortableServer::POA_var held_poa = child(root(), ("held" + tag).c_str(), "u");
        PortableServer::POAManager_var busy_mgr = busy_poa->the_POAManager();
        PortableServer::POAManager_var held_mgr = held_poa->the_POAManager();
        if (!c.queued)
            busy_mgr->activate();
        Busy *busy = new Busy;
        EchoImpl *held = new EchoImpl;
        PortableServer::ObjectId_var bid = oid("b"), hid = oid("held");
        busy_poa->activate_object_with_id(bid.in(), busy);
        held_poa->activate_object_with_id(hid.in(), held);
        CORBA::Object_var bref = busy_poa->id_to_reference(bid.in());
        CORBA::Object_var href = held_poa->id_to_reference(hid.in());
        const size_t base = server->pending_count();

        Client a(sin), b(sin);
        bool ran = false;
        busy->during = [&] {
            ran = true;
            if (c.close)
                a.close();
            else
                a.send(msg12(2, {1}));
            EXPECT_TRUE(pump([&] { return server->pending_count() == base; }))
                << "the call is given up";
            b.send(who_request(2, key_of(href.in())));
            EXPECT_TRUE(pump([&] { return server->pending_count() == base + 1; }))
                << "the second call waits in the held POA";
        };
        dovatest::LogCapture log("Info");
        a.send(who_request(1, key_of(bref.in())));
        if (c.queued) {
            ASSERT_TRUE(pump([&] { return server->pending_count() == base + 1; }));
            busy_mgr->activate();
        } else {
            ASSERT_TRUE(pump([&] { return ran; }));
        }
        ASSERT_TRUE(ran);
        settle();
        EXPECT_FALSE(b.readable()) << "the given-up call's answer reached the other call";
        EXPECT_EQ(1, log.count("dropped answer for cancelled request"));

        held_mgr->activate();
        Octets m;
        ASSERT_TRUE(b.message(m));
        const Reply r = parse(m);
        EXPECT_EQ(2u, r.id);
        EXPECT_EQ(0u, r.status);
        EXPECT_EQ("held", r.text) << "the second call's own answer";
        if (!c.close) {
            EXPECT_FALSE(a.readable()) << "no reply follows a cancelled call";
        }

        busy->_remove_ref();
        held->_remove_ref();
        b.close();
        busy_poa->destroy(CORBA::TRUE, CORBA::FALSE);
        held_poa->destroy(CORBA::TRUE, CORBA::FALSE);
        settle();
        EXPECT_EQ(base, server->pending_count());
    }
}

// The records of a one-way call the POA queued while its manager held
// requests: the ORB's stayed in its table and the server's in its own,
// one of each per call.
TEST_F(PoaCancel, AOneWayCallHeldByThePoaLeavesNoRecord)
{
    PortableServer::POA_var poa = child(root(), "oneway", "u");
    PortableServer::POAManager_var mgr = poa->the_POAManager();
    Busy *servant = new Busy;
    int calls = 0;
    servant->during = [&] { ++calls; };
    PortableServer::ObjectId_var id = oid("o");
    poa->activate_object_with_id(id.in(), servant);
    CORBA::Object_var ref = poa->id_to_reference(id.in());
    const size_t base = server->pending_count(), records = orb()->pending_records();

    Client a(sin);
    for (ULong i = 1; i <= 3; ++i)
        a.send(who_request(i, key_of(ref.in()), false));
    // A LocateRequest behind them: its answer means they were taken.
    Octets locate = msg12(3, {9, 0, ULong(key_of(ref.in()).size())});
    const Octets key = key_of(ref.in());
    locate.insert(locate.end(), key.begin(), key.end());
    const ULong size = ULong(locate.size() - 12);
    std::memcpy(&locate[8], &size, 4);
    a.send(locate);
    Octets m;
    ASSERT_TRUE(a.message(m));
    EXPECT_EQ(4, m[7]) << "a LocateReply";
    EXPECT_EQ(0, calls);
    EXPECT_EQ(base, server->pending_count());
    EXPECT_EQ(records, orb()->pending_records());

    mgr->activate();
    EXPECT_EQ(3, calls);
    EXPECT_EQ(base, server->pending_count());
    EXPECT_EQ(records, orb()->pending_records());
    EXPECT_FALSE(a.readable()) << "no reply to a one-way call";

    servant->_remove_ref();
    poa->destroy(CORBA::TRUE, CORBA::FALSE);
}

}  // namespace
