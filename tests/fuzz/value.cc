// Valuetypes in CDR: value boxes of strings and wide strings (with
// indirections and nulls) through their marshallers, then the same data
// as an Any whose TypeCode is a value type (chunked or not, with bases,
// indirections and recursion).  The octet after the byte order picks the
// reader.
#include "fuzz.h"

#include <dova/cdr.h>
#include <dova/value.h>

namespace {

// Two in a row: the second may point back at the first.  The values stay
// alive while the stream is read.
template <class Box>
void boxes(CORBA::StaticTypeInfo *m, CORBA::DataDecoder &dc)
{
    Box *v[2] = {nullptr, nullptr};
    try {
        for (int i = 0; i < 2 && m->demarshal(dc, &v[i]); ++i) {
        }
    } catch (const CORBA::SystemException &) {
        // The first value is still ours when the second is refused.
    }
    for (Box *x : v)
        if (x)
            x->_remove_ref();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *p, size_t n)
{
    static bool factories = [] {
        dovafuzz::orb();
        DOVA::register_boxed_string_factories();
        return true;
    }();
    (void)factories;
    if (n < 2)
        return 0;
    dovafuzz::CdrInput in = dovafuzz::cdr_input(p + 1, n - 1);
    in.bo = (p[0] & 1) ? CORBA::LittleEndian : CORBA::BigEndian;
    CORBA::Buffer b(in.data.data(), CORBA::ULong(in.data.size()));
    DOVA::CDRDecoder dc(&b, false, in.bo);
    CORBA::DataDecoder::ValueState vs;
    dc.valuestate(&vs, false);
    try {
        switch (p[1] % 3) {
        case 0:
            boxes<CORBA::StringValue>(_marshaller_CORBA_StringValue, dc);
            break;
        case 1:
            boxes<CORBA::WStringValue>(_marshaller_CORBA_WStringValue, dc);
            break;
        default: {
            CORBA::Any a;
            if (a.decode(dc)) {
                DOVA::CDREncoder ec;
                CORBA::DataEncoder::ValueState evs;
                ec.valuestate(&evs, false);
                (void)a.encode(ec);
            }
            break;
        }
        }
    } catch (const CORBA::SystemException &) {
    }
    return 0;
}
