// IORs, profiles and components: wire layout, ordering, "IOR:" strings,
// raw preservation of unknown parts and rejection of malformed peer data.
#include <gtest/gtest.h>

#include <dova/buffer.h>
#include <dova/cdr.h>
#include <dova/except.h>
#include <dova/ior.h>

#include "peer_limits.h"
#include "support/cdr_io.h"
#include "support/corrupt.h"

#include <dlfcn.h>
#include <netdb.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// Every forward and reverse lookup of this program passes here and is
// counted, so a test can tell that nothing asked the resolver.
static std::atomic<int> g_resolver_calls{0};

// C linkage gives this definition the same symbol as the C library's function, so calls to
// getaddrinfo in the program bind here first. The counter goes up before the call is passed on, so
// failed lookups count as well.
extern "C" int getaddrinfo(const char *node, const char *service, const struct addrinfo *hints,
                           struct addrinfo **res)
{
    ++g_resolver_calls;
    typedef int (*Fn)(const char *, const char *, const struct addrinfo *, struct addrinfo **);
    // RTLD_NEXT asks for the next definition after this one in the load order. A plain lookup by
    // name could find this function again and recurse without end. The static keeps the pointer,
    // so dlsym runs once.
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "getaddrinfo"));
    return real(node, service, hints, res);
}

// Counts reverse lookups in the same counter as the forward ones, so a single zero proves that
// neither direction was used.
extern "C" int getnameinfo(const struct sockaddr *sa, socklen_t salen, char *host,
                           socklen_t hostlen, char *serv, socklen_t servlen, int flags)
{
    ++g_resolver_calls;
    typedef int (*Fn)(const struct sockaddr *, socklen_t, char *, socklen_t, char *, socklen_t,
                      int);
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "getnameinfo"));
    return real(sa, salen, host, hostlen, serv, servlen, flags);
}

using CORBA::Buffer;
using CORBA::IOR;
using CORBA::IORProfile;
using CORBA::MultiComponent;
using CORBA::Octet;
using CORBA::ULong;
using DOVA::CDRDecoder;
using DOVA::CDREncoder;
using DOVA::IIOPProfile;
using DOVA::InetAddress;
using DOVA::UnknownComponent;
using DOVA::UnknownProfile;

typedef dovatest::Bytes Octets;
using dovatest::bytes;

namespace {

// SetUp runs before each test, so a test that turns resolving on and then leaves early through a
// failed ASSERT cannot pass that setting to the next one.
class IORTest : public ::testing::Test {
protected:
    void SetUp() override { InetAddress::resolve(false); }
};

// The caller owns the result, and most tests hand it straight to an IOR. The key length comes from
// strlen, so a key with a zero octet inside would be cut there. The version holds the major number
// in the high octet and the minor in the low one: 0x0102 is 1.2.
IIOPProfile *iiop(const char *key, CORBA::UShort port = 2809, CORBA::UShort version = 0x0100,
                  const MultiComponent &comps = MultiComponent(),
                  const char *host = "127.0.0.1")
{
    return new IIOPProfile((const Octet *)key, CORBA::Long(strlen(key)),
                           InetAddress(host, port), comps, version);
}

// The elements of an initializer list are const and die with the call expression, so the list is
// given clones that it can keep.
MultiComponent comps_of(std::initializer_list<UnknownComponent> cs)
{
    MultiComponent m;
    for (const UnknownComponent &c : cs)
        m.add_component(c.clone());
    return m;
}

// The body of one profile as the IOR writes it: length, byte-order octet,
// body.
Octets encapsulated(const IORProfile &p, CORBA::ByteOrder bo)
{
    // The encoder starts on an empty buffer, so the length word lies at octets 0 to 3 and the
    // byte-order octet at 4. Offset 4 is a multiple of four, so alignment counted from either
    // start gives the same padding.
    CDREncoder ec(new Buffer, true, bo);
    CORBA::DataEncoder::EncapsState st;
    ec.encaps_begin(st);
    p.encode(ec);
    ec.encaps_end(st);
    return bytes(ec);
}

// An IOR's encapsulation (flag octet first) in the given byte order.
Octets ior_octets(const IOR &ior, CORBA::ByteOrder bo)
{
    // The flag is written into the same buffer ahead of the IOR, because the IOR's padding counts
    // from it: the first length word comes after three padding octets, at offset 4.
    CDREncoder ec(new Buffer, true, bo);
    ec.put_octet(bo == CORBA::LittleEndian ? 1 : 0);
    ior.encode(ec);
    return bytes(ec);
}

// The high nibble goes first, in lower case, the same form that stringify() writes: 0xab becomes
// "ab".
std::string hex(const Octets &o)
{
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (Octet x : o) {
        s += d[x >> 4];
        s += d[x & 15];
    }
    return s;
}

// Reads an IOR from an exactly sized view of the octets (flag first).
bool read_ior(const unsigned char *data, size_t len, IOR &ior)
{
    // Without this check an empty input would reach the read of the flag octet with nothing to
    // read.
    if (len == 0)
        return false;
    Buffer view(data, ULong(len));
    Octet flag = 0;
    // Taking the flag through the view itself moves the read position to 1 and keeps offset 0 as
    // the base of alignment, matching what ior_octets() and raw_ior() write.
    view.get(flag);
    CDRDecoder dc(&view, false, flag ? CORBA::LittleEndian : CORBA::BigEndian);
    return ior.decode(dc);
}

bool read_ior(const Octets &o, IOR &ior)
{
    return read_ior(o.data(), o.size(), ior);
}

// Writes an IOR's wire form with hand-picked tags and raw bodies, in the
// given order (the IOR class itself always writes sorted lists).
struct RawProfile {
    ULong tag;
    Octets encaps;  // the whole encapsulation: byte-order octet, then body
};

// A negative count means the true number of profiles; any other value is written as it stands, so
// a test can claim more profiles than follow. The parameter is a long long so that 0xffffffff fits
// beside the -1.
Octets raw_ior(const char *repoid, const std::vector<RawProfile> &profiles,
               CORBA::ByteOrder bo = CORBA::BigEndian, long long count = -1)
{
    CDREncoder ec(new Buffer, true, bo);
    ec.put_octet(bo == CORBA::LittleEndian ? 1 : 0);
    ec.put_string_raw(repoid);
    ec.put_ulong(count >= 0 ? ULong(count) : ULong(profiles.size()));
    for (const RawProfile &p : profiles) {
        // put_ulong pads to a multiple of four first, so a body of odd length needs no padding by
        // hand before the next tag.
        ec.put_ulong(p.tag);
        ec.put_ulong(ULong(p.encaps.size()));
        // An empty profile is written as a length word of 0 with nothing after it, and the null
        // pointer that data() may return for an empty vector is never passed on.
        if (!p.encaps.empty())
            ec.put_octets(p.encaps.data(), ULong(p.encaps.size()));
    }
    return bytes(ec);
}

// The encapsulation of a profile body as a peer in byte order bo writes it.
Octets body_of(const IORProfile &p, CORBA::ByteOrder bo)
{
    // Drops the four octets of the length word, which raw_ior() writes itself from the size of the
    // body.
    Octets e = encapsulated(p, bo);
    return Octets(e.begin() + 4, e.end());
}

}  // namespace

// ---------------------------------------------------------------- layout

TEST_F(IORTest, IIOPBodyLayoutPerVersion)
{
    // Big-endian: octet 0 of the encapsulation is the byte-order octet, so
    // the version is at 1..2 and the host's length word at 4.
    const Octets common = {
        0x00,                                            // byte order
        0x01, 0x00,                                      // version (patched)
        0x00,                                            // padding
        0x00, 0x00, 0x00, 0x0a,                          // host length
        '1', '2', '7', '.', '0', '.', '0', '.', '1', 0,  // host
        0x0a, 0xf9,                                      // port 2809
        0x00, 0x00, 0x00, 0x02, 'A', 'B',                // key
    };
    // The common part is 26 octets. From 1.1 on a component list follows: two octets of padding up
    // to offset 28, then a four-octet count of 0, 32 in all.
    for (CORBA::UShort version : {0x0100, 0x0101, 0x0102}) {
        SCOPED_TRACE(version);
        std::unique_ptr<IIOPProfile> p(iiop("AB", 2809, version));
        Octets want = common;
        // Octet 2 is the minor version; the major one in front of it is 1 in all three cases.
        want[2] = Octet(version & 0xff);
        if (version > 0x0100)
            want.insert(want.end(), {0, 0, 0, 0, 0, 0});  // padding, no components
        // Both sizes, 26 and 32, fit in one octet, so comparing the last octet of the big-endian
        // length word below is enough.
        Octets got = encapsulated(*p, CORBA::BigEndian);
        ASSERT_GE(got.size(), 4u);
        EXPECT_EQ(Octets(got.begin() + 4, got.end()), want);
        // The length word counts the byte-order octet.
        EXPECT_EQ(got[3], Octet(want.size()));
    }
}

// A 1.0 body has no place for a component list, so components given with 1.0 must lift the version
// or they would be lost on the wire. A version that already has room for them stays as it was.
TEST_F(IORTest, IIOPComponentsRaiseVersionTo11)
{
    MultiComponent one = comps_of({UnknownComponent(99)});
    EXPECT_EQ(std::unique_ptr<IIOPProfile>(iiop("k", 1, 0x0100, one))->iiop_version(), 0x0101);
    EXPECT_EQ(std::unique_ptr<IIOPProfile>(iiop("k", 1, 0x0102, one))->iiop_version(), 0x0102);
    EXPECT_EQ(std::unique_ptr<IIOPProfile>(iiop("k", 1, 0x0100))->iiop_version(), 0x0100);
}

TEST_F(IORTest, IIOPRoundTripInBothByteOrders)
{
    // The octets start with their own byte-order flag, 1 for little-endian, and keep it in both
    // passes of the inner loop.
    MultiComponent comps = comps_of({UnknownComponent(5, (const Octet *)"\x01xyz", 4)});
    for (CORBA::UShort version : {0x0100, 0x0101, 0x0102}) {
        // The components are left out for 1.0; with them the profile would become 1.1 and the
        // version check below would fail.
        IOR ior("IDL:T:1.0", {iiop("key", 2809, version, version > 0x0100 ? comps : MultiComponent())});
        for (CORBA::ByteOrder bo : {CORBA::BigEndian, CORBA::LittleEndian}) {
            IOR back;
            ASSERT_TRUE(read_ior(ior_octets(ior, bo), back));
            EXPECT_TRUE(back == ior);
            EXPECT_STREQ(back.objid(), "IDL:T:1.0");
            auto *p = dynamic_cast<IIOPProfile *>(back.get_profile(0));
            ASSERT_TRUE(p);
            EXPECT_EQ(p->iiop_version(), version);
            EXPECT_EQ(p->components()->size(), version > 0x0100 ? 1u : 0u);
        }
    }
}

TEST_F(IORTest, IIOPBodyWithExtraOctetsIsAccepted)
{
    std::unique_ptr<IIOPProfile> p(iiop("AB", 2809, 0x0100));
    Octets body = body_of(*p, CORBA::BigEndian);
    // The 26 octets of the 1.0 body grow to 31. The decoder has to skip the rest by the length of
    // the encapsulation, not by where its own reading stopped, or the tag of the second profile
    // would be read from the extra octets.
    body.insert(body.end(), {0xde, 0xad, 0xbe, 0xef, 0x01});
    IOR back;
    ASSERT_TRUE(read_ior(raw_ior("", {{0, body}, {7, {0, 1, 2}}}), back));
    ASSERT_EQ(back.profile_count(), 2u);
    EXPECT_TRUE(*back.get_profile(0) == *p);
    // The next profile was read from where the padded body ended.
    auto *u = dynamic_cast<UnknownProfile *>(back.get_profile(1));
    ASSERT_TRUE(u);
    EXPECT_EQ(u->octets(), Octets({0, 1, 2}));
}

TEST_F(IORTest, IIOPWithoutHostIsWrittenBackNotFatal)
{
    // An empty host still makes a well-formed body, a string of length 1 holding just the NUL, so
    // the IOR has to decode, and its text must read back as equal. The trouble shows only when it
    // is printed.
    std::unique_ptr<IIOPProfile> p(iiop("AB", 1, 0x0100, MultiComponent(), ""));
    IOR back;
    ASSERT_TRUE(read_ior(raw_ior("", {{0, body_of(*p, CORBA::LittleEndian)}}), back));
    std::string s = back.stringify();
    IOR again;
    ASSERT_TRUE(again.from_string(s.c_str()));
    EXPECT_TRUE(again == back);
    std::ostringstream out;
    back.print(out);
    EXPECT_NE(out.str().find("(oops)"), std::string::npos);
}

TEST_F(IORTest, LocalAndMultiComponentProfilesRoundTrip)
{
    const Octet key[] = {1, 2, 3};
    IOR ior("IDL:L:1.0",
            {new DOVA::LocalProfile(key, 3, IORProfile::TAG_LOCAL, "somehost", 4242),
             // Tags without a registered decoder (1, the code sets, has one).
             new DOVA::MultiCompProfile(comps_of({UnknownComponent(3), UnknownComponent(2)}))});
    for (CORBA::ByteOrder bo : {CORBA::BigEndian, CORBA::LittleEndian}) {
        IOR back;
        ASSERT_TRUE(read_ior(ior_octets(ior, bo), back));
        EXPECT_TRUE(back == ior);
        // The second argument lets profile() return profiles that are not reachable; without it
        // they are passed over, as ProfileLookupAndActiveProfile shows.
        auto *l = dynamic_cast<DOVA::LocalProfile *>(back.profile(IORProfile::TAG_LOCAL, CORBA::TRUE));
        ASSERT_TRUE(l);
        EXPECT_EQ(l->host(), "somehost");
        EXPECT_EQ(l->pid(), 4242);
        IORProfile *m = back.profile(IORProfile::TAG_MULTIPLE_COMPONENTS, CORBA::TRUE);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->addr(), nullptr);
        EXPECT_EQ(m->components()->size(), 2u);
        // The components were given as 3, 2 and come back as 2, 3.
        EXPECT_EQ(m->components()->get_component(0)->id(), 2u);  // sorted
    }
}

// -------------------------------------------------------------- ordering

TEST_F(IORTest, ProfilesSortedNewAfterEqual)
{
    const Octet key[] = {'k'};
    IOR ior;
    // The pointers are kept so that the checks can tell the two equal profiles apart by identity,
    // which comparing by value could not do.
    IORProfile *local = new DOVA::LocalProfile(key, 1, IORProfile::TAG_LOCAL, "h", 1);
    IORProfile *first = iiop("k");
    IORProfile *second = iiop("k");
    ior.add_profile(local);
    ior.add_profile(first);
    ior.add_profile(second);
    ASSERT_EQ(ior.profile_count(), 3u);
    EXPECT_EQ(ior.get_profile(0), first);
    EXPECT_EQ(ior.get_profile(1), second);
    EXPECT_EQ(ior.get_profile(2), local);
    // An index one past the end gives nullptr, not an error.
    EXPECT_EQ(ior.get_profile(3), nullptr);
}

TEST_F(IORTest, WireOrderDoesNotMatter)
{
    std::unique_ptr<IIOPProfile> a(iiop("a")), b(iiop("bb"));
    IOR back;
    // The list arrives as tags 9, 0, 5, 0 and must come out as 0, 0, 5, 9. The two IIOP bodies are
    // in different byte orders to show that sorting works on decoded values, not on the raw
    // octets.
    ASSERT_TRUE(read_ior(raw_ior("", {{9, {1, 9}},
                                      {0, body_of(*b, CORBA::BigEndian)},
                                      {5, {0, 5}},
                                      {0, body_of(*a, CORBA::LittleEndian)}}),
                         back));
    ASSERT_EQ(back.profile_count(), 4u);
    EXPECT_TRUE(*back.get_profile(0) == *a);  // shorter key first
    EXPECT_TRUE(*back.get_profile(1) == *b);
    EXPECT_EQ(back.get_profile(2)->id(), 5u);
    EXPECT_EQ(back.get_profile(3)->id(), 9u);
}

TEST_F(IORTest, CompareByProfilesOnly)
{
    IOR a("IDL:A:1.0", {iiop("A")});
    IOR ab("IDL:A:1.0", {iiop("A"), iiop("B")});
    IOR other("IDL:Other:1.0", {iiop("A")});
    // The first profiles are equal, so the shorter list counts as the smaller one.
    EXPECT_LT(a.compare(ab), 0);
    EXPECT_GT(ab.compare(a), 0);
    // The repository ids differ, yet the IORs are equal: objid() takes no part in compare() or in
    // ==.
    EXPECT_EQ(a.compare(other), 0);
    EXPECT_TRUE(a == other);
    EXPECT_TRUE(a < ab);
    // Profile ids far apart must not overflow into the wrong sign.
    IOR hi("", {new UnknownProfile(0xfffffff0u)});
    // Taking one id from the other would go wrong here: 0 - 0xfffffff0 wraps to 16, a positive
    // number, though 0 is the smaller id.
    EXPECT_LT(a.compare(hi), 0);
    EXPECT_GT(hi.compare(a), 0);
}

TEST_F(IORTest, DecodingComparingAndSortingAskNoResolver)
{
    // Once, sorting the profiles of a decoded IOR resolved the host names of
    // every pair with equal key, version and port: hundreds of uncached
    // lookups for one IOR of a few kilobytes.
    InetAddress::resolve(true);
    // 37 and 60 share no factor, so (i * 37) % 60 gives each number from 0 to 59 once, in mixed
    // order: 0, 37, 14, 51 and so on. All the names differ and sorting has real work to do.
    const int n = 60;
    std::vector<IORProfile *> ps;
    for (int i = 0; i < n; ++i) {
        std::string host = "h" + std::to_string((i * 37) % n) + ".example.invalid";
        // Key, port and version are the same for every profile, so the order rests on the
        // addresses alone.
        ps.push_back(iiop("same", 2809, 0x0102, MultiComponent(), host.c_str()));
    }
    ps.push_back(iiop("same", 2809, 0x0102, MultiComponent(), "10.0.0.1"));
    ps.push_back(new IIOPProfile((const Octet *)"same", 4, InetAddress({10, 0, 0, 2}, 2809),
                                 MultiComponent(), 0x0102));
    IOR ior("IDL:T:1.0", ps);
    std::string text = ior.stringify();  // may name the octets' host
    // Set to zero after stringify(), which may itself ask the resolver; from here to the check
    // below the count covers reading, comparing and sorting only.
    g_resolver_calls = 0;
    IOR back, again;
    ASSERT_TRUE(back.from_string(text.c_str()));
    ASSERT_TRUE(again.from_string(text.c_str()));
    EXPECT_TRUE(back == again);
    EXPECT_EQ(0, back.compare(ior));
    std::vector<IORProfile *> more;
    // The test comes before the decrement, so the unsigned index runs from the last profile down
    // to 0 and stops without wrapping. Feeding the profiles in reverse makes the new IOR sort them
    // again.
    for (ULong i = back.profile_count(); i-- > 0;)
        more.push_back(back.get_profile(i)->clone());
    IOR resorted("", more);
    EXPECT_TRUE(resorted == back);
    EXPECT_EQ(0, g_resolver_calls.load());

    // Octets first, in their order; then names as text.
    ASSERT_EQ(ULong(n + 2), back.profile_count());
    std::vector<std::string> hosts;
    for (ULong i = 0; i < back.profile_count(); ++i)
        hosts.push_back(static_cast<IIOPProfile *>(back.get_profile(i))->inet_addr().host());
    // The two numeric addresses were added last but sort ahead of all the names.
    EXPECT_EQ("10.0.0.1", hosts[0]);
    EXPECT_EQ("10.0.0.2", hosts[1]);
    EXPECT_TRUE(std::is_sorted(hosts.begin() + 2, hosts.end()));
    InetAddress::resolve(false);
}

TEST_F(IORTest, CompareReachableSkipsUnreachable)
{
    IOR plain("", {iiop("A")});
    IOR extra("", {iiop("A"), new UnknownProfile(7),
                   new DOVA::MultiCompProfile(MultiComponent())});
    EXPECT_NE(plain.compare(extra), 0);
    // With the unreachable profiles passed over, one equal IIOP profile is left on each side.
    EXPECT_EQ(plain.compare_reachable(extra), 0);
    IOR none("", {new UnknownProfile(7)});
    // An IOR with only unreachable profiles compares like an empty one, and below any that has a
    // reachable profile.
    EXPECT_EQ(none.compare_reachable(IOR()), 0);
    EXPECT_LT(none.compare_reachable(plain), 0);
    EXPECT_GT(plain.compare_reachable(none), 0);
}

// --------------------------------------------------------------- lookups

TEST_F(IORTest, ProfileLookupAndActiveProfile)
{
    IORProfile *udp = new IIOPProfile((const Octet *)"u", 1,
                                      InetAddress("127.0.0.1", 9, InetAddress::DGRAM),
                                      MultiComponent(), 0x0100, IORProfile::TAG_UDP_IOP);
    IORProfile *multi = new DOVA::MultiCompProfile(MultiComponent());
    IORProfile *unknown = new UnknownProfile(7);
    // The list is sorted by tag, so the order given here is not the order held: multi (1), unknown
    // (7), then udp. The walks below and the index 2 of udp follow from that.
    IOR ior("", {udp, multi, unknown});
    EXPECT_EQ(ior.profile(), udp);
    EXPECT_EQ(ior.profile(IORProfile::TAG_ANY, CORBA::TRUE), multi);
    // The last argument is where the walk resumes: the search starts after that profile, and after
    // the last one it returns nullptr.
    EXPECT_EQ(ior.profile(IORProfile::TAG_ANY, CORBA::TRUE, multi), unknown);
    EXPECT_EQ(ior.profile(IORProfile::TAG_ANY, CORBA::TRUE, unknown), udp);
    EXPECT_EQ(ior.profile(IORProfile::TAG_ANY, CORBA::TRUE, udp), nullptr);
    EXPECT_EQ(ior.profile(IORProfile::TAG_INTERNET_IOP), nullptr);
    std::unique_ptr<IORProfile> stranger(iiop("x"));
    // A starting point that is not in this IOR ends the search at once; the walk does not begin
    // again from the front.
    EXPECT_EQ(ior.profile(IORProfile::TAG_ANY, CORBA::TRUE, stranger.get()), nullptr);

    // Address walk over every kind of profile (none of them stops it).
    EXPECT_EQ(ior.addr(IORProfile::TAG_ANY, CORBA::TRUE), udp->addr());
    // udp has the only address in the list. The other two have none and are stepped over, so there
    // is nothing after it.
    EXPECT_EQ(ior.addr(IORProfile::TAG_ANY, CORBA::TRUE, udp->addr()), nullptr);
    EXPECT_EQ(ior.addr(IORProfile::TAG_ANY, CORBA::TRUE, stranger->addr()), nullptr);

    ULong idx = 99;
    // With no active profile the index is left untouched, so a caller must look at the returned
    // pointer before using it.
    EXPECT_EQ(ior.active_profile(&idx), nullptr);
    EXPECT_EQ(idx, 99u);
    ior.active_profile(udp);
    EXPECT_EQ(ior.active_profile(&idx), udp);
    EXPECT_EQ(idx, 2u);
    // Taking out the active profile also clears it as the active one, so the IOR keeps no pointer
    // to an object that the caller may now delete.
    ior.del_profile(udp);
    EXPECT_EQ(ior.active_profile(), nullptr);
    EXPECT_EQ(ior.profile_count(), 2u);
    // Handed back to us, still alive.
    EXPECT_EQ(udp->id(), IORProfile::TAG_UDP_IOP);
    delete udp;

    IOR copy(ior);
    EXPECT_TRUE(copy == ior);
    // A copy holds its own clones. If the pointers were shared, both IORs would end up deleting
    // the same profiles.
    EXPECT_NE(copy.get_profile(0), ior.get_profile(0));
    ior.active_profile(multi);
    copy = ior;
    // The active profile is a pointer into the source's own list, so assignment does not carry it
    // over, just as the copy constructor does not.
    EXPECT_EQ(copy.active_profile(), nullptr);
    EXPECT_TRUE(copy == ior);
}

// A client adapter's note of the connection of the active profile holds
// only for its owner and epoch, and goes with any change of the profiles.
TEST_F(IORTest, RouteNoteForgottenWhenTheProfilesChange)
{
    // Only the addresses of these variables matter: two of them stand for different owners and the
    // third is the noted connection. Their values are never read.
    int owner = 0, other = 0, where = 0;
    const struct {
        const char *change;
        std::function<void(IOR &)> apply;
    } cases[] = {
        {"active profile set again", [](IOR &ior) { ior.active_profile(ior.get_profile(1)); }},
        {"active profile cleared", [](IOR &ior) { ior.active_profile(nullptr); }},
        {"profile added", [](IOR &ior) { ior.add_profile(iiop("more", 7)); }},
        {"profile taken out",
         [](IOR &ior) {
             // The profile has to leave the list before it is deleted, as the IOR would otherwise
             // still hold the pointer.
             IORProfile *p = ior.get_profile(1);
             ior.del_profile(p);
             delete p;
         }},
        {"keys changed", [](IOR &ior) { ior.objectkey((const Octet *)"k", 1); }},
        {"assigned", [](IOR &ior) { ior = IOR("", {iiop("a"), iiop("b", 5)}); }},
        {"read from text", [](IOR &ior) { ior.from_string("IOR:junk"); }},
    };
    // Every case starts from a new IOR with a note in place. The last case reads text that is no
    // valid hex, so the note has to go even when from_string() fails.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.change);
        IOR ior("", {iiop("a"), iiop("b", 5)});
        // No note exists before one is set, so the nullptr after the change can be told from a
        // note that was never kept.
        EXPECT_EQ(ior.route(&owner, 1), nullptr);
        ior.active_profile(ior.get_profile(0));
        ior.route(&owner, 1, &where);
        // The call with two arguments looks the note up, the one with three stores it. Owner and
        // epoch must both match: the same owner with epoch 2, or another owner with epoch 1, gets
        // nullptr.
        EXPECT_EQ(ior.route(&owner, 1), &where);
        EXPECT_EQ(ior.route(&owner, 2), nullptr);  // the owner's tables moved on
        EXPECT_EQ(ior.route(&other, 1), nullptr);
        IOR copy(ior);
        EXPECT_EQ(copy.route(&owner, 1), nullptr);  // a copy has no active profile
        c.apply(ior);
        EXPECT_EQ(ior.route(&owner, 1), nullptr);
    }
}

TEST_F(IORTest, ObjectKeyOfEveryProfile)
{
    IOR ior("", {iiop("old1"), iiop("old2", 5), new UnknownProfile(7)});
    ior.objectkey((const Octet *)"new", 3);
    for (ULong i = 0; i < 2; ++i) {
        CORBA::Long len;
        // Setting the key may reorder the profiles, so they are fetched again by index; the two
        // IIOP profiles stay ahead of tag 7.
        const Octet *k = ior.get_profile(i)->objectkey(len);
        ASSERT_EQ(len, 3);
        EXPECT_EQ(memcmp(k, "new", 3), 0);
    }
    CORBA::Long len = -1;
    EXPECT_EQ(ior.get_profile(2)->objectkey(len), nullptr);
    // Still sorted after the keys changed (ports decide now).
    EXPECT_EQ(ior.get_profile(0)->addr()->stringify(), "inet:127.0.0.1:5");
}

// ------------------------------------------------------------ IOR: text

TEST_F(IORTest, EmptyIORString)
{
    // The text is 16 octets: flag 01 and three of padding, the length word 01000000, the NUL,
    // three of padding, and the count 00000000. The length is 1 and not 0 because it includes the
    // terminating NUL.
    IOR empty;
    std::string s = empty.stringify();
    // Little-endian host: flag, padding, the empty repository id, count 0.
    EXPECT_EQ(s, "IOR:01000000010000000000000000000000");
    IOR back(s.c_str());
    EXPECT_TRUE(back == empty);
    EXPECT_EQ(back.profile_count(), 0u);
}

TEST_F(IORTest, StringRoundTripAndCase)
{
    // The key has octets above 0x7f, which would show up as wrong digits if they were widened with
    // their sign before being turned into hex.
    IOR ior("IDL:Thing:1.0", {iiop("\x01\xab\xff", 2809, 0x0102), new UnknownProfile(7)});
    std::string s = ior.stringify();
    EXPECT_EQ(s.compare(0, 4, "IOR:"), 0);
    for (size_t i = 4; i < s.size(); ++i)
        EXPECT_TRUE(isdigit(s[i]) || (s[i] >= 'a' && s[i] <= 'f')) << s[i];
    // Only the digits are raised to upper case. stringify() on the result must still give the
    // lower-case text.
    std::string upper = "IOR:";
    for (size_t i = 4; i < s.size(); ++i)
        upper += char(toupper(s[i]));
    IOR a, b;
    ASSERT_TRUE(a.from_string(s.c_str()));
    ASSERT_TRUE(b.from_string(upper.c_str()));
    EXPECT_TRUE(a == ior);
    EXPECT_TRUE(b == ior);
    EXPECT_STREQ(b.objid(), "IDL:Thing:1.0");
    EXPECT_EQ(b.stringify(), s);
}

TEST_F(IORTest, OtherByteOrderReadsEqual)
{
    IOR ior("IDL:X:1.0", {iiop("key", 1, 0x0102, comps_of({UnknownComponent(40)})),
                          new UnknownProfile(7)});
    IOR be, le;
    // hex() is used here because stringify() writes in the machine's own byte order and could not
    // produce both forms.
    ASSERT_TRUE(be.from_string(("IOR:" + hex(ior_octets(ior, CORBA::BigEndian))).c_str()));
    ASSERT_TRUE(le.from_string(("IOR:" + hex(ior_octets(ior, CORBA::LittleEndian))).c_str()));
    EXPECT_TRUE(be == le);
    EXPECT_TRUE(be == ior);
    // The two texts read were different, but both IORs are written again in the machine's order,
    // so their texts agree.
    EXPECT_EQ(be.stringify(), le.stringify());
}

TEST_F(IORTest, MalformedStringsFailCleanly)
{
    IOR good("IDL:G:1.0", {iiop("key")});
    std::string s = good.stringify();
    // The cases fail at different stages: prefix, digit count, digit value, and decoding. The last
    // one, twelve characters, holds four octets, the flag and its padding, and ends before the
    // repository id.
    const std::string bad[] = {
        "",
        "IOR:",              // no octets
        "ior:" + s.substr(4),  // prefix is case sensitive
        "IOX:" + s.substr(4),
        "IO",
        s + "0",             // odd length
        s.substr(0, 6) + "g" + s.substr(7),  // non-hex digit
        s.substr(0, 6) + " " + s.substr(7),
        s.substr(0, s.size() - 2),   // truncated encapsulation
        s.substr(0, 12),
    };
    for (const std::string &t : bad) {
        SCOPED_TRACE(t);
        IOR ior;
        EXPECT_FALSE(ior.from_string(t.c_str()));
        // The constructor has no result to return, so it reports the same failure as BAD_PARAM.
        EXPECT_THROW((void)IOR(t.c_str()), CORBA::BAD_PARAM);
    }
    IOR ior;
    EXPECT_FALSE(ior.from_string(nullptr));
    // A malformed text leaves what was there before (bad prefix), a
    // malformed encapsulation leaves no profiles.
    ASSERT_TRUE(ior.from_string(s.c_str()));
    // An odd number of digits is refused before any decoding starts, so the profile read earlier
    // is still there.
    EXPECT_FALSE(ior.from_string("IOR:0"));
    EXPECT_EQ(ior.profile_count(), 1u);
    // Here the hex is valid but one octet is missing. Decoding has begun by then and replaces the
    // old content, so the IOR ends up empty instead of keeping the old profile or half of the new
    // one.
    EXPECT_FALSE(ior.from_string(s.substr(0, s.size() - 2).c_str()));
    EXPECT_EQ(ior.profile_count(), 0u);
    // Octets after a complete IOR are ignored.
    EXPECT_TRUE(ior.from_string((s + "00ff").c_str()));
    EXPECT_TRUE(ior == good);
}

TEST_F(IORTest, DecoderConstructorRefusesMalformedInput)
{
    Octets o = ior_octets(IOR("", {iiop("k")}), CORBA::LittleEndian);
    o.resize(o.size() - 1);
    Buffer view(o.data() + 1, ULong(o.size() - 1));
    CDRDecoder dc(&view, false, CORBA::LittleEndian);
    // Building from a decoder reports bad input as MARSHAL, where building from text reports it as
    // BAD_PARAM.
    EXPECT_THROW((void)IOR(dc), CORBA::MARSHAL);
}

// ------------------------------------------------- unknown, kept raw

TEST_F(IORTest, UnknownProfileSurvivesOctetForOctet)
{
    // Tag 7, little-endian body of 5 octets, inside a big-endian IOR.
    const Octets body = {1, 'a', 'b', 'c', 'd', 'e'};
    // The inner byte-order octet says little-endian and the outer IOR is big-endian. An unknown
    // body cannot be swapped, as its layout is not known, so its octets must travel unchanged with
    // their own flag.
    Octets wire = raw_ior("IDL:U:1.0", {{7, body}}, CORBA::BigEndian);
    IOR ior;
    ASSERT_TRUE(read_ior(wire, ior));
    auto *u = dynamic_cast<UnknownProfile *>(ior.get_profile(0));
    ASSERT_TRUE(u);
    EXPECT_FALSE(u->reachable());
    EXPECT_EQ(u->addr(), nullptr);
    EXPECT_EQ(u->octets(), body);
    EXPECT_EQ(ior_octets(ior, CORBA::BigEndian), wire);
    // Through the text form, written in the machine's (other) order.
    IOR again(ior.stringify().c_str());
    EXPECT_EQ(ior_octets(again, CORBA::BigEndian), wire);
    // An empty encapsulation stays empty.
    Octets empty = raw_ior("", {{8, {}}});
    IOR e;
    ASSERT_TRUE(read_ior(empty, e));
    // An empty body must be written as length 0. Adding a byte-order octet on the way out would
    // make it length 1 and change the wire form.
    EXPECT_EQ(ior_octets(e, CORBA::BigEndian), empty);
}

TEST_F(IORTest, UnknownProfileSizeCap)
{
    for (size_t n : {size_t(10000), size_t(10001)}) {
        // The cap applies to the body without its byte-order octet, so n octets of body need n + 1
        // here.
        Octets body(n + 1, 0x5a);
        body[0] = 0;
        IOR ior;
        // The expected result comes from the limit itself, so a changed limit moves the
        // expectation along with it.
        EXPECT_EQ(read_ior(raw_ior("", {{7, body}}), ior), n <= DOVA::limits().opaque_body) << n;
    }
}

// -------------------------------------------------------- components

TEST_F(IORTest, ComponentListSortedAndEditable)
{
    MultiComponent m;
    EXPECT_EQ(m.size(), 0u);
    std::ostringstream empty;
    m.print(empty);
    EXPECT_EQ(empty.str(), "");

    auto *c9 = new UnknownComponent(9);
    auto *c2a = new UnknownComponent(2, (const Octet *)"\x01x", 2);
    auto *c2b = new UnknownComponent(2, (const Octet *)"\x01x", 2);
    auto *c5 = new UnknownComponent(5);
    // Added as 9, 2a, 5, 2b and held as 2a, 2b, 5, 9: sorted by tag, with an equal component
    // placed after the ones already there.
    m.add_component(c9);
    m.add_component(c2a);
    m.add_component(c5);
    m.add_component(c2b);
    ASSERT_EQ(m.size(), 4u);
    EXPECT_EQ(m.get_component(0), c2a);
    EXPECT_EQ(m.get_component(1), c2b);
    EXPECT_EQ(m.get_component(2), c5);
    EXPECT_EQ(m.get_component(3), c9);
    EXPECT_EQ(m.component(5), c5);
    // When a tag occurs more than once, component() returns the first in the list.
    EXPECT_EQ(m.component(2), c2a);
    EXPECT_EQ(m.component(4), nullptr);
    m.del_component(c5);
    // del_component() only takes the component out of the list; deleting it is left to the caller.
    delete c5;
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m.get_component(2), c9);
    EXPECT_EQ(m.get_component(3), nullptr);

    MultiComponent copy(m);
    EXPECT_TRUE(copy == m);
    EXPECT_NE(copy.get_component(0), m.get_component(0));
    CORBA::Component *last = copy.get_component(2);
    copy.del_component(last);
    delete last;
    // The copy now holds 2, 2 against 2, 2, 9. As with profiles, the list that ends first is the
    // smaller.
    EXPECT_LT(copy.compare(m), 0);
    EXPECT_GT(m.compare(copy), 0);
}

TEST_F(IORTest, ComponentsFromTheWireComeOutSorted)
{
    // A multiple-components profile with tags 9, 3, 9 (two different 9s).
    CDREncoder ec(new Buffer, true, CORBA::BigEndian);
    ec.put_octet(0);
    ec.put_ulong(3);
    const std::vector<std::pair<ULong, Octets>> items = {
        {9, {0, 2}}, {3, {0}}, {9, {0, 1}}};
    for (const auto &it : items) {
        ec.put_ulong(it.first);
        ec.put_ulong(ULong(it.second.size()));
        ec.put_octets(it.second.data(), ULong(it.second.size()));
    }
    IOR ior;
    ASSERT_TRUE(read_ior(raw_ior("", {{1, bytes(ec)}}), ior));
    MultiComponent *m = ior.get_profile(0)->components();
    ASSERT_TRUE(m);
    ASSERT_EQ(m->size(), 3u);
    EXPECT_EQ(m->get_component(0)->id(), 3u);
    // The two components with tag 9 arrived as {0, 2} then {0, 1} and come out the other way
    // round, so equal tags are ordered by their octets.
    EXPECT_EQ(static_cast<UnknownComponent *>(m->get_component(1))->octets(), Octets({0, 1}));
    EXPECT_EQ(static_cast<UnknownComponent *>(m->get_component(2))->octets(), Octets({0, 2}));
}

TEST_F(IORTest, UnknownComponentKeepsItsByteOrder)
{
    // A 3-octet big-endian component body in an IIOP profile that travels
    // in a little-endian IOR and back.
    const Octet raw[] = {0, 0xaa, 0xbb, 0xcc};
    IOR ior("", {iiop("k", 1, 0x0102, comps_of({UnknownComponent(77, raw, 4)}))});
    Octets le = ior_octets(ior, CORBA::LittleEndian);
    IOR back;
    ASSERT_TRUE(read_ior(le, back));
    auto *c = dynamic_cast<UnknownComponent *>(
        back.get_profile(0)->components()->component(77));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->octets(), Octets(raw, raw + 4));
    EXPECT_EQ(ior_octets(back, CORBA::LittleEndian), le);
}

TEST_F(IORTest, UnknownComponentSizeCap)
{
    // The held octets are the whole encapsulation: byte-order octet + body.
    for (size_t body : {size_t(10000), size_t(10001)}) {
        Octets held(body + 1, 0x11);
        held[0] = 0;
        // The component goes through a whole IOR because the cap is applied on decoding; building
        // and writing one over the cap works.
        MultiComponent m;
        m.add_component(new UnknownComponent(50, held.data(), ULong(held.size())));
        IOR ior("", {new DOVA::MultiCompProfile(m)});
        IOR back;
        EXPECT_EQ(read_ior(ior_octets(ior, CORBA::BigEndian), back),
                  body <= DOVA::limits().opaque_body)
            << body;
    }
}

// ---------------------------------------------------------- print forms

TEST_F(IORTest, IIOPPrintShowsCorbaloc)
{
    std::unique_ptr<IIOPProfile> p(iiop("AB", 2809, 0x0100, MultiComponent(), "h"));
    std::ostringstream o;
    p->print(o);
    EXPECT_EQ(o.str(),
              "IIOP Profile\n"
              "    Version:  1.0\n"
              "    Address:  inet:h:2809\n"
              "   Location:  corbaloc::h:2809/AB\n");
    std::unique_ptr<IIOPProfile> q(iiop("a b", 7, 0x0102, MultiComponent(), "10.0.0.1"));
    std::ostringstream o2;
    q->print(o2);
    EXPECT_NE(o2.str().find("   Location:  corbaloc::1.2@10.0.0.1:7/a%20b\n"), std::string::npos);
}

TEST_F(IORTest, IORPrint)
{
    // The key has 18 octets and a row shows 16, so the second row holds two and is filled with 14
    // blank cells of three columns to keep the text column in line.
    IOR ior("IDL:P:1.0", {iiop("0123456789abcdefXY", 1, 0x0100, MultiComponent(), "h")});
    std::ostringstream o;
    ior.print(o);
    const std::string s = o.str();
    EXPECT_EQ(s.compare(0, 25, "    Repo Id:  IDL:P:1.0\n\n"), 0) << s;
    const std::string key = "        Key:  30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66 "
                            "0123456789abcdef\n"
                            "              58 59 " +
                            std::string(14 * 3, ' ') + "XY\n";
    EXPECT_NE(s.find(key), std::string::npos) << s;
    // Each profile ends with an empty line.
    EXPECT_EQ(s.substr(s.size() - 4), "XY\n\n");
    std::ostringstream e;
    IOR().print(e);
    EXPECT_EQ(e.str(), "    Repo Id:  (unknown)\n\n");
}

TEST_F(IORTest, UnknownComponentPrint)
{
    // Nine octets at eight to a row leave one for the second row, padded by seven cells of three
    // columns. The octets 01 and 00 appear as dots in the text column.
    const Octet raw[] = {1, 'a', 'b', 0, 'c', 'd', 'e', 'f', 'g'};
    UnknownComponent c(66, raw, 9);
    std::ostringstream o;
    c.print(o);
    EXPECT_EQ(o.str(),
              "Unknown Component\n"
              "              Tag Id:  66\n"
              "                 Tag:  01 61 62 00 63 64 65 66 .ab.cdef\n" +
                  std::string(23, ' ') + "67 " + std::string(7 * 3, ' ') + "g\n");
}

TEST_F(IORTest, UnknownMultiComponentProfilePrintsTags)
{
    // The held octets of a multiple-components body whose decoder is not
    // involved: tags listed, long lists wrapped, bad data reported.
    MultiComponent m;
    // Twelve tags at eight to a line give one full line and one of four.
    for (ULong t = 1000000; t < 1000012; ++t)
        m.add_component(new UnknownComponent(t));
    DOVA::MultiCompProfile mp(m);
    UnknownProfile u(IORProfile::TAG_MULTIPLE_COMPONENTS, body_of(mp, CORBA::BigEndian));
    std::ostringstream o;
    u.print(o);
    EXPECT_EQ(o.str(),
              "Unknown Profile\n"
              " Profile Id:  1\n"
              " Components:  1000000 1000001 1000002 1000003 1000004 1000005 1000006 1000007\n"
              "              1000008 1000009 1000010 1000011\n");

    Octets bad = body_of(mp, CORBA::BigEndian);
    // The count still claims twelve entries, but 20 octets hold only the flag and padding (4), the
    // count (4) and the tag and length of the first entry (8). The four left are too few for a
    // second tag and length, so one tag is printed before the error.
    bad.resize(20);
    std::ostringstream b;
    UnknownProfile(IORProfile::TAG_MULTIPLE_COMPONENTS, bad).print(b);
    EXPECT_NE(b.str().find("1000000\nbad component data\n"), std::string::npos) << b.str();

    std::ostringstream other;
    UnknownProfile(7).print(other);
    EXPECT_EQ(other.str(), "Unknown Profile\n Profile Id:  7\n");
}

// ------------------------------------------------------ hostile input

namespace {

Octets rich_ior_octets(CORBA::ByteOrder bo)
{
    // The length is passed by hand because the data starts with a zero octet, where strlen would
    // stop at once.
    MultiComponent comps = comps_of({UnknownComponent(3, (const Octet *)"\x00\x01\x02", 3),
                                     UnknownComponent(40)});
    const Octet lkey[] = {9, 8};
    // Mixes profiles with and without components, known tags and an unknown one, so that a
    // corruption can land in each kind of decoder.
    IOR ior("IDL:Rich:1.0",
            {iiop("key-one", 2809, 0x0102, comps),
             iiop("k2", 2810, 0x0100),
             new DOVA::LocalProfile(lkey, 2, IORProfile::TAG_LOCAL, "h", 7),
             new DOVA::MultiCompProfile(comps),
             new UnknownProfile(77, {1, 2, 3, 4})});
    return ior_octets(ior, bo);
}

}  // namespace

TEST_F(IORTest, CorruptedIORsFailCleanly)
{
    for (CORBA::ByteOrder bo : {CORBA::BigEndian, CORBA::LittleEndian}) {
        Octets valid = rich_ior_octets(bo);
        IOR ref;
        // The untouched octets must decode first. If they did not, every corrupted form would be
        // refused for the wrong reason and the test would prove nothing.
        ASSERT_TRUE(read_ior(valid, ref));
        size_t accepted = 0;
        DOVATest::for_each_corruption(valid, [&](const unsigned char *d, size_t n) {
            IOR ior;
            if (read_ior(d, n, ior)) {
                ++accepted;
                // Whatever was accepted can be used and written again.
                // (Compared as text: equality of mutated host names would
                // ask the resolver.)
                std::string text = ior.stringify();
                // This constructor throws if the text cannot be read, so a damaged IOR that was
                // accepted but written badly fails the test here.
                IOR again(text.c_str());
                EXPECT_EQ(again.stringify(), text);
                std::ostringstream o;
                ior.print(o);
            } else {
                // Profiles read before the damaged place must be dropped again; a failed decode
                // leaves no partial list behind.
                EXPECT_EQ(ior.profile_count(), 0u);
            }
        });
        // Padding and raw bodies change without harm; most changes fail.
        EXPECT_GT(accepted, 0u);
    }
}

TEST_F(IORTest, HostileCountsAndLengths)
{
    std::unique_ptr<IIOPProfile> p(iiop("AB", 2809, 0x0102));
    Octets body = body_of(*p, CORBA::BigEndian);
    IOR ior;

    // Profile count past the data.
    EXPECT_FALSE(read_ior(raw_ior("", {{0, body}}, CORBA::BigEndian, 2), ior));
    EXPECT_FALSE(read_ior(raw_ior("", {{0, body}}, CORBA::BigEndian, 0x7fffffff), ior));
    EXPECT_FALSE(read_ior(raw_ior("", {}, CORBA::BigEndian, 0xffffffff), ior));

    // A profile body longer than its encapsulation: the encapsulation ends
    // before the key, the rest of the IOR follows.
    Octets wire = raw_ior("", {{0, body}, {7, Octets(40, 0)}});
    // The 40 zero octets of the second profile lie right behind the first body, so a decoder that
    // ran past the end of its encapsulation would find data there and not notice.
    Octets cut = wire;
    // Length word of the first profile sits after flag, repoid and count.
    const size_t len_at = 1 + 3 + 4 + 1 + 3 + 4 + 4;
    // The sum comes to 20: flag and padding fill 0 to 3, the repository id's length 4 to 7, its
    // NUL and padding 8 to 11, the count 12 to 15 and the tag 16 to 19. This check guards the
    // arithmetic before the octets are patched.
    ASSERT_EQ(cut[len_at + 3], Octet(body.size()));
    cut[len_at + 3] = 20;  // ends inside the key
    // The port is at octets 18 and 19, so a body of 20 octets stops before the length word of the
    // key.
    EXPECT_FALSE(read_ior(cut, ior));
    cut[len_at + 3] = 10;  // ends inside the host
    // The host text starts at octet 8, so just two of its ten octets are left inside.
    EXPECT_FALSE(read_ior(cut, ior));
    // An encapsulation longer than the data.
    cut[len_at] = 0x7f;
    // With the 10 still in the last octet the length word is now 0x7f00000a.
    EXPECT_FALSE(read_ior(cut, ior));

    // A component list of 2^31 entries.
    Octets comp = body;
    // The key ends at octet 26 and two octets of padding follow, so the component count fills 28
    // to 31 and its top octet is at 28.
    ASSERT_EQ(comp.size(), 32u);
    comp[28] = 0x80;
    EXPECT_FALSE(read_ior(raw_ior("", {{0, comp}}), ior));
    EXPECT_FALSE(read_ior(raw_ior("", {{1, {0, 0x80, 0, 0, 0}}}), ior));

    // An object key longer than the body.
    Octets key = body;
    // The key's length word is at octets 20 to 23. It now claims 0x30, that is 48 octets, while
    // only 8 are left in the body.
    key[23] = 0x30;
    EXPECT_FALSE(read_ior(raw_ior("", {{0, key}}), ior));

    // An unknown profile over the size cap.
    Octets huge(10002, 0);
    // The 10002 octets are a byte-order octet and a body of 10001, so the expectation holds only
    // while the opaque_body limit is below 10001.
    EXPECT_FALSE(read_ior(raw_ior("", {{7, huge}}), ior));
    EXPECT_EQ(ior.profile_count(), 0u);
}

namespace {

// A decoder for one extra component tag that refuses every body.
class RefusingDecoder : public CORBA::ComponentDecoder {
public:
    RefusingDecoder() { CORBA::Component::register_decoder(this); }
    ~RefusingDecoder() override { CORBA::Component::unregister_decoder(this); }
    CORBA::Component *decode(CORBA::DataDecoder &, CORBA::Component::ComponentId,
                             ULong) const override
    {
        // Returning nullptr is how a decoder reports a body it cannot read; the IOR's decode must
        // then fail too, not keep the component as unknown.
        return nullptr;
    }
    CORBA::Boolean has_id(CORBA::Component::ComponentId tag) const override
    {
        // Claims a single tag, so the other components are decoded as before while this object is
        // registered.
        return tag == 4242;
    }
};

}  // namespace

TEST_F(IORTest, FailingComponentDecoderFailsTheIOR)
{
    IOR ior("", {iiop("k", 1, 0x0102, comps_of({UnknownComponent(4242)}))});
    Octets wire = ior_octets(ior, CORBA::LittleEndian);
    IOR back;
    {
        // The inner braces end the registration before the second read.
        RefusingDecoder refuse;
        EXPECT_FALSE(read_ior(wire, back));
    }
    // The same octets are accepted once the decoder is gone and the tag is unknown again, so the
    // failure above came from the refusal and not from the data.
    EXPECT_TRUE(read_ior(wire, back));
}
