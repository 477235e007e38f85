// The portable interceptors on calls that cross a real IIOP connection:
// this process's proxy calls its own server through a loopback relay, so
// the client and the server points of one call land in one log.  Point
// order, service contexts both ways (seen on the wire too), exceptions
// from the servant and from the points, forwards, a resend after
// CloseConnection, one-way calls, and what the information offers at
// each point.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <CORBA.h>
#include <dova/key_adapter.h>
#include <dova/minor.h>
#include <dova/pi.h>

#include "iiop.h"
#include "pi_impl.h"
#include "relay.h"
#include "support/process_orb.h"

namespace {

using namespace CORBA;
using PortableInterceptor::ClientRequestInfo_ptr;
using PortableInterceptor::ServerRequestInfo_ptr;
using dovatest::Relay;

typedef std::vector<std::string> Log;

// Each interceptor adds its index to these bases, so index 2 writes 0x44560102 in a request and
// 0x44560202 in a reply. A server's index and a client's index must be equal for the client's
// ending point to find that server's reply context.
const ULong REQ_CTX = 0x44560100;  // + the interceptor's index
const ULong REP_CTX = 0x44560200;

// Port 0 lets the system choose a free port, so the real port is known only at run time and has to
// be asked for through server_port.
ORB_ptr the_orb()
{
    return dovatest::process_orb({"-ORBGIOPVersion", "1.2",
                                  "-ORBIIOPVersion", "1.2",
                                  "-ORBIIOPAddr", "inet:127.0.0.1:0"});
}

UShort server_port()
{
    // The cast gives null when the ORB has no IIOP address or one of another kind. That becomes
    // port 0, which SetUp turns into a failed assertion before a Relay is built on it.
    const DOVA::InetAddress *a = dynamic_cast<const DOVA::InetAddress *>(
        the_orb()->ior_template()->addr(IORProfile::TAG_INTERNET_IOP));
    return a ? a->port() : 0;
}

IOP::ServiceContext context(ULong id, const std::string &text)
{
    IOP::ServiceContext c;
    c.context_id = id;
    // The sequence must have its full length before the loop writes by index. An empty text gives
    // a context with no data octets, which is still a present entry.
    c.context_data.length(ULong(text.size()));
    for (size_t i = 0; i < text.size(); ++i)
        c.context_data[ULong(i)] = Octet(text[i]);
    return c;
}

std::string text_of(const IOP::ServiceContext &c)
{
    // The length is passed along because the octets carry no terminating zero. A zero octet inside
    // the data survives as part of the string.
    return std::string(reinterpret_cast<const char *>(c.context_data.get_buffer()),
                       c.context_data.length());
}

// What an attribute call gave: "ok" or the exception's name and minor.
template <class F>
std::string probe(F f)
{
    // SystemException derives from Exception, so its handler has to come first or the minor code
    // would be lost. A user exception has no minor and gives its bare name.
    try {
        f();
        return "ok";
    } catch (const SystemException &e) {
        return std::string(e._name()) + "/" + std::to_string(e.minor());
    } catch (const Exception &e) {
        return e._name();
    }
}

// A point that raises: nothing, a system exception, or a forward.
struct Raise {
    // Compared with the name each point passes to note, for example "receive_request" or "rrsc". A
    // text that no point passes means nothing is ever raised.
    std::string point;
    // Only Server::note looks at this. A client interceptor raises NO_PERMISSION whatever the
    // kind.
    enum { Sys, Fwd } kind = Sys;
    // Borrowed, not released here: the test's Object_var must stay alive as long as the
    // interceptor can raise the forward.
    Object_ptr to = nullptr;
    Boolean permanent = FALSE;
    // Only on the first request this interceptor sees.
    bool once = false;
    // Set by the first raise even when once is false, but it holds back later raises only when
    // once is true.
    bool done = false;
};

// A recording client interceptor. Each point stores what it can read from the information first
// and calls note last, because note may throw and end the point. The tag names it in the shared
// log, and the index selects the context ids it writes and looks for.
struct Client : PortableInterceptor::ClientRequestInterceptor {
    Client(Log *l, const char *t, ULong i) : log(l), tag(t), index(i) {}
    char *name() override { return string_dup(tag.c_str()); }
    void destroy() override {}
    // The order matters: the log entry comes first so that a point which raises still shows in the
    // log, then the attributes are probed, and only then may the exception leave.
    void note(const char *pt, ClientRequestInfo_ptr ri)
    {
        log->push_back(tag + ":" + pt);
        if (probe_points)
            probes.push_back(std::string(pt) + " " + probe_all(ri));
        if (raise.point == pt && !(raise.once && raise.done)) {
            raise.done = true;
            // Minor 77 marks an exception raised on the client side, 78 one from a server
            // interceptor and 5 the servant's own, so a test can tell from the minor who raised
            // it.
            throw NO_PERMISSION(77, COMPLETED_NO);
        }
    }
    // Common part of the three points that end a flow. It adds one entry to statuses and one to
    // replies on each run, so entry n of both belongs to the same ending point.
    void ending(const char *pt, ClientRequestInfo_ptr ri)
    {
        statuses.push_back(ri->reply_status());
        try {
            // Looks for the context of the server interceptor with the same index: index 2 here
            // finds "rep:X" if X was built with index 2. The var frees the copy handed out.
            IOP::ServiceContext_var c = ri->get_reply_service_context(REP_CTX + index);
            replies.push_back(text_of(c.in()));
        } catch (const BAD_PARAM &e) {
            // No such entry, or no reply at all (an ending point that no
            // reply brought).
            replies.push_back(e.minor() == DOVA::Minor::PIServiceContextAbsent ? "none" : "nolist");
        }
        // The reply carries the server's contexts, not the request's.
        try {
            delete ri->get_reply_service_context(REQ_CTX + index);
            // Reached only if the lookup above did not throw. Nothing resets the flag, so one echo
            // in any call of the test keeps it true.
            echoed = true;
        } catch (const BAD_PARAM &) {
        }
        note(pt, ri);
    }
    void send_request(ClientRequestInfo_ptr ri) override
    {
        // FALSE forbids replacing an entry with the same id. If a new attempt still held the
        // context of the last one, this would throw BAD_INV_ORDER, so each passing retry also
        // proves that the request started with fresh contexts.
        ri->add_request_service_context(context(REQ_CTX + index, "req:" + tag), FALSE);
        IOP::TaggedProfile_var p = ri->effective_profile();
        // The profile data is binary and may hold zero octets, hence the explicit length. It
        // contains the object key in plain form, so a test can search it for "echo2" to see where
        // an attempt was aimed.
        profiles.push_back(std::string(reinterpret_cast<const char *>(p->profile_data.get_buffer()),
                                       p->profile_data.length()));
        // Stored together with the profile before note can throw, so ids[n] and profiles[n]
        // describe the same attempt.
        ids.push_back(ri->request_id());
        note("send_request", ri);
    }
    void send_poll(ClientRequestInfo_ptr ri) override { note("send_poll", ri); }
    void receive_reply(ClientRequestInfo_ptr ri) override { ending("receive_reply", ri); }
    void receive_exception(ClientRequestInfo_ptr ri) override
    {
        // Read before ending so that the id is kept even if this point is told to raise.
        String_var id = ri->received_exception_id();
        exceptions.push_back(id.in());
        ending("receive_exception", ri);
    }
    void receive_other(ClientRequestInfo_ptr ri) override
    {
        // This point also ends one-way calls and the first flow of deferred static calls, which
        // have no forward to give. Asking for the reference there would be refused, so the status
        // is checked first.
        if (ri->reply_status() == PortableInterceptor::LOCATION_FORWARD)
            forwards.push_back(Object_var(ri->forward_reference()));
        ending("receive_other", ri);
    }
    std::string probe_all(ClientRequestInfo_ptr ri);

    Log *log;
    std::string tag;
    ULong index;
    Raise raise;
    bool probe_points = false;
    // probes gets an entry for each point while probe_points is set, replies one for each ending
    // point, and exceptions one for each receive_exception.
    Log probes, replies, exceptions;
    std::vector<int> statuses;
    std::vector<ULong> ids;
    // One entry for each send_request, so a call that is forwarded once leaves two: the original
    // target's profile, then the forward's.
    Log profiles;
    std::vector<Object_var> forwards;
    bool echoed = false;
};

// The server counterpart of Client. It reads the request contexts at its first point and adds its
// own reply context at whichever ending point runs, so a client can see that normal, exception and
// forward replies all carry contexts.
struct Server : PortableInterceptor::ServerRequestInterceptor {
    Server(Log *l, const char *t, ULong i) : log(l), tag(t), index(i) {}
    char *name() override { return string_dup(tag.c_str()); }
    void destroy() override {}
    void note(const char *pt, ServerRequestInfo_ptr ri)
    {
        log->push_back(tag + ":" + pt);
        if (probe_points)
            probes.push_back(std::string(pt) + " " + probe_all(ri));
        // With once set, the first matching point raises and later ones pass. A forward needs this
        // when the new target is served behind the same interceptor, or each attempt would be sent
        // away again.
        if (raise.point == pt && !(raise.once && raise.done)) {
            raise.done = true;
            if (raise.kind == Raise::Fwd)
                throw PortableInterceptor::ForwardRequest(raise.to, raise.permanent);
            throw NO_PERMISSION(78, COMPLETED_NO);
        }
    }
    void ending(const char *pt, ServerRequestInfo_ptr ri)
    {
        // Added before note, so the context is already in place when the ending point is probed or
        // raises. FALSE refuses a second entry with the same id, so interceptors active together
        // need different indices.
        ri->add_reply_service_context(context(REP_CTX + index, "rep:" + tag), FALSE);
        note(pt, ri);
    }
    void receive_request_service_contexts(ServerRequestInfo_ptr ri) override
    {
        // One entry for each request that arrives: false for a one-way call, true for a call that
        // waits for its reply.
        response.push_back(ri->response_expected());
        // Tries the ids of client indices 0 to 3 and skips the absent ones. The texts are
        // therefore stored in index order, not in the order the interceptors ran: A and B give
        // "req:A", "req:B" although B ran first.
        for (ULong i = 0; i < 4; ++i) {
            try {
                IOP::ServiceContext_var c = ri->get_request_service_context(REQ_CTX + i);
                requests.push_back(text_of(c.in()));
            } catch (const BAD_PARAM &) {
            }
        }
        note("rrsc", ri);
    }
    void receive_request(ServerRequestInfo_ptr ri) override { note("receive_request", ri); }
    void send_reply(ServerRequestInfo_ptr ri) override { ending("send_reply", ri); }
    void send_exception(ServerRequestInfo_ptr ri) override { ending("send_exception", ri); }
    void send_other(ServerRequestInfo_ptr ri) override { ending("send_other", ri); }
    std::string probe_all(ServerRequestInfo_ptr ri);

    Log *log;
    std::string tag;
    ULong index;
    Raise raise;
    bool probe_points = false;
    Log probes, requests;
    std::vector<bool> response;
};

// echo(long) returns its argument; fail raises NO_PERMISSION (minor 5,
// completed); anything else is BAD_OPERATION.
class Echo : public DynamicImplementation {
public:
    void invoke(ServerRequest_ptr req, Environment &) override
    {
        // The list describes the expected arguments and params then fills it from the request.
        // Operations other than echo and note expect none, so their list stays empty.
        NVList_ptr args;
        the_orb()->create_list(0, args);
        const std::string op = req->op_name();
        if (op == "echo" || op == "note") {
            Any a;
            // Gives the Any a type but no value, which tells params how to decode the argument.
            a.replace(_tc_long, nullptr);
            args->add_value("v", a, ARG_IN);
        }
        // False: an interceptor sent the call elsewhere.
        if (!req->params(args))
            return;
        // Counted after params succeeded, so a call that an interceptor forwarded away leaves the
        // count alone. The forward tests rely on that to show which servant did the work.
        ++calls;
        if (op == "echo") {
            Long v = 0;
            *args->item(0)->value() >>= v;
            Any r;
            r <<= v;
            req->set_result(r);
        } else if (op == "fail") {
            // COMPLETED_YES differs from the COMPLETED_NO of the interceptors' exceptions, so the
            // caller can check that the servant's own completion status crossed the wire.
            req->exception(new NO_PERMISSION(5, COMPLETED_YES));
        } else if (op != "note") {
            req->exception(new BAD_OPERATION(0, COMPLETED_NO));
        }
    }
    int calls = 0;
};

// gtest builds a new fixture for each test, so the log, the servants and their call counts start
// fresh. The ORB and the interceptor lists are shared by the whole process and must be left clean.
class RemotePI : public ::testing::Test {
protected:
    void SetUp() override
    {
        orb = the_orb();
        ASSERT_NE(0, server_port());
        oa.reset(new DOVA::KeyAdapter(orb));
        // The returned references are released at once, since the tests call through references
        // from relay.ref, which lead to the relay's port instead of the server's.
        release(oa->serve("echo", "IDL:Echo:1.0", &servant));
        release(oa->serve("echo2", "IDL:Echo:1.0", &servant2));
    }
    void TearDown() override
    {
        // The lists are static and outlive the test, while the interceptors in them are locals of
        // the test body and are already gone here. They must be cleared before any further call is
        // made.
        PInterceptor::PI::S_client_req_int_.clear();
        PInterceptor::PI::S_server_req_int_.clear();
        // Members are destroyed in reverse order, so the servants would go before the adapter that
        // serves them. Resetting it here takes it down while they still exist.
        oa.reset();
    }
    // The order of adding decides the order of the points. send_request and rrsc run from the last
    // added to the first, while receive_request and the ending points run from the first added to
    // the last.
    void add(Client *c) { PInterceptor::PI::S_client_req_int_.push_back(c); }
    void add(Server *s) { PInterceptor::PI::S_server_req_int_.push_back(s); }

    // echo(v) on obj through the dynamic interface.
    Long echo(Object_ptr obj, Long v, const char *op = "echo")
    {
        Request_var r = obj->_request(op);
        r->add_in_arg() <<= v;
        r->set_return_type(_tc_long);
        r->invoke();
        // The dynamic interface leaves the exception in the request's environment instead of
        // throwing it. _raise throws it as its real type, so the tests can catch NO_PERMISSION or
        // TRANSIENT by name.
        if (Exception *ex = r->env()->exception())
            ex->_raise();
        // If the extraction fails this stays 0, so a test should pass a value other than 0 to be
        // sure that the answer really came back.
        Long got = 0;
        r->return_value() >>= got;
        return got;
    }

    ORB_ptr orb = nullptr;
    std::unique_ptr<DOVA::KeyAdapter> oa;
    Echo servant, servant2;
    Log log;
};

TEST_F(RemotePI, PointsRunInOrderOnBothSidesAndContextsTravelBothWays)
{
    Relay relay(server_port());
    Object_var obj = relay.ref(orb, "echo", "IDL:Echo:1.0");
    // The four indices differ, so no reply context has an id that A or B looks for. The second
    // half of the test uses indices 2 and 3 to match the servers.
    Client a(&log, "A", 0), b(&log, "B", 1);
    Server x(&log, "X", 2), y(&log, "Y", 3);
    add(&a);
    add(&b);
    add(&x);
    add(&y);
    EXPECT_EQ(42, echo(obj.in(), 42));
    // On each side the starting points run in the reverse of the order of adding and the ending
    // points in that order, so A, nearest to the wire on the way out, is also first to see the
    // reply.
    EXPECT_EQ((Log{"B:send_request", "A:send_request", "Y:rrsc", "X:rrsc", "X:receive_request",
                   "Y:receive_request", "X:send_reply", "Y:send_reply", "A:receive_reply",
                   "B:receive_reply"}),
              log);
    // Each client interceptor's context reached the server's points.
    EXPECT_EQ((Log{"req:A", "req:B"}), x.requests);
    EXPECT_EQ(x.requests, y.requests);
    EXPECT_EQ(std::vector<bool>{true}, x.response);
    // A and B read the reply contexts of their own index, which no server
    // interceptor has.
    EXPECT_EQ(Log{"none"}, a.replies);
    EXPECT_EQ(Log{"none"}, b.replies);
    EXPECT_FALSE(a.echoed || b.echoed) << "a request context came back in the reply";
    Client c(&log, "C", 2), d(&log, "D", 3);  // read X's and Y's reply contexts
    // Only the clients are exchanged. X and Y stay registered and keep what they recorded, which
    // is why X's list of requests is emptied before the next call.
    PInterceptor::PI::S_client_req_int_.clear();
    add(&c);
    add(&d);
    log.clear();
    x.requests.clear();
    EXPECT_EQ(7, echo(obj.in(), 7));
    EXPECT_EQ(Log{"rep:X"}, c.replies);
    EXPECT_EQ(Log{"rep:Y"}, d.replies);
    EXPECT_EQ((Log{"req:C", "req:D"}), x.requests) << "the server reads them by id";

    // What crossed the wire: the requests carry the clients' contexts, the
    // replies the servers' and no echo of the request's.
    std::vector<Relay::Msg> up = relay.to_server(), down = relay.to_client();
    // Two calls without a retry give one message each way per call, so index 1 below is the second
    // call, the one made with C and D.
    ASSERT_EQ(2u, up.size());
    ASSERT_EQ(2u, down.size());
    EXPECT_TRUE(dovatest::carries(up[1], "req:C"));
    EXPECT_TRUE(dovatest::carries(up[1], "req:D"));
    EXPECT_TRUE(dovatest::carries(down[1], "rep:X"));
    EXPECT_TRUE(dovatest::carries(down[1], "rep:Y"));
    EXPECT_FALSE(dovatest::carries(down[1], "req:C"));
    // Both calls have ended, so the ORB must hold no record of a request still waiting.
    EXPECT_EQ(0u, orb->pending_records());
}

TEST_F(RemotePI, AServantsExceptionRunsTheExceptionPointsWithItsContexts)
{
    Relay relay(server_port());
    Object_var obj = relay.ref(orb, "echo", "IDL:Echo:1.0");
    // The client and the server share index 0, so C's ending point can read X's reply context and
    // prove that an exception reply carries contexts too.
    Client c(&log, "C", 0);
    Server x(&log, "X", 0);
    add(&c);
    add(&x);
    try {
        echo(obj.in(), 1, "fail");
        ADD_FAILURE() << "no exception";
    } catch (const NO_PERMISSION &e) {
        EXPECT_EQ(5u, e.minor());
        EXPECT_EQ(COMPLETED_YES, e.completed());
    }
    EXPECT_EQ((Log{"C:send_request", "X:rrsc", "X:receive_request", "X:send_exception",
                   "C:receive_exception"}),
              log);
    EXPECT_EQ(Log{"IDL:omg.org/CORBA/NO_PERMISSION:1.0"}, c.exceptions);
    EXPECT_EQ(std::vector<int>{PortableInterceptor::SYSTEM_EXCEPTION}, c.statuses);
    EXPECT_EQ(Log{"rep:X"}, c.replies);
}

// An exception raised at one point: which points then run on each side,
// and what the caller gets.
TEST_F(RemotePI, AnExceptionRaisedAtAPointEndsTheRightPoints)
{
    // An interceptor gets an ending point only if its starting point completed and it has not yet
    // had one. A raising in send_request leaves only B to end, and nothing is sent. X raising in
    // rrsc gets no ending point, but raising in receive_request it gets send_exception, because
    // its rrsc had passed. X raising in send_reply has used its ending point. When A raises in
    // receive_reply, B, still to come, sees receive_exception in place of the reply.
    struct Case {
        const char *side;
        const char *point;
        Log expected;
        ULong minor;
    } cases[] = {
        {"client", "send_request", {"B:send_request", "A:send_request", "B:receive_exception"},
         77},
        {"client", "receive_reply",
         {"B:send_request", "A:send_request", "X:rrsc", "X:receive_request", "X:send_reply",
          "A:receive_reply", "B:receive_exception"},
         77},
        {"server", "rrsc",
         {"B:send_request", "A:send_request", "X:rrsc", "A:receive_exception",
          "B:receive_exception"},
         78},
        {"server", "receive_request",
         {"B:send_request", "A:send_request", "X:rrsc", "X:receive_request", "X:send_exception",
          "A:receive_exception", "B:receive_exception"},
         78},
        {"server", "send_reply",
         {"B:send_request", "A:send_request", "X:rrsc", "X:receive_request", "X:send_reply",
          "A:receive_exception", "B:receive_exception"},
         78},
    };
    Relay relay(server_port());
    Object_var obj = relay.ref(orb, "echo", "IDL:Echo:1.0");
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.side) + " " + k.point);
        log.clear();
        // The last round's interceptors were locals of the loop body and no longer exist, so they
        // must leave the lists before this round makes a call.
        PInterceptor::PI::S_client_req_int_.clear();
        PInterceptor::PI::S_server_req_int_.clear();
        Client a(&log, "A", 0), b(&log, "B", 1);
        Server x(&log, "X", 0);
        // Only A or X is made to raise. B is never told to, so it shows how a neighbour's
        // exception changes the points that remain.
        if (std::string(k.side) == "client")
            a.raise.point = k.point;
        else
            x.raise.point = k.point;
        add(&a);
        add(&b);
        add(&x);
        try {
            echo(obj.in(), 3);
            ADD_FAILURE() << "no exception";
        } catch (const NO_PERMISSION &e) {
            EXPECT_EQ(k.minor, e.minor());
        }
        EXPECT_EQ(k.expected, log);
        EXPECT_EQ(0u, orb->pending_records());
    }
}

TEST_F(RemotePI, ALocationForwardReplyStartsANewAttemptWithFreshContexts)
{
    Relay relay(server_port());
    Object_var there = relay.ref(orb, "echo2", "IDL:Echo:1.0");
    // Makes the key "fwd" answer with a forward to there. The new target was also made by the
    // relay, so both attempts pass through it and both replies are recorded.
    release(oa->forward("fwd", "IDL:Echo:1.0", there.in()));
    Object_var obj = relay.ref(orb, "fwd", "IDL:Echo:1.0");
    Client c(&log, "C", 0);
    Server x(&log, "X", 0);
    add(&c);
    add(&x);
    // Once the second attempt found the first one's context in the request
    // and refused to add its own (BAD_INV_ORDER minor 11).
    EXPECT_EQ(9, echo(obj.in(), 9));
    EXPECT_EQ(1, servant2.calls);
    // X has no receive_request in the first attempt: the forward is answered after rrsc without
    // reaching a servant, and send_other ends it.
    EXPECT_EQ((Log{"C:send_request", "X:rrsc", "X:send_other", "C:receive_other",
                   "C:send_request", "X:rrsc", "X:receive_request", "X:send_reply",
                   "C:receive_reply"}),
              log);
    EXPECT_EQ((std::vector<int>{PortableInterceptor::LOCATION_FORWARD,
                                PortableInterceptor::SUCCESSFUL}),
              c.statuses);
    // Once forward_reference gave the caller's own reference back.
    ASSERT_EQ(1u, c.forwards.size());
    EXPECT_TRUE(c.forwards[0]->_is_equivalent(there.in()));
    // An assertion that stops the test, because the lines below index the profiles, and also the
    // ids, which are filled together with them.
    ASSERT_EQ(2u, c.profiles.size());
    EXPECT_EQ(std::string::npos, c.profiles[0].find("echo2"));
    EXPECT_NE(std::string::npos, c.profiles[1].find("echo2"))
        << "the second attempt's profile is the forward's";
    EXPECT_NE(c.ids[0], c.ids[1]) << "each attempt is a request of its own";
    // Once a forward's reply contexts never reached the client's points.
    EXPECT_EQ((Log{"rep:X", "rep:X"}), c.replies) << "send_other's context came back too";
    EXPECT_EQ((Log{"req:C", "req:C"}), x.requests);
    // Once the forward's reply, answered before any servant ran, sent the
    // request's own contexts back with the server's.
    std::vector<Relay::Msg> down = relay.to_client();
    ASSERT_EQ(2u, down.size());
    EXPECT_TRUE(dovatest::carries(down[0], "rep:X"));
    EXPECT_FALSE(dovatest::carries(down[0], "req:C"));
}

TEST_F(RemotePI, AForwardThatCannotBeReachedFallsBackWithFreshContexts)
{
    // The forward names a port nobody listens on: the call falls back to
    // the original reference, which forwards again, until the attempts
    // run out.  Once the attempt after the unreachable forward found the
    // last one's context still in the request and failed with
    // BAD_INV_ORDER instead.
    UShort dead_port;
    // Opening a listener and closing it at once yields a port number that was free a moment ago,
    // so a connection to it is expected to be refused.
    const int dead = dovatest::listener(dead_port);
    close(dead);
    Relay relay(server_port());
    // Built by hand because relay.ref would give a reference to the relay's live port. The key is
    // that of a real servant, so only the address makes this target unreachable.
    IOR *ior = new IOR;
    ior->objid("IDL:Echo:1.0");
    const std::string key = "echo2";
    ior->add_profile(new DOVA::IIOPProfile(reinterpret_cast<const Octet *>(key.data()),
                                           Long(key.size()),
                                           DOVA::InetAddress("127.0.0.1", dead_port),
                                           MultiComponent(), 0x0102));
    Object_var there = orb->ior_to_object(ior);
    release(oa->forward("fwd", "IDL:Echo:1.0", there.in()));
    Object_var obj = relay.ref(orb, "fwd", "IDL:Echo:1.0");
    Client c(&log, "C", 0);
    add(&c);
    try {
        echo(obj.in(), 1);
        ADD_FAILURE() << "no exception";
    } catch (const TRANSIENT &e) {
        EXPECT_EQ(COMPLETED_NO, e.completed());
    } catch (const SystemException &e) {
        ADD_FAILURE() << e._name() << " minor " << e.minor();
    }
    // Three is the least that shows the fallback: the original reference, the dead forward, then
    // the original again. The exact number depends on how many attempts the ORB allows, so it is
    // not fixed here.
    EXPECT_GE(std::count(log.begin(), log.end(), "C:send_request"), 3);
    EXPECT_EQ(0u, orb->pending_records());
}

TEST_F(RemotePI, AForwardRaisedByAServerPointSendsTheCallElsewhere)
{
    for (Boolean permanent : {FALSE, TRUE}) {
        SCOPED_TRACE(permanent ? "permanent" : "not permanent");
        log.clear();
        PInterceptor::PI::S_client_req_int_.clear();
        PInterceptor::PI::S_server_req_int_.clear();
        // The fixture and its servants are shared by both rounds, so the counts of the first must
        // not leak into the second.
        servant.calls = servant2.calls = 0;
        Relay relay(server_port());
        Object_var there = relay.ref(orb, "echo2", "IDL:Echo:1.0");
        Object_var obj = relay.ref(orb, "echo", "IDL:Echo:1.0");
        Client c(&log, "C", 0);
        Server x(&log, "X", 0), y(&log, "Y", 1);
        // Y is added last, so X's receive_request has already run when Y raises. Both had
        // completed rrsc, and so both get send_other.
        y.raise.point = "receive_request";
        y.raise.kind = Raise::Fwd;
        y.raise.to = there.in();
        y.raise.permanent = permanent;
        // The second attempt passes through Y again on its way to echo2. Without this Y would
        // forward it once more and the call would not arrive.
        y.raise.once = true;
        add(&c);
        add(&x);
        add(&y);
        EXPECT_EQ(11, echo(obj.in(), 11));
        // The servant's invoke may be entered, but it returns before counting when params reports
        // the forward.
        EXPECT_EQ(0, servant.calls);
        EXPECT_EQ(1, servant2.calls);
        EXPECT_EQ((Log{"C:send_request", "Y:rrsc", "X:rrsc", "X:receive_request",
                       "Y:receive_request", "X:send_other", "Y:send_other", "C:receive_other",
                       "C:send_request", "Y:rrsc", "X:rrsc", "X:receive_request",
                       "Y:receive_request", "X:send_reply", "Y:send_reply", "C:receive_reply"}),
                  log);
        ASSERT_EQ(1u, c.forwards.size());
        EXPECT_TRUE(c.forwards[0]->_is_equivalent(there.in()));
        EXPECT_EQ((Log{"rep:X", "rep:X"}), c.replies);
        EXPECT_EQ(0u, orb->pending_records());
    }
}

TEST_F(RemotePI, APermanentForwardReplyIsFollowedLikeAnyForward)
{
    // The server answers LOCATION_FORWARD; the relay makes it the
    // permanent kind (GIOP 1.2), with the same body and contexts.
    Relay relay(server_port());
    // Octet 6 of a GIOP header holds the flags, whose lowest bit means little-endian, and octet 7
    // the message type, where 1 is a reply. In GIOP 1.2 the status follows the 12-octet header and
    // the 4-octet request id, at 16 to 19. Its low octet is thus at 16 when little-endian and at
    // 19 when big-endian. A status of 3 becomes 4 there, and the second reply, with status 0, is
    // left alone.
    relay.rewrite = [](Relay::Msg &m) {
        const bool little = m[6] & 1;
        Octet &status = m[little ? 16 : 19];
        if (m[7] == 1 && status == 3)
            status = 4;
    };
    Object_var there = relay.ref(orb, "echo2", "IDL:Echo:1.0");
    release(oa->forward("fwd", "IDL:Echo:1.0", there.in()));
    Object_var obj = relay.ref(orb, "fwd", "IDL:Echo:1.0");
    Client c(&log, "C", 0);
    Server x(&log, "X", 0);
    add(&c);
    add(&x);
    EXPECT_EQ(6, echo(obj.in(), 6));
    EXPECT_EQ(1, servant2.calls);
    std::vector<Relay::Msg> down = relay.to_client();
    ASSERT_FALSE(down.empty());
    // Checks the recorded message itself, so the test cannot pass merely because the rewrite never
    // matched.
    EXPECT_EQ(4, down[0][(down[0][6] & 1) ? 16 : 19]) << "the first reply was the permanent kind";
    // Both kinds of forward reach the interceptors as LOCATION_FORWARD.
    EXPECT_EQ((std::vector<int>{PortableInterceptor::LOCATION_FORWARD,
                                PortableInterceptor::SUCCESSFUL}),
              c.statuses);
    ASSERT_EQ(1u, c.forwards.size());
    EXPECT_TRUE(c.forwards[0]->_is_equivalent(there.in()));
    EXPECT_EQ((Log{"rep:X", "rep:X"}), c.replies);
}

TEST_F(RemotePI, ACloseConnectionResendIsInvisibleToTheInterceptors)
{
    // The relay answers the first request with CloseConnection: the proxy
    // writes it again on a new connection, with the same id and contexts.
    bool first = true;
    // Returning true makes the relay refuse the request. The first call of this function returns
    // true and all later ones return false, so just one resend is needed.
    Relay relay(server_port(), [&first](const Relay::Msg &) {
        const bool refuse = first;
        first = false;
        return refuse;
    });
    Object_var obj = relay.ref(orb, "echo", "IDL:Echo:1.0");
    Client c(&log, "C", 0);
    Server x(&log, "X", 0);
    add(&c);
    add(&x);
    EXPECT_EQ(5, echo(obj.in(), 5));
    EXPECT_EQ((Log{"C:send_request", "X:rrsc", "X:receive_request", "X:send_reply",
                   "C:receive_reply"}),
              log);
    EXPECT_EQ(2, relay.connections());
    std::vector<Relay::Msg> up = relay.to_server();
    ASSERT_EQ(2u, up.size());
    // Equal ids show that this is the same request written twice. A new attempt, as after a
    // forward, would have taken another id and run send_request again.
    EXPECT_EQ(dovatest::req_id(up[0]), dovatest::req_id(up[1]));
    EXPECT_TRUE(dovatest::carries(up[0], "req:C"));
    EXPECT_TRUE(dovatest::carries(up[1], "req:C")) << "the resent request keeps its contexts";
    // The relay recorded two requests, but the refused one never reached the server, so X saw its
    // context once.
    EXPECT_EQ(Log{"req:C"}, x.requests);
    EXPECT_EQ(Log{"rep:X"}, c.replies);
}

TEST_F(RemotePI, AOneWayCallEndsWithReceiveOtherAndIsServedWithoutAResponse)
{
    Relay relay(server_port());
    Object_var obj = relay.ref(orb, "echo", "IDL:Echo:1.0");
    Client c(&log, "C", 0);
    Server x(&log, "X", 0);
    add(&c);
    add(&x);
    Request_var r = obj->_request("note");
    r->add_in_arg() <<= Long(1);
    // No reply will come, so the client's flow ends as soon as the message is handed over. The
    // server's points are not in the log yet; they appear during the next call.
    r->send_oneway();
    EXPECT_EQ((Log{"C:send_request", "C:receive_other"}), log);
    // A later call on the same connection comes after it.
    log.clear();
    EXPECT_EQ(2, echo(obj.in(), 2));
    ASSERT_GE(log.size(), 4u);
    // Entry 0 is the new call's own send_request, so entries 1 to 3 must belong to the one-way
    // call. Its send_reply point runs even though no reply is sent.
    EXPECT_EQ((Log{"X:rrsc", "X:receive_request", "X:send_reply"}),
              Log(log.begin() + 1, log.begin() + 4))
        << "the one-way call was served first";
    EXPECT_EQ((std::vector<bool>{false, true}), x.response);
    EXPECT_EQ((Log{"req:C", "req:C"}), x.requests);
}

TEST_F(RemotePI, StaticAndDeferredCallsRunTheSamePointsOverTheWire)
{
    Relay relay(server_port());
    Object_var obj = relay.ref(orb, "echo", "IDL:Echo:1.0");
    Client c(&log, "C", 0);
    Server x(&log, "X", 0);
    add(&c);
    add(&x);
    const Log call = {"C:send_request", "X:rrsc", "X:receive_request", "X:send_reply",
                      "C:receive_reply"};

    // The static interface, as a generated stub drives it.
    Long in = 21, out = 0;
    // The StaticAny objects refer to in and out by address, so changing in to 8 further down
    // changes the argument of the next call without building them again.
    StaticAny arg(_stc_long, &in), res(_stc_long, &out);
    {
        StaticRequest req(obj.in(), "echo");
        req.add_in_arg(&arg);
        req.set_result(&res);
        req.invoke();
        EXPECT_EQ(nullptr, req.exception());
    }
    EXPECT_EQ(21, out);
    EXPECT_EQ(call, log);
    EXPECT_EQ(Log{"rep:X"}, c.replies);

    // A deferred static call ends its first flow when it is handed over
    // and runs send_poll before the reply's ending point.
    log.clear();
    in = 8;
    {
        StaticRequest req(obj.in(), "echo");
        req.add_in_arg(&arg);
        req.set_result(&res);
        req.send_deferred();
        // Waits for the reply of the deferred call, so out may be read only after this.
        req.get_response();
        EXPECT_EQ(nullptr, req.exception());
    }
    EXPECT_EQ(8, out);
    // The seven are send_request and receive_other of the first flow, send_poll and receive_reply
    // of the second, and X's three points. The size is asserted first because the ranges below
    // need at least two entries.
    ASSERT_EQ(7u, log.size());
    EXPECT_EQ((Log{"C:send_request", "C:receive_other"}), Log(log.begin(), log.begin() + 2));
    EXPECT_EQ("C:receive_reply", log.back());
    const auto poll = std::find(log.begin(), log.end(), "C:send_poll");
    const auto served = std::find(log.begin(), log.end(), "X:send_reply");
    // Only the presence of both is required. Whether send_poll runs before or after the server's
    // points is left open.
    EXPECT_TRUE(poll != log.end() && served != log.end());

    // A deferred dynamic call keeps one flow from send_request to its reply.
    log.clear();
    Request_var r = obj->_request("echo");
    r->add_in_arg() <<= Long(9);
    r->set_return_type(_tc_long);
    r->send_deferred();
    r->get_response();
    Long got = 0;
    r->return_value() >>= got;
    EXPECT_EQ(9, got);
    EXPECT_EQ(call, log);
    EXPECT_EQ(0u, orb->pending_records());
}

// ----------------------------------------------- attributes at each point

std::string Client::probe_all(ClientRequestInfo_ptr ri)
{
    std::string s;
    // Keeps refusals only, so an attribute that answered leaves no trace. A refused one adds
    // "name=exception/minor" and a space, and the expected strings in the test must match this
    // text exactly.
    auto add = [&s](const char *name, std::string r) {
        if (r != "ok")
            s += std::string(name) + "=" + r + " ";
    };
    // The caller owns what these attributes return, so each probe deletes or releases its result
    // and keeps only whether the call succeeded.
    add("arguments", probe([&] { delete ri->arguments(); }));
    add("exceptions", probe([&] { delete ri->exceptions(); }));
    add("contexts", probe([&] { delete ri->contexts(); }));
    add("operation_context", probe([&] { delete ri->operation_context(); }));
    add("result", probe([&] { delete ri->result(); }));
    add("sync_scope", probe([&] { ri->sync_scope(); }));
    add("reply_status", probe([&] { ri->reply_status(); }));
    add("forward_reference", probe([&] { release(ri->forward_reference()); }));
    add("request_ctx", probe([&] { delete ri->get_request_service_context(REQ_CTX + index); }));
    // No client adds this id. It is there only because Server::probe_all puts it in the reply, so
    // the server must be probing as well.
    add("reply_ctx", probe([&] { delete ri->get_reply_service_context(REP_CTX + 7); }));
    add("received_exception", probe([&] { delete ri->received_exception(); }));
    add("received_exception_id", probe([&] { string_free(ri->received_exception_id()); }));
    // Checks the value and not just the answer: a null profile or one with another tag is turned
    // into INTERNAL and so appears in the string like a refusal.
    add("effective_profile", probe([&] {
        IOP::TaggedProfile_var p = ri->effective_profile();
        if (!p.operator->() || p->tag != IORProfile::TAG_INTERNET_IOP)
            throw INTERNAL();
    }));
    // Index 9 is outside the range the server reads, so this entry does not disturb the recorded
    // requests. TRUE allows it to replace an earlier entry.
    add("add_request_ctx",
        probe([&] { ri->add_request_service_context(context(REQ_CTX + 9, "x"), TRUE); }));
    return s;
}

std::string Server::probe_all(ServerRequestInfo_ptr ri)
{
    std::string s;
    auto add = [&s](const char *name, std::string r) {
        if (r != "ok")
            s += std::string(name) + "=" + r + " ";
    };
    add("arguments", probe([&] { delete ri->arguments(); }));
    add("exceptions", probe([&] { delete ri->exceptions(); }));
    add("contexts", probe([&] { delete ri->contexts(); }));
    add("operation_context", probe([&] { delete ri->operation_context(); }));
    add("result", probe([&] { delete ri->result(); }));
    add("sync_scope", probe([&] { ri->sync_scope(); }));
    add("reply_status", probe([&] { ri->reply_status(); }));
    add("forward_reference", probe([&] { release(ri->forward_reference()); }));
    // Asks for the context of client index 0, so the test must register a client with that index
    // for this to be found.
    add("request_ctx", probe([&] { delete ri->get_request_service_context(REQ_CTX); }));
    add("reply_ctx", probe([&] { delete ri->get_reply_service_context(REP_CTX + 7); }));
    add("sending_exception", probe([&] { delete ri->sending_exception(); }));
    add("object_id", probe([&] { delete ri->object_id(); }));
    add("adapter_id", probe([&] { delete ri->adapter_id(); }));
    add("target_most_derived_interface",
        probe([&] { string_free(ri->target_most_derived_interface()); }));
    // TRUE is needed because this runs at every probed point of the same request. The entry is
    // first added in rrsc, and with FALSE the next point would be refused for the duplicate. It
    // stands after the reply_ctx probe, so send_reply finds the entry made at an earlier point.
    add("add_reply_ctx",
        probe([&] { ri->add_reply_service_context(context(REP_CTX + 7, "x"), TRUE); }));
    return s;
}

TEST_F(RemotePI, EachPointOffersWhatItHasAndRefusesTheRestForARemoteCall)
{
    Relay relay(server_port());
    Object_var obj = relay.ref(orb, "echo", "IDL:Echo:1.0");
    Client c(&log, "C", 0);
    Server x(&log, "X", 0);
    // Both sides have to probe: the client's reply_ctx entry is absent from its strings only
    // because the server's probes add that context.
    c.probe_points = x.probe_points = true;
    add(&c);
    add(&x);
    EXPECT_EQ(4, echo(obj.in(), 4));
    try {
        // The exception is expected and dropped. What matters here is the probes taken at
        // receive_exception and send_exception.
        echo(obj.in(), 4, "fail");
    } catch (const NO_PERMISSION &) {
    }
    // And a forwarded one: receive_other and send_other.
    Object_var there = relay.ref(orb, "echo", "IDL:Echo:1.0");
    release(oa->forward("fwd", "IDL:Echo:1.0", there.in()));
    Object_var fwd = relay.ref(orb, "fwd", "IDL:Echo:1.0");
    EXPECT_EQ(4, echo(fwd.in(), 4));
    // Once a remote reply replaced the request's contexts, so the client's
    // ending points could not read them (request_ctx refused); the reply
    // contexts added before the servant ran were dropped (reply_ctx
    // refused at send_reply); and the server's contexts() answered as if
    // the names were there to give.
    // Only what a point refuses is listed ("name=exception/minor"): W is
    // the wrong point, N information the call does not have (the dynamic
    // servant gives no exception list, and the server never learns the
    // context names).  The reply context REP_CTX+7 exists once the server
    // added it at its first point.
    const std::string W = "=BAD_INV_ORDER/" + std::to_string(DOVA::Minor::PIWrongPoint) + " ";
    const std::string N = "=NO_RESOURCES/" + std::to_string(DOVA::Minor::PINotAvailable) + " ";
    // The names follow the order of the calls in probe_all, and W and N each end in a space, so
    // moving a probe there means changing these strings too.
    const std::string send_request = "send_request result" + W + "reply_status" + W +
                                     "forward_reference" + W + "reply_ctx" + W +
                                     "received_exception" + W + "received_exception_id" + W;
    const std::string receive_reply = "receive_reply forward_reference" + W +
                                      "received_exception" + W + "received_exception_id" + W +
                                      "add_request_ctx" + W;
    // Three calls give four attempts: the plain one, the failing one, the forwarded one and its
    // retry. Each contributes a send_request and one ending point.
    EXPECT_EQ((Log{send_request, receive_reply, send_request,
                   "receive_exception arguments" + W + "result" + W + "forward_reference" + W +
                       "add_request_ctx" + W,
                   send_request,
                   "receive_other arguments" + W + "result" + W + "received_exception" + W +
                       "received_exception_id" + W + "add_request_ctx" + W,
                   send_request, receive_reply}),
              c.probes);
    const std::string rrsc = "rrsc arguments" + W + "exceptions" + W + "contexts" + N +
                             "operation_context" + W + "result" + W + "reply_status" + W +
                             "forward_reference" + W + "reply_ctx" + W + "sending_exception" + W +
                             "object_id" + W + "adapter_id" + W +
                             "target_most_derived_interface" + W;
    const std::string receive_request = "receive_request exceptions" + N + "contexts" + N +
                                        "result" + W + "reply_status" + W + "forward_reference" +
                                        W + "reply_ctx" + W + "sending_exception" + W;
    const std::string send_reply = "send_reply exceptions" + N + "contexts" + N +
                                   "forward_reference" + W + "sending_exception" + W +
                                   "target_most_derived_interface" + W;
    // After a forward the object's ids are not the request's to give.
    EXPECT_EQ((Log{rrsc, receive_request, send_reply, rrsc, receive_request,
                   "send_exception arguments" + W + "exceptions" + N + "contexts" + N +
                       "operation_context" + W + "result" + W + "forward_reference" + W +
                       "target_most_derived_interface" + W,
                   rrsc,
                   "send_other arguments" + W + "exceptions" + N + "contexts" + N +
                       "operation_context" + W + "result" + W + "sending_exception" + W +
                       "object_id" + N + "adapter_id" + N + "target_most_derived_interface" + W,
                   rrsc, receive_request, send_reply}),
              x.probes);
}

}  // namespace

namespace {

// The library's own message hooks: each logs the message body it is shown
// (read position after the header) by its length.
struct OwnClientMessages : Interceptor::ClientInterceptor {
    Log *log;
    // May be switched on between calls, as it is read anew for each outgoing message.
    bool refuse_output = false;
    // Building the object is the only step the test takes to get its hooks called; there is no
    // separate call to add it.
    explicit OwnClientMessages(Log *l) : ClientInterceptor(1), log(l) {}
    Interceptor::Status output_message(Buffer *b, Environment *) override
    {
        log->push_back("client out " + std::to_string(b->length()));
        // The message is logged before the status is returned, so a refused message still leaves
        // its "client out" entry.
        return refuse_output ? Interceptor::STATUS_ABORT : Interceptor::STATUS_CONTINUE;
    }
    Interceptor::Status input_message(Buffer *b, Environment *) override
    {
        log->push_back("client in " + std::to_string(b->length()));
        return Interceptor::STATUS_CONTINUE;
    }
};

// Mirrors the client hooks with the directions exchanged: here input is the request and output the
// reply, and neither is ever refused.
struct OwnServerMessages : Interceptor::ServerInterceptor {
    Log *log;
    explicit OwnServerMessages(Log *l) : ServerInterceptor(1), log(l) {}
    Interceptor::Status input_message(Buffer *b, Environment *) override
    {
        log->push_back("server in " + std::to_string(b->length()));
        return Interceptor::STATUS_CONTINUE;
    }
    Interceptor::Status output_message(Buffer *b, Environment *) override
    {
        log->push_back("server out " + std::to_string(b->length()));
        return Interceptor::STATUS_CONTINUE;
    }
};

}  // namespace

// No portable interceptors are added here, so the log holds the message hooks' entries alone.
TEST_F(RemotePI, OwnMessageHooksSeeEveryRequestAndReplyBody)
{
    Relay relay(server_port());
    Object_var obj = relay.ref(orb, "echo", "IDL:Echo:1.0");
    OwnClientMessages client(&log);
    OwnServerMessages server(&log);
    EXPECT_EQ(42, echo(obj.in(), 42));
    ASSERT_EQ(4u, log.size());
    std::vector<Relay::Msg> up = relay.to_server(), down = relay.to_client();
    ASSERT_EQ(1u, up.size());
    ASSERT_EQ(1u, down.size());
    // The body without its 12-octet header, as it went and as it came.
    const std::string req = std::to_string(up[0].size() - 12);
    const std::string rep = std::to_string(down[0].size() - 12);
    EXPECT_EQ((Log{"client out " + req, "server in " + req, "server out " + rep,
                   "client in " + rep}),
              log);

    // A refused message is never sent: the call fails at once.
    log.clear();
    client.refuse_output = true;
    EXPECT_THROW(echo(obj.in(), 1), SystemException);
    ASSERT_EQ(1u, log.size());
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix
    // without fixing the length of the body.
    EXPECT_EQ(0u, log[0].rfind("client out ", 0));
    // Still the one request of the first call. Together with the servant's count it shows that the
    // refused message reached neither the wire nor the server.
    EXPECT_EQ(1u, relay.to_server().size());
    EXPECT_EQ(1, servant.calls);
}
