// Sequences of basic elements through their static marshallers beside a
// plain memcpy of the same size: in the host's byte order the marshallers
// copy one block.
#include <dova/cdr.h>
#include <dova/static.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

using namespace CORBA;
using DOVA::CDRDecoder;
using DOVA::CDREncoder;

namespace {

// The octet row below asks for four times this count, so each row moves the same 1,048,576 bytes
// per iteration and their rates compare directly.
const ULong kLongs = 256u * 1024u;  // 1 MiB of sequence<long>

void BM_MemcpyLongs(benchmark::State &state)
{
    // Both vectors are filled before timing starts, so their pages are already touched when the
    // loop runs.
    std::vector<Long> src(kLongs, 7), dst(kLongs);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), kLongs * sizeof(Long));
        benchmark::DoNotOptimize(dst.data());
        // Makes the compiler treat the copied bytes as observed; otherwise it could drop a memcpy
        // whose result is not used.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kLongs * int64_t(sizeof(Long)));
}

void BM_MarshalLongSeq(benchmark::State &state)
{
    SequenceTmpl<Long, 0> s;
    s.length(kLongs);
    CDREncoder ec;
    for (auto _ : state) {
        // Rewinds the encoder's buffer so that each pass writes one message from the start instead
        // of appending another 1 MiB.
        ec.buffer()->reset();
        _stcseq_long->marshal(ec, &s);
        benchmark::DoNotOptimize(ec.buffer()->buffer());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kLongs * int64_t(sizeof(Long)));
}

void BM_DemarshalLongSeq(benchmark::State &state)
{
    SequenceTmpl<Long, 0> s, out;
    s.length(kLongs);
    CDREncoder ec;
    // Encoded once, outside the timed loop; the iterations only read these bytes.
    _stcseq_long->marshal(ec, &s);
    out.length(kLongs);  // steady state: the target keeps its storage
    for (auto _ : state) {
        // A new view and decoder each time start at the first encoded byte, whatever the previous
        // iteration consumed.
        Buffer view(ec.buffer()->data(), ec.buffer()->length());
        CDRDecoder dc(&view, false);
        benchmark::DoNotOptimize(_stcseq_long->demarshal(dc, &out));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kLongs * int64_t(sizeof(Long)));
}

void BM_MarshalOctetSeq(benchmark::State &state)
{
    SequenceTmpl<Octet, 3> s;
    s.length(kLongs * 4);
    CDREncoder ec;
    for (auto _ : state) {
        ec.buffer()->reset();
        _stcseq_octet->marshal(ec, &s);
        benchmark::DoNotOptimize(ec.buffer()->buffer());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kLongs * 4);
}

}  // namespace

BENCHMARK(BM_MemcpyLongs);
BENCHMARK(BM_MarshalLongSeq);
BENCHMARK(BM_DemarshalLongSeq);
BENCHMARK(BM_MarshalOctetSeq);
