// The library's own interceptor families: priority lists, chain results,
// request handles with their service contexts and per-interceptor state.
#include <dova/buffer.h>
#include <dova/intercept.h>
#include <dova/static_request.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Interceptor;

namespace {

// Hooks append here in call order, so comparing a whole Trace checks both which hooks ran and in
// what order.
typedef std::vector<std::string> Trace;

// A client interceptor that records every hook and answers a set status.
struct Client : ClientInterceptor {
    // Borrowed from the test and often shared by several interceptors, which makes the order
    // between them visible. It must outlive the interceptor.
    Trace *trace;
    std::string name;
    // Read at each hook call, so a test can change the answer between two runs of a chain without
    // listing the interceptor again.
    Status answer = STATUS_CONTINUE;

    // Passing a priority to the base lists the interceptor at once; chains call it until it is
    // deactivated or destroyed.
    Client(Trace *t, const char *n, CORBA::ULong prio) : ClientInterceptor(prio), trace(t), name(n)
    {
    }
    // Without a priority the interceptor stays unlisted, and no chain calls it until activate().
    Client(Trace *t, const char *n) : trace(t), name(n) {}

    // Records before answering, so an interceptor that stops or aborts the chain still shows up in
    // the trace.
    Status hit(const char *hook)
    {
        trace->push_back(name + ":" + hook);
        return answer;
    }
    Status initialize_request(LWRequest_ptr, CORBA::Environment *) override
    {
        return hit("init");
    }
    Status after_marshal(LWRequest_ptr, CORBA::Environment *) override { return hit("after"); }
    Status before_unmarshal(LWRequest_ptr, CORBA::Environment *) override
    {
        return hit("before");
    }
    Status finish_request(LWRequest_ptr, CORBA::Environment *) override { return hit("finish"); }
    // Writes one byte, the first character of the name. Unlike input_message, this hook uses the
    // buffer, so a chain with a Client listed needs a real one here.
    Status output_message(CORBA::Buffer *b, CORBA::Environment *) override
    {
        // a change to the buffer is seen by the hooks after this one
        b->put1(name.c_str());
        return hit("out");
    }
    Status input_message(CORBA::Buffer *, CORBA::Environment *) override { return hit("in"); }
};

// Overrides two hooks only; the others run the base class defaults, which let the chain go on.
struct Server : ServerInterceptor {
    Trace *trace;
    Status answer = STATUS_CONTINUE;
    Server(Trace *t, CORBA::ULong prio) : ServerInterceptor(prio), trace(t) {}
    // Needs a real handle, because it asks it for the operation name. The returned string belongs
    // to the caller, and the String_var frees it.
    Status initialize_request(LWServerRequest_ptr r, CORBA::Environment *) override
    {
        CORBA::String_var op = r->operation();
        trace->push_back(std::string("init:") + op.in());
        return answer;
    }
    Status output_message(CORBA::Buffer *, CORBA::Environment *) override
    {
        trace->push_back("out");
        return answer;
    }
};

// Counts its own destruction, which shows the exact step at which the last reference to a context
// is dropped.
struct Counted : Context {
    int *dead;
    explicit Counted(int *d) : dead(d) {}
    ~Counted() override { ++*dead; }
};

// Interceptor lists are shared by the whole process, not held by the fixture. Tests therefore keep
// their interceptors as locals, which leave the lists at the end of the scope, while the trace
// they point to is still alive.
class InterceptTest : public ::testing::Test {
protected:
    Trace trace;
    CORBA::Environment env;
};

}  // namespace

TEST_F(InterceptTest, EmptyListsAnswerTrueAndMakeNoHandles)
{
    EXPECT_TRUE(ClientInterceptor::_idle());
    EXPECT_TRUE(ServerInterceptor::_idle());
    // Null requests are accepted here only because nothing is listed; with a listed client
    // interceptor the same call ends the process.
    EXPECT_TRUE(ClientInterceptor::_exec_initialize_request(nullptr, &env));
    EXPECT_TRUE(ClientInterceptor::_exec_after_marshal(nullptr, &env));
    EXPECT_TRUE(ClientInterceptor::_exec_before_unmarshal(nullptr, &env));
    EXPECT_TRUE(ClientInterceptor::_exec_finish_request(nullptr, &env));
    EXPECT_TRUE(ClientInterceptor::_exec_output_message(nullptr, &env));
    EXPECT_TRUE(ClientInterceptor::_exec_input_message(nullptr, &env));
    EXPECT_TRUE(ServerInterceptor::_exec_initialize_request(nullptr, &env));
    EXPECT_TRUE(ServerInterceptor::_exec_after_unmarshal(nullptr, &env));
    EXPECT_TRUE(ServerInterceptor::_exec_before_marshal(nullptr, &env));
    EXPECT_TRUE(ServerInterceptor::_exec_finish_request(nullptr, &env));
    EXPECT_TRUE(ServerInterceptor::_exec_input_message(nullptr, &env));
    EXPECT_TRUE(ServerInterceptor::_exec_output_message(nullptr, &env));
    EXPECT_TRUE(BOAInterceptor::_exec_restore(nullptr));
    EXPECT_TRUE(BOAInterceptor::_exec_create(nullptr));
    EXPECT_TRUE(BOAInterceptor::_exec_bind("IDL:X:1.0", OctetSeq()));
    EXPECT_TRUE(ConnInterceptor::_exec_client_connect("inet:127.0.0.1:1"));
    EXPECT_TRUE(ConnInterceptor::_exec_client_disconnect("inet:127.0.0.1:1"));

    ObjVar<CORBA::Object> target;
    CORBA::String_var op((const char *)"op");
    IOP::ServiceContextList svc;
    // With no interceptor listed there is nobody to show a request to, so the result is null
    // instead of a handle. The tests below list one before they ask for a handle.
    EXPECT_EQ(ClientInterceptor::_create_request(target, op, svc, nullptr), nullptr);
    EXPECT_EQ(ServerInterceptor::_create_request(nullptr, "op", svc, nullptr), nullptr);
}

TEST_F(InterceptTest, HighestPriorityFirstLatestOfEqualFirst)
{
    // Creation order differs from priority order, so listing has to sort. Both a5 and c5 have
    // priority 5, and c5, made later, goes ahead.
    Client a(&trace, "a5", 5), b(&trace, "b9", 9), c(&trace, "c5", 5);
    // The two ends of the unsigned range: compared as signed numbers, 4294967295 would sort below
    // 0 and run last.
    Client top(&trace, "max", 4294967295u), low(&trace, "zero", 0);
    EXPECT_FALSE(ClientInterceptor::_idle());
    EXPECT_TRUE(ClientInterceptor::_exec_input_message(nullptr, &env));
    EXPECT_EQ(trace, (Trace{"max:in", "b9:in", "c5:in", "a5:in", "zero:in"}));
}

TEST_F(InterceptTest, StopAndAbortEndTheChain)
{
    // Priorities 3, 2 and 1 make the run order match the names.
    Client first(&trace, "1", 3), second(&trace, "2", 2), third(&trace, "3", 1);
    ObjVar<CORBA::Object> target;
    CORBA::String_var op((const char *)"op");
    IOP::ServiceContextList svc;
    LWRequest_ptr h = ClientInterceptor::_create_request(target, op, svc, nullptr);
    ASSERT_NE(h, nullptr);

    // Stop ends the chain early but counts as success: the third interceptor is not called and the
    // result is still true.
    second.answer = STATUS_STOP;
    EXPECT_TRUE(ClientInterceptor::_exec_after_marshal(h, &env));
    EXPECT_EQ(trace, (Trace{"1:after", "2:after"}));

    trace.clear();
    second.answer = STATUS_CONTINUE;
    // Abort also ends the chain, but makes the result false. The second interceptor would
    // continue, yet it is never reached.
    first.answer = STATUS_ABORT;
    EXPECT_FALSE(ClientInterceptor::_exec_finish_request(h, &env));
    EXPECT_EQ(trace, (Trace{"1:finish"}));

    // a value outside the four counts as continue
    trace.clear();
    first.answer = Status(7);
    EXPECT_TRUE(ClientInterceptor::_exec_before_unmarshal(h, &env));
    EXPECT_EQ(trace, (Trace{"1:before", "2:before", "3:before"}));
    // The handle works on this test's own variables, so it is released while they still exist.
    CORBA::release(h);
}

TEST_F(InterceptTest, MessageHooksSeeEarlierChanges)
{
    // One buffer passes through both hooks: "x" has priority 2 and writes byte 0, then "y" writes
    // byte 1.
    Client first(&trace, "x", 2), second(&trace, "y", 1);
    CORBA::Buffer b;
    EXPECT_TRUE(ClientInterceptor::_exec_output_message(&b, &env));
    ASSERT_EQ(b.length(), 2u);
    EXPECT_EQ(b.data()[0], 'x');
    EXPECT_EQ(b.data()[1], 'y');
}

// The broken invariants stop the process (the message goes to standard
// output).
TEST_F(InterceptTest, ReservedStatusIsABrokenInvariant)
{
    // The statement runs in a child process, so the interceptor is listed only there and the lists
    // of this process stay empty.
    EXPECT_DEATH(
        {
            Client c(&trace, "r", 1);
            c.answer = STATUS_RESERVED;
            ClientInterceptor::_exec_input_message(nullptr, &env);
        },
        "");
    // Once an interceptor is listed, a request hook must get a handle; null is accepted only for
    // an empty list.
    EXPECT_DEATH(
        {
            Client c(&trace, "n", 1);
            ClientInterceptor::_exec_initialize_request(nullptr, &env);
        },
        "");
}

TEST_F(InterceptTest, ListingFollowsActivationAndLife)
{
    {
        Client idle(&trace, "idle");
        EXPECT_FALSE(idle.is_active());
        EXPECT_EQ(idle.prio(), 0u);
        EXPECT_TRUE(ClientInterceptor::_idle());
        idle.deactivate();  // not listed: nothing changes
        EXPECT_TRUE(ClientInterceptor::_idle());
        // Activation sets the priority as well as listing the interceptor: prio() goes from 0 to
        // 4.
        idle.activate(4);
        EXPECT_TRUE(idle.is_active());
        EXPECT_EQ(idle.prio(), 4u);
        EXPECT_FALSE(ClientInterceptor::_idle());
        idle.deactivate();
        EXPECT_TRUE(ClientInterceptor::_idle());
    }  // destructor after deactivate changes nothing
    EXPECT_TRUE(ClientInterceptor::_idle());

    {
        // activated twice without a deactivate: listed once, and gone with
        // the interceptor
        Client twice(&trace, "t", 1);
        // The constructor already listed it with priority 1. A second entry would show as a second
        // "t:in", and could stay behind as a dangling pointer after the destructor.
        twice.activate(8);
        EXPECT_TRUE(ClientInterceptor::_exec_input_message(nullptr, &env));
        EXPECT_EQ(trace, (Trace{"t:in"}));
    }
    EXPECT_TRUE(ClientInterceptor::_idle());
    EXPECT_TRUE(ClientInterceptor::_exec_input_message(nullptr, &env));
}

TEST_F(InterceptTest, ServiceContextsOfAHandle)
{
    // Listed only so that _create_request returns a handle; its hooks are not run here.
    Client c(&trace, "c", 1);
    ObjVar<CORBA::Object> target;
    CORBA::String_var op((const char *)"op");
    IOP::ServiceContextList svc;
    LWRequest_ptr h = ClientInterceptor::_create_request(target, op, svc, nullptr);
    ASSERT_NE(h, nullptr);

    OctetSeq d1, d2;
    d1.length(1);
    d1[0] = 1;
    d2.length(2);
    d2[0] = 2;
    d2[1] = 2;
    // The handle writes straight into svc, the caller's list, which now holds ids 1, 2 and 3 at
    // indexes 0, 1 and 2.
    h->set_service_context(1, 0, d1);
    h->set_service_context(2, 0, d1);
    h->set_service_context(3, 0, d1);
    ASSERT_EQ(svc.length(), 3u);

    h->set_service_context(2, 0, d2);  // replaced in place
    EXPECT_EQ(svc[1].context_id, 2u);
    EXPECT_EQ(svc[1].context_data, d2);
    // With 1 as the second argument an id that is already present is refused, and the old data
    // stays as it was.
    EXPECT_THROW(h->set_service_context(2, 1, d1), CORBA::NO_PERMISSION);
    EXPECT_EQ(svc[1].context_data, d2);

    // The caller owns the returned sequence and has to delete it.
    OctetSeq *got = h->get_service_context(2, 0);
    (*got)[0] = 99;
    EXPECT_EQ(svc[1].context_data, d2);  // a copy
    delete got;
    EXPECT_THROW(h->get_service_context(7, 0), CORBA::BAD_PARAM);

    EXPECT_TRUE(h->has_service_context(1));
    // The last entry moves into the gap: ids 1, 2, 3 become 3, 2. Order is not kept, so an index
    // found before a removal may be wrong after it.
    h->remove_service_context(1);
    ASSERT_EQ(svc.length(), 2u);
    EXPECT_EQ(svc[0].context_id, 3u);
    EXPECT_EQ(svc[1].context_id, 2u);
    EXPECT_FALSE(h->has_service_context(1));
    // Removing an id that is not in the list is no error and changes nothing.
    h->remove_service_context(1);
    EXPECT_EQ(svc.length(), 2u);
    // Id 2 now sits at the end, so there is nothing to move and the list only gets shorter.
    h->remove_service_context(2);  // the last entry
    ASSERT_EQ(svc.length(), 1u);
    EXPECT_EQ(svc[0].context_id, 3u);
    CORBA::release(h);
}

TEST_F(InterceptTest, PerInterceptorContexts)
{
    Client c(&trace, "c", 1);
    ObjVar<CORBA::Object> target;
    CORBA::String_var op((const char *)"op");
    IOP::ServiceContextList svc;
    LWRequest_ptr h = ClientInterceptor::_create_request(target, op, svc, nullptr);
    EXPECT_EQ(h->get_context(&c), nullptr);

    int dead = 0;
    // Each context starts with one reference, held by the test; the handle takes its own in
    // set_context.
    Counted *one = new Counted(&dead);
    Counted *two = new Counted(&dead);
    h->set_context(&c, one);
    h->set_context(&c, one);  // the same again: no extra reference
    // Gives up the test's reference. Only the handle's is left, so replacing the context below
    // must destroy it; an extra reference from the repeated call would keep dead at 0.
    one->destroy();
    EXPECT_EQ(dead, 0);  // the handle keeps it
    h->set_context(&c, two);
    EXPECT_EQ(dead, 1);  // the first is released
    // get_context adds a reference for the caller, hence the release after the check.
    Context_ptr got = h->get_context(&c);
    EXPECT_EQ(got, two);
    CORBA::release(got);
    two->destroy();
    EXPECT_EQ(dead, 1);
    CORBA::release(h);
    EXPECT_EQ(dead, 2);  // released with the handle
}

TEST_F(InterceptTest, HandlesChangeTheOwnersRequest)
{
    Client c(&trace, "c", 1);
    ObjVar<CORBA::Object> target(new CORBA::Object);
    CORBA::String_var op((const char *)"first");
    IOP::ServiceContextList svc;
    LWRequest_ptr h = ClientInterceptor::_create_request(target, op, svc, nullptr);

    CORBA::Object_ptr other = new CORBA::Object;
    // The handle changes the caller's variable itself, not a private copy of it.
    h->target(other);
    EXPECT_EQ(target.in(), other);  // the request goes there now
    h->target(other);               // the same again: no extra reference
    // Drops the test's reference; the object lives on through the one that target took.
    CORBA::release(other);
    // Returned with a reference of its own, which the caller must release.
    CORBA::Object_ptr t = h->target();
    EXPECT_EQ(t, other);
    CORBA::release(t);

    h->operation("second");
    EXPECT_STREQ(op.in(), "second");
    CORBA::String_var copy = h->operation();
    EXPECT_STREQ(copy.in(), "second");
    // Different pointers: the caller gets its own copy, which stays valid if the operation is
    // changed later.
    EXPECT_NE(copy.in(), op.in());

    EXPECT_EQ(h->request(), nullptr);  // made by a static request
    EXPECT_STREQ(h->_repoid(), "IDL:omg.org/Interceptor/LWRequest:1.0");
    // A successful narrow returns the same object with one more reference, so it needs its own
    // release. A failed one gives null, with nothing to release.
    LWRequest_ptr n = LWRequest::_narrow(h);
    EXPECT_EQ(n, h);
    CORBA::release(n);
    EXPECT_EQ(LWServerRequest::_narrow(h), nullptr);
    CORBA::release(h);
}

TEST_F(InterceptTest, ServerHandleKeepsItsOwnTargetAndOperation)
{
    Server s(&trace, 1);
    EXPECT_FALSE(ServerInterceptor::_idle());
    CORBA::Object_ptr obj = new CORBA::Object;
    IOP::ServiceContextList svc;
    std::string name = "op";
    LWServerRequest_ptr h = ServerInterceptor::_create_request(obj, name.c_str(), svc, nullptr);
    ASSERT_NE(h, nullptr);
    // Overwrites the text the handle was made from. The hook still reports "op" below, so the
    // handle must have copied it.
    name = "changed";
    CORBA::release(obj);  // the handle holds its own reference
    CORBA::Object_ptr t = h->target();
    EXPECT_NE(t, nullptr);
    CORBA::release(t);

    EXPECT_TRUE(ServerInterceptor::_exec_initialize_request(h, &env));
    EXPECT_EQ(trace, (Trace{"init:op"}));
    OctetSeq d;
    // Even empty data makes an entry, so the caller's list grows to 1.
    h->set_service_context(5, 0, d);
    EXPECT_EQ(svc.length(), 1u);  // the caller's list
    EXPECT_EQ(h->request(), nullptr);
    EXPECT_EQ(LWRequest::_narrow(h), nullptr);

    s.answer = STATUS_ABORT;
    EXPECT_FALSE(ServerInterceptor::_exec_initialize_request(h, &env));
    EXPECT_TRUE(ServerInterceptor::_exec_after_unmarshal(h, &env));  // default hook
    // Null is fine as the buffer because Server's hook ignores it; the false result comes from its
    // abort answer.
    EXPECT_FALSE(ServerInterceptor::_exec_output_message(nullptr, &env));
    CORBA::release(h);
}

namespace {

struct Init : InitInterceptor {
    Trace *trace;
    std::string name;
    Init(Trace *t, const char *n, CORBA::ULong prio) : InitInterceptor(prio), trace(t), name(n) {}
    Init(Trace *t, const char *n) : trace(t), name(n) {}
    // argc is a reference shared along the chain, so each hook sees what the earlier ones left. It
    // is not lowered below 1.
    Status initialize(CORBA::ORB_ptr, const char *orbid, int &argc, char **) override
    {
        trace->push_back(name + ":" + orbid);
        if (argc > 1)
            --argc;  // later hooks see the shortened count
        return STATUS_CONTINUE;
    }
};

// Made without a priority, so it joins the chain only through activate(). Its bind records the
// tag's length and then aborts.
struct Boa : BOAInterceptor {
    Trace *trace;
    Boa(Trace *t) : trace(t) {}
    Status bind(const char *repoid, const OctetSeq &tag) override
    {
        trace->push_back(std::string(repoid) + ":" + std::to_string(tag.length()));
        return STATUS_ABORT;
    }
};

// Overrides only the connect hook; disconnect keeps the default and leaves no trace.
struct Conn : ConnInterceptor {
    Trace *trace;
    Conn(Trace *t, CORBA::ULong prio) : ConnInterceptor(prio), trace(t) {}
    Status client_connect(const char *addr) override
    {
        trace->push_back(addr);
        return STATUS_ABORT;
    }
};

}  // namespace

TEST_F(InterceptTest, InitBoaAndConnectionChains)
{
    {
        Init a(&trace, "first", 0);
        Init b(&trace, "second", 0);
        Init unlisted(&trace, "unlisted");  // not run until activated
        int argc = 3;
        char *argv[] = {nullptr};
        EXPECT_TRUE(InitInterceptor::_exec_initialize(nullptr, "dova-local-orb", argc, argv));
        // the one made last runs first among equal priorities
        ASSERT_GE(trace.size(), 2u);
        std::vector<std::string> mine;
        for (const std::string &s : trace)
            if (s == "first:dova-local-orb" || s == "second:dova-local-orb")
                mine.push_back(s);
        EXPECT_EQ(mine, (Trace{"second:dova-local-orb", "first:dova-local-orb"}));
        // Two listed hooks each take one off: 3 becomes 2, then 1.
        EXPECT_LE(argc, 1);
        for (const std::string &s : trace)
            EXPECT_NE(s, "unlisted:dova-local-orb");

        InitInterceptor_ptr i = InitInterceptor::_narrow(&a);
        EXPECT_EQ(i, &a);
        CORBA::release(i);  // back to the one reference a holds itself
        EXPECT_EQ(ClientInterceptor::_narrow(&a), nullptr);
        EXPECT_EQ(ClientInterceptor::_narrow(nullptr), nullptr);
        EXPECT_STREQ(a._repoid(), "IDL:omg.org/Interceptor/InitInterceptor:1.0");
    }

    trace.clear();
    {
        Boa boa(&trace);
        // The chain is still empty, so bind is not called; a call would add "IDL:X:1.0:0" to the
        // trace checked below.
        EXPECT_TRUE(BOAInterceptor::_exec_bind("IDL:X:1.0", OctetSeq()));  // not activated
        boa.activate(0);
        OctetSeq tag;
        // The length is what reaches the trace, giving "IDL:X:1.0:3".
        tag.length(3);
        EXPECT_FALSE(BOAInterceptor::_exec_bind("IDL:X:1.0", tag));
        EXPECT_TRUE(BOAInterceptor::_exec_create(nullptr));  // default hook
        EXPECT_EQ(trace, (Trace{"IDL:X:1.0:3"}));
    }

    trace.clear();
    Conn conn(&trace, 2);
    EXPECT_FALSE(ConnInterceptor::_exec_client_connect("inet:127.0.0.1:4000"));
    // Succeeds although connect was aborted: each chain run is decided by its own hooks alone,
    // with no memory of an earlier abort.
    EXPECT_TRUE(ConnInterceptor::_exec_client_disconnect("inet:127.0.0.1:4000"));
    EXPECT_EQ(trace, (Trace{"inet:127.0.0.1:4000"}));
}
