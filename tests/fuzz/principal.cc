// A principal in CDR (the identity GIOP 1.0 and 1.1 request headers
// carry).
#include "fuzz.h"

#include <dova/cdr.h>

// Decodes the input as a principal and, when that succeeds, reads back its properties by name and
// encodes it again, so accessors and encoder work on decoded data.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *p, size_t n)
{
    dovafuzz::CdrInput in = dovafuzz::cdr_input(p, n);
    CORBA::Buffer b(in.data.data(), CORBA::ULong(in.data.size()));
    DOVA::CDRDecoder dc(&b, false, in.bo);
    try {
        CORBA::Principal_var pr = new CORBA::Principal;
        if (pr->decode(dc)) {
            CORBA::Principal::PropertyNameList *names = pr->list_properties();
            // A null list skips the loop, and the delete below accepts null too.
            if (names)
                for (CORBA::ULong i = 0; i < names->length(); ++i)
                    delete pr->get_property((*names)[i]);
            delete names;
            DOVA::CDREncoder ec;
            pr->encode(ec);
        }
    } catch (const CORBA::SystemException &) {
    }
    return 0;
}
