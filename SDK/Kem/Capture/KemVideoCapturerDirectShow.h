// The camera back end of KemVideoCapturer, on V4L2 (platform/v4l2): the formats of a node
// become capture formats, a start negotiates the wanted one and runs an mmap streaming thread
// whose frames borrow the driver's buffers ("MJPG" is also offered as "BGRA", decoded).
#pragma once

#include <cstddef>
#include <cstdint>

#include "Capture/KemVideoCapturer.h"
#include "Os/KemString.h"

// Fills the device's format vector from its node; null when the node cannot be found or read.
KemVideoCapturer* KemVideoCapturerConstruct_(KemVideoCapturer* device);
bool KemVideoCapturerStart_(KemVideoCapturer* device);
// True when nothing ran or the capture stopped.
bool KemVideoCapturerStop_(KemVideoCapturer* device);
void KemVideoCapturerDestruct_(KemVideoCapturer* device);
bool KemVideoCapturerIsCapturing_(KemVideoCapturer* device);
bool KemVideoCapturerShowSettingsDialog_(KemVideoCapturer* device, void* parentWindow);
bool KemVideoCapturerRegisterSuspendCallbacks_(KemVideoCapturer* device);
bool KemVideoCapturerDirectShowInitialize();

// One camera as the enumeration lists it.
struct KemVideoCapturerNode
{
    char path[64];
    char name[256];
    char id[256];
    char description[256];
};
typedef void (*KemVideoCapturerNodeFn)(void* context, const KemVideoCapturerNode* node);
// Every capture node with its name ("camera-%d" when the card is empty), id (the stable link,
// else the bus, else the name) and description (the driver, "unknown" when empty). False
// when the nodes cannot be listed.
bool KemVideoCapturerEnumerateNodes(KemVideoCapturerNodeFn fn, void* context);

// The media format of a V4L2 pixel format: "YUY2", "MJPG", "BYR1"/"BYR2" for GRBG at 8/16
// bits, ..., else the code itself.
uint32_t KemVideoCapturerGetMediaFormatFromPixelFormat(uint32_t pixelformat);

// One capability's range as the driver gives it, turned into formats (the maximum, the
// standard intervals strictly inside it by more than 1,000 ns, the minimum; an inverted range
// is warned about and taken as [max, max]; a maximum of 0 is unbounded), for each media
// format given. False when the vector cannot grow.
bool KemVideoCapturerAppendRange(KemVideoCapturer* device, const uint32_t* mediaFormats, uint32_t count,
                                 uint32_t width, uint32_t height, KemTime minimum, KemTime maximum);
