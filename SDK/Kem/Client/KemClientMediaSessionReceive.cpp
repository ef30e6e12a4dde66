// Receive dispatch: the callbacks of the connections' RTP sessions.
#include "Client/KemClientMediaSession.h"

void KemClientMediaSessionOnRtpReceived(KemRtpSession*, const KemRtpHeader*, const KemDataBuffer*, bool,
                                        const KemSocketListenerPacketInfo*)
{
}
bool KemClientMediaSessionOnRtcpReceived(KemRtpSession*, const KemRtcpSubpacket*) { return true; }
void KemClientMediaSessionOnTransportEvent(KemRtpSession*, uint32_t, uint32_t, uint32_t) {}
void KemClientMediaSessionOnGatheringComplete(KemRtpSession*, bool) {}
void KemClientMediaSessionOnConnectivityComplete(KemRtpSession*, bool) {}
bool KemMediaPayloadConstructFromPayload(KemMediaPayload*, const KemRtpHeader*, const KemDataBuffer*,
                                         KemMediaConnection*, KemAllocator*)
{
    return false;
}
bool ParseExtensionHeader(const KemRtpHeader*, KemMediaConnection*, KemMediaPayload*) { return true; }
uint32_t KemClientMediaSessionNackSequenceNumbers(uint16_t pid, uint16_t, uint16_t out[17])
{
    out[0] = pid;
    return 1;
}
void KemClientMediaSessionProcessReportBlocks(KemClientMediaSession*, const KemVector_KemRtcpReportBlock*, uint32_t) {}
bool KemClientMediaSessionSendAbaFeedback(void*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, int32_t, uint32_t,
                                          uint32_t)
{
    return false;
}
uint32_t KemClientMediaSessionGetConnectionType(KemClientMediaSession*, KemRtpSession*)
{
    return KEM_CLIENT_MEDIA_TYPE_ALL;
}
