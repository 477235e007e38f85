// Static calls through the ORB and the marshalling test adapter: a null
// call (no arguments, void result) with and without a registered
// interceptor, and a call carrying a sequence<octet> of 64 KiB.
#include <benchmark/benchmark.h>

#include <cstring>

#include <dova/orb.h>
#include <dova/pi.h>
#include <dova/static.h>
#include <dova/static_request.h>

// The test adapter is shared with the tests; the benchmark programs do not
// link the test support library.
#include "pi_impl.h"
#include "../tests/support/marshal_adapter.h"
#include "../tests/support/marshal_adapter.cc"

using namespace CORBA;

namespace {

typedef SequenceTmpl<Octet, 3> OctetSeq;

// Servant that picks the operation by comparing its name. Arguments and results are registered as
// StaticAny wrappers around local variables, so those locals have to stay in scope until
// write_results has run.
class Bench_skel : public StaticImplementation {
public:
    void invoke(StaticServerRequest *req, Environment &) override
    {
        const char *op = req->op_name();
        if (!std::strcmp(op, "ping")) {
            // A void result has no storage, hence the null value pointer.
            StaticAny sr(_stc_void, nullptr);
            req->set_result(&sr);
            if (req->read_args())
                req->write_results();
            return;
        }
        if (!std::strcmp(op, "blob")) {
            OctetSeq data;
            ULong n = 0;
            // The result wrapper points at n rather than holding a value, so it can be registered
            // before the answer is known. n is filled in after read_args has decoded data and
            // before write_results encodes it.
            StaticAny sd(_stcseq_octet, &data), sr(_stc_ulong, &n);
            req->add_in_arg(&sd);
            req->set_result(&sr);
            // When read_args reports failure, neither the length is taken nor results written from
            // here.
            if (req->read_args()) {
                n = data.length();
                req->write_results();
            }
            return;
        }
        // Reached for a name other than the two above; COMPLETED_NO tells the caller that the
        // operation did not run.
        req->set_exception(new BAD_OPERATION(0, COMPLETED_NO));
        req->write_results();
    }
};

// With empty hooks, the row shows what the ORB spends on calling an interceptor, not work done
// inside one. The name is a string_dup copy because the caller owns the returned string.
struct NullClientInterceptor : PortableInterceptor::ClientRequestInterceptor {
    char *name() override { return string_dup("null"); }
    void destroy() override {}
    void send_request(PortableInterceptor::ClientRequestInfo_ptr) override {}
    void send_poll(PortableInterceptor::ClientRequestInfo_ptr) override {}
    void receive_reply(PortableInterceptor::ClientRequestInfo_ptr) override {}
    void receive_exception(PortableInterceptor::ClientRequestInfo_ptr) override {}
    void receive_other(PortableInterceptor::ClientRequestInfo_ptr) override {}
};

// Server-side counterpart of NullClientInterceptor, equally empty, so the two interceptor rows can
// be set against the plain null call.
struct NullServerInterceptor : PortableInterceptor::ServerRequestInterceptor {
    char *name() override { return string_dup("null"); }
    void destroy() override {}
    void receive_request_service_contexts(PortableInterceptor::ServerRequestInfo_ptr) override {}
    void receive_request(PortableInterceptor::ServerRequestInfo_ptr) override {}
    void send_reply(PortableInterceptor::ServerRequestInfo_ptr) override {}
    void send_exception(PortableInterceptor::ServerRequestInfo_ptr) override {}
    void send_other(PortableInterceptor::ServerRequestInfo_ptr) override {}
};

// Everything one row needs: ORB, adapter, servant and reference. It is built before the timed
// loop, so set-up does not count towards the call time.
struct World {
    World(dovatest::MarshalAdapter::Mode mode)
    {
        int argc = 0;
        char *argv[1] = {nullptr};
        orb = ORB_init(argc, argv, "");
        oa = new dovatest::MarshalAdapter(orb, mode);
        oa->history = false;
        // The same repository id is given to the reference and to serve(), which ties calls on obj
        // to skel.
        obj = dovatest::make_ref("IDL:bench/Bench:1.0");
        oa->serve("IDL:bench/Bench:1.0", &skel);
    }
    // The adapter was built on the ORB and was handed the address of skel, so it goes before both:
    // the ORB is released after it, and skel, being a member, is destroyed only once this body has
    // finished.
    ~World()
    {
        CORBA::release(obj);
        delete oa;
        CORBA::release(orb);
    }
    ORB_ptr orb;
    dovatest::MarshalAdapter *oa;
    Bench_skel skel;
    Object_ptr obj;
};

enum Icept { NoInterceptor, ClientInterceptor, ServerInterceptor };

// Shared body of the null-call rows. At most one interceptor is registered, chosen by icept, and a
// new request is built, invoked and destroyed in each iteration, so its construction is part of
// the measured time.
void null_call(benchmark::State &state, dovatest::MarshalAdapter::Mode mode, Icept icept)
{
    World w(mode);
    // Both interceptors live on this stack frame while the ORB's global lists hold their
    // addresses, so they must be off the lists before the function returns.
    NullClientInterceptor ci;
    NullServerInterceptor si;
    if (icept == ClientInterceptor)
        PInterceptor::PI::S_client_req_int_.push_back(&ci);
    if (icept == ServerInterceptor)
        PInterceptor::PI::S_server_req_int_.push_back(&si);
    for (auto _ : state) {
        StaticAny sr(_stc_void, nullptr);
        StaticRequest req(w.obj, "ping");
        req.set_result(&sr);
        req.invoke();
        if (req.exception())
            state.SkipWithError("call failed");
    }
    // Empties both lists whichever was used, so the next row starts with no interceptor and no
    // pointer to this frame remains. This also happens before w is destroyed and releases the ORB.
    PInterceptor::PI::S_client_req_int_.clear();
    PInterceptor::PI::S_server_req_int_.clear();
}

void BM_NullCall(benchmark::State &state)
{
    null_call(state, dovatest::MarshalAdapter::Marshal, NoInterceptor);
}
BENCHMARK(BM_NullCall);

void BM_NullCall_ClientInterceptor(benchmark::State &state)
{
    null_call(state, dovatest::MarshalAdapter::Marshal, ClientInterceptor);
}
BENCHMARK(BM_NullCall_ClientInterceptor);

void BM_NullCall_ServerInterceptor(benchmark::State &state)
{
    null_call(state, dovatest::MarshalAdapter::Marshal, ServerInterceptor);
}
BENCHMARK(BM_NullCall_ServerInterceptor);

// Same call and servant as BM_NullCall, with only the adapter mode changed, so the difference
// between the two rows is the cost of the mode.
void BM_NullCall_Collocated(benchmark::State &state)
{
    null_call(state, dovatest::MarshalAdapter::Collocated, NoInterceptor);
}
BENCHMARK(BM_NullCall_Collocated);

// Shared body of the two blob rows. The payload is built once, and each iteration passes the same
// sequence by address through a new request.
void octets(benchmark::State &state, dovatest::MarshalAdapter::Mode mode)
{
    World w(mode);
    OctetSeq data;
    data.length(64 * 1024);
    // The cast keeps the low eight bits, so the values run 0 to 255 and repeat 256 times over the
    // 65,536 octets.
    for (ULong i = 0; i < data.length(); ++i)
        data[i] = Octet(i);
    for (auto _ : state) {
        // Starts at zero in each iteration, so a reply that never stored a result cannot pass the
        // length check on an old value.
        ULong n = 0;
        StaticAny sd(_stcseq_octet, &data), sr(_stc_ulong, &n);
        StaticRequest req(w.obj, "blob");
        req.add_in_arg(&sd);
        req.set_result(&sr);
        req.invoke();
        if (req.exception() || n != data.length())
            state.SkipWithError("call failed");
    }
    // Counts the request payload only; the reply carries just one unsigned long.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.length()));
}

void BM_Octets64K(benchmark::State &state)
{
    octets(state, dovatest::MarshalAdapter::Marshal);
}
BENCHMARK(BM_Octets64K);

void BM_Octets64K_Collocated(benchmark::State &state)
{
    octets(state, dovatest::MarshalAdapter::Collocated);
}
BENCHMARK(BM_Octets64K_Collocated);

}  // namespace
