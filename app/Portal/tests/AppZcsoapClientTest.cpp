// The SOAP client's frame: escaping, envelope lines, client-type letters, fault mapping,
// and one exchange through a scripted HTTP stack (URL, options, status, redirect).
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "Os/testing/KemTestAllocator.h"
#include "Xml/testing/KemXsdTestSupport.h"
#include "app/Http/KemWinHttpStack.h"
#include "app/Portal/AppZcsoapClient.h"
#include "app/Portal/AppZcsoapResponse.h"
#include "app/Portal/tests/AppZcsoapTestStack.h"

namespace
{

// Adds nothing to the scripted fixture. GoogleTest builds a new fixture object for each test, so
// settings made on client in one test do not reach the next.
class AppZcsoapClientTest : public AppZcsoapScriptedFixture
{
};

TEST_F(AppZcsoapClientTest, ValuesAreEscapedAndForbiddenCharactersRefused)
{
    // The literal with \x01 is split before the b because a hex escape takes all hex digits that
    // follow: unsplit, \x01b would be the single character 0x1B.
    const struct
    {
        const char* value;
        const char* written; // null: refused
    } cases[] = {
        {"Ann & Bo", "Ann &amp; Bo"},
        {"<b>room</b>", "&lt;b&gt;room&lt;/b&gt;"},
        {"it's \"q\"", "it&apos;s &quot;q&quot;"},
        {"Zoë 日本\t\r\n", "Zoë 日本\t\r\n"},
        {"", ""},
        {"a\x01"
         "b",
         nullptr},
        {"\x1f", nullptr},
    };
    for (const auto& c : cases)
    {
        // The text put in first shows that appending keeps what is there, and that a refusal
        // leaves nothing half written: for a, \x01, b the string must still be "keep", not
        // "keepa".
        KemStringAssignCStr(&out, "keep");
        EXPECT_EQ(AppZcsoapAppendEscaped(&out, c.value), c.written != nullptr) << c.value;
        EXPECT_EQ(KemXsdTestText(&out), std::string("keep") + (c.written ? c.written : "")) << c.value;
    }
    KemStringClear(&out);
    // The element writer escapes the value itself and ends the line, so callers pass raw text.
    ASSERT_TRUE(AppZcsoapAppendElement(&out, " ", "user", "EID", "<a&b>"));
    EXPECT_EQ(KemXsdTestText(&out), " <user:EID>&lt;a&amp;b&gt;</user:EID>\n");
}

TEST_F(AppZcsoapClientTest, EnvelopeLinesAndVersionedNamespaces)
{
    char line[512];
    ASSERT_TRUE(AppZcsoapClientBuildEnvelopeStart("", "user", line));
    EXPECT_STREQ(line, "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                       "xmlns:user=\"http://portal.zivra.example/user\">");
    ASSERT_TRUE(AppZcsoapClientBuildEnvelopeStart("v1_1", "gues", line));
    EXPECT_NE(strstr(line, "xmlns:gues=\"http://portal.zivra.example/guest/v1_1\">"), nullptr) << line;
    // The hosts are a setting; the paths are fixed.
    AppZcsoapClientSetNamespaceHosts("https://u.test", "https://c.test");
    // A null version counts like an empty one. The prefix picks host and path: des takes the
    // second host, while v1 takes the first and has its version in the path already.
    ASSERT_TRUE(AppZcsoapClientBuildEnvelopeStart(nullptr, "des", line));
    EXPECT_NE(strstr(line, "xmlns:des=\"https://c.test/desktop\">"), nullptr) << line;
    ASSERT_TRUE(AppZcsoapClientBuildEnvelopeStart(nullptr, "v1", line));
    EXPECT_NE(strstr(line, "xmlns:v1=\"https://u.test/user/v1_1\">"), nullptr) << line;
    // An unknown prefix also empties the line, so the namespace built just before cannot be taken
    // for the result.
    EXPECT_FALSE(AppZcsoapClientBuildEnvelopeStart(nullptr, "nope", line));
    EXPECT_STREQ(line, "");
    // The setter takes no client record, so the hosts would outlive this test; the values that the
    // first expectation relies on are put back.
    AppZcsoapClientSetNamespaceHosts("http://portal.zivra.example", "http://desktop.zivra.example");
}

TEST_F(AppZcsoapClientTest, ClientTypeLetters)
{
    // The position in this string is the client type: 0 gives M, 10 gives I.
    const char* letters = "MVWRLSUTXAI";
    for (int i = 0; i <= 10; ++i)
        EXPECT_EQ(AppZcsoapClientTypeLetter(i), std::string(1, letters[i]));
    // Types outside 0 to 10 get a text, not null, so a caller has to tell it from a letter.
    EXPECT_STREQ(AppZcsoapClientTypeLetter(11), "ERROR!");
    EXPECT_STREQ(AppZcsoapClientTypeLetter(-1), "ERROR!");
}

TEST_F(AppZcsoapClientTest, FaultTextsAndDetailKindsMapToResults)
{
    // Phrases are found anywhere in the text, and one can outrank another: the row naming both
    // WrongPinFault and "Room is full" gives 1004, though the latter alone gives 1021.
    const struct
    {
        const char* text;
        uint32_t result;
    } texts[] = {
        {"x WrongPinFault y", 1004},     {"Wrong PIN", 1004},          {"ConferenceLockedFault", 1005},
        {"GeneralFault", 1007},          {"Operation not found", 500}, {"Extension is invalid", 1024},
        {"Unexpected subelement", 1012}, {"User not found", 1011},     {"All Ports in use, please try later", 1016},
        {"Room is full", 1021},          {"Invalid room", 1026},       {"WrongPinFault and Room is full", 1004},
        {"nothing known", 777}};
    for (const auto& t : texts)
    {
        // 777 is no result of the mapping, so the last row shows that an unknown text leaves the
        // caller's value untouched.
        uint32_t result = 777;
        GetResultFromFaultString(&result, t.text);
        EXPECT_EQ(result, t.result) << t.text;
    }
    // The kind comes from the detail element alone, while a known faultstring decides the result
    // before the detail does: InvalidArgumentFault gives 1008 with "x" but 1021 with "Room is
    // full", and kind 1 both times. With neither known the pair is 0 and 1001.
    const struct
    {
        const char* detail;
        const char* faultstring;
        uint32_t kind, result;
    } details[] = {{"<InvalidArgumentFault/>", "x", 1, 1008},
                   {"<InvalidArgumentFault/>", "Room is full", 1, 1021},
                   {"<GeneralFault/>", "x", 3, 1007},
                   {"<ConferenceLockedFault/>", "x", 4, 1005},
                   {"<WrongPinFault/>", "x", 6, 1004},
                   {"<WrongPINFault/>", "x", 6, 1004},
                   {"<ResourceNotAvailableFault/>", "x", 7, 1017},
                   {"<AccessRestrictedFault/>", "x", 8, 1018},
                   {"<EndpointNotBoundFault/>", "x", 9, 1019},
                   {"<RoomIsFullFault/>", "x", 10, 1021},
                   {"<PrefixNotConfiguredFault/>", "x", 11, 1022},
                   {"<ControlMeetingFault/>", "x", 12, 1023},
                   {"", "Room is full", 0, 1021},
                   {"", "x", 0, 1001}};
    for (const auto& d : details)
    {
        const std::string text = std::string("<Envelope><Body><Fault><faultcode>s</faultcode><faultstring>") +
                                 d.faultstring + "</faultstring><detail>" + d.detail +
                                 "</detail></Fault></Body></Envelope>";
        ZcsoapResponseBody* body = nullptr;
        ASSERT_TRUE(ParseResponse(text.c_str(), alloc.get(), &body)) << text;
        uint32_t kind = 99, result = 99;
        GetResultFromFault(&kind, &result, body);
        EXPECT_EQ(kind, d.kind) << d.detail;
        EXPECT_EQ(result, d.result) << d.detail << d.faultstring;
        ZcsoapResponseBodyDelete(body);
    }
    uint32_t kind = 99, result = 99;
    // Without a body both outputs are still written, with the same pair as for a fault that says
    // nothing known.
    GetResultFromFault(&kind, &result, nullptr);
    EXPECT_EQ(kind, 0u);
    EXPECT_EQ(result, 1001u);
    ZcsoapResponseBody* body = nullptr;
    EXPECT_FALSE(ParseResponse("", alloc.get(), &body));
    // Well-formed XML is not enough: an element that the answers do not define fails the parse as
    // well.
    EXPECT_FALSE(ParseResponse("<Envelope><Body><Nope/></Body></Envelope>", alloc.get(), &body));
    EXPECT_EQ(body, nullptr);
}

TEST_F(AppZcsoapClientTest, OneExchangeFormsTheUrlAndOptions)
{
    // This is not an envelope, yet the exchange succeeds: it hands the text on undecoded.
    scripted.answer = "<answer/>";
    uint32_t status = 0;
    EXPECT_EQ(Exchange("logIn", &status), 0u);
    EXPECT_EQ(status, 200u);
    EXPECT_EQ(received, "<answer/>");
    EXPECT_EQ(scripted.url, "http://portal.example/ZivraPortalUserService");
    EXPECT_STREQ(client.portalAddress, "portal.example/") << "the record keeps the appended slash";
    EXPECT_EQ(scripted.body, "<x/>");
    EXPECT_EQ(scripted.options["SoapAction"], "logIn");
    EXPECT_EQ(scripted.options["UserPass"], "ann:s3cret");
    EXPECT_EQ(scripted.options["User-Agent"], "ZivraDesktop");
    EXPECT_EQ(scripted.options["Connection"], "NonSecure");
    // Absent options are asked for with count, because indexing a map would insert the key with an
    // empty text.
    EXPECT_EQ(scripted.options.count("VerifyPeer"), 0u);
    EXPECT_EQ(scripted.options.count("Cac"), 0u);
    EXPECT_EQ(scripted.options.count("WebProxyAddress"), 0u);

    // Secure, CAC service, proxy with a user and no password, no password of the user.
    AppZcsoapClientSetPortal(&client, "https://h.test/", "ZivraPortalCACService", "ann", "");
    AppZcsoapClientSetWebProxy(&client, "proxy", "3128", "pu", "");
    AppZcsoapClientSetCertificate(&client, "/ca.pem");
    strcpy(client.cacCertificateName, "CN=x;0");
    EXPECT_EQ(Exchange("logIn", &status), 0u);
    // The address already ends in a slash and gets no second one; its https scheme is what turns
    // the connection options to Secure.
    EXPECT_EQ(scripted.url, "https://h.test/ZivraPortalCACService");
    EXPECT_EQ(scripted.options["Connection"], "Secure");
    EXPECT_EQ(scripted.options["VerifyPeer"], "True");
    EXPECT_EQ(scripted.options["Certificate"], "/ca.pem");
    EXPECT_EQ(scripted.options["Cac"], "True");
    EXPECT_EQ(scripted.options["CacCertificate"], "CN=x;0");
    // Without a password the user's name is dropped too, whereas the proxy pair below keeps its
    // name and colon.
    EXPECT_EQ(scripted.options["UserPass"], "");
    EXPECT_EQ(scripted.options["WebProxyAddress"], "proxy");
    EXPECT_EQ(scripted.options["WebProxyPort"], "3128");
    EXPECT_EQ(scripted.options["WebProxyAuthInfo"], "pu:");
}

TEST_F(AppZcsoapClientTest, StatusesRedirectsAndAMissingStack)
{
    // A redirect is not followed here: the exchange counts as done (0), and the caller gets the
    // 302 and the new location to act on.
    scripted.status = 302;
    scripted.location = "https://elsewhere/";
    KemString redirect;
    KemStringConstructDefault(&redirect, alloc.get());
    uint32_t status = 0;
    EXPECT_EQ(Exchange("GetPortalVersionRequest", &status, &redirect), 0u);
    EXPECT_EQ(status, 302u);
    EXPECT_EQ(KemXsdTestText(&redirect), "https://elsewhere/");
    KemStringDestruct(&redirect);

    // A 500 is an answer too, and its body has to arrive whole, since the fault in it is what gets
    // mapped to a result.
    scripted.status = 500;
    scripted.answer = "<Envelope><Body><Fault/></Body></Envelope>";
    EXPECT_EQ(Exchange("x", &status), 0u);
    EXPECT_EQ(status, 500u);
    EXPECT_EQ(received, scripted.answer);

    // When the stack itself fails, its result becomes the return value, here -1 as 4294967295, and
    // the status is still reported.
    scripted.status = 408;
    scripted.result = -1;
    EXPECT_EQ(Exchange("x", &status), (uint32_t)-1);
    EXPECT_EQ(status, 408u);

    AppZcsoapClientUseHttpStack(nullptr);
    // The session count is compared to show that without a stack the exchange ends with 2000
    // before opening anything.
    const int before = scripted.sessions;
    EXPECT_EQ(Exchange("x", &status), 2000u);
    EXPECT_EQ(scripted.sessions, before);
}

} // namespace

// The stack the library starts with takes the user's client certificates from the folder the
// desktop lists them from, so a name chosen there is found by the sign-in.
TEST(AppZcsoapClientStack, TakesTheUsersCertificateFolder)
{
    // The pointer from getenv may not survive setenv, so the text is copied; afterwards the
    // pointer only tells whether the variable was set.
    const char* oldXdg = getenv("XDG_DATA_HOME");
    const std::string savedXdg = oldXdg ? oldXdg : "";
    struct Case
    {
        const char* xdg;
        std::string folder;
    };
    const std::string home = getenv("HOME") ? getenv("HOME") : "";
    // A relative XDG_DATA_HOME does not count, and the folder under HOME is used; without HOME
    // there is no folder, and the text is empty.
    const Case cases[] = {
        {"/tmp/zd-xdg", "/tmp/zd-xdg/Zivra/Certificates"},
        {"relative/is/ignored", home.empty() ? "" : home + "/.local/share/Zivra/Certificates"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.xdg);
        // This has to come before AppZcsoapClientInitialize, because the stack receives its
        // certificate folder there. Each row ends with AppZcsoapClientUninitialize so that the
        // next one starts under its own value.
        setenv("XDG_DATA_HOME", c.xdg, 1);
        EXPECT_EQ(AppZcsoapClientCertificateFolder(), c.folder);
        ASSERT_TRUE(AppZcsoapClientInitialize());
        KemWinHttpStack* stack = KemWinHttpStackFromStack(AppZcsoapClientGetHttpStack());
        ASSERT_NE(stack, nullptr);
        EXPECT_EQ(std::string(KemStringGetCStr(&stack->certificateFolder)), c.folder);
        AppZcsoapClientUninitialize();
    }
    // An unset variable is removed again, not set to an empty text, so later tests find the
    // environment as it was.
    if (oldXdg)
        setenv("XDG_DATA_HOME", savedXdg.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
}
