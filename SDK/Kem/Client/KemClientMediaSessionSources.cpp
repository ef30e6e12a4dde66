#include "Client/KemClientMediaSessionSources.h"

KemClientSender* KemClientMediaSessionFindSender(KemClientMediaSession*, uint32_t) { return nullptr; }
KemClientSender* KemClientMediaSessionFindPrimarySender(KemClientMediaSession*, uint32_t, bool* secondary)
{
    if (secondary)
        *secondary = false;
    return nullptr;
}
KemClientReceiver* KemClientMediaSessionFindReceiver(KemClientMediaSession*, uint32_t) { return nullptr; }
KemClientReceiver* KemClientMediaSessionFindPrimaryReceiver(KemClientMediaSession*, uint32_t, bool* secondary)
{
    if (secondary)
        *secondary = false;
    return nullptr;
}
KemClientSender* KemClientMediaSessionRegisterLocalSource(KemClientMediaSession*, const KemMediaSource*, void*,
                                                          uint32_t* error)
{
    if (error)
        *error = KemClientMediaSessionRegisterNotBuilt;
    return nullptr;
}
void KemClientMediaSessionUnregisterLocalSource(KemClientMediaSession*, uint32_t) {}
void KemClientMediaSessionUnregisterAllLocalSources(KemClientMediaSession*) {}
void KemClientMediaSessionStartLocalSource(KemClientMediaSession*, uint32_t, const uint32_t*, const uint32_t*) {}
void KemClientMediaSessionStopLocalSource(KemClientMediaSession*, uint32_t) {}
void KemClientMediaSessionStopAllLocalSources(KemClientMediaSession*) {}
void KemClientMediaSessionStartMediaType(KemClientMediaSession*, uint32_t) {}
void KemClientMediaSessionStopMediaType(KemClientMediaSession*, uint32_t) {}
bool KemClientMediaSessionSelectCodec(KemClientMediaSession*, uint32_t, const KemMedia*) { return false; }
void KemClientMediaSessionRemoveEncoder(KemClientMediaSession*, uint32_t) {}
bool KemClientMediaSessionSetDefaultMedia(KemClientMediaSession*, uint32_t, const KemMedia*) { return false; }
void KemClientMediaSessionSetFrameRate(KemClientSender*, uint32_t) {}
void KemClientMediaSessionSetPaceParameters(KemClientMediaSession*, uint32_t, const uint32_t[8]) {}
bool KemClientMediaSessionIsSourceSending(KemClientMediaSession*, uint32_t) { return false; }
uint32_t KemClientMediaSessionGetEncoderValue(KemClientMediaSession*, uint32_t) { return 0; }
void KemClientMediaSessionSetCname(KemClientMediaSession*, uint32_t, const char*) {}
uint32_t KemClientMediaSessionProcessFrame(KemClientMediaSession*, uint32_t, KemMediaFrame*)
{
    return KemClientMediaSessionFrameNoSource;
}
KemClientReceiver* KemClientMediaSessionRegisterRemoteSource(KemClientMediaSession*, const KemMediaSource*, void*)
{
    return nullptr;
}
void KemClientMediaSessionUnregisterRemoteSource(KemClientMediaSession*, uint32_t) {}
void KemClientMediaSessionUnregisterAllRemoteSources(KemClientMediaSession*) {}
void KemClientMediaSessionRemoveDecoder(KemClientMediaSession*, uint32_t) {}
bool KemClientMediaSessionGetDecoderMedia(KemClientMediaSession*, uint32_t, KemMedia*) { return false; }
bool KemClientMediaSessionDecoderControl(KemClientMediaSession*, uint32_t, uint32_t) { return false; }
void KemClientMediaSessionUpdateDecoderLruCache(KemClientMediaSession*, KemClientReceiver*) {}
