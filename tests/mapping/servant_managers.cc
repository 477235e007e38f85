// Servant managers and adapter activators that the application implements
// as local objects, beside a servant-based activator.
#include <CORBA.h>
#include <cstring>
#include "check.h"
#include "portable.h"

namespace {

// Lets application code supply servants and POAs on demand and counts how often the POA asks. Each
// block in main installs one kind of manager, and the first, second and fourth then send requests
// with call, while the third looks up a POA by name. EchoImpl doubles its argument, so a result
// such as 8 for 4 shows that the request reached the servant. The managers are local objects,
// except the last, which is a servant itself.
class EchoImpl : public virtual POA_Demo::Echo {
public:
    CORBA::Long twice(CORBA::Long v) override { return 2 * v; }
};

// Supplies the servant for a RETAIN adapter, which keeps it in its active object map, so incarnate
// runs once for an id and not once a request.
class Activator : public virtual PortableServer::ServantActivator,
                  public virtual CORBA::LocalObject {
public:
    explicit Activator(PortableServer::Servant s) : servant(s) {}
    PortableServer::Servant incarnate(const PortableServer::ObjectId&, PortableServer::POA_ptr) override
    {
        ++incarnations;
        return servant;
    }
    void etherealize(const PortableServer::ObjectId&, PortableServer::POA_ptr, PortableServer::Servant serv,
                     CORBA::Boolean, CORBA::Boolean) override
    {
        // Only the servant that incarnate handed out counts, so the counter also proves that the
        // right one comes back.
        if (serv == servant)
            ++etherealizations;
    }
    // A plain pointer without ownership: the servant must outlive the adapter that uses it.
    PortableServer::Servant servant;
    int incarnations = 0;
    int etherealizations = 0;
};

// Supplies a servant for each single request to a NON_RETAIN adapter, with preinvoke before the
// operation and postinvoke after it.
class Locator : public virtual PortableServer::ServantLocator, public virtual CORBA::LocalObject {
public:
    explicit Locator(PortableServer::Servant s) : servant(s) {}
    PortableServer::Servant preinvoke(const PortableServer::ObjectId& oid, PortableServer::POA_ptr,
                                      const char* operation, Cookie& cookie) override
    {
        CORBA::String_var name = PortableServer::ObjectId_to_string(oid);
        // Filtering on the operation keeps implicit requests such as _is_a out of the count.
        if (std::strcmp(operation, "twice") == 0 && std::strcmp(name.in(), "found") == 0)
            ++preinvokes;
        // The member's address serves as a token: the POA passes the cookie on to the matching
        // postinvoke, which counts only if the same address arrives.
        cookie = &preinvokes;
        return servant;
    }
    void postinvoke(const PortableServer::ObjectId&, PortableServer::POA_ptr, const char*, Cookie cookie,
                    PortableServer::Servant) override
    {
        if (cookie == &preinvokes)
            ++postinvokes;
    }
    PortableServer::Servant servant;
    int preinvokes = 0;
    int postinvokes = 0;
};

// Creates a missing child POA when find_POA is called for it with activation allowed.
class LazyAdapters : public virtual PortableServer::AdapterActivator, public virtual CORBA::LocalObject {
public:
    CORBA::Boolean unknown_adapter(PortableServer::POA_ptr parent, const char* name) override
    {
        ++asked;
        PortableServer::POAManager_var manager = parent->the_POAManager();
        // An empty list gives the new POA the default policies.
        CORBA::PolicyList none;
        PortableServer::POA_var made = parent->create_POA(name, manager.in(), none);
        // True tells the parent that the POA now exists, so the find_POA that asked can return it;
        // false would make the lookup fail.
        return true;
    }
    int asked = 0;
};

// The servant-based form: a skeleton servant, handed over through _this().
class SkeletonActivator : public virtual POA_PortableServer::ServantActivator {
public:
    explicit SkeletonActivator(PortableServer::Servant s) : servant(s) {}
    PortableServer::Servant incarnate(const PortableServer::ObjectId&, PortableServer::POA_ptr) override
    {
        ++incarnations;
        return servant;
    }
    void etherealize(const PortableServer::ObjectId&, PortableServer::POA_ptr, PortableServer::Servant,
                     CORBA::Boolean, CORBA::Boolean) override
    {
    }
    PortableServer::Servant servant;
    int incarnations = 0;
};

PortableServer::POA_ptr child(PortableServer::POA_ptr root, const char* name, bool retain)
{
    CORBA::PolicyList policies;
    policies.length(2);
    // The sequence elements adopt the new policy references and release them when policies goes
    // out of scope.
    policies[0] = root->create_request_processing_policy(PortableServer::USE_SERVANT_MANAGER);
    // RETAIN pairs with a ServantActivator and NON_RETAIN with a ServantLocator;
    // set_servant_manager refuses the other kind.
    policies[1] = root->create_servant_retention_policy(retain ? PortableServer::RETAIN
                                                               : PortableServer::NON_RETAIN);
    PortableServer::POAManager_var manager = root->the_POAManager();
    return root->create_POA(name, manager.in(), policies);
}

CORBA::Long call(PortableServer::POA_ptr poa, const char* name, CORBA::Long v)
{
    PortableServer::ObjectId_var oid = PortableServer::string_to_ObjectId(name);
    // This makes a reference without activating an object, so the POA must turn to its servant
    // manager when a request for a new id comes in.
    CORBA::Object_var ref = poa->create_reference_with_id(oid.in(), "IDL:Demo/Echo:1.0");
    Demo::Echo_var echo = Demo::Echo::_narrow(ref.in());
    return echo->twice(v);
}

}  // namespace

int main(int argc, char* argv[])
{
    CORBA::ORB_var orb = CORBA::ORB_init(argc, argv);
    CORBA::Object_var obj = orb->resolve_initial_references("RootPOA");
    PortableServer::POA_var root = PortableServer::POA::_narrow(obj.in());
    PortableServer::POAManager_var manager = root->the_POAManager();
    // The child POAs are created with this same manager, so activating it once lets requests
    // through to them too.
    manager->activate();
    EchoImpl servant;

    {
        // impl is kept beside the _var only to read the counters; the _var holds the reference.
        Activator* impl = new Activator(&servant);
        PortableServer::ServantActivator_var activator = impl;
        PortableServer::POA_var poa = child(root.in(), "activated", true);
        poa->set_servant_manager(activator.in());
        PortableServer::ServantManager_var back = poa->get_servant_manager();
        CHECK(back.in() == activator.in());
        CHECK(call(poa.in(), "one", 4) == 8);
        CHECK(call(poa.in(), "one", 5) == 10);
        // The second call finds the servant in the active object map, so the count stays at 1.
        CHECK(impl->incarnations == 1);
        // The first true asks for etherealize, the second waits until it is done, so the counter
        // can be read straight afterwards.
        poa->destroy(true, true);
        CHECK(impl->etherealizations == 1);
    }
    {
        Locator* impl = new Locator(&servant);
        PortableServer::ServantLocator_var locator = impl;
        PortableServer::POA_var poa = child(root.in(), "located", false);
        poa->set_servant_manager(locator.in());
        CHECK(call(poa.in(), "found", 3) == 6);
        CHECK(call(poa.in(), "found", 7) == 14);
        // Nothing is retained between requests, so two calls mean two preinvokes and two
        // postinvokes.
        CHECK(impl->preinvokes == 2);
        CHECK(impl->postinvokes == 2);
    }
    {
        LazyAdapters* impl = new LazyAdapters;
        PortableServer::AdapterActivator_var lazy = impl;
        root->the_activator(lazy.in());
        PortableServer::POA_var made = root->find_POA("lazy", true);
        CHECK(!CORBA::is_nil(made.in()));
        CHECK(impl->asked == 1);
        PortableServer::POA_var found = root->find_POA("lazy", true);
        // The POA exists by now, so the second lookup does not ask the activator again.
        CHECK(impl->asked == 1);
        root->the_activator(PortableServer::AdapterActivator::_nil());
    }
    {
        SkeletonActivator skeleton(&servant);
        // _this() activates skeleton in its default POA, the root, and returns the reference that
        // set_servant_manager needs.
        PortableServer::ServantActivator_var activator = skeleton._this();
        PortableServer::POA_var poa = child(root.in(), "skeleton", true);
        poa->set_servant_manager(activator.in());
        CHECK(call(poa.in(), "two", 6) == 12);
        CHECK(skeleton.incarnations == 1);
        poa->destroy(true, true);
    }

    orb->destroy();
    return mapping_failures ? 1 : 0;
}
