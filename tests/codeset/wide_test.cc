// Wide text: one code point per CORBA::WChar in memory, the transmission
// code sets' units on the wire.  Round trips and exact octets of every wide
// transmission set, surrogate pairs, and the refusal of what is no Unicode.
#include <CORBA.h>
#include <dova/cdr.h>
#include <dova/minor.h>
#include "util.h"
#include "codeset.h"

#include "support/cdr_io.h"
#include "support/raises.h"
#include "support/test_adapter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace CORBA;
using DOVA::CDRDecoder;
using DOVA::CDREncoder;
using DOVA::GIOP_1_1_CodeSetCoder;
using DOVA::GIOP_1_2_CodeSetCoder;
using dovatest::Bytes;
using dovatest::minor_raised;

namespace {

const ULong ISO1 = 0x00010001, UTF16 = 0x00010109, UTF8 = 0x05010001, UCS2 = 0x00010100,
            UCS4 = 0x00010106;
const ULong kRefused = DOVA::Minor::CharNotInCodeSet;
const ULong kAccepted = ~ULong(0);

typedef std::basic_string<WChar> WStr;

// The process's native code sets for the duration of a test.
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

// A CDR stream of one byte order over one buffer, the coder (maybe none)
// attached but not owned on both sides.
struct Stream {
    Buffer buf;
    CDREncoder ec;
    CDRDecoder dc;
    Stream(CodeSetCoder *c, ByteOrder bo)
        : ec(&buf, false, bo, c, false), dc(&buf, false, bo, c, false) {}
    Bytes bytes() const { return dovatest::bytes(buf); }
};

Bytes u32(ULong v, ByteOrder bo) {
    if (bo == BigEndian)
        return {Octet(v >> 24), Octet(v >> 16), Octet(v >> 8), Octet(v)};
    return {Octet(v), Octet(v >> 8), Octet(v >> 16), Octet(v >> 24)};
}
Bytes cat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Text {
    const char *name;
    WStr text;
    Bytes utf16;  // the units of its UTF-16 form, little-endian (the writer's memory order)
    Bytes ucs4;   // the same in UCS-4
    Bytes utf8;
};

const Text kTexts[] = {
    {"BMP", L"A\u00e9\u20ac", {0x41, 0, 0xE9, 0, 0xAC, 0x20},
     {0x41, 0, 0, 0, 0xE9, 0, 0, 0, 0xAC, 0x20, 0, 0}, {0x41, 0xC3, 0xA9, 0xE2, 0x82, 0xAC}},
    {"astral", L"a\U0001F600", {0x61, 0, 0x3D, 0xD8, 0x00, 0xDE},
     {0x61, 0, 0, 0, 0x00, 0xF6, 0x01, 0}, {0x61, 0xF0, 0x9F, 0x98, 0x80}},
    {"empty", L"", {}, {}, {}},
    {"embedded maximum", L"x\U0010FFFF\uFFFFy",
     {0x78, 0, 0xFF, 0xDB, 0xFF, 0xDF, 0xFF, 0xFF, 0x79, 0},
     {0x78, 0, 0, 0, 0xFF, 0xFF, 0x10, 0, 0xFF, 0xFF, 0, 0, 0x79, 0, 0, 0},
     {0x78, 0xF4, 0x8F, 0xBF, 0xBF, 0xEF, 0xBF, 0xBF, 0x79}},
};

// What GIOP 1.2 puts on the wire for a wide string: the octet count (0 for
// an empty string), a byte-order mark for UTF-16, the units.
Bytes wstring_wire(ULong tcs_w, const Text &t, ByteOrder bo) {
    if (t.text.empty())
        return u32(0, bo);
    if (tcs_w == UTF16)
        return cat(u32(ULong(t.utf16.size()) + 2, bo), cat({0xFF, 0xFE}, t.utf16));
    const Bytes &units = tcs_w == UCS4 ? t.ucs4 : t.utf8;
    return cat(u32(ULong(units.size()), bo), units);
}

// Every text in every wide transmission set and both byte orders: written
// as the exact octets above and read back as the same code points; UTF-16
// carries a character beyond U+FFFF as a surrogate pair, memory as one unit.
TEST(WideText, RoundTripsWithExactOctets) {
    for (ULong native : {UTF16, UCS4}) {
        Natives n(ISO1, native);
        for (ULong tcs_w : {UTF16, UCS4, UTF8}) {
            GIOP_1_2_CodeSetCoder c(ISO1, tcs_w);
            ASSERT_TRUE(c.isok()) << std::hex << native << " " << tcs_w;
            for (ByteOrder bo : {LittleEndian, BigEndian}) {
                for (const Text &t : kTexts) {
                    SCOPED_TRACE(testing::Message() << t.name << " native " << std::hex << native
                                                    << " tcs " << tcs_w << " order " << bo);
                    Stream s(&c, bo);
                    s.ec.put_wstring(t.text.c_str());
                    EXPECT_EQ(s.bytes(), wstring_wire(tcs_w, t, bo));
                    WString_var w;
                    ASSERT_TRUE(s.dc.get_wstring(w.out()));
                    EXPECT_EQ(WStr(w.in()), t.text);
                    EXPECT_EQ(s.buf.length(), 0u);

                    // Element by element, as wchars.
                    Stream a(&c, bo);
                    if (tcs_w == UTF16) {
                        bool astral = false;
                        for (WChar ch : t.text)
                            astral = astral || ULong(ch) > 0xFFFF;
                        if (astral)
                            continue;  // refused below
                    }
                    a.ec.put_wchars(t.text.data(), ULong(t.text.size()));
                    std::vector<WChar> back(t.text.size() + 1);
                    ASSERT_TRUE(a.dc.get_wchars(back.data(), ULong(t.text.size())));
                    EXPECT_EQ(WStr(back.data(), t.text.size()), t.text);
                    EXPECT_EQ(a.buf.length(), 0u);
                }
            }
        }
    }
}

// A big-endian peer may send UTF-16 without a mark; the pair is joined.
TEST(WideText, Utf16FromAPeerIsJoined) {
    for (ULong native : {UTF16, UCS4}) {
        Natives n(ISO1, native);
        GIOP_1_2_CodeSetCoder c(ISO1, UTF16);
        const Bytes forms[] = {
            cat(u32(6, LittleEndian), {0x00, 0x61, 0xD8, 0x3D, 0xDE, 0x00}),              // no mark
            cat(u32(8, LittleEndian), {0xFE, 0xFF, 0x00, 0x61, 0xD8, 0x3D, 0xDE, 0x00}),  // BE mark
            cat(u32(8, LittleEndian), {0xFF, 0xFE, 0x61, 0x00, 0x3D, 0xD8, 0x00, 0xDE}),  // LE mark
        };
        for (const Bytes &f : forms) {
            dovatest::Reader r(f);
            WString_var w;
            std::unique_ptr<CodeSetCoder> own(c.clone().release());
            ASSERT_TRUE(own->get_wstring(r.dc, w.out(), 0)) << std::hex << native;
            EXPECT_EQ(WStr(w.in()), WStr(L"a\U0001F600"));
        }
    }
}

// The wire forms of single wide characters.
TEST(WideText, WideCharacters) {
    GIOP_1_2_CodeSetCoder u16(ISO1, UTF16), u4(ISO1, UCS4), u8(ISO1, UTF8);
    struct Case {
        CodeSetCoder *c;
        WChar ch;
        Bytes wire;
    } cases[] = {
        {&u16, L'A', {4, 0xFF, 0xFE, 0x41, 0}},
        {&u16, 0xFFFF, {4, 0xFF, 0xFE, 0xFF, 0xFF}},
        {&u4, 0x1F600, {4, 0x00, 0xF6, 0x01, 0x00}},
        {&u4, 0x10FFFF, {4, 0xFF, 0xFF, 0x10, 0x00}},
        {&u8, 0x1F600, {4, 0xF0, 0x9F, 0x98, 0x80}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(ULong(k.ch));
        Stream s(k.c, LittleEndian);
        s.ec.put_wchar(k.ch);
        EXPECT_EQ(s.bytes(), k.wire);
        WChar back = 0;
        ASSERT_TRUE(s.dc.get_wchar(back));
        EXPECT_EQ(back, k.ch);
    }
    // One UTF-16 wchar is one unit: a character beyond U+FFFF cannot be
    // one, and nothing is written.
    Stream s(&u16, LittleEndian);
    EXPECT_EQ(minor_raised<DATA_CONVERSION>([&] { s.ec.put_wchar(0x1F600); }), kRefused);
    const WChar two[] = {L'a', 0x1F600};
    EXPECT_EQ(minor_raised<DATA_CONVERSION>([&] { s.ec.put_wchars(two, 2); }), kRefused);
    EXPECT_EQ(s.buf.length(), 0u);
}

// UCS-2 cannot hold a character beyond U+FFFF: the converters' substitute.
TEST(WideText, Ucs2SubstitutesWhatItCannotHold) {
    GIOP_1_2_CodeSetCoder c(ISO1, UCS2);
    Stream s(&c, LittleEndian);
    s.ec.put_wstring(L"a\U0001F600");
    EXPECT_EQ(s.bytes(), cat(u32(4, LittleEndian), {0x61, 0, 0xFD, 0xFF}));
    WString_var w;
    ASSERT_TRUE(s.dc.get_wstring(w.out()));
    EXPECT_EQ(WStr(w.in()), WStr(L"a\uFFFD"));

    // A UCS-2 process keeps to what UCS-2 holds, from any peer.
    Natives n(ISO1, UCS2);
    GIOP_1_2_CodeSetCoder from16(ISO1, UTF16);
    Stream t(&from16, LittleEndian);
    const Bytes pair = cat(u32(6, LittleEndian), {0xFF, 0xFE, 0x3D, 0xD8, 0x00, 0xDE});
    t.buf.put(pair.data(), ULong(pair.size()));
    ASSERT_TRUE(t.dc.get_wstring(w.out()));
    EXPECT_EQ(WStr(w.in()), WStr(L"\uFFFD"));
}

// GIOP 1.1 sends no wide characters: refused, nothing written or read.
TEST(WideText, Giop11SendsNoWideCharacters) {
    for (ULong tcs : {ISO1, UTF8, UTF16}) {
        GIOP_1_1_CodeSetCoder c(tcs);
        ASSERT_TRUE(c.isok());
        Stream s(&c, LittleEndian);
        EXPECT_FALSE(c.put_wstring(s.ec, L"a\U0001F600", 0));
        EXPECT_FALSE(c.put_wchar(s.ec, L'a'));
        EXPECT_EQ(s.buf.length(), 0u);
        const Bytes wire = cat(u32(8, LittleEndian), {0xFF, 0xFE, 0x61, 0, 0x3D, 0xD8, 0, 0xDE});
        s.buf.put(wire.data(), ULong(wire.size()));
        WString_var w;
        EXPECT_FALSE(c.get_wstring(s.dc, w.out(), 0));
        EXPECT_EQ(s.buf.length(), wire.size());
    }
}

// What no peer may send: a surrogate outside a pair, UCS-4 and UTF-8 values
// that are no Unicode scalar value.  Refused with DATA_CONVERSION, never
// handed on.
TEST(WideText, NoUnicodeFromThePeerIsRefused) {
    struct Case {
        const char *what;
        ULong native, tcs_w;
        Bytes wire;  // little-endian stream
        bool wchar;  // one wchar, else a wstring
    } cases[] = {
        {"UTF-16 lone high at the end", UTF16, UTF16,
         cat(u32(6, LittleEndian), {0xFF, 0xFE, 0x61, 0, 0x3D, 0xD8}), false},
        {"UTF-16 high before a non-low", UTF16, UTF16,
         cat(u32(8, LittleEndian), {0xFF, 0xFE, 0x3D, 0xD8, 0x61, 0, 0x62, 0}), false},
        {"UTF-16 lone low", UTF16, UTF16,
         cat(u32(6, LittleEndian), {0xFF, 0xFE, 0x00, 0xDE, 0x61, 0}), false},
        {"UTF-16 lone high, big-endian, no mark", UTF16, UTF16,
         cat(u32(4, LittleEndian), {0x00, 0x61, 0xD8, 0x3D}), false},
        {"UTF-16 into UCS-4", UCS4, UTF16,
         cat(u32(6, LittleEndian), {0xFF, 0xFE, 0x61, 0, 0x3D, 0xD8}), false},
        {"UTF-16 wchar surrogate", UTF16, UTF16, {4, 0xFF, 0xFE, 0x3D, 0xD8}, true},
        {"UTF-16 wchar surrogate, big-endian", UTF16, UTF16, {2, 0xDE, 0x00}, true},
        {"UCS-4 surrogate value", UTF16, UCS4, cat(u32(4, LittleEndian), u32(0xD800, LittleEndian)),
         false},
        {"UCS-4 beyond U+10FFFF", UTF16, UCS4,
         cat(u32(4, LittleEndian), u32(0x110000, LittleEndian)), false},
        {"UCS-4 wchar beyond U+10FFFF", UCS4, UCS4, cat({4}, u32(0x110000, LittleEndian)), true},
        {"UTF-8 spelled surrogate", UTF16, UTF8, cat(u32(3, LittleEndian), {0xED, 0xA0, 0x80}),
         false},
        {"UTF-8 spelled surrogate into UCS-4", UCS4, UTF8,
         cat(u32(3, LittleEndian), {0xED, 0xA0, 0x80}), false},
        {"UTF-8 beyond U+10FFFF", UCS4, UTF8,
         cat(u32(4, LittleEndian), {0xF4, 0x90, 0x80, 0x80}), false},
        {"UTF-8 malformed", UTF16, UTF8, cat(u32(2, LittleEndian), {0xC3, 0x28}), false},
    };
    dovatest::LogCapture errors("Error");
    int refused = 0;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        ++refused;
        Natives n(ISO1, k.native);
        GIOP_1_2_CodeSetCoder c(ISO1, k.tcs_w);
        ASSERT_TRUE(c.isok());
        dovatest::Reader r(k.wire);
        DOVA::CDRDecoder dc(&r.view, false, LittleEndian, &c, false);
        WString_var w;
        WChar ch = 0;
        EXPECT_EQ(minor_raised<DATA_CONVERSION>([&] {
                      dovatest::raise_refusal(dc, [&] {
                          return k.wchar ? dc.get_wchar(ch) : dc.get_wstring(w.out());
                      });
                  }),
                  kRefused);
        EXPECT_EQ(w.in(), nullptr);
        EXPECT_EQ(ch, 0);
    }
    // Each refusal says why.
    EXPECT_EQ(errors.count("Error: received"), refused);
}

// Memory that holds no Unicode character (a surrogate, a value beyond
// U+10FFFF) is refused before anything is written, by every coder and
// without one.
TEST(WideText, NoUnicodeInMemoryIsRefused) {
    GIOP_1_2_CodeSetCoder u16(ISO1, UTF16), u4(ISO1, UCS4), u8(ISO1, UTF8), u2(ISO1, UCS2);
    const WChar surrogate[] = {L'a', 0xD83D, 0xDE00, 0};
    const WChar beyond[] = {L'a', 0x110000, 0};
    const WChar negative[] = {L'a', WChar(-1), 0};
    dovatest::LogCapture errors("Error");
    for (CodeSetCoder *c : {static_cast<CodeSetCoder *>(&u16), static_cast<CodeSetCoder *>(&u4),
                            static_cast<CodeSetCoder *>(&u8), static_cast<CodeSetCoder *>(&u2),
                            static_cast<CodeSetCoder *>(nullptr)}) {
        for (const WChar *bad : {surrogate, beyond, negative}) {
            Stream s(c, BigEndian);
            s.ec.put_octet(7);
            EXPECT_EQ(minor_raised<DATA_CONVERSION>([&] { s.ec.put_wstring(bad); }), kRefused);
            EXPECT_EQ(minor_raised<DATA_CONVERSION>([&] { s.ec.put_wchar(bad[1]); }), kRefused);
            EXPECT_EQ(minor_raised<DATA_CONVERSION>([&] { s.ec.put_wchars(bad, 2); }), kRefused);
            EXPECT_EQ(s.bytes(), Bytes{7});
        }
    }
    EXPECT_EQ(errors.count("Error: cannot send a wide character that is no Unicode scalar value"),
              5 * 3 * 3);
}

// Without a coder (encapsulations, the Any's own store) wide text is
// UTF-16: a wide string's units are counted and swapped like ushorts, a
// wide character is one unit in machine order or two for a pair.
TEST(WideText, WithoutACoderUtf16Units) {
    Stream le(nullptr, LittleEndian), be(nullptr, BigEndian);
    le.ec.put_wstring(L"a\U0001F600");
    EXPECT_EQ(le.bytes(), cat(u32(4, LittleEndian), {0x61, 0, 0x3D, 0xD8, 0x00, 0xDE, 0, 0}));
    be.ec.put_wstring(L"a\U0001F600");
    EXPECT_EQ(be.bytes(), cat(u32(4, BigEndian), {0, 0x61, 0xD8, 0x3D, 0xDE, 0x00, 0, 0}));
    for (Stream *s : {&le, &be}) {
        WString_var w;
        ASSERT_TRUE(s->dc.get_wstring(w.out()));
        EXPECT_EQ(WStr(w.in()), WStr(L"a\U0001F600"));
    }

    Stream c(nullptr, BigEndian);
    c.ec.put_wchar(0x1F600);
    const WChar two[] = {0x10FFFF, L'b'};
    c.ec.put_wchars(two, 2);
    EXPECT_EQ(c.bytes(), (Bytes{0x3D, 0xD8, 0x00, 0xDE, 0xFF, 0xDB, 0xFF, 0xDF, 0x62, 0}));
    WChar one = 0, back[2] = {0, 0};
    ASSERT_TRUE(c.dc.get_wchar(one));
    ASSERT_TRUE(c.dc.get_wchars(back, 2));
    EXPECT_EQ(one, 0x1F600);
    EXPECT_EQ(back[0], 0x10FFFF);
    EXPECT_EQ(back[1], L'b');

    const Bytes lone[] = {
        {0x3D, 0xD8, 0x61, 0x00},  // wchar: high before a non-low
        {0x00, 0xDE},              // wchar: lone low
    };
    for (const Bytes &b : lone) {
        dovatest::Reader r(b);
        WChar ch;
        EXPECT_EQ(minor_raised<DATA_CONVERSION>(
                      [&] { dovatest::raise_refusal(r.dc, [&] { return r.dc.get_wchar(ch); }); }),
                  kRefused);
    }
    const Bytes wlone = cat(u32(3, LittleEndian), {0x61, 0, 0x3D, 0xD8, 0, 0});
    dovatest::Reader r(wlone);
    WString_var w;
    EXPECT_EQ(minor_raised<DATA_CONVERSION>(
                  [&] { dovatest::raise_refusal(r.dc, [&] { return r.dc.get_wstring(w.out()); }); }),
              kRefused);
    EXPECT_EQ(w.in(), nullptr);
    // A pair cut by the end of the data is short, not refused.
    const Bytes cut = {0x3D, 0xD8};
    dovatest::Reader rc(cut);
    WChar ch;
    EXPECT_EQ(minor_raised<DATA_CONVERSION>([&] { EXPECT_FALSE(rc.dc.get_wchar(ch)); }),
              kAccepted);
}

// Wide literals work wherever the mapping takes wide text.
TEST(WideText, WideLiteralsInTheMapping) {
    WString_var v = L"caf\u00e9 \U0001F600";
    EXPECT_EQ(xwcslen(v.in()), 6u);
    WChar *d = wstring_dup(L"\U0001F600");
    EXPECT_EQ(d[0], 0x1F600);
    wstring_free(d);

    Any a;
    a <<= L"text \U0001F600";
    const WChar *p = nullptr;
    ASSERT_TRUE(a >>= p);
    EXPECT_EQ(WStr(p), WStr(L"text \U0001F600"));
    a <<= Any::from_wchar(L'\U0001F600');
    WChar ch = 0;
    ASSERT_TRUE(a >>= Any::to_wchar(ch));
    EXPECT_EQ(ch, L'\U0001F600');

    // Through a GIOP 1.2 stream with UTF-8 wide characters and back.
    GIOP_1_2_CodeSetCoder c(ISO1, UTF8);
    Stream s(&c, LittleEndian);
    Any seq;
    SequenceTmpl<WChar, 4> ws;
    ws.length(2);
    ws[0] = L'\u20ac';
    ws[1] = L'\U0001F600';
    seq <<= ws;
    ASSERT_TRUE(seq.encode(s.ec));
    ASSERT_TRUE(a.encode(s.ec));
    Any seq2, a2;
    ASSERT_TRUE(seq2.decode(s.dc));
    ASSERT_TRUE(a2.decode(s.dc));
    const SequenceTmpl<WChar, 4> *back = nullptr;
    ASSERT_TRUE(seq2 >>= back);
    ASSERT_EQ(back->length(), 2u);
    EXPECT_EQ((*back)[1], L'\U0001F600');
    ASSERT_TRUE(a2 >>= Any::to_wchar(ch));
    EXPECT_EQ(ch, L'\U0001F600');

    WStringValue *box = new WStringValue(L"\U0001F600");
    EXPECT_EQ(box->_value()[0], L'\U0001F600');
    box->_remove_ref();
}

}  // namespace
