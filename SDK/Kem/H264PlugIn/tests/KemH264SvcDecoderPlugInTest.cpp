// SVC decoder plug-in: its operations table and construction, which packets feed the tracker
// (and their log lines), the layer byte counts, packets the tracker saw before, and how the
// tracker's requests reach the receiver: NACKs, withdrawals by reason, intra requests.
#include <gtest/gtest.h>

#include <string>

#include "H264PlugIn/KemH264SvcEncoderPlugIn.h"
#include "H264PlugIn/KemSvcDecoder.h"
#include "KemH264SvcDecoderPlugInTestSupport.h"
#include "Os/testing/KemLogRecorder.h"
#include "Os/testing/KemTestAllocator.h"

using namespace svc_plugin_test;
using svc_decoder_test::kIdrSlice;
using svc_decoder_test::Pacsi;
using svc_decoder_test::StapA;
using svc_decoder_test::SvcSlice;

namespace
{
::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new Environment);

struct NackLog : KemLogRecorder
{
    NackLog() : KemLogRecorder(KemH264SvcDecoderPlugInNackGetLogCategory()) {}
};
} // namespace

// The plug-ins' categories, by name and with the descriptions a log viewer lists.
TEST(KemH264SvcDecoderPlugIn, LogCategoriesAndDescriptions)
{
    const struct
    {
        int index;
        const char* name;
        const char* description;
    } categories[] = {
        {KemH264SvcDecoderPlugInGetLogCategory(), "KemH264SvcDecoderPlugIn", "Plug-in for decoding H.264 SVC Video"},
        {KemH264SvcDecoderPlugInNackGetLogCategory(), "KemH264SvcDecoderPlugInNack",
         "NACK messages send by the plug-in for decoding H.264 SVC Video"},
        {KemH264SvcEncoderPlugInGetLogCategory(), "KemH264SvcEncoderPlugIn", "Plug-in for encoding H.264 SVC Video"},
        {KemH264SvcEncoderPlugInFrameDropGetLogCategory(), "KemH264SvcEncoderPlugInFrameDrop",
         "Monitoring frame dropped in the H.264 SVC Video"},
    };
    for (const auto& c : categories)
    {
        ASSERT_GE(c.index, 0) << c.name;
        EXPECT_STREQ(c.name, KemLogGetCategoryName(c.index));
        EXPECT_STREQ(c.description, KemLogGetCategoryDescription(c.index)) << c.name;
    }
}

TEST(KemH264SvcDecoderPlugIn, OperationsTableAndConstruction)
{
    const KemDecoderPlugIn* ops = KemH264SvcDecoderPlugInGetOps();
    EXPECT_EQ(nullptr, ops->control);
    ops->reserved5(nullptr);
    const struct
    {
        const char* name;
        uint32_t window;
    } cases[] = {{"H264-SVC", 1024}, {"H264", 0}, {"h264", 0}};
    for (const auto& c : cases)
    {
        PlugInFixture f(c.name);
        ASSERT_NE(nullptr, f.plugIn) << c.name;
        KemDecoderPlugInBase* base = &f.plugIn->decoder.base;
        // One address for the object, its decoder and its base.
        EXPECT_EQ((void*)f.plugIn, (void*)KemH264SvcDecoderPlugInGetSvcDecoder(f.plugIn));
        EXPECT_EQ((void*)f.plugIn, (void*)base);
        EXPECT_EQ(ops, base->operations);
        EXPECT_EQ(1, base->referenceCount);
        EXPECT_EQ(3u, ops->getConstant(base));
        EXPECT_EQ(c.window, ops->getPacketWindow(base)) << c.name;
        EXPECT_EQ(c.window == 0, f.plugIn->decoder.isAvc != 0) << c.name;
        EXPECT_EQ(1024u, f.plugIn->tracker.capacity);
        // The renderer's switch reaches the embedded decoder.
        KemH264SvcDecoderPlugInSetInterpolationType(f.plugIn, 1);
        EXPECT_EQ(1u, KemH264SvcDecoderPlugInGetInterpolationType(f.plugIn));
        EXPECT_EQ(1u, KemSvcDecoderGetInterpolationType(&f.plugIn->decoder));
        KemH264SvcDecoderPlugInSetInterpolationType(f.plugIn, 0);
        EXPECT_EQ(0u, KemH264SvcDecoderPlugInGetInterpolationType(f.plugIn));
    }
    {
        PlugInFixture f("H264-SVC", false, KemAllocatorGetDefault(), 8000);
        EXPECT_EQ(nullptr, f.plugIn);
    }
    // Every failing allocation of construction unwinds without a leak; the built object works.
    for (uint64_t n = 1;; ++n)
    {
        KemTestAllocator alloc;
        alloc.FailAt(n);
        bool built;
        {
            PlugInFixture f("H264-SVC", false, alloc.get());
            built = f.plugIn != nullptr;
            if (built)
            {
                alloc.FailAt(0);
                EXPECT_TRUE(f.Send(1, 0, IntraStart()));
                f.WaitHandled(1);
            }
        }
        EXPECT_EQ(0u, alloc.LiveBlocks()) << n;
        if (built)
            break;
        ASSERT_LT(n, 100u);
    }
}

// What the walk over a payload tells: tracked or not and why, with the PACSI's fields and the
// SEI read; the payload's bytes count for the PACSI's dependency layer (0 when untracked), and
// the packet goes to the decoder either way.
TEST(KemH264SvcDecoderPlugIn, TrackingByPayload)
{
    const Bytes pacsiWithoutY = {0x7E, 0xC0, 0x10, 0x03, 0x03};
    const Bytes ssei = SeiUnit({KEM_H264_SEI_SCALABILITY_INFO}, 2);
    const Bytes sseiThenLnp = SeiUnit({KEM_H264_SEI_SCALABILITY_INFO, KEM_H264_SEI_LAYERS_NOT_PRESENT}, 2);
    const Bytes lnpThenSsei = SeiUnit({KEM_H264_SEI_LAYERS_NOT_PRESENT, KEM_H264_SEI_SCALABILITY_INFO}, 2);
    // payloadType 24 claiming 64 bytes where one follows.
    const Bytes badSei = {0x06, 0x18, 0x40, 0x80};
    const std::string prefix = "DEBUG:Not tracking SVC packet rtpSeq 10 received for source 7: ";
    const std::string tracked = "DEBUG:Tracking SVC packet rtpSeq 10 received for source 7: ";
    const struct
    {
        const char* name;
        Bytes payload;
        std::string line;
        uint32_t layer;
        const char* info; // an INFO line besides, or null
    } cases[] = {
        {"single NAL unit", kIdrSlice, prefix + "not a STAP-A.", 0, nullptr},
        {"FU-A", {0x7C, 0x85, 0x88, 0x80}, prefix + "not a STAP-A.", 0, nullptr},
        {"PACSI without Y", StapA({pacsiWithoutY, SvcSlice(0, 1, 0, true)}), prefix + "no PACSI (or PACSI without Y bit).",
         0, nullptr},
        {"no PACSI", StapA({kIdrSlice, ssei}), prefix + "no PACSI (or PACSI without Y bit).", 0, nullptr},
        {"STAP-A past its end", {0x78, 0x00, 0x09, 0x7E, 0x80}, prefix + "error parsing STAP-A.", 0, nullptr},
        {"SEI that does not scan", TrackedPacket(0, 1, true, true, true, 0, 0, {badSei}), prefix + "error parsing SEI.", 1,
         "INFO:Error scanning SEI 1 for packet on source 7: "},
        {"SSEI and LNP", TrackedPacket(0, 1, true, true, false, 4, 9, {sseiThenLnp}),
         tracked + "t 0, d 1, q 0, idr 9, tl0 4, S, I, SSEI, LNPSEI", 1, nullptr},
        {"LNP before SSEI is dropped", TrackedPacket(0, 0, true, false, true, 4, 9, {lnpThenSsei}),
         tracked + "t 0, d 0, q 0, idr 9, tl0 4, E, I, SSEI", 0, nullptr},
        {"SSEI and LNP in two units", TrackedPacket(0, 0, true, true, true, 4, 9, {ssei, SeiUnit({28})}),
         tracked + "t 0, d 0, q 0, idr 9, tl0 4, S, E, I, SSEI, LNPSEI", 0, nullptr},
        {"P picture without SEI", TrackedPacket(2, 2, false, true, true, 4, 9),
         tracked + "t 2, d 2, q 0, idr 9, tl0 4, S, E", 2, nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        NackLog log;
        PlugInFixture f;
        ASSERT_NE(nullptr, f.plugIn);
        EXPECT_TRUE(f.Send(10, 9000, c.payload));
        f.WaitHandled(1);
        EXPECT_TRUE(log.Has(c.line)) << ::testing::PrintToString(log.Lines());
        if (c.info)
        {
            EXPECT_TRUE(log.Has(c.info));
        }
        const auto bytes = f.Calls(KemH264SvcDecoderPlugInCallLayerBytes);
        ASSERT_EQ(1u, bytes.size());
        EXPECT_EQ(c.layer, bytes[0].layer);
        EXPECT_EQ(c.payload.size(), bytes[0].bytes);
    }
}

// A packet the tracker saw before is counted again but not handed to the decoder; the entry
// says true. Untracked packets always go on (the receive cache drops their copies).
TEST(KemH264SvcDecoderPlugIn, TrackedDuplicatesStopBeforeTheDecoder)
{
    PlugInFixture f;
    KemLogRecorder log(KemH264SvcDecoderPlugInGetLogCategory());
    ASSERT_TRUE(f.Send(100, 9000, IntraStart()));
    ASSERT_TRUE(f.Send(100, 9000, IntraStart()));
    EXPECT_TRUE(log.Has("DEBUG:RTP packet seq=100 (timestamp 9000) is a retransmission for source 7: ignoring."));
    ASSERT_TRUE(f.Send(101, 12000, kIdrSlice));
    ASSERT_TRUE(f.Send(101, 12000, kIdrSlice));
    // Too old for the tracker's window: a duplicate as well.
    ASSERT_TRUE(f.Send((uint16_t)(100 - 1024), 6000, TrackedPacket(0, 0, false, true, true, 0, 0)));
    f.WaitHandled(3);
    EXPECT_EQ((std::vector<int>{100, 101, -1}), f.Handled());
    EXPECT_EQ(5u, f.Calls(KemH264SvcDecoderPlugInCallLayerBytes).size());
    // No "#PKT": refused before anything is counted.
    EXPECT_FALSE(f.Send(102, 12000, kIdrSlice, false));
    EXPECT_TRUE(log.Has("ERROR:Media payload missing packet payload"));
    EXPECT_EQ(5u, f.Calls(KemH264SvcDecoderPlugInCallLayerBytes).size());
}

// The tracker's requests through the plug-in: a loss of the base layer is asked for; a late
// arrival (reason 3) withdraws nothing, while the losses it proves unneeded (reason 4) are
// withdrawn; a purge (reason 5) withdraws and asks for an intra picture; an inconsistency asks
// for one at once; the tracker's end withdraws the rest (reason 7).
TEST(KemH264SvcDecoderPlugIn, TrackerRequestsReachTheReceiver)
{
    using C = KemH264SvcDecoderPlugInCall;
    NackLog log;
    PlugInFixture f;
    const auto withdrawn = [&] {
        std::vector<std::pair<uint16_t, uint32_t>> out;
        for (const auto& w : f.Calls(C::KemH264SvcDecoderPlugInCallNackWithdrawn))
            out.emplace_back(w.seq, w.reason);
        return out;
    };
    ASSERT_TRUE(f.Send(100, 0, IntraStart(0)));
    // Base pictures tl0 0 and 2 arrive; what lies between may hold tl0 1.
    ASSERT_TRUE(f.Send(104, 3000, TrackedPacket(0, 0, false, true, true, 2, 0)));
    EXPECT_EQ((std::vector<uint16_t>{101, 102, 103}), f.Sequences(C::KemH264SvcDecoderPlugInCallNack));
    EXPECT_TRUE(log.Has("DEBUG:SVC tracker indicated RTP packet 101 needed for source 7"));
    // tl0 1 arrives late, whole in 101: 101 "received" withdraws nothing, 102 and 103 are not
    // needed any more and are withdrawn.
    ASSERT_TRUE(f.Send(101, 1500, TrackedPacket(0, 0, false, true, true, 1, 0)));
    EXPECT_TRUE(log.Has("DEBUG:SVC tracker indicated RTP packet 101 not needed for source 7: received."));
    const std::vector<std::pair<uint16_t, uint32_t>> unneeded = {{102, 4}, {103, 4}};
    EXPECT_EQ(unneeded, withdrawn());
    EXPECT_TRUE(f.Calls(C::KemH264SvcDecoderPlugInCallIntra).empty());

    // 105 lost before tl0 4; the ring turns past it: purged, withdrawn, intra asked for.
    ASSERT_TRUE(f.Send(106, 6000, TrackedPacket(0, 0, false, true, true, 4, 0)));
    EXPECT_EQ((std::vector<uint16_t>{101, 102, 103, 105}), f.Sequences(C::KemH264SvcDecoderPlugInCallNack));
    f.ClearCalls();
    ASSERT_TRUE(f.Send(106 + 1100, 9000, TrackedPacket(0, 0, false, true, true, 5, 0)));
    bool purged = false;
    for (const auto& w : withdrawn())
        purged |= w == std::make_pair<uint16_t, uint32_t>(105, KEM_H264_SVC_PACKET_PURGED);
    EXPECT_TRUE(purged) << ::testing::PrintToString(withdrawn());
    EXPECT_TRUE(log.Has("DEBUG:SVC tracker indicated RTP packet 105 not needed for source 7: purged.  Requesting Intra."));
    EXPECT_FALSE(f.Calls(C::KemH264SvcDecoderPlugInCallIntra).empty());

    // A new intra start, then TL0PICIDX jumping by 2 with nothing lost: inconsistent.
    f.ClearCalls();
    KemMutexLock(&f.plugIn->decoder.lock);
    const uint32_t before = f.plugIn->decoder.intraRequestsSent;
    KemMutexUnlock(&f.plugIn->decoder.lock);
    ASSERT_TRUE(f.Send(2000, 20000, IntraStart(10, 1)));
    ASSERT_TRUE(f.Send(2001, 23000, TrackedPacket(0, 0, false, true, true, 12, 1)));
    EXPECT_TRUE(log.Has("DEBUG:Tracker reported inconsistency while tracking SVC packet rtpSeq 2001 received for "
                        "source 7.  Requesting Intra."));
    EXPECT_EQ(1u, f.Calls(C::KemH264SvcDecoderPlugInCallIntra).size());
    KemMutexLock(&f.plugIn->decoder.lock);
    EXPECT_EQ(before + 1, f.plugIn->decoder.intraRequestsSent);
    KemMutexUnlock(&f.plugIn->decoder.lock);

    // A loss left outstanding is withdrawn when the object goes.
    f.ClearCalls();
    ASSERT_TRUE(f.Send(2004, 26000, TrackedPacket(0, 0, false, true, true, 13, 1)));
    const std::vector<uint16_t> open = f.Sequences(C::KemH264SvcDecoderPlugInCallNack);
    ASSERT_FALSE(open.empty());
    f.WaitHandled(6);
    f.Destroy();
    size_t destructed = 0;
    for (const auto& w : f.Calls(C::KemH264SvcDecoderPlugInCallNackWithdrawn))
        destructed += w.reason == KEM_H264_SVC_PACKET_TRACKER_DESTRUCTED;
    EXPECT_EQ(open.size(), destructed);
}
