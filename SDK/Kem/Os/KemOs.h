// KemOs: start-up of the operating-system layer, the root of every module's start-up
// table. Starting it brings up, once and in this order, the utilities, random bytes (and
// with them the crypto module), the log core, the system timer resolution, the monotonic
// clock, the mutex log category, the memory module, processor information, the default
// allocator, the thread registry, the pool allocator module, the timer and queue log
// categories and the COM apartment guards; stopping it undoes that in reverse.
#pragma once

// Counted start; false (nothing left started) when any entry fails.
bool KemOsInitialize();
// Counted stop; the last call takes the layer down. Keep the calls balanced.
void KemOsUninitialize();

// The categories the layer registers for its mutexes ("KemMutex"), timers ("KemTimer") and
// queues ("KemQueue"); -1 until the layer was first started.
int KemOsGetMutexCategory();
int KemOsGetTimerCategory();
int KemOsGetQueueCategory();
