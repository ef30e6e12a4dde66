// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "Transport/KemNetworkInterface.h"

#include <cstring>
#include <mutex>
#include <new>

#include "Os/KemLog.h"
#include "Os/KemThread.h"
#include "Transport/KemTransport.h"
#include "netif/PlatformNetif.h"

// Keeps one process-wide monitor that watches the machine's network interfaces on its own thread
// and calls the listed managers when the list changes. Managers share the monitor through strong
// references and are found in its list from Start to Stop; the first one listed starts the thread
// and removing the last one ends it. Each pass of the thread reads a fresh list, compares it with
// the stored one and then calls the managers whose filters let the change through. The monitor
// lock guards the list, the managers' settings and the cursors, but is released around callbacks,
// which may therefore start, stop or destruct managers. The module lock guards just the two
// process-wide references.
KEM_VECTOR_IMPLEMENT_IN(KemNetworkInterface, KemNetworkInterface, "KemNetworkInterface");

namespace
{

int Category() { return KemTransportGetLogCategory(); }

// One second, set on a manager when it is constructed. The shortest interval among the listed
// managers decides how long the thread waits.
const KemTime kDefaultPollingInterval = KEM_TIME_NS_PER_S;

// The process-wide monitor: a weak reference to find it, and a slot for the strong
// reference of a manager destructed on the monitor thread, which cannot end its own thread.
std::mutex g_moduleLock;
KemWeakPtr g_monitorWeak;
KemSharedPtr g_monitorParked;

// Compares with the thread object embedded in the monitor, so the monitor must still be alive when
// this is called.
bool OnThread(const KemNetworkInterfaceMonitor* monitor)
{
    return KemThreadGetCurrent() == &monitor->thread;
}

KemNetworkInterfaceMonitor* MonitorOf(KemNetworkInterfaceManager* manager)
{
    // Precondition: manager->monitor holds a reference. Callers check monitor.counts first.
    return static_cast<KemNetworkInterfaceMonitor*>(manager->monitor.object);
}

// Releases the parked reference unless the caller is the monitor thread itself.
void ReleaseParked()
{
    KemSharedPtr parked;
    {
        std::lock_guard<std::mutex> g(g_moduleLock);
        KemNetworkInterfaceMonitor* monitor = static_cast<KemNetworkInterfaceMonitor*>(g_monitorParked.object);
        // counts is tested first because an empty slot has a null object, which OnThread must not
        // be given.
        if (!g_monitorParked.counts || OnThread(monitor))
            return;
        // Moves the reference: a plain struct copy followed by zeroing the slot leaves the
        // reference count as it was.
        parked = g_monitorParked;
        memset(&g_monitorParked, 0, sizeof(g_monitorParked));
    }
    // Released after the module lock is given up, because dropping the last reference runs
    // MonitorDelete, which ends the thread. A callback still running there may itself need the
    // module lock, and the two would wait for each other.
    KemSharedPtrDestruct(&parked);
}

// ---- Records -------------------------------------------------------------------------------------

void SetUnspecified(KemSocketAddress* address)
{
    memset(address, 0, sizeof(*address));
    // IPv4 with all bytes zero stands for "no address", so records without an address compare
    // equal in that field.
    address->family = KEM_AF_INET;
}

bool AppendRecord(KemVector_KemNetworkInterface* interfaces, const PlatformNetifAdapter* adapter,
                  KemNetworkInterfaceType kind, const PlatformNetifAddress* address, KemAllocator* allocator)
{
    KemNetworkInterface record;
    if (!KemStringConstructCStr(&record.name, adapter->name, allocator))
        return false;
    record.kind = kind;
    memset(record.physicalAddress, 0, sizeof(record.physicalAddress));
    // The record has room for 8 bytes of physical address; a longer one is cut, so a length of 20
    // is stored as 8.
    record.physicalAddressLength = adapter->physicalLength > 8 ? 8 : adapter->physicalLength;
    memcpy(record.physicalAddress, adapter->physical, record.physicalAddressLength);
    record.up = 0;
    SetUnspecified(&record.address);
    if (address)
    {
        KemSocketAddress candidate;
        // Zeroing first matters for IPv4, which fills 4 of the address bytes; the rest and the
        // port must not hold stray values when records are compared.
        memset(&candidate, 0, sizeof(candidate));
        candidate.family = address->family;
        memcpy(candidate.address, address->bytes, address->family == KEM_AF_INET ? 4 : 16);
        candidate.scopeId = address->scopeId;
        if (!KemSocketAddressIsUnspecified(&candidate))
        {
            record.up = 1;
            record.address = candidate;
        }
    }
    bool ok = KemVector_KemNetworkInterfacePushBack(interfaces, &record);
    // The vector holds its own copy of the record, so the local name is released whether or not
    // the push succeeded.
    KemStringDestruct(&record.name);
    return ok;
}

bool IsLinkLocal6(const KemNetworkInterface* i)
{
    // Tests for fe80::/10: the first byte is FE and the top two bits of the second are 10. FE 9F
    // matches, since 9F & C0 is 80; FE C0 does not, since C0 & C0 is C0.
    return i->address.family == KEM_AF_INET6 && i->address.address[0] == 0xFE &&
           (i->address.address[1] & 0xC0) == 0x80;
}

bool Usable(const KemNetworkInterface* i)
{
    // The selection behind the "non-trivial" tests: loopback records and records without an
    // address do not count.
    return i->up && i->kind != KemNetworkInterfaceTypeLoopback;
}

bool SameEndpoint(const KemNetworkInterface* a, const KemNetworkInterface* b)
{
    // Ignores name, kind, physical address and scope, so a renamed adapter that keeps its address
    // is the same endpoint.
    if (a->address.family != b->address.family || a->address.port != b->address.port)
        return false;
    return memcmp(a->address.address, b->address.address, a->address.family == KEM_AF_INET ? 4 : 16) == 0;
}

// Compares the records of both lists that keep() selects, in order, with same().
template <class Keep, class Same>
bool DifferFiltered(const KemVector_KemNetworkInterface* a, const KemVector_KemNetworkInterface* b, Keep keep,
                    Same same)
{
    const KemNetworkInterface* i = a->begin;
    const KemNetworkInterface* j = b->begin;
    for (;;)
    {
        while (i != a->end && !keep(i))
            ++i;
        while (j != b->end && !keep(j))
            ++j;
        // Both lists must run out together. If one still has a selected record, that record was
        // added or removed.
        if (i == a->end || j == b->end)
            return i != a->end || j != b->end;
        if (!same(i, j))
            return true;
        ++i;
        ++j;
    }
}

struct Changes
{
    // The lists differ in any record field that KemNetworkInterfaceEqual compares, in length or in
    // order.
    bool changed;
    // The endpoints of the usable records differ.
    bool nonTrivial;
    // The lists still differ, by full comparison, after leaving out IPv6 link-local records. A
    // renamed Ethernet adapter with an unchanged address sets this but not nonTrivial.
    bool nonLinkLocal;
    // The endpoints of usable records that are not IPv6 link-local differ.
    bool nonLinkLocalNonTrivial;
};

// One check, monitor lock held: re-reads the list and tells what changed.
Changes Check(KemNetworkInterfaceMonitor* monitor)
{
    Changes c = {false, false, false, false};
    KemVector_KemNetworkInterface fresh;
    KemVector_KemNetworkInterfaceConstructDefault(&fresh, monitor->allocator);
    // When the read fails, the stored list stays as it is and no change is reported, so the next
    // check compares against the last good list.
    if (!KemNetworkInterfaceGetInterfaces(&fresh, monitor->allocator))
    {
        KEM_LOG_ERROR(Category(), "Error checking for new network interface vector.");
        KemVector_KemNetworkInterfaceDestruct(&fresh);
        return c;
    }
    KemVector_KemNetworkInterface* old = &monitor->interfaces;
    c.changed = !KemVector_KemNetworkInterfaceEqual(old, &fresh);
    if (c.changed)
    {
        auto notLinkLocal = [](const KemNetworkInterface* i) { return !(i->up && IsLinkLocal6(i)); };
        c.nonTrivial = DifferFiltered(old, &fresh, Usable, SameEndpoint);
        c.nonLinkLocal = DifferFiltered(old, &fresh, notLinkLocal, KemNetworkInterfaceEqual);
        // A difference in this narrower selection implies one in both wider ones, so it is looked
        // for just when both were found.
        if (c.nonTrivial && c.nonLinkLocal)
            c.nonLinkLocalNonTrivial = DifferFiltered(
                old, &fresh, [](const KemNetworkInterface* i) { return Usable(i) && !IsLinkLocal6(i); }, SameEndpoint);
        KEM_LOG_INFO(Category(),
                     "Network interface list changed: old len=%lu, new len=%lu, nonTrivial=%s, nonLinkLocal=%s, "
                     "nonLinkLocalNonTrivial=%s",
                     (unsigned long)KemVector_KemNetworkInterfaceSize(old),
                     (unsigned long)KemVector_KemNetworkInterfaceSize(&fresh), c.nonTrivial ? "true" : "false",
                     c.nonLinkLocal ? "true" : "false", c.nonLinkLocalNonTrivial ? "true" : "false");
        // The stored list takes the new records, and the old ones leave with fresh below. The
        // caller's lock keeps readers from seeing the exchange.
        KemVector_KemNetworkInterfaceSwap(old, &fresh);
    }
    KemVector_KemNetworkInterfaceDestruct(&fresh);
    return c;
}

// Calls the managers that the changes concern, monitor lock held (released around each
// callback). Returns the time to wait before the next check.
KemTime Notify(KemNetworkInterfaceMonitor* monitor, const Changes& c)
{
    // Tells Start, which may run while the lock is released below, not to replace the interface
    // list that callbacks are reading without the lock.
    monitor->notifying = true;
    monitor->notifyingThread = KemThreadGetCurrentId();
    // Stays at this value when no manager is listed; the thread then waits until it is woken.
    KemTime wait = INT64_MAX;
    KemList_KemVoidPtr* list = &monitor->managers;
    for (KemListNode_KemVoidPtr* n = KemList_KemVoidPtrBegin(list); n != KemList_KemVoidPtrEnd(list);
         n = KemList_KemVoidPtrNext(n))
    {
        KemNetworkInterfaceManager* m = static_cast<KemNetworkInterfaceManager*>(n->value);
        if (m->pollingInterval < wait)
            wait = m->pollingInterval;
    }
    KemListNode_KemVoidPtr* node = KemList_KemVoidPtrBegin(list);
    while (node != KemList_KemVoidPtrEnd(list))
    {
        KemNetworkInterfaceManager* m = static_cast<KemNetworkInterfaceManager*>(node->value);
        monitor->cursor = node;
        // Saved before the callback because the current node may be erased during it. Stop moves
        // cursorNext on when it erases the very node it points to, so the loop does not step onto
        // a freed node.
        monitor->cursorNext = KemList_KemVoidPtrNext(node);
        bool call;
        // A newly started manager gets its first call whether or not anything changed.
        if (m->pending)
            call = true;
        else if (m->ignoreTrivial && m->ignoreLinkLocal)
            call = c.nonLinkLocalNonTrivial || monitor->linkLocalOnlyNonTrivialChange;
        else if (m->ignoreTrivial)
            call = c.nonTrivial;
        else if (m->ignoreLinkLocal)
            call = c.nonLinkLocal || monitor->linkLocalOnlyChange;
        else
            call = c.changed;
        // The linkLocalOnly flags tested above come from the previous check, so a link-local-only
        // change reaches a manager ignoring such changes one check late. Say check 1 finds just a
        // new fe80:: address: nonLinkLocal is false and the manager is not called, but
        // linkLocalOnlyChange is set afterwards. Check 2 finds nothing new, yet the flag makes the
        // call, and then the flag is cleared.
        if (call && m->callback)
        {
            // Cleared before the call, so that a callback which stops and restarts its manager
            // keeps the pending mark Start sets.
            m->pending = false;
            // Copied while the lock is held, since Stop clears both fields. After the call m is
            // not used again: the callback may have destructed it.
            KemNetworkInterfaceManagerCallback callback = m->callback;
            void* userData = m->userData;
            KemSemaphoreMutexUnlock(&monitor->lock);
            callback(m, &monitor->interfaces, userData);
            KemSemaphoreMutexLock(&monitor->lock);
            monitor->cursor = nullptr; // every waiter's callback is over now
            KemConditionNotifyAllQuiet(&monitor->callbackDone);
        }
        monitor->cursor = nullptr;
        node = monitor->cursorNext;
    }
    monitor->cursorNext = nullptr;
    monitor->notifying = false;
    // Set after the loop, so that the loop above worked with the values of the previous check.
    monitor->linkLocalOnlyChange = c.changed && !c.nonLinkLocal;
    monitor->linkLocalOnlyNonTrivialChange = c.nonTrivial && !c.nonLinkLocalNonTrivial;
    return wait;
}

// Body of the monitor thread: check, notify and wait until MonitorStop changes the state. The
// state is read under the lock before each check.
int32_t MonitorThreadBody(KemThread*, void* userData)
{
    KemNetworkInterfaceMonitor* monitor = static_cast<KemNetworkInterfaceMonitor*>(userData);
    for (;;)
    {
        KemTime wait;
        {
            KemSemaphoreMutexGuard g(&monitor->lock);
            if (monitor->state != 0)
                break;
            Changes c = Check(monitor);
            wait = Notify(monitor, c);
        }
        // Waits without the lock so that managers can be started, stopped and queried meanwhile.
        // The watch stays open because MonitorStop closes it after the thread has ended.
        PlatformNetifWatchWait(monitor->watch, wait);
    }
    return 0;
}

// Ends the thread when it runs and no manager is listed. Never on the monitor thread.
void MonitorStop(KemNetworkInterfaceMonitor* monitor)
{
    {
        KemSemaphoreMutexGuard g(&monitor->lock);
        // Tested again under the lock: between Stop's decision and this point another manager may
        // have been listed, or another caller may have begun the stop.
        if (monitor->state != 0 || !KemList_KemVoidPtrEmpty(&monitor->managers))
            return;
        // States are 0 running, 1 stopping and 2 stopped. It is set before the wake, so the woken
        // thread sees it and leaves its loop.
        monitor->state = 1;
    }
    PlatformNetifWatchWake(monitor->watch);
    // The lock must be free here, since the thread needs it to read the state and end.
    KemThreadDestruct(&monitor->thread);
    KemSemaphoreMutexGuard g(&monitor->lock);
    PlatformNetifWatchClose(monitor->watch);
    monitor->watch = nullptr;
    monitor->state = 2;
    // Wakes a MonitorRun that waits for state 2 before it opens a new watch and thread.
    KemConditionNotifyAllQuiet(&monitor->stateChanged);
}

// Deleter of the shared reference, also called directly when that reference cannot be built. The
// thread has to end before the list, conditions and lock it uses are destructed.
void MonitorDelete(void* object, KemAllocator* allocator)
{
    KemNetworkInterfaceMonitor* monitor = static_cast<KemNetworkInterfaceMonitor*>(object);
    MonitorStop(monitor);
    KemVector_KemNetworkInterfaceDestruct(&monitor->interfaces);
    KemList_KemVoidPtrDestruct(&monitor->managers);
    KemConditionDestruct(&monitor->stateChanged);
    KemConditionDestruct(&monitor->callbackDone);
    KemSemaphoreMutexDestruct(&monitor->lock);
    KemAllocatorDeallocate(allocator, monitor, sizeof(KemNetworkInterfaceMonitor));
}

KemNetworkInterfaceMonitor* MonitorCreate(KemAllocator* allocator)
{
    void* block = KemAllocatorAllocate(allocator, sizeof(KemNetworkInterfaceMonitor));
    if (!block)
        return nullptr;
    KemNetworkInterfaceMonitor* monitor = static_cast<KemNetworkInterfaceMonitor*>(block);
    memset(monitor, 0, sizeof(*monitor));
    monitor->allocator = allocator;
    // Zeroed memory would read as state 0, running, and MonitorStop would then try to end a thread
    // that was never constructed.
    monitor->state = 2;
    if (!KemSemaphoreMutexConstruct(&monitor->lock))
    {
        KemAllocatorDeallocate(allocator, block, sizeof(KemNetworkInterfaceMonitor));
        return nullptr;
    }
    if (!KemConditionConstruct(&monitor->callbackDone, &monitor->lock))
    {
        KemSemaphoreMutexDestruct(&monitor->lock);
        KemAllocatorDeallocate(allocator, block, sizeof(KemNetworkInterfaceMonitor));
        return nullptr;
    }
    if (!KemConditionConstruct(&monitor->stateChanged, &monitor->lock))
    {
        KemConditionDestruct(&monitor->callbackDone);
        KemSemaphoreMutexDestruct(&monitor->lock);
        KemAllocatorDeallocate(allocator, block, sizeof(KemNetworkInterfaceMonitor));
        return nullptr;
    }
    KemList_KemVoidPtrConstructDefault(&monitor->managers, allocator);
    KemVector_KemNetworkInterfaceConstructDefault(&monitor->interfaces, allocator);
    return monitor;
}

// Starts the thread, monitor lock held; waits for a thread that is stopping to end first.
bool MonitorRun(KemNetworkInterfaceMonitor* monitor)
{
    // The wait gives up the monitor lock, which MonitorStop needs to reach state 2. The caller's
    // manager is already listed by then, and other managers may come and go meanwhile.
    while (monitor->state == 1)
        KemConditionWait(&monitor->stateChanged);
    if (monitor->state == 0)
    {
        // A thread left running without managers waits without limit: have it check now.
        PlatformNetifWatchWake(monitor->watch);
        return true;
    }
    // The watch has to exist before the thread does, because the thread waits on it after its
    // first check.
    monitor->watch = PlatformNetifWatchOpen();
    if (!monitor->watch)
        return false;
    int32_t priority = (KemThreadGetMinPriority() + KemThreadGetMaxPriority()) / 2;
    if (!KemThreadConstruct(&monitor->thread, "Network Interface Manager", priority, 0, &MonitorThreadBody, monitor))
    {
        PlatformNetifWatchClose(monitor->watch);
        monitor->watch = nullptr;
        return false;
    }
    // Set before the start, as the thread body leaves its loop for any other state. A failed start
    // puts 2 back.
    monitor->state = 0;
    if (!KemThreadStart(&monitor->thread))
    {
        monitor->state = 2;
        KemThreadDestruct(&monitor->thread);
        PlatformNetifWatchClose(monitor->watch);
        monitor->watch = nullptr;
        return false;
    }
    return true;
}

} // namespace

// ---- Records and enumeration ---------------------------------------------------------------

KemNetworkInterface* KemNetworkInterfaceConstructCopy(KemNetworkInterface* interface, const KemNetworkInterface* source)
{
    // The name is the one part that can fail, so it is copied first and a failure leaves nothing
    // to release.
    if (!KemStringConstructCopy(&interface->name, &source->name))
        return nullptr;
    interface->up = source->up;
    interface->kind = source->kind;
    interface->address = source->address;
    memcpy(interface->physicalAddress, source->physicalAddress, sizeof(interface->physicalAddress));
    interface->physicalAddressLength = source->physicalAddressLength;
    return interface;
}

bool KemNetworkInterfaceAssign(KemNetworkInterface* interface, const KemNetworkInterface* source)
{
    if (interface == source)
        return true;
    // Assigned before the plain fields, so that they stay untouched when the name cannot be
    // copied.
    if (!KemStringAssign(&interface->name, &source->name))
        return false;
    interface->up = source->up;
    interface->kind = source->kind;
    interface->address = source->address;
    memcpy(interface->physicalAddress, source->physicalAddress, sizeof(interface->physicalAddress));
    interface->physicalAddressLength = source->physicalAddressLength;
    return true;
}

void KemNetworkInterfaceDestruct(KemNetworkInterface* interface)
{
    KemStringDestruct(&interface->name);
}

// The full comparison that decides whether the list changed at all. Only the valid bytes of the
// physical address are compared, at most 8.
bool KemNetworkInterfaceEqual(const KemNetworkInterface* a, const KemNetworkInterface* b)
{
    return KemStringEqual(&a->name, &b->name) && a->up == b->up && a->kind == b->kind &&
           KemSocketAddressEqual(&a->address, &b->address) && a->physicalAddressLength == b->physicalAddressLength &&
           memcmp(a->physicalAddress, b->physicalAddress, a->physicalAddressLength > 8 ? 8 : a->physicalAddressLength) == 0;
}

// Maps the standard interface type numbers that Windows reports. An unlisted number is logged and
// becomes Unknown; as this runs for each adapter at each enumeration, the message repeats with the
// polling.
KemNetworkInterfaceType KemNetworkInterfaceGetTypeFromIfType(uint32_t ifType, const char* name)
{
    switch (ifType)
    {
    case 6: return KemNetworkInterfaceTypeEthernet;
    case 71: return KemNetworkInterfaceTypeWirelessLan;
    case 243:
    case 244: return KemNetworkInterfaceTypeMobileBroadband;
    case 24: return KemNetworkInterfaceTypeLoopback;
    case 131: return KemNetworkInterfaceTypeTunnel;
    default:
        KEM_LOG_INFO(Category(), "Unhandled Windows Network interface type %d for interface %s", (int)ifType,
                     name ? name : "");
        return KemNetworkInterfaceTypeUnknown;
    }
}

// Yields one record per preferred address, so an adapter with an IPv4 and an IPv6 address appears
// twice under the same name. An adapter that is not operational or has no addresses yields one
// record with up 0. On failure the vector is left empty, never partly filled.
bool KemNetworkInterfaceGetInterfaces(KemVector_KemNetworkInterface* interfaces, KemAllocator* allocator)
{
    KemVector_KemNetworkInterfaceClear(interfaces);
    PlatformNetifAdapterList adapters;
    if (!PlatformNetifGetAdapters(&adapters))
        return false;
    bool ok = true;
    for (uint32_t i = 0; i < adapters.count && ok; ++i)
    {
        const PlatformNetifAdapter* adapter = &adapters.adapters[i];
        KemNetworkInterfaceType kind = KemNetworkInterfaceGetTypeFromIfType(adapter->ifType, adapter->name);
        if (adapter->operational && adapter->addresses.count > 0)
        {
            for (uint32_t j = 0; j < adapter->addresses.count && ok; ++j)
            {
                const PlatformNetifAddress* address = &adapter->addresses.addresses[j];
                // An address of another family fails the whole enumeration, not just this adapter.
                if (address->family != KEM_AF_INET && address->family != KEM_AF_INET6)
                    ok = false;
                else if (address->preferred)
                    ok = AppendRecord(interfaces, adapter, kind, address, allocator);
            }
        }
        else
            ok = AppendRecord(interfaces, adapter, kind, nullptr, allocator);
    }
    PlatformNetifFreeAdapters(&adapters);
    if (!ok)
        KemVector_KemNetworkInterfaceClear(interfaces);
    return ok;
}

// ---- Managers ----------------------------------------------------------------------------------

KemNetworkInterfaceManager* KemNetworkInterfaceManagerConstruct(KemNetworkInterfaceManager* manager,
                                                                KemAllocator* allocator)
{
    if (!manager || !allocator)
        return nullptr;
    memset(manager, 0, sizeof(*manager));
    // Held across both the search and the creation, so that two managers constructed at once share
    // one monitor.
    std::lock_guard<std::mutex> g(g_moduleLock);
    if (!KemWeakPtrLock(&g_monitorWeak, &manager->monitor))
    {
        if (g_monitorParked.counts)
        {
            // Takes over the parked reference without changing its count.
            manager->monitor = g_monitorParked;
            memset(&g_monitorParked, 0, sizeof(g_monitorParked));
        }
        else
        {
            // The monitor does not use the manager's allocator, because it is shared and can
            // outlive the manager that created it.
            KemAllocator* monitorAllocator = KemAllocatorGetDefault();
            KemNetworkInterfaceMonitor* monitor = MonitorCreate(monitorAllocator);
            if (!monitor)
                return nullptr;
            if (!KemSharedPtrConstruct(&manager->monitor, monitor, monitorAllocator, &MonitorDelete))
            {
                MonitorDelete(monitor, monitorAllocator);
                return nullptr;
            }
        }
        // The old weak reference no longer leads to a live monitor; it is dropped before the new
        // one is built in its place.
        KemWeakPtrDestruct(&g_monitorWeak);
        KemWeakPtrConstructFromShared(&g_monitorWeak, &manager->monitor);
    }
    manager->pollingInterval = kDefaultPollingInterval;
    manager->ignoreTrivial = true;
    manager->ignoreLinkLocal = true;
    return manager;
}

void KemNetworkInterfaceManagerDestruct(KemNetworkInterfaceManager* manager)
{
    if (!manager || !manager->monitor.counts)
        return;
    // Unlists the manager first; on return its callback is neither running on another thread nor
    // going to be called, so its memory can go.
    KemNetworkInterfaceManagerStop(manager);
    KemNetworkInterfaceMonitor* monitor = MonitorOf(manager);
    if (OnThread(monitor))
    {
        // The monitor cannot end its own thread: keep one reference for a later caller.
        std::lock_guard<std::mutex> g(g_moduleLock);
        if (!g_monitorParked.counts)
        {
            // The reference moves to the slot, and a later Start or Stop on another thread, a
            // construction or the module's uninitialise takes it out. When the slot is already
            // taken, the reference is released normally below.
            g_monitorParked = manager->monitor;
            memset(&manager->monitor, 0, sizeof(manager->monitor));
            return;
        }
    }
    KemSharedPtrDestruct(&manager->monitor);
}

// Lists the manager and, if it is the first, gets the thread running. False for a null callback, a
// manager already started, or a failed insertion or thread start; the manager can then be started
// again.
bool KemNetworkInterfaceManagerStart(KemNetworkInterfaceManager* manager, KemNetworkInterfaceManagerCallback callback,
                                     void* userData)
{
    if (!manager || !callback || !manager->monitor.counts)
        return false;
    ReleaseParked();
    KemNetworkInterfaceMonitor* monitor = MonitorOf(manager);
    KemSemaphoreMutexGuard g(&monitor->lock);
    if (manager->node)
        return false;
    manager->callback = callback;
    manager->userData = userData;
    // Forces one callback at the next check the thread makes, even without a change.
    manager->pending = true;
    bool wasEmpty = KemList_KemVoidPtrEmpty(&monitor->managers);
    void* value = manager;
    KemListNode_KemVoidPtr* node =
        KemList_KemVoidPtrInsert(&monitor->managers, KemList_KemVoidPtrEnd(&monitor->managers), &value);
    if (!node)
    {
        manager->callback = nullptr;
        manager->userData = nullptr;
        return false;
    }
    manager->node = node;
    // With no managers before, the stored list may be empty or stale, so it is read here and
    // KemNetworkInterfaceManagerGetInterfaces has records as soon as Start returns.
    if (wasEmpty)
    {
        // While callbacks run the thread is there and reads the list; leave it to the thread.
        if (!monitor->notifying)
            Check(monitor);
        if (!MonitorRun(monitor))
        {
            // MonitorRun may have given up the lock while waiting, so the node is unlinked with
            // the same care for cursorNext as in Stop.
            if (monitor->cursorNext == node)
                monitor->cursorNext = KemList_KemVoidPtrNext(node);
            KemList_KemVoidPtrErase(&monitor->managers, node);
            manager->node = nullptr;
            manager->callback = nullptr;
            manager->userData = nullptr;
            return false;
        }
    }
    return true;
}

// On return the callback is not running on another thread and will not be called again. Called
// from a callback it does not wait, and the manager may even stop itself. Stopping a manager that
// is not started does nothing.
void KemNetworkInterfaceManagerStop(KemNetworkInterfaceManager* manager)
{
    if (!manager || !manager->monitor.counts)
        return;
    ReleaseParked();
    KemNetworkInterfaceMonitor* monitor = MonitorOf(manager);
    bool stopMonitor;
    {
        KemSemaphoreMutexGuard g(&monitor->lock);
        KemListNode_KemVoidPtr* node = manager->node;
        if (!node)
            return;
        bool onThread = OnThread(monitor);
        // Waits just while this manager's own callback runs; callbacks of other managers do not
        // hold it up. On the monitor thread the wait is skipped, since the callback would be
        // waiting for itself.
        while (monitor->notifying && !onThread && monitor->cursor == node)
            KemConditionWait(&monitor->callbackDone);
        if (monitor->cursorNext == node)
            monitor->cursorNext = KemList_KemVoidPtrNext(node);
        if (monitor->cursor == node)
            monitor->cursor = nullptr;
        KemList_KemVoidPtrErase(&monitor->managers, node);
        manager->node = nullptr;
        manager->callback = nullptr;
        manager->userData = nullptr;
        // Inside a callback the thread cannot be ended by itself, so it is left running with an
        // empty list. It then waits without limit until a new Start wakes it or the monitor is
        // deleted.
        stopMonitor = KemList_KemVoidPtrEmpty(&monitor->managers) && !(onThread && monitor->notifying);
    }
    // Called after the lock is released, because MonitorStop takes it again.
    if (stopMonitor)
        MonitorStop(monitor);
}

// Copies the stored list under the lock, without a new enumeration. False when the manager is not
// started or the copy fails.
bool KemNetworkInterfaceManagerGetInterfaces(KemNetworkInterfaceManager* manager,
                                             KemVector_KemNetworkInterface* interfaces)
{
    if (!manager || !interfaces || !manager->monitor.counts)
        return false;
    KemNetworkInterfaceMonitor* monitor = MonitorOf(manager);
    KemSemaphoreMutexGuard g(&monitor->lock);
    if (!manager->node)
        return false;
    return KemVector_KemNetworkInterfaceAssign(interfaces, &monitor->interfaces);
}

// Wakes the thread and returns without waiting for the check. The manager is called just if that
// check finds a change its filters let through, or a call is still due.
bool KemNetworkInterfaceManagerRefresh(KemNetworkInterfaceManager* manager)
{
    if (!manager || !manager->monitor.counts)
        return false;
    KemNetworkInterfaceMonitor* monitor = MonitorOf(manager);
    KemSemaphoreMutexGuard g(&monitor->lock);
    if (!manager->node || !monitor->watch)
        return false;
    PlatformNetifWatchWake(monitor->watch);
    return true;
}

namespace
{
template <class F>
auto UnderMonitorLock(KemNetworkInterfaceManager* manager, F f) -> decltype(f())
{
    // Without a monitor the manager cannot be listed, so no thread reads its settings and no lock
    // is needed. Otherwise the lock keeps the access apart from Notify, which reads them;
    // callbacks run without the lock and may use these accessors.
    if (!manager->monitor.counts)
        return f();
    KemSemaphoreMutexGuard g(&MonitorOf(manager)->lock);
    return f();
}
} // namespace

bool KemNetworkInterfaceManagerGetIgnoreTrivial(KemNetworkInterfaceManager* manager)
{
    return manager && UnderMonitorLock(manager, [&] { return manager->ignoreTrivial; });
}

// Takes effect the next time Notify reaches the manager. Setting it does not itself cause a
// callback.
void KemNetworkInterfaceManagerSetIgnoreTrivial(KemNetworkInterfaceManager* manager, bool ignore)
{
    if (manager)
        UnderMonitorLock(manager, [&] { manager->ignoreTrivial = ignore; });
}

bool KemNetworkInterfaceManagerGetIgnoreLinkLocal(KemNetworkInterfaceManager* manager)
{
    return manager && UnderMonitorLock(manager, [&] { return manager->ignoreLinkLocal; });
}

void KemNetworkInterfaceManagerSetIgnoreLinkLocal(KemNetworkInterfaceManager* manager, bool ignore)
{
    if (manager)
        UnderMonitorLock(manager, [&] { manager->ignoreLinkLocal = ignore; });
}

bool KemNetworkInterfaceManagerInitialize()
{
    // The references start empty and uninitialise leaves them empty again.
    Category();
    return true;
}

// Gives up just the module's own references. A manager that still exists keeps the monitor alive
// through its own.
void KemNetworkInterfaceManagerUninitialize()
{
    KemSharedPtr parked;
    KemWeakPtr weak;
    {
        std::lock_guard<std::mutex> g(g_moduleLock);
        parked = g_monitorParked;
        weak = g_monitorWeak;
        memset(&g_monitorParked, 0, sizeof(g_monitorParked));
        memset(&g_monitorWeak, 0, sizeof(g_monitorWeak));
    }
    // Released outside the module lock for the same reason as in ReleaseParked: this may end the
    // thread.
    KemSharedPtrDestruct(&parked);
    KemWeakPtrDestruct(&weak);
}
