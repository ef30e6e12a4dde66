// The shared-memory export of the composed conference picture.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "Os/KemLog.h"
#include "Os/KemThread.h"
#include "Video/KemVideoKernelTable.h"
#include "ZivraClientRequests.h"
#include "app/AppLogic/AppLogic.h"
#include "app/AppLogic/AppLogicShare.h"
#include "app/AppLogic/AppLogicShareExport.h"
#include "app/AppLogic/AppLogicMediaInternal.h"
#include "app/Config/AppLog.h"

#define APP_CAT AppLogCategory()

namespace
{

constexpr uint32_t kMarkerLength = 9;
// How long the marker read-back is waited for (10 ms steps): a reader that keeps writing into
// the slot must not hold the renderer's thread for ever.
constexpr int kMarkerTries = 50;

// Opens (creating it when absent) the object of this user: a regular file owned by the user,
// mode 0600; an object another user planted under the name is refused.
int OpenObject(const char* name)
{
    int fd = shm_open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST)
    {
        fd = shm_open(name, O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0);
        struct stat st;
        if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
                        fchmod(fd, 0600) != 0))
        {
            KEM_LOG_ERROR(APP_CAT, "Shared memory object %s is not this user's own: not used", name);
            close(fd);
            return -1;
        }
    }
    if (fd < 0)
        return -1;
    if (ftruncate(fd, APP_LOGIC_EXPORT_SIZE) != 0)
    {
        close(fd);
        return -1;
    }
    return fd;
}

void DestroyWriter(AppLogic* logic, AppLogicShareExport* w)
{
    if (!w)
        return;
    if (w->map)
        munmap(w->map, APP_LOGIC_EXPORT_SIZE);
    if (w->fd >= 0)
    {
        close(w->fd);
        shm_unlink(w->name);
    }
    if (w->frame)
        KemAllocatorDeallocate(logic->allocator, w->frame, APP_LOGIC_EXPORT_FRAME_MAX + kMarkerLength);
    if (w->work)
        KemAllocatorDeallocate(logic->allocator, w->work, APP_LOGIC_EXPORT_FRAME_MAX);
    w->~AppLogicShareExport();
    KemAllocatorDeallocate(logic->allocator, w, sizeof(AppLogicShareExport));
}

// A blank frame of length bytes (the lock held).
void WriteBlank(AppLogicShareExport* w, uint32_t length)
{
    if (length > APP_LOGIC_EXPORT_FRAME_MAX)
        length = APP_LOGIC_EXPORT_FRAME_MAX;
    memset(w->frame, 0x01, length);
    const uint32_t result = SetNextVideoFrameMem(w, w->frame, length);
    KEM_LOG_INFO(APP_CAT, "Shared memory buffer cleared, size: %u, retVal = %ld", length, (long)result);
}

} // namespace

void AppLogicShareExportName(char* out, uint32_t size)
{
    snprintf(out, size, "/VirtualCameraSharedObject-%u", (unsigned)geteuid());
}

namespace
{

// The next slot with its length field zeroed (the reader then leaves it alone), the object made
// and mapped at the first use; null when it cannot be.
uint8_t* BeginSlot(AppLogicShareExport* w)
{
    if (w->fd < 0)
    {
        w->fd = OpenObject(w->name);
        if (w->fd < 0)
            return nullptr;
    }
    if (!w->map)
    {
        void* map = mmap(nullptr, APP_LOGIC_EXPORT_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, w->fd, 0);
        if (map == MAP_FAILED)
            return nullptr;
        w->map = static_cast<uint8_t*>(map);
    }
    if (w->nextSlot > 1)
        w->nextSlot = 0;
    uint8_t* slot = w->map + 4 + (size_t)w->nextSlot * APP_LOGIC_EXPORT_SLOT_SIZE;
    // The reader sees 0 before any byte of the new frame, and the length only after all of them
    // (x86-64 keeps stores in order; the compiler is kept from moving them).
    __atomic_store_n(reinterpret_cast<uint32_t*>(slot), 0u, __ATOMIC_SEQ_CST);
    __asm__ __volatile__("" ::: "memory");
    return slot;
}

// The frame of length bytes is in the slot: its marker after it, read back, then the length;
// the next slot and the frames-available word advance. The length, or 0 when the marker does
// not read back within the wait.
uint32_t EndSlot(AppLogicShareExport* w, uint8_t* slot, uint32_t length)
{
    memcpy(slot + 4 + length, APP_LOGIC_EXPORT_MARKER, kMarkerLength);
    __asm__ __volatile__("" ::: "memory");
    int tries = 0;
    while (memcmp(slot + 4 + length, APP_LOGIC_EXPORT_MARKER, kMarkerLength) != 0)
    {
        if (++tries > kMarkerTries)
            return 0;
        KemThreadSleep(10 * KEM_TIME_NS_PER_MS);
        __asm__ __volatile__("" ::: "memory");
    }
    __atomic_store_n(reinterpret_cast<uint32_t*>(slot), length, __ATOMIC_RELEASE);
    w->nextSlot = w->nextSlot == 0 ? 1 : 0;
    uint32_t* available = reinterpret_cast<uint32_t*>(w->map);
    const uint32_t frames = __atomic_load_n(available, __ATOMIC_RELAXED);
    if (frames < 2)
        __atomic_store_n(available, frames + 1, __ATOMIC_RELEASE);
    ++w->written;
    return length;
}

} // namespace

uint32_t SetNextVideoFrameMem(AppLogicShareExport* w, uint8_t* pixels, uint32_t length)
{
    if (!w || !pixels || length == 0)
        return 0;
    if (length > APP_LOGIC_EXPORT_FRAME_MAX)
        length = APP_LOGIC_EXPORT_FRAME_MAX;
    memcpy(pixels + length, APP_LOGIC_EXPORT_MARKER, kMarkerLength);
    uint8_t* slot = BeginSlot(w);
    if (!slot)
        return 0;
    memcpy(slot + 4, pixels, (size_t)length + kMarkerLength);
    return EndSlot(w, slot, length);
}

bool AppLogicControlVideoSharedMemory(AppLogic* logic, bool on)
{
    AppLogicShare& s = logic->share;
    KemMutexGuard hold(&logic->sharedMemLock);
    if (!on)
    {
        KEM_LOG_INFO(APP_CAT, "Shared memory for video frame is disabled");
        AppLogicShareExport* w = s.exporter.exchange(nullptr);
        DestroyWriter(logic, w);
        return true;
    }
    KEM_LOG_INFO(APP_CAT, "Shared memory for video frame is enabled");
    if (s.exporter.load())
    {
        KEM_LOG_INFO(APP_CAT, "Shared memory for video frame is already created");
        return true;
    }
    void* mem = KemAllocatorAllocate(logic->allocator, sizeof(AppLogicShareExport));
    AppLogicShareExport* w = mem ? new (mem) AppLogicShareExport{} : nullptr;
    if (w)
    {
        w->fd = -1;
        AppLogicShareExportName(w->name, sizeof(w->name));
        w->frame = static_cast<uint8_t*>(
            KemAllocatorAllocate(logic->allocator, APP_LOGIC_EXPORT_FRAME_MAX + kMarkerLength));
        w->work = static_cast<uint8_t*>(KemAllocatorAllocate(logic->allocator, APP_LOGIC_EXPORT_FRAME_MAX));
    }
    if (!w || !w->frame || !w->work)
    {
        DestroyWriter(logic, w);
        KEM_LOG_ERROR(APP_CAT, "Shared memory for video frame is failed to allocate memmory");
        return false;
    }
    s.exporter.store(w);
    KEM_LOG_INFO(APP_CAT, "Shared memory for video frame is being cleared");
    WriteBlank(w, APP_LOGIC_EXPORT_FRAME_MAX);
    LogicAdjustLayoutRectForVirtualCamera(logic);
    KEM_LOG_INFO(APP_CAT, "Shared memory for video frame is created successfully");
    return true;
}

bool AppLogicVideoSharedMemoryOn(AppLogic* logic)
{
    return logic->share.exporter.load() != nullptr;
}

void ClearSharedMemBuffer(AppLogic* logic, bool full)
{
    KemMutexGuard hold(&logic->sharedMemLock);
    AppLogicShareExport* w = logic->share.exporter.load();
    if (w)
        WriteBlank(w, full ? APP_LOGIC_EXPORT_FRAME_MAX : w->lastLength);
}

void LogicOnGlReadExtractedFrame(const uint8_t* pixels, uint32_t width, uint32_t height, AppLogic* logic)
{
    KemMutexGuard hold(&logic->sharedMemLock);
    AppLogicShareExport* w = logic->share.exporter.load();
    if (!w || !pixels)
        return;
    const int32_t state = logic->callState.load(std::memory_order_relaxed);
    if (state == APP_STATE_IDLE && !logic->sound.cameraTest.load())
        return;
    const uint64_t length = (uint64_t)width * height * 2;
    if (width == 0 || height == 0 || length > APP_LOGIC_EXPORT_FRAME_MAX || width > INT32_MAX / 4)
    {
        KEM_LOG_WARNING(APP_CAT, "Frame of %u x %u not exported: larger than a slot", width, height);
        return;
    }
    w->lastLength = (uint32_t)length;
    AppLogicShare& s = logic->share;
    if (s.blankFrames < APP_LOGIC_EXPORT_BLANK_FRAMES)
    {
        ++s.blankFrames;
        WriteBlank(w, APP_LOGIC_EXPORT_FRAME_MAX);
        KEM_LOG_ERROR(APP_CAT, "SetNextVideoFrameMem skipped");
    }
    else
    {
        // A,R,G,B → 4:2:0 in the work buffer, turned upright, then packed Y0 U Y1 V straight into
        // the slot: the video kernels, no allocation and no copy per frame. The turn is the
        // conversion's bottom-up read (a negative height), the same picture as a flip of the
        // converted planes without a pass of its own.
        const int32_t iw = (int32_t)width, ih = (int32_t)height, cw = (iw + 1) / 2, ch = (ih + 1) / 2;
        uint8_t* y = w->work;
        uint8_t* u = y + (size_t)iw * ih;
        uint8_t* v = u + (size_t)cw * ch;
        KemVideoKernels.argbToI420(y, iw, u, cw, v, cw, pixels, iw * 4, iw, -ih);
        uint8_t* slot = BeginSlot(w);
        if (slot)
            KemVideoKernels.i420ToYuyv(y, iw, u, cw, v, cw, slot + 4, iw * 2, iw, ih, 0);
        if (!slot || EndSlot(w, slot, (uint32_t)length) == 0)
            KEM_LOG_ERROR(APP_CAT, "SetNextVideoFrameMem returned error");
    }
    KEM_LOG_SENT(APP_CAT, "Resolution of video send to shared memory %d x %d with size %d", (int)width, (int)height,
                 (int)length);
}

void AppLogicShareResetBlankFrames(AppLogic* logic)
{
    KemMutexGuard hold(&logic->sharedMemLock);
    logic->share.blankFrames = 0;
}

void LogicAdjustLayoutRectForVirtualCamera(AppLogic* logic)
{
    if (!AppLogicVideoSharedMemoryOn(logic))
        return;
    AppLogicRect& r = logic->videoRect;
    const uint32_t width = logic->share.exportWidth.load(), height = logic->share.exportHeight.load();
    KEM_LOG_INFO(APP_CAT, "Final selected Virtual Camera resolution for video rect %d x %d is a resolution of %d x %d",
                 (int)(r.right - r.left), (int)(r.bottom - r.top), (int)width, (int)height);
    r.right = (int32_t)(r.left + (int64_t)width);
    r.bottom = (int32_t)(r.top + (int64_t)height);
}

uint32_t AppLogicShareSetVirtualCameraBuffer(AppLogic* logic, void* record, uint32_t, uint32_t)
{
    const auto* r = static_cast<const ZivraClientPrivateRequestVirtualCameraBuffer*>(record);
    logic->share.exportWidth.store(r->width);
    logic->share.exportHeight.store(r->height);
    KEM_LOG_INFO(APP_CAT, "Setting Virtual Camera resolution to %d x %d", (int)r->width, (int)r->height);
    LogicAdjustLayoutRectForVirtualCamera(logic);
    return 0;
}

// ---- the renderer's read-back ----

namespace
{
void ReadBackFrame(const uint8_t* pixels, uint32_t width, uint32_t height, void* logic)
{
    LogicOnGlReadExtractedFrame(pixels, width, height, static_cast<AppLogic*>(logic));
}
// Pictures are wanted while the export is on, in a conference or during the camera test.
bool ReadBackWanted(void* data)
{
    AppLogic* logic = static_cast<AppLogic*>(data);
    return logic->share.exporter.load() != nullptr &&
           (logic->callState.load(std::memory_order_relaxed) != APP_STATE_IDLE || logic->sound.cameraTest.load());
}
} // namespace

void AppLogicShareStartReadBack(AppLogic* logic, AppLogicFramework* f)
{
    if (!logic || !f || !f->rendererBuilt || !AppLogicVideoSharedMemoryOn(logic))
        return;
    const uint32_t window = f->renderer.mainWindow.hwnd;
    // Every picture whose packed frame fits a slot (2 bytes a pixel there, 4 read back).
    if (!KemAppRendererReadBackStart(&f->readBack, window, 30, 2ull * APP_LOGIC_EXPORT_FRAME_MAX, &ReadBackFrame,
                                     &ReadBackWanted, logic))
        KEM_LOG_WARNING(APP_CAT, "The renderer's picture cannot be read back for the shared memory (window %u)",
                        window);
    else
        KEM_LOG_INFO(APP_CAT, "Renderer window %u read back for the shared memory", window);
}

void AppLogicShareStopReadBack(AppLogicFramework* f)
{
    if (f)
        KemAppRendererReadBackStop(&f->readBack);
}
