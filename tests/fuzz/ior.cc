// An object reference in CDR (type id, tagged profiles and their
// components), as it comes in requests, replies and forwards.
#include "fuzz.h"

#include <dova/cdr.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *p, size_t n)
{
    CORBA::ORB_ptr orb = dovafuzz::orb();
    dovafuzz::CdrInput in = dovafuzz::cdr_input(p, n);
    CORBA::Buffer b(in.data.data(), CORBA::ULong(in.data.size()));
    DOVA::CDRDecoder dc(&b, false, in.bo);
    try {
        CORBA::IOR *ior = new CORBA::IOR;
        if (!ior->decode(dc)) {
            delete ior;
            return 0;
        }
        // What was accepted is a usable reference: it prints, reads back
        // and encodes again.
        CORBA::Object_var obj = orb->ior_to_object(ior);
        CORBA::String_var s = orb->object_to_string(obj.in());
        CORBA::Object_var again = orb->string_to_object(s.in());
        DOVA::CDREncoder ec;
        if (!CORBA::is_nil(again.in()) && again->_ior())
            again->_ior()->encode(ec);
    } catch (const CORBA::SystemException &) {
    }
    return 0;
}
