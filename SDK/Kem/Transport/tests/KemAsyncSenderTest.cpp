#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Os/KemAllocator.h"
#include "Os/KemThread.h"
#include "Os/KemTime.h"
#include "Transport/KemAsyncSender.h"
#include "Transport/KemSocketTimerLoop.h"
#include "Transport/testing/KemTransportTestSupport.h"

extern char** environ;

namespace
{

struct CloseRecord
{
    int calls = 0;
    KemSocketStatus status = -1;
    KemTestEvent closed;
};

void RecordClose(KemAsyncSender* sender, KemSocketStatus status)
{
    CloseRecord* r = static_cast<CloseRecord*>(sender->userData);
    ++r->calls;
    r->status = status;
    r->closed.Set();
}

class KemAsyncSenderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(KemSocketEngineConstruct(&engine, KemAllocatorGetDefault()), nullptr);
        ASSERT_EQ(KemSocketConstructPair(&pair), KemSocketStatusOk);
        KemSocketSetNonBlocking(&pair.client);
        KemSocketSetNonBlocking(&pair.server);
        KemSocketListenerConstruct(&listener, &pair.client);
        ASSERT_TRUE(KemSocketEngineAddListener(&engine, &listener));
    }
    void TearDown() override
    {
        KemSocketEngineRemoveListener(&engine, &listener);
        KemSocketDestruct(&pair.client);
        if (pair.server.handle != KEM_SOCKET_INVALID_HANDLE)
            KemSocketDestruct(&pair.server);
        KemSocketEngineDestruct(&engine);
    }

    template <class Pred>
    bool RunUntil(Pred pred)
    {
        for (int i = 0; i < 1000 && !pred(); ++i)
            KemSocketEngineExecute(&engine, KemTimeGetCurrentMonotonicTime() + 100 * KEM_TIME_NS_PER_MS);
        return pred();
    }

    std::string Drain()
    {
        std::string out;
        char buffer[4096];
        uint32_t n = 0;
        while (KemSocketReceive(&pair.server, buffer, sizeof buffer, 0, &n) == 0 && n > 0)
            out.append(buffer, n);
        return out;
    }

    KemSocketEngine engine;
    KemSocketPair pair;
    KemSocketListener listener;
    CloseRecord record;
};

TEST_F(KemAsyncSenderTest, CloseWaitsForTheBufferToDrain)
{
    KemAsyncSender sender;
    ASSERT_NE(KemAsyncSenderConstruct(&sender, &listener, RecordClose, &record, KemAllocatorGetDefault()), nullptr);
    std::string payload(100, 'p');
    KemSocketBuffer pieces[2] = {{payload.data(), 60}, {payload.data() + 60, 40}};
    ASSERT_TRUE(KemAsyncSenderSendMsg(&sender, pieces, 2));
    KemAsyncSenderClose(&sender);
    EXPECT_EQ(sender.state, KemAsyncSenderStateClosing);
    EXPECT_EQ(record.calls, 0);
    EXPECT_FALSE(KemAsyncSenderSendMsg(&sender, pieces, 1)); // no more bytes once closing
    ASSERT_TRUE(RunUntil([&] { return record.calls > 0; }));
    EXPECT_EQ(record.status, KemSocketStatusOk);
    EXPECT_EQ(sender.state, KemAsyncSenderStateClosed);
    EXPECT_EQ(Drain(), payload);
    KemAsyncSenderClose(&sender);
    KemAsyncSenderDestruct(&sender);
    EXPECT_EQ(record.calls, 1);
    EXPECT_EQ(listener.slots[KemSocketConditionWritable].callback.plain, nullptr);
}

TEST_F(KemAsyncSenderTest, BufferStopsAtTenMebibytesAndKeepsWhatItHolds)
{
    KemAsyncSender sender;
    ASSERT_NE(KemAsyncSenderConstruct(&sender, nullptr, RecordClose, &record, KemAllocatorGetDefault()), nullptr);
    std::vector<char> big(KEM_ASYNC_SENDER_MAX_BUFFER - 1, 'b');
    KemSocketBuffer piece = {big.data(), (uint32_t)big.size()};
    ASSERT_TRUE(KemAsyncSenderSendMsg(&sender, &piece, 1));
    KemSocketBuffer one = {"1", 1};
    ASSERT_TRUE(KemAsyncSenderSendMsg(&sender, &one, 1));
    EXPECT_EQ(KemAsyncSenderGetBufferedCount(&sender), KEM_ASYNC_SENDER_MAX_BUFFER);
    EXPECT_FALSE(KemAsyncSenderSendMsg(&sender, &one, 1));
    EXPECT_EQ(KemAsyncSenderGetBufferedCount(&sender), KEM_ASYNC_SENDER_MAX_BUFFER);
    // Handing the listener over arms the callbacks for what is buffered.
    ASSERT_TRUE(KemAsyncSenderSetSocketListener(&sender, &listener));
    EXPECT_NE(listener.slots[KemSocketConditionWritable].callback.plain, nullptr);
    KemAsyncSenderAbort(&sender);
    EXPECT_EQ(record.calls, 1);
    EXPECT_EQ(record.status, KemSocketStatusOk);
    KemAsyncSenderDestruct(&sender);
    EXPECT_EQ(record.calls, 1);
}

TEST_F(KemAsyncSenderTest, SendFailureClosesWithItsStatus)
{
    // Unread bytes at the peer's close make it reset the connection.
    uint32_t n;
    ASSERT_EQ(KemSocketSend(&pair.client, "unread", 6, 0, &n), 0);
    // Loopback delivers during the send, so the byte is unread at the peer now.
    KemSocketDestruct(&pair.server);
    pair.server.handle = KEM_SOCKET_INVALID_HANDLE;
    KemAsyncSender sender;
    ASSERT_NE(KemAsyncSenderConstruct(&sender, &listener, RecordClose, &record, KemAllocatorGetDefault()), nullptr);
    KemSocketBuffer piece = {"more", 4};
    ASSERT_TRUE(KemAsyncSenderSendMsg(&sender, &piece, 1));
    ASSERT_TRUE(RunUntil([&] { return record.calls > 0; }));
    EXPECT_EQ(record.status, KemSocketStatusConnectionReset);
    KemAsyncSenderDestruct(&sender);
    EXPECT_EQ(record.calls, 1);
}

// ---- Echo through a real peer ----------------------------------------------------------------

// socat echoing one TCP connection back through cat, with small socket buffers so that the
// sender meets congestion.
struct EchoPeer : TestSocatEcho
{
    EchoPeer() : TestSocatEcho(",rcvbuf=65536,sndbuf=65536", "EXEC:cat", "100") {}
};

struct EchoClient
{
    KemSocketTimerLoop* loop = nullptr;
    KemSocket socket;
    KemSocketListener listener;
    KemAsyncSender sender;
    KemTimer congestionWatch;
    std::string received;
    size_t expected = 0;
    KemSocketStatus connectStatus = -1;
    KemSocketStatus closeStatus = -1;
    bool reading = false;
    bool wrongThread = false;
    KemTestEvent done;
};

void CheckThread(EchoClient* c)
{
    if (strcmp(KemThreadGetCurrentName(), "Socket/Timer loop") != 0)
        c->wrongThread = true;
}

// The slow reader: a few KiB per pass.
void EchoReadable(KemSocketListener* l, void* data)
{
    EchoClient* c = static_cast<EchoClient*>(data);
    CheckThread(c);
    char buffer[4096];
    uint32_t n = 0;
    KemSocketStatus status = KemSocketReceive(l->socket, buffer, sizeof buffer, 0, &n);
    if (status == KemSocketStatusWouldBlock)
        return;
    if (status != KemSocketStatusOk || n == 0)
    {
        KemSocketListenerSetCallback(l, nullptr, KemSocketConditionReadable, nullptr);
        c->done.Set();
        return;
    }
    c->received.append(buffer, n);
}

void StartReading(EchoClient* c)
{
    if (c->reading)
        return;
    c->reading = true;
    KemSocketListenerSetCallback(&c->listener, EchoReadable, KemSocketConditionReadable, c);
}

// Reading starts only once the sender has met congestion (or has nothing left to send).
void WatchCongestion(KemTimer* timer, void* data)
{
    EchoClient* c = static_cast<EchoClient*>(data);
    CheckThread(c);
    if (c->sender.congestionEpisodes > 0)
        StartReading(c);
    else
        KemTimerStart(timer, KEM_TIME_NS_PER_MS);
}

void EchoConnected(KemSocketListener* l, void* data)
{
    EchoClient* c = static_cast<EchoClient*>(data);
    CheckThread(c);
    c->connectStatus = KemSocketGetError(l->socket);
    KemSocketListenerSetCallback(l, nullptr, KemSocketConditionConnected, nullptr);
    if (c->connectStatus != KemSocketStatusOk)
    {
        c->done.Set();
        return;
    }
    KemAsyncSenderSetSocketListener(&c->sender, l);
    KemTimerStart(&c->congestionWatch, KEM_TIME_NS_PER_MS);
}

void EchoSenderClosed(KemAsyncSender* sender, KemSocketStatus status)
{
    EchoClient* c = static_cast<EchoClient*>(sender->userData);
    CheckThread(c);
    c->closeStatus = status;
    // Everything is written: end our direction so the peer ends its own after echoing.
    KemSocketShutdown(&c->socket, 1);
    StartReading(c);
}

TEST(KemAsyncSenderEcho, TenMebibytesEachWayThroughSocatWithCongestionAndGracefulClose)
{
    EchoPeer peer;
    if (!peer.Start())
        GTEST_SKIP() << "socat could not be started";
    KemSocketTimerLoop loop;
    ASSERT_NE(KemSocketTimerLoopConstructAndStart(&loop, "Socket/Timer loop", KemThreadGetMaxPriority(),
                                                  KemAllocatorGetDefault()),
              nullptr);
    EchoClient c;
    c.loop = &loop;
    std::vector<char> payload(KEM_ASYNC_SENDER_MAX_BUFFER);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = (char)((i * 7 + i / 4093) & 0xFF);
    c.expected = payload.size();
    c.received.reserve(payload.size());

    ASSERT_NE(KemSocketConstructTcp(&c.socket, KEM_AF_INET), nullptr);
    KemSocketSetNonBlocking(&c.socket);
    KemSocketSetSendBufferSize(&c.socket, 65536);
    KemSocketSetReceiveBufferSize(&c.socket, 65536);
    KemSocketListenerConstruct(&c.listener, &c.socket);
    KemTimerConstruct(&c.congestionWatch, WatchCongestion, &c, KemSocketTimerLoopGetTimerService(&loop));
    // The whole payload waits in the sender until the connection is made.
    ASSERT_NE(KemAsyncSenderConstruct(&c.sender, nullptr, EchoSenderClosed, &c, KemAllocatorGetDefault()), nullptr);
    KemSocketBuffer halves[2] = {{payload.data(), (uint32_t)payload.size() / 2},
                                 {payload.data() + payload.size() / 2, (uint32_t)(payload.size() - payload.size() / 2)}};
    ASSERT_TRUE(KemAsyncSenderSendMsg(&c.sender, halves, 2));
    KemAsyncSenderClose(&c.sender);

    KemSocketAddress peerAddress = TestLoopback(peer.port);
    KemSocketStatus status = KemSocketConnect(&c.socket, &peerAddress);
    ASSERT_TRUE(status == KemSocketStatusWouldBlock || status == KemSocketStatusOk) << status;
    ASSERT_TRUE(KemSocketListenerSetCallback(&c.listener, EchoConnected, KemSocketConditionConnected, &c));
    ASSERT_TRUE(KemSocketEngineAddListener(KemSocketTimerLoopGetSocketEngine(&loop), &c.listener));

    ASSERT_TRUE(c.done.Wait(std::chrono::seconds(200)));
    KemSocketEngineRemoveListener(KemSocketTimerLoopGetSocketEngine(&loop), &c.listener);
    KemTimerDestruct(&c.congestionWatch);
    EXPECT_EQ(c.connectStatus, KemSocketStatusOk);
    EXPECT_EQ(c.closeStatus, KemSocketStatusOk);
    EXPECT_GE(c.sender.congestionEpisodes, 1u);
    EXPECT_FALSE(c.wrongThread);
    ASSERT_EQ(c.received.size(), payload.size());
    EXPECT_TRUE(memcmp(c.received.data(), payload.data(), payload.size()) == 0);
    KemAsyncSenderDestruct(&c.sender);
    KemSocketDestruct(&c.socket);
    KemSocketTimerLoopDestruct(&loop);
    peer.Stop();
}

} // namespace
