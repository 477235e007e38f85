// _unchecked_narrow: the caller vouches for the type, so the object is
// never asked; nil in gives nil out.
#include <CORBA.h>
#include "check.h"
#include "portable.h"

namespace {

// Tries _unchecked_narrow on nil, on objects local to the ORB, on a reference nobody answers for,
// and on a served object. Where a checked _narrow is possible or must fail, the two are set side
// by side. The last part activates this servant and calls it through the unchecked reference, so
// 21 comes back as 42.
class EchoImpl : public virtual POA_Demo::Echo {
public:
    CORBA::Long twice(CORBA::Long v) override { return 2 * v; }
};

}  // namespace

int main(int argc, char* argv[])
{
    CORBA::ORB_var orb = CORBA::ORB_init(argc, argv);
    CORBA::Object_ptr nil = CORBA::Object::_nil();

    // Generated and library interfaces alike.
    CHECK(CORBA::is_nil(Demo::Echo::_unchecked_narrow(nil)));
    // The results are not kept in a _var because a nil reference needs no release.
    CHECK(CORBA::is_nil(CORBA::Policy::_unchecked_narrow(nil)));
    CHECK(CORBA::is_nil(CORBA::DomainManager::_unchecked_narrow(nil)));
    CHECK(CORBA::is_nil(CORBA::Current::_unchecked_narrow(nil)));
    CHECK(CORBA::is_nil(PortableServer::POA::_unchecked_narrow(nil)));
    CHECK(CORBA::is_nil(PortableServer::POAManager::_unchecked_narrow(nil)));
    CHECK(CORBA::is_nil(PortableServer::Current::_unchecked_narrow(nil)));
    CHECK(CORBA::is_nil(PortableServer::ThreadPolicy::_unchecked_narrow(nil)));
    CHECK(CORBA::is_nil(PortableServer::ServantActivator::_unchecked_narrow(nil)));
    CHECK(CORBA::is_nil(PortableServer::ServantLocator::_unchecked_narrow(nil)));
    CHECK(CORBA::is_nil(PortableServer::AdapterActivator::_unchecked_narrow(nil)));
    CHECK(CORBA::is_nil(PortableInterceptor::Current::_unchecked_narrow(nil)));
    CHECK(CORBA::is_nil(PortableInterceptor::ORBInitializer::_unchecked_narrow(nil)));
    CHECK(CORBA::is_nil(PortableInterceptor::ClientRequestInterceptor::_unchecked_narrow(nil)));
    CHECK(CORBA::is_nil(PortableInterceptor::ServerRequestInterceptor::_unchecked_narrow(nil)));
    CHECK(CORBA::is_nil(PortableInterceptor::IORInterceptor::_unchecked_narrow(nil)));
    CHECK(CORBA::is_nil(DynamicAny::DynAnyFactory::_unchecked_narrow(nil)));
    CHECK(CORBA::is_nil(DynamicAny::DynAny::_unchecked_narrow(nil)));
    CHECK(CORBA::is_nil(DynamicAny::DynFixed::_unchecked_narrow(nil)));

    CORBA::Object_var root_obj = orb->resolve_initial_references("RootPOA");
    PortableServer::POA_var root = PortableServer::POA::_unchecked_narrow(root_obj.in());
    CHECK(!CORBA::is_nil(root.in()));
    PortableServer::POA_var checked = PortableServer::POA::_narrow(root_obj.in());
    // Both ways of narrowing lead to the same object, so skipping the check does not change which
    // POA is used.
    CHECK(root.in() == checked.in());
    CORBA::Object_var factory_obj = orb->resolve_initial_references("DynAnyFactory");
    DynamicAny::DynAnyFactory_var factory =
        DynamicAny::DynAnyFactory::_unchecked_narrow(factory_obj.in());
    CHECK(!CORBA::is_nil(factory.in()));
    DynamicAny::DynAny_var dyn = factory->create_dyn_any_from_type_code(CORBA::_tc_long);
    DynamicAny::DynAny_var same = DynamicAny::DynAny::_unchecked_narrow(dyn.in());
    CHECK(same.in() == dyn.in());
    // same and dyn are one object, so destroying it through dyn ends the use of both; the _vars
    // still release their references afterwards.
    dyn->destroy();

    // A reference to an object nothing answers for: _narrow has to ask it,
    // _unchecked_narrow does not.
    CORBA::Object_var far = orb->string_to_object("corbaloc::127.0.0.1:1/none");
    // No connection is made here, so the result is not nil even though port 1 has no listener.
    Demo::Echo_var unchecked = Demo::Echo::_unchecked_narrow(far.in());
    CHECK(!CORBA::is_nil(unchecked.in()));
    try {
        // The URL carries no type, so _narrow must contact the server and fails with TRANSIENT.
        Demo::Echo_var asked = Demo::Echo::_narrow(far.in());
        CHECK(false);
    } catch (const CORBA::TRANSIENT&) {
    }
    try {
        // Without the check, the same failure shows up only at the first real call.
        unchecked->twice(1);
        CHECK(false);
    } catch (const CORBA::TRANSIENT&) {
    }

    // A served object: the unchecked reference calls it.
    PortableServer::POAManager_var manager = root->the_POAManager();
    // Requests to the root POA are held until its manager is active, so this comes before the call
    // to twice.
    manager->activate();
    EchoImpl servant;
    PortableServer::ObjectId_var id = root->activate_object(&servant);
    CORBA::Object_var obj = root->id_to_reference(id.in());
    Demo::Echo_var echo = Demo::Echo::_unchecked_narrow(obj.in());
    CHECK(!CORBA::is_nil(echo.in()));
    CHECK(echo->twice(21) == 42);
    // The servant lives on main's stack and must not stay registered beyond it.
    root->deactivate_object(id.in());

    orb->destroy();
    return mapping_failures ? 1 : 0;
}
