// An in-memory V4L2 device set for tests: each declared device is a node that answers the
// capture ioctls as a driver does (formats, frame sizes and intervals, S_FMT adjusting the
// size to one it supports, S_PARM, memory-mapped buffers, streaming) and serves the frames a
// test pushes, one per queued buffer. Plugging and unplugging raise the change watch.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "v4l2/PlatformV4l2.h"

struct PlatformV4l2MemorySize
{
    // Discrete size, or the stepwise range when stepwise is set (step 0 means continuous).
    uint32_t width = 0, height = 0;
    bool stepwise = false;
    uint32_t maxWidth = 0, maxHeight = 0, stepWidth = 1, stepHeight = 1;
    // Discrete intervals (seconds as fractions), or one range when intervalRange is set.
    std::vector<v4l2_fract> intervals;
    bool intervalRange = false;
    bool intervalContinuous = false;
    v4l2_fract minInterval{1, 30}, maxInterval{1, 30}, stepInterval{1, 1};
};

struct PlatformV4l2MemoryFormat
{
    uint32_t pixelformat = 0;
    std::vector<PlatformV4l2MemorySize> sizes;
};

// One integer or boolean control (V4L2_CID_*), answered by QUERYCTRL (V4L2_CTRL_FLAG_NEXT_CTRL
// included), G_CTRL and S_CTRL as a driver does: a set value is clamped to the range and rounded
// to the step. A relative control (pan or tilt relative) keeps no value: G_CTRL on it answers
// EACCES, as the write-only UVC controls do.
struct PlatformV4l2MemoryControl
{
    uint32_t id = 0;
    std::string name;                     // "control <id in hex>" when empty
    uint32_t type = V4L2_CTRL_TYPE_INTEGER; // or V4L2_CTRL_TYPE_BOOLEAN
    int32_t minimum = 0, maximum = 0, step = 1, defaultValue = 0;
    bool writeOnly = false;
    bool failSet = false; // S_CTRL answers EIO
};

// One S_CTRL the device took: the control, the value it kept, and when (monotonic).
struct PlatformV4l2MemoryControlSet
{
    uint32_t id;
    int32_t value;
    uint64_t monotonicNs;
};

struct PlatformV4l2MemoryDescription
{
    std::string card, driver = "vivid", busInfo, byId;
    uint32_t capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
    std::vector<PlatformV4l2MemoryFormat> formats;
    bool failOpen = false;    // open answers EBUSY
    bool failStreamOn = false; // VIDIOC_STREAMON answers EIO
    std::vector<PlatformV4l2MemoryControl> controls;
};

struct PlatformV4l2MemoryDevice;

// The backend to give PlatformV4l2Use.
const PlatformV4l2Backend* PlatformV4l2Memory();
// Plugs a device in as the next node ("/dev/video<n>", n counting from 0 since the reset).
PlatformV4l2MemoryDevice* PlatformV4l2MemoryAdd(const PlatformV4l2MemoryDescription& description);
// Unplugs it: the node disappears, open descriptors fail with ENODEV; the record lives on
// until the reset (a test may still ask about it).
void PlatformV4l2MemoryRemove(PlatformV4l2MemoryDevice* device);
// Forgets every device (no descriptor may be open).
void PlatformV4l2MemoryReset();
const char* PlatformV4l2MemoryPath(const PlatformV4l2MemoryDevice* device);

// Queues a frame; it fills the next queued buffer (cut at the buffer's length). The
// timestamp is monotonic nanoseconds (0: the device leaves it 0).
void PlatformV4l2MemoryPushFrame(PlatformV4l2MemoryDevice* device, const void* data, size_t size,
                                 uint64_t timestampNs = 0);
// Frames pushed and not yet dequeued.
size_t PlatformV4l2MemoryPendingFrames(PlatformV4l2MemoryDevice* device);
// Whether the device streams now, and its format and frame interval as last set.
bool PlatformV4l2MemoryIsStreaming(PlatformV4l2MemoryDevice* device);
v4l2_pix_format PlatformV4l2MemoryGetFormat(PlatformV4l2MemoryDevice* device);
v4l2_fract PlatformV4l2MemoryGetInterval(PlatformV4l2MemoryDevice* device);
// How often the node list was read (each refresh of a device list reads it once).
uint32_t PlatformV4l2MemoryListCount();
// Whether the change watch can be opened (true after the reset); without it the camera list
// polls.
void PlatformV4l2MemorySetWatchAvailable(bool available);
// Makes the next node listing fail.
void PlatformV4l2MemoryFailNextList();
// Every S_CTRL the device took, in order; and a control's current value (0 when unknown).
std::vector<PlatformV4l2MemoryControlSet> PlatformV4l2MemoryControlSets(PlatformV4l2MemoryDevice* device);
int32_t PlatformV4l2MemoryControlValue(PlatformV4l2MemoryDevice* device, uint32_t id);
// A camera's pan, tilt (relative, -1..1) and zoom (absolute) controls, as a PTZ webcam has them.
std::vector<PlatformV4l2MemoryControl> PlatformV4l2MemoryPtzControls(int32_t zoomMinimum, int32_t zoomMaximum,
                                                                     int32_t zoomDefault);
