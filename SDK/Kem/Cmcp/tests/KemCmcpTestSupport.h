// Test support of the CMCP stack tests: two SCIP stacks joined by in-process tunnels
// (TunnelPair, virtual time), one active SCIP session from A to B, and on each side a
// CMCP stack that receives the "CMCP" generic commands of its SCIP sessions. Every packet
// of both layers waits in one queue until the test settles, so exchanges run on the test
// thread in a fixed order.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "../../Signaling/tests/KemScipSessionTestSupport.h"
#include "Cmcp/KemCmcpMember.h"
#include "Cmcp/KemCmcpMembership.h"
#include "Cmcp/KemCmcpStack.h"
#include "ProtocolStack/KemPacketEnvelope.h"

namespace cmcp_test
{
using scip_session_test::Caps;
using scip_session_test::RecordingListener;
using scip_session_test::TunnelPair;

inline std::string Str(const KemString* s)
{
    return std::string(KemStringGetCStr(s), s->length);
}

// The CMCP stack of each side is built on the allocator given for it (the SCIP layer uses the
// default allocator).
class CmcpPair
{
public:
    explicit CmcpPair(KemAllocator* allocatorA = KemAllocatorGetDefault(),
                      KemAllocator* allocatorB = KemAllocatorGetDefault())
    {
        EXPECT_TRUE(KemCmcpSignalingInitialize());
        Init(&ca_, &pair_.a(), "scip:a@tunnel.test", allocatorA);
        Init(&cb_, &pair_.b(), "scip:b@tunnel.test", allocatorB);
        KemScipSessionHostSetDefaultListener(&pair_.b().host, &lb_.base);
        sa_ = pair_.Create(&pair_.a(), &la_);
        EXPECT_NE(sa_, nullptr);
        Caps capsA(100), capsB(200);
        KemScipSessionSetLocalCapabilities(sa_, &capsA.c);
        EXPECT_TRUE(KemScipSessionInitiate_(sa_, nullptr));
        pair_.Settle();
        EXPECT_NE(lb_.session, nullptr);
        if (lb_.session)
        {
            KemScipSessionSetLocalCapabilities(lb_.session, &capsB.c);
            pair_.Settle();
            KemScipSessionAccept_(lb_.session);
            pair_.Settle();
        }
        EXPECT_EQ(KemScipSessionGetState(sa_), KemScipSessionStateActive);
    }
    ~CmcpPair()
    {
        pair_.Settle();
        KemCmcpSignalingStackStop(&ca_);
        KemCmcpSignalingStackStop(&cb_);
        pair_.Settle();
        KemScipSessionHostSetCmcpReceiver(&pair_.a().host, nullptr, nullptr);
        KemScipSessionHostSetCmcpReceiver(&pair_.b().host, nullptr, nullptr);
        KemCmcpSignalingStackDestruct(&ca_);
        KemCmcpSignalingStackDestruct(&cb_);
        KemScipSessionRelease(sa_);
        pair_.Settle();
        KemCmcpSignalingUninitialize();
    }

    KemCmcpSignalingStack* a() { return &ca_; }
    KemCmcpSignalingStack* b() { return &cb_; }
    KemScipSessionHandle* sessionA() { return sa_; }
    KemScipSessionHandle* sessionB() { return lb_.session; }
    TunnelPair& tunnels() { return pair_; }
    void Settle() { pair_.Settle(); }
    void Advance(KemTime t) { pair_.Advance(t); }

private:
    static void Init(KemCmcpSignalingStack* stack, TunnelPair::Side* side, const char* uri,
                     KemAllocator* allocator)
    {
        EXPECT_TRUE(KemCmcpSignalingStackConstruct(stack, side->stack.timerManager, allocator));
        EXPECT_TRUE(KemCmcpSignalingStackAddListenerCStr(stack, uri));
        EXPECT_TRUE(KemCmcpSignalingStackStart(stack));
        KemScipSessionHostSetCmcpReceiver(&side->host, &KemCmcpSignalingStackCmcpReceiver, stack);
    }

    TunnelPair pair_;
    RecordingListener la_, lb_;
    KemCmcpSignalingStack ca_, cb_;
    KemScipSessionHandle* sa_ = nullptr;
};

// A membership listener that writes every event as a line ("JoinResult(0)", "FullRoster(Ann
// Bob)", "RosterChange(joined|updated|left count)").
struct Recorder
{
    KemCmcpMembershipListener base;
    std::vector<std::string> lines;
    bool closeOnJoinResult = false;
    Recorder() { base.ops = &kOps; }
    static Recorder* Self(KemCmcpMembershipListener* l) { return reinterpret_cast<Recorder*>(l); }
    static void JoinResult(KemCmcpMembershipListener* l, KemCmcpMembershipHandle* m, uint32_t code)
    {
        Self(l)->lines.push_back("JoinResult(" + std::to_string(code) + ")");
        if (Self(l)->closeOnJoinResult)
            KemCmcpMembershipClose(m);
    }
    static void Left(KemCmcpMembershipListener* l, KemCmcpMembershipHandle*, bool ok)
    {
        Self(l)->lines.push_back(std::string("Left(") + (ok ? "1" : "0") + ")");
    }
    static void Removed(KemCmcpMembershipListener* l, KemCmcpMembershipHandle*, uint32_t reason)
    {
        Self(l)->lines.push_back("Removed(" + std::to_string(reason) + ")");
    }
    static std::string Names(const KemVector_KemCmcpParticipant* v)
    {
        std::string out;
        for (const KemCmcpParticipant* p = v->begin; p != v->end; ++p)
            out += (out.empty() ? "" : " ") + Str(&p->displayText);
        return out;
    }
    static void FullRoster(KemCmcpMembershipListener* l, KemCmcpMembershipHandle*, const KemVector_KemCmcpParticipant* j)
    {
        Self(l)->lines.push_back("FullRoster(" + Names(j) + ")");
    }
    static void RosterChange(KemCmcpMembershipListener* l, KemCmcpMembershipHandle*,
                             const KemVector_KemCmcpParticipant* j, const KemVector_KemCmcpParticipant* u,
                             const KemVector_KemUri* left)
    {
        Self(l)->lines.push_back("RosterChange(" + Names(j) + "|" + Names(u) + "|" +
                                 std::to_string(KemVector_KemUriSize(left)) + ")");
    }
    static void Selected(KemCmcpMembershipListener* l, KemCmcpMembershipHandle*, const KemUri*, uint32_t count)
    {
        Self(l)->lines.push_back("Selected(" + std::to_string(count) + ")");
    }
    static void FullMesh(KemCmcpMembershipListener* l, KemCmcpMembershipHandle*, const KemVector_KemMesh* added)
    {
        Self(l)->lines.push_back("FullMesh(" + std::to_string(KemVector_KemMeshSize(added)) + ")");
    }
    static void MeshChange(KemCmcpMembershipListener* l, KemCmcpMembershipHandle*, const KemVector_KemMesh*,
                           const KemVector_KemMesh*, const KemVector_KemString*)
    {
        Self(l)->lines.push_back("MeshChange");
    }
    static void Generic(KemCmcpMembershipListener* l, KemCmcpMembershipHandle*, const char* s, const char* d,
                        const char* p, const char* c)
    {
        Self(l)->lines.push_back(std::string("Generic(") + (s ? s : "null") + "," + (d ? d : "null") + "," + p + "," +
                                 c + ")");
    }
    static constexpr KemCmcpMembershipListenerOps kOps = {&JoinResult, &Left,     &Removed,    &FullRoster, &RosterChange,
                                                          &Selected,   &FullMesh, &MeshChange, &Generic};
};

// What every scripted conference application of these tests shares: its member listener and
// the first server member it was asked to admit, held with a reference until the application
// goes or Release. Join requests may come on a loop thread: Hold and Held lock. An application
// derives from it and finds itself from the listener with Self.
struct ServerApplication
{
    KemCmcpServerMemberListener base;
    KemCmcpServerMemberHandle* member = nullptr; // a reference held
    std::mutex m;

    explicit ServerApplication(const KemCmcpServerMemberListenerOps* ops) { base.ops = ops; }
    ServerApplication(const ServerApplication&) = delete;
    ServerApplication& operator=(const ServerApplication&) = delete;
    ~ServerApplication() { Release(); }

    // Keeps a reference to m unless a member is held already.
    void Hold(KemCmcpServerMemberHandle* handle)
    {
        std::lock_guard<std::mutex> g(m);
        if (!member)
        {
            KemCmcpServerMemberAddReference(handle);
            member = handle;
        }
    }
    KemCmcpServerMemberHandle* Held()
    {
        std::lock_guard<std::mutex> g(m);
        return member;
    }
    void Release()
    {
        std::lock_guard<std::mutex> g(m);
        if (member)
            KemCmcpServerMemberRelease(member);
        member = nullptr;
    }
    template <typename T> static T* Self(KemCmcpServerMemberListener* l)
    {
        return static_cast<T*>(reinterpret_cast<ServerApplication*>(l));
    }
};

// A subscriber listener that takes no package beyond the built-in ones.
struct NoPackages
{
    KemCmcpServerSubscriberListener base;
    NoPackages() { base.ops = &kOps; }
    static constexpr KemCmcpServerSubscriberListenerOps kOps = {nullptr, nullptr};
};

} // namespace cmcp_test
