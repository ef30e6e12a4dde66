// The selection databases: loading stored entries, recording sets with their choice and
// choosing from them, each case checked against the stored texts.
#include <gtest/gtest.h>

#include "DeviceSelectionTesting.h"

using namespace device_selection_test;

namespace
{

const uint32_t VIDEO = DEVICE_SELECTION_DB_VIDEO, AUDIO = DEVICE_SELECTION_DB_AUDIO;

std::string Cam(const std::string& n) { return "Cam " + n + ":DevId=" + n + ":DevType=V"; }
std::string Spk(const std::string& n) { return "Spk " + n + ":DevId=s" + n + ":DevType=S"; }
std::string Mic(const std::string& n) { return "Mic " + n + ":DevId=m" + n + ":DevType=M"; }

std::string Join(const std::vector<std::string>& devices)
{
    std::string s;
    for (const std::string& d : devices)
        s += (s.empty() ? "" : ",") + d;
    return s;
}
// A stored video entry of cameras named by the letters, the camera at index selected.
std::string VideoEntry(const std::string& letters, unsigned selected)
{
    std::vector<std::string> d;
    for (char c : letters)
        d.push_back(Cam(std::string(1, c)));
    return Join(d) + ";Selection=" + std::to_string(selected) + ",30,30";
}
std::string AudioEntry(const std::vector<std::string>& devices, unsigned speaker, unsigned mic, unsigned properties)
{
    return Join(devices) + ";Selection=30," + std::to_string(speaker) + "," + std::to_string(mic) +
           ";Dev Properties=" + std::to_string(properties);
}

enum Op
{
    Load,
    Update,
    SelectVideo,
    SelectAudio,
};

using DeviceSelectionDatabase = DeviceSelectionTest;

TEST_F(DeviceSelectionDatabase, LoadRecordAndChoose)
{
    std::vector<std::string> sixtyFour;
    for (int i = 0; i < 64; ++i)
        sixtyFour.push_back(Cam("x" + std::to_string(i)) + "," + Cam("y" + std::to_string(i)) + ";Selection=0,30,30");
    std::vector<std::string> trimmed = {VideoEntry("PQ", 1)};
    trimmed.insert(trimmed.end(), sixtyFour.begin(), sixtyFour.begin() + 50);
    const std::string deskSpk = "Speakers (Desk Phone):DevId=ab12:DevType=S";
    const std::string deskMic = "Microphone (Desk Phone):DevId=cd34:DevType=M";
    const std::string lineIn = "Line In:DevId=ef56:DevType=M";
    const std::string example = deskSpk + "," + deskMic + "," + lineIn + ";Selection=30,0,1;Dev Properties=28";
    const struct
    {
        const char* what;
        uint32_t type;
        std::vector<std::string> stored; // the database's stored entries before
        Op op;
        std::vector<std::string> set; // devices of the set recorded or of the current lists
        uint32_t camera, speaker, mic; // the selection recorded
        std::vector<std::string> after; // the stored entries afterwards
        std::string chosen;             // the camera, or "speaker|mic|properties", chosen
        bool micSettingOff = false;     // Mic 1 of the set with AEC and AGC off (else on)
    } cases[] = {
        {"the stated example loads and is stored back as it was", AUDIO, {example}, Load, {}, 0, 0, 0, {example}, ""},
        {"an old audio entry gains AGC, AEC and its properties",
         AUDIO,
         {Spk("1") + "," + Mic("1") + "," + Mic("2") + ";Selection=30,0,1"},
         Load, {}, 0, 0, 0,
         {AudioEntry({Spk("1"), Mic("1"), Mic("2")}, 0, 1, 0x1C)}, ""},
        {"an old audio entry of one preferred device gets no AEC",
         AUDIO,
         {"Speakers (Plantronics C520-M):DevId=u1:DevType=S,Microphone (Plantronics C520-M):DevId=u1:DevType=M," +
          Mic("2") + ";Selection=30,0,1"},
         Load, {}, 0, 0, 0,
         {"Speakers (Plantronics C520-M):DevId=u1:DevType=S,Microphone (Plantronics C520-M):DevId=u1:DevType=M," +
          Mic("2") + ";Selection=30,0,1;Dev Properties=21"}, ""},
        {"a single camera or camera index 30 is dropped and the list rewritten",
         VIDEO, {VideoEntry("A", 0), VideoEntry("AB", 1), Join({Cam("C"), Cam("D")}) + ";Selection=30,30,30"},
         Load, {}, 0, 0, 0, {VideoEntry("AB", 1)}, ""},
        {"more than 64 stored entries: the first 64 are read", VIDEO,
         [&] { auto v = sixtyFour; v.push_back(VideoEntry("ZY", 0)); return v; }(),
         Load, {}, 0, 0, 0, [&] { auto v = sixtyFour; v.push_back(VideoEntry("ZY", 0)); return v; }(), ""},
        {"an audio set of 2 devices is not recorded", AUDIO, {}, Update, {Spk("1"), Mic("1")}, 30, 0, 1, {}, ""},
        {"a video set of 1 camera is not recorded", VIDEO, {}, Update, {Cam("A")}, 0, 30, 30, {}, ""},
        {"a first set is recorded", VIDEO, {}, Update, {Cam("A"), Cam("B")}, 1, 30, 30, {VideoEntry("AB", 1)}, ""},
        {"B chosen in {A, B, C} whose map had A: {A, C} with A follows", VIDEO, {VideoEntry("ABC", 0)}, Update,
         {Cam("A"), Cam("B"), Cam("C")}, 1, 30, 30, {VideoEntry("AC", 0), VideoEntry("ABC", 1)}, ""},
        {"an equal set with the same choice changes nothing", VIDEO, {VideoEntry("AB", 1), VideoEntry("CD", 0)},
         Update, {Cam("B"), Cam("A")}, 0, 30, 30, {VideoEntry("AB", 1), VideoEntry("CD", 0)}, ""},
        {"a superset with the same choice replaces the map", VIDEO, {VideoEntry("CD", 0), VideoEntry("AB", 1)},
         Update, {Cam("A"), Cam("B"), Cam("E")}, 1, 30, 30, {VideoEntry("ABE", 1), VideoEntry("CD", 0)}, ""},
        {"another set with the same choice is merged into it", VIDEO, {VideoEntry("AB", 0)}, Update,
         {Cam("A"), Cam("C")}, 0, 30, 30, {VideoEntry("ABC", 0)}, ""},
        {"64 maps and a new set: trimmed to 50, then 51", VIDEO, sixtyFour, Update, {Cam("P"), Cam("Q")}, 1, 30, 30,
         trimmed, ""},
        {"a new microphone setting is written into the equal set", AUDIO,
         {AudioEntry({Spk("1"), Mic("1"), Mic("2")}, 0, 1, 0x1C)}, Update, {Spk("1"), Mic("1"), Mic("2")}, 30, 0, 1,
         {AudioEntry({Spk("1"), Mic("1"), Mic("2")}, 0, 1, 0x04)}, "", true},
        {"another speaker in an equal audio set: the set without it keeps the old choice", AUDIO,
         {AudioEntry({Spk("1"), Spk("2"), Mic("1"), Mic("2")}, 0, 2, 0x1C)}, Update,
         {Spk("1"), Spk("2"), Mic("1"), Mic("2")}, 30, 1, 2,
         {AudioEntry({Spk("1"), Mic("1"), Mic("2")}, 0, 1, 0x1C), AudioEntry({Spk("1"), Spk("2"), Mic("1"), Mic("2")}, 1, 2, 0x1C)},
         ""},
        {"{A, C}: the exact set decides first", VIDEO, {VideoEntry("ABC", 2), VideoEntry("AC", 0)}, SelectVideo,
         {Cam("A"), Cam("C")}, 0, 0, 0, {VideoEntry("ABC", 2), VideoEntry("AC", 0)}, "Cam A"},
        {"{A, C}: a larger set decides when its camera is present", VIDEO, {VideoEntry("ABC", 2)}, SelectVideo,
         {Cam("A"), Cam("C")}, 0, 0, 0, {VideoEntry("ABC", 2)}, "Cam C"},
        {"{A, C}: not when its camera is absent", VIDEO, {VideoEntry("ABC", 1)}, SelectVideo, {Cam("A"), Cam("C")},
         0, 0, 0, {VideoEntry("ABC", 1)}, ""},
        {"audio: the stated example chooses the desk phone with its bits", AUDIO, {example}, SelectAudio,
         {deskSpk, lineIn, deskMic}, 0, 0, 0, {example}, "Speakers (Desk Phone)|Microphone (Desk Phone)|28"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        DeviceSelectionDBUninitialize(alloc_.get());
        AppConfigurationClearVideoDeviceSelectionDb(&config_);
        AppConfigurationClearAudioDeviceSelectionDb(&config_);
        for (const std::string& e : c.stored)
            c.type == VIDEO ? AppConfigurationAddToVideoDeviceSelectionDb(&config_, e.c_str())
                            : AppConfigurationAddToAudioDeviceSelectionDb(&config_, e.c_str());
        ASSERT_TRUE(DeviceSelectionDBInitialize(alloc_.get()));
        KemVector_DeviceDetail set;
        KemVector_DeviceDetailConstructDefault(&set, alloc_.get());
        DeviceDetail d, d2;
        DeviceDetailConstructDefault(&d, alloc_.get());
        DeviceDetailConstructDefault(&d2, alloc_.get());
        for (const std::string& t : c.set)
        {
            ASSERT_TRUE(DeviceSelectionGetDeviceDetailFromText(t.c_str(), &d)) << t;
            if (t.find("Mic") != std::string::npos || t.find("Microphone") != std::string::npos)
                d.properties |= DEVICE_PROPERTY_AEC | DEVICE_PROPERTY_AGC;
            if (c.micSettingOff && t == Mic("1"))
                d.properties &= ~(DEVICE_PROPERTY_AEC | DEVICE_PROPERTY_AGC);
            KemVector_DeviceDetailPushBack(&set, &d);
        }
        std::string chosen;
        if (c.op == Update)
        {
            EXPECT_TRUE(DeviceSelectionManagerUpdateDeviceSetMap(c.mic, c.speaker, c.camera, alloc_.get(), c.type, &set));
        }
        else if (c.op == SelectVideo)
        {
            if (DeviceSelectionDBSelectVideoDevice(&set, &d) != 30)
                chosen = KemStringGetCStr(&d.name);
        }
        else if (c.op == SelectAudio)
        {
            uint32_t mi = 30, sp = 30;
            if (DeviceSelectionDBSelectAudioDevices(&set, &mi, &sp, &d, &d2))
            {
                chosen = std::string(KemStringGetCStr(&d2.name)) + "|" + KemStringGetCStr(&d.name) + "|" +
                         std::to_string(d.properties);
                EXPECT_STREQ(KemStringGetCStr(&set.begin[mi].name), KemStringGetCStr(&d.name));
                EXPECT_STREQ(KemStringGetCStr(&set.begin[sp].name), KemStringGetCStr(&d2.name));
            }
        }
        EXPECT_EQ(chosen, c.chosen);
        EXPECT_EQ(StoredDb(&config_, c.type), c.after);
        DeviceDetailDestruct(&d);
        DeviceDetailDestruct(&d2);
        KemVector_DeviceDetailDestruct(&set);
    }
}

TEST_F(DeviceSelectionDatabase, SetComparisonsAndUnion)
{
    auto set = [&](const std::string& letters) {
        KemVector_DeviceDetail v;
        KemVector_DeviceDetailConstructDefault(&v, alloc_.get());
        DeviceDetail d;
        DeviceDetailConstructDefault(&d, alloc_.get());
        for (char c : letters)
        {
            DeviceSelectionGetDeviceDetailFromText(Cam(std::string(1, c)).c_str(), &d);
            KemVector_DeviceDetailPushBack(&v, &d);
        }
        DeviceDetailDestruct(&d);
        return v;
    };
    const struct
    {
        const char *map, *fresh;
        uint32_t compare;
        bool unionAppended;
        uint32_t unionSize;
    } cases[] = {
        {"ABC", "CBA", 1, false, 3}, {"ABC", "AC", 2, false, 3}, {"AC", "ABC", 3, false, 3},
        {"AB", "AC", 4, true, 3},    {"AB", "CD", 4, true, 4},   {"", "A", 3, false, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.map) + " / " + c.fresh);
        KemVector_DeviceDetail a = set(c.map), b = set(c.fresh), u;
        KemVector_DeviceDetailConstructDefault(&u, alloc_.get());
        EXPECT_EQ(DeviceSelectionCompareSets(&a, &b), c.compare);
        EXPECT_EQ(CreateVectorUnionSet(&a, &b, &u), c.unionAppended);
        EXPECT_EQ(KemVector_DeviceDetailSize(&u), c.unionSize);
        KemVector_DeviceDetailDestruct(&a);
        KemVector_DeviceDetailDestruct(&b);
        KemVector_DeviceDetailDestruct(&u);
    }
    EXPECT_EQ(DeviceSelectionCompareSets(nullptr, nullptr), 0u);
}

} // namespace
