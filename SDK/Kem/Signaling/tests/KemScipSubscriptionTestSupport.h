// Test support of the subscription and publication tests: recording owners and listeners
// for both ends, a bare dialog that sends hand-made publishes and keeps the replies, and a
// tunnel pair whose stacks route incoming subscribes and publishes to server objects.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "KemScipSessionTestSupport.h"
#include "Signaling/KemScipPublication.h"
#include "Signaling/KemScipSubscription.h"
#include "Signaling/KemScipSubscriptionRouter.h"

namespace scip_subpub_test
{
using scip_session_test::DialogCount;
using scip_session_test::TunnelPair;

// Both stacks make server objects for incoming subscribes and publishes.
struct Pair : TunnelPair
{
    explicit Pair(KemAllocator* allocator = KemAllocatorGetDefault()) : TunnelPair(allocator)
    {
        KemScipSubscriptionRouterInstall(&a().stack);
        KemScipSubscriptionRouterInstall(&b().stack);
    }
    KemRemoteEntity* RemoteOf(Side* from)
    {
        Side* to = from == &a() ? &b() : &a();
        return KemProtocolStackGetOrCreateRemoteByTunnel(&from->stack.protocolStack, to->name.c_str(),
                                                         static_cast<TunnelPair*>(this));
    }
};

// Callback lines; callbacks may come on a loop thread while the test reads them.
struct Lines
{
    mutable std::mutex m;
    std::vector<std::string> lines;
    void Add(const std::string& l)
    {
        std::lock_guard<std::mutex> g(m);
        lines.push_back(l);
    }
    std::string Joined() const
    {
        std::lock_guard<std::mutex> g(m);
        std::string out;
        for (const std::string& l : lines)
            out += (out.empty() ? "" : " ") + l;
        return out;
    }
};

// The callback object first, so that the stack's pointer to it is the recorder's address.
template <typename T> struct First
{
    T base;
};

struct SubscriptionOwner : First<KemScipSubscriptionOwner>, Lines
{
    int32_t notifyResult = 0;
    std::function<void()> inNotify; // runs inside NotifyReceived
    SubscriptionOwner() { base.ops = &kOps; }
    static SubscriptionOwner* Self(KemScipSubscriptionOwner* o)
    {
        return static_cast<SubscriptionOwner*>(reinterpret_cast<First<KemScipSubscriptionOwner>*>(o));
    }
    static int32_t Notify(KemScipSubscriptionOwner* o, KemScipSubscriptionHandle*, const char* r,
                          const char* e)
    {
        Self(o)->Add(std::string("Notify(") + r + "," + e + ")");
        if (Self(o)->inNotify)
            Self(o)->inNotify();
        return Self(o)->notifyResult;
    }
    static void Unsubscribed(KemScipSubscriptionOwner* o, KemScipSubscriptionHandle*, bool ok)
    {
        Self(o)->Add(std::string("Unsubscribed(") + (ok ? "1" : "0") + ")");
    }
    static void Failed(KemScipSubscriptionOwner* o, KemScipSubscriptionHandle*, int32_t code)
    {
        Self(o)->Add("Failed(" + std::to_string(code) + ")");
    }
    static constexpr KemScipSubscriptionOwnerOps kOps = {&Notify, &Unsubscribed, &Failed};
};

struct SubscriptionListener : First<KemScipSubscriptionListener>, Lines
{
    uint32_t decision = 0;
    KemScipServerSubscriptionHandle* handle = nullptr; // a reference held
    std::function<void(KemScipServerSubscriptionHandle*)> inSubscribe;
    SubscriptionListener() { base.ops = &kOps; }
    ~SubscriptionListener() { Drop(); }
    void Drop()
    {
        KemScipServerSubscriptionRelease(handle);
        handle = nullptr;
    }
    static SubscriptionListener* Self(KemScipSubscriptionListener* l)
    {
        return static_cast<SubscriptionListener*>(reinterpret_cast<First<KemScipSubscriptionListener>*>(l));
    }
    static uint32_t OnSubscribe(KemScipSubscriptionListener* l, KemScipServerSubscriptionHandle* h,
                                const KemUri*, const char* package, const KemVector_KemString* resources)
    {
        SubscriptionListener* self = Self(l);
        self->Add(std::string("OnSubscribe(") + package + "," +
                  std::to_string(KemVector_KemStringSize(resources)) + ")");
        if (!self->handle)
        {
            KemScipServerSubscriptionAddReference(h);
            self->handle = h;
        }
        if (self->inSubscribe)
            self->inSubscribe(h);
        return self->decision;
    }
    static void OnUnsubscribe(KemScipSubscriptionListener* l, KemScipServerSubscriptionHandle*, const KemUri*,
                              const char* package, const KemVector_KemString*)
    {
        Self(l)->Add(std::string("OnUnsubscribe(") + package + ")");
    }
    static constexpr KemScipSubscriptionListenerOps kOps = {&OnSubscribe, &OnUnsubscribe};
};

struct PublicationOwner : First<KemScipPublicationOwner>, Lines
{
    PublicationOwner() { base.ops = &kOps; }
    static void Terminated(KemScipPublicationOwner* o, KemScipPublicationHandle*, int32_t code)
    {
        static_cast<PublicationOwner*>(reinterpret_cast<First<KemScipPublicationOwner>*>(o))
            ->Add("Terminated(" + std::to_string(code) + ")");
    }
    static constexpr KemScipPublicationOwnerOps kOps = {&Terminated};
};

struct PublicationListener : First<KemScipPublicationListener>, Lines
{
    uint32_t publishResult = 0;
    uint32_t modifyResult = 0;
    PublicationListener() { base.ops = &kOps; }
    static PublicationListener* Self(KemScipPublicationListener* l)
    {
        return static_cast<PublicationListener*>(reinterpret_cast<First<KemScipPublicationListener>*>(l));
    }
    static std::string Describe(const KemPresence* p)
    {
        return std::string(KemPresenceGetEntityCStr(p)) + "," +
               std::to_string(KemVector_KemPresenceTupleSize(&p->tuples));
    }
    static uint32_t OnPublish(KemScipPublicationListener* l, const KemPresence* p)
    {
        Self(l)->Add("OnPublish(" + Describe(p) + ")");
        return Self(l)->publishResult;
    }
    static uint32_t OnModify(KemScipPublicationListener* l, const KemPresence* p)
    {
        Self(l)->Add("OnModify(" + Describe(p) + ")");
        return Self(l)->modifyResult;
    }
    static void OnRemove(KemScipPublicationListener* l, const char* entity)
    {
        Self(l)->Add(std::string("OnRemove(") + entity + ")");
    }
    static constexpr KemScipPublicationListenerOps kOps = {&OnPublish, &OnModify, &OnRemove};
};

// A presence record of entity with tuples tuples.
struct Presence
{
    KemPresence p;
    explicit Presence(const char* entity = "scip:a@tunnel.test", int tuples = 1)
    {
        KemPresenceConstruct(&p, KemAllocatorGetDefault());
        KemPresenceSetEntity(&p, entity);
        for (int i = 0; i < tuples; ++i)
            KemPresenceAppendTuple(&p, ("t" + std::to_string(i)).c_str(), true, "scip:c@x", 1, nullptr, 0, 0);
    }
    ~Presence() { KemPresenceDestruct(&p); }
};

// What one reply to a hand-made publish said.
struct PublishReply
{
    bool came = false;
    int32_t result = 0;
    bool ack = false;
    std::string etag; // "-" when absent
    int64_t expire = -1;
    int64_t minExpire = -1;
};

// A bare dialog of side from that sends hand-made publishes (no owner object around it).
class RawPublisher
{
  public:
    RawPublisher(Pair& pair, TunnelPair::Side* from)
    {
        KemRefCountedInitConstruct(&ref_, nullptr);
        KemRemoteEntity* remote = pair.RemoteOf(from);
        EXPECT_NE(remote, nullptr);
        EXPECT_NE(KemScipDialogConstruct(&dialog_, &ref_, remote, &from->stack, nullptr), nullptr);
        KemRemoteEntityRemoveReference(remote);
        EXPECT_TRUE(KemScipDialogAddToStack(&dialog_));
        KemScipDialogEntryRemoveReference(&dialog_.entry);
    }
    ~RawPublisher()
    {
        KemScipDialogRemoveFromStack(&dialog_);
        KemScipDialogDestruct(&dialog_);
    }
    // Sends a publish: presence when given, ifMatch when not null, expire when not negative.
    void Send(const KemPresence* presence, const char* ifMatch, int64_t expire)
    {
        KemAllocator* a = KemAllocatorGetDefault();
        KemScipPublish publish;
        KemScipPublishConstruct(&publish, a);
        if (presence)
        {
            KemPresencePackagePresence doc;
            ASSERT_NE(KemPresenceToDocument(presence, &doc, a), nullptr);
            KemScipPublishSetPresence(&publish, &doc);
            KemPresencePackagePresenceDestruct(&doc);
        }
        if (ifMatch)
            KemScipPublishSetIfMatchCStr(&publish, ifMatch);
        if (expire >= 0)
            KemScipPublishSetExpire(&publish, (uint32_t)expire);
        KemScipCommandBody body;
        ASSERT_NE(KemScipCommandBodyConstructPublish(&body, &publish, a), nullptr);
        replies_.emplace_back();
        EXPECT_NE(KemScipDialogSendCommand(&dialog_, &body, &Response, this), nullptr);
        KemScipCommandBodyDestruct(&body);
        KemScipPublishDestruct(&publish);
    }
    const PublishReply& Last() const { return replies_.back(); }
    // Later publishes go to a fresh peer dialog.
    void Forget() { KemScipDialogSetRemoteNumber(&dialog_, 0); }

  private:
    static void Response(KemScipDialog* d, const KemScipReply* reply, KemTransaction*, bool, void* data)
    {
        RawPublisher* self = static_cast<RawPublisher*>(data);
        PublishReply& r = self->replies_.back();
        r.came = reply != nullptr;
        if (!reply)
            return;
        r.result = reply->result;
        if (reply->result == 200 && KemProtocolDialogIdHasRemote(&reply->base.dialogId))
            KemScipDialogSetRemoteNumber(d, reply->base.dialogId.remote);
        const KemScipPublishAck* ack =
            KemScipReplyHasBody(reply) ? KemScipReplyBodyGetPublishAck(&reply->body) : nullptr;
        r.ack = ack != nullptr;
        if (!ack)
            return;
        r.etag = KemScipPublishAckHasEtag(ack) ? KemStringGetCStr(&ack->etag) : "-";
        if (KemScipPublishAckHasExpire(ack))
            r.expire = ack->expire;
        if (KemScipPublishAckHasMinExpire(ack))
            r.minExpire = ack->minExpire;
    }

    KemRefCountedInit ref_;
    KemScipDialog dialog_;
    std::vector<PublishReply> replies_;
};

// The number of an entity tag "kem-N", or -1.
inline int TagNumber(const std::string& tag)
{
    return tag.compare(0, 4, "kem-") == 0 ? std::stoi(tag.substr(4)) : -1;
}

// Runs the script of a table row over the pair, one character a step, then delivers what is
// left. step takes each character first and returns true when it handled it; the letters both
// tables share are D (packets toward B vanish), . (deliver everything) and T (two minutes of
// virtual time).
template <class Step> void RunScript(Pair& pair, const char* script, Step&& step)
{
    for (const char* p = script; *p; ++p)
    {
        if (step(*p))
            continue;
        switch (*p)
        {
        case 'D':
            pair.b().dropIncoming = true;
            break;
        case '.':
            pair.Settle();
            break;
        case 'T':
            pair.Advance(120 * KEM_TIME_NS_PER_S);
            break;
        }
    }
    pair.Settle();
}

// What a row expects once its script ran: the owner's and the listener's callback lines and
// the dialogs left in each stack.
inline void ExpectOutcome(Pair& pair, const Lines& owner, const Lines& listener, const char* ownerLines,
                          const char* listenerLines, size_t dialogsA, size_t dialogsB)
{
    EXPECT_EQ(owner.Joined(), ownerLines);
    EXPECT_EQ(listener.Joined(), listenerLines);
    EXPECT_EQ(DialogCount(&pair.a().stack), dialogsA);
    EXPECT_EQ(DialogCount(&pair.b().stack), dialogsB);
}

} // namespace scip_subpub_test
