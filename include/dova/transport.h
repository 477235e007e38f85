// Connections and listening end points as the GIOP layer sees them.  The
// socket transports behind them (TCP streams, UDP datagrams with an emulated
// connection) are made by the addresses (Address::make_transport) and are
// private to the library.  Transports never throw: a failing call answers
// FALSE, null or a negative count and keeps the reason in errormsg(); a
// call that would block is no error.
#ifndef DOVA_TRANSPORT_H
#define DOVA_TRANSPORT_H

#include <string>

#include <dova/types.h>
#include <dova/address.h>
#include <dova/buffer.h>
#include <dova/dispatch.h>
#include <dova/template.h>

namespace CORBA {

class Principal;

class TransportCallback {
public:
    enum Event { Read = 0, Write = 1, Remove = 2 };
    virtual void callback(Transport *t, Event ev) = 0;
    virtual ~TransportCallback();
};

class TransportServerCallback {
public:
    enum Event { Accept = 0, Remove = 1 };
    virtual void callback(TransportServer *s, Event ev) = 0;
    virtual ~TransportServerCallback();
};

// One connection.  Read and write interest are registered with a dispatcher
// and reported through a TransportCallback; a new registration replaces the
// old one and a null callback only cancels.
class Transport {
public:
    virtual void rselect(Dispatcher *d, TransportCallback *cb) = 0;
    virtual void wselect(Dispatcher *d, TransportCallback *cb) = 0;

    virtual Boolean bind(const Address *a) = 0;
    virtual Boolean connect(const Address *a) = 0;
    // Take the handle, or make a new socket for a negative one.
    virtual void open(Long fd = -1) = 0;
    virtual void close() = 0;

    virtual void block(Boolean on = TRUE) = 0;
    virtual Boolean isblocking() = 0;
    virtual void buffering(Boolean on = TRUE);
    virtual Boolean isbuffering();
    virtual Boolean isreadable() = 0;
    // A write can move octets now, or can within ms milliseconds (0: no
    // wait).  The default cannot wait and answers FALSE, so that a caller
    // that needs room gives up instead of spinning.
    virtual Boolean iswritable(Long ms);

    // Octets moved; 0 when nothing can be moved now; negative on error.
    virtual Long read(void *buf, Long len) = 0;
    virtual Long write(const void *buf, Long len) = 0;
    // The pieces in order, as one write would send their octets joined
    // (one datagram on a datagram transport): octets moved, as write().
    // The pieces' memory is not used after the call returns.  The default
    // joins them in a scratch buffer and calls write(); the socket
    // transports gather them in one system call.
    virtual Long writev(const Buffer::Piece *v, ULong n);

    // Appends up to len octets that have already arrived to b by handing
    // over storage that holds them instead of copying them (see
    // Buffer::append_from): octets moved, or 0 when this transport cannot
    // now, and read() serves.  It never makes room for more than arrived.
    // The default cannot.
    virtual Long take(Buffer &b, Long len);
    // Sends all of b's unread octets by adopting b's storage instead of
    // copying it: b.length() when taken (b is left empty, holding other
    // storage or none), or 0 when this transport cannot now and write()
    // serves.  Only a flat buffer whose octets start at its front can be
    // adopted.  The default cannot.
    virtual Long give(Buffer &b);

    // Local end (null on error) and peer; owned by the transport.
    virtual const Address *addr() = 0;
    virtual const Address *peer() = 0;

    virtual Boolean eof() const = 0;
    virtual Boolean bad() const = 0;
    virtual std::string errormsg() const = 0;

    // A new principal bound to this transport, owned by the caller.
    virtual Principal *get_principal();

    virtual ~Transport();

    // Reads up to len octets behind the buffer's write position.
    Long read(Buffer &b, Long len);
    // Writes len of the buffer's unread octets; consume advances the read
    // position by what went out.
    Long write(Buffer &b, Long len, Boolean consume = TRUE);
    // Writes all of the buffer's unread octets, gathered ones too (see
    // Buffer::gather): octets moved, as write().  Nothing is consumed.
    Long write_gathered(const Buffer &b);
};

// A listening end point that yields transports.
class TransportServer {
public:
    virtual void aselect(Dispatcher *d, TransportServerCallback *cb) = 0;
    virtual Boolean bind(const Address *a) = 0;
    virtual void close() = 0;
    virtual void block(Boolean on = TRUE) = 0;
    virtual Boolean isblocking() = 0;
    // A new transport, or null (nothing pending or an error: see bad()).
    virtual DOVA::Owned<Transport> accept() = 0;
    virtual const Address *addr() = 0;
    virtual Boolean bad() const = 0;
    virtual std::string errormsg() const = 0;
    virtual ~TransportServer();
};

}  // namespace CORBA

#endif
