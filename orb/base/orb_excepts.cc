// User exceptions of the core interfaces.
#include <dova/orb_excepts.h>
#include <dova/logger.h>


namespace CORBA {

// These never leave the process, so encoding one is a programming error.
#define DOVA_DEFINE_ORB_USEREX(name, repoid)                               \
    void name::_encode(DataEncoder &) const { dova_assert(__FILE__, __LINE__); } \
    void name::_encode_any(Any &) const { dova_assert(__FILE__, __LINE__); } \
    const char *name::_repoid() const { return repoid; }                   \
    Exception *name::_clone() const { return new name(*this); }            \
    void name::_throwit() const { throw name(*this); }                     \
    name *name::_downcast(Exception *ex) { return DOVA::exception_downcast<name>(ex, repoid); } \
    const name *name::_downcast(const Exception *ex)                       \
    {                                                                      \
        return DOVA::exception_downcast<const name>(ex, repoid);                 \
    }

// Each use defines the members of one exception class. The string is both what _repoid returns and
// the id _downcast passes on to recognise the type, so the two cannot drift apart. _clone returns
// a new heap copy that the caller must dispose of. _throwit throws by the concrete class, so code
// holding just an Exception reference still reaches a handler for, say, Bounds instead of throwing
// a sliced base object.
DOVA_DEFINE_ORB_USEREX(Bounds, "IDL:omg.org/CORBA/Bounds:1.0")
DOVA_DEFINE_ORB_USEREX(WrongTransaction, "IDL:omg.org/CORBA/WrongTransaction:1.0")
DOVA_DEFINE_ORB_USEREX(ORB_InvalidName, "IDL:omg.org/CORBA/ORB/InvalidName:1.0")
DOVA_DEFINE_ORB_USEREX(TypeCode_Bounds, "IDL:omg.org/CORBA/TypeCode/Bounds:1.0")
DOVA_DEFINE_ORB_USEREX(TypeCode_BadKind, "IDL:omg.org/CORBA/TypeCode/BadKind:1.0")

#undef DOVA_DEFINE_ORB_USEREX

}  // namespace CORBA
