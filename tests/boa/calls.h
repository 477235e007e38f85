// The client side of the BOA tests: one call of an operation (long, long)
// -> long through a static request, and add through a dynamic one.
#ifndef DOVA_TESTS_BOA_CALLS_H
#define DOVA_TESTS_BOA_CALLS_H

#include <string>

#include <CORBA.h>

namespace boatest {

struct Outcome {
    CORBA::Long value = -1;
    std::string ex;  // repository id of the exception, empty for none
    CORBA::ULong minor = 0;
};

inline Outcome static_call(CORBA::Object_ptr obj, const char *op, CORBA::Long a, CORBA::Long b)
{
    Outcome o;
    CORBA::StaticAny sa(CORBA::_stc_long, &a), sb(CORBA::_stc_long, &b),
        sr(CORBA::_stc_long, &o.value);
    CORBA::StaticRequest req(obj, op);
    req.add_in_arg(&sa);
    req.add_in_arg(&sb);
    req.set_result(&sr);
    req.invoke();
    if (CORBA::Exception *ex = req.exception()) {
        o.ex = ex->_repoid();
        if (CORBA::SystemException *se = CORBA::SystemException::_downcast(ex))
            o.minor = se->minor();
    }
    return o;
}

// -1 when the call raised.
inline CORBA::Long dii_add(CORBA::Object_ptr obj, CORBA::Long a, CORBA::Long b)
{
    CORBA::Request_var req = obj->_request("add");
    req->add_in_arg() <<= a;
    req->add_in_arg() <<= b;
    req->set_return_type(CORBA::_tc_long);
    req->invoke();
    if (req->env()->exception())
        return -1;
    CORBA::Long r = -1;
    req->return_value() >>= r;
    return r;
}

}  // namespace boatest

#endif
