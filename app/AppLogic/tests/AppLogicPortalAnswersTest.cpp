// kem: own-translation-unit (the portal records name a field "Status", which X11 headers of the media drivers define as a macro)
// The portal's answers as the request threads hand them to the application logic, turned
// into the GUI's OUT events: the portal services (OUT 3000) and a moderator's conference
// control (OUT 2855, 2856). Answers are made here byte for byte; the same paths run against
// the portal peer in the client library's sign-in tests.
#include <gtest/gtest.h>

#include <cstring>

#include "AppLogicDevicesTesting.h"
#include "Os/KemOs.h"
#include "app/AppLogic/AppLogicOwnRoom.h"
#include "app/AppLogic/AppLogicSignInInternal.h"
#include "app/PortalRequest/ZivraClientSoapPayloads.h"

using app_devices_test::OutRecorder;

namespace
{

uint32_t Word(const std::vector<uint8_t>& bytes, size_t index)
{
    uint32_t w = 0;
    if ((index + 1) * 4 <= bytes.size())
        memcpy(&w, bytes.data() + index * 4, 4);
    return w;
}

// A logic that is built but not started: the answers only send OUT events.
class AppLogicPortalAnswers : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(KemOsInitialize());
        ASSERT_NE(AppLogicConstruct(&logic_, &OutRecorder::Callback, &out_, 0, nullptr, KemAllocatorGetDefault()),
                  nullptr);
    }
    void TearDown() override
    {
        AppLogicDestruct(&logic_);
        KemOsUninitialize();
    }
    AppLogic logic_{};
    OutRecorder out_;
};

// The answers the request layer hands back, as OUT 3000 (request thread): a join's second
// word, a conference identifier's text, a response of a type no service makes.
TEST_F(AppLogicPortalAnswers, PortalServicesOfEveryKind)
{
    AppLogic* logic = &logic_;
    ZivraClientSoapJoinPayload join{};
    join.head = {5, 0, 200, 61};
    join.result = 1000;
    join.faultKind = 7;
    ZivraClientSoapConferenceIdPayload id{};
    id.head = {52, 0, 200, 62};
    id.result = 1000;
    snprintf(id.conferenceId, sizeof(id.conferenceId), "conf-77");
    ZivraClientSoapResultPayload direct{{18, 3, 404, 63}, 1003};
    ZivraClientSoapResultPayload other{{29, 0, 200, 64}, 1000};
    const struct
    {
        const void* payload;
        uint32_t size;
        int32_t service, result, http, id, serviceResult, joinWord;
        const char* conferenceId;
    } cases[] = {
        {&join, sizeof(join), ZIVRA_CLIENT_SERVICE_JOIN_CONFERENCE, 0, 200, 61, 1000, 7, ""},
        {&id, sizeof(id), ZIVRA_CLIENT_SERVICE_GET_CONFERENCE_ID, 0, 200, 62, 1000, 0, "conf-77"},
        {&direct, sizeof(direct), ZIVRA_CLIENT_SERVICE_TYPE_DIRECT_CALL, 1003, 404, 63, 0, 0, ""},
        {&other, sizeof(other), 0, 0, 200, 64, 0, 0, ""},
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.id);
        out_.Clear();
        applogic_account::AppLogicPortalServiceResponse(logic, ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ZCSOAP, k.payload, k.size);
        const auto all = out_.Of(ZIVRA_CLIENT_OUT_EVENT_PORTAL_SERVICE);
        ASSERT_EQ(all.size(), 1u);
        auto* a = reinterpret_cast<const ZivraClientOutEventPortalService*>(all[0].bytes.data());
        EXPECT_EQ(a->service, k.service);
        EXPECT_EQ(a->result, k.result);
        EXPECT_EQ(a->httpStatus, k.http);
        EXPECT_EQ(a->requestId, k.id);
        EXPECT_EQ(a->serviceResult, k.serviceResult);
        EXPECT_EQ(a->joinWord, k.joinWord);
        EXPECT_STREQ(a->conferenceId, k.conferenceId);
    }
    // A short answer or another event sends nothing.
    out_.Clear();
    applogic_account::AppLogicPortalServiceResponse(logic, ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ZCSOAP, &join, 8);
    applogic_account::AppLogicPortalServiceResponse(logic, 2300, &join, sizeof(join));
    EXPECT_TRUE(out_.Of(ZIVRA_CLIENT_OUT_EVENT_PORTAL_SERVICE).empty());
}

// The portal's answers of a moderator's conference control: the command each request type
// stands for (the switches by their flag), the result (the switches' from 20), OUT 2856 for
// one participant, 1001 for a type that is no control.
TEST_F(AppLogicPortalAnswers, ConferenceControl)
{
    AppLogic* logic = &logic_;
    const struct
    {
        int32_t type;
        uint8_t flag;
        uint32_t event, command, result;
    } cases[] = {
        {76, 0, 2855, 1, 1000}, {77, 1, 2855, 2, 1000}, {77, 0, 2855, 3, 1000}, {78, 0, 2855, 4, 1000},
        {79, 1, 2855, 5, 1000}, {79, 0, 2855, 6, 1000}, {80, 0, 2855, 7, 1000}, {83, 0, 2855, 8, 1000},
        {85, 0, 2855, 9, 1000}, {82, 0, 2856, 8, 1000}, {84, 0, 2856, 9, 1000}, {29, 0, 2855, 0, 1001},
    };
    uint32_t id = 500;
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.type);
        out_.Clear();
        // A switch's answer: its flag byte at 16, the result at 20; any other: the result at 16.
        const bool flagged = k.type == 77 || k.type == 79;
        uint8_t answer[sizeof(ZivraClientSoapSwitchPayload)] = {};
        const ZivraClientSoapPayloadHead head{k.type, 0, 200, ++id};
        memcpy(answer, &head, sizeof(head));
        answer[16] = k.flag;
        memcpy(answer + (flagged ? 20 : 16), &k.result, 4);
        const uint32_t size = flagged ? sizeof(ZivraClientSoapSwitchPayload) : sizeof(ZivraClientSoapResultPayload);
        applogic_account::AppLogicConferenceControlResponse(logic, ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ZCSOAP, answer, size);
        const auto all = out_.Of(k.event);
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(Word(all[0].bytes, 0), id);
        EXPECT_EQ(Word(all[0].bytes, 1), k.command);
        EXPECT_EQ(Word(all[0].bytes, 2), k.result);
    }
    // A switch's answer cut before its result sends nothing.
    out_.Clear();
    ZivraClientSoapSwitchPayload cut{};
    cut.head = {77, 0, 200, 9};
    applogic_account::AppLogicConferenceControlResponse(logic, ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ZCSOAP, &cut,
                                                        sizeof(ZivraClientSoapResultPayload));
    EXPECT_TRUE(out_.Of(2855).empty());
}

} // namespace

// The call-starting check: every request that starts a call is refused while the last call is
// still being left (LEAVING, CLEANUP_RETRY) and takes its join options otherwise; any other
// request passes untouched. The own meeting is one of them: refused, it makes no request.
TEST(AppLogicCallStartingCheck, RefusedWhileLeavingAndJoinOptionsTaken)
{
    ASSERT_TRUE(KemOsInitialize());
    AppLogic logic{};
    OutRecorder out;
    ASSERT_NE(AppLogicConstruct(&logic, &OutRecorder::Callback, &out, 0, nullptr, KemAllocatorGetDefault()), nullptr);
    const struct
    {
        int32_t state, type;
        bool passes, takesOptions;
    } cases[] = {
        {APP_STATE_IDLE, 7, true, true},      {APP_STATE_LEAVING, 7, false, false},
        {APP_STATE_CLEANUP_RETRY, 5, false, false}, {APP_STATE_JOINED, 18, true, true},
        {APP_STATE_LEAVING, 12, true, false}, {APP_STATE_IDLE, 29, true, false},
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.type * 100 + k.state);
        logic.callState.store(k.state);
        logic.call.cameraPrivateAtJoin.store(0);
        logic.call.microphoneMutedAtJoin.store(0);
        logic.call.speakerMutedAtJoin.store(0);
        int32_t request[2] = {k.type, 0};
        EXPECT_EQ(LogicHandleSoapRequestForConference(&logic, request, 1, 1, 2), k.passes);
        EXPECT_EQ(logic.call.cameraPrivateAtJoin.load(), k.takesOptions ? 1 : 0);
        EXPECT_EQ(logic.call.microphoneMutedAtJoin.load(), k.takesOptions ? 1 : 0);
        EXPECT_EQ(logic.call.speakerMutedAtJoin.load(), 0) << "only 1 turns an option on";
    }
    // Refused, the start is answered at once as failed, so that the GUI does not wait for it.
    logic.callState.store(APP_STATE_LEAVING);
    EXPECT_FALSE(OnGuiStartMyMeeting(&logic));
    const auto answers = out.Of(ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ZCSOAP);
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_EQ(answers[0].bytes.size(), sizeof(ZivraClientSoapResultPayload));
    EXPECT_EQ(Word(answers[0].bytes, 0), 7u);
    EXPECT_NE(Word(answers[0].bytes, 1), 0u);
    EXPECT_NE(Word(answers[0].bytes, 4), 1000u);
    // The start clears options a join before it left behind.
    logic.callState.store(APP_STATE_IDLE);
    logic.call.cameraPrivateAtJoin.store(1);
    int32_t own[2] = {7, 0};
    EXPECT_TRUE(LogicHandleSoapRequestForConference(&logic, own, 0, 0, 0));
    EXPECT_EQ(logic.call.cameraPrivateAtJoin.load(), 0);
    logic.callState.store(APP_STATE_IDLE);
    AppLogicDestruct(&logic);
    KemOsUninitialize();
}

// The portal's answers of the room settings as OUT 2820: locks (29, 30) as setting 1, unlocks
// (31, 32) as setting 2, the result and the request layer's result of the exchange; an answer
// of another size or type sends nothing.
TEST_F(AppLogicPortalAnswers, RoomSettingAnswers)
{
    const struct
    {
        int32_t type, error;
        uint32_t result, room;
    } cases[] = {{29, 0, 1000, 1}, {30, 0, 1000, 1}, {31, 0, 1003, 2}, {32, 28, 1001, 2}};
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.type);
        out_.Clear();
        ZivraClientSoapResultPayload answer{{k.type, k.error, 200, 9}, k.result};
        AppLogicRoomSettingsResponse(&logic_, ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ZCSOAP, &answer, sizeof(answer));
        const auto all = out_.Of(ZIVRA_CLIENT_OUT_EVENT_ROOM_SETTINGS_RESULT);
        ASSERT_EQ(all.size(), 1u);
        ASSERT_EQ(all[0].bytes.size(), 12u);
        EXPECT_EQ(Word(all[0].bytes, 0), k.result);
        EXPECT_EQ(Word(all[0].bytes, 1), k.room);
        EXPECT_EQ(Word(all[0].bytes, 2), (uint32_t)k.error);
    }
    out_.Clear();
    ZivraClientSoapResultPayload lock{{30, 0, 200, 9}, 1000};
    AppLogicRoomSettingsResponse(&logic_, ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ZCSOAP, &lock, 16);
    ZivraClientSoapResultPayload other{{27, 0, 200, 9}, 1000};
    AppLogicRoomSettingsResponse(&logic_, ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ZCSOAP, &other, sizeof(other));
    AppLogicRoomSettingsResponse(&logic_, 2300, &lock, sizeof(lock));
    EXPECT_TRUE(out_.Of(ZIVRA_CLIENT_OUT_EVENT_ROOM_SETTINGS_RESULT).empty());
}
