// One invocation through the ORB's records and an adapter that answers at
// once: message id, record, adapter choice, answer, collection.  The
// allocs_per_call counter counts heap allocations per invocation (the
// record itself is the only one expected).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include <dova/adapter.h>
#include <dova/except.h>
#include <dova/object.h>
#include <dova/orb.h>

// The request is the tests' request double.
#include "../tests/support/test_adapter.h"
#include "../tests/support/test_adapter.cc"

namespace {

std::atomic<long> g_allocs{0};

}  // namespace

void *operator new(std::size_t n)
{
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    if (void *p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }

namespace {

// Serves every object of the process and answers inside invoke.
class ImmediateAdapter : public CORBA::ObjectAdapter {
public:
    explicit ImmediateAdapter(CORBA::ORB_ptr orb) : _orb(orb) { _orb->register_oa(this); }
    ~ImmediateAdapter() override { _orb->unregister_oa(this); }
    const char *get_oaid() const override { return "bench"; }
    CORBA::Boolean has_object(CORBA::Object_ptr) override { return CORBA::TRUE; }
    CORBA::Boolean is_local() const override { return CORBA::TRUE; }
    CORBA::Boolean invoke(CORBA::ORBInvokeRec *rec, CORBA::Object_ptr, CORBA::ORBRequest *req,
                          CORBA::Principal_ptr, CORBA::Boolean) override
    {
        _orb->answer_invoke(rec, CORBA::InvOk, nullptr, req, 0);
        return CORBA::TRUE;
    }
    CORBA::Boolean bind(CORBA::ORBInvokeRec *, const char *, const CORBA::ObjectTag &,
                        CORBA::Address *) override
    {
        return CORBA::FALSE;
    }
    CORBA::Boolean locate(CORBA::ORBInvokeRec *rec, CORBA::Object_ptr) override
    {
        _orb->answer_locate(rec, CORBA::LocHere, nullptr, 0);
        return CORBA::TRUE;
    }
    CORBA::Object_ptr skeleton(CORBA::Object_ptr) override { return nullptr; }
    void cancel(CORBA::ORBInvokeRec *) override {}
    void shutdown(CORBA::Boolean) override { _orb->answer_shutdown(this); }
    void answer_invoke(CORBA::ORBInvokeRec *rec, CORBA::Object_ptr, CORBA::ORBRequest *req,
                       CORBA::InvokeStatus st) override
    {
        _orb->answer_invoke(rec, st, nullptr, req, 0);
    }

private:
    CORBA::ORB_ptr _orb;
};

// An ORB with the adapter, one target and one request, for one benchmark.
struct World {
    int argc = 0;
    char *argv[1] = {nullptr};
    CORBA::ORB_ptr orb = new CORBA::ORB(argc, argv, "");
    ImmediateAdapter *oa = new ImmediateAdapter(orb);
    CORBA::Object_ptr target = new CORBA::Object;
    dovatest::TestRequest *req = new dovatest::TestRequest("ping");

    // The adapter leaves the ORB before the ORB goes.
    ~World()
    {
        CORBA::release(req);
        CORBA::release(target);
        delete oa;
        CORBA::release(orb);
    }
};

void BM_InvokeImmediateAnswer(benchmark::State &state)
{
    World w;
    CORBA::ORB_ptr orb = w.orb;
    CORBA::Object_ptr target = w.target;
    dovatest::TestRequest *req = w.req;
    long calls = 0;
    long before = g_allocs.load();
    for (auto _ : state) {
        CORBA::Object_ptr t = target;
        CORBA::InvokeStatus st = orb->invoke(t, req, nullptr);
        benchmark::DoNotOptimize(st);
        ++calls;
    }
    long allocs = g_allocs.load() - before;
    state.counters["allocs_per_call"] = calls ? double(allocs) / double(calls) : 0.0;
}
BENCHMARK(BM_InvokeImmediateAnswer);

// Two calls outstanding: the second record goes through the map.
void BM_InvokeTwoOutstanding(benchmark::State &state)
{
    World w;
    CORBA::ORB_ptr orb = w.orb;
    CORBA::Object_ptr target = w.target;
    dovatest::TestRequest *req = w.req;
    CORBA::Object_ptr o;
    CORBA::ORBRequest *r;
    CORBA::Short ad;
    for (auto _ : state) {
        CORBA::ORBInvokeRec *a = orb->invoke_async(target, req, nullptr);
        CORBA::ORBInvokeRec *b = orb->invoke_async(target, req, nullptr);
        orb->get_invoke_reply(b, o, r, ad);
        orb->get_invoke_reply(a, o, r, ad);
    }
}
BENCHMARK(BM_InvokeTwoOutstanding);

void BM_OneWay(benchmark::State &state)
{
    World w;
    CORBA::ORB_ptr orb = w.orb;
    CORBA::Object_ptr target = w.target;
    dovatest::TestRequest *req = w.req;
    for (auto _ : state)
        benchmark::DoNotOptimize(orb->invoke_async(target, req, nullptr, CORBA::FALSE));
}
BENCHMARK(BM_OneWay);

}  // namespace
