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
//
// SessionEnd: one side of the session scenarios that run between two stacks over real
// loopback sockets, whether the side lives in this process (LocalEnd: a KemScipNode, a
// session host and one RecordingListener per session) or in the SCIP test peer (the process
// test's end). The scenarios (OpenSession, SessionLife, TerminateAndStop) drive two ends
// the same way in the socket test (two stacks in this process) and in the process test.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Os/testing/KemVirtualClock.h"
#include "Os/KemTime.h"
#include "Os/testing/KemTestAllocator.h"
#include "ProtocolStack/KemPacketEnvelope.h"
#include "ProtocolStack/KemProtocolStack.h"
#include "Signaling/KemScipSessionDialog.h"
#include "tests/peers/scippeer/KemScipNode.h"
#include "tests/peers/scippeer/KemScipSessionDriver.h"
#include "Os/testing/KemTestWait.h"

namespace scip_session_test
{

inline std::string Text(const KemString* s)
{
    return std::string(KemStringGetCStr(s), s->length);
}

// Lines that callbacks write on any thread, in order, with waits (real time) for them.
class EventLines
{
  public:
    void Add(const std::string& line)
    {
        {
            std::lock_guard<std::mutex> g(m);
            lines.push_back(line);
        }
        cv.Notify();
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
        std::lock_guard<std::mutex> g(m);
        return CountLocked(line);
    }
    // Waits until line has come count times.
    bool WaitFor(const std::string& line, size_t count = 1, int seconds = 30)
    {
        return cv.Wait([&] { return CountLocked(line) >= count; }, std::chrono::seconds(seconds));
    }
    // Waits until at least count lines came.
    bool WaitForLines(size_t count, int seconds = 30)
    {
        return cv.Wait([&] { return lines.size() >= count; }, std::chrono::seconds(seconds));
    }

  protected:
    size_t CountLocked(const std::string& line) const
    {
        size_t n = 0;
        for (const std::string& l : lines)
            n += l == line;
        return n;
    }

    KemTestCondition cv; // its lock guards lines (and what a derived listener keeps with them)
    std::mutex& m = cv.mutex();
    std::vector<std::string> lines;
};

// The C listener a test object registers (its member base), as the object's first base: a
// callback finds the object with Of.
template <typename Listener> struct ListenerPart
{
    Listener base;
    template <typename T> static T* Of(Listener* l)
    {
        return static_cast<T*>(reinterpret_cast<ListenerPart*>(l));
    }
};

struct RecordingListener : ListenerPart<KemScipSessionListener>, EventLines
{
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

    RecordingListener() { base.ops = &scip_session_text::TextListenerOps<RecordingListener>::kOps; }
    ~RecordingListener()
    {
        if (session)
            KemScipSessionRelease(session);
    }

    // Installs the hook while callbacks may already run on a loop thread.
    void SetHook(void (*f)(RecordingListener*, const std::string&, KemScipSessionHandle*), void* data)
    {
        std::lock_guard<std::mutex> g(m);
        hook = f;
        hookData = data;
    }

    // The hook's data, read under the lock: the hook may be installed from the test thread
    // while a loop thread runs it.
    void* HookData()
    {
        std::lock_guard<std::mutex> g(m);
        return hookData;
    }

    void Add(const std::string& line, KemScipSessionHandle* s)
    {
        void (*f)(RecordingListener*, const std::string&, KemScipSessionHandle*) = nullptr;
        {
            std::lock_guard<std::mutex> g(m);
            lines.push_back(line);
            if (shared)
                shared->push_back(prefix + line);
            times.push_back(clock ? clock->Now() : KemTimeGetCurrentMonotonicTime());
            f = hook;
        }
        cv.Notify();
        if (f)
            f(this, line, s);
    }
    KemTime TimeOf(const std::string& line)
    {
        std::lock_guard<std::mutex> g(m);
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i] == line)
                return times[i];
        return -1;
    }

    static RecordingListener* Self(KemScipSessionListener* l) { return Of<RecordingListener>(l); }
    static int Initiated(KemScipSessionListener* l, KemScipSessionHandle* s, uint8_t focus,
                         const KemVector_KemString* conferences)
    {
        RecordingListener* self = Self(l);
        if (!self->session)
        {
            KemScipSessionAddReference(s);
            self->session = s;
        }
        self->Add(scip_session_text::Initiated(focus, conferences), s);
        if (self->acceptInInitiated)
            KemScipSessionAccept_(s);
        if (self->capsInInitiated)
            KemScipSessionSetLocalCapabilities(s, self->capsInInitiated);
        return self->initiatedResult;
    }
    static void Event(KemScipSessionListener* l, KemScipSessionHandle* s, const std::string& text, int)
    {
        Self(l)->Add(text, s);
    }
    // A result callback of SendGenericCommandWithResult whose user data is the listener.
    static void GenericResult(KemScipSessionHandle* s, void* data, bool ok)
    {
        static_cast<RecordingListener*>(data)->Add(scip_session_text::Result(ok), s);
    }
};

using scip_session_text::Caps;
using scip_session_text::DialogCount;
using scip_session_text::RemoteBandwidth;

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
    // The text of every packet the stacks handed to their tunnels, in order.
    std::vector<std::string> Sent()
    {
        std::lock_guard<std::mutex> g(m_);
        return sent_;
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
        pair->sent_.push_back(p.text);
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
        // The host unhooks itself from the stack, so it goes first.
        KemScipSessionHostDestruct(&side->host);
        KemScipSignalingStackDestruct(&side->stack);
    }

    KemAllocator* allocator_;
    KemVirtualClock clock_;
    KemTimerManager timers_;
    Side a_;
    Side b_;
    std::mutex m_;
    std::deque<Packet> queue_;
    std::vector<std::string> sent_;
};

// ---- Session scenarios between two stacks over real sockets ----------------------------------

// One side of a scenario: a stack with a session host, its sessions named 1, 2, ... in the
// order they appeared on it. The event texts are those of RecordingListener.
class SessionEnd
{
  public:
    virtual ~SessionEnd() = default;
    // Where the other side's sessions go.
    virtual std::string Uri() = 0;
    // A new outgoing session toward uri: its number, 0 on failure.
    virtual int Create(const std::string& uri) = 0;
    // The session of the next initiate that arrived, once its Initiated came; 0 when none
    // came in time.
    virtual int Incoming() = 0;
    // The session operations; false when the operation refused.
    virtual bool Caps(int id, uint32_t bandwidth) = 0;
    virtual bool Endpoint(int id, const std::string& endpointId) = 0;
    virtual bool Initiate(int id) = 0;
    virtual bool Accept(int id) = 0;
    virtual bool AcceptUpdate(int id, bool accept) = 0;
    virtual bool Show(int id, uint32_t source) = 0; // 1280x720 at 30 frames per second
    virtual bool Hide(int id, uint32_t source) = 0;
    // A generic command of protocol "test"; with a result, the event "Result(ok)" or
    // "Result(failed)" follows on this side.
    virtual bool Generic(int id, const std::string& content, bool withResult) = 0;
    virtual bool Terminate(int id) = 0;
    virtual void Stop(int id) = 0;
    // A raw re-initiate on the session's dialog (SendRawReinitiate): the reply's result.
    virtual int RawReinitiate(int id, uint32_t bandwidth) = 0;
    // When Generic(test,content) arrives on the session, actions ("caps BW", "generic TEXT",
    // "terminate", ";" between them) run inside that callback.
    virtual void On(int id, const std::string& content, const std::string& actions) = 0;
    // Waits (real time, generous) until the session's event line came count times.
    virtual bool WaitFor(int id, const std::string& line, size_t count = 1) = 0;
    // Every event of the session so far, in order, " " between them.
    virtual std::string Events(int id) = 0;
    virtual uint32_t State(int id) = 0;
    virtual uint32_t RemoteBandwidth(int id) = 0;
    virtual std::string RemoteEndpoint(int id) = 0;
    // Dialogs in the stack's table (the node's echo dialog included).
    virtual size_t Dialogs() = 0;
};

// Polls cond on this thread until it holds (at most 30 s); for effects that follow a
// callback on another thread without a callback of their own.
template <typename F> bool Eventually(F&& cond)
{
    return KemTestWaitUntil(cond);
}

// A side in this process: a KemScipNode on loopback with a session host, one
// RecordingListener per session.
class LocalEnd : public SessionEnd
{
  public:
    LocalEnd() = default;
    LocalEnd(const LocalEnd&) = delete;
    LocalEnd& operator=(const LocalEnd&) = delete;
    ~LocalEnd() override
    {
        // Sessions end silently, the stack ends what is still pending, then the listeners go.
        for (Session& s : sessions_)
            KemScipSessionStop(s.handle);
        node_.StopStack();
        for (Session& s : sessions_)
            if (s.outgoing)
                KemScipSessionRelease(s.handle);
        sessions_.clear(); // each listener releases its incoming session
        next_.reset();
        if (hosted_)
            KemScipSessionHostDestruct(&host_);
        node_.Stop();
    }

    bool Start(const char* transport, const char* user)
    {
        if (!node_.Start(transport, user))
            return false;
        hosted_ = KemScipSessionHostConstruct(&host_, node_.stack(), KemAllocatorGetDefault()) != nullptr;
        if (hosted_)
            Listen();
        return hosted_;
    }
    KemScipNode& node() { return node_; }

    std::string Uri() override { return node_.uri(); }
    int Create(const std::string& uri) override
    {
        auto l = std::make_unique<RecordingListener>();
        KemScipSessionHandle* h = KemScipSessionCreate(&host_, uri.c_str(), nullptr, &l->base);
        if (!h)
            return 0;
        return Add(h, std::move(l), true);
    }
    int Incoming() override
    {
        if (!next_->WaitForLines(1) || !next_->session)
            return 0;
        KemScipSessionHandle* h = next_->session;
        const int id = Add(h, std::move(next_), false);
        Listen();
        return id;
    }
    bool Caps(int id, uint32_t bandwidth) override
    {
        scip_session_text::Caps c(bandwidth);
        return KemScipSessionSetLocalCapabilities(H(id), &c.c);
    }
    bool Endpoint(int id, const std::string& endpointId) override
    {
        return KemScipSessionSetLocalEndpointId(H(id), endpointId.c_str());
    }
    bool Initiate(int id) override { return KemScipSessionInitiate_(H(id), nullptr); }
    bool Accept(int id) override { return KemScipSessionAccept_(H(id)); }
    bool AcceptUpdate(int id, bool accept) override { return KemScipSessionAcceptUpdate(H(id), accept); }
    bool Show(int id, uint32_t source) override
    {
        const KemShowParameters p = scip_session_text::ShowParameters(1280, 720, 30);
        return KemScipSessionShowRemoteSource(H(id), source, &p);
    }
    bool Hide(int id, uint32_t source) override { return KemScipSessionHideRemoteSource(H(id), source); }
    bool Generic(int id, const std::string& content, bool withResult) override
    {
        if (!withResult)
            return KemScipSessionSendGenericCommand(H(id), "test", content.c_str());
        return KemScipSessionSendGenericCommandWithResult(H(id), "test", content.c_str(), nullptr,
                                                          &RecordingListener::GenericResult, L(id));
    }
    bool Terminate(int id) override { return KemScipSessionTerminate_(H(id)); }
    void Stop(int id) override { KemScipSessionStop(H(id)); }
    int RawReinitiate(int id, uint32_t bandwidth) override
    {
        return scip_session_text::SendRawReinitiate(node_.stack(), node_.uri().c_str(), H(id), bandwidth);
    }
    void On(int id, const std::string& content, const std::string& actions) override
    {
        Triggers* t = sessions_[(size_t)id - 1].triggers.get();
        {
            std::lock_guard<std::mutex> g(t->m);
            t->actions["Generic(test," + content + ")"] = scip_session_text::Action::Parse(actions);
        }
        L(id)->SetHook(&RunTriggers, t);
    }
    bool WaitFor(int id, const std::string& line, size_t count = 1) override
    {
        return L(id)->WaitFor(line, count);
    }
    std::string Events(int id) override { return L(id)->Joined(); }
    uint32_t State(int id) override { return KemScipSessionGetState(H(id)); }
    uint32_t RemoteBandwidth(int id) override { return scip_session_text::RemoteBandwidth(H(id)); }
    std::string RemoteEndpoint(int id) override
    {
        KemString text;
        KemStringConstructDefault(&text, KemAllocatorGetDefault());
        const std::string out = KemScipSessionGetRemoteEndpointId(H(id), &text) ? Text(&text) : "";
        KemStringDestruct(&text);
        return out;
    }
    size_t Dialogs() override { return DialogCount(node_.stack()); }

  private:
    struct Triggers
    {
        std::mutex m;
        std::map<std::string, std::vector<scip_session_text::Action>> actions;
    };
    struct Session
    {
        KemScipSessionHandle* handle;
        std::unique_ptr<RecordingListener> listener;
        bool outgoing; // the handle's reference is this side's
        std::unique_ptr<Triggers> triggers;
    };

    static void RunTriggers(RecordingListener* self, const std::string& line, KemScipSessionHandle* s)
    {
        Triggers* t = static_cast<Triggers*>(self->HookData());
        std::vector<scip_session_text::Action> actions;
        {
            std::lock_guard<std::mutex> g(t->m);
            auto it = t->actions.find(line);
            if (it != t->actions.end())
                actions = it->second;
        }
        for (const scip_session_text::Action& a : actions)
            a.Run(s);
    }

    // A fresh default listener for the next incoming session.
    void Listen()
    {
        next_ = std::make_unique<RecordingListener>();
        KemScipSessionHostSetDefaultListener(&host_, &next_->base);
    }
    int Add(KemScipSessionHandle* h, std::unique_ptr<RecordingListener> l, bool outgoing)
    {
        sessions_.push_back(Session{h, std::move(l), outgoing, std::make_unique<Triggers>()});
        return (int)sessions_.size();
    }
    KemScipSessionHandle* H(int id) { return sessions_.at((size_t)id - 1).handle; }
    RecordingListener* L(int id) { return sessions_.at((size_t)id - 1).listener.get(); }

    KemScipNode node_;
    KemScipSessionHost host_{};
    bool hosted_ = false;
    std::unique_ptr<RecordingListener> next_;
    std::vector<Session> sessions_;
};

// A session from a to b brought to active: a offers bandwidth 100 with its endpoint id, b
// answers 200 and accepts. Gives the session's numbers on a and on b (0 on failure).
inline std::pair<int, int> OpenSession(SessionEnd& a, SessionEnd& b)
{
    const int sa = a.Create(b.Uri());
    if (!sa)
    {
        ADD_FAILURE() << "no session toward " << b.Uri();
        return {0, 0};
    }
    EXPECT_FALSE(a.Caps(sa, 100)); // idle: stored for the initiate, nothing sent
    EXPECT_TRUE(a.Endpoint(sa, "endpoint-a"));
    EXPECT_TRUE(a.Initiate(sa));
    const int sb = b.Incoming();
    if (!sb)
    {
        ADD_FAILURE() << "the initiate did not arrive";
        return {0, 0};
    }
    EXPECT_TRUE(b.Caps(sb, 200));
    EXPECT_TRUE(a.WaitFor(sa, "RemoteUpdated(answer)"));
    EXPECT_TRUE(b.Accept(sb));
    EXPECT_TRUE(a.WaitFor(sa, "Accepted"));
    EXPECT_EQ(a.State(sa), KemScipSessionStateActive);
    EXPECT_EQ(b.State(sb), KemScipSessionStateActive);
    EXPECT_EQ(a.RemoteBandwidth(sa), 200u);
    EXPECT_EQ(b.RemoteBandwidth(sb), 100u);
    return {sa, sb};
}

// A session's life between a (its initiator) and b: re-initiate from a with a second one
// refused 421 while b answers the first; crossing re-initiates (one accepted, one
// rejected); show and hide; generic commands both ways; crossing terminates. Crossings are
// made from inside callbacks on the receive threads: b, on "glare", tells a to go and then
// re-initiates; a re-initiates on "go". So each side sent its own before it could receive
// the other's. Every callback of both sides is checked, once each and in order.
inline void SessionLife(SessionEnd& a, SessionEnd& b)
{
    const std::pair<int, int> ids = OpenSession(a, b);
    const int sa = ids.first, sb = ids.second;
    ASSERT_NE(sa, 0);
    EXPECT_EQ(b.RemoteEndpoint(sb), "endpoint-a");

    // Re-initiate from a; a second one while b answers the first is refused.
    ASSERT_TRUE(a.Caps(sa, 110));
    ASSERT_TRUE(b.WaitFor(sb, "RemoteUpdated(offer)"));
    EXPECT_EQ(a.RawReinitiate(sa, 9999), 421);
    EXPECT_EQ(b.RemoteBandwidth(sb), 110u);
    ASSERT_TRUE(b.Caps(sb, 210));
    ASSERT_TRUE(a.WaitFor(sa, "RemoteUpdated(answer)", 2));
    ASSERT_TRUE(b.AcceptUpdate(sb, true));
    ASSERT_TRUE(a.WaitFor(sa, "UpdateCompleted(accepted)"));
    EXPECT_FALSE(b.AcceptUpdate(sb, true)); // nothing left to accept
    EXPECT_EQ(a.RemoteBandwidth(sa), 210u);

    // Crossing re-initiates: both sides have one of each direction in progress.
    b.On(sb, "glare", "generic go;caps 201");
    a.On(sa, "go", "caps 101");
    ASSERT_TRUE(a.Generic(sa, "glare", false));
    ASSERT_TRUE(a.WaitFor(sa, "RemoteUpdated(offer)"));
    ASSERT_TRUE(b.WaitFor(sb, "RemoteUpdated(offer)", 2));
    EXPECT_EQ(a.RemoteBandwidth(sa), 201u);
    EXPECT_EQ(b.RemoteBandwidth(sb), 101u);
    ASSERT_TRUE(a.Caps(sa, 120)); // answers b's re-initiate
    ASSERT_TRUE(b.Caps(sb, 220)); // answers a's
    ASSERT_TRUE(a.WaitFor(sa, "RemoteUpdated(answer)", 3));
    ASSERT_TRUE(b.WaitFor(sb, "RemoteUpdated(answer)"));
    ASSERT_TRUE(a.AcceptUpdate(sa, true));
    ASSERT_TRUE(b.AcceptUpdate(sb, false));
    ASSERT_TRUE(a.WaitFor(sa, "UpdateCompleted(rejected)"));
    ASSERT_TRUE(b.WaitFor(sb, "UpdateCompleted(accepted)"));
    EXPECT_EQ(a.RemoteBandwidth(sa), 220u);
    EXPECT_EQ(b.RemoteBandwidth(sb), 120u);
    EXPECT_EQ(a.State(sa), KemScipSessionStateActive);
    EXPECT_EQ(b.State(sb), KemScipSessionStateActive);

    // Show and hide, generic commands both ways.
    ASSERT_TRUE(a.Show(sa, 3));
    ASSERT_TRUE(b.Hide(sb, 4));
    ASSERT_TRUE(b.WaitFor(sb, "Show(3,6,1280x720,30)"));
    ASSERT_TRUE(a.WaitFor(sa, "Hide(4)"));
    ASSERT_TRUE(b.Generic(sb, "b-to-a", false));
    ASSERT_TRUE(a.WaitFor(sa, "Generic(test,b-to-a)"));
    ASSERT_TRUE(a.Generic(sa, "a-to-b", true));
    ASSERT_TRUE(a.WaitFor(sa, "Result(ok)"));

    // Crossing terminates: b, on "cross", tells a to end and ends; a ends on "end". Each
    // answers the other's terminate while its own is outstanding, and both complete.
    b.On(sb, "cross", "generic end;terminate");
    a.On(sa, "end", "terminate");
    ASSERT_TRUE(a.Generic(sa, "cross", false));
    ASSERT_TRUE(a.WaitFor(sa, "TerminateCompleted"));
    ASSERT_TRUE(b.WaitFor(sb, "TerminateCompleted"));
    EXPECT_EQ(a.State(sa), KemScipSessionStateTerminated);
    EXPECT_EQ(b.State(sb), KemScipSessionStateTerminated);
    EXPECT_FALSE(a.Terminate(sa));

    EXPECT_EQ(a.Events(sa),
              "RemoteUpdated(answer) Accepted RemoteUpdated(answer) UpdateCompleted(accepted) "
              "Generic(test,go) RemoteUpdated(offer) RemoteUpdated(answer) UpdateCompleted(rejected) "
              "Hide(4) Generic(test,b-to-a) Result(ok) Generic(test,end) TerminateCompleted");
    EXPECT_EQ(b.Events(sb), "Initiated(0,0) RemoteUpdated(offer) Generic(test,glare) RemoteUpdated(offer) "
                            "RemoteUpdated(answer) UpdateCompleted(accepted) Show(3,6,1280x720,30) "
                            "Generic(test,a-to-b) Generic(test,cross) TerminateCompleted");
    // Each side leaves the table right after its last callback returned; only the nodes'
    // echo dialogs stay.
    EXPECT_TRUE(Eventually([&] { return a.Dialogs() == 1u && b.Dialogs() == 1u; }));
}

// Terminates from each side, and a side that stopped its session hears nothing more: b
// ends the first session, a the second; a stops the third, after which b's commands find
// no dialog there and a's session reports nothing.
inline void TerminateAndStop(SessionEnd& a, SessionEnd& b)
{
    const std::pair<int, int> s1 = OpenSession(a, b);
    ASSERT_NE(s1.first, 0);
    ASSERT_TRUE(b.Terminate(s1.second));
    ASSERT_TRUE(a.WaitFor(s1.first, "Terminated(remote terminated)"));
    ASSERT_TRUE(b.WaitFor(s1.second, "TerminateCompleted"));

    const std::pair<int, int> s2 = OpenSession(a, b);
    ASSERT_NE(s2.first, 0);
    ASSERT_TRUE(a.Terminate(s2.first));
    ASSERT_TRUE(b.WaitFor(s2.second, "Terminated(remote terminated)"));
    ASSERT_TRUE(a.WaitFor(s2.first, "TerminateCompleted"));
    EXPECT_FALSE(a.Terminate(s2.first));
    EXPECT_FALSE(b.Terminate(s2.second));

    const std::pair<int, int> s3 = OpenSession(a, b);
    ASSERT_NE(s3.first, 0);
    a.Stop(s3.first);
    EXPECT_EQ(a.State(s3.first), KemScipSessionStateTerminated);
    ASSERT_TRUE(b.Show(s3.second, 1));
    ASSERT_TRUE(b.Generic(s3.second, "anyone", true));
    ASSERT_TRUE(b.WaitFor(s3.second, "Result(failed)"));
    ASSERT_TRUE(b.Terminate(s3.second));
    ASSERT_TRUE(b.WaitFor(s3.second, "TerminateCompleted"));

    EXPECT_EQ(a.Events(s1.first), "RemoteUpdated(answer) Accepted Terminated(remote terminated)");
    EXPECT_EQ(b.Events(s1.second), "Initiated(0,0) TerminateCompleted");
    EXPECT_EQ(a.Events(s2.first), "RemoteUpdated(answer) Accepted TerminateCompleted");
    EXPECT_EQ(b.Events(s2.second), "Initiated(0,0) Terminated(remote terminated)");
    EXPECT_EQ(a.Events(s3.first), "RemoteUpdated(answer) Accepted");
    EXPECT_EQ(b.Events(s3.second), "Initiated(0,0) Result(failed) TerminateCompleted");
    EXPECT_TRUE(Eventually([&] { return a.Dialogs() == 1u && b.Dialogs() == 1u; }));
}

} // namespace scip_session_test
