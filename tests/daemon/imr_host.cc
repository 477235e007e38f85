// A process that hosts an Implementation Repository: its reference is
// printed ("repo IOR:...") before "ready"; it serves until killed.
//
//   imr_host [ORB options]
#include <cstdio>

#include <CORBA.h>
#include <dova/imr_impl.h>

int main(int argc, char **argv)
{
    CORBA::ORB_var orb = CORBA::ORB_init(argc, argv);
    CORBA::Object_var o = orb->resolve_initial_references("RootPOA");
    PortableServer::POA_var root = PortableServer::POA::_narrow(o.in());
    PortableServer::POAManager_var m = root->the_POAManager();
    m->activate();
    DOVA::ImplRepository_impl *repo = new DOVA::ImplRepository_impl;
    CORBA::ImplRepository_var ref = repo->_this();
    CORBA::String_var s = orb->object_to_string(ref.in());
    printf("repo %s\nready\n", s.in());
    fflush(stdout);
    orb->run();
    return 0;
}
