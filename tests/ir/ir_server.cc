// The server half of the two-process repository test: serves a static
// PrimitiveDef servant and the stand-in repository through the POA,
// prints their references ("name IOR:..." lines, then "ready") and runs
// until killed.
#include "ir_servants.h"

#include <cstdio>

using namespace irtest;

int main(int argc, char **argv)
{
    CORBA::ORB_var o = CORBA::ORB_init(argc, argv, "");
    PrimitiveImpl *prim = new PrimitiveImpl;
    PortableServer::ObjectId_var id = root()->activate_object(prim);
    CORBA::Object_var ref = root()->id_to_reference(id.in());
    Defs &d = defs();
    const struct {
        const char *name;
        CORBA::Object_ptr obj;
    } refs[] = {{"prim", ref.in()}, {"repo", d.repo_ref.in()}, {"op", d.op_ref.in()}};
    for (const auto &r : refs) {
        CORBA::String_var s = o->object_to_string(r.obj);
        std::printf("%s %s\n", r.name, s.in());
    }
    std::printf("ready\n");
    std::fflush(stdout);
    o->run();
    return 0;
}
