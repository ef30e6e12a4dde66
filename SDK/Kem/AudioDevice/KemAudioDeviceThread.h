// The thread of a device or a device list: started with its running flag set, told to end by
// clearing it, joined. A thread that never started is never waited for.
#pragma once

#include <atomic>

#include "Os/KemThread.h"

struct KemAudioDeviceThread
{
    KemThread thread;
    bool started;
    std::atomic<bool> running;
};

void KemAudioDeviceThreadConstruct(KemAudioDeviceThread* t);
// False, nothing left running, when the thread cannot be made or started; notMade (may be
// null) tells the first from the second.
bool KemAudioDeviceThreadStart(KemAudioDeviceThread* t, const char* name, int32_t priority, KemThreadBody body,
                               void* argument, bool* notMade = nullptr);
// Clears the running flag; the caller wakes the thread if it waits on something.
void KemAudioDeviceThreadRequestStop(KemAudioDeviceThread* t);
// Waits for the thread to end (nothing when it never started).
void KemAudioDeviceThreadJoin(KemAudioDeviceThread* t);
