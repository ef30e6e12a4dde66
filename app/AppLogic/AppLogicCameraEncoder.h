// AppLogic encoder set-up: the callback the capturer calls once it has configured a new video
// encoder. On a room system it chooses the camera encoder's threads and remembers that
// encoder; everywhere it caps the spatial layers (2 outside room systems), sets the fifth
// configuration word to 1 and re-applies the configuration; for the camera's encoder it then
// posts internal event 29. Runs on the capturer's thread under the capturer's lock, so it
// calls only the encoder, the processor information and the queue.
#pragma once

#include <cstdint>

#include "H264PlugIn/KemH264SvcEncoderPlugIn.h"
#include "app/AppLogic/AppLogic.h"

struct AppLogicEncoderInputs
{
    bool roomSystem;
    uint32_t usableCores;
    bool hyperThreading;
};

// The capturer's callback (KemAppCapturerSetEncoderConfiguredCallback); userData is the
// AppLogic. Reads the room-system flag and the processor.
void EncoderCallback(void* userData, KemH264SvcEncoderPlugIn* encoder, bool isWindowShare);
void EncoderCallbackWith(AppLogic* logic, KemH264SvcEncoderPlugIn* encoder, bool isWindowShare,
                         const AppLogicEncoderInputs* inputs);
// Internal event 29, only while the client is started; false otherwise or when it cannot be
// queued.
bool AppLogicSendEventVideoEncoderCreated(AppLogic* logic);
// The camera encoder a room system remembered (null otherwise); cleared by the media's stop.
KemH264SvcEncoderPlugIn* AppLogicGetCameraEncoder(AppLogic* logic);
void AppLogicClearCameraEncoder(AppLogic* logic);
