/*
 * Drives a contact manager over real loopback sockets while its timers run on a virtual clock. The
 * fixture builds timer manager, clock and contact manager anew for each test; connection work
 * happens on other threads, whose callbacks store results in a recorder guarded by one lock. Tests
 * therefore wait for network effects by condition, but move time themselves, so a delay can be
 * checked to the nanosecond. Contacts made through the fixture's helper stay referenced until
 * teardown, which lets a test use a contact after deleting it.
 */
#include <gtest/gtest.h>

#include <string>

#include "KemCsConnMgrTestSupport.h"
#include "KemCsTlsTestSupport.h"
#include "Transport/testing/KemTransportTestSupport.h"
#include "Os/testing/KemVirtualClock.h"
#include "Cs/transport/KemCsContactMgr.h"
#include "Os/testing/KemTestWait.h"

namespace
{

// KemTime counts nanoseconds, so an expression such as 3 * kSecond - 1 stops one nanosecond short
// of three seconds.
const KemTime kSecond = KEM_TIME_NS_PER_S;

// Ties a KemString to a scope. The pointer from get() is good only while the object lives, so a
// string built inside a helper is gone once that helper returns.
struct Str
{
    KemString s;
    explicit Str(const std::string& text) { KemStringConstructCStr(&s, text.c_str(), KemAllocatorGetDefault()); }
    ~Str() { KemStringDestruct(&s); }
    const KemString* get() const { return &s; }
};

// Records the contact callbacks.
struct ContactEvents
{
    // This is a plain mutex: code that already holds it must read the fields directly and not call
    // the locking accessors.
    KemTestCondition cv; // its lock guards what follows
    std::vector<std::string> messages;
    std::vector<uint32_t> ended;
    std::vector<std::string> contactless;
    // The first connection that delivered a contactless message. A reference is held on it, which
    // the test that owns the recorder has to release.
    KemCsConnMgrConn* contactlessConn = nullptr;

    // The predicate runs with the lock held, so it reads messages or contactless itself; calling
    // Ended() in it would lock the same mutex twice. The result is false when the guard time runs
    // out.
    bool WaitFor(const std::function<bool()>& done)
    {
        std::unique_lock<std::mutex> g(cv.mutex());
        return cv.WaitLocked(g, [&] { return done(); });
    }
    // Copies the bytes by length, since the buffer belongs to the caller. Texts of different
    // contacts that share a recorder land in one list, in order of arrival.
    static void Message(KemCsContactMgrContact*, void* userData, KemCsConnMgrConn*, const uint8_t* bytes,
                        uint32_t length)
    {
        auto* self = static_cast<ContactEvents*>(userData);
        std::lock_guard<std::mutex> g(self->cv.mutex());
        self->messages.emplace_back(reinterpret_cast<const char*>(bytes), length);
        self->cv.Notify();
    }
    // Keeps just the transaction number, in the order the ends are reported; why a transaction
    // ended is not recorded.
    static void Ended(KemCsContactMgrContact*, void* userData, uint32_t number, int32_t, void*)
    {
        auto* self = static_cast<ContactEvents*>(userData);
        std::lock_guard<std::mutex> g(self->cv.mutex());
        self->ended.push_back(number);
        self->cv.Notify();
    }
    static void Contactless(KemCsContactMgr*, void* userData, KemCsConnMgrConn* conn, const uint8_t* bytes,
                            uint32_t length)
    {
        auto* self = static_cast<ContactEvents*>(userData);
        std::lock_guard<std::mutex> g(self->cv.mutex());
        self->contactless.emplace_back(reinterpret_cast<const char*>(bytes), length);
        // The test attaches this connection to a contact long after the callback has returned,
        // hence the reference. Later messages add their text but take no further reference, so one
        // release is enough.
        if (!self->contactlessConn)
            self->contactlessConn = KemCsConnMgrConnRef(conn);
        self->cv.Notify();
    }
    size_t MessageCount()
    {
        std::lock_guard<std::mutex> g(cv.mutex());
        return messages.size();
    }
    // Returns a copy made under the lock, so a test can sort or compare it while callbacks go on
    // recording.
    std::vector<uint32_t> Ended()
    {
        std::lock_guard<std::mutex> g(cv.mutex());
        return ended;
    }
};

// Modules are initialised once for the suite, managers once per test. Retry counts, transaction
// numbers and the virtual time therefore start afresh in each test.
class KemCsContactMgrTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(KemCsContactMgrInitialize());
        TestLogToConsoleIfAsked();
    }
    static void TearDownTestSuite() { KemCsContactMgrUninitialize(); }

    void SetUp() override
    {
        ASSERT_NE(KemTimerManagerConstruct(&tm, 16, 1, KemAllocatorGetDefault()), nullptr);
        // Comes before the contact manager is built on this timer manager, so that no timer of it
        // is ever armed against another clock.
        KemTimerManagerSetClock(&tm, clock.clock());
        // Ended names both a static callback and an accessor; the function pointer type of the
        // field selects the callback.
        const KemCsContactMgrCallbacks cb{&ContactEvents::Message, &ContactEvents::Ended};
        ASSERT_NE(KemCsContactMgrConstruct(&mgr, &tm, 1, 0, nullptr, -1, false, &cb, &ContactEvents::Contactless,
                                           &events),
                  nullptr);
        KemCsContactMgrStart(&mgr);
    }
    // Goes in reverse order of use: contact references while their manager still exists, then the
    // manager, and the timer manager last because the contact manager was built on it.
    void TearDown() override
    {
        for (KemCsContactMgrContact* c : held)
            KemCsContactMgrContactRelease(c);
        KemCsContactMgrDestruct(&mgr);
        if (events.contactlessConn)
            KemCsConnMgrConnRelease(events.contactlessConn);
        KemTimerManagerDestruct(&tm);
    }
    // Gives null for an id already in use, and then nothing is added to held. Otherwise the
    // reference that comes with the new contact passes to held, and callers must not release it.
    KemCsContactMgrContact* NewContact(const std::string& id, bool secure = false)
    {
        Str s(id);
        KemCsContactMgrContact* c = KemCsContactMgrNewContact(&mgr, s.get(), secure, &events);
        if (c)
            held.push_back(c);
        return c;
    }
    // Connects with no TLS data and with server verification left on. The delay is counted from
    // the start of the previous attempt, not from the loss, and maxRetries has no effect unless
    // limited is true.
    bool ConnectTo(KemCsContactMgrContact* c, const std::string& address, KemTime delay, bool limited,
                   uint32_t maxRetries)
    {
        Str a(address);
        return KemCsContactMgrConnectToContact(&mgr, c, a.get(), delay, limited, maxRetries, false, nullptr, nullptr,
                                               nullptr, nullptr, false, true);
    }
    // The request type is fixed at 1 and the attached data at null, which is what completing the
    // request hands back. The timeout runs on the virtual clock, so a request can expire only
    // inside Advance.
    bool Send(KemCsContactMgrContact* c, uint32_t number, const std::string& text, KemTime timeout = 60 * kSecond)
    {
        return KemCsContactMgrContactSendRequest(c, number, 1, nullptr, timeout, text.data(), (uint32_t)text.size());
    }
    // Timers that fall due have run by the time this returns, so their direct effects can be
    // checked at once. What they start on the network still needs a wait.
    void Advance(KemTime delta) { clock.AdvanceAndExecute(&tm, delta); }
    // Waits for the contact's connection to be lost and a timed reconnection to be armed.
    bool WaitReconnectPending(KemCsContactMgrContact* c)
    {
        return KemTestWaitUntil([&] { return KemCsContactMgrContactReconnectPending(c); });
    }

    KemVirtualClock clock;
    KemTimerManager tm;
    KemCsContactMgr mgr;
    ContactEvents events;
    // One reference per contact made by NewContact. It keeps the pointer usable after
    // KemCsContactMgrDeleteContact, which some tests call and then go on to use the contact.
    std::vector<KemCsContactMgrContact*> held;
};

TEST_F(KemCsContactMgrTest, ContactsAreUniqueByIdAndFoundById)
{
    KemCsContactMgrContact* a = NewContact("manager");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(NewContact("manager"), nullptr);
    Str id("manager"), other("other");
    KemCsContactMgrContact* found = KemCsContactMgrGetContactById(&mgr, id.get());
    EXPECT_EQ(found, a);
    // The lookup returns a reference of its own, besides the one in held.
    KemCsContactMgrContactRelease(found);
    EXPECT_EQ(KemCsContactMgrGetContactById(&mgr, other.get()), nullptr);
    // Without connect-to, a send has nowhere to go.
    EXPECT_FALSE(Send(a, 1, "x"));
    EXPECT_TRUE(KemCsContactMgrDeleteContact(&mgr, a));
    EXPECT_FALSE(KemCsContactMgrDeleteContact(&mgr, a));
    EXPECT_EQ(KemCsContactMgrGetContactById(&mgr, id.get()), nullptr);
}

TEST_F(KemCsContactMgrTest, PlainConnectionOnASecureContactIsRefused)
{
    KemCsContactMgrContact* c = NewContact("secure", true);
    KemCsConnMgrConn* plain = KemCsConnMgrNewConn(&mgr.connMgr, false, nullptr);
    ASSERT_NE(plain, nullptr);
    EXPECT_FALSE(KemCsContactMgrContactUseConn(c, &mgr.connMgr, plain));
    // A refused attach leaves the connection with the test, which removes it from the manager and
    // then drops its own reference.
    KemCsConnMgrDeleteConn(&mgr.connMgr, plain);
    KemCsConnMgrConnRelease(plain);
}

// A secure contact's server must present a certificate naming the host dialled; one the
// trusted CA issued for another host is refused before anything is sent. So is one no list
// vouches for when the contact was given no TLS data (it verifies by default). Only a caller
// that switched verification off goes on, still over TLS.
TEST_F(KemCsContactMgrTest, SecureContactRefusesACertificateForAnotherHost)
{
    TestPki pki;
    ASSERT_TRUE(pki.Build());
    // Shares the fixture's timer manager and recorder, so it must be destructed before TearDown
    // runs.
    KemCsContactMgr secure;
    const KemCsContactMgrCallbacks cb{&ContactEvents::Message, &ContactEvents::Ended};
    ASSERT_NE(KemCsContactMgrConstruct(&secure, &tm, 1, 0, nullptr, -1, true, &cb, &ContactEvents::Contactless,
                                       &events),
              nullptr);
    KemCsContactMgrStart(&secure);
    struct Destructs
    {
        KemCsContactMgr* mgr;
        ~Destructs() { KemCsContactMgrDestruct(mgr); }
    } destructs{&secure}; // also when a check below gives up on the test
    // The last three rows use the same wrong certificate. Since the final one is delivered with
    // verification off, the two refusals come from the check and not from an unusable server.
    struct Case
    {
        const char* what;
        bool rightHost, tlsDataGiven, verifyServer;
        bool delivered;
    } cases[] = {{"right host", true, true, true, true},
                 {"other host", false, true, true, false},
                 {"other host, no TLS data", false, false, true, false},
                 {"other host, verification off", false, true, false, true}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        TestProcess server;
        // Port 0 lets the system choose, and the chosen port is read back below. Both certificates
        // go with the same private key. The server takes one connection and then ends, so each row
        // needs a new process.
        ASSERT_TRUE(server.Start({"openssl", "s_server", "-accept", "127.0.0.1:0", "-tls1_2", "-cert",
                                  k.rightHost ? pki.serverCert : pki.otherHostCert, "-key", pki.serverKey,
                                  "-naccept", "1"}));
        uint16_t port = server.AcceptPort();
        ASSERT_NE(port, 0);
        Str id(k.what), address("127.0.0.1:" + std::to_string(port)), ca(pki.caCert);
        KemCsContactMgrContact* c = KemCsContactMgrNewContact(&secure, id.get(), true, &events);
        ASSERT_NE(c, nullptr);
        // Declared after the server and the strings, so it runs before they go, at the end of each
        // round and also when an ASSERT leaves the test early.
        struct Deletes
        {
            KemCsContactMgr* mgr;
            KemCsContactMgrContact* c;
            ~Deletes()
            {
                KemCsContactMgrDeleteContact(mgr, c);
                KemCsContactMgrContactRelease(c);
            }
        } deletes{&secure, c};
        // Nothing advances the clock in this test, so after a refused handshake the 5 s
        // reconnection stays pending and no second attempt disturbs the check.
        ASSERT_TRUE(KemCsContactMgrConnectToContact(&secure, c, address.get(), 5 * kSecond, false, 0,
                                                    k.tlsDataGiven, ca.get(), nullptr, nullptr, nullptr, false,
                                                    k.verifyServer));
        if (k.delivered)
        {
            EXPECT_TRUE(Send(c, 1, "request-over-tls"));
            EXPECT_TRUE(server.WaitForOutput("request-over-tls"));
        }
        else
        {
            // The refused handshake may already have closed the connection, so the send may
            // fail; either way nothing reaches the server.
            Send(c, 1, "request-over-tls");
            EXPECT_TRUE(WaitReconnectPending(c)); // the attempt failed
            // Stopped first, because the absence of the text can be judged only when the process
            // can write no more.
            server.Stop();
            EXPECT_EQ(server.Output().find("request-over-tls"), std::string::npos);
        }
    }
    pki.Remove();
}

TEST_F(KemCsContactMgrTest, ReconnectsAfterTheServerRestartsAndSendsWhatWasQueued)
{
    TestFramedServer server;
    ASSERT_TRUE(server.Start());
    KemCsContactMgrContact* c = NewContact("manager");
    ASSERT_TRUE(ConnectTo(c, server.address(), 5 * kSecond, false, 0));
    // A second connect-to while connected is refused.
    EXPECT_FALSE(ConnectTo(c, server.address(), 5 * kSecond, false, 0));
    ASSERT_TRUE(Send(c, 1, "request-1"));
    ASSERT_TRUE(events.WaitFor([&] { return events.messages.size() == 1; }));
    int32_t type = 0;
    // Preset to a non-null pointer, so the null check below proves that completing the request
    // really wrote the output.
    void* data = &type;
    EXPECT_TRUE(KemCsContactMgrContactRequestComplete(c, 1, &type, &data));
    EXPECT_EQ(type, 1);
    EXPECT_EQ(data, nullptr);

    // Lost 2 s after the attempt with a 5 s delay: the reconnection waits the other 3 s.
    Advance(2 * kSecond);
    server.Kill();
    ASSERT_TRUE(WaitReconnectPending(c));
    EXPECT_FALSE(ConnectTo(c, server.address(), 5 * kSecond, false, 0)); // refused while the timer runs
    ASSERT_TRUE(Send(c, 2, "request-2"));
    ASSERT_TRUE(Send(c, 3, "request-3"));
    // Counts messages waiting to be sent, not open transactions: it is back to 0 at the end
    // although requests 2 and 3 are never completed.
    EXPECT_EQ(KemCsContactMgrContactGetPendingCount(c), 2u);
    // Takes the same port again, so the contact's address still holds, and zeroes the counts: the
    // two packets awaited below do not include request-1.
    ASSERT_TRUE(server.Start());
    // The attempt was at 0 s and the loss at 2 s, so this stops at 5 s less one nanosecond. The
    // server is already listening, so an early attempt would show in Accepted().
    Advance(3 * kSecond - 1);
    EXPECT_TRUE(KemCsContactMgrContactReconnectPending(c));
    EXPECT_EQ(server.Accepted(), 0);
    Advance(1);
    EXPECT_FALSE(KemCsContactMgrContactReconnectPending(c));
    ASSERT_TRUE(server.WaitFor([&] { return server.receivedCountLocked() == 2; }));
    EXPECT_EQ(server.Received(), (std::vector<std::string>{"request-2", "request-3"}));
    ASSERT_TRUE(events.WaitFor([&] { return events.messages.size() == 3; }));
    EXPECT_EQ(KemCsContactMgrContactGetRetryCount(c), 1u);
    EXPECT_EQ(KemCsContactMgrContactGetPendingCount(c), 0u);
}

TEST_F(KemCsContactMgrTest, UnlimitedRetriesTryOncePerDelayAndDropQueuedMessagesOnFailure)
{
    TestFramedServer server;
    ASSERT_TRUE(server.Start());
    const std::string address = server.address();
    server.Kill(); // nothing listens: every attempt is refused at once
    KemCsContactMgrContact* c = NewContact("manager");
    ASSERT_TRUE(ConnectTo(c, address, 10 * kSecond, false, 0));
    for (uint32_t round = 1; round <= 3; ++round)
    {
        ASSERT_TRUE(WaitReconnectPending(c)) << round;
        // The count rises when a reconnection is armed, before it is tried: it is already 1 after
        // the first refusal.
        EXPECT_EQ(KemCsContactMgrContactGetRetryCount(c), round);
        ASSERT_TRUE(Send(c, 100 + round, "queued"));
        Advance(10 * kSecond - 1);
        EXPECT_TRUE(KemCsContactMgrContactReconnectPending(c));
        Advance(1); // one attempt; its refusal arms the timer again
    }
    ASSERT_TRUE(WaitReconnectPending(c));
    // The queued messages went with the failed attempts; their transactions still time out.
    EXPECT_EQ(KemCsContactMgrContactGetPendingCount(c), 0u);
    // The three requests were sent at 0, 10 and 20 s with 60 s timeouts, so they fall due at 60,
    // 70 and 80 s. The clock stands at 30 s and moves to 90 s, past the last one.
    Advance(60 * kSecond);
    auto ended = events.Ended();
    std::sort(ended.begin(), ended.end());
    EXPECT_EQ(ended, (std::vector<uint32_t>{101, 102, 103}));
}

TEST_F(KemCsContactMgrTest, LimitedRetriesNeedAnOpenedConnectionAndStopAtTheMaximum)
{
    TestFramedServer server;
    ASSERT_TRUE(server.Start());
    const std::string address = server.address();
    server.Kill();
    KemCsContactMgrContact* c = NewContact("manager");
    // The first attempt fails before any connection opened: no reconnection.
    ASSERT_TRUE(ConnectTo(c, address, 5 * kSecond, true, 1));
    ASSERT_TRUE(KemTestWaitUntil([&] { return !KemCsContactMgrContactHasConnection(c); }));
    EXPECT_FALSE(KemCsContactMgrContactReconnectPending(c));

    // A send with the retries exhausted makes one fresh attempt.
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(Send(c, 1, "fresh"));
    ASSERT_TRUE(events.WaitFor([&] { return events.messages.size() == 1; }));
    // The attempt made by the send is not counted as a retry, so the one allowed retry is still
    // unused.
    EXPECT_EQ(KemCsContactMgrContactGetRetryCount(c), 0u);

    // One loss is allowed (immediate reconnection after the delay has passed)...
    Advance(5 * kSecond);
    server.DropClients();
    // DropClients leaves the counts alone, so 2 means the fresh connection plus the reconnection.
    ASSERT_TRUE(server.WaitFor([&] { return server.acceptedLocked() == 2; }));
    EXPECT_EQ(KemCsContactMgrContactGetRetryCount(c), 1u);
    ASSERT_TRUE(Send(c, 2, "after one loss"));
    ASSERT_TRUE(events.WaitFor([&] { return events.messages.size() == 2; }));
    // ...the second is not.
    Advance(5 * kSecond);
    server.Kill();
    ASSERT_TRUE(KemTestWaitUntil([&] { return !KemCsContactMgrContactHasConnection(c); }));
    EXPECT_FALSE(KemCsContactMgrContactReconnectPending(c));
    // The delay had passed, so a permitted reconnection would have started at once without showing
    // as pending. The unchanged count is what proves that none was made.
    EXPECT_EQ(KemCsContactMgrContactGetRetryCount(c), 1u);
}

TEST_F(KemCsContactMgrTest, TransactionsTimeOutUnlessAnsweredAndEndWithTheContact)
{
    TestFramedServer server;
    // Packets are still recorded when the handler returns false, so the test can wait for their
    // arrival.
    server.handler = [](const std::string&, std::string*) { return false; }; // never answers
    ASSERT_TRUE(server.Start());
    KemCsContactMgrContact* c = NewContact("manager");
    ASSERT_TRUE(ConnectTo(c, server.address(), 5 * kSecond, false, 0));
    ASSERT_TRUE(Send(c, 1, "times out", 10 * kSecond));
    ASSERT_TRUE(Send(c, 2, "answered", 10 * kSecond));
    ASSERT_TRUE(Send(c, 3, "deleted with the contact", 30 * kSecond));
    EXPECT_FALSE(Send(c, 3, "same number", 30 * kSecond)); // already pending
    // Refused for its zero timeout; type 0 by itself is accepted, as the reply in the next test
    // shows.
    EXPECT_FALSE(KemCsContactMgrContactSendRequest(c, 4, 0, nullptr, 0, "x", 1));
    ASSERT_TRUE(server.WaitFor([&] { return server.receivedCountLocked() == 3; }));
    // The server stays silent, so the test plays the answer itself. Null outputs are fine when
    // type and data are not wanted.
    EXPECT_TRUE(KemCsContactMgrContactRequestComplete(c, 2, nullptr, nullptr));
    EXPECT_FALSE(KemCsContactMgrContactRequestComplete(c, 2, nullptr, nullptr));
    Advance(10 * kSecond - 1);
    EXPECT_TRUE(events.Ended().empty());
    Advance(1);
    EXPECT_EQ(events.Ended(), (std::vector<uint32_t>{1}));
    EXPECT_FALSE(KemCsContactMgrContactRequestComplete(c, 1, nullptr, nullptr));
    EXPECT_TRUE(KemCsContactMgrDeleteContact(&mgr, c));
    // Deleting ends request 3 at 10 s, well before its own 30 s, and has reported it by the time
    // the call returns.
    EXPECT_EQ(events.Ended(), (std::vector<uint32_t>{1, 3}));
    // Moves to 70 s, past the old due time of request 3, to show that it is not reported a second
    // time.
    Advance(60 * kSecond);
    EXPECT_EQ(events.Ended(), (std::vector<uint32_t>{1, 3}));
    EXPECT_FALSE(Send(c, 5, "deleted"));
}

TEST_F(KemCsContactMgrTest, ContactlessMessagesAndAnAttachedConnection)
{
    // A second contact manager listens; the first one's contact connects to it.
    KemCsContactMgr listening;
    ContactEvents listeningEvents;
    const KemCsContactMgrCallbacks cb{&ContactEvents::Message, &ContactEvents::Ended};
    // Built on the same timer manager, so Advance moves the time of both managers together.
    ASSERT_NE(KemCsContactMgrConstruct(&listening, &tm, 1, 0, nullptr, -1, false, &cb, &ContactEvents::Contactless,
                                       &listeningEvents),
              nullptr);
    KemTransportAddress local;
    ASSERT_NE(KemTransportAddressConstructFromString(&local, KemCsConnMgrGetTopTransport(&listening.connMgr),
                                                     "127.0.0.1:0", 11),
              nullptr);
    ASSERT_TRUE(KemCsConnMgrAddListener(&listening.connMgr, &local, -1));
    KemTransportAddressDestruct(&local);
    KemCsContactMgrStart(&listening);
    KemTransportAddress bound;
    // The listener was added with port 0; the real port has to be asked for before a client can
    // dial it.
    ASSERT_TRUE(KemCsConnMgrGetListenerAddress(&listening.connMgr, 0, &bound));
    const std::string address = "127.0.0.1:" + std::to_string(bound.socketAddress.port);
    KemTransportAddressDestruct(&bound);

    KemCsContactMgrContact* c = NewContact("client");
    ASSERT_TRUE(ConnectTo(c, address, kSecond, false, 0));
    ASSERT_TRUE(Send(c, 1, "hello"));
    // The listening manager has no contacts yet, so the message goes to the contactless callback,
    // which also keeps the connection for the attach below.
    ASSERT_TRUE(listeningEvents.WaitFor([&] { return listeningEvents.contactless.size() == 1; }));

    Str id("endpoint");
    KemCsContactMgrContact* peer = KemCsContactMgrNewContact(&listening, id.get(), false, &listeningEvents);
    ASSERT_NE(peer, nullptr);
    ASSERT_TRUE(KemCsContactMgrContactUseConn(peer, &listening.connMgr, listeningEvents.contactlessConn));
    // The attached connection no longer closes after the accepted connections' 20 s.
    Advance(30 * kSecond);
    ASSERT_TRUE(Send(c, 2, "now to a contact"));
    ASSERT_TRUE(listeningEvents.WaitFor([&] { return listeningEvents.messages.size() == 1; }));
    EXPECT_EQ(listeningEvents.messages[0], "now to a contact");
    const char reply[] = "reply";
    // The peer was never given an address, so the reply can travel only over the attached
    // connection. The length 5 leaves out the terminating NUL.
    ASSERT_TRUE(KemCsContactMgrContactSendRequest(peer, 9, 0, nullptr, kSecond, reply, 5));
    ASSERT_TRUE(events.WaitFor([&] { return events.messages.size() == 1; }));
    EXPECT_EQ(events.messages[0], "reply");

    // This contact was not made by NewContact, so TearDown does not know it and the test releases
    // it here, before its manager goes.
    KemCsContactMgrContactRelease(peer);
    KemCsContactMgrDestruct(&listening);
    if (listeningEvents.contactlessConn)
        KemCsConnMgrConnRelease(listeningEvents.contactlessConn);
}

} // namespace
