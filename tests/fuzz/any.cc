// An Any in CDR: its TypeCode, then a value of that type.
#include "fuzz.h"

#include <dova/cdr.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *p, size_t n)
{
    dovafuzz::CdrInput in = dovafuzz::cdr_input(p, n);
    CORBA::Buffer b(in.data.data(), CORBA::ULong(in.data.size()));
    DOVA::CDRDecoder dc(&b, false, in.bo);
    CORBA::DataDecoder::ValueState vs;
    dc.valuestate(&vs, false);
    try {
        CORBA::Any a;
        if (a.decode(dc)) {
            // What was accepted is a complete value: it copies and encodes.
            CORBA::Any copy(a);
            DOVA::CDREncoder ec;
            CORBA::DataEncoder::ValueState evs;
            ec.valuestate(&evs, false);
            (void)copy.encode(ec);
            (void)(copy == a);
        }
    } catch (const CORBA::SystemException &) {
    }
    return 0;
}
