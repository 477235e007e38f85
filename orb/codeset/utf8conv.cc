// Whole texts between UTF-8 and the code sets the library supports.  Every
// source is decoded into code points, passed through the line-end filter
// and written in the target form.  The callers size the output for the
// worst case (the registry's maximum code points per character); nothing
// here allocates.
#include "codeset.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

using CORBA::Long;
using CORBA::ULong;

namespace {

struct RevPair {
    unsigned short cp;
    unsigned char byte;
};

// A single-byte code set: the whole byte-to-Unicode table (0: no character)
// and the reverse pairs, sorted by code point, for bisection.
struct SingleByte {
    // Compared with the code set number a caller passes; see find_single_byte.
    ULong id;
    const unsigned short *fwd;
    const RevPair *rev;
    unsigned nrev;
    // Written by TargetOut for a code point that has no byte in this set.
    unsigned char subst;
};

}  // namespace

// The tables of the single-byte code sets, written by tools/gen_codepages.py.
#include "codepages.inc"

// Holds the sets that are pure table lookups; those with code of their own are in the enum below.
// The number of reverse pairs comes from sizeof, so it follows the generated tables, but this
// works only while each rev table is a true array. The order of the rows does not matter, as the
// search is linear.
static const SingleByte single_byte_sets[] = {
    {0x00010002, iso2_fwd, iso2_rev, sizeof(iso2_rev) / sizeof(RevPair), 0xff},
    {0x00010003, iso3_fwd, iso3_rev, sizeof(iso3_rev) / sizeof(RevPair), 0xff},
    {0x00010004, iso4_fwd, iso4_rev, sizeof(iso4_rev) / sizeof(RevPair), 0xff},
    {0x00010005, iso5_fwd, iso5_rev, sizeof(iso5_rev) / sizeof(RevPair), 0xad},
    {0x00010006, iso6_fwd, iso6_rev, sizeof(iso6_rev) / sizeof(RevPair), 0xad},
    {0x00010007, iso7_fwd, iso7_rev, sizeof(iso7_rev) / sizeof(RevPair), 0xad},
    {0x00010008, iso8_fwd, iso8_rev, sizeof(iso8_rev) / sizeof(RevPair), 0xad},
    {0x00010009, iso9_fwd, iso9_rev, sizeof(iso9_rev) / sizeof(RevPair), 0xad},
    {0x0001000a, iso10_fwd, iso10_rev, sizeof(iso10_rev) / sizeof(RevPair), 0xad},
    {0x10020115, ibm865_fwd, ibm865_rev, sizeof(ibm865_rev) / sizeof(RevPair), 0xdb},
    {0x1002011a, ibm860_fwd, ibm860_rev, sizeof(ibm860_rev) / sizeof(RevPair), 0xdb},
    {0x100201b5, ibm437_fwd, ibm437_rev, sizeof(ibm437_rev) / sizeof(RevPair), 0xdb},
    {0x10020352, ibm850_fwd, ibm850_rev, sizeof(ibm850_rev) / sizeof(RevPair), 0xdb},
    {0x10020354, ibm852_fwd, ibm852_rev, sizeof(ibm852_rev) / sizeof(RevPair), 0xdb},
    {0x1002035f, ibm863_fwd, ibm863_rev, sizeof(ibm863_rev) / sizeof(RevPair), 0xdb},
    {0xffff0002, ebcdic_fwd, ebcdic_rev, sizeof(ebcdic_rev) / sizeof(RevPair), 0x6f},
    {0xffff0004, mac_fwd, mac_rev, sizeof(mac_rev) / sizeof(RevPair), 0xc0},
    {0xffff0005, win31_fwd, win31_rev, sizeof(win31_rev) / sizeof(RevPair), 0xbf},
    {0xffff0006, koi8r_fwd, koi8r_rev, sizeof(koi8r_rev) / sizeof(RevPair), 0x94},
};
// Each name is packed into two words, first character in the highest octet, and padded with blanks
// to eight characters: "amp" is 0x616d7020, 0x20202020. The rows must stay sorted by these words,
// upper case before lower, because entity_named bisects them. Its upper bound of 103 has to change
// with the number of rows.
const cconv uni_html2uniArray[103] = {
    {{0x41456c69, 0x67202020}, 0x00c6},  // AElig
    {{0x41616375, 0x74652020}, 0x00c1},  // Aacute
    {{0x41636972, 0x63202020}, 0x00c2},  // Acirc
    {{0x41677261, 0x76652020}, 0x00c0},  // Agrave
    {{0x4172696e, 0x67202020}, 0x00c5},  // Aring
    {{0x4174696c, 0x64652020}, 0x00c3},  // Atilde
    {{0x41756d6c, 0x20202020}, 0x00c4},  // Auml
    {{0x43636564, 0x696c2020}, 0x00c7},  // Ccedil
    {{0x45544820, 0x20202020}, 0x00d0},  // ETH
    {{0x45616375, 0x74652020}, 0x00c9},  // Eacute
    {{0x45636972, 0x63202020}, 0x00ca},  // Ecirc
    {{0x45677261, 0x76652020}, 0x00c8},  // Egrave
    {{0x45756d6c, 0x20202020}, 0x00cb},  // Euml
    {{0x49616375, 0x74652020}, 0x00cd},  // Iacute
    {{0x49636972, 0x63202020}, 0x00ce},  // Icirc
    {{0x49677261, 0x76652020}, 0x00cc},  // Igrave
    {{0x49756d6c, 0x20202020}, 0x00cf},  // Iuml
    {{0x4e74696c, 0x64652020}, 0x00d1},  // Ntilde
    {{0x4f616375, 0x74652020}, 0x00d3},  // Oacute
    {{0x4f636972, 0x63202020}, 0x00d4},  // Ocirc
    {{0x4f677261, 0x76652020}, 0x00d2},  // Ograve
    {{0x4f736c61, 0x73682020}, 0x00d8},  // Oslash
    {{0x4f74696c, 0x64652020}, 0x00d5},  // Otilde
    {{0x4f756d6c, 0x20202020}, 0x00d6},  // Ouml
    {{0x54484f52, 0x4e202020}, 0x00de},  // THORN
    {{0x55616375, 0x74652020}, 0x00da},  // Uacute
    {{0x55636972, 0x63202020}, 0x00db},  // Ucirc
    {{0x55677261, 0x76652020}, 0x00d9},  // Ugrave
    {{0x55756d6c, 0x20202020}, 0x00dc},  // Uuml
    {{0x59616375, 0x74652020}, 0x00dd},  // Yacute
    {{0x61616375, 0x74652020}, 0x00e1},  // aacute
    {{0x61636972, 0x63202020}, 0x00e2},  // acirc
    {{0x61637574, 0x65202020}, 0x00b4},  // acute
    {{0x61656c69, 0x67202020}, 0x00e6},  // aelig
    {{0x61677261, 0x76652020}, 0x00e0},  // agrave
    {{0x616d7020, 0x20202020}, 0x0026},  // amp
    {{0x6172696e, 0x67202020}, 0x00e5},  // aring
    {{0x6174696c, 0x64652020}, 0x00e3},  // atilde
    {{0x61756d6c, 0x20202020}, 0x00e4},  // auml
    {{0x62727662, 0x61722020}, 0x00a6},  // brvbar
    {{0x63636564, 0x696c2020}, 0x00e7},  // ccedil
    {{0x63656469, 0x6c202020}, 0x00b8},  // cedil
    {{0x63656e74, 0x20202020}, 0x00a2},  // cent
    {{0x636f7079, 0x20202020}, 0x00a9},  // copy
    {{0x63757272, 0x656e6379}, 0x00a4},  // currency
    {{0x64656720, 0x20202020}, 0x00b0},  // deg
    {{0x64697669, 0x64652020}, 0x00f7},  // divide
    {{0x65616375, 0x74652020}, 0x00e9},  // eacute
    {{0x65636972, 0x63202020}, 0x00ea},  // ecirc
    {{0x65677261, 0x76652020}, 0x00e8},  // egrave
    {{0x65746820, 0x20202020}, 0x00f0},  // eth
    {{0x65756d6c, 0x20202020}, 0x00eb},  // euml
    {{0x66726163, 0x31322020}, 0x00bd},  // frac12
    {{0x66726163, 0x31342020}, 0x00bc},  // frac14
    {{0x66726163, 0x33342020}, 0x00be},  // frac34
    {{0x67742020, 0x20202020}, 0x003e},  // gt
    {{0x69616375, 0x74652020}, 0x00ed},  // iacute
    {{0x69636972, 0x63202020}, 0x00ee},  // icirc
    {{0x69657863, 0x6c202020}, 0x00a1},  // iexcl
    {{0x69677261, 0x76652020}, 0x00ec},  // igrave
    {{0x69717565, 0x73742020}, 0x00bf},  // iquest
    {{0x69756d6c, 0x20202020}, 0x00ef},  // iuml
    {{0x6c617175, 0x6f202020}, 0x00ab},  // laquo
    {{0x6c742020, 0x20202020}, 0x003c},  // lt
    {{0x6d616372, 0x20202020}, 0x00af},  // macr
    {{0x6d646173, 0x68202020}, 0x2014},  // mdash
    {{0x6d696372, 0x6f202020}, 0x00b5},  // micro
    {{0x6d696464, 0x6f742020}, 0x00b7},  // middot
    {{0x6e627370, 0x20202020}, 0x00a0},  // nbsp
    {{0x6e646173, 0x68202020}, 0x2013},  // ndash
    {{0x6e6f7420, 0x20202020}, 0x00ac},  // not
    {{0x6e74696c, 0x64652020}, 0x00f1},  // ntilde
    {{0x6f616375, 0x74652020}, 0x00f3},  // oacute
    {{0x6f636972, 0x63202020}, 0x00f4},  // ocirc
    {{0x6f677261, 0x76652020}, 0x00f2},  // ograve
    {{0x6f726466, 0x20202020}, 0x00aa},  // ordf
    {{0x6f72646d, 0x20202020}, 0x00ba},  // ordm
    {{0x6f736c61, 0x73682020}, 0x00f8},  // oslash
    {{0x6f74696c, 0x64652020}, 0x00f5},  // otilde
    {{0x6f756d6c, 0x20202020}, 0x00f6},  // ouml
    {{0x70617261, 0x20202020}, 0x00b6},  // para
    {{0x706c7573, 0x6d6e2020}, 0x00b1},  // plusmn
    {{0x706f756e, 0x64202020}, 0x00a3},  // pound
    {{0x71756f74, 0x20202020}, 0x0022},  // quot
    {{0x72617175, 0x6f202020}, 0x00bb},  // raquo
    {{0x72656720, 0x20202020}, 0x00ae},  // reg
    {{0x73656374, 0x20202020}, 0x00a7},  // sect
    {{0x73687920, 0x20202020}, 0x00ad},  // shy
    {{0x73757031, 0x20202020}, 0x00b9},  // sup1
    {{0x73757032, 0x20202020}, 0x00b2},  // sup2
    {{0x73757033, 0x20202020}, 0x00b3},  // sup3
    {{0x737a6c69, 0x67202020}, 0x00df},  // szlig
    {{0x74686f72, 0x6e202020}, 0x00fe},  // thorn
    {{0x74696d65, 0x73202020}, 0x00d7},  // times
    {{0x74726164, 0x65202020}, 0x2122},  // trade
    {{0x75616375, 0x74652020}, 0x00fa},  // uacute
    {{0x75636972, 0x63202020}, 0x00fb},  // ucirc
    {{0x75677261, 0x76652020}, 0x00f9},  // ugrave
    {{0x756d6c20, 0x20202020}, 0x00a8},  // uml
    {{0x75756d6c, 0x20202020}, 0x00fc},  // uuml
    {{0x79616375, 0x74652020}, 0x00fd},  // yacute
    {{0x79656e20, 0x20202020}, 0x00a5},  // yen
    {{0x79756d6c, 0x20202020}, 0x00ff},  // yuml
};

// These tables are windows into the forward tables above, not copies. For the ISO sets the window
// starts at byte 0xA0, and 0xA0 + 96 = 0x100 takes it to the end of the table.
const ctounitable uni_iso22uniTable = {iso2_fwd + 0xA0, 0xA0, 96};
const ctounitable uni_iso32uniTable = {iso3_fwd + 0xA0, 0xA0, 96};
const ctounitable uni_iso42uniTable = {iso4_fwd + 0xA0, 0xA0, 96};
const ctounitable uni_iso102uniTable = {iso10_fwd + 0xA0, 0xA0, 96};
const ctounitable uni_ibm4372uniTable = {ibm437_fwd + 0x80, 0x80, 128};
const ctounitable uni_ibm8502uniTable = {ibm850_fwd + 0x80, 0x80, 128};
const ctounitable uni_ibm8522uniTable = {ibm852_fwd + 0x80, 0x80, 128};
// This window stops early: 0x80 + 48 = 0xB0, so 0xAF is the last byte covered.
const ctounitable uni_ibm8602uniTable = {ibm860_fwd + 0x80, 0x80, 48};
const ctounitable uni_ibm8632uniTable = {ibm863_fwd + 0x80, 0x80, 48};
// It starts later than the others but ends at the same byte as the 48-entry windows, as 0x97 + 25
// = 0xB0.
const ctounitable uni_ibm8652uniTable = {ibm865_fwd + 0x97, 0x97, 25};

namespace {

// The code sets converted by code rather than by a row in single_byte_sets. A new one needs a case
// in uni_toUTF8, a case in TargetOut::put_cp and an entry in coded_here.
enum : ULong {
    CS_ISO8859_1 = 0x00010001,
    CS_ISO646 = 0x00010020,
    CS_UCS2 = 0x00010100,
    CS_UCS4 = 0x00010106,
    CS_UTF16 = 0x00010109,
    CS_UTF8 = 0x05010001,
    CS_ASCII7 = 0xffff0001,
    CS_HTML3 = 0xffff0003,
    CS_UTF7 = 0xffff0007
};

// In the UTF-8 form of HTML text, ESC marks what follows: ESC '<' starts markup and ESC '_' stands
// before an underlined character. html_to_utf8 writes these pairs and TargetOut::html reads them.
const ULong LF = 0x0A, CR = 0x0D, ESC = 0x1B;
const ULong NOCHAR = 0x2588;  // written for a byte without a character

// A null result is how both directions find out that a code set is unknown; they turn it into
// UNI_ECODESET.
const SingleByte *find_single_byte(ULong id) {
    for (const SingleByte &s : single_byte_sets)
        if (s.id == id)
            return &s;
    return nullptr;
}

// Returns the byte for a code point, or -1 if the set has none, so that byte 0 remains a valid
// answer.
int byte_for(const SingleByte *sb, ULong cp) {
    // A shortcut for sets that keep ASCII in place. The table is asked first, because a set may
    // put other characters below 0x80; those code points go through the bisection.
    if (cp < 0x80 && sb->fwd[cp] == cp)
        return int(cp);
    unsigned lo = 0, hi = sb->nrev;
    // The search range is lo up to but not including hi. It relies on the reverse pairs being
    // sorted by code point.
    while (lo < hi) {
        unsigned mid = (lo + hi) / 2;
        if (sb->rev[mid].cp == cp)
            return sb->rev[mid].byte;
        if (sb->rev[mid].cp < cp)
            lo = mid + 1;
        else
            hi = mid;
    }
    return -1;
}

// The entity name of a Latin-1 character, or null.
const cconv *entity_for(ULong cp) {
    // The array is sorted by name, so a search by code point has to scan it.
    for (const cconv &e : uni_html2uniArray)
        if (e.cp == cp)
            return &e;
    return nullptr;
}

// Finds an entity by its exact name, case included, as "Auml" and "auml" differ. len must not
// exceed 8, the size of the padded buffer; html_to_utf8 stops collecting letters there.
const cconv *entity_named(const char *name, unsigned len) {
    char padded[8];
    std::memset(padded, ' ', 8);
    std::memcpy(padded, name, len);
    ULong w0 = 0, w1 = 0;
    for (int i = 0; i < 4; ++i) {
        // Builds the same packed words as the array, independent of the byte order of the machine:
        // "lt" becomes 0x6c742020 and 0x20202020.
        w0 = (w0 << 8) | static_cast<unsigned char>(padded[i]);
        w1 = (w1 << 8) | static_cast<unsigned char>(padded[i + 4]);
    }
    unsigned lo = 0, hi = 103;
    while (lo < hi) {
        unsigned mid = (lo + hi) / 2;
        const cconv &e = uni_html2uniArray[mid];
        if (e.name[0] == w0 && e.name[1] == w1)
            return &e;
        if (e.name[0] < w0 || (e.name[0] == w0 && e.name[1] < w1))
            lo = mid + 1;
        else
            hi = mid;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Writing UTF-8, with the line ends of the mode.
class Utf8Out {
public:
    // Mode 2 turns line ends into CR LF, mode 3 puts an LF after each CR, and other modes change
    // nothing. The output is not bounded here, so dst must have room for the grown text and its
    // NUL.
    Utf8Out(char *dst, unsigned char mode) : _d(dst), _p(dst), _mode(mode), _pending(0) {}
    Long put(ULong cp) {
        if (_mode == 2) {
            // In mode 2 a line end is held back until the next character shows whether the two
            // form a pair. LF CR counts as a pair just like CR LF, and both come out as CR LF.
            if (_pending) {
                ULong p = _pending;
                _pending = 0;
                // The pair uses up cp as well. Joining the two calls with || is enough because raw
                // returns 0 for values below 0x80.
                if ((p == LF && cp == CR) || (p == CR && cp == LF))
                    return raw(CR) || raw(LF);
                // Without a partner, LF becomes CR LF but CR stays alone. cp is then handled below
                // and may itself be held back: LF LF 'a' gives CR LF CR LF 'a'.
                Long r = p == LF ? (raw(CR) || raw(LF)) : raw(CR);
                if (r)
                    return r;
            }
            if (cp == LF || cp == CR) {
                _pending = cp;
                return 0;
            }
        } else if (_mode == 3 && cp == CR) {
            return raw(CR) || raw(LF);
        }
        return raw(cp);
    }
    // Does for a held line end what put does when no partner follows. It has to run before
    // anything is written around put, and at the end of the text, or the line end would be
    // misplaced or lost.
    void flush_pending() {
        if (_pending) {
            if (_pending == LF)
                raw(CR);
            raw(_pending);
            _pending = 0;
        }
    }
    // Adds the NUL and includes it in the count, so an empty text reports 1.
    void finish(ULong *written) {
        flush_pending();
        *_p = 0;
        if (written)
            *written = ULong(_p - _d) + 1;
    }
    // Takes octets that are already UTF-8 and bypasses the line-end filter, so the caller must
    // route any CR or LF that is to be changed through put.
    void copy(const char *s, ULong n) {
        flush_pending();
        std::memcpy(_p, s, n);
        _p += n;
    }

private:
    Long raw(ULong cp) {
        // ASCII is written directly. This matters for code point 0, for which the strlen below
        // would find nothing to advance over.
        if (cp < 0x80) {
            *_p++ = static_cast<char>(cp);
            return 0;
        }
        Long r = uni_ucs4toutf8(_p, cp);
        if (r)
            return r;
        // uni_ucs4toutf8 leaves a NUL behind the character; it gives the length and is overwritten
        // by the next write.
        _p += std::strlen(_p);
        return 0;
    }
    char *_d;
    char *_p;
    unsigned char _mode;
    ULong _pending;
};

// The load and store helpers go through memcpy because the text may lie at any address; values are
// in the byte order of the machine.
ULong load16(const char *p) {
    unsigned short u;
    std::memcpy(&u, p, 2);
    return u;
}
ULong load32(const char *p) {
    uint32_t u;
    std::memcpy(&u, p, 4);
    return u;
}
void store16(char *p, ULong v) {
    unsigned short u = static_cast<unsigned short>(v);
    std::memcpy(p, &u, 2);
}
void store32(char *p, ULong v) {
    uint32_t u = v;
    std::memcpy(p, &u, 4);
}

// HTML3 text into UTF-8.
Long html_to_utf8(Utf8Out &out, const unsigned char *s, ULong n) {
    // Within markup, entities and tags are not interpreted. A '>' inside double quotes does not
    // end it, so an attribute value may contain one.
    bool markup = false, quoted = false;
    ULong i = 0;
    while (i < n) {
        unsigned char c = s[i];
        Long r = 0;
        if (markup) {
            if (c == '"')
                quoted = !quoted;
            else if (c == '>' && !quoted)
                markup = false;
            // Octets are taken as Latin-1 code points, so 0xE9 in markup comes out as two octets.
            r = out.put(c);
            ++i;
        } else if (c == '&') {
            // An ampersand as the last octet cannot start a reference, and looking at s[j] would
            // read past the text.
            if (i + 1 == n) {
                r = out.put(NOCHAR);
                ++i;
            } else {
                ULong j = i + 1;
                ULong cp = 0;
                bool ok = false;
                if (s[j] == '#') {
                    ++j;
                    unsigned digits = 0;
                    // Leading zeros are skipped without being counted, so "&#0000000233;" still
                    // gives 233.
                    while (j < n && s[j] == '0')
                        ++j;
                    // Nine digits give at most 999999999, so cp cannot overflow 32 bits. With a
                    // tenth digit the test for ';' fails.
                    while (j < n && s[j] >= '0' && s[j] <= '9' && digits < 9) {
                        cp = cp * 10 + (s[j] - '0');
                        ++digits;
                        ++j;
                    }
                    // Requires the semicolon and at least one digit, which may be one of the
                    // skipped zeros.
                    ok = j < n && s[j] == ';' && j > i + 2;
                } else {
                    ULong start = j;
                    // Stops at eight characters, the longest name the table can hold and the limit
                    // of entity_named.
                    while (j < n && j - start < 8 && s[j] != ';' &&
                           ((s[j] >= 'a' && s[j] <= 'z') || (s[j] >= 'A' && s[j] <= 'Z') ||
                            (s[j] >= '0' && s[j] <= '9')))
                        ++j;
                    if (j < n && s[j] == ';' && j > start) {
                        const cconv *e = entity_named(reinterpret_cast<const char *>(s + start),
                                                      unsigned(j - start));
                        if (e) {
                            cp = e->cp;
                            ok = true;
                        }
                    }
                }
                if (!ok || cp >= 0x80000000u)
                    return 0;  // no valid reference: the rest is dropped
                r = out.put(cp);
                i = j + 1;
            }
        } else if (c == '<') {
            // "<U>" c "</U>", blanks allowed, case ignored.
            ULong j = i + 1;
            auto blanks = [&]() {
                while (j < n && s[j] == ' ')
                    ++j;
            };
            // Skips blanks, then takes one expected character. Setting bit 0x20 makes 'U' equal to
            // 'u'; '<', '/' and '>' already have that bit and remain as they are.
            auto want = [&](char w) {
                blanks();
                if (j < n && (s[j] | 0x20) == (w | 0x20)) {
                    ++j;
                    return true;
                }
                return false;
            };
            bool tag = want('u') && want('>');
            ULong ch = 0;
            if (tag) {
                if (j < n) {
                    ch = s[j++];
                    // Exactly one octet may stand between the tags. Anything longer, such as an
                    // entity, fails here and the "<U>" is treated as ordinary markup.
                    tag = want('<') && want('/') && want('u') && want('>');
                } else {
                    tag = false;
                }
            }
            if (tag) {
                r = out.put(ESC);
                if (!r)
                    r = out.put('_');
                if (!r)
                    r = out.put(ch);
                // Only a full match moves past the closing tag. On failure j is thrown away and
                // reading resumes right after the '<'.
                i = j;
            } else {
                r = out.put(ESC);
                if (!r)
                    r = out.put('<');
                markup = true;
                quoted = false;
                ++i;
            }
        } else {
            r = out.put(c);
            ++i;
        }
        if (r)
            return r;
    }
    return 0;
}

}  // namespace

// n counts units of the source: 16-bit units for UCS-2 and UTF-16, 32-bit values for UCS-4 and
// octets otherwise. The count in written includes the NUL. On an error dst is left without a NUL
// and written is not set.
Long uni_toUTF8(char *dst, const char *src, ULong n, ULong cs, unsigned char mode,
                ULong *written) {
    const unsigned char *s = reinterpret_cast<const unsigned char *>(src);
    Utf8Out out(dst, mode);
    Long r = 0;
    switch (cs) {
    case CS_ISO8859_1:
        // Latin-1 bytes equal their code points, so no table is needed.
        for (ULong i = 0; i < n && !r; ++i)
            r = out.put(s[i]);
        break;
    case CS_UTF8:
        // Mode 1 leaves line ends alone, so the text can be copied in one piece.
        if (mode == 1) {
            out.copy(src, n);
        } else {
            for (ULong i = 0; i < n && !r; ++i) {
                // Only line ends change; they are single bytes.
                if (s[i] == LF || s[i] == CR)
                    r = out.put(s[i]);
                else
                    out.copy(src + i, 1);
            }
        }
        break;
    case CS_ISO646:
    case CS_ASCII7:
        for (ULong i = 0; i < n && !r; ++i)
            r = out.put(s[i] < 0x80 ? ULong(s[i]) : NOCHAR);
        break;
    case CS_UCS2:
    case CS_UTF16:
        for (ULong i = 0; i < n && !r;) {
            // The pair is gathered in a local buffer, so uni_utf16toucs4 never looks past the last
            // unit of the text.
            unsigned short u[2] = {static_cast<unsigned short>(load16(src + 2 * i)), 0};
            if (u[0] >= 0xD800 && u[0] <= 0xDBFF) {
                if (i + 1 == n)
                    break;  // a high surrogate at the end ends the text
                u[1] = static_cast<unsigned short>(load16(src + 2 * i + 2));
            } else if (u[0] >= 0xDC00 && u[0] <= 0xDFFF) {
                // A lone low surrogate has no UTF-8 form.
                return UNI_EMALFORMED;
            }
            ULong cp;
            unsigned char units;
            r = uni_utf16toucs4(&cp, u, &units);
            if (!r)
                r = out.put(cp);
            i += units;
        }
        break;
    case CS_UCS4:
        for (ULong i = 0; i < n && !r; ++i) {
            // Surrogate values and values beyond Unicode are no characters.
            ULong cp = load32(src + 4 * i);
            if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
                return UNI_EMALFORMED;
            r = out.put(cp);
        }
        break;
    case CS_UTF7: {
        // Kept across the loop, because one run can hold many characters while each call returns
        // one.
        short state = 0;
        for (ULong i = 0; i < n && !r;) {
            // A run may look ahead a few characters; never past n.
            char win[10];
            ULong k = n - i < 9 ? n - i : 9;
            std::memcpy(win, src + i, k);
            win[k] = 0;
            ULong cp;
            unsigned char used = 0;
            r = uni_utf7toucs4(&cp, win, &used, &state);
            if (r)
                break;
            // The minus that closes a run at the very end is read together with the NUL of the
            // window: used is then 2 while k is 1, and the text is complete. A step of zero would
            // keep the loop in place.
            if (used == 0 || used > k)
                break;
            r = out.put(cp);
            i += used;
        }
        break;
    }
    case CS_HTML3:
        r = html_to_utf8(out, s, n);
        break;
    default: {
        const SingleByte *sb = find_single_byte(cs);
        if (!sb)
            return UNI_ECODESET;
        for (ULong i = 0; i < n && !r; ++i) {
            ULong cp = sb->fwd[s[i]];
            // A table entry of 0 means no character, except for byte 0, which really is code point
            // 0.
            r = out.put(cp == 0 && s[i] != 0 ? NOCHAR : cp);
        }
    }
    }
    if (r)
        return r;
    out.finish(written);
    return 0;
}

// ---------------------------------------------------------------------------

namespace {

const ULong REPLACEMENT = 0xFFFD;  // for what UCS-2 cannot hold

// The target side of uni_fromUTF8.  put gets each code point with the
// length of its UTF-8 form.  Nothing is written past room octets; a text
// that does not fit fails with UNI_ENOROOM.
class TargetOut {
public:
    TargetOut(char *dst, size_t room, ULong cs)
        : _d(dst), _p(dst), _left(room), _cs(cs), _sb(nullptr), _ngather(0), _markup(false),
          _quoted(false), _esc(false), _full(false) {
        // Left null for the sets coded here, and also for an unknown set, which known() then
        // reports.
        if (!coded_here(cs))
            _sb = find_single_byte(cs);
    }
    // Must be true before put is called, as the default case of put_cp uses _sb without a test.
    bool known() const { return _sb || coded_here(_cs); }
    // The writing helpers return nothing and only set _full, so it is looked at once per character
    // here. An error from the conversion itself comes first.
    Long put(ULong cp, unsigned bytes) {
        Long r = put_cp(cp, bytes);
        return r ? r : _full ? UNI_ENOROOM : 0;
    }
    // Has to be called once after the last put: it writes the UTF-7 characters still gathered and
    // then a zero of the width of one unit. That zero needs room too, so a text that fills the
    // room exactly fails.
    Long finish(ULong *written) {
        if (_cs == CS_UTF7) {
            Long r = flush7();
            if (r)
                return r;
        }
        ULong unit = (_cs == CS_UCS2 || _cs == CS_UTF16) ? 2 : _cs == CS_UCS4 ? 4 : 1;
        ULong units = ULong(_p - _d) / unit;
        char zero[4] = {0, 0, 0, 0};
        octets(zero, unit);
        if (_full)
            return UNI_ENOROOM;
        // Counts units, including the closing zero: three UCS-2 units report 4. An empty text
        // reports 1 for octet sets but 0 for the wider ones.
        if (written)
            *written = unit == 1 ? units + 1 : (units ? units + 1 : 0);
        return 0;
    }

private:
    Long put_cp(ULong cp, unsigned bytes) {
        switch (_cs) {
        case CS_ISO8859_1:
            byte(cp <= 0xFF ? cp : 0xBF);
            return 0;
        case CS_ISO646:
        case CS_ASCII7:
            if (cp < 0x80)
                byte(cp);
            else
                for (unsigned i = 1; i < bytes; ++i)
                    byte('?');
            return 0;
        case CS_UTF8: {
            char t[8];
            Long r = uni_ucs4toutf8(t, cp);
            if (r)
                return r;
            // strlen would give 0 for code point 0, whose single octet is a NUL.
            octets(t, cp == 0 ? 1 : std::strlen(t));
            return 0;
        }
        case CS_UCS2:
        case CS_UTF16: {
            // UCS-2 has no surrogate pairs: one unit per character.
            if (_cs == CS_UCS2 && cp > 0xFFFF)
                cp = REPLACEMENT;
            unsigned short u[3];
            Long r = uni_ucs4toutf16(u, cp);
            if (r)
                return r;
            char t[4];
            store16(t, u[0]);
            // uni_ucs4toutf16 also sets u[1] for a single unit, to zero, so this store is defined;
            // the length below decides whether it is written.
            store16(t + 2, u[1]);
            octets(t, cp > 0xFFFF ? 4 : 2);
            return 0;
        }
        case CS_UCS4: {
            char t[4];
            store32(t, cp);
            octets(t, 4);
            return 0;
        }
        case CS_UTF7:
            // Gathered so that neighbours can share a base64 run. 57 is both the size of the array
            // and the most uni_ucs4arraytoutf7 takes. A character above 0xFFFF is refused only
            // when the group is written, so its error may come from a later put or from finish.
            _gather[_ngather++] = cp;
            return _ngather == 57 ? flush7() : 0;
        case CS_HTML3:
            return html(cp);
        default:
            if (cp < 0x80 && _sb->fwd[cp] == cp) {
                byte(cp);
            } else {
                // Reached for a character outside ASCII or one the set has moved; without a byte
                // of its own it becomes the substitute of the set.
                int b = byte_for(_sb, cp);
                byte(b < 0 ? _sb->subst : ULong(b));
            }
            return 0;
        }
    }
    // The code sets put() writes itself; the rest are single-byte tables.
    static bool coded_here(ULong cs) {
        // Must name the same sets as the cases of put_cp; one left out here would be looked up as
        // a table and reported as unknown.
        return cs == CS_ISO8859_1 || cs == CS_ISO646 || cs == CS_ASCII7 || cs == CS_UTF8 ||
               cs == CS_UCS2 || cs == CS_UTF16 || cs == CS_UCS4 || cs == CS_UTF7 ||
               cs == CS_HTML3;
    }
    // Every write goes through here: past the room nothing is stored and
    // the text is marked as not fitting.
    void octets(const char *t, size_t l) {
        // A piece is written whole or not at all, so no character is cut in half. Once _full is
        // set, later pieces are dropped even if they would fit: with three octets left, a
        // four-octet pair fails and a single octet after it is not stored. Comparing lengths
        // rather than pointers also works for a room of SIZE_MAX.
        if (_full || l > _left) {
            _full = true;
            return;
        }
        std::memcpy(_p, t, l);
        _p += l;
        _left -= l;
    }
    void byte(ULong b) {
        char c = static_cast<char>(b);
        octets(&c, 1);
    }
    void text(const char *t) { octets(t, std::strlen(t)); }
    Long flush7() {
        if (_ngather == 0)
            return 0;
        // 57 characters of at most five octets each ("+" three sextets "-").
        char t[57 * 5 + 1];
        Long r = uni_ucs4arraytoutf7(t, _gather, static_cast<unsigned char>(_ngather));
        // Reset before the result is tested, so the group is given up even when coding it fails.
        _ngather = 0;
        if (r)
            return r;
        text(t);
        return 0;
    }
    // Writes one character as HTML and is the counterpart of html_to_utf8. It remembers between
    // calls whether an ESC was just seen, whether markup is open and whether a quoted value is
    // open in it.
    Long html(ULong cp) {
        // After ESC, '<' is written as it is and opens markup. Any other character but '_' loses
        // the ESC and is treated below as ordinary text.
        if (_esc) {
            _esc = false;
            if (cp == '<') {
                _markup = true;
                _quoted = false;
                byte('<');
                return 0;
            }
            if (cp == '_') {
                byte('_');
                return 0;
            }
        }
        if (_markup) {
            if (cp == '"')
                _quoted = !_quoted;
            else if (cp == '>' && !_quoted)
                _markup = false;
            // Markup is copied without entities for '<', '&' or quotes, which would break the tag;
            // only what does not fit in an octet becomes a numeric reference.
            if (cp <= 0xFF)
                byte(cp);
            else
                num(cp);
            return 0;
        }
        switch (cp) {
        case ESC:
            // ESC itself produces no output; its meaning depends on the next character.
            _esc = true;
            return 0;
        case '"':
            text("&quot;");
            return 0;
        case '&':
            text("&amp;");
            return 0;
        case '<':
            text("&lt;");
            return 0;
        case '>':
            text("&gt;");
            return 0;
        case 0x2013:
            text("&ndash;");
            return 0;
        case 0x2014:
            text("&mdash;");
            return 0;
        case 0x2122:
            text("&trade;");
            return 0;
        }
        if (cp < 0x80) {
            byte(cp);
        } else if (cp >= 0xA0 && cp <= 0xFF && entity_for(cp)) {
            const cconv *e = entity_for(cp);
            byte('&');
            for (int i = 0; i < 8; ++i) {
                // Unpacks the name from the two words, highest octet first: for i = 5 it takes
                // word 1 shifted right by 16. The blanks that pad the name are left out.
                char ch = static_cast<char>((e->name[i / 4] >> (8 * (3 - i % 4))) & 0xFF);
                if (ch != ' ')
                    byte(static_cast<unsigned char>(ch));
            }
            byte(';');
        } else {
            // Takes 0x80 to 0x9F and what has no name, so 0x20AC becomes "&#8364;".
            num(cp);
        }
        return 0;
    }
    void num(ULong cp) {
        // Large enough for "&#", ten digits, ';' and the NUL, which is 14 octets.
        char t[16];
        std::snprintf(t, sizeof t, "&#%lu;", static_cast<unsigned long>(cp));
        text(t);
    }

    char *_d;
    char *_p;
    size_t _left;
    ULong _cs;
    const SingleByte *_sb;
    ULong _gather[57];
    unsigned _ngather;
    bool _markup, _quoted, _esc, _full;
};

// The shortest UTF-8 length of a code point.
unsigned utf8_len(ULong cp) {
    return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : cp < 0x200000 ? 4
                                                             : cp < 0x4000000 ? 5 : 6;
}

}  // namespace

Long uni_fromUTF8(char *dst, const char *src, ULong *len, ULong *consumed, ULong cs,
                  unsigned char mode, ULong *written) {
    // SIZE_MAX switches the room check off in effect, so here the caller must have sized dst for
    // the worst case.
    return uni_fromUTF8_room(dst, SIZE_MAX, src, len, consumed, cs, mode, written);
}

// Reads up to *len octets or to a NUL, whichever comes first. On success consumed gets the octets
// read, including that NUL, and written the units stored. *len is replaced by the number of
// characters only if a NUL ended the text. A null len means an empty text.
Long uni_fromUTF8_room(char *dst, size_t room, const char *src, ULong *len, ULong *consumed,
                       ULong cs, unsigned char mode, ULong *written) {
    TargetOut out(dst, room, cs);
    if (!out.known())
        return UNI_ECODESET;
    const unsigned char *s = reinterpret_cast<const unsigned char *>(src);
    ULong n = len ? *len : 0;
    ULong i = 0, chars = 0;
    ULong pending = 0;  // a CR or LF waiting for its partner
    bool nul = false;
    while (i < n) {
        ULong cp;
        unsigned char bytes = 1;
        if (s[i] == 0) {
            // The NUL is counted in i but not in chars, and finish writes the closing zero of the
            // target.
            nul = true;
            ++i;
            break;
        }
        if (s[i] < 0x80) {
            cp = s[i];
        } else {
            unsigned char need = uni_utf8bytes(src[i]);
            // Truncated sequences, over-long forms, surrogates and values
            // beyond Unicode are malformed peer text, not characters.
            if (need < 2 || need > n - i)
                return UNI_EMALFORMED;
            Long r = uni_utf8toucs4(&cp, src + i, &bytes);
            if (r)
                return r;
            // C0 80 decodes to 0, whose shortest form is one octet, not two, so it is caught here;
            // uni_utf8toucs4 alone would accept it.
            if (utf8_len(cp) != bytes || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
                return UNI_EMALFORMED;
        }
        i += bytes;
        // Counts code points of the source, so a CR LF pair adds two even if one character is
        // written for it.
        ++chars;
        Long r = 0;
        if (mode == 2 || mode == 3) {
            // Modes 2 and 3 join a CR LF or LF CR pair into a single LF or CR. A line end without
            // a partner is written unchanged.
            if (pending) {
                ULong p = pending;
                pending = 0;
                if ((p == LF && cp == CR) || (p == CR && cp == LF)) {
                    r = out.put(mode == 2 ? LF : CR, 1);
                    if (r)
                        return r;
                    // Both halves of the pair are used up, so in CR LF LF the last LF starts a new
                    // wait.
                    continue;
                }
                r = out.put(p, 1);
                if (r)
                    return r;
            }
            // Held until the next character is known, so its own put happens in the next round or
            // after the loop.
            if (cp == LF || cp == CR) {
                pending = cp;
                continue;
            }
        }
        r = out.put(cp, bytes);
        if (r)
            return r;
    }
    // A line end in last place has no partner to come; it must go out before finish adds the zero.
    if (pending) {
        Long r = out.put(pending, 1);
        if (r)
            return r;
    }
    Long r = out.finish(written);
    if (r)
        return r;
    if (nul && len)
        *len = chars;
    if (consumed)
        *consumed = i;
    return 0;
}
