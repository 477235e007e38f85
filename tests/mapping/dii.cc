// Building and sending a dynamic request.
#include <CORBA.h>
#include <cstring>
#include "check.h"

// Builds two requests on one reference, the first argument by argument and the second from a ready
// NVList, and invokes only the first. The counts are checked before sending, as the call itself is
// expected to fail.
int main(int argc, char* argv[])
{
    CORBA::ORB_var orb = CORBA::ORB_init(argc, argv);
    CORBA::Object_var obj = orb->string_to_object("corbaloc::127.0.0.1:1/Nobody");
    // Parsing the URL is enough for a reference; no server has to answer yet.
    CHECK(!CORBA::is_nil(obj.in()));

    CORBA::Request_var req = obj->_request("add");
    req->add_in_arg() <<= CORBA::Long(2);
    req->add_in_arg("b") <<= CORBA::Long(3);
    req->set_return_type(CORBA::_tc_long);
    CHECK(std::strcmp(req->operation(), "add") == 0);
    CHECK(req->arguments()->count() == 2);

    CORBA::NVList_var args;
    orb->create_list(0, args.out());
    args->add_value("x", CORBA::Any(), CORBA::ARG_IN);
    CORBA::NamedValue_var result;
    orb->create_named_value(result.out());
    CORBA::Request_var second;
    obj->_create_request(CORBA::Context::_nil(), "noop", args.in(), result.in(), second.out(), 0);
    CHECK(second->arguments()->count() == 1);

    try {
        req->invoke();
        CHECK(false);       // nobody listens on port 1
    } catch (const CORBA::SystemException& e) {
        // COMPLETED_NO tells the caller that the operation did not run.
        CHECK(e.completed() == CORBA::COMPLETED_NO);
    }
    orb->destroy();
    return mapping_failures ? 1 : 0;
}
