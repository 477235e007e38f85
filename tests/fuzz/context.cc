// A request context in CDR (the name-value strings after a request's
// arguments).
#include "fuzz.h"

#include <dova/cdr.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *p, size_t n)
{
    dovafuzz::CdrInput in = dovafuzz::cdr_input(p, n);
    CORBA::Buffer b(in.data.data(), CORBA::ULong(in.data.size()));
    DOVA::CDRDecoder dc(&b, false, in.bo);
    try {
        CORBA::Context_var ctx = new CORBA::Context("");
        if (ctx->decode(dc)) {
            // What was accepted is looked up and encoded again.
            CORBA::NVList_ptr vals = nullptr;
            ctx->get_values("", 0, "*", vals);
            CORBA::release(vals);
            DOVA::CDREncoder ec;
            ctx->encode(ec);
        }
    } catch (const CORBA::SystemException &) {
    }
    return 0;
}
