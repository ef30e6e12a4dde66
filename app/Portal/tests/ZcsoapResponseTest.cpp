// The portal's answers decoded through the generated family: every body alternative and
// every fault kind from a fixture, with foreign prefixes and namespace declarations, kept
// unknown elements, presence bits, and refused documents.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Portal/ZcsoapRequest.h"
#include "Xml/testing/KemXsdTestSupport.h"
#include "app/Portal/AppZcsoapResponse.h"

namespace
{

// The texts in these tables serve twice: AlternativeFixture wraps them into an envelope for
// Decode, and Answer must give the same characters back. They therefore keep the writer's form,
// with fields in its order, no white space between elements and the ampersand escaped.
const char kEntity[] = "<Entity><entityID>e1</entityID><EntityType>Member</EntityType><displayName>Ann &amp; Bo"
                       "</displayName><extension>100</extension><description>d</description></Entity>";
// Has an attribute and an escaped character, because an element that is kept must come back
// exactly as it was sent, markup included, and not as decoded text.
const char kUnknown[] = "<futureField a=\"1\">x &lt; y</futureField>";

// One answer the body can hold. The same row drives the decoding test and the xmllint test.
struct Alternative
{
    // The number ZcsoapResponsesGetKind reports once this element has been decoded.
    uint32_t tag;
    // Must match the kind's printed name after its prefix, letter case included: some answers
    // start with a small letter, such as getLoginAndWelcomeBannerResponse.
    const char* element;
    // Flags are written as true or false and not as 1 or 0, since a flag is stored as a number and
    // the writer chooses the word.
    std::string content; // in the form the writer gives back
    bool keepsUnknown;   // the record ends with unparsed
};

// The content of the many answers that only acknowledge a request.
std::string Ok()
{
    return "<OK>OK</OK>";
}
// Returns a string object so that a literal can be joined to it with a plus sign; two character
// arrays cannot be added.
std::string E()
{
    return kEntity;
}

// The tags run from 1 to 74 without 2, which makes 73 rows. The decoding test checks that count,
// so a new row needs the number there raised as well.
const Alternative kAlternatives[] = {
    {1, "ClientVersionResponse", "<CurrentTag>5.1</CurrentTag><InstallerURI>https://h/i?a=1&amp;b=2</InstallerURI>",
     false},
    {3, "BrowserAccessKeyResponse", "<BrowserAccessKey>k</BrowserAccessKey>", false},
    {4, "JoinConferenceResponse", Ok(), false},
    {5, "JoinIPCConferenceResponse", Ok(), false},
    {6, "StartMyConferenceResponse", "<Status>started</Status>", false},
    {7, "LogInResponse",
     "<pak>p</pak><zmaddress>zm:17992</zmaddress><proxyaddress>px</proxyaddress><loctag>L</loctag>"
     "<ReverseProxy>rp</ReverseProxy><ClientIPAddress>1.2.3.4</ClientIPAddress><pak2>p2</pak2>",
     true},
    {8, "LinkEndpointResponse", E(), true},
    {9, "LogInAsGuestResponse",
     "<guestID>42</guestID><isLocked>false</isLocked><hasPin>true</hasPin><zmaddress>z</zmaddress><un>g</un>"
     "<pak>p</pak><portal>h</portal><portalVersion>3.4.1</portalVersion>",
     true},
    {10, "LinkEndpointToGuestResponse", Ok(), true},
    {11, "GuestJoinConferenceResponse", Ok(), true},
    {12, "Fault", "<faultcode>soap:Server</faultcode><faultstring>Room is full</faultstring>", false},
    {13, "SearchResponse", "<total>1</total>" + E(), false},
    {14, "DirectCallResponse", Ok(), false},
    {15, "SearchMyContactsResponse", "<total>1</total>" + E(), true},
    {16, "MyAccountResponse", E(), true},
    {17, "AddToMyContactsResponse", Ok(), true},
    {18, "RemoveFromMyContactsResponse", Ok(), true},
    {19, "SearchByEntityIDResponse", "<total>2</total>" + E() + E(), true},
    {20, "GetEntityByEntityIDResponse", "<total>0</total>", true},
    {21, "InviteToConferenceResponse", Ok(), true},
    {22, "GetParticipantsResponse", "<total>1</total><recorderID>3</recorderID>" + E(), true},
    {23, "CreateRoomResponse", E(), true},
    {24, "DeleteRoomResponse", Ok(), true},
    {25, "CreateRoomPINResponse", Ok(), true},
    {26, "RemoveRoomPINResponse", Ok(), true},
    {27, "LockRoomResponse", Ok(), true},
    {28, "UnlockRoomResponse", Ok(), true},
    {29, "LogOutResponse", Ok(), true},
    {30, "LeaveConferenceResponse", Ok(), true},
    {31, "GetPortalVersionResponse", "<portalVersion>3.4.1.2</portalVersion>", true},
    {32, "MuteAudioResponse", Ok(), true},
    {33, "UnmuteAudioResponse", Ok(), true},
    {34, "StartVideoResponse", Ok(), true},
    {35, "StopVideoResponse", Ok(), true},
    {36, "GetUserNameResponse", "<realUserName>Ann</realUserName>", true},
    {37, "GetEntityByRoomKeyResponse", E(), false},
    {38, "CreateRoomURLResponse", Ok(), true},
    {39, "RemoveRoomURLResponse", Ok(), true},
    {40, "UpdatePasswordResponse", Ok(), true},
    {41, "CreateWebcastURLResponse", Ok(), true},
    {42, "RemoveWebcastURLResponse", Ok(), true},
    {43, "GetWebcastURLResponse", "<webCastURL>w</webCastURL><hasWebCastPIN>true</hasWebCastPIN>", true},
    {44, "CreateWebcastPINResponse", Ok(), true},
    {45, "RemoveWebcastPINResponse", Ok(), true},
    {46, "CreateModeratorPINResponse", Ok(), true},
    {47, "RemoveModeratorPINResponse", Ok(), true},
    {48, "CreateScheduledRoomResponse",
     "<extension>7</extension><pin>1234</pin><inviteContent>c</inviteContent><roomURL>https://r</roomURL>"
     "<inviteSubject>s</inviteSubject>",
     true},
    {49, "GetInviteContentResponse", "<content>c</content><subject>s</subject>", true},
    {50, "GetConferenceIDResponse", "<conferenceID>c1</conferenceID>", true},
    {51, "GenerateAuthTokenResponse", "<authToken>t</authToken>", true},
    {52, "GetPortalFeaturesResponse",
     "<PortalFeature><feature>16TILES</feature><enable>true</enable></PortalFeature>"
     "<PortalFeature><feature>Guest</feature><enable>false</enable></PortalFeature>",
     true},
    {53, "getLoginAndWelcomeBannerResponse",
     "<loginBannerText>hi</loginBannerText><WelcomeBannerContent><welcomeBannerText>w</welcomeBannerText>"
     "<LoginAttempt><result>ok</result><sourceIPAddress>1.1.1.1</sourceIPAddress><attemptTime>t</attemptTime>"
     "</LoginAttempt><welcomeBannerPasswordExpiryDate>d</welcomeBannerPasswordExpiryDate></WelcomeBannerContent>",
     true},
    {54, "GetModeratorURLWithTokenResponse", "<moderatorURL>m</moderatorURL>", true},
    {55, "StartRecordingResponse", Ok(), true},
    {56, "StopRecordingResponse", Ok(), true},
    {57, "PauseRecordingResponse", Ok(), true},
    {58, "ResumeRecordingResponse", Ok(), true},
    {59, "RoomAccessOptionsResponse",
     "<RoomAccessOption><accessOption>dial-in-Number</accessOption><value>+1</value></RoomAccessOption>", false},
    {60, "GetRecordingProfilesResponse",
     "<total>1</total><recorder><recorderPrefix>r</recorderPrefix><description>d</description></recorder>", true},
    {61, "PortalPrefixResponse", "<portalPrefix>99</portalPrefix>", true},
    {62, "RaiseHandResponse", Ok(), true},
    {63, "UnraiseHandResponse", Ok(), true},
    {64, "SetEndpointDetailsResponse", Ok(), true},
    {65, "LogoutAllOtherSessionsResponse", Ok(), true},
    {66, "GetChangePasswordHtmlUrlWithTokenResponse",
     "<changePasswordHtmlUrlWithToken>https://h/c</changePasswordHtmlUrlWithToken>", true},
    {67, "disconnectConferenceAllResponse", Ok(), true},
    {68, "muteAudioServerAllResponse", Ok(), true},
    {69, "muteAudioClientAllResponse", Ok(), true},
    {70, "muteVideoServerAllResponse", Ok(), true},
    {71, "muteVideoClientAllResponse", Ok(), true},
    {72, "LogInTypeResponse", "<LogInType>SAML_BROWSER</LogInType><url>https://idp</url>", true},
    {73, "SilenceSpeakerServerResponse",
     "<conferenceID>c</conferenceID><participantID>5</participantID><silenceState>1</silenceState>", false},
    {74, "SilenceSpeakerServerAllResponse", "<conferenceID>c</conferenceID><silenceState>0</silenceState>", false},
};

// The answer element inside an envelope whose parts carry prefixes and declarations of the
// server's choosing.
std::string Envelope(const std::string& answer, const char* soap = "S")
{
    // Made a string object so that the literals around it can be joined. With the default prefix
    // the root becomes S:Envelope with the matching xmlns:S. The answer is inserted as it is,
    // which lets the refusal tests pass in broken XML.
    const std::string s = soap;
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + s + ":Envelope xmlns:" + s +
           "=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
           "<" +
           s + ":Header/><" + s + ":Body>" + answer + "</" + s + ":Body></" + s + ":Envelope>";
}

// The answer element named with a foreign prefix, its children in the default namespace.
std::string Prefixed(const char* element, const std::string& content)
{
    // For LogOutResponse this gives an ns2:LogOutResponse element whose children fall into
    // urn:other. Other tests send the same kinds of answer without a prefix or namespace, and both
    // forms must decode alike.
    return std::string("<ns2:") + element + " xmlns:ns2=\"http://portal.zivra.example/user\" xmlns=\"urn:other\">" +
           content + "</ns2:" + element + ">";
}

// An answer with every field of the alternative (and an unknown element where it keeps one).
std::string AlternativeFixture(const Alternative& a)
{
    // The unknown element goes last because the writer puts what it kept after the known fields;
    // in any other place the text would come back in a different order.
    return Envelope(Prefixed(a.element, a.content + (a.keepsUnknown ? kUnknown : "")));
}

// One kind of fault detail. These tags are a numbering of their own, apart from the answers' tags,
// where a fault of whatever kind is 12.
struct FaultKind
{
    uint32_t tag;
    const char* element;
};
// The tags 2 and 5 have no row. WrongPinFault and WrongPINFault differ only in letter case and are
// two kinds, so names must be compared exactly.
const FaultKind kFaultKinds[] = {{1, "InvalidArgumentFault"},
                                 {3, "GeneralFault"},
                                 {4, "ConferenceLockedFault"},
                                 {6, "WrongPinFault"},
                                 {7, "WrongPINFault"},
                                 {8, "ResourceNotAvailableFault"},
                                 {9, "AccessRestrictedFault"},
                                 {10, "EndpointNotBoundFault"},
                                 {11, "RoomIsFullFault"},
                                 {12, "ControlMeetingFault"},
                                 {13, "PrefixNotConfiguredFault"}};

// A fault with a detail of the kind, its parts named with the server's own prefixes.
std::string FaultFixture(const FaultKind& k)
{
    // For tag 11 the detail holds an ns3:RoomIsFullFault element with an ErrorMessage inside. The
    // Fault declares soapenv again although the envelope around it already uses that prefix, so a
    // repeated declaration is covered too.
    return Envelope(std::string("<soapenv:Fault xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                                "<faultcode>soapenv:Server</faultcode><faultstring>why &amp; how</faultstring>"
                                "<detail><ns3:") +
                        k.element + " xmlns:ns3=\"urn:faults\"><ErrorMessage>m</ErrorMessage></ns3:" + k.element +
                        "></detail></soapenv:Fault>",
                    "soapenv");
}

// Supplies the two directions the tests combine: text to body, and body back to text. Comparing
// the two texts covers every field without naming each one.
class ZcsoapResponseTest : public KemXsdTestFixture
{
protected:
    // Gives null for a document that is refused. Otherwise the body belongs to the caller, who
    // releases it with ZcsoapResponseBodyDelete.
    ZcsoapResponseBody* Decode(const std::string& text)
    {
        return ZcsoapResponseBodyCreateFromXml(text.c_str(), alloc.get());
    }
    // The body's answer written back without prefixes.
    std::string Answer(const ZcsoapResponseBody* body)
    {
        // The buffer is shared by all calls in a test, so it is emptied first and holds this
        // answer alone.
        KemStringClear(&out);
        EXPECT_TRUE(ZcsoapResponsesWriteXml(&body->Body, "", nullptr, nullptr, 0, &out));
        return KemXsdTestText(&out);
    }
};

TEST_F(ZcsoapResponseTest, EveryBodyAlternativeDecodesWithItsKindAndEveryValue)
{
    // Guards against a row lost or added by accident, which the loop by itself would not notice.
    ASSERT_EQ(sizeof(kAlternatives) / sizeof(kAlternatives[0]), 73u);
    for (const Alternative& a : kAlternatives)
    {
        const std::string unknown = a.keepsUnknown ? kUnknown : "";
        const std::string text = AlternativeFixture(a);
        Conforms(text);
        ZcsoapResponseBody* body = Decode(text);
        // Fatal, because the lines below read through the pointer.
        ASSERT_NE(body, nullptr) << a.element;
        EXPECT_EQ(ZcsoapResponsesGetKind(&body->Body), a.tag) << a.element;
        // Skips the common prefix of the kind's name: ZCSOAPRESPONSES_LogInResponse is compared as
        // LogInResponse.
        EXPECT_STREQ(ZcsoapResponsesKindToString(a.tag) + strlen("ZCSOAPRESPONSES_"), a.element);
        // Every field and the kept element come back, nothing else (absent fields stay absent).
        EXPECT_EQ(Answer(body), std::string("<") + a.element + ">" + a.content + unknown + "</" + a.element + ">");
        // The fixture's Header element is empty, and still counts as present.
        EXPECT_TRUE(ZcsoapResponseBodyHasHeader(body));
        ZcsoapResponseBodyDelete(body);
        // Without the kept element a record that has no place for it refuses the document.
        if (!a.keepsUnknown)
        {
            // The same content as above with only the unknown element added, so that element is
            // the cause of the refusal. A null result leaves nothing to delete.
            EXPECT_EQ(Decode(Envelope(Prefixed(a.element, a.content + kUnknown))), nullptr) << a.element;
        }
    }
}

TEST_F(ZcsoapResponseTest, EveryFaultKindDecodes)
{
    for (const FaultKind& k : kFaultKinds)
    {
        const std::string text = FaultFixture(k);
        Conforms(text);
        ZcsoapResponseBody* body = Decode(text);
        ASSERT_NE(body, nullptr) << k.element;
        const ZcsoapFaultResponseParam* fault = ZcsoapResponsesGetFault(&body->Body);
        ASSERT_NE(fault, nullptr);
        // A getter for an answer that the body does not hold gives null. Callers can therefore ask
        // for one kind after another without reading the tag first.
        EXPECT_EQ(ZcsoapResponsesGetLogInResponse(&body->Body), nullptr);
        // The fixture has the ampersand escaped; the stored value is plain text.
        EXPECT_STREQ(ZcsoapFaultResponseParamGetFaultstringCStr(fault), "why & how");
        // The next line reads the detail member directly and not through its getter, so its
        // presence is established first.
        ASSERT_TRUE(ZcsoapFaultResponseParamHasDetail(fault));
        EXPECT_EQ(ZcsoapDetailParamGetKind(&fault->detail), k.tag) << k.element;
        ZcsoapResponseBodyDelete(body);
    }
    // A fault as a SOAP stack raises it itself: an actor, and no detail or an empty one.
    for (const char* rest : {"<faultactor></faultactor>", "<detail/>", "<detail>  </detail>"})
    {
        // The Fault has no prefix here although the envelope uses S, and the faultcode is a bare
        // word.
        ZcsoapResponseBody* body = Decode(Envelope(
            std::string("<Fault><faultcode>Client</faultcode><faultstring>Unexpected subelement</faultstring>") + rest +
            "</Fault>"));
        ASSERT_NE(body, nullptr) << rest;
        const ZcsoapFaultResponseParam* fault = ZcsoapResponsesGetFault(&body->Body);
        ASSERT_NE(fault, nullptr);
        // A missing detail, an empty one and one holding only spaces all give kind 0, which no row
        // of kFaultKinds uses.
        EXPECT_EQ(ZcsoapDetailParamGetKind(ZcsoapFaultResponseParamGetDetail(fault)), 0u) << rest;
        ZcsoapResponseBodyDelete(body);
    }
}

// Passes the same fixtures to an outside tool, so that the decoding tests do not rest on documents
// which only this reader takes for well formed.
TEST_F(ZcsoapResponseTest, EveryFixturePassesXmllint)
{
    std::vector<std::string> fixtures;
    for (const Alternative& a : kAlternatives)
        fixtures.push_back(AlternativeFixture(a));
    for (const FaultKind& k : kFaultKinds)
        fixtures.push_back(FaultFixture(k));
    // One call for all 84 documents, 73 answers and 11 faults.
    KemXsdExpectXmllintAccepts(fixtures);
    // The tool does refuse: a fixture cut short fails the check.
    EXPECT_NONFATAL_FAILURE(KemXsdExpectXmllintAccepts({fixtures[0], fixtures[1].substr(0, 100)}), "");
}

TEST_F(ZcsoapResponseTest, PresenceBitsFollowTheElementsThatCame)
{
    // Sends two optional fields out of several. The pak element is there as well but has no part
    // in the mask checked below.
    ZcsoapResponseBody* body = Decode(Envelope(
        "<LogInResponse><pak>p</pak><zmaddress>z</zmaddress><ClientIPAddress>c</ClientIPAddress></LogInResponse>"));
    ASSERT_NE(body, nullptr);
    const ZcsoapLogInResponseParam* login = ZcsoapResponsesGetLogInResponse(&body->Body);
    ASSERT_NE(login, nullptr);
    // Compares the whole mask, so a bit set for an element that did not come fails as well. Here
    // it is bit 0 plus bit 4, which is 17.
    EXPECT_EQ(login->elementPresence,
              ZcsoapLogInResponseParam_PRESENT_zmaddress | ZcsoapLogInResponseParam_PRESENT_ClientIPAddress);
    // Pins the bit positions themselves. They follow the order of the optional fields in the
    // answer: zmaddress 0, proxyaddress 1, loctag 2, ReverseProxy 3, ClientIPAddress 4.
    EXPECT_EQ(ZcsoapLogInResponseParam_PRESENT_zmaddress, 1u << 0);
    EXPECT_EQ(ZcsoapLogInResponseParam_PRESENT_ClientIPAddress, 1u << 4);
    // The getter of an optional field that did not come gives null, so a caller must test the
    // pointer before using it.
    EXPECT_EQ(ZcsoapLogInResponseParamGetPak2(login), nullptr);
    ZcsoapResponseBodyDelete(body);

    body = Decode(Envelope("<SearchResponse><total>5</total></SearchResponse>"));
    ASSERT_NE(body, nullptr);
    const ZcsoapSearchResponseParam* search = ZcsoapResponsesGetSearchResponse(&body->Body);
    ASSERT_NE(search, nullptr);
    EXPECT_EQ(*ZcsoapSearchResponseParamGetTotal(search), 5);
    EXPECT_FALSE(ZcsoapSearchResponseParamHasEntity(search));
    // A list that did not come can still be read and has size 0; the presence call above is what
    // tells that no element arrived.
    EXPECT_EQ(KemVector_ZcsoapEntityParamSize(&search->Entity), 0u);
    ZcsoapResponseBodyDelete(body);

    // Both spellings of a room's PIN flag are kept apart; the largest mask reaches bit 17.
    body = Decode(Envelope(std::string("<MyAccountResponse><Entity><entityID>r</entityID><EntityType>Room</EntityType>"
                                       "<displayName>R</displayName><extension>1</extension><description/>"
                                       "<RoomMode><isLocked>true</isLocked><hasPin>true</hasPin></RoomMode>") +
                           kUnknown + "</Entity></MyAccountResponse>"));
    ASSERT_NE(body, nullptr);
    // Points into the body, as do the mode and the kept element read below, so the body is deleted
    // only after the last check.
    const ZcsoapEntityParam* room = &ZcsoapResponsesGetMyAccountResponse(&body->Body)->Entity;
    const ZcsoapRoomModeParam* mode = ZcsoapEntityParamGetRoomMode(room);
    ASSERT_NE(mode, nullptr);
    // The document spells the element hasPin, so only the flag of that spelling may be present. A
    // reader that ignored letter case could set the other one.
    EXPECT_FALSE(ZcsoapRoomModeParamHasHasPINFlag(mode));
    EXPECT_TRUE(ZcsoapRoomModeParamHasHasPinFlag(mode));
    EXPECT_EQ(*ZcsoapRoomModeParamGetHasPinFlag(mode), 1);
    EXPECT_EQ(*ZcsoapRoomModeParamGetIsLocked(mode), 1);
    // The kept elements have a presence bit of their own, the value 131072.
    EXPECT_EQ(ZcsoapEntityParam_PRESENT_unparsed, 1u << 17);
    ASSERT_EQ(KemVector_KemStringSize(&room->unparsed), 1u);
    // The text is compared in its raw form, with the attribute and the escaped less-than sign
    // still in it.
    EXPECT_EQ(KemXsdTestText(KemVector_KemStringAt(&room->unparsed, 0)), kUnknown);
    ZcsoapResponseBodyDelete(body);
}

TEST_F(ZcsoapResponseTest, EnumerationsAndUndeclaredAttributes)
{
    // The names cover one that starts with a digit, one whose value is 0 and one that ends in a
    // number. The last differs from the first only in letter case and is therefore unknown.
    const struct
    {
        const char* text;
        uint32_t value;
    } features[] = {{"16TILES", ZCSOAPPORTALFEATURENAMEENUM_16TILES},
                    {"UnknownFeature", 0},
                    {"CDR2_1", 19},
                    {"16tiles", KEM_XSD_ENUM_INVALID}};
    for (const auto& f : features)
    {
        ZcsoapResponseBody* body =
            Decode(Envelope(std::string("<GetPortalFeaturesResponse><PortalFeature><feature>") + f.text +
                            "</feature><enable>1</enable></PortalFeature>"
                            "</GetPortalFeaturesResponse>"));
        // Must hold for the unknown name too: it does not refuse the document, but is stored as
        // KEM_XSD_ENUM_INVALID, which a caller has to expect in this field.
        ASSERT_NE(body, nullptr) << f.text;
        // The entry lies inside the body's list and is gone once the body is deleted.
        const ZcsoapPortalFeatureParam* entry = KemVector_ZcsoapPortalFeatureParamAt(
            &ZcsoapResponsesGetGetPortalFeaturesResponse(&body->Body)->PortalFeature, 0);
        EXPECT_EQ(entry->feature, f.value) << f.text;
        ZcsoapResponseBodyDelete(body);
    }
    // A type with the catch-all keeps undeclared attributes; one without refuses them.
    ZcsoapResponseBody* body =
        Decode(Envelope("<LogInTypeResponse a=\"1\" b=\"2\"><LogInType>CAC</LogInType><url>u</url>"
                        "</LogInTypeResponse>"));
    ASSERT_NE(body, nullptr);
    const ZcsoapLogInTypeResponseParam* type = ZcsoapResponsesGetLogInTypeResponse(&body->Body);
    EXPECT_EQ(type->LogInType, (uint32_t)ZCSOAPLOGINTYPE_CAC);
    // Each kept attribute is stored with a space in front of it, so the text can be placed
    // directly after an element name.
    EXPECT_EQ(KemXsdTestText(ZcsoapLogInTypeResponseParamGetUnparsedAttr(type)), " a=\"1\" b=\"2\"");
    ZcsoapResponseBodyDelete(body);
    // LogInResponse keeps unknown elements, as its table row shows, yet refuses an unknown
    // attribute. The two allowances are separate and one does not imply the other.
    EXPECT_EQ(Decode(Envelope("<LogInResponse a=\"1\"><pak>p</pak></LogInResponse>")), nullptr);
}

TEST_F(ZcsoapResponseTest, RefusedAnswers)
{
    const std::string login = "<LogInResponse><pak>p</pak></LogInResponse>";
    // The cut at 120 characters falls inside the opening Envelope tag, before any answer begins.
    // The number 12345678901 is past the range of 32 bits, signed or unsigned, and is refused and
    // not shortened to fit.
    const std::string bad[] = {
        Envelope("<NoSuchResponse/>"),
        Envelope(login).substr(0, 120), // truncated
        Envelope(login + login),        // two answers
        "<S:Envelope xmlns:S=\"urn:s\"><S:Header><x/></S:Header><S:Body>" + login + "</S:Body></S:Envelope>",
        Envelope("<SearchResponse><total>12345678901</total></SearchResponse>"), // does not fit
        Envelope("<SearchResponse><total>five</total></SearchResponse>"),        // not a number
        Envelope("<LogInResponse><pak><b>p</b></pak></LogInResponse>"),          // element in a string
        Envelope(std::string(200, '<')),
        "",
        "plain text",
    };
    for (const std::string& b : bad)
        EXPECT_EQ(Decode(b), nullptr) << b;
    // A null text is refused like a bad document.
    EXPECT_EQ(ZcsoapResponseBodyCreateFromXml(nullptr, alloc.get()), nullptr);
    // Nesting deeper than the reader allows inside a kept element.
    std::string deep;
    // The tags are opened and closed equally often, so the element is well formed and only its
    // depth of 200 is at issue. LogInResponse would otherwise keep an unknown element in this
    // place.
    for (int i = 0; i < 200; ++i)
        deep += "<a>";
    for (int i = 0; i < 200; ++i)
        deep += "</a>";
    EXPECT_EQ(Decode(Envelope("<LogInResponse><pak>p</pak>" + deep + "</LogInResponse>")), nullptr);
    // More entities than a search answer may carry.
    std::string many = "<SearchResponse><total>1</total>";
    // This makes 4097 entities, one more than 4096. The total element says 1 throughout, so it is
    // the elements themselves that are counted.
    for (int i = 0; i < 4097; ++i)
        many += kEntity;
    EXPECT_EQ(Decode(Envelope(many + "</SearchResponse>")), nullptr);
}

TEST_F(ZcsoapResponseTest, EveryAllocationFailureWhileDecodingCopyingOrAssigningIsCleanAndReported)
{
    // Chosen to need several sorts of memory in one document: strings, a list of entities and the
    // list of kept elements.
    const std::string text = Envelope(std::string("<GetParticipantsResponse><total>1</total>") + kEntity + kUnknown +
                                      "</GetParticipantsResponse>");
    ZcsoapResponseBody* reference = Decode(text);
    ASSERT_NE(reference, nullptr);
    // Taken from a decode in which no allocation failed. It is the text that a decode must give
    // once it succeeds in the walk.
    const std::string expected = Answer(reference);
    // The helper gets the ways to decode, delete and print as functions, so it knows nothing of
    // this type. A fatal failure inside it would not end the test without the wrapper.
    ASSERT_NO_FATAL_FAILURE(KemXsdWalkParseFailures(
        alloc, [&] { return Decode(text); }, ZcsoapResponseBodyDelete,
        [&](const ZcsoapResponseBody* d) { return Answer(d); }, expected));
    ASSERT_NO_FATAL_FAILURE(
        KemXsdWalkCopyFailures(alloc, reference, ZcsoapResponseBodyConstructCopy, ZcsoapResponseBodyDestruct));
    // Holds a different kind of answer from the reference, so the assignment has to replace the
    // sign-in fields with the participants' and not just overwrite equal ones.
    ZcsoapResponseBody* target =
        Decode(Envelope("<LogInResponse><pak>p</pak><zmaddress>z</zmaddress></LogInResponse>"));
    ASSERT_NE(target, nullptr);
    // Answer lets the helper look at the target as text between attempts. The reference is the
    // source of the copies as well, so it lives until both walks are over.
    ASSERT_NO_FATAL_FAILURE(KemXsdWalkAssignFailures(alloc, target, reference, ZcsoapResponseBodyAssign,
                                                     [&](const ZcsoapResponseBody* d) { return Answer(d); }));
    ZcsoapResponseBodyDelete(target);
    ZcsoapResponseBodyDelete(reference);
}

// The request half reads a request body alone (its own root) with choices among its elements.
TEST_F(ZcsoapResponseTest, RequestBodiesWithChoicesAndFilters)
{
    // The root is soap_Body and there is no envelope around it, unlike in the answers above.
    const std::string join = "<soap_Body><JoinConferenceRequest><extension>7001</extension><PIN>12</PIN>"
                             "</JoinConferenceRequest></soap_Body>";
    // Takes a pointer and a length, so the end of the text is given by the size passed.
    ZcsoapRequestBody* body = ZcsoapRequestBodyParse(join.data(), (uint32_t)join.size(), alloc.get());
    ASSERT_NE(body, nullptr);
    const ZcsoapJoinConferenceRequestParam* j = ZcsoapRequestsGetJoinConferenceRequest(&body->request);
    ASSERT_NE(j, nullptr);
    // The conference is named by one of several elements, and the kind tells which one came:
    // extension, numbered 2. The PIN stands outside the choice and is read from the request
    // itself.
    EXPECT_EQ(ZcsoapConferenceChoiceGetKind(&j->conference), (uint32_t)ZCSOAPCONFERENCECHOICE_extension);
    EXPECT_EQ(ZCSOAPCONFERENCECHOICE_extension, 2u);
    EXPECT_STREQ(ZcsoapJoinConferenceRequestParamGetPINCStr(j), "12");
    ZcsoapRequestBodyDelete(body);

    const std::string search = "<soap_Body><SearchRequest><Filter><start>0</start><limit>32</limit><dir>ASC</dir>"
                               "<EntityType>Room</EntityType><query>a &amp; b</query></Filter></SearchRequest>"
                               "</soap_Body>";
    // Uses the variable again, which is possible because the first body has just been deleted.
    body = ZcsoapRequestBodyParse(search.data(), (uint32_t)search.size(), alloc.get());
    ASSERT_NE(body, nullptr);
    const ZcsoapFilterParam* filter = &ZcsoapRequestsGetSearchRequest(&body->request)->Filter;
    // Room has the value 0, so a zero here is a real answer. Only the pointer or the presence call
    // can tell that a field is absent, as SortBy is below.
    EXPECT_EQ(*ZcsoapFilterParamGetEntityType(filter), 0u);
    // The direction ASC is stored as 1, so the two enumerations in this filter show a zero and a
    // nonzero value.
    EXPECT_EQ(*ZcsoapFilterParamGetDir(filter), 1u);
    EXPECT_EQ(*ZcsoapFilterParamGetLimit(filter), 32);
    EXPECT_FALSE(ZcsoapFilterParamHasSortBy(filter));
    EXPECT_STREQ(ZcsoapFilterParamGetQueryCStr(filter), "a & b");
    ZcsoapRequestBodyDelete(body);
}

} // namespace
