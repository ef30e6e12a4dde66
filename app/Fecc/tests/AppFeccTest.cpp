// Far-end camera control played through its services table: the FECC list from ZCAP
// updates, camera commands both ways with the local camera offered or not, video mode and
// pin, and the FECC list request.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Os/testing/KemLogCapture.h"
#include "Os/testing/KemTestWait.h"
#include "app/Config/AppLog.h"
#include "app/Fecc/AppFecc.h"
#include "app/Zcap/AppZcapLog.h"
#include "app/Zcap/ZCAPEncoder.h"
#include "Cs/confdata/KemCsConfDataMessage.h"

namespace
{

const char kLocal[] = "sip:me-0001@zivra.example";

struct Out
{
    uint32_t event;
    std::vector<uint8_t> record;
};

// The world around the module: call state, options, renderer, transport, OUT events.
struct World
{
    KemTestCondition cond;
    std::vector<Out> out;
    std::vector<std::pair<std::string, std::string>> sent; // (carrier, text)
    std::vector<std::string> starts;
    std::vector<std::string> texts;
    std::vector<AppFeccParticipant> people;
    uint32_t state = AppFeccCallJoined;
    bool endpointOption = true;
    std::string pinned;
    std::vector<AppFeccConferenceParticipant> table; // the conference's participant table
    bool detailsFeature = true;
    std::string guestTag;
    std::vector<Out> in; // IN events posted to the application logic
    // Run outside the world's lock, set before the module's threads start: after the
    // participants are read, and before an OUT event is recorded.
    std::function<void()> afterRead;
    std::function<void(uint32_t event)> beforeSend;

    AppFeccServices Services()
    {
        AppFeccServices s{};
        s.data = this;
        s.callState = [](void* d) { return static_cast<World*>(d)->state; };
        s.hasConferenceObjects = [](void*) { return true; };
        s.lectureMode = [](void*) { return false; };
        s.localEndpointId = [](void*) { return "me-0001"; };
        s.feccEndpointOption = [](void* d) { return static_cast<World*>(d)->endpointOption; };
        s.feccControllerOption = [](void*) { return true; };
        s.sendOutEvent = [](void* d, uint32_t event, const void* record, uint32_t size) {
            World* w = static_cast<World*>(d);
            if (w->beforeSend)
                w->beforeSend(event);
            const uint8_t* b = static_cast<const uint8_t*>(record);
            w->cond.Update([&] { w->out.push_back({event, std::vector<uint8_t>(b, b + size)}); });
        };
        s.getParticipants = [](void* d, AppFeccParticipant* list, uint32_t max) {
            World* w = static_cast<World*>(d);
            const uint32_t n = w->cond.Read([&] {
                uint32_t n = 0;
                for (; n < max && n < w->people.size(); ++n)
                    list[n] = w->people[n];
                return n;
            });
            if (w->afterRead)
                w->afterRead();
            return n;
        };
        s.setVideoMode = [](void*, const char*, uint32_t) { return true; };
        s.pinVideo = [](void*, const char*, uint32_t) { return true; };
        s.sendGenericData = [](void* d, const char* type, const char* text, uint32_t length) {
            World* w = static_cast<World*>(d);
            w->cond.Update([&] { w->sent.emplace_back(type, std::string(text, length)); });
            return int32_t(0);
        };
        s.sendConferenceData = [](void* d, const char* id, const char* text, uint32_t length) {
            World* w = static_cast<World*>(d);
            w->cond.Update([&] { w->sent.emplace_back(id, std::string(text, length)); });
            return int32_t(0);
        };
        s.publishCamera = [](void*) { return true; };
        s.cameraStart = [](void* d, const char* uri, const char* axis, const char* direction, uint32_t timeout) {
            World* w = static_cast<World*>(d);
            w->cond.Update([&] {
                w->starts.push_back(std::string(uri) + " " + axis + " " + direction + " " + std::to_string(timeout));
            });
            return true;
        };
        s.visca = [](void*, const char*, const uint8_t*, uint32_t, bool) { return true; };
        s.sendText = [](void* d, const char* destination, const char* text) {
            World* w = static_cast<World*>(d);
            w->cond.Update([&] { w->texts.push_back(std::string(destination ? destination : "*") + "|" + text); });
            return true;
        };
        s.conferenceGenericData = [](void* d, const char*, const char* id, const char*, uint32_t) {
            World* w = static_cast<World*>(d);
            w->cond.Update([&] { w->texts.push_back(std::string("data ") + id); });
        };
        s.getConferenceParticipants = [](void* d, AppFeccConferenceParticipant* list, uint32_t max) {
            World* w = static_cast<World*>(d);
            return w->cond.Read([&] {
                uint32_t n = 0;
                for (; n < max && n < w->table.size(); ++n)
                    list[n] = w->table[n];
                return n;
            });
        };
        s.portalFeature = [](void* d, uint32_t feature) {
            return feature == APP_FECC_PARTICIPANT_DETAILS_FEATURE && static_cast<World*>(d)->detailsFeature;
        };
        s.guestTag = [](void* d) { return static_cast<World*>(d)->guestTag.c_str(); };
        s.postInEvent = [](void* d, uint32_t event, const void* record, uint32_t size) {
            World* w = static_cast<World*>(d);
            const uint8_t* b = static_cast<const uint8_t*>(record);
            w->cond.Update([&] { w->in.push_back({event, std::vector<uint8_t>(b, b + size)}); });
        };
        return s;
    }
    void AddPerson(const std::string& uri, bool video, uint32_t position)
    {
        AppFeccParticipant p{};
        snprintf(p.uri, sizeof p.uri, "%s", uri.c_str());
        snprintf(p.displayName, sizeof p.displayName, "name of %s", uri.c_str());
        p.hasVideo = video;
        p.selectedPosition = position;
        people.push_back(p);
    }
    Out WaitOut(size_t index)
    {
        EXPECT_TRUE(cond.Wait([&] { return out.size() > index; })) << "OUT " << index;
        return cond.Read([&] { return out.size() > index ? out[index] : Out{}; });
    }
    size_t OutCount()
    {
        return cond.Read([&] { return out.size(); });
    }
    std::pair<std::string, std::string> WaitSent(size_t index)
    {
        EXPECT_TRUE(cond.Wait([&] { return sent.size() > index; })) << "sent " << index;
        return cond.Read([&] { return sent.size() > index ? sent[index] : std::pair<std::string, std::string>(); });
    }
};

template <class R> R As(const Out& o)
{
    R r{};
    EXPECT_EQ(o.record.size(), sizeof r);
    if (o.record.size() == sizeof r)
        memcpy(&r, o.record.data(), sizeof r);
    return r;
}

std::string Doc(const std::string& body)
{
    return "<ZCAP20:Root xmlns:ZCAP20=\"http://www.zivra.example/ZCAP20.xsd\">" + body + "</ZCAP20:Root>";
}

std::string FeccUpdate(uint32_t id, const std::vector<std::string>& uris)
{
    std::string list;
    for (const std::string& u : uris)
        list += "<FeccEndpointUri>" + u + "</FeccEndpointUri>";
    return Doc("<Request><RequestID>" + std::to_string(id) + "</RequestID><EventNotify><FeccEndpointUpdate>" + list +
               "</FeccEndpointUpdate></EventNotify></Request>");
}

std::string RemoteControl(const std::string& destination, const std::string& control)
{
    return Doc("<Indication><SourceUri>sip:far@x</SourceUri><DestinationUri>" + destination +
               "</DestinationUri><IndicationID>4</IndicationID><RemoteControl><CameraCommand><CameraContol>" + control +
               "</CameraContol></CameraCommand></RemoteControl></Indication>");
}

class FeccTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(KemTimerManagerConstruct(&tm, 16, 1, KemAllocatorGetDefault()), nullptr);
        const AppFeccServices s = world.Services();
        AppFeccConfClientInit(&s, &tm, KemAllocatorGetDefault());
        ASSERT_NE(AppFeccGetZcapClient(), nullptr);
    }
    void TearDown() override
    {
        AppFeccConfClientUninit();
        KemTimerManagerDestruct(&tm);
    }
    void Feed(const std::string& text) { AppFeccOnFeccInfo(text.data(), uint32_t(text.size())); }
    void WaitLog(const std::string& text, size_t count = 1)
    {
        EXPECT_TRUE(KemTestWaitUntil([&] { return log.Count(text) >= count; })) << text;
    }
    const int categories = (AppLogCategory(), AppZcapGetLogCategory());
    kem_test::KemLogCapture log{"all@App,all@AppZcap"};
    KemTimerManager tm;
    World world;
};

TEST_F(FeccTest, EndpointUpdateKeeps24SortedAndCountsThoseNotInPrivacy)
{
    std::vector<std::string> uris;
    for (int i = 0; i < 30; ++i)
    {
        uris.push_back("sip:p" + std::to_string(i) + "@x");
        // Selection positions run backwards; every third participant has no video.
        world.AddPerson(uris.back(), i % 3 != 0, uint32_t(30 - i));
    }
    Feed(FeccUpdate(7, uris));
    const auto answer = world.WaitSent(0);
    EXPECT_EQ(answer.first, "Camera");
    EXPECT_EQ(answer.second, Doc("<Response><RequestID>7</RequestID><ResponseCode>OK</ResponseCode><ReasonCode>"
                                 "</ReasonCode></Response>"));
    const Out updated = world.WaitOut(0);
    EXPECT_EQ(updated.event, ZIVRA_CLIENT_OUT_EVENT_FECC_LIST_UPDATED);
    EXPECT_EQ(As<uint32_t>(updated), 16u); // p0..p23 without p0, p3 ... p21

    char list[APP_FECC_MAX_ENTRIES][APP_FECC_URI_SIZE];
    uint8_t privacy[APP_FECC_MAX_ENTRIES];
    ASSERT_EQ(AppFeccCopyList(list, privacy), 24u);
    EXPECT_STREQ(list[0], "sip:p23@x"); // the first 24, by selection position
    EXPECT_STREQ(list[23], "sip:p0@x");
    EXPECT_EQ(privacy[23], 1u);

    // The request record: exactly 9272 bytes, else 2 and nothing written.
    std::vector<uint8_t> record(sizeof(ZivraClientFeccListRecord) + 1, 0xAB);
    EXPECT_EQ(AppFeccOnGuiGetFeccListRequest(record.data(), uint32_t(sizeof(ZivraClientFeccListRecord) - 1)), 2u);
    EXPECT_EQ(record[0], 0xAB);
    ASSERT_EQ(AppFeccOnGuiGetFeccListRequest(record.data(), uint32_t(sizeof(ZivraClientFeccListRecord))), 0u);
    const ZivraClientFeccListRecord* r = reinterpret_cast<const ZivraClientFeccListRecord*>(record.data());
    EXPECT_EQ(r->count, 24u);
    EXPECT_EQ(r->pinnedIndex, 24u);
    EXPECT_STREQ(r->displayName[0], "name of sip:p23@x");
    world.state = AppFeccCallOther;
    EXPECT_EQ(AppFeccOnGuiGetFeccListRequest(record.data(), uint32_t(sizeof(ZivraClientFeccListRecord))), 1u);

    // An empty update is answered OK and empties the list.
    world.state = AppFeccCallJoined;
    Feed(FeccUpdate(8, {}));
    EXPECT_NE(world.WaitSent(1).second.find("<RequestID>8</RequestID><ResponseCode>OK</ResponseCode>"), std::string::npos);
    EXPECT_EQ(As<uint32_t>(world.WaitOut(1)), 0u);
    EXPECT_EQ(AppFeccCopyList(list, privacy), 0u);
}

TEST_F(FeccTest, ReceivedCommandsMoveTheCameraOnlyWhenOffered)
{
    // ZCAP RemoteControl: to this endpoint, option on.
    Feed(RemoteControl(kLocal, "ZoomIn"));
    const Out moved = world.WaitOut(0);
    ASSERT_EQ(moved.event, ZIVRA_CLIENT_OUT_EVENT_CONTROL_CAMERA);
    EXPECT_STREQ(As<ZivraClientCameraControlRecord>(moved).participantUri, "sip:far@x");
    EXPECT_EQ(As<ZivraClientCameraControlRecord>(moved).command, uint32_t(ZIVRA_CLIENT_CAMERA_CONTROL_ZOOMIN));
    // Addressed to another endpoint, or with the option off: dropped.
    Feed(RemoteControl("sip:other@x", "PanLeft"));
    WaitLog("Remote control for another endpoint dropped");
    world.endpointOption = false;
    Feed(RemoteControl(kLocal, "PanLeft"));
    WaitLog("Remote control dropped");
    AppFeccOnCameraStart("sip:far@x", "Left", nullptr, "In");
    uint8_t visca[256] = {'8', '1'};
    AppFeccOnVisca("sip:far@x", visca, 256, false);
    EXPECT_EQ(world.OutCount(), 1u);

    world.endpointOption = true;
    AppFeccOnCameraStart("sip:far@x", "Left", nullptr, "In");
    EXPECT_EQ(As<ZivraClientCameraControlRecord>(world.WaitOut(1)).command, 4u);
    AppFeccOnVisca("sip:far@x", visca, 255, false);
    WaitLog("invalid visca command len: 255");
    memcpy(visca + 128, "data", 5);
    AppFeccOnVisca("sip:far@x", visca, 256, true);
    const ZivraClientCameraControlRecord v = As<ZivraClientCameraControlRecord>(world.WaitOut(2));
    EXPECT_EQ(v.command, uint32_t(ZIVRA_CLIENT_CAMERA_CONTROL_VISCARESPONSE));
    EXPECT_STREQ(v.commandId, "81");
    EXPECT_STREQ(v.commandData, "data");
    EXPECT_EQ(world.OutCount(), 3u);
}

TEST_F(FeccTest, CommandsLeaveByConferenceMessageOrZcapAndLoopBackLocally)
{
    ZivraClientCameraControlRecord r{};
    snprintf(r.participantUri, sizeof r.participantUri, "%s", kLocal);
    r.command = ZIVRA_CLIENT_CAMERA_CONTROL_TILTUP;
    ASSERT_TRUE(AppFeccSendCameraControl(&r));
    EXPECT_EQ(As<ZivraClientCameraControlRecord>(world.WaitOut(0)).command, uint32_t(ZIVRA_CLIENT_CAMERA_CONTROL_TILTUP));

    // Conference messages; an empty target goes to the pinned participant.
    world.AddPerson("sip:far@x", true, 0);
    ZivraClientVideoModeRecord mode{0, "sip:far@x", 2};
    ASSERT_TRUE(AppFeccSetParticipantVideoMode(&mode));
    const ZivraClientVideoModeDoneRecord done = As<ZivraClientVideoModeDoneRecord>(world.WaitOut(1));
    EXPECT_EQ(done.success, 1u);
    r.participantUri[0] = 0;
    r.command = ZIVRA_CLIENT_CAMERA_CONTROL_PANLEFT;
    ASSERT_TRUE(AppFeccSendCameraControl(&r));
    r.command = 6;
    EXPECT_FALSE(AppFeccSendCameraControl(&r));
    WaitLog("invalid cmd: 6");
    EXPECT_EQ(world.cond.Read([&] { return world.starts; }), std::vector<std::string>{"sip:far@x Pan Left 330"});

    // Once the server sent the list over ZCAP, commands go as RemoteControl indications.
    Feed(FeccUpdate(1, {"sip:far@x"}));
    world.WaitSent(0);
    world.WaitOut(2);
    snprintf(r.participantUri, sizeof r.participantUri, "sip:far@x");
    EXPECT_FALSE(AppFeccSendCameraControl(&r));
    WaitLog("Bad command: 6 to participantID sip:far@x");
    r.command = ZIVRA_CLIENT_CAMERA_CONTROL_PANRIGHT;
    ASSERT_TRUE(AppFeccSendCameraControl(&r));
    const auto indication = world.WaitSent(1);
    EXPECT_EQ(indication.first, "Camera");
    EXPECT_NE(indication.second.find("<SourceUri>me-0001</SourceUri><DestinationUri>sip:far@x</DestinationUri>"),
              std::string::npos)
        << indication.second;
    EXPECT_NE(indication.second.find("<CameraContol>PanRight</CameraContol>"), std::string::npos);

    // The pinned participant's video source goes: OUT 2104 reason 1, then OUT 2100.
    const size_t before = world.OutCount();
    AppFeccUpdateFeccPrivacy("sip:far@x", 1);
    const ZivraClientFeccStatusRecord status = As<ZivraClientFeccStatusRecord>(world.WaitOut(before));
    EXPECT_EQ(status.reason, 1u);
    EXPECT_STREQ(status.participantUri, "sip:far@x");
    EXPECT_EQ(world.WaitOut(before + 1).event, ZIVRA_CLIENT_OUT_EVENT_FECC_LIST_UPDATED);
}

TEST_F(FeccTest, OverlongUrisAreRefusedNotCut)
{
    const std::string longUri = "sip:" + std::string(300, 'a') + "@x";
    Feed(FeccUpdate(2, {longUri, "sip:ok@x"}));
    world.WaitOut(0);
    WaitLog("FECC participant URI of 306 characters refused");
    char list[APP_FECC_MAX_ENTRIES][APP_FECC_URI_SIZE];
    uint8_t privacy[APP_FECC_MAX_ENTRIES];
    ASSERT_EQ(AppFeccCopyList(list, privacy), 1u);
    EXPECT_STREQ(list[0], "sip:ok@x");
}

TEST_F(FeccTest, TextsFollowTheCommandTag)
{
    const std::string tag = APP_FECC_API_COMMAND_TAG;
    EXPECT_FALSE(AppFeccSendBroadcastTextMessage((tag + "x").c_str()));
    WaitLog("Ignoring invalid broadcast text message");
    EXPECT_TRUE(AppFeccSendBroadcastCommand((tag + "x").c_str()));
    EXPECT_FALSE(AppFeccSendBroadcastCommand(tag.c_str()));
    WaitLog("Ignoring invalid broadcast command");
    EXPECT_TRUE(AppFeccSendBroadcastTextMessage("hello secret words"));
    ZivraClientPrivateTextRecord r{"sip:far@x", "hi"};
    EXPECT_TRUE(AppFeccSendPrivateTextMessage(&r));
    r.text = "";
    EXPECT_FALSE(AppFeccSendPrivateCommand(&r));
    WaitLog("Ignoring null private command");
    EXPECT_EQ(world.cond.Read([&] { return world.texts; }),
              (std::vector<std::string>{"*|" + tag + "x", "*|hello secret words", "sip:far@x|hi"}));

    // Received: the name when the renderer lists the sender, empty otherwise; commands cut to
    // 4095 characters; nothing from this endpoint itself.
    world.AddPerson("sip:far@x", true, 0);
    AppFeccOnTextMessage("sip:far@x", "private words", false);
    const ZivraClientChatRecord chat = As<ZivraClientChatRecord>(world.WaitOut(0));
    EXPECT_EQ(world.out[0].event, ZIVRA_CLIENT_OUT_EVENT_PRIVATE_CHAT);
    EXPECT_STREQ(chat.senderUri, "sip:far@x");
    EXPECT_STREQ(chat.senderName, "name of sip:far@x");
    EXPECT_STREQ(chat.text, "private words");
    AppFeccOnTextMessage("sip:unknown@x", (tag + std::string(5000, 'c')).c_str(), true);
    const Out commandOut = world.WaitOut(1);
    EXPECT_EQ(commandOut.event, ZIVRA_CLIENT_OUT_EVENT_GROUP_COMMAND);
    const ZivraClientCommandRecord command = As<ZivraClientCommandRecord>(commandOut);
    EXPECT_STREQ(command.senderUri, "sip:unknown@x");
    EXPECT_STREQ(command.senderName, "");
    EXPECT_EQ(strlen(command.text), 4095u);
    // A text cut inside a character is cut before it instead.
    std::string accents;
    for (int i = 0; i < 3000; ++i)
        accents += "\xC3\xA9";
    AppFeccOnTextMessage("sip:unknown@x", (tag + accents).c_str(), false);
    const ZivraClientCommandRecord cut = As<ZivraClientCommandRecord>(world.WaitOut(2));
    EXPECT_EQ(strlen(cut.text), 4094u); // the tag's 20 bytes and 2037 whole characters
    AppFeccOnTextMessage(kLocal, "echo", true);
    WaitLog("received backed to itself");
    EXPECT_EQ(world.OutCount(), 3u);
    EXPECT_EQ(log.Count("secret words"), 0u);
    EXPECT_EQ(log.Count("private words"), 0u);
}

TEST_F(FeccTest, ConferenceInformationIsReportedOncePerChange)
{
    auto info = [](uint32_t id, const std::string& body) {
        return Doc("<Request><RequestID>" + std::to_string(id) + "</RequestID><EventNotify><ConferenceInfoUpdate>" + body +
                   "</ConferenceInfoUpdate></EventNotify></Request>");
    };
    auto Pairs = [&] {
        std::vector<std::pair<uint32_t, uint32_t>> pairs;
        for (const Out& o : world.cond.Read([&] { return world.out; }))
            if (o.event == ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_INFO_UPDATE)
                pairs.emplace_back(As<ZivraClientConferenceInfoRecord>(o).kind, As<ZivraClientConferenceInfoRecord>(o).state);
        return pairs;
    };
    const std::string off = info(1, "<Webcasting>false</Webcasting>");
    AppFeccOnGeneralConferenceData("src", "recording", off.c_str(), uint32_t(off.size()));
    const auto answer = world.WaitSent(0);
    EXPECT_EQ(answer.first, "Recording"); // answered on the carrier it came on
    EXPECT_EQ(Pairs().size(), 0u);
    const std::string both = info(2, "<Recording>true</Recording><Webcasting>true</Webcasting>");
    Feed(both);
    EXPECT_EQ(world.WaitSent(1).first, "Camera");
    Feed(both);
    world.WaitSent(2);
    using P = std::pair<uint32_t, uint32_t>;
    EXPECT_EQ(Pairs(), (std::vector<P>{P(1, 1), P(0, 1)}));
    uint8_t flags[4] = {9, 9, 9, 9};
    EXPECT_EQ(AppFeccOnGuiGetGeneralConferenceInfoRequest(flags, 4), 2u);
    EXPECT_EQ(flags[0], 9u);
    ASSERT_EQ(AppFeccOnGuiGetGeneralConferenceInfoRequest(flags, 2), 0u);
    EXPECT_EQ(flags[0] + flags[1], 2);
    // Recorder table: webcast ends, recording goes on.
    AppFeccOnRecorderList(true, false);
    AppFeccOnRecorderList(true, false);
    EXPECT_EQ(Pairs(), (std::vector<P>{P(1, 1), P(0, 1), P(0, 0)}));
    AppFeccOnGeneralConferenceData("src", "ConfMsg", "x", 1);
    EXPECT_EQ(world.cond.Read([&] { return world.texts; }), std::vector<std::string>{"data ConfMsg"});

    world.AddPerson("sip:a@x", true, 0);
    world.AddPerson("sip:b@x", true, 1);
    const size_t before = world.OutCount();
    ASSERT_TRUE(AppFeccUpdateParticipantsList(false));
    EXPECT_EQ(world.WaitOut(before).event, ZIVRA_CLIENT_PRIVATE_OUT_EVENT_PARTICIPANTS_CHANGED);
    EXPECT_EQ(As<uint32_t>(world.WaitOut(before + 1)), 2u);
}

TEST_F(FeccTest, ParticipantDetailsFromTheConferenceTable)
{
    auto add = [&](const char* uri, const char* userId, uint32_t type, uint32_t clearance, uint8_t video) {
        AppFeccConferenceParticipant p{};
        snprintf(p.uri, sizeof p.uri, "%s", uri);
        snprintf(p.userId, sizeof p.userId, "%s", userId);
        p.type = type;
        p.clearance = clearance;
        p.videoBlocked = video;
        p.audioBlocked = 1;
        world.table.push_back(p);
    };
    add("sip:guest@x", "tenant:SID:abc:def", KemCsConfDataParticipantTypeGuest, KemCsConfDataParticipantClearanceOwner, 1);
    add("sip:rec@x", "recorder-1", KemCsConfDataParticipantTypeRecorder, KemCsConfDataParticipantClearanceModerator, 0);
    add("sip:legacy@x", "SID:only", KemCsConfDataParticipantTypeLegacy, KemCsConfDataParticipantClearanceOperator, 0);
    add("sip:plain@x", "plain", KemCsConfDataParticipantTypeNone, KemCsConfDataParticipantClearanceAdmin, 0);
    add("", "no-uri", KemCsConfDataParticipantTypeGuest, 0, 0);
    auto details = [](const char* uri, uint32_t flag, const char* name = "Name") {
        ZivraClientParticipantDetails d{};
        snprintf(d.uri, sizeof d.uri, "%s", uri);
        snprintf(d.displayName, sizeof d.displayName, "%s", name);
        d.kind = 99;
        AppFeccFillParticipantsDetailsFromUri(uri, &d, flag);
        return d;
    };
    // Without the portal feature nothing is filled.
    world.detailsFeature = false;
    EXPECT_EQ(details("sip:rec@x", 1).kind, 99u);
    world.detailsFeature = true;

    struct Case
    {
        const char* uri;
        uint32_t flag;
        uint32_t kind, clearance;
        const char *part1, *part2;
    } cases[] = {
        {"sip:guest@x", 0, 1, 1, "SID", "abc"}, {"sip:rec@x", 1, 2, 3, "recorder-1", ""},
        {"sip:rec@x", 0, 1, 3, "recorder-1", ""}, {"sip:legacy@x", 1, 3, 0, "only", ""},
        {"sip:legacy@x", 0, 1, 0, "only", ""},   {"sip:plain@x", 1, 0, 2, "plain", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.uri) + " flag " + std::to_string(c.flag));
        const ZivraClientParticipantDetails d = details(c.uri, c.flag);
        EXPECT_EQ(d.kind, c.kind);
        EXPECT_EQ(d.clearance, c.clearance);
        EXPECT_STREQ(d.userIdPart1, c.part1);
        EXPECT_STREQ(d.userIdPart2, c.part2);
        EXPECT_EQ(d.audioBlocked, 1u);
    }
    EXPECT_EQ(details("sip:guest@x", 0).videoBlocked, 1u);
    EXPECT_EQ(details("sip:nobody@x", 0).kind, 99u); // not in the map: nothing filled
    char uri[APP_FECC_URI_SIZE];
    ASSERT_TRUE(AppFeccGetUriOfUserId("recorder-1", uri));
    EXPECT_STREQ(uri, "sip:rec@x");
    EXPECT_FALSE(AppFeccGetUriOfUserId("nobody", uri));

    // A guest's name without the tag gets it, cut at a whole character within 127 bytes.
    world.guestTag = "(Guest)";
    std::string name;
    for (int i = 0; i < 60; ++i)
        name += "\xC3\xA9"; // 120 bytes
    details("sip:guest@x", 0, name.c_str());
    details("sip:guest@x", 0, "(Guest) already tagged");
    details("sip:rec@x", 1, "Recorder"); // not a guest-kind participant
    const std::vector<Out> in = world.cond.Read([&] { return world.in; });
    ASSERT_EQ(in.size(), 1u);
    EXPECT_EQ(in[0].event, ZIVRA_CLIENT_IN_EVENT_SET_DISPLAY_NAME);
    const ZivraClientSetDisplayNameRecord r = As<ZivraClientSetDisplayNameRecord>(in[0]);
    EXPECT_STREQ(r.participantUri, "sip:guest@x");
    EXPECT_EQ(std::string(r.displayName), name + " (Guest"); // 127 bytes
    // Byte 127 falls inside the tag's second character: the cut goes before it.
    world.guestTag = "\xE2\x98\x85\xE2\x98\x85";
    details("sip:guest@x", 0, (name + "x").c_str());
    const ZivraClientSetDisplayNameRecord cut =
        As<ZivraClientSetDisplayNameRecord>(world.cond.Read([&] { return world.in.back(); }));
    EXPECT_EQ(std::string(cut.displayName), name + "x \xE2\x98\x85");
}

// FECC list updates, camera commands and list reads at once (ThreadSanitizer).
TEST(AppFeccThreads, UpdatesCommandsAndReadsAtOnce)
{
    AppLogCategory();
    KemTimerManager tm;
    ASSERT_NE(KemTimerManagerConstruct(&tm, 16, 1, KemAllocatorGetDefault()), nullptr);
    World world;
    for (int i = 0; i < 8; ++i)
        world.AddPerson("sip:p" + std::to_string(i) + "@x", i % 2 == 0, uint32_t(i));
    const AppFeccServices s = world.Services();
    AppFeccConfClientInit(&s, &tm, KemAllocatorGetDefault());
    std::thread feeder([&] {
        for (int i = 0; i < 50; ++i)
        {
            const std::string text = FeccUpdate(uint32_t(i + 1), {"sip:p1@x", "sip:p2@x", "sip:p3@x"});
            AppFeccOnFeccInfo(text.data(), uint32_t(text.size()));
            const char* cams[] = {"sip:p4@x", "sip:p5@x"};
            AppFeccOnCameraList(cams, 2);
        }
    });
    std::thread sender([&] {
        ZivraClientCameraControlRecord r{};
        snprintf(r.participantUri, sizeof r.participantUri, "sip:p2@x");
        for (int i = 0; i < 50; ++i)
        {
            r.command = uint32_t(i % 6);
            AppFeccSendCameraControl(&r);
            AppFeccUpdateFeccPrivacy("sip:p2@x", uint8_t(i % 2));
        }
    });
    std::vector<uint8_t> record(sizeof(ZivraClientFeccListRecord));
    for (int i = 0; i < 50; ++i)
    {
        EXPECT_EQ(AppFeccOnGuiGetFeccListRequest(record.data(), uint32_t(record.size())), 0u);
        EXPECT_LE(reinterpret_cast<ZivraClientFeccListRecord*>(record.data())->count, 3u);
    }
    feeder.join();
    sender.join();
    AppFeccConfClientUninit();
    KemTimerManagerDestruct(&tm);
}

// The participants' count comes from the renderer's thread and the conference's: whatever
// the interleaving, the last OUT 1202 (and 200600) carries the count after the last change.
// Two interleavings are forced: a reporter held back after it read the count, and one held
// back while it sends; another reporter reads and reports the new count meanwhile. Then both
// paths at once, many times.
TEST(AppFeccThreads, TheLastParticipantsCountIsTheFinalOne)
{
    AppLogCategory();
    KemTimerManager tm;
    ASSERT_NE(KemTimerManagerConstruct(&tm, 16, 1, KemAllocatorGetDefault()), nullptr);
    auto lastCount = [](World& world, uint32_t event) {
        return world.cond.Read([&] {
            uint32_t count = UINT32_MAX;
            for (const Out& o : world.out)
                if (o.event == event && o.record.size() == 4)
                    memcpy(&count, o.record.data(), 4);
            return count;
        });
    };
    for (const bool holdSending : {false, true})
    {
        SCOPED_TRACE(holdSending ? "held while sending" : "held after reading");
        World world;
        world.detailsFeature = false;
        world.AddPerson("sip:a@x", true, 0);
        std::promise<void> reached, released;
        std::shared_future<void> release = released.get_future().share();
        std::atomic<bool> armed{false};
        std::thread::id held;
        auto hold = [&] {
            if (std::this_thread::get_id() == held && armed.exchange(false))
            {
                reached.set_value();
                release.wait();
            }
        };
        if (holdSending)
            world.beforeSend = [&](uint32_t) { hold(); };
        else
            world.afterRead = hold;
        const AppFeccServices s = world.Services();
        AppFeccConfClientInit(&s, &tm, KemAllocatorGetDefault());
        std::thread early([&] {
            held = std::this_thread::get_id();
            armed = true;
            AppFeccUpdateParticipantsList(true); // reads one participant
        });
        ASSERT_EQ(reached.get_future().wait_for(kKemTestWaitLimit), std::future_status::ready);
        world.cond.Update([&] { world.AddPerson("sip:b@x", true, 1); });
        EXPECT_TRUE(AppFeccUpdateParticipantsList(false)); // reads two
        released.set_value();
        early.join();
        EXPECT_EQ(lastCount(world, ZIVRA_CLIENT_OUT_EVENT_PARTICIPANTS_CHANGED), 2u);
        EXPECT_EQ(lastCount(world, ZIVRA_CLIENT_PRIVATE_OUT_EVENT_PARTICIPANTS_CHANGED), 2u);
        AppFeccConfClientUninit();
    }

    World world;
    world.detailsFeature = false;
    const AppFeccServices s = world.Services();
    AppFeccConfClientInit(&s, &tm, KemAllocatorGetDefault());
    // The renderer's thread changes the roster and reports; the conference's reports as well.
    std::thread conference([&] {
        for (int i = 0; i < 300; ++i)
            AppFeccUpdateParticipantsList(false);
    });
    for (int i = 0; i < 300; ++i)
    {
        world.cond.Update([&] {
            if ((i % 3 == 2 || world.people.size() >= 40) && !world.people.empty()) // under the 64 read
                world.people.pop_back();
            else
            {
                AppFeccParticipant p{};
                snprintf(p.uri, sizeof p.uri, "sip:p%d@x", i);
                world.people.push_back(p);
            }
        });
        AppFeccUpdateParticipantsList(true);
    }
    conference.join();
    const uint32_t final = world.cond.Read([&] { return uint32_t(world.people.size()); });
    EXPECT_EQ(lastCount(world, ZIVRA_CLIENT_OUT_EVENT_PARTICIPANTS_CHANGED), final);
    EXPECT_EQ(lastCount(world, ZIVRA_CLIENT_PRIVATE_OUT_EVENT_PARTICIPANTS_CHANGED), final);
    AppFeccConfClientUninit();
    KemTimerManagerDestruct(&tm);
}

} // namespace
