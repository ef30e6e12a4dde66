// Test receiver for the transport tests: records every event of the receiver table and
// lets a test wait for a condition on them (a generous time-out only turns a hang into a
// failure; nothing is ordered by time).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Transport/KemSocketEngine.h"
#include "Transport/KemTransportPlugIn.h"
#include "Os/testing/KemTestWait.h"

struct TestPeer
{
    KemTransportReceiver base; // first: the receiver object
    KemTransportReceiverPlugIn table;

    KemTestCondition cv; // its lock guards what follows
    std::vector<KemTransportConnection*> accepted;
    std::map<KemTransportConnection*, int> connectResults; // 1 success, 0 failure
    std::map<KemTransportConnection*, std::string> data;
    std::map<KemTransportConnection*, int> closed;
    struct Packet
    {
        KemTransportSocket* socket;
        std::string bytes;
        bool terminated;
        KemSocketAddress source;
    };
    std::vector<Packet> packets;
    int callbacksAfterDestroy = 0;
    std::vector<KemTransportConnection*> destroyed; // filled by tests that destroy in callbacks

    // Hooks run on the engine thread after the event was recorded.
    std::function<void*(KemTransportSocket*, KemTransportConnection*)> onNew;
    std::function<void(KemTransportConnection*, const uint8_t*, uint32_t)> onData;
    std::function<void(KemTransportConnection*)> onClosed;
    std::function<void(KemTransportSocket*)> onPacket; // after the packet is recorded

    TestPeer()
    {
        KemTransportReceiverPlugInConstruct(&table, &New, &Complete, &Closed, &Data, &Packet_);
        base.plugIn = &table;
    }
    TestPeer(const TestPeer&) = delete;

    KemTransportReceiver* receiver() { return &base; }

    bool WaitFor(const std::function<bool()>& done)
    {
        std::unique_lock<std::mutex> g(cv.mutex());
        return cv.WaitLocked(g, done);
    }
    std::string DataOf(KemTransportConnection* c)
    {
        std::lock_guard<std::mutex> g(cv.mutex());
        return data[c];
    }
    // Drops what was recorded for a destroyed connection: a later connection may be given
    // the same address.
    void ForgetConnection(KemTransportConnection* c)
    {
        std::lock_guard<std::mutex> g(cv.mutex());
        connectResults.erase(c);
        data.erase(c);
        closed.erase(c);
    }

private:
    static TestPeer* Self(KemTransportReceiver* r) { return reinterpret_cast<TestPeer*>(r); }
    void Check(KemTransportConnection* c)
    {
        for (auto* d : destroyed)
            if (d == c)
                ++callbacksAfterDestroy;
    }

    static void* New(KemTransportReceiver* r, KemTransportSocket* socket, KemTransportConnection* c, KemTransport*)
    {
        TestPeer* p = Self(r);
        {
            std::lock_guard<std::mutex> g(p->cv.mutex());
            p->accepted.push_back(c);
        }
        void* user = p->onNew ? p->onNew(socket, c) : p;
        p->cv.Notify();
        return user;
    }
    static void Complete(KemTransportReceiver* r, KemTransportConnection* c, void*, bool success)
    {
        TestPeer* p = Self(r);
        {
            std::lock_guard<std::mutex> g(p->cv.mutex());
            p->Check(c);
            p->connectResults[c] = success ? 1 : 0;
        }
        p->cv.Notify();
    }
    static void Closed(KemTransportReceiver* r, KemTransportConnection* c, void*)
    {
        TestPeer* p = Self(r);
        {
            std::lock_guard<std::mutex> g(p->cv.mutex());
            p->Check(c);
            p->closed[c]++;
        }
        if (p->onClosed)
            p->onClosed(c);
        p->cv.Notify();
    }
    static void Data(KemTransportReceiver* r, KemTransportConnection* c, void*, const uint8_t* bytes, uint32_t length,
                     uintptr_t w1, uintptr_t w2)
    {
        TestPeer* p = Self(r);
        EXPECT_EQ(w1, 0u);
        EXPECT_EQ(w2, 0u);
        {
            std::lock_guard<std::mutex> g(p->cv.mutex());
            p->Check(c);
            p->data[c].append(reinterpret_cast<const char*>(bytes), length);
        }
        if (p->onData)
            p->onData(c, bytes, length);
        p->cv.Notify();
    }
    static void Packet_(KemTransportReceiver* r, KemTransportSocket* socket, const uint8_t* bytes, uint32_t length,
                        KemTransport*, const KemTransportAddress* source, const KemSocketListenerPacketInfo* info)
    {
        TestPeer* p = Self(r);
        EXPECT_NE(info, nullptr);
        {
            std::lock_guard<std::mutex> g(p->cv.mutex());
            Packet packet{socket, std::string(reinterpret_cast<const char*>(bytes), length), bytes[length] == 0,
                          source->socketAddress};
            p->packets.push_back(packet);
        }
        if (p->onPacket)
            p->onPacket(socket);
        p->cv.Notify();
    }
};
