// A stand-in activation daemon for the BOA tests: serves CORBA::OAMediator
// over IIOP under the key "Mediator" and hands out its own references
// ("OAD" keys) for the server's objects, which forward to the server's
// local ones.  It confirms deactivations through the server's callback
// object and writes one line per call it gets to the log file.
//
//   fake_daemon [ORB options] --log PATH [--silent] [--restore N]
//
// --silent: never confirm a deactivation (a daemon that hangs).
// --restore N: on the server's first readiness, ask it to restore N new
//   objects of IDL:test/BoaCalc:1.0.
// Prints "mediator IOR:..." and "ready"; runs until killed.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include <CORBA.h>
#include <dova/key_adapter.h>

#include "served.h"

namespace {

std::string key_of(CORBA::Object_ptr obj)
{
    CORBA::IORProfile *p = obj && obj->_ior() ? obj->_ior()->get_profile(0) : nullptr;
    if (!p)
        return std::string();
    CORBA::Long len = 0;
    const CORBA::Octet *k = p->objectkey(len);
    return k && len > 0 ? std::string(reinterpret_cast<const char *>(k), size_t(len)) : std::string();
}

// Where a parked object's calls end: the daemon holds them itself rather
// than sending them back to a server that is letting the object go.
class Parked : public CORBA::DynamicImplementation {
public:
    explicit Parked(std::ofstream &log) : _log(log) {}
    void invoke(CORBA::ServerRequest_ptr req, CORBA::Environment &) override
    {
        _log << "parked " << req->op_name() << std::endl;
        req->exception(new CORBA::NO_RESOURCES(77, CORBA::COMPLETED_NO));
    }

private:
    std::ofstream &_log;
};

class Mediator : public POA_CORBA::OAMediator {
public:
    typedef CORBA::OAMediator::RefData RefData;
    typedef CORBA::OAMediator::RefData_out RefData_out;
    typedef CORBA::OAMediator::ServerId ServerId;
    typedef CORBA::OAMediator::ObjSeq ObjSeq;

    Mediator(DOVA::KeyAdapter &oa, const std::string &log, bool silent, int restore)
        : _oa(oa), _log(log, std::ios::app), _silent(silent), _restore(restore), _parked(_log)
    {
    }

    void create_obj(CORBA::Object_ptr objref, const RefData &id, CORBA::Object_out remote,
                    ServerId svid) override
    {
        const std::string oad = "OAD" + std::to_string(++_count);
        _oad[key_of(objref)] = oad;
        remote = _oa.forward(oad, objref->_repoid(), objref);
        note("create_obj " + std::to_string(svid) + " tag=" + std::to_string(id.length()));
    }
    void restore_obj(CORBA::Object_ptr objref, CORBA::Object_ptr &remote, RefData_out id,
                     ServerId svid) override
    {
        // The reference handed out earlier now leads to the new local object.
        const std::string oad = key_of(remote);
        _oad[key_of(objref)] = oad;
        CORBA::Object_var fwd = _oa.forward(oad, objref->_repoid(), objref);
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
    void migrate_obj(CORBA::Object_ptr, ServerId svid, CORBA::ImplementationDef_ptr def) override
    {
        note("migrate_obj " + std::to_string(svid) + (def ? " def" : " nil"));
    }
    void orphan_obj(CORBA::Object_ptr, ServerId svid) override
    {
        note("orphan_obj " + std::to_string(svid));
    }
    void dispose_obj(CORBA::Object_ptr, ServerId svid) override
    {
        note("dispose_obj " + std::to_string(svid));
    }
    void create_impl(CORBA::ImplementationDef_ptr def, CORBA::OAServer_ptr server,
                     ServerId &id) override
    {
        note("create_impl " + std::to_string(id) + (def ? " def" : ""));
        _server = CORBA::OAServer::_duplicate(server);
        id = 42;
    }
    void activate_impl(ServerId id) override
    {
        note("activate_impl " + std::to_string(id));
        if (_restore > 0 && _server.in()) {
            ObjSeq objs;
            objs.length(CORBA::ULong(_restore));
            for (int i = 0; i < _restore; ++i)
                objs[CORBA::ULong(i)] =
                    _oa.reference("OADr" + std::to_string(i + 1), "IDL:test/BoaCalc:1.0");
            _restore = 0;
            note("restore_request " + std::to_string(objs.length()));
            _server->restore_request(objs);
        }
    }
    void deactivate_impl(ServerId id) override
    {
        note("deactivate_impl " + std::to_string(id));
        if (!_silent && _server.in())
            _server->impl_inactive();
    }
    // Asked for an object the server no longer serves: its calls are
    // parked here from now on.
    CORBA::Object_ptr get_remote_object(const RefData &data) override
    {
        std::string key;
        for (CORBA::ULong i = 0; i < data.length(); ++i)
            key.push_back(char(data[i]));
        note("get_remote_object");
        auto it = _oad.find(key);
        const std::string oad = it != _oad.end() ? it->second : key;
        _oa.withdraw(oad);
        return _oa.serve(oad, "IDL:test/BoaCalc:1.0", &_parked);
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

    DOVA::KeyAdapter &_oa;
    std::ofstream _log;
    bool _silent;
    int _restore;
    Parked _parked;
    int _count = 0;
    // The server's local key -> the daemon's key for it.
    std::map<std::string, std::string> _oad;
    CORBA::OAServer_var _server;
};

}  // namespace

int main(int argc, char **argv)
{
    CORBA::ORB_var orb = CORBA::ORB_init(argc, argv);
    std::string log;
    bool silent = false;
    int restore = 0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--log" && i + 1 < argc)
            log = argv[++i];
        else if (a == "--restore" && i + 1 < argc)
            restore = atoi(argv[++i]);
        else if (a == "--silent")
            silent = true;
    }
    DOVA::KeyAdapter oa(orb);
    Mediator med(oa, log, silent, restore);
    boatest::Served served(&med);
    CORBA::Object_var ref = oa.serve("Mediator", "IDL:omg.org/CORBA/OAMediator:1.0", &served);
    CORBA::String_var text = orb->object_to_string(ref);
    printf("mediator %s\n", text.in());

    printf("ready\n");
    fflush(stdout);
    orb->run();
    return 0;
}
