// The dynamic skeleton interface: a dynamic servant reading its arguments
// and setting results and exceptions, its failures, and the server
// interception point it runs.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <dova/any.h>
#include <dova/dii.h>
#include <dova/dsi.h>
#include <dova/intercept.h>
#include <dova/logger.h>
#include <dova/orb.h>
#include <dova/pi.h>

#include "pi_impl.h"
#include "support/dii_adapter.h"
#include "support/marshal_adapter.h"
#include "support/test_adapter.h"

namespace {

using dovatest::DiiAdapter;

const char *const A_ID = "IDL:test/Calc:1.0";
const char *const B_ID = "IDL:test/CalcB:1.0";

// Answers receive_request for the operations it is told.
class Receiver : public PortableInterceptor::ServerRequestInterceptor {
public:
    // The string is duplicated because the caller of name() takes ownership and frees it.
    char *name() override { return CORBA::string_dup("receiver"); }
    void destroy() override {}
    void receive_request_service_contexts(PortableInterceptor::ServerRequestInfo_ptr) override {}
    // The operation is logged before any decision, so forwarded and refused requests appear in ops
    // as well. Forwarding is tested ahead of refusal and uses up one of forward_times: with a
    // count of 1, the first request is redirected and the resent one passes through.
    void receive_request(PortableInterceptor::ServerRequestInfo_ptr ri) override
    {
        CORBA::String_var op = ri->operation();
        ops.push_back(op.in());
        if (forward_to && forward_times > 0) {
            --forward_times;
            throw PortableInterceptor::ForwardRequest(forward_to, CORBA::FALSE);
        }
        if (refuse)
            throw CORBA::NO_PERMISSION(3, CORBA::COMPLETED_NO);
    }
    void send_reply(PortableInterceptor::ServerRequestInfo_ptr) override { ++replies; }
    void send_exception(PortableInterceptor::ServerRequestInfo_ptr) override { ++exceptions; }
    void send_other(PortableInterceptor::ServerRequestInfo_ptr) override { ++others; }

    // Borrowed, not counted: whoever sets it must keep the reference alive while requests can
    // arrive. The tests point it at the fixture's b.
    CORBA::Object_ptr forward_to = nullptr;
    int forward_times = 0;
    bool refuse = false;
    std::vector<std::string> ops;
    int replies = 0, exceptions = 0, others = 0;
};

class Dsi : public ::testing::Test {
protected:
    // One ORB serves the whole suite, so a test has to undo whatever it changes beyond its own
    // fixture. The argument array has one null slot because C++ has no zero-length arrays.
    static void SetUpTestSuite()
    {
        int argc = 0;
        char *argv[1] = {nullptr};
        s_orb = CORBA::ORB_init(argc, argv, "");
    }
    static void TearDownTestSuite() { CORBA::release(s_orb); }

    // The adapter is given the addresses of sa and sb, which the fixture keeps. Googletest builds
    // a new fixture for each test, so the servants' logs and counters start afresh.
    void SetUp() override
    {
        oa.reset(new DiiAdapter(s_orb));
        a = dovatest::make_ref(A_ID);
        b = dovatest::make_ref(B_ID);
        oa->serve(A_ID, &sa);
        oa->serve(B_ID, &sb);
    }
    void TearDown() override
    {
        // The interceptor list outlives the fixture, so a receiver left in it would become a
        // dangling pointer for the next test. Erasing shifts the next entry into slot k, which is
        // why k advances only when nothing was removed. The void casts give both branches of the
        // conditional the same type.
        auto &srv = PInterceptor::PI::S_server_req_int_;
        for (size_t k = 0; k < srv.size();)
            srv[k] == &receiver ? (void)srv.erase(srv.begin() + k) : (void)++k;
        a = nullptr;
        b = nullptr;
        oa.reset();
        // Checked last, once the references and the adapter are gone, so a request record left
        // behind fails the test that caused it.
        EXPECT_EQ(0u, s_orb->pending_records());
    }

    // Builds a request on a without sending it. The caller owns the result, adds the arguments and
    // then invokes.
    CORBA::Request_ptr call(const char *op, CORBA::TypeCode_ptr result_type)
    {
        CORBA::Request_ptr r = a->_request(op);
        r->set_return_type(result_type);
        return r;
    }

    static CORBA::ORB_ptr s_orb;
    std::unique_ptr<DiiAdapter> oa;
    dovatest::CalcServant sa, sb;
    CORBA::Object_var a, b;
    Receiver receiver;
};

CORBA::ORB_ptr Dsi::s_orb = nullptr;

TEST_F(Dsi, ServantThatNeverReadsItsParameters)
{
    // Answered with status 0; nothing written, so a typed result cannot be
    // read from the empty reply.
    CORBA::Request_var r = call("silent", CORBA::_tc_void);
    r->invoke();
    ASSERT_EQ(oa->statuses.size(), 1u);
    EXPECT_EQ(oa->statuses[0], CORBA::InvOk);
    EXPECT_EQ(sa.ops, std::vector<std::string>({"silent"}));

    CORBA::Request_var t = call("silent", CORBA::_tc_long);
    // The failure arises while the caller decodes a long from the empty reply. The server side had
    // already answered normally, hence InvOk below.
    EXPECT_THROW(t->invoke(), CORBA::MARSHAL);
    EXPECT_EQ(oa->statuses[1], CORBA::InvOk);
}

TEST_F(Dsi, ExceptionAndResult)
{
    CORBA::TypeCode_var oops = dovatest::oops_tc();
    // set_exception then set_result: the exception wins.
    CORBA::Request_var r = call("both", CORBA::_tc_long);
    r->add_in_arg() <<= CORBA::Long(1);
    // Declares the user exception the caller is ready to decode, so that it comes back wrapped in
    // UnknownUserException. It is then found in env() after a normal return from invoke(), whereas
    // the system exception further down is thrown.
    r->exceptions()->add(oops.in());
    r->invoke();
    EXPECT_EQ(oa->statuses.back(), CORBA::InvUsrEx);
    CORBA::UnknownUserException *uu =
        CORBA::UnknownUserException::_downcast(r->env()->exception());
    ASSERT_NE(uu, nullptr);
    EXPECT_STREQ(uu->_except_repoid(), dovatest::OOPS_ID);

    // The owning result clears the exception.
    CORBA::Request_var o = call("owning", CORBA::_tc_long);
    o->add_in_arg() <<= CORBA::Long(1);
    o->invoke();
    EXPECT_EQ(oa->statuses.back(), CORBA::InvOk);
    EXPECT_EQ(o->env()->exception(), nullptr);
    CORBA::Long v = 0;
    EXPECT_TRUE(o->return_value() >>= v);
    EXPECT_EQ(v, 5);

    // A system exception stored by the servant gives status 2.
    CORBA::Request_var s = call("sys", CORBA::_tc_void);
    EXPECT_THROW(s->invoke(), CORBA::NO_PERMISSION);
    EXPECT_EQ(oa->statuses.back(), CORBA::InvSysEx);
}

TEST_F(Dsi, SystemExceptionFromAnAny)
{
    // Calls params() even though there are no arguments, since a dynamic servant has to do so
    // before it sets an outcome. The list and the Any are handed over to the request and are not
    // freed here.
    struct SysServant : CORBA::DynamicImplementation {
        void invoke(CORBA::ServerRequest_ptr req, CORBA::Environment &) override
        {
            if (!req->params(new CORBA::NVList))
                return;
            CORBA::Any *a = new CORBA::Any;
            *a <<= CORBA::TRANSIENT(4, CORBA::COMPLETED_MAYBE);
            req->exception(a);
            EXPECT_NE(CORBA::TRANSIENT::_downcast(req->exception()), nullptr);
            EXPECT_EQ(req->result(), nullptr);
        }
    } servant;
    // Takes the place of sa for this id. The servant is a local object, so nothing may be sent to
    // A_ID once the test body ends.
    oa->serve(A_ID, &servant);
    CORBA::Request_var r = call("x", CORBA::_tc_void);
    try {
        r->invoke();
        ADD_FAILURE();
    } catch (CORBA::TRANSIENT &t) {
        EXPECT_EQ(t.minor(), 4u);
        EXPECT_EQ(t.completed(), CORBA::COMPLETED_MAYBE);
    }
}

// Arguments that do not read as the servant's types: MARSHAL, not run.
TEST_F(Dsi, UndecodableParameters)
{
    // Has to exist before the call, since it counts the warnings logged during it.
    dovatest::LogCapture warnings("Warning");
    CORBA::Request_var r = call("add", CORBA::_tc_long);
    r->add_in_arg() <<= "not a long";
    r->add_in_arg() <<= CORBA::Long(1);
    try {
        r->invoke();
        ADD_FAILURE();
    } catch (CORBA::MARSHAL &m) {
        // COMPLETED_NO tells the caller that the operation had not started. It agrees with the
        // empty sa.ops and the single params failure below.
        EXPECT_EQ(m.completed(), CORBA::COMPLETED_NO);
    }
    EXPECT_EQ(warnings.count("Warning: cannot decode args in ServerRequest::params"), 1);
    EXPECT_EQ(sa.params_failed, 1);
    EXPECT_TRUE(sa.ops.empty());
    EXPECT_EQ(oa->statuses.back(), CORBA::InvSysEx);
}

// Results the delivered request cannot take: the answer is MARSHAL
// (COMPLETED_YES) with status 2, not a success without results.
TEST_F(Dsi, ResultsThatCannotBeWritten)
{
    // The arguments 1 and 2 decode properly, so the failure comes at the results stage. By then
    // the servant has done its work, which is why completion is YES.
    oa->refuse_results = true;
    dovatest::LogCapture warnings("Warning");
    CORBA::Request_var r = call("add", CORBA::_tc_long);
    r->add_in_arg() <<= CORBA::Long(1);
    r->add_in_arg() <<= CORBA::Long(2);
    try {
        r->invoke();
        ADD_FAILURE();
    } catch (CORBA::MARSHAL &m) {
        EXPECT_EQ(m.completed(), CORBA::COMPLETED_YES);
    }
    EXPECT_EQ(warnings.count("Warning: cannot ServerRequest::set_out_args"), 1);
    EXPECT_EQ(oa->statuses.back(), CORBA::InvSysEx);
}

TEST_F(Dsi, ReceiveRequestForwards)
{
    PInterceptor::PI::S_server_req_int_.push_back(&receiver);
    receiver.forward_to = b;
    // One redirect only. The request to A is thrown back and the count drops to 0, then the
    // request to B passes and returns 2 + 3 = 5. The same receiver sees both, so "add" is logged
    // twice.
    receiver.forward_times = 1;
    CORBA::Request_var r = call("add", CORBA::_tc_long);
    r->add_in_arg() <<= CORBA::Long(2);
    r->add_in_arg() <<= CORBA::Long(3);
    r->invoke();
    CORBA::Long v = 0;
    EXPECT_TRUE(r->return_value() >>= v);
    EXPECT_EQ(v, 5);
    // A's operation never ran; B's did, after the forward.
    EXPECT_TRUE(sa.ops.empty());
    EXPECT_EQ(sb.ops, std::vector<std::string>({"add"}));
    EXPECT_EQ(receiver.ops, std::vector<std::string>({"add", "add"}));
    EXPECT_EQ(oa->calls, std::vector<std::string>({A_ID, B_ID}));
    EXPECT_TRUE(a->_is_forwarded());
    // The reference still remembers its new target after the call, so the forward is undone before
    // teardown.
    a->_unforward();
}

TEST_F(Dsi, ReceiveRequestRefuses)
{
    PInterceptor::PI::S_server_req_int_.push_back(&receiver);
    receiver.refuse = true;
    CORBA::Request_var r = call("add", CORBA::_tc_long);
    r->add_in_arg() <<= CORBA::Long(2);
    r->add_in_arg() <<= CORBA::Long(3);
    try {
        r->invoke();
        ADD_FAILURE();
    } catch (CORBA::NO_PERMISSION &e) {
        EXPECT_EQ(e.minor(), 3u);
    }
    EXPECT_TRUE(sa.ops.empty());
    // The servant was entered, and its own params() call reported the refusal. A servant must
    // therefore stop when params() fails, or it would run a refused operation.
    EXPECT_EQ(sa.params_failed, 1);
    // The interceptor that raised the exception still gets the closing send_exception call.
    EXPECT_EQ(receiver.exceptions, 1);
}

TEST_F(Dsi, InterceptedCallRuns)
{
    PInterceptor::PI::S_server_req_int_.push_back(&receiver);
    CORBA::Request_var r = call("add", CORBA::_tc_long);
    r->add_in_arg() <<= CORBA::Long(20);
    r->add_in_arg() <<= CORBA::Long(22);
    r->invoke();
    CORBA::Long v = 0;
    EXPECT_TRUE(r->return_value() >>= v);
    EXPECT_EQ(v, 42);
    EXPECT_EQ(receiver.ops, std::vector<std::string>({"add"}));
    EXPECT_EQ(receiver.replies, 1);
}

// Creating an object is enough to have its hooks called; the test below does no separate
// registration.
struct ServerHooks : Interceptor::ServerInterceptor {
    std::vector<std::string> trace;
    std::string abort_at;
    ServerHooks() : ServerInterceptor(10) {}
    // Logs the hook before deciding, so an aborting hook still shows in the trace. A null request
    // adds "?" to the entry, as in "init?", which breaks the expected trace. The reference from
    // request() belongs to this method and is released here.
    Interceptor::Status hit(const char *hook, Interceptor::LWServerRequest_ptr r)
    {
        CORBA::ServerRequest_ptr q = r->request();
        trace.push_back(std::string(hook) + (q ? "" : "?"));
        CORBA::release(q);
        return abort_at == hook ? Interceptor::STATUS_ABORT : Interceptor::STATUS_CONTINUE;
    }
    Interceptor::Status initialize_request(Interceptor::LWServerRequest_ptr r,
                                           CORBA::Environment *) override
    {
        return hit("init", r);
    }
    Interceptor::Status after_unmarshal(Interceptor::LWServerRequest_ptr r,
                                        CORBA::Environment *) override
    {
        return hit("after", r);
    }
    Interceptor::Status before_marshal(Interceptor::LWServerRequest_ptr r,
                                       CORBA::Environment *) override
    {
        return hit("before", r);
    }
    Interceptor::Status finish_request(Interceptor::LWServerRequest_ptr r,
                                       CORBA::Environment *) override
    {
        return hit("finish", r);
    }
};

TEST_F(Dsi, OwnServerInterceptors)
{
    ServerHooks hooks;
    CORBA::Request_var r = call("add", CORBA::_tc_long);
    r->add_in_arg() <<= CORBA::Long(1);
    r->add_in_arg() <<= CORBA::Long(2);
    r->invoke();
    EXPECT_EQ(hooks.trace, std::vector<std::string>({"init", "after", "before", "finish"}));
    CORBA::Long v = 0;
    EXPECT_TRUE(r->return_value() >>= v);
    EXPECT_EQ(v, 3);

    // Refused before the arguments are read: the operation does not run,
    // the call is still answered, the ending hooks are skipped.
    hooks.trace.clear();
    hooks.abort_at = "after";
    // A void result is requested because the refused call writes none, and reading a long from the
    // reply would raise MARSHAL.
    CORBA::Request_var q = call("add", CORBA::_tc_void);
    q->add_in_arg() <<= CORBA::Long(1);
    q->add_in_arg() <<= CORBA::Long(2);
    q->invoke();
    // The single entry is from the first call, so the refused one added nothing.
    EXPECT_TRUE(sa.ops.size() == 1u);
    EXPECT_EQ(sa.params_failed, 1);
    EXPECT_EQ(hooks.trace, std::vector<std::string>({"init", "after"}));
    EXPECT_EQ(oa->statuses.back(), CORBA::InvOk);
}

}  // namespace
