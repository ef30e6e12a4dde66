// Choices made in one process are made again by a second process started on the same
// settings file, in every selection method and from both databases: the second start sees
// other device lists (a camera and a microphone gone), so only what was stored can lead it
// back to the first process's choices.
#include <gtest/gtest.h>

#include "DeviceSelectionTesting.h"

using namespace device_selection_test;

namespace
{

const uint32_t MIC = DEVICE_SELECTION_MICROPHONE, SPK = DEVICE_SELECTION_SPEAKER, CAM = DEVICE_SELECTION_CAMERA;
// The two variables carry the first process's surroundings to the second. Despite its name,
// kChildMode holds the base folder of the settings files, not a method number, and its presence is
// also what tells the child test to run.
const char* const kChildMode = "DEVICE_SELECTION_TEST_CHILD_MODE";
const char* const kChildMachineId = "DEVICE_SELECTION_TEST_CHILD_MACHINE_ID";

// One row for each selection method. Both processes walk the same table, so the row is at once the
// first process's expected result and what the second one has to find again.
const struct
{
    uint32_t mode;
    const char *defaultMic, *defaultSpk; // the system's defaults in both processes
    std::string mic, speaker, camera;    // chosen in the first process, found in the second
    // Expected from MicBits in the second process. AEC is missing in row 0 alone, matching the
    // first argument of DeviceSelectionManagerSetAudioSetting, which is false for method 0.
    uint32_t bits;
} kModes[] = {
    {0, "m1", "s1", "Mic 2", "Spk 2", "Cam C", DEVICE_PROPERTY_AGC},
    {1, "m1", "s1", "Mic 2", "Spk 2", "Cam B", DEVICE_PROPERTY_AEC | DEVICE_PROPERTY_AGC},
    {2, "m2", "s2", "Mic 2", "Spk 2", "Cam C", DEVICE_PROPERTY_AEC | DEVICE_PROPERTY_AGC},
    {3, "m1", "s1", "Mic 2", "Spk 1", "Cam C", DEVICE_PROPERTY_AEC | DEVICE_PROPERTY_AGC},
};

// Adds the devices before Start, so SetDefault returns without waiting for a manager to follow.
// The virtual device takes index 0 of the lists, which puts "Mic 1" at index 1 and "Mic 2" at
// index 2.
void Devices(AudioRig& rig, const char* defaultMic, const char* defaultSpk)
{
    rig.Add(PlatformAudioCapture, "m1", "Mic 1");
    rig.Add(PlatformAudioCapture, "m2", "Mic 2");
    rig.Add(PlatformAudioPlayback, "s1", "Spk 1");
    rig.Add(PlatformAudioPlayback, "s2", "Spk 2");
    rig.SetDefault(PlatformAudioCapture, defaultMic);
    rig.SetDefault(PlatformAudioPlayback, defaultSpk);
    rig.Start();
}

// Works on its by-value copy and drops the first entry with this id; an unknown id gives the list
// back unchanged. With three entries and a match at index 1, one entry moves down and count
// becomes 2. The selectedIndex is not adjusted.
SdkDeviceList Without(SdkDeviceList r, const char* id)
{
    for (uint32_t i = 0; i < r.count; ++i)
        if (strcmp(r.devices[i].id, id) == 0)
        {
            memmove(&r.devices[i], &r.devices[i + 1], (r.count - i - 1) * sizeof(r.devices[0]));
            --r.count;
            break;
        }
    return r;
}

using DeviceSelectionRestart = DeviceSelectionTest;

TEST_F(DeviceSelectionRestart, ASecondProcessOnTheSettingsFileChoosesTheSame)
{
    // The settings file is synced on every write: in memory-backed storage when there is one.
    const KemTestTempDir shm("device-selection", "/dev/shm");
    const std::string base = shm.Ok() ? shm.path : folder_;
    for (const auto& m : kModes)
    {
        SCOPED_TRACE(m.mode);
        // A folder per method keeps one row's stored choices out of the next row's settings.
        SetConfigFolder(base + "/mode" + std::to_string(m.mode));
        // SetUp has already built config_ and bound the module to it, so the module is unbound
        // before the record is destructed and built again on the file.
        DeviceSelectionManagerSetConfiguration(nullptr);
        AppConfigurationDestruct(&config_);
        UseFile();
        ASSERT_NE(AppConfigurationConstruct(&config_, "", Alloc()), nullptr);
        DeviceSelectionManagerSetConfiguration(&config_);
        AppConfigurationSetDeviceSelectionMethod(&config_, m.mode);
        ASSERT_TRUE(DeviceSelectionManagerInitialize(Alloc(), true));
        {
            AudioRig rig;
            Devices(rig, m.defaultMic, m.defaultSpk);
            // The checks that follow read the choice the module made from these lists, so the
            // lists go in before the selections by index.
            ASSERT_TRUE(SetList(rig.List(SPK), false, false, false, rig.Handle(SPK)));
            ASSERT_TRUE(SetList(rig.List(MIC), false, false, false, rig.Handle(MIC)));
            ASSERT_TRUE(SetList(Record(CAM, {{"Cam A", "a"}, {"Cam B", "b"}, {"Cam C", "c"}})));
            // The user's choices, during a conference.
            DeviceSelectionManagerSetSelectedDevice(CAM, m.mode == 1 ? 1 : 2, true);
            DeviceSelectionManagerSetSelectedDevice(MIC, 2, true);
            // Method 3 leaves the speaker to the module, so its row expects "Spk 1", the system
            // default s1, although the other rows end on "Spk 2".
            if (m.mode != 3)
                DeviceSelectionManagerSetSelectedDevice(SPK, 2, true);
            DeviceSelectionManagerSetAudioSetting(m.mode != 0, true, true);
            EXPECT_EQ(Selected(MIC), m.mic);
            EXPECT_EQ(Selected(SPK), m.speaker);
            EXPECT_EQ(Selected(CAM), m.camera);
            // Inside the rig's scope, because the module was given the rig's handles and the
            // managers end with the rig.
            DeviceSelectionManagerUninitialize(Alloc());
        }
    }
    // One second process for all methods (each starts on its method's file).
    setenv(kChildMode, base.c_str(), 1);
    setenv(kChildMachineId, machineId_.c_str(), 1);
    // The child reports back through its exit status alone, hence the hint in the message below on
    // how to run it by hand.
    const int status = app_config_test::RunThisTestAlone("DeviceSelectionRestartChild.ChoosesWhatTheFirstChose");
    unsetenv(kChildMode);
    unsetenv(kChildMachineId);
    EXPECT_EQ(status, 0) << "the second process (run it with " << kChildMode << "=" << base << " to see why)";
    SetConfigFolder(folder_ + "/user");
}

// The second process of the test above; skipped when not started by it.
TEST(DeviceSelectionRestartChild, ChoosesWhatTheFirstChose)
{
    const char* base = getenv(kChildMode);
    if (!base)
        GTEST_SKIP() << "runs only as the second process of a restart test";
    // This test has no fixture, so it sets up and takes down the platform layer itself.
    KemOsInitialize();
    AppLogCategory();
    AppConfigurationSetMachineIdPath(getenv(kChildMachineId));
    AppLogicServicesSet(nullptr);
    KemAllocator* a = KemAllocatorGetDefault();
    for (const auto& m : kModes)
    {
        SCOPED_TRACE(m.mode);
        setenv("XDG_CONFIG_HOME", (std::string(base) + "/mode" + std::to_string(m.mode)).c_str(), 1);
        AppConfigurationResetIdentity();
        ASSERT_TRUE(PlatformRegistryUseFile(app_config_test::kProduct));
        AppConfiguration config;
        ASSERT_NE(AppConfigurationConstruct(&config, "", a), nullptr);
        DeviceSelectionManagerSetConfiguration(&config);
        // The child never sets the method. Reading the row's number here shows that the first
        // process's file was loaded.
        EXPECT_EQ(AppConfigurationGetDeviceSelectionMethod(&config), m.mode);
        ASSERT_TRUE(DeviceSelectionManagerInitialize(a, true));
        {
            AudioRig rig;
            Devices(rig, m.defaultMic, m.defaultSpk);
            const SdkDeviceList speakers = rig.List(SPK);
            // With "m1" gone, "Mic 2" moves from index 2 to index 1, so a remembered index would
            // lead to the wrong place.
            const SdkDeviceList mics = Without(rig.List(MIC), "m1");
            // The order is reversed as well: "Cam C" goes from index 2 to 0. Method 1 chose "Cam
            // B", so it gets the full list, while the others get the list without "b".
            const SdkDeviceList cams = Record(CAM, {{"Cam C", "c"}, {"Cam B", "b"}, {"Cam A", "a"}});
            const SdkDeviceList twoCams = Without(cams, "b");
            EXPECT_TRUE(DeviceSelectionManagerSetNewDeviceList(a, &speakers, false, false, false, false, true,
                                                               rig.Handle(SPK)));
            EXPECT_TRUE(
                DeviceSelectionManagerSetNewDeviceList(a, &mics, false, false, false, false, true, rig.Handle(MIC)));
            EXPECT_TRUE(DeviceSelectionManagerSetNewDeviceList(a, m.mode == 1 ? &cams : &twoCams, false, false, false,
                                                               false, true, nullptr));
            EXPECT_EQ(Selected(MIC), m.mic);
            EXPECT_EQ(Selected(SPK), m.speaker);
            EXPECT_EQ(Selected(CAM), m.camera);
            EXPECT_EQ(MicBits(), m.bits);
            DeviceSelectionManagerUninitialize(a);
        }
        // Unbound before config goes out of use, since the next row builds a new record.
        DeviceSelectionManagerSetConfiguration(nullptr);
        AppConfigurationDestruct(&config);
    }
    PlatformRegistryUseMemory();
    AppConfigurationSetMachineIdPath(nullptr);
    KemOsUninitialize();
}

} // namespace
