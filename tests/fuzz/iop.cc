// The IOP, GIOP and IIOP data types through their generated marshallers:
// service context lists (and each context), tagged profiles and
// components, the IOP IOR, the message and status enumerations and the
// IIOP version.  The octet after the byte order picks the type.
#include "fuzz.h"

#include <dova/cdr.h>
#include <dova/iop.h>

#include <cstring>

namespace {

template <class T>
void run(CORBA::StaticTypeInfo *m, CORBA::DataDecoder &dc)
{
    T v;
    if (m && m->demarshal(dc, &v)) {
        DOVA::CDREncoder ec;
        m->marshal(ec, &v);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *p, size_t n)
{
    dovafuzz::orb();  // the marshallers are made with the ORB's types
    if (n < 2)
        return 0;
    dovafuzz::CdrInput in = dovafuzz::cdr_input(p + 1, n - 1);
    in.bo = (p[0] & 1) ? CORBA::LittleEndian : CORBA::BigEndian;
    CORBA::Buffer b(in.data.data(), CORBA::ULong(in.data.size()));
    DOVA::CDRDecoder dc(&b, false, in.bo);
    try {
        switch (p[1] % 10) {
        case 0: run<IOP::ServiceContextList>(_marshaller__seq_IOP_ServiceContext, dc); break;
        case 1: run<IOP::ServiceContext>(_marshaller_IOP_ServiceContext, dc); break;
        case 2: run<IOP::TaggedProfile>(_marshaller_IOP_TaggedProfile, dc); break;
        case 3: run<IOP::IOR>(_marshaller_IOP_IOR, dc); break;
        case 4: run<IOP::TaggedComponent>(_marshaller_IOP_TaggedComponent, dc); break;
        case 5: run<IOP::MultipleComponentProfile>(_marshaller__seq_IOP_TaggedComponent, dc); break;
        case 6: run<GIOP::MsgType_1_1>(_marshaller_GIOP_MsgType_1_1, dc); break;
        case 7: run<GIOP::ReplyStatusType_1_2>(_marshaller_GIOP_ReplyStatusType_1_2, dc); break;
        case 8: run<GIOP::LocateStatusType_1_2>(_marshaller_GIOP_LocateStatusType_1_2, dc); break;
        default: run<IIOP::Version>(_marshaller_IIOP_Version, dc); break;
        }
    } catch (const CORBA::SystemException &) {
    }
    return 0;
}
