// The operations against the test portal (tests/peers/portal, python3-spyne with input
// validation): one table of (operation, scripted answer, expected outcome and values). The
// portal accepting a request proves it against its schema; the values it decoded are checked
// against what the client was given, escaped characters and non-ASCII text included.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Cs/transport/KemCsWebProxy.h"
#include "Os/testing/KemLogCapture.h"
#include "Xml/testing/KemXsdTestSupport.h"
#include "app/Http/KemHttpResponseReader.h"
#include "app/Http/KemWinHttpStack.h"
#include "app/Portal/AppZcsoapOperations.h"
#include "app/Portal/tests/AppZcsoapPortalFixture.h"
#include "app/Portal/tests/AppZcsoapTestStack.h"
#include "tests/peers/KemPeerProcess.h"

namespace
{

// One row is one full exchange. The loop scripts the portal's answer for the element, calls run
// with the fixture's client and fresh records, compares the returned value with outcome, waits for
// the portal's print of the request, and last hands the same records to check.
struct PortalCase
{
    const char* name;
    const char* element; // the request element the portal receives
    // Script() puts this text after the element member inside one JSON object, so it has neither
    // braces nor a leading comma: "status": 302 becomes {"element": "LogInRequest", "status":
    // 302}. When it is empty the portal gives its own default answer, and values that a check
    // expects without a script come from there.
    std::string script;  // the rest of the scripted answer (JSON members), or empty
    // Fills the input fields of its record, then returns what the operation returned, unchanged.
    std::function<uint32_t(AppZcsoapClient*, AppZcsoapTestRecords&)> run;
    // The rows expect 0 for success, the HTTP status for a redirect or a fault (302, 500), and
    // 2001 where the change-password answer was scripted without an address.
    uint32_t outcome;
    // Compared as text, so spacing, quoting and the order of the keys count; rows with several
    // values list them in ASCII order, as in EID, EndpointFeature, applicationName. Null skips the
    // comparison, while "{}" expects a request without values.
    const char* request; // the values the portal decoded from the request, as it prints them
    // A null entry gives an empty function, which the loop must test for before calling.
    std::function<void(const AppZcsoapTestRecords&)> check;
};

// Adds nothing to the fixture but the suite name. The portal is a member of the fixture and is
// started in SetUp, so each test talks to a portal process of its own.
class AppZcsoapPortalTest : public AppZcsoapPortalFixture
{
};

TEST_F(AppZcsoapPortalTest, EveryOperationAgainstThePortal)
{
    // Rows share the client but not the records. A row that changes a setting of the client has to
    // put it back, or the rows after it run with that setting.
    const PortalCase cases[] = {
        {"logIn", "LogInRequest", "\"values\": {\"pak\": \"P&Q\", \"ReverseProxy\": \"rp\"}",
         [](AppZcsoapClient* c, AppZcsoapTestRecords& r) { return AppZcsoapLogIn(c, &r.login, false); }, 0, "{}",
         [](const AppZcsoapTestRecords& r)
         {
             // The script holds a plain ampersand. It has to be escaped in the XML answer and
             // unescaped by the client to compare equal here.
             EXPECT_STREQ(r.login.pak, "P&Q");
             // Not in the script: this address belongs to the portal's default sign-in answer.
             EXPECT_STREQ(r.login.managerAddress, "zm.example:17992");
             EXPECT_EQ(r.login.proxyKind, AppZcsoapProxyKindReverseProxy);
         }},
        {"logIn with client type", "LogInRequest", "",
         [](AppZcsoapClient* c, AppZcsoapTestRecords& r)
         {
             // The number travels as a letter: 9 arrives as "A" here, and further down 0 arrives
             // as "M" and 2 as "W". The last argument of the call is true in this row; the row
             // above passes false and the portal decodes no values at all.
             r.login.clientType = 9;
             return AppZcsoapLogIn(c, &r.login, true);
         },
         0, "{\"ClientType\": \"A\"}", nullptr},
        {"logIn redirected", "LogInRequest", "\"status\": 302, \"location\": \"https://moved.example/x\"",
         [](AppZcsoapClient* c, AppZcsoapTestRecords& r) { return AppZcsoapLogIn(c, &r.login, false); }, 302, "{}",
         [](const AppZcsoapTestRecords& r) { EXPECT_STREQ(r.login.redirectUrl, "https://moved.example/x"); }},
        {"linkEndpoint", "LinkEndpointRequest",
         "\"values\": {\"Entity\": {\"entityID\": \"e1\", \"EntityType\": \"Member\", \"displayName\": \"Zoë & Bo\","
         " \"extension\": \"100\", \"description\": \"d\", \"MemberStatus\": \"Online\"}}",
         [](AppZcsoapClient* c, AppZcsoapTestRecords& r)
         {
             // Angle brackets in an identifier would break the request's XML if they were written
             // as they stand. The portal must decode the same text again.
             strcpy(r.link.eid, "EID<1>");
             r.link.clientType = 0;
             return AppZcsoapLinkEndpoint(c, &r.link);
         },
         0, "{\"EID\": \"EID<1>\", \"clientType\": \"M\"}",
         [](const AppZcsoapTestRecords& r)
         {
             // Fresh records start with 1001 in this word, so 1000 shows that the operation itself
             // reported success.
             EXPECT_EQ(r.link.result, 1000u);
             EXPECT_STREQ(r.link.entity.displayName, "Zoë & Bo");
             // The scripted word "Online" is turned into a number on the way into the record.
             EXPECT_EQ(r.link.entity.memberStatus, 1);
         }},
        {"logInGuest", "LogInAsGuestRequest", "\"values\": {\"guestID\": 42, \"hasPin\": true}",
         [](AppZcsoapClient* c, AppZcsoapTestRecords& r)
         {
             // The key holds all five characters that XML has predefined entities for: ampersand,
             // less-than, greater-than, apostrophe and quotation mark.
             strcpy(r.guest.roomKey, "k&<>'\"");
             strcpy(r.guest.guestName, "Jürgen \"J\" O'Neil");
             return AppZcsoapLogInGuest(c, &r.guest);
         },
         0, "{\"guestName\": \"Jürgen \\\"J\\\" O'Neil\", \"roomKey\": \"k&<>'\\\"\"}",
         [](const AppZcsoapTestRecords& r)
         {
             // Sent as a JSON number and a JSON boolean, these two come back as an unsigned number
             // and as 1.
             EXPECT_EQ(r.guest.guestId, 42u);
             EXPECT_EQ(r.guest.hasPin, 1);
             EXPECT_STREQ(r.guest.pak, "gpak");
         }},
        {"logInGuest wrong PIN", "LogInAsGuestRequest", "\"fault\": \"Wrong PIN\", \"detail\": \"WrongPINFault\"",
         [](AppZcsoapClient* c, AppZcsoapTestRecords& r)
         {
             strcpy(r.guest.roomKey, "k");
             strcpy(r.guest.guestName, "g");
             return AppZcsoapLogInGuest(c, &r.guest);
         },
         500, "{\"guestName\": \"g\", \"roomKey\": \"k\"}",
         [](const AppZcsoapTestRecords& r)
         {
             // On a fault the returned value is only the HTTP status, 500. Which fault it was must
             // be read from the record: its name, WrongPINFault, selects both the result 1004 and
             // the kind 6.
             EXPECT_EQ(r.guest.result, 1004u);
             // The record numbers its kinds differently from the decoder: WrongPINFault is 6 here
             // but has tag 7 in ZcsoapResponseTest.cpp. In the same way RoomIsFullFault is 10
             // against 11, AccessRestrictedFault 8 against 9 and PrefixNotConfiguredFault 11
             // against 13.
             EXPECT_EQ(r.guest.faultKind, 6u);
             EXPECT_EQ(r.guest.head.pluginResult, 65535u);
         }},
        {"linkEndpointGuest", "LinkEndpointToGuestRequest", "",
         [](AppZcsoapClient* c, AppZcsoapTestRecords& r)
         {
             r.linkGuest.guestId = 42;
             strcpy(r.linkGuest.eid, "E");
             strcpy(r.linkGuest.zrIp, "10.0.0.1");
             r.linkGuest.clientType = 2;
             // The flag is a number in the record but goes out as text, so the portal prints
             // "true" in quotation marks, whereas guestID stays a bare 42.
             r.linkGuest.pak2Flag = 1;
             return AppZcsoapLinkEndpointGuest(c, &r.linkGuest);
         },
         0, "{\"EID\": \"E\", \"clientType\": \"W\", \"guestID\": 42, \"pak2\": \"true\", \"zrIP\": \"10.0.0.1\"}",
         [](const AppZcsoapTestRecords& r) { EXPECT_EQ(r.linkGuest.ok, 1); }},
        {"linkEndpointGuest room full", "LinkEndpointToGuestRequest",
         "\"fault\": \"Room is full\", \"detail\": \"RoomIsFullFault\"",
         [](AppZcsoapClient* c, AppZcsoapTestRecords& r)
         {
             // The guest number, client type and flag keep the zeros of the fresh record. This row
             // is about the fault, so the request's values are not compared.
             strcpy(r.linkGuest.eid, "E");
             strcpy(r.linkGuest.zrIp, "z");
             return AppZcsoapLinkEndpointGuest(c, &r.linkGuest);
         },
         500, nullptr,
         [](const AppZcsoapTestRecords& r)
         {
             EXPECT_EQ(r.linkGuest.result, 1021u);
             EXPECT_EQ(r.linkGuest.faultKind, 10u);
         }},
        {"logout", "LogOutRequest", "",
         [](AppZcsoapClient* c, AppZcsoapTestRecords& r) { return AppZcsoapLogoutRequest(c, &r.logout); }, 0, "{}",
         [](const AppZcsoapTestRecords& r) { EXPECT_EQ(r.logout.result, 1000u); }},
        {"portal version", "GetPortalVersionRequest", "",
         [](AppZcsoapClient* c, AppZcsoapTestRecords& r)
         { return AppZcsoapGetPortalVersionRequest(c, &r.version, "ZivraPortalUserService"); },
         0, "{}",
         [](const AppZcsoapTestRecords& r)
         {
             EXPECT_STREQ(r.version.portalVersion, "3.4.2.5");
             EXPECT_EQ(r.version.result, 1000u);
         }},
        {"portal version redirected", "GetPortalVersionRequest", "\"status\": 302, \"location\": \"https://h/\"",
         [](AppZcsoapClient* c, AppZcsoapTestRecords& r)
         { return AppZcsoapGetPortalVersionRequest(c, &r.version, "x"); },
         302, "{}", [](const AppZcsoapTestRecords& r) { EXPECT_STREQ(r.version.redirectUrl, "https://h/"); }},
        {"login type", "LogInTypeRequest", "\"values\": {\"LogInType\": \"CAC\"}",
         [](AppZcsoapClient* c, AppZcsoapTestRecords& r) { return AppZcsoapLoginTypeRequest(c, &r.type); }, 0, "{}",
         [](const AppZcsoapTestRecords& r)
         {
             // The scripted word is mapped to the client's own constant. The address checked next
             // is the portal's default, since the script sets only the type.
             EXPECT_EQ(r.type.loginType, AppZcsoapLoginTypeCac);
             EXPECT_STREQ(r.type.loginAddress, "https://portal.example/login");
         }},
        {"features", "GetPortalFeaturesRequest",
         "\"values\": {\"PortalFeature\": [{\"feature\": \"OpusAudio\", \"enable\": true},"
         " {\"feature\": \"CreatePublicRoom\", \"enable\": true}, {\"feature\": \"Guest\", \"enable\": false}]}",
         [](AppZcsoapClient* c, AppZcsoapTestRecords& r) { return AppZcsoapGetPortalFeaturesRequest(c, &r.features); },
         0, "{}",
         [](const AppZcsoapTestRecords& r)
         {
             // Three features are scripted and two are recorded: CreatePublicRoom is left out and
             // the others keep their order. The check is fatal because the next lines index the
             // array up to 1.
             ASSERT_EQ(r.features.featureCount, 2u);
             EXPECT_EQ(r.features.features[0].feature, 17u);
             EXPECT_EQ(r.features.features[1].feature, 2u);
             // A feature that the portal reports as disabled still takes an entry, with enabled at
             // 0.
             EXPECT_EQ(r.features.features[1].enabled, 0);
         }},
        {"banner", "getLoginAndWelcomeBannerRequest",
         "\"values\": {\"WelcomeBannerContent\": {\"welcomeBannerText\": \"w\", \"LoginAttempt\": [{\"result\": "
         "\"ok\"}], \"welcomeBannerPasswordExpiryDate\": \"2027\"}}",
         [](AppZcsoapClient* c, AppZcsoapTestRecords& r) { return AppZcsoapLoginWelcomeBannerRequest(c, &r.banner); },
         0, "{}",
         [](const AppZcsoapTestRecords& r)
         {
             // The login banner is the portal's default text; only the welcome part is scripted.
             EXPECT_STREQ(r.banner.loginBanner, "Welcome");
             EXPECT_STREQ(r.banner.welcomeBanner, "w");
             EXPECT_EQ(r.banner.loginAttemptCount, 1u);
         }},
        {"auth token", "GenerateAuthTokenRequest", "",
         [](AppZcsoapClient* c, AppZcsoapTestRecords& r)
         {
             // A negative number has to keep its sign through the request; the portal prints -5.
             r.token.validityTime = -5;
             strcpy(r.token.eid, "E1");
             return AppZcsoapGenerateAuthTokenRequest(c, &r.token);
         },
         0, "{\"endpointId\": \"E1\", \"validityTime\": -5}",
         [](const AppZcsoapTestRecords& r) { EXPECT_STREQ(r.token.authToken, "token-1"); }},
        {"auth token over CAC refused", "GenerateAuthTokenRequest",
         "\"fault\": \"no\", \"detail\": \"AccessRestrictedFault\"",
         [](AppZcsoapClient* c, AppZcsoapTestRecords& r)
         {
             r.token.loginType = AppZcsoapLoginTypeCac;
             strcpy(r.token.eid, "E1");
             return AppZcsoapGenerateAuthTokenRequest(c, &r.token);
         },
         500, nullptr,
         [](const AppZcsoapTestRecords& r)
         {
             EXPECT_EQ(r.token.result, 1018u);
             EXPECT_EQ(r.token.faultKind, 8u);
         }},
        {"user name", "GetUserNameRequest", "\"values\": {\"realUserName\": \"Ann <A> & Co\"}",
         [](AppZcsoapClient* c, AppZcsoapTestRecords& r) { return AppZcsoapGetUserNameRequest(c, &r.user); }, 0, "{}",
         [](const AppZcsoapTestRecords& r) { EXPECT_STREQ(r.user.realUserName, "Ann <A> & Co"); }},
        {"endpoint details", "SetEndpointDetailsRequest", "",
         [](AppZcsoapClient* c, AppZcsoapTestRecords& r)
         {
             strcpy(r.details.eid, "E");
             strcpy(r.details.applicationName, "Zivra & Co");
             // The request goes out with level 2 and with endpoint details marked as supported.
             // Both are settings of the shared client, not of the record.
             AppZcsoapClientSetRequestLevel(c, 2);
             AppZcsoapClientSetEndpointDetailsSupported(c, 1);
             // Kept in a variable because both settings must be put back before the lambda
             // returns.
             const uint32_t outcome = AppZcsoapSetEndpointDetails(c, &r.details);
             AppZcsoapClientSetRequestLevel(c, 1);
             AppZcsoapClientSetEndpointDetailsSupported(c, 0);
             return outcome;
         },
         0,
         "{\"EID\": \"E\", \"EndpointFeature\": \"EndpointFeature(feature='LectureMode', enable=True)\", "
         "\"applicationName\": \"Zivra & Co\"}",
         [](const AppZcsoapTestRecords& r) { EXPECT_EQ(r.details.result, 1000u); }},
        {"portal prefix not configured", "PortalPrefixRequest",
         "\"fault\": \"none\", \"detail\": \"PrefixNotConfiguredFault\"",
         [](AppZcsoapClient* c, AppZcsoapTestRecords& r) { return AppZcsoapGetPortalPrefixRequest(c, &r.prefix); }, 500,
         "{}",
         [](const AppZcsoapTestRecords& r)
         {
             // A prefix that is not configured comes as a fault, so the record tells it apart from
             // other failures by 1022 and kind 11. The next row shows the success path of the same
             // operation.
             EXPECT_EQ(r.prefix.result, 1022u);
             EXPECT_EQ(r.prefix.faultKind, 11u);
         }},
        {"portal prefix", "PortalPrefixRequest", "",
         [](AppZcsoapClient* c, AppZcsoapTestRecords& r) { return AppZcsoapGetPortalPrefixRequest(c, &r.prefix); }, 0,
         "{}", [](const AppZcsoapTestRecords& r) { EXPECT_STREQ(r.prefix.portalPrefix, "77"); }},
        {"update password", "UpdatePasswordRequest", "",
         [](AppZcsoapClient* c, AppZcsoapTestRecords& r)
         {
             strcpy(r.password.newPassword, "n&w<pw>");
             return AppZcsoapUpdatePasswordRequest(c, &r.password);
         },
         0, "{\"password\": \"n&w<pw>\"}", [](const AppZcsoapTestRecords& r) { EXPECT_EQ(r.password.result, 1000u); }},
        {"other sessions", "LogoutAllOtherSessionsRequest", "",
         [](AppZcsoapClient* c, AppZcsoapTestRecords& r)
         { return AppZcsoapLogoutAllOtherSessionsRequest(c, &r.others); },
         0, "{}", [](const AppZcsoapTestRecords& r) { EXPECT_EQ(r.others.result, 1000u); }},
        {"change-password page", "GetChangePasswordHtmlUrlWithTokenRequest",
         "\"values\": {\"changePasswordHtmlUrlWithToken\": \"https://h/c?t=1&u=2\"}",
         [](AppZcsoapClient* c, AppZcsoapTestRecords& r)
         { return AppZcsoapGetChangePasswordHtmlUrlWithTokenRequest(c, &r.change); },
         0, "{}",
         [](const AppZcsoapTestRecords& r) { EXPECT_EQ(KemXsdTestText(&r.change.address), "https://h/c?t=1&u=2"); }},
        {"change-password page missing", "GetChangePasswordHtmlUrlWithTokenRequest", "",
         [](AppZcsoapClient* c, AppZcsoapTestRecords& r)
         { return AppZcsoapGetChangePasswordHtmlUrlWithTokenRequest(c, &r.change); },
         2001, "{}", [](const AppZcsoapTestRecords& r) { EXPECT_EQ(r.change.result, 1001u); }},
    };
    for (const PortalCase& c : cases)
    {
        // Names the row in each failure message, as the checks inside the lambdas would otherwise
        // look alike.
        SCOPED_TRACE(c.name);
        // A fatal check inside Script() only leaves Script(). Without this wrapper the row would
        // go on against a portal that still holds the previous script.
        ASSERT_NO_FATAL_FAILURE(Script(c.element, c.script));
        // Built anew for each row, so no value of an earlier answer can satisfy a check. Its
        // destructor also frees the address string that the change-password row receives.
        AppZcsoapTestRecords records;
        EXPECT_EQ(c.run(&client, records), c.outcome);
        if (c.request)
        {
            // For the first row the awaited line is "request LogInRequest {}".
            EXPECT_TRUE(portal.WaitForLine(std::string("request ") + c.element + " " + c.request, 10));
        }
        if (c.check)
            c.check(records);
    }
}

TEST_F(AppZcsoapPortalTest, TheNamespaceVersionReachesOnlyTheVersionedRequests)
{
    // The portal serves no "v9" interface: a versioned sign-in is refused with a fault and
    // status 500, while logout, never versioned, still goes through.
    AppZcsoapClientSetNamespaceVersion(&client, "v9");
    // One set of records serves the whole test, because each operation writes to a record of its
    // own.
    AppZcsoapTestRecords r;
    ASSERT_NO_FATAL_FAILURE(Script("LogOutRequest", ""));
    EXPECT_EQ(AppZcsoapLogoutRequest(&client, &r.logout), 0u);
    // Still under "v9", with only the logout scripted: the sign-in's fault comes back as the plain
    // HTTP status.
    EXPECT_EQ(AppZcsoapLogIn(&client, &r.login, false), 500u);
    EXPECT_EQ(r.login.head.pluginResult, 65535u);
    // With "v1_1" the guest service of that version answers.
    AppZcsoapClientSetNamespaceVersion(&client, "v1_1");
    ASSERT_NO_FATAL_FAILURE(Script("LogInAsGuestRequest", ""));
    strcpy(r.guest.roomKey, "k");
    strcpy(r.guest.guestName, "g");
    EXPECT_EQ(AppZcsoapLogInGuest(&client, &r.guest), 0u);
}

// An answer past the HTTP stack's bound is refused by the stack, before the reader sees any
// of it: the operation fails with 1001 and says so at ERROR. The same answer within the
// bound reads.
TEST_F(AppZcsoapPortalTest, AnswersPastTheHttpBoundFail)
{
    // The attribute uses apostrophes because this text is placed inside a JSON string, where a
    // quotation mark would end it early.
    const std::string raw = "<soap:Envelope xmlns:soap='http://schemas.xmlsoap.org/soap/envelope/'><soap:Body>"
                            "<GetUserNameResponse><realUserName>Ann</realUserName></GetUserNameResponse>"
                            "</soap:Body></soap:Envelope>";
    const struct
    {
        // How much the portal adds to the raw answer. The second case pads by the bound minus the
        // raw length plus 1, which makes a body of exactly one byte more than the bound.
        size_t pad;
        uint32_t result;
    } cases[] = {{1000, AppZcsoapResultSuccess},
                 {KEM_WIN_HTTP_MAX_BODY_BYTES - raw.size() + 1, AppZcsoapResultFailure}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pad);
        ASSERT_NO_FATAL_FAILURE(
            Script("GetUserNameRequest", "\"raw\": \"" + raw + "\", \"pad\": " + std::to_string(c.pad)));
        // Created after the script is acknowledged, so only lines logged by the operation are
        // counted, and anew for each case.
        kem_test::KemLogCapture log("error");
        AppZcsoapTestRecords r;
        const uint32_t outcome = AppZcsoapGetUserNameRequest(&client, &r.user);
        EXPECT_EQ(r.user.result, c.result);
        if (c.result == AppZcsoapResultSuccess)
        {
            EXPECT_EQ(outcome, 0u);
            EXPECT_STREQ(r.user.realUserName, "Ann");
            EXPECT_TRUE(log.Lines().empty());
            continue;
        }
        EXPECT_EQ(outcome, (uint32_t)KemHttpStatusNoExchange); // the stack reads nothing of it
        // Still the empty string of the zeroed record: no part of the refused answer gets through.
        EXPECT_STREQ(r.user.realUserName, "");
        // The closing parenthesis ends the number, so that a reason 1 would not be found in a
        // reason 12.
        const std::string refused = "reason " + std::to_string(KemHttpReaderErrorBodyTooLong) + ")";
        EXPECT_EQ(log.Count(refused), 1u);
        // Together with the line above: one line gives the reader's reason and one names the
        // request, so the failure is reported once and not repeated.
        EXPECT_EQ(log.Count("Soap Request"), 1u);
    }
}

} // namespace
