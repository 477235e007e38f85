// Every decoder names what it refuses: the minor code a typical refusal of
// each family leaves in the decoder (read straight from the decoder), and
// the stickiness of the first refusal.
#include <dova/any.h>
#include <dova/cdr.h>
#include <dova/ior.h>
#include <dova/minor.h>
#include <dova/static.h>
#include <dova/typecode.h>
#include <dova/value.h>

#include "codeset.h"
#include "support/cdr_io.h"
#include "support/raises.h"

#include <gtest/gtest.h>

#include <functional>

using namespace CORBA;
using dovatest::Bytes;
using dovatest::Reader;
using dovatest::ValueReader;
namespace Minor = DOVA::Minor;

namespace {

// Builds the word by shifts, so the result does not depend on the host's byte order: 0x7fffff08
// gives 08 ff ff 7f.
Bytes le32(ULong v)
{
    return {Octet(v), Octet(v >> 8), Octet(v >> 16), Octet(v >> 24)};
}

// Joins the octets without adding padding, so a caller has to write the alignment octets itself,
// as in {'x', 0, 0, 0} before a count.
Bytes cat(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One refused read: the octets, the read, the minor code it must name.
struct Case {
    const char *what;
    Bytes wire;
    std::function<bool(DataDecoder &)> read;
    ULong minor;
};

// Each case gets a new Reader, because a decoder keeps its first refusal and would report it for
// later cases too. The reason must not be empty, but its wording is left open.
void expect_refusals(const std::vector<Case> &cases)
{
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        Reader r(k.wire);
        EXPECT_FALSE(k.read(r.dc));
        EXPECT_TRUE(r.dc.refusal().refused());
        EXPECT_EQ(k.minor, r.dc.refusal().minor());
        EXPECT_FALSE(r.dc.refusal().reason().empty());
    }
}

// Does the same with a ValueReader, whose value state is needed for headers and chunks.
void expect_value_refusals(const std::vector<Case> &cases)
{
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        ValueReader r(k.wire);
        EXPECT_FALSE(k.read(r.dc));
        EXPECT_EQ(k.minor, r.dc.refusal().minor());
    }
}

bool read_long(DataDecoder &dc)
{
    Long l;
    return dc.get_long(l);
}

// The String_var owns whatever get_string hands out, so nothing has to be freed on either result.
// read_wstring relies on the same.
bool read_string(DataDecoder &dc)
{
    String_var s;
    return dc.get_string(s.out());
}

bool read_wstring(DataDecoder &dc)
{
    WString_var s;
    return dc.get_wstring(s.out());
}

bool read_typecode(DataDecoder &dc)
{
    TypeCode_var t = new TypeCode;
    return dc.get_typecode(*t);
}

bool read_any(DataDecoder &dc)
{
    Any a;
    return dc.get_any(a);
}

// Only success counts here; what the header held is dropped. A null value is a success too, which
// the case with an indirection to a null value builds on.
bool read_value_header(DataDecoder &dc)
{
    std::string url;
    std::vector<std::string> ids;
    Long id;
    bool ref;
    return dc.value_begin(url, ids, id, ref);
}

}  // namespace

TEST(Refusal, BasicReads)
{
    // A single item that is cut short names the end of the input, while an array names its length:
    // three longs need 12 octets and 8 are there. The huge count would wrap in 32 bits, as
    // 0x40000001 times 4 gives 4, which would seem to fit in the 8 octets.
    expect_refusals({
        {"a long cut short", {1, 2}, read_long, Minor::CdrEndOfInput},
        {"an octet past the end", {}, [](DataDecoder &dc) { Octet o; return dc.get_octet(o); },
         Minor::CdrEndOfInput},
        {"a long double cut short", Bytes(12, 0),
         [](DataDecoder &dc) { LongDouble d; return dc.get_longdouble(d); }, Minor::CdrEndOfInput},
        {"longs past the end", Bytes(8, 0),
         [](DataDecoder &dc) { Long l[3]; return dc.get_longs(l, 3); }, Minor::CdrLengthPastInput},
        {"a huge array", Bytes(8, 0),
         [](DataDecoder &dc) { static Long l[1]; return dc.get_longs(l, 0x40000001u); },
         Minor::CdrLengthPastInput},
    });
}

// The first refusal stays: a later refusal and a later read that succeeds
// change nothing; a clone starts without one.
TEST(Refusal, TheFirstRefusalSticks)
{
    Reader r(cat(le32(7), {1}));
    Long l;
    LongLong ll;
    String_var s;
    ASSERT_FALSE(r.dc.get_string(s.out()));  // 7 octets announced, 1 there
    // Only five octets exist in all, so this read fails wherever the failed string left the
    // position. It supplies the later refusal that must not replace the first.
    EXPECT_FALSE(r.dc.get_longlong(ll));
    // Back at the start, the string's length word can be read as a plain long, which gives the
    // later read that succeeds.
    r.view.rseek_beg(0);
    EXPECT_TRUE(r.dc.get_long(l));
    EXPECT_EQ(Minor::CdrLengthPastInput, r.dc.refusal().minor());
    EXPECT_EQ(DOVA::Refusal::Marshal, r.dc.refusal().kind());
    // The caller owns the clone and deletes it below.
    DataDecoder *c = r.dc.clone();
    EXPECT_FALSE(c->refusal().refused());
    delete c;
    // Raised, it is MARSHAL with that minor code.
    EXPECT_EQ(Minor::CdrLengthPastInput, dovatest::minor_raised<MARSHAL>([&] {
                  r.dc.refusal().raise(COMPLETED_MAYBE);
              }));
}

TEST(Refusal, StringsAndWideStrings)
{
    // A string's length includes its null, so 0 is never valid and "ab" with length 2 has no room
    // for one. Without a coder, a wide string's length counts two-octet characters: length 1
    // covers just the 'a'. With the coders further down, the length counts octets instead.
    expect_refusals({
        {"a string of length 0", le32(0), read_string, Minor::CdrBadString},
        {"a string without its null", cat(le32(2), {'a', 'b'}), read_string, Minor::CdrBadString},
        {"a string past the end", cat(le32(9), {'a', 0}), read_string, Minor::CdrLengthPastInput},
        {"a wide string past the end", cat(le32(9), {'a', 0}), read_wstring,
         Minor::CdrLengthPastInput},
        {"a wide string without its null", cat(le32(1), {'a', 0}), read_wstring,
         Minor::CdrBadString},
    });
    // A lone surrogate is refused as a conversion, as every code set does.
    Reader r(cat(le32(2), {0x00, 0xD8, 0, 0}));
    // The text is 0xD800 followed by a null. Length and terminator are in order, so only the
    // conversion can refuse it.
    EXPECT_FALSE(read_wstring(r.dc));
    EXPECT_EQ(Minor::CharNotInCodeSet, r.dc.refusal().minor());
    EXPECT_EQ(DOVA::Refusal::Conversion, r.dc.refusal().kind());
    EXPECT_EQ(Minor::CharNotInCodeSet, dovatest::minor_raised<DATA_CONVERSION>([&] {
                  r.dc.refusal().raise(COMPLETED_MAYBE);
              }));
}

// Through the negotiated code-set coders: no wide code set, a length that
// is no whole number of code points, text past its bound.
TEST(Refusal, StringsWithCodeSets)
{
    DOVA::GIOP_1_2_CodeSetCoder u16(Codeset::ISO8859_1, Codeset::UTF16);
    DOVA::GIOP_1_2_CodeSetCoder ucs4(Codeset::ISO8859_1, 0x00010106);  // UCS-4
    DOVA::GIOP_1_0_CodeSetCoder giop10;
    // A coder that failed to set up could refuse the reads below for a different cause, so the
    // test stops here in that case.
    ASSERT_TRUE(u16.isok());
    ASSERT_TRUE(ucs4.isok());
    // The last argument of each read is the bound. The first three cases pass 0 and are refused
    // for other reasons. Then "abc" has three characters against a bound of 2, and the six octets
    // of the last case are the mark FE FF plus two characters against a bound of 1.
    struct CoderCase {
        const char *what;
        CodeSetCoder *coder;
        Bytes wire;
        std::function<bool(DataDecoder &, CodeSetCoder &)> read;
        ULong minor;
    } cases[] = {
        {"wide text over GIOP 1.0", &giop10, cat(le32(2), {'a', 0}),
         [](DataDecoder &dc, CodeSetCoder &c) { WString_var s; return c.get_wstring(dc, s.out(), 0); },
         Minor::WCharWithoutCodeSet},
        {"UCS-4 length of 6", &ucs4, cat(le32(6), Bytes(6, 0)),
         [](DataDecoder &dc, CodeSetCoder &c) { WString_var s; return c.get_wstring(dc, s.out(), 0); },
         Minor::CdrBadString},
        {"UTF-16 wide string past the end", &u16, cat(le32(40), {0xFE, 0xFF}),
         [](DataDecoder &dc, CodeSetCoder &c) { WString_var s; return c.get_wstring(dc, s.out(), 0); },
         Minor::CdrLengthPastInput},
        {"a string past its bound", &u16, cat(le32(4), {'a', 'b', 'c', 0}),
         [](DataDecoder &dc, CodeSetCoder &c) { String_var s; return c.get_string(dc, s.out(), 2); },
         Minor::CdrBoundExceeded},
        {"a wide string past its bound", &u16, cat(le32(6), {0xFE, 0xFF, 0, 'a', 0, 'b'}),
         [](DataDecoder &dc, CodeSetCoder &c) { WString_var s; return c.get_wstring(dc, s.out(), 1); },
         Minor::CdrBoundExceeded},
    };
    for (const CoderCase &k : cases) {
        SCOPED_TRACE(k.what);
        Reader r(k.wire);
        // The coders are locals and u16 serves three of the cases, so the decoder must not take
        // ownership; hence the false.
        r.dc.converter(k.coder, false);
        // The read goes straight to the coder, yet the refusal has to end up in the decoder it was
        // given.
        EXPECT_FALSE(k.read(r.dc, *k.coder));
        EXPECT_EQ(k.minor, r.dc.refusal().minor());
    }
}

TEST(Refusal, SequencesAndLengths)
{
    // In the three typed cases the count is smaller than the four octets behind it, so only the
    // size of the elements shows that they cannot fit: three longs need 12 octets. The first Any
    // would even be complete, being a null one, and still the length is what must be named.
    expect_refusals({
        {"a count past the octets", le32(5), [](DataDecoder &dc) { ULong n; return dc.seq_begin(n); },
         Minor::CdrLengthPastInput},
        {"longs past the octets", cat(le32(3), le32(1)),
         [](DataDecoder &dc) { LongSeq s; return _stcseq_long->demarshal(dc, &s); },
         Minor::CdrLengthPastInput},
        {"strings past the octets", cat(le32(3), le32(1)),
         [](DataDecoder &dc) { StringSeq s; return _stcseq_string->demarshal(dc, &s); },
         Minor::CdrLengthPastInput},
        {"an Any sequence past the octets", cat(le32(2), le32(0)),
         [](DataDecoder &dc) { AnySeq s; return _stcseq_any->demarshal(dc, &s); },
         Minor::CdrLengthPastInput},
    });
}

TEST(Refusal, EncapsulationsAndProfiles)
{
    expect_refusals({
        {"an encapsulation past the end", cat(le32(9), {1}),
         [](DataDecoder &dc) {
             DataDecoder::EncapsState st;
             ULong len;
             return dc.encaps_begin(st, len);
         },
         Minor::CdrLengthPastInput},
        // An IIOP profile whose key length runs past its body.
        {"an IIOP key past its profile", cat(cat(le32(0), le32(16)), cat({1, 1, 2, 0}, cat(cat(le32(2), {'h', 0, 0, 0}), cat(le32(3), le32(0))))),
         [](DataDecoder &dc) {
             // The body is exactly 16 octets: byte order, version and padding (4), host length
             // (4), host, padding and port (4), key length (4). Four more octets follow the
             // profile, so the key of 3 would fit in the input as a whole; the refusal must come
             // from the profile's own end. A refusal shows as a null pointer.
             IORProfile *p = IORProfile::decode(dc);
             delete p;
             return p != nullptr;
         },
         Minor::IORBadProfile},
        {"an object reference with profiles missing", cat(cat(le32(2), {'x', 0, 0, 0}), le32(3)),
         [](DataDecoder &dc) {
             // The type id is complete, but the count announces three profiles and the input ends
             // there.
             IOR ior;
             return dc.get_ior(ior);
         },
         Minor::CdrLengthPastInput},
    });
}

TEST(Refusal, TypeCodes)
{
    // An indirection's offset counts from the offset word itself: that word is at 4 and holds -16,
    // which points to -12, before the stream. The sequence of void has all its octets, so it is
    // refused for its meaning and not for its length. The string kind lacks the bound that must
    // follow it.
    expect_refusals({
        {"an unknown kind", le32(99), read_typecode, Minor::TypeCodeBadKind},
        {"an indirection to nowhere", cat(le32(0xffffffffu), le32(0xfffffff0u)), read_typecode,
         Minor::CdrBadIndirection},
        {"a name past the end", cat(cat(le32(tk_objref), le32(8)), cat({1, 0, 0, 0}, le32(30))),
         read_typecode, Minor::CdrLengthPastInput},
        {"a sequence of void", cat(cat(le32(tk_sequence), le32(12)), cat({1, 0, 0, 0}, cat(le32(tk_void), le32(0)))),
         read_typecode, Minor::TypeCodeBadParams},
        {"a string kind cut short", le32(tk_string), read_typecode, Minor::CdrEndOfInput},
    });
}

TEST(Refusal, Anys)
{
    // enum E { a, b } with the value 5.
    DOVA::CDREncoder ec(new Buffer, true, LittleEndian);
    // Two members allow the values 0 and 1, so the 5 written below has all its octets but names no
    // member.
    EnumMemberSeq m;
    m.length(2);
    m[0] = string_dup("a");
    m[1] = string_dup("b");
    TypeCode_var e = TypeCode::create_enum_tc("IDL:E:1.0", "E", m);
    // The encoder writes the type code because its nested form is tedious to spell out by hand. It
    // was set to little endian to match the octets le32 builds.
    ec.put_typecode(*e);
    ec.put_ulong(5);
    const Bytes bad_enum = dovatest::bytes(ec);
    expect_refusals({
        {"an enumeration past its members", bad_enum, read_any, Minor::CdrBadEnum},
        {"a long cut short", cat(le32(tk_long), {1}), read_any, Minor::CdrEndOfInput},
        {"a string past the end", cat(le32(tk_string), cat(le32(0), le32(9))), read_any,
         Minor::CdrLengthPastInput},
        {"an unknown kind", le32(77), read_any, Minor::TypeCodeBadKind},
    });
}

TEST(Refusal, Values)
{
    // The forward indirection has its offset word at 4 and adds 8, so it points to 12, past its
    // own end. In the last case eight octets follow the chunk length of 2, so the input does not
    // run out and only the chunk's limit can refuse the long.
    expect_value_refusals({
        {"a value tag no header has", le32(5), read_value_header, Minor::ValueBadTag},
        {"an indirection forwards", cat(le32(0xffffffffu), le32(8)), read_value_header,
         Minor::CdrBadIndirection},
        {"a header cut short", {0, 0xff}, read_value_header, Minor::CdrEndOfInput},
        // A chunked value whose chunk length runs past the data.
        {"a chunk past the end", cat(le32(0x7fffff08), le32(40)), read_value_header,
         Minor::CdrLengthPastInput},
        // A null value, then an indirection back to it: no value was read there.
        {"an indirection to no value read", cat(cat(le32(0), le32(0xffffffffu)), le32(0xfffffff8u)),
         [](DataDecoder &dc) {
             ValueBase *v = nullptr;
             if (!read_value_header(dc))
                 return false;
             // The null value took octets 0 to 3 and the marker 4 to 7; the offset at 8 is -8, so
             // it leads back to 0. The position exists, but no value was recorded there.
             const bool ok = ValueBase::_demarshal(dc, v, "IDL:X:1.0");
             if (v)
                 v->_remove_ref();
             return ok;
         },
         Minor::CdrBadIndirection},
        // A long that starts 2 octets before its chunk's end.
        {"an item across its chunk's end", cat(cat(le32(0x7fffff08), le32(2)), Bytes(8, 0)),
         [](DataDecoder &dc) { return read_value_header(dc) && read_long(dc); },
         Minor::ValueChunkOverrun},
    });
}
