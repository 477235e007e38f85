#include <dova/magic.h>
#include <dova/logger.h>
#include <dova/minor.h>

#include <ostream>

#include <dova/except.h>

namespace CORBA {

MagicChecker::~MagicChecker()
{
    // A volatile store so the clearing is not dropped as a dead store at
    // the end of the object's lifetime: later misuse must see 0.
    *static_cast<volatile ULong *>(&_magic) = 0;
}

void MagicChecker::_refuse()
{
    throw CORBA::BAD_PARAM(DOVA::Minor::Unspecified, CORBA::COMPLETED_NO);
}

void MagicChecker::_check(const CORBA::Exception &ex) const
{
    if (!_valid(opaque(this))) {
        ex._throwit();
    }
}

bool MagicChecker::_refused_nothrow()
{
    if (DOVA::Logger::IsLogged(DOVA::Logger::Warning)) {
        DOVAMT::AutoDebugLock lock;
        DOVA::Logger::Stream(DOVA::Logger::Warning) << "invalid object reference" << std::endl;
    }
    return false;
}

ServerlessObject::~ServerlessObject() {}

}  // namespace CORBA
