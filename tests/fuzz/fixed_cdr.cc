// Fixed-point numbers in CDR (packed decimal digits and a sign nibble).
// After the byte-order octet: the digits and the scale of the type, then
// the data; the same data is read again through an Any of that type.
#include "fuzz.h"

#include <dova/cdr.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *p, size_t n)
{
    if (n < 3)
        return 0;
    const CORBA::UShort digits = CORBA::UShort(p[1] % 32);
    const CORBA::Short scale = CORBA::Short(CORBA::Octet(p[2]) % 32);
    dovafuzz::CdrInput in = dovafuzz::cdr_input(p + 2, n - 2);
    in.bo = (p[0] & 1) ? CORBA::LittleEndian : CORBA::BigEndian;
    try {
        CORBA::Buffer b(in.data.data(), CORBA::ULong(in.data.size()));
        DOVA::CDRDecoder dc(&b, false, in.bo);
        CORBA::FixedDigitSeq ds;
        if (dc.get_fixed(ds, digits, scale)) {
            DOVA::CDREncoder ec;
            ec.put_fixed(ds, digits, scale);
        }
    } catch (const CORBA::SystemException &) {
    }
    if (scale > digits)
        return 0;
    try {
        CORBA::Buffer b(in.data.data(), CORBA::ULong(in.data.size()));
        DOVA::CDRDecoder dc(&b, false, in.bo);
        CORBA::TypeCode_var tc = CORBA::TypeCode::create_fixed_tc(digits, scale);
        CORBA::Any a(tc, nullptr);
        if (a.demarshal(tc, dc)) {
            DOVA::CDREncoder ec;
            (void)a.marshal(ec);
        }
    } catch (const CORBA::SystemException &) {
    }
    return 0;
}
