// KemClientConference: the client's view of one multipoint conference. Its owner (the local
// participant) constructs it when a call to a conference focus is connected. The conference
// obtains a CMCP conference membership from the owner and drives it (join, leave, end),
// listens to it (join and leave results, termination, the full roster, roster changes, the
// router's selected participants), keeps the roster as KemRemoteParticipant records with
// their sources, and derives the user-selected list: the participants whose video the user
// is shown, each in a numbered slot (its generation, 0 to 23; 24 = not selected), from the
// router's list, the list size the renderer asks for and the self-view loopback policy.
//
// Every change is reported as one update record, dispatched in the order the events took
// the main lock, by one thread at a time and never under the main lock: first the selection
// changes (one onSelectionChanged call), then the participant changes (added, sources,
// removed / updated), then the join, leave or termination result. A thread that finds
// another dispatching queues its update; the dispatching thread dispatches it before it
// stops. Lock order: the callback lock (held for the whole dispatch of an update) before
// the main lock. The owner is reached through its operations table (KemClientConferenceOwner),
// the application through the optional callbacks.
#pragma once

#include <atomic>
#include <cstdint>

#include "ClientConference/KemRemoteParticipant.h"
#include "Cmcp/KemCmcpMembership.h"
#include "Os/KemDeque.h"
#include "Os/KemMutex.h"
#include "Os/KemString.h"
#include "Os/KemVector.h"

enum KemClientConferenceState : uint32_t
{
    KemClientConferenceIdle = 0,
    KemClientConferenceStarting = 1,
    KemClientConferenceStarted = 2,
    KemClientConferenceJoined = 3,
    KemClientConferenceLeaving = 4,
    KemClientConferenceEnded = 5
};

enum : uint32_t
{
    KemClientConferenceParticipantAdded = 0,
    KemClientConferenceParticipantRemoved = 1,
    KemClientConferenceParticipantUpdated = 2
};

// Update kinds.
enum : uint32_t
{
    KemClientConferenceEventNone = 0,
    KemClientConferenceEventJoinResult = 1,
    KemClientConferenceEventLeaveResult = 2,
    KemClientConferenceEventTerminated = 3
};

#define KEM_CLIENT_CONFERENCE_MAX_SELECTED 24u

struct KemClientConferenceParticipantChange
{
    KemRemoteParticipant* participant; // one reference
    uint32_t kind;                     // added, removed, updated
    KemVector_KemVoidPtr addedSources; // KemRemoteSource*, one reference each
    KemVector_KemVoidPtr removedSources;
    KemVector_KemVoidPtr updatedSources;
};

struct KemClientConferenceSelectionChange
{
    KemRemoteParticipant* participant; // one reference
    uint32_t oldGeneration;            // 24: was not selected
    uint32_t newGeneration;            // 24: no longer selected
};

KEM_DEQUE_DEFINE(KemClientConferenceSelectionChange, KemClientConferenceSelectionChange);

struct KemClientConferenceUpdate
{
    KemVector_KemVoidPtr changes; // KemClientConferenceParticipantChange*, in the order made
    KemDeque_KemClientConferenceSelectionChange selectionChanges;
    uint32_t selectedCount; // size of the user-selected list after the update
    uint32_t kind;          // KemClientConferenceEvent*
    uint32_t value;         // join status, leave result (low byte), termination reason
    bool disableSenders;    // the owner is to disable its senders' connections
    bool fromStop;          // the roster cleared by KemClientConferenceStop
};

struct KemClientConference;

// The application's callbacks, all optional; userData is passed last.
struct KemClientConferenceCallbacks
{
    void (*onJoinResult)(KemClientConference* c, uint32_t status, void* userData);
    void (*onLeaveResult)(KemClientConference* c, uint8_t result, void* userData);
    void (*onTerminated)(KemClientConference* c, uint32_t reason, void* userData);
    void (*onParticipantAdded)(KemClientConference* c, const KemClientConferenceParticipantChange* change,
                               void* userData);
    void (*onParticipantRemoved)(KemClientConference* c, const KemClientConferenceParticipantChange* change,
                                 void* userData);
    void (*onParticipantUpdated)(KemClientConference* c, const KemClientConferenceParticipantChange* change,
                                 void* userData);
    void (*onSourceAdded)(KemClientConference* c, const KemClientConferenceParticipantChange* change,
                          KemRemoteSource* source, void* userData);
    void (*onSourceRemoved)(KemClientConference* c, const KemClientConferenceParticipantChange* change,
                            KemRemoteSource* source, void* userData);
    void (*onSourceUpdated)(KemClientConference* c, const KemClientConferenceParticipantChange* change,
                            KemRemoteSource* source, void* userData);
    void (*onSelectionChanged)(KemClientConference* c, KemRemoteParticipant* const* participants,
                               const uint32_t* oldGenerations, const uint32_t* newGenerations, uint32_t count,
                               uint32_t selectedCount, void* userData);
    void (*onEvent)(KemClientConference* c, uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3, void* userData);
    // Generic data from the router (source null when the router itself sent it), while the
    // membership is joining or joined; on the membership's delivery thread, unordered with
    // the updates.
    void (*onGenericData)(KemClientConference* c, const char* source, const char* destination, const char* protocol,
                          const char* content, void* userData);
};

struct KemClientConferenceOwner;

// What the conference needs of its owner; every slot may be null. The notifications are made
// during dispatch, whether or not the matching callback is set.
struct KemClientConferenceOwnerOps
{
    // A membership of conferenceUri whose events go to listener (one reference), or null when
    // the owner's call is not connected or creation fails.
    KemCmcpMembershipHandle* (*CreateMembership)(KemClientConferenceOwner* o, KemClientConference* c,
                                                 const char* conferenceUri, KemCmcpMembershipListener* listener);
    // The conference dropped its membership (stop, or a start that lost the race with stop).
    void (*MembershipReleased)(KemClientConferenceOwner* o, KemClientConference* c);
    void (*ParticipantAdded)(KemClientConferenceOwner* o, KemClientConference* c,
                             const KemClientConferenceParticipantChange* change);
    void (*ParticipantRemoved)(KemClientConferenceOwner* o, KemClientConference* c,
                               const KemClientConferenceParticipantChange* change);
    void (*ParticipantUpdated)(KemClientConferenceOwner* o, KemClientConference* c,
                               const KemClientConferenceParticipantChange* change);
    void (*SourceAdded)(KemClientConferenceOwner* o, KemClientConference* c, KemRemoteSource* source);
    void (*SourceRemoved)(KemClientConferenceOwner* o, KemClientConference* c, KemRemoteSource* source);
    void (*SourceUpdated)(KemClientConferenceOwner* o, KemClientConference* c, KemRemoteSource* source);
    // True when uri is one of the local participant's own URIs (called under the main lock:
    // it must not call the conference).
    bool (*IsLocalUri)(KemClientConferenceOwner* o, const KemUri* uri);
    // The conference is over for this client: disable the media connections of the senders.
    void (*DisableSenderConnections)(KemClientConferenceOwner* o, KemClientConference* c);
    // The last reference to a roster participant's source went (any thread, no lock held;
    // the owner must outlive every source of its conferences).
    void (*SourceDestroyed)(KemClientConferenceOwner* o, KemRemoteParticipant* p, void* sourceOwnerData);
};

struct KemClientConferenceOwner
{
    const KemClientConferenceOwnerOps* ops;
};

// The membership listener the conference hands out; it leads to its conference.
struct KemClientConferenceListener
{
    KemCmcpMembershipListener base;
    KemClientConference* conference;
};

struct KemClientConference
{
    KemMutex lock; // everything below except what the callback lock guards
    KemString conferenceUri;
    KemClientConferenceListener listener;
    KemVector_KemVoidPtr participants;   // roster, KemRemoteParticipant*, one reference each
    KemVector_KemVoidPtr serverSelected; // the router's list, at most 24, one reference each
    KemVector_KemVoidPtr userSelected;   // index = generation, one reference each
    KemDeque_KemVoidPtr updateQueue;     // KemClientConferenceUpdate* waiting for dispatch
    KemMutex callbackLock;               // held while an update is dispatched
    uint32_t state;
    uint8_t dispatching;
    uint8_t callbacksDisabled; // under callbackLock
    std::atomic<uint8_t> stopping; // set by KemClientConferenceStop: queued updates are only destroyed
    uint32_t selfViewLoopbackPolicy; // 0 like anyone, 1 never, 2 only when the router's list holds it alone
    uint32_t maxUserSelected;
    KemClientConferenceCallbacks callbacks;
    void* userData;
    KemClientConferenceOwner* owner;
    KemAllocator* allocator;
    KemCmcpMembershipHandle* membership; // one reference, or null
};

// Registers the log category "KemClientConference"; false when it cannot be registered.
bool KemClientConferenceInitialize();

// Idle, policy 2, list size 0, no callbacks, no membership. Null (nothing left) when the URI
// copy or the locks cannot be made.
KemClientConference* KemClientConferenceConstruct(KemClientConference* c, const char* conferenceUri, void* userData,
                                                  KemClientConferenceOwner* owner, KemAllocator* allocator);
// Stops the conference, then frees the queued updates, the lists and the roster.
void KemClientConferenceDestruct(KemClientConference* c);
// Installs the callbacks (copied); call before starting.
void KemClientConferenceSetCallbacks(KemClientConference* c, const KemClientConferenceCallbacks* callbacks);

// Idle only: has the owner create the membership and joins. False when not idle, when no
// membership came, when the join could not be sent (ended then), and when a concurrent stop
// won (the new membership is dropped again).
bool KemClientConferenceStart(KemClientConference* c);
// Started or joined: reports every participant removed, then asks the membership to leave;
// the leave result follows. False in other states or when the leave could not be sent (ended).
bool KemClientConferenceLeave(KemClientConference* c);
// Ends the conference at once: reports the roster cleared, ends and drops the membership, and
// returns only after a dispatch in progress ended; no callback follows.
void KemClientConferenceStop(KemClientConference* c);
uint32_t KemClientConferenceGetState(KemClientConference* c);

// Appends every roster participant (one reference each) to out.
void KemClientConferenceGetRemoteParticipants(KemClientConference* c, KemVector_KemVoidPtr* out);
// The roster participant at index in the order GetRemoteParticipants lists them (one
// reference), or null past the end: one participant without copying the roster.
KemRemoteParticipant* KemClientConferenceGetRemoteParticipantAt(KemClientConference* c, uint32_t index);
// The participant with uri (one reference) in *out, or null.
KemRemoteParticipant** KemClientConferenceFindRemoteParticipant(KemClientConference* c, KemRemoteParticipant** out,
                                                               const KemUri* uri);
// The renderer's list size; when it differs from the current selection's size the list is
// recomputed and reported.
void KemClientConferenceSetSelectedParticipantListSize(KemClientConference* c, uint32_t size);
// Stores the policy, recomputes and reports the list (always), then passes the policy on.
void KemClientConferenceSetSelfViewLoopbackPolicy(KemClientConference* c, uint32_t policy);

// Forwarded to the membership; false without membership.
bool KemClientConferenceRequestSource(KemClientConference* c, uint32_t sourceId, const KemShowParameters* request);
bool KemClientConferenceTurnSourceOff(KemClientConference* c, uint32_t sourceId);
// Generic data through the membership to destination (null: the whole conference); false
// without membership or when it refused.
bool KemClientConferenceSendGenericData(KemClientConference* c, const char* source, const char* destination,
                                        const char* protocol, const char* content);
bool KemClientConferenceShutOffSource(KemClientConference* c, uint32_t sourceId);
bool KemClientConferenceSetAudioSelection(KemClientConference* c, uint32_t selection);
bool KemClientConferenceRequestVideo(KemClientConference* c, const uint32_t* ids, const uint8_t* activeFlags,
                                     bool defaultActive, const KemShowParameters* params, uint32_t count,
                                     bool includeUnused);
void KemClientConferenceSetPolicyFlag(KemClientConference* c, uint32_t flag);

// The listener operations (the membership calls them through c->listener).
void KemClientConferenceOnJoinResult(KemClientConference* c, uint32_t status);
void KemClientConferenceOnLeaveResult(KemClientConference* c, uint8_t result);
void KemClientConferenceOnTerminated(KemClientConference* c, uint32_t reason);
void KemClientConferenceOnParticipants(KemClientConference* c, const KemVector_KemCmcpParticipant* roster);
void KemClientConferenceOnParticipantChanges(KemClientConference* c, const KemVector_KemCmcpParticipant* added,
                                             const KemVector_KemCmcpParticipant* updated,
                                             const KemVector_KemUri* removed);
void KemClientConferenceOnSelectedParticipants(KemClientConference* c, const KemUri* uris, uint32_t count);
void KemClientConferenceOnGenericData(KemClientConference* c, const char* source, const char* destination,
                                      const char* protocol, const char* content);
// Started or joined: passes the four words to onEvent at once, unordered with the updates.
void KemClientConferenceOnEvent(KemClientConference* c, uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3);
