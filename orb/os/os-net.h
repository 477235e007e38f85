// Host-name handling over the resolver (getaddrinfo/getnameinfo) and the
// interface list; IPv4 only, like the addresses built on it.
#ifndef DOVA_OS_NET_H
#define DOVA_OS_NET_H

#include <string>
#include <vector>

#include <dova/types.h>

namespace DOVA {

class OSNet {
public:
    // Forward lookup of a host name or dotted address; the first IPv4
    // address of the answer.  False when the name does not resolve.
    static bool name_to_ip(const std::string &name,
                           std::vector<CORBA::Octet> &ip);
    // Reverse lookup of four octets; false when the resolver has no name.
    static bool ip_to_name(const std::vector<CORBA::Octet> &ip,
                           std::string &name);
    // The machine's own name; false when the system cannot tell it.
    static bool machine_name(std::string &name);
    // A usable address of this machine when its name does not resolve:
    // the first non-loopback IPv4 interface address that is up, else
    // 127.0.0.1.
    static std::vector<CORBA::Octet> fallback_ip();
    // The octets under which this machine is reached: the forward lookup
    // of name, or fallback_ip() (with a warning when Warning is logged).
    static std::vector<CORBA::Octet> own_ip(const std::string &name);
    // Dotted decimal text of IPv4 octets ("10.1.2.3").
    static std::string dotted(const std::vector<CORBA::Octet> &ip);
};

}  // namespace DOVA

#endif
