// The minor codes of the system exceptions the library raises, in one table.
#ifndef DOVA_MINOR_H
#define DOVA_MINOR_H

#include <dova/except.h>

namespace DOVA {

// This library's own minor code set, for refusals the OMG gives no code:
// VMCID | n, n below 4096.
constexpr CORBA::ULong VMCID = 0x444F5000;

}  // namespace DOVA

// Every minor code a raise site of the library uses:
// X(name, exception, value, reason).  The exception is the class the code
// is raised with (SystemException for Unspecified, which any of them may
// carry).  A code the OMG defines has the OMG value (OMGVMCID | n) and the
// OMG's reason; the library's own codes are DOVA::VMCID | n.  No two rows
// share an exception and a value.
#define DOVA_MINOR_LIST(X)                                                               \
    X(Unspecified, SystemException, 0, "no further detail")                              \
    X(UnlistedUserException, UNKNOWN, CORBA::OMGVMCID | 1,                               \
      "unlisted user exception received by client")                                      \
    X(ValueFactoryFailure, BAD_PARAM, CORBA::OMGVMCID | 1,                               \
      "failure to register, unregister or lookup value factory")                         \
    X(BadObjrefScheme, BAD_PARAM, CORBA::OMGVMCID | 7,                                   \
      "string_to_object conversion failed due to bad scheme name")                       \
    X(BadObjrefAddress, BAD_PARAM, CORBA::OMGVMCID | 8,                                  \
      "string_to_object conversion failed due to bad address")                           \
    X(BadObjrefSyntax, BAD_PARAM, CORBA::OMGVMCID | 9,                                   \
      "string_to_object conversion failed due to bad schema specific part")              \
    X(ObjrefNotResolved, BAD_PARAM, CORBA::OMGVMCID | 10,                                \
      "string_to_object conversion failed due to non specific reason")                   \
    X(DuplicateUnionLabel, BAD_PARAM, CORBA::OMGVMCID | 18,                              \
      "duplicate label value in create_union_tc")                                        \
    X(IncompatibleUnionLabel, BAD_PARAM, CORBA::OMGVMCID | 19,                           \
      "incompatible TypeCode of label and discriminator in create_union_tc")             \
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
    X(LocalObjectOperation, NO_IMPLEMENT, CORBA::OMGVMCID | 8,                           \
      "operation not implemented in local object")                                       \
    X(NoValueFactory, MARSHAL, CORBA::OMGVMCID | 1, "unable to locate value factory")    \
    X(LocalObjectMarshal, MARSHAL, CORBA::OMGVMCID | 4,                                  \
      "attempt to marshal local object")                                                 \
    X(DiiOnLocalObject, NO_IMPLEMENT, CORBA::OMGVMCID | 4,                               \
      "attempt to use DII on local object")                                              \
    X(UnreadableUserException, MARSHAL, DOVA::VMCID | 32,                                \
      "user exception data without a readable repository id")                            \
    X(UnreadableExceptionInAny, MARSHAL, DOVA::VMCID | 35,                               \
      "exception in an Any that is neither its repository id and members nor its members") \
    X(FixedScaleRange, DATA_CONVERSION, DOVA::VMCID | 1,                                 \
      "fixed-point number whose scale no fixed type can hold")                           \
    X(FixedRange, DATA_CONVERSION, DOVA::VMCID | 2,                                      \
      "fixed-point value too large for its target")                                      \
    X(FixedDivideByZero, DATA_CONVERSION, DOVA::VMCID | 3,                               \
      "fixed-point division by zero")                                                    \
    X(FixedBadText, DATA_CONVERSION, DOVA::VMCID | 4,                                    \
      "text is not a fixed-point number")                                                \
    X(WCharWithoutCodeSet, MARSHAL, CORBA::OMGVMCID | 5,                                 \
      "wchar or wstring data erroneously sent by client over GIOP 1.0 connection")       \
    X(CharNotInCodeSet, DATA_CONVERSION, CORBA::OMGVMCID | 1,                            \
      "character does not map to negotiated transmission code set")                      \
    X(GIOPBadHeader, MARSHAL, DOVA::VMCID | 201,                                         \
      "GIOP header refused (magic or version)")                                          \
    X(GIOPMessageTooLarge, MARSHAL, DOVA::VMCID | 202,                                   \
      "GIOP message larger than the limit")                                              \
    X(GIOPBadFragment, MARSHAL, DOVA::VMCID | 203, "GIOP fragment without its message")  \
    X(GIOPTooManyFragments, MARSHAL, DOVA::VMCID | 204,                                  \
      "too many GIOP messages in reassembly")                                            \
    X(GIOPUnknownMessage, MARSHAL, DOVA::VMCID | 205, "unknown GIOP message type")       \
    X(GIOPMalformedMessage, MARSHAL, DOVA::VMCID | 206, "GIOP message body malformed")   \
    X(GIOPBadStatus, MARSHAL, DOVA::VMCID | 207, "GIOP reply or locate status refused")  \
    X(GIOPConnectionLost, COMM_FAILURE, DOVA::VMCID | 208,                               \
      "GIOP connection closed or failed")                                                \
    X(GIOPCodeSetRefused, CODESET_INCOMPATIBLE, DOVA::VMCID | 209,                       \
      "no conversion for the code sets the peer asked for")                              \
    X(GIOPBadAddressing, MARSHAL, DOVA::VMCID | 210, "GIOP target address refused")      \
    X(GIOPWriteStalled, COMM_FAILURE, DOVA::VMCID | 215,                                 \
      "the peer took no output within the write deadline")                               \
    X(GIOPDatagramTooLarge, MARSHAL, DOVA::VMCID | 216,                                  \
      "GIOP message larger than one datagram")                                           \
    X(InitBadOption, INITIALIZE, DOVA::VMCID | 101,                                      \
      "ORB_init: the options could not be read")                                         \
    X(InitUnknownId, INITIALIZE, DOVA::VMCID | 102,                                      \
      "ORB_init: unknown ORB or adapter id")                                             \
    X(InitBadVersion, INITIALIZE, DOVA::VMCID | 103,                                     \
      "ORB_init: invalid GIOP or IIOP version")                                          \
    X(InitBadMessageSize, INITIALIZE, DOVA::VMCID | 104,                                 \
      "ORB_init: illegal maximum message size")                                          \
    X(InitBadAddress, INITIALIZE, DOVA::VMCID | 105,                                     \
      "ORB_init: an IIOP address cannot be parsed or listened on")                       \
    X(InitRefused, INITIALIZE, DOVA::VMCID | 106,                                        \
      "ORB_init: an initialisation interceptor refused")                                 \
    X(InitBadReference, INITIALIZE, DOVA::VMCID | 107,                                   \
      "ORB_init: an initial reference option cannot be used")                            \
    X(InitNoAdapter, INITIALIZE, DOVA::VMCID | 108,                                      \
      "BOA_init: no Basic Object Adapter in this build")                                 \
    X(OrbDestroyed, OBJECT_NOT_EXIST, DOVA::VMCID | 109, "the ORB has been destroyed")   \
    X(OrbOtherThread, BAD_INV_ORDER, DOVA::VMCID | 110,                                  \
      "only one thread may call into the ORB, and another is inside it")                 \
    X(SequenceBound, BAD_PARAM, DOVA::VMCID | 40, "sequence length past its bound")      \
    X(IIOPConnectFailed, TRANSIENT, DOVA::VMCID | 211,                                   \
      "no connection to the server could be made")                                       \
    X(IIOPConnectTimeout, TRANSIENT, DOVA::VMCID | 212,                                  \
      "the connection to the server was not made in time")                               \
    X(IIOPTooManyResends, TRANSIENT, DOVA::VMCID | 213,                                  \
      "the server closed the connection under the request too often")                    \
    X(PIWrongPoint, BAD_INV_ORDER, CORBA::OMGVMCID | 14,                                 \
      "request information used at an interception point where it is not available")     \
    X(PIServiceContextExists, BAD_INV_ORDER, CORBA::OMGVMCID | 11,                       \
      "service context add failed since it already exists")                              \
    X(PINotAvailable, NO_RESOURCES, CORBA::OMGVMCID | 1,                                 \
      "portable interceptor operation not supported in this binding")                    \
    X(PIServiceContextAbsent, BAD_PARAM, CORBA::OMGVMCID | 23,                           \
      "invalid service context id in portable interceptor")                              \
    X(PIComponentAbsent, BAD_PARAM, CORBA::OMGVMCID | 25,                                \
      "invalid component id in portable interceptor")                                    \
    X(PIRequestPolicy, INV_POLICY, CORBA::OMGVMCID | 1,                                  \
      "unable to reconcile IOR specified policy with effective policy override")         \
    X(PIServerPolicy, INV_POLICY, CORBA::OMGVMCID | 3,                                   \
      "no policy factory for the policy type has been registered")                       \
    X(PINoReplyContexts, BAD_INV_ORDER, DOVA::VMCID | 221,                               \
      "the request has no reply service-context list")                                   \
    X(PINoRequestContexts, BAD_PARAM, DOVA::VMCID | 222,                                 \
      "the request has no request service-context list")                                 \
    X(PINoIORProfile, BAD_PARAM, DOVA::VMCID | 223,                                      \
      "the IOR has no profile with components of that tag")                              \
    X(PIBadComponent, BAD_PARAM, DOVA::VMCID | 224,                                      \
      "the component data does not decode")                                              \
    X(PoaAdapterNotFound, OBJECT_NOT_EXIST, CORBA::OMGVMCID | 2,                         \
      "failed to create or locate object adapter")                                       \
    X(PoaDiscarding, TRANSIENT, CORBA::OMGVMCID | 1,                                     \
      "request discarded: the POA manager discards requests")                            \
    X(PoaDestroyedTransient, TRANSIENT, CORBA::OMGVMCID | 4, "POA destroyed")            \
    X(PoaActivatorFailed, OBJ_ADAPTER, CORBA::OMGVMCID | 1,                              \
      "system exception in AdapterActivator::unknown_adapter")                           \
    X(PoaNoDefaultServant, OBJ_ADAPTER, CORBA::OMGVMCID | 3,                             \
      "no default servant available")                                                    \
    X(PoaNoServantManager, OBJ_ADAPTER, CORBA::OMGVMCID | 4,                             \
      "no servant manager available")                                                    \
    X(PoaIncarnatePolicy, OBJ_ADAPTER, CORBA::OMGVMCID | 5,                              \
      "violation of POA policy by ServantActivator::incarnate")                          \
    X(PoaServantManagerSet, BAD_INV_ORDER, CORBA::OMGVMCID | 6,                          \
      "a servant manager is already set")                                                \
    X(PoaCreateOnDestroyed, BAD_INV_ORDER, CORBA::OMGVMCID | 17,                         \
      "a child POA asked of a destroyed POA")                                            \
    X(PoaDestroyed, OBJECT_NOT_EXIST, DOVA::VMCID | 301, "the POA has been destroyed")   \
    X(PoaWrongServantManager, OBJ_ADAPTER, DOVA::VMCID | 301,                            \
      "servant manager nil or of the wrong kind for the POA")                            \
    X(PoaServantManagerGone, OBJ_ADAPTER, DOVA::VMCID | 302,                             \
      "the servant of a servant manager or adapter activator is gone")                   \
    X(PoaNoInterface, OBJ_ADAPTER, DOVA::VMCID | 303,                                    \
      "no interface definition for the servant")                                         \
    X(PoaInactive, OBJ_ADAPTER, DOVA::VMCID | 304, "the POA manager is inactive")        \
    X(PoaHolding, TRANSIENT, DOVA::VMCID | 301,                                          \
      "collocated call while the POA manager holds or discards requests")                \
    X(PoaBadObjectId, BAD_PARAM, DOVA::VMCID | 301,                                      \
      "object id without that string form")                                              \
    X(PoaForeignException, UNKNOWN, DOVA::VMCID | 301,                                   \
      "the servant raised an exception that is no CORBA exception")                      \
    X(IIOPReplyTimeout, COMM_FAILURE, DOVA::VMCID | 214,                                 \
      "no reply came within the round-trip deadline")                                    \
    X(IrBadParameterMode, MARSHAL, DOVA::VMCID | 320,                                    \
      "an operation definition gave a parameter mode that is no mode")                   \
    X(PoaBadMediatorReference, BAD_PARAM, DOVA::VMCID | 302,                             \
      "the POA mediator published no readable reference")                                \
    X(IrIdTaken, BAD_PARAM, CORBA::OMGVMCID | 2, "RID already defined in IFR")           \
    X(IrNameTaken, BAD_PARAM, CORBA::OMGVMCID | 3,                                       \
      "name already used in the context in IFR")                                         \
    X(IrNotContainer, BAD_PARAM, CORBA::OMGVMCID | 4, "target is not a valid container") \
    X(IrAbstractWithPlainBase, BAD_PARAM, CORBA::OMGVMCID | 11,                          \
      "abstract interface given a base that is not abstract")                            \
    X(IrTwoPlainSupported, BAD_PARAM, CORBA::OMGVMCID | 12,                              \
      "value supporting more than one non-abstract interface")                           \
    X(IrIndestructible, BAD_INV_ORDER, CORBA::OMGVMCID | 2,                              \
      "attempt to destroy indestructible objects in IR")                                 \
    X(IrTooDeep, IMP_LIMIT, DOVA::VMCID | 501,                                           \
      "repository definitions nested or derived too deep")                               \
    X(IrEqualLabels, INTF_REPOS, 102, "union members with equal labels")                 \
    X(IrAmbiguousName, INTF_REPOS, 103, "name inherited from different definitions")     \
    X(IrRecursiveType, INTF_REPOS, 105, "type would contain itself")                     \
    X(IrBadOneway, INTF_REPOS, 106, "one-way operation with a result, exceptions or out parameters") \
    X(IrMemberTypes, INTF_REPOS, 107, "union members of one name with different types")  \
    X(IrDefaultCovered, INTF_REPOS, 108, "default case with every discriminator value used") \
    X(BoaNoDaemon, INITIALIZE, DOVA::VMCID | 401,                                        \
      "the BOA's activation daemon options name no usable daemon")                       \
    X(BoaNoServant, OBJ_ADAPTER, DOVA::VMCID | 401,                                      \
      "the object's servant is gone and no restorer brought it back")                    \
    X(BoaNoRepository, INTF_REPOS, DOVA::VMCID | 401,                                    \
      "no repository definition is known for the object")                                \
    X(BoaQueueFailed, COMM_FAILURE, DOVA::VMCID | 401,                                   \
      "the adapter dropped a request it had queued during a wait")                       \
    X(CdrEndOfInput, MARSHAL, DOVA::VMCID | 601, "input ends inside an item")            \
    X(CdrLengthPastInput, MARSHAL, DOVA::VMCID | 602,                                    \
      "a length or count larger than the input left")                                    \
    X(CdrBadString, MARSHAL, DOVA::VMCID | 603,                                          \
      "a string of length 0 or without its terminating null")                            \
    X(CdrBoundExceeded, MARSHAL, DOVA::VMCID | 604,                                      \
      "a sequence or string longer than its type's bound")                               \
    X(CdrBadEnum, MARSHAL, DOVA::VMCID | 605, "an enumeration value past the type's members") \
    X(CdrBadIndirection, MARSHAL, DOVA::VMCID | 606,                                     \
      "an indirection that points to no earlier item")                                   \
    X(CdrTooDeep, MARSHAL, DOVA::VMCID | 607, "types or values nested deeper than the limit") \
    X(ValueChunkOverrun, MARSHAL, DOVA::VMCID | 608,                                     \
      "an item runs over the end of its value chunk")                                    \
    X(ValueBadTag, MARSHAL, DOVA::VMCID | 609, "a value tag, chunk length or end tag refused") \
    X(ValueBadType, MARSHAL, DOVA::VMCID | 610,                                          \
      "a value whose type fits no type expected there")                                  \
    X(TypeCodeBadKind, MARSHAL, DOVA::VMCID | 611, "a TypeCode kind no TypeCode has")    \
    X(TypeCodeBadParams, MARSHAL, DOVA::VMCID | 612, "TypeCode parameters refused")      \
    X(AnyBadValue, MARSHAL, DOVA::VMCID | 613, "an Any value that does not fit its TypeCode") \
    X(IORBadProfile, MARSHAL, DOVA::VMCID | 614, "an object reference or profile refused") \
    X(AbstractBadDiscriminator, MARSHAL, DOVA::VMCID | 615,                              \
      "an abstract interface whose discriminator is neither TRUE nor FALSE")

namespace DOVA {
namespace Minor {

// Turns one table row into a typed constant. Only the name and the value are used here; the
// exception and the reason are dropped, so the constant alone does not say which exception class
// it belongs to. The value is pasted in as an expression and worked out at compile time:
// GIOPBadHeader is DOVA::VMCID | 201, that is 0x444F5000 | 0xC9 = 0x444F50C9. The low twelve bits
// of VMCID are zero, so for n below 4096 the OR acts as an addition and the set's own bits stay
// intact.
#define DOVA_MINOR_CONSTANT(name, exception, value, reason) constexpr CORBA::ULong name = value;
// Expands to one definition per row, each ending in its own semicolon, so none follows here. All
// the names land in this one namespace and must differ, even between rows of different exceptions;
// a repeated name stops the build. Repeated values do not, and some are intended: PoaDestroyed,
// PoaHolding and PoaBadObjectId are all DOVA::VMCID | 301 = 0x444F512D, told apart only by the
// exception they go with. A raise site must therefore pair a constant with the class named in its
// row. Two rows with the same exception and value would also compile, so that rule has to be kept
// by hand when adding a row.
DOVA_MINOR_LIST(DOVA_MINOR_CONSTANT)
#undef DOVA_MINOR_CONSTANT

}  // namespace Minor

// The table's reason for a minor code raised with the exception of that
// repository id, for log lines; null when the table does not name the pair.
// Minor code 0 has its reason for every system exception.
const char *minor_reason(const char *repoid, CORBA::ULong minor);
// Same lookup for a caller that holds the exception itself. The class matters as much as the
// number: 0x444F512D means a destroyed POA with OBJECT_NOT_EXIST, but a held or discarded
// collocated call with TRANSIENT. The null answer applies here too, for instance for a minor code
// that came from another ORB's own set, so test the result before writing it to a stream or
// building a std::string from it; neither accepts a null character pointer.
const char *minor_reason(const CORBA::SystemException &ex);

}  // namespace DOVA

#endif
