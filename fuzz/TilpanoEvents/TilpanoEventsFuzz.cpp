// Fuzz target of the camera-control plug-in: the first byte picks an OUT event, the second the
// configured cameras, the rest is the payload, handed to the plug-in through its table (only
// in-memory V4L2 cameras, no serial line: a serial camera is configured but never connected).
// The same bytes go to the camera-control record reader and the VISCA text reader, which read
// within their input and accept only the plug-in's own forms.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ZivraClientPlugins/Tilpano/CustomPluginOwner.h"
#include "ZivraClientPlugins/Tilpano/TilpanoRecords.h"
#include "v4l2/PlatformV4l2Memory.h"

extern "C" ZivraClientPlugin* PtcServerCreateIrpClassInstance(ZivraClientPluginHost* host);

namespace
{
ZivraClientRequestConfiguration g_configuration;
uint8_t g_touched;

uint32_t Request(ZivraClientPluginHost*, uint32_t request, void* buffer, uint32_t size)
{
    if (size != sizeof(g_configuration))
        return 1;
    if (request == 100100)
        std::memcpy(buffer, &g_configuration, size);
    else if (request == 100101)
        std::memcpy(&g_configuration, buffer, size);
    else
        return 1;
    return 0;
}
bool Event(ZivraClientPluginHost*, uint32_t, const void* data, uint32_t size)
{
    // Touch every byte the plug-in hands over: a short copy shows under the sanitizer.
    for (uint32_t i = 0; data && i < size; ++i)
        g_touched ^= static_cast<const uint8_t*>(data)[i];
    return true;
}
void Reserved(ZivraClientPluginHost*) {}
void Log(ZivraClientPluginHost*, int, const char*, int, const char*, const char* text)
{
    volatile size_t n = std::strlen(text);
    (void)n;
}
const ZivraClientPluginHostTable kTable = {&Request, &Event, &Reserved, &Log};
ZivraClientPluginHost g_host = {&kTable};

const uint32_t kEvents[] = {2101, 2000, 1700, 2102, 200, 2303, 601, 0};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    static bool once = [] {
        PlatformV4l2Use(PlatformV4l2Memory());
        PlatformV4l2MemoryDescription camera;
        camera.card = "BCC950 ConferenceCam";
        camera.controls = PlatformV4l2MemoryPtzControls(100, 104, 100);
        PlatformV4l2MemoryAdd(camera);
        return true;
    }();
    (void)once;
    std::memset(&g_configuration, 0, sizeof(g_configuration));
    const char* cameras[] = {"BCC950 ConferenceCam", "UVC Camera", "Other"};
    const int count = data[1] % 4;
    for (int i = 0; i < count; ++i)
        std::snprintf(g_configuration.cameraNames[i], 128, "%s", cameras[i]);
    g_configuration.cameraCount = data[1] & 0x80 ? 1000 : count;
    g_configuration.selectedCamera = (data[1] >> 2) % 5 - 1;
    // Serial cameras are never connected here: only the first is an in-memory node.

    const uint32_t event = kEvents[data[0] % (sizeof(kEvents) / sizeof(kEvents[0]))];
    std::vector<uint8_t> payload(data + 2, data + size);
    ZivraClientPlugin* plugin = PtcServerCreateIrpClassInstance(&g_host);
    plugin->table->PostEvent(plugin, event, payload.empty() ? nullptr : payload.data(),
                             static_cast<uint32_t>(payload.size()), nullptr);
    plugin->table->Stop(plugin);
    plugin->table->destroy(plugin);

    TilpanoCameraControl control;
    if (TilpanoReadCameraControl(payload.data(), payload.size(), &control))
    {
        std::vector<uint8_t> bytes;
        std::string bad;
        if (TilpanoParseViscaText(control.commandData, &bytes, &bad) && TilpanoViscaPassThroughAllowed(bytes))
        {
            // An allowed form is one of the plug-in's own: address 1, ends in FF.
            if (bytes.empty() || bytes[0] != 0x81 || bytes.back() != 0xFF)
                __builtin_trap();
        }
    }
    std::vector<uint8_t> bytes;
    TilpanoParseViscaText(std::string(reinterpret_cast<const char*>(data), size), &bytes, nullptr);
    return 0;
}
