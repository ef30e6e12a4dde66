// KemScipPublication: the two ends of a presence publication. The client publication
// sends the local presence (a KemPresence record) to a peer, again with the entity tag of
// the last acknowledgement when it changes, or removes it, and tells its owner when the
// publication ends. The server publication is the peer's end: the stack makes one for
// every publish that belongs to no dialog (see KemScipSubscriptionRouter.h); it grants the
// expiry, hands out entity tags and passes every published, modified or removed presence
// to the stack's publication listener.
//
// Entity tags are "kem-%d" of one process-wide counter: the first tag of the process is
// "kem-1", the next "kem-2", whichever publications they belong to. Expiry: 1800 s when
// the publish asks for none, at most 7200 s; a publish asking for less than 900 s is
// answered 408 with a publishAck giving minExpire 900. No timer expires a publication:
// the values travel in the commands and replies only.
//
// Threads: Publish on the owner's threads; responses and received publishes on the
// stack's receive thread or a transaction time-out. The object lock is never held across
// a send or a callback.
#pragma once

#include <cstdint>

#include "Os/KemMutex.h"
#include "Os/KemString.h"
#include "ProtocolStack/KemUri.h"
#include "Signaling/KemPresence.h"
#include "Os/KemRefCountedInit.h"
#include "Signaling/KemScipDialog.h"

#define KEM_SCIP_PUBLICATION_DEFAULT_EXPIRE 1800u
#define KEM_SCIP_PUBLICATION_MIN_EXPIRE 900u
#define KEM_SCIP_PUBLICATION_MAX_EXPIRE 7200u

// ---- Client publication -----------------------------------------------------------------

enum KemScipPublicationState : uint32_t
{
    KemScipPublicationStateIdle = 0,
    KemScipPublicationStatePublished = 1,
    KemScipPublicationStateTerminated = 3
};

// Why a publication ended (PublicationTerminated).
enum KemScipPublicationTermination : int32_t
{
    KemScipPublicationNotSent = 0,   // the publish could not be sent
    KemScipPublicationNoAnswer = 1,  // no response at all
    KemScipPublicationBadAnswer = 2, // no usable reply, or 200 without the peer's dialog number
    KemScipPublicationForbidden = 3, // 403
    KemScipPublicationRefused = 4,   // another 4xx, or a 200 without publishAck to a publish
    KemScipPublicationOther = 5,     // any other result
    KemScipPublicationRemoved = 6    // success: the peer removed the publication as asked
};

struct KemScipPublicationOps;
struct KemScipPublicationHandle
{
    KemRefCountedInit* ref;
    const KemScipPublicationOps* ops;
};
struct KemScipPublicationOps
{
    bool (*Publish)(KemScipPublicationHandle* h, const KemPresence* presence);
};

struct KemScipPublicationOwner;
struct KemScipPublicationOwnerOps
{
    // The publication ended (a KemScipPublicationTermination code).
    void (*PublicationTerminated)(KemScipPublicationOwner* owner, KemScipPublicationHandle* h, int32_t code);
};
struct KemScipPublicationOwner
{
    const KemScipPublicationOwnerOps* ops;
};

struct KemScipPublication
{
    KemScipDialog dialog; // first: the stack's entry
    KemRefCountedInit ref;
    KemScipPublicationHandle handle;
    KemMutex lock;      // state, code, etag, expire
    KemMutex ownerLock; // the call into the owner
    KemString etag;     // from the last acknowledgement; empty at first
    uint32_t expire;    // from the last acknowledgement
    uint32_t state;
    int32_t code; // set when terminated
    KemScipPublicationOwner* owner;
    KemAllocator* allocator;
};

// A new idle publication toward remoteUri ("scip:...;transport=..."), over peerAddress
// when given (else the URI's host and port), in the stack's table, with a reference for
// the caller. Null when anything cannot be made.
KemScipPublicationHandle* KemScipPublicationCreate(KemScipSignalingStack* stack, const char* remoteUri,
                                                   const KemTransportAddress* peerAddress,
                                                   KemScipPublicationOwner* owner);
// The same over a remote entity the caller already has (a reference is taken).
KemScipPublicationHandle* KemScipPublicationCreateWithRemote(KemScipSignalingStack* stack,
                                                             KemRemoteEntity* remote,
                                                             KemScipPublicationOwner* owner);
void KemScipPublicationAddReference(KemScipPublicationHandle* h);
void KemScipPublicationRelease(KemScipPublicationHandle* h);

// Publishes presence (its package document, with the last entity tag once published), or
// with null removes the publication (expire 0, with the last entity tag). False when
// terminated or when it could not be sent (terminated with KemScipPublicationNotSent).
bool KemScipPublicationPublish(KemScipPublicationHandle* h, const KemPresence* presence);
uint32_t KemScipPublicationGetState(KemScipPublicationHandle* h);
// The last entity tag (appended to out) and expiry; false when memory runs out.
bool KemScipPublicationGetEtag(KemScipPublicationHandle* h, KemString* out);
uint32_t KemScipPublicationGetExpire(KemScipPublicationHandle* h);

// ---- Server publication -----------------------------------------------------------------

enum KemScipServerPublicationState : uint32_t
{
    KemScipServerPublicationStateNew = 0,
    KemScipServerPublicationStatePublished = 1,
    KemScipServerPublicationStateClosed = 2
};

// Results of the publication listener and of the server publication's own checks, and
// the replies they give.
enum KemScipPublicationResult : uint32_t
{
    KemScipPublicationResultOk = 0,         // 200
    KemScipPublicationResultForbidden = 1,  // 403
    KemScipPublicationResultError = 2,      // 500
    KemScipPublicationResultBadRequest = 3, // 400
    KemScipPublicationResultNoMatch = 4,    // 402 (also a publish that makes no sense)
    KemScipPublicationResultTooBrief = 5    // 408 (expiry below the minimum)
};

struct KemScipPublicationListener;
// The stack's publication listener (KemScipSignalingStackSetPublicationListener takes a
// pointer to such an object). Called under the stack's listener lock, so none runs after
// the listener is replaced; a presence document that cannot be converted calls nothing.
struct KemScipPublicationListenerOps
{
    uint32_t (*OnPublish)(KemScipPublicationListener* l, const KemPresence* presence);
    uint32_t (*OnModify)(KemScipPublicationListener* l, const KemPresence* presence);
    void (*OnRemove)(KemScipPublicationListener* l, const char* entity);
};
struct KemScipPublicationListener
{
    const KemScipPublicationListenerOps* ops;
};

struct KemScipServerPublication
{
    KemScipDialog dialog; // first: the stack's entry
    KemRefCountedInit ref;
    KemMutex lock;    // every field below
    KemUri publisher; // valid when hasPublisher
    bool hasPublisher;
    bool accepted; // a publish of this dialog was once granted
    KemString entity;
    KemString etag;
    uint32_t expire;
    uint32_t state;
    KemScipPublicationListener* listener; // as found at the last listener call
    KemAllocator* allocator;
};

// A new server publication (state new) toward remote, in the stack's table; the caller
// holds the entry's first reference (drop it with KemScipDialogEntryRemoveReference).
// Null when anything cannot be made.
KemScipDialogEntry* KemScipServerPublicationCreateIncoming(KemScipSignalingStack* stack,
                                                           KemRemoteEntity* remote);

// Writes the next entity tag of the process ("kem-%d") into tag; false when memory runs out
// (the number is used up all the same).
bool KemScipServerPublicationNewEntityTag(KemString* tag);
