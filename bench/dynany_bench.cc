// create_dyn_any + to_any of a sequence of structs, against decoding the
// same Any's value and encoding it again directly; both should grow
// linearly with the element count.
#include <CORBA.h>

#include <dova/cdr.h>

#include <benchmark/benchmark.h>

using namespace CORBA;

namespace {

DynamicAny::DynAnyFactory_ptr factory()
{
    // The lambda runs on the first call only; later calls return the same pointer. The reference
    // from _narrow is kept for the life of the process, while the one in o is released when the
    // lambda returns.
    static DynamicAny::DynAnyFactory_ptr f = [] {
        int argc = 2;
        // ORB_init takes argc and argv by reference and wants char pointers that are not const, so
        // the arguments are writable arrays and not string literals.
        static char a0[] = "dynany_bench", a1[] = "-ORBNoIIOPServer";
        static char *argv[] = {a0, a1, nullptr};
        ORB_ptr orb = ORB_init(argc, argv, "");
        Object_var o = orb->resolve_initial_references("DynAnyFactory");
        return DynamicAny::DynAnyFactory::_narrow(o.in());
    }();
    return f;
}

// sequence<struct { long id; string name; double weight; }>, n elements.
Any make(ULong n)
{
    StructMemberSeq m;
    m.length(3);
    m[0].name = string_dup("id");
    m[0].type = TypeCode::_duplicate(_tc_long);
    m[1].name = string_dup("name");
    m[1].type = TypeCode::_duplicate(_tc_string);
    m[2].name = string_dup("weight");
    m[2].type = TypeCode::_duplicate(_tc_double);
    TypeCode_var s = TypeCode::create_struct_tc("IDL:bench/Item:1.0", "Item", m);
    TypeCode_var sq = TypeCode::create_sequence_tc(0, s);
    Any a;
    // The type has to be in place before the value. The inserts then follow its member order: id,
    // name, weight.
    a.set_type(sq);
    a.seq_put_begin(n);
    for (ULong i = 0; i < n; ++i) {
        a.struct_put_begin();
        a.insert(Long(i));
        a.insert("element");
        a.insert(Double(i) / 3);
        a.struct_put_end();
    }
    a.seq_put_end();
    return a;
}

void DynAnyRoundTrip(benchmark::State &state)
{
    Any a = make(ULong(state.range(0)));
    for (auto _ : state) {
        DynamicAny::DynAny_var d = factory()->create_dyn_any(a);
        Any_var back = d->to_any();
        benchmark::DoNotOptimize(back->length());
        // Dropping the last reference does not destroy a DynAny, so destroy is called explicitly.
        // The Any from to_any is a separate value owned by back.
        d->destroy();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void DirectDecodeEncode(benchmark::State &state)
{
    Any a = make(ULong(state.range(0)));
    DOVA::CDREncoder wire;
    DataEncoder::ValueState wvs;
    wire.valuestate(&wvs, false);
    // Encoded once, before timing starts. The Any decoded in the loop starts with no type, so the
    // stream has to supply it.
    a.encode(wire);
    for (auto _ : state) {
        Buffer in(wire.buffer()->data(), wire.buffer()->length());
        DOVA::CDRDecoder dc(&in, false);
        Any got;
        got.decode(dc);
        // A new encoder each time means that growing its buffer is part of the measured cost.
        DOVA::CDREncoder ec;
        got.encode(ec);
        benchmark::DoNotOptimize(ec.buffer()->length());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

// Both rows use the same counts, each ten times the last. With linear cost, items per second stay
// about level from 100 to 10000.
BENCHMARK(DynAnyRoundTrip)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(DirectDecodeEncode)->Arg(100)->Arg(1000)->Arg(10000);
