// Session core: construction, shutdown, connections, retransmission payloads, forwarders.
#include "Client/KemClientMediaSession.h"

#include "Os/KemLog.h"

KEM_LOG_CATEGORY(KemClientMediaSessionGetLogCategory, "KemClient", "Client media session")
KEM_LOG_CATEGORY(KemClientMediaSessionGetSenderLogCategory, "KemClientSender", "Client media session send path and feedback")
KEM_LOG_CATEGORY(KemClientMediaSessionGetBwLogCategory, "KemClientBw", "Client media session bandwidth limits")

bool KemClientMediaSessionInitialize()
{
    return KemClientMediaSessionGetLogCategory() >= 0 && KemClientMediaSessionGetSenderLogCategory() >= 0 &&
           KemClientMediaSessionGetBwLogCategory() >= 0;
}

KemClientMediaSession* KemClientMediaSessionConstruct(KemClientMediaSession*, const char*, const char*, bool,
                                                      const char*, KemTimerManager*, KemAllocator*, void*)
{
    return nullptr;
}
KemClientMediaSession* KemClientMediaSessionConstructEx(KemClientMediaSession*, const char*, const char*, bool,
                                                        const char*, KemTimerManager*, SrtpFactory*, KemAllocator*,
                                                        void*)
{
    return nullptr;
}
KemClientMediaSession* KemClientMediaSessionConstruct_(KemClientMediaSession*, const char*, const char*, bool,
                                                       const char*, KemTimerManager*, SrtpFactory*, KemAllocator*,
                                                       void*)
{
    return nullptr;
}
void KemClientMediaSessionShutdown(KemClientMediaSession*) {}
void KemClientMediaSessionDestruct(KemClientMediaSession*) {}
bool KemClientMediaSessionStart(KemClientMediaSession*) { return false; }
bool KemClientMediaSessionStop(KemClientMediaSession*) { return false; }
KemMediaConnection* KemClientMediaSessionCreateMediaConnection(KemClientMediaSession*, const KemConnection*)
{
    return nullptr;
}
bool KemClientMediaSessionDestroyMediaConnection(KemClientMediaSession*, uint32_t) { return false; }
KemMediaConnection* KemClientMediaSessionGetMediaConnection(KemClientMediaSession* session, uint32_t mediaType)
{
    return mediaType < KEM_CLIENT_MEDIA_TYPES ? session->connections[mediaType] : nullptr;
}
uint32_t KemClientMediaSessionGetNumMediaConnections(KemClientMediaSession*) { return 0; }
bool KemClientMediaSessionGetConnections(KemClientMediaSession*, KemVector_KemConnection*) { return false; }
bool KemClientMediaSessionAddMediaDescription(KemClientMediaSession*, uint32_t, const KemConnection*) { return false; }
void KemClientMediaSessionUpdateConnections(KemClientMediaSession*, const KemVector_KemConnection*, bool) {}
uint32_t KemClientMediaSessionGetAbaFeedbackMode(const KemConnection*) { return KEM_CLIENT_ABA_FEEDBACK_ABA; }
void KemClientMediaSessionSetPrecedence(KemClientMediaSession*, uint32_t, int32_t, int32_t, int32_t, int32_t) {}
bool KemClientMediaSessionAddRetransmissionMedia(KemClientMediaSession*) { return false; }
bool KemClientMediaSessionAddRetransmissionMediaToConnection(KemConnection*, KemClientMediaSession*) { return false; }
void KemClientMediaSessionOnReallocationTimer(KemTimer*, void*) {}
uint32_t KemClientMediaSessionGetRtcpClockRate(KemClientMediaSession*, uint32_t) { return 0; }
bool KemClientMediaSessionSetRtcpClockRate(KemClientMediaSession*, uint32_t, uint32_t) { return false; }
uint32_t KemClientMediaSessionGetLocalMemberClockRate(KemClientMediaSession*, uint32_t, uint32_t) { return 0; }
uint32_t KemClientMediaSessionGetRemoteMemberClockRate(KemClientMediaSession*, uint32_t, uint32_t) { return 0; }
bool KemClientMediaSessionSetLocalMemberClockRate(KemClientMediaSession*, uint32_t, uint32_t, uint32_t) { return false; }
bool KemClientMediaSessionSetRemoteMemberClockRate(KemClientMediaSession*, uint32_t, uint32_t, uint32_t) { return false; }
KemClientMediaSession* KemClientMediaSessionOf(KemRtpSession*) { return nullptr; }
void KemClientMediaSessionSetHooks(KemClientMediaSession* session, const KemClientMediaSessionHooks* hooks)
{
    session->hooks = *hooks;
}
