// What the two halves of the session share (operations and sending in
// KemScipSessionDialog.cpp, received commands in KemScipSessionDialogReceive.cpp).
#pragma once

#include <cstddef>

#include "Os/KemLog.h"
#include "Signaling/KemScipSessionDialog.h"

namespace kem_scip_session
{
constexpr int32_t kOk = 200;
constexpr int32_t kMiscClientError = 400;
constexpr int32_t kProtocolViolation = 402;
constexpr int32_t kPermissionDenied = 403;
constexpr int32_t kUnknownDialog = 404;
constexpr int32_t kDialogTerminating = 405;
constexpr int32_t kInvalidState = 407;
constexpr int32_t kUpdateInProgress = 421;
constexpr int32_t kServerError = 500;
constexpr int32_t kShuttingDown = 502;
constexpr int32_t kNoCryptoSupport = 504;
constexpr int32_t kBusy = 520;
constexpr int32_t kGlare = 521;

int Category();

inline KemScipSession* FromDialog(KemScipDialog* dialog)
{
    return reinterpret_cast<KemScipSession*>(reinterpret_cast<char*>(dialog) -
                                             offsetof(KemScipSession, dialog));
}

// The values of "[%u/%u/%s]" and the peer's name.
uint32_t LocalNumber(KemScipSession* s);
uint32_t RemoteNumber(KemScipSession* s);
const char* Direction(KemScipSession* s);
const char* RemoteName(KemScipSession* s);
const char* StateName(uint32_t state);

// Calls f(listener) through the entry gate when the session still has a listener.
template <typename F> void CallListener(KemScipSession* s, F&& f)
{
    if (!KemSessionEntryGateEnter(&s->gate))
        return;
    KemMutexLock(&s->lock);
    KemScipSessionListener* l = s->listener;
    KemMutexUnlock(&s->lock);
    if (l && l->ops)
        f(l);
    KemSessionEntryGateLeave(&s->gate);
}

// Ends the session once (state 9), reporting to the owner when report is set, stops the
// refresher and leaves the stack's table. The caller must hold a reference when it still
// uses the session afterwards.
void DoTerminate(KemScipSession* s, uint32_t reason, bool report);
// SetLocalCapabilities after the copy: the sends the state calls for.
bool SendCapabilities(KemScipSession* s);
// Under the session lock: a command decided now is on its way.
void HoldSendLocked(KemScipSession* s);
// Without the lock, once that command left (or failed): the last one out sends a held terminate.
void ReleaseSend(KemScipSession* s);
// Sends the accept; on failure ends the session ("connection failure", reported).
bool SendAccept(KemScipSession* s);
// Starts the refresher unless the session ended meanwhile.
void StartRefresher(KemScipSession* s);
// A received description converted into out (constructed here), focus set. False, with
// ERROR "SessionCapabilities failed to construct", when it does not convert.
bool ConvertRemoteCapabilities(KemScipSession* s, const KemScelCapabilities* scel, uint8_t focus,
                               KemMediaCapabilities* out);
// Replaces the remote capabilities by converted (taken over). Under the session lock.
void StoreRemoteCapabilities(KemScipSession* s, KemMediaCapabilities* converted);
// Reason of a refused command: 403, 502, 520, other 4xx, anything else.
uint32_t ReasonForResult(int32_t result);
} // namespace kem_scip_session
