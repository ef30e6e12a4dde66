#include "Client/KemClientMediaSessionBitRate.h"

#include "Os/KemLog.h"

KEM_LOG_CATEGORY(KemClientMediaSessionBitRateLogCategory, "KemClientBitRate", "Client media session bit-rate division")
KEM_LOG_CATEGORY(KemClientMediaSessionBitRateDebugLogCategory, "KemClientBitRateDebug",
                 "Client media session bit-rate division, round by round")

void KemClientMediaSessionDivideBitRate(KemClientMediaSessionBitRateShare*, uint32_t, uint32_t, uint32_t) {}
void KemClientMediaSessionSetTargetEncodeBitRate(KemClientMediaSession*, uint32_t, uint32_t) {}
void KemClientMediaSessionSetMaxEncodeBitRateSource(KemClientMediaSession*, uint32_t, uint32_t) {}
uint32_t KemClientMediaSessionGetMaxEncodeBitRateSource(KemClientMediaSession*, uint32_t) { return KEM_CLIENT_BIT_RATE_NONE; }
uint32_t KemClientMediaSessionGetSumMaxEncodeBitRate(KemClientMediaSession*, uint32_t) { return 0; }
uint32_t KemClientMediaSessionGetSumMinEncodeBitRate(KemClientMediaSession*, uint32_t) { return 0; }
void KemClientMediaSessionGetEncodeBitRateRange(KemClientMediaSession*, uint32_t, uint32_t*, uint32_t*) {}
uint32_t KemClientMediaSessionGetMaxQualityLevel(KemClientMediaSession*, uint32_t) { return 0; }
uint32_t KemClientMediaSessionGetFrameRate(KemClientMediaSession*, uint32_t) { return 0; }
void KemClientMediaSessionPauseSender(KemClientSender*) {}
uint32_t KemClientMediaSessionGetSenderMinEncodeBitRate(KemClientSender*) { return 0; }
void KemBandwidthReallocation(KemClientMediaSession*) {}
