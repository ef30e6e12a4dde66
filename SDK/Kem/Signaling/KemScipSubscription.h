// KemScipSubscription: the two ends of a SCIP subscription. The client subscription asks a
// peer for the events of one package about a list of resources, hands every notify the
// peer sends to its owner, and reports how the subscription ends. The server
// subscription is the peer's end: the stack makes one for every subscribe that belongs to
// no dialog (see KemScipSubscriptionRouter.h), asks the stack's subscription listener
// whether to take it, and sends notifies for the listener.
//
// Neither end refreshes or expires: the duration travels in the subscribe only.
//
// Objects are handed out as handles (reference header and operations table). The
// creator's handle carries one reference, given back with the Release function; the stack's
// table and every command in flight hold their own.
//
// Threads: operations on the owner's threads; notifies and responses on the stack's
// receive thread or a transaction time-out. The object lock is never held across a send
// or a callback; calls into a client owner run under the owner lock, which Close also
// takes, so no owner callback starts after Close returns.
#pragma once

#include <cstdint>

#include "Os/KemMutex.h"
#include "Os/KemString.h"
#include "Os/KemStringContainers.h"
#include "ProtocolStack/KemUri.h"
#include "Os/KemRefCountedInit.h"
#include "Signaling/KemScipDialog.h"

// ---- Client subscription ---------------------------------------------------------------

enum KemScipSubscriptionState : uint32_t
{
    KemScipSubscriptionStateIdle = 0,
    KemScipSubscriptionStateSubscribing = 1,
    KemScipSubscriptionStateSubscribed = 2,
    KemScipSubscriptionStateUnsubscribeRequested = 3,
    KemScipSubscriptionStateUnsubscribing = 4,
    KemScipSubscriptionStateClosed = 5
};

// Why a subscribe failed (SubscriptionFailed).
enum KemScipSubscriptionFailure : int32_t
{
    KemScipSubscriptionFailureNoAnswer = 1,    // no response at all
    KemScipSubscriptionFailureBadAnswer = 2,   // no usable reply, or 200 without the peer's dialog number
    KemScipSubscriptionFailureForbidden = 3,   // 403
    KemScipSubscriptionFailure470 = 4,         // 470
    KemScipSubscriptionFailure472 = 5,         // 472
    KemScipSubscriptionFailureClientError = 7, // another 4xx
    KemScipSubscriptionFailureOther = 8        // any other result
};

struct KemScipSubscriptionOps;
struct KemScipSubscriptionHandle
{
    KemRefCountedInit* ref;
    const KemScipSubscriptionOps* ops;
};
struct KemScipSubscriptionOps
{
    bool (*Subscribe)(KemScipSubscriptionHandle* h);
    bool (*Unsubscribe)(KemScipSubscriptionHandle* h);
    void (*Close)(KemScipSubscriptionHandle* h);
};

struct KemScipSubscriptionOwner;
// The owner's callbacks; the owner object's first word points to its table.
struct KemScipSubscriptionOwnerOps
{
    // A notify: 0 takes it (reply 200); 1, 2, 3 answer 470, 471, 500; other values 200.
    int32_t (*NotifyReceived)(KemScipSubscriptionOwner* owner, KemScipSubscriptionHandle* h,
                              const char* resource, const char* event);
    // The unsubscription ended; ok is true when the peer answered it.
    void (*Unsubscribed)(KemScipSubscriptionOwner* owner, KemScipSubscriptionHandle* h, bool ok);
    // The subscribe was refused or went unanswered (a KemScipSubscriptionFailure code).
    void (*SubscriptionFailed)(KemScipSubscriptionOwner* owner, KemScipSubscriptionHandle* h, int32_t code);
};
struct KemScipSubscriptionOwner
{
    const KemScipSubscriptionOwnerOps* ops;
};

struct KemScipSubscription
{
    KemScipDialog dialog; // first: the stack's entry
    KemRefCountedInit ref;
    KemScipSubscriptionHandle handle;
    KemMutex lock;      // state, notifyCount, the pending failure
    KemMutex ownerLock; // owner and every call into it
    KemString package;
    KemVector_KemString resources;
    uint32_t state;
    uint32_t notifyCount; // notifies being delivered right now
    bool failurePending;  // a subscribe failure waits for those deliveries to end
    int32_t pendingCode;
    KemScipSubscriptionOwner* owner;
    KemAllocator* allocator;
};

// A new idle subscription to package for resources at remoteUri ("scip:...;transport=..."),
// over peerAddress when given (else the URI's host and port), in the stack's table, with a
// reference for the caller. Null when resources is empty or anything cannot be made.
KemScipSubscriptionHandle* KemScipSubscriptionCreate(KemScipSignalingStack* stack, const char* remoteUri,
                                                     const KemTransportAddress* peerAddress,
                                                     const char* package,
                                                     const KemVector_KemString* resources,
                                                     KemScipSubscriptionOwner* owner);
// The same over a remote entity the caller already has (a reference is taken).
KemScipSubscriptionHandle* KemScipSubscriptionCreateWithRemote(KemScipSignalingStack* stack,
                                                               KemRemoteEntity* remote, const char* package,
                                                               const KemVector_KemString* resources,
                                                               KemScipSubscriptionOwner* owner);
void KemScipSubscriptionAddReference(KemScipSubscriptionHandle* h);
void KemScipSubscriptionRelease(KemScipSubscriptionHandle* h);

// Operations (also in the ops table). Subscribe: only when idle; false when it could not
// be sent (the subscription is closed then). Unsubscribe: while subscribing it only asks
// for the unsubscribe that follows the subscribe's 200 (true); when subscribed, sends it
// and gives whether it went out; false in other states. Close: closed at once, the owner
// forgotten; nothing is sent.
bool KemScipSubscriptionSubscribe(KemScipSubscriptionHandle* h);
bool KemScipSubscriptionUnsubscribe(KemScipSubscriptionHandle* h);
void KemScipSubscriptionClose(KemScipSubscriptionHandle* h);
uint32_t KemScipSubscriptionGetState(KemScipSubscriptionHandle* h);

// Delivers a received notify to the owner and sets the reply from its answer; a subscribe
// failure that arrives meanwhile is reported after the delivery. Runs on the receive
// thread (the subscription's command processor).
void KemScipSubscriptionProcessNotify(KemScipSubscription* s, const KemScipNotify* notify,
                                      KemScipReply* reply);

// ---- Server subscription ----------------------------------------------------------------

enum KemScipServerSubscriptionState : uint32_t
{
    KemScipServerSubscriptionStateNew = 0,
    KemScipServerSubscriptionStateSubscribed = 1,
    KemScipServerSubscriptionStateClosed = 2
};

// Decisions of OnSubscribe and the replies they give.
enum KemScipSubscribeDecision : uint32_t
{
    KemScipSubscribeAccept = 0,      // 200
    KemScipSubscribeForbidden = 1,   // 403
    KemScipSubscribe470 = 2,         // 470
    KemScipSubscribe472 = 3,         // 472
    KemScipSubscribeServerError = 4, // 500
    KemScipSubscribeBadRequest = 5   // 400
};

struct KemScipServerSubscriptionOps;
struct KemScipServerSubscriptionHandle
{
    KemRefCountedInit* ref;
    const KemScipServerSubscriptionOps* ops;
};
struct KemScipServerSubscriptionOps
{
    void (*SendNotify)(KemScipServerSubscriptionHandle* h, const char* resource, const char* event);
    void (*Close)(KemScipServerSubscriptionHandle* h);
};

struct KemScipSubscriptionListener;
// The stack's subscription listener (KemScipSignalingStackSetSubscriptionListener takes a
// pointer to such an object). OnSubscribe runs under the stack's listener lock and gives a
// KemScipSubscribeDecision; OnUnsubscribe runs under no lock. Keep the handle (with a
// reference of your own) to send notifies.
struct KemScipSubscriptionListenerOps
{
    uint32_t (*OnSubscribe)(KemScipSubscriptionListener* l, KemScipServerSubscriptionHandle* h,
                            const KemUri* subscriber, const char* package,
                            const KemVector_KemString* resources);
    void (*OnUnsubscribe)(KemScipSubscriptionListener* l, KemScipServerSubscriptionHandle* h,
                          const KemUri* subscriber, const char* package,
                          const KemVector_KemString* resources);
};
struct KemScipSubscriptionListener
{
    const KemScipSubscriptionListenerOps* ops;
};

struct KemScipServerSubscription
{
    KemScipDialog dialog; // first: the stack's entry
    KemRefCountedInit ref;
    KemScipServerSubscriptionHandle handle;
    KemMutex lock;     // state and the fields of the first subscribe
    KemUri subscriber; // valid when hasSubscriber
    bool hasSubscriber;
    KemString package;
    KemVector_KemString resources;
    uint32_t state;
    KemScipSubscriptionListener* listener;
    KemAllocator* allocator;
};

// A new server subscription (state new) toward remote, in the stack's table; the caller
// holds the entry's first reference (drop it with KemScipDialogEntryRemoveReference).
// Null when anything cannot be made.
KemScipDialogEntry* KemScipServerSubscriptionCreateIncoming(KemScipSignalingStack* stack,
                                                            KemRemoteEntity* remote);
void KemScipServerSubscriptionAddReference(KemScipServerSubscriptionHandle* h);
void KemScipServerSubscriptionRelease(KemScipServerSubscriptionHandle* h);
// Sends a notify {resource, the subscription's package, event, eTag "minbbZvqf"}; no
// answer is awaited and nothing is checked.
void KemScipServerSubscriptionSendNotify(KemScipServerSubscriptionHandle* h, const char* resource,
                                         const char* event);
// Closed; the first time OnUnsubscribe is called and the dialog leaves the stack's table.
void KemScipServerSubscriptionClose(KemScipServerSubscriptionHandle* h);
uint32_t KemScipServerSubscriptionGetState(KemScipServerSubscriptionHandle* h);
