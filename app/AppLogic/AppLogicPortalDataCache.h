// The logic's side of the portal data cache: private IN 201100 handed to the cache thread, and
// the caches stopped (at sign-out, when the signed-in user changes, and at the logic's stop).
#pragma once

#include <cstdint>

// Event thread: one cache command (start 140 bytes, retrieve 24, refresh 12, clear 8 ...).
void AppLogicPortalDataCacheOnInEvent(void* logic, const void* payload, uint32_t size);
// Ends the cache thread and frees every cache; the next start builds them again.
void AppLogicPortalDataCacheStop(void* logic);
