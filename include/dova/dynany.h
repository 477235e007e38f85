// The DynamicAny module: values of any IDL type built, inspected and changed
// at run time, component by component, and converted to and from
// CORBA::Any.  Applications reach the factory through the ORB's initial
// reference "DynAnyFactory".
//
// Every interface of the module is locality-constrained: an abstract class
// over CORBA::LocalObject, no stub, no skeleton.  The declarations are
// generated from idl/dynany.idl; the implementations live in orb/dynany/.
#ifndef DOVA_DYNANY_H
#define DOVA_DYNANY_H

#include <dova/gen/dynany.h>

#endif
