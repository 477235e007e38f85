// Transport addresses: parsing, text form, ordering, profiles made from
// them, the parser registry and the own host's name.
#include <gtest/gtest.h>

#include <dova/address.h>
#include <dova/ior.h>

#include "os-net.h"

#include <arpa/inet.h>

#include <cstring>
#include <memory>
#include <string>

using CORBA::Address;
using DOVA::InetAddress;

namespace {

// No test may wait on a name server: reverse lookups off throughout.
class AddressTest : public ::testing::Test {
protected:
    // The switch is static, so it belongs to the process and not to one address, and nothing here
    // turns it back on. Cases written with plain TEST do not run this set-up.
    void SetUp() override { InetAddress::resolve(false); }
};

// Takes ownership of the raw pointer the library returns. A refused text arrives as null and
// becomes an empty unique_ptr, which is what the tests check for.
std::unique_ptr<Address> parse(const char *text)
{
    return std::unique_ptr<Address>(Address::parse(text));
}

// Borrows from a and gives null when a is empty or holds another kind of address. The result must
// not outlive the unique_ptr; a temporary lasts just to the end of the full expression.
const InetAddress *inet(const std::unique_ptr<Address> &a)
{
    return dynamic_cast<const InetAddress *>(a.get());
}

}  // namespace

TEST_F(AddressTest, ParsesWellFormedTexts)
{
    struct Case {
        const char *text;
        const char *proto;
        const char *host;
        unsigned port;
        const char *stringified;
    } cases[] = {
        {"inet::2809", "inet", "0.0.0.0", 2809, "inet:0.0.0.0:2809"},
        {"inet:127.0.0.1:99", "inet", "127.0.0.1", 99, "inet:127.0.0.1:99"},
        {"inet-stream:10.1.2.3:99", "inet", "10.1.2.3", 99, "inet:10.1.2.3:99"},
        {"inet-dgram:10.1.2.3:99", "inet-dgram", "10.1.2.3", 99, "inet-dgram:10.1.2.3:99"},
        {"inet:127.0.0.1:", "inet", "127.0.0.1", 0, "inet:127.0.0.1:0"},
        {"inet:127.0.0.1:65535", "inet", "127.0.0.1", 65535, "inet:127.0.0.1:65535"},
        {"inet:127.0.0.1:80/x", "inet", "127.0.0.1", 80, "inet:127.0.0.1:80"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        auto a = parse(c.text);
        // ASSERT leaves the test here, since the checks below dereference the pointer.
        ASSERT_TRUE(a);
        ASSERT_TRUE(inet(a));
        EXPECT_STREQ(a->proto(), c.proto);
        EXPECT_EQ(inet(a)->host(), c.host);
        EXPECT_EQ(inet(a)->port(), c.port);
        EXPECT_EQ(a->stringify(), c.stringified);
        EXPECT_FALSE(a->is_local());
    }
    // The protocol name of a stream address is plain "inet", so the socket family is checked on
    // its own.
    EXPECT_EQ(inet(parse("inet-dgram:10.1.2.3:1"))->family(), InetAddress::DGRAM);
    EXPECT_EQ(inet(parse("inet-stream:10.1.2.3:1"))->family(), InetAddress::STREAM);
}

TEST_F(AddressTest, RefusesMalformedTexts)
{
    // Range checks have to happen before narrowing: 99999 - 65536 = 34463, and 4294967297 is 2^32
    // + 1, which would become port 1 in 32 bits. A sign is refused even where the number after it
    // would fit.
    const char *bad[] = {
        "inet:10.1.2.3",        // no port separator
        "tcp:x:1",              // no parser
        "",                     // no protocol
        "inet",                 // no rest at all
        "inet:127.0.0.1:65536",  // one past the largest port
        "inet:127.0.0.1:99999",  // would wrap to 34463
        "inet:127.0.0.1:4294967297",
        "inet:127.0.0.1:-1",
        "inet:127.0.0.1:+1",
    };
    for (const char *text : bad) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse(text));
    }
    EXPECT_EQ(Address::parse(nullptr), nullptr);
}

// Unlike "inet", the bare word "local" is enough without a colon. What follows the colon is not
// kept, so addresses parsed from different texts compare equal.
TEST_F(AddressTest, LocalAddressIgnoresTheRest)
{
    for (const char *text : {"local", "local:", "local:anything"}) {
        auto a = parse(text);
        ASSERT_TRUE(a) << text;
        EXPECT_TRUE(a->is_local());
        EXPECT_EQ(a->stringify(), "local:");
        EXPECT_STREQ(a->proto(), "local");
        EXPECT_EQ(a->compare(*parse("local:x")), 0);
        std::unique_ptr<Address> c(a->clone());
        EXPECT_TRUE(*c == *a);
    }
}

TEST_F(AddressTest, AllOnesIsAnAddressNotALookup)
{
    auto a = parse("inet:255.255.255.255:1");
    ASSERT_TRUE(a);
    EXPECT_EQ(inet(a)->ipaddr(), std::vector<CORBA::Octet>({255, 255, 255, 255}));
}

TEST_F(AddressTest, TextFromOctetsWithoutReverseLookup)
{
    InetAddress a(std::vector<CORBA::Octet>{10, 1, 2, 3}, 99);
    EXPECT_EQ(a.stringify(), "inet:10.1.2.3:99");
    InetAddress d(std::vector<CORBA::Octet>{10, 1, 2, 3}, 99, InetAddress::DGRAM);
    EXPECT_EQ(d.stringify(), "inet-dgram:10.1.2.3:99");
    // Nothing known at all: the text still comes out.
    InetAddress none;
    EXPECT_FALSE(none.valid());
    EXPECT_EQ(none.stringify(), "inet:(oops):0");
}

TEST_F(AddressTest, SettersClearTheOtherHalf)
{
    InetAddress a("127.0.0.1", 1);
    // Asking for the octets first makes sure both halves are known before a setter replaces one.
    // If the old host text survived the next call, host() would still answer 127.0.0.1.
    EXPECT_EQ(a.ipaddr(), std::vector<CORBA::Octet>({127, 0, 0, 1}));
    a.ipaddr({10, 0, 0, 9});
    EXPECT_EQ(a.host(), "10.0.0.9");
    a.host("10.0.0.7");
    EXPECT_EQ(a.ipaddr(), std::vector<CORBA::Octet>({10, 0, 0, 7}));
}

TEST_F(AddressTest, SocketAddressRoundTrip)
{
    InetAddress a("10.1.2.3", 2809);
    struct sockaddr_in sin = a.sockaddr();
    EXPECT_EQ(sin.sin_family, AF_INET);
    EXPECT_EQ(ntohs(sin.sin_port), 2809);
    EXPECT_EQ(ntohl(sin.sin_addr.s_addr), 0x0a010203u);
    // A sockaddr_in does not say stream or datagram, so the family has to be passed beside it.
    InetAddress b(sin, InetAddress::DGRAM);
    EXPECT_EQ(b.port(), 2809);
    EXPECT_EQ(b.ipaddr(), std::vector<CORBA::Octet>({10, 1, 2, 3}));
    EXPECT_EQ(b.stringify(), "inet-dgram:10.1.2.3:2809");
}

TEST_F(AddressTest, Ordering)
{
    // Synonyms are equal; the datagram protocol name differs.
    EXPECT_TRUE(*parse("inet-stream:10.1.2.3:99") == *parse("inet:10.1.2.3:99"));
    EXPECT_FALSE(*parse("inet-dgram:10.1.2.3:99") == *parse("inet:10.1.2.3:99"));
    // "inet" is a prefix of "inet-dgram" and so sorts first, although host and port are equal.
    EXPECT_LT(parse("inet:10.1.2.3:99")->compare(*parse("inet-dgram:10.1.2.3:99")), 0);
    // Ports first, then the octets.
    EXPECT_LT(parse("inet:10.0.0.9:98")->compare(*parse("inet:10.0.0.1:99")), 0);
    EXPECT_GT(parse("inet:10.0.0.1:99")->compare(*parse("inet:10.0.0.9:98")), 0);
    EXPECT_TRUE(*parse("inet:10.0.0.1:5") < *parse("inet:10.0.0.2:5"));
    EXPECT_FALSE(*parse("inet:10.0.0.2:5") < *parse("inet:10.0.0.1:5"));
    // Host text and octets of the same end point are the same address.
    EXPECT_EQ(InetAddress("10.0.0.1", 5).compare(InetAddress({10, 0, 0, 1}, 5)), 0);
    // Unresolvable sorts below resolvable.
    InetAddress none;
    EXPECT_EQ(none.compare(InetAddress()), 0);
    EXPECT_LT(none.compare(InetAddress("10.0.0.1", 0)), 0);
    EXPECT_GT(InetAddress("10.0.0.1", 0).compare(none), 0);
    // Across kinds: by protocol name.
    EXPECT_NE(parse("local:")->compare(*parse("inet:10.0.0.1:5")), 0);
    // Names order as text, case aside, after every octet address; filling
    // in the octets later (a connect) does not move an address.
    InetAddress name("Peer.example.invalid", 5), same("peer.EXAMPLE.invalid", 5);
    // The expected order is octets, other, name. Comparing raw characters would fail here, because
    // 'P' (0x50) sorts before 'o' (0x6f) while 'p' sorts after it.
    InetAddress other("other.example.invalid", 5), octets({10, 0, 0, 1}, 5);
    EXPECT_EQ(name.compare(same), 0);
    EXPECT_GT(name.compare(other), 0);
    EXPECT_LT(octets.compare(other), 0);
    InetAddress local("localhost", 5);
    // Taken before valid() needs the octets of localhost, then compared again afterwards. A sorted
    // container keyed by addresses would break if an element changed its place.
    const CORBA::Long before = local.compare(octets);
    ASSERT_TRUE(local.valid());
    EXPECT_EQ(before, local.compare(octets));
}

TEST(VecCompare, OctetsThenLength)
{
    typedef std::vector<CORBA::Octet> V;
    EXPECT_EQ(DOVA::dova_vec_compare(V{1, 2}, V{1, 2, 0}), -1);
    EXPECT_EQ(DOVA::dova_vec_compare(V{1, 2, 0}, V{1, 2}), 1);
    EXPECT_EQ(DOVA::dova_vec_compare(V{1, 2}, V{1, 2}), 0);
    // The second octet decides before the length does: 0xff is 255 and beats 2, whereas as a
    // signed char it would be -1 and lose.
    EXPECT_EQ(DOVA::dova_vec_compare(V{1, 0xff}, V{1, 2, 3}), 1);  // unsigned octets
    EXPECT_EQ(DOVA::dova_vec_compare(V{0}, V{0x80}), -1);
    EXPECT_EQ(DOVA::dova_vec_compare(V{}, V{}), 0);
}

TEST_F(AddressTest, ProfilesMadeFromAddresses)
{
    const CORBA::Octet key[] = {'A', 'B'};
    CORBA::MultiComponent none;

    std::unique_ptr<CORBA::IORProfile> p(
        parse("inet:127.0.0.1:2809")->make_ior_profile(key, 2, none, 0x0102));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->id(), CORBA::IORProfile::TAG_INTERNET_IOP);
    auto *iiop = dynamic_cast<DOVA::IIOPProfile *>(p.get());
    ASSERT_TRUE(iiop);
    EXPECT_EQ(iiop->iiop_version(), 0x0102);
    EXPECT_EQ(iiop->inet_addr().host(), "127.0.0.1");
    CORBA::Long len;
    // The length comes back through len. The key is read while p is alive and is not freed here.
    const CORBA::Octet *k = p->objectkey(len);
    ASSERT_EQ(len, 2);
    EXPECT_EQ(memcmp(k, key, 2), 0);

    std::unique_ptr<CORBA::IORProfile> u(
        parse("inet-dgram:127.0.0.1:2809")->make_ior_profile(key, 2, none));
    EXPECT_EQ(u->id(), CORBA::IORProfile::TAG_UDP_IOP);
    EXPECT_STREQ(u->addr()->proto(), "inet-dgram");

    // Bound to every interface: the own host is published instead.
    std::unique_ptr<CORBA::IORProfile> any(parse("inet::2809")->make_ior_profile(key, 2, none));
    auto *ai = dynamic_cast<DOVA::IIOPProfile *>(any.get());
    ASSERT_TRUE(ai);
    EXPECT_EQ(ai->inet_addr().host(), InetAddress::hostname());
    EXPECT_EQ(ai->inet_addr().port(), 2809);
    EXPECT_NE(ai->inet_addr().host(), "0.0.0.0");

    std::unique_ptr<CORBA::IORProfile> l(parse("local:")->make_ior_profile(key, 2, none));
    EXPECT_EQ(l->id(), CORBA::IORProfile::TAG_LOCAL);
    EXPECT_TRUE(l->addr()->is_local());
}

// The machine's name may not resolve (common in containers); the own
// address must still be usable.
TEST_F(AddressTest, OwnHostAlwaysUsable)
{
    std::vector<CORBA::Octet> fb = DOVA::OSNet::fallback_ip();
    ASSERT_EQ(fb.size(), 4u);
    // A name that cannot be looked up gives the fallback, not a failure.
    EXPECT_EQ(DOVA::OSNet::own_ip(""), fb);

    std::string h = InetAddress::hostname();
    EXPECT_FALSE(h.empty());
    EXPECT_EQ(InetAddress::hostname(), h);  // cached
    // The published name has to yield octets even where the resolver does not know it, or profiles
    // carrying it would be unusable on this machine.
    EXPECT_TRUE(InetAddress(h.c_str(), 1).valid());
    EXPECT_EQ(InetAddress::hostid().size(), 4u);
    EXPECT_TRUE(InetAddress::samehosts(h, h));
    EXPECT_FALSE(InetAddress::samehosts(h, h + "x"));
}

TEST(OSNet, NumericNamesNeedNoResolver)
{
    std::vector<CORBA::Octet> ip;
    ASSERT_TRUE(DOVA::OSNet::name_to_ip("127.0.0.1", ip));
    EXPECT_EQ(ip, std::vector<CORBA::Octet>({127, 0, 0, 1}));
    // An empty name is reported as a failure here, while own_ip("") turns the same input into the
    // fallback address.
    EXPECT_FALSE(DOVA::OSNet::name_to_ip("", ip));
    EXPECT_EQ(DOVA::OSNet::dotted({10, 20, 30, 255}), "10.20.30.255");
}

namespace {

// Accepts "test-proto" and remembers what it was given.
class TestParser : public CORBA::AddressParser {
public:
    // Mutable because parse() is const in the interface, yet has to record its arguments.
    mutable std::string rest, proto;
    // The registry is handed a pointer to this object, so the destructor must take it out again
    // before the object goes away.
    TestParser() { Address::register_parser(this); }
    ~TestParser() override { Address::unregister_parser(this); }
    Address *parse(const char *r, const char *p) const override
    {
        rest = r;
        proto = p;
        return new DOVA::LocalAddress;
    }
    CORBA::Boolean has_proto(const char *p) const override
    {
        // Claiming "inet" as well makes the order visible: if this parser were asked first, an
        // inet text would come back as a LocalAddress and inet() would give null.
        return strcmp(p, "test-proto") == 0 || strcmp(p, "inet") == 0;
    }
};

}  // namespace

TEST_F(AddressTest, RegistryAsksParsersInRegistrationOrder)
{
    EXPECT_FALSE(parse("test-proto:a:b"));
    {
        TestParser tp;
        auto a = parse("test-proto:a:b");
        ASSERT_TRUE(a);
        // The split is at the first colon, so later colons stay in the rest.
        EXPECT_EQ(tp.rest, "a:b");
        EXPECT_EQ(tp.proto, "test-proto");
        // The library's inet parser came first and still answers.
        EXPECT_TRUE(inet(parse("inet:127.0.0.1:1")));
        // Registering twice and unregistering removes every occurrence.
        Address::register_parser(&tp);
    }
    // tp is destroyed by now after being registered twice. Had one entry stayed behind, this call
    // would reach a dead object.
    EXPECT_FALSE(parse("test-proto:a:b"));
}
