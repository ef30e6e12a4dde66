// KemAppParticipant: everything one call needs below the application. It owns the SCIP
// signalling stack with its listeners (and the CMCP stack and session host over it), the local
// participant with its three media connections (video, audio, application share), the codec
// lists it publishes, the call-statistics window over the local participant and the echo
// suppressor. It turns the local participant's call events into six application callbacks
// and chooses the audio codec among those a far end offers.
//
// The caller holds the object through a handle slot that the constructor fills and the
// destructor clears; every operation takes the address of that slot.
//
// Threads: construction, join, leave and destruction run one at a time on the application's
// threads; the adapters run on the thread the local participant raises its events on. The
// object has no lock: the connectivity marks are written by the media loop alone.
#pragma once

#include <atomic>
#include <cstdint>

#include "Audio/KemAudioAES.h"
#include "Cmcp/KemCmcpStack.h"
#include "MediaDescription/KemMedia.h"
#include "Render/KemClientStatisticsDialog.h"
#include "Signaling/KemScipSessionDialog.h"
#include "Signaling/KemScipSignalingStack.h"
#include "Transport/KemTransportManagerDefaultLoop.h"
#include "appframework/call/KemLocalParticipant.h"

struct KemAppParticipant;
typedef KemAppParticipant* KemAppParticipantHandle;

// Construction codes.
enum : uint32_t
{
    KemAppParticipantOk = 0,
    KemAppParticipantSignalingFailed = 1,       // the SCIP stack or a listener
    KemAppParticipantLocalRefused = 2,          // the local participant's media session
    KemAppParticipantLocalFailed = 3,           // the local participant otherwise
    KemAppParticipantNoInterface = 4,           // the application connection: no address
    KemAppParticipantCryptoFailed = 5,          // SRTP settings, or the application connection's code 4
    KemAppParticipantConnectionFailed = 6,      // a media connection
    KemAppParticipantStackNotStarted = 7,       // the SCIP stack did not start
    KemAppParticipantOutOfMemory = 8            // the object, the statistics window, the echo suppressor
};

// Audio codec kinds, for selection and logging.
enum KemAppAudioCodecKind : uint32_t
{
    KemAppAudioCodecNone = 0,
    KemAppAudioCodecG711 = 1,
    KemAppAudioCodecSpeex8000 = 2,
    KemAppAudioCodecSpeex16000 = 3,
    KemAppAudioCodecSpeex32000 = 4,
    KemAppAudioCodecRed8000 = 5,
    KemAppAudioCodecRed16000 = 6,
    KemAppAudioCodecRed32000 = 7,
    KemAppAudioCodecOpus = 8
};
// The kind of an encoding name (compared case-sensitively) and clock rate.
KemAppAudioCodecKind KemAppAudioCodecKindOf(const char* name, uint32_t clockRate);
// "unknon or none", "G711-8000", ... "OPUS-48000".
const char* KemAppAudioCodecKindText(uint32_t kind);

// DiffServ code points per medium (0..63; anything else leaves the medium's default).
struct KemAppDscpValues
{
    int32_t audio;
    int32_t video;
    int32_t application;
    int32_t message;
    int32_t text;
    int32_t unused;
    int32_t signaling;
};

// One signalling listener: the SCIP URI it answers for and the local "host:port" it binds
// (port 0: any free port, written back into the URI). local, when given, is the listener's
// whole transport address instead of address (a TLS address with its authority list and
// verification flags); it is copied.
struct KemAppListenAddress
{
    const char* uri;
    const char* address;
    const KemTransportAddress* local = nullptr;
};

// What the participant asks of the application renderer; the renderer fills it when it
// attaches (its object is the local participant's renderer reference). Null entries and a
// null renderer are skipped.
struct KemAppRendererHooks
{
    void (*reset)(void* renderer);
    void (*onCallEstablished)(void* renderer, uint8_t isConference);
    void (*onConferenceInfo)(void* renderer);
};

// The capturer's part in a call: the media session's encoders of its sources (called on media
// threads, with the local source the encoder serves), and the far end asking for a local source,
// just before its sender (and so its encoder) starts.
struct KemAppCapturerHooks
{
    void* capturer;
    void (*encoderCreated)(void* capturer, KemLocalSource* source, void* encoder);
    void (*encoderReleased)(void* capturer, KemLocalSource* source, void* encoder);
    void (*encoderStarting)(void* capturer, KemLocalSource* source);
};

// The kinds of a remote disconnect: the server ended the call (its conference removed this
// member, or the session ended on a local error), the connection to it was lost (no response,
// a connection failure, a refusal of the server), or the session of an established call was
// ended from the far end's side (its terminate, or it fell silent until the session expired).
enum : uint8_t
{
    KEM_APP_DISCONNECT_BY_SERVER = 0,
    KEM_APP_DISCONNECT_CONNECTION_LOST = 1,
    KEM_APP_DISCONNECT_SESSION_LOST = 2
};

// The call-end reasons of the local participant that refuse a join (protocol violation, the far
// end's terminate or rejection, an expired session, a conference join refused with 4 or 5).
inline bool KemAppParticipantIsRefusalReason(uint32_t reason)
{
    return reason == 1 || reason == 3 || reason == 4 || reason == 6 || reason == 7;
}

typedef void (*KemAppParticipantNotifyFunc)(KemAppParticipantHandle* handle, void* userData);
typedef void (*KemAppParticipantDisconnectFunc)(KemAppParticipantHandle* handle, uint8_t flag, void* userData);
typedef void (*KemAppParticipantIntFunc)(KemAppParticipantHandle* handle, int32_t value, void* userData);

struct KemAppParticipant
{
    KemScipSignalingStack stack; // first member: the object can stand for the stack
    KemVector_KemMedia videoCodecs;
    KemVector_KemMedia audioCodecs;
    KemLocalParticipant localParticipant;
    KemClientStatisticsDialog statistics;
    KemAppParticipantNotifyFunc joinAck;
    KemAppParticipantNotifyFunc joinNack;
    KemAppParticipantDisconnectFunc remoteDisconnect;
    KemAppParticipantNotifyFunc leaveAck;
    KemAppParticipantIntFunc event;
    KemAppParticipantIntFunc connectivityFailure;
    KemAudioAES* echoSuppressor;
    int32_t audioRateLimit;
    uint8_t opusEnabled;
    int32_t audioFailed;
    int32_t videoFailed;
    int32_t applicationFailed;
    void* userData;
    // Join-ack was raised for the current call: a far end that then ends it has disconnected,
    // not refused the join.
    std::atomic<uint8_t> acknowledged;
    // How the stack is reached by sessions and conferences.
    KemScipSessionHost host;
    KemCmcpSignalingStack cmcp;
    KemAppRendererHooks renderer;
    KemMutex capturerLock; // the capturer's hooks
    KemAppCapturerHooks capturer;
    KemAppParticipantHandle* slot;
    KemAllocator* allocator;
};

// Builds a participant into *handle and returns 0, or one of the codes above (logged; the
// slot stays null). listenAddresses: count listeners on listenerTransport. mediaAddresses:
// the addresses of every component (null or empty: every network interface). dscp is read
// only when dscpEnabled. srtp null: the connections carry no crypto settings. audioRateLimit
// 1 caps selected audio at 16000 Hz, anything else at 32000 Hz.
uint32_t KemAppParticipantConstructEx(KemAppParticipantHandle* handle, const char* displayName,
                                      KemTransport* listenerTransport, const KemAppListenAddress* listenAddresses,
                                      uint32_t listenCount, const KemVector_KemTransportAddress* mediaAddresses,
                                      uint8_t useIce, const char* stunServer, int32_t audioRateLimit,
                                      uint8_t dscpEnabled, const KemAppDscpValues* dscp, SrtpFactory* srtp,
                                      uint8_t opusEnabled, void* userData);
// Destroys everything and clears the slot; a null or empty slot is ignored.
void KemAppParticipantDestruct(KemAppParticipantHandle* handle);

// True when the local participant started the join.
bool KemAppParticipantJoin(KemAppParticipantHandle* handle, const KemUri* target);
// Resets the renderer, then starts the leave: false when idle, disconnecting or terminated.
bool KemAppParticipantLeave(KemAppParticipantHandle* handle);

void KemAppParticipantSetJoinAckCallback(KemAppParticipantHandle* handle, KemAppParticipantNotifyFunc f);
void KemAppParticipantSetJoinNackCallback(KemAppParticipantHandle* handle, KemAppParticipantNotifyFunc f);
void KemAppParticipantSetRemoteDisconnectCallback(KemAppParticipantHandle* handle, KemAppParticipantDisconnectFunc f);
void KemAppParticipantSetLeaveAckCallback(KemAppParticipantHandle* handle, KemAppParticipantNotifyFunc f);
void KemAppParticipantSetEventCallback(KemAppParticipantHandle* handle, KemAppParticipantIntFunc f);
void KemAppParticipantSetConnectivityFailureCallback(KemAppParticipantHandle* handle, KemAppParticipantIntFunc f);
// The renderer's entry points (copied; null clears them).
void KemAppParticipantSetRendererHooks(KemAppParticipantHandle* handle, const KemAppRendererHooks* hooks);
// The attached capturer's hooks; null clears them.
void KemAppParticipantSetCapturerHooks(KemAppParticipantHandle* handle, const KemAppCapturerHooks* hooks);

KemLocalParticipant* KemAppParticipantGetLocalParticipant(KemAppParticipantHandle* handle);
// Register a codec plug-in under an encoding name; false when it cannot be stored.
bool KemAppParticipantRegisterEncoder(KemAppParticipantHandle* handle, const char* name,
                                      const KemEncoderPlugIn* plugIn, void* word);
bool KemAppParticipantRegisterDecoder(KemAppParticipantHandle* handle, const char* name,
                                      const KemDecoderPlugIn* plugIn, void* word);
// Opens the call-statistics window on its own thread.
void KemAppParticipantShowStatistics(KemAppParticipantHandle* handle);

// The echo suppressor (null for a null or empty handle), switched on (with a reset) or off.
KemAudioAES* KemAppParticipantGetEchoSuppressor(KemAppParticipantHandle* handle);
void KemAppParticipantEchoSuppressorOn(KemAppParticipantHandle* handle);
void KemAppParticipantEchoSuppressorOff(KemAppParticipantHandle* handle);
bool KemAppParticipantIsEchoSuppressorOn(KemAppParticipantHandle* handle);
void KemAppParticipantResetEchoSuppressor(KemAppParticipantHandle* handle, int32_t mode);
// The echo level in decibels; -99 while the suppressor does not run.
float KemAppParticipantGetEchoLevel(KemAppParticipantHandle* handle);

// The audio codec to try first among offered (index), or the number offered for no
// preference; a connection of another media type always gets the number offered.
uint32_t KemAppParticipantSelectCodecs(KemAppParticipant* p, uint32_t mediaType, const KemVector_KemMedia* offered);
// A medium's connectivity checks failed (1 audio, 0 video, 2 application); when all three
// have, the renderer is reset and the connectivity-failure callback gets 3.
void KemAppParticipantOnConnectivityCheckFailed(KemAppParticipant* p, uint32_t medium);
// The local participant's call ended with reason (0 to 9; others are ignored): reason 0 is the
// leave acknowledgement; 2, 5, 8 and 9 reset the renderer and raise a remote disconnect, kind 0
// for 5 and 1 for the others; the refusal reasons raise join-nack, or, once the call was
// acknowledged, reset the renderer and raise a remote disconnect of kind 2.
void KemAppParticipantOnCallEnded(KemAppParticipant* p, uint32_t reason);

// The table through which the call-statistics window reads a local participant.
const KemClientStatisticsServices* KemAppParticipantStatisticsServices();

// The transports' default socket/timer loop (started on first use) and its transports.
KemTransportDefaultLoop* KemAppGetDefaultLoop();
KemTransport* KemAppGetDefaultUdpTransport();
KemTransport* KemAppGetDefaultTcpTransport();
