// Forwarding leftover: what the process layer still names of the ORB.  The
// ORB's own declarations are in the core's orb_services.h; this goes when
// the process code stops using it.
#ifndef DOVA_ORB_DOVA_H
#define DOVA_ORB_DOVA_H

#include <dova/types.h>

namespace DOVA {

// Safe from any thread: asks the process ORB to shut down without waiting
// (see orb_services.h).
void orb_shutdown_request();
// The process ORB (not duplicated), or nil.
CORBA::ORB_ptr get_process_orb();

}  // namespace DOVA

#endif
