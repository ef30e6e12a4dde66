// AppLogic camera capabilities: the candidate capture formats a selected camera is given,
// chosen by the video preference (desktop bands, room modes and named capture cards, or the
// configured MaxCapture limits), and the capturer settings that follow from the preference.
// MJPG and other compressed formats are never candidates (the camera back end also lists an
// MJPG mode as decoded BGRA, which is one).
#pragma once

#include <cstdint>

#include "Capture/KemVideoCapturer.h"
#include "app/AppLogic/AppLogic.h"

// The log name of a video preference ("Best Quality" ... "HD1080", "Unknown").
const char* AppLogicVideoPreferenceName(uint32_t preference);
// Preference class of a media format: 3 I420, 2 the packed and semi-planar YUV family, 1 raw
// and RGB, 0 anything else (never a candidate).
uint32_t AppLogicCameraFormatClass(uint32_t format);

// What the builders need besides the formats.
struct AppLogicCameraInputs
{
    uint32_t preference;
    bool roomSystem;
    uint32_t maxCaptureWidth;
    uint32_t maxCaptureHeight;
};
struct AppLogicCaptureSettings
{
    uint32_t minimumFrameRate;
    bool cpuLimit;
    bool bandwidthDownsampling;
    bool set; // the desktop builder writes all three; the room builder only cpuLimit
};

// The candidates of a device's formats: class-0 formats dropped, sorted, duplicates removed.
bool AppLogicCameraCandidates(const KemVector_KemVideoCapturerFormat* formats, KemVector_KemVideoCapturerFormat* out);
void BuildCameraCapabilitiesDesktop(const AppLogicCameraInputs* in, const KemVector_KemVideoCapturerFormat* candidates,
                                    KemVector_KemVideoCapturerFormat* out, const char* cameraName,
                                    AppLogicCaptureSettings* settings);
void BuildCameraCapabilitiesRoom(const AppLogicCameraInputs* in, const char* cameraName,
                                 KemVector_KemVideoCapturerFormat* out,
                                 const KemVector_KemVideoCapturerFormat* candidates, AppLogicCaptureSettings* settings);
// The whole build for a camera with the logic's preference and configuration; the settings
// go to the media slots.
void BuildCameraCapabilities(KemVideoCapturer* camera, AppLogic* logic, KemVector_KemVideoCapturerFormat* out);
void BuildCameraCapabilitiesWith(KemVideoCapturer* camera, const AppLogicCameraInputs* in,
                                 KemVector_KemVideoCapturerFormat* out, AppLogicCaptureSettings* settings);

// SETUP_CAMERA: with a framework object, in a conference and with a camera in the capturer,
// opens the camera's settings window (its driver's controls; Render/KemCameraSettingsDialog.h)
// unless one is open already (a process-wide flag held while it is open; a second request
// meanwhile is ignored). 0 when shown or ignored, 1 outside those conditions, 4 when the camera
// offers no settings.
uint32_t AppLogicCameraShowSettings(AppLogic* logic);
// Closes the settings window and waits for its thread (the client stops).
void AppLogicCameraCloseSettings();
// Whether the settings window is open.
bool AppLogicCameraSettingsOpen();
