// KemCmcpSignalingStack: the conference-control engine of an endpoint. It owns a protocol
// stack of its own without sockets: every CMCP packet travels as the content of a SCIP
// genericCommand of protocol "CMCP" on a SCIP session (tunnel mode), so each remote entity
// of this stack rides on one session. The stack keeps the table of every CMCP dialog of the
// process (client memberships and subscriptions, server members and subscribers), numbers
// them from 1, routes each received command to its dialog by dialog id (or answers 404 /
// 501 for the dialogs it cannot make), collects one reply per command (atomic 2 and 3
// stop at the first failure) and sends the replies as the response. Documents of another
// CMCP version are logged and left unanswered.
//
// KemCmcpDialog is the record every CMCP dialog object embeds: its ids, the owner's
// reference header, its remote entity and its command processor.
//
// Wiring: the owner of the SCIP sessions hands the content of every "CMCP" generic command
// to KemCmcpSignalingStackProcessPacketFromTunnel (for example through
// KemScipSessionHostSetCmcpReceiver with KemCmcpSignalingStackCmcpReceiver).
//
// Threads: requests arrive on the SCIP loop's thread; commands are sent from any thread.
// The stack lock guards only the dialog table, the id counter and the listener handles;
// dialog callbacks, sends and destruction by the last reference run outside it. Log
// category "KemCmcpSignaling" ("CMCP Signaling Stack").
#pragma once

#include <cstdint>

#include "Cmcp/KemCmcpDocument.h"
#include "Os/KemMutex.h"
#include "Os/KemString.h"
#include "Os/KemUnordered.h"
#include "Os/KemVector.h"
#include "ProtocolStack/KemProtocolStack.h"
#include "ProtocolStack/KemRemoteEntity.h"
#include "ProtocolStack/KemTransaction.h"
#include "Os/KemRefCountedInit.h"
#include "Signaling/KemScipSessionDialog.h"

struct KemCmcpSignalingStack;
struct KemCmcpDialog;

// A dialog's command processing: (dialog, from text of the document, command, reply). The
// reply arrives with result 200 and the dialog ids; the dialog may change it.
struct KemCmcpDialogOps
{
    void (*ProcessCommand)(KemCmcpDialog* dialog, const char* from, const KemCmcpCommand* command,
                           KemCmcpReply* reply);
};

struct KemCmcpDialog
{
    uint32_t localId;         // this side's id, the key in the stack's table
    uint32_t remoteId;        // the peer's id; 0 until known (guarded by the stack lock)
    KemRefCountedInit* owner; // the dialog object's reference header
    KemRemoteEntity* remote;  // one reference held
    KemCmcpSignalingStack* stack;
    const KemCmcpDialogOps* ops;
};

// Stores the fields, remoteId 0, and takes a reference on remote. Returns dialog.
KemCmcpDialog* KemCmcpDialogConstruct(KemCmcpDialog* dialog, uint32_t localId, KemRefCountedInit* owner,
                                      KemRemoteEntity* remote, KemCmcpSignalingStack* stack,
                                      const KemCmcpDialogOps* ops);
// Drops the remote-entity reference.
void KemCmcpDialogDestruct(KemCmcpDialog* dialog);
// The peer's dialog id (0: not known yet), read under the stack lock.
uint32_t KemCmcpDialogGetRemoteId(KemCmcpDialog* dialog);
void KemCmcpDialogSetRemoteId(KemCmcpDialog* dialog, uint32_t remoteId);

// Makers of the server dialogs of a new conferenceJoin and subscribe (installed by the
// server-side objects). Each returns the new dialog, in the table, with one reference for
// the caller, or null.
typedef KemCmcpDialog* (*KemCmcpServerDialogFunc)(KemCmcpSignalingStack* stack, KemRemoteEntity* remote);

struct KemCmcpSignalingStack
{
    KemMutex lock;                            // dialogs, nextDialogId, the two listeners
    KemProtocolStack protocolStack;           // request handler: KemCmcpSignalingStackProcessRequest
    KemProtocolStackParams reliableParams;    // the tunnel's set: governs every CMCP transaction
    KemProtocolStackParams unreliableParams;  // constructed, unused
    KemUnordered_KemUint__KemVoidPtr dialogs; // local id -> KemCmcpDialog; one owner reference each
    uint32_t nextDialogId;                    // starts at 1
    void* memberListener;                     // null: a new conferenceJoin is answered 501
    void* subscriberListener;                 // null: a new subscribe is answered 501
    KemCmcpServerDialogFunc memberMaker;      // the server member's by default; null: 404
    KemCmcpServerDialogFunc subscriberMaker;  // the server subscriber's by default; null: 404
    KemVector_KemVoidPtr participants;        // server members filed by participant (one reference each)
    KemAllocator* allocator;
    KemAllocator* stringAllocator;
};

// Counted module start and stop: the protocol stack module, then the categories
// "KemCmcpSignaling" and "KemCmcpServerSubscriber". False when a step fails.
bool KemCmcpSignalingInitialize();
void KemCmcpSignalingUninitialize();
int KemCmcpSignalingGetLogCategory();

// A stopped stack whose transactions run their timers on timerManager. Null, everything
// undone, when a part cannot be made.
KemCmcpSignalingStack* KemCmcpSignalingStackConstruct(KemCmcpSignalingStack* stack, KemTimerManager* timerManager,
                                                      KemAllocator* allocator);
// Stops the protocol stack, drops the table's references and releases everything. Call it
// once no SCIP session carries a packet of this stack any more (stop the SCIP stacks first):
// the generic command of a packet still on its way reports its outcome to this stack's
// remote entity and transactions when it ends.
void KemCmcpSignalingStackDestruct(KemCmcpSignalingStack* stack);
// Start and stop of the protocol stack; start gives its result.
bool KemCmcpSignalingStackStart(KemCmcpSignalingStack* stack);
void KemCmcpSignalingStackStop(KemCmcpSignalingStack* stack);
// Registers the tunnel whose local URI is uri's text (the endpoint's first SCIP listener
// URI), with the reliable parameter set. False when memory runs out.
bool KemCmcpSignalingStackAddListener(KemCmcpSignalingStack* stack, const KemUri* uri);
// The same with the URI text.
bool KemCmcpSignalingStackAddListenerCStr(KemCmcpSignalingStack* stack, const char* uri);

// A packet text that arrived in a "CMCP" generic command of session; the packet's remote
// entity is found or made over a tunnel on that session.
void KemCmcpSignalingStackProcessPacketFromTunnel(KemCmcpSignalingStack* stack, KemScipSessionHandle* session,
                                                  const char* text);
// KemScipSessionCmcpFunc form of the above (context = the CMCP stack); content need not end
// in a NUL.
void KemCmcpSignalingStackCmcpReceiver(void* context, KemScipSessionHandle* session, const char* content,
                                       uint32_t length);

// The remote entity of a new client dialog over session, with a reference, or null: the
// session's peer URI plus ";tag=" and 16 hex digits, its local URI extended by a second,
// independent tag, so that two dialogs over one session keep apart.
KemRemoteEntity* KemCmcpSignalingStackCreateTaggedRemote(KemCmcpSignalingStack* stack,
                                                         KemScipSessionHandle* session);
// Appends ";tag=" and 8 random bytes as 16 uppercase hex digits. False when it cannot grow.
bool KemCmcpSignalingStackAppendTag(KemString* string);
// The session the tunnel of remote rides on (no reference), or null for another entity.
KemScipSessionHandle* KemCmcpSignalingStackGetSession(KemCmcpSignalingStack* stack, KemRemoteEntity* remote);

// Listener handles of the server side, stored under the lock (null clears).
void KemCmcpSignalingStackSetMemberListener(KemCmcpSignalingStack* stack, void* listener);
void KemCmcpSignalingStackSetSubscriberListener(KemCmcpSignalingStack* stack, void* listener);
void* KemCmcpSignalingStackGetMemberListenerHandle(KemCmcpSignalingStack* stack);
void* KemCmcpSignalingStackGetSubscriberListenerHandle(KemCmcpSignalingStack* stack);

// Replaces the makers of server dialogs (null: the command is answered 404 although a
// listener is set).
void KemCmcpSignalingStackSetServerDialogMakers(KemCmcpSignalingStack* stack, KemCmcpServerDialogFunc member,
                                                KemCmcpServerDialogFunc subscriber);

// ---- Dialog table (under the stack lock) ------------------------------------------------

uint32_t KemCmcpSignalingStackNextDialogId(KemCmcpSignalingStack* stack);
// Inserts dialog under its localId when that id is absent, taking a reference on its owner.
// False when the id is taken or memory runs out.
bool KemCmcpSignalingStackAddDialog(KemCmcpSignalingStack* stack, KemCmcpDialog* dialog);
// The dialog of id with a reference on its owner, or null.
KemCmcpDialog* KemCmcpSignalingStackFindDialog(KemCmcpSignalingStack* stack, uint32_t id);
// Erases id's entry and, outside the lock, drops the table's reference; nothing when absent.
void KemCmcpSignalingStackRemoveDialog(KemCmcpSignalingStack* stack, uint32_t id);
uint32_t KemCmcpSignalingStackGetDialogCount(KemCmcpSignalingStack* stack);

// ---- Sending and receiving --------------------------------------------------------------

// Sends count commands as one commands document (from = the remote's local URI without
// dialog tags, version 5, compact, no namespace) through remote; response is called once
// with the response or null. Returns the transaction handle, or null when nothing was sent
// (response not called).
KemTransaction* KemCmcpSignalingStackSendCommands_(KemCmcpSignalingStack* stack, KemRemoteEntity* remote,
                                                   const KemCmcpCommand* commands, uint32_t count,
                                                   KemTransactionCallback response, void* context);
// The same with an atomic attribute (0: none written).
KemTransaction* KemCmcpSignalingStackSendCommandsAtomic_(KemCmcpSignalingStack* stack, KemRemoteEntity* remote,
                                                         const KemCmcpCommand* commands, uint32_t count,
                                                         uint32_t atomic, KemTransactionCallback response,
                                                         void* context);
// The protocol stack's request handler (installed by construct; userData = the stack).
void KemCmcpSignalingStackProcessRequest(KemProtocolStack* protocolStack, KemRemoteEntity* remote,
                                         KemTransaction* transaction, const KemRequest* request, void* userData);
// Answers one parsed commands document (version check, routing, replies); takes over the
// transaction reference.
void KemCmcpSignalingStackProcessCommands(const KemCmcpCommands* commands, KemCmcpSignalingStack* stack,
                                          KemRemoteEntity* remote, KemTransaction* transaction);
// Routes one command and appends its reply to replies; true when that reply is 200.
bool KemCmcpSignalingStackProcessCommand(KemCmcpSignalingStack* stack, const char* from, KemRemoteEntity* remote,
                                         const KemCmcpCommand* command, KemVector_KemCmcpReply* replies);

// INFO lines per command ("%s Request %u <%s>") and per reply ("%s Response %u <%s>: %s",
// ERROR when not 2xx; a versionMismatch logs "Version mismatch: Local = %u, %s = %u").
void KemCmcpSignalingStackLogCommands_(const KemCmcpCommands* commands, uint32_t requestNumber, bool sending);
void KemCmcpSignalingStackLogReplies_(const KemCmcpReplies* replies, uint32_t requestNumber, uint32_t commandKind,
                                      bool sending);
// The element name of a command body kind ("conferenceJoin"), or "Unknown enum".
const char* KemCmcpCommandKindElementName(uint32_t kind);
