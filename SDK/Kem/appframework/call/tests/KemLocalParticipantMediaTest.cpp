// The local participant's media session: two participants in one process, each with a real
// media session and a video connection on loopback, call each other over two stand-in
// sessions that carry each side's capabilities to the other; the codec is chosen from the
// far end's offer, a show request starts the camera's sender, its packets reach the far
// end's decoder, and the senders, receivers and the references they hold are gone with the
// call and the source.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <cstring>
#include <string>
#include <vector>

#include "Client/KemClientMediaSessionSources.h"
#include "Client/KemClientReceiver.h"
#include "Client/KemClientSender.h"
#include "Client/KemMediaConnection.h"
#include "Client/testing/KemClientSessionTestSupport.h"
#include "KemLocalParticipantTestSupport.h"
#include "KemNamespaceChild.h"
#include "Os/KemOs.h"
#include "Os/KemRandom.h"
#include "Os/testing/KemLogCapture.h"
#include "Os/testing/KemTestAllocator.h"
#include "Rtp/KemRtp.h"
#include "Transport/KemTransportManagerDefaultLoop.h"
#include "netif/PlatformNetif.h"

using namespace kem_client_session_test;
using namespace lp_test;

namespace
{
// A video connection of AVPF with RTP and RTCP components that name no address.
bool DescriptionWithoutAddresses(KemConnection* d, KemAllocator* a)
{
    bool ok = KemConnectionConstruct(d, 1, KemMediaTypeVideo, KemConnectionProfileAvpf, a) != nullptr;
    for (uint32_t id : {KemComponentRtp, KemComponentRtcp})
    {
        KemComponent k;
        ok = ok && KemComponentConstruct(&k, id, nullptr, a) != nullptr;
        if (ok)
        {
            ok = KemConnectionAddComponent(d, &k);
            KemComponentDestruct(&k);
        }
    }
    return ok;
}

// Run inside a network namespace by the media-address test: a participant adds a
// connection whose components name no address and prints the code and the first RTP
// address the connection got, then leaves at once.
struct MediaAddressChild
{
    MediaAddressChild()
    {
        if (!getenv("KEM_MEDIA_ADDRESS_CHILD"))
            return;
        KemAllocator* a = KemAllocatorGetDefault();
        uint32_t code = 99;
        std::string first = "-";
        KemLocalParticipant lp;
        SessionFactory factory(a);
        KemLocalParticipantSignaling sig = factory.signaling();
        KemUri self;
        uint32_t status = 0;
        KemConnection d;
        if (KemOsInitialize() && KemMediaInitialize() && KemRandomInitialize() && KemClientMediaSessionInitialize() &&
            KemTransportDefaultLoopInitialize() && KemUriConstructCStr(&self, "scip:child@127.0.0.1;transport=UDP", a))
        {
            KemLocalParticipantMediaSettings media = {
                0, nullptr, KemSocketTimerLoopGetTimerService(&KemTransportDefaultLoopGet()->loop), nullptr};
            if (KemLocalParticipantConstruct(&lp, "Child", &sig, &self, &media, nullptr, a, &status) &&
                DescriptionWithoutAddresses(&d, a))
            {
                code = KemLocalParticipantAddMediaConnection(&lp, &d);
                KemVector_KemConnection mine;
                KemVector_KemConnectionConstructDefault(&mine, a);
                char text[96] = {};
                if (code == 0 && KemClientMediaSessionGetConnections(KemLocalParticipantGetMediaSession(&lp), &mine))
                {
                    const KemComponent* k = KemConnectionFindComponent(mine.begin, KemComponentRtp);
                    if (k && !KemVector_KemTransportAddressEmpty(&k->addresses))
                    {
                        KemTransportAddressGetAddressAsStr(k->addresses.begin, text, sizeof text);
                        first = std::string(KemTransportAddressGetTransportName(k->addresses.begin)) + "/" + text;
                    }
                }
            }
        }
        printf("MEDIA-ADDRESS=%u %s\n", code, first.c_str());
        fflush(stdout);
        _exit(0);
    }
} g_mediaAddressChild;

// One endpoint; its callbacks' user data (Recorder first, so the shared table works on it).
struct End : Recorder
{
    KemTestAllocator alloc;
    SessionFactory factory{alloc.get()};
    KemLocalParticipant lp;
    bool built = false;
    uint32_t status = 99;
    KemClientTestEncoderConfig encoder;
    KemClientTestDecoderConfig decoder;
    std::atomic<KemClientTestEncoder*> encoderMade{nullptr};
    std::atomic<int> decodersMade{0};
    std::vector<std::string> offered; // what the codec choice was shown
    std::atomic<int> checked{0};      // packets the packet check saw
    std::atomic<bool> consume{false}; // the packet check's answer
    uint32_t choice = 0;

    static End* E(void* ud) { return static_cast<End*>(static_cast<Recorder*>(ud)); }
    KemClientMediaSession* media() { return KemLocalParticipantGetMediaSession(&lp); }

    void Open(const char* uri, const KemLocalParticipantMediaSettings* settings)
    {
        KemUri self;
        ASSERT_TRUE(KemUriConstructCStr(&self, uri, alloc.get()));
        KemLocalParticipantSignaling sig = factory.signaling();
        built = KemLocalParticipantConstruct(&lp, "End", &sig, &self, settings, static_cast<Recorder*>(this),
                                             alloc.get(), &status) != nullptr;
        KemUriDestruct(&self);
        if (!built)
            return;
        KemLocalParticipantCallbacks cb = Recorder::Table();
        cb.codecChoice = [](KemLocalParticipant*, KemLocalSource*, const KemVector_KemMedia* list, void* ud) {
            for (const KemMedia* m = list->begin; m != list->end; ++m)
                E(ud)->offered.push_back(KemStringGetCStr(&m->name));
            return E(ud)->choice;
        };
        cb.encoderCreated = [](KemLocalParticipant*, void*, void* encoder, void* ud) {
            E(ud)->encoderMade = static_cast<KemClientTestEncoder*>(encoder);
        };
        cb.decoderCreated = [](KemLocalParticipant*, void*, void*, void* ud) { ++E(ud)->decodersMade; };
        cb.packetCheck = [](KemLocalParticipant*, uint32_t, uint32_t, uint32_t, void* ud) {
            ++E(ud)->checked;
            return E(ud)->consume.load();
        };
        KemLocalParticipantSetCallbacks(&lp, &cb);
    }
    void Close()
    {
        if (built)
            KemLocalParticipantDestruct(&lp);
        built = false;
        factory.reset();
    }
};

class KemLocalParticipantMedia : public ClientSessionNetwork
{
  protected:
    KemLocalParticipantMediaSettings Settings() { return {0, nullptr, &timers, nullptr}; }

    // A participant with the test video codec and a video connection on loopback.
    void OpenWithVideo(End* e, const char* uri)
    {
        KemLocalParticipantMediaSettings settings = Settings();
        e->Open(uri, &settings);
        ASSERT_TRUE(e->built);
        e->encoder.clock = clock.clock();
        KemClientMediaSessionRegisterEncoderPlugIn(e->media(), kVideoCodec, KemClientTestEncoderPlugIn(), &e->encoder);
        ASSERT_TRUE(KemLocalParticipantRegisterDecoder(&e->lp, kVideoCodec, KemClientTestDecoderPlugIn(), &e->decoder));
        KemConnection d;
        ASSERT_TRUE(BuildDescription(&d, Udp(), KemMediaTypeVideo, false));
        EXPECT_EQ(KemLocalParticipantAddMediaConnection(&e->lp, &d), 0u);
        // One connection per media type.
        EXPECT_EQ(KemLocalParticipantAddMediaConnection(&e->lp, &d), 4u);
        d.profile = KemConnectionProfileAvp;
        EXPECT_EQ(KemLocalParticipantAddMediaConnection(&e->lp, &d), 2u);
        KemConnectionDestruct(&d);
    }

    // a, with a camera, calls b, which answers inside its incoming-call callback; each
    // stand-in session carries the other side's capabilities (b's without its sources when
    // describeSources is false). The camera (one reference) and both sessions (one each).
    void Call(End* a, End* b, bool describeSources, KemLocalSource** cam, FakeSession** sa, FakeSession** sb,
              const std::function<void()>& beforeCall = nullptr)
    {
        OpenWithVideo(a, "scip:a@127.0.0.1:5070;transport=UDP");
        OpenWithVideo(b, "scip:b@127.0.0.1:5072;transport=UDP");
        if (beforeCall)
            beforeCall();
        ASSERT_NE(KemLocalSourceConstruct(cam, KemMediaTypeVideo, "Camera", nullptr, &a->lp, a->alloc.get()), nullptr);
        ASSERT_EQ(KemLocalParticipantAddLocalSource(&a->lp, *cam), 0u);
        KemUri target;
        ASSERT_TRUE(KemUriConstructCStr(&target, "scip:b@127.0.0.1:5072;transport=UDP", a->alloc.get()));
        ASSERT_EQ(KemLocalParticipantJoin(&a->lp, &target), 0u);
        KemUriDestruct(&target);
        *sa = a->factory.last();
        *sb = new FakeSession(b->alloc.get());
        ASSERT_TRUE((*sa)->pushedTo(*sb));
        EXPECT_EQ((*sb)->remote.hasConnections, 1u);
        if (!describeSources)
        {
            ASSERT_TRUE(KemMediaCapabilitiesSetSources(&(*sb)->remote, nullptr));
        }
        b->onIncoming = [](KemLocalParticipant* lp, const KemLocalParticipantCallOffer* o) {
            EXPECT_TRUE(KemLocalParticipantAnswer(lp, o));
        };
        EXPECT_EQ(KemLocalParticipantOnInitiated(&b->lp, &(*sb)->handle, 0, nullptr), 0);
        EXPECT_EQ(KemLocalParticipantGetState(&b->lp), (uint32_t)KemLocalParticipantConnected);
        ASSERT_TRUE((*sb)->pushedTo(*sa));
        FakeSession* s = *sa;
        s->deliver([&] { KemLocalParticipantOnEstablished(&a->lp, &s->handle); });
        ASSERT_EQ(KemLocalParticipantGetState(&a->lp), (uint32_t)KemLocalParticipantConnected);
        ASSERT_NE(a->encoderMade.load(), nullptr);
    }
    // a's camera is shown and sent until b's decoder has packets; time then runs on until the
    // source counts as sending. The session starts with a low send estimate: a frame still
    // queued in the shaper when the timed reallocation runs can pause the source until the
    // next one finds the queue empty.
    bool ShowAndSend(End* a, End* b, FakeSession* sa)
    {
        sa->deliver([&] { KemLocalParticipantOnShowSource(&a->lp, &sa->handle, 1, nullptr); });
        return RunUntil([&] {
            if (b->decoder.PacketCount() == 0)
                KemClientTestEncoderSendFrame(a->encoderMade.load(), 2, 200);
            return b->decoder.PacketCount() > 0 && KemClientMediaSessionIsSourceSending(a->media(), 1);
        });
    }

    // a leaves the call Call made, b sees it terminated; everything is released and both
    // participants are closed without a block left.
    void LeaveAndClose(End* a, End* b, KemLocalSource* cam, FakeSession* sa, FakeSession* sb)
    {
        EXPECT_TRUE(KemLocalParticipantLeave(&a->lp));
        sa->deliverEnd([&] { KemLocalParticipantOnTerminateCompleted(&a->lp, &sa->handle); });
        sb->deliver(
            [&] { KemLocalParticipantOnTerminated(&b->lp, &sb->handle, KemScipSessionReasonRemoteTerminated); });
        sb->deliverEnd([&] { KemLocalParticipantOnTerminateCompleted(&b->lp, &sb->handle); });
        KemLocalSourceImplRemoveReference(cam);
        KemScipSessionRelease(&sa->handle);
        KemScipSessionRelease(&sb->handle);
        a->Close();
        b->Close();
        EXPECT_EQ(a->alloc.LiveBlocks(), 0u);
        EXPECT_EQ(b->alloc.LiveBlocks(), 0u);
    }

    bool HasSender(End* e, uint32_t id)
    {
        KemClientSender* s = KemClientMediaSessionFindSender(e->media(), id);
        if (s)
            KemClientSenderRelease(s);
        return s != nullptr;
    }
    bool HasReceiver(End* e, uint32_t id)
    {
        KemClientReceiver* r = KemClientMediaSessionFindReceiver(e->media(), id);
        if (r)
            KemClientReceiverRelease(r);
        return r != nullptr;
    }
};
} // namespace

TEST_F(KemLocalParticipantMedia, TwoParticipantsNegotiateTheirMediaAndSendTheCamera)
{
    End a, b;
    KemLocalSource* cam = nullptr;
    FakeSession *sa = nullptr, *sb = nullptr;
    a.choice = 7; // out of range: every offered codec is tried in order
    Call(&a, &b, true, &cam, &sa, &sb);
    ASSERT_FALSE(HasFailure());
    EXPECT_TRUE(HasSender(&a, 1));

    // b receives a's camera; a chose its encoder from b's offer, without FEC and
    // retransmission entries.
    EXPECT_EQ(b.added, 1);
    EXPECT_TRUE(HasReceiver(&b, 1));
    EXPECT_EQ(a.offered, std::vector<std::string>{kVideoCodec});

    EXPECT_TRUE(ShowAndSend(&a, &b, sa));
    EXPECT_TRUE(KemClientMediaSessionIsSourceSending(a.media(), 1));
    EXPECT_GE(b.decodersMade.load(), 1);

    // What went out and came in, and with which codecs.
    KemLocalSourceStatistics sent;
    ASSERT_TRUE(KemLocalSourceGetStatistics(cam, &sent));
    EXPECT_GT(sent.sent.packetsSent, 0u);
    EXPECT_GT(sent.bitRate, 0u);
    EXPECT_GT(sent.frameRate, 0u);
    KemMedia codec;
    ASSERT_TRUE(KemLocalSourceGetEncoderMedia(cam, &codec));
    EXPECT_STREQ(KemStringGetCStr(&codec.name), kVideoCodec);
    KemMediaDestruct(&codec);
    KemRemoteParticipant* peer = KemLocalParticipantGetPeer(&b.lp);
    ASSERT_NE(peer, nullptr);
    ASSERT_EQ(KemVector_KemVoidPtrSize(&peer->sources), 1u);
    KemRemoteSource* far = static_cast<KemRemoteSource*>(*KemVector_KemVoidPtrAt(&peer->sources, 0));
    KemRemoteSourceAddReference(far);
    KemRemoteParticipantRelease(peer);
    KemClientReceiverStatistics received;
    ASSERT_TRUE(KemLocalParticipantGetRemoteSourceStatistics(&b.lp, far, &received));
    EXPECT_GT(received.packetsReceived, 0u);
    ASSERT_TRUE(KemLocalParticipantGetDecoderMedia(&b.lp, far, &codec));
    EXPECT_STREQ(KemStringGetCStr(&codec.name), kVideoCodec);
    KemMediaDestruct(&codec);
    // The URI changes only between calls.
    KemUri alias;
    ASSERT_TRUE(KemUriConstructCStr(&alias, "scip:alias@127.0.0.1:5070;transport=UDP", a.alloc.get()));
    EXPECT_FALSE(KemLocalParticipantSetLocalUri(&a.lp, &alias));
    sa->deliver([&] { KemLocalParticipantOnHideSource(&a.lp, &sa->handle, 1); });
    EXPECT_FALSE(KemClientMediaSessionIsSourceSending(a.media(), 1));

    // a leaves: b's receiver of the camera goes with the call.
    EXPECT_TRUE(KemLocalParticipantLeave(&a.lp));
    sa->deliverEnd([&] { KemLocalParticipantOnTerminateCompleted(&a.lp, &sa->handle); });
    sb->deliver([&] { KemLocalParticipantOnTerminated(&b.lp, &sb->handle, KemScipSessionReasonRemoteTerminated); });
    sb->deliverEnd([&] { KemLocalParticipantOnTerminateCompleted(&b.lp, &sb->handle); });
    EXPECT_EQ(KemLocalParticipantGetState(&a.lp), (uint32_t)KemLocalParticipantIdle);
    EXPECT_EQ(KemLocalParticipantGetState(&b.lp), (uint32_t)KemLocalParticipantIdle);
    EXPECT_EQ(b.removed, 1);
    EXPECT_FALSE(HasReceiver(&b, 1));
    EXPECT_FALSE(KemLocalParticipantGetRemoteSourceStatistics(&b.lp, far, &received));
    KemRemoteSourceRelease(far);
    EXPECT_EQ(b.destroyed, 1);
    EXPECT_TRUE(KemLocalParticipantSetLocalUri(&a.lp, &alias));
    EXPECT_TRUE(KemUriEqual(a.lp.localUris.begin, &alias));
    KemUriDestruct(&alias);

    KemLocalParticipantRemoveLocalSource(&a.lp, cam);
    EXPECT_FALSE(HasSender(&a, 1));
    EXPECT_FALSE(KemLocalSourceGetStatistics(cam, &sent));
    KemLocalSourceImplRemoveReference(cam);
    KemScipSessionRelease(&sa->handle);
    KemScipSessionRelease(&sb->handle);
    a.Close();
    b.Close();
    // The references the sender and receiver held came back.
    EXPECT_EQ(a.alloc.LiveBlocks(), 0u);
    EXPECT_EQ(b.alloc.LiveBlocks(), 0u);
}

TEST_F(KemLocalParticipantMedia, AMediaSessionThatCannotBeBuiltFailsConstructionWithStatusOne)
{
    End e;
    KemLocalParticipantMediaSettings settings = {1, "no such server:notaport", &timers, nullptr};
    e.Open("scip:e@127.0.0.1:5074;transport=UDP", &settings);
    EXPECT_FALSE(e.built);
    EXPECT_EQ(e.status, (uint32_t)KemLocalParticipantConstructMediaFailed);
    e.Close();
    EXPECT_EQ(e.alloc.LiveBlocks(), 0u);
}

TEST_F(KemLocalParticipantMedia, ASourceTheFarEndDidNotDescribeAppearsWithItsFirstPackets)
{
    End a, b;
    KemLocalSource* cam = nullptr;
    FakeSession *sa = nullptr, *sb = nullptr;
    Call(&a, &b, false, &cam, &sa, &sb);
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(b.added, 0);
    EXPECT_TRUE(ShowAndSend(&a, &b, sa));
    EXPECT_EQ(b.added, 1);

    EXPECT_TRUE(KemLocalParticipantLeave(&b.lp));
    sb->deliverEnd([&] { KemLocalParticipantOnTerminateCompleted(&b.lp, &sb->handle); });
    sa->deliver([&] { KemLocalParticipantOnTerminated(&a.lp, &sa->handle, KemScipSessionReasonRemoteTerminated); });
    sa->deliverEnd([&] { KemLocalParticipantOnTerminateCompleted(&a.lp, &sa->handle); });
    EXPECT_EQ(b.removed, 1);
    EXPECT_FALSE(HasReceiver(&b, 1));
    KemLocalSourceImplRemoveReference(cam);
    KemScipSessionRelease(&sa->handle);
    KemScipSessionRelease(&sb->handle);
    a.Close();
    b.Close();
    EXPECT_EQ(a.alloc.LiveBlocks(), 0u);
    EXPECT_EQ(b.alloc.LiveBlocks(), 0u);
}

TEST_F(KemLocalParticipantMedia, ConnectionsGetTheInterfacesAddressesAndTheirDefaults)
{
    // The description is completed on a copy: a failure to add the defaults gives 5 and
    // leaves the caller's description and the participant as they were.
    End e;
    KemLocalParticipantMediaSettings settings = Settings();
    e.Open("scip:e@127.0.0.1:5076;transport=UDP", &settings);
    ASSERT_TRUE(e.built);
    KemConnection d;
    ASSERT_TRUE(BuildDescription(&d, Udp(), KemMediaTypeVideo, false));
    KemVector_KemMediaFeedbackClear(&d.feedbackMessages);
    d.hasFeedbackMessages = 0;
    e.alloc.FailFrom(1);
    EXPECT_EQ(KemLocalParticipantAddMediaConnection(&e.lp, &d), 5u);
    e.alloc.FailFrom(0);
    EXPECT_EQ(KemClientMediaSessionGetNumMediaConnections(e.media()), 0u);
    EXPECT_EQ(KemVector_KemMediaFeedbackSize(&d.feedbackMessages), 0u);
    EXPECT_EQ(KemLocalParticipantAddMediaConnection(&e.lp, &d), 0u);
    KemVector_KemConnection mine;
    KemVector_KemConnectionConstructDefault(&mine, e.alloc.get());
    ASSERT_TRUE(KemClientMediaSessionGetConnections(e.media(), &mine));
    ASSERT_EQ(KemVector_KemConnectionSize(&mine), 1u);
    EXPECT_EQ(KemMediaConnectionGetAbaFeedbackMode(mine.begin), 1u); // "abafb" first
    EXPECT_EQ(KemVector_KemMediaFeedbackSize(&mine.begin->feedbackMessages), 2u);
    KemVector_KemConnectionDestruct(&mine);
    KemConnectionDestruct(&d);
    e.Close();
    EXPECT_EQ(e.alloc.LiveBlocks(), 0u);

    // Without an interface that is up with an address, a component that names no address
    // cannot get one: 3.
    ASSERT_TRUE(KemTransportDefaultLoopInitialize());
    End n;
    n.Open("scip:n@127.0.0.1:5078;transport=UDP", &settings);
    ASSERT_TRUE(n.built);
    ASSERT_TRUE(DescriptionWithoutAddresses(&d, n.alloc.get()));
    PlatformNetifAdapter lo = {};
    strcpy(lo.name, "lo");
    lo.ifType = PLATFORM_NETIF_IFTYPE_LOOPBACK;
    PlatformNetifSetBackend(PlatformNetifBackendMemory);
    ASSERT_TRUE(PlatformNetifMemorySetAdapters(&lo, 1));
    {
        kem_test::KemLogCapture log("error@KemClient");
        EXPECT_EQ(KemLocalParticipantAddMediaConnection(&n.lp, &d), 3u);
        EXPECT_EQ(log.Containing("No network interfaces found").size(), 1u);
    }
    PlatformNetifSetBackend(PlatformNetifBackendSystem);
    PlatformNetifMemoryReset();
    EXPECT_EQ(KemClientMediaSessionGetNumMediaConnections(n.media()), 0u);
    KemConnectionDestruct(&d);
    n.Close();
    KemTransportDefaultLoopUninitialize();
    EXPECT_EQ(n.alloc.LiveBlocks(), 0u);

    // With the machine's own interfaces (loopback alone, in a namespace of the test's own)
    // they take the interfaces' addresses, UDP first.
    const std::string loopback = lp_test::ChildValueInNamespace("ip link set lo up;", "KEM_MEDIA_ADDRESS_CHILD",
                                                                "MEDIA-ADDRESS");
    if (loopback.empty())
        GTEST_SKIP() << "cannot create a network namespace here (unshare -rn, ip link)";
    EXPECT_EQ(loopback.compare(0, 16, "0 UDP/127.0.0.1:"), 0) << loopback;
}

TEST_F(KemLocalParticipantMedia, AJoinAfterMediaThatCouldNotBeStoppedRestartsItOrFailsWithFour)
{
    End e;
    OpenWithVideo(&e, "scip:e@127.0.0.1:5080;transport=UDP");
    ASSERT_FALSE(HasFailure());
    KemUri target;
    ASSERT_TRUE(KemUriConstructCStr(&target, "scip:far@127.0.0.1:5082;transport=UDP", e.alloc.get()));
    ASSERT_EQ(KemLocalParticipantJoin(&e.lp, &target), 0u);
    FakeSession* s = e.factory.last();
    ASSERT_TRUE(KemLocalParticipantLeave(&e.lp));
    // Memory runs out while the call is finalised: the media connections cannot be restarted
    // for the next call, and stay so while memory is short.
    {
        kem_test::KemLogCapture log("warning@KemClient");
        e.alloc.FailFrom(1);
        s->deliverEnd([&] { KemLocalParticipantOnTerminateCompleted(&e.lp, &s->handle); });
        EXPECT_EQ(log.Containing("Media session not stopped cleanly").size(), 1u);
    }
    KemScipSessionRelease(&s->handle);
    EXPECT_EQ(KemLocalParticipantGetState(&e.lp), (uint32_t)KemLocalParticipantIdle);
    EXPECT_EQ(KemLocalParticipantJoin(&e.lp, &target), 4u);
    EXPECT_EQ(KemLocalParticipantGetState(&e.lp), (uint32_t)KemLocalParticipantIdle);
    EXPECT_EQ(e.ended, std::vector<uint32_t>{0u}); // the failed join ended silently

    // Memory back: the next join restarts them and goes out.
    e.alloc.FailFrom(0);
    ASSERT_EQ(KemLocalParticipantJoin(&e.lp, &target), 0u);
    s = e.factory.last();
    ASSERT_TRUE(KemLocalParticipantLeave(&e.lp));
    s->deliverEnd([&] { KemLocalParticipantOnTerminateCompleted(&e.lp, &s->handle); });
    KemScipSessionRelease(&s->handle);
    EXPECT_EQ(KemLocalParticipantGetState(&e.lp), (uint32_t)KemLocalParticipantIdle);
    EXPECT_EQ(KemLocalParticipantJoin(&e.lp, &target), 0u);
    KemUriDestruct(&target);
    e.Close();
    EXPECT_EQ(e.alloc.LiveBlocks(), 0u);
}

TEST_F(KemLocalParticipantMedia, CodecsSetBeforeACallAreWhatTheFarEndIsOffered)
{
    End a, b;
    KemLocalSource* cam = nullptr;
    FakeSession *sa = nullptr, *sb = nullptr;
    a.choice = 0; // the first offered, which a cannot encode: the next one is taken
    Call(&a, &b, true, &cam, &sa, &sb, [&] {
        KemVector_KemMedia list;
        KemVector_KemMediaConstructDefault(&list, b.alloc.get());
        KemMedia svc, test;
        KemMediaConstruct(&svc, 96, "H264-SVC", b.alloc.get());
        svc.clockRate = 90000;
        KemMediaConstruct(&test, 96, kVideoCodec, b.alloc.get());
        test.clockRate = 90000;
        KemVector_KemMediaPushBack(&list, &svc);
        KemVector_KemMediaPushBack(&list, &test);
        KemMediaDestruct(&svc);
        KemMediaDestruct(&test);
        // Audio has no connection: refused, video still set.
        const uint32_t types[] = {KemMediaTypeAudio, KemMediaTypeVideo};
        KemVector_KemMedia lists[] = {list, list};
        EXPECT_FALSE(KemLocalParticipantSetMediaCodecs(&b.lp, types, lists, 2));
        KemVector_KemMediaDestruct(&list);
    });
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(a.offered, (std::vector<std::string>{"H264-SVC", kVideoCodec}));
    // Distinct payload types, and the H.264 entry asks for NACK and FIR like the defaults.
    const KemConnection* offer = sa->remote.connections.begin;
    ASSERT_NE(offer, nullptr);
    ASSERT_GE(KemVector_KemMediaSize(&offer->receiveMedia), 2u);
    const KemMedia* first = offer->receiveMedia.begin;
    EXPECT_NE(first[0].payloadType, first[1].payloadType);
    EXPECT_EQ(KemVector_KemMediaFeedbackSize(&first[0].feedbackMessages), 2u);
    EXPECT_TRUE(ShowAndSend(&a, &b, sa));

    LeaveAndClose(&a, &b, cam, sa, sb);
}

TEST_F(KemLocalParticipantMedia, AnOfferWithoutCodecsOrOfUnknownTypesKeepsTheCallAndTheSource)
{
    End a, b;
    KemLocalSource* cam = nullptr;
    FakeSession *sa = nullptr, *sb = nullptr;
    Call(&a, &b, true, &cam, &sa, &sb);
    ASSERT_FALSE(HasFailure());
    ASSERT_GE(KemVector_KemConnectionSize(&sa->remote.connections), 1u);
    KemConnection* video = sa->remote.connections.begin;
    KemVector_KemMedia offered;
    ASSERT_NE(KemVector_KemMediaConstructCopy(&offered, &video->receiveMedia), nullptr);

    // The far end updates its capabilities: an empty codec list for video and a connection
    // of a media type nobody knows.
    KemVector_KemMediaClear(&video->receiveMedia);
    KemConnection odd;
    ASSERT_NE(KemConnectionConstruct(&odd, 9, static_cast<KemMediaType>(9), KemConnectionProfileAvpf, b.alloc.get()),
              nullptr);
    ASSERT_TRUE(KemVector_KemConnectionPushBack(&sa->remote.connections, &odd));
    KemConnectionDestruct(&odd);
    KemMedia codec;
    {
        kem_test::KemLogCapture log("warning@KemClient");
        sa->deliver([&] { KemLocalParticipantOnRemoteUpdated(&a.lp, &sa->handle, false); });
        EXPECT_EQ(log.Containing("No codec of the far end's offer can be sent for local source 1").size(), 1u);
    }
    EXPECT_EQ(KemLocalParticipantGetState(&a.lp), (uint32_t)KemLocalParticipantConnected);
    EXPECT_FALSE(KemLocalSourceGetEncoderMedia(cam, &codec));
    KemLocalSource* found = nullptr;
    ASSERT_TRUE(KemLocalParticipantFindLocalSource(&a.lp, 1, &found));
    KemLocalSourceImplRemoveReference(found);

    // Its codec offered again: the camera is encoded again.
    ASSERT_TRUE(KemVector_KemMediaAssign(&sa->remote.connections.begin->receiveMedia, &offered));
    sa->deliver([&] { KemLocalParticipantOnRemoteUpdated(&a.lp, &sa->handle, false); });
    ASSERT_TRUE(KemLocalSourceGetEncoderMedia(cam, &codec));
    EXPECT_STREQ(KemStringGetCStr(&codec.name), kVideoCodec);
    KemMediaDestruct(&codec);
    KemVector_KemMediaDestruct(&offered);
    EXPECT_TRUE(a.ended.empty());

    LeaveAndClose(&a, &b, cam, sa, sb);
}

TEST_F(KemLocalParticipantMedia, ThePacketCheckSeesEveryPacketAndMayKeepItFromTheDecoder)
{
    End a, b;
    KemLocalSource* cam = nullptr;
    FakeSession *sa = nullptr, *sb = nullptr;
    b.consume = true;
    Call(&a, &b, true, &cam, &sa, &sb);
    ASSERT_FALSE(HasFailure());
    sa->deliver([&] { KemLocalParticipantOnShowSource(&a.lp, &sa->handle, 1, nullptr); });
    // Taken by the check: the decoder gets nothing.
    EXPECT_TRUE(RunUntil([&] {
        KemClientTestEncoderSendFrame(a.encoderMade.load(), 2, 200);
        return b.checked.load() >= 4;
    }));
    EXPECT_EQ(b.decoder.PacketCount(), 0u);
    // Let through: they reach it.
    b.consume = false;
    EXPECT_TRUE(RunUntil([&] {
        KemClientTestEncoderSendFrame(a.encoderMade.load(), 2, 200);
        return b.decoder.PacketCount() > 0;
    }));
    LeaveAndClose(&a, &b, cam, sa, sb);
}
