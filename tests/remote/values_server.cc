// The server half of the valuetype calls: serves Val::Graph in the root
// POA, prints "graph IOR:..." and "ready", and runs until killed.
//
//   values_server [ORB options] [-base-only]
//
// -base-only leaves the factory of Val::Derived unregistered, so the
// server knows a Derived only as its truncatable base.
#include "values.h"

#include "values_servant.h"

#include <cstdio>
#include <cstring>

using namespace CORBA;
using valuestest::GraphImpl;

namespace {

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
    add(orb, Val::Tally::_repoid, new valuestest::TallyFactory);
    add(orb, Val::Label::_repoid, new valuestest::LabelFactory);
    add(orb, Val::Grid::_repoid, new Val::Grid_init);
    // The Tallies that serve_tally activates live in the root POA.
    Object_var po = orb->resolve_initial_references("RootPOA");
    PortableServer::POA_var poa = PortableServer::POA::_narrow(po.in());
    PortableServer::POAManager_var pm = poa->the_POAManager();
    pm->activate();

    GraphImpl *graph = new GraphImpl;
    PortableServer::ObjectId_var oid = poa->activate_object(graph);
    Object_var g = graph->_this();
    String_var s = orb->object_to_string(g.in());
    std::printf("graph %s\nready\n", s.in());
    std::fflush(stdout);
    orb->run();
    return 0;
}
