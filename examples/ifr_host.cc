// Hosts an Interface Repository: builds the repository with
// DOVA::create_interface_repository, publishes the root's reference and
// serves clients until it is stopped.
//
//   ifr_host [ORB options] [--persistent] [--ior FILE]
//
// The reference goes to FILE (with --ior) and, as a line
// "InterfaceRepository IOR:...", to standard output, followed by "ready".
// With --persistent and a fixed address (-ORBIIOPAddr inet:HOST:PORT) the
// root keeps its reference across restarts; the definitions themselves
// live only as long as the process.
//
// Clients reach it with -ORBIfaceRepoIOR IOR:..., -ORBIfaceRepoAddr
// inet:HOST:PORT or -ORBInitRef InterfaceRepository=IOR:... and then
// resolve_initial_references("InterfaceRepository").
#include <CORBA.h>
#include <dova/ifr.h>

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

int main(int argc, char **argv)
{
    // SIGTERM and SIGINT wait for a thread of their own, which asks the ORB
    // to shut down (from another thread the ORB only takes the request).
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    CORBA::ORB_var orb = CORBA::ORB_init(argc, argv, "");
    bool persistent = false;
    std::string ior_file;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--persistent")) {
            persistent = true;
        } else if (!std::strcmp(argv[i], "--ior") && i + 1 < argc) {
            ior_file = argv[++i];
        } else {
            std::cerr << "usage: " << argv[0] << " [ORB options] [--persistent] [--ior FILE]"
                      << std::endl;
            return 2;
        }
    }
    CORBA::Repository_var repo = DOVA::create_interface_repository(orb.in(), persistent);
    CORBA::String_var ior = orb->object_to_string(repo.in());
    if (!ior_file.empty()) {
        std::ofstream out(ior_file);
        out << ior.in() << std::endl;
        if (!out) {
            std::cerr << "cannot write " << ior_file << std::endl;
            return 1;
        }
    }
    std::printf("InterfaceRepository %s\nready\n", ior.in());
    std::fflush(stdout);
    CORBA::ORB_ptr o = orb.in();
    std::thread([o, stop] {
        int sig = 0;
        sigwait(&stop, &sig);
        o->shutdown(false);
    }).detach();
    orb->run();
    return 0;
}
