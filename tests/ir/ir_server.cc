// The server half of the two-process repository tests: serves a static
// PrimitiveDef servant, the stand-in repository and a sample of every
// repository interface ("sample:<Interface>") through the POA,
// prints their references ("name IOR:..." lines, then "ready") and runs
// until killed.
#include "ir_samples.h"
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
    for (const irsample::Iface &i : irsample::ifaces()) {
        auto *s = new irsample::SampleServant(o.in(), i, irsample::sample_handlers());
        PortableServer::ObjectId_var sid = root()->activate_object(s);
        s->_remove_ref();
        irsample::sample_refs()[i.name] = root()->id_to_reference(sid.in());
    }
    for (const auto &r : irsample::sample_refs()) {
        CORBA::String_var s = o->object_to_string(r.second.in());
        std::printf("sample:%s %s\n", r.first.c_str(), s.in());
    }
    std::printf("ready\n");
    std::fflush(stdout);
    o->run();
    return 0;
}
