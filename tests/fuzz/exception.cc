// An exception in CDR: a system exception (repository id, minor code,
// completion) and a user exception (repository id and members) as reply
// bodies carry them, and either through Exception::_decode.
#include "fuzz.h"

#include <dova/cdr.h>

#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *p, size_t n)
{
    dovafuzz::CdrInput in = dovafuzz::cdr_input(p, n);
    for (int kind = 0; kind < 3; ++kind) {
        CORBA::Buffer b(in.data.data(), CORBA::ULong(in.data.size()));
        DOVA::CDRDecoder dc(&b, false, in.bo);
        try {
            std::unique_ptr<CORBA::Exception> ex(
                kind == 0 ? static_cast<CORBA::Exception *>(CORBA::SystemException::_decode(dc))
                : kind == 1 ? static_cast<CORBA::Exception *>(CORBA::UserException::_decode(dc))
                            : CORBA::Exception::_decode(dc));
            if (ex) {
                // What was accepted encodes again and copies.
                DOVA::CDREncoder ec;
                ex->_encode(ec);
                std::unique_ptr<CORBA::Exception> copy(ex->_clone());
                (void)copy->_rep_id();
            }
        } catch (const CORBA::SystemException &) {
        }
    }
    return 0;
}
