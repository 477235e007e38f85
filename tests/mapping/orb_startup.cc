// ORB start-up, initial services and shut-down as portable code writes them.
#include <CORBA.h>
#include <cstring>
#include "check.h"

// Takes one ORB from start to destroy, with a nil reference, the initial services and an NVList on
// the way, then names a second ORB through its arguments. mapping_failures decides the exit
// status, but an unexpected CORBA exception in the first part returns 1 at once.
int main(int argc, char* argv[])
{
    try {
        CORBA::ORB_var orb = CORBA::ORB_init(argc, argv);
        CORBA::Object_var nil = CORBA::Object::_nil();
        CORBA::String_var text = orb->object_to_string(nil.in());
        CORBA::Object_var back = orb->string_to_object(text.in());
        CHECK(CORBA::is_nil(back.in()));

        CORBA::ORB::ObjectIdList_var ids = orb->list_initial_services();
        for (CORBA::ULong i = 0; i < ids->length(); ++i) {
            // Every listed service resolves.
            CORBA::Object_var svc = orb->resolve_initial_references(ids[i].in());
            CHECK(!CORBA::is_nil(svc.in()));
        }
        CORBA::NVList_var list;
        // The 2 is only a size hint: the new list still has no items.
        orb->create_list(2, list.out());
        CHECK(list->count() == 0);

        orb->shutdown(true);
        try {
            // The ORB is shut down but not yet destroyed, so this call must raise BAD_INV_ORDER;
            // CHECK(false) runs only if it returns.
            orb->list_initial_services();
            CHECK(false);
        } catch (const CORBA::BAD_INV_ORDER& e) {
            CHECK(e.minor() == (CORBA::OMGVMCID | 4));
        }
        orb->destroy();
    } catch (const CORBA::Exception& e) {
        std::cerr << "unexpected: " << e << "\n";
        return 1;
    }

    // -ORBid names the ORB as -ORBId does.
    int n = 3;
    char a0[] = "prog", a1[] = "-ORBid", a2[] = "dova-local-orb";
    char* args[] = {a0, a1, a2, nullptr};
    CORBA::ORB_var named = CORBA::ORB_init(n, args, "");
    // ORB_init takes the option and its value out of the list, so three arguments shrink to the
    // program name.
    CHECK(n == 1);
    named->destroy();
    return mapping_failures ? 1 : 0;
}
