// Whole GIOP messages (any version and kind, one or several in a row) into
// a server connection: the octets arrive over TCP at the ORB's IIOP
// server, which serves a dynamic object under the key "fuzz" through a
// key adapter (operations "echo" (an any in, the same any out), "ping"
// (nothing), "fail" (a user exception as an any)).  After the input the
// peer closes its sending side; the connection must go within the
// deadline, whatever it held.
#include "fuzz.h"

#include <dova/key_adapter.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "iiop.h"
#include "orb_services.h"

namespace {

class Echo : public CORBA::DynamicImplementation {
public:
    void invoke(CORBA::ServerRequest_ptr req, CORBA::Environment &) override
    {
        const std::string op = req->op_name();
        CORBA::NVList_ptr l = new CORBA::NVList(1);
        if (op == "echo" || op == "fail")
            l->add(CORBA::ARG_IN)->value()->set_type(CORBA::_tc_any);
        if (!req->params(l))
            return;
        if (op == "echo") {
            req->set_result(*l->item(0)->value());
        } else if (op == "fail") {
            // Only an exception may be raised (the servant's own rule).
            CORBA::TypeCode_var t = l->item(0)->value()->type();
            if (t->unalias()->kind() == CORBA::tk_except)
                req->set_exception(*l->item(0)->value());
        } else if (op != "ping") {
            req->exception(new CORBA::BAD_OPERATION(0, CORBA::COMPLETED_NO));
        }
    }
};

struct Server {
    DOVA::KeyAdapter oa{dovafuzz::orb()};
    Echo servant;
    CORBA::Object_var obj;
    sockaddr_in sin{};
    Server()
    {
        CORBA::ORB_ptr orb = dovafuzz::orb();
        obj = oa.serve(dovafuzz::ServerKey, "IDL:Fuzz:1.0", &servant);
        const CORBA::Address *a = orb->ior_template()->addr(CORBA::IORProfile::TAG_INTERNET_IOP);
        const DOVA::InetAddress *ia = dynamic_cast<const DOVA::InetAddress *>(a);
        if (!ia) {
            std::fprintf(stderr, "the ORB has no IIOP address\n");
            std::abort();
        }
        sin.sin_family = AF_INET;
        sin.sin_port = htons(ia->port());
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
};

// A connect the fuzzer's own timer signal interrupts goes on in the
// kernel: wait for it to end instead of taking the signal for a failure.
bool connect_to(int fd, const sockaddr_in &sin)
{
    if (connect(fd, reinterpret_cast<const sockaddr *>(&sin), sizeof(sin)) == 0)
        return true;
    if (errno != EINTR)
        return false;
    pollfd pfd = {fd, POLLOUT, 0};
    int r;
    do
        r = poll(&pfd, 1, -1);
    while (r < 0 && errno == EINTR);
    int err = 0;
    socklen_t len = sizeof(err);
    if (r < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
        return false;
    errno = err;
    return err == 0;
}

// Reads and drops what the server sent; false at end of stream.
bool drain(int fd)
{
    char buf[4096];
    for (;;) {
        ssize_t r = recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
        if (r > 0)
            continue;
        return !(r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *p, size_t n)
{
    static Server server;
    DOVA::IIOPServer *srv = DOVA::process_iiop_server();
    const size_t base = srv->connection_count();
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0 || !connect_to(fd, server.sin)) {
        std::perror("connect");
        std::abort();
    }
    // What the server cannot take at once is sent as it reads.
    size_t sent = 0;
    bool open = true;
    dovafuzz::pump(
        [&] {
            while (sent < n) {
                ssize_t w = send(fd, p + sent, n - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
                if (w <= 0)
                    break;
                sent += size_t(w);
            }
            open = open && drain(fd);
            return sent == n || !open;
        },
        5000);
    shutdown(fd, SHUT_WR);
    // The server answers, then sees the end and closes.
    dovafuzz::pump([&] { return !(open = open && drain(fd)); }, 2000);
    close(fd);
    if (!dovafuzz::pump([&] { return srv->connection_count() <= base; }, 5000)) {
        std::fprintf(stderr, "a connection outlived its closed peer\n");
        std::abort();
    }
    // Destroy timers of the connections that went.
    for (int i = 0; i < 3; ++i)
        dovafuzz::turn();
    return 0;
}
