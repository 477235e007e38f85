// Validity word and reference count shared by the library's counted objects.
#ifndef DOVA_MAGIC_H
#define DOVA_MAGIC_H

#include <dova/types.h>

namespace CORBA {

// Holds a word that is valid only between construction and destruction, so
// that use of a released or foreign object can be refused instead of
// touching freed memory.
class MagicChecker {
public:
    static constexpr ULong MAGIC = 0x31415927;

    MagicChecker() : _magic(MAGIC) {}
    // The word is never copied from the source: only a constructor sets it.
    MagicChecker(const MagicChecker &) : _magic(MAGIC) {}
    MagicChecker &operator=(const MagicChecker &) { return *this; }
    ~MagicChecker();

    // BAD_PARAM (minor 0, COMPLETED_NO) unless this is a live object.
    // Inline: every counted object's accessors make the test, and only
    // the refusal is worth a call.
    void _check() const {
        if (!_valid(opaque(this)))
            _refuse();
    }
    // Same test; on failure raises ex (through its _throwit).
    void _check(const CORBA::Exception &ex) const;
    // Same test without raising; a refusal is logged as a warning.
    bool _check_nothrow() const { return _valid(opaque(this)) || _refused_nothrow(); }

    // The test itself, usable on a pointer that may be null.  Read through
    // volatile: the object may already be destroyed.
    static bool _valid(const MagicChecker *obj) {
        return obj && *static_cast<const volatile ULong *>(&obj->_magic) == MAGIC;
    }

private:
    // Hides `this` from the optimiser, so a call through a null pointer is
    // still detected rather than the test being folded away.
    static const MagicChecker *opaque(const MagicChecker *p) {
        asm("" : "+r"(p));
        return p;
    }
    [[noreturn]] static void _refuse();
    static bool _refused_nothrow();

    ULong _magic;
};

// Reference count, 1 after construction.  The owner of the last reference
// deletes the object when _deref() answers true.
class ServerlessObject : public MagicChecker {
public:
    ServerlessObject() : _refcnt_(1) {}
    ServerlessObject(const ServerlessObject &) : MagicChecker(), _refcnt_(1) {}
    ServerlessObject &operator=(const ServerlessObject &) { return *this; }
    virtual ~ServerlessObject();

    void _ref() {
        _check();
        ++_refcnt_;
    }
    Boolean _deref() { return _check_nothrow() && --_refcnt_ <= 0; }
    Long _refcnt() const {
        _check();
        return _refcnt_;
    }

private:
    // Guarded by a per-object lock in threaded builds; this library runs
    // on one thread, so the count is accessed directly.
    Long _refcnt_;
};

}  // namespace CORBA

#endif
