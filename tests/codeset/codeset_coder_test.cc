// Character coders of GIOP 1.0, 1.1 and 1.2 on a CDR stream: wire forms,
// conversions, bounds and corrupt peer data.
#include <dova/cdr.h>
#include <dova/minor.h>
#include "codeset.h"

#include "support/cdr_io.h"
#include "support/corrupt.h"
#include "support/raises.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace CORBA;
using DOVA::CDRDecoder;
using DOVA::CDREncoder;
using DOVA::GIOP_1_0_CodeSetCoder;
using DOVA::GIOP_1_1_CodeSetCoder;
using DOVA::GIOP_1_2_CodeSetCoder;

namespace {

const ULong ISO1 = 0x00010001, UTF16 = 0x00010109, UTF8 = 0x05010001, UCS2 = 0x00010100,
            UCS4 = 0x00010106;

typedef std::vector<unsigned char> Bytes;

// The native code sets of the process for the duration of a test.
class Natives {
public:
    Natives(ULong cs, ULong wcs)
        : _old_cs(Codeset::special_cs(Codeset::NativeCS)),
          _old_wcs(Codeset::special_cs(Codeset::NativeWCS)), _cs(Codeset::create(cs)),
          _wcs(Codeset::create(wcs)) {
        Codeset::set_special_cs(Codeset::NativeCS, _cs.get());
        Codeset::set_special_cs(Codeset::NativeWCS, _wcs.get());
    }
    ~Natives() {
        Codeset::set_special_cs(Codeset::NativeCS, _old_cs);
        Codeset::set_special_cs(Codeset::NativeWCS, _old_wcs);
    }

private:
    Codeset *_old_cs, *_old_wcs;
    std::unique_ptr<Codeset> _cs, _wcs;
};

// A little-endian CDR stream over one buffer, with the coder attached
// (not owned) on both sides.
struct Stream {
    Buffer buf;
    CDREncoder ec;
    CDRDecoder dc;
    explicit Stream(CodeSetCoder *c)
        : ec(&buf, false, LittleEndian, c, false), dc(&buf, false, LittleEndian, c, false) {}
    Bytes bytes() const { return dovatest::bytes(buf); }
};

Bytes le32(ULong v) {
    return {Octet(v), Octet(v >> 8), Octet(v >> 16), Octet(v >> 24)};
}
Bytes cat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::basic_string<WChar> wstr(const char *s) {
    std::basic_string<WChar> w;
    while (*s)
        w.push_back(WChar(static_cast<unsigned char>(*s++)));
    return w;
}

class CoderTest : public testing::Test {
protected:
    Natives natives{ISO1, UTF16};
};

TEST_F(CoderTest, PlainStringsAreCopiedWithTerminator) {
    GIOP_1_0_CodeSetCoder c10;
    GIOP_1_1_CodeSetCoder c11(ISO1);
    for (CodeSetCoder *c : {static_cast<CodeSetCoder *>(&c10), static_cast<CodeSetCoder *>(&c11)}) {
        ASSERT_TRUE(c->isok());
        Stream s(c);
        s.ec.put_string("abc");
        EXPECT_EQ(s.bytes(), cat(le32(4), {'a', 'b', 'c', 0}));
        String_var got;
        ASSERT_TRUE(s.dc.get_string(got.out()));
        EXPECT_STREQ(got.in(), "abc");
        s.ec.put_char('x');
        s.ec.put_chars(reinterpret_cast<const Char *>("yz"), 2);
        Char ch, two[2];
        ASSERT_TRUE(s.dc.get_char(ch));
        ASSERT_TRUE(s.dc.get_chars(two, 2));
        EXPECT_EQ(ch, 'x');
        EXPECT_EQ(two[1], 'z');
        EXPECT_FALSE(s.dc.get_char(ch));
    }
}

TEST_F(CoderTest, WideCharsNeedGiop12) {
    GIOP_1_0_CodeSetCoder c10;
    GIOP_1_1_CodeSetCoder c11(ISO1);
    for (CodeSetCoder *c : {static_cast<CodeSetCoder *>(&c10), static_cast<CodeSetCoder *>(&c11)}) {
        Stream s(c);
        const WChar w[] = {'A', 0};
        EXPECT_FALSE(c->put_wchar(s.ec, 'A'));
        EXPECT_FALSE(c->put_wchars(s.ec, w, 1));
        EXPECT_FALSE(c->put_wstring(s.ec, w, 0));
        EXPECT_EQ(s.buf.length(), 0u);
        s.buf.put(w, 2);
        WChar wc;
        EXPECT_FALSE(c->get_wchar(s.dc, wc));
        EXPECT_EQ(s.buf.length(), 2u);
    }
}

TEST_F(CoderTest, Utf16CharStrings) {
    GIOP_1_1_CodeSetCoder c(UTF16);
    ASSERT_TRUE(c.isok());
    Stream s(&c);
    s.ec.put_string("ab");
    EXPECT_EQ(s.bytes(), cat(le32(8), {0xFF, 0xFE, 'a', 0, 'b', 0, 0, 0}));
    String_var got;
    ASSERT_TRUE(s.dc.get_string(got.out()));
    EXPECT_STREQ(got.in(), "ab");

    struct Case {
        Bytes wire;
        const char *text;
    } cases[] = {
        {cat(le32(6), {0, 'a', 0, 'b', 0, 0}), "ab"},              // no mark: big-endian
        {cat(le32(8), {0xFE, 0xFF, 0, 'a', 0, 'b', 0, 0}), "ab"},  // big-endian mark
        {cat(le32(8), {0xFF, 0xFE, 'a', 0, 'b', 0, 0, 0}), "ab"},  // little-endian mark
        {cat(le32(4), {0, 0xE9, 0, 0}), "\xE9"},
        {cat(le32(2), {0, 0}), ""},
    };
    for (const Case &k : cases) {
        Stream r(&c);
        r.buf.put(k.wire.data(), ULong(k.wire.size()));
        String_var t;
        ASSERT_TRUE(r.dc.get_string(t.out())) << k.text;
        EXPECT_STREQ(t.in(), k.text);
        EXPECT_EQ(r.buf.length(), 0u);
    }
    const Bytes bad[] = {
        cat(le32(5), {0, 'a', 0, 'b', 0}),  // odd octet count
        cat(le32(1), {0}),
        cat(le32(0), {}),
        cat(le32(0xFFFFFFFEu), {0, 'a', 0, 0}),
        cat(le32(6), {0, 'a', 0xDC, 0, 0, 0}),  // lone low surrogate
    };
    for (const Bytes &b : bad) {
        Stream r(&c);
        r.buf.put(b.data(), ULong(b.size()));
        String_var t;
        EXPECT_FALSE(r.dc.get_string(t.out()));
        EXPECT_EQ(t.in(), nullptr);
    }
}

TEST_F(CoderTest, Utf8CharsThroughConversion) {
    GIOP_1_1_CodeSetCoder c(UTF8);
    ASSERT_TRUE(c.isok());
    Stream s(&c);
    s.ec.put_string("caf\xE9");
    EXPECT_EQ(s.bytes(), cat(le32(6), {'c', 'a', 'f', 0xC3, 0xA9, 0}));
    String_var got;
    ASSERT_TRUE(s.dc.get_string(got.out()));
    EXPECT_STREQ(got.in(), "caf\xE9");
    // A char is one octet on the wire; one whose UTF-8 form needs two was
    // once sent as its first octet alone.  Now it fails the stream.
    s.buf.reset();
    s.ec.put_char(Char(0xE9));
    EXPECT_EQ(s.bytes(), Bytes{});
    EXPECT_EQ(s.ec.failure(), CORBA::DataEncoder::ConversionFailure);
    EXPECT_EQ(s.ec.failure_minor(), DOVA::Minor::CharNotInCodeSet);
    s.ec.clear_failure();
    s.buf.reset();
    s.ec.put_char('q');
    Char ch;
    ASSERT_TRUE(s.dc.get_char(ch));
    EXPECT_EQ(ch, 'q');
    // Malformed UTF-8 from a peer fails.
    Stream r(&c);
    const Bytes bad = cat(le32(3), {0xC0, 0x80, 0});
    r.buf.put(bad.data(), ULong(bad.size()));
    EXPECT_FALSE(r.dc.get_string(got.out()));
}

TEST_F(CoderTest, NativeUtf8OverGiop10) {
    Natives n(UTF8, UTF16);
    GIOP_1_0_CodeSetCoder c;
    ASSERT_TRUE(c.isok());
    Stream s(&c);
    // The length is that of the ISO 8859-1 form, whatever the native one.
    EXPECT_TRUE(c.put_string(s.ec, "\xC3\xA9t\xC3\xA9", 0));
    EXPECT_EQ(s.bytes(), cat(le32(4), {0xE9, 't', 0xE9, 0}));
    String_var got;
    ASSERT_TRUE(s.dc.get_string(got.out()));
    EXPECT_STREQ(got.in(), "\xC3\xA9t\xC3\xA9");
    // A char array keeps its length on the wire even when line ends
    // would change the count.
    s.buf.reset();
    EXPECT_TRUE(c.put_chars(s.ec, reinterpret_cast<const Char *>("a\r\nb"), 4));
    EXPECT_EQ(s.bytes(), (Bytes{'a', '\r', '\n', 'b'}));
    Char four[4];
    ASSERT_TRUE(s.dc.get_chars(four, 4));
    EXPECT_EQ(std::memcmp(four, "a\r\nb", 4), 0);
    s.buf.reset();
    EXPECT_TRUE(c.put_string(s.ec, "x\r\ny", 0));
    ASSERT_TRUE(s.dc.get_string(got.out()));
    EXPECT_STREQ(got.in(), "x\r\ny");
    // Bound counts the characters of the wire form.
    s.buf.reset();
    EXPECT_FALSE(c.put_string(s.ec, "abcd", 3));
    EXPECT_EQ(s.buf.length(), 0u);
}

TEST_F(CoderTest, WideFormsOfGiop12) {
    GIOP_1_2_CodeSetCoder c(ISO1, UTF16);
    ASSERT_TRUE(c.isok());
    Stream s(&c);
    s.ec.put_wchar('A');
    EXPECT_EQ(s.bytes(), (Bytes{4, 0xFF, 0xFE, 'A', 0}));
    WChar wc;
    ASSERT_TRUE(s.dc.get_wchar(wc));
    EXPECT_EQ(wc, 'A');

    std::basic_string<WChar> ab = wstr("AB");
    s.buf.reset();
    s.ec.put_wstring(ab.c_str());
    EXPECT_EQ(s.bytes(), cat(le32(6), {0xFF, 0xFE, 'A', 0, 'B', 0}));
    WString_var w;
    ASSERT_TRUE(s.dc.get_wstring(w.out()));
    EXPECT_EQ(std::basic_string<WChar>(w.in()), ab);

    const WChar empty[] = {0};
    s.buf.reset();
    s.ec.put_wstring(empty);
    EXPECT_EQ(s.bytes(), le32(0));
    ASSERT_TRUE(s.dc.get_wstring(w.out()));
    EXPECT_EQ(w.in()[0], 0);

    s.buf.reset();
    EXPECT_TRUE(c.put_wchars(s.ec, ab.c_str(), 0));
    EXPECT_EQ(s.buf.length(), 0u);
    const WChar three[] = {'x', 'y', 'z'};
    EXPECT_TRUE(c.put_wchars(s.ec, three, 3));
    EXPECT_EQ(s.buf.length(), 15u);
    WChar back[3];
    ASSERT_TRUE(s.dc.get_wchars(back, 3));
    EXPECT_EQ(back[2], 'z');
}

TEST_F(CoderTest, IncomingWideForms) {
    GIOP_1_2_CodeSetCoder c(ISO1, UTF16);
    struct Case {
        Bytes wire;
        bool ok;
        WChar first;
    } chars[] = {
        {{4, 0xFE, 0xFF, 0x20, 0xAC}, true, 0x20AC},
        {{4, 0xFF, 0xFE, 0xAC, 0x20}, true, 0x20AC},
        {{2, 0x20, 0xAC}, true, 0x20AC},
        {{4, 0x12, 0x34, 0x20, 0xAC}, false, 0},  // not a mark
        {{3, 0x20, 0xAC, 0}, false, 0},           // odd count
        {{6, 0xFF, 0xFE, 0xAC, 0x20, 0, 0}, false, 0},
        {{4, 0xFF, 0xFE, 0xAC}, false, 0},  // short
        {{}, false, 0},
    };
    for (const Case &k : chars) {
        Stream r(&c);
        r.buf.put(k.wire.data(), ULong(k.wire.size()));
        WChar wc = 0;
        EXPECT_EQ(r.dc.get_wchar(wc), k.ok);
        if (k.ok) {
            EXPECT_EQ(wc, k.first);
        }
    }
    struct WCase {
        Bytes wire;
        bool ok;
        const char *text;
    } strings[] = {
        {cat(le32(4), {0, 'A', 0, 'B'}), true, "AB"},  // big-endian, no mark
        {cat(le32(6), {0xFE, 0xFF, 0, 'A', 0, 'B'}), true, "AB"},
        {cat(le32(6), {0xFF, 0xFE, 'A', 0, 'B', 0}), true, "AB"},
        {cat(le32(2), {0xFF, 0xFE}), true, ""},
        {cat(le32(3), {0, 'A', 0}), false, nullptr},  // odd octet count
        {cat(le32(8), {0, 'A', 0, 'B'}), false, nullptr},
        {cat(le32(0xFFFFFFFEu), {0, 'A'}), false, nullptr},
    };
    for (const WCase &k : strings) {
        Stream r(&c);
        r.buf.put(k.wire.data(), ULong(k.wire.size()));
        WString_var w;
        ASSERT_EQ(r.dc.get_wstring(w.out()), k.ok);
        if (k.ok) {
            EXPECT_EQ(std::basic_string<WChar>(w.in()), wstr(k.text));
        } else {
            EXPECT_EQ(w.in(), nullptr);
        }
    }
}

TEST_F(CoderTest, Bounds) {
    GIOP_1_2_CodeSetCoder c(ISO1, UTF16);
    Stream s(&c);
    std::basic_string<WChar> abc = wstr("abc");
    EXPECT_FALSE(c.put_wstring(s.ec, abc.c_str(), 2));
    EXPECT_EQ(s.buf.length(), 0u);
    EXPECT_TRUE(c.put_wstring(s.ec, abc.c_str(), 3));
    WString_var w;
    EXPECT_FALSE(c.get_wstring(s.dc, w.out(), 2));
    EXPECT_EQ(w.in(), nullptr);
    EXPECT_FALSE(c.put_string(s.ec, "abc", 2));
    s.buf.reset();
    EXPECT_TRUE(c.put_string(s.ec, "abc", 3));
    String_var str;
    EXPECT_FALSE(c.get_string(s.dc, str.out(), 2));
    s.buf.rseek_beg(0);
    EXPECT_TRUE(c.get_string(s.dc, str.out(), 3));
}

// The reader once checked a bound against the octets on the wire and the
// writer against the characters, so a bounded string in a multi-octet
// transmission code set was refused on arrival.  Both count characters.
TEST_F(CoderTest, BoundsCountCharactersInEveryCodeSet) {
    const char *cafe = "caf\xE9", *ete = "\xC3\xA9t\xC3\xA9";
    struct Case {
        const char *name;
        ULong native;
        int giop;  // minor version
        ULong tcs_c;
        const char *text;
    } cases[] = {
        {"1.0 Latin-1", ISO1, 0, 0, cafe},
        {"1.0 native UTF-8", UTF8, 0, 0, ete},
        {"1.1 Latin-1", ISO1, 1, ISO1, cafe},
        {"1.1 UTF-16", ISO1, 1, UTF16, cafe},
        {"1.1 UTF-8", ISO1, 1, UTF8, cafe},
        {"1.1 UCS-2", ISO1, 1, UCS2, cafe},
        {"1.1 native UTF-8 as Latin-1", UTF8, 1, ISO1, ete},
        {"1.2 UTF-16", ISO1, 2, UTF16, cafe},
        {"1.2 UTF-8", ISO1, 2, UTF8, cafe},
    };
    for (const Case &k : cases) {
        Natives n(k.native, UTF16);
        std::unique_ptr<CodeSetCoder> c;
        if (k.giop == 0)
            c.reset(new GIOP_1_0_CodeSetCoder());
        else if (k.giop == 1)
            c.reset(new GIOP_1_1_CodeSetCoder(k.tcs_c));
        else
            c.reset(new GIOP_1_2_CodeSetCoder(k.tcs_c, UTF16));
        ASSERT_TRUE(c->isok()) << k.name;
        const ULong chars = ULong(std::strlen(k.text));
        Stream s(c.get());
        EXPECT_FALSE(c->put_string(s.ec, k.text, chars - 1)) << k.name;
        EXPECT_EQ(s.buf.length(), 0u) << k.name;
        ASSERT_TRUE(c->put_string(s.ec, k.text, chars)) << k.name;
        String_var got;
        ASSERT_TRUE(c->get_string(s.dc, got.out(), chars)) << k.name;
        EXPECT_STREQ(got.in(), k.text) << k.name;
        s.buf.rseek_beg(0);
        EXPECT_FALSE(c->get_string(s.dc, got.out(), chars - 1)) << k.name;
    }

    const WChar text[] = {'a', 0xE9, 0x20AC, 0};
    for (ULong tcs_w : {UTF16, UTF8, UCS2, UCS4}) {
        GIOP_1_2_CodeSetCoder c(ISO1, tcs_w);
        ASSERT_TRUE(c.isok()) << std::hex << tcs_w;
        Stream s(&c);
        EXPECT_FALSE(c.put_wstring(s.ec, text, 2)) << std::hex << tcs_w;
        EXPECT_EQ(s.buf.length(), 0u);
        ASSERT_TRUE(c.put_wstring(s.ec, text, 3)) << std::hex << tcs_w;
        WString_var w;
        ASSERT_TRUE(c.get_wstring(s.dc, w.out(), 3)) << std::hex << tcs_w;
        EXPECT_EQ(std::basic_string<WChar>(w.in()), std::basic_string<WChar>(text));
        s.buf.rseek_beg(0);
        EXPECT_FALSE(c.get_wstring(s.dc, w.out(), 2)) << std::hex << tcs_w;
    }
}

TEST_F(CoderTest, WideThroughConversion) {
    GIOP_1_2_CodeSetCoder c(UTF16, UTF8);
    ASSERT_TRUE(c.isok());
    Stream s(&c);
    s.ec.put_wchar(0x20AC);
    EXPECT_EQ(s.bytes(), (Bytes{3, 0xE2, 0x82, 0xAC}));
    WChar wc;
    ASSERT_TRUE(s.dc.get_wchar(wc));
    EXPECT_EQ(wc, 0x20AC);
    const WChar text[] = {'a', 0xE9, 0x1F600, 0};
    s.ec.put_wstring(text);
    EXPECT_EQ(s.bytes(), cat(le32(7), {'a', 0xC3, 0xA9, 0xF0, 0x9F, 0x98, 0x80}));
    WString_var w;
    ASSERT_TRUE(s.dc.get_wstring(w.out()));
    EXPECT_EQ(std::basic_string<WChar>(w.in()), std::basic_string<WChar>(text));

    // Native UTF-16 to a UCS-2 transmission set: converted, and what UCS-2
    // cannot hold (a character beyond U+FFFF) arrives as U+FFFD.
    GIOP_1_2_CodeSetCoder u(ISO1, UCS2);
    ASSERT_TRUE(u.isok());
    Stream t(&u);
    t.ec.put_wchar(0x20AC);
    t.ec.put_wstring(text);
    ASSERT_TRUE(t.dc.get_wchar(wc));
    EXPECT_EQ(wc, 0x20AC);
    ASSERT_TRUE(t.dc.get_wstring(w.out()));
    const WChar held[] = {'a', 0xE9, 0xFFFD, 0};
    EXPECT_EQ(std::basic_string<WChar>(w.in()), std::basic_string<WChar>(held));
}

// A UCS-4 peer's characters above U+FFFF once overflowed the wide string
// of a UCS-2 process, which has room for one unit per character.
TEST_F(CoderTest, Ucs4PeerIntoUcs2Process) {
    Natives n(ISO1, UCS2);
    GIOP_1_2_CodeSetCoder c(ISO1, UCS4);
    ASSERT_TRUE(c.isok());
    struct Case {
        Bytes wire;
        bool ok;  // else refused as no Unicode
        std::basic_string<WChar> text;
    } cases[] = {
        {cat(le32(16), cat(cat(le32(0x1F600), le32('a')), cat(le32(0x10FFFF), le32(0x1F600)))),
         true, {0xFFFD, 'a', 0xFFFD, 0xFFFD}},
        {cat(le32(8), cat(le32('a'), le32(0xD800))), false, {}},   // a surrogate value
        {cat(le32(4), le32(0x110000)), false, {}},                 // beyond Unicode
    };
    for (const Case &k : cases) {
        Stream r(&c);
        r.buf.put(k.wire.data(), ULong(k.wire.size()));
        WString_var w;
        if (k.ok) {
            ASSERT_TRUE(r.dc.get_wstring(w.out()));
            EXPECT_EQ(std::basic_string<WChar>(w.in()), k.text);
        } else {
            EXPECT_EQ(dovatest::minor_raised<DATA_CONVERSION>([&] {
                          dovatest::raise_refusal(r.dc, [&] { return r.dc.get_wstring(w.out()); });
                      }),
                      DOVA::Minor::CharNotInCodeSet);
            EXPECT_EQ(w.in(), nullptr);
        }
    }
    Stream s(&c);
    const Bytes one = cat({4}, le32(0x1F600));
    s.buf.put(one.data(), ULong(one.size()));
    WChar wc = 0;
    ASSERT_TRUE(s.dc.get_wchar(wc));
    EXPECT_EQ(wc, 0xFFFD);
}

TEST_F(CoderTest, CoderState) {
    GIOP_1_1_CodeSetCoder none(0x00030001);  // not convertible from ISO 8859-1
    EXPECT_FALSE(none.isok());
    GIOP_1_2_CodeSetCoder wnone(ISO1, 0x00030001);
    EXPECT_FALSE(wnone.isok());
    GIOP_1_2_CodeSetCoder c(UTF16, UTF8);
    std::unique_ptr<CodeSetCoder> copy(c.clone().release());
    ASSERT_TRUE(copy->isok());
    EXPECT_EQ(static_cast<GIOP_1_2_CodeSetCoder *>(copy.get())->tcs_w(), UTF8);
    Stream s(copy.get());
    s.ec.put_string("x");
    String_var got;
    ASSERT_TRUE(s.dc.get_string(got.out()));
    EXPECT_STREQ(got.in(), "x");
}

size_t decode_items(CodeSetCoder *c, const unsigned char *d, size_t n);

// Decodes the five items of the stream below in turn; the index of the
// first one refused, or 5 when all decode.  Never reads past the data.
// Wide text that is no Unicode is refused with DATA_CONVERSION.
size_t decode_all(CodeSetCoder *c, const unsigned char *d, size_t n) {
    try {
        return decode_items(c, d, n);
    } catch (const DATA_CONVERSION &e) {
        EXPECT_EQ(e.minor(), DOVA::Minor::CharNotInCodeSet);
        return 6;
    }
}

size_t decode_items(CodeSetCoder *c, const unsigned char *d, size_t n) {
    Buffer buf(d, ULong(n));
    CDRDecoder dc(&buf, false, LittleEndian, c, false);
    String_var s;
    WString_var w;
    WChar wc;
    Char ch[3];
    if (!dc.get_string(s.out()))
        return 0;
    if (!dc.get_wstring(w.out()))
        return 1;
    if (!dc.get_wchar(wc))
        return 2;
    if (!dc.get_chars(ch, 3))
        return 3;
    if (!dc.get_string(s.out()))
        return 4;
    return 5;
}

// A truncated stream is refused at the item the cut falls in, every item
// before it decoding; this once only ran the cases and asserted nothing.
// Mutated streams fail or decode, never out of bounds.
TEST_F(CoderTest, CorruptPeerData) {
    // Char sets whose chars take one octet: a wider one refuses put_chars.
    const std::pair<ULong, ULong> sets[] = {{ISO1, UTF16}, {UTF8, UTF8}, {UTF8, UCS2}};
    for (auto cs : sets) {
        GIOP_1_2_CodeSetCoder c(cs.first, cs.second);
        ASSERT_TRUE(c.isok());
        Stream s(&c);
        const WChar w[] = {'h', 0xE9, 0x1F600, 0};
        std::vector<ULong> ends;  // where each item ends on the wire
        s.ec.put_string("caf\xE9\n");
        ends.push_back(s.buf.wpos());
        s.ec.put_wstring(w);
        ends.push_back(s.buf.wpos());
        s.ec.put_wchar(0x20AC);
        ends.push_back(s.buf.wpos());
        s.ec.put_chars(reinterpret_cast<const Char *>("xyz"), 3);
        ends.push_back(s.buf.wpos());
        s.ec.put_string("");
        ends.push_back(s.buf.wpos());
        Bytes valid = s.bytes();
        ASSERT_EQ(valid.size(), ends.back());
        ASSERT_EQ(decode_all(&c, valid.data(), valid.size()), 5u) << std::hex << cs.second;
        DOVATest::for_each_truncation(valid, [&](const unsigned char *d, size_t n) {
            size_t cut = 0;
            while (ends[cut] <= n)
                ++cut;
            EXPECT_EQ(decode_all(&c, d, n), cut) << std::hex << cs.second << std::dec << " " << n;
        });
        DOVATest::for_each_mutation(
            valid, [&](const unsigned char *d, size_t n) { (void)decode_all(&c, d, n); });
    }
}

}  // namespace

// Text a coder makes on the way (converted characters, UTF-16 units) lives
// in its own scratch space: a buffer that references large blocks copies
// it, so the octets are there when the buffer is sent, after the scratch
// space and the caller's text are gone.
TEST_F(CoderTest, TextMadeOnTheWayIsCopiedIntoAGatheringBuffer) {
    const ULong n = 3000;
    struct Case {
        const char *what;
        std::function<CodeSetCoder *()> make;
        bool wide;
    } cases[] = {
        {"wide string without a coder", [] { return nullptr; }, true},
        {"string to UTF-8", [] { return new GIOP_1_1_CodeSetCoder(UTF8); }, false},
        {"string to UTF-16", [] { return new GIOP_1_1_CodeSetCoder(UTF16); }, false},
        {"wide string to UTF-16", [] { return new GIOP_1_2_CodeSetCoder(ISO1, UTF16); }, true},
        {"wide string to UCS-2", [] { return new GIOP_1_2_CodeSetCoder(ISO1, UCS2); }, true},
        {"wide string to UTF-8", [] { return new GIOP_1_2_CodeSetCoder(ISO1, UTF8); }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<CodeSetCoder> coder(c.make());
        auto write = [&](Buffer &b) {
            CDREncoder ec(&b, false, LittleEndian, coder.get(), false);
            std::string s(n, 'x');
            std::basic_string<WChar> w(n, WChar(0xE9));
            for (ULong i = 0; i < n; ++i) {
                s[i] = char('a' + i % 26);
                w[i] = WChar(0xE0 + i % 26);
            }
            if (c.wide)
                ec.put_wstring(w.c_str());
            else
                ec.put_string(s.c_str());
            EXPECT_FALSE(ec.failed());
            // The caller's text changes before the buffer is sent.
            s.assign(n, '?');
            w.assign(n, WChar('?'));
        };
        Buffer flat, gathered;
        gathered.gather(16);
        write(flat);
        write(gathered);
        gathered.flatten();
        EXPECT_EQ(dovatest::bytes(gathered), dovatest::bytes(flat));
    }
}
