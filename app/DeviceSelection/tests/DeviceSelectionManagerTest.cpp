// The current lists: device identity, the stored texts, selections per method, queries,
// start-up from stored lists and what damaged settings give.
#include <gtest/gtest.h>

#include "Os/testing/KemLogCapture.h"
#include "DeviceSelectionTesting.h"

using namespace device_selection_test;
using kem_test::KemLogCapture;

namespace
{

const uint32_t MIC = DEVICE_SELECTION_MICROPHONE, SPK = DEVICE_SELECTION_SPEAKER, CAM = DEVICE_SELECTION_CAMERA;

using DeviceSelectionManager = DeviceSelectionTest;

TEST_F(DeviceSelectionManager, DeviceIdentityRules)
{
    DeviceSelectionManagerInitialize(alloc_.get(), false);
    const std::string c520a = "Headset Microphone (3- Plantronics C520-M)";
    const std::string c520b = "Headset Microphone (5- Plantronics C520-M)";
    const std::string usb2 = "Microphone (2- USB Audio Device)", usb3 = "Microphone (3- USB Audio Device)";
    const struct
    {
        const char* what;
        std::vector<Dev> microphones; // the current list, for the duplicate rule
        std::string nameA, idA, nameB, idB;
        bool sameName, sameDevice;
    } cases[] = {
        {"generic names: the ids decide", {{usb2, "x"}, {usb3, "y"}}, usb2, "ID1", usb3, "id1", false, true},
        {"generic names, other ids", {{usb2, "x"}}, usb2, "a", usb2, "b", true, false},
        {"decorated, one of the model listed", {{c520a, "a"}}, c520a, "a", c520b, "A", true, true},
        {"decorated, two of the model listed", {{c520a, "a"}, {c520b, "b"}}, c520a, "a", c520b, "a", false, false},
        {"only one decorated, contained", {{c520a, "a"}}, "Plantronics C520-M", "a", c520b, "a", true, true},
        {"only one decorated, not contained", {{c520a, "a"}}, "Other", "a", c520b, "a", false, false},
        {"plain names equal ignoring case", {}, "Webcam", "a", "WEBCAM", "a", true, true},
        {"plain names differ", {}, "Webcam A", "a", "Webcam B", "a", false, false},
        {"an empty id is never the same device", {}, "Webcam", "", "Webcam", "", true, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        if (!c.microphones.empty())
        {
            ASSERT_TRUE(SetList(Record(MIC, c.microphones)));
        }
        EXPECT_EQ(DeviceSelectionIsSameDeviceName(MIC, c.nameA.c_str(), c.nameB.c_str()), c.sameName);
        EXPECT_EQ(DeviceSelectionIsSameDevice(MIC, c.nameA.c_str(), c.idA.c_str(), c.nameB.c_str(), c.idB.c_str()),
                  c.sameDevice);
    }
    const struct
    {
        const char *name, *model;
    } decorations[] = {
        {"Mic (2- Alpha) (1- Beta)", "Beta"}, {"Mic (3- Alpha", "Alpha"}, {"Mic (1- A) (1- B)", "A"},
        {"Mic 0- Alpha", nullptr},           {"Mic (1-Alpha)", nullptr},  {"9- ", ""},
    };
    for (const auto& c : decorations)
    {
        char model[DEVICE_SELECTION_NAME_MAX + 1];
        const bool found = DeviceSelectionGetUndecoratedName(c.name, model, sizeof(model));
        EXPECT_EQ(found, c.model != nullptr) << c.name;
        if (found && c.model)
        {
            EXPECT_STREQ(model, c.model) << c.name;
        }
    }
    // Records of different kinds are never the same device.
    DeviceDetail a, b;
    DeviceDetailConstructDefault(&a, alloc_.get());
    DeviceDetailConstructDefault(&b, alloc_.get());
    ASSERT_TRUE(DeviceSelectionGetDeviceDetailFromText("Cam:DevId=1:DevType=V", &a));
    ASSERT_TRUE(DeviceSelectionGetDeviceDetailFromText("Cam:DevId=1:DevType=M", &b));
    EXPECT_FALSE(DeviceSelectionDBIsSameDevice(&a, &b));
    DeviceDetailDestruct(&a);
    DeviceDetailDestruct(&b);
}

TEST_F(DeviceSelectionManager, StoredTextsParseOnlyWhenWhole)
{
    const std::string n127(127, 'n'), n128(128, 'n'), i256(256, 'i'), i257(257, 'i');
    const struct
    {
        std::string text;
        bool list; // a list text, else a selection text of a microphone
        bool parses;
        std::string name, id;
        uint32_t properties;
    } cases[] = {
        {"Cam A:DevId=v1:DevType=V", true, true, "Cam A", "v1", 0},
        {"Speakers (Desk):DevId=s:1:DevType=S", true, true, "Speakers (Desk)", "s:1", 2},
        {"Microphone (Plantronics C520-M):DevId=m:DevType=M", true, true, "Microphone (Plantronics C520-M)", "m", 5},
        {"Cam A:DevType=V", true, false, "", "", 0},
        {"Cam A:DevId=v1", true, false, "", "", 0},
        {"Cam A:DevId=v1:DevType=X", true, false, "", "", 0},
        {"Cam A:DevId=v1:DevType=VV", true, false, "", "", 0},
        {":DevId=v1:DevType=V", true, false, "", "", 0},
        {n127 + ":DevId=v:DevType=V", true, true, n127, "v", 0},
        {n128 + ":DevId=v:DevType=V", true, false, "", "", 0},
        {"n:DevId=" + i256 + ":DevType=V", true, true, "n", i256, 0},
        {"n:DevId=" + i257 + ":DevType=V", true, false, "", "", 0},
        {"Line In:DevId=m7", false, true, "Line In", "m7", 4},
        {"Line In", false, false, "", "", 0},
        {n128 + ":DevId=m", false, false, "", "", 0},
        {"n:DevId=" + i257, false, false, "", "", 0},
    };
    DeviceDetail d;
    DeviceDetailConstructDefault(&d, alloc_.get());
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text.substr(0, 60));
        const bool ok = c.list ? DeviceSelectionGetDeviceDetailFromText(c.text.c_str(), &d)
                               : GetUserSelectedDeviceDetailFromText(c.text.c_str(), &d, MIC);
        ASSERT_EQ(ok, c.parses);
        if (!ok)
            continue;
        EXPECT_EQ(KemStringGetCStr(&d.name), c.name);
        EXPECT_EQ(KemStringGetCStr(&d.id), c.id);
        EXPECT_EQ(d.properties, c.properties);
        KemString back;
        KemStringConstructDefault(&back, alloc_.get());
        if (c.list)
        {
            ASSERT_TRUE(DeviceSelectionGetTextFromDeviceDetail(&d, &back));
            EXPECT_EQ(KemStringGetCStr(&back), c.text) << "written back as read";
        }
        KemStringDestruct(&back);
    }
    DeviceDetailDestruct(&d);
}

TEST_F(DeviceSelectionManager, UserSelectionPerMethod)
{
    AudioRig rig;
    rig.Add(PlatformAudioCapture, "m1", "Microphone (Desk)");
    rig.Add(PlatformAudioCapture, "m2", "Line In");
    rig.Add(PlatformAudioPlayback, "s1", "Speakers (Desk)");
    rig.Add(PlatformAudioPlayback, "s2", "Headphones");
    rig.SetDefault(PlatformAudioCapture, "m1");
    rig.SetDefault(PlatformAudioPlayback, "s1");
    rig.Start();
    const struct
    {
        const char* what;
        uint32_t mode, kind, index;
        bool result;
        std::string selected; // the kind's selection afterwards
        std::string stored;   // its "Selected ..." text
        std::string extra;    // the kiosk or OS-default-mode text afterwards
    } cases[] = {
        {"automatic: any listed device", 0, SPK, 2, true, "Headphones", "Headphones:DevId=s2", ""},
        {"automatic: index 30 clears", 0, SPK, 30, false, "", "", ""},
        {"automatic: outside the list", 0, SPK, 31, false, "Speakers (Desk)", "Speakers (Desk):DevId=s1", ""},
        {"kiosk: stored as the kiosk device too", 1, MIC, 2, true, "Line In", "Line In:DevId=m2", "Line In:DevId=m2"},
        {"OS default: the default is chosen again", 2, SPK, 2, false, "Speakers (Desk)", "Speakers (Desk):DevId=s1", ""},
        {"OS default with choice: another device is kept", 3, MIC, 2, false, "Line In", "Line In:DevId=m2",
         "Line In:DevId=m2"},
        {"OS default with choice: the default empties the choice", 3, MIC, 1, false, "Microphone (Desk)",
         "Microphone (Desk):DevId=m1", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        AppConfigurationSetDeviceSelectionMethod(&config_, 0);
        DeviceSelectionManagerUninitialize(alloc_.get());
        DeviceSelectionManagerInitialize(alloc_.get(), false);
        ASSERT_TRUE(SetList(rig.List(MIC), false, false, false, rig.Handle(MIC)));
        ASSERT_TRUE(SetList(rig.List(SPK), false, false, false, rig.Handle(SPK)));
        ASSERT_EQ(Selected(SPK), "Speakers (Desk)");
        AppConfigurationSetDeviceSelectionMethod(&config_, c.mode);
        EXPECT_EQ(DeviceSelectionManagerSetSelectedDevice(c.kind, c.index, false), c.result);
        EXPECT_EQ(Selected(c.kind), c.selected);
        const bool mic = c.kind == MIC;
        EXPECT_EQ(ConfigText(mic ? AppConfigurationGetSelectedMicrophone : AppConfigurationGetSelectedSpeaker, &config_),
                  c.stored);
        if (c.mode == 1)
        {
            EXPECT_EQ(ConfigText(AppConfigurationGetSelectedMicKioskMode, &config_), c.extra);
        }
        if (c.mode == 3)
        {
            EXPECT_EQ(ConfigText(AppConfigurationGetSelectedMicOsDefaultMode, &config_), c.extra);
        }
    }
    // A list handed over without its manager keeps the manager bound before: the system's
    // default is still known.
    AppConfigurationSetDeviceSelectionMethod(&config_, 2);
    rig.SetDefault(PlatformAudioCapture, "m2");
    const SdkDeviceList again = rig.List(MIC);
    ASSERT_TRUE(DeviceSelectionManagerSetNewDeviceList(alloc_.get(), &again, false, false, false, false, true, nullptr));
    EXPECT_EQ(Selected(MIC), "Line In");
    DeviceSelectionManagerUninitialize(alloc_.get());
}

TEST_F(DeviceSelectionManager, QueriesAndRefusals)
{
    const SdkDeviceList cams = Record(CAM, {{"Cam A", "a"}, {"Cam B", "b"}});
    {
        KemLogCapture log("all@App");
        EXPECT_FALSE(SetList(cams));
        EXPECT_EQ(log.Count("Device selection manager is not ready to update device list."), 1u);
    }
    EXPECT_EQ(DeviceSelectionManagerGetSelectedDeviceIndex(CAM), -2);
    EXPECT_EQ(DeviceSelectionManagerGetNumDevices(CAM), 0u);
    EXPECT_EQ(DeviceSelectionManagerGetNumDevices(5), 31u);
    EXPECT_EQ(DeviceSelectionManagerGetSelectedDeviceIndex(5), -1);
    DeviceSelectionManagerInitialize(alloc_.get(), false);
    ASSERT_TRUE(SetList(cams));
    EXPECT_EQ(DeviceSelectionManagerGetSelectedDeviceIndex(CAM), 0);
    DeviceSelectionManagerSetSelectedDevice(CAM, 30, false);
    EXPECT_EQ(DeviceSelectionManagerGetSelectedDeviceIndex(CAM), 30);
    KemString name;
    KemStringConstructDefault(&name, alloc_.get());
    EXPECT_TRUE(DeviceSelectionManagerGetDeviceNameAtIndex(CAM, 1, &name));
    EXPECT_STREQ(KemStringGetCStr(&name), "Cam B");
    EXPECT_FALSE(DeviceSelectionManagerGetDeviceNameAtIndex(CAM, 2, &name));
    EXPECT_FALSE(DeviceSelectionManagerGetSelectedDeviceName(CAM, &name));
    KemStringDestruct(&name);
    EXPECT_EQ(DeviceSelectionManagerGetDeviceIndexByName(CAM, "cam b"), 1u);
    EXPECT_EQ(DeviceSelectionManagerGetDeviceIndexByName(CAM, ""), 30u);
    SdkDeviceList out;
    EXPECT_TRUE(DeviceSelectionManagerGetAllDeviceDetails(CAM, &out));
    EXPECT_EQ(out.count, 2u);
    EXPECT_EQ(out.selectedIndex, 30);
    EXPECT_STREQ(out.devices[1].id, "b");
    EXPECT_TRUE(DeviceSelectionManagerGetAllDeviceDetails(MIC, &out)) << "no list: empty";
    EXPECT_EQ(out.count, 0u);
    EXPECT_EQ(out.selectedIndex, -1);
    EXPECT_TRUE(DeviceSelectionManagerIsSameDeviceList(&cams));
    EXPECT_TRUE(DeviceSelectionManagerExactSameToSdkDeviceList(&cams));
    const SdkDeviceList swapped = Record(CAM, {{"Cam B", "b"}, {"Cam A", "a"}});
    EXPECT_TRUE(DeviceSelectionManagerIsSameDeviceList(&swapped));
    EXPECT_FALSE(DeviceSelectionManagerExactSameToSdkDeviceList(&swapped));
    // A record whose texts fill their fields without an end is not read past them.
    SdkDeviceList bad = Record(CAM, {{"Cam C", "c"}, {"Cam D", "d"}});
    memset(bad.devices[0].name, 'x', sizeof(bad.devices[0].name));
    bad.count = 99;
    ASSERT_TRUE(SetList(bad));
    EXPECT_EQ(DeviceSelectionManagerGetNumDevices(CAM), 1u);
    EXPECT_EQ(Selected(CAM), "Cam D");
}

TEST_F(DeviceSelectionManager, MicrophoneBitsFollowTheUserToANewMicrophone)
{
    DeviceSelectionManagerInitialize(alloc_.get(), false);
    ASSERT_TRUE(SetList(Record(MIC, {{"Mic A", "a"}, {"Mic B", "b"}, {"Mic C", "c"}}, 0), true));
    ASSERT_EQ(Selected(MIC), "Mic A");
    ASSERT_TRUE(DeviceSelectionManagerSetAudioSetting(true, false, false));
    ASSERT_TRUE(DeviceSelectionManagerSetSelectedDevice(MIC, 1, false));
    EXPECT_EQ(MicBits(), DEVICE_PROPERTY_AEC) << "the old microphone's AEC carried over";
    EXPECT_TRUE(DeviceSelectionManagerEchoCancellationEnabled());
    EXPECT_FALSE(DeviceSelectionManagerAgcEnabled());
    ASSERT_TRUE(DeviceSelectionManagerSetAudioSetting(false, true, false));
    ASSERT_TRUE(DeviceSelectionManagerSetSelectedDevice(MIC, 2, false));
    ASSERT_TRUE(DeviceSelectionManagerSetAudioSetting(true, true, false));
    ASSERT_TRUE(DeviceSelectionManagerSetSelectedDevice(MIC, 1, false));
    EXPECT_EQ(MicBits(), DEVICE_PROPERTY_AEC | DEVICE_PROPERTY_AGC) << "bits are only added";
}

TEST_F(DeviceSelectionManager, StartUpReadsAtMostThirtyStoredDevices)
{
    for (int i = 0; i < 35; ++i)
        AppConfigurationAddCamera(&config_, i == 3 ? "broken" : ("Cam " + std::to_string(i) + ":DevId=c" +
                                                                 std::to_string(i) + ":DevType=V")
                                                                    .c_str());
    AppConfigurationSetSelectedCamera(&config_, "Cam 20:DevId=c20");
    DeviceSelectionManagerInitialize(alloc_.get(), true);
    EXPECT_EQ(DeviceSelectionManagerGetNumDevices(CAM), 30u);
    EXPECT_EQ(Selected(CAM), "Cam 20");
    SdkDeviceList out;
    DeviceSelectionManagerGetAllDeviceDetails(CAM, &out);
    EXPECT_STREQ(out.devices[3].name, "Cam 4") << "the unparseable entry is skipped";
    EXPECT_STREQ(out.devices[29].name, "Cam 30");
}

TEST_F(DeviceSelectionManager, GarbageSettingsGiveTheDefaultsAndAnErrorLine)
{
    AppConfigurationAddMicrophone(&config_, "Mic A:DevId=a:DevType=M");
    AppConfigurationAddMicrophone(&config_, "\x01\xff:DevId=");
    AppConfigurationAddMicrophone(&config_, "Mic B:DevId=b:DevType=M");
    AppConfigurationSetSelectedMicrophone(&config_, "garbage without a marker");
    AppConfigurationSetSelectedMicKioskMode(&config_, std::string(300, 'k').c_str());
    AppConfigurationAddToVideoDeviceSelectionDb(&config_, "A:DevId=a:DevType=V;Selection=x");
    AppConfigurationAddToAudioDeviceSelectionDb(&config_, ";;;Selection=,,,;Dev Properties=-1");
    KemLogCapture log("all@App");
    ASSERT_TRUE(DeviceSelectionManagerInitialize(alloc_.get(), true));
    EXPECT_GE(log.Count("Device name is not in the device details text"), 1u);
    bool error = false;
    for (const std::string& line : log.Lines())
        error = error || line.find("Device name is not in the device details text") != std::string::npos;
    EXPECT_TRUE(error);
    EXPECT_EQ(DeviceSelectionManagerGetNumDevices(MIC), 2u);
    EXPECT_EQ(Selected(MIC), "Mic A") << "no stored choice: the single-list rules";
    EXPECT_TRUE(StoredDb(&config_, DEVICE_SELECTION_DB_VIDEO).empty()) << "the broken entries are dropped for good";
    EXPECT_TRUE(StoredDb(&config_, DEVICE_SELECTION_DB_AUDIO).empty());
    DeviceDetail kiosk;
    DeviceDetailConstructDefault(&kiosk, alloc_.get());
    EXPECT_FALSE(DeviceSelectionManagerGetKioskDeviceDetail(MIC, &kiosk));
    DeviceDetailDestruct(&kiosk);
}

TEST_F(DeviceSelectionManager, EveryFailedAllocationOfAStartFailsCleanly)
{
    for (int i = 0; i < 3; ++i)
    {
        const std::string n = std::to_string(i);
        AppConfigurationAddCamera(&config_, ("Cam " + n + ":DevId=c" + n + ":DevType=V").c_str());
        AppConfigurationAddMicrophone(&config_, ("Mic " + n + ":DevId=m" + n + ":DevType=M").c_str());
        AppConfigurationAddSpeaker(&config_, ("Spk " + n + ":DevId=s" + n + ":DevType=S").c_str());
    }
    AppConfigurationSetSelectedCamera(&config_, "Cam 1:DevId=c1");
    AppConfigurationSetSelectedMicrophone(&config_, "Mic 1:DevId=m1");
    AppConfigurationSetSelectedSpeaker(&config_, "Spk 2:DevId=s2");
    AppConfigurationAddToVideoDeviceSelectionDb(
        &config_, "Cam 0:DevId=c0:DevType=V,Cam 1:DevId=c1:DevType=V;Selection=1,30,30");
    AppConfigurationAddToAudioDeviceSelectionDb(&config_, "Spk 0:DevId=s0:DevType=S,Mic 0:DevId=m0:DevType=M,Mic "
                                                          "1:DevId=m1:DevType=M;Selection=30,0,2;Dev Properties=28");
    for (uint64_t n = 1;; ++n)
    {
        SCOPED_TRACE(n);
        KemTestAllocator failing;
        failing.FailFrom(n);
        DeviceSelectionManagerInitialize(failing.get(), true);
        // A conference start records both sets, each replacing the stored map of its subset.
        const bool recorded = DeviceSelectionManagerInConference();
        const bool whole = DeviceSelectionManagerGetNumDevices(CAM) == 3 && DeviceSelectionManagerGetNumDevices(SPK) == 3 &&
                           Selected(CAM) == "Cam 1" && Selected(MIC) == "Mic 1" && recorded &&
                           StoredDb(&config_, DEVICE_SELECTION_DB_VIDEO).size() == 1 &&
                           StoredDb(&config_, DEVICE_SELECTION_DB_AUDIO).size() == 1;
        DeviceSelectionManagerUninitialize(failing.get());
        EXPECT_EQ(failing.LiveBlocks(), 0u);
        if (whole)
            break;
        ASSERT_LT(n, 400u);
    }
}

} // namespace
