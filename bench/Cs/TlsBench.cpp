// TLS data path: throughput and round-trip latency of the TLS transport (client and server
// in this process, over the TCP transport on loopback, one socket and timer loop), next to
// OpenSSL's own pair of sessions joined by memory buffers with the same pre-shared-key
// suite, which costs only the record encryption and no I/O, and next to a plain OpenSSL
// client and server over loopback TCP (blocking sockets, the server reading on a thread of
// its own), which is what the transport's throughput is held against.
//
// vs_openssl_tcp: the transport's throughput as a share of that plain pair's, message by
// message (each waits until the server holds all of it), at 1, 16 and 64 KiB; the aim is at
// least 0.9 at 64 KiB (printed as "aim"). Both pairs negotiate the same suite from the same
// pre-shared key (the row fails when they do not, and names it), carry the same bytes over
// loopback TCP with TCP_NODELAY, and count a message as arrived when the server's receiver
// has all of it. The transport sends from a socket loop thread (a write asked for on the
// caller's thread wakes the loop), where the plain pair writes on the caller's thread:
// small messages pay that hand-off, which is why the 1 and 16 KiB rows stay lower.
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
#include "bench/common/KemBenchTiming.h"

namespace
{

typedef KemBenchLoopClock LoopClock;

// The transport's form of the key, which ReferenceServerPsk writes out byte by byte for the
// OpenSSL pairs. Change the two together, or the pairs no longer run from the same key.
const char kKeyBase64[] = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="; // 32 bytes 0..31
const char kIdentity[] = "bench";

// Receiver that counts bytes and optionally echoes them.
struct BenchReceiver
{
    // Self casts the pointer the transport hands back straight to the receiver, so this has to
    // stay the first member.
    KemTransportReceiver base;
    KemTransportReceiverPlugIn table;
    std::mutex m;
    std::condition_variable cv;
    // A running total that is never reset, guarded by m. Waiters therefore compare it with the sum
    // of everything sent so far, not with the size of one message.
    uint64_t received = 0;
    bool connected = false;
    bool echo = false;
    // Set by New when the listening socket takes a connection. TransportPair waits for it and
    // later destroys the connection through it.
    KemTransportConnection* accepted = nullptr;

    BenchReceiver()
    {
        // base keeps a pointer to the table inside this same object, so the receiver has to stay
        // where it is while a socket uses it.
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
        // The echo goes out before the lock is taken, so the send never runs with m held. The flag
        // is read without the lock, so it has to be set before the first message is sent.
        if (self->echo)
            KemTransportConnectionSend(c, data, length);
        std::lock_guard<std::mutex> g(self->m);
        // Bytes are counted, not calls, because a message may arrive in several pieces. Each piece
        // wakes the waiter, which sleeps on until the total is reached.
        self->received += length;
        self->cv.notify_all();
    }
    void WaitFor(uint64_t total)
    {
        std::unique_lock<std::mutex> g(m);
        // The total is tested under the lock before sleeping, so data that arrived before this
        // call is not missed. There is no time limit: the call returns only once the bytes are
        // there.
        cv.wait(g, [&] { return received >= total; });
    }
};

bool SetKey(KemTransportAddress* address)
{
    KemString key, identity;
    KemStringConstructCStr(&key, kKeyBase64, KemAllocatorGetDefault());
    KemStringConstructCStr(&identity, kIdentity, KemAllocatorGetDefault());
    // The key belongs to the address, so this has to run before a socket is created from it. The
    // two strings are released whether or not the call succeeds.
    bool ok = KemCsTlsTransportAddressSetTlsPreSharedKey(address, &key, &identity, nullptr);
    KemStringDestruct(&key);
    KemStringDestruct(&identity);
    return ok;
}

// Client and server connection of the TLS transport over TCP on 127.0.0.1.
struct TransportPair
{
    // The loop drives the TCP transport and the TLS transport sits on top of that. They are built
    // in this order and taken down in the reverse one.
    KemSocketTimerLoop loop;
    KemTcpTransport tcp;
    KemCsTlsTransport tls;
    KemTransport* t = nullptr;
    // One receiver for each end, so that bytes going out and echoes coming back are counted apart.
    BenchReceiver serverReceiver, clientReceiver;
    KemTransportSocket* listening = nullptr;
    KemTransportSocket* client = nullptr;
    KemTransportConnection* clientConnection = nullptr;
    bool ok = false;
    // Has to grow in step with serverReceiver.received, since Send waits for the two to meet. It
    // also gives the byte count for the throughput.
    uint64_t sent = 0;

    // One message from the client, returned when the server has all of it.
    void Send(const std::string& payload)
    {
        // The payload stays with the caller, which is held here until the server has all of it, so
        // at most one message is under way at a time.
        KemTransportConnectionSend(clientConnection, payload.data(), (uint32_t)payload.size());
        sent += payload.size();
        serverReceiver.WaitFor(sent);
    }

    // Each early return leaves ok false and the object partly set up. The destructor still runs
    // then, so it tests each handle before using it.
    TransportPair()
    {
        KemCsTlsTransportInitialize();
        KemSocketTimerLoopConstructAndStart(&loop, "TLS bench loop", 0, KemAllocatorGetDefault());
        KemTcpTransportConstruct(&tcp, KemSocketTimerLoopGetSocketEngine(&loop), KemAllocatorGetDefault());
        KemCsTlsTransportConstruct(&tls, nullptr, KemTcpTransportGetTransport(&tcp), nullptr, KemAllocatorGetDefault());
        t = KemCsTlsTransportGetTransport(&tls);
        KemTransportAddress local;
        // Port 0 lets the system choose a free port, so runs do not collide. The 11 is the length
        // of the text without its terminator.
        KemTransportAddressConstructFromString(&local, t, "127.0.0.1:0", 11);
        SetKey(&local);
        listening = KemTransportCreateSocket(t, &local);
        KemTransportAddressDestruct(&local);
        KemTransportAddressConstructDefault(&local, t);
        SetKey(&local);
        client = KemTransportCreateSocket(t, &local);
        KemTransportAddressDestruct(&local);
        // The listener is started before the client, so it is ready when the connection is asked
        // for below.
        if (!listening || !client || !KemTransportSocketStart(listening, &serverReceiver.base) ||
            !KemTransportSocketStart(client, &clientReceiver.base))
            return;
        KemTransportAddress bound;
        // The port actually chosen is known only after the start. The TLS address wraps a TCP
        // address, and the port is read from that lower one.
        if (!KemTransportSocketGetLocalAddress(listening, &bound))
            return;
        std::string text =
            "127.0.0.1:" + std::to_string(KemCsTlsTransportAddressGetData(&bound)->lowerAddress.socketAddress.port);
        KemTransportAddressDestruct(&bound);
        KemTransportAddress remote;
        KemTransportAddressConstructFromString(&remote, t, text.c_str(), (uint32_t)text.size());
        uint32_t status = 0;
        // This only begins the connection. Its outcome arrives through the client receiver's
        // Complete callback, which the wait below depends on.
        clientConnection = KemTransportSocketCreateConnection(client, &remote, &clientReceiver, &status);
        KemTransportAddressDestruct(&remote);
        if (!clientConnection)
            return;
        std::unique_lock<std::mutex> g(clientReceiver.m);
        clientReceiver.cv.wait(g, [&] { return clientReceiver.connected; });
        std::unique_lock<std::mutex> s(serverReceiver.m);
        // The client's completion does not show that the server's New callback has run, and the
        // destructor needs the accepted connection. Both locks are released on return, before any
        // data flows.
        serverReceiver.cv.wait(s, [&] { return serverReceiver.accepted != nullptr; });
        ok = true;
    }
    ~TransportPair()
    {
        // Connections go first, each through the socket it belongs to, then the sockets, then the
        // transports from the top layer down. The loop goes last because the TCP transport uses
        // its socket engine.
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
    // The pair is set up before the timed loop, so the handshake is not part of the figure.
    TransportPair pair;
    if (!pair.ok)
    {
        state.SkipWithError("TLS pair could not be set up");
        return;
    }
    std::string payload((size_t)state.range(0), 'x');
    for (auto _ : state)
        pair.Send(payload);
    state.SetBytesProcessed((int64_t)pair.sent);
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
        // Send is not used here because it returns when the server has the message. The round trip
        // ends when the echo is back, so the client's own total is awaited: 64, then 128, then 192
        // bytes.
        total += payload.size();
        pair.clientReceiver.WaitFor(total);
    }
}
// Encryption and socket work happen on the loop's thread. The CPU time of the calling thread would
// leave them out, so wall time is used.
BENCHMARK(BM_TlsTransportRoundTrip)->UseRealTime();

// ---- Reference: two OpenSSL sessions joined by memory buffers -------------------------------

unsigned int ReferenceServerPsk(SSL*, const char*, unsigned char* key, unsigned int size)
{
    // A return of 0 tells OpenSSL that there is no key, and the handshake fails. Otherwise the
    // return value is the key's length in bytes.
    if (size < 32)
        return 0;
    for (unsigned i = 0; i < 32; ++i)
        key[i] = (unsigned char)i;
    return 32;
}

unsigned int ReferenceClientPsk(SSL*, const char*, char* identity, unsigned int identitySize, unsigned char* key,
                                unsigned int size)
{
    // OpenSSL expects the identity with its terminator, and sizeof counts it: 6 bytes for the five
    // letters. The key comes from the server's function, so the two sides cannot differ.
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
        // One context serves both ends, as TLS_method can act as client or server.
        ctx = SSL_CTX_new(TLS_method());
        SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
        SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
        // This list governs suites up to TLS 1.2 and has no effect on those of 1.3, which is why
        // the version is pinned above. It admits pre-shared-key suites with AES and rules out
        // those without encryption.
        SSL_CTX_set_cipher_list(ctx, "PSK+AES:!eNULL");
        SSL_CTX_set_options(ctx, SSL_OP_CIPHER_SERVER_PREFERENCE);
        client = SSL_new(ctx);
        server = SSL_new(ctx);
        // The callbacks are set on the sessions, not on the context, so any further session made
        // from ctx needs them set again.
        SSL_set_psk_client_callback(client, &ReferenceClientPsk);
        SSL_set_psk_server_callback(server, &ReferenceServerPsk);
        // Each session takes ownership of its two buffers, and SSL_free releases them. Nothing
        // links the sessions until Move copies bytes across.
        SSL_set_bio(client, BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
        SSL_set_bio(server, BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
        SSL_set_connect_state(client);
        SSL_set_accept_state(server);
        // A step that runs out of input returns an error, which is expected here, so results are
        // ignored and the state is tested instead. A full TLS 1.2 handshake needs three passes:
        // hellos, then keys and both finished messages, then the client reading the server's. The
        // limit of 20 ends a handshake that makes no progress.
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
        // This yields a pointer into the buffer, not a copy, so the bytes have to be written to
        // the other side before the reset below empties it.
        long n = BIO_get_mem_data(SSL_get_wbio(from), &data);
        if (n > 0)
        {
            BIO_write(SSL_get_rbio(to), data, (int)n);
            (void)BIO_reset(SSL_get_wbio(from));
        }
    }
    static void Transfer(SSL* from, SSL* to, const std::string& payload, char* buffer, size_t size)
    {
        // A memory buffer grows as needed, so a single write takes the whole payload and a single
        // Move carries all its records.
        SSL_write(from, payload.data(), (int)payload.size());
        Move(from, to);
        size_t got = 0;
        while (got < payload.size())
        {
            // A read returns at most one record's data and at most the buffer's size. With 2048
            // bytes, a 65536-byte payload takes 32 reads and a 1024-byte one takes a single read.
            int n = SSL_read(to, buffer, (int)size);
            // Without this exit a failed read would leave got short of the payload and the loop
            // would never end.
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
// All the work of this pair is done on the calling thread, so the default CPU time covers it.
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
    // Only its ctx is used here. As a member it is destroyed after the destructor's body has freed
    // the sessions made from it.
    ReferencePair keys; // the context and its key callbacks
    SSL* client = nullptr;
    SSL* server = nullptr;
    int clientFd = -1, serverFd = -1;
    std::thread reader;
    std::mutex m;
    std::condition_variable cv;
    uint64_t received = 0;
    bool ok = false;
    uint64_t sent = 0;

    // One message from the client, returned when the server has all of it.
    void Send(const std::string& payload)
    {
        // The socket blocks, so the write returns once the whole payload has been handed to the
        // system, not when the server has read it. Hence the wait.
        SSL_write(client, payload.data(), (int)payload.size());
        sent += payload.size();
        WaitFor(sent);
    }

    // As in TransportPair, ok stays false on each early return, and the destructor releases
    // whatever had been opened by then.
    ReferenceTcpPair()
    {
        signal(SIGPIPE, SIG_IGN); // a failed set-up must not end the program
        int listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address;
        memset(&address, 0, sizeof address);
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The cleared address has port 0, so bind picks a free one and getsockname writes it back
        // into address for the connect below. The calls have to run in this order.
        if (listener < 0 || bind(listener, (sockaddr*)&address, sizeof address) != 0 || listen(listener, 1) != 0 ||
            getsockname(listener, (sockaddr*)&address, &length) != 0)
        {
            if (listener >= 0)
                close(listener);
            return;
        }
        clientFd = socket(AF_INET, SOCK_STREAM, 0);
        // The system completes the connection from the listen queue before accept is called, so
        // one thread can do both ends in turn.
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
        // Without this, the last small segment of a message could be held back until earlier ones
        // are acknowledged, and each message here is waited for.
        setsockopt(clientFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        setsockopt(serverFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        client = SSL_new(keys.ctx);
        server = SSL_new(keys.ctx);
        SSL_set_psk_client_callback(client, &ReferenceClientPsk);
        SSL_set_psk_server_callback(server, &ReferenceServerPsk);
        // SSL_set_fd does not pass on ownership of the descriptor, so the destructor closes both
        // itself.
        SSL_set_fd(client, clientFd);
        SSL_set_fd(server, serverFd);
        // Both ends block during the handshake, each waiting for the other, so the server's side
        // needs a thread of its own.
        std::thread accepting([&] { SSL_accept(server); });
        bool connected = SSL_connect(client) == 1;
        accepting.join();
        // The result of SSL_accept is not kept, so the server's state is tested instead, after the
        // join has made it settled.
        if (!connected || !SSL_is_init_finished(server))
        {
            fprintf(stderr, "reference handshake failed: %s\n", ERR_error_string(ERR_get_error(), nullptr));
            return;
        }
        // From here on only this thread touches the server session, since OpenSSL sessions must
        // not be used by two threads at once. It is started last, so a failed set-up leaves no
        // thread to join.
        reader = std::thread([this] {
            // 16384 bytes is the most data a TLS record carries, so one read can empty a record. A
            // 65536-byte message takes at least four reads.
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
        // The shutdown ends the read that the reader thread is blocked in. Sessions are freed and
        // descriptors closed only after the join, while nothing uses them any more.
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
    for (auto _ : state)
        pair.Send(payload);
    state.SetBytesProcessed((int64_t)pair.sent);
}
// The reader thread does the decryption, so wall time is needed here as well.
BENCHMARK(BM_OpenSslTcpPairThroughput)->Arg(1024)->Arg(16384)->Arg(65536)->UseRealTime();
BENCHMARK(BM_TlsTransportThroughput)->Arg(1024)->Arg(16384)->Arg(65536)->UseRealTime();

// vs_openssl_tcp (see the top): from interleaved batches of about 2 MB, median and quartiles.
void BM_TlsTransportVsOpenSslTcp(benchmark::State& state)
{
    TransportPair ours;
    ReferenceTcpPair reference;
    if (!ours.ok || !reference.ok)
    {
        state.SkipWithError("pairs could not be set up");
        return;
    }
    // The connection handle is cast to the TLS transport's own connection type to reach its
    // OpenSSL session. The suites are compared because a different cipher would make the ratio one
    // of ciphers, not of transports.
    const char* oursSuite =
        SSL_get_cipher_name(reinterpret_cast<KemCsTlsTransportConnection*>(ours.clientConnection)->session);
    const char* theirSuite = SSL_get_cipher_name(reference.client);
    if (strcmp(oursSuite, theirSuite) != 0)
    {
        state.SkipWithError((std::string("the pairs negotiated different suites: ") + oursSuite + " and " +
                             theirSuite).c_str());
        return;
    }
    state.SetLabel(oursSuite);
    const std::string payload((size_t)state.range(0), 'x');
    // 2097152 bytes divided by the payload: 2048 messages at 1 KiB, 128 at 16 KiB and 32 at 64
    // KiB. Each size thus moves the same number of bytes in a batch.
    const int messages = (int)((2u << 20) / payload.size());
    // Works for both pairs because each has a Send that returns when the server holds the message.
    auto batch = [&](auto& pair) {
        return KemBenchSeconds([&] {
            for (int i = 0; i < messages; ++i)
                pair.Send(payload);
        });
    };
    KemBenchRatio ratio;
    for (auto _ : state)
        ratio = KemBenchInterleavedRatio(15, [&] { return batch(reference); }, [&] { return batch(ours); });
    KemBenchReportRatio(state, "vs_openssl_tcp", ratio, true);
    // The aim is only shown beside the result; nothing here tests the ratio against it.
    if (state.range(0) == 65536)
        state.counters["aim"] = 0.9;
}
// One iteration is enough, as the repetition lies in the 15 interleaved rounds. More would
// overwrite ratio and report the last one.
BENCHMARK(BM_TlsTransportVsOpenSslTcp)->Arg(1024)->Arg(16384)->Arg(65536)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
