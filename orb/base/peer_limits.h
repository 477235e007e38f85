// Bounds on what input from outside (peers, reference strings) can make the
// library do, in one place so that every decoder applies the same ones.
#ifndef DOVA_PEER_LIMITS_H
#define DOVA_PEER_LIMITS_H

#include <dova/types.h>

namespace DOVA {

struct Limits {
    // Depth of TypeCodes, of Anys inside Anys, of encapsulations and of
    // valuetypes read from a peer; also of domain managers and of the
    // recursive checks over a TypeCode.
    CORBA::ULong nesting = 64;
    // Octets of one GIOP message.  0 means no limit, and only when it was
    // set so explicitly (-ORBGIOPMaxSize 0).
    CORBA::ULong message_size = 64u << 20;
    // Fragments one message may arrive in (64 MiB in 4 KiB pieces).
    CORBA::ULong fragments = 16384;
    // Roughly the octets of TypeCode that indirections to earlier, complete
    // TypeCodes may copy while one TypeCode is read, so that a few octets
    // cannot expand into a huge tree.
    CORBA::ULong typecode_expansion = 1u << 22;
    // Unknown profile and component bodies of an IOR: longer ones make the
    // IOR unreadable.
    CORBA::ULong opaque_body = 10000;
    // "file:" and "http:" references whose target names another one: the
    // levels followed, and the octets read from one target.
    CORBA::ULong objref_levels = 16;
    CORBA::ULong objref_text = 1u << 20;
    // Milliseconds one "http:" fetch may take as a whole, and its connect.
    CORBA::ULong objref_fetch_ms = 30000;
    CORBA::ULong objref_connect_ms = 10000;
    // UDP: datagrams from strangers that one read drops before it gives up
    // for now, and the transports a server has made and that are alive
    // (further request markers are ignored until some are gone).
    CORBA::ULong udp_dropped = 64;
    CORBA::ULong udp_transports = 1024;
};

// The limits in force.  Set them before anything is decoded (ORB_init);
// decoders on several threads read them unguarded.
const Limits &limits();
void set_limits(const Limits &l);

}  // namespace DOVA

#endif
