// Test support of the SCIP dialog and session tests.
//
// RecordingListener: a session listener that writes every callback as a line ("Accepted",
// "Terminated(session expired)") with the virtual or real time it came at; thread-safe,
// with a wait for a line.
//
// TunnelPair: two SCIP stacks ("A" and "B") in this process joined by protocol-stack
// tunnels instead of sockets. Every packet a stack sends waits in one queue until the test
// delivers it, and both stacks run their timers on one timer manager with a virtual clock
// that only the test advances, so whole exchanges run on the test thread, in a fixed order
// and in virtual time. Packets toward a side can be dropped (a peer that fell silent) and
// a side's sends refused (a transport that fails at once).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "Os/testing/KemVirtualClock.h"
#include "Os/KemTime.h"
#include "Os/testing/KemTestAllocator.h"
#include "ProtocolStack/KemPacketEnvelope.h"
#include "ProtocolStack/KemProtocolStack.h"
#include "Signaling/KemScipSessionDialog.h"

namespace scip_session_test
{

inline std::string Text(const KemString* s)
{
    return std::string(KemStringGetCStr(s), s->length);
}

struct RecordingListener
{
    KemScipSessionListener base;
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> lines;
    std::vector<KemTime> times;
    const KemVirtualClock* clock = nullptr; // times in virtual time when set
    // What Initiated does: its result, and optionally Accept or SetLocalCapabilities inside it.
    int initiatedResult = 0;
    bool acceptInInitiated = false;
    const KemMediaCapabilities* capsInInitiated = nullptr;
    KemScipSessionHandle* session = nullptr; // the incoming session (a reference held)
    // Optional: runs inside a callback (line, handle), for tests that act from callbacks.
    void (*hook)(RecordingListener* self, const std::string& line, KemScipSessionHandle* s) = nullptr;
    void* hookData = nullptr;
    // Optional: every line also goes, after prefix, to one log shared by several listeners.
    std::string prefix;
    std::vector<std::string>* shared = nullptr;

    RecordingListener() { base.ops = &kOps; }
    ~RecordingListener()
    {
        if (session)
            KemScipSessionRelease(session);
    }

    void Add(const std::string& line, KemScipSessionHandle* s)
    {
        {
            std::lock_guard<std::mutex> g(m);
            lines.push_back(line);
            if (shared)
                shared->push_back(prefix + line);
            times.push_back(clock ? clock->Now() : KemTimeGetCurrentMonotonicTime());
        }
        cv.notify_all();
        if (hook)
            hook(this, line, s);
    }
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> g(m);
        return lines;
    }
    std::string Joined()
    {
        std::string out;
        for (const std::string& l : Lines())
            out += (out.empty() ? "" : " ") + l;
        return out;
    }
    size_t Count(const std::string& line)
    {
        size_t n = 0;
        for (const std::string& l : Lines())
            n += l == line;
        return n;
    }
    // Waits (real time, for the socket tests) until line has come count times.
    bool WaitFor(const std::string& line, size_t count = 1, int seconds = 20)
    {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, std::chrono::seconds(seconds),
                           [&]
                           {
                               size_t n = 0;
                               for (const std::string& l : lines)
                                   n += l == line;
                               return n >= count;
                           });
    }
    KemTime TimeOf(const std::string& line)
    {
        std::lock_guard<std::mutex> g(m);
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i] == line)
                return times[i];
        return -1;
    }

    static RecordingListener* Self(KemScipSessionListener* l)
    {
        return reinterpret_cast<RecordingListener*>(l);
    }
    static int Initiated(KemScipSessionListener* l, KemScipSessionHandle* s, uint8_t focus,
                         const KemVector_KemString* conferences)
    {
        RecordingListener* self = Self(l);
        if (!self->session)
        {
            KemScipSessionAddReference(s);
            self->session = s;
        }
        self->Add("Initiated(" + std::to_string(focus) + "," +
                      std::to_string(conferences ? KemVector_KemStringSize(conferences) : 0) + ")",
                  s);
        if (self->acceptInInitiated)
            KemScipSessionAccept_(s);
        if (self->capsInInitiated)
            KemScipSessionSetLocalCapabilities(s, self->capsInInitiated);
        return self->initiatedResult;
    }
    static void Accepted(KemScipSessionListener* l, KemScipSessionHandle* s) { Self(l)->Add("Accepted", s); }
    static void Terminated(KemScipSessionListener* l, KemScipSessionHandle* s, uint32_t reason)
    {
        Self(l)->Add(std::string("Terminated(") + KemScipSessionTerminationReasonToString(reason) + ")", s);
    }
    static void TerminateCompleted(KemScipSessionListener* l, KemScipSessionHandle* s)
    {
        Self(l)->Add("TerminateCompleted", s);
    }
    static void RemoteUpdated(KemScipSessionListener* l, KemScipSessionHandle* s, bool offer)
    {
        Self(l)->Add(offer ? "RemoteUpdated(offer)" : "RemoteUpdated(answer)", s);
    }
    static void UpdateCompleted(KemScipSessionListener* l, KemScipSessionHandle* s, bool accepted)
    {
        Self(l)->Add(accepted ? "UpdateCompleted(accepted)" : "UpdateCompleted(rejected)", s);
    }
    static void SourceShowRequested(KemScipSessionListener* l, KemScipSessionHandle* s, uint32_t id,
                                    const KemShowParameters* p)
    {
        std::string line = "Show(" + std::to_string(id);
        if (p)
            line += "," + std::to_string(p->presence) + "," + std::to_string(p->windowWidth) + "x" +
                    std::to_string(p->windowHeight) + "," + std::to_string(p->framesPerSecond);
        Self(l)->Add(line + ")", s);
    }
    static void SourceHideRequested(KemScipSessionListener* l, KemScipSessionHandle* s, uint32_t id)
    {
        Self(l)->Add("Hide(" + std::to_string(id) + ")", s);
    }
    static void GenericCommandReceived(KemScipSessionListener* l, KemScipSessionHandle* s,
                                       const char* protocol, const char* content, uint32_t length)
    {
        Self(l)->Add(std::string("Generic(") + protocol + "," + std::string(content, length) + ")", s);
    }
    static constexpr KemScipSessionListenerOps kOps = {&Initiated,
                                                       &Accepted,
                                                       &Terminated,
                                                       &TerminateCompleted,
                                                       &RemoteUpdated,
                                                       &UpdateCompleted,
                                                       &SourceShowRequested,
                                                       &SourceHideRequested,
                                                       &GenericCommandReceived};
};

// Capabilities told apart by their bandwidth.
struct Caps
{
    KemMediaCapabilities c;
    explicit Caps(uint32_t bandwidth, bool focus = false)
    {
        KemMediaCapabilitiesConstruct(&c, KemAllocatorGetDefault());
        c.bandwidth = bandwidth;
        c.focus = focus ? 1 : 0;
    }
    ~Caps() { KemMediaCapabilitiesDestruct(&c); }
};

inline uint32_t RemoteBandwidth(KemScipSessionHandle* s)
{
    KemMediaCapabilities out;
    KemMediaCapabilitiesConstruct(&out, KemAllocatorGetDefault());
    const uint32_t bw = KemScipSessionGetRemoteCapabilities(s, &out) ? out.bandwidth : 0;
    KemMediaCapabilitiesDestruct(&out);
    return bw;
}

inline size_t DialogCount(KemScipSignalingStack* stack)
{
    KemMutexLock(&stack->dialogLock);
    const size_t n = KemUnordered_KemUint__KemVoidPtrSize(&stack->dialogs);
    KemMutexUnlock(&stack->dialogLock);
    return n;
}

class TunnelPair
{
  public:
    struct Side
    {
        KemScipSignalingStack stack;
        KemScipSessionHost host;
        std::string name;
        bool dropIncoming = false; // packets toward this side vanish
        bool refuseSends = false;  // this side's tunnel refuses packets
        uint32_t received = 0;     // packets delivered to this side
    };

    explicit TunnelPair(KemAllocator* allocator = KemAllocatorGetDefault()) : allocator_(allocator)
    {
        EXPECT_TRUE(KemScipSignalingInitialize());
        EXPECT_TRUE(KemTimerManagerConstruct(&timers_, 64, 1, KemAllocatorGetDefault()));
        KemTimerManagerSetClock(&timers_, clock_.clock());
        Init(&a_, "scip:a@tunnel.test");
        Init(&b_, "scip:b@tunnel.test");
    }
    ~TunnelPair()
    {
        Settle();
        Shutdown(&a_);
        Shutdown(&b_);
        KemTimerManagerDestruct(&timers_);
        KemScipSignalingUninitialize();
    }

    Side& a() { return a_; }
    Side& b() { return b_; }
    KemVirtualClock& clock() { return clock_; }
    KemTimerManager* timers() { return &timers_; }

    // An outgoing session of from toward the other side, with a reference for the test.
    KemScipSessionHandle* Create(Side* from, RecordingListener* listener)
    {
        Side* to = from == &a_ ? &b_ : &a_;
        KemRemoteEntity* remote =
            KemProtocolStackGetOrCreateRemoteByTunnel(&from->stack.protocolStack, to->name.c_str(), this);
        if (!remote)
            return nullptr;
        KemScipSessionHandle* h = KemScipSessionCreateWithRemote(&from->host, to->name.c_str(), remote,
                                                                 listener ? &listener->base : nullptr);
        KemRemoteEntityRemoveReference(remote);
        return h;
    }

    // Delivers the first queued packet; false when none waits.
    bool DeliverOne()
    {
        Packet p;
        {
            std::lock_guard<std::mutex> g(m_);
            if (queue_.empty())
                return false;
            p = queue_.front();
            queue_.pop_front();
        }
        if (p.remote)
            KemRemoteEntityOnTunnelSendComplete(p.remote, true, p.transactions);
        if (!p.to->dropIncoming)
        {
            ++p.to->received;
            KemProtocolStackProcessPacketFromTunnel(&p.to->stack.protocolStack, p.text.c_str(), this);
        }
        return true;
    }
    size_t Queued()
    {
        std::lock_guard<std::mutex> g(m_);
        return queue_.size();
    }
    // Delivers packets and runs due timers until nothing is left to do, moving the virtual
    // clock forward by delta through every expiry on the way.
    void Advance(KemTime delta)
    {
        const KemTime target = clock_.Now() + delta;
        for (;;)
        {
            KemTime next;
            do
            {
                while (DeliverOne())
                {
                }
                next = KemVirtualClock::ExecuteAll(&timers_);
            } while (Queued() != 0);
            if (next <= target)
                clock_.Set(next);
            else if (clock_.Now() < target)
                clock_.Set(target);
            else
                return;
        }
    }
    void Settle() { Advance(0); }

  private:
    struct Tunnel
    {
        KemRemoteEntityTunnel base;
        TunnelPair* pair;
        Side* from;
        KemRemoteEntity* remote;
    };
    struct Packet
    {
        Side* to = nullptr;
        std::string text;
        KemRemoteEntity* remote = nullptr; // the sender's entity, to tell of the delivery
        KemVector_KemVoidPtr* transactions = nullptr;
        Tunnel* tunnel = nullptr;
    };

    static bool Send(KemRemoteEntityTunnel* t, const char* text, uint32_t length,
                     KemVector_KemVoidPtr* transactions)
    {
        Tunnel* tunnel = reinterpret_cast<Tunnel*>(t);
        TunnelPair* pair = tunnel->pair;
        if (tunnel->from->refuseSends)
            return false;
        Packet p;
        p.to = tunnel->from == &pair->a_ ? &pair->b_ : &pair->a_;
        p.text.assign(text, length);
        p.remote = tunnel->remote;
        p.transactions = transactions;
        p.tunnel = tunnel;
        std::lock_guard<std::mutex> g(pair->m_);
        pair->queue_.push_back(p);
        return true;
    }
    // The entity goes: packets it still has queued lose their delivery report.
    static void Destroy(KemRemoteEntityTunnel* t)
    {
        Tunnel* tunnel = reinterpret_cast<Tunnel*>(t);
        TunnelPair* pair = tunnel->pair;
        std::lock_guard<std::mutex> g(pair->m_);
        for (Packet& p : pair->queue_)
        {
            if (p.tunnel != tunnel)
                continue;
            if (p.transactions)
            {
                for (void** q = p.transactions->begin; q != p.transactions->end; ++q)
                    KemTransactionRemoveReference(static_cast<KemTransaction*>(*q));
                KemAllocator* a = p.transactions->allocator;
                KemVector_KemVoidPtrDestruct(p.transactions);
                KemAllocatorDeallocate(a, p.transactions, sizeof(KemVector_KemVoidPtr));
            }
            p.transactions = nullptr;
            p.remote = nullptr;
            p.tunnel = nullptr;
        }
        delete tunnel;
    }
    static KemRemoteEntityTunnel* Make(KemRemoteEntity* remote, void* argument, KemAllocator*)
    {
        TunnelPair* pair = static_cast<TunnelPair*>(argument);
        Tunnel* t = new Tunnel;
        t->base.ops = &kTunnelOps;
        t->pair = pair;
        t->from = remote->stack == &pair->a_.stack.protocolStack ? &pair->a_ : &pair->b_;
        t->remote = remote;
        return &t->base;
    }
    static constexpr KemRemoteEntityTunnelOps kTunnelOps = {&Send, &Destroy};

    void Init(Side* side, const char* name)
    {
        side->name = name;
        EXPECT_TRUE(KemScipSignalingStackConstruct(&side->stack, &timers_, allocator_));
        EXPECT_TRUE(
            KemProtocolStackAddTunnel(&side->stack.protocolStack, name, &side->stack.reliableParams, &Make));
        EXPECT_TRUE(KemScipSessionHostConstruct(&side->host, &side->stack, allocator_));
        EXPECT_TRUE(KemScipSignalingStackStart(&side->stack));
    }
    void Shutdown(Side* side)
    {
        KemScipSignalingStackStop(&side->stack);
        Settle();
        KemScipSignalingStackDestruct(&side->stack);
        KemScipSessionHostDestruct(&side->host);
    }

    KemAllocator* allocator_;
    KemVirtualClock clock_;
    KemTimerManager timers_;
    Side a_;
    Side b_;
    std::mutex m_;
    std::deque<Packet> queue_;
};

} // namespace scip_session_test
