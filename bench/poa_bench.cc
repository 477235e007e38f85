// A null call through the POA to a servant on the generated skeleton,
// beside the same call through the test adapter (DOVA::KeyAdapter, the
// skeleton under a fixed key): collocated, in the process through the
// ORB, and over loopback IIOP to a server process (this program with
// --serve).  Every row counts the allocations per call of the process
// that serves it (allocs_per_call; over IIOP the server's, asked of it
// after the loop), so the POA's own cost on the warm path shows as the
// difference from the key adapter's row.  The ratios are printed at the end.
#include "poa_bench.h"

#include <CORBA.h>
#include <benchmark/benchmark.h>
#include <dova/key_adapter.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>

#include "remote/spawn.h"

// ---- the allocation counter: every operator new of this process.

namespace {
std::atomic<unsigned long long> g_allocs{0};
}

// The replacements are the allocator: free is right for what they hand out.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void *operator new(size_t n)
{
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    if (void *p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void *operator new[](size_t n) { return operator new(n); }
void *operator new(size_t n, const std::nothrow_t &) noexcept
{
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(n ? n : 1);
}
void *operator new[](size_t n, const std::nothrow_t &t) noexcept { return operator new(n, t); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, size_t) noexcept { std::free(p); }
void operator delete[](void *p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

using namespace CORBA;

namespace {

class NullImpl : public virtual POA_PoaBench::Null,
                 public virtual PortableServer::RefCountServantBase {
public:
    void nop() override {}
    ULongLong allocations() override { return g_allocs.load(); }
};

// The same skeleton behind the key adapter's static entry.
class KeyServed : public StaticImplementation {
public:
    explicit KeyServed(PortableServer::StaticImplementation *s) : _s(s) {}
    void invoke(StaticServerRequest *req, Environment &) override { _s->invoke(req); }

private:
    PortableServer::StaticImplementation *_s;
};

const char *const NULL_ID = "IDL:PoaBench/Null:1.0";

// What one process serves: a servant in the root POA and one under the key
// adapter.  The ORB asks its adapters in the order they came: the POA
// first, so that a POA row does not pay for the key adapter's look-up.
struct Served {
    explicit Served(ORB_ptr orb)
    {
        Object_var o = orb->resolve_initial_references("RootPOA");
        PortableServer::POA_var root = PortableServer::POA::_narrow(o.in());
        poa_servant = new NullImpl;
        collocated = poa_servant->_this();
        PortableServer::POAManager_var m = root->the_POAManager();
        m->activate();
        keys = new DOVA::KeyAdapter(orb);
        key_skel = new NullImpl;
        key_servant = new KeyServed(key_skel);
        key_ref = keys->serve("null", NULL_ID, key_servant);
    }
    DOVA::KeyAdapter *keys;
    NullImpl *poa_servant;
    PoaBench::Null_var collocated;
    NullImpl *key_skel;
    KeyServed *key_servant;
    Object_var key_ref;
};

int serve(int argc, char **argv)
{
    ORB_var orb = ORB_init(argc, argv, "");
    Served *s = new Served(orb.in());
    String_var poa = orb->object_to_string(s->collocated.in());
    String_var key = orb->object_to_string(s->key_ref.in());
    std::printf("poa %s\nkey %s\nready\n", poa.in(), key.in());
    std::fflush(stdout);
    orb->run();
    return 0;
}

ORB_ptr client_orb()
{
    static ORB_ptr orb = [] {
        // It serves too (the in-process rows): the references need profiles.
        static char a0[] = "poa_bench", a1[] = "-ORBGIOPVersion", a2[] = "1.2",
                    a3[] = "-ORBIIOPAddr", a4[] = "inet:127.0.0.1:0";
        static char *argv[] = {a0, a1, a2, a3, a4, nullptr};
        int argc = 5;
        return ORB_init(argc, argv, "");
    }();
    return orb;
}

Served &local()
{
    static Served *s = new Served(client_orb());
    return *s;
}

const char *g_self = nullptr;

dovatest::ServerProcess &server()
{
    static dovatest::ServerProcess s;
    static bool started = s.start(g_self, {"--serve", "-ORBIIOPVersion", "1.2", "-ORBIIOPAddr",
                                           "inet:127.0.0.1:0"});
    (void)started;
    return s;
}

// A stub of a plain reference: the call goes through the ORB to whichever
// adapter has the key.
PoaBench::Null_ptr through_orb(Object_ptr obj)
{
    Object_var plain = new Object(new IOR(*obj->_ior()), client_orb());
    return PoaBench::Null::_narrow(plain.in());
}

PoaBench::Null_ptr remote(const char *name)
{
    Object_var o = client_orb()->string_to_object(server().refs[name].c_str());
    return PoaBench::Null::_narrow(o.in());
}

std::map<std::string, double> g_ns;

// Times state's loop over target's nop; allocations are counted in this
// process, or in the server's when counter is a remote object.
void null_calls(benchmark::State &state, const char *row, PoaBench::Null_ptr target,
                PoaBench::Null_ptr counter)
{
    if (is_nil(target)) {
        state.SkipWithError("no target");
        return;
    }
    target->nop();  // warm: connection, first-call set-up
    const ULongLong a0 = counter ? counter->allocations() : g_allocs.load();
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state)
        target->nop();
    const double ns =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() /
        double(state.iterations());
    // The counting call's own allocations are not the loop's.
    ULongLong a1 = counter ? counter->allocations() : g_allocs.load();
    if (counter) {
        const ULongLong a2 = counter->allocations();
        a1 -= (a2 - a1);
    }
    state.counters["allocs_per_call"] = double(a1 - a0) / double(state.iterations());
    auto it = g_ns.find(row);
    if (it == g_ns.end() || ns < it->second)
        g_ns[row] = ns;
}

void BM_Poa_Collocated(benchmark::State &state)
{
    null_calls(state, "poa collocated", local().collocated.in(), nullptr);
}
BENCHMARK(BM_Poa_Collocated);

void BM_Poa_InProcess(benchmark::State &state)
{
    PoaBench::Null_var t = through_orb(local().collocated.in());
    null_calls(state, "poa in process", t.in(), nullptr);
}
BENCHMARK(BM_Poa_InProcess);

void BM_KeyAdapter_InProcess(benchmark::State &state)
{
    PoaBench::Null_var t = through_orb(local().key_ref.in());
    null_calls(state, "key in process", t.in(), nullptr);
}
BENCHMARK(BM_KeyAdapter_InProcess);

void BM_Poa_Iiop(benchmark::State &state)
{
    PoaBench::Null_var t = remote("poa");
    null_calls(state, "poa iiop", t.in(), t.in());
}
BENCHMARK(BM_Poa_Iiop);

void BM_KeyAdapter_Iiop(benchmark::State &state)
{
    PoaBench::Null_var t = remote("key");
    PoaBench::Null_var counter = remote("poa");
    null_calls(state, "key iiop", t.in(), counter.in());
}
BENCHMARK(BM_KeyAdapter_Iiop);

void ratio(const char *what, const char *a, const char *b)
{
    if (g_ns.count(a) && g_ns.count(b))
        std::printf("%-40s %6.2fx  (%.0f ns / %.0f ns)\n", what, g_ns[a] / g_ns[b], g_ns[a],
                    g_ns[b]);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--serve") == 0)
        return serve(argc, argv);
    g_self = argv[0];
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nratios (time per null call):\n");
    ratio("POA / key adapter, in process", "poa in process", "key in process");
    ratio("POA / key adapter, loopback IIOP", "poa iiop", "key iiop");
    ratio("POA collocated / POA in process", "poa collocated", "poa in process");
    ratio("POA loopback IIOP / POA in process", "poa iiop", "poa in process");
    server().stop();
    return 0;
}
