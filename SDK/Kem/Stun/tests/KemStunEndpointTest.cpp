// The STUN endpoint on a scripted transport in virtual time: retransmission schedules, the
// single end of every transaction, response matching and integrity, the datagram receive
// path, the stream connection modes, and the construct paths under a failing allocator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <memory>
#include <vector>

#include "KemStunTestTransport.h"
#include "Os/testing/KemTestAllocator.h"
#include "Os/testing/KemVirtualClock.h"
#include "Stun/KemStunEndpoint.h"

namespace
{

// KemTime units in one millisecond, so a KemTime counts nanoseconds. The helpers multiply or
// divide by this and the tests work in milliseconds.
constexpr KemTime kMs = 1000000;

// Holds copies, so that a test can check them after the callback has returned, whatever then
// happens to the message and its packet. Attribute types keep their wire order, duplicates
// included.
struct Delivered
{
    uint16_t type;
    void* requestUserData;
    void* connectionUserData;
    std::vector<uint16_t> attributes;
    std::string packet;
};

// What the callbacks saw.
struct Record
{
    // Guards the vectors while callbacks push into them. The tests read them without it, once the
    // calls that fill them have returned.
    std::mutex m;
    // While this is null OnEnded records time 0, as in the failing-allocator test, which checks
    // how many ends there were and not when.
    const KemVirtualClock* clock = nullptr;
    // Entry i belongs with entry i of endTimes, because OnEnded pushes both under one lock. A test
    // that clears one must clear the other.
    std::vector<std::pair<int, void*>> ends;
    std::vector<KemTime> endTimes;
    std::vector<Delivered> messages;
    std::vector<std::string> nonStun;
    std::vector<void*> closed;
    bool respond = false;      // answer requests with an empty success response
    void* acceptAs = nullptr;  // newConnection's answer
    KemStreamFramer* installFramer = nullptr;
};

// The endpoint's user data is the Record pointer passed to KemStunEndpointConstruct, which lets
// the callbacks find their record without a global.
Record* RecordOf(KemStunEndpoint* ep) { return static_cast<Record*>(KemStunEndpointGetUserData(ep)); }

void OnMessage(KemStunEndpoint* ep, KemStunMessage* message, KemDataBuffer* packet, KemStunConnection* connection,
               void* connectionUserData, void* requestUserData, uintptr_t)
{
    Record* r = RecordOf(ep);
    Delivered d{message->type, requestUserData, connectionUserData, {},
                std::string(reinterpret_cast<const char*>(packet->data), packet->length)};
    for (KemStunAttribute* a = message->attributes.begin; a != message->attributes.end; ++a)
        d.attributes.push_back(a->type);
    {
        // The inner block releases the lock before the reply is sent. The mutex is not recursive,
        // so a callback arriving on this thread during the send could not take it again.
        std::lock_guard<std::mutex> g(r->m);
        r->messages.push_back(d);
    }
    // KemStunMessageConstructResponse returns null for anything but a request, so delivered
    // responses must be kept out of this branch.
    if (r->respond && KemStunMessageGetClass(message) == KEM_STUN_CLASS_REQUEST)
    {
        KemStunMessage response;
        // A failed ASSERT returns from this callback only; the test body carries on and is marked
        // as failed.
        ASSERT_NE(KemStunMessageConstructResponse(&response, KEM_STUN_CLASS_SUCCESS_RESPONSE, message,
                                                  KemAllocatorGetDefault()),
                  nullptr);
        EXPECT_TRUE(KemStunEndpointSendResponse(ep, &response, connection, false));
        KemStunMessageDestruct(&response);
    }
}

void OnNonStun(KemStunEndpoint* ep, const uint8_t* data, uint32_t length, KemStunConnection*, void*, uintptr_t)
{
    Record* r = RecordOf(ep);
    std::lock_guard<std::mutex> g(r->m);
    // Built with an explicit length, because media bytes may contain zeros.
    r->nonStun.emplace_back(reinterpret_cast<const char*>(data), length);
}

void OnEnded(KemStunEndpoint* ep, int status, void* userData)
{
    Record* r = RecordOf(ep);
    std::lock_guard<std::mutex> g(r->m);
    r->ends.emplace_back(status, userData);
    r->endTimes.push_back(r->clock ? r->clock->Now() : 0);
}

void* OnNewConnection(KemStunEndpoint* ep, KemStunConnection* connection)
{
    Record* r = RecordOf(ep);
    // The framer is installed before the connection is accepted, so the first received bytes
    // already pass through it.
    if (r->installFramer)
    {
        EXPECT_TRUE(KemStunEndpointSetConnectionFramer(ep, connection, r->installFramer));
    }
    // Null refuses the connection. Another value accepts it and becomes the user data that later
    // callbacks receive for this connection.
    return r->acceptAs;
}

void OnClosed(KemStunEndpoint* ep, KemStunConnection*, void* userData)
{
    Record* r = RecordOf(ep);
    std::lock_guard<std::mutex> g(r->m);
    r->closed.push_back(userData);
}

std::string Bytes(const KemDataBuffer* b) { return std::string(reinterpret_cast<const char*>(b->data), b->length); }

// A binding request, with MESSAGE-INTEGRITY under key when given.
struct Request
{
    KemStunMessage message;
    // The checks are EXPECT because gtest's ASSERT macros do not compile in a constructor. Without
    // a key the message is the bare 20-byte header; with one it is 20 + 4 + 20 = 44 bytes.
    explicit Request(const char* key = nullptr, uint16_t cls = KEM_STUN_CLASS_REQUEST)
    {
        EXPECT_NE(KemStunMessageConstruct(&message, KEM_STUN_METHOD_BINDING, cls, KemAllocatorGetDefault()), nullptr);
        if (key)
        {
            EXPECT_TRUE(KemStunMessageAddMessageIntegrity(&message, key, strlen(key), KemAllocatorGetDefault()));
        }
    }
    ~Request() { KemStunMessageDestruct(&message); }

    // The wire form of a response to it: class, optional XOR-MAPPED-ADDRESS, integrity under
    // key, then optional trailing attributes.
    std::string Response(uint16_t cls, const char* key, bool trailing = false) const
    {
        KemAllocator* al = KemAllocatorGetDefault();
        KemStunMessage r;
        // The response shares the request's transaction ID, which is what lets the endpoint match
        // it to the outstanding request.
        EXPECT_NE(KemStunMessageConstructResponse(&r, cls, &message, al), nullptr);
        KemStunAttribute a;
        // An error response carries ERROR-CODE with the default phrase of 487, since the reason is
        // null. The other branch adds the address a success response reports.
        if (cls == KEM_STUN_CLASS_ERROR_RESPONSE)
            KemStunAttributeConstructErrorCode(&a, 487, nullptr, 0, al);
        else
        {
            KemSocketAddress sa;
            KemSocketAddressConstructFromString(&sa, "192.0.2.1:32853");
            KemStunAttributeConstructXorMappedAddress(&a, &sa, &message.transactionId, al);
        }
        // The vector stores its own copy, sharing the value buffer by reference count, so the
        // local attribute must be destructed after the push and can then be built again.
        KemVector_KemStunAttributePushBack(&r.attributes, &a);
        KemStunAttributeDestruct(&a);
        if (key)
        {
            // Integrity covers the message as it stands at this call. The attribute pushed above
            // is protected, and whatever is appended below is not.
            EXPECT_TRUE(KemStunMessageAddMessageIntegrity(&r, key, strlen(key), al));
        }
        if (trailing)
        {
            // Both attributes are raw values placed behind the integrity: one of a type the module
            // has no constant for, and a FINGERPRINT with arbitrary bytes, which works because no
            // FINGERPRINT is checked.
            KemStunAttributeConstructGeneric_(&a, 0x8022, "after", 5, al);
            KemVector_KemStunAttributePushBack(&r.attributes, &a);
            KemStunAttributeDestruct(&a);
            KemStunAttributeConstructGeneric_(&a, KEM_STUN_ATTR_FINGERPRINT, "\1\2\3\4", 4, al);
            KemVector_KemStunAttributePushBack(&r.attributes, &a);
            KemStunAttributeDestruct(&a);
        }
        KemDataBuffer wire;
        KemDataBufferConstruct(&wire, 0, nullptr);
        EXPECT_TRUE(KemStunMessageEncode(&r, &wire, al));
        std::string s = Bytes(&wire);
        KemDataBufferDestruct(&wire);
        KemStunMessageDestruct(&r);
        return s;
    }
};

// Owns one endpoint with its scripted transport, timers and virtual clock. A test calls Build,
// usually Open, then moves time with Run and reads what the callbacks left in record. Tests that
// loop over cases call Build and TearDown themselves once per round, so both must work repeatedly
// on one fixture.
class KemStunEndpointTest : public ::testing::Test
{
protected:
    void Build(bool stream, const char* password = nullptr)
    {
        transport.reset(new KemStunTestTransport(stream, &clock));
        // The timer manager and the messages use the default allocator. The fixture's alloc goes
        // to the endpoint only, so its counts in TearDown speak for the endpoint's own blocks.
        ASSERT_NE(KemTimerManagerConstruct(&timers, 16, 1, KemAllocatorGetDefault()), nullptr);
        timersBuilt = true;
        // The clock is replaced before the endpoint is built, so that its transactions are timed
        // in virtual time from the start.
        KemTimerManagerSetClock(&timers, clock.clock());
        record.clock = &clock;
        // Virtual time keeps running from one round to the next, so the reference point is taken
        // again at each Build. Without this, times in a second round would include the 20 seconds
        // of the first.
        start = clock.Now();
        ASSERT_NE(KemStunEndpointConstruct(&ep, transport->transport(), transport->socket(), true, password,
                                           password ? (uint32_t)strlen(password) : 0, &OnMessage, &OnNonStun,
                                           &OnEnded, &OnNewConnection, nullptr, &OnClosed, &timers, &record,
                                           alloc.get()),
                  nullptr);
        // Set only after a successful construct, since a failed ASSERT above returns early and
        // TearDown must then not destruct the endpoint.
        built = true;
    }
    void TearDown() override
    {
        // The order runs from user to used: the connection, then its endpoint, then the timers,
        // then the transport. connection and built are not reset here, so a test that calls
        // TearDown by hand must clear them before gtest calls it again.
        if (connection)
            KemStunEndpointCloseConnection(&ep, connection);
        if (built)
            KemStunEndpointDestruct(&ep);
        if (timersBuilt)
            KemTimerManagerDestruct(&timers);
        timersBuilt = false;
        transport.reset();
        // Checked after everything is released, so a block still live here was leaked by the
        // endpoint, a connection or a transaction.
        EXPECT_EQ(alloc.LiveBlocks(), 0u);
        EXPECT_EQ(alloc.BadFrees(), 0u);
    }
    KemStunConnection* Open(const char* remote = "127.0.0.1:5000", void* userData = nullptr)
    {
        KemTransportAddress a;
        EXPECT_NE(KemTransportAddressConstructFromString(&a, transport->transport(), remote, (uint32_t)strlen(remote)),
                  nullptr);
        // A start value that differs from the expected status, so the check below fails if the
        // call leaves status unwritten.
        uint32_t status = 9;
        KemStunConnection* c = KemStunEndpointOpenConnection(&ep, &a, nullptr, userData, &status);
        EXPECT_EQ(status, (uint32_t)KemTransportConnectionConnected);
        // The address is released before the connection is used, so the connection must not depend
        // on this local object.
        KemTransportAddressDestruct(&a);
        return c;
    }
    std::vector<KemTime> SendTimes()
    {
        std::vector<KemTime> t;
        // Milliseconds since Build, rounded down by the integer division; the expected times in
        // the tests are whole milliseconds.
        for (auto& s : transport->sent())
            t.push_back((s.at - start) / kMs);
        return t;
    }
    std::vector<KemTime> EndTimes()
    {
        std::vector<KemTime> t;
        for (KemTime x : record.endTimes)
            t.push_back((x - start) / kMs);
        return t;
    }
    // Timers run at their own due times on the way, not together at the end: after a single
    // Run(20000) a time-out is still recorded at 7900.
    void Run(KemTime ms) { clock.AdvanceAndExecute(&timers, ms * kMs); }

    KemVirtualClock clock;
    KemTestAllocator alloc;
    KemTimerManager timers;
    std::unique_ptr<KemStunTestTransport> transport;
    KemStunEndpoint ep;
    bool built = false;
    bool timersBuilt = false;
    KemStunConnection* connection = nullptr;
    Record record;
    KemTime start = 0;
};

// Checks when a request is sent and when it times out. On datagrams the gaps double from 100 to
// 3200 ms, giving seven sends, and the time-out follows 1600 ms after the last: 6300 + 1600 =
// 7900. A stream sends once but waits equally long.
TEST_F(KemStunEndpointTest, RetransmissionSchedules)
{
    struct Case
    {
        const char* name;
        bool stream;
        bool extraAtOnce;
        std::vector<KemTime> sends;
        KemTime end;
    } cases[] = {
        {"UDP", false, false, {0, 100, 300, 700, 1500, 3100, 6300}, 7900},
        {"TCP", true, false, {0}, 7900},
        {"UDP with an immediate extra send", false, true, {0, 0, 100, 500, 1300, 2900, 6100}, 7700},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Build(c.stream);
        connection = Open();
        Request req;
        int status = -1;
        ASSERT_TRUE(KemStunEndpointSendRequest(&ep, &req.message, connection, nullptr, 0, (void*)0x77, &status));
        if (c.extraAtOnce)
        {
            // The extra send at time 0 counts as one of the seven. The first timer still fires at
            // 100, but the next gap is 400 instead of 200, so the later sends and the end come 200
            // ms sooner: 7900 becomes 7700.
            EXPECT_TRUE(KemStunEndpointRetransmitRequest(&ep, &req.message.transactionId));
        }
        // Runs far past the latest end at 7900, so a surplus send or a second end would be
        // recorded and fail the checks.
        Run(20000);
        EXPECT_EQ(SendTimes(), c.sends);
        EXPECT_EQ(EndTimes(), std::vector<KemTime>{c.end});
        ASSERT_EQ(record.ends.size(), 1u);
        EXPECT_EQ(record.ends[0], std::make_pair((int)KemStunRequestTimedOut, (void*)0x77));
        for (auto& s : transport->sent())
            EXPECT_EQ(s.bytes, transport->sent()[0].bytes) << "the same bytes every time";
        // The transaction is gone after its time-out, so its ID is no longer found.
        EXPECT_FALSE(KemStunEndpointRetransmitRequest(&ep, &req.message.transactionId));
        EXPECT_EQ(KemStunEndpointGetOutstandingCount(&ep), 0u);
        // Releases this round's objects so that the next Build starts afresh; the leak checks
        // therefore run for each case.
        TearDown();
        record.ends.clear();
        record.endTimes.clear();
        // Without these two resets gtest's own TearDown would close the last connection and
        // destruct the endpoint a second time.
        connection = nullptr;
        built = false;
    }
}

// Each way a transaction can end reports it once, with its status, and nothing follows.
TEST_F(KemStunEndpointTest, EveryEndIsReportedExactlyOnce)
{
    enum Way
    {
        TimeOut,
        SendFailure,
        Stop,
        StopAll,
        Destruction,
        Response
    };
    struct Case
    {
        const char* name;
        Way way;
        int status; // -1: delivered, no end
        KemTime at;
    } cases[] = {{"time-out", TimeOut, KemStunRequestTimedOut, 7900},
                 {"send failure", SendFailure, KemStunRequestTransmissionFailed, 300},
                 {"stop", Stop, KemStunRequestStopped, 250},
                 {"stop-all", StopAll, KemStunRequestStopped, 250},
                 {"destruction", Destruction, KemStunRequestEndpointDestroyed, 250},
                 {"response", Response, -1, 250}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Build(false);
        connection = Open();
        // Two requests are kept outstanding so that stop-all and destruction must deal with more
        // than one, and so that ending one cannot hide the loss of the other.
        Request a, b;
        ASSERT_TRUE(KemStunEndpointSendRequest(&ep, &a.message, connection, nullptr, 0, (void*)1, nullptr));
        ASSERT_TRUE(KemStunEndpointSendRequest(&ep, &b.message, connection, nullptr, 0, (void*)2, nullptr));
        // The count starts at this call, after both first sends. Sends 1 and 2 are the
        // retransmissions at 100 ms and still succeed; 3 and 4 come at 300 ms and fail, one for
        // each request.
        if (c.way == SendFailure)
            transport->FailSendsFrom(3); // the second pair of retransmissions (at 300 ms) fails
        // 250 ms lies between the retransmissions at 100 and 300, so the requests are ended in the
        // middle of their schedule with a timer still pending.
        Run(250);
        switch (c.way)
        {
        case Stop:
            EXPECT_TRUE(KemStunEndpointStopRequest(&ep, &a.message.transactionId));
            EXPECT_TRUE(KemStunEndpointStopRequest(&ep, &b.message.transactionId));
            // The second stop finds no transaction and returns false, and it must not report
            // another end.
            EXPECT_FALSE(KemStunEndpointStopRequest(&ep, &b.message.transactionId));
            break;
        case StopAll:
            EXPECT_TRUE(KemStunEndpointStopAllRequests(&ep));
            break;
        case Destruction:
            // The connection is closed while both requests are outstanding. The expected status is
            // that of the endpoint's destruction, so closing the connection must not end them with
            // a status of its own.
            KemStunEndpointCloseConnection(&ep, connection);
            connection = nullptr;
            KemStunEndpointDestruct(&ep);
            built = false;
            break;
        case Response:
            // The requests were sent without a password, so these unsigned responses count, the
            // error response just as the success.
            transport->Datagram(a.Response(KEM_STUN_CLASS_SUCCESS_RESPONSE, nullptr), "127.0.0.1:5000");
            transport->Datagram(b.Response(KEM_STUN_CLASS_ERROR_RESPONSE, nullptr), "127.0.0.1:5000");
            // Retransmitted responses find nothing.
            transport->Datagram(a.Response(KEM_STUN_CLASS_SUCCESS_RESPONSE, nullptr), "127.0.0.1:5000");
            break;
        default:
            break;
        }
        // Runs past the normal time-out in each round. After a destruction the timer manager is
        // still alive, so a timer left behind by the endpoint would fire here.
        Run(20000);
        if (c.status < 0)
        {
            // A delivered response completes its request through the message callback, and the
            // ended callback stays silent.
            EXPECT_TRUE(record.ends.empty());
            ASSERT_EQ(record.messages.size(), 2u);
            EXPECT_EQ(record.messages[0].requestUserData, (void*)1);
            EXPECT_EQ(record.messages[1].requestUserData, (void*)2);
            // The error class 0x0110 combined with the Binding method 0x0001.
            EXPECT_EQ(record.messages[1].type, 0x0111);
        }
        else
        {
            ASSERT_EQ(record.ends.size(), 2u);
            std::vector<void*> users;
            for (auto& e : record.ends)
            {
                EXPECT_EQ(e.first, c.status);
                users.push_back(e.second);
            }
            // Sorted because the order in which the two requests end is not part of what is
            // tested.
            std::sort(users.begin(), users.end());
            EXPECT_EQ(users, (std::vector<void*>{(void*)1, (void*)2}));
            EXPECT_EQ(EndTimes(), (std::vector<KemTime>{c.at, c.at}));
        }
        // In the destruction round the endpoint no longer exists, so its count cannot be read.
        if (built)
        {
            EXPECT_EQ(KemStunEndpointGetOutstandingCount(&ep), 0u);
        }
        TearDown();
        record.ends.clear();
        record.endTimes.clear();
        record.messages.clear();
        connection = nullptr;
        built = false;
    }
}

// Covers the refusals made by the send call itself: the result and the status tell the caller, and
// no ended callback follows.
TEST_F(KemStunEndpointTest, FirstSendFailureAndDuplicateIdsAreRefused)
{
    Build(false);
    connection = Open();
    Request a, indication(nullptr, KEM_STUN_CLASS_INDICATION);
    int status = -1;
    // An indication has no response to wait for, so it is refused as a request before anything is
    // sent. The status must change from its start value of -1.
    EXPECT_FALSE(KemStunEndpointSendRequest(&ep, &indication.message, connection, nullptr, 0, nullptr, &status));
    EXPECT_EQ(status, KemStunRequestNotSent);
    ASSERT_TRUE(KemStunEndpointSendRequest(&ep, &a.message, connection, nullptr, 0, nullptr, &status));
    // The first request with this transaction ID is still outstanding, and a second one would make
    // a response ambiguous.
    EXPECT_FALSE(KemStunEndpointSendRequest(&ep, &a.message, connection, nullptr, 0, nullptr, &status));
    EXPECT_EQ(status, KemStunRequestNotSent);
    Request b;
    // The very next send fails, which is the first send of b.
    transport->FailSendsFrom(1);
    EXPECT_FALSE(KemStunEndpointSendRequest(&ep, &b.message, connection, nullptr, 0, nullptr, &status));
    EXPECT_EQ(status, KemStunRequestTransmissionFailed);
    // The one left is a; the failed b has left no transaction behind.
    EXPECT_EQ(KemStunEndpointGetOutstandingCount(&ep), 1u);
    EXPECT_TRUE(record.ends.empty()) << "a first send that fails is reported by the result only";
    // Zero turns the scripted failures off again.
    transport->FailSendsFrom(0);
    EXPECT_TRUE(KemStunEndpointStopAllRequests(&ep));
    EXPECT_EQ(record.ends.size(), 1u);
    // Stopping with nothing outstanding still succeeds.
    EXPECT_TRUE(KemStunEndpointStopAllRequests(&ep));
    EXPECT_EQ(record.ends.size(), 1u) << "nothing left to stop";
}

// With a password, a response counts only when its integrity verifies, error responses
// included; without one, both kinds count as they are.
TEST_F(KemStunEndpointTest, ResponsesCountOnlyWithVerifiedIntegrity)
{
    Build(false);
    connection = Open();
    const char* key = "peer-password";
    struct Case
    {
        const char* name;
        uint16_t cls;
        const char* signedWith;
        bool delivered;
    } cases[] = {{"success without integrity", KEM_STUN_CLASS_SUCCESS_RESPONSE, nullptr, false},
                 {"error without integrity", KEM_STUN_CLASS_ERROR_RESPONSE, nullptr, false},
                 {"success under another key", KEM_STUN_CLASS_SUCCESS_RESPONSE, "other", false},
                 {"error under another key", KEM_STUN_CLASS_ERROR_RESPONSE, "other", false},
                 {"error under the key", KEM_STUN_CLASS_ERROR_RESPONSE, "peer-password", true},
                 {"success under the key", KEM_STUN_CLASS_SUCCESS_RESPONSE, "peer-password", true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new request per case gives a new transaction ID, so a response from an earlier case
        // cannot match by accident.
        Request req(key);
        // Sends and messages are cleared per case because the counts below are absolute.
        transport->ClearSent();
        record.messages.clear();
        ASSERT_TRUE(KemStunEndpointSendRequest(&ep, &req.message, connection, key, (uint32_t)strlen(key),
                                               (void*)0x5, nullptr));
        transport->Datagram(req.Response(c.cls, c.signedWith), "127.0.0.1:5000");
        EXPECT_EQ(record.messages.size(), c.delivered ? 1u : 0u);
        // By 400 ms a request that is still open has been sent at 0, 100 and 300, so three times.
        // One that was answered at time 0 stays at its single send.
        Run(400);
        EXPECT_EQ(transport->sent().size(), c.delivered ? 1u : 3u) << "a dropped response leaves the schedule";
        // Ends the requests whose responses were dropped. The first four cases each add one end
        // and the two delivered ones add none, which gives the four counted at the end of the
        // test.
        KemStunEndpointStopAllRequests(&ep);
    }
    // Without a password an unsigned error response ends the request.
    Request plain;
    // The password belongs to the single request: this one passes none on the same endpoint and
    // connection that just demanded signed responses.
    record.messages.clear();
    ASSERT_TRUE(KemStunEndpointSendRequest(&ep, &plain.message, connection, nullptr, 0, (void*)0x6, nullptr));
    transport->Datagram(plain.Response(KEM_STUN_CLASS_ERROR_RESPONSE, nullptr), "127.0.0.1:5000");
    ASSERT_EQ(record.messages.size(), 1u);
    EXPECT_EQ(record.messages[0].requestUserData, (void*)0x6);
    // A verified response loses what follows its integrity, FINGERPRINT excepted.
    Request trailing(key);
    record.messages.clear();
    ASSERT_TRUE(KemStunEndpointSendRequest(&ep, &trailing.message, connection, key, (uint32_t)strlen(key), nullptr,
                                           nullptr));
    // The wire order is XOR-MAPPED-ADDRESS, MESSAGE-INTEGRITY, 0x8022, FINGERPRINT. The callback
    // must see it without 0x8022.
    transport->Datagram(trailing.Response(KEM_STUN_CLASS_SUCCESS_RESPONSE, key, true), "127.0.0.1:5000");
    ASSERT_EQ(record.messages.size(), 1u);
    EXPECT_EQ(record.messages[0].attributes,
              (std::vector<uint16_t>{KEM_STUN_ATTR_XOR_MAPPED_ADDRESS, KEM_STUN_ATTR_MESSAGE_INTEGRITY,
                                     KEM_STUN_ATTR_FINGERPRINT}));
    EXPECT_EQ(record.ends.size(), 4u) << "the four stopped by stop-all";
}

// Follows datagrams that arrive without an opened connection through each outcome: delivered,
// passed on as non-STUN, answered with an error, or dropped. The endpoint's own password is used
// to sign the error answer.
TEST_F(KemStunEndpointTest, DatagramReceivePath)
{
    Build(false, "local-password");
    record.respond = true;
    // Requests are delivered and the reply goes back to the datagram's source.
    Request req;
    std::string wire;
    {
        KemDataBuffer b;
        KemDataBufferConstruct(&b, 0, nullptr);
        ASSERT_TRUE(KemStunMessageEncode(&req.message, &b, KemAllocatorGetDefault()));
        wire = Bytes(&b);
        KemDataBufferDestruct(&b);
    }
    transport->Datagram(wire, "10.1.2.3:4000");
    transport->Datagram(wire, "10.1.2.3:4000"); // responses are not cached: delivered again
    ASSERT_EQ(record.messages.size(), 2u);
    EXPECT_EQ(record.messages[0].packet, wire);
    // No connection was opened for this sender, so there is no user data to report. The reply
    // still works on the connection object passed to the callback.
    EXPECT_EQ(record.messages[0].connectionUserData, nullptr);
    ASSERT_EQ(transport->sent().size(), 2u);
    EXPECT_EQ(transport->sent()[0].remote, "10.1.2.3:4000");

    // Media and malformed non-requests go the non-STUN way with their bytes unchanged.
    std::string rtp("\x80\x60\x00\x01rtp-payload-bytes-here", 26);
    // The first byte is 0x80, while a STUN message starts with two zero bits. The length 26 is
    // explicit because the third byte is zero and would end a C string: 4 bytes of header and 22
    // of text.
    transport->Datagram(rtp, "10.1.2.3:4000");
    std::string badResponse = req.Response(KEM_STUN_CLASS_SUCCESS_RESPONSE, nullptr);
    // The first attribute starts after the 20-byte header: type at 20 and 21, length at 22 and 23.
    // An IPv4 address value takes 8 bytes, so writing 7 breaks the attribute while the header's
    // length still fits the packet.
    badResponse[20 + 3] = 7; // XOR-MAPPED-ADDRESS of 7 bytes
    transport->Datagram(badResponse, "10.1.2.3:4000");
    ASSERT_EQ(record.nonStun.size(), 2u);
    EXPECT_EQ(record.nonStun[0], rtp);
    EXPECT_EQ(record.nonStun[1], badResponse);

    // A malformed request is answered with its error response, signed, and not delivered.
    std::string badRequest = wire;
    // The header length goes from 0 to 8 to cover the appended attribute: PRIORITY with a length
    // of 3, three value bytes and one padding byte. The framing is consistent, but a PRIORITY must
    // hold 4 bytes, so the fault lies in the attribute alone.
    badRequest[3] = 8;
    badRequest += std::string("\x00\x24\x00\x03\x01\x02\x03\x00", 8);
    transport->ClearSent();
    transport->Datagram(badRequest, "10.9.9.9:9");
    // Still the two requests from the start; the malformed one did not reach the callback.
    EXPECT_EQ(record.messages.size(), 2u);
    ASSERT_EQ(transport->sent().size(), 1u);
    EXPECT_EQ(transport->sent()[0].remote, "10.9.9.9:9");
    KemDataBuffer packet;
    const std::string answer = transport->sent()[0].bytes;
    // The answer is copied into a KemDataBuffer because the decoder works on one, and the
    // integrity check below needs the exact received bytes again.
    KemDataBufferConstruct(&packet, (uint32_t)answer.size(), KemAllocatorGetDefault());
    memcpy(packet.data, answer.data(), answer.size());
    packet.length = (uint32_t)answer.size();
    KemStunMessage m;
    // Reports whether decoding turned a malformed request into its error response, not whether the
    // message is of the error class. The class is checked through the type below.
    bool isError = false;
    ASSERT_NE(KemStunMessageConstructFromBuffer(&m, &packet, true, &isError, KemAllocatorGetDefault()), nullptr);
    EXPECT_EQ(m.type, 0x0111);
    // 14 is the length of the password without its terminating zero.
    EXPECT_TRUE(KemStunMessageCheckMessageIntegrity(&m, &packet, "local-password", 14));
    KemStunError* e = KemStunAttributeGetError(KemStunMessageFindAttribute(&m, KEM_STUN_ATTR_ERROR_CODE));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, 400);
    // The attribute values are views on the packet, and e points into the message, so neither is
    // used after this.
    KemStunMessageDestruct(&m);
    KemDataBufferDestruct(&packet);

    // Unknown transaction IDs and responses after a stop are dropped without a call.
    Request unknown;
    transport->Datagram(unknown.Response(KEM_STUN_CLASS_SUCCESS_RESPONSE, nullptr), "10.1.2.3:4000");
    // Opened to the address the datagrams come from, so the late response arrives from the peer
    // the stopped request was sent to.
    connection = Open("10.1.2.3:4000");
    Request stopped;
    ASSERT_TRUE(KemStunEndpointSendRequest(&ep, &stopped.message, connection, nullptr, 0, nullptr, nullptr));
    ASSERT_TRUE(KemStunEndpointStopRequest(&ep, &stopped.message.transactionId));
    transport->Datagram(stopped.Response(KEM_STUN_CLASS_SUCCESS_RESPONSE, nullptr), "10.1.2.3:4000");
    // Both counts are unchanged: a well-formed response without a transaction is neither delivered
    // nor handed on as non-STUN. The single end is the one reported by the stop.
    EXPECT_EQ(record.messages.size(), 2u);
    EXPECT_EQ(record.nonStun.size(), 2u);
    EXPECT_EQ(record.ends.size(), 1u);
    // Media passes on datagram connections.
    EXPECT_TRUE(KemStunEndpointSendPacket(&ep, "media", 5, connection));
}

// A test framer: data with receive info 1 completes a packet, 0 is a piece of one, 2 is
// held until a flush (a call without bytes), which delivers what it holds as one packet.
struct TestFramer
{
    // Holds a pointer to the enclosing object, set by the constructor, so a TestFramer must stay
    // at its address while a connection uses it.
    KemStreamFramer base;
    std::string held;
    int flushes = 0;

    TestFramer() { KemStreamFramerConstruct(&base, &Received, &SendData, &Reset, this); }
    static bool Received(KemStreamFramer* f, void* self, const uint8_t* data, uint32_t length, uintptr_t info,
                         KemStreamFramerDeliverFunc deliver, void* context)
    {
        auto* t = static_cast<TestFramer*>(self);
        // The endpoint flushes a framer by calling it without bytes when it is replaced. Counting
        // the calls shows whether a switch flushed at all.
        if (!length)
        {
            ++t->flushes;
            if (!t->held.empty())
                deliver(f, reinterpret_cast<const uint8_t*>(t->held.data()), (uint32_t)t->held.size(), true, 0,
                        context);
            // Cleared after the delivery, which was given a pointer into this string.
            t->held.clear();
            return true;
        }
        if (info == 2)
        {
            t->held.append(reinterpret_cast<const char*>(data), length);
            return true;
        }
        // The complete flag is false for info 0, and the endpoint must then gather the pieces
        // itself until one arrives with info 1.
        deliver(f, data, length, info == 1, 0, context);
        return true;
    }
    static bool SendData(KemStreamFramer*, void*, const KemStreamFramerBuffer* buffers, uint32_t count, bool,
                         KemStreamFramerSendFunc send, void* context)
    {
        return send(nullptr, buffers, count, context);
    }
    static void Reset(KemStreamFramer*, void*) {}
};

class KemStunEndpointStreamTest : public KemStunEndpointTest
{
protected:
    // A connection accepted by the scripted listening socket; its user data when accepted.
    KemStunConnection* Accept(KemStunTestTransport::Connection** tc)
    {
        *tc = transport->NewConnection("127.0.0.1:6000");
        // Goes in through the receiver interface the endpoint registered with the transport. The
        // returned pointer is the endpoint's connection, which later receive calls must pass back.
        void* c = KemTransportReceiverNewConnection(transport->receiver(), transport->socket(), &(*tc)->base,
                                                    transport->transport());
        if (!c)
        {
            // A refused connection stays with the caller, who frees it and clears the pointer so
            // that it is not used again.
            transport->FreeConnection(*tc);
            *tc = nullptr;
        }
        return static_cast<KemStunConnection*>(c);
    }
    void Data(KemStunTestTransport::Connection* tc, KemStunConnection* c, const std::string& bytes,
              uintptr_t info = 0)
    {
        // info reaches the connection's framer as its receive info. TestFramer acts on it, while
        // the STUN framer ignores it.
        KemTransportReceiverProcessData(transport->receiver(), &tc->base, c,
                                        reinterpret_cast<const uint8_t*>(bytes.data()), (uint32_t)bytes.size(), 0,
                                        info);
    }
    std::string Wire(const KemStunMessage* m)
    {
        KemDataBuffer b;
        KemDataBufferConstruct(&b, 0, nullptr);
        EXPECT_TRUE(KemStunMessageEncode(m, &b, KemAllocatorGetDefault()));
        std::string s = Bytes(&b);
        KemDataBufferDestruct(&b);
        return s;
    }
};

TEST_F(KemStunEndpointStreamTest, AcceptedConnectionsAndTheStunFramer)
{
    Build(true);
    KemStunTestTransport::Connection* tc;
    record.acceptAs = nullptr;
    // Taken before the refused connection, because the endpoint itself already holds blocks and
    // the count is not zero.
    const size_t before = alloc.LiveBlocks();
    EXPECT_EQ(Accept(&tc), nullptr) << "refused";
    EXPECT_EQ(alloc.LiveBlocks(), before) << "no record remains";
    record.acceptAs = (void*)0xAC;
    KemStunConnection* c = Accept(&tc);
    ASSERT_NE(c, nullptr);
    // No framer was installed during the callback, so an accepted stream connection starts with
    // the built-in STUN framer.
    EXPECT_EQ(KemStunConnectionGetMode(c), KemStunConnectionModeStunFramer);
    Request req("key"); // 44 bytes
    std::string wire = Wire(&req.message);
    // Three bytes are one too few to read the length field. The next 17 complete the 20-byte
    // header, which announces 44 bytes, so nothing can be delivered yet.
    Data(tc, c, wire.substr(0, 3));
    Data(tc, c, wire.substr(3, 17));
    EXPECT_TRUE(record.messages.empty());
    // Adds 24 + 44 = 68 bytes. The buffer then holds 88, exactly two messages, and one call must
    // deliver both.
    Data(tc, c, wire.substr(20) + wire); // the rest of the first and a whole second
    ASSERT_EQ(record.messages.size(), 2u);
    EXPECT_EQ(record.messages[0].packet, wire);
    EXPECT_EQ(record.messages[0].connectionUserData, (void*)0xAC);
    EXPECT_FALSE(KemStunEndpointSendPacket(&ep, "media", 5, c)) << "the STUN framer carries STUN only";
    // Bytes that are not STUN end the connection's traffic, reported once.
    Data(tc, c, std::string("\x80\x00\x00\x00", 4));
    EXPECT_EQ(KemStunConnectionGetMode(c), KemStunConnectionModeClosed);
    // A valid message after the failure must be ignored: the message count stays at 2 and no
    // second close is reported.
    Data(tc, c, wire);
    EXPECT_EQ(record.messages.size(), 2u);
    EXPECT_EQ(record.closed, std::vector<void*>{(void*)0xAC});
    // The transport's close is another cause: one more report, and only one.
    KemTransportReceiverConnectionClosed(transport->receiver(), &tc->base, c);
    KemTransportReceiverConnectionClosed(transport->receiver(), &tc->base, c);
    EXPECT_EQ(record.closed.size(), 2u);
    Request late;
    // A closed connection refuses new requests, though the connection object itself remains valid
    // until it is closed below.
    EXPECT_FALSE(KemStunEndpointSendRequest(&ep, &late.message, c, nullptr, 0, nullptr, nullptr));
    KemStunEndpointCloseConnection(&ep, c);
}

// Moves one connection through the user framer, the STUN framer and the closed mode, checking at
// each switch what is flushed, dropped or left alone.
TEST_F(KemStunEndpointStreamTest, UserFramersAndSwitching)
{
    Build(true);
    TestFramer framer;
    record.acceptAs = (void*)0xBB;
    // OnNewConnection installs this framer before accepting, which is why the mode is already that
    // of a user framer when Accept returns.
    record.installFramer = &framer.base;
    KemStunTestTransport::Connection* tc;
    KemStunConnection* c = Accept(&tc);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(KemStunConnectionGetMode(c), KemStunConnectionModeUserFramer);
    Request req;
    std::string wire = Wire(&req.message);
    // Three pieces, one decode of their concatenation.
    Data(tc, c, wire.substr(0, 5), 0);
    Data(tc, c, wire.substr(5, 10), 0);
    EXPECT_TRUE(record.messages.empty());
    // The pieces are 5, 10 and 5 bytes of the 20-byte message, and only the last is marked
    // complete. The recorded packet must equal the whole.
    Data(tc, c, wire.substr(15), 1);
    ASSERT_EQ(record.messages.size(), 1u);
    EXPECT_EQ(record.messages[0].packet, wire);
    // Media passes through a user framer; non-STUN packets go the non-STUN way.
    EXPECT_TRUE(KemStunEndpointSendPacket(&ep, "media", 5, c));
    // Info 1 makes these 6 bytes a complete packet; 0x80 at the start marks it as something other
    // than STUN.
    Data(tc, c, "\x80media", 1);
    EXPECT_EQ(record.nonStun.size(), 1u);
    // The same framer again: nothing flushed.
    EXPECT_TRUE(KemStunEndpointSetConnectionFramer(&ep, c, &framer.base));
    EXPECT_EQ(framer.flushes, 0);
    // Switching to the STUN framer first delivers what the old framer held.
    Data(tc, c, wire, 2);
    // The whole message is inside the old framer, so the count has not moved yet.
    EXPECT_EQ(record.messages.size(), 1u);
    // Null selects the built-in STUN framer. The flush must come while the old framer is still in
    // place, otherwise the held message would be lost.
    EXPECT_TRUE(KemStunEndpointSetConnectionFramer(&ep, c, nullptr));
    EXPECT_EQ(framer.flushes, 1);
    EXPECT_EQ(record.messages.size(), 2u);
    EXPECT_EQ(KemStunConnectionGetMode(c), KemStunConnectionModeStunFramer);
    // And back: the STUN framer's half message is flushed (nothing complete) and dropped.
    Data(tc, c, wire.substr(0, 10));
    EXPECT_TRUE(KemStunEndpointSetConnectionFramer(&ep, c, &framer.base));
    EXPECT_EQ(record.messages.size(), 2u);
    // A user framer is left alone by a close.
    KemTransportReceiverConnectionClosed(transport->receiver(), &tc->base, c);
    EXPECT_EQ(KemStunConnectionGetMode(c), KemStunConnectionModeClosed);
    EXPECT_FALSE(KemStunEndpointSendPacket(&ep, "media", 5, c));
    // A closed connection can be given a framer again.
    EXPECT_TRUE(KemStunEndpointSetConnectionFramer(&ep, c, nullptr));
    EXPECT_EQ(KemStunConnectionGetMode(c), KemStunConnectionModeStunFramer);
    // Closed inside the test body, because TearDown runs after the local framer has been destroyed
    // and knows only the connection stored in the fixture.
    KemStunEndpointCloseConnection(&ep, c);
}

// Every construct path of the endpoint, its connections and its transactions, under an
// allocator that fails its N-th allocation.
TEST(KemStunEndpointConstructTest, EveryConstructPathUnderFailingAllocator)
{
    KemVirtualClock clock;
    // Shared by all rounds and built with the default allocator, so its blocks are neither counted
    // nor made to fail.
    KemTimerManager timers;
    ASSERT_NE(KemTimerManagerConstruct(&timers, 16, 1, KemAllocatorGetDefault()), nullptr);
    KemTimerManagerSetClock(&timers, clock.clock());
    // Datagram and stream endpoints are run separately, each with n starting again at 1.
    for (bool stream : {false, true})
        for (uint64_t n = 1;; ++n)
        {
            // A bound for the loop: should the path never complete, the test fails here instead of
            // running for ever.
            ASSERT_LT(n, 200u);
            KemTestAllocator alloc;
            Record record;
            bool done = false;
            {
                KemStunTestTransport transport(stream, &clock);
                // Everything is built anew in each round, with exactly the n-th allocation chosen
                // to fail, so each round breaks the path at a later point.
                alloc.FailAt(n);
                KemStunEndpoint ep;
                if (KemStunEndpointConstruct(&ep, transport.transport(), transport.socket(), true, "pw", 2, &OnMessage,
                                             &OnNonStun, &OnEnded, nullptr, nullptr, &OnClosed, &timers, &record,
                                             alloc.get()))
                {
                    KemTransportAddress remote;
                    KemTransportAddressConstructFromString(&remote, transport.transport(), "127.0.0.1:1", 11);
                    KemStunConnection* c = KemStunEndpointOpenConnection(&ep, &remote, nullptr, nullptr, nullptr);
                    KemTransportAddressDestruct(&remote);
                    // A failed open leaves no connection to close, but the endpoint was built and
                    // must still be destructed.
                    if (c)
                    {
                        Request req;
                        int status = -1;
                        bool sent = KemStunEndpointSendRequest(&ep, &req.message, c, "pw", 2, nullptr, &status);
                        if (!sent)
                        {
                            // A failed allocation must be reported as not sent, which differs from
                            // the status of a transport that refuses the send.
                            EXPECT_EQ(status, KemStunRequestNotSent);
                        }
                        // The datagram path copies the packet and builds a temporary connection.
                        transport.Datagram(std::string(24, '\x01'), "127.0.0.1:1");
                        if (sent)
                            KemStunEndpointStopAllRequests(&ep); // may fail: destruction then ends it
                        KemStunEndpointCloseConnection(&ep, c);
                        KemStunEndpointDestruct(&ep);
                        // Whether stop-all or the destruction ended the request, exactly one end
                        // is expected; a request that was not sent has none.
                        EXPECT_EQ(record.ends.size(), sent ? 1u : 0u) << "failing allocation " << n;
                        // Only a round that got as far as a successful send may finish the loop.
                        done = sent;
                    }
                    else
                        KemStunEndpointDestruct(&ep);
                }
            }
            // Checked after the inner block has destroyed the transport as well, in failing rounds
            // and in the complete one.
            EXPECT_EQ(alloc.LiveBlocks(), 0u) << "failing allocation " << n;
            EXPECT_EQ(alloc.BadFrees(), 0u);
            // The loop ends once the path made fewer than n allocations, so the failure was never
            // reached. With 10 allocations, rounds 1 to 10 each fail one and round 11 stops. done
            // alone is not enough, because an allocation after the send may have failed.
            if (done && alloc.Allocations() < n)
                break;
        }
    KemTimerManagerDestruct(&timers);
}

} // namespace
