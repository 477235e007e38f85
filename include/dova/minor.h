// The minor codes of the system exceptions the library raises, in one table.
#ifndef DOVA_MINOR_H
#define DOVA_MINOR_H

#include <dova/except.h>

namespace CORBA {

// The vendor minor code set of the OMG: standard minor codes are
// OMGVMCID | n.
constexpr ULong OMGVMCID = 0x4F4D0000;

}  // namespace CORBA

// Every minor code a raise site of the library uses:
// X(name, exception, value, reason).  The exception is the class the code
// is raised with (SystemException for Unspecified, which any of them may
// carry); a code the OMG defines has the OMG value and the OMG's reason.
#define DOVA_MINOR_LIST(X)                                                               \
    X(Unspecified, SystemException, 0, "no further detail")                              \
    X(UnlistedUserException, UNKNOWN, CORBA::OMGVMCID | 1,                               \
      "unlisted user exception received by client")                                      \
    X(BadObjrefScheme, BAD_PARAM, CORBA::OMGVMCID | 7,                                   \
      "string_to_object conversion failed due to bad scheme name")                       \
    X(BadObjrefAddress, BAD_PARAM, CORBA::OMGVMCID | 8,                                  \
      "string_to_object conversion failed due to bad address")                           \
    X(BadObjrefSyntax, BAD_PARAM, CORBA::OMGVMCID | 9,                                   \
      "string_to_object conversion failed due to bad schema specific part")              \
    X(ObjrefNotResolved, BAD_PARAM, CORBA::OMGVMCID | 10,                                \
      "string_to_object conversion failed due to non specific reason")                   \
    X(NilInitialReference, BAD_PARAM, CORBA::OMGVMCID | 27,                              \
      "attempt to call register_initial_reference with a null object")                   \
    X(ContextNotFound, BAD_CONTEXT, CORBA::OMGVMCID | 1, "IDL context not found")        \
    X(NoMatchingContextProperty, BAD_CONTEXT, CORBA::OMGVMCID | 2,                       \
      "no matching IDL context property")                                                \
    X(OrbShutDown, BAD_INV_ORDER, CORBA::OMGVMCID | 4, "ORB has shut down")              \
    X(RequestAlreadySent, BAD_INV_ORDER, CORBA::OMGVMCID | 10,                           \
      "attempt to send a DII request after it was sent previously")                      \
    X(PolicyFactoryExists, BAD_INV_ORDER, CORBA::OMGVMCID | 16,                          \
      "a factory already exists for the PolicyType")                                     \
    X(UnknownOperation, BAD_OPERATION, CORBA::OMGVMCID | 2,                              \
      "operation or attribute not known to target object")                               \
    X(NoValueFactory, MARSHAL, CORBA::OMGVMCID | 1, "unable to locate value factory")    \
    X(LocalObjectMarshal, MARSHAL, CORBA::OMGVMCID | 4, "attempt to marshal local object") \
    X(DiiOnLocalObject, NO_IMPLEMENT, CORBA::OMGVMCID | 4,                               \
      "attempt to use DII on local object")                                              \
    X(CharNotMapped, DATA_CONVERSION, CORBA::OMGVMCID | 1,                               \
      "character does not map to negotiated transmission code set")

namespace DOVA {
namespace Minor {

#define DOVA_MINOR_CONSTANT(name, exception, value, reason) constexpr CORBA::ULong name = value;
DOVA_MINOR_LIST(DOVA_MINOR_CONSTANT)
#undef DOVA_MINOR_CONSTANT

}  // namespace Minor

// The table's reason for a minor code raised with the exception of that
// repository id, for log lines; null when the table does not name the pair.
// Minor code 0 has its reason for every system exception.
const char *minor_reason(const char *repoid, CORBA::ULong minor);
const char *minor_reason(const CORBA::SystemException &ex);

}  // namespace DOVA

#endif
