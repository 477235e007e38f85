// The POA serving another process over IIOP: generated-skeleton servants
// answer a DOVA client, one-way requests queued while their manager holds
// run once it is active, and a persistent POA's references outlive the
// server process when it comes back on the same port.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <CORBA.h>

#include "echo.h"
#include "iiop.h"
#include "orb_services.h"
#include "remote/spawn.h"
#include "support/process_orb.h"

using namespace CORBA;

namespace {

ORB_ptr client_orb()
{
    return dovatest::process_orb({"-ORBGIOPVersion", "1.2",
                                  "-ORBNoIIOPServer"});
}

// A loopback port nobody listens on now.
int free_port()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

std::vector<std::string> server_args(const std::string &addr)
{
    return {"-ORBIIOPVersion", "1.2", "-ORBIIOPAddr", addr, "-POAImplName", "PoaRemote"};
}

template <class T>
T *narrow(dovatest::ServerProcess &server, const char *name)
{
    Object_var o = client_orb()->string_to_object(server.refs[name].c_str());
    return T::_narrow(o.in());
}

class PoaRemote : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.start(POA_SERVER, server_args("inet:127.0.0.1:0")));
        echo = narrow<PoaTest::Echo>(server, "echo");
        ASSERT_FALSE(is_nil(echo.in()));
    }

    dovatest::ServerProcess server;
    PoaTest::Echo_var echo;
};

TEST_F(PoaRemote, SkeletonServantsAnswerOverIiop)
{
    EXPECT_EQ(42, echo->ping(41));
    String_var id = echo->who();
    EXPECT_STREQ("_0", id.in());  // the root POA's first system id
    EXPECT_TRUE(echo->_is_a("IDL:PoaTest/Echo:1.0"));
    EXPECT_FALSE(echo->_is_a("IDL:PoaTest/Control:1.0"));
    EXPECT_FALSE(echo->_non_existent());
    echo->note(3);  // one-way
    EXPECT_EQ(8, echo->ping(7));
}

TEST_F(PoaRemote, UpCallExceptionsCrossTheWire)
{
    try {
        echo->ping(-5);
        ADD_FAILURE() << "no user exception";
    } catch (const PoaTest::Oops &e) {
        EXPECT_EQ(-5, e.code);
    }
    struct Case {
        Long how;
        const char *repoid;
        ULong minor;
        CompletionStatus completed;
    } cases[] = {
        {0, "IDL:omg.org/CORBA/NO_RESOURCES:1.0", 7, COMPLETED_YES},
        {1, "IDL:omg.org/CORBA/UNKNOWN:1.0", DOVA::Minor::PoaForeignException, COMPLETED_MAYBE},
        // The skeleton refuses a user exception its operation does not list.
        {2, "IDL:omg.org/CORBA/UNKNOWN:1.0", DOVA::Minor::UnlistedUserException, COMPLETED_MAYBE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.how);
        try {
            echo->fail(c.how);
            ADD_FAILURE() << "no exception";
        } catch (const SystemException &e) {
            EXPECT_STREQ(c.repoid, e._repoid());
            EXPECT_EQ(c.minor, e.minor());
            EXPECT_EQ(c.completed, e.completed());
        }
    }
}

// The held POA queues one-way requests that came over IIOP; the ORB's
// record of each is gone by the time the manager lets them run, so they
// must run from the queue's own copy (the sanitizer build checks that no
// freed record is touched).
TEST_F(PoaRemote, OneWaysQueuedWhileHoldingRunWhenActive)
{
    PoaTest::Echo_var held = narrow<PoaTest::Echo>(server, "held");
    PoaTest::Control_var control = narrow<PoaTest::Control>(server, "control");
    ASSERT_FALSE(is_nil(held.in()));
    ASSERT_FALSE(is_nil(control.in()));
    held->note(5);
    held->note(6);
    Long count = -1;
    // Answered by the active root POA while the notes wait.
    EXPECT_EQ(0, control->noted(count));
    EXPECT_EQ(0, count);
    control->activate_held();
    EXPECT_EQ(11, control->noted(count));
    EXPECT_EQ(2, count);
    EXPECT_EQ(2, held->ping(1));
}

TEST(PoaNames, ReferencesOfPoasOfAnyNameAreServedOverIiop)
{
    // A POA whose name ended in an odd run of backslashes once published
    // keys that read back as another POA's.
    const std::vector<std::string> names = {"q\\", "q\\\\", "q\\\\\\", "a/b", "\\", "", "a\\/b"};
    std::vector<std::string> args = server_args("inet:127.0.0.1:0");
    for (const std::string &n : names) {
        args.push_back("-named");
        args.push_back(n);
    }
    dovatest::ServerProcess server;
    ASSERT_TRUE(server.start(POA_SERVER, args));
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE("POA \"" + names[i] + "\"");
        PoaTest::Echo_var e = narrow<PoaTest::Echo>(server, ("named" + std::to_string(i)).c_str());
        ASSERT_FALSE(is_nil(e.in()));
        try {
            EXPECT_EQ(Long(i) + 1, e->ping(Long(i)));
            String_var id = e->who();
            EXPECT_STREQ("x", id.in());
        } catch (const SystemException &ex) {
            ADD_FAILURE() << ex._repoid() << " minor " << ex.minor();
        }
    }
}

// A reference with only the i-th profile of obj: each such reference is
// called over a connection of its own.
Object_ptr only_profile(Object_ptr obj, ULong i)
{
    IOR *ior = new IOR(*obj->_ior());
    for (ULong j = ior->profile_count(); j-- > 0;)
        if (j != i) {
            IORProfile *p = ior->get_profile(j);
            ior->del_profile(p);
            delete p;
        }
    return client_orb()->ior_to_object(ior);
}

TEST(PoaBlocking, AServerInBlockingModeServesEveryConnection)
{
    // Once its accept loop waited in a blocking accept for the next client
    // after the first, and the server stopped answering anyone.
    dovatest::ServerProcess server;
    ASSERT_TRUE(server.start(POA_SERVER, {"-ORBIIOPVersion", "1.2", "-ORBIIOPBlocking",
                                          "-ORBIIOPAddr", "inet:127.0.0.1:0", "-ORBIIOPAddr",
                                          "inet:127.0.0.1:0"}));
    Object_var echo = client_orb()->string_to_object(server.refs["echo"].c_str());
    ASSERT_EQ(2u, echo->_ior()->profile_count() - 1) << "two listeners and the code sets";
    DOVA::IIOPProxy *proxy = DOVA::process_iiop_proxy();
    ASSERT_NE(nullptr, proxy);
    // A failure, not a wait of a minute.
    const Long reply_ms = proxy->reply_timeout();
    proxy->reply_timeout(10000);
    for (ULong i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        Object_var one = only_profile(echo.in(), i);
        PoaTest::Echo_var e = PoaTest::Echo::_narrow(one.in());
        ASSERT_FALSE(is_nil(e.in()));
        EXPECT_EQ(Long(i) + 5, e->ping(Long(i) + 4));
    }
    proxy->reply_timeout(reply_ms);
    EXPECT_LE(2u, proxy->connection_count()) << "one connection each";
}

TEST(PoaRestart, PersistentReferenceOutlivesTheServer)
{
    const int port = free_port();
    ASSERT_GT(port, 0);
    const std::string addr = "inet:127.0.0.1:" + std::to_string(port);
    dovatest::ServerProcess first;
    ASSERT_TRUE(first.start(POA_SERVER, server_args(addr)));
    PoaTest::Echo_var kept = narrow<PoaTest::Echo>(first, "keep");
    PoaTest::Echo_var transient = narrow<PoaTest::Echo>(first, "echo");
    ASSERT_FALSE(is_nil(kept.in()));
    EXPECT_EQ(2, kept->ping(1));
    String_var id = kept->who();
    EXPECT_STREQ("kept", id.in());
    EXPECT_EQ(3, transient->ping(2));
    first.stop();

    dovatest::ServerProcess second;
    ASSERT_TRUE(second.start(POA_SERVER, server_args(addr)));
    // The new process publishes the same reference for the same id...
    EXPECT_EQ(first.refs["keep"], second.refs["keep"]);
    // ...and the old one, taken before the restart, still reaches it.
    EXPECT_EQ(11, kept->ping(10));
    // A transient reference named a POA of the process that is gone: no
    // adapter of the new one takes its key.
    EXPECT_THROW(transient->ping(2), OBJECT_NOT_EXIST);
}

}  // namespace
