// Host-name handling: forward and reverse lookups through the resolver, the
// machine's own name and a usable address when that name does not resolve.
#include "os-net.h"

#include <dova/logger.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <ostream>

namespace DOVA {

// On failure ip keeps whatever it held, since it is assigned only once an address is found;
// own_ip() passes an empty vector and replaces it in that case.
bool OSNet::name_to_ip(const std::string &name, std::vector<CORBA::Octet> &ip)
{
    if (name.empty())
        return false;
    struct addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    // The family limits the answer to IPv4; naming one socket type keeps the resolver from listing
    // the same address once per type.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *res = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0 || !res)
        return false;
    bool found = false;
    for (struct addrinfo *ai = res; ai; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET && ai->ai_addr &&
            ai->ai_addrlen >= sizeof(struct sockaddr_in)) {
            const struct sockaddr_in *sin = (const struct sockaddr_in *)ai->ai_addr;
            const CORBA::Octet *p = (const CORBA::Octet *)&sin->sin_addr.s_addr;
            ip.assign(p, p + 4);
            found = true;
            break;
        }
    }
    // The octets were copied out by assign(), so the list can go whether or not one was found.
    freeaddrinfo(res);
    return found;
}

bool OSNet::ip_to_name(const std::vector<CORBA::Octet> &ip, std::string &name)
{
    if (ip.size() != 4)
        return false;
    struct sockaddr_in sin;
    memset(&sin, 0, sizeof(sin));
    sin.sin_family = AF_INET;
    memcpy(&sin.sin_addr.s_addr, ip.data(), 4);
    char host[NI_MAXHOST];
    // NI_NAMEREQD makes an address without a name fail; otherwise the call would succeed with the
    // numeric text as the name.
    if (getnameinfo((struct sockaddr *)&sin, sizeof(sin), host, sizeof(host),
                    nullptr, 0, NI_NAMEREQD) != 0)
        return false;
    name = host;
    return true;
}

bool OSNet::machine_name(std::string &name)
{
    char buf[256];
    if (gethostname(buf, sizeof(buf)) != 0)
        return false;
    // A name cut to fit the buffer may come back without its terminator.
    buf[sizeof(buf) - 1] = 0;
    name = buf;
    return true;
}

std::vector<CORBA::Octet> OSNet::fallback_ip()
{
    std::vector<CORBA::Octet> ip;
    struct ifaddrs *ifs = nullptr;
    if (getifaddrs(&ifs) == 0) {
        for (struct ifaddrs *i = ifs; i; i = i->ifa_next) {
            // An interface may carry no address at all, so the null test must come before the
            // family is read.
            if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET)
                continue;
            if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK))
                continue;
            const struct sockaddr_in *sin = (const struct sockaddr_in *)i->ifa_addr;
            const CORBA::Octet *p = (const CORBA::Octet *)&sin->sin_addr.s_addr;
            if (p[0] == 127)
                continue;
            ip.assign(p, p + 4);
            break;
        }
        freeifaddrs(ifs);
    }
    // Reached with nothing found both when no interface qualifies and when the interface list
    // cannot be read, so the result always has four octets.
    if (ip.empty())
        ip = {127, 0, 0, 1};
    return ip;
}

std::vector<CORBA::Octet> OSNet::own_ip(const std::string &name)
{
    std::vector<CORBA::Octet> ip;
    if (name_to_ip(name, ip))
        return ip;
    // Many hosts and containers carry a name the resolver does not know;
    // publish an address that works rather than refusing to start.
    ip = fallback_ip();
    if (Logger::IsLogged(Logger::Warning)) {
        DOVAMT::AutoDebugLock lock;
        Logger::Stream(Logger::Warning)
            << "Warning: cannot resolve own hostname '" << name
            << "', using " << dotted(ip) << " instead." << std::endl;
    }
    return ip;
}

std::string OSNet::dotted(const std::vector<CORBA::Octet> &ip)
{
    std::string s;
    for (size_t i = 0; i < ip.size(); ++i) {
        // The dot goes before each octet but the first, so an empty vector gives an empty string.
        if (i)
            s += '.';
        s += std::to_string(unsigned(ip[i]));
    }
    return s;
}

}  // namespace DOVA
