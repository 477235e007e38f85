// Invocation records, message ids and the adapter protocol.
#include <gtest/gtest.h>

#include <dova/address.h>
#include <dova/dispatch.h>
#include <dova/except.h>
#include <dova/minor.h>
#include <dova/orb_excepts.h>
#include <dova/ior.h>
#include <dova/object.h>
#include <dova/orb.h>
#include <dova/pi.h>
#include <dova/policy.h>

#include "iiop.h"
#include "interception.h"
#include "pi_impl.h"
#include "select_dispatcher.h"
#include "support/test_adapter.h"

using dovatest::TestAdapter;
using dovatest::TestRequest;

namespace {

// Drives the ORB's invocation records from submission to collection. A test submits a request with
// invoke_async, bind_async or locate, a TestAdapter answers it at once, later or on demand, and
// the test then collects the outcome or cancels the record, after which the record pointer is
// dead. Leaks show up in two places: pending_records and the reference count of the request. The
// fixture gives each test its own ORB, target and request, and test-local adapters are destroyed
// before TearDown releases that ORB. The last tests add server interceptors through static
// registries, which have to be emptied again.
class InvokeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The command line is empty: argc is 0 and the single argv slot is null, so no option
        // reaches the ORB from here.
        int argc = 0;
        char *argv[1] = {nullptr};
        orb = new CORBA::ORB(argc, argv, "");
        target = new CORBA::Object();
        req = new TestRequest("op");
    }
    void TearDown() override
    {
        // The request and the target go first, while the ORB still exists.
        CORBA::release(req);
        CORBA::release(target);
        CORBA::release(orb);
    }

    // A reference with one IIOP profile at 127.0.0.1:port.
    static CORBA::Object_ptr remote_object(CORBA::UShort port)
    {
        // Nothing is freed here: the profile is handed to the IOR and the IOR to the object. The
        // caller owns the returned reference and keeps it in an Object_var.
        CORBA::IOR *ior = new CORBA::IOR;
        const CORBA::Octet key[] = {1, 2, 3};
        ior->add_profile(new DOVA::IIOPProfile(key, 3, DOVA::InetAddress("127.0.0.1", port)));
        return new CORBA::Object(ior);
    }

    CORBA::ORB_ptr orb = nullptr;
    CORBA::Object_ptr target = nullptr;
    // Starts with a reference count of 1, the fixture's own. Tests compare against that 1 to show
    // that no record still holds the request.
    TestRequest *req = nullptr;
};

// Ids 2 and 3 come from the counter, while 4 and 5 are given explicitly and do not advance it. The
// next automatic id therefore has to step over both.
TEST_F(InvokeTest, MessageIdsStartAtTwoAndSkipIdsInUse)
{
    TestAdapter oa(orb, "t", true, TestAdapter::NoAnswer);
    EXPECT_EQ(2u, orb->new_msgid());

    // The fast slot takes the first record; explicit ids 4 and 5 go into
    // the map, so the counter (now at 2) skips them.
    CORBA::ORBInvokeRec *r1 = orb->invoke_async(target, req, nullptr);
    // A record made beforehand with a chosen id is passed as the last argument. The call uses it
    // and returns that same record, as the lookup by id 4 shows further down.
    CORBA::ORBInvokeRec *r4 = orb->invoke_async(target, req, nullptr, CORBA::TRUE, nullptr,
                                                orb->new_orbid(4));
    CORBA::ORBInvokeRec *r5 = orb->invoke_async(target, req, nullptr, CORBA::TRUE, nullptr,
                                                orb->new_orbid(5));
    ASSERT_TRUE(orb->fast_slot_in_use());
    EXPECT_EQ(3u, r1->id());
    {
        dovatest::LogCapture log("Warning");
        // The counter tries 4, then 5, finds both taken and logs one warning for each, then
        // settles on 6. That gives the count of 2.
        EXPECT_EQ(6u, orb->new_msgid());
        EXPECT_EQ(2, log.count("Oops: msgid colision"));
    }
    EXPECT_EQ(r4, orb->get_orbid(4));
    EXPECT_EQ(r5, orb->get_orbid(5));
    // The adapter has held all three calls until now. They must be answered before their replies
    // are collected below.
    oa.answer_pending();
    CORBA::Object_ptr o;
    CORBA::ORBRequest *r;
    CORBA::Short ad;
    // Collecting a reply also removes its record, so the table is empty after the third one.
    for (CORBA::ORBInvokeRec *rec : {r1, r4, r5})
        EXPECT_EQ(CORBA::InvOk, orb->get_invoke_reply(rec, o, r, ad));
    EXPECT_EQ(0u, orb->pending_records());
}

// One record can sit in the fast slot, and calls made while it is occupied go into the map.
// Counting and lookup by id have to cover both places.
TEST_F(InvokeTest, FastSlotHoldsFirstOutstandingCallAndIsReused)
{
    TestAdapter oa(orb, "t", true, TestAdapter::NoAnswer);
    CORBA::ORBInvokeRec *a = orb->invoke_async(target, req, nullptr);
    CORBA::ORBInvokeRec *b = orb->invoke_async(target, req, nullptr);
    EXPECT_TRUE(orb->fast_slot_in_use());
    // One record in the fast slot plus one in the map.
    EXPECT_EQ(2u, orb->pending_records());
    EXPECT_EQ(a, orb->get_orbid(a->id()));
    EXPECT_EQ(b, orb->get_orbid(b->id()));

    oa.answer_pending();
    CORBA::Object_ptr o;
    CORBA::ORBRequest *r;
    CORBA::Short ad;
    // Collecting a empties the fast slot although b is still outstanding in the map, so the next
    // call can take the slot.
    orb->get_invoke_reply(a, o, r, ad);
    EXPECT_FALSE(orb->fast_slot_in_use());
    CORBA::ORBInvokeRec *c = orb->invoke_async(target, req, nullptr);
    EXPECT_TRUE(orb->fast_slot_in_use());
    // b was answered by the earlier round, so c is the call this one answers.
    oa.answer_pending();
    // b lives in the map. Collecting it must leave the slot alone, because c is in there now.
    orb->get_invoke_reply(b, o, r, ad);
    EXPECT_TRUE(orb->fast_slot_in_use());
    orb->get_invoke_reply(c, o, r, ad);
    EXPECT_EQ(0u, orb->pending_records());
}

TEST_F(InvokeTest, ImmediateAnswerCompletesRecordAndCollectingDeletesIt)
{
    TestAdapter oa(orb, "t", true);
    // invoke takes the target by reference and overwrites it. Working on a copy keeps the
    // fixture's pointer intact for TearDown.
    CORBA::Object_ptr t = target;
    EXPECT_EQ(CORBA::InvOk, orb->invoke(t, req, nullptr));
    EXPECT_EQ(nullptr, t);  // not forwarded
    EXPECT_TRUE(req->has_result());
    EXPECT_EQ(1, req->_refcnt());  // no record holds it any more
    EXPECT_EQ(0u, orb->pending_records());
    EXPECT_EQ(nullptr, orb->get_current_invoke_rec());
}

// With no adapter to ask, the ORB completes the record itself with a system exception. Even a
// one-way caller gets that record back and has to collect it, unlike a one-way call that an
// adapter took, which returns null.
TEST_F(InvokeTest, NoAdapterAnswersObjectNotExistAlsoForOneWay)
{
    for (CORBA::Boolean resp : {CORBA::TRUE, CORBA::FALSE}) {
        // A fresh request for each round, so the exception stored in the first round cannot
        // satisfy the checks of the second.
        TestRequest *r = new TestRequest("op");
        CORBA::ORBInvokeRec *rec = orb->invoke_async(target, r, nullptr, resp);
        ASSERT_NE(nullptr, rec);
        EXPECT_TRUE(rec->completed());
        CORBA::Object_ptr o;
        CORBA::ORBRequest *out;
        CORBA::Short ad;
        EXPECT_EQ(CORBA::InvSysEx, orb->get_invoke_reply(rec, o, out, ad));
        // The request handed back is the very one submitted, with the exception stored in it.
        EXPECT_EQ(r, out);
        EXPECT_EQ("IDL:omg.org/CORBA/OBJECT_NOT_EXIST:1.0", r->exception_id());
        EXPECT_EQ(DOVA::Minor::Unspecified, r->minor());
        EXPECT_EQ(0u, orb->pending_records());
        EXPECT_EQ(1, r->_refcnt());
        CORBA::release(r);
    }
}

// For this one operation a missing object is a valid answer, so the ORB replies TRUE with InvOk
// where other operations get OBJECT_NOT_EXIST.
TEST_F(InvokeTest, NonExistentOnUnknownObjectIsAnsweredByTheOrb)
{
    TestRequest *r = new TestRequest("_non_existent");
    CORBA::ORBInvokeRec *rec = orb->invoke_async(target, r, nullptr);
    CORBA::Object_ptr o;
    CORBA::ORBRequest *out;
    CORBA::Short ad;
    EXPECT_EQ(CORBA::InvOk, orb->get_invoke_reply(rec, o, out, ad));
    EXPECT_TRUE(r->has_result());
    EXPECT_EQ(CORBA::TRUE, r->result());

    // A request that cannot take the result gets MARSHAL.
    r->refuse_decode = true;
    // The same request is sent again, which is possible because its first record has been
    // collected.
    rec = orb->invoke_async(target, r, nullptr);
    EXPECT_EQ(CORBA::InvSysEx, orb->get_invoke_reply(rec, o, out, ad));
    EXPECT_EQ("IDL:omg.org/CORBA/MARSHAL:1.0", r->exception_id());
    CORBA::release(r);

    // With an adapter the adapter is asked.
    TestAdapter oa(orb, "t", true);
    r = new TestRequest("_non_existent");
    rec = orb->invoke_async(target, r, nullptr);
    orb->get_invoke_reply(rec, o, out, ad);
    // The count is 1 because the adapter was created after the two calls that the ORB answered on
    // its own.
    EXPECT_EQ(1, oa.invokes);
    CORBA::release(r);
}

TEST_F(InvokeTest, OneWayRecordsAreDeletedWhetherInFastSlotOrNot)
{
    TestAdapter oa(orb, "t", true, TestAdapter::NoAnswer);
    // A null return tells the caller that there is no record to collect. The next two checks
    // confirm that the slot is free and the request released.
    EXPECT_EQ(nullptr, orb->invoke_async(target, req, nullptr, CORBA::FALSE));
    EXPECT_FALSE(orb->fast_slot_in_use());
    EXPECT_EQ(1, req->_refcnt());

    // With the fast slot taken, the one-way record is a plain one.
    CORBA::ORBInvokeRec *held = orb->invoke_async(target, req, nullptr);
    EXPECT_EQ(nullptr, orb->invoke_async(target, req, nullptr, CORBA::FALSE));
    // One reference belongs to the fixture and one to the held record. A leaked one-way record
    // would make it 3.
    EXPECT_EQ(2, req->_refcnt());  // only the held record
    EXPECT_EQ(1u, orb->pending_records());
    // Two one-way calls and the held one all reached the adapter.
    EXPECT_EQ(3, oa.invokes);
    // The held call was not answered, so it is cancelled instead of collected, which drops its
    // reference to the request.
    orb->cancel(held);
    EXPECT_EQ(1, req->_refcnt());
    EXPECT_EQ(0u, orb->pending_records());
}

TEST_F(InvokeTest, AOneWayCallAnAdapterTookIsFreedWhenItsInvokeReturns)
{
    // Nothing waits for a one-way call, so an adapter need not answer it:
    // each such call once left its record in the table, the first one in
    // the fast slot for good.
    TestAdapter oa(orb, "t", true, TestAdapter::NoAnswer);
    oa.answer_oneways = false;
    // Three rounds cover both storage places: if records stayed behind, the first would occupy the
    // fast slot and the following ones the map.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(nullptr, orb->invoke_async(target, req, nullptr, CORBA::FALSE));
    EXPECT_EQ(3, oa.invokes);
    EXPECT_EQ(0u, orb->pending_records());
    EXPECT_FALSE(orb->fast_slot_in_use());
    EXPECT_EQ(1, req->_refcnt()) << "no record holds the request";
}

// The callback runs nested inside the outer invoke_async, in the middle of the adapter's own
// invoke. A cancel at that moment has to make the record unreachable by id yet keep its storage
// until the adapter returns, since the adapter still holds the pointer and will answer through it.
TEST_F(InvokeTest, ACancelDuringTheAdaptersCallLeavesTheRecordToItsAnswer)
{
    // The adapter cancelled is still in its up-call (which turns the
    // dispatcher, where the cancel and a second request come in).  The
    // record was once freed under it, the second request took its storage
    // and the first call's answer became the second's.
    TestAdapter busy(orb, "busy", true);
    busy.has_all = false;
    // Busy claims just this target, so the call on the other object made during the up-call goes
    // to the later adapter.
    busy.objects.insert(target);
    // Holds its answer back, so the second record is still open when the test checks that the
    // first answer did not complete it.
    TestAdapter later(orb, "later", true, TestAdapter::NoAnswer);
    CORBA::Object_var other = new CORBA::Object();
    TestRequest *req2 = new TestRequest("second");
    CORBA::ORBInvokeRec *second = nullptr;
    busy.during_invoke = [&](CORBA::ORBInvokeRec *rec) {
        // Cancels by id, from within the call that is still working on this record.
        orb->cancel(rec->id());
        second = orb->invoke_async(other.in(), req2, nullptr);
    };
    // Captured at Info because the message about the dropped answer is expected at that level. The
    // capture must exist before the call, since the answer arrives inside it.
    dovatest::LogCapture log("Info");
    EXPECT_EQ(nullptr, orb->invoke_async(target, req, nullptr)) << "cancelled: gone";
    ASSERT_NE(nullptr, second);
    EXPECT_FALSE(second->completed()) << "the first call's answer went nowhere";
    EXPECT_EQ(1, log.count("dropped answer for cancelled request"));
    // The one left is the second record.
    EXPECT_EQ(1u, orb->pending_records());
    // Back to the fixture's reference: the storage kept alive during the up-call is released once
    // the call is over.
    EXPECT_EQ(1, req->_refcnt()) << "the cancelled record is freed";

    later.answer_pending();
    CORBA::Object_ptr o;
    CORBA::ORBRequest *out;
    CORBA::Short ad;
    EXPECT_EQ(CORBA::InvOk, orb->get_invoke_reply(second, o, out, ad));
    EXPECT_EQ(req2, out);
    EXPECT_EQ(0u, orb->pending_records());
    CORBA::release(req2);
}

TEST_F(InvokeTest, WaitWithZeroTimeoutPollsWithoutTurningTheLoop)
{
    TestAdapter oa(orb, "t", true, TestAdapter::AnswerLater);
    int ticks = 0;
    // The probe for this test. It is registered with no delay, so any turn of the dispatcher would
    // raise ticks to 1.
    dovatest::TimerAction tick([&] { ++ticks; });
    CORBA::ORBInvokeRec *rec = orb->invoke_async(target, req, nullptr);
    orb->dispatcher()->tm_event(&tick, 0);
    // A timeout of 0 only looks at the record: it reports false and leaves the due timer unfired.
    EXPECT_FALSE(orb->wait(rec, 0));
    EXPECT_EQ(0, ticks);
    EXPECT_FALSE(rec->completed());

    // A timeout of -1 has no limit. Waiting now turns the dispatcher, which lets the adapter
    // deliver its postponed answer.
    EXPECT_TRUE(orb->wait(rec, -1));
    EXPECT_TRUE(rec->completed());
    CORBA::Object_ptr o;
    CORBA::ORBRequest *out;
    CORBA::Short ad;
    EXPECT_EQ(CORBA::InvOk, orb->get_invoke_reply(rec, o, out, ad));
}

TEST_F(InvokeTest, WaitTimesOutAndSurvivesCancelDuringTheWait)
{
    TestAdapter oa(orb, "t", true, TestAdapter::NoAnswer);
    CORBA::ORBInvokeRec *rec = orb->invoke_async(target, req, nullptr);
    // The time runs out with the record still open. The record stays valid and can be waited for
    // again.
    EXPECT_FALSE(orb->wait(rec, 20));

    // A callback of the loop cancels the record the caller waits for.
    CORBA::MsgId id = rec->id();
    // The callback captures a copy of the id, so it does not have to read the record when it runs.
    dovatest::TimerAction canceller([&] { orb->cancel(id); });
    orb->dispatcher()->tm_event(&canceller, 0);
    // The wait ends with true although no answer came: a record that has gone counts as finished.
    // After this line rec must not be used, since the cancel has removed it.
    EXPECT_TRUE(orb->wait(rec, -1));
    EXPECT_EQ(1, oa.cancels);
    EXPECT_EQ(0u, orb->pending_records());
}

// Adapters are asked in turn until one accepts. The first declines, so both counters reach 1 and
// the record remembers the second as its adapter.
TEST_F(InvokeTest, BindIsOfferedInOrderAndKeepsTheTakingAdapter)
{
    TestAdapter first(orb, "first", true, TestAdapter::NoAnswer);
    TestAdapter second(orb, "second", false, TestAdapter::NoAnswer);
    second.take_bind = true;
    CORBA::ObjectTag tag;
    CORBA::ORBInvokeRec *rec = orb->bind_async("IDL:X:1.0", tag, nullptr);
    EXPECT_EQ(1, first.binds);
    EXPECT_EQ(1, second.binds);
    EXPECT_EQ(&second, rec->oa());
    EXPECT_STREQ("IDL:X:1.0", rec->repoid());

    second.forward = target;
    // The object set as the adapter's forward travels with the answer and comes out of
    // get_bind_reply as the bound object.
    second.answer_pending();
    CORBA::Object_var obj;
    EXPECT_EQ(CORBA::LocHere, orb->get_bind_reply(rec, obj.out()));
    EXPECT_EQ(target, obj.in());

    // Nobody takes it: unknown, nil.
    second.take_bind = false;
    // Both adapters decline now, so the ORB completes the record before bind_async returns. It
    // must still be collected.
    rec = orb->bind_async("IDL:X:1.0", tag, nullptr);
    EXPECT_TRUE(rec->completed());
    EXPECT_EQ(CORBA::LocUnknown, orb->get_bind_reply(rec, obj.out()));
    EXPECT_EQ(nullptr, obj.in());
}

TEST_F(InvokeTest, BindByAddressStringSkipsBadAddresses)
{
    TestAdapter oa(orb, "t", true);
    oa.take_bind = true;
    oa.forward = target;
    // The unusable address comes first on purpose: the ORB has to warn about it and go on to the
    // second, where the bind succeeds.
    std::vector<std::string> addrs = {"nonsense:xyz", "local:"};
    orb->bindaddrs(addrs);
    dovatest::LogCapture log("Warning");
    CORBA::Object_var obj = orb->bind("IDL:X:1.0");
    EXPECT_EQ(target, obj.in());
    EXPECT_EQ(1, log.count("Warning: bad bind address: nonsense:xyz"));
}

// Cancelling must remove the record wherever it is stored, so that a reply looked up by id finds
// null, which answer_invoke has to tolerate.
TEST_F(InvokeTest, CancelledRecordIsGoneForALateAnswer)
{
    TestAdapter oa(orb, "t", true, TestAdapter::NoAnswer);
    for (bool in_fast_slot : {true, false}) {
        // In the second round this call occupies the fast slot first, which pushes the record
        // under test into the map.
        CORBA::ORBInvokeRec *other = in_fast_slot ? nullptr : orb->invoke_async(target, req, nullptr);
        CORBA::ORBInvokeRec *rec = orb->invoke_async(target, req, nullptr);
        CORBA::MsgId id = rec->id();
        // The adapter forgets its held calls, so it keeps no pointer to the record about to be
        // freed.
        oa.pending.clear();
        orb->cancel(id);
        EXPECT_EQ(nullptr, orb->get_orbid(id));
        // Only the pointer value is compared. The record has been cancelled and must not be
        // dereferenced.
        EXPECT_EQ(rec, oa.cancelled.back());
        // The late answer by id finds nothing and is dropped.
        orb->answer_invoke(orb->get_orbid(id), CORBA::InvOk, nullptr, req, 0);
        if (other)
            orb->cancel(other);
    }
    EXPECT_EQ(0u, orb->pending_records());
    // After both rounds just the fixture's reference is left, so neither the cancel nor the late
    // answer upset the count.
    EXPECT_EQ(1, req->_refcnt());
}

TEST_F(InvokeTest, ForwardReplacesTheTargetAndRedoDropsTheForward)
{
    TestAdapter oa(orb, "t", true);
    CORBA::Object_var fwd = remote_object(5000);
    oa.status = CORBA::InvForward;
    oa.forward = fwd.in();
    CORBA::Object_ptr t = target;
    EXPECT_EQ(CORBA::InvForward, orb->invoke(t, req, nullptr));
    EXPECT_EQ(fwd.in(), t);
    // The forward that came back through t is a reference the caller owns, so it is released here.
    // With InvOk t would have been nil.
    CORBA::release(t);

    // redo asks the same adapter again, after dropping the target's forward.
    // The forward names another process, so a remote adapter takes it.
    TestAdapter slow(orb, "slow", false, TestAdapter::NoAnswer);
    // The local adapter no longer claims every object, which leaves the forwarded call to the slow
    // one.
    oa.has_all = false;
    CORBA::Object_var r = remote_object(5001);
    target->_forward(r.in());
    CORBA::ORBInvokeRec *rec = orb->invoke_async(target, req, nullptr);
    ASSERT_EQ(&slow, rec->oa());
    // The request goes out a second time to the adapter stored in the record. No new adapter is
    // chosen, even though the target has lost its forward by then.
    orb->redo_request(rec);
    EXPECT_EQ(2, slow.invokes);
    EXPECT_FALSE(target->_is_forwarded());
    orb->cancel(rec);
}

// Both adapters claim every object, so locality alone decides who gets the call. It is judged by
// where the forward points, not by the original target.
TEST_F(InvokeTest, ALocalObjectForwardedElsewhereGoesToTheRemoteAdapter)
{
    // A local adapter's forward to another process was once sent back to that
    // same adapter, so the call bounced until its attempts ran out.
    TestAdapter local(orb, "local", true, TestAdapter::NoAnswer);
    TestAdapter remote(orb, "remote", false, TestAdapter::NoAnswer);
    local.has_all = true;
    remote.has_all = true;
    auto taker = [&]() {
        CORBA::ORBInvokeRec *rec = orb->invoke_async(target, req, nullptr);
        // Read before the cancel, because the record is gone afterwards.
        CORBA::ObjectAdapter *oa = rec->oa();
        orb->cancel(rec);
        return oa;
    };
    EXPECT_EQ(&local, taker());
    CORBA::Object_var elsewhere = remote_object(5002);
    // Port 5002 is not an address this ORB listens on, so the target now counts as remote.
    target->_forward(elsewhere.in());
    EXPECT_EQ(&remote, taker());
    target->_unforward();
    EXPECT_EQ(&local, taker());
}

// An IIOP proxy that counts the questions it is asked and sends nothing.
class QuietProxy : public DOVA::IIOPProxy {
public:
    explicit QuietProxy(CORBA::ORB_ptr orb) : DOVA::IIOPProxy(orb, 0x0102, 0) {}
    CORBA::Boolean has_object(CORBA::Object_ptr obj) override
    {
        ++asked;
        // Counts and then defers to the real check, so the proxy still chooses as it normally
        // would.
        return DOVA::IIOPProxy::has_object(obj);
    }
    CORBA::Boolean invoke(CORBA::ORBInvokeRec *, CORBA::Object_ptr, CORBA::ORBRequest *,
                          CORBA::Principal_ptr, CORBA::Boolean) override
    {
        // Accepts the call without answering it, so the record stays open until the test cancels
        // it.
        return CORBA::TRUE;
    }
    int asked = 0;
};

TEST_F(InvokeTest, TheProxyKeptForARemoteReferenceFollowsWhatDecidesIt)
{
    // The proxy's choice is kept on the reference; whatever could change
    // the choice must make the ORB choose again.
    auto *proxy = new QuietProxy(orb);
    TestAdapter local(orb, "local", true, TestAdapter::NoAnswer);
    // Would take any object judged local, so it wins as soon as the reference's address becomes
    // one of the server's own.
    local.has_all = true;
    CORBA::Object_var ref = remote_object(4100);
    auto taker = [&]() {
        CORBA::ORBInvokeRec *rec = orb->invoke_async(ref.in(), req, nullptr);
        CORBA::ObjectAdapter *oa = rec ? rec->oa() : nullptr;
        if (rec)
            orb->cancel(rec);
        return oa;
    };
    EXPECT_EQ(proxy, taker());
    EXPECT_EQ(proxy, taker());
    // Two calls, one question: the second used the choice kept on the reference.
    EXPECT_EQ(1, proxy->asked) << "the second call asks again";

    const CORBA::Octet key = 0;
    // The pointer is kept because the same profile is first added to the ORB's template and later
    // taken out. Removing it does not free it, so the test deletes it at the end.
    CORBA::IORProfile *mine =
        new DOVA::IIOPProfile(&key, 1, DOVA::InetAddress("127.0.0.1", 4100));
    // Carries a single profile with id 30001, which the proxy does not serve until a later step
    // registers that id.
    CORBA::IOR *other = new CORBA::IOR;
    other->add_profile(new DOVA::IIOPProfile(&key, 1, DOVA::InetAddress("127.0.0.1", 4101),
                                             CORBA::MultiComponent(), 0x0100, 30001));
    CORBA::Object_var odd = new CORBA::Object(other);
    struct Step {
        const char *what;
        std::function<void()> change;
        CORBA::Object_ptr target;
        // The adapter expected to get the call, or null when nobody should take it.
        CORBA::ObjectAdapter *taker;
    } steps[] = {
        {"the server listens at the reference's address",
         [&] { orb->ior_template()->add_profile(mine); }, ref.in(), &local},
        {"and stops listening there", [&] { orb->ior_template()->del_profile(mine); }, ref.in(),
         proxy},
        {"a reference of a profile id the proxy does not serve", [] {}, odd.in(), nullptr},
        {"the proxy serves that id", [&] { proxy->register_profile_id(30001); }, odd.in(), proxy},
        {"and serves it no more", [&] { proxy->unregister_profile_id(30001); }, odd.in(),
         nullptr},
        {"the proxy is gone", [&] { delete proxy; }, ref.in(), nullptr},
    };
    // The order of the rows matters. Each change builds on the state left by the row before, and
    // the proxy is deleted in the last one because earlier rows still use it.
    for (const Step &s : steps) {
        s.change();
        // The record is there even when no adapter takes the call: the ORB answers it itself and
        // its adapter is null.
        CORBA::ORBInvokeRec *rec = orb->invoke_async(s.target, req, nullptr);
        EXPECT_EQ(s.taker, rec->oa()) << s.what;
        orb->cancel(rec);
    }
    delete mine;
}

TEST_F(InvokeTest, ResultsThatCannotBeCopiedBecomeMarshal)
{
    TestAdapter oa(orb, "t", true, TestAdapter::NoAnswer);
    CORBA::ORBInvokeRec *rec = orb->invoke_async(target, req, nullptr);
    TestRequest *answering = new TestRequest("op");
    answering->refuse_copy = true;
    // The answer arrives in a different request object from the one submitted, so the result has
    // to be copied over. That copy fails, and the reported InvOk must turn into a system
    // exception.
    orb->answer_invoke(rec, CORBA::InvOk, nullptr, answering, 0);
    CORBA::Object_ptr o;
    CORBA::ORBRequest *out;
    CORBA::Short ad;
    EXPECT_EQ(CORBA::InvSysEx, orb->get_invoke_reply(rec, o, out, ad));
    // The exception is stored in the caller's request, not in the one the answer came with.
    EXPECT_EQ("IDL:omg.org/CORBA/MARSHAL:1.0", req->exception_id());
    CORBA::release(answering);
}

TEST_F(InvokeTest, RepeatedOrMismatchedAnswersAreDropped)
{
    TestAdapter oa(orb, "t", true, TestAdapter::NoAnswer);
    CORBA::ORBInvokeRec *rec = orb->invoke_async(target, req, nullptr);
    dovatest::LogCapture log("Warning");
    // An invoke record is not completed by a locate answer, so it stays open for the proper reply.
    orb->answer_locate(rec, CORBA::LocHere, nullptr, 0);  // wrong kind
    EXPECT_FALSE(rec->completed());
    orb->answer_invoke(rec, CORBA::InvOk, nullptr, req, 0);
    orb->answer_invoke(rec, CORBA::InvSysEx, nullptr, req, 0);  // a repeated reply
    // One warning for the locate answer and one for the repeated reply.
    EXPECT_EQ(2, log.count("Warning: dropped answer for request"));
    CORBA::Object_ptr o;
    CORBA::ORBRequest *out;
    CORBA::Short ad;
    // Still the first status: the repeated InvSysEx did not overwrite it.
    EXPECT_EQ(CORBA::InvOk, orb->get_invoke_reply(rec, o, out, ad));
}

TEST_F(InvokeTest, LocateAnswersAndUnknownWithoutAdapter)
{
    CORBA::Object_ptr t = target;
    EXPECT_EQ(CORBA::LocUnknown, orb->locate(t));
    EXPECT_EQ(nullptr, t);
    TestAdapter oa(orb, "t", true);
    // The first locate set t to nil, so it has to be pointed at the target again.
    t = target;
    EXPECT_EQ(CORBA::LocHere, orb->locate(t));
    EXPECT_EQ(1, oa.locates);
    EXPECT_EQ(0u, orb->pending_records());
}

TEST_F(InvokeTest, CallbackIsNotifiedOnceAfterTheAnswerIsStored)
{
    struct Cb : CORBA::ORBCallback {
        int n = 0;
        bool completed_when_told = false;
        CORBA::Boolean waitfor(CORBA::ORB_ptr, CORBA::ORBInvokeRec *, Event, CORBA::Long) override
        {
            return CORBA::FALSE;
        }
        void notify(CORBA::ORB_ptr, CORBA::ORBInvokeRec *rec, Event ev) override
        {
            ++n;
            // Records whether the answer was already visible at the moment of the call. A callback
            // that collects the reply from here depends on that order.
            completed_when_told = rec->completed() && ev == CbInvoke;
        }
    } cb;
    TestAdapter oa(orb, "t", true, TestAdapter::NoAnswer);
    // The callback lives on the stack and is declared before the record is made, so it outlasts
    // the record that refers to it.
    CORBA::ORBInvokeRec *rec = orb->invoke_async(target, req, nullptr, CORBA::TRUE, &cb);
    EXPECT_EQ(0, cb.n);
    oa.answer_pending();
    EXPECT_EQ(1, cb.n);
    EXPECT_TRUE(cb.completed_when_told);
    CORBA::Object_ptr o;
    CORBA::ORBRequest *out;
    CORBA::Short ad;
    // Notification does not consume the record. It still has to be collected.
    orb->get_invoke_reply(rec, o, out, ad);
}

// An object is local if at least one of its profiles matches an address in the ORB's template,
// host and port together. The remote adapter is created first, so creation order alone cannot
// explain a call that lands on the local one.
TEST_F(InvokeTest, LocalityFollowsSharedReachableAddresses)
{
    TestAdapter remote_oa(orb, "remote", false, TestAdapter::AnswerNow);
    TestAdapter local_oa(orb, "local", true, TestAdapter::AnswerNow);
    const CORBA::Octet key = 0;
    orb->ior_template()->add_profile(
        new DOVA::IIOPProfile(&key, 1, DOVA::InetAddress("127.0.0.1", 4000)));
    orb->ior_template()->add_profile(
        new DOVA::IIOPProfile(&key, 1, DOVA::InetAddress("127.0.0.9", 4000)));

    struct Case {
        std::vector<std::pair<const char *, CORBA::UShort>> profiles;
        bool local;
    } cases[] = {
        {{{"127.0.0.5", 1}, {"127.0.0.9", 4000}}, true},
        {{{"127.0.0.1", 4000}}, true},
        {{{"127.0.0.1", 4001}}, false},
        {{}, true},  // no profile at all
    };
    for (const Case &c : cases) {
        CORBA::IOR *ior = new CORBA::IOR;
        const CORBA::Octet k[] = {7, 7};
        for (auto &p : c.profiles)
            ior->add_profile(new DOVA::IIOPProfile(k, 2, DOVA::InetAddress(p.first, p.second)));
        CORBA::Object_var obj = new CORBA::Object(ior);
        // The counters run on over all cases, so each case looks at the increase: exactly one of
        // the two must have grown by 1.
        int before_local = local_oa.invokes, before_remote = remote_oa.invokes;
        CORBA::Object_ptr t = obj.in();
        orb->invoke(t, req, nullptr);
        EXPECT_EQ(c.local, local_oa.invokes == before_local + 1);
        EXPECT_EQ(!c.local, remote_oa.invokes == before_remote + 1);
    }
}

TEST_F(InvokeTest, ProfileIdsGoIntoTheDefaultTransportPreferences)
{
    orb->register_profile_id(30000);
    // Registering the same id again must not add a second entry, so 30000 shows up once in the
    // list below.
    orb->register_profile_id(30000);
    CORBA::DomainManager_var dm = orb->get_default_domain_manager();
    CORBA::Policy_var p = dm->get_domain_policy(1000);
    DOVAPolicy::TransportPrefPolicy_var tp = DOVAPolicy::TransportPrefPolicy::_narrow(p.in());
    ASSERT_NE(nullptr, tp.in());
    std::vector<CORBA::ULong> got;
    auto read = [&] {
        got.clear();
        // This sequence belongs to the policy and is not freed here. Fetching it on each read
        // shows later changes through the same policy object.
        DOVAPolicy::TransportPrefPolicy::ProfileTagSeq *s = tp->preferences_nocopy();
        for (CORBA::ULong i = 0; i < s->length(); ++i)
            got.push_back((*s)[i]);
    };
    read();
    EXPECT_EQ((std::vector<CORBA::ULong>{0, 20002, 20004, 20002, 20003, 20005, 30000}), got);
    // The id 20002 is in the list twice, and unregistering removes only the first entry: 0, 20002,
    // 20004, 20002 becomes 0, 20004, 20002.
    orb->unregister_profile_id(20002);
    // An id that is not in the list changes nothing.
    orb->unregister_profile_id(12345);
    read();
    EXPECT_EQ((std::vector<CORBA::ULong>{0, 20004, 20002, 20003, 20005, 30000}), got);
}

TEST_F(InvokeTest, ReplacingTheDispatcherMovesRegistrations)
{
    int fired = 0;
    dovatest::TimerAction t([&] { ++fired; });
    // Registered with the old dispatcher and not yet run. The new one has to take it over, or the
    // timer would be lost with the replacement.
    orb->dispatcher()->tm_event(&t, 0);
    orb->dispatcher(new DOVA::SelectDispatcher);
    orb->dispatcher(nullptr);  // keeps the one it has
    ASSERT_NE(nullptr, orb->dispatcher());
    orb->perform_work();
    EXPECT_EQ(1, fired);
}

TEST_F(InvokeTest, HintsNeedARecord)
{
    // A record that was made but not sent is enough to carry hints. It must be cancelled in the
    // end, since no reply will come for it.
    CORBA::ORBInvokeRec *rec = orb->new_orbid();
    int x = 0, y = 0;
    orb->set_request_hint(rec, &x);
    orb->set_invoke_hint(rec, &y);
    EXPECT_EQ(&x, orb->get_request_hint(rec));
    EXPECT_EQ(&y, orb->get_invoke_hint(rec));
    // The check runs in a child process, so the abort does not end the test run. The empty pattern
    // accepts whatever is printed.
    EXPECT_DEATH(orb->get_request_hint(nullptr), "");
    orb->cancel(rec);
}

// ------------------------------------------ server interception points

class ThrowingInterceptor : public PortableInterceptor::ServerRequestInterceptor {
public:
    enum What { Nothing, SysEx, UsrEx, Forward, Other };
    What at_contexts = Nothing;
    What at_send = Nothing;
    // Borrowed: the test that sets it keeps the reference alive.
    CORBA::Object_ptr fwd = nullptr;
    std::vector<std::string> points;
    // Filled at the ending points only, so it has fewer entries than points: a request that starts
    // and ends normally adds two points but one status.
    std::vector<PortableInterceptor::ReplyStatus> statuses;

    char *name() override { return CORBA::string_dup("thrower"); }
    void destroy() override { points.push_back("destroy"); }
    void receive_request_service_contexts(PortableInterceptor::ServerRequestInfo_ptr) override
    {
        // Noted before raising, so the visit is recorded even when this point refuses the request.
        points.push_back("rrsc");
        raise(at_contexts);
    }
    void receive_request(PortableInterceptor::ServerRequestInfo_ptr) override {}
    void send_reply(PortableInterceptor::ServerRequestInfo_ptr ri) override
    {
        points.push_back("send_reply");
        statuses.push_back(ri->reply_status());
        raise(at_send);
    }
    void send_exception(PortableInterceptor::ServerRequestInfo_ptr ri) override
    {
        points.push_back("send_exception");
        statuses.push_back(ri->reply_status());
    }
    void send_other(PortableInterceptor::ServerRequestInfo_ptr ri) override
    {
        points.push_back("send_other");
        statuses.push_back(ri->reply_status());
    }

private:
    void raise(What w)
    {
        switch (w) {
        case SysEx:
            throw CORBA::NO_PERMISSION(3, CORBA::COMPLETED_NO);
        case UsrEx:
            throw CORBA::Bounds();
        case Forward:
            throw PortableInterceptor::ForwardRequest(fwd, CORBA::FALSE);
        case Other:
            // Not a CORBA exception at all. The ORB has to turn it into the system exception
            // UNKNOWN.
            throw 42;
        case Nothing:
            break;
        }
    }
};

class InterceptedInvokeTest : public InvokeTest {
protected:
    void SetUp() override
    {
        InvokeTest::SetUp();
        // The list is static and holds a plain pointer to a member of this fixture. It must be
        // emptied in TearDown, or later tests would call into a destroyed interceptor.
        PInterceptor::PI::S_server_req_int_.push_back(&icept);
    }
    void TearDown() override
    {
        PInterceptor::PI::S_server_req_int_.clear();
        InvokeTest::TearDown();
    }
    ThrowingInterceptor icept;
};

// An exception at the first interception point ends the request before an adapter sees it. The
// kind of exception selects the status, and the caller gets a completed record even for a one-way
// call.
TEST_F(InterceptedInvokeTest, RefusalAtServiceContextsAnswersWithoutTheAdapter)
{
    TestAdapter oa(orb, "t", true);
    CORBA::Object_var fwd = remote_object(6000);
    icept.fwd = fwd.in();
    struct Case {
        ThrowingInterceptor::What what;
        CORBA::InvokeStatus status;
        const char *exid;
    } cases[] = {
        {ThrowingInterceptor::SysEx, CORBA::InvSysEx, "IDL:omg.org/CORBA/NO_PERMISSION:1.0"},
        {ThrowingInterceptor::UsrEx, CORBA::InvUsrEx, "IDL:omg.org/CORBA/Bounds:1.0"},
        {ThrowingInterceptor::Other, CORBA::InvSysEx, "IDL:omg.org/CORBA/UNKNOWN:1.0"},
        {ThrowingInterceptor::Forward, CORBA::InvForward, ""},
    };
    for (const Case &c : cases) {
        for (CORBA::Boolean resp : {CORBA::TRUE, CORBA::FALSE}) {
            icept.at_contexts = c.what;
            TestRequest *r = new TestRequest("op");
            CORBA::ORBInvokeRec *rec = orb->invoke_async(target, r, nullptr, resp);
            ASSERT_NE(nullptr, rec);  // the caller gets the answered record
            EXPECT_TRUE(rec->completed());
            // The counter is not reset between rounds, so it stays 0 through all eight of them.
            EXPECT_EQ(0, oa.invokes);
            // The forward case hands over a reference. The Object_var releases it at the end of
            // each round, and in the other cases it holds nil.
            CORBA::Object_var o;
            CORBA::ORBRequest *out;
            CORBA::Short ad;
            EXPECT_EQ(c.status, orb->get_invoke_reply(rec, o.out(), out, ad));
            EXPECT_EQ(c.exid, r->exception_id());
            if (c.status == CORBA::InvForward) {
                EXPECT_EQ(fwd.in(), o.in());
            }
            EXPECT_FALSE(orb->fast_slot_in_use());
            EXPECT_EQ(0u, orb->pending_records());
            EXPECT_EQ(1, r->_refcnt());
            CORBA::release(r);
        }
    }
}

TEST_F(InterceptedInvokeTest, EndingPointsRunWithTheirReplyStatus)
{
    TestAdapter oa(orb, "t", true);
    CORBA::Object_ptr t = target;
    EXPECT_EQ(CORBA::InvOk, orb->invoke(t, req, nullptr));
    // The adapter now answers with a system exception, which leads the second request to
    // send_exception instead of send_reply.
    oa.status = CORBA::InvSysEx;
    t = target;
    EXPECT_EQ(CORBA::InvSysEx, orb->invoke(t, req, nullptr));
    EXPECT_EQ((std::vector<std::string>{"rrsc", "send_reply", "rrsc", "send_exception"}),
              icept.points);
    // One entry per finished request: 0 noted at send_reply, 1 at send_exception.
    EXPECT_EQ((std::vector<PortableInterceptor::ReplyStatus>{0, 1}), icept.statuses);

    // An exception at send_reply replaces the answer; a forward there counts
    // as a user exception.
    oa.status = CORBA::InvOk;
    icept.at_send = ThrowingInterceptor::SysEx;
    t = target;
    // The adapter succeeded, yet the caller sees the exception thrown on the way back.
    EXPECT_EQ(CORBA::InvSysEx, orb->invoke(t, req, nullptr));
    EXPECT_EQ("IDL:omg.org/CORBA/NO_PERMISSION:1.0", req->exception_id());
    icept.at_send = ThrowingInterceptor::Forward;
    t = target;
    // A redirect is no longer honoured at this stage. The caller gets the ForwardRequest itself as
    // the user exception and no new target.
    EXPECT_EQ(CORBA::InvUsrEx, orb->invoke(t, req, nullptr));
    EXPECT_EQ("IDL:omg.org/PortableInterceptor/ForwardRequest:1.0", req->exception_id());
    EXPECT_EQ(0u, orb->pending_records());
}

TEST_F(InvokeTest, LocalRequestsNobodyObservesMakeNoRequestInformation)
{
    TestAdapter oa(orb, "t", true);
    CORBA::ORBInvokeRec *rec = orb->invoke_async(target, req, nullptr);
    ASSERT_NE(nullptr, rec);
    // The plain fixture registers no interceptor, so nobody would read the request information and
    // none is built.
    EXPECT_EQ(nullptr, rec->requestinfo());
    CORBA::Object_ptr o;
    CORBA::ORBRequest *out;
    CORBA::Short ad;
    EXPECT_EQ(CORBA::InvOk, orb->get_invoke_reply(rec, o, out, ad));
    EXPECT_EQ(1, oa.invokes);
}

// The core reaches the interceptors only through the layer installed in its
// seam: without it, a registered interceptor, slot or policy factory is
// never consulted and "PICurrent" is not a known name.
TEST_F(InterceptedInvokeTest, WithoutTheInstalledLayerNothingIsIntercepted)
{
    struct Uninstall {
        // The initializer saves the layer before the constructor body clears the seam. The
        // destructor puts it back even if an ASSERT leaves the test early.
        DOVA::Interception *layer = DOVA::installed_interception();
        Uninstall() { DOVA::installed_interception() = nullptr; }
        ~Uninstall() { DOVA::installed_interception() = layer; }
    };
    struct Factory : PortableInterceptor::PolicyFactory {
        int calls = 0;
        CORBA::Policy_ptr create_policy(CORBA::PolicyType, const CORBA::Any &) override
        {
            ++calls;
            return nullptr;
        }
    } factory;
    TestAdapter oa(orb, "t", true);
    // The factory is registered for the very type asked for below, so a BAD_POLICY_TYPE error
    // proves that the map was not consulted.
    PInterceptor::PI::S_pfmap_[4242] = &factory;
    PInterceptor::PI::S_max_slot_id_ = 1;
    {
        Uninstall none;
        CORBA::ORBInvokeRec *rec = orb->invoke_async(target, req, nullptr);
        ASSERT_NE(nullptr, rec);
        EXPECT_EQ(nullptr, rec->requestinfo());
        CORBA::Object_ptr o;
        CORBA::ORBRequest *out;
        CORBA::Short ad;
        EXPECT_EQ(CORBA::InvOk, orb->get_invoke_reply(rec, o, out, ad));
        EXPECT_EQ(1, oa.invokes);
        EXPECT_TRUE(icept.points.empty());
        EXPECT_THROW(orb->resolve_initial_references("PICurrent"), CORBA::ORB_InvalidName);
        CORBA::Any a;
        // Written out instead of using EXPECT_THROW because the reason inside the exception is
        // checked as well.
        try {
            orb->create_policy(4242, a);
            ADD_FAILURE() << "no PolicyError";
        } catch (CORBA::PolicyError &e) {
            EXPECT_EQ(CORBA::BAD_POLICY_TYPE, e.reason);
        }
        EXPECT_EQ(0, factory.calls);
    }
    // Both registries are static and the map points at a local factory, so they are reset before
    // the test ends.
    PInterceptor::PI::S_pfmap_.clear();
    PInterceptor::PI::S_max_slot_id_ = 0;
    // Installed again: the same call is intercepted.
    CORBA::Object_ptr t = target;
    EXPECT_EQ(CORBA::InvOk, orb->invoke(t, req, nullptr));
    // The call made without the layer left no trace, so the list holds just the points of this
    // second call.
    EXPECT_EQ((std::vector<std::string>{"rrsc", "send_reply"}), icept.points);
}

// An interceptor is registered, but the call goes to an adapter that is not local, so the server
// points do not run and no request information is made.
TEST_F(InterceptedInvokeTest, RemoteAdaptersMakeNoRequestInformation)
{
    TestAdapter oa(orb, "t", false);
    CORBA::Object_var obj = remote_object(7000);
    CORBA::ORBInvokeRec *rec = orb->invoke_async(obj.in(), req, nullptr);
    EXPECT_EQ(nullptr, rec->requestinfo());
    CORBA::Object_ptr o;
    CORBA::ORBRequest *out;
    CORBA::Short ad;
    // The status is of no interest here. The reply is collected so that the record is freed.
    orb->get_invoke_reply(rec, o, out, ad);
    EXPECT_TRUE(icept.points.empty());
}

}  // namespace
