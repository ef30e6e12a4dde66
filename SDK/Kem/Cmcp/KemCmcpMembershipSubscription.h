// KemCmcpSubscription: the member side of one CMCP package subscription ("participant",
// "selectedparticipant" or "mesh") of a membership. It sends subscribe and unsubscribe on
// its own dialog and hands the event text of every notify to its owner (the membership),
// whose answer becomes the notify's reply. No timer: subscriptions are not refreshed.
//
// States: 0 idle, 1 subscribing, 2 subscribed, 3 unsubscribe requested while subscribing,
// 4 unsubscribing, 5 closed. A closed subscription has left the stack's table.
#pragma once

#include <cstdint>

#include "Cmcp/KemCmcpDialog.h"
#include "Os/KemStringContainers.h"

struct KemCmcpSubscriptionOps;
struct KemCmcpSubscriptionOwner;

struct KemCmcpSubscriptionHandle
{
    KemRefCountedInit* ref;
    const KemCmcpSubscriptionOps* ops;
};

// Slots: 0 Subscribe, 1 Unsubscribe, 2 Close.
struct KemCmcpSubscriptionOps
{
    bool (*Subscribe)(KemCmcpSubscriptionHandle* s);
    bool (*Unsubscribe)(KemCmcpSubscriptionHandle* s);
    void (*Close)(KemCmcpSubscriptionHandle* s);
};

// What a subscription tells its owner. NotifyReceived gives 0 accepted, 1 unknown
// subscription (reply 470), 2 event not parsable (471), 3 other failure (500).
struct KemCmcpSubscriptionOwnerOps
{
    uint32_t (*NotifyReceived)(KemCmcpSubscriptionOwner* owner, KemCmcpSubscriptionHandle* s, const char* resource,
                               const char* eventText, uint32_t length);
    void (*Unsubscribed)(KemCmcpSubscriptionOwner* owner, KemCmcpSubscriptionHandle* s, bool ok);
    void (*SubscriptionFailed)(KemCmcpSubscriptionOwner* owner, KemCmcpSubscriptionHandle* s, uint32_t code);
};
struct KemCmcpSubscriptionOwner
{
    const KemCmcpSubscriptionOwnerOps* ops;
};

enum KemCmcpSubscriptionState : uint32_t
{
    KemCmcpSubscriptionIdle = 0,
    KemCmcpSubscriptionSubscribing = 1,
    KemCmcpSubscriptionSubscribed = 2,
    KemCmcpSubscriptionUnsubscribeRequested = 3,
    KemCmcpSubscriptionUnsubscribing = 4,
    KemCmcpSubscriptionClosed = 5
};

// Failure codes told through SubscriptionFailed: 1 no answer, 2 unusable answer or 200
// without dialog id, 3 result 403, 4 result 470, 5 result 472, 7 other 4xx, 8 other.
struct KemCmcpSubscription
{
    KemMutex lock;      // state and counters
    KemMutex ownerLock; // owner, and every call to it
    KemRefCountedInit ref;
    KemCmcpSubscriptionHandle handle;
    KemCmcpDialog dialog;
    KemString package;
    KemVector_KemString resources;
    KemString eTag;
    uint32_t state;
    uint32_t notifyCount;
    bool failurePending;
    uint32_t failureCode;
    KemCmcpSubscriptionOwner* owner; // null after Close
    KemCmcpSignalingStack* stack;
    KemAllocator* allocator;
};

// A new subscription in the stack's table (next dialog id) over remote, with one reference
// for the caller (its handle), or null.
KemCmcpSubscriptionHandle* KemCmcpSignalingStackCreateSubscription(KemCmcpSignalingStack* stack,
                                                                   KemRemoteEntity* remote, const char* package,
                                                                   const KemVector_KemString* resources,
                                                                   KemCmcpSubscriptionOwner* owner);
// Handle operations (also in the table).
bool KemCmcpSubscriptionSubscribe(KemCmcpSubscriptionHandle* s);
bool KemCmcpSubscriptionUnsubscribe(KemCmcpSubscriptionHandle* s);
void KemCmcpSubscriptionClose(KemCmcpSubscriptionHandle* s);
void KemCmcpSubscriptionRelease(KemCmcpSubscriptionHandle* s);
uint32_t KemCmcpSubscriptionGetState(KemCmcpSubscriptionHandle* s);
KemCmcpSubscription* KemCmcpSubscriptionFromHandle(KemCmcpSubscriptionHandle* s);
