// The few portable-interceptor types that request objects below the
// interceptor layer name: the slot table and the interception points.  The
// interceptor interfaces are in dova/pi.h.
#ifndef DOVA_PI_TYPES_H
#define DOVA_PI_TYPES_H

#include <dova/types.h>
#include <dova/any.h>
#include <dova/sequence.h>

namespace PortableInterceptor {

typedef SequenceTmpl<CORBA::Any, 0> SlotSeq;

}  // namespace PortableInterceptor

namespace PInterceptor {

// The interception point a request information is at.
enum PIState {
    SEND_REQUEST = 0,
    SEND_POLL = 1,
    RECEIVE_REPLY = 2,
    RECEIVE_EXCEPTION = 3,
    RECEIVE_OTHER = 4,
    RECEIVE_REQUEST_SERVICE_CONTEXTS = 5,
    RECEIVE_REQUEST = 6,
    SEND_REPLY = 7,
    SEND_EXCEPTION = 8,
    SEND_OTHER = 9
};

}  // namespace PInterceptor

#endif
