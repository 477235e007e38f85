// Transport addresses: the text form of an end point ("inet:host:port",
// "inet-dgram:host:port", "local:") and the objects made from it.
#ifndef DOVA_ADDRESS_H
#define DOVA_ADDRESS_H

#include <string>
#include <vector>

#include <dova/types.h>

// The IPv4 socket address (<netinet/in.h>); only code that builds or reads
// one includes the system header.
struct sockaddr_in;

namespace CORBA {

class AddressParser;
class MultiComponent;

// An end point.  Addresses are value objects owned by whoever made them.
class Address {
public:
    virtual ~Address();

    // "proto:rest"; never fails.
    virtual std::string stringify() const = 0;
    virtual const char *proto() const = 0;
    // New, unconnected transport / unbound transport server, owned by the
    // caller.
    virtual Transport *make_transport() const = 0;
    virtual TransportServer *make_transport_server() const = 0;
    // A profile that publishes this end point for the given key.
    virtual IORProfile *make_ior_profile(const Octet *key, Long keylen,
                                         const MultiComponent &comps,
                                         UShort version = 0x0100) const = 0;
    virtual Boolean is_local() const = 0;
    virtual Address *clone() const = 0;

    virtual Long compare(const Address &other) const = 0;
    virtual Boolean operator==(const Address &other) const {
        return compare(other) == 0;
    }
    virtual Boolean operator<(const Address &other) const {
        return compare(other) < 0;
    }

    // Parses "proto:rest" through the registered parsers; null when no
    // parser takes the protocol or the parser refuses the rest.  The
    // caller owns the result.
    static Address *parse(const char *text);
    static void register_parser(AddressParser *p);
    static void unregister_parser(AddressParser *p);

protected:
    void copy(Address *) {}
};

// One protocol family's reader of address texts; concrete parsers register
// themselves when constructed and unregister when destroyed.
class AddressParser {
public:
    virtual Address *parse(const char *rest, const char *proto) const = 0;
    virtual Boolean has_proto(const char *proto) const = 0;
    virtual ~AddressParser();
};

}  // namespace CORBA

namespace DOVA {

// Octet-vector order: octet by octet over the shorter length (unsigned),
// then by length.  -1/1 at the first difference, else len(a) - len(b).
CORBA::Long dova_vec_compare(const std::vector<CORBA::Octet> &a,
                             const std::vector<CORBA::Octet> &b);

// The in-process pseudo address "local:".
class LocalAddress : public CORBA::Address {
public:
    LocalAddress() {}
    ~LocalAddress() override;

    std::string stringify() const override;
    const char *proto() const override;
    CORBA::Transport *make_transport() const override;
    CORBA::TransportServer *make_transport_server() const override;
    CORBA::IORProfile *make_ior_profile(const CORBA::Octet *key,
                                        CORBA::Long keylen,
                                        const CORBA::MultiComponent &comps,
                                        CORBA::UShort version = 0x0100) const override;
    CORBA::Boolean is_local() const override;
    CORBA::Address *clone() const override;

    CORBA::Long compare(const CORBA::Address &other) const override;
};

// TCP ("inet") or UDP ("inet-dgram") over IPv4.  Host text and IP octets
// are each filled from the other on demand and then kept.  Comparing never
// asks the resolver: an address made from a host name orders by that name
// (as text, case aside), one made from octets or a dotted address by the
// octets; the order does not change when the other form is filled in.
class InetAddress : public CORBA::Address {
public:
    enum Family { STREAM = 0, DGRAM = 1 };

    InetAddress(const char *host = nullptr, CORBA::UShort port = 0,
                Family fam = STREAM);
    InetAddress(const std::vector<CORBA::Octet> &ip, CORBA::UShort port,
                Family fam = STREAM);
    InetAddress(const struct sockaddr_in &sin, Family fam = STREAM);
    // The own host's name (hostname()) with this port, looked up when the
    // host or the octets are first read, not here: an ORB that never
    // writes a reference never asks the resolver.
    static InetAddress own_host(CORBA::UShort port, Family fam = STREAM);
    InetAddress(const InetAddress &o);
    InetAddress &operator=(const InetAddress &o);
    ~InetAddress() override;

    std::string stringify() const override;
    const char *proto() const override;
    CORBA::Transport *make_transport() const override;
    CORBA::TransportServer *make_transport_server() const override;
    CORBA::IORProfile *make_ior_profile(const CORBA::Octet *key,
                                        CORBA::Long keylen,
                                        const CORBA::MultiComponent &comps,
                                        CORBA::UShort version = 0x0100) const override;
    CORBA::Boolean is_local() const override;
    CORBA::Address *clone() const override;

    CORBA::Long compare(const CORBA::Address &other) const override;

    // Both the host text and the IP octets can be found.
    CORBA::Boolean valid() const;
    // True when a host text or IP octets are held (nothing is looked up).
    CORBA::Boolean has_host_or_ip() const {
        return _own || !_host.empty() || !_ipaddr.empty();
    }

    // The host after reverse resolution (which must succeed).
    const std::string &host() const;
    void host(const char *h);  // clears the IP octets
    // The IP octets after forward resolution (which must succeed).
    const std::vector<CORBA::Octet> &ipaddr() const;
    void ipaddr(const std::vector<CORBA::Octet> &ip);  // clears the host

    CORBA::UShort port() const { return _port; }
    void port(CORBA::UShort p) { _port = p; }
    Family family() const { return _family; }
    void family(Family f) { _family = f; }

    // IPv4 socket address; the address must resolve to 4 octets.
    struct sockaddr_in sockaddr() const;
    void sockaddr(const struct sockaddr_in &sin);  // clears the host

    // Reverse lookups allowed (the ORB turns them off for -ORBNoResolve).
    static void resolve(CORBA::Boolean on);
    static CORBA::Boolean resolve();
    // Name and octets of the own host; when the machine's name does not
    // resolve, a usable local address is taken instead (with a warning).
    static std::string hostname();
    static std::vector<CORBA::Octet> hostid();
    static CORBA::Boolean samehosts(const std::string &a, const std::string &b);

private:
    bool resolve_ip() const;
    bool resolve_host() const;
    // What compare orders by: 0 nothing, 1 the octets (in ip), 2 the name.
    int order_key(std::vector<CORBA::Octet> &ip) const;
    // Fills in the own host's name of an own_host() address.
    void own_name() const;

    CORBA::UShort _port;
    mutable std::string _host;
    mutable std::vector<CORBA::Octet> _ipaddr;
    Family _family;
    bool _named;  // made from a host text, not from octets
    bool _own;    // the host is the own host's name, not yet looked up

    static CORBA::Boolean _resolve;
};

// Parsers of "local" and of "inet", "inet-stream", "inet-dgram".
class LocalAddressParser : public CORBA::AddressParser {
public:
    LocalAddressParser();
    ~LocalAddressParser() override;
    CORBA::Address *parse(const char *rest, const char *proto) const override;
    CORBA::Boolean has_proto(const char *proto) const override;
};

class InetAddressParser : public CORBA::AddressParser {
public:
    InetAddressParser();
    ~InetAddressParser() override;
    CORBA::Address *parse(const char *rest, const char *proto) const override;
    CORBA::Boolean has_proto(const char *proto) const override;
};

}  // namespace DOVA

#endif
