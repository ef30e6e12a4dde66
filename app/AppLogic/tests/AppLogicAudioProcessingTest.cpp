// Who does AGC and echo cancellation: method x the device's capability x its state, on a
// stand-in for the capture device's processing (the landed back ends offer none), one table.
#include <gtest/gtest.h>

#include "AppLogicDevicesTesting.h"
#include "Os/testing/KemLogRecorder.h"
#include "app/AppLogic/AppLogicAudioSettings.h"

using namespace app_devices_test;

namespace
{

struct FakeProcessing
{
    uint32_t cap = 0;
    bool readable = true, os = false, started = true, setOk = true, own = false;

    static FakeProcessing* Self(void* c) { return static_cast<FakeProcessing*>(c); }
    static uint32_t Cap(void* c) { return Self(c)->cap; }
    static bool Get(void* c, bool* on)
    {
        *on = Self(c)->os;
        return Self(c)->readable;
    }
    static bool Set(void* c, bool on)
    {
        if (Self(c)->setOk)
            Self(c)->os = on;
        return Self(c)->setOk;
    }
    static bool Started(void* c) { return Self(c)->started; }
    static bool Own(void* c) { return Self(c)->own; }
    static void SetOwn(void* c, bool on) { Self(c)->own = on; }
    AppLogicAudioProcessing Table()
    {
        // One device state serves both the AGC and the echo-cancellation rows.
        return {this, &Cap, &Get, &Set, &Cap, &Get, &Set, &Started, &Own, &SetOwn, &Own, &SetOwn};
    }
};

enum What
{
    AGC,
    AEC
};

struct Row
{
    What what;
    uint32_t method;
    bool on;
    uint32_t cap;
    bool readable, os, started, setOk, ownBefore;
    bool osAfter, ownAfter;
    const char* line;
};

const Row kRows[] = {
    // AGC, on
    {AGC, 0, true, 0, true, false, true, true, false, false, true,
     "DEBUG:Configured to use Zivra internal AGC. OS AGC is not supported"},
    {AGC, 0, true, 2, true, true, true, true, false, false, true, "INFO:OS AGC is de-activated"},
    {AGC, 0, true, 2, true, true, false, true, true, true, true,
     "ERROR:Microphone is not started. OS AGC may remain activated"},
    {AGC, 0, true, 1, true, true, true, true, true, true, true,
     "INFO:Zivra internal AGC remain enabled for this microphone"},
    {AGC, 1, true, 2, true, false, true, true, true, true, false, "INFO:OS AGC is enabled for this microphone"},
    {AGC, 1, true, 2, false, false, true, true, false, false, false, "ERROR:KemAudioCapturerGetAutoGain failed."},
    {AGC, 1, true, 0, true, false, true, true, true, false, false, "INFO:OS AGC is not available for this microphone"},
    {AGC, 1, true, 1, true, false, true, true, false, false, false,
     "INFO:OS AGC is remain disable for this microphone and is not changable"},
    {AGC, 3, true, 2, true, false, true, false, false, false, true,
     "INFO:Failed to set OS AGC. So zivra internal AGC is enabled for this microphone"},
    {AGC, 3, true, 2, true, true, true, true, true, true, false, "INFO:OS AGC is remain enabled for this microphone"},
    {AGC, 3, true, 1, true, false, true, true, false, false, true,
     "INFO:OS AGC is in disabled state and not changable. So zivra internal AGC is enabled for this microphone"},
    {AGC, 3, true, 1, true, true, true, true, true, true, false,
     "INFO:OS AGC is remain enabled for this microphone and is not changable"},
    {AGC, 3, true, 0, true, false, true, true, false, false, true,
     "INFO:OS AGC is not available. So zivra internal AGC is enabled for this microphone"},
    {AGC, 2, true, 2, true, false, true, true, false, true, true,
     "INFO:Enable both AGC. OS AGC is enabled for this microphone"},
    {AGC, 2, true, 2, false, false, true, true, true, false, true, "ERROR:Enable both AGC. Failed to enable OS AGC."},
    {AGC, 2, true, 2, true, false, false, true, false, false, true,
     "ERROR:Enable both AGC. Microphone is not started. OS AGC is disabled for this microphone"},
    {AGC, 7, true, 1, true, true, true, true, false, true, true,
     "INFO:Enable both AGC. OS AGC remain enabled for this microphone and is not changable"},
    {AGC, 2, true, 0, true, false, true, true, true, false, true,
     "INFO:Enable both AGC. Zivra internal AGC remain enabled for this microphone"},
    // AGC, off
    {AGC, 2, false, 2, true, true, true, true, true, false, false, "INFO:OS AGC is disabled for microphone"},
    {AGC, 0, false, 2, true, true, false, true, false, true, false,
     "ERROR:Microphone is not started. OS AGC remain activated"},
    {AGC, 1, false, 1, true, true, true, true, false, true, false,
     "INFO:OS AGC is supported, but not changable. So remain enabled"},
    {AGC, 3, false, 0, true, false, true, true, true, false, false,
     "INFO:Zivra internal AGC is disabled for this microphone"},
    // Echo cancellation, on ("own" is the echo suppressor)
    {AEC, 0, true, 0, true, false, true, true, false, false, true, "INFO:Zivra Internal Echo cancellation is activated"},
    {AEC, 0, true, 2, true, true, true, true, false, false, true, "INFO:OS Echo cancellation is de-activated"},
    {AEC, 0, true, 2, false, false, true, true, true, false, true,
     "ERROR:KemAudioCapturerGetEchoCancellation failed"},
    {AEC, 1, true, 0, true, false, true, true, true, false, false,
     "INFO:OS Echo cancellation is not supported for this microphone"},
    {AEC, 1, true, 2, true, false, true, true, false, true, false, "INFO:OS Echo cancellation is activated"},
    {AEC, 1, true, 1, true, false, true, true, false, false, false,
     "INFO:OS Echo cancellation remain de-activated and is not changable"},
    {AEC, 3, true, 2, true, false, false, true, false, false, true,
     "INFO:Failed to set OS Echo cancellation, Zivra Internal Echo cancellation is activated"},
    {AEC, 3, true, 1, false, false, true, true, false, false, true,
     "INFO:OS Echo cancellation status is unknown and is not changable"},
    {AEC, 3, true, 1, true, true, true, true, true, true, false,
     "INFO:OS Echo cancellation remain activated and is not changable"},
    {AEC, 3, true, 0, true, false, true, true, false, false, true,
     "INFO:OS Echo cancellation is not supported, Zivra Internal Echo cancellation is activated"},
    {AEC, 2, true, 2, true, false, true, true, false, true, true, "INFO:OS Echo cancellation is activated"},
    {AEC, 5, true, 0, true, false, true, true, true, false, true,
     "INFO:Zivra Internal Echo cancellation remain activated"},
    // Echo cancellation, off: without system processing it stays off
    {AEC, 0, false, 0, true, false, true, true, true, false, false,
     "INFO:Zivra Internal Echo cancellation is de-activated"},
    // ... with it, a stored "off" the device cannot honour is corrected to on
    {AEC, 0, false, 2, true, false, true, true, false, false, true,
     "WARNING:Disabled status of AEC for"},
};

class AppLogicAudioProcessingTable : public AppLogicDevicesTest
{
};

TEST_F(AppLogicAudioProcessingTable, MethodCapabilityAndStateDecideWhoProcesses)
{
    StartLogic();
    static int microphone; // only its presence counts here
    FakeProcessing fake;
    const AppLogicAudioProcessing table = fake.Table();
    // Without a microphone nothing is touched.
    AppLogicDevicesSetAudioProcessing(&logic_, &table);
    {
        KemLogRecorder log(AppLogCategory());
        ApplyAgcSettingToDevice(&logic_, true);
        EXPECT_TRUE(log.Has("No mic selected to apply the AGC setting"));
        EXPECT_FALSE(fake.own);
    }
    media_.Set(APP_DEVICE_MICROPHONE, &microphone);
    // The selection holds one microphone with echo cancellation stored off (the last rows
    // read it).
    SdkDeviceList mics{};
    mics.kind = APP_DEVICE_MICROPHONE;
    mics.count = 1;
    snprintf(mics.devices[0].name, sizeof(mics.devices[0].name), "Desk Microphone");
    snprintf(mics.devices[0].id, sizeof(mics.devices[0].id), "desk");
    mics.devices[0].properties = DEVICE_PROPERTY_MICROPHONE;
    mics.selectedIndex = 0;
    ASSERT_TRUE(DeviceSelectionManagerSetNewDeviceList(alloc_.get(), &mics, true, false, false, false, true, nullptr));
    ASSERT_TRUE(DeviceSelectionManagerSetSelectedDevice(APP_DEVICE_MICROPHONE, 0, false));
    ASSERT_TRUE(DeviceSelectionManagerSetAudioSetting(false, true, false));
    ASSERT_FALSE(DeviceSelectionManagerEchoCancellationEnabled());
    for (const Row& r : kRows)
    {
        SCOPED_TRACE(std::string(r.what == AGC ? "AGC" : "AEC") + " method " + std::to_string(r.method) +
                     (r.on ? " on" : " off") + " cap " + std::to_string(r.cap) + ": " + r.line);
        fake.cap = r.cap;
        fake.readable = r.readable;
        fake.os = r.os;
        fake.started = r.started;
        fake.setOk = r.setOk;
        fake.own = r.ownBefore;
        config_.uintAecAndAgcMethod = r.method;
        KemLogRecorder log(AppLogCategory());
        if (r.what == AGC)
            ApplyAgcSettingToDevice(&logic_, r.on);
        else
            ApplyEchoCancellation(&logic_, r.on);
        EXPECT_EQ(fake.os, r.osAfter);
        EXPECT_EQ(fake.own, r.ownAfter);
        EXPECT_EQ(log.Count(r.line), 1u);
    }
    EXPECT_TRUE(DeviceSelectionManagerEchoCancellationEnabled()) << "corrected by the last row";
    media_.Set(APP_DEVICE_MICROPHONE, nullptr);
}

} // namespace
