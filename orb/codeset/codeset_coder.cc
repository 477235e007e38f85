// The character coders of GIOP 1.0, 1.1 and 1.2: wire forms of char,
// string, wchar and wstring for one pair of transmission code sets.
// Lengths go through the stream's own ulong and octet operations (byte
// order, alignment); character data moves on the buffer directly, in one
// block when no conversion is needed.
#include "codeset.h"
#include "wide.h"
#include <dova/cdr.h>
#include <dova/minor.h>
#include <dova/string.h>

#include <cstring>
#include <memory>

using CORBA::Buffer;
using CORBA::Char;
using CORBA::Codeset;
using CORBA::DataDecoder;
using CORBA::DataEncoder;
using CORBA::Long;
using CORBA::Octet;
using CORBA::String_out;
using CORBA::ULong;
using CORBA::WChar;
using CORBA::WString_out;

namespace {

const ULong ISO8859_1 = Codeset::ISO8859_1;
const ULong UTF16 = Codeset::UTF16;

// The process's code set for chars (wide: wide chars); before start-up the
// defaults of an unconfigured process.
const Codeset::Info *native_info(bool wide) {
    // A null from here is possible when the fallback id has no entry either, so each constructor
    // tests the result and leaves its ok flag false in that case.
    Codeset *cs = Codeset::special_cs(wide ? Codeset::NativeWCS : Codeset::NativeCS);
    if (cs)
        return cs->info();
    return Codeset::_find_info(wide ? UTF16 : ISO8859_1);
}

// Both directions between native and tcs; false (nothing kept) when one of
// them cannot be built.
bool make_pair(ULong native, ULong tcs, DOVA::CodesetConv *&enc, DOVA::CodesetConv *&dec) {
    // Each converter gets its own two Codeset objects, because its destructor deletes both of
    // them. Sharing one pair between enc and dec would free it twice.
    enc = dec = nullptr;
    Codeset *n1 = Codeset::create(native), *t1 = Codeset::create(tcs);
    Codeset *n2 = Codeset::create(native), *t2 = Codeset::create(tcs);
    if (n1 && t1)
        enc = DOVA::CodesetConv::create(n1, t1);
    if (n2 && t2)
        dec = DOVA::CodesetConv::create(t2, n2);
    // A create that returns null has not taken over the code sets, so they are still owned here.
    // This also frees the one that was made when its partner was not; deleting a null pointer does
    // nothing.
    if (!enc) {
        delete n1;
        delete t1;
    }
    if (!dec) {
        delete n2;
        delete t2;
    }
    if (enc && dec)
        return true;
    // One direction alone is of no use to a coder. Deleting the surviving converter frees its code
    // sets as well, so they need no delete of their own.
    delete enc;
    delete dec;
    enc = dec = nullptr;
    return false;
}

// Memory from string_alloc has to go back through string_free. Holding it this way frees a
// half-read string on every early return, until release() passes it to the out parameter.
struct CharFree {
    void operator()(char *p) const { CORBA::string_free(p); }
};
struct WCharFree {
    void operator()(WChar *p) const { CORBA::wstring_free(p); }
};
typedef std::unique_ptr<char, CharFree> StrHold;
typedef std::unique_ptr<WChar, WCharFree> WStrHold;

void put_bom(Buffer &b) {
    static const Octet bom[2] = {0xFF, 0xFE};
    b.put(bom, 2);
}

// Rewrites the length word ending at p with v.
void rewrite_length(DataEncoder &ec, ULong p, ULong v) {
    Buffer *b = ec.buffer();
    ULong e = b->wpos();
    // p is the position just after the length, so p - 4 is where that ulong began. It was aligned
    // when first written, so put_ulong lands on the same four octets with no padding.
    b->wseek_beg(p - 4);
    ec.put_ulong(v);
    // Without the return to the old end, whatever is written next would overwrite the text.
    b->wseek_beg(e);
}

// Rewrites the placeholder length before p with the octets written since.
void patch_length(DataEncoder &ec, ULong p) {
    rewrite_length(ec, p, ec.buffer()->wpos() - p);
}

// One char as one octet: the first of its conversion.
// A char is one octet on the wire; one whose transmission form needs more
// is refused rather than cut to its first octet.
bool put_first_octet(DOVA::CodesetConv *enc, Buffer &b, const Char *c, Buffer &scratch) {
    // The caller may pass the same scratch for many characters; what is left from the one before
    // would spoil the length test below. A character whose converted form has two octets gives
    // length 2, and nothing reaches b.
    scratch.reset();
    if (enc->encode(c, 1, scratch, false) < 1 || scratch.length() != 1)
        return false;
    b.put(scratch.data()[0]);
    return true;
}

bool put_first_octet(DOVA::CodesetConv *enc, Buffer &b, const Char *c) {
    Buffer scratch(16);
    return put_first_octet(enc, b, c, scratch);
}

bool put_first_octets(DOVA::CodesetConv *enc, Buffer &b, const Char *s, ULong n) {
    // One scratch buffer serves the whole run, so there is no new buffer per character. When a
    // character is refused, those before it have already been written to b.
    Buffer scratch(16);
    for (ULong i = 0; i < n; ++i)
        if (!put_first_octet(enc, b, s + i, scratch))
            return false;
    return true;
}

// Chars of a single-octet transmission code set: a whole array in one
// conversion; when line ends change the count, char by char, so the array
// keeps its length on the wire.
bool put_octet_chars(DOVA::CodesetConv *enc, Buffer &b, const Char *s, ULong n) {
    ULong start = b.wpos();
    // The count returned is in units of the transmission set, so n means the array kept its
    // length. A failed conversion gives a negative count and takes the slower path too, where the
    // character at fault is refused.
    if (enc->encode(s, n, b, false) == Long(n))
        return true;
    // The block attempt may have appended octets. Going back to the start lets the second attempt
    // overwrite them instead of following them.
    b.wseek_beg(start);
    return put_first_octets(enc, b, s, n);
}

// A string in a single-octet transmission code set: the length is that of
// the converted text, patched when the conversion changed it.
bool put_octet_string(DOVA::CodesetConv *enc, DataEncoder &ec, const char *s, ULong len) {
    Buffer *b = ec.buffer();
    // A first guess that is right when the conversion keeps the count; it also fixes the aligned
    // place of the length word.
    ec.put_ulong(len + 1);
    ULong p = b->wpos();
    Long r = enc->encode(reinterpret_cast<const Char *>(s), len, *b, false);
    if (r < 0)
        return false;
    // The converter counts units and the buffer counts octets. They agree only for units of one
    // octet, which the length arithmetic here depends on.
    if (ULong(r) != b->wpos() - p)
        return false;
    // Example: a native UTF-8 "é" has len 2, so 3 was written as the length. In ISO 8859-1 it is
    // one octet, r is 1, and the length becomes 2.
    if (ULong(r) != len)
        rewrite_length(ec, p, ULong(r) + 1);
    // The conversion ran without a terminator, so the null that the length already counts is added
    // here.
    b->put(Octet(0));
    return true;
}

// The refusals of text from a peer.
bool short_text(DataDecoder &dc) {
    // Callers return this result as their own, also as the right side of an ||, so they depend on
    // refuse giving false.
    return dc.refuse(DOVA::Minor::CdrEndOfInput, "input ends inside text");
}

bool text_not_in_code_set(DataDecoder &dc) {
    return dc.refuse(DOVA::Minor::CharNotInCodeSet, "received text the code sets cannot convert",
                     DOVA::Refusal::Conversion);
}

bool bad_string(DataDecoder &dc, const char *why) {
    return dc.refuse(DOVA::Minor::CdrBadString, why);
}

bool past_bound(DataDecoder &dc) {
    return dc.refuse(DOVA::Minor::CdrBoundExceeded, "received text longer than its bound");
}

// One char from one octet of a single-octet transmission code set.
bool get_octet_char(DataDecoder &dc, DOVA::CodesetConv *dec, Buffer &b, ULong maxcp, Char &c) {
    Octet o;
    if (!b.get(o))
        return short_text(dc);
    // The decoder takes one unit of its source set, and returns -1 when the view holds fewer
    // octets than that. The zeros give a set with units of two or four octets enough to read.
    Octet area[8] = {o, 0, 0, 0, 0, 0, 0, 0};
    Buffer view(area, sizeof area);
    // Room for one code point at its longest in the native set, and a terminator.
    std::unique_ptr<Char[]> tmp(new Char[maxcp + 1]);
    // The caller has space for one Char. An octet that becomes two native chars, such as ISO
    // 8859-1 "é" in UTF-8, is therefore refused.
    if (dec->decode(view, 1, tmp.get(), false) != 1)
        return text_not_in_code_set(dc);
    c = tmp[0];
    return true;
}

bool get_octet_chars(DataDecoder &dc, DOVA::CodesetConv *dec, Buffer &b, ULong maxcp, Char *s,
                     ULong n) {
    // Checked before the allocation below, whose size grows with n.
    if (n > b.length())
        return dc.refuse(DOVA::Minor::CdrLengthPastInput, "characters past the input left");
    {
        // The view has a read position of its own, so b stays where it was if the block conversion
        // does not give n characters. The loop further down can then start again from the first
        // octet.
        Buffer view(b.data(), n);
        std::unique_ptr<Char[]> tmp(new Char[size_t(n) * maxcp + 1]);
        if (dec->decode(view, n, tmp.get(), false) == Long(n)) {
            std::memcpy(s, tmp.get(), n);
            // The octets were read through the view, so b has to be moved past them by hand.
            b.rseek_rel(Long(n));
            return true;
        }
    }
    // Reached when the block failed or changed the count. Going one by one finds the character
    // that does not map to exactly one Char, and records the refusal, which the block attempt did
    // not do.
    for (ULong i = 0; i < n; ++i)
        if (!get_octet_char(dc, dec, b, maxcp, s[i]))
            return false;
    return true;
}

// A bound counts characters in memory, on the reading side as on the
// writing one: the wire form may take more octets (or fewer) per character.
bool within_bound(ULong chars, ULong bound) {
    // A bound of 0 stands for no bound.
    return bound == 0 || chars <= bound;
}

// Hands a decoded string over when it keeps to the bound.
bool deliver(DataDecoder &dc, StrHold &s, ULong bound, String_out out) {
    // The measure is taken after conversion. With a bound of 3, the three octets of an ISO 8859-1
    // "éaé" become five chars in a UTF-8 process and are refused. The holder still owns the text
    // then and frees it.
    if (!within_bound(ULong(std::strlen(s.get())), bound))
        return past_bound(dc);
    out = s.release();
    return true;
}

// A string of L octets (terminator included) of a single-octet
// transmission code set.
bool get_octet_string(DataDecoder &dc, DOVA::CodesetConv *dec, Buffer &b, ULong len, ULong maxcp,
                      ULong bound, String_out out) {
    // len counts the terminator and string_length has refused 0, so len - 1 cannot wrap.
    // string_alloc adds the place for the null itself.
    StrHold s(CORBA::string_alloc(ULong(uint64_t(len - 1) * maxcp)));
    // A converter between different code sets counts the terminator it writes, so an empty string
    // gives 1 and anything lower is a failure.
    if (dec->decode(b, len - 1, reinterpret_cast<Char *>(s.get()), true) < 1)
        return text_not_in_code_set(dc);
    // Only len - 1 octets were decoded. The null has to be consumed as well, or the next value
    // would be read one octet too early.
    Octet nul;
    if (!b.get(nul) || nul != 0)
        return bad_string(dc, "string without its terminating null");
    return deliver(dc, s, bound, out);
}

// The length of a string on the wire (terminator included): false when it
// is missing, zero or longer than the input left.
bool string_length(DataDecoder &dc, ULong &len) {
    if (!dc.get_ulong(len))
        return false;
    // Even an empty string carries its null, so the smallest length is 1. Callers subtract 1 from
    // len and rely on this test.
    if (len == 0)
        return bad_string(dc, "string of length 0");
    // Since len is held to the octets really present, a false length cannot lead to a large
    // allocation in the callers.
    return len <= dc.buffer()->length() ||
           dc.refuse(DOVA::Minor::CdrLengthPastInput, "string longer than the input left");
}

// A string of len octets taken as they are: the native code set is the
// transmission one, so the octets are the characters.
bool get_plain_string(DataDecoder &dc, Buffer &b, ULong len, ULong bound, String_out out) {
    // Without conversion the number of characters is known from the length, so the bound can be
    // tested before anything is allocated or read.
    if (!within_bound(len - 1, bound))
        return past_bound(dc);
    StrHold s(CORBA::string_alloc(len - 1));
    if (!b.get(s.get(), len))
        return short_text(dc);
    if (s.get()[len - 1] != 0)
        return bad_string(dc, "string without its terminating null");
    out = s.release();
    return true;
}

bool machine_big() {
    return DOVA::machine_byteorder() == CORBA::BigEndian;
}

// A null pointer counts as an empty text, which lets put_wstring accept one.
ULong wlen(const WChar *s) {
    ULong n = 0;
    if (s)
        while (s[n])
            ++n;
    return n;
}


// Byte order of a UTF-16 text of u units (the mark included) at the read
// position; consumes a mark and counts it off.  false when the octets for
// the mark are missing.
bool utf16_order(DataDecoder &dc, Buffer &b, ULong &u, bool &big) {
    big = false;
    // No unit means no mark to look for, and big then has no effect because nothing is left to
    // swap.
    if (u == 0)
        return true;
    // Peeked, not read: when the two octets are no mark they are the first character and must stay
    // in the buffer.
    Octet m[2];
    if (!b.peek(m, 2))
        return short_text(dc);
    if (m[0] == 0xFE && m[1] == 0xFF) {
        big = true;
        b.rseek_rel(2);
        --u;
    } else if (m[0] == 0xFF && m[1] == 0xFE) {
        b.rseek_rel(2);
        --u;
    } else {
        // Unmarked text is taken as big-endian, and u keeps its value because no unit was used up.
        big = true;
    }
    return true;
}

// u big-endian units from b, byte-swapped into machine order in a heap block.
std::unique_ptr<Octet[]> swapped_units(Buffer &b, ULong u) {
    // Nothing here checks that b still holds u * 2 octets; callers have to make sure of it before
    // the call. The two spare octets keep the block from being empty when u is 0.
    std::unique_ptr<Octet[]> s(new Octet[size_t(u) * 2 + 2]);
    const Octet *p = b.data();
    for (ULong i = 0; i < u; ++i) {
        s[2 * i] = p[2 * i + 1];
        s[2 * i + 1] = p[2 * i];
    }
    b.rseek_rel(Long(u * 2));
    return s;
}

}  // namespace

namespace DOVA {

// ---------------------------------------------------------------------------
// GIOP 1.0

GIOP_1_0_CodeSetCoder::GIOP_1_0_CodeSetCoder()
    : _encoder(nullptr), _decoder(nullptr), _native_maxcp(1), _ok(false) {
    // Any return before _ok is set leaves a coder that refuses all reading and asserts on writing.
    const Codeset::Info *native = native_info(false);
    if (!native)
        return;
    _native_maxcp = native->max_codepoints;
    // Both converters stay null here, and the methods take a null converter to mean that octets
    // are copied as they are.
    if (native->id == ISO8859_1) {
        _ok = true;
    } else if (CodesetConv::can_convert(native->id, ISO8859_1)) {
        _ok = make_pair(native->id, ISO8859_1, _encoder, _decoder);
    }
}

GIOP_1_0_CodeSetCoder::~GIOP_1_0_CodeSetCoder() {
    delete _encoder;
    delete _decoder;
}

DOVA::Owned<CORBA::CodeSetCoder> GIOP_1_0_CodeSetCoder::clone() {
    // Built afresh, not copied: the converters are owned raw pointers, and a memberwise copy would
    // delete them twice.
    return DOVA::Owned<CORBA::CodeSetCoder>(new GIOP_1_0_CodeSetCoder());
}

bool GIOP_1_0_CodeSetCoder::put_char(DataEncoder &ec, Char c) {
    DOVA_ASSERT(_ok);
    if (!_encoder) {
        ec.buffer()->put(static_cast<Octet>(c));
        return true;
    }
    return put_first_octet(_encoder, *ec.buffer(), &c);
}

bool GIOP_1_0_CodeSetCoder::put_chars(DataEncoder &ec, const Char *s, ULong n) {
    DOVA_ASSERT(_ok);
    if (!_encoder) {
        ec.buffer()->put(s, n);
        return true;
    }
    return put_octet_chars(_encoder, *ec.buffer(), s, n);
}

bool GIOP_1_0_CodeSetCoder::put_string(DataEncoder &ec, const char *s, ULong bound) {
    DOVA_ASSERT(_ok);
    // A null pointer travels as the empty string, that is length 1 and a null octet.
    if (!s)
        s = "";
    ULong len = ULong(std::strlen(s));
    // Tested before the first write, so a refused string leaves nothing in the buffer.
    if (!within_bound(len, bound))
        return false;
    if (!_encoder) {
        ec.put_ulong(len + 1);
        ec.buffer()->put(s, len + 1);
        return true;
    }
    return put_octet_string(_encoder, ec, s, len);
}

bool GIOP_1_0_CodeSetCoder::get_char(DataDecoder &dc, Char &c) {
    // Writing asserts _ok, while reading refuses: bad input from a peer has to end in an error the
    // caller can handle.
    if (!_ok)
        return text_not_in_code_set(dc);
    if (!_decoder)
        return dc.buffer()->get1(&c) || short_text(dc);
    std::unique_ptr<Char[]> tmp(new Char[_native_maxcp + 1]);
    if (_decoder->decode(*dc.buffer(), 1, tmp.get(), false) != 1)
        return text_not_in_code_set(dc);
    c = tmp[0];
    return true;
}

bool GIOP_1_0_CodeSetCoder::get_chars(DataDecoder &dc, Char *s, ULong n) {
    if (!_ok)
        return text_not_in_code_set(dc);
    if (!_decoder)
        return dc.buffer()->get(s, n) || short_text(dc);
    return get_octet_chars(dc, _decoder, *dc.buffer(), _native_maxcp, s, n);
}

bool GIOP_1_0_CodeSetCoder::get_string(DataDecoder &dc, String_out out, ULong bound) {
    if (!_ok)
        return text_not_in_code_set(dc);
    ULong len;
    if (!string_length(dc, len))
        return false;
    Buffer *b = dc.buffer();
    if (!_decoder)
        return get_plain_string(dc, *b, len, bound, out);
    return get_octet_string(dc, _decoder, *b, len, _native_maxcp, bound, out);
}

// ---------------------------------------------------------------------------
// GIOP 1.1

GIOP_1_1_CodeSetCoder::GIOP_1_1_CodeSetCoder(ULong tcs_c)
    : _tcs_c(tcs_c), _encoder(nullptr), _decoder(nullptr), _tcs_maxcp(1), _tcs_cpsize(1),
      _native_maxcp(1), _ok(false) {
    const Codeset::Info *native = native_info(false);
    if (!native)
        return;
    // The same id is not enough to go without converters. Char memory is only identical to the
    // wire form when the code point is one octet wide.
    if (tcs_c == native->id && native->codepoint_size == 1) {
        _ok = true;
        return;
    }
    const Codeset::Info *tcs = Codeset::_find_info(tcs_c);
    if (!tcs || !CodesetConv::can_convert(native->id, tcs_c))
        return;
    // _tcs_cpsize sets the width of the terminator and the division of lengths in strings;
    // _native_maxcp sizes the memory that decoded text goes into.
    _tcs_cpsize = tcs->codepoint_size;
    _tcs_maxcp = tcs->max_codepoints;
    _native_maxcp = native->max_codepoints;
    _ok = make_pair(native->id, tcs_c, _encoder, _decoder);
}

GIOP_1_1_CodeSetCoder::~GIOP_1_1_CodeSetCoder() {
    delete _encoder;
    delete _decoder;
}

DOVA::Owned<CORBA::CodeSetCoder> GIOP_1_1_CodeSetCoder::clone() {
    return DOVA::Owned<CORBA::CodeSetCoder>(new GIOP_1_1_CodeSetCoder(_tcs_c));
}

bool GIOP_1_1_CodeSetCoder::put_char(DataEncoder &ec, Char c) {
    DOVA_ASSERT(_ok);
    Buffer *b = ec.buffer();
    if (!_encoder) {
        b->put(static_cast<Octet>(c));
        return true;
    }
    return put_first_octet(_encoder, *b, &c);
}

bool GIOP_1_1_CodeSetCoder::put_chars(DataEncoder &ec, const Char *s, ULong n) {
    DOVA_ASSERT(_ok);
    Buffer *b = ec.buffer();
    if (!_encoder) {
        b->put(s, n);
        return true;
    }
    // Either way a char has to end up as one octet. The block form is tried only where direct()
    // allows it; otherwise each char is converted and checked alone.
    if (direct())
        return put_octet_chars(_encoder, *b, s, n);
    return put_first_octets(_encoder, *b, s, n);
}

bool GIOP_1_1_CodeSetCoder::put_string(DataEncoder &ec, const char *s, ULong bound) {
    DOVA_ASSERT(_ok);
    if (!s)
        s = "";
    ULong len = ULong(std::strlen(s));
    if (!within_bound(len, bound))
        return false;
    Buffer *b = ec.buffer();
    const Char *cs = reinterpret_cast<const Char *>(s);
    if (!_encoder) {
        ec.put_ulong(len + 1);
        b->put(s, len + 1);
        return true;
    }
    if (direct() && _native_maxcp == 1)
        return put_octet_string(_encoder, ec, s, len);
    // The length changes in conversion: patch it afterwards.
    ec.put_ulong(0);
    // Position after the placeholder. The mark, the text and the terminator that follow all count
    // towards the length.
    ULong p = b->wpos();
    if (_tcs_c == UTF16)
        put_bom(*b);
    if (_encoder->encode(cs, len, *b, false) < 0)
        return false;
    // The terminator is one whole code point of zeros in the transmission set, so two octets for
    // UTF-16.
    for (ULong i = 0; i < _tcs_cpsize; ++i)
        b->put(Octet(0));
    // Example: "ab" in UTF-16 is 2 octets of mark, 4 of text and 2 of terminator, so the length
    // becomes 8.
    patch_length(ec, p);
    return true;
}

bool GIOP_1_1_CodeSetCoder::get_one_char(DataDecoder &dc, Char &c) {
    return get_octet_char(dc, _decoder, *dc.buffer(), _native_maxcp, c);
}

bool GIOP_1_1_CodeSetCoder::get_char(DataDecoder &dc, Char &c) {
    if (!_ok)
        return text_not_in_code_set(dc);
    if (!_decoder)
        return dc.buffer()->get1(&c) || short_text(dc);
    if (direct()) {
        std::unique_ptr<Char[]> tmp(new Char[_native_maxcp + 1]);
        if (_decoder->decode(*dc.buffer(), 1, tmp.get(), false) != 1)
            return text_not_in_code_set(dc);
        c = tmp[0];
        return true;
    }
    return get_one_char(dc, c);
}

bool GIOP_1_1_CodeSetCoder::get_chars(DataDecoder &dc, Char *s, ULong n) {
    if (!_ok)
        return text_not_in_code_set(dc);
    Buffer *b = dc.buffer();
    if (!_decoder)
        return b->get(s, n) || short_text(dc);
    // Refused before the loop, so that s is not partly filled from input that is known to be too
    // short.
    if (n > b->length())
        return dc.refuse(DOVA::Minor::CdrLengthPastInput, "characters past the input left");
    if (direct())
        return get_octet_chars(dc, _decoder, *b, _native_maxcp, s, n);
    for (ULong i = 0; i < n; ++i)
        if (!get_one_char(dc, s[i]))
            return false;
    return true;
}

bool GIOP_1_1_CodeSetCoder::get_string(DataDecoder &dc, String_out out, ULong bound) {
    if (!_ok)
        return text_not_in_code_set(dc);
    ULong len;
    if (!string_length(dc, len))
        return false;
    Buffer *b = dc.buffer();
    if (!_decoder)
        return get_plain_string(dc, *b, len, bound, out);
    if (direct() && _native_maxcp == 1)
        return get_octet_string(dc, _decoder, *b, len, _native_maxcp, bound, out);
    if (_tcs_c == UTF16) {
        // The length counts octets: the mark, the units and a 0 unit.
        if (len < 2 || len % 2 != 0)
            return bad_string(dc, "UTF-16 string of an odd length");
        // Leaves out the terminator but still counts a mark. A length of 8 gives 3, and
        // utf16_order brings it down to 2 characters when it finds a mark.
        ULong u = len / 2 - 1;
        bool big;
        if (!utf16_order(dc, *b, u, big))
            return false;
        // swapped_units reads without a check of its own, so the units and the terminator must be
        // known to be there. The sum is done in 64 bits so that it cannot wrap.
        if (uint64_t(u) * 2 + 2 > b->length())
            return short_text(dc);
        StrHold s(CORBA::string_alloc(ULong(uint64_t(u) * _native_maxcp)));
        Char *d = reinterpret_cast<Char *>(s.get());
        Long r;
        // The decoder reads units in one byte order, so big-endian text goes through a swapped
        // copy. swapped_units has already moved b past the text; in the other branch the decoder
        // does so itself.
        if (big) {
            std::unique_ptr<Octet[]> sw = swapped_units(*b, u);
            Buffer view(sw.get(), u * 2);
            r = _decoder->decode(view, u, d, true);
        } else {
            r = _decoder->decode(*b, u, d, true);
        }
        if (r < 0)
            return text_not_in_code_set(dc);
        // The terminating unit was not among the u units decoded and has to be taken off the
        // stream before the next value.
        Octet term[2];
        if (!b->get(term, 2))
            return short_text(dc);
        return deliver(dc, s, bound, out);
    }
    ULong cps = _tcs_cpsize;
    // The test for 0 comes first because the divisions after it need a divisor.
    if (cps == 0 || len % cps != 0 || len / cps == 0)
        return bad_string(dc, "string length no whole number of code points");
    // One code point is the terminator: a length of 12 with 4-octet code points leaves 2
    // characters.
    ULong c = len / cps - 1;
    if (uint64_t(c) * cps + cps > b->length())
        return short_text(dc);
    StrHold s(CORBA::string_alloc(ULong(uint64_t(c) * _native_maxcp)));
    if (_decoder->decode(*b, c, reinterpret_cast<Char *>(s.get()), true) < 0)
        return text_not_in_code_set(dc);
    if (!b->rseek_rel(Long(cps)))
        return short_text(dc);
    return deliver(dc, s, bound, out);
}

// ---------------------------------------------------------------------------
// GIOP 1.2

GIOP_1_2_CodeSetCoder::GIOP_1_2_CodeSetCoder(ULong tcs_c, ULong tcs_w)
    : GIOP_1_1_CodeSetCoder(tcs_c), _tcs_w(tcs_w), _wencoder(nullptr), _wdecoder(nullptr),
      _wtcs_maxcp(1), _wtcs_cpsize(2), _wnative_maxcp(1), _wok(false) {
    const Codeset::Info *native = native_info(true);
    if (!native)
        return;
    // With 16-bit units on both sides no converter is made, and wide text goes through
    // put_wide_units and get_wide_units in the form raw_form gives.
    if (tcs_w == native->id && native->codepoint_size == 2) {
        _wtcs_cpsize = 2;
        _wtcs_maxcp = _wnative_maxcp = native->max_codepoints;
        _wok = true;
        return;
    }
    const Codeset::Info *tcs = Codeset::_find_info(tcs_w);
    // The reading methods take lengths modulo _wtcs_cpsize, so a code point size of 0 must not get
    // through.
    if (!tcs || tcs->codepoint_size == 0 || !CodesetConv::can_convert(native->id, tcs_w))
        return;
    _wtcs_cpsize = tcs->codepoint_size;
    _wtcs_maxcp = tcs->max_codepoints;
    _wnative_maxcp = native->max_codepoints;
    _wok = make_pair(native->id, tcs_w, _wencoder, _wdecoder);
}

GIOP_1_2_CodeSetCoder::~GIOP_1_2_CodeSetCoder() {
    // Only the wide pair belongs to this class; the base destructor frees the pair for chars.
    delete _wencoder;
    delete _wdecoder;
}

DOVA::Owned<CORBA::CodeSetCoder> GIOP_1_2_CodeSetCoder::clone() {
    return DOVA::Owned<CORBA::CodeSetCoder>(new GIOP_1_2_CodeSetCoder(_tcs_c, _tcs_w));
}

// Wide text in memory is code points: what is no Unicode character is
// refused before anything is written.
static void check_wide_out(const WChar *s, ULong n) {
    // The search gives the index of the first bad character, or n when there is none.
    ULong bad = wide_find_invalid(s, n);
    if (bad != n)
        wide_refuse("a wide character that is no Unicode scalar value", ULong(s[bad]), false);
}

// A conversion of wide text from a peer failed after every length check:
// the characters themselves are no Unicode (a lone surrogate, a UCS-4 or
// UTF-8 value that is no scalar value, malformed UTF-8).
static bool refuse_wide_in(DataDecoder &dc) {
    return dc.refuse(DOVA::Minor::CharNotInCodeSet, "received wide text that is no Unicode",
                     DOVA::Refusal::Conversion);
}

static bool bad_wide(DataDecoder &dc, const char *why) {
    return dc.refuse(DOVA::Minor::CdrBadString, why);
}

static bool no_wide_code_set(DataDecoder &dc) {
    return dc.refuse(DOVA::Minor::WCharWithoutCodeSet, "wide text without a wide code set");
}

// Without converters the transmission code set is the native one, with
// 16-bit units: UTF-16 or a form read as UCS-2.
WideForm GIOP_1_2_CodeSetCoder::raw_form() const {
    return _tcs_w == UTF16 ? FormUTF16 : FormUCS2;
}

bool GIOP_1_2_CodeSetCoder::put_wchar(DataEncoder &ec, WChar c) {
    DOVA_ASSERT(_wok);
    check_wide_out(&c, 1);
    // One UTF-16 wide character is one unit: a surrogate pair does not
    // travel as a wchar.
    if (_tcs_w == UTF16 && ULong(c) > 0xFFFF)
        wide_refuse("a wide character beyond one UTF-16 unit", ULong(c), false);
    Buffer *b = ec.buffer();
    if (!_wencoder) {
        if (_tcs_w == UTF16) {
            // Four octets: two of mark and two for the single unit.
            ec.put_octet(4);
            put_bom(*b);
        } else {
            ec.put_octet(static_cast<Octet>(_wtcs_cpsize));
        }
        put_wide_units(raw_form(), &c, 1, *b);
        return true;
    }
    // A guess, corrected below once the real size is known; q marks the first octet after it.
    ec.put_octet(static_cast<Octet>(_wtcs_cpsize));
    ULong q = b->wpos();
    if (_tcs_w == UTF16)
        put_bom(*b);
    if (_wencoder->encode(&c, 1, *b, false) < 1)
        return false;
    ULong e = b->wpos();
    // With UTF-16 the mark and one unit make 4 octets, not 2, so the length octet at q - 1 is
    // rewritten. It can hold no more than 255, hence the test before it.
    if (e - q != _wtcs_cpsize) {
        if (e - q > 0xFF)
            return false;
        b->wseek_beg(q - 1);
        b->put(static_cast<Octet>(e - q));
        b->wseek_beg(e);
    }
    return true;
}

bool GIOP_1_2_CodeSetCoder::put_wchars(DataEncoder &ec, const WChar *s, ULong n) {
    // The whole array is checked first, so a bad character in the middle is found before its
    // predecessors are written.
    check_wide_out(s, n);
    if (_tcs_w == UTF16)
        for (ULong i = 0; i < n; ++i)
            if (ULong(s[i]) > 0xFFFF)
                wide_refuse("a wide character beyond one UTF-16 unit", ULong(s[i]), false);
    // Each wide character carries its own length octet, so the array cannot go out as one block.
    for (ULong i = 0; i < n; ++i)
        if (!put_wchar(ec, s[i]))
            return false;
    return true;
}

bool GIOP_1_2_CodeSetCoder::put_wstring(DataEncoder &ec, const WChar *s, ULong bound) {
    DOVA_ASSERT(_wok);
    ULong len = wlen(s);
    if (!within_bound(len, bound))
        return false;
    check_wide_out(s, len);
    // A wide string has no terminator here, so an empty one is just a length of 0, without even a
    // mark.
    if (len == 0) {
        ec.put_ulong(0);
        return true;
    }
    Buffer *b = ec.buffer();
    if (_wencoder) {
        ec.put_ulong(0);
        ULong p = b->wpos();
        if (_tcs_w == UTF16)
            put_bom(*b);
        if (_wencoder->encode(s, len, *b, false) < 0)
            return false;
        patch_length(ec, p);
        return true;
    }
    WideForm f = raw_form();
    // Characters beyond U+FFFF take two units. U+1F600 alone has len 1 and units 2, so the length
    // is 2 * 2 + 2 = 6 with the mark, while the bound counted it as one character.
    ULong units = f == FormUTF16 ? utf16_units(s, len) : len;
    if (_tcs_w == UTF16) {
        ec.put_ulong(units * 2 + 2);
        put_bom(*b);
    } else {
        ec.put_ulong(units * 2);
    }
    put_wide_units(f, s, len, *b);
    return true;
}

bool GIOP_1_2_CodeSetCoder::get_wchar(DataDecoder &dc, WChar &c) {
    if (!_wok)
        return no_wide_code_set(dc);
    Buffer *b = dc.buffer();
    Octet a;
    if (!dc.get_octet(a))
        return false;
    // A length of 0 passes this test; the branches below refuse it.
    if (a % _wtcs_cpsize != 0)
        return bad_wide(dc, "wide character length no whole number of code points");
    if (_tcs_w == UTF16) {
        // Two octets leave no room for a mark and are read as big-endian; with four, the mark
        // decides.
        bool big = true;
        if (a == 4) {
            Octet m[2];
            if (!b->get(m, 2))
                return short_text(dc);
            if (m[0] == 0xFF && m[1] == 0xFE)
                big = false;
            else if (!(m[0] == 0xFE && m[1] == 0xFF))
                return bad_wide(dc, "UTF-16 wide character of 4 octets without a byte order mark");
        } else if (a != 2) {
            return bad_wide(dc, "UTF-16 wide character of neither 2 nor 4 octets");
        }
        Octet u[2];
        // Only peeked, because the little-endian path lets the decoder read the unit from b
        // itself. The other paths step over it by hand.
        if (!b->peek(u, 2))
            return short_text(dc);
        if (!_wdecoder) {
            b->rseek_rel(2);
            if (get_wide_units(FormUTF16, u, 1, big, &c) != 1)
                return refuse_wide_in(dc);
            return true;
        }
        WChar tmp[4];
        Long r;
        if (big) {
            Octet sw[2] = {u[1], u[0]};
            b->rseek_rel(2);
            Buffer view(sw, 2);
            r = _wdecoder->decode(view, 1, tmp, false);
        } else {
            r = _wdecoder->decode(*b, 1, tmp, false);
        }
        if (r < 0)
            return refuse_wide_in(dc);
        if (r != 1)
            return text_not_in_code_set(dc);
        c = tmp[0];
        return true;
    }
    if (a > b->length())
        return short_text(dc);
    if (!_wdecoder) {
        // The path without a converter reads exactly one 16-bit unit, so both the code set's size
        // and the length must be 2.
        if (a != _wtcs_cpsize || a != 2)
            return bad_wide(dc, "wide character of a length its code set does not have");
        if (get_wide_units(raw_form(), b->data(), 1, machine_big(), &c) != 1)
            return refuse_wide_in(dc);
        // get_wide_units works on the raw octets and does not move the buffer.
        b->rseek_rel(2);
        return true;
    }
    std::unique_ptr<WChar[]> tmp(new WChar[size_t(a) * (_wnative_maxcp + 1) + 2]);
    Long r = _wdecoder->decode(*b, a / _wtcs_cpsize, tmp.get(), false);
    if (r < 0)
        return refuse_wide_in(dc);
    if (r < 1 || (a == _wtcs_cpsize && r != 1))
        return text_not_in_code_set(dc);
    c = tmp[0];
    return true;
}

bool GIOP_1_2_CodeSetCoder::get_wchars(DataDecoder &dc, WChar *s, ULong n) {
    // When an element is refused, those before it have already been stored in s.
    for (ULong i = 0; i < n; ++i)
        if (!get_wchar(dc, s[i]))
            return false;
    return true;
}

bool GIOP_1_2_CodeSetCoder::get_wstring(DataDecoder &dc, WString_out out, ULong bound) {
    if (!_wok)
        return no_wide_code_set(dc);
    ULong len;
    if (!dc.get_ulong(len))
        return false;
    if (len % _wtcs_cpsize != 0)
        return bad_wide(dc, "wide string length no whole number of code points");
    Buffer *b = dc.buffer();
    // Comes before the allocations, whose sizes are all derived from len.
    if (len > b->length())
        return dc.refuse(DOVA::Minor::CdrLengthPastInput, "wide string longer than the input left");
    // Each of the three branches below leaves a terminated text in s and its length in nchars, so
    // that the bound is tested in one place.
    WStrHold s;
    ULong nchars = 0;
    if (_wdecoder && _tcs_w == UTF16) {
        ULong u = len / 2;
        bool big;
        if (!utf16_order(dc, *b, u, big))
            return false;
        s.reset(CORBA::wstring_alloc(ULong(uint64_t(u) * _wnative_maxcp)));
        Long r;
        if (big) {
            std::unique_ptr<Octet[]> sw = swapped_units(*b, u);
            Buffer view(sw.get(), u * 2);
            r = _wdecoder->decode(view, u, s.get(), true);
        } else {
            r = _wdecoder->decode(*b, u, s.get(), true);
        }
        if (r < 0)
            return refuse_wide_in(dc);
        if (r < 1)
            return text_not_in_code_set(dc);
        // r includes the terminator the decoder was asked to write: "ab" gives 3, and an empty
        // text 1.
        nchars = ULong(r - 1);
    } else if (_wdecoder) {
        ULong n = len / _wtcs_cpsize;
        s.reset(CORBA::wstring_alloc(ULong(uint64_t(n) * _wnative_maxcp)));
        Long r = _wdecoder->decode(*b, n, s.get(), false);
        if (r < 0)
            return refuse_wide_in(dc);
        // This decode ran without a terminator, so r is the number of characters and the null goes
        // in by hand.
        s.get()[r] = 0;
        nchars = ULong(r);
    } else {
        bool big = machine_big();
        if (_tcs_w == UTF16 && len >= 2) {
            ULong u = len / 2;
            if (!utf16_order(dc, *b, u, big))
                return false;
            // Takes the octets of a mark off len. FF FE 61 00 starts with len 4 and leaves 2, so
            // the later step over the text matches what is still unread.
            len = u * 2;
        }
        // A unit gives at most one wide character, and a surrogate pair gives one for two units,
        // so len / 2 is enough room.
        s.reset(CORBA::wstring_alloc(len / 2));
        Long r = get_wide_units(raw_form(), b->data(), len / 2, big, s.get());
        if (r < 0)
            return refuse_wide_in(dc);
        b->rseek_rel(Long(len));
        nchars = ULong(r);
        s.get()[nchars] = 0;
    }
    // Counted after surrogate pairs are joined, the same measure put_wstring applies to its text.
    // On a refusal the holder frees the string.
    if (!within_bound(nchars, bound))
        return past_bound(dc);
    out = s.release();
    return true;
}

}  // namespace DOVA
