// KemScipSession: the state machine of one SCIP session, the dialog through which two
// endpoints set up, change, keep alive and end a media session. The initiator offers its
// capabilities, the other side answers with its own and accepts; from then on either
// side can offer new capabilities (re-initiate, or update while the session is still
// being set up), ask the other to show or hide one of its sources, carry generic commands
// of other protocols and end the session. Both sides refresh the session and end it when
// the peer falls silent (KemScipDialog's refresher and watchdog).
//
// The owner holds a KemScipSessionHandle and drives the session through its operations
// (the KemScipSessionOps table, or the functions below of the same names); it hears of
// every change through its KemScipSessionListener. Operations return true when the
// command was sent or the request accepted; outcomes reach the owner only through the
// listener. Every callback but Initiated runs through the session's entry gate: after
// Stop returns, none starts.
//
// KemScipSessionHost holds what sessions need of the SCIP stack beside the stack itself:
// the listeners for incoming sessions (per "to" URI and a default one), the receiver of
// CMCP generic commands, and the maker of sessions for incoming initiates, which it
// installs in the stack.
//
// Threads: operations on the owner's threads; received commands and responses on the
// stack's receive thread; refresh failures on the stack's timer threads. The session lock
// is never held across a send, a listener call or a call into the stack. Log category
// "KemScipSessionDialog".
#pragma once

#include <cstdint>

#include "MediaDescription/KemMediaCapabilities.h"
#include "Os/KemMutex.h"
#include "Os/KemSessionEntryGate.h"
#include "Os/KemString.h"
#include "Os/KemStringContainers.h"
#include "Os/KemTimer.h"
#include "ProtocolStack/KemUri.h"
#include "Os/KemRefCountedInit.h"
#include "Signaling/KemScipDialog.h"

enum KemScipSessionState : uint32_t
{
    KemScipSessionStateIdle = 0,
    KemScipSessionStateInitiating = 1,
    KemScipSessionStateWaitRemoteAccept = 2,
    KemScipSessionStateAuthorizing = 3,
    KemScipSessionStateWaitLocalAnswer = 4,
    KemScipSessionStateWaitLocalAccept = 5,
    KemScipSessionStateDelayAccept = 6,
    KemScipSessionStateActive = 7,
    KemScipSessionStateTerminating = 8,
    KemScipSessionStateTerminated = 9
};

enum KemScipSessionUpdateState : uint32_t
{
    KemScipSessionUpdateIdle = 0,
    KemScipSessionUpdateInitiating = 1,
    KemScipSessionUpdateWaitLocalAnswer = 2,
    KemScipSessionUpdateWaitLocalAccept = 3,
    KemScipSessionUpdateWaitRemoteAccept = 4
};

enum KemScipSessionTerminationReason : uint32_t
{
    KemScipSessionReasonConnectionFailure = 0,
    KemScipSessionReasonNoResponse = 1,
    KemScipSessionReasonProtocolViolation = 2,
    KemScipSessionReasonUnauthorized = 3,
    KemScipSessionReasonRemoteBusy = 4,
    KemScipSessionReasonRemoteRejected = 5,
    KemScipSessionReasonRemoteTerminated = 6,
    KemScipSessionReasonSessionExpired = 7,
    KemScipSessionReasonMiscLocalError = 8,
    KemScipSessionReasonMiscRemoteError = 9,
    KemScipSessionReasonTerminateCompleted = 10
};

// Names as logged ("idle", "wait remote accept", "session expired"...); "unknown" outside.
const char* KemScipSessionStateToString(uint32_t state);
const char* KemScipSessionUpdateStateToString(uint32_t state);
const char* KemScipSessionTerminationReasonToString(uint32_t reason);

// Show parameters as the owner exchanges them; each member is present when its bit is set.
enum KemShowParametersBit : uint32_t
{
    KemShowParametersPreference = 0x1,
    KemShowParametersWindowSize = 0x2,
    KemShowParametersFramesPerSecond = 0x4,
    KemShowParametersPixelRate = 0x8,
    KemShowParametersBandwidth = 0x10,
    KemShowParametersMinWindowSize = 0x20,
    KemShowParametersMinFramesPerSecond = 0x40,
    KemShowParametersMinPixelRate = 0x80,
    KemShowParametersMinBandwidth = 0x100,
    KemShowParametersTradeoff = 0x200
};
struct KemShowParameters
{
    uint32_t presence;
    uint32_t preference;
    uint32_t windowWidth;
    uint32_t windowHeight;
    uint32_t framesPerSecond;
    uint32_t pixelRate;
    uint32_t bandwidth;
    uint32_t minWindowWidth;
    uint32_t minWindowHeight;
    uint32_t minFramesPerSecond;
    uint32_t minPixelRate;
    uint32_t minBandwidth;
    uint32_t temporalSpatialTradeoff;
};
// Between the flat record and the protocol element (the present members only). The
// protocol record is constructed on allocator; false when memory runs out.
bool KemShowParametersToProtocol(const KemShowParameters* in, KemProtocolShowParameters* out,
                                 KemAllocator* allocator);
void KemShowParametersFromProtocol(const KemProtocolShowParameters* in, KemShowParameters* out);

struct KemScipSessionOps;
struct KemScipSessionListener;

// The public session object: reference header, operations, a word for the owner (0).
struct KemScipSessionHandle
{
    KemRefCountedInit* ref;
    const KemScipSessionOps* ops;
    uintptr_t user;
};

// Result callback of SendGenericCommandWithResult: (handle, user data, true when a reply
// with result 200 came).
typedef void (*KemScipSessionGenericResultFunc)(KemScipSessionHandle* session, void* userData, bool ok);

struct KemScipSessionOps
{
    bool (*SetLocalCapabilities)(KemScipSessionHandle* s, const KemMediaCapabilities* capabilities);
    bool (*SetDisplayText)(KemScipSessionHandle* s, const char* text);
    bool (*SetLocalUri)(KemScipSessionHandle* s, const KemUri* uri);
    bool (*SetLocalIdentities)(KemScipSessionHandle* s, const KemVector_KemProtocolIdentity* identities);
    bool (*SetLocalEndpointId)(KemScipSessionHandle* s, const char* endpointId);
    bool (*GetRemoteCapabilities)(KemScipSessionHandle* s, KemMediaCapabilities* out);
    bool (*GetRemoteDisplayText)(KemScipSessionHandle* s, KemString* out);
    bool (*GetRemoteUri)(KemScipSessionHandle* s, KemString* out);
    bool (*GetToUri)(KemScipSessionHandle* s, KemString* out);
    bool (*GetRemoteIdentities)(KemScipSessionHandle* s, KemVector_KemProtocolIdentity* out);
    bool (*GetRemoteEndpointId)(KemScipSessionHandle* s, KemString* out);
    bool (*Initiate)(KemScipSessionHandle* s, const KemVector_KemString* conferenceList);
    bool (*Accept)(KemScipSessionHandle* s);
    bool (*Terminate)(KemScipSessionHandle* s);
    void (*Stop)(KemScipSessionHandle* s);
    bool (*AcceptUpdate)(KemScipSessionHandle* s, bool accept);
    bool (*ShowRemoteSource)(KemScipSessionHandle* s, uint32_t sourceId, const KemShowParameters* parameters);
    bool (*HideRemoteSource)(KemScipSessionHandle* s, uint32_t sourceId);
    bool (*SendGenericCommand)(KemScipSessionHandle* s, const char* protocol, const char* content);
    bool (*SendGenericCommandWithResult)(KemScipSessionHandle* s, const char* protocol, const char* content,
                                         void* unused, KemScipSessionGenericResultFunc callback,
                                         void* userData);
};

// The owner's callbacks; the listener object's first word points to its table.
struct KemScipSessionListenerOps
{
    // A new incoming initiate (under the host's lock, not through the gate): 0 goes on;
    // 1, 2, 5, 6 refuse with 403, 520, 521, 504; any other value with 500.
    int (*Initiated)(KemScipSessionListener* l, KemScipSessionHandle* s, uint8_t focus,
                     const KemVector_KemString* conferenceList);
    void (*Accepted)(KemScipSessionListener* l, KemScipSessionHandle* s);
    void (*Terminated)(KemScipSessionListener* l, KemScipSessionHandle* s, uint32_t reason);
    void (*TerminateCompleted)(KemScipSessionListener* l, KemScipSessionHandle* s);
    void (*RemoteUpdated)(KemScipSessionListener* l, KemScipSessionHandle* s, bool offer);
    void (*UpdateCompleted)(KemScipSessionListener* l, KemScipSessionHandle* s, bool accepted);
    void (*SourceShowRequested)(KemScipSessionListener* l, KemScipSessionHandle* s, uint32_t sourceId,
                                const KemShowParameters* parameters);
    void (*SourceHideRequested)(KemScipSessionListener* l, KemScipSessionHandle* s, uint32_t sourceId);
    void (*GenericCommandReceived)(KemScipSessionListener* l, KemScipSessionHandle* s, const char* protocol,
                                   const char* content, uint32_t length);
};
struct KemScipSessionListener
{
    const KemScipSessionListenerOps* ops;
};

// Receiver of the content of genericCommands of protocol "CMCP": (context, session,
// content, length). Runs on the receive thread.
typedef void (*KemScipSessionCmcpFunc)(void* context, KemScipSessionHandle* session, const char* content,
                                       uint32_t length);

// How long a session made for an incoming initiate may stay in its first states (idle or
// authorizing without an owner) before it leaves the stack's table.
#define KEM_SCIP_SESSION_SETUP_TIMEOUT (30 * KEM_TIME_NS_PER_S)
// Refresh interval of sessions, seconds.
#define KEM_SCIP_SESSION_REFRESH_INTERVAL 15u

struct KemScipSessionHostListener; // one registration per "to" URI

struct KemScipSessionHost
{
    KemMutex lock; // the registrations; Initiated runs under it
    KemScipSignalingStack* stack;
    KemScipSessionListener* defaultListener;
    KemScipSessionHostListener* listeners; // singly linked
    KemScipSessionCmcpFunc cmcp;
    void* cmcpContext;
    KemTime setupTimeout;
    KemAllocator* allocator;
};

// A host of the stack's sessions: installs itself as the stack's maker of incoming
// sessions. Null when its lock cannot be made.
KemScipSessionHost* KemScipSessionHostConstruct(KemScipSessionHost* host, KemScipSignalingStack* stack,
                                                KemAllocator* allocator);
// Uninstalls the maker and frees the registrations. Sessions still alive keep a pointer
// to the host: destruct it after the stack's dialogs are gone.
void KemScipSessionHostDestruct(KemScipSessionHost* host);
void KemScipSessionHostSetDefaultListener(KemScipSessionHost* host, KemScipSessionListener* listener);
// The listener for initiates whose "to" is exactly toUri (replacing an earlier one; null
// removes it). False when memory runs out.
bool KemScipSessionHostSetListener(KemScipSessionHost* host, const char* toUri,
                                   KemScipSessionListener* listener);
void KemScipSessionHostSetCmcpReceiver(KemScipSessionHost* host, KemScipSessionCmcpFunc receiver,
                                       void* context);
// The time-out of incoming sessions stuck in their first states (default
// KEM_SCIP_SESSION_SETUP_TIMEOUT); for sessions made later.
void KemScipSessionHostSetSetupTimeout(KemScipSessionHost* host, KemTime timeout);
// The listener an initiate to toUri (or null) goes to: the one registered for it, else
// the default one. Under the host's lock.
KemScipSessionListener* KemScipSessionHostFindListener(KemScipSessionHost* host, const char* toUri);

// A new outgoing session toward remoteUri ("scip:...;transport=..."), over peerAddress
// when given (else the URI's host and port), in the stack's table, idle; with a reference
// for the caller, who gives it back with KemScipSessionRelease. Null on any failure.
KemScipSessionHandle* KemScipSessionCreate(KemScipSessionHost* host, const char* remoteUri,
                                           const KemTransportAddress* peerAddress,
                                           KemScipSessionListener* listener);
// The same over a remote entity the caller already has (a reference is taken).
KemScipSessionHandle* KemScipSessionCreateWithRemote(KemScipSessionHost* host, const char* remoteUri,
                                                     KemRemoteEntity* remote,
                                                     KemScipSessionListener* listener);
// The stack's maker of incoming sessions (installed by the host; userData is the host).
KemScipDialogEntry* KemScipSessionCreateIncoming(KemScipSignalingStack* stack, KemRemoteEntity* remote,
                                                 const KemScipCommand* command, void* userData);
// Another reference for a holder of the handle; Release gives one back.
void KemScipSessionAddReference(KemScipSessionHandle* session);
void KemScipSessionRelease(KemScipSessionHandle* session);

// ---- Operations (also in the ops table) ------------------------------------------------

// Stores a copy of the capabilities and sends what the state calls for (answer,
// re-initiate, update, accept). False in idle, initiating, terminating and terminated
// (stored but nothing sent), when the copy fails, or when a send failed.
bool KemScipSessionSetLocalCapabilities(KemScipSessionHandle* s, const KemMediaCapabilities* capabilities);
// Setters of what later commands carry; false when memory runs out.
bool KemScipSessionSetDisplayText(KemScipSessionHandle* s, const char* text);
bool KemScipSessionSetLocalUri(KemScipSessionHandle* s, const KemUri* uri);
bool KemScipSessionSetLocalIdentities(KemScipSessionHandle* s,
                                      const KemVector_KemProtocolIdentity* identities);
bool KemScipSessionSetLocalEndpointId(KemScipSessionHandle* s, const char* endpointId);
// Copies into out (constructed by the caller; a capabilities record by
// KemMediaCapabilitiesConstruct); false in idle (capabilities: also terminated) or when a
// copy fails.
bool KemScipSessionGetRemoteCapabilities(KemScipSessionHandle* s, KemMediaCapabilities* out);
bool KemScipSessionGetRemoteDisplayText(KemScipSessionHandle* s, KemString* out);
bool KemScipSessionGetRemoteUri(KemScipSessionHandle* s, KemString* out);
bool KemScipSessionGetToUri(KemScipSessionHandle* s, KemString* out);
bool KemScipSessionGetRemoteIdentities(KemScipSessionHandle* s, KemVector_KemProtocolIdentity* out);
// The peer's endpoint id, or its URI when it gave none.
bool KemScipSessionGetRemoteEndpointId(KemScipSessionHandle* s, KemString* out);
// Sends this side's initiate (idle only). False in any other state, or when it cannot be
// sent (the session then ends, reason "no response", not reported).
bool KemScipSessionInitiate_(KemScipSessionHandle* s, const KemVector_KemString* conferenceList);
// Accepts the peer's initiate: in wait local accept sends the accept (false when it could
// not be sent: the session then ends with "connection failure", reported); in
// authorizing the accept waits for the answer. False in other states.
bool KemScipSessionAccept_(KemScipSessionHandle* s);
// Ends the session: sends a terminate, or, while this side's initiate is unanswered,
// defers it. False in idle, terminating and terminated, and when the terminate cannot be
// sent (the session then ends without report).
bool KemScipSessionTerminate_(KemScipSessionHandle* s);
// Ends the session silently: no command, no callback; after it returns no callback runs.
void KemScipSessionStop(KemScipSessionHandle* s);
// Accepts or rejects the peer's re-initiate once this side answered it. False otherwise
// or when the command cannot be sent.
bool KemScipSessionAcceptUpdate(KemScipSessionHandle* s, bool accept);
// Asks the peer to show (with parameters, or none) or hide one of its sources. Active
// only; false otherwise or when not sent.
bool KemScipSessionShowRemoteSource(KemScipSessionHandle* s, uint32_t sourceId,
                                    const KemShowParameters* parameters);
bool KemScipSessionHideRemoteSource(KemScipSessionHandle* s, uint32_t sourceId);
// Sends a genericCommand (protocol attribute, content). False in idle, terminating and
// terminated, and when not sent. The WithResult form calls callback exactly once when it
// returns true.
bool KemScipSessionSendGenericCommand(KemScipSessionHandle* s, const char* protocol, const char* content);
bool KemScipSessionSendGenericCommandWithResult(KemScipSessionHandle* s, const char* protocol,
                                                const char* content, void* unused,
                                                KemScipSessionGenericResultFunc callback, void* userData);

// ---- Inspection ------------------------------------------------------------------------

uint32_t KemScipSessionGetState(KemScipSessionHandle* s);
uint32_t KemScipSessionGetIncomingUpdateState(KemScipSessionHandle* s);
uint32_t KemScipSessionGetOutgoingUpdateState(KemScipSessionHandle* s);
// The session's dialog (numbers, refresher).
KemScipDialog* KemScipSessionGetDialog(KemScipSessionHandle* s);

// ---- The record ------------------------------------------------------------------------

struct KemScipSession
{
    KemMutex lock; // recursive; every member below that changes after construction
    KemRefCountedInit ref;
    KemSessionEntryGate gate;
    KemScipSessionHandle handle;
    KemScipDialog dialog;
    KemMediaCapabilities localCapabilities;
    KemMediaCapabilities remoteCapabilities;
    KemString localDisplayText;
    KemString remoteDisplayText;
    KemString remoteUri;
    KemString toUri;
    KemVector_KemProtocolIdentity remoteIdentities;
    KemVector_KemProtocolIdentity localIdentities;
    KemString localEndpointId;
    KemString remoteEndpointId;
    uint32_t state;               // KemScipSessionState
    uint32_t incomingUpdateState; // KemScipSessionUpdateState
    uint32_t outgoingUpdateState;
    uint8_t incomingReinitiate;
    uint8_t outgoingUpdate;
    uint8_t postponed;
    uint8_t deferredTerminate;
    uint8_t incoming;
    // Commands decided in a live state and not yet handed to the dialog; a terminate that
    // comes meanwhile is held (terminateHeld) and sent by the last of them, so the far end
    // never gets a command of a session it has already ended.
    uint32_t sendsInFlight;
    uint8_t terminateHeld;
    KemScipSessionListener* listener; // null after Stop
    KemScipSignalingStack* stack;
    KemScipSessionHost* host;
    KemTimer setupTimer; // incoming sessions stuck in their first states
    KemAllocator* allocator;
};

// The session behind a handle.
KemScipSession* KemScipSessionFromHandle(KemScipSessionHandle* s);
// The session's command processor (its dialog callback).
void KemScipSessionProcessCommand(KemScipDialog* dialog, const char* from, const KemScipCommand* command,
                                  KemScipReply* reply);

// The "KemScipSessionDialog" log category (registered with the signalling module's start-up).
int KemScipSessionDialogGetLogCategory();
