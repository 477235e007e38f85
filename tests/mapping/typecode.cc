// TypeCodes: constants, the ORB's factories and the nested exceptions.
#include <CORBA.h>
#include <cstring>
#include "check.h"

// Builds TypeCodes with the ORB's factories and reads them back through kind, members, names and
// bounds. Questions that do not fit a TypeCode, and a null repository id, must raise the matching
// exception; CHECK(false) after such a call runs only if nothing was raised.
int main(int argc, char* argv[])
{
    CORBA::ORB_var orb = CORBA::ORB_init(argc, argv);
    CHECK(CORBA::_tc_long->kind() == CORBA::tk_long);
    CHECK(CORBA::_tc_string->kind() == CORBA::tk_string);

    CORBA::StructMemberSeq members;
    members.length(2);
    members[0].name = CORBA::string_dup("x");
    // The member releases what it is given, so it needs a reference of its own to the shared
    // constant.
    members[0].type = CORBA::TypeCode::_duplicate(CORBA::_tc_long);
    members[1].name = CORBA::string_dup("label");
    members[1].type = CORBA::TypeCode::_duplicate(CORBA::_tc_string);
    CORBA::TypeCode_var point = orb->create_struct_tc("IDL:demo/Point:1.0", "Point", members);
    CHECK(point->kind() == CORBA::tk_struct);
    CHECK(point->member_count() == 2);
    CHECK(std::strcmp(point->member_name(1), "label") == 0);
    CORBA::TypeCode_var m0 = point->member_type(0);
    CHECK(m0->equal(CORBA::_tc_long));
    try {
        // Two members have the indices 0 and 1, so 2 is the first one out of range.
        point->member_name(2);
        CHECK(false);
    } catch (const CORBA::TypeCode::Bounds&) {
    }
    try {
        // A struct has no length, unlike a string or a sequence.
        point->length();
        CHECK(false);
    } catch (const CORBA::TypeCode::BadKind&) {
    }
    // A bound of 0 makes the sequence unbounded.
    CORBA::TypeCode_var seq = orb->create_sequence_tc(0, point.in());
    CORBA::TypeCode_var alias = orb->create_alias_tc("IDL:demo/Points:1.0", "Points", seq.in());
    // equivalent looks through the alias to the sequence, while equal compares the alias itself
    // and so differs.
    CHECK(alias->equivalent(seq.in()));
    CHECK(!alias->equal(seq.in()));
    CORBA::TypeCode_var content = alias->content_type();
    CHECK(content->equal(seq.in()));
    CORBA::TypeCode_var bounded = orb->create_string_tc(8);
    CHECK(bounded->length() == 8);
    CORBA::TypeCode_var fx = orb->create_fixed_tc(10, 2);
    CHECK(fx->fixed_digits() == 10 && fx->fixed_scale() == 2);
    CORBA::TypeCode_var local = orb->create_local_interface_tc("IDL:demo/Hook:1.0", "Hook");
    CHECK(local->kind() == CORBA::tk_local_interface);
    CHECK(std::strcmp(local->id(), "IDL:demo/Hook:1.0") == 0);
    CHECK(std::strcmp(local->name(), "Hook") == 0);
    try {
        CORBA::TypeCode_var none = orb->create_local_interface_tc(nullptr, "Hook");
        CHECK(false);
    } catch (const CORBA::BAD_PARAM&) {
    }
    orb->destroy();
    return mapping_failures ? 1 : 0;
}
