// Encodes a request-like CDR message, dumps it, and decodes it back.
#include <CORBA.h>
#include <dova/cdr.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

using namespace CORBA;

int main() {
    DOVA::CDREncoder ec(new Buffer, true, BigEndian);

    // A GIOP-like header: magic, version, flags (byte order), message type,
    // then the body size, patched once the body is written.
    ec.put_chars_raw("GIOP", 4);
    ec.put_octet(1);
    ec.put_octet(2);
    ec.put_octet(ec.byteorder() == LittleEndian ? 1 : 0);
    ec.put_octet(0);  // Request
    DataEncoder::DelayedSeqState size;
    ec.delayed_seq_begin(size);
    const ULong body_start = ec.buffer()->wpos();

    ec.put_ulong(42);  // request id
    ec.put_octet(3);   // response expected
    ec.put_string("get_balance");
    const Long amounts[] = {100, -25, 7, 1 << 20};
    ec.seq_begin(4);
    ec.put_longs(amounts, 4);
    ec.seq_end();
    ec.put_double(3.25);
    ec.delayed_seq_end(size, ec.buffer()->wpos() - body_start);

    ec.buffer()->dump("Request", std::cout);

    // Decode it back; the flags octet tells the byte order.
    DataDecoder *dc = ec.decoder();
    char magic[5] = {0};
    Octet major, minor, flags, type, response;
    ULong body, reqid, n;
    std::string op;
    Double d;
    if (!dc->get_chars_raw(magic, 4) || !dc->get_octet(major) || !dc->get_octet(minor) ||
        !dc->get_octet(flags)) {
        std::fprintf(stderr, "bad header\n");
        return 1;
    }
    dc->byteorder(flags & 1 ? LittleEndian : BigEndian);
    bool ok = dc->get_octet(type) && dc->get_ulong(body) && dc->get_ulong(reqid) &&
              dc->get_octet(response) && dc->get_string_stl(op) && dc->seq_begin(n);
    std::vector<Long> seq;
    if (ok) {
        seq.resize(n);
        ok = dc->get_longs(seq.data(), n) && dc->seq_end() && dc->get_double(d);
    }
    delete dc;
    if (!ok) {
        std::fprintf(stderr, "bad body\n");
        return 1;
    }
    std::cout << "magic " << magic << " version " << int(major) << "." << int(minor)
              << (flags & 1 ? " little" : " big") << "-endian, type " << int(type) << ", body "
              << body << " octets\n"
              << "request id " << reqid << ", response flags " << int(response)
              << ", operation \"" << op << "\"\n"
              << "amounts";
    for (Long v : seq)
        std::cout << ' ' << v;
    std::cout << "\nrate " << d << "\n";
    return 0;
}
