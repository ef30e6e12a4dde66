/*
 * Runs the TLS transport over real loopback TCP and checks what its peers and receivers observe.
 * The fixture stacks a socket and timer loop, a TCP transport and the TLS transport on top. Its
 * helpers open sockets and connections and record them, so that tear-down can destroy them from
 * the top of the stack downwards. The far end is an openssl child process, a second socket of the
 * same transport, or an OpenSSL object driven by the test. Callbacks reach a TestPeer, and the
 * test thread waits on its recorded results before asserting. The expiry test builds its own
 * stack, because it needs a virtual clock.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <list>
#include <string>
#include <sys/socket.h>

#include "KemCsTlsTestSupport.h"
#include "Transport/testing/KemTransportTestPeer.h"
#include "Transport/testing/KemTransportTestSupport.h"
#include "Os/testing/KemTestAllocator.h"
#include "Os/testing/KemVirtualClock.h"
#include "Cs/transport/KemCsTlsCert.h"
#include "Cs/transport/KemCsTlsTransport.h"
#include "Transport/KemSocketTimerLoop.h"
#include "Transport/KemTcpTransport.h"

// Must point to a TestPki that was built successfully before a fixture test starts. SetUp copies
// the pointer into the fixture, while the static helpers ServerCertificate and TrustTestCa read
// the global directly because they have no fixture object.
extern TestPki* g_KemCsTlsTestPki;

namespace
{

const char kPskBase64[] = "AAECAwQFBgcICQoLDA0ODw=="; // bytes 0..15
// The sixteen bytes of kPskBase64 in the hexadecimal form that s_client takes after -psk.
// RawServerPsk produces the same bytes in a loop, so a change of the key has to be made in all
// three places or the handshakes stop matching.
const char kPskHex[] = "000102030405060708090a0b0c0d0e0f";

// Owns a KemString for the length of a scope. The overloaded operator& yields the address of the
// inner string, so that &cert can go straight into the setters that take a const KemString*.
// Helpers such as TrustTestCa let their Str die before the address is used to create a socket, so
// the tests depend on the setters keeping no pointer to it.
struct Str
{
    KemString s;
    explicit Str(const std::string& text) { KemStringConstructCStr(&s, text.c_str(), KemAllocatorGetDefault()); }
    ~Str() { KemStringDestruct(&s); }
    const KemString* operator&() const { return &s; }
};

// A blocking socket listening on 127.0.0.1 at a port of the system's choice (port set), or -1.
int ListenLoopback(uint16_t* port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    // Zero-initialised, so sin_port is 0 in the bind call and the system picks a free port. The
    // same structure is then overwritten by getsockname, which is how the chosen port becomes
    // known.
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    // The tests run in order and stop at the first failure, so bind is not tried on an invalid
    // descriptor. The backlog of one suffices because each test that listens here expects a single
    // client.
    if (fd < 0 || bind(fd, (sockaddr*)&at, sizeof at) != 0 || listen(fd, 1) != 0 ||
        getsockname(fd, (sockaddr*)&at, &length) != 0)
    {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    *port = ntohs(at.sin_port);
    return fd;
}

// A blocking socket connected to 127.0.0.1:port, or -1.
int ConnectLoopback(uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // When socket() itself fails, the condition is false and the function falls through to return
    // fd, which is then already -1.
    if (fd >= 0 && connect(fd, (sockaddr*)&to, sizeof to) != 0)
    {
        close(fd);
        return -1;
    }
    return fd;
}

// Declares the shared stack and the bookkeeping of the tests. A test creates sockets with Socket
// and connections with Connect, which register them for TearDown. Accepted connections arrive
// through the peer instead, so a test has to add them to connections itself unless a callback
// destroys them.
class KemCsTlsTransportTest : public ::testing::Test
{
protected:
    // Builds from the bottom up, since each layer takes a pointer to the one below: the loop
    // supplies the socket engine to the TCP transport and the timer service to the TLS transport,
    // and the TCP transport becomes the lower transport of the TLS one.
    void SetUp() override
    {
        pki = g_KemCsTlsTestPki;
        ASSERT_NE(KemSocketTimerLoopConstructAndStart(&loop, "TLS test Socket/Timer loop", 0, KemAllocatorGetDefault()),
                  nullptr);
        ASSERT_NE(KemTcpTransportConstruct(&tcp, KemSocketTimerLoopGetSocketEngine(&loop), KemAllocatorGetDefault()),
                  nullptr);
        // Of the three layers, this one alone gets the counting allocator. The block counts
        // checked in TearDown therefore speak about the TLS transport and not about the loop or
        // the TCP transport.
        ASSERT_NE(KemCsTlsTransportConstruct(&tls, nullptr, KemTcpTransportGetTransport(&tcp),
                                             KemSocketTimerLoopGetTimerService(&loop), alloc.get()),
                  nullptr);
        t = KemCsTlsTransportGetTransport(&tls);
    }
    // Takes the stack down in the reverse order of use: connections before the sockets they belong
    // to, sockets before their transport, and the loop last because the transports run on it. The
    // allocator is examined at the very end, when nothing is left that could still hold or release
    // a block.
    void TearDown() override
    {
        for (auto& p : connections)
            KemTransportSocketDestroyConnection(p.first, p.second);
        for (KemTransportSocket* s : sockets)
        {
            KemTransportSocketStop(s);
            KemTransportDestroySocket(t, s);
        }
        KemCsTlsTransportDestruct(&tls);
        KemTcpTransportDestruct(&tcp);
        KemSocketTimerLoopDestruct(&loop);
        EXPECT_EQ(alloc.LiveBlocks(), 0u);
        EXPECT_EQ(alloc.BadFrees(), 0u);
    }

    // A started TLS socket whose local address is set up by configure.
    template <class Configure>
    KemTransportSocket* Socket(const char* text, TestPeer* peer, Configure configure)
    {
        KemTransportAddress local;
        if (*text)
            EXPECT_NE(KemTransportAddressConstructFromString(&local, t, text, (uint32_t)strlen(text)), nullptr);
        else
            EXPECT_NE(KemTransportAddressConstructDefault(&local, t), nullptr); // outgoing connections only
        // Certificates, keys and cipher lists have to be in the address before the socket is
        // created from it. The address is destroyed right after that, so later changes to it could
        // not reach the socket.
        configure(&local);
        KemTransportSocket* s = KemTransportCreateSocket(t, &local);
        KemTransportAddressDestruct(&local);
        EXPECT_NE(s, nullptr);
        if (!s)
            return nullptr;
        EXPECT_TRUE(KemTransportSocketStart(s, peer->receiver()));
        sockets.push_back(s);
        return s;
    }
    // Finds the real port of a socket that was opened on port 0. The TLS address wraps a TCP
    // address, so the number is read from lowerAddress of the bound address, which the caller owns
    // and has to destruct.
    uint16_t PortOf(KemTransportSocket* s)
    {
        KemTransportAddress bound;
        EXPECT_TRUE(KemTransportSocketGetLocalAddress(s, &bound));
        uint16_t port = KemCsTlsTransportAddressGetData(&bound)->lowerAddress.socketAddress.port;
        KemTransportAddressDestruct(&bound);
        return port;
    }
    // Connects to 127.0.0.1:port with the given host name (verified when verify is set).
    KemTransportConnection* Connect(KemTransportSocket* s, TestPeer* peer, uint16_t port, const char* hostName,
                                    bool verify)
    {
        std::string text = "127.0.0.1:" + std::to_string(port);
        KemTransportAddress remote;
        EXPECT_NE(KemTransportAddressConstructFromString(&remote, t, text.c_str(), (uint32_t)text.size()), nullptr);
        EXPECT_TRUE(KemCsTlsTransportAddressSetHostName(KemCsTlsTransportAddressGetData(&remote), hostName,
                                                        (uint32_t)strlen(hostName), verify));
        uint32_t status = 0;
        KemTransportConnection* c = KemTransportSocketCreateConnection(s, &remote, peer, &status);
        KemTransportAddressDestruct(&remote);
        EXPECT_NE(c, nullptr);
        if (c)
        {
            // Creation merely starts the connection. Its outcome arrives later through the peer as
            // connectResults[c], 1 for success and 0 for failure, which is why the tests wait for
            // that entry before they look at it.
            EXPECT_EQ(status, (uint32_t)KemTransportConnectionConnecting);
            // From here on TearDown will destroy the connection. A test that destroys it earlier
            // has to call Forget as well, or it would be destroyed twice.
            connections.push_back({s, c});
        }
        return c;
    }
    // Drops the bookkeeping entry and leaves the connection itself alone. It belongs next to
    // KemTransportSocketDestroyConnection, and a connection that is not listed is simply ignored.
    void Forget(KemTransportConnection* c)
    {
        for (size_t i = 0; i < connections.size(); ++i)
            if (connections[i].second == c)
                connections.erase(connections.begin() + (long)i);
    }
    // Uses the encrypted key file together with the password TestPki::Build wrote it with, so the
    // certificate tests of the server role also go through key decryption. With requireClient set,
    // the client has to present a certificate, and the test CA given here is what it is checked
    // against.
    static void ServerCertificate(KemTransportAddress* a, bool requireClient = false)
    {
        Str cert(g_KemCsTlsTestPki->serverCert), key(g_KemCsTlsTestPki->serverKeyEncrypted), pass("secret pass"),
            ca(g_KemCsTlsTestPki->caCert);
        EXPECT_TRUE(KemCsTlsTransportAddressSetTlsInfo(a, &cert, &key, &pass, &ca, requireClient, false));
    }
    // Configures a client that presents no certificate of its own. Leaving out both certificate
    // and key is accepted, whereas a certificate without its key is refused, as
    // AddressSettersAndTextForms shows.
    static void TrustTestCa(KemTransportAddress* a)
    {
        Str ca(g_KemCsTlsTestPki->caCert);
        EXPECT_TRUE(KemCsTlsTransportAddressSetTlsInfo(a, nullptr, nullptr, nullptr, &ca, false, true));
    }
    // The defaults make two sockets configured with plain Psk(a) agree on key and identity. The
    // identity must also equal the one in RawServerPsk and RawClientPsk, since the hand-driven
    // peers talk to sockets set up here.
    static void Psk(KemTransportAddress* a, const char* identity = "kem-client", const char* hint = "kem-hint")
    {
        Str key(kPskBase64), id(identity), h(hint);
        EXPECT_TRUE(KemCsTlsTransportAddressSetTlsPreSharedKey(a, &key, &id, &h));
    }
    // Port 0 lets the server pick its port, which AcceptPort then reads from its output, and
    // -naccept 1 makes the process finish after one connection, so each connection needs a fresh
    // server. One key file fits the server, expired and unknown-authority certificates alike,
    // because TestPki::Build issues them all for the same key pair.
    std::vector<std::string> ServerArgs(const std::string& cert, bool sni)
    {
        std::vector<std::string> args = {"openssl", "s_server", "-accept", "127.0.0.1:0", "-tls1_2",
                                         "-cert",   cert,       "-key",    pki->serverKey, "-naccept", "1"};
        // Adds a second certificate for the name "server.test" and makes any other requested name
        // fatal. A client that sends a different server name then fails the handshake instead of
        // quietly getting the default certificate.
        if (sni)
            for (const std::string& a : {std::string("-servername"), std::string("server.test"),
                                         std::string("-servername_fatal"), std::string("-cert2"), cert,
                                         std::string("-key2"), pki->serverKey})
                args.push_back(a);
        return args;
    }

    // Receivers outlive the connections, which the fixture's tear-down destroys.
    TestPeer& NewPeer() { return peers.emplace_back(); }

    // A list, because NewPeer hands out references and sockets hold the receivers: adding a peer
    // to a list does not move the earlier ones, while a growing vector would. As a fixture member
    // it also lives through TearDown, when destroying connections and sockets may still touch the
    // receivers.
    std::list<TestPeer> peers;
    TestPki* pki = nullptr;
    KemTestAllocator alloc;
    KemSocketTimerLoop loop;
    KemTcpTransport tcp;
    KemCsTlsTransport tls;
    KemTransport* t = nullptr;
    std::vector<KemTransportSocket*> sockets;
    // Keeps the socket next to each connection because destroying a connection needs both.
    // Accepted connections are stored with the listening socket.
    std::vector<std::pair<KemTransportSocket*, KemTransportConnection*>> connections;
};

// ---- Addresses and construction ----------------------------------------------------------

TEST_F(KemCsTlsTransportTest, AddressSettersAndTextForms)
{
    KemTransportAddress a;
    ASSERT_NE(KemTransportAddressConstructFromString(&a, t, "[::1]:5061", 10), nullptr);
    KemCsTlsTransportAddressData* data = KemCsTlsTransportAddressGetData(&a);
    ASSERT_NE(data, nullptr);
    // The brackets stay part of the host name; only ":5061" is split off, and it ends up as the
    // port of the lower address.
    EXPECT_STREQ(KemStringGetCStr(&data->hostName), "[::1]");
    EXPECT_EQ(data->lowerAddress.socketAddress.port, 5061);
    char text[64];
    EXPECT_GT(KemTransportAddressGetAddressAsStr(&a, text, sizeof text), 0u);

    // A certificate without a private key fails and keeps the certificate.
    Str cert("c.pem"), key("k.pem");
    EXPECT_FALSE(KemCsTlsTransportAddressSetTlsInfo(&a, &cert, nullptr, nullptr, nullptr, false, false));
    EXPECT_STREQ(KemStringGetCStr(&data->certificate), "c.pem");
    // No authority list is fine: the system's store stands in.
    EXPECT_TRUE(KemCsTlsTransportAddressSetTlsInfo(&a, &cert, &key, nullptr, nullptr, true, true));
    EXPECT_EQ(data->requirePeerCertificate, 1);

    // Three outcomes of the key setter: text that is not base64 is refused, an empty key is
    // accepted and gives length 0, and kPskBase64 decodes to 16 bytes whose last one is 15.
    Str bad("not base64!"), empty(""), good(kPskBase64), id("me");
    EXPECT_FALSE(KemCsTlsTransportAddressSetTlsPreSharedKey(&a, &bad, &id, nullptr));
    EXPECT_TRUE(KemCsTlsTransportAddressSetTlsPreSharedKey(&a, &empty, &id, nullptr));
    EXPECT_EQ(data->preSharedKey.length, 0u);
    EXPECT_TRUE(KemCsTlsTransportAddressSetTlsPreSharedKey(&a, &good, &id, nullptr));
    EXPECT_EQ(data->preSharedKey.length, 16u);
    EXPECT_EQ(data->preSharedKey.data[15], 15);
    EXPECT_TRUE(KemCsTlsTransportAddressSetUseTls12Only(&a, true));
    EXPECT_TRUE(KemCsTlsTransportAddressEnableHostNameVerification(&a));

    // A copy carries everything.
    KemTransportAddress copy;
    ASSERT_NE(KemTransportAddressConstructCopy(&copy, &a), nullptr);
    KemCsTlsTransportAddressData* copied = KemCsTlsTransportAddressGetData(&copy);
    ASSERT_NE(copied, nullptr);
    EXPECT_STREQ(KemStringGetCStr(&copied->hostName), "[::1]");
    EXPECT_STREQ(KemStringGetCStr(&copied->privateKey), "k.pem");
    EXPECT_EQ(copied->preSharedKey.length, 16u);
    // The copy must have its own key bytes. If both addresses shared one buffer, destructing the
    // copy below would leave the original with a pointer to released memory.
    EXPECT_NE(copied->preSharedKey.data, data->preSharedKey.data);
    EXPECT_EQ(copied->verifyHostName, 1);
    EXPECT_EQ(copied->lowerAddress.socketAddress.port, 5061);
    KemTransportAddressDestruct(&copy);

    // Text without a port is a host name as a whole.
    KemTransportAddress named;
    ASSERT_NE(KemTransportAddressConstructFromString(&named, t, "127.0.0.1", 9), nullptr);
    EXPECT_STREQ(KemStringGetCStr(&KemCsTlsTransportAddressGetData(&named)->hostName), "127.0.0.1");
    KemTransportAddressDestruct(&named);

    // Addresses of another transport are refused.
    KemTransportAddress plain;
    // The address is well formed but was made by the TCP transport, so it carries no TLS data. The
    // setters and the socket creation have to notice this from the address itself before they
    // touch TLS fields.
    ASSERT_NE(KemTransportAddressConstructFromString(&plain, KemTcpTransportGetTransport(&tcp), "127.0.0.1:1", 11),
              nullptr);
    EXPECT_FALSE(KemCsTlsTransportAddressSetUseTls12Only(&plain, true));
    EXPECT_FALSE(KemCsTlsTransportAddressSetTlsCipherList(&plain, nullptr));
    EXPECT_FALSE(KemCsTlsTransportAddressEnableHostNameVerification(&plain));
    EXPECT_EQ(KemTransportCreateSocket(t, &plain), nullptr);
    KemTransportAddressDestruct(&plain);
    KemTransportAddressDestruct(&a);
}

TEST_F(KemCsTlsTransportTest, SocketCreationFailsOnUnreadableFiles)
{
    TestPeer& peer = NewPeer();
    KemTransportAddress a;
    ASSERT_NE(KemTransportAddressConstructFromString(&a, t, "127.0.0.1:0", 11), nullptr);
    Str cert(pki->serverCert), key(pki->serverKeyEncrypted), wrong("wrong pass"), missing(pki->dir + "/none.pem");
    // The setter succeeds even with a wrong password, since the files are not opened until the
    // socket is created. Errors in file contents therefore show up as a null socket and not as a
    // failed setter.
    ASSERT_TRUE(KemCsTlsTransportAddressSetTlsInfo(&a, &cert, &key, &wrong, nullptr, false, false));
    EXPECT_EQ(KemTransportCreateSocket(t, &a), nullptr); // the key does not open with this password
    ASSERT_TRUE(KemCsTlsTransportAddressSetTlsInfo(&a, &cert, &key, nullptr, &missing, false, false));
    EXPECT_EQ(KemTransportCreateSocket(t, &a), nullptr);
    Str none("NULL-SHA256");
    // Replaces the file settings of the cases above, so that socket creation succeeds this time
    // and the cipher list is what decides the result.
    ASSERT_TRUE(KemCsTlsTransportAddressSetTlsInfo(&a, nullptr, nullptr, nullptr, nullptr, false, false));
    ASSERT_TRUE(KemCsTlsTransportAddressSetTlsCipherList(&a, &none));
    // Only null encryption was asked for: nothing is left to offer, so no connection is made.
    KemTransportSocket* s = KemTransportCreateSocket(t, &a);
    ASSERT_NE(s, nullptr);
    sockets.push_back(s);
    ASSERT_TRUE(KemTransportSocketStart(s, peer.receiver()));
    KemTransportAddressDestruct(&a);
    KemTransportAddress remote;
    ASSERT_NE(KemTransportAddressConstructFromString(&remote, t, "127.0.0.1:9", 11), nullptr);
    // Starts from an arbitrary number, so the check after the call shows that a failed creation
    // still reports a status.
    uint32_t status = 7;
    EXPECT_EQ(KemTransportSocketCreateConnection(s, &remote, &peer, &status), nullptr);
    EXPECT_EQ(status, (uint32_t)KemTransportConnectionClosed);
    KemTransportAddressDestruct(&remote);
}

// Makes the n-th allocation fail, for n = 1, 2, 3 and so on, and expects no live block after each
// failed construction. If construction needed three allocations, rounds 1 to 3 would fail and
// round 4 would succeed, because its failure point is never reached; that success ends the loop.
TEST(KemCsTlsTransportConstruct, EveryAllocationFailureIsClean)
{
    KemTransport lower{nullptr};
    KemTransportPlugIn none{};
    lower.plugIn = &none;
    for (uint64_t n = 1;; ++n)
    {
        KemTestAllocator alloc;
        KemCsTlsTransport tls;
        alloc.FailAt(n);
        KemCsTlsTransport* made = KemCsTlsTransportConstruct(&tls, "TLS", &lower, nullptr, alloc.get());
        if (made)
        {
            KemCsTlsTransportDestruct(made);
            EXPECT_EQ(alloc.LiveBlocks(), 0u);
            break;
        }
        EXPECT_EQ(alloc.LiveBlocks(), 0u) << n;
        // Bounds the loop in case construction never succeeds. Round 19 may still fail but round
        // 20 may not, so a constructor that comes to need 20 or more allocations requires a higher
        // limit.
        ASSERT_LT(n, 20u);
    }
    KemCsTlsTransport tls;
    // A missing lower transport is refused. The null name and null timer service are not the
    // cause, as both are accepted elsewhere in these tests.
    EXPECT_EQ(KemCsTlsTransportConstruct(&tls, nullptr, nullptr, nullptr, KemAllocatorGetDefault()), nullptr);
}

// ---- Client role against openssl s_server -------------------------------------------------

TEST_F(KemCsTlsTransportTest, ClientVerifiesServerAndSendsQueuedDataFirstInOrder)
{
    TestProcess server;
    // Server name handling is switched on, so the handshake succeeds only if the client really
    // sends "server.test".
    ASSERT_TRUE(server.Start(ServerArgs(pki->serverCert, true)));
    uint16_t port = server.AcceptPort();
    ASSERT_NE(port, 0);

    TestPeer& peer = NewPeer();
    KemTransportSocket* s = Socket("", &peer, [](KemTransportAddress* a) {
        TrustTestCa(a);
        EXPECT_TRUE(KemCsTlsTransportAddressEnableHostNameVerification(a));
    });
    ASSERT_NE(s, nullptr);
    KemTransportConnection* c = Connect(s, &peer, port, "server.test", true);
    ASSERT_NE(c, nullptr);
    // Sent while the connection is still opening: queued and sent first, in order.
    EXPECT_TRUE(KemTransportConnectionSend(c, "first\n", 6));
    // Two buffers of one message, "sec" and "ond\n". They have to come out joined as "second\n"
    // between the two plain sends, which the search for one contiguous text further down verifies.
    KemTransportBuffer pieces[2] = {{"sec", 3}, {"ond\n", 4}};
    EXPECT_TRUE(KemTransportConnectionSendMsg(c, pieces, 2));
    ASSERT_TRUE(peer.WaitFor([&] { return peer.connectResults.count(c) > 0; }));
    ASSERT_EQ(peer.connectResults[c], 1);
    EXPECT_EQ(KemTransportConnectionGetStatus(c), (uint32_t)KemTransportConnectionConnected);
    EXPECT_TRUE(KemTransportConnectionSend(c, "third\n", 6));
    EXPECT_TRUE(server.WaitForOutput("first\nsecond\nthird\n"));
    EXPECT_NE(server.Output().find("server.test"), std::string::npos); // the server name arrived

    server.Write("pong\n");
    EXPECT_TRUE(peer.WaitFor([&] { return peer.data[c].find("pong\n") != std::string::npos; }));

    // Starts at -1, which differs from X509_V_OK, so the check shows that the call filled in a
    // result. The certificate returned with it belongs to the caller, who releases it with
    // KemCsTlsCertFree.
    long verify = -1;
    X509* certificate = KemCsTlsTransportConnectionGetPeerCertificate(c, &verify);
    ASSERT_NE(certificate, nullptr);
    EXPECT_EQ(verify, X509_V_OK);
    EXPECT_TRUE(KemCsTlsCertVerifyHostName(certificate, "server.test"));
    KemCsTlsCertFree(certificate);
    KemTransportAddress remote;
    ASSERT_TRUE(KemTransportConnectionGetRemoteAddress(c, &remote));
    EXPECT_EQ(KemCsTlsTransportAddressGetData(&remote)->lowerAddress.socketAddress.port, port);
    KemTransportAddressDestruct(&remote);

    server.Write("Q\n"); // the server closes with a close alert
    EXPECT_TRUE(peer.WaitFor([&] { return peer.closed.count(c) > 0; }));
    EXPECT_EQ(KemTransportConnectionGetStatus(c), (uint32_t)KemTransportConnectionClosed);
}

// Runs three handshakes that must fail on one client socket, each against its own server process.
// The expected verify result tells the two checks apart: a wrong host name still gives X509_V_OK,
// since that value describes the certificate chain and the name is compared separately, while the
// other two cases carry the chain error itself.
TEST_F(KemCsTlsTransportTest, ClientRefusesBadServerCertificates)
{
    struct Case
    {
        const char* name;
        std::string certificate;
        const char* hostName;
        long verifyResult;
    } cases[] = {
        {"wrong host name", pki->serverCert, "wrong.test", X509_V_OK},
        {"unknown authority", pki->unknownCaServerCert, "server.test", X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
        {"expired", pki->expiredCert, "server.test", X509_V_ERR_CERT_HAS_EXPIRED},
    };
    TestPeer& peer = NewPeer();
    KemTransportSocket* s = Socket("", &peer, [](KemTransportAddress* a) { TrustTestCa(a); });
    ASSERT_NE(s, nullptr);
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        TestProcess server;
        ASSERT_TRUE(server.Start(ServerArgs(k.certificate, false)));
        uint16_t port = server.AcceptPort();
        ASSERT_NE(port, 0);
        KemTransportConnection* c = Connect(s, &peer, port, k.hostName, true);
        ASSERT_NE(c, nullptr);
        // Queued while the handshake runs, or refused when it has already failed: either
        // way it must never reach the server.
        (void)KemTransportConnectionSend(c, "secret\n", 7);
        ASSERT_TRUE(peer.WaitFor([&] { return peer.connectResults.count(c) > 0; }));
        EXPECT_EQ(peer.connectResults[c], 0);
        EXPECT_EQ(KemTransportConnectionGetStatus(c), (uint32_t)KemTransportConnectionClosed);
        long verify = -1;
        X509* certificate = KemCsTlsTransportConnectionGetPeerCertificate(c, &verify);
        EXPECT_EQ(verify, k.verifyResult);
        KemCsTlsCertFree(certificate);
        EXPECT_FALSE(KemTransportConnectionSend(c, "more\n", 5));
        KemTransportSocketDestroyConnection(s, c);
        Forget(c);
        // The peer files its results by connection pointer, and the next connection may be
        // allocated at the same address. Without this, the result of the finished case could
        // satisfy the next wait before its handshake has run.
        peer.ForgetConnection(c);
        // The server is ended before its output is searched, so the search does not race with text
        // it is still printing.
        server.Stop();
        EXPECT_EQ(server.Output().find("secret"), std::string::npos); // queued data never went out
    }
}

TEST_F(KemCsTlsTransportTest, ClientVerifiesEvenWithoutConfiguredAuthorities)
{
    // No authority list and no flags: the system's store decides, and it does not know the test CA.
    TestProcess server;
    ASSERT_TRUE(server.Start(ServerArgs(pki->serverCert, false)));
    uint16_t port = server.AcceptPort();
    ASSERT_NE(port, 0);
    TestPeer& peer = NewPeer();
    KemTransportSocket* s = Socket("", &peer, [](KemTransportAddress*) {});
    ASSERT_NE(s, nullptr);
    // The false flag gives up the host name check alone. The chain is still verified, which is why
    // the result below is a failure although the server itself is in order.
    KemTransportConnection* c = Connect(s, &peer, port, "server.test", false);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(peer.WaitFor([&] { return peer.connectResults.count(c) > 0; }));
    EXPECT_EQ(peer.connectResults[c], 0);
}

// The authority argument can hold the certificates themselves instead of a path. Malformed lists
// are tried first and must fail at socket creation, then well-formed lists are judged by whether a
// handshake with the test server succeeds.
TEST_F(KemCsTlsTransportTest, AuthorityListGivenAsPemText)
{
    std::string caText, otherText;
    {
        std::ifstream ca(pki->caCert), other(pki->unknownCaServerCert);
        caText.assign(std::istreambuf_iterator<char>(ca), {});
        otherText.assign(std::istreambuf_iterator<char>(other), {});
    }
    // Calling rfind with position 0 tests for a prefix. The PEM text has to begin with this marker
    // for the cases below to exercise the text form of the list and not the file form.
    ASSERT_EQ(caText.rfind("-----BEGIN", 0), 0u);
    // Texts that must not make a socket: a list cut short would silently trust less, or nothing.
    for (const std::string& bad : {std::string("-----BEGIN CERTIFICATE-----\nnot base64\n"),
                                   caText + "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n",
                                   std::string("-----BEGIN")})
    {
        SCOPED_TRACE(bad);
        KemTransportAddress a;
        ASSERT_NE(KemTransportAddressConstructDefault(&a, t), nullptr);
        Str list(bad.c_str());
        // The setter takes the broken text without complaint, and the null socket that follows is
        // the actual check. In the second text a valid CA precedes the broken block, and the list
        // still has to be refused as a whole.
        ASSERT_TRUE(KemCsTlsTransportAddressSetTlsInfo(&a, nullptr, nullptr, nullptr, &list, false, true));
        EXPECT_EQ(KemTransportCreateSocket(t, &a), nullptr);
        KemTransportAddressDestruct(&a);
    }
    // The test CA's text, alone or after another certificate, trusts the server; a list without it does not.
    struct Case
    {
        // The filler certificate comes first in the joined list, so a reader that stops after one
        // certificate would miss the CA and fail that case.
        const char* name;
        std::string list;
        int result;
    } cases[] = {
        {"test authority", caText, 1},
        {"two certificates", otherText + caText, 1},
        {"other certificate only", otherText, 0},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        TestProcess server;
        ASSERT_TRUE(server.Start(ServerArgs(pki->serverCert, false)));
        uint16_t port = server.AcceptPort();
        ASSERT_NE(port, 0);
        TestPeer& peer = NewPeer();
        KemTransportSocket* s = Socket("", &peer, [&](KemTransportAddress* a) {
            Str list(k.list.c_str());
            EXPECT_TRUE(KemCsTlsTransportAddressSetTlsInfo(a, nullptr, nullptr, nullptr, &list, false, true));
        });
        ASSERT_NE(s, nullptr);
        KemTransportConnection* c = Connect(s, &peer, port, "server.test", true);
        ASSERT_NE(c, nullptr);
        ASSERT_TRUE(peer.WaitFor([&] { return peer.connectResults.count(c) > 0; }));
        EXPECT_EQ(peer.connectResults[c], k.result);
    }
}

// An authority file is parsed once and shared while its bytes stay the same: a file rewritten
// with other authorities between two sockets is read again, so the second trusts what the file
// holds now (and the first kept what it was made with).
TEST_F(KemCsTlsTransportTest, AuthorityFileIsReadAgainWhenItChanges)
{
    // The cases depend on their order, as each starts from the file the previous one left. The
    // results run 1, 1, 0, 1: first read, unchanged bytes, CA removed, CA back. Sockets of earlier
    // cases stay open until TearDown, so a parsed list may still be in use while the file changes
    // underneath it.
    std::string caText, otherText;
    {
        std::ifstream ca(pki->caCert), other(pki->unknownCaServerCert);
        caText.assign(std::istreambuf_iterator<char>(ca), {});
        otherText.assign(std::istreambuf_iterator<char>(other), {});
    }
    // A file of its own, because the tests share ca.pem and rewriting that one would change what
    // they trust.
    const std::string path = pki->caCert + ".bundle";
    struct Case
    {
        const char* name;
        std::string content;
        int result;
    } cases[] = {
        {"the test authority", otherText + caText, 1},
        {"the same file again", otherText + caText, 1},
        {"rewritten without it", otherText, 0},
        {"rewritten with it again", caText, 1},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        {
            // The inner scope closes the stream, so the new content is on disk before the socket
            // is created and reads it.
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out << k.content;
        }
        TestProcess server;
        ASSERT_TRUE(server.Start(ServerArgs(pki->serverCert, false)));
        uint16_t port = server.AcceptPort();
        ASSERT_NE(port, 0);
        TestPeer& peer = NewPeer();
        KemTransportSocket* s = Socket("", &peer, [&](KemTransportAddress* a) {
            Str list(path.c_str());
            EXPECT_TRUE(KemCsTlsTransportAddressSetTlsInfo(a, nullptr, nullptr, nullptr, &list, false, true));
        });
        ASSERT_NE(s, nullptr);
        KemTransportConnection* c = Connect(s, &peer, port, "server.test", true);
        ASSERT_NE(c, nullptr);
        ASSERT_TRUE(peer.WaitFor([&] { return peer.connectResults.count(c) > 0; }));
        EXPECT_EQ(peer.connectResults[c], k.result);
    }
    // A file without any certificate makes no socket, as before.
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << "no certificates here\n";
    }
    KemTransportAddress a;
    ASSERT_NE(KemTransportAddressConstructDefault(&a, t), nullptr);
    Str list(path.c_str());
    ASSERT_TRUE(KemCsTlsTransportAddressSetTlsInfo(&a, nullptr, nullptr, nullptr, &list, false, true));
    EXPECT_EQ(KemTransportCreateSocket(t, &a), nullptr);
    KemTransportAddressDestruct(&a);
    std::remove(path.c_str());
}

// A caller's cipher list that names anonymous suites must not get them: an anonymous
// server presents no certificate, so neither the chain nor the host name would be checked.
// The server offers an anonymous suite this machine's OpenSSL has: an OpenSSL built or
// configured without finite-field Diffie-Hellman has no ADH suites, only the ECDH ones.
TEST_F(KemCsTlsTransportTest, AnonymousSuitesOfAGivenCipherListAreNeverNegotiated)
{
    // Stays empty until a probe finds a suite. The probes ask for security level 0, because
    // OpenSSL leaves anonymous suites out at higher levels.
    std::string anonymous;
    for (const char* suite : {"ADH-AES256-GCM-SHA384", "AECDH-AES256-SHA"})
    {
        TestProcess probe;
        ASSERT_TRUE(probe.Start({"openssl", "ciphers", std::string(suite) + ":@SECLEVEL=0"}));
        // The list is judged after the process has ended, so that a partly printed line is not
        // mistaken for a missing suite. The leading colon added below lets a name at the very
        // start of the output match like one further in, and the line end makes sure the whole
        // name was printed.
        ASSERT_TRUE(probe.WaitForEnd());
        // It prints the suites it has of the list (after the TLS 1.3 ones) or an error.
        if ((":" + probe.Output()).find(":" + std::string(suite) + "\n") != std::string::npos)
        {
            anonymous = suite;
            break;
        }
    }
    if (anonymous.empty())
        GTEST_SKIP() << "this machine's OpenSSL has no anonymous TLS 1.2 suite to offer";
    TestProcess server;
    // The server has no certificate and offers the anonymous suite alone. The two sides therefore
    // share a suite only if the client kept it from its list, and then the handshake would succeed
    // without any certificate.
    ASSERT_TRUE(server.Start({"openssl", "s_server", "-accept", "127.0.0.1:0", "-tls1_2", "-nocert", "-cipher",
                              anonymous + ":@SECLEVEL=0", "-naccept", "1"}));
    uint16_t port = server.AcceptPort();
    ASSERT_NE(port, 0) << server.Output();
    TestPeer& peer = NewPeer();
    KemTransportSocket* s = Socket("", &peer, [&](KemTransportAddress* a) {
        TrustTestCa(a);
        EXPECT_TRUE(KemCsTlsTransportAddressEnableHostNameVerification(a));
        // The ECDHE suite gives the client something valid to offer. With nothing but refused
        // suites in the list, no connection would be created at all, as the NULL-SHA256 case
        // shows, and the handshake under test would never start.
        Str ciphers((anonymous + ":ECDHE-RSA-AES256-GCM-SHA384:@SECLEVEL=0").c_str());
        EXPECT_TRUE(KemCsTlsTransportAddressSetTlsCipherList(a, &ciphers));
    });
    ASSERT_NE(s, nullptr);
    KemTransportConnection* c = Connect(s, &peer, port, "server.test", true);
    ASSERT_NE(c, nullptr);
    (void)KemTransportConnectionSend(c, "secret\n", 7);
    ASSERT_TRUE(peer.WaitFor([&] { return peer.connectResults.count(c) > 0; }));
    EXPECT_EQ(peer.connectResults[c], 0);
    EXPECT_EQ(KemTransportConnectionGetStatus(c), (uint32_t)KemTransportConnectionClosed);
    server.Stop();
    EXPECT_EQ(server.Output().find("secret"), std::string::npos);
}

TEST_F(KemCsTlsTransportTest, SendDuringServerRenegotiationWaitsForDataThenGoesOut)
{
    // The server is played by the test on a blocking socket, so that it can hold its answer
    // while the client is inside a renegotiation.
    uint16_t port = 0;
    // The client can connect before accept is called, because the kernel completes the connection
    // from the listen queue. The handshake then runs with the client on the loop's thread and the
    // blocking server calls on the test thread.
    int listener = ListenLoopback(&port);
    ASSERT_GE(listener, 0);

    TestPeer& peer = NewPeer();
    KemTransportSocket* s = Socket("", &peer, [](KemTransportAddress* a) { TrustTestCa(a); });
    ASSERT_NE(s, nullptr);
    KemTransportConnection* c = Connect(s, &peer, port, "server.test", true);
    ASSERT_NE(c, nullptr);

    int fd = accept(listener, nullptr, nullptr);
    ASSERT_GE(fd, 0);
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    // Both limits pin TLS 1.2, since TLS 1.3 has no renegotiation.
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
    ASSERT_EQ(SSL_CTX_use_certificate_file(ctx, pki->serverCert.c_str(), SSL_FILETYPE_PEM), 1);
    ASSERT_EQ(SSL_CTX_use_PrivateKey_file(ctx, pki->serverKey.c_str(), SSL_FILETYPE_PEM), 1);
    SSL* server = SSL_new(ctx);
    SSL_set_fd(server, fd);
    ASSERT_EQ(SSL_accept(server), 1);
    ASSERT_TRUE(peer.WaitFor([&] { return peer.connectResults.count(c) > 0; }));
    ASSERT_EQ(peer.connectResults[c], 1);

    // Hello request out; the client's new hello back: the client now waits for the server.
    ASSERT_EQ(SSL_renegotiate(server), 1);
    ASSERT_EQ(SSL_do_handshake(server), 1);
    pollfd p{fd, POLLIN, 0};
    // Waits until the client's new hello is readable but does not read it. As long as it lies in
    // the socket, the server cannot answer and the client stays in the middle of the handshake,
    // which is the state the next sends need.
    ASSERT_EQ(poll(&p, 1, 30000), 1);
    ASSERT_TRUE(KemTransportConnectionSend(c, "after", 5)); // the library must read first: queued
    {
        // Looks inside the connection to prove that the data was queued and not written at once.
        // The lock is needed because the loop's thread works on the same queue, and the cast
        // relies on the generic connection being the start of the TLS one.
        auto* tc = reinterpret_cast<KemCsTlsTransportConnection*>(c);
        KemMutexGuard g(&tc->lock);
        EXPECT_NE(tc->queueHead, nullptr);
    }
    EXPECT_TRUE(KemTransportConnectionSend(c, " renegotiation", 14));

    // The server goes on; the client finishes the handshake and sends the queue in order.
    std::string received;
    char buffer[256];
    // The two sends add up to 5 + 14 = 19 bytes. SSL_read also carries the pending renegotiation
    // forward, so the first call answers the waiting hello before it returns application data, and
    // the data may arrive in several pieces.
    while (received.size() < 19)
    {
        int n = SSL_read(server, buffer, sizeof buffer);
        ASSERT_GT(n, 0);
        received.append(buffer, (size_t)n);
    }
    EXPECT_EQ(received, "after renegotiation");
    EXPECT_EQ(KemTransportConnectionGetStatus(c), (uint32_t)KemTransportConnectionConnected);
    // SSL_set_fd does not hand over the descriptor, so freeing the SSL object leaves the socket
    // open and it is closed separately.
    SSL_free(server);
    SSL_CTX_free(ctx);
    close(fd);
    close(listener);
}

// ---- Server role against openssl s_client --------------------------------------------------

TEST_F(KemCsTlsTransportTest, ServerAcceptsCertificateAndPreSharedKeyClients)
{
    // Runs the same exchange for three ways of authenticating, with a fresh peer, listening socket
    // and client process for each. Because the peer is new, accepted[0] is the connection of the
    // current case.
    struct Case
    {
        const char* name;
        bool psk;
        bool requireClient;
    } cases[] = {{"certificate", false, false}, {"client certificate", false, true}, {"pre-shared key", true, false}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        TestPeer& peer = NewPeer();
        KemTransportSocket* listening = Socket("127.0.0.1:0", &peer, [&](KemTransportAddress* a) {
            if (k.psk)
                Psk(a);
            else
                ServerCertificate(a, k.requireClient);
        });
        ASSERT_NE(listening, nullptr);
        uint16_t port = PortOf(listening);
        std::vector<std::string> args = {"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port),
                                         "-tls1_2"};
        // The PSK cipher filter keeps certificate suites out of the client's offer, so success
        // means the shared key was used. In the other branch -verify_return_error makes the client
        // give up on a certificate that does not verify.
        if (k.psk)
            for (const char* a : {"-psk", kPskHex, "-psk_identity", "kem-client", "-cipher", "PSK"})
                args.push_back(a);
        else
            for (const std::string& a :
                 {std::string("-CAfile"), pki->caCert, std::string("-verify_return_error"),
                  std::string("-servername"), std::string("server.test")})
                args.push_back(a);
        if (k.requireClient)
            for (const std::string& a : {std::string("-cert"), pki->clientCert, std::string("-key"), pki->clientKey})
                args.push_back(a);
        TestProcess client;
        ASSERT_TRUE(client.Start(args));
        ASSERT_TRUE(peer.WaitFor([&] { return !peer.accepted.empty(); }));
        KemTransportConnection* c = peer.accepted[0];
        // Registered at once, so that TearDown still destroys the connection if a later assertion
        // leaves the test early. The regular path destroys it below and forgets it again.
        connections.push_back({listening, c});
        if (k.requireClient)
        {
            long verify = -1;
            X509* certificate = KemCsTlsTransportConnectionGetPeerCertificate(c, &verify);
            ASSERT_NE(certificate, nullptr);
            EXPECT_EQ(verify, X509_V_OK);
            EXPECT_TRUE(KemCsTlsCertVerifyHostName(certificate, "client.test"));
            KemCsTlsCertFree(certificate);
        }
        client.Write("hello\n");
        EXPECT_TRUE(peer.WaitFor([&] { return peer.data[c] == "hello\n"; }));
        EXPECT_TRUE(KemTransportConnectionSend(c, "bye\n", 4));
        EXPECT_TRUE(client.WaitForOutput("bye\n"));
        if (k.psk)
            EXPECT_NE(client.Output().find("PSK"), std::string::npos);
        else
            EXPECT_NE(client.Output().find("Verify return code: 0 (ok)"), std::string::npos);
        KemTransportSocketDestroyConnection(listening, c);
        Forget(c);
        EXPECT_TRUE(client.WaitForEnd());
    }
}

TEST_F(KemCsTlsTransportTest, ServerClosesConnectionWhoseClientRenegotiates)
{
    TestPeer& peer = NewPeer();
    KemTransportSocket* listening = Socket("127.0.0.1:0", &peer, [](KemTransportAddress* a) { ServerCertificate(a); });
    ASSERT_NE(listening, nullptr);
    // The connection is deliberately absent from connections, since this callback destroys it and
    // TearDown must not do so again. Noting it in destroyed lets the peer count callbacks that
    // come afterwards.
    peer.onClosed = [&](KemTransportConnection* c) {
        // The application's answer to a close: destroy the connection inside the callback.
        KemTransportSocketDestroyConnection(listening, c);
        std::lock_guard<std::mutex> g(peer.cv.mutex());
        peer.destroyed.push_back(c);
    };
    TestProcess client;
    ASSERT_TRUE(client.Start({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(PortOf(listening)),
                              "-tls1_2", "-CAfile", pki->caCert}));
    ASSERT_TRUE(peer.WaitFor([&] { return !peer.accepted.empty(); }));
    KemTransportConnection* c = peer.accepted[0];
    client.Write("before\n");
    // Waiting for this data shows that the connection works before the "R" command asks s_client
    // to renegotiate, so the close that follows can be put down to the renegotiation.
    ASSERT_TRUE(peer.WaitFor([&] { return peer.data[c] == "before\n"; }));
    client.Write("R\n");
    ASSERT_TRUE(peer.WaitFor([&] { return peer.closed.count(c) > 0; }));
    EXPECT_TRUE(client.WaitForEnd()); // the client sees its connection go
    EXPECT_EQ(peer.callbacksAfterDestroy, 0);
}

// ---- Both ends in process -------------------------------------------------------------------

TEST_F(KemCsTlsTransportTest, PreSharedKeyBothEndsAndIdentityMismatch)
{
    TestPeer& serverPeer = NewPeer();
    TestPeer& clientPeer = NewPeer();
    KemTransportSocket* listening = Socket("127.0.0.1:0", &serverPeer, [](KemTransportAddress* a) { Psk(a); });
    ASSERT_NE(listening, nullptr);
    uint16_t port = PortOf(listening);
    KemTransportSocket* good = Socket("", &clientPeer, [](KemTransportAddress* a) { Psk(a); });
    // Same key as the server but another identity, so the refusal below rests on the identity.
    KemTransportSocket* bad = Socket("", &clientPeer, [](KemTransportAddress* a) { Psk(a, "stranger", ""); });
    ASSERT_TRUE(good && bad);

    KemTransportConnection* refused = Connect(bad, &clientPeer, port, "server.test", false);
    ASSERT_NE(refused, nullptr);
    ASSERT_TRUE(clientPeer.WaitFor([&] { return clientPeer.connectResults.count(refused) > 0; }));
    EXPECT_EQ(clientPeer.connectResults[refused], 0);

    KemTransportConnection* c = Connect(good, &clientPeer, port, "server.test", true);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(KemTransportConnectionSend(c, "early", 5));
    ASSERT_TRUE(clientPeer.WaitFor([&] { return clientPeer.connectResults.count(c) > 0; }));
    EXPECT_EQ(clientPeer.connectResults[c], 1); // no certificate: the name check does not apply
    // The refused client connected first, so a count of exactly one also shows that its connection
    // was never announced to the server's receiver.
    ASSERT_TRUE(serverPeer.WaitFor([&] { return serverPeer.accepted.size() == 1; }));
    KemTransportConnection* s = serverPeer.accepted[0];
    connections.push_back({listening, s});
    EXPECT_TRUE(serverPeer.WaitFor([&] { return serverPeer.data[s] == "early"; }));
}

TEST_F(KemCsTlsTransportTest, DestroyInsideDeliveryStopsIt)
{
    TestPeer& serverPeer = NewPeer();
    TestPeer& clientPeer = NewPeer();
    KemTransportSocket* listening = Socket("127.0.0.1:0", &serverPeer, [](KemTransportAddress* a) { Psk(a); });
    KemTransportSocket* client = Socket("", &clientPeer, [](KemTransportAddress* a) { Psk(a); });
    ASSERT_TRUE(listening && client);
    // Atomic because the callback increments it on the loop's thread while the test thread reads
    // it. The first call destroys the connection and later calls would just raise the count, so a
    // final value of 1 means that delivery stopped.
    std::atomic<int> pieces{0};
    serverPeer.onData = [&](KemTransportConnection* c, const uint8_t*, uint32_t) {
        if (pieces++ == 0)
        {
            {
                // The connection is marked as destroyed before the destroy call, so a callback
                // that slips through while it runs is counted too. The guard's scope ends first,
                // so the peer's mutex is not held during the destruction.
                std::lock_guard<std::mutex> g(serverPeer.cv.mutex());
                serverPeer.destroyed.push_back(c);
            }
            KemTransportSocketDestroyConnection(listening, c);
        }
    };
    KemTransportConnection* c = Connect(client, &clientPeer, PortOf(listening), "", false);
    ASSERT_NE(c, nullptr);
    // More records than one delivery holds: the first delivery destroys the connection.
    std::string big(4 * KEM_CS_TLS_RECEIVE_SIZE, 'x');
    EXPECT_TRUE(KemTransportConnectionSend(c, big.data(), (uint32_t)big.size()));
    ASSERT_TRUE(clientPeer.WaitFor([&] { return clientPeer.closed.count(c) > 0; }));
    EXPECT_EQ(pieces.load(), 1);
    EXPECT_EQ(serverPeer.callbacksAfterDestroy, 0);
}

// Bytes 0, 1, ... 250, 0, 1, ... from offset on: a shift or a lost piece shows.
std::string Pattern(size_t offset, size_t size)
{
    // Pattern(250, 3) gives 250, 0, 1. The period 251 does not divide the usual buffer sizes: a
    // displacement by 16384 bytes shifts the pattern by 69 and one by 65536 shifts it by 25, so a
    // swapped or dropped block cannot look right.
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = (char)((offset + i) % 251);
    return bytes;
}

TEST_F(KemCsTlsTransportTest, MessagesOfEverySizeArriveWholeAndInOrder)
{
    TestPeer& serverPeer = NewPeer();
    TestPeer& clientPeer = NewPeer();
    KemTransportSocket* listening = Socket("127.0.0.1:0", &serverPeer, [](KemTransportAddress* a) { Psk(a); });
    KemTransportSocket* client = Socket("", &clientPeer, [](KemTransportAddress* a) { Psk(a); });
    ASSERT_TRUE(listening && client);
    // Written by the callback on the loop's thread and read by the test, in both places under the
    // peer's mutex.
    uint32_t largestPiece = 0;
    serverPeer.onData = [&](KemTransportConnection*, const uint8_t*, uint32_t length) {
        std::lock_guard<std::mutex> g(serverPeer.cv.mutex());
        largestPiece = std::max(largestPiece, length);
    };
    KemTransportConnection* c = Connect(client, &clientPeer, PortOf(listening), "", false);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(clientPeer.WaitFor([&] { return clientPeer.connectResults.count(c) > 0; }));
    ASSERT_TRUE(serverPeer.WaitFor([&] { return serverPeer.accepted.size() == 1; }));
    KemTransportConnection* s = serverPeer.accepted[0];
    connections.push_back({listening, s});
    // Around the record size, the delivery size and the lower transport's read size.
    const size_t sizes[] = {1, 16383, 16384, 16385, 65535, 65536, 65537, 3 * 16384 + 7, 200000, 5};
    // Running offset of the stream. Each message continues the pattern where the one before ended,
    // for example the second starts at 1 and the third at 16384, so the concatenation must equal
    // one pattern of the total length, 494925 bytes.
    size_t total = 0;
    for (size_t size : sizes)
    {
        std::string message = Pattern(total, size);
        // The message is a local of the loop body and is gone after this round, so the send must
        // not depend on the caller's bytes once it has returned.
        ASSERT_TRUE(KemTransportConnectionSend(c, message.data(), (uint32_t)message.size()));
        total += size;
    }
    ASSERT_TRUE(serverPeer.WaitFor([&] { return serverPeer.data[s].size() >= total; }));
    // Compared inside EXPECT_TRUE, so a mismatch does not print two strings of almost half a
    // million bytes.
    EXPECT_TRUE(serverPeer.DataOf(s) == Pattern(0, total));
    std::lock_guard<std::mutex> g(serverPeer.cv.mutex());
    EXPECT_LE(largestPiece, KEM_CS_TLS_RECEIVE_SIZE);
}

// OpenSSL asks here for the key that belongs to an identity. The return value is the key length,
// and 0 refuses the client, which happens for an unknown identity or a buffer shorter than the 16
// bytes of the key.
unsigned int RawServerPsk(SSL*, const char* identity, unsigned char* key, unsigned int keySize)
{
    if (strcmp(identity, "kem-client") != 0 || keySize < 16)
        return 0;
    for (unsigned i = 0; i < 16; ++i)
        key[i] = (unsigned char)i;
    return 16;
}

// The client's counterpart: it supplies the identity and the key together and ignores the server's
// hint. The size of kIdentity is 11, ten characters and the terminating zero, which has to be
// copied because OpenSSL expects a terminated string. The key comes from RawServerPsk, so both
// roles hold the same one.
unsigned int RawClientPsk(SSL*, const char*, char* identity, unsigned int identitySize, unsigned char* key,
                          unsigned int keySize)
{
    static const char kIdentity[] = "kem-client";
    if (identitySize < sizeof kIdentity)
        return 0;
    memcpy(identity, kIdentity, sizeof kIdentity);
    return RawServerPsk(nullptr, kIdentity, key, keySize);
}

// A pre-shared-key peer played by the test on a blocking loopback socket, whose library
// reads and writes memory buffers: the test decides how its bytes are cut into sends.
struct RawPskPeer
{
    // Owned from construction on and closed by the destructor, so a test must not close a socket
    // it has passed in.
    int fd = -1;
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;
    // Bytes from the network are written into this buffer for the library to read, and what the
    // library wants to send collects in the other one. SSL_set_bio passes both to the SSL object,
    // so SSL_free releases them and the destructor does not free them itself.
    BIO* in = nullptr;
    BIO* out = nullptr;

    RawPskPeer(int socketFd, bool server) : fd(socketFd)
    {
        timeval limit{30, 0}; // a hang becomes a failure
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ctx = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
        SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
        SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
        SSL_CTX_set_cipher_list(ctx, "PSK+AES");
        if (server)
            SSL_CTX_set_psk_server_callback(ctx, &RawServerPsk);
        else
            SSL_CTX_set_psk_client_callback(ctx, &RawClientPsk);
        ssl = SSL_new(ctx);
        in = BIO_new(BIO_s_mem());
        out = BIO_new(BIO_s_mem());
        SSL_set_bio(ssl, in, out);
        if (server)
            SSL_set_accept_state(ssl);
        else
            SSL_set_connect_state(ssl);
    }
    ~RawPskPeer()
    {
        SSL_free(ssl);
        SSL_CTX_free(ctx);
        close(fd);
    }
    // What the library wrote and nobody sent yet.
    std::string Take()
    {
        // BIO_get_mem_data points into the buffer's own memory, so the bytes are copied before
        // BIO_reset discards them. Reversing the two steps would lose the data.
        char* bytes = nullptr;
        long length = BIO_get_mem_data(out, &bytes);
        std::string taken(bytes, (size_t)std::max(length, 0L));
        (void)BIO_reset(out);
        return taken;
    }
    // True when the system took all the bytes in one call; a short send counts as a failure. An
    // empty string sends nothing and gives true, which Handshake relies on.
    bool Send(const std::string& bytes) { return send(fd, bytes.data(), bytes.size(), 0) == (ssize_t)bytes.size(); }
    // Runs the handshake; its last flight stays unsent when keepLast is set.
    bool Handshake(bool keepLast = false)
    {
        // Each round lets the library go as far as it can, sends what it produced and blocks for
        // more input. A message that arrives in parts just costs another round, and 20 rounds
        // bound the loop.
        for (int step = 0; step < 20; ++step)
        {
            int result = SSL_do_handshake(ssl);
            // A TLS 1.2 client finishes by reading the server's last message and has nothing left
            // to send, so Take returns an empty string here. A server finishes by writing its last
            // message, and with keepLast that message stays in the buffer for the next Take to
            // return together with later data.
            if (result == 1)
                return keepLast || Send(Take());
            if (SSL_get_error(ssl, result) != SSL_ERROR_WANT_READ || !Send(Take()))
                return false;
            char buffer[16384];
            ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return false;
            BIO_write(in, buffer, (int)n);
        }
        return false;
    }
};

TEST_F(KemCsTlsTransportTest, DataBeforeThePeersCloseAlertIsDeliveredFirst)
{
    TestPeer& peer = NewPeer();
    KemTransportSocket* listening = Socket("127.0.0.1:0", &peer, [](KemTransportAddress* a) { Psk(a); });
    ASSERT_NE(listening, nullptr);
    // Records how many bytes had been delivered when the close was reported. Checking the total at
    // the end would not be enough, because data handed over after the close would satisfy it as
    // well.
    size_t atClose = 0;
    bool closeSeen = false;
    peer.onClosed = [&](KemTransportConnection* c) {
        std::lock_guard<std::mutex> g(peer.cv.mutex());
        atClose = peer.data[c].size();
        closeSeen = true;
    };
    int fd = ConnectLoopback(PortOf(listening));
    ASSERT_GE(fd, 0);
    RawPskPeer client(fd, false);
    ASSERT_TRUE(client.Handshake());
    ASSERT_TRUE(peer.WaitFor([&] { return !peer.accepted.empty(); }));
    KemTransportConnection* c = peer.accepted[0];
    connections.push_back({listening, c});

    // Three records and the close alert, written in one piece: they arrive together.
    const std::string message = Pattern(0, 3 * 16384 - 100);
    ASSERT_EQ(SSL_write(client.ssl, message.data(), (int)message.size()), (int)message.size());
    SSL_shutdown(client.ssl);
    ASSERT_TRUE(client.Send(client.Take()));

    ASSERT_TRUE(peer.WaitFor([&] { return closeSeen; }));
    EXPECT_TRUE(peer.DataOf(c) == message);
    std::lock_guard<std::mutex> g(peer.cv.mutex());
    EXPECT_EQ(atClose, message.size());
}

TEST_F(KemCsTlsTransportTest, RecordsCutAcrossArrivalsAreJoined)
{
    TestPeer& peer = NewPeer();
    KemTransportSocket* listening = Socket("127.0.0.1:0", &peer, [](KemTransportAddress* a) { Psk(a); });
    ASSERT_NE(listening, nullptr);
    int fd = ConnectLoopback(PortOf(listening));
    ASSERT_GE(fd, 0);
    int one = 1;
    // Turns off the delay of small segments. Otherwise the system could hold back the tiny pieces
    // below while earlier ones are unacknowledged.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    RawPskPeer client(fd, false);
    ASSERT_TRUE(client.Handshake());
    ASSERT_TRUE(peer.WaitFor([&] { return !peer.accepted.empty(); }));
    KemTransportConnection* c = peer.accepted[0];
    connections.push_back({listening, c});
    auto* tc = reinterpret_cast<KemCsTlsTransportConnection*>(c);
    // Counts the bytes the server's TLS side has taken from its wire buffer, under the
    // connection's lock because the loop's thread reads there. The tests use the growth of this
    // number as proof that a piece has been consumed.
    auto readByServer = [&] {
        KemMutexGuard g(&tc->lock);
        return BIO_number_read(tc->wire);
    };
    ASSERT_TRUE(KemTestWaitUntil([&] { return SSL_is_init_finished(client.ssl) && readByServer() > 0; }));

    // Two records; each cut is its own arrival, since the server reads it all before the next.
    const std::string message = Pattern(0, 16384 + 5000);
    ASSERT_EQ(SSL_write(client.ssl, message.data(), (int)message.size()), (int)message.size());
    const std::string wire = client.Take();
    // The first three cuts, 1 + 2 + 2, complete the five-byte header of the first record and the
    // next one adds a single byte of its body. The running positions are 1, 3, 5, 6, 106, 16106,
    // 16406, 16411, 16414 and 16454, the last ones close to the end of the first record.
    const size_t cuts[] = {1, 2, 2, 1, 100, 16000, 300, 5, 3, 40}; // inside, at and past headers
    // The counter already includes the handshake, so progress is measured from this point.
    uint64_t base = readByServer();
    size_t at = 0;
    for (size_t cut : cuts)
    {
        ASSERT_TRUE(client.Send(wire.substr(at, cut)));
        at += cut;
        ASSERT_TRUE(KemTestWaitUntil([&] { return readByServer() == base + at; })) << "after " << at;
    }
    // The cuts must leave a remainder. At 16454 bytes they do, since the message alone has 21384;
    // after changing either number this has to hold again.
    ASSERT_LT(at, wire.size());
    ASSERT_TRUE(client.Send(wire.substr(at)));
    ASSERT_TRUE(peer.WaitFor([&] { return peer.data[c].size() >= message.size(); }));
    EXPECT_TRUE(peer.DataOf(c) == message);
}

TEST_F(KemCsTlsTransportTest, DataArrivingWithTheServersLastHandshakeMessageIsDelivered)
{
    uint16_t port = 0;
    int listener = ListenLoopback(&port);
    ASSERT_GE(listener, 0);

    TestPeer& peer = NewPeer();
    // Set when data arrives for a connection whose connect result is already recorded. Callback
    // and test both use it under the peer's mutex.
    bool completeBeforeData = false;
    peer.onData = [&](KemTransportConnection* c, const uint8_t*, uint32_t) {
        std::lock_guard<std::mutex> g(peer.cv.mutex());
        completeBeforeData = completeBeforeData || peer.connectResults.count(c) > 0;
    };
    KemTransportSocket* s = Socket("", &peer, [](KemTransportAddress* a) { Psk(a); });
    ASSERT_NE(s, nullptr);
    KemTransportConnection* c = Connect(s, &peer, port, "", false);
    ASSERT_NE(c, nullptr);
    int fd = accept(listener, nullptr, nullptr);
    close(listener);
    ASSERT_GE(fd, 0);
    RawPskPeer server(fd, true);
    // The handshake is complete for the server, but its last message is still in the memory
    // buffer, so the client is still waiting. The 20000 bytes written next form records of 16384
    // and 3616 bytes behind it.
    ASSERT_TRUE(server.Handshake(true));
    // The server's Finished and two records behind it leave in one piece.
    const std::string message = Pattern(0, 20000);
    ASSERT_EQ(SSL_write(server.ssl, message.data(), (int)message.size()), (int)message.size());
    ASSERT_TRUE(server.Send(server.Take()));
    ASSERT_TRUE(peer.WaitFor([&] { return peer.data[c].size() >= message.size(); }));
    EXPECT_TRUE(peer.DataOf(c) == message);
    std::lock_guard<std::mutex> g(peer.cv.mutex());
    EXPECT_EQ(peer.connectResults[c], 1);
    EXPECT_TRUE(completeBeforeData);
}

TEST_F(KemCsTlsTransportTest, ShutDownActsOnlyWhenEstablishedAndThePeerSeesTheClose)
{
    TestPeer& serverPeer = NewPeer();
    TestPeer& clientPeer = NewPeer();
    KemTransportSocket* listening = Socket("127.0.0.1:0", &serverPeer, [](KemTransportAddress* a) { Psk(a); });
    KemTransportSocket* client = Socket("", &clientPeer, [](KemTransportAddress* a) { Psk(a); });
    ASSERT_TRUE(listening && client);
    KemTransportConnection* c = Connect(client, &clientPeer, PortOf(listening), "", false);
    ASSERT_NE(c, nullptr);
    // The assertions below also show that this early call leaves no trace: the connection still
    // gets established, and the second call is the one that closes it.
    KemTransportConnectionShutDown(c); // still opening: nothing happens
    ASSERT_TRUE(clientPeer.WaitFor([&] { return clientPeer.connectResults.count(c) > 0; }));
    ASSERT_EQ(clientPeer.connectResults[c], 1);
    ASSERT_TRUE(serverPeer.WaitFor([&] { return serverPeer.accepted.size() == 1; }));
    KemTransportConnection* s = serverPeer.accepted[0];
    connections.push_back({listening, s});
    KemTransportConnectionShutDown(c);
    EXPECT_TRUE(serverPeer.WaitFor([&] { return serverPeer.closed.count(s) > 0; }));
    EXPECT_EQ(KemTransportConnectionGetStatus(s), (uint32_t)KemTransportConnectionClosed);
}

// ---- Accept-list expiry in virtual time -----------------------------------------------------

class KemCsTlsTransportExpiry : public ::testing::TestWithParam<bool>
{
};

// With a timer manager (true) a silent incoming connection is closed ten seconds after its
// creation; with or without one, destroying the socket closes it.
TEST_P(KemCsTlsTransportExpiry, SilentIncomingConnectionIsClosed)
{
    bool expire = GetParam();
    // Time for the timers moves only when the test advances the clock, so ten seconds of waiting
    // cost none.
    KemVirtualClock clock{KemVirtualClock::RealNow()}; // packets arrive through real sockets
    KemTimerManager timers;
    ASSERT_NE(KemTimerManagerConstruct(&timers, 4, 1, KemAllocatorGetDefault()), nullptr);
    // The loop's thread runs the transports, which start timers on the clock and report to the
    // peer: each goes before what it uses, also when an assertion returns early.
    KemStopFirst dropTimers([&] { KemTimerManagerDestruct(&timers); });
    KemTimerManagerSetClock(&timers, clock.clock());
    KemSocketTimerLoop loop;
    ASSERT_NE(KemSocketTimerLoopConstructAndStart(&loop, "TLS expiry loop", 0, KemAllocatorGetDefault()), nullptr);
    KemStopFirst dropLoop([&] { KemSocketTimerLoopDestruct(&loop); });
    KemTcpTransport tcp;
    ASSERT_NE(KemTcpTransportConstruct(&tcp, KemSocketTimerLoopGetSocketEngine(&loop), KemAllocatorGetDefault()),
              nullptr);
    KemStopFirst dropTcp([&] { KemTcpTransportDestruct(&tcp); });
    KemCsTlsTransport tls;
    ASSERT_NE(KemCsTlsTransportConstruct(&tls, "TLS", KemTcpTransportGetTransport(&tcp), expire ? &timers : nullptr,
                                         KemAllocatorGetDefault()),
              nullptr);
    // The guards run in reverse order of declaration: socket, TLS transport, TCP transport, loop
    // and finally the timer manager. A new object has to be declared after those it uses to keep
    // this order.
    KemStopFirst dropTls([&] { KemCsTlsTransportDestruct(&tls); });
    KemTransport* t = KemCsTlsTransportGetTransport(&tls);
    TestPeer peer;
    KemTransportAddress local;
    ASSERT_NE(KemTransportAddressConstructFromString(&local, t, "127.0.0.1:0", 11), nullptr);
    Str key(kPskBase64), id("kem-client");
    ASSERT_TRUE(KemCsTlsTransportAddressSetTlsPreSharedKey(&local, &key, &id, nullptr));
    KemTransportSocket* s = KemTransportCreateSocket(t, &local);
    KemTransportAddressDestruct(&local);
    ASSERT_NE(s, nullptr);
    KemStopFirst dropSocket([&] {
        KemTransportSocketStop(s);
        KemTransportDestroySocket(t, s);
    });
    ASSERT_TRUE(KemTransportSocketStart(s, peer.receiver()));
    KemTransportAddress bound;
    ASSERT_TRUE(KemTransportSocketGetLocalAddress(s, &bound));
    uint16_t port = KemCsTlsTransportAddressGetData(&bound)->lowerAddress.socketAddress.port;
    KemTransportAddressDestruct(&bound);

    // A client that connects and never says hello.
    int raw = ConnectLoopback(port);
    ASSERT_GE(raw, 0);
    // The accept list is circular with the transport's own node as its head, so it is empty when
    // the head's next pointer leads back to itself.
    auto inList = [&] {
        KemMutexGuard g(&tls.lock);
        return tls.acceptList.next != &tls.acceptList;
    };
    // One byte of a record header: once the server has read it, the connection is fully
    // announced to TCP and waits in the accept list.
    ASSERT_EQ(send(raw, "\x16", 1, 0), 1);
    ASSERT_TRUE(KemTestWaitUntil([&] {
        // Takes the transport's lock before the connection's, and keeps the first so that the
        // connection cannot leave the list while its counter is read. The empty check comes first
        // because the head node stands for no connection.
        KemMutexGuard g(&tls.lock);
        if (tls.acceptList.next == &tls.acceptList)
            return false;
        KemCsTlsTransportConnection* c = tls.acceptList.next->connection;
        KemMutexGuard cg(&c->lock);
        return BIO_number_read(c->wire) > 0;
    }));
    clock.AdvanceAndExecute(&timers, 5 * KEM_TIME_NS_PER_S);
    EXPECT_TRUE(inList()); // five seconds old: kept
    // The clock now stands 15 seconds after the connection was made, past the limit of ten. With a
    // timer manager the entry is gone, and without one it is still there.
    clock.AdvanceAndExecute(&timers, 10 * KEM_TIME_NS_PER_S);
    EXPECT_EQ(inList(), !expire);
    if (!expire)
    {
        // Runs the guard early, because without timers it is the destruction of the socket that
        // has to close the waiting connection.
        dropSocket.Run();
        EXPECT_FALSE(inList());
    }
    char byte;
    EXPECT_EQ(recv(raw, &byte, 1, 0), 0); // closed by the server, without any callback
    EXPECT_TRUE(peer.accepted.empty());
    close(raw);
}

INSTANTIATE_TEST_SUITE_P(TimerManager, KemCsTlsTransportExpiry, ::testing::Bool());

} // namespace
