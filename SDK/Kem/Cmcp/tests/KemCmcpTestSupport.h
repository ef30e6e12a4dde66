// Test support of the CMCP stack tests: two SCIP stacks joined by in-process tunnels
// (TunnelPair, virtual time), one active SCIP session from A to B, and on each side a
// CMCP stack that receives the "CMCP" generic commands of its SCIP sessions. Every packet
// of both layers waits in one queue until the test settles, so exchanges run on the test
// thread in a fixed order.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../Signaling/tests/KemScipSessionTestSupport.h"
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

class CmcpPair
{
public:
    CmcpPair()
    {
        EXPECT_TRUE(KemCmcpSignalingInitialize());
        Init(&ca_, &pair_.a(), "scip:a@tunnel.test");
        Init(&cb_, &pair_.b(), "scip:b@tunnel.test");
        pair_.clock().Set(1 * KEM_TIME_NS_PER_S);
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
    static void Init(KemCmcpSignalingStack* stack, TunnelPair::Side* side, const char* uri)
    {
        EXPECT_TRUE(KemCmcpSignalingStackConstruct(stack, side->stack.timerManager, KemAllocatorGetDefault()));
        EXPECT_TRUE(KemCmcpSignalingStackAddListenerCStr(stack, uri));
        EXPECT_TRUE(KemCmcpSignalingStackStart(stack));
        KemScipSessionHostSetCmcpReceiver(&side->host, &KemCmcpSignalingStackCmcpReceiver, stack);
    }

    TunnelPair pair_;
    RecordingListener la_, lb_;
    KemCmcpSignalingStack ca_, cb_;
    KemScipSessionHandle* sa_ = nullptr;
};

} // namespace cmcp_test
