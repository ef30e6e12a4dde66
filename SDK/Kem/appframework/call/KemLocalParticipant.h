// KemLocalParticipant: this endpoint inside one call. It runs the call state machine over a
// SCIP session (IDLE to TERMINATED), places, answers, rejects and leaves calls, follows the
// far end of a point-to-point call as a KemRemoteParticipant with its sources (the peer),
// carries generic data both ways and reports every change through a table of 26 callbacks,
// plus the decoded media of the remote sources.
//
// Threads: the application's (join, answer, leave, sends), the signalling stack's (the
// session listener) and whoever drops the last reference to a remote source. One lock guards
// the call state, the session reference, the peer, the pending count and its flags, the
// local sources, the products and the far end's data ids; callbacks, session operations and
// handlers are never called with it held. Every operation on the current call holds one
// pending count; the last to finish while DISCONNECTING finalises the call, so a call is
// finalised exactly once whoever leaves last. Destruction ends the call (end reason 0), stops
// the session and then waits until every thread still inside the object has left it.
//
// Far-end input is bounded: at most KEM_LOCAL_PARTICIPANT_MAX_REMOTE_SOURCES sources of
// the known media types, data ids of at most KEM_LOCAL_PARTICIPANT_MAX_DATA_ID bytes, at most
// KEM_LOCAL_PARTICIPANT_MAX_PEER_DATA_IDS of them, bodies of at most
// KEM_LOCAL_PARTICIPANT_MAX_GENERIC_BODY bytes; what is beyond is dropped with a log line.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "ClientConference/KemClientConference.h"
#include "Client/KemClientMediaSession.h"
#include "Client/KemClientSender.h"
#include "Client/KemDecoderPlugIn.h"
#include "ClientConference/KemRemoteParticipant.h"
#include "MediaDescription/KemMediaCapabilities.h"
#include "Os/KemMutex.h"
#include "Os/KemString.h"
#include "Os/KemStringContainers.h"
#include "ProtocolStack/KemUri.h"
#include "Signaling/KemScipSessionDialog.h"
#include "appframework/call/KemLocalSource.h"

#define KEM_LOCAL_PARTICIPANT_MAX_REMOTE_SOURCES 64u
#define KEM_LOCAL_PARTICIPANT_MAX_DATA_ID 64u
#define KEM_LOCAL_PARTICIPANT_MAX_PEER_DATA_IDS 64u
#define KEM_LOCAL_PARTICIPANT_MAX_GENERIC_BODY (256u * 1024u)

enum KemLocalParticipantState : uint32_t
{
    KemLocalParticipantIdle = 0,
    KemLocalParticipantAuthorizing = 1,
    KemLocalParticipantWaitLocalAnswer = 2,
    KemLocalParticipantDelayAnswer = 3,
    KemLocalParticipantConnecting = 4,
    KemLocalParticipantConnected = 5,
    KemLocalParticipantDisconnecting = 6,
    KemLocalParticipantTerminated = 7
};

// "IDLE" ... "TERMINATED"; "?" above 7.
const char* KemLocalParticipantStateName(uint32_t state);
// The end reason of a session termination reason (KemScipSessionTerminationReason).
uint32_t KemLocalParticipantEndReasonOfTermination(uint32_t reason);
// The end reason of a refused conference join result.
uint32_t KemLocalParticipantEndReasonOfJoinResult(uint32_t result);

// What the incoming-call callback receives (and hands back to KemLocalParticipantAnswer).
struct KemLocalParticipantCallOffer
{
    KemUri callerUri;
    KemString callerName;
    KemVector_KemString list; // the first element is the conference id of a conference call
    KemScipSessionHandle* session; // one reference
    int32_t word;
};

struct KemLocalParticipant;
struct KemMediaFrame;
struct KemRtpHeader;

// The 26 slots and the media slot; each gets the local participant first and the user data last; null is skipped.
struct KemLocalParticipantCallbacks
{
    void (*incomingCall)(KemLocalParticipant* lp, const KemLocalParticipantCallOffer* offer, uint8_t isConference,
                         void* ud);                                                         // 1
    void (*callConnected)(KemLocalParticipant* lp, uint8_t flag, void* ud);                 // 2
    void (*callEnded)(KemLocalParticipant* lp, uint32_t zero, uint32_t endReason, void* ud); // 3
    void (*conferenceJoined)(KemLocalParticipant* lp, void* ud);                            // 4
    void (*unused5)(KemLocalParticipant* lp, void* ud);                                     // 5
    void (*participantJoined)(KemLocalParticipant* lp, KemRemoteParticipant* p, void* ud);  // 6
    void (*participantLeft)(KemLocalParticipant* lp, KemRemoteParticipant* p, void* ud);    // 7
    void (*participantChanged)(KemLocalParticipant* lp, const void* record, void* ud);      // 8
    void (*remoteSourceAdded)(KemLocalParticipant* lp, KemRemoteParticipant* p, KemRemoteSource* s, void* ud);   // 9
    void (*remoteSourceRemoved)(KemLocalParticipant* lp, KemRemoteParticipant* p, KemRemoteSource* s, void* ud); // 10
    void (*remoteSourceChanged)(KemLocalParticipant* lp, KemRemoteParticipant* p, KemRemoteSource* s, void* ud); // 11
    void (*remoteSourceDestroyed)(KemLocalParticipant* lp, KemRemoteParticipant* p, void* sourceData, void* ud); // 12
    void (*localSourceShown)(KemLocalParticipant* lp, KemLocalSource* s, uint32_t width, uint32_t height,
                             uint32_t fps, void* ud);                                                   // 13
    void (*localSourceHidden)(KemLocalParticipant* lp, KemLocalSource* s, void* ud);                    // 14
    void (*spare)(KemLocalParticipant* lp, int32_t value, void* ud);                                    // 15
    void (*selectionChanged)(KemLocalParticipant* lp, KemRemoteParticipant* const* participants,
                             const uint32_t* oldPositions, const uint32_t* newPositions, uint32_t count,
                             uint32_t total, void* ud);                                                 // 16
    uint32_t (*codecChoice)(KemLocalParticipant* lp, KemLocalSource* s, const KemVector_KemMedia* offered,
                            void* ud);                                                                  // 17
    void (*encoderCreated)(KemLocalParticipant* lp, void* holder, void* encoder, void* ud);             // 18
    void (*encoderReleased)(KemLocalParticipant* lp, void* holder, void* encoder, void* ud);            // 19
    void (*decoderCreated)(KemLocalParticipant* lp, void* holder, void* decoder, void* ud);             // 20
    void (*decoderReleased)(KemLocalParticipant* lp, void* holder, void* decoder, void* ud);            // 21
    void (*frameProcessed)(KemLocalParticipant* lp, uint32_t a, uint32_t b, void* ud);                  // 22
    void (*sessionEvent)(KemLocalParticipant* lp, uint32_t a, uint32_t b, uint32_t c, void* ud);        // 23
    bool (*packetCheck)(KemLocalParticipant* lp, uint32_t a, uint32_t b, uint32_t c, void* ud);         // 24
    void (*conferenceGenericData)(KemLocalParticipant* lp, const char* sourceId, const char* dataId,
                                  const char* text, void* ud);                                          // 25
    void (*connectivityCheckFailed)(KemLocalParticipant* lp, uint32_t mediaKind, void* ud);             // 26
    // A decoded picture (KemVideoFrame) or audio frame of a remote source, on the decoder's
    // thread; the source is valid for the call, the frame stays the caller's.
    void (*mediaReceived)(KemLocalParticipant* lp, KemRemoteSource* source, const KemMediaFrame* frame, void* ud);
};

// A generic data handler: (data id, body, length, user data, local participant) -> handled.
typedef bool (*KemLocalParticipantGenericDataFunc)(const char* dataId, const char* body, uint32_t length,
                                                   void* userData, KemLocalParticipant* lp);

// Where sessions come from. With a host, sessions are created and listened for through it;
// createSession (for tests) replaces the host's creation when set.
struct KemLocalParticipantSignaling
{
    KemScipSessionHost* host;
    KemScipSessionHandle* (*createSession)(void* context, const char* remoteUri, KemScipSessionListener* listener);
    void* context;
    KemCmcpSignalingStack* cmcp; // conference memberships; null: no conference calls
};

// What the participant's media session is built with.
struct KemLocalParticipantMediaSettings
{
    uint8_t useIce;
    const char* stunServer;  // null: none
    KemTimerManager* timers; // the media session's timers
    SrtpFactory* srtp;       // null: no SRTP on the connections
};

struct KemLocalParticipantConferenceOwner
{
    KemClientConferenceOwner base;
    KemLocalParticipant* owner;
};

struct KemLocalParticipantListener
{
    KemScipSessionListener base;
    KemLocalParticipant* owner;
};

struct KemLocalParticipant
{
    KemAllocator* allocator;
    KemVector_KemUri localUris;
    uint8_t explicitUri;
    KemString displayName;
    KemMutex lock; // everything below that changes after construction
    KemClientMediaSession media; // its own locks; valid when hasMedia
    uint8_t hasMedia;
    uint8_t mediaRestart; // stopping the last call's media failed: restart before the next
    KemLocalParticipantListener listener;
    KemVector_KemVoidPtr localSources;          // KemLocalSource*, one reference each
    KemVector_KemPair_KemString__KemString products;
    KemUnordered_KemString__KemVoidPtr handlers; // data id -> handler entry (own lock below)
    std::mutex handlersLock;                     // registration against dispatch
    KemUnordered_KemString__KemVoidPtr peerDataIds; // ids far ends advertised (values unused)
    uint32_t state;
    KemScipSessionHandle* session; // one reference, or null
    KemString conferenceId;
    KemString endpointId;
    KemRemoteParticipant* peer; // one reference, or null
    // Orders what is told about the peer: its joining and sources against its leaving at the
    // call's end, which may run on another thread (recursive: a callback may end the call).
    std::recursive_mutex peerReportLock;
    KemClientConference* conference;         // the current call's, or null
    KemClientConference* previousConference; // the last call's, destroyed at the next finalisation
    uint8_t conferenceIncoming;              // the conference was answered, not joined
    uint32_t selectedCount;                  // the renderer's selected places
    KemLocalParticipantConferenceOwner conferenceOwner;
    uint32_t nextSourceId;
    uint8_t isConference;
    int32_t pending;
    uint8_t leavePending;
    uint8_t terminatePending;
    uint8_t endReasonSet;
    uint32_t endReason;
    KemLocalParticipantSignaling signaling;
    KemLocalParticipantCallbacks callbacks;
    void* userData;
    // Set and cleared under lock as the renderer attaches and detaches; read without it by the
    // callbacks on the media threads.
    std::atomic<void*> renderer;
    // The renderer's callbacks under way (counted before they read the pointer above): a
    // detach waits for them, so that none still uses the renderer's records after it.
    std::atomic<uint32_t> rendererCallbacks;
    // Sees every RTP packet received, after SRTP (header, payload), on the receiving thread;
    // set while no call runs (tests write the media they receive).
    void (*rtpTap)(void* context, const KemRtpHeader* header, const uint8_t* payload, uint32_t length);
    void* rtpTapContext;
    // The call semaphore: taken when a call becomes TERMINATED, given back when it is IDLE.
    std::mutex callLock;
    std::condition_variable callFree;
    bool callTaken;
    // Threads inside the object; destruction closes the door and waits for zero.
    std::mutex quiesceLock;
    std::condition_variable quiesced;
    int32_t inside;
    bool closing;
};

// Status of KemLocalParticipantConstruct.
enum : uint32_t
{
    KemLocalParticipantConstructOk = 0,
    KemLocalParticipantConstructMediaFailed = 1,
    KemLocalParticipantConstructFailed = 2
};

// Builds the participant: local URIs (the given one, or the host stack's listeners), the
// media session (named after the first URI; media null: a participant that only signals),
// the endpoint id, the product list ("ZivraTechnology", "2.1"), and registers its session
// listener with the host (for the given URI, or as the default). Null on failure, status 1
// when the media session could not be built (for example a bad STUN server name), else 2.
KemLocalParticipant* KemLocalParticipantConstruct(KemLocalParticipant* lp, const char* displayName,
                                                  const KemLocalParticipantSignaling* signaling,
                                                  const KemUri* localUri,
                                                  const KemLocalParticipantMediaSettings* media, void* userData,
                                                  KemAllocator* allocator, uint32_t* status);
// Ends any call (end reason 0), finalises it, waits for the threads still inside, frees.
void KemLocalParticipantDestruct(KemLocalParticipant* lp);
// Installs the callbacks (copied); null clears them.
void KemLocalParticipantSetCallbacks(KemLocalParticipant* lp, const KemLocalParticipantCallbacks* callbacks);

// 0 initiated, 1 not IDLE, 2 no session, 3 initiation failed, 4 the media connections
// could not be restarted after a failed stop.
uint32_t KemLocalParticipantJoin(KemLocalParticipant* lp, const KemUri* target);
// True when the offer is the current call's and the answer went through or was deferred.
bool KemLocalParticipantAnswer(KemLocalParticipant* lp, const KemLocalParticipantCallOffer* offer);
// While AUTHORIZING or WAITLOCALANSWER: ends the call without telling the application.
void KemLocalParticipantReject(KemLocalParticipant* lp);
// False in IDLE, DISCONNECTING and TERMINATED; else starts the teardown (end reason 0).
bool KemLocalParticipantLeave(KemLocalParticipant* lp);
uint32_t KemLocalParticipantGetState(KemLocalParticipant* lp);
// True with the flag only while CONNECTED.
bool KemLocalParticipantIsConference(KemLocalParticipant* lp, uint8_t* isConference);
// The point-to-point peer (one reference) while CONNECTED, else null.
KemRemoteParticipant* KemLocalParticipantGetPeer(KemLocalParticipant* lp);

// Local sources: 0 added (ids advance by 2) with its sender registered, 4 out of memory, else
// the media session's refusal code (the source is then not added).
uint32_t KemLocalParticipantAddLocalSource(KemLocalParticipant* lp, KemLocalSource* source);
void KemLocalParticipantRemoveLocalSource(KemLocalParticipant* lp, KemLocalSource* source);
// True with a reference when a local source has the id.
bool KemLocalParticipantFindLocalSource(KemLocalParticipant* lp, uint32_t id, KemLocalSource** out);
// False when a text holds anything but letters, digits and "_.+-".
bool KemLocalParticipantAddProduct(KemLocalParticipant* lp, const char* name, const char* value);
// Builds and sends the local capabilities when a session exists; always true.
bool KemLocalParticipantPushCapabilities(KemLocalParticipant* lp);

// Generic data. Register replaces an earlier handler of the id; false when it cannot be
// stored or the id is empty or too long.
bool KemLocalParticipantRegisterGenericDataCallback(KemLocalParticipant* lp, const char* dataId,
                                                    KemLocalParticipantGenericDataFunc handler, void* userData);
// Appends every registered data id.
void KemLocalParticipantGetGenericDataTypes(KemLocalParticipant* lp, KemVector_KemString* out);
// 0 sent, 1 the far end did not advertise the id, 2 not CONNECTED, 3 refused (also for an
// empty or oversized id or body).
uint32_t KemLocalParticipantSendGenericData(KemLocalParticipant* lp, const char* dataId, const char* body,
                                            uint32_t length);
// True when the far end advertised the id.
bool KemLocalParticipantPeerAcceptsDataId(KemLocalParticipant* lp, const char* dataId);

// Conference generic data: 0 sent, 2 no conference call, 3 refused. destination null: the
// whole conference.
uint32_t KemLocalParticipantSendConferenceGenericData(KemLocalParticipant* lp, KemRemoteParticipant* destination,
                                                      const char* dataId, const char* body);
// The conference's name into buffer (cut to size, terminated) while CONNECTED in a conference;
// false otherwise.
bool KemLocalParticipantGetConferenceName(KemLocalParticipant* lp, char* buffer, size_t size);
// This endpoint's URI from now on: the listener moves from the old URI (or the default
// registration) to it, later sessions carry it as their local URI, and it names the endpoint
// in conferences. Only between calls: false (nothing changed) during a call or when it cannot
// be stored.
bool KemLocalParticipantSetLocalUri(KemLocalParticipant* lp, const KemUri* uri);
// The display name later sessions carry; false when it cannot be stored.
bool KemLocalParticipantSetDisplayName(KemLocalParticipant* lp, const char* name);
// The number of selected places the renderer shows; applied to the conference of every call
// (at once to the current one).
void KemLocalParticipantSetSelectedParticipantCount(KemLocalParticipant* lp, uint32_t count);
// Requests to the call's conference membership, sent only while CONNECTED in a conference
// (false otherwise, nothing sent). Selection mode: 1 hide self, 2 show self when nobody
// else, anything else sent as 0 (show self). Conference flag: show a dynamically selected
// participant even when statically viewed. Show parameters: the video selection over the
// generation slots (slot ids[j], or j, on when activeFlags[j], or defaultActive; unused slots
// written off only with includeUnused). Conference mode: how many loudest speakers are heard
// (0 when the speaker is muted).
bool KemLocalParticipantSetSelectionMode(KemLocalParticipant* lp, uint32_t mode);
bool KemLocalParticipantSetConferenceFlag(KemLocalParticipant* lp, uint32_t flag);
bool KemLocalParticipantSetShowParameters(KemLocalParticipant* lp, const uint32_t* ids, const uint8_t* activeFlags,
                                          bool defaultActive, const KemShowParameters* parameters, uint32_t count,
                                          bool includeUnused);
bool KemLocalParticipantSetConferenceMode(KemLocalParticipant* lp, uint32_t value);
// Appends every conference member or the peer (one reference each) while CONNECTED.
void KemLocalParticipantGetRemoteParticipants(KemLocalParticipant* lp, KemVector_KemVoidPtr* out);
// The one GetRemoteParticipants would list at index (one reference), or null past the end or
// while not CONNECTED; nothing else is copied.
KemRemoteParticipant* KemLocalParticipantGetRemoteParticipantAt(KemLocalParticipant* lp, uint32_t index);
// Appends the sources of p, a member of lp's conference or lp's peer (one reference each),
// taken under the lock its list changes under: the conference's for a member, lp's for the
// peer (nothing for a peer when lp is null). Callers hold none of the participant's, the
// conference's or their own locks that a participant callback takes; they work on the copy.
void KemLocalParticipantGetRemoteSources(KemLocalParticipant* lp, KemRemoteParticipant* p, KemVector_KemVoidPtr* out);

// Requests about a far-end source, routed to where the source lives: a conference member's
// to the membership (request: show with parameters; release: back to the router's choice;
// hide), the peer's to the session (request: show; release: hide; hide is for conference
// members only). False when the call has no session or conference for the source, or when
// the request was refused. (The reference release of a source keeps the name
// KemRemoteSourceRelease.)
bool KemLocalParticipantRequestRemoteSource(KemLocalParticipant* lp, KemRemoteSource* source,
                                            const KemShowParameters* parameters);
bool KemLocalParticipantReleaseRemoteSource(KemLocalParticipant* lp, KemRemoteSource* source);
bool KemLocalParticipantHideRemoteSource(KemLocalParticipant* lp, KemRemoteSource* source);
// The conference member or the peer whose URI equals uri (one reference), or null when none
// or not CONNECTED.
KemRemoteParticipant* KemLocalParticipantGetRemoteParticipantByUri(KemLocalParticipant* lp, const KemUri* uri);

// The far end's sources of a capabilities record, bounded (count, media types 0-2, unique
// ids); false when memory runs out. *dropped counts what was left out.
bool KemLocalParticipantSourcesFromCapabilities(const KemMediaCapabilities* caps, KemVector_KemMediaSource* out,
                                                uint32_t* dropped);

// The media session (null for a participant that only signals). Its connections are added
// before the first call; each push of the capabilities describes them to the far end.
KemClientMediaSession* KemLocalParticipantGetMediaSession(KemLocalParticipant* lp);
// Adds a connection built from a copy of description: components without addresses get
// every address of the network interfaces (UDP, then TCP), and the default extension
// headers and feedback are set. 0 added, 2 not an AVPF connection, 3 no network interface
// to give a component an address, 4 refused (the type has a connection, it cannot be
// built, or no media session), 5 the description could not be completed (out of memory).
// The description passed in is never changed.
uint32_t KemLocalParticipantAddMediaConnection(KemLocalParticipant* lp, const KemConnection* description);
bool KemLocalParticipantRemoveMediaConnection(KemLocalParticipant* lp, uint32_t mediaType);
void KemLocalParticipantSetMaxSendBandwidth(KemLocalParticipant* lp, uint32_t bps);
// Advertised to the far end: a changed value pushes the capabilities.
void KemLocalParticipantSetMaxReceiveBandwidth(KemLocalParticipant* lp, uint32_t bps);
void KemLocalParticipantSetAbaThreshold(KemLocalParticipant* lp, uint32_t level);
// The codecs each media type's connection offers from now on (mediaTypes[i] gets
// codecLists[i], in order of preference), then the capabilities are pushed. False when a
// type has no connection or its list cannot be set (the others are still set).
bool KemLocalParticipantSetMediaCodecs(KemLocalParticipant* lp, const uint32_t* mediaTypes,
                                       const KemVector_KemMedia* codecLists, uint32_t count);
// Registers a decoder plug-in under the encoding name, then pushes the capabilities.
bool KemLocalParticipantRegisterDecoder(KemLocalParticipant* lp, const char* encodingName,
                                        const KemDecoderPlugIn* plugIn, void* data);

// Statistics and codecs of what is sent and received. A local source's: its sender's
// counters as they stand, with the rates taken at the present time, and the codec of its
// encoder (out constructed; the caller destructs); false without a sender (out then not
// written) or an encoder.
struct KemLocalSourceStatistics
{
    KemClientSenderStatistics sent; // FIRs and NACKs received, intra starts, round-trip time...
    uint32_t frameRate;             // frames per second sent (by RTP timestamp)
    uint32_t bitRate;               // bits per second the media session accepted over the last second
    uint32_t width;                 // the picture size the encoder is given
    uint32_t height;
};
struct KemClientReceiverStatistics;
bool KemLocalSourceGetStatistics(KemLocalSource* source, KemLocalSourceStatistics* out);
bool KemLocalSourceGetEncoderMedia(KemLocalSource* source, KemMedia* out);
// A far-end source's receive statistics, its decoder's codec (out unconstructed before, the
// caller destructs after true) and a value for the decoder's control slot; false without a
// receiver (or a decoder).
bool KemLocalParticipantGetRemoteSourceStatistics(KemLocalParticipant* lp, const KemRemoteSource* source,
                                                  KemClientReceiverStatistics* out);
bool KemLocalParticipantGetDecoderMedia(KemLocalParticipant* lp, const KemRemoteSource* source, KemMedia* out);
bool KemLocalParticipantDecoderControl(KemLocalParticipant* lp, const KemRemoteSource* source, uint32_t value);

// The session listener operations (the SCIP session calls them through lp->listener).
int KemLocalParticipantOnInitiated(KemLocalParticipant* lp, KemScipSessionHandle* s, uint8_t focus,
                                   const KemVector_KemString* list);
void KemLocalParticipantOnEstablished(KemLocalParticipant* lp, KemScipSessionHandle* s);
void KemLocalParticipantOnTerminated(KemLocalParticipant* lp, KemScipSessionHandle* s, uint32_t reason);
void KemLocalParticipantOnTerminateCompleted(KemLocalParticipant* lp, KemScipSessionHandle* s);
void KemLocalParticipantOnRemoteUpdated(KemLocalParticipant* lp, KemScipSessionHandle* s, bool offer);
void KemLocalParticipantOnShowSource(KemLocalParticipant* lp, KemScipSessionHandle* s, uint32_t id,
                                     const KemShowParameters* parameters);
void KemLocalParticipantOnHideSource(KemLocalParticipant* lp, KemScipSessionHandle* s, uint32_t id);
bool KemLocalParticipantOnGenericData(KemLocalParticipant* lp, KemScipSessionHandle* s, const char* dataId,
                                      const char* body, uint32_t length);
