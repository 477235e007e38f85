// Policies, domain managers and current objects of the core: the standard
// construction policy and policy error, the transport preference and
// bidirectional policies (generated from idl/policy.idl), and the
// CORBA::Current family.  CORBA::Policy and CORBA::DomainManager themselves
// are declared with the object reference (<dova/object.h>).
#ifndef DOVA_POLICY_H
#define DOVA_POLICY_H

#include <dova/types.h>
#include <dova/except.h>
#include <dova/sequence.h>
#include <dova/template.h>
#include <dova/object.h>
#include <dova/typecode.h>
#include <dova/gen/policy.h>

namespace CORBA {

// Base of the per-thread context objects the ORB and its services hand out.
class Current;
typedef Current *Current_ptr;
class Current : virtual public Object {
public:
    static const char *const _repoid_Current;  // "IDL:omg.org/CORBA/Current:1.0"

    void *_narrow_helper(const char *repoid) override;
    static Current_ptr _narrow(Object_ptr o);
    static Current_ptr _unchecked_narrow(Object_ptr o) { return _narrow(o); }
    static Current_ptr _duplicate(Current_ptr c)
    {
        if (c)
            c->_ref();
        return c;
    }
    static Current_ptr _nil() { return nullptr; }

protected:
    Current() {}
    ~Current() override;
};

// The principal of the request being served.
class PrincipalCurrent;
typedef PrincipalCurrent *PrincipalCurrent_ptr;
class PrincipalCurrent : public Current {
public:
    static const char *const _repoid_PrincipalCurrent;  // "IDL:omg.org/CORBA/PrincipalCurrent:1.0"

    virtual Principal *get_principal() = 0;

    void *_narrow_helper(const char *repoid) override;
    static PrincipalCurrent_ptr _narrow(Object_ptr o);
    static PrincipalCurrent_ptr _unchecked_narrow(Object_ptr o) { return _narrow(o); }
    static PrincipalCurrent_ptr _duplicate(PrincipalCurrent_ptr c)
    {
        if (c)
            c->_ref();
        return c;
    }
    static PrincipalCurrent_ptr _nil() { return nullptr; }

protected:
    PrincipalCurrent() {}
    ~PrincipalCurrent() override;
};

}  // namespace CORBA

namespace DOVA {

const CORBA::PolicyType CONSTRUCTION_POLICY_TYPE = CORBA::SecConstruction;
const CORBA::PolicyType TRANSPORT_PREF_POLICY_TYPE = DOVAPolicy::TRANSPORTPREF_POLICY_TYPE;

}  // namespace DOVA

#endif
