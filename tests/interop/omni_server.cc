// The omniORB interop server: serves one Peer under the object key "Peer"
// (so corbaloc::host:port/Peer finds it) on the endpoint the ORB options
// give, writes its IOR to a file once it serves (and prints "peer IOR" and
// "ready"), and runs until SIGTERM or SIGINT (or, as a last guard,
// --lifetime seconds).
//
//   omni_server [ORB options] [--ior-file PATH] [--lifetime SECONDS]
#include "peer_servant.h"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <pthread.h>
#include <string>
#include <thread>

int main(int argc, char **argv)
{
    // The waiter thread takes the stop signals; block them everywhere else.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    CORBA::ORB_var orb = CORBA::ORB_init(argc, argv);
    std::string ior_file;
    unsigned lifetime = 600;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--ior-file" && i + 1 < argc)
            ior_file = argv[++i];
        else if (a == "--lifetime" && i + 1 < argc)
            lifetime = unsigned(atoi(argv[++i]));
        else {
            fprintf(stderr, "omni_server: unknown argument %s\n", a.c_str());
            return 2;
        }
    }

    CORBA::Object_var o = orb->resolve_initial_references("omniINSPOA");
    PortableServer::POA_var poa = PortableServer::POA::_narrow(o);
    PortableServer::ObjectId_var oid = PortableServer::string_to_ObjectId("Peer");
    peer::PeerServant *servant = new peer::PeerServant("omniORB");
    poa->activate_object_with_id(oid, servant);
    servant->_remove_ref();
    PortableServer::POAManager_var mgr = poa->the_POAManager();
    mgr->activate();

    CORBA::Object_var ref = poa->id_to_reference(oid);
    CORBA::String_var ior = orb->object_to_string(ref);
    if (!ior_file.empty()) {
        const std::string tmp = ior_file + ".tmp";
        std::ofstream f(tmp);
        f << ior.in() << "\n";
        f.close();
        if (!f || rename(tmp.c_str(), ior_file.c_str()) != 0) {
            fprintf(stderr, "omni_server: cannot write %s\n", ior_file.c_str());
            return 2;
        }
    }
    printf("peer %s\nready\n", ior.in());
    fflush(stdout);

    std::thread waiter([&] {
        alarm(lifetime);
        int sig = 0;
        sigwait(&stop, &sig);
        orb->shutdown(false);
    });
    orb->run();
    waiter.join();
    orb->destroy();
    return 0;
}
