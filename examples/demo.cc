// A first remote call: this program starts a copy of itself as a server,
// and then, as the client, calls it over IIOP (GIOP on TCP) on loopback.
//
// Both sides use what dova-idl made from greeter.idl: the client calls
// through the stub (Demo::Greeter_var, greet, add), and the server's object
// is a servant built on the skeleton (POA_Demo::Greeter), served by the
// Portable Object Adapter.
#include <CORBA.h>

#include "greeter.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

extern char **environ;

using namespace CORBA;

namespace {

const Long LIMIT = 1000;

// The server's object: the skeleton reads each request's arguments and
// calls these; a raised Demo::TooLarge goes back to the client.
class GreeterServant : public virtual POA_Demo::Greeter,
                       public virtual PortableServer::RefCountServantBase {
public:
    char *greet(const char *name) override
    {
        std::cout << "  server: greet(\"" << name << "\") called" << std::endl;
        std::string text = std::string("Hello, ") + name + "!";
        return string_dup(text.c_str());
    }
    Long add(Long amount) override
    {
        if (_total + amount > LIMIT) {
            std::cout << "  server: add(" << amount << ") refused, over the limit" << std::endl;
            throw Demo::TooLarge(LIMIT);
        }
        _total += amount;
        std::cout << "  server: add(" << amount << ") called, total now " << _total
                  << std::endl;
        return _total;
    }

private:
    Long _total = 0;
};

int serve(int argc, char **argv)
{
    ORB_var orb = ORB_init(argc, argv, "");
    Object_var obj = orb->resolve_initial_references("RootPOA");
    PortableServer::POA_var poa = PortableServer::POA::_narrow(obj.in());
    GreeterServant *servant = new GreeterServant;
    // The root POA activates the servant and makes its reference.
    Demo::Greeter_var greeter = servant->_this();
    servant->_remove_ref();  // the POA holds it now
    PortableServer::POAManager_var manager = poa->the_POAManager();
    manager->activate();  // from here on requests reach the servant
    String_var ior = orb->object_to_string(greeter.in());
    // The client reads this line to find the object.
    std::printf("%s\n", ior.in());
    std::fflush(stdout);
    orb->run();
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--server") == 0)
        return serve(argc, argv);

    std::cout << "DOVA demo: a client calls a server in another process over IIOP.\n\n"
              << "Starting the server (this program with --server), listening on 127.0.0.1..."
              << std::endl;
    int out[2];
    if (pipe(out) != 0)
        return 1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    char a1[] = "--server", a2[] = "-ORBIIOPAddr", a3[] = "inet:127.0.0.1:0",
         a4[] = "-ORBIIOPVersion", a5[] = "1.2";
    char *sargv[] = {argv[0], a1, a2, a3, a4, a5, nullptr};
    pid_t pid;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, sargv, environ) != 0) {
        std::cerr << "cannot start the server" << std::endl;
        return 1;
    }
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    std::string ior;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n')
        ior += c;
    // From here on the server's own messages come through the same pipe;
    // hand them on as they come.
    const pid_t relay = fork();
    if (relay == 0) {
        char buf[256];
        ssize_t n;
        while ((n = read(out[0], buf, sizeof buf)) > 0)
            (void)!write(1, buf, size_t(n));
        _exit(0);
    }
    close(out[0]);
    std::cout << "The server published its object as a stringified reference:\n  "
              << ior.substr(0, 60) << "...\n" << std::endl;

    int status = 0;
    try {
        // The client speaks GIOP 1.2 and serves nothing itself.
        char c0[] = "demo", c1[] = "-ORBGIOPVersion", c2[] = "1.2", c3[] = "-ORBNoIIOPServer";
        char *cargv[] = {c0, c1, c2, c3, nullptr};
        int cargc = 4;
        ORB_var orb = ORB_init(cargc, cargv, "");
        Object_var obj = orb->string_to_object(ior.c_str());
        Demo::Greeter_var greeter = Demo::Greeter::_narrow(obj.in());

        std::cout << "client: calling greet(\"newcomer\")" << std::endl;
        String_var hello = greeter->greet("newcomer");
        std::cout << "client: the server answered \"" << hello.in() << "\"\n" << std::endl;

        for (Long amount : {250, 500, 400}) {
            std::cout << "client: calling add(" << amount << ")" << std::endl;
            try {
                Long total = greeter->add(amount);
                std::cout << "client: the total is now " << total << "\n" << std::endl;
            } catch (const Demo::TooLarge &e) {
                std::cout << "client: the server raised Demo::TooLarge (limit " << e.limit
                          << "), a user exception declared in the IDL\n" << std::endl;
            }
        }
        std::cout << "Done: every call went as a GIOP 1.2 Request over a TCP connection and "
                     "came back as a Reply."
                  << std::endl;
    } catch (const SystemException &e) {
        std::cerr << "client: the call failed: " << e._repoid() << " minor " << e.minor()
                  << std::endl;
        status = 1;
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    waitpid(relay, nullptr, 0);
    return status;
}
