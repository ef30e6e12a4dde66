// KemCmcpMembership: a conference member's CMCP dialog with the conference server. Join
// sends conferenceJoin; the server's 200 gives its dialog id and its conferenceAccept (or
// conferenceReject) decides; once accepted the membership subscribes to the
// "participant" and "selectedparticipant" packages (and "mesh" with a mesh id) and turns
// every notify into an event for its owner. The owner shows, hides and selects remote
// sources, sends generic data and leaves through the handle's operations; every outcome
// reaches it through its listener, one event at a time and in order. No timer of its own:
// a request unanswered for 30 s ends as "no answer".
//
// Threads: commands and responses arrive on the SCIP loop; the owner calls from its own
// threads, also from inside its listener callbacks. The membership lock and the listener
// lock are never held together, and no lock is held while sending.
#pragma once

#include <cstdint>

#include "Cmcp/KemCmcpMembershipSubscription.h"
#include "Cmcp/KemCmcpPackageEvents.h"
#include "Cmcp/KemCmcpParticipant.h"
#include "Signaling/KemScipSessionDialog.h"

struct KemCmcpMembershipOps;
struct KemCmcpMembershipListener;

struct KemCmcpMembershipHandle
{
    KemRefCountedInit* ref;
    const KemCmcpMembershipOps* ops;
};

// Join result codes.
enum : uint32_t
{
    KemCmcpJoinJoined = 0,
    KemCmcpJoinNoAnswer = 1,
    KemCmcpJoinUnusableAnswer = 2, // also 200 without the server's dialog id
    KemCmcpJoinRejected = 3,       // 403 or conferenceReject
    KemCmcpJoinUnknownConference = 4,
    KemCmcpJoinConferenceFull = 5,
    KemCmcpJoinClientError = 6,    // any other 4xx
    KemCmcpJoinOtherError = 7
};
// The reason of Removed: the server ended the membership.
#define KEM_CMCP_REMOVED_BY_SERVER 2u

// The owner's callbacks, in this order. SelectedParticipants and GenericData may be null
// (their events are dropped); FullMesh and MeshChange only matter with a mesh id.
struct KemCmcpMembershipListenerOps
{
    void (*JoinResult)(KemCmcpMembershipListener* l, KemCmcpMembershipHandle* m, uint32_t code);
    void (*Left)(KemCmcpMembershipListener* l, KemCmcpMembershipHandle* m, bool ok);
    void (*Removed)(KemCmcpMembershipListener* l, KemCmcpMembershipHandle* m, uint32_t reason);
    void (*FullRoster)(KemCmcpMembershipListener* l, KemCmcpMembershipHandle* m,
                       const KemVector_KemCmcpParticipant* joined);
    void (*RosterChange)(KemCmcpMembershipListener* l, KemCmcpMembershipHandle* m,
                         const KemVector_KemCmcpParticipant* joined, const KemVector_KemCmcpParticipant* updated,
                         const KemVector_KemUri* left);
    void (*SelectedParticipants)(KemCmcpMembershipListener* l, KemCmcpMembershipHandle* m, const KemUri* uris,
                                 uint32_t count);
    void (*FullMesh)(KemCmcpMembershipListener* l, KemCmcpMembershipHandle* m, const KemVector_KemMesh* added);
    void (*MeshChange)(KemCmcpMembershipListener* l, KemCmcpMembershipHandle* m, const KemVector_KemMesh* added,
                       const KemVector_KemMesh* updated, const KemVector_KemString* removedIds);
    void (*GenericData)(KemCmcpMembershipListener* l, KemCmcpMembershipHandle* m, const char* source,
                        const char* destination, const char* protocol, const char* content);
};
struct KemCmcpMembershipListener
{
    const KemCmcpMembershipListenerOps* ops;
};

// The handle's operations (slots 3 and 4 reserved: false). Each returns true when a
// transaction was created (Leave: see KemCmcpMembershipLeave).
struct KemCmcpMembershipOps
{
    bool (*Join)(KemCmcpMembershipHandle* m);
    bool (*Leave)(KemCmcpMembershipHandle* m);
    void (*Close)(KemCmcpMembershipHandle* m);
    bool (*Reserved3)(KemCmcpMembershipHandle* m);
    bool (*Reserved4)(KemCmcpMembershipHandle* m);
    bool (*ShowSource)(KemCmcpMembershipHandle* m, uint32_t sourceId, const KemShowParameters* params);
    bool (*AutoSource)(KemCmcpMembershipHandle* m, uint32_t sourceId);
    bool (*HideSource)(KemCmcpMembershipHandle* m, uint32_t sourceId);
    bool (*SelectAudio)(KemCmcpMembershipHandle* m, uint32_t count);
    bool (*SelectVideo)(KemCmcpMembershipHandle* m, const uint32_t* ids, const uint8_t* activeFlags,
                        bool defaultActive, const KemShowParameters* params, uint32_t count, bool includeUnused);
    bool (*SetSelfViewPolicy)(KemCmcpMembershipHandle* m, uint32_t policy);
    bool (*SetDynamicViewPolicy)(KemCmcpMembershipHandle* m, bool flag);
    bool (*SendGenericData)(KemCmcpMembershipHandle* m, const char* source, const char* destination,
                            const char* protocol, const char* content);
};

enum KemCmcpMembershipState : uint32_t
{
    KemCmcpMembershipIdle = 0,
    KemCmcpMembershipJoining = 1,
    KemCmcpMembershipJoinAnswered = 2,
    KemCmcpMembershipLeaveRequested = 3,
    KemCmcpMembershipJoined = 4,
    KemCmcpMembershipLeaving = 5,
    KemCmcpMembershipClosed = 6
};

struct KemCmcpMembershipEvent;

struct KemCmcpMembership
{
    KemMutex lock;         // state, pending, leftOk, the event queue, delivering
    KemMutex listenerLock; // listener; every delivery runs under it
    KemRefCountedInit ref;
    KemCmcpMembershipHandle handle;
    KemCmcpDialog dialog;
    KemCmcpSubscriptionOwner subscriptionOwner;
    KemString conferenceUri;
    KemString meshId;
    bool hasMesh;
    KemCmcpMembershipEvent* eventsHead; // waiting for delivery, oldest first
    KemCmcpMembershipEvent* eventsTail;
    // Made with the membership for the outcomes (join result, then left or removed), so
    // that an outcome still reaches the owner when memory for its event runs out.
    KemCmcpMembershipEvent* spareEvents[2];
    KemCmcpSubscriptionHandle* participantSubscription;
    KemCmcpSubscriptionHandle* selectedSubscription;
    KemCmcpSubscriptionHandle* meshSubscription; // null without mesh id
    uint32_t state;
    bool delivering;
    uint32_t pending;
    bool leftOk;
    KemCmcpMembershipListener* listener; // null after Close
    KemCmcpSignalingStack* stack;
    KemAllocator* allocator;
};

// A membership of the conference conferenceUri over the SCIP session (its own tagged
// remote entity), with its subscriptions, in the stack's table; nothing is sent yet. The
// handle holds one reference (release with KemCmcpMembershipRelease). Null on failure.
KemCmcpMembershipHandle* KemCmcpSignalingStackCreateMembership(KemCmcpSignalingStack* stack,
                                                               const char* conferenceUri,
                                                               KemScipSessionHandle* session,
                                                               KemCmcpMembershipListener* listener,
                                                               const char* meshId);
void KemCmcpMembershipRelease(KemCmcpMembershipHandle* m);

// Idle only: sends conferenceJoin {conference, meshId}. False otherwise or when it cannot
// be sent (the membership is then closed).
bool KemCmcpMembershipJoin(KemCmcpMembershipHandle* m);
// Joined: unsubscribes and sends conferenceLeave; Left follows when all are answered.
// While joining: true, the leave waits for the join's answer. False in other states, and
// when a part could not be sent (the membership is then closed without Left).
bool KemCmcpMembershipLeave(KemCmcpMembershipHandle* m);
// Closed at once, no callback after it returns.
void KemCmcpMembershipClose(KemCmcpMembershipHandle* m);
// conferenceShow with state "on" (params when any is present), "auto", "off". False before
// the server's dialog id is known or when not sent.
bool KemCmcpMembershipShowSource(KemCmcpMembershipHandle* m, uint32_t sourceId, const KemShowParameters* params);
bool KemCmcpMembershipAutoSource(KemCmcpMembershipHandle* m, uint32_t sourceId);
bool KemCmcpMembershipHideSource(KemCmcpMembershipHandle* m, uint32_t sourceId);
// conferenceShowSelected {audio {count, "loudestSpeaker"}}.
bool KemCmcpMembershipSelectAudio(KemCmcpMembershipHandle* m, uint32_t count);
// conferenceShowSelected {video {generations}} over the 96 generation slots: slot ids[j]
// (or j) is "on" when activeFlags[j] (or defaultActive), with params[j] when given; unused
// slots are written "off" only with includeUnused; ids of 96 and more are ignored.
bool KemCmcpMembershipSelectVideo(KemCmcpMembershipHandle* m, const uint32_t* ids, const uint8_t* activeFlags,
                                  bool defaultActive, const KemShowParameters* params, uint32_t count,
                                  bool includeUnused);
// policy 1 "Hide Self", 2 "Show Self If No Other", else "Show Self".
bool KemCmcpMembershipSetSelfViewPolicy(KemCmcpMembershipHandle* m, uint32_t policy);
// flag: "Show Even If Statically Viewed", else "Show If Not Statically Viewed".
bool KemCmcpMembershipSetDynamicViewPolicy(KemCmcpMembershipHandle* m, bool flag);
// Joining or joined only: genericCommand {protocol, source, destination (when given),
// content}.
bool KemCmcpMembershipSendGenericData(KemCmcpMembershipHandle* m, const char* source, const char* destination,
                                      const char* protocol, const char* content);
uint32_t KemCmcpMembershipGetState(KemCmcpMembershipHandle* m);
KemCmcpMembership* KemCmcpMembershipFromHandle(KemCmcpMembershipHandle* m);
