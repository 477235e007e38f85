// A GIOP relay on loopback, for calls from this process's IIOP proxy to its
// own IIOP server: a reference that names the relay's port is not one of
// the process's own, so the call goes out over a real connection and comes
// back in through the server.  The relay keeps every message it passes and
// can answer a request with CloseConnection instead of passing it on.
#ifndef DOVA_TESTS_PI_RELAY_H
#define DOVA_TESTS_PI_RELAY_H

#include <poll.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/raw_peer.h"

namespace dovatest {

class Relay {
public:
    typedef std::vector<Octet> Msg;
    // True: the request is answered with CloseConnection and the
    // connection closed; it never reaches the server.
    typedef std::function<bool(const Msg &)> Refuse;

    Relay(UShort server_port, Refuse refuse = nullptr)
        : _server_port(server_port), _refuse(std::move(refuse))
    {
        _fd = listener(_port);
        _thread = std::thread([this] { run(); });
    }
    ~Relay()
    {
        _stop = true;
        _thread.join();
        close(_fd);
    }
    UShort port() const { return _port; }

    // The messages passed (or refused) so far, each way.
    std::vector<Msg> to_server()
    {
        std::lock_guard<std::mutex> g(_m);
        return _to_server;
    }
    std::vector<Msg> to_client()
    {
        std::lock_guard<std::mutex> g(_m);
        return _to_client;
    }
    int connections() const { return _accepted; }
    // Called on each message to the client before it is passed on (set
    // before the first call).
    std::function<void(Msg &)> rewrite;

    // A reference to key at the relay (IIOP 1.2).
    CORBA::Object_ptr ref(CORBA::ORB_ptr orb, const std::string &key, const char *repoid)
    {
        CORBA::IOR *ior = new CORBA::IOR;
        ior->objid(repoid);
        ior->add_profile(new DOVA::IIOPProfile(reinterpret_cast<const Octet *>(key.data()),
                                               Long(key.size()),
                                               DOVA::InetAddress("127.0.0.1", _port),
                                               CORBA::MultiComponent(), 0x0102));
        return orb->ior_to_object(ior);
    }

private:
    bool readable(int fd, int ms)
    {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, ms) > 0;
    }
    int connect_server()
    {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_port = htons(_server_port);
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(s, reinterpret_cast<sockaddr *>(&sin), sizeof(sin)) != 0) {
            close(s);
            return -1;
        }
        return s;
    }
    void run()
    {
        while (!_stop) {
            if (!readable(_fd, 20))
                continue;
            int c = accept(_fd, nullptr, nullptr);
            if (c < 0)
                continue;
            ++_accepted;
            int s = connect_server();
            if (s >= 0)
                pass(c, s);
            if (s >= 0)
                close(s);
            close(c);
        }
    }
    // Passes whole messages both ways until either side closes.
    void pass(int c, int s)
    {
        while (!_stop) {
            pollfd p[2] = {{c, POLLIN, 0}, {s, POLLIN, 0}};
            if (poll(p, 2, 20) <= 0)
                continue;
            Msg m;
            if (p[0].revents) {
                if (!read_msg(c, m))
                    return;
                {
                    std::lock_guard<std::mutex> g(_m);
                    _to_server.push_back(m);
                }
                if (m[7] == 0 && _refuse && _refuse(m)) {
                    Msg cc = close_connection();
                    (void)!send(c, cc.data(), cc.size(), MSG_NOSIGNAL);
                    return;
                }
                (void)!send(s, m.data(), m.size(), MSG_NOSIGNAL);
            }
            if (p[1].revents) {
                if (!read_msg(s, m))
                    return;
                if (rewrite)
                    rewrite(m);
                {
                    std::lock_guard<std::mutex> g(_m);
                    _to_client.push_back(m);
                }
                (void)!send(c, m.data(), m.size(), MSG_NOSIGNAL);
            }
        }
    }

    UShort _server_port;
    Refuse _refuse;
    int _fd;
    UShort _port;
    std::thread _thread;
    std::atomic<bool> _stop{false};
    std::atomic<int> _accepted{0};
    std::mutex _m;
    std::vector<Msg> _to_server, _to_client;
};

// True when m holds the octets of text.
inline bool carries(const std::vector<Octet> &m, const std::string &text)
{
    return std::search(m.begin(), m.end(), text.begin(), text.end()) != m.end();
}

}  // namespace dovatest

#endif
