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

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

namespace {

CORBA::ORB_ptr the_orb = nullptr;

void stop(int)
{
    // Shutting down from a signal only wakes the ORB's own thread.
    if (the_orb)
        the_orb->shutdown(false);
}

}  // namespace

int main(int argc, char **argv)
{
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
    the_orb = orb.in();
    std::signal(SIGTERM, stop);
    std::signal(SIGINT, stop);
    orb->run();
    the_orb = nullptr;
    return 0;
}
