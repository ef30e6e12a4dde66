// The application participant: what it publishes and builds, its audio codec choice, its
// connectivity-failure rule and a call against the participant peer.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "Client/KemClientMediaSession.h"
#include "Client/KemClientMediaSessionPlugIn.h"
#include "Os/testing/KemLogCapture.h"
#include "Os/testing/KemTestWait.h"
#include "Rtp/KemSrtp.h"
#include "appframework/KemAppParticipant.h"
#include "appframework/call/KemClientUtils.h"
#include "tests/peers/KemPeerProcess.h"

#include "KemAppCallTestSupport.h"
#include "tests/peers/KemTestPath.h"

namespace
{
// The callbacks write here and the test body reads, possibly from different threads, so both sides
// take the lock. One instance serves as the participant's user data and as its renderer, which
// puts callback events and renderer events in one list in the order they arrived.
struct Events
{
    std::mutex lock;
    std::vector<std::string> lines;
    void Add(const std::string& l)
    {
        std::lock_guard<std::mutex> g(lock);
        lines.push_back(l);
    }
    // Compares whole lines, so the argument is part of the match: "disconnect 2" does not count a
    // "disconnect 1".
    size_t Count(const std::string& l)
    {
        std::lock_guard<std::mutex> g(lock);
        size_t n = 0;
        for (auto& x : lines)
            n += x == l;
        return n;
    }
};

// The cast is unchecked. Whatever is set as user data or as renderer must therefore be an Events
// pointer once InstallCallbacks has run.
Events* Ev(void* ud)
{
    return static_cast<Events*>(ud);
}

// The lambdas capture nothing so that they convert to plain function pointers; the Events to write
// to arrives through the last parameter instead. Arguments are folded into the recorded text, so a
// connectivity failure with reason 3 becomes the line "connectivity 3", which the tests compare
// literally.
void InstallCallbacks(KemAppParticipantHandle* h)
{
    KemAppParticipantSetJoinAckCallback(h, [](KemAppParticipantHandle*, void* ud) { Ev(ud)->Add("join-ack"); });
    KemAppParticipantSetJoinNackCallback(h, [](KemAppParticipantHandle*, void* ud) { Ev(ud)->Add("join-nack"); });
    KemAppParticipantSetLeaveAckCallback(h, [](KemAppParticipantHandle*, void* ud) { Ev(ud)->Add("leave-ack"); });
    KemAppParticipantSetRemoteDisconnectCallback(h, [](KemAppParticipantHandle*, uint8_t flag, void* ud) {
        Ev(ud)->Add("disconnect " + std::to_string(flag));
    });
    KemAppParticipantSetConnectivityFailureCallback(h, [](KemAppParticipantHandle*, int32_t reason, void* ud) {
        Ev(ud)->Add("connectivity " + std::to_string(reason));
    });
    // These hooks receive the local participant's renderer and not the user data, so the renderer
    // field has to point at an Events as well. Build sets it right after installing the callbacks.
    KemAppRendererHooks hooks = {[](void* r) { Ev(r)->Add("renderer-reset"); },
                                 [](void* r, uint8_t conf) { Ev(r)->Add("established " + std::to_string(conf)); },
                                 nullptr};
    KemAppParticipantSetRendererHooks(h, &hooks);
}

// Runs each test with the SRTP plug-in, signalling and the default transport loop started, and
// holds one participant slot that Build fills. A test may empty the slot itself, because TearDown
// destructs through the same slot and an empty one is ignored.
class KemAppParticipantTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(SrtpPlugInInitialize());
        // The factory comes from the SRTP plug-in, so the plug-in is initialized first and
        // uninitialized last.
        ASSERT_NE(SrtpFactoryConstruct(&factory_, KemAllocatorGetDefault()), nullptr);
        // The loop's transports register with the transport manager the signalling start runs.
        ASSERT_TRUE(KemScipSignalingInitialize());
        ASSERT_TRUE(KemTransportDefaultLoopInitialize());
    }
    void TearDown() override
    {
        // The participant goes first because it was built on the loop, the signalling and the
        // factory released below; the rest follows in the reverse order of SetUp.
        KemAppParticipantDestruct(&handle_);
        KemTransportDefaultLoopUninitialize();
        KemScipSignalingUninitialize();
        SrtpFactoryDestruct(&factory_);
        SrtpPlugInUninitialize();
    }
    // A participant on loopback UDP; media components bound on 127.0.0.1.
    uint32_t Build(bool srtp, bool opus, int32_t rateLimit = 0, const KemAppDscpValues* dscp = nullptr,
                   const char* user = "alice")
    {
        // Without srtp the participant gets no factory at all, which is what leaves its components
        // unencrypted. The result is 0 on success and an error code otherwise, so callers assert
        // on 0 before touching the handle.
        const uint32_t code = kem_app_call_test::BuildLoopbackParticipant(&handle_, user, srtp ? &factory_ : nullptr,
                                                                          opus, &events_, rateLimit, dscp);
        if (code == 0)
        {
            // Done on success only, since the next line dereferences the handle.
            InstallCallbacks(&handle_);
            handle_->localParticipant.renderer = &events_;
        }
        return code;
    }
    // Dereferences the slot, so it needs a successful Build before it.
    KemClientMediaSession* Session() { return KemLocalParticipantGetMediaSession(&handle_->localParticipant); }

    SrtpFactory factory_{};
    KemAppParticipantHandle handle_ = nullptr;
    // A member, so it outlives the participant: TearDown destructs the participant before the
    // fixture's members go away.
    Events events_;
};

// Renders a codec list as name/payload type/clock rate, separated by spaces, with each binding
// appended after a plus sign. A RED of payload type 96 at 32000 Hz bound twice to 99 reads
// "RED/96/32000+99+99". List order is kept, so comparing the text also checks the order of
// preference.
std::string Describe(const KemVector_KemMedia* list)
{
    std::string s;
    for (uint32_t i = 0; i < KemVector_KemMediaSize(list); ++i)
    {
        const KemMedia* m = KemVector_KemMediaAt(const_cast<KemVector_KemMedia*>(list), i);
        s += std::string(s.empty() ? "" : " ") + KemStringGetCStr(&m->name) + "/" + std::to_string(m->payloadType) +
             "/" + std::to_string(m->clockRate);
        // The bindings vector is read only when the flag says the codec has one.
        if (m->hasBindings)
            for (uint32_t j = 0; j < KemVector_KemUintSize(&m->bindings); ++j)
                s += "+" + std::to_string(*KemVector_KemUintAt(const_cast<KemVector_KemUint*>(&m->bindings), j));
    }
    return s;
}

// Offers of (name, clock rate).
struct Offers
{
    KemVector_KemMedia list;
    // Payload types are numbered from 96 in the order given, whatever the codec: PCMU offered
    // first gets 96 here, not its static 0. Selection results are indexes into this same order.
    explicit Offers(std::vector<std::pair<const char*, uint32_t>> codecs, uint32_t channels = 1)
    {
        KemVector_KemMediaConstructDefault(&list, KemAllocatorGetDefault());
        uint32_t pt = 96;
        for (auto& c : codecs)
        {
            KemMedia m;
            KemMediaConstruct(&m, pt++, c.first, KemAllocatorGetDefault());
            m.clockRate = c.second;
            m.channels = channels;
            KemVector_KemMediaPushBack(&list, &m);
            KemMediaDestruct(&m);
        }
    }
    ~Offers() { KemVector_KemMediaDestruct(&list); }
};
} // namespace

TEST_F(KemAppParticipantTest, PublishesCodecsAndBuildsThreeSecuredConnections)
{
    // As the log line checked below shows, the first five values are audio, video, application,
    // message and text. The last, 26, becomes the listener's precedence.
    KemAppDscpValues dscp = {46, 34, 64, 10, -1, 0, 26};
    (void)KemAppFrameworkGetLogCategory(); // registered before the capture names it
    kem_test::KemLogCapture log("info@KemAppFramework");
    ASSERT_EQ(Build(true, true, 0, &dscp), 0u);
    EXPECT_EQ(Describe(&handle_->videoCodecs), "H264-SVC/96/90000");
    // RED's bindings are payload types from this same list: 96 points at SPEEX/99, 97 at SPEEX/100
    // and 98 at SPEEX/101, each at RED's own clock rate. Renumbering a SPEEX entry means changing
    // the matching RED bindings too.
    EXPECT_EQ(Describe(&handle_->audioCodecs), "OPUS/121/48000 RED/96/32000+99+99 RED/97/16000+100+100 "
                                               "RED/98/8000+101+101 SPEEX/99/32000 SPEEX/100/16000 "
                                               "SPEEX/101/8000 PCMU/0/8000");

    // Video, audio and application, each component with AES_CM_128_HMAC_SHA1_80.
    KemVector_KemConnection cs;
    KemVector_KemConnectionConstructDefault(&cs, KemAllocatorGetDefault());
    ASSERT_TRUE(KemClientMediaSessionGetConnections(Session(), &cs));
    ASSERT_EQ(KemVector_KemConnectionSize(&cs), 3u);
    std::vector<uint32_t> types;
    for (uint32_t i = 0; i < 3; ++i)
    {
        KemConnection* c = KemVector_KemConnectionAt(&cs, i);
        types.push_back(c->type);
        ASSERT_EQ(KemVector_KemComponentSize(&c->components), 2u);
        for (uint32_t k = 0; k < 2; ++k)
        {
            const KemComponent* comp = KemVector_KemComponentAt(&c->components, k);
            EXPECT_STREQ(KemComponentGetEncryptionAlgorithm(comp), "AES");
            EXPECT_STREQ(KemComponentGetEncryptionModeCStr(comp), "CM");
            // These lengths are in bits: a 128-bit AES key, a 160-bit (20-byte) HMAC-SHA1 key and
            // a tag truncated to 80 bits, which is the 80 at the end of the suite's name.
            EXPECT_EQ(KemComponentGetEncryptionKeyLength(comp), 128u);
            EXPECT_STREQ(KemComponentGetAuthenticationAlgorithm(comp), "SHA-1");
            EXPECT_EQ(KemComponentGetAuthenticationKeyLength(comp), 160u);
            EXPECT_EQ(KemComponentGetAuthenticationTagLength(comp), 80u);
        }
    }
    KemVector_KemConnectionDestruct(&cs);
    // Sorted so that the check covers which connection types exist and not the order in which the
    // session lists them.
    std::sort(types.begin(), types.end());
    EXPECT_EQ(types, (std::vector<uint32_t>{0, 1, 2}));

    // DSCP per media type; 64 and -1 leave the application's and text's default.
    KemClientMediaSession* s = Session();
    EXPECT_EQ(s->precedence[KemMediaTypeAudio][0], 46);
    EXPECT_EQ(s->precedence[KemMediaTypeVideo][3], 34);
    // A DSCP is a six-bit field, 0 to 63, so 64 lies just outside it and the session keeps -1
    // here.
    EXPECT_EQ(s->precedence[KemMediaTypeApplication][0], -1);
    EXPECT_EQ(s->precedence[KemMediaTypeMessage][0], 10);
    EXPECT_EQ(s->precedence[KemMediaTypeText][0], -1);
    EXPECT_EQ(handle_->stack.listenerPrecedence, 26);
    // The log prints the values as they were passed in, so the application shows 64 although the
    // session holds -1 for it.
    EXPECT_TRUE(log.Count("Using media DSCP precedence audio = 46, video = 34, app = 64 message = 10, text = -1") > 0);
    EXPECT_TRUE(log.Count("Opus Audio codec is enabled") > 0);

    // The echo suppressor is built off; the statistics window reads this participant.
    EXPECT_FALSE(KemAppParticipantIsEchoSuppressorOn(&handle_));
    EXPECT_EQ(KemAppParticipantGetEchoLevel(&handle_), -99.0f);
    KemAppParticipantEchoSuppressorOn(&handle_);
    EXPECT_TRUE(KemAppParticipantIsEchoSuppressorOn(&handle_));
    EXPECT_EQ(handle_->statistics.services, KemAppParticipantStatisticsServices());

    KemAppParticipantDestruct(&handle_);
    // Destruct takes the address of the handle so that it can clear the caller's slot; the second
    // call below depends on that.
    EXPECT_EQ(handle_, nullptr);
    KemAppParticipantDestruct(&handle_); // an empty slot is ignored
}

TEST_F(KemAppParticipantTest, WithoutSrtpOrOpus)
{
    ASSERT_EQ(Build(false, false), 0u);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // with Opus off the list begins with RED, still at payload type 96.
    EXPECT_EQ(Describe(&handle_->audioCodecs).rfind("RED/96/32000", 0), 0u);
    KemVector_KemConnection cs;
    KemVector_KemConnectionConstructDefault(&cs, KemAllocatorGetDefault());
    ASSERT_TRUE(KemClientMediaSessionGetConnections(Session(), &cs));
    ASSERT_EQ(KemVector_KemConnectionSize(&cs), 3u);
    for (uint32_t i = 0; i < 3; ++i)
        for (uint32_t k = 0; k < 2; ++k)
        {
            const KemComponent* comp = KemVector_KemComponentAt(&KemVector_KemConnectionAt(&cs, i)->components, k);
            // Without SRTP the getters return null and not an empty string, so code that prints
            // these names has to allow for null.
            EXPECT_EQ(KemComponentGetEncryptionAlgorithm(comp), nullptr);
            EXPECT_EQ(KemComponentGetAuthenticationAlgorithm(comp), nullptr);
        }
    KemVector_KemConnectionDestruct(&cs);
    // No DSCP: defaults everywhere.
    EXPECT_EQ(Session()->precedence[KemMediaTypeAudio][0], -1);
}

TEST_F(KemAppParticipantTest, BadListenerIsRefusedAndLeavesTheSlotEmpty)
{
    // The first address is well formed and the second is not, so construction has to fail on the
    // second.
    KemAppListenAddress listen = {"scip:x@127.0.0.1;transport=UDP", "not an address"};
    EXPECT_EQ(KemAppParticipantConstructEx(&handle_, "x", KemAppGetDefaultUdpTransport(), &listen, 1, nullptr, 0,
                                           nullptr, 0, 0, nullptr, nullptr, 1, &events_),
              (uint32_t)KemAppParticipantSignalingFailed);
    EXPECT_EQ(handle_, nullptr);
}

TEST_F(KemAppParticipantTest, AudioCodecSelection)
{
    struct Case
    {
        bool opus;
        int32_t rateLimit;
        std::vector<std::pair<const char*, uint32_t>> offers;
        uint32_t mediaType;
        // A result equal to the list size means nothing was chosen: two unusable offers give 2,
        // one gives 1. Callers must compare with the size before using the result as an index.
        uint32_t expected; // index, or the number offered
    };
    // With Opus off, limit 0 takes RED at 32000 wherever it stands, while limit 1 passes over
    // 32000 and takes 16000 at index 1. If 32000 is the sole offer under limit 1, nothing is
    // chosen. Names are case-sensitive, so "red" is not RED, and PCMU is no fallback in this mode.
    const Case cases[] = {
        // Opus on: the first offer with a registered encoder; the participant brings every published one.
        {true, 0, {{"PCMU", 8000}, {"OPUS", 48000}}, KemMediaTypeAudio, 0},
        {true, 0, {{"G729", 8000}, {"OPUS", 48000}}, KemMediaTypeAudio, 1},
        {true, 0, {{"G729", 8000}, {"SPEEX", 16000}}, KemMediaTypeAudio, 1},
        {true, 0, {{"G729", 8000}, {"iLBC", 8000}}, KemMediaTypeAudio, 2},
        // Opus off: the highest-rate mono RED within the limit, the first on ties.
        {false, 1, {{"RED", 32000}, {"RED", 16000}, {"RED", 8000}}, KemMediaTypeAudio, 1},
        {false, 0, {{"RED", 8000}, {"RED", 32000}, {"RED", 16000}}, KemMediaTypeAudio, 1},
        {false, 0, {{"SPEEX", 16000}, {"RED", 16000}, {"RED", 16000}}, KemMediaTypeAudio, 1},
        {false, 0, {{"red", 16000}, {"PCMU", 8000}}, KemMediaTypeAudio, 2},
        {false, 1, {{"RED", 32000}}, KemMediaTypeAudio, 1},
        // Other media types never choose.
        {true, 0, {{"PCMU", 8000}}, KemMediaTypeVideo, 1},
        {false, 0, {{"RED", 16000}}, KemMediaTypeApplication, 1},
    };
    for (bool opus : {true, false})
    {
        // Opus is decided when the participant is built, so each setting needs its own
        // participant; the destruct at the end of the pass empties the slot for the next Build.
        ASSERT_EQ(Build(false, opus), 0u);
        for (const Case& c : cases)
        {
            if (c.opus != opus)
                continue;
            // The limit is read from the handle at selection time, so it can change from case to
            // case without a rebuild.
            handle_->audioRateLimit = c.rateLimit;
            Offers o(c.offers);
            EXPECT_EQ(KemAppParticipantSelectCodecs(handle_, c.mediaType, &o.list), c.expected)
                << Describe(&o.list) << " opus " << opus << " limit " << c.rateLimit;
        }
        KemAppParticipantDestruct(&handle_);
    }
    // Opus off: every other published audio codec can be coded both ways, OPUS is not registered,
    // and a RED without its encoder is never chosen.
    ASSERT_EQ(Build(false, false), 0u);
    for (const char* name : {"RED", "SPEEX", "PCMU"})
    {
        const KemClientMediaSessionPlugIn* e = KemClientMediaSessionFindPlugIn(Session(), name, false);
        ASSERT_NE(e, nullptr) << name;
        EXPECT_TRUE(e->encoderOps && e->decoderOps) << name;
    }
    EXPECT_EQ(KemClientMediaSessionFindPlugIn(Session(), "OPUS", false), nullptr);
    {
        // Takes the encoder out of the session's own plug-in entry for one selection. Both offers
        // are then passed over and the result is 2, the list size.
        KemClientMediaSessionPlugIn* red = KemClientMediaSessionFindPlugIn(Session(), "RED", false);
        const KemEncoderPlugIn* ops = red->encoderOps;
        red->encoderOps = nullptr;
        Offers onlyRed({{"RED", 16000}, {"PCMU", 8000}});
        EXPECT_EQ(KemAppParticipantSelectCodecs(handle_, KemMediaTypeAudio, &onlyRed.list), 2u);
        // Restored before the stereo check below; otherwise that check would pass for lack of an
        // encoder and prove nothing about channels.
        red->encoderOps = ops;
    }
    // Stereo RED is not taken.
    Offers stereo({{"RED", 16000}}, 2);
    EXPECT_EQ(KemAppParticipantSelectCodecs(handle_, KemMediaTypeAudio, &stereo.list), 1u);

    // RED's rate is brought down to a known step: 11025 gives 8000 and 48000 gives 32000. OPUS
    // reports 48000 whatever rate is passed. Names are case-sensitive here too, so "pcmu" matches
    // no kind. The texts are compared literally, spelling included.
    const std::pair<std::pair<const char*, uint32_t>, const char*> kinds[] = {
        {{"PCMU", 8000}, "G711-8000"},    {{"SPEEX", 8000}, "SPEEX-8000"}, {{"SPEEX", 16000}, "SPEEX-16000"},
        {{"SPEEX", 32000}, "SPEEX-32000"}, {{"RED", 11025}, "RED-8000"},   {{"RED", 16000}, "RED-16000"},
        {{"RED", 48000}, "RED-32000"},     {{"OPUS", 8000}, "OPUS-48000"}, {{"pcmu", 8000}, "unknon or none"}};
    for (auto& k : kinds)
        EXPECT_STREQ(KemAppAudioCodecKindText(KemAppAudioCodecKindOf(k.first.first, k.first.second)), k.second);
}

// The participant remembers which media have failed and reports once, when audio, video and
// application have all done so. The second video failure and the unknown type 7 must not stand in
// for the missing application, so nothing is reported until that one fails.
TEST_F(KemAppParticipantTest, ConnectivityFailureOfAllMedia)
{
    ASSERT_EQ(Build(false, true), 0u);
    KemAppParticipantOnConnectivityCheckFailed(handle_, KemMediaTypeAudio);
    KemAppParticipantOnConnectivityCheckFailed(handle_, KemMediaTypeVideo);
    KemAppParticipantOnConnectivityCheckFailed(handle_, KemMediaTypeVideo);
    KemAppParticipantOnConnectivityCheckFailed(handle_, 7); // not a medium of the call
    EXPECT_EQ(events_.Count("connectivity 3"), 0u);
    KemAppParticipantOnConnectivityCheckFailed(handle_, KemMediaTypeApplication);
    EXPECT_EQ(events_.Count("renderer-reset"), 1u);
    EXPECT_EQ(events_.Count("connectivity 3"), 1u);
    // Repeats after the whole set raise nothing more.
    KemAppParticipantOnConnectivityCheckFailed(handle_, KemMediaTypeApplication);
    EXPECT_EQ(events_.Count("connectivity 3"), 1u);
}

// What each end reason of the local participant raises, before and after the call was
// acknowledged: a reason that refuses a join cannot refuse an established call (the application
// ignores a join refusal while joined, so a router that went silent would leave it in the call
// for good); it ends the call as a lost session.
TEST_F(KemAppParticipantTest, CallEndReasonsBeforeAndAfterTheAcknowledgement)
{
    ASSERT_EQ(Build(false, false), 0u);
    // The expected texts are the recorded events joined by spaces, so their order counts: the
    // renderer is reset before the disconnect is reported.
    struct Case
    {
        uint32_t reason;
        const char* beforeAck; // "" nothing
        const char* afterAck;
    };
    const Case cases[] = {
        {0, "leave-ack", "leave-ack"},
        {1, "join-nack", "renderer-reset disconnect 2"},
        {2, "renderer-reset disconnect 1", "renderer-reset disconnect 1"},
        {3, "join-nack", "renderer-reset disconnect 2"},  // the far end's terminate
        {4, "join-nack", "renderer-reset disconnect 2"},  // the session expired: the far end fell silent
        {5, "renderer-reset disconnect 0", "renderer-reset disconnect 0"},
        {6, "join-nack", "renderer-reset disconnect 2"},
        {7, "join-nack", "renderer-reset disconnect 2"},
        {8, "renderer-reset disconnect 1", "renderer-reset disconnect 1"},
        {9, "renderer-reset disconnect 1", "renderer-reset disconnect 1"},
        {10, "", ""},
    };
    // Returns everything recorded since the last call and clears it. It locks the mutex itself and
    // works on the lines directly, because std::mutex is not recursive and calling Add or Count in
    // here would lock it twice.
    auto raised = [&]() {
        std::string all;
        std::lock_guard<std::mutex> g(events_.lock);
        for (auto& l : events_.lines)
            all += (all.empty() ? "" : " ") + l;
        events_.lines.clear();
        return all;
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.reason);
        // Drops whatever is still recorded, so a failed case cannot spill into the next one.
        raised();
        KemAppParticipantOnCallEnded(handle_, c.reason);
        EXPECT_EQ(raised(), c.beforeAck);
        // Sets the flag by hand in place of a real acknowledged join. For reason 4 the three ends
        // then give "join-nack", "renderer-reset disconnect 2" and "join-nack" again, since
        // handling the second end clears the flag.
        handle_->acknowledged = 1;
        KemAppParticipantOnCallEnded(handle_, c.reason);
        EXPECT_EQ(raised(), c.afterAck);
        // The acknowledgement belongs to one call: the next end is judged without it.
        KemAppParticipantOnCallEnded(handle_, c.reason);
        EXPECT_EQ(raised(), c.beforeAck);
    }
}

namespace
{
using Peer = KemPeerCommandRunner;
} // namespace

// Runs a full call against a peer in its own process: media is set up on both sides, then join,
// statistics and leave. Callbacks and log lines arrive asynchronously, so progress is awaited by
// polling and not assumed after a call returns.
TEST_F(KemAppParticipantTest, CallAgainstTheParticipantPeer)
{
    (void)KemAppFrameworkGetLogCategory(); // registered before the capture names it
    kem_test::KemLogCapture log("info@KemAppFramework");
    ASSERT_EQ(Build(false, true), 0u);
    Peer b;
    ASSERT_TRUE(b.p.Start(KEM_PARTICIPANT_PEER, {"--transport", "UDP", "--user", "bob"}));
    // The peer is told to answer and given its media and camera source before the join, so that
    // its answer already covers them. Each command replies "1" on success.
    ASSERT_EQ(b.Run("answer inside"), "1");
    ASSERT_EQ(b.Run("media"), "1");
    ASSERT_EQ(b.Run("source video cam"), "1");
    // A microphone source: its codec comes from the peer's audio offer (PCMU).
    KemLocalSource* mic = nullptr;
    ASSERT_NE(KemLocalSourceConstruct(&mic, KemMediaTypeAudio, "mic", nullptr, &handle_->localParticipant,
                                      KemAllocatorGetDefault()),
              nullptr);
    // Added before the join so that the microphone is already there when the audio codec is
    // selected.
    ASSERT_EQ(KemLocalParticipantAddLocalSource(&handle_->localParticipant, mic), 0u);

    KemUri target;
    ASSERT_TRUE(KemUriConstructCStr(&target, b.Run("uri").c_str(), KemAllocatorGetDefault()));
    ASSERT_TRUE(KemAppParticipantJoin(&handle_, &target));
    EXPECT_FALSE(KemAppParticipantJoin(&handle_, &target)); // one call at a time
    KemUriDestruct(&target);
    ASSERT_TRUE(KemTestWaitUntil([&] { return events_.Count("join-ack") == 1; }));
    // Checked without a wait: the renderer has to hear of the established call no later than the
    // join acknowledgement.
    EXPECT_EQ(events_.Count("established 0"), 1u);
    // PCMU at 8000 is reported under its kind text, G711-8000, and index 0 is its place in the
    // peer's offer.
    EXPECT_TRUE(KemTestWaitUntil([&] { return log.Count("Audio Codec selected is G711-8000 from index 0") > 0; }));

    // The statistics window lists the call's sources and codecs through the participant's table.
    auto has = [](const std::vector<std::vector<std::string>>& rows, const std::string& text) {
        for (auto& r : rows)
            for (auto& cell : r)
                if (cell.find(text) != std::string::npos)
                    return true;
        return false;
    };
    KemClientStatisticsView view;
    EXPECT_TRUE(KemTestWaitUntil([&] {
        // Refreshed on every poll, because the rows fill in only as the call's sources and codecs
        // become known. The microphone shows up as sent audio and the peer's camera as received
        // video.
        KemClientStatisticsDialogRefresh(&handle_->statistics, &view);
        return has(view.rows[KemClientStatisticsTxAudio], "mic") && has(view.rows[KemClientStatisticsTxAudio], "PCMU") &&
               has(view.rows[KemClientStatisticsRxVideo], "cam");
    }));

    ASSERT_TRUE(KemAppParticipantLeave(&handle_));
    ASSERT_TRUE(KemTestWaitUntil([&] { return events_.Count("leave-ack") == 1; }));
    // At least one reset is required, not exactly one; the exact count is not part of what this
    // test fixes.
    EXPECT_GE(events_.Count("renderer-reset"), 1u);
    EXPECT_FALSE(KemAppParticipantLeave(&handle_)); // idle
    EXPECT_EQ(events_.Count("join-nack"), 0u);
    // The source is taken off the participant before the test gives up its own reference, and both
    // happen after the call has ended.
    KemLocalParticipantRemoveLocalSource(&handle_->localParticipant, mic);
    KemLocalSourceImplRemoveReference(mic);
    b.p.Command("quit");
    b.p.Stop();
}

// Two participants with SRTP in one process: the callee answers by itself, both sides hear
// join-ack, and a leave reaches the far end as a remote disconnect.
TEST_F(KemAppParticipantTest, SecuredCallBetweenTwoParticipants)
{
    ASSERT_EQ(Build(true, true), 0u);
    KemAppParticipantHandle bob = nullptr;
    Events bobEvents;
    {
        // Build always fills the fixture's slot, so alice is parked in a local and the slot
        // emptied while bob is built, then put back. Bob leaves Build wired to the fixture's
        // events, so his user data and renderer are redirected to his own list; without that, both
        // sides would be counted together.
        KemAppParticipantHandle alice = handle_;
        handle_ = nullptr;
        ASSERT_EQ(Build(true, true, 0, nullptr, "bob"), 0u);
        bob = handle_;
        handle_ = alice;
        InstallCallbacks(&bob);
        bob->userData = &bobEvents;
        bob->localParticipant.renderer = &bobEvents;
    }
    KemVector_KemUri uris;
    KemVector_KemUriConstructDefault(&uris, KemAllocatorGetDefault());
    ASSERT_TRUE(KemScipSignalingStackGetListenerAddresses(&bob->stack, &uris));
    // A single listening address is expected, and it is the one alice calls.
    ASSERT_EQ(KemVector_KemUriSize(&uris), 1u);
    ASSERT_TRUE(KemAppParticipantJoin(&handle_, KemVector_KemUriAt(&uris, 0)));
    KemVector_KemUriDestruct(&uris);
    // Both sides are awaited before the leave. Bob has to be acknowledged first, or the terminate
    // would reach him as a join refusal instead of a disconnect.
    EXPECT_TRUE(KemTestWaitUntil([&] { return events_.Count("join-ack") == 1 && bobEvents.Count("join-ack") == 1; }));
    EXPECT_EQ(bob->audioFailed, 2); // marked as an accepted incoming call
    ASSERT_TRUE(KemAppParticipantLeave(&handle_));
    EXPECT_TRUE(KemTestWaitUntil([&] { return events_.Count("leave-ack") == 1; }));
    // The far end's terminate of an accepted call: the session was lost from the far end's side.
    EXPECT_TRUE(KemTestWaitUntil([&] { return bobEvents.Count("disconnect 2") == 1; }));
    EXPECT_EQ(bobEvents.Count("join-nack"), 0u);
    // TearDown knows only the fixture's slot, so bob is destructed here, while the loop and the
    // factory he was built on still exist and before his event list goes out of scope.
    KemAppParticipantDestruct(&bob);
}
