/*
 * Exercises the transport manager as a registry from exact names to transport pointers, then the
 * wrapper functions that call through plug-in tables. Registry tests use small fake transports
 * that the caller owns, so these must outlive their registration. They cover name conflicts,
 * allocation failures, concurrent use and the counted start of the default manager. The wrapper
 * tests use tables full of null entries to pin down default results, and a recording table to
 * check the order of calls.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Os/testing/KemTestAllocator.h"
#include "Transport/KemTransportManager.h"

namespace
{

// A transport object: the head pointing to its own table.
struct Fake
{
    KemTransport base;
    KemTransportPlugIn table;
    // Apart from the optional destroy function the entries are null. The three flags make the
    // transport reliable, not connectionless and not message oriented, which the wrapper test
    // reads back.
    explicit Fake(const char* name, KemTransportDestroySocketFunc destroy = nullptr)
    {
        KemTransportPlugInConstruct(&table, nullptr, nullptr, destroy, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, name, true, false, false);
        base.plugIn = &table;
    }
    // A copy's base.plugIn would still point at the table inside the original.
    Fake(const Fake&) = delete;
    // Lets a test pass &tcp straight to functions that take a KemTransport pointer. It also means
    // that & on a Fake never yields a Fake pointer.
    KemTransport* operator&() { return &base; }
};

class KemTransportManagerTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(KemTransportManagerConstruct(&m, alloc.get()), &m); }
    void TearDown() override
    {
        // Destruction comes before the counts, because the manager holds blocks from this
        // allocator until then.
        KemTransportManagerDestruct(&m);
        EXPECT_EQ(alloc.LiveBlocks(), 0u);
        EXPECT_EQ(alloc.BadFrees(), 0u);
    }
    KemTestAllocator alloc;
    KemTransportManager m;
};

TEST_F(KemTransportManagerTest, RegisterLookUpUnregister)
{
    Fake tcp("TCP"), udp("UDP");
    EXPECT_EQ(KemTransportManagerGetAllocator(&m), alloc.get());
    EXPECT_TRUE(KemTransportManagerRegisterTransport(&m, &tcp));
    EXPECT_TRUE(KemTransportManagerRegisterTransport(&m, &udp));
    EXPECT_EQ(KemTransportManagerGetTransport(&m, "TCP"), &tcp);
    EXPECT_EQ(KemTransportManagerGetTransport(&m, "UDP"), &udp);
    EXPECT_EQ(KemTransportManagerGetTransport(&m, "tcp"), nullptr); // names are exact
    EXPECT_EQ(KemTransportManagerGetTransport(&m, "TLS"), nullptr);

    KemTransportManagerUnregisterTransport(&m, &tcp);
    EXPECT_EQ(KemTransportManagerGetTransport(&m, "TCP"), nullptr);
    EXPECT_EQ(KemTransportManagerGetTransport(&m, "UDP"), &udp);
    KemTransportManagerUnregisterTransport(&m, &tcp); // absent: warning only
    EXPECT_EQ(KemTransportManagerGetTransport(&m, "UDP"), &udp);
}

TEST_F(KemTransportManagerTest, SecondTransportOfANameNeitherReplacesNorRemovesTheFirst)
{
    Fake first("TCP"), second("TCP");
    ASSERT_TRUE(KemTransportManagerRegisterTransport(&m, &first));
    EXPECT_FALSE(KemTransportManagerRegisterTransport(&m, &second));
    EXPECT_EQ(KemTransportManagerGetTransport(&m, "TCP"), &first);
    // Removal checks the transport itself and not just its name. The second one was never
    // registered, so the first keeps the entry they would share.
    KemTransportManagerUnregisterTransport(&m, &second);
    EXPECT_EQ(KemTransportManagerGetTransport(&m, "TCP"), &first);
}

TEST_F(KemTransportManagerTest, AnotherTransportTakesOverAName)
{
    // A proxy transport built with the name "TCP" replaces the default one.
    Fake defaultTcp("TCP"), proxy("TCP");
    ASSERT_TRUE(KemTransportManagerRegisterTransport(&m, &defaultTcp));
    KemTransportManagerUnregisterTransport(&m, &defaultTcp);
    ASSERT_TRUE(KemTransportManagerRegisterTransport(&m, &proxy));
    EXPECT_EQ(KemTransportManagerGetTransport(&m, "TCP"), &proxy);
}

TEST(KemTransportManagerAllocation, EveryFailurePathReturnsCleanly)
{
    KemTestAllocator alloc;
    Fake a("A"), b("some longer transport name");
    // Each round builds a new manager with allocation n set to fail, so the failure moves from
    // construction into the first and then the second registration.
    for (uint64_t n = 1;; ++n)
    {
        alloc.FailAt(n);
        const uint64_t before = alloc.Allocations();
        KemTransportManager m;
        if (!KemTransportManagerConstruct(&m, alloc.get()))
        {
            EXPECT_EQ(alloc.LiveBlocks(), 0u);
            continue;
        }
        // Either registration may fail on its own, so both results are kept and the lookups below
        // are compared with them.
        bool ra = KemTransportManagerRegisterTransport(&m, &a);
        bool rb = KemTransportManagerRegisterTransport(&m, &b);
        // A failed registration leaves nothing behind and the other one in place.
        EXPECT_EQ(KemTransportManagerGetTransport(&m, "A"), ra ? &a : nullptr);
        EXPECT_EQ(KemTransportManagerGetTransport(&m, b.table.name), rb ? &b : nullptr);
        // The transports may still be registered here. The manager frees its own entries but not
        // the transports, which are locals of the test.
        KemTransportManagerDestruct(&m);
        EXPECT_EQ(alloc.LiveBlocks(), 0u);
        EXPECT_EQ(alloc.BadFrees(), 0u);
        // If a full round makes 7 allocations, n = 8 is the first value not reached, as 7 < 8.
        // Both registrations must then have succeeded, and the loop is done.
        if (alloc.Allocations() - before < n) // the failure point was never reached
        {
            EXPECT_TRUE(ra && rb);
            break;
        }
        ASSERT_LT(n, 100u);
    }
}

TEST_F(KemTransportManagerTest, ThreadsRegisterAndLookUpTogether)
{
    const int kThreads = 4, kNames = 50;
    std::vector<std::vector<std::string>> names(kThreads);
    // Held by pointer because a Fake can't be copied, and because its address has to stay fixed
    // while it is registered.
    std::vector<std::vector<std::unique_ptr<Fake>>> transports(kThreads);
    for (int t = 0; t < kThreads; ++t)
    {
        for (int i = 0; i < kNames; ++i)
            names[t].push_back("T" + std::to_string(t) + "-" + std::to_string(i));
        // Runs only after all of this thread's names are in place. Growing the name vector moves
        // its strings, which could invalidate the c_str pointers given to the fakes.
        for (int i = 0; i < kNames; ++i)
            transports[t].push_back(std::make_unique<Fake>(names[t][i].c_str()));
    }
    std::vector<std::thread> threads;
    // The lambda takes t by value, since the loop changes it while earlier threads run. Each
    // thread uses its own 50 names, so every registration must succeed however the threads
    // interleave, with up to 200 entries present at once.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 5; ++round)
            {
                for (auto& tr : transports[t])
                    EXPECT_TRUE(KemTransportManagerRegisterTransport(&m, &tr->base));
                for (int i = 0; i < kNames; ++i)
                    EXPECT_EQ(KemTransportManagerGetTransport(&m, names[t][i].c_str()), &transports[t][i]->base);
                for (auto& tr : transports[t])
                    KemTransportManagerUnregisterTransport(&m, &tr->base);
            }
        });
    for (auto& th : threads)
        th.join();
    // Read directly, which is fine once all threads have been joined.
    EXPECT_EQ(m.transports.size, 0u);
}

TEST(KemTransportManagerModule, CountedStartBuildsTheDefaultManager)
{
    // The module may already run for the whole test program; then the counts nest.
    KemTransportManager* before = KemTransportManagerGetDefault();
    ASSERT_TRUE(KemTransportManagerInitialize());
    ASSERT_TRUE(KemTransportManagerInitialize());
    KemTransportManager* m = KemTransportManagerGetDefault();
    ASSERT_NE(m, nullptr);
    Fake t("X");
    EXPECT_TRUE(KemTransportManagerRegisterTransport(m, &t));
    // Two starts need two stops. After the first, the same manager must still be there with its
    // registrations intact.
    KemTransportManagerUninitialize();
    EXPECT_EQ(KemTransportManagerGetDefault(), m);
    EXPECT_EQ(KemTransportManagerGetTransport(m, "X"), &t);
    // Done before the last stop because t is local, and the manager may live on if the module was
    // already running.
    KemTransportManagerUnregisterTransport(m, &t);
    KemTransportManagerUninitialize();
    // Null if the module was not running before the test, otherwise the manager that was there all
    // along.
    EXPECT_EQ(KemTransportManagerGetDefault(), before);
}

// ---- Wrappers over tables with null entries ----

struct Bare
{
    KemTransportSocket socket;
    KemTransportConnection connection;
    KemTransportSocketPlugIn socketTable;
    KemTransportConnectionPlugIn connectionTable;
    // Fills both tables with null entries, so a wrapper has no function to call and must supply
    // its own result. A test can still set single entries afterwards.
    Bare()
    {
        KemTransportSocketPlugInConstruct(&socketTable, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                          nullptr, nullptr, nullptr, nullptr, nullptr);
        KemTransportConnectionPlugInConstruct(&connectionTable, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                              nullptr);
        socket.plugIn = &socketTable;
        connection.plugIn = &connectionTable;
    }
};

TEST(KemTransportPlugInWrappers, NullEntriesGiveTheDocumentedDefaults)
{
    Bare b;
    // The defaults differ by call. Status reads as connected, and setting the flag option or
    // checking compatibility succeeds, while precedence, sending and buffer size queries report
    // failure.
    EXPECT_EQ(KemTransportConnectionGetStatus(&b.connection), (uint32_t)KemTransportConnectionConnected);
    EXPECT_FALSE(KemTransportConnectionSetPrecedence(&b.connection, 46));
    EXPECT_TRUE(KemTransportConnectionSetFlagOption(&b.connection, false));
    EXPECT_FALSE(KemTransportConnectionSend(&b.connection, "x", 1));
    // The old content shows that the wrapper writes an empty string itself and does not merely
    // return 0.
    char text[8] = "junk";
    EXPECT_EQ(KemTransportConnectionGetRemoteAddressAsStr(&b.connection, text, sizeof text), 0u);
    EXPECT_STREQ(text, "");
    // Has no result to check: the call only has to return without using the null entry.
    KemTransportConnectionShutDown(&b.connection);
    EXPECT_FALSE(KemTransportSocketSetPrecedence(&b.socket, 46));
    EXPECT_TRUE(KemTransportSocketAddressIsCompatible(&b.socket, nullptr));
    uint32_t size = 7;
    EXPECT_FALSE(KemTransportSocketGetSendBufferSize(&b.socket, &size));
    Fake t("S");
    KemTransportSocket* first = nullptr;
    EXPECT_FALSE(KemTransportCreateSocketPair(&t, nullptr, nullptr, &first, &first));
    EXPECT_TRUE(KemTransportIsReliable(&t));
    EXPECT_FALSE(KemTransportIsConnectionless(&t));
    EXPECT_FALSE(KemTransportIsMessageOriented(&t));
    EXPECT_STREQ(KemTransportGetName(&t), "S");
}

// StopAndDestroy stops the socket, destroys it through its transport and forgets it.
struct Recorder
{
    // Static because the table entries are plain function pointers and can carry no state. A test
    // must set it before the callbacks run, as they use it without a null check.
    static std::vector<std::string>* log;
    static void Stop(KemTransportSocket*) { log->push_back("stop"); }
    static void Destroy(KemTransport*, KemTransportSocket*) { log->push_back("destroy"); }
};
std::vector<std::string>* Recorder::log = nullptr;

TEST(KemTransportPlugInWrappers, StopAndDestroy)
{
    std::vector<std::string> calls;
    Recorder::log = &calls;
    Fake t("R", &Recorder::Destroy);
    Bare b;
    b.socketTable.stop = &Recorder::Stop;
    // The holder pairs the socket with its transport, because stop is in the socket's table but
    // destroy is in the transport's.
    KemTransportSocketHolder holder = {&b.socket, &t};
    KemTransportSocketStopAndDestroy(&holder);
    // The cleared pointer is what turns the second call into a no-op.
    EXPECT_EQ(holder.socket, nullptr);
    KemTransportSocketStopAndDestroy(&holder); // nothing held: nothing called
    // Two entries prove both points: stop ran before destroy, and the repeated call added nothing.
    EXPECT_EQ(calls, (std::vector<std::string>{"stop", "destroy"}));
}

} // namespace
