// Any throughput: a large sequence<long> in and out of an Any, marshalling
// it (one block in the host's byte order, beside memcpy of the same size),
// and a sequence of small structs through a CDR encoder and back.
#include <dova/tcmembers.h>
#include <dova/any.h>

#include <dova/cdr.h>
#include <dova/static.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

using namespace CORBA;
using DOVA::CDRDecoder;
using DOVA::CDREncoder;

namespace {

const ULong kLongs = 1u << 20;  // 1 Mi elements, 4 MiB
const ULong kStructs = 10000;

typedef SequenceTmpl<Long, 0> LongSeq;

// Gives the byte order the host does not use, LittleEndian on a big-endian machine for instance,
// so a row run with it has to swap bytes.
ByteOrder other_order()
{
    return DOVA::machine_byteorder() == LittleEndian ? BigEndian : LittleEndian;
}

// Builds the payload shared by the sequence<long> rows. The largest element is 1048575 * 7 =
// 7340025, well inside a Long, so the conversion from ULong loses nothing.
LongSeq make_longs()
{
    LongSeq s;
    s.length(kLongs);
    for (ULong i = 0; i < kLongs; ++i)
        s[i] = Long(i * 7);
    return s;
}

void BM_Memcpy4MiB(benchmark::State &state)
{
    // 1048576 elements of 4 bytes give 4194304 bytes, the same payload as the sequence rows, so
    // the throughputs can be compared directly.
    const size_t n = kLongs * sizeof(Long);
    std::vector<char> src(n, 'x'), dst(n);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), n);
        benchmark::DoNotOptimize(dst.data());
        // Makes the compiler assume the copied bytes are read, so it cannot drop a copy whose
        // result is otherwise unused.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}

void BM_InsertSeqLong(benchmark::State &state)
{
    LongSeq s = make_longs();
    Any a;
    for (auto _ : state) {
        // The same Any takes each insertion, so from the second iteration on the time includes
        // replacing the value already held.
        a <<= s;
        benchmark::DoNotOptimize(a.value());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kLongs * 4);
}

void BM_ExtractSeqLong(benchmark::State &state)
{
    LongSeq s = make_longs();
    Any a;
    a <<= s;
    LongSeq out;
    for (auto _ : state) {
        if (!(a >>= out))
            state.SkipWithError("extraction failed");
        benchmark::DoNotOptimize(out.get_buffer());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kLongs * 4);
}

// The Any's element copy onto a wire encoder; range(0): 1 other byte order.
void BM_MarshalSeqLong(benchmark::State &state)
{
    LongSeq s = make_longs();
    Any a;
    a <<= s;
    CDREncoder ec(new Buffer, true, state.range(0) ? other_order() : DefaultEndian);
    for (auto _ : state) {
        // Starts each iteration from an empty buffer. Without this the encoder would append
        // another 4 MiB each time round.
        ec.buffer()->reset();
        if (!a.marshal(ec))
            state.SkipWithError("marshal failed");
        benchmark::DoNotOptimize(ec.buffer()->buffer());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kLongs * 4);
}

void BM_DemarshalSeqLong(benchmark::State &state)
{
    LongSeq s = make_longs();
    Any a;
    a <<= s;
    CDREncoder ec;
    a.marshal(ec);
    // demarshal is told the type separately, so it is fetched once here, outside the timed loop.
    TypeCode_var t = a.type();
    Any b;
    for (auto _ : state) {
        // Decoding moves the buffer's read position. Rewinding lets each new decoder start again
        // at the first byte of the message encoded once above.
        ec.buffer()->rseek_beg(0);
        CDRDecoder dc(ec.buffer(), false);
        if (!b.demarshal(t, dc))
            state.SkipWithError("demarshal failed");
        benchmark::DoNotOptimize(b.value());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kLongs * 4);
}

// sequence<struct { long l; double d; string s; }> of 10,000 elements.
Any make_structs(TypeCode_var &seq)
{
    StructMemberSeq m;
    m.length(3);
    // The member owns its name and will free it, hence the string_dup. Likewise each type member
    // releases its reference, so the shared _tc_ constants are duplicated first.
    m[0].name = string_dup("l");
    m[0].type = TypeCode::_duplicate(_tc_long);
    m[1].name = string_dup("d");
    m[1].type = TypeCode::_duplicate(_tc_double);
    m[2].name = string_dup("s");
    m[2].type = TypeCode::_duplicate(_tc_string);
    TypeCode_var st = TypeCode::create_struct_tc("IDL:Rec:1.0", "Rec", m);
    // A bound of 0 means an unbounded sequence. The type also goes back to the caller, since
    // BM_DemarshalStructSeq needs it for demarshal.
    seq = TypeCode::create_sequence_tc(0, st);
    // The Any begins with a type and no value. The calls below must follow that type exactly: the
    // element count first, then for each struct the members in the order l, d, s, with each begin
    // closed by its end.
    Any a(seq, nullptr);
    a.seq_put_begin(kStructs);
    for (ULong i = 0; i < kStructs; ++i) {
        a.struct_put_begin();
        a.insert(Long(i));
        a.insert(Double(i) / 3);
        a.insert("a short text");
        a.struct_put_end();
    }
    a.seq_put_end();
    return a;
}

void BM_MarshalStructSeq(benchmark::State &state)
{
    TypeCode_var seq;
    Any a = make_structs(seq);
    CDREncoder ec(new Buffer, true, state.range(0) ? other_order() : DefaultEndian);
    for (auto _ : state) {
        ec.buffer()->reset();
        if (!a.marshal(ec))
            state.SkipWithError("marshal failed");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kStructs);
    state.SetBytesProcessed(int64_t(state.iterations()) * a.length());
}

void BM_DemarshalStructSeq(benchmark::State &state)
{
    TypeCode_var seq;
    Any a = make_structs(seq);
    // Encoder and decoder must be given the same order, or the decoder would read the element
    // count and string lengths with their bytes reversed.
    ByteOrder bo = state.range(0) ? other_order() : DefaultEndian;
    CDREncoder ec(new Buffer, true, bo);
    a.marshal(ec);
    Any b;
    for (auto _ : state) {
        ec.buffer()->rseek_beg(0);
        CDRDecoder dc(ec.buffer(), false, bo);
        if (!b.demarshal(seq, dc))
            state.SkipWithError("demarshal failed");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kStructs);
    state.SetBytesProcessed(int64_t(state.iterations()) * a.length());
}

}  // namespace

BENCHMARK(BM_Memcpy4MiB);
BENCHMARK(BM_InsertSeqLong);
BENCHMARK(BM_ExtractSeqLong);
BENCHMARK(BM_MarshalSeqLong)->Arg(0)->Arg(1);
BENCHMARK(BM_DemarshalSeqLong);
BENCHMARK(BM_MarshalStructSeq)->Arg(0)->Arg(1);
BENCHMARK(BM_DemarshalStructSeq)->Arg(0)->Arg(1);
