// The automatic choice when lists change, per method: microphones and speakers from the
// audio managers over the in-memory sound system (with its "Same as system" device and
// defaults), cameras from plain records.
#include <gtest/gtest.h>

#include <functional>

#include "DeviceSelectionTesting.h"

using namespace device_selection_test;

namespace
{

const uint32_t MIC = DEVICE_SELECTION_MICROPHONE, SPK = DEVICE_SELECTION_SPEAKER, CAM = DEVICE_SELECTION_CAMERA;
const char* const kSkip = "-";

class DeviceSelectionAutomatic : public DeviceSelectionTest
{
public:
    void Audio(bool keep = false)
    {
        ASSERT_TRUE(SetList(rig_->List(SPK), false, false, keep, rig_->Handle(SPK)));
        ASSERT_TRUE(SetList(rig_->List(MIC), false, false, keep, rig_->Handle(MIC)));
    }
    AudioRig* rig_ = nullptr;
};

TEST_F(DeviceSelectionAutomatic, RulesPerKindAndMethod)
{
    const std::vector<Dev> c520 = {{"Microphone (Plantronics C520-M)", "m520"}};
    const std::vector<Dev> c520s = {{"Speakers (Plantronics C520-M)", "s520"}};
    const std::vector<Dev> desk = {{"Microphone (Desk)", "mdesk"}, {"Line In", "line"}};
    const std::vector<Dev> deskS = {{"Speakers (Desk)", "sdesk"}, {"Headphones", "hp"}};
    const std::vector<Dev> cams = {{"Cam A", "a"}, {"Cam B", "b"}, {"Cam C", "c"}};
    using Step = std::function<void(DeviceSelectionAutomatic*, AppConfiguration*)>;
    auto Cams = [](std::vector<Dev> d, bool retain) {
        return [d, retain](DeviceSelectionAutomatic* t, AppConfiguration*) {
            ASSERT_TRUE(t->SetList(Record(CAM, d), false, retain));
        };
    };
    const struct
    {
        const char* what;
        std::vector<Dev> mics, speakers; // besides "Same as system"
        const char *defMic, *defSpk;
        uint32_t mode;
        int policy;
        Step event; // null: the speaker list, then the microphone list
        std::string mic, speaker, camera; // "-": not looked at
        uint32_t bits;                    // AEC and AGC of the microphone; 0xFF: not looked at
        int aecSetting;                   // "Enable Acoustic Echo Cancellation V03" after; -1: not looked at
    } cases[] = {
        {"one preferred model both ways: AEC off", c520, c520s, "m520", "s520", 0, 1, nullptr,
         "Microphone (Plantronics C520-M)", "Speakers (Plantronics C520-M)", kSkip, DEVICE_PROPERTY_AGC, 0},
        {"a headset excepted from it keeps AEC", {{"Microphone (Logitech USB Headset)", "mlh"}},
         {{"Speakers (Logitech USB Headset)", "slh"}}, "mlh", "slh", 0, 1, nullptr,
         "Microphone (Logitech USB Headset)", "Speakers (Logitech USB Headset)", kSkip,
         DEVICE_PROPERTY_AEC | DEVICE_PROPERTY_AGC, 1},
        {"no preference first: the system defaults", desk, deskS, "line", "hp", 0, 0, nullptr, "Line In", "Headphones",
         kSkip, DEVICE_PROPERTY_AEC | DEVICE_PROPERTY_AGC, 1},
        {"single list, preference first: the headset", {{"Microphone (Desk)", "mdesk"}, c520[0]}, {}, "mdesk", "sx", 0,
         1, [](DeviceSelectionAutomatic* t, AppConfiguration*) {
             ASSERT_TRUE(t->SetList(t->rig_->List(MIC), false, false, false, t->rig_->Handle(MIC)));
         },
         "Microphone (Plantronics C520-M)", kSkip, kSkip, 0xFF, -1},
        {"single list, preference last: the system default", {{"Microphone (Desk)", "mdesk"}, c520[0]}, {}, "mdesk",
         "sx", 0, 0, [](DeviceSelectionAutomatic* t, AppConfiguration*) {
             ASSERT_TRUE(t->SetList(t->rig_->List(MIC), false, false, false, t->rig_->Handle(MIC)));
         },
         "Microphone (Desk)", kSkip, kSkip, 0xFF, -1},
        {"microphones while the speaker list is empty: nothing", desk, {}, "mdesk", "sx", 0, 1,
         [](DeviceSelectionAutomatic* t, AppConfiguration*) {
             EXPECT_TRUE(t->SetList(Record(SPK, {})));
             ASSERT_TRUE(t->SetList(t->rig_->List(MIC), false, false, false, t->rig_->Handle(MIC)));
         },
         "", "", kSkip, 0xFF, -1},
        {"the record's selection in automatic mode takes the configuration's bits", desk, deskS, "mdesk", "sdesk", 0,
         1, [](DeviceSelectionAutomatic* t, AppConfiguration* c) {
             t->Audio();
             AppConfigurationDisableEchoCancellation(c);
             SdkDeviceList mics = t->rig_->List(MIC);
             mics.selectedIndex = 2;
             ASSERT_TRUE(t->SetList(mics, true, false, false, t->rig_->Handle(MIC)));
         },
         "Line In", kSkip, kSkip, DEVICE_PROPERTY_AGC, 0},
        {"the database's pair wins, with its bits", desk, deskS, "mdesk", "sdesk", 0, 1,
         [](DeviceSelectionAutomatic* t, AppConfiguration* c) {
             AppConfigurationAddToAudioDeviceSelectionDb(
                 c, "Speakers (Desk):DevId=sdesk:DevType=S,Headphones:DevId=hp:DevType=S,Same as system:DevId=0:"
                    "DevType=S,Microphone (Desk):DevId=mdesk:DevType=M,Line In:DevId=line:DevType=M,Same as "
                    "system:DevId=0:DevType=M;Selection=30,1,4;Dev Properties=4");
             DeviceSelectionDBInitialize(t->Alloc());
             t->Audio();
         },
         "Line In", "Headphones", kSkip, 0, -1},
        {"OS default: a new default is followed on the next change", desk, deskS, "mdesk", "sdesk", 2, 1,
         [](DeviceSelectionAutomatic* t, AppConfiguration*) {
             t->Audio();
             EXPECT_EQ(Selected(SPK), "Speakers (Desk)");
             t->rig_->SetDefault(PlatformAudioPlayback, "hp");
             t->rig_->SetDefault(PlatformAudioCapture, "line");
             const SdkDeviceList speakers = t->rig_->List(SPK);
             ASSERT_TRUE(DeviceSelectionManagerSetNewDeviceList(t->Alloc(), &speakers, false, false, false, false, true,
                                                                t->rig_->Handle(SPK)));
         },
         "Line In", "Headphones", kSkip, DEVICE_PROPERTY_AEC | DEVICE_PROPERTY_AGC, -1},
        {"OS default, keeping: the previous devices stay", desk, deskS, "mdesk", "sdesk", 2, 1,
         [](DeviceSelectionAutomatic* t, AppConfiguration*) {
             t->Audio();
             t->rig_->SetDefault(PlatformAudioCapture, "line");
             SdkDeviceList mics = t->rig_->List(MIC);
             snprintf(mics.devices[mics.count].name, 128, "New Mic");
             snprintf(mics.devices[mics.count++].id, 257, "new");
             ASSERT_TRUE(t->SetList(mics, false, false, true, t->rig_->Handle(MIC)));
         },
         "Microphone (Desk)", "Speakers (Desk)", kSkip, 0xFF, -1},
        {"OS default with a stored choice: the choice wins", desk, deskS, "mdesk", "sdesk", 3, 1,
         [](DeviceSelectionAutomatic* t, AppConfiguration* c) {
             AppConfigurationSetSelectedMicOsDefaultMode(c, "Line In:DevId=line");
             t->Audio();
         },
         "Line In", "Speakers (Desk)", kSkip, 0xFF, -1},
        {"kiosk: the kiosk devices only", desk, deskS, "mdesk", "sdesk", 1, 1,
         [](DeviceSelectionAutomatic* t, AppConfiguration* c) {
             AppConfigurationSetSelectedMicKioskMode(c, "Line In:DevId=line");
             AppConfigurationSetSelectedSpkKioskMode(c, "Gone:DevId=gone");
             AppConfigurationSetSelectedCameraKioskMode(c, "Cam B:DevId=b");
             t->Audio();
             ASSERT_TRUE(t->SetList(Record(CAM, {{"Cam A", "a"}, {"Cam B", "b"}})));
         },
         "Line In", "", "Cam B", DEVICE_PROPERTY_AEC | DEVICE_PROPERTY_AGC, -1},
        {"cameras: the first without anything better", {}, {}, "", "", 0, 1, Cams(cams, false), kSkip, kSkip, "Cam A",
         0xFF, -1},
        {"cameras: the previous one when retained", {}, {}, "", "", 0, 1,
         [](DeviceSelectionAutomatic* t, AppConfiguration*) {
             ASSERT_TRUE(t->SetList(Record(CAM, {{"Cam A", "a"}, {"Cam B", "b"}})));
             ASSERT_TRUE(DeviceSelectionManagerSetSelectedDevice(CAM, 1, false));
             ASSERT_TRUE(t->SetList(Record(CAM, {{"Cam A", "a"}, {"Cam B", "b"}, {"Cam C", "c"}}), false, true));
         },
         kSkip, kSkip, "Cam B", 0xFF, -1},
        {"cameras: a preferred model", {}, {}, "", "", 0, 1,
         Cams({{"Cam A", "a"}, {"Logitech HD Pro Webcam C920", "p"}}, false), kSkip, kSkip,
         "Logitech HD Pro Webcam C920", 0xFF, -1},
        {"cameras: the database's choice", {}, {}, "", "", 0, 1,
         [](DeviceSelectionAutomatic* t, AppConfiguration* c) {
             AppConfigurationAddToVideoDeviceSelectionDb(
                 c, "Cam A:DevId=a:DevType=V,Cam B:DevId=b:DevType=V,Cam C:DevId=c:DevType=V;Selection=2,30,30");
             DeviceSelectionDBInitialize(t->Alloc());
             ASSERT_TRUE(t->SetList(Record(CAM, {{"Cam C", "c"}, {"Cam A", "a"}})));
         },
         kSkip, kSkip, "Cam C", 0xFF, -1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        AppConfigurationEnableEchoCancellation(&config_);
        AppConfigurationClearAudioDeviceSelectionDb(&config_);
        AppConfigurationClearVideoDeviceSelectionDb(&config_);
        for (auto set : {AppConfigurationSetSelectedMicKioskMode, AppConfigurationSetSelectedSpkKioskMode,
                         AppConfigurationSetSelectedCameraKioskMode, AppConfigurationSetSelectedMicOsDefaultMode})
            set(&config_, "");
        AppConfigurationSetDeviceSelectionMethod(&config_, c.mode);
        const int policy[2] = {c.policy, c.policy};
        DeviceSelectionSetRecommendedDevicePolicy(policy);
        DeviceSelectionManagerInitialize(alloc_.get(), false);
        AudioRig rig;
        rig_ = &rig;
        for (const Dev& d : c.mics)
            rig.Add(PlatformAudioCapture, d.id, d.name);
        for (const Dev& d : c.speakers)
            rig.Add(PlatformAudioPlayback, d.id, d.name);
        if (!c.mics.empty())
            rig.SetDefault(PlatformAudioCapture, c.defMic);
        if (!c.speakers.empty())
            rig.SetDefault(PlatformAudioPlayback, c.defSpk);
        rig.Start();
        if (c.event)
            c.event(this, &config_);
        else
            Audio();
        if (c.mic != kSkip)
        {
            EXPECT_EQ(Selected(MIC), c.mic);
        }
        if (c.speaker != kSkip)
        {
            EXPECT_EQ(Selected(SPK), c.speaker);
        }
        if (c.camera != kSkip)
        {
            EXPECT_EQ(Selected(CAM), c.camera);
        }
        if (c.bits != 0xFF)
        {
            EXPECT_EQ(MicBits(), c.bits);
        }
        if (c.aecSetting >= 0)
        {
            EXPECT_EQ(AppConfigurationGetEchoCancellation(&config_), c.aecSetting == 1);
        }
        // What is selected is what is stored.
        if (!Selected(MIC).empty())
        {
            EXPECT_EQ(ConfigText(AppConfigurationGetSelectedMicrophone, &config_).rfind(Selected(MIC) + ":DevId=", 0),
                      0u);
        }
        DeviceSelectionManagerUninitialize(alloc_.get());
        rig.Stop();
        rig_ = nullptr;
    }
}

} // namespace
