// One automatic camera choice after a list change, in the worst case for the video
// database: 64 stored maps of 30 cameras each, every map sharing 29 cameras with the
// current list, so no map matches and each comparison runs almost to its end. Beside it,
// the reference: the same 2 x 64 set comparisons done as intersections of sorted
// std::vector<std::string> ids. Plain names, and names decorated "N- " (whose identity
// also looks for duplicates of the model in the current list). Registry in memory.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Os/KemOs.h"
#include "app/Config/AppConfiguration.h"
#include "app/Config/AppConfigurationProtected.h"
#include "app/DeviceSelection/ZivraClientDeviceSelection.h"
#include "registry/PlatformRegistry.h"

namespace
{

std::string Name(int i, bool decorated)
{
    char b[96];
    if (decorated)
        snprintf(b, sizeof(b), "Camera (%d- Maker Model %02d)", 1 + i % 9, i);
    else
        snprintf(b, sizeof(b), "Maker Camera Model %02d", i);
    return b;
}

std::string Id(int i)
{
    char b[64];
    snprintf(b, sizeof(b), "/dev/v4l/by-id/usb-Maker_Camera_%02d-video-index0", i);
    return b;
}

struct World
{
    AppConfiguration config;
    SdkDeviceList record{};
    std::vector<std::vector<std::string>> storedIds; // per map, sorted
    std::vector<std::string> currentIds;             // sorted

    explicit World(bool decorated)
    {
        KemOsInitialize();
        char tmpl[] = "/tmp/device-selection-bench-XXXXXX";
        const std::string folder = mkdtemp(tmpl);
        setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
        std::ofstream(folder + "/machine-id") << "0123456789abcdef0123456789abcdef\n";
        AppConfigurationSetMachineIdPath((folder + "/machine-id").c_str());
        PlatformRegistryUseMemory();
        AppConfigurationConstruct(&config, "", KemAllocatorGetDefault());
        DeviceSelectionManagerSetConfiguration(&config);
        // Map m: the current cameras 0-29 with camera m % 29 replaced by one never listed.
        for (int m = 0; m < 64; ++m)
        {
            std::string entry;
            std::vector<std::string> ids;
            for (int i = 0; i < 30; ++i)
            {
                const int device = i == m % 29 ? 100 + m : i;
                entry += (i ? "," : "") + Name(device, decorated) + ":DevId=" + Id(device) + ":DevType=V";
                ids.push_back(Id(device));
            }
            entry += ";Selection=" + std::to_string(m % 29) + ",30,30";
            AppConfigurationAddToVideoDeviceSelectionDb(&config, entry.c_str());
            std::sort(ids.begin(), ids.end());
            storedIds.push_back(ids);
        }
        record.kind = DEVICE_SELECTION_CAMERA;
        for (int i = 0; i < 30; ++i)
        {
            snprintf(record.devices[i].name, sizeof(record.devices[i].name), "%s", Name(i, decorated).c_str());
            snprintf(record.devices[i].id, sizeof(record.devices[i].id), "%s", Id(i).c_str());
            currentIds.push_back(Id(i));
        }
        record.count = 30;
        record.selectedIndex = 30;
        std::sort(currentIds.begin(), currentIds.end());
        DeviceSelectionManagerInitialize(KemAllocatorGetDefault(), true);
        DeviceSelectionManagerSetNewDeviceList(KemAllocatorGetDefault(), &record, false, true, false, false, true,
                                               nullptr);
    }
    ~World()
    {
        DeviceSelectionManagerUninitialize(KemAllocatorGetDefault());
        DeviceSelectionManagerSetConfiguration(nullptr);
        AppConfigurationDestruct(&config);
        KemOsUninitialize();
    }
};

void BM_AutomaticCameraChoice(benchmark::State& state)
{
    World world(state.range(0) != 0);
    for (auto _ : state)
    {
        // A forced change: the list is rebuilt and the camera chosen again (nothing stored).
        benchmark::DoNotOptimize(DeviceSelectionManagerSetNewDeviceList(
            KemAllocatorGetDefault(), &world.record, false, true, false, false, true, nullptr));
    }
    if (DeviceSelectionManagerGetSelectedDeviceIndex(DEVICE_SELECTION_CAMERA) != 0)
        state.SkipWithError("the first camera was not chosen: a map matched");
}
BENCHMARK(BM_AutomaticCameraChoice)->Arg(0)->Arg(1)->ArgName("decorated");

// The reference: for both passes over the 64 maps, the size of the intersection of the
// sorted current ids with the map's sorted ids.
void BM_SortedVectorIntersections(benchmark::State& state)
{
    World world(false);
    std::vector<std::string> common;
    common.reserve(30);
    for (auto _ : state)
    {
        int matched = 0;
        for (int pass = 0; pass < 2; ++pass)
            for (const std::vector<std::string>& ids : world.storedIds)
            {
                common.clear();
                std::set_intersection(world.currentIds.begin(), world.currentIds.end(), ids.begin(), ids.end(),
                                      std::back_inserter(common));
                matched += common.size() == world.currentIds.size();
            }
        benchmark::DoNotOptimize(matched);
    }
}
BENCHMARK(BM_SortedVectorIntersections);

} // namespace
