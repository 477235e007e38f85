// The server half of the POA's two-process tests: servants built from the
// generated skeletons, served by the POA over IIOP.  It prints one
// "name IOR:..." line per object, then "ready", and runs until killed.
//
//   poa_server [ORB and POA options]
//
// echo     an Echo in the root POA (transient, system id)
// keep     an Echo with the id "kept" in the persistent POA "keep"
// held     an Echo in the POA "held", whose own manager stays HOLDING
//          until Control::activate_held
// control  the Control that steers the held POA
// namedN   for the N-th "-named NAME" option (from 0): an Echo with the id
//          "x" in a persistent POA called NAME
#include <CORBA.h>

#include "echo.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

CORBA::ORB_ptr the_orb;

class EchoServant : public virtual POA_PoaTest::Echo,
                    public virtual PortableServer::RefCountServantBase {
public:
    CORBA::Long ping(CORBA::Long x) override
    {
        if (x < 0)
            throw PoaTest::Oops(x);
        return x + 1;
    }
    void note(CORBA::Long x) override
    {
        sum += x;
        ++count;
    }
    char *who() override
    {
        CORBA::Object_var obj = the_orb->resolve_initial_references("POACurrent");
        PortableServer::Current_var cur = PortableServer::Current::_narrow(obj.in());
        PortableServer::ObjectId_var id = cur->get_object_id();
        return PortableServer::ObjectId_to_string(id.in());
    }
    CORBA::Boolean deactivate_self() override { return CORBA::FALSE; }
    void fail(CORBA::Long how) override
    {
        if (how == 0)
            throw CORBA::NO_RESOURCES(7, CORBA::COMPLETED_YES);
        if (how == 1)
            throw 42;
        throw PortableServer::POA::WrongPolicy();
    }

    CORBA::Long sum = 0;
    CORBA::Long count = 0;
};

class ControlServant : public virtual POA_PoaTest::Control,
                       public virtual PortableServer::RefCountServantBase {
public:
    ControlServant(PortableServer::POAManager_ptr held, EchoServant *echo)
        : _held(PortableServer::POAManager::_duplicate(held)), _echo(echo)
    {
    }
    void activate_held() override { _held->activate(); }
    CORBA::Long noted(CORBA::Long &count) override
    {
        count = _echo->count;
        return _echo->sum;
    }
    void shutdown() override { the_orb->shutdown(CORBA::FALSE); }

private:
    PortableServer::POAManager_var _held;
    EchoServant *_echo;
};

void print(const char *name, CORBA::Object_ptr obj)
{
    CORBA::String_var s = the_orb->object_to_string(obj);
    std::printf("%s %s\n", name, s.in());
}

}  // namespace

int main(int argc, char **argv)
{
    the_orb = CORBA::ORB_init(argc, argv, "");
    CORBA::Object_var obj = the_orb->resolve_initial_references("RootPOA");
    PortableServer::POA_var root = PortableServer::POA::_narrow(obj.in());
    PortableServer::POAManager_var mgr = root->the_POAManager();

    EchoServant *echo = new EchoServant;
    PortableServer::ObjectId_var echo_id = root->activate_object(echo);
    CORBA::Object_var echo_ref = root->id_to_reference(echo_id.in());

    CORBA::PolicyList pl;
    pl.length(2);
    pl[0] = root->create_lifespan_policy(PortableServer::PERSISTENT);
    pl[1] = root->create_id_assignment_policy(PortableServer::USER_ID);
    PortableServer::POA_var keep = root->create_POA("keep", mgr.in(), pl);
    EchoServant *kept = new EchoServant;
    PortableServer::ObjectId_var kept_id = PortableServer::string_to_ObjectId("kept");
    keep->activate_object_with_id(kept_id.in(), kept);
    CORBA::Object_var kept_ref = keep->id_to_reference(kept_id.in());

    CORBA::PolicyList none;
    PortableServer::POA_var held = root->create_POA("held", nullptr, none);
    PortableServer::POAManager_var held_mgr = held->the_POAManager();
    EchoServant *held_echo = new EchoServant;
    PortableServer::ObjectId_var held_id = held->activate_object(held_echo);
    CORBA::Object_var held_ref = held->id_to_reference(held_id.in());

    std::vector<CORBA::Object_var> named;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "-named") != 0)
            continue;
        PortableServer::POA_var poa = root->create_POA(argv[++i], mgr.in(), pl);
        EchoServant *e = new EchoServant;
        PortableServer::ObjectId_var x = PortableServer::string_to_ObjectId("x");
        poa->activate_object_with_id(x.in(), e);
        e->_remove_ref();
        named.push_back(poa->id_to_reference(x.in()));
    }

    ControlServant *control = new ControlServant(held_mgr.in(), held_echo);
    PortableServer::ObjectId_var control_id = root->activate_object(control);
    CORBA::Object_var control_ref = root->id_to_reference(control_id.in());

    // The POAs hold the servants now.
    echo->_remove_ref();
    kept->_remove_ref();
    held_echo->_remove_ref();
    control->_remove_ref();

    mgr->activate();
    print("echo", echo_ref.in());
    print("keep", kept_ref.in());
    print("held", held_ref.in());
    print("control", control_ref.in());
    for (size_t i = 0; i < named.size(); ++i)
        print(("named" + std::to_string(i)).c_str(), named[i].in());
    std::printf("ready\n");
    std::fflush(stdout);
    the_orb->run();
    the_orb->destroy();
    return 0;
}
