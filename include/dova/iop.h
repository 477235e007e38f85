// The service context of the IOP module: the tagged data that requests and
// replies carry beside their arguments.
#ifndef DOVA_IOP_H
#define DOVA_IOP_H

#include <dova/types.h>
#include <dova/sequence.h>

namespace IOP {

typedef CORBA::ULong ServiceID;

struct ServiceContext {
    ServiceID context_id;
    SequenceTmpl<CORBA::Octet, 3> context_data;
};

typedef SequenceTmpl<ServiceContext, 0> ServiceContextList;

// Well-known context ids.
const ServiceID CodeSets = 1;

}  // namespace IOP

#endif
