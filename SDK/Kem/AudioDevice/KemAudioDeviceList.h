// The set-up both audio device lists share: counted, it sets up the alsa-lib module (held
// with either back end), the device module, the list itself and its place at the sound
// server's change detector; the last uninitialise undoes them in reverse.
#pragma once

#include <mutex>

#include "AudioDevice/KemDeviceManager.h"

struct KemAudioDeviceListModule
{
    const KemDeviceManagerKind* kind;
    bool (*deviceInitialize)();
    void (*deviceUninitialize)();
    void (*attach)(KemDeviceManagerInternal* manager); // to the change detector; null detaches
    std::mutex lock;
    int count;
    bool coreAudio; // the back end chosen at the first set-up
    KemDeviceManagerInternal internal;
};

bool KemAudioDeviceListInitialize(KemAudioDeviceListModule* module);
void KemAudioDeviceListUninitialize(KemAudioDeviceListModule* module);
