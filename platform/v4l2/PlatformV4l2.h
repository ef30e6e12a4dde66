// Video capture nodes through the V4L2 ioctls of <linux/videodev2.h>. Every call goes through
// one table of functions, so the camera code runs unchanged against the kernel's nodes or
// against the in-memory device (PlatformV4l2Memory.h) that tests select explicitly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#include <linux/videodev2.h>

// Receives one node path (e.g. "/dev/video0").
typedef void (*PlatformV4l2NodeFn)(void* context, const char* path);

struct PlatformV4l2Backend
{
    // A descriptor, or -1 with errno set.
    int (*open)(const char* path);
    void (*close)(int fd);
    // 0, or -1 with errno set (EINTR is retried inside).
    int (*ioctl)(int fd, unsigned long request, void* argument);
    // The mapping of a buffer's memory, or null.
    void* (*mmap)(int fd, size_t length, off_t offset);
    void (*munmap)(void* address, size_t length);
    // 1 when a buffer can be dequeued, 0 after the time-out, -1 on an error (node gone).
    int (*poll)(int fd, int timeoutMs);
    // Every video node in name order; false when the nodes cannot be read.
    bool (*listNodes)(PlatformV4l2NodeFn fn, void* context);
    // The stable path of a node (its link under /dev/v4l/by-id); false when it has none.
    bool (*stableId)(const char* path, char* out, size_t size);
    // A watch on nodes coming and going: a handle, or -1 when the system offers none (the
    // caller then polls). changed() consumes what happened since its last call.
    int (*watchOpen)();
    bool (*watchChanged)(int watch);
    void (*watchClose)(int watch);
};

// The kernel's nodes.
const PlatformV4l2Backend* PlatformV4l2System();
// The backend in use (the system's unless a test chose another).
const PlatformV4l2Backend* PlatformV4l2Get();
// Chooses the backend for the whole process; null goes back to the system's.
void PlatformV4l2Use(const PlatformV4l2Backend* backend);
