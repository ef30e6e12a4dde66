// The renderer's show requests in a real conference call: this side's local participant
// (KemParticipantNode) joins the conference test peer, the renderer attached to it, and the
// requests the router gets are read from the peer's "video" and "show" lines.
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <string>
#include <vector>

#include "Os/KemClock.h"
#include "Os/testing/KemLogCapture.h"
#include "Os/testing/KemTestWait.h"
#include "appframework/KemAppRenderer.h"
#include "appframework/testing/KemAppRendererTesting.h"
#include "tests/peers/KemPeerProcess.h"
#include "tests/peers/participantpeer/KemParticipantNode.h"
#include "tests/peers/KemTestPath.h"

namespace app_renderer_conference_test
{
// One request of a "video" line: "ID:on:pref=15,win=WxH,fps=30,pixel=P,bw=B".
struct Shown
{
    std::string id;
    uint32_t width = 0, height = 0, fps = 0, pixel = 0, bandwidth = 0;
};

std::vector<Shown> ParseVideoLine(const std::string& line)
{
    std::vector<Shown> out;
    std::istringstream in(line);
    std::string word;
    in >> word >> word; // "video", member
    while (in >> word)
    {
        size_t on = word.find(":on:");
        if (on == std::string::npos)
            continue;
        Shown s;
        s.id = word.substr(0, on);
        std::istringstream items(word.substr(on + 4));
        std::string item;
        while (std::getline(items, item, ','))
        {
            size_t eq = item.find('=');
            std::string key = item.substr(0, eq), value = item.substr(eq + 1);
            if (key == "win")
                sscanf(value.c_str(), "%ux%u", &s.width, &s.height);
            else if (key == "fps")
                s.fps = (uint32_t)std::stoul(value);
            else if (key == "pixel")
                s.pixel = (uint32_t)std::stoul(value);
            else if (key == "bw")
                s.bandwidth = (uint32_t)std::stoul(value);
        }
        out.push_back(s);
    }
    return out;
}

class KemAppRendererConference : public ::testing::Test
{
  protected:
    KemX11TestServer* server_ = nullptr;
    KemPeerProcess conf;
    KemParticipantNode node;
    KemAppRenderer* r = nullptr;
    std::vector<std::string> videoLines, showLines;
    std::atomic<bool> joined{false};
    KemTime now = 1000 * KEM_TIME_NS_PER_S;
    KemClock clock{};

    void SetUp() override
    {
        app_renderer_testing::StartWindows(&server_, 1280, 800, false, {});
        ASSERT_TRUE(conf.Start(KEM_CONFERENCE_PEER, {"--transport", "UDP", "--fast"}));
        ASSERT_TRUE(node.Start("UDP", "alice", [this](const std::string& l) {
            if (l == "conference-joined")
                joined = true;
        }));
        ASSERT_EQ(node.Run("media"), "1");
        r = new KemAppRenderer();
        ASSERT_NE(KemAppRendererConstruct(r, 1280, 720, nullptr, 16, 1, nullptr, nullptr, nullptr, nullptr, nullptr,
                                          nullptr, KemAllocatorGetDefault()),
                  nullptr);
        KemClockConstruct(&clock, [](void* c) { return *static_cast<KemTime*>(c); }, &now);
        r->clock = &clock;
        KemAppRendererResetCallState(r);
        r->cpuPixelRate = 27000000; // what a resource monitor would give (none here)
        ASSERT_TRUE(KemAppRendererAttachParticipant(r, node.participant(), nullptr));
    }
    void TearDown() override
    {
        if (r)
        {
            KemAppRendererDestruct(r);
            delete r;
        }
        node.Stop();
        conf.Command("quit");
        conf.Stop();
        app_renderer_testing::StopWindows(&server_);
    }
    // Sends a command line to the peer; true once it answered "ok".
    bool Do(const std::string& line) { return conf.CommandOk(line); }
    // The router names its selected participants. Alice subscribes to them on her own after
    // joining: a list set before her subscription arrives fails to be sent ("fail"), and is
    // sent when it arrives (as it is when the two cross, where the notify then fails as a
    // repeat). Either way alice gets the list once.
    bool Select(const std::string& uris)
    {
        return conf.CommandOk("selected " + uris) ||
               conf.WaitForLineCount("selected-subscription 1", 1);
    }
    // Takes the peer's lines printed so far into the video and show lists.
    void Drain()
    {
        std::string l;
        while (conf.NextLine(&l, 0))
        {
            if (l.rfind("video 1 ", 0) == 0)
                videoLines.push_back(l);
            else if (l.rfind("show 1 ", 0) == 0)
                showLines.push_back(l);
        }
    }
    // Waits until the peer printed more than count video lines with a request switched on.
    bool WaitVideo(size_t count)
    {
        return KemTestWaitUntil(
            [&] {
                Drain();
                size_t n = 0;
                for (auto& l : videoLines)
                    n += !ParseVideoLine(l).empty();
                return n > count;
            },
            kKemTestWaitLimit, std::chrono::milliseconds(5));
    }
    std::vector<Shown> LastVideo()
    {
        for (size_t i = videoLines.size(); i-- > 0;)
        {
            std::vector<Shown> v = ParseVideoLine(videoLines[i]);
            if (!v.empty())
                return v;
        }
        return {};
    }
    size_t VideoCount()
    {
        Drain();
        size_t n = 0;
        for (auto& l : videoLines)
            n += !ParseVideoLine(l).empty();
        return n;
    }
    // The camera of the member named name, from the renderer's view of the call.
    KemRemoteSource* CameraOf(const char* name)
    {
        KemAppParticipantList list;
        KemAppParticipantListConstruct(&list, KemAllocatorGetDefault());
        KemAppRendererGetRemoteParticipants(r, &list);
        KemRemoteSource* found = nullptr;
        for (size_t i = 0; i < KemAppParticipantListGetSize(&list); ++i)
        {
            KemRemoteParticipant* p = KemAppParticipantListAt(&list, i);
            if (std::string(KemRemoteParticipantGetDisplayName(p)) != name)
                continue;
            for (uint32_t k = 0; k < KemVector_KemVoidPtrSize(&p->sources); ++k)
            {
                auto* s = static_cast<KemRemoteSource*>(*KemVector_KemVoidPtrAt(&p->sources, k));
                if (s->source.type == KemAppSourceCamera && KemAppRendererGetVideoSourceData(s))
                    found = s;
            }
        }
        KemAppParticipantListDestruct(&list);
        return found;
    }
    // Joins with Ann and Bob in the conference, each with a camera, both selected by the router.
    // Joins the conference where Ann and Bob each have a camera; the renderer learns its name.
    void Join()
    {
        ASSERT_TRUE(Do("change +scip:ann@x.test=Ann;video/1/cam +scip:bob@x.test=Bob;video/3/cam"));
        KemAppRendererOnCallEstablished(r, true);
        KemAppRendererStartMedia(r);
        ASSERT_EQ(node.Run("join scip:conf@127.0.0.1:" + std::to_string(conf.port()) + ";transport=UDP"), "0");
        ASSERT_TRUE(KemTestWaitUntil([&] { return joined.load(); }));
        KemAppRendererOnConferenceInfo(r);
        ASSERT_TRUE(KemTestWaitUntil([&] { return CameraOf("Ann") && CameraOf("Bob"); }));
    }
    void JoinAndSelectBoth()
    {
        Join();
        ASSERT_TRUE(Select("scip:ann@x.test scip:bob@x.test"));
    }
};

TEST_F(KemAppRendererConference, RequestsOnTheWireFollowTheAllocationAndItsChangeThreshold)
{
    JoinAndSelectBoth();
    ASSERT_TRUE(WaitVideo(0));
    // What the router got is what the renderer allocated for its two dynamic windows: one
    // large preferred tile and a smaller one, the pixel rate shared by area.
    std::vector<Shown> v = LastVideo();
    ASSERT_EQ(v.size(), 2u);
    for (size_t k = 0; k < 2; ++k)
    {
        EXPECT_EQ(v[k].width, r->showRequests[k].windowWidth);
        EXPECT_EQ(v[k].height, r->showRequests[k].windowHeight);
        EXPECT_EQ(v[k].pixel, r->showRequests[k].pixelRate);
        EXPECT_EQ(v[k].bandwidth, r->showRequests[k].bandwidth);
        EXPECT_EQ(v[k].fps, 30u);
    }
    // Two tiles of one size share the pixel rate equally.
    EXPECT_EQ(v[0].width * v[0].height, v[1].width * v[1].height);
    EXPECT_EQ(v[0].pixel, v[1].pixel);
    EXPECT_LE(v[0].pixel + v[1].pixel, 27000000u);

    // 9 % of the mean is not sent; 10 % is (and nothing came between).
    const size_t before = VideoCount();
    r->cpuPixelRate = 29600000;
    KemAppRendererUpdate(r, KemAppRendererUpdateRequests);
    r->cpuPixelRate = 30000000;
    KemAppRendererUpdate(r, KemAppRendererUpdateRequests);
    ASSERT_TRUE(WaitVideo(before));
    EXPECT_EQ(VideoCount(), before + 1);
    std::vector<Shown> after = LastVideo();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].pixel + after[1].pixel, r->showRequests[0].pixelRate + r->showRequests[1].pixelRate);
    EXPECT_GT(after[0].pixel, v[0].pixel);

    // The CPU ladder, in virtual time: a busy machine cuts the frame rate the router is asked
    // for, one step per evaluation.
    KemAppRendererUpdateCpuUsage(r, 99);
    for (int i = 0; i < 6; ++i)
    {
        now += 5001 * KEM_TIME_NS_PER_MS;
        KemAppRendererUpdateCpuUsage(r, 99);
        KemAppRendererCheckResources(r);
    }
    EXPECT_GT(r->ladderStep, 2u);
    EXPECT_TRUE(KemTestWaitUntil(
        [&] {
            Drain();
            for (const Shown& s : LastVideo())
                if (s.fps < 30)
                    return true;
            return false;
        },
        kKemTestWaitLimit, std::chrono::milliseconds(5)))
        << (videoLines.empty() ? "" : videoLines.back().substr(0, 200));
}

// Three members selected, one preferred (large) tile.
TEST_F(KemAppRendererConference, TheLargerTileGetsMoreOfThePixelRate)
{
    r->cpuPixelRate = 30000000;
    ASSERT_TRUE(Do("change +scip:ann@x.test=Ann;video/1/cam +scip:bob@x.test=Bob;video/3/cam "
                   "+scip:cid@x.test=Cid;video/5/cam"));
    KemAppRendererOnCallEstablished(r, true);
    KemAppRendererStartMedia(r);
    ASSERT_EQ(node.Run("join scip:conf@127.0.0.1:" + std::to_string(conf.port()) + ";transport=UDP"), "0");
    ASSERT_TRUE(KemTestWaitUntil([&] { return joined.load(); }));
    KemAppRendererOnConferenceInfo(r);
    ASSERT_TRUE(KemTestWaitUntil([&] { return CameraOf("Ann") && CameraOf("Bob") && CameraOf("Cid"); }));
    ASSERT_TRUE(Select("scip:ann@x.test scip:bob@x.test scip:cid@x.test"));
    ASSERT_TRUE(WaitVideo(0));
    // One preferred tile of four times the others' area: 30,000,000 pixels per second shared
    // 4:1:1, and the bandwidth with it.
    std::vector<Shown> v = LastVideo();
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0].width * v[0].height, 4 * v[1].width * v[1].height);
    EXPECT_EQ(v[1].width * v[1].height, v[2].width * v[2].height);
    EXPECT_EQ(v[0].pixel, 20000000u);
    EXPECT_EQ(v[1].pixel, 5000000u);
    EXPECT_EQ(v[2].pixel, 5000000u);
    EXPECT_NEAR((double)v[0].bandwidth, 4.0 * v[1].bandwidth, 4.0);
}

TEST_F(KemAppRendererConference, APinnedParticipantTheRouterSelectsIsShownOnce)
{
    Join();
    // Ann pinned: asked for directly at her window's size.
    ASSERT_TRUE(KemAppRendererPinVideo(r, CameraOf("Ann"), KemAppViewPinned));
    ASSERT_TRUE(conf.WaitForLineWith("show 1 1 ", ""));
    kem_test::KemLogCapture log;
    ASSERT_TRUE(Select("scip:ann@x.test scip:bob@x.test"));
    // Ann is not taken a second time into the router's dynamic places: one dynamic request
    // (Bob), one window each.
    ASSERT_TRUE(KemTestWaitUntil([&] {
        KemMutexGuard g(&r->resourceLock);
        return r->lastDynamicWindows == 1;
    }));
    EXPECT_EQ(log.Count("Ignoring the pinned remote participant (name = Ann"), 1u);
    {
        KemMutexGuard g(&r->listsLock);
        EXPECT_EQ(r->lists.display.size(), 2u);
    }
}
} // namespace app_renderer_conference_test
