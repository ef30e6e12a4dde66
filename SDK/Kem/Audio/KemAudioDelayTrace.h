// KemAudioDelayTrace: where a call's audio spends its time, stage by stage, for whoever looks
// for a delay. A stage (the capture block, the send path, the jitter buffer, the sound server's
// queues) adds the delay each piece of audio had when it left the stage; once a second of the
// caller's clock the stage's mean and largest delay over that second go to the log at DEBUG in
// the category "KemAudioDelay", one line per stage. Nothing is measured or written while that
// level is off, so the default log stays as it is. A trace belongs to the one thread that adds
// to it; no lock.
#pragma once

#include <cstdint>

#include "Os/KemTime.h"

int KemAudioDelayTraceGetLogCategory();

struct KemAudioDelayTrace
{
    const char* stage;   // named in the log line; a text that outlives the trace
    KemTime windowStart; // 0 until the first delay
    KemTime sum;
    KemTime largest;
    uint32_t count;
};

void KemAudioDelayTraceInit(KemAudioDelayTrace* trace, const char* stage);
// True while delays are wanted (the category's DEBUG level is on): a stage whose measurement
// costs something asks first.
bool KemAudioDelayTraceWanted();
// Adds one delay (ns, negative taken as 0) measured at now (ns of any clock that only moves
// forward); the second's line is written and a new second begun once now has passed it.
void KemAudioDelayTraceAdd(KemAudioDelayTrace* trace, KemTime now, KemTime delay);
