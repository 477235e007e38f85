// The Basic Object Adapter in one process: object keys, static and dynamic
// servants on the servant base, the built-in operations, binds and
// restorers, the request queue during the adapter's own waits, and
// deactivation without a daemon.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <CORBA.h>

#include "boa_impl.h"
#include "calc_servants.h"
#include "calls.h"
#include "os-misc.h"
#include "support/test_adapter.h"

using dovatest::Args;
using namespace boatest;

namespace {

// The first call makes the ORB and later calls return the same one, so the tests of this process
// share it, and whatever one test leaves in it the next one meets. Port 0 lets the system pick a
// free port, so test programs can run side by side.
CORBA::ORB_ptr the_orb()
{
    static CORBA::ORB_ptr orb = [] {
        Args a({"boa_test", "-ORBIIOPAddr", "inet:127.0.0.1:0"});
        return CORBA::ORB_init(a.argc(), a.argv(), "");
    }();
    return orb;
}

// A static stub's call of add.
CORBA::Long static_add(CORBA::Object_ptr obj, CORBA::Long a, CORBA::Long b,
                       CORBA::ULong *sys_minor = nullptr, std::string *sys_id = nullptr)
{
    // A raised exception shows as a non-empty repository id in the outcome. The result is then -1,
    // which no sum in these tests equals, and the id and minor code go to whichever of the two
    // pointers the caller gave.
    const Outcome o = static_call(obj, "add", a, b);
    if (o.ex.empty())
        return o.value;
    if (sys_id)
        *sys_id = o.ex;
    if (sys_minor)
        *sys_minor = o.minor;
    return -1;
}

// Turns the dispatcher n times; a zero-delay timer of its own keeps each
// turn from blocking.
struct Nop : CORBA::DispatcherCallback {
    void callback(CORBA::Dispatcher *, CORBA::Dispatcher::Event) override {}
};

void turn(int n = 2)
{
    // The dispatcher is handed this object's address, so it is static: a timer still pending when
    // turn returns does not point at a dead callback.
    static Nop nop;
    for (int i = 0; i < n; ++i) {
        the_orb()->dispatcher()->tm_event(&nop, 0);
        the_orb()->dispatcher()->run(CORBA::FALSE);
    }
}

// Gives a reference the caller must release, or nullptr for any status other than LocHere.
// Whatever the bind stored in obj is released in that case, so a failed bind leaks nothing.
CORBA::Object_ptr bind_here(const char *repoid, const std::string &tag)
{
    CORBA::Object_ptr obj = nullptr;
    CORBA::LocateStatus st = the_orb()->bind(repoid, tag_of(tag), nullptr, obj);
    if (st != CORBA::LocHere) {
        CORBA::release(obj);
        return nullptr;
    }
    return obj;
}

// Each test gets its own adapter on the shared ORB. The servants are locals of the test body and
// go before TearDown releases the adapter, so the exact record counts checked below start from
// zero.
class Boa : public ::testing::Test {
protected:
    void SetUp() override
    {
        // With just the program name there is no daemon and no implementation name, which the
        // tests on default names and on deactivation without saving depend on.
        Args a({"boa_test"});
        boa = the_orb()->BOA_init(a.argc(), a.argv(), "");
        // A borrowed pointer to the adapter behind boa: it is not released, and it is good for as
        // long as boa is held.
        impl = DOVA::BOAImpl::instance(the_orb());
        ASSERT_NE(nullptr, impl);
    }
    void TearDown() override { CORBA::release(boa); }

    CORBA::BOA_ptr boa = nullptr;
    DOVA::BOAImpl *impl = nullptr;
};

// ------------------------------------------------------------------ keys

TEST_F(Boa, KeyLayout)
{
    const std::string &p = impl->key_prefix();
    ASSERT_EQ(DOVA::BOAImpl::prefix_len, p.size());
    EXPECT_EQ("BOA", p.substr(0, 3));
    std::vector<CORBA::Octet> host = DOVA::InetAddress::hostid();
    // The host id fills octets 3 to 6 of the prefix. The second bound keeps the loop inside a host
    // id shorter than four octets.
    for (size_t i = 0; i < 4 && i < host.size(); ++i)
        EXPECT_EQ(host[i], CORBA::Octet(p[3 + i]));
    const CORBA::ULong pid = CORBA::ULong(OSMisc::getpid());
    // The pid takes octets 7 to 10, most significant first: pid 0x00012345 gives 0x00 at 7 and
    // 0x45 at 10.
    EXPECT_EQ(pid >> 24, CORBA::Octet(p[7]));
    EXPECT_EQ(pid & 0xff, CORBA::Octet(p[10]));

    // The counter is raised before use and written least significant octet first, without leading
    // zero octets of the number. From 255 it becomes 256, or 0x0100, written 00 01; from 0x12345
    // it becomes 0x12346, written 46 23 01. The strings carry explicit lengths because a plain
    // literal would end at its first zero octet.
    struct Case {
        CORBA::ULong before;
        std::string counter;  // the octets after the prefix
    } cases[] = {
        {0, std::string("\x01", 1)},
        {255, std::string("\x00\x01", 2)},
        {0x12345, std::string("\x46\x23\x01", 3)},
        {0xFFFFFFFEu, std::string("\xff\xff\xff\xff", 4)},
        {0xFFFFFFFFu, std::string("\x01", 1)},  // wraps to 1, never 0
    };
    for (const Case &c : cases) {
        // Sets the last counter used, not the next one, so that each case can start just before
        // the boundary it tests.
        impl->key_counter(c.before);
        EXPECT_EQ(p + c.counter, impl->unique_id()) << c.before;
    }
}

TEST_F(Boa, HasObjectNeedsTheWholePrefix)
{
    DynCalc s;
    // The reference a servant makes for itself carries a key of this adapter.
    EXPECT_TRUE(impl->has_object(&s));
    struct Case {
        const char *what;
        std::string key;
        bool ours;
    } cases[] = {
        {"prefix and counter", impl->key_prefix() + "\x01", true},
        {"prefix alone", impl->key_prefix(), false},
        {"prefix less one octet", impl->key_prefix().substr(0, DOVA::BOAImpl::prefix_len - 1), false},
        {"another start time", impl->key_prefix().substr(0, 11) + "\x00\x00\x00\x00\x01", false},
        {"not ours", "POA-like key", false},
    };
    for (const Case &c : cases) {
        // Each case starts from the ORB's own template, so the references differ in their keys
        // alone and the key decides the answer. The prefix by itself is refused because at least
        // one counter octet must follow it.
        CORBA::IOR *ior = new CORBA::IOR(*the_orb()->ior_template());
        ior->objectkey(reinterpret_cast<const CORBA::Octet *>(c.key.data()),
                       CORBA::Long(c.key.size()));
        ior->objid(CALC_ID);
        CORBA::Object_var o = new CORBA::Object(ior, the_orb());
        EXPECT_EQ(c.ours, bool(impl->has_object(o.in()))) << c.what;
    }
}

TEST(BoaKeys, OrderByLengthThenUnsignedOctets)
{
    // Length decides first: one octet ff sorts before two zero octets. Keys of one adapter share
    // the prefix, so counters up to 255 come before those from 256 on. Octets compare unsigned; as
    // signed chars 0x80 would be negative and sort before 0x7f.
    DOVA::BOAKeyLess less;
    EXPECT_TRUE(less(std::string("\xff", 1), std::string("\x00\x00", 2)));
    EXPECT_TRUE(less(std::string("\x7f", 1), std::string("\x80", 1)));
    EXPECT_FALSE(less(std::string("\x80", 1), std::string("\x7f", 1)));
}

// Keys were host, pid and counter only: a later process that got the same
// pid handed out the keys of the earlier one's objects again.
TEST(BoaKeys, ALaterAdapterOfTheSamePidMakesOtherKeys)
{
    Args a({"boa_test"});
    CORBA::BOA_ptr first = the_orb()->BOA_init(a.argc(), a.argv(), "");
    DOVA::BOAImpl *b1 = DOVA::BOAImpl::instance(the_orb());
    // Both adapters are set to counter 0, so both ids end in the octet 01 and any difference must
    // come from the prefix.
    b1->key_counter(0);
    const std::string old_key = b1->unique_id();
    CORBA::release(first);
    // The release was the last one and ended the adapter. Were it still there, the second BOA_init
    // would not be a test of a new adapter.
    ASSERT_EQ(nullptr, DOVA::BOAImpl::instance(the_orb()));
    // Host and pid stay the same within this process, so the clock has to move on before the
    // second adapter can get a prefix of its own.
    usleep(3000);
    CORBA::BOA_ptr second = the_orb()->BOA_init(a.argc(), a.argv(), "");
    DOVA::BOAImpl *b2 = DOVA::BOAImpl::instance(the_orb());
    b2->key_counter(0);
    EXPECT_NE(old_key, b2->unique_id());
    CORBA::release(second);
}

TEST(BoaOptions, UnusableDaemonOptionsAreRefused)
{
    // A reference that does not parse, nothing at the address, restoration
    // without a daemon.
    const char *const bad[][2] = {{"-OARemoteIOR", "IOR:00"},
                                  {"-OARemoteAddr", "inet:127.0.0.1:1"},
                                  {"-OARestoreIOR", "IOR:00"}};
    for (const auto &b : bad) {
        // Kept under its own name because the adapter pointer inside the try block is also called
        // b and hides the option pair there.
        const char *opt = b[0];
        Args a({"boa_test", b[0], b[1]});
        try {
            CORBA::BOA_ptr b = the_orb()->BOA_init(a.argc(), a.argv(), "");
            CORBA::release(b);
            // Reached when BOA_init accepted the option instead of raising INITIALIZE; the adapter
            // is released first so that the next case does not find it.
            ADD_FAILURE() << opt;
        } catch (const CORBA::INITIALIZE &e) {
            EXPECT_EQ(DOVA::Minor::BoaNoDaemon, e.minor()) << opt;
        }
        // A refused start must leave no adapter behind in the ORB, or the following case would
        // meet a half-made one.
        EXPECT_EQ(nullptr, DOVA::BOAImpl::instance(the_orb()));
    }
    Args n({"boa_test", "-OAImplName", "calc-server", "-OAServerId", "4", "rest"});
    CORBA::BOA_var b = the_orb()->BOA_init(n.argc(), n.argv(), "");
    EXPECT_STREQ("calc-server", b->impl_name());
    // The adapter takes its options out of the arguments together with their values, and leaves
    // the program name and the word it does not know in their order.
    EXPECT_EQ((std::vector<std::string>{"boa_test", "rest"}), n.remaining());
}

TEST_F(Boa, DefaultImplNameIsHostAndPid)
{
    const std::string want =
        DOVA::InetAddress::hostname() + ":" + std::to_string(OSMisc::getpid());
    EXPECT_EQ(want, boa->impl_name());
    // Asked a second time because the name has to stay the same over the adapter's life, not just
    // be right once.
    EXPECT_EQ(want, boa->impl_name());
}

// ------------------------------------------------------------- servants

TEST_F(Boa, StaticAndDynamicServantsServeBothClientKinds)
{
    DynCalc d;
    StatCalc s;
    // Constructing a servant is enough to enter it in the adapter: two servants, two records.
    EXPECT_EQ(2u, impl->records());
    // A static stub on a dynamic servant takes the named-value forms of
    // the static request; a dynamic client on a static servant the others.
    EXPECT_EQ(5, static_add(&d, 2, 3));
    EXPECT_EQ(9, dii_add(&d, 4, 5));
    EXPECT_EQ(11, static_add(&s, 5, 6));
    EXPECT_EQ(13, dii_add(&s, 6, 7));
    EXPECT_EQ(2, d.calls);
    EXPECT_EQ(2, s.calls);

    CORBA::StaticRequest boom(&d, "boom");
    // The servant's exception does not propagate out of invoke; it is left in the request, where
    // the caller has to look for it.
    boom.invoke();
    ASSERT_NE(nullptr, boom.exception());
    EXPECT_STREQ("IDL:omg.org/CORBA/NO_PERMISSION:1.0", boom.exception()->_repoid());
}

TEST_F(Boa, GetIdAndPrincipal)
{
    DynCalc d("calc-1");
    CORBA::ObjectTag *t = boa->get_id(&d);
    EXPECT_TRUE(tag_of("calc-1") == *t);
    // get_id hands out a copy of the tag that the caller owns.
    delete t;
    // Outside an up-call there is no principal.
    EXPECT_EQ(nullptr, boa->get_principal(&d, nullptr));
}

TEST_F(Boa, BuiltinOperations)
{
    DynCalc d;
    // A separate object with a copy of the IOR, so the calls are made on an ordinary reference and
    // not on the servant's own C++ object.
    CORBA::Object_var plain = new CORBA::Object(new CORBA::IOR(*d._ior()), the_orb());
    EXPECT_FALSE(plain->_non_existent());
    EXPECT_TRUE(plain->_is_a_remote(CALC_ID));
    EXPECT_FALSE(plain->_is_a_remote("IDL:test/Other:1.0"));
    CORBA::Object_var comp = plain->_get_component();
    EXPECT_EQ(nullptr, comp.in());
    EXPECT_EQ(nullptr, plain->_get_implementation());
    EXPECT_EQ(0, d.calls);  // none of them reached the servant
}

TEST_F(Boa, OrbQueriesOfTheObjectsAdapter)
{
    DynCalc d;
    CORBA::ORB_ptr orb = the_orb();
    CORBA::Object_var plain = new CORBA::Object(new CORBA::IOR(*d._ior()), orb);
    EXPECT_EQ(nullptr, orb->get_impl(plain.in()));
    CORBA::Object_var comp = orb->get_component(plain.in());
    EXPECT_EQ(nullptr, comp.in());
    // No request can be made without an IOR: nil, nothing raised.
    CORBA::Object_var bare = new CORBA::Object(nullptr, orb);
    EXPECT_EQ(nullptr, orb->get_impl(bare.in()));
    EXPECT_EQ(nullptr, orb->get_component(bare.in()));
    EXPECT_EQ(nullptr, orb->get_iface(bare.in()));
    // What the object's side answers is raised: here its servant is gone.
    CORBA::Object_var gone;
    {
        DynCalc g;
        gone = new CORBA::Object(new CORBA::IOR(*g._ior()), orb);
    }
    // The release takes care of a result in case nothing is raised, so a failing check does not
    // leak it.
    EXPECT_THROW(CORBA::release(orb->get_impl(gone.in())), CORBA::OBJECT_NOT_EXIST);
    EXPECT_THROW(CORBA::release(orb->get_component(gone.in())), CORBA::OBJECT_NOT_EXIST);
}

TEST_F(Boa, ReferenceOfAGoneServantIsNotFound)
{
    // Declared outside the block so that it outlives the servant. Its key still has this adapter's
    // prefix but no longer leads to a record, which is why the call ends in OBJECT_NOT_EXIST.
    CORBA::Object_var ref;
    {
        DynCalc d;
        ref = new CORBA::Object(new CORBA::IOR(*d._ior()), the_orb());
        EXPECT_EQ(3, static_add(ref.in(), 1, 2));
    }
    EXPECT_EQ(0u, impl->records());
    std::string id;
    EXPECT_EQ(-1, static_add(ref.in(), 1, 2, nullptr, &id));
    EXPECT_EQ("IDL:omg.org/CORBA/OBJECT_NOT_EXIST:1.0", id);
    EXPECT_TRUE(ref->_non_existent());
}

TEST_F(Boa, CreateAgainDisposesTheOldReference)
{
    DynCalc d;
    const std::string first = DOVA::object_key(&d);
    // The servant gets a new key and its record under the old one goes. If the old record stayed,
    // the count below would be 2 and clients could reach the servant under both keys.
    d._create_ref(tag_of(""), nullptr, nullptr, CALC_ID);
    EXPECT_NE(first, DOVA::object_key(&d));
    EXPECT_EQ(1u, impl->records());
}

TEST_F(Boa, ServantAnswersSkeletonLookups)
{
    DynCalc d;
    CORBA::Object_var ref = the_orb()->ior_to_object(new CORBA::IOR(*d._ior()));
    // The lookup gives back the servant itself, not a new proxy, so the addresses can be compared.
    // The cast brings the servant's address to that of its Object part, the type the reference
    // has.
    EXPECT_EQ(static_cast<CORBA::Object *>(&d), ref.in());
}

// -------------------------------------------------- dynamic dispatchers

// Claims the operations it is given and the shared one; counts deletion.
struct Part : CORBA::InterfaceDispatcher {
    Part(const std::string &n, std::vector<std::string> *l, int *d) : name(n), log(l), deleted(d) {}
    ~Part() override { ++*deleted; }
    // Returning false passes the request on to the next dispatcher; returning true claims it and
    // ends the search.
    bool dispatch(CORBA::ServerRequest_ptr req, CORBA::Environment &) override
    {
        const std::string op = req->op_name();
        if (op != name && op != "shared")
            return false;
        log->push_back(name + ":" + op);
        CORBA::NVList_ptr l = nullptr;
        the_orb()->create_list(0, l);
        // A dynamic servant has to call params even for an operation without arguments, so an
        // empty list is given.
        req->params(l);
        return true;
    }
    std::string name;
    std::vector<std::string> *log;
    int *deleted;
};

struct TwoParts : CORBA::MethodDispatcher {
    TwoParts(std::vector<std::string> *l, int *d)
    {
        // The order of registration is the order of asking. The servant takes over both
        // dispatchers and deletes them at its own end, so they must not be deleted here.
        register_dispatcher(new Part("first", l, d));
        register_dispatcher(new Part("second", l, d));
        // Comes last, so that the object is reachable only once its dispatchers are in place.
        _create_ref(CORBA::ObjectTag(), nullptr, nullptr, CALC_ID);
    }
};

TEST_F(Boa, MethodDispatcherAsksItsInterfacesInOrder)
{
    std::vector<std::string> log;
    int deleted = 0;
    {
        TwoParts servant(&log, &deleted);
        // Both parts would take "shared", and the first gets it. For "second" the first part
        // declines and the next one answers. "neither" is declined by both and becomes
        // BAD_OPERATION, with COMPLETED_NO since no servant code ran for it.
        for (const char *op : {"shared", "second", "first", "neither"}) {
            CORBA::StaticRequest req(&servant, op);
            req.invoke();
            CORBA::SystemException *ex = CORBA::SystemException::_downcast(req.exception());
            if (!strcmp(op, "neither")) {
                ASSERT_NE(nullptr, ex);
                EXPECT_STREQ("IDL:omg.org/CORBA/BAD_OPERATION:1.0", ex->_repoid());
                EXPECT_EQ(DOVA::Minor::Unspecified, ex->minor());
                EXPECT_EQ(CORBA::COMPLETED_NO, ex->completed());
            } else {
                EXPECT_EQ(nullptr, req.exception()) << op;
            }
        }
    }
    EXPECT_EQ((std::vector<std::string>{"first:shared", "second:second", "first:first"}), log);
    EXPECT_EQ(2, deleted);
}

// ---------------------------------------------------------- binds, restore

class CalcRestorer : public CORBA::BOAObjectRestorer {
public:
    // Called for a record that has no servant when a request needs one. Declaring a restorer is
    // enough for the adapter to ask it; no test registers one explicitly.
    CORBA::Boolean restore(CORBA::Object_ptr obj) override
    {
        ++restores;
        if (!make)
            return CORBA::FALSE;
        made.push_back(new StatCalc);
        // Take over the record of obj.
        DOVA::BOAImpl *b = DOVA::BOAImpl::instance(the_orb());
        // The new servant made a reference and a record of its own when constructed. They go
        // first, or the adapter would keep a second record beside the one being restored.
        made.back()->_dispose_ref();
        CORBA::Object_var o =
            b->restore(obj, tag_of(""), nullptr, nullptr, made.back());
        // Just the Object part is assigned: the servant takes on the restored identity, so it
        // answers under the key clients already hold, and keeps the rest of its state.
        made.back()->CORBA::Object::operator=(*o.in());
        return CORBA::TRUE;
    }
    // Makes a servant with the wanted tag and says so; the adapter then finds the object by
    // itself, as this call returns no reference.
    CORBA::Boolean bind(const char *repoid, const CORBA::ObjectTag &tag) override
    {
        ++binds;
        if (!make || std::string(repoid) != CALC_ID)
            return CORBA::FALSE;
        std::string t;
        for (CORBA::ULong i = 0; i < tag.length(); ++i)
            t.push_back(char(tag[i]));
        made.push_back(new StatCalc(t));
        return CORBA::TRUE;
    }
    ~CalcRestorer() override
    {
        // The restorer owns the servants it made. Tests keep it as a local, so they last through
        // the test and go before the adapter is released.
        for (StatCalc *s : made)
            delete s;
    }
    bool make = true;
    int restores = 0, binds = 0;
    std::vector<StatCalc *> made;
};

TEST_F(Boa, BindFindsByRepositoryIdAndTag)
{
    DynCalc a("a"), b("b");
    CORBA::Object_var any = bind_here(CALC_ID, "");
    ASSERT_NE(nullptr, any.in());
    // An empty tag takes the first record in key order: a was made first.
    EXPECT_EQ(static_cast<CORBA::Object *>(&a), any.in());
    // A tag that is not empty has to match, so the second servant is found although the first has
    // the same repository id.
    CORBA::Object_var bb = bind_here(CALC_ID, "b");
    EXPECT_EQ(static_cast<CORBA::Object *>(&b), bb.in());
    CORBA::Object_var none = bind_here("IDL:test/Other:1.0", "");
    EXPECT_EQ(nullptr, none.in());
}

TEST_F(Boa, BindAsksTheRestorers)
{
    CalcRestorer r;
    // No record has this tag, so the adapter turns to the restorer, which makes the servant, and
    // the same bind still succeeds.
    CORBA::Object_var o = bind_here(CALC_ID, "fresh");
    ASSERT_NE(nullptr, o.in());
    EXPECT_EQ(1, r.binds);
    ASSERT_EQ(1u, r.made.size());
    EXPECT_EQ(7, static_add(o.in(), 3, 4));
}

TEST_F(Boa, RecordWithoutServantIsRestoredOnItsFirstRequest)
{
    CalcRestorer r;
    // A record that lost its servant, as restoration leaves it.
    DynCalc *d = new DynCalc;
    CORBA::Object_var ref = new CORBA::Object(new CORBA::IOR(*d->_ior()), the_orb());
    // Done while d still lives: left set, the record's servant pointer would dangle after the
    // delete. The reference above is also made first, because d gives up its IOR in the next step.
    impl->get_record(ref.in())->skel(nullptr);
    // Forget the servant without disposing the record.
    d->CORBA::Object::operator=(CORBA::Object());
    delete d;
    ASSERT_EQ(1u, impl->records());
    // _non_existent does not load it; _is_a does.
    EXPECT_FALSE(ref->_non_existent());
    EXPECT_EQ(0, r.restores);
    EXPECT_TRUE(ref->_is_a(CALC_ID));
    EXPECT_EQ(7, static_add(ref.in(), 3, 4));
    // The _is_a call brought the servant back and the add found it in place, so one restore serves
    // both. The servant's own counter shows just the add.
    EXPECT_EQ(1, r.restores);
    ASSERT_EQ(1u, r.made.size());
    EXPECT_EQ(1, r.made[0]->calls);
}

TEST_F(Boa, UnrestorableRecordAnswersObjAdapter)
{
    CalcRestorer r;
    r.make = false;
    DynCalc *d = new DynCalc;
    CORBA::Object_var ref = new CORBA::Object(new CORBA::IOR(*d->_ior()), the_orb());
    impl->get_record(ref.in())->skel(nullptr);
    d->CORBA::Object::operator=(CORBA::Object());
    delete d;
    CORBA::ULong minor = 0;
    std::string id;
    EXPECT_EQ(-1, static_add(ref.in(), 1, 1, &minor, &id));
    EXPECT_EQ("IDL:omg.org/CORBA/OBJ_ADAPTER:1.0", id);
    EXPECT_EQ(DOVA::Minor::BoaNoServant, minor);
    // The servant that would have disposed this record on its end is gone, so the test removes it
    // by hand.
    impl->del_record(ref.in());
}

// ------------------------------------------------------------ the queue

// A two-way call started without waiting; the test collects it.
struct Pending {
    Pending(CORBA::Object_ptr obj, CORBA::Long a, CORBA::Long b)
        : sa(CORBA::_stc_long, &va), sb(CORBA::_stc_long, &vb), sr(CORBA::_stc_long, &vr),
          req(new CORBA::StaticRequest(obj, "add"))
    {
        // The StaticAnys hold the addresses of va, vb and vr, so the values must be set before the
        // call starts, and this object must stay where it is until the answer is collected.
        va = a;
        vb = b;
        req->add_in_arg(&sa);
        req->add_in_arg(&sb);
        req->set_result(&sr);
        // The last argument asks for a response. When the adapter is not queueing, the servant can
        // run inside this very call.
        rec = the_orb()->invoke_async(obj, req, nullptr, CORBA::TRUE);
    }
    // Releases the request but not the invocation record, which is dealt with by collecting the
    // answer or by cancelling.
    ~Pending() { CORBA::release(req); }
    bool done() const { return rec->completed(); }
    CORBA::Long collect()
    {
        CORBA::Object_ptr fwd = nullptr;
        CORBA::ORBRequest *out = nullptr;
        CORBA::Short ad = 0;
        // Brings the answer from the record into the request: the sum lands in vr, an exception in
        // req. The three out arguments are required; of these the test has just the forward
        // reference to release.
        the_orb()->get_invoke_reply(rec, fwd, out, ad);
        CORBA::release(fwd);
        return vr;
    }
    CORBA::Long va = 0, vb = 0, vr = -1;
    CORBA::StaticAny sa, sb, sr;
    CORBA::StaticRequest *req;
    // Null when the call was cancelled before invoke_async returned; done and collect must not be
    // used then.
    CORBA::ORBInvokeRec *rec;
};

TEST_F(Boa, CallsDuringAWaitRunInOrderOnTheNextTurn)
{
    StatCalc s;
    // Stands for one of the adapter's waits: until unqueue, arriving calls are put in the queue
    // and no servant runs.
    impl->queue();
    Pending p1(&s, 1, 1), p2(&s, 2, 2), p3(&s, 3, 3);
    EXPECT_EQ(3u, impl->request_queue().size());
    EXPECT_EQ(0, s.calls);
    impl->unqueue();
    // Not inside the call that ended the wait.
    EXPECT_EQ(0, s.calls);
    EXPECT_FALSE(p1.done());
    // unqueue leaves the replay to a timer, so the servant runs from the dispatcher and not under
    // whoever ended the wait.
    turn();
    EXPECT_EQ(3, s.calls);
    EXPECT_EQ((std::vector<CORBA::Long>{1, 2, 3}), s.firsts) << "in arrival order";
    EXPECT_EQ(0u, impl->request_queue().size());
    EXPECT_EQ(2, p1.collect());
    EXPECT_EQ(4, p2.collect());
    EXPECT_EQ(6, p3.collect());
}

TEST_F(Boa, NewArrivalsLineUpBehindQueuedOnes)
{
    StatCalc s;
    impl->queue();
    Pending p1(&s, 1, 1);
    impl->unqueue();
    // The queue is not empty: a call arriving now waits its turn.
    Pending p2(&s, 2, 2);
    EXPECT_EQ(2u, impl->request_queue().size());
    // Had p2 run at once because the wait was over, it would have overtaken p1. One replay takes
    // both.
    turn();
    EXPECT_EQ(2, p1.collect());
    EXPECT_EQ(4, p2.collect());
}

TEST_F(Boa, ExecLaterArmsOneTimerAndNoneWhenEmpty)
{
    DOVA::RequestQueue &q = impl->request_queue();
    q.exec_later();  // empty: nothing armed
    StatCalc s;
    impl->queue();
    Pending p1(&s, 1, 1);
    impl->unqueue();
    // unqueue has asked for a replay already; the two extra requests must not make the entry run
    // again.
    q.exec_later();
    q.exec_later();
    turn(1);
    EXPECT_EQ(1, s.calls);
    EXPECT_EQ(2, p1.collect());
}

TEST_F(Boa, FailAnswersTheQueuedEntriesWithCommFailure)
{
    StatCalc s;
    impl->queue();
    Pending p1(&s, 1, 1), p2(&s, 2, 2);
    // Called while the adapter is still queueing, so no replay can come first. The entries are
    // answered on the spot: both are done without a turn of the dispatcher.
    impl->request_queue().fail();
    impl->unqueue();
    EXPECT_EQ(0, s.calls);
    ASSERT_TRUE(p1.done());
    ASSERT_TRUE(p2.done());
    // Collecting comes before the check of the exception, because that is what puts it in the
    // request.
    p1.collect();
    p2.collect();
    ASSERT_NE(nullptr, p1.req->exception());
    EXPECT_STREQ("IDL:omg.org/CORBA/COMM_FAILURE:1.0", p1.req->exception()->_repoid());
    auto *se = CORBA::SystemException::_downcast(p1.req->exception());
    ASSERT_NE(nullptr, se);
    EXPECT_EQ(DOVA::Minor::BoaQueueFailed, se->minor());
}

// A one-way call queued during a wait was replayed with a record the ORB
// had already freed; the record now lives until the replay answers it.
TEST_F(Boa, QueuedOnewayKeepsItsRecordUntilReplayed)
{
    DynCalc d;
    impl->queue();
    CORBA::Request_var req = d._request("add");
    req->add_in_arg() <<= CORBA::Long(1);
    req->add_in_arg() <<= CORBA::Long(2);
    // Nobody waits for a one-way call or keeps its record, so the queue entry is what still needs
    // it once this returns.
    req->send_oneway();
    ASSERT_EQ(1u, impl->request_queue().size());
    EXPECT_EQ(0, d.calls);
    impl->unqueue();
    turn();
    EXPECT_EQ(1, d.calls);
    EXPECT_EQ(0u, impl->request_queue().size());
}

// Cancelling a queued call left its entry in the queue, which replayed it
// with the record the ORB had freed.
TEST_F(Boa, CancelDropsTheQueuedEntry)
{
    StatCalc s;
    impl->queue();
    CORBA::Long a = 1, b = 2, r = 0;
    CORBA::StaticAny sa(CORBA::_stc_long, &a), sb(CORBA::_stc_long, &b), sr(CORBA::_stc_long, &r);
    CORBA::StaticRequest *req = new CORBA::StaticRequest(&s, "add");
    req->add_in_arg(&sa);
    req->add_in_arg(&sb);
    req->set_result(&sr);
    CORBA::ORBInvokeRec *rec = the_orb()->invoke_async(&s, req, nullptr, CORBA::TRUE);
    ASSERT_EQ(1u, impl->request_queue().size());
    // The record is gone after this, so rec must not be used again. The entry has to leave the
    // queue at the same moment, since it refers to that record.
    the_orb()->cancel(rec);
    EXPECT_EQ(0u, impl->request_queue().size());
    impl->unqueue();
    // Gives a leftover replay its chance to run; without this turn the zero count below would
    // prove nothing.
    turn();
    EXPECT_EQ(0, s.calls);
    // Cancelling freed the record but not the request, which still belongs to the test.
    CORBA::release(req);
}

// A call cancelled while its servant was in the up-call (a peer's
// CancelRequest read in a turn of the dispatcher the servant ran) lost its
// record under the servant; the next request took the storage and the
// first call's result as its own.
TEST_F(Boa, ACallCancelledDuringItsUpCallAnswersNobodyElse)
{
    StatCalc s;
    std::unique_ptr<Pending> second;
    // Runs inside the up-call of the first add. The order matters: the cancel frees the first
    // record, so the second call may get the same storage, and queueing starts before that call so
    // that it stays unanswered while the first one finishes.
    s.during = [&] {
        the_orb()->cancel(the_orb()->get_current_invoke_rec());
        impl->queue();
        second.reset(new Pending(&s, 2, 2));
    };
    dovatest::LogCapture log("Info");
    // The whole scene plays inside this constructor: the servant runs, cancels its own call and
    // starts the second one before invoke_async returns.
    Pending first(&s, 1, 1);
    EXPECT_EQ(nullptr, first.rec) << "cancelled: gone";
    ASSERT_TRUE(second);
    EXPECT_EQ(1u, impl->request_queue().size());
    // If the first call's result had reached the second one's record, it would show as done here
    // with 2 instead of its own 4.
    EXPECT_FALSE(second->done()) << "the cancelled call's answer went nowhere";
    EXPECT_EQ(1, log.count("dropped answer for cancelled request"));
    impl->unqueue();
    turn();
    EXPECT_EQ(4, second->collect());
    EXPECT_EQ((std::vector<CORBA::Long>{1, 2}), s.firsts);
}

// --------------------------------------------------------- deactivation

TEST_F(Boa, DeactivateObjRunsTheQueueAndForgetsTheObject)
{
    StatCalc s;
    DynCalc other;
    impl->queue();
    Pending p(&s, 4, 4);
    // The entry stays queued, since no turn of the dispatcher follows; the deactivation itself has
    // to run it.
    impl->unqueue();
    boa->deactivate_obj(&s);
    // What was queued ran first; no daemon: nothing saved.
    EXPECT_EQ(8, p.collect());
    EXPECT_EQ(0, s.saves);
    // Just the record of s went, so other still answers. The C++ object s lives on, but a call on
    // it now finds no record.
    EXPECT_EQ(1u, impl->records());
    std::string id;
    EXPECT_EQ(-1, static_add(&s, 1, 1, nullptr, &id));
    EXPECT_EQ("IDL:omg.org/CORBA/OBJECT_NOT_EXIST:1.0", id);
    EXPECT_EQ(2, static_add(&other, 1, 1));
}

TEST_F(Boa, DeactivateObjOfNothingIsTheWholeImplementation)
{
    StatCalc s;
    DynCalc d;
    boa->impl_is_ready(nullptr);
    // A nil object means everything: both records go, not just the first.
    boa->deactivate_obj(nullptr);
    EXPECT_EQ(0u, impl->records());
    EXPECT_EQ(DOVA::BOADeactivating, impl->state());
    // A second deactivation returns at once.
    boa->deactivate_impl(nullptr);
    EXPECT_EQ(0u, impl->records());
}

TEST_F(Boa, ObjIsReadyOfNilTakesTheFirstObject)
{
    StatCalc s;
    DynCalc d;
    // With a nil object the adapter picks the first record, and s was made before d. Which one it
    // picked decides whose deactivation ends the server.
    boa->obj_is_ready(nullptr, nullptr);
    // The first record is s's: deactivating it ends the implementation.
    EXPECT_TRUE(impl->is_active_object(&s));
    boa->deactivate_obj(&s);
    // The record of d goes too, although just s was named, because its deactivation ended the
    // whole implementation.
    EXPECT_EQ(0u, impl->records());
}

}  // namespace
