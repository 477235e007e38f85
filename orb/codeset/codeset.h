// Code sets: the registry of OSF code-set ids, the Unicode form routines and
// the conversion through UTF-8, the converters between a native and a
// transmission code set, and the character coders of GIOP 1.0, 1.1 and 1.2.
#ifndef DOVA_CODESET_H
#define DOVA_CODESET_H

#include <dova/types.h>
#include <dova/buffer.h>
#include <dova/codec.h>
#include <dova/minor.h>

#include <cstddef>

namespace CORBA {

// The library's view of one registry row.
class Codeset {
public:
    struct Info {
        ULong id;
        UShort codepoint_size;
        UShort max_codepoints;
        UShort char_sets[6];  // used ones first, ascending, rest 0
        const char *desc;
        const char *name;
    };

    enum SpecialCS {
        NativeCS = 0,
        NativeWCS,
        FallbackCS,
        FallbackWCS,
        DefaultCS,
        DefaultWCS,
        _SpecialMax
    };

    // Well-known ids.
    enum : ULong {
        ISO8859_1 = 0x00010001,
        UCS2_L1 = 0x00010100,
        UCS4_L3 = 0x00010106,
        UTF16 = 0x00010109,
        UTF8 = 0x05010001
    };

    Codeset(const Codeset &cs) : _info(cs._info) {}
    ~Codeset() {}

    static Info *_find_info(ULong id);
    static Info *_find_info(const char *pattern);
    static Codeset *create(ULong id);
    static Codeset *create(const char *pattern);

    ULong id() const { return _info->id; }
    UShort codepoint_size() const { return _info->codepoint_size; }
    UShort max_codepoints() const { return _info->max_codepoints; }
    const char *desc() const { return _info->desc; }
    const char *name() const { return _info->name; }
    const Info *info() const { return _info; }

    Boolean is_compatible(const Codeset *other) const;
    Boolean is_compatible(ULong id) const;

    static Codeset *special_cs(SpecialCS which);
    static void set_special_cs(SpecialCS which, Codeset *cs);
    static void disable(Boolean d) { _disabled = d ? 1 : 0; }
    static Boolean disabled() { return _disabled; }
    static void _init() {}

private:
    explicit Codeset(Info *info) : _info(info) {}
    Codeset();
    Codeset &operator=(const Codeset &) = delete;

    Info *_info;

    static Codeset *_special[_SpecialMax];
    static Octet _disabled;
};

}  // namespace CORBA

// ---------------------------------------------------------------------------
// Unicode forms and base64.  Results: 0 success, or one of the codes below.
enum {
    UNI_EMALFORMED = -1,   // malformed input, or a value the target cannot hold
    UNI_ETOOMANY = -102,   // too many characters for one UTF-7 run
    UNI_E8BIT = -303,      // bit 7 set in UTF-7 input
    UNI_ECODESET = -304,   // a code set these routines do not handle
    UNI_ENOROOM = -305     // the output does not fit the room given
};

unsigned char uni_utf8bytes(char lead);
CORBA::Long uni_utf8toucs4(CORBA::ULong *cp, const char *s, unsigned char *bytes);
CORBA::Long uni_ucs4toutf8(char *dst, CORBA::ULong cp);
CORBA::Long uni_utf16toucs4(CORBA::ULong *cp, const unsigned short *s, unsigned char *units);
CORBA::Long uni_ucs4toutf16(unsigned short *dst, CORBA::ULong cp);
// Two steps through UCS-4; bytes/units report what the input step consumed.
CORBA::Long uni_utf16toutf8(char *dst, const unsigned short *s, unsigned char *units);
CORBA::Long uni_utf8toutf16(unsigned short *dst, const char *s, unsigned char *bytes);
CORBA::Long uni_utf7toutf8(char *dst, const char *s, unsigned char *bytes, short *state);
CORBA::Long uni_utf8toutf7(char *dst, const char *s, unsigned char *bytes);
CORBA::Long uni_ucs4toutf7(char *dst, CORBA::ULong cp);
CORBA::Long uni_utf7toucs4(CORBA::ULong *cp, const char *s, unsigned char *bytes, short *state);
CORBA::Long uni_ucs4arraytoutf7(char *dst, CORBA::ULong *cps, unsigned char n);
CORBA::Long uni_utf8arraytoutf7(char *dst, const char *s, unsigned char n);

char uni_base64code(char v);
char uni_base64sixted(char c, int pad);
int uni_isbase64char(char c, int pad);
CORBA::Long uni_base64encode(char *dst, const void *src, CORBA::ULong n, int pad,
                             CORBA::Long (*flush)(char **dst, CORBA::ULong count));
short uni_base64decode(void *dst, short state, const char *s, CORBA::ULong *count);
CORBA::ULong uni_base64enlen(CORBA::ULong n);
CORBA::ULong uni_base64delen(CORBA::ULong n);

// ---------------------------------------------------------------------------
// Whole texts to and from UTF-8.  cs is an OSF code-set id; mode the
// line-end mode (the library passes 2).
CORBA::Long uni_toUTF8(char *dst, const char *src, CORBA::ULong n, CORBA::ULong cs,
                       unsigned char mode, CORBA::ULong *written);
CORBA::Long uni_fromUTF8(char *dst, const char *src, CORBA::ULong *len, CORBA::ULong *consumed,
                         CORBA::ULong cs, unsigned char mode, CORBA::ULong *written);
// As uni_fromUTF8, storing at most room octets at dst (the terminator
// included); UNI_ENOROOM when the text does not fit.
CORBA::Long uni_fromUTF8_room(char *dst, size_t room, const char *src, CORBA::ULong *len,
                              CORBA::ULong *consumed, CORBA::ULong cs, unsigned char mode,
                              CORBA::ULong *written);

// Byte-to-Unicode tables of some single-byte code sets.
struct ctounitable {
    const unsigned short *table;
    unsigned short first;
    unsigned char count;  // 0 stands for 256
};
extern const ctounitable uni_iso22uniTable, uni_iso32uniTable, uni_iso42uniTable,
    uni_iso102uniTable, uni_ibm4372uniTable, uni_ibm8502uniTable, uni_ibm8522uniTable,
    uni_ibm8602uniTable, uni_ibm8632uniTable, uni_ibm8652uniTable;

// HTML entity names, sorted by name.
struct cconv {
    CORBA::ULong name[2];  // eight characters, big-endian, blank-padded
    CORBA::ULong cp;
};
extern const cconv uni_html2uniArray[103];

namespace DOVA {

// Wide text in memory holds one code point per CORBA::WChar, whatever the
// native wide code set; the Unicode forms below are read and written here
// unit by unit, joining and splitting surrogate pairs.
enum WideForm { NotUnicode, FormUTF16, FormUCS2, FormUCS4 };
WideForm wide_form(CORBA::ULong csid);
// n code points (all scalar values) appended to buf as units of f in
// machine order (UCS-2: U+FFFD for what it cannot hold); the units written.
CORBA::ULong put_wide_units(WideForm f, const CORBA::WChar *s, CORBA::ULong n,
                            CORBA::Buffer &buf);
// n units of f at p (big-endian when big) as code points at out (room n);
// the count, or -1 at a unit that is no character (a lone surrogate, a
// UCS-4 value that is no scalar value).
CORBA::Long get_wide_units(WideForm f, const CORBA::Octet *p, CORBA::ULong n, bool big,
                           CORBA::WChar *out);
// The same from buf's read position (machine order), consuming the units;
// -1 also when buf is short.  terminate stores a 0 after the characters.
CORBA::Long take_wide_units(WideForm f, CORBA::Buffer &buf, CORBA::ULong n, CORBA::WChar *dst,
                            CORBA::Boolean terminate);

// Same code set on both sides: only the width of the code units changes.
class CodesetConv {
public:
    virtual ~CodesetConv();
    virtual CodesetConv *clone() const;
    // Results: code points produced (terminator included when asked for),
    // negative on failure.
    virtual CORBA::Long encode(const CORBA::WChar *src, CORBA::ULong n, CORBA::Buffer &buf,
                               CORBA::Boolean terminate);
    virtual CORBA::Long encode(const CORBA::Char *src, CORBA::ULong n, CORBA::Buffer &buf,
                               CORBA::Boolean terminate);
    virtual CORBA::Long decode(CORBA::Buffer &buf, CORBA::ULong n, CORBA::Char *dst,
                               CORBA::Boolean terminate);
    virtual CORBA::Long decode(CORBA::Buffer &buf, CORBA::ULong n, CORBA::WChar *dst,
                               CORBA::Boolean terminate);

    CORBA::Codeset *from() { return _from; }
    CORBA::Codeset *to() { return _to; }

    static CORBA::Boolean can_convert(CORBA::ULong a, CORBA::ULong b);
    static CodesetConv *create(CORBA::Codeset *from, CORBA::Codeset *to);

protected:
    CodesetConv(CORBA::Codeset *from, CORBA::Codeset *to);
    CodesetConv(const CodesetConv &c);
    CodesetConv();

    CORBA::Codeset *_from;
    CORBA::Codeset *_to;

private:
    CodesetConv &operator=(const CodesetConv &) = delete;
};

// Different code sets of a fixed list, converted through UTF-8.
class UniCodesetConv : public CodesetConv {
public:
    enum { NoRoom = -2 };  // convert's result for a text too long for its room
    CodesetConv *clone() const override;
    CORBA::Long encode(const CORBA::WChar *src, CORBA::ULong n, CORBA::Buffer &buf,
                       CORBA::Boolean terminate) override;
    CORBA::Long encode(const CORBA::Char *src, CORBA::ULong n, CORBA::Buffer &buf,
                       CORBA::Boolean terminate) override;
    CORBA::Long decode(CORBA::Buffer &buf, CORBA::ULong n, CORBA::Char *dst,
                       CORBA::Boolean terminate) override;
    CORBA::Long decode(CORBA::Buffer &buf, CORBA::ULong n, CORBA::WChar *dst,
                       CORBA::Boolean terminate) override;

    static CORBA::Boolean supported_csid(CORBA::ULong id);
    static CORBA::Boolean can_convert(CORBA::ULong a, CORBA::ULong b);
    static CodesetConv *create(CORBA::Codeset *from, CORBA::Codeset *to);

protected:
    UniCodesetConv(CORBA::Codeset *from, CORBA::Codeset *to) : CodesetConv(from, to) {}
    UniCodesetConv(const UniCodesetConv &c) : CodesetConv(c) {}
    // n code points of from at src to dst, which has room octets; code
    // units of to written, the terminating NUL included; negative on
    // failure, NoRoom (nothing logged) when the result does not fit.
    CORBA::Long convert(const char *src, CORBA::ULong n, char *dst, size_t room);
    // Size in octets of one code unit of a code set in memory (3 counts as 4).
    static CORBA::ULong unit_octets(const CORBA::Codeset *cs);
    CORBA::Long encode_units(const char *src, CORBA::ULong n, CORBA::Buffer &buf,
                             CORBA::Boolean terminate);
    CORBA::Long decode_units(CORBA::Buffer &buf, CORBA::ULong n, char *&out, CORBA::ULong &outcap);

private:
    // The same with the code set of one side named (wide text passes
    // through UCS-4); to's unit size t and maximum code points maxcp.
    static CORBA::Long convert_ids(CORBA::ULong from, CORBA::ULong to, const char *src,
                                   CORBA::ULong n, char *dst, size_t room);
    CORBA::Long encode_ids(CORBA::ULong from, const char *src, CORBA::ULong n,
                           CORBA::Buffer &buf, CORBA::Boolean terminate);
    CORBA::Long decode_ids(CORBA::ULong to, CORBA::ULong t, CORBA::ULong maxcp,
                           CORBA::Buffer &buf, CORBA::ULong n, char *&out, CORBA::ULong &outcap);
    static CORBA::Long put_terminated(WideForm f, const CORBA::WChar *src, CORBA::ULong n,
                                      CORBA::Buffer &buf, CORBA::Boolean terminate);
};

// A coder without wide characters: every wide operation fails.
class NarrowCodeSetCoder : public CORBA::CodeSetCoder {
public:
    bool get_wchar(CORBA::DataDecoder &dc, CORBA::WChar &) override { return no_wide(dc); }
    bool get_wchars(CORBA::DataDecoder &dc, CORBA::WChar *, CORBA::ULong) override
    {
        return no_wide(dc);
    }
    bool get_wstring(CORBA::DataDecoder &dc, CORBA::WString_out, CORBA::ULong) override
    {
        return no_wide(dc);
    }
    // Wide data cannot travel before GIOP 1.2: the call fails unsent.
    bool put_wchar(CORBA::DataEncoder &ec, CORBA::WChar) override { return no_wide(ec); }
    bool put_wchars(CORBA::DataEncoder &ec, const CORBA::WChar *, CORBA::ULong) override
    {
        return no_wide(ec);
    }
    bool put_wstring(CORBA::DataEncoder &ec, const CORBA::WChar *, CORBA::ULong) override
    {
        return no_wide(ec);
    }

private:
    static bool no_wide(CORBA::DataEncoder &ec)
    {
        ec.fail(CORBA::DataEncoder::MarshalFailure, DOVA::Minor::WCharWithoutCodeSet);
        return false;
    }
    static bool no_wide(CORBA::DataDecoder &dc)
    {
        return dc.refuse(DOVA::Minor::WCharWithoutCodeSet, "wide text before GIOP 1.2");
    }
};

// GIOP 1.0: characters in ISO 8859-1, no wide characters.
class GIOP_1_0_CodeSetCoder : public NarrowCodeSetCoder {
public:
    GIOP_1_0_CodeSetCoder();
    ~GIOP_1_0_CodeSetCoder() override;

    DOVA::Owned<CORBA::CodeSetCoder> clone() override;
    bool isok() override { return _ok; }

    bool get_char(CORBA::DataDecoder &dc, CORBA::Char &c) override;
    bool get_chars(CORBA::DataDecoder &dc, CORBA::Char *s, CORBA::ULong n) override;
    bool get_string(CORBA::DataDecoder &dc, CORBA::String_out s, CORBA::ULong bound) override;

    bool put_char(CORBA::DataEncoder &ec, CORBA::Char c) override;
    bool put_chars(CORBA::DataEncoder &ec, const CORBA::Char *s, CORBA::ULong n) override;
    bool put_string(CORBA::DataEncoder &ec, const char *s, CORBA::ULong bound) override;

private:
    GIOP_1_0_CodeSetCoder(const GIOP_1_0_CodeSetCoder &) = delete;
    GIOP_1_0_CodeSetCoder &operator=(const GIOP_1_0_CodeSetCoder &) = delete;

    CodesetConv *_encoder;  // native -> ISO 8859-1
    CodesetConv *_decoder;  // ISO 8859-1 -> native
    CORBA::ULong _native_maxcp;
    bool _ok;
};

// GIOP 1.1: characters in TCS-C, no wide characters.
class GIOP_1_1_CodeSetCoder : public NarrowCodeSetCoder {
public:
    explicit GIOP_1_1_CodeSetCoder(CORBA::ULong tcs_c);
    ~GIOP_1_1_CodeSetCoder() override;

    DOVA::Owned<CORBA::CodeSetCoder> clone() override;
    bool isok() override { return _ok; }

    bool get_char(CORBA::DataDecoder &dc, CORBA::Char &c) override;
    bool get_chars(CORBA::DataDecoder &dc, CORBA::Char *s, CORBA::ULong n) override;
    bool get_string(CORBA::DataDecoder &dc, CORBA::String_out s, CORBA::ULong bound) override;

    bool put_char(CORBA::DataEncoder &ec, CORBA::Char c) override;
    bool put_chars(CORBA::DataEncoder &ec, const CORBA::Char *s, CORBA::ULong n) override;
    bool put_string(CORBA::DataEncoder &ec, const char *s, CORBA::ULong bound) override;

    CORBA::ULong tcs_c() const { return _tcs_c; }

protected:
    bool direct() const { return _encoder && _tcs_maxcp == 1 && _tcs_cpsize == 1; }
    bool get_one_char(CORBA::DataDecoder &dc, CORBA::Char &c);

    CORBA::ULong _tcs_c;
    CodesetConv *_encoder;
    CodesetConv *_decoder;
    CORBA::ULong _tcs_maxcp;
    CORBA::ULong _tcs_cpsize;
    CORBA::ULong _native_maxcp;
    bool _ok;

private:
    GIOP_1_1_CodeSetCoder(const GIOP_1_1_CodeSetCoder &) = delete;
    GIOP_1_1_CodeSetCoder &operator=(const GIOP_1_1_CodeSetCoder &) = delete;
};

// GIOP 1.2: characters as 1.1, wide characters in TCS-W.
class GIOP_1_2_CodeSetCoder : public GIOP_1_1_CodeSetCoder {
public:
    GIOP_1_2_CodeSetCoder(CORBA::ULong tcs_c, CORBA::ULong tcs_w);
    ~GIOP_1_2_CodeSetCoder() override;

    DOVA::Owned<CORBA::CodeSetCoder> clone() override;
    bool isok() override { return _ok && _wok; }

    bool get_wchar(CORBA::DataDecoder &dc, CORBA::WChar &c) override;
    bool get_wchars(CORBA::DataDecoder &dc, CORBA::WChar *s, CORBA::ULong n) override;
    bool get_wstring(CORBA::DataDecoder &dc, CORBA::WString_out s, CORBA::ULong bound) override;

    bool put_wchar(CORBA::DataEncoder &ec, CORBA::WChar c) override;
    bool put_wchars(CORBA::DataEncoder &ec, const CORBA::WChar *s, CORBA::ULong n) override;
    bool put_wstring(CORBA::DataEncoder &ec, const CORBA::WChar *s, CORBA::ULong bound) override;

    CORBA::ULong tcs_w() const { return _tcs_w; }

private:
    WideForm raw_form() const;

    CORBA::ULong _tcs_w;
    CodesetConv *_wencoder;
    CodesetConv *_wdecoder;
    CORBA::ULong _wtcs_maxcp;
    CORBA::ULong _wtcs_cpsize;
    CORBA::ULong _wnative_maxcp;
    bool _wok;
};

}  // namespace DOVA

#endif
