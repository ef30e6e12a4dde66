// Fuzz target of the stored device texts: the first byte chooses a list text, a selection
// text, or a video or audio database entry; the rest is the text. A database entry that
// parses is written back and must parse again to the same devices and choice.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Os/KemOs.h"
#include "app/DeviceSelection/ZivraClientDeviceSelection.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    KemOsInitialize();
    return 0;
}

static bool SameMaps(const DeviceSetMapList& a, const DeviceSetMapList& b)
{
    if (a.camera != b.camera || a.speaker != b.speaker || a.microphone != b.microphone ||
        KemVector_DeviceDetailSize(&a.devices) != KemVector_DeviceDetailSize(&b.devices))
        return false;
    for (uint32_t i = 0; i < KemVector_DeviceDetailSize(&a.devices); ++i)
        if (!KemStringEqual(&a.devices.begin[i].name, &b.devices.begin[i].name) ||
            !KemStringEqual(&a.devices.begin[i].id, &b.devices.begin[i].id) ||
            a.devices.begin[i].properties != b.devices.begin[i].properties)
            return false;
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 20000)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    KemAllocator* a = KemAllocatorGetDefault();
    const uint32_t choice = data[0] % 4;
    if (choice < 2)
    {
        DeviceDetail d;
        DeviceDetailConstructDefault(&d, a);
        const bool ok = choice == 0 ? DeviceSelectionGetDeviceDetailFromText(text.c_str(), &d)
                                    : GetUserSelectedDeviceDetailFromText(text.c_str(), &d, 1 + data[0] / 4 % 3);
        if (ok && (KemStringGetLength(&d.name) > DEVICE_SELECTION_NAME_MAX ||
                   KemStringGetLength(&d.id) > DEVICE_SELECTION_ID_MAX))
            abort();
        DeviceDetailDestruct(&d);
        return 0;
    }
    const uint32_t type = choice == 2 ? DEVICE_SELECTION_DB_VIDEO : DEVICE_SELECTION_DB_AUDIO;
    DeviceSetMapList map, again;
    DeviceSetMapListConstructDefault(&map, a);
    DeviceSetMapListConstructDefault(&again, a);
    if (DeviceSelectionParseDeviceSetMapText(type, text.c_str(), 0, &map, nullptr, nullptr))
    {
        KemString written;
        KemStringConstructDefault(&written, a);
        // A map that no longer fits its stored form is refused by the writer; any other comes back.
        if (DeviceSelectionGetTextFromDeviceSetMap(type, &map, &written) &&
            (!DeviceSelectionParseDeviceSetMapText(type, KemStringGetCStr(&written), 0, &again, nullptr, nullptr) ||
             !SameMaps(map, again)))
            abort();
        KemStringDestruct(&written);
    }
    DeviceSetMapListDestruct(&again);
    DeviceSetMapListDestruct(&map);
    return 0;
}
