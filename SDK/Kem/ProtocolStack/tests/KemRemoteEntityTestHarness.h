// A protocol stack over a fake datagram transport whose connections record every packet
// they are asked to send, with a timer manager on a virtual clock that the test thread
// executes. One remote entity stands for the peer "scip:peer@10.0.0.2:5060". Tests of
// remote entities and transactions drive it by sending requests and responses through the
// entity, feeding packet texts to it, and advancing virtual time.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "Os/KemAllocator.h"
#include "Os/KemTimer.h"
#include "Os/testing/KemVirtualClock.h"
#include "ProtocolStack/KemPacketEnvelope.h"
#include "ProtocolStack/KemProtocolStack.h"
#include "ProtocolStack/KemRemoteEntity.h"
#include "ProtocolStack/KemRemoteEntityInternal.h"
#include "ProtocolStack/KemTransaction.h"
#include "Transport/KemTransportAddress.h"
#include "Transport/KemTransportPlugIn.h"

namespace kem_remote_test
{

constexpr KemTime kMs = 1000000;
constexpr KemTime kS = 1000 * kMs;

// The transport parameter matches the name "FAKE" that the constructor gives its plug-in table,
// and the host and port match the address strings parsed there. Change them together.
inline const char* kLocalUri = "scip:me@10.0.0.1:5060;transport=FAKE";
inline const char* kPeerUri = "scip:peer@10.0.0.2:5060;transport=FAKE";

// One item of a sent packet.
struct Item
{
    uint32_t type; // KemContentType
    // Stays 0, with an empty body, for an item that is not a request, a response or an ack. An ack
    // fills in only this number.
    uint32_t id;   // transaction number or acknowledged number
    std::string body;
};

// One packet that went to the fake transport.
struct SentPacket
{
    KemTime at;
    std::string text;
    // Both URIs stay empty when the recorded text does not parse.
    std::string srcUri;
    std::string dstUri;
    std::vector<Item> items;
};

// One end of a client transaction, as its callback saw it.
struct Outcome
{
    // Recorded without taking a reference, so it tells which transaction ended but does not keep
    // it alive.
    KemTransaction* transaction;
    // Separates an end without a response from a response with an empty body, since body is "" in
    // both cases.
    bool hasResponse;
    std::string body;
    KemTime at;
};

class Harness;

// The stack sees only the address of base, and the callbacks cast that pointer back to the whole
// struct. So base has to stay the first member here, and likewise in FakeSocket and
// FakeConnection.
struct FakeTransport
{
    KemTransport base;
    Harness* harness;
};

struct FakeSocket
{
    KemTransportSocket base;
    Harness* harness;
};

struct FakeConnection
{
    KemTransportConnection base;
    Harness* harness;
    // Copied from connectStatus when the connection is made. A later change of connectStatus does
    // not reach it; a test changes a live connection through lastConnection.
    uint32_t status;
};

class Harness
{
public:
    // reliable picks the parameter set; allocator serves the stack (null: default heap).
    explicit Harness(bool reliable, KemAllocator* allocator = nullptr, KemProtocolStackParams* params = nullptr)
    {
        // A constructor cannot use the ASSERT_ macros, because they return from the function. A
        // failed step is therefore reported and the set-up goes on.
        EXPECT_TRUE(KemProtocolStackInitialize());
        allocator_ = allocator ? allocator : KemAllocatorGetDefault();
        // Given params win, and reliable is then ignored. They are copied, so the caller's struct
        // need not outlive this call.
        if (params)
            params_ = *params;
        else if (reliable)
            KemProtocolStackReliableParamsConstructDefault(&params_);
        else
            KemProtocolStackUnreliableParamsConstructDefault(&params_);

        // The tables are filled by position, with null for each operation the fake does not
        // supply. They are members because the transport, sockets and connections point at them
        // for as long as they exist.
        KemTransportPlugInConstruct(&table_, &CreateSocket, nullptr, &DestroySocket, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, "FAKE", false, true, true);
        transport_.base.plugIn = &table_;
        transport_.harness = this;
        KemTransportSocketPlugInConstruct(&socketTable_, &SocketStart, &SocketStop, &CreateConnection,
                                          &DestroyConnection, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                          nullptr, nullptr);
        KemTransportConnectionPlugInConstruct(&connectionTable_, &GetStatus, nullptr, &Send, &SendMsg, nullptr,
                                              nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, nullptr);

        // Timers take the default heap even when the test passes its own allocator, so failures
        // injected there reach the stack and the messages built here, not the timer manager.
        EXPECT_TRUE(KemTimerManagerConstruct(&timers_, 64, 1, KemAllocatorGetDefault()));
        // Set before the stack is built on these timers, so that no time is read from another
        // clock.
        KemTimerManagerSetClock(&timers_, clock_.clock());
        EXPECT_TRUE(KemProtocolStackConstruct(&stack_, &timers_, this, allocator_));
        KemProtocolStackSetRequestHandler(&stack_, &OnRequest);
        EXPECT_TRUE(KemProtocolStackAddTransport(&stack_, &transport_.base, &params_));
        KemTransportAddress local;
        // 13 is the length of the address text: 8 characters for the host and 5 for the colon and
        // port. The peer address below has the same length.
        EXPECT_TRUE(KemTransportAddressConstructFromString(&local, &transport_.base, "10.0.0.1:5060", 13));
        EXPECT_TRUE(KemProtocolStackAddListener(&stack_, kLocalUri, &transport_.base, &local));
        KemTransportAddressDestruct(&local);
        EXPECT_TRUE(KemProtocolStackStart(&stack_));
        // Unlike the listener's local address, this one is kept until the destructor, because
        // Remote() passes it on at a later time.
        EXPECT_TRUE(KemTransportAddressConstructFromString(&peerAddress_, &transport_.base, "10.0.0.2:5060", 13));
    }

    ~Harness()
    {
        // Teardown runs from the user to the used: stop the stack, give back transaction and
        // entity references, then destroy the stack before the timers it was built on. The loop
        // below sends the null response directly, since Decline() would erase from pending_ while
        // it is being iterated.
        KemProtocolStackStop(&stack_);
        // Requests the test kept and never answered: their references go back.
        for (KemTransaction* t : pending_)
            KemRemoteEntitySendResponse(remote_, nullptr, t);
        if (remote_)
            KemRemoteEntityRemoveReference(remote_);
        KemProtocolStackDestruct(&stack_);
        KemTransportAddressDestruct(&peerAddress_);
        KemTimerManagerDestruct(&timers_);
        KemProtocolStackUninitialize();
    }

    // The stack, the fake transport and every socket and connection hold this object's address, so
    // a copy would leave them pointing at the first one.
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    // The peer's entity (made on first use, one reference held by the harness).
    KemRemoteEntity* Remote()
    {
        if (!remote_)
        {
            remote_ = KemProtocolStackGetOrCreateRemote(&stack_, kPeerUri, &transport_.base, &peerAddress_);
            // Entities number from a random start; the tests read numbers from 1.
            if (remote_)
                remote_->nextTransactionId = 1;
        }
        // The caller borrows the pointer and must not release it, as the destructor drops the one
        // reference. It is null when creation fails, and the next call then tries again.
        return remote_;
    }

    KemProtocolStack* Stack() { return &stack_; }
    KemTransport* Transport() { return &transport_.base; }
    const KemProtocolStackParams& Params() const { return params_; }
    KemTime Now() const { return clock_.Now(); }
    KemTimerManager* Timers() { return &timers_; }

    // Runs the timers for delta of virtual time, each at its own time.
    void Advance(KemTime delta) { clock_.AdvanceAndExecute(&timers_, delta); }

    // Sends a request with the body through the entity; the outcome is recorded.
    KemTransaction* SendRequest(const char* body = "<commands/>")
    {
        KemRequest request;
        KemRequestConstructCStr(&request, body, 0, allocator_);
        // Passing this as the callback data is what lets OnOutcome find the harness. The request
        // is only needed until the call returns and is destroyed right after it.
        KemTransaction* t = KemRemoteEntitySendRequest(Remote(), &request, &OnOutcome, this);
        KemRequestDestruct(&request);
        return t;
    }

    // Feeds a packet from the peer holding the items text.
    void Deliver(const std::string& items, const char* dstUri = nullptr, int version = 2)
    {
        // The items text is pasted in unescaped, so results of several item helpers can be joined
        // into one packet: RequestItem(1) + AckItem(3) arrives as a request numbered 1 followed by
        // an ack of 3.
        std::string text = std::string("<packet srcUri=\"") + kPeerUri + "\" dstUri=\"" +
                           (dstUri ? dstUri : kLocalUri) + "\" version=\"" + std::to_string(version) + "\">" + items +
                           "</packet>";
        KemPacket* packet = KemPacketParse(text.c_str(), KemAllocatorGetDefault());
        // Leaves only Deliver on failure, not the calling test, which goes on without the packet
        // having been processed.
        ASSERT_NE(packet, nullptr) << text;
        // The entity does not take over the packet; it is freed here once processing returns.
        KemRemoteEntityProcessPacket(Remote(), packet);
        KemPacketFree(packet);
    }

    static std::string RequestItem(uint32_t id, const char* body = "<commands/>")
    {
        // The body is inserted as raw markup, so it must be well formed or Deliver fails to parse
        // the packet.
        return "<request transactionId=\"" + std::to_string(id) + "\">" + body + "</request>";
    }
    static std::string ResponseItem(uint32_t id, const char* body = "<replies/>")
    {
        return "<response transactionId=\"" + std::to_string(id) + "\">" + body + "</response>";
    }
    static std::string AckItem(uint32_t id) { return "<ack>" + std::to_string(id) + "</ack>"; }

    // Answers a request the handler kept.
    bool Answer(KemTransaction* t, const char* body = "<replies/>")
    {
        // Taken off the list first, or the destructor would respond to the same transaction a
        // second time. In Answer mode the request was never listed and this finds nothing.
        Forget(t);
        KemResponse response;
        KemResponseConstructCStr(&response, body, 0, allocator_);
        bool ok = KemRemoteEntitySendResponse(Remote(), &response, t);
        KemResponseDestruct(&response);
        return ok;
    }

    // Declines a request the handler kept.
    void Decline(KemTransaction* t)
    {
        Forget(t);
        KemRemoteEntitySendResponse(Remote(), nullptr, t);
    }
    void Forget(KemTransaction* t)
    {
        // Held for the erase alone. Callers send only after it is released, because a send can
        // come back through Record(), which takes the same non-recursive mutex.
        std::lock_guard<std::mutex> g(lock_);
        for (auto it = pending_.begin(); it != pending_.end(); ++it)
            if (*it == t)
            {
                // The erase invalidates the iterator, so the loop has to end here.
                pending_.erase(it);
                break;
            }
    }

    std::vector<SentPacket> Sent()
    {
        // The getters return copies made under the lock, so a test can walk the result while
        // further packets or requests are recorded.
        std::lock_guard<std::mutex> g(lock_);
        return sent_;
    }
    std::vector<Outcome> Outcomes()
    {
        std::lock_guard<std::mutex> g(lock_);
        return outcomes_;
    }
    std::vector<KemTransaction*> Requests()
    {
        std::lock_guard<std::mutex> g(lock_);
        return requests_;
    }
    // Items of a type across every sent packet, with the packet's time.
    std::vector<std::pair<KemTime, uint32_t>> SentItems(uint32_t type)
    {
        // Items keep sending order. One packet sent at time T with acks of 3 and 4 yields (T, 3)
        // and (T, 4).
        std::vector<std::pair<KemTime, uint32_t>> out;
        for (const SentPacket& p : Sent())
            for (const Item& i : p.items)
                if (i.type == type)
                    out.emplace_back(p.at, i.id);
        return out;
    }
    KemTransactionStatistics Statistics()
    {
        KemTransactionStatistics s;
        KemTransactionManagerGetStatistics(&Remote()->transactions, &s);
        return s;
    }

    // What the handler does with a new request: answer at once, keep it, or decline.
    enum class OnRequestMode
    {
        Answer,
        Keep,
        Decline
    };
    // Read anew for each request, so a test can switch modes between deliveries.
    OnRequestMode requestMode = OnRequestMode::Keep;
    // What a new connection reports (1 connected, 2 connecting, 0 no connection).
    uint32_t connectStatus = KemTransportConnectionConnected;
    // When false, both send callbacks fail before recording, so a refused packet leaves no trace
    // in Sent().
    bool sendSucceeds = true;
    // Null before the first connection and again once the newest one is destroyed. The counter
    // below never goes down.
    FakeConnection* lastConnection = nullptr;
    int connectionsCreated = 0;

private:
    static KemTransportSocket* CreateSocket(KemTransport* transport, const KemTransportAddress*)
    {
        Harness* h = reinterpret_cast<FakeTransport*>(transport)->harness;
        FakeSocket* s = new FakeSocket();
        s->base.plugIn = &h->socketTable_;
        s->harness = h;
        return &s->base;
    }
    static void DestroySocket(KemTransport*, KemTransportSocket* socket) { delete reinterpret_cast<FakeSocket*>(socket); }
    // The receiver is ignored, so nothing ever arrives through the socket. Incoming packets come
    // from Deliver(), which hands them straight to the entity.
    static bool SocketStart(KemTransportSocket*, KemTransportReceiver*) { return true; }
    static void SocketStop(KemTransportSocket*) {}
    static KemTransportConnection* CreateConnection(KemTransportSocket* socket, const KemTransportAddress*, void*,
                                                    uint32_t* statusOut)
    {
        Harness* h = reinterpret_cast<FakeSocket*>(socket)->harness;
        // A closed status yields no connection object at all, and neither lastConnection nor the
        // counter changes.
        if (h->connectStatus == KemTransportConnectionClosed)
        {
            *statusOut = 0;
            return nullptr;
        }
        FakeConnection* c = new FakeConnection();
        c->base.plugIn = &h->connectionTable_;
        c->harness = h;
        c->status = h->connectStatus;
        *statusOut = c->status;
        // Entities dropped by a test are destroyed on the "DeleteRemotes" thread.
        std::lock_guard<std::mutex> g(h->lock_);
        h->lastConnection = c;
        ++h->connectionsCreated;
        return &c->base;
    }
    static void DestroyConnection(KemTransportSocket*, KemTransportConnection* connection)
    {
        FakeConnection* c = reinterpret_cast<FakeConnection*>(connection);
        {
            std::lock_guard<std::mutex> g(c->harness->lock_);
            // Only the newest connection clears the pointer: after creating A and then B,
            // destroying A leaves it on B.
            if (c->harness->lastConnection == c)
                c->harness->lastConnection = nullptr;
        }
        delete c;
    }
    static uint32_t GetStatus(KemTransportConnection* connection)
    {
        return reinterpret_cast<FakeConnection*>(connection)->status;
    }
    // Here the buffer is the bare packet text, without the header that SendMsg strips.
    static bool Send(KemTransportConnection* connection, const void* data, uint32_t length)
    {
        Harness* h = reinterpret_cast<FakeConnection*>(connection)->harness;
        if (!h->sendSucceeds)
            return false;
        h->Record(std::string(static_cast<const char*>(data), length));
        return true;
    }
    static bool SendMsg(KemTransportConnection* connection, const KemTransportBuffer* buffers, uint32_t count)
    {
        Harness* h = reinterpret_cast<FakeConnection*>(connection)->harness;
        if (!h->sendSucceeds)
            return false;
        // The message may be split over buffers anywhere, so it is joined before the header is cut
        // off. Buffers of 8 and 120 bytes give 128, of which the last 120 are recorded.
        std::string all;
        for (uint32_t i = 0; i < count; ++i)
            all.append(static_cast<const char*>(buffers[i].data), buffers[i].length);
        EXPECT_GE(all.size(), 8u);
        EXPECT_EQ(all.compare(0, 2, "KE"), 0);
        h->Record(all.substr(8)); // the chunk header
        return true;
    }

    void Record(const std::string& text)
    {
        SentPacket p;
        p.at = clock_.Now();
        p.text = text;
        // Parsed with the default heap, so an allocator set to fail cannot spoil the recording.
        // Text that does not parse fails the test but is still stored, without items.
        KemPacket* packet = KemPacketParseBuffer(text.data(), (uint32_t)text.size(), KemAllocatorGetDefault());
        EXPECT_NE(packet, nullptr) << "sent packet does not parse: " << text;
        if (packet)
        {
            p.srcUri = KemPacketGetSrcUriCStr(packet);
            p.dstUri = KemPacketGetDstUriCStr(packet);
            const KemVector_KemContent* contents = KemPacketGetContents(packet);
            // Contents may be null; the loop then starts from null and its condition stops it
            // before any access.
            for (const KemContent* c = contents ? contents->begin : nullptr; contents && c != contents->end; ++c)
            {
                Item item{KemContentGetType(c), 0, ""};
                if (item.type == KemContentTypeRequest)
                {
                    item.id = *KemRequestGetTransactionId(KemContentGetRequest(c));
                    item.body = KemRequestGetBodyCStr(KemContentGetRequest(c));
                }
                else if (item.type == KemContentTypeResponse)
                {
                    item.id = *KemResponseGetTransactionId(KemContentGetResponse(c));
                    item.body = KemResponseGetBodyCStr(KemContentGetResponse(c));
                }
                else if (item.type == KemContentTypeAck)
                {
                    item.id = *KemContentGetAck(c);
                }
                p.items.push_back(item);
            }
            // The strings and numbers in p are copies by now, so nothing in it refers to the freed
            // packet.
            KemPacketFree(packet);
        }
        std::lock_guard<std::mutex> g(lock_);
        sent_.push_back(p);
    }

    static void OnOutcome(KemTransaction* t, const KemResponse* response, void* data)
    {
        Harness* h = static_cast<Harness*>(data);
        // The response text is copied inside the callback, so the record does not depend on the
        // response afterwards.
        Outcome o{t, response != nullptr, response ? KemResponseGetBodyCStr(response) : "", h->clock_.Now()};
        std::lock_guard<std::mutex> g(h->lock_);
        h->outcomes_.push_back(o);
    }

    static void OnRequest(KemProtocolStack*, KemRemoteEntity* remote, KemTransaction* t, const KemRequest*,
                          void* data)
    {
        Harness* h = static_cast<Harness*>(data);
        {
            std::lock_guard<std::mutex> g(h->lock_);
            h->requests_.push_back(t);
        }
        // The lock is released before this point because Answer() takes it again through Forget(),
        // which would deadlock on a std::mutex.
        switch (h->requestMode)
        {
        case OnRequestMode::Answer:
            h->Answer(t);
            break;
        case OnRequestMode::Decline:
            // No Forget() is needed, as this transaction was never put in pending_.
            KemRemoteEntitySendResponse(remote, nullptr, t);
            break;
        case OnRequestMode::Keep:
        {
            std::lock_guard<std::mutex> g(h->lock_);
            h->pending_.push_back(t); // the test answers (its reference) later
            break;
        }
        }
    }

    KemVirtualClock clock_;
    KemTimerManager timers_;
    KemAllocator* allocator_;
    KemProtocolStackParams params_;
    KemTransportPlugIn table_;
    FakeTransport transport_;
    KemTransportSocketPlugIn socketTable_;
    KemTransportConnectionPlugIn connectionTable_;
    KemProtocolStack stack_;
    KemTransportAddress peerAddress_;
    KemRemoteEntity* remote_ = nullptr;
    // Guards the four lists below as well as updates of lastConnection and connectionsCreated. It
    // is not held across calls into the stack.
    std::mutex lock_;
    std::vector<SentPacket> sent_;
    std::vector<Outcome> outcomes_;
    // A log of each request the handler saw. Entries stay after an answer, unlike those in
    // pending_, and hold no reference of their own.
    std::vector<KemTransaction*> requests_;
    std::vector<KemTransaction*> pending_; // kept by the handler, not answered yet
};

} // namespace kem_remote_test
