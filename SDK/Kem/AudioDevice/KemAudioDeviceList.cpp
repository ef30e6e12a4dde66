#include "AudioDevice/KemAudioDeviceList.h"

#include "AudioDevice/KemAudioCommonDirectSound.h"
#include "AudioDevice/KemAudioDeviceManagerCoreAudio.h"
#include "AudioDevice/KemCoreAudio.h"

bool KemAudioDeviceListInitialize(KemAudioDeviceListModule* m)
{
    std::lock_guard<std::mutex> hold(m->lock);
    if (m->count > 0)
    {
        ++m->count;
        return true;
    }
    if (m->kind->category() < 0 || !KemAudioCommonDirectSoundInitialize())
        return false;
    if (!m->deviceInitialize())
    {
        KemAudioCommonDirectSoundUninitialize();
        return false;
    }
    m->coreAudio = KemCoreAudioIsSupported();
    KemDeviceManagerInternalConstruct(&m->internal, m->kind, m->coreAudio, KemAllocatorGetDefault());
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
    m->attach(nullptr);
    KemDeviceManagerInternalDestruct(&m->internal);
    m->deviceUninitialize();
    KemAudioCommonDirectSoundUninitialize();
}
