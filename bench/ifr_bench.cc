// The Interface Repository hosted in this process: creating 1,000 struct
// definitions of 10 members each, then finding each by id and by name.
// A baseline of the servants' own cost (collocated calls, no network).
#include <CORBA.h>
#include <dova/ifr.h>

#include <benchmark/benchmark.h>

#include "support/process_orb.h"

#include <string>
#include <vector>

using namespace CORBA;

namespace {

// Times creation and lookup against an in-process repository. Both paths build their input with
// the same helpers, so they handle identically shaped structs: creation fills a new repository in
// each iteration, while the two lookup benchmarks share one filled repository that they only read.
const int kStructs = 1000;
const int kMembers = 10;

ORB_ptr orb() { return dovatest::process_orb(); }

StructMemberSeq members(IDLType_ptr t)
{
    StructMemberSeq m;
    m.length(kMembers);
    for (int i = 0; i < kMembers; ++i) {
        // The string and reference members take ownership of what is assigned, so each gets its
        // own copy or duplicate; without them the shared _tc_long and the caller's t would be
        // released once too often.
        m[i].name = string_dup(("m" + std::to_string(i)).c_str());
        m[i].type = TypeCode::_duplicate(_tc_long);
        m[i].type_def = IDLType::_duplicate(t);
    }
    return m;
}

// For i = 7 the name is "S7" and the id "IDL:bench/S7:1.0", so distinct indexes never collide in
// the module.
std::string name(int i) { return "S" + std::to_string(i); }
std::string id(int i) { return "IDL:bench/" + name(i) + ":1.0"; }

// Every round a new repository, so the module starts empty.
void BM_CreateStructs(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        Repository_var repo = DOVA::create_interface_repository(orb(), false);
        PrimitiveDef_var t = repo->get_primitive(pk_long);
        StructMemberSeq m = members(t.in());
        ModuleDef_var mod = repo->create_module("IDL:bench:1.0", "bench", "1.0");
        state.ResumeTiming();
        // Building the id and name strings falls inside the timed part here, unlike in the
        // lookups.
        for (int i = 0; i < kStructs; ++i) {
            StructDef_var s = mod->create_struct(id(i).c_str(), name(i).c_str(), "1.0", m);
            benchmark::DoNotOptimize(s.in());
        }
    }
    state.SetItemsProcessed(state.iterations() * kStructs);
}
BENCHMARK(BM_CreateStructs)->Unit(benchmark::kMillisecond);

struct Filled {
    Repository_var repo;
    ModuleDef_var mod;
    // Parallel lists: ids[i] and names[i] belong to the same struct, formatted ahead so that
    // lookups time no string building.
    std::vector<std::string> ids, names;
    Filled()
    {
        repo = DOVA::create_interface_repository(orb(), false);
        PrimitiveDef_var t = repo->get_primitive(pk_long);
        StructMemberSeq m = members(t.in());
        mod = repo->create_module("IDL:bench:1.0", "bench", "1.0");
        for (int i = 0; i < kStructs; ++i) {
            ids.push_back(id(i));
            names.push_back(name(i));
            StructDef_var s = mod->create_struct(ids.back().c_str(), names.back().c_str(), "1.0", m);
        }
    }
};

Filled &filled()
{
    // Built on the first call, before that caller's timed loop starts, and then reused.
    static Filled f;
    return f;
}

void BM_LookupById(benchmark::State &state)
{
    Filled &f = filled();
    for (auto _ : state) {
        for (const std::string &i : f.ids) {
            Contained_var c = f.repo->lookup_id(i.c_str());
            benchmark::DoNotOptimize(c.in());
        }
    }
    state.SetItemsProcessed(state.iterations() * kStructs);
}
BENCHMARK(BM_LookupById)->Unit(benchmark::kMillisecond);

void BM_LookupByName(benchmark::State &state)
{
    Filled &f = filled();
    for (auto _ : state) {
        for (const std::string &n : f.names) {
            // Asks the module, not the repository, because the plain name "S7" is relative to its
            // container.
            Contained_var c = f.mod->lookup(n.c_str());
            benchmark::DoNotOptimize(c.in());
        }
    }
    state.SetItemsProcessed(state.iterations() * kStructs);
}
BENCHMARK(BM_LookupByName)->Unit(benchmark::kMillisecond);

}  // namespace
