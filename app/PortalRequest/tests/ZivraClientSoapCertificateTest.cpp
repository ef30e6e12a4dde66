// The "Account Without Certificate" exception against openssl s_server with a self-signed
// certificate: a portal request goes through only when the exception names this user at this
// portal; empty, another user or another portal keeps the certificate checked.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/Config/AppConfiguration.h"
#include "Os/testing/KemTestFiles.h"
#include "app/Config/AppConfigurationProtected.h"
#include "app/PortalRequest/ZivraClientSoapInterface.h"
#include "app/PortalRequest/tests/ZivraClientSoapNetworkTest.h"
#include "app/PortalRequest/tests/ZivraClientSoapTestLogic.h"
#include "registry/PlatformRegistry.h"

namespace
{

// Checks one stored text, a portal address and a user name joined by ";", at three levels: the
// matching function alone, a portal request over a real TLS connection, and the sign-in that may
// empty the text. TestSettings supplies the configuration record that holds the text, and both
// fixtures lend it to the scripted logic through a plain pointer. Requests end asynchronously, so
// each test waits on a running count of ended requests before it reads events or settings.
const char* const kFeaturesOk =
    "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
    "<GetPortalFeaturesResponse><PortalFeature><feature>OpusAudio</feature><enable>true</enable>"
    "</PortalFeature></GetPortalFeaturesResponse></soap:Body></soap:Envelope>";

// The true rows show what may differ: the scheme, a missing scheme and a missing path. The false
// rows show what must match: the whole host and not just its beginning, the port, and the user
// name including its case. An empty portal or user never matches, even when the same part of the
// text is empty, and neither does text after a second ";".
TEST(ZivraClientSoapAccountWithoutCertificate, NamesOnlyThisUserAtThisPortal)
{
    struct Case
    {
        const char* account;
        const char* user;
        const char* portal;
        bool names;
    } cases[] = {
        {"https://portal.example.com/services/;ann", "ann", "https://portal.example.com/services/", true},
        {"https://portal.example.com/services/;ann", "ann", "portal.example.com", true},
        {"https://portal.example.com/services/;ann", "ann", "http://portal.example.com/", true},
        {"portal.example.com/services/;ann", "ann", "https://portal.example.com/services/", true},
        {"", "ann", "https://portal.example.com/services/", false},
        {"https://portal.example.com/services/;bob", "ann", "https://portal.example.com/services/", false},
        {"https://portal.example.com/services/;ann", "", "https://portal.example.com/services/", false},
        {"https://portal.example.com/services/;ann", "ann", "https://other.example.com/services/", false},
        {"https://portal.example.com/services/;ann", "ann", "https://portal.example.com:8443/services/", false},
        {"https://portal.example.com/services/;ann", "ann", "https://portal.example.com.evil/services/", false},
        {"https://portal.example.com/services/;ann", "Ann", "https://portal.example.com/services/", false},
        {"https://portal.example.com/services/", "ann", "https://portal.example.com/services/", false},
        {";ann", "ann", "", false},
        {"https://portal.example.com/services/;", "", "https://portal.example.com/services/", false},
        {"https://portal.example.com/services/;ann;x", "ann", "https://portal.example.com/services/", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AppConfigurationAccountWithoutCertificateNames(c.account, c.user, c.portal), c.names)
            << c.account << " | " << c.user << " | " << c.portal;
    EXPECT_FALSE(AppConfigurationAccountWithoutCertificateNames(nullptr, "ann", "portal.example.com"));
}

// A configuration record in a private folder and the in-memory registry.
struct TestSettings
{
    // ASSERT macros return from this function only, so callers wrap it in ASSERT_NO_FATAL_FAILURE
    // to stop as well. The folder, machine id and registry are all redirected before the record is
    // constructed, so that construction already works with the test's own.
    void Build()
    {
        ASSERT_TRUE(scratch.Ok());
        folder = scratch.path;
        const std::string user = folder + "/user";
        mkdir(user.c_str(), 0700);
        setenv("XDG_CONFIG_HOME", user.c_str(), 1);
        AppConfigurationResetIdentity();
        const std::string machineId = folder + "/machine-id";
        if (FILE* f = fopen(machineId.c_str(), "w"))
        {
            // A fixed id keeps the result independent of the machine that runs the test.
            fputs("0123456789abcdef0123456789abcdef\n", f);
            fclose(f);
        }
        AppConfigurationSetMachineIdPath(machineId.c_str());
        PlatformRegistryUseMemory();
        ASSERT_NE(AppConfigurationConstruct(&record, "", KemAllocatorGetDefault()), nullptr);
        constructed = true;
    }
    // The flag keeps a record that Build never constructed from being destructed. The path and the
    // variable are cleared so that later tests in the process do not point into a deleted folder.
    ~TestSettings()
    {
        if (constructed)
            AppConfigurationDestruct(&record);
        PlatformRegistryUseMemory();
        AppConfigurationSetMachineIdPath(nullptr);
        unsetenv("XDG_CONFIG_HOME");
    }
    std::string Account()
    {
        char text[1024];
        AppConfigurationGetAccountWithoutCertificate(&record, text, sizeof text);
        return text;
    }
    // Declared first and so destroyed last: the folder still exists while the destructor body
    // takes the record down.
    KemTestTempDir scratch{"zivra-cert"};
    std::string folder;
    AppConfiguration record;
    bool constructed = false;
};

class ZivraClientSoapCertificateTest : public ZivraClientSoapOverNetwork<ZivraClientSoapLogicFixture>
{
protected:
    void SetUp() override
    {
        ZivraClientSoapOverNetwork::SetUp();
        ASSERT_NO_FATAL_FAILURE(settings_.Build());
        // Only the pointer is handed over; the record stays owned by settings_.
        logic.configuration = &settings_.record;
        ZivraClientSoapSetSavedPassword("pw");
        // The bundle holds the test authority, which never signed the self-signed certificate.
        ASSERT_TRUE(pkiBuilt = pki.Build());
        ASSERT_TRUE(KemWinHttpStackSetAuthorityFile(http, pki.caCert.c_str()));
        KemWinHttpStackSetTimeouts(http, 5000, 5000, 5000);
        TestKey key;
        // The certificate names the very address the requests connect to, so a refusal comes from
        // its missing authority and not from a wrong host name.
        X509* self = TestMakeCertificate(key.key, nullptr, nullptr, "127.0.0.1", "IP:127.0.0.1", -3600, 86400, false, 9);
        cert_ = pki.dir + "/self.pem";
        key_ = pki.dir + "/self.key";
        ASSERT_TRUE(TestWriteCertificate(cert_, self) && TestWriteKey(key_, key.key));
        X509_free(self);
    }
    // The members of this class are destroyed before the inherited logic, so the pointer has to go
    // before settings_ does.
    void TearDown() override
    {
        ZivraClientSoapOverNetwork::TearDown();
        logic.configuration = nullptr;
    }

    std::string cert_, key_;
    TestSettings settings_;
};

// Each case gets a fresh server and stores its own exception. The user, the portal and the
// certificate stay the same in all cases, so the stored text alone decides whether the request
// gets through.
TEST_F(ZivraClientSoapCertificateTest, SelfSignedPortalIsReachedOnlyForTheNamedAccount)
{
    struct Case
    {
        const char* name;
        std::string account; // "%p" stands for the server's port
        bool reached;
    } cases[] = {
        {"no exception", "", false},
        {"another user", "https://127.0.0.1:%p/services/;bob", false},
        {"another portal", "https://127.0.0.1:1/services/;ann", false},
        {"another host", "https://localhost:%p/services/;ann", false},
        {"this user at this portal", "https://127.0.0.1:%p/services/;ann", true},
        {"the same without its scheme", "127.0.0.1:%p/services/;ann", true},
    };
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(strlen(kFeaturesOk)) +
                               "\r\nConnection: close\r\n\r\n" + kFeaturesOk;
    // Counts over all cases, since clearing the events does not restart it: the third case waits
    // for 3.
    uint32_t ended = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestProcess server;
        // Port 0 lets the system pick a free port, which AcceptPort then reports. With -naccept 1
        // the server ends after a single connection.
        ASSERT_TRUE(server.Start({"openssl", "s_server", "-accept", "127.0.0.1:0", "-tls1_2", "-cert", cert_, "-key",
                                  key_, "-naccept", "1"}));
        const uint16_t port = server.AcceptPort();
        ASSERT_NE(port, 0) << server.Output();
        // s_server passes its standard input on to the client, so the answer is queued before the
        // request is made.
        server.Write(answer);
        std::string account = c.account;
        const size_t at = account.find("%p");
        // With port 40123, ":%p" becomes ":40123". The "another portal" and "no exception" rows
        // have no "%p" and stay as they are.
        if (at != std::string::npos)
            account.replace(at, 2, std::to_string(port));
        ASSERT_TRUE(AppConfigurationSetverifyCertPortalAcct(&settings_.record, account.c_str()));
        logic.ClearEvents();
        ZivraClientPrivateSoapInEvent in;
        memset(&in, 0, sizeof(in));
        in.requestType = 54;
        const std::string portal = "https://127.0.0.1:" + std::to_string(port) + "/services/";
        ASSERT_TRUE(ZivraClientSoapInterfaceMakeSoapRequest(&logic, &in, portal.c_str(), "ann", "pw", nullptr));
        ASSERT_TRUE(logic.WaitEnded(++ended));
        const auto out = logic.OutEvents();
        ASSERT_EQ(out.size(), 1u);
        // Twenty bytes are five 32-bit words, which makes words[4], at bytes 16 to 19, the last
        // one that may be read.
        ASSERT_GE(out[0].payload.size(), 20u);
        const int32_t* words = reinterpret_cast<const int32_t*>(out[0].payload.data());
        if (c.reached)
        {
            EXPECT_EQ(words[2], 200);
            EXPECT_EQ(words[4], 1000);
            // s_server prints what it decrypts, so "POST " in its output proves that the request
            // itself arrived.
            EXPECT_TRUE(server.WaitForOutput("POST ")) << server.Output();
        }
        else
        {
            EXPECT_NE(words[2], 200);
            EXPECT_NE(words[4], 1000);
            // Stopped before its output is searched, so that the absence of "POST " is judged on
            // everything the server printed.
            server.Stop();
            EXPECT_EQ(server.Output().find("POST "), std::string::npos) << server.Output();
        }
    }
}

// A sign-in to another account ends the exception; one to the named account keeps it, and so
// does a stored text that lacks a part.
class ZivraClientSoapCertificateSignInTest : public ZivraClientSoapLogicFixture
{
};

// Only a complete text that names someone else is emptied: "bob" signing in clears ann's
// exception, while a text without ";" survives even a sign-in at another portal.
TEST_F(ZivraClientSoapCertificateSignInTest, SignInToAnotherAccountEmptiesTheException)
{
    TestSettings settings;
    ASSERT_NO_FATAL_FAILURE(settings.Build());
    logic.configuration = &settings.record;
    const std::string named = "https://portal.example.com/services/;ann";
    struct Case
    {
        std::string stored;
        const char* user;
        const char* portal;
        std::string after;
    } cases[] = {
        {named, "ann", "portal.example.com", named},
        {named, "ann", "http://portal.example.com/services/", named},
        {named, "bob", "portal.example.com", ""},
        {named, "ann", "other.example.com", ""},
        {"portal.example.com", "ann", "other.example.com", "portal.example.com"},
        {"", "ann", "portal.example.com", ""},
    };
    uint32_t ended = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.stored + " | " + c.user + " | " + c.portal);
        // Stored anew for each row, because the row before may have emptied it.
        ASSERT_TRUE(AppConfigurationSetverifyCertPortalAcct(&settings.record, c.stored.c_str()));
        ZivraClientPrivateSoapInEvent in;
        memset(&in, 0, sizeof(in));
        in.requestType = ZivraClientSoapLogIn;
        ASSERT_TRUE(ZivraClientSoapInterfaceMakeSoapRequest(&logic, &in, c.portal, c.user, "pw", nullptr));
        // The setting is read only after the request has ended, as the sign-in runs on its own
        // thread.
        ASSERT_TRUE(logic.WaitEnded(++ended));
        EXPECT_EQ(settings.Account(), c.after);
    }
    // The record is a local of this test and dies here, while logic lives on in the fixture.
    logic.configuration = nullptr;
}

} // namespace
