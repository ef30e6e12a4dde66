// The ZCAP client played by a test owner: numbering, matching and time-outs in virtual time,
// received messages as transactions, answers through the builders, stop and bad input.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Os/testing/KemLogCapture.h"
#include "Os/testing/KemTestWait.h"
#include "Os/testing/KemVirtualClock.h"
#include "app/Zcap/AppZcapClient.h"
#include "app/Zcap/AppZcapLog.h"
#include "app/Zcap/AppZcapTransaction.h"

namespace
{

const std::string kOpen = "<ZCAP20:Root xmlns:ZCAP20=\"http://www.zivra.example/ZCAP20.xsd\">";

std::string Doc(const std::string& body)
{
    return kOpen + body + "</ZCAP20:Root>";
}

std::string Request(uint32_t id, const std::string& body)
{
    return Doc("<Request><RequestID>" + std::to_string(id) + "</RequestID>" + body + "</Request>");
}

std::string Response(uint32_t id)
{
    return Doc("<Response><RequestID>" + std::to_string(id) + "</RequestID><ResponseCode>OK</ResponseCode></Response>");
}

struct Handed
{
    uint32_t event;
    AppZcapTransaction* transaction;
};

struct Sent
{
    std::string text;
    uint32_t carrier;
};

// The owner of a client: records what the client hands out and sends.
struct Owner
{
    KemTestCondition cond;
    std::vector<Handed> events;
    std::vector<Sent> sent;

    static bool OnEvent(uint32_t event, AppZcapTransaction* t, void* data)
    {
        Owner* o = static_cast<Owner*>(data);
        o->cond.Update([&] { o->events.push_back({event, t}); });
        return true;
    }
    static bool OnSend(const char* text, uint32_t length, void* data, AppZcapTransaction* t)
    {
        Owner* o = static_cast<Owner*>(data);
        o->cond.Update([&] { o->sent.push_back({std::string(text, length), AppZcapTransactionGetCarrier(t)}); });
        return true;
    }
    Handed WaitEvent(size_t index)
    {
        EXPECT_TRUE(cond.Wait([&] { return events.size() > index; })) << "event " << index;
        return cond.Read([&] { return events.size() > index ? events[index] : Handed{0, nullptr}; });
    }
    Sent WaitSent(size_t index)
    {
        EXPECT_TRUE(cond.Wait([&] { return sent.size() > index; })) << "sent " << index;
        return cond.Read([&] { return sent.size() > index ? sent[index] : Sent{}; });
    }
    size_t EventCount()
    {
        return cond.Read([&] { return events.size(); });
    }
};

class ZcapClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        AppZcapGetLogCategory();
        ASSERT_NE(KemTimerManagerConstruct(&tm, 16, 1, KemAllocatorGetDefault()), nullptr);
        KemTimerManagerSetClock(&tm, clock.clock());
        client = AppZcapClientCreate("ConfInfoUpdate", Owner::OnEvent, Owner::OnSend, &owner, &tm,
                                     KemAllocatorGetDefault());
        ASSERT_NE(client, nullptr);
        ASSERT_TRUE(AppZcapClientStart(client));
    }
    void TearDown() override
    {
        AppZcapClientDestroy(client);
        KemTimerManagerDestruct(&tm);
    }
    void Receive(const std::string& text, uint32_t carrier = 0)
    {
        ASSERT_TRUE(AppZcapClientReceiveDataOn(client, text.data(), uint32_t(text.size()), carrier));
    }
    // Waits until the worker has logged text count times.
    void WaitLog(const std::string& text, size_t count = 1)
    {
        EXPECT_TRUE(KemTestWaitUntil([&] { return log.Count(text) >= count; })) << text;
    }
    const int category = AppZcapGetLogCategory(); // registered before the capture names it
    kem_test::KemLogCapture log{"all@AppZcap"};
    KemVirtualClock clock;
    KemTimerManager tm;
    Owner owner;
    AppZcapClient* client = nullptr;
};


TEST_F(ZcapClientTest, RequestsAndIndicationsShareOneCounter)
{
    AppZcapTransaction* subscribe = AppZcapEventSubscribeTransactionCreate(client, 0, true);
    ASSERT_NE(subscribe, nullptr);
    ASSERT_TRUE(AppZcapTransactionSendRequest(subscribe));
    EXPECT_EQ(owner.WaitSent(0).text,
              Request(1, "<EventSubscribe><EventType>FeccEndpointUpdate</EventType><Subscribe>true</Subscribe>"
                         "</EventSubscribe>"));

    // Application camera commands to wire texts; VISCA texts only with "ViscaCommand".
    struct Case
    {
        uint32_t command;
        const char* control;
        const char* extra;
    } cases[] = {{2, "TiltUp", ""},
                 {7, "ViscaCommand", "<CameraCommandId>9</CameraCommandId><CameraCommandData>8101</CameraCommandData>"},
                 {9, "None", ""},
                 {3, "PanLeft", ""}};
    uint32_t id = 2;
    for (const Case& c : cases)
    {
        AppZcapTransaction* remote = AppZcapRemoteControlTransactionCreate(client, "me@x", "you@x", c.command, "9", "8101");
        ASSERT_NE(remote, nullptr);
        ASSERT_TRUE(AppZcapTransactionSendIndication(remote));
        EXPECT_EQ(owner.WaitSent(id - 1).text,
                  Doc("<Indication><SourceUri>me@x</SourceUri><DestinationUri>you@x</DestinationUri><IndicationID>" +
                      std::to_string(id) + "</IndicationID><RemoteControl><CameraCommand><CameraContol>" + c.control +
                      "</CameraContol>" + c.extra + "</CameraCommand></RemoteControl></Indication>"));
        ++id;
    }

    AppZcapTransaction* publish = AppZcapPublishCapabilitiesTransactionCreate(client, "cam & 1");
    ASSERT_NE(publish, nullptr);
    ASSERT_TRUE(AppZcapTransactionSendRequest(publish));
    EXPECT_EQ(owner.WaitSent(5).text,
              Request(6, "<PublishCapabilities><ControllableCameraCapability><ControllableCamera><CameraIdentifier>"
                         "cam &amp; 1</CameraIdentifier></ControllableCamera></ControllableCameraCapability>"
                         "</PublishCapabilities>"));
    EXPECT_EQ(AppZcapEventSubscribeTransactionCreate(client, 2, true), nullptr);
    WaitLog("Unknown event requested to subscribe");

    // The publish answer comes back as event 12 with the response.
    Receive(Doc("<Response><RequestID>6</RequestID><ResponseCode>OK</ResponseCode><EndpointCapabilities>"
                "</EndpointCapabilities></Response>"));
    const Handed answered = owner.WaitEvent(0);
    EXPECT_EQ(answered.event, uint32_t(APPZCAP_EVENT_RESPONSE_PUBLISHCAPABILITIES));
    EXPECT_EQ(answered.transaction, publish);
    EXPECT_NE(publish->response, nullptr);
    EXPECT_TRUE(AppZcapTransactionClose(publish));
    // The subscription is still waiting; Destroy frees it.
}

TEST_F(ZcapClientTest, TimeoutAtTenSecondsAndALateResponseIsDropped)
{
    AppZcapTransaction* t = AppZcapEventSubscribeTransactionCreate(client, 1, true);
    ASSERT_TRUE(AppZcapTransactionSendRequest(t));
    owner.WaitSent(0);
    clock.AdvanceAndExecute(&tm, 10 * KEM_TIME_NS_PER_S - 1);
    Receive(Doc("<Extension></Extension>")); // a marker: everything before it has been handled
    EXPECT_EQ(owner.WaitEvent(0).event, uint32_t(APPZCAP_EVENT_EXTENSION));
    EXPECT_TRUE(AppZcapTransactionClose(owner.events[0].transaction));

    clock.AdvanceAndExecute(&tm, 1);
    const Handed timeout = owner.WaitEvent(1);
    EXPECT_EQ(timeout.event, uint32_t(APPZCAP_EVENT_TRANSACTION_TIMEOUT));
    EXPECT_EQ(timeout.transaction, t);
    EXPECT_EQ(t->response, nullptr);

    clock.AdvanceAndExecute(&tm, KEM_TIME_NS_PER_S / 2);
    Receive(Response(1));
    WaitLog("Could not find transaction for received response");
    EXPECT_EQ(owner.EventCount(), 2u);
    EXPECT_TRUE(AppZcapTransactionClose(t));
}

TEST_F(ZcapClientTest, AResponseInTimeStopsTheTimer)
{
    AppZcapTransaction* t = AppZcapEventSubscribeTransactionCreate(client, 0, false);
    ASSERT_TRUE(AppZcapTransactionSendRequest(t));
    owner.WaitSent(0);
    Receive(Response(1));
    EXPECT_EQ(owner.WaitEvent(0).event, uint32_t(APPZCAP_EVENT_RESPONSE_EVENTSUBSCRIBE));
    clock.AdvanceAndExecute(&tm, 30 * KEM_TIME_NS_PER_S);
    Receive(Doc("<Extension></Extension>"));
    EXPECT_EQ(owner.WaitEvent(1).event, uint32_t(APPZCAP_EVENT_EXTENSION));
    EXPECT_EQ(owner.EventCount(), 2u);
    AppZcapTransactionClose(owner.events[1].transaction);
    AppZcapTransactionClose(t);
}

TEST_F(ZcapClientTest, StopFreesAWaitingRequestWithoutEvent)
{
    AppZcapTransaction* t = AppZcapEventSubscribeTransactionCreate(client, 0, true);
    ASSERT_TRUE(AppZcapTransactionSendRequest(t));
    owner.WaitSent(0);
    EXPECT_TRUE(AppZcapClientStop(client));
    clock.AdvanceAndExecute(&tm, 20 * KEM_TIME_NS_PER_S);
    EXPECT_EQ(owner.EventCount(), 0u);
    // Stopped: nothing more is accepted (AddressSanitizer shows the transaction was freed once).
    const std::string text = Response(1);
    EXPECT_FALSE(AppZcapClientReceiveData(client, text.data(), uint32_t(text.size())));
}

TEST_F(ZcapClientTest, BindUserIsAnsweredWithItsRequestIdAndNoSecretIsLogged)
{
    AppZcapClientSetLinkVerifiedGetter(client, [](void*) { return true; }, nullptr);
    Receive(Request(7, "<BindUser><Username>ann</Username><Challenge>ch4llenge-s3cret</Challenge><UserProfile>"
                       "<DisplayName>Ann</DisplayName><BitrateLimits><BitrateLimit><MediaChannel><MediaType>Video"
                       "</MediaType><MediaSource>Local</MediaSource></MediaChannel><Bitrate>768</Bitrate>"
                       "</BitrateLimit><BitrateLimit><MediaChannel><MediaType>Video</MediaType><MediaSource>Remote"
                       "</MediaSource></MediaChannel></BitrateLimit></BitrateLimits><DSCPValues><Signaling>1"
                       "</Signaling><MediaVideo>2</MediaVideo><MediaAudio>3</MediaAudio><MediaData>4</MediaData>"
                       "<OAM>5</OAM></DSCPValues></UserProfile></BindUser>"),
            3);
    const Handed bind = owner.WaitEvent(0);
    ASSERT_EQ(bind.event, uint32_t(APPZCAP_EVENT_REQUEST_BINDUSER));
    AppZcapTransaction* t = bind.transaction;
    EXPECT_EQ(t->identifier, 7u);
    EXPECT_EQ(t->kind, uint32_t(AppZcapKindBindUser));
    EXPECT_TRUE(AppZcapBindUserIsLinkVerified(t));
    EXPECT_STREQ(KemStringGetCStr(AppZcapBindUserGetUsername(t)), "ann");
    EXPECT_STREQ(KemStringGetCStr(AppZcapBindUserGetChallenge(t)), "ch4llenge-s3cret");
    EXPECT_STREQ(KemStringGetCStr(AppZcapBindUserGetDisplayName(t)), "Ann");
    EXPECT_EQ(AppZcapBindUserGetLanguage(t), nullptr);
    ASSERT_NE(AppZcapBindUserGetBitrateLimit(t, 1, 1), nullptr);
    EXPECT_EQ(*AppZcapBindUserGetBitrateLimit(t, 1, 1), 768u);
    EXPECT_EQ(AppZcapBindUserGetBitrateLimit(t, 2, 1), nullptr); // matches, but without Bitrate
    uint32_t dscp[5] = {};
    ASSERT_TRUE(AppZcapBindUserGetDscpValues(t, dscp));
    EXPECT_EQ(dscp[0] + dscp[4], 6u);

    ASSERT_TRUE(AppZcapBindUserTransactionRespond(t, AppZcapResultOk, nullptr, "r3sp0nse-s3cret"));
    const Sent answer = owner.WaitSent(0);
    EXPECT_EQ(answer.text, Doc("<Response><RequestID>7</RequestID><ResponseCode>OK</ResponseCode><ReasonCode>"
                               "</ReasonCode><BindUser><ChallengeResponse>r3sp0nse-s3cret</ChallengeResponse>"
                               "</BindUser></Response>"));
    EXPECT_EQ(answer.carrier, 3u); // the answer goes where the request came from
    WaitLog("Sending data of size");
    EXPECT_EQ(log.Count("s3cret"), 0u);
    EXPECT_GE(log.Count("********"), 2u);
}

TEST_F(ZcapClientTest, ReceivedMessagesBecomeEventsOrAreDropped)
{
    struct Case
    {
        std::string text;
        uint32_t event; // 0: dropped
        const char* line;
    } cases[] = {
        {Request(3, "<UnbindUser></UnbindUser>"), APPZCAP_EVENT_REQUEST_UNBINDUSER, nullptr},
        {Request(4, "<Keypress><KeyCode>5</KeyCode></Keypress>"), APPZCAP_EVENT_REQUEST_KEYPRESS, nullptr},
        {Request(5, "<LectureMode><UserStatusUpdate></UserStatusUpdate></LectureMode>"), APPZCAP_EVENT_REQUEST_LECTUREMODE,
         nullptr},
        {Request(6, "<JoinToLegacy><Token>t0ken-s3cret</Token><Prefix>p</Prefix><FromUserName>a</FromUserName>"
                    "<FromExtNumber>1</FromExtNumber><ToExtension>2</ToExtension><EndpointGuid>g</EndpointGuid>"
                    "</JoinToLegacy>"),
         APPZCAP_EVENT_REQUEST_JOINTOLEGACY, nullptr},
        {Doc("<Extension><A></A></Extension>"), APPZCAP_EVENT_EXTENSION, nullptr},
        {Doc("<Indication><SourceUri>a</SourceUri><DestinationUri>b</DestinationUri><IndicationID>9</IndicationID>"
             "<RemoteControl><CameraCommand><CameraContol>ZoomIn</CameraContol></CameraCommand></RemoteControl>"
             "</Indication>"),
         APPZCAP_EVENT_INDICATION_REMOTECONTROL, nullptr},
        {Request(8, "<SetLayout><EndpointGuid>g</EndpointGuid></SetLayout>"), 0, "Received unrecognized request"},
        {Request(9, "<BindUserAck><bindSuccess>true</bindSuccess></BindUserAck>"), 0, "Received unrecognized request"},
        {"", 0, "ZCAP message parse failed"},
        {"<Root><Request>", 0, "ZCAP message parse failed"},
        {Response(44), 0, "Could not find transaction for received response"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        const size_t before = owner.EventCount();
        if (c.line)
        {
            const size_t lines = log.Count(c.line);
            ASSERT_TRUE(AppZcapClientReceiveData(client, c.text.data(), uint32_t(c.text.size())));
            WaitLog(c.line, lines + 1);
            EXPECT_EQ(owner.EventCount(), before);
            continue;
        }
        Receive(c.text);
        const Handed h = owner.WaitEvent(before);
        EXPECT_EQ(h.event, c.event);
        EXPECT_TRUE(AppZcapTransactionClose(h.transaction));
    }
    EXPECT_EQ(owner.events[4].transaction != nullptr, true);
    EXPECT_EQ(log.Count("t0ken-s3cret"), 0u);
    EXPECT_TRUE(owner.cond.Read([&] { return owner.sent.empty(); })); // nothing is answered on its own
}

TEST_F(ZcapClientTest, AccessorsReadTheApplicationNumbering)
{
    Receive(Request(1, "<MediaControl><Command>Pause</Command><MediaChannel><MediaType>Application</MediaType>"
                       "<MediaSource>Remote</MediaSource></MediaChannel><MediaChannel><MediaType>video</MediaType>"
                       "<MediaSource>Elsewhere</MediaSource></MediaChannel></MediaControl>"));
    Receive(Request(2, "<LectureMode><LectureStatusUpdate><PresenterParticipantId>p9</PresenterParticipantId>"
                       "</LectureStatusUpdate></LectureMode>"));
    Receive(Request(3, "<LectureMode><UserStatusUpdate><HandDismissedNotification></HandDismissedNotification>"
                       "</UserStatusUpdate></LectureMode>"));
    Receive(Request(4, "<EventNotify><FeccEndpointUpdate><FeccEndpointUri>a@x</FeccEndpointUri></FeccEndpointUpdate>"
                       "</EventNotify>"));
    Receive(Request(5, "<EventNotify><ConferenceInfoUpdate><Recording>true</Recording></ConferenceInfoUpdate>"
                       "</EventNotify>"));
    Receive(Request(6, "<BindUser><Username>u</Username></BindUser>"));
    AppZcapTransaction* media = owner.WaitEvent(0).transaction;
    AppZcapTransaction* lecture = owner.WaitEvent(1).transaction;
    AppZcapTransaction* hand = owner.WaitEvent(2).transaction;
    AppZcapTransaction* fecc = owner.WaitEvent(3).transaction;
    AppZcapTransaction* info = owner.WaitEvent(4).transaction;
    AppZcapTransaction* bind = owner.WaitEvent(5).transaction;

    EXPECT_EQ(AppZcapMediaControlTransactionGetCommand(media), 4u);
    EXPECT_EQ(AppZcapMediaControlTransactionGetChannelCount(media), 2u);
    EXPECT_EQ(AppZcapMediaControlTransactionGetMediaType(media, 0), 2u);
    EXPECT_EQ(AppZcapMediaControlTransactionGetMediaSource(media, 0), 2u);
    EXPECT_EQ(AppZcapMediaControlTransactionGetMediaType(media, 1), 6u);   // "video" is not a text of the list
    EXPECT_EQ(AppZcapMediaControlTransactionGetMediaSource(media, 1), 3u);
    EXPECT_EQ(AppZcapMediaControlTransactionGetMediaType(media, 2), 6u);   // past the channels
    EXPECT_EQ(AppZcapMediaControlTransactionGetCommand(lecture), 6u);     // not a MediaControl
    EXPECT_EQ(AppZcapMediaControlTransactionGetChannelCount(lecture), 0u);

    EXPECT_EQ(AppZcapLectureModeTransactionGetStage(lecture), 2u);
    EXPECT_STREQ(KemStringGetCStr(AppZcapLectureModeTransactionGetPresenter(lecture)), "p9");
    EXPECT_EQ(AppZcapLectureModeTransactionGetMuteAudio(lecture), 2u);
    EXPECT_EQ(AppZcapLectureModeTransactionGetHandDismissed(lecture), 1u);
    EXPECT_EQ(AppZcapLectureModeTransactionGetPresenter(hand), nullptr);
    EXPECT_EQ(AppZcapLectureModeTransactionGetHandDismissed(hand), 0u);

    EXPECT_TRUE(AppZcapEventNotifyTransactionHasFeccEndpointUpdate(fecc));
    EXPECT_FALSE(AppZcapEventNotifyTransactionHasConferenceInfoUpdate(fecc));
    ASSERT_NE(AppZcapEventNotifyTransactionGetFeccEndpointList(fecc), nullptr);
    EXPECT_EQ(KemVector_KemStringSize(AppZcapEventNotifyTransactionGetFeccEndpointList(fecc)), 1u);
    ASSERT_NE(AppZcapEventNotifyTransactionGetRecording(info), nullptr);
    EXPECT_EQ(*AppZcapEventNotifyTransactionGetRecording(info), 1u);
    EXPECT_EQ(AppZcapEventNotifyTransactionGetWebcasting(info), nullptr);

    // A BindUser without profile; and a link not known to be verified.
    EXPECT_FALSE(AppZcapBindUserIsLinkVerified(bind));
    EXPECT_EQ(AppZcapBindUserGetDisplayName(bind), nullptr);
    EXPECT_EQ(AppZcapBindUserGetBitrateLimit(bind, 1, 0), nullptr);
    uint32_t dscp[5];
    EXPECT_FALSE(AppZcapBindUserGetDscpValues(bind, dscp));
    EXPECT_EQ(AppZcapBindUserGetUsername(media), nullptr);

    // Answers: OK with an empty ReasonCode; the error forms.
    ASSERT_TRUE(AppZcapMediaControlTransactionRespond(media, AppZcapResultOk, nullptr));
    ASSERT_TRUE(AppZcapLectureModeTransactionRespond(lecture, AppZcapResultUnauthorized, "busy"));
    ASSERT_TRUE(AppZcapEventNotifyTransactionRespond(fecc, 9, nullptr));
    EXPECT_EQ(owner.WaitSent(0).text, Doc("<Response><RequestID>1</RequestID><ResponseCode>OK</ResponseCode><ReasonCode>"
                                          "</ReasonCode></Response>"));
    EXPECT_EQ(owner.WaitSent(1).text,
              Doc("<Response><RequestID>2</RequestID><ResponseCode>Error</ResponseCode><ReasonCode>Unauthorized"
                  "</ReasonCode><ReasonText>busy</ReasonText></Response>"));
    EXPECT_EQ(owner.WaitSent(2).text, Doc("<Response><RequestID>4</RequestID><ResponseCode>Error</ResponseCode>"
                                          "<ReasonCode></ReasonCode></Response>"));
    for (AppZcapTransaction* t : {hand, info, bind})
        AppZcapTransactionClose(t);

    EXPECT_EQ(AppZcapMapMediaType(9), 6u);
    EXPECT_EQ(AppZcapMapMediaSource(7), 3u);
    EXPECT_EQ(AppZcapMapIndicationValue(3), 7u);
}

TEST(ZcapClient, NameStartAndStopRules)
{
    AppZcapGetLogCategory();
    kem_test::KemLogCapture log("all@AppZcap");
    Owner owner;
    KemTimerManager tm;
    ASSERT_NE(KemTimerManagerConstruct(&tm, 4, 1, KemAllocatorGetDefault()), nullptr);
    KemStopFirst dropTimers([&] { KemTimerManagerDestruct(&tm); });
    AppZcapClient* c = AppZcapClientCreate("ABCDEFGHIJKLMNOPQRST", Owner::OnEvent, Owner::OnSend, &owner, &tm,
                                           KemAllocatorGetDefault());
    ASSERT_NE(c, nullptr);
    // The client's worker reports to owner: it stops before owner goes, also when an assertion
    // returns early.
    KemStopFirst destroy([&] { AppZcapClientDestroy(c); });
    EXPECT_STREQ(AppZcapClientGetChannelName(c), "ABCDEFGHIJKLMNO");
    const std::string text = Request(1, "<UnbindUser></UnbindUser>");
    EXPECT_FALSE(AppZcapClientReceiveData(c, text.data(), uint32_t(text.size())));
    EXPECT_EQ(log.Count("ZCAP is not started. Dropping event"), 1u);
    ASSERT_TRUE(AppZcapClientStart(c));
    ASSERT_TRUE(AppZcapClientReceiveData(c, text.data(), uint32_t(text.size())));
    AppZcapTransaction* t = owner.WaitEvent(0).transaction;
    EXPECT_TRUE(KemTestWaitUntil([&] { return log.Count("channel ABCDEFGHIJKLMNO with request ID 1") == 1; }));
    // An answer queued and never sent is freed with the client; so is one never answered.
    ASSERT_TRUE(AppZcapClientStop(c));
    EXPECT_FALSE(AppZcapUnbindUserTransactionRespond(t, AppZcapResultOk, nullptr));
    EXPECT_EQ(t->response, nullptr);
    AppZcapTransactionFree(t); // still the owner's: the client refused it
}

// Seeded races: a time-out against the response to the same request, and Stop against data
// arriving. The owner sees exactly one of time-out and response, and nothing is freed twice.
TEST(AppZcapClientThreads, TimeoutAgainstResponseAndStopAgainstReceive)
{
    const char* longTests = getenv("KEM_LONG_TESTS");
    const int rounds = longTests && *longTests == '1' ? 10000 : 200;
    std::mt19937 random(52);
    AppZcapGetLogCategory();
    for (int round = 0; round < rounds; ++round)
    {
        KemVirtualClock clock;
        KemTimerManager tm;
        ASSERT_NE(KemTimerManagerConstruct(&tm, 4, 1, KemAllocatorGetDefault()), nullptr);
        KemStopFirst dropTimers([&] { KemTimerManagerDestruct(&tm); });
        KemTimerManagerSetClock(&tm, clock.clock());
        Owner owner;
        AppZcapClient* c = AppZcapClientCreate("race", Owner::OnEvent, Owner::OnSend, &owner, &tm, KemAllocatorGetDefault());
        ASSERT_NE(c, nullptr);
        // The client's worker reads the clock and reports to owner: it stops before they go,
        // also when an assertion returns early.
        KemStopFirst destroy([&] { AppZcapClientDestroy(c); });
        ASSERT_TRUE(AppZcapClientStart(c));
        AppZcapTransaction* t = AppZcapEventSubscribeTransactionCreate(c, 0, true);
        ASSERT_TRUE(AppZcapTransactionSendRequest(t));
        owner.WaitSent(0);
        const std::string response = Response(1);
        const unsigned spin = random() % 64;
        std::thread timer([&] {
            for (unsigned i = 0; i < spin; ++i)
                std::this_thread::yield();
            clock.AdvanceAndExecute(&tm, APPZCAP_REQUEST_TIMEOUT);
        });
        AppZcapClientReceiveData(c, response.data(), uint32_t(response.size()));
        timer.join();
        const bool stopEarly = random() % 2;
        if (!stopEarly)
        {
            ASSERT_TRUE(owner.cond.Wait([&] { return !owner.events.empty(); }));
            const Handed h = owner.events[0];
            EXPECT_TRUE(h.event == APPZCAP_EVENT_TRANSACTION_TIMEOUT || h.event == APPZCAP_EVENT_RESPONSE_EVENTSUBSCRIBE);
            AppZcapTransactionClose(h.transaction);
        }
        std::thread receiver([&] {
            for (int i = 0; i < 4; ++i)
                AppZcapClientReceiveData(c, response.data(), uint32_t(response.size()));
        });
        AppZcapClientStop(c);
        receiver.join();
        // At most one of the two events, whichever was handled first.
        EXPECT_LE(owner.EventCount(), 1u);
        if (stopEarly && owner.EventCount() == 1)
            AppZcapTransactionFree(owner.events[0].transaction); // the close could no longer be queued
    }
}

} // namespace
