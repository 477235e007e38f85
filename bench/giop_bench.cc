// One GIOP Request and its Reply written by the codec, sent through a
// connection over the in-memory transport pair, read back by the other
// side's connection and codec: a null call, and calls with a 64 KiB and a
// 1 MiB octet-sequence argument, beside memcpy of the same octets.  The
// null row counts heap allocations per call once warm.
#include "giop_codec.h"
#include "giop_conn.h"
#include "select_dispatcher.h"
#include "support/memory_transport.h"

#include <dova/cdr.h>
#include <dova/ior.h>
#include <dova/object.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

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
using CORBA::ULong;

// Arguments: an octet sequence of n octets (none for 0); no results.
class SeqRequest : public CORBA::ORBRequest {
public:
    explicit SeqRequest(ULong n) : _data(n, 0x42) {}
    const char *op_name() override { return "put"; }
    CORBA::Boolean get_in_args(CORBA::DataEncoder *ec) override
    {
        if (!_data.empty()) {
            ec->seq_begin(ULong(_data.size()));
            ec->put_octets(_data.data(), ULong(_data.size()));
            ec->seq_end();
        }
        return CORBA::TRUE;
    }
    CORBA::Boolean get_in_args(CORBA::StaticAnyList *, CORBA::Context_ptr &) override
    {
        return CORBA::FALSE;
    }
    CORBA::Boolean get_in_args(CORBA::NVList_ptr, CORBA::Context_ptr &) override
    {
        return CORBA::FALSE;
    }
    CORBA::Boolean get_out_args(CORBA::DataEncoder *, CORBA::Boolean &ex) override
    {
        ex = CORBA::FALSE;
        return CORBA::TRUE;
    }
    CORBA::Boolean get_out_args(CORBA::StaticAny *, CORBA::StaticAnyList *,
                                CORBA::Exception *&) override
    {
        return CORBA::FALSE;
    }
    CORBA::Boolean get_out_args(CORBA::Any *, CORBA::NVList_ptr, CORBA::Exception *&) override
    {
        return CORBA::FALSE;
    }
    CORBA::Boolean set_out_args(CORBA::DataDecoder *, CORBA::Boolean) override
    {
        return CORBA::TRUE;
    }
    void set_out_args(CORBA::Exception *) override {}
    CORBA::Boolean set_out_args(CORBA::StaticAny *, CORBA::StaticAnyList *) override
    {
        return CORBA::FALSE;
    }
    CORBA::Boolean set_out_args(CORBA::Any *, CORBA::NVList_ptr) override { return CORBA::FALSE; }
    CORBA::Boolean copy_out_args(CORBA::ORBRequest *) override { return CORBA::FALSE; }
    CORBA::Boolean copy_in_args(CORBA::ORBRequest *) override { return CORBA::FALSE; }
    const char *type() override { return "bench"; }

private:
    std::vector<CORBA::Octet> _data;
};

// Keeps the one message that arrived.
struct Inbox : DOVA::GIOPConnCallback {
    Buffer *msg = nullptr;
    bool callback(DOVA::GIOPConn *, Event) override { return true; }
    bool input_callback(DOVA::GIOPConn *, Buffer *b) override
    {
        msg = b;
        return true;
    }
};

// A transport pair that moves octets with one memcpy each way into a
// flat, reused store: what the GIOP layer itself costs, without the
// test pair's per-octet queue.
struct FlatLink {
    std::vector<CORBA::Octet> data[2];
    size_t rpos[2] = {0, 0};
};

class FlatTransport : public CORBA::Transport {
public:
    FlatTransport(FlatLink *l, int side) : _l(l), _side(side) {}
    void rselect(CORBA::Dispatcher *, CORBA::TransportCallback *) override {}
    void wselect(CORBA::Dispatcher *, CORBA::TransportCallback *) override {}
    CORBA::Boolean bind(const CORBA::Address *) override { return CORBA::FALSE; }
    CORBA::Boolean connect(const CORBA::Address *) override { return CORBA::FALSE; }
    void open(CORBA::Long) override {}
    void close() override {}
    void block(CORBA::Boolean) override {}
    CORBA::Boolean isblocking() override { return CORBA::FALSE; }
    CORBA::Boolean isreadable() override
    {
        return _l->rpos[_side] < _l->data[_side].size();
    }
    CORBA::Long read(void *buf, CORBA::Long len) override
    {
        std::vector<CORBA::Octet> &d = _l->data[_side];
        size_t &r = _l->rpos[_side];
        size_t n = std::min(size_t(len), d.size() - r);
        std::memcpy(buf, d.data() + r, n);
        r += n;
        if (r == d.size()) {
            d.clear();  // keeps its capacity
            r = 0;
        }
        return CORBA::Long(n);
    }
    CORBA::Long write(const void *buf, CORBA::Long len) override
    {
        std::vector<CORBA::Octet> &d = _l->data[1 - _side];
        const CORBA::Octet *p = static_cast<const CORBA::Octet *>(buf);
        d.insert(d.end(), p, p + len);
        return len;
    }
    using CORBA::Transport::read;
    using CORBA::Transport::write;
    const CORBA::Address *addr() override { return nullptr; }
    const CORBA::Address *peer() override { return nullptr; }
    CORBA::Boolean eof() const override { return CORBA::FALSE; }
    CORBA::Boolean bad() const override { return CORBA::FALSE; }
    std::string errormsg() const override { return std::string(); }

private:
    FlatLink *_l;
    int _side;
};

DOVA::GIOPCodec *codec()
{
    return new DOVA::GIOPCodec(new DOVA::CDRDecoder, new DOVA::CDREncoder, 0x0102);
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
    std::vector<CORBA::Octet> sink;

    FlatLink flat;

    explicit Call(bool memory_pair)
        : cec(new Buffer, true), sec(new Buffer, true), cdc(nullptr, false),
          sdc(nullptr, false)
    {
        CORBA::Transport *a, *b;
        if (memory_pair) {
            dovatest::MemoryPair p = dovatest::memory_pair();
            a = p.first.release();
            b = p.second.release();
        } else {
            a = new FlatTransport(&flat, 0);
            b = new FlatTransport(&flat, 1);
        }
        client = new DOVA::GIOPConn(&disp, a, &client_in, codec(), 0, 0);
        server = new DOVA::GIOPConn(&disp, b, &server_in, codec(), 0, 0);
        CORBA::IOR *ior = new CORBA::IOR;
        const CORBA::Octet key[] = {'k', 'e', 'y'};
        auto *prof = new DOVA::IIOPProfile(key, 3, DOVA::InetAddress("127.0.0.1", 1));
        ior->add_profile(prof);
        ior->active_profile(prof);
        target = new CORBA::Object(ior);
    }
    ~Call()
    {
        client->drop();
        server->drop();
        disp.run(CORBA::FALSE);
    }

    // One whole call; false when something went wrong.
    bool run(SeqRequest &req, ULong n)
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
        if (n) {
            ULong len;
            if (!sdc.seq_begin(len) || len != n)
                return false;
            sdc.get_octets(sink.data(), len);
        }
        server->recycle(server_in.msg);
        server_in.msg = nullptr;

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

void giop_call(benchmark::State &state, bool memory_pair)
{
    const ULong n = ULong(state.range(0));
    Call call(memory_pair);
    call.sink.resize(n);
    SeqRequest req(n);
    for (int i = 0; i < 3; ++i)
        call.run(req, n);  // warm: buffers reach their size
    long allocs = 0;
    for (auto _ : state) {
        g_allocs = 0;
        g_counting = true;
        bool ok = call.run(req, n);
        g_counting = false;
        allocs += g_allocs;
        if (!ok) {
            state.SkipWithError("call failed");
            break;
        }
    }
    state.counters["allocs_per_call"] =
        benchmark::Counter(double(allocs), benchmark::Counter::kAvgIterations);
    state.SetBytesProcessed(int64_t(state.iterations()) * n);
}
// Over the tests' in-memory transport pair.
void BM_GiopCall(benchmark::State &state)
{
    giop_call(state, true);
}
BENCHMARK(BM_GiopCall)->Arg(0)->Arg(64 << 10)->Arg(1 << 20);

// Over a flat memcpy pipe: the GIOP layer's own share.
void BM_GiopCallFlat(benchmark::State &state)
{
    giop_call(state, false);
}
BENCHMARK(BM_GiopCallFlat)->Arg(0)->Arg(64 << 10)->Arg(1 << 20);

void BM_Memcpy(benchmark::State &state)
{
    const size_t n = size_t(state.range(0));
    std::vector<char> a(n, 0x42), b(n);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), n);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}
BENCHMARK(BM_Memcpy)->Arg(64 << 10)->Arg(1 << 20);

}  // namespace
