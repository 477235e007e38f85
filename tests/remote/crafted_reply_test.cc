// Static calls against a raw server that sends crafted replies.  A reply
// that decodes only in part fails the call with MARSHAL, and what was read
// before the failure is given up rather than left to the caller (the
// sanitizer build sees any leak), so the caller's holders come back empty.
// A user exception the stub does not declare, or cannot read as the type
// it declares, reaches a client interceptor as UNKNOWN.
#include "remote.h"

#include <CORBA.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "iiop.h"
#include "pi_impl.h"
#include "support/raises.h"
#include "support/raw_peer.h"

using namespace CORBA;
using namespace dovatest;

namespace {

ORB_ptr client_orb()
{
    static ORB_ptr orb = [] {
        static char a0[] = "reply_cleanup_test", a1[] = "-ORBGIOPVersion", a2[] = "1.2",
                    a3[] = "-ORBNoIIOPServer";
        static char *argv[] = {a0, a1, a2, a3, nullptr};
        int argc = 4;
        return ORB_init(argc, argv, "");
    }();
    return orb;
}

typedef std::function<void(DataEncoder &)> Body;

// A GIOP 1.2 reply to id with the status whose body body writes.
std::vector<Octet> reply_with(ULong id, ULong status, const Body &body)
{
    Buffer b(256);
    {
        DOVA::CDREncoder ec(&b, false);
        const Octet header[12] = {'G', 'I', 'O', 'P', 1, 2, Octet(ec.byteorder() == LittleEndian), 1,
                                  0, 0, 0, 0};
        ec.put_octets(header, 12);
        ec.put_ulong(id);
        ec.put_ulong(status);
        ec.put_ulong(0);  // no service contexts
        body(ec);
    }
    std::vector<Octet> m(b.data(), b.data() + b.length());
    const ULong size = ULong(m.size() - 12);
    std::memcpy(&m[8], &size, 4);
    return m;
}

// A string that announces more than the reply holds.
void cut_string(DataEncoder &ec)
{
    ec.put_ulong(1000);
    ec.put_octets(reinterpret_cast<const Octet *>("ab"), 2);
}

// An object reference cut short after its repository id.
void cut_ior(DataEncoder &ec)
{
    ec.put_string("IDL:dova.test/Remote/Peer:1.0");
    ec.put_ulong(3);  // profiles, none of which follows
}

class CraftedReply : public ::testing::Test {
protected:
    void SetUp() override { orb = client_orb(); }

    // Answers every request with the reply status and the body the test
    // sets (NO_EXCEPTION: 0, USER_EXCEPTION: 1).
    void serve(Body b, ULong status = 0)
    {
        body = std::move(b);
        peer.reset(new FakePeer([this, status](const std::vector<Octet> &m) {
            std::vector<std::vector<Octet>> out;
            if (m[7] == 0)
                out.push_back(reply_with(req_id(m), status, body));
            return out;
        }));
        Object_var o = ref_to("IDL:dova.test/Remote/Everything:1.0");
        e = Remote::Everything::_narrow(o.in());
        ASSERT_FALSE(CORBA::is_nil(e.in()));
    }

    // A reference to an object of the peer; narrowing it to its own type
    // asks nothing of the peer.
    Object_ptr ref_to(const char *repoid)
    {
        IOR *ior = new IOR;
        ior->objid(repoid);
        ior->add_profile(new DOVA::IIOPProfile(reinterpret_cast<const Octet *>("k"), 1,
                                               DOVA::InetAddress("127.0.0.1", peer->port()),
                                               MultiComponent(), 0x0102));
        return orb->ior_to_object(ior);
    }
    Remote::Peer_ptr a_peer()
    {
        Object_var o = ref_to("IDL:dova.test/Remote/Peer:1.0");
        return Remote::Peer::_narrow(o.in());
    }

    // Every body here announces more than it holds: the stub raises the
    // decoder's refusal, with its minor code.
    template <class F>
    void expect_malformed(F f)
    {
        try {
            f();
            ADD_FAILURE() << "the call succeeded";
        } catch (const MARSHAL &m) {
            EXPECT_EQ(DOVA::Minor::CdrLengthPastInput, m.minor());
        }
    }

    ORB_ptr orb = nullptr;
    Body body;
    std::unique_ptr<FakePeer> peer;
    Remote::Everything_var e;
};

TEST_F(CraftedReply, StringsReadBeforeAFailureAreFreed)
{
    // The result and the out string decode, the inout one does not.
    serve([](DataEncoder &ec) {
        ec.put_string("result");
        ec.put_string("out");
        cut_string(ec);
    });
    String_var b, c = string_dup("in");
    expect_malformed([&] { String_var r = e->t_string("a", b.out(), c.inout()); });
    EXPECT_EQ(nullptr, b.in());
    EXPECT_EQ(nullptr, c.in());
}

TEST_F(CraftedReply, ReferencesReadBeforeAFailureAreReleased)
{
    // The result decodes, the out reference does not.
    Remote::Peer_var p;
    serve([&](DataEncoder &ec) {
        ec.put_ior(*p->_ior());
        cut_ior(ec);
    });
    p = a_peer();
    Remote::Peer_var a = a_peer(), b, c = a_peer();
    expect_malformed([&] { Remote::Peer_var r = e->t_peer(a.in(), b.out(), c.inout()); });
    EXPECT_TRUE(CORBA::is_nil(b.in()));
    // The in-value of the inout went with the request; no new one came.
    EXPECT_TRUE(CORBA::is_nil(c.in()));
}

TEST_F(CraftedReply, AnInoutReferenceIsNilWhenTheResultFails)
{
    serve([](DataEncoder &ec) { cut_ior(ec); });
    Remote::Peer_var a = a_peer(), b, c = a_peer();
    expect_malformed([&] { Remote::Peer_var r = e->t_peer(a.in(), b.out(), c.inout()); });
    EXPECT_TRUE(CORBA::is_nil(c.in()));
}

TEST_F(CraftedReply, SequencesReadBeforeAFailureAreFreed)
{
    // The result and the out sequence decode, the inout one does not.
    serve([](DataEncoder &ec) {
        for (int i = 0; i < 2; ++i) {
            ec.put_ulong(2);
            ec.put_string("one");
            ec.put_string("two");
        }
        ec.put_ulong(1);
        cut_string(ec);
    });
    Remote::Strings a, c;
    c.length(1);
    c[0] = "in";
    Remote::Strings_var b;
    expect_malformed([&] { Remote::Strings_var r = e->t_strings(a, b.out(), c); });
    EXPECT_EQ(nullptr, b.ptr());
}

// What a client interceptor is shown of the exception a call ends with.
struct SeesException : PortableInterceptor::ClientRequestInterceptor {
    char *name() override { return string_dup("sees"); }
    void destroy() override {}
    void send_request(PortableInterceptor::ClientRequestInfo_ptr) override {}
    void send_poll(PortableInterceptor::ClientRequestInfo_ptr) override {}
    void receive_reply(PortableInterceptor::ClientRequestInfo_ptr) override
    {
        if (refuse_reply)
            throw NO_PERMISSION(9, COMPLETED_YES);
    }
    void receive_other(PortableInterceptor::ClientRequestInfo_ptr) override {}
    void receive_exception(PortableInterceptor::ClientRequestInfo_ptr ri) override
    {
        String_var id = ri->received_exception_id();
        Any_var a = ri->received_exception();
        TypeCode_var t = a->type();
        seen = std::string(id.in()) + " as " + t->id();
    }
    std::string seen;
    bool refuse_reply = false;
};

// Registered for one test.
struct Registered {
    explicit Registered(PortableInterceptor::ClientRequestInterceptor *i)
    {
        PInterceptor::PI::S_client_req_int_.push_back(i);
    }
    ~Registered() { PInterceptor::PI::S_client_req_int_.pop_back(); }
};

TEST_F(CraftedReply, ResultsAreGivenUpWhenAnInterceptorEndsTheCall)
{
    serve([](DataEncoder &ec) {
        ec.put_string("result");
        ec.put_string("out");
        ec.put_string("inout");
    });
    SeesException refuses;
    refuses.refuse_reply = true;
    Registered r(&refuses);
    String_var b, c = string_dup("in");
    try {
        String_var res = e->t_string("a", b.out(), c.inout());
        ADD_FAILURE() << "the call succeeded";
    } catch (const NO_PERMISSION &ex) {
        EXPECT_EQ(9u, ex.minor());
    }
    EXPECT_EQ(nullptr, b.in());
    EXPECT_EQ(nullptr, c.in());
}

TEST_F(CraftedReply, UserExceptionsTheStubCannotTakeReachInterceptorsAsUnknown)
{
    const char *const refused = "IDL:dova.test/Remote/Refused:1.0";
    const char *const unknown = "IDL:omg.org/CORBA/UNKNOWN:1.0";
    const struct {
        const char *what;
        const char *id;
        bool readable;
        const char *raised;  // by the stub, with its minor code
        ULong minor;
    } cases[] = {
        {"not declared", "IDL:dova.test/Remote/Other:1.0", true, unknown,
         DOVA::Minor::Unspecified},
        {"declared, its members cut short", refused, false, "IDL:omg.org/CORBA/MARSHAL:1.0",
         DOVA::Minor::CdrEndOfInput},
    };
    SeesException sees;
    Registered r(&sees);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        serve(
            [&](DataEncoder &ec) {
                ec.put_string(c.id);
                ec.put_long(13);
                if (c.readable)
                    ec.put_string("why");
            },
            1);
        sees.seen.clear();
        try {
            e->refuse(13);
            ADD_FAILURE() << "no exception";
        } catch (const SystemException &ex) {
            EXPECT_STREQ(c.raised, ex._repoid());
            EXPECT_EQ(c.minor, ex.minor());
        }
        EXPECT_EQ(std::string(c.id) + " as " + unknown, sees.seen);
    }
}

}  // namespace

// The DII reads a reply whose result announces more than it holds: the
// request's environment holds MARSHAL with the decoder's minor code.
TEST_F(CraftedReply, TheDiiSeesTheDecodersMinorCode)
{
    serve([](DataEncoder &ec) { cut_string(ec); });
    Request_var r = e->_request("t_string");
    r->add_in_arg() <<= "a";
    r->add_out_arg().replace(_tc_string, nullptr);
    String_var c = string_dup("c");
    r->add_inout_arg() <<= c.in();
    r->set_return_type(_tc_string);
    EXPECT_EQ(DOVA::Minor::CdrLengthPastInput, dovatest::dii_marshal(r.in()).minor);
}

// A user exception the DII request lists, whose members are cut short: the
// environment holds MARSHAL with the minor code the Any's reader named (the
// value is neither the id and members nor the members alone), not minor 0.
TEST_F(CraftedReply, TheDiiSeesTheDecodersMinorCodeOfAListedUserException)
{
    serve(
        [](DataEncoder &ec) {
            ec.put_string("IDL:dova.test/Remote/Refused:1.0");
            ec.put_long(13);  // the reason string is missing
        },
        1);
    Request_var r = e->_request("refuse");
    r->add_in_arg() <<= Long(13);
    r->exceptions()->add(Remote::_tc_Refused);
    EXPECT_EQ(DOVA::Minor::UnreadableExceptionInAny, dovatest::dii_marshal(r.in()).minor);
}
