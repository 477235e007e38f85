// Looking a repository id up in the Interface Repository that the ORB's
// "InterfaceRepository" initial reference names.
#ifndef DOVA_CORE_IR_LOOKUP_H
#define DOVA_CORE_IR_LOOKUP_H

#include <dova/gen/ir.h>

namespace DOVA {

// The definition of repoid, or nil when the ORB has no repository, the
// reference is no repository or the repository does not know the id.
// Exceptions of the call to the repository pass on.
CORBA::Contained_ptr repository_lookup(CORBA::ORB_ptr orb, const char *repoid);

}  // namespace DOVA

#endif
