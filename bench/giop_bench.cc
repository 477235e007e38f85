// GIOP messages written by the codec, sent through a connection over the
// tests' in-memory transport pair, read back by the other side's
// connection and codec: a null Request/Reply pair, and Requests with a
// 64 KiB and a 1 MiB octet-sequence argument, beside memcpy of the same
// octets.  Every row counts heap allocations per call once warm.
//
// BM_GiopRequest: the rows compared with BM_Memcpy.  The message
// references the block (gathered output), the pair copies it once as it
// is written and hands that storage to the reading connection
// (Transport::take), and the server aliases the argument in the received
// message: one copy in all, so BM_Memcpy is the floor (a socket copies
// twice: BM_MemcpyTwice).
// BM_GiopCall: the same with the (empty) Reply back, a whole call.
// BM_GiopCallCopy: the octets are copied into the message buffer and out
// of the received one into the server's array: two copies in all, since
// the pair adopts the flat message's storage (Transport::give) and hands
// it to the reading connection (Transport::take).
#include "giop_codec.h"
#include "giop_conn.h"
#include "select_dispatcher.h"
#include "giop/giop_fixture.h"
#include "support/memory_transport.h"

#include <dova/cdr.h>
#include <dova/ior.h>
#include <dova/object.h>
#include <dova/sequence.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench_args.h"
#include "paired.h"

// Every heap allocation of the process goes through malloc; while counting
// is on, each one is counted.
namespace {
bool g_counting = false;
long g_allocs = 0;
}  // namespace

extern "C" void *__libc_malloc(size_t);
extern "C" void *__libc_realloc(void *, size_t);
extern "C" void *__libc_calloc(size_t, size_t);

extern "C" void *malloc(size_t n)
{
    if (g_counting)
        ++g_allocs;
    return __libc_malloc(n);
}

extern "C" void *realloc(void *p, size_t n)
{
    if (g_counting)
        ++g_allocs;
    return __libc_realloc(p, n);
}

extern "C" void *calloc(size_t a, size_t b)
{
    if (g_counting)
        ++g_allocs;
    return __libc_calloc(a, b);
}

namespace {

using CORBA::Buffer;

// Least mean ns per iteration over the repetitions, by row: what the
// closing summary compares.
std::map<std::string, double> g_best;

void keep_best(const std::string &row, std::chrono::steady_clock::time_point t0,
               benchmark::State &state)
{
    if (state.iterations() == 0)
        return;
    const double ns =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0)
            .count() /
        double(state.iterations());
    auto it = g_best.find(row);
    if (it == g_best.end() || ns < it->second)
        g_best[row] = ns;
}
using CORBA::ULong;

// Keeps the one message that arrived.
struct Inbox : DOVA::GIOPConnCallback {
    Buffer *msg = nullptr;
    bool callback(DOVA::GIOPConn *, Event) override { return true; }
    bool input_callback(DOVA::GIOPConn *, std::unique_ptr<Buffer> b) override
    {
        msg = b.release();
        return true;
    }
};

DOVA::GIOPCodec *codec()
{
    return new DOVA::GIOPCodec(dovatest::codec_orb(), std::make_unique<DOVA::CDRDecoder>(),
                               std::make_unique<DOVA::CDREncoder>(), 0x0102);
}

struct Call {
    DOVA::SelectDispatcher disp;
    Inbox client_in, server_in;
    DOVA::GIOPConn *client, *server;
    DOVA::CDREncoder cec, sec;
    DOVA::CDRDecoder cdc, sdc;
    CORBA::Object_var target;
    DOVA::GIOPRequestHeader h;
    IOP::ServiceContextList ctx;
    bool zero_copy;
    std::vector<CORBA::Octet> sink;  // where the copying server puts the octets
    const CORBA::Octet *seen = nullptr;

    explicit Call(bool zc)
        : cec(new Buffer, true), sec(new Buffer, true), cdc(nullptr, false),
          sdc(nullptr, false), target(dovatest::target_with_key("key")), zero_copy(zc)
    {
        dovatest::MemoryPair p = dovatest::memory_pair();
        client = new DOVA::GIOPConn(&disp, std::move(p.first), &client_in, codec(), 0, 0);
        server = new DOVA::GIOPConn(&disp, std::move(p.second), &server_in, codec(), 0, 0);
        // Driven by check_events alone: no dispatcher watches the pair, so
        // its readiness descriptors cost no system call per message.
        client->transport()->rselect(&disp, nullptr);
        server->transport()->rselect(&disp, nullptr);
        if (zero_copy) {
            DOVA::GIOPOutContext(&cec).gather();
            DOVA::GIOPOutContext(&sec).gather();
        }
    }
    ~Call()
    {
        client->drop();
        server->drop();
        disp.run(CORBA::FALSE);
    }

    // The server's side of the argument: aliased in the message, or copied
    // into its own array.
    bool take_argument(ULong n)
    {
        ULong len;
        if (!sdc.seq_begin(len) || len != n)
            return false;
        if (!zero_copy)
            return sdc.get_octets(sink.data(), len);
        const CORBA::Octet *p = sdc.buffer()->get_view(len);
        if (!p)
            return false;
        // An octet sequence (the mapping's form) over the received octets.
        CORBA::ObjectTag arg(len, len, const_cast<CORBA::Octet *>(p),
                             CORBA::FALSE);
        seen = arg.get_buffer();
        benchmark::DoNotOptimize(seen);
        return true;
    }

    // The Request half: written by the client, read by the server, the
    // argument taken; false when something went wrong.
    bool request(dovatest::OctetRequest &req, ULong n)
    {
        DOVA::GIOPOutContext out(&cec);
        out.reset();
        if (!client->codec()->put_invoke_request(out, 1, 1, target.in(), &req, nullptr))
            return false;
        client->send(*out.buffer());
        while (!server_in.msg && server->check_events()) {
        }
        if (!server_in.msg)
            return false;

        sdc.buffer(server_in.msg, false);
        DOVA::GIOPInContext sin(&sdc);
        GIOP::MsgType_1_1 t;
        ULong size;
        CORBA::Octet flags;
        DOVA::GIOPCodec *sc = server->codec();
        if (!sc->get_header(sin, t, size, flags) || !sc->get_request_header(sin, h))
            return false;
        if (n && !take_argument(n))
            return false;
        server->recycle(server_in.msg);
        server_in.msg = nullptr;
        return true;
    }

    // One whole call; false when something went wrong.
    bool run(dovatest::OctetRequest &req, ULong n)
    {
        if (!request(req, n))
            return false;
        DOVA::GIOPCodec *sc = server->codec();
        DOVA::GIOPOutContext rep(&sec);
        rep.reset();
        if (!sc->put_invoke_reply(rep, h.request_id, GIOP::NO_EXCEPTION, nullptr, &req, 0))
            return false;
        server->send(*rep.buffer());
        while (!client_in.msg && client->check_events()) {
        }
        if (!client_in.msg)
            return false;
        cdc.buffer(client_in.msg, false);
        DOVA::GIOPInContext cin(&cdc);
        DOVA::GIOPCodec *cc = client->codec();
        GIOP::MsgType_1_1 t;
        ULong size;
        CORBA::Octet flags;
        ULong id;
        GIOP::ReplyStatusType_1_2 st;
        CORBA::Object_ptr fwd;
        GIOP::AddressingDisposition disp_ = 0;
        bool ok = cc->get_header(cin, t, size, flags) && cc->get_invoke_reply1(cin, id, st, ctx) &&
                  cc->get_invoke_reply2(cin, id, st, fwd, &req, disp_, ctx);
        client->recycle(client_in.msg);
        client_in.msg = nullptr;
        return ok;
    }
};

enum Row { WholeCall, RequestOnly };

void giop_call(benchmark::State &state, bool zero_copy, Row row)
{
    const ULong n = ULong(state.range(0));
    Call call(zero_copy);
    call.sink.resize(n);
    dovatest::OctetRequest req("put", dovatest::Octets(n, 0x42));
    req.as_sequence = true;
    // Warm: buffers reach their size.  Message storage moves between the
    // pair, the read-ahead store, the message and the codec's spares, so
    // each of them must have met a large message once.
    for (int i = 0; i < 8; ++i)
        call.run(req, n);
    long allocs = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        g_allocs = 0;
        g_counting = true;
        bool ok = row == WholeCall ? call.run(req, n) : call.request(req, n);
        g_counting = false;
        allocs += g_allocs;
        if (!ok) {
            state.SkipWithError("call failed");
            break;
        }
    }
    if (zero_copy && row == RequestOnly)
        keep_best("request/" + std::to_string(n), t0, state);
    state.counters["allocs_per_call"] =
        benchmark::Counter(double(allocs), benchmark::Counter::kAvgIterations);
    state.SetBytesProcessed(int64_t(state.iterations()) * n);
}

// A whole call (Request and empty Reply), gathered output and an aliased
// argument.
void BM_GiopCall(benchmark::State &state)
{
    giop_call(state, true, WholeCall);
}
BENCHMARK(BM_GiopCall)->Arg(0)->Arg(64 << 10)->Arg(1 << 20);

// The Request alone, written, sent and read: compared with BM_Memcpy.
void BM_GiopRequest(benchmark::State &state)
{
    giop_call(state, true, RequestOnly);
}
BENCHMARK(BM_GiopRequest)->Arg(0)->Arg(64 << 10)->Arg(1 << 20);

// The octets copied into the message and out of it.
void BM_GiopCallCopy(benchmark::State &state)
{
    giop_call(state, false, WholeCall);
}
BENCHMARK(BM_GiopCallCopy)->Arg(0)->Arg(64 << 10)->Arg(1 << 20);

// Page-aligned storage for the memcpy rows.  Two vectors allocated one
// after the other lie a few octets past a multiple of 4 KiB apart, and a
// copy between such addresses runs about a third slower (loads falsely
// wait on the stores just made): no fair floor for a message copy, whose
// source and destination lie anywhere.
struct Block {
    explicit Block(size_t n, int fill)
        : p(static_cast<char *>(std::aligned_alloc(4096, (n + 4095) & ~size_t(4095))))
    {
        std::memset(p, fill, n);
    }
    ~Block() { std::free(p); }
    Block(const Block &) = delete;
    Block &operator=(const Block &) = delete;
    char *p;
};

void BM_Memcpy(benchmark::State &state)
{
    const size_t n = size_t(state.range(0));
    Block a(n, 0x42), b(n, 0);
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        std::memcpy(b.p, a.p, n);
        benchmark::DoNotOptimize(b.p);
        benchmark::ClobberMemory();
    }
    keep_best("memcpy/" + std::to_string(n), t0, state);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}
BENCHMARK(BM_Memcpy)->Arg(64 << 10)->Arg(1 << 20);

// Where the octets of a message's argument lie from its first octet (the
// Request's headers and the sequence's length before them).
ULong body_offset(ULong n)
{
    Call call(false);
    dovatest::OctetRequest req("put", dovatest::Octets(n, 0x42));
    req.as_sequence = true;
    DOVA::GIOPOutContext out(&call.cec);
    out.reset();
    if (!call.client->codec()->put_invoke_request(out, 1, 1, call.target.in(), &req, nullptr))
        return 0;
    return out.buffer()->length() - n;
}

// The same copy into a destination that starts where the argument lies
// in the message, from a page-aligned source: the destination then runs
// less than a cache line ahead of the source modulo 4 KiB, the case that
// slows a copy by up to a third (loads wait on the stores just made), and
// that the library's buffers avoid by placing a large block as its source
// lies.  Information beside the floor, not the goal's reference.
void BM_MemcpyAtBodyOffset(benchmark::State &state)
{
    const size_t n = size_t(state.range(0));
    const ULong off = body_offset(ULong(n));
    Block a(n, 0x42), b(n + off, 0);
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        std::memcpy(b.p + off, a.p, n);
        benchmark::DoNotOptimize(b.p);
        benchmark::ClobberMemory();
    }
    keep_best("memcpy_at_body/" + std::to_string(n), t0, state);
    state.counters["offset"] = double(off);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}
BENCHMARK(BM_MemcpyAtBodyOffset)->Arg(64 << 10)->Arg(1 << 20);

// Into a store and out of it again: what a transport that keeps the octets
// between a write and a read costs at least (a socket's two copies, the
// pair's too), and so the bound of BM_GiopCallCopy.
void BM_MemcpyTwice(benchmark::State &state)
{
    const size_t n = size_t(state.range(0));
    Block a(n, 0x42), pipe(n, 0), b(n, 0);
    for (auto _ : state) {
        std::memcpy(pipe.p, a.p, n);
        benchmark::ClobberMemory();
        std::memcpy(b.p, pipe.p, n);
        benchmark::DoNotOptimize(b.p);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}
BENCHMARK(BM_MemcpyTwice)->Arg(64 << 10)->Arg(1 << 20);

// The Request rows and their memcpy in paired rounds (see paired.h): the
// figure the goal is judged on.  The best repetitions above, taken apart,
// can come from moments of different load.
void paired_rows(int rounds)
{
    std::printf("\nThe same, in %d paired rounds (memcpy time over request time, the median"
                " and quartiles of the rounds; goal >= 0.8):\n",
                rounds);
    for (const ULong n : {ULong(64 << 10), ULong(1 << 20)}) {
        Call call(true);
        dovatest::OctetRequest req("put", dovatest::Octets(n, 0x42));
        req.as_sequence = true;
        for (int i = 0; i < 8; ++i)
            call.run(req, n);
        Block a(n, 0x42), b(n, 0);
        bool ok = true;
        const std::function<void()> request = [&] { ok = call.request(req, n) && ok; };
        const std::function<void()> copy = [&] {
            std::memcpy(b.p, a.p, n);
            benchmark::DoNotOptimize(b.p);
            benchmark::ClobberMemory();
        };
        // Batches of about 2 ms.
        const paired::Result r = paired::run(rounds, paired::batch_for(request, 2e6), request,
                                             paired::batch_for(copy, 2e6), copy);
        if (!ok) {
            std::printf("  %8u octets  the request failed\n", unsigned(n));
            continue;
        }
        std::printf("  %8u octets  x%.3f  (quartiles x%.3f .. x%.3f; request slower in %d of %d;"
                    " medians: request %.0f ns, memcpy %.0f ns)\n",
                    unsigned(n), 1 / r.median, 1 / r.high, 1 / r.low, r.behind, r.rounds, r.row_ns,
                    r.ref_ns);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    const int rounds = paired::rounds_arg(argc, argv, 41);
    benchargs::initialize(argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\nGIOP Request against memcpy of the same octets (throughput ratio; goal >= 0.8):\n");
    for (const char *n : {"65536", "1048576"}) {
        const std::string c = std::string("request/") + n, m = std::string("memcpy/") + n;
        const std::string o = std::string("memcpy_at_body/") + n;
        if (g_best.count(c) && g_best.count(m))
            std::printf("  %8s octets  request %9.0f ns  memcpy %9.0f ns  x%.3f", n, g_best[c],
                        g_best[m], g_best[m] / g_best[c]);
        if (g_best.count(c) && g_best.count(o))
            std::printf("  (memcpy to the body's offset %9.0f ns: x%.3f)", g_best[o],
                        g_best[o] / g_best[c]);
        std::printf("\n");
    }
    if (rounds > 0)
        paired_rows(rounds);
    benchmark::Shutdown();
    return 0;
}
