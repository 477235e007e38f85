// Transport addresses and the registry of their text parsers.
#include <dova/address.h>

#include "os-net.h"
#include "tcp.h"
#include "udp.h"

#include <dova/ior.h>
#include <dova/logger.h>
#include <dova/registry.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <ostream>

#include <strings.h>

namespace CORBA {

// Turns address text into address objects and moves internet addresses between text, socket form
// and IOR profiles. The parsers register themselves as static objects, and Address::parse picks
// one by the word before the first colon. An InetAddress starts from a name, from octets or as the
// host's own address, and works out the missing half when it is first needed, storing it even from
// const methods. The _named flag records which half was given, and ordering goes by that half, not
// by what a lookup added later.
Address::~Address() {}

AddressParser::~AddressParser() {}

typedef DOVA::Registry<AddressParser> Parsers;

void Address::register_parser(AddressParser *p)
{
    Parsers::instance().add(p);
}

void Address::unregister_parser(AddressParser *p)
{
    Parsers::instance().remove(p);
}

Address *Address::parse(const char *text)
{
    if (!text)
        return nullptr;
    // Only the first colon splits: "inet:box:5000" gives the protocol inet and the rest box:5000,
    // which the chosen parser splits again. Text without a colon is all protocol, so "local" is
    // enough by itself.
    const char *colon = strchr(text, ':');
    std::string proto, rest;
    if (colon) {
        proto.assign(text, colon - text);
        rest = colon + 1;
    } else {
        proto = text;
    }
    AddressParser *p = Parsers::instance().find(
        [&](const AddressParser &a) { return a.has_proto(proto.c_str()); });
    return p ? p->parse(rest.c_str(), proto.c_str()) : nullptr;
}

}  // namespace CORBA

CORBA::Long DOVA::dova_vec_compare(const std::vector<CORBA::Octet> &a,
                             const std::vector<CORBA::Octet> &b)
{
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    }
    // The common part is equal, so the shorter vector comes first: 10,0 against 10,0,1 gives 2 - 3
    // = -1.
    return CORBA::Long(a.size()) - CORBA::Long(b.size());
}

namespace DOVA {

// ---------------------------------------------------------------- local

LocalAddress::~LocalAddress() {}

std::string LocalAddress::stringify() const
{
    return "local:";
}

const char *LocalAddress::proto() const
{
    return "local";
}

CORBA::Transport *LocalAddress::make_transport() const
{
    // In-process calls never go through a transport.
    dova_assert(__FILE__, __LINE__);
}

CORBA::TransportServer *LocalAddress::make_transport_server() const
{
    dova_assert(__FILE__, __LINE__);
}

CORBA::IORProfile *LocalAddress::make_ior_profile(const CORBA::Octet *key,
                                                  CORBA::Long keylen,
                                                  const CORBA::MultiComponent &,
                                                  CORBA::UShort) const
{
    return new LocalProfile(key, keylen, CORBA::IORProfile::TAG_LOCAL);
}

CORBA::Boolean LocalAddress::is_local() const
{
    return CORBA::TRUE;
}

CORBA::Address *LocalAddress::clone() const
{
    return new LocalAddress;
}

CORBA::Long LocalAddress::compare(const CORBA::Address &other) const
{
    return strcmp(proto(), other.proto());
}

// ----------------------------------------------------------------- inet

CORBA::Boolean InetAddress::_resolve = 1;

// _named is computed from _host, so _host has to stay declared before it in the class; members are
// initialised in declaration order.
InetAddress::InetAddress(const char *host, CORBA::UShort port, Family fam)
    : _port(port), _host(host ? host : ""), _family(fam), _named(!_host.empty()), _own(false)
{
}

InetAddress::InetAddress(const std::vector<CORBA::Octet> &ip, CORBA::UShort port,
                         Family fam)
    : _port(port), _ipaddr(ip), _family(fam), _named(false), _own(false)
{
}

InetAddress::InetAddress(const struct sockaddr_in &sin, Family fam)
    : _port(0), _family(fam), _named(false), _own(false)
{
    // Replaces the zero port above with the one from sin, converted to host order, and fills in
    // the octets.
    sockaddr(sin);
}

InetAddress InetAddress::own_host(CORBA::UShort port, Family fam)
{
    // The null host leaves _host empty and _named false, so both flags are set by hand. Together
    // they say that a name applies but has not been fetched yet, and no lookup happens here.
    InetAddress a(nullptr, port, fam);
    a._named = true;
    a._own = true;
    return a;
}

void InetAddress::own_name() const
{
    if (_own && _host.empty())
        _host = hostname();
}

InetAddress::InetAddress(const InetAddress &o)
    : CORBA::Address(), _port(o._port), _host(o._host), _ipaddr(o._ipaddr),
      _family(o._family), _named(o._named), _own(o._own)
{
}

InetAddress &InetAddress::operator=(const InetAddress &o)
{
    if (this != &o) {
        _port = o._port;
        _host = o._host;
        _ipaddr = o._ipaddr;
        _family = o._family;
        _named = o._named;
        _own = o._own;
    }
    return *this;
}

InetAddress::~InetAddress() {}

const char *InetAddress::proto() const
{
    switch (_family) {
    case STREAM:
        return "inet";
    case DGRAM:
        return "inet-dgram";
    }
    dova_assert(__FILE__, __LINE__);
}

std::string InetAddress::stringify() const
{
    std::string s = proto();
    s += ':';
    if (resolve_host())
        s += _host;
    else
        s += "(oops)";
    s += ':';
    s += std::to_string(unsigned(_port));
    return s;
}

CORBA::Transport *InetAddress::make_transport() const
{
    CORBA::Transport *t;
    if (_family == STREAM)
        t = new TCPTransport;
    else
        t = new UDPTransport;
    t->open(-1);
    return t;
}

CORBA::TransportServer *InetAddress::make_transport_server() const
{
    if (_family == STREAM)
        return new TCPTransportServer;
    return new UDPTransportServer;
}

CORBA::IORProfile *InetAddress::make_ior_profile(const CORBA::Octet *key,
                                                 CORBA::Long keylen,
                                                 const CORBA::MultiComponent &comps,
                                                 CORBA::UShort version) const
{
    struct sockaddr_in sin = sockaddr();
    CORBA::IORProfile::ProfileId id = _family == STREAM
                                          ? CORBA::IORProfile::TAG_INTERNET_IOP
                                          : CORBA::IORProfile::TAG_UDP_IOP;
    if (sin.sin_addr.s_addr == htonl(INADDR_ANY)) {
        // Bound to every interface: publish the host's own name instead,
        // looked up when the profile is first written or compared.
        return new IIOPProfile(key, keylen, own_host(_port, _family), comps, version, id);
    }
    return new IIOPProfile(key, keylen, *this, comps, version, id);
}

CORBA::Boolean InetAddress::is_local() const
{
    return CORBA::FALSE;
}

CORBA::Address *InetAddress::clone() const
{
    return new InetAddress(*this);
}

CORBA::Long InetAddress::compare(const CORBA::Address &other) const
{
    int c = strcmp(proto(), other.proto());
    if (c)
        return c < 0 ? -1 : 1;
    const InetAddress *o = dynamic_cast<const InetAddress *>(&other);
    if (!o)
        return 1;
    // Ports have 16 bits, so the difference fits: 80 against 443 gives -363. Callers may rely on
    // the sign only.
    if (_port != o->_port)
        return CORBA::Long(_port) - CORBA::Long(o->_port);
    // Both stand for this host on the same port, so they are equal whatever the name is. Testing
    // this before own_name avoids fetching it.
    if (_own && o->_own)
        return 0;
    own_name();
    o->own_name();
    // The same text (or the same octets) is the same address: the proxy's
    // connection lookup compares equal addresses on every call.
    if (_named == o->_named && (_named ? _host == o->_host : _ipaddr == o->_ipaddr))
        return 0;
    // Sorting the profiles of a decoded IOR lands here for every pair with
    // equal keys and ports: no resolver round trip may hide in it.
    std::vector<CORBA::Octet> mine, theirs;
    int km = order_key(mine), kt = o->order_key(theirs);
    if (km != kt)
        return km < kt ? -1 : 1;
    if (km == 1)
        return dova_vec_compare(mine, theirs);
    if (km == 2) {
        // Host names do not depend on case, so Box and box are the same host here.
        int c = strcasecmp(_host.c_str(), o->_host.c_str());
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    return 0;
}

int InetAddress::order_key(std::vector<CORBA::Octet> &ip) const
{
    // Tests _named and not whether _host is empty, because resolve_host may have filled _host in
    // from the octets. Otherwise an address could change its place in a sorted list after being
    // printed.
    if (!_named) {
        ip = _ipaddr;
        return ip.empty() ? 0 : 1;
    }
    // A dotted address is the octets it spells; reading it asks nobody.
    struct in_addr a;
    if (inet_aton(_host.c_str(), &a)) {
        const CORBA::Octet *p = (const CORBA::Octet *)&a.s_addr;
        ip.assign(p, p + 4);
        return 1;
    }
    return 2;
}

CORBA::Boolean InetAddress::valid() const
{
    // Any non-empty name passes the first test; the second shows that it leads to an address, and
    // may ask the resolver.
    return resolve_host() && resolve_ip();
}

const std::string &InetAddress::host() const
{
    if (!resolve_host())
        dova_assert(__FILE__, __LINE__);
    return _host;
}

void InetAddress::host(const char *h)
{
    _host = h ? h : "";
    // The octets belong to the old host. If they stayed, resolve_ip would return them for the new
    // name.
    _ipaddr.clear();
    _named = !_host.empty();
    _own = false;
}

const std::vector<CORBA::Octet> &InetAddress::ipaddr() const
{
    if (!resolve_ip())
        dova_assert(__FILE__, __LINE__);
    return _ipaddr;
}

void InetAddress::ipaddr(const std::vector<CORBA::Octet> &ip)
{
    _ipaddr = ip;
    // A name kept from the old octets would otherwise be reported for the new ones.
    _host.clear();
    _named = false;
    _own = false;
}

struct sockaddr_in InetAddress::sockaddr() const
{
    // The size is checked because exactly four octets are copied into the IPv4 field below.
    if (!resolve_ip() || _ipaddr.size() != 4)
        dova_assert(__FILE__, __LINE__);
    struct sockaddr_in sin;
    memset(&sin, 0, sizeof(sin));
    sin.sin_family = AF_INET;
    sin.sin_port = htons(_port);
    memcpy(&sin.sin_addr.s_addr, _ipaddr.data(), 4);
    return sin;
}

void InetAddress::sockaddr(const struct sockaddr_in &sin)
{
    const CORBA::Octet *p = (const CORBA::Octet *)&sin.sin_addr.s_addr;
    _ipaddr.assign(p, p + 4);
    _port = ntohs(sin.sin_port);
    _host.clear();
    _named = false;
    _own = false;
}

bool InetAddress::resolve_ip() const
{
    // Octets once found are kept, so this object asks for its name once and does not notice when
    // the name moves to another address.
    if (!_ipaddr.empty())
        return true;
    own_name();
    if (_host.empty())
        return false;
    struct in_addr a;
    if (inet_aton(_host.c_str(), &a)) {
        const CORBA::Octet *p = (const CORBA::Octet *)&a.s_addr;
        _ipaddr.assign(p, p + 4);
        return true;
    }
    if (OSNet::name_to_ip(_host, _ipaddr))
        return true;
    // Leaves nothing behind that the test at the top would take for an answer, so the next call
    // tries the lookup again.
    _ipaddr.clear();
    if (Logger::IsLogged(Logger::Warning)) {
        DOVAMT::AutoDebugLock lock;
        Logger::Stream(Logger::Warning) << "Warning: cannot resolve hostname '" << _host
                                        << "' into an IP address." << std::endl;
    }
    return false;
}

bool InetAddress::resolve_host() const
{
    own_name();
    if (!_host.empty())
        return true;
    if (_ipaddr.empty())
        return false;
    if (_resolve) {
        std::string name;
        // Only a qualified name is worth publishing; "localhost" is not.
        if (OSNet::ip_to_name(_ipaddr, name) && name.find('.') != std::string::npos)
            _host = name;
    }
    // Reached when lookups are off, when they fail or when the name has no dot. The dotted text is
    // then kept, so turning lookups on later does not change this address.
    if (_host.empty())
        _host = OSNet::dotted(_ipaddr);
    return true;
}

void InetAddress::resolve(CORBA::Boolean on)
{
    // One switch for all InetAddress objects. It governs only the step from octets to a name;
    // resolve_ip still looks names up.
    _resolve = on;
}

CORBA::Boolean InetAddress::resolve()
{
    return _resolve;
}

std::string InetAddress::hostname()
{
    static std::string hname;
    if (hname.empty()) {
        std::string machine;
        OSNet::machine_name(machine);
        // Built from octets, so _own is false and host() does not come back into this function
        // through own_name. Where no qualified name is found, the host's dotted address serves as
        // its name.
        InetAddress me(OSNet::own_ip(machine), 0);
        hname = me.host();
    }
    return hname;
}

std::vector<CORBA::Octet> InetAddress::hostid()
{
    static std::vector<CORBA::Octet> hid;
    // A non-empty result is kept for the life of the process; an empty one is looked up again on
    // the next call.
    if (hid.empty()) {
        std::string machine;
        OSNet::machine_name(machine);
        hid = OSNet::own_ip(machine);
    }
    return hid;
}

CORBA::Boolean InetAddress::samehosts(const std::string &a, const std::string &b)
{
    return a == b;
}

// -------------------------------------------------------------- parsers

LocalAddressParser::LocalAddressParser()
{
    CORBA::Address::register_parser(this);
}

LocalAddressParser::~LocalAddressParser()
{
    CORBA::Address::unregister_parser(this);
}

CORBA::Address *LocalAddressParser::parse(const char *, const char *) const
{
    return new LocalAddress;
}

CORBA::Boolean LocalAddressParser::has_proto(const char *proto) const
{
    return strcmp(proto, "local") == 0;
}

InetAddressParser::InetAddressParser()
{
    CORBA::Address::register_parser(this);
}

InetAddressParser::~InetAddressParser()
{
    CORBA::Address::unregister_parser(this);
}

// The family an "inet" protocol name stands for; false for other names.
static bool inet_family(const char *proto, InetAddress::Family &fam)
{
    if (strcmp(proto, "inet") == 0 || strcmp(proto, "inet-stream") == 0)
        fam = InetAddress::STREAM;
    else if (strcmp(proto, "inet-dgram") == 0)
        fam = InetAddress::DGRAM;
    else
        return false;
    return true;
}

// The decimal port after the host: leading digits only (0 when there are
// none); a sign or a value past 65535 makes the address malformed rather
// than silently naming another port.
static bool parse_port(const char *s, CORBA::UShort &port)
{
    unsigned long v = 0;
    for (; *s >= '0' && *s <= '9'; ++s) {
        v = v * 10 + unsigned(*s - '0');
        // Tested after each digit, so v cannot overflow: 65536 stands at 6553 before its last
        // digit and fails with it. The scan stops at the first other character, so "8080x" gives
        // 8080.
        if (v > 65535)
            return false;
    }
    if (*s == '-' || *s == '+')
        return false;
    port = CORBA::UShort(v);
    return true;
}

CORBA::Address *InetAddressParser::parse(const char *rest, const char *proto) const
{
    // The host ends at the first colon, and the colon is required: "box" is refused, while "box:"
    // gives port 0.
    const char *colon = strchr(rest, ':');
    if (!colon)
        return nullptr;
    InetAddress::Family fam;
    if (!inet_family(proto, fam))
        return nullptr;
    CORBA::UShort port;
    if (!parse_port(colon + 1, port))
        return nullptr;
    std::string host(rest, colon - rest);
    if (host.empty())
        host = "0.0.0.0";
    InetAddress *a = new InetAddress(host.c_str(), port, fam);
    // Resolving happens during parsing, so a returned address already holds its octets. An unknown
    // host fails here, and the object must be deleted because nobody else has it yet.
    if (!a->valid()) {
        delete a;
        return nullptr;
    }
    return a;
}

CORBA::Boolean InetAddressParser::has_proto(const char *proto) const
{
    InetAddress::Family fam;
    // Only the answer matters here; parse calls inet_family again to get the family.
    return inet_family(proto, fam);
}

// Registered before the default-priority initialisers of other units run,
// so addresses parse from any static constructor; the local parser first.
static LocalAddressParser local_address_parser __attribute__((init_priority(1000)));
// Lower priority numbers are constructed earlier, and equal ones in the order they are written in
// this unit, so swapping the two definitions would swap the order of registration.
static InetAddressParser inet_address_parser __attribute__((init_priority(1000)));

}  // namespace DOVA
