// Microphones and speakers without a sound server (ZIVRA_AUDIO_FRAMEWORK=DirectSound): the
// lists of the logic against what aplay -L and arecord -L print for the same configuration
// file, which is the only one alsa-lib reads here. Skips without aplay.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "AppLogicDevicesTesting.h"
#include "AudioDevice/KemCoreAudio.h"
#include "Os/testing/KemTestCommands.h"
#include "audio/PlatformAudio.h"

using namespace app_devices_test;

namespace
{

// Names that are bridges and converters in front of other PCMs (the back end's rule).
bool Bridge(const std::string& name)
{
    for (const char* b : {"null", "pulse", "speexrate", "samplerate", "jack", "oss"})
        if (name == b)
            return true;
    return false;
}

// "Default" and then the first description line of each described PCM, in the tool's order.
std::vector<std::string> Listed(const std::string& tool, const std::string& conf)
{
    int status = -1;
    const std::string out = RunOutput("ALSA_CONFIG_PATH='" + conf + "' " + tool + " -L", &status);
    EXPECT_EQ(status, 0);
    std::vector<std::string> names{"Default"};
    std::string pcm;
    bool first = false;
    size_t start = 0;
    while (start < out.size())
    {
        size_t end = out.find('\n', start);
        if (end == std::string::npos)
            end = out.size();
        const std::string line = out.substr(start, end - start);
        start = end + 1;
        if (line.empty())
            continue;
        if (line[0] != ' ')
        {
            pcm = line;
            first = true;
            continue;
        }
        if (first && pcm != "default" && !Bridge(pcm))
            names.push_back(line.substr(line.find_first_not_of(' ')));
        first = false;
    }
    return names;
}

class AppLogicDevicesAlsa : public AppLogicDevicesTest
{
protected:
    void SetUp() override
    {
        int status = -1;
        RunOutput("command -v aplay && command -v arecord", &status);
        if (status != 0)
            GTEST_SKIP() << "aplay or arecord is not installed (alsa-utils)";
        AppLogicDevicesTest::SetUp();
        conf_ = folder_ + "/alsa.conf";
        std::ofstream conf(conf_);
        conf << "pcm.null { type null hint { show on description \"Discard all samples\" } }\n"
             << "pcm.desk { type null hint { show on description \"Desk Speakers\" } }\n"
             << "pcm.headset { type null hint { show on description \"USB Headset\" } }\n"
             << "pcm.pulse { type null hint { show on description \"Sound server\" } }\n"
             << "pcm.webcam { type null hint { show on description \"Webcam Microphone\" } }\n"
             << "pcm.hidden { type null }\n";
        conf.close();
        setenv("ALSA_CONFIG_PATH", conf_.c_str(), 1);
        setenv("ZIVRA_AUDIO_FRAMEWORK", "DirectSound", 1);
        PlatformAudioUseServer();
        KemCoreAudioForgetDecision();
    }
    void TearDown() override
    {
        if (conf_.empty())
            return;
        AppLogicDevicesTest::TearDown();
        unsetenv("ALSA_CONFIG_PATH");
        unsetenv("ZIVRA_AUDIO_FRAMEWORK");
        KemCoreAudioForgetDecision();
    }
    std::string conf_;
};

TEST_F(AppLogicDevicesAlsa, ListsEqualWhatTheAlsaToolsPrint)
{
    StartLogic();
    ASSERT_FALSE(KemCoreAudioIsSupported());
    const std::vector<std::string> speakers = Listed("aplay", conf_), mics = Listed("arecord", conf_);
    EXPECT_EQ(speakers.size(), 4u);
    EXPECT_EQ(Names(APP_DEVICE_SPEAKER), speakers);
    EXPECT_EQ(Names(APP_DEVICE_MICROPHONE), mics);
}

} // namespace
