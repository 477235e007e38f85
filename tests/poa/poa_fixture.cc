/*
 * Gives the POA tests one shared process-wide ORB and root POA, an echo servant whose answers show
 * which object was called and what its up-call did, and helpers that build child POAs and drive
 * requests. Everything reaches the ORB through orb(), so a test that needs its own ORB options
 * must set them before its first call here. send() and collect() are the two halves of one
 * asynchronous call: the record returned by the first is handed to the second.
 */
#include "poa_fixture.h"

#include <cstring>
#include "support/process_orb.h"

namespace poatest {

int EchoImpl::alive = 0;

CORBA::ORB_ptr orb()
{
    return dovatest::process_orb();
}

PortableServer::POA_ptr root()
{
    // Resolved once, on the first call; later callers share this reference and must not release
    // it.
    static PortableServer::POA_ptr r = [] {
        CORBA::Object_var obj = orb()->resolve_initial_references("RootPOA");
        return PortableServer::POA::_narrow(obj.in());
    }();
    return r;
}

CORBA::Long EchoImpl::ping(CORBA::Long x)
{
    // ping(4) returns 5 and ping(0) returns 1, while ping(-1) raises Oops carrying -1.
    if (x < 0)
        throw PoaTest::Oops(x);
    return x + 1;
}

char *EchoImpl::who()
{
    // The id comes from the current up-call, not from the servant, so one servant active under
    // several ids names the one called. Outside an up-call get_object_id() raises NoContext.
    CORBA::Object_var obj = orb()->resolve_initial_references("POACurrent");
    PortableServer::Current_var cur = PortableServer::Current::_narrow(obj.in());
    PortableServer::ObjectId_var id = cur->get_object_id();
    return PortableServer::ObjectId_to_string(id.in());
}

CORBA::Boolean EchoImpl::deactivate_self()
{
    CORBA::Object_var obj = orb()->resolve_initial_references("POACurrent");
    PortableServer::Current_var cur = PortableServer::Current::_narrow(obj.in());
    PortableServer::POA_var poa = cur->get_POA();
    PortableServer::ObjectId_var id = cur->get_object_id();
    // The count is taken before deactivation, so a servant destroyed during its own up-call would
    // show as a lower number.
    const int before = alive;
    poa->deactivate_object(id.in());
    // Still here, and still counted.
    return alive == before && notes.empty();
}

void EchoImpl::fail(CORBA::Long how)
{
    // 0 gives a system exception, 1 a C++ exception that is no CORBA type, and any other value a
    // user exception.
    if (how == 0)
        throw CORBA::NO_RESOURCES(7, CORBA::COMPLETED_YES);
    if (how == 1)
        throw 42;
    throw PortableServer::POA::WrongPolicy();
}

CORBA::PolicyList *policies(PortableServer::POA_ptr poa, const char *letters)
{
    CORBA::PolicyList *l = new CORBA::PolicyList;
    auto add = [l](CORBA::Policy_ptr p) {
        // Grow first, then fill the last slot: "Pu" puts PERSISTENT at 0 and USER_ID at 1. The
        // slot takes over the reference.
        l->length(l->length() + 1);
        (*l)[l->length() - 1] = p;
    };
    // Case matters, letters without a case are skipped, and an empty string gives an empty list.
    for (const char *c = letters; *c; ++c) {
        switch (*c) {
        case 'T': add(poa->create_lifespan_policy(PortableServer::TRANSIENT)); break;
        case 'P': add(poa->create_lifespan_policy(PortableServer::PERSISTENT)); break;
        case 'U': add(poa->create_id_uniqueness_policy(PortableServer::UNIQUE_ID)); break;
        case 'M': add(poa->create_id_uniqueness_policy(PortableServer::MULTIPLE_ID)); break;
        case 'u': add(poa->create_id_assignment_policy(PortableServer::USER_ID)); break;
        case 's': add(poa->create_id_assignment_policy(PortableServer::SYSTEM_ID)); break;
        case 'I': add(poa->create_implicit_activation_policy(PortableServer::IMPLICIT_ACTIVATION)); break;
        case 'i': add(poa->create_implicit_activation_policy(PortableServer::NO_IMPLICIT_ACTIVATION)); break;
        case 'R': add(poa->create_servant_retention_policy(PortableServer::RETAIN)); break;
        case 'N': add(poa->create_servant_retention_policy(PortableServer::NON_RETAIN)); break;
        case 'A': add(poa->create_request_processing_policy(PortableServer::USE_ACTIVE_OBJECT_MAP_ONLY)); break;
        case 'D': add(poa->create_request_processing_policy(PortableServer::USE_DEFAULT_SERVANT)); break;
        case 'S': add(poa->create_request_processing_policy(PortableServer::USE_SERVANT_MANAGER)); break;
        }
    }
    return l;
}

PortableServer::POA_ptr child(PortableServer::POA_ptr parent, const char *name,
                              const char *letters, PortableServer::POAManager_ptr mgr)
{
    CORBA::PolicyList_var pl = policies(parent, letters);
    return parent->create_POA(name, mgr, pl.in());
}

PortableServer::ObjectId *oid(const char *s)
{
    return PortableServer::string_to_ObjectId(s);
}

std::string text(const PortableServer::ObjectId &id)
{
    std::string s;
    // Copies by length, so zero octets inside an id survive.
    for (CORBA::ULong i = 0; i < id.length(); ++i)
        s += char(id[i]);
    return s;
}

CORBA::ORBInvokeRec *send(CORBA::Object_ptr target, dovatest::TestRequest *req,
                          CORBA::Boolean response)
{
    return orb()->invoke_async(target, req, nullptr, response);
}

CORBA::InvokeStatus collect(CORBA::ORBInvokeRec *rec)
{
    CORBA::Object_ptr obj = nullptr;
    CORBA::ORBRequest *r = nullptr;
    CORBA::Short ad = 0;
    CORBA::InvokeStatus st = orb()->get_invoke_reply(rec, obj, r, ad);
    CORBA::release(obj);
    return st;
}

CORBA::Object_ptr plain(CORBA::Object_ptr obj)
{
    return new CORBA::Object(new CORBA::IOR(*obj->_ior()), orb());
}

CORBA::Long dii_ping(CORBA::Object_ptr obj, CORBA::Long x)
{
    CORBA::Object_var p = plain(obj);
    CORBA::Request_var r = p->_request("ping");
    r->add_in_arg() <<= x;
    // The type must be set before invoke(), which needs it to decode the result.
    r->set_return_type(CORBA::_tc_long);
    r->invoke();
    CORBA::Long res = 0;
    r->return_value() >>= res;
    return res;
}

}  // namespace poatest
