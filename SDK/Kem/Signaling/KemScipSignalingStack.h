// KemScipSignalingStack: the endpoint's SCIP engine. It owns a protocol stack configured
// with the SCIP parameter sets (reliable for stream transports, unreliable otherwise, both
// sending at once instead of batching) and the table of active dialogs. Outgoing, it turns
// SCIP commands into a commands document and sends it as the body of a request; incoming,
// it parses each request's commands document, checks the SCIP version (another version
// gets no response at all), routes every command by its dialog id to its dialog, collects
// exactly one reply per command (an atomic document of kind 2 or 3 stops at the first
// command that fails) and sends the replies document as the response.
//
// Routing without a dialog: a command addressed to a dialog number that is not in the
// table is answered 404 ("Unknown dialog"); a command whose body this side does not know,
// and a subscribe or publish while no listener for it is set, 501 ("Not implemented"); a
// sessionInitiate without dialog is answered by the incoming-session function when one is
// installed, else 501.
//
// Requests arrive on the signalling loop's thread; the other operations are called from
// the application's threads. The dialog lock and the listener lock are never held
// together, nor while a dialog processes a command. Log categories "KemScipSignaling"
// and "KemScipSessionDialog"; document texts go to the log at SENT and RECEIVED, masked.
#pragma once

#include <atomic>
#include <cstdint>

#include "Os/KemMutex.h"
#include "Os/KemRefCountedInit.h"
#include "Os/KemStringContainers.h"
#include "Os/KemUnordered.h"
#include "ProtocolStack/KemProtocolStack.h"
#include "ProtocolStack/KemRemoteEntity.h"
#include "ProtocolStack/KemUri.h"
#include "Signaling/KemScip.h"

struct KemScipSignalingStack;
struct KemScipDialogEntry;

// A dialog's command processing: (entry, from text of the document, command, reply). The
// reply arrives pre-filled with 200 and the dialog ids; the dialog may change it.
typedef void (*KemScipDialogProcessFunc)(KemScipDialogEntry* entry, const char* from, const KemScipCommand* command,
                                         KemScipReply* reply);
// Called when the last reference of the entry goes.
typedef void (*KemScipDialogDestroyFunc)(KemScipDialogEntry* entry);

// The part of every dialog object the stack knows.
struct KemScipDialogEntry
{
    uint32_t localNumber;           // this side's dialog number, given by the stack
    uint32_t peerNumber;            // the peer's dialog number, 0 until known
    KemRefCountedInit ref;          // destroy runs when the last reference goes
    KemScipDialogProcessFunc process;
    KemScipDialogDestroyFunc destroy;
};

// Readies entry with one reference, both numbers 0, and the two functions (destroy may be
// null: nothing runs at the last reference).
void KemScipDialogEntryConstruct(KemScipDialogEntry* entry, KemScipDialogProcessFunc process,
                                 KemScipDialogDestroyFunc destroy);

// Makes the dialog of an incoming sessionInitiate (one reference for the caller), or null
// when it cannot: (stack, remote entity, command, user data).
typedef KemScipDialogEntry* (*KemScipIncomingSessionFunc)(KemScipSignalingStack* stack, KemRemoteEntity* remote,
                                                          const KemScipCommand* command, void* userData);

struct KemScipSignalingStack
{
    KemMutex dialogLock;   // the dialog table and the next dialog number
    KemMutex listenerLock; // the listeners
    KemProtocolStack protocolStack; // request handler: KemScipSignalingStackProcessRequest
    KemProtocolStackParams reliableParams;
    KemProtocolStackParams unreliableParams;
    int32_t listenerPrecedence; // -1: none
    KemVector_KemUri listenerAddresses; // the SCIP URIs listened on, in the order added
    KemUnordered_KemUint__KemVoidPtr dialogs; // local dialog number -> KemScipDialogEntry
    uint32_t nextDialogNumber;  // starts at 1
    void* subscriptionListener; // null until set
    void* publicationListener;
    KemScipIncomingSessionFunc incomingSession;
    void* incomingSessionData;
    KemTimerManager* timerManager;
    KemAllocator* allocator;
};

// Counted module start and stop: utilities, operating-system layer, transports, the
// protocol stack module, then the categories "KemScipSignaling" and "KemScipSessionDialog".
bool KemScipSignalingInitialize();
void KemScipSignalingUninitialize();
int KemScipSignalingGetLogCategory();

// A stopped stack whose timers run on timerManager. Null (everything released) when a part
// cannot be made.
KemScipSignalingStack* KemScipSignalingStackConstruct(KemScipSignalingStack* stack, KemTimerManager* timerManager,
                                                      KemAllocator* allocator);
// Stops the protocol stack and releases everything; dialogs still in the table lose the
// table's reference.
void KemScipSignalingStackDestruct(KemScipSignalingStack* stack);
// The precedence given to listening sockets added later (-1: none).
void KemScipSignalingStackSetListenerPrecedence(KemScipSignalingStack* stack, int32_t value);
// Listens on localAddress for uri (scheme "scip"): its transport is registered with the
// reliable parameter set when it is reliable, else the unreliable one. A port 0 in uri is
// replaced by the port the socket got. False while running, and when the socket cannot be
// made (ERROR "Could not bind to SCIP signaling address %s. (Port in use?)").
bool KemScipSignalingStackAddListener(KemScipSignalingStack* stack, const KemUri* uri,
                                      const KemTransportAddress* localAddress);
// Starts and stops the protocol stack; start is false when it does not start. Stop fails
// every pending transaction (each callback runs once) and returns.
bool KemScipSignalingStackStart(KemScipSignalingStack* stack);
void KemScipSignalingStackStop(KemScipSignalingStack* stack);
// Appends copies of the listener URIs to uris; false when memory runs out.
bool KemScipSignalingStackGetListenerAddresses(KemScipSignalingStack* stack, KemVector_KemUri* uris);
// Listeners whose presence decides whether incoming subscribes and publishes are taken.
void KemScipSignalingStackSetSubscriptionListener(KemScipSignalingStack* stack, void* listener);
void KemScipSignalingStackSetPublicationListener(KemScipSignalingStack* stack, void* listener);
// Installs the maker of dialogs for incoming sessionInitiates (null: answered 501).
void KemScipSignalingStackSetIncomingSession(KemScipSignalingStack* stack, KemScipIncomingSessionFunc make,
                                             void* userData);

// The remote entity of a SCIP URI, with a reference, or null: the scheme must be exactly
// "scip" (ERROR "Invalid URI. Not SCIP"), the parameter "transport" present (ERROR "URI
// does not specify a transport") and registered (ERROR "No transport registered for %s").
// The key is the URI's text without its user part; the address is peerAddress, or the
// URI's host and port.
KemRemoteEntity* KemScipSignalingStackGetRemoteByUri(const KemTransportAddress* peerAddress, const KemUri* uri,
                                                     KemScipSignalingStack* stack);
// Sends count commands as one commands document (from, version 1, compact, no namespace)
// through remote; response gets the response (or null) exactly once. Returns the
// transaction handle, or null when nothing was sent (and response is not called).
KemTransaction* KemScipSignalingStackSendCommands_(KemScipSignalingStack* stack, const char* from,
                                                   KemRemoteEntity* remote, const KemScipCommand* commands,
                                                   uint32_t count, KemTransactionCallback response,
                                                   void* responseData);
// The same with an atomic attribute (0 to 3).
KemTransaction* KemScipSignalingStackSendCommandsAtomic_(KemScipSignalingStack* stack, const char* from,
                                                         KemRemoteEntity* remote, const KemScipCommand* commands,
                                                         uint32_t count, uint32_t atomic,
                                                         KemTransactionCallback response, void* responseData);

// The protocol stack's request handler (installed by construct).
void KemScipSignalingStackProcessRequest(KemProtocolStack* protocolStack, KemRemoteEntity* remote,
                                         KemTransaction* transaction, const KemRequest* request, void* stack);
// Answers one commands document received from remote on transaction (version check,
// routing, replies). Takes over the transaction reference.
void KemScipSignalingStackProcessCommands(KemScipSignalingStack* stack, KemRemoteEntity* remote,
                                          KemTransaction* transaction, const KemScipCommands* commands);

// Dialog table. Add gives the entry the next local number and takes a reference for the
// table; false (nothing changed) when the number is taken or memory runs out.
bool KemScipSignalingStackAddDialog(KemScipSignalingStack* stack, KemScipDialogEntry* entry);
// Removes the dialog of that number and drops the table's reference; nothing for an
// unknown number.
void KemScipSignalingStackRemoveDialog(KemScipSignalingStack* stack, uint32_t localNumber);
// The dialog of that number with a reference, or null.
KemScipDialogEntry* KemScipSignalingStackFindDialog(KemScipSignalingStack* stack, uint32_t localNumber);
void KemScipDialogEntryAddReference(KemScipDialogEntry* entry);
void KemScipDialogEntryRemoveReference(KemScipDialogEntry* entry);

// Log lines of commands and replies documents ("--->" sent, "<---" received).
void KemScipSignalingStackLogCommands_(const KemScipCommands* commands, uint32_t transactionId, bool sent);
void KemScipSignalingStackLogReplies_(const KemScipReplies* replies, uint32_t transactionId, uint32_t commandKind,
                                      bool sent);
