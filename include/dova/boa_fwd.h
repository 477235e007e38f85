// The Basic Object Adapter's names that the core uses by pointer only: the
// ORB hands out the adapter (ORB::BOA_init) and the servant base binds to it
// (<dova/impl_base.h>).  The adapter itself is <dova/boa.h>.
#ifndef DOVA_BOA_FWD_H
#define DOVA_BOA_FWD_H

namespace CORBA {

class BOA;
typedef BOA *BOA_ptr;
class ImplementationBase;

}  // namespace CORBA

#endif
