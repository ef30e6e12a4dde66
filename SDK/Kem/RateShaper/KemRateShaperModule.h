// KemRateShaperModule: start-up of the media measurement module (rate shaper, rate trackers,
// frame-rate and frame history trackers, energy ranker, delay-difference and loss-event
// trackers) and the clock the trackers' "now" comes from. The clock is
// the process's monotonic clock unless a test puts a virtual one in place, so that windows
// of seconds are tested without waiting.
#pragma once

#include "Os/KemClock.h"
#include "Os/KemOsTypes.h"

// Starts the OS layer, registers the categories of the rate tracker, the media tools, the
// energy ranker, the rate shaper, the delay-difference and the loss-event trackers and
// creates their global locks; counted, so each call pairs with an uninitialize. False when a
// category cannot be registered.
bool KemRateShaperInitialize();
void KemRateShaperUninitialize();

// The clock every "now" of the module is read from; null puts the monotonic clock back. The
// clock record is copied; its context must outlive its use.
void KemRateShaperSetClock(const KemClock* clock);
// The current time of that clock.
KemTime KemRateShaperNow();
