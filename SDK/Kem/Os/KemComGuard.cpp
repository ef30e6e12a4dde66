/*
 * Checks that the calling thread is in the COM apartment mode a piece of code needs, and keeps it
 * there while a guard exists. KemComEnter and KemComLeave set up and release the apartment itself;
 * guards only verify it and fail with a logged message when it is missing or of another kind. A
 * guard for an exact mode holds one extra apartment reference, which its destruction gives back.
 * Each thread counts its own outstanding guards so that unbalanced calls can be reported.
 */
#include "Os/KemComGuard.h"

#include <cstdlib>
#include <cstring>

#include "Os/KemLog.h"
#include "com/ComApartment.h"

namespace
{
int g_category = -1;
// Per thread, like the apartment itself, so it needs no lock; a guard must be destroyed on the
// thread that constructed it for the counts to balance.
thread_local uint32_t t_guardCount = 0;

// A guard of one exact apartment kind; the texts name the kind the thread must have.
KemComGuard* ConstructExact(KemComGuard* guard, int mode, const char* modeName)
{
    // Initializing doubles as the query: the status tells whether the thread was already in this
    // mode, had no mode at all, or is in another one.
    ComApartmentStatus status = ComApartmentInitialize(mode);
    if (status == COM_APARTMENT_ALREADY)
        return guard; // the extra reference is the guard's until it is destroyed
    if (status == COM_APARTMENT_OK)
    {
        // OK means that this very call put the thread into an apartment. That is undone, so the
        // failed guard leaves the thread as it found it.
        ComApartmentUninitialize();
        KEM_LOG_ERROR(g_category,
                      "The current thread is not initialized to a COM apartment mode.  The thread's COM apartment "
                      "mode must be initialized to %s.  See CoInitializeEx in Microsoft's COM Reference Guide for "
                      "details.",
                      modeName);
        return nullptr;
    }
    if (status == COM_APARTMENT_CHANGED_MODE)
    {
        KEM_LOG_ERROR(g_category,
                      "The current thread is initialized to the wrong COM apartment mode.  Change the thread's COM "
                      "apartment mode to %s.  See CoInitializeEx in Microsoft's COM Reference Guide for details.",
                      modeName);
        return nullptr;
    }
    KEM_LOG_ERROR(g_category, "Failed to initialize the current thread's COM apartment mode (error=%u).",
                  (unsigned)status);
    return nullptr;
}
} // namespace

bool KemComInitialize()
{
    // Resets the count of the calling thread only.
    t_guardCount = 0;
    g_category = KemLogRegisterCategory("KemCom", "Microsoft COM apartment mode handling");
    return true;
}

void KemComUninitialize()
{
    g_category = -1;
}

bool KemComEnter(int apartment)
{
    ComApartmentStatus status = ComApartmentInitialize(apartment);
    // A repeated enter in the same mode also succeeds, and needs its own KemComLeave.
    if (status == COM_APARTMENT_OK || status == COM_APARTMENT_ALREADY)
        return true;
    if (status == COM_APARTMENT_CHANGED_MODE)
        KEM_LOG_ERROR(g_category, "The current thread is already initialized to a different COM apartment mode.  See "
                                  "CoInitializeEx in Microsoft's COM Reference Guide for details.");
    else
        KEM_LOG_ERROR(g_category, "Failed to initialize the current thread's COM apartment mode (error=%u).",
                      (unsigned)status);
    return false;
}

void KemComLeave()
{
    uint32_t count = t_guardCount;
    ComApartmentUninitialize();
    // The apartment reference is released regardless; outstanding guards are only reported, and
    // their count is kept.
    if (count != 0)
        KEM_LOG_ERROR(g_category,
                      "KemComLeave executed with %d KemComGuard's still outstanding (missing KemComGuardDestruct "
                      "calls?).",
                      (int)count);
}

KemComGuard* KemComGuardConstructSingle(KemComGuard* guard)
{
    return ConstructExact(guard, ComApartmentSingleThreaded, "COINIT_APARTMENTTHREADED");
}

KemComGuard* KemComGuardConstructMulti(KemComGuard* guard)
{
    return ConstructExact(guard, ComApartmentMultiThreaded, "COINIT_MULTITHREADED");
}

KemComGuard* KemComGuardConstructAny(KemComGuard* guard)
{
    uint64_t token;
    // Obtaining a context token shows that the thread is in some apartment. It takes no apartment
    // reference, so there is none to return later.
    if (ComApartmentGetContextToken(&token) == COM_APARTMENT_OK)
        return guard;
    KEM_LOG_ERROR(g_category, "The current thread is not initialized to a COM apartment mode. See CoInitializeEx in "
                              "Microsoft's COM Reference Guide for details.");
    return nullptr;
}

KemComGuard* KemComGuardConstructWithMode(KemComGuard* guard, int mode)
{
    // Recorded for KemComGuardDestruct, which must know whether this guard holds an apartment
    // reference.
    guard->any = mode == KemComModeAny;
    KemComGuard* made = nullptr;
    switch (mode)
    {
    case KemComModeSingle: made = KemComGuardConstructSingle(guard); break;
    case KemComModeMulti: made = KemComGuardConstructMulti(guard); break;
    case KemComModeAny: made = KemComGuardConstructAny(guard); break;
    default: break;
    }
    // Only a guard that was really made is counted; a failed check or an unknown mode returns null
    // and must not be destructed.
    if (made)
        ++t_guardCount;
    return made;
}

KemComGuard* KemComGuardConstruct(KemComGuard* guard)
{
    // The environment can relax or change the mode. The match is exact, so "any" and "single" are
    // recognised, while "ANY", other text or an unset variable leave the multithreaded default.
    const char* mode = getenv("ZIVRA_COM_MODE");
    int chosen = KemComModeMulti;
    if (mode && strcmp(mode, "any") == 0)
        chosen = KemComModeAny;
    else if (mode && strcmp(mode, "single") == 0)
        chosen = KemComModeSingle;
    return KemComGuardConstructWithMode(guard, chosen);
}

void KemComGuardDestruct(KemComGuard* guard)
{
    uint32_t count = t_guardCount;
    // Gives back the reference that ConstructExact kept; a guard of the any kind never took one.
    if (!guard->any)
        ComApartmentUninitialize();
    // Tested first because the count is unsigned: taking 1 from 0 would wrap to a huge value.
    if (count > 0)
        t_guardCount = count - 1;
    else
        KEM_LOG_ERROR(g_category,
                      "The current thread called KemComGuardDestruct more times than KemComGuardConstruct[WithMode].");
}

bool KemComIsInitialized()
{
    uint64_t token;
    // Only the status matters; the token is dropped.
    return ComApartmentGetContextToken(&token) == COM_APARTMENT_OK;
}

uint32_t KemComGetGuardCount()
{
    return t_guardCount;
}
