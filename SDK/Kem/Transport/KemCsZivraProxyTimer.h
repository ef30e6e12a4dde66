// KemCsZivraProxyTimer: a timer on its own block from an allocator, for objects that keep a
// timer only for a while (the UDP tunnel's ping and wait timers, the conference-server
// contacts and connections). KemTimerCreate takes the block, remembers the allocator in it
// and constructs the timer there; KemTimerDestroy destructs it (waiting for a callback that
// runs on another thread; allowed from inside the timer's own callback) and gives the
// block back.
#pragma once

#include "Os/KemAllocator.h"
#include "Os/KemTimer.h"

// A timer of manager calling callback with data; null when an argument is missing or the
// block or the timer cannot be made.
KemTimer* KemTimerCreate(KemTimerCallback callback, void* data, KemTimerManager* manager, KemAllocator* allocator);
// Nothing for null.
void KemTimerDestroy(KemTimer* timer);
