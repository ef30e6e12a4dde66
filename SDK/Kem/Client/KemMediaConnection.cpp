// Stub bodies; replaced step by step.
#include "Client/KemMediaConnection.h"

KemMediaConnection* KemMediaConnectionConstruct(KemMediaConnection*, const KemClientMediaSessionRtpSettings*, const KemConnection*, const char*, const char*, uint32_t, KemIceMultimediaSession*, KemRateTracker*, KemClientMediaSession*, KemAllocator*) { return nullptr; }
void KemMediaConnectionDestruct(KemMediaConnection*) {}
KemMediaConnection* KemMediaConnectionFromRtpSession(KemRtpSession*) { return nullptr; }
bool KemMediaConnectionSetRemoteParameters(KemMediaConnection*, const KemConnection*, bool) { return false; }
bool KemMediaConnectionUpdateLocalParameters(KemMediaConnection*) { return false; }
bool KemMediaConnectionRestart(KemMediaConnection*) { return false; }
void KemMediaConnectionEnable(KemMediaConnection*) {}
void KemMediaConnectionDisable(KemMediaConnection*) {}
bool KemMediaConnectionIsEnabled(KemMediaConnection*) { return false; }
void KemMediaConnectionStop(KemMediaConnection*) {}
void KemMediaConnectionSetReady(KemMediaConnection*, bool) {}
bool KemMediaConnectionIsReady(KemMediaConnection*) { return false; }
uint32_t KemMediaConnectionSendRtp(KemMediaConnection*, const KemRtpHeader*, const KemDataBuffer*, const KemDataBuffer*, KemTime, int32_t, KemAba*, KemVector_KemUlpFecPacketRef*) { return 0; }
bool KemMediaConnectionAddDummyExtensionHeaders(KemMediaConnection*, KemRtpHeader*, const KemDataBuffer*) { return false; }
KemMediaConnectionPacket* KemMediaConnectionPacketConstruct(KemMediaConnectionPacket*, KemMediaConnection*, uint32_t, const KemRtpHeader*, const KemDataBuffer*, const KemDataBuffer*, const KemDataBuffer*, const KemMedia*, const KemVector_KemUlpFecPacketRef*, KemTime, int32_t, bool, uint16_t, KemAllocator*) { return nullptr; }
void KemMediaConnectionPacketDestruct(KemMediaConnectionPacket*) {}
KemMediaConnectionPacket* KemMediaConnectionPacketNew(KemMediaConnection*, uint32_t, const KemRtpHeader*, const KemDataBuffer*, const KemDataBuffer*, const KemVector_KemUlpFecPacketRef*, KemTime, int32_t, bool, uint16_t, KemAllocator*) { return nullptr; }
void KemMediaConnectionPacketDelete(KemMediaConnectionPacket*) {}
bool KemMediaConnectionSendFir(KemMediaConnection*, uint32_t) { return false; }
bool KemMediaConnectionClearFir(KemMediaConnection*, uint32_t) { return false; }
bool KemMediaConnectionIsFirPending(KemMediaConnection*, uint32_t) { return false; }
bool KemMediaConnectionSetNackWindow(KemMediaConnection*, uint32_t, uint32_t) { return false; }
bool KemMediaConnectionSendNack(KemMediaConnection*, uint32_t, uint16_t) { return false; }
bool KemMediaConnectionIsNackPending(KemMediaConnection*, uint32_t, uint16_t) { return false; }
bool KemMediaConnectionClearNack(KemMediaConnection*, uint32_t, uint16_t) { return false; }
bool KemMediaConnectionClearNacks(KemMediaConnection*, uint32_t, uint16_t, uint16_t) { return false; }
bool KemMediaConnectionClearNacksBefore(KemMediaConnection*, uint32_t, uint16_t) { return false; }
uint32_t KemMediaConnectionGetNackStatisticA(KemMediaConnection*, uint32_t) { return 0; }
uint32_t KemMediaConnectionGetNackStatisticB(KemMediaConnection*, uint32_t) { return 0; }
bool KemMediaConnectionRemoveLocalSource(KemMediaConnection*, uint32_t, const char*) { return false; }
bool KemMediaConnectionGetRemoteAddressText(KemMediaConnection*, KemString*) { return false; }
uint32_t KemMediaConnectionGetFeedbackMode(KemMediaConnection*) { return 0; }
uint32_t KemMediaConnectionGetAbaFeedbackMode(const KemConnection*) { return 0; }
void KemMediaConnectionCountReceivedPacket(KemMediaConnection*) {}
bool KemMediaConnectionAddMediaDescription(KemMediaConnection*, const KemMedia*) { return false; }
bool KemMediaConnectionAssignPayloadTypes(KemMediaConnection*) { return false; }
bool KemMediaConnectionGenerateSrtpKeys(KemMediaConnection*) { return false; }
KemMediaType KemMediaConnectionGetMediaType(KemMediaConnection*) { return 0; }
bool KemMediaConnectionCopyLocalParameters(KemMediaConnection*, KemConnection*) { return false; }
bool KemMediaConnectionCopyRemoteParameters(KemMediaConnection*, KemConnection*) { return false; }
bool KemMediaConnectionHasRemoteParameters(KemMediaConnection*) { return false; }
KemRtpSession* KemMediaConnectionGetRtpSession(KemMediaConnection*) { return nullptr; }
KemRtcpSession* KemMediaConnectionGetRtcpSession(KemMediaConnection*) { return nullptr; }
const KemRtpExtensionHeaderParser* KemMediaConnectionGetExtensionParser(KemMediaConnection*) { return nullptr; }
KemRateTracker* KemMediaConnectionGetReceivedBitRate(KemMediaConnection*) { return nullptr; }
KemRateTracker* KemMediaConnectionGetSentBitRate(KemMediaConnection*) { return nullptr; }
uint64_t KemMediaConnectionGetPacketsSent(KemMediaConnection*) { return 0; }
uint64_t KemMediaConnectionGetPacketsReceived(KemMediaConnection*) { return 0; }
void KemMediaConnectionSetRoundTripTime(KemMediaConnection*, uint32_t) {}
uint32_t KemMediaConnectionGetRoundTripTime(KemMediaConnection*) { return 0; }
uint8_t KemMediaConnectionGetTfrcId(KemMediaConnection*) { return 0; }
uint8_t KemMediaConnectionGetSessionSequenceId(KemMediaConnection*) { return 0; }
uint8_t KemMediaConnectionGetAudioLevelId(KemMediaConnection*) { return 0; }
bool KemMediaConnectionParametersAddLocalExtensionHeaders(KemConnection*, KemAllocator*) { return false; }
bool KemMediaConnectionParametersAddFeedback(KemConnection*, KemAllocator*) { return false; }
int32_t KemRtpGetStaticPayloadType(const char*, uint32_t) { return 0; }
