// Umbrella header: everything an application or generated code needs.
#ifndef DOVA_CORBA_H
#define DOVA_CORBA_H

// Runtime base and marshalling.
#include <dova/types.h>
#include <dova/logger.h>
#include <dova/string.h>
#include <dova/sequence.h>
#include <dova/template.h>
#include <dova/fixed.h>
#include <dova/buffer.h>
#include <dova/cdr.h>
#include <dova/except.h>
#include <dova/orb_excepts.h>
#include <dova/minor.h>

// Types, values and static type information.
#include <dova/typecode.h>
#include <dova/tcmembers.h>
#include <dova/any.h>
#include <dova/static.h>
#include <dova/value.h>
#include <dova/timebase.h>

// ORB core and invocation interfaces.
#include <dova/dispatch.h>
#include <dova/object.h>
#include <dova/address.h>
#include <dova/ior.h>
#include <dova/orb.h>
#include <dova/policy.h>
#include <dova/iop.h>
#include <dova/pi.h>
#include <dova/intercept.h>
#include <dova/static_request.h>
#include <dova/dii.h>
#include <dova/dsi.h>
#include <dova/boa.h>

// The Portable Object Adapter: servant bases and the PortableServer
// module.  Code that brings stand-in servant bases of its own defines
// DOVA_NO_SERVANT_BASE first.
#ifndef DOVA_NO_SERVANT_BASE
#include <dova/poa.h>
#include <dova/gen/imr.h>
// The Interface Repository module's skeletons and collocated stubs (its
// types and stubs come with the portable interceptors above).
#include <dova/gen/ir_skel.h>
#endif

// Dynamic Any.
#include <dova/dynany.h>

// Transports and code sets.
#include <dova/transport.h>

#endif
