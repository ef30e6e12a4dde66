/*
 * Tests the socket layer over loopback, from error numbers and names through datagrams and streams
 * to traffic marking. Most operations return a status, with 0 for success, while most constructors
 * signal failure with a null result. Addresses are usually bound with port 0, so the system picks
 * a free port, which the test then reads back. The marking tests switch the marking service to a
 * recording substitute and inspect the flows that sends create. That switch is global, so its
 * fixture sets it before each test and restores it afterwards.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "Transport/KemSocket.h"

namespace
{

KemSocketAddress Loopback(int32_t family, uint16_t port = 0)
{
    KemSocketAddress a;
    // The text always carries port 0, which the next statement replaces with the wanted one.
    EXPECT_NE(KemSocketAddressConstructFromString(&a, family == KEM_AF_INET ? "127.0.0.1:0" : "[::1]:0"), nullptr);
    a.port = port;
    return a;
}

bool HasIpv6Loopback()
{
    KemSocket s;
    KemSocketAddress a = Loopback(KEM_AF_INET6);
    // Really binds to ::1, because support for the family alone does not prove that the loopback
    // address exists. A failed construction leaves nothing to destroy.
    if (!KemSocketConstructUdpBound(&s, &a))
        return false;
    KemSocketDestruct(&s);
    return true;
}

TEST(KemSocketStatus, MappingAndNames)
{
    struct Case
    {
        int32_t code;
        // Not one to one: 10046 and 10047 both give 2, and numbers the mapping does not know, such
        // as 1234 and -1, give 28.
        KemSocketStatus status;
    } cases[] = {{0, 0},      {8, 21},     {10004, 22}, {10013, 24}, {10024, 25}, {10035, 7},  {10036, 8},
                 {10038, 16}, {10040, 18}, {10042, 27}, {10043, 4},  {10044, 3},  {10046, 2},  {10047, 2},
                 {10048, 5},  {10049, 6},  {10050, 9},  {10051, 10}, {10053, 20}, {10054, 19}, {10055, 23},
                 {10057, 15}, {10058, 17}, {10060, 13}, {10061, 14}, {10064, 11}, {10065, 12}, {10093, 1},
                 {1234, 28},  {-1, 28}};
    for (const Case& c : cases)
        EXPECT_EQ(KemSocketErrorCodeToStatus(c.code), c.status) << c.code;
    EXPECT_STREQ(KemSocketStatusGetName(0), "OK");
    EXPECT_STREQ(KemSocketStatusGetName(7), "Would block");
    EXPECT_STREQ(KemSocketStatusGetName(26), "No such socket exists");
    EXPECT_STREQ(KemSocketStatusGetName(27), "Protocol option not supported");
    // Values beyond the named range, negative ones included, must yield the general text instead
    // of indexing outside a table.
    for (KemSocketStatus s : {28, 29, 1000, -5})
        EXPECT_STREQ(KemSocketStatusGetName(s), "Miscellaneous error") << s;
}

TEST(KemSocketStatus, KernelErrorsArriveAsSystemNumbers)
{
    // A kernel errno turns into the system number the mapping above knows.
    EXPECT_EQ(PlatformSocketErrorFromErrno(ECONNREFUSED), PLATFORM_SOCKET_ECONNREFUSED);
    EXPECT_EQ(PlatformSocketErrorFromErrno(EAGAIN), PLATFORM_SOCKET_EWOULDBLOCK);
    // A write to a connection the peer has closed raises EPIPE on the kernel side; callers see it
    // as a reset connection.
    EXPECT_EQ(PlatformSocketErrorFromErrno(EPIPE), PLATFORM_SOCKET_ECONNRESET);
    EXPECT_EQ(KemSocketErrorCodeToStatus(PlatformSocketErrorFromErrno(ENOEXEC)), KemSocketStatusMiscellaneous);
    EXPECT_EQ(PlatformSocketFamilyToKernel(KEM_AF_INET6), AF_INET6);
    EXPECT_EQ(PlatformSocketFamilyFromKernel(AF_INET6), KEM_AF_INET6);
    // 10 is what Linux itself uses for IPv6. Given where the library's own number is expected, it
    // is unknown and yields -1.
    EXPECT_EQ(PlatformSocketFamilyToKernel(10), -1);
}

TEST(KemSocket, RefusedSocketKeepsTheInvalidHandleAndFailsItsFirstOperation)
{
    KemSocket s;
    // This constructor reports success even though no socket can be had for family 99. The failure
    // surfaces only in the invalid handle and in the first operation.
    ASSERT_NE(KemSocketConstructWithoutQos(&s, 99, KEM_SOCKET_DGRAM, KEM_SOCKET_PROTO_UDP), nullptr);
    EXPECT_EQ(s.handle, KEM_SOCKET_INVALID_HANDLE);
    KemSocketAddress a = Loopback(KEM_AF_INET);
    EXPECT_EQ(KemSocketBind(&s, &a), KemSocketStatusInvalidSocket);
    KemSocketDestruct(&s);
    // Another family in an address is refused before any system call.
    ASSERT_NE(KemSocketConstructUdpAny(&s, KEM_AF_INET), nullptr);
    a.family = 10;
    // The odd starting value shows that a refused send resets the count to 0 and does not leave it
    // untouched.
    uint32_t sent = 99;
    EXPECT_EQ(KemSocketSendTo(&s, "x", 1, 0, &sent, &a), KemSocketStatusFamilyNotSupported);
    EXPECT_EQ(sent, 0u);
    EXPECT_EQ(KemSocketBind(&s, &a), KemSocketStatusFamilyNotSupported);
    EXPECT_EQ(KemSocketConstructUdpAny(&s, 10), nullptr);
    KemSocketDestruct(&s);
}

TEST(KemSocket, PairIsConnectedOnLoopbackWithMirroredPorts)
{
    KemSocketPair pair;
    ASSERT_EQ(KemSocketConstructPair(&pair), KemSocketStatusOk);
    KemSocketAddress clientLocal, clientPeer, serverLocal, serverPeer;
    ASSERT_EQ(KemSocketGetLocalAddress(&pair.client, &clientLocal), 0);
    ASSERT_EQ(KemSocketGetRemoteAddress(&pair.client, &clientPeer), 0);
    ASSERT_EQ(KemSocketGetLocalAddress(&pair.server, &serverLocal), 0);
    ASSERT_EQ(KemSocketGetRemoteAddress(&pair.server, &serverPeer), 0);
    // Both ends must name each other: the client's own address is the server's peer and the
    // reverse. A stray connection from elsewhere would break this.
    EXPECT_TRUE(KemSocketAddressEqual(&clientLocal, &serverPeer));
    EXPECT_TRUE(KemSocketAddressEqual(&clientPeer, &serverLocal));
    EXPECT_TRUE(KemSocketAddressIsLoopback(&clientLocal));
    EXPECT_TRUE(KemSocketAddressIsLoopback(&serverLocal));
    uint32_t n = 0;
    char c = 0;
    ASSERT_EQ(KemSocketSend(&pair.client, "W", 1, 0, &n), 0);
    ASSERT_EQ(KemSocketReceive(&pair.server, &c, 1, 0, &n), 0);
    EXPECT_EQ(c, 'W');
    EXPECT_EQ(KemSocketDestruct(&pair.client), 0);
    // The peer's close reads as a successful receive of 0 bytes.
    EXPECT_EQ(KemSocketReceive(&pair.server, &c, 1, 0, &n), 0);
    EXPECT_EQ(n, 0u);
    KemSocketDestruct(&pair.server);
}

// Each test runs once per family. Skipping in SetUp also keeps the test body from running, so
// machines without IPv6 loopback still pass.
class KemSocketFamilies : public ::testing::TestWithParam<int32_t>
{
protected:
    void SetUp() override
    {
        if (GetParam() == KEM_AF_INET6 && !HasIpv6Loopback())
            GTEST_SKIP() << "no IPv6 loopback on this machine";
    }
};

TEST_P(KemSocketFamilies, DatagramsGatherAndCarryTheirSource)
{
    KemSocketAddress bindAddress = Loopback(GetParam());
    KemSocket a, b;
    ASSERT_NE(KemSocketConstructUdpBound(&a, &bindAddress), nullptr);
    // Reusing the address works because its port is 0 and each socket gets a port of its own.
    ASSERT_NE(KemSocketConstructUdpBound(&b, &bindAddress), nullptr);
    KemSocketAddress aAddress, bAddress;
    ASSERT_EQ(KemSocketGetLocalAddress(&a, &aAddress), 0);
    ASSERT_EQ(KemSocketGetLocalAddress(&b, &bAddress), 0);
    EXPECT_EQ(aAddress.family, GetParam());
    EXPECT_NE(aAddress.port, 0);

    KemSocketBuffer pieces[11];
    const char* words[] = {"al", "pha", "-", "beta"};
    // The eleven pieces repeat the four words in turn. All eleven are too many for one send, while
    // the first four, with 2, 3, 1 and 4 bytes, add up to the 10 bytes of alpha-beta.
    for (int i = 0; i < 11; ++i)
        pieces[i] = {words[i % 4], (uint32_t)strlen(words[i % 4])};
    uint32_t sent = 0;
    EXPECT_EQ(KemSocketSendMsgTo(&a, pieces, 11, 0, &sent, &bAddress), KemSocketStatusMessageTooBig);
    EXPECT_EQ(sent, 0u);
    ASSERT_EQ(KemSocketSendMsgTo(&a, pieces, 4, 0, &sent, &bAddress), 0);
    EXPECT_EQ(sent, 10u);

    // With blocking receives, the later check for an empty queue would hang instead of reporting
    // that it would block.
    KemSocketSetNonBlocking(&b);
    char buffer[64];
    uint32_t received = 0;
    KemSocketAddress source;
    ASSERT_EQ(KemSocketReceiveFrom(&b, buffer, sizeof buffer, 0, &received, &source), 0);
    // Only the gathered datagram arrived: the refused one was never sent.
    EXPECT_EQ(std::string(buffer, received), "alpha-beta");
    EXPECT_TRUE(KemSocketAddressEqual(&source, &aAddress));
    EXPECT_EQ(KemSocketReceiveFrom(&b, buffer, sizeof buffer, 0, &received, &source), KemSocketStatusWouldBlock);

    KemVector_KemSocketAddress host;
    KemVector_KemSocketAddressConstructDefault(&host, KemAllocatorGetDefault());
    ASSERT_EQ(KemSocketGetLocalHost(&b, &host), 0);
    // A socket bound to one address has just that address as its local host, so the list holds a
    // single entry.
    ASSERT_EQ(KemVector_KemSocketAddressSize(&host), 1u);
    EXPECT_TRUE(KemSocketAddressEqual(host.begin, &bAddress));
    KemVector_KemSocketAddressDestruct(&host);
    KemSocketDestruct(&a);
    KemSocketDestruct(&b);
}

TEST_P(KemSocketFamilies, PrecedenceMarksTheTypeOfServiceByte)
{
    KemSocket s;
    ASSERT_NE(KemSocketConstructUdpAny(&s, GetParam()), nullptr);
    int32_t tos = -1;
    ASSERT_EQ(KemSocketSetPrecedence(&s, 46), KemSocketStatusOk); // expedited forwarding
    ASSERT_EQ(KemSocketGetPrecedence(&s, &tos), KemSocketStatusOk);
    // The code point fills the upper six bits of the byte, so 46 is stored as 184; the lower two
    // bits are not part of it.
    EXPECT_EQ(tos, 46 << 2);
    EXPECT_EQ(s.precedence, 46);
    // 72 is binary 1001000. Its low six bits are 8, which gives a byte of 32.
    ASSERT_EQ(KemSocketSetPrecedence(&s, 64 + 8), KemSocketStatusOk); // only six bits count
    ASSERT_EQ(KemSocketGetPrecedence(&s, &tos), KemSocketStatusOk);
    EXPECT_EQ(tos, 8 << 2);
    KemSocketDestruct(&s);
}

INSTANTIATE_TEST_SUITE_P(Families, KemSocketFamilies, ::testing::Values(KEM_AF_INET, KEM_AF_INET6));

TEST(KemSocket, PrecedenceRefusedIsNotRemembered)
{
    KemSocket s;
    ASSERT_NE(KemSocketConstructUdpAny(&s, KEM_AF_INET), nullptr);
    int handle = s.handle;
    // Hiding the real handle forces the call to fail. It is put back further down, so that the
    // open socket can still be used and closed.
    s.handle = KEM_SOCKET_INVALID_HANDLE;
    EXPECT_EQ(KemSocketSetPrecedence(&s, 10), KemSocketStatusInvalidSocket);
    EXPECT_EQ(s.precedence, -1);
    // Trying the same value again must fail too: had the first attempt been remembered, the second
    // might be taken as already done.
    EXPECT_NE(KemSocketSetPrecedence(&s, 10), KemSocketStatusOk);
    s.handle = handle;
    EXPECT_EQ(KemSocketSetPrecedence(&s, 10), KemSocketStatusOk);
    KemSocketDestruct(&s);
    EXPECT_EQ(KemSocketPrecedenceToTos(63), 252);
    EXPECT_EQ(KemSocketPrecedenceToQosTrafficType(8), 1);
    EXPECT_EQ(KemSocketPrecedenceToQosTrafficType(40), 2);
    EXPECT_EQ(KemSocketPrecedenceToQosTrafficType(56), 4);
    // 40 and 46 share their upper three bits, yet give 2 and 0, so the traffic type depends on the
    // exact value and not on the class bits.
    EXPECT_EQ(KemSocketPrecedenceToQosTrafficType(46), 0);
}

TEST(KemSocket, StreamErrorsMapToStatuses)
{
    KemSocketAddress any = Loopback(KEM_AF_INET);
    KemSocket listener, second, client;
    ASSERT_NE(KemSocketConstructTcpListener(&listener, &any), nullptr);
    KemSocketAddress bound;
    ASSERT_EQ(KemSocketGetLocalAddress(&listener, &bound), 0);
    // The port is taken: binding it again fails and the set-up leaves nothing open.
    EXPECT_EQ(KemSocketConstructTcpListener(&second, &bound), nullptr);
    // Read directly after the failed call, before another socket operation can replace the last
    // status.
    EXPECT_EQ(KemSocketGetLastStatus(), KemSocketStatusAddressInUse);

    // Connecting to a port nobody listens on is refused.
    KemSocketDestruct(&listener);
    ASSERT_NE(KemSocketConstructTcp(&client, KEM_AF_INET), nullptr);
    EXPECT_EQ(KemSocketConnect(&client, &bound), KemSocketStatusConnectionRefused);
    KemSocketDestruct(&client);

    // A fresh socket makes the send fail because it was never connected, not as an after-effect of
    // the refused attempt.
    ASSERT_NE(KemSocketConstructTcp(&client, KEM_AF_INET), nullptr);
    uint32_t n;
    EXPECT_NE(KemSocketSend(&client, "x", 1, 0, &n), KemSocketStatusOk);
    EXPECT_EQ(n, 0u);
    bool noDelay = false;
    ASSERT_EQ(KemSocketSetNoDelay(&client, true), 0);
    ASSERT_EQ(KemSocketGetNoDelay(&client, &noDelay), 0);
    EXPECT_TRUE(noDelay);
    int32_t type = 0;
    ASSERT_EQ(KemSocketGetType(&client, &type), 0);
    EXPECT_EQ(type, KEM_SOCKET_STREAM);
    ASSERT_EQ(KemSocketSetSendBufferSize(&client, 65536), 0);
    uint32_t size = 0;
    ASSERT_EQ(KemSocketGetSendBufferSize(&client, &size), 0);
    // Linux itself reports twice the size that was set, so the exact value shows that callers get
    // back the number they asked for.
    EXPECT_EQ(size, 65536u);
    bool flag = false;
    EXPECT_EQ(KemSocketGetFlagOption(&client, &flag), 0);
    // The flag reads true although the test has not set it.
    EXPECT_TRUE(flag);
    EXPECT_EQ(KemSocketSetFlagOption(&client, false), 0);
    KemSocketDestruct(&client);
}

// The marking service stand-in records what it would mark; the flow logic is the caller's.
class KemSocketQwave : public ::testing::Test
{
protected:
    void SetUp() override { KemSocketQwaveUseStandIn(true); }
    void TearDown() override
    {
        KemSocketQwaveUseStandIn(false);
        // Undone after each test, even those that leave the version alone, so that no setting
        // reaches the next one.
        PlatformSystemSetVersion60ForTesting(false);
    }

    // Returns a copy of the record as it stands now; to see the effect of a later send, it has to
    // be fetched again.
    PlatformQwaveStandInFlow Flow(uint32_t id)
    {
        PlatformQwaveStandInFlow flow;
        EXPECT_TRUE(PlatformQwaveStandInGetFlow(id, &flow));
        return flow;
    }
};

TEST_F(KemSocketQwave, FlowFollowsTheDestinationAndAppliesTheCodePointOnce)
{
    // Counts are compared with this starting value, so sessions already open elsewhere do not
    // disturb the test.
    uint32_t handles = PlatformQwaveStandInOpenHandles();
    KemSocket s;
    ASSERT_NE(KemSocketConstructUdpAny(&s, KEM_AF_INET), nullptr);
    ASSERT_NE(s.qosHandle, nullptr);
    EXPECT_EQ(PlatformQwaveStandInOpenHandles(), handles + 1);
    KemSocketAddress d1 = Loopback(KEM_AF_INET, 9), d2 = Loopback(KEM_AF_INET, 10);
    uint32_t sent;
    // Without a precedence nothing is marked.
    ASSERT_EQ(KemSocketSendTo(&s, "a", 1, 0, &sent, &d1), 0);
    // A flow id of 0 means that the socket has no flow.
    EXPECT_EQ(s.qosFlowId, 0u);

    ASSERT_EQ(KemSocketSetPrecedence(&s, 40), 0);
    ASSERT_EQ(KemSocketSendTo(&s, "a", 1, 0, &sent, &d1), 0);
    uint32_t first = s.qosFlowId;
    ASSERT_NE(first, 0u);
    EXPECT_EQ(Flow(first).trafficType, 2);
    EXPECT_EQ(Flow(first).codePoint, 40);
    ASSERT_EQ(KemSocketSendTo(&s, "a", 1, 0, &sent, &d1), 0);
    EXPECT_EQ(s.qosFlowId, first);
    // The second send to the same destination reuses the flow and does not set the code point
    // again.
    EXPECT_EQ(Flow(first).setFlowCalls, 1u);

    ASSERT_EQ(KemSocketSendTo(&s, "a", 1, 0, &sent, &d2), 0);
    EXPECT_NE(s.qosFlowId, first);
    // A socket has one flow at a time: sending to another destination creates a new one and
    // removes the old.
    EXPECT_TRUE(Flow(first).removed);
    KemSocketAddress recorded;
    ASSERT_NE(KemSocketAddressConstructFromSockaddr(&recorded, Flow(s.qosFlowId).destination), nullptr);
    EXPECT_TRUE(KemSocketAddressEqual(&recorded, &d2));

    // A new precedence is applied at the next send, to the same flow.
    uint32_t second = s.qosFlowId;
    ASSERT_EQ(KemSocketSetPrecedence(&s, 56), 0);
    ASSERT_EQ(KemSocketSendTo(&s, "a", 1, 0, &sent, &d2), 0);
    EXPECT_EQ(s.qosFlowId, second);
    EXPECT_EQ(Flow(second).codePoint, 56);
    KemSocketDestruct(&s);
    // Destroying the socket removes its flow and closes its session, which brings the handle count
    // back to the start. The recorded flow can still be looked up afterwards.
    EXPECT_TRUE(Flow(second).removed);
    EXPECT_EQ(PlatformQwaveStandInOpenHandles(), handles);
}

TEST_F(KemSocketQwave, VersionSixMarksByTrafficTypeAndFailuresNeverFailTheSend)
{
    PlatformSystemSetVersion60ForTesting(true);
    KemSocket s;
    ASSERT_NE(KemSocketConstructUdpAny(&s, KEM_AF_INET), nullptr);
    ASSERT_EQ(KemSocketSetPrecedence(&s, 56), 0);
    KemSocketAddress d = Loopback(KEM_AF_INET, 9);
    uint32_t sent;
    // The second flag makes the next flow fail, while the first, used further down, makes the next
    // session fail.
    PlatformQwaveStandInFailNext(false, true);
    ASSERT_EQ(KemSocketSendTo(&s, "a", 1, 0, &sent, &d), 0);
    EXPECT_EQ(sent, 1u);
    EXPECT_EQ(s.qosFlowId, 0u);
    // After the failure the flow id stayed 0, so this send tries again and gets a flow.
    ASSERT_EQ(KemSocketSendTo(&s, "a", 1, 0, &sent, &d), 0);
    ASSERT_NE(s.qosFlowId, 0u);
    EXPECT_EQ(Flow(s.qosFlowId).trafficType, 4);
    // In this mode no code point is set, hence -1, and the marking rests on traffic type 4,
    // derived from precedence 56.
    EXPECT_EQ(Flow(s.qosFlowId).codePoint, -1);
    KemSocketDestruct(&s);

    // A session that cannot be had leaves the socket unmarked but usable.
    PlatformQwaveStandInFailNext(true, false);
    ASSERT_NE(KemSocketConstructUdpAny(&s, KEM_AF_INET), nullptr);
    EXPECT_EQ(s.qosHandle, nullptr);
    // The precedence is accepted even without a session; the send then goes out without creating a
    // flow.
    ASSERT_EQ(KemSocketSetPrecedence(&s, 56), 0);
    ASSERT_EQ(KemSocketSendTo(&s, "a", 1, 0, &sent, &d), 0);
    EXPECT_EQ(s.qosFlowId, 0u);
    KemSocketDestruct(&s);
}

} // namespace
