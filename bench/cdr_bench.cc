// CDR throughput beside plain memcpy of the same sizes.
#include <dova/cdr.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

using namespace CORBA;
using DOVA::CDRDecoder;
using DOVA::CDREncoder;

namespace {

const ULong kOctets = 1u << 20;           // 1 MiB of sequence<octet>
const ULong kLongs = 256u * 1024u;        // 256 Ki longs (1 MiB)
const int kMix = 10000;                   // struct-like records

ByteOrder other_order() {
    return DOVA::machine_byteorder() == LittleEndian ? BigEndian : LittleEndian;
}

void BM_Memcpy(benchmark::State &state) {
    // The size is an argument because this row is the reference for two payloads: the 1 MiB
    // sequences and the encoded struct mix.
    const size_t n = size_t(state.range(0));
    std::vector<char> src(n, 'x'), dst(n);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), n);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}

void BM_EncodeOctetSeq(benchmark::State &state) {
    std::vector<Octet> data(kOctets, 7);
    CDREncoder ec;
    for (auto _ : state) {
        ec.buffer()->reset();
        // The element count goes out ahead of the octets, as CDR requires of a sequence. The byte
        // total below counts the octets alone.
        ec.seq_begin(kOctets);
        ec.put_octets(data.data(), kOctets);
        benchmark::DoNotOptimize(ec.buffer()->buffer());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kOctets);
}

void BM_DecodeOctetSeq(benchmark::State &state) {
    CDREncoder ec;
    std::vector<Octet> data(kOctets, 7), out(kOctets);
    ec.seq_begin(kOctets);
    ec.put_octets(data.data(), kOctets);
    Buffer *src = ec.buffer();
    for (auto _ : state) {
        // A new Buffer over the encoded bytes starts reading at the first one, so src keeps its
        // own read position and serves all iterations.
        Buffer view(src->data(), src->length());
        CDRDecoder dc(&view, false);
        ULong n;
        // n comes from the stream and get_octets is not told the size of out. They agree because
        // both were set from kOctets above; change one and the other must follow.
        if (!dc.seq_begin(n) || !dc.get_octets(out.data(), n))
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kOctets);
}

void BM_EncodeLongs(benchmark::State &state) {
    const ByteOrder bo = state.range(0) ? other_order() : DOVA::machine_byteorder();
    std::vector<Long> data(kLongs);
    // The product wraps modulo 2^32, which scatters the values over the whole range of Long: i = 1
    // gives -1640531535 and i = 2 gives 1013904226.
    for (ULong i = 0; i < kLongs; ++i)
        data[i] = Long(i * 2654435761u);
    CDREncoder ec(new Buffer, true, bo);
    for (auto _ : state) {
        ec.buffer()->reset();
        ec.seq_begin(kLongs);
        ec.put_longs(data.data(), kLongs);
        benchmark::DoNotOptimize(ec.buffer()->buffer());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kLongs * 4);
    state.SetLabel(state.range(0) ? "swapped" : "host order");
}

void BM_DecodeLongs(benchmark::State &state) {
    const ByteOrder bo = state.range(0) ? other_order() : DOVA::machine_byteorder();
    std::vector<Long> data(kLongs, 12345), out(kLongs);
    CDREncoder ec(new Buffer, true, bo);
    ec.seq_begin(kLongs);
    ec.put_longs(data.data(), kLongs);
    Buffer *src = ec.buffer();
    for (auto _ : state) {
        Buffer view(src->data(), src->length());
        // The decoder must be told the order the data was written in. Read the wrong way round,
        // the count 262144 (0x00040000) would become 1024 (0x00000400), and the loop would decode
        // a fraction of the data without an error.
        CDRDecoder dc(&view, false, bo);
        ULong n;
        if (!dc.seq_begin(n) || !dc.get_longs(out.data(), n))
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kLongs * 4);
    state.SetLabel(state.range(0) ? "swapped" : "host order");
}

// Writes records whose members need different alignment. From a multiple of 8, the short takes
// bytes 0-1, the long 4-7, the string length 8-11, its 15 characters with the terminator 12-26 and
// the double 32-39. A record is thus 40 bytes, 7 of them padding, and the next one starts aligned
// again. The decoding loops below must read the members in this same order.
void encode_mix(DataEncoder &ec) {
    for (int i = 0; i < kMix; ++i) {
        ec.put_short(Short(i));
        ec.put_long(i * 7);
        ec.put_string("operation_name");
        ec.put_double(i * 0.5);
    }
}

// Finds the encoded size by encoding the mix once and measuring it, so it stays right when
// encode_mix changes: 10000 records of 40 bytes make 400000.
ULong mix_size() {
    CDREncoder ec;
    encode_mix(ec);
    return ec.buffer()->length();
}

void BM_EncodeStructMix(benchmark::State &state) {
    CDREncoder ec;
    for (auto _ : state) {
        ec.buffer()->reset();
        encode_mix(ec);
        benchmark::DoNotOptimize(ec.buffer()->buffer());
    }
    // mix_size encodes the whole mix again, but after the loop, where it is not timed.
    state.SetBytesProcessed(int64_t(state.iterations()) * mix_size());
}

void BM_DecodeStructMix(benchmark::State &state) {
    CDREncoder ec;
    encode_mix(ec);
    Buffer *src = ec.buffer();
    for (auto _ : state) {
        Buffer view(src->data(), src->length());
        CDRDecoder dc(&view, false);
        Short s;
        Long l;
        Double d;
        // The size must match the limit of 32 tested below. That test comes before get_chars_raw
        // in the || chain, so a longer string is refused before anything is written here. The
        // length on the wire includes the terminator, 15 for this name.
        char name[32];
        for (int i = 0; i < kMix; ++i) {
            ULong len;
            // The string is read the way a generated marshaller into a
            // bounded buffer would; get_string allocates per item instead.
            if (!dc.get_short(s) || !dc.get_long(l) || !dc.get_ulong(len) || len > 32 ||
                !dc.get_chars_raw(name, len) || !dc.get_double(d)) {
                state.SkipWithError("decode failed");
                break;
            }
        }
        benchmark::DoNotOptimize(d);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * src->length());
}

// Reads the same records as BM_DecodeStructMix but lets get_string allocate each string. The
// difference between the two rows is mainly the cost of 10000 allocations and frees per iteration.
void BM_DecodeStructMixAllocating(benchmark::State &state) {
    CDREncoder ec;
    encode_mix(ec);
    Buffer *src = ec.buffer();
    for (auto _ : state) {
        Buffer view(src->data(), src->length());
        CDRDecoder dc(&view, false);
        Short s;
        Long l;
        Double d;
        for (int i = 0; i < kMix; ++i) {
            char *str = nullptr;
            if (!dc.get_short(s) || !dc.get_long(l) || !dc.get_string(str) ||
                !dc.get_double(d)) {
                state.SkipWithError("decode failed");
                break;
            }
            // get_string leaves the string to the caller, so it is freed for each record, inside
            // the timed loop.
            string_free(str);
        }
        benchmark::DoNotOptimize(d);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * src->length());
}

}  // namespace

// The second size is computed while the benchmarks are being registered, before main runs.
BENCHMARK(BM_Memcpy)->Arg(kOctets)->Arg(int64_t(mix_size()));
BENCHMARK(BM_EncodeOctetSeq);
BENCHMARK(BM_DecodeOctetSeq);
BENCHMARK(BM_EncodeLongs)->Arg(0)->Arg(1);
BENCHMARK(BM_DecodeLongs)->Arg(0)->Arg(1);
BENCHMARK(BM_EncodeStructMix);
BENCHMARK(BM_DecodeStructMix);
BENCHMARK(BM_DecodeStructMixAllocating);
