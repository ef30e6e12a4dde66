// The portal operations over a scripted HTTP stack: one table of (operation, answer,
// expected outcome and record), the request each writes, and the entity copy.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Xml/testing/KemXsdTestSupport.h"
#include "app/Http/KemWinHttpStack.h"
#include "app/Portal/AppZcsoapOperations.h"

#include "Os/testing/KemLogCapture.h"
#include "Portal/ZcsoapRequest.h"
#include "app/Portal/tests/AppZcsoapConferenceRecords.h"
#include "app/Portal/tests/AppZcsoapTestStack.h"

namespace
{

std::string Envelope(const std::string& answer)
{
    return "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>" + answer +
           "</soap:Body></soap:Envelope>";
}

std::string Fault(const char* text, const char* detail = "")
{
    return Envelope(std::string("<soap:Fault><faultcode>soap:Server</faultcode><faultstring>") + text +
                    "</faultstring><detail>" + detail + "</detail></soap:Fault>");
}

const char kEntity[] = "<Entity><entityID>e1</entityID><EntityType>Member</EntityType><displayName>Ann</displayName>"
                       "<extension>100</extension><description>d</description><MemberStatus>Busy</MemberStatus>"
                       "</Entity>";

struct Case
{
    const char* name;
    std::function<uint32_t(AppZcsoapClient*, AppZcsoapTestRecords&)> run;
    uint32_t status;
    std::string answer;
    uint32_t outcome;
    std::function<void(const AppZcsoapTestRecords&)> check;
    std::string request; // the request element as the request schema reads it
};

class AppZcsoapOperationsTest : public AppZcsoapScriptedFixture
{
protected:
    // The last request passes xmllint and reads back through the request schema to the
    // element and values expected (written back without prefixes).
    void ExpectRequest(const std::string& expected)
    {
        Conforms(scripted.body);
        KemXsdExpectXmllintAccepts({scripted.body});
        ZcsoapRequestEnvelope* request =
            ZcsoapRequestEnvelopeParse(scripted.body.data(), (uint32_t)scripted.body.size(), alloc.get());
        ASSERT_NE(request, nullptr) << scripted.body;
        KemStringClear(&out);
        EXPECT_TRUE(ZcsoapRequestsWriteXml(&request->Body, "", nullptr, nullptr, 0, &out));
        EXPECT_EQ(KemXsdTestText(&out), expected) << scripted.body;
        ZcsoapRequestEnvelopeDelete(request);
    }
};

TEST_F(AppZcsoapOperationsTest, EveryOperationGivesItsOutcomeAndValues)
{
    const Case cases[] = {
        {"logIn", [](AppZcsoapClient* c, AppZcsoapTestRecords& r) { return AppZcsoapLogIn(c, &r.login, true); }, 200,
         Envelope("<LogInResponse><pak>p</pak><zmaddress>zm</zmaddress><proxyaddress>px</proxyaddress>"
                  "<loctag>L</loctag><ReverseProxy>rp</ReverseProxy></LogInResponse>"),
         0,
         [](const AppZcsoapTestRecords& r)
         {
             EXPECT_STREQ(r.login.pak, "p");
             EXPECT_STREQ(r.login.managerAddress, "zm");
             EXPECT_EQ(r.login.proxyKind, AppZcsoapProxyKindReverseProxy);
             EXPECT_STREQ(r.login.proxyAddress, "px");
             EXPECT_STREQ(r.login.reverseProxyAddress, "rp");
             EXPECT_STREQ(r.login.locationTag, "L");
         },
         "<LogInRequest><ClientType>M</ClientType></LogInRequest>"},
        {"logIn with pak2 only",
         [](AppZcsoapClient* c, AppZcsoapTestRecords& r) { return AppZcsoapLogIn(c, &r.login, false); }, 200,
         Envelope("<LogInResponse><pak/><pak2>q</pak2></LogInResponse>"), 0,
         [](const AppZcsoapTestRecords& r) { EXPECT_STREQ(r.login.pak2, "q"); }, "<LogInRequest></LogInRequest>"},
        {"logIn without paks",
         [](AppZcsoapClient* c, AppZcsoapTestRecords& r) { return AppZcsoapLogIn(c, &r.login, false); }, 200,
         Envelope("<LogInResponse><pak></pak></LogInResponse>"), 2001, nullptr, "<LogInRequest></LogInRequest>"},
        {"logIn redirected",
         [](AppZcsoapClient* c, AppZcsoapTestRecords& r) { return AppZcsoapLogIn(c, &r.login, false); }, 302, "", 302,
         [](const AppZcsoapTestRecords& r)
         {
             EXPECT_STREQ(r.login.redirectUrl, "https://moved.example/");
             EXPECT_EQ(r.login.head.pluginResult, 65535u);
         },
         "<LogInRequest></LogInRequest>"},
        {"logIn answered by a fault",
         [](AppZcsoapClient* c, AppZcsoapTestRecords& r) { return AppZcsoapLogIn(c, &r.login, true); }, 200,
         Fault("Room is full"), 2001, nullptr, "<LogInRequest><ClientType>M</ClientType></LogInRequest>"},
        {"linkEndpoint",
         [](AppZcsoapClient* c, AppZcsoapTestRecords& r)
         {
             strcpy(r.link.eid, "EID-1");
             r.link.clientType = 10;
             r.link.serviceKind = APP_ZCSOAP_SERVICE_KIND_CAC;
             strcpy(r.link.applicationName, "Zivra");
             strcpy(r.link.deviceModel, std::string(100, 'm').c_str());
             r.link.pak2Flag = 1;
             return AppZcsoapLinkEndpoint(c, &r.link);
         },
         200, Envelope(std::string("<LinkEndpointResponse>") + kEntity + "</LinkEndpointResponse>"), 0,
         [](const AppZcsoapTestRecords& r)
         {
             EXPECT_EQ(r.link.result, 1000u);
             EXPECT_STREQ(r.link.entity.displayName, "Ann");
             EXPECT_EQ(r.link.entity.memberStatus, 3);
             EXPECT_EQ(r.link.entity.canCallDirect, 1);
         },
         "<LinkEndpointRequest><EID>EID-1</EID><clientType>I</clientType><applicationName>Zivra</"
         "applicationName><deviceModel>mmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmm</"
         "deviceModel><pak2>true</pak2></LinkEndpointRequest>"},
        {"linkEndpoint refused",
         [](AppZcsoapClient* c, AppZcsoapTestRecords& r) { return AppZcsoapLinkEndpoint(c, &r.link); }, 500,
         Fault("Room is full"), 500, [](const AppZcsoapTestRecords& r) { EXPECT_EQ(r.link.result, 1001u); },
         "<LinkEndpointRequest><EID></EID><clientType>M</clientType></LinkEndpointRequest>"},
        {"logInGuest", [](AppZcsoapClient* c, AppZcsoapTestRecords& r) { return AppZcsoapLogInGuest(c, &r.guest); },
         200,
         Envelope("<LogInAsGuestResponse><guestID>42</guestID><isLocked>true</isLocked><hasPin>false</hasPin>"
                  "<un>g</un><pak>p</pak><portal>h</portal><portalVersion>v</portalVersion></LogInAsGuestResponse>"),
         0,
         [](const AppZcsoapTestRecords& r)
         {
             EXPECT_EQ(r.guest.guestId, 42u);
             EXPECT_EQ(r.guest.locked, 1);
             EXPECT_EQ(r.guest.hasPin, 0);
             EXPECT_STREQ(r.guest.userName, "g");
         },
         "<LogInAsGuestRequest><roomKey></roomKey><guestName></guestName></LogInAsGuestRequest>"},
        {"logInGuest wrong PIN",
         [](AppZcsoapClient* c, AppZcsoapTestRecords& r) { return AppZcsoapLogInGuest(c, &r.guest); }, 500,
         Fault("x", "<WrongPINFault><ErrorMessage>m</ErrorMessage></WrongPINFault>"), 500,
         [](const AppZcsoapTestRecords& r)
         {
             EXPECT_EQ(r.guest.result, 1004u);
             EXPECT_EQ(r.guest.faultKind, 6u);
         },
         "<LogInAsGuestRequest><roomKey></roomKey><guestName></guestName></LogInAsGuestRequest>"},
        {"linkEndpointGuest",
         [](AppZcsoapClient* c, AppZcsoapTestRecords& r)
         {
             r.linkGuest.guestId = 4000000000u;
             strcpy(r.linkGuest.eid, "E");
             strcpy(r.linkGuest.zrIp, "10.0.0.1");
             r.linkGuest.clientType = 2;
             strcpy(r.linkGuest.applicationName, "not sent at level 1");
             return AppZcsoapLinkEndpointGuest(c, &r.linkGuest);
         },
         200, Envelope("<LinkEndpointToGuestResponse><OK>OK</OK></LinkEndpointToGuestResponse>"), 0,
         [](const AppZcsoapTestRecords& r) { EXPECT_EQ(r.linkGuest.ok, 1); },
         "<LinkEndpointToGuestRequest><guestID>4000000000</guestID><EID>E</EID><zrIP>10.0.0.1</zrIP><clientType>W</"
         "clientType></LinkEndpointToGuestRequest>"},
        {"linkEndpointGuest room full",
         [](AppZcsoapClient* c, AppZcsoapTestRecords& r) { return AppZcsoapLinkEndpointGuest(c, &r.linkGuest); }, 500,
         Fault("x", "<RoomIsFullFault/>"), 500,
         [](const AppZcsoapTestRecords& r)
         {
             EXPECT_EQ(r.linkGuest.result, 1021u);
             EXPECT_EQ(r.linkGuest.faultKind, 10u);
         },
         "<LinkEndpointToGuestRequest><guestID>0</guestID><EID></EID><zrIP></zrIP><clientType>M</clientType></"
         "LinkEndpointToGuestRequest>"},
        {"logout", [](AppZcsoapClient* c, AppZcsoapTestRecords& r) { return AppZcsoapLogoutRequest(c, &r.logout); },
         200, Envelope("<LogOutResponse><OK>OK</OK></LogOutResponse>"), 0,
         [](const AppZcsoapTestRecords& r) { EXPECT_EQ(r.logout.result, 1000u); }, "<LogOutRequest></LogOutRequest>"},
        {"logout not OK",
         [](AppZcsoapClient* c, AppZcsoapTestRecords& r) { return AppZcsoapLogoutRequest(c, &r.logout); }, 200,
         Envelope("<LogOutResponse><OK>ok</OK></LogOutResponse>"), 2001,
         [](const AppZcsoapTestRecords& r) { EXPECT_EQ(r.logout.result, 1001u); }, "<LogOutRequest></LogOutRequest>"},
        {"portal version",
         [](AppZcsoapClient* c, AppZcsoapTestRecords& r)
         { return AppZcsoapGetPortalVersionRequest(c, &r.version, "ZivraPortalGuestService"); },
         200, Envelope("<GetPortalVersionResponse><portalVersion>3.4.2</portalVersion></GetPortalVersionResponse>"), 0,
         [](const AppZcsoapTestRecords& r) { EXPECT_STREQ(r.version.portalVersion, "3.4.2"); },
         "<GetPortalVersionRequest></GetPortalVersionRequest>"},
        {"portal version redirected",
         [](AppZcsoapClient* c, AppZcsoapTestRecords& r)
         { return AppZcsoapGetPortalVersionRequest(c, &r.version, "x"); },
         302, "", 302,
         [](const AppZcsoapTestRecords& r)
         {
             EXPECT_EQ(r.version.result, 1001u);
             EXPECT_STREQ(r.version.redirectUrl, "https://moved.example/");
         },
         "<GetPortalVersionRequest></GetPortalVersionRequest>"},
        {"login type",
         [](AppZcsoapClient* c, AppZcsoapTestRecords& r) { return AppZcsoapLoginTypeRequest(c, &r.type); }, 200,
         Envelope("<LogInTypeResponse><LogInType>SAML_BROWSER</LogInType><url>https://idp</url></LogInTypeResponse>"),
         0,
         [](const AppZcsoapTestRecords& r)
         {
             EXPECT_EQ(r.type.loginType, AppZcsoapLoginTypeSaml);
             EXPECT_STREQ(r.type.loginAddress, "https://idp");
         },
         "<LogInTypeRequest></LogInTypeRequest>"},
        {"login type unknown",
         [](AppZcsoapClient* c, AppZcsoapTestRecords& r) { return AppZcsoapLoginTypeRequest(c, &r.type); }, 200,
         Envelope("<LogInTypeResponse><LogInType>KERBEROS</LogInType><url>u</url></LogInTypeResponse>"), 0,
         [](const AppZcsoapTestRecords& r) { EXPECT_EQ(r.type.loginType, AppZcsoapLoginTypePortal); },
         "<LogInTypeRequest></LogInTypeRequest>"},
        {"login type missing",
         [](AppZcsoapClient* c, AppZcsoapTestRecords& r) { return AppZcsoapLoginTypeRequest(c, &r.type); }, 200,
         Envelope("<LogInTypeResponse><url>u</url></LogInTypeResponse>"), 0,
         [](const AppZcsoapTestRecords& r) { EXPECT_EQ(r.type.loginType, AppZcsoapLoginTypePortal); },
         "<LogInTypeRequest></LogInTypeRequest>"},
        {"features",
         [](AppZcsoapClient* c, AppZcsoapTestRecords& r) { return AppZcsoapGetPortalFeaturesRequest(c, &r.features); },
         200,
         Envelope("<GetPortalFeaturesResponse><PortalFeature><feature>ScheduledRoom</feature><enable>true</enable>"
                  "</PortalFeature><PortalFeature><feature>16TILES</feature><enable>true</enable></PortalFeature>"
                  "<PortalFeature><feature>Guest</feature><enable>false</enable></PortalFeature>"
                  "<PortalFeature><feature>Nope</feature><enable>true</enable></PortalFeature>"
                  "</GetPortalFeaturesResponse>"),
         0,
         [](const AppZcsoapTestRecords& r)
         {
             ASSERT_EQ(r.features.featureCount, 2u);
             EXPECT_EQ(r.features.features[0].feature, 13u);
             EXPECT_EQ(r.features.features[0].enabled, 1);
             EXPECT_EQ(r.features.features[1].feature, 2u);
             EXPECT_EQ(r.features.features[1].enabled, 0);
         },
         "<GetPortalFeaturesRequest></GetPortalFeaturesRequest>"},
        {"banner",
         [](AppZcsoapClient* c, AppZcsoapTestRecords& r) { return AppZcsoapLoginWelcomeBannerRequest(c, &r.banner); },
         200,
         Envelope("<getLoginAndWelcomeBannerResponse><loginBannerText>hi</loginBannerText><WelcomeBannerContent>"
                  "<welcomeBannerText>w</welcomeBannerText>"
                  "<LoginAttempt><result>a</result></LoginAttempt><LoginAttempt/><LoginAttempt/><LoginAttempt/>"
                  "<LoginAttempt/><LoginAttempt/><LoginAttempt/>"
                  "<welcomeBannerPasswordExpiryDate>d</welcomeBannerPasswordExpiryDate></WelcomeBannerContent>"
                  "</getLoginAndWelcomeBannerResponse>"),
         0,
         [](const AppZcsoapTestRecords& r)
         {
             EXPECT_STREQ(r.banner.loginBanner, "hi");
             EXPECT_STREQ(r.banner.welcomeBanner, "w");
             EXPECT_EQ(r.banner.loginAttemptCount, 5u);
             EXPECT_STREQ(r.banner.loginAttempts[0].result, "a");
             EXPECT_STREQ(r.banner.passwordExpiryDate, "d");
         },
         "<getLoginAndWelcomeBannerRequest></getLoginAndWelcomeBannerRequest>"},
        {"banner over a failed exchange",
         [](AppZcsoapClient* c, AppZcsoapTestRecords& r) { return AppZcsoapLoginWelcomeBannerRequest(c, &r.banner); },
         503, "", 2001,
         [](const AppZcsoapTestRecords& r)
         {
             EXPECT_EQ(r.banner.result, 1001u);
             EXPECT_EQ(r.banner.head.pluginResult, 0u);
             EXPECT_EQ(r.banner.head.httpStatus, 503u) << "the real status, not 200";
         },
         "<getLoginAndWelcomeBannerRequest></getLoginAndWelcomeBannerRequest>"},
        {"auth token",
         [](AppZcsoapClient* c, AppZcsoapTestRecords& r)
         {
             r.token.validityTime = 3600;
             strcpy(r.token.eid, "E<1>");
             return AppZcsoapGenerateAuthTokenRequest(c, &r.token);
         },
         200,
         Envelope("<GenerateAuthTokenResponse><authToken>" + std::string(300, 't') +
                  "</authToken></GenerateAuthTokenResponse>"),
         0, [](const AppZcsoapTestRecords& r) { EXPECT_EQ(strlen(r.token.authToken), 256u); },
         "<GenerateAuthTokenRequest><validityTime>3600</validityTime><endpointId>E&lt;1&gt;</endpointId></"
         "GenerateAuthTokenRequest>"},
        {"auth token refused",
         [](AppZcsoapClient* c, AppZcsoapTestRecords& r) { return AppZcsoapGenerateAuthTokenRequest(c, &r.token); },
         500, Fault("x", "<AccessRestrictedFault/>"), 500,
         [](const AppZcsoapTestRecords& r)
         {
             EXPECT_EQ(r.token.result, 1018u);
             EXPECT_EQ(r.token.faultKind, 8u);
         },
         "<GenerateAuthTokenRequest><validityTime>0</validityTime><endpointId></endpointId></"
         "GenerateAuthTokenRequest>"},
        {"user name",
         [](AppZcsoapClient* c, AppZcsoapTestRecords& r) { return AppZcsoapGetUserNameRequest(c, &r.user); }, 200,
         Envelope("<GetUserNameResponse><realUserName>Ann &amp; Bo</realUserName></GetUserNameResponse>"), 0,
         [](const AppZcsoapTestRecords& r) { EXPECT_STREQ(r.user.realUserName, "Ann & Bo"); },
         "<GetUserNameRequest></GetUserNameRequest>"},
        {"endpoint details",
         [](AppZcsoapClient* c, AppZcsoapTestRecords& r)
         {
             strcpy(r.details.eid, "E");
             strcpy(r.details.deviceModel, "Pad 9");
             AppZcsoapClientSetRequestLevel(c, 2);
             AppZcsoapClientSetEndpointDetailsSupported(c, 1);
             const uint32_t outcome = AppZcsoapSetEndpointDetails(c, &r.details);
             AppZcsoapClientSetRequestLevel(c, 1);
             AppZcsoapClientSetEndpointDetailsSupported(c, 0);
             return outcome;
         },
         200, Envelope("<SetEndpointDetailsResponse><OK>OK</OK></SetEndpointDetailsResponse>"), 0,
         [](const AppZcsoapTestRecords& r) { EXPECT_EQ(r.details.result, 1000u); },
         "<SetEndpointDetailsRequest><EID>E</EID><EndpointFeature><feature>LectureMode</feature><enable>true</enable></"
         "EndpointFeature><deviceModel>Pad 9</deviceModel></SetEndpointDetailsRequest>"},
        {"portal prefix",
         [](AppZcsoapClient* c, AppZcsoapTestRecords& r) { return AppZcsoapGetPortalPrefixRequest(c, &r.prefix); }, 200,
         Envelope("<PortalPrefixResponse><portalPrefix>77</portalPrefix></PortalPrefixResponse>"), 0,
         [](const AppZcsoapTestRecords& r) { EXPECT_STREQ(r.prefix.portalPrefix, "77"); },
         "<PortalPrefixRequest></PortalPrefixRequest>"},
        {"portal prefix not configured",
         [](AppZcsoapClient* c, AppZcsoapTestRecords& r) { return AppZcsoapGetPortalPrefixRequest(c, &r.prefix); }, 500,
         Fault("x", "<PrefixNotConfiguredFault/>"), 500,
         [](const AppZcsoapTestRecords& r)
         {
             EXPECT_EQ(r.prefix.result, 1022u);
             EXPECT_EQ(r.prefix.faultKind, 11u);
         },
         "<PortalPrefixRequest></PortalPrefixRequest>"},
        {"update password",
         [](AppZcsoapClient* c, AppZcsoapTestRecords& r)
         {
             strcpy(r.password.newPassword, "a&b");
             return AppZcsoapUpdatePasswordRequest(c, &r.password);
         },
         500, Fault("GeneralFault: weak"), 500,
         [](const AppZcsoapTestRecords& r) { EXPECT_EQ(r.password.result, 1007u); },
         "<UpdatePasswordRequest><password>a&amp;b</password></UpdatePasswordRequest>"},
        {"other sessions",
         [](AppZcsoapClient* c, AppZcsoapTestRecords& r)
         { return AppZcsoapLogoutAllOtherSessionsRequest(c, &r.others); },
         200, Envelope("<LogoutAllOtherSessionsResponse><OK>OK</OK></LogoutAllOtherSessionsResponse>"), 0,
         [](const AppZcsoapTestRecords& r) { EXPECT_EQ(r.others.result, 1000u); },
         "<LogoutAllOtherSessionsRequest></LogoutAllOtherSessionsRequest>"},
        {"change-password page",
         [](AppZcsoapClient* c, AppZcsoapTestRecords& r)
         { return AppZcsoapGetChangePasswordHtmlUrlWithTokenRequest(c, &r.change); },
         200,
         Envelope("<GetChangePasswordHtmlUrlWithTokenResponse><changePasswordHtmlUrlWithToken>https://h/c?t=1&amp;u=2"
                  "</changePasswordHtmlUrlWithToken></GetChangePasswordHtmlUrlWithTokenResponse>"),
         0,
         [](const AppZcsoapTestRecords& r)
         {
             ASSERT_EQ(r.change.hasAddress, 1);
             EXPECT_EQ(KemXsdTestText(&r.change.address), "https://h/c?t=1&u=2");
         },
         "<GetChangePasswordHtmlUrlWithTokenRequest></GetChangePasswordHtmlUrlWithTokenRequest>"},
        {"change-password page missing",
         [](AppZcsoapClient* c, AppZcsoapTestRecords& r)
         { return AppZcsoapGetChangePasswordHtmlUrlWithTokenRequest(c, &r.change); },
         200, Envelope("<GetChangePasswordHtmlUrlWithTokenResponse/>"), 2001,
         [](const AppZcsoapTestRecords& r) { EXPECT_EQ(r.change.result, 1001u); },
         "<GetChangePasswordHtmlUrlWithTokenRequest></GetChangePasswordHtmlUrlWithTokenRequest>"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        scripted.status = c.status;
        scripted.answer = c.answer;
        scripted.location = "https://moved.example/";
        AppZcsoapTestRecords records;
        EXPECT_EQ(c.run(&client, records), c.outcome);
        if (c.check)
            c.check(records);
        ExpectRequest(c.request);
    }
}

TEST_F(AppZcsoapOperationsTest, RequestsCarryEscapedValuesInTheirElements)
{
    scripted.answer = Envelope("<LogInAsGuestResponse><guestID>1</guestID><isLocked>false</isLocked><hasPin>false"
                               "</hasPin><un>g</un><pak>p</pak><portal>h</portal><portalVersion>v</portalVersion>"
                               "</LogInAsGuestResponse>");
    AppZcsoapClientSetNamespaceVersion(&client, "v1_1");
    AppZcsoapTestRecords r;
    strcpy(r.guest.roomKey, "k</gues:roomKey><gues:x>");
    strcpy(r.guest.guestName, "Zoë \"O'Neil\" & <friends>");
    EXPECT_EQ(AppZcsoapLogInGuest(&client, &r.guest), 0u);
    Conforms(scripted.body);
    EXPECT_NE(scripted.body.find("<gues:roomKey>k&lt;/gues:roomKey&gt;&lt;gues:x&gt;</gues:roomKey>"),
              std::string::npos)
        << scripted.body;
    EXPECT_NE(scripted.body.find("<gues:guestName>Zoë &quot;O&apos;Neil&quot; &amp; &lt;friends&gt;</gues:guestName>"),
              std::string::npos);
    EXPECT_NE(scripted.body.find("/guest/v1_1\">"), std::string::npos);
    EXPECT_EQ(scripted.options["SoapAction"], "logInGuest");

    // A client type without a letter goes out as the text "ERROR!", which the schema knows not.
    AppZcsoapLinkEndpointGuestRecord link;
    memset(&link, 0, sizeof(link));
    link.clientType = 11;
    AppZcsoapLinkEndpointGuest(&client, &link);
    EXPECT_NE(scripted.body.find("<gues:clientType>ERROR!</gues:clientType>"), std::string::npos) << scripted.body;

    // A control character is refused before anything is sent.
    const int sessions = scripted.sessions;
    strcpy(r.guest.guestName, "bad\x01name");
    EXPECT_EQ(AppZcsoapLogInGuest(&client, &r.guest), 2000u);
    EXPECT_EQ(scripted.sessions, sessions);
}

TEST_F(AppZcsoapOperationsTest, EntityCopyAndItsTables)
{
    const struct
    {
        int32_t (*parse)(const char*);
        const char* text;
        int32_t value;
    } tables[] = {{AppZcsoapParseMemberStatus, "Online", 1}, {AppZcsoapParseMemberStatus, "AlertCancelled", 10},
                  {AppZcsoapParseMemberStatus, "online", 2}, {AppZcsoapParseMemberMode, "DoNotDisturb", 3},
                  {AppZcsoapParseMemberMode, "x", 1},        {AppZcsoapParseEntityType, "Legacy", 3},
                  {AppZcsoapParseEntityType, "Robot", 4},    {AppZcsoapParseRoomStatus, "Occupied", 3},
                  {AppZcsoapParseRoomStatus, "", 1}};
    for (const auto& t : tables)
        EXPECT_EQ(t.parse(t.text), t.value) << t.text;

    std::string many = "<SearchResponse><total>40</total>";
    for (int i = 0; i < 40; ++i)
        many += "<Entity><entityID>e" + std::to_string(i) +
                "</entityID><EntityType>Room</EntityType><displayName>R</displayName><extension>1</extension>"
                "<description/><canCallDirect>false</canCallDirect><RoomMode><isLocked>true</isLocked>"
                "<hasPin>true</hasPin><hasModeratorPIN>true</hasModeratorPIN></RoomMode></Entity>";
    ZcsoapResponseBody* body = nullptr;
    ASSERT_TRUE(ParseResponse(Envelope(many + "</SearchResponse>").c_str(), alloc.get(), &body));
    static AppZcsoapEntity entities[32];
    memset(entities, 0, sizeof(entities));
    entities[0].memberStatus = 9;
    EXPECT_EQ(AppZcsoapCopyEntityList(&ZcsoapResponsesGetSearchResponse(&body->Body)->Entity, entities), 32u);
    EXPECT_STREQ(entities[31].entityId, "e31");
    EXPECT_EQ(entities[0].entityType, 2);
    EXPECT_EQ(entities[0].memberStatus, 9) << "absent: unchanged";
    EXPECT_EQ(entities[0].canCallDirect, 0);
    EXPECT_EQ(entities[0].canJoinMeeting, 1) << "absent: granted";
    EXPECT_EQ(entities[0].roomLocked, 1);
    EXPECT_EQ(entities[0].roomHasPin, 1) << "hasPin stands in for hasPIN";
    EXPECT_EQ(entities[0].roomHasModeratorPin, 1);
    ZcsoapResponseBodyDelete(body);
    AppZcsoapCopyEntity(&entities[0], nullptr);
}

TEST_F(AppZcsoapOperationsTest, FeatureListsInRecordsAndPayloads)
{
    AppZcsoapPortalFeaturesRecord record;
    memset(&record, 0, sizeof(record));
    std::string answer = "<GetPortalFeaturesResponse>";
    for (int i = 0; i < 25; ++i)
        answer += "<PortalFeature><feature>OpusAudio</feature><enable>true</enable></PortalFeature>";
    scripted.answer = Envelope(answer + "</GetPortalFeaturesResponse>");
    EXPECT_EQ(AppZcsoapGetPortalFeaturesRequest(&client, &record), 0u);
    EXPECT_EQ(record.featureCount, 18u);
    // Packed 5-byte entries in the record, 8-byte entries in payloads.
    EXPECT_EQ(offsetof(AppZcsoapPortalFeaturesRecord, features[1]) -
                  offsetof(AppZcsoapPortalFeaturesRecord, features[0]),
              5u);
    AppZcsoapFeaturePayloadEntry payload[APP_ZCSOAP_MAX_FEATURES];
    EXPECT_EQ(AppZcsoapFeaturesToPayload(record.features, record.featureCount, payload), 18u);
    EXPECT_EQ(payload[17].feature, 17u);
    EXPECT_EQ(payload[17].enabled, 1);
    EXPECT_STREQ(AppZcsoapFeatureLogName(13), "16_TILES");
    EXPECT_EQ(AppZcsoapFeatureLogName(18), nullptr);
}

} // namespace

namespace
{

TEST_F(AppZcsoapOperationsTest, SecretsNeverReachTheLog)
{
    // The dumps of an exchange, the reader's lines and the request logged on status 500.
    kem_test::KemLogCapture log("all");
    scripted.status = 500;
    scripted.answer = Fault("GeneralFault", "<GeneralFault><ErrorMessage>pak</ErrorMessage></GeneralFault>");
    AppZcsoapTestRecords r;
    strcpy(r.password.newPassword, "N3w-Secret");
    EXPECT_EQ(AppZcsoapUpdatePasswordRequest(&client, &r.password), 500u);
    scripted.status = 200;
    scripted.answer = Envelope("<LogInResponse><pak>Pak-Secret</pak><pak2>Pak2-Secret</pak2></LogInResponse>");
    EXPECT_EQ(AppZcsoapLogIn(&client, &r.login, false), 0u);
    EXPECT_STREQ(r.login.pak, "Pak-Secret");
    bool sawRequest = false;
    for (const std::string& line : log.Lines())
    {
        EXPECT_EQ(line.find("N3w-Secret"), std::string::npos) << line;
        EXPECT_EQ(line.find("Pak-Secret"), std::string::npos) << line;
        EXPECT_EQ(line.find("Pak2-Secret"), std::string::npos) << line;
        EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
        sawRequest = sawRequest || line.find("on request: ") != std::string::npos;
    }
    EXPECT_TRUE(sawRequest);
}

} // namespace

namespace
{

// A refused PIN join (the portal answers a wrong PIN with status 500), a moderator's lock and a
// room-key look-up: neither the PIN nor the key reaches the log at any level, though the
// request and the answer are logged whole at ERROR.
TEST_F(AppZcsoapOperationsTest, PinsAndRoomKeysNeverReachTheLog)
{
    kem_test::KemLogCapture log("all");
    AppZcsoapConferenceTestRecords r;
    scripted.status = 500;
    scripted.answer = Fault("WrongPinFault", "<WrongPinFault><pin>7319</pin></WrongPinFault>");
    for (const char* version : {"", "v1_1"})
    {
        AppZcsoapClientSetNamespaceVersion(&client, version);
        strcpy(r.join.conferenceId, "room-1");
        strcpy(r.join.roomPin, "7319");
        EXPECT_EQ(AppZcsoapJoinConference(&client, &r.join), 500u);
        EXPECT_NE(scripted.body.find("7319"), std::string::npos) << "the PIN is sent: " << scripted.body;
    }
    strcpy(r.lock.roomId, "room-1");
    strcpy(r.lock.moderatorPin, "8642");
    AppZcsoapLockRoomRequest(&client, &r.lock);
    strcpy(r.roomKey.roomKey, "Zk3qWroomKey");
    AppZcsoapGetEntityByRoomKey(&client, &r.roomKey);
    bool sawRequest = false;
    for (const std::string& line : log.Lines())
    {
        for (const char* secret : {"7319", "8642", "Zk3qW"})
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
        sawRequest = sawRequest || line.find("on request: ") != std::string::npos;
    }
    EXPECT_TRUE(sawRequest);
}

} // namespace

namespace
{

// Damaged answers after status 200: the operation fails with 2001 and says why at ERROR.
TEST_F(AppZcsoapOperationsTest, DamagedAnswersFailCleanly)
{
    std::string deep = "<LogInResponse><pak>p</pak>";
    for (int i = 0; i < 150; ++i)
        deep += "<x>";
    const std::string answers[] = {
        Envelope("<LogInResponse><pak>p</pak><zmaddress>z"),            // truncated
        Envelope(deep),                                                 // nested past the reader's limit
        Envelope("<LogInResponse><pak><b>p</b></pak></LogInResponse>"), // an element where text belongs
        Envelope("<GetUserNameResponse><realUserName>a</realUserName></GetUserNameResponse>"), // another answer
        "",
        "not XML at all",
    };
    for (const std::string& answer : answers)
    {
        kem_test::KemLogCapture log("all");
        scripted.answer = answer;
        AppZcsoapTestRecords r;
        EXPECT_EQ(AppZcsoapLogIn(&client, &r.login, false), 2001u) << answer;
        EXPECT_EQ(r.login.head.httpStatus, 200u);
        EXPECT_FALSE(log.Containing("ParseLogInResponse() returned error!").empty()) << answer;
    }
    // The same for an operation with a result word: 1001.
    scripted.answer = Envelope("<SearchResponse><total>99999999999</total></SearchResponse>");
    AppZcsoapTestRecords r;
    EXPECT_EQ(AppZcsoapLogoutRequest(&client, &r.logout), 2001u);
    EXPECT_EQ(r.logout.result, 1001u);
}

} // namespace

namespace
{

// Which service and namespace a request goes to follows the service path and name.
TEST_F(AppZcsoapOperationsTest, GuestServicePathsChooseTheGuestForms)
{
    AppZcsoapTestRecords r;
    scripted.answer = Envelope("<GetPortalFeaturesResponse><PortalFeature><feature>Guest</feature><enable>true"
                               "</enable></PortalFeature></GetPortalFeaturesResponse>");
    EXPECT_EQ(AppZcsoapGetPortalFeaturesRequest(&client, &r.features), 0u);
    EXPECT_NE(scripted.body.find("<soapenv:Header/>\n<soapenv:Body>\n<v1:GetPortalFeaturesRequest/>"),
              std::string::npos)
        << scripted.body;
    AppZcsoapClientSetService(&client, "v1_1/ZivraPortalGuestService");
    EXPECT_EQ(AppZcsoapGetPortalFeaturesRequest(&client, &r.features), 0u);
    EXPECT_EQ(scripted.body.find("Header"), std::string::npos);
    EXPECT_NE(scripted.body.find("<gues:GetPortalFeaturesRequest/>"), std::string::npos) << scripted.body;
    EXPECT_EQ(scripted.url, "http://portal.example/v1_1/ZivraPortalGuestService");

    scripted.answer = Envelope("<SetEndpointDetailsResponse><OK>OK</OK></SetEndpointDetailsResponse>");
    r.details.guestId = 9;
    strcpy(r.details.eid, "E");
    EXPECT_EQ(AppZcsoapSetEndpointDetails(&client, &r.details), 0u);
    EXPECT_NE(scripted.body.find(" <gues:guestID>9</gues:guestID>\n <gues:EID>E</gues:EID>\n</gues:SetEndpoint"),
              std::string::npos)
        << scripted.body;

    scripted.answer =
        Envelope("<GetPortalVersionResponse><portalVersion>3.1</portalVersion></GetPortalVersionResponse>");
    EXPECT_EQ(AppZcsoapGetPortalVersionRequest(&client, &r.version, "ZivraPortalGuestServiceX"), 0u);
    EXPECT_NE(scripted.body.find("<gues:GetPortalVersionRequest/>"), std::string::npos) << scripted.body;
    EXPECT_STREQ(client.portalVersion, "3.1") << "a version read is kept in the client";
    scripted.answer = Envelope("<GetPortalVersionResponse><portalVersion></portalVersion></GetPortalVersionResponse>");
    EXPECT_EQ(AppZcsoapGetPortalVersionRequest(&client, &r.version, "ZivraPortalGuest"), 0u);
    EXPECT_NE(scripted.body.find("<user:GetPortalVersionRequest/>"), std::string::npos) << scripted.body;
    EXPECT_STREQ(client.portalVersion, "3.1") << "an empty version leaves it";

    // The browser road sends nothing.
    const int sessions = scripted.sessions;
    EXPECT_EQ(AppZcsoapBrowserBasedLinkEndpoint(&client, &r.link, 404), 2000u);
    EXPECT_EQ(scripted.sessions, sessions);
}

} // namespace
