// A scripted transport for the endpoint tests: one socket whose receiver the test drives
// by hand, connections that record every send with the virtual time it happened at, and
// sends that can be made to fail. Datagram ("UDP") or stream ("TCP") flags.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "Os/testing/KemVirtualClock.h"
#include "Transport/KemTransportPlugIn.h"

// Stands in for a transport by filling plug-in tables with its own static functions. The code
// under test calls those through the tables; they find their way back to this object through the
// owner pointers. Start captures the receiver, Datagram pushes input into it, and SendMsg records
// output for sent(). The object must outlive its sockets and connections, which point at its
// tables.
class KemStunTestTransport
{
public:
    struct Socket
    {
        // Must stay the first member: Of casts a pointer to base back to the whole Socket.
        // Connection has the same rule for Conn.
        KemTransportSocket base;
        KemStunTestTransport* owner;
    };
    struct Connection
    {
        KemTransportConnection base;
        KemStunTestTransport* owner;
        KemSocketAddress remote;
        void* userData;
    };
    struct Sent
    {
        KemTime at;
        std::string remote;
        std::string bytes;
    };

    KemStunTestTransport(bool stream, const KemVirtualClock* clock) : clock_(clock)
    {
        // The stream flag picks the name and is passed on once as it is and twice inverted, so a
        // single argument switches the whole transport between the two kinds.
        KemTransportPlugInConstruct(&table_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, stream ? "TCP" : "UDP", stream, !stream, !stream);
        transport_.plugIn = &table_;
        KemTransportSocketPlugInConstruct(&socketTable_, &Start, &Stop, &CreateConnection, &DestroyConnection,
                                          &GetLocalAddress, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                          nullptr);
        KemTransportConnectionPlugInConstruct(&connectionTable_, nullptr, nullptr, &Send, &SendMsg, nullptr, nullptr,
                                              &RemoteText, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, nullptr);
        socket_.base.plugIn = &socketTable_;
        socket_.owner = this;
    }
    // Connections from both NewConnection and CreateConnection count here, so each must have gone
    // through FreeConnection, directly or by DestroyConnection, before the transport ends.
    ~KemStunTestTransport() { EXPECT_EQ(live_, 0) << "connections left behind"; }

    KemTransport* transport() { return &transport_; }
    KemTransportSocket* socket() { return &socket_.base; }
    KemTransportReceiver* receiver() { return receiver_; }

    // Sends fail from the n-th one on (1 = the next); 0 lets every send through.
    void FailSendsFrom(int n)
    {
        std::lock_guard<std::mutex> g(lock_);
        // Turns the relative n into an absolute call number. After 5 sends, n = 1 stores 6, and
        // the next send raises sendCalls_ to 6 and fails, as do all later ones until this is
        // called again.
        failFrom_ = n ? sendCalls_ + n : 0;
    }
    // Returns a copy made under the lock, so sends that happen later do not change what the test
    // is looking at.
    std::vector<Sent> sent()
    {
        std::lock_guard<std::mutex> g(lock_);
        return sent_;
    }
    void ClearSent()
    {
        std::lock_guard<std::mutex> g(lock_);
        sent_.clear();
    }
    int live() const { return live_; }

    // A connection the test hands to the receiver as if accepted or created.
    Connection* NewConnection(const char* remote)
    {
        auto* c = new Connection;
        c->base.plugIn = &connectionTable_;
        c->owner = this;
        KemSocketAddressConstructFromString(&c->remote, remote);
        c->userData = nullptr;
        ++live_;
        return c;
    }
    void FreeConnection(Connection* c)
    {
        --live_;
        delete c;
    }

    // A datagram from remote to the endpoint's receiver.
    void Datagram(const std::string& bytes, const char* remote)
    {
        KemTransportAddress source;
        ASSERT_NE(KemTransportAddressConstructFromString(&source, &transport_, remote, (uint32_t)strlen(remote)),
                  nullptr);
        KemTransportReceiverProcessPacket(receiver_, &socket_.base, reinterpret_cast<const uint8_t*>(bytes.data()),
                                          (uint32_t)bytes.size(), &transport_, &source, nullptr);
        KemTransportAddressDestruct(&source);
    }

private:
    static KemStunTestTransport* Of(KemTransportSocket* s) { return reinterpret_cast<Socket*>(s)->owner; }
    static Connection* Conn(KemTransportConnection* c) { return reinterpret_cast<Connection*>(c); }

    static bool Start(KemTransportSocket* s, KemTransportReceiver* receiver)
    {
        Of(s)->receiver_ = receiver;
        return true;
    }
    // Leaves receiver_ in place, so a test can still push a datagram after the stop.
    static void Stop(KemTransportSocket* s) { Of(s)->stopped_ = true; }
    static KemTransportConnection* CreateConnection(KemTransportSocket* s, const KemTransportAddress* remote,
                                                    void* userData, uint32_t* status)
    {
        KemStunTestTransport* t = Of(s);
        auto* c = new Connection;
        c->base.plugIn = &t->connectionTable_;
        c->owner = t;
        c->remote = remote->socketAddress;
        c->userData = userData;
        ++t->live_;
        // The connection is reported as connected at once, so no later event is needed before
        // sending on it. The caller may pass null when it does not want the status.
        if (status)
            *status = KemTransportConnectionConnected;
        return &c->base;
    }
    static void DestroyConnection(KemTransportSocket* s, KemTransportConnection* c)
    {
        Of(s)->FreeConnection(Conn(c));
    }
    static bool GetLocalAddress(KemTransportSocket* s, KemTransportAddress* out)
    {
        KemSocketAddress a;
        KemSocketAddressConstructFromString(&a, "127.0.0.1:3478");
        return KemTransportAddressConstructFromSocketAddress(out, &Of(s)->transport_, &a) != nullptr;
    }
    static uint32_t RemoteText(KemTransportConnection* c, char* buffer, uint32_t size)
    {
        return KemSocketAddressToStringWithPort(&Conn(c)->remote, buffer, size);
    }
    // Joins the buffers into one string, so a message sent in several pieces compares equal to the
    // same message sent whole.
    static bool SendMsg(KemTransportConnection* c, const KemTransportBuffer* buffers, uint32_t count)
    {
        KemStunTestTransport* t = Conn(c)->owner;
        std::string bytes;
        for (uint32_t i = 0; i < count; ++i)
            bytes.append(static_cast<const char*>(buffers[i].data), buffers[i].length);
        char remote[80];
        KemSocketAddressToStringWithPort(&Conn(c)->remote, remote, sizeof remote);
        // Held from the count to the record, so concurrent sends get distinct call numbers and are
        // stored in the order they were counted.
        std::lock_guard<std::mutex> g(t->lock_);
        ++t->sendCalls_;
        // A failed send has already been counted but leaves no entry in sent_.
        if (t->failFrom_ && t->sendCalls_ >= t->failFrom_)
            return false;
        t->sent_.push_back({t->clock_ ? t->clock_->Now() : 0, remote, bytes});
        return true;
    }
    static bool Send(KemTransportConnection* c, const void* data, uint32_t length)
    {
        KemTransportBuffer b{data, length};
        return SendMsg(c, &b, 1);
    }

    // May be null, in which case every send is recorded at time 0.
    const KemVirtualClock* clock_;
    KemTransportPlugIn table_;
    KemTransport transport_;
    KemTransportSocketPlugIn socketTable_;
    KemTransportConnectionPlugIn connectionTable_;
    Socket socket_;
    KemTransportReceiver* receiver_ = nullptr;
    bool stopped_ = false;
    // Guards sent_, sendCalls_ and failFrom_.
    std::mutex lock_;
    std::vector<Sent> sent_;
    uint64_t sendCalls_ = 0;
    uint64_t failFrom_ = 0;
    int live_ = 0;
};
