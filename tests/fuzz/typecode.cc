// A TypeCode in CDR, as peers send them inside Anys and object references.
#include "fuzz.h"

#include <dova/cdr.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *p, size_t n)
{
    dovafuzz::CdrInput in = dovafuzz::cdr_input(p, n);
    CORBA::Buffer b(in.data.data(), CORBA::ULong(in.data.size()));
    DOVA::CDRDecoder dc(&b, false, in.bo);
    CORBA::TypeCode tc;
    try {
        if (tc.decode(dc)) {
            // What was accepted is a usable TypeCode: it compares, copies,
            // prints and encodes again.
            CORBA::TypeCode copy(tc);
            (void)copy.equal(&tc);
            (void)copy.equivalent(&tc);
            CORBA::String_var text = CORBA::string_dup(copy.stringify().c_str());
            DOVA::CDREncoder ec;
            copy.encode(ec);
        }
    } catch (const CORBA::SystemException &) {
    }
    return 0;
}
