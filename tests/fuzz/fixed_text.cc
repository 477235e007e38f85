// Fixed-point numbers from text: the mapping's constructor, the digits
// and scale a text implies, and reading from a stream.
#include "fuzz.h"

#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *p, size_t n)
{
    const std::string s(reinterpret_cast<const char *>(p), n);
    if (s.find('\0') != std::string::npos)
        return 0;
    try {
        CORBA::Fixed f(s.c_str());
        CORBA::String_var text = f.to_string();
        CORBA::Fixed again(text.in());
        (void)(again == f);
    } catch (const CORBA::SystemException &) {
    }
    try {
        CORBA::UShort digits;
        CORBA::Short scale;
        DOVA::FixedBase::compute_params(s.c_str(), digits, scale);
        DOVA::FixedBase fb(s.c_str());
        std::ostringstream os;
        fb.write(os);
        DOVA::FixedBase typed(10, 3);
        std::istringstream is(s);
        typed.read(is);
    } catch (const CORBA::SystemException &) {
    }
    return 0;
}
