// A stand-in activation daemon for the BOA tests: serves CORBA::OAMediator
// over IIOP under the key "Mediator", hands the server's own references
// back as the remote ones, confirms deactivations through the server's
// callback object, and writes one line per call it gets to the log file.
//
//   fake_daemon [ORB options] --log PATH [--silent]
//
// --silent: never confirm a deactivation (a daemon that hangs).
// Prints "mediator IOR:..." and "ready"; runs until killed.
#include <cstdio>
#include <fstream>
#include <string>

#include <CORBA.h>
#include <dova/key_adapter.h>

namespace {

class Mediator : public POA_CORBA::OAMediator {
public:
    typedef CORBA::OAMediator::RefData RefData;
    typedef CORBA::OAMediator::RefData_out RefData_out;
    typedef CORBA::OAMediator::ServerId ServerId;
    typedef CORBA::OAMediator::ObjSeq ObjSeq;

    Mediator(const std::string &log, bool silent) : _log(log, std::ios::app), _silent(silent)
    {
    }

    void create_obj(CORBA::Object_ptr objref, const RefData &id, CORBA::Object_out remote,
                    ServerId svid) override
    {
        remote = CORBA::Object::_duplicate(objref);
        note("create_obj " + std::to_string(svid) + " tag=" + std::to_string(id.length()));
    }
    void restore_obj(CORBA::Object_ptr, CORBA::Object_ptr &, RefData_out id, ServerId svid) override
    {
        id = new RefData;
        note("restore_obj " + std::to_string(svid));
    }
    void activate_obj(CORBA::Object_ptr, ServerId svid) override
    {
        note("activate_obj " + std::to_string(svid));
    }
    void deactivate_obj(CORBA::Object_ptr obj, ServerId svid) override
    {
        note("deactivate_obj " + std::to_string(svid));
        if (!_silent && _server.in())
            _server->obj_inactive(obj);
    }
    void migrate_obj(CORBA::Object_ptr, ServerId svid, CORBA::ImplementationDef_ptr) override
    {
        note("migrate_obj " + std::to_string(svid));
    }
    void orphan_obj(CORBA::Object_ptr, ServerId svid) override
    {
        note("orphan_obj " + std::to_string(svid));
    }
    void dispose_obj(CORBA::Object_ptr, ServerId svid) override
    {
        note("dispose_obj " + std::to_string(svid));
    }
    void create_impl(CORBA::ImplementationDef_ptr, CORBA::OAServer_ptr server, ServerId &id) override
    {
        note("create_impl " + std::to_string(id));
        _server = CORBA::OAServer::_duplicate(server);
        id = 42;
    }
    void activate_impl(ServerId id) override { note("activate_impl " + std::to_string(id)); }
    void deactivate_impl(ServerId id) override
    {
        note("deactivate_impl " + std::to_string(id));
        if (!_silent && _server.in())
            _server->impl_inactive();
    }
    CORBA::Object_ptr get_remote_object(const RefData &) override
    {
        note("get_remote_object");
        return CORBA::Object::_nil();
    }
    void dispose_impl(ServerId id) override { note("dispose_impl " + std::to_string(id)); }
    ObjSeq *get_restore_objs(ServerId id) override
    {
        note("get_restore_objs " + std::to_string(id));
        return new ObjSeq;
    }
    CORBA::Boolean force_activation(CORBA::ImplementationDef_ptr) override { return CORBA::FALSE; }

private:
    void note(const std::string &line)
    {
        _log << line << std::endl;
    }

    std::ofstream _log;
    bool _silent;
    CORBA::OAServer_var _server;
};

// The generated skeleton behind the key adapter's static entry.
class Served : public CORBA::StaticImplementation {
public:
    explicit Served(PortableServer::StaticImplementation *s) : _s(s) {}
    void invoke(CORBA::StaticServerRequest *req, CORBA::Environment &) override { _s->invoke(req); }

private:
    PortableServer::StaticImplementation *_s;
};

}  // namespace

int main(int argc, char **argv)
{
    CORBA::ORB_var orb = CORBA::ORB_init(argc, argv);
    std::string log;
    bool silent = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--log" && i + 1 < argc)
            log = argv[++i];
        else if (a == "--silent")
            silent = true;
    }
    DOVA::KeyAdapter oa(orb);
    Mediator med(log, silent);
    Served served(&med);
    CORBA::Object_var ref = oa.serve("Mediator", "IDL:omg.org/CORBA/OAMediator:1.0", &served);
    CORBA::String_var text = orb->object_to_string(ref);
    printf("mediator %s\nready\n", text.in());
    fflush(stdout);
    orb->run();
    return 0;
}
