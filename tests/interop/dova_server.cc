// The DOVA interop server: serves one Peer under the object key "Peer" on
// the IIOP address the ORB options give (-ORBIIOPAddr inet:host:port),
// writes its IOR to a file (and prints "peer IOR" and "ready"), and runs
// until SIGTERM or SIGINT (or, as a last guard, --lifetime seconds).
//
//   dova_server [ORB options] [--ior-file PATH] [--lifetime SECONDS] [--contexts] [--boa]
//
// With --boa the Basic Object Adapter serves the same servant instead.
//
// --contexts: a server interceptor answers a request's interop service
// context with one of its own in the reply (peer_context.h).
//
// The library's key adapter takes the calls whose target carries the key
// and runs them on the generated skeleton (over the test stand-in of the
// servant bases); the object's standard operations (_is_a, _non_existent)
// are answered here, as a POA would.  Built with INTEROP_POA (as
// dova_poa_server) the root POA serves the servant instead, with the real
// servant bases, and the object has no fixed key.
#include "peer_servant.h"
#include "peer_context.h"

#ifndef INTEROP_POA
#include <dova/key_adapter.h>
#endif

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <pthread.h>
#include <string>
#include <thread>

namespace {

#ifndef INTEROP_POA
const char *const PEER_ID = "IDL:dova.test/Interop/Peer:1.0";
const char *const KEY = "Peer";

// The generated skeleton behind the core's static-implementation entry,
// with the standard operations of every object beside it.
class Served : public CORBA::StaticImplementation {
public:
    explicit Served(PortableServer::StaticImplementation *s) : _s(s) {}
    void invoke(CORBA::StaticServerRequest *req, CORBA::Environment &) override
    {
        // Only the standard operations start with an underscore: the
        // others go straight to the skeleton.
        const char *op = req->op_name();
        if (op[0] != '_') {
            _s->invoke(req);
            return;
        }
        if (!strcmp(op, "_is_a")) {
            char *id = nullptr;
            CORBA::Boolean yes = CORBA::FALSE;
            CORBA::StaticAny arg(CORBA::_stc_string, &id);
            CORBA::StaticAny res(CORBA::_stc_boolean, &yes);
            req->add_in_arg(&arg);
            req->set_result(&res);
            if (req->read_args()) {
                yes = id && (!strcmp(id, PEER_ID) || !strcmp(id, "IDL:omg.org/CORBA/Object:1.0"));
                req->write_results();
            }
            CORBA::string_free(id);
            return;
        }
        if (!strcmp(op, "_non_existent") || !strcmp(op, "_not_existent")) {
            CORBA::Boolean no = CORBA::FALSE;
            CORBA::StaticAny res(CORBA::_stc_boolean, &no);
            req->set_result(&res);
            if (req->read_args())
                req->write_results();
            return;
        }
        _s->invoke(req);
    }

private:
    PortableServer::StaticImplementation *_s;
};
#endif

}  // namespace

int main(int argc, char **argv)
{
    // The waiter thread takes the stop signals; block them everywhere else.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    for (int i = 1; i < argc; ++i)
        if (!strcmp(argv[i], "--contexts"))
            peer::install_server_contexts();
    CORBA::ORB_var orb = CORBA::ORB_init(argc, argv);
    std::string ior_file;
    unsigned lifetime = 600;
    [[maybe_unused]] bool boa = false; // the POA build ignores --boa
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--ior-file" && i + 1 < argc)
            ior_file = argv[++i];
        else if (a == "--lifetime" && i + 1 < argc)
            lifetime = unsigned(atoi(argv[++i]));
        else if (a == "--contexts")
            continue;
        else if (a == "--boa")
            boa = true;
        else {
            fprintf(stderr, "dova_server: unknown argument %s\n", a.c_str());
            return 2;
        }
    }

    peer::PeerServant impl("DOVA");
    int status = 0;
    {
#ifdef INTEROP_POA
        CORBA::Object_var root = orb->resolve_initial_references("RootPOA");
        PortableServer::POA_var poa = PortableServer::POA::_narrow(root.in());
        PortableServer::ObjectId_var id = poa->activate_object(&impl);
        CORBA::Object_var ref = poa->id_to_reference(id.in());
        PortableServer::POAManager_var mgr = poa->the_POAManager();
        mgr->activate();
#else
        Served served(&impl);
        DOVA::KeyAdapter oa(orb);
        CORBA::Object_var ref;
        if (boa) {
            served._create_ref(CORBA::ObjectTag(), nullptr, nullptr, PEER_ID);
            ref = CORBA::Object::_duplicate(&served);
            served._boa()->impl_is_ready(nullptr);
        } else {
            ref = oa.serve(KEY, PEER_ID, &served);
        }
#endif
        CORBA::String_var text = orb->object_to_string(ref);
        const std::string tmp = ior_file + ".tmp";
        std::ofstream f;
        if (!ior_file.empty()) {
            f.open(tmp);
            f << text.in() << "\n";
            f.close();
        }
        if (!ior_file.empty() && (!f || rename(tmp.c_str(), ior_file.c_str()) != 0)) {
            fprintf(stderr, "dova_server: cannot write %s\n", ior_file.c_str());
            status = 2;
        } else {
            printf("peer %s\nready\n", text.in());
            fflush(stdout);
            std::thread waiter([&] {
                alarm(lifetime);
                int sig = 0;
                sigwait(&stop, &sig);
                orb->shutdown(CORBA::FALSE);
            });
            orb->run();
            waiter.join();
#ifndef INTEROP_POA
            if (boa)
                served._boa()->deactivate_impl(nullptr);
#endif
        }
    }
    orb->destroy();
    return status;
}
