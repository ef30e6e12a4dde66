/*
 * Drives a protocol stack through loopback sockets, hand-fed datagrams and a fake stream
 * transport, and checks how it treats remotes, connections, broken input, logging and teardown.
 * The fixture joins a socket and timer loop, a TCP and a UDP transport and the stack, and its
 * request handler counts requests so that tests can wait on the number. Datagrams are pushed into
 * the stack on the test thread, while TCP bytes pass through the kernel to the loop thread, so the
 * TCP tests poll for results. Expiry follows a virtual clock that tests move by hand. The last
 * test builds its own stack on a transport whose connection destruction blocks until it is
 * released.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

#include "Os/KemConsoleLogListener.h"
#include "Os/testing/KemTestWait.h"
#include "Os/testing/KemVirtualClock.h"
#include "ProtocolStack/KemPacketEnvelope.h"
#include "ProtocolStack/KemProtocolStack.h"
#include "ProtocolStack/KemProtocolStackInternal.h"
#include "ProtocolStack/KemRemoteEntity.h"
#include "ProtocolStack/KemStackConnection.h"
#include "Transport/KemSocketTimerLoop.h"
#include "Transport/KemTcpTransport.h"
#include "Transport/KemUdpTransport.h"
#include "ProtocolStack/KemProtocolLogMask.h"
#include "Xml/testing/KemLogSecretWatch.h"

namespace
{

// Builds a whole packet holding one request with an empty command list. src goes into the
// attribute as it stands, so it must hold no quotes, ampersands or angle brackets; id becomes the
// transactionId that tells requests of one sender apart.
std::string PacketWithRequest(const std::string& src, uint32_t id)
{
    return "<packet srcUri=\"" + src + "\" dstUri=\"scip:me\" version=\"2\"><request transactionId=\"" +
           std::to_string(id) + "\"><commands version=\"1\"/></request></packet>";
}

// Frames a payload as one chunk for the stream transport: two marker bytes, a zero byte, a flag
// that is 1 while more chunks follow and 0 on the last, then the payload length in bytes 4 to 7,
// high byte first. A packet may be spread over many chunks, and the flag alone marks its end.
std::string Chunk(const std::string& payload, bool last)
{
    std::string h(8, '\0');
    h[0] = 0x4B;
    h[1] = 0x45;
    h[3] = last ? 0 : 1;
    const uint32_t n = (uint32_t)payload.size();
    // Each cast keeps the low eight bits of the shifted value, so no mask is needed. A payload of
    // 300 bytes gives 0, 0, 1 and 44, as 1 * 256 + 44 = 300.
    h[4] = (char)(n >> 24);
    h[5] = (char)(n >> 16);
    h[6] = (char)(n >> 8);
    h[7] = (char)n;
    return h + payload;
}

// A stack on a loop of its own whose timers read a virtual clock, with a TCP and a UDP
// listener on loopback; requests are counted and declined.
class KemProtocolStackTest : public testing::Test
{
protected:
    // Builds from the bottom up: the loop, then the transports on its socket engine, then the
    // stack on its timer service. A failed ASSERT leaves this method and skips the test body, but
    // TearDown still runs, so what it undoes has to allow for a partial setup.
    void SetUp() override
    {
        ASSERT_TRUE(KemProtocolStackInitialize());
        // Logging is off unless the environment variable is set, and its text is then the filter
        // of a console listener on stderr. logging_ records whether the listener was added, and
        // TearDown removes it on that condition.
        if (const char* filter = getenv("KEM_STACK_LOG"))
        {
            KemConsoleLogListenerConstruct(&console_, stderr, KemAllocatorGetDefault());
            KemLogListenerApplyConfig(&console_.base, filter, false);
            logging_ = KemLogAddListener(&console_.base);
        }
        a_ = KemAllocatorGetDefault();
        ASSERT_TRUE(KemSocketTimerLoopConstruct(&loop_, "Test Socket/Timer loop", 0, a_));
        // The clock is replaced before the loop starts, so the loop thread reads virtual time from
        // its first pass.
        KemTimerManagerSetClock(KemSocketTimerLoopGetTimerService(&loop_), clock_.clock());
        ASSERT_TRUE(KemSocketTimerLoopStart(&loop_));
        ASSERT_TRUE(KemTcpTransportConstruct(&tcp_, KemSocketTimerLoopGetSocketEngine(&loop_), a_));
        ASSERT_TRUE(KemUdpTransportConstruct(&udp_, KemSocketTimerLoopGetSocketEngine(&loop_), a_));
        // The fixture itself goes in as the user data, which OnRequest casts back to reach the
        // counters.
        ASSERT_TRUE(KemProtocolStackConstruct(&stack_, KemSocketTimerLoopGetTimerService(&loop_), this, a_));
        // Set once the stack exists, so that TearDown does not destruct a stack whose construction
        // was never reached or failed.
        constructed_ = true;
        KemProtocolStackSetRequestHandler(&stack_, &OnRequest);
        KemProtocolStackReliableParamsConstructDefault(&reliable_);
        KemProtocolStackUnreliableParamsConstructDefault(&unreliable_);
        // With no send delay a response leaves at once. With a delay it would sit in a batch until
        // a test moved the virtual clock.
        reliable_.sendDelay = unreliable_.sendDelay = 0;
        // Transports and listeners have to be added before KemProtocolStackStart, because a
        // running stack refuses both.
        ASSERT_TRUE(KemProtocolStackAddTransport(&stack_, Tcp(), &reliable_));
        ASSERT_TRUE(KemProtocolStackAddTransport(&stack_, Udp(), &unreliable_));
        tcpSocket_ = AddListener(Tcp(), "scip:me;transport=TCP", &tcpPort_);
        udpSocket_ = AddListener(Udp(), "scip:me;transport=UDP", &udpPort_);
        ASSERT_TRUE(tcpSocket_ && udpSocket_);
        ASSERT_TRUE(KemProtocolStackStart(&stack_));
    }

    // Undoes SetUp in an order that keeps each layer alive for those that use it. The client
    // sockets close first, the remote references go while the stack still exists, and the stack is
    // destructed while the loop still runs. The loop is then stopped, and it is destructed after
    // the transports because they were built on its socket engine.
    void TearDown() override
    {
        for (int fd : clients_)
            close(fd);
        for (KemRemoteEntity* r : held_)
            KemRemoteEntityRemoveReference(r);
        if (constructed_)
            KemProtocolStackDestruct(&stack_);
        KemSocketTimerLoopStop(&loop_);
        KemUdpTransportDestruct(&udp_);
        KemTcpTransportDestruct(&tcp_);
        KemSocketTimerLoopDestruct(&loop_);
        if (logging_)
        {
            KemLogRemoveListener(&console_.base);
            KemConsoleLogListenerDestruct(&console_);
        }
        KemProtocolStackUninitialize();
    }

    KemTransport* Tcp() { return KemTcpTransportGetTransport(&tcp_); }
    KemTransport* Udp() { return KemUdpTransportGetTransport(&udp_); }

    // Listens on port 0, so the kernel picks a free port and runs side by side do not collide.
    // Returns null if the address or the listener cannot be made, and *port then keeps its value.
    KemTransportSocket* AddListener(KemTransport* t, const char* name, uint16_t* port)
    {
        KemTransportAddress local;
        const char any[] = "127.0.0.1:0";
        if (!KemTransportAddressConstructFromString(&local, t, any, sizeof any - 1))
            return nullptr;
        KemTransportSocket* s = KemProtocolStackAddListener(&stack_, name, t, &local);
        KemTransportAddressDestruct(&local);
        KemTransportAddress bound;
        // bound is filled in, and so needs its destruct, only when the call succeeds. The port is
        // in host byte order here; Connect turns it round with htons.
        if (s && KemTransportSocketGetLocalAddress(s, &bound))
        {
            *port = bound.socketAddress.port;
            KemTransportAddressDestruct(&bound);
        }
        return s;
    }

    // Runs on whichever thread hands the stack its packet: the loop thread for TCP, the test
    // thread for Datagram. It takes one reference per remote, and the search keeps a peer that
    // sends several requests from being counted twice, as TearDown gives back one reference per
    // entry.
    static void OnRequest(KemProtocolStack*, KemRemoteEntity* remote, KemTransaction* transaction, const KemRequest*,
                          void* data)
    {
        KemProtocolStackTest* self = static_cast<KemProtocolStackTest*>(data);
        // Peers stay known while the test runs, as a dialog would keep them.
        if (std::find(self->held_.begin(), self->held_.end(), remote) == self->held_.end())
        {
            KemRemoteEntityAddReference(remote);
            self->held_.push_back(remote);
        }
        // The count rises before the response is sent, so a test that sees the new value may go on
        // while the response is still on its way.
        self->requests_++;
        KemRemoteEntitySendResponse(remote, nullptr, transaction);
    }

    // Returns an address the caller must destruct. The check is an EXPECT because the ASSERT
    // macros need a function that returns void.
    KemTransportAddress UdpSource(const char* text)
    {
        KemTransportAddress a;
        EXPECT_TRUE(KemTransportAddressConstructFromString(&a, Udp(), text, (uint32_t)strlen(text)));
        return a;
    }

    void Datagram(const std::string& text, const char* source)
    {
        KemTransportAddress from = UdpSource(source);
        KemProtocolStackProcessPacket(&stack_, udpSocket_, (const uint8_t*)text.c_str(), (uint32_t)text.size(), Udp(),
                                      &from);
        KemTransportAddressDestruct(&from);
    }

    // Success means that the kernel has finished the handshake, not that the stack has taken the
    // connection yet. Tests that depend on the latter wait for the new connection count. The
    // descriptor is closed in TearDown.
    int Connect()
    {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(tcpPort_);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(0, connect(fd, (sockaddr*)&a, sizeof a));
        clients_.push_back(fd);
        return fd;
    }

    // Waits up to 5 s of real time for something to read and reports true for an orderly close,
    // where recv returns 0. A waiting byte gives 1 and a reset gives -1, so both count as not
    // closed.
    static bool Closed(int fd)
    {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0)
            return false;
        char b;
        return recv(fd, &b, 1, MSG_DONTWAIT) == 0;
    }

    // MSG_NOSIGNAL turns a write to a closed connection into an error that the check reports;
    // without it SIGPIPE could end the whole test program. A partial send fails the check too.
    static void Write(int fd, const std::string& bytes)
    {
        ASSERT_EQ((ssize_t)bytes.size(), send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL));
    }

    KemAllocator* a_ = nullptr;
    KemConsoleLogListener console_{};
    bool logging_ = false;
    KemVirtualClock clock_{KemVirtualClock::RealNow()}; // packets arrive through real sockets
    KemSocketTimerLoop loop_{};
    KemTcpTransport tcp_{};
    KemUdpTransport udp_{};
    KemProtocolStack stack_{};
    bool constructed_ = false;
    KemProtocolStackParams reliable_{};
    KemProtocolStackParams unreliable_{};
    KemTransportSocket* tcpSocket_ = nullptr;
    KemTransportSocket* udpSocket_ = nullptr;
    uint16_t tcpPort_ = 0;
    uint16_t udpPort_ = 0;
    // Atomic because the loop thread raises it while the test thread polls it.
    std::atomic<int> requests_{0};
    std::vector<int> clients_;
    std::vector<KemRemoteEntity*> held_; // touched by the loop thread only until TearDown
};

TEST_F(KemProtocolStackTest, DatagramsFindTheirRemoteAndNeverTakeOverAPeerFromAnotherAddress)
{
    // A peer this side knows at 127.0.0.1.
    KemTransportAddress known = UdpSource("127.0.0.1:40000");
    // The returned reference belongs to the test and is given back at the end. Until then the peer
    // stays in the map, so the remote counts below include it.
    KemRemoteEntity* peer = KemProtocolStackGetOrCreateRemote(&stack_, "scip:peer", Udp(), &known);
    ASSERT_TRUE(peer);
    KemTransportAddressDestruct(&known);

    Datagram(PacketWithRequest("scip:peer", 1), "127.0.0.1:40001"); // same IP, other port: the peer
    EXPECT_EQ(1, requests_.load());
    Datagram(PacketWithRequest("scip:peer", 2), "127.0.0.2:40000"); // another IP naming the peer: dropped
    EXPECT_EQ(1, requests_.load());
    // The packet from port 40001 was accepted, yet the stored address still has port 40000:
    // accepting a datagram does not move the peer.
    EXPECT_EQ(40000, peer->remoteAddress.socketAddress.port);
    EXPECT_EQ(htonl(INADDR_LOOPBACK), *(const uint32_t*)peer->remoteAddress.socketAddress.address);

    Datagram("<packet srcUri=\"scip:x\"", "127.0.0.1:40002"); // not a packet: nothing is made
    EXPECT_EQ(1u, KemProtocolStackGetRemoteCount(&stack_));

    // An unknown sender gets a remote of its own, up to the bound.
    KemProtocolStackSetMaxRemotes(&stack_, 1);
    // The peer already fills a map limited to one remote, so the stranger's packet is dropped and
    // the request count stays at 1.
    Datagram(PacketWithRequest("scip:stranger", 1), "127.0.0.3:40000");
    EXPECT_EQ(1, requests_.load());
    KemProtocolStackSetMaxRemotes(&stack_, 10);
    // The same packet, id included, is handled once there is room. The refused attempt therefore
    // left nothing behind that would make this one look like a repeat.
    Datagram(PacketWithRequest("scip:stranger", 1), "127.0.0.3:40000");
    EXPECT_EQ(2, requests_.load());

    KemRemoteEntityRemoveReference(peer);
}

TEST_F(KemProtocolStackTest, ARemoteLeavesTheMapWithItsLastReferenceAndTunnelsNeedConfiguration)
{
    KemTransportAddress to = UdpSource("127.0.0.1:40000");
    KemRemoteEntity* r = KemProtocolStackGetOrCreateRemote(&stack_, "scip:gone", Udp(), &to);
    ASSERT_TRUE(r);
    // A successful find adds a reference of its own. With the one from creation that makes two,
    // which is why the first removal below leaves the remote in the map and the second takes it
    // out.
    EXPECT_EQ(r, KemProtocolStackFindRemote(&stack_, "scip:gone"));
    KemRemoteEntityRemoveReference(r);
    EXPECT_EQ(1u, KemProtocolStackGetRemoteCount(&stack_));
    KemRemoteEntityRemoveReference(r); // the last: out of the map now, destroyed on "DeleteRemotes"
    EXPECT_EQ(0u, KemProtocolStackGetRemoteCount(&stack_));
    EXPECT_EQ(nullptr, KemProtocolStackFindRemote(&stack_, "scip:gone"));
    KemTransportAddressDestruct(&to);

    // No tunnel was configured on this stack, so a remote cannot be made through one and the
    // result is null.
    EXPECT_EQ(nullptr, KemProtocolStackGetOrCreateRemoteByTunnel(&stack_, "cmcp:x", nullptr));
    // Configuration is refused while running.
    EXPECT_FALSE(KemProtocolStackAddTransport(&stack_, Tcp(), &reliable_));
    KemTransportAddress local = UdpSource("127.0.0.1:0");
    EXPECT_EQ(nullptr, KemProtocolStackAddListener(&stack_, "x", Udp(), &local));
    KemTransportAddressDestruct(&local);
    // The second call meets a stack that is already stopped and must change nothing.
    KemProtocolStackStop(&stack_);
    KemProtocolStackStop(&stack_);
    // Start has to return true here: a stopped stack can run again, even after a repeated stop.
    // TearDown then destructs it while it is running.
    EXPECT_FALSE(KemProtocolStackStart(&stack_) == false);
}

TEST_F(KemProtocolStackTest, SilentInboundConnectionsExpireWhenANewOneArrives)
{
    const int silent = Connect();
    // The wait matters for the ages below. The connection has to be registered at the current
    // virtual time before the clock moves, or it would look younger than intended.
    ASSERT_TRUE(KemTestWaitUntil([&] { return KemProtocolStackGetNewConnectionCount(&stack_) == 1; }));
    // One that speaks first is bound to its peer and never expires.
    const int speaking = Connect();
    ASSERT_TRUE(KemTestWaitUntil([&] { return KemProtocolStackGetNewConnectionCount(&stack_) == 2; }));
    Write(speaking, Chunk(PacketWithRequest("scip:speaker", 1), true));
    ASSERT_TRUE(KemTestWaitUntil([&] { return requests_.load() == 1; }));
    // The count covers connections that have not spoken yet. It was 2, and the first packet took
    // the speaking one out.
    EXPECT_EQ(1u, KemProtocolStackGetNewConnectionCount(&stack_));

    clock_.Advance(9 * KEM_TIME_NS_PER_S);
    Connect(); // not yet 10 s: nothing expires
    // The silent connection is 9 s old and this one is new, which makes 2. Waiting here fixes its
    // arrival before the next 2 s pass.
    ASSERT_TRUE(KemTestWaitUntil([&] { return KemProtocolStackGetNewConnectionCount(&stack_) == 2; }));
    clock_.Advance(2 * KEM_TIME_NS_PER_S);
    Connect(); // the silent one is 11 s old, the second 2 s
    EXPECT_TRUE(Closed(silent));
    // The count was already 2 before the last connection, so the close seen above is what proves
    // the expiry: 2 waiting, less the silent one, plus the new one.
    ASSERT_TRUE(KemTestWaitUntil([&] { return KemProtocolStackGetNewConnectionCount(&stack_) == 2; }));
    // The speaking connection is 11 s old as well, but it belongs to its peer and must still carry
    // requests.
    Write(speaking, Chunk(PacketWithRequest("scip:speaker", 2), true));
    EXPECT_TRUE(KemTestWaitUntil([&] { return requests_.load() == 2; }));
}

TEST_F(KemProtocolStackTest, ASyntaxErrorSkipsTheRestOfItsPacketOnly)
{
    const int fd = Connect();
    const std::string bad = PacketWithRequest("scip:chunks", 1);
    // Three chunks; the second breaks the XML; then a good packet in two chunks, the
    // second delivered in two pieces.
    const size_t cut = bad.find("<request");
    // The cut lies just before the request element, so the stray end tag arrives inside an open
    // packet element. The third chunk then holds a request that must be skipped, because its
    // packet is already broken.
    Write(fd, Chunk(bad.substr(0, cut), false) + Chunk("</oops>", false) + Chunk(bad.substr(cut), true));
    const std::string good = PacketWithRequest("scip:chunks", 2);
    const std::string tail = Chunk(good.substr(30), true);
    // The twelve bytes of the tail are its 8-byte header and 4 bytes of payload. If they arrive
    // apart from the rest, the receiver has to keep a half-filled chunk between two reads.
    Write(fd, Chunk(good.substr(0, 30), false) + tail.substr(0, 12));
    Write(fd, tail.substr(12));
    ASSERT_TRUE(KemTestWaitUntil([&] { return requests_.load() == 1; }));
    // A malformed chunk header closes the connection.
    Write(fd, "XXXXXXXXXXXX");
    EXPECT_TRUE(Closed(fd));
    // Checked again after the close, when the connection's input has been dealt with. A late
    // request from the broken packet would have made it 2.
    EXPECT_EQ(1, requests_.load());
}

// A receiving stack at the most verbose log: chunks, packets and the reader's lines on
// element texts keep an ICE password, an SRTP key and salt and an authentication value
// out, in every form a peer may write them, whether the packet comes in chunks over TCP
// or whole in a datagram.
TEST_F(KemProtocolStackTest, SecretsOfAReceivedPacketStayOutOfTheLog)
{
    // The inner body is XML escaped as text, so its tags arrive as named or numeric character
    // references. CDATA sections, a comment and a processing instruction stand next to the values,
    // since masking that looks only for plain tags would miss those forms.
    const std::string body =
        "<commands version=\"1\"><from>scip:a</from><command><dialogId><local>1</local></dialogId>"
        "<authinfo algorithm=\"hmac\">c2VjcmV0</authinfo><body>"
        "&lt;caps&gt;&lt;con&gt;&lt;pw&gt;IcePa55Qz7&lt;/pw&gt;&lt;srtp&gt;&lt;keys&gt;"
        "&lt;salt&gt;&lt;![CDATA[c2FsdFNhbHRzYWx0]]&gt;&lt;/salt&gt;"
        "&#60;k&#62;&lt;!-- k --&gt;a2V5S2V5a2V5S2V5a2V5&#60;/k&#62;"
        "&lt;/keys&gt;&lt;/srtp&gt;&lt;/con&gt;&lt;/caps&gt;</body>"
        "<pwd><?note x?>IcePa55Qz7</pwd><key><![CDATA[4fl6DT4Bi+DWT6MsBt5BOQ==]]></key></command></commands>";
    auto packet = [&](uint32_t id) {
        return "<packet srcUri=\"scip:secrets\" dstUri=\"scip:me\" version=\"2\"><request transactionId=\"" +
               std::to_string(id) + "\">" + body + "</request></packet>";
    };
    // Capturing starts before any traffic, so the lines about the first chunk are searched too.
    kem_test::KemLogCapture log;
    // Over TCP in chunks of 13 bytes, so secrets and markers are cut everywhere.
    const int fd = Connect();
    const std::string first = packet(1);
    std::string chunks;
    // The last flag is set when this piece reaches the end. For 26 bytes the pieces start at 0 and
    // 13, and 13 + 13 >= 26 marks the second one, so an exact multiple needs no empty chunk at the
    // end.
    for (size_t i = 0; i < first.size(); i += 13)
        chunks += Chunk(first.substr(i, 13), i + 13 >= first.size());
    Write(fd, chunks);
    ASSERT_TRUE(KemTestWaitUntil([&] { return requests_.load() == 1; }));
    Datagram(packet(2), "127.0.0.1:40000");
    ASSERT_TRUE(KemTestWaitUntil([&] { return requests_.load() == 2; }));

    const std::vector<std::string> lines = log.Lines();
    for (const std::string& line : lines)
        EXPECT_EQ(kem_test::KemLogSecretFind(line.c_str()), nullptr) << line;
    // Both packets were logged as received, masked.
    EXPECT_FALSE(log.Containing("<authinfo algorithm=\"hmac\">" KEM_PROTOCOL_LOG_MASK "</authinfo>").empty());
    // Without these two checks a log that recorded nothing would pass the search above.
    EXPECT_FALSE(log.Containing("&lt;pw&gt;" KEM_PROTOCOL_LOG_MASK "&lt;/pw&gt;").empty());
}

TEST_F(KemProtocolStackTest, APacketTooLargeForOneDatagramIsNotSent)
{
    // A receiver of the datagrams.
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(fd, (sockaddr*)&a, sizeof a));
    socklen_t len = sizeof a;
    // The socket was bound to port 0, so the port that the kernel chose has to be read back before
    // it can be used as a destination.
    getsockname(fd, (sockaddr*)&a, &len);
    clients_.push_back(fd);
    const std::string where = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    KemTransportAddress to = UdpSource(where.c_str());
    KemRemoteEntity* r = KemProtocolStackGetOrCreateRemote(&stack_, "scip:big", Udp(), &to);
    ASSERT_TRUE(r);
    KemStackConnection c;
    uint32_t status = 0;
    // The outbound connection sends through the stack's listening UDP socket, so it needs no
    // socket of its own.
    ASSERT_TRUE(KemStackConnectionConstructOutbound(&c, &stack_, Udp(), udpSocket_, r, &to, &status));
    const std::string fits(KEM_STACK_CONNECTION_MAX_DATAGRAM, 'x');
    const std::string tooLarge(KEM_STACK_CONNECTION_MAX_DATAGRAM + 1, 'x');
    // The oversized packet is tried first. Had it gone out, it would be ahead in the receiver's
    // queue and the length check below would fail. The limit itself is inclusive: exactly the
    // maximum is sent, one byte more is refused.
    EXPECT_FALSE(KemStackConnectionSend(&c, tooLarge.data(), (uint32_t)tooLarge.size()));
    EXPECT_TRUE(KemStackConnectionSend(&c, fits.data(), (uint32_t)fits.size()));
    // Larger than any UDP payload, so recv cannot cut the datagram short and hide a wrong length.
    std::string got(70000, '\0');
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(1, poll(&p, 1, 5000));
    EXPECT_EQ((ssize_t)fits.size(), recv(fd, &got[0], got.size(), 0));
    // The connection goes before the address and the remote it was made from.
    KemStackConnectionDestruct(&c);
    KemTransportAddressDestruct(&to);
    KemRemoteEntityRemoveReference(r);
}

// A stream transport whose connection destruction can be held, to stand for a loop thread
// that is still destroying a connection its peer closed while the stack goes.
struct HeldCloseTransport
{
    // The flags are static and keep their values after a run, so the test sets them back before it
    // starts. They are atomic because the closing thread, the destroying thread and the test
    // thread share them.
    static inline std::atomic<bool> closing{false};   // a destruction is in progress
    static inline std::atomic<bool> release{false};   // it may finish
    static inline std::atomic<bool> socketGone{false};
    // Holds the value of closing at the moment the socket is destroyed. True would mean that the
    // socket went while a connection was still being destroyed through it.
    static inline std::atomic<bool> socketGoneWhileClosing{false};
    static inline std::atomic<bool> stoppedWhileClosing{false}; // the destroy path reached the socket
    // Set by Start. Through it the test reports connections to the stack, as a real transport
    // would from its loop.
    static inline KemTransportReceiver* receiver = nullptr;

    // Must stay the first member, because the callbacks get a KemTransport pointer and cast it
    // back to the whole struct. Socket::base has the same duty in Socket.
    KemTransport base{};
    KemTransportPlugIn table{};
    KemTransportSocketPlugIn socketTable{};
    KemTransportConnectionPlugIn connectionTable{};
    struct Socket
    {
        KemTransportSocket base;
        HeldCloseTransport* owner;
    };
    // Part of the transport and not allocated, so DestroyConnection has nothing to free and the
    // transport must outlive the stack's use of the connection.
    KemTransportConnection connection{};

    HeldCloseTransport()
    {
        // The entries that this test drives get functions and the others are null. The three
        // tables must be complete before the stack sees the transport, hence their setup in the
        // constructor.
        KemTransportPlugInConstruct(&table, &CreateSocket, nullptr, &DestroySocket, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, "HELD", true, false, false);
        base.plugIn = &table;
        KemTransportSocketPlugInConstruct(&socketTable, &Start, &Stop, nullptr, &DestroyConnection, nullptr, nullptr,
                                          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        KemTransportConnectionPlugInConstruct(&connectionTable, &Status, nullptr, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                              nullptr);
        connection.plugIn = &connectionTable;
    }
    // The address is ignored, which lets the test add its listener with none. The socket is
    // allocated here and deleted in DestroySocket.
    static KemTransportSocket* CreateSocket(KemTransport* t, const KemTransportAddress*)
    {
        Socket* s = new Socket;
        s->base.plugIn = &reinterpret_cast<HeldCloseTransport*>(t)->socketTable;
        s->owner = reinterpret_cast<HeldCloseTransport*>(t);
        return &s->base;
    }
    static void DestroySocket(KemTransport*, KemTransportSocket* socket)
    {
        socketGoneWhileClosing = closing.load();
        socketGone = true;
        delete reinterpret_cast<Socket*>(socket);
    }
    static bool Start(KemTransportSocket*, KemTransportReceiver* r)
    {
        receiver = r;
        return true;
    }
    // Called when the stack stops its listening socket. If a destruction is blocked at that time,
    // the flag proves that the destroying thread has got this far while the connection was still
    // closing.
    static void Stop(KemTransportSocket*) { stoppedWhileClosing = closing.load(); }
    // Announces itself, then holds the calling thread until the test sets release. closing falls
    // again last, so a socket destroyed in between is caught by DestroySocket.
    static void DestroyConnection(KemTransportSocket*, KemTransportConnection*)
    {
        closing = true;
        KemTestWaitUntil([] { return release.load(); });
        closing = false;
    }
    static uint32_t Status(KemTransportConnection*) { return KemTransportConnectionConnected; }
};

// A peer closes its connection on the loop thread while another thread destroys the stack:
// the listening socket the connection is destroyed through outlives that destruction.
TEST(KemProtocolStackDestructTest, WaitsForAConnectionClosingOnTheLoopThread)
{
    HeldCloseTransport::closing = false;
    HeldCloseTransport::release = false;
    HeldCloseTransport::socketGone = false;
    HeldCloseTransport::socketGoneWhileClosing = false;
    HeldCloseTransport::stoppedWhileClosing = false;
    ASSERT_TRUE(KemProtocolStackInitialize());
    HeldCloseTransport transport;
    KemProtocolStackParams params;
    KemProtocolStackReliableParamsConstructDefault(&params);
    KemProtocolStack stack;
    // There is no timer service and no user data, as the test reports the connection events itself
    // and needs no timers.
    ASSERT_TRUE(KemProtocolStackConstruct(&stack, nullptr, nullptr, KemAllocatorGetDefault()));
    ASSERT_TRUE(KemProtocolStackAddTransport(&stack, &transport.base, &params));
    KemTransportSocket* socket =
        KemProtocolStackAddListener(&stack, "scip:me;transport=HELD", &transport.base, nullptr);
    ASSERT_NE(socket, nullptr);
    ASSERT_TRUE(KemProtocolStackStart(&stack));
    KemTransportReceiver* receiver = HeldCloseTransport::receiver;
    // The returned value is the stack's own handle for the connection, and it must be passed back
    // when the close is reported.
    void* user = KemTransportReceiverNewConnection(receiver, socket, &transport.connection, &transport.base);
    ASSERT_NE(user, nullptr);

    // This thread plays the transport's loop. It stays inside DestroyConnection until release is
    // set.
    std::thread loop([&] { KemTransportReceiverConnectionClosed(receiver, &transport.connection, user); });
    ASSERT_TRUE(KemTestWaitUntil([] { return HeldCloseTransport::closing.load(); }));
    // Started once closing is true, so the two paths are sure to overlap.
    std::thread destroyer([&] { KemProtocolStackDestruct(&stack); });
    // The destroy path has reached the listening socket while the connection is still being
    // destroyed through it; only then may that destruction finish.
    const bool reached = KemTestWaitUntil([] { return HeldCloseTransport::stoppedWhileClosing.load(); });
    // Set even when the wait gave up, because the closing thread needs it to finish and both joins
    // depend on that. For the same reason the result is kept and checked after the joins: leaving
    // the test with a joinable thread would terminate the program.
    HeldCloseTransport::release = true;
    loop.join();
    destroyer.join();
    EXPECT_TRUE(reached) << "the destruct never stopped the listening socket";
    EXPECT_TRUE(HeldCloseTransport::socketGone.load());
    // The socket must be gone, but only after the connection's destruction had ended.
    EXPECT_FALSE(HeldCloseTransport::socketGoneWhileClosing.load());
    KemProtocolStackUninitialize();
}

} // namespace
