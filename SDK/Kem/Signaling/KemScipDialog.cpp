// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "Signaling/KemScipDialog.h"

#include <cstring>
#include <new>

#include "Os/KemAssert.h"
#include "Os/KemLog.h"
#include "ProtocolStack/KemPacketEnvelope.h"
#include "ProtocolStack/KemProtocolResult.h"

namespace
{
constexpr int32_t kResultOk = 200;

int Category()
{
    return KemScipSignalingGetLogCategory();
}

// One command in flight: who sent it and who hears of its response.
struct RequestRecord
{
    KemScipDialog* dialog;
    uint32_t kind;
    KemScipDialogResponseFunc callback;
    void* userData;
};

KemScipDialog* FromEntry(KemScipDialogEntry* entry)
{
    // The entry is the dialog's first member.
    return reinterpret_cast<KemScipDialog*>(entry);
}

void EntryProcess(KemScipDialogEntry* entry, const char* from, const KemScipCommand* command,
                  KemScipReply* reply)
{
    KemScipDialog* dialog = FromEntry(entry);
    if (dialog->callbacks && dialog->callbacks->processCommand)
        dialog->callbacks->processCommand(dialog, from, command, reply);
}

// The entry's last reference went: it no longer keeps the owner.
void EntryDestroy(KemScipDialogEntry* entry)
{
    KemRefCountedInitRelease(FromEntry(entry)->owner);
}

void StopTimers(KemScipDialogRefresher* r)
{
    KemTimerStop(&r->watchdogTimer);
    KemTimerStop(&r->refreshTimer);
}

void Fail(KemScipDialogRefresher* r)
{
    KemScipDialog* dialog = r->dialog;
    KemScipDialogRefreshFailedFunc failure = r->failure;
    // Last action: the failure may end the owner, and the dialog with it.
    if (failure)
        failure(dialog, dialog->remote);
}

bool Refresh(KemScipDialogRefresher* r, bool send);

void RefresherProcessResponse(KemScipDialog* dialog, const KemScipReply* reply, KemTransaction*, bool, void*)
{
    if (!reply)
        return; // the watchdog decides
    KemScipDialogRefresher* r = &dialog->refresher;
    if (reply->result == kResultOk)
    {
        KemMutexLock(&r->lock);
        r->traffic = 1;
        KemMutexUnlock(&r->lock);
        return;
    }
    KEM_LOG_ERROR(Category(), "Terminating session on Refresh NACK (%s)",
                  KemProtocolResultToString(reply->result));
    KemMutexLock(&r->lock);
    const bool wasRunning = r->running != 0;
    r->interval = 0;
    r->running = 0;
    KemMutexUnlock(&r->lock);
    StopTimers(r);
    // A refresher already stopped (by its owner or an earlier failure) reports nothing more.
    if (wasRunning)
        Fail(r);
}

bool Refresh(KemScipDialogRefresher* r, bool send)
{
    KemMutexLock(&r->lock);
    const KemTime period = (KemTime)r->interval * KEM_TIME_NS_PER_S / 2;
    if (!r->running || !r->refreshCommand)
    {
        KemMutexUnlock(&r->lock);
        return false;
    }
    if (send)
    {
        if (r->refreshCommand->kind == KEMSCIPCOMMANDBODY_sessionInitiate)
            KemScipSessionInitiateSetExpires(&r->refreshCommand->value.sessionInitiate, r->interval);
        // Sent under the lock: a stop takes the lock, so no refresh leaves after it.
        KemTransaction* t =
            KemScipDialogSendCommand(r->dialog, r->refreshCommand, &RefresherProcessResponse, r);
        if (!t)
        {
            KEM_LOG_ERROR(Category(), "Terminating session on Refresh send failure");
            r->interval = 0;
            r->running = 0;
            KemMutexUnlock(&r->lock);
            StopTimers(r);
            Fail(r);
            return true;
        }
        ++r->refreshesSent;
    }
    KemMutexUnlock(&r->lock);
    if (period <= 0)
        KemAssertFail("timeOut", __func__, __FILE__, __LINE__);
    KemTimerStop(&r->refreshTimer);
    KemTimerStart(&r->refreshTimer, period);
    return true;
}

void RefreshTimerExpired(KemTimer*, void* data)
{
    KemScipDialogRefresher* r = static_cast<KemScipDialogRefresher*>(data);
    KemMutexLock(&r->lock);
    const bool running = r->running != 0;
    const bool suppress = r->suppress != 0;
    KemMutexUnlock(&r->lock);
    if (running)
        Refresh(r, !suppress);
}

void WatchdogExpired(KemTimer* timer, void* data)
{
    KemScipDialogRefresher* r = static_cast<KemScipDialogRefresher*>(data);
    KemMutexLock(&r->lock);
    if (!r->running)
    {
        KemMutexUnlock(&r->lock);
        return;
    }
    if (r->traffic)
    {
        r->traffic = 0;
        r->suppress = 0;
        KemTimerStart(timer, KEM_SCIP_DIALOG_WATCHDOG_PERIOD);
        KemMutexUnlock(&r->lock);
        return;
    }
    KEM_LOG_ERROR(Category(), "Terminating session on watchdog expiry");
    r->interval = 0;
    r->running = 0;
    KemMutexUnlock(&r->lock);
    StopTimers(r);
    Fail(r);
}

void ReleaseRecord(RequestRecord* record, KemAllocator* a)
{
    KemRefCountedInit* owner = record->dialog->owner;
    KemAllocatorDeallocate(a, record, sizeof *record);
    KemRefCountedInitRelease(owner);
}

void ProcessResponse(KemTransaction* transaction, const KemResponse* response, void* userData)
{
    RequestRecord* record = static_cast<RequestRecord*>(userData);
    KemScipDialog* dialog = record->dialog;
    KemAllocator* a = dialog->stack->allocator;
    const int category = Category();
    // Always read: every reply is a sign of life for the refresher, whatever the log wants.
    {
        const uint32_t id = KemTransactionGetId(transaction);
        const char* body = response ? KemResponseGetBodyCStr(response) : nullptr;
        KemScipReplies* replies = body && *body ? KemScipRepliesParseCStr(body, a) : nullptr;
        const KemVector_KemScipReply* list =
            replies ? KemScipRepliesContentGetReply(&replies->content) : nullptr;
        if (list && list->begin != list->end)
        {
            KemScipDialogMarkTraffic(dialog);
            KemScipSignalingStackLogReplies_(replies, id, record->kind, false);
            if (record->callback)
                record->callback(dialog, list->begin, transaction, false, record->userData);
        }
        else
        {
            KEM_LOG_ERROR(category, "%s response received for %s. (Request %u)", response ? "Bogus" : "No",
                          KemScipDialogKindName(record->kind), id);
            if (record->callback)
                record->callback(dialog, nullptr, transaction, response == nullptr, record->userData);
        }
        if (replies)
            KemScipRepliesDelete(replies);
    }
    ReleaseRecord(record, a);
}
} // namespace

const char* KemScipDialogKindName(uint32_t kind)
{
    static const char kPrefix[] = "KEMSCIPCOMMANDBODY_";
    const char* name = KemScipCommandBodyKindToString(kind);
    return strncmp(name, kPrefix, sizeof kPrefix - 1) == 0 ? name + sizeof kPrefix - 1 : name;
}

KemScipDialog* KemScipDialogConstruct(KemScipDialog* dialog, KemRefCountedInit* owner,
                                      KemRemoteEntity* remote, KemScipSignalingStack* stack,
                                      const KemScipDialogCallbacks* callbacks)
{
    KemScipDialogEntryConstruct(&dialog->entry, &EntryProcess, &EntryDestroy);
    dialog->owner = owner;
    dialog->remote = remote;
    dialog->stack = stack;
    dialog->callbacks = callbacks;
    KemScipDialogRefresher* r = &dialog->refresher;
    memset(&r->refreshTimer, 0, sizeof r->refreshTimer);
    memset(&r->watchdogTimer, 0, sizeof r->watchdogTimer);
    r->interval = 0;
    r->running = 0;
    r->traffic = 0;
    r->suppress = 0;
    r->dialog = dialog;
    r->failure = nullptr;
    r->refreshCommand = nullptr;
    r->allocator = stack->allocator;
    r->refreshesSent = 0;
    if (!KemMutexConstruct(&r->lock))
        return nullptr;
    if (!KemTimerConstruct(&r->refreshTimer, &RefreshTimerExpired, r, stack->timerManager))
    {
        KemMutexDestruct(&r->lock);
        return nullptr;
    }
    if (!KemTimerConstruct(&r->watchdogTimer, &WatchdogExpired, r, stack->timerManager))
    {
        KemTimerDestruct(&r->refreshTimer);
        KemMutexDestruct(&r->lock);
        return nullptr;
    }
    KemStringConstructDefault(&dialog->fromUri, stack->allocator);
    KemRemoteEntityAddReference(remote);
    return dialog;
}

void KemScipDialogDestruct(KemScipDialog* dialog)
{
    KemScipDialogRefresher* r = &dialog->refresher;
    KemStringDestruct(&dialog->fromUri);
    KemTimerDestruct(&r->watchdogTimer);
    KemTimerDestruct(&r->refreshTimer);
    KemMutexDestruct(&r->lock);
    if (r->refreshCommand)
    {
        KemScipCommandBodyDestruct(r->refreshCommand);
        KemAllocatorDeallocate(r->allocator, r->refreshCommand, sizeof *r->refreshCommand);
        r->refreshCommand = nullptr;
    }
    KemRemoteEntityRemoveReference(dialog->remote);
    dialog->remote = nullptr;
}

bool KemScipDialogAddToStack(KemScipDialog* dialog)
{
    return KemScipSignalingStackAddDialog(dialog->stack, &dialog->entry);
}

void KemScipDialogRemoveFromStack(KemScipDialog* dialog)
{
    KemScipSignalingStackRemoveDialog(dialog->stack, dialog->entry.localNumber);
}

uint32_t KemScipDialogGetLocalNumber(const KemScipDialog* dialog)
{
    return dialog->entry.localNumber;
}

uint32_t KemScipDialogGetRemoteNumber(KemScipDialog* dialog)
{
    KemMutexLock(&dialog->stack->dialogLock);
    const uint32_t n = dialog->entry.peerNumber;
    KemMutexUnlock(&dialog->stack->dialogLock);
    return n;
}

void KemScipDialogSetRemoteNumber(KemScipDialog* dialog, uint32_t number)
{
    KemMutexLock(&dialog->stack->dialogLock);
    dialog->entry.peerNumber = number;
    KemMutexUnlock(&dialog->stack->dialogLock);
}

bool KemScipDialogSetFromUri(KemScipDialog* dialog, const char* uri)
{
    return KemStringAssignCStr(&dialog->fromUri, uri ? uri : "") != nullptr;
}

KemTransaction* KemScipDialogSendCommand(KemScipDialog* dialog, const KemScipCommandBody* body,
                                         KemScipDialogResponseFunc response, void* userData)
{
    KemAllocator* a = dialog->stack->allocator;
    const char* from = dialog->fromUri.length != 0 ? KemStringGetCStr(&dialog->fromUri)
                                                   : KemRemoteEntityGetLocalName(dialog->remote);
    const uint32_t remoteNumber = KemScipDialogGetRemoteNumber(dialog);
    const uint32_t kind = body->kind;
    if (remoteNumber == 0 && kind != KEMSCIPCOMMANDBODY_sessionInitiate &&
        kind != KEMSCIPCOMMANDBODY_subscribe && kind != KEMSCIPCOMMANDBODY_publish)
    {
        KEM_LOG_ERROR(Category(), "%s missing remote dialog ID", KemScipDialogKindName(kind));
        return nullptr;
    }
    KemProtocolDialogId id;
    KemProtocolDialogIdConstruct(&id, dialog->entry.localNumber, a);
    if (remoteNumber != 0)
        KemProtocolDialogIdSetRemote(&id, remoteNumber);
    KemScipCommand command;
    if (!KemScipCommandConstruct(&command, &id, body, a))
    {
        KemProtocolDialogIdDestruct(&id);
        return nullptr;
    }
    KemTransaction* transaction = nullptr;
    RequestRecord* record = static_cast<RequestRecord*>(KemAllocatorAllocate(a, sizeof(RequestRecord)));
    // A dialog whose owner is already going (its last reference dropped elsewhere) sends nothing.
    if (record && KemRefCountedInitTryAddReference(dialog->owner))
    {
        new (record) RequestRecord{dialog, kind, response, userData};
        transaction = KemScipSignalingStackSendCommands_(dialog->stack, from, dialog->remote, &command, 1,
                                                         &ProcessResponse, record);
        if (!transaction)
            ReleaseRecord(record, a);
    }
    else if (record)
        KemAllocatorDeallocate(a, record, sizeof(RequestRecord));
    KemScipCommandDestruct(&command);
    KemProtocolDialogIdDestruct(&id);
    return transaction;
}

bool KemScipDialogSetRefreshCommand(KemScipDialog* dialog, const KemScipCommandBody* command,
                                    KemScipDialogRefreshFailedFunc failure)
{
    KemScipDialogRefresher* r = &dialog->refresher;
    KemMutexGuard g(&r->lock);
    r->failure = failure;
    if (r->refreshCommand)
        return KemScipCommandBodyAssign(r->refreshCommand, command) != nullptr;
    KemScipCommandBody* copy =
        static_cast<KemScipCommandBody*>(KemAllocatorAllocate(r->allocator, sizeof *copy));
    if (!copy)
        return false;
    if (!KemScipCommandBodyConstructCopy(copy, command))
    {
        KemAllocatorDeallocate(r->allocator, copy, sizeof *copy);
        return false;
    }
    r->refreshCommand = copy;
    return true;
}

bool KemScipDialogStartRefresher(KemScipDialog* dialog, uint32_t interval)
{
    if (interval == 0)
        return false;
    KemScipDialogRefresher* r = &dialog->refresher;
    KemMutexLock(&r->lock);
    if (r->running)
    {
        KemMutexUnlock(&r->lock);
        return true;
    }
    r->running = 1;
    r->interval = interval;
    KemMutexUnlock(&r->lock);
    Refresh(r, false);
    KemTimerStart(&r->watchdogTimer, KEM_SCIP_DIALOG_WATCHDOG_PERIOD);
    return true;
}

void KemScipDialogStopRefresher(KemScipDialog* dialog)
{
    KemScipDialogRefresher* r = &dialog->refresher;
    KemMutexLock(&r->lock);
    r->interval = 0;
    r->running = 0;
    KemMutexUnlock(&r->lock);
    StopTimers(r);
}

void KemScipDialogMarkTraffic(KemScipDialog* dialog)
{
    KemScipDialogRefresher* r = &dialog->refresher;
    KemMutexLock(&r->lock);
    r->traffic = 1;
    r->suppress = 1;
    KemMutexUnlock(&r->lock);
}

bool KemScipDialogIsRefresherRunning(KemScipDialog* dialog)
{
    KemMutexGuard g(&dialog->refresher.lock);
    return dialog->refresher.running != 0;
}

uint32_t KemScipDialogGetRefreshesSent(KemScipDialog* dialog)
{
    KemMutexGuard g(&dialog->refresher.lock);
    return dialog->refresher.refreshesSent;
}
