// The stock ORB's side of the valuetype checks (types of
// tests/idl/values.idl, compiled by omniidl).
//
//   omni_values serve [-base-only]  serves Val::Graph: prints "graph IOR"
//                                   and "ready", runs until killed
//   omni_values call IOR            calls a Val::Graph: prints
//                                   "result pass" or "result FAIL:..." and
//                                   "ready", exits 0 when every check holds
// -base-only leaves Val::Derived's factory out: the server knows a Derived
// only as its truncatable base.
#include "values.hh"

#include "../remote/values_servant.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

using valuestest::GraphImpl;
using valuestest::dup;

// The state follows from id alone, so a caller can predict what must come back: id 3 gives pt (3,
// 6), three {3, 3, 3} and an empty extra. The node takes over the next reference, and the caller
// owns the returned one.
Val::Node *node(CORBA::Long id, const char *label, Val::Node *next)
{
    Val::Pt pt;
    pt.x = id;
    pt.y = 2 * id;
    Val::Longs extra;
    const Val::Trio three = {id, id, id};
    return new OBV_Val::Node(id, label, next, pt, extra, three);
}

// Holds the message of the first failed check. Empty means that nothing has failed so far, and
// main turns it into the result line and the exit status.
std::string failure;

// Records a failure without stopping, so code that would go on to use a nil reference or a missing
// element must test failure itself first.
void check(bool ok, const char *what)
{
    if (!ok && failure.empty())
        failure = what;
}

// What the DOVA server must send back: the graph with its sharing and null,
// the boxes, and (from a server that knows only the base) a truncated value.
void call(CORBA::ORB_ptr orb, const char *ior, bool base_only)
{
    CORBA::Object_var obj = orb->string_to_object(ior);
    Val::Graph_var g = Val::Graph::_narrow(obj);
    check(!CORBA::is_nil(g), "no graph");
    if (!failure.empty())
        return;

    // The _var keeps its own reference, so the three uses below each pass a duplicate.
    Val::Node_var shared = node(2, "shared", 0);
    Val::Nodes s;
    s.length(4);
    // omniORB's state constructor takes over the reference it is given.
    s[0] = node(1, "a", dup(shared.in()));
    s[1] = node(3, "b", dup(shared.in()));
    // A null between real values has to arrive as null.
    s[2] = 0;
    s[3] = dup(shared.in());
    Val::Nodes_var r = g->echo_all(s);
    check(r->length() == 4, "graph length");
    if (!failure.empty())
        return;
    check(r[0].in() && r[1].in() && !r[2].in() && r[3].in(), "graph nulls");
    if (!failure.empty())
        return;
    // Compares pointers, not contents: both next links and the fourth element must be one object
    // again after the trip there and back.
    check(r[0]->next() == r[1]->next() && r[0]->next() == r[3].in(), "graph sharing");
    check(std::strcmp(r[3]->label(), "shared") == 0 && r[3]->next() == 0, "shared value");
    check(r[1]->id() == 3 && r[1]->three()[2] == 3, "graph state");

    // The ls box stays unset, so a null box travels beside the two filled ones.
    Val::Boxes b;
    b.nm = new Val::Name("boxed");
    Val::Pt pt;
    pt.x = 7;
    pt.y = 8;
    b.pt = new Val::BoxedPt(pt);
    Val::Name_var n;
    Val::Boxes_var rb = g->box_all(b, n.out());
    check(n.in() && std::strcmp(n->_value(), "boxed") == 0, "string box");
    check(rb->pt.in() && rb->pt->_value().y == 8, "struct box");
    check(!rb->ls.in(), "null box");

    Val::Counter_var c = g->serve_tally(1);
    // The two next() calls run left to right on the served object, which counts from 1 to 2 and
    // then to 3.
    check(!CORBA::is_nil(c) && c->next() == 2 && c->next() == 3, "value served as an interface");
    valuestest::TallyImpl *t = new valuestest::TallyImpl(7);
    Val::Tally_var tv = t;
    Val::Tally_var tt = g->echo_tally(tv);
    // The copy comes back as 8 while the local value stays 7, which shows that it travelled by
    // value.
    check(tt.in() && tt->n() == 8 && tv->n() == 7, "value supporting an interface, by value");

    valuestest::LabelImpl *l = new valuestest::LabelImpl("label");
    Val::Label_var lv = l;
    Val::Named_var nb = g->echo_named(l);
    // The substitute string avoids calling name() on a nil reference; the check below still
    // reports the nil.
    CORBA::String_var nn = CORBA::is_nil(nb) ? CORBA::string_dup("") : nb->name();
    check(!CORBA::is_nil(nb) && std::strcmp(nn, "label") == 0, "abstract interface by value");
    Val::Person_var p = g->serve_person("ann");
    Val::Named_var pb = g->echo_named(p);
    CORBA::String_var pn = CORBA::is_nil(pb) ? CORBA::string_dup("") : pb->name();
    check(!CORBA::is_nil(pb) && std::strcmp(pn, "ann") == 0, "abstract interface by reference");

    Val::Derived_var d = new OBV_Val::Derived(4, "four");
    Val::Base_var back = g->to_base(d);
    check(back.in() && back->a() == 4, "base part");
    if (base_only)
        check(Val::Derived::_downcast(back.in()) == 0, "truncated by the server");
    else
        check(Val::Derived::_downcast(back.in()) != 0, "derived back");
}

// The _var releases whatever factory was registered under this id before, and _remove_ref gives up
// the creator's reference to f, which leaves the ORB to keep it alive.
template <class F>
void add(CORBA::ORB_ptr orb, const char *id, F *f)
{
    CORBA::ValueFactoryBase_var old = orb->register_value_factory(id, f);
    f->_remove_ref();
}

}  // namespace

int main(int argc, char **argv)
{
    CORBA::ORB_var orb = CORBA::ORB_init(argc, argv);
    const bool serve = argc >= 2 && std::strcmp(argv[1], "serve") == 0;
    bool base_only = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-base-only") == 0)
            base_only = true;
    add(orb, Val::Node::_PD_repoId, new Val::Node_init);
    add(orb, Val::Base::_PD_repoId, new Val::Base_init);
    // A client registers the Derived factory even with -base-only, since otherwise it could not
    // tell a value the server truncated from one it failed to build itself.
    if (!base_only || !serve)
        add(orb, Val::Derived::_PD_repoId, new Val::Derived_init);
    add(orb, Val::Tally::_PD_repoId, new valuestest::TallyFactory);
    add(orb, Val::Label::_PD_repoId, new valuestest::LabelFactory);

    if (!serve) {
        if (argc < 3)
            return 2;
        try {
            call(orb, argv[2], base_only);
        } catch (CORBA::SystemException &e) {
            failure = std::string("system exception ") + e._name();
        }
        if (failure.empty())
            std::printf("result pass\nready\n");
        else
            std::printf("result FAIL:%s\nready\n", failure.c_str());
        std::fflush(stdout);
        orb->destroy();
        return failure.empty() ? 0 : 1;
    }

    CORBA::Object_var o = orb->resolve_initial_references("RootPOA");
    PortableServer::POA_var poa = PortableServer::POA::_narrow(o);
    PortableServer::POAManager_var pm = poa->the_POAManager();
    GraphImpl *graph = new GraphImpl;
    PortableServer::ObjectId_var oid = poa->activate_object(graph);
    CORBA::Object_var ref = graph->_this();
    CORBA::String_var s = orb->object_to_string(ref);
    // Requests are not dispatched until the manager is active, so this comes before "ready" is
    // printed.
    pm->activate();
    std::printf("graph %s\nready\n", s.in());
    std::fflush(stdout);
    orb->run();
    return 0;
}
