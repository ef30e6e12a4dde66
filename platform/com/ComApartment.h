// Per-thread apartment bookkeeping standing in for the COM runtime, which Linux does not
// have. A thread enters an apartment with a mode, may enter again with the same mode
// (each entry is one reference), and leaves once per entry. The results are those a COM
// runtime gives, so the guards above can tell "not initialised", "same mode" and
// "different mode" apart. Everything is per calling thread; no locks are involved.
#pragma once

#include <cstdint>

// Apartment kinds.
enum ComApartmentMode
{
    ComApartmentSingleThreaded = 0,
    ComApartmentMultiThreaded = 1
};

// Results, with the numeric values the COM runtime uses for them.
typedef int32_t ComApartmentStatus;
#define COM_APARTMENT_OK ((ComApartmentStatus)0)                          // first entry of the thread
#define COM_APARTMENT_ALREADY ((ComApartmentStatus)1)                     // entered again, same mode
#define COM_APARTMENT_CHANGED_MODE ((ComApartmentStatus)0x80010106u)      // already in another mode
#define COM_APARTMENT_NOT_INITIALIZED ((ComApartmentStatus)0x800401F0u)   // thread is in no apartment
#define COM_APARTMENT_INVALID_ARGUMENT ((ComApartmentStatus)0x80070057u)  // unknown mode

// Enters the calling thread into an apartment of the given mode. OK (first entry) and
// ALREADY (same mode again) each take one reference; CHANGED_MODE and INVALID_ARGUMENT
// take none and change nothing.
ComApartmentStatus ComApartmentInitialize(int mode);
// Gives back one reference; the last one takes the thread out of its apartment. A thread
// without references is left as it is.
void ComApartmentUninitialize();
// The token of the calling thread's current apartment (a new one each time a thread
// enters from no apartment); NOT_INITIALIZED (token 0) when the thread is in none.
ComApartmentStatus ComApartmentGetContextToken(uint64_t* token);
// The mode of the calling thread's apartment, or -1 when it is in none.
int ComApartmentGetMode();
// References the calling thread holds.
uint32_t ComApartmentGetReferenceCount();

// Deterministic failure for tests: the next ComApartmentInitialize, on whichever thread
// comes first, returns this status and changes nothing. COM_APARTMENT_OK clears it.
void ComApartmentFailNextInitialize(ComApartmentStatus status);
