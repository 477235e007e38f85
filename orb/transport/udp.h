// The UDP transport and its server.
#ifndef DOVA_TRANSPORT_UDP_H
#define DOVA_TRANSPORT_UDP_H

#include "socket.h"

#include <dova/buffer.h>

#include <memory>

namespace DOVA {

// GIOP over UDP.  A client "connects" by sending the request marker to the
// server until it hears the reply marker; the server answers each request
// marker with a new transport on its own port, connected to that client.
// After that every message is one datagram.
class UDPTransport : public SocketTransport {
public:
    enum {
        MARKER_LEN = 30,
        MAX_DGRAM = 10000,    // largest datagram a transport takes
        CONNECT_TRIES = 5,
        CONNECT_WAIT_MS = 300
    };
    static const char request_marker[MARKER_LEN + 1];
    static const char reply_marker[MARKER_LEN + 1];

    UDPTransport();
    ~UDPTransport() override;

    CORBA::Boolean bind(const CORBA::Address *a) override;
    CORBA::Boolean connect(const CORBA::Address *a) override;
    void open(CORBA::Long fd = -1) override;
    void close() override;
    CORBA::Long read(void *buf, CORBA::Long len) override;
    CORBA::Long write(const void *buf, CORBA::Long len) override;
    CORBA::Long writev(const CORBA::Buffer::Piece *v, CORBA::ULong n) override;
    const CORBA::Address *addr() override;
    const CORBA::Address *peer() override;

    using CORBA::Transport::read;
    using CORBA::Transport::write;

    // Server side: share the server's port / talk to one client only.
    CORBA::Boolean bind_server(const CORBA::Address *a);
    CORBA::Boolean connect_server(const CORBA::Address *a);
    // One datagram into b: its length, 0 when none is waiting, -1 on error.
    // With a peer set, datagrams from anyone else are dropped.
    CORBA::Long read_dgram(CORBA::Buffer &b);
    // Reply markers heard until a quiet period of ms milliseconds.
    CORBA::Long collect_replies(CORBA::Long ms);

    // The server that made this transport counts it while it lives; the
    // result expires when the transport is closed.
    std::weak_ptr<const void> accept_token(std::shared_ptr<CORBA::ULong> live);

    // Also true while part of the last datagram is still unread.
    CORBA::Boolean isreadable() override;
    // Octets of the current datagram not read yet, and dropping them: a
    // reader that takes each datagram as one message checks the sizes.
    CORBA::ULong dgram_left() const { return _dgram.length(); }
    void dgram_drop() { _dgram.rseek_rel(CORBA::Long(_dgram.length())); }

private:
    CORBA::Long send_marker(const char *marker);
    bool from_peer(const struct sockaddr_in &src) const;

    InetAddress _local_addr;
    InetAddress _peer_addr;
    CORBA::Buffer _dgram;
    CORBA::Boolean _established;
    CORBA::Boolean _peer_set;
    CORBA::Boolean _bound;
    std::unique_ptr<struct sockaddr_in> _peer_sin;
    std::unique_ptr<struct sockaddr_in> _local_sin;
    std::shared_ptr<CORBA::ULong> _live;
    std::shared_ptr<const void> _alive;
};

class UDPTransportServer : public SocketTransportServer {
public:
    enum {
        // Peers remembered with the transport made for them: a repeated
        // request marker from one whose transport is still open (it was
        // queued before that transport was connected) is answered without
        // a second transport.
        RECENT = 64
    };

    UDPTransportServer();
    ~UDPTransportServer() override;

    CORBA::Boolean bind(const CORBA::Address *a) override;
    void close() override;
    DOVA::Owned<CORBA::Transport> accept() override;
    const CORBA::Address *addr() override;

    CORBA::ULong live_transports() const { return *_live; }
    // Replaces the library's limit of live transports for this server.
    void max_live(CORBA::ULong n) { _max_live = n; }

protected:
    void __clean_up() override;

private:
    void make_socket();
    bool recent(const struct sockaddr_in &sin);

    InetAddress _local_addr;
    CORBA::Boolean _bound;
    std::unique_ptr<struct sockaddr_in> _local_sin;
    std::shared_ptr<CORBA::ULong> _live;
    CORBA::ULong _max_live;
    struct Recent {
        CORBA::ULong ip;
        CORBA::UShort port;
        std::weak_ptr<const void> alive;
    };
    Recent _recent[RECENT];
    CORBA::ULong _recent_next;
};

}  // namespace DOVA

#endif
