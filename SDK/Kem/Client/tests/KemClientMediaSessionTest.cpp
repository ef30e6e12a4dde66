// The client media session's core, receive dispatch and statistics: construction under a
// failing allocator, the automatic "rtx" payloads, the NACK sequence numbers, the advice
// texts and ABA sensitivity levels, connectivity results, and media between two sessions.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "Client/KemClientMediaSession.h"
#include "Client/KemClientMediaSessionPlugIn.h"
#include "Client/KemClientMediaSessionSources.h"
#include "Client/KemClientReceiver.h"
#include "Client/KemClientSender.h"
#include "Client/KemMediaConnection.h"
#include "Client/testing/KemClientSessionTestSupport.h"
#include "Client/tests/KemAbaTestSupport.h"
#include "Os/testing/KemTestAllocator.h"
#include "Rtp/KemMediaPayload.h"
#include "Rtp/KemRtpExtensionHeader.h"
#include "Rtp/KemRtpSession.h"

using namespace kem_client_session_test;

namespace
{

// Runs the session's NACK expansion into a plain array and copies out just the entries it counted.
// One NACK names its pid plus at most one number for each bit of the 16-bit mask, so 17 slots are
// enough.
std::vector<uint16_t> Named(uint16_t pid, uint16_t blp)
{
    uint16_t out[17];
    const uint32_t n = KemClientMediaSessionNackSequenceNumbers(pid, blp, out);
    return std::vector<uint16_t>(out, out + n);
}

TEST(KemClientMediaSessionNack, PidAndBitmaskNameSequenceNumbersWrappingAt65536)
{
    // Bit k of blp names pid + k + 1, taken modulo 65536. With pid 65534 and blp 0x0005, bits 0
    // and 2 are set, giving 65535 and 65537, which wraps to 1. With pid 7, bit 15 of 0x8000 gives
    // 7 + 16 = 23.
    struct Case
    {
        uint16_t pid, blp;
        std::vector<uint16_t> named;
    } cases[] = {
        {100, 0x0000, {100}},
        {65535, 0x0001, {65535, 0}},
        {65534, 0x0005, {65534, 65535, 1}},
        {7, 0x8000, {7, 23}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Named(c.pid, c.blp), c.named) << c.pid << "/" << c.blp;
    // A full mask fills the 17 slots, and starting at 65530 puts the wrap inside the run: index 5
    // is 65535, index 6 is 0 and index 16 is 10.
    const std::vector<uint16_t> all = Named(65530, 0xFFFF);
    ASSERT_EQ(all.size(), 17u);
    for (uint32_t k = 0; k < 17; ++k)
        EXPECT_EQ(all[k], (uint16_t)(65530 + k));
}

// A media list of (payload type, name[, apt]) entries.
struct Entry
{
    // An apt of -1 marks an ordinary payload. A value of 0 or more makes the test build the entry
    // as an rtx payload that refers to that payload type.
    uint32_t pt;
    const char* name;
    int apt = -1;
};

// Renders a media list as one string in list order, "type:name" with "/apt" added where the entry
// has one, so that a single comparison covers content, order and the absence of extra entries.
std::string Describe(const KemVector_KemMedia* list)
{
    std::string s;
    for (uint32_t i = 0; i < KemVector_KemMediaSize(list); ++i)
    {
        const KemMedia* m = KemVector_KemMediaAt(list, i);
        s += (s.empty() ? "" : " ") + std::to_string(m->payloadType) + ":" + KemStringGetCStr(&m->name);
        if (m->hasApt)
            s += "/" + std::to_string(m->apt);
    }
    return s;
}

// Adds nothing to the network fixture; it gives the tests without parameters a suite name of their
// own.
class KemClientMediaSessionCore : public ClientSessionNetwork
{
};

// The added rtx entry takes the lowest type from 96 to 127 that no entry in the list uses. The
// second call on the same list matters because a repeated pass must recognise the rtx already
// there instead of taking another type.
TEST_F(KemClientMediaSessionCore, RetransmissionPayloadsTakeTheLowestFreeDynamicTypeOnce)
{
    Side* side = NewSide(false);
    ASSERT_TRUE(side->built);
    // "KEMTESTV" asks for retransmission (the test encoder's table), "PCMU" does not.
    struct Case
    {
        const char* label;
        std::vector<Entry> entries;
        // The expected list in full. A new entry goes to the end whatever its number: with 96 and
        // 98 in use the rtx takes 97 but still stands after 98.
        std::string after;
    } cases[] = {
        {"first free after the used ones", {{96, kVideoCodec}, {97, "ulpfec"}}, "96:KEMTESTV 97:ulpfec 98:rtx/96"},
        {"a gap is taken first", {{96, "ulpfec"}, {98, kVideoCodec}}, "96:ulpfec 98:KEMTESTV 97:rtx/98"},
        {"an existing rtx is kept", {{96, kVideoCodec}, {99, "rtx", 96}}, "96:KEMTESTV 99:rtx/96"},
        {"codecs without the wish get none", {{0, "PCMU"}, {96, "unregistered"}}, "0:PCMU 96:unregistered"},
        {"static types count as free", {{34, kVideoCodec}}, "34:KEMTESTV 96:rtx/34"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        KemConnection d;
        KemConnectionConstruct(&d, 1, KemMediaTypeVideo, KemConnectionProfileAvpf, Alloc());
        // The receive list is filled by hand here, so the flag saying that the description has one
        // is set by hand as well.
        d.hasReceiveMedia = 1;
        for (const Entry& e : c.entries)
        {
            KemMedia m;
            if (e.apt >= 0)
                KemMediaConstructRtx(&m, e.pt, 90000, (uint32_t)e.apt, Alloc());
            else
                KemMediaConstruct(&m, e.pt, e.name, Alloc());
            // Set after either constructor, since the ordinary one is given no clock rate; both
            // kinds of entry then carry 90000.
            m.clockRate = 90000;
            // The checks below read the entry in the list, not m, which is destructed at the end
            // of this pass.
            KemVector_KemMediaPushBack(&d.receiveMedia, &m);
            KemMediaDestruct(&m);
        }
        ASSERT_TRUE(KemClientMediaSessionAddRetransmissionMediaToConnection(&d, &side->session));
        EXPECT_EQ(Describe(&d.receiveMedia), c.after);
        // Running it again adds nothing.
        ASSERT_TRUE(KemClientMediaSessionAddRetransmissionMediaToConnection(&d, &side->session));
        EXPECT_EQ(Describe(&d.receiveMedia), c.after);
        KemConnectionDestruct(&d);
    }

    // With every dynamic type taken no rtx entry is added.
    KemConnection full;
    // Types 96 to 127 make 32 entries, and just the one at 96 carries the codec that wants
    // retransmission, so the function has a reason to add an rtx but no number to give it.
    KemConnectionConstruct(&full, 1, KemMediaTypeVideo, KemConnectionProfileAvpf, Alloc());
    full.hasReceiveMedia = 1;
    for (uint32_t pt = 96; pt <= 127; ++pt)
    {
        KemMedia m;
        KemMediaConstruct(&m, pt, pt == 96 ? kVideoCodec : "other", Alloc());
        KemVector_KemMediaPushBack(&full.receiveMedia, &m);
        KemMediaDestruct(&m);
    }
    // Finding no free type is not a failure: the call still returns true and the list keeps its 32
    // entries.
    ASSERT_TRUE(KemClientMediaSessionAddRetransmissionMediaToConnection(&full, &side->session));
    EXPECT_EQ(KemVector_KemMediaSize(&full.receiveMedia), 32u);
    KemConnectionDestruct(&full);
}

// Follows the connections of one session through their life: creation, clock rates, a refused
// duplicate, the listing of their descriptions and destruction.
TEST_F(KemClientMediaSessionCore, ConnectionsGetTheirClockRateAndTheRtxOfTheirCodecs)
{
    Side* side = NewSide(false);
    ASSERT_TRUE(side->built);
    ASSERT_TRUE(AddConnections(side, {KemMediaTypeVideo, KemMediaTypeAudio}, false));
    EXPECT_EQ(KemClientMediaSessionGetNumMediaConnections(&side->session), 2u);
    EXPECT_EQ(KemClientMediaSessionGetRtcpClockRate(&side->session, KemMediaTypeVideo), 90000u);
    EXPECT_EQ(KemClientMediaSessionGetRtcpClockRate(&side->session, KemMediaTypeAudio), 32000u);
    // A type without a connection reads as clock rate 0, which is also why 0 can't be set as a
    // rate below.
    EXPECT_EQ(KemClientMediaSessionGetRtcpClockRate(&side->session, KemMediaTypeApplication), 0u);
    // The two refusals have different grounds: here the connection exists but the rate is 0, on
    // the next line the rate is usable but there is no connection to hold it.
    EXPECT_FALSE(KemClientMediaSessionSetRtcpClockRate(&side->session, KemMediaTypeVideo, 0));
    EXPECT_FALSE(KemClientMediaSessionSetRtcpClockRate(&side->session, KemMediaTypeApplication, 8000));
    EXPECT_TRUE(KemClientMediaSessionSetRtcpClockRate(&side->session, KemMediaTypeAudio, 48000));
    EXPECT_EQ(KemClientMediaSessionGetRtcpClockRate(&side->session, KemMediaTypeAudio), 48000u);

    // A second connection of a type is refused and leaves the first.
    KemMediaConnection* video = side->session.connections[KemMediaTypeVideo];
    // The duplicate must fail without touching the connection in place; comparing the pointer kept
    // above with the table entry shows that it was not replaced.
    ASSERT_FALSE(AddConnections(side, {KemMediaTypeVideo}, false));
    EXPECT_EQ(side->session.connections[KemMediaTypeVideo], video);

    KemVector_KemConnection v;
    KemVector_KemConnectionConstructDefault(&v, Alloc());
    // Fills a vector the caller constructed and must destruct. The checks after it rely on video
    // coming first and audio second.
    ASSERT_TRUE(KemClientMediaSessionGetConnections(&side->session, &v));
    ASSERT_EQ(KemVector_KemConnectionSize(&v), 2u);
    EXPECT_EQ(KemVector_KemConnectionAt(&v, 0)->type, (uint32_t)KemMediaTypeVideo);
    // Types 96 and 97 are taken by the codec and ulpfec, so the rtx for 96 lands on 98. PCMU in
    // the audio description gets no rtx.
    EXPECT_EQ(Describe(&KemVector_KemConnectionAt(&v, 0)->receiveMedia), "96:KEMTESTV 97:ulpfec 98:rtx/96");
    EXPECT_EQ(Describe(&KemVector_KemConnectionAt(&v, 1)->receiveMedia), "0:PCMU");
    KemVector_KemConnectionDestruct(&v);

    // The second call finds nothing left to destroy and returns false, and the clock rate falls
    // back to the 0 of a type without a connection.
    EXPECT_TRUE(KemClientMediaSessionDestroyMediaConnection(&side->session, KemMediaTypeAudio));
    EXPECT_FALSE(KemClientMediaSessionDestroyMediaConnection(&side->session, KemMediaTypeAudio));
    EXPECT_EQ(KemClientMediaSessionGetRtcpClockRate(&side->session, KemMediaTypeAudio), 0u);
}

// Fails the first allocation, then the second and so on, until construction needs fewer than n
// allocations and succeeds. This walks through the failure points one by one, with and without
// ICE.
TEST_F(KemClientMediaSessionCore, EveryConstructionFailureUndoesWhatWasBuilt)
{
    for (bool ice : {false, true})
    {
        SCOPED_TRACE(ice ? "ICE" : "plain");
        bool built = false;
        // The limit of 2000 keeps a constructor that never succeeds from looping forever; built
        // then stays false and the check after the loop reports it.
        for (uint64_t n = 1; n < 2000 && !built; ++n)
        {
            // A fresh allocator for each pass, so its counts start at zero and leftovers of one
            // pass can't hide in the next.
            KemTestAllocator a;
            a.FailAt(n);
            KemClientMediaSession s;
            built = KemClientMediaSessionConstructEx(&s, "c@test", "n", ice, nullptr, &timers, &factory, a.get(),
                                                     nullptr) != nullptr;
            // A failed construction must have cleaned up after itself, so the session is
            // destructed only when it was built. The leak check below therefore covers the undo
            // path in failing passes and the destructor in the last one.
            if (built)
                KemClientMediaSessionDestruct(&s);
            EXPECT_EQ(a.LiveBlocks(), 0u) << "failing allocation " << n;
            EXPECT_EQ(a.BadFrees(), 0u);
        }
        EXPECT_TRUE(built);
    }
}

// The same failure walk for a single connection, but on one session that lives through the failed
// attempts, so each failure must also leave the session fit for the next try.
TEST_F(KemClientMediaSessionCore, AConnectionThatCannotBeBuiltLeavesNothingBehind)
{
    KemTestAllocator a;
    KemClientMediaSession s;
    ASSERT_NE(KemClientMediaSessionConstruct(&s, "c@test", "n", false, nullptr, &timers, a.get(), nullptr), nullptr);
    KemClientMediaSessionRegisterEncoderPlugIn(&s, kVideoCodec, KemClientTestEncoderPlugIn(), nullptr);
    KemConnection d;
    ASSERT_TRUE(BuildDescription(&d, Udp(), KemMediaTypeVideo, true));
    // The session and its registered plug-in may hold blocks already, so a failed attempt is
    // measured against this count and not against zero.
    const size_t before = a.LiveBlocks();
    KemMediaConnection* c = nullptr;
    uint64_t n = 1;
    for (; n < 5000 && !c; ++n)
    {
        // Armed again before each attempt, with the failure one allocation further on than last
        // time.
        a.FailAt(n);
        c = KemClientMediaSessionCreateMediaConnection(&s, &d);
        if (!c)
        {
            EXPECT_EQ(a.LiveBlocks(), before) << "failing allocation " << n;
            EXPECT_EQ(KemClientMediaSessionGetNumMediaConnections(&s), 0u);
        }
    }
    // Takes off the failure left armed by the last attempt, so that it can't strike in the steps
    // that follow.
    a.FailAt(0);
    ASSERT_NE(c, nullptr);
    // The loop adds one to n after the successful attempt too, so success at the first try would
    // leave n at 2. A larger n proves that at least one attempt failed and the checks inside the
    // loop ran.
    EXPECT_GT(n, 2u);
    KemConnectionDestruct(&d);
    // The connection is not destroyed separately: destructing the session has to take it along,
    // which the zero live blocks below confirm.
    KemClientMediaSessionDestruct(&s);
    EXPECT_EQ(a.LiveBlocks(), 0u);
    EXPECT_EQ(a.BadFrees(), 0u);
}

// The advice depends on whether the available bandwidth is known and below the configured maximum.
// If so, the text reports the available rate; otherwise it suggests the maximum plus a tenth.
TEST_F(KemClientMediaSessionCore, AdviceTextsAndInitialSendBandwidth)
{
    Side* side = NewSide(false);
    ASSERT_TRUE(side->built);
    KemClientMediaSession* s = &side->session;
    KemString text;
    KemStringConstructDefault(&text, Alloc());
    struct Case
    {
        // Rates go in as bits per second and come out in the text divided by 1000: 1000000 * 1.1 /
        // 1000 = 1100. For 4000000000 the raised rate is 4400000000, beyond 32 bits, yet the text
        // must still say 4400000.
        uint32_t max;
        // With a seed of 640000, a maximum of 1000000 leaves the available rate below it and the
        // text names 640. A maximum of 640000 is fully reached, so the text suggests 704 instead.
        uint32_t seed; // 0: none
        const char* advice;
    } cases[] = {
        {100000000, 0, " Good uplink channel: Increase your Tx Bandwidth to 110000."},
        {1000000, 0, " Good uplink channel: Increase your Tx Bandwidth to 1100."},
        {4000000000u, 0, " Good uplink channel: Increase your Tx Bandwidth to 4400000."},
        {1000000, 640000, " Your available bandwidth is 640."},
        {640000, 640000, " Good uplink channel: Increase your Tx Bandwidth to 704."},
    };
    for (const Case& c : cases)
    {
        // Makes the send bandwidth unknown again. Without it the seed of an earlier row would
        // remain and the next seed would be refused.
        KemAbaReset(&s->aba);
        s->maxSendBandwidth = c.max;
        if (c.seed)
        {
            EXPECT_TRUE(KemClientMediaSessionSetInitialSendBandwidth(s, c.seed));
        }
        ASSERT_TRUE(KemClientMediaSessionGetBandwidthAdvice(s, &text));
        EXPECT_STREQ(KemStringGetCStr(&text), c.advice);
    }
    // Once known, the send bandwidth is not seeded again.
    EXPECT_FALSE(KemClientMediaSessionSetInitialSendBandwidth(s, 5));
    // Still the seed of the last row, so the refused value of 5 left no trace.
    EXPECT_EQ(KemClientMediaSessionGetAvailableSendBandwidth(s), 640000u);
    KemStringDestruct(&text);
}

// Sets the levels one after another on the same session, so the values of one level must fully
// replace those of the level before.
TEST_F(KemClientMediaSessionCore, AbaThresholdLevels)
{
    Side* side = NewSide(false);
    ASSERT_TRUE(side->built);
    KemAba* aba = &side->session.aba;
    aba_test::LogRecorder log(KemAbaGetLogCategory());
    struct Case
    {
        uint32_t level;
        // Compared in this order with congestionThreshold, increaseCeiling and decreaseFloor. The
        // third equals the low value at level 0 and the high value at the other levels.
        KemTime high, low, third;
        int64_t trackerTrigger; // the delay tracker's head-of-line trigger of its level
        // Level 3 is not a known level: it logs a warning, takes the thresholds of level 1 (50, 25
        // and 50 ms) and the tracker trigger of level 0 (20 ms).
        bool warning;
    } cases[] = {
        {0, 20 * kMs, 10 * kMs, 10 * kMs, 20 * kMs, false},
        {1, 50 * kMs, 25 * kMs, 50 * kMs, 50 * kMs, false},
        {2, 80 * kMs, 40 * kMs, 80 * kMs, 80 * kMs, false},
        {3, 50 * kMs, 25 * kMs, 50 * kMs, 20 * kMs, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.level);
        // Drops the lines of the previous level, so the check at the end of the pass sees only
        // what this level logged.
        log.Clear();
        KemClientMediaSessionSetAbaThreshold(&side->session, c.level);
        // The level applies to both directions, so the send and the receive algorithm must end up
        // with the same three values.
        for (const KemAbaAlgorithm* a : {&aba->sendAlgorithm, &aba->receiveAlgorithm})
        {
            EXPECT_EQ(a->congestionThreshold, c.high);
            EXPECT_EQ(a->increaseCeiling, c.low);
            EXPECT_EQ(a->decreaseFloor, c.third);
        }
        EXPECT_EQ(aba->delayTracker.holbTrigger, c.trackerTrigger);
        // Checks both ways: the warning must appear for level 3 and must be missing for the
        // others. The text has to match the logged one letter by letter.
        EXPECT_EQ(log.Has("Invalid ABA algorithm DDT leve 3"), c.warning);
    }
}

// A side whose video connection is built but not negotiated; its RTP session reports results.
TEST_F(KemClientMediaSessionCore, OnlyASuccessfulConnectivityCheckMarksAConnectionReady)
{
    // The second pass clears the connectionFailed hook: a session without it must get through a
    // failure and keep the same readiness rules.
    for (bool hook : {true, false})
    {
        SCOPED_TRACE(hook ? "with connectionFailed" : "without connectionFailed");
        Side* side = NewSide(false);
        ASSERT_TRUE(side->built);
        if (!hook)
            side->session.hooks.connectionFailed = nullptr;
        ASSERT_TRUE(AddConnections(side, {KemMediaTypeVideo}, false));
        KemMediaConnection* c = side->session.connections[KemMediaTypeVideo];
        KemRtpSession* rtp = KemMediaConnectionGetRtpSession(c);
        KemClientMediaSessionSetPrecedence(&side->session, KemMediaTypeVideo, -1, -1, -1, 0x28);

        // The result is handed to the session's callback directly, with no real connectivity check
        // behind it, so the test decides the order of failure and success.
        KemClientMediaSessionOnConnectivityComplete(rtp, false);
        EXPECT_FALSE(KemMediaConnectionIsReady(c));
        {
            // The lock covers just this look at failedTypes; the braces release it before the next
            // callback is made.
            std::lock_guard<std::mutex> g(side->m);
            // No negotiated description yet: the type is "all".
            EXPECT_EQ(side->failedTypes, hook ? std::vector<uint32_t>{KEM_CLIENT_MEDIA_TYPE_ALL}
                                              : std::vector<uint32_t>{});
        }
        // Success marks the connection ready even though a failure came first, and the RTP receive
        // buffer must then be at least the client's minimum.
        KemClientMediaSessionOnConnectivityComplete(rtp, true);
        EXPECT_TRUE(KemMediaConnectionIsReady(c));
        uint32_t size = 0;
        ASSERT_TRUE(KemRtpSessionGetRtpReceiveBufferSize(rtp, &size));
        EXPECT_GE(size, KEM_CLIENT_MIN_RECEIVE_BUFFER);
        // A later failure takes the readiness back.
        KemClientMediaSessionOnConnectivityComplete(rtp, false);
        EXPECT_FALSE(KemMediaConnectionIsReady(c));
    }
}

// ---- Feedback dispatch ---------------------------------------------------------------------------

std::mutex g_feedbackLock;
std::vector<std::string> g_feedback; // "nack <ssrc> <seq>", "fir <ssrc>"

// Stands in the session's NACK hook and notes one entry per call, so a NACK naming several numbers
// shows up as several entries. Ids are written in decimal: 0x100 appears as 256.
bool RecordNack(KemClientMediaSession*, uint32_t ssrc, uint16_t seq, void*)
{
    std::lock_guard<std::mutex> g(g_feedbackLock);
    g_feedback.push_back("nack " + std::to_string(ssrc) + " " + std::to_string(seq));
    return true;
}

bool RecordFir(KemClientMediaSession*, uint32_t ssrc, void*)
{
    std::lock_guard<std::mutex> g(g_feedbackLock);
    g_feedback.push_back("fir " + std::to_string(ssrc));
    return true;
}

// Hands over what was recorded and empties the list in one step under the lock, so each check sees
// only the feedback since the previous call.
std::vector<std::string> TakeFeedback()
{
    std::lock_guard<std::mutex> g(g_feedbackLock);
    std::vector<std::string> out;
    out.swap(g_feedback);
    return out;
}

// Calls the RTCP callback with hand-built subpackets for a source with primary id 0x100 and
// secondary id 0x101, and tells the outcomes apart by the recorded hook calls and the sender log.
TEST_F(KemClientMediaSessionCore, FeedbackReachesPrimarySendersOnlyAndSecondaryOrUnknownIdsOnlyLog)
{
    Side* side = NewSide(false);
    ASSERT_TRUE(side->built);
    ASSERT_TRUE(AddConnections(side, {KemMediaTypeVideo}, false));
    ASSERT_NE(AddLocalSource(side, KemMediaTypeVideo, 0x100, 0x101), nullptr);
    side->session.hooks.nackReceived = RecordNack;
    side->session.hooks.firReceived = RecordFir;
    KemRtpSession* rtp = KemMediaConnectionGetRtpSession(side->session.connections[KemMediaTypeVideo]);
    aba_test::LogRecorder log(KemClientMediaSessionGetSenderLogCategory());
    // The recording list is global and outlives a test, so anything left in it is thrown away
    // first.
    TakeFeedback();

    struct NackCase
    {
        uint32_t ssrc;
        uint16_t pid, blp;
        std::vector<std::string> handled;
        // Null means that no warning is looked for; it does not check that the log stayed empty.
        const char* warning;
    } nacks[] = {
        {0x100, 65535, 0x0001, {"nack 256 65535", "nack 256 0"}, nullptr},
        {0x101, 10, 0xFFFF, {}, "WARNING:Received RTP FB NACK for secondary source 257"},
        {0x999, 10, 0x0000, {}, "WARNING:Received RTP FB NACK for unknown source 2457"},
    };
    for (const NackCase& c : nacks)
    {
        SCOPED_TRACE(c.ssrc);
        log.Clear();
        KemRtcpSubpacket sub = {};
        // The source id in c.ssrc selects the sender; 0x77 is neither of this side's ids. In the
        // first row pid 65535 with bit 0 set names 65535 and 0, so the hook runs twice.
        sub.nack = {KemRtcpTypeRtpfb, KemRtcpRtpfbFmtGenericNack, 0x77, c.ssrc, c.pid, c.blp};
        KemClientMediaSessionOnRtcpReceived(rtp, &sub);
        EXPECT_EQ(TakeFeedback(), c.handled);
        if (c.warning)
        {
            EXPECT_TRUE(log.Has(c.warning));
        }
    }

    // A FIR's entries in order: one for a secondary id and one for an unknown id only log, and
    // the entry after them is still handled.
    log.Clear();
    KemRtcpSubpacket fir = {};
    fir.fir.packetType = KemRtcpTypePsfb;
    fir.fir.fmt = KemRtcpPsfbFmtFir;
    // Zeroing the subpacket does not construct its entry vector, so the test constructs it here
    // and destructs it once the callback has returned.
    KemVector_KemRtcpPsfbFirEntryConstructDefault(&fir.fir.entries, Alloc());
    // The primary id comes last on purpose: its hook call proves that the two entries before it
    // did not end the walk through the list.
    for (uint32_t ssrc : {0x101u, 0x999u, 0x100u})
    {
        const KemRtcpPsfbFirEntry e = {ssrc, 1};
        KemVector_KemRtcpPsfbFirEntryPushBack(&fir.fir.entries, &e);
    }
    KemClientMediaSessionOnRtcpReceived(rtp, &fir);
    KemVector_KemRtcpPsfbFirEntryDestruct(&fir.fir.entries);
    EXPECT_EQ(TakeFeedback(), std::vector<std::string>{"fir 256"});
    EXPECT_TRUE(log.Has("WARNING:Received PSFB FIR for secondary source 257"));
    EXPECT_TRUE(log.Has("WARNING:Received PSFB FIR for unknown source 2457"));

    // Available link bit rate feedback sets the available send bandwidth.
    KemRtcpSubpacket albr = {};
    albr.albr = {KemRtcpTypePsfb, KemRtcpPsfbFmtAfb, 0x77, 0, KemRtcpAfbSubtypeAlbr, 777000};
    KemClientMediaSessionOnRtcpReceived(rtp, &albr);
    EXPECT_EQ(KemClientMediaSessionGetAvailableSendBandwidth(&side->session), 777000u);

    // Once shut down, feedback reaches no hook.
    KemClientMediaSessionShutdown(&side->session);
    // A NACK for the primary id that would have reached the hook before the shutdown, so the empty
    // record below is due to the shutdown alone.
    KemRtcpSubpacket late = {};
    late.nack = {KemRtcpTypeRtpfb, KemRtcpRtpfbFmtGenericNack, 0x77, 0x100, 1, 0};
    KemClientMediaSessionOnRtcpReceived(rtp, &late);
    EXPECT_TRUE(TakeFeedback().empty());
    EXPECT_EQ(KemClientMediaSessionGetReceiveBitRate(&side->session, KEM_CLIENT_MEDIA_TYPE_ALL), 0u);
}

// ABA measures a received packet at the time the socket engine dispatched it, not at the
// time the socket was first found readable: packets read in one run of rounds in which the
// socket stayed readable share that earlier time. One dispatched more than 50 ms after it
// became readable was held up locally and is left out of the delay measurement.
TEST_F(KemClientMediaSessionCore, AbaMeasuresPacketsAtTheirDispatchTime)
{
    Side* a = NewSide(false);
    Side* b = NewSide(false);
    ASSERT_TRUE(AddConnections(a, {KemMediaTypeVideo}, false) && AddConnections(b, {KemMediaTypeVideo}, false));
    ASSERT_TRUE(Connect(a, b));
    KemRtpSession* rtp = KemMediaConnectionGetRtpSession(b->session.connections[KemMediaTypeVideo]);
    // The delay tracker logs under a category of its own, found by name; the lines about discarded
    // packets are read from it.
    aba_test::LogRecorder log(KemLogGetCategoryByName("KemDelayDiffTracker"));
    // A video packet with "#TFR" (send time in µs) and "#SSQ", as the far end writes it.
    auto deliver = [&](uint16_t seq, uint32_t sendTimeUs, KemTime readableSince, KemTime dispatch) {
        // 48 bytes: a 12-byte RTP header, a 4-byte extension header, 12 bytes of elements and 20
        // of payload. 0x90 is RTP version 2 with the extension bit, 0xBEDE the one-byte element
        // form, and the 3 counts 32-bit words, which makes the 12 bytes.
        uint8_t p[12 + 4 + 12 + 20] = {0x90, (uint8_t)kVideoPayloadType, (uint8_t)(seq >> 8), (uint8_t)seq,
                                       0, 0, 0, 0, 0, 0, 0x70, 0x00, 0xBE, 0xDE, 0, 3};
        // A one-byte element header stores the length minus one. The 6 means 7 data bytes at 17 to
        // 23, and the 2 further down means 3 bytes at 25 to 27, so the two elements fill bytes 16
        // to 27 exactly, without padding.
        p[16] = (uint8_t)(KEM_MEDIA_CONNECTION_TFRC_ID << 4 | 6);
        KemRtpExtensionHeaderEncodeTfrc(p + 17, 0, sendTimeUs);
        p[24] = (uint8_t)(KEM_MEDIA_CONNECTION_SESSION_SEQUENCE_ID << 4 | 2);
        KemRtpExtensionHeaderEncodeSessionSequence(p + 25, seq);
        // The third time is the dispatch. Keeping it apart from the readable time is what lets the
        // test see which of them ABA uses.
        const KemSocketListenerPacketInfo info = {readableSince, readableSince, dispatch, 0};
        KemRtpSessionProcessPacket(&rtp->receiver, rtp->rtpSocket, p, sizeof p, Udp(), nullptr, &info);
    };
    // The tracker belongs to ABA's state, so it is read under ABA's lock.
    auto lastArrival = [&] {
        KemMutexGuard g(&b->session.aba.lock);
        return b->session.aba.delayTracker.lastArrival;
    };
    const KemTime t0 = clock.Now();
    // One run of readable rounds: three packets 20 ms apart, all found readable at t0.
    for (uint16_t i = 0; i < 3; ++i)
        deliver(i, (uint32_t)(t0 / 1000) + i * 20000u, t0, t0 + i * 20 * kMs);
    // The last of the three packets was dispatched at t0 + 2 * 20 ms. Had the readable time been
    // used, this would be t0.
    EXPECT_EQ(lastArrival(), t0 + 40 * kMs);
    EXPECT_FALSE(log.Has("system delay"));
    // Read 60 ms after the socket became readable: logged and not measured.
    deliver(3, (uint32_t)(t0 / 1000) + 100000u, t0 + 40 * kMs, t0 + 100 * kMs);
    EXPECT_TRUE(log.Has("Packet discarded due to system delay of 60 ms"));
    // Unchanged from the third packet, so the discarded one did not become the reference for the
    // next measurement.
    EXPECT_EQ(lastArrival(), t0 + 40 * kMs);
}

// Whichever of "albr" and "abafb" stands first in the list decides; other names such as "nack" are
// passed over, and an empty list gives the ABA form. The old-feedback flag wins over the list, as
// the row with "albr" shows.
TEST(KemClientMediaSessionAbaFeedback, TheNegotiatedDescriptionChoosesTheFeedbackForm)
{
    struct Case
    {
        bool old;
        std::vector<const char*> feedback;
        uint32_t mode;
    } cases[] = {
        {false, {}, KEM_CLIENT_ABA_FEEDBACK_ABA},
        {false, {"nack", "abafb"}, KEM_CLIENT_ABA_FEEDBACK_ABA},
        {false, {"albr", "abafb"}, KEM_CLIENT_ABA_FEEDBACK_ALBR},
        {false, {"abafb", "albr"}, KEM_CLIENT_ABA_FEEDBACK_ABA},
        {true, {"albr"}, KEM_CLIENT_ABA_FEEDBACK_OLD},
    };
    for (const Case& c : cases)
    {
        KemConnection d;
        KemConnectionConstruct(&d, 1, KemMediaTypeVideo, KemConnectionProfileAvpf, Alloc());
        d.oldAbaFeedback = c.old ? 1 : 0;
        for (const char* name : c.feedback)
        {
            KemMediaFeedback f;
            KemMediaFeedbackConstruct(&f, name, Alloc());
            KemVector_KemMediaFeedbackPushBack(&d.feedbackMessages, &f);
            KemMediaFeedbackDestruct(&f);
        }
        EXPECT_EQ(KemClientMediaSessionGetAbaFeedbackMode(&d), c.mode) << c.feedback.size();
        KemConnectionDestruct(&d);
    }
}

// ---- Two sessions ------------------------------------------------------------------------------

bool HasCode(const KemClientTestDecodedPacket& p, uint32_t code)
{
    // Looks only for the presence of a code; the order of the codes in the packet does not matter.
    for (uint32_t c : p.codes)
        if (c == code)
            return true;
    return false;
}

// Parameters: SRTP, ICE.
class KemClientMediaSessionMedia : public ClientSessionNetwork,
                                   public ::testing::WithParamInterface<std::tuple<bool, bool>>
{
public:
    bool Srtp() const { return std::get<0>(GetParam()); }
    bool Ice() const { return std::get<1>(GetParam()); }
    // Two connected sessions with connections of the types.
    bool Pair(Side** a, Side** b, const std::vector<uint32_t>& types)
    {
        *a = NewSide(Srtp(), Ice());
        *b = NewSide(Srtp(), Ice());
        // The chain stops at the first failure, so Connect runs only when both sides were built
        // and have their connections. The caller asserts the result before using either side.
        return (*a)->built && (*b)->built && AddConnections(*a, types, Srtp()) && AddConnections(*b, types, Srtp()) &&
               Connect(*a, *b);
    }
};

TEST_P(KemClientMediaSessionMedia, VideoAndAudioReachTheReceiversWithTheirExtensionElements)
{
    Side *a, *b;
    ASSERT_TRUE(Pair(&a, &b, {KemMediaTypeVideo, KemMediaTypeAudio}));

    // The receivers are registered before anything is sent, so that no packet arrives for an id
    // the session does not know; the empty list of unknown sources checked further down depends on
    // this.
    ASSERT_NE(AddRemoteSource(b, KemMediaTypeVideo, 0x1000), nullptr);
    ASSERT_NE(AddRemoteSource(b, KemMediaTypeAudio, 0x2000), nullptr);
    ASSERT_NE(AddLocalSource(a, KemMediaTypeVideo, 0x1000), nullptr);
    KemClientSender* audioSender = AddLocalSource(a, KemMediaTypeAudio, 0x2000);
    ASSERT_NE(audioSender, nullptr);
    KemClientTestEncoder* video = a->videoEncoder.last.load();
    ASSERT_NE(video, nullptr);
    // This takes a reference to the encoder that the test must give back, which it does right
    // after sending.
    KemEncoderPlugInBase* audioBase = KemClientSenderGetEncoder(audioSender);
    ASSERT_NE(audioBase, nullptr);
    auto* audio = reinterpret_cast<KemClientTestPcmuEncoder*>(audioBase);
    Run(200 * kMs); // reallocation gives the shapers their rates

    for (int frame = 0; frame < 3; ++frame)
        EXPECT_GT(KemClientTestEncoderSendFrame(video, 4, 1000), 0u);
    int16_t samples[160] = {};
    for (int i = 0; i < 160; ++i)
        samples[i] = (int16_t)(i * 100);
    EXPECT_GT(KemClientTestPcmuEncoderSend(audio, samples, 160), 0u);
    KemEncoderPlugInRelease(audioBase);

    // Three frames of four packets make the 12 video packets, and one audio packet is awaited as
    // well. Being an assertion, it also guards the access to audioPackets[0] below.
    ASSERT_TRUE(RunUntil([&] { return b->videoDecoder.PacketCount() >= 12 && b->audioDecoder.PacketCount() >= 1; }));
    EXPECT_EQ(b->videoDecoder.constructed.load(), 1u);
    const auto videoPackets = b->videoDecoder.Packets();
    for (const auto& p : videoPackets)
    {
        EXPECT_EQ(p.ssrc, 0x1000u);
        EXPECT_TRUE(HasCode(p, KEM_MEDIA_PAYLOAD_CODE_PACKET));
        EXPECT_TRUE(HasCode(p, KEM_MEDIA_PAYLOAD_CODE_TFRC));
        EXPECT_TRUE(HasCode(p, KEM_MEDIA_PAYLOAD_CODE_SESSION_SEQUENCE));
        EXPECT_TRUE(KemClientTestPayloadIsIntact(p.payload.data(), (uint32_t)p.payload.size()));
    }
    const auto audioPackets = b->audioDecoder.Packets();
    EXPECT_EQ(audioPackets[0].ssrc, 0x2000u);
    EXPECT_TRUE(HasCode(audioPackets[0], KEM_MEDIA_PAYLOAD_CODE_ENERGY));
    EXPECT_TRUE(HasCode(audioPackets[0], KEM_MEDIA_PAYLOAD_CODE_TFRC));
    EXPECT_TRUE(b->UnknownSources().empty());
    EXPECT_GT(KemClientMediaSessionGetReceiveBitRate(&b->session, KemMediaTypeVideo), 0u);
    // The total covers audio too, so it can't be lower than the video rate alone.
    EXPECT_GE(KemClientMediaSessionGetSendBitRate(&a->session, KEM_CLIENT_MEDIA_TYPE_ALL),
              KemClientMediaSessionGetSendBitRate(&a->session, KemMediaTypeVideo));
    EXPECT_GT(KemClientMediaSessionGetSendBitRate(&a->session, KemMediaTypeVideo), 0u);

    uint32_t out[6];
    KemClientMediaSessionGetSendStatistics(&a->session, KemMediaTypeVideo, 0, 0, &out[0], &out[1], &out[2], &out[3],
                                           &out[4], &out[5]);
    EXPECT_GT(out[0], 0u); // the shaper's rate
    EXPECT_EQ(out[1], a->session.targetEncodeBitRate[KemMediaTypeVideo]);
    EXPECT_GT(out[4], 0u); // sent
    // For "all types" these statistics are zero. The array still holds nonzero values from the
    // video call, so the comparison also proves that all six outputs are written.
    KemClientMediaSessionGetSendStatistics(&a->session, KEM_CLIENT_MEDIA_TYPE_ALL, 0, 0, &out[0], &out[1], &out[2],
                                           &out[3], &out[4], &out[5]);
    EXPECT_EQ(std::vector<uint32_t>(out, out + 6), std::vector<uint32_t>(6, 0));

    // A type whose connection is gone receives nothing, whatever its tracker still holds.
    ASSERT_TRUE(KemClientMediaSessionDestroyMediaConnection(&b->session, KemMediaTypeVideo));
    EXPECT_EQ(KemClientMediaSessionGetReceiveBitRate(&b->session, KemMediaTypeVideo), 0u);
    // With the video connection gone the total must come down to the audio rate, so a leftover
    // video figure would show here.
    EXPECT_EQ(KemClientMediaSessionGetReceiveBitRate(&b->session, KEM_CLIENT_MEDIA_TYPE_ALL),
              KemClientMediaSessionGetReceiveBitRate(&b->session, KemMediaTypeAudio));
}

TEST_P(KemClientMediaSessionMedia, AnUnknownSourceIsOfferedToTheHookWhichCanRegisterIt)
{
    Side *a, *b;
    ASSERT_TRUE(Pair(&a, &b, {KemMediaTypeVideo}));
    // The hook runs on the receiving side and registers a receiver under the id it was offered;
    // its result tells the session whether that worked.
    b->onUnknownSource = [this](Side* side, uint32_t id, uint32_t mediaType, uint32_t payloadType) {
        EXPECT_EQ(mediaType, (uint32_t)KemMediaTypeVideo);
        EXPECT_EQ(payloadType, kVideoPayloadType);
        return AddRemoteSource(side, mediaType, id) != nullptr;
    };
    ASSERT_NE(AddLocalSource(a, KemMediaTypeVideo, 0x3000), nullptr);
    Run(200 * kMs);
    KemClientTestEncoder* video = a->videoEncoder.last.load();
    ASSERT_NE(video, nullptr);
    // The three packets are awaited in full below, so the one that triggered the hook must also
    // reach the new receiver instead of being lost.
    EXPECT_GT(KemClientTestEncoderSendFrame(video, 3, 500), 0u);
    ASSERT_TRUE(RunUntil([&] { return b->videoDecoder.PacketCount() >= 3; }));
    // Only the first packet found no receiver.
    EXPECT_EQ(b->UnknownSources(), std::vector<uint32_t>{0x3000});
}

TEST_P(KemClientMediaSessionMedia, PacketsOnASecondaryIdReachTheReceiverOfTheirSource)
{
    Side *a, *b;
    ASSERT_TRUE(Pair(&a, &b, {KemMediaTypeVideo}));
    aba_test::LogRecorder log(KemClientMediaSessionGetLogCategory());
    a->videoEncoder.fec = true; // the FEC stream goes out on the secondary id
    ASSERT_NE(AddRemoteSource(b, KemMediaTypeVideo, 0x4000, 0x4001), nullptr);
    KemClientSender* sender = AddLocalSource(a, KemMediaTypeVideo, 0x4000, 0x4001);
    ASSERT_NE(sender, nullptr);
    // The encoder's fec flag was set before the source was added, and FEC is also switched on at
    // the sender, both before the first frame goes out.
    KemClientSenderSetFecEnabled(sender, true);
    Run(200 * kMs);
    KemClientTestEncoder* video = a->videoEncoder.last.load();
    ASSERT_NE(video, nullptr);
    for (int frame = 0; frame < 4; ++frame)
        EXPECT_GT(KemClientTestEncoderSendFrame(video, 4, 800), 0u);
    auto sawSecondary = [&] {
        for (uint32_t ssrc : b->ObservedSsrcs())
            if (ssrc == 0x4001)
                return true;
        return false;
    };
    // Four frames of four packets make 16. The secondary id has to be seen on the wire as well;
    // otherwise the two checks below could pass without any packet having used it.
    ASSERT_TRUE(RunUntil([&] { return sawSecondary() && b->videoDecoder.PacketCount() >= 16; }));
    EXPECT_TRUE(b->UnknownSources().empty());
    EXPECT_FALSE(log.Has("Packet received for unknown source ID"));
}

// The receiving side's ABA measures the "#TFR" stream and sends its feedback over RTCP in the
// negotiated form; the sending side takes it as its available send bandwidth. (Audio: it
// goes out without a shaper.)
TEST_P(KemClientMediaSessionMedia, AbaFeedbackOfTheFarEndGivesTheAvailableSendBandwidth)
{
    Side *a, *b;
    ASSERT_TRUE(Pair(&a, &b, {KemMediaTypeAudio}));
    ASSERT_NE(AddRemoteSource(b, KemMediaTypeAudio, 0x5000), nullptr);
    KemClientSender* sender = AddLocalSource(a, KemMediaTypeAudio, 0x5000);
    ASSERT_NE(sender, nullptr);
    KemEncoderPlugInBase* base = KemClientSenderGetEncoder(sender);
    ASSERT_NE(base, nullptr);
    auto* pcmu = reinterpret_cast<KemClientTestPcmuEncoder*>(base);
    // The starting point has to be "unknown"; otherwise the change checked at the end would prove
    // nothing.
    EXPECT_EQ(KemClientMediaSessionGetAvailableSendBandwidth(&a->session), KEM_ABA_RATE_UNKNOWN);
    int16_t samples[160] = {};
    EXPECT_TRUE(RunUntil(
        [&] {
            // The condition itself keeps the stream going: whenever it is evaluated it sends
            // another block of 160 samples, so the far end has something to measure until its
            // feedback arrives. ABA's lock is taken only after the send.
            KemClientTestPcmuEncoderSend(pcmu, samples, 160);
            KemMutexGuard g(&a->session.aba.lock);
            return a->session.aba.feedbackReceived != 0;
        },
        20 * kMs));
    KemEncoderPlugInRelease(base);
    EXPECT_NE(KemClientMediaSessionGetAvailableSendBandwidth(&a->session), KEM_ABA_RATE_UNKNOWN);
    // The lock of the other session: this last check shows that b counted feedback as sent, the
    // counterpart of what a received.
    KemMutexGuard g(&b->session.aba.lock);
    EXPECT_NE(b->session.aba.feedbackSent, 0);
}

// The end of a call drops every encoder, renews the ICE credentials (with ICE) and restarts
// the connections for the next call.
TEST_P(KemClientMediaSessionMedia, StopEndsTheCallAndStartsTheConnectionsAgain)
{
    Side *a, *b;
    ASSERT_TRUE(Pair(&a, &b, {KemMediaTypeVideo}));
    KemClientSender* sender = AddLocalSource(a, KemMediaTypeVideo, 0x6000);
    ASSERT_NE(sender, nullptr);
    ASSERT_EQ(a->videoEncoder.constructed.load(), 1u);
    // Kept as a std::string copy, since the stop replaces the credentials and the session's own
    // text can't be compared with itself afterwards.
    const std::string fragment = Ice() ? KemStringGetCStr(&a->session.ice.localUserFragment) : "";
    EXPECT_TRUE(KemClientMediaSessionStop(&a->session));
    EXPECT_EQ(a->videoEncoder.destructed.load(), 1u);
    // The sender outlives the stop and can still be asked; it just has no encoder any more.
    EXPECT_EQ(KemClientSenderGetEncoder(sender), nullptr);
    if (Ice())
    {
        EXPECT_NE(std::string(KemStringGetCStr(&a->session.ice.localUserFragment)), fragment);
    }
    KemRtpSession* rtp = KemMediaConnectionGetRtpSession(a->session.connections[KemMediaTypeVideo]);
    EXPECT_TRUE(rtp->started);
    // The source is still registered and takes a codec again for the next call.
    KemMedia codec;
    KemMediaConstruct(&codec, kVideoPayloadType, kVideoCodec, Alloc());
    codec.clockRate = 90000;
    // Selecting a codec gives the same source a new encoder, so the constructed count goes from 1
    // to 2 without the source being registered again.
    EXPECT_TRUE(KemClientMediaSessionSelectCodec(&a->session, 0x6000, &codec));
    KemMediaDestruct(&codec);
    EXPECT_EQ(a->videoEncoder.constructed.load(), 2u);
}

// A session with ICE towards a far end without it (no credentials in its description): the
// stream connects its default candidates to the far end's addresses, and media flows both
// ways, as between two sessions without ICE.
TEST_F(ClientSessionNetwork, IceSessionAndAFarEndWithoutIceExchangeMediaBothWays)
{
    for (const bool srtp : {false, true})
    {
        SCOPED_TRACE(srtp ? "SRTP" : "plain");
        Side* ice = NewSide(srtp, true);
        Side* plain = NewSide(srtp, false);
        ASSERT_TRUE(ice->built && plain->built);
        ASSERT_TRUE(AddConnections(ice, {KemMediaTypeVideo}, srtp));
        ASSERT_TRUE(AddConnections(plain, {KemMediaTypeVideo}, srtp));
        ASSERT_TRUE(Connect(ice, plain));
        // Each pass and each direction gets an id of its own: 0x7000 and 0x7001 in the plain pass,
        // 0x7100 and 0x7101 with SRTP.
        const uint32_t iceId = srtp ? 0x7100 : 0x7000, plainId = iceId + 1;
        ASSERT_NE(AddRemoteSource(plain, KemMediaTypeVideo, iceId), nullptr);
        ASSERT_NE(AddRemoteSource(ice, KemMediaTypeVideo, plainId), nullptr);
        ASSERT_NE(AddLocalSource(ice, KemMediaTypeVideo, iceId), nullptr);
        ASSERT_NE(AddLocalSource(plain, KemMediaTypeVideo, plainId), nullptr);
        Run(200 * kMs);
        // Both sides send before anything is awaited, so the two directions carry media at the
        // same time; three frames of four packets give the 12 expected at each end.
        for (Side* from : {ice, plain})
        {
            KemClientTestEncoder* video = from->videoEncoder.last.load();
            ASSERT_NE(video, nullptr);
            for (int frame = 0; frame < 3; ++frame)
                EXPECT_GT(KemClientTestEncoderSendFrame(video, 4, 1000), 0u);
        }
        ASSERT_TRUE(RunUntil([&] { return plain->videoDecoder.PacketCount() >= 12 && ice->videoDecoder.PacketCount() >= 12; }));
        for (Side* to : {ice, plain})
            for (const auto& p : to->videoDecoder.Packets())
                EXPECT_TRUE(KemClientTestPayloadIsIntact(p.payload.data(), (uint32_t)p.payload.size()));
        // The hook writes failedTypes under this mutex's protection in the other tests' reading
        // too, so it is held here; an empty list means that no connectivity failure was reported
        // to the ICE side.
        std::lock_guard<std::mutex> g(ice->m);
        EXPECT_TRUE(ice->failedTypes.empty());
    }
}

// Two booleans combine to four runs of every test of the suite, with the SRTP flag first and the
// ICE flag second, as Srtp() and Ice() read them.
INSTANTIATE_TEST_SUITE_P(Transport, KemClientMediaSessionMedia,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<bool, bool>>& i) {
                             // Builds names such as "PlainUdp" or "SrtpIce". GoogleTest requires
                             // the names to be unique and to hold no spaces or dashes.
                             return std::string(std::get<0>(i.param) ? "Srtp" : "Plain") +
                                    (std::get<1>(i.param) ? "Ice" : "Udp");
                         });

} // namespace
