// The statistics of a call with real video: the logic's own participant (its framework object
// under a private Xvfb) joins kem-participant-peer --app, whose file camera sends ffmpeg's
// testsrc2 (640x480, cropped by its capturer to 640x360); with statistics enabled the
// statistics thread's receive-rate table (300712), the received-video load (300702) and the
// "Bandwidth" lines follow what arrives: over five passes they add up to the peer's sent bytes
// within one second's worth.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "AppLogicDevicesTesting.h"
#include "AppLogicMediaTesting.h"
#include "Capture/tests/KemCameraTesting.h"
#include "Cs/transport/KemCsConnMgr.h"
#include "Os/testing/KemLogCapture.h"
#include "Os/testing/KemTestWait.h"
#include "ProtocolStack/KemUri.h"
#include "ZivraClientRequests.h"
#include "app/AppLogic/AppLogic.h"
#include "app/AppLogic/AppLogicMediaInternal.h"
#include "app/AppLogic/AppLogicStat.h"
#include "app/AppLogic/tests/AppLogicTestNetif.h"
#include "app/Config/AppConfiguration.h"
#include "appframework/testing/KemAppRendererTesting.h"
#include "netif/PlatformNetif.h"
#include "tests/peers/KemPeerProcess.h"
#include "tests/peers/KemTestPath.h"

using app_devices_test::OutRecorder;

namespace
{

class AppLogicStatCall : public app_media_test::LogicWindowsTest
{
protected:
    void SetUp() override
    {
        if (access("/usr/bin/Xvfb", X_OK) != 0 || system("command -v ffmpeg >/dev/null") != 0)
            GTEST_SKIP() << "Xvfb or ffmpeg is not installed";
        StartWindows(1024, 768);
        StartLogic(&OutRecorder::Callback, &out_);
        ASSERT_TRUE(peer_.p.Start(KEM_PARTICIPANT_PEER, {"--app", "--user", "peer", "--srtp", "0"}));
        peerStarted_ = true;
    }
    void TearDown() override
    {
        if (peerStarted_)
        {
            peer_.Run("loop stop");
            app_media_test::StopPeer(peer_);
        }
        LogicWindowsTest::TearDown();
    }
    // testsrc2 at 640x480 as YUY2 frames in the file camera's format.
    std::string FrameFile()
    {
        const std::vector<uint8_t> raw = kem_camera_test::Testsrc2(dir_, 640, 480, 30, "yuyv422");
        const size_t frameBytes = 640 * 480 * 2;
        const std::string line =
            "version=1,format=YUY2,width=640,height=480,rate=30,size=" + std::to_string(frameBytes) + "\n";
        std::vector<uint8_t> file;
        for (size_t at = 0; at + frameBytes <= raw.size(); at += frameBytes)
        {
            file.insert(file.end(), line.begin(), line.end());
            file.insert(file.end(), raw.begin() + (long)at, raw.begin() + (long)(at + frameBytes));
        }
        const std::string path = dir_ / "camera.frames";
        EXPECT_TRUE(WriteFileBytes(path, file));
        return path;
    }
    uint32_t PrivateWord(int32_t request, uint32_t index)
    {
        uint32_t word = 0;
        ZivraClientRequestPrivate p{request, 0, &word, 4, index};
        EXPECT_EQ(AppLogicOnGuiRequest(ZIVRA_CLIENT_REQUEST_PRIVATE, &p, sizeof(p), &logic_), 0u);
        return word;
    }

    kem_camera_test::TempDir dir_;
    OutRecorder out_;
    KemPeerCommandRunner peer_;
    bool peerStarted_ = false;
};

TEST_F(AppLogicStatCall, ReceiveRatesAndLoadFollowThePeersVideo)
{
    const std::string frames = FrameFile();
    ASSERT_EQ(peer_.Run("camera " + frames), "1");
    AppLogicFramework* f = nullptr;
    ASSERT_NO_FATAL_FAILURE(app_media_test::BuildFramework(&logic_, &f));
    KemAppRendererOnCallEstablished(&f->renderer, true);
    KemAppRendererStartMedia(&f->renderer);
    ASSERT_NO_FATAL_FAILURE(app_media_test::JoinPeer(&logic_, peer_));
    ASSERT_EQ(peer_.Run("start"), "1");
    ASSERT_EQ(peer_.Run("loop " + frames), "1");

    kem_test::KemLogCapture log;
    logic_.callState = APP_STATE_JOINED;
    ASSERT_TRUE(StartStatistics(&logic_));
    logic_.requests.statisticsEnabled = true;
    // The rates are those of the statistics thread's last second; the load is the decoded size.
    EXPECT_TRUE(KemTestWaitUntil([&] { return PrivateWord(300712, 0) > 0; }, kKemTestWaitLimit,
                                 std::chrono::milliseconds(100)))
        << "no video rate from the peer";
    EXPECT_TRUE(KemTestWaitUntil(
        [&] {
            const uint32_t bits = PrivateWord(300702, 0);
            float load;
            memcpy(&load, &bits, 4);
            return std::fabs(load - 640.0f * 360.0f / 921600.0f) < 1e-4f;
        },
        kKemTestWaitLimit, std::chrono::milliseconds(100)))
        << "the received 640x360 is a quarter of 1280x720";
    printf("video %u kbit/s received from the peer at the last pass\n", PrivateWord(300712, 0));

    // The "Bandwidth" lines against what the peer sent: each line's received rates are those of
    // the second before its pass, so the lines of the passes between two readings of the peer's
    // counts, each reading just after a pass, add up to what the peer sent between them, within
    // one second's worth (passes come a second apart plus their own time, and the readings a
    // moment after them).
    auto lines = [&] {
        std::vector<std::array<int, 16>> out;
        for (const std::string& line : log.Lines())
        {
            std::array<int, 16> v;
            if (sscanf(line.c_str(), "Bandwidth %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d", &v[0], &v[1],
                       &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9], &v[10], &v[11], &v[12], &v[13],
                       &v[14], &v[15]) == 16)
                out.push_back(v);
        }
        return out;
    };
    // The peer's bits on the wire as the client counts them: RTP bytes plus IP and UDP per packet.
    auto peerSentBits = [&] {
        uint64_t bits = 0;
        for (const char* medium : {"video", "audio"})
        {
            unsigned long long octets = 0, packets = 0;
            const std::string answer = peer_.Run(std::string("sentbytes ") + medium);
            EXPECT_EQ(sscanf(answer.c_str(), "%llu %llu", &octets, &packets), 2) << answer;
            bits += 8 * (octets + 28 * packets);
        }
        return bits;
    };
    auto afterPass = [&](size_t count) {
        EXPECT_TRUE(KemTestWaitUntil([&] { return lines().size() >= count; }, kKemTestWaitLimit,
                                     std::chrono::milliseconds(2)));
    };
    const size_t kPasses = 5;
    afterPass(lines().size() + 1);
    const size_t first = lines().size();
    const auto startTime = std::chrono::steady_clock::now();
    const uint64_t startBits = peerSentBits();
    afterPass(first + kPasses);
    const uint64_t endBits = peerSentBits();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime).count();
    StopStatistics(&logic_);
    const auto all = lines();
    ASSERT_GE(all.size(), first + kPasses);
    const double sentKbit = double(endBits - startBits) / 1000.0;
    const double oneSecond = sentKbit / seconds;
    double videoKbit = 0, totalKbit = 0;
    for (size_t i = first; i < first + kPasses; ++i)
    {
        videoKbit += all[i][12]; // ViRxAc
        totalKbit += all[i][15]; // ToRxAc
    }
    printf("the peer sent %.0f kbit in %.2f s; the %zu lines: video %.0f, total %.0f kbit\n", sentKbit, seconds,
           kPasses, videoKbit, totalKbit);
    EXPECT_GT(sentKbit, 0.0);
    EXPECT_NEAR(videoKbit, sentKbit, oneSecond) << "the video received (ViRxAc) against the peer's sent bytes";
    EXPECT_NEAR(totalKbit, sentKbit, oneSecond) << "all received (ToRxAc) against the peer's sent bytes";
}

} // namespace
