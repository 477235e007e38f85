// Reference strings of every form: IOR:, corbaloc: (iiop and rir),
// corbaname:, iioploc: and iiopname:.  Forms that would reach outside the
// process are left out: file: and http: read a resource (whose text is
// one of the forms here), and a corbaname: or iiopname: that names an
// object asks a naming service on the network.
#include "fuzz.h"

#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *p, size_t n)
{
    CORBA::ORB_ptr orb = dovafuzz::orb();
    const std::string s(reinterpret_cast<const char *>(p), n);
    if (s.find('\0') != std::string::npos)
        return 0;
    if (!s.compare(0, 5, "file:") || !s.compare(0, 5, "http:"))
        return 0;
    if (!s.compare(0, 10, "corbaname:")) {
        const std::string::size_type hash = s.find('#');
        if (hash != std::string::npos && hash + 1 < s.size())
            return 0;
    }
    if (!s.compare(0, 11, "iiopname://") && s.find('/', 11) != std::string::npos &&
        s.find('/', 11) + 1 < s.size())
        return 0;
    try {
        CORBA::Object_var obj = orb->string_to_object(s.c_str());
        if (!CORBA::is_nil(obj.in()) && obj->_ior()) {
            // What was accepted prints and reads back.
            CORBA::String_var text = orb->object_to_string(obj.in());
            CORBA::Object_var again = orb->string_to_object(text.in());
        }
    } catch (const CORBA::SystemException &) {
    }
    return 0;
}
