// Test support: a CMCP endpoint on loopback, as the conference test peer and the CMCP
// end-to-end tests run it: one SCIP stack (KemScipNode), the host of its sessions, and a CMCP
// stack on the SCIP stack's timer manager that receives the "CMCP" generic commands of every
// session. Stop takes the parts down in an order in which no packet reaches a part that is
// gone; the owner releases its sessions and CMCP objects before. Header-only.
#pragma once

#include <cstdint>
#include <string>

#include "Cmcp/KemCmcpStack.h"
#include "Signaling/KemScipSessionDialog.h"
#include "tests/peers/scippeer/KemScipNode.h"

class KemCmcpNode
{
  public:
    KemCmcpNode() = default;
    KemCmcpNode(const KemCmcpNode&) = delete;
    KemCmcpNode& operator=(const KemCmcpNode&) = delete;
    ~KemCmcpNode() { Stop(); }

    // Starts everything (KemScipNode::Start's arguments). cmcpTimeout (ns, 0: the default
    // 30 s) bounds how long a CMCP request waits for its answer. retransmissions (0: the
    // default) is the number of resends of a SCIP request over UDP, at most 2 s apart.
    bool Start(const char* transport, const char* user, bool fast = false, int64_t requestTimeout = 0,
               int64_t cmcpTimeout = 0, uint32_t retransmissions = 0)
    {
        if (!KemCmcpSignalingInitialize())
            return false;
        module_ = true;
        if (retransmissions)
            scip_.SetRetransmissions(retransmissions, 2 * KEM_TIME_NS_PER_S);
        if (!scip_.Start(transport, user, fast, requestTimeout))
            return false;
        KemScipSignalingStack* stack = scip_.stack();
        if (!KemScipSessionHostConstruct(&host_, stack, KemAllocatorGetDefault()))
            return false;
        hostBuilt_ = true;
        if (!KemCmcpSignalingStackConstruct(&cmcp_, stack->timerManager, KemAllocatorGetDefault()))
            return false;
        cmcpBuilt_ = true;
        if (cmcpTimeout)
            cmcp_.reliableParams.requestTimeout = cmcpTimeout;
        if (!KemCmcpSignalingStackAddListenerCStr(&cmcp_, scip_.uri().c_str()) ||
            !KemCmcpSignalingStackStart(&cmcp_))
            return false;
        Receive(true);
        return true;
    }

    // Stops the CMCP and SCIP stacks and frees every part.
    void Stop()
    {
        if (hostBuilt_)
            Receive(false);
        // No packet arrives any more once the SCIP stack stopped; then the CMCP stack goes,
        // releasing the sessions its tunnels hold while the host still exists.
        if (module_)
            scip_.StopStack();
        if (cmcpBuilt_)
        {
            KemCmcpSignalingStackStop(&cmcp_);
            KemCmcpSignalingStackDestruct(&cmcp_);
            cmcpBuilt_ = false;
        }
        if (hostBuilt_)
        {
            KemScipSessionHostDestruct(&host_);
            hostBuilt_ = false;
        }
        scip_.Stop();
        if (module_)
            KemCmcpSignalingUninitialize();
        module_ = false;
    }

    // Whether CMCP packets that arrive are handed to the CMCP stack (false: they vanish, as
    // toward a peer that fell silent).
    void Receive(bool on)
    {
        KemScipSessionHostSetCmcpReceiver(&host_, on ? &KemCmcpSignalingStackCmcpReceiver : nullptr,
                                          on ? &cmcp_ : nullptr);
    }

    KemScipNode& scip() { return scip_; }
    KemScipSessionHost* host() { return &host_; }
    KemCmcpSignalingStack* cmcp() { return &cmcp_; }
    uint16_t port() const { return scip_.port(); }

  private:
    bool module_ = false;
    bool hostBuilt_ = false;
    bool cmcpBuilt_ = false;
    KemScipNode scip_;
    KemScipSessionHost host_{};
    KemCmcpSignalingStack cmcp_{};
};
