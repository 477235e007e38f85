// The data types of the IOP, GIOP and IIOP modules that requests, replies
// and references carry.  They are generated from idl/iop.idl.
#ifndef DOVA_IOP_H
#define DOVA_IOP_H

#include <dova/gen/iop.h>

#endif
