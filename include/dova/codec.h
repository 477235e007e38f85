// The abstract marshalling interfaces: every part of the library writes
// through a CORBA::DataEncoder and reads through a CORBA::DataDecoder.  The
// primitives are left to the concrete representation (DOVA::CDREncoder and
// DOVA::CDRDecoder, <dova/cdr.h>); the composites are built here on top of
// them.  Character data may be routed through a CORBA::CodeSetCoder.
//
// Encoder operations return nothing; an item that cannot be written (a
// character the negotiated code sets cannot carry) leaves a sticky failure
// in the encoder, which whoever sends the octets checks first.  Decoder
// operations return false on short or malformed data, and the decoder's
// sticky refusal (refusal()) names why; the caller raises it.
#ifndef DOVA_CODEC_H
#define DOVA_CODEC_H

#include <dova/types.h>
#include <dova/buffer.h>
#include <dova/logger.h>
#include <dova/string.h>
#include <dova/template.h>
#include <dova/sequence.h>

#include <map>
#include <string>
#include <vector>

namespace DOVA {

// Why a stream of peer input was refused.  The first refusal's minor code
// (a DOVA::Minor code), reason and exception stay: what fails after it (the
// same broken item seen one level up, a later read that succeeds) changes
// nothing.  Nothing is paid for it until something is refused; the reason is
// logged once, where the refusal is raised as an exception.
class Refusal {
public:
    enum Kind {
        None = 0,
        Marshal,     // raised as CORBA::MARSHAL
        Conversion   // raised as CORBA::DATA_CONVERSION
    };
    // Answers false, for the refusing reader to return.
    bool refuse(CORBA::ULong minor, const char *reason, Kind k = Marshal);
    bool refuse(CORBA::ULong minor, const std::string &reason, Kind k = Marshal);
    // Takes other's refusal when this has none yet (a reader that refused
    // inside another stream).
    bool refuse(const Refusal &other);
    bool refused() const { return _kind != None; }
    Kind kind() const { return _kind; }
    CORBA::ULong minor() const { return _minor; }
    const std::string &reason() const { return _reason; }
    void clear();
    // The refusal as a new exception (completed: a CORBA::completion_status)
    // after logging its reason; MARSHAL with minor 0 when there is none.
    // what names the item the caller could not read, for the log line.
    CORBA::SystemException *exception(CORBA::ULong completed, const char *what = nullptr) const;
    [[noreturn]] void raise(CORBA::ULong completed, const char *what = nullptr) const;
    // r's exception, or MARSHAL with minor 0 when r is null.
    static CORBA::SystemException *exception_of(const Refusal *r, CORBA::ULong completed,
                                                const char *what = nullptr);

private:
    Kind _kind = None;
    CORBA::ULong _minor = 0;
    std::string _reason;
};

}  // namespace DOVA

namespace CORBA {

class ContextList;

enum ByteOrder {
    BigEndian = 0,
    LittleEndian = 1,
    DefaultEndian = 2  // the machine's own order; replaced when a coder is built
};

// Packed-decimal digits of a fixed value: one decimal digit per element,
// most significant first, then a sign element (non-zero = negative).
typedef SequenceTmpl<Octet, 3> FixedDigitSeq;

// Marshaller of character data for one negotiated pair of code sets.  A put
// writes the whole item (a string's length word included) through the
// encoder's own operations; a get reads the whole item and hands out a string
// from string_alloc/wstring_alloc.  A bound of 0 means unbounded.
// Wide text in memory holds one code point per WChar; what is no Unicode
// character in memory raises DATA_CONVERSION (CharNotInCodeSet) on a put;
// wire text of a get that is none is refused with that code (the decoder's
// refusal, of kind Conversion).
class CodeSetCoder {
public:
    virtual ~CodeSetCoder() {}
    // A new coder of the same kind.
    virtual DOVA::Owned<CodeSetCoder> clone() = 0;
    virtual bool isok() = 0;

    virtual bool get_char(DataDecoder &dc, Char &c) = 0;
    virtual bool get_chars(DataDecoder &dc, Char *s, ULong n) = 0;
    virtual bool get_string(DataDecoder &dc, String_out s, ULong bound) = 0;
    virtual bool get_wchar(DataDecoder &dc, WChar &c) = 0;
    virtual bool get_wchars(DataDecoder &dc, WChar *s, ULong n) = 0;
    virtual bool get_wstring(DataDecoder &dc, WString_out s, ULong bound) = 0;

    virtual bool put_char(DataEncoder &ec, Char c) = 0;
    virtual bool put_chars(DataEncoder &ec, const Char *s, ULong n) = 0;
    virtual bool put_string(DataEncoder &ec, const char *s, ULong bound) = 0;
    virtual bool put_wchar(DataEncoder &ec, WChar c) = 0;
    virtual bool put_wchars(DataEncoder &ec, const WChar *s, ULong n) = 0;
    virtual bool put_wstring(DataEncoder &ec, const WChar *s, ULong bound) = 0;
};

class DataEncoder {
public:
    // Kept by the caller between encaps_begin and encaps_end (both sides).
    struct EncapsState {
        ULong pos;        // write position of the length word (encoding only)
        ByteOrder bo;     // byte order outside the encapsulation
        ULong align;      // alignment base outside the encapsulation
        EncapsState() : pos(0), bo(LittleEndian), align(0) {}
    };
    // Kept between delayed_seq_begin and delayed_seq_end.
    struct DelayedSeqState {
        ULong pos;  // write position before the count's padding
        DelayedSeqState() : pos(0) {}
    };
    // Valuetype bookkeeping of one output stream.
    struct ValueState {
        Long chunk_level;    // nesting depth from which values are chunked
        Long nesting_level;  // depth of the value being written, 0 outside
        Long tag_pos;        // write position of the open chunk's length, -1 none
        std::map<ValueBase *, Long> visited;  // values written -> value id
        ValueState() { reset(); }
        void reset() {
            chunk_level = 0x7fffffff;
            nesting_level = 0;
            tag_pos = -1;
            visited.clear();
        }
    };

    DataEncoder();
    // Inline: an encoder is mostly made for one message.
    DataEncoder(Buffer *b, bool dofree_b = true, CodeSetCoder *c = nullptr,
                bool dofree_c = true, ValueState *vs = nullptr, bool dofree_vs = true)
        : _buf(b), _dofree_buf(dofree_b), _conv(c), _dofree_conv(dofree_c), _vstate(vs),
          _dofree_vstate(dofree_vs)
    {
    }
    virtual ~DataEncoder();

    virtual DataEncoder *clone(Buffer *b, bool dofree_b = true, CodeSetCoder *c = nullptr,
                               bool dofree_c = true, ValueState *vs = nullptr,
                               bool dofree_vs = true) const = 0;
    virtual DataEncoder *clone() const = 0;
    virtual DataDecoder *decoder(Buffer *b, bool dofree_b = true, CodeSetCoder *c = nullptr,
                                 bool dofree_c = true) const = 0;
    virtual DataDecoder *decoder() const = 0;
    virtual const char *type() const = 0;

    // Primitives.
    virtual void put_short(Short s) = 0;
    virtual void put_ushort(UShort us) = 0;
    virtual void put_long(Long l) = 0;
    virtual void put_longlong(LongLong l) = 0;
    virtual void put_ulong(ULong ul) = 0;
    virtual void put_ulonglong(ULongLong ul) = 0;
    virtual void put_float(Float f) = 0;
    virtual void put_double(Double d) = 0;
    virtual void put_longdouble(LongDouble d) = 0;
    virtual void put_char(Char c) = 0;
    virtual void put_char_raw(Char c) = 0;
    virtual void put_wchar(WChar c) = 0;
    virtual void put_octet(Octet o) = 0;
    virtual void put_boolean(Boolean b) = 0;
    virtual void put_string(const char *s) = 0;
    virtual void put_string_raw(const char *s) = 0;
    virtual void put_wstring(const WChar *s) = 0;
    // digits holds ndigits + 1 elements (see FixedDigitSeq); the scale is
    // not written, both sides know it from the type.
    virtual void put_fixed(const FixedDigitSeq &digits, UShort ndigits, Short scale) = 0;
    virtual void put_shorts(const Short *p, ULong n) = 0;
    virtual void put_ushorts(const UShort *p, ULong n) = 0;
    virtual void put_longs(const Long *p, ULong n) = 0;
    virtual void put_longlongs(const LongLong *p, ULong n) = 0;
    virtual void put_ulongs(const ULong *p, ULong n) = 0;
    virtual void put_ulonglongs(const ULongLong *p, ULong n) = 0;
    virtual void put_floats(const Float *p, ULong n) = 0;
    virtual void put_doubles(const Double *p, ULong n) = 0;
    virtual void put_longdoubles(const LongDouble *p, ULong n) = 0;
    virtual void put_chars(const Char *p, ULong n) = 0;
    virtual void put_chars_raw(const Char *p, ULong n) = 0;
    virtual void put_wchars(const WChar *p, ULong n) = 0;
    virtual void put_booleans(const Boolean *p, ULong n) = 0;

    void put_string(const std::string &s) { put_string(s.c_str()); }
    void put_string_raw(const std::string &s) { put_string_raw(s.c_str()); }

    // Composites whose encoding belongs to the type's own unit.
    virtual void put_context(const Context &ctx, ContextList *patterns = nullptr);
    virtual void put_principal(const Principal &p);
    virtual void put_any(const Any &a);
    virtual void put_typecode(const TypeCode &t);
    virtual void put_ior(const IOR &ior);

    // The unread octets of b as they are (no length word).
    virtual void put_buffer(const Buffer &b);
    virtual void put_octets(const void *p, ULong n);
    virtual void enumeration(ULong val);
    virtual void struct_begin();
    virtual void struct_end();
    virtual void except_begin(const std::string &repoid);
    virtual void except_end();
    virtual void seq_begin(ULong n);
    virtual void seq_end();
    virtual void encaps_begin(EncapsState &st);
    virtual void encaps_end(EncapsState &st);
    virtual void delayed_seq_begin(DelayedSeqState &st);
    virtual void delayed_seq_end(DelayedSeqState &st, ULong n);
    virtual void union_begin();
    virtual void union_end();
    virtual void arr_begin();
    virtual void arr_end();

    // Valuetypes: open, close, or refer to an earlier value (id 0: null).
    virtual void value_begin(const std::string &url, const std::vector<std::string> &repoids,
                             bool chunked, Long &value_id, ValueState *vs);
    void value_begin(const std::string &url, const std::vector<std::string> &repoids,
                     bool chunked, Long &value_id) {
        DOVA_ASSERT(_vstate != nullptr);
        value_begin(url, repoids, chunked, value_id, _vstate);
    }
    virtual void value_end(Long value_id, ValueState *vs);
    void value_end(Long value_id) {
        DOVA_ASSERT(_vstate != nullptr);
        value_end(value_id, _vstate);
    }
    virtual void value_ref(Long value_id);

    // The largest alignment the representation ever asks for.
    virtual ULong max_alignment() const = 0;
    virtual void byteorder(ByteOrder bo);
    virtual ByteOrder byteorder() const;

    // Whether compiled marshallers may write CDR straight into the buffer
    // (DOVA::DirectOut), and in which order: taken from type() and the
    // byte order on first use and kept, so that a short item does not pay
    // for two virtual calls and a string comparison each time.  A
    // representation whose byte order changes calls road_changed().
    enum Road { RoadUnknown = 0, RoadNone, RoadNative, RoadSwapped };
    Road road() const { return _road != RoadUnknown ? Road(_road) : find_road(); }
    // road() once it is known, else RoadUnknown (finding it takes a call).
    Road known_road() const { return Road(_road); }

    // Parts and their ownership.
    void buffer(Buffer *b, bool dofree_b = true);
    Buffer *buffer() { return _buf; }
    const Buffer *buffer() const { return _buf; }
    void converter(CodeSetCoder *c, bool dofree_c = true);
    CodeSetCoder *converter() { return _conv; }
    void valuestate(ValueState *vs, bool dofree_vs = true);
    ValueState *valuestate() { return _vstate; }

    // Sticky failure.  The first one set stays (later items of a broken
    // stream mean nothing); a clone starts without one.
    enum Failure {
        NoFailure = 0,
        MarshalFailure,     // raised as CORBA::MARSHAL
        ConversionFailure   // raised as CORBA::DATA_CONVERSION
    };
    void fail(Failure f, ULong minor)
    {
        if (_failure == NoFailure && f != NoFailure) {
            _failure = f;
            _failure_minor = minor;
        }
    }
    bool failed() const { return _failure != NoFailure; }
    Failure failure() const { return _failure; }
    ULong failure_minor() const { return _failure_minor; }
    void clear_failure()
    {
        _failure = NoFailure;
        _failure_minor = 0;
    }
    // Raises the failure (completed: a CORBA::completion_status); nothing
    // when there is none.
    void raise_failure(ULong completed) const;

protected:
    void road_changed() { _road = RoadUnknown; }

    Buffer *_buf;
    bool _dofree_buf;
    CodeSetCoder *_conv;
    bool _dofree_conv;
    ValueState *_vstate;
    bool _dofree_vstate;
    Failure _failure = NoFailure;
    ULong _failure_minor = 0;

private:
    Road find_road() const;
    mutable Octet _road = RoadUnknown;

    DataEncoder(const DataEncoder &) = delete;
    DataEncoder &operator=(const DataEncoder &) = delete;
};

class DataDecoder {
public:
    typedef DataEncoder::EncapsState EncapsState;

    // The decoder's per-level valuetype record.
    struct ValueState1 {
        bool chunking;       // inside a chunked value
        Long nesting_level;  // depth of the value being read
        Long saved_pos;      // continuation position, -1 none
        Long chunk_end;      // read position where the chunk ends, -1 none
        ValueState1() { reset(); }
        void reset() {
            chunking = false;
            nesting_level = 0;
            saved_pos = -1;
            chunk_end = -1;
        }
    };
    // Valuetype bookkeeping of one input stream.
    struct ValueState {
        ValueState1 s;                          // the current record
        std::map<Long, ValueState1> skipped;    // stepped-over values -> saved record
        std::map<Long, ValueBase *> visited;    // value id -> value read
        ValueState() {}
        void reset() {
            s.reset();
            skipped.clear();
            visited.clear();
        }
    };

    DataDecoder();
    // Inline: a decoder is mostly made for one message.
    DataDecoder(Buffer *b, bool dofree_b = true, CodeSetCoder *c = nullptr,
                bool dofree_c = true, ValueState *vs = nullptr, bool dofree_vs = true)
        : _buf(b), _dofree_buf(dofree_b), _conv(c), _dofree_conv(dofree_c), _vstate(vs),
          _dofree_vstate(dofree_vs)
    {
    }
    virtual ~DataDecoder();

    virtual DataDecoder *clone(Buffer *b, bool dofree_b = true, CodeSetCoder *c = nullptr,
                               bool dofree_c = true, ValueState *vs = nullptr,
                               bool dofree_vs = true) const = 0;
    virtual DataDecoder *clone() const = 0;
    virtual DataEncoder *encoder(Buffer *b, bool dofree_b = true, CodeSetCoder *c = nullptr,
                                 bool dofree_c = true) const = 0;
    virtual DataEncoder *encoder() const = 0;
    virtual const char *type() const = 0;

    // Primitives.
    virtual bool get_short(Short &s) = 0;
    virtual bool get_ushort(UShort &us) = 0;
    virtual bool get_long(Long &l) = 0;
    virtual bool get_longlong(LongLong &l) = 0;
    virtual bool get_ulong(ULong &ul) = 0;
    virtual bool get_ulonglong(ULongLong &ul) = 0;
    virtual bool get_float(Float &f) = 0;
    virtual bool get_double(Double &d) = 0;
    virtual bool get_longdouble(LongDouble &d) = 0;
    virtual bool get_char(Char &c) = 0;
    virtual bool get_char_raw(Char &c) = 0;
    virtual bool get_wchar(WChar &c) = 0;
    virtual bool get_octet(Octet &o) = 0;
    virtual bool get_boolean(Boolean &b) = 0;
    // On success a new string (string_alloc/wstring_alloc); on failure the
    // out argument stays null.
    virtual bool get_string(String_out s) = 0;
    virtual bool get_string_raw(String_out s) = 0;
    virtual bool get_wstring(WString_out s) = 0;
    // digits is resized to ndigits + 1 elements.
    virtual bool get_fixed(FixedDigitSeq &digits, UShort ndigits, Short scale) = 0;
    virtual bool get_shorts(Short *p, ULong n) = 0;
    virtual bool get_ushorts(UShort *p, ULong n) = 0;
    virtual bool get_longs(Long *p, ULong n) = 0;
    virtual bool get_longlongs(LongLong *p, ULong n) = 0;
    virtual bool get_ulongs(ULong *p, ULong n) = 0;
    virtual bool get_ulonglongs(ULongLong *p, ULong n) = 0;
    virtual bool get_floats(Float *p, ULong n) = 0;
    virtual bool get_doubles(Double *p, ULong n) = 0;
    virtual bool get_longdoubles(LongDouble *p, ULong n) = 0;
    virtual bool get_chars(Char *p, ULong n) = 0;
    virtual bool get_chars_raw(Char *p, ULong n) = 0;
    virtual bool get_wchars(WChar *p, ULong n) = 0;
    virtual bool get_booleans(Boolean *p, ULong n) = 0;

    bool get_string_stl(std::string &s);
    bool get_string_raw_stl(std::string &s);

    // Composites whose encoding belongs to the type's own unit.
    virtual bool get_context(Context &ctx);
    virtual bool get_principal(Principal &p);
    virtual bool get_any(Any &a);
    virtual bool get_typecode(TypeCode &t);
    virtual bool get_ior(IOR &ior);

    virtual bool get_octets(void *p, ULong n);
    virtual bool enumeration(ULong &val);
    virtual bool struct_begin();
    virtual bool struct_end();
    virtual bool except_begin(std::string &repoid);
    virtual bool except_end();
    // Fails when the count exceeds the unread octets.
    virtual bool seq_begin(ULong &n);
    virtual bool seq_end();
    // len: the content octets that follow (the byte-order octet excluded).
    virtual bool encaps_begin(EncapsState &st, ULong &len);
    virtual bool encaps_end(EncapsState &st);
    virtual bool union_begin();
    virtual bool union_end();
    virtual bool arr_begin();
    virtual bool arr_end();

    // Valuetypes.
    virtual bool value_begin(std::string &url, std::vector<std::string> &repoids,
                             Long &value_id, bool &is_ref, ValueState *vs);
    bool value_begin(std::string &url, std::vector<std::string> &repoids, Long &value_id,
                     bool &is_ref) {
        DOVA_ASSERT(_vstate != nullptr);
        return value_begin(url, repoids, value_id, is_ref, _vstate);
    }
    virtual bool value_end(Long value_id, ValueState *vs);
    bool value_end(Long value_id) {
        DOVA_ASSERT(_vstate != nullptr);
        return value_end(value_id, _vstate);
    }
    bool begin_chunk();
    bool end_chunk();
    // Called by every aligned primitive read after aligning, with the read
    // position before the padding, the item's alignment and its octets:
    // steps over a chunk boundary when one is due (aligning again behind
    // the chunk's length) and refuses an item that runs over a chunk's
    // end.  Without a valuetype state there is nothing to do.
    bool check_chunk(ULong at, ULong align, ULong n)
    {
        return _vstate == nullptr || !_vstate->s.chunking || check_chunk_state(at, align, n);
    }
    // A string or string list that may be an indirection to an earlier one.
    bool get_indirect_string(std::string &s);
    bool get_indirect_string_seq(std::vector<std::string> &v);

    virtual ULong max_alignment() const = 0;
    virtual void byteorder(ByteOrder bo);
    virtual ByteOrder byteorder() const;

    // As the encoder's (DOVA::DirectIn); a chunked value, which may start
    // or end anywhere, is checked by the caller each time.
    typedef DataEncoder::Road Road;
    Road road() const { return _road != DataEncoder::RoadUnknown ? Road(_road) : find_road(); }

    void buffer(Buffer *b, bool dofree_b = true);
    Buffer *buffer() { return _buf; }
    const Buffer *buffer() const { return _buf; }
    void converter(CodeSetCoder *c, bool dofree_c = true);
    CodeSetCoder *converter() { return _conv; }
    void valuestate(ValueState *vs, bool dofree_vs = true);
    ValueState *valuestate() { return _vstate; }

    // Sticky refusal of the input (Refusal): every read that refuses peer
    // input names why here and returns false.  A clone starts without one.
    bool refuse(ULong minor, const char *reason, DOVA::Refusal::Kind k = DOVA::Refusal::Marshal)
    {
        _refusal.refuse(minor, reason, k);
        return false;
    }
    bool refuse(ULong minor, const std::string &reason, DOVA::Refusal::Kind k = DOVA::Refusal::Marshal)
    {
        _refusal.refuse(minor, reason, k);
        return false;
    }
    const DOVA::Refusal &refusal() const { return _refusal; }
    DOVA::Refusal &refusal() { return _refusal; }

protected:
    bool check_chunk_state(ULong at, ULong align, ULong n);
    void road_changed() { _road = DataEncoder::RoadUnknown; }

    Buffer *_buf;
    bool _dofree_buf;
    CodeSetCoder *_conv;
    bool _dofree_conv;
    ValueState *_vstate;
    bool _dofree_vstate;
    DOVA::Refusal _refusal;

private:
    Road find_road() const;
    mutable Octet _road = DataEncoder::RoadUnknown;

    DataDecoder(const DataDecoder &) = delete;
    DataDecoder &operator=(const DataDecoder &) = delete;
};

}  // namespace CORBA

#endif
