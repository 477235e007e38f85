// Reference strings that must be refused, and why.
#include <CORBA.h>
#include "check.h"

// Gives string_to_object malformed or unknown reference strings and checks the minor code of the
// BAD_PARAM it raises. refused_minor returns that code, or 0 when the string is accepted or
// another CORBA exception comes, so a nonzero result means BAD_PARAM was raised.
static CORBA::ULong refused_minor(CORBA::ORB_ptr orb, const char* text)
{
    try {
        CORBA::Object_var o = orb->string_to_object(text);
    } catch (const CORBA::BAD_PARAM& e) {
        return e.minor();
    } catch (const CORBA::Exception& e) {
        std::cerr << text << ": " << e << "\n";
        return 0;
    }
    std::cerr << text << ": accepted\n";
    return 0;
}

int main(int argc, char* argv[])
{
    CORBA::ORB_var orb = CORBA::ORB_init(argc, argv);
    const char* bad_address[] = {
        "corbaloc::host:99999/Key",
        "corbaloc::host:12x/Key",
        "corbaloc::host:-1/Key",
        "corbaloc::9.99999@host:2809/Key",
        "corbaloc::1.x@host:2809/Key",
    };
    for (const char* text : bad_address) {
        CORBA::ULong m = refused_minor(orb.in(), text);
        // The mask drops the low 12 bits, which hold the minor number, and keeps the vendor part:
        // OMGVMCID | 10 passes, a 0 from refused_minor does not.
        CHECK((m & 0xFFFFF000u) == CORBA::OMGVMCID);
        if ((m & 0xFFFFF000u) != CORBA::OMGVMCID)
            std::cerr << "  for " << text << "\n";
    }
    CHECK(refused_minor(orb.in(), "corbaloc::host:2809") != 0);
    CHECK(refused_minor(orb.in(), "corbaloc:rir:/Unknown") == (CORBA::OMGVMCID | 10));
    CHECK(refused_minor(orb.in(), "nosuchscheme:x") == (CORBA::OMGVMCID | 7));
    // A valid address must still be accepted, or refusing every corbaloc string would pass the
    // checks above.
    CORBA::Object_var ok = orb->string_to_object("corbaloc::127.0.0.1:2809/Key");
    CHECK(!CORBA::is_nil(ok.in()));
    orb->destroy();
    return mapping_failures ? 1 : 0;
}
