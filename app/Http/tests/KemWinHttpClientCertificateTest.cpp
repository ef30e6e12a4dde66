// Client certificates from the user's folder (PEM and PKCS#12) presented to openssl s_server
// with -Verify 1: chosen by extended key usage, smart-card logon first, or by name text.
#include <gtest/gtest.h>

#include <string>

#include "Cs/transport/KemCsWebProxy.h"
#include "KemHttpTestSupport.h"
#include "app/Http/KemWinHttpClientCertificate.h"
#include "app/Http/KemWinHttpStack.h"

namespace
{

// A certificate for commonName with the given extended key usages, signed by the issuer.
X509* MakeWithUsage(EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey, const char* commonName, const char* usage,
                    long serial)
{
    X509* x = X509_new();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 86400);
    X509_set_pubkey(x, key);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, (const unsigned char*)"Kem Test", -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, (const unsigned char*)commonName, -1, -1, 0);
    X509_set_issuer_name(x, X509_get_subject_name(issuer));
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer, x, nullptr, nullptr, 0);
    X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, NID_ext_key_usage, usage);
    X509_add_ext(x, e, -1);
    X509_EXTENSION_free(e);
    X509_sign(x, issuerKey, EVP_sha256());
    return x;
}

bool WritePemWithKey(const std::string& path, X509* x, EVP_PKEY* key)
{
    FILE* f = fopen(path.c_str(), "w");
    if (!f)
        return false;
    bool ok = PEM_write_X509(f, x) == 1 && PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    fclose(f);
    return ok;
}

class KemWinHttpClientCertificateTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(KemCsWebProxyInitialize()); }
    static void TearDownTestSuite() { KemCsWebProxyUninitialize(); }

    void SetUp() override
    {
        TestKey caKey, serverKey, clientKey, cardKey;
        X509* ca = TestMakeCertificate(caKey.key, nullptr, nullptr, "Kem Client CA", nullptr, -3600, 86400, true, 1);
        X509* server =
            TestMakeCertificate(serverKey.key, ca, caKey.key, "127.0.0.1", "IP:127.0.0.1", -3600, 86400, false, 2);
        X509* client = MakeWithUsage(clientKey.key, ca, caKey.key, "client.test", "clientAuth", 3);
        X509* card = MakeWithUsage(cardKey.key, ca, caKey.key, "card.test", "clientAuth,msSmartcardLogin", 4);
        mkdir(dir_.File("certs").c_str(), 0700);
        ASSERT_TRUE(TestWriteCertificate(dir_.File("ca.pem"), ca));
        ASSERT_TRUE(TestWriteCertificate(dir_.File("server.pem"), server));
        ASSERT_TRUE(TestWriteKey(dir_.File("server.key"), serverKey.key));
        ASSERT_TRUE(WritePemWithKey(dir_.File("certs/a-client.pem"), client, clientKey.key));
        ASSERT_TRUE(WritePemWithKey(dir_.File("card.pem"), card, cardKey.key));
        X509_free(ca);
        X509_free(server);
        X509_free(client);
        X509_free(card);
        // The smart-card certificate as the PKCS#12 file a user imports.
        ASSERT_EQ(system(("openssl pkcs12 -export -in '" + dir_.File("card.pem") + "' -passout pass: -out '" +
                          dir_.File("card.p12") + "' 2>/dev/null")
                             .c_str()),
                  0);
        stack_ = KemWinHttpStackConstruct(KemAllocatorGetDefault());
        ASSERT_NE(stack_, nullptr);
        ASSERT_TRUE(KemWinHttpStackSetAuthorityFile(stack_, dir_.File("ca.pem").c_str()));
        ASSERT_TRUE(KemWinHttpStackSetCertificateFolder(stack_, dir_.File("certs").c_str()));
        KemWinHttpStackSetTimeouts(stack_, 5000, 5000, 5000);
    }
    void TearDown() override { KemWinHttpStackDestroy(stack_); }

    // One POST to an s_server that demands a client certificate; its output tells which came.
    bool Post(const char* cacName, std::string* serverOutput)
    {
        TestProcess server;
        EXPECT_TRUE(server.Start({"openssl", "s_server", "-accept", "127.0.0.1:0", "-tls1_2", "-cert",
                                  dir_.File("server.pem"), "-key", dir_.File("server.key"), "-CAfile",
                                  dir_.File("ca.pem"), "-Verify", "1", "-naccept", "1"}));
        uint16_t port = server.AcceptPort();
        EXPECT_NE(port, 0);
        server.Write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
        KemHttpRequestOptions o;
        KemHttpRequestOptionsConstruct(&o, KemAllocatorGetDefault());
        KemHttpRequestOptionsSet(&o, "Connection", "Secure");
        if (cacName)
        {
            KemHttpRequestOptionsSet(&o, "Cac", "True");
            KemHttpRequestOptionsSet(&o, "CacCertificate", cacName);
        }
        KemHttpResponse response;
        KemHttpResponseConstruct(&response, KemAllocatorGetDefault());
        KemString url, body;
        KemStringConstructCStr(&url, ("https://127.0.0.1:" + std::to_string(port) + "/").c_str(),
                               KemAllocatorGetDefault());
        KemStringConstructCStr(&body, "<q/>", KemAllocatorGetDefault());
        KemHttpSession* session = KemHttpStackCreateSession(stack_, &url, KemAllocatorGetDefault());
        bool ok = KemHttpSessionSendRequest(session, &body, &o, &response);
        KemHttpSessionDestroy(session);
        KemStringDestruct(&url);
        KemStringDestruct(&body);
        KemHttpResponseDestruct(&response);
        KemHttpRequestOptionsDestruct(&o);
        server.WaitForEnd(10); // s_server ends after its one connection; its output is then whole
        server.Stop();
        *serverOutput = server.Output();
        return ok;
    }

    wptest::TempDir dir_;
    KemHttpStack* stack_ = nullptr;
};

TEST_F(KemWinHttpClientCertificateTest, ChosenByUsageThenByName)
{
    std::string out;
    // Only the client-authentication certificate: it goes.
    EXPECT_TRUE(Post(nullptr, &out)) << out;
    EXPECT_NE(out.find("CN = client.test"), std::string::npos) << out;

    // With the smart-card one beside it (PKCS#12), that one is preferred.
    ASSERT_EQ(rename(dir_.File("card.p12").c_str(), dir_.File("certs/b-card.p12").c_str()), 0);
    EXPECT_TRUE(Post(nullptr, &out)) << out;
    EXPECT_NE(out.find("CN = card.test"), std::string::npos) << out;

    // A name chooses against the preference: the client certificate is number 0 of the two.
    EXPECT_TRUE(Post("CN=client.test, O=Kem Test;0", &out)) << out;
    EXPECT_NE(out.find("CN = client.test"), std::string::npos) << out;
    EXPECT_TRUE(Post("CN=card.test, O=Kem Test;1", &out)) << out;
    EXPECT_NE(out.find("CN = card.test"), std::string::npos) << out;

    // A name that none of them has (a certificate removed since the choice, a wrong number)
    // sends none rather than another identity: the server refuses the handshake.
    EXPECT_FALSE(Post("CN=card.test, O=Kem Test;0", &out));
    EXPECT_EQ(out.find("CN = card.test"), std::string::npos) << out;
    EXPECT_EQ(out.find("CN = client.test"), std::string::npos) << out;

    // Without any certificate the server refuses the handshake.
    ASSERT_TRUE(KemWinHttpStackSetCertificateFolder(stack_, ""));
    EXPECT_FALSE(Post(nullptr, &out));
}

TEST(KemWinHttpClientCertificateName, ReversedSubjectWithIndex)
{
    TestKey key;
    X509* x = X509_new();
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "C", MBSTRING_ASC, (const unsigned char*)"DE", -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "ST", MBSTRING_ASC, (const unsigned char*)"Bayern", -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, (const unsigned char*)"Kem, Inc.", -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, (const unsigned char*)"Jo User", -1, -1, 0);
    EXPECT_EQ(KemWinHttpCertificateNameText(x, 3), "CN=Jo User, O=\"Kem, Inc.\", S=Bayern, C=DE;3");
    X509_free(x);
}

} // namespace
