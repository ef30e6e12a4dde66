// Device selection over real device lists: a private sound server whose null sinks and
// remapped sources carry the names of real hardware (decorated "N- " names, generic USB
// names, two headsets of one model), and synthetic cameras. The managers' events reach the
// selection the way the application logic passes them on: from the managers' threads
// through an event thread.
#include <gtest/gtest.h>

#include "AudioDevice/KemAudioCapturer.h"
#include "AudioDevice/KemAudioPlaybackDevice.h"
#include "AudioDevice/testing/KemPulseServer.h"
#include "Capture/KemVideoCapturerManager.h"
#include "Video/KemVideoCommon.h"
#include "DeviceSelectionTesting.h"
#include "v4l2/PlatformV4l2Memory.h"

using namespace device_selection_test;

namespace
{

const uint32_t MIC = DEVICE_SELECTION_MICROPHONE, SPK = DEVICE_SELECTION_SPEAKER, CAM = DEVICE_SELECTION_CAMERA;
const std::string kC520a = "Headset Microphone (3- Plantronics C520-M)";
const std::string kC520b = "Headset Microphone (5- Plantronics C520-M)";
const std::string kUsbMic = "Microphone (2- USB Audio Device)", kDeskMic = "Microphone (Desk)";
const std::string kC520Spk = "Speakers (Plantronics C520-M)", kUsbSpk = "Speakers (2- USB Audio Device)";
const std::string kDeskSpk = "Speakers (Desk)";

std::string Properties(const std::string& kind, const std::string& description)
{
    return kind + "_properties=\"device.description='" + description + "'\"";
}

std::string Sink(const std::string& name, const std::string& description)
{
    return "load-module module-null-sink sink_name=" + name + " rate=32000 channels=1 " +
           Properties("sink", description);
}

std::string Source(const std::string& name, const std::string& description)
{
    return "module-remap-source source_name=" + name + " master=spk_desk.monitor rate=32000 channels=1 " +
           Properties("source", description);
}

// A shell word holding the text (for pactl, which joins its words into module arguments).
std::string Quoted(const std::string& text)
{
    std::string q = "\"";
    for (char c : text)
    {
        if (c == '"' || c == '\\' || c == '$' || c == '`')
            q += '\\';
        q += c;
    }
    return q + "\"";
}

std::string LoadModule(const std::string& line)
{
    const size_t space = line.find(' ');
    std::string command = "pactl load-module " + line.substr(0, space);
    std::string rest = line.substr(space + 1);
    // name=value words; the properties word is the last one.
    const size_t props = rest.find("source_properties=");
    command += " " + rest.substr(0, props) + Quoted(rest.substr(props));
    int status = -1;
    std::string out = RunOutput(command, &status);
    EXPECT_EQ(status, 0) << command;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

void Pactl(const std::string& arguments)
{
    int status = -1;
    RunOutput("pactl " + arguments, &status);
    EXPECT_EQ(status, 0) << arguments;
}

bool Becomes(uint32_t kind, const std::string& name)
{
    return KemTestWaitUntil([&] { return Selected(kind) == name; }, kKemTestWaitLimit, std::chrono::milliseconds(5));
}

PlatformV4l2MemoryDescription Camera(const char* card, const char* bus)
{
    PlatformV4l2MemoryDescription d;
    d.card = card;
    d.busInfo = bus;
    d.driver = "uvcvideo";
    PlatformV4l2MemoryFormat f;
    f.pixelformat = V4L2_PIX_FMT_YUYV;
    PlatformV4l2MemorySize s;
    s.width = 640;
    s.height = 480;
    s.intervals.push_back({1, 30});
    f.sizes.push_back(s);
    d.formats.push_back(f);
    return d;
}

class DeviceSelectionRealDevices : public DeviceSelectionTest
{
protected:
    static void SetUpTestSuite()
    {
        server_.Start({Sink("spk_desk", kDeskSpk), Sink("spk_c520", kC520Spk), Sink("spk_usb", kUsbSpk),
                       "load-module " + Source("mic_c520a", kC520a), "load-module " + Source("mic_usb", kUsbMic),
                       "load-module " + Source("mic_desk", kDeskMic), "set-default-sink spk_desk",
                       "set-default-source mic_desk"});
    }
    static void TearDownTestSuite() { server_.Stop(); }
    static kem_pulse_test::KemPulseServer server_;
};
kem_pulse_test::KemPulseServer DeviceSelectionRealDevices::server_;

TEST_F(DeviceSelectionRealDevices, ListChangesAndSystemDefaultsDriveTheChoice)
{
    PlatformAudioUseServer();
    KemCoreAudioForgetDecision();
    ASSERT_TRUE(KemCoreAudioIsSupported());
    ASSERT_TRUE(KemAudioCapturerInitialize());
    ASSERT_TRUE(KemAudioPlaybackDeviceInitialize());
    ASSERT_TRUE(KemAudioCapturerManagerInitialize());
    ASSERT_TRUE(KemAudioPlaybackManagerInitialize());
    ASSERT_TRUE(KemVideoCommonInitialize());
    ASSERT_TRUE(KemVideoCapturerManagerInitialize());
    PlatformV4l2MemoryReset();
    PlatformV4l2Use(PlatformV4l2Memory());
    PlatformV4l2MemoryAdd(Camera("Integrated Camera", "usb-1"));
    PlatformV4l2MemoryDevice* c920 = PlatformV4l2MemoryAdd(Camera("Logitech HD Pro Webcam C920", "usb-2"));

    DeviceSelectionManagerInitialize(Alloc(), false);
    {
        AppLogicStandIn logic(Alloc());
        KemAudioCapturerManager mics;
        KemAudioPlaybackManager speakers;
        KemVideoCapturerManager cameras;
        KemAudioCapturerManagerConstruct(&mics, nullptr);
        KemAudioPlaybackManagerConstruct(&speakers, nullptr);
        KemVideoCapturerManagerConstruct(&cameras, nullptr);
        logic.Bind(MIC, &mics);
        logic.Bind(SPK, &speakers);
        logic.Bind(CAM, &cameras);
        ASSERT_TRUE(KemAudioPlaybackManagerStart(&speakers, &AppLogicStandIn::OnEvent, &logic));
        ASSERT_TRUE(KemAudioCapturerManagerStart(&mics, &AppLogicStandIn::OnEvent, &logic));
        ASSERT_TRUE(KemVideoCapturerManagerStart(&cameras, &AppLogicStandIn::OnEvent, &logic));
        logic.Drain();

        // Automatic: the preferred headset both ways, echo cancellation off for it.
        EXPECT_EQ(Selected(MIC), kC520a);
        EXPECT_EQ(Selected(SPK), kC520Spk);
        EXPECT_EQ(MicBits(), DEVICE_PROPERTY_AGC);
        EXPECT_FALSE(AppConfigurationGetEchoCancellation(&config_));
        EXPECT_EQ(Selected(CAM), "Logitech HD Pro Webcam C920");
        EXPECT_EQ(DeviceSelectionManagerGetNumDevices(MIC), 4u) << "Same as system and three sources";
        EXPECT_TRUE(DeviceSelectionIsSameDeviceName(MIC, kC520a.c_str(), kC520b.c_str()));

        // A second headset of the model: the decorated names no longer stand for one device.
        const std::string second = LoadModule(Source("mic_c520b", kC520b));
        ASSERT_TRUE(KemTestWaitUntil([&] { return DeviceSelectionManagerGetNumDevices(MIC) == 5; }));
        EXPECT_FALSE(DeviceSelectionIsSameDeviceName(MIC, kC520a.c_str(), kC520b.c_str()));
        EXPECT_EQ(Selected(MIC), kC520a);
        const std::string firstModule = RunOutput("pactl list short modules | awk '/source_name=mic_c520a/ {print $1}'");
        Pactl("unload-module " + firstModule.substr(0, firstModule.find('\n')));
        EXPECT_TRUE(Becomes(MIC, kC520b)) << "the other headset of the model";
        // Generic names: the id decides.
        EXPECT_EQ(DeviceSelectionManagerGetDeviceIndexByName(MIC, kUsbMic.c_str()), 1u) << "after Same as system";
        EXPECT_TRUE(DeviceSelectionIsSameDevice(MIC, kUsbMic.c_str(), "mic_usb", "Microphone (4- USB Audio Device)",
                                                "MIC_USB"));

        // Cameras: the preferred camera unplugged leaves the other.
        PlatformV4l2MemoryRemove(c920);
        KemVideoCapturerManagerUpdateDevices();
        EXPECT_TRUE(Becomes(CAM, "Integrated Camera"));

        // OS default: the system's defaults are followed.
        AppConfigurationSetDeviceSelectionMethod(&config_, 2);
        Pactl("set-default-source mic_usb");
        EXPECT_TRUE(Becomes(MIC, kUsbMic));
        Pactl("set-default-sink spk_usb");
        EXPECT_TRUE(Becomes(SPK, kUsbSpk));
        EXPECT_EQ(MicBits(), DEVICE_PROPERTY_AEC | DEVICE_PROPERTY_AGC) << "different devices: AEC on";
        EXPECT_TRUE(AppConfigurationGetEchoCancellation(&config_));

        // OS default with choice: the user's microphone holds until the user picks the default.
        AppConfigurationSetDeviceSelectionMethod(&config_, 3);
        DeviceSelectionManagerSetSelectedDevice(MIC, DeviceSelectionManagerGetDeviceIndexByName(MIC, kDeskMic.c_str()),
                                                false);
        EXPECT_EQ(Selected(MIC), kDeskMic);
        Pactl("set-default-source mic_c520b");
        ASSERT_TRUE(KemTestWaitUntil([&] {
            DeviceDetail d;
            DeviceDetailConstructDefault(&d, KemAllocatorGetDefault());
            const bool moved = GetPhysicalDeviceDetailsOfVirtualDevice(MIC, &d) && KemStringGetCStr(&d.id) ==
                                                                                        std::string("mic_c520b");
            DeviceDetailDestruct(&d);
            return moved;
        }));
        logic.Drain();
        EXPECT_EQ(Selected(MIC), kDeskMic) << "the user's choice outlives a new default";
        DeviceSelectionManagerSetSelectedDevice(MIC, DeviceSelectionManagerGetDeviceIndexByName(MIC, kC520b.c_str()),
                                                false);
        EXPECT_EQ(ConfigText(AppConfigurationGetSelectedMicOsDefaultMode, &config_), "");
        Pactl("set-default-source mic_usb");
        EXPECT_TRUE(Becomes(MIC, kUsbMic)) << "choosing the default lets the system lead again";
        Pactl("unload-module " + second);
        EXPECT_TRUE(KemTestWaitUntil([&] { return DeviceSelectionManagerGetNumDevices(MIC) == 3; }));
        EXPECT_EQ(Selected(MIC), kUsbMic);

        KemVideoCapturerManagerStop(&cameras);
        KemAudioCapturerManagerStop(&mics);
        KemAudioPlaybackManagerStop(&speakers);
        logic.Drain();
        KemVideoCapturerManagerDestruct(&cameras);
        KemAudioCapturerManagerDestruct(&mics);
        KemAudioPlaybackManagerDestruct(&speakers);
    }
    DeviceSelectionManagerUninitialize(Alloc());
    PlatformV4l2Use(nullptr);
    PlatformV4l2MemoryReset();
    KemVideoCapturerManagerUninitialize();
    KemVideoCommonUninitialize();
    KemAudioPlaybackManagerUninitialize();
    KemAudioCapturerManagerUninitialize();
    KemAudioPlaybackDeviceUninitialize();
    KemAudioCapturerUninitialize();
    KemCoreAudioForgetDecision();
}

} // namespace
