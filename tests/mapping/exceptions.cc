// Exceptions as portable code raises, catches, prints and stores them.
#include <CORBA.h>
#include <cstring>
#include <sstream>
#include "check.h"

// Checks a system exception thrown on the spot, then exceptions raised by ORB and TypeCode calls.
// A CHECK(false) after each call that must throw turns a normal return into a failure.
int main(int argc, char* argv[])
{
    try {
        throw CORBA::BAD_PARAM(CORBA::OMGVMCID | 9, CORBA::COMPLETED_NO);
    } catch (const CORBA::SystemException& e) {
        CHECK(std::strcmp(e._name(), "BAD_PARAM") == 0);
        CHECK(std::strcmp(e._rep_id(), "IDL:omg.org/CORBA/BAD_PARAM:1.0") == 0);
        CHECK(e.minor() == (CORBA::OMGVMCID | 9));
        CHECK(e.completed() == CORBA::COMPLETED_NO);
        std::ostringstream text;
        text << e;
        CHECK(text.str().find("BAD_PARAM") != std::string::npos);
        CHECK(text.str().find("OMG minor 9") != std::string::npos);
        // _downcast returns a pointer to e itself, or null when the type differs, as for MARSHAL
        // below; there is nothing to free.
        const CORBA::BAD_PARAM* bp = CORBA::BAD_PARAM::_downcast(&e);
        CHECK(bp != nullptr);
        CORBA::Any a;
        a <<= *bp;
        // back points at the Any's own copy and ends with it.
        const CORBA::BAD_PARAM* back = nullptr;
        CHECK(a >>= back);
        CHECK(back && back->minor() == (CORBA::OMGVMCID | 9));
        CHECK(CORBA::BAD_PARAM::_downcast(&e) != nullptr);
        CHECK(CORBA::MARSHAL::_downcast(&e) == nullptr);
    }

    CORBA::ORB_var orb = CORBA::ORB_init(argc, argv);
    try {
        CORBA::Object_var none = orb->resolve_initial_references("NoSuchService");
        CHECK(false);
    } catch (const CORBA::ORB::InvalidName&) {
    }
    // The _var releases what it holds, so it needs a reference of its own to the shared constant.
    CORBA::TypeCode_var tc = CORBA::TypeCode::_duplicate(CORBA::_tc_long);
    try {
        // A long has no members to count.
        tc->member_count();
        CHECK(false);
    } catch (const CORBA::TypeCode::BadKind& e) {
        CHECK(std::strcmp(e._name(), "BadKind") == 0);
    }
    orb->destroy();
    try {
        orb->object_to_string(CORBA::Object::_nil());
        CHECK(false);
    } catch (const CORBA::OBJECT_NOT_EXIST&) {
    }
    return mapping_failures ? 1 : 0;
}
