#include "Client/KemClientMediaSessionSend.h"

uint32_t KemClientMediaSessionSend(KemClientMediaSession*, uint32_t, const KemRtpHeader*, const KemDataBuffer*,
                                   const KemDataBuffer*, const KemVector_KemUlpFecPacketRef*, KemTime, bool, uint32_t,
                                   uint32_t, uint16_t)
{
    return 0;
}
bool KemClientMediaSessionSendShaped(void*, void*, uint32_t, uint32_t) { return false; }
void KemClientMediaSessionDropShaped(void*, void*) {}
bool SendRtpPacket_(KemMediaConnectionPacket*, KemClientMediaSession*, KemClientSender*, KemMediaConnection*, uint32_t,
                    KemTime, uint16_t, bool)
{
    return false;
}
void KemClientMediaSessionCountSent(KemClientMediaSession*, uint32_t, uint32_t, uint32_t, KemTime) {}
bool KemClientMediaSessionAddDummyExtensionHeaders(KemClientMediaSession*, uint32_t, KemRtpHeader*, KemDataBuffer*)
{
    return false;
}
KemMediaConnection* KemClientMediaSessionGetSendConnection(KemClientMediaSession*, uint32_t) { return nullptr; }
void KemClientMediaSessionUpdateTracker(KemClientMediaSessionMediaSlot*, uint32_t, uint32_t, uint32_t, KemTime) {}
uint32_t KemClientMediaSessionGetTrackerRate(KemClientMediaSessionMediaSlot*, uint32_t, uint32_t, KemTime) { return 0; }
uint32_t KemClientMediaSessionGetTrackerMaximum(KemClientMediaSessionMediaSlot*, uint32_t, uint32_t, KemTime)
{
    return 0;
}
KemRateTracker* KemClientMediaSessionGetTracker(KemClientMediaSessionMediaSlot*, uint32_t, uint32_t) { return nullptr; }
KemRateShaper* KemClientMediaSessionGetRateShaper(KemClientMediaSessionMediaSlot*, uint32_t) { return nullptr; }
void KemClientMediaSessionSetShaperBandwidth(KemClientMediaSessionMediaSlot*, uint32_t, uint32_t) {}
uint32_t KemClientMediaSessionGetShaperBandwidth(KemClientMediaSessionMediaSlot*, uint32_t) { return 0; }
uint32_t KemClientMediaSessionGetQueueFill(KemClientMediaSessionMediaSlot*, uint32_t, uint32_t, uint32_t*, uint32_t*,
                                           uint32_t*)
{
    return 0;
}
uint32_t KemClientMediaSessionGetQueueDelay(KemClientMediaSessionMediaSlot*, uint32_t, uint32_t, uint32_t, uint32_t,
                                            KemTime)
{
    return 0;
}
void KemClientMediaSessionGetSlotQueueStats(KemClientMediaSessionMediaSlot*, uint32_t, uint32_t, uint32_t, uint32_t,
                                            uint32_t*, uint32_t*, uint32_t*, int32_t*)
{
}
void KemClientMediaSessionStartSlots(KemClientMediaSession*, uint32_t) {}
void KemClientMediaSessionStopSlots(KemClientMediaSession*, uint32_t) {}
void KemClientMediaSessionFlushSlots(KemClientMediaSession*, uint32_t) {}
bool KemClientMediaSessionFeedSlot(KemClientMediaSessionMediaSlot*, uint32_t, void*, uint32_t, uint32_t, uint16_t,
                                   uint32_t, uint32_t, uint32_t)
{
    return false;
}
void KemClientMediaSessionRemoveSlotSource(KemClientMediaSessionMediaSlot*, uint32_t, uint32_t) {}
void KemClientMediaSessionRegisterSlotThreshold(KemClientMediaSessionMediaSlot*, uint32_t, uint32_t, uint32_t,
                                                void (*)(void*, uint32_t, bool), void*)
{
}
void KemClientMediaSessionResetSlotThreshold(KemClientMediaSessionMediaSlot*, uint32_t, uint32_t) {}
void KemClientMediaSessionSetSlotName(KemClientMediaSessionMediaSlot*, uint32_t, const char*) {}
