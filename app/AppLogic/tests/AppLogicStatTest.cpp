// The statistics thread's measurements and the alarms they drive, one pass per virtual second:
// the CPU alarm from /proc/stat samples of a fake root through the 30/5-second averaging, the
// power alarms from fake power-supply trees and power profiles, the alarm table under three
// writers, the renderer's CPU ladder raising and clearing the reduction alarms through internal
// event 26, and the requests that read the figures.
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "AppLogicDevicesTesting.h"
#include "Os/testing/KemLogCapture.h"
#include "Os/testing/KemTestWait.h"
#include "ZivraClientEvents.h"
#include "ZivraClientRequests.h"
#include "app/AppLogic/AppLogic.h"
#include "app/AppLogic/AppLogicStat.h"
#include "appframework/KemAppRendererCpu.h"
#include "cpu/PlatformCpu.h"
#include "process/PlatformProcess.h"
#include "tests/peers/KemPeerProcess.h"

using app_devices_test::OutRecorder;

namespace
{

class AppLogicStat : public app_config_test::ConfigurationTest
{
protected:
    void SetUp() override
    {
        ConfigurationTest::SetUp();
        root_ = folder_ + "/root";
        Mkdirs(root_ + "/proc");
        Mkdirs(root_ + "/sys/class/power_supply");
        Mkdirs(root_ + "/sys/firmware/acpi");
        PlatformCpuSetRoot(root_.c_str());
        PlatformProcessSetRoot(root_.c_str());
        WriteStat();
        ASSERT_NE(AppLogicConstruct(&logic_, &OutRecorder::Callback, &out_, 0, nullptr, alloc_.get()), nullptr);
        built_ = true;
        AppLogicSetClientState(3);
        ASSERT_TRUE(AppLogicStart(&logic_, "endpoint"));
        logic_.callState = APP_STATE_JOINED;
        // The history starts at the fake root's first sample.
        ASSERT_TRUE(PlatformCpuReadSystemTimes(&logic_.stats.previousIdle, &logic_.stats.previousTotal));
    }
    void TearDown() override
    {
        if (built_)
        {
            logic_.callState = APP_STATE_IDLE;
            AppLogicSetClientState(4);
            AppLogicStop(&logic_);
            AppLogicDestruct(&logic_);
            AppLogicSetClientState(0);
        }
        PlatformCpuSetRoot(nullptr);
        PlatformProcessSetRoot(nullptr);
        ConfigurationTest::TearDown();
    }
    static void Mkdirs(const std::string& path)
    {
        for (size_t i = 1; i <= path.size(); ++i)
            if (i == path.size() || path[i] == '/')
                mkdir(path.substr(0, i).c_str(), 0700);
    }
    static void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
    // /proc/stat with the current tick counts (user, nice, system, idle, iowait).
    void WriteStat()
    {
        const uint64_t busy = total_ - idle_;
        Write(root_ + "/proc/stat", "cpu  " + std::to_string(busy) + " 0 0 " + std::to_string(idle_) +
                                        " 0 0 0 0 0 0\ncpu0 1 0 0 1 0 0 0 0 0 0\n");
    }
    // One virtual second at usage percent: 1000 ticks of which (100 - usage) x 10 idle, then
    // the thread's pass.
    void Second(uint32_t usage)
    {
        total_ += 1000;
        idle_ += (100 - usage) * 10;
        WriteStat();
        AppLogicStatisticsPass(&logic_);
    }
    ZivraClientRequestAlarms Alarms()
    {
        ZivraClientRequestAlarms a;
        memset(&a, 0xAB, sizeof(a));
        EXPECT_EQ(AppLogicOnGuiRequest(ZIVRA_CLIENT_REQUEST_GET_ALARMS, &a, sizeof(a), &logic_), 0u);
        return a;
    }
    uint32_t Private(int32_t request, void* record, uint32_t size, uint32_t index)
    {
        ZivraClientRequestPrivate p{request, 0, record, size, index};
        return AppLogicOnGuiRequest(ZIVRA_CLIENT_REQUEST_PRIVATE, &p, sizeof(p), &logic_);
    }
    void PowerSupply(const std::string& name, const std::string& type, const char* online)
    {
        const std::string dir = root_ + "/sys/class/power_supply/" + name;
        Mkdirs(dir);
        Write(dir + "/type", type + "\n");
        if (online)
            Write(dir + "/online", std::string(online) + "\n");
    }

    std::string root_;
    uint64_t total_ = 500000, idle_ = 400000;
    AppLogic logic_;
    bool built_ = false;
    OutRecorder out_;
};

// Usage between two samples: the idle share rounded to the nearest percent; no time between
// them keeps the last figure (no false 100 % enters the average); counters that went back
// read as 0 with a warning.
TEST_F(AppLogicStat, CpuUsageBetweenTwoSamples)
{
    struct Case
    {
        uint64_t previousIdle, previousTotal, idle, total;
        uint32_t previousUsage, expected;
    } cases[] = {
        {0, 0, 50, 100, 7, 50},        // first sample: since boot
        {100, 1000, 600, 2000, 7, 50}, // half idle
        {0, 0, 1, 3, 0, 67},           // 33.3 % idle rounds to 33
        {0, 0, 2, 3, 0, 33},           // 66.7 % idle rounds to 67
        {100, 1000, 100, 2000, 7, 100},
        {100, 1000, 999, 1000, 42, 42}, // no time elapsed
        {500, 1000, 400, 2000, 42, 0},  // idle went back
        {100, 1000, 2100, 2000, 42, 0}, // more idle than time
        {100, 2000, 100, 1000, 42, 0},  // total went back
    };
    kem_test::KemLogCapture log;
    for (const Case& c : cases)
        EXPECT_EQ(AppLogicStatCpuUsage(c.previousIdle, c.previousTotal, c.idle, c.total, c.previousUsage), c.expected)
            << c.previousIdle << "/" << c.previousTotal << " -> " << c.idle << "/" << c.total;
    EXPECT_EQ(log.Containing("Resetting CPU usage").size(), 3u);
}

// Alarm 0 from fed samples against a threshold of 85: it rises when the 30-sample sum over 30
// exceeds the threshold and falls when the last 5 average at or below it; the fall wipes the
// history. The seconds are worked out by hand from the averaging.
TEST_F(AppLogicStat, CpuAlarmRisesAndFallsAtTheAveragedSecond)
{
    struct Run
    {
        uint32_t usage, seconds;
    };
    struct Case
    {
        const char* name;
        std::vector<Run> runs;
        std::vector<std::pair<uint32_t, bool>> expected; // (second, raised) of every change
    } cases[] = {
        // 27 x 95 / 30 = 85 (85.5), 28 x 95 / 30 = 88; then 92, 89, 86, 83 over the last five.
        {"steady 95 then 80", {{95, 40}, {80, 4}}, {{28, true}, {44, false}}},
        // Two idle seconds cost two more: (95 k - 190) / 30 > 85 first at k = 30.
        {"a dip before the rise", {{95, 20}, {0, 2}, {95, 10}, {80, 5}}, {{30, true}, {36, false}}},
        // Raised at 28; then 80 80 95 80 gives 92 89 89 86 and the next 80 gives 83.
        {"dips that do not clear", {{95, 28}, {80, 2}, {95, 1}, {80, 3}}, {{28, true}, {33, false}}},
        // After the clear the history is empty: another 27 seconds of 95 do not raise it.
        // (4 x 95 + 10) / 5 = 78 clears at once; from then 27 x 95 / 30 = 85, and 28 raise it.
        {"history wiped", {{95, 28}, {10, 1}, {95, 27}, {95, 1}}, {{28, true}, {29, false}, {57, true}}},
        // Exactly the threshold is not above it.
        {"at the threshold", {{85, 60}}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        logic_.stats.average = AppLogicCpuAverage{};
        logic_.stats.cpuThreshold = 85;
        ClearAlarm(&logic_, 0);
        out_.Clear();
        std::vector<std::pair<uint32_t, bool>> changes;
        uint32_t second = 0;
        bool raised = false;
        for (const Run& r : c.runs)
            for (uint32_t i = 0; i < r.seconds; ++i)
            {
                Second(r.usage);
                ++second;
                EXPECT_EQ(logic_.requests.cpuUtilization.load(), r.usage) << "second " << second;
                const bool now = AppLogicAlarmRaised(&logic_, 0);
                if (now != raised)
                    changes.push_back({second, now});
                raised = now;
            }
        EXPECT_EQ(changes, c.expected);
        size_t rises = 0;
        for (auto& ch : c.expected)
            rises += ch.second;
        EXPECT_EQ(out_.Count(ZIVRA_CLIENT_OUT_EVENT_ALARM_RAISED), rises);
        EXPECT_EQ(out_.Count(ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ALARM_RAISED), rises);
        EXPECT_EQ(out_.Count(ZIVRA_CLIENT_OUT_EVENT_ALARMS_CLEARED), c.expected.size() - rises);
        if (raised)
        {
            EXPECT_EQ(Alarms().values[0], 2u) << "alarm 0's value";
        }
    }
}

// The power alarms: 12 while the profile saves power; 11 while the AC line is off and either the
// CPU is high or the profile saves power. An unknown line (no Mains entry, a battery alone, a
// Mains entry without its state) never counts.
TEST_F(AppLogicStat, PowerAlarmsFromSupplyTreesAndProfiles)
{
    struct Case
    {
        const char* name;
        std::vector<std::tuple<const char*, const char*, const char*>> supplies; // name, type, online
        const char* profile;                                                    // null: no file
        bool cpuHigh;
        uint8_t line, dc, saver;
    } cases[] = {
        {"mains online, saver", {{"AC", "Mains", "1"}, {"BAT0", "Battery", nullptr}}, "low-power", false, 1, 0, 1},
        {"mains offline, saver", {{"AC", "Mains", "0"}, {"BAT0", "Battery", nullptr}}, "low-power", false, 0, 1, 1},
        {"mains offline, balanced", {{"AC", "Mains", "0"}}, "balanced", false, 0, 0, 0},
        {"mains offline, high CPU", {{"AC", "Mains", "0"}}, "performance", true, 0, 1, 0},
        {"mains offline, no profile", {{"ADP1", "Mains", "0"}}, nullptr, true, 0, 1, 0},
        {"one of two mains online", {{"AC0", "Mains", "0"}, {"AC1", "Mains", "1"}}, "low-power", true, 1, 0, 1},
        {"no power supply folder", {}, "low-power", true, 255, 0, 1},
        {"battery only", {{"BAT0", "Battery", nullptr}, {"usb", "USB", "0"}}, "low-power", true, 255, 0, 1},
        {"mains without state", {{"AC", "Mains", nullptr}}, "low-power", true, 255, 0, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(system(("rm -rf '" + root_ + "/sys/class/power_supply' '" + root_ +
                          "/sys/firmware/acpi/platform_profile'")
                             .c_str()),
                  0);
        if (!c.supplies.empty())
            Mkdirs(root_ + "/sys/class/power_supply");
        for (auto& s : c.supplies)
            PowerSupply(std::get<0>(s), std::get<1>(s), std::get<2>(s));
        if (c.profile)
            Write(root_ + "/sys/firmware/acpi/platform_profile", std::string(c.profile) + "\n");
        EXPECT_EQ(PlatformPowerReadAcLine(), c.line);
        // A threshold of 1: one second at 95 % is high at once, one at 0 % is not.
        logic_.stats.average = AppLogicCpuAverage{};
        logic_.stats.cpuThreshold = 1;
        ClearAlarm(&logic_, 0);
        Second(c.cpuHigh ? 95 : 0);
        const ZivraClientRequestAlarms a = Alarms();
        EXPECT_EQ(a.raised[0], c.cpuHigh ? 1 : 0);
        EXPECT_EQ(a.raised[11], c.dc);
        EXPECT_EQ(a.values[11], c.dc);
        EXPECT_EQ(a.raised[12], c.saver);
        EXPECT_EQ(a.values[12], c.saver);
    }
}

// The table's events, and GET_ALARMS's layout: raising 12 while 0 is raised reports each rise;
// clearing 0 then reports "cleared, others stay"; clearing 12 "all cleared". Three writers at
// once never leave a raised flag without its value or a value without its flag.
TEST_F(AppLogicStat, AlarmTableEventsAndThreeWriters)
{
    RaiseAlarm(&logic_, 0, 2);
    RaiseAlarm(&logic_, 12, 1);
    RaiseAlarm(&logic_, 12, 5); // already raised: nothing
    EXPECT_EQ(out_.Count(ZIVRA_CLIENT_OUT_EVENT_ALARM_RAISED), 2u);
    EXPECT_EQ(out_.Count(ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ALARM_RAISED), 2u);
    ZivraClientRequestAlarms a = Alarms();
    for (uint32_t i = 0; i < ZIVRA_CLIENT_ALARM_COUNT; ++i)
    {
        EXPECT_EQ(a.raised[i], i == 0 || i == 12 ? 1 : 0) << i;
        EXPECT_EQ(a.values[i], i == 0 ? 2u : i == 12 ? 1u : 0u) << i;
    }
    ClearAlarm(&logic_, 0);
    EXPECT_EQ(out_.Count(ZIVRA_CLIENT_OUT_EVENT_ALARM_CLEARED), 1u);
    EXPECT_EQ(out_.Count(ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ALARM_CLEARED), 1u);
    EXPECT_EQ(out_.Count(ZIVRA_CLIENT_OUT_EVENT_ALARMS_CLEARED), 0u);
    ClearAlarm(&logic_, 12);
    ClearAlarm(&logic_, 12);
    EXPECT_EQ(out_.Count(ZIVRA_CLIENT_OUT_EVENT_ALARMS_CLEARED), 1u);
    EXPECT_EQ(out_.Count(ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ALARMS_CLEARED), 1u);

    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> writers;
    for (uint32_t w = 0; w < 3; ++w)
        writers.emplace_back([this, w] {
            for (uint32_t n = 0; n < 300; ++n)
            {
                const uint32_t alarm = (n + w) % 3; // all three share alarms 0, 1 and 2
                RaiseAlarm(&logic_, alarm, 1 + w);
                ClearAlarm(&logic_, alarm);
            }
        });
    std::thread reader([&] {
        while (!stop.load())
        {
            uint8_t raised[APP_LOGIC_ALARM_COUNT];
            uint32_t values[APP_LOGIC_ALARM_COUNT];
            AppLogicAlarmTable(&logic_, raised, values);
            for (uint32_t i = 0; i < APP_LOGIC_ALARM_COUNT; ++i)
                if ((raised[i] != 0) != (values[i] != 0))
                    ++torn;
        }
    });
    for (auto& t : writers)
        t.join();
    stop = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(logic_.media.raisedAlarms.load(), 0u);
}

// The renderer's CPU ladder through the resource callback and internal event 26: the decode
// frame-rate, resolution and source cuts and the encode frame-rate cut raise alarms 7, 8, 9
// and 4 with the values their figures give; undoing every cut (action 9) clears all four.
TEST_F(AppLogicStat, LadderActionsRaiseAndClearTheReductionAlarms)
{
    struct Sim
    {
        KemAppRendererLadder ladder;
        std::vector<KemAppRendererShowSent> sent;
        AppLogic* logic;
        uint32_t posted = 0;
    } sim;
    sim.logic = &logic_;
    sim.ladder.resourceCallback = [](void* c, const KemAppRendererCpuRecord* r) -> uint32_t {
        Sim* s = static_cast<Sim*>(c);
        ++s->posted;
        return AppLogicCpuUsageImpactCallback(nullptr, r, s->logic);
    };
    sim.ladder.callbackContext = &sim;
    KemAppRendererLadderSetThresholds(&sim.ladder, true);
    std::vector<KemShowParameters> base(9);
    for (auto& r : base)
    {
        r.windowWidth = 1280;
        r.windowHeight = 720;
        r.framesPerSecond = 60;
    }
    auto evaluate = [&](uint32_t cpu) {
        std::vector<KemShowParameters> r = base;
        KemAppRendererLadderApplyCuts(&sim.ladder, r.data(), 9, false);
        sim.sent.clear();
        for (auto& q : r)
            sim.sent.push_back({q.windowWidth, q.windowHeight, q.framesPerSecond, q.pixelRate, q.bandwidth});
        sim.ladder.averageCpu = cpu;
        KemAppRendererLadderApply(&sim.ladder, 9, sim.sent.data(), 9);
    };
    auto handled = [&] {
        return KemTestWaitUntil([&] { return out_.Count(ZIVRA_CLIENT_OUT_EVENT_CPU_USAGE_IMPACT) == sim.posted; });
    };
    for (int i = 0; i < 25; ++i)
        evaluate(99);
    ASSERT_TRUE(handled());
    ASSERT_GT(sim.posted, 0u);
    // The first action: every stream cut to 30 fps while the ladder is high.
    const auto impacts = out_.Of(ZIVRA_CLIENT_OUT_EVENT_CPU_USAGE_IMPACT);
    ZivraClientOutEventCpuUsageImpact first;
    ASSERT_EQ(impacts.front().bytes.size(), sizeof(first));
    memcpy(&first, impacts.front().bytes.data(), sizeof(first));
    EXPECT_EQ(first.level, 2u);
    EXPECT_EQ(first.decodeFrameRate[0], 9u);
    EXPECT_EQ(first.decodeSourcesRemoved, 0u);
    ZivraClientRequestAlarms a = Alarms();
    // Each raised by the first action that set one of its figures: the 30 fps cut (1), the 3/4
    // resolution cut (1), 2 of 9 sources removed (22 %: 1), the encode frame rate (1).
    const uint32_t expected[][2] = {{7, 1}, {8, 1}, {9, 1}, {4, 1}};
    for (const auto& e : expected)
    {
        EXPECT_EQ(a.raised[e[0]], 1) << "alarm " << e[0];
        EXPECT_EQ(a.values[e[0]], e[1]) << "alarm " << e[0];
    }

    for (int i = 0; i < 400 && sim.ladder.state != KemAppRendererCpuStateNormal; ++i)
        evaluate(10);
    ASSERT_EQ(sim.ladder.state, (uint32_t)KemAppRendererCpuStateNormal);
    ASSERT_TRUE(handled());
    a = Alarms();
    for (const auto& e : expected)
        EXPECT_EQ(a.raised[e[0]], 0) << "alarm " << e[0] << " after every cut is undone";
    EXPECT_EQ(out_.Of(ZIVRA_CLIENT_OUT_EVENT_ALARMS_CLEARED).size(), 1u);
}

// Alarm 9's value: the share of the participants limit the removed sources make, above 50 % 2.
TEST_F(AppLogicStat, SourcesRemovedAgainstTheParticipantsLimit)
{
    struct Case
    {
        uint32_t toFour, toOne, limit, value;
    } cases[] = {{5, 0, 8, 2}, {4, 0, 8, 1}, {3, 1, 8, 1}, {3, 2, 8, 2}, {1, 0, 0, 1}};
    for (const Case& c : cases)
    {
        ClearAlarm(&logic_, 9);
        logic_.media.participantLimit = c.limit;
        KemAppRendererCpuRecord r{};
        r.state = KemAppRendererCpuStateHigh;
        r.action = KemAppRendererActionDecodeStreamsChanged;
        r.cuts[KemAppRendererCutStreamsToFour] = c.toFour;
        r.cuts[KemAppRendererCutStreamsToOne] = c.toOne;
        LogicProcessCpuUsageImpact(&logic_, &r, sizeof(r));
        EXPECT_EQ(Alarms().values[9], c.value) << c.toFour << "+" << c.toOne << " of " << c.limit;
    }
}

// The thread: started once, a pass a second while joined (the usage the requests read), the
// figures of a thread that is not running answer 0, and the stop joins it at once.
TEST_F(AppLogicStat, ThreadMeasuresEverySecondAndStops)
{
    logic_.requests.statisticsEnabled = true;
    total_ += 1000;
    idle_ += 250; // 75 % busy
    WriteStat();
    ASSERT_TRUE(StartStatistics(&logic_));
    ASSERT_TRUE(StartStatistics(&logic_)); // already running: nothing more
    EXPECT_FALSE(logic_.requests.statisticsEnabled.load()) << "statistics logging starts off";
    EXPECT_TRUE(KemTestWaitUntil([&] { return logic_.requests.cpuUtilization.load() == 75; }));
    uint32_t util = 0;
    EXPECT_EQ(AppLogicOnGuiRequest(ZIVRA_CLIENT_REQUEST_GET_CURRENT_CPU_UTIL, &util, 4, &logic_), 0u);
    EXPECT_EQ(util, 75u);
    uint32_t kbps = 77;
    EXPECT_EQ(Private(300712, &kbps, 4, 0), 0u);
    EXPECT_EQ(kbps, 0u) << "no participant";
    float load = -1;
    EXPECT_EQ(Private(300702, &load, 4, 0), 0u);
    EXPECT_EQ(load, 0.0f);
    StopStatistics(&logic_);
    EXPECT_FALSE(logic_.stats.running.load());
    StopStatistics(&logic_); // nothing left to stop
    kbps = 77;
    EXPECT_EQ(Private(300713, &kbps, 4, 0), 0u);
    EXPECT_EQ(kbps, 0u);
}

// The usage a pass computes from the machine's own /proc/stat over one second agrees with
// Python's reading of the same two snapshots, idle and under stress-ng (the pass reads the
// copies through the fake root, so both see the same counters).
TEST_F(AppLogicStat, CpuUsageAgreesWithPythonOnTheMachinesOwnCounters)
{
    if (access("/usr/bin/python3", X_OK) != 0 && system("command -v python3 >/dev/null") != 0)
        GTEST_SKIP() << "python3 is not installed";
    const bool stressNg = access("/usr/bin/stress-ng", X_OK) == 0;
    if (!stressNg)
        std::cout << "stress-ng is not installed (scripts/install-deps installs it): the loaded case is skipped\n";
    const std::string script = folder_ + "/usage.py";
    Write(script, "import sys\n"
                  "def read(p):\n"
                  "    v = [int(x) for x in open(p).readline().split()[1:9]]\n"
                  "    return v[0] + v[1] + v[2] + v[5] + v[6] + v[7], v[3] + v[4]\n"
                  "b0, i0 = read(sys.argv[1])\n"
                  "b1, i1 = read(sys.argv[2])\n"
                  "print(100.0 * (b1 - b0) / ((b1 - b0) + (i1 - i0)))\n");
    auto copyStat = [&](const std::string& to) {
        return system(("cp /proc/stat '" + to + "' && cp '" + to + "' '" + root_ + "/proc/stat'").c_str()) == 0;
    };
    for (bool loaded : {false, true})
    {
        if (loaded && !stressNg)
            continue;
        SCOPED_TRACE(loaded ? "under stress-ng" : "idle");
        KemPeerProcess stress;
        if (loaded)
        {
            // One worker per core this process may use.
            cpu_set_t allowed;
            CPU_ZERO(&allowed);
            const int cores = sched_getaffinity(0, sizeof(allowed), &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
            ASSERT_TRUE(stress.Start("/usr/bin/stress-ng",
                                     {"--cpu", std::to_string(cores), "--quiet", "--timeout", "20"},
                                     KemPeerProcessOptions{}));
        }
        const std::string a = root_ + "/stat.a", b = root_ + "/stat.b";
        ASSERT_TRUE(copyStat(a));
        ASSERT_TRUE(PlatformCpuReadSystemTimes(&logic_.stats.previousIdle, &logic_.stats.previousTotal));
        // A measurement window, not an ordering.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        ASSERT_TRUE(copyStat(b));
        AppLogicStatisticsPass(&logic_);
        stress.Terminate();
        FILE* p = popen(("python3 '" + script + "' '" + a + "' '" + b + "'").c_str(), "r");
        ASSERT_NE(p, nullptr);
        double python = -1;
        EXPECT_EQ(fscanf(p, "%lf", &python), 1);
        pclose(p);
        const uint32_t ours = logic_.requests.cpuUtilization.load();
        std::cout << (loaded ? "loaded" : "idle") << ": pass " << ours << " %, python " << python << " %\n";
        EXPECT_NEAR((double)ours, python, 5.0);
    }
}

// The limits a join applies: "Limited Bandwidth" caps both ways; the portal's defaults leave
// both automatic; anything else is kept, with a low send figure also as the initial rate. A
// room system's level gives the capturer its video share.
TEST_F(AppLogicStat, BandwidthAtJoinAndRoomSystemLevels)
{
    const uint32_t none = 0xFFFFFFFFu;
    struct Case
    {
        uint32_t preference, maxSend, maxReceive;
        AppLogicJoinBandwidth expected;
    } cases[] = {
        {3, 5000000, 1000000, {280000, 208000, 280000, 208000, 208000, 280000}},
        {3, 100000, 150000, {150000, 100000, 150000, 100000, 208000, 280000}},
        {0, none, none, {100000000, -1, -1, 0, 0, 0}},
        {1, 100000000, 200000000, {100000000, -1, -1, 0, 0, 0}},
        {0, 2000000, none, {100000000, 2000000, 100000000, 0, 0, 0}},
        {0, 200000, 500000, {500000, 200000, 500000, 200000, 0, 0}},
    };
    for (const Case& c : cases)
    {
        const AppLogicJoinBandwidth b = AppLogicStatJoinBandwidth(c.preference, c.maxSend, c.maxReceive);
        SCOPED_TRACE(std::to_string(c.preference) + " " + std::to_string(c.maxSend) + " " + std::to_string(c.maxReceive));
        EXPECT_EQ(b.rendererReceive, c.expected.rendererReceive);
        EXPECT_EQ(b.sendLimit, c.expected.sendLimit);
        EXPECT_EQ(b.receiveLimit, c.expected.receiveLimit);
        EXPECT_EQ(b.initialSend, c.expected.initialSend);
        EXPECT_EQ(b.participantMaxSend, c.expected.participantMaxSend);
        EXPECT_EQ(b.participantMaxReceive, c.expected.participantMaxReceive);
    }
    const std::pair<int32_t, uint32_t> levels[] = {{5, 478208},  {2, 2023424}, {4, 4046848},
                                                   {7, 712704},  {384, 347136}, {1, 974848}};
    for (const auto& l : levels)
        EXPECT_EQ(AppLogicStatVideoSendBitRate(AppLogicStatLevelBandwidth(l.first)), l.second) << "level " << l.first;
    EXPECT_EQ(AppLogicStatLevelBandwidth(8), 0u);
    EXPECT_EQ(AppLogicStatLevelBandwidth(0), 0u);
    // Not a room system: private IN 200400 keeps the level and changes nothing else.
    const int32_t level = 5;
    EXPECT_TRUE(AppLogicStatOnInEvent(&logic_, 200400, &level, sizeof(level)));
    EXPECT_EQ(logic_.stats.requestedBandwidthLevel.load(), 5);
    EXPECT_FALSE(AppLogicStatOnInEvent(&logic_, 200401, &level, sizeof(level)));
}

} // namespace
