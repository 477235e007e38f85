#include <dova/magic.h>
#include <dova/logger.h>

#include <ostream>

#if __has_include(<dova/except.h>)
#include <dova/except.h>
#define DOVA_HAVE_EXCEPT 1
#else
#include <stdexcept>
#define DOVA_HAVE_EXCEPT 0
#endif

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
#if DOVA_HAVE_EXCEPT
        throw CORBA::BAD_PARAM(0, CORBA::COMPLETED_NO);
#else
        throw std::runtime_error("IDL:omg.org/CORBA/BAD_PARAM:1.0");
#endif
    }
}

void MagicChecker::_check(const CORBA::Exception &ex) const
{
    if (!_valid(opaque(this))) {
#if DOVA_HAVE_EXCEPT
        ex._throwit();
#else
        (void)ex;
        throw std::runtime_error("invalid object");
#endif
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
