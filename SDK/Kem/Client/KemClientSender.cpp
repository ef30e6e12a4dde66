#include "Client/KemClientSender.h"

#include "Os/KemLog.h"

int KemClientSenderLogCategory()
{
    // The session's send-path category; registering a known name returns its index.
    static const int category = KemLogRegisterCategory("KemClientSender", "Client media session send path");
    return category;
}

KemClientSenderRtpState* KemClientSenderRtpStateConstruct(KemClientSenderRtpState*, KemAllocator*) { return nullptr; }
void KemClientSenderRtpStateDestruct(KemClientSenderRtpState*) {}
bool KemClientSenderRtpStateSetSsrc(KemClientSenderRtpState*, uint32_t, uint32_t) { return false; }
KemClientSenderFecHolder* KemClientSenderFecHolderConstruct(KemClientSenderFecHolder*, KemAllocator*) { return nullptr; }
void KemClientSenderFecHolderRelease(KemClientSenderFecHolder*) {}
bool KemClientSenderAddToFec(KemClientSenderFecHolder*, const KemRtpHeader*, const KemDataBuffer*, bool,
                             KemVector_KemUlpFecPacketRef*, KemVector_KemUlpFecPacketRef*)
{
    return false;
}
bool KemRtxPayloadWrite(const KemRtpPacketCacheEntry*, KemDataBuffer*, KemAllocator*) { return false; }
bool KemClientSenderAddAudioLevel(const KemClientSenderAudioLevel*, KemDataBuffer*, uint32_t, KemAllocator*)
{
    return false;
}
KemClientSender* KemClientSenderConstruct(KemClientSender*, const KemMediaSource*, KemClientMediaSession*, void*,
                                          KemAllocator*)
{
    return nullptr;
}
KemClientSender* KemClientSenderCreate(const KemMediaSource*, KemClientMediaSession*, void*, KemAllocator*)
{
    return nullptr;
}
void KemClientSenderAddReference(KemClientSender*) {}
bool KemClientSenderRelease(KemClientSender*) { return false; }
void KemClientSenderSetClock(KemClientSender*, const KemClock*) {}
KemEncoderPlugInBase* KemClientSenderGetEncoder(KemClientSender*) { return nullptr; }
void KemClientSenderReleaseEncoder(KemClientSender*, KemEncoderPlugInBase*) {}
bool KemClientSenderSelectCodec(KemClientSender*, const KemMedia*) { return false; }
bool KemClientSenderInstallEncoder(KemClientSender*, KemEncoderPlugInBase*) { return false; }
void KemClientSenderRemoveEncoder(KemClientSender*) {}
uint32_t KemClientSenderSendEncodedFrame(KemClientSender*, const KemDataBuffer*, const KemClientSenderFrameInfo*,
                                         uint32_t, bool)
{
    return 0;
}
uint32_t KemClientSenderSend(KemClientSender*, const KemRtpHeader*, const KemDataBuffer*, const KemDataBuffer*,
                             const KemVector_KemUlpFecPacketRef*, KemTime, bool, bool, bool, uint32_t, uint32_t,
                             uint16_t, bool)
{
    return 0;
}
void KemClientSenderProcessNack(KemClientSender*, uint16_t) {}
void KemClientSenderProcessFir(KemClientSender*, uint8_t) {}
void KemClientSenderProcessReceiverReport(KemClientSender*, uint32_t, const KemRtcpReportBlock*) {}
bool KemClientSenderSetPacketCacheSize(KemClientSender*, uint32_t) { return false; }
bool KemClientSenderMarkRetransmitted(KemClientSender*, uint16_t, KemTime) { return false; }
void KemClientSenderNoteQueued(KemClientSender*, uint16_t, bool, bool) {}
void KemClientSenderNoteDequeued(KemClientSender*, uint16_t, bool, bool, KemTime) {}
uint32_t KemClientSenderGetActualBitRate(KemClientSender*) { return 0; }
uint32_t KemClientSenderGetClockRate(KemClientSender*) { return 0; }
bool KemClientSenderGetCodec(KemClientSender*, KemMedia*) { return false; }
bool KemClientSenderIsActive(KemClientSender*) { return false; }
const KemEncoderPlugIn* KemClientSenderGetEncoderPlugIn(KemClientSender*, uint32_t, KemMedia*, void**)
{
    return nullptr;
}
KemTime KemClientSenderGetRoundTripTime(KemClientMediaSession*) { return 0; }
void KemClientSenderSetEnabled(KemClientSender*, bool) {}
void KemClientSenderSetPaused(KemClientSender*, bool) {}
void KemClientSenderSetFecEnabled(KemClientSender*, bool) {}
void KemClientSenderSetVoiceActive(KemClientSender*, bool) {}
void KemClientSenderSetInputFormat(KemClientSender*, uint32_t, uint32_t) {}
void KemClientSenderSetTargetBitRate(KemClientSender*, uint32_t) {}
void KemClientSenderResetSent(KemClientSender*) {}
