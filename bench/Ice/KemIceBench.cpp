// ICE media stream benchmarks, each beside its reference in the same run:
// - time from the start of the checks until both components are selected on both sides,
//   two of our agents over loopback with one and with four local addresses (127.0.0.1 to
//   127.0.0.4), next to two aioice agents connecting the same way (wall time);
// - CPU per media packet through the stream's data path (a selected pair, packets from the
//   selected remote address) next to the STUN endpoint's non-STUN path alone.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Ice/KemIce.h"
#include "Ice/KemIceMediaStream.h"
#include "Transport/KemSocketTimerLoop.h"
#include "Transport/KemUdpTransport.h"

// Two agents, each a Side holding an ICE session and its stream, are built on one shared Net (a
// timer and socket loop with a UDP transport) and taken through Build, Exchange in both
// directions, Connect and Destroy. One connection benchmark times Connect alone; the aioice one
// asks a Python helper over two pipes for the time of each run. The packet benchmarks call an
// endpoint's receive function directly, so the measured packets do not pass through the kernel's
// sockets. Callbacks find their Side through the stream's userData.
extern char** environ;

namespace
{

KemAllocator* Alloc()
{
    return KemAllocatorGetDefault();
}

// The transport is built on the loop's socket engine, so the loop is made first and taken down
// last. A Net must outlive the sides built on it, whose sessions use its timer service and whose
// addresses use its transport.
struct Net
{
    KemSocketTimerLoop loop;
    KemUdpTransport udp;
    Net()
    {
        KemIceInitialize();
        KemSocketTimerLoopConstructAndStart(&loop, "Ice bench loop", 0, Alloc());
        KemUdpTransportConstruct(&udp, KemSocketTimerLoopGetSocketEngine(&loop), Alloc());
    }
    ~Net()
    {
        KemUdpTransportDestruct(&udp);
        KemSocketTimerLoopDestruct(&loop);
    }
    KemTransport* Udp() { return KemUdpTransportGetTransport(&udp); }
};

// Build gives the stream pointers to this Side and to the session in it, so a Side must stay at
// its address from Build to Destroy.
struct Side
{
    KemIceMultimediaSession session;
    KemIceMediaStream stream;
    // 0 while the checks run, 1 after success, -1 after failure. Atomic because Connect polls it
    // while the callback sets it.
    std::atomic<int> done{0};
    uint64_t packets = 0; // counted on the one thread that feeds packets
};

void OnPacket(KemIceMediaStream* s, uint32_t, const uint8_t*, uint32_t, uintptr_t)
{
    ++static_cast<Side*>(s->userData)->packets;
}
void OnChecked(KemIceMediaStream* s, bool success, void*)
{
    static_cast<Side*>(s->userData)->done = success ? 1 : -1;
}

// Callers pass true for one side's offerer and false for the other's.
void Build(Net* net, Side* side, bool offerer, int addresses)
{
    KemIceMultimediaSessionConstruct(&side->session, KemSocketTimerLoopGetTimerService(&net->loop), Alloc());
    {
        KemMutexGuard g(&side->session.lock);
        side->session.localOfferer = offerer;
        side->session.offerAnswerKnown = true;
    }
    KemVector_KemTransportAddress v;
    KemVector_KemTransportAddressConstructDefault(&v, Alloc());
    for (int i = 1; i <= addresses; ++i)
    {
        const std::string text = "127.0.0." + std::to_string(i) + ":0";
        KemTransportAddress a;
        KemTransportAddressConstructFromString(&a, net->Udp(), text.c_str(), (uint32_t)text.size());
        KemVector_KemTransportAddressPushBack(&v, &a);
        KemTransportAddressDestruct(&a);
    }
    // Two components, numbered 1 and 2 in the calls; the loop in Exchange has to match this count.
    KemIceMediaStreamConstruct(&side->stream, 2, &side->session, &v, &OnPacket, nullptr, side, Alloc());
    KemVector_KemTransportAddressDestruct(&v);
    // No completion callback is given and nothing waits here. Exchange reads the candidates soon
    // after, so they must be present when this returns.
    KemIceMediaStreamStartAddressGathering(&side->stream, nullptr, nullptr);
}

// The stream goes first because it was constructed on the session.
void Destroy(Side* side)
{
    KemIceMediaStreamDestruct(&side->stream);
    KemIceMultimediaSessionDestruct(&side->session);
}

// Carries candidates and credentials one way only, so it is called twice with the sides swapped,
// after both are built and before Connect.
void Exchange(Side* from, Side* to)
{
    for (uint32_t c = 1; c <= 2; ++c)
    {
        KemVector_KemTransportAddress v;
        KemVector_KemTransportAddressConstructDefault(&v, Alloc());
        KemIceMediaStreamGetLocalCandidates(&from->stream, c, &v, true);
        KemIceMediaStreamSetRemoteAddresses(&to->stream, c, &v);
        KemVector_KemTransportAddressDestruct(&v);
    }
    KemIceMediaStreamSetRemoteIceState(&to->stream, KemStringGetCStr(&from->session.localUserFragment),
                                       KemStringGetCStr(&from->session.localPassword), false);
}

// A failed check also ends the wait, since -1 is not 0, and gives false just as the 20 s limit
// does. The 200 microsecond sleep is the grain of the measured time: a connection is noticed up to
// about that much late.
bool Connect(Side* a, Side* b)
{
    KemIceMediaStreamStartConnectivityChecking(&b->stream, &OnChecked, nullptr);
    KemIceMediaStreamStartConnectivityChecking(&a->stream, &OnChecked, nullptr);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((a->done == 0 || b->done == 0) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    return a->done == 1 && b->done == 1;
}

void BM_Connect_Ours(benchmark::State& state)
{
    Net net;
    for (auto _ : state)
    {
        // Building, gathering and the exchange stay outside the clock, as does the teardown below.
        state.PauseTiming();
        auto a = std::make_unique<Side>();
        auto b = std::make_unique<Side>();
        Build(&net, a.get(), true, (int)state.range(0));
        Build(&net, b.get(), false, (int)state.range(0));
        Exchange(a.get(), b.get());
        Exchange(b.get(), a.get());
        state.ResumeTiming();
        if (!Connect(a.get(), b.get()))
            state.SkipWithError("the streams did not connect");
        state.PauseTiming();
        Destroy(a.get());
        Destroy(b.get());
        state.ResumeTiming();
    }
}
// Real time, because this thread mostly sleeps in Connect and its CPU time would say little about
// the connection.
BENCHMARK(BM_Connect_Ours)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// Two aioice agents in a helper process; it reports the time of each connection.
void BM_Connect_Aioice(benchmark::State& state)
{
    if (access("/usr/bin/python3", X_OK) != 0 || system("/usr/bin/python3 -c 'import aioice' 2>/dev/null") != 0)
    {
        state.SkipWithError("python3-aioice is not installed");
        return;
    }
    // in carries commands to the helper's standard input, out carries its replies back; index 0 is
    // the reading end.
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // If the helper kept a copy of this writing end, closing ours would not bring its input to an
    // end.
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string script = KEM_ICE_BENCH_DIR "/KemIceAioiceBench.py";
    const std::string count = std::to_string(state.range(0));
    char* argv[] = {const_cast<char*>("/usr/bin/python3"), const_cast<char*>(script.c_str()),
                    const_cast<char*>(count.c_str()), nullptr};
    pid_t pid;
    posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // With our copy of out[1] closed, fgets returns null once the helper is gone instead of
    // blocking.
    close(in[0]);
    close(out[1]);
    FILE* reply = fdopen(out[0], "r");
    char line[128];
    // Taken off the pipe first, so that the loop's first read gets a time.
    fgets(line, sizeof line, reply); // READY
    for (auto _ : state)
    {
        if (write(in[1], "RUN\n", 4) != 4 || !fgets(line, sizeof line, reply))
        {
            state.SkipWithError("the aioice helper ended");
            break;
        }
        // The reply is taken as seconds: "0.025" is reported as 25 ms.
        state.SetIterationTime(atof(line));
    }
    // Ends the helper's input before waitpid blocks on its exit.
    close(in[1]);
    fclose(reply);
    int status;
    waitpid(pid, &status, 0);
}
BENCHMARK(BM_Connect_Aioice)->Arg(1)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// ---- Media packets ------------------------------------------------------------------------------

const uint8_t kMedia[160] = {0x80, 0x60};

// Packets handed straight to the receive function of a host candidate's endpoint, from the
// selected remote address: the stream's filtering and delivery.
void BM_MediaPacket_Stream(benchmark::State& state)
{
    Net net;
    Side a, b;
    Build(&net, &a, true, 1);
    Build(&net, &b, false, 1);
    Exchange(&a, &b);
    Exchange(&b, &a);
    if (!Connect(&a, &b))
    {
        state.SkipWithError("the streams did not connect");
        return;
    }
    // Read only after Connect succeeded. Index 0 is the component that Exchange calls 1.
    KemIceCandidatePair* sel = a.stream.components[0].selected;
    KemStunEndpoint* ep = &sel->local->endpoint;
    KemTransportAddress source;
    KemTransportAddressConstructCopy(&source, &sel->remote->address);
    for (auto _ : state)
        ep->receiverTable.processPacket(&ep->receiver.base, sel->local->socket, kMedia, sizeof kMedia,
                                        a.stream.localAddresses.begin->transport, &source, nullptr);
    // Equals the iteration count when each packet got through to OnPacket; a lower figure means
    // the loop partly timed drops.
    state.counters["delivered"] = (double)a.packets;
    // 1 if the component has a route set when the loop ends.
    state.counters["lockFree"] = a.stream.components[0].route.load() ? 1 : 0;
    KemTransportAddressDestruct(&source);
    Destroy(&a);
    Destroy(&b);
}
BENCHMARK(BM_MediaPacket_Stream);

uint64_t g_endpointPackets = 0;
// One increment, like OnPacket, so the two packet benchmarks differ by the stream's work and not
// the callback's.
void CountNonStun(KemStunEndpoint*, const uint8_t*, uint32_t, KemStunConnection*, void*, uintptr_t)
{
    ++g_endpointPackets;
}
void NoMessage(KemStunEndpoint*, KemStunMessage*, KemDataBuffer*, KemStunConnection*, void*, void*, uintptr_t) {}

// The same packets through a STUN endpoint alone.
void BM_MediaPacket_StunEndpointAlone(benchmark::State& state)
{
    Net net;
    KemTransportAddress local;
    KemTransportAddressConstructFromString(&local, net.Udp(), "127.0.0.1:0", 11);
    KemTransportSocket* socket = KemTransportCreateSocket(net.Udp(), &local);
    KemStunEndpoint ep;
    KemStunEndpointConstruct(&ep, net.Udp(), socket, true, "password", 8, &NoMessage, &CountNonStun, nullptr, nullptr,
                             nullptr, nullptr, KemSocketTimerLoopGetTimerService(&net.loop), nullptr, Alloc());
    // Just a sender's address to pass along with the packets; nothing is bound to port 5004 here.
    KemTransportAddress source;
    KemTransportAddressConstructFromString(&source, net.Udp(), "127.0.0.1:5004", 14);
    // As the stream has one on its selected pair, the endpoint has a connection to the sender.
    KemStunConnection* c = KemStunEndpointOpenConnection(&ep, &source, nullptr, nullptr, nullptr);
    for (auto _ : state)
        ep.receiverTable.processPacket(&ep.receiver.base, socket, kMedia, sizeof kMedia, net.Udp(), &source, nullptr);
    state.counters["delivered"] = (double)g_endpointPackets;
    // Connection, endpoint, socket: each is released before the thing it was opened on.
    KemStunEndpointCloseConnection(&ep, c);
    KemTransportAddressDestruct(&source);
    KemStunEndpointDestruct(&ep);
    KemTransportDestroySocket(net.Udp(), socket);
    KemTransportAddressDestruct(&local);
}
BENCHMARK(BM_MediaPacket_StunEndpointAlone);

} // namespace
