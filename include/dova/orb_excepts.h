// User exceptions of the core interfaces.  They are raised and caught
// within one process only: none has a TypeCode, a marshaller or Any
// operators, and encoding one is a programming error.
#ifndef DOVA_ORB_EXCEPTS_H
#define DOVA_ORB_EXCEPTS_H

#include <dova/except.h>

// Members shared by every exception of this unit; each class adds only the
// constructors it offers.
#define DOVA_ORB_USEREX_MEMBERS(name)                                    \
    name(const name &e) : UserException(e) {}                            \
    name &operator=(const name &e)                                       \
    {                                                                    \
        UserException::operator=(e);                                     \
        return *this;                                                    \
    }                                                                    \
    virtual void _encode(DataEncoder &ec) const override;                \
    virtual void _encode_any(Any &a) const override;                     \
    virtual const char *_repoid() const override;                        \
    virtual Exception *_clone() const override;                          \
    virtual void _throwit() const override;                              \
    static name *_downcast(Exception *ex);                               \
    static const name *_downcast(const Exception *ex);                   \
    static name *_narrow(Exception *ex) { return _downcast(ex); }

namespace CORBA {

// An index not below the count of an NVList, ContextList or ExceptionList.
class Bounds : public UserException {
public:
    Bounds() {}
    DOVA_ORB_USEREX_MEMBERS(Bounds)
};

// Nothing in the library makes one; only copies of a caught one exist.
class WrongTransaction : public UserException {
public:
    DOVA_ORB_USEREX_MEMBERS(WrongTransaction)
};

// ORB::InvalidName (the ORB names it so too): an initial reference name
// that cannot be resolved, or one that is already registered.
class ORB_InvalidName : public UserException {
public:
    ORB_InvalidName() {}
    DOVA_ORB_USEREX_MEMBERS(ORB_InvalidName)
};

// TypeCode::Bounds (the TypeCode names it so too): a member index out of
// range.
class TypeCode_Bounds : public UserException {
public:
    TypeCode_Bounds() {}
    DOVA_ORB_USEREX_MEMBERS(TypeCode_Bounds)
};

// TypeCode::BadKind (the TypeCode names it so too): an accessor asked of a
// TypeCode of the wrong kind.
class TypeCode_BadKind : public UserException {
public:
    TypeCode_BadKind() {}
    DOVA_ORB_USEREX_MEMBERS(TypeCode_BadKind)
};

}  // namespace CORBA

#endif
