// The fresh process of the start-up rows, built once per ORB from this one
// source (omniORB with INTEROP_OMNIORB): it initialises the ORB, activates
// the interop tests' Peer servant in the root POA, activates the POA
// manager and exits.  With --init-only it exits after ORB_init.  It
// writes the wall nanoseconds its ORB_init took to standard output.
#include "peer_servant.h"

#include <chrono>
#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    const bool init_only = argc > 1 && std::strcmp(argv[argc - 1], "--init-only") == 0;
    if (init_only)
        argv[--argc] = nullptr;
    const auto t0 = std::chrono::steady_clock::now();
    CORBA::ORB_var orb = CORBA::ORB_init(argc, argv);
    const auto t1 = std::chrono::steady_clock::now();
    std::printf("%lld\n", static_cast<long long>(
                              std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count()));
    if (!init_only) {
        CORBA::Object_var root = orb->resolve_initial_references("RootPOA");
        PortableServer::POA_var poa = PortableServer::POA::_narrow(root.in());
        peer::PeerServant *servant = new peer::PeerServant("start-up");
        PortableServer::ObjectId_var id = poa->activate_object(servant);
        servant->_remove_ref();
        PortableServer::POAManager_var mgr = poa->the_POAManager();
        mgr->activate();
    }
    orb->destroy();
    return 0;
}
