// The CPU alarm under a real load: the logic's own participant (its framework object under a
// private Xvfb) is in a call with kem-participant-peer --app while a stress-ng child keeps every
// core this process may use busy. The alarm's threshold comes from the configuration (the
// renderer's dual- and quad-core "high" values), lowered to sit between the machine's usage
// before the load and the usage the load gives. Alarm 0 rises (OUT 2700, value 2 in GET_ALARMS)
// and clears once the load is stopped; the seconds at which it does so are those the 30/5-sample
// averaging gives for the samples the statistics thread logged ("Video" lines). In the same kind
// of call, the send and receive limit requests.
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "AppLogicDevicesTesting.h"
#include "AppLogicMediaTesting.h"
#include "Cs/transport/KemCsConnMgr.h"
#include "Os/testing/KemLogCapture.h"
#include "Os/testing/KemTestWait.h"
#include "ProtocolStack/KemUri.h"
#include "ZivraClientEvents.h"
#include "ZivraClientRequests.h"
#include "app/AppLogic/AppLogic.h"
#include "app/AppLogic/AppLogicLayout.h"
#include "app/AppLogic/AppLogicMediaInternal.h"
#include "app/AppLogic/AppLogicStat.h"
#include "app/AppLogic/tests/AppLogicTestNetif.h"
#include "app/Config/AppConfiguration.h"
#include "appframework/testing/KemAppRendererTesting.h"
#include "cpu/PlatformCpu.h"
#include "netif/PlatformNetif.h"
#include "tests/peers/KemPeerProcess.h"
#include "tests/peers/KemTestPath.h"

using app_devices_test::OutRecorder;

namespace
{

// Generous, and together under ctest's time-out: a loaded machine may hold the usage up for a
// while after the load stops.
constexpr std::chrono::milliseconds kRiseLimit{120000};
constexpr std::chrono::milliseconds kClearLimit{90000};

// The machine's usage in percent over about two seconds, from the aggregate system times.
uint32_t MachineUsage()
{
    uint64_t idle0 = 0, total0 = 0, idle1 = 0, total1 = 0;
    if (!PlatformCpuReadSystemTimes(&idle0, &total0))
        return 0;
    const uint64_t ticks = 2ull * (uint64_t)sysconf(_SC_NPROCESSORS_ONLN) * (uint64_t)sysconf(_SC_CLK_TCK);
    KemTestWaitUntil(
        [&] { return PlatformCpuReadSystemTimes(&idle1, &total1) && total1 - total0 >= ticks; },
        std::chrono::milliseconds(20000), std::chrono::milliseconds(100));
    if (total1 <= total0)
        return 0;
    return (uint32_t)(100 - ((idle1 - idle0) * 100 + (total1 - total0) / 2) / (total1 - total0));
}

// The second at which the averaging raises and clears the alarm for these samples (-1: never):
// the mean of the last 30 (missing ones count 0) above the threshold raises it; while raised,
// the mean of the last 5 at or below it clears it and forgets every sample.
struct Expected
{
    int rise = -1, clear = -1;
};
Expected Averaged(const std::vector<uint32_t>& samples, uint32_t threshold)
{
    Expected e;
    std::deque<uint32_t> history;
    bool raised = false;
    for (size_t i = 0; i < samples.size(); ++i)
    {
        history.push_back(samples[i]);
        if (history.size() > 30)
            history.pop_front();
        uint32_t sum30 = 0, sum5 = 0;
        for (size_t k = 0; k < history.size(); ++k)
        {
            sum30 += history[k];
            if (k + 5 >= history.size())
                sum5 += history[k];
        }
        if (!raised && sum30 / 30 > threshold)
        {
            raised = true;
            if (e.rise < 0)
                e.rise = (int)i;
        }
        else if (raised && sum5 / 5 <= threshold)
        {
            raised = false;
            history.clear();
            if (e.clear < 0)
                e.clear = (int)i;
            break;
        }
    }
    return e;
}

class StatJoinedCall : public app_media_test::LogicWindowsTest
{
protected:
    void SetUp() override
    {
        if (access("/usr/bin/Xvfb", X_OK) != 0 || system("command -v stress-ng >/dev/null") != 0)
            GTEST_SKIP() << "Xvfb or stress-ng is not installed";
        StartWindows(640, 480);
        StartLogic(&OutRecorder::Callback, &out_);
        ASSERT_TRUE(peer_.p.Start(KEM_PARTICIPANT_PEER, {"--app", "--user", "peer", "--srtp", "0"}));
        peerStarted_ = true;
    }
    void TearDown() override
    {
        StopLoad();
        // The statistics stop as the product stops them: on the event thread when the call
        // ends, and in AppLogicStop once that thread is gone (stopping them here as well raced
        // the event thread's own stop when the case returned early in a call).
        if (peerStarted_)
            app_media_test::StopPeer(peer_);
        LogicWindowsTest::TearDown();
    }
    // stress-ng with one CPU worker per core this process may run on.
    bool StartLoad(int workers)
    {
        KemPeerProcessOptions options;
        options.ownGroup = true; // its workers end with it
        return load_.Start("stress-ng", {"--cpu", std::to_string(workers), "--timeout", "600s", "--quiet"}, options);
    }
    void StopLoad() { load_.Terminate(); }
    bool AlarmRaised() { return AppLogicAlarmRaised(&logic_, 0); }
    // The framework object, its local participant joined to the peer.
    void Join()
    {
        AppLogicFramework* f = nullptr;
        ASSERT_NO_FATAL_FAILURE(app_media_test::BuildFramework(&logic_, &f));
        KemAppRendererOnCallEstablished(&f->renderer, true);
        KemAppRendererStartMedia(&f->renderer);
        ASSERT_NO_FATAL_FAILURE(app_media_test::JoinPeer(&logic_, peer_));
    }

    OutRecorder out_;
    KemPeerCommandRunner peer_;
    KemPeerProcess load_;
    bool peerStarted_ = false;
};

using AppLogicStatLoad = StatJoinedCall;
using AppLogicStatLimits = StatJoinedCall;

TEST_F(AppLogicStatLoad, CpuAlarmRisesUnderStressAndClearsAfterIt)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
    const int cores = CPU_COUNT(&allowed);
    const int online = (int)sysconf(_SC_NPROCESSORS_ONLN);
    ASSERT_GT(cores, 0);
    // The threshold: 5 points under the usage the load gives at the least (every allowed core
    // busy, the others idle), or two thirds of the way from the usage now to the usage with the
    // load when that is higher; at most 5 points under the latter. As high as the load allows:
    // the alarm clears once the other users of a busy machine leave the usage under it.
    const uint32_t before = MachineUsage();
    // Other users who keep the machine busy on their own leave nothing to measure: the alarm may
    // stand before the load and cannot clear after it (beside a loaded soak it waited out ctest's
    // time-out). Said, not failed; the averaging and the alarm's rules stay tested in virtual time.
    if (before >= 90)
        GTEST_SKIP() << "the machine is at " << before << " % before the load: other users keep it busy";
    const uint32_t least = 100u * (uint32_t)cores / (uint32_t)online;
    const uint32_t loaded = before + (100 - before) * (uint32_t)cores / (uint32_t)online;
    uint32_t threshold = std::max(least >= 5 ? least - 5 : 0u, before + (loaded - before) * 2 / 3);
    if (loaded >= 5 && threshold > loaded - 5)
        threshold = loaded - 5;
    threshold = std::min(std::max(threshold, 1u), 97u);
    printf("machine at %u %% before the load, %d of %d cores loaded: threshold %u %%\n", before, cores, online,
           threshold);
    config_.uintDualCoreHighCpuThreshold = threshold;
    config_.uintQuadCoreHighCpuThreshold = threshold;

    ASSERT_NO_FATAL_FAILURE(Join());
    EXPECT_EQ(AppLogicMediaFramework(&logic_)->renderer.cpuThresholdHigh, threshold)
        << "the configuration's threshold reaches the renderer";

    kem_test::KemLogCapture log;
    logic_.callState = APP_STATE_JOINED;
    ASSERT_TRUE(StartStatistics(&logic_));
    // Every pass logs its usage in a "Video" line while statistics are on (the first pass is a
    // second away).
    logic_.requests.statisticsEnabled = true;
    ASSERT_TRUE(StartLoad(cores));

    ASSERT_TRUE(KemTestWaitUntil([&] { return AlarmRaised(); }, kRiseLimit, std::chrono::milliseconds(100)))
        << "no CPU alarm under the load";
    ZivraClientRequestAlarms alarms;
    ASSERT_EQ(AppLogicOnGuiRequest(ZIVRA_CLIENT_REQUEST_GET_ALARMS, &alarms, sizeof(alarms), &logic_), 0u);
    EXPECT_EQ(alarms.raised[0], 1);
    EXPECT_EQ(alarms.values[0], 2u);
    EXPECT_GE(out_.Count(ZIVRA_CLIENT_OUT_EVENT_ALARM_RAISED), 1u);
    StopLoad();

    // The thread's samples and the seconds at which the alarm moved.
    std::vector<uint32_t> samples;
    int rose = -1, cleared = -1;
    std::string seen;
    auto readSamples = [&] {
        samples.clear();
        rose = cleared = -1;
        for (const std::string& line : log.Lines())
        {
            int cpu = 0;
            if (line == "High CPU usage alarm raised" && rose < 0)
                rose = (int)samples.size();
            else if (line == "High CPU usage alarm cleared" && cleared < 0)
                cleared = (int)samples.size();
            else if (sscanf(line.c_str(), "Video %d", &cpu) == 1)
                samples.push_back((uint32_t)cpu);
        }
        seen.clear();
        for (uint32_t s : samples)
            seen += std::to_string(s) + " ";
    };
    if (!KemTestWaitUntil([&] { return !AlarmRaised(); }, kClearLimit, std::chrono::milliseconds(100)))
    {
        // Other users who keep the machine over the threshold after the load hold the alarm up,
        // as they should (beside a soak's other cases on the same cores it waited out ctest's
        // time-out): said, not failed. Once the samples fall under it, the alarm must clear.
        readSamples();
        const Expected sofar = Averaged(samples, threshold);
        if (sofar.clear < 0)
        {
            EXPECT_EQ(rose, sofar.rise) << "the second of the rise: " << seen;
            StopStatistics(&logic_);
            GTEST_SKIP() << "the machine stayed over " << threshold << " % after the load: " << seen;
        }
        ADD_FAILURE() << "the CPU alarm stays after the load: " << seen;
    }
    StopStatistics(&logic_);
    EXPECT_GE(out_.Count(ZIVRA_CLIENT_OUT_EVENT_ALARMS_CLEARED) + out_.Count(ZIVRA_CLIENT_OUT_EVENT_ALARM_CLEARED),
              1u);

    readSamples();
    printf("samples: %s\nraised at %d, cleared at %d\n", seen.c_str(), rose, cleared);
    const Expected expected = Averaged(samples, threshold);
    EXPECT_EQ(rose, expected.rise) << "the second of the rise: " << seen;
    EXPECT_EQ(cleared, expected.clear) << "the second of the clear: " << seen;
}

// The send and receive limits (100400-100403, private 300500-300503): 1 without a framework
// object (the private forms answer 0 and leave the record), 2 for a wrong size; in kilobits per
// second, capped by the sign-in's maxima, -1 automatic; "Limited Bandwidth" caps the receive
// limit at 280 kbit/s; a private LAYOUT applies the limits in force again.
TEST_F(AppLogicStatLimits, SendAndReceiveLimitsThroughTheRequests)
{
    auto request = [&](int32_t number, int32_t value, uint32_t size = 4) {
        int32_t word[2] = {value, 0};
        const uint32_t answer = AppLogicOnGuiRequest((uint32_t)number, word, size, &logic_);
        return std::make_pair(answer, word[0]);
    };
    auto privateRequest = [&](int32_t number, int32_t value) {
        int32_t word = value;
        ZivraClientRequestPrivate p{number, 0, &word, 4, 0};
        const uint32_t answer = AppLogicOnGuiRequest(ZIVRA_CLIENT_REQUEST_PRIVATE, &p, sizeof(p), &logic_);
        return std::make_pair(answer, word);
    };
    using Answer = std::pair<uint32_t, int32_t>;
    EXPECT_EQ(request(100402, 77), Answer(1u, 77));
    EXPECT_EQ(request(100403, 500), Answer(1u, 500));
    EXPECT_EQ(request(100401, 500), Answer(1u, 500));
    EXPECT_EQ(request(100403, 500, 3).first, 2u);
    EXPECT_EQ(privateRequest(300502, 77), Answer(0u, 77));
    EXPECT_EQ(privateRequest(300503, 500), Answer(0u, 500));

    logic_.account.maxSendBandwidth = 1500000;
    logic_.account.maxReceiveBandwidth = 2000000;
    ASSERT_NO_FATAL_FAILURE(Join());
    AppLogicFramework* f = AppLogicMediaFramework(&logic_);
    auto capturer = [&] {
        KemMutexGuard hold(&f->capturer.stateLock);
        return std::make_pair(f->capturer.maxVideoSendBitRate, (uint32_t)f->capturer.noUserSendLimit);
    };
    auto userBandwidth = [&] {
        KemMutexGuard hold(&f->renderer.resourceLock);
        return f->renderer.userBandwidth;
    };
    kem_test::KemLogCapture log;
    EXPECT_EQ(request(100403, 500), Answer(0u, 500));
    EXPECT_EQ(request(100402, 0), Answer(0u, 500));
    EXPECT_EQ(userBandwidth(), 500000u);
    EXPECT_EQ(log.Count("GUI - Setting max receive BW to 500 bps"), 1u);
    EXPECT_EQ(request(100403, 5000).first, 0u);
    EXPECT_EQ(request(100402, 0), Answer(0u, 2000)) << "capped by the sign-in's maximum";
    EXPECT_EQ(privateRequest(300503, -1).first, 0u);
    EXPECT_EQ(log.Count("GUI - Setting max receive BW to Auto"), 1u);
    EXPECT_EQ(privateRequest(300502, 0), Answer(0u, 2000)) << "automatic is the sign-in's maximum";
    logic_.account.maxReceiveBandwidth = -1;
    EXPECT_EQ(request(100403, -1).first, 0u);
    EXPECT_EQ(request(100402, 0), Answer(0u, -1)) << "no maximum: automatic";
    EXPECT_EQ(userBandwidth(), 100000000u);
    config_.uintVideoPreferences = 3;
    EXPECT_EQ(request(100403, 1000).first, 0u);
    EXPECT_EQ(request(100402, 0), Answer(0u, 280));
    config_.uintVideoPreferences = 0;

    EXPECT_EQ(request(100401, 300), Answer(0u, 300));
    EXPECT_EQ(request(100400, 0), Answer(0u, 300));
    EXPECT_EQ(capturer(), std::make_pair(300000u, 0u));
    EXPECT_EQ(request(100401, 4000).first, 0u);
    EXPECT_EQ(capturer(), std::make_pair(1500000u, 0u)) << "capped by the sign-in's maximum";
    EXPECT_EQ(privateRequest(300501, -1).first, 0u);
    EXPECT_EQ(privateRequest(300500, 0), Answer(0u, -1));
    EXPECT_EQ(capturer(), std::make_pair(1500000u, 1u)) << "automatic: the maximum, the automatic mode on";

    // A private LAYOUT in the conference applies the limits in force again.
    EXPECT_EQ(request(100401, 400).first, 0u);
    EXPECT_EQ(request(100403, 600).first, 0u);
    KemAppCapturerSetMaxVideoSendBitRate_(&f->capturer, 900000);
    KemAppRendererResetReceiveBandwidth(&f->renderer, 900000);
    logic_.callState = APP_STATE_JOINED;
    const uint32_t layout[4] = {0, 4, 16, 16};
    AppLogicLayoutOnInEvent(&logic_, 200100, layout, sizeof(layout));
    EXPECT_EQ(capturer(), std::make_pair(400000u, 0u));
    EXPECT_EQ(userBandwidth(), 600000u);
    logic_.callState = APP_STATE_IDLE;
}

} // namespace
