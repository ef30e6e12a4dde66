/*
 * Sets up the modules behind one device list and sends its queries to either the sound server or
 * alsa-lib. The first successful initialise fixes the back end under the lock; the list, default
 * and detector calls read that choice without locking, so they belong between initialise and the
 * last uninitialise. Each failed step undoes the ones before it and leaves the count at 0, so a
 * later call starts afresh.
 */
#include "AudioDevice/KemAudioDeviceList.h"

#include "AudioDevice/KemAudioCommonDirectSound.h"
#include "AudioDevice/KemAudioDeviceManagerCoreAudio.h"
#include "AudioDevice/KemCoreAudio.h"
#include "audio/PlatformAlsa.h"

bool KemAudioDeviceListInitialize(KemAudioDeviceListModule* m)
{
    std::lock_guard<std::mutex> hold(m->lock);
    if (m->count > 0)
    {
        ++m->count;
        return true;
    }
    // The category is tested first, so a list without one returns before the shared module's count
    // is raised.
    if (m->kind->category() < 0 || !KemAudioCommonDirectSoundInitialize())
        return false;
    if (!m->deviceInitialize())
    {
        KemAudioCommonDirectSoundUninitialize();
        return false;
    }
    // Settled before the list is constructed, because the constructor is given the choice.
    m->coreAudio = KemCoreAudioIsSupported();
    if (!KemDeviceManagerInternalConstruct(&m->internal, m->kind, m->coreAudio, KemAllocatorGetDefault()))
    {
        m->deviceUninitialize();
        KemAudioCommonDirectSoundUninitialize();
        return false;
    }
    KemAudioDeviceManagerCoreAudioInitialize();
    m->attach(&m->internal);
    ++m->count;
    return true;
}

void KemAudioDeviceListUninitialize(KemAudioDeviceListModule* m)
{
    std::lock_guard<std::mutex> hold(m->lock);
    if (m->count == 0 || --m->count > 0)
        return;
    // Detached before the list is destructed, so that later rounds of the change detector load
    // null instead of its address.
    m->attach(nullptr);
    KemDeviceManagerInternalDestruct(&m->internal);
    m->deviceUninitialize();
    KemAudioCommonDirectSoundUninitialize();
}

bool KemAudioDeviceListDevices(KemAudioDeviceListModule* m, KemDeviceManagerListFn fn, void* context)
{
    return m->coreAudio ? PlatformAudioListDevices(m->direction, fn, context)
                        : PlatformAlsaListDevices(m->direction, fn, context);
}

bool KemAudioDeviceListDefaultId(KemAudioDeviceListModule* m, char* id, uint32_t size)
{
    return m->coreAudio ? PlatformAudioGetDefaultDevice(m->direction, id, size)
                        : PlatformAlsaGetDefaultDevice(m->direction, id, size);
}

// The sound server notifies changes; without it the list is polled.
bool KemAudioDeviceListStartDetector(KemAudioDeviceListModule* m)
{
    // With the sound server both lists share one counted detector, so each successful start needs
    // its own stop; the polling detector works on this list alone.
    return m->coreAudio ? KemAudioDeviceManagerCoreAudioStartDeviceDetector_()
                        : KemDeviceManagerInternalStart(&m->internal, m->detectorName, m->detectorNotMade,
                                                        m->detectorNotStarted);
}

void KemAudioDeviceListStopDetector(KemAudioDeviceListModule* m)
{
    if (m->coreAudio)
        KemAudioDeviceManagerCoreAudioStopDeviceDetector_();
    else
        KemDeviceManagerInternalStop(&m->internal);
}
