// The renderer in a real call: two application participants on loopback, the caller sending two
// cameras of flat colours through the H.264 encoder, the callee's renderer asking for them,
// and the decoded pictures showing in the windows of their sources.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Client/KemClientMediaSession.h"
#include "Client/KemClientMediaSessionSources.h"
#include "Os/testing/KemTestWait.h"
#include "appframework/KemAppParticipant.h"
#include "appframework/KemAppRenderer.h"
#include "appframework/testing/KemAppRendererTesting.h"

namespace app_renderer_call_test
{
using app_renderer_testing::ShownLuma;

std::atomic<int> g_joined{0};
std::atomic<int> g_left{0};

KemAppParticipantHandle BuildParticipant(const char* user)
{
    return app_renderer_testing::BuildParticipant(
        user, [](KemAppParticipantHandle*, void*) { g_joined++; }, [](KemAppParticipantHandle*, void*) { g_left++; });
}

// One flat picture (luma y, neutral chroma) handed to the local source's encoder.
uint32_t SendFlat(KemClientMediaSession* m, uint32_t id, uint8_t y, KemTime time)
{
    KemYuv420Image image;
    KemYuv420ImageConstruct(&image, 320, 180, nullptr, KemAllocatorGetDefault());
    memset(KemYuv420ImageGetY(&image), y, (size_t)KemYuv420ImageGetYStride(&image) * 180);
    memset(KemYuv420ImageGetU(&image), 128, (size_t)KemYuv420ImageGetUStride(&image) * 90);
    memset(KemYuv420ImageGetV(&image), 128, (size_t)KemYuv420ImageGetVStride(&image) * 90);
    KemVideoFrame frame;
    KemVideoFrameConstruct(&frame, &image, 1, 1, time, KemTimeGetCurrentWallClockTime(), KemAllocatorGetDefault());
    uint32_t result = KemClientMediaSessionProcessFrame(m, id, reinterpret_cast<KemMediaFrame*>(&frame));
    KemVideoFrameDestruct(&frame);
    KemYuv420ImageDestruct(&image);
    return result;
}

class KemAppRendererCall : public ::testing::Test
{
  protected:
    KemX11TestServer* server_ = nullptr;
    void SetUp() override
    {
        app_renderer_testing::StartWindows(&server_, 1280, 720, false, {});
        ASSERT_TRUE(KemScipSignalingInitialize());
        ASSERT_TRUE(KemTransportDefaultLoopInitialize());
    }
    // Caller alice and callee bob, bob's renderer attached with its media started.
    void BuildCall()
    {
        g_joined = g_left = 0;
        alice_ = BuildParticipant("alice");
        bob_ = BuildParticipant("bob");
        ASSERT_NE(alice_, nullptr);
        ASSERT_NE(bob_, nullptr);
        r_ = new KemAppRenderer();
        ASSERT_NE(KemAppRendererConstruct(r_, 640, 360, nullptr, 16, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                          nullptr, KemAllocatorGetDefault()),
                  nullptr);
    }
    KemAppParticipantHandle alice_ = nullptr;
    KemAppParticipantHandle bob_ = nullptr;
    KemAppRenderer* r_ = nullptr;
    void TearDown() override
    {
        KemTransportDefaultLoopUninitialize();
        KemScipSignalingUninitialize();
        app_renderer_testing::StopWindows(&server_);
    }
};

TEST_F(KemAppRendererCall, DecodedCamerasOfTheFarEndShowInTheirOwnWindows)
{
    ASSERT_NO_FATAL_FAILURE(BuildCall());
    KemAppParticipantHandle& alice = alice_;
    KemAppParticipantHandle& bob = bob_;
    KemAppRenderer* r = r_;
    static std::atomic<int> sharesOffered{0};
    sharesOffered = 0;
    KemAppRendererSetShareAddedCallback(r, [](KemAppRenderer*, KemRemoteSource*, void*) {
        sharesOffered++;
        return 0u; // left off: not shown, still listed
    });
    ASSERT_TRUE(KemAppRendererAttachAppParticipant(r, &bob));
    EXPECT_FALSE(KemAppRendererAttachAppParticipant(r, &bob)); // one at a time
    KemAppRendererStartMedia(r);

    // Two cameras of the caller, each with its own colour.
    KemLocalParticipant* lp = &alice->localParticipant;
    const uint8_t luma[2] = {60, 200};
    KemLocalSource* cams[2] = {};
    uint32_t ids[2] = {};
    for (int i = 0; i < 2; ++i)
    {
        ASSERT_NE(KemLocalSourceConstruct(&cams[i], KemMediaTypeVideo, i ? "Second" : "First", nullptr, lp,
                                          KemAllocatorGetDefault()),
                  nullptr);
        ASSERT_EQ(KemLocalParticipantAddLocalSource(lp, cams[i]), 0u);
        ids[i] = cams[i]->description.id;
    }
    // And a screen share.
    KemLocalSource* share = nullptr;
    ASSERT_NE(KemLocalSourceConstruct(&share, KemMediaTypeApplication, "Screen", nullptr, lp, KemAllocatorGetDefault()),
              nullptr);
    ASSERT_EQ(KemLocalParticipantAddLocalSource(lp, share), 0u);
    KemVector_KemUri uris;
    KemVector_KemUriConstructDefault(&uris, KemAllocatorGetDefault());
    ASSERT_TRUE(KemScipSignalingStackGetListenerAddresses(&bob->stack, &uris));
    ASSERT_TRUE(KemAppParticipantJoin(&alice, KemVector_KemUriAt(&uris, 0)));
    KemVector_KemUriDestruct(&uris);
    ASSERT_TRUE(KemTestWaitUntil([&] { return g_joined == 2; }));

    // The callee's renderer shows both (no router selection in a two-party call) and asks the
    // caller for them; the caller starts sending.
    ASSERT_TRUE(KemTestWaitUntil([&] {
        KemMutexGuard g(&r->listsLock);
        return r->lists.remoteWindows == 2;
    }));
    KemClientMediaSession* m = KemLocalParticipantGetMediaSession(lp);
    KemAppParticipantList list;
    ASSERT_TRUE(KemAppParticipantListConstruct(&list, KemAllocatorGetDefault()));
    ASSERT_TRUE(KemAppRendererGetRemoteParticipants(r, &list));
    ASSERT_EQ(KemAppParticipantListGetSize(&list), 1u);
    KemRemoteParticipant* far = KemAppParticipantListAt(&list, 0);
    std::map<uint32_t, uint32_t> windowOfId; // the far end's source id -> the window it holds
    for (uint32_t i = 0; i < KemVector_KemVoidPtrSize(&far->sources); ++i)
    {
        auto* s = static_cast<KemRemoteSource*>(*KemVector_KemVoidPtrAt(&far->sources, i));
        KemAppVideoSourceData* vd = KemAppRendererGetVideoSourceData(s);
        if (vd && s->source.type == KemAppSourceCamera)
            windowOfId[s->source.id] = vd->staticIndex;
    }
    std::vector<KemRemoteSource*> shares;
    KemAppRendererGetShareSources(r, &shares);
    ASSERT_EQ(shares.size(), 1u);
    EXPECT_TRUE(KemRemoteSourceIsShare(shares[0]));
    EXPECT_EQ(sharesOffered.load(), 1);
    KemAppSourceListDestruct(&shares);
    KemAppParticipantListDestruct(&list);
    ASSERT_EQ(windowOfId.size(), 2u);
    ASSERT_LT(windowOfId[ids[0]], KEM_APP_RENDERER_WINDOWS);
    ASSERT_LT(windowOfId[ids[1]], KEM_APP_RENDERER_WINDOWS);
    ASSERT_NE(windowOfId[ids[0]], windowOfId[ids[1]]);

    // Pictures go in until both windows show their source's colour (the codec may move a
    // flat level by a step or two).
    auto near = [](int got, int want) { return got >= want - 3 && got <= want + 3; };
    KemWindow* w0 = &r->windows[windowOfId[ids[0]]];
    KemWindow* w1 = &r->windows[windowOfId[ids[1]]];
    EXPECT_TRUE(KemTestWaitUntil(
        [&] {
            KemTime now = KemTimeGetCurrentMonotonicTime();
            for (int i = 0; i < 2; ++i)
                SendFlat(m, ids[i], luma[i], now);
            return near(ShownLuma(w0), luma[0]) && near(ShownLuma(w1), luma[1]);
        },
        kKemTestWaitLimit, std::chrono::milliseconds(33)))
        << ShownLuma(w0) << " " << ShownLuma(w1);

    // The renderer goes while the call goes on: its records on the far end's participant and
    // sources go with it, and pictures still arriving find nothing of it.
    KemRemoteParticipant* held = nullptr;
    {
        KemVector_KemVoidPtr all;
        KemVector_KemVoidPtrConstructDefault(&all, KemAllocatorGetDefault());
        KemLocalParticipantGetRemoteParticipants(&bob->localParticipant, &all);
        ASSERT_EQ(KemVector_KemVoidPtrSize(&all), 1u);
        held = static_cast<KemRemoteParticipant*>(*KemVector_KemVoidPtrAt(&all, 0));
        KemVector_KemVoidPtrDestruct(&all);
    }
    EXPECT_NE(held->ownerData, nullptr);
    KemAppRendererDestruct(r);
    delete r;
    EXPECT_EQ(held->ownerData, nullptr);
    for (uint32_t i = 0; i < KemVector_KemVoidPtrSize(&held->sources); ++i)
        EXPECT_EQ(static_cast<KemRemoteSource*>(*KemVector_KemVoidPtrAt(&held->sources, i))->ownerData, nullptr);
    KemRemoteParticipantRelease(held);
    for (int k = 0; k < 5; ++k)
        for (int i = 0; i < 2; ++i)
            SendFlat(m, ids[i], luma[i], KemTimeGetCurrentMonotonicTime());

    ASSERT_TRUE(KemAppParticipantLeave(&alice));
    EXPECT_TRUE(KemTestWaitUntil([&] { return g_left == 1; }));
    for (KemLocalSource* c : {cams[0], cams[1], share})
    {
        KemLocalParticipantRemoveLocalSource(lp, c);
        KemLocalSourceImplRemoveReference(c);
    }
    KemAppParticipantDestruct(&alice);
    KemAppParticipantDestruct(&bob);
}
// A two-party call: the caller's microphone source is sent only once the far end asks for it,
// and the callee's renderer asks as soon as the source appears (no router selection). The
// caller's capturer hears of the request just before the source's sender starts.
TEST_F(KemAppRendererCall, CalleeRendererAsksForTheCallersAudio)
{
    ASSERT_NO_FATAL_FAILURE(BuildCall());
    KemAppParticipantHandle& alice = alice_;
    KemAppParticipantHandle& bob = bob_;
    KemAppRenderer* r = r_;
    ASSERT_TRUE(KemAppRendererAttachAppParticipant(r, &bob));
    KemAppRendererStartMedia(r);

    static std::atomic<int> audioAskedFor{0};
    audioAskedFor = 0;
    KemAppCapturerHooks hooks{};
    hooks.encoderStarting = [](void*, KemLocalSource* s) {
        if (s->description.type == KemMediaTypeAudio)
            audioAskedFor++;
    };
    KemAppParticipantSetCapturerHooks(&alice, &hooks);
    KemLocalParticipant* lp = &alice->localParticipant;
    KemLocalSource* mic = nullptr;
    ASSERT_NE(KemLocalSourceConstruct(&mic, KemMediaTypeAudio, "Mic", nullptr, lp, KemAllocatorGetDefault()), nullptr);
    ASSERT_EQ(KemLocalParticipantAddLocalSource(lp, mic), 0u);
    EXPECT_EQ(audioAskedFor.load(), 0);

    KemVector_KemUri uris;
    KemVector_KemUriConstructDefault(&uris, KemAllocatorGetDefault());
    ASSERT_TRUE(KemScipSignalingStackGetListenerAddresses(&bob->stack, &uris));
    ASSERT_TRUE(KemAppParticipantJoin(&alice, KemVector_KemUriAt(&uris, 0)));
    KemVector_KemUriDestruct(&uris);
    EXPECT_TRUE(KemTestWaitUntil([&] { return audioAskedFor.load() == 1; }));

    ASSERT_TRUE(KemAppParticipantLeave(&alice));
    EXPECT_TRUE(KemTestWaitUntil([&] { return g_left == 1; }));
    KemAppRendererDestruct(r);
    delete r;
    KemLocalParticipantRemoveLocalSource(lp, mic);
    KemLocalSourceImplRemoveReference(mic);
    KemAppParticipantDestruct(&alice);
    KemAppParticipantDestruct(&bob);
}
} // namespace app_renderer_call_test
