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

bool MagicChecker::_valid(const MagicChecker *obj)
{
    // Read through volatile: the object may already be destroyed.
    return obj && *static_cast<const volatile ULong *>(&obj->_magic) == MAGIC;
}

// Hide `this` from the optimiser so a call through a null pointer is still
// detected rather than the test being folded away.
static inline const MagicChecker *opaque(const MagicChecker *p)
{
    asm("" : "+r"(p));
    return p;
}

void MagicChecker::_check() const
{
    if (!_valid(opaque(this))) {
        throw CORBA::BAD_PARAM(DOVA::Minor::Unspecified, CORBA::COMPLETED_NO);
    }
}

void MagicChecker::_check(const CORBA::Exception &ex) const
{
    if (!_valid(opaque(this))) {
        ex._throwit();
    }
}

bool MagicChecker::_check_nothrow() const
{
    if (_valid(opaque(this)))
        return true;
    if (DOVA::Logger::IsLogged(DOVA::Logger::Warning)) {
        DOVAMT::AutoDebugLock lock;
        DOVA::Logger::Stream(DOVA::Logger::Warning) << "invalid object reference" << std::endl;
    }
    return false;
}

ServerlessObject::~ServerlessObject() {}

void ServerlessObject::_ref()
{
    _check();
    ++_refcnt_;
}

Boolean ServerlessObject::_deref()
{
    if (!_check_nothrow())
        return false;
    return --_refcnt_ <= 0;
}

Long ServerlessObject::_refcnt() const
{
    _check();
    return _refcnt_;
}

}  // namespace CORBA
