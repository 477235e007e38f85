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
    void _check() const;
    // Same test; on failure raises ex (through its _throwit).
    void _check(const CORBA::Exception &ex) const;
    // Same test without raising; a refusal is logged as a warning.
    bool _check_nothrow() const;

    // The test itself, usable on a pointer that may be null.
    static bool _valid(const MagicChecker *obj);

private:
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

    void _ref();
    Boolean _deref();
    Long _refcnt() const;

private:
    // Guarded by a per-object lock in threaded builds; this library runs
    // on one thread, so the count is accessed directly.
    Long _refcnt_;
};

}  // namespace CORBA

#endif
