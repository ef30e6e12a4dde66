// The local participant over stand-in sessions: the call states, answering inside the
// incoming-call callback, the end reasons, the peer and its sources, generic data and
// its bounds, local sources and products.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "KemLocalParticipantTestSupport.h"
#include "Os/testing/KemLogCapture.h"
#include "Os/testing/KemTestAllocator.h"

using namespace lp_test;

namespace
{
// The allocator is declared first, so it is destroyed last, after the members that draw on it. The
// factory must follow it because its initialiser calls alloc.get(). The recorder goes into the
// participant as the pointer its callbacks get back, so rec has to live until the participant is
// destructed.
struct Fixture
{
    KemTestAllocator alloc;
    SessionFactory factory{alloc.get()};
    Recorder rec;
    KemLocalParticipant lp;
    KemUri self, target;
    // True while the participant still has to be destructed. A test that destructs it by hand
    // clears this, or the destructor below would do it a second time.
    bool built = false;

    Fixture()
    {
        KemUriConstructCStr(&self, "scip:me@127.0.0.1:5070;transport=UDP", alloc.get());
        KemUriConstructCStr(&target, "scip:far@127.0.0.1:5060;transport=UDP", alloc.get());
        KemLocalParticipantSignaling sig = factory.signaling();
        // Preset to a value other than 0, so the check after construction shows that the
        // constructor really wrote the status.
        uint32_t status = 99;
        built = KemLocalParticipantConstruct(&lp, "Me", &sig, &self, nullptr, &rec, alloc.get(), &status) != nullptr;
        EXPECT_EQ(status, 0u);
        KemLocalParticipantCallbacks cb = Recorder::Table();
        KemLocalParticipantSetCallbacks(&lp, &cb);
    }
    // The order matters: the participant goes first because it may still hold a call on a session
    // from the factory. The factory is emptied by hand, since its own destructor would run after
    // this body and so after the block count. That count makes each test using the fixture a leak
    // check as well: a session reference a test forgets to release can show up here.
    ~Fixture()
    {
        if (built)
            KemLocalParticipantDestruct(&lp);
        factory.reset();
        KemUriDestruct(&self);
        KemUriDestruct(&target);
        EXPECT_EQ(alloc.LiveBlocks(), 0u);
    }
    // Places a call and has the far end accept it; the session (one reference) or null.
    FakeSession* Connect()
    {
        if (KemLocalParticipantJoin(&lp, &target) != 0)
            return nullptr;
        FakeSession* s = factory.last();
        // Join alone leaves the call unconnected; this notice, passed in by hand, is what
        // completes it. A test that needs the time before acceptance calls Join itself. The caller
        // has to release the returned session.
        s->deliver([&] { KemLocalParticipantOnEstablished(&lp, &s->handle); });
        return s;
    }
    uint32_t State() { return KemLocalParticipantGetState(&lp); }
};

// An incoming session offered to the participant the way the session host does.
int Offer(Fixture& f, FakeSession* s, uint8_t focus = 0)
{
    // The tests below rely on three results: 0 when the call is left waiting or was answered, 1
    // when it was rejected inside the callback, and 2 when the participant is already in a call.
    return KemLocalParticipantOnInitiated(&f.lp, &s->handle, focus, nullptr);
}
} // namespace

TEST(KemLocalParticipant, StateNamesAndEndReasons)
{
    EXPECT_STREQ(KemLocalParticipantStateName(3), "DELAYANSWER");
    // A number without a state name gives a printable string, not null.
    EXPECT_STREQ(KemLocalParticipantStateName(8), "?");
    // Pairs of session reason and expected end reason. The mapping is many to one: a rejected and
    // an expired session both give 4, while connection failure, no response and busy share 9.
    const uint32_t byReason[][2] = {{KemScipSessionReasonProtocolViolation, 1}, {KemScipSessionReasonUnauthorized, 2},
                                    {KemScipSessionReasonMiscRemoteError, 2},   {KemScipSessionReasonRemoteTerminated, 3},
                                    {KemScipSessionReasonRemoteRejected, 4},    {KemScipSessionReasonSessionExpired, 4},
                                    {KemScipSessionReasonMiscLocalError, 5},    {KemScipSessionReasonConnectionFailure, 9},
                                    {KemScipSessionReasonNoResponse, 9},        {KemScipSessionReasonRemoteBusy, 9}};
    for (auto& r : byReason)
        EXPECT_EQ(KemLocalParticipantEndReasonOfTermination(r[0]), r[1]) << r[0];
    // Pairs of join result and end reason. These numbers differ from the session reasons above, so
    // the two functions cannot stand in for each other: join result 3 gives 4, while 2 and 7 both
    // give 9.
    const uint32_t byJoin[][2] = {{1, 2}, {3, 4}, {4, 6}, {5, 7}, {2, 9}, {7, 9}};
    for (auto& r : byJoin)
        EXPECT_EQ(KemLocalParticipantEndReasonOfJoinResult(r[0]), r[1]) << r[0];
}

TEST(KemLocalParticipant, OutgoingCallConnectsFollowsThePeerAndLeaves)
{
    Fixture f;
    ASSERT_TRUE(f.built);
    // This has to be set before Connect, which joins and delivers the acceptance in one go and
    // leaves no gap in which to add sources or ids.
    f.factory.prepare = [](FakeSession* s) {
        s->AddRemoteSource(1, KemMediaTypeVideo);
        s->AddRemoteSource(3, KemMediaTypeAudio);
        s->AdvertiseDataId("Camera");
    };
    FakeSession* s = f.Connect();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(f.State(), (uint32_t)KemLocalParticipantConnected);
    // Join while not idle changes nothing.
    EXPECT_EQ(KemLocalParticipantJoin(&f.lp, &f.target), 1u);
    EXPECT_EQ(f.rec.connected, 1);
    EXPECT_EQ(f.rec.joined, 1);
    EXPECT_EQ(f.rec.added, 2);
    // The peer comes back with a reference for the caller, released below. Without that release
    // the block count at the end of the test would be off.
    KemRemoteParticipant* peer = KemLocalParticipantGetPeer(&f.lp);
    ASSERT_NE(peer, nullptr);
    EXPECT_STREQ(KemRemoteParticipantGetDisplayName(peer), "Far End");
    KemRemoteParticipantRelease(peer);
    EXPECT_TRUE(KemLocalParticipantPeerAcceptsDataId(&f.lp, "Camera"));

    // The far end drops one source and renames the other.
    KemVector_KemMediaSourceErase(&s->remote.sources, s->remote.sources.begin + 1);
    // Source 3 was erased and source 1 stays, so one notice yields one removal and one change. The
    // removed source is destroyed at once because the test holds no reference to it.
    s->deliver([&] { KemLocalParticipantOnRemoteUpdated(&f.lp, &s->handle, true); });
    EXPECT_EQ(f.rec.removed, 1);
    EXPECT_EQ(f.rec.changed, 1);
    EXPECT_EQ(f.rec.destroyed, 1);

    // Leave: the session is terminated; the call ends when the termination completes.
    EXPECT_TRUE(KemLocalParticipantLeave(&f.lp));
    // The second call finds the participant already disconnecting and returns false, and the
    // terminate count stays at 1.
    EXPECT_FALSE(KemLocalParticipantLeave(&f.lp));
    EXPECT_EQ(s->terminates(), 1);
    EXPECT_EQ(f.State(), (uint32_t)KemLocalParticipantDisconnecting);
    // A far-end termination now is ignored.
    s->deliver([&] { KemLocalParticipantOnTerminated(&f.lp, &s->handle, KemScipSessionReasonRemoteTerminated); });
    // This completion, not Leave itself, brings the participant back to idle and reports the end.
    s->deliver([&] { KemLocalParticipantOnTerminateCompleted(&f.lp, &s->handle); });
    EXPECT_EQ(f.State(), (uint32_t)KemLocalParticipantIdle);
    ASSERT_EQ(f.rec.ended.size(), 1u);
    // The reason is 0, for a local leave. Had the far end's termination been taken in while
    // disconnecting, this would be 3.
    EXPECT_EQ(f.rec.ended[0], 0u);
    EXPECT_EQ(f.rec.left, 1);
    // One source went with the update above, the other with the end of the call.
    EXPECT_EQ(f.rec.destroyed, 2);
    EXPECT_EQ(KemLocalParticipantGetPeer(&f.lp), nullptr);
    KemScipSessionRelease(&s->handle);
}

TEST(KemLocalParticipant, FarEndTerminationEndsWithItsReason)
{
    Fixture f;
    FakeSession* s = f.Connect();
    ASSERT_NE(s, nullptr);
    s->deliver([&] { KemLocalParticipantOnTerminated(&f.lp, &s->handle, KemScipSessionReasonRemoteTerminated); });
    // No completion is awaited here: the far end has already ended the session, so the participant
    // goes straight to idle.
    EXPECT_EQ(f.State(), (uint32_t)KemLocalParticipantIdle);
    ASSERT_EQ(f.rec.ended.size(), 1u);
    EXPECT_EQ(f.rec.ended[0], 3u);
    EXPECT_EQ(s->terminates(), 0); // nothing left to terminate
    KemScipSessionRelease(&s->handle);
}

TEST(KemLocalParticipant, FailedJoinsReturnToIdleSilently)
{
    Fixture f;
    f.factory.fail = true;
    EXPECT_EQ(KemLocalParticipantJoin(&f.lp, &f.target), 2u);
    // A join that fails at the factory must leave the participant ready for another, which the
    // next Join needs.
    EXPECT_EQ(f.State(), (uint32_t)KemLocalParticipantIdle);
    f.factory.fail = false;
    // A join that is never answered and is left before the far end accepts.
    ASSERT_EQ(KemLocalParticipantJoin(&f.lp, &f.target), 0u);
    FakeSession* s = f.factory.last();
    s->terminateFails = true; // the session cannot even send its terminate
    // With no terminate sent, no completion can follow. Leave must therefore finish the call
    // itself, or the participant would stay in the disconnecting state for good.
    EXPECT_TRUE(KemLocalParticipantLeave(&f.lp));
    EXPECT_EQ(f.State(), (uint32_t)KemLocalParticipantIdle);
    // The single entry comes from the Leave; the failed join before it reported nothing.
    ASSERT_EQ(f.rec.ended.size(), 1u);
    EXPECT_EQ(f.rec.ended[0], 0u);
    EXPECT_EQ(f.rec.connected, 0);
    KemScipSessionRelease(&s->handle);
    EXPECT_TRUE(f.rec.ended.size() == 1);

    // Memory runs out storing the called conference's name: no call, rather than one that
    // joins the last call's conference.
    KemUri other;
    ASSERT_TRUE(KemUriConstructCStr(&other, "scip:a-conference-with-a-longer-name@127.0.0.1:5060;transport=UDP",
                                    f.alloc.get()));
    // Armed after the URI is built, so the failure hits Join and not the setup above.
    f.alloc.FailAt(1);
    EXPECT_EQ(KemLocalParticipantJoin(&f.lp, &other), 2u);
    EXPECT_EQ(f.State(), (uint32_t)KemLocalParticipantIdle);
    // The stored id must be empty after the failure, with nothing left over from the earlier call.
    EXPECT_STREQ(KemStringGetCStr(&f.lp.conferenceId), "");
    EXPECT_EQ(f.rec.ended.size(), 1u);
    KemUriDestruct(&other);
}

TEST(KemLocalParticipant, AnswerInsideTheIncomingCallWaitsForTheCapabilities)
{
    Fixture f;
    // For an incoming call the test creates the session itself and holds a reference to it, which
    // it releases at the end.
    FakeSession* s = new FakeSession(f.alloc.get());
    s->AdvertiseDataId("Camera");
    s->AddRemoteSource(2, KemMediaTypeVideo);
    std::vector<uint32_t> states;
    bool answered = false;
    f.rec.onIncoming = [&](KemLocalParticipant* lp, const KemLocalParticipantCallOffer* o) {
        EXPECT_STREQ(KemStringGetCStr(&o->callerName), "Far End");
        // Answer succeeds here but is put off: the state read next is DELAYANSWER. The accept goes
        // out once the callback has returned and the far end's capabilities are applied.
        answered = KemLocalParticipantAnswer(lp, o);
        states.push_back(KemLocalParticipantGetState(lp));
        // Capabilities are not yet applied: the far end's ids are still unknown.
        EXPECT_FALSE(KemLocalParticipantPeerAcceptsDataId(lp, "Camera"));
    };
    EXPECT_EQ(Offer(f, s), 0);
    EXPECT_TRUE(answered);
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0], (uint32_t)KemLocalParticipantDelayAnswer);
    // Offer returns after the delayed answer has been carried out, so the participant is connected
    // without any further notice.
    EXPECT_EQ(f.State(), (uint32_t)KemLocalParticipantConnected);
    EXPECT_TRUE(KemLocalParticipantPeerAcceptsDataId(&f.lp, "Camera"));
    EXPECT_EQ(s->accepts(), 1);
    EXPECT_GE(s->capabilityPushes(), 1);
    EXPECT_EQ(f.rec.added, 1);
    // A second offer while busy is refused.
    FakeSession* other = new FakeSession(f.alloc.get());
    // The refusal leaves the running call alone: the Leave below still succeeds. The participant
    // keeps no hold on the refused session, so the test's release is the last thing owed for it.
    EXPECT_EQ(Offer(f, other), 2);
    KemScipSessionRelease(&other->handle);
    EXPECT_TRUE(KemLocalParticipantLeave(&f.lp));
    s->deliver([&] { KemLocalParticipantOnTerminateCompleted(&f.lp, &s->handle); });
    EXPECT_EQ(f.State(), (uint32_t)KemLocalParticipantIdle);
    KemScipSessionRelease(&s->handle);
}

TEST(KemLocalParticipant, AnswerAfterTheCallbackAndRejectInsideIt)
{
    Fixture f;
    FakeSession* s = new FakeSession(f.alloc.get());
    // Filled with just the session pointer. That is enough for Answer below, which goes by the
    // offer's session.
    KemLocalParticipantCallOffer copy{};
    bool keep = true;
    f.rec.onIncoming = [&](KemLocalParticipant* lp, const KemLocalParticipantCallOffer* o) {
        if (keep)
        {
            copy.session = o->session;
            // The copied pointer is used after the callback has returned, so it gets a reference
            // of its own, given back after the answer.
            KemScipSessionAddReference(o->session);
        }
        else
            KemLocalParticipantReject(lp);
    };
    EXPECT_EQ(Offer(f, s), 0);
    EXPECT_EQ(f.State(), (uint32_t)KemLocalParticipantWaitLocalAnswer);
    KemLocalParticipantCallOffer stranger{};
    FakeSession* x = new FakeSession(f.alloc.get());
    stranger.session = &x->handle;
    // An offer naming another session is turned down, and the waiting call survives it: the right
    // offer is still accepted on the next line.
    EXPECT_FALSE(KemLocalParticipantAnswer(&f.lp, &stranger));
    EXPECT_TRUE(KemLocalParticipantAnswer(&f.lp, &copy));
    EXPECT_EQ(f.State(), (uint32_t)KemLocalParticipantConnected);
    KemScipSessionRelease(copy.session);
    KemScipSessionRelease(&x->handle);
    s->deliver([&] { KemLocalParticipantOnTerminated(&f.lp, &s->handle, KemScipSessionReasonRemoteRejected); });
    EXPECT_EQ(f.rec.ended.back(), 4u);
    KemScipSessionRelease(&s->handle);

    // Rejected inside the callback: refused, no end reported.
    keep = false;
    FakeSession* r = new FakeSession(f.alloc.get());
    size_t endedBefore = f.rec.ended.size();
    // The result 1 tells a rejection by the application from the 2 given when busy. The
    // participant is idle again by the time Offer returns.
    EXPECT_EQ(Offer(f, r), 1);
    EXPECT_EQ(f.State(), (uint32_t)KemLocalParticipantIdle);
    EXPECT_EQ(f.rec.ended.size(), endedBefore);
    KemScipSessionRelease(&r->handle);
}

namespace
{
// The user data pointer picks the instance, so two of these under one function show which
// registration got the data.
struct Received
{
    std::vector<std::string> bodies;
    static bool On(const char*, const char* body, uint32_t length, void* ud, KemLocalParticipant*)
    {
        // The length sets the extent of the body, not a terminating zero.
        static_cast<Received*>(ud)->bodies.push_back(std::string(body, length));
        return true;
    }
};
} // namespace

TEST(KemLocalParticipant, GenericDataNeedsTheFarEndsIdAndStaysBounded)
{
    Fixture f;
    Received first, second;
    ASSERT_TRUE(KemLocalParticipantRegisterGenericDataCallback(&f.lp, "Camera", Received::On, &first));
    // Registering the same id again succeeds and replaces the first handler instead of adding a
    // second one.
    ASSERT_TRUE(KemLocalParticipantRegisterGenericDataCallback(&f.lp, "Camera", Received::On, &second));
    ASSERT_TRUE(KemLocalParticipantRegisterGenericDataCallback(&f.lp, "ConfMsg", nullptr, nullptr));
    // One character over the limit, the shortest id that must be refused.
    std::string longId(KEM_LOCAL_PARTICIPANT_MAX_DATA_ID + 1, 'x');
    EXPECT_FALSE(KemLocalParticipantRegisterGenericDataCallback(&f.lp, longId.c_str(), Received::On, &first));
    EXPECT_FALSE(KemLocalParticipantRegisterGenericDataCallback(&f.lp, "", Received::On, &first));

    EXPECT_EQ(KemLocalParticipantSendGenericData(&f.lp, "Camera", "x", 1), 2u); // no call
    f.factory.prepare = [&](FakeSession* s) {
        // Thousands of ids, some too long: bounded, and "Camera" comes late.
        for (int i = 0; i < 2000; ++i)
            s->AdvertiseDataId(("id" + std::to_string(i)).c_str());
        s->AdvertiseDataId(longId.c_str());
        for (int i = 0; i < 3000; ++i)
            s->AddRemoteSource(2 * i + 1, i % 7); // unknown types among them
    };
    FakeSession* s = f.Connect();
    ASSERT_NE(s, nullptr);
    // The ids we registered are advertised with every push.
    auto ids = s->pushedDataIds();
    // Three registrations but two ids: "Camera" was registered twice and counts once, and
    // "ConfMsg" is advertised although it has no function.
    EXPECT_EQ(ids.size(), 2u);
    // The result 1 means the far end has not advertised the id, as against 2 without a call.
    EXPECT_EQ(KemLocalParticipantSendGenericData(&f.lp, "Camera", "pan", 3), 1u);
    EXPECT_FALSE(KemLocalParticipantPeerAcceptsDataId(&f.lp, longId.c_str()));
    // 3000 sources were offered, with odd ids from 1 to 5999. The participant may take fewer, but
    // it must stay within its limit and still take some.
    EXPECT_LE(f.rec.added, (int)KEM_LOCAL_PARTICIPANT_MAX_REMOTE_SOURCES);
    EXPECT_GT(f.rec.added, 0);

    FakeSession* fresh = new FakeSession(f.alloc.get());
    (void)fresh;
    KemScipSessionRelease(&fresh->handle);
    // Received data goes to the latest handler only; unknown ids are refused.
    EXPECT_TRUE(KemLocalParticipantOnGenericData(&f.lp, &s->handle, "Camera", "tilt", 4));
    EXPECT_TRUE(first.bodies.empty());
    ASSERT_EQ(second.bodies.size(), 1u);
    // The data arrives although the far end did not advertise "Camera": receiving depends on our
    // own registration, sending on the peer's ids.
    EXPECT_EQ(second.bodies[0], "tilt");
    EXPECT_TRUE(KemLocalParticipantOnGenericData(&f.lp, &s->handle, "ConfMsg", "m", 1)); // no function: handled
    EXPECT_FALSE(KemLocalParticipantOnGenericData(&f.lp, &s->handle, "Other", "m", 1));
    EXPECT_FALSE(KemLocalParticipantOnGenericData(&f.lp, &s->handle, longId.c_str(), "m", 1));
    std::string huge(KEM_LOCAL_PARTICIPANT_MAX_GENERIC_BODY + 1, 'b');
    EXPECT_FALSE(KemLocalParticipantOnGenericData(&f.lp, &s->handle, "Camera", huge.c_str(), (uint32_t)huge.size()));
    // The result is 3 and not 1, although the peer does not accept "Camera": the size is checked
    // before the id.
    EXPECT_EQ(KemLocalParticipantSendGenericData(&f.lp, "Camera", huge.c_str(), (uint32_t)huge.size()), 3u);
    // The oversized body was refused before it reached the handler.
    EXPECT_EQ(second.bodies.size(), 1u);

    // The call is still up. The test gives back its own reference, and the fixture ends the call
    // when it destructs the participant.
    KemScipSessionRelease(&s->handle);
}

TEST(KemLocalParticipant, SendsOnceTheFarEndAdvertisedTheId)
{
    Fixture f;
    FakeSession* s = f.Connect();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(KemLocalParticipantSendGenericData(&f.lp, "Camera", "pan", 3), 1u);
    s->AdvertiseDataId("Camera");
    // The id is put on the session first and the notice follows, so the participant finds it when
    // it looks at the far end again.
    s->deliver([&] { KemLocalParticipantOnRemoteUpdated(&f.lp, &s->handle, false); });
    EXPECT_EQ(KemLocalParticipantSendGenericData(&f.lp, "Camera", "pan", 3), 0u);
    auto sent = s->sent();
    // The send refused earlier was dropped, not queued; otherwise there would be two entries now.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, "Camera");
    EXPECT_EQ(sent[0].second, "pan");
    KemScipSessionRelease(&s->handle);
}

TEST(KemLocalParticipant, LocalSourcesTakeIdsByTwosAndProductsArePlainTokens)
{
    Fixture f;
    KemLocalSource* a = nullptr;
    KemLocalSource* b = nullptr;
    KemLocalSourceConstruct(&a, KemMediaTypeVideo, "cam", nullptr, &f.lp, f.alloc.get());
    KemLocalSourceConstruct(&b, KemMediaTypeAudio, "mic", nullptr, &f.lp, f.alloc.get());
    ASSERT_EQ(KemLocalParticipantAddLocalSource(&f.lp, a), 0u);
    ASSERT_EQ(KemLocalParticipantAddLocalSource(&f.lp, b), 0u);
    // A source takes two consecutive ids: the first gets 1 and 2, the second 3 and 4. The next
    // would start at 5, which is why looking up 5 fails below.
    EXPECT_EQ(a->description.id, 1u);
    EXPECT_EQ(a->description.secondaryId, 2u);
    EXPECT_EQ(b->description.id, 3u);
    EXPECT_EQ(b->description.secondaryId, 4u);
    KemLocalSource* found = nullptr;
    ASSERT_TRUE(KemLocalParticipantFindLocalSource(&f.lp, 3, &found));
    EXPECT_EQ(found, b);
    // A successful lookup hands out a reference, which has to be returned.
    KemLocalSourceImplRemoveReference(found);
    EXPECT_FALSE(KemLocalParticipantFindLocalSource(&f.lp, 5, &found));

    uint32_t shown = 0, w = 0;
    KemLocalParticipantCallbacks cb = Recorder::Table();
    // The callback is a plain function pointer, so its lambda cannot capture. These statics let it
    // reach the locals, and the user data pointer is already taken by the recorder.
    static uint32_t* s_shown;
    static uint32_t* s_w;
    s_shown = &shown;
    s_w = &w;
    cb.localSourceShown = [](KemLocalParticipant*, KemLocalSource*, uint32_t width, uint32_t, uint32_t, void*) {
        ++*s_shown;
        *s_w = width;
    };
    KemLocalParticipantSetCallbacks(&f.lp, &cb);
    KemLocalParticipantOnShowSource(&f.lp, nullptr, 1, nullptr);
    EXPECT_EQ(shown, 1u);
    // With no show parameters given, the width is reported as the largest 32-bit value instead of
    // 0.
    EXPECT_EQ(w, 0xFFFFFFFFu);
    KemLocalParticipantOnShowSource(&f.lp, nullptr, 9, nullptr); // no such source
    EXPECT_EQ(shown, 1u);

    EXPECT_TRUE(KemLocalParticipantAddProduct(&f.lp, "Plugin_x", "1.0-beta"));
    EXPECT_FALSE(KemLocalParticipantAddProduct(&f.lp, "with blank", "1"));
    EXPECT_FALSE(KemLocalParticipantAddProduct(&f.lp, "a/b", "1"));
    // One product was accepted and two were refused, so the other entry was in the list before
    // this test added anything.
    EXPECT_EQ(KemVector_KemPair_KemString__KemStringSize(&f.lp.products), 2u);

    // Source b stays registered, leaving the participant's destruction to let go of it. The two
    // releases below return the test's own references.
    KemLocalParticipantRemoveLocalSource(&f.lp, a);
    KemLocalSourceImplRemoveReference(a);
    KemLocalSourceImplRemoveReference(b);
}

TEST(KemLocalParticipant, DestructionWhileConnectedEndsTheCallWithReasonZero)
{
    // Declared outside the block because the recorder goes away with the fixture.
    std::vector<uint32_t> ended;
    int destroyed = 0;
    {
        Fixture f;
        f.factory.prepare = [](FakeSession* s) { s->AddRemoteSource(1, KemMediaTypeVideo); };
        FakeSession* s = f.Connect();
        ASSERT_NE(s, nullptr);
        // No completion of the termination is delivered, so the end and the destroyed source must
        // be reported before this returns. The test's reference keeps the session valid for the
        // terminate check.
        KemLocalParticipantDestruct(&f.lp);
        f.built = false;
        ended = f.rec.ended;
        destroyed = f.rec.destroyed;
        EXPECT_EQ(s->terminates(), 1);
        KemScipSessionRelease(&s->handle);
    }
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0], 0u);
    EXPECT_EQ(destroyed, 1);
}

TEST(KemLocalParticipant, RequestsAboutThePeersSourcesGoToTheSession)
{
    Fixture f;
    f.factory.prepare = [](FakeSession* s) { s->AddRemoteSource(7, KemMediaTypeVideo); };
    KemRemoteSource* kept = nullptr;
    FakeSession* s = f.Connect();
    ASSERT_NE(s, nullptr);
    KemRemoteParticipant* peer = KemLocalParticipantGetPeer(&f.lp);
    ASSERT_NE(peer, nullptr);
    KemRemoteParticipant* byUri = KemLocalParticipantGetRemoteParticipantByUri(&f.lp, &peer->uri);
    EXPECT_EQ(byUri, peer);
    // The lookup returned the same object with a further reference, so it is released separately
    // from the one GetPeer gave.
    KemRemoteParticipantRelease(byUri);
    EXPECT_EQ(KemLocalParticipantGetRemoteParticipantByUri(&f.lp, &f.self), nullptr);
    ASSERT_EQ(KemVector_KemVoidPtrSize(&peer->sources), 1u);
    kept = static_cast<KemRemoteSource*>(*KemVector_KemVoidPtrAt(&peer->sources, 0));
    // This reference lets the source outlive the call and the peer's list, as the checks at the
    // end need.
    KemRemoteSourceAddReference(kept);
    KemShowParameters p{};
    EXPECT_TRUE(KemLocalParticipantRequestRemoteSource(&f.lp, kept, &p));
    EXPECT_TRUE(KemLocalParticipantReleaseRemoteSource(&f.lp, kept));
    EXPECT_FALSE(KemLocalParticipantHideRemoteSource(&f.lp, kept)); // conference members only
    // Releasing the source is what sends "hide 7"; the refused hide request added nothing.
    EXPECT_EQ(s->requests(), (std::vector<std::string>{"show 7", "hide 7"}));
    KemRemoteParticipantRelease(peer);
    // After the call nothing is sent for it.
    s->deliver([&] { KemLocalParticipantOnTerminated(&f.lp, &s->handle, KemScipSessionReasonRemoteTerminated); });
    EXPECT_FALSE(KemLocalParticipantRequestRemoteSource(&f.lp, kept, &p));
    EXPECT_EQ(s->requests().size(), 2u);
    // The renderer's reference is the last: its drop is reported once.
    int before = f.rec.destroyed;
    KemRemoteSourceRelease(kept);
    EXPECT_EQ(f.rec.destroyed, before + 1);
    KemScipSessionRelease(&s->handle);
}
