// KemScipDialog: the common base of every SCIP dialog (sessions, subscriptions,
// publications). It holds the pair of dialog numbers that name the dialog at both ends,
// sends the dialog's commands through the SCIP signalling stack and hands each response
// back to the callback of the command that caused it, and carries the refresher that
// keeps a session alive: a timer that re-sends a stored refresh command at half the
// refresh interval unless the peer has shown signs of life, and a watchdog that gives the
// dialog up when a whole watchdog period passed without any.
//
// The dialog starts with the stack's view of it (KemScipDialogEntry): the stack's table
// keys it by the local number and routes received commands to the dialog callbacks. The
// entry's references are the table's and the stack's lookups; while it has any, it holds
// one reference on the owner's header, so the owner lives as long as the table, a lookup
// or a command in flight needs it.
//
// Threads: commands are sent from any thread; responses arrive on the stack's receive
// thread or a transaction time-out; refresh and watchdog run on the stack's timer manager.
// Log category "KemScipSignaling".
#pragma once

#include <cstdint>

#include "Os/KemMutex.h"
#include "Os/KemString.h"
#include "Os/KemTimer.h"
#include "Os/KemRefCountedInit.h"
#include "Signaling/KemScip.h"
#include "Signaling/KemScipSignalingStack.h"

struct KemScipDialog;

// What a command's sender learns: (dialog, first reply of the response or null, the
// transaction, noResponse: true when no response came at all, false when one came without
// a usable reply, user data).
typedef void (*KemScipDialogResponseFunc)(KemScipDialog* dialog, const KemScipReply* reply,
                                          KemTransaction* transaction, bool noResponse, void* userData);
// A command received on the dialog: (dialog, from of the commands document, command,
// reply pre-filled with 200 and the dialog ids).
typedef void (*KemScipDialogCommandFunc)(KemScipDialog* dialog, const char* from,
                                         const KemScipCommand* command, KemScipReply* reply);
// The refresher gave up: (dialog, remote entity). Called at most once per running period,
// after the refresher stopped.
typedef void (*KemScipDialogRefreshFailedFunc)(KemScipDialog* dialog, KemRemoteEntity* remote);

// The owner's table; its first entry processes received commands.
struct KemScipDialogCallbacks
{
    KemScipDialogCommandFunc processCommand;
};

// Periods: the watchdog ticks every 30 s; the refresh timer fires at half the interval.
#define KEM_SCIP_DIALOG_WATCHDOG_PERIOD (30 * KEM_TIME_NS_PER_S)

struct KemScipDialogRefresher
{
    uint32_t interval; // seconds; 0 while not running
    KemTimer refreshTimer;
    KemTimer watchdogTimer;
    uint8_t running;
    uint8_t traffic;  // a sign of life since the last watchdog tick (also a refresh's 200)
    uint8_t suppress; // a sign of life from the peer since the last tick: skip refreshes
    KemScipDialog* dialog;
    KemScipDialogRefreshFailedFunc failure;
    KemScipCommandBody* refreshCommand; // owned; allocated on first installation
    KemMutex lock;                      // interval, flags, refreshCommand, refreshesSent
    KemAllocator* allocator;
    uint32_t refreshesSent; // refresh commands handed to the stack (diagnostics)
};

struct KemScipDialog
{
    KemScipDialogEntry entry; // local and remote dialog numbers, the stack's references
    KemRefCountedInit* owner; // one reference per command in flight
    KemRemoteEntity* remote;  // one reference held
    KemScipSignalingStack* stack;
    const KemScipDialogCallbacks* callbacks; // or null
    KemScipDialogRefresher refresher;
    KemString fromUri; // "from" of the documents this dialog sends when not empty
};

// A dialog of owner toward remote (a reference on it is taken), not yet in the stack's
// table: remote number 0, entry with one reference (the caller's; drop it with
// KemScipDialogEntryRemoveReference once the dialog is in the table, or to abandon it,
// which releases the owner reference the entry holds). The owner's count must include one
// reference for the entry. Null when the timers or the lock cannot be made (nothing held).
KemScipDialog* KemScipDialogConstruct(KemScipDialog* dialog, KemRefCountedInit* owner,
                                      KemRemoteEntity* remote, KemScipSignalingStack* stack,
                                      const KemScipDialogCallbacks* callbacks);
// Stops and destroys both timers, the refresh command and the from-URI; drops the remote
// entity. Called by the owner's destroy function.
void KemScipDialogDestruct(KemScipDialog* dialog);

// Puts the dialog into the stack's table, which gives it its local number. False when the
// table refuses it.
bool KemScipDialogAddToStack(KemScipDialog* dialog);
// Takes the dialog out of the stack's table (dropping the table's reference).
void KemScipDialogRemoveFromStack(KemScipDialog* dialog);

uint32_t KemScipDialogGetLocalNumber(const KemScipDialog* dialog);
// The peer's number, 0 while unknown. Read and written under the stack's dialog lock,
// which the stack also uses when it learns the number from a received command.
uint32_t KemScipDialogGetRemoteNumber(KemScipDialog* dialog);
void KemScipDialogSetRemoteNumber(KemScipDialog* dialog, uint32_t number);
// The from-URI of later documents (empty: the remote entity's local name). False when
// memory runs out (unchanged then).
bool KemScipDialogSetFromUri(KemScipDialog* dialog, const char* uri);

// Sends body as a command of this dialog. Without a remote number only a sessionInitiate,
// subscribe or publish goes out (else ERROR "%s missing remote dialog ID"). response (may
// be null) is called exactly once with the outcome when a transaction is returned, and
// never when null is returned (not sent).
KemTransaction* KemScipDialogSendCommand(KemScipDialog* dialog, const KemScipCommandBody* body,
                                         KemScipDialogResponseFunc response, void* userData);

// Installs a copy of the refresh command and the failure callback. A sessionInitiate goes
// out with expires set to the running interval. False when the copy cannot be made.
bool KemScipDialogSetRefreshCommand(KemScipDialog* dialog, const KemScipCommandBody* command,
                                    KemScipDialogRefreshFailedFunc failure);
// Starts the refresher with interval seconds (not 0): refresh timer at interval / 2,
// watchdog at 30 s. Nothing changes when it runs already. False for an interval of 0.
bool KemScipDialogStartRefresher(KemScipDialog* dialog, uint32_t interval);
// Stops the refresher and both timers (waiting for a callback running on another thread).
void KemScipDialogStopRefresher(KemScipDialog* dialog);
// A sign of life from the peer: traffic and suppress set.
void KemScipDialogMarkTraffic(KemScipDialog* dialog);
bool KemScipDialogIsRefresherRunning(KemScipDialog* dialog);
uint32_t KemScipDialogGetRefreshesSent(KemScipDialog* dialog);

// The name of a command body kind without its "KEMSCIPCOMMANDBODY_" prefix.
const char* KemScipDialogKindName(uint32_t kind);
