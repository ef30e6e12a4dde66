// KemCmcpServerMember: the conference-server side of one member's CMCP dialog. The stack
// makes it for a conferenceJoin without a peer dialog id while a member listener is set,
// and files it under the participant's URI (the peer of the SCIP session it rides on). It
// asks the application whether the participant may join (accept now, later or refuse),
// sends conferenceAccept, conferenceReject or conferenceLeave, hands show, selection and
// generic commands to the application, and sends the participant, selected-participant
// and mesh notifies through the server subscribers attached to it. Log category
// "KemCmcpServerMember" ("Cmcp Server Member").
//
// Threads: commands arrive on the SCIP loop; the application calls from any thread, also
// from inside its callbacks. The member lock is never held across a listener call, a send
// or a notify.
#pragma once

#include <cstdint>

#include "Cmcp/KemCmcpParticipant.h"
#include "Cmcp/KemCmcpSubscriber.h"
#include "Signaling/KemScipSessionDialog.h"

struct KemCmcpServerMemberOps;
struct KemCmcpServerMemberListener;

struct KemCmcpServerMemberHandle
{
    KemRefCountedInit* ref;
    const KemCmcpServerMemberOps* ops;
};

enum KemCmcpServerMemberState : uint32_t
{
    KEM_CMCPSERVERMEMBERSTATE_IDLE = 0,
    KEM_CMCPSERVERMEMBERSTATE_AUTHORIZING = 1,
    KEM_CMCPSERVERMEMBERSTATE_AUTHORIZED = 2,
    KEM_CMCPSERVERMEMBERSTATE_WAITACCEPT = 3,
    KEM_CMCPSERVERMEMBERSTATE_JOINED = 4,
    KEM_CMCPSERVERMEMBERSTATE_LEAVING = 5,
    KEM_CMCPSERVERMEMBERSTATE_TERMINATED = 6
};

// Reasons given to OnTerminated.
enum : uint32_t
{
    KemCmcpMemberAcceptNotSent = 0,
    KemCmcpMemberAcceptNoAnswer = 1,
    KemCmcpMemberAcceptUnusableAnswer = 2,
    KemCmcpMemberParticipantLeft = 3, // conferenceLeave, or the accept answered 404
    KemCmcpMemberTerminatedByApplication = 5,
    KemCmcpMemberAcceptClientError = 6,
    KemCmcpMemberAcceptOtherError = 7
};

// One video generation the member selected.
struct KemCmcpGenerationSelection
{
    uint32_t id;
    bool on;
    KemShowParameters params; // presence 0 when the generation has none
};

// The application's callbacks, in this order; a null slot is skipped.
struct KemCmcpServerMemberListenerOps
{
    int (*OnJoinRequest)(KemCmcpServerMemberListener* l, KemCmcpServerMemberHandle* m, KemScipSessionHandle* session,
                         const char* conference, const char* meshId);
    void (*OnTerminated)(KemCmcpServerMemberListener* l, KemCmcpServerMemberHandle* m, uint32_t reason);
    bool (*OnShowSource)(KemCmcpServerMemberListener* l, KemCmcpServerMemberHandle* m, uint32_t sourceId,
                         const KemShowParameters* params);
    bool (*OnSelectVideo)(KemCmcpServerMemberListener* l, KemCmcpServerMemberHandle* m,
                          const KemCmcpGenerationSelection* selections, uint32_t count);
    void (*OnSelectAudio)(KemCmcpServerMemberListener* l, KemCmcpServerMemberHandle* m, uint32_t count);
    bool (*OnAutoSource)(KemCmcpServerMemberListener* l, KemCmcpServerMemberHandle* m, uint32_t sourceId);
    bool (*OnHideSource)(KemCmcpServerMemberListener* l, KemCmcpServerMemberHandle* m, uint32_t sourceId);
    void (*OnSelfViewPolicy)(KemCmcpServerMemberListener* l, KemCmcpServerMemberHandle* m, uint32_t policy);
    void (*OnDynamicViewPolicy)(KemCmcpServerMemberListener* l, KemCmcpServerMemberHandle* m, bool showEven);
    bool (*GetRoster)(KemCmcpServerMemberListener* l, KemCmcpServerMemberHandle* m,
                      KemVector_KemCmcpParticipant* roster);
    bool (*GetSelectedParticipants)(KemCmcpServerMemberListener* l, KemCmcpServerMemberHandle* m,
                                    KemVector_KemUri* uris);
    bool (*GetConferenceFoci)(KemCmcpServerMemberListener* l, KemCmcpServerMemberHandle* m,
                              KemVector_KemMesh* meshes);
    void (*OnGenericData)(KemCmcpServerMemberListener* l, KemCmcpServerMemberHandle* m, const char* source,
                          const char* destination, const char* protocol, const char* content);
};
struct KemCmcpServerMemberListener
{
    const KemCmcpServerMemberListenerOps* ops;
};

// The handle's operations, in this order.
struct KemCmcpServerMemberOps
{
    bool (*Accept)(KemCmcpServerMemberHandle* m);
    bool (*Reject)(KemCmcpServerMemberHandle* m);
    bool (*Leave)(KemCmcpServerMemberHandle* m);
    bool (*Terminate)(KemCmcpServerMemberHandle* m);
    bool (*NotifyRoster)(KemCmcpServerMemberHandle* m, const KemVector_KemCmcpParticipant* roster);
    bool (*NotifyRosterChange)(KemCmcpServerMemberHandle* m, const KemVector_KemCmcpParticipant* joined,
                               const KemVector_KemCmcpParticipant* updated, const KemVector_KemUri* left);
    bool (*NotifySelectedParticipants)(KemCmcpServerMemberHandle* m, const KemVector_KemUri* uris);
    bool (*NotifyConferenceFoci)(KemCmcpServerMemberHandle* m, const KemVector_KemMesh* added,
                                 const KemVector_KemMesh* updated, const KemVector_KemString* removedIds);
    const char* (*GetMeshId)(KemCmcpServerMemberHandle* m);
    bool (*SendGenericData)(KemCmcpServerMemberHandle* m, const char* source, const char* destination,
                            const char* protocol, const char* content);
};

// Which notifies a subscriber follows.
enum : uint32_t
{
    KemCmcpPackageParticipant = 0,
    KemCmcpPackageSelectedParticipant = 1,
    KemCmcpPackageMesh = 2
};

struct KemCmcpServerMember
{
    KemMutex lock; // state, listener, the subscribers
    KemRefCountedInit ref;
    KemCmcpServerMemberHandle handle;
    KemCmcpDialog dialog;
    KemString conferenceUri;
    KemString meshId;
    KemString participantKey; // the peer URI of the SCIP session, the multimap key
    uint32_t state;
    KemCmcpServerMemberListener* listener;
    KemCmcpServerSubscriberHandle* subscribers[3]; // by package; one reference each
    // A selected-participant notify carries the whole list: one whose list was taken before
    // another list was sent is stale and is not sent after it (a new subscriber's first list,
    // taken while the selection changed, otherwise came after the change's). Tickets are
    // given under lock; the check and the send hold selectedSendLock (then lock).
    KemMutex selectedSendLock;
    uint64_t selectedTicket; // the last ticket given
    uint64_t selectedSent;   // the ticket of the last list sent
    bool inMultimap;
    KemCmcpSignalingStack* stack;
    KemAllocator* allocator;
};

// The stack's maker for a new conferenceJoin: a member over remote in the table and in the
// participant multimap, with one reference for the caller; null on failure ("Multimap
// Insert failed when adding %s" when it cannot be filed).
KemCmcpDialog* KemCmcpSignalingStackCreateServerMember(KemCmcpSignalingStack* stack, KemRemoteEntity* remote);
// The member of participantUri in conferenceUri with a reference (release with
// KemCmcpServerMemberRelease), or null.
KemCmcpServerMemberHandle* KemCmcpSignalingStackFindParticipant(KemCmcpSignalingStack* stack,
                                                                const char* participantUri,
                                                                const char* conferenceUri);
// Takes member out of the multimap (the entry with its key and conference).
void KemCmcpSignalingStackRemoveParticipant(KemCmcpSignalingStack* stack, KemCmcpServerMemberHandle* member);
// Replaces the member's subscriber of package (KemCmcpPackage*) and sends it the current
// state at once when the listener gives one. False when the member is gone.
bool KemCmcpServerMemberAttachSubscriber(KemCmcpServerMemberHandle* m, uint32_t package,
                                         KemCmcpServerSubscriberHandle* subscriber);

// Operations (also in the table). Accept: authorizing -> authorized (true), waitaccept ->
// joined with conferenceAccept sent (true); false otherwise. Reject: authorizing or
// waitaccept -> terminated (conferenceReject sent from waitaccept), out of the table and
// multimap, true; false otherwise; OnTerminated is not called. Leave: joined only,
// conferenceLeave sent. Terminate: reason 5, true.
bool KemCmcpServerMemberAccept(KemCmcpServerMemberHandle* m);
bool KemCmcpServerMemberReject(KemCmcpServerMemberHandle* m);
bool KemCmcpServerMemberLeave(KemCmcpServerMemberHandle* m);
bool KemCmcpServerMemberTerminateOp(KemCmcpServerMemberHandle* m);
// Ends the member with reason: terminated, OnTerminated(reason), its subscribers closed,
// out of the table and multimap. Nothing when already terminated.
void KemCmcpServerMemberTerminate(KemCmcpServerMember* m, uint32_t reason);
// Notifies: joined only, through the subscriber of the package. True only when a notify was
// sent: false also for an empty roster, a change without entries, no subscriber, or a
// document identical to the last one sent.
bool KemCmcpServerMemberNotifyRoster(KemCmcpServerMemberHandle* m, const KemVector_KemCmcpParticipant* roster);
bool KemCmcpServerMemberNotifyRosterChange(KemCmcpServerMemberHandle* m, const KemVector_KemCmcpParticipant* joined,
                                           const KemVector_KemCmcpParticipant* updated, const KemVector_KemUri* left);
bool KemCmcpServerMemberNotifySelectedParticipants(KemCmcpServerMemberHandle* m, const KemVector_KemUri* uris);
bool KemCmcpServerMemberNotifyConferenceFoci(KemCmcpServerMemberHandle* m, const KemVector_KemMesh* added,
                                             const KemVector_KemMesh* updated, const KemVector_KemString* removedIds);
const char* KemCmcpServerMemberGetMeshId(KemCmcpServerMemberHandle* m);
// Joining states or joined: genericCommand without response handler. False in idle,
// leaving and terminated, and when not sent.
bool KemCmcpServerMemberSendGenericData(KemCmcpServerMemberHandle* m, const char* source, const char* destination,
                                        const char* protocol, const char* content);
uint32_t KemCmcpServerMemberGetState(KemCmcpServerMemberHandle* m);
void KemCmcpServerMemberAddReference(KemCmcpServerMemberHandle* m);
void KemCmcpServerMemberRelease(KemCmcpServerMemberHandle* m);
