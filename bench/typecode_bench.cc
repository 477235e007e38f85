// Comparison and decoding of large struct TypeCodes must be linear in the
// number of members.
#include <dova/tcmembers.h>
#include <dova/typecode.h>

#include <dova/cdr.h>

#include <benchmark/benchmark.h>

#include <string>

using namespace CORBA;

namespace {

// struct with n members alternating long, string and a small nested struct.
TypeCode_ptr big_struct(ULong n)
{
    StructMemberSeq inner;
    inner.length(2);
    inner[0].name = "x";
    // The predefined TypeCodes are shared, and the member releases the reference it holds, so it
    // is given one of its own.
    inner[0].type = TypeCode::_duplicate(_tc_short);
    inner[1].name = "y";
    inner[1].type = TypeCode::create_sequence_tc(0, _tc_double);
    TypeCode_var in = TypeCode::create_struct_tc("IDL:Inner:1.0", "Inner", inner);

    StructMemberSeq m;
    m.length(n);
    for (ULong i = 0; i < n; ++i) {
        // The std::string is a temporary that dies with this statement; assigning a const char
        // pointer makes the member keep its own copy.
        m[i].name = ("m" + std::to_string(i)).c_str();
        switch (i % 3) {
        case 0: m[i].type = TypeCode::_duplicate(_tc_long); break;
        // The index serves as the string bound, so members 1, 4 and 7 get bounds 1, 4 and 7 and no
        // two string types match. It is never 0 here, which would mean unbounded.
        case 1: m[i].type = TypeCode::create_string_tc(i); break;
        default: m[i].type = TypeCode::create_struct_tc("IDL:Inner:1.0", "Inner", inner); break;
        }
    }
    return TypeCode::create_struct_tc("IDL:Big:1.0", "Big", m);
}

void BM_Equal(benchmark::State &state)
{
    ULong n = ULong(state.range(0));
    // Two separate builds of the same type: the objects differ but the contents match, so no early
    // mismatch can cut the comparison short.
    TypeCode_var a = big_struct(n);
    TypeCode_var b = big_struct(n);
    for (auto _ : state)
        benchmark::DoNotOptimize(a->equal(b));
    // Passes the member count to the complexity fit requested at registration.
    state.SetComplexityN(state.range(0));
}

void BM_Equivalent(benchmark::State &state)
{
    ULong n = ULong(state.range(0));
    TypeCode_var a = big_struct(n);
    TypeCode_var b = big_struct(n);
    for (auto _ : state)
        benchmark::DoNotOptimize(a->equivalent(b));
    state.SetComplexityN(state.range(0));
}

void BM_Decode(benchmark::State &state)
{
    ULong n = ULong(state.range(0));
    TypeCode_var a = big_struct(n);
    DOVA::CDREncoder ec;
    a->encode(ec);
    Buffer *buf = ec.buffer();
    for (auto _ : state) {
        // Decoding moves the read position, so it goes back to the start before each pass over the
        // same encoded bytes.
        buf->rseek_beg(0);
        DOVA::CDRDecoder dc(buf, false);
        TypeCode t;
        benchmark::DoNotOptimize(t.decode(dc));
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(int64_t(state.iterations()) * buf->wpos());
}

}  // namespace

// Runs 16, 64, 256, 1024 and 4096 members and fits the times to a linear curve. The fit is only
// reported; a poor one does not fail the run.
BENCHMARK(BM_Equal)->RangeMultiplier(4)->Range(16, 4096)->Complexity(benchmark::oN);
BENCHMARK(BM_Equivalent)->RangeMultiplier(4)->Range(16, 4096)->Complexity(benchmark::oN);
BENCHMARK(BM_Decode)->RangeMultiplier(4)->Range(16, 4096)->Complexity(benchmark::oN);
