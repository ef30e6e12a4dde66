// The V4L2 path of the camera-control plug-in: relative pan and tilt steps and absolute zoom
// steps through the camera's controls.
#include <linux/videodev2.h>

#include <algorithm>

#include "CustomPluginOwner.h"
#include "serial/PlatformSerial.h"

std::atomic<bool> g_tilpanoBcc950{false};
std::atomic<bool> g_tilpanoMultiStep{false};
std::atomic<int32_t> g_tilpanoLastZoom{0};

namespace
{
// Blocks the calling thread. The deadline is on the monotonic clock, so setting the system time
// does not stretch the pause: Wait(10) ends 10,000,000 ns from now.
void Wait(uint64_t ms)
{
    PlatformSerialSleepUntil(PlatformSerialMonotonicNs() + ms * 1000000u);
}
// Indexed by the command number, so the order must follow the values of the movement commands.
const char* const kNames[6] = {"PANRIGHT", "PANLEFT", "TILTUP", "TILTDOWN", "ZOOMIN", "ZOOMOUT"};
} // namespace

#define IMP_LOG(level, operation, ...) Log(level, __LINE__, operation, __VA_ARGS__)

void CustomPluginOwner_imp::ControlLogitechCamera(int fd, int command, uint64_t eventNs)
{
    const bool bcc950 = g_tilpanoBcc950.load(), multiStep = g_tilpanoMultiStep.load();
    switch (command)
    {
    case TilpanoPanRight:
    case TilpanoPanLeft:
        // Two steps for a BCC950, six for the other models. Each successful step includes a 10 ms
        // pause, so the event call is held for at least 20 or 60 ms. The first failure ends the
        // loop.
        for (int i = 0; i < (bcc950 ? 2 : 6); ++i)
            if (!ControlPanTilt(fd, V4L2_CID_PAN_RELATIVE, command == TilpanoPanRight ? 1 : -1))
                break;
        break;
    case TilpanoTiltUp:
    case TilpanoTiltDown:
        for (int i = 0; i < (bcc950 ? 1 : 3); ++i)
            if (!ControlPanTilt(fd, V4L2_CID_TILT_RELATIVE, command == TilpanoTiltUp ? 1 : -1))
                break;
        break;
    case TilpanoZoomIn:
    case TilpanoZoomOut:
        // At most five zoom steps for a BCC950 and ten for the others. The guard is tested only at
        // the start of a round, so a round begun at 190 ms still runs both of its steps. eventNs
        // is an earlier reading of the same clock, so the unsigned difference does not wrap.
        for (int round = 0; round < 5; ++round)
        {
            // A zoom follows its command for a short while only, on the one monotonic clock.
            if (PlatformSerialMonotonicNs() - eventNs > kTilpanoZoomGuardNs)
                break;
            for (int i = 0; i < (bcc950 ? 1 : 2); ++i)
                ControlZoom(fd, command == TilpanoZoomIn ? 1 : -1);
        }
        break;
    default:
        IMP_LOG(TilpanoLogInfo, "ControlLogitechCamera",
                "ControlLogitechCamera Unknown command: [%d], BCC950: [%d], CC3000e: [%d]", command, bcc950 ? 1 : 0,
                multiStep ? 1 : 0);
        return;
    }
    // The default case has returned by now, so command is one of the six that kNames covers.
    IMP_LOG(TilpanoLogInfo, "ControlLogitechCamera",
            "ControlLogitechCamera Processing: [ZIVRA_CLIENT_CAMERA_CONTROL_%s], BCC950: [%d], CC3000e: [%d]",
            kNames[command], bcc950 ? 1 : 0, multiStep ? 1 : 0);
}

bool CustomPluginOwner_imp::ControlPanTilt(int fd, uint32_t control, int direction)
{
    if (!SetPanTilt(fd, control, direction))
    {
        IMP_LOG(TilpanoLogError, "ControlPanTilt", "ControlPanTilt():: Can not set PAN/TILT.");
        return false;
    }
    return true;
}

// Makes one step: checks that the control exists and is enabled, writes the direction, pauses, and
// writes 0. False means the step was not made and ends the caller's loop.
bool CustomPluginOwner_imp::SetPanTilt(int fd, uint32_t control, int direction)
{
    const PlatformV4l2Backend* v4l2 = PlatformV4l2Get();
    v4l2_queryctrl query{};
    query.id = control;
    if (v4l2->ioctl(fd, VIDIOC_QUERYCTRL, &query) != 0 || (query.flags & V4L2_CTRL_FLAG_DISABLED))
    {
        IMP_LOG(TilpanoLogError, "SetPanTilt", "SetPanTilt():: Can not find PAN/TILT property.");
        return false;
    }
    v4l2_control set{};
    set.id = control;
    set.value = direction;
    if (v4l2->ioctl(fd, VIDIOC_S_CTRL, &set) != 0)
    {
        IMP_LOG(TilpanoLogError, "SetPanTilt", "SetPanTilt():: Can not set PAN/TILT.");
        return false;
    }
    // The direction stays set for 10 ms before 0 is written. A failure of that second write is
    // only logged and the result is still true, so the caller goes on with its next step.
    Wait(10);
    set.value = 0;
    if (v4l2->ioctl(fd, VIDIOC_S_CTRL, &set) != 0)
        IMP_LOG(TilpanoLogError, "SetPanTilt", "SetPanTilt():: Can not set PAN/TILT.");
    return true;
}

// Reads the range and the current position, moves by one step and writes the result. It reports
// nothing back, so after a failure the caller's rounds continue until they run out or the guard
// time passes.
void CustomPluginOwner_imp::ControlZoom(int fd, int direction)
{
    const PlatformV4l2Backend* v4l2 = PlatformV4l2Get();
    v4l2_queryctrl range{};
    range.id = V4L2_CID_ZOOM_ABSOLUTE;
    if (v4l2->ioctl(fd, VIDIOC_QUERYCTRL, &range) != 0)
    {
        IMP_LOG(TilpanoLogError, "ControlZoom",
                "ERROR: Unable to retrieve CameraControl_Zoom GetRange property information.");
        return;
    }
    IMP_LOG(TilpanoLogInfo, "ControlZoom", "CameraControl_Zoom GetRange: zmin:%d, zmax:%d, zdelta:%d, zdef:%d, zflags:%d",
            range.minimum, range.maximum, range.step, range.default_value, static_cast<int>(range.flags));
    v4l2_control now{};
    now.id = V4L2_CID_ZOOM_ABSOLUTE;
    if (v4l2->ioctl(fd, VIDIOC_G_CTRL, &now) != 0)
    {
        IMP_LOG(TilpanoLogError, "ControlZoom", "ERROR: Unable to retrieve CameraControl_Zoom Get property information.");
        return;
    }
    IMP_LOG(TilpanoLogInfo, "ControlZoom", "CameraControl_Zoom Get: znow:%d, zflags:%d", now.value,
            static_cast<int>(range.flags));
    // One step of the control's own granularity, within its range.
    const int64_t step = range.step > 0 ? range.step : 1;
    // Computed in 64 bits, so a position near the end of the 32-bit range can't overflow before it
    // is limited. With a range of 100 to 500, a step of 10 and a position of 495, zooming in gives
    // 505, which becomes 500.
    int64_t position = static_cast<int64_t>(now.value) + direction * step;
    position = std::max<int64_t>(range.minimum, std::min<int64_t>(range.maximum, position));
    const int32_t last = g_tilpanoLastZoom.load();
    // At the end of the range the limited position repeats, so the write and the 20 ms pause are
    // both skipped.
    if (position == last)
    {
        IMP_LOG(TilpanoLogInfo, "ControlZoom", "CameraControl_Zoom No change in zoom position: znow:%d, lastPos:%d",
                static_cast<int>(position), last);
        return;
    }
    g_tilpanoLastZoom.store(static_cast<int32_t>(position));
    v4l2_control set{};
    set.id = V4L2_CID_ZOOM_ABSOLUTE;
    set.value = static_cast<int32_t>(position);
    if (v4l2->ioctl(fd, VIDIOC_S_CTRL, &set) != 0)
    {
        IMP_LOG(TilpanoLogError, "ControlZoom", "ERROR: Unable to set CameraControl_Zoom property");
        return;
    }
    IMP_LOG(TilpanoLogInfo, "ControlZoom", "CameraControl_Zoom Set: znow:%d, zflags:%d", set.value,
            static_cast<int>(range.flags));
    // The next step reads the position back from the camera before adding to it; this pause lies
    // between the write and that read.
    Wait(20);
}
