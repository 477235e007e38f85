// The minor code of a system exception a call raises, for tests that assert
// the reason of a refusal and not only its class.
#ifndef DOVATEST_RAISES_H
#define DOVATEST_RAISES_H

#include <dova/codec.h>
#include <dova/except.h>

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

}  // namespace dovatest

#endif
