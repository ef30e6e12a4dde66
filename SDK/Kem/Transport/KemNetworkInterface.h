// Network interfaces and their monitor. KemNetworkInterfaceGetInterfaces lists the host's
// network adapters with one record per usable address (or one record "down" for an
// adapter without any). A KemNetworkInterfaceManager tells its user when that list
// changes: all managers of the process share one monitor thread, "Network Interface
// Manager", which re-reads the list when the system reports a change of links or
// addresses, when a manager asks for it, and at the shortest polling interval of the
// managers (1 second by default), and calls each manager's callback when a change of the
// kind the manager cares about has happened. A newly started manager is called at the
// first check whatever changed.
//
// Callbacks run on the monitor thread without any lock held: they may read the list,
// stop managers (their own too) and destruct them. A manager stopped from another thread
// while its callback runs waits until the callback has returned.
#pragma once

#include <cstdint>

#include "Os/KemCondition.h"
#include "Os/KemList.h"
#include "Os/KemSemaphore.h"
#include "Os/KemSharedPtr.h"
#include "Os/KemString.h"
#include "Os/KemThread.h"
#include "Os/KemVector.h"
#include "Transport/KemSocketAddress.h"

struct PlatformNetifWatch;

typedef int32_t KemNetworkInterfaceType;
enum
{
    KemNetworkInterfaceTypeUnknown = 0,
    KemNetworkInterfaceTypeEthernet = 1,
    KemNetworkInterfaceTypeWirelessLan = 2,
    KemNetworkInterfaceTypeMobileBroadband = 3,
    KemNetworkInterfaceTypeLoopback = 4,
    KemNetworkInterfaceTypeTunnel = 5
};

struct KemNetworkInterface
{
    KemString name;               // the adapter's name
    int32_t up;                   // operational, and this record carries one of its usable addresses
    KemNetworkInterfaceType kind;
    KemSocketAddress address;     // port 0; 0.0.0.0 when the record carries no address
    uint8_t physicalAddress[8];
    uint32_t physicalAddressLength; // at most 8
};

// Copy of source (the name on source's allocator); null when the name cannot be copied.
KemNetworkInterface* KemNetworkInterfaceConstructCopy(KemNetworkInterface* interface, const KemNetworkInterface* source);
// Replaces interface with a copy of source; false (interface unchanged) when the name cannot be copied.
bool KemNetworkInterfaceAssign(KemNetworkInterface* interface, const KemNetworkInterface* source);
// Releases the name.
void KemNetworkInterfaceDestruct(KemNetworkInterface* interface);
// Name, up, kind, address (KemSocketAddressEqual) and physical address are equal.
bool KemNetworkInterfaceEqual(const KemNetworkInterface* a, const KemNetworkInterface* b);

typedef KemElementOps<KemNetworkInterface, &KemNetworkInterfaceConstructCopy, &KemNetworkInterfaceDestruct,
                      &KemNetworkInterfaceAssign, &KemNetworkInterfaceEqual, nullptr>
    KemNetworkInterfaceOps;
KEM_VECTOR_DECLARE(KemNetworkInterface, KemNetworkInterface, KemNetworkInterfaceOps);

// Empties interfaces (a constructed vector) and fills it, adapter by adapter in the
// system's order, names built with allocator: an operational adapter gives one record
// (up) per preferred address (an unspecified address gives a record down with 0.0.0.0);
// any other adapter gives one record down with 0.0.0.0. False, with the vector emptied,
// when the system cannot be asked or memory runs out.
bool KemNetworkInterfaceGetInterfaces(KemVector_KemNetworkInterface* interfaces, KemAllocator* allocator);
// The kind of an IANA interface type: 6 Ethernet, 71 wireless LAN, 243 and 244 mobile
// broadband, 24 loopback, 131 tunnel; any other type is logged and gives unknown (0).
KemNetworkInterfaceType KemNetworkInterfaceGetTypeFromIfType(uint32_t ifType, const char* name);

struct KemNetworkInterfaceManager;

// Called on the monitor thread with the current list (valid during the call only).
typedef void (*KemNetworkInterfaceManagerCallback)(KemNetworkInterfaceManager* manager,
                                                   const KemVector_KemNetworkInterface* interfaces, void* userData);

struct KemNetworkInterfaceManager
{
    KemNetworkInterfaceManagerCallback callback; // null while not started
    void* userData;
    KemSharedPtr monitor;          // the process-wide KemNetworkInterfaceMonitor
    KemListNode_KemVoidPtr* node;  // in the monitor's manager list; null while not started
    KemTime pollingInterval;       // 1 second by default
    bool pending;                  // notify at the next check whatever changed
    bool ignoreTrivial;            // changes of down or loopback records only
    bool ignoreLinkLocal;          // changes of IPv6 link-local records only (reported one check later)
};

// The process-wide monitor the managers share (one thread for all of them).
struct KemNetworkInterfaceMonitor
{
    KemThread thread;          // "Network Interface Manager"
    PlatformNetifWatch* watch; // wake-ups and the system's change messages; open while the thread runs
    int32_t state;             // 0 running, 1 stopping, 2 stopped
    KemList_KemVoidPtr managers;
    KemVector_KemNetworkInterface interfaces; // the list as of the last check
    KemSemaphoreMutex lock;
    KemCondition callbackDone; // a callback has returned
    KemCondition stateChanged; // the thread has stopped
    bool notifying;            // callbacks are being called, on notifyingThread
    KemListNode_KemVoidPtr* cursor;     // the manager being notified
    KemListNode_KemVoidPtr* cursorNext; // the one after it
    uint32_t notifyingThread; // KemThreadGetCurrentId()
    bool linkLocalOnlyChange;           // carried from the previous check
    bool linkLocalOnlyNonTrivialChange; // carried from the previous check
    KemAllocator* allocator;
};

// Gets the process-wide monitor (creating it, on the default allocator, when none
// exists) and sets the defaults: not started, 1 second, both ignore options on. allocator
// must not be null. Null when the monitor cannot be built.
KemNetworkInterfaceManager* KemNetworkInterfaceManagerConstruct(KemNetworkInterfaceManager* manager,
                                                                KemAllocator* allocator);
// Stops the manager and gives its monitor reference back (the last one stops and frees
// the monitor; from inside a callback that is deferred to the next call from another thread).
void KemNetworkInterfaceManagerDestruct(KemNetworkInterfaceManager* manager);
// Starts notifications: callback(manager, interfaces, userData) at the first check and then
// at every change the options select. The first manager to start starts the monitor
// thread. False for a null callback, a manager already started, or when memory or the
// thread fails.
bool KemNetworkInterfaceManagerStart(KemNetworkInterfaceManager* manager, KemNetworkInterfaceManagerCallback callback,
                                     void* userData);
// Stops notifications; returns after a callback of this manager running on another thread
// has returned. The last manager to stop stops the monitor thread. Harmless when not started.
void KemNetworkInterfaceManagerStop(KemNetworkInterfaceManager* manager);
// A copy of the monitor's current list into interfaces (a constructed vector). False when
// the manager is not started or the copy fails.
bool KemNetworkInterfaceManagerGetInterfaces(KemNetworkInterfaceManager* manager,
                                             KemVector_KemNetworkInterface* interfaces);
// Wakes the monitor for an immediate check. False when the manager is not started.
bool KemNetworkInterfaceManagerRefresh(KemNetworkInterfaceManager* manager);
// The options, read and written under the monitor's lock.
bool KemNetworkInterfaceManagerGetIgnoreTrivial(KemNetworkInterfaceManager* manager);
void KemNetworkInterfaceManagerSetIgnoreTrivial(KemNetworkInterfaceManager* manager, bool ignore);
bool KemNetworkInterfaceManagerGetIgnoreLinkLocal(KemNetworkInterfaceManager* manager);
void KemNetworkInterfaceManagerSetIgnoreLinkLocal(KemNetworkInterfaceManager* manager, bool ignore);

// Module start and stop of the monitor (an entry of the transport module's table): forget
// the process-wide references / release them, which stops and frees the monitor when no
// manager holds it.
bool KemNetworkInterfaceManagerInitialize();
void KemNetworkInterfaceManagerUninitialize();
