/*
 * Connects the camera back end to the generic device manager: a table of callbacks tells the
 * manager how to list, create, name and destroy capturers, and most public functions just forward
 * to it. One internal manager is shared by all handles and lives as long as the initialize count
 * is above 0. Initialization must therefore come before a handle is started, and each successful
 * call needs its own uninitialize. Listing runs through KemVideoCapturerEnumerateNodes, whose
 * nodes are passed on as id, name and description.
 */
#include "Capture/KemVideoCapturerManager.h"

#include <new>

#include "Capture/KemVideoCapturerDirectShow.h"
#include "Os/KemLog.h"

KEM_LOG_CATEGORY(KemVideoCapturerManagerGetLogCategory, "KemVideoCapturerManager", "Video Capturer Manager logging")

namespace
{
void* Construct(const char* name, const char* id, const char* description, void*, bool, KemAllocator* allocator)
{
    auto* d = static_cast<KemVideoCapturer*>(KemAllocatorAllocate(allocator, sizeof(KemVideoCapturer)));
    if (!d)
        return nullptr;
    // A capturer that cannot be constructed leaves nothing behind: its memory goes back to the
    // same allocator, and null reports the failure.
    if (!KemVideoCapturerConstruct(d, name, id, description, allocator))
    {
        KemAllocatorDeallocate(allocator, d, sizeof(KemVideoCapturer));
        return nullptr;
    }
    return d;
}

// The counterpart of Construct. It must be given the allocator that supplied the memory, since the
// block is returned with its size.
void Destroy(void* device, KemAllocator* allocator)
{
    KemVideoCapturerDestruct(static_cast<KemVideoCapturer*>(device));
    KemAllocatorDeallocate(allocator, device, sizeof(KemVideoCapturer));
}

bool IsVirtual(void*) { return false; }
const char* Name(void* d) { return KemStringGetCStr(KemVideoCapturerGetName(static_cast<KemVideoCapturer*>(d))); }
const char* Id(void* d) { return KemStringGetCStr(KemVideoCapturerGetId(static_cast<KemVideoCapturer*>(d))); }
bool Switch(void*, void*) { return false; }
void SwitchFailed(void*, void*) {}

// The node callback and the manager's callback have different signatures, so Forward carries the
// latter through the context pointer.
bool List(KemDeviceManagerListFn fn, void* context)
{
    struct Forward
    {
        KemDeviceManagerListFn fn;
        void* context;
    } forward{fn, context};
    return KemVideoCapturerEnumerateNodes(
        [](void* c, const KemVideoCapturerNode* n) {
            auto* f = static_cast<Forward*>(c);
            KEM_LOG(KemLogLevelInfo, KemVideoCapturerManagerGetLogCategory(), "Acquiring information for capturer %s...",
                    n->name);
            // The argument order changes here: the manager's callback takes the id before the
            // name.
            f->fn(f->context, n->id, n->name, n->description);
        },
        &forward);
}

// There is no system default for cameras, so the buffer is left untouched;
// KemVideoCapturerManagerGetSystemDefaultDevice uses index 0 instead.
bool NoDefault(char*, uint32_t) { return false; }

// The entries are matched by position, so their order must follow the declaration of
// KemDeviceManagerKind.
const KemDeviceManagerKind kKind = {
    &KemVideoCapturerManagerGetLogCategory,
    "Video Capturer Device added: %s (%s)",
    "Unable to add Video Capturer Device: %s (%s)",
    "Video Capturer Device removed: %s (%s)",
    "",
    "",
    "",
    "",
    "Video Capturer Manager %lu has been started",
    "Video Capturer Manager %lu has been stopped",
    &Construct,
    &Destroy,
    &IsVirtual,
    &Name,
    &Id,
    &Id,
    &Switch,
    nullptr,
    &SwitchFailed,
    &List,
    &NoDefault,
    &KemVideoCapturerManagerStartDeviceDetector_,
    &KemVideoCapturerManagerStopDeviceDetector_,
};

int g_counter = 0;
KemDeviceManagerInternal* g_internal = nullptr;
} // namespace

bool KemVideoCapturerManagerInitialize()
{
    // Only the first call does the work; later ones just raise the count.
    if (g_counter++ > 0)
        return true;
    if (KemVideoCapturerManagerGetLogCategory() < 0 || !KemVideoCapturerInitialize())
    {
        // Each failure path takes the count back, so the next call tries the whole setup again.
        --g_counter;
        return false;
    }
    g_internal = new (std::nothrow) KemDeviceManagerInternal;
    if (!g_internal)
    {
        KEM_LOG(KemLogLevelWarning, KemVideoCapturerManagerGetLogCategory(),
                "Failed to construct start-stop mutex of internal video capturer manager");
        KemVideoCapturerUninitialize();
        --g_counter;
        return false;
    }
    KemDeviceManagerInternalConstruct(g_internal, &kKind, false, KemAllocatorGetDefault());
    g_internal->matchNames = true;
    g_internal->requireList = true;
    return true;
}

void KemVideoCapturerManagerUninitialize()
{
    // A call without a matching initialize is ignored, and the shared manager stays until the last
    // user is gone.
    if (g_counter == 0 || --g_counter > 0)
        return;
    // Teardown runs in reverse order of setup, so the capturer module is still initialized while
    // the manager is destroyed.
    KemDeviceManagerInternalDestruct(g_internal);
    delete g_internal;
    g_internal = nullptr;
    KemVideoCapturerUninitialize();
}

KemDeviceManagerInternal* KemVideoCapturerManagerGetInternal() { return g_internal; }

void KemVideoCapturerManagerConstruct(KemVideoCapturerManager* handle, KemAllocator*)
{
    KemDeviceManagerHandleConstruct(handle);
}

void KemVideoCapturerManagerDestruct(KemVideoCapturerManager* handle) { KemDeviceManagerHandleDestruct(handle); }

bool KemVideoCapturerManagerStart(KemVideoCapturerManager* handle, KemVideoCapturerManagerEventCallback eventCallback,
                                  void* userData)
{
    // Before initialization there is no internal manager, and starting a handle simply fails.
    return g_internal && KemDeviceManagerHandleStart(handle, g_internal, eventCallback, userData);
}

void KemVideoCapturerManagerStop(KemVideoCapturerManager* handle) { KemDeviceManagerHandleStop(handle); }

uint32_t KemVideoCapturerManagerGetNumDevices(KemVideoCapturerManager* handle)
{
    return KemDeviceManagerHandleGetNumDevices(handle);
}

KemVideoCapturer* KemVideoCapturerManagerGetDevice(KemVideoCapturerManager* handle, uint32_t index)
{
    return static_cast<KemVideoCapturer*>(KemDeviceManagerHandleGetDevice(handle, index));
}

KemVideoCapturer* KemVideoCapturerManagerGetSystemDefaultDevice(KemVideoCapturerManager* handle)
{
    return KemVideoCapturerManagerGetDevice(handle, 0);
}

bool KemVideoCapturerManagerUpdateDevices()
{
    if (!g_internal)
        return false;
    // Held through the whole update, so the client count tested below cannot be changed by code
    // that takes the same lock.
    KemMutexGuard hold(&g_internal->startStopLock);
    // With no started client there is no list to refresh, which counts as success.
    if (g_internal->clientCount == 0)
        return true;
    return KemDeviceManagerInternalProcessDeviceChange(g_internal);
}
