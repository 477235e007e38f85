// The server of the two-process BOA tests: a dynamic and a static servant
// of the BOA, their references printed ("dyn IOR:...", "stat IOR:...")
// before "ready"; runs until a client calls "stop" on the dynamic one.
//
//   boa_server [ORB options]
#include <cstdio>

#include "calc_servants.h"

int main(int argc, char **argv)
{
    CORBA::ORB_var orb = CORBA::ORB_init(argc, argv);
    CORBA::BOA_var boa = orb->BOA_init(argc, argv);
    {
        boatest::DynCalc dyn("dyn");
        boatest::StatCalc stat("stat");
        CORBA::String_var d = orb->object_to_string(&dyn);
        CORBA::String_var s = orb->object_to_string(&stat);
        boa->impl_is_ready(nullptr);
        printf("dyn %s\nstat %s\nready\n", d.in(), s.in());
        fflush(stdout);
        orb->run();
    }
    boa = CORBA::BOA::_nil();
    orb->destroy();
    return 0;
}
