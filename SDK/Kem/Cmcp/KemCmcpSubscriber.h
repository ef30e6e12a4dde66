// KemCmcpServerSubscriber: the conference-server side of one CMCP subscription. The stack
// makes it for a subscribe without a peer dialog id while a subscriber listener is set.
// The built-in packages ("participant", "selectedParticipant", "mesh", any letter case)
// attach it to the server member of the same participant and conference, which then
// sends its notifies through it; any other package goes to the application's listener.
// A notify whose event text equals the last one sent is not sent again. Log category
// "KemCmcpServerSubscriber".
#pragma once

#include <cstdint>

#include "Cmcp/KemCmcpDialog.h"
#include "Cmcp/KemCmcpNotifyBuilder.h"
#include "Os/KemStringContainers.h"
#include "ProtocolStack/KemUri.h"

struct KemCmcpServerSubscriberOps;
struct KemCmcpServerSubscriberListener;

struct KemCmcpServerSubscriberHandle
{
    KemRefCountedInit* ref;
    const KemCmcpServerSubscriberOps* ops;
};

// Slots: 0 Notify, 1 Close.
struct KemCmcpServerSubscriberOps
{
    bool (*Notify)(KemCmcpServerSubscriberHandle* s, const char* resource, const char* eventText);
    void (*Close)(KemCmcpServerSubscriberHandle* s);
};

// Subscription codes and their replies: 0 accepted (200), 1 forbidden (403), 2 unknown
// package (470), 3 unknown resource (472), 4 failure (500), 5 bad request (400).
enum : uint32_t
{
    KemCmcpSubscribeAccepted = 0,
    KemCmcpSubscribeForbidden = 1,
    KemCmcpSubscribeUnknownPackage = 2,
    KemCmcpSubscribeUnknownResource = 3,
    KemCmcpSubscribeFailure = 4,
    KemCmcpSubscribeBadRequest = 5
};

// The application's callbacks for packages that are not built in (the object installed
// with KemCmcpSignalingStackSetSubscriberListener; its first word points to this table).
struct KemCmcpServerSubscriberListenerOps
{
    uint32_t (*OnSubscribe)(KemCmcpServerSubscriberListener* l, KemCmcpServerSubscriberHandle* s,
                            const KemUri* subscriber, const char* package, const KemVector_KemString* resources);
    void (*OnUnsubscribe)(KemCmcpServerSubscriberListener* l, KemCmcpServerSubscriberHandle* s,
                          const KemUri* subscriber, const char* package, const KemVector_KemString* resources);
};
struct KemCmcpServerSubscriberListener
{
    const KemCmcpServerSubscriberListenerOps* ops;
};

enum : uint32_t
{
    KemCmcpServerSubscriberNew = 0,
    KemCmcpServerSubscriberActive = 1,
    KemCmcpServerSubscriberClosed = 2
};

struct KemCmcpServerSubscriber
{
    KemMutex lock; // state, listener, the last notify
    KemRefCountedInit ref;
    KemCmcpServerSubscriberHandle handle;
    KemCmcpDialog dialog;
    KemUri subscriber; // valid when hasSubscriber
    bool hasSubscriber;
    KemString package;
    KemVector_KemString resources;
    uint32_t state;
    KemCmcpServerSubscriberListener* listener; // only for packages not built in
    KemCmcpNotifyFilter lastNotify;
    KemCmcpSignalingStack* stack;
    KemAllocator* allocator;
};

// The stack's maker for a new subscribe: a subscriber over remote in the table, with one
// reference for the caller; null on failure.
KemCmcpDialog* KemCmcpSignalingStackCreateServerSubscriber(KemCmcpSignalingStack* stack, KemRemoteEntity* remote);
// Sends notify {resource, package, eventText, eTag "minbbZvqf"} without response handler.
// False, nothing sent, when eventText equals the last event sent (WARNING "%s/%s: repeated
// notify: <%s>") or the command could not be sent.
bool KemCmcpServerSubscriberNotify(KemCmcpServerSubscriberHandle* s, const char* resource, const char* eventText);
// Closed; the first time also OnUnsubscribe (listener packages) and out of the table.
void KemCmcpServerSubscriberClose(KemCmcpServerSubscriberHandle* s);
void KemCmcpServerSubscriberAddReference(KemCmcpServerSubscriberHandle* s);
void KemCmcpServerSubscriberRelease(KemCmcpServerSubscriberHandle* s);
uint32_t KemCmcpServerSubscriberGetState(KemCmcpServerSubscriberHandle* s);

// The "KemCmcpServerSubscriber" log category.
int KemCmcpServerSubscriberGetLogCategory();
