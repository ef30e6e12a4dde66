// KemScreenManager: the monitors of the local desktop as KemScreen records, kept current
// while it runs and reported as added, removed and changed through three callbacks.
//
// Monitors come from platform/x11 (XRandR monitors; id = the monitor's name). A "Screen
// Manager" thread refreshes on the server's screen-change events and also every
// refreshInterval, because setting or deleting a monitor raises no event on every server.
#pragma once

#include <cstdint>

#include "Os/KemAllocator.h"
#include "Os/KemMutex.h"
#include "Os/KemString.h"
#include "Os/KemThread.h"
#include "Os/KemTime.h"
#include "Os/KemVector.h"

struct KemScreenRect
{
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

struct KemScreen;
// Per-screen observer: event 1 = removed, else the change flags below.
typedef void (*KemScreenObserver)(KemScreen* screen, uint32_t event, void* observerData);

// Strings hold the UTF-8 text with its terminating NUL counted in the length; a key used
// with KemScreenManagerFindScreen is built the same way (KemScreenIdConstruct).
struct KemScreen
{
    KemString id;
    KemString name;
    KemString description;
    KemScreenRect rect;
    KemScreenRect workArea;
    uint32_t dpiX;
    uint32_t dpiY;
    uint8_t primary;
    uint32_t rotation; // degrees
    KemAllocator* allocator;
    void* observerData;
    KemScreenObserver observer;
};

// Change flags (several may be set).
#define KEM_SCREEN_CHANGED_POSITION 0x02
#define KEM_SCREEN_CHANGED_RESOLUTION 0x04
#define KEM_SCREEN_CHANGED_WORK_AREA 0x08
#define KEM_SCREEN_CHANGED_DPI 0x10
#define KEM_SCREEN_CHANGED_PRIMARY 0x20
#define KEM_SCREEN_CHANGED_ROTATION 0x40
#define KEM_SCREEN_EVENT_REMOVED 1

KemScreen* KemScreenConstruct(KemScreen* screen, KemAllocator* allocator);
// Texts are NUL-terminated UTF-8; null on allocation failure.
KemScreen* KemScreenConstructFromValues(KemScreen* screen, const char* id, const char* name, const char* description,
                                        const KemScreenRect* rect, const KemScreenRect* workArea, uint32_t dpiX,
                                        uint32_t dpiY, bool primary, uint32_t rotation, KemAllocator* allocator);
KemScreen* KemScreenConstructCopy(KemScreen* screen, const KemScreen* source);
KemScreen* KemScreenAssign(KemScreen* screen, const KemScreen* source);
bool KemScreenSwap(KemScreen* a, KemScreen* b);
void KemScreenDestruct(KemScreen* screen);
bool KemScreenEqual(const KemScreen* a, const KemScreen* b); // same id
// A lookup key for a monitor name, built like the ids of the records.
KemString* KemScreenIdConstruct(KemString* key, const char* id, KemAllocator* allocator);
void KemScreenDump(const KemScreen* screen);

typedef KemElementOps<KemScreen, &KemScreenConstructCopy, &KemScreenDestruct, &KemScreenAssign, &KemScreenEqual,
                      nullptr>
    KemScreenOps;
KEM_VECTOR_DECLARE(KemScreen, KemScreen, KemScreenOps);

struct KemScreenManager;
typedef void (*KemScreenManagerScreenCallback)(KemScreenManager* manager, KemScreen* screen, void* userData);
typedef void (*KemScreenManagerChangedCallback)(KemScreenManager* manager, KemScreen* screen, uint32_t changeFlags,
                                                void* userData);

struct KemScreenManager
{
    KemVector_KemScreen screens;
    KemScreenManagerScreenCallback screenAddedCallback;
    KemScreenManagerScreenCallback screenRemovedCallback;
    KemScreenManagerChangedCallback screenChangedCallback;
    void* userData;
    KemAllocator* allocator;
    KemMutex listLock;  // guards screens and every refresh; the callbacks run under it
    KemMutex stateLock; // guards state, serialises Start and Stop
    int32_t state;      // 0 starting, 1 started, 2 stopping, 3 stopped
    KemTime refreshInterval; // periodic re-read; 1 s after construction; set while stopped
    // The thread and its wake-up pipe.
    KemThread thread;
    bool threadConstructed;
    int wakeFds[2];
};

int KemScreenManagerGetLogCategory();

// Null when a lock or the list cannot be made.
KemScreenManager* KemScreenManagerConstruct(KemScreenManager* manager, void* userData, KemAllocator* allocator);
// Starts the "Screen Manager" thread; true when started (also when it already ran).
bool KemScreenManagerStart(KemScreenManager* manager);
// Ends the thread, then reports every stored screen as removed; the list is kept, so a
// restart does not report them as added again.
void KemScreenManagerStop(KemScreenManager* manager);
void KemScreenManagerDestruct(KemScreenManager* manager);
// A fresh enumeration into the caller's list (emptied first); false when the monitors
// cannot be read.
bool KemScreenManagerGetScreens(KemScreenManager* manager, KemVector_KemScreen* screens);
// The stored screen with this id (see KemScreenIdConstruct); valid until the next refresh
// or Stop.
KemScreen* KemScreenManagerFindScreen(KemScreenManager* manager, const KemString* id);
// One refresh: the additions, else the removals, else the changes.
void KemScreenManagerRefresh(KemScreenManager* manager);
bool KemScreenManagerWaitForStart(KemScreenManager* manager);
uint32_t KemScreenManagerRefreshAndCount(KemScreenManager* manager);
// The monitors of the calling thread's connection as screens.
bool KemScreenManagerEnumerateScreens_(KemScreenManager* manager, KemVector_KemScreen* screens);
