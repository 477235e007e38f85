// The portable interceptors: point order on dynamic requests, flows kept
// per request, slots around up-calls, the adapter seam, IOR interception,
// the codec and the end of interceptors at ORB::destroy.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <dova/cdr.h>
#include <dova/dii.h>
#include <dova/ior.h>
#include <dova/minor.h>
#include <dova/orb.h>
#include <dova/pi.h>
#include <dova/policy.h>
#include <dova/typecode.h>

#include "interception.h"
#include "pi_impl.h"
#include "support/marshal_adapter.h"
#include "support/test_adapter.h"

namespace {

using namespace CORBA;
using PortableInterceptor::ClientRequestInfo_ptr;
using PortableInterceptor::ServerRequestInfo_ptr;

// One Log is shared by the interceptors of a test, so the position of an entry shows the order
// across them. Entries written by note() read tag, point and request id, as in
// "P:send_request:12". The type also serves as a plain list of strings for expected tags and ids.
typedef std::vector<std::string> Log;

// Records each client point it hears. Tests mostly keep it on the stack and register its bare
// address, so it has to outlive the requests made while it is registered.
struct Client : PortableInterceptor::ClientRequestInterceptor {
    Client(Log *l, const char *t) : log(l), tag(t) {}
    char *name() override { return string_dup(tag.c_str()); }
    void destroy() override { ++destroys; }
    void note(const char *pt, ClientRequestInfo_ptr ri)
    {
        log->push_back(tag + ":" + pt + ":" + std::to_string(ri->request_id()));
    }
    void send_request(ClientRequestInfo_ptr ri) override
    {
        note("send_request", ri);
        // The point is logged before the throw, so an interceptor that raises still shows up with
        // its own send_request.
        if (raise_in_send)
            throw TRANSIENT(3, COMPLETED_NO);
    }
    void send_poll(ClientRequestInfo_ptr ri) override { note("send_poll", ri); }
    void receive_reply(ClientRequestInfo_ptr ri) override { note("receive_reply", ri); }
    void receive_exception(ClientRequestInfo_ptr ri) override
    {
        note("receive_exception", ri);
        statuses.push_back(ri->reply_status());
    }
    void receive_other(ClientRequestInfo_ptr ri) override { note("receive_other", ri); }

    Log *log;
    std::string tag;
    bool raise_in_send = false;
    int destroys = 0;
    std::vector<int> statuses;
};

// Server counterpart of Client. send_reply also asks for ids and a policy and appends one entry to
// each of three lists, so equal indexes in adapter_ids, object_ids and policies belong to the same
// reply.
struct Server : PortableInterceptor::ServerRequestInterceptor {
    Server(Log *l, const char *t) : log(l), tag(t) {}
    char *name() override { return string_dup(""); }
    void destroy() override {}
    void note(const char *pt, ServerRequestInfo_ptr ri)
    {
        log->push_back(tag + ":" + pt + ":" + std::to_string(ri->request_id()));
    }
    void receive_request_service_contexts(ServerRequestInfo_ptr ri) override
    {
        note("rrsc", ri);
        // Zero leaves the slots alone, which suits the tests that reserve none. Otherwise the
        // value depends on the request: with slot_value 1000, request 5 stores 1005, so the slots
        // of two requests can be told apart. Slot 0 has to be reserved first through
        // S_max_slot_id_.
        if (slot_value) {
            Any v;
            v <<= Long(slot_value + Long(ri->request_id()));
            ri->set_slot(0, v);
        }
    }
    void receive_request(ServerRequestInfo_ptr ri) override { note("receive_request", ri); }
    void send_reply(ServerRequestInfo_ptr ri) override
    {
        note("send_reply", ri);
        OctetSeq_var a = ri->adapter_id();
        OctetSeq_var o = ri->object_id();
        // An octet sequence has no terminating zero, so the string is built from pointer and
        // length. An empty id becomes an empty string.
        adapter_ids.push_back(std::string(reinterpret_cast<const char *>(a->get_buffer()),
                                          a->length()));
        object_ids.push_back(std::string(reinterpret_cast<const char *>(o->get_buffer()),
                                         o->length()));
        try {
            // Only a policy that is really returned counts as true. A null result and an
            // INV_POLICY both record false, but the exception must also carry the PIServerPolicy
            // minor code.
            Policy_var p = ri->get_server_policy(7777);
            policies.push_back(p.in() != nullptr);
        } catch (const INV_POLICY &e) {
            EXPECT_EQ(DOVA::Minor::PIServerPolicy, e.minor());
            policies.push_back(false);
        }
    }
    void send_exception(ServerRequestInfo_ptr ri) override { note("send_exception", ri); }
    void send_other(ServerRequestInfo_ptr ri) override { note("send_other", ri); }

    Log *log;
    std::string tag;
    Long slot_value = 0;
    std::vector<std::string> adapter_ids, object_ids;
    std::vector<bool> policies;
};

class PortableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        int argc = 0;
        char *argv[1] = {nullptr};
        orb = ORB_init(argc, argv, "");
    }
    void TearDown() override
    {
        // These lists are static, so they outlive the fixture and its ORB, while the interceptors
        // they name mostly were locals of the finished test body. Emptying them keeps one test's
        // interceptors out of the next. S_pfmap_ and S_initializers_ are not reset here: a test
        // that fills them has to clean them itself.
        PInterceptor::PI::S_client_req_int_.clear();
        PInterceptor::PI::S_server_req_int_.clear();
        PInterceptor::PI::S_ior_interceptors_.clear();
        PInterceptor::PI::S_max_slot_id_ = 0;
        PInterceptor::PI::S_destroyed_.clear();
        release(orb);
    }
    // Puts the interceptor straight into the static list without an ORBInitializer. It can
    // therefore be called between two requests of one ORB, which the out-of-order tests rely on.
    static void add(Client *c) { PInterceptor::PI::S_client_req_int_.push_back(c); }
    static void add(Server *s) { PInterceptor::PI::S_server_req_int_.push_back(s); }

    ORB_ptr orb = nullptr;
    Log log;
};

// ------------------------------------------------------- dynamic requests

TEST_F(PortableTest, DynamicRequestsRunTheClientPointsInOrder)
{
    dovatest::TestAdapter oa(orb, "t", true);
    Object_var target = dovatest::make_ref("IDL:test/T:1.0");
    Client p(&log, "P"), q(&log, "Q"), r(&log, "R");
    add(&p);
    add(&q);
    add(&r);
    Request_var req = target->_request("op");
    req->set_return_type(_tc_boolean);
    req->invoke();
    ASSERT_EQ(6u, log.size());
    // The id is read from the first entry, so the test does not depend on a particular number:
    // "R:send_request:12" gives "12". The length assertion before it guarantees that log[0]
    // exists.
    std::string id = log[0].substr(log[0].rfind(':') + 1);
    // The interceptors nest. Registered as P, Q, R, they start from the last to the first and end
    // from the first to the last, so P is innermost. The common id shows that all six entries
    // belong to one request.
    EXPECT_EQ((Log{"R:send_request:" + id, "Q:send_request:" + id, "P:send_request:" + id,
                   "P:receive_reply:" + id, "Q:receive_reply:" + id, "R:receive_reply:" + id}),
              log);

    // Q raises: R completed and hears the exception, P is never called.
    log.clear();
    q.raise_in_send = true;
    Request_var req2 = target->_request("op");
    EXPECT_THROW(req2->invoke(), TRANSIENT);
    ASSERT_EQ(3u, log.size());
    // find() returning 0 is a prefix test, which leaves out the id of this second request. The
    // count of three is what proves that P heard nothing and that Q got no ending point.
    EXPECT_EQ(0u, log[0].find("R:send_request"));
    EXPECT_EQ(0u, log[1].find("Q:send_request"));
    EXPECT_EQ(0u, log[2].find("R:receive_exception"));
    // r.statuses holds one entry because the first request ended with a reply and added none.
    EXPECT_EQ(std::vector<int>{PortableInterceptor::SYSTEM_EXCEPTION}, r.statuses);
    // A request stopped by an interceptor must not leave its invocation record behind in the ORB.
    EXPECT_EQ(0u, orb->pending_records());
}

TEST_F(PortableTest, OneWayDynamicRequestEndsWithReceiveOther)
{
    dovatest::TestAdapter oa(orb, "t", true);
    Object_var target = dovatest::make_ref("IDL:test/T:1.0");
    Client c(&log, "C");
    add(&c);
    Request_var req = target->_request("op");
    req->send_oneway();
    ASSERT_EQ(2u, log.size());
    // Both points of the oneway are expected to report request id 0.
    EXPECT_EQ("C:send_request:0", log[0]);
    EXPECT_EQ("C:receive_other:0", log[1]);
}

// Deferred calls collected in the opposite order once ended over another
// request's interceptors: each attempt now keeps its own flow.
TEST_F(PortableTest, DeferredDynamicRequestsCollectedOutOfOrder)
{
    dovatest::TestAdapter oa(orb, "t", true, dovatest::TestAdapter::AnswerLater);
    Object_var target = dovatest::make_ref("IDL:test/T:1.0");
    Client a(&log, "A");
    add(&a);
    Request_var r1 = target->_request("op");
    r1->set_return_type(_tc_boolean);
    r1->send_deferred();
    Client b(&log, "B");
    add(&b);  // only the second request knows B
    Request_var r2 = target->_request("op");
    r2->set_return_type(_tc_boolean);
    r2->send_deferred();
    // r2 was started last but is collected first. A flow shared between requests would pair the
    // wrong interceptors with these endings.
    r2->get_response();
    r1->get_response();
    std::vector<std::string> ends;
    // Keeps only the ending points and cuts them down to the tag: "B:receive_reply:4" becomes "B",
    // and send_request entries drop out.
    for (auto &l : log)
        if (l.find("receive_") != std::string::npos)
            ends.push_back(l.substr(0, l.find(':')));
    // r2: A and B, r1: A alone.
    EXPECT_EQ((Log{"A", "B", "A"}), ends);
}

// ------------------------------------------------------------ server side

// Held requests answered out of order once ran their ending points over
// the interceptors of the other request.
TEST_F(PortableTest, HeldServerRequestsAnsweredOutOfOrder)
{
    dovatest::TestAdapter oa(orb, "t", true, dovatest::TestAdapter::NoAnswer);
    Object_var target = new Object;
    Server x(&log, "X");
    add(&x);
    dovatest::TestRequest *q1 = new dovatest::TestRequest("op");
    ORBInvokeRec *rec1 = orb->invoke_async(target.in(), q1, nullptr);
    Server y(&log, "Y");
    add(&y);
    dovatest::TestRequest *q2 = new dovatest::TestRequest("op");
    ORBInvokeRec *rec2 = orb->invoke_async(target.in(), q2, nullptr);
    // The ids are copied into strings before the requests are answered, so the expected log does
    // not need the records later.
    const std::string i1 = std::to_string(rec1->id()), i2 = std::to_string(rec2->id());
    // Pending requests are held in order of arrival. Reversing them makes the second request
    // finish first.
    std::reverse(oa.pending.begin(), oa.pending.end());
    oa.answer_pending();
    // Request 1 arrived when only X was registered, so it starts and ends with X alone. Request 2
    // starts with Y, then X, and ends with X, then Y. Its two replies come first because of the
    // reversal, and Y must not appear with i1.
    EXPECT_EQ((Log{"X:rrsc:" + i1, "Y:rrsc:" + i2, "X:rrsc:" + i2, "X:send_reply:" + i2,
                   "Y:send_reply:" + i2, "X:send_reply:" + i1}),
              log);
    Object_ptr o;
    ORBRequest *r;
    Short ad;
    orb->get_invoke_reply(rec1, o, r, ad);
    orb->get_invoke_reply(rec2, o, r, ad);
    release(q1);
    release(q2);
}

// A request served while a servant waits on an outgoing call once left its
// slots in the current: the waiting servant then saw another request's.
TEST_F(PortableTest, SlotsComeBackAfterANestedUpCall)
{
    // One slot has to exist before the server interceptor calls set_slot(0). The current itself
    // gets a sequence with one default Any, which is the state the last check expects to find
    // again.
    PInterceptor::PI::S_max_slot_id_ = 1;
    PortableInterceptor::SlotSeq one;
    one.length(1);
    PInterceptor::Current_impl *cur = PInterceptor::pi_current(orb);
    cur->slots(one);
    dovatest::TestAdapter oa(orb, "t", true, dovatest::TestAdapter::NoAnswer);
    Server s(&log, "S");
    s.slot_value = 1000;
    add(&s);
    Object_var target = new Object;
    dovatest::TestRequest *qa = new dovatest::TestRequest("a");
    ORBInvokeRec *ra = orb->invoke_async(target.in(), qa, nullptr);
    Object_ptr obj = Object::_duplicate(target.in());
    Exception *ex = nullptr;
    // The slot was stored on the request at its rrsc point, during invoke_async. After this call
    // the current must show it, as a servant running for request a would see it.
    ASSERT_EQ(DOVA::ReceiveContinue,
              DOVA::run_receive_request(ra, &oa, obj, qa, DOVA::ServerArgs(), ex));
    // Gives -1 when the slot holds no Long. That cannot be mistaken for a request's value, which
    // is 1000 plus its id.
    auto slot = [&]() {
        Any_var v = cur->get_slot(0);
        Long l = -1;
        return (*v >>= l) ? l : Long(-1);
    };
    const Long mine = Long(1000 + ra->id());
    EXPECT_EQ(mine, slot());

    // The servant of a waits; b arrives and is served completely.
    dovatest::TestRequest *qb = new dovatest::TestRequest("b");
    ORBInvokeRec *rb = orb->invoke_async(target.in(), qb, nullptr);
    ASSERT_EQ(DOVA::ReceiveContinue,
              DOVA::run_receive_request(rb, &oa, obj, qb, DOVA::ServerArgs(), ex));
    EXPECT_EQ(Long(1000 + rb->id()), slot());
    // pending holds a and then b. Taking a out lets answer_pending() finish b alone, after which
    // the current must show a's value again. Request a is put back below and answered last.
    oa.pending.erase(oa.pending.begin());
    oa.answer_pending();
    EXPECT_EQ(mine, slot());

    oa.pending.push_back(ra);
    oa.answer_pending();
    EXPECT_EQ(-1, slot());  // the current's own again
    Object_ptr o;
    ORBRequest *r;
    Short ad;
    orb->get_invoke_reply(ra, o, r, ad);
    orb->get_invoke_reply(rb, o, r, ad);
    release(obj);
    release(qa);
    release(qb);
}

// An adapter with adapters of its own tells which one serves a target.
struct ChildAdapter : dovatest::TestAdapter, DOVA::InterceptedAdapter {
    ChildAdapter(ORB_ptr orb) : dovatest::TestAdapter(orb, "root", true) {}
    bool pi_target_ids(Object_ptr, OctetSeq &adapter_id, OctetSeq &object_id) override
    {
        fill(adapter_id, "root/child");
        fill(object_id, "obj-7");
        return true;
    }
    Policy_ptr pi_policy(Object_ptr, PolicyType type) override
    {
        // Null for another type and also for 7777 while no policy is set. Otherwise the caller
        // gets a reference of its own, and the member keeps the one it holds.
        return type == 7777 ? policy.in() ? Policy::_duplicate(policy.in()) : nullptr : nullptr;
    }
    static void fill(OctetSeq &s, const char *t)
    {
        // The length is set first so that the buffer has room for the copy. The terminating zero
        // is left out: "root/child" fills exactly 10 octets.
        s.length(ULong(strlen(t)));
        memcpy(s.get_buffer(), t, strlen(t));
    }
    Policy_var policy;
};

// Exists only to give a policy type an entry in the factory map; the test needs no policy created
// by it.
struct NoFactory : PortableInterceptor::PolicyFactory {
    Policy_ptr create_policy(PolicyType, const Any &) override { return nullptr; }
};

// Every object outside the root adapter once showed the root's adapter id,
// an empty object id and the root's policies.
TEST_F(PortableTest, TheAdapterSuppliesIdsAndPolicies)
{
    Server s(&log, "S");
    add(&s);
    NoFactory nf;
    // The standard has get_server_policy raise INV_POLICY for a type without a registered factory,
    // so 7777 needs an entry before the adapter's answer can count. The map holds the address of a
    // local, hence the erase before the test ends.
    PInterceptor::PI::S_pfmap_[7777] = &nf;
    Object_var target = new Object;
    {
        // Each adapter has a block of its own, so ChildAdapter is gone before the plain one is
        // created and serves the same target.
        ChildAdapter oa(orb);
        DomainManager_var dm = orb->get_default_domain_manager();
        // Any policy will do here, because the interceptor checks only that it is not null.
        oa.policy = dm->get_domain_policy(DOVA::TRANSPORT_PREF_POLICY_TYPE);
        dovatest::TestRequest *q = new dovatest::TestRequest("op");
        Object_ptr t = target.in();
        orb->invoke(t, q, nullptr, TRUE);
        release(t);
        release(q);
    }
    {
        dovatest::TestAdapter plain(orb, "plain", true);
        dovatest::TestRequest *q = new dovatest::TestRequest("op");
        Object_ptr t = target.in();
        orb->invoke(t, q, nullptr, TRUE);
        release(t);
        release(q);
    }
    PInterceptor::PI::S_pfmap_.erase(7777);
    // The first entry of each list comes from ChildAdapter, the second from the plain adapter,
    // which falls back to its own name, an empty object id and no policy.
    EXPECT_EQ((Log{"root/child", "plain"}), s.adapter_ids);
    EXPECT_EQ((Log{"obj-7", ""}), s.object_ids);
    EXPECT_EQ((std::vector<bool>{true, false}), s.policies);
}

// ------------------------------------------------------------------ IORs

struct IORIcept : PortableInterceptor::IORInterceptor {
    explicit IORIcept(bool r) : raise(r) {}
    char *name() override { return string_dup(""); }
    void destroy() override {}
    void establish_components(PortableInterceptor::IORInfo_ptr info) override
    {
        ++calls;
        if (raise)
            throw NO_PERMISSION(0, COMPLETED_NO);
        IOP::TaggedComponent c;
        c.tag = 0x4444;
        c.component_data.length(3);
        c.component_data[0] = 1;
        c.component_data[1] = 2;
        c.component_data[2] = 3;
        info->add_ior_component(c);
        // The refusal is caught here so that it does not leave establish_components() as a failure
        // of this interceptor. Without an exception absent_minor stays 0.
        try {
            info->add_ior_component_to_profile(c, 4711);
        } catch (const BAD_PARAM &e) {
            absent_minor = e.minor();
        }
    }
    bool raise;
    int calls = 0;
    ULong absent_minor = 0;
};

TEST_F(PortableTest, IORInterceptorsAddComponentsToATemplate)
{
    IOR tmpl;
    // The template starts with a single profile that has no components, so whatever is found in it
    // later came from the interceptors.
    tmpl.add_profile(new DOVA::MultiCompProfile(MultiComponent()));
    IORIcept bad(true), good(false);
    PInterceptor::PI::S_ior_interceptors_.push_back(&bad);
    PInterceptor::PI::S_ior_interceptors_.push_back(&good);
    DOVA::establish_components(&tmpl, nullptr);
    EXPECT_EQ(1, bad.calls);  // raised, and the next one still ran
    EXPECT_EQ(1, good.calls);
    EXPECT_EQ(DOVA::Minor::PINoIORProfile, good.absent_minor);
    MultiComponent *mc = tmpl.get_profile(0)->components();
    ASSERT_NE(nullptr, mc);
    // One component in all: the raising interceptor added none, and the refused call for the
    // absent profile left no second copy.
    ASSERT_EQ(1u, mc->size());
    EXPECT_EQ(0x4444u, mc->get_component(0)->id());
}

// ----------------------------------------------------------------- codec

class CodecTest : public PortableTest {
protected:
    // Makes a CDR encapsulation codec for GIOP 1.minor. The caller owns the result and holds it in
    // a Codec_var.
    IOP::Codec_ptr codec(Octet minor)
    {
        Object_var o = orb->resolve_initial_references("CodecFactory");
        IOP::CodecFactory_var f = IOP::CodecFactory::_narrow(o.in());
        IOP::Encoding e;
        e.format = IOP::ENCODING_CDR_ENCAPS;
        e.major_version = 1;
        e.minor_version = minor;
        return f->create_codec(e);
    }
};

TEST_F(CodecTest, FactoryKnowsGiop10To12)
{
    Object_var o = orb->resolve_initial_references("CodecFactory");
    IOP::CodecFactory_var f = IOP::CodecFactory::_narrow(o.in());
    ASSERT_NE(nullptr, f.in());
    struct Case {
        // Formats and versions are varied separately: 1.3 and 2.0 fail on the version with a valid
        // format, while the last row has a good version and fails on the format alone.
        Short format;
        Octet major, minor;
        bool known;
    } cases[] = {{0, 1, 0, true}, {0, 1, 1, true}, {0, 1, 2, true},
                 {0, 1, 3, false}, {0, 2, 0, false}, {1, 1, 2, false}};
    for (const Case &c : cases) {
        IOP::Encoding e;
        e.format = c.format;
        e.major_version = c.major;
        e.minor_version = c.minor;
        if (c.known) {
            IOP::Codec_var k = f->create_codec(e);
            EXPECT_NE(nullptr, k.in());
        } else {
            EXPECT_THROW(f->create_codec(e), IOP::CodecFactory::UnknownEncoding);
        }
    }
}

TEST_F(CodecTest, EncodesAndDecodes)
{
    IOP::Codec_var c = codec(2);
    Any one;
    one <<= Long(1);
    OctetSeq_var v = c->encode_value(one);
    // One octet for the byte order, three of padding to align the long on 4, and four for the
    // value make 8. In little endian the low octet of the value 1 comes first, at index 4.
    ASSERT_EQ(8u, v->length());
    EXPECT_EQ(1, (*v)[0]);  // little endian
    EXPECT_EQ(1, (*v)[4]);
    // encode_value() writes no type, so the decoder has to be told it. encode() puts the type code
    // in front of the value, and decode() below needs nothing else.
    Any_var back = c->decode_value(v.in(), _tc_long);
    Long l = 0;
    EXPECT_TRUE(*back >>= l);
    EXPECT_EQ(1, l);

    OctetSeq_var w = c->encode(one);
    Any_var back2 = c->decode(w.in());
    l = 0;
    EXPECT_TRUE(*back2 >>= l);
    EXPECT_EQ(1, l);

    OctetSeq empty;
    EXPECT_THROW(c->decode(empty), IOP::Codec::FormatMismatch);
    // The constructor argument only reserves room, so the length is still set separately. The
    // single octet is a valid byte order mark with no type code behind it, whereas the empty
    // sequence lacks even the mark.
    OctetSeq only(1);
    only.length(1);
    only[0] = 1;
    EXPECT_THROW(c->decode(only), IOP::Codec::FormatMismatch);
}

// A wide string nested inside an any cannot be written before GIOP 1.2;
// the codec once reported success with a broken encapsulation.
TEST_F(CodecTest, WideValuesBeforeGiop12AreRefused)
{
    Any ws;
    ws <<= L"wide";
    Any outer;
    outer <<= ws;
    for (Octet minor : {Octet(0), Octet(1)}) {
        IOP::Codec_var c = codec(minor);
        // The wide string is tried directly and inside another any. In the nested cases the outer
        // type is just any, so the refusal has to come from the contents.
        EXPECT_THROW(c->encode(ws), IOP::Codec::InvalidTypeForEncoding);
        EXPECT_THROW(c->encode(outer), IOP::Codec::InvalidTypeForEncoding);
        EXPECT_THROW(c->encode_value(outer), IOP::Codec::InvalidTypeForEncoding);
    }
    IOP::Codec_var c12 = codec(2);
    OctetSeq_var ok = c12->encode(outer);
    EXPECT_GT(ok->length(), 8u);
}

// ------------------------------------------------------------ destroy

struct AddClient : PortableInterceptor::ORBInitializer {
    Client *client;
    bool once = true;
    void pre_init(PortableInterceptor::ORBInitInfo_ptr info) override
    {
        if (once)
            info->add_client_request_interceptor(client);
        once = false;
    }
    void post_init(PortableInterceptor::ORBInitInfo_ptr) override {}
};

// After ORB::destroy the destroyed interceptors stayed registered and were
// called for the next ORB's requests.
TEST_F(PortableTest, NoInterceptorRunsAfterItsDestroy)
{
    orb->destroy();
    release(orb);
    // If a step before the next assignment throws, TearDown releases a nil reference, which CORBA
    // allows, and not the ORB already released here.
    orb = nullptr;
    // Lives on the heap with a reference held until the end, because its counters are read after
    // the first ORB has destroyed it.
    Client *c = new Client(&log, "C");
    AddClient init;
    init.client = c;
    PortableInterceptor::register_orb_initializer(&init);
    int argc = 0;
    char *argv[1] = {nullptr};
    ORB_var first = ORB_init(argc, argv, "");
    first->destroy();
    EXPECT_EQ(1, c->destroys);
    orb = ORB_init(argc, argv, "");
    // The list holds the address of a local initializer and TearDown does not empty it. It is
    // cleared only after the second ORB_init, so that both ORBs are created with the initializer
    // registered.
    PInterceptor::PI::S_initializers_.clear();
    {
        dovatest::TestAdapter oa(orb, "t", true);
        Object_var target = dovatest::make_ref("IDL:test/T:1.0");
        Request_var req = target->_request("op");
        req->set_return_type(_tc_boolean);
        req->invoke();
    }
    // The first ORB made no requests, so a single entry would mean that the second one called the
    // destroyed interceptor. The count below must also stay at 1, as destroy() may not run twice.
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(1, c->destroys);
    release(c);
}

}  // namespace
