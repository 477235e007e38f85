// A client of the remote repository tests: started with one of the ORB's
// repository options, it resolves "InterfaceRepository", looks up
// IDL:Far:1.0 and prints "found <id>" (the id it got back), then "ready".
#include <CORBA.h>

#include <cstdio>

int main(int argc, char **argv)
{
    CORBA::ORB_var orb = CORBA::ORB_init(argc, argv, "");
    CORBA::Object_var obj = orb->resolve_initial_references("InterfaceRepository");
    CORBA::Repository_var repo = CORBA::Repository::_narrow(obj.in());
    if (repo.in()) {
        CORBA::Contained_var c = repo->lookup_id("IDL:Far:1.0");
        if (c.in()) {
            CORBA::String_var id = c->id();
            std::printf("found %s\n", id.in());
        }
    }
    std::printf("ready\n");
    return 0;
}
