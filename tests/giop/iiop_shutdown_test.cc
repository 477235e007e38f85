// The IIOP server's shut-down seen from raw-socket clients: every
// connection hears CloseConnection before it is closed, and a client that
// stops reading holds the shut-down no longer than the deadline.  Each
// test makes and destroys its own ORB.
#include <CORBA.h>
#include <dova/key_adapter.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "iiop.h"
#include "orb_services.h"
#include "support/raw_peer.h"
#include "support/test_adapter.h"

using namespace CORBA;
using namespace dovatest;

namespace {

// Answers every call with a string of Size octets.
class Big : public DynamicImplementation {
public:
    enum { Size = 256 * 1024 };
    Big() : _text(Size, 'x') {}
    void invoke(ServerRequest_ptr req, Environment &) override
    {
        NVList_ptr args;
        orb->create_list(0, args);
        req->params(args);
        Any a;
        a <<= _text.c_str();
        req->set_result(a);
        ++calls;
    }
    ORB_ptr orb = nullptr;
    int calls = 0;

private:
    std::string _text;
};

class ServerShutdown : public ::testing::Test {
protected:
    void SetUp() override
    {
        Args a({"iiop_shutdown_test", "-ORBIIOPAddr", "inet:127.0.0.1:0", "-ORBGIOPVersion",
                "1.2", "-ORBIIOPVersion", "1.2", "-ORBReplyTimeout", "300"});
        orb = ORB_init(a.argc(), a.argv(), "");
        server = DOVA::process_iiop_server();
        ASSERT_NE(nullptr, server);
        ASSERT_EQ(300, server->flush_timeout()) << "the round-trip deadline bounds it";
        servant.orb = orb;
        oa.reset(new DOVA::KeyAdapter(orb));
        obj = oa->serve("big", "IDL:Big:1.0", &servant);
        ASSERT_TRUE(iiop_loopback(orb, sin));
    }
    void TearDown() override
    {
        for (int s : socks)
            close(s);
        obj = nullptr;
        oa.reset();
        orb->destroy();
        CORBA::release(orb);
    }
    bool pump(const std::function<bool()> &done) { return pump_orb(orb, done, 5000); }
    // A client connection the server has taken; rcvbuf > 0 sets the
    // client's receive buffer first.
    int connect_peer(int rcvbuf = 0)
    {
        const size_t before = server->connection_count();
        int s = socket(AF_INET, SOCK_STREAM, 0);
        if (rcvbuf > 0)
            setsockopt(s, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf));
        EXPECT_EQ(0, connect(s, reinterpret_cast<sockaddr *>(&sin), sizeof(sin)));
        EXPECT_TRUE(pump([&] { return server->connection_count() > before; }));
        socks.push_back(s);
        return s;
    }
    // Everything the server sent on s until it closed (true) or ms passed.
    static bool until_closed(int s, std::vector<Octet> &in, int ms = 10000)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            pollfd p{s, POLLIN, 0};
            if (poll(&p, 1, 100) > 0) {
                Octet buf[65536];
                const ssize_t r = recv(s, buf, sizeof(buf), MSG_DONTWAIT);
                if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR))
                    return true;
                if (r > 0)
                    in.insert(in.end(), buf, buf + r);
            }
            if (std::chrono::steady_clock::now() > end)
                return false;
        }
    }

    ORB_ptr orb = nullptr;
    DOVA::IIOPServer *server = nullptr;
    std::unique_ptr<DOVA::KeyAdapter> oa;
    Big servant;
    Object_var obj;
    sockaddr_in sin{};
    std::vector<int> socks;
};

TEST_F(ServerShutdown, EveryConnectionHearsCloseConnectionBeforeItCloses)
{
    const int n = 4;
    for (int i = 0; i < n; ++i)
        connect_peer();
    // One of them has spoken; the others have not.
    const std::vector<Octet> m = request12(1, "big", "get");
    ASSERT_EQ(ssize_t(m.size()), send(socks[1], m.data(), m.size(), MSG_NOSIGNAL));
    ASSERT_TRUE(pump([&] { return servant.calls == 1; }));
    orb->shutdown(CORBA::TRUE);
    EXPECT_EQ(0u, server->connection_count());
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        std::vector<Octet> in;
        ASSERT_TRUE(until_closed(socks[size_t(i)], in)) << "the server closes";
        // The reply first where a call was made, then CloseConnection last.
        ASSERT_GE(in.size(), 12u);
        const std::vector<Octet> last(in.end() - 12, in.end());
        EXPECT_EQ(close_connection(), last);
    }
}

TEST_F(ServerShutdown, AClientThatStopsReadingLosesItsConnectionAtTheDeadline)
{
    LogCapture warnings("Warning");
    // Far more reply octets than the socket buffers hold.
    const int s = connect_peer(4096);
    const int calls = 64;
    std::vector<Octet> all;
    for (int i = 0; i < calls; ++i) {
        const std::vector<Octet> m = request12(ULong(i + 1), "big", "get");
        all.insert(all.end(), m.begin(), m.end());
    }
    ASSERT_EQ(ssize_t(all.size()), send(s, all.data(), all.size(), MSG_NOSIGNAL));
    ASSERT_TRUE(pump([&] { return servant.calls == calls; }));
    // Once the last write waited for this client without end.
    orb->shutdown(CORBA::TRUE);
    EXPECT_EQ(0u, server->connection_count());
    EXPECT_EQ(1, warnings.count("took no output within")) << warnings.text();
    std::vector<Octet> in;
    EXPECT_TRUE(until_closed(s, in)) << "the connection is closed";
    EXPECT_LT(in.size(), size_t(calls) * Big::Size) << "before all went";
}

}  // namespace
