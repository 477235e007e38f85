// The minor code of a system exception a call raises, for tests that assert
// the reason of a refusal and not only its class.
#ifndef DOVATEST_RAISES_H
#define DOVATEST_RAISES_H

#include <dova/codec.h>
#include <dova/dii.h>
#include <dova/except.h>

#include <cstring>

namespace dovatest {

// The minor code of the E that f raises; ~0u when f returns.  Any other
// exception leaves, and fails the test as unexpected.
template <class E, class F>
CORBA::ULong minor_raised(F &&f)
{
    try {
        f();
    } catch (const E &e) {
        return e.minor();
    }
    return ~CORBA::ULong(0);
}

// Runs the read f (which answers false when it refuses) on dc and raises
// the decoder's refusal when it refused, as the caller that reads a peer's
// message does.
template <class F>
void raise_refusal(CORBA::DataDecoder &dc, F &&f)
{
    if (!f())
        dc.refusal().raise(CORBA::COMPLETED_MAYBE);
}

// The MARSHAL a DII request ends in, whether invoke raises it or leaves it
// in the request's environment: its minor code and completion, or ~0u as
// the minor for anything else.
struct DiiMarshal {
    CORBA::ULong minor = ~CORBA::ULong(0);
    CORBA::completion_status completed = CORBA::COMPLETED_MAYBE;
};

inline DiiMarshal dii_marshal(CORBA::Request_ptr r)
{
    DiiMarshal out;
    try {
        r->invoke();
    } catch (const CORBA::MARSHAL &m) {
        out.minor = m.minor();
        out.completed = m.completed();
        return out;
    }
    CORBA::SystemException *sys = CORBA::SystemException::_downcast(r->env()->exception());
    if (sys && std::strcmp(sys->_repoid(), "IDL:omg.org/CORBA/MARSHAL:1.0") == 0) {
        out.minor = sys->minor();
        out.completed = sys->completed();
    }
    return out;
}

}  // namespace dovatest

#endif
