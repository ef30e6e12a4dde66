// Log core state shared by the core (KemLog.cpp) and the listener operations
// (KemLogListener.cpp). Not part of the library's interface.
#pragma once

#include <cstdint>
#include <mutex>

#include "Os/KemLog.h"

struct KemLogListener;

namespace kem_log
{

// Guards the registry, the listener list, every listener's sets and the wanted words.
// A plain mutex that exists before any start-up, so that categories may be registered
// and records dropped safely at any time.
extern std::mutex g_lock;

// Registered categories are the indices 0 .. count-1 (registration only appends).
int CategoryCount();

// Index of the category with exactly this name, -1 when none. Needs no lock.
int FindCategory(const char* name);

// The registered listeners, in registration order. Read under g_lock.
KemLogListener* const* Listeners(int* count);

// Rebuilds the wanted words from every registered listener's sets. Caller holds g_lock.
void RebuildWanted();

} // namespace kem_log
