// A first remote call: this program starts a copy of itself as a server,
// and then, as the client, calls it over IIOP (GIOP on TCP) on loopback.
//
// The client side uses the stub that dova-idl made from greeter.idl
// (Demo::Greeter_var, greet, add).  The server side serves the object
// through DOVA::KeyAdapter with a dynamic skeleton (DSI), because DOVA has
// no Portable Object Adapter yet.
#include <CORBA.h>
#include <dova/key_adapter.h>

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

// The server's object: reads each request's arguments by their types and
// sets the result (or raises Demo::TooLarge).
class GreeterServant : public DynamicImplementation {
public:
    explicit GreeterServant(ORB_ptr orb) : _orb(orb) {}

    void invoke(ServerRequest_ptr req, Environment &) override
    {
        const std::string op = req->op_name();
        NVList_ptr args;
        _orb->create_list(1, args);
        args->add(ARG_IN)->value()->set_type(op == "greet" ? _tc_string : _tc_long);
        if (!req->params(args))
            return;
        Any result;
        if (op == "greet") {
            const char *name = nullptr;
            *args->item(0)->value() >>= name;
            std::cout << "  server: greet(\"" << name << "\") called" << std::endl;
            std::string text = std::string("Hello, ") + name + "!";
            result <<= text.c_str();
        } else if (op == "add") {
            Long amount = 0;
            *args->item(0)->value() >>= amount;
            if (_total + amount > LIMIT) {
                std::cout << "  server: add(" << amount << ") refused, over the limit"
                          << std::endl;
                Any ex;
                ex <<= Demo::TooLarge(LIMIT);
                req->set_exception(ex);
                return;
            }
            _total += amount;
            std::cout << "  server: add(" << amount << ") called, total now " << _total
                      << std::endl;
            result <<= _total;
        } else {
            Any ex;
            ex <<= BAD_OPERATION(0, COMPLETED_NO);
            req->set_exception(ex);
            return;
        }
        req->set_result(result);
    }

private:
    ORB_ptr _orb;
    Long _total = 0;
};

int serve(int argc, char **argv)
{
    ORB_var orb = ORB_init(argc, argv, "");
    DOVA::KeyAdapter adapter(orb.in());
    GreeterServant servant(orb.in());
    Object_var obj = adapter.serve("greeter", "IDL:Demo/Greeter:1.0", &servant);
    String_var ior = orb->object_to_string(obj.in());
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
