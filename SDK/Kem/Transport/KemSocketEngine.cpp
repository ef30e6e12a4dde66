// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "Transport/KemSocketEngine.h"

#include <unistd.h>

#include <atomic>
#include <cstring>

#include "Os/KemThread.h"
#include "Os/KemLog.h"
#include "Os/KemTime.h"
#include "Transport/KemTransport.h"

// Runs callbacks for sockets that become ready, one pass per KemSocketEngineExecute call. A pass
// takes in newly added listeners, builds one poll list from the master sets, waits without the
// lock, then walks the listeners and calls back those whose condition holds, or the negative
// callbacks of those whose condition does not. Other threads may add, remove or change listeners
// meanwhile: they edit the shared state under engine->lock and end a running wait with a byte on a
// socket pair. Removing or replacing a callback from another thread first waits until a running
// call of it has returned. KemSocketEngineThread drives the passes on a thread of its own.
#define LOG_CAT KemSocketEngineGetLogCategory()

namespace
{

// Stands for "no deadline" in waits and for "not yet known" in the stored times, so arithmetic on
// a stored time must test for it first.
constexpr KemTime kTimeMax = INT64_MAX;
// Zero on purpose: an engine whose construction failed after the memset still reads as destroyed,
// and KemSocketEngineDestruct returns at once for it.
constexpr int32_t kStateDestroyed = 0;
constexpr int32_t kStateIdle = 1;
// The pass is in, or about to enter, the poll and does not hold the lock. Only in this state does
// a change have to interrupt it with 'I'.
constexpr int32_t kStateWaiting = 2;
// The pass is walking listeners. The lock is released during each callback, so other threads can
// observe this state and must then look at currentListener.
constexpr int32_t kStateExecuting = 3;
constexpr int32_t kStateDestroying = 4;

// These numbers index master[] and kSetEvents and are the bit positions in kConditionSets, so all
// three have to change together.
constexpr int kReadSet = 0;
constexpr int kWriteSet = 1;
constexpr int kErrorSet = 2;
// The sets each condition is reported by.
constexpr uint8_t kConditionSets[KemSocketConditionCount] = {1u << kReadSet, 1u << kWriteSet, 1u << kReadSet,
                                                             (1u << kWriteSet) | (1u << kErrorSet)};
// Indexed by set number: read, write, error. The error set is polled as priority data.
constexpr int16_t kSetEvents[3] = {PLATFORM_POLL_READ, PLATFORM_POLL_WRITE, PLATFORM_POLL_PRIORITY};

const char* const kConditionNames[KemSocketConditionCount] = {"readable", "writable", "accepting", "connected"};
const char* const kWakeupRole = "KemSocketEngine wakeup socket";
const char* const kReverseRole = "KemSocketEngine reverse wakeup socket";

// Process-wide: all engines add to the same counter, and relaxed order suffices because nothing
// else is published through it.
std::atomic<uint32_t> g_lateWaits{0};

KemTime Now() { return KemTimeGetCurrentMonotonicTime(); }

// Accepts any number, since the log lines may print a condition that is out of range, such as the
// -1 that currentCondition starts with.
const char* ConditionName(int32_t condition)
{
    return condition >= 0 && condition < KemSocketConditionCount ? kConditionNames[condition] : "unknown";
}

// Milliseconds with a six-digit fraction, as the log lines print intervals.
long long WholeMs(KemTime t) { return (long long)(t / KEM_TIME_NS_PER_MS); }
// The fraction is made positive so that the minus sign is printed only by the whole part: -1500000
// ns gives -1 and 500000, printed as -1.500000.
long FractionMs(KemTime t) { return (long)((t < 0 ? -t : t) % KEM_TIME_NS_PER_MS); }

// ---- lists ----

void ListInit(KemSocketEngineNode* sentinel)
{
    // Lists are circular around a sentinel that carries no listener. An empty list is a sentinel
    // linked to itself, so append and unlink need no null checks.
    sentinel->prev = sentinel->next = sentinel;
    sentinel->listener = nullptr;
}

bool ListEmpty(const KemSocketEngineNode* sentinel) { return sentinel->next == sentinel; }

void ListAppend(KemSocketEngineNode* sentinel, KemSocketEngineNode* node)
{
    node->prev = sentinel->prev;
    node->next = sentinel;
    sentinel->prev->next = node;
    sentinel->prev = node;
}

void ListUnlink(KemSocketEngineNode* node)
{
    node->prev->next = node->next;
    node->next->prev = node->prev;
    // Linking the node to itself makes a repeated unlink harmless, but it also loses the way to
    // the next node, so a walk must take node->next before the unlink.
    node->prev = node->next = node;
}

// Moves every node of from to the end of to.
void ListSpliceAll(KemSocketEngineNode* to, KemSocketEngineNode* from)
{
    // With an empty source, first and last would both be the source's sentinel, and the splice
    // would link that sentinel into the target list.
    if (ListEmpty(from))
        return;
    KemSocketEngineNode* first = from->next;
    KemSocketEngineNode* last = from->prev;
    first->prev = to->prev;
    to->prev->next = first;
    last->next = to;
    to->prev = last;
    // The moved nodes no longer point at the source sentinel, so it has to be reset, or the source
    // would still seem to hold them.
    ListInit(from);
}

KemSocketEngineNode* NewNode(KemSocketEngine* engine, KemSocketListener* listener)
{
    void* block = KemAllocatorAllocate(engine->allocator, sizeof(KemSocketEngineNode));
    if (!block)
        return nullptr;
    KemSocketEngineNode* node = static_cast<KemSocketEngineNode*>(block);
    // A new node is a valid list of one, so ListUnlink works on it even before it is appended.
    node->prev = node->next = node;
    node->listener = listener;
    return node;
}

void FreeNode(KemSocketEngine* engine, KemSocketEngineNode* node)
{
    KemAllocatorDeallocate(engine->allocator, node, sizeof(KemSocketEngineNode));
}

void FreeList(KemSocketEngine* engine, KemSocketEngineNode* sentinel)
{
    while (!ListEmpty(sentinel))
    {
        KemSocketEngineNode* node = sentinel->next;
        ListUnlink(node);
        FreeNode(engine, node);
    }
}

// ---- sets ----

bool SetContains(const KemSocketEngineSet* set, KemSocketHandle handle)
{
    for (uint32_t i = 0; i < set->count; ++i)
        if (set->handles[i] == handle)
            return true;
    return false;
}

void SetAdd(KemSocketEngineSet* set, KemSocketHandle handle)
{
    // A set holds a handle once, however many conditions ask for it, so one SetRemove takes it out
    // completely. Adding to a full set is silently ignored.
    if (set->count >= KEM_SOCKET_ENGINE_MAX_LISTENERS || SetContains(set, handle))
        return;
    set->handles[set->count++] = handle;
}

void SetRemove(KemSocketEngineSet* set, KemSocketHandle handle)
{
    for (uint32_t i = 0; i < set->count; ++i)
        if (set->handles[i] == handle)
        {
            // The last handle fills the gap, so order is not kept: removing 5 from {5, 8, 9}
            // leaves {9, 8}. When the handle is itself the last, it is copied onto itself and only
            // the count drops.
            set->handles[i] = set->handles[--set->count];
            return;
        }
}

// Adds the handle to each set named in the condition's bit mask; "connected" has mask 6 (bits 1
// and 2) and so enters both the write and the error set. The change reaches the poll only with the
// next BuildEntries.
void EnterHandle(KemSocketEngine* engine, KemSocketHandle handle, int32_t condition)
{
    for (int s = 0; s < 3; ++s)
        if (kConditionSets[condition] & (1u << s))
            SetAdd(&engine->sets->master[s], handle);
}

// Takes the handle out of the sets of a condition that no other watched condition of the
// listener still needs.
void RemoveHandle(KemSocketEngine* engine, const KemSocketListener* listener, int32_t condition)
{
    // Readable and accepting share the read set. If a listener has both and drops accepting,
    // readable still contributes bit 0 here, and the handle stays in the read set.
    uint8_t stillNeeded = 0;
    for (int c = 0; c < KemSocketConditionCount; ++c)
        if (c != condition && listener->slots[c].callback.plain)
            stillNeeded |= kConditionSets[c];
    for (int s = 0; s < 3; ++s)
        if ((kConditionSets[condition] & (1u << s)) && !(stillNeeded & (1u << s)))
            SetRemove(&engine->sets->master[s], listener->socket->handle);
}

inline uint32_t IndexSlot(KemSocketHandle handle)
{
    // The multiplication wraps in 32 bits and the top 14 bits are kept, so the slot lies in
    // 0..16383. Handle 1 gives 2654435761 >> 18 = 10125.
    return ((uint32_t)handle * 2654435761u) >> (32 - 14);
}
// The shift in IndexSlot and the wrap-around masks of the probe loops are right only for exactly
// 2^14 slots.
static_assert(KEM_SOCKET_ENGINE_INDEX_SIZE == 1 << 14, "index slots");

// Linear probing from the hashed slot. An index value is the entry number plus one, because 0
// marks a free slot; the search for an absent handle ends at the first free slot, so the table
// must not fill up.
int32_t FindEntry(const KemSocketEngineSets* sets, KemSocketHandle handle)
{
    for (uint32_t slot = IndexSlot(handle);; slot = (slot + 1) & (KEM_SOCKET_ENGINE_INDEX_SIZE - 1))
    {
        int32_t v = sets->index[slot];
        if (v == 0)
            return -1;
        if (sets->entries[v - 1].handle == handle)
            return v - 1;
    }
}

// The working copy of the master sets: one poll entry per handle.
void BuildEntries(KemSocketEngineSets* sets)
{
    // Undoes the previous pass by resetting only the slots that were in use, which is cheaper than
    // clearing the whole table. The probe looks for the exact value i + 1 and goes on past zeros,
    // so slots already cleared earlier in the loop do not stop it.
    for (uint32_t i = 0; i < sets->entryCount; ++i)
        for (uint32_t slot = IndexSlot(sets->entries[i].handle);;
             slot = (slot + 1) & (KEM_SOCKET_ENGINE_INDEX_SIZE - 1))
            if (sets->index[slot] == (int32_t)(i + 1))
            {
                sets->index[slot] = 0;
                break;
            }
    // Clearing slot by slot would break probe chains; the chains are rebuilt from scratch.
    sets->entryCount = 0;
    for (int s = 0; s < 3; ++s)
    {
        const KemSocketEngineSet* set = &sets->master[s];
        for (uint32_t i = 0; i < set->count; ++i)
        {
            KemSocketHandle handle = set->handles[i];
            uint32_t slot = IndexSlot(handle);
            for (;; slot = (slot + 1) & (KEM_SOCKET_ENGINE_INDEX_SIZE - 1))
            {
                int32_t v = sets->index[slot];
                // A free slot means the handle has no entry yet. The count is raised before it is
                // stored, so the first entry is stored as 1.
                if (v == 0)
                {
                    PlatformPollEntry* entry = &sets->entries[sets->entryCount];
                    entry->handle = handle;
                    entry->events = kSetEvents[s];
                    entry->revents = 0;
                    sets->index[slot] = (int32_t)++sets->entryCount;
                    break;
                }
                if (sets->entries[v - 1].handle == handle)
                {
                    // A handle that is in several sets shares one entry: for "connected" the write
                    // event is stored first and the priority event is added here.
                    sets->entries[v - 1].events |= kSetEvents[s];
                    break;
                }
            }
        }
    }
}

// Whether the last wait found the handle ready in a set.
bool InWorkingSet(const KemSocketEngineSets* sets, KemSocketHandle handle, int set)
{
    // A listener added or changed after the entries were built may have a handle that was not
    // polled in this pass; that counts as not ready.
    int32_t i = FindEntry(sets, handle);
    if (i < 0)
        return false;
    const PlatformPollEntry* e = &sets->entries[i];
    // An error or hang-up can be reported for a handle whatever was asked. Without this test a
    // handle polled only for reading would also count as writable.
    if (!(e->events & kSetEvents[set]))
        return false;
    switch (set)
    {
    // Hang-up and errors count as readable and writable, so the callback runs and can find the
    // failure through its own socket call.
    case kReadSet:
        return e->revents & (PLATFORM_POLL_READ | PLATFORM_POLL_HANGUP | PLATFORM_POLL_ERROR | PLATFORM_POLL_INVALID);
    case kWriteSet:
        return e->revents &
               (PLATFORM_POLL_WRITE | PLATFORM_POLL_HANGUP | PLATFORM_POLL_ERROR | PLATFORM_POLL_INVALID);
    default:
        // A connect that failed shows here.
        return e->revents & (PLATFORM_POLL_PRIORITY | PLATFORM_POLL_ERROR | PLATFORM_POLL_INVALID);
    }
}

// One ready set is enough: "connected" holds through the write set or through the error set.
bool ConditionHolds(const KemSocketEngineSets* sets, KemSocketHandle handle, int32_t condition)
{
    for (int s = 0; s < 3; ++s)
        if ((kConditionSets[condition] & (1u << s)) && InWorkingSet(sets, handle, s))
            return true;
    return false;
}

// ---- wake-up characters ----

void WriteChar(KemSocket* socket, char c, const char* role)
{
    uint32_t sent = 0;
    KemSocketStatus status = KemSocketSend(socket, &c, 1, 0, &sent);
    if (status != KemSocketStatusOk)
        KEM_LOG_ERROR(LOG_CAT, "Error writing to %s: %d", role, status);
    else if (sent != 1)
        KEM_LOG_ERROR(LOG_CAT, "Unexpected write length (length %lu) for 1-byte write to %s", (unsigned long)sent,
                      role);
    else
        KEM_LOG_DEBUG(LOG_CAT, "Wrote character '%c' to %s", c, role);
}

// One character, or 0 after logging a failure.
char ReadChar(KemSocket* socket, const char* role)
{
    // The pair is used in both directions: wakers write to the client end and a pass reads the
    // server end, while the final 'S' goes from server to client. One call takes one byte, so a
    // second pending byte keeps the socket readable for the next wait.
    char c = 0;
    uint32_t received = 0;
    KemSocketStatus status = KemSocketReceive(socket, &c, 1, 0, &received);
    if (status != KemSocketStatusOk)
    {
        KEM_LOG_ERROR(LOG_CAT, "Error reading from %s: %d", role, status);
        return 0;
    }
    if (received == 0)
    {
        KEM_LOG_ERROR(LOG_CAT, "Error reading from %s: unexpectedly closed", role);
        return 0;
    }
    if (received != 1)
    {
        KEM_LOG_ERROR(LOG_CAT, "Error reading from %s: unexpected length %lu", role, (unsigned long)received);
        return 0;
    }
    return c;
}

// Under the lock: wakes a waiting pass with 'I' once.
void InternalWakeup(KemSocketEngine* engine)
{
    // In any other state no byte is needed, because the next pass takes in pending listeners and
    // rebuilds its entries anyway. The flag stays set until a pass has read the 'I', so many
    // changes during one wait cost a single byte.
    if (engine->state == kStateWaiting && !engine->internalWakeupPending)
    {
        engine->internalWakeupPending = true;
        WriteChar(&engine->wakeup.client, 'I', kWakeupRole);
    }
}

// ---- waiting for running callbacks ----

// Under the lock: sleeps until the engine has moved past the callback that was running;
// returns with the lock held. The caller checks again what it waits for.
void WaitForCallback(KemSocketEngine* engine)
{
    // Counted before the lock is released, so NotifyCallbackWaiters sees this thread. If the post
    // comes before the wait begins, the semaphore keeps it and the wake-up is not lost.
    ++engine->callbackWaiters;
    KemSemaphoreMutexUnlock(&engine->lock);
    KemSemaphoreWait(&engine->callbackDone);
    KemSemaphoreMutexLock(&engine->lock);
    --engine->callbackWaiters;
    // This thread's wake-up is now used up; both counters drop together, so wakeups again counts
    // only posts still on their way.
    --engine->callbackWakeups;
}

// Under the lock: wakes every thread now waiting, once each.
void NotifyCallbackWaiters(KemSocketEngine* engine)
{
    // callbackWakeups counts posts that no waiter has taken in yet. With 2 waiters and 1 such
    // post, one more is sent; a second call right afterwards sends none.
    while (engine->callbackWakeups < engine->callbackWaiters)
    {
        ++engine->callbackWakeups;
        KemSemaphorePost(&engine->callbackDone);
    }
}

// Call with the lock held. True only inside a callback of the current pass, where waiting for the
// running callback would mean waiting for oneself.
bool OnEngineThread(const KemSocketEngine* engine)
{
    return engine->state == kStateExecuting && engine->executingThread == KemThreadGetCurrentId();
}

// ---- callbacks ----

void RunPositive(KemSocketEngine* engine, KemSocketListener* listener, int32_t condition)
{
    KemSocketListenerSlot* slot = &listener->slots[condition];
    KEM_LOG_DEBUG(LOG_CAT, "Socket listener %p is triggered for condition %s, cb=%p [%s], userData=%p in socket engine %p",
                  (void*)listener, ConditionName(condition), (void*)slot->callback.plain,
                  slot->withPacketInfo ? "with packet info" : "plain", slot->userData, (void*)engine);
    // Set before the waiters are woken, so that when they get the lock and check again they see
    // the engine at this callback and no longer at the previous one.
    engine->currentCondition = condition;
    engine->currentNegative = false;
    // Starting another callback proves that the one before has returned. For the first callback of
    // a pass there is nothing to report yet.
    if (engine->callbackHasRun)
        NotifyCallbackWaiters(engine);
    engine->callbackHasRun = true;
    KemSocketListenerPacketInfo info;
    bool withInfo = slot->withPacketInfo;
    if (withInfo)
    {
        // firstSeen marks the start of an unbroken run of triggers: fired in iterations 7 and 8,
        // the time is kept; fired in 7 and then 9, it starts anew. The kTimeMax test covers a
        // callback that was just stored, whose iteration number may look consecutive although it
        // has not fired.
        if (slot->firstSeen == kTimeMax || slot->lastTriggeredIteration + 1 != engine->iteration)
            slot->firstSeen = engine->lastWaitReturn;
        // Makes the next pass poll without waiting.
        engine->packetInfoFired = true;
    }
    slot->lastTriggeredIteration = engine->iteration;
    // Copied while the lock is held: once it is released, the callback or another thread may
    // change the slot, and the callback itself may end the listener's life. After the call the
    // listener is used only as a pointer value for the log.
    KemSocketListenerSlot call = *slot;
    KemTime start = Now();
    if (withInfo)
    {
        // lastWaitReturn is updated only after the walk, so here it is still the return of the
        // wait before this one, or kTimeMax in the engine's first pass.
        info.previousWaitReturn = engine->lastWaitReturn;
        info.firstSeen = slot->firstSeen;
        info.callbackStart = start;
        // Adds the stored time between a wait's return and the next wait to the time since this
        // pass's wait returned: 4 ms and 1 ms give 5 ms.
        info.latency = engine->preWaitInterval + (start - engine->passWaitReturn);
    }
    // Callbacks run without the lock, so they may themselves add, remove or change listeners of
    // this engine.
    KemSemaphoreMutexUnlock(&engine->lock);
    if (withInfo)
        call.callback.packetInfo(listener, &info, call.userData);
    else
        call.callback.plain(listener, call.userData);
    KemTime took = Now() - start;
    KEM_LOG(took <= engine->slowThreshold ? KemLogLevelDebug : KemLogLevelWarning, LOG_CAT,
            "Socket engine %p: execution of socket listener %p %s, cb=%p [%s], userData=%p took %lld.%06ld ms",
            (void*)engine, (void*)listener, ConditionName(condition), (void*)call.callback.plain,
            withInfo ? "with packet info" : "plain", call.userData, WholeMs(took), FractionMs(took));
    KemSemaphoreMutexLock(&engine->lock);
}

// Like RunPositive, but without packet info and without marking the iteration as triggered.
// Callback and user data are read before the unlock for the same reason as there.
void RunNegative(KemSocketEngine* engine, KemSocketListener* listener, int32_t condition)
{
    KemSocketListenerSlot* slot = &listener->slots[condition];
    KemSocketListenerNegativeCallback callback = slot->negativeCallback;
    void* userData = slot->negativeUserData;
    KEM_LOG_DEBUG(LOG_CAT, "Socket listener %p is triggered for negative condition %s, cb=%p, userData=%p in socket engine %p",
                  (void*)listener, ConditionName(condition), (void*)callback, userData, (void*)engine);
    engine->currentCondition = condition;
    engine->currentNegative = true;
    if (engine->callbackHasRun)
        NotifyCallbackWaiters(engine);
    engine->callbackHasRun = true;
    KemSemaphoreMutexUnlock(&engine->lock);
    KemTime start = Now();
    callback(listener, userData);
    KemTime took = Now() - start;
    KEM_LOG(took <= engine->slowThreshold ? KemLogLevelDebug : KemLogLevelWarning, LOG_CAT,
            "Execution of negative socket listener %p %s took %lld.%06ld ms", (void*)listener,
            ConditionName(condition), WholeMs(took), FractionMs(took));
    KemSemaphoreMutexLock(&engine->lock);
}

// Walks a list running the callbacks of each listener; positive ones only when dispatch
// is set (a wait that found sockets), negative ones for conditions that did not fire.
// Returns false when destruction began.
bool WalkListeners(KemSocketEngine* engine, KemSocketEngineNode* sentinel, bool dispatch)
{
    KemSocketEngineNode* node = sentinel->next;
    while (node != sentinel)
    {
        // Kept in the engine and not in a local variable, because a callback or another thread may
        // remove the next listener. KemSocketEngineRemoveListener then moves nextNode on before it
        // frees the node.
        engine->nextNode = node->next;
        KemSocketListener* listener = node->listener;
        engine->currentListener = listener;
        engine->currentListenerRemoved = false;
        for (int32_t c = 0; c < KemSocketConditionCount; ++c)
        {
            KemSocketListenerSlot* slot = &listener->slots[c];
            // Tested anew for each condition, since an earlier callback of the same listener may
            // have cleared this one.
            if (!slot->callback.plain)
                continue;
            bool ran = false;
            if (dispatch && ConditionHolds(engine->sets, listener->socket->handle, c))
            {
                KEM_LOG_DEBUG(LOG_CAT, "Socket %d returns true for %s", listener->socket->handle,
                              ConditionName(c));
                RunPositive(engine, listener, c);
                // A pass runs at most one of the two kinds for a condition. The iteration test of
                // the negative branch also skips a callback that was set during this pass, because
                // its condition was not part of the poll.
                ran = true;
            }
            else if (slot->negativeCallback && slot->lastTriggeredIteration != engine->iteration)
            {
                RunNegative(engine, listener, c);
                ran = true;
            }
            if (!ran)
                continue;
            // Both checks have to come before the listener is touched again: after a callback the
            // engine may be about to go, and a removed listener may no longer exist.
            if (engine->state == kStateDestroying)
                return false;
            if (engine->currentListenerRemoved)
                break;
        }
        node = engine->nextNode;
    }
    engine->currentListener = nullptr;
    engine->nextNode = nullptr;
    return true;
}

// Entered with the lock held. The 'S' lets the KemSocketEngineDestruct that is waiting for it go
// on; as that function takes the lock once more before it frees anything, the engine stays valid
// up to the unlock here, and is not touched after it.
int32_t ReturnDestructed(KemSocketEngine* engine)
{
    engine->currentListener = nullptr;
    engine->nextNode = nullptr;
    WriteChar(&engine->wakeup.server, 'S', kReverseRole);
    KemSemaphoreMutexUnlock(&engine->lock);
    KEM_LOG_DEBUG(LOG_CAT, "KemSocketEngineExecute returning KEM_SOCKET_ENGINE_DESTRUCTED");
    return KEM_SOCKET_ENGINE_DESTRUCTED;
}

// Moves listeners from pending to active at the start of a pass, with the lock held. Only here do
// their handles enter the master sets, so those do not change for a listener that is added and
// removed between two passes.
void ActivatePending(KemSocketEngine* engine)
{
    for (KemSocketEngineNode* node = engine->pending.next; node != &engine->pending; node = node->next)
    {
        KemSocketListener* listener = node->listener;
        bool hasNegative = false;
        for (int32_t c = 0; c < KemSocketConditionCount; ++c)
        {
            KemSocketListenerSlot* slot = &listener->slots[c];
            if (!slot->callback.plain)
                continue;
            EnterHandle(engine, listener->socket->handle, c);
            // Holds the number of the pass before, as the iteration is raised only after this
            // call. The coming pass therefore has a different number and may already run the
            // negative callback.
            slot->lastTriggeredIteration = engine->iteration;
            if (slot->withPacketInfo)
                ++engine->packetInfoCount;
            if (slot->negativeCallback)
                hasNegative = true;
        }
        // A second node for the same listener, in the list that is walked when a wait times out.
        // If it cannot be allocated, the listener is still activated for its positive callbacks.
        if (hasNegative && !listener->negativeNode)
        {
            listener->negativeNode = NewNode(engine, listener);
            if (listener->negativeNode)
                ListAppend(&engine->negative, listener->negativeNode);
            else
                KEM_LOG_ERROR(LOG_CAT, "Error inserting listener %p in negative listener list for socket engine %p",
                              (void*)listener, (void*)engine);
        }
        listener->active = true;
    }
    ListSpliceAll(&engine->active, &engine->pending);
}

} // namespace

// ---- engine ----

KemSocketEngine* KemSocketEngineConstruct(KemSocketEngine* engine, KemAllocator* allocator)
{
    // Until the state is set at the end, it is 0, which is kStateDestroyed. Each failure below
    // releases what was built so far, in reverse order.
    memset(engine, 0, sizeof *engine);
    engine->allocator = allocator;
    ListInit(&engine->active);
    ListInit(&engine->pending);
    ListInit(&engine->negative);
    if (!KemSemaphoreMutexConstruct(&engine->lock))
        return nullptr;
    if (!KemSemaphoreConstruct(&engine->callbackDone, 0))
    {
        KemSemaphoreMutexDestruct(&engine->lock);
        return nullptr;
    }
    if (KemSocketConstructPair(&engine->wakeup) != KemSocketStatusOk)
    {
        KemSemaphoreDestruct(&engine->callbackDone);
        KemSemaphoreMutexDestruct(&engine->lock);
        return nullptr;
    }
    void* block = KemAllocatorAllocate(allocator, sizeof(KemSocketEngineSets));
    if (!block)
    {
        KemSocketDestruct(&engine->wakeup.client);
        KemSocketDestruct(&engine->wakeup.server);
        KemSemaphoreDestruct(&engine->callbackDone);
        KemSemaphoreMutexDestruct(&engine->lock);
        return nullptr;
    }
    engine->sets = static_cast<KemSocketEngineSets*>(block);
    memset(engine->sets, 0, sizeof(KemSocketEngineSets));
    // The wake-up socket is in the read set from the start, so a wait can be ended even when the
    // engine has no listeners.
    SetAdd(&engine->sets->master[kReadSet], engine->wakeup.server.handle);
    engine->packetInfoWaitCap = 30 * KEM_TIME_NS_PER_MS;
    engine->slowThreshold = 50 * KEM_TIME_NS_PER_MS;
    engine->lastWaitReturn = kTimeMax;
    engine->lastCompletion = kTimeMax;
    engine->preWaitInterval = 0;
    // Starts at 1 so that 0, the value in a fresh or cleared slot, does not equal any iteration
    // that has run.
    engine->iteration = 1;
    engine->currentCondition = -1;
    engine->state = kStateIdle;
    return engine;
}

// If a pass is under way, it is told to stop and its 'S' is awaited before anything is freed. It
// must not be called from a callback of this engine, because the 'S' is sent only after that
// callback has returned. Listeners still registered must still exist, since their fields are
// reset.
void KemSocketEngineDestruct(KemSocketEngine* engine)
{
    // Makes a repeated call harmless, and also one after a failed construction; in both cases
    // there is no lock left to take.
    if (engine->state == kStateDestroyed)
        return;
    KemSemaphoreMutexLock(&engine->lock);
    if (engine->state != kStateIdle)
    {
        bool waiting = engine->state == kStateWaiting;
        engine->state = kStateDestroying;
        // An executing pass needs no byte: WalkListeners checks the state after each callback, and
        // the end of a wait checks it too.
        if (waiting && !engine->internalWakeupPending)
        {
            engine->internalWakeupPending = true;
            WriteChar(&engine->wakeup.client, 'I', kWakeupRole);
        }
        KemSemaphoreMutexUnlock(&engine->lock);
        char c = ReadChar(&engine->wakeup.client, kReverseRole);
        if (c == 'S')
            KEM_LOG_DEBUG(LOG_CAT, "Read '%c' from KemSocketEngine reverse wakeup socket.", c);
        else
            KEM_LOG_ERROR(LOG_CAT, "Unexpected character '%c' on KemSocketEngine reverse wakeup socket", c);
        // Waits until the pass has released the lock after its 'S', so the lock is not destroyed
        // while the other thread is still inside it.
        KemSemaphoreMutexLock(&engine->lock);
    }
    engine->state = kStateDestroyed;
    // Threads still waiting for a callback are let go; they find the listener in no engine.
    NotifyCallbackWaiters(engine);
    KemSemaphoreMutexUnlock(&engine->lock);
    KemAllocatorDeallocate(engine->allocator, engine->sets, sizeof(KemSocketEngineSets));
    engine->sets = nullptr;
    KemSocketDestruct(&engine->wakeup.client);
    KemSocketDestruct(&engine->wakeup.server);
    // Listeners still registered are released from the engine.
    for (KemSocketEngineNode* s : {&engine->active, &engine->pending})
        for (KemSocketEngineNode* node = s->next; node != s; node = node->next)
        {
            // Pairs with the acquire loads in the callback setters: a setter that reads null
            // treats the listener as belonging to no engine and takes no lock.
            __atomic_store_n(&node->listener->engine, nullptr, __ATOMIC_RELEASE);
            node->listener->listNode = nullptr;
            node->listener->negativeNode = nullptr;
            node->listener->active = false;
        }
    FreeList(engine, &engine->active);
    FreeList(engine, &engine->pending);
    FreeList(engine, &engine->negative);
    KemSemaphoreDestruct(&engine->callbackDone);
    KemSemaphoreMutexDestruct(&engine->lock);
}

// One pass. The deadline is an absolute monotonic time: 0 polls without waiting, INT64_MAX waits
// until something happens. Passes of one engine must not overlap, since state, entries and
// iteration belong to the pass that is running.
int32_t KemSocketEngineExecute(KemSocketEngine* engine, KemTime deadline)
{
    KemSemaphoreMutexLock(&engine->lock);
    if (engine->state == kStateDestroying || engine->state == kStateDestroyed)
    {
        KemSemaphoreMutexUnlock(&engine->lock);
        KEM_LOG_DEBUG(LOG_CAT, "KemSocketEngineExecute returning KEM_SOCKET_ENGINE_DESTRUCTED");
        return KEM_SOCKET_ENGINE_DESTRUCTED;
    }
    // Order matters: activation fills the master sets, the entries are copied from them, and
    // activation must still see the old iteration number.
    ActivatePending(engine);
    BuildEntries(engine->sets);
    ++engine->iteration;
    engine->state = kStateWaiting;

    KemTime effective;
    // A packet-info callback ran in the last dispatch, so this pass only looks whether more is
    // ready, whatever deadline was given.
    if (engine->packetInfoFired)
        effective = 0;
    else
    {
        effective = deadline;
        if (deadline != 0)
            ++engine->timedWaits;
    }
    // With packet-info callbacks registered, a wait ends at most 30 ms after the previous one
    // returned: last return at 1000 ms and deadline 2000 ms give 1030 ms, while a deadline of 1010
    // ms stays as it is.
    if (engine->packetInfoCount != 0 && effective != 0)
    {
        // Before any wait has returned the capped deadline has already passed.
        KemTime capped = engine->lastWaitReturn == kTimeMax ? 0 : engine->lastWaitReturn + engine->packetInfoWaitCap;
        if (capped < effective)
            effective = capped == 0 ? 0 : capped;
    }
    // Copied under the lock, because the code up to the next lock runs without it.
    KemTime previousWaitReturn = engine->lastWaitReturn;
    KemTime previousCompletion = engine->lastCompletion;
    uint32_t listenerCount = engine->listenerCount;
    KemSemaphoreMutexUnlock(&engine->lock);

    KemTime t0 = Now();
    if (previousWaitReturn != kTimeMax)
    {
        KemTime sinceWait = t0 - previousWaitReturn;
        KemTime sinceDone = previousCompletion == kTimeMax ? 0 : t0 - previousCompletion;
        KEM_LOG(sinceWait <= engine->slowThreshold ? KemLogLevelDebug : KemLogLevelWarning, LOG_CAT,
                "About to wait for sockets; %lld.%06ld ms elapsed since previous return from socket wait (%lld.%06ld "
                "ms since previous socket engine execution completed).",
                WholeMs(sinceWait), FractionMs(sinceWait), WholeMs(sinceDone), FractionMs(sinceDone));
    }

    // WaitForSockets.
    int64_t timeout;
    // A wait of 2^31 - 1 seconds or more (about 68 years) is passed on as infinite, for which the
    // poll takes -1.
    if (effective == kTimeMax || effective - t0 >= (KemTime)0x7FFFFFFF * KEM_TIME_NS_PER_S)
    {
        timeout = -1;
        KEM_LOG_DEBUG(LOG_CAT, "Calculated timeout: tvp == NULL (Infinite)");
    }
    else
    {
        // A deadline that has already passed becomes a plain poll and not a negative timeout,
        // which would mean an endless wait.
        timeout = effective == 0 || effective <= t0 ? 0 : effective - t0;
        // Rounded up to whole microseconds for the log only: 1500 ns is shown as 0.000002 s, while
        // the poll still gets 1500.
        KemTime us = (timeout + 999) / 1000 * 1000;
        KEM_LOG_DEBUG(LOG_CAT, "Calculated timeout: *tvp == %lld.%06ld s", (long long)(us / KEM_TIME_NS_PER_S),
                      (long)((us % KEM_TIME_NS_PER_S) / 1000));
    }
    // The entries are only read and written by this thread while the state is "waiting".
    int ready = PlatformSocketPoll(engine->sets->entries, engine->sets->entryCount, timeout);
    KemSocketStatus waitStatus = ready < 0 ? KemSocketGetLastStatus() : KemSocketStatusOk;
    if (ready < 0 && waitStatus != KemSocketStatusInterrupted)
        KEM_LOG_ERROR(LOG_CAT, "Win32 select in KemSocketEngine got unexpected error %d", PlatformSocketGetLastError());
    KemTime t1 = Now();
    // Counts only waits that had a real deadline and listeners and overran it by more than 1 ms:
    // 10 ms asked and 12 ms taken counts, 10.5 ms does not.
    if (effective != 0 && effective != kTimeMax && listenerCount > 0 && timeout > 0 &&
        (t1 - t0) - timeout > KEM_TIME_NS_PER_MS)
    {
        g_lateWaits.fetch_add(1, std::memory_order_relaxed);
        KEM_LOG_INFO(LOG_CAT, "WaitForSockets waited for %ld ms instead of %ld ms, while waiting on %lu sockets",
                     (long)((t1 - t0) / KEM_TIME_NS_PER_MS), (long)(timeout / KEM_TIME_NS_PER_MS),
                     (unsigned long)listenerCount);
    }

    KemSemaphoreMutexLock(&engine->lock);
    if (ready < 0)
    {
        if (waitStatus == KemSocketStatusInterrupted)
            KEM_LOG_DEBUG(LOG_CAT, "WaitForSockets interrupted; KemSocketEngineExecute returning KEM_SOCKET_ENGINE_NORMAL");
        else
            KEM_LOG_ERROR(LOG_CAT, "WaitForSockets got unexpected error %d (%s)", waitStatus,
                          KemSocketStatusGetName(waitStatus));
        if (engine->state == kStateDestroying)
            return ReturnDestructed(engine);
        // An interrupted or failed wait ends the pass without callbacks but reports NORMAL, so a
        // loop around this function simply starts the next pass.
        engine->lastWaitReturn = t1;
        engine->lastCompletion = Now();
        engine->state = kStateIdle;
        KemSemaphoreMutexUnlock(&engine->lock);
        return KEM_SOCKET_ENGINE_NORMAL;
    }
    // Checked before the state is overwritten below; otherwise the request to stop would be lost
    // and the destructor would go on waiting for 'S'.
    if (engine->state == kStateDestroying)
        return ReturnDestructed(engine);
    engine->packetInfoFired = false;
    bool userWakeup = false;
    if (ready == 0)
    {
        engine->state = kStateExecuting;
        engine->executingThread = KemThreadGetCurrentId();
        engine->callbackHasRun = false;
        // On a timeout nothing is ready, so only the shorter list of listeners with a negative
        // node is walked, with dispatch off.
        if (!WalkListeners(engine, &engine->negative, false))
            return ReturnDestructed(engine);
        if (engine->callbackHasRun)
            NotifyCallbackWaiters(engine);
        engine->lastWaitReturn = t1;
        engine->lastCompletion = Now();
        engine->state = kStateIdle;
        KemSemaphoreMutexUnlock(&engine->lock);
        KEM_LOG_DEBUG(LOG_CAT, "KemSocketEngineExecute returning KEM_SOCKET_ENGINE_TIMEOUT");
        return KEM_SOCKET_ENGINE_TIMEOUT;
    }
    engine->state = kStateExecuting;
    engine->executingThread = KemThreadGetCurrentId();
    engine->callbackHasRun = false;
    KEM_LOG_DEBUG(LOG_CAT, "Socket engine woken up, executing sockets.");
    engine->passWaitReturn = t1;
    // Reads one byte per pass. If both a 'W' and an 'I' are queued, the second one ends the next
    // wait at once, and its pending flag stays set until then.
    if (InWorkingSet(engine->sets, engine->wakeup.server.handle, kReadSet))
    {
        char c = ReadChar(&engine->wakeup.server, kWakeupRole);
        if (c == 'W')
        {
            userWakeup = true;
            engine->userWakeupPending = false;
            KEM_LOG_DEBUG(LOG_CAT, "User wakeup in KemSocketEngine.");
        }
        else if (c == 'I')
        {
            engine->internalWakeupPending = false;
            KEM_LOG_DEBUG(LOG_CAT, "Internal wakeup in KemSocketEngine.");
        }
        else
            KEM_LOG_ERROR(LOG_CAT, "Unexpected character '%c' on KemSocketEngine wakeup socket.", c);
    }
    if (!WalkListeners(engine, &engine->active, true))
        return ReturnDestructed(engine);
    engine->state = kStateIdle;
    if (engine->callbackHasRun)
        NotifyCallbackWaiters(engine);
    // Time spent outside the wait: previous return at 100 ms and this wait begun at 104 ms give 4
    // ms. It is stored after the walk and becomes part of the latency reported by a later pass.
    engine->preWaitInterval = previousWaitReturn == kTimeMax ? 0 : t0 - previousWaitReturn;
    engine->lastWaitReturn = t1;
    engine->lastCompletion = Now();
    KemSemaphoreMutexUnlock(&engine->lock);
    KEM_LOG_DEBUG(LOG_CAT, "KemSocketEngineExecute returning normally.");
    return userWakeup ? KEM_SOCKET_ENGINE_USER_WAKEUP : KEM_SOCKET_ENGINE_NORMAL;
}

// Makes the current or the next wait return and the pass report USER_WAKEUP. Unlike the internal
// wake-up it also writes when no wait is running, so a call made between two passes is not lost;
// repeated calls before the 'W' is read merge into one.
void KemSocketEngineUserWakeup(KemSocketEngine* engine)
{
    KEM_LOG_DEBUG(LOG_CAT, "User wakeup called");
    KemSemaphoreMutexLock(&engine->lock);
    if (!engine->userWakeupPending && engine->state != kStateDestroyed)
    {
        engine->userWakeupPending = true;
        WriteChar(&engine->wakeup.client, 'W', kWakeupRole);
    }
    KemSemaphoreMutexUnlock(&engine->lock);
}

// Puts the listener in the pending list; it is polled from the next pass on, which the wake-up
// brings about at once. Fails without any change if the listener is already in an engine, the
// engine is full or no node can be allocated. The listener must stay alive until it is removed or
// the engine is destroyed.
bool KemSocketEngineAddListener(KemSocketEngine* engine, KemSocketListener* listener)
{
    KEM_LOG_DEBUG(LOG_CAT, "Adding listener %p for socket %p/%d to socket engine %p", (void*)listener,
                  (void*)listener->socket, listener->socket->handle, (void*)engine);
    KemSemaphoreMutexLock(&engine->lock);
    if (listener->engine || engine->listenerCount >= KEM_SOCKET_ENGINE_MAX_LISTENERS)
    {
        KemSemaphoreMutexUnlock(&engine->lock);
        return false;
    }
    KemSocketEngineNode* node = NewNode(engine, listener);
    if (!node)
    {
        KemSemaphoreMutexUnlock(&engine->lock);
        return false;
    }
    ListAppend(&engine->pending, node);
    ++engine->listenerCount;
    __atomic_store_n(&listener->engine, engine, __ATOMIC_RELEASE);
    listener->listNode = node;
    listener->negativeNode = nullptr;
    listener->active = false;
    InternalWakeup(engine);
    KemSemaphoreMutexUnlock(&engine->lock);
    return true;
}

// When this returns on another thread, no callback of the listener is running or will be started
// by this engine. Called from within a callback, it returns at once while that callback is still
// running. False when the listener is not in this engine.
bool KemSocketEngineRemoveListener(KemSocketEngine* engine, KemSocketListener* listener)
{
    KemSemaphoreMutexLock(&engine->lock);
    if (listener->engine != engine || engine->state == kStateDestroyed)
    {
        KemSemaphoreMutexUnlock(&engine->lock);
        return false;
    }
    KEM_LOG_DEBUG(LOG_CAT,
                  "Removing listener %p for socket %p/%d from socket engine %p: se state #%d, se current listener %p, "
                  "se next listener %p, sl handle %p",
                  (void*)listener, (void*)listener->socket, listener->socket->handle, (void*)engine, engine->state,
                  (void*)engine->currentListener, engine->nextNode ? (void*)engine->nextNode->listener : nullptr,
                  (void*)listener->listNode);
    // The listener leaves the lists at once, so no later pass calls it, whoever wins the
    // lock next; a thread other than the engine's then waits for a running callback of it.
    bool running = engine->state == kStateExecuting && engine->currentListener == listener;
    // Tells WalkListeners to leave this listener alone after the callback returns, as the caller
    // may free it by then.
    if (running)
        engine->currentListenerRemoved = true;
    // Has to happen before ListUnlink, which links the node to itself; the walk would otherwise go
    // on from a freed node.
    if (engine->nextNode && engine->nextNode == listener->listNode)
        engine->nextNode = engine->nextNode->next;
    // A listener that is still pending has not entered the sets or the packet-info count, so there
    // is nothing to take back.
    if (listener->active)
    {
        for (int32_t c = 0; c < KemSocketConditionCount; ++c)
        {
            KemSocketListenerSlot* slot = &listener->slots[c];
            if (!slot->callback.plain)
                continue;
            if (slot->withPacketInfo)
                --engine->packetInfoCount;
            for (int s = 0; s < 3; ++s)
                if (kConditionSets[c] & (1u << s))
                    SetRemove(&engine->sets->master[s], listener->socket->handle);
        }
    }
    ListUnlink(listener->listNode);
    FreeNode(engine, listener->listNode);
    if (listener->negativeNode)
    {
        // In a timeout walk, nextNode points into the negative list, so that node needs the same
        // care as the one above.
        if (engine->nextNode == listener->negativeNode)
            engine->nextNode = engine->nextNode->next;
        ListUnlink(listener->negativeNode);
        FreeNode(engine, listener->negativeNode);
    }
    --engine->listenerCount;
    __atomic_store_n(&listener->engine, nullptr, __ATOMIC_RELEASE);
    listener->listNode = nullptr;
    listener->negativeNode = nullptr;
    listener->active = false;
    // A wait under way still polls the removed handle; waking it makes the next pass build its
    // entries without it.
    InternalWakeup(engine);
    // Only pointers are compared here, and the loop checks again after each wake-up, because
    // waiters are woken for any finished callback and not just for this listener's.
    if (running && !OnEngineThread(engine))
        while (engine->state == kStateExecuting && engine->currentListener == listener)
            WaitForCallback(engine);
    KemSemaphoreMutexUnlock(&engine->lock);
    return true;
}

// Total over all engines of the process, so it cannot tell which engine's waits were late.
uint32_t KemSocketEngineGetLateWaitCount() { return g_lateWaits.load(std::memory_order_relaxed); }

uint64_t KemSocketEngineGetIterationCount(KemSocketEngine* engine)
{
    KemSemaphoreMutexGuard guard(&engine->lock);
    return engine->iteration;
}

uint64_t KemSocketEngineGetTimedWaitCount(KemSocketEngine* engine)
{
    KemSemaphoreMutexGuard guard(&engine->lock);
    return engine->timedWaits;
}

uint32_t KemSocketEngineGetListenerCount(KemSocketEngine* engine)
{
    KemSemaphoreMutexGuard guard(&engine->lock);
    return engine->listenerCount;
}

// ---- listener ----

KemSocketListener* KemSocketListenerConstruct(KemSocketListener* listener, KemSocket* socket)
{
    memset(listener, 0, sizeof *listener);
    // Zero would be a real time; kTimeMax marks each condition as not yet seen.
    for (KemSocketListenerSlot& slot : listener->slots)
        slot.firstSeen = kTimeMax;
    listener->socket = socket;
    return listener;
}

namespace
{

// Writes the slot without any locking: the caller either holds the engine's lock or has a listener
// that is in no engine.
void StoreCallback(KemSocketListenerSlot* slot, KemSocketListenerCallback plain,
                   KemSocketListenerPacketInfoCallback withInfo, void* userData)
{
    // Only one of the two forms is stored. The other functions read callback.plain to see whether
    // a slot is in use, whichever form it holds, and withPacketInfo to choose how to call it.
    if (withInfo)
        slot->callback.packetInfo = withInfo;
    else
        slot->callback.plain = plain;
    slot->withPacketInfo = withInfo != nullptr;
    slot->userData = userData;
    slot->firstSeen = kTimeMax;
    // Clearing the positive callback clears the negative one too, which keeps the rule that a
    // negative callback needs a positive one. A node in the negative list may remain; the walk
    // skips slots that are empty.
    if (!plain && !withInfo)
        slot->negativeCallback = nullptr;
}

// Sets, replaces or, with both callbacks null, clears the callback of one condition. On another
// thread it first waits for a running call of the old callback, so afterwards the old user data is
// no longer in use.
bool SetCallbackCommon(KemSocketListener* listener, KemSocketListenerCallback plain,
                       KemSocketListenerPacketInfoCallback withInfo, int32_t condition, void* userData)
{
    bool callback = plain || withInfo;
    bool withPacketInfo = withInfo != nullptr;
    if (condition < 0 || condition >= KemSocketConditionCount)
        return false;
    // Writable and connected are both signalled through the write set, so a listener may have only
    // one of them at a time. Clearing is allowed in either case.
    if (callback &&
        ((condition == KemSocketConditionWritable && listener->slots[KemSocketConditionConnected].callback.plain) ||
         (condition == KemSocketConditionConnected && listener->slots[KemSocketConditionWritable].callback.plain)))
    {
        KEM_LOG_WARNING(LOG_CAT, "Condition %p not valid for current state of listener %p", (void*)(intptr_t)condition,
                        (void*)listener);
        return false;
    }
    KemSocketListenerSlot* slot = &listener->slots[condition];
    // Read before taking that engine's lock, rechecked under it.
    KemSocketEngine* engine = __atomic_load_n(&listener->engine, __ATOMIC_ACQUIRE);
    if (!engine)
    {
        StoreCallback(slot, plain, withInfo, userData);
        return true;
    }
    KemSemaphoreMutexLock(&engine->lock);
    if (listener->engine != engine)
    {
        // Removed meanwhile: the listener is in no engine now.
        KemSemaphoreMutexUnlock(&engine->lock);
        // Starts over with the engine pointer as it is now, which may be null or a different
        // engine.
        return SetCallbackCommon(listener, plain, withInfo, condition, userData);
    }
    KEM_LOG_DEBUG(LOG_CAT, "Setting listener %p (socket %p/%d) %s callback to %p (was %p) on socket engine %p",
                  (void*)listener, (void*)listener->socket, listener->socket->handle, ConditionName(condition),
                  plain ? (void*)plain : (void*)withInfo, (void*)slot->callback.plain, (void*)engine);
    // The wait covers just this condition's positive callback. The listener may be removed while
    // the lock is released, so its engine is compared again each time.
    while (listener->engine == engine && engine->state == kStateExecuting && !OnEngineThread(engine) &&
           engine->currentListener == listener && engine->currentCondition == condition && !engine->currentNegative)
        WaitForCallback(engine);
    KemSocketListenerCallback old = slot->callback.plain;
    bool oldInfo = slot->withPacketInfo;
    // False for a pending listener, whose slots ActivatePending will read later, and for one
    // removed during the wait above; in both cases storing the callback is enough. Replacing one
    // callback by another changes no set, as the handle is already there.
    if (listener->active)
    {
        if (old && !callback)
        {
            RemoveHandle(engine, listener, condition);
            slot->lastTriggeredIteration = 0;
        }
        else if (!old && callback)
        {
            EnterHandle(engine, listener->socket->handle, condition);
            // Marks the condition as handled in the current iteration: the handle may not be in
            // the poll that is running, so its negative callback must not run in this pass.
            slot->lastTriggeredIteration = engine->iteration;
        }
        bool newInfo = callback && withPacketInfo;
        bool wasInfo = old && oldInfo;
        // packetInfoCount has to match the active slots exactly, since any value other than 0 caps
        // the waits. Going from plain to packet info adds one, the reverse takes one away, and
        // replacing like by like leaves it.
        if (wasInfo && !newInfo)
            --engine->packetInfoCount;
        else if (!wasInfo && newInfo)
            ++engine->packetInfoCount;
    }
    StoreCallback(slot, plain, withInfo, userData);
    InternalWakeup(engine);
    KemSemaphoreMutexUnlock(&engine->lock);
    return true;
}

} // namespace

bool KemSocketListenerSetCallback(KemSocketListener* listener, KemSocketListenerCallback callback, int32_t condition,
                                  void* userData)
{
    return SetCallbackCommon(listener, callback, nullptr, condition, userData);
}

bool KemSocketListenerSetCallbackWithPacketInfo(KemSocketListener* listener,
                                                KemSocketListenerPacketInfoCallback callback, int32_t condition,
                                                void* userData)
{
    return SetCallbackCommon(listener, nullptr, callback, condition, userData);
}

// Sets or clears the callback for passes in which the condition does not hold, including those
// that time out. It follows the same steps as the positive setter: unlocked read of the engine,
// check under the lock, wait for a running call.
bool KemSocketListenerSetNegativeCallback(KemSocketListener* listener, KemSocketListenerNegativeCallback callback,
                                          int32_t condition, void* userData)
{
    if (condition < 0 || condition >= KemSocketConditionCount)
        return false;
    KemSocketListenerSlot* slot = &listener->slots[condition];
    if (callback && !slot->callback.plain)
    {
        KEM_LOG_WARNING(LOG_CAT, "Cannot set negative condition %p in listener %p: positive condition not set",
                        (void*)(intptr_t)condition, (void*)listener);
        return false;
    }
    // Read before taking that engine's lock, rechecked under it.
    KemSocketEngine* engine = __atomic_load_n(&listener->engine, __ATOMIC_ACQUIRE);
    if (!engine)
    {
        slot->negativeCallback = callback;
        slot->negativeUserData = userData;
        return true;
    }
    KemSemaphoreMutexLock(&engine->lock);
    if (listener->engine != engine)
    {
        KemSemaphoreMutexUnlock(&engine->lock);
        return KemSocketListenerSetNegativeCallback(listener, callback, condition, userData);
    }
    KEM_LOG_DEBUG(LOG_CAT, "Setting listener %p (socket %p/%d) negative %s callback to %p (was %p) on socket engine %p",
                  (void*)listener, (void*)listener->socket, listener->socket->handle, ConditionName(condition),
                  (void*)callback, (void*)slot->negativeCallback, (void*)engine);
    while (listener->engine == engine && engine->state == kStateExecuting && !OnEngineThread(engine) &&
           engine->currentListener == listener && engine->currentCondition == condition && engine->currentNegative)
        WaitForCallback(engine);
    // A pending listener gets its node from ActivatePending. The node is made before the slot is
    // written, so a failed allocation leaves the old negative callback in place.
    if (callback && listener->active && !listener->negativeNode)
    {
        KemSocketEngineNode* node = NewNode(engine, listener);
        if (!node)
        {
            KEM_LOG_ERROR(LOG_CAT, "Error inserting listener %p in negative listener list for socket engine %p",
                          (void*)listener, (void*)engine);
            KemSemaphoreMutexUnlock(&engine->lock);
            return false;
        }
        ListAppend(&engine->negative, node);
        listener->negativeNode = node;
    }
    slot->negativeCallback = callback;
    slot->negativeUserData = userData;
    InternalWakeup(engine);
    KemSemaphoreMutexUnlock(&engine->lock);
    return true;
}

// ---- engine thread ----

namespace
{

int32_t EngineThreadBody(KemThread*, void* data)
{
    KemSocketEngineThread* record = static_cast<KemSocketEngineThread*>(data);
    // The flag is looked at only between passes, and the passes wait without a deadline, so
    // whoever sets it must also wake the engine.
    while (!__atomic_load_n(&record->stopping, __ATOMIC_ACQUIRE))
        if (KemSocketEngineExecute(&record->engine, kTimeMax) == KEM_SOCKET_ENGINE_DESTRUCTED)
            break;
    return 0;
}

} // namespace

// Builds the engine, then the thread, and undoes the earlier steps if a later one fails. The
// record is handed to the thread and must stay at its address while the thread runs.
bool KemSocketEngineThreadConstruct(KemSocketEngineThread* record, const char* threadName, int32_t priority)
{
    // Set first, so that stopping or destructing a record whose construction failed does nothing
    // with the thread.
    record->running = false;
    if (!KemSocketEngineConstruct(&record->engine, KemAllocatorGetDefault()))
        return false;
    __atomic_store_n(&record->stopping, false, __ATOMIC_RELEASE);
    if (!KemThreadConstruct(&record->thread, threadName, priority, 0, EngineThreadBody, record))
    {
        KemSocketEngineDestruct(&record->engine);
        return false;
    }
    if (!KemThreadStart(&record->thread))
    {
        KemThreadDestruct(&record->thread);
        KemSocketEngineDestruct(&record->engine);
        return false;
    }
    record->running = true;
    return true;
}

// Ends the thread but keeps the engine, so listeners can still be removed afterwards. It must not
// be called from a callback on that thread, which would then join itself. A second call has no
// effect.
void KemSocketEngineThreadStop(KemSocketEngineThread* record)
{
    if (!record->running || __atomic_load_n(&record->stopping, __ATOMIC_ACQUIRE))
        return;
    // Set before the wake-up, so the thread sees it when the pass returns. If the thread is
    // between its check and the wait, the queued 'W' ends that wait.
    __atomic_store_n(&record->stopping, true, __ATOMIC_RELEASE);
    KemSocketEngineUserWakeup(&record->engine);
    KemThreadJoin(&record->thread);
    KemThreadDestruct(&record->thread);
    record->running = false;
}

// The thread is joined first, so no pass is running when the engine is destroyed.
void KemSocketEngineThreadDestruct(KemSocketEngineThread* record)
{
    KemSocketEngineThreadStop(record);
    KemSocketEngineDestruct(&record->engine);
}
