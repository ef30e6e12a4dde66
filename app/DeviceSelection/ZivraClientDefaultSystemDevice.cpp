// The operating system's default microphone or speaker and the physical device behind the
// virtual "Same as system" device, read from the audio device managers. The manager's
// device lock is held while a device's texts are copied, as its own thread may remove it.
#include "app/DeviceSelection/ZivraClientDeviceSelectionInternal.h"

// Copies the name and id of the manager's default device. False means a bad argument, no default
// device or a failed copy; when only the id's copy fails, name has already changed.
bool ZivraClientGetOSDefaultDevice(uint32_t kind, KemDeviceManagerHandle* manager, KemString* name, KemString* id,
                                   bool initialising)
{
    if (kind != DEVICE_SELECTION_SPEAKER && kind != DEVICE_SELECTION_MICROPHONE)
    {
        DS_ERROR("Invalid device type = %d", (int)kind);
        return false;
    }
    if (!manager || !manager->manager || !name || !id)
    {
        // A missing manager is expected during start-up, so it is logged as an error only later.
        DS_LOG(initialising ? KemLogLevelDebug : KemLogLevelError, "Invalid device manager object for device = %d",
               (int)kind);
        return false;
    }
    KemDeviceManagerInternal* m = manager->manager;
    KemMutexLock(&m->deviceLock);
    void* device = KemDeviceManagerHandleGetSystemDefaultDevice(manager);
    const bool ok = device && KemStringAssignCStr(name, m->kind->name(device)) &&
                    KemStringAssignCStr(id, m->kind->id(device));
    KemMutexUnlock(&m->deviceLock);
    return ok;
}

// Works in two passes under one lock: the first finds the virtual device by name and takes its
// physical id, the second finds the device that has this id. The lock spans both because the
// count, the indexes and the id text must stay valid between them.
bool ZivraClientGetPhysicalDeviceOfVirtualDevice(uint32_t kind, KemDeviceManagerHandle* manager, KemString* name,
                                                 KemString* id)
{
    if (kind != DEVICE_SELECTION_SPEAKER && kind != DEVICE_SELECTION_MICROPHONE)
    {
        DS_ERROR("Invalid device type = %d", (int)kind);
        return false;
    }
    if (!manager || !manager->manager || !name || !id)
    {
        DS_ERROR("Invalid device manager object for device = %d", (int)kind);
        return false;
    }
    KemDeviceManagerInternal* m = manager->manager;
    KemMutexLock(&m->deviceLock);
    const uint32_t n = KemDeviceManagerHandleGetNumDevices(manager);
    const char* physical = nullptr;
    // Runs from the last index down, so the last matching entry wins: with n = 3 it visits 2, 1,
    // 0, and with n = 0 the body never runs. A match with a null physical id lets the search go
    // on.
    for (uint32_t i = n; i-- > 0 && !physical;)
    {
        void* d = KemDeviceManagerHandleGetDevice(manager, i);
        if (d && DsEqualNoCase(m->kind->name(d), DeviceSelectionGetVirtualDeviceName()))
            physical = m->kind->physicalId(d);
    }
    bool ok = false;
    // Without a physical id this loop is skipped and the result stays false, with name and id
    // untouched.
    for (uint32_t i = 0; physical && i < n && !ok; ++i)
    {
        void* d = KemDeviceManagerHandleGetDevice(manager, i);
        if (d && DsEqualNoCase(m->kind->id(d), physical))
            ok = KemStringAssignCStr(name, m->kind->name(d)) && KemStringAssignCStr(id, m->kind->id(d));
    }
    KemMutexUnlock(&m->deviceLock);
    return ok;
}
