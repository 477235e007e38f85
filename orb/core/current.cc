// The current objects: CORBA::Current and the principal current.
#include <dova/policy.h>

#include <cstring>

#include <dova/orb.h>

#include <dova/principal.h>

#include "policy_impl.h"

namespace CORBA {

const char *const Current::_repoid_Current = "IDL:omg.org/CORBA/Current:1.0";
const char *const PrincipalCurrent::_repoid_PrincipalCurrent =
    "IDL:omg.org/CORBA/PrincipalCurrent:1.0";

Current::~Current() {}

// The cast happens before the conversion to void pointer, so the address returned is that of the
// Current part, which may differ from the start of the whole object.
void *Current::_narrow_helper(const char *repoid)
{
    // The CORBA::Object ids are not answered here.
    return !strcmp(repoid, _repoid_Current) ? static_cast<Current *>(this) : nullptr;
}

Current_ptr Current::_narrow(Object_ptr o)
{
    return DOVA::narrow_ref<Current>(o, _repoid_Current);
}

PrincipalCurrent::~PrincipalCurrent() {}

// Tries its own id, then defers to the base, so this object also answers to the Current id. An id
// neither knows gives null.
void *PrincipalCurrent::_narrow_helper(const char *repoid)
{
    if (!strcmp(repoid, _repoid_PrincipalCurrent))
        return static_cast<PrincipalCurrent *>(this);
    return Current::_narrow_helper(repoid);
}

PrincipalCurrent_ptr PrincipalCurrent::_narrow(Object_ptr o)
{
    return DOVA::narrow_ref<PrincipalCurrent>(o, _repoid_PrincipalCurrent);
}

PrincipalCurrent_impl::PrincipalCurrent_impl(ORB_ptr orb) : Object(nullptr, orb) {}

PrincipalCurrent_impl::~PrincipalCurrent_impl() {}

// Reads the principal from the ORB's current invocation record. With no such record the result is
// built from a null principal; otherwise the caller receives its own reference and must release
// it.
Principal *PrincipalCurrent_impl::get_principal()
{
    ORBInvokeRec *rec = _orbnc()->get_current_invoke_rec();
    return Principal::_duplicate(rec ? rec->principal() : nullptr);
}

}  // namespace CORBA
