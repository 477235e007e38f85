// The Common Data Representation of GIOP: the one concrete encoder and
// decoder behind CORBA::DataEncoder and CORBA::DataDecoder.
#ifndef DOVA_CDR_H
#define DOVA_CDR_H

#include <dova/codec.h>

namespace DOVA {

// The host's byte order, known at compile time.
inline CORBA::ByteOrder machine_byteorder() {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    // This branch needs the compiler to define __BYTE_ORDER__ as well as a match. Without the
    // macro the little-endian branch below is compiled.
    return CORBA::BigEndian;
#else
    return CORBA::LittleEndian;
#endif
}

// An order as the coders hold it: DefaultEndian is the machine's.
inline CORBA::ByteOrder real_order(CORBA::ByteOrder bo) {
    // The result is BigEndian or LittleEndian, never DefaultEndian, and swap() depends on that. On
    // a little-endian host DefaultEndian (2) becomes LittleEndian (1), while BigEndian (0) passes
    // through unchanged.
    return bo == CORBA::DefaultEndian ? machine_byteorder() : bo;
}

// Writes primitives into the buffer held by the DataEncoder base, whose composites (sequences,
// encapsulations, values) are built on these overrides. Two byte orders are kept, the stream's and
// the host's, and comparing them tells whether octets must be reversed. The puts return nothing,
// so a caller learns of an unwritable item from failed() before sending.
class CDREncoder : public CORBA::DataEncoder {
public:
    CDREncoder();
    // bo DefaultEndian means the machine's order.  Inline, with the
    // destructor: an encoder is mostly made for one message.
    CDREncoder(CORBA::Buffer *b, bool dofree_b = true,
               CORBA::ByteOrder bo = CORBA::DefaultEndian, CORBA::CodeSetCoder *c = nullptr,
               bool dofree_c = true, ValueState *vs = nullptr, bool dofree_vs = true)
        : DataEncoder(b, dofree_b, c, dofree_c, vs, dofree_vs),
          _data_bo(real_order(bo)),
          _mach_bo(machine_byteorder())
    {
    }
    // The body is empty because the class adds only two enum fields. The buffer, converter and
    // value state, with their dofree flags, belong to the base.
    ~CDREncoder() override {}

    using CORBA::DataEncoder::put_string;
    using CORBA::DataEncoder::put_string_raw;

    CORBA::DataEncoder *clone(CORBA::Buffer *b, bool dofree_b = true,
                              CORBA::CodeSetCoder *c = nullptr, bool dofree_c = true,
                              ValueState *vs = nullptr, bool dofree_vs = true) const override;
    CORBA::DataEncoder *clone() const override;
    // Unlike clone, this takes no value state. One can be attached to the result with
    // valuestate(), and the value_begin and value_end forms without a state argument assert that
    // it is there.
    CORBA::DataDecoder *decoder(CORBA::Buffer *b, bool dofree_b = true,
                                CORBA::CodeSetCoder *c = nullptr,
                                bool dofree_c = true) const override;
    CORBA::DataDecoder *decoder() const override;
    // The base picks the road for direct writes from this string together with the byte order, so
    // changing the string also affects whether compiled marshallers bypass these methods.
    const char *type() const override;

    void put_short(CORBA::Short s) override;
    void put_ushort(CORBA::UShort us) override;
    void put_long(CORBA::Long l) override;
    void put_longlong(CORBA::LongLong l) override;
    void put_ulong(CORBA::ULong ul) override;
    void put_ulonglong(CORBA::ULongLong ul) override;
    void put_float(CORBA::Float f) override;
    void put_double(CORBA::Double d) override;
    void put_longdouble(CORBA::LongDouble d) override;
    void put_char(CORBA::Char c) override;
    void put_char_raw(CORBA::Char c) override;
    void put_wchar(CORBA::WChar c) override;
    void put_octet(CORBA::Octet o) override;
    void put_boolean(CORBA::Boolean b) override;
    void put_string(const char *s) override;
    void put_string_raw(const char *s) override;
    void put_wstring(const CORBA::WChar *s) override;
    // For 123.45 with ndigits 5 and scale 2, digits holds six elements: 1, 2, 3, 4, 5 and then 0
    // for the positive sign.
    void put_fixed(const CORBA::FixedDigitSeq &digits, CORBA::UShort ndigits,
                   CORBA::Short scale) override;
    void put_shorts(const CORBA::Short *p, CORBA::ULong n) override;
    void put_ushorts(const CORBA::UShort *p, CORBA::ULong n) override;
    void put_longs(const CORBA::Long *p, CORBA::ULong n) override;
    void put_longlongs(const CORBA::LongLong *p, CORBA::ULong n) override;
    void put_ulongs(const CORBA::ULong *p, CORBA::ULong n) override;
    void put_ulonglongs(const CORBA::ULongLong *p, CORBA::ULong n) override;
    void put_floats(const CORBA::Float *p, CORBA::ULong n) override;
    void put_doubles(const CORBA::Double *p, CORBA::ULong n) override;
    void put_longdoubles(const CORBA::LongDouble *p, CORBA::ULong n) override;
    void put_chars(const CORBA::Char *p, CORBA::ULong n) override;
    void put_chars_raw(const CORBA::Char *p, CORBA::ULong n) override;
    void put_wchars(const CORBA::WChar *p, CORBA::ULong n) override;
    void put_booleans(const CORBA::Boolean *p, CORBA::ULong n) override;

    CORBA::ULong max_alignment() const override;
    void byteorder(CORBA::ByteOrder bo) override
    {
        // Resolved before storing, since a raw DefaultEndian would differ from either machine
        // order and make swap() true even for native data.
        _data_bo = real_order(bo);
        // The cached road includes the byte order. Without this reset, an encoder switched from
        // native to foreign order would still report RoadNative, and direct writers would emit
        // octets in the wrong order.
        road_changed();
    }
    CORBA::ByteOrder byteorder() const override { return _data_bo; }

private:
    // Only declared here, so the template's body must be visible wherever it is instantiated.
    template <class T> void put_scalar(T v);
    template <class T> void put_array(const T *p, CORBA::ULong n);
    // Computed on each call rather than stored, so it follows byteorder(). On a little-endian host
    // it is true for a BigEndian stream and false for a LittleEndian one.
    bool swap() const { return _data_bo != _mach_bo; }
    void coded(bool ok);

    // Order of the octets in the stream; it can change during the encoder's life through
    // byteorder().
    CORBA::ByteOrder _data_bo;
    CORBA::ByteOrder _mach_bo;
};

// The reading counterpart of CDREncoder. Each get reports success by its return value, and a false
// return leaves the reason in the base's sticky refusal, from which the caller raises the
// exception. Later reads do not replace the first reason, so callers can simply pass false upward.
class CDRDecoder : public CORBA::DataDecoder {
public:
    CDRDecoder();
    // Inline, with the destructor: a decoder is mostly made for one
    // message.
    CDRDecoder(CORBA::Buffer *b, bool dofree_b = true,
               CORBA::ByteOrder bo = CORBA::DefaultEndian, CORBA::CodeSetCoder *c = nullptr,
               bool dofree_c = true, ValueState *vs = nullptr, bool dofree_vs = true)
        : DataDecoder(b, dofree_b, c, dofree_c, vs, dofree_vs),
          _data_bo(real_order(bo)),
          _mach_bo(machine_byteorder())
    {
    }
    ~CDRDecoder() override {}

    CORBA::DataDecoder *clone(CORBA::Buffer *b, bool dofree_b = true,
                              CORBA::CodeSetCoder *c = nullptr, bool dofree_c = true,
                              ValueState *vs = nullptr, bool dofree_vs = true) const override;
    CORBA::DataDecoder *clone() const override;
    // Takes no value state, as with the encoder's decoder(); attach one to the result if it is to
    // write values through the short forms.
    CORBA::DataEncoder *encoder(CORBA::Buffer *b, bool dofree_b = true,
                                CORBA::CodeSetCoder *c = nullptr,
                                bool dofree_c = true) const override;
    CORBA::DataEncoder *encoder() const override;
    const char *type() const override;

    bool get_short(CORBA::Short &s) override;
    bool get_ushort(CORBA::UShort &us) override;
    bool get_long(CORBA::Long &l) override;
    bool get_longlong(CORBA::LongLong &l) override;
    bool get_ulong(CORBA::ULong &ul) override;
    bool get_ulonglong(CORBA::ULongLong &ul) override;
    bool get_float(CORBA::Float &f) override;
    bool get_double(CORBA::Double &d) override;
    bool get_longdouble(CORBA::LongDouble &d) override;
    bool get_char(CORBA::Char &c) override;
    bool get_char_raw(CORBA::Char &c) override;
    bool get_wchar(CORBA::WChar &c) override;
    bool get_octet(CORBA::Octet &o) override;
    bool get_boolean(CORBA::Boolean &b) override;
    // The caller owns the string handed out on success, and the out argument stays null on
    // failure.
    bool get_string(CORBA::String_out s) override;
    bool get_string_raw(CORBA::String_out s) override;
    bool get_wstring(CORBA::WString_out s) override;
    // The sign is the last element: with ndigits 5, digits is resized to 6 and the sign sits at
    // index 5. The scale must come from the type because the stream does not carry it.
    bool get_fixed(CORBA::FixedDigitSeq &digits, CORBA::UShort ndigits,
                   CORBA::Short scale) override;
    // The caller supplies room for n elements. When n comes from the stream, seq_begin refuses a
    // count larger than the unread octets, which bounds the allocation made beforehand.
    bool get_shorts(CORBA::Short *p, CORBA::ULong n) override;
    bool get_ushorts(CORBA::UShort *p, CORBA::ULong n) override;
    bool get_longs(CORBA::Long *p, CORBA::ULong n) override;
    bool get_longlongs(CORBA::LongLong *p, CORBA::ULong n) override;
    bool get_ulongs(CORBA::ULong *p, CORBA::ULong n) override;
    bool get_ulonglongs(CORBA::ULongLong *p, CORBA::ULong n) override;
    bool get_floats(CORBA::Float *p, CORBA::ULong n) override;
    bool get_doubles(CORBA::Double *p, CORBA::ULong n) override;
    bool get_longdoubles(CORBA::LongDouble *p, CORBA::ULong n) override;
    bool get_chars(CORBA::Char *p, CORBA::ULong n) override;
    bool get_chars_raw(CORBA::Char *p, CORBA::ULong n) override;
    bool get_wchars(CORBA::WChar *p, CORBA::ULong n) override;
    bool get_booleans(CORBA::Boolean *p, CORBA::ULong n) override;

    CORBA::ULong max_alignment() const override;
    void byteorder(CORBA::ByteOrder bo) override
    {
        // Stored resolved, as in the encoder, so that swap() compares two real orders.
        _data_bo = real_order(bo);
        // Direct readers consult the cached road, so it has to be found again after the order
        // changes; otherwise they would go on reading in the previous order.
        road_changed();
    }
    CORBA::ByteOrder byteorder() const override { return _data_bo; }

private:
    template <class T> bool get_scalar(T &v);
    template <class T> bool get_array(T *p, CORBA::ULong n);
    // False means the octets already have the host's order and can be taken as they are.
    bool swap() const { return _data_bo != _mach_bo; }

    // Order of the incoming octets. It need not stay fixed for a whole message: EncapsState keeps
    // the outer order while an encapsulation is read.
    CORBA::ByteOrder _data_bo;
    CORBA::ByteOrder _mach_bo;
};

}  // namespace DOVA

#endif
