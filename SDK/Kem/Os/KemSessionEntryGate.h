// KemSessionEntryGate: the entry gate of a session-like object. Every public entry point
// and callback enters the gate and leaves it; stopping the object closes the gate for
// good and waits until only the closing thread's own entries remain, after which the
// object may be destructed. Entries are counted per thread, so entry points may call one
// another and a close from inside an entry point never waits for itself.
#pragma once

#include <cstdint>

#include "Os/KemCallbackGuard.h"
#include "Os/KemMutex.h"
#include "Os/KemSemaphore.h"

enum KemSessionEntryGateState
{
    KemSessionEntryGateOpen = 0,
    KemSessionEntryGateClosing = 1, // only while the closer waits
    KemSessionEntryGateClosed = 2,
};

struct KemSessionEntryGate
{
    KemMutex lock;
    KemSemaphore closer;       // the closing thread sleeps here
    KemThreadCountMap threads; // every thread that holds (or, without drop-at-zero, held) entries
    int32_t state;             // KemSessionEntryGateState
    int32_t insideCount;       // entries of all threads
    int32_t closerOwnCount;    // entries the closing thread held when it began to close
    bool dropAtZero;           // remove a thread's entry as soon as its count falls to 0
};

// An open gate with nobody inside. Null when the gate or the allocator is null or a part
// cannot be created (parts already created are released).
KemSessionEntryGate* KemSessionEntryGateConstruct(KemSessionEntryGate* gate, bool dropAtZero,
                                                  KemAllocator* allocator);
// Releases the map, the semaphore and the lock; a null gate is ignored. The owner closes the gate first.
void KemSessionEntryGateDestruct(KemSessionEntryGate* gate);
// True when the calling thread is now inside; false when the gate is not open or the
// thread's entry cannot be created (then no leave follows).
bool KemSessionEntryGateEnter(KemSessionEntryGate* gate);
// Ends one entry of the calling thread. A leave without a matching enter is ignored.
void KemSessionEntryGateLeave(KemSessionEntryGate* gate);
// Closes the gate for good: false when it is not open (already closing or closed);
// otherwise true once no thread other than the caller is inside. The caller's own
// entries stay counted and are left as usual.
bool KemSessionEntryGateClose(KemSessionEntryGate* gate);
