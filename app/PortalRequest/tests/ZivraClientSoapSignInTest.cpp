// The sign-in road against a scripted portal (answers chosen by request element) and the
// scripted application logic whose manager registration the test drives: the whole chain,
// cancel during the manager wait, the http -> https switch on a time-out, one followed
// redirect, bracketed IPv6 addresses; and the address helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/Helper/AppHelperRequest.h"
#include "Os/testing/KemTestFiles.h"
#include "app/PortalRequest/ZivraClientSoapSignIn.h"
#include "app/PortalRequest/tests/ZivraClientSoapTestLogic.h"
#include "tests/peers/KemTestPath.h"

namespace
{

// Puts the given XML into a SOAP envelope as it is, with no escaping, so the caller passes
// well-formed elements.
std::string Envelope(const std::string& body)
{
    return "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>" + body +
           "</soap:Body></soap:Envelope>";
}

// A portal that answers every step of the sign-in; hook may replace an answer.
ZivraTestAnswer Portal(const ZivraTestExchange& e)
{
    // Requests are told apart by the element name found in the body; URL and credentials play no
    // part here. Version 3.1.0 is what sends the later LogIn to the v1_1 service path.
    if (e.body.find("GetPortalVersionRequest") != std::string::npos)
        return ZivraTestAnswer(200, 0,
                               Envelope("<GetPortalVersionResponse><portalVersion>3.1.0</portalVersion>"
                                        "</GetPortalVersionResponse>"));
    // The manager address holds identity, host, port and transport in one string. The client takes
    // it apart, and TheWholeChainEndsSignedIn checks the pieces in the sign-in record.
    if (e.body.find("LogInRequest") != std::string::npos)
        return ZivraTestAnswer(200, 0,
                               Envelope("<LogInResponse><pak>PAK</pak><zmaddress>zid@10.0.0.5:17993;transport=tls"
                                        "</zmaddress></LogInResponse>"));
    if (e.body.find("GetPortalFeaturesRequest") != std::string::npos)
        return ZivraTestAnswer(200, 0, Envelope("<GetPortalFeaturesResponse></GetPortalFeaturesResponse>"));
    // The portal's spelling is "Ann" while the tests type "ann", so a check can tell a name that
    // came from an answer from the one the user entered.
    if (e.body.find("GetUserNameRequest") != std::string::npos)
        return ZivraTestAnswer(200, 0,
                               Envelope("<GetUserNameResponse><realUserName>Ann</realUserName></GetUserNameResponse>"));
    if (e.body.find("LinkEndpointRequest") != std::string::npos)
        return ZivraTestAnswer(200, 0,
                               Envelope("<LinkEndpointResponse><Entity><entityID>e1</entityID><EntityType>Member"
                                        "</EntityType><displayName>Ann</displayName><extension>100</extension>"
                                        "<description>d</description><MemberStatus>Online</MemberStatus></Entity>"
                                        "</LinkEndpointResponse>"));
    // A request that matches none of the elements above gets a 404, so a new step in the sign-in
    // chain needs its own answer here.
    return ZivraTestAnswer(404, 0, "");
}

// Adds the sign-in call and a few readers to the logic fixture. The readers search what the
// scripted logic and the scripted stack have recorded so far, so a test with a second request
// clears those records first when it wants only the new ones.
class ZivraClientSoapSignInTest : public ZivraClientSoapLogicFixture
{
protected:
    // Makes one LogIn request and blocks until it has ended. It waits for the first ended request,
    // so it fits only as the first request of a test; later ones are made by hand and wait for 2
    // or 3. A failed assertion here leaves only this helper, and the test body goes on.
    void SignIn(const char* portal)
    {
        ZivraClientPrivateSoapInEvent in;
        // The event is zeroed first, so fields that this request type does not set reach the
        // client as 0 or empty strings.
        memset(&in, 0, sizeof(in));
        in.requestType = ZivraClientSoapLogIn;
        ZivraClientSoapInterfaceMakeSoapRequest(&logic, &in, portal, "ann", "pw", nullptr);
        ASSERT_TRUE(logic.WaitEnded(1));
    }
    // Gives the event numbers in the order they were reported. Tests compare the whole list, so an
    // additional event or a changed order fails as well as a lacking one.
    std::vector<uint32_t> OutNumbers()
    {
        std::vector<uint32_t> n;
        for (auto& e : logic.OutEvents())
            n.push_back(e.event);
        return n;
    }
    // Reads one 32-bit word, at a byte offset, from the first event with this number. The result
    // -1 means that no such event was found, which the tests use to check that something was not
    // reported. Offset 4 reads the second word, for SIGNED_OUT the reason.
    int32_t Word(uint32_t event, size_t offset = 0)
    {
        // The size check keeps the four bytes inside the payload; an event that is too short is
        // passed over.
        for (auto& e : logic.OutEvents())
            if (e.event == event && e.payload.size() >= offset + 4)
                return *reinterpret_cast<const int32_t*>(e.payload.data() + offset);
        return -1;
    }
    // Returns the address of the first LOGIN event as a string of its own, or an empty string when
    // there was no such event.
    std::string LoginAddress()
    {
        for (auto& e : logic.OutEvents())
            if (e.event == ZIVRA_CLIENT_OUT_EVENT_LOGIN)
                return reinterpret_cast<const ZivraClientOutEventLogIn_*>(e.payload.data())->address;
        return "";
    }
    // Lists the URLs of the requests whose body contains the element, in the order they were sent.
    // Comparing with a one-entry list therefore also proves that the request did not go out a
    // second time, for example over http.
    std::vector<std::string> Urls(const char* element)
    {
        std::vector<std::string> urls;
        for (auto& e : stack.Exchanges())
            if (e.body.find(element) != std::string::npos)
                urls.push_back(e.url);
        return urls;
    }
};

TEST_F(ZivraClientSoapSignInTest, TheWholeChainEndsSignedIn)
{
    stack.answer = Portal;
    // Plays the manager: the registration turns active (state 2) while the client waits for it,
    // and true ends the wait without a time-out.
    logic.onLinkWait = [this](uint32_t)
    {
        logic.registrationState = 2;
        return true;
    };
    SignIn("portal.test");
    // 2300 is the LOGIN event and 2302 is LINKE. The last number tells the outcome: 2303 after a
    // success, 2304 (SIGNED_OUT) after a failure.
    EXPECT_EQ(OutNumbers(), (std::vector<uint32_t>{2300, 2302, 2303}));
    EXPECT_EQ(Word(ZIVRA_CLIENT_OUT_EVENT_LOGIN), 0);
    EXPECT_EQ(Word(ZIVRA_CLIENT_OUT_EVENT_LINKE), 0);
    EXPECT_EQ(LoginAddress(), "https://portal.test/services/");
    // A bare host: "https://" in front, "services/" behind, nothing over plain http; a 3.x
    // portal is asked on the versioned service.
    const auto exchanges = stack.Exchanges();
    // Without this minimum the loop below would also pass on an empty list.
    ASSERT_GE(exchanges.size(), 5u);
    // rfind with start position 0 can match only at the very beginning, so a result of 0 means
    // that the URL has this prefix.
    for (const auto& e : exchanges)
        EXPECT_EQ(e.url.rfind("https://portal.test/services/", 0), 0u) << e.url;
    EXPECT_EQ(Urls("LogInRequest"), std::vector<std::string>{"https://portal.test/services/v1_1/ZivraPortalUserService"});
    // The sign-in record names the manager of the answer; the account goes to the history.
    bool signedIn = false, history = false;
    for (auto& e : logic.InternalEvents())
    {
        if (e.event == APP_INTERNALEVENT_USER_SIGNED_IN)
        {
            // The record, then the number of the attempt it belongs to.
            ASSERT_EQ(e.payload.size(), sizeof(AppSignInInfo) + 4);
            uint32_t attempt = 99;
            // Copied rather than read through a pointer, because the bytes behind the record need
            // not be aligned for a uint32_t.
            memcpy(&attempt, e.payload.data() + sizeof(AppSignInInfo), 4);
            EXPECT_EQ(attempt, logic.loginAttempt.load());
            const auto* info = reinterpret_cast<const AppSignInInfo*>(e.payload.data());
            EXPECT_STREQ(info->managerHost, "10.0.0.5");
            EXPECT_STREQ(info->managerPort, "17993");
            EXPECT_STREQ(info->managerIdentity, "zid");
            EXPECT_EQ(info->secured, 1);
            EXPECT_STREQ(info->userName, "Ann");
            EXPECT_STREQ(info->portalAccessKey, "PAK");
            signedIn = true;
        }
        history |= e.event == APP_INTERNALEVENT_PORTAL_HISTORY;
    }
    EXPECT_TRUE(signedIn);
    EXPECT_TRUE(history);
    EXPECT_EQ(logic.loginState.load(), 1);
    char saved[257];
    // A completed sign-in keeps the password, which later requests can fall back on, as the auth
    // token tests show.
    EXPECT_TRUE(ZivraClientSoapGetSavedPassword(saved, sizeof(saved)));
    EXPECT_TRUE(logic.InEvents().empty()); // no stop of the manager client
}

TEST_F(ZivraClientSoapSignInTest, CancelDuringTheManagerWaitEndsWith2003)
{
    stack.answer = Portal;
    // The user cancels while the client waits: the login state drops to 0 and the wait ends at
    // once. The registration is not made active here, and the result is 2003, not the 2002 of a
    // wait that ran out.
    logic.onLinkWait = [this](uint32_t)
    {
        logic.loginState = 0;
        return true;
    };
    SignIn("portal.test");
    EXPECT_EQ(OutNumbers(), (std::vector<uint32_t>{2300, 2302, 2304}));
    EXPECT_EQ(Word(ZIVRA_CLIENT_OUT_EVENT_LINKE), 2003);
    EXPECT_EQ(Word(ZIVRA_CLIENT_OUT_EVENT_SIGNED_OUT, 4), 2003);
    // The LogIn had already succeeded when the cancel came, so the manager client has to be
    // stopped, and exactly once.
    ASSERT_EQ(logic.InEvents().size(), 1u);
    EXPECT_EQ(logic.InEvents()[0].event, (uint32_t)ZIVRA_CLIENT_PRIVATE_IN_EVENT_STOP_EMCP);
    // A wait the logic cancels (wait word 2) ends silently.
    logic.ClearEvents();
    // The first half set the state to 0, which counts as a cancel. It goes back to 1 so that only
    // the wait word ends the second attempt.
    logic.loginState = 1;
    logic.onLinkWait = [this](uint32_t)
    {
        logic.waitWord = 2;
        return true;
    };
    ZivraClientPrivateSoapInEvent in;
    memset(&in, 0, sizeof(in));
    in.requestType = ZivraClientSoapLogIn;
    ZivraClientSoapInterfaceMakeSoapRequest(&logic, &in, "portal.test", "ann", "pw", nullptr);
    ASSERT_TRUE(logic.WaitEnded(2));
    // The LOGIN event was reported before the wait began. After it come neither LINKE nor
    // SIGNED_OUT.
    EXPECT_EQ(OutNumbers(), (std::vector<uint32_t>{2300}));
}

TEST_F(ZivraClientSoapSignInTest, ARegistrationThatNeverBecomesActiveEndsSignedOut)
{
    stack.answer = Portal;
    logic.onLinkWait = [](uint32_t) { return false; }; // the wait times out, nothing registered
    SignIn("portal.test");
    EXPECT_EQ(OutNumbers(), (std::vector<uint32_t>{2300, 2302, 2304}));
    EXPECT_EQ(Word(ZIVRA_CLIENT_OUT_EVENT_LOGIN), 0);
    // The LogIn itself went well, so LOGIN carries 0 and the failure shows only in LINKE.
    // SIGNED_OUT repeats the same 2002 as its reason.
    EXPECT_EQ(Word(ZIVRA_CLIENT_OUT_EVENT_LINKE), 2002);
    EXPECT_EQ(Word(ZIVRA_CLIENT_OUT_EVENT_SIGNED_OUT, 4), 2002);
    ASSERT_EQ(logic.InEvents().size(), 1u); // the manager client is stopped
}

TEST_F(ZivraClientSoapSignInTest, AnHttpTimeOutSwitchesToHttps)
{
    stack.answer = [](const ZivraTestExchange& e)
    {
        // Only plain http times out. The same request sent again over https gets the normal
        // answer, so the chain can finish there.
        if (e.url.rfind("http://", 0) == 0)
            return ZivraTestAnswer(408, -1, ""); // the stack's "no exchange"
        return Portal(e);
    };
    // The registration is active from the start, so this test needs no hook for the manager wait.
    logic.registrationState = 2;
    SignIn("http://portal.test");
    // The word tells why the address changed: 0 after a time-out, 1 after a redirect. Word() gives
    // -1 when there was no switch.
    EXPECT_EQ(Word(ZIVRA_CLIENT_PRIVATE_OUT_EVENT_PORTAL_SWITCHED), 0);
    EXPECT_EQ(Urls("LogInRequest"),
              std::vector<std::string>{"https://portal.test/services/v1_1/ZivraPortalUserService"});
    EXPECT_EQ(Word(ZIVRA_CLIENT_OUT_EVENT_LINKE), 0);
}

// The password goes over plain http only to an address written with "http://", and there
// not before the portal asks for it; a bare host never waits for plain http at all.
TEST_F(ZivraClientSoapSignInTest, APasswordGoesOverPlainHttpOnlyToAnHttpAddress)
{
    stack.answer = [](const ZivraTestExchange& e)
    {
        // at() throws for an option that is not there, so count() comes first. An empty password
        // counts as none.
        const bool password = e.options.count("Password") && !e.options.at("Password").empty();
        // Only the version request without a password is refused over http. Repeated with the
        // password it falls through to Portal, and the sign-in goes on over http.
        if (e.url.rfind("http://", 0) == 0 && !password && e.body.find("GetPortalVersionRequest") != std::string::npos)
            return ZivraTestAnswer(401, 0, "");
        return Portal(e);
    };
    logic.registrationState = 2;
    SignIn("portal.test");
    EXPECT_EQ(Word(ZIVRA_CLIENT_OUT_EVENT_LINKE), 0);
    for (const auto& e : stack.Exchanges())
        EXPECT_EQ(e.url.rfind("https://", 0), 0u) << e.url;
    // Here -1 means that no switch event exists: the bare host went to https directly and did not
    // get there through a failed http request.
    EXPECT_EQ(Word(ZIVRA_CLIENT_PRIVATE_OUT_EVENT_PORTAL_SWITCHED), -1);

    // Written with "http://": first without the password, which follows the portal's 401.
    logic.ClearEvents();
    // The exchanges of the first sign-in go as well, so that exchanges[0] below is the first
    // request of this attempt.
    stack.Clear();
    ZivraClientPrivateSoapInEvent in;
    memset(&in, 0, sizeof(in));
    in.requestType = ZivraClientSoapLogIn;
    ZivraClientSoapInterfaceMakeSoapRequest(&logic, &in, "http://portal.test", "ann", "pw", nullptr);
    ASSERT_TRUE(logic.WaitEnded(2));
    const auto exchanges = stack.Exchanges();
    ASSERT_GE(exchanges.size(), 2u);
    EXPECT_EQ(exchanges[0].url.rfind("http://", 0), 0u);
    // A request with no Password option and one with an empty Password both pass as sent without
    // the password.
    EXPECT_EQ(exchanges[0].options.count("Password") ? exchanges[0].options.at("Password") : "", "");
    EXPECT_EQ(exchanges[1].options.count("Password") ? exchanges[1].options.at("Password") : "", "pw");

    // The login type the window asks while the user types a bare host: over https too.
    logic.ClearEvents();
    stack.Clear();
    memset(&in, 0, sizeof(in));
    in.requestType = 81;
    // This request takes its portal address from its own field in the event; the portal argument
    // of the call below is empty.
    snprintf(in.loginType.portalAddress, sizeof(in.loginType.portalAddress), "%s", "portal.test");
    ZivraClientSoapInterfaceMakeSoapRequest(&logic, &in, "", "", "", nullptr);
    ASSERT_TRUE(logic.WaitEnded(3));
    ASSERT_FALSE(stack.Exchanges().empty());
    for (const auto& e : stack.Exchanges())
        EXPECT_EQ(e.url.rfind("https://portal.test/", 0), 0u) << e.url;
}

// A user who cancels and signs in elsewhere has given the first attempt up: when its portal
// answers at last (here: a plain-http time-out, then https), it signs nobody in, reports
// nothing, keeps no password and leaves the new attempt's state alone.
TEST_F(ZivraClientSoapSignInTest, AnAttemptGivenUpSignsNobodyInWhenItsPortalAnswersLate)
{
    // Atomic because the answer function need not run on the thread of the test.
    std::atomic<int> versions{0};
    stack.answer = [&](const ZivraTestExchange& e)
    {
        // The element is checked first, so the counter moves only for version requests. Only the
        // first of them plays the cancelled wait; later ones get the normal answer.
        if (e.body.find("GetPortalVersionRequest") != std::string::npos && versions++ == 0)
        {
            // While the first request waits: Cancel (a sign-out) and a sign-in to another
            // portal, as the logic makes them.
            logic.loginAttempt++;
            logic.loginState = 1;
            logic.loginAttempt++;
            logic.loginState = 2;
            // On its own this time-out would make the client switch to https, where Portal would
            // answer and sign the user in. That is what the outdated attempt must not do.
            return ZivraTestAnswer(408, -1, "");
        }
        return Portal(e);
    };
    logic.registrationState = 2;
    logic.loginAttempt = 5;
    // The saved password belongs to the process, not to the fixture. One left by an earlier test
    // would make the last check fail.
    ZivraClientSoapClearSavedPassword();
    SignIn("http://slow.test");
    // The list is empty altogether, so not even the switch to https is reported for the attempt
    // that was given up.
    EXPECT_EQ(OutNumbers(), std::vector<uint32_t>{});
    EXPECT_TRUE(logic.InEvents().empty()); // the new attempt's manager client is not stopped
    for (auto& e : logic.InternalEvents())
    {
        EXPECT_NE(e.event, (uint32_t)APP_INTERNALEVENT_USER_SIGNED_IN);
        EXPECT_NE(e.event, (uint32_t)APP_INTERNALEVENT_SELF_ACCOUNT_DATA);
        EXPECT_NE(e.event, (uint32_t)APP_INTERNALEVENT_PORTAL_HISTORY);
    }
    EXPECT_TRUE(Urls("LogInRequest").empty());
    // 2 is the value the hook set for the new sign-in; the old attempt must not overwrite it when
    // it ends.
    EXPECT_EQ(logic.loginState.load(), 2);
    char saved[257];
    EXPECT_FALSE(ZivraClientSoapGetSavedPassword(saved, sizeof(saved)));
}

TEST_F(ZivraClientSoapSignInTest, ARedirectIsFollowedOnce)
{
    stack.answer = [](const ZivraTestExchange& e)
    {
        // Only the version request over http is redirected. Over https the same request gets its
        // normal answer, so the redirect does not lead into a loop.
        if (e.url.rfind("http://", 0) == 0 && e.body.find("GetPortalVersionRequest") != std::string::npos)
            return ZivraTestAnswer(302, 0, "", "https://portal.test/services/ZivraPortalUserService");
        return Portal(e);
    };
    logic.registrationState = 2;
    SignIn("http://portal.test");
    EXPECT_EQ(Word(ZIVRA_CLIENT_PRIVATE_OUT_EVENT_PORTAL_SWITCHED), 1);
    // One request to the http address and one to the address from the redirect.
    EXPECT_EQ(Urls("GetPortalVersionRequest").size(), 2u);
    // The redirect named .../services/ZivraPortalUserService, but the address kept ends after
    // "services/", so that other service paths can be added to it.
    EXPECT_EQ(LoginAddress(), "https://portal.test/services/");
    EXPECT_EQ(Word(ZIVRA_CLIENT_OUT_EVENT_LINKE), 0);
    // A redirect to another host is refused: result 6, no LOGIN event.
    logic.ClearEvents();
    // Now the target is on another host. If the client followed it, the version request would be
    // redirected again, as this script does not look at the scheme.
    stack.answer = [](const ZivraTestExchange& e)
    {
        if (e.body.find("GetPortalVersionRequest") != std::string::npos)
            return ZivraTestAnswer(302, 0, "", "https://elsewhere.test/services/x");
        return Portal(e);
    };
    ZivraClientPrivateSoapInEvent in;
    memset(&in, 0, sizeof(in));
    in.requestType = ZivraClientSoapLogIn;
    ZivraClientSoapInterfaceMakeSoapRequest(&logic, &in, "http://portal.test", "ann", "pw", nullptr);
    ASSERT_TRUE(logic.WaitEnded(2));
    // The attempt ends before the LogIn, so 2300 is absent. LINKE still reports the failure, and
    // SIGNED_OUT follows.
    EXPECT_EQ(OutNumbers(), (std::vector<uint32_t>{2302, 2304}));
    EXPECT_EQ(Word(ZIVRA_CLIENT_OUT_EVENT_LINKE), 6);
}

TEST_F(ZivraClientSoapSignInTest, ABareIpv6PortalIsBracketed)
{
    stack.answer = Portal;
    logic.registrationState = 2;
    // Without brackets the colons of ::1 could not be told from the one in front of a port. The
    // http scheme stays, because the address was written with it and http answers here.
    SignIn("http://::1");
    EXPECT_EQ(LoginAddress(), "http://[::1]/services/");
    EXPECT_EQ(Word(ZIVRA_CLIENT_OUT_EVENT_LINKE), 0);
}

TEST(ZivraClientSoapAddressTest, HelpersFollowTheirRules)
{
    // The helpers change the address in place, so the buffer needs room for a longer text than the
    // one copied in.
    char a[257];
    strcpy(a, "portal.test");
    EXPECT_TRUE(ZivraClientSoapAddHttpScheme(a, sizeof(a)));
    EXPECT_STREQ(a, "http://portal.test");
    // The return value tells whether the address was changed. One that already has a scheme is
    // left alone, and the same holds for the second switch to https.
    EXPECT_FALSE(ZivraClientSoapAddHttpScheme(a, sizeof(a)));
    EXPECT_TRUE(ZivraClientSoapSwitchToHttps(a, sizeof(a)));
    EXPECT_STREQ(a, "https://portal.test");
    EXPECT_FALSE(ZivraClientSoapSwitchToHttps(a, sizeof(a)));
    EXPECT_TRUE(ZivraClientSoapIsIpv6Address("http://fe80::1/"));
    // A single colon in front of a port does not make an IPv6 address; fe80::1 above does.
    EXPECT_FALSE(ZivraClientSoapIsIpv6Address("http://portal.test:8080/"));
    // A redirect is accepted only from http to https, on the same host and below the same
    // "services/" path. P.test equals p.test because case does not count, and the result keeps the
    // redirect's spelling and drops what follows "services/". The three refused rows each break
    // one rule: other host, already https, other path.
    struct
    {
        const char *old, *url;
        bool ok;
        const char* out;
    } redirects[] = {
        {"http://p.test/services/", "https://P.test/services/x", true, "https://P.test/services/"},
        {"http://p.test/services/", "https://q.test/services/x", false, ""},
        {"https://p.test/services/", "https://p.test/services/x", false, ""},
        {"http://p.test/services/", "https://p.test/other/x", false, ""},
    };
    for (auto& r : redirects)
    {
        // Starts empty, so a refused redirect must leave no text in it.
        char out[257] = "";
        EXPECT_EQ(ZivraClientSoapAcceptHttpsRedirect(r.old, r.url, out, sizeof(out)), r.ok) << r.url;
        EXPECT_STREQ(out, r.out);
    }
    // Parts that are left out get defaults: no port means 17992, and no transport=tls means
    // secured 0. An IPv6 host keeps its brackets, so its colons are not taken for the port. An
    // empty address falls back to the host of the portal URL given as the second argument, here
    // portal.test.
    struct
    {
        const char *address, *identity, *host, *port;
        int32_t secured;
    } managers[] = {
        {"zid@10.0.0.5:17993;transport=tls", "zid", "10.0.0.5", "17993", 1},
        {"zid@10.0.0.5", "zid", "10.0.0.5", "17992", 0},
        {"zid@[::1]:5000", "zid", "[::1]", "5000", 0},
        {"", "", "portal.test", "17992", 0},
    };
    for (auto& m : managers)
    {
        ZivraClientManagerAddress out;
        ZivraClientSoapSplitManagerAddress(m.address, "https://portal.test/services/", &out);
        EXPECT_STREQ(out.identity, m.identity) << m.address;
        EXPECT_STREQ(out.host, m.host) << m.address;
        EXPECT_STREQ(out.port, m.port) << m.address;
        EXPECT_EQ(out.secured, m.secured) << m.address;
    }
    // The buffer is used for three calls in a row. Number 9 writes nothing, so "keep" survives; 13
    // gives "Linux"; 99 replaces that with "Unknown OS".
    char name[24] = "keep";
    ZivraClientSoapGetOsName(9, name);
    EXPECT_STREQ(name, "keep");
    ZivraClientSoapGetOsName(13, name);
    EXPECT_STREQ(name, "Linux");
    ZivraClientSoapGetOsName(99, name);
    EXPECT_STREQ(name, "Unknown OS");
}

} // namespace

#include "tests/peers/KemPeerProcess.h"

namespace
{

// Against the test portal (tests/peers/portal, python3-spyne validating every request).
class ZivraClientSoapPortalSignInTest : public ZivraClientSoapSignInTest
{
protected:
    // Turns the scripted stack off, so that requests reach the portal process. It is set in the
    // constructor because the base SetUp runs after that.
    ZivraClientSoapPortalSignInTest() { scripted = false; }
    void SetUp() override
    {
        ZivraClientSoapSignInTest::SetUp();
        ASSERT_TRUE(portal.Start(KEM_PORTAL_PEER));
        // The port is known only once the process has started, so the address is built after the
        // check of Start.
        address = "http://127.0.0.1:" + std::to_string(portal.port());
    }
    void Script(const std::string& json)
    {
        // Every command is acknowledged with the same "ok": wait for this one's.
        const size_t acks = portal.CountLines("ok");
        // The acknowledgements are counted before the command goes out. Counted afterwards, the
        // number could already include this one, and the wait would be for another that does not
        // come.
        ASSERT_TRUE(portal.Command(json));
        ASSERT_TRUE(portal.WaitForLineCount("ok", acks + 1));
    }
    KemPeerProcess portal;
    std::string address;
};

TEST_F(ZivraClientSoapPortalSignInTest, SignsInEndToEndAndA401SignsOut)
{
    logic.onLinkWait = [this](uint32_t)
    {
        logic.registrationState = 2;
        return true;
    };
    // Answers with the fields this client needs.
    Script("{\"element\": \"LinkEndpointRequest\", \"values\": {\"Entity\": {\"entityID\": \"e1\", "
           "\"EntityType\": \"Member\", \"displayName\": \"Ann\", \"extension\": \"100\", "
           "\"description\": \"d\", \"MemberStatus\": \"Online\"}}}");
    Script("{\"element\": \"GetPortalFeaturesRequest\", \"values\": {\"PortalFeature\": [{\"feature\": "
           "\"OpusAudio\", \"enable\": true}]}}");
    SignIn(address.c_str());
    EXPECT_EQ(OutNumbers(), (std::vector<uint32_t>{2300, 2302, 2303}));
    EXPECT_EQ(Word(ZIVRA_CLIENT_OUT_EVENT_LOGIN), 0);
    EXPECT_EQ(Word(ZIVRA_CLIENT_OUT_EVENT_LINKE), 0);

    // Another request refused with 401 by the portal signs the user out (reason 3).
    Script("{\"reset\": true}");
    // From here on only this element is refused. The user is still signed in from the first half,
    // so the 401 concerns a running session and not a login.
    Script("{\"element\": \"GetPortalFeaturesRequest\", \"status\": 401, \"raw\": \"\"}");
    ZivraClientPrivateSoapInEvent in;
    memset(&in, 0, sizeof(in));
    in.requestType = ZivraClientSoapPortalFeatures;
    ZivraClientSoapInterfaceMakeSoapRequest(&logic, &in, address.c_str(), "ann", "", nullptr);
    ASSERT_TRUE(logic.WaitEnded(2));
    const auto out = logic.OutEvents();
    // The size is checked before the words are read. The third word, at byte 8, carries the HTTP
    // status of the answer.
    ASSERT_EQ(out.back().payload.size(), 168u);
    const int32_t* words = reinterpret_cast<const int32_t*>(out.back().payload.data());
    EXPECT_EQ(words[2], 401) << words[1];
    EXPECT_EQ(logic.SignedOutReasons(), std::vector<int32_t>{3});
}

} // namespace

#include "Os/testing/KemLogCapture.h"

namespace
{

// Collects the pauses the client asks for, in milliseconds. It stands outside the fixture so that
// the replacement function needs no capture.
std::vector<uint32_t> g_sleeps;

// For requests that are repeated after a pause. The pause is recorded instead of slept, so six
// tries take no real seconds and the tests can check number and length of the pauses.
class ZivraClientSoapAuthTokenTest : public ZivraClientSoapSignInTest
{
protected:
    void SetUp() override
    {
        ZivraClientSoapSignInTest::SetUp();
        g_sleeps.clear();
        ZivraClientSoapSetSleep([](uint32_t ms) { g_sleeps.push_back(ms); });
    }
    void TearDown() override
    {
        ZivraClientSoapSignInTest::TearDown();
        // The replacement is not tied to the fixture object, so it is taken out here and later
        // tests do not go on recording.
        ZivraClientSoapSetSleep(nullptr);
    }
    // Makes one token request and returns its result as words. The pointer leads into the payload
    // member and is good only until the next Ask. EXPECT is used because an ASSERT cannot stand in
    // a function that returns a value.
    const int32_t* Ask()
    {
        ZivraClientPrivateSoapInEvent in;
        memset(&in, 0, sizeof(in));
        in.requestType = ZivraClientSoapGenerateAuthToken;
        strcpy(in.authToken.endpointId, "EID-1");
        ZivraClientSoapInterfaceMakeSoapRequest(&logic, &in, "portal.test", "EID-1", "", nullptr);
        // The number of ended requests runs on through the test, so each Ask waits for one more
        // than the last.
        EXPECT_TRUE(logic.WaitEnded(++asked));
        payload = logic.OutEvents().back().payload;
        // Of the 280 bytes, word 4 (byte 16) holds the result and the token text starts at byte
        // 20.
        EXPECT_EQ(payload.size(), 280u);
        return reinterpret_cast<const int32_t*>(payload.data());
    }
    int asked = 0;
    std::vector<uint8_t> payload;
};

// An HTTP 500 whose fault text says that the endpoint is not bound yet. The client treats this as
// temporary and repeats the request.
const char* const kNotBound =
    "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><soap:Fault><faultcode>"
    "soap:Server</faultcode><faultstring>Endpoint not bound to the user requesting the operation</faultstring>"
    "<detail></detail></soap:Fault></soap:Body></soap:Envelope>";

TEST_F(ZivraClientSoapAuthTokenTest, AnUnboundEndpointIsAskedAgainWithTheCurrentKey)
{
    logic.registrationState = 2;
    static std::atomic<int> s_calls;
    // A static keeps its value when the test is run again in the same process, so the count is set
    // back by hand.
    s_calls = 0;
    stack.answer = [this](const ZivraTestExchange&)
    {
        // Calls 1 and 2 are refused and call 3 gets the token: three requests with two pauses of
        // 1000 ms between them.
        if (++s_calls < 3)
        {
            logic.sessionAccessKey = "sak-new-secret"; // the logic's key changes meanwhile
            return ZivraTestAnswer(500, 0, kNotBound);
        }
        return ZivraTestAnswer(200, 0,
                               Envelope("<GenerateAuthTokenResponse><authToken>TOKEN</authToken>"
                                        "</GenerateAuthTokenResponse>"));
    };
    kem_test::KemLogCapture log("warning@App");
    const int32_t* words = Ask();
    EXPECT_EQ(words[4], 1000);
    EXPECT_STREQ(reinterpret_cast<const char*>(payload.data()) + 20, "TOKEN");
    EXPECT_EQ(g_sleeps, (std::vector<uint32_t>{1000, 1000}));
    const auto exchanges = stack.Exchanges();
    ASSERT_EQ(exchanges.size(), 3u);
    EXPECT_EQ(exchanges[0].options.at("Password"), "sak");
    // The last try carries the key that the logic got during the wait, so the client reads the key
    // afresh and does not reuse the one it started with.
    EXPECT_EQ(exchanges[2].options.at("Password"), "sak-new-secret");
    // The change is logged, the keys are not.
    EXPECT_EQ(log.Containing("SAK changed while waiting").size(), 1u);
    // Both keys contain "sak" in small letters. The message itself writes "SAK" in capitals and so
    // does not trip this check.
    for (const auto& line : log.Lines())
        EXPECT_EQ(line.find("sak"), std::string::npos) << line;
}

TEST_F(ZivraClientSoapAuthTokenTest, SixRefusalsThenTheSavedPasswordStillLetsTheUserOn)
{
    logic.registrationState = 2;
    stack.answer = [](const ZivraTestExchange&) { return ZivraTestAnswer(500, 0, kNotBound); };
    // 1019 is the result after the sixth refusal. There are five pauses for six requests, since
    // none follows the last one.
    EXPECT_EQ(Ask()[4], 1019);
    EXPECT_EQ(stack.Exchanges().size(), 6u);
    EXPECT_EQ(g_sleeps.size(), 5u);
    ZivraClientSoapSetSavedPassword("pw");
    // The portal still refuses every request. Only the saved password has been added, and it alone
    // turns the result from 1019 into 1000.
    EXPECT_EQ(Ask()[4], 1000);
}

} // namespace

namespace
{

TEST_F(ZivraClientSoapAuthTokenTest, EndpointDetailsAreAskedAgainWhileTheEndpointIsNotBound)
{
    logic.registrationState = 2;
    ZivraClientSoapSetSavedPassword("pw"); // the user's credential when no token is stored
    static std::atomic<int> s_calls;
    s_calls = 0;
    stack.answer = [](const ZivraTestExchange&)
    {
        // As with the token: two refusals, then success on the third call.
        if (++s_calls < 3)
            return ZivraTestAnswer(500, 0, kNotBound);
        return ZivraTestAnswer(200, 0, Envelope("<SetEndpointDetailsResponse><OK>OK</OK></SetEndpointDetailsResponse>"));
    };
    logic.requestLevel2 = true;
    kem_test::KemLogCapture log("info@App");
    ZivraClientPrivateSoapInEvent in;
    memset(&in, 0, sizeof(in));
    in.requestType = ZivraClientSoapSetEndpointDetails;
    ZivraClientSoapInterfaceMakeSoapRequest(&logic, &in, "portal.test", "ann", "", nullptr);
    ASSERT_TRUE(logic.WaitEnded(1));
    const auto out = logic.OutEvents();
    ASSERT_EQ(out.size(), 1u);
    // Five words, the last of which is the result. Unlike the token answer, no text follows it.
    ASSERT_EQ(out[0].payload.size(), 20u);
    EXPECT_EQ(reinterpret_cast<const int32_t*>(out[0].payload.data())[4], 1000);
    EXPECT_EQ(g_sleeps, (std::vector<uint32_t>{1000, 1000}));
    // The line counts repeats, not requests: three requests make 2 retries.
    EXPECT_EQ(log.Containing("Response received for SetEndPointDetailsRequest Request after 2 retry").size(), 1u);
    // The details carry this machine's names.
    const std::string body = stack.Exchanges()[0].body;
    EXPECT_NE(body.find("Linux"), std::string::npos);
    EXPECT_NE(body.find("Unknown Device"), std::string::npos);
}

} // namespace

#include <pwd.h>

#include "SDK/Kem/Cs/transport/tests/KemCsWebProxyTestSupport.h"
#include "app/PortalRequest/tests/ZivraClientSoapNetworkTest.h"
#include "app/Wpad/AppWpad.h"

namespace
{

// The sign-in road against the test portal over the real HTTP stack, on the paths a user's
// network gives it: an IPv6 literal, an http port that never answers, a web proxy that goes
// away half-way.
const char* const kLinkAnswer = "{\"element\": \"LinkEndpointRequest\", \"values\": {\"Entity\": {\"entityID\": "
                               "\"e1\", \"EntityType\": \"Member\", \"displayName\": \"Ann\", \"extension\": "
                               "\"100\", \"description\": \"d\"}}}";

// Puts the sign-in helpers on top of the network fixture, which starts the portal and supplies its
// port and address.
class ZivraClientSoapNetworkSignInTest : public ZivraClientSoapOverNetwork<ZivraClientSoapSignInTest>
{
};

TEST_F(ZivraClientSoapNetworkSignInTest, ABracketedIpv6PortalSignsIn)
{
    // The first list holds arguments for the portal process, here the address to listen on; the
    // second holds the answers it is given before the sign-in.
    StartPortal({"--bind", "::1"}, {kLinkAnswer});
    SignIn(("http://[::1]:" + Port()).c_str());
    EXPECT_EQ(OutNumbers(), (std::vector<uint32_t>{2300, 2302, 2303}));
    EXPECT_EQ(Word(ZIVRA_CLIENT_OUT_EVENT_LOGIN), 0);
    EXPECT_EQ(LoginAddress(), "http://[::1]:" + Port() + "/services/");
}

TEST_F(ZivraClientSoapNetworkSignInTest, AnHttpPortThatNeverAnswersSwitchesToHttps)
{
    // The set time-out: the plain request waits 1 s for an answer that never comes.
    StartTlsPortal({kLinkAnswer}, 1000);
    SignIn(Address("http").c_str());
    EXPECT_EQ(Word(ZIVRA_CLIENT_PRIVATE_OUT_EVENT_PORTAL_SWITCHED), 0);
    // The switch comes first, so whoever reads the events knows of the new address before LOGIN
    // reports it.
    EXPECT_EQ(OutNumbers(), (std::vector<uint32_t>{ZIVRA_CLIENT_PRIVATE_OUT_EVENT_PORTAL_SWITCHED, 2300, 2302, 2303}));
    EXPECT_EQ(Word(ZIVRA_CLIENT_OUT_EVENT_LOGIN), 0);
    // Only the scheme changes; the port typed with the http address is kept for https.
    EXPECT_EQ(LoginAddress(), "https://127.0.0.1:" + Port() + "/services/");
}

// A squid started by root gives up root for another account, which must exist on the machine.
// Returns the first of the two names found here. An empty string, when not root or when neither
// exists, leaves the line out of the configuration.
std::string ProxyUser()
{
    if (getuid() != 0)
        return "";
    for (const char* name : {"proxy", "nobody"})
        if (getpwnam(name))
            return name;
    return "";
}

TEST_F(ZivraClientSoapNetworkSignInTest, AWebProxyThatStopsMidAttemptLeavesTheDirectPath)
{
    if (access("/usr/sbin/squid", X_OK) != 0)
        GTEST_SKIP() << "squid is not installed";
    StartPortal({}, {kLinkAnswer});
    // Declared before squid and so destroyed after it, since squid's files lie in this folder.
    wptest::TempDir dir;
    wptest::Child squid;
    const uint16_t port = TestFreePort();
    const std::string user = ProxyUser();
    // With caching denied, the requests go on to the portal. A shutdown lifetime of 0 lets squid
    // stop at once instead of waiting for open connections, which would hold up the sign-in from
    // inside the hook.
    const std::string conf = "http_port 127.0.0.1:" + std::to_string(port) + "\npid_filename " +
                             dir.File("squid.pid") + "\ncache_log " + dir.File("cache.log") + "\naccess_log stdio:" +
                             dir.File("access.log") + "\ncache deny all\nnetdb_filename none\ncoredump_dir " +
                             dir.path() + "\n" + (user.empty() ? "" : "cache_effective_user " + user + "\n") +
                             "http_access allow localhost\nhttp_access deny all\nshutdown_lifetime 0 seconds\n";
    ASSERT_TRUE(dir.Write("squid.conf", conf));
    // With -N squid stays in the foreground, so the process started here is squid itself and
    // stopping it frees the port.
    ASSERT_TRUE(squid.Start({"/usr/sbin/squid", "-N", "-f", dir.File("squid.conf")}, dir.File("squid.out")));
    ASSERT_TRUE(wptest::WaitListening(port, squid)) << "squid did not start";
    AppWpadInitialize();
    logic.proxyAddress = "127.0.0.1";
    logic.proxyPort = std::to_string(port);
    // The version goes through squid; squid is gone before the LogIn.
    logic.onLoginState = [&](int32_t state)
    {
        // Stopped (and waited for) before the LogIn; a stop rather than a kill, so squid writes
        // its access log, which it otherwise holds in a buffer for up to a second.
        if (state == 5 && squid.pid() > 0)
            squid.Stop();
    };
    SignIn(("http://127.0.0.1:" + Port()).c_str());
    // Proves that the hook did run. With squid still up, the sign-in would succeed too and say
    // nothing about the direct path.
    EXPECT_EQ(squid.pid(), -1);
    EXPECT_EQ(OutNumbers(), (std::vector<uint32_t>{2300, 2302, 2303}));
    EXPECT_EQ(Word(ZIVRA_CLIENT_OUT_EVENT_LOGIN), 0);
    EXPECT_EQ(LoginAddress(), "http://127.0.0.1:" + Port() + "/services/");
    // Later requests go direct.
    EXPECT_EQ(ZivraClientSoapGetWebProxyUse(), 2);
    std::string log;
    // If the file cannot be opened, the text stays empty and the check below fails. That check
    // shows that a request really went through squid before it was stopped.
    if (FILE* f = fopen(dir.File("access.log").c_str(), "r"))
    {
        char chunk[4096];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
            log.append(chunk, n);
        fclose(f);
    }
    EXPECT_NE(log.find("/services/"), std::string::npos) << log;
}

} // namespace

#include <sys/stat.h>

#include "app/Config/AppConfiguration.h"
#include "app/Config/tests/AppConfigurationTestSupport.h"

namespace
{

// The service namespaces follow the hosts the settings name (the portal's schema fixes
// them); without a setting they keep the built-in hosts.
TEST_F(ZivraClientSoapSignInTest, NamespaceHostsComeFromTheSettings)
{
    KemTestTempDir folder("zivra-ns");
    ASSERT_TRUE(folder.Ok());
    const std::string user = folder.path + "/user";
    mkdir(user.c_str(), 0700);
    // setenv may make the pointer from getenv invalid, so the value is copied first. Later the
    // pointer serves only to tell whether the variable was set.
    const char* old = getenv("XDG_CONFIG_HOME");
    const std::string oldHome = old ? old : "";
    setenv("XDG_CONFIG_HOME", user.c_str(), 1);
    AppConfigurationResetIdentity();
    const std::string machineId = folder.path + "/machine-id";
    if (FILE* f = fopen(machineId.c_str(), "w"))
    {
        fputs("0123456789abcdef0123456789abcdef\n", f);
        fclose(f);
    }
    AppConfigurationSetMachineIdPath(machineId.c_str());
    // The settings are kept in memory from here on, so the value planted next does not touch the
    // real ones of the user. It has to be there before the configuration is constructed.
    PlatformRegistryUseMemory();
    app_config_test::PlantText(app_config_test::kCurrent, "Portal Namespace Host", "https://ns.example");
    AppConfiguration settings;
    ASSERT_NE(AppConfigurationConstruct(&settings, "", KemAllocatorGetDefault()), nullptr);
    // The logic only borrows the settings, which live in this function. The pointer is taken back
    // before they are destructed, because the logic outlives the test body.
    logic.configuration = &settings;
    stack.answer = Portal;
    logic.registrationState = 2;
    SignIn("portal.test");
    logic.configuration = nullptr;
    AppConfigurationDestruct(&settings);
    PlatformRegistryUseMemory();
    AppConfigurationSetMachineIdPath(nullptr);
    // A variable that did not exist before is removed, not left behind as an empty one.
    if (old)
        setenv("XDG_CONFIG_HOME", oldHome.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
    const auto exchanges = stack.Exchanges();
    // The hosts are process-wide: the next tests see the built-in ones again.
    AppZcsoapClientSetNamespaceHosts("http://portal.zivra.example", "http://desktop.zivra.example");
    ASSERT_FALSE(exchanges.empty());
    // The setting replaces the scheme and host of the namespace, and "/user" is still added behind
    // it. The request itself goes to portal.test as before.
    EXPECT_NE(exchanges[0].body.find("xmlns:user=\"https://ns.example/user\""), std::string::npos)
        << exchanges[0].body;
    EXPECT_EQ(Word(ZIVRA_CLIENT_OUT_EVENT_LINKE), 0);
}

} // namespace

namespace
{

TEST_F(ZivraClientSoapSignInTest, SignInLinesShowTheUserNameOnlyInItsLogSafeForm)
{
    stack.answer = [](const ZivraTestExchange& e)
    {
        // Only the LogIn is redirected, not the version request, so the login line is written once
        // for http and once more for https.
        if (e.url.rfind("http://", 0) == 0 && e.body.find("LogInRequest") != std::string::npos)
            return ZivraTestAnswer(302, 0, "", "https://portal.test/services/ZivraPortalUserService");
        return Portal(e);
    };
    logic.registrationState = 2;
    kem_test::KemLogCapture log("debug@App");
    KemLogSetObfuscationMode(1); // a log that may leave the machine
    SignIn("http://portal.test");
    // The mode holds for the whole process, so it is set back before the checks, where a failed
    // ASSERT would leave the test early.
    KemLogSetObfuscationMode(0);
    EXPECT_EQ(Word(ZIVRA_CLIENT_OUT_EVENT_LINKE), 0);
    size_t lines = 0;
    for (const auto& line : log.Lines())
        if (line.find("request from User") != std::string::npos)
        {
            ++lines;
            EXPECT_EQ(line.find("ann"), std::string::npos) << line;
            // The name's digest stands in its place.
            const size_t at = line.find("User ");
            ASSERT_NE(at, std::string::npos) << line;
            // "User " has five characters, so the name starts at at + 5 and ends before the next
            // space.
            const std::string name = line.substr(at + 5, line.find(' ', at + 5) - at - 5);
            EXPECT_EQ(name.size(), 40u) << line;
            EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), std::string::npos) << line;
        }
    EXPECT_GE(lines, 2u); // the first login line and the redirected one
}

} // namespace

namespace
{

// Linking again after a guest session: the versioned user service, this machine's names, the
// account data to the logic even when the link fails, and the entity payload.
TEST_F(ZivraClientSoapSignInTest, LinkingAgainReportsTheLinkedEntity)
{
    ZivraClientSoapSetSavedPassword("pw");
    // The first answer comes from calling Portal directly; it looks only at the body, so the bare
    // element name is enough. The second is a fault with another text than "not bound", which
    // gives 1001 and an entity with an empty id.
    struct
    {
        const char* name;
        ZivraTestAnswer answer;
        uint32_t result;
        const char* entityId;
    } cases[] = {
        {"linked", Portal(ZivraTestExchange{"", "LinkEndpointRequest", {}}), 1000, "e1"},
        {"refused", ZivraTestAnswer(500, 0, Envelope("<soap:Fault><faultcode>soap:Server</faultcode><faultstring>"
                                                     "boom</faultstring></soap:Fault>")),
         1001, ""},
    };
    int made = 0;
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        logic.ClearEvents();
        // The script gets a copy of its own, so it does not depend on the loop variable.
        const ZivraTestAnswer answer = c.answer;
        stack.answer = [answer](const ZivraTestExchange&) { return answer; };
        ZivraClientPrivateSoapInEvent in;
        memset(&in, 0, sizeof(in));
        in.requestType = ZivraClientSoapLinkEndpoint;
        // An arbitrary number that must come back unchanged in the head of the answer, so that the
        // caller can match the two.
        in.requestTag = 41;
        ZivraClientSoapInterfaceMakeSoapRequest(&logic, &in, "http://portal.test/services/", "ann", "", nullptr);
        ASSERT_TRUE(logic.WaitEnded(++made));
        const auto out = logic.OutEvents();
        ASSERT_EQ(out.size(), 1u);
        ASSERT_EQ(out[0].payload.size(), sizeof(ZivraClientSoapEntityPayload));
        ZivraClientSoapEntityPayload p;
        memcpy(&p, out[0].payload.data(), sizeof(p));
        EXPECT_EQ(p.head.requestType, ZivraClientSoapLinkEndpoint);
        EXPECT_EQ(p.head.requestTag, 41u);
        EXPECT_EQ(p.result, c.result);
        EXPECT_STREQ(p.entity.entityId, c.entityId);
        // Counted because one account event is due for each link, also after the refusal; its id
        // and display name are then empty.
        size_t accounts = 0;
        for (auto& e : logic.InternalEvents())
        {
            if (e.event != APP_INTERNALEVENT_SELF_ACCOUNT_DATA)
                continue;
            ++accounts;
            // The account in the API's entity form, which its readers take apart by offset.
            ASSERT_EQ(e.payload.size(), sizeof(ZivraClientEntity));
            ZivraClientEntity account;
            memcpy(&account, e.payload.data(), sizeof(account));
            EXPECT_STREQ(account.entityId, c.entityId);
            EXPECT_STREQ(account.displayName, c.result == 1000 ? "Ann" : "");
        }
        EXPECT_EQ(accounts, 1u);
    }
    const auto exchanges = stack.Exchanges();
    // The stack is not cleared between the cases, so two requests for two cases means that the
    // "boom" fault was not tried again.
    ASSERT_EQ(exchanges.size(), 2u);
    EXPECT_EQ(exchanges[0].url, "http://portal.test/services/v1_1/ZivraPortalUserService");
    // The endpoint id is in neither the event nor the call, so the client takes it from the logic.
    EXPECT_NE(exchanges[0].body.find("<user:EID>EID-1</user:EID>"), std::string::npos) << exchanges[0].body;
}

} // namespace
