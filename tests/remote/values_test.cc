// Valuetypes between two processes over IIOP (DOVA's server, or the stock
// ORB's when built with VALUES_PEER_OMNI): a graph that shares a
// value and holds a null, in, out, inout and result values, values in
// structs and sequences, and a truncatable value sent to a server that
// knows only its base.
#include "values.h"

#include <CORBA.h>
#include <gtest/gtest.h>

#include "spawn.h"
#include "support/cdr_io.h"
#include "values_servant.h"

using namespace CORBA;

namespace {

ORB_ptr client_orb()
{
    static ORB_ptr orb = [] {
        static char a0[] = "values_test", a1[] = "-ORBGIOPVersion", a2[] = "1.2",
                    a3[] = "-ORBNoIIOPServer";
        static char *argv[] = {a0, a1, a2, a3, nullptr};
        int argc = 4;
        ORB_ptr o = ORB_init(argc, argv, "");
        const struct {
            const char *id;
            ValueFactoryBase *f;
        } fs[] = {{Val::Node::_repoid, new Val::Node_init},
                  {Val::Base::_repoid, new Val::Base_init},
                  {Val::Derived::_repoid, new Val::Derived_init},
                  {Val::Tally::_repoid, new valuestest::TallyFactory},
                  {Val::Label::_repoid, new valuestest::LabelFactory},
                  {Val::Grid::_repoid, new Val::Grid_init}};
        for (const auto &f : fs) {
            ValueFactoryBase_var keep = f.f;
            ValueFactoryBase_var old = o->register_value_factory(f.id, f.f);
        }
        return o;
    }();
    return orb;
}

Val::Node *node(Long id, const char *label, Val::Node *next)
{
    Val::Pt pt;
    pt.x = id;
    pt.y = 2 * id;
    const Val::Trio trio = {id, id, id};
    return new OBV_Val::Node(id, label, next, pt, Val::Longs(), trio);
}

// The server's arguments: DOVA's values_server, or (built with
// VALUES_PEER_OMNI) the stock ORB's omni_values, which publishes IIOP 1.2.
std::vector<std::string> server_args(const char *giop, bool base_only)
{
#ifdef VALUES_PEER_OMNI
    (void)giop;
    std::vector<std::string> a{"serve", "-ORBendPoint", "giop:tcp:127.0.0.1:"};
#else
    std::vector<std::string> a{"-ORBIIOPVersion", giop, "-ORBIIOPAddr", "inet:127.0.0.1:0"};
#endif
    if (base_only)
        a.push_back("-base-only");
    return a;
}

class ValuesRemote : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override
    {
        orb = client_orb();
        ASSERT_TRUE(server.start(VALUES_SERVER, server_args(GetParam(), false)));
        connect();
    }
    void connect()
    {
        Object_var o = orb->string_to_object(server.refs["graph"].c_str());
        g = Val::Graph::_narrow(o.in());
        ASSERT_FALSE(CORBA::is_nil(g.in()));
    }
    void TearDown() override { server.stop(); }

    ORB_ptr orb = nullptr;
    dovatest::ServerProcess server;
    Val::Graph_var g;
};

TEST_P(ValuesRemote, InOutInoutAndResult)
{
    Val::Node_var n = node(1, "one", nullptr);
    Val::Node_var io = node(5, "five", nullptr);
    Val::Node *o = nullptr;
    Val::Node_var res = g->echo(n, o, io.inout());
    Val::Node_var out = o;
    ASSERT_NE(nullptr, res.in());
    ASSERT_NE(nullptr, out.in());
    EXPECT_STREQ("one", res->label());
    EXPECT_EQ(1, out->id());
    EXPECT_EQ(res.in(), out.in()) << "the reply shares the value it sends twice";
    EXPECT_EQ(6, io->id());

    Val::Node *none = nullptr;
    Val::Node_var nres = g->echo(nullptr, o, none);
    EXPECT_EQ(nullptr, nres.in());
    EXPECT_EQ(nullptr, o);
    EXPECT_EQ(nullptr, none);
}

TEST_P(ValuesRemote, GraphKeepsSharingAndNull)
{
    Val::Node_var shared = node(2, "shared", nullptr);
    Val::Nodes s;
    s.length(4);
    s[0] = node(1, "a", shared);
    s[1] = node(3, "b", shared);
    s[2] = nullptr;
    s[3] = shared;
    Val::Nodes_var r = g->echo_all(s);
    ASSERT_EQ(4u, r->length());
    ASSERT_NE(nullptr, r[0].in());
    ASSERT_NE(nullptr, r[1].in());
    EXPECT_EQ(nullptr, r[2].in());
    EXPECT_EQ(r[0]->next(), r[1]->next());
    EXPECT_EQ(r[0]->next(), r[3].in()) << "one value for every use of it";
    EXPECT_STREQ("shared", r[3]->label());
    EXPECT_EQ(nullptr, r[3]->next());
}

TEST_P(ValuesRemote, InStruct)
{
    Val::Holder h;
    h.n = node(9, "nine", nullptr);
    h.tag = "tag";
    Val::Holder_var r = g->hold(h);
    ASSERT_NE(nullptr, r->n.in());
    EXPECT_EQ(9, r->n->id());
    EXPECT_STREQ("tag", r->tag.in());
}

TEST_P(ValuesRemote, BoxesOfStringAndStruct)
{
    Val::Boxes b;
    b.nm = new Val::Name("boxed");
    Val::Pt pt;
    pt.x = 7;
    pt.y = 8;
    b.pt = new Val::BoxedPt(pt);
    Val::Name *n = nullptr;
    Val::Boxes_var r = g->box_all(b, n);
    ValueVar<Val::Name> name = n;
    ASSERT_NE(nullptr, name.in());
    EXPECT_STREQ("boxed", name->_value());
    ASSERT_NE(nullptr, r->pt.in());
    EXPECT_EQ(8, r->pt->y());
    EXPECT_EQ(r->nm.in(), name.in()) << "the reply sends the box once";
    EXPECT_EQ(nullptr, r->ls.in());
}

// The server holds the values only as an Any, by their TypeCodes.
TEST_P(ValuesRemote, InAny)
{
    Val::Node_var shared = node(2, "shared", nullptr);
    Val::Node_var n = node(1, "one", getenv("NONEXT") ? nullptr : shared.in());
    if (getenv("BOXFIRST")) {
        Val::Name_var box = new Val::Name("in any");
        Any b;
        b <<= box.in();
        try {
            Any_var rb = g->echo_any(b);
        } catch (const SystemException &e) {
            FAIL() << "box: " << e._repoid() << " minor " << e.minor();
        }
    }
    Any a;
    a <<= n.in();
    Any_var r;
    try {
        r = g->echo_any(a);
    } catch (const SystemException &e) {
        FAIL() << "node: " << e._repoid() << " minor " << e.minor() << " completed " << int(e.completed());
    }
    Val::Node *back = nullptr;
    ASSERT_TRUE(r.in() >>= back);
    ASSERT_NE(nullptr, back);
    EXPECT_STREQ("one", back->label());
    ASSERT_NE(nullptr, back->next());
    EXPECT_STREQ("shared", back->next()->label());

    Val::Name_var box = new Val::Name("in any");
    Any b;
    b <<= box.in();
    Any_var rb = g->echo_any(b);
    Val::Name *bb = nullptr;
    ASSERT_TRUE(rb.in() >>= bb);
    EXPECT_STREQ("in any", bb->_value());
}

TEST_P(ValuesRemote, TruncatableReachesServerThatKnowsOnlyItsBase)
{
    ValueVar<OBV_Val::Derived> d = new OBV_Val::Derived(4, "four");
    Val::Base_var full = g->to_base(d.in());
    ASSERT_NE(nullptr, Val::Derived::_downcast(full.in()));
    EXPECT_STREQ("four", Val::Derived::_downcast(full.in())->b());

    server.stop();
    ASSERT_TRUE(server.start(VALUES_SERVER, server_args(GetParam(), true)));
    connect();
    Val::Base_var cut = g->to_base(d.in());
    ASSERT_NE(nullptr, cut.in());
    EXPECT_EQ(4, cut->a());
    EXPECT_EQ(nullptr, Val::Derived::_downcast(cut.in())) << "the server sent back its base";
}

// A Tally the server activated answers through its reference; one sent
// by value runs its operation at the server and comes back as a value.
TEST_P(ValuesRemote, ValueSupportingInterface)
{
    Val::Counter_var c = g->serve_tally(41);
    ASSERT_FALSE(CORBA::is_nil(c.in()));
    EXPECT_EQ(42, c->next());
    EXPECT_EQ(43, c->next()) << "one servant keeps its state";

    ValueVar<valuestest::TallyImpl> t = new valuestest::TallyImpl(7);
    Val::Tally_var back = g->echo_tally(t.in());
    ASSERT_NE(nullptr, back.in());
    EXPECT_EQ(8, back->n());
    EXPECT_EQ(7, t->n()) << "the server changed its own copy";
    EXPECT_EQ(9, back->next()) << "the copy is a Tally of ours";
}

// A Named goes as a value or as a reference, as what it is.
TEST_P(ValuesRemote, AbstractInterfaceByValueAndByReference)
{
    ValueVar<valuestest::LabelImpl> l = new valuestest::LabelImpl("label");
    Val::Named_var back = g->echo_named(l.in());
    ASSERT_FALSE(CORBA::is_nil(back.in()));
    EXPECT_EQ(nullptr, back->_to_object());
    Val::Label *copy = Val::Label::_downcast(back->_to_value());
    ASSERT_NE(nullptr, copy);
    EXPECT_NE(static_cast<Val::Label *>(l.in()), copy) << "a value comes back as a copy";
    String_var n = back->name();
    EXPECT_STREQ("label", n.in()) << "run here, on the copy";

    Val::Person_var p = g->serve_person("ann");
    ASSERT_FALSE(CORBA::is_nil(p.in()));
    Val::Named_var pb = g->echo_named(p.in());
    ASSERT_FALSE(CORBA::is_nil(pb.in()));
    ASSERT_NE(nullptr, pb->_to_object());
    EXPECT_EQ(nullptr, pb->_to_value());
    EXPECT_TRUE(pb->_to_object()->_is_equivalent(p.in()));
    String_var pn = pb->name();
    EXPECT_STREQ("ann", pn.in()) << "a call on the server's object";

    Val::Named_var none = g->echo_named(nullptr);
    EXPECT_TRUE(CORBA::is_nil(none.in()));
}

// The server holds a Named only as an Any, by its TypeCode: a value, a
// reference and nil come back as what they were.
TEST_P(ValuesRemote, AbstractInterfaceInAny)
{
    ValueVar<valuestest::LabelImpl> l = new valuestest::LabelImpl("in any");
    Val::Person_var p = g->serve_person("bob");
    ASSERT_FALSE(CORBA::is_nil(p.in()));
    const struct {
        const char *what;
        Val::Named_ptr sent;
    } cases[] = {{"value", l.in()}, {"reference", p.in()}, {"nil", nullptr}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Any a;
        a <<= c.sent;
        Any_var r;
        try {
            r = g->echo_any(a);
        } catch (const SystemException &e) {
            FAIL() << e._repoid() << " minor " << e.minor();
        }
        TypeCode_var t = r->type();
        EXPECT_TRUE(t->equal(Val::_tc_Named));
        Val::Named_ptr back = nullptr;
        ASSERT_TRUE(r.in() >>= back);
        if (!c.sent) {
            EXPECT_TRUE(CORBA::is_nil(back));
            continue;
        }
        ASSERT_FALSE(CORBA::is_nil(back));
        String_var n = back->name();
        EXPECT_STREQ(c.sent == l.in() ? "in any" : "bob", n.in());
        EXPECT_EQ(c.sent == l.in(), back->_to_value() != nullptr);
    }
}

// The stock ORB has no arrays in values (see values.idl).
#ifndef VALUES_PEER_OMNI
TEST_P(ValuesRemote, BoxOfArray)
{
    const Val::Trio trio = {5, 6, 7};
    ValueVar<Val::TrioBox> box = new Val::TrioBox(trio);
    Val::TrioBox_var tb = g->echo_trio(box.in());
    ASSERT_NE(nullptr, tb.in());
    EXPECT_NE(box.in(), tb.in());
    for (CORBA::ULong i = 0; i < 3; ++i)
        EXPECT_EQ(trio[i], (*tb)[i]);
    EXPECT_EQ(nullptr, Val::TrioBox_var(g->echo_trio(nullptr)).in());
}

TEST_P(ValuesRemote, AnonymousArraysInState)
{
    const Long a[4] = {1, -2, 3, -4};
    const String_var s[2][3] = {{"a", "b", "c"}, {"d", "", "f"}};
    ValueVar<OBV_Val::Grid> grid = new OBV_Val::Grid(a, s);
    Val::Grid_var gb = g->echo_grid(grid.in());
    ASSERT_NE(nullptr, gb.in());
    EXPECT_NE(grid.in(), gb.in());
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(a[i], gb->a()[i]);
    // Equal state writes equal octets.
    dovatest::ValueWriter w1, w2;
    Val::Grid *p1 = grid.in(), *p2 = gb.in();
    _marshaller_Val_Grid->marshal(w1.ec, &p1);
    _marshaller_Val_Grid->marshal(w2.ec, &p2);
    EXPECT_EQ(w1.bytes(), w2.bytes());
}
#endif

// In one process: a Tally activated in the root POA is called through its
// reference, and the same value passed by value is a copy of its state.
TEST(ValuesInProcess, TallyIsServantAndValue)
{
    ORB_ptr orb = client_orb();
    Object_var po = orb->resolve_initial_references("RootPOA");
    PortableServer::POA_var poa = PortableServer::POA::_narrow(po.in());
    PortableServer::POAManager_var pm = poa->the_POAManager();
    pm->activate();

    ValueVar<valuestest::TallyImpl> t = new valuestest::TallyImpl(10);
    PortableServer::ObjectId_var oid = poa->activate_object(t.in());
    EXPECT_GT(t->_refcount_value(), 1u) << "the POA holds the value as a servant";
    Object_var obj = poa->id_to_reference(oid.in());
    Val::Counter_var c = Val::Counter::_narrow(obj.in());
    ASSERT_FALSE(CORBA::is_nil(c.in()));
    EXPECT_TRUE(obj->_is_a("IDL:Val/Counter:1.0"));
    EXPECT_EQ(11, c->next());
    EXPECT_EQ(11, t->n()) << "the call reached the value itself";
    POA_Val::Counter *skel = POA_Val::Counter::_narrow(t.in());
    EXPECT_EQ(static_cast<POA_Val::Counter *>(t.in()), skel);
    skel->_remove_ref();
    EXPECT_EQ(t.in(), Val::Tally::_downcast(t.in()));

    Val::Tally *p = t.in();
    Any a;
    a <<= p;
    Val::Tally *copy = nullptr;
    ASSERT_TRUE(a >>= copy);
    ASSERT_NE(nullptr, copy);
    EXPECT_NE(p, copy) << "by value: a copy, made by the factory";
    EXPECT_EQ(11, copy->n());
    EXPECT_EQ(12, copy->next());
    EXPECT_EQ(11, t->n());

    poa->deactivate_object(oid.in());
    EXPECT_EQ(1u, t->_refcount_value()) << "deactivation gives the POA's references back";
}

// Nodes read here for one test, counted, so a graph that stays behind is
// seen in every build (and by the leak checker).
class CountedNode : public OBV_Val::Node {
public:
    static int live;
    CountedNode() { ++live; }
    ~CountedNode() override { --live; }
};
int CountedNode::live = 0;

class CountedNodes : public Val::Node_init {
public:
    ValueBase *create_for_unmarshal() override { return new CountedNode; }
};

// A reply whose values form cycles (a ring, a value that refers to itself)
// is freed once the program lets go of it.
TEST_P(ValuesRemote, RepliedCyclesAreFreed)
{
    ValueFactoryBase_var mine = new CountedNodes;
    ValueFactoryBase_var before = orb->register_value_factory(Val::Node::_repoid, mine.in());
    CountedNode::live = 0;
    {
        Val::Node_var a = node(1, "a", nullptr), b = node(2, "b", a), c = node(3, "c", b);
        a->next(c);  // a -> c -> b -> a
        Val::Node_var self = node(4, "self", nullptr);
        self->next(self);
        Val::Node *o = nullptr;
        Val::Node *io = self.in();
        self->_add_ref();
        Val::Node_var res = g->echo(a, o, io);
        Val::Node_var out = o, inout = io;
        ASSERT_NE(nullptr, res.in());
        ASSERT_NE(nullptr, inout.in());
        EXPECT_EQ(res->next()->next()->next(), res.in()) << "the ring came back whole";
        EXPECT_EQ(inout->next(), inout.in());
        EXPECT_EQ(4, CountedNode::live) << "a ring of three and one value";
    }
    EXPECT_EQ(0, CountedNode::live);
    ValueFactoryBase_var mine_again = orb->register_value_factory(Val::Node::_repoid, before.in());
}

#ifdef VALUES_PEER_OMNI
INSTANTIATE_TEST_SUITE_P(Omni, ValuesRemote, ::testing::Values("1.2"),
#else
INSTANTIATE_TEST_SUITE_P(Giop, ValuesRemote, ::testing::Values("1.0", "1.2"),
#endif
                         [](const ::testing::TestParamInfo<const char *> &i) {
                             return std::string(i.param[2] == '0' ? "Iiop10" : "Iiop12");
                         });

#ifdef VALUES_PEER_OMNI
// The other way: the stock ORB's client calls DOVA's server (one that knows
// Derived only as its base too) and reports what it found.
class OmniClient : public ::testing::TestWithParam<bool> {};

TEST_P(OmniClient, CallsDovaServer)
{
    std::vector<std::string> args{"-ORBIIOPVersion", "1.2", "-ORBIIOPAddr", "inet:127.0.0.1:0"};
    if (GetParam())
        args.push_back("-base-only");
    dovatest::ServerProcess server, client;
    ASSERT_TRUE(server.start(DOVA_VALUES_SERVER, args));
    std::vector<std::string> cargs{"call", server.refs["graph"]};
    if (GetParam())
        cargs.push_back("-base-only");
    ASSERT_TRUE(client.start(VALUES_SERVER, cargs));
    EXPECT_EQ("pass", client.refs["result"]);
    EXPECT_EQ(0, client.wait_exit(20000)) << "the client's exit status";
}

INSTANTIATE_TEST_SUITE_P(Omni, OmniClient, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &i) {
                             return std::string(i.param ? "BaseOnlyServer" : "FullServer");
                         });
#endif

}  // namespace
