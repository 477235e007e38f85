// Message layouts of the GIOP codec, version by version, and its readers'
// refusals and leniencies.
#include "giop_codec.h"
#include "giop_request.h"
#include "codeset.h"
#include "codeset_component.h"
#include "giop_fixture.h"

#include <dova/except.h>
#include <dova/minor.h>
#include <dova/principal.h>
#include <dova/dii.h>
#include <dova/static.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using namespace dovatest;
using CORBA::Buffer;
using CORBA::Octet;
using CORBA::ULong;
using DOVA::GIOPCodec;
using DOVA::GIOPInContext;
using DOVA::GIOPOutContext;

namespace {

// Little-endian octets with CDR alignment counted from the first one.
struct Wire {
    // Starts at the first octet of the GIOP header, so the 12 header octets count towards
    // alignment here, as they do in the messages compared with it.
    Octets o;
    // Adds zeros until the size is a multiple of n, and none if it already is: at 13 octets pad(4)
    // adds three, at 16 it adds nothing.
    Wire &pad(size_t n)
    {
        while (o.size() % n)
            o.push_back(0);
        return *this;
    }
    Wire &u8(Octet v)
    {
        o.push_back(v);
        return *this;
    }
    // Aligns first, then writes the low octet before the high one, so 0x0102 goes out as 02 01.
    Wire &u16(CORBA::UShort v)
    {
        pad(2);
        u8(Octet(v));
        return u8(Octet(v >> 8));
    }
    Wire &u32(ULong v)
    {
        pad(4);
        for (int i = 0; i < 4; ++i)
            u8(Octet(v >> (8 * i)));
        return *this;
    }
    Wire &raw(const std::string &s)
    {
        o.insert(o.end(), s.begin(), s.end());
        return *this;
    }
    // A CDR string counts its terminating zero: "ping" becomes the length 5, four letters and a
    // zero octet. Nothing is padded afterwards; the next aligned write does that.
    Wire &str(const std::string &s)
    {
        u32(ULong(s.size() + 1));
        raw(s);
        return u8(0);
    }
    // An octet sequence has no terminator, so "abc" becomes the length 3 and three octets. The
    // tests use it for object keys and for the data of service contexts.
    Wire &seq(const std::string &s)
    {
        u32(ULong(s.size()));
        return raw(s);
    }
    // After the magic come major 1, the minor, the flags octet and the message type. Flags 1 marks
    // the message as little-endian, which u16() and u32() rely on. The size at offset 8 stays zero
    // until done() fills it in.
    Wire &header(Octet minor, Octet type)
    {
        raw("GIOP").u8(1).u8(minor).u8(1).u8(type);
        return u32(0);
    }
    // Patches the size field once the message is complete.
    Octets done()
    {
        // GIOP's size field leaves out the 12 header octets, so a message of 50 octets announces
        // 38. A message with nothing but a header yields 0.
        ULong n = ULong(o.size() - 12);
        for (int i = 0; i < 4; ++i)
            o[8 + i] = Octet(n >> (8 * i));
        return o;
    }
};

Octets out_octets(GIOPOutContext &out)
{
    return octets(*out.buffer());
}

// Makes a heap buffer with its own copy of the octets. The tests hand it straight to a
// GIOPInContext and do not delete it themselves.
Buffer *message(const Octets &o)
{
    Buffer *b = new Buffer;
    b->put(o.data(), ULong(o.size()));
    return b;
}

// The code-set switch is shared by the whole process and one of these tests turns it off.
// Resetting it before and after keeps that from leaking into another test, also when an ASSERT
// leaves the test body early.
struct CodecTest : ::testing::Test {
    void SetUp() override { CORBA::Codeset::disable(false); }
    void TearDown() override { CORBA::Codeset::disable(false); }
};

}  // namespace

// ---------------------------------------------------------------- header

TEST_F(CodecTest, HeaderOfEveryVersionAndByteOrder)
{
    struct Case {
        // Major version in the high octet, minor in the low one: 0x0102 is GIOP 1.2.
        CORBA::UShort version;
        CORBA::ByteOrder bo;
        Octets expect;
    } cases[] = {
        {0x0100, CORBA::LittleEndian, {'G', 'I', 'O', 'P', 1, 0, 1, 5, 0, 0, 0, 0}},
        {0x0100, CORBA::BigEndian, {'G', 'I', 'O', 'P', 1, 0, 0, 5, 0, 0, 0, 0}},
        {0x0101, CORBA::LittleEndian, {'G', 'I', 'O', 'P', 1, 1, 1, 5, 0, 0, 0, 0}},
        {0x0102, CORBA::BigEndian, {'G', 'I', 'O', 'P', 1, 2, 0, 5, 0, 0, 0, 0}},
        // Above 1.2 the codec speaks 1.2.
        {0x0103, CORBA::LittleEndian, {'G', 'I', 'O', 'P', 1, 2, 1, 5, 0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version);
        GIOPCodec *codec = make_codec(c.version, c.bo);
        EXPECT_EQ(codec->header_length(), 12u);
        GIOPOutContext out(codec);
        ASSERT_TRUE(codec->put_close_msg(out));
        // CloseConnection is a header and nothing more, so the 12 octets compared here are the
        // whole message, with type 5 and size 0. The flags octet alone tells the two byte orders
        // apart.
        EXPECT_EQ(out_octets(out), c.expect);
        GIOPOutContext err(codec);
        ASSERT_TRUE(codec->put_error_msg(err));
        // Offset 7 holds the message type; 6 is MessageError.
        EXPECT_EQ(out_octets(err)[7], 6);
        DOVA::release(codec);
    }
}

TEST_F(CodecTest, HeaderReadingDowngradesAndRefuses)
{
    struct Case {
        CORBA::UShort codec;
        Octet major, minor;
        bool ok;
        // The codec's version once the header has been read. Reading can change it: a 1.2 codec
        // that meets a 1.0 header stays at 0x0100, while a refused header leaves it as it was.
        CORBA::UShort after;
    } cases[] = {
        {0x0102, 1, 0, true, 0x0100},   // older peer: adopted for good
        {0x0101, 1, 2, false, 0x0101},  // newer peer: refused
        {0x0102, 0, 9, true, 0x0102},   // major 0: read with our version
        {0x0102, 1, 2, true, 0x0102},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.minor));
        GIOPCodec *codec = make_codec(c.codec);
        Octets o = {'G', 'I', 'O', 'P', c.major, c.minor, 1, 5, 0, 0, 0, 0};
        GIOPInContext in(codec, message(o));
        GIOP::MsgType_1_1 t;
        ULong size;
        Octet flags;
        EXPECT_EQ(codec->check_header(in, t, size, flags), c.ok);
        EXPECT_EQ(codec->version(), c.after);
        if (c.ok) {
            EXPECT_EQ(t, GIOP::CloseConnection);
            EXPECT_EQ(in.buffer()->rpos(), 0u);  // check_header rewinds
        } else {
            EXPECT_EQ(in.refusal(), DOVA::Minor::GIOPBadHeader);
        }
        DOVA::release(codec);
    }
    GIOPCodec *codec = make_codec(0x0102);
    // Version, type and size are in order here, so the last letter of the magic is the one thing
    // that can cause the refusal. It gets the same code as a version the codec does not accept.
    Octets bad = {'G', 'I', 'O', 'X', 1, 2, 1, 5, 0, 0, 0, 0};
    GIOPInContext in(codec, message(bad));
    GIOP::MsgType_1_1 t;
    ULong size;
    Octet flags;
    EXPECT_FALSE(codec->get_header(in, t, size, flags));
    EXPECT_EQ(in.refusal(), DOVA::Minor::GIOPBadHeader);
    DOVA::release(codec);
}

// ---------------------------------------------------------------- requests

// A Request message read as a server reads it (header, then request):
// the request, or nil when either step refuses it.
static CORBA::ORBRequest *served_request(GIOPCodec *codec, const Octets &msg, ULong &id,
                                         CORBA::Boolean &resp, CORBA::Object_ptr target)
{
    // The context is destroyed on return, yet callers go on to read the operation name and the
    // arguments from the request. Whatever the request needs of the message has to outlive this
    // object.
    GIOPInContext in(codec, message(msg));
    GIOP::MsgType_1_1 t;
    ULong size;
    Octet flags;
    CORBA::ORBRequest *r = nullptr;
    CORBA::Principal pr;
    // The order matters: get_header moves past the 12 header octets, and get_invoke_request goes
    // on from there. If either fails the caller gets nil and must not use id or resp.
    if (!codec->get_header(in, t, size, flags) ||
        !codec->get_invoke_request(in, id, resp, target, r, &pr))
        return nullptr;
    return r;
}

TEST_F(CodecTest, RequestLayoutOfEachVersion)
{
    const Octets args = {0xAA, 0xBB};
    struct Case {
        CORBA::UShort version;
        Octets expect;
        // Offset of the first argument octet. For 1.0: 12 header, 16 after the context count, 20
        // after the id, 21 after the response flag, key length at 24, key to 31, name length at
        // 32, name to 41, principal at 44, arguments at 48. In 1.2 the contexts come last and the
        // body is aligned to 8, but 48 already is such a boundary, so pad(8) adds nothing.
        size_t args_at;
    } cases[] = {
        {0x0100,
         Wire().header(0, 0).u32(0).u32(7).u8(1).seq("abc").str("ping").u32(0).raw("\xAA\xBB").done(),
         48},
        {0x0101,
         Wire().header(1, 0).u32(0).u32(7).u8(1).u8(0).u8(0).u8(0).seq("abc").str("ping").u32(0)
             .raw("\xAA\xBB").done(),
         48},
        {0x0102,
         Wire().header(2, 0).u32(7).u8(3).u8(0).u8(0).u8(0).u16(0).seq("abc").str("ping").u32(0)
             .pad(8).raw("\xAA\xBB").done(),
         48},
    };
    CORBA::Object_var target = target_with_key("abc");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version);
        GIOPCodec *codec = make_codec(c.version);
        OctetRequest req("ping", args);
        GIOPOutContext out(codec);
        // Writes request id 7 with a reply expected. No principal is passed, and in the 1.0 and
        // 1.1 layouts that shows as a principal of length 0 before the arguments.
        ASSERT_TRUE(codec->put_invoke_request(out, 7, 1, target.in(), &req, nullptr));
        Octets got = out_octets(out);
        EXPECT_EQ(got, c.expect);
        EXPECT_EQ(got.size(), c.args_at + 2);

        // And back: the server side sees the same fields and the octets of
        // the arguments.
        ULong id;
        CORBA::Boolean resp;
        // The server's object starts with an empty IOR. Reading the request adds a profile that
        // carries the key, which is why get_profile(0) works further down.
        CORBA::Object_var obj = new CORBA::Object(new CORBA::IOR);
        CORBA::ORBRequest *r = served_request(codec, got, id, resp, obj.in());
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(id, 7u);
        EXPECT_TRUE(resp);
        EXPECT_STREQ(r->op_name(), "ping");
        auto *gr = static_cast<DOVA::GIOPRequest *>(r);
        // Encoding in the byte order the message came in leaves the argument octets as they were,
        // so they can be compared directly with what the client put in.
        DOVA::CDREncoder raw(new Buffer, true, gr->input_byteorder());
        ASSERT_TRUE(r->get_in_args(&raw));
        EXPECT_EQ(octets(*raw.buffer()), args);
        CORBA::Long klen;
        const Octet *key = obj->_ior()->get_profile(0)->objectkey(klen);
        // The key is a pointer and a length with no terminating zero, so the string has to be
        // built with klen.
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(key), size_t(klen)), "abc");
        CORBA::release(r);
        DOVA::release(codec);
    }
}

// The operation's name reaches the request whichever reader took the
// header: the quick one leaves it in the message, the general one (a
// CodeSets context, versions before 1.2) in the header's string.
TEST_F(CodecTest, OperationNameOfEachReader)
{
    // Lengths 1, 15, 16 and 71. With the terminating zero the second fills 16 octets exactly and
    // the third needs 17. The differing last letter of the long name would show a lost tail.
    const std::string names[] = {"x", "fifteen_chars__", "sixteen_chars___",
                                 std::string(70, 'o') + "p"};
    // ISO 8859-1 and UTF-16, in a big-endian encapsulation.
    const std::string codesets("\0\0\0\0\0\1\0\1\0\1\1\x09", 12);
    struct Case {
        const char *name;
        CORBA::UShort version;
        bool codeset_context;
    } cases[] = {
        {"1.0", 0x0100, false},
        {"1.2 quick", 0x0102, false},
        {"1.2 with a CodeSets context", 0x0102, true},
    };
    for (const Case &c : cases) {
        for (const std::string &op : names) {
            SCOPED_TRACE(std::string(c.name) + " " + op);
            Wire w;
            if (c.version == 0x0100) {
                w.header(0, 0).u32(0).u32(5).u8(1).seq("abc").str(op).u32(0);
            } else {
                w.header(2, 0).u32(5).u8(3).u8(0).u8(0).u8(0).u16(0).seq("abc").str(op);
                // seq() announces 12 octets: byte-order octet 0, three octets of padding,
                // 0x00010001 and 0x00010109. They are big-endian although the message around them
                // is little-endian, so the reader has to follow the encapsulation's own order.
                if (c.codeset_context)
                    w.u32(1).u32(IOP::CodeSets).seq(codesets);
                else
                    w.u32(0);
            }
            // A fresh codec for each name, since a codec keeps its version and its code sets from
            // one message to the next and an earlier round could otherwise decide which reader is
            // used.
            GIOPCodec *codec = make_codec(c.version);
            ULong id;
            CORBA::Boolean resp;
            CORBA::Object_var obj = new CORBA::Object(new CORBA::IOR);
            CORBA::ORBRequest *r = served_request(codec, w.done(), id, resp, obj.in());
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(id, 5u);
            // The context that read the message is gone by now, so this also shows that the name
            // outlives it.
            EXPECT_EQ(std::string(r->op_name()), op);
            CORBA::release(r);
            DOVA::release(codec);
        }
    }
}

TEST_F(CodecTest, TargetAddressForms)
{
    CORBA::Object_var target = target_with_key("k1");
    // The three target address forms of GIOP 1.2: the bare object key, one tagged profile, and a
    // whole reference with the index of the profile chosen. Whichever is sent, the server must end
    // up with the same key in its first profile.
    for (CORBA::Short disp : {0, 1, 2}) {
        SCOPED_TRACE(disp);
        // The form is a setting of the reference's IOR, not an argument of the call, and it stays
        // there until the next round overwrites it.
        target->_ior()->addressing_disposition(disp);
        GIOPCodec *codec = make_codec(0x0102);
        OctetRequest req("op");
        GIOPOutContext out(codec);
        ASSERT_TRUE(codec->put_invoke_request(out, 1, 1, target.in(), &req, nullptr));
        Octets got = out_octets(out);
        // 12 header octets, 4 of request id, 1 of flags and 3 reserved put the disposition at 20.
        // Its low octet comes first, so this one octet holds the value.
        EXPECT_EQ(got[20], Octet(disp));  // the short after id, flags, reserved
        GIOPInContext in(codec, message(got));
        GIOP::MsgType_1_1 t;
        ULong size, id;
        Octet flags;
        CORBA::Boolean resp;
        CORBA::ORBRequest *r = nullptr;
        ASSERT_TRUE(codec->get_header(in, t, size, flags));
        CORBA::Object_var obj = new CORBA::Object(new CORBA::IOR);
        ASSERT_TRUE(codec->get_invoke_request(in, id, resp, obj.in(), r, nullptr));
        CORBA::Long klen = 0;
        ASSERT_GE(obj->_ior()->profile_count(), 1u);
        const Octet *key = obj->_ior()->get_profile(0)->objectkey(klen);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(key), size_t(klen)), "k1");
        CORBA::release(r);
        DOVA::release(codec);
    }
    // A disposition no peer may send is refused, named.
    GIOPCodec *codec = make_codec(0x0102);
    // The message ends right after disposition 7. The expected refusal names the addressing, so
    // the reader must reject the value before it tries to read an address.
    Octets bad = Wire().header(2, 0).u32(1).u8(3).u8(0).u8(0).u8(0).u16(7).done();
    GIOPInContext in(codec, message(bad));
    GIOP::MsgType_1_1 t;
    ULong size;
    Octet flags;
    ASSERT_TRUE(codec->get_header(in, t, size, flags));
    DOVA::GIOPRequestHeader h;
    EXPECT_FALSE(codec->get_request_header(in, h));
    EXPECT_EQ(in.refusal(), DOVA::Minor::GIOPBadAddressing);
    DOVA::release(codec);
}

// Empty 1.2 bodies without padding, and SYNC_WITH_SERVER response flags,
// were once refused or treated as one-way.
TEST_F(CodecTest, LenientRequestReading)
{
    struct Case {
        Octet flags;
        bool padded;
        // Flags 0 is the one value here that means no reply. Values 1, 2 and 3 must each count as
        // expecting one, so a test for 3 alone would turn two of these requests into one-way
        // calls.
        bool expects_reply;
    } cases[] = {{3, false, true}, {1, false, true}, {0, true, false}, {2, true, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.flags));
        Wire w;
        // The disposition ends at 22, the key at 29, the name at 39 and the empty context list at
        // 44. A body would start at 48. The unpadded message stops at 44, four octets before a
        // position the reader might otherwise insist on.
        w.header(2, 0).u32(9).u8(c.flags).u8(0).u8(0).u8(0).u16(0).seq("k").str("op").u32(0);
        if (c.padded)
            w.pad(8);
        Octets o = w.done();
        GIOPCodec *codec = make_codec(0x0102);
        GIOPInContext in(codec, message(o));
        GIOP::MsgType_1_1 t;
        ULong size;
        Octet flags;
        ASSERT_TRUE(codec->get_header(in, t, size, flags));
        DOVA::GIOPRequestHeader h;
        ASSERT_TRUE(codec->get_request_header(in, h));
        EXPECT_EQ(h.request_id, 9u);
        EXPECT_EQ(bool(h.response_expected), c.expects_reply);
        EXPECT_EQ(h.operation, "op");
        DOVA::release(codec);
    }
}

// ---------------------------------------------------------------- replies

TEST_F(CodecTest, ReplyStatusesRoundTrip)
{
    CORBA::Object_var fwd = target_with_key("fwd");
    struct Case {
        CORBA::UShort version;
        GIOP::ReplyStatusType_1_2 status;
        // Whether the reader takes the status, not the writer. The writer must write each of
        // these, so the two false rows test how a 1.0 or 1.1 reader treats a status that came in
        // with 1.2.
        bool ok;
        ULong refusal;
    } cases[] = {
        {0x0100, GIOP::NO_EXCEPTION, true, 0},
        {0x0101, GIOP::USER_EXCEPTION, true, 0},
        {0x0102, GIOP::SYSTEM_EXCEPTION, true, 0},
        {0x0102, GIOP::LOCATION_FORWARD, true, 0},
        {0x0102, GIOP::LOCATION_FORWARD_PERM, true, 0},
        {0x0101, GIOP::LOCATION_FORWARD_PERM, false, DOVA::Minor::GIOPBadStatus},
        {0x0102, GIOP::NEEDS_ADDRESSING_MODE, true, 0},
        {0x0100, GIOP::NEEDS_ADDRESSING_MODE, false, DOVA::Minor::GIOPBadStatus},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.version << " " << c.status);
        GIOPCodec *writer = make_codec(c.version);
        OctetRequest req("op", {}, {1, 2, 3, 4});
        GIOPOutContext out(writer);
        // The third and fourth octet lists of the request are not both used here: the empty one
        // stands for the arguments, 1 to 4 for the results. The last argument, 2, is the
        // disposition that a NEEDS_ADDRESSING_MODE reply carries and that is checked below.
        ASSERT_TRUE(writer->put_invoke_reply(out, 5, c.status, fwd.in(), &req, 2));
        Octets got = out_octets(out);
        GIOPCodec *reader = make_codec(c.version);
        GIOPInContext in(reader, message(got));
        GIOP::MsgType_1_1 t;
        ULong size, id;
        Octet flags;
        ASSERT_TRUE(reader->get_header(in, t, size, flags));
        EXPECT_EQ(t, GIOP::Reply);
        GIOP::ReplyStatusType_1_2 st;
        IOP::ServiceContextList ctx;
        // A reply is read in two steps. This one takes the id, the status and the contexts;
        // get_invoke_reply2 then uses the status to decide what the body holds, so it must be
        // given the values read here.
        bool ok = reader->get_invoke_reply1(in, id, st, ctx);
        EXPECT_EQ(ok, c.ok);
        if (!ok) {
            EXPECT_EQ(in.refusal(), c.refusal);
        } else {
            EXPECT_EQ(id, 5u);
            EXPECT_EQ(st, c.status);
            OctetRequest back("op");
            CORBA::Object_ptr f = nullptr;
            GIOP::AddressingDisposition disp = 0;
            ASSERT_TRUE(reader->get_invoke_reply2(in, id, st, f, &back, disp, ctx));
            // The first three statuses, 0 to 2, have a body that goes into the request, as results
            // or as an exception. The later ones carry a reference or a disposition and leave the
            // request alone.
            if (st <= GIOP::SYSTEM_EXCEPTION) {
                EXPECT_EQ(back.got, Octets({1, 2, 3, 4}));
                EXPECT_EQ(back.is_except, st != GIOP::NO_EXCEPTION);
                // Read once, into the request: it may take the storage,
                // and nothing after it may.
                EXPECT_TRUE(back.lendable);
                EXPECT_FALSE(in.dc()->buffer()->lendable());
            } else if (st == GIOP::NEEDS_ADDRESSING_MODE) {
                EXPECT_EQ(disp, 2);
            } else {
                ASSERT_NE(f, nullptr);
                CORBA::Long klen;
                // Found by its tag rather than by its index, so the check does not depend on the
                // order of profiles in the forwarded reference. The key is "fwd", hence 3.
                f->_ior()->profile(CORBA::IORProfile::TAG_INTERNET_IOP)->objectkey(klen);
                EXPECT_EQ(klen, 3);
            }
            // f is nil unless the reply was a forward. CORBA::release accepts nil, so no case
            // distinction is needed.
            CORBA::release(f);
        }
        DOVA::release(reader);
        DOVA::release(writer);
    }
}

TEST_F(CodecTest, EmptyReplyBodyWithoutPaddingIsAccepted)
{
    // Request id, status, no contexts: ends at offset 24, a boundary of 8
    // already; one context of 1 octet ends at 33 with no padding after.
    Octets o = Wire().header(2, 1).u32(4).u32(0).u32(1).u32(77).seq("x").done();
    GIOPCodec *codec = make_codec(0x0102);
    GIOPInContext in(codec, message(o));
    GIOP::MsgType_1_1 t;
    ULong size, id;
    Octet flags;
    ASSERT_TRUE(codec->get_header(in, t, size, flags));
    GIOP::ReplyStatusType_1_2 st;
    IOP::ServiceContextList ctx;
    // The next boundary of 8 after 33 is 40, seven octets beyond the end of the message. The
    // reader must not treat that missing padding as a truncated message when there is no body to
    // align.
    ASSERT_TRUE(codec->get_invoke_reply1(in, id, st, ctx));
    ASSERT_EQ(ctx.length(), 1u);
    EXPECT_EQ(ctx[0].context_id, 77u);
    DOVA::release(codec);
}

// ---------------------------------------------------------------- other kinds

TEST_F(CodecTest, CancelLocateCloseAndErrorLayouts)
{
    CORBA::Object_var target = target_with_key("abc");
    for (CORBA::UShort v : {0x0100, 0x0101, 0x0102}) {
        SCOPED_TRACE(v);
        const Octet minor = Octet(v & 0xff);
        GIOPCodec *codec = make_codec(v);
        GIOPOutContext cancel(codec);
        ASSERT_TRUE(codec->put_cancel_request(cancel, 3));
        // The body is just the request id, so the size field says 4 in each version.
        EXPECT_EQ(out_octets(cancel), Wire().header(minor, 2).u32(3).done());

        GIOPOutContext loc(codec);
        ASSERT_TRUE(codec->put_locate_request(loc, 4, target.in()));
        Wire lw;
        lw.header(minor, 3).u32(4);
        if (v == 0x0102)
            lw.u16(0);
        // In 1.2 a disposition stands before the key. It ends at offset 18 and seq() pads to 20
        // before the key's length; in 1.0 and 1.1 the length follows the id at 16.
        EXPECT_EQ(out_octets(loc), lw.seq("abc").done());

        GIOPInContext in(codec, message(out_octets(loc)));
        GIOP::MsgType_1_1 t;
        ULong size, id;
        Octet flags;
        ASSERT_TRUE(codec->get_header(in, t, size, flags));
        CORBA::Object_var obj = new CORBA::Object(new CORBA::IOR);
        ASSERT_TRUE(codec->get_locate_request(in, id, obj.in()));
        EXPECT_EQ(id, 4u);
        // The object began with no profiles, so the one counted here was made from the key in the
        // message.
        EXPECT_EQ(obj->_ior()->profile_count(), 1u);

        GIOPOutContext here(codec);
        ASSERT_TRUE(codec->put_locate_reply(here, 4, GIOP::OBJECT_HERE, nullptr, 0));
        // Status 1 is OBJECT_HERE. It has no body, so the nil reference passed in leaves no trace
        // on the wire.
        EXPECT_EQ(out_octets(here), Wire().header(minor, 4).u32(4).u32(1).done());
        DOVA::release(codec);
    }
}

// A LocateReply with a system exception once failed to read; the
// exception is handed back, at once or at the next 8-octet boundary.
TEST_F(CodecTest, LocateReplyCarriesSystemException)
{
    GIOPCodec *codec = make_codec(0x0102);
    GIOPOutContext out(codec);
    CORBA::OBJECT_NOT_EXIST ex(3, CORBA::COMPLETED_NO);
    ASSERT_TRUE(codec->put_locate_reply_exception(out, 8, ex));
    Octets direct = out_octets(out);
    // Id and status end at offset 20, and pad(8) moves the exception to 24. The body is the
    // repository id, minor 3 and completion status 1, which is COMPLETED_NO. Both forms must give
    // the same exception.
    Octets aligned = Wire().header(2, 4).u32(8).u32(4).pad(8)
                         .str("IDL:omg.org/CORBA/OBJECT_NOT_EXIST:1.0").u32(3).u32(1).done();
    for (const Octets &o : {direct, aligned}) {
        GIOPInContext in(codec, message(o));
        GIOP::MsgType_1_1 t;
        ULong size, id;
        Octet flags;
        ASSERT_TRUE(codec->get_header(in, t, size, flags));
        GIOP::LocateStatusType_1_2 st;
        CORBA::Object_ptr fwd;
        GIOP::AddressingDisposition disp;
        CORBA::SystemException *got = nullptr;
        ASSERT_TRUE(codec->get_locate_reply(in, id, st, fwd, disp, got));
        EXPECT_EQ(st, GIOP::LOC_SYSTEM_EXCEPTION);
        ASSERT_NE(got, nullptr);
        EXPECT_STREQ(got->_repoid(), "IDL:omg.org/CORBA/OBJECT_NOT_EXIST:1.0");
        EXPECT_EQ(got->minor(), 3u);
        EXPECT_EQ(got->completed(), CORBA::COMPLETED_NO);
        // get_locate_reply makes the exception and leaves it to the caller to delete.
        delete got;
    }
    DOVA::release(codec);
}

TEST_F(CodecTest, BindRequestAndReply)
{
    for (CORBA::UShort v : {0x0100, 0x0101, 0x0102}) {
        SCOPED_TRACE(v);
        GIOPCodec *codec = make_codec(v);
        CORBA::ObjectTag tag;
        tag.length(2);
        tag[0] = 't';
        tag[1] = 'g';
        GIOPOutContext out(codec);
        // A bind travels as an ordinary Request with the operation "_bind" and an empty key. That
        // is why the general request reader takes its header, and get_bind_request is left with
        // just the repository id and the tag.
        ASSERT_TRUE(codec->put_bind_request(out, 11, "IDL:X:1.0", tag));
        GIOPInContext in(codec, message(out_octets(out)));
        GIOP::MsgType_1_1 t;
        ULong size;
        Octet flags;
        ASSERT_TRUE(codec->get_header(in, t, size, flags));
        DOVA::GIOPRequestHeader h;
        ASSERT_TRUE(codec->get_request_header(in, h));
        EXPECT_EQ(h.operation, "_bind");
        EXPECT_EQ(h.request_id, 11u);
        EXPECT_EQ(h.key_len, 0u);
        EXPECT_EQ(h.contexts.length(), 0u);
        if (v < 0x0102) {
            // get_request_header stops before the principal, which 1.0 and 1.1 place between the
            // operation name and the body. An empty one is a length of zero, four octets; without
            // the skip they would be read as the start of the repository id.
            ASSERT_TRUE(in.buffer()->rseek_rel(4));  // the empty principal
        }
        CORBA::String_var repoid;
        CORBA::ObjectTag back;
        ASSERT_TRUE(codec->get_bind_request(in, repoid.out(), back));
        EXPECT_STREQ(repoid.in(), "IDL:X:1.0");
        ASSERT_EQ(back.length(), 2u);
        EXPECT_EQ(back[1], 'g');

        GIOPOutContext rep(codec);
        ASSERT_TRUE(codec->put_bind_reply(rep, 11, GIOP::UNKNOWN_OBJECT, nullptr));
        GIOPInContext rin(codec, message(out_octets(rep)));
        // The reply, too, is an ordinary Reply: its header and contexts go through the usual
        // steps, and get_bind_reply finds the locate status in the body.
        ASSERT_TRUE(codec->get_header(rin, t, size, flags));
        ULong id;
        GIOP::ReplyStatusType_1_2 st;
        IOP::ServiceContextList ctx;
        ASSERT_TRUE(codec->get_invoke_reply1(rin, id, st, ctx));
        GIOP::LocateStatusType_1_2 ls;
        // Deliberately neither nil nor a real object: it proves that get_bind_reply sets the
        // pointer to nil itself when the status is UNKNOWN_OBJECT. It must not be followed or
        // released before that.
        CORBA::Object_ptr obj = reinterpret_cast<CORBA::Object_ptr>(1);
        ASSERT_TRUE(codec->get_bind_reply(rin, ls, obj));
        EXPECT_EQ(ls, GIOP::UNKNOWN_OBJECT);
        EXPECT_EQ(obj, nullptr);
        DOVA::release(codec);
    }
}

// Each codec makes the references it reads with the ORB it was handed, so
// two ORBs' connections never share one; reading one makes no process ORB.
TEST_F(CodecTest, ReferencesAreMadeByTheCodecsOwnOrb)
{
    int argc = 0;
    CORBA::ORB_var orbs[] = {new CORBA::ORB(argc, nullptr, ""), new CORBA::ORB(argc, nullptr, "")};
    CORBA::Object_var there = target_with_key("fwd");
    // Another test in the same process may already have made this ORB. The check at the end means
    // something only if it was absent here, so the answer is remembered. FALSE asks for a lookup
    // that creates nothing.
    const bool none_before = CORBA::ORB_instance("dova-local-orb", CORBA::FALSE) == nullptr;
    enum Kind { Forward, Bind };
    for (Kind kind : {Forward, Bind}) {
        for (CORBA::ORB_var &orb : orbs) {
            SCOPED_TRACE(testing::Message() << (kind == Forward ? "forward" : "bind"));
            GIOPCodec *codec = make_codec(0x0102, CORBA::LittleEndian, orb.in());
            EXPECT_EQ(codec->orb(), orb.in());
            OctetRequest req("op");
            GIOPOutContext out(codec);
            // The two paths on which a codec reads a reference out of a reply: as the target of a
            // forward, and as the object found by a bind.
            ASSERT_TRUE(kind == Forward
                            ? codec->put_invoke_reply(out, 7, GIOP::LOCATION_FORWARD, there.in(),
                                                      &req, 0)
                            : codec->put_bind_reply(out, 7, GIOP::OBJECT_HERE, there.in()));
            GIOPInContext in(codec, message(out_octets(out)));
            GIOP::MsgType_1_1 t;
            ULong size, id;
            Octet flags;
            GIOP::ReplyStatusType_1_2 st;
            IOP::ServiceContextList ctx;
            ASSERT_TRUE(codec->get_header(in, t, size, flags));
            ASSERT_TRUE(codec->get_invoke_reply1(in, id, st, ctx));
            CORBA::Object_ptr got = nullptr;
            if (kind == Forward) {
                GIOP::AddressingDisposition disp = 0;
                ASSERT_TRUE(codec->get_invoke_reply2(in, id, st, got, &req, disp, ctx));
            } else {
                GIOP::LocateStatusType_1_2 ls;
                ASSERT_TRUE(codec->get_bind_reply(in, ls, got));
            }
            // The reader hands over a reference the caller must release; the _var does so at the
            // end of the round.
            CORBA::Object_var obj = got;
            ASSERT_NE(obj.in(), nullptr);
            EXPECT_EQ(obj->_orbnc(), orb.in());
            DOVA::release(codec);
        }
    }
    if (none_before) {
        EXPECT_EQ(CORBA::ORB_instance("dova-local-orb", CORBA::FALSE), nullptr);
    }
}

TEST_F(CodecTest, FragmentHeader)
{
    GIOPCodec *c11 = make_codec(0x0101);
    GIOPInContext in11(c11, message(Wire().header(1, 7).done()));
    ULong id = 0;
    // Starts true so that the 1.1 reader has to clear it. A 1.1 fragment has no id after its
    // header, and one that left the flag alone would fail here.
    bool has_id = true;
    EXPECT_TRUE(c11->get_fragment_header(in11, id, has_id));
    EXPECT_FALSE(has_id);
    GIOPCodec *c12 = make_codec(0x0102);
    GIOPInContext in12(c12, message(Wire().header(2, 7).u32(42).done()));
    GIOP::MsgType_1_1 t;
    ULong size;
    Octet flags;
    // From 1.2 on the request id follows the 12 header octets, so the header must be read first to
    // bring the position to it.
    ASSERT_TRUE(c12->get_header(in12, t, size, flags));
    EXPECT_TRUE(c12->get_fragment_header(in12, id, has_id));
    EXPECT_TRUE(has_id);
    EXPECT_EQ(id, 42u);
    DOVA::release(c11);
    DOVA::release(c12);
}

// ---------------------------------------------------------------- code sets

TEST_F(CodecTest, CodeSetsContextOnFirstRequestOnly)
{
    CORBA::Object_var target = target_with_key("k");
    GIOPCodec *codec = make_codec(0x0102);
    ASSERT_TRUE(codec->setup_codeset_ids(target.in()));
    ASSERT_NE(codec->converter(), nullptr);
    // A LocateRequest before it does not count.
    GIOPOutContext loc(codec);
    ASSERT_TRUE(codec->put_locate_request(loc, 1, target.in()));
    EXPECT_FALSE(codec->codeset_context_sent());

    Octets first, second;
    // Same codec, same id, same arguments: the one thing that changes between the rounds is that
    // the codec has sent its CodeSets context, so the difference in size comes from that.
    for (Octets *o : {&first, &second}) {
        OctetRequest req("op");
        GIOPOutContext out(codec);
        ASSERT_TRUE(codec->put_invoke_request(out, 2, 1, target.in(), &req, nullptr));
        *o = out_octets(out);
    }
    EXPECT_TRUE(codec->codeset_context_sent());
    // The second one is the first without the 24 octets of the context
    // (id, length, 12-octet encapsulation) and its alignment.
    EXPECT_GT(first.size(), second.size());

    // The server takes the ids from it and hands on a list without it.
    GIOPCodec *server = make_codec(0x0102);
    // The server is a codec of its own and has no code sets yet. What it knows afterwards it can
    // have learnt only from the first message.
    GIOPInContext in(server, message(first));
    GIOP::MsgType_1_1 t;
    ULong size;
    Octet flags;
    ASSERT_TRUE(server->get_header(in, t, size, flags));
    DOVA::GIOPRequestHeader h;
    ASSERT_TRUE(server->get_request_header(in, h));
    // The flag and the list must be looked at together: the reader removes the context from the
    // list, so the flag is what remains to show that it was there.
    EXPECT_TRUE(h.codeset_context);
    EXPECT_EQ(h.contexts.length(), 0u);
    EXPECT_EQ(server->tcs_c(), CORBA::Codeset::ISO8859_1);
    EXPECT_EQ(server->tcs_w(), CORBA::Codeset::UTF16);
    ASSERT_NE(server->converter(), nullptr);
    DOVA::release(server);
    DOVA::release(codec);
}

TEST_F(CodecTest, DisabledCodeSetsSendNoContextAndBuildNoCoder)
{
    CORBA::Codeset::disable(true);
    CORBA::Object_var target = target_with_key("k");
    GIOPCodec *codec = make_codec(0x0102);
    // Having the code sets switched off is no error: setup succeeds and simply leaves the codec
    // without a converter. Code that uses converter() therefore has to expect null even after a
    // successful setup.
    ASSERT_TRUE(codec->setup_codeset_ids(target.in()));
    EXPECT_EQ(codec->converter(), nullptr);
    OctetRequest req("op");
    GIOPOutContext out(codec);
    ASSERT_TRUE(codec->put_invoke_request(out, 2, 1, target.in(), &req, nullptr));
    GIOPCodec *server = make_codec(0x0102);
    GIOPInContext in(server, message(out_octets(out)));
    GIOP::MsgType_1_1 t;
    ULong size;
    Octet flags;
    ASSERT_TRUE(server->get_header(in, t, size, flags));
    DOVA::GIOPRequestHeader h;
    ASSERT_TRUE(server->get_request_header(in, h));
    // The switch covers the whole process, so the server codec works under it too. The flag,
    // though, reports what came in the message, and here it shows that the client sent no context.
    EXPECT_FALSE(h.codeset_context);
    EXPECT_EQ(server->converter(), nullptr);
    DOVA::release(server);
    DOVA::release(codec);
}

TEST_F(CodecTest, ServerRefusesCodeSetsItCannotConvert)
{
    // TCS-C 0x00030001 (JIS X0201) has no conversion from ISO 8859-1.
    Octets o = Wire().header(2, 0).u32(1).u8(3).u8(0).u8(0).u8(0).u16(0).seq("k").str("op")
                   .u32(1).u32(1).u32(12).u8(1).u8(0).u8(0).u8(0).u32(0x00030001).u32(0x00010109)
                   .pad(8).done();
    GIOPCodec *server = make_codec(0x0102);
    GIOPInContext in(server, message(o));
    GIOP::MsgType_1_1 t;
    ULong size;
    Octet flags;
    ASSERT_TRUE(server->get_header(in, t, size, flags));
    DOVA::GIOPRequestHeader h;
    // The context is well formed: id 1, 12 octets, byte-order octet 1 for little-endian, then the
    // two sets. The wide one is the UTF-16 id the other tests accept, so the char set is what
    // makes the reader refuse.
    EXPECT_FALSE(server->get_request_header(in, h));
    EXPECT_EQ(in.refusal(), DOVA::Minor::GIOPCodeSetRefused);
    EXPECT_EQ(server->converter(), nullptr);
    DOVA::release(server);
}

// A wide string on a GIOP 1.1 connection was once dropped from the
// message while the call went on as if it had been sent.
TEST_F(CodecTest, UnmarshallableArgumentFailsTheMessage)
{
    CORBA::Object_var target = target_with_key("k");
    GIOPCodec *codec = make_codec(0x0101);
    ASSERT_TRUE(codec->setup_codeset_ids(target.in()));
    OctetRequest req("op");
    // req.wide holds a pointer to this array, not a copy, and the array is used again for the
    // reply below.
    static const CORBA::WChar wide[] = {'w', 'i', 0};
    req.wide = wide;
    GIOPOutContext out(codec);
    // The writer does not throw. It returns false and the encoder keeps the reason until
    // raise_failure turns it into an exception, so a caller that ignores the result would send an
    // incomplete message.
    EXPECT_FALSE(codec->put_invoke_request(out, 2, 1, target.in(), &req, nullptr));
    ASSERT_TRUE(out.ec()->failed());
    try {
        // The completion status comes from the caller, since the encoder cannot know how far the
        // call got. The minor code comes from the recorded failure.
        out.ec()->raise_failure(CORBA::COMPLETED_NO);
        FAIL() << "no exception";
    } catch (const CORBA::MARSHAL &m) {
        EXPECT_EQ(m.minor(), DOVA::Minor::WCharWithoutCodeSet);
        EXPECT_EQ(m.completed(), CORBA::COMPLETED_NO);
    }
    // The same on a reply.
    GIOPOutContext rep(codec);
    // A server writing results meets the same limit, and the failure is kept in that context's own
    // encoder.
    EXPECT_FALSE(codec->put_invoke_reply(rep, 2, GIOP::NO_EXCEPTION, nullptr, &req, 0));
    EXPECT_TRUE(rep.ec()->failed());
    DOVA::release(codec);
}

// A char whose transmission form takes two octets once went out as its
// first octet.
TEST_F(CodecTest, MultiOctetCharIsRefused)
{
    DOVA::GIOP_1_1_CodeSetCoder coder(CORBA::Codeset::UTF8);
    ASSERT_TRUE(coder.isok());
    // The last argument tells the encoder that the coder is not its own: it lives on the stack
    // here, while the new Buffer before it is handed over.
    DOVA::CDREncoder ec(new Buffer, true, CORBA::LittleEndian, &coder, false);
    ec.put_char(CORBA::Char(0xE9));
    // 0xE9 needs two octets in UTF-8, C3 A9, but a CDR char of this kind has room for one. Nothing
    // may have been written, not even the first of them.
    EXPECT_EQ(ec.buffer()->length(), 0u);
    try {
        ec.raise_failure(CORBA::COMPLETED_NO);
        FAIL() << "no exception";
    } catch (const CORBA::DATA_CONVERSION &d) {
        EXPECT_EQ(d.minor(), DOVA::Minor::CharNotInCodeSet);
    }
    // Strings keep their line ends.
    ec.clear_failure();
    // The string must start at offset 0 to match a fresh Wire, and the earlier failure must be
    // gone, or it would be taken for one of the string's.
    ec.buffer()->reset();
    ec.put_string("a\nb\r\n");
    EXPECT_EQ(octets(*ec.buffer()), Wire().str("a\nb\r\n").o);
}

TEST_F(CodecTest, ReplyOffsetOfGiopRequest)
{
    // 1.0, one service context of 5 octets: 12 + 4 + 4 + 4 + 5 + 3 + 4 + 4.
    GIOPCodec *codec = make_codec(0x0100);
    Octets o = Wire().header(0, 0).u32(1).u32(9).seq("12345").u32(1).u8(1).seq("k")
                   .str("op").u32(0).done();
    // On the heap so that it can be deleted below, before the request is used: the context list
    // and the reply offset must come from what the request keeps itself.
    GIOPInContext *in = new GIOPInContext(codec, message(o));
    GIOP::MsgType_1_1 t;
    ULong size, id;
    Octet flags;
    ASSERT_TRUE(codec->get_header(*in, t, size, flags));
    CORBA::Boolean resp;
    CORBA::ORBRequest *r = nullptr;
    // Neither a target object nor a place for the principal is given, so the reader has to get
    // past both fields in the message without storing them.
    ASSERT_TRUE(codec->get_invoke_request(*in, id, resp, nullptr, r, nullptr));
    delete in;
    ASSERT_EQ(r->context()->length(), 1u);
    CORBA::UNKNOWN ex(1, CORBA::COMPLETED_MAYBE);
    r->set_out_args(&ex);
    // The reply repeats the request's context, and in 1.0 that comes first: 12 for the header, 4
    // each for the count, the context id and its length, 5 of data, 3 of padding, then 4 each for
    // the request id and the status. The exception starts at 40.
    EXPECT_EQ(static_cast<DOVA::GIOPRequest *>(r)->result_start(), 40u);
    CORBA::release(r);
    DOVA::release(codec);
}

// One switch, one handler per kind; a kind nobody knows is refused with a
// name, never asserted.
TEST_F(CodecTest, DispatchCallsOneHandlerPerKind)
{
    // Records which handler ran and returns true, so a false result of dispatch can come only from
    // the codec itself.
    struct Handler : DOVA::GIOPHandler {
        std::vector<int> seen;
        bool note(int k)
        {
            seen.push_back(k);
            return true;
        }
        bool handle_request(GIOPInContext &) override { return note(0); }
        bool handle_reply(GIOPInContext &) override { return note(1); }
        bool handle_cancel_request(GIOPInContext &) override { return note(2); }
        bool handle_locate_request(GIOPInContext &) override { return note(3); }
        bool handle_locate_reply(GIOPInContext &) override { return note(4); }
        bool handle_close_connection(GIOPInContext &) override { return note(5); }
        bool handle_message_error(GIOPInContext &) override { return note(6); }
        bool handle_fragment(GIOPInContext &) override { return note(7); }
    } h;
    GIOPCodec *codec = make_codec(0x0102);
    for (Octet k = 0; k <= 8; ++k) {
        // A header with no body is enough, which shows that dispatch picks the handler by message
        // type and leaves the body to it.
        GIOPInContext in(codec, message(Wire().header(2, k).done()));
        EXPECT_EQ(codec->dispatch(in, h), k < 8);
        if (k == 8) {
            EXPECT_EQ(in.refusal(), DOVA::Minor::GIOPUnknownMessage);
        }
    }
    // The exact list proves one call per kind, in order, and that kind 8 reached no handler at
    // all.
    EXPECT_EQ(h.seen, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    DOVA::release(codec);
}

// Message storage is reused across calls of a connection, within bounds:
// a few buffers, the largest kept, never more than KeepMax octets
// together, and each one comes back empty.
TEST(GIOPCodecSpares, KeptWithinTheBoundAndHandedOutEmpty)
{
    GIOPCodec *codec = make_codec(0x0102);
    // Just over half the bound, so that one such buffer may be kept and two may not: with a bound
    // of 100 it would be 51, and two make 102.
    const ULong big = ULong(GIOPCodec::KeepMax) / 2 + 1;
    Buffer *a = codec->spare_buffer();
    a->resize(big);
    a->put(Octet(1));
    // Leaves the buffer in gathering mode, with one octet written, so that the checks below can
    // tell whether recycling clears both the content and the mode.
    a->gather(64);
    // Once recycled, a belongs to the codec and must not be used. The address of its storage is
    // noted first, to recognise it when it comes back.
    const Octet *storage = a->buffer();
    codec->recycle(a);
    Buffer *again = codec->spare_buffer();
    EXPECT_EQ(again->buffer(), storage);  // the same storage, not a fresh one
    EXPECT_EQ(again->length(), 0u);
    EXPECT_EQ(again->wpos(), 0u);
    EXPECT_FALSE(again->gathering());

    // Two of more than half the bound: only one is kept.
    Buffer *b = codec->spare_buffer();
    b->resize(big + 10);
    const Octet *larger = b->buffer();
    // The smaller one goes back first, so keeping the larger means that the second call has to
    // displace a buffer already held, not just turn the newcomer away.
    codec->recycle(again);
    codec->recycle(b);
    Buffer *first = codec->spare_buffer();
    Buffer *second = codec->spare_buffer();
    EXPECT_EQ(first->buffer(), larger);
    // The smaller of the two was dropped: a buffer taken after the larger one has less capacity
    // than either had.
    EXPECT_LT(second->capacity(), big);

    // One above the bound alone, and views, are not kept.
    Buffer *huge = new Buffer(ULong(GIOPCodec::KeepMax) + 1);
    const Octet o[2] = {1, 2};
    codec->recycle(huge);
    // A buffer made over existing octets is a view of memory it does not own. Were it kept, a
    // later message would be written into a buffer that cannot take it, or that points at an array
    // long gone.
    codec->recycle(new Buffer(o, 2));
    Buffer *third = codec->spare_buffer();
    EXPECT_LE(third->capacity(), ULong(GIOPCodec::KeepMax));
    EXPECT_FALSE(third->readonly());
    // Buffers that were taken out and not given back belong to the taker, so the test deletes
    // them; the recycled ones are left to the codec.
    delete first;
    delete second;
    delete third;
    DOVA::release(codec);
}

// The spares' total is kept as buffers come and go: whatever order they
// are taken and given back in, what is kept stays within the bound.
TEST(GIOPCodecSpares, TotalFollowsBuffersTakenAndGivenBack)
{
    GIOPCodec *codec = make_codec(0x0102);
    // Just over a third of the bound: two fit and three do not. With a bound of 99 it would be 34,
    // so two make 68 and three 102.
    const ULong third = ULong(GIOPCodec::KeepMax) / 3 + 1;
    auto sized = [](ULong n) { return new Buffer(n); };
    // Counts what is kept by taking out as many buffers as the codec can hold, adding up their
    // capacities and giving them back. If fewer are kept, spare_buffer still hands out one, and
    // its capacity is counted as well. The sum is 64 bits wide so that it cannot wrap.
    auto kept = [&]() {
        std::vector<Buffer *> all;
        uint64_t total = 0;
        for (int i = 0; i < GIOPCodec::Spares; ++i) {
            all.push_back(codec->spare_buffer());
            total += all.back()->capacity();
        }
        for (Buffer *b : all)
            codec->recycle(b);
        return total;
    };
    // Whatever the codec keeps from its start goes.
    for (int i = 0; i < GIOPCodec::Spares; ++i)
        delete codec->spare_buffer();
    Buffer *a = sized(third);
    Buffer *b = sized(third);
    codec->recycle(a);
    codec->recycle(b);
    // Out and back again, then a third one: three thirds exceed the bound.
    Buffer *again = codec->spare_buffer();
    codec->recycle(again);
    // Had taking a buffer out and returning it left the total too low, this third one would
    // wrongly seem to fit.
    codec->recycle(sized(third));
    EXPECT_LE(kept(), uint64_t(GIOPCodec::KeepMax));
    // The first count itself took out and returned each buffer, so a total that drifts in such a
    // round would show up now.
    EXPECT_LE(kept(), uint64_t(GIOPCodec::KeepMax));  // and after the round
    DOVA::release(codec);
}

// The server's side of a request carrying args as one octet sequence:
// the incoming request (the caller releases it) with that sequence decoded
// into seq as an argument of direction dir.
CORBA::ORBRequest *served(GIOPCodec *codec, const Octets &args, CORBA::ULong dir,
                          SequenceTmpl<Octet, 3> &seq)
{
    CORBA::Object_var target = target_with_key("k");
    OctetRequest req("put", args);
    // Writes the arguments with a length in front, so that the server can decode them as an octet
    // sequence instead of as loose octets.
    req.as_sequence = true;
    GIOPOutContext out(codec);
    if (!codec->put_invoke_request(out, 1, 1, target.in(), &req, nullptr))
        return nullptr;
    GIOPInContext in(codec, message(out_octets(out)));
    GIOP::MsgType_1_1 t;
    ULong size, id;
    Octet flags;
    CORBA::Boolean resp;
    CORBA::ORBRequest *r = nullptr;
    CORBA::Object_var obj = new CORBA::Object(new CORBA::IOR);
    if (!codec->get_header(in, t, size, flags) ||
        !codec->get_invoke_request(in, id, resp, obj.in(), r, nullptr))
        return nullptr;
    // The StaticAny is tied to the caller's seq, so decoding fills it directly. Where seq ends up
    // pointing into the request's message, the caller must be done with it before releasing the
    // request.
    CORBA::StaticAny sa(CORBA::_stcseq_octet, &seq);
    // Has to be set before get_in_args, since the direction decides whether the sequence may point
    // into the message or must get a copy.
    sa.flags(dir);
    CORBA::StaticAnyList l{&sa};
    CORBA::Context_ptr ctx = nullptr;
    if (!r->get_in_args(&l, ctx)) {
        CORBA::release(r);
        return nullptr;
    }
    return r;
}

// A served request keeps its message until the reply: an in-argument
// sequence may alias it, an inout one (the servant's to change) is copied.
TEST_F(CodecTest, AServedInArgumentAliasesTheMessageAndAnInoutOneIsCopied)
{
    for (CORBA::ULong dir : {CORBA::ULong(CORBA::ARG_IN), CORBA::ULong(CORBA::ARG_INOUT)}) {
        SCOPED_TRACE(dir);
        GIOPCodec *codec = make_codec(0x0102);
        SequenceTmpl<Octet, 3> s;
        CORBA::ORBRequest *r = served(codec, Octets(16, 0x42), dir, s);
        ASSERT_TRUE(r);
        ASSERT_EQ(s.length(), 16u);
        EXPECT_EQ(s[15], 0x42);
        // release() tells whether a sequence owns its buffer: false for the in argument, which
        // points into the message, and true for the inout one, which has a copy the servant can
        // alter.
        EXPECT_EQ(bool(s.release()), dir == CORBA::ARG_INOUT);
        CORBA::release(r);
        DOVA::release(codec);
    }
}

// Results that lie in the request message (an argument handed back) are
// referenced by the results, not copied; any other result is copied.  Both
// reach the reply as the same octets.
TEST_F(CodecTest, AResultLyingInTheRequestIsReferencedAndOthersAreCopied)
{
    // Three times GatherMin, so that the size is no reason to copy the result and the outcome
    // depends on where its octets lie.
    const ULong n = 3 * DOVA::GIOPOutContext::GatherMin;
    Octets big(n);
    for (ULong i = 0; i < n; ++i)
        big[i] = Octet(i * 3);
    for (bool lend : {true, false}) {
        SCOPED_TRACE(lend ? "lent" : "own");
        GIOPCodec *codec = make_codec(0x0102);
        SequenceTmpl<Octet, 3> arg;
        CORBA::ORBRequest *r = served(codec, big, CORBA::ARG_IN, arg);
        ASSERT_TRUE(r);
        // The lent result is built over the argument's buffer with release FALSE, so its octets
        // are those of the request message. The other is a copy of the argument and has storage of
        // its own.
        SequenceTmpl<Octet, 3> res =
            lend ? SequenceTmpl<Octet, 3>(n, n, arg.get_buffer(), CORBA::FALSE) : arg;
        CORBA::StaticAny sres(CORBA::_stcseq_octet, &res);
        ASSERT_TRUE(r->set_out_args(&sres, nullptr));
        auto *gr = static_cast<DOVA::GIOPRequest *>(r);
        // Counts just the octets that are referenced: the sequence's length is written into the
        // buffer itself and is not part of it.
        EXPECT_EQ(gr->results().gathered(), lend ? n : 0u);
        DOVA::CDREncoder raw(new Buffer, true, gr->output_byteorder());
        // Starts TRUE so that get_out_args has to clear it for results that are no exception.
        CORBA::Boolean ex = CORBA::TRUE;
        ASSERT_TRUE(r->get_out_args(&raw, ex));
        EXPECT_FALSE(ex);
        // The sequence's length in the output byte order, then the data. For 0x0102 the shifts
        // give 02 01 00 00 in little-endian order and 00 00 01 02 in big-endian order.
        Octets want(4);
        for (int i = 0; i < 4; ++i)
            want[size_t(i)] = Octet(n >> (8 * (gr->output_byteorder() == CORBA::LittleEndian
                                                   ? i
                                                   : 3 - i)));
        want.insert(want.end(), big.begin(), big.end());
        EXPECT_EQ(octets(*raw.buffer()), want);
        CORBA::release(r);
        DOVA::release(codec);
    }
}

// A 1.2 reply mostly goes out from the results' own buffer, its header
// written into the room left before them: the octets are those the
// general writer writes, for every byte order, body and size.  Replies
// that need more (service contexts, a forward, another version) are left
// to the general writer, and results written after a reply went out get
// a buffer of their own.
TEST_F(CodecTest, ReplyInPlaceIsTheReplyTheWriterWrites)
{
    enum Body { None, Small, Lent, Except };
    struct Case {
        const char *name;
        CORBA::UShort version;
        CORBA::ByteOrder bo;
        Body body;
        GIOP::ReplyStatusType_1_2 status;
        bool contexts;
        // Whether reply_in_place is expected to do the job. Where it is not, it must return null,
        // and the reply is left to put_invoke_reply.
        bool in_place;
    } cases[] = {
        {"no results", 0x0102, CORBA::LittleEndian, None, GIOP::NO_EXCEPTION, false, true},
        {"no results, big endian", 0x0102, CORBA::BigEndian, None, GIOP::NO_EXCEPTION, false, true},
        {"a result", 0x0102, CORBA::LittleEndian, Small, GIOP::NO_EXCEPTION, false, true},
        {"a result, big endian", 0x0102, CORBA::BigEndian, Small, GIOP::NO_EXCEPTION, false, true},
        {"a referenced result", 0x0102, CORBA::LittleEndian, Lent, GIOP::NO_EXCEPTION, false, true},
        {"an exception", 0x0102, CORBA::BigEndian, Except, GIOP::SYSTEM_EXCEPTION, false, true},
        {"a user exception status", 0x0102, CORBA::LittleEndian, Small, GIOP::USER_EXCEPTION, false,
         true},
        {"service contexts", 0x0102, CORBA::LittleEndian, Small, GIOP::NO_EXCEPTION, true, false},
        {"a forward", 0x0102, CORBA::LittleEndian, None, GIOP::LOCATION_FORWARD, false, false},
        {"GIOP 1.1", 0x0101, CORBA::LittleEndian, Small, GIOP::NO_EXCEPTION, false, false},
    };
    const ULong n = 3 * DOVA::GIOPOutContext::GatherMin;
    Octets big(n);
    for (ULong i = 0; i < n; ++i)
        big[i] = Octet(i * 7);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        GIOPCodec *codec = make_codec(c.version, c.bo);
        SequenceTmpl<Octet, 3> arg;
        CORBA::ORBRequest *r = served(codec, c.body == Lent ? big : Octets(5, 0x33),
                                      CORBA::ARG_IN, arg);
        ASSERT_TRUE(r);
        // Points into the request's message without owning it, for each kind of body. With five
        // octets it is still copied into the results; with the big argument it is referenced.
        SequenceTmpl<Octet, 3> res(arg.length(), arg.length(), arg.get_buffer(), CORBA::FALSE);
        CORBA::StaticAny sres(CORBA::_stcseq_octet, &res);
        CORBA::BAD_PARAM ex(7, CORBA::COMPLETED_YES);
        if (c.body == Except)
            r->set_out_args(&ex);
        else
            ASSERT_TRUE(r->set_out_args(c.body == None ? nullptr : &sres, nullptr));
        // Puts a context on the list that the reply will carry. The room before the results does
        // not serve for it, so the in-place path must decline.
        if (c.contexts) {
            r->context()->length(1);
            (*r->context())[0].context_id = 77;
        }
        CORBA::Object_var fwd = target_with_key("elsewhere");
        GIOPOutContext out(codec);
        out.gather();
        // The general writer has to go first: the in-place path gives the results' own buffer
        // away, and after that there would be nothing left to compare with.
        ASSERT_TRUE(codec->put_invoke_reply(out, 9, c.status, fwd.in(), r, 0));
        // Joins the referenced pieces with the buffer's own octets. Without it a lent result would
        // not be in the contiguous octets that are compared.
        out.buffer()->flatten();
        const Octets want = out_octets(out);
        Buffer *b = codec->reply_in_place(9, c.status, r);
        ASSERT_EQ(b != nullptr, c.in_place);
        if (b) {
            EXPECT_EQ(b->gathered(), c.body == Lent ? n : 0u);
            // take_results passes the buffer to the caller, who now has to free it. b is the same
            // buffer and is no second owner.
            std::unique_ptr<Buffer> sent(static_cast<DOVA::GIOPRequest *>(r)->take_results());
            ASSERT_EQ(sent.get(), b);
            sent->flatten();
            EXPECT_EQ(octets(*sent), want);
            // Results written later are whole again, in a buffer of their own.
            ASSERT_TRUE(r->set_out_args(&sres, nullptr));
            GIOPOutContext again(codec);
            ASSERT_TRUE(codec->put_invoke_reply(again, 9, c.status, nullptr, r, 0));
            again.buffer()->flatten();
            // The second round writes sres whatever the first one had. Only where the first body
            // was that sequence too, small or lent, can the octets be the same; after no results
            // or an exception they differ.
            if (c.body == Small || c.body == Lent) {
                EXPECT_EQ(out_octets(again), want);
            }
        }
        CORBA::release(r);
        DOVA::release(codec);
    }
}
