// Single characters and short runs between UCS-4, UTF-16, UTF-8 and UTF-7,
// and the base64 coding UTF-7 is built on.  Nothing here allocates; the
// callers size the output for the worst case.
#include "codeset.h"

using CORBA::Long;
using CORBA::ULong;

unsigned char uni_utf8bytes(char lead) {
    unsigned char c = static_cast<unsigned char>(lead);
    if (c < 0x80)
        return 1;
    if (c >= 0xC0 && c <= 0xDF)
        return 2;
    if (c >= 0xE0 && c <= 0xEF)
        return 3;
    if (c >= 0xF0 && c <= 0xF7)
        return 4;
    if (c >= 0xF8 && c <= 0xFB)
        return 5;
    if (c >= 0xFC && c <= 0xFD)
        return 6;
    return 0;
}

// Decodes one character; cp and bytes may be null and are set only on success. Over-long forms and
// surrogate values pass, so a caller that must refuse them tests the result, as uni_fromUTF8_room
// does. A NUL counts as malformed and has to be handled before the call.
Long uni_utf8toucs4(ULong *cp, const char *s, unsigned char *bytes) {
    const unsigned char *u = reinterpret_cast<const unsigned char *>(s);
    unsigned char n = uni_utf8bytes(s[0]);
    if (n == 0 || u[0] == 0)
        return UNI_EMALFORMED;
    ULong v;
    if (n == 1) {
        v = u[0];
    } else {
        static const unsigned char leadmask[7] = {0, 0x7F, 0x1F, 0x0F, 0x07, 0x03, 0x01};
        v = u[0] & leadmask[n];
        // A NUL is no continuation byte, so a terminated input is never
        // read past its end.
        for (unsigned i = 1; i < n; ++i) {
            if ((u[i] & 0xC0) != 0x80)
                return UNI_EMALFORMED;
            // Each continuation octet adds six bits: E2 82 AC goes from 0x02 to 0x82 to 0x20AC.
            v = (v << 6) | (u[i] & 0x3F);
        }
    }
    if (cp)
        *cp = v;
    if (bytes)
        *bytes = n;
    return 0;
}

// Picks the shortest form by range and adds a NUL, so dst needs up to seven octets. Code point 0
// gives an empty string, and surrogate values are coded like any other three-octet value.
Long uni_ucs4toutf8(char *dst, ULong cp) {
    unsigned char *d = reinterpret_cast<unsigned char *>(dst);
    if (cp < 0x80) {
        d[0] = static_cast<unsigned char>(cp);
        d[1] = 0;
        return 0;
    }
    unsigned n;
    unsigned char lead;
    if (cp < 0x800) {
        n = 2;
        lead = 0xC0;
    } else if (cp < 0x10000) {
        n = 3;
        lead = 0xE0;
    } else if (cp < 0x200000) {
        n = 4;
        lead = 0xF0;
    } else if (cp < 0x4000000) {
        n = 5;
        lead = 0xF8;
    } else if (cp < 0x80000000u) {
        n = 6;
        lead = 0xFC;
    } else {
        return UNI_EMALFORMED;
    }
    // Filled from the back, six bits at a time. For 0x20AC, d[2] is 0xAC and d[1] is 0x82; the 2
    // that is left joins 0xE0 to make 0xE2. The range tests above ensure that the rest fits beside
    // the lead bits.
    for (unsigned i = n - 1; i > 0; --i) {
        d[i] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        cp >>= 6;
    }
    d[0] = static_cast<unsigned char>(lead | cp);
    d[n] = 0;
    return 0;
}

// Reads s[1] only after a high surrogate. A lone low surrogate comes back as its own value, so
// uni_toUTF8 rejects it before calling; 0xFFFE and 0xFFFF are malformed.
Long uni_utf16toucs4(ULong *cp, const unsigned short *s, unsigned char *units) {
    unsigned short u = s[0];
    ULong v;
    unsigned char n = 1;
    if (u <= 0xD7FF || (u >= 0xDC00 && u <= 0xFFFD)) {
        v = u;
    } else if (u >= 0xD800 && u <= 0xDBFF) {
        unsigned short l = s[1];
        if (l < 0xDC00 || l > 0xDFFF)
            return UNI_EMALFORMED;
        // Each surrogate carries ten bits above 0x10000: D83D DE00 gives 0x10000 + 0xF400 + 0x200
        // = 0x1F600.
        v = 0x10000 + ((ULong(u) - 0xD800) << 10) + (ULong(l) - 0xDC00);
        n = 2;
    } else {
        return UNI_EMALFORMED;
    }
    if (cp)
        *cp = v;
    if (units)
        *units = n;
    return 0;
}

// Needs room for three units, since a surrogate pair is followed by a zero unit. 0xFFFE, 0xFFFF
// and values above 0x10FFFF are refused, which matches what uni_utf16toucs4 accepts.
Long uni_ucs4toutf16(unsigned short *dst, ULong cp) {
    if (cp <= 0xFFFD) {
        dst[0] = static_cast<unsigned short>(cp);
        dst[1] = 0;
        return 0;
    }
    if (cp < 0x10000 || cp > 0x10FFFF)
        return UNI_EMALFORMED;
    cp -= 0x10000;
    dst[0] = static_cast<unsigned short>(0xD800 + (cp >> 10));
    dst[1] = static_cast<unsigned short>(0xDC00 + (cp & 0x3FF));
    dst[2] = 0;
    return 0;
}

Long uni_utf16toutf8(char *dst, const unsigned short *s, unsigned char *units) {
    ULong cp;
    Long r = uni_utf16toucs4(&cp, s, units);
    return r ? r : uni_ucs4toutf8(dst, cp);
}

// The count in bytes is already set when the second step fails, for instance on a character above
// 0x10FFFF.
Long uni_utf8toutf16(unsigned short *dst, const char *s, unsigned char *bytes) {
    ULong cp;
    Long r = uni_utf8toucs4(&cp, s, bytes);
    return r ? r : uni_ucs4toutf16(dst, cp);
}

// ---------------------------------------------------------------------------
// base64

static const char b64alpha[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

char uni_base64code(char v) {
    // The mask keeps the index inside the alphabet whatever v holds.
    return b64alpha[static_cast<unsigned char>(v) & 63];
}

// Yields 0 to 63 for the alphabet, 64 for '=' when pad is set and 128 for the rest. Where char is
// signed, 128 turns negative, so callers compare the result as unsigned char.
char uni_base64sixted(char c, int pad) {
    if (c >= 'A' && c <= 'Z')
        return static_cast<char>(c - 'A');
    if (c >= 'a' && c <= 'z')
        return static_cast<char>(c - 'a' + 26);
    if (c >= '0' && c <= '9')
        return static_cast<char>(c - '0' + 52);
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    if (c == '=' && pad)
        return 64;
    return static_cast<char>(128);
}

int uni_isbase64char(char c, int pad) {
    return static_cast<unsigned char>(uni_base64sixted(c, pad)) <= (pad ? 64 : 63);
}

// Turns three octets into four characters. With flush set, each full line and the remainder are
// handed over; without it, lines are parted by CR LF. Without pad, a short last group is simply
// shorter: one octet 0x4D gives "TQ==" or "TQ".
Long uni_base64encode(char *dst, const void *src, ULong n, int pad,
                      Long (*flush)(char **dst, ULong count)) {
    const unsigned char *s = static_cast<const unsigned char *>(src);
    char *p = dst;
    char *line = dst;  // start of the current output line
    ULong i = 0;
    while (i < n) {
        // Tested before a group is written, so no line break follows the last line. Only the final
        // group can be short, so the length hits 76 exactly, after 19 groups or 57 octets.
        if (p - line == 76) {
            if (flush) {
                Long r = flush(&p, 76);
                if (r)
                    return r;
            } else {
                *p++ = '\r';
                *p++ = '\n';
            }
            // flush gets the address of p and may move it, so the new line starts wherever p now
            // points.
            line = p;
        }
        ULong rest = n - i;
        ULong v = ULong(s[i]) << 16;
        if (rest > 1)
            v |= ULong(s[i + 1]) << 8;
        if (rest > 2)
            v |= s[i + 2];
        p[0] = b64alpha[(v >> 18) & 63];
        p[1] = b64alpha[(v >> 12) & 63];
        if (rest >= 3) {
            p[2] = b64alpha[(v >> 6) & 63];
            p[3] = b64alpha[v & 63];
            p += 4;
        } else if (rest == 2) {
            p[2] = b64alpha[(v >> 6) & 63];
            p += 3;
            if (pad)
                *p++ = '=';
        } else {
            p += 2;
            if (pad) {
                *p++ = '=';
                *p++ = '=';
            }
        }
        i += rest >= 3 ? 3 : rest;
    }
    if (flush && p != line) {
        Long r = flush(&p, ULong(p - line));
        if (r)
            return r;
    }
    *p = 0;
    return 0;
}

// Decodes a text that may arrive in pieces. The state holds the number of left-over bits in bits 8
// to 11 and the bits themselves in the low byte; start with 0 and pass the result to the next
// call. Characters outside the alphabet, such as line ends, are skipped, and no NUL is added.
short uni_base64decode(void *dst, short state, const char *s, ULong *count) {
    unsigned char *d = static_cast<unsigned char *>(dst);
    unsigned nbits = (static_cast<unsigned short>(state) >> 8) & 0xF;
    unsigned val = static_cast<unsigned short>(state) & 0xFF;
    ULong out = 0;
    bool eq_last = false;
    for (; *s; ++s) {
        unsigned char v = static_cast<unsigned char>(uni_base64sixted(*s, 1));
        if (v == 64) {
            eq_last = true;
            continue;
        }
        if (v > 63)
            continue;
        eq_last = false;
        val = (val << 6) | v;
        nbits += 6;
        if (nbits >= 8) {
            nbits -= 8;
            // "TQ" gives 19 * 64 + 16 = 1232 in 12 bits; shifted right by four that is 0x4D, and
            // four bits stay behind.
            d[out++] = static_cast<unsigned char>(val >> nbits);
            val &= (1u << nbits) - 1;
        }
    }
    if (count)
        *count = out;
    // Padding ends the coded text, so its left-over bits are dropped. Skipped characters after '='
    // do not change this.
    if (eq_last)
        return 0;
    return static_cast<short>((nbits << 8) | (val & 0xFF));
}

// Counts the characters, the CR LF pairs and the NUL. With c - 1, a last line that is exactly full
// gets no break: 57 octets need 76 + 1 = 77, but 58 need 80 + 2 + 1 = 83. Zero is handled first
// because c - 1 would wrap.
ULong uni_base64enlen(ULong n) {
    if (n == 0)
        return 1;
    ULong c = (n / 3 + (n % 3 ? 1 : 0)) * 4;
    return c + 2 * ((c - 1) / 76) + 1;
}

ULong uni_base64delen(ULong n) {
    // The product is taken in 64 bits because n * 6 can exceed 32.
    return ULong(uint64_t(n) * 6 / 8);
}

// ---------------------------------------------------------------------------
// UTF-7

static void put_b64_units(char *&p, const ULong *cps, unsigned n) {
    ULong acc = 0;
    unsigned nbits = 0;
    for (unsigned i = 0; i < n; ++i) {
        acc = (acc << 16) | (cps[i] & 0xFFFF);
        nbits += 16;
        while (nbits >= 6) {
            nbits -= 6;
            *p++ = b64alpha[(acc >> nbits) & 63];
        }
        acc &= (1u << nbits) - 1;
    }
    // The last bits are moved to the top of a sextet and filled up with zeros.
    if (nbits)
        *p++ = b64alpha[(acc << (6 - nbits)) & 63];
}

// Codes the character on its own, opening and closing a run if it needs one, so no state is kept.
// The longest result is five characters and the NUL, as "+AOk-" for 0x00E9.
Long uni_ucs4toutf7(char *dst, ULong cp) {
    char *p = dst;
    if (cp == '+') {
        *p++ = '+';
        *p++ = '-';
    } else if (cp < 0x80) {
        *p++ = static_cast<char>(cp);
    } else if (cp > 0xFFFF) {
        return UNI_EMALFORMED;
    } else {
        *p++ = '+';
        put_b64_units(p, &cp, 1);
        *p++ = '-';
    }
    *p = 0;
    return 0;
}

// Returns one 16-bit unit or plain character per call. In state, bit 15 says that a run is open,
// bits 8 to 11 count the left-over bits and the low byte holds them. Start with 0 and pass the
// same variable for each following piece.
Long uni_utf7toucs4(ULong *cp, const char *s, unsigned char *bytes, short *state) {
    unsigned st = static_cast<unsigned short>(*state);
    bool inrun = (st & 0x8000) != 0;
    unsigned nbits = (st >> 8) & 0xF;
    ULong acc = st & 0xFF;
    unsigned i = 0;
    if (inrun && s[0] == '-' && acc == 0) {
        // The minus sign closing a run.
        inrun = false;
        i = 1;
    }
    if (!inrun) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c & 0x80)
            return UNI_E8BIT;
        if (c != '+') {
            *state = 0;
            if (cp)
                *cp = c;
            if (bytes)
                *bytes = static_cast<unsigned char>(i + 1);
            return 0;
        }
        if (s[i + 1] == '-') {
            *state = 0;
            if (cp)
                *cp = '+';
            if (bytes)
                *bytes = static_cast<unsigned char>(i + 2);
            return 0;
        }
        ++i;
        nbits = 0;
        acc = 0;
    }
    while (nbits < 16) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        unsigned char v = static_cast<unsigned char>(uni_base64sixted(static_cast<char>(c), 0));
        if (v > 63) {
            // The run ends; the character stands for itself.
            *state = 0;
            if (c & 0x80)
                return UNI_E8BIT;
            if (c == '-' && s[i + 1] != 0) {
                unsigned char sub;
                short st2 = 0;
                // The closing minus is no character itself, so the next one is decoded with a
                // fresh state and its length added.
                Long r = uni_utf7toucs4(cp, s + i + 1, &sub, &st2);
                if (r)
                    return r;
                *state = st2;
                if (bytes)
                    *bytes = static_cast<unsigned char>(i + 1 + sub);
                return 0;
            }
            if (cp)
                *cp = c;
            if (bytes)
                *bytes = static_cast<unsigned char>(i + 1);
            return 0;
        }
        acc = (acc << 6) | v;
        nbits += 6;
        ++i;
    }
    // For "+AOk" 18 bits are in: 932 >> 2 is 0xE9, and two zero bits stay in the state for the
    // next call.
    nbits -= 16;
    if (cp)
        *cp = (acc >> nbits) & 0xFFFF;
    acc &= (1u << nbits) - 1;
    *state = static_cast<short>(0x8000 | (nbits << 8) | acc);
    if (bytes)
        *bytes = static_cast<unsigned char>(i);
    return 0;
}

// Neighbouring characters from 0x80 up share one run, which is shorter than a run for each. On an
// error dst may hold earlier characters without a NUL.
Long uni_ucs4arraytoutf7(char *dst, ULong *cps, unsigned char n) {
    if (n > 57)
        return UNI_ETOOMANY;
    char *p = dst;
    unsigned i = 0;
    while (i < n) {
        ULong c = cps[i];
        if (c > 0xFFFF)
            return UNI_EMALFORMED;
        if (c == '+') {
            *p++ = '+';
            *p++ = '-';
            ++i;
        } else if (c < 0x80) {
            *p++ = static_cast<char>(c);
            ++i;
        } else {
            unsigned j = i + 1;
            for (;;) {
                if (j < n && cps[j] >= 0x80) {
                    if (cps[j] > 0xFFFF)
                        return UNI_EMALFORMED;
                    // A single ASCII character between two others stays in the run: 0xE9 'a' 0xE9
                    // takes 10 characters this way and 11 with two runs.
                    ++j;
                } else if (j + 1 < n && cps[j] < 0x80 && cps[j + 1] >= 0x80) {
                    // One character between two that need the run.
                    ++j;
                } else {
                    break;
                }
            }
            *p++ = '+';
            put_b64_units(p, cps + i, j - i);
            *p++ = '-';
            i = j;
        }
    }
    *p = 0;
    return 0;
}

// Here n counts octets, not characters.
Long uni_utf8arraytoutf7(char *dst, const char *s, unsigned char n) {
    ULong cps[57];
    unsigned k = 0, i = 0;
    while (i < n) {
        if (k == 56)
            return UNI_ETOOMANY;
        unsigned char len = uni_utf8bytes(s[i]);
        // Checked before decoding, so a sequence cut off by n is never read past its end.
        if (len == 0 || len > n - i)
            return UNI_EMALFORMED;
        Long r = uni_utf8toucs4(&cps[k], s + i, &len);
        if (r)
            return r;
        ++k;
        i += len;
    }
    return uni_ucs4arraytoutf7(dst, cps, static_cast<unsigned char>(k));
}

Long uni_utf7toutf8(char *dst, const char *s, unsigned char *bytes, short *state) {
    ULong cp;
    Long r = uni_utf7toucs4(&cp, s, bytes, state);
    return r ? r : uni_ucs4toutf8(dst, cp);
}

Long uni_utf8toutf7(char *dst, const char *s, unsigned char *bytes) {
    ULong cp;
    Long r = uni_utf8toucs4(&cp, s, bytes);
    return r ? r : uni_ucs4toutf7(dst, cp);
}
