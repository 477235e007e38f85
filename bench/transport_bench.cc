// Loopback TCP throughput through the transport layer: one message written
// and read back per iteration, from GIOP-header size up to 64 KiB; and one
// UDP datagram each way over an emulated connection.
#include <dova/transport.h>

#include "socket.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <thread>
#include <vector>

namespace {

using CORBA::Transport;
using DOVA::InetAddress;

// A connected client and accepted end over loopback, made on one thread. Callers test accepted
// before use, since it stays null when accept yields nothing.
struct TcpPair {
    std::unique_ptr<CORBA::TransportServer> server;
    std::unique_ptr<Transport> client, accepted;
    TcpPair()
    {
        // Port 0 lets the system choose a free port; the address to connect to is therefore read
        // back from the server after bind.
        InetAddress any("127.0.0.1", 0);
        server.reset(any.make_transport_server());
        server->bind(&any);
        static_cast<DOVA::SocketTransportServer *>(server.get())->listen();
        InetAddress here = *static_cast<const InetAddress *>(server->addr());
        client.reset(here.make_transport());
        // Connecting before accept works on a single thread because the kernel completes the
        // handshake for a listening socket and queues the connection until accept takes it.
        client->connect(&here);
        accepted.reset(server->accept().release());
    }
};

// One thread writes the whole message and only then reads it, so the message has to fit in the
// kernel's socket buffers. Keep this in mind before adding a larger size: a blocking write would
// wait for a reader that is this same thread.
void BM_TcpWriteRead(benchmark::State &state)
{
    TcpPair p;
    if (!p.accepted) {
        state.SkipWithError("no loopback connection");
        return;
    }
    const CORBA::Long n = CORBA::Long(state.range(0));
    std::vector<char> out(size_t(n), 'x'), in(static_cast<size_t>(n));
    for (auto _ : state) {
        if (p.client->write(out.data(), n) != n || p.accepted->read(in.data(), n) != n) {
            state.SkipWithError("short transfer");
            break;
        }
        benchmark::DoNotOptimize(in.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK(BM_TcpWriteRead)->Arg(12)->Arg(256)->Arg(4096)->Arg(16384)->Arg(65536);

// Like BM_TcpWriteRead but through CORBA::Buffer, so the copy of the payload into the buffer is
// timed as well.
void BM_TcpBufferWriteRead(benchmark::State &state)
{
    TcpPair p;
    if (!p.accepted) {
        state.SkipWithError("no loopback connection");
        return;
    }
    const CORBA::Long n = CORBA::Long(state.range(0));
    std::vector<char> payload(size_t(n), 'y');
    CORBA::Buffer out, in;
    for (auto _ : state) {
        // Without the two resets, payloads would pile up in the buffers from one iteration to the
        // next.
        out.reset();
        out.put(payload.data(), CORBA::ULong(n));
        in.reset();
        if (p.client->write(out, n) != n || p.accepted->read(in, n) != n) {
            state.SkipWithError("short transfer");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK(BM_TcpBufferWriteRead)->Arg(256)->Arg(16384);

void BM_UdpDatagramRoundTrip(benchmark::State &state)
{
    InetAddress any("127.0.0.1", 0, InetAddress::DGRAM);
    std::unique_ptr<CORBA::TransportServer> server(any.make_transport_server());
    server->bind(&any);
    InetAddress here = *static_cast<const InetAddress *>(server->addr());
    std::unique_ptr<Transport> c(here.make_transport()), s;
    std::unique_ptr<Transport> acc;
    // The accepting side polls on its own thread while this one runs connect. The loop gives up
    // after 100 tries, so the join below returns even if no datagram comes.
    std::thread t([&] {
        int fd = static_cast<DOVA::SocketTransportServer *>(server.get())->handle();
        for (int i = 0; i < 100 && !acc; ++i)
            if (DOVA::OSSock::readable(fd, 20))
                acc.reset(server->accept().release());
    });
    bool ok = c->connect(&here);
    // The join must precede the use of acc, which the other thread writes, and also the early
    // return, because destroying a joinable std::thread terminates the program.
    t.join();
    s = std::move(acc);
    if (!ok || !s) {
        state.SkipWithError("no emulated connection");
        return;
    }
    const CORBA::Long n = CORBA::Long(state.range(0));
    std::vector<char> out(size_t(n), 'z'), in(static_cast<size_t>(n));
    for (auto _ : state) {
        // The server end sends back the bytes it has just read, and the client reads them into
        // out, which is the next message. The first call with a short count ends the chain.
        if (c->write(out.data(), n) != n || s->read(in.data(), n) != n ||
            s->write(in.data(), n) != n || c->read(out.data(), n) != n) {
            state.SkipWithError("short transfer");
            break;
        }
    }
    // Doubled because each datagram travels both ways: 100 octets count as 200 per iteration.
    state.SetBytesProcessed(int64_t(state.iterations()) * n * 2);
}
BENCHMARK(BM_UdpDatagramRoundTrip)->Arg(100)->Arg(8000);

}  // namespace
