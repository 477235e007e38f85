// Hosting an Interface Repository: the factory that a program calls after
// CORBA::ORB_init to build a repository (its POA, its root and the root's
// primitive definitions) and to get the root's reference to publish.
#ifndef DOVA_IFR_H
#define DOVA_IFR_H

#include <dova/orb.h>
#include <dova/gen/ir.h>

namespace DOVA {

// A new repository root.  The definitions live in the POA "_DOVA_IFR"
// (transient, made on the first call and shared by every later root).
// persistent: the root itself lives in the POA "InterfaceRepository" under
// the object id "InterfaceRepository", so its reference outlives the
// process when the ORB listens on a fixed address; its definitions do not.
// A second persistent root in one process raises
// PortableServer::POA::AdapterAlreadyExists and builds nothing.
CORBA::Repository_ptr create_interface_repository(CORBA::ORB_ptr orb, CORBA::Boolean persistent);

}  // namespace DOVA

#endif
