// The shared part of the fuzz targets: the ORB and its dispatcher turns.
#include "fuzz.h"

#include <dova/logger.h>

#include "codeset.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

// Name lookups in a fuzz process answer numeric addresses only: a host
// name from an input must never become a query on the network.
extern "C" int getaddrinfo(const char *node, const char *service, const struct addrinfo *hints,
                           struct addrinfo **res)
{
    typedef int (*Real)(const char *, const char *, const struct addrinfo *, struct addrinfo **);
    static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getaddrinfo"));
    struct addrinfo h = {};
    if (hints)
        h = *hints;
    h.ai_flags |= AI_NUMERICHOST;
    return real ? real(node, service, &h, res) : EAI_FAIL;
}

extern "C" int getnameinfo(const struct sockaddr *, socklen_t, char *, socklen_t, char *,
                           socklen_t, int)
{
    return EAI_NONAME;
}

namespace {

bool loopback(const struct sockaddr *sa, socklen_t len)
{
    if (sa->sa_family == AF_INET && len >= socklen_t(sizeof(sockaddr_in)))
        return (ntohl(reinterpret_cast<const sockaddr_in *>(sa)->sin_addr.s_addr) >> 24) == 127;
    if (sa->sa_family == AF_INET6 && len >= socklen_t(sizeof(sockaddr_in6))) {
        const in6_addr &a = reinterpret_cast<const sockaddr_in6 *>(sa)->sin6_addr;
        return IN6_IS_ADDR_LOOPBACK(&a) || (IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127);
    }
    return sa->sa_family != AF_INET && sa->sa_family != AF_INET6;
}

}  // namespace

// Connections go to this machine's loopback only.  A reference from an
// input (a forward) may name any address: a fuzz run must neither send
// packets to other hosts nor wait out a connect to one that never
// answers.  Elsewhere the connect fails at once, as for an unreachable
// network.
extern "C" int connect(int fd, const struct sockaddr *sa, socklen_t len)
{
    typedef int (*Real)(int, const struct sockaddr *, socklen_t);
    static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "connect"));
    if (!real || (sa && !loopback(sa, len))) {
        errno = ENETUNREACH;
        return -1;
    }
    return real(fd, sa, len);
}

namespace dovafuzz {

namespace {

// Keeps one zero-delay timer armed, so that a turn with nothing to do
// returns at once: the pumps below spin instead of sleeping, and a run
// costs what the library does with it, not the waits between its steps.
struct Heartbeat : CORBA::DispatcherCallback {
    bool armed = false;
    void callback(CORBA::Dispatcher *, CORBA::Dispatcher::Event) override { armed = false; }
};

}  // namespace

CORBA::ORB_ptr orb()
{
    static CORBA::ORB_ptr the = [] {
        static char a0[] = "dova-fuzz", a1[] = "-ORBIIOPAddr", a2[] = "inet:127.0.0.1:0",
                    a3[] = "-ORBGIOPVersion", a4[] = "1.2", a5[] = "-ORBIIOPVersion",
                    a6[] = "1.2";
        static char *argv[] = {a0, a1, a2, a3, a4, a5, a6, nullptr};
        int argc = 7;
        CORBA::ORB_ptr o = CORBA::ORB_init(argc, argv, "");
        // DOVA_FUZZ_LOG=1 keeps every log category on, to read what a
        // reproducer does.
        const char *log = std::getenv("DOVA_FUZZ_LOG");
        DOVA::Logger::Log(DOVA::Logger::All, log && *log == '1');
        return o;
    }();
    return the;
}

void turn()
{
    static Heartbeat beat;
    CORBA::ORB_ptr o = orb();
    if (!beat.armed) {
        beat.armed = true;
        o->dispatcher()->tm_event(&beat, 0);
    }
    o->perform_work();
}

bool pump(const std::function<bool()> &done, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        turn();
    }
    return true;
}

CdrInput cdr_input(const uint8_t *p, size_t n)
{
    CdrInput in;
    in.bo = n > 0 && (p[0] & 1) ? CORBA::LittleEndian : CORBA::BigEndian;
    if (n > 0)
        in.data.assign(p + 1, p + n);
    return in;
}

std::vector<CORBA::Octet> cdr_seed(CORBA::ByteOrder bo, const CORBA::Buffer &b)
{
    std::vector<CORBA::Octet> s(b.data(), b.data() + b.length());
    s.insert(s.begin(), CORBA::Octet(bo == CORBA::LittleEndian ? 1 : 0));
    return s;
}

std::unique_ptr<CORBA::CodeSetCoder> make_coder(unsigned c)
{
    const CORBA::ULong ISO1 = 0x00010001, UTF16 = 0x00010109, UTF8 = 0x05010001,
                       UCS2 = 0x00010100, UCS4 = 0x00010106, ASCII = 0x00010020;
    switch (c % CoderChoices) {
    case 0:
        return std::unique_ptr<CORBA::CodeSetCoder>(new DOVA::GIOP_1_0_CodeSetCoder);
    case 1:
        return std::unique_ptr<CORBA::CodeSetCoder>(new DOVA::GIOP_1_1_CodeSetCoder(ISO1));
    case 2:
        return std::unique_ptr<CORBA::CodeSetCoder>(new DOVA::GIOP_1_1_CodeSetCoder(UTF8));
    case 3:
        return std::unique_ptr<CORBA::CodeSetCoder>(new DOVA::GIOP_1_2_CodeSetCoder(ISO1, UTF16));
    case 4:
        return std::unique_ptr<CORBA::CodeSetCoder>(new DOVA::GIOP_1_2_CodeSetCoder(UTF8, UTF8));
    case 5:
        return std::unique_ptr<CORBA::CodeSetCoder>(new DOVA::GIOP_1_2_CodeSetCoder(UTF8, UCS2));
    case 6:
        return std::unique_ptr<CORBA::CodeSetCoder>(new DOVA::GIOP_1_2_CodeSetCoder(ISO1, UCS4));
    default:
        return std::unique_ptr<CORBA::CodeSetCoder>(new DOVA::GIOP_1_2_CodeSetCoder(ASCII, UTF16));
    }
}

}  // namespace dovafuzz
