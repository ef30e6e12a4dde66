// AppLogicDirectCall: direct (point-to-point) calls, which the manager sets up. Outgoing: the
// portal is asked to call a contact, the wait-calling thread ("AppLogicWaitCallingThread",
// 30 s) waits for the manager's calling indication, then the calling thread
// ("AppLogicCallingThread", 35 s) sends one CALL_PROGRESS a second until the manager joins
// both ends (JoinConf) or reports a reject. Incoming: the manager's invite rings (OUT 1300)
// until the user answers (IN 300) or declines (IN 301), the manager cancels, or the answering
// thread ("AppLogicAnsweringThread") runs out the invite's ring time-out; after an answer the
// manager's JoinConf joins the call.
//
// Everything here runs on the event thread unless it says otherwise. The three threads only
// sleep in 1 s passes (AppLogicSleep, which tests replace), read the call state and their
// running flag, send progress OUT events and post one internal event (6, 8 or 30); every
// state change happens on the event thread. A running flag cleared by the event thread ends
// its thread at its next pass.
#pragma once

#include <atomic>
#include <cstdint>

#include "Os/KemThread.h"
#include "Os/KemTimer.h"

struct AppLogic;
struct AppEmcpEndpointInviteRequest;
struct AppEmcpEndpointCallingRequest;
struct AppEmcpEndpointRejectRequest;
struct AppEmcpEndpointCancelRequest;

// Passes of 1 s of the wait-calling and calling threads.
#define APP_DIRECT_CALL_WAIT_CALLING_PASSES 30
#define APP_DIRECT_CALL_CALLING_PASSES 35
// Steps announced by OUT 800 CALLING.
#define APP_DIRECT_CALL_PROGRESS_STEPS 31
// Invites that wait for a leave or cleanup to end at one time, and their re-posts each.
#define APP_DIRECT_CALL_DEFERRED_INVITES 4
#define APP_DIRECT_CALL_INVITE_REPOST_LIMIT 60

// Answer codes reported to the manager.
enum AppDirectCallAnswer
{
    APP_DIRECT_CALL_ANSWER_BUSY = 1,
    APP_DIRECT_CALL_ANSWER_ACCEPTED = 2,
    APP_DIRECT_CALL_ANSWER_DECLINED = 3,
    APP_DIRECT_CALL_ANSWER_NOT_ANSWERED = 4,
};

// An invite waiting for its 100 ms re-post while a leave or cleanup ends.
struct AppLogicDeferredInvite
{
    AppLogic* logic;
    KemTimer timer;
    AppEmcpEndpointInviteRequest* record; // null: slot free (under the call's callbackLock)
    bool timerBuilt;
};

// One waiting thread: built (event thread only: a thread to join and destroy), running, and
// the generation of its start, which its end event carries so that the end of a thread
// already replaced is recognised and ignored. A thread asked to stop is joined later (its end
// event, its next start or the client stop), so the event thread never waits out a pass.
struct AppLogicDirectCallThread
{
    KemThread thread{};
    bool built = false;
    std::atomic<uint8_t> running{0};
    std::atomic<uint8_t> exited{1}; // the body returned (a join then does not wait)
    uint32_t generation = 0;        // written before the start, read by the thread
};

// The direct-call block of the call (AppLogic::call.direct).
struct AppLogicDirectCall
{
    AppLogicDirectCallThread waitCalling;
    AppLogicDirectCallThread calling;
    AppLogicDirectCallThread answering;
    std::atomic<uint32_t> answerTimeoutSeconds{0};
    AppLogicDeferredInvite deferred[APP_DIRECT_CALL_DEFERRED_INVITES]{};
    int32_t inviteRepostCount = 0;
};

// The invite source: "Conf:" then a name is a conference invite (flag 0), "Call:" then a name
// or a text with neither prefix a point-to-point call (flag 1, the whole text the name, after
// a warning). Blanks after the prefix are skipped; the name is cut to nameCapacity - 1 bytes
// and at most 128. Any thread.
void ParseInviteSource(const char* source, uint8_t* pointToPoint, char* name, uint32_t nameCapacity);

// Manager events 10-13 with the record (null logs and does nothing else); every record goes
// back to the manager client, at once or, for an invite during a leave, after its re-posts.
void EmcpInvite(AppLogic* logic, AppEmcpEndpointInviteRequest* record);
void EmcpCalling(AppLogic* logic, AppEmcpEndpointCallingRequest* record);
void EmcpReject(AppEmcpEndpointRejectRequest* record, AppLogic* logic);
void EmcpCancel(AppEmcpEndpointCancelRequest* record, AppLogic* logic);
// IN 300 ANSWER and IN 301 DECLINE: only while ringing.
void EmcpAnswer(AppLogic* logic);
void EmcpDecline(AppLogic* logic);

// IDLE to WAIT_CALLING and the wait-calling thread, after a portal request that starts a call
// (types 5, 18, 19) was sent; nothing in another state.
void EnterWaitCalling(AppLogic* logic);
// Posts internal event 31: the portal's direct call failed. Any thread.
void AppLogicSendEventDirectCallFailedReport(AppLogic* logic);

// The threads; false (logged) when the thread cannot be made or started.
bool StartWaitCalling(AppLogic* logic);
bool StartCalling(AppLogic* logic);
// The answering thread with the ring's time-out in seconds (stored after the last ring's
// thread ended).
bool StartAnswer(AppLogic* logic, uint32_t seconds);
// Clears the calling thread's running flag (it ends at its next pass).
void StopCalling(AppLogic* logic);
// Cancel and sign-out while waiting for the calling indication: the wait-calling thread
// joined, and the call back to IDLE with OUT 802 (a wait left in WAIT_CALLING would take the
// manager's later indication as a call the user still wants).
void StopWaitCalling(AppLogic* logic);
// Sign-out while ringing: the answering thread's flag cleared and the thread joined.
void StopAnswering(AppLogic* logic);

// Dispatch from the event thread; false when the number is not a direct call's.
bool AppLogicDirectCallOnEmcpEvent(AppLogic* logic, uint32_t event, const void* payload, uint32_t size);
bool AppLogicDirectCallOnInternalEvent(AppLogic* logic, uint32_t event, const void* payload, uint32_t size);

// Client stop (after the event thread ended): ends and joins the three threads and stops the
// invites' re-post timers. Destruct: gives deferred invites back and frees their timers.
void AppLogicDirectCallStop(AppLogic* logic);
void AppLogicDirectCallDestruct(AppLogic* logic);
