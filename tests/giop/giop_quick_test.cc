// The codec writes and reads the fixed-layout parts of a message (header,
// 1.2 Request and Reply headers, service contexts) in one go for its own
// CDR coders, and item by item for any other coder.  A coder that only
// derives from the CDR ones takes the item-by-item road with the very same
// encoding, so the two roads can be held side by side: the same octets
// out, and for every input the same verdict, minor code and fields.
#include "giop_codec.h"
#include "giop_fixture.h"

#include <dova/minor.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace dovatest;
using CORBA::Buffer;
using CORBA::Octet;
using CORBA::ULong;
using DOVA::GIOPCodec;
using DOVA::GIOPInContext;
using DOVA::GIOPOutContext;
namespace Minor = DOVA::Minor;

namespace {

// The same encoding, not the codec's own coder: the general road.
struct GeneralEncoder : DOVA::CDREncoder {
    using DOVA::CDREncoder::CDREncoder;
};
// Nothing is overridden here on purpose: any behaviour added to this type or to GeneralEncoder
// would show up as a difference between the roads that the codec did not cause.
struct GeneralDecoder : DOVA::CDRDecoder {
    using DOVA::CDRDecoder::CDRDecoder;
};

// Chosen per call in encoder() and decoder(), which differ between the two values only in the
// class they construct.
enum Road { Quick, General };

// Gives a coder on the heap that the caller deletes. Its new Buffer is handed over with the flag
// true, unlike the buffer in decoder(), so nobody else frees it.
CORBA::DataEncoder *encoder(Road r, CORBA::ByteOrder bo)
{
    if (r == Quick)
        return new DOVA::CDREncoder(new Buffer, true, bo);
    return new GeneralEncoder(new Buffer, true, bo);
}

// Reads from a buffer the caller keeps: the flag is false because read_message passes one from its
// own stack, which must outlive the decoder. No byte order is given, since the flags octet of the
// message header settles it.
CORBA::DataDecoder *decoder(Road r, Buffer *b)
{
    if (r == Quick)
        return new DOVA::CDRDecoder(b, false);
    return new GeneralDecoder(b, false);
}

IOP::ServiceContextList contexts(std::initializer_list<std::pair<ULong, std::string>> l)
{
    IOP::ServiceContextList ctx;
    for (const auto &c : l) {
        const ULong k = ctx.length();
        // The sequence has to grow before its new last element can be indexed; k is the old length
        // and so the index of that element.
        ctx.length(k + 1);
        ctx[k].context_id = c.first;
        ctx[k].context_data.length(ULong(c.second.size()));
        // Element 0 of an empty sequence must not be touched, so a context such as {5, ""} keeps a
        // data length of 0 and copies nothing.
        if (!c.second.empty())
            std::memcpy(&ctx[k].context_data[0], c.second.data(), c.second.size());
    }
    return ctx;
}

// One message to write on both roads. The key and the disposition go into the target, so they
// matter only when a request is written; the contexts, the byte order, the earlier octets and
// gathering apply to the reply as well.
struct WriteCase {
    const char *name;
    CORBA::ByteOrder bo;
    std::string key, op;
    IOP::ServiceContextList ctx;
    // How a request names its target: 0 by object key, 1 by profile, 2 by whole reference.
    CORBA::Short disposition;
    // Passed as the flags of put_invoke_request, 1 for a call that wants a reply and 0 for a one
    // way call. It is not the octet on the wire: sample() passes 1 and gets 3 there.
    Octet flags;
    size_t before;  // octets of an earlier message in the same buffer
    bool gather;
};

// Writes one message with the coder of the chosen road and returns everything in the buffer,
// earlier octets included. The codec brings its own plain coders, but the out context is built on
// ec, so the type of ec picks the road. Codec, target and request are made anew on each call, so
// the two results compared share no state.
Octets write_request(Road r, const WriteCase &c, bool reply)
{
    CORBA::Object_var target = target_with_key(c.key);
    target->_ior()->addressing_disposition(c.disposition);
    GIOPCodec *codec = make_codec(0x0102, c.bo);
    CORBA::DataEncoder *ec = encoder(r, c.bo);
    GIOPOutContext out(ec);
    // Has to be asked for before anything is written, so that the earlier octets and the message
    // both go into a gathering buffer.
    if (c.gather)
        out.gather();
    // The lengths used, 13 and 5, are not multiples of 8, so padding counted from the start of the
    // buffer would come out differently from padding counted from the start of the message.
    const Octets earlier(c.before, 0x55);
    if (c.before)
        ec->put_octets(earlier.data(), ULong(c.before));
    // Only the arguments are filled. A request thus carries a sequence of 9000 octets, while the
    // results stay empty and a reply gets no body at all, not even a sequence length, because
    // put() skips empty octets.
    OctetRequest req(c.op.c_str(), Octets(9000, 0x42));
    req.as_sequence = true;
    // The request is given the address of the case's own list, which lives in the table of the
    // test and so outlasts req. The cast is there because the cases are const.
    req.context(const_cast<IOP::ServiceContextList *>(&c.ctx));
    bool ok = reply ? codec->put_invoke_reply(out, 77, GIOP::USER_EXCEPTION, nullptr, &req, 0)
                    : codec->put_invoke_request(out, 77, c.flags, target.in(), &req, nullptr);
    // An ASSERT macro returns without a value and so cannot be used in a function that returns
    // Octets; after a failure the octets are still collected and the codec released.
    EXPECT_TRUE(ok);
    // octets() copies one run starting at data(), so a gathered message must first be joined into
    // a single block. The copy also has to be taken before ec, which owns the buffer, is deleted.
    out.buffer()->flatten();
    Octets o = octets(*out.buffer());
    delete ec;
    DOVA::release(codec);
    return o;
}

}  // namespace

TEST(QuickRoad, WritesTheOctetsOfTheGeneralRoad)
{
    const std::string long_key(5000, 'k');
    // Key and operation lengths decide the padding. With "key" and "op" the key fills 28..30 and
    // needs one octet of padding before the operation length at 32. With "abcd" and "abcdefg" the
    // key ends at 31, the operation with its NUL fills 36..43, and neither needs any.
    const WriteCase cases[] = {
        {"plain", CORBA::LittleEndian, "key", "op", {}, 0, 1, 0, false},
        {"big endian", CORBA::BigEndian, "key", "op", {}, 0, 1, 0, false},
        {"one way", CORBA::LittleEndian, "key", "op", {}, 0, 0, 0, false},
        {"empty key and operation", CORBA::LittleEndian, "", "", {}, 0, 1, 0, false},
        {"aligned key", CORBA::BigEndian, "abcd", "abcdefg", {}, 0, 1, 0, false},
        // Short items move as overlapping words: every length class.
        {"keys and operations of 5 to 17 octets", CORBA::LittleEndian, "abcde", "abcdefghijkl",
         {}, 0, 1, 0, false},
        {"keys and operations of 5 to 17 octets, again", CORBA::BigEndian, "abcdefghijklmnop",
         "abcdefghijklmno", contexts({{3, "abcdefghi"}}), 0, 1, 0, false},
        {"keys and operations of 5 to 17 octets, last", CORBA::LittleEndian, "abcdefghijklmnopq",
         "abcde", contexts({{3, "abcdefghijklmnopq"}}), 0, 1, 0, false},
        {"contexts", CORBA::LittleEndian, "k", "op",
         contexts({{5, ""}, {0x4f4d0001, "abc"}, {9, "0123456789"}}), 0, 1, 0, false},
        {"contexts big endian", CORBA::BigEndian, "k", "op", contexts({{7, "x"}}), 0, 1, 0,
         false},
        {"after an earlier message", CORBA::LittleEndian, "key", "op", contexts({{1, "ab"}}), 0,
         1, 13, false},
        {"gathered", CORBA::LittleEndian, "key", "op", contexts({{1, "ab"}}), 0, 1, 0, true},
        {"gathered after an earlier message", CORBA::BigEndian, "key", "op", {}, 0, 1, 5, true},
        {"key too long for one go", CORBA::LittleEndian, long_key, "op", {}, 0, 1, 0, false},
        {"profile address", CORBA::LittleEndian, "key", "op", {}, 1, 1, 0, false},
        {"reference address", CORBA::BigEndian, "key", "op", {}, 2, 1, 0, false},
    };
    for (const WriteCase &c : cases) {
        SCOPED_TRACE(c.name);
        for (bool reply : {false, true}) {
            SCOPED_TRACE(reply ? "reply" : "request");
            // Both results begin with the same earlier octets, so comparing them whole also shows
            // that neither road disturbed what was already in the buffer.
            const Octets quick = write_request(Quick, c, reply);
            EXPECT_EQ(quick, write_request(General, c, reply));
            // Ends the test if there is no room for the 12 octets of a header, so the memcmp below
            // cannot read past the end.
            ASSERT_GE(quick.size(), c.before + 12);
            // Equality alone would hold if both roads were wrong in the same way; this ties the
            // start of the message to the magic and version 1.2.
            EXPECT_EQ(std::memcmp(quick.data() + c.before, "GIOP\x01\x02", 6), 0);
        }
    }
}

namespace {

// What reading one message gave: the verdict and what was read.
struct Outcome {
    bool ok = false;
    // Minor code of the refusal, and 0 for an accepted message.
    ULong refusal = 0;
    GIOP::MsgType_1_1 type = GIOP::Request;
    ULong size = 0;
    Octet flags = 0;
    CORBA::UShort version = 0;
    // This and the fields below, except rpos, keep their defaults unless the header that sets them
    // was accepted, so leftovers of a refused message cannot make two outcomes differ.
    ULong request_id = 0;
    Octet response_flags = 0;
    bool response_expected = false;
    std::string key, operation;
    ULong contexts = 0;
    ULong status = 0;
    // Where reading stopped, recorded for refused messages too: the roads must also give up at the
    // same octet.
    ULong rpos = 0;

    // A field added to Outcome must be added here as well, or a difference in it goes unnoticed.
    bool operator==(const Outcome &o) const
    {
        return ok == o.ok && refusal == o.refusal && type == o.type && size == o.size &&
               flags == o.flags && version == o.version && request_id == o.request_id &&
               response_flags == o.response_flags &&
               response_expected == o.response_expected && key == o.key &&
               operation == o.operation && contexts == o.contexts && status == o.status &&
               rpos == o.rpos;
    }
};

// Found by the test library when an EXPECT_EQ on outcomes fails. Version, flags and the two
// response fields are compared but not printed, so outcomes that print alike can still be unequal.
std::ostream &operator<<(std::ostream &os, const Outcome &o)
{
    return os << (o.ok ? "accepted" : "refused") << " minor " << o.refusal << " type "
              << o.type << " size " << o.size << " id " << o.request_id << " op '"
              << o.operation << "' key '" << o.key << "' contexts " << o.contexts
              << " status " << o.status << " at " << o.rpos;
}

// The header, then the Request or Reply header the message announces.
Outcome read_message(Road r, const Octets &o)
{
    Outcome out;
    // Made anew for each message, because reading a header can lower the codec's version, which
    // would then carry over to the next message.
    GIOPCodec *codec = make_codec(0x0102);
    Buffer b;
    if (!o.empty())
        b.put(o.data(), ULong(o.size()));
    CORBA::DataDecoder *dc = decoder(r, &b);
    {
        // The block ends the context before its decoder is deleted.
        GIOPInContext in(dc);
        // Type, size and flags go straight into the outcome, so they are compared even if the
        // header is refused. A message that is neither Request nor Reply stops here with the
        // verdict on its header.
        out.ok = codec->get_header(in, out.type, out.size, out.flags);
        DOVA::GIOPRequestHeader h;
        if (out.ok && out.type == GIOP::Request)
            out.ok = codec->get_request_header(in, h);
        // What a refused message left in the fields means nothing.
        if (out.ok && out.type == GIOP::Request) {
            out.request_id = h.request_id;
            out.response_flags = h.response_flags;
            out.response_expected = h.response_expected;
            // The key comes as a pointer and a length, so it may contain NUL octets; it is copied
            // while the buffer is still there.
            out.key.assign(reinterpret_cast<const char *>(h.key), h.key_len);
            out.operation = h.operation;
            out.contexts = h.contexts.length();
        } else if (out.ok && out.type == GIOP::Reply) {
            GIOP::ReplyStatusType_1_2 st = GIOP::NO_EXCEPTION;
            IOP::ServiceContextList ctx;
            ULong id = 0;
            out.ok = codec->get_invoke_reply1(in, id, st, ctx);
            if (out.ok) {
                out.request_id = id;
                out.status = st;
                out.contexts = ctx.length();
            }
        }
        out.refusal = in.refusal();
        out.version = codec->version();
        out.rpos = b.rpos();
    }
    delete dc;
    DOVA::release(codec);
    return out;
}

// A well-formed little-endian 1.2 message written by the codec: a Request
// for "op" on key "key" (id 7, flags 3, no contexts), or its Reply with
// one context of 3 octets.
Octets sample(bool reply)
{
    // The arguments and results are raw octets without a length, so the request is 48 + 2 = 50
    // octets long and the reply 40 + 1 = 41. The tests rely on these sizes and on the fixed
    // offsets, so a change of key, operation or context moves what the edits hit.
    GIOPCodec *codec = make_codec(0x0102);
    CORBA::Object_var target = target_with_key("key");
    OctetRequest req("op", {0xAA, 0xBB}, {0xCC});
    IOP::ServiceContextList ctx = contexts({{9, "abc"}});
    if (reply)
        req.context(&ctx);
    GIOPOutContext out(codec);
    EXPECT_TRUE(reply ? codec->put_invoke_reply(out, 7, GIOP::NO_EXCEPTION, nullptr, &req, 0)
                      : codec->put_invoke_request(out, 7, 1, target.in(), &req, nullptr));
    Octets o = octets(*out.buffer());
    DOVA::release(codec);
    return o;
}

// Lowest octet first, to match the byte order of sample(): 0x10000 becomes 00 00 01 00. The four
// octets must already exist, as indexing does not extend the vector.
void put32(Octets &o, size_t at, ULong v)
{
    for (int i = 0; i < 4; ++i)
        o[at + i] = Octet(v >> (8 * i));
}

}  // namespace

// Request layout (little endian): header 0..11, id 12, flags 16, reserved
// 17..19, disposition 20, key length 24, key 28..30, operation length 32,
// "op" 36..38, context count 40, body at 48.
// Reply layout: header, id 12, status 16, context count 20, id 24, length
// 28, data 32..34, body at 40.
TEST(QuickRoad, ReadsAndRefusesAsTheGeneralRoad)
{
    // Each edit breaks a fresh sample in one place. Setting the key length to 50 - 28 = 22 lets
    // the key swallow the rest, so the operation is what fails. A request cut to 44 ends right
    // after the context count and is accepted without padding or body, but at 46 there are two of
    // the four padding octets and it is refused. A reply cut to 35 likewise ends just after its
    // context data.
    struct Case {
        const char *name;
        bool reply;
        void (*edit)(Octets &);
        bool ok;
        ULong minor;  // the refusal's, when refused
    } cases[] = {
        {"request", false, [](Octets &) {}, true, 0},
        {"reply", true, [](Octets &) {}, true, 0},
        {"short header", false, [](Octets &o) { o.resize(11); }, false, Minor::GIOPBadHeader},
        {"no octets", false, [](Octets &o) { o.clear(); }, false, Minor::GIOPBadHeader},
        {"bad magic", false, [](Octets &o) { o[3] = 'X'; }, false, Minor::GIOPBadHeader},
        {"newer minor version", false, [](Octets &o) { o[5] = 3; }, false,
         Minor::GIOPBadHeader},
        {"newer major version", false, [](Octets &o) { o[4] = 2; }, false,
         Minor::GIOPBadHeader},
        // Read with the codec's version (the layout then does not fit).
        {"major version 0", false, [](Octets &o) { o[4] = 0; }, true, 0},
        // Downgraded: the 1.2 layout is then read as 1.1.
        {"older version", false, [](Octets &o) { o[5] = 1; }, false,
         Minor::GIOPMalformedMessage},
        // The key's length then reads as 3 << 24.
        {"big-endian flag on little-endian octets", false, [](Octets &o) { o[6] = 0; }, false,
         Minor::GIOPBadAddressing},
        {"fragment flag", false, [](Octets &o) { o[6] = 3; }, true, 0},
        {"unknown type", false, [](Octets &o) { o[7] = 42; }, true, 0},
        {"no reply asked", false, [](Octets &o) { o[16] = 0; }, true, 0},
        {"sync with server", false, [](Octets &o) { o[16] = 1; }, true, 0},
        {"odd response flags", false, [](Octets &o) { o[16] = 0xF4; }, true, 0},
        {"reserved octets set", false, [](Octets &o) { o[17] = o[18] = o[19] = 0xFF; }, true,
         0},
        {"short request id", false, [](Octets &o) { o.resize(14); }, false,
         Minor::GIOPMalformedMessage},
        {"short reserved", false, [](Octets &o) { o.resize(18); }, false,
         Minor::GIOPMalformedMessage},
        {"short disposition", false, [](Octets &o) { o.resize(21); }, false,
         Minor::GIOPBadAddressing},
        {"profile disposition", false, [](Octets &o) { o[20] = 1; }, false,
         Minor::GIOPBadAddressing},
        {"unknown disposition", false, [](Octets &o) { o[20] = 7; }, false,
         Minor::GIOPBadAddressing},
        {"key longer than the message", false, [](Octets &o) { put32(o, 24, 0xFFFFFFF0); }, false,
         Minor::GIOPBadAddressing},
        {"key to the end", false, [](Octets &o) { put32(o, 24, ULong(o.size() - 28)); }, false,
         Minor::GIOPMalformedMessage},
        {"operation longer than the message", false,
         [](Octets &o) { put32(o, 32, 0x7FFFFFFF); }, false, Minor::GIOPMalformedMessage},
        {"operation of no octets", false, [](Octets &o) { put32(o, 32, 0); }, false,
         Minor::GIOPMalformedMessage},
        {"operation without its NUL", false, [](Octets &o) { o[38] = 'x'; }, false,
         Minor::GIOPMalformedMessage},
        {"more contexts than octets", false, [](Octets &o) { put32(o, 40, 1000); }, false,
         Minor::GIOPMalformedMessage},
        {"request cut before the body", false, [](Octets &o) { o.resize(44); }, true, 0},
        {"request cut in the padding", false, [](Octets &o) { o.resize(46); }, false,
         Minor::GIOPMalformedMessage},
        {"reply status out of range", true, [](Octets &o) { put32(o, 16, 6); }, false,
         Minor::GIOPBadStatus},
        {"reply status far out of range", true, [](Octets &o) { put32(o, 16, 0xFFFFFFFF); },
         false, Minor::GIOPBadStatus},
        {"reply forward status", true, [](Octets &o) { put32(o, 16, GIOP::LOCATION_FORWARD); },
         true, 0},
        {"reply context longer than the message", true,
         [](Octets &o) { put32(o, 28, 0x10000); }, false, Minor::GIOPMalformedMessage},
        {"reply with a CodeSets context", true,
         [](Octets &o) {
             // The same 3 octets are accepted under id 9, so this refusal comes from looking
             // inside the context: after the byte order octet only two are left, too few for a
             // 4-octet id.
             put32(o, 24, IOP::CodeSets);
             put32(o, 28, 3);
             o[32] = 1;  // little endian, then a cut short pair of ids
         },
         false, Minor::GIOPMalformedMessage},
        {"reply cut in a context", true, [](Octets &o) { o.resize(30); }, false,
         Minor::GIOPMalformedMessage},
        {"reply cut before the body", true, [](Octets &o) { o.resize(35); }, true, 0},
        {"short reply header", true, [](Octets &o) { o.resize(18); }, false,
         Minor::GIOPMalformedMessage},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Octets o = sample(c.reply);
        c.edit(o);
        // Agreement between the roads is checked first, then the verdict and minor code against
        // the table, so a mistake common to both roads is caught too.
        const Outcome quick = read_message(Quick, o);
        EXPECT_EQ(quick, read_message(General, o));
        EXPECT_EQ(quick.ok, c.ok);
        EXPECT_EQ(quick.refusal, c.ok ? 0u : c.minor);
    }
    // The sample itself, as written.
    const Outcome req = read_message(Quick, sample(false));
    EXPECT_EQ(req.request_id, 7u);
    EXPECT_EQ(req.key, "key");
    EXPECT_EQ(req.operation, "op");
    EXPECT_TRUE(req.response_expected);
    // The context count ends at 44 and the body starts on a multiple of 8, so reading stops at 48;
    // in the reply the context data ends at 35 and the position moves on to 40.
    EXPECT_EQ(req.rpos, 48u);
    const Outcome rep = read_message(Quick, sample(true));
    EXPECT_EQ(rep.contexts, 1u);
    EXPECT_EQ(rep.rpos, 40u);
}

// Every cut of a well-formed message, and every single octet of its header
// parts changed, reads alike on both roads.
TEST(QuickRoad, EveryCutAndEveryOctetAlike)
{
    for (bool reply : {false, true}) {
        SCOPED_TRACE(reply ? "reply" : "request");
        const Octets whole = sample(reply);
        // Runs from no octets at all up to and including the whole message.
        for (size_t n = 0; n <= whole.size(); ++n) {
            SCOPED_TRACE(n);
            const Octets cut(whole.begin(), whole.begin() + long(n));
            EXPECT_EQ(read_message(Quick, cut), read_message(General, cut));
        }
        // Offset of the body, so the changes below cover the message header and the Request or
        // Reply header but leave arguments and results alone.
        const size_t body = reply ? 40 : 48;
        for (size_t at = 0; at < body; ++at) {
            // Zero, the smallest count, the top bit alone and all bits set. In the highest octet
            // of a length, 0x80 gives at least 2^31, far more than the message holds. No verdict
            // is fixed for these, only that both roads agree.
            for (Octet v : {Octet(0), Octet(1), Octet(0x80), Octet(0xFF)}) {
                SCOPED_TRACE(testing::Message() << "octet " << at << " = " << int(v));
                Octets o = whole;
                o[at] = v;
                EXPECT_EQ(read_message(Quick, o), read_message(General, o));
            }
        }
    }
}
