#include "AudioDevice/KemAudioDeviceThread.h"

void KemAudioDeviceThreadConstruct(KemAudioDeviceThread* t)
{
    t->started = false;
    t->running.store(false);
}

bool KemAudioDeviceThreadStart(KemAudioDeviceThread* t, const char* name, int32_t priority, KemThreadBody body,
                               void* argument, bool* notMade)
{
    if (notMade)
        *notMade = false;
    if (t->started)
        return true;
    t->running.store(true);
    if (!KemThreadConstruct(&t->thread, name, priority, 0, body, argument))
    {
        if (notMade)
            *notMade = true;
        t->running.store(false);
        return false;
    }
    if (!KemThreadStart(&t->thread))
    {
        t->running.store(false);
        KemThreadDestruct(&t->thread);
        return false;
    }
    t->started = true;
    return true;
}

void KemAudioDeviceThreadRequestStop(KemAudioDeviceThread* t) { t->running.store(false); }

void KemAudioDeviceThreadJoin(KemAudioDeviceThread* t)
{
    t->running.store(false);
    if (!t->started)
        return;
    KemThreadJoin(&t->thread);
    KemThreadDestruct(&t->thread);
    t->started = false;
}
