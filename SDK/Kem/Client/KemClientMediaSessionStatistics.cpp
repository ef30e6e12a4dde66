// Rates, available bandwidth and bandwidth limits of the client media session.
#include "Client/KemClientMediaSession.h"

uint32_t KemClientMediaSessionGetSendBitRate(KemClientMediaSession*, uint32_t) { return 0; }
uint32_t KemClientMediaSessionGetReceiveBitRate(KemClientMediaSession*, uint32_t) { return 0; }
void KemClientMediaSessionGetSendStatistics(KemClientMediaSession*, uint32_t, uint32_t, uint32_t, uint32_t*, uint32_t*,
                                            uint32_t*, uint32_t*, uint32_t*, uint32_t*)
{
}
void KemClientMediaSessionGetQueueStats(KemClientMediaSession*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t*,
                                        uint32_t*, uint32_t*, int32_t*)
{
}
bool KemClientMediaSessionGetRemoteSourceStatistics(KemClientMediaSession*, uint32_t, KemClientReceiverStatistics*)
{
    return false;
}
uint32_t KemClientMediaSessionGetAvailableSendBandwidth(KemClientMediaSession*) { return KEM_ABA_RATE_UNKNOWN; }
uint32_t KemClientMediaSessionGetAvailableReceiveBandwidth(KemClientMediaSession*) { return KEM_ABA_RATE_UNKNOWN; }
bool KemClientMediaSessionSetInitialSendBandwidth(KemClientMediaSession*, uint32_t) { return false; }
bool KemClientMediaSessionGetBandwidthAdvice(KemClientMediaSession*, KemString*) { return false; }
void KemClientMediaSessionSetMaxSendBandwidth(KemClientMediaSession*, uint32_t) {}
uint32_t KemClientMediaSessionGetMaxSendBandwidth(KemClientMediaSession* session) { return session->maxSendBandwidth; }
void KemClientMediaSessionSetMaxReceiveBandwidth(KemClientMediaSession* session, uint32_t bps)
{
    session->maxReceiveBandwidth = bps;
}
uint32_t KemClientMediaSessionGetMaxReceiveBandwidth(KemClientMediaSession* session)
{
    return session->maxReceiveBandwidth;
}
void KemClientMediaSessionSetPeerBandwidth(KemClientMediaSession* session, uint32_t bps) { session->peerBandwidth = bps; }
uint32_t KemClientMediaSessionGetPeerBandwidth(KemClientMediaSession* session) { return session->peerBandwidth; }
void KemClientMediaSessionSetAbaThreshold(KemClientMediaSession*, uint32_t) {}
