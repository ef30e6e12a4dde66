// Client conference driven through its listener operations with a scripted membership: the
// state machine, the order of what the owner hears, the user-selected list for every policy
// and size, the forwarding operations, Stop against a dispatch in progress, and every
// construct and event path under a failing allocator.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <memory>
#include <thread>

#include "KemClientConferenceTestSupport.h"
#include "Os/testing/KemTestAllocator.h"

namespace
{
using namespace client_conference_test;

// Brings up the Os layer and the client conference module once for the whole test program, so the
// tests below can construct conferences without doing it themselves.
class Env : public ::testing::Environment
{
public:
    void SetUp() override
    {
        // The Os layer comes up first and is the one taken down again in TearDown. A fatal
        // assertion here keeps the tests from running on a half-initialized module.
        ASSERT_TRUE(KemOsInitialize());
        ASSERT_TRUE(KemClientConferenceInitialize());
    }
    void TearDown() override { KemOsUninitialize(); }
};
::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new Env);

// "A" -> "scip:a@x.test"; "Me" is the local endpoint.
std::string UriOf(const std::string& name)
{
    std::string lower;
    for (char ch : name)
        lower += (char)std::tolower((unsigned char)ch);
    return "scip:" + lower + "@x.test";
}
std::string Rec(const std::string& name, const std::string& sources = "")
{
    return UriOf(name) + "=" + name + (sources.empty() ? "" : ";" + sources);
}

// A conference wired to a recording owner that plays both the membership and the listener of
// callbacks. Tests feed events through the KemClientConferenceOn... functions and compare the
// lines and calls the owner recorded.
class Conference
{
public:
    // The allocator reaches the conference alone, so a test that makes allocations fail exercises
    // the conference's paths. Construction may then fail, which is why constructed must be checked
    // before c is used.
    explicit Conference(KemAllocator* a = nullptr)
    {
        // Set before construction so that the conference can tell the participant "Me" from
        // far-end ones; the self-view cases depend on it.
        owner.localUri = UriOf("Me");
        constructed = KemClientConferenceConstruct(&c, "scip:conf@x.test", &owner, &owner.base, a) != nullptr;
        if (constructed)
        {
            KemClientConferenceCallbacks cb = RecordingOwner::Callbacks();
            KemClientConferenceSetCallbacks(&c, &cb);
        }
    }
    // The destructor body runs before the members go, so the conference is destructed while its
    // owner still exists to take the last calls. A conference whose construction failed is not
    // touched.
    ~Conference()
    {
        if (constructed)
            KemClientConferenceDestruct(&c);
    }
    // Started and joined with a roster of the names given.
    void Join(const std::vector<std::string>& names, uint32_t listSize = 24)
    {
        // A failed fatal assertion returns from this helper alone; the calling test goes on.
        ASSERT_TRUE(KemClientConferenceStart(&c));
        // The join result has to precede the roster, because roster events are ignored until the
        // conference is joined.
        KemClientConferenceOnJoinResult(&c, 0);
        std::vector<std::string> recs;
        for (auto& n : names)
            recs.push_back(Rec(n));
        Records r(recs);
        KemClientConferenceOnParticipants(&c, r.get());
        KemClientConferenceSetSelectedParticipantListSize(&c, listSize);
        // Throws away the lines of the join and the first roster, so a test sees just what its own
        // steps cause. The recorded membership calls stay, and "join" still shows up in Calls().
        owner.Take();
    }
    // Plays the router's selected-participants notice. The order of the names matters: it decides
    // the slots, the first eligible name taking slot 0.
    void Select(const std::vector<std::string>& names)
    {
        std::vector<std::string> uris;
        for (auto& n : names)
            uris.push_back(UriOf(n));
        Uris u(uris);
        KemClientConferenceOnSelectedParticipants(&c, u.data(), u.size());
    }

    RecordingOwner owner;
    KemClientConference c;
    bool constructed = false;
};

TEST(KemClientConference, JoinRosterChangesAndLeaveInOrder)
{
    Conference t;
    ASSERT_TRUE(KemClientConferenceStart(&t.c));
    EXPECT_FALSE(KemClientConferenceStart(&t.c)); // not idle
    EXPECT_EQ(KemClientConferenceStarted, KemClientConferenceGetState(&t.c));
    // Roster events before the join result are ignored.
    Records early({Rec("A")});
    // Has no effect: "added A" appears below after "join 0", from the second roster, and with the
    // sources that this early record lacks.
    KemClientConferenceOnParticipants(&t.c, early.get());
    KemClientConferenceOnEvent(&t.c, 1, 2, 3, 4); // forwarded while started
    KemClientConferenceOnJoinResult(&t.c, 0);
    Records roster({Rec("A", "video/1/cam;audio/2/mic"), Rec("B")});
    KemClientConferenceOnParticipants(&t.c, roster.get());
    EXPECT_EQ((std::vector<std::string>{"event 1 2 3 4", "join 0", "added A", "source+ A/1", "source+ A/2", "added B"}),
              t.owner.Take());

    // A full roster: known participants are updated (their sources too), new ones added,
    // missing ones removed.
    Records again({Rec("A", "video/1/cam2;video/3/screen"), Rec("C")});
    // A keeps source 1, gains 3 and loses 2, and the owner hears the additions, then the removals,
    // then the updates, and last "updated A" itself. Participants missing from the roster are
    // reported after everyone who is in it.
    KemClientConferenceOnParticipants(&t.c, again.get());
    EXPECT_EQ((std::vector<std::string>{"source+ A/3", "source- A/2", "source~ A/1", "updated A", "added C",
                                        "removed B"}),
              t.owner.Take());

    // Changes: added, updated, removed; unknown URIs and known additions are ignored.
    Records added({Rec("D", "audio/9/mic"), Rec("A")});
    // C, known without sources so far, gains source 4 and is reported as updated. Zed is not in
    // the roster, and an update does not add him.
    Records updated({Rec("C", "text/4/chat"), Rec("Zed")});
    Uris removed({UriOf("A"), UriOf("Nobody")});
    // Applied as added, updated, removed, whatever the participants are. A is listed both as added
    // and as removed: the addition is ignored because A is known, and the removal then takes
    // effect.
    KemClientConferenceOnParticipantChanges(&t.c, added.get(), updated.get(), removed.get());
    EXPECT_EQ((std::vector<std::string>{"added D", "source+ D/9", "source+ C/4", "updated C", "source- A/1",
                                        "source- A/3", "removed A"}),
              t.owner.Take());

    // A successful find hands out a reference of its own, which the test must release.
    KemRemoteParticipant* found = nullptr;
    Uris d({UriOf("D")});
    ASSERT_TRUE(KemClientConferenceFindRemoteParticipant(&t.c, &found, d.data()));
    EXPECT_EQ("D", Name(found));
    KemRemoteParticipantRelease(found);
    KemVector_KemVoidPtr all;
    KemVector_KemVoidPtrConstructDefault(&all, KemAllocatorGetDefault());
    // The roster now holds C and D. The vector holds plain pointers with a reference each, so
    // destructing it would not drop them; the loop further down releases them first.
    KemClientConferenceGetRemoteParticipants(&t.c, &all);
    EXPECT_EQ(2u, KemVector_KemVoidPtrSize(&all));
    // One by index: the list's participant at that place, none past the end.
    for (uint32_t i = 0; i < 3; ++i)
    {
        // Index 2 is one past the end and must give null. Each participant returned carries a
        // reference, released here apart from those in the vector.
        KemRemoteParticipant* at = KemClientConferenceGetRemoteParticipantAt(&t.c, i);
        EXPECT_EQ(i < 2 ? all.begin[i] : nullptr, static_cast<void*>(at)) << i;
        if (at)
            KemRemoteParticipantRelease(at);
    }
    for (void** p = all.begin; p != all.end; ++p)
        KemRemoteParticipantRelease(static_cast<KemRemoteParticipant*>(*p));
    KemVector_KemVoidPtrDestruct(&all);

    // This test starts the conference by hand instead of through Join, so the list needs room
    // before C can be selected.
    KemClientConferenceSetSelectedParticipantListSize(&t.c, 2);
    // Leave: the selected participant is deselected first, then everyone removed with their
    // sources; the leave result comes later; nothing after it is accepted.
    t.Select({"C"});
    t.owner.Take();
    ASSERT_TRUE(KemClientConferenceLeave(&t.c));
    EXPECT_EQ((std::vector<std::string>{"sel C:0>24 /0", "source- C/4", "removed C", "source- D/9", "removed D"}),
              t.owner.Take());
    // The state changes to ended with this result, so the roster and the event sent after it leave
    // no line.
    KemClientConferenceOnLeaveResult(&t.c, 1);
    KemClientConferenceOnParticipants(&t.c, roster.get());
    KemClientConferenceOnEvent(&t.c, 1, 2, 3, 4);
    EXPECT_EQ((std::vector<std::string>{"leave 1"}), t.owner.Take());
    EXPECT_EQ(KemClientConferenceEnded, KemClientConferenceGetState(&t.c));
    EXPECT_FALSE(KemClientConferenceLeave(&t.c));
    // The membership was asked to join and to leave once each; the refused second leave did not
    // reach it, and no close is recorded because the conference has not been stopped.
    EXPECT_EQ((std::vector<std::string>{"join", "leave"}), t.owner.Calls());
}

TEST(KemClientConference, TerminationJoinFailureAndStartFailures)
{
    {
        Conference t;
        t.Join({"A", "B"});
        // B takes slot 0 and A slot 1, the reverse of roster order. The termination below reports
        // the deselections from the higher slot down, A then B, but removes the participants in
        // roster order.
        t.Select({"B", "A"});
        t.owner.Take();
        KemClientConferenceOnTerminated(&t.c, 2);
        EXPECT_EQ((std::vector<std::string>{"sel A:1>24 B:0>24 /0", "removed A", "removed B", "terminated 2"}),
                  t.owner.Take());
    }
    {
        Conference t;
        ASSERT_TRUE(KemClientConferenceStart(&t.c));
        // A nonzero join result is passed to the owner as it is and ends the conference, so the
        // roster that follows is ignored.
        KemClientConferenceOnJoinResult(&t.c, 3);
        Records roster({Rec("A")});
        KemClientConferenceOnParticipants(&t.c, roster.get());
        EXPECT_EQ((std::vector<std::string>{"join 3"}), t.owner.Take());
        EXPECT_EQ(KemClientConferenceEnded, KemClientConferenceGetState(&t.c));
    }
    {
        Conference t;
        // The owner yields no membership at all, so there is nothing to join and Start fails with
        // the conference already ended.
        t.owner.createOk = false;
        EXPECT_FALSE(KemClientConferenceStart(&t.c));
        EXPECT_EQ(KemClientConferenceEnded, KemClientConferenceGetState(&t.c));
    }
    {
        // A join that cannot be sent ends the conference; the handle goes with Stop.
        Conference t;
        t.owner.joinOk = false;
        EXPECT_FALSE(KemClientConferenceStart(&t.c));
        EXPECT_EQ(KemClientConferenceEnded, KemClientConferenceGetState(&t.c));
        // The handle was created although the join failed, so Stop still has to close and destroy
        // it before the owner hears "released".
        KemClientConferenceStop(&t.c);
        EXPECT_EQ((std::vector<std::string>{"join", "close", "destroyed"}), t.owner.Calls());
        EXPECT_EQ((std::vector<std::string>{"released"}), t.owner.Take());
    }
    {
        // A leave that cannot be sent ends the conference; no leave result follows.
        Conference t;
        t.owner.leaveOk = false;
        t.Join({"A"});
        EXPECT_FALSE(KemClientConferenceLeave(&t.c));
        EXPECT_EQ(KemClientConferenceEnded, KemClientConferenceGetState(&t.c));
        // The failed leave has already ended the conference, so this late result is dropped. The
        // roster was still emptied, which is why "removed A" is reported.
        KemClientConferenceOnLeaveResult(&t.c, 1);
        EXPECT_EQ((std::vector<std::string>{"removed A"}), t.owner.Take());
    }
}

TEST(KemClientConference, StartThatLosesToStopReturnsFalse)
{
    Conference t;
    // The owner's membership creation runs while another thread stops the conference.
    t.owner.create = [&](KemClientConference* c, const char*, KemCmcpMembershipListener*) {
        // Stop runs to its end inside the owner's creation callback. Start must therefore not
        // hold, during that callback, a lock that Stop needs, or this join would never return.
        std::thread stopper([c] { KemClientConferenceStop(c); });
        stopper.join();
        t.owner.create = nullptr;
        return RecordingOwner::Create(&t.owner.base, c, "", nullptr);
    };
    // Start finds on return from the callback that the conference was stopped meanwhile. It must
    // discard the new membership without joining it and report failure.
    EXPECT_FALSE(KemClientConferenceStart(&t.c));
    EXPECT_EQ(KemClientConferenceEnded, KemClientConferenceGetState(&t.c));
    EXPECT_EQ((std::vector<std::string>{"destroyed"}), t.owner.Calls()); // never joined, dropped at once
    EXPECT_EQ((std::vector<std::string>{"released"}), t.owner.Take());
}

TEST(KemClientConference, ForwardingOperations)
{
    Conference t;
    EXPECT_FALSE(KemClientConferenceRequestSource(&t.c, 1, nullptr)); // no membership yet
    t.Join({"A"});
    KemShowParameters p{};
    EXPECT_TRUE(KemClientConferenceRequestSource(&t.c, 7, &p));
    // The two ways of switching a source off differ at the membership: TurnSourceOff arrives as
    // "auto", ShutOffSource as "hide".
    EXPECT_TRUE(KemClientConferenceTurnSourceOff(&t.c, 8));
    EXPECT_TRUE(KemClientConferenceShutOffSource(&t.c, 9));
    EXPECT_TRUE(KemClientConferenceSetAudioSelection(&t.c, 3));
    EXPECT_TRUE(KemClientConferenceRequestVideo(&t.c, nullptr, nullptr, true, nullptr, 4, false));
    KemClientConferenceSetPolicyFlag(&t.c, 0);
    KemClientConferenceSetSelfViewLoopbackPolicy(&t.c, 1);
    EXPECT_EQ((std::vector<std::string>{"join", "show 7", "auto 8", "hide 9", "audio 3", "video 4", "dynamic 0",
                                        "selfview 1"}),
              t.owner.Calls());
    KemClientConferenceStop(&t.c);
    // After Stop there is no membership to forward to, so the call fails as it did before the
    // start.
    EXPECT_FALSE(KemClientConferenceSetAudioSelection(&t.c, 3));
}

// The user-selected list: each step sets the router's list (names) and expects the owner's
// selection line ("" when no selection change is reported).
struct SelectionStep
{
    // The steps of a case build on each other: each list is compared with the selection the step
    // before left behind.
    std::vector<std::string> router;
    // Each entry reads name:old>new, with 24 for not selected, and the number after the slash is
    // the new length of the list. "sel B:1>24 A:0>1 /1" would mean that B left slot 1 and A moved
    // into it.
    std::string expect;
};
struct SelectionCase
{
    const char* name;
    // Self-view policy: 0 treats the local endpoint like anyone, 1 leaves it out, 2 admits it
    // while nobody else is selected.
    uint32_t policy;
    uint32_t size;
    std::vector<SelectionStep> steps;
};

TEST(KemClientConference, UserSelectedListCases)
{
    // In the first case the list has two slots, so A and B get 0 and 1 and C is cut off. The
    // router then sends C, A: B drops out (1>24), A moves down (0>1) and C enters (24>0). Under
    // policy 2, the list Me, B leaves Me out altogether, so B gets slot 0 rather than 1.
    const std::vector<SelectionCase> cases = {
        {"policy 0, size 2",
         0,
         2,
         {{{"A", "B", "C"}, "sel A:24>0 B:24>1 /2"}, {{"C", "A"}, "sel B:1>24 A:0>1 C:24>0 /2"}}},
        {"policy 2: the local endpoint only while alone",
         2,
         2,
         {{{"Me"}, "sel Me:24>0 /1"}, {{"Me", "B"}, "sel Me:0>24 B:24>0 /1"}, {{"Me"}, "sel B:0>24 Me:24>0 /1"}}},
        {"policy 1: never the local endpoint", 1, 2, {{{"Me"}, ""}, {{"Me", "B"}, "sel B:24>0 /1"}}},
        {"policy 0: the local endpoint like anyone", 0, 2, {{{"Me", "B"}, "sel Me:24>0 B:24>1 /2"}}},
        {"size 0 selects nobody", 0, 0, {{{"A", "B"}, ""}}},
        {"unchanged list reports nothing", 0, 3, {{{"A", "B"}, "sel A:24>0 B:24>1 /2"}, {{"A", "B"}, ""}}},
        {"moves are reported before new entries, highest slot first",
         0,
         3,
         {{{"A", "B", "C"}, "sel A:24>0 B:24>1 C:24>2 /3"}, {{"D", "A", "B"}, "sel C:2>24 B:1>2 A:0>1 D:24>0 /3"}}},
        {"unknown URIs are skipped", 0, 3, {{{"Nobody", "B", "Ghost", "A"}, "sel B:24>0 A:24>1 /2"}}},
    };
    for (const SelectionCase& sc : cases)
    {
        SCOPED_TRACE(sc.name);
        Conference t;
        // Joining with a list size of 0 keeps everyone unselected until the policy and size of the
        // case are in place.
        t.Join({"A", "B", "C", "D", "Me"}, 0);
        KemClientConferenceSetSelfViewLoopbackPolicy(&t.c, sc.policy);
        KemClientConferenceSetSelectedParticipantListSize(&t.c, sc.size);
        t.owner.Take();
        for (const SelectionStep& s : sc.steps)
        {
            t.Select(s.router);
            std::vector<std::string> lines = t.owner.Take();
            // One router list gives at most one selection callback, however many participants
            // move, and none when nothing changes.
            EXPECT_EQ(s.expect.empty() ? std::vector<std::string>{} : std::vector<std::string>{s.expect}, lines);
        }
    }
}

TEST(KemClientConference, ListSizesAndThirtyUriSelection)
{
    // 30 participants, the router selects all 30: only the first 24 count.
    std::vector<std::string> names;
    for (int i = 0; i < 30; ++i)
        names.push_back("P" + std::to_string(i));
    // Runs one past the limit: sizes 24 and 25 must give the same 24 entries, as slot numbers end
    // at 23 and 24 means not selected.
    for (uint32_t size = 0; size <= 25; ++size)
    {
        SCOPED_TRACE(size);
        Conference t;
        t.Join(names, 0);
        KemClientConferenceSetSelfViewLoopbackPolicy(&t.c, 0);
        KemClientConferenceSetSelectedParticipantListSize(&t.c, size);
        t.Select(names);
        std::vector<std::string> lines = t.owner.Take();
        const uint32_t expect = std::min<uint32_t>(size, 24);
        // Leaving early also keeps the unsigned expect - 1 below from wrapping around at 0.
        if (expect == 0)
        {
            EXPECT_TRUE(lines.empty());
            continue;
        }
        ASSERT_EQ(1u, lines.size());
        std::string want = "sel";
        // For size 2 this builds "sel P0:24>0 P1:24>1 /2".
        for (uint32_t g = 0; g < expect; ++g)
            want += " P" + std::to_string(g) + ":24>" + std::to_string(g);
        EXPECT_EQ(want + " /" + std::to_string(expect), lines[0]);
        // Shrinking reports the deselections, the same size again nothing.
        KemClientConferenceSetSelectedParticipantListSize(&t.c, expect - 1);
        lines = t.owner.Take();
        ASSERT_EQ(1u, lines.size());
        // Only the last slot falls away. From 3 to 2 the line is "sel P2:2>24 /2"; from 24 to 23
        // it is "sel P23:23>24 /23", where 24 is again the mark for not selected and not a slot.
        EXPECT_EQ("sel P" + std::to_string(expect - 1) + ":" + std::to_string(expect - 1) + ">24 /" +
                      std::to_string(expect - 1),
                  lines[0]);
        KemClientConferenceSetSelectedParticipantListSize(&t.c, expect - 1);
        EXPECT_TRUE(t.owner.Take().empty());
    }
}

TEST(KemClientConference, RosterOmittingASelectedParticipantDeselectsFirst)
{
    Conference t;
    t.Join({"A", "B", "C"}, 3);
    KemClientConferenceSetSelfViewLoopbackPolicy(&t.c, 0);
    t.Select({"A", "B", "C"});
    t.owner.Take();
    Records roster({Rec("A"), Rec("C")});
    KemClientConferenceOnParticipants(&t.c, roster.get());
    // B comes first in the line because it leaves, although C held the higher slot; C then closes
    // the gap. The selection is reported before the roster changes, so the owner does not see a
    // selected participant removed.
    EXPECT_EQ((std::vector<std::string>{"sel B:1>24 C:2>1 /2", "updated A", "updated C", "removed B"}),
              t.owner.Take());
    Uris gone({UriOf("A")});
    // Null stands for an empty list of additions or updates.
    KemClientConferenceOnParticipantChanges(&t.c, nullptr, nullptr, gone.get());
    EXPECT_EQ((std::vector<std::string>{"sel A:0>24 C:1>0 /1", "removed A"}), t.owner.Take());
}

TEST(KemClientConference, StopWaitsForTheDispatchInProgressAndNothingFollows)
{
    Conference t;
    t.Join({"A", "B"}, 2);
    KemClientConferenceSetSelfViewLoopbackPolicy(&t.c, 0);
    t.owner.Take();
    std::mutex m;
    std::condition_variable cv;
    bool inside = false, release = false;
    t.owner.onSelection = [&] {
        std::unique_lock<std::mutex> g(m);
        inside = true;
        cv.notify_all();
        cv.wait(g, [&] { return release; });
    };
    // The dispatcher blocks inside its selection callback.
    std::thread dispatcher([&] { t.Select({"A"}); });
    {
        // Waiting until the callback is entered makes sure the dispatcher thread is the one
        // dispatching. Otherwise the next event could be dispatched by this thread and the test
        // would prove nothing.
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [&] { return inside; });
    }
    t.owner.onSelection = nullptr;
    // An event meanwhile is queued for the dispatching thread and returns at once.
    Records more({Rec("C")});
    KemClientConferenceOnParticipantChanges(&t.c, more.get(), nullptr, nullptr);
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        KemClientConferenceStop(&t.c);
        stopped = true;
    });
    // Stop ended the membership and now waits for the dispatch: it cannot have returned
    // while the callback is blocked; it returns once released.
    ASSERT_TRUE(t.owner.WaitForCall("close"));
    EXPECT_FALSE(stopped.load());
    {
        // The flag changes under the mutex its waiter holds when testing it, so the wake-up cannot
        // be lost between the test and the wait.
        std::lock_guard<std::mutex> g(m);
        release = true;
    }
    cv.notify_all();
    stopper.join();
    dispatcher.join();
    EXPECT_TRUE(stopped.load());
    // The queued event was never dispatched, nor anything after Stop.
    EXPECT_EQ((std::vector<std::string>{"sel A:24>0 /1", "released"}), t.owner.Take());
    KemClientConferenceOnParticipantChanges(&t.c, more.get(), nullptr, nullptr);
    KemClientConferenceOnEvent(&t.c, 1, 1, 1, 1);
    EXPECT_TRUE(t.owner.Take().empty());
}

TEST(KemClientConference, EventDuringDispatchIsDispatchedByTheDispatchingThread)
{
    Conference t;
    t.Join({"A"}, 1);
    KemClientConferenceSetSelfViewLoopbackPolicy(&t.c, 0);
    t.owner.Take();
    std::mutex m;
    std::condition_variable cv;
    bool inside = false, queued = false;
    t.owner.onSelection = [&] {
        std::unique_lock<std::mutex> g(m);
        inside = true;
        cv.notify_all();
        // Holds the dispatch open until the main thread has delivered its event, so that event
        // must arrive while a dispatch is in progress.
        cv.wait(g, [&] { return queued; });
    };
    std::thread::id dispatcherId;
    std::thread dispatcher([&] {
        // Written by the dispatcher thread and read after it was joined, so it needs no lock.
        dispatcherId = std::this_thread::get_id();
        t.Select({"A"});
    });
    {
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [&] { return inside; });
    }
    t.owner.onSelection = nullptr;
    Records more({Rec("B")});
    KemClientConferenceOnParticipantChanges(&t.c, more.get(), nullptr, nullptr);
    // Lines leaves the record in place, unlike Take, so the same selection line appears again in
    // the final comparison.
    EXPECT_EQ((std::vector<std::string>{"sel A:24>0 /1"}), t.owner.Lines()); // not yet dispatched
    {
        std::lock_guard<std::mutex> g(m);
        queued = true;
    }
    cv.notify_all();
    dispatcher.join();
    EXPECT_EQ((std::vector<std::string>{"sel A:24>0 /1", "added B"}), t.owner.Take());
    // B was delivered by the main thread but reported on the dispatcher's, which keeps callbacks
    // on one thread at a time and in the order of the events.
    EXPECT_EQ(dispatcherId, t.owner.lastCallbackThread);
}

// Every construct and event path with the N-th allocation failing: no crash, no leak, and a
// run without failure gives the full result.
TEST(KemClientConference, FailingAllocatorWalks)
{
    for (uint64_t n = 1;; ++n)
    {
        SCOPED_TRACE(n);
        // Declared outside the inner block so that it outlives the conference and can be asked
        // afterwards what was left allocated.
        KemTestAllocator a;
        a.FailAt(n);
        bool complete = false;
        {
            Conference t(a.get());
            if (t.constructed)
            {
                t.Join({"A", "B", "C"}, 2);
                // With two slots C and A are selected and B is left over. The conference remembers
                // the router's whole list: when C leaves below, A moves up to 0 and B fills slot 1
                // without a new list from the router.
                t.Select({"C", "A", "B"});
                Records ch({Rec("D", "video/1/cam;audio/2/mic")});
                Uris gone({UriOf("C")});
                KemClientConferenceOnParticipantChanges(&t.c, ch.get(), nullptr, gone.get());
                KemClientConferenceSetSelfViewLoopbackPolicy(&t.c, 1);
                KemClientConferenceLeave(&t.c);
                KemClientConferenceOnLeaveResult(&t.c, 1);
                std::vector<std::string> lines = t.owner.Take();
                // Fewer than n allocations means the failing one was never reached, so this run is
                // the undisturbed one and its lines must be complete. In earlier runs the lines
                // may fall short and are not compared.
                complete = a.Allocations() < n;
                if (complete)
                {
                    EXPECT_EQ((std::vector<std::string>{"sel C:24>0 A:24>1 /2", "sel C:0>24 A:1>0 B:24>1 /2",
                                                        "added D", "source+ D/1", "source+ D/2", "removed C",
                                                        "sel B:1>24 A:0>24 /0", "removed A", "removed B",
                                                        "source- D/1", "source- D/2", "removed D", "leave 1"}),
                              lines);
                }
            }
        }
        // Checked once the block has destructed the conference, when every block it took must be
        // back.
        EXPECT_EQ(0u, a.LiveBlocks());
        EXPECT_EQ(0u, a.BadFrees());
        if (complete)
            break;
        // Ends the walk with a failure if the number of allocations never settles below n.
        ASSERT_LT(n, 400u);
    }
    // Remote participants and sources alone.
    Records r({Rec("A", "video/1/cam;audio/2/mic;text/3/chat")});
    for (uint64_t n = 1;; ++n)
    {
        KemTestAllocator a;
        a.FailAt(n);
        // The records are built once outside the loop with another allocator, so the failures
        // counted here fall on the participant and its sources.
        KemRemoteParticipant* p = KemRemoteParticipantCreate(&r.get()->begin->uri, "A", &r.get()->begin->sources,
                                                             nullptr, a.get());
        if (p)
        {
            // A source that could not be built is left out; the participant stands.
            uint32_t built = KemVector_KemVoidPtrSize(&p->sources);
            EXPECT_LE(built, 3u);
            // The sources hold the participant, so its list must be emptied before the release
            // below, or the two would keep each other alive. With no output list each source is
            // simply released.
            KemRemoteParticipantTakeSources(p, nullptr);
            KemRemoteParticipantRelease(p);
            EXPECT_EQ(0u, a.LiveBlocks());
            // All three sources present means the failure point lies past everything that matters
            // here, which ends the walk. With fewer, the next allocation is tried.
            if (built == 3)
                break;
            continue;
        }
        // When the participant itself could not be built, the failed creation must already have
        // given back whatever it took.
        EXPECT_EQ(0u, a.LiveBlocks());
        ASSERT_LT(n, 100u);
    }
}
} // namespace
