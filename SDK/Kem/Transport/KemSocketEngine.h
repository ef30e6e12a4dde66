// KemSocketEngine: the event loop of one network thread. Up to 4096 socket listeners
// each watch one KemSocket for up to four conditions (readable, writable, accepting,
// connected) and name a callback per condition; one pass of the engine
// (KemSocketEngineExecute) waits until a watched condition holds, the deadline passes or
// another thread wakes it, and then calls the callbacks on the calling thread with the
// engine's lock released. A condition may also have a negative callback, called in a pass
// in which it did not hold. The engine owns no thread: its owner calls the pass in a loop
// (the socket and timer loop, or a KemSocketEngineThread below).
//
// Any thread may add or remove listeners and change callbacks; the waiting engine is
// woken through a private loopback socket pair. A thread other than the engine's that
// removes a listener (or changes a callback) whose callback is running waits until that
// callback has returned; afterwards the engine never calls it again. From inside a
// callback everything may be called, including removing the callback's own listener.
// The wait is a poll over any number of handles, so the 4096 listeners are not limited by
// the size of a select set. Log category KemSocketEngine.
#pragma once

#include <cstdint>

#include "Os/KemAllocator.h"
#include "Os/KemOsTypes.h"
#include "Os/KemSemaphore.h"
#include "Os/KemThread.h"
#include "Transport/KemSocket.h"

#define KEM_SOCKET_ENGINE_MAX_LISTENERS 4096

// Conditions, in slot order.
enum KemSocketCondition
{
    KemSocketConditionReadable = 0,  // "readable": data or end of stream (read set)
    KemSocketConditionWritable = 1,  // "writable" (write set)
    KemSocketConditionAccepting = 2, // "accepting": a connection to accept (read set)
    KemSocketConditionConnected = 3, // "connected": a connect finished, well or not (write or error set)
    KemSocketConditionCount = 4
};

// Results of one pass.
enum KemSocketEngineResult
{
    KEM_SOCKET_ENGINE_NORMAL = 0,      // sockets were served (or the wait was interrupted)
    KEM_SOCKET_ENGINE_TIMEOUT = 1,     // the deadline passed without socket activity
    KEM_SOCKET_ENGINE_USER_WAKEUP = 2, // KemSocketEngineUserWakeup was called
    KEM_SOCKET_ENGINE_DESTRUCTED = 3   // the engine is being destroyed
};

struct KemSocketListener;
struct KemSocketEngine;

// Times of a packet-info callback: when the engine's previous wait ended, when the
// condition was first seen, when the callback started, and the latency (the pre-wait
// interval of the previous pass plus the time since this pass's wait returned).
struct KemSocketListenerPacketInfo
{
    KemTime previousWaitReturn;
    KemTime firstSeen;
    KemTime callbackStart;
    KemTime latency;
};

typedef void (*KemSocketListenerCallback)(KemSocketListener* listener, void* userData);
typedef void (*KemSocketListenerPacketInfoCallback)(KemSocketListener* listener,
                                                    const KemSocketListenerPacketInfo* packetInfo, void* userData);
typedef void (*KemSocketListenerNegativeCallback)(KemSocketListener* listener, void* userData);

// A node of one of the engine's listener lists (from the engine's allocator).
struct KemSocketEngineNode
{
    KemSocketEngineNode* prev;
    KemSocketEngineNode* next;
    KemSocketListener* listener;
};

struct KemSocketListenerSlot
{
    union
    {
        KemSocketListenerCallback plain;
        KemSocketListenerPacketInfoCallback packetInfo;
    } callback;                       // null: the condition is not watched
    bool withPacketInfo;              // selects the callback form
    void* userData;
    uint64_t lastTriggeredIteration;  // pass in which the condition last fired or was (re)armed
    KemTime firstSeen;                // for packet info; KemTimeMax when unknown
    KemSocketListenerNegativeCallback negativeCallback;
    void* negativeUserData;
};

struct KemSocketListener
{
    KemSocketListenerSlot slots[KemSocketConditionCount];
    KemSocket* socket;                 // watched, not owned
    KemSocketEngine* engine;           // null when in no engine
    KemSocketEngineNode* listNode;     // in the pending or the active list
    KemSocketEngineNode* negativeNode; // in the negative list, or null
    bool active;                       // taken from the pending list into the sets
};

// Slots of the handle index (a power of two, at least four times the handles).
#define KEM_SOCKET_ENGINE_INDEX_SIZE 16384

// A handle set: a count and up to 4096 handles.
struct KemSocketEngineSet
{
    uint32_t count;
    KemSocketHandle handles[KEM_SOCKET_ENGINE_MAX_LISTENERS];
};

// The engine's per-pass storage, allocated once: the three master sets, the poll entries
// made from them before each wait (the working copy) and an index from handle to entry.
struct KemSocketEngineSets
{
    KemSocketEngineSet master[3]; // read, write, error
    PlatformPollEntry entries[KEM_SOCKET_ENGINE_MAX_LISTENERS + 1]; // one per handle
    uint32_t entryCount;
    int32_t index[KEM_SOCKET_ENGINE_INDEX_SIZE]; // open addressing: entry + 1, 0 empty
};

struct KemSocketEngine
{
    KemAllocator* allocator;
    KemSocketEngineNode active;   // circular list sentinels
    KemSocketEngineNode pending;
    KemSocketEngineNode negative;
    uint32_t listenerCount;       // pending plus active, at most 4096
    uint32_t packetInfoCount;     // active slots with a set packet-info callback
    KemSocketListener* currentListener;  // whose callbacks run now, or null
    KemSocketEngineNode* nextNode;       // cursor: the node to execute next
    int32_t currentCondition;
    bool currentNegative;
    KemSemaphoreMutex lock;
    // Threads waiting for a running callback to finish sleep here; the engine wakes every
    // one of them before each further callback and at the end of the callbacks, and each
    // waiter checks again what it waits for.
    KemSemaphore callbackDone;
    uint32_t callbackWaiters;
    uint32_t callbackWakeups;
    KemSocketPair wakeup; // others write to client ("wakeup"), the engine reads server
    KemTime packetInfoWaitCap;    // 30 ms
    KemTime slowThreshold;        // 50 ms
    KemTime lastWaitReturn;       // KemTimeMax until the first wait returned
    KemTime lastCompletion;       // KemTimeMax initially
    KemTime preWaitInterval;
    KemTime passWaitReturn;       // when the wait of the pass running callbacks ended
    uint64_t iteration;           // starts at 1
    uint64_t timedWaits;
    uint32_t executingThread;
    int32_t state;                // 0 destroyed, 1 idle, 2 waiting, 3 executing, 4 being destroyed
    bool userWakeupPending;
    bool internalWakeupPending;
    bool currentListenerRemoved;
    bool callbackHasRun;
    bool packetInfoFired;
    KemSocketEngineSets* sets;
};

// ---- Engine ----------------------------------------------------------------------------

// Builds the engine (lists on the allocator, lock, wake-up pair, set block). Null, with
// nothing left behind, on failure.
KemSocketEngine* KemSocketEngineConstruct(KemSocketEngine* engine, KemAllocator* allocator);
// Destroys the engine from a thread other than the one running its passes; a pass in
// progress is ended (it returns KEM_SOCKET_ENGINE_DESTRUCTED) before this returns.
// Listeners still registered are forgotten, never called.
void KemSocketEngineDestruct(KemSocketEngine* engine);
// One wait-and-dispatch pass. deadline is an absolute monotonic time: KemTimeMax
// (INT64_MAX) waits without limit, 0 polls.
int32_t KemSocketEngineExecute(KemSocketEngine* engine, KemTime deadline);
// Makes the waiting pass, or the next one, return KEM_SOCKET_ENGINE_USER_WAKEUP.
void KemSocketEngineUserWakeup(KemSocketEngine* engine);
// Registers a listener; it is watched from the next pass. False when the engine already
// has 4096 listeners or memory is short.
bool KemSocketEngineAddListener(KemSocketEngine* engine, KemSocketListener* listener);
// Unregisters a listener: no pass calls it after this returns, and from another thread
// it returns only once a running callback of it has returned. False when it is in no engine.
bool KemSocketEngineRemoveListener(KemSocketEngine* engine, KemSocketListener* listener);
// Process-wide count of passes whose wait overran its deadline.
uint32_t KemSocketEngineGetLateWaitCount();
// Pass counter and count of passes with a non-zero deadline, read under the lock.
uint64_t KemSocketEngineGetIterationCount(KemSocketEngine* engine);
uint64_t KemSocketEngineGetTimedWaitCount(KemSocketEngine* engine);
// Listeners registered (pending plus active).
uint32_t KemSocketEngineGetListenerCount(KemSocketEngine* engine);

// ---- Listener --------------------------------------------------------------------------

// All slots empty, in no engine. Returns the listener.
KemSocketListener* KemSocketListenerConstruct(KemSocketListener* listener, KemSocket* socket);
// Sets (or clears with null) the plain callback of a condition. False, with a warning, for
// writable while connected has a callback or the reverse.
bool KemSocketListenerSetCallback(KemSocketListener* listener, KemSocketListenerCallback callback,
                                  int32_t condition, void* userData);
// The same with the packet-info form.
bool KemSocketListenerSetCallbackWithPacketInfo(KemSocketListener* listener,
                                                KemSocketListenerPacketInfoCallback callback, int32_t condition,
                                                void* userData);
// Sets (or clears) the negative callback of a condition that has a positive one. False,
// with a warning, without a positive callback, or when memory is short.
bool KemSocketListenerSetNegativeCallback(KemSocketListener* listener, KemSocketListenerNegativeCallback callback,
                                          int32_t condition, void* userData);

// ---- Engine thread -----------------------------------------------------------------------

// An engine served by a thread of its own that waits without deadline.
struct KemSocketEngineThread
{
    KemSocketEngine engine;
    KemThread thread;
    volatile bool stopping;
    bool running;
};

// Builds the engine (default allocator) and starts the named thread. False, with nothing
// left behind, on failure.
bool KemSocketEngineThreadConstruct(KemSocketEngineThread* record, const char* threadName, int32_t priority);
// Stops and joins the thread (once).
void KemSocketEngineThreadStop(KemSocketEngineThread* record);
// Stops when still running, then destroys the engine.
void KemSocketEngineThreadDestruct(KemSocketEngineThread* record);
