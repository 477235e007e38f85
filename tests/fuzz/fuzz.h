// What the fuzz targets share.  Each target is one source file defining
// LLVMFuzzerTestOneInput: it hands the octets to one entry point of the
// library that takes peer input and returns 0 whatever the outcome; a
// crash, a sanitizer report, an abort or a hang is the finding.  The same
// file links with libFuzzer (DOVA_FUZZ) or with replay.cc, which runs it
// over the committed corpus under CTest.
//
// The CDR targets take their byte order from the first octet (bit 0 set:
// little endian) and decode the rest; seeds.cc writes their seeds in that
// form.
#ifndef DOVA_FUZZ_FUZZ_H
#define DOVA_FUZZ_FUZZ_H

#include <CORBA.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace dovafuzz {

// The process ORB (IIOP on loopback, logging off), made on first use.
CORBA::ORB_ptr orb();

// One turn of the ORB's dispatcher; it does not wait when nothing
// happens.
void turn();
// Turns until done() or ms pass; true when done.
bool pump(const std::function<bool()> &done, int ms);

// The byte order of a CDR input and where its data starts.
struct CdrInput {
    CORBA::ByteOrder bo;
    std::vector<CORBA::Octet> data;  // exactly the data: a read past it is caught
};
CdrInput cdr_input(const uint8_t *p, size_t n);

// The octets of a seed for a CDR target: the byte-order octet, then what
// the encoder wrote.
std::vector<CORBA::Octet> cdr_seed(CORBA::ByteOrder bo, const CORBA::Buffer &b);

// The coder of choice c (taken modulo CoderChoices): GIOP 1.0, 1.1 and
// 1.2 coders over several transmission code sets.
std::unique_ptr<CORBA::CodeSetCoder> make_coder(unsigned c);
const unsigned CoderChoices = 8;

// The marker the client target replaces by the id of the request its
// peer received (in the byte order of the first message).
const CORBA::ULong RequestIdMarker = 0x44495152;  // "RQID" little endian

// The object key the server target serves a dynamic object under.
const char *const ServerKey = "fuzz";

}  // namespace dovafuzz

#endif
