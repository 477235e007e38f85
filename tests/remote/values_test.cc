// Valuetypes between two processes over IIOP (DOVA's server, or the stock
// ORB's when built with VALUES_PEER_OMNI): a graph that shares a
// value and holds a null, in, out, inout and result values, values in
// structs and sequences, and a truncatable value sent to a server that
// knows only its base.
#include "values.h"

#include <CORBA.h>
#include <gtest/gtest.h>

#include "spawn.h"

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
                  {Val::Derived::_repoid, new Val::Derived_init}};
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
