// Fuzz target of the headset plug-in: the first byte picks an OUT event and a headset button,
// the rest is the payload, handed to the plug-in through its table against an in-memory headset
// that the selected microphone names. The same bytes are read as a HID report descriptor and,
// when it parses, as an input report and the output reports built from it.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ZivraClientPlugins/Hedrix/HedrixOwner.h"
#include "headset/PlatformHeadsetHid.h"
#include "headset/PlatformHeadsetMemory.h"

extern "C" ZivraClientPlugin* PtcServerCreateIrpClassInstance(ZivraClientPluginHost* host);

namespace
{
uint32_t Request(ZivraClientPluginHost*, uint32_t request, void* buffer, uint32_t size)
{
    if (request == 100100 && size == sizeof(ZivraClientRequestConfiguration))
    {
        auto* c = static_cast<ZivraClientRequestConfiguration*>(buffer);
        std::memset(c, 0, sizeof(*c));
        std::snprintf(c->microphoneNames[0], 128, "%s", "Mic (Fuzz Headset)");
        c->microphoneCount = 1;
        c->selectedMicrophone = 0;
        return 0;
    }
    if (request == 101000 && size >= 1)
    {
        static_cast<uint8_t*>(buffer)[0] = 1;
        return 0;
    }
    return 1;
}
bool Event(ZivraClientPluginHost*, uint32_t, const void*, uint32_t) { return true; }
void Reserved(ZivraClientPluginHost*) {}
void Log(ZivraClientPluginHost*, int, const char*, int, const char*, const char* text)
{
    volatile size_t n = std::strlen(text);
    (void)n;
}
const ZivraClientPluginHostTable kTable = {&Request, &Event, &Reserved, &Log};
ZivraClientPluginHost g_host = {&kTable};
const uint32_t kEvents[] = {1300, 1301, 1200, 1201, 601, 602, 1500, 0};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    PlatformHeadsetMemoryReset();
    PlatformHeadsetUse(PlatformHeadsetMemory());
    const std::string id = PlatformHeadsetMemoryAdd("Fuzz Headset");
    ZivraClientPlugin* plugin = PtcServerCreateIrpClassInstance(&g_host);
    std::vector<uint8_t> payload(data + 1, data + size);
    for (size_t i = 0; i < 4; ++i)
    {
        const uint8_t pick = i < size ? data[i] : data[0];
        plugin->table->PostEvent(plugin, kEvents[pick % 8], payload.empty() ? nullptr : payload.data(),
                                 static_cast<uint32_t>(payload.size()), nullptr);
        if (pick & 0x10)
            PlatformHeadsetMemoryPressTalk(id);
        if (pick & 0x20)
            PlatformHeadsetMemoryPressMute(id);
        PlatformHeadsetMemoryDeliver();
    }
    plugin->table->Stop(plugin);
    plugin->table->destroy(plugin);
    PlatformHeadsetUse(nullptr);

    PlatformHeadsetHidLayout layout;
    if (PlatformHeadsetHidParseDescriptor(data, size, &layout))
    {
        PlatformHeadsetHidInput input;
        PlatformHeadsetHidReadInput(layout, data, size, &input);
        for (const auto& report : PlatformHeadsetHidBuildOutput(layout, data[0] & 1, data[0] & 2, data[0] & 4))
            if (report.size() > 4097)
                __builtin_trap();
    }
    return 0;
}
