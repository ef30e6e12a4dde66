// ZCAP documents: every message and body kind read and written back byte for byte (kept
// unknown children included), checked against libxml2 and expat, and the schema's validity
// rules.
#include <gtest/gtest.h>

#include <string>

#include "app/Zcap/ZCAPEncoder.h"
#include "Cs/transport/tests/KemCsXmlReaders.h"

namespace
{

const std::string kOpen = "<ZCAP20:Root xmlns:ZCAP20=\"http://www.zivra.example/ZCAP20.xsd\">";
const std::string kClose = "</ZCAP20:Root>";

std::string Doc(const std::string& body)
{
    return kOpen + body + kClose;
}

std::string Request(const std::string& body)
{
    return Doc("<Request><RequestID>7</RequestID>" + body + "</Request>");
}

struct Message
{
    ZCAP20Message* m;
    explicit Message(const std::string& text) : m(ZCAP20MessageDecode(text.c_str(), KemAllocatorGetDefault())) {}
    ~Message() { ZCAP20MessageDestroy(m); }
    std::string Encode(bool withNamespace = true) const
    {
        KemString s;
        KemStringConstructDefault(&s, KemAllocatorGetDefault());
        const bool ok = ZCAP20MessageEncode(m, withNamespace, true, &s);
        std::string out = ok ? std::string(KemStringGetCStr(&s), KemStringGetLength(&s)) : "<encoding failed>";
        KemStringDestruct(&s);
        return out;
    }
    const ZCAP20RequestMessage* Req() const { return ZCAP20MessageKindGetRequest(ZCAP20MessageGetKind(m)); }
};

// Documents as the endpoint writes them: decoding and encoding again gives the same bytes.
const std::string kDocuments[] = {
    // Requests 1 to 13, unknown children kept in the request, in UserProfile and in bodies.
    Request("<BindUser><Username>ann &amp; bob</Username><Challenge>c&lt;1&gt;</Challenge><UserProfile>"
            "<DisplayName>Ann &quot;A&quot;</DisplayName><Language>de</Language><BitrateLimits><BitrateLimit>"
            "<MediaChannel><MediaType>Video</MediaType><MediaSource>Local</MediaSource></MediaChannel>"
            "<Bitrate>512</Bitrate></BitrateLimit><BitrateLimit><MediaChannel><MediaType>Audio</MediaType>"
            "<MediaSource>Remote</MediaSource><Extra a=\"1\">x</Extra></MediaChannel></BitrateLimit></BitrateLimits>"
            "<DSCPValues><Signaling>24</Signaling><MediaVideo>34</MediaVideo><MediaAudio>46</MediaAudio>"
            "<MediaData>10</MediaData><OAM>16</OAM></DSCPValues><Future><X>1</X></Future></UserProfile>"
            "</BindUser><Unknown>kept</Unknown>"),
    Request("<BindUserAck><bindSuccess>true</bindSuccess></BindUserAck>"),
    Request("<UnbindUser><reason>moved</reason></UnbindUser>"),
    Request("<UnbindUser></UnbindUser>"),
    Request("<MediaControl><Command>Mute</Command><MediaChannel><MediaType>Audio</MediaType><MediaSource>Local"
            "</MediaSource></MediaChannel><MediaChannel><MediaType>Video</MediaType><MediaSource>Local</MediaSource>"
            "</MediaChannel><MediaChannel><MediaType>Speaker</MediaType><MediaSource>Remote</MediaSource>"
            "</MediaChannel></MediaControl>"),
    Request("<Keypress><KeyExtension>Remote</KeyExtension><KeyCode>35</KeyCode></Keypress>"),
    Request("<EventNotify><ResourceIdentifer>sip:r@x</ResourceIdentifer><FeccEndpointUpdate><FeccEndpointUri>a@x"
            "</FeccEndpointUri><FeccEndpointUri>b@x</FeccEndpointUri></FeccEndpointUpdate></EventNotify>"),
    Request("<EventNotify><FeccEndpointUpdate></FeccEndpointUpdate></EventNotify>"),
    Request("<EventNotify><ConferenceInfoUpdate><Recording>true</Recording><Webcasting>false</Webcasting>"
            "</ConferenceInfoUpdate></EventNotify>"),
    Request("<EventSubscribe><EventType>FeccEndpointUpdate</EventType><ResourceIdentifer>u</ResourceIdentifer>"
            "<Subscribe>false</Subscribe></EventSubscribe>"),
    Request("<PublishCapabilities><ControllableCameraCapability><ControllableCamera><CameraIdentifier>cam0"
            "</CameraIdentifier></ControllableCamera><ControllableCamera><CameraIdentifier>cam1</CameraIdentifier>"
            "</ControllableCamera></ControllableCameraCapability></PublishCapabilities>"),
    Request("<PublishCapabilities><ConferenceInfoUpdate></ConferenceInfoUpdate></PublishCapabilities>"),
    Request("<ServerEventNotify><ServerConferenceInfoUpdate><FullInfo>true</FullInfo><RecordersAdded>false"
            "</RecordersAdded><RecorderCount>4000000000</RecorderCount><WebcastersAdded>true</WebcastersAdded>"
            "<WebcastCount>2</WebcastCount></ServerConferenceInfoUpdate></ServerEventNotify>"),
    Request("<LectureMode><LectureStatusUpdate muteAudio=\"false\"><Lecture>true</Lecture><PresenterParticipantId>p1"
            "</PresenterParticipantId></LectureStatusUpdate></LectureMode>"),
    Request("<LectureMode><LectureStatusUpdate><Lecture>false</Lecture></LectureStatusUpdate></LectureMode>"),
    Request("<LectureMode><UserStatusUpdate><HandDismissedNotification><Description>d</Description>"
            "</HandDismissedNotification></UserStatusUpdate></LectureMode>"),
    Request("<JoinToLegacy><Token>t</Token><Prefix>9</Prefix><FromUserName>ann</FromUserName><FromExtNumber>12"
            "</FromExtNumber><ToExtension>34</ToExtension><EndpointGuid>g</EndpointGuid></JoinToLegacy>"),
    Request("<TransferParticipant><EndpointGuid>g</EndpointGuid><ToExtension>34</ToExtension></TransferParticipant>"),
    Request("<TransferParticipant><EndpointGuid>g</EndpointGuid><ToExtension>34</ToExtension><RoomPIN>1</RoomPIN>"
            "</TransferParticipant>"),
    Request("<SetLayout><EndpointGuid>g</EndpointGuid><Layout>grid</Layout><MaxParticipants>-3</MaxParticipants>"
            "</SetLayout>"),
    // Responses: the endpoint's success form, an error with text, and every body.
    Doc("<Response><RequestID>7</RequestID><ResponseCode>OK</ResponseCode><ReasonCode></ReasonCode></Response>"),
    Doc("<Response><RequestID>8</RequestID><ResponseCode>Error</ResponseCode><ReasonCode>Unauthorized</ReasonCode>"
        "<ReasonText>no</ReasonText><Odd></Odd></Response>"),
    Doc("<Response><RequestID>1</RequestID><ResponseCode>OK</ResponseCode><BindUser><ChallengeResponse>r"
        "</ChallengeResponse></BindUser></Response>"),
    Doc("<Response><RequestID>1</RequestID><ResponseCode>OK</ResponseCode><BindUserAck></BindUserAck></Response>"),
    Doc("<Response><RequestID>1</RequestID><ResponseCode>OK</ResponseCode><UnbindUser></UnbindUser></Response>"),
    Doc("<Response><RequestID>1</RequestID><ResponseCode>OK</ResponseCode><MediaControl><k>1</k></MediaControl>"
        "</Response>"),
    Doc("<Response><RequestID>1</RequestID><ResponseCode>OK</ResponseCode><Keypress></Keypress></Response>"),
    Doc("<Response><RequestID>1</RequestID><ResponseCode>OK</ResponseCode><EventNotify></EventNotify></Response>"),
    Doc("<Response><RequestID>1</RequestID><ResponseCode>OK</ResponseCode><EventSubscribe></EventSubscribe>"
        "</Response>"),
    Doc("<Response><RequestID>1</RequestID><ResponseCode>OK</ResponseCode><EndpointCapabilities>"
        "</EndpointCapabilities></Response>"),
    Doc("<Response><RequestID>1</RequestID><ResponseCode>OK</ResponseCode><ServerEventNotifyResponse>"
        "</ServerEventNotifyResponse></Response>"),
    Doc("<Response><RequestID>1</RequestID><ResponseCode>OK</ResponseCode><LectureMode></LectureMode></Response>"),
    Doc("<Response><RequestID>1</RequestID><ResponseCode>OK</ResponseCode><JoinToLegacy></JoinToLegacy></Response>"),
    Doc("<Response><RequestID>1</RequestID><ResponseCode>OK</ResponseCode><TransferParticipant>"
        "</TransferParticipant></Response>"),
    Doc("<Response><RequestID>1</RequestID><ResponseCode>OK</ResponseCode><SetLayout></SetLayout></Response>"),
    // Indications and extensions.
    Doc("<Indication><SourceUri>a@x</SourceUri><DestinationUri>b@x</DestinationUri><IndicationID>2</IndicationID>"
        "<RemoteControl><CameraCommand><CameraContol>PanLeft</CameraContol></CameraCommand></RemoteControl>"
        "</Indication>"),
    Doc("<Indication><SourceUri>a@x</SourceUri><DestinationUri>b@x</DestinationUri><IndicationID>3</IndicationID>"
        "<RemoteControl><CameraCommand><CameraContol>ViscaCommand</CameraContol><CameraCommandId>1</CameraCommandId>"
        "<CameraCommandData>8101</CameraCommandData></CameraCommand></RemoteControl></Indication>"),
    Doc("<Extension><Anything x=\"y\"><Inner>1</Inner></Anything><More></More></Extension>"),
    Doc("<Extension></Extension>"),
};

TEST(ZcapDocument, EveryKindRoundTripsByteForByte)
{
    for (const std::string& text : kDocuments)
    {
        SCOPED_TRACE(text);
        kem_cs_test::ExpectReadersAgree(text);
        Message message(text);
        ASSERT_NE(message.m, nullptr);
        EXPECT_EQ(message.Encode(), text);

        // The plain root reads alike, and so does every form libxml2 writes the document in.
        const std::string plain = message.Encode(false);
        EXPECT_EQ(plain.compare(0, 6, "<Root>"), 0);
        kem_cs_test::ExpectReadersAgree(plain);
        EXPECT_EQ(Message(plain).Encode(), text);
        for (const std::string& rewritten : kem_cs_test::LibXmlRewrites(text))
            EXPECT_EQ(Message(rewritten).Encode(), text) << rewritten;
    }
}

TEST(ZcapDocument, AnyNamespaceAndPrefixReadAlike)
{
    const std::string body = "<Response><RequestID>3</RequestID><ResponseCode>OK</ResponseCode></Response>";
    const std::string expected = Doc(body);
    for (const std::string& text : {"<Root>" + body + "</Root>", "<x:Root xmlns:x=\"urn:other\">" + body + "</x:Root>",
                                    "<Root xmlns=\"http://elsewhere.example/ZCAP20.xsd\">" + body + "</Root>"})
        EXPECT_EQ(Message(text).Encode(), expected) << text;
}

TEST(ZcapDocument, SchemaValidityCases)
{
    // BitrateLimits needs at least one BitrateLimit; a BitrateLimit without Bitrate is valid.
    EXPECT_EQ(Message(Request("<BindUser><UserProfile><BitrateLimits></BitrateLimits></UserProfile></BindUser>")).m,
              nullptr);
    Message noBitrate(Request("<BindUser><UserProfile><BitrateLimits><BitrateLimit><MediaChannel><MediaType>Video"
                              "</MediaType><MediaSource>Local</MediaSource></MediaChannel></BitrateLimit>"
                              "</BitrateLimits></UserProfile></BindUser>"));
    ASSERT_NE(noBitrate.m, nullptr);

    // A text outside an enumeration decodes as a value outside the list and is written empty.
    Message lower(Request("<MediaControl><Command>Mute</Command><MediaChannel><MediaType>video</MediaType>"
                          "<MediaSource>Local</MediaSource></MediaChannel></MediaControl>"));
    ASSERT_NE(lower.m, nullptr);
    const ZCAP20MediaControlRequest* control = ZCAP20RequestBodyGetMediaControl(ZCAP20RequestMessageGetBody(lower.Req()));
    ASSERT_NE(control, nullptr);
    const ZCAP20MediaType type = KemVector_ZCAP20MediaChannelTypeAt(&control->MediaChannel, 0)->MediaType;
    EXPECT_STRNE(ZCAP20MediaTypeToString(type), "Video");
    EXPECT_GT(uint32_t(type), uint32_t(ZCAP20MEDIATYPE_Speaker));
    EXPECT_NE(lower.Encode().find("<MediaType></MediaType>"), std::string::npos) << lower.Encode();

    // MaxParticipants is signed; RecorderCount unsigned.
    Message layout(Request("<SetLayout><EndpointGuid>g</EndpointGuid><MaxParticipants>-3</MaxParticipants>"
                           "</SetLayout>"));
    ASSERT_NE(layout.m, nullptr);
    const ZCAP20SetLayoutRequest* setLayout = ZCAP20RequestBodyGetSetLayout(ZCAP20RequestMessageGetBody(layout.Req()));
    ASSERT_NE(setLayout, nullptr);
    ASSERT_NE(ZCAP20SetLayoutSequenceGetMaxParticipants(&setLayout->Sequence), nullptr);
    EXPECT_EQ(*ZCAP20SetLayoutSequenceGetMaxParticipants(&setLayout->Sequence), -3);
    EXPECT_EQ(ZCAP20SetLayoutSequenceGetLayout(&setLayout->Sequence), nullptr);

    // ServerConferenceInfoUpdate keeps no unknown children: the document fails.
    EXPECT_EQ(Message(Request("<ServerEventNotify><ServerConferenceInfoUpdate><FullInfo>true</FullInfo>"
                              "<RecordersAdded>false</RecordersAdded><RecorderCount>1</RecorderCount>"
                              "<WebcastersAdded>true</WebcastersAdded><WebcastCount>2</WebcastCount><Odd/>"
                              "</ServerConferenceInfoUpdate></ServerEventNotify>"))
                  .m,
              nullptr);
}

TEST(ZcapDocument, BadInputIsRefused)
{
    const std::string valid = Request("<UnbindUser></UnbindUser>");
    const std::string cases[] = {
        "",
        valid.substr(0, valid.size() / 2),                           // truncated
        std::string(200, '<'),                                       // garbage
        Doc("<Request><RequestID>7</RequestID>" + std::string(300, ' ') + "</Request>") + "<Root/>", // two roots
        Request("<UnbindUser>" + std::string(200, '<') + "</UnbindUser>"),
    };
    for (const std::string& text : cases)
        EXPECT_EQ(Message(text).m, nullptr) << text.substr(0, 80);

    // Deep nesting inside kept content and oversized documents are refused, not read.
    std::string deep;
    for (int i = 0; i < 2000; ++i)
        deep += "<d>";
    EXPECT_EQ(Message(Request("<UnbindUser>" + deep + "</UnbindUser>")).m, nullptr);
    std::string channels;
    for (uint32_t i = 0; i <= ZCAP_MAX_LIST_ITEMS; ++i)
        channels += "<MediaChannel><MediaType>Audio</MediaType><MediaSource>Local</MediaSource></MediaChannel>";
    EXPECT_EQ(Message(Request("<MediaControl><Command>Mute</Command>" + channels + "</MediaControl>")).m, nullptr);
    std::string uris;
    for (uint32_t i = 0; i <= ZCAP_MAX_LIST_ITEMS; ++i)
        uris += "<FeccEndpointUri>u</FeccEndpointUri>";
    EXPECT_EQ(Message(Request("<EventNotify><FeccEndpointUpdate>" + uris + "</FeccEndpointUpdate></EventNotify>")).m,
              nullptr);
    EXPECT_EQ(Message(Request("<MediaControl><Command>Mute</Command></MediaControl>")).m, nullptr);
    std::string many;
    while (many.size() <= ZCAP_MAX_DOCUMENT_BYTES)
        many += "<MediaChannel><MediaType>Audio</MediaType><MediaSource>Local</MediaSource></MediaChannel>";
    EXPECT_EQ(Message(Request("<MediaControl><Command>Mute</Command>" + many + "</MediaControl>")).m, nullptr);
    EXPECT_EQ(ZCAP20MessageDecode(nullptr, KemAllocatorGetDefault()), nullptr);
    EXPECT_EQ(ZCAP20MessageDecode(valid.c_str(), nullptr), nullptr);
}

} // namespace
