/*
 * Runs a caller's function on a pthread that is held at a gate until it is started.
 * KemThreadConstruct fills the record, creates the pthread in StartRoutine and waits for its id
 * and priority; KemThreadStart opens the gate, and KemThreadDestruct abandons a thread that was
 * not started. gateLock guards the gate value, while state is plain data that the owner changes
 * from one thread at a time. Once through the gate, StartRoutine runs the body and then a copy of
 * the exit handlers, which sit in one process-wide list under g_registryLock.
 */
#include "Os/KemThread.h"

#include <errno.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "Os/KemAllocator.h"
#include "Os/KemComGuard.h"
#include "Os/KemLog.h"
#include "Os/KemTime.h"

namespace
{
// Gate values: the platform thread reports "ready" once it has its id and priority, then
// waits for "go" (start) or "abandon" (destroyed without a start).
enum Gate
{
    GateCreated = 0,
    GateReady = 1,
    GateGo = 2,
    GateAbandon = 3
};

constexpr int32_t kPlatformIdle = -15;
constexpr int32_t kPlatformTimeCritical = 15;
constexpr size_t kKernelNameLength = 15; // the kernel keeps 16 bytes with the terminator

// Node of a circular, doubly linked list. The loops start behind the sentinel and stop at it, so
// its null handler is not called and insertion or removal needs no empty-list case.
struct ExitHandlerNode
{
    ExitHandlerNode* previous;
    ExitHandlerNode* next;
    KemThreadExitHandler handler;
    void* key;
};

// Copy of a node's payload, so the calls do not depend on nodes that may be freed meanwhile.
struct ExitHandlerEntry
{
    KemThreadExitHandler handler;
    void* key;
};

// Registry: the circular handler list with its sentinel exists from program start so
// that handlers can be registered in any start-up order.
std::mutex g_registryLock;
ExitHandlerNode g_handlers = {&g_handlers, &g_handlers, nullptr, nullptr};
int g_initCount = 0;
int g_category = -1;

// Set once the gate lets the thread through and cleared before it ends; null on other threads.
thread_local KemThread* t_current = nullptr;

bool IsRealTimeProcess()
{
    int policy = sched_getscheduler(0);
    return policy == SCHED_FIFO || policy == SCHED_RR;
}

// The platform scale (-15..15) onto the nice values of an ordinary Linux thread.
int NiceFromPlatformPriority(int32_t platform)
{
    // Scales by -4/3, truncating towards zero: 2 gives -8/3 = -2, 15 gives -20, and -15 gives 20,
    // which the upper limit below turns into 19.
    int nice = -(platform * 4) / 3;
    if (nice < -20)
        nice = -20;
    if (nice > 19)
        nice = 19;
    return nice;
}

void RunExitHandlers(KemThread* thread)
{
    ExitHandlerEntry* copy = nullptr;
    uint32_t count = 0;
    KemAllocator* allocator = KemAllocatorGetDefault();
    {
        // Counting and copying share one hold of the lock, so count still matches the list when
        // the copy is filled. Later changes to the list apply to threads that take their copy
        // later.
        std::lock_guard<std::mutex> g(g_registryLock);
        for (ExitHandlerNode* n = g_handlers.next; n != &g_handlers; n = n->next)
            ++count;
        if (count == 0)
            return;
        copy = (ExitHandlerEntry*)KemAllocatorAllocate(allocator, count * (uint32_t)sizeof(ExitHandlerEntry));
        if (!copy)
            return; // without a copy no handler runs
        uint32_t i = 0;
        for (ExitHandlerNode* n = g_handlers.next; n != &g_handlers; n = n->next, ++i)
            copy[i] = {n->handler, n->key};
    }
    // Outside the lock, so a handler may add or remove handlers.
    for (uint32_t i = 0; i < count; ++i)
        copy[i].handler(thread, copy[i].key);
    KemAllocatorDeallocate(allocator, copy, count * (uint32_t)sizeof(ExitHandlerEntry));
}

void* StartRoutine(void* argument)
{
    KemThread* thread = (KemThread*)argument;

    // The id must be read on the new thread itself, and setpriority needs it: on Linux,
    // PRIO_PROCESS with a thread id changes that one thread.
    thread->id = KemThreadGetCurrentId();
    int32_t platform = KemThreadGetPlatformPriority(thread->priority);
    if (setpriority(PRIO_PROCESS, (id_t)thread->id, NiceFromPlatformPriority(platform)) != 0)
        KEM_LOG_WARNING(g_category, "Priority %d of thread \"%s\" cannot be set (error=%d); it runs at the default",
                        (int)thread->priority, thread->name, errno);

    pthread_mutex_lock(&thread->gateLock);
    // Tells KemThreadConstruct that id and priority are done. The loop then holds the thread until
    // OpenGate changes the value; a spurious wake-up still finds GateReady and waits again.
    thread->gate = GateReady;
    pthread_cond_broadcast(&thread->gateCond);
    while (thread->gate == GateReady)
        pthread_cond_wait(&thread->gateCond, &thread->gateLock);
    bool abandoned = thread->gate == GateAbandon;
    pthread_mutex_unlock(&thread->gateLock);
    // An abandoned thread ends before the COM apartment, the body and the exit handlers, so
    // whatever userData refers to is left to the caller.
    if (abandoned)
        return nullptr;

    t_current = thread;
    // pthread_setname_np refuses a name of more than 15 characters, so the name is cut rather than
    // lost.
    char kernelName[kKernelNameLength + 1];
    size_t kernelLength = strnlen(thread->name, kKernelNameLength);
    memcpy(kernelName, thread->name, kernelLength);
    kernelName[kernelLength] = '\0';
    pthread_setname_np(pthread_self(), kernelName);

    // Handlers run inside the apartment and while t_current is still set, so they can use COM and
    // KemThreadGetCurrent. The result is stored before them, so they can read it too.
    if (KemComEnter(1))
    {
        thread->result = thread->body(thread, thread->userData);
        RunExitHandlers(thread);
        KemComLeave();
    }
    t_current = nullptr;
    return nullptr;
}

void OpenGate(KemThread* thread, int gate)
{
    // Changing the gate under gateLock keeps the wake-up from falling between the waiter's test
    // and its wait.
    pthread_mutex_lock(&thread->gateLock);
    thread->gate = gate;
    pthread_cond_broadcast(&thread->gateCond);
    pthread_mutex_unlock(&thread->gateLock);
}

bool IsSelf(const KemThread* thread)
{
    return pthread_equal(pthread_self(), thread->handle) != 0;
}
} // namespace

bool KemThreadInitialize()
{
    std::lock_guard<std::mutex> g(g_registryLock);
    // The first of several nested calls registers the category; the handler list needs no set-up
    // here.
    if (g_initCount++ == 0)
        g_category = KemLogRegisterCategory("KemThread", "Threads and their priorities");
    return true;
}

void KemThreadUninitialize()
{
    std::lock_guard<std::mutex> g(g_registryLock);
    // The first test keeps a surplus call from taking the count below 0; the second leaves the
    // list alone until the last user is gone.
    if (g_initCount == 0 || --g_initCount > 0)
        return;
    KemAllocator* allocator = KemAllocatorGetDefault();
    ExitHandlerNode* n = g_handlers.next;
    while (n != &g_handlers)
    {
        ExitHandlerNode* next = n->next;
        KemAllocatorDeallocate(allocator, n, sizeof(ExitHandlerNode));
        n = next;
    }
    // The sentinel points at itself again, so handlers can be registered after a restart.
    g_handlers.previous = g_handlers.next = &g_handlers;
}

KemThread* KemThreadConstruct(KemThread* thread, const char* name, int32_t priority, uint32_t options,
                              KemThreadBody body, void* userData)
{
    // A null name becomes an empty one. strnlen stops at 31, which leaves room for the terminator.
    size_t length = name ? strnlen(name, KEM_THREAD_NAME_SIZE - 1) : 0;
    memcpy(thread->name, name ? name : "", length);
    thread->name[length] = '\0';
    thread->priority = priority;
    thread->options = options;
    thread->body = body;
    thread->userData = userData;
    thread->result = 0;
    thread->state = KemThreadStateConstructed;
    thread->id = 0;
    thread->gate = GateCreated;
    if (pthread_mutex_init(&thread->gateLock, nullptr) != 0)
        return nullptr;
    if (pthread_cond_init(&thread->gateCond, nullptr) != 0)
    {
        pthread_mutex_destroy(&thread->gateLock);
        return nullptr;
    }
    // The fields StartRoutine reads must be set by now, since the new thread may run before
    // pthread_create returns.
    int rc = pthread_create(&thread->handle, nullptr, StartRoutine, thread);
    if (rc != 0)
    {
        KEM_LOG_ERROR(g_category, "Thread \"%s\" cannot be created (error=%d)", thread->name, rc);
        pthread_cond_destroy(&thread->gateCond);
        pthread_mutex_destroy(&thread->gateLock);
        return nullptr;
    }
    // Wait until the thread has its id and priority, so the record is complete on return.
    pthread_mutex_lock(&thread->gateLock);
    while (thread->gate == GateCreated)
        pthread_cond_wait(&thread->gateCond, &thread->gateLock);
    pthread_mutex_unlock(&thread->gateLock);
    return thread;
}

bool KemThreadStart(KemThread* thread)
{
    // Makes a start one-time: a second call, or one after a join, returns false and leaves the
    // gate as it is.
    if (thread->state != KemThreadStateConstructed)
        return false;
    // The state changes first, as the body may run as soon as the gate opens.
    thread->state = KemThreadStateStarted;
    OpenGate(thread, GateGo);
    return true;
}

int32_t KemThreadJoin(KemThread* thread)
{
    // A pthread may be joined once, so a repeated call just returns the stored result. A call from
    // the thread itself does not wait and gets the result so far, 0 while the body runs.
    if (thread->state == KemThreadStateStarted && !IsSelf(thread))
    {
        pthread_join(thread->handle, nullptr);
        thread->state = KemThreadStateJoined;
    }
    return thread->result;
}

void KemThreadDestruct(KemThread* thread)
{
    if (IsSelf(thread))
        return; // a thread cannot wait for itself; its owner must destroy the record
    if (thread->state == KemThreadStateConstructed)
    {
        // Never started: release the waiting platform thread without running the body.
        OpenGate(thread, GateAbandon);
        pthread_join(thread->handle, nullptr);
    }
    else if (thread->state == KemThreadStateStarted)
    {
        pthread_join(thread->handle, nullptr);
        thread->state = KemThreadStateJoined;
    }
    // By now the platform thread has been joined, here or earlier, so nobody waits at the gate any
    // more.
    pthread_cond_destroy(&thread->gateCond);
    pthread_mutex_destroy(&thread->gateLock);
}

const char* KemThreadGetName(const KemThread* thread)
{
    return thread ? thread->name : "unknown";
}

KemThread* KemThreadGetCurrent()
{
    return t_current;
}

uint32_t KemThreadGetCurrentId()
{
    // Initialised once per thread, so later calls need no system call.
    static thread_local uint32_t self = (uint32_t)gettid();
    return self;
}

const char* KemThreadGetCurrentName()
{
    KemThread* thread = t_current;
    return thread ? thread->name : "[System thread]";
}

int32_t KemThreadGetMinPriority()
{
    return IsRealTimeProcess() ? -8 : -3;
}

int32_t KemThreadGetMaxPriority()
{
    return IsRealTimeProcess() ? 7 : 3;
}

int32_t KemThreadGetPlatformPriority(int32_t priority)
{
    // The ends of the scale depend on the policy: 3 is the maximum of an ordinary process and
    // becomes 15, while under a real-time policy 3 stays 3 and 7 becomes 15.
    if (priority == KemThreadGetMinPriority())
        return kPlatformIdle;
    if (priority == KemThreadGetMaxPriority())
        return kPlatformTimeCritical;
    return priority;
}

void KemThreadSleep(KemTime duration)
{
    // 999,999 ns truncates to 0 ms and so yields instead of sleeping. 1,500,000,000 ns is 1500 ms,
    // which the request holds as 1 s and 500,000,000 ns.
    KemTime ms = duration / KEM_TIME_NS_PER_MS;
    if (ms <= 0)
    {
        sched_yield();
        return;
    }
    struct timespec request;
    request.tv_sec = (time_t)(ms / 1000);
    request.tv_nsec = (long)((ms % 1000) * KEM_TIME_NS_PER_MS);
    struct timespec remaining;
    // A signal ends nanosleep early; going on with the remaining time keeps the total sleep as
    // asked.
    while (nanosleep(&request, &remaining) != 0 && errno == EINTR)
        request = remaining;
}

void KemThreadSleepUntil(KemTime deadline)
{
    KemTime now = KemTimeGetCurrentMonotonicTime();
    // With 2.9 ms left the sleep is 2 ms, so the caller can wake shortly before the deadline.
    KemThreadSleep(deadline > now ? deadline - now : 0);
}

bool KemThreadAddExitHandler(KemThreadExitHandler handler, void* key)
{
    std::lock_guard<std::mutex> g(g_registryLock);
    // A repeated pair counts as success and adds no node, so its handler is called once per ending
    // thread.
    for (ExitHandlerNode* n = g_handlers.next; n != &g_handlers; n = n->next)
        if (n->handler == handler && n->key == key)
            return true;
    ExitHandlerNode* node =
        (ExitHandlerNode*)KemAllocatorAllocate(KemAllocatorGetDefault(), sizeof(ExitHandlerNode));
    if (!node)
        return false;
    node->handler = handler;
    node->key = key;
    // Linked in just before the sentinel, at the tail, so handlers run in the order of
    // registration.
    node->next = &g_handlers;
    node->previous = g_handlers.previous;
    g_handlers.previous->next = node;
    g_handlers.previous = node;
    return true;
}

bool KemThreadRemoveExitHandler(KemThreadExitHandler handler, void* key)
{
    std::lock_guard<std::mutex> g(g_registryLock);
    bool removed = false;
    ExitHandlerNode* n = g_handlers.next;
    while (n != &g_handlers)
    {
        // Saved first because n may be freed below.
        ExitHandlerNode* next = n->next;
        if (n->handler == handler && n->key == key)
        {
            n->previous->next = n->next;
            n->next->previous = n->previous;
            KemAllocatorDeallocate(KemAllocatorGetDefault(), n, sizeof(ExitHandlerNode));
            removed = true;
        }
        n = next;
    }
    return removed;
}
