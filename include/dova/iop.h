// The data types of the IOP, GIOP and IIOP modules that requests, replies
// and references carry.  They are generated from idl/iop.idl.
#ifndef DOVA_IOP_H
#define DOVA_IOP_H

#include <dova/gen/iop.h>

// The standard modules' spellings of names the library's IDL writes
// otherwise (IDL would take a name that differs only in case for the same
// one), and the GIOP versions whose types are those of an earlier one.
namespace IOP {
typedef ServiceID ServiceId;
inline CORBA::TypeCodeConst &_tc_ServiceId = _tc_ServiceID;
}  // namespace IOP

namespace GIOP {
typedef MsgType_1_1 MsgType_1_2;
typedef MsgType_1_1 MsgType_1_3;
typedef ReplyStatusType_1_2 ReplyStatusType_1_3;
typedef LocateStatusType_1_2 LocateStatusType_1_3;
}  // namespace GIOP

#endif
