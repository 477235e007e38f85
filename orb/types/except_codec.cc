// The wire forms of the exception bases and the system exceptions: the
// exception classes live in the base layer, which knows no coder, so what
// writes and reads them through the data coders is defined here.
#include <dova/except.h>

#include <string>

#include <dova/codec.h>
#include <dova/logger.h>

namespace CORBA {

// Every concrete class overrides it, so reaching the root's is a
// programming error.
void Exception::_encode(DataEncoder &) const
{
    dova_assert(__FILE__, __LINE__);
}

void SystemException::_encode(DataEncoder &ec) const
{
    ec.except_begin(_repoid());
    ec.put_ulong(_minor);
    ec.enumeration(_completed);
    ec.except_end();
}

SystemException *SystemException::_decode(DataDecoder &dc)
{
    std::string repoid;
    ULong m = 0;
    ULong c = 0;
    if (!dc.except_begin(repoid) || !dc.get_ulong(m) || !dc.enumeration(c) || !dc.except_end())
        return nullptr;
    return _create_sysex(repoid.c_str(), m, completion_status(c));
}

void UserException::_encode(DataEncoder &ec) const
{
    ec.except_begin("IDL:omg.org/CORBA/UserException:1.0");
    ec.except_end();
}

}  // namespace CORBA
