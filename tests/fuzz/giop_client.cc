// Whole GIOP messages (any version and kind, one or several in a row) into
// a client connection: the input is what a server sends back to the ORB's
// IIOP proxy after a deferred dynamic call (an any result) to a
// reference naming this process's fake server, whose profile version is
// that of the input's first header.  Every four octets "RQID" of the
// input become the id of the request the fake server received, so that
// seeds reply to it.  After the input the fake server closes; the call
// must end within the deadline, whatever it got.
#include "fuzz.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "giop_codec.h"
#include "iiop.h"
#include "orb_services.h"

namespace {

struct FakeServer {
    int fd = -1;
    CORBA::UShort port = 0;
    FakeServer()
    {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd, reinterpret_cast<sockaddr *>(&sin), sizeof(sin)) != 0 || listen(fd, 16) != 0) {
            std::perror("listen");
            std::abort();
        }
        socklen_t sl = sizeof(sin);
        getsockname(fd, reinterpret_cast<sockaddr *>(&sin), &sl);
        port = ntohs(sin.sin_port);
    }
};

// The id of the request in m (a whole message), or false.
bool request_id(const std::vector<CORBA::Octet> &m, CORBA::ULong &id)
{
    DOVA::GIOPCodec *codec = new DOVA::GIOPCodec(DOVA::get_process_orb(),
                                                 std::make_unique<DOVA::CDRDecoder>(),
                                                 std::make_unique<DOVA::CDREncoder>(), 0x0102);
    bool ok;
    {
        DOVA::GIOPInContext in(codec, new CORBA::Buffer(m.data(), CORBA::ULong(m.size())));
        GIOP::MsgType_1_1 type;
        CORBA::ULong size;
        CORBA::Octet flags;
        DOVA::GIOPRequestHeader h;
        ok = codec->get_header(in, type, size, flags) && type == GIOP::Request &&
             codec->get_request_header(in, h);
        id = h.request_id;
    }
    DOVA::release(codec);
    return ok;
}

// One whole message from the non-blocking socket c, read as it comes.
bool read_request(int c, std::vector<CORBA::Octet> &m)
{
    m.clear();
    size_t want = 12;
    return dovafuzz::pump(
        [&] {
            CORBA::Octet buf[4096];
            while (m.size() < want) {
                ssize_t r = recv(c, buf, std::min(sizeof(buf), want - m.size()), 0);
                if (r <= 0)
                    return false;
                m.insert(m.end(), buf, buf + r);
                if (m.size() == 12) {
                    CORBA::ULong size;
                    std::memcpy(&size, &m[8], 4);
                    if (!(m[6] & 1))
                        size = ntohl(size);
                    want = 12 + size;
                }
            }
            return true;
        },
        5000);
}

// Connections beyond the first (a forward may name this server again) are
// closed as they come.
void refuse_more(int l)
{
    int extra;
    while ((extra = accept(l, nullptr, nullptr)) >= 0)
        close(extra);
}

// The proxy's end of the connection whose other end is c: the
// descriptor of this process bound to c's peer address, or -1.
int proxy_end(int c)
{
    sockaddr_in peer{}, a{};
    socklen_t len = sizeof(peer);
    if (getpeername(c, reinterpret_cast<sockaddr *>(&peer), &len) != 0)
        return -1;
    for (int fd = 0; fd < 1024; ++fd) {
        len = sizeof(a);
        if (fd != c && getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0 &&
            len == sizeof(a) && a.sin_family == AF_INET && a.sin_port == peer.sin_port &&
            a.sin_addr.s_addr == peer.sin_addr.s_addr)
            return fd;
    }
    return -1;
}

// Octets sent on fd that its peer has not acknowledged, and octets that
// arrived on fd and were not read (0 when fd is gone).
int unsent(int fd)
{
    int n = 0;
    return ioctl(fd, SIOCOUTQ, &n) == 0 ? n : 0;
}

int unread(int fd)
{
    int n = 0;
    return ioctl(fd, FIONREAD, &n) == 0 ? n : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *p, size_t n)
{
    static FakeServer fake;
    CORBA::ORB_ptr orb = dovafuzz::orb();
    // A forward may name any address: no connect may take long.
    DOVA::process_iiop_proxy()->connect_timeout(1000);
    // The profile's version: that of the first header (1.0 to 1.2).
    CORBA::UShort version = 0x0102;
    if (n >= 6 && p[4] == 1 && p[5] <= 2)
        version = CORBA::UShort(0x0100 | p[5]);
    CORBA::IOR *ior = new CORBA::IOR;
    ior->objid("IDL:Fuzz:1.0");
    const CORBA::Octet key[] = {'f', 'u', 'z', 'z'};
    ior->add_profile(new DOVA::IIOPProfile(key, 4, DOVA::InetAddress("127.0.0.1", fake.port),
                                           CORBA::MultiComponent(), version));
    CORBA::Object_var obj = orb->ior_to_object(ior);
    CORBA::Request_var r = obj->_request("op");
    r->set_return_type(CORBA::_tc_any);
    r->send_deferred();

    int c = -1;
    if (!dovafuzz::pump([&] { return (c = accept4(fake.fd, nullptr, nullptr, SOCK_NONBLOCK)) >= 0; },
                        5000)) {
        std::fprintf(stderr, "the proxy never connected\n");
        std::abort();
    }
    std::vector<CORBA::Octet> req, in(p, p + n);
    CORBA::ULong id = 0;
    if (!read_request(c, req) || !request_id(req, id)) {
        std::fprintf(stderr, "the proxy sent no request\n");
        std::abort();
    }
    const bool little = n > 6 && (p[6] & 1);
    const CORBA::Octet idle[4] = {CORBA::Octet(id), CORBA::Octet(id >> 8), CORBA::Octet(id >> 16),
                                  CORBA::Octet(id >> 24)};
    const CORBA::Octet idbe[4] = {idle[3], idle[2], idle[1], idle[0]};
    for (size_t i = 0; i + 4 <= in.size(); ++i)
        if (!std::memcmp(&in[i], "RQID", 4))
            std::memcpy(&in[i], little ? idle : idbe, 4);

    // Whether the call has ended (its failure is raised by the poll).
    auto ended = [&] {
        try {
            return bool(r->poll_response());
        } catch (const CORBA::SystemException &) {
            return true;
        }
    };
    size_t sent = 0;
    dovafuzz::pump(
        [&] {
            while (sent < in.size()) {
                ssize_t w = send(c, in.data() + sent, in.size() - sent, MSG_NOSIGNAL);
                if (w <= 0)
                    break;
                sent += size_t(w);
            }
            char buf[4096];
            while (recv(c, buf, sizeof(buf), 0) > 0) {
            }
            refuse_more(fake.fd);
            return sent == in.size() || ended();
        },
        2000);
    // A moment for the proxy to act on all of it while the server stays:
    // until the octets lie in its socket, it has read them, and two turns
    // more found nothing new (at most 20 ms).
    const int pe = proxy_end(c);
    int quiet = 0;
    dovafuzz::pump(
        [&] {
            refuse_more(fake.fd);
            if (ended())
                return true;
            quiet = pe >= 0 && unsent(c) == 0 && unread(pe) == 0 ? quiet + 1 : 0;
            return quiet > 2;
        },
        20);
    close(c);
    if (!dovafuzz::pump([&] { return refuse_more(fake.fd), ended(); }, 8000)) {
        std::fprintf(stderr, "the call outlived its closed server\n");
        std::abort();
    }
    try {
        r->get_response();
    } catch (const CORBA::SystemException &) {
    }
    // Destroy timers of the connections that went.
    for (int i = 0; i < 3; ++i)
        dovafuzz::turn();
    return 0;
}
