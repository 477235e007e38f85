// Small CDR readers and writers for tests: the octets an encoder wrote, a
// decoder over a private copy of given octets, and the value-state pair the
// valuetype coders need.
#ifndef DOVA_TEST_CDR_IO_H
#define DOVA_TEST_CDR_IO_H

#include <dova/buffer.h>
#include <dova/cdr.h>

#include <cstddef>
#include <vector>

namespace dovatest {

typedef std::vector<CORBA::Octet> Bytes;

// The buffer's unread octets (for a fresh encoder: all it wrote).
inline Bytes bytes(const CORBA::Buffer &b)
{
    return Bytes(b.data(), b.data() + b.length());
}

inline Bytes bytes(const CORBA::DataEncoder &ec)
{
    return bytes(*ec.buffer());
}

// The little-endian 32-bit number at an offset of the octets.
inline CORBA::Long le_long(const Bytes &b, size_t at)
{
    CORBA::ULong u = CORBA::ULong(b[at]) | CORBA::ULong(b[at + 1]) << 8 |
                     CORBA::ULong(b[at + 2]) << 16 | CORBA::ULong(b[at + 3]) << 24;
    return CORBA::Long(u);
}

// CDR coders that do not call themselves "cdr": an Any takes its
// element-by-element road with them, not its compiled one, and writes the
// octets every road must write.
class ElementwiseEncoder : public DOVA::CDREncoder {
public:
    ElementwiseEncoder(CORBA::Buffer *b, CORBA::ByteOrder bo) : DOVA::CDREncoder(b, false, bo) {}
    const char *type() const override { return "cdr-elementwise"; }
};

class ElementwiseDecoder : public DOVA::CDRDecoder {
public:
    ElementwiseDecoder(CORBA::Buffer *b, CORBA::ByteOrder bo) : DOVA::CDRDecoder(b, false, bo) {}
    const char *type() const override { return "cdr-elementwise"; }
};

// A decoder over a private copy of the given octets (exactly their size, so
// the address sanitizer sees a read past the end).
struct Reader {
    Bytes data;
    CORBA::Buffer view;
    DOVA::CDRDecoder dc;

    Reader(const CORBA::Octet *p, size_t n, CORBA::ByteOrder bo = CORBA::LittleEndian)
        : data(p, p + n), view(data.data(), CORBA::ULong(data.size())), dc(&view, false, bo)
    {
    }
    explicit Reader(const Bytes &d, CORBA::ByteOrder bo = CORBA::LittleEndian)
        : Reader(d.data(), d.size(), bo)
    {
    }
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    CORBA::ULong pos() const { return view.rpos(); }
};

// A little-endian reader that decodes valuetypes: its value state is
// attached to the decoder.
struct ValueReader : Reader {
    CORBA::DataDecoder::ValueState vs;

    ValueReader(const CORBA::Octet *p, size_t n) : Reader(p, n) { dc.valuestate(&vs, false); }
    explicit ValueReader(const Bytes &b) : ValueReader(b.data(), b.size()) {}
};

// A little-endian encoder into its own buffer that encodes valuetypes.
struct ValueWriter {
    CORBA::DataEncoder::ValueState vs;
    DOVA::CDREncoder ec;

    ValueWriter() : ec(new CORBA::Buffer, true, CORBA::LittleEndian) { ec.valuestate(&vs, false); }
    ValueWriter(const ValueWriter &) = delete;
    ValueWriter &operator=(const ValueWriter &) = delete;

    Bytes bytes() const { return dovatest::bytes(ec); }
};

}  // namespace dovatest

#endif
