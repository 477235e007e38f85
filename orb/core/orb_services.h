// The process ORB and what the units above the core plug into it: the
// makers of the services they build, and the shut-down request a foreign
// thread may make.
#ifndef DOVA_CORE_ORB_SERVICES_H
#define DOVA_CORE_ORB_SERVICES_H

#include <dova/types.h>
#include <dova/adapter.h>
#include <dova/orb.h>

namespace DOVA {

// Makers of objects that live in other units, set by those units when they
// load.  While one is not set, what it would make is not available: its
// initial reference name is unknown and BOA_init fails.
struct ServiceMakers {
    // Makes the root POA, which stores "RootPOA" and "POACurrent" itself.
    static void (*root_poa)(CORBA::ORB_ptr orb);
    static CORBA::Object_ptr (*dynany_factory)();
    static CORBA::Object_ptr (*codec_factory)();
    // A new Basic Object Adapter (it registers itself with the ORB).
    static CORBA::BOA_ptr (*boa)(CORBA::ORB_ptr orb, int &argc, char **argv);
    // The BOA behind an adapter of the list, duplicated, or nil.
    static CORBA::BOA_ptr (*boa_of)(CORBA::ObjectAdapter *oa);
};

// Safe from any thread: asks the process ORB to
// shut down without waiting.  Nothing of the ORB runs on the caller's
// thread; the ORB's own thread does the work from its dispatcher, soon after
// the dispatcher wakes.  Does nothing when there is no process ORB.
void orb_shutdown_request();

// The process ORB (not duplicated) and its setting by start-up and destroy.
CORBA::ORB_ptr get_process_orb();
void set_process_orb(CORBA::ORB_ptr orb);

// The IIOP adapters of the process ORB (null without one): for tools and
// tests, which reach the one ORB of their program.
class IIOPProxy;
class IIOPServer;
IIOPProxy *process_iiop_proxy();
IIOPServer *process_iiop_server();

}  // namespace DOVA

#endif
