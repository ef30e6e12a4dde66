// The request layer against a scripted HTTP stack and a fake application logic: making,
// the thread's frame, refusals, reporting, the sign-out on a real 401, the retry without
// the web proxy, the shutdown wait in virtual time, and the result-code rules.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Os/KemOs.h"
#include "Os/testing/KemLogCapture.h"
#include "Os/testing/KemTestWait.h"
#include "app/Config/AppLog.h"
#include "app/Http/KemWinHttpStack.h"
#include "app/Portal/AppZcsoapClient.h"
#include "app/PortalRequest/ZivraClientSoapInterface.h"
#include "app/PortalRequest/tests/ZivraClientSoapTestLogic.h"
#include "app/Wpad/AppWpad.h"

namespace
{

// Scripted answers name the response element, not the request's. The OK element inside is what
// turns a 200 answer into result 1000 in the report.
const char* const kLogoutOk =
    "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
    "<LogOutResponse><OK>OK</OK></LogOutResponse></soap:Body></soap:Envelope>";
// Holds exactly one enabled feature, and later checks count on that: the features report must give
// a count of 1 and the logic must keep 1 user feature.
const char* const kFeaturesOk =
    "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
    "<GetPortalFeaturesResponse><PortalFeature><feature>OpusAudio</feature><enable>true</enable>"
    "</PortalFeature></GetPortalFeaturesResponse></soap:Body></soap:Envelope>";

// The record is zeroed before the type and tag are set, so text fields a test leaves alone read as
// empty strings. The tag comes back in the report at byte 12, which is how a test ties a report to
// its request.
ZivraClientPrivateSoapInEvent Input(int32_t type, uint32_t tag = 0)
{
    ZivraClientPrivateSoapInEvent in;
    memset(&in, 0, sizeof(in));
    in.requestType = type;
    in.requestTag = tag;
    return in;
}

// The user name differs from the "ann" that the tests pass to the call, so the exchange shows
// which of the two was used.
ZivraClientPrivateSoapInEvent LogoutInput(uint32_t tag)
{
    ZivraClientPrivateSoapInEvent in = Input(ZivraClientSoapLogout, tag);
    strcpy(in.logout.authToken, "tok");
    strcpy(in.logout.userName, "eid-1");
    return in;
}

class ZivraClientSoapInterfaceTest : public ZivraClientSoapLogicFixture
{
};

TEST_F(ZivraClientSoapInterfaceTest, ReportsToTheOutEventOrTheCallbackFromANamedThread)
{
    // Set before the request is made, because the request's own thread calls it.
    stack.answer = [](const ZivraTestExchange&) { return ZivraTestAnswer{200, 0, kLogoutOk}; };
    ZivraClientPrivateSoapInEvent in = LogoutInput(77);
    ZivraClientSoapInterfaceMakeSoapRequest(&logic, &in, "portal.test", "ann", "pw", nullptr);
    // WaitEnded counts the requests ended since the fixture was made, not since the last call, so
    // the second request below waits for 2. Reports may be read only after this wait, since they
    // are written from the request's thread.
    ASSERT_TRUE(logic.WaitEnded(1));
    const auto out = logic.OutEvents();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].event, 200900u);
    ASSERT_EQ(out[0].payload.size(), 20u);
    // The 20 bytes are five 32-bit words. Here word 0 is the request type 9, word 2 the HTTP
    // status 200, word 3 the tag 77 and word 4 the result 1000.
    const int32_t* words = reinterpret_cast<const int32_t*>(out[0].payload.data());
    EXPECT_EQ(words[0], 9);
    EXPECT_EQ(words[1], 0);
    EXPECT_EQ(words[2], 200);
    EXPECT_EQ(words[3], 77);
    EXPECT_EQ(words[4], 1000);
    // Logout takes token and user name from its own record.
    ASSERT_EQ(stack.Exchanges().size(), 1u);
    EXPECT_EQ(stack.Exchanges()[0].options["UserName"], "eid-1");
    EXPECT_EQ(stack.Exchanges()[0].options["Password"], "tok");
    EXPECT_NE(stack.Exchanges()[0].url.find("portal.test"), std::string::npos);

    // With a callback the payload goes there, not to the OUT event, from the request thread
    // named after its sequence number.
    static std::string s_name;
    // Static, as the callback lambda captures nothing and so can reach only variables with static
    // storage.
    static std::vector<uint8_t> s_payload;
    ZivraClientSoapInterfaceMakeSoapRequest(
        &logic, &in, "portal.test", "ann", "pw",
        [](void*, uint32_t event, const void* payload, uint32_t size)
        {
            EXPECT_EQ(event, 200900u);
            // The name has to be read inside the callback, because it belongs to the thread that
            // is running and the callback runs on the request's thread.
            s_name = KemThreadGetCurrentName();
            // Copies the bytes out, so the checks after the wait do not depend on how long the
            // payload buffer lives.
            s_payload.assign((const uint8_t*)payload, (const uint8_t*)payload + size);
        });
    ASSERT_TRUE(logic.WaitEnded(2));
    // Still 1, the report of the first request: the second one added nothing to the OUT events.
    EXPECT_EQ(logic.OutEvents().size(), 1u);
    EXPECT_EQ(s_payload.size(), 20u);
    // Only the step from one request to the next is checked, so the test holds whatever number the
    // sequence starts from.
    const uint32_t sequence = logic.EndedSequences().back();
    EXPECT_EQ(logic.EndedSequences()[0] + 1, sequence);
    EXPECT_EQ(s_name, "ZivraClientZcsoapThread_" + std::to_string(sequence));
}

TEST_F(ZivraClientSoapInterfaceTest, RefusedRequestsReportNothing)
{
    // The stack would answer with success, so a refused request that still got through would leave
    // an exchange and a report, and both are checked to be absent.
    stack.answer = [](const ZivraTestExchange&) { return ZivraTestAnswer{200, 0, kFeaturesOk}; };
    struct Case
    {
        const char* name;
        ZivraClientPrivateSoapInEvent input;
        std::function<void(ZivraClientSoapTestLogic&)> setUp;
        // True where the refusal is made on the request's thread, which then ends and is counted;
        // false where the call itself refuses and there is no end to wait for.
        bool threadRuns;
        std::string log;
    } cases[] = {
        {"no token, no saved password", Input(54), nullptr, true,
         "Invalid authentication credentials. SOAP request 54 is rejected"},
        {"user request while a guest is signed in", LogoutInput(1),
         [](ZivraClientSoapTestLogic& l) { l.guestSignedIn = true; }, true,
         "Rejecting SOAP request 9 received when Guest is loggedin"},
        {"type without a request", Input(34), nullptr, false, "Make Soap request for 34 is not handled"},
        {"out of range", Input(86), nullptr, false, "Make Soap request for 86 is not handled"},
        {"conference-only outside a conference", Input(64), [](ZivraClientSoapTestLogic& l) { l.callState = 3; },
         false, "Soap request 64 is allowed only in connected state. Current state is 3"},
    };
    // Runs on over the cases: 1 and 2 for the first two, then it stays at 2 for the three that
    // start no thread, which the size check below confirms.
    uint32_t ended = 0;
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The cases share one logic, so the guest flag and call state of the case before must be
        // undone before setUp applies its own.
        logic.guestSignedIn = false;
        logic.callState = 0;
        if (c.setUp)
            c.setUp(logic);
        // Made anew for each case, so the expected count of 1 covers this case's line alone.
        kem_test::KemLogCapture log;
        ZivraClientSoapInterfaceMakeSoapRequest(&logic, &c.input, "portal.test", "ann", "", nullptr);
        if (c.threadRuns)
        {
            ASSERT_TRUE(logic.WaitEnded(++ended));
        }
        EXPECT_EQ(logic.EndedSequences().size(), ended);
        EXPECT_EQ(log.Containing(c.log).size(), 1u);
        EXPECT_TRUE(logic.OutEvents().empty());
        EXPECT_TRUE(stack.Exchanges().empty());
    }
    EXPECT_EQ(ZivraClientSoapActiveThreads(), 0u);
}

TEST_F(ZivraClientSoapInterfaceTest, OnlyARealUnauthorisedAnswerSignsOut)
{
    // Without a credential, type 54 would be refused before it reached the stack, and no case
    // could show how an answer is handled.
    ZivraClientSoapSetSavedPassword("saved");
    struct Case
    {
        const char* name;
        ZivraClientPrivateSoapInEvent input;
        ZivraTestAnswer answer;
        bool signedOut;
    } cases[] = {
        {"401 on the user service", Input(54), {401, 0, ""}, true},
        {"401 on logout", LogoutInput(0), {401, 0, ""}, false},
        {"TLS failure", Input(54), {0, 60, ""}, false},
        {"server fault", Input(54), {500, 0, ""}, false},
    };
    uint32_t ended = 0;
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const ZivraTestAnswer answer = c.answer;
        stack.answer = [answer](const ZivraTestExchange&) { return answer; };
        ZivraClientSoapInterfaceMakeSoapRequest(&logic, &c.input, "portal.test", "ann", "", nullptr);
        ASSERT_TRUE(logic.WaitEnded(++ended));
        // Of the four cases, the first alone signs out. A 401 to the logout itself does not, and
        // neither does a failure without an HTTP answer (status 0) or a 500.
        EXPECT_EQ(logic.SignedOutReasons().size(), c.signedOut ? 1u : 0u);
        if (c.signedOut)
        {
            EXPECT_EQ(logic.SignedOutReasons()[0], 3);
        }
        // Empties the reason left by the first case, as the next ones expect none. The count of
        // ended requests is not reset, so ended goes on rising.
        logic.ClearEvents();
    }
    // The saved password is the credential when there is no token, with the caller's user name.
    EXPECT_EQ(stack.Exchanges()[0].options["Password"], "saved");
    EXPECT_EQ(stack.Exchanges()[0].options["UserName"], "ann");
}

TEST_F(ZivraClientSoapInterfaceTest, RetriesWithoutTheWebProxy)
{
    AppWpadInitialize();
    logic.proxyAddress = "proxy.test";
    ZivraClientSoapSetSavedPassword("saved");
    // The proxy cannot reach the portal; the direct path can.
    stack.answer = [](const ZivraTestExchange& e)
    {
        // A missing option and an empty one both mean the direct path. The lookup uses at()
        // because the exchange is const.
        if (!e.options.count("WebProxyAddress") || e.options.at("WebProxyAddress").empty())
            return ZivraTestAnswer{200, 0, kFeaturesOk};
        return ZivraTestAnswer{0, 7, ""};
    };
    ZivraClientPrivateSoapInEvent in = Input(54, 5);
    ZivraClientSoapInterfaceMakeSoapRequest(&logic, &in, "portal.test", "ann", "", nullptr);
    ASSERT_TRUE(logic.WaitEnded(1));
    // One request made two exchanges, yet it ends once and reports once.
    ASSERT_EQ(stack.Exchanges().size(), 2u);
    EXPECT_EQ(stack.Exchanges()[0].options["WebProxyAddress"], "proxy.test");
    EXPECT_EQ(stack.Exchanges()[1].options["WebProxyAddress"], "");
    // A features request keeps the usage state: the proxy stays the first choice.
    EXPECT_EQ(ZivraClientSoapGetWebProxyUse(), 1);
    const auto out = logic.OutEvents();
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[0].payload.size(), 168u);
    const int32_t* words = reinterpret_cast<const int32_t*>(out[0].payload.data());
    EXPECT_EQ(words[4], 1000);
    EXPECT_EQ(words[5], 1); // one feature, stored as the user list
    EXPECT_EQ(logic.userFeatures, 1u);

    // Once the state says direct, later user requests skip discovery.
    ZivraClientSoapSetWebProxyUse(2);
    ZivraClientSoapInterfaceMakeSoapRequest(&logic, &in, "portal.test", "ann", "", nullptr);
    ASSERT_TRUE(logic.WaitEnded(2));
    EXPECT_EQ(stack.Exchanges().size(), 3u);
    EXPECT_EQ(logic.proxyQuestions.load(), 1);
    AppWpadUninitialize();
}

// A request without a portal address (the sign-in's log-in type question) has nothing to ask the
// web-proxy question for: it goes direct and leaves the session's choice of the proxy alone (it
// set the choice to direct, and every later request of a user behind a proxy went past it).
TEST_F(ZivraClientSoapInterfaceTest, ARequestWithoutADestinationKeepsTheWebProxyChoice)
{
    AppWpadInitialize();
    logic.proxyAddress = "proxy.test";
    stack.answer = [](const ZivraTestExchange&) { return ZivraTestAnswer{404, 0, ""}; };
    // Starts from 1, so a switch to direct would show as 2 in the check below.
    ZivraClientSoapSetWebProxyUse(1);
    ZivraClientPrivateSoapInEvent in = Input(81, 3);
    ZivraClientSoapInterfaceMakeSoapRequest(&logic, &in, "", "ann", "", nullptr);
    ASSERT_TRUE(logic.WaitEnded(1));
    EXPECT_EQ(ZivraClientSoapGetWebProxyUse(), 1);
    EXPECT_EQ(logic.proxyQuestions.load(), 0);
    ZivraClientSoapSetWebProxyUse(2);
    AppWpadUninitialize();
}

TEST_F(ZivraClientSoapInterfaceTest, ShutdownWaitsEighteenTimesTwoSecondsForRunningRequests)
{
    ZivraClientSoapSetSavedPassword("saved");
    stack.answer = [](const ZivraTestExchange&) { return ZivraTestAnswer{200, 0, kFeaturesOk}; };
    // The lambda captures nothing and reaches the local event through this pointer. The event must
    // outlive both callbacks, which the wait for two ended requests further down ensures.
    static KemTestEvent* s_release;
    static std::atomic<int> s_inside;
    KemTestEvent release;
    s_release = &release;
    s_inside = 0;
    ZivraClientPrivateSoapInEvent in = Input(54);
    // Blocks the request's thread inside its callback, so the request stays active for as long as
    // the test wants.
    auto hold = [](void*, uint32_t, const void*, uint32_t)
    {
        ++s_inside;
        s_release->Wait();
    };
    ZivraClientSoapInterfaceMakeSoapRequest(&logic, &in, "portal.test", "ann", "", hold);
    ZivraClientSoapInterfaceMakeSoapRequest(&logic, &in, "portal.test", "ann", "", hold);
    // Both threads must be held before the shutdown wait begins, otherwise one could end during it
    // and the logged count of 2 would change.
    ASSERT_TRUE(KemTestWaitUntil([] { return s_inside.load() == 2; }));
    static std::vector<uint32_t> s_sleeps;
    s_sleeps.clear();
    // Records the pauses instead of sleeping, so 18 pauses of 2000 ms, 36 seconds in all, pass at
    // once.
    ZivraClientSoapSetSleep([](uint32_t ms) { s_sleeps.push_back(ms); });
    {
        kem_test::KemLogCapture log;
        // False says that requests were still running when the rounds were used up.
        EXPECT_FALSE(ZivraClientSoapUninitializeListOfThreads(&logic));
        EXPECT_EQ(log.Containing("SOAP threads active = 2, shutdown delayed").size(), 18u);
        EXPECT_EQ(log.Containing("SOAP threads active = 2, shutdown continues").size(), 1u);
    }
    EXPECT_EQ(s_sleeps, std::vector<uint32_t>(18, 2000));
    release.Set();
    ASSERT_TRUE(logic.WaitEnded(2));
    // Emptied so that the second call can be seen to pause not once: with no thread active it
    // returns true straight away.
    s_sleeps.clear();
    EXPECT_TRUE(ZivraClientSoapUninitializeListOfThreads(&logic));
    EXPECT_TRUE(s_sleeps.empty());
    ZivraClientSoapSetSleep(nullptr);
}

// A request counts for the shutdown wait from the moment it is made, not from when its thread
// first runs: a request made by another request's thread just before that one ends (the sign-out
// of a token refresh) was missed on a loaded machine, and its record and thread were never freed.
TEST_F(ZivraClientSoapInterfaceTest, ARequestIsWaitedForBeforeItsThreadRuns)
{
    ZivraClientSoapSetSavedPassword("saved");
    stack.answer = [](const ZivraTestExchange&) { return ZivraTestAnswer{200, 0, kFeaturesOk}; };
    static KemTestEvent* s_release;
    KemTestEvent release;
    s_release = &release;
    ZivraClientPrivateSoapInEvent in = Input(54);
    auto hold = [](void*, uint32_t, const void*, uint32_t) { s_release->Wait(); };
    for (int i = 0; i < 8; ++i)
    {
        ASSERT_TRUE(ZivraClientSoapInterfaceMakeSoapRequest(&logic, &in, "portal.test", "ann", "", hold));
        // Read right after the call, without waiting for the thread to start. The callback holds
        // back the earlier requests, so none can end meanwhile and the count is exactly i + 1.
        EXPECT_EQ(ZivraClientSoapActiveThreads(), uint32_t(i + 1));
    }
    release.Set();
    ASSERT_TRUE(logic.WaitEnded(8));
    EXPECT_TRUE(ZivraClientSoapUninitializeListOfThreads(&logic));
}

TEST(ZivraClientSoapResultTest, CombineAndMapFollowTheirRules)
{
    struct Case
    {
        // With a second value of 0 the first one is returned, as 28 or 2003, but 200 counts as
        // success and gives 0. With 500 the third decides: 1000 leaves 500, while 1004 replaces
        // it. An HTTP 200 gives 0 even beside 1001.
        uint32_t p, h, r, expected;
    } cases[] = {{28, 0, 1001, 28},    {0, 200, 1001, 0},       {0, 301, 1000, 302}, {0, 500, 1000, 500},
                 {0, 500, 1004, 1004}, {0, 404, 1000, 404},     {2003, 0, 0, 2003},  {0, 0, 1000, 65535},
                 {65535, 401, 1001, 401}, {200, 0, 1001, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(ZivraClientSoapCombineResult(c.p, c.h, c.r), c.expected) << c.p << " " << c.h << " " << c.r;
    // 1020 and 1025 are turned into 1001 and logged, which makes the two lines expected below;
    // 1024, 500 and 1019 pass through unchanged and unlogged.
    kem_test::KemLogCapture log;
    EXPECT_EQ(ZivraClientPrivateMapResultCode(1020), 1001u);
    EXPECT_EQ(ZivraClientPrivateMapResultCode(1025), 1001u);
    EXPECT_EQ(ZivraClientPrivateMapResultCode(1024), 1024u);
    EXPECT_EQ(ZivraClientPrivateMapResultCode(500), 500u);
    EXPECT_EQ(ZivraClientPrivateMapResultCode(1019), 1019u);
    EXPECT_EQ(log.Containing("SOAP response has unexpected result = ").size(), 2u);
}

TEST(ZivraClientSoapStateTest, SavedPasswordIsEmptiedWhenCleared)
{
    char buffer[257];
    ZivraClientSoapSetSavedPassword("secret");
    EXPECT_TRUE(ZivraClientSoapGetSavedPassword(buffer, sizeof(buffer)));
    EXPECT_STREQ(buffer, "secret");
    ZivraClientSoapClearSavedPassword();
    EXPECT_FALSE(ZivraClientSoapGetSavedPassword(buffer, sizeof(buffer)));
    // The buffer still held "secret" from the first read, so the getter must write an empty string
    // even when it returns false.
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(ZivraClientSoapDefaultClientType(), 2);
}

} // namespace
