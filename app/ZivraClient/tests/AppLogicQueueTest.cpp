// The application logic's event queue: capacity warnings, the three retries of a full queue
// and their report on the poster's thread, the dispatch by source, and a stop that gives a
// stuck worker at most 2 s (counted on the logic's own replaceable sleep).
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "Os/KemOs.h"
#include "Os/testing/KemLogCapture.h"
#include "Os/testing/KemTestAllocator.h"
#include "Os/testing/KemTestWait.h"
#include "app/AppLogic/AppLogic.h"
#include "app/Config/AppLog.h"
#include "app/ZivraClient/tests/ZivraClientTestSupport.h"

namespace
{

using zivra_client_test::OutRecorder;
using zivra_client_test::Word;

// Guards g_sleeps, which a test may read while another thread is adding to it. Both live at file
// scope because the sleep function receives a duration and nothing that could lead it back to the
// fixture.
std::mutex g_sleepLock;
// The durations asked for, in call order and in nanoseconds. The list outlives a single test, so
// SetUp has to empty it.
std::vector<KemTime> g_sleeps;

// Counts the logic's waits and lets other threads run a little instead of the real wait.
void RecordSleep(KemTime duration)
{
    {
        // The inner block ends the lock before the real sleep below. Held across it, the lock
        // would make Sleeps() and other sleeping threads wait in turn.
        std::lock_guard<std::mutex> hold(g_sleepLock);
        g_sleeps.push_back(duration);
    }
    // The real pause is 1 ms whatever was asked for, so a wait of 2 s made of 25 ms steps costs 80
    // short pauses.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Hands out a copy, so a test can compare or walk the durations without the lock while the logic
// goes on adding new ones.
std::vector<KemTime> Sleeps()
{
    std::lock_guard<std::mutex> hold(g_sleepLock);
    // The copy is made before hold is destroyed, hence still under the lock.
    return g_sleeps;
}

// Gives each test a started logic whose OUT events go to a recorder, whose memory comes from a
// counting allocator and whose waits are recorded. Several tests stop the logic themselves to read
// its final state; TearDown then stops it once more and expects success, so a repeated stop has to
// return true.
class AppLogicQueue : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed ASSERT leaves SetUp at once and the test body is skipped, yet GoogleTest still
        // runs TearDown.
        ASSERT_TRUE(KemOsInitialize());
        AppLogCategory();
        AppEventsLogCategory();
        {
            // Emptied in a block of its own: were the lock still held further down, a wait made by
            // this thread inside construct or start would try to take it again in RecordSleep and
            // hang.
            std::lock_guard<std::mutex> hold(g_sleepLock);
            g_sleeps.clear();
        }
        // Installed before the logic exists, so waits made during construct and start are recorded
        // as well. The exact comparisons in the tests therefore also demand that starting up does
        // not sleep.
        AppLogicSetSleepFunction(&RecordSleep);
        ASSERT_NE(AppLogicConstruct(&logic_, &OutRecorder::Callback, &out_, 0, nullptr, allocator_.get()), nullptr);
        ASSERT_TRUE(AppLogicStart(&logic_, "endpoint"));
        // Posting depends on this state: with 1 in its place AppLogicOnGuiEvent returns false, as
        // PostsOutsideTheStartedStateAreDropped shows. The call takes no logic, so the value is
        // shared by the whole process and has to be put back in TearDown.
        AppLogicSetClientState(3);
    }
    void TearDown() override
    {
        // Comes first because a test that failed half-way may have left the event thread held in
        // the OUT callback, where it could not follow a stop.
        out_.Release();
        // Each stop in these tests is preceded by a change to state 4.
        AppLogicSetClientState(4);
        EXPECT_TRUE(AppLogicStop(&logic_));
        AppLogicDestruct(&logic_);
        // Back to 0 so that the next test does not inherit the process-wide state.
        AppLogicSetClientState(0);
        // Taken out only after stop and destruct, so that their waits still go through the short
        // recorded sleep.
        AppLogicSetSleepFunction(nullptr);
        // Checked after the destruct, when each block the logic took must have been returned, and
        // none returned wrongly.
        EXPECT_EQ(allocator_.LiveBlocks(), 0u);
        EXPECT_EQ(allocator_.BadFrees(), 0u);
        KemOsUninitialize();
    }
    // Waits until every event queued so far was handled (the stop drops what is still queued).
    // A queue still full from a held event thread takes the marker once the thread got going.
    void Drain()
    {
        // Counted before the marker is posted. Counted afterwards, the number could already
        // include the marker's own 1100 and the wait would ask for one event too many.
        size_t before = out_.Of(1100).size();
        // OnEvent returns false while the queue is full, so the post is repeated every 10 ms. The
        // first success ends the loop, which leaves exactly one marker in the queue.
        ASSERT_TRUE(KemTestWaitUntil([&] { return OnEvent(EVENT_SOURCE_GUI, 601, nullptr, 0, &logic_); },
                                     kKemTestWaitLimit, std::chrono::milliseconds(10)));
        ASSERT_TRUE(out_.Wait(1100, before + 1));
    }
    // Holds the event thread inside the OUT callback of IN 200's end of processing.
    void HoldEventThread()
    {
        // The hold is set before the post; otherwise the event thread could be through the
        // callback before anyone asked it to stay. When WaitHeld returns, 200 is the event in
        // progress and nothing more is handled until Release, which TearDown calls at the latest.
        out_.HoldOn(1100);
        ASSERT_TRUE(AppLogicOnGuiEvent(200, nullptr, 0, &logic_));
        ASSERT_TRUE(out_.WaitHeld());
    }
    // The logic is given pointers to the allocator and the recorder. Members are destroyed in
    // reverse order, so both must stay declared before logic_ to outlive it.
    KemTestAllocator allocator_;
    OutRecorder out_;
    AppLogic logic_;
};

// Fills the queue behind a held event thread, so that each count follows from the number of posts
// and not from timing: 20 posts succeed, the last two with a warning, and the next one fails after
// its retries.
TEST_F(AppLogicQueue, NearCapacityWarnsAndTheTwentyFirstFailsAfterThreeRetries)
{
    // Event 200 has left the queue by now and is in progress, so all 20 places are free and none
    // can be freed while the posts below run.
    HoldEventThread();
    kem_test::KemLogCapture log("all");
    const uint8_t payload[3] = {1, 2, 3};
    for (uint32_t i = 1; i <= 20; ++i)
    {
        SCOPED_TRACE(i);
        ASSERT_TRUE(AppLogicOnGuiEvent(902, payload, sizeof(payload), &logic_));
        // The count is a running total: 0 up to post 18, 1 at post 19, 2 at post 20. The condition
        // also keeps the unsigned i - 18 from wrapping for small i.
        EXPECT_EQ(log.Count("queue at or near capacity"), i < 19 ? 0u : i - 18);
    }
    // A post that finds room neither sleeps nor sends the error report, even when it warns.
    EXPECT_TRUE(Sleeps().empty());
    EXPECT_TRUE(out_.Of(100).empty());

    EXPECT_FALSE(AppLogicOnGuiEvent(902, payload, sizeof(payload), &logic_));
    // Three sleeps of 10 ms between four tries, then the report on this thread.
    EXPECT_EQ(Sleeps(), std::vector<KemTime>(3, 10 * KEM_TIME_NS_PER_MS));
    // Each of the first three failed tries logs this line and sleeps; the fourth gives up with the
    // line counted next.
    EXPECT_EQ(log.Count("KemQueueTryPush() failed, queue probably full, will wait and retry"), 3u);
    EXPECT_EQ(log.Count("KemQueueTryPush() failed too many times!"), 1u);
    // The state of the queue is logged three times, once with 19 items and twice with 20. That
    // fits one dump for each capacity warning and one for the final failure; the two counts below
    // are 3 for the same reason.
    EXPECT_EQ(log.Count("queue had 19 items in it, capacity of 20 items"), 1u);
    EXPECT_EQ(log.Count("queue had 20 items in it, capacity of 20 items"), 2u);
    // The held thread is still busy with 200, while the head of the queue is a 902, so the dumps
    // must tell the event in progress from the one waiting.
    EXPECT_EQ(log.Count("Currently processing  5, event of 200"), 3u);
    EXPECT_EQ(log.Count("topmost queued event had source of EVENT_SOURCE_GUI, event of 902"), 3u);
    EXPECT_EQ(log.Count("OnEvent() returned error!"), 1u);
    // No wait is needed: the report's callback has run before the failed post returned. The hold
    // covers 1100 alone, so event 100 gets through.
    auto reports = out_.Of(100);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(Word(reports[0], 0), 86u);
    EXPECT_EQ(reports[0].bytes.size(), 276u);
    // The event thread is held at this point, so a report routed through it could not have
    // arrived; the poster has to call the callback itself.
    EXPECT_EQ(reports[0].thread, std::this_thread::get_id());

    // The twenty queued events are all handled once the thread goes on.
    out_.Release();
    // Needed before the stop, which would discard events still waiting and make the count below
    // fall short.
    Drain();
    AppLogicSetClientState(4);
    EXPECT_TRUE(AppLogicStop(&logic_));
    // 20 and not 21, because the refused post never entered the queue.
    EXPECT_EQ(log.Count("Received ZIVRA_CLIENT_IN_EVENT_SET_BACKGROUND_COLOR"), 20u);
}

// Covers two separate grounds for refusal, the client state and a stopped logic, each tested while
// the other would let the post through.
TEST_F(AppLogicQueue, PostsOutsideTheStartedStateAreDropped)
{
    // The logic itself is still running here, so the refusal of both entry points comes from the
    // client state alone.
    AppLogicSetClientState(1);
    EXPECT_FALSE(AppLogicOnGuiEvent(700, nullptr, 0, &logic_));
    EXPECT_FALSE(AppLogicOnZcapEvent(1, 2, &logic_));
    AppLogicSetClientState(3);
    AppLogicSetClientState(4);
    EXPECT_TRUE(AppLogicStop(&logic_));
    // The state goes back to the one that allows posts, so that what refuses the next post is the
    // stopped logic.
    AppLogicSetClientState(3);
    EXPECT_FALSE(AppLogicOnGuiEvent(700, nullptr, 0, &logic_)) << "a stopped logic takes nothing";
    // A full queue answers a failed post with event 100; these refusals stay silent, the two made
    // in state 1 included.
    EXPECT_TRUE(out_.Of(100).empty()) << "no report once stopped";
}

// Fakes a worker that ignores the request to stop and adds up the waits the stop spends on it.
TEST_F(AppLogicQueue, StopGivesAStuckWorkerAtMostTwoSeconds)
{
    // Only the state is set, with no loop behind it to answer, so the stop has to run into its
    // limit.
    logic_.workerLoops[1].state.store(1); // a loop that never ends
    logic_.cpuUsageLogState.store(0);
    AppLogicSetClientState(4);
    // Giving up on the worker still counts as a successful stop.
    ASSERT_TRUE(AppLogicStop(&logic_));
    std::vector<KemTime> sleeps = Sleeps();
    KemTime total = 0;
    for (KemTime t : sleeps)
    {
        // Checked for each wait since SetUp, so one made for any other purpose with a different
        // length would show here.
        EXPECT_EQ(t, 25 * KEM_TIME_NS_PER_MS);
        total += t;
    }
    // 2 s in steps of 25 ms is 80 waits. The sum is of requested durations, which makes the
    // comparison exact however busy the machine is.
    EXPECT_EQ(total, 2 * KEM_TIME_NS_PER_S);
    // The stop changes the state from 1 to 2 and leaves it there, since no loop exists to
    // acknowledge it.
    EXPECT_EQ(logic_.workerLoops[1].state.load(), 2) << "asked to stop";
    // TearDown stops the logic again; the slot is cleared so that the pretended worker is gone by
    // then.
    logic_.workerLoops[1].state.store(0);
}

// One event to post and a log line it must cause exactly once, so no two cases may share a line.
struct DispatchCase
{
    const char* name;
    uint32_t source;
    uint32_t event;
    const char* line; // a line the event thread logs
};

// Posts through OnEvent because it takes the source as an argument, whereas AppLogicOnGuiEvent
// leaves no choice of it.
TEST_F(AppLogicQueue, EventsAreDispatchedBySourceAndNumber)
{
    kem_test::KemLogCapture log("all");
    // The GUI numbers also show how ranges are told apart: 99999 is treated as public, 250001 and
    // 299999 as private, and 199999 as neither.
    const DispatchCase cases[] = {
        {"internal event", EVENT_SOURCE_INTERNAL, 14, "Received APP_INTERNALEVENT_USER_SIGNED_IN"},
        {"internal 33 consumed", EVENT_SOURCE_INTERNAL, 33, "Received APP_INTERNALEVENT_BACKGROUND_TRANSCIENT_CALL"},
        {"internal 39 unknown", EVENT_SOURCE_INTERNAL, 39, "Got an unhandled AppInternalEvent!"},
        {"GUI public", EVENT_SOURCE_GUI, 700, "Received ZIVRA_CLIENT_IN_EVENT_SETUP_CAMERA"},
        {"GUI private", EVENT_SOURCE_GUI, 250001, "Received ZIVRA_CLIENT_PRIVATE_IN_EVENT_VGA2USB"},
        {"GUI unknown public", EVENT_SOURCE_GUI, 99999, "Received unknown public in event!"},
        {"GUI unknown private", EVENT_SOURCE_GUI, 299999, "Received unknown private in event!"},
        {"GUI 199999", EVENT_SOURCE_GUI, 199999, "Received unknown event from GUI!"},
        {"unsupported", EVENT_SOURCE_GUI, 3210, "Unsupported function OnGuiStartWatch"},
        {"chat outside a call", EVENT_SOURCE_GUI, 2000, "Can't send ZIVRA_CLIENT_IN_EVENT_GROUP_CHAT, not in call."},
        {"font file", EVENT_SOURCE_GUI, 1705, "OnGuiSetFontFile: Action not required by this client platform."},
    };
    // 11 cases, the two posts below and the marker from Drain make 14 events. Even if the event
    // thread handled none of them meanwhile, the queue of 20 would neither fill up nor warn; keep
    // that in mind when adding cases.
    for (const DispatchCase& c : cases)
        ASSERT_TRUE(OnEvent(c.source, c.event, nullptr, 0, &logic_)) << c.name;
    ASSERT_TRUE(OnEvent(EVENT_SOURCE_GUI, 1804, nullptr, 0, &logic_));
    ASSERT_TRUE(OnEvent(EVENT_SOURCE_GUI, 1805, nullptr, 0, &logic_));
    Drain();
    AppLogicSetClientState(4);
    ASSERT_TRUE(AppLogicStop(&logic_));
    // The log is read after the stop, when the event thread has no more lines to add.
    for (const DispatchCase& c : cases)
        EXPECT_EQ(log.Count(c.line), 1u) << c.name;
    // The five fit 700, 3210, 2000, 1705 and the marker 601 that Drain posts. Private and unknown
    // events use other wording and do not match, but a further known public GUI case would raise
    // the number.
    EXPECT_EQ(log.Count("Received ZIVRA_CLIENT_IN_EVENT_"), 5u) << "1804 and 1805 are never logged (the fifth is UNSHARE)";
}

// Posts events that carry settings and then reads the fields of the logic they are meant to
// change.
TEST_F(AppLogicQueue, OwnInEventsChangeTheirState)
{
    const uint8_t colour[3] = {1, 2, 3};
    const uint32_t limit = 12;
    const uint32_t bandwidth[2] = {8, 1};
    ASSERT_TRUE(AppLogicOnGuiEvent(902, colour, sizeof(colour), &logic_));
    ASSERT_TRUE(AppLogicOnGuiEvent(900, &limit, sizeof(limit), &logic_));
    ASSERT_TRUE(AppLogicOnGuiEvent(1502, bandwidth, sizeof(bandwidth), &logic_));
    // The length covers the 9 characters and the terminating null, which the string comparison
    // below relies on.
    ASSERT_TRUE(AppLogicOnGuiEvent(1504, "192.0.2.7", 10, &logic_));
    ASSERT_TRUE(AppLogicOnGuiEvent(4010, nullptr, 0, &logic_));
    Drain();
    AppLogicSetClientState(4);
    // The background and the interface name are plain memory read without a lock, so the logic is
    // stopped first and no event can be writing them.
    ASSERT_TRUE(AppLogicStop(&logic_));
    // One three-byte colour has to reach both entries.
    EXPECT_EQ(memcmp(logic_.sharedMemBackground[0], colour, 3), 0);
    EXPECT_EQ(memcmp(logic_.sharedMemBackground[1], colour, 3), 0);
    EXPECT_EQ(logic_.requestedParticipantsLimit.load(), 12u);
    EXPECT_STREQ(logic_.networkInterface, "192.0.2.7");
    EXPECT_FALSE(logic_.shareEventsEnabled.load());
}

// A count of 2 keeps the pair when it is 1, 0 or 0, 1 and otherwise falls back to 0, 1, as for 2,
// 3. With any other count tried here, 0 and 3 included, the result is one monitor and two zeros,
// whatever the record's indices say.
TEST(AppLogicMonitors, PublicRecordBecomesTheRenderersPair)
{
    struct Case
    {
        // Both arrays hold the count, then the first and the second monitor.
        uint32_t in[3];
        uint32_t out[3];
    } cases[] = {
        {{2, 1, 0}, {2, 1, 0}}, {{2, 0, 1}, {2, 0, 1}}, {{2, 2, 3}, {2, 0, 1}}, {{1, 5, 6}, {1, 0, 0}},
        {{0, 1, 0}, {1, 0, 0}}, {{3, 1, 0}, {1, 0, 0}},
    };
    for (const Case& c : cases)
    {
        // Left without values on purpose of the check: the conversion has to write all three on
        // each path, also when it reports a single monitor.
        uint32_t count, first, second;
        AppLogicConvertMonitors(c.in[0], c.in[1], c.in[2], &count, &first, &second);
        EXPECT_EQ(count, c.out[0]);
        EXPECT_EQ(first, c.out[1]);
        EXPECT_EQ(second, c.out[2]);
    }
}

// Two stamps are taken between two direct readings of the clock, so the expected order is before,
// mono1, mono2, after, with no tolerance to choose.
TEST(AppLogicRawFrame, StampsComeFromTheMonotonicClock)
{
    int64_t wall1, mono1, wall2, mono2;
    timespec before, after;
    clock_gettime(CLOCK_MONOTONIC, &before);
    AppLogicRawFrameTimestamps(&wall1, &mono1);
    AppLogicRawFrameTimestamps(&wall2, &mono2);
    clock_gettime(CLOCK_MONOTONIC, &after);
    // The seconds are widened to 64 bits before the multiplication, so the nanosecond value cannot
    // overflow a narrower type.
    EXPECT_GE(mono1, (int64_t)before.tv_sec * 1000000000LL + before.tv_nsec);
    EXPECT_LE(mono2, (int64_t)after.tv_sec * 1000000000LL + after.tv_nsec);
    // Equality is allowed, as two calls in quick succession may read the same value. No order is
    // expected of wall1 and wall2, because a wall clock can be set back.
    EXPECT_LE(mono1, mono2);
    // Wall clock in 100 ns units since 1601: after the year 2020.
    EXPECT_GT(wall1, 132223104000000000LL);
}

} // namespace
