// TLS data path: throughput and round-trip latency of the TLS transport (client and server
// in this process, over the TCP transport on loopback, one socket and timer loop), next to
// OpenSSL's own pair of sessions joined by memory buffers with the same pre-shared-key
// suite, which costs only the record encryption and no I/O, and next to a plain OpenSSL
// client and server over loopback TCP (blocking sockets, the server reading on a thread of
// its own), which is what the transport's throughput is held against.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <string>

#include "Cs/transport/KemCsTlsTransport.h"
#include "Transport/KemSocketTimerLoop.h"
#include "Transport/KemTcpTransport.h"

namespace
{

// Seconds per iteration of the OpenSSL client and server over TCP by message size.
std::map<int64_t, double> g_referenceTime;

// Wall time per iteration of a run, measured between its first and last iteration.
struct LoopClock
{
    std::chrono::steady_clock::time_point start;
    bool started = false;
    void Tick()
    {
        if (!started)
        {
            start = std::chrono::steady_clock::now();
            started = true;
        }
    }
    double PerIteration(const benchmark::State& state) const
    {
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return state.iterations() ? seconds / (double)state.iterations() : 0;
    }
};

const char kKeyBase64[] = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="; // 32 bytes 0..31
const char kIdentity[] = "bench";

// Receiver that counts bytes and optionally echoes them.
struct BenchReceiver
{
    KemTransportReceiver base;
    KemTransportReceiverPlugIn table;
    std::mutex m;
    std::condition_variable cv;
    uint64_t received = 0;
    bool connected = false;
    bool echo = false;
    KemTransportConnection* accepted = nullptr;

    BenchReceiver()
    {
        KemTransportReceiverPlugInConstruct(&table, &New, &Complete, &Closed, &Data, nullptr);
        base.plugIn = &table;
    }
    static BenchReceiver* Self(KemTransportReceiver* r) { return reinterpret_cast<BenchReceiver*>(r); }
    static void* New(KemTransportReceiver* r, KemTransportSocket*, KemTransportConnection* c, KemTransport*)
    {
        BenchReceiver* self = Self(r);
        std::lock_guard<std::mutex> g(self->m);
        self->accepted = c;
        self->cv.notify_all();
        return self;
    }
    static void Complete(KemTransportReceiver* r, KemTransportConnection*, void*, bool success)
    {
        BenchReceiver* self = Self(r);
        std::lock_guard<std::mutex> g(self->m);
        self->connected = success;
        self->cv.notify_all();
    }
    static void Closed(KemTransportReceiver*, KemTransportConnection*, void*) {}
    static void Data(KemTransportReceiver* r, KemTransportConnection* c, void*, const uint8_t* data, uint32_t length,
                     uintptr_t, uintptr_t)
    {
        BenchReceiver* self = Self(r);
        if (self->echo)
            KemTransportConnectionSend(c, data, length);
        std::lock_guard<std::mutex> g(self->m);
        self->received += length;
        self->cv.notify_all();
    }
    void WaitFor(uint64_t total)
    {
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [&] { return received >= total; });
    }
};

bool SetKey(KemTransportAddress* address)
{
    KemString key, identity;
    KemStringConstructCStr(&key, kKeyBase64, KemAllocatorGetDefault());
    KemStringConstructCStr(&identity, kIdentity, KemAllocatorGetDefault());
    bool ok = KemCsTlsTransportAddressSetTlsPreSharedKey(address, &key, &identity, nullptr);
    KemStringDestruct(&key);
    KemStringDestruct(&identity);
    return ok;
}

// Client and server connection of the TLS transport over TCP on 127.0.0.1.
struct TransportPair
{
    KemSocketTimerLoop loop;
    KemTcpTransport tcp;
    KemCsTlsTransport tls;
    KemTransport* t = nullptr;
    BenchReceiver serverReceiver, clientReceiver;
    KemTransportSocket* listening = nullptr;
    KemTransportSocket* client = nullptr;
    KemTransportConnection* clientConnection = nullptr;
    bool ok = false;

    TransportPair()
    {
        KemCsTlsTransportInitialize();
        KemSocketTimerLoopConstructAndStart(&loop, "TLS bench loop", 0, KemAllocatorGetDefault());
        KemTcpTransportConstruct(&tcp, KemSocketTimerLoopGetSocketEngine(&loop), KemAllocatorGetDefault());
        KemCsTlsTransportConstruct(&tls, nullptr, KemTcpTransportGetTransport(&tcp), nullptr, KemAllocatorGetDefault());
        t = KemCsTlsTransportGetTransport(&tls);
        KemTransportAddress local;
        KemTransportAddressConstructFromString(&local, t, "127.0.0.1:0", 11);
        SetKey(&local);
        listening = KemTransportCreateSocket(t, &local);
        KemTransportAddressDestruct(&local);
        KemTransportAddressConstructDefault(&local, t);
        SetKey(&local);
        client = KemTransportCreateSocket(t, &local);
        KemTransportAddressDestruct(&local);
        if (!listening || !client || !KemTransportSocketStart(listening, &serverReceiver.base) ||
            !KemTransportSocketStart(client, &clientReceiver.base))
            return;
        KemTransportAddress bound;
        if (!KemTransportSocketGetLocalAddress(listening, &bound))
            return;
        std::string text =
            "127.0.0.1:" + std::to_string(KemCsTlsTransportAddressGetData(&bound)->lowerAddress.socketAddress.port);
        KemTransportAddressDestruct(&bound);
        KemTransportAddress remote;
        KemTransportAddressConstructFromString(&remote, t, text.c_str(), (uint32_t)text.size());
        uint32_t status = 0;
        clientConnection = KemTransportSocketCreateConnection(client, &remote, &clientReceiver, &status);
        KemTransportAddressDestruct(&remote);
        if (!clientConnection)
            return;
        std::unique_lock<std::mutex> g(clientReceiver.m);
        clientReceiver.cv.wait(g, [&] { return clientReceiver.connected; });
        std::unique_lock<std::mutex> s(serverReceiver.m);
        serverReceiver.cv.wait(s, [&] { return serverReceiver.accepted != nullptr; });
        ok = true;
    }
    ~TransportPair()
    {
        if (clientConnection)
            KemTransportSocketDestroyConnection(client, clientConnection);
        if (serverReceiver.accepted)
            KemTransportSocketDestroyConnection(listening, serverReceiver.accepted);
        for (KemTransportSocket* s : {listening, client})
            if (s)
            {
                KemTransportSocketStop(s);
                KemTransportDestroySocket(t, s);
            }
        KemCsTlsTransportDestruct(&tls);
        KemTcpTransportDestruct(&tcp);
        KemSocketTimerLoopDestruct(&loop);
        KemCsTlsTransportUninitialize();
    }
};

void BM_TlsTransportThroughput(benchmark::State& state)
{
    TransportPair pair;
    if (!pair.ok)
    {
        state.SkipWithError("TLS pair could not be set up");
        return;
    }
    std::string payload((size_t)state.range(0), 'x');
    uint64_t total = 0;
    LoopClock clock;
    for (auto _ : state)
    {
        clock.Tick();
        KemTransportConnectionSend(pair.clientConnection, payload.data(), (uint32_t)payload.size());
        total += payload.size();
        pair.serverReceiver.WaitFor(total);
    }
    const double reference = g_referenceTime[state.range(0)], time = clock.PerIteration(state);
    if (reference > 0 && time > 0)
        state.counters["vs_openssl_tcp"] = reference / time;
    state.SetBytesProcessed((int64_t)total);
}

void BM_TlsTransportRoundTrip(benchmark::State& state)
{
    TransportPair pair;
    if (!pair.ok)
    {
        state.SkipWithError("TLS pair could not be set up");
        return;
    }
    pair.serverReceiver.echo = true;
    std::string payload(64, 'p');
    uint64_t total = 0;
    for (auto _ : state)
    {
        KemTransportConnectionSend(pair.clientConnection, payload.data(), (uint32_t)payload.size());
        total += payload.size();
        pair.clientReceiver.WaitFor(total);
    }
}
BENCHMARK(BM_TlsTransportRoundTrip)->UseRealTime();

// ---- Reference: two OpenSSL sessions joined by memory buffers -------------------------------

unsigned int ReferenceServerPsk(SSL*, const char*, unsigned char* key, unsigned int size)
{
    if (size < 32)
        return 0;
    for (unsigned i = 0; i < 32; ++i)
        key[i] = (unsigned char)i;
    return 32;
}

unsigned int ReferenceClientPsk(SSL*, const char*, char* identity, unsigned int identitySize, unsigned char* key,
                                unsigned int size)
{
    if (size < 32 || identitySize < sizeof kIdentity)
        return 0;
    memcpy(identity, kIdentity, sizeof kIdentity);
    return ReferenceServerPsk(nullptr, nullptr, key, size);
}

struct ReferencePair
{
    SSL_CTX* ctx = nullptr;
    SSL* client = nullptr;
    SSL* server = nullptr;
    bool ok = false;

    ReferencePair()
    {
        ctx = SSL_CTX_new(TLS_method());
        SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
        SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
        SSL_CTX_set_cipher_list(ctx, "PSK+AES:!eNULL");
        SSL_CTX_set_options(ctx, SSL_OP_CIPHER_SERVER_PREFERENCE);
        client = SSL_new(ctx);
        server = SSL_new(ctx);
        SSL_set_psk_client_callback(client, &ReferenceClientPsk);
        SSL_set_psk_server_callback(server, &ReferenceServerPsk);
        SSL_set_bio(client, BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
        SSL_set_bio(server, BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
        SSL_set_connect_state(client);
        SSL_set_accept_state(server);
        for (int i = 0; i < 20 && !(SSL_is_init_finished(client) && SSL_is_init_finished(server)); ++i)
        {
            SSL_do_handshake(client);
            Move(client, server);
            SSL_do_handshake(server);
            Move(server, client);
        }
        ok = SSL_is_init_finished(client) && SSL_is_init_finished(server);
    }
    ~ReferencePair()
    {
        SSL_free(client);
        SSL_free(server);
        SSL_CTX_free(ctx);
    }
    // Hands what one side wrote to the other side.
    static void Move(SSL* from, SSL* to)
    {
        char* data = nullptr;
        long n = BIO_get_mem_data(SSL_get_wbio(from), &data);
        if (n > 0)
        {
            BIO_write(SSL_get_rbio(to), data, (int)n);
            (void)BIO_reset(SSL_get_wbio(from));
        }
    }
    static void Transfer(SSL* from, SSL* to, const std::string& payload, char* buffer, size_t size)
    {
        SSL_write(from, payload.data(), (int)payload.size());
        Move(from, to);
        size_t got = 0;
        while (got < payload.size())
        {
            int n = SSL_read(to, buffer, (int)size);
            if (n <= 0)
                break;
            got += (size_t)n;
        }
    }
};

void BM_OpenSslMemoryPairThroughput(benchmark::State& state)
{
    ReferencePair pair;
    if (!pair.ok)
    {
        state.SkipWithError("reference pair could not be set up");
        return;
    }
    std::string payload((size_t)state.range(0), 'x');
    char buffer[2048];
    for (auto _ : state)
        ReferencePair::Transfer(pair.client, pair.server, payload, buffer, sizeof buffer);
    state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}
BENCHMARK(BM_OpenSslMemoryPairThroughput)->Arg(1024)->Arg(16384)->Arg(65536);

void BM_OpenSslMemoryPairRoundTrip(benchmark::State& state)
{
    ReferencePair pair;
    if (!pair.ok)
    {
        state.SkipWithError("reference pair could not be set up");
        return;
    }
    std::string payload(64, 'p');
    char buffer[2048];
    for (auto _ : state)
    {
        ReferencePair::Transfer(pair.client, pair.server, payload, buffer, sizeof buffer);
        ReferencePair::Transfer(pair.server, pair.client, payload, buffer, sizeof buffer);
    }
}
BENCHMARK(BM_OpenSslMemoryPairRoundTrip);

} // namespace

namespace
{

// ---- Reference: an OpenSSL client and server over loopback TCP -----------------------------

struct ReferenceTcpPair
{
    ReferencePair keys; // the context and its key callbacks
    SSL* client = nullptr;
    SSL* server = nullptr;
    int clientFd = -1, serverFd = -1;
    std::thread reader;
    std::mutex m;
    std::condition_variable cv;
    uint64_t received = 0;
    bool ok = false;

    ReferenceTcpPair()
    {
        signal(SIGPIPE, SIG_IGN); // a failed set-up must not end the program
        int listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address;
        memset(&address, 0, sizeof address);
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener < 0 || bind(listener, (sockaddr*)&address, sizeof address) != 0 || listen(listener, 1) != 0 ||
            getsockname(listener, (sockaddr*)&address, &length) != 0)
        {
            if (listener >= 0)
                close(listener);
            return;
        }
        clientFd = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(clientFd, (sockaddr*)&address, sizeof address) != 0)
        {
            close(listener);
            return;
        }
        serverFd = accept(listener, nullptr, nullptr);
        close(listener);
        if (serverFd < 0)
            return;
        int one = 1;
        setsockopt(clientFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        setsockopt(serverFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        client = SSL_new(keys.ctx);
        server = SSL_new(keys.ctx);
        SSL_set_psk_client_callback(client, &ReferenceClientPsk);
        SSL_set_psk_server_callback(server, &ReferenceServerPsk);
        SSL_set_fd(client, clientFd);
        SSL_set_fd(server, serverFd);
        std::thread accepting([&] { SSL_accept(server); });
        bool connected = SSL_connect(client) == 1;
        accepting.join();
        if (!connected || !SSL_is_init_finished(server))
        {
            fprintf(stderr, "reference handshake failed: %s\n", ERR_error_string(ERR_get_error(), nullptr));
            return;
        }
        reader = std::thread([this] {
            char buffer[16384];
            for (;;)
            {
                int n = SSL_read(server, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                std::lock_guard<std::mutex> g(m);
                received += (uint64_t)n;
                cv.notify_all();
            }
        });
        ok = true;
    }
    ~ReferenceTcpPair()
    {
        if (clientFd >= 0)
            shutdown(clientFd, SHUT_RDWR);
        if (serverFd >= 0)
            shutdown(serverFd, SHUT_RDWR);
        if (reader.joinable())
            reader.join();
        if (client)
            SSL_free(client);
        if (server)
            SSL_free(server);
        if (clientFd >= 0)
            close(clientFd);
        if (serverFd >= 0)
            close(serverFd);
    }
    void WaitFor(uint64_t total)
    {
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [&] { return received >= total; });
    }
};

void BM_OpenSslTcpPairThroughput(benchmark::State& state)
{
    ReferenceTcpPair pair;
    if (!pair.ok)
    {
        state.SkipWithError("reference pair could not be set up");
        return;
    }
    std::string payload((size_t)state.range(0), 'x');
    uint64_t total = 0;
    LoopClock clock;
    for (auto _ : state)
    {
        clock.Tick();
        SSL_write(pair.client, payload.data(), (int)payload.size());
        total += payload.size();
        pair.WaitFor(total);
    }
    g_referenceTime[state.range(0)] = clock.PerIteration(state);
    state.SetBytesProcessed((int64_t)total);
}
// The reference first: the transport's throughput prints vs_openssl_tcp, its share of the
// reference's at the same size.
BENCHMARK(BM_OpenSslTcpPairThroughput)->Arg(1024)->Arg(16384)->Arg(65536)->UseRealTime();
BENCHMARK(BM_TlsTransportThroughput)->Arg(1024)->Arg(16384)->Arg(65536)->UseRealTime();

} // namespace
