// The PortableServer module: policy values and policies, object ids, the
// POA, its manager and current, their exceptions and the servant
// managers.  Generated from idl/poa.idl.
#ifndef DOVA_POA_STUBS_H
#define DOVA_POA_STUBS_H

#include <dova/gen/poa.h>

#endif
