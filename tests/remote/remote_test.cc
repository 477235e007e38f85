// A DOVA client calls a DOVA server in another process: every kind of
// argument and result, exceptions, one-way and deferred calls, locate
// requests and location forwards, over TCP with GIOP 1.0, 1.1 and 1.2 and
// over UDP.
#include "remote.h"

#include <CORBA.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "giop_codec.h"
#include "iiop.h"
#include "orb_services.h"
#include "support/raises.h"
#include "pi_impl.h"
#include "spawn.h"
#include "support/test_adapter.h"
#include "udp.h"

using namespace CORBA;

namespace {

typedef std::basic_string<WChar> WStr;

// A wide literal as the library's wide characters.
WStr W(const wchar_t *s)
{
    WStr r;
    for (; *s; ++s)
        r += WChar(*s);
    return r;
}

struct Setup {
    const char *name;
    std::vector<std::string> server_args;
    UShort giop;       // the version the connection speaks
    bool datagram;
};

const Setup setups[] = {
    {"Tcp10", {"-ORBIIOPVersion", "1.0", "-ORBIIOPAddr", "inet:127.0.0.1:0"}, 0x0100, false},
    {"Tcp11", {"-ORBIIOPVersion", "1.1", "-ORBIIOPAddr", "inet:127.0.0.1:0"}, 0x0101, false},
    {"Tcp12", {"-ORBIIOPVersion", "1.2", "-ORBIIOPAddr", "inet:127.0.0.1:0"}, 0x0102, false},
    {"Udp12", {"-ORBIIOPVersion", "1.2", "-ORBIIOPAddr", "inet-dgram:127.0.0.1:0"}, 0x0102,
     true},
    {"Tcp12Later", {"-ORBIIOPVersion", "1.2", "-ORBIIOPAddr", "inet:127.0.0.1:0", "-later"},
     0x0102, false},
};

ORB_ptr client_orb()
{
    static ORB_ptr orb = [] {
        static char a0[] = "remote_test", a1[] = "-ORBGIOPVersion", a2[] = "1.2",
                    a3[] = "-ORBNoIIOPServer";
        static char *argv[] = {a0, a1, a2, a3, nullptr};
        int argc = 4;
        return ORB_init(argc, argv, "");
    }();
    return orb;
}

class Remote2 : public ::testing::TestWithParam<Setup> {
protected:
    void SetUp() override
    {
        orb = client_orb();
        ASSERT_TRUE(server.start(REMOTE_SERVER, GetParam().server_args));
        Object_var o = orb->string_to_object(server.refs["everything"].c_str());
        e = Remote::Everything::_narrow(o.in());
        ASSERT_FALSE(CORBA::is_nil(e.in()));
    }
    void TearDown() override { server.stop(); }

    Remote::Peer_ptr peer()
    {
        Object_var o = orb->string_to_object(server.refs["peer"].c_str());
        return Remote::Peer::_narrow(o.in());
    }

    ORB_ptr orb = nullptr;
    dovatest::ServerProcess server;
    Remote::Everything_var e;
};

TEST_P(Remote2, BasicTypesGoInAndComeBackOutAndInout)
{
#define NUMBER(op, T, v, c0)                       \
    {                                              \
        T b = 0, c = c0;                           \
        T r = e->op(v, b, c);                      \
        EXPECT_EQ(T(v), r) << #op;                 \
        EXPECT_EQ(T(v), b) << #op;                 \
        EXPECT_EQ(T(c0 + 1), c) << #op;            \
    }
    NUMBER(t_short, Short, -12345, 7)
    NUMBER(t_ushort, UShort, 54321, 7)
    NUMBER(t_long, Long, -2000000000, 7)
    NUMBER(t_ulong, ULong, 4000000000u, 7)
    NUMBER(t_llong, LongLong, -9000000000000000000ll, 7)
    NUMBER(t_ullong, ULongLong, 18000000000000000000ull, 7)
    NUMBER(t_float, Float, 1.5f, 2.25f)
    NUMBER(t_double, Double, -1e300, 0.5)
    NUMBER(t_ldouble, LongDouble, 1.25L, 3.0L)
    NUMBER(t_char, Char, 'x', 'a')
    NUMBER(t_octet, Octet, 0xfe, 3)
#undef NUMBER
    Boolean b = FALSE, c = TRUE;
    EXPECT_TRUE(e->t_bool(TRUE, b, c));
    EXPECT_TRUE(b);
    EXPECT_FALSE(c);
    Remote::Color cb = Remote::red, cc = Remote::blue;
    EXPECT_EQ(Remote::green, e->t_color(Remote::green, cb, cc));
    EXPECT_EQ(Remote::green, cb);
    EXPECT_EQ(Remote::red, cc);
}

TEST_P(Remote2, StringsAndWideStrings)
{
    String_var b, c = string_dup("in-");
    String_var r = e->t_string("hello", b.out(), c.inout());
    EXPECT_STREQ("hello", r.in());
    EXPECT_STREQ("hello", b.in());
    EXPECT_STREQ("in-hello", c.in());

    WString_var wb, wc = wstring_dup(W(L"w-").c_str());
    if (GetParam().giop < 0x0102) {
        // Wide characters travel with GIOP 1.2 only: refused before
        // anything is sent.
        try {
            WString_var wr = e->t_wstring(W(L"x").c_str(), wb.out(), wc.inout());
            ADD_FAILURE() << "a wide string went over GIOP 1.0 or 1.1";
        } catch (const MARSHAL &ex) {
            EXPECT_EQ(COMPLETED_NO, ex.completed());
        }
        return;
    }
    const WStr text = W(L"gr\u00fc\u00dfe \u20ac");
    WString_var wr = e->t_wstring(text.c_str(), wb.out(), wc.inout());
    EXPECT_TRUE(text == wr.in());
    EXPECT_TRUE(text == wb.in());
    EXPECT_TRUE(W(L"w-") + text == wc.in());
    WChar wcb = 0, wcc = WChar('a');
    EXPECT_EQ(WChar(0xe9), e->t_wchar(WChar(0xe9), wcb, wcc));
    EXPECT_EQ(WChar('b'), wcc);
}

TEST_P(Remote2, AReplyThatCannotBeMarshalledIsASystemExceptionNotHalfAMessage)
{
    if (GetParam().giop >= 0x0102) {
        WString_var w = e->unsendable();
        EXPECT_EQ(4u, WStr(w.in()).size());
        return;
    }
    // The operation ran, but its result cannot travel: the caller hears
    // why (the encoder's reason, which was once lost), and nothing of the
    // result was sent.
    try {
        WString_var w = e->unsendable();
        ADD_FAILURE() << "a wide string came back over GIOP 1.0 or 1.1";
    } catch (const MARSHAL &ex) {
        EXPECT_EQ(COMPLETED_YES, ex.completed());
        EXPECT_EQ(DOVA::Minor::WCharWithoutCodeSet, ex.minor());
    }
    e->ping();
}

TEST_P(Remote2, SequencesStructsUnionsAndAnys)
{
    Remote::Longs a;
    a.length(3);
    a[0] = 1, a[1] = -2, a[2] = 3;
    Remote::Longs_var b;
    Remote::Longs c;
    c.length(1);
    c[0] = 9;
    Remote::Longs_var r = e->t_longs(a, b.out(), c);
    ASSERT_EQ(3u, r->length());
    EXPECT_EQ(-2, r[1]);
    EXPECT_EQ(3u, b->length());
    ASSERT_EQ(4u, c.length());
    EXPECT_EQ(3, c[3]);

    Remote::Strings sa;
    sa.length(2);
    sa[0] = string_dup("one");
    sa[1] = string_dup("");
    Remote::Strings_var sb;
    Remote::Strings sc;
    Remote::Strings_var sr = e->t_strings(sa, sb.out(), sc);
    ASSERT_EQ(2u, sr->length());
    EXPECT_STREQ("one", sr[0].in());
    EXPECT_EQ(2u, sc.length());

    Remote::Item it;
    it.id = 5;
    it.name = string_dup("five");
    it.weight = 0.25;
    it.tag.length(2);
    it.tag[0] = 1;
    it.tag[1] = 2;
    Remote::Item_var ib;
    Remote::Item ic = it;
    Remote::Item_var ir = e->t_item(it, ib.out(), ic);
    EXPECT_EQ(5, ir->id);
    EXPECT_STREQ("five", ib->name.in());
    EXPECT_EQ(2u, ib->tag.length());
    EXPECT_EQ(6, ic.id);

    Remote::Items items;
    items.length(2);
    items[0] = it;
    items[1] = it;
    items[1].id = 7;
    Remote::Items_var isb;
    Remote::Items isc;
    Remote::Items_var isr = e->t_items(items, isb.out(), isc);
    ASSERT_EQ(2u, isr->length());
    EXPECT_EQ(7, isr[1].id);
    EXPECT_EQ(2u, isc.length());

    Remote::Choice ch;
    ch.s("chosen");
    Remote::Choice_var chb;
    Remote::Choice chc;
    chc.l(41);
    Remote::Choice_var chr = e->t_choice(ch, chb.out(), chc);
    EXPECT_EQ(2, chr->_d());
    EXPECT_STREQ("chosen", chr->s());
    EXPECT_STREQ("chosen", chb->s());
    EXPECT_EQ(42, chc.l());

    Any aa, ac;
    aa <<= Long(77);
    ac <<= "old";
    Any_var ab;
    Any_var ar = e->t_any(aa, ab.out(), ac);
    Long x = 0;
    EXPECT_TRUE(ar.in() >>= x);
    EXPECT_EQ(77, x);
    x = 0;
    EXPECT_TRUE(ac >>= x);
    EXPECT_EQ(77, x);
}

TEST_P(Remote2, AnAnyThatCannotBeMarshalledSaysWhy)
{
    if (GetParam().giop >= 0x0102)
        return;
    // Once the reason an Any's value could not be written was lost, and
    // the caller heard MARSHAL with no minor code.
    Any a, c;
    a <<= Any::from_wstring(W(L"w").c_str(), 0);
    Any_var b;
    try {
        Any_var r = e->t_any(a, b.out(), c);
        ADD_FAILURE() << "a wide string went inside an Any over GIOP 1.0 or 1.1";
    } catch (const MARSHAL &ex) {
        EXPECT_EQ(DOVA::Minor::WCharWithoutCodeSet, ex.minor());
        EXPECT_EQ(COMPLETED_NO, ex.completed());
    }
}

TEST_P(Remote2, ObjectReferencesTravelAndCanBeCalled)
{
    Remote::Peer_var p = peer();
    ASSERT_FALSE(CORBA::is_nil(p.in()));
    Remote::Peer_var b, c = Remote::Peer::_nil();
    Remote::Peer_var r = e->t_peer(p.in(), b.out(), c.inout());
    ASSERT_FALSE(CORBA::is_nil(r.in()));
    ASSERT_FALSE(CORBA::is_nil(c.in()));
    String_var n = r->name();
    EXPECT_STREQ("peer", n.in());
    n = c->name();
    EXPECT_STREQ("peer", n.in());
}

TEST_P(Remote2, UserAndSystemExceptionsArrive)
{
    try {
        e->refuse(13);
        ADD_FAILURE() << "no user exception";
    } catch (const Remote::Refused &r) {
        EXPECT_EQ(13, r.code);
        EXPECT_STREQ("refused", r.why.in());
    }
    try {
        e->fail(7);
        ADD_FAILURE() << "no system exception";
    } catch (const NO_PERMISSION &ex) {
        EXPECT_EQ(7u, ex.minor());
        EXPECT_EQ(COMPLETED_YES, ex.completed());
    }
    // The connection goes on after both.
    e->ping();
}

// What a client interceptor is shown of each exception a call ends with.
struct SeesExceptions : PortableInterceptor::ClientRequestInterceptor {
    char *name() override { return string_dup("sees"); }
    void destroy() override {}
    void send_request(PortableInterceptor::ClientRequestInfo_ptr) override {}
    void send_poll(PortableInterceptor::ClientRequestInfo_ptr) override {}
    void receive_reply(PortableInterceptor::ClientRequestInfo_ptr) override {}
    void receive_other(PortableInterceptor::ClientRequestInfo_ptr) override {}
    void receive_exception(PortableInterceptor::ClientRequestInfo_ptr ri) override
    {
        String_var id = ri->received_exception_id();
        Any_var a = ri->received_exception();
        TypeCode_var t = a->type();
        std::string seen = std::string(id.in()) + " as " + t->id();
        const Remote::Refused *r = nullptr;
        if (a.in() >>= r)
            seen += " " + std::to_string(r->code) + " " + r->why.in();
        seen_list.push_back(seen);
    }
    std::vector<std::string> seen_list;
};

TEST_P(Remote2, ClientInterceptorsSeeADeclaredUserExceptionAsItArrived)
{
    SeesExceptions sees;
    auto &clients = PInterceptor::PI::S_client_req_int_;
    clients.push_back(&sees);
    struct Remove {
        std::vector<PortableInterceptor::ClientRequestInterceptor *> &l;
        ~Remove() { l.pop_back(); }
    } remove{clients};
    try {
        e->refuse(13);
        ADD_FAILURE() << "no user exception";
    } catch (const Remote::Refused &r) {
        EXPECT_EQ(13, r.code);
    }
    EXPECT_THROW(e->fail(7), NO_PERMISSION);
    EXPECT_EQ((std::vector<std::string>{
                  "IDL:dova.test/Remote/Refused:1.0 as IDL:dova.test/Remote/Refused:1.0 13 refused",
                  "IDL:omg.org/CORBA/NO_PERMISSION:1.0 as IDL:omg.org/CORBA/NO_PERMISSION:1.0"}),
              sees.seen_list);
}

TEST_P(Remote2, OneWayCallsArriveInOrderBeforeALaterCall)
{
    e->note(1);
    e->note(2);
    e->note(4);
    EXPECT_EQ(7, e->notes());
}

TEST_P(Remote2, DeferredCallsComeBackWhenAsked)
{
    Request_var r1 = e->_request("notes");
    r1->set_return_type(_tc_long);
    Request_var r2 = e->_request("t_long");
    r2->add_in_arg() <<= Long(5);
    r2->add_out_arg() <<= Long(0);
    r2->add_inout_arg() <<= Long(10);
    r2->set_return_type(_tc_long);
    r1->send_deferred();
    r2->send_deferred();
    r2->get_response();
    r1->get_response();
    Long v = -1;
    EXPECT_TRUE(r1->return_value() >>= v);
    EXPECT_EQ(0, v);
    EXPECT_TRUE(r2->return_value() >>= v);
    EXPECT_EQ(5, v);
}

// A request whose arguments the server cannot read (a long where the
// operation takes a string: its length runs past the message) is answered
// with MARSHAL and the minor code the server's decoder named.
TEST_P(Remote2, ARequestThatDoesNotDecodeIsAnsweredWithTheDecodersMinorCode)
{
    Request_var r = e->_request("t_string");
    r->add_in_arg() <<= Long(1000);
    r->set_return_type(_tc_string);
    const dovatest::DiiMarshal m = dovatest::dii_marshal(r.in());
    EXPECT_EQ(DOVA::Minor::CdrLengthPastInput, m.minor);
    EXPECT_EQ(COMPLETED_NO, m.completed);
    // The server goes on.
    Long b = 0, c = 1;
    EXPECT_EQ(7, e->t_long(7, b, c));
}

TEST_P(Remote2, LocateRequestsAnswerHereUnknownAndForward)
{
    Object_var o = Object::_duplicate(e.in());
    Object_ptr t = o.in();
    EXPECT_EQ(LocHere, orb->locate(t));
    CORBA::release(t);

    Object_var moved = orb->string_to_object(server.refs["moved"].c_str());
    t = moved.in();
    EXPECT_EQ(LocForward, orb->locate(t));
    ASSERT_NE(nullptr, t);
    CORBA::release(t);

    // A key nobody serves.
    IOR *ior = new IOR(*e->_ior());
    const Octet key[] = {'n', 'o', 'n', 'e'};
    ior->objectkey(key, 4);
    Object_var none = orb->ior_to_object(ior);
    t = none.in();
    EXPECT_EQ(LocUnknown, orb->locate(t));
    CORBA::release(t);
}

TEST_P(Remote2, ALocationForwardIsFollowed)
{
    Object_var moved = orb->string_to_object(server.refs["moved"].c_str());
    Remote::Everything_var m = Remote::Everything::_narrow(moved.in());
    // A one-way call gets no forward back: the first call is a two-way.
    EXPECT_EQ(0, m->notes());
    m->note(5);
    EXPECT_EQ(5, m->notes());
    EXPECT_TRUE(moved->_is_forwarded() || m->_is_forwarded());
}

// The server empties the target of one request to serve the next: calls
// on different objects of one connection, one right after another, each
// reach their own servant, or none.
TEST_P(Remote2, CallsOnDifferentObjectsInTurnEachReachTheirOwn)
{
    Remote::Peer_var p = peer();
    // The peer's reference with a key the server has no servant for.
    CORBA::IOR *ior = new CORBA::IOR(*p->_ior());
    ior->objectkey(reinterpret_cast<const Octet *>("nosuch"), 6);
    Object_var o = orb->ior_to_object(ior);
    Remote::Peer_var nobody = Remote::Peer::_narrow(o.in());
    ASSERT_FALSE(CORBA::is_nil(nobody.in()));
    const struct {
        const char *call;
        std::function<void()> run;
    } calls[] = {
        {"Everything::ping", [&] { e->ping(); }},
        {"Peer::name", [&] { EXPECT_STREQ("peer", String_var(p->name()).in()); }},
        {"a key nobody serves",
         [&] {
             try {
                 String_var n = nobody->name();
                 ADD_FAILURE() << "answered " << n.in();
             } catch (const OBJECT_NOT_EXIST &ex) {
                 EXPECT_EQ(DOVA::Minor::Unspecified, ex.minor());
             }
         }},
        {"Everything::notes", [&] { EXPECT_LE(0, e->notes()); }},
    };
    for (int round = 0; round < 3; ++round)
        for (const auto &c : calls) {
            SCOPED_TRACE(c.call);
            c.run();
        }
}

TEST_P(Remote2, LargeValuesTravelOverStreams)
{
    // A datagram carries at most one message of 10000 octets.
    const ULong n = GetParam().datagram ? 4000 : 1u << 20;
    Remote::Octets o;
    o.length(n);
    for (ULong i = 0; i < n; ++i)
        o[i] = Octet(i * 7);
    Remote::Octets_var r = e->echo(o);
    ASSERT_EQ(n, r->length());
    EXPECT_EQ(std::memcmp(r->get_buffer(), o.get_buffer(), n), 0);
    // The result may own the reply's storage; the next call's reply needs
    // storage of its own.
    Remote::Octets_var again = e->echo(o);
    EXPECT_EQ(std::memcmp(again->get_buffer(), o.get_buffer(), n), 0);
    EXPECT_EQ(std::memcmp(r->get_buffer(), o.get_buffer(), n), 0);
}

// Every message up to the datagram limit leaves as one datagram and
// arrives whole, whether its large block is copied into the message or
// referenced (from GatherMin octets on) and whatever follows the block; on
// streams as well.  The size is that of the argument's large block: a
// string's octets (with its zero), a sequence's octets, or the name of the
// one struct in a sequence, followed by a double and a few octets.
TEST_P(Remote2, ArgumentsUpToTheDatagramLimitArriveWhole)
{
    enum Kind { String, Octets, Items };
    const ULong g = DOVA::GIOPOutContext::GatherMin;
    const ULong sizes[] = {100, g - 1, g, g + 1, 9900};
    // Only the first request of a connection carries the code-set context:
    // spent here, so the largest rows have the room they are sized for.
    e->ping();
    for (Kind kind : {String, Octets, Items})
        for (ULong n : sizes) {
            SCOPED_TRACE(std::string(kind == String ? "string" : kind == Octets ? "octets" : "items") +
                         " of " + std::to_string(n) + " octets");
            std::string text(n - 1, ' ');
            for (ULong i = 0; i < n - 1; ++i)
                text[i] = char('a' + i % 23);
            switch (kind) {
            case String: {
                String_var r = e->echo_string(text.c_str());
                EXPECT_TRUE(text == r.in());
                break;
            }
            case Octets: {
                Remote::Octets o;
                o.length(n);
                for (ULong i = 0; i < n; ++i)
                    o[i] = Octet(i * 7 + 1);
                Remote::Octets_var r = e->echo(o);
                ASSERT_EQ(n, r->length());
                EXPECT_EQ(0, std::memcmp(r->get_buffer(), o.get_buffer(), n));
                break;
            }
            case Items: {
                Remote::Items s;
                s.length(1);
                s[0].id = Long(n);
                s[0].name = string_dup(text.c_str());
                s[0].weight = 0.125;
                s[0].tag.length(3);
                for (ULong i = 0; i < 3; ++i)
                    s[0].tag[i] = Octet(0xa0 + i);
                Remote::Items_var r = e->echo_items(s);
                ASSERT_EQ(1u, r->length());
                EXPECT_EQ(Long(n), r[0].id);
                EXPECT_TRUE(text == r[0].name.in());
                EXPECT_EQ(0.125, r[0].weight);
                ASSERT_EQ(3u, r[0].tag.length());
                EXPECT_EQ(0xa2, r[0].tag[2]);
                break;
            }
            }
        }
}

// A message that one datagram cannot carry is refused before anything is
// written, naming why; the connection and the server go on.  Once the
// request left anyway, the server could not take it, and the caller heard
// nothing back for minutes.  Streams carry the same calls.
TEST_P(Remote2, AMessageLargerThanADatagramIsRefusedAndTheReferenceGoesOn)
{
    const ULong n = DOVA::UDPTransport::MAX_DGRAM;
    Remote::Octets big;
    big.length(n);
    for (ULong i = 0; i < n; ++i)
        big[i] = Octet(i);
    // Should a request leave anyway, the call ends in COMM_FAILURE here
    // instead of minutes later.
    struct Deadline {
        DOVA::IIOPProxy *p = DOVA::process_iiop_proxy();
        const Long was = p->reply_timeout();
        Deadline() { p->reply_timeout(20000); }
        ~Deadline() { p->reply_timeout(was); }
    } deadline;
    // The request is too large.
    {
        dovatest::LogCapture log("GIOP");
        if (!GetParam().datagram) {
            Remote::Octets_var r = e->echo(big);
            EXPECT_EQ(n, r->length());
        } else {
            try {
                Remote::Octets_var r = e->echo(big);
                ADD_FAILURE() << "a request larger than a datagram was answered";
            } catch (const MARSHAL &ex) {
                EXPECT_EQ(DOVA::Minor::GIOPDatagramTooLarge, ex.minor());
                EXPECT_EQ(COMPLETED_NO, ex.completed());
            }
            EXPECT_EQ(1, log.count("does not fit into one datagram of at most 10000 octets"))
                << log.text();
        }
    }
    e->ping();
    // The request fits, its results (three times the string) do not: the
    // operation ran, and the caller hears that they could not come back.
    const std::string text(4000, 'r');
    String_var b, c = string_dup("");
    if (!GetParam().datagram) {
        String_var r = e->t_string(text.c_str(), b.out(), c.inout());
        EXPECT_TRUE(text == r.in());
    } else {
        try {
            String_var r = e->t_string(text.c_str(), b.out(), c.inout());
            ADD_FAILURE() << "a reply larger than a datagram arrived";
        } catch (const MARSHAL &ex) {
            EXPECT_EQ(DOVA::Minor::GIOPDatagramTooLarge, ex.minor());
            EXPECT_EQ(COMPLETED_YES, ex.completed());
        }
    }
    Remote::Octets small;
    small.length(100);
    Remote::Octets_var r = e->echo(small);
    EXPECT_EQ(100u, r->length());
}

INSTANTIATE_TEST_SUITE_P(Remote, Remote2, ::testing::ValuesIn(setups),
                         [](const ::testing::TestParamInfo<Setup> &i) {
                             return std::string(i.param.name);
                         });

}  // namespace
