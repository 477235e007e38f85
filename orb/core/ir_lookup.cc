/*
 * Finds the interface definition for a repository id by resolving the ORB's initial reference,
 * narrowing it and asking the result; null arguments and failed earlier steps give nil.
 */
#include "ir_lookup.h"

#include <dova/orb.h>

namespace DOVA {

CORBA::Contained_ptr repository_lookup(CORBA::ORB_ptr orb, const char *repoid)
{
    if (!orb || !repoid)
        return nullptr;
    CORBA::Object_var obj;
    try {
        obj = orb->resolve_initial_references("InterfaceRepository");
    } catch (const CORBA::ORB::InvalidName &) {
        return nullptr;
    }
    CORBA::Repository_var repo = CORBA::Repository::_narrow(obj.in());
    if (!repo.in())
        return nullptr;
    return repo->lookup_id(repoid);
}

}  // namespace DOVA
