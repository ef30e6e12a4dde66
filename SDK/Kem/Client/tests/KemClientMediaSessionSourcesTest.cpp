// Local and remote sources of the client media session over loopback, timers in virtual time:
// starting and stopping by the started counts, every result of a raw frame, application data
// on the video connection, duplicate registrations that leave the registered source alone, and
// the least-recently-used decoder cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>

#include "Audio/KemAudioPcmBuffer.h"
#include "Audio/KemAudioResampler.h"
#include "Audio/KemMediaFrame.h"
#include "Client/KemClientReceiver.h"
#include "Os/testing/KemTestAllocator.h"
#include "KemClientMediaSessionSourcesTestSupport.h"
#include "Video/KemMediaFormat.h"

namespace
{

using namespace kem_session_sources_test;
using kem_client_session_test::ClientSessionNetwork;

constexpr uint32_t V = KEM_CLIENT_MEDIA_TYPE_VIDEO;
constexpr uint32_t A = KEM_CLIENT_MEDIA_TYPE_AUDIO;
constexpr uint32_t D = KEM_CLIENT_MEDIA_TYPE_APPLICATION;

bool Contains(const std::vector<uint32_t>& v, uint32_t x) { return std::find(v.begin(), v.end(), x) != v.end(); }

class KemClientMediaSessionSources : public ClientSessionNetwork
{
public:
    KemMediaSource Source(uint32_t type, uint32_t id, uint32_t secondaryId = 0)
    {
        KemMediaSource s;
        KemMediaSourceConstruct(&s, type, id, Alloc());
        s.secondaryId = secondaryId;
        s.hasSecondaryId = secondaryId != 0;
        return s;
    }
    KemClientSender* Register(Side* side, uint32_t type, uint32_t id, uint32_t secondaryId, uint32_t* error,
                              void* context = nullptr)
    {
        KemMediaSource s = Source(type, id, secondaryId);
        KemClientSender* sender = KemClientMediaSessionRegisterLocalSource(&side->session, &s, context, error);
        KemMediaSourceDestruct(&s);
        return sender;
    }
    KemClientReceiver* RegisterRemote(Side* side, uint32_t type, uint32_t id)
    {
        KemMediaSource s = Source(type, id);
        KemClientReceiver* receiver = KemClientMediaSessionRegisterRemoteSource(&side->session, &s, nullptr);
        KemMediaSourceDestruct(&s);
        return receiver;
    }
    static bool HasDecoder(KemClientReceiver* r)
    {
        KemMutexGuard g(&r->lock);
        return r->decoder != nullptr;
    }
};

TEST_F(KemClientMediaSessionSources, StartAndStopFollowTheStartedCount)
{
    Side* a = NewSide(false);
    Side* b = NewSide(false);
    ASSERT_TRUE(AddConnections(a, {V}, false) && AddConnections(b, {V}, false));
    ASSERT_TRUE(Connect(a, b));
    KemClientMediaSession* s = &a->session;
    KemMediaConnection* video = s->connections[V];
    ASSERT_NE(AddLocalSource(a, V, 1001), nullptr);
    KemClientSender* second = AddLocalSource(a, V, 1002);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(Started(s, V), 2u);
    EXPECT_TRUE(KemMediaConnectionIsEnabled(video));

    // Stopping one of two keeps the shaper and the connection running.
    KemClientMediaSessionStopLocalSource(s, 1001);
    EXPECT_EQ(Started(s, V), 1u);
    EXPECT_FALSE(ShaperStopped(s, V));
    EXPECT_TRUE(KemMediaConnectionIsEnabled(video));
    KemClientMediaSessionStopLocalSource(s, 1001); // not started any more: nothing changes
    EXPECT_EQ(Started(s, V), 1u);

    // An intra frame waits in the shaper; the last stop stops the shaper and disables the
    // connection, and its next wake-up hands the queue to the drop callback.
    KemClientTestEncoder* encoder = EncoderOf(second);
    ASSERT_NE(encoder, nullptr);
    ASSERT_GT(KemClientTestEncoderSendFrame(encoder, 3, 500), 0u);
    const uint16_t last = LastSequence(second);
    EXPECT_EQ(Queued(s, V), 3u);
    EXPECT_EQ(IntraQueued(second), 3u);
    KemClientMediaSessionStopLocalSource(s, 1002);
    EXPECT_EQ(Started(s, V), 0u);
    EXPECT_TRUE(ShaperStopped(s, V));
    EXPECT_FALSE(KemMediaConnectionIsEnabled(video));
    Run(20 * kMs);
    EXPECT_EQ(Queued(s, V), 0u);
    EXPECT_EQ(IntraQueued(second), 0u);
    EXPECT_EQ(QueuedMarks(second, last, 3), std::vector<bool>(3, false));
    EXPECT_EQ(KemMediaConnectionGetPacketsSent(video), 0u);

    // Starting again enables the connection and restarts the shaper.
    KemClientMediaSessionStartLocalSource(s, 1001, nullptr, nullptr);
    EXPECT_EQ(Started(s, V), 1u);
    EXPECT_FALSE(ShaperStopped(s, V));
    EXPECT_TRUE(KemMediaConnectionIsEnabled(video));
}

TEST_F(KemClientMediaSessionSources, ProcessFrameResults)
{
    Side* a = NewSide(false);
    Side* b = NewSide(false);
    ASSERT_TRUE(AddConnections(a, {V, A}, false) && AddConnections(b, {V, A}, false));
    KemClientMediaSession* s = &a->session;
    KemClientSender* video = AddLocalSource(a, V, 2001);
    KemClientSender* audio = AddLocalSource(a, A, 2002);
    ASSERT_TRUE(video && audio);

    KemMediaFormat yuv;
    KemMediaFormatConstruct(&yuv, KemMediaFormatCode("*420"));
    uint8_t pixels[16] = {};
    KemMediaFrame picture;
    ASSERT_NE(KemMediaFrameConstructFormatted(&picture, pixels, sizeof(pixels), &yuv, 1, 1, Alloc()), nullptr);
    int16_t samples[160];
    for (int i = 0; i < 160; ++i)
        samples[i] = (int16_t)(i % 2 ? 8000 : -8000);
    KemAudioPcmBuffer pcm;
    KemAudioPcmBufferConstruct(&pcm, 16, 8000, 1, Alloc());
    ASSERT_TRUE(KemAudioPcmBufferAllocate(&pcm, 160, samples));
    KemMediaFrame sound;
    ASSERT_NE(KemMediaFrameConstructPcm(&sound, &pcm, 1, 1, Alloc()), nullptr);

    struct Step
    {
        const char* what;
        std::function<void()> before;
        uint32_t id;
        KemMediaFrame* frame;
        uint32_t result;
    } steps[] = {
        {"no source with the id", [] {}, 999, &picture, KemClientMediaSessionFrameNoSource},
        {"transport not up yet", [] {}, 2001, &picture, KemClientMediaSessionFrameNotReady},
        {"connected and started", [&] { ASSERT_TRUE(Connect(a, b)); }, 2001, &picture,
         KemClientMediaSessionFrameAccepted},
        {"stopped", [&] { KemClientMediaSessionStopLocalSource(s, 2001); }, 2001, &picture,
         KemClientMediaSessionFrameNotStarted},
        {"paused",
         [&] {
             KemClientMediaSessionStartLocalSource(s, 2001, nullptr, nullptr);
             KemClientSenderSetPaused(video, true);
         },
         2001, &picture, KemClientMediaSessionFramePaused},
        {"no encoder",
         [&] {
             KemClientSenderSetPaused(video, false);
             KemClientMediaSessionRemoveEncoder(s, 2001);
         },
         2001, &picture, KemClientMediaSessionFrameNoEncoder},
        {"the encoder refuses it (a picture to the audio encoder)", [] {}, 2002, &picture,
         KemClientMediaSessionFrameRefused},
        {"samples to the audio encoder", [] {}, 2002, &sound, KemClientMediaSessionFrameAccepted},
        {"no connection for the type", [&] { KemClientMediaSessionDestroyMediaConnection(s, A); }, 2002, &sound,
         KemClientMediaSessionFrameNoConnection},
    };
    for (Step& step : steps)
    {
        SCOPED_TRACE(step.what);
        step.before();
        EXPECT_EQ(KemClientMediaSessionProcessFrame(s, step.id, step.frame), step.result);
    }
    // The audio frame's energy was measured once and kept in the frame.
    EXPECT_EQ(sound.levelPresent, 1);
    EXPECT_EQ(sound.level, KemAudioCalculateEnergy(samples, 160, 1, true));

    KemMediaFrameDestruct(&sound);
    KemAudioPcmBufferDestruct(&pcm);
    KemMediaFrameDestruct(&picture);
    KemMediaFormatDestruct(&yuv);
}

TEST_F(KemClientMediaSessionSources, ApplicationDataTakesTheVideoConnectionThroughTheDataShaper)
{
    Side* a = NewSide(false);
    Side* b = NewSide(false);
    ASSERT_TRUE(AddConnections(a, {V}, false) && AddConnections(b, {V}, false));
    ASSERT_TRUE(Connect(a, b));
    KemClientMediaSession* s = &a->session;
    KemClientSender* data = AddLocalSource(a, D, 3001);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(Started(s, D), 1u);
    EXPECT_FALSE(ShaperStopped(s, D));

    ASSERT_GT(KemClientTestEncoderSendFrame(EncoderOf(data), 2, 300), 0u);
    ASSERT_TRUE(RunUntil([&] { return Contains(b->UnknownSources(), 3001); }));
    const KemTime now = clock.Now();
    EXPECT_GT(KemClientMediaSessionGetTrackerRate(s, D, KemClientMediaSessionTrackerOffered, now), 0u);
    EXPECT_GT(KemClientMediaSessionGetTrackerRate(s, D, KemClientMediaSessionTrackerSent, now), 0u);
    EXPECT_EQ(KemClientMediaSessionGetTrackerRate(s, V, KemClientMediaSessionTrackerSent, now), 0u);
    EXPECT_GE(KemMediaConnectionGetPacketsSent(s->connections[V]), 2u);

    // The shared connection stays up for video when the last data source stops, and the
    // other way round.
    ASSERT_NE(AddLocalSource(a, V, 3002), nullptr);
    KemClientMediaSessionStopLocalSource(s, 3001);
    EXPECT_TRUE(ShaperStopped(s, D));
    EXPECT_TRUE(KemMediaConnectionIsEnabled(s->connections[V]));
    KemClientMediaSessionStartLocalSource(s, 3001, nullptr, nullptr);
    KemClientMediaSessionStopLocalSource(s, 3002);
    EXPECT_TRUE(KemMediaConnectionIsEnabled(s->connections[V]));
    KemClientMediaSessionStopLocalSource(s, 3001);
    EXPECT_FALSE(KemMediaConnectionIsEnabled(s->connections[V]));
}

std::atomic<int> g_resetsAtHook{-1};

// The far end may ask for a source (its start) before the source's codec is chosen: the start
// finds no encoder to reset. The encoder chosen afterwards gets the start's reset once it is
// installed, after the encoder-added hook (an application's hook puts an encoder nobody asked
// for on standby, and only a reset wakes it: without it a shared source sent nothing for the
// whole call). An encoder chosen before the start is reset once, by the start.
TEST_F(KemClientMediaSessionSources, AnEncoderChosenAfterTheStartGetsTheStartsReset)
{
    Side* a = NewSide(false);
    Side* b = NewSide(false);
    ASSERT_TRUE(AddConnections(a, {V}, false) && AddConnections(b, {V}, false));
    ASSERT_TRUE(Connect(a, b));
    KemClientMediaSession* s = &a->session;
    KemClientSender* model = AddLocalSource(a, D, 4001);
    ASSERT_NE(model, nullptr);
    KemMedia codec;
    ASSERT_NE(KemMediaConstructCopy(&codec, &EncoderOf(model)->base.codec), nullptr);
    s->hooks.encoderCreated = [](KemClientMediaSession*, uint32_t, KemEncoderPlugInBase* e, void*, void*) {
        g_resetsAtHook = (int)reinterpret_cast<KemClientTestEncoder*>(e)->resetCount.load();
    };
    for (const bool startFirst : {true, false})
    {
        SCOPED_TRACE(startFirst ? "started before its codec was chosen" : "codec chosen before the start");
        const uint32_t id = startFirst ? 4003 : 4005;
        uint32_t error = 0;
        KemClientSender* sender = Register(a, D, id, 0, &error);
        ASSERT_NE(sender, nullptr);
        if (startFirst)
            KemClientMediaSessionStartLocalSource(s, id, nullptr, nullptr);
        g_resetsAtHook = -1;
        ASSERT_TRUE(KemClientMediaSessionSelectCodec(s, id, &codec));
        EXPECT_EQ(g_resetsAtHook.load(), 0) << "the hook sees the new encoder before any reset";
        KemClientTestEncoder* encoder = EncoderOf(sender);
        ASSERT_NE(encoder, nullptr);
        EXPECT_EQ(encoder->resetCount.load(), startFirst ? 1u : 0u);
        if (!startFirst)
            KemClientMediaSessionStartLocalSource(s, id, nullptr, nullptr);
        EXPECT_EQ(encoder->resetCount.load(), 1u);
        // The same codec again keeps the encoder and resets nothing.
        ASSERT_TRUE(KemClientMediaSessionSelectCodec(s, id, &codec));
        EXPECT_EQ(EncoderOf(sender), encoder);
        EXPECT_EQ(encoder->resetCount.load(), 1u);
    }
    KemMediaDestruct(&codec);
}

std::atomic<int> g_localGone{0}, g_remoteGone{0};

TEST_F(KemClientMediaSessionSources, DuplicateRegistrationsLeaveTheRegisteredSourceAlone)
{
    Side* a = NewSide(false);
    ASSERT_TRUE(AddConnections(a, {V, D}, false));
    KemClientMediaSession* s = &a->session;
    g_localGone = g_remoteGone = 0;
    s->hooks.localSourceGone = [](KemClientMediaSession*, void*, void*) { ++g_localGone; };
    s->hooks.remoteSourceGone = [](KemClientMediaSession*, void*, void*) { ++g_remoteGone; };
    int first = 1, second = 2;

    // Application data: the data shaper watches for congestion on behalf of the sender.
    uint32_t error = 99;
    KemClientSender* registered = Register(a, D, 4001, 0, &error, &first);
    ASSERT_NE(registered, nullptr);
    EXPECT_EQ(error, (uint32_t)KemClientMediaSessionRegisterOk);
    const KemRateShaperThreshold& watch = s->slots[D].shaper.thresholds[KemRateShaperThresholdFrames];
    EXPECT_EQ(watch.data, registered);
    EXPECT_EQ(watch.value, 2u);

    EXPECT_EQ(Register(a, D, 4001, 0, &error, &second), nullptr);
    EXPECT_EQ(error, (uint32_t)KemClientMediaSessionRegisterDuplicate);
    EXPECT_EQ(watch.data, registered);
    KemClientSender* found = KemClientMediaSessionFindSender(s, 4001);
    EXPECT_EQ(found, registered);
    EXPECT_EQ(found->user, &first);
    KemClientSenderRelease(found);

    // A secondary id another source holds: null, but the primary entry is registered.
    ASSERT_NE(Register(a, V, 4002, 4003, &error), nullptr);
    EXPECT_EQ(Register(a, V, 4004, 4003, &error), nullptr);
    EXPECT_EQ(error, (uint32_t)KemClientMediaSessionRegisterOk);
    bool secondary = false;
    KemClientSender* primary = KemClientMediaSessionFindPrimarySender(s, 4004, &secondary);
    ASSERT_NE(primary, nullptr);
    KemClientSenderRelease(primary);
    EXPECT_EQ(KemClientMediaSessionFindPrimarySender(s, 4003, &secondary), nullptr);
    EXPECT_TRUE(secondary);
    // Unregistering the second source leaves the first one's secondary entry.
    KemClientMediaSessionUnregisterLocalSource(s, 4004);
    KemClientSender* owner = KemClientMediaSessionFindSender(s, 4003);
    ASSERT_NE(owner, nullptr);
    EXPECT_EQ(owner->source.id, 4002u);
    KemClientSenderRelease(owner);

    // Without a connection for the type nothing is entered.
    EXPECT_EQ(Register(a, A, 4005, 0, &error), nullptr);
    EXPECT_EQ(error, (uint32_t)KemClientMediaSessionRegisterNoConnection);

    KemClientReceiver* receiver = RegisterRemote(a, V, 5001);
    ASSERT_NE(receiver, nullptr);
    EXPECT_EQ(RegisterRemote(a, V, 5001), nullptr);
    KemClientReceiver* again = KemClientMediaSessionFindReceiver(s, 5001);
    EXPECT_EQ(again, receiver);
    KemClientReceiverRelease(again);

    // Only the unregistered second source was reported gone.
    EXPECT_EQ(g_localGone.load(), 1);
    EXPECT_EQ(g_remoteGone.load(), 0);
    KemClientMediaSessionUnregisterLocalSource(s, 4001);
    EXPECT_EQ(watch.callback, nullptr);
}

TEST_F(KemClientMediaSessionSources, DecoderCacheDestroysTheLeastRecentlyUsedDecoder)
{
    Side* a = NewSide(false);
    Side* b = NewSide(false);
    ASSERT_TRUE(AddConnections(a, {V}, false) && AddConnections(b, {V}, false));
    ASSERT_TRUE(Connect(a, b));
    b->session.decoderCacheCapacity = 20;
    const uint32_t kSources = 21;
    std::vector<KemClientSender*> senders;
    std::vector<KemClientReceiver*> receivers;
    for (uint32_t i = 0; i < kSources; ++i)
    {
        receivers.push_back(AddRemoteSource(b, V, 6000 + i));
        senders.push_back(AddLocalSource(a, V, 6000 + i));
        ASSERT_TRUE(receivers.back() && senders.back());
    }
    auto sendFrom = [&](uint32_t i, uint32_t decodersBuilt) {
        ASSERT_GT(KemClientTestEncoderSendFrame(EncoderOf(senders[i]), 1, 100), 0u);
        ASSERT_TRUE(RunUntil([&] { return b->videoDecoder.constructed.load() == decodersBuilt; }));
    };
    for (uint32_t i = 0; i < kSources; ++i)
        sendFrom(i, i + 1);

    // The 21st decoder pushed out the first source's, whose packet is the oldest.
    EXPECT_EQ(b->videoDecoder.destructed.load(), 1u);
    EXPECT_FALSE(HasDecoder(receivers[0]));
    for (uint32_t i = 1; i < kSources; ++i)
        EXPECT_TRUE(HasDecoder(receivers[i])) << i;
    EXPECT_EQ(b->session.decoderCacheCount, 20u);

    // The first source stays registered: its next packet builds a decoder again and the
    // second source is now the least recently used.
    sendFrom(0, kSources + 1);
    EXPECT_TRUE(HasDecoder(receivers[0]));
    EXPECT_FALSE(HasDecoder(receivers[1]));
    EXPECT_EQ(b->videoDecoder.destructed.load(), 2u);

    // Unregistering a cached source takes it out of the cache.
    KemClientMediaSessionUnregisterRemoteSource(&b->session, 6005);
    EXPECT_EQ(b->session.decoderCacheCount, 19u);
}

TEST_F(KemClientMediaSessionSources, ReceiverUnregisteredDuringDispatchStaysOutOfTheCache)
{
    Side* b = NewSide(false);
    ASSERT_TRUE(AddConnections(b, {V}, false));
    KemClientMediaSession* s = &b->session;
    s->decoderCacheCapacity = 1;
    ASSERT_NE(RegisterRemote(b, V, 7001), nullptr);
    KemClientReceiver* held = KemClientMediaSessionFindReceiver(s, 7001);
    ASSERT_NE(held, nullptr);
    KemClientMediaSessionUnregisterRemoteSource(s, 7001);
    // Its packet is still being handled on another thread.
    KemClientMediaSessionUpdateDecoderLruCache(s, held);
    EXPECT_EQ(s->decoderCacheCount, 0u);
    KemClientReceiverRelease(held);

    // The next receiver finds no stale entry to push out.
    KemClientReceiver* next = RegisterRemote(b, V, 7002);
    ASSERT_NE(next, nullptr);
    KemClientMediaSessionUpdateDecoderLruCache(s, next);
    EXPECT_EQ(s->decoderCacheCount, 1u);
}

TEST_F(KemClientMediaSessionSources, RegistrationUnderFailingAllocations)
{
    KemTestAllocator heap;
    Side side; // hooks and plug-ins are not needed to register
    ASSERT_NE(KemClientMediaSessionConstruct(&side.session, "c@test", "c", false, nullptr, &timers, heap.get(), &side),
              nullptr);
    side.built = true;
    KemClientMediaSession* s = &side.session;
    KemConnection d;
    ASSERT_TRUE(kem_client_session_test::BuildDescription(&d, Udp(), V, false));
    ASSERT_NE(KemClientMediaSessionCreateMediaConnection(s, &d), nullptr);
    KemConnectionDestruct(&d);
    KemMediaSource local = Source(V, 11, 12), remote = Source(V, 21, 22);

    // Each allocation of a registration fails in turn: nothing is left half registered.
    bool localDone = false, remoteDone = false;
    for (uint64_t n = 1; n < 400 && !(localDone && remoteDone); ++n)
    {
        if (!localDone)
        {
            heap.FailAt(n);
            uint32_t error = 99;
            localDone = KemClientMediaSessionRegisterLocalSource(s, &local, nullptr, &error) != nullptr;
            if (!localDone)
            {
                EXPECT_TRUE(error == KemClientMediaSessionRegisterNotBuilt || error == KemClientMediaSessionRegisterOk)
                    << error;
                // A secondary entry that found no memory leaves the primary one registered.
                KemClientMediaSessionUnregisterLocalSource(s, 11);
            }
        }
        if (!remoteDone)
        {
            heap.FailAt(n);
            remoteDone = KemClientMediaSessionRegisterRemoteSource(s, &remote, nullptr) != nullptr;
            if (!remoteDone)
                KemClientMediaSessionUnregisterRemoteSource(s, 21);
        }
    }
    heap.FailAt(0);
    EXPECT_TRUE(localDone && remoteDone);
    for (uint32_t id : {11u, 12u})
    {
        KemClientSender* sender = KemClientMediaSessionFindSender(s, id);
        EXPECT_NE(sender, nullptr) << id;
        if (sender)
            KemClientSenderRelease(sender);
    }
    KemMediaSourceDestruct(&local);
    KemMediaSourceDestruct(&remote);
    KemClientMediaSessionDestruct(s);
    side.built = false;
    EXPECT_EQ(heap.LiveBlocks(), 0u);
    EXPECT_EQ(heap.BadFrees(), 0u);
}

// A member whose only sources are muted (a microphone stopped or gone, no camera) still sends
// its receiver reports on every connection: a router ends members it no longer hears from, and
// the reports are all it hears of them then. Each minute of the call carries several (one
// every 5 s or so).
TEST_F(KemClientMediaSessionSources, MutedSessionKeepsReportingOnEveryConnection)
{
    for (const bool unregister : {false, true})
    {
        SCOPED_TRACE(unregister ? "microphone source gone" : "microphone stopped");
        Side* a = NewSide(false);
        Side* b = NewSide(false);
        ASSERT_TRUE(AddConnections(a, {V, A}, false) && AddConnections(b, {V, A}, false));
        ASSERT_TRUE(Connect(a, b));
        ASSERT_NE(AddLocalSource(a, A, 2001), nullptr);
        ASSERT_NE(AddLocalSource(b, A, 3001), nullptr); // a reports on what it receives too
        Run(2000 * kMs);
        KemClientMediaSessionStopLocalSource(&a->session, 2001);
        if (unregister)
            KemClientMediaSessionUnregisterLocalSource(&a->session, 2001);
        for (int minute = 0; minute < 2; ++minute)
        {
            const uint32_t before[2] = {b->reportsReceived[V].load(), b->reportsReceived[A].load()};
            for (int step = 0; step < 600; ++step)
                Run(100 * kMs);
            // Every report sent arrives on loopback; the wait is only for the socket thread.
            EXPECT_TRUE(kem_client_session_test::WaitUntil([&] {
                return b->reportsReceived[V] >= before[0] + 6 && b->reportsReceived[A] >= before[1] + 6;
            })) << "minute " << minute << ": video " << b->reportsReceived[V] - before[0] << ", audio "
                << b->reportsReceived[A] - before[1];
        }
        sides.clear();
    }
}

} // namespace
