// A loadable server module for the library-activation tests: its
// initialisation makes one object of IDL:test/BoaModule:1.0.
#include "calc_servants.h"

namespace {
boatest::StatCalc *made = nullptr;  // lives as long as the process
}

extern "C" CORBA::Boolean dova_module_init(const char *)
{
    if (!made)
        made = new boatest::StatCalc("module", "IDL:test/BoaModule:1.0");
    return CORBA::TRUE;
}
