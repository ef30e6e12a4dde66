/*
 * Runs the client statistics dialog's refresh against fake participants and sources and compares
 * the resulting view with expected cell texts. The dialog reaches the fakes only through a table
 * of callbacks, which hand out lists of untyped pointers and take them back through matching clear
 * functions. Reference counters on the fakes show whether the lists handed out were also released.
 * Tests change the fakes between refreshes of one view, so rows must follow additions and
 * removals. A separate test without the fixture checks the window layout arithmetic.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Client/testing/KemClientSessionTestSupport.h"
#include "Render/KemClientStatisticsDialog.h"

using kem_client_session_test::ClientSessionNetwork;
using kem_client_session_test::Side;

namespace
{
using Row = std::vector<std::string>;

// The application side's participants and sources as the window's getters see them.
struct FakeSource
{
    std::string name;
    uint32_t type = 0;
    // False makes the statistics callbacks fail. The codec callback ignores it, so a row can show
    // a codec and still lack its numbers.
    bool hasStats = true;
    KemClientStatisticsSend send = {};
    KemClientStatisticsReceive receive = {};
    std::string codec; // empty: no encoder or decoder
    uint32_t clockRate = 0, channels = 0;
    // Raised when a list callback hands the source out and lowered by ClearSources; 0 after a
    // refresh means the two balance.
    int references = 0;
};
struct FakeParticipant
{
    std::string name;
    std::vector<FakeSource*> sources;
    int references = 0;
};
struct FakeLocal
{
    // Null unless a test sets it. Only the bandwidth test does; the others still expect their
    // rows, so a refresh must cope without a session.
    KemClientMediaSession* session = nullptr;
    std::vector<FakeSource*> local;
    std::vector<FakeParticipant*> remote;
};

FakeLocal* Lp(void* p) { return (FakeLocal*)p; }
FakeSource* Src(void* p) { return (FakeSource*)p; }

// Serves both directions, since a fake source has one codec for sending or receiving. On false,
// out is left untouched and the codec cells are expected to be blank.
bool FillCodec(void* source, KemMedia* out)
{
    FakeSource* s = Src(source);
    if (s->codec.empty())
        return false;
    KemStringAssignCStr(&out->name, s->codec.c_str());
    out->clockRate = s->clockRate;
    out->channels = s->channels;
    return true;
}

// Releases what a source list callback added. The references must drop before the vector is
// emptied, because its entries are the only way to find them here.
void ClearSources(KemVector_KemVoidPtr* v)
{
    for (void** p = v->begin; p != v->end; ++p)
        Src(*p)->references--;
    KemVector_KemVoidPtrClear(v);
}

// Entries are matched to the service struct by position, so their order matters. The first seven
// serve the local side, ending with its codec and clear functions; the rest serve remote
// participants and their sources. Several neighbours have the same signature, so swapping them
// would compile and yield wrong cells.
const KemClientStatisticsServices kServices = {
    [](void* lp) { return Lp(lp)->session; },
    [](void* lp, KemVector_KemVoidPtr* out) {
        for (FakeSource* s : Lp(lp)->local)
        {
            s->references++;
            void* item = s;
            KemVector_KemVoidPtrPushBack(out, &item);
        }
    },
    [](void* s) { return Src(s)->name.c_str(); },
    [](void* s) { return Src(s)->type; },
    [](void* s, KemClientStatisticsSend* out) {
        // On failure out stays unwritten and the result is false, so values set in a fake without
        // statistics must never reach a cell.
        if (Src(s)->hasStats)
            *out = Src(s)->send;
        return Src(s)->hasStats;
    },
    FillCodec,
    ClearSources,
    [](void* lp, KemVector_KemVoidPtr* out) {
        for (FakeParticipant* p : Lp(lp)->remote)
        {
            p->references++;
            void* item = p;
            KemVector_KemVoidPtrPushBack(out, &item);
        }
    },
    [](void* p) { return ((FakeParticipant*)p)->name.c_str(); },
    [](void* p, KemVector_KemVoidPtr* out) {
        for (FakeSource* s : ((FakeParticipant*)p)->sources)
        {
            s->references++;
            void* item = s;
            KemVector_KemVoidPtrPushBack(out, &item);
        }
    },
    [](KemVector_KemVoidPtr* v) {
        // This list holds participants, not sources, so it needs its own cast; ClearSources would
        // treat the entries as the wrong type.
        for (void** p = v->begin; p != v->end; ++p)
            ((FakeParticipant*)*p)->references--;
        KemVector_KemVoidPtrClear(v);
    },
    [](void* s) { return Src(s)->name.c_str(); },
    [](void* s) { return Src(s)->type; },
    [](void* s, KemClientStatisticsReceive* out) {
        if (Src(s)->hasStats)
            *out = Src(s)->receive;
        return Src(s)->hasStats;
    },
    FillCodec,
    ClearSources,
};

class KemClientStatisticsModel : public ClientSessionNetwork
{
protected:
    void SetUp() override
    {
        ClientSessionNetwork::SetUp();
        // The dialog gets the address of lp while it is still empty. Tests fill it later and the
        // refresh sees the changes, so lp must outlive the dialog.
        ASSERT_NE(KemClientStatisticsDialogConstruct(&dialog, &lp, &kServices, KemAllocatorGetDefault()), nullptr);
        KemClientStatisticsViewClear(&view);
    }
    void TearDown() override
    {
        // The dialog goes first, while the network and any session made from it still exist.
        KemClientStatisticsDialogDestruct(&dialog);
        ClientSessionNetwork::TearDown();
    }
    // Creates a source and lists it as local at once. The type picks the list: 0 video, 1 audio, 2
    // application.
    FakeSource* Local(const char* name, uint32_t type)
    {
        sources.emplace_back(new FakeSource());
        sources.back()->name = name;
        sources.back()->type = type;
        lp.local.push_back(sources.back().get());
        return sources.back().get();
    }
    FakeSource* Remote(FakeParticipant* p, const char* name, uint32_t type)
    {
        sources.emplace_back(new FakeSource());
        sources.back()->name = name;
        sources.back()->type = type;
        p->sources.push_back(sources.back().get());
        return sources.back().get();
    }
    FakeParticipant* Participant(const char* name)
    {
        participants.emplace_back(new FakeParticipant());
        participants.back()->name = name;
        lp.remote.push_back(participants.back().get());
        return participants.back().get();
    }
    // Walks the owning vectors rather than lp, so fakes already removed from the lists are checked
    // too.
    void ExpectReferencesDropped()
    {
        for (auto& s : sources)
            EXPECT_EQ(s->references, 0) << s->name;
        for (auto& p : participants)
            EXPECT_EQ(p->references, 0) << p->name;
    }
    FakeLocal lp;
    // Owns the fakes by pointer, so the raw pointers in lp stay valid when this vector grows or a
    // source leaves its list.
    std::vector<std::unique_ptr<FakeSource>> sources;
    std::vector<std::unique_ptr<FakeParticipant>> participants;
    KemClientStatisticsDialog dialog;
    KemClientStatisticsView view;
};

TEST_F(KemClientStatisticsModel, BandwidthComesFromTheMediaSessionAndUnknownShows4294967)
{
    Side* side = NewSide(false);
    ASSERT_TRUE(side->built);
    lp.session = &side->session;
    KemClientStatisticsDialogRefresh(&dialog, &view);
    for (int i = 0; i < 4; i++)
    {
        EXPECT_EQ(view.sendRate[i], "0");
        EXPECT_EQ(view.receiveRate[i], "0");
    }
    // 4294967 is the largest 32-bit value, 4294967295, divided by 1000 and truncated, the same
    // scaling that shows a bit rate of 1234567 as 1234.
    EXPECT_EQ(view.sendAvailable, "4294967");
    EXPECT_EQ(view.receiveAvailable, "4294967");
    for (auto& rows : view.rows)
        EXPECT_TRUE(rows.empty()) << "no call, no rows";
}

TEST_F(KemClientStatisticsModel, SendRowsPerMediaTypeWithEmptyCellsForAFailedQuery)
{
    FakeSource* camera = Local("camera", 0);
    // The last two values are scaled and truncated: a round trip of 45600000 units is 45.6 ms and
    // shows as 45, and 1234567 bits show as 1234.
    camera->send = {30, 25, 1280, 720, 2, 7, 4, 45600000, 1234567};
    camera->codec = "H264-SVC";
    FakeSource* mic = Local("microphone", 1);
    mic->send.bitRate = 40999;
    mic->codec = "OPUS";
    mic->clockRate = 48000;
    mic->channels = 2;
    FakeSource* share = Local("share", 2);
    share->hasStats = false;
    share->send = {9, 9, 9, 9, 9, 9, 9, 9, 9}; // never read: the query failed
    // Type 3 belongs to none of the three send lists, so the row counts below must not include it.
    Local("text", 3);
    FakeSource* fresh = Local("fresh", 0);
    fresh->send.roundTripTime = INT64_MAX; // not measured yet
    KemClientStatisticsDialogRefresh(&dialog, &view);
    ASSERT_EQ(view.rows[KemClientStatisticsTxVideo].size(), 2u);
    EXPECT_EQ(view.rows[KemClientStatisticsTxVideo][0],
              (Row{"camera", "H264-SVC", "1280 x 720", "30/25", "2/7", "4", "45", "1234"}));
    EXPECT_EQ(view.rows[KemClientStatisticsTxVideo][1], (Row{"fresh", "", "0 x 0", "0/0", "0/0", "0", "", "0"}));
    ASSERT_EQ(view.rows[KemClientStatisticsTxAudio].size(), 1u);
    EXPECT_EQ(view.rows[KemClientStatisticsTxAudio][0], (Row{"microphone", "OPUS", "48000/2", "40"}));
    ASSERT_EQ(view.rows[KemClientStatisticsTxApplication].size(), 1u);
    EXPECT_EQ(view.rows[KemClientStatisticsTxApplication][0], (Row{"share", "", "", "", "", "", "", ""}));
    ExpectReferencesDropped();
}

TEST_F(KemClientStatisticsModel, ReceiveRowsSortParticipantsByBytesAndFillTheirCells)
{
    // Added before "Bob" so that insertion order and byte order differ: B is 0x42 and b is 0x62,
    // which puts "Bob" first.
    FakeParticipant* lowerBob = Participant("bob");
    FakeParticipant* upperBob = Participant("Bob");
    FakeSource* video = Remote(lowerBob, "cam", 0);
    // The last value is a loss fraction in units of 1/2^32: 0x40000000 is a quarter and shows as
    // 25.0. The rate of 512000 shows as 512.
    video->receive = {1, 2, 7, 10, 30, 29, 28, 512000, 640, 360, 3, 5, 0x40000000};
    video->codec = "H264";
    FakeSource* voice = Remote(upperBob, "mic", 1);
    voice->receive.packetCount = 12;
    voice->receive.rtcpPacketCount = 10;
    voice->receive.fractionLost = 0x1999999A; // 10 %
    voice->receive.bitRate = 32000;
    FakeSource* silent = Remote(lowerBob, "mic2", 1);
    // Only the statistics fail, so codec and "8000/1" are still filled while the last three cells
    // stay empty.
    silent->hasStats = false;
    silent->codec = "PCMU";
    silent->clockRate = 8000;
    silent->channels = 1;
    KemClientStatisticsDialogRefresh(&dialog, &view);
    ASSERT_EQ(view.rows[KemClientStatisticsRxVideo].size(), 1u);
    EXPECT_EQ(view.rows[KemClientStatisticsRxVideo][0],
              (Row{"bob", "cam", "H264", "640 x 360", "30/29/28", "1/2", "25.0/3", "3", "512", "5"}));
    ASSERT_EQ(view.rows[KemClientStatisticsRxAudio].size(), 2u);
    EXPECT_EQ(view.rows[KemClientStatisticsRxAudio][0], (Row{"Bob", "mic", "", "", "10.0/0", "0", "32"}))
        << "the capital B sorts first; more packets than RTCP counted: 0 reordered";
    EXPECT_EQ(view.rows[KemClientStatisticsRxAudio][1], (Row{"bob", "mic2", "PCMU", "8000/1", "", "", ""}));
    ExpectReferencesDropped();
}

TEST_F(KemClientStatisticsModel, RowsFollowSourcesAddedAndRemoved)
{
    FakeParticipant* p = Participant("carol");
    Remote(p, "a", 0);
    Remote(p, "b", 0);
    Remote(p, "c", 0);
    Local("one", 1);
    Local("two", 1);
    KemClientStatisticsDialogRefresh(&dialog, &view);
    ASSERT_EQ(view.rows[KemClientStatisticsRxVideo].size(), 3u);
    ASSERT_EQ(view.rows[KemClientStatisticsTxAudio].size(), 2u);

    // Removing the first source, not the last, shows that the remaining rows are rewritten:
    // deleting only the surplus last row would leave "a" and "b".
    p->sources.erase(p->sources.begin()); // "a" goes
    lp.local.pop_back();
    KemClientStatisticsDialogRefresh(&dialog, &view);
    ASSERT_EQ(view.rows[KemClientStatisticsRxVideo].size(), 2u) << "the surplus row is deleted";
    EXPECT_EQ(view.rows[KemClientStatisticsRxVideo][0][1], "b") << "the rows are rewritten without it";
    EXPECT_EQ(view.rows[KemClientStatisticsRxVideo][1][1], "c");
    EXPECT_EQ(view.rows[KemClientStatisticsTxAudio].size(), 1u);

    Remote(p, "d", 0);
    KemClientStatisticsDialogRefresh(&dialog, &view);
    ASSERT_EQ(view.rows[KemClientStatisticsRxVideo].size(), 3u);
    EXPECT_EQ(view.rows[KemClientStatisticsRxVideo][2][1], "d") << "a new source adds a row at the end";

    // With both sides empty the view must lose its rows, and the final check covers references
    // taken in all four refreshes.
    lp.remote.clear();
    lp.local.clear();
    KemClientStatisticsDialogRefresh(&dialog, &view);
    for (auto& rows : view.rows)
        EXPECT_TRUE(rows.empty());
    ExpectReferencesDropped();
}

TEST(KemClientStatisticsLayout, MinimumSizeAndEvenSplits)
{
    // Width 1025 gives halves of 500; one pixel more leaves them at 500. Likewise heights 800 and
    // 801 both give lists of 193.
    struct Case
    {
        int width, height;
        int half, listHeight;
    } cases[] = {
        {KemClientStatisticsMinWidth, KemClientStatisticsMinHeight, 315, 91},
        {1025, 800, 500, 193},
        {1026, 801, 500, 193}, // odd pixels go to the margins
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        KemClientStatisticsLayout l;
        KemClientStatisticsLayoutFor(c.width, c.height, &l);
        EXPECT_EQ(l.bandwidth.width, c.width - 22);
        EXPECT_EQ(l.rxBandwidth.x, c.half + 2);
        EXPECT_EQ(l.txBox.width, c.half);
        EXPECT_EQ(l.rxBox.width, c.half);
        // With a half of 500 the receive box spans 514 to 1014, leaving 11 pixels to the right at
        // width 1025 and 12 at 1026.
        EXPECT_EQ(l.rxBox.x, c.half + 14);
        EXPECT_EQ(l.txBox.height, c.height - 135);
        for (int i = 0; i < 3; i++)
        {
            EXPECT_EQ(l.lists[i].height, c.listHeight);
            EXPECT_EQ(l.lists[i].width, c.half - 21);
        }
        // For a list height of 193, the second list runs from 243 to 436, the third label starts
        // at 439 and the third list at 455.
        EXPECT_EQ(l.lists[1].y, c.listHeight + 50);
        EXPECT_EQ(l.lists[2].y, 2 * c.listHeight + 69);
        EXPECT_EQ(l.labels[2].y, 2 * c.listHeight + 53);
        // List positions are relative to their box, hence the comparison with its height alone: at
        // 800 the last list ends at 648 of 665.
        EXPECT_LE(l.lists[2].y + l.lists[2].height, l.txBox.height) << "the last list stays inside its box";
    }
}
} // namespace
