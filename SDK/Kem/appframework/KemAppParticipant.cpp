// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "appframework/KemAppParticipant.h"

#include <cstring>
#include <new>

#include "AudioPlugIn/KemOpusPlugIn.h"
#include "AudioPlugIn/KemPcmuPlugIn.h"
#include "AudioPlugIn/KemRedPlugIn.h"
#include "AudioPlugIn/KemSpeexPlugIn.h"
#include "Client/KemClientMediaSessionPlugIn.h"
#include "H264PlugIn/KemH264SvcDecoderPlugIn.h"
#include "H264PlugIn/KemH264SvcEncoderPlugIn.h"
#include "Os/KemLog.h"
#include "Transport/KemSocketTimerLoop.h"
#include "Transport/KemTransportAddress.h"
#include "appframework/call/KemClientUtils.h"

namespace
{
int Cat()
{
    return KemAppFrameworkGetLogCategory();
}

// One row per published RED or SPEEX codec. OPUS and PCMU are not in the table because
// FillCodecLists adds them by hand, OPUS depending on a setting and PCMU last.
struct AudioCodecRow
{
    const char* name;
    uint32_t payloadType;
    uint32_t clockRate;
    uint32_t redundant; // RED: the payload type it carries twice; 0 for none
};
// Each RED row names the SPEEX row of the same clock rate: RED 96 at 32000 points at SPEEX 99, RED
// 97 at 16000 at SPEEX 100, RED 98 at 8000 at SPEEX 101. Changing a SPEEX payload type means
// changing the matching redundant value too. Row order is the order in which the codecs are
// published.
constexpr AudioCodecRow kAudioCodecs[] = {
    {"RED", 96, 32000, 99},   {"RED", 97, 16000, 100},  {"RED", 98, 8000, 101}, {"SPEEX", 99, 32000, 0},
    {"SPEEX", 100, 16000, 0}, {"SPEEX", 101, 8000, 0},
};

// Builds one mono media entry in a local and appends it to list. Once the local is constructed,
// both success and failure run through its destructor; a false return means that construction or
// one of the appends failed.
bool PushCodec(KemVector_KemMedia* list, const char* name, uint32_t pt, uint32_t rate, uint32_t redundant,
               KemAllocator* allocator)
{
    KemMedia m;
    if (!KemMediaConstruct(&m, pt, name, allocator))
        return false;
    m.clockRate = rate;
    m.channels = 1;
    bool ok = true;
    // RED binds the same payload type twice, so RED 96 ends up with the bindings 99, 99. A zero,
    // as passed for the other codecs, leaves the entry without bindings, which also means payload
    // type 0 cannot be bound this way.
    if (redundant)
    {
        m.hasBindings = 1;
        ok = KemVector_KemUintPushBack(&m.bindings, &redundant) && KemVector_KemUintPushBack(&m.bindings, &redundant);
    }
    // The short-circuit keeps an entry whose bindings are incomplete out of the list.
    ok = ok && KemVector_KemMediaPushBack(list, &m);
    KemMediaDestruct(&m);
    return ok;
}

// Fills both lists in publishing order: OPUS if enabled, the table rows, then PCMU. On failure the
// entries already added stay in place, and the caller's Teardown destroys the lists. The log texts
// below spell the order out by hand, so a change to the table has to be repeated there.
bool FillCodecLists(KemAppParticipant* p)
{
    KemAllocator* a = p->allocator;
    if (!PushCodec(&p->videoCodecs, "H264-SVC", 96, 90000, 0, a))
        return false;
    if (p->opusEnabled && !PushCodec(&p->audioCodecs, "OPUS", 121, 48000, 0, a))
        return false;
    for (const AudioCodecRow& r : kAudioCodecs)
        if (!PushCodec(&p->audioCodecs, r.name, r.payloadType, r.clockRate, r.redundant, a))
            return false;
    if (p->opusEnabled)
        KEM_LOG_INFO(Cat(), "Audio codec list published are OPUS-48000, RED-32000, RED-16000, RED-8000, SPEEX-32000, "
                            "SPEEX-16000, SPEEX-8000 & PCMU");
    else
        KEM_LOG_INFO(Cat(), "Audio codec list published are RED-32000, RED-16000, RED-8000, SPEEX-32000, "
                            "SPEEX-16000, SPEEX-8000 & PCMU");
    return PushCodec(&p->audioCodecs, "PCMU", 0, 8000, 0, a);
}

// A connection of the given number and media type over the media addresses, offering list;
// 0 added, 5 crypto settings or memory, else the local participant's code.
uint32_t AddConnection(KemAppParticipant* p, uint32_t number, uint32_t type, const KemVector_KemMedia* list,
                       const KemVector_KemTransportAddress* addresses, bool srtp)
{
    KemConnection c;
    if (!KemConnectionConstruct(&c, number, (KemMediaType)type, KemConnectionProfileAvpf, p->allocator))
        return 5;
    bool ok = true;
    // One component for RTP and one for RTCP, both built over the same address list and with the
    // same crypto settings. The first failure ends the loop.
    for (uint32_t id : {(uint32_t)KemComponentRtp, (uint32_t)KemComponentRtcp})
    {
        KemComponent k;
        if (!KemComponentConstruct(&k, id, addresses, p->allocator))
        {
            // Leaves without the destructor call below, because this component was never
            // constructed.
            ok = false;
            break;
        }
        // These settings match the well-known SRTP suite of AES in counter mode with a 128-bit key
        // and HMAC-SHA-1 with a 160-bit key and an 80-bit tag. Without srtp the component goes in
        // with no encryption or authentication set here.
        if (srtp)
            ok = KemComponentSetEncryption(&k, "AES", "CM", 128) &&
                 KemComponentSetAuthentication(&k, "SHA-1", "HMAC", 160, 80);
        ok = ok && KemConnectionAddComponent(&c, &k);
        KemComponentDestruct(&k);
        if (!ok)
            break;
    }
    // Stays 5 unless everything before the final call succeeded, so the caller can tell a failure
    // in building the connection from a code the local participant returned.
    uint32_t code = 5;
    if (ok && KemConnectionSetReceiveMedia(&c, list))
        code = KemLocalParticipantAddMediaConnection(&p->localParticipant, &c);
    KemConnectionDestruct(&c);
    return code;
}

// The callbacks below receive the participant as their untyped user data; ConstructEx hands p to
// the local participant for this purpose.
KemAppParticipant* Of(void* ud)
{
    return static_cast<KemAppParticipant*>(ud);
}

// The attached renderer: detaching it (the participant's teardown) clears it under the local
// participant's lock while the signalling threads may still deliver a call's events.
void* RendererOf(KemAppParticipant* p)
{
    KemMutexGuard g(&p->localParticipant.lock);
    return p->localParticipant.renderer;
}

// Tells the attached renderer, if there is one and it has a reset hook, to start over. It runs
// when the user leaves, when an established call is lost and when connectivity has failed for
// every medium.
void RendererReset(KemAppParticipant* p)
{
    void* r = RendererOf(p);
    if (r && p->renderer.reset)
        p->renderer.reset(r);
}

void RendererEstablished(KemAppParticipant* p, uint8_t isConference)
{
    void* r = RendererOf(p);
    if (r && p->renderer.onCallEstablished)
        p->renderer.onCallEstablished(r, isConference);
}

// ---- Local participant adapters ------------------------------------------------------------

// The capturer's encoders. The hooks are copied under their lock and called outside it.
typedef void (*CapturerEncoderHook)(void* capturer, KemLocalSource* source, void* encoder);
// One adapter body for two callbacks: the member pointer Slot picks the hook at compile time,
// encoderCreated or encoderReleased. Copying the hooks first means a hook may itself call
// KemAppParticipantSetCapturerHooks without deadlocking on capturerLock. It also means that a call
// already past the copy still uses the old hooks, even after they have been replaced.
template <CapturerEncoderHook KemAppCapturerHooks::*Slot>
void ToCapturer(KemLocalParticipant*, void* source, void* encoder, void* ud)
{
    KemAppParticipant* p = Of(ud);
    KemAppCapturerHooks h;
    {
        KemMutexGuard g(&p->capturerLock);
        h = p->capturer;
    }
    if (h.*Slot && source)
        (h.*Slot)(h.capturer, static_cast<KemLocalSource*>(source), encoder);
}

// Same copy-then-call pattern as ToCapturer, written out separately because this callback has a
// different signature and carries no encoder.
void OnLocalSourceShown(KemLocalParticipant*, KemLocalSource* source, uint32_t, uint32_t, uint32_t, void* ud)
{
    KemAppParticipant* p = Of(ud);
    KemAppCapturerHooks h;
    {
        KemMutexGuard g(&p->capturerLock);
        h = p->capturer;
    }
    if (h.encoderStarting && source)
        h.encoderStarting(h.capturer, source);
}

// Answers at once, without asking the application, which learns of the call through the same
// joinAck it gets for a call it placed itself.
void OnIncomingCall(KemLocalParticipant* lp, const KemLocalParticipantCallOffer* offer, uint8_t isConference, void* ud)
{
    KemAppParticipant* p = Of(ud);
    KemLocalParticipantAnswer(lp, offer);
    KemLocalParticipantSetConferenceFlag(lp, 0);
    RendererEstablished(p, isConference);
    // The value 2 is simply not 1, the mark of a failed medium. It wipes failures left from an
    // earlier call, so audio, video and application must each fail again before the whole call is
    // given up.
    p->audioFailed = p->videoFailed = p->applicationFailed = 2;
    // Set before joinAck runs, so that if the call ends from here on, OnCallEnded treats it as
    // established and not as a refused join.
    p->acknowledged = 1;
    if (p->joinAck)
        p->joinAck(p->slot, p->userData);
}

// The counterpart of OnIncomingCall for a call that got connected: no answer is sent and the
// connectivity marks are left as they are.
void OnCallConnected(KemLocalParticipant* lp, uint8_t flag, void* ud)
{
    KemAppParticipant* p = Of(ud);
    RendererEstablished(p, flag);
    KemLocalParticipantSetConferenceFlag(lp, 0);
    p->acknowledged = 1;
    if (p->joinAck)
        p->joinAck(p->slot, p->userData);
}

// Turns an end reason into one application callback at most. The outcome depends on the reason and
// on whether the call had been acknowledged: the same refusal reason gives a lost session after
// joinAck, but can give joinNack before it.
void OnCallEnded(KemLocalParticipant*, uint32_t, uint32_t reason, void* ud)
{
    KemAppParticipant* p = Of(ud);
    // The exchange reads and clears the flag in one atomic step, so one established call is
    // consumed once. If a second end report arrives for it, that report sees 0 and goes to the
    // switch below.
    const bool acknowledged = p->acknowledged.exchange(0) != 0;
    // A call that was acknowledged cannot be refused any more: the reasons that mean a refusal
    // while joining (the far end's terminate, a session that expired because the far end fell
    // silent, a protocol violation) end an established call from the far end's side, and the
    // application hears them as a lost connection (kind 2) rather than as a join refusal it
    // would ignore while joined.
    if (acknowledged && KemAppParticipantIsRefusalReason(reason))
    {
        RendererReset(p);
        if (p->remoteDisconnect)
            p->remoteDisconnect(p->slot, KEM_APP_DISCONNECT_SESSION_LOST, p->userData);
        return;
    }
    switch (reason)
    {
    // The renderer is not reset here, since KemAppParticipantLeave has already done that before
    // asking the local participant to leave.
    case 0:
        if (p->leaveAck)
            p->leaveAck(p->slot, p->userData);
        break;
    // These four reasons reset the renderer and report a disconnect, whether or not the call was
    // acknowledged. Reason 5 is reported as by the server; 2, 8 and 9 as a lost connection.
    case 2:
    case 5:
    case 8:
    case 9:
        RendererReset(p);
        if (p->remoteDisconnect)
            p->remoteDisconnect(p->slot, reason == 5 ? KEM_APP_DISCONNECT_BY_SERVER : KEM_APP_DISCONNECT_CONNECTION_LOST,
                                p->userData);
        break;
    // Refusal reasons not handled above become joinNack here, which can only happen for a call
    // that was not acknowledged. Other reasons end silently.
    default:
        if (KemAppParticipantIsRefusalReason(reason) && p->joinNack)
            p->joinNack(p->slot, p->userData);
        break;
    }
}

void OnConferenceJoined(KemLocalParticipant*, void* ud)
{
    KemAppParticipant* p = Of(ud);
    void* r = RendererOf(p);
    if (r && p->renderer.onConferenceInfo)
        p->renderer.onConferenceInfo(r);
}

void OnSpare(KemLocalParticipant*, int32_t value, void* ud)
{
    KemAppParticipant* p = Of(ud);
    if (p->event)
        p->event(p->slot, value, p->userData);
}

// A missing source is passed on as media type 0. The result is an index into offered, or its size
// when nothing was selected.
uint32_t OnCodecChoice(KemLocalParticipant*, KemLocalSource* source, const KemVector_KemMedia* offered, void* ud)
{
    return KemAppParticipantSelectCodecs(Of(ud), source ? (uint32_t)source->description.type : 0u, offered);
}

void OnConnectivityFailed(KemLocalParticipant*, uint32_t medium, void* ud)
{
    KemAppParticipantOnConnectivityCheckFailed(Of(ud), medium);
}

// True only if a plug-in is registered under this name and has encoder operations; an entry with a
// decoder alone does not count. A null session yields false, which makes SelectCodecs refuse each
// offered audio codec.
bool HasEncoder(KemClientMediaSession* session, const KemString* name)
{
    KemClientMediaSessionPlugIn* e =
        session ? KemClientMediaSessionFindPlugIn(session, KemStringGetCStr(name), false) : nullptr;
    return e && e->encoderOps;
}

// ---- Clean-up --------------------------------------------------------------------------------

// What has been built, so that a failed construction undoes exactly that.
struct Built
{
    // Each flag is set in ConstructEx right after its step succeeds and names what Teardown must
    // then undo. A step that fails half way has to clean up its own part, because its flag is
    // still false.
    bool modules = false, stack = false, host = false, cmcp = false, cmcpStarted = false, lists = false;
    bool local = false, statistics = false, started = false;
};

// Undoes construction for both a failed ConstructEx and the normal destructor, and frees p itself,
// so p must not be touched afterwards. The order matters: users go before what they use.
void Teardown(KemAppParticipant* p, const Built& b)
{
    // The suppressor needs no flag: its pointer is stored only once it has been fully constructed.
    if (p->echoSuppressor)
    {
        KemAudioAESDestruct(p->echoSuppressor);
        KemAllocatorDeallocate(p->allocator, p->echoSuppressor, sizeof(KemAudioAES));
        p->echoSuppressor = nullptr;
    }
    // The stack is stopped first among the signalling parts, before the participant and sessions
    // built on it are taken apart, but destroyed only after them.
    if (b.started)
        KemScipSignalingStackStop(&p->stack);
    // The statistics dialog was constructed over the local participant, so it has to go first.
    if (b.statistics)
        KemClientStatisticsDialogDestruct(&p->statistics);
    if (b.local)
        KemLocalParticipantDestruct(&p->localParticipant);
    if (b.cmcpStarted)
        KemCmcpSignalingStackStop(&p->cmcp);
    if (b.cmcp)
        KemCmcpSignalingStackDestruct(&p->cmcp);
    // The codec lists outlive the local participant, whose connections were set up from them.
    if (b.lists)
    {
        KemVector_KemMediaDestruct(&p->audioCodecs);
        KemVector_KemMediaDestruct(&p->videoCodecs);
    }
    if (b.host)
    {
        KemScipSessionHostSetCmcpReceiver(&p->host, nullptr, nullptr);
        KemScipSessionHostDestruct(&p->host);
    }
    if (b.stack)
        KemScipSignalingStackDestruct(&p->stack);
    // Module shutdown runs in the reverse order of initialisation and comes after the stacks that
    // depend on these modules.
    if (b.modules)
    {
        KemCmcpSignalingUninitialize();
        KemTransportDefaultLoopUninitialize();
        KemScipSignalingUninitialize();
    }
    // The allocator is copied out because p's members are gone once its destructor has run. That
    // destructor is called by hand, matching the placement new in ConstructEx.
    KemAllocator* a = p->allocator;
    KemMutexDestruct(&p->capturerLock);
    p->~KemAppParticipant();
    KemAllocatorDeallocate(a, p, sizeof(KemAppParticipant));
}

// Lets each failing step of ConstructEx tear down and return its code in one statement. The handle
// is still null at that point, so the caller is left with no participant.
uint32_t Fail(KemAppParticipant* p, const Built& b, uint32_t code)
{
    Teardown(p, b);
    return code;
}
} // namespace

// ---- Codec kinds -------------------------------------------------------------------------------

KemAppAudioCodecKind KemAppAudioCodecKindOf(const char* name, uint32_t rate)
{
    if (!name)
        return KemAppAudioCodecNone;
    if (strcmp(name, "PCMU") == 0)
        return KemAppAudioCodecG711;
    if (strcmp(name, "OPUS") == 0)
        return KemAppAudioCodecOpus;
    const bool speex = strcmp(name, "SPEEX") == 0;
    if (!speex && strcmp(name, "RED") != 0)
        return KemAppAudioCodecNone;
    // Relies on the 8000, 16000 and 32000 kinds of a codec being consecutive enumerators. RED at
    // 16000 gives step 1, so KemAppAudioCodecRed8000 + 1. Rates that are not listed fall into a
    // neighbour: 12000 counts as 8000, and 22050 as 32000. PCMU and OPUS were settled above
    // without looking at the rate.
    const uint32_t step = rate < 16000 ? 0 : rate == 16000 ? 1 : 2;
    return (KemAppAudioCodecKind)((speex ? KemAppAudioCodecSpeex8000 : KemAppAudioCodecRed8000) + step);
}

const char* KemAppAudioCodecKindText(uint32_t kind)
{
    // Indexed by the codec kind, so the order must follow the enum. With nine entries, kinds 0 to
    // 8 have their own text, and 9 or more falls back to the first.
    static const char* const texts[] = {"unknon or none", "G711-8000",  "SPEEX-8000", "SPEEX-16000", "SPEEX-32000",
                                        "RED-8000",       "RED-16000",  "RED-32000",  "OPUS-48000"};
    return kind < sizeof texts / sizeof texts[0] ? texts[kind] : texts[0];
}

// ---- Default loop ------------------------------------------------------------------------------

KemTransportDefaultLoop* KemAppGetDefaultLoop()
{
    return KemTransportDefaultLoopGet();
}

// Points into the default loop and is not owned by the caller. It is null when there is no default
// loop, so callers should fetch it after the loop has been initialised.
KemTransport* KemAppGetDefaultUdpTransport()
{
    KemTransportDefaultLoop* l = KemTransportDefaultLoopGet();
    return l ? &l->udp.base : nullptr;
}

KemTransport* KemAppGetDefaultTcpTransport()
{
    KemTransportDefaultLoop* l = KemTransportDefaultLoopGet();
    return l ? &l->tcp.base : nullptr;
}

// ---- Construction ------------------------------------------------------------------------------

uint32_t KemAppParticipantConstructEx(KemAppParticipantHandle* handle, const char* displayName,
                                      KemTransport* listenerTransport, const KemAppListenAddress* listenAddresses,
                                      uint32_t listenCount, const KemVector_KemTransportAddress* mediaAddresses,
                                      uint8_t useIce, const char* stunServer, int32_t audioRateLimit,
                                      uint8_t dscpEnabled, const KemAppDscpValues* dscp, SrtpFactory* srtp,
                                      uint8_t opusEnabled, void* userData)
{
    // There is no separate code for a missing handle; it is reported as out of memory.
    if (!handle)
        return KemAppParticipantOutOfMemory;
    *handle = nullptr;
    KemAllocator* allocator = KemAllocatorGetDefault();
    void* mem = KemAllocatorAllocate(allocator, sizeof(KemAppParticipant));
    if (!mem)
    {
        KEM_LOG_ERROR(Cat(), "Failed to allocate memory");
        return KemAppParticipantOutOfMemory;
    }
    KemAppParticipant* p = new (mem) KemAppParticipant();
    KemMutexConstruct(&p->capturerLock);
    p->allocator = allocator;
    // The address of the caller's handle variable is kept and passed to the application's
    // callbacks as their first argument. That variable must therefore stay where it is for as long
    // as the participant lives.
    p->slot = handle;
    Built b;

    // The stack, its listeners and the loop whose timers everything runs on.
    if (!KemScipSignalingInitialize())
    {
        KEM_LOG_ERROR(Cat(), "SCIP Signaling stack construct failed");
        return Fail(p, b, KemAppParticipantSignalingFailed);
    }
    if (!KemTransportDefaultLoopInitialize())
    {
        // b.modules covers all three modules together and is still false, so Teardown would skip
        // them. The ones already initialised are undone by hand here, and likewise in the next
        // branch.
        KemScipSignalingUninitialize();
        KEM_LOG_ERROR(Cat(), "SCIP Signaling stack construct failed");
        return Fail(p, b, KemAppParticipantSignalingFailed);
    }
    if (!KemCmcpSignalingInitialize())
    {
        KemTransportDefaultLoopUninitialize();
        KemScipSignalingUninitialize();
        KEM_LOG_ERROR(Cat(), "SCIP Signaling stack construct failed");
        return Fail(p, b, KemAppParticipantSignalingFailed);
    }
    b.modules = true;
    // This one timer service is shared by the SCIP stack, the CMCP stack and the media settings.
    KemTimerManager* timers = KemSocketTimerLoopGetTimerService(&KemAppGetDefaultLoop()->loop);
    if (!KemScipSignalingStackConstruct(&p->stack, timers, allocator))
    {
        KEM_LOG_ERROR(Cat(), "SCIP Signaling stack construct failed");
        return Fail(p, b, KemAppParticipantSignalingFailed);
    }
    b.stack = true;
    // A DSCP is a six-bit field, hence 0 to 63. A value outside the range, such as -1, leaves the
    // precedence unset instead of failing the construction.
    if (dscpEnabled && dscp && dscp->signaling >= 0 && dscp->signaling <= 63)
        KemScipSignalingStackSetListenerPrecedence(&p->stack, dscp->signaling);
    for (uint32_t i = 0; i < listenCount; ++i)
    {
        const KemAppListenAddress& l = listenAddresses[i];
        KemUri uri;
        // An entry needs a URI and either a ready address or an address text. The URI comes last
        // in the chain, so it is constructed, and later destroyed, only if the other checks
        // passed. listenerTransport is required for both kinds of entry.
        bool ok = l.uri && (l.address || l.local) && listenerTransport && KemUriConstructCStr(&uri, l.uri, allocator);
        if (ok)
        {
            KemTransportAddress local;
            // A ready address wins over the text if both are given; the text is parsed for the
            // listener transport.
            ok = (l.local ? KemTransportAddressConstructCopy(&local, l.local)
                          : KemTransportAddressConstructFromString(&local, listenerTransport, l.address,
                                                                   (uint32_t)strlen(l.address))) != nullptr;
            if (ok)
            {
                ok = KemScipSignalingStackAddListener(&p->stack, &uri, &local);
                KemTransportAddressDestruct(&local);
            }
            KemUriDestruct(&uri);
        }
        if (!ok)
        {
            KEM_LOG_ERROR(Cat(), "Signaling stack add listner failed");
            return Fail(p, b, KemAppParticipantSignalingFailed);
        }
    }
    // Sessions and conference memberships over the stack.
    if (!KemScipSessionHostConstruct(&p->host, &p->stack, allocator))
    {
        KEM_LOG_ERROR(Cat(), "SCIP Signaling stack construct failed");
        return Fail(p, b, KemAppParticipantSignalingFailed);
    }
    b.host = true;
    if (!KemCmcpSignalingStackConstruct(&p->cmcp, timers, allocator))
    {
        KEM_LOG_ERROR(Cat(), "SCIP Signaling stack construct failed");
        return Fail(p, b, KemAppParticipantSignalingFailed);
    }
    b.cmcp = true;
    // The CMCP stack listens on the same URIs as the SCIP stack, so this has to come after the
    // listener loop. Each URI is read back from the stack, turned into text and added; the first
    // failure ends the loop.
    KemVector_KemUri uris;
    KemVector_KemUriConstructDefault(&uris, allocator);
    bool cmcpOk = KemScipSignalingStackGetListenerAddresses(&p->stack, &uris);
    for (uint32_t i = 0; cmcpOk && i < KemVector_KemUriSize(&uris); ++i)
    {
        KemString text;
        KemStringConstructDefault(&text, allocator);
        cmcpOk = KemUriToString(KemVector_KemUriAt(&uris, i), &text) &&
                 KemCmcpSignalingStackAddListenerCStr(&p->cmcp, KemStringGetCStr(&text));
        KemStringDestruct(&text);
    }
    KemVector_KemUriDestruct(&uris);
    if (!cmcpOk || !KemCmcpSignalingStackStart(&p->cmcp))
    {
        KEM_LOG_ERROR(Cat(), "Signaling stack add listner failed");
        return Fail(p, b, KemAppParticipantSignalingFailed);
    }
    b.cmcpStarted = true;
    KemScipSessionHostSetCmcpReceiver(&p->host, &KemCmcpSignalingStackCmcpReceiver, &p->cmcp);

    KemVector_KemMediaConstructDefault(&p->videoCodecs, allocator);
    KemVector_KemMediaConstructDefault(&p->audioCodecs, allocator);
    // Set before the lists are filled, so a failure part way through FillCodecLists still has them
    // destroyed.
    b.lists = true;
    p->audioFailed = p->videoFailed = p->applicationFailed = 0;
    KEM_LOG_INFO(Cat(), opusEnabled ? "Opus Audio codec is enabled" : "Opus Audio codec is disabled");
    p->opusEnabled = opusEnabled ? 1 : 0;
    if (!FillCodecLists(p))
    {
        KEM_LOG_ERROR(Cat(), "Failed to allocate memory");
        return Fail(p, b, KemAppParticipantOutOfMemory);
    }

    KemLocalParticipantSignaling sig = {&p->host, nullptr, nullptr, &p->cmcp};
    KemLocalParticipantMediaSettings media = {useIce, stunServer, timers, srtp};
    uint32_t status = 0;
    if (!KemLocalParticipantConstruct(&p->localParticipant, displayName, &sig, nullptr, &media, p, allocator,
                                      &status))
    {
        KEM_LOG_ERROR(Cat(), "Local participant construct failed with %d", (int)status);
        // Only a media failure has its own result code; other construction failures are reported
        // as KemAppParticipantLocalFailed.
        return Fail(p, b, status == KemLocalParticipantConstructMediaFailed ? KemAppParticipantLocalRefused
                                                                            : KemAppParticipantLocalFailed);
    }
    b.local = true;
    KemLocalParticipant* lp = &p->localParticipant;
    KemLocalParticipantAddProduct(lp, "Zivra_AppFramework", "2.0");

    if (dscpEnabled && dscp)
    {
        const struct
        {
            uint32_t type;
            int32_t value;
        } rows[] = {{KemMediaTypeAudio, dscp->audio},
                    {KemMediaTypeVideo, dscp->video},
                    {KemMediaTypeApplication, dscp->application},
                    {KemMediaTypeMessage, dscp->message},
                    {KemMediaTypeText, dscp->text}};
        KemClientMediaSession* session = KemLocalParticipantGetMediaSession(lp);
        // Each medium is judged on its own: with audio = 46 and video = -1, audio gets 46 in all
        // four value arguments and video keeps what it had.
        for (const auto& r : rows)
            if (session && r.value >= 0 && r.value <= 63)
                KemClientMediaSessionSetPrecedence(session, r.type, r.value, r.value, r.value, r.value);
        KEM_LOG_INFO(Cat(), "Using media DSCP precedence audio = %d, video = %d, app = %d message = %d, text = %d",
                     (int)dscp->audio, (int)dscp->video, (int)dscp->application, (int)dscp->message, (int)dscp->text);
    }
    p->audioRateLimit = audioRateLimit;
    p->userData = userData;

    // Stands in when the caller passes no media addresses, so AddConnection gets a valid, empty
    // list instead of null.
    KemVector_KemTransportAddress noAddresses;
    KemVector_KemTransportAddressConstructDefault(&noAddresses, allocator);
    const KemVector_KemTransportAddress* addresses = mediaAddresses ? mediaAddresses : &noAddresses;
    const struct
    {
        uint32_t number, type;
        const KemVector_KemMedia* list;
        const char* name;
    } connections[] = {{1, KemMediaTypeVideo, &p->videoCodecs, "video"},
                       {2, KemMediaTypeAudio, &p->audioCodecs, "audio"},
                       {3, KemMediaTypeApplication, &p->videoCodecs, "application"}};
    uint32_t failure = 0;
    for (const auto& c : connections)
    {
        uint32_t code = AddConnection(p, c.number, c.type, c.list, addresses, srtp != nullptr);
        if (code == 0)
            continue;
        KEM_LOG_ERROR(Cat(), "Media connection for %s failed with error code: %d", c.name, (int)code);
        // Only the application connection distinguishes its causes: 3 becomes no interface and 4 a
        // crypto failure. The same code 4 from video or audio is reported as a plain connection
        // failure, as is code 5 from any of the three.
        failure = c.type != KemMediaTypeApplication ? KemAppParticipantConnectionFailed
                  : code == 3                        ? KemAppParticipantNoInterface
                  : code == 4                        ? KemAppParticipantCryptoFailed
                                                     : KemAppParticipantConnectionFailed;
        break;
    }
    KemVector_KemTransportAddressDestruct(&noAddresses);
    if (failure)
        return Fail(p, b, failure);

    // Value-initialised, so callbacks not assigned below stay null.
    KemLocalParticipantCallbacks cb{};
    cb.incomingCall = &OnIncomingCall;
    cb.callConnected = &OnCallConnected;
    cb.callEnded = &OnCallEnded;
    cb.conferenceJoined = &OnConferenceJoined;
    cb.spare = &OnSpare;
    cb.codecChoice = &OnCodecChoice;
    cb.connectivityCheckFailed = &OnConnectivityFailed;
    cb.encoderCreated = &ToCapturer<&KemAppCapturerHooks::encoderCreated>;
    cb.encoderReleased = &ToCapturer<&KemAppCapturerHooks::encoderReleased>;
    cb.localSourceShown = &OnLocalSourceShown;
    KemLocalParticipantSetCallbacks(lp, &cb);

    KemClientMediaSession* session = KemLocalParticipantGetMediaSession(lp);
    if (session)
    {
        KemClientMediaSessionRegisterEncoderPlugIn(session, "H264-SVC", KemH264SvcEncoderPlugInGetOperations(),
                                                   nullptr);
        KemClientMediaSessionRegisterDecoderPlugIn(session, "H264-SVC", KemH264SvcDecoderPlugInGetOps(), nullptr);
        // Every audio codec the list publishes gets its coder pair: a peer may pick any of them, and
        // RED's blocks are coded by the SPEEX entries its bindings name.
        struct AudioPlugIns
        {
            const char* name;
            const KemEncoderPlugIn* encoder;
            const KemDecoderPlugIn* decoder;
        };
        const AudioPlugIns audio[] = {
            {"OPUS", KemOpusEncoderPlugInGetOps(), KemOpusDecoderPlugInGetOps()},
            {"RED", KemRedEncoderPlugInGetOps(), KemRedDecoderPlugInGetOps()},
            {"SPEEX", KemSpeexEncoderPlugInGetOps(), KemSpeexDecoderPlugInGetOps()},
            {"PCMU", KemPcmuEncoderPlugInGetOps(), KemPcmuDecoderPlugInGetOps()},
        };
        for (const AudioPlugIns& a : audio)
        {
            // With OPUS disabled it is neither published nor given a coder here, so this
            // registration never makes HasEncoder accept it.
            if (!p->opusEnabled && strcmp(a.name, "OPUS") == 0)
                continue;
            KemClientMediaSessionRegisterEncoderPlugIn(session, a.name, a.encoder, nullptr);
            KemClientMediaSessionRegisterDecoderPlugIn(session, a.name, a.decoder, nullptr);
        }
    }

    if (!KemClientStatisticsDialogConstruct(&p->statistics, lp, KemAppParticipantStatisticsServices(), allocator))
    {
        KEM_LOG_ERROR(Cat(), "KemClientStatisticsDialogConstruct failed");
        return Fail(p, b, KemAppParticipantOutOfMemory);
    }
    b.statistics = true;
    // Started only after the callbacks, connections and coders are in place, so that signalling
    // finds a fully wired participant.
    if (!KemScipSignalingStackStart(&p->stack))
    {
        KEM_LOG_ERROR(Cat(), "KemScipSignalingStackStart failed");
        return Fail(p, b, KemAppParticipantStackNotStarted);
    }
    b.started = true;

    void* aes = KemAllocatorAllocate(allocator, sizeof(KemAudioAES));
    if (!aes)
    {
        KEM_LOG_ERROR(Cat(), "Memory allocate for audio AES failed");
        return Fail(p, b, KemAppParticipantOutOfMemory);
    }
    if (!KemAudioAESConstruct(static_cast<KemAudioAES*>(aes), 1280, 32000, 1600, allocator))
    {
        // p->echoSuppressor is still null, so Teardown would not free this block. It is released
        // here without a destructor call, since its construction failed.
        KemAllocatorDeallocate(allocator, aes, sizeof(KemAudioAES));
        KEM_LOG_ERROR(Cat(), "KemAudioAESConstruct failed");
        return Fail(p, b, KemAppParticipantOutOfMemory);
    }
    p->echoSuppressor = static_cast<KemAudioAES*>(aes);
    // The suppressor starts switched off; KemAppParticipantEchoSuppressorOn enables it.
    KemAudioAesSetAesOff(p->echoSuppressor);
    *handle = p;
    return KemAppParticipantOk;
}

// A null handle or an already cleared one is ignored, so a second call does nothing.
void KemAppParticipantDestruct(KemAppParticipantHandle* handle)
{
    if (!handle || !*handle)
        return;
    KemAppParticipant* p = *handle;
    // A handle is filled only when ConstructEx has succeeded, so every step is known to have been
    // completed and every flag can be set.
    Built all;
    all.modules = all.stack = all.host = all.cmcp = all.cmcpStarted = all.lists = true;
    all.local = all.statistics = all.started = true;
    Teardown(p, all);
    *handle = nullptr;
}

// ---- Calls ---------------------------------------------------------------------------------------

bool KemAppParticipantJoin(KemAppParticipantHandle* handle, const KemUri* target)
{
    if (!handle || !*handle || !target)
        return false;
    // The local participant returns 0 on success. True means only that the join was started
    // without an error; the outcome arrives later through joinAck or joinNack.
    return KemLocalParticipantJoin(&(*handle)->localParticipant, target) == 0;
}

bool KemAppParticipantLeave(KemAppParticipantHandle* handle)
{
    if (!handle || !*handle)
        return false;
    // The renderer is reset right away, without waiting for the end of the call to be reported
    // through leaveAck.
    RendererReset(*handle);
    return KemLocalParticipantLeave(&(*handle)->localParticipant);
}

// Generates one setter per callback. A null function switches a notification off, since each
// callback is tested before it is called. A null or empty handle is ignored, so callbacks can only
// be set once construction has succeeded.
#define KEM_APP_SETTER(Name, field, Type)                                                                          \
    void KemAppParticipantSet##Name##Callback(KemAppParticipantHandle* handle, Type f)                            \
    {                                                                                                              \
        if (handle && *handle)                                                                                     \
            (*handle)->field = f;                                                                                  \
    }
KEM_APP_SETTER(JoinAck, joinAck, KemAppParticipantNotifyFunc)
KEM_APP_SETTER(JoinNack, joinNack, KemAppParticipantNotifyFunc)
KEM_APP_SETTER(RemoteDisconnect, remoteDisconnect, KemAppParticipantDisconnectFunc)
KEM_APP_SETTER(LeaveAck, leaveAck, KemAppParticipantNotifyFunc)
KEM_APP_SETTER(Event, event, KemAppParticipantIntFunc)
KEM_APP_SETTER(ConnectivityFailure, connectivityFailure, KemAppParticipantIntFunc)
#undef KEM_APP_SETTER

void KemAppParticipantSetRendererHooks(KemAppParticipantHandle* handle, const KemAppRendererHooks* hooks)
{
    if (!handle || !*handle)
        return;
    if (hooks)
        (*handle)->renderer = *hooks;
    else
        (*handle)->renderer = KemAppRendererHooks{};
}

void KemAppParticipantSetCapturerHooks(KemAppParticipantHandle* handle, const KemAppCapturerHooks* hooks)
{
    if (!handle || !*handle)
        return;
    // Takes the same lock under which the encoder adapters copy the hooks, so they see either the
    // old set or the new one, never a mix. Null hooks clear the set.
    KemMutexGuard g(&(*handle)->capturerLock);
    (*handle)->capturer = hooks ? *hooks : KemAppCapturerHooks{};
}

KemLocalParticipant* KemAppParticipantGetLocalParticipant(KemAppParticipantHandle* handle)
{
    return handle && *handle ? &(*handle)->localParticipant : nullptr;
}

bool KemAppParticipantRegisterEncoder(KemAppParticipantHandle* handle, const char* name,
                                      const KemEncoderPlugIn* plugIn, void* word)
{
    KemClientMediaSession* s =
        handle && *handle ? KemLocalParticipantGetMediaSession(&(*handle)->localParticipant) : nullptr;
    return s && name && KemClientMediaSessionRegisterEncoderPlugIn(s, name, plugIn, word) != nullptr;
}

bool KemAppParticipantRegisterDecoder(KemAppParticipantHandle* handle, const char* name,
                                      const KemDecoderPlugIn* plugIn, void* word)
{
    return handle && *handle && name &&
           KemLocalParticipantRegisterDecoder(&(*handle)->localParticipant, name, plugIn, word);
}

void KemAppParticipantShowStatistics(KemAppParticipantHandle* handle)
{
    if (handle && *handle)
        KemClientStatisticsDialogShow(&(*handle)->statistics);
}

// ---- Echo suppressor -------------------------------------------------------------------------------

KemAudioAES* KemAppParticipantGetEchoSuppressor(KemAppParticipantHandle* handle)
{
    return handle && *handle ? (*handle)->echoSuppressor : nullptr;
}

void KemAppParticipantEchoSuppressorOn(KemAppParticipantHandle* handle)
{
    if (KemAudioAES* a = KemAppParticipantGetEchoSuppressor(handle))
        KemAudioAesSetAesOn(a);
}

void KemAppParticipantEchoSuppressorOff(KemAppParticipantHandle* handle)
{
    if (KemAudioAES* a = KemAppParticipantGetEchoSuppressor(handle))
        KemAudioAesSetAesOff(a);
}

bool KemAppParticipantIsEchoSuppressorOn(KemAppParticipantHandle* handle)
{
    KemAudioAES* a = KemAppParticipantGetEchoSuppressor(handle);
    return a && KemAudioAesIsAesOn(a);
}

void KemAppParticipantResetEchoSuppressor(KemAppParticipantHandle* handle, int32_t)
{
    if (KemAudioAES* a = KemAppParticipantGetEchoSuppressor(handle))
        KemAudioAESReset(a);
}

// Returns -99 when there is no suppressor to ask, so callers need to treat that value as no
// reading.
float KemAppParticipantGetEchoLevel(KemAppParticipantHandle* handle)
{
    KemAudioAES* a = KemAppParticipantGetEchoSuppressor(handle);
    return a ? KemAudioAesGetEchoCoupling(a) : -99.0f;
}

// ---- Codec choice and connectivity ------------------------------------------------------------------

uint32_t KemAppParticipantSelectCodecs(KemAppParticipant* p, uint32_t mediaType, const KemVector_KemMedia* offered)
{
    const uint32_t n = offered ? KemVector_KemMediaSize(offered) : 0;
    if (!p || mediaType != KemMediaTypeAudio)
        return n;
    auto at = [&](uint32_t i) { return KemVector_KemMediaAt(const_cast<KemVector_KemMedia*>(offered), i); };
    KemClientMediaSession* session = KemLocalParticipantGetMediaSession(&p->localParticipant);
    if (p->opusEnabled)
    {
        KEM_LOG_INFO(Cat(), "Opus Audio codec support status is enabled");
        // With OPUS enabled, the peer's order decides: the first entry with an encoder here wins,
        // and audioRateLimit is not consulted. An offer of PCMU before OPUS therefore selects
        // PCMU.
        for (uint32_t i = 0; i < n; ++i)
        {
            const KemMedia* m = at(i);
            if (!HasEncoder(session, &m->name))
                continue;
            KEM_LOG_INFO(Cat(), "Audio Codec selected is %s from index %zu",
                         KemAppAudioCodecKindText(KemAppAudioCodecKindOf(KemStringGetCStr(&m->name), m->clockRate)),
                         (size_t)i);
            return i;
        }
        return n;
    }
    KEM_LOG_INFO(Cat(), "Opus Audio codec support status is disabled");
    // Only the value 1 lowers the limit to 16000; other values allow up to 32000.
    const uint32_t limit = p->audioRateLimit == 1 ? 16000 : 32000;
    uint32_t best = n;
    for (uint32_t i = 0; i < n; ++i)
    {
        const KemMedia* m = at(i);
        // A RED this side cannot code is no choice: the call would only fail over to the next offer.
        if (strcmp(KemStringGetCStr(&m->name), "RED") != 0 || m->channels != 1 || m->clockRate > limit ||
            !HasEncoder(session, &m->name))
            continue;
        // Highest permitted rate wins and the earlier entry wins a tie. For RED at 32000, 16000
        // and 8000 with a limit of 16000, index 0 is skipped, index 1 is taken and index 2 does
        // not replace it, so 1 is returned. Testing best == n first keeps at() from being called
        // past the end.
        if (best == n || m->clockRate > at(best)->clockRate)
            best = i;
    }
    // An offer without a usable RED leaves best at n, so nothing is logged and the caller sees no
    // selection, even if SPEEX or PCMU was offered.
    if (best < n)
        KEM_LOG_INFO(Cat(), "Audio Codec selected is %s from index %d",
                     KemAppAudioCodecKindText(KemAppAudioCodecKindOf("RED", at(best)->clockRate)), (int)best);
    return best;
}

// Feeds an end reason into the same handling the local participant's callback uses, with the same
// effect on the acknowledged flag. The 0 fills a parameter OnCallEnded ignores.
void KemAppParticipantOnCallEnded(KemAppParticipant* p, uint32_t reason)
{
    if (p)
        OnCallEnded(&p->localParticipant, 0, reason, p);
}

// Collects failures per medium and gives up the call only when all three have failed. If audio and
// video are already marked 1, a failure of application completes the set, resets the renderer and
// raises connectivityFailure once. Media other than these three are ignored.
void KemAppParticipantOnConnectivityCheckFailed(KemAppParticipant* p, uint32_t medium)
{
    if (!p)
        return;
    int32_t* mark = medium == KemMediaTypeAudio         ? &p->audioFailed
                    : medium == KemMediaTypeVideo       ? &p->videoFailed
                    : medium == KemMediaTypeApplication ? &p->applicationFailed
                                                        : nullptr;
    if (!mark)
        return;
    KEM_LOG_INFO(Cat(), "RTP Session connectivity check failed for %s",
                 medium == KemMediaTypeAudio ? "audio" : medium == KemMediaTypeVideo ? "video" : "application");
    // Only the newest failure completes the set: a repeated report raises nothing again.
    const bool fresh = *mark != 1;
    *mark = 1;
    // Marks of 0 from construction or 2 from an incoming call both count as not failed.
    if (!fresh || p->audioFailed != 1 || p->videoFailed != 1 || p->applicationFailed != 1)
        return;
    KEM_LOG_INFO(Cat(), "RTP Session connectivity check failed for all media. Disconnecting the whole call session");
    RendererReset(p);
    if (p->connectivityFailure)
        p->connectivityFailure(p->slot, 3, p->userData);
}
