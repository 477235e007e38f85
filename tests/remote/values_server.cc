// The server half of the valuetype calls: serves Val::Graph through the
// key adapter, prints "graph IOR:..." and "ready", and runs until killed.
//
//   values_server [ORB options] [-base-only]
//
// -base-only leaves the factory of Val::Derived unregistered, so the
// server knows a Derived only as its truncatable base.
#include "fake_servant.h"

#include "values.h"

#include <dova/key_adapter.h>

#include "served.h"

#include <cstdio>
#include <cstring>

using namespace CORBA;
using dovatest::Served;

namespace {

template <class V>
V *dup(V *v)
{
    if (v)
        v->_add_ref();
    return v;
}

// echo: the result and o are n; io gets one more on its id.  The others
// send back what they were given.
class GraphImpl : public virtual POA_Val::Graph {
public:
    Val::Node *echo(Val::Node *n, Val::Node *&o, Val::Node *&io) override
    {
        o = dup(n);
        if (io)
            io->id(io->id() + 1);
        return dup(n);
    }
    Val::Nodes *echo_all(const Val::Nodes &ns) override { return new Val::Nodes(ns); }
    Val::Holder *hold(const Val::Holder &h) override { return new Val::Holder(h); }
    Val::Base *to_base(Val::Base *b) override { return dup(b); }
    Val::Boxes *box_all(const Val::Boxes &b, Val::Name *&n) override
    {
        n = dup(b.nm.in());
        return new Val::Boxes(b);
    }
    Any *echo_any(const Any &a) override { return new Any(a); }
};

void add(ORB_ptr orb, const char *id, ValueFactoryBase *f)
{
    ValueFactoryBase_var keep = f;
    ValueFactoryBase_var old = orb->register_value_factory(id, f);
}

}  // namespace

int main(int argc, char **argv)
{
    ORB_var orb = ORB_init(argc, argv, "");
    bool base_only = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-base-only") == 0)
            base_only = true;
    add(orb, Val::Node::_repoid, new Val::Node_init);
    add(orb, Val::Base::_repoid, new Val::Base_init);
    if (!base_only)
        add(orb, Val::Derived::_repoid, new Val::Derived_init);

    DOVA::KeyAdapter oa(orb.in());
    GraphImpl graph;
    Served served(&graph);
    Object_var g = oa.serve("graph", "IDL:Val/Graph:1.0", &served);
    String_var s = orb->object_to_string(g.in());
    std::printf("graph %s\nready\n", s.in());
    std::fflush(stdout);
    orb->run();
    return 0;
}
