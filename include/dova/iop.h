// The data types of the IOP, GIOP and IIOP modules: the service context
// that requests and replies carry beside their arguments, tagged profiles
// and components, the IOR, the GIOP message, reply and locate status
// enumerations and the IIOP version.  Their marshallers, TypeCode
// constants and Any operators live in orb/iop.cc.
//
// The repository ids of these types are "IDL:IOP/...", "IDL:GIOP/..." and
// "IDL:IIOP/..." (no "omg.org/" prefix).
#ifndef DOVA_IOP_H
#define DOVA_IOP_H

#include <dova/types.h>
#include <dova/sequence.h>
#include <dova/string.h>
#include <dova/typecode.h>

namespace CORBA {
class StaticTypeInfo;
}

namespace IOP {

typedef CORBA::ULong ServiceID;
extern CORBA::TypeCodeConst _tc_ServiceID;

struct ServiceContext {
    ServiceID context_id;
    SequenceTmpl<CORBA::Octet, 3> context_data;
};
extern CORBA::TypeCodeConst _tc_ServiceContext;

typedef SequenceTmpl<ServiceContext, 0> ServiceContextList;
extern CORBA::TypeCodeConst _tc_ServiceContextList;

typedef CORBA::ULong ProfileId;
extern CORBA::TypeCodeConst _tc_ProfileId;

struct TaggedProfile {
    ProfileId tag;
    SequenceTmpl<CORBA::Octet, 3> profile_data;
};
extern CORBA::TypeCodeConst _tc_TaggedProfile;

struct IOR {
    CORBA::String_var type_id{""};  // an IDL struct's strings start empty
    SequenceTmpl<TaggedProfile, 0> profiles;
};
extern CORBA::TypeCodeConst _tc_IOR;

typedef CORBA::ULong ComponentId;
extern CORBA::TypeCodeConst _tc_ComponentId;

struct TaggedComponent {
    ComponentId tag;
    SequenceTmpl<CORBA::Octet, 3> component_data;
};
extern CORBA::TypeCodeConst _tc_TaggedComponent;

typedef SequenceTmpl<TaggedComponent, 0> MultipleComponentProfile;
extern CORBA::TypeCodeConst _tc_MultipleComponentProfile;

// Well-known context ids.
const ServiceID CodeSets = 1;

}  // namespace IOP

namespace GIOP {

// The enumerations are held in 32 bits, so a value read from a peer outside
// the enumerators is stored as it came without undefined behaviour; the
// code that acts on a value checks its range.
enum MsgType_1_1 : CORBA::ULong {
    Request,
    Reply,
    CancelRequest,
    LocateRequest,
    LocateReply,
    CloseConnection,
    MessageError,
    Fragment
};
extern CORBA::TypeCodeConst _tc_MsgType_1_1;
typedef MsgType_1_1 MsgType;
extern CORBA::TypeCodeConst _tc_MsgType;

enum ReplyStatusType_1_2 : CORBA::ULong {
    NO_EXCEPTION,
    USER_EXCEPTION,
    SYSTEM_EXCEPTION,
    LOCATION_FORWARD,
    LOCATION_FORWARD_PERM,
    NEEDS_ADDRESSING_MODE
};
extern CORBA::TypeCodeConst _tc_ReplyStatusType_1_2;
typedef ReplyStatusType_1_2 ReplyStatusType;
extern CORBA::TypeCodeConst _tc_ReplyStatusType;

enum LocateStatusType_1_2 : CORBA::ULong {
    UNKNOWN_OBJECT,
    OBJECT_HERE,
    OBJECT_FORWARD,
    OBJECT_FORWARD_PERM,
    LOC_SYSTEM_EXCEPTION,
    LOC_NEEDS_ADDRESSING_MODE
};
extern CORBA::TypeCodeConst _tc_LocateStatusType_1_2;
typedef LocateStatusType_1_2 LocateStatusType;
extern CORBA::TypeCodeConst _tc_LocateStatusType;

typedef CORBA::Short AddressingDisposition;
extern CORBA::TypeCodeConst _tc_AddressingDisposition;

}  // namespace GIOP

namespace IIOP {

// Plain storage: a new value is not initialised.
struct Version {
    CORBA::Char major;
    CORBA::Char minor;
};
extern CORBA::TypeCodeConst _tc_Version;

}  // namespace IIOP

// Marshallers, set while the library loads; never destroyed.
extern CORBA::StaticTypeInfo *_marshaller_IOP_ServiceContext;
extern CORBA::StaticTypeInfo *_marshaller_IOP_TaggedProfile;
extern CORBA::StaticTypeInfo *_marshaller_IOP_IOR;
extern CORBA::StaticTypeInfo *_marshaller_IOP_TaggedComponent;
extern CORBA::StaticTypeInfo *_marshaller_GIOP_MsgType_1_1;
extern CORBA::StaticTypeInfo *_marshaller_GIOP_ReplyStatusType_1_2;
extern CORBA::StaticTypeInfo *_marshaller_GIOP_LocateStatusType_1_2;
extern CORBA::StaticTypeInfo *_marshaller_IIOP_Version;
extern CORBA::StaticTypeInfo *_marshaller__seq_IOP_ServiceContext;
extern CORBA::StaticTypeInfo *_marshaller__seq_IOP_TaggedProfile;
extern CORBA::StaticTypeInfo *_marshaller__seq_IOP_TaggedComponent;

// Any operators.  Structs and sequences: copying and consuming insertion,
// copying extraction, and extraction of a pointer to the value the Any
// holds (valid until the Any changes).  Enumerations: copying insertion
// and extraction.  The sequences travel under the anonymous sequence
// TypeCode, not under their alias.
#define DOVA_IOP_ANY_DECL(...)                                               \
    void operator<<=(CORBA::Any &a, const __VA_ARGS__ &v);                   \
    void operator<<=(CORBA::Any &a, __VA_ARGS__ *v);                         \
    CORBA::Boolean operator>>=(const CORBA::Any &a, __VA_ARGS__ &v);         \
    CORBA::Boolean operator>>=(const CORBA::Any &a, const __VA_ARGS__ *&v);
DOVA_IOP_ANY_DECL(IOP::ServiceContext)
DOVA_IOP_ANY_DECL(IOP::TaggedProfile)
DOVA_IOP_ANY_DECL(IOP::IOR)
DOVA_IOP_ANY_DECL(IOP::TaggedComponent)
DOVA_IOP_ANY_DECL(IIOP::Version)
DOVA_IOP_ANY_DECL(SequenceTmpl<IOP::ServiceContext, 0>)
DOVA_IOP_ANY_DECL(SequenceTmpl<IOP::TaggedProfile, 0>)
DOVA_IOP_ANY_DECL(SequenceTmpl<IOP::TaggedComponent, 0>)
#undef DOVA_IOP_ANY_DECL

#define DOVA_IOP_ENUM_ANY_DECL(E)                                            \
    void operator<<=(CORBA::Any &a, const E &v);                             \
    CORBA::Boolean operator>>=(const CORBA::Any &a, E &v);
DOVA_IOP_ENUM_ANY_DECL(GIOP::MsgType_1_1)
DOVA_IOP_ENUM_ANY_DECL(GIOP::ReplyStatusType_1_2)
DOVA_IOP_ENUM_ANY_DECL(GIOP::LocateStatusType_1_2)
#undef DOVA_IOP_ENUM_ANY_DECL

// Argument-dependent lookup finds the operators from any scope.
namespace IOP {
using ::operator<<=;
using ::operator>>=;
}  // namespace IOP
namespace GIOP {
using ::operator<<=;
using ::operator>>=;
}  // namespace GIOP
namespace IIOP {
using ::operator<<=;
using ::operator>>=;
}  // namespace IIOP

#endif
