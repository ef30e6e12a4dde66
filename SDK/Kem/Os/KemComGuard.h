// COM apartment guards. KemComEnter/KemComLeave put a thread into a COM apartment for its
// whole life (every KemThread enters the multithreaded one before its body). A
// KemComGuard covers a stretch of code that uses COM on a thread someone else already
// initialised: it checks that the thread is in the expected apartment, holds one
// reference while it lives, and is counted per thread so that guards left behind show
// up in the log when the thread leaves COM. Everything here is per calling thread.
#pragma once

#include <cstdint>

// One byte: 1 when made in "any" mode (holds no COM reference), 0 when it holds one.
struct KemComGuard
{
    uint8_t any;
};

enum KemComMode
{
    KemComModeSingle = 0, // apartment-threaded
    KemComModeMulti = 1,  // multithreaded
    KemComModeAny = 2     // whatever apartment the thread is in
};

// Module start and stop: sets the calling thread's guard count to 0 and registers the
// log category "KemCom". Always true.
bool KemComInitialize();
void KemComUninitialize();

// Enters the calling thread into an apartment: index 0 apartment-threaded, 1 multithreaded.
// True when the thread is now in it (first or repeated entry); false (logged) when the
// thread is in the other apartment or the entry failed.
bool KemComEnter(int apartment);
// Gives back the reference of KemComEnter; logs guards still outstanding on the thread.
void KemComLeave();

// A guard in the mode that ZIVRA_COM_MODE names: "any", "single", anything else multi.
// Returns guard, or null (logged) when the thread is not in a matching apartment.
KemComGuard* KemComGuardConstruct(KemComGuard* guard);
// A guard of mode KemComModeSingle, Multi or Any; null (logged) on mismatch or unknown mode.
KemComGuard* KemComGuardConstructWithMode(KemComGuard* guard, int mode);
// The bare mode checks; they do not count the guard (use the two above).
KemComGuard* KemComGuardConstructSingle(KemComGuard* guard);
KemComGuard* KemComGuardConstructMulti(KemComGuard* guard);
KemComGuard* KemComGuardConstructAny(KemComGuard* guard);
// Releases the guard's reference on the thread that made it; a guard whose construction
// failed must not be destroyed.
void KemComGuardDestruct(KemComGuard* guard);

// True when the calling thread is in some apartment.
bool KemComIsInitialized();
// Guards constructed and not yet destroyed on the calling thread.
uint32_t KemComGetGuardCount();
