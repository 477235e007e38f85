// Scripted GIOP peers on raw sockets, for the tests of the IIOP adapters
// against peers that misbehave: a loopback listener, whole-message reads,
// GIOP 1.2 messages built by hand, and a fake server on its own thread
// that answers each message as its script says.
#ifndef DOVA_TEST_RAW_PEER_H
#define DOVA_TEST_RAW_PEER_H

#include <CORBA.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "iiop.h"
#include "support/fd_io.h"

namespace dovatest {

using CORBA::Long;
using CORBA::Octet;
using CORBA::ULong;
using CORBA::UShort;

// The number of descriptors this process has open.
inline int open_fds()
{
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    while (readdir(d))
        ++n;
    closedir(d);
    return n;
}

inline int listener(UShort &port, int backlog = 16)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&sin), sizeof(sin));
    listen(fd, backlog);
    socklen_t sl = sizeof(sin);
    getsockname(fd, reinterpret_cast<sockaddr *>(&sin), &sl);
    port = ntohs(sin.sin_port);
    return fd;
}

using fdio::read_all;

// One GIOP message (header and body) from fd.
inline bool read_msg(int fd, std::vector<Octet> &m)
{
    m.resize(12);
    if (!read_all(fd, m.data(), 12))
        return false;
    ULong size;
    std::memcpy(&size, &m[8], 4);
    if (!(m[6] & 1))
        size = ntohl(size);
    m.resize(12 + size);
    return read_all(fd, m.data() + 12, size);
}

// The request id of a GIOP 1.2 Request or LocateRequest (little endian).
inline ULong req_id(const std::vector<Octet> &m)
{
    ULong id;
    std::memcpy(&id, &m[12], 4);
    return id;
}

// A GIOP 1.2 message in the machine's (little endian) byte order.
inline std::vector<Octet> msg12(Octet type, const std::vector<ULong> &body)
{
    std::vector<Octet> m = {'G', 'I', 'O', 'P', 1, 2, 1, type, 0, 0, 0, 0};
    for (ULong v : body) {
        const Octet *p = reinterpret_cast<const Octet *>(&v);
        m.insert(m.end(), p, p + 4);
    }
    const ULong size = ULong(m.size() - 12);
    std::memcpy(&m[8], &size, 4);
    return m;
}

// A GIOP 1.2 Request (little endian) for key and op, a reply expected
// unless flags say otherwise, no service contexts and no arguments.
std::vector<Octet> request12(ULong id, const std::string &key, const std::string &op,
                             Octet flags = 3)
{
    std::vector<Octet> m = {'G', 'I', 'O', 'P', 1, 2, 1, 0, 0, 0, 0, 0};
    auto put_ulong = [&](ULong v) {
        while (m.size() % 4)
            m.push_back(0);
        const Octet *p = reinterpret_cast<const Octet *>(&v);
        m.insert(m.end(), p, p + 4);
    };
    put_ulong(id);
    m.insert(m.end(), {flags, 0, 0, 0, 0, 0});  // response flags, reserved, KeyAddr
    put_ulong(ULong(key.size()));
    m.insert(m.end(), key.begin(), key.end());
    put_ulong(ULong(op.size() + 1));
    m.insert(m.end(), op.begin(), op.end());
    m.push_back(0);
    put_ulong(0);  // service contexts
    const ULong size = ULong(m.size() - 12);
    std::memcpy(&m[8], &size, 4);
    return m;
}

// Reply id, NO_EXCEPTION, no contexts (then the empty body).
inline std::vector<Octet> reply(ULong id) { return msg12(1, {id, 0, 0}); }
inline std::vector<Octet> locate_reply(ULong id) { return msg12(4, {id, 1}); }
inline std::vector<Octet> close_connection() { return msg12(5, {}); }

// Turns orb's dispatcher until done() or ms pass (false then); a turn
// lasts at most 5 ms.
inline bool pump_orb(CORBA::ORB_ptr orb, const std::function<bool()> &done, int ms = 3000)
{
    struct Beat : CORBA::DispatcherCallback {
        void callback(CORBA::Dispatcher *, CORBA::Dispatcher::Event) override {}
    } beat;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    bool ok = true;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            ok = false;
            break;
        }
        orb->dispatcher()->tm_event(&beat, 5);
        orb->perform_work();
        orb->dispatcher()->remove(&beat, CORBA::Dispatcher::EvTimer);
    }
    return ok;
}

// The loopback address of the port orb's IIOP server publishes first;
// false when it publishes none.
inline bool iiop_loopback(CORBA::ORB_ptr orb, sockaddr_in &sin)
{
    const auto *ia = dynamic_cast<const DOVA::InetAddress *>(
        orb->ior_template()->addr(CORBA::IORProfile::TAG_INTERNET_IOP));
    if (!ia)
        return false;
    sin = sockaddr_in{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(ia->port());
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return true;
}

// A scripted peer: accepts connections on its own thread and answers each
// message with what the script says.
class FakePeer {
public:
    typedef std::function<std::vector<std::vector<Octet>>(const std::vector<Octet> &)> Script;

    explicit FakePeer(Script s) : _script(std::move(s))
    {
        _fd = listener(_port);
        _thread = std::thread([this] { run(); });
    }
    ~FakePeer()
    {
        _stop = true;
        shutdown(_fd, SHUT_RDWR);
        const int c = _client;
        if (c >= 0)
            shutdown(c, SHUT_RDWR);
        close(_fd);
        _thread.join();
    }
    UShort port() const { return _port; }
    int accepted() const { return _accepted; }

    // A reference whose IIOP 1.2 profile names this peer.
    CORBA::Object_ptr ref(CORBA::ORB_ptr orb, const char *key = "k")
    {
        CORBA::IOR *ior = new CORBA::IOR;
        ior->objid("IDL:T:1.0");
        ior->add_profile(new DOVA::IIOPProfile(reinterpret_cast<const Octet *>(key),
                                               Long(strlen(key)),
                                               DOVA::InetAddress("127.0.0.1", _port),
                                               CORBA::MultiComponent(), 0x0102));
        return orb->ior_to_object(ior);
    }

private:
    void run()
    {
        while (!_stop) {
            int c = accept(_fd, nullptr, nullptr);
            if (c < 0)
                return;
            ++_accepted;
            _client = c;
            std::vector<Octet> m;
            while (!_stop && read_msg(c, m)) {
                bool closed = false;
                for (auto &out : _script(m)) {
                    if (out.empty()) {
                        closed = true;
                        break;
                    }
                    // The client may have closed already: no SIGPIPE.
                    (void)!send(c, out.data(), out.size(), MSG_NOSIGNAL);
                }
                if (closed)
                    break;
            }
            _client = -1;
            close(c);
        }
    }

    Script _script;
    int _fd;
    UShort _port;
    std::thread _thread;
    std::atomic<bool> _stop{false};
    std::atomic<int> _accepted{0};
    std::atomic<int> _client{-1};
};

}  // namespace dovatest

#endif
