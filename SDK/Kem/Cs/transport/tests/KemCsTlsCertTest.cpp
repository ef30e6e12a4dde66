// kem: own-translation-unit (defines the test PKI that the TLS drivers share)
#include <gtest/gtest.h>

#include <csignal>

#include "KemCsTlsTestSupport.h"
#include "Cs/transport/KemCsTlsCert.h"
#include "Cs/transport/KemCsTlsTransport.h"
#include "Cs/transport/KemCsUtils.h"

// The PKI shared by the TLS tests of this program, built once.
TestPki* g_KemCsTlsTestPki = nullptr;

namespace
{

class TlsEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN); // a peer that went away must not end the test program
        ASSERT_TRUE(KemCsTlsTransportInitialize());
        g_KemCsTlsTestPki = new TestPki;
        ASSERT_TRUE(g_KemCsTlsTestPki->Build());
    }
    void TearDown() override
    {
        g_KemCsTlsTestPki->Remove();
        delete g_KemCsTlsTestPki;
        g_KemCsTlsTestPki = nullptr;
        KemCsTlsTransportUninitialize();
    }
};

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new TlsEnvironment);

TEST(KemCsTlsSetUp, CountedInitialisationAndQueries)
{
    int before = KemCsOpenSslGetInitializeCount();
    ASSERT_GE(before, 1); // the environment started the TLS module
    ASSERT_TRUE(KemCsOpenSslInitialize());
    EXPECT_EQ(KemCsOpenSslGetInitializeCount(), before + 1);
    KemCsOpenSslUninitialize();
    EXPECT_EQ(KemCsOpenSslGetInitializeCount(), before);
    EXPECT_NE(strstr(KemCsOpenSslGetVersion(), "OpenSSL 3"), nullptr);
    EXPECT_FALSE(KemCsOpenSslIsFipsMode());
    EXPECT_GT(KemCsUtilsGetVersion(), 0u);
    EXPECT_GE(KemCsUtilsGetLogCategory(), 0);
    EXPECT_GE(KemCsTlsTransportGetLogCategory(), 0);
}

TEST(KemCsTlsSetUp, UtilsModuleIsCountedAndUnbalancedStopsDoNothing)
{
    ASSERT_TRUE(KemCsUtilsInitialize());
    int count = KemCsOpenSslGetInitializeCount();
    ASSERT_TRUE(KemCsUtilsInitialize());
    EXPECT_EQ(KemCsOpenSslGetInitializeCount(), count); // the table runs only once
    KemCsUtilsUninitialize();
    KemCsUtilsUninitialize();
    EXPECT_GE(KemCsOpenSslGetInitializeCount(), 1); // the environment's start remains
}

TEST(KemCsTlsCert, CompareHostNameFollowsRfc6125)
{
    struct Case
    {
        const char* host;
        const char* pattern;
        bool match;
    } cases[] = {
        {"server.test", "server.test", true},
        {"SERVER.Test", "server.TEST", true},
        {"a.wild.test", "*.wild.test", true},
        {"A.WILD.TEST", "*.wild.test", true},
        {"wild.test", "*.wild.test", false},     // the star needs a label
        {"a.b.wild.test", "*.wild.test", false}, // and only one
        {"www.test", "w*.test", false},          // no partial-label wildcards
        {"a.test", "*.test", false},             // at least two labels after the star
        {"a.b.test", "a.*.test", false},         // only left-most
        {"host", "*", false},
        {"server.test", "server.test.", false},
        {"server.tes", "server.test", false},
        {"server.test", "", false},
        {"", "server.test", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KemCsTlsCertCompareHostName(c.host, c.pattern, (uint32_t)strlen(c.pattern)), c.match)
            << c.host << " vs " << c.pattern;
    // Not NUL-terminated names are read by length; an embedded NUL never matches.
    EXPECT_TRUE(KemCsTlsCertCompareHostName("server.test", "server.testXYZ", 11));
    EXPECT_FALSE(KemCsTlsCertCompareHostName("server.test", "server.test\0.evil", 17));
    EXPECT_FALSE(KemCsTlsCertCompareHostName("server.test", nullptr, 5));
}

// Certificates made in memory for the name rules.
class KemCsTlsCertNames : public ::testing::Test
{
protected:
    static X509* Make(const char* commonName, const char* san)
    {
        TestKey key;
        return TestMakeCertificate(key.key, nullptr, nullptr, commonName, san, -60, 3600, false, 9);
    }
};

TEST_F(KemCsTlsCertNames, HostNameChecks)
{
    X509* server = g_KemCsTlsTestPki->server; // DNS:server.test, DNS:*.wild.test, IP:127.0.0.1
    X509* cnOnly = Make("legacy.test", nullptr);
    X509* sanMismatchCnMatch = Make("legacy.test", "DNS:other.test");
    X509* ipOnlySan = Make("legacy.test", "IP:10.0.0.1");
    X509* v6 = Make("v6", "IP:::1");
    X509* nothing = Make("", nullptr);
    struct Case
    {
        X509* certificate;
        const char* host;
        bool match;
    } cases[] = {
        {server, "server.test", true},
        {server, "SERVER.TEST", true},
        {server, "x.wild.test", true},
        {server, "wild.test", false},
        {server, "x.y.wild.test", false},
        {server, "127.0.0.1", true},
        {server, "127.0.0.2", false},
        {server, "other.test", false},
        {server, "", false},
        {cnOnly, "legacy.test", true},          // no DNS entry: the common name counts
        {sanMismatchCnMatch, "legacy.test", false}, // DNS entries present: never the common name
        {ipOnlySan, "legacy.test", true},
        {ipOnlySan, "10.0.0.1", true},
        {cnOnly, "10.0.0.1", false},
        {v6, "::1", true},
        {v6, "[::1]", true},
        {nothing, "legacy.test", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KemCsTlsCertVerifyHostName(c.certificate, c.host), c.match) << c.host;
    EXPECT_FALSE(KemCsTlsCertVerifyHostName(nullptr, "server.test"));
    EXPECT_FALSE(KemCsTlsCertVerifyHostName(server, nullptr));
    // The two partial checks on their own.
    EXPECT_FALSE(KemCsTlsCertVerifySubjectAltNameDns(cnOnly, "legacy.test"));
    EXPECT_TRUE(KemCsTlsCertVerifyCommonName(sanMismatchCnMatch, "legacy.test"));
    EXPECT_FALSE(KemCsTlsCertVerifyCommonName(nothing, "legacy.test"));
    for (X509* x : {cnOnly, sanMismatchCnMatch, ipOnlySan, v6, nothing})
        KemCsTlsCertFree(x);
    KemCsTlsCertFree(nullptr);
}

} // namespace
