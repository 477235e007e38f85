// Code-set registry, Unicode forms, conversion through UTF-8 and the
// converters between code sets.
#include "codeset.h"
#include <dova/logger.h>

#include "support/corrupt.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace CORBA;
using DOVA::CodesetConv;

namespace {

// The size comes from length() rather than from a terminator, so NULs inside UTF-16 or UCS-2 text,
// or at the end of a terminated form, take part in the comparison.
std::string bytes(const Buffer &b) {
    return std::string(reinterpret_cast<const char *>(b.data()), b.length());
}

// ------------------------------------------------------------ registry

TEST(CodesetRegistry, LookupById) {
    const Codeset::Info *i = Codeset::_find_info(0x00010109);
    ASSERT_NE(i, nullptr);
    // A UTF-16 unit is two octets wide and a character takes at most two units, a surrogate pair.
    EXPECT_EQ(i->codepoint_size, 2);
    EXPECT_EQ(i->max_codepoints, 2);
    EXPECT_EQ(Codeset::_find_info(0x12345678), nullptr);
    // Id 0 is the end mark of the table that the next test walks, so looking it up must give null
    // and not the end row. The cast selects the overload for ids; a plain 0 could also be a null
    // name.
    EXPECT_EQ(Codeset::_find_info(ULong(0)), nullptr);
}

TEST(CodesetRegistry, TableIsOrderedAndNamed) {
    ULong prev = 0, rows = 0, size1 = 0, size2 = 0, size4 = 0;
    // The walk steps through neighbouring rows by pointer until id 0, so the total below only
    // comes out right when this row is the first one. Strictly rising ids also rule out
    // duplicates.
    const Codeset::Info *i = Codeset::_find_info(0x00010001);
    ASSERT_NE(i, nullptr);
    for (; i->id != 0; ++i, ++rows) {
        EXPECT_GT(i->id, prev);
        prev = i->id;
        char name[16];
        std::snprintf(name, sizeof name, "osf%08x", unsigned(i->id));
        EXPECT_STREQ(i->name, name);
        EXPECT_EQ(Codeset::_find_info(i->id), i);
        // Zero entries are unused and skipped; a used one must be greater than the entry before
        // it, so equal neighbours fail as well.
        for (int k = 1; k < 6; ++k)
            if (i->char_sets[k] != 0) {
                EXPECT_LT(i->char_sets[k - 1], i->char_sets[k]) << std::hex << i->id;
            }
        size1 += i->codepoint_size == 1;
        size2 += i->codepoint_size == 2;
        size4 += i->codepoint_size == 4;
    }
    // 185 + 4 + 3 = 192, so no row has a codepoint size other than 1, 2 or 4. Adding a row to the
    // registry means changing the total and one of the three.
    EXPECT_EQ(rows, 192u);
    EXPECT_EQ(size1, 185u);
    EXPECT_EQ(size2, 4u);
    EXPECT_EQ(size4, 3u);
    // These are the worst cases per character, 10 for the HTML set and 6 for UTF-8. The helpers
    // further down size their output by the same factors.
    EXPECT_EQ(Codeset::_find_info(0xffff0003)->max_codepoints, 10);
    EXPECT_EQ(Codeset::_find_info(0x05010001)->max_codepoints, 6);
}

TEST(CodesetRegistry, PatternsStopAtFirstMatchAndCountCase) {
    // Other ISO 8859 parts, such as 8859-15, contain the same characters, so the result depends on
    // table order: the first row that fits wins.
    const Codeset::Info *i = Codeset::_find_info("*8859-1*");
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(i->id, 0x00010001u);
    i = Codeset::_find_info("*UTF-8*");
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(i->id, 0x05010001u);
    EXPECT_EQ(Codeset::_find_info("*utf-8*"), nullptr);
    // The cast picks the overload for patterns; a null pattern finds nothing.
    EXPECT_EQ(Codeset::_find_info(static_cast<const char *>(nullptr)), nullptr);
    Codeset *cs = Codeset::create("KOI8-R");
    ASSERT_NE(cs, nullptr);
    EXPECT_EQ(cs->id(), 0xffff0006u);
    // create() hands the object to its caller, who has to delete it.
    delete cs;
    EXPECT_EQ(Codeset::create("no such code set"), nullptr);
}

TEST(CodesetRegistry, Compatibility) {
    Codeset *euc = Codeset::create(0x00030010);
    Codeset *l1 = Codeset::create(0x00010001);
    Codeset *l2 = Codeset::create(0x00010002);
    ASSERT_TRUE(euc && l1 && l2);
    EXPECT_TRUE(euc->is_compatible(l1));
    EXPECT_TRUE(l1->is_compatible(euc));
    EXPECT_FALSE(l1->is_compatible(l2));
    // The overload taking an id must agree with the one taking an object; an id the registry does
    // not hold is compatible with nothing.
    EXPECT_TRUE(l1->is_compatible(0x00030010));
    EXPECT_FALSE(l1->is_compatible(0x12345678));
    EXPECT_EQ(l1->codepoint_size(), 1);
    delete euc;
    delete l1;
    delete l2;
}

TEST(CodesetRegistry, SpecialSlots) {
    Codeset *old = Codeset::special_cs(Codeset::FallbackWCS);
    Codeset *cs = Codeset::create(0x00010109);
    Codeset::set_special_cs(Codeset::FallbackWCS, cs);
    EXPECT_EQ(Codeset::special_cs(Codeset::FallbackWCS), cs);
    // The slot holds a plain pointer and does not own the code set. The old value has to go back
    // before the delete, or the slot would be left pointing at freed memory.
    Codeset::set_special_cs(Codeset::FallbackWCS, old);
    delete cs;
    // The bad slot number ends the process, so the call runs in a child process and the test
    // itself goes on.
    EXPECT_DEATH(Codeset::special_cs(Codeset::SpecialCS(6)), "");
    // The flag belongs to the whole process; it is saved and put back so that later tests see what
    // they would have seen without this one.
    Boolean d = Codeset::disabled();
    Codeset::disable(true);
    EXPECT_TRUE(Codeset::disabled());
    Codeset::disable(d);
}

// ------------------------------------------------------------ Unicode forms

TEST(UnicodeForms, Utf8Decode) {
    // A failing row has only its result checked; cp and bytes are fill there. As a worked case, E2
    // 82 AC carries the bits 2, 02 and 2C, and 0x2000 + 0x80 + 0x2C gives 0x20AC.
    struct Case {
        const char *in;
        Long result;
        ULong cp;
        unsigned bytes;
    } cases[] = {
        {"\xE2\x82\xAC", 0, 0x20AC, 3},
        {"A", 0, 0x41, 1},
        {"\xC3\xA9", 0, 0xE9, 2},
        {"\xF0\x9F\x98\x80", 0, 0x1F600, 4},
        {"\xC0\x80", 0, 0, 2},  // over-long forms pass at this level
        {"\xC3\x28", -1, 0, 0},
        {"\xE2\x82", -1, 0, 0},  // the terminator is no continuation
        {"\x80", -1, 0, 0},
        {"\xFE", -1, 0, 0},
        {"", -1, 0, 0},
    };
    for (const Case &c : cases) {
        // Neither preset matches a successful row, so a decoder that returned 0 without storing
        // its results would be caught.
        ULong cp = 0xdead;
        unsigned char n = 0;
        EXPECT_EQ(uni_utf8toucs4(&cp, c.in, &n), c.result) << c.in;
        if (c.result == 0) {
            EXPECT_EQ(cp, c.cp);
            EXPECT_EQ(n, c.bytes);
        }
    }
    // The count is read from the lead octet alone: FC announces six octets, while 80 is a
    // continuation octet and begins no character.
    EXPECT_EQ(uni_utf8bytes('\xFC'), 6);
    EXPECT_EQ(uni_utf8bytes('\x80'), 0);
    char out[8];
    EXPECT_EQ(uni_ucs4toutf8(out, 0x20AC), 0);
    EXPECT_STREQ(out, "\xE2\x82\xAC");
    // Six octets carry 1 + 5 * 6 = 31 bits, so 0x7FFFFFFF is the largest value with a form and
    // 0x80000000 the first without one. This level does not stop at U+10FFFF; the text conversions
    // tested below do.
    EXPECT_EQ(uni_ucs4toutf8(out, 0x7FFFFFFF), 0);
    EXPECT_EQ(std::strlen(out), 6u);
    EXPECT_EQ(uni_ucs4toutf8(out, 0x80000000u), -1);
}

TEST(UnicodeForms, Utf16) {
    // Room for a surrogate pair and the terminating zero unit that the encoder adds.
    unsigned short u[3];
    // 0x1F600 - 0x10000 = 0xF600. Its upper ten bits, 0x3D, go onto 0xD800 and its lower ten,
    // 0x200, onto 0xDC00.
    ASSERT_EQ(uni_ucs4toutf16(u, 0x1F600), 0);
    EXPECT_EQ(u[0], 0xD83D);
    EXPECT_EQ(u[1], 0xDE00);
    EXPECT_EQ(u[2], 0);
    EXPECT_EQ(uni_ucs4toutf16(u, 0x110000), -1);
    // U+FFFE is refused on the way out, and U+FFFF on the way in further down, although each would
    // fit one unit.
    EXPECT_EQ(uni_ucs4toutf16(u, 0xFFFE), -1);
    ULong cp;
    unsigned char n;
    const unsigned short pair[] = {0xD83D, 0xDE00};
    ASSERT_EQ(uni_utf16toucs4(&cp, pair, &n), 0);
    EXPECT_EQ(cp, 0x1F600u);
    EXPECT_EQ(n, 2);
    // A high surrogate must be followed by a low one; 0x0041 is not, so the pair fails as a whole.
    const unsigned short bad[] = {0xD83D, 0x0041};
    EXPECT_EQ(uni_utf16toucs4(&cp, bad, &n), -1);
    const unsigned short ffff[] = {0xFFFF, 0};
    EXPECT_EQ(uni_utf16toucs4(&cp, ffff, &n), -1);
}

TEST(UnicodeForms, Utf7) {
    char out[16];
    // The 16 bits of 0x263A, filled up with two zero bits, split into 9, 35 and 40, which base64
    // writes as J, j and o. The plus and minus signs open and close the run.
    ASSERT_EQ(uni_ucs4toutf7(out, 0x263A), 0);
    EXPECT_STREQ(out, "+Jjo-");
    ASSERT_EQ(uni_ucs4toutf7(out, '+'), 0);
    EXPECT_STREQ(out, "+-");
    EXPECT_EQ(uni_ucs4toutf7(out, 0x10000), -1);

    // The decoder takes one character per call and keeps its place inside a base64 run in st. A
    // caller passes the same variable on for the rest of the text and sets it to 0 before a new
    // one.
    short st = 0;
    ULong cp;
    unsigned char n;
    ASSERT_EQ(uni_utf7toucs4(&cp, "+Jjo-x", &n, &st), 0);
    EXPECT_EQ(cp, 0x263Au);
    const char *rest = "+Jjo-x" + n;
    ASSERT_EQ(uni_utf7toucs4(&cp, rest, &n, &st), 0);
    EXPECT_EQ(cp, ULong('x'));
    EXPECT_EQ(st, 0);
    st = 0;
    // An octet with the high bit set cannot occur in UTF-7 and has a result of its own, -303,
    // apart from the -1 of malformed text.
    EXPECT_EQ(uni_utf7toucs4(&cp, "\xC3", &n, &st), -303);

    // A run of several characters, one ASCII character inside it.
    ULong cps[] = {0xE9, 'a', 0xE8, 'b', '+'};
    char run[64];
    ASSERT_EQ(uni_ucs4arraytoutf7(run, cps, 5), 0);
    ULong back[5];
    const char *p = run;
    st = 0;
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(uni_utf7toucs4(&back[i], p, &n, &st), 0) << i;
        // Characters of 16 bits do not end on a border of six-bit digits, so n and st belong
        // together: n moves the pointer, st brings along what is left of the run.
        p += n;
        EXPECT_EQ(back[i], cps[i]) << i;
    }
    // A count of 58 is refused with -102. The array run could not hold that many encoded
    // characters, so the test needs the refusal to come before the output is written.
    ULong many[58] = {};
    EXPECT_EQ(uni_ucs4arraytoutf7(run, many, 58), -102);
}

// The callback is a plain function without a context argument, so the count has to live outside
// it; it is set to 0 before each use.
Long flush_count;
// Moves the write position back by the octets just flushed, so the encoder fills the same room
// again. Returning 0 lets the encoding go on.
Long count_flush(char **p, ULong count) {
    ++flush_count;
    *p -= count;
    return 0;
}

TEST(UnicodeForms, Base64) {
    char out[256];
    ASSERT_EQ(uni_base64encode(out, "abc", 3, 0, nullptr), 0);
    EXPECT_STREQ(out, "YWJj");
    // Two octets are 16 bits and need three digits. The fourth argument decides whether the group
    // is filled up to four with an equals sign.
    ASSERT_EQ(uni_base64encode(out, "ab", 2, 0, nullptr), 0);
    EXPECT_STREQ(out, "YWI");
    ASSERT_EQ(uni_base64encode(out, "ab", 2, 1, nullptr), 0);
    EXPECT_STREQ(out, "YWI=");
    unsigned char data[60];
    for (int i = 0; i < 60; ++i)
        data[i] = static_cast<unsigned char>(i * 7);
    ASSERT_EQ(uni_base64encode(out, data, 58, 1, nullptr), 0);
    // 57 octets fill a line of 76 digits, then come CR LF, and the 58th octet becomes four
    // characters with its padding. uni_base64enlen() counts one more for the terminator.
    EXPECT_EQ(std::strlen(out), 76u + 2 + 4);
    EXPECT_EQ(out[76], '\r');
    EXPECT_EQ(out[77], '\n');
    EXPECT_EQ(uni_base64enlen(58), 76u + 2 + 4 + 1);
    EXPECT_EQ(uni_base64enlen(0), 1u);
    flush_count = 0;
    ASSERT_EQ(uni_base64encode(out, data, 58, 1, count_flush), 0);
    // One flush for the full line and one for the short remainder.
    EXPECT_EQ(flush_count, 2);

    // Decoding in two calls, the state carrying the odd bits.
    unsigned char back[8];
    ULong n1 = 0, n2 = 0;
    // YW holds 12 bits, one octet and four bits over. The returned state keeps those four, and
    // with the 12 bits of Jj they give the other two octets.
    short st = uni_base64decode(back, 0, "YW", &n1);
    st = uni_base64decode(back + n1, st, "Jj", &n2);
    EXPECT_EQ(n1 + n2, 3u);
    EXPECT_EQ(std::memcmp(back, "abc", 3), 0);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(uni_base64decode(back, 0, "YWI=", &n1), 0);
    // n1 was already nonzero from the call above, so a result of 2 shows that the count is stored
    // and not added up.
    EXPECT_EQ(n1, 2u);
    EXPECT_EQ(uni_base64sixted('=', 1), 64);
    // The cast is needed because 128 is negative where char is signed.
    EXPECT_EQ(static_cast<unsigned char>(uni_base64sixted('=', 0)), 128);
    EXPECT_EQ(uni_base64delen(4), 3u);
}

// ------------------------------------------------------------ through UTF-8

std::string to_utf8(const std::string &in, ULong cs, Long *result = nullptr) {
    // The size of the string is passed as the number of units, so this helper suits code sets with
    // one octet per unit. Up to six octets of output are allowed for each.
    std::vector<char> out(in.size() * 6 + 8);
    ULong written = 0;
    Long r = uni_toUTF8(out.data(), in.data(), ULong(in.size()), cs, 2, &written);
    if (result)
        *result = r;
    if (r != 0)
        return "<error>";
    // The written count includes the terminator, which is cut off again in the returned string.
    EXPECT_EQ(written, std::strlen(out.data()) + 1);
    return std::string(out.data(), written - 1);
}

std::string from_utf8(const std::string &in, ULong cs, Long *result = nullptr) {
    std::vector<char> out(in.size() * 10 + 8);
    // len goes in as the number of octets at hand and comes out as the number of characters
    // converted; consumed counts the octets read.
    ULong len = ULong(in.size()), consumed = 0, written = 0;
    Long r = uni_fromUTF8(out.data(), in.data(), &len, &consumed, cs, 2, &written);
    if (result)
        *result = r;
    if (r != 0)
        return "<error>";
    // With nothing written there is no terminator to take off, and 0 - 1 would wrap to a huge
    // unsigned length.
    return std::string(out.data(), written ? written - 1 : 0);
}

TEST(Utf8Conversion, LineEnds) {
    ULong written = 0;
    char out[16];
    ASSERT_EQ(uni_toUTF8(out, "a\n", 2, 0x00010001, 2, &written), 0);
    EXPECT_STREQ(out, "a\r\n");
    EXPECT_EQ(written, 4u);
    // LF, CR LF and LF CR each become one CR LF, while a CR on its own passes unchanged. In the
    // other direction, on the next line, both two-octet forms shrink to LF, and a single CR or LF
    // stays.
    EXPECT_EQ(to_utf8("a\nb\r\nc\n\rd\re", 0x00010001), "a\r\nb\r\nc\r\nd\re");
    EXPECT_EQ(from_utf8("a\r\nb\n\rc\rd\ne", 0x00010001), "a\nb\nc\rd\ne");
    // UTF-8 source: the bytes around the line ends keep their order.
    EXPECT_EQ(to_utf8("x\ny\xC3\xA9", 0x05010001), "x\r\ny\xC3\xA9");
}

TEST(Utf8Conversion, Substitutes) {
    EXPECT_EQ(from_utf8("\xE2\x82\xAC", 0x00010001), "\xBF");
    // One question mark stands for each continuation octet, and the euro sign E2 82 AC has two of
    // them. The other targets here write one octet of their own choice.
    EXPECT_EQ(from_utf8("\xE2\x82\xAC", 0x00010020), "??");
    EXPECT_EQ(from_utf8("\xE2\x82\xAC", 0x00010002), "\xFF");
    EXPECT_EQ(from_utf8("\xE2\x82\xAC", 0x100201b5), "\xDB");
    EXPECT_EQ(from_utf8("\xE2\x82\xAC", 0xffff0006), "\x94");
    // Filled with ones so that the zero expected in u[1] can only come from the conversion.
    unsigned short u[4] = {1, 1, 1, 1};
    ULong len = 3, consumed = 0, written = 0;
    ASSERT_EQ(uni_fromUTF8(reinterpret_cast<char *>(u), "\xE2\x82\xAC", &len, &consumed,
                           0x00010109, 2, &written),
              0);
    EXPECT_EQ(u[0], 0x20AC);
    EXPECT_EQ(u[1], 0);
    // Written counts UTF-16 units, the character and its terminator, whereas consumed counts the
    // three octets of the source.
    EXPECT_EQ(written, 2u);
    EXPECT_EQ(consumed, 3u);
}

TEST(Utf8Conversion, StopsAtNul) {
    char out[16];
    // Ten octets are the nine in the literal and its closing NUL. The conversion stops at the
    // inner NUL, having read a, b, two octets for the accented letter and the NUL itself: five
    // octets, three characters.
    ULong len = 10, consumed = 0, written = 0;
    ASSERT_EQ(uni_fromUTF8(out, "ab\xC3\xA9\0zzzz", &len, &consumed, 0x00010001, 2, &written), 0);
    EXPECT_EQ(len, 3u);
    EXPECT_EQ(consumed, 5u);
    EXPECT_STREQ(out, "ab\xE9");
}

TEST(Utf8Conversion, UnknownCodeSet) {
    char out[16];
    ULong len = 1, consumed, written;
    // -304 tells a code set without a conversion apart from malformed text, which gives -1.
    EXPECT_EQ(uni_toUTF8(out, "a", 1, 0x00030001, 2, &written), -304);
    EXPECT_EQ(uni_fromUTF8(out, "a", &len, &consumed, 0x00030001, 2, &written), -304);
}

// Whole texts are held to stricter rules than single characters: C0 80 passes uni_utf8toucs4()
// above but is refused here. The target is UTF-16, so the failures come from the source and not
// from a lack of characters to map to.
TEST(Utf8Conversion, MalformedPeerTextFails) {
    const char *bad[] = {
        "\xC0\x80",          // over-long NUL
        "\xE0\x80\xAF",      // over-long slash
        "\xED\xA0\x80",      // a surrogate
        "\xF4\x90\x80\x80",  // beyond U+10FFFF
        "\xC3\x28",
        "ab\xE2\x82",  // truncated at the end
        "\xFF",
    };
    for (const char *b : bad) {
        Long r = 0;
        from_utf8(b, 0x00010109, &r);
        EXPECT_EQ(r, -1) << b;
    }
    // A lone low surrogate has no UTF-8 form.
    const unsigned short lone[] = {0x41, 0xDC00};
    char out[16];
    ULong written;
    // The count is in units of the code set: two UTF-16 units, not four octets.
    EXPECT_EQ(uni_toUTF8(out, reinterpret_cast<const char *>(lone), 2, 0x00010109, 2, &written),
              -1);
    // A high surrogate at the end ends the text there.
    const unsigned short high[] = {0x41, 0xD83D};
    ASSERT_EQ(uni_toUTF8(out, reinterpret_cast<const char *>(high), 2, 0x00010109, 2, &written),
              0);
    EXPECT_STREQ(out, "A");
}

// UCS-4 values that are no characters (surrogates, beyond U+10FFFF) once
// went into UTF-8 as if they were characters.
TEST(Utf8Conversion, Ucs4NonCharactersAreMalformed) {
    struct Case {
        uint32_t cp;
        Long result;
    } cases[] = {
        {0x41, 0},       {0xFFFD, 0},      {0x10000, 0},     {0x10FFFF, 0},
        {0xD800, -1},    {0xDBFF, -1},     {0xDC00, -1},     {0xDFFF, -1},
        {0x110000, -1},  {0x7FFFFFFF, -1}, {0x80000000u, -1},
    };
    for (const Case &c : cases) {
        // The value under test comes second, so the check must reach beyond the first character.
        // The table tries both ends of each surrogate half and both sides of U+10FFFF.
        const uint32_t in[2] = {'a', c.cp};
        char out[32];
        ULong written = 0;
        EXPECT_EQ(uni_toUTF8(out, reinterpret_cast<const char *>(in), 2, 0x00010106, 2, &written),
                  c.result)
            << std::hex << c.cp;
    }
}

// Nothing is written past the room the caller gives, whatever the target;
// UCS-2 holds a character above U+FFFF as U+FFFD, one unit.
TEST(Utf8Conversion, OutputKeepsToItsRoom) {
    const char *emoji = "\xF0\x9F\x98\x80";
    struct Case {
        const char *in;
        ULong cs;
        size_t room;  // what the result needs, terminator included
        std::string out;
    } cases[] = {
        {emoji, 0x00010100, 4, std::string("\xFD\xFF\0\0", 4)},
        {emoji, 0x00010109, 6, std::string("\x3D\xD8\x00\xDE\0\0", 6)},
        {emoji, 0x00010106, 8, std::string("\x00\xF6\x01\x00\0\0\0\0", 8)},
        {"\xE2\x82\xAC", 0xffff0001, 3, std::string("??\0", 3)},
        {"\xC3\xA9", 0xffff0007, 6, std::string("+AOk-\0", 6)},
        {"\"", 0xffff0003, 7, std::string("&quot;\0", 7)},
        {"ab", 0x00010001, 3, std::string("ab\0", 3)},
    };
    for (const Case &c : cases) {
        // Each case runs with exactly the octets it needs and then with one fewer. Four units of
        // UTF-16 text do not arise here: the emoji takes a pair and a terminator, six octets, so
        // five must give UNI_ENOROOM.
        for (size_t room : {c.room, c.room - 1}) {
            char out[32];
            // The fill shows any octet written past the room; the loop at the end checks
            // everything from there to the end of the array.
            std::memset(out, 0x5A, sizeof out);
            ULong len = ULong(std::strlen(c.in)), consumed = 0, written = 0;
            Long r = uni_fromUTF8_room(out, room, c.in, &len, &consumed, c.cs, 2, &written);
            if (room == c.room) {
                EXPECT_EQ(r, 0) << std::hex << c.cs;
                EXPECT_EQ(std::string(out, room), c.out) << std::hex << c.cs;
            } else {
                EXPECT_EQ(r, UNI_ENOROOM) << std::hex << c.cs;
            }
            for (size_t i = room; i < sizeof out; ++i)
                ASSERT_EQ(out[i], 0x5A) << std::hex << c.cs << " room " << room;
        }
    }
}

// Every character of a single-byte code set survives the way through UTF-8.
TEST(Utf8Conversion, SingleByteRoundTrips) {
    const ULong sets[] = {0x00010001, 0x00010002, 0x00010003, 0x00010004, 0x00010005,
                          0x00010006, 0x00010007, 0x00010008, 0x00010009, 0x0001000a,
                          0x10020115, 0x1002011a, 0x100201b5, 0x10020352, 0x10020354,
                          0x1002035f, 0xffff0002, 0xffff0004, 0xffff0005, 0xffff0006};
    for (ULong cs : sets) {
        for (int b = 1; b < 256; ++b) {
            // The conversions rewrite line ends, so these two do not come back as single octets.
            if (b == '\n' || b == '\r')
                continue;
            std::string in(1, char(b));
            std::string u = to_utf8(in, cs);
            if (u == "\xE2\x96\x88")  // no character
                continue;
            // C2 80 to C2 9F are the code points U+0080 to U+009F. Most of the way back is closed
            // to them: U+008D, for one, returns as BF, as the Windows31 test shows.
            if (cs == 0xffff0005 && u[0] == '\xC2' && u[1] < '\xA0')
                continue;  // unassigned, stands for itself on the way in only
            // The character comes back (a few code pages hold one twice).
            std::string back = from_utf8(u, cs);
            ASSERT_EQ(back.size(), 1u);
            EXPECT_EQ(to_utf8(back, cs), u) << std::hex << cs << " byte " << b;
        }
    }
    // A round trip would also pass with two tables that are wrong in the same way, so some
    // mappings are checked against fixed values.
    EXPECT_EQ(to_utf8("\x01", 0x100201b5), "\xE2\x98\xBA");  // picture character
    EXPECT_EQ(to_utf8("\x80", 0x100201b5), "\xC3\x87");
    EXPECT_EQ(to_utf8("\xC1", 0xffff0006), "\xD0\xB0");  // KOI8-R small a
    EXPECT_EQ(to_utf8("\xC1", 0xffff0002), "A");            // EBCDIC capital A
    EXPECT_EQ(from_utf8("a", 0xffff0002), "\x81");
    EXPECT_EQ(uni_ibm8652uniTable.first, 0x97);
    // This table starts at octet A0, so the index is the octet less A0.
    EXPECT_EQ(uni_iso22uniTable.table[0xA1 - 0xA0], 0x0104);
}

TEST(Utf8Conversion, Windows31) {
    // 80 is the euro sign, 8D is unassigned and goes to the code point of the same number, and E9
    // is the same as in Latin-1.
    EXPECT_EQ(to_utf8("\x80\x8D\xE9", 0xffff0005), "\xE2\x82\xAC\xC2\x8D\xC3\xA9");
    EXPECT_EQ(from_utf8("\xC2\x81\xC2\x8D\xC2\x9D\xE2\x82\xAC", 0xffff0005), "\x81\xBF\xBF\x80");
}

TEST(Utf8Conversion, Ascii) {
    // An octet outside ASCII becomes U+2588, the mark for no character. On the way back the
    // two-octet letter gives one question mark for its one continuation octet.
    EXPECT_EQ(to_utf8("ab\xE9", 0xffff0001), "ab\xE2\x96\x88");
    EXPECT_EQ(from_utf8("a\xC3\xA9", 0xffff0001), "a?");
}

TEST(Utf8Conversion, Html3) {
    EXPECT_EQ(from_utf8("<a & \"b\"> \xC3\xA9\xE2\x82\xAC\xE2\x80\x94", 0xffff0003),
              "&lt;a &amp; &quot;b&quot;&gt; &eacute;&#8364;&mdash;");
    // An escape octet before a tag lets it through as markup instead of turning its brackets into
    // entities. The bracket inside the quotes does not end the tag.
    EXPECT_EQ(from_utf8("\x1B<b x=\">\">t", 0xffff0003), "<b x=\">\">t");
    EXPECT_EQ(to_utf8("&eacute;&#8364;&amp;&#0065;", 0xffff0003),
              "\xC3\xA9\xE2\x82\xAC&A");
    // A lone ampersand at the end becomes the mark for no character, while an unknown entity, on
    // the next line, ends the text there without an error.
    EXPECT_EQ(to_utf8("x&", 0xffff0003), "x\xE2\x96\x88");
    EXPECT_EQ(to_utf8("ok&bogus;rest", 0xffff0003), "ok");
    EXPECT_EQ(to_utf8("<b>t", 0xffff0003), "\x1B<b>t");
    // The underline tag has its own short form, escape and underscore. Spaces and letter case
    // inside the tag do not matter, and its closing tag leaves nothing behind.
    EXPECT_EQ(to_utf8("< u >z</U>", 0xffff0003), "\x1B_z");
    EXPECT_EQ(to_utf8("&currency;", 0xffff0003), "\xC2\xA4");
}

TEST(Utf8Conversion, Utf7RoundTrip) {
    std::string text = "a+b \xC3\xA9\xE2\x98\xBA z";
    std::string seven = from_utf8(text, 0xffff0007);
    EXPECT_EQ(seven.find('\xC3'), std::string::npos);
    EXPECT_EQ(to_utf8(seven, 0xffff0007), text);
    Long r = 0;
    to_utf8("a\xC3", 0xffff0007, &r);
    EXPECT_EQ(r, -303);
}

// Corrupt peer text is refused with its reason, or converted; it never
// makes the conversion read or write out of bounds (the sanitizer build and
// the bounded output check that).
const ULong corrupt_targets[] = {0x00010001, 0x00010100, 0x00010109, 0x00010106, 0xffff0007,
                                 0xffff0003, 0xffff0001, 0x100201b5};

// From UTF-8 into cs, with an output the size of the worst case; the
// result code.
Long corrupt_from_utf8(const unsigned char *d, size_t n, ULong cs) {
    std::vector<char> out(n * 10 + 8);
    ULong len = ULong(n), consumed = 0, written = 0;
    Long r = uni_fromUTF8_room(out.data(), out.size(), reinterpret_cast<const char *>(d), &len,
                               &consumed, cs, 2, &written);
    if (r == 0) {
        // Written counts units, so it is multiplied by their width. UCS-4 must be tested first,
        // because its id also begins with 0x101 and would otherwise count as two octets wide.
        EXPECT_LE(written * (cs == 0x00010106 ? 4 : cs >> 8 == 0x101 ? 2 : 1), out.size());
    }
    return r;
}

// Cut inside a UTF-8 sequence, a text is malformed; cut between
// characters, it converts (UTF-7 cannot hold characters above U+FFFF).
// This once only ran the cases, so a conversion that accepted a cut
// sequence went unnoticed outside the sanitizer build.
TEST(Utf8Conversion, TruncatedInputIsRefused) {
    const std::string valid = "ab\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\r\n+x";
    // Two letters, then characters of two, three and four octets: 2 + 2 + 3 + 4 = 11.
    const size_t emoji_end = 11;
    std::vector<unsigned char> v(valid.begin(), valid.end());
    DOVATest::for_each_truncation(v, [&](const unsigned char *d, size_t n) {
        // valid[n] is the first octet cut off. If it is a continuation octet, 10 in its top bits,
        // the cut is inside a character: n = 3 leaves C3 without its A9, while n = 4 falls between
        // two characters.
        bool cut = n < valid.size() && (static_cast<unsigned char>(valid[n]) & 0xC0) == 0x80;
        for (ULong cs : corrupt_targets) {
            Long want = cut || (cs == 0xffff0007 && n >= emoji_end) ? UNI_EMALFORMED : 0;
            EXPECT_EQ(corrupt_from_utf8(d, n, cs), want) << std::hex << cs << std::dec << " " << n;
        }
    });
}

TEST(Utf8Conversion, CorruptInput) {
    std::string valid = "ab\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\r\n+x";
    std::vector<unsigned char> v(valid.begin(), valid.end());
    DOVATest::for_each_mutation(v, [&](const unsigned char *d, size_t n) {
        for (ULong cs : corrupt_targets) {
            Long r = corrupt_from_utf8(d, n, cs);
            // The output has room for the worst case, so running out of room is not an accepted
            // result either.
            EXPECT_TRUE(r == 0 || r == UNI_EMALFORMED) << std::hex << cs << " " << r;
            // The same octets read as text of cs.
            std::vector<char> back(n * 6 + 8);
            ULong written = 0;
            // The count is in whole units, and octets left over at the end are not passed on.
            ULong units = cs == 0x00010106 ? ULong(n / 4) : cs >> 8 == 0x101 ? ULong(n / 2)
                                                                               : ULong(n);
            r = uni_toUTF8(back.data(), reinterpret_cast<const char *>(d), units, cs, 2, &written);
            // UNI_E8BIT is allowed only in this direction, where mutated octets are read as UTF-7
            // among others.
            EXPECT_TRUE(r == 0 || r == UNI_EMALFORMED || r == UNI_E8BIT) << std::hex << cs << " " << r;
            if (r == 0) {
                EXPECT_LE(written, back.size());
            }
        }
    });
}

// ------------------------------------------------------------ converters

CodesetConv *conv(ULong from, ULong to) {
    // The converter takes over both code sets, so deleting it is enough. When create() gives null
    // they stay with the caller, which is why CanConvert makes its pair by hand.
    return CodesetConv::create(Codeset::create(from), Codeset::create(to));
}

TEST(CodesetConverter, CanConvert) {
    // A code set converts to itself even when, like this one, it has no way through UTF-8. Two
    // different ones are refused if that way is missing.
    EXPECT_TRUE(CodesetConv::can_convert(0x00030001, 0x00030001));
    EXPECT_FALSE(CodesetConv::can_convert(0x00030001, 0x00010001));
    EXPECT_TRUE(CodesetConv::can_convert(0x00010001, 0x05010001));
    EXPECT_FALSE(CodesetConv::can_convert(0x00010101, 0x00010109));
    Codeset *a = Codeset::create(0x00030001), *b = Codeset::create(0x00010001);
    EXPECT_EQ(CodesetConv::create(a, b), nullptr);  // both stay ours
    delete a;
    delete b;
}

TEST(CodesetConverter, LatinToUtf8) {
    CodesetConv *c = conv(0x00010001, 0x05010001);
    ASSERT_NE(c, nullptr);
    Buffer buf;
    const Char cafe[] = {'c', 'a', 'f', Char(0xE9)};
    // The result counts units of the target: three plain letters and two octets for the accented
    // one. With the last argument true, as for the clone below, a terminator is written and
    // counted too.
    EXPECT_EQ(c->encode(cafe, 4, buf, false), 5);
    EXPECT_EQ(bytes(buf), "caf\xC3\xA9");

    buf.reset();
    // Line ends were once rewritten to CR LF in transit; a peer must get
    // the text it was sent.
    const Char lines[] = {'a', '\n', 'b', '\r', 'c'};
    EXPECT_EQ(c->encode(lines, 5, buf, false), 5);
    EXPECT_EQ(bytes(buf), "a\nb\rc");

    CodesetConv *back = conv(0x05010001, 0x00010001);
    ASSERT_NE(back, nullptr);
    Char out[16];
    EXPECT_EQ(back->decode(buf, 5, out, true), 6);  // the terminator counts
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out)), "a\nb\rc");
    EXPECT_EQ(buf.length(), 0u);

    CodesetConv *copy = c->clone();
    buf.reset();
    EXPECT_EQ(copy->encode(cafe, 4, buf, true), 6);
    EXPECT_EQ(bytes(buf), std::string("caf\xC3\xA9\0", 6));
    delete copy;
    delete back;
    delete c;
}

// The error log of the library, captured into a file for one test.
class ErrorLog {
public:
    ErrorLog() {
        // mkstemp() creates the file and writes its final name into _path, so it has to run before
        // the logger is given that path.
        _fd = mkstemp(_path);
        DOVA::Logger::Log(DOVA::Logger::Error, true, _path);
    }
    ~ErrorLog() {
        // The logger is process-wide, so error logging is switched off before the file is closed
        // and removed.
        DOVA::Logger::Log(DOVA::Logger::Error, false);
        if (_fd >= 0)
            close(_fd);
        std::remove(_path);
    }
    bool ok() const { return _fd >= 0; }
    std::string text() const {
        std::ifstream f(_path);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }

private:
    // An array and not a pointer to a literal, because mkstemp() replaces the six X characters in
    // place.
    char _path[32] = "/tmp/dova_codeset_logXXXXXX";
    int _fd;
};

TEST(CodesetConverter, InvalidUtf8IsLogged) {
    ErrorLog log;
    ASSERT_TRUE(log.ok());
    CodesetConv *c = conv(0x05010001, 0x00010001);
    const Octet bad[] = {0xC3, 0x28};
    Buffer in(bad, 2);
    Char out[8];
    EXPECT_LT(c->decode(in, 2, out, true), 0);
    delete c;
    EXPECT_NE(log.text().find("Error: codeset conversion error in stage 1"), std::string::npos);
}

// A UCS-4 peer's characters above U+FFFF once became surrogate pairs in a
// buffer with room for one UCS-2 unit per character.
TEST(CodesetConverter, Ucs2HoldsOneUnitPerCharacter) {
    CodesetConv *dec = conv(0x00010106, 0x00010100);
    ASSERT_NE(dec, nullptr);
    std::vector<uint32_t> in(64, 0x1F600);
    in[1] = 'a';
    Buffer buf;
    buf.put(in.data(), ULong(in.size() * 4));
    // Exactly one unit per character and one for the terminator. The fill makes the zero expected
    // in out[64] meaningful.
    std::vector<WChar> out(in.size() + 1, 0x5A5A);
    EXPECT_EQ(dec->decode(buf, ULong(in.size()), out.data(), true), Long(in.size() + 1));
    EXPECT_EQ(out[0], 0xFFFD);
    EXPECT_EQ(out[1], 'a');
    EXPECT_EQ(out[63], 0xFFFD);
    EXPECT_EQ(out[64], 0);
    // A surrogate value is no character.
    const uint32_t lone[] = {'a', 0xDC00};
    Buffer bad;
    bad.put(lone, sizeof lone);
    // put() above took the size in octets, while decode() takes a count of characters.
    EXPECT_EQ(dec->decode(bad, 2, out.data(), true), -1);
    delete dec;

    // Native UTF-16 to UCS-2: a character beyond U+FFFF is sent as U+FFFD.
    CodesetConv *enc = conv(0x00010109, 0x00010100);
    ASSERT_NE(enc, nullptr);
    const WChar w[] = {0x1F600, 'b'};
    Buffer wire;
    EXPECT_EQ(enc->encode(w, 2, wire, false), 2);
    // The literal is split so that the b is not read as another hex digit of the escape before it.
    // The octets are in little-endian order.
    EXPECT_EQ(bytes(wire), std::string("\xFD\xFF" "b\0", 4));
    delete enc;
}

// Surrogate values from a UCS-4 peer once passed into UTF-8 unchanged.
TEST(CodesetConverter, Ucs4SurrogatesAreRefused) {
    ErrorLog log;
    ASSERT_TRUE(log.ok());
    CodesetConv *dec = conv(0x00010106, 0x05010001);
    ASSERT_NE(dec, nullptr);
    const uint32_t in[] = {'a', 0xD800};
    Buffer buf;
    buf.put(in, sizeof in);
    // Up to six octets for each of the two characters, and the terminator.
    Char out[2 * 6 + 1];
    EXPECT_EQ(dec->decode(buf, 2, out, true), -1);
    delete dec;
    EXPECT_NE(log.text().find("Error: codeset conversion error in stage 2"), std::string::npos);
}

// ISO 646 writes a '?' for every continuation octet of a character, more
// than the registry's one octet per character: the scratch of the
// conversion once overflowed.  Writing gets the room it needs; reading
// keeps to the caller's room and refuses the rest.
TEST(CodesetConverter, TextLongerThanTheRegistrySays) {
    CodesetConv *enc = conv(0x00010109, 0x00010020);
    ASSERT_NE(enc, nullptr);
    std::vector<WChar> w(1000, 0x20AC);
    Buffer wire;
    // Two question marks for each of the 1000 euro signs, twice what one octet per character would
    // allow.
    EXPECT_EQ(enc->encode(w.data(), ULong(w.size()), wire, false), 2000);
    EXPECT_EQ(bytes(wire), std::string(2000, '?'));
    delete enc;

    ErrorLog log;
    ASSERT_TRUE(log.ok());
    CodesetConv *dec = conv(0x00010109, 0x00010020);
    const std::vector<uint16_t> units(w.size(), 0x20AC);
    Buffer in;
    in.put(units.data(), ULong(units.size() * 2));
    // Holds 1000 octets and a terminator, but the text needs 2000, so decoding must fail instead
    // of cutting it short.
    std::vector<Char> out(w.size() + 1);
    EXPECT_EQ(dec->decode(in, ULong(w.size()), out.data(), true), -1);
    delete dec;
    EXPECT_NE(log.text().find("longer than its room"), std::string::npos);
}

TEST(CodesetConverter, SameCodeSetWidths) {
    CodesetConv *c = conv(0x00010100, 0x00010100);
    ASSERT_NE(c, nullptr);
    Buffer buf;
    const Char e = Char(0xE9);
    // Between equal code sets a one-octet Char is widened to the unit of the set: E9 goes out as
    // the two octets of 0x00E9.
    EXPECT_EQ(c->encode(&e, 1, buf, false), 1);
    ASSERT_EQ(buf.length(), 2u);
    uint16_t u;
    std::memcpy(&u, buf.data(), 2);
    EXPECT_EQ(u, 0x00E9);
    Char back[2];
    // The terminator is stored but not counted here, unlike in a conversion through UTF-8.
    EXPECT_EQ(c->decode(buf, 1, back, true), 1);
    EXPECT_EQ(back[0], Char(0xE9));
    EXPECT_EQ(back[1], 0);
    // Short data: nothing stored.
    EXPECT_EQ(c->decode(buf, 1, back, false), -1);
    delete c;

    c = conv(0x00010106, 0x00010106);
    buf.reset();
    const WChar w[] = {0x20AC, 0x41};
    EXPECT_EQ(c->encode(w, 2, buf, true), 3);
    EXPECT_EQ(buf.length(), 12u);
    WChar wb[3];
    // The third unit is the terminator that encode() sent, so decode() is asked for three and told
    // not to add another.
    EXPECT_EQ(c->decode(buf, 3, wb, false), 3);
    EXPECT_EQ(wb[0], 0x20AC);
    EXPECT_EQ(wb[2], 0);
    delete c;
}

TEST(CodesetConverter, WideThroughUtf8) {
    CodesetConv *enc = conv(0x00010109, 0x05010001);
    CodesetConv *dec = conv(0x05010001, 0x00010109);
    ASSERT_TRUE(enc && dec);
    const WChar w[] = {0x41, 0x1F600, 0x20AC};  // one unit per character in memory
    Buffer buf;
    EXPECT_EQ(enc->encode(w, 3, buf, false), 1 + 4 + 3);
    // Room for two units from each of the eight octets, and the terminator.
    WChar out[8 * 2 + 1];
    // Eight octets give three characters and the terminator. U+1F600 takes one WChar in memory,
    // not a surrogate pair, so the comparison with w holds octet for octet.
    EXPECT_EQ(dec->decode(buf, 8, out, true), 4);
    EXPECT_EQ(std::memcmp(out, w, sizeof w), 0);
    EXPECT_EQ(out[3], 0);
    // An empty text still gives its terminator.
    buf.reset();
    const Octet none[] = {0};
    buf.put(none, 0);
    EXPECT_EQ(dec->decode(buf, 0, out, true), 1);
    EXPECT_EQ(out[0], 0);
    delete enc;
    delete dec;
}

}  // namespace
