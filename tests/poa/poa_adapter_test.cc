// The Portable Object Adapter in one process: keys and ids, activation and
// conversions, managers, child POAs, servant managers, dispatch through the
// ORB and collocated calls.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>

#include "poa_fixture.h"
#include "pi_impl.h"
#include "poa_impl.h"

using namespace poatest;
using PortableServer::POA;
using PortableServer::POA_var;
using PortableServer::ObjectId_var;

namespace {

// The next id of a system-id generator after id (its digits run least
// significant first).
std::string next_system_id(std::string id)
{
    // Index 0 holds the generator's prefix, so counting starts at index 1. A run of nines turns to
    // zeros from the left, since the lowest digit comes first: "_0" gives "_1", "_19" gives "_29"
    // and "_90" gives "_01".
    size_t i = 1;
    while (i < id.size() && id[i] == '9')
        id[i++] = '0';
    // The carry either stops at a digit below nine, which goes up by one, or runs off the end, and
    // then the number grows by a digit: "_9" gives "_01", "_99" gives "_001".
    if (i < id.size())
        ++id[i];
    else
        id += '1';
    return id;
}

// Puts the root POA's manager into the active state before a test body runs, so servants activated
// in the root, and children that share its manager, can take calls at once. A child made without a
// manager argument gets one of its own that starts out holding, which is why many tests activate a
// second manager. Tests destroy the children they make, because a name still in use under the same
// parent is refused.
class PoaFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        root();
        PortableServer::POAManager_var m = root()->the_POAManager();
        // This runs again for each test of the fixture. The POA specification lets an active
        // manager be activated again; one that was deactivated would raise AdapterInactive.
        m->activate();
    }
};

// ------------------------------------------------------------------ keys

TEST(PoaKey, WriteAndSplit)
{
    // Each row is checked both ways: make must build key from the two parts, and split must give
    // the parts back. A slash or backslash in the id gets a backslash before it, so "acc/1" is
    // written as acc\/1, while the POA part goes in as it is. When both parts are equal and hold
    // no slash, the key is that one string.
    struct Case {
        std::string poa, oid, key;
    } cases[] = {
        {"/1/2", "_0", "/1/2/_0"},
        {"Default/A", "acc/1", "Default/A/acc\\/1"},
        {"Default/A", "a\\b", "Default/A/a\\\\b"},
        {"Default", "Default", "Default"},
        // An id equal to a POA part with "/" once split at the POA part's
        // own last "/" and reached its parent.
        {"/1/2/0", "/1/2/0", "/1/2/0/\\/1\\/2\\/0"},
        // A POA part ending in an odd run of backslashes would escape the
        // separator: a NUL stands between them.  Even runs keep the plain
        // form.
        {"D/q\\", "_0", std::string("D/q\\\0/_0", 8)},
        {"D/q\\\\", "_0", "D/q\\\\/_0"},
        {"D/q\\\\\\", "a/b", std::string("D/q\\\\\\\0/a\\/b", 12)},
        {"\\", "", std::string("\\\0/", 3)},
        {"D/", "x", "D//x"},
        {"q\\", "q\\", "q\\"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        const std::string key = DOVAPOA::Key::make(c.poa, c.oid);
        EXPECT_EQ(c.key, key);
        std::string p, o;
        // The length goes along with the pointer, since a key may hold a NUL in its middle. The
        // assertion stops the test on a refusal, before p and o are compared.
        ASSERT_TRUE(DOVAPOA::Key::split(reinterpret_cast<const CORBA::Octet *>(key.data()),
                                        CORBA::ULong(key.size()), p, o));
        EXPECT_EQ(c.poa, p);
        EXPECT_EQ(c.oid, o);
    }
}

TEST(PoaKey, SplitRules)
{
    // The separator is the last slash with an even number of backslashes before it, zero included.
    // In a/b\/c the slash before c has one backslash and belongs to the id, so the slash after a
    // separates. In a/b\\/c it has two and separates, and the POA part keeps both. A key without a
    // separator gives itself as both parts.
    struct Case {
        std::string key, poa, oid;
        bool ok;
    } cases[] = {
        {"a/b\\/c", "a", "b/c", true},      // an escaped slash belongs to the id
        {"a/b\\\\/c", "a/b\\\\", "c", true},  // an escaped backslash does not escape
        {"nokey", "nokey", "nokey", true},
        {"/x", "", "x", true},
        {"", "", "", true},
        {std::string("a\0b/c", 5), "", "", false},
        // A NUL before the separator only after an odd run of backslashes.
        {std::string("a\0/c", 4), "", "", false},
        {std::string("a\\\\\0/c", 6), "", "", false},
        {std::string("a\\\0/c", 5), "a\\", "c", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        std::string p, o;
        EXPECT_EQ(c.ok, DOVAPOA::Key::split(reinterpret_cast<const CORBA::Octet *>(c.key.data()),
                                            CORBA::ULong(c.key.size()), p, o));
        // The outputs are compared only after a successful split; for a refused key the test asks
        // nothing of them.
        if (c.ok) {
            EXPECT_EQ(c.poa, p);
            EXPECT_EQ(c.oid, o);
        }
    }
}

TEST(PoaIds, GeneratorCountsLeastSignificantFirst)
{
    // The twelve draws are numbers 0 to 11 with the low digit first. After "9" comes "01", which
    // is ten, and then "11", which is eleven.
    DOVAPOA::UniqueIdGenerator g;
    std::vector<std::string> ids;
    for (int i = 0; i < 12; ++i)
        ids.push_back(g.new_id());
    EXPECT_EQ("9", ids[9]);
    EXPECT_EQ("01", ids[10]);
    EXPECT_EQ("11", ids[11]);
    // A prefix goes in front of the digits and takes no part in the counting.
    DOVAPOA::UniqueIdGenerator p("_");
    EXPECT_EQ("_0", p.new_id());
    EXPECT_EQ("_1", p.new_id());
    EXPECT_EQ("_2", p.new_id());
    // The state is the digits last handed out, a colon and the prefix. It names the last id and
    // not the next one, so restoring "2:_" makes the following draw "_3" and repeats nothing.
    EXPECT_EQ("2:_", p.state());
    p.state("2:_");
    EXPECT_EQ("_3", p.new_id());
    // No digits before the colon means that nothing was drawn yet: counting starts again at 0 and
    // the prefix stays.
    p.state(":_");
    EXPECT_EQ("_0", p.new_id());
    p.state("");
    EXPECT_EQ("0", p.new_id());
}

TEST(PoaIds, ConversionsAndRefusals)
{
    // A string id has one octet per character and no closing NUL, so "abc" has length 3.
    ObjectId_var a = PortableServer::string_to_ObjectId("abc");
    ASSERT_EQ(3u, a->length());
    EXPECT_EQ(0x61, a[0u]);
    CORBA::String_var s = PortableServer::ObjectId_to_string(a.in());
    EXPECT_STREQ("abc", s.in());
    // A wide character takes four octets, least significant first: 0x0141 is stored as 0x41, 0x01,
    // 0, 0. The closing zero of the array is not stored, hence length 4.
    const CORBA::WChar w[] = {0x0141, 0};
    ObjectId_var b = PortableServer::wstring_to_ObjectId(w);
    ASSERT_EQ(4u, b->length());
    EXPECT_EQ(0x41, b[0u]);
    EXPECT_EQ(0x01, b[1u]);
    CORBA::WString_var back = PortableServer::ObjectId_to_wstring(b.in());
    EXPECT_EQ(0x0141, back.in()[0]);

    // True needs both the BAD_PARAM type and the object-id minor code. A call that returns, or a
    // BAD_PARAM with another minor, gives false, and an exception of another type leaves the
    // lambda and fails the test.
    auto bad_param = [](auto f) {
        try {
            f();
        } catch (CORBA::BAD_PARAM &e) {
            return e.minor() == DOVA::Minor::PoaBadObjectId;
        }
        return false;
    };
    // An id that holds a zero octet has no string form, as a CORBA string ends at its first NUL;
    // converting it would silently shorten the id.
    PortableServer::ObjectId zero;
    zero.length(2);
    zero[0u] = 'a';
    zero[1u] = 0;
    EXPECT_TRUE(bad_param([&] { CORBA::String_var x = PortableServer::ObjectId_to_string(zero); }));
    // Wide characters are read in groups of four octets, so a length of five leaves one octet over
    // and is refused.
    PortableServer::ObjectId five;
    five.length(5);
    for (CORBA::ULong i = 0; i < 5; ++i)
        five[i] = 1;
    EXPECT_TRUE(bad_param([&] { CORBA::WString_var x = PortableServer::ObjectId_to_wstring(five); }));
    // A group above 0xFFFF once lost its upper half without a word.
    PortableServer::ObjectId big;
    // Read with the lowest octet first, 1, 0, 1, 0 is 0x00010001. Keeping just the lower 16 bits
    // would give 1, the id of a different object, so the conversion has to refuse.
    big.length(4);
    big[0u] = 1;
    big[1u] = 0;
    big[2u] = 1;
    big[3u] = 0;
    EXPECT_TRUE(bad_param([&] { CORBA::WString_var x = PortableServer::ObjectId_to_wstring(big); }));
    // The same 16-bit limit holds in the other direction: 0x1F600 lies above 0xFFFF and gets no
    // id.
    const CORBA::WChar wide[] = {0x1F600, 0};
    EXPECT_TRUE(bad_param([&] { ObjectId_var x = PortableServer::wstring_to_ObjectId(wide); }));
    // A null string is answered with the same exception as a malformed id and is not read.
    EXPECT_TRUE(bad_param([&] { ObjectId_var x = PortableServer::string_to_ObjectId(nullptr); }));
}

TEST(PoaMap, PopsShorterIdsFirst)
{
    // Ids are ordered by length first and by their octets second. Added as "b", "aa", "a", they
    // come out as "a", "b", "aa"; a plain text order would put "aa" before "b".
    DOVAPOA::ObjectMap m;
    // One servant stands under all three ids, so the map has to go on reporting it until the last
    // of its records is popped.
    EchoImpl *s = new EchoImpl;
    auto *poa = dynamic_cast<DOVAPOA::POA_impl *>(root());
    for (const char *id : {"b", "aa", "a"})
        m.add(new DOVAPOA::POAObjectReference(poa, id, "IDL:x:1.0", s), s);
    EXPECT_TRUE(m.exists(static_cast<PortableServer::ServantBase *>(s)));
    std::vector<std::string> order;
    while (!m.empty()) {
        // pop takes the record out of the map and hands it to the caller, who deletes it. The
        // unique_ptr does so at the end of each pass, after the id was copied into order.
        std::unique_ptr<DOVAPOA::ObjectMap::ObjectRecord> r(m.pop());
        order.push_back(r->por->get_oid().bytes());
    }
    EXPECT_EQ((std::vector<std::string>{"a", "b", "aa"}), order);
    EXPECT_FALSE(m.exists(static_cast<PortableServer::ServantBase *>(s)));
    s->_remove_ref();
}

// ----------------------------------------------------- root and current

// A persistent POA's name is part of its objects' keys: whatever the name
// holds, its references map back to their ids and servants and are served.
TEST_F(PoaFixture, PoaNamesOfAnyBackslashesAndSlashesMapTheirReferences)
{
    const char *names[] = {"q\\", "q\\\\", "q\\\\\\", "a/b", "\\", "", "a\\/b", "plain"};
    ObjectId_var id = oid("x");
    for (const char *name : names) {
        SCOPED_TRACE(std::string("POA \"") + name + "\"");
        // The child shares the root's manager, which SetUp has activated, so the ping below is
        // served without another activation.
        POA_var poa = child(root(), name, "Pu", root()->the_POAManager());
        EchoImpl *e = new EchoImpl;
        poa->activate_object_with_id(id.in(), e);
        // Activation took a reference of its own, so the test can drop the one from new. The raw
        // pointer e stays valid for the comparisons as long as the object is active.
        e->_remove_ref();
        CORBA::Object_var ref = poa->id_to_reference(id.in());
        ObjectId_var back;
        ASSERT_NO_THROW(back = poa->reference_to_id(ref.in()));
        EXPECT_EQ("x", text(back.in()));
        PortableServer::ServantBase_var s = poa->id_to_servant(back.in());
        EXPECT_EQ(e, s.in());
        PortableServer::ServantBase_var by_ref = poa->reference_to_servant(ref.in());
        EXPECT_EQ(e, by_ref.in());
        // This sends a real request to the reference, so the key is also read by dispatch and not
        // just by the conversions. ping answers its argument plus one: 7 gives 8.
        EXPECT_EQ(8, dii_ping(ref.in(), 7));
        poa->destroy(CORBA::TRUE, CORBA::FALSE);
    }
}

TEST_F(PoaFixture, InitialReferences)
{
    CORBA::Object_var r = orb()->resolve_initial_references("RootPOA");
    POA_var poa = POA::_narrow(r.in());
    ASSERT_NE(nullptr, poa.in());
    CORBA::String_var name = poa->the_name();
    EXPECT_STREQ("RootPOA", name.in());
    CORBA::Object_var c = orb()->resolve_initial_references("POACurrent");
    PortableServer::Current_var cur = PortableServer::Current::_narrow(c.in());
    ASSERT_NE(nullptr, cur.in());
    // No request is being served here, so the current has no context: iscurrent says so without
    // raising, while get_POA raises NoContext.
    EXPECT_FALSE(cur->iscurrent());
    // The result goes into a _var, as in the other throw checks, so that a call that wrongly
    // returned would not leak its reference.
    EXPECT_THROW(POA_var p = cur->get_POA(), PortableServer::Current::NoContext);
}

// --------------------------------------------- activation and references

TEST_F(PoaFixture, ImplicitActivationInTheRoot)
{
    // The root activates a servant implicitly and keeps one id per servant. The first call
    // activates s, the second finds that activation again, and so both references carry the same
    // identity.
    EchoImpl *s = new EchoImpl;
    CORBA::Object_var a = root()->servant_to_reference(s);
    CORBA::Object_var b = root()->servant_to_reference(s);
    EXPECT_EQ(0, std::strcmp(a->_ident(), b->_ident()));
    ObjectId_var id = root()->servant_to_id(s);
    // The root's ids come from a generator with the prefix "_", which marks an id as drawn by the
    // system.
    EXPECT_EQ('_', text(id.in())[0]);
    PortableServer::ServantBase_var back = root()->reference_to_servant(a.in());
    EXPECT_EQ(static_cast<PortableServer::ServantBase *>(s), back.in());
    PoaTest::Echo_var e = PoaTest::Echo::_narrow(a.in());
    ASSERT_NE(nullptr, e.in());
    EXPECT_EQ(6, e->ping(5));
    // Called outside a request, _this goes through the servant's default POA, here the root, where
    // s is active already.
    PoaTest::Echo_var t = s->_this();
    EXPECT_EQ(8, t->ping(7));
    // No call is running, so the record goes right away and the lookup below already finds nothing
    // under the id.
    root()->deactivate_object(id.in());
    EXPECT_THROW(root()->id_to_servant(id.in()), POA::ObjectNotActive);
    s->_remove_ref();
}

TEST_F(PoaFixture, WrongPolicyMatrix)
{
    // Three POAs, each without some policy that the calls below depend on. The text of a row names
    // the policy behind its refusal and is shown if the row fails.
    POA_var nr = child(root(), "wp-nonretain", "NuD");
    POA_var ui = child(root(), "wp-userid", "u");
    POA_var mi = child(root(), "wp-multi-noimplicit", "Mi");
    // One servant serves all the rows. It is never activated, since each of the calls is refused,
    // so the release at the end drops its one reference.
    EchoImpl *s = new EchoImpl;
    ObjectId_var id = oid("x");
    // The lambdas capture the POAs, the id and the servant by reference, so they must run before
    // the destroy calls below.
    struct Case {
        const char *what;
        std::function<void()> f;
    } cases[] = {
        {"activate_object in NON_RETAIN", [&] { ObjectId_var r = nr->activate_object(s); }},
        {"activate_object with USER_ID", [&] { ObjectId_var r = ui->activate_object(s); }},
        {"activate_object_with_id in NON_RETAIN", [&] { nr->activate_object_with_id(id.in(), s); }},
        {"deactivate_object in NON_RETAIN", [&] { nr->deactivate_object(id.in()); }},
        {"create_reference with USER_ID", [&] { CORBA::Object_var r = ui->create_reference("IDL:x:1.0"); }},
        {"servant_to_reference MULTIPLE_ID without implicit", [&] { CORBA::Object_var r = mi->servant_to_reference(s); }},
        {"id_to_servant in NON_RETAIN", [&] { nr->id_to_servant(id.in()); }},
        {"id_to_reference in NON_RETAIN", [&] { CORBA::Object_var r = nr->id_to_reference(id.in()); }},
        {"get_servant_manager without servant manager", [&] { PortableServer::ServantManager_var m = ui->get_servant_manager(); }},
        {"set_servant without default servant", [&] { ui->set_servant(s); }},
        {"activate_for_this MULTIPLE_ID", [&] { CORBA::Object_var r = mi->activate_for_this(s); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_THROW(c.f(), POA::WrongPolicy);
    }
    nr->destroy(CORBA::FALSE, CORBA::FALSE);
    ui->destroy(CORBA::FALSE, CORBA::FALSE);
    mi->destroy(CORBA::FALSE, CORBA::FALSE);
    s->_remove_ref();
}

TEST_F(PoaFixture, ActivationRefusalsAndConversions)
{
    // This POA lets one servant stand under several ids; the other POA of this test, further down,
    // allows one id per servant.
    POA_var p = child(root(), "conv", "uM");
    EchoImpl *s = new EchoImpl;
    // The id holds both characters that a key escapes. It has to come back from the reference
    // exactly as given, with the added backslashes removed.
    ObjectId_var x = oid("x/\\y");
    p->activate_object_with_id(x.in(), s);
    EXPECT_THROW(p->activate_object_with_id(x.in(), s), POA::ObjectAlreadyActive);
    ObjectId_var z = oid("z");
    p->activate_object_with_id(z.in(), s);  // MULTIPLE_ID: a second id
    CORBA::Object_var r = p->id_to_reference(x.in());
    ObjectId_var back = p->reference_to_id(r.in());
    EXPECT_EQ("x/\\y", text(back.in()));
    // The reference is well formed but its key names the child POA, so the root must answer
    // WrongAdapter and not hand out the id as its own.
    EXPECT_THROW(ObjectId_var o = root()->reference_to_id(r.in()), POA::WrongAdapter);
    // Making a reference activates nothing. The servant found through it is s only because z was
    // activated above.
    CORBA::Object_var made = p->create_reference_with_id(z.in(), "IDL:PoaTest/Echo:1.0");
    PortableServer::ServantBase_var sv = p->reference_to_servant(made.in());
    EXPECT_EQ(static_cast<PortableServer::ServantBase *>(s), sv.in());
    // Uniqueness counts within one POA: s is still active twice in p, yet its first activation
    // here succeeds and just the second is refused.
    POA_var u = child(root(), "conv-unique", "u");
    u->activate_object_with_id(x.in(), s);
    EXPECT_THROW(u->activate_object_with_id(z.in(), s), POA::ServantAlreadyActive);
    u->destroy(CORBA::FALSE, CORBA::FALSE);
    p->destroy(CORBA::FALSE, CORBA::FALSE);
    // The _var holds a reference of its own and must let go before the count is read. With both
    // POAs destroyed, the reference from new is the one that remains.
    sv = static_cast<PortableServer::ServantBase *>(nullptr);
    EXPECT_EQ(1, s->_refcount());
    s->_remove_ref();
}

TEST_F(PoaFixture, UserIdOfTheSystemFormIsNoClash)
{
    // This POA draws its ids itself but also accepts one from the caller. Both kinds share one
    // map, so a caller's id can take the place of a later drawn one.
    POA_var p = child(root(), "sysform", "");
    // Making a reference draws an id without activating an object. That shows where the generator
    // stands.
    CORBA::Object_var r = p->create_reference("IDL:PoaTest/Echo:1.0");
    ObjectId_var drawn = p->reference_to_id(r.in());
    // Works out which id the generator will give next, for instance "_1" after "_0", so that the
    // test can occupy it first.
    const std::string next = next_system_id(text(drawn.in()));
    EchoImpl *a = new EchoImpl, *b = new EchoImpl;
    ObjectId_var taken = oid(next.c_str());
    p->activate_object_with_id(taken.in(), a);
    // The generator's next id was taken by a user id: the map once asserted.
    ObjectId_var got = p->activate_object(b);
    // activate_object has to pass over the occupied id and draw another. Returning next would put
    // two servants under one id.
    EXPECT_NE(next, text(got.in()));
    p->destroy(CORBA::FALSE, CORBA::FALSE);
    a->_remove_ref();
    b->_remove_ref();
}

// ------------------------------------------------------ ORB dispatch

TEST_F(PoaFixture, CallsThroughTheOrb)
{
    // The child has its own manager, which starts out holding. Without the activation below, the
    // two-way calls would wait in its queue.
    POA_var p = child(root(), "orbpath", "u");
    PortableServer::POAManager_var m = p->the_POAManager();
    m->activate();
    EchoImpl *s = new EchoImpl;
    ObjectId_var id = oid("obj");
    p->activate_object_with_id(id.in(), s);
    // The kind of reference picks the path. One from create_reference_with_id takes its calls
    // through the ORB; id_to_reference gives a stub for the collocated path, which is tested
    // further down.
    CORBA::Object_var ref = p->create_reference_with_id(id.in(), "IDL:PoaTest/Echo:1.0");
    PoaTest::Echo_var e = PoaTest::Echo::_narrow(ref.in());
    ASSERT_NE(nullptr, e.in());
    EXPECT_EQ(3, e->ping(2));
    // who answers with the id of the object that is being served, so the result shows that the id
    // in the key reached the servant.
    CORBA::String_var w = e->who();
    EXPECT_STREQ("obj", w.in());
    // ping raises Oops for this negative argument and puts the argument into code, which shows
    // that a user exception arrives with its members and not just its type.
    try {
        e->ping(-4);
        ADD_FAILURE() << "no exception";
    } catch (PoaTest::Oops &o) {
        EXPECT_EQ(-4, o.code);
    }
    EXPECT_TRUE(e->_is_a("IDL:PoaTest/Echo:1.0"));
    EXPECT_FALSE(e->_non_existent());
    p->destroy(CORBA::FALSE, CORBA::FALSE);
    s->_remove_ref();
}

TEST_F(PoaFixture, UpCallExceptionsAreAnswered)
{
    POA_var p = child(root(), "failing", "u");
    PortableServer::POAManager_var m = p->the_POAManager();
    m->activate();
    EchoImpl *s = new EchoImpl;
    ObjectId_var id = oid("f");
    p->activate_object_with_id(id.in(), s);
    CORBA::Object_var ref = p->create_reference_with_id(id.in(), "IDL:PoaTest/Echo:1.0");
    PoaTest::Echo_var e = PoaTest::Echo::_narrow(ref.in());
    // A foreign exception out of the up-call once left no answer, the POA
    // current corrupt and the invocation counted for ever.
    try {
        // An exception that is no CORBA exception cannot be sent to a client as it is, so the
        // caller gets UNKNOWN with a minor code that names this case.
        e->fail(1);
        ADD_FAILURE() << "no exception";
    } catch (CORBA::UNKNOWN &u) {
        EXPECT_EQ(DOVA::Minor::PoaForeignException, u.minor());
    }
    try {
        e->fail(2);
        ADD_FAILURE() << "no exception";
    } catch (CORBA::UNKNOWN &u) {
        // The skeleton itself refuses an exception its operation does not list.
        EXPECT_EQ(DOVA::Minor::UnlistedUserException, u.minor());
    }
    try {
        // A system exception passes through unchanged, so type and minor code are the servant's
        // own.
        e->fail(0);
        ADD_FAILURE() << "no exception";
    } catch (CORBA::NO_RESOURCES &u) {
        EXPECT_EQ(7u, u.minor());
    }
    // Three up-calls have ended by raising. Each must have taken its entry off the POA current, or
    // the current would still claim to be inside a request here.
    CORBA::Object_var c = orb()->resolve_initial_references("POACurrent");
    PortableServer::Current_var cur = PortableServer::Current::_narrow(c.in());
    EXPECT_FALSE(cur->iscurrent());
    // No invocation is left counted: the record goes at once.
    p->deactivate_object(id.in());
    EXPECT_THROW(p->id_to_servant(id.in()), POA::ObjectNotActive);
    // Activating the same id again works only if the old record is really gone. An invocation left
    // counted would keep it in the map, as it does for a call that is still running.
    EXPECT_NO_THROW(p->activate_object_with_id(id.in(), s));
    p->destroy(CORBA::FALSE, CORBA::FALSE);
    s->_remove_ref();
}

TEST_F(PoaFixture, ManagerStatesAndHeldRequests)
{
    // The manager is left alone here on purpose: a new one starts in HOLDING, the state in which
    // requests are queued.
    POA_var p = child(root(), "held", "u");
    PortableServer::POAManager_var m = p->the_POAManager();
    EchoImpl *s = new EchoImpl;
    ObjectId_var id = oid("h");
    p->activate_object_with_id(id.in(), s);
    CORBA::Object_var ref = p->create_reference_with_id(id.in(), "IDL:PoaTest/Echo:1.0");
    PoaTest::Echo_var e = PoaTest::Echo::_narrow(ref.in());
    EXPECT_EQ(PortableServer::POAManager::HOLDING, m->get_state());
    // One-way calls queued while holding: the ORB forgets their records at
    // once, and a queued one once kept the freed record.  Then their
    // records were never answered and stayed in the ORB's table.
    const size_t records = orb()->pending_records();
    // note is one-way, so it returns although the request just sits in the queue. A two-way ping
    // at this point would block the test.
    e->note(1);
    e->note(2);
    EXPECT_TRUE(s->notes.empty());
    EXPECT_EQ(records, orb()->pending_records()) << "a queued one-way leaves no record";
    // Activating runs the queue before it returns and keeps the order of arrival, so the notes can
    // be read on the next line without waiting.
    m->activate();
    EXPECT_EQ((std::vector<CORBA::Long>{1, 2}), s->notes);
    EXPECT_EQ(records, orb()->pending_records());

    // A two-way request held, then discarded.
    m->hold_requests(CORBA::FALSE);
    // Sending and collecting are separate steps here, so the manager's state can change while the
    // request waits.
    dovatest::TestRequest *req = new dovatest::TestRequest("ping");
    CORBA::ORBInvokeRec *rec = send(ref.in(), req);
    ASSERT_NE(nullptr, rec);
    // Still without an answer: holding delays a request and does not refuse it.
    EXPECT_FALSE(req->exception());
    // Discarding answers the requests that are already waiting, not just new ones. Without that,
    // collect would wait for an answer that does not come.
    m->discard_requests(CORBA::FALSE);
    EXPECT_EQ(CORBA::InvSysEx, collect(rec));
    EXPECT_EQ("IDL:omg.org/CORBA/TRANSIENT:1.0", req->exception_id());
    EXPECT_EQ(DOVA::Minor::PoaDiscarding, req->minor());
    CORBA::release(req);

    // Discarded, and in this process the caller hears of it.
    EXPECT_THROW(e->note(3), CORBA::TRANSIENT);
    // Deactivation is final. The activate below raises AdapterInactive, and later requests are
    // answered with the inactive minor code and no longer with the discarding one.
    m->deactivate(CORBA::FALSE, CORBA::FALSE);
    EXPECT_THROW(m->activate(), PortableServer::POAManager::AdapterInactive);
    req = new dovatest::TestRequest("ping");
    rec = send(ref.in(), req);
    EXPECT_EQ(CORBA::InvSysEx, collect(rec));
    EXPECT_EQ(DOVA::Minor::PoaInactive, req->minor());
    CORBA::release(req);
    // Neither the discarded note nor the refused pings added anything: the servant has seen just
    // the two calls that were queued at the start.
    EXPECT_EQ((std::vector<CORBA::Long>{1, 2}), s->notes);
    p->destroy(CORBA::FALSE, CORBA::FALSE);
    s->_remove_ref();
}

TEST_F(PoaFixture, UnknownPoaAndObject)
{
    POA_var p = child(root(), "gone", "u");
    PortableServer::POAManager_var m = p->the_POAManager();
    m->activate();
    // No servant is activated under this id. A reference can be made all the same, and the missing
    // object shows only when a request arrives.
    ObjectId_var id = oid("nobody");
    CORBA::Object_var ref = p->create_reference_with_id(id.in(), "IDL:PoaTest/Echo:1.0");
    dovatest::TestRequest *req = new dovatest::TestRequest("ping");
    EXPECT_EQ(CORBA::InvSysEx, collect(send(ref.in(), req)));
    EXPECT_EQ(DOVA::Minor::PoaAdapterNotFound, req->minor());  // no servant
    CORBA::release(req);
    p->destroy(CORBA::FALSE, CORBA::FALSE);
    // A request object keeps the answer it got, so the second call needs a new one. The reference
    // is the same, but now its POA is gone too.
    req = new dovatest::TestRequest("ping");
    EXPECT_EQ(CORBA::InvSysEx, collect(send(ref.in(), req)));
    EXPECT_EQ("IDL:omg.org/CORBA/OBJECT_NOT_EXIST:1.0", req->exception_id());
    CORBA::release(req);
}

// A persistent POA's object, and one of the same id in a child that is gone.
TEST_F(PoaFixture, AbsentChildIsNotItsParent)
{
    POA_var a = child(root(), "pa", "Pu", nullptr);
    PortableServer::POAManager_var m = a->the_POAManager();
    // The child shares its parent's manager, so activating m below covers both.
    POA_var b = child(a.in(), "pb", "Pu", m.in());
    m->activate();
    EchoImpl *s = new EchoImpl;
    ObjectId_var id = oid("x");
    a->activate_object_with_id(id.in(), s);
    // The reference has the id "x", under which the parent has an active object. The two keys
    // differ in the POA part alone, so dispatch has to check the whole path of names.
    CORBA::Object_var in_b = b->create_reference_with_id(id.in(), "IDL:PoaTest/Echo:1.0");
    CORBA::String_var bname = b->the_name();
    b->destroy(CORBA::FALSE, CORBA::FALSE);
    // The request for the gone child once ran on the parent's object "x".
    dovatest::TestRequest *req = new dovatest::TestRequest("who");
    EXPECT_EQ(CORBA::InvSysEx, collect(send(in_b.in(), req)));
    EXPECT_EQ(DOVA::Minor::PoaAdapterNotFound, req->minor());
    CORBA::release(req);
    a->destroy(CORBA::FALSE, CORBA::FALSE);
    s->_remove_ref();
}

// ------------------------------------------------------ collocated calls

TEST_F(PoaFixture, CollocatedCallsReachTheServant)
{
    // The calls here go straight to the servant and not through the ORB. This path has no queue:
    // while the manager holds, a call is refused with TRANSIENT, where the ORB path would keep the
    // request.
    POA_var p = child(root(), "colloc", "u");
    PortableServer::POAManager_var m = p->the_POAManager();
    EchoImpl *s = new EchoImpl;
    ObjectId_var id = oid("c");
    p->activate_object_with_id(id.in(), s);
    CORBA::Object_var ref = p->id_to_reference(id.in());
    // The stub base marks a reference that can reach its servant directly; if this cast failed,
    // the rest of the test would be running over the ORB path.
    EXPECT_NE(nullptr, dynamic_cast<PortableServer::StubBase *>(ref.in()));
    PoaTest::Echo_var e = PoaTest::Echo::_narrow(ref.in());
    // Holding: the collocated call is refused.
    EXPECT_THROW(e->ping(1), CORBA::TRANSIENT);
    m->activate();
    EXPECT_EQ(2, e->ping(1));
    CORBA::String_var w = e->who();
    EXPECT_STREQ("c", w.in());
    p->destroy(CORBA::FALSE, CORBA::FALSE);
    s->_remove_ref();
}

TEST_F(PoaFixture, ServantDeactivatedDuringItsCollocatedCall)
{
    POA_var p = child(root(), "selfdeact", "u");
    PortableServer::POAManager_var m = p->the_POAManager();
    m->activate();
    // The number of living servants before this test's own. Comparing with it, and not with zero,
    // keeps servants of other tests out of the result.
    const int before = EchoImpl::alive;
    EchoImpl *s = new EchoImpl;
    ObjectId_var id = oid("d");
    p->activate_object_with_id(id.in(), s);
    s->_remove_ref();  // the POA holds the only references
    CORBA::Object_var ref = p->id_to_reference(id.in());
    PoaTest::Echo_var e = PoaTest::Echo::_narrow(ref.in());
    // The servant was once freed while its own call still ran.
    EXPECT_TRUE(e->deactivate_self());
    // The release is put off while the call runs but must not be lost: the servant is gone once
    // the call has returned.
    EXPECT_EQ(before, EchoImpl::alive);
    EXPECT_THROW(p->id_to_servant(id.in()), POA::ObjectNotActive);
    p->destroy(CORBA::FALSE, CORBA::FALSE);
}

// Deactivates its own object, then calls it again through the ORB while
// this call still runs.
class CallsItselfAgain : public EchoImpl {
public:
    // Runs inside the up-call, where the POA current names the POA and the id being served; the
    // servant needs no pointer to either.
    char *who() override
    {
        CORBA::Object_var obj = orb()->resolve_initial_references("POACurrent");
        PortableServer::Current_var cur = PortableServer::Current::_narrow(obj.in());
        PortableServer::POA_var poa = cur->get_POA();
        PortableServer::ObjectId_var id = cur->get_object_id();
        // The reference has to be taken before the deactivation, since id_to_reference needs an
        // active object.
        CORBA::Object_var self = poa->id_to_reference(id.in());
        // This very call still counts as running on the object, so its record stays in the map,
        // now inactive. The nested request below meets it in that state.
        poa->deactivate_object(id.in());
        CORBA::Object_var again = plain(self.in());
        nested = new dovatest::TestRequest("_non_existent");
        status = collect(send(again.in(), nested));
        // The caller frees a returned CORBA string, so it must be a heap copy and not the literal.
        return CORBA::string_dup("done");
    }
    // Both results are kept in the servant for the test to check after the call. The test releases
    // nested and has to do so before it gives up the servant.
    dovatest::TestRequest *nested = nullptr;
    CORBA::InvokeStatus status = CORBA::InvOk;
};

TEST_F(PoaFixture, AnObjectDeactivatedDuringACallServesNoNewRequest)
{
    // The record stays while the call runs, inactive: it once still gave
    // its servant to the next request.
    POA_var p = child(root(), "deactnested", "u");
    PortableServer::POAManager_var m = p->the_POAManager();
    m->activate();
    CallsItselfAgain *s = new CallsItselfAgain;
    ObjectId_var id = oid("n");
    // The test keeps its reference to s this time, since it reads the results from the servant
    // after the object was deactivated.
    p->activate_object_with_id(id.in(), s);
    CORBA::Object_var ref = p->id_to_reference(id.in());
    PoaTest::Echo_var e = PoaTest::Echo::_narrow(ref.in());
    // The outer call finishes normally with "done", although its object was deactivated halfway
    // and the nested request was refused.
    CORBA::String_var w = e->who();
    EXPECT_STREQ("done", w.in());
    ASSERT_NE(nullptr, s->nested);
    EXPECT_EQ(CORBA::InvSysEx, s->status);
    EXPECT_EQ("IDL:omg.org/CORBA/OBJECT_NOT_EXIST:1.0", s->nested->exception_id());
    EXPECT_EQ(DOVA::Minor::PoaAdapterNotFound, s->nested->minor());
    CORBA::release(s->nested);
    s->_remove_ref();
    p->destroy(CORBA::FALSE, CORBA::FALSE);
}

// ------------------------------------------------------ servant managers

class Activator : public virtual POA_PortableServer::ServantActivator,
                  public virtual PortableServer::RefCountServantBase {
public:
    // The POA calls this when a request names an id without an active object. The new servant's
    // first reference passes to the POA, so nothing here keeps a pointer to it.
    PortableServer::Servant incarnate(const PortableServer::ObjectId &oid,
                                      PortableServer::POA_ptr) override
    {
        incarnated.push_back(text(oid));
        return new EchoImpl;  // adopted by the POA
    }
    // The servant argument has no name because nothing is released here: the POA drops the
    // reference it adopted from incarnate.
    void etherealize(const PortableServer::ObjectId &oid, PortableServer::POA_ptr,
                     PortableServer::Servant, CORBA::Boolean cleanup,
                     CORBA::Boolean remaining) override
    {
        // One text holds the id and both flags: "i1" for a plain deactivation, "i1+c" when the POA
        // is being cleaned up, and "+r" added if the servant has other activations left. The entry
        // is written before a raise, so failing calls are logged too.
        etherealized.push_back(text(oid) + (cleanup ? "+c" : "") + (remaining ? "+r" : ""));
        if (raise)
            throw CORBA::NO_MEMORY(3, CORBA::COMPLETED_NO);
    }
    std::vector<std::string> incarnated, etherealized;
    bool raise = false;
};

TEST_F(PoaFixture, ServantActivatorIncarnatesAndEtherealizes)
{
    // The reference for id i1 is made while nothing is active. The first request makes the POA ask
    // the activator for a servant; it then stays in the map and serves later requests until it is
    // deactivated.
    POA_var p = child(root(), "activated", "uS");
    PortableServer::POAManager_var m = p->the_POAManager();
    m->activate();
    Activator *act = new Activator;
    // The activator is itself an object in the root POA, whose manager SetUp has activated.
    PortableServer::ServantActivator_var ref = act->_this();
    p->set_servant_manager(ref.in());
    // A servant manager can be set one time per POA. Even setting the same one again is refused.
    EXPECT_THROW(p->set_servant_manager(ref.in()), CORBA::BAD_INV_ORDER);
    const int before = EchoImpl::alive;
    ObjectId_var id = oid("i1");
    CORBA::Object_var obj = p->create_reference_with_id(id.in(), "IDL:PoaTest/Echo:1.0");
    PoaTest::Echo_var e = PoaTest::Echo::_narrow(obj.in());
    EXPECT_EQ(2, e->ping(1));
    EXPECT_EQ(2, e->ping(1));
    // Two pings but one entry: the second call found the servant in the map and did not ask the
    // activator.
    EXPECT_EQ((std::vector<std::string>{"i1"}), act->incarnated);
    // The incarnated servant is adopted once: etherealizing frees it.
    EXPECT_EQ(before + 1, EchoImpl::alive);
    p->deactivate_object(id.in());
    EXPECT_EQ((std::vector<std::string>{"i1"}), act->etherealized);
    EXPECT_EQ(before, EchoImpl::alive);

    // A raising etherealize passes to the caller; the records go anyway.
    EXPECT_EQ(2, e->ping(1));
    act->raise = true;
    // The ping before this line incarnated a new servant. Its etherealize raises, which the caller
    // sees, yet the count on the next line shows that the servant was released.
    EXPECT_THROW(p->deactivate_object(id.in()), CORBA::NO_MEMORY);
    EXPECT_EQ(before, EchoImpl::alive);
    // Must be off again before destroy, which calls etherealize too and would otherwise end in the
    // exception.
    act->raise = false;

    // Incarnates i1 once more, so that destroy finds an active object to etherealize.
    EXPECT_EQ(2, e->ping(1));
    // The first argument asks for etherealization. The cleanup flag then reaches the activator and
    // shows as "+c" in its log.
    p->destroy(CORBA::TRUE, CORBA::FALSE);
    EXPECT_EQ("i1+c", act->etherealized.back());
    EXPECT_EQ(before, EchoImpl::alive);
    act->_remove_ref();
}

TEST_F(PoaFixture, ServantManagerOfAPoaThatWentFirst)
{
    // One POA serves the activator as an object and the other uses it, so the user can outlive the
    // POA that its servant manager belongs to.
    POA_var home = child(root(), "smhome", "");
    POA_var user = child(root(), "smuser", "uS");
    PortableServer::POAManager_var m = user->the_POAManager();
    m->activate();
    Activator *act = new Activator;
    ObjectId_var aid = home->activate_object(act);
    CORBA::Object_var aref = home->id_to_reference(aid.in());
    PortableServer::ServantActivator_var sa = PortableServer::ServantActivator::_narrow(aref.in());
    user->set_servant_manager(sa.in());
    ObjectId_var id = oid("k");
    CORBA::Object_var obj = user->create_reference_with_id(id.in(), "IDL:PoaTest/Echo:1.0");
    PoaTest::Echo_var e = PoaTest::Echo::_narrow(obj.in());
    // Incarnates the object "k", which has to be etherealized after home is gone.
    EXPECT_EQ(2, e->ping(1));
    home->destroy(CORBA::FALSE, CORBA::FALSE);
    // The manager's own POA is gone: deactivation once aborted the process.
    EXPECT_NO_THROW(user->deactivate_object(id.in()));
    // The etherealize call still reached the activator. The test's own reference keeps act alive,
    // so its log can be read here and released at the end.
    EXPECT_EQ((std::vector<std::string>{"k"}), act->etherealized);
    user->destroy(CORBA::FALSE, CORBA::FALSE);
    act->_remove_ref();
}

class Locator : public virtual POA_PortableServer::ServantLocator,
                public virtual PortableServer::RefCountServantBase {
public:
    // Called before a request is served. The cookie is the address of a member, a value that
    // postinvoke can recognise, and the servant is a member too, so no call allocates anything.
    PortableServer::Servant preinvoke(const PortableServer::ObjectId &, PortableServer::POA_ptr,
                                      const char *op, Cookie &cookie) override
    {
        cookie = &token;
        ops.push_back(op);
        return &servant;
    }
    void postinvoke(const PortableServer::ObjectId &, PortableServer::POA_ptr, const char *,
                    Cookie cookie, PortableServer::Servant s) override
    {
        // Checks that the POA brings back the cookie and servant that preinvoke gave out. A single
        // mismatch leaves the flag false for good, whatever later calls bring.
        cookies_ok = cookies_ok && cookie == &token && s == &servant;
        // Counted before the raise, so a postinvoke that fails is counted as well.
        ++post;
        if (raise_post)
            throw CORBA::IMP_LIMIT(9, CORBA::COMPLETED_YES);
    }
    // This servant is a member of the locator and not a heap object. Reference counting is
    // switched off, because a count that fell to zero would delete memory that was not allocated
    // by itself.
    struct Stack : EchoImpl {
        void _add_ref() override {}
        void _remove_ref() override {}
    } servant;
    int token = 0, post = 0;
    bool cookies_ok = true, raise_post = false;
    std::vector<std::string> ops;
};

TEST_F(PoaFixture, ServantLocatorBracketsEveryCall)
{
    // This POA keeps no map of active objects, so its servant manager must be a locator, which is
    // asked anew for each request.
    POA_var p = child(root(), "located", "uNS");
    PortableServer::POAManager_var m = p->the_POAManager();
    m->activate();
    Locator *loc = new Locator;
    PortableServer::ServantLocator_var lref = loc->_this();
    // The nil reference is refused and leaves the place empty, so setting the real manager
    // afterwards still succeeds.
    EXPECT_THROW(p->set_servant_manager(PortableServer::ServantManager::_nil()), CORBA::OBJ_ADAPTER);
    p->set_servant_manager(lref.in());
    ObjectId_var id = oid("l");
    CORBA::Object_var obj = p->create_reference_with_id(id.in(), "IDL:PoaTest/Echo:1.0");
    PoaTest::Echo_var e = PoaTest::Echo::_narrow(obj.in());
    EXPECT_EQ(5, e->ping(4));
    EXPECT_THROW(e->fail(0), CORBA::NO_RESOURCES);
    // Two calls, one of which raised: postinvoke has to run after a failing up-call as well, or a
    // locator could not free what preinvoke set up.
    EXPECT_EQ(2, loc->post);
    EXPECT_TRUE(loc->cookies_ok);
    // A raising postinvoke becomes the answer.
    loc->raise_post = true;
    // The servant has already answered 5 when postinvoke raises. The exception takes the place of
    // that result.
    EXPECT_THROW(e->ping(4), CORBA::IMP_LIMIT);
    p->destroy(CORBA::FALSE, CORBA::FALSE);
    loc->_remove_ref();
}

TEST_F(PoaFixture, DefaultServantServesEveryId)
{
    // No id is activated here. A request for an unknown id goes to the default servant, which
    // learns from the POA current which object it stands for.
    POA_var p = child(root(), "defserv", "uND");
    PortableServer::POAManager_var m = p->the_POAManager();
    m->activate();
    // Until a servant is set there are two different refusals: get_servant raises NoServant, and a
    // request is answered with a minor code of its own.
    EXPECT_THROW(p->get_servant(), POA::NoServant);
    ObjectId_var id = oid("any");
    CORBA::Object_var obj = p->create_reference_with_id(id.in(), "IDL:PoaTest/Echo:1.0");
    dovatest::TestRequest *req = new dovatest::TestRequest("who");
    EXPECT_EQ(CORBA::InvSysEx, collect(send(obj.in(), req)));
    EXPECT_EQ(DOVA::Minor::PoaNoDefaultServant, req->minor());
    CORBA::release(req);
    EchoImpl *s = new EchoImpl;
    p->set_servant(s);
    PoaTest::Echo_var e = PoaTest::Echo::_narrow(obj.in());
    // The same reference that failed above works now, and who gives "any", the id from the key,
    // though the servant was never activated under it.
    CORBA::String_var w = e->who();
    EXPECT_STREQ("any", w.in());
    PortableServer::ServantBase_var rs = p->reference_to_servant(obj.in());
    EXPECT_EQ(static_cast<PortableServer::ServantBase *>(s), rs.in());
    // Gives back this reference before the count is read. destroy drops the POA's own, which
    // leaves the one from new.
    rs = static_cast<PortableServer::ServantBase *>(nullptr);
    p->destroy(CORBA::FALSE, CORBA::FALSE);
    EXPECT_EQ(1, s->_refcount());
    s->_remove_ref();
}

// ---------------------------------------------- child POAs, activators

class MakeChild : public virtual POA_PortableServer::AdapterActivator,
                  public virtual PortableServer::RefCountServantBase {
public:
    // Asked when a child of parent with this name is needed but absent. It has to make the child
    // before it answers TRUE, since the POA then goes on with the child as if it had been there.
    CORBA::Boolean unknown_adapter(PortableServer::POA_ptr parent, const char *name) override
    {
        asked.push_back(name);
        // Raises something that is not a CORBA exception, for the test of a queue that fails while
        // it is being run.
        if (foreign)
            throw std::runtime_error("activator");
        // The child joins its parent's manager. With one of its own it would start out holding,
        // and the request that caused its making would be stuck.
        PortableServer::POAManager_var m = parent->the_POAManager();
        POA_var c = child(parent, name, "Pu", m.in());
        if (serve) {
            ObjectId_var id = oid("x");
            c->activate_object_with_id(id.in(), serve);
        }
        return CORBA::TRUE;
    }
    std::vector<std::string> asked;
    // A borrowed pointer: this class neither takes nor drops a reference, so the test has to keep
    // the servant alive while it is set.
    PortableServer::Servant serve = nullptr;
    bool foreign = false;
};

TEST_F(PoaFixture, ChildrenAndAdapterActivator)
{
    POA_var a = child(root(), "kids", "Pu");
    PortableServer::POAManager_var m = a->the_POAManager();
    // A name can be used once among the children of a POA. Different policies do not make it a
    // different POA.
    EXPECT_THROW(POA_var x = child(root(), "kids", ""), POA::AdapterAlreadyExists);
    MakeChild *mk = new MakeChild;
    PortableServer::AdapterActivator_var aref = mk->_this();
    a->the_activator(aref.in());
    // Holding: the activator is not asked.
    EXPECT_THROW(POA_var x = a->find_POA("k1", CORBA::TRUE), POA::AdapterNonExistent);
    m->activate();
    POA_var k1 = a->find_POA("k1", CORBA::TRUE);
    CORBA::String_var n = k1->the_name();
    EXPECT_STREQ("k1", n.in());
    // One entry also proves that the find_POA made while the manager was holding did not reach the
    // activator.
    EXPECT_EQ((std::vector<std::string>{"k1"}), mk->asked);

    // A request for a child not yet made: the activator makes it.
    POA_var k2 = child(a.in(), "k2", "Pu", m.in());
    ObjectId_var id = oid("x");
    CORBA::Object_var ref = k2->create_reference_with_id(id.in(), "IDL:PoaTest/Echo:1.0");
    // k2 was made just to get a reference into it. With k2 gone, the request below has to bring it
    // back by name.
    k2->destroy(CORBA::FALSE, CORBA::FALSE);
    EchoImpl *s = new EchoImpl;
    // Must be set before the call, because the activator runs inside it and activates the servant
    // as "x" in the child it makes.
    mk->serve = s;
    PoaTest::Echo_var e = PoaTest::Echo::_narrow(ref.in());
    // This call finds no k2 under "kids", has the activator make it, and is then served by the
    // object "x" there.
    CORBA::String_var w = e->who();
    EXPECT_STREQ("x", w.in());
    PortableServer::POAList_var kids = a->the_children();
    // Both children came from the activator: k1 through find_POA and k2 through the request.
    EXPECT_EQ(2u, kids->length());
    a->destroy(CORBA::FALSE, CORBA::FALSE);
    EXPECT_THROW(POA_var x = a->create_POA("late", nullptr, CORBA::PolicyList()),
                 CORBA::BAD_INV_ORDER);
    // Clears the borrowed pointer before the servant is released, so that mk does not keep the
    // address of a dead one.
    mk->serve = nullptr;
    s->_remove_ref();
    mk->_remove_ref();
}

TEST_F(PoaFixture, AFailingQueueLeavesNoPoaHolding)
{
    // One new manager for both POAs, so that both start out holding and a single activate runs
    // both queues.
    PortableServer::POAManager_var m = new DOVAPOA::POAManager_impl;
    POA_var a = child(root(), "q1", "Pu", m.in());
    POA_var b = child(root(), "q2", "u", m.in());
    MakeChild *mk = new MakeChild;
    mk->foreign = true;
    PortableServer::AdapterActivator_var aref = mk->_this();
    a->the_activator(aref.in());
    // This child exists just long enough to make a reference. A later request for it needs a's
    // activator, which raises.
    POA_var gone = child(a.in(), "absent", "Pu", m.in());
    ObjectId_var id = oid("x");
    CORBA::Object_var in_gone = gone->create_reference_with_id(id.in(), "IDL:PoaTest/Echo:1.0");
    gone->destroy(CORBA::FALSE, CORBA::FALSE);
    EchoImpl *s = new EchoImpl;
    b->activate_object_with_id(id.in(), s);
    CORBA::Object_var in_b = b->create_reference_with_id(id.in(), "IDL:PoaTest/Echo:1.0");
    PoaTest::Echo_var eg = PoaTest::Echo::_narrow(in_gone.in());
    PoaTest::Echo_var eb = PoaTest::Echo::_narrow(in_b.in());
    // Both calls are one-way and are queued while the manager holds, so nothing has failed yet;
    // the activator is first asked during activate.
    eg->note(1);
    eb->note(2);
    // The first POA's queue raises: the second once stayed holding.
    EXPECT_THROW(m->activate(), std::runtime_error);
    // The note for b ran although the queue of a raised, so activate has to go through its POAs to
    // the end before it passes the exception on.
    EXPECT_EQ((std::vector<CORBA::Long>{2}), s->notes);
    // A two-way call shows that b has really left the holding state; otherwise it would wait in
    // the queue.
    EXPECT_EQ(3, eb->ping(2));
    a->destroy(CORBA::FALSE, CORBA::FALSE);
    b->destroy(CORBA::FALSE, CORBA::FALSE);
    s->_remove_ref();
    mk->_remove_ref();
}

}  // namespace

// ------------------------------------------------------ IOR interceptors

namespace {

struct AddTag : PortableInterceptor::IORInterceptor {
    explicit AddTag(bool r) : raise(r) {}
    char *name() override { return CORBA::string_dup(""); }
    // Nothing to free: the test creates its interceptors on the stack and takes them out of the
    // list itself.
    void destroy() override {}
    void establish_components(PortableInterceptor::IORInfo_ptr info) override
    {
        // Counted before the raise, so the count tells whether an interceptor was asked and not
        // whether it succeeded.
        ++calls;
        if (raise)
            throw CORBA::NO_PERMISSION(0, CORBA::COMPLETED_NO);
        // The effective policy is the one that the POA being made really has, so the list of
        // lifespans shows which POA each call was for.
        CORBA::Policy_var p = info->get_effective_policy(17 /* the lifespan policy */);
        PortableServer::LifespanPolicy_var l = PortableServer::LifespanPolicy::_narrow(p.in());
        lifespans.push_back(l->value());
        IOP::TaggedComponent c;
        c.tag = 0x44560001;
        c.component_data.length(2);
        c.component_data[0] = 7;
        c.component_data[1] = 9;
        info->add_ior_component(c);
    }
    bool raise;
    int calls = 0;
    std::vector<PortableServer::LifespanPolicyValue> lifespans;
};

// How many profiles of obj's reference have a component list.
int component_lists(CORBA::Object_ptr obj)
{
    // The comparison yields 0 or 1 and is added to the sum. A profile without a component list
    // gives null here.
    int n = 0;
    for (CORBA::ULong i = 0; i < obj->_ior()->profile_count(); ++i)
        n += obj->_ior()->get_profile(i)->components() != nullptr;
    return n;
}

// How many profiles of obj's reference carry the tag.
int tagged_profiles(CORBA::Object_ptr obj, CORBA::ULong tag)
{
    int n = 0;
    for (CORBA::ULong i = 0; i < obj->_ior()->profile_count(); ++i) {
        CORBA::MultiComponent *mc = obj->_ior()->get_profile(i)->components();
        // A profile may have no component list, so the pointer is tested before the tag is looked
        // up in it.
        if (mc && mc->component(tag))
            ++n;
    }
    return n;
}

}  // namespace

TEST_F(PoaFixture, IorInterceptorsAddComponentsToThePoasReferences)
{
    // Must be the same value as the tag set in AddTag, or the counts below would be looking for
    // another component.
    const CORBA::ULong tag = 0x44560001;
    ObjectId_var id = oid("i");
    // Made before the interceptors are registered, for comparison: this reference must not gain
    // the tag later.
    CORBA::Object_var before = root()->create_reference("IDL:PoaTest/Echo:1.0");
    ASSERT_GT(before->_ior()->profile_count(), 0u);
    // The raising interceptor goes into the list first, so the good one is reached only if the POA
    // carries on after an exception.
    AddTag bad(true), good(false);
    // The list is shared by the whole process and holds plain pointers to the two stack objects.
    // Both must be taken out again before this function ends, or the next POA made would call dead
    // objects.
    auto &list = PInterceptor::PI::S_ior_interceptors_;
    list.push_back(&bad);
    list.push_back(&good);
    POA_var p = child(root(), "tagged", "Pu");
    POA_var q = child(root(), "tagged2", "Tu");
    // Taken out as soon as the two POAs exist. The references made later still carry the tag,
    // because the POA keeps the components it got when it was made.
    list.pop_back();
    list.pop_back();
    // Once per POA, when it is made; one that raises stops neither the
    // next interceptor nor the POA.
    EXPECT_EQ(2, bad.calls);
    EXPECT_EQ(2, good.calls);
    EXPECT_EQ((std::vector<PortableServer::LifespanPolicyValue>{PortableServer::PERSISTENT,
                                                               PortableServer::TRANSIENT}),
              good.lifespans);
    CORBA::Object_var in_p = p->create_reference_with_id(id.in(), "IDL:PoaTest/Echo:1.0");
    EchoImpl *s = new EchoImpl;
    q->activate_object_with_id(id.in(), s);
    CORBA::Object_var in_q = q->id_to_reference(id.in());
    // The tag can sit only in profiles that have a component list, so their number, and not the
    // number of profiles, is what the tagged ones are compared with. The check for more than zero
    // keeps the comparison from holding trivially.
    const int profiles_with_components = component_lists(in_p.in());
    ASSERT_GT(profiles_with_components, 0);
    EXPECT_EQ(profiles_with_components, tagged_profiles(in_p.in(), tag));
    EXPECT_EQ(profiles_with_components, tagged_profiles(in_q.in(), tag));
    // A POA made before the interceptor came keeps its references as they were.
    CORBA::Object_var after = root()->create_reference("IDL:PoaTest/Echo:1.0");
    // Both references come from the root, one made before and one after the interceptors were
    // registered. Neither has the tag, as the root itself is older than both interceptors.
    EXPECT_EQ(0, tagged_profiles(before.in(), tag));
    EXPECT_EQ(0, tagged_profiles(after.in(), tag));
    // A reference that went through a string keeps the component (in the
    // multiple-components profile; an IIOP 1.0 profile carries none).
    CORBA::String_var str = orb()->object_to_string(in_q.in());
    CORBA::Object_var back = orb()->string_to_object(str.in());
    CORBA::IORProfile *multi = back->_ior()->profile(CORBA::IORProfile::TAG_MULTIPLE_COMPONENTS, CORBA::TRUE);
    ASSERT_NE(nullptr, multi);
    EXPECT_NE(nullptr, multi->components()->component(tag));
    p->destroy(CORBA::FALSE, CORBA::FALSE);
    q->destroy(CORBA::FALSE, CORBA::FALSE);
    s->_remove_ref();
}

// ------------------------------------------------------------- mediator

namespace {

std::string key_of(CORBA::Object_ptr obj)
{
    // The key is copied by its length, since it may hold a NUL and has no closing one. The octets
    // belong to the profile, so the copy stays usable after the reference is released.
    CORBA::Long len = 0;
    const CORBA::Octet *k = obj->_ior()->get_profile(0)->objectkey(len);
    return std::string(reinterpret_cast<const char *>(k), size_t(len));
}

std::string iiop_address(CORBA::IOR *ior)
{
    // Without an IIOP profile or an address the result is an empty string and no null pointer is
    // followed.
    CORBA::IORProfile *p = ior->profile(CORBA::IORProfile::TAG_INTERNET_IOP, CORBA::TRUE);
    return p && p->addr() ? p->addr()->stringify() : std::string();
}

}  // namespace

// With a mediator known (set here by hand: no daemon runs), persistent
// POAs publish its address, transient ones the ORB's, and a request left
// waiting in a persistent POA that is destroyed is sent on to it.
TEST_F(PoaFixture, PersistentPoasPublishThroughTheMediatorAndForwardToIt)
{
    CORBA::Object_var mo = orb()->string_to_object("corbaloc::127.0.0.1:1/med");
    // Gives the reference its type by hand, so that _narrow can decide from the repository id; no
    // mediator is there to answer a question about it.
    mo->_ior()->objid("IDL:omg.org/CORBA/POAMediator:1.0");
    DOVAPOA::POA_impl::poamed = CORBA::POAMediator::_narrow(mo.in());
    ASSERT_NE(nullptr, DOVAPOA::POA_impl::poamed);
    // A copy of the address that the test owns and deletes at the end, next to the narrowed
    // object, which it releases.
    DOVAPOA::POA_impl::poamed_ior = new CORBA::IOR(*mo->_ior());
    // These statics are shared by the POAs of the process. The old value is kept and put back at
    // the end, so that later tests find the state they expect.
    const bool was_active = DOVAPOA::POA_impl::ever_been_active;
    DOVAPOA::POA_impl::ever_been_active = true;  // no activate_impl to a daemon that is not there

    PortableServer::POAManager_var m = new DOVAPOA::POAManager_impl;
    POA_var p = child(root(), "mediated", "Pu", m.in());
    POA_var t = child(root(), "unmediated", "Tu", m.in());
    ObjectId_var id = oid("m");
    CORBA::Object_var in_p = p->create_reference_with_id(id.in(), "IDL:PoaTest/Echo:1.0");
    CORBA::Object_var in_t = t->create_reference_with_id(id.in(), "IDL:PoaTest/Echo:1.0");
    const std::string med = iiop_address(mo->_ior());
    EXPECT_EQ(med, iiop_address(in_p->_ior()));
    EXPECT_EQ(iiop_address(orb()->ior_template()), iiop_address(in_t->_ior()));
    // Makes sure that the two addresses differ; if they were equal, the comparisons above would
    // prove nothing.
    EXPECT_NE(med, iiop_address(in_t->_ior()));

    // The same key at this process's address: the request waits (HOLDING).
    CORBA::IOR *here = new CORBA::IOR(*orb()->ior_template());
    const std::string key = key_of(in_p.in());
    here->objectkey(reinterpret_cast<const CORBA::Octet *>(key.data()), CORBA::Long(key.size()));
    here->objid("IDL:PoaTest/Echo:1.0");
    CORBA::Object_var target = new CORBA::Object(here, orb());
    dovatest::TestRequest *req = new dovatest::TestRequest("ping");
    // The manager was not activated, so the request waits and the record stays open until p is
    // destroyed.
    CORBA::ORBInvokeRec *rec = send(target.in(), req);
    ASSERT_NE(nullptr, rec);
    // Destroying p must answer the waiting request. As p is persistent and a mediator is known,
    // the answer is a forward and not an exception.
    p->destroy(CORBA::FALSE, CORBA::FALSE);
    CORBA::Object_ptr fwd = nullptr;
    CORBA::ORBRequest *r = nullptr;
    CORBA::Short ad = 0;
    EXPECT_EQ(CORBA::InvForward, orb()->get_invoke_reply(rec, fwd, r, ad));
    ASSERT_NE(nullptr, fwd);
    // The new reference keeps the key and changes the address, so that the object can still be
    // identified by whoever receives the request.
    EXPECT_EQ(key, key_of(fwd));
    EXPECT_EQ(med, iiop_address(fwd->_ior()));
    CORBA::release(fwd);
    CORBA::release(req);

    t->destroy(CORBA::FALSE, CORBA::FALSE);
    CORBA::release(DOVAPOA::POA_impl::poamed);
    // Both pointers go back to null, so that persistent POAs made later publish the ORB's address
    // again and nothing uses the released objects.
    DOVAPOA::POA_impl::poamed = nullptr;
    delete DOVAPOA::POA_impl::poamed_ior;
    DOVAPOA::POA_impl::poamed_ior = nullptr;
    DOVAPOA::POA_impl::ever_been_active = was_active;
}
