// Helpers of the TLS tests: a small PKI written to a temporary folder (2048-bit RSA,
// SHA-256), and openssl s_server / s_client peers run as child processes on loopback with
// their standard input and merged output on pipes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "Os/testing/KemTestFiles.h"
#include "Os/testing/KemTestWait.h"
#include "tests/peers/KemPeerProcess.h"

extern char** environ;

// ---- Certificates ------------------------------------------------------------------------

struct TestKey
{
    EVP_PKEY* key = nullptr;
    TestKey() { key = EVP_RSA_gen(2048); }
    ~TestKey() { EVP_PKEY_free(key); }
};

// A certificate valid from notBefore to notAfter seconds from now, signed by the issuer
// (self-signed when issuer is null); san is an OpenSSL subjectAltName value or null.
inline X509* TestMakeCertificate(EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey, const char* commonName,
                                 const char* san, long notBefore, long notAfter, bool ca, long serial)
{
    X509* x = X509_new();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
    X509_gmtime_adj(X509_getm_notBefore(x), notBefore);
    X509_gmtime_adj(X509_getm_notAfter(x), notAfter);
    X509_set_pubkey(x, key);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, (const unsigned char*)"Kem Test", -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, (const unsigned char*)commonName, -1, -1, 0);
    X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name);
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer ? issuer : x, x, nullptr, nullptr, 0);
    auto add = [&](int nid, const char* value) {
        X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        if (e)
        {
            X509_add_ext(x, e, -1);
            X509_EXTENSION_free(e);
        }
    };
    add(NID_basic_constraints, ca ? "critical,CA:TRUE" : "CA:FALSE");
    if (ca)
        add(NID_key_usage, "critical,keyCertSign,cRLSign");
    add(NID_subject_key_identifier, "hash");
    if (san)
        add(NID_subject_alt_name, san);
    X509_sign(x, issuer ? issuerKey : key, EVP_sha256());
    return x;
}

inline bool TestWriteCertificate(const std::string& path, X509* x)
{
    FILE* f = fopen(path.c_str(), "w");
    if (!f)
        return false;
    bool ok = PEM_write_X509(f, x) == 1;
    fclose(f);
    return ok;
}

inline bool TestWriteKey(const std::string& path, EVP_PKEY* key, const char* password = nullptr)
{
    FILE* f = fopen(path.c_str(), "w");
    if (!f)
        return false;
    bool ok = PEM_write_PrivateKey(f, key, password ? EVP_aes_128_cbc() : nullptr, nullptr, 0, nullptr,
                                   (void*)password) == 1;
    fclose(f);
    return ok;
}

// The files of the tests: a CA, a server certificate for "server.test" and 127.0.0.1, an
// expired one for the same names, one from an unknown CA, one of the same CA for another
// host ("other.test" and 127.0.0.2) with the server's key, and a client certificate.
struct TestPki
{
    std::unique_ptr<KemTestTempDir> folder;
    std::string dir;
    std::string caCert, serverCert, serverKey, serverKeyEncrypted, expiredCert, unknownCaServerCert, otherHostCert,
        clientCert, clientKey;
    X509* server = nullptr; // kept for the name checks

    bool Build()
    {
        folder = std::make_unique<KemTestTempDir>("kemtls");
        if (!folder->Ok())
            return false;
        dir = folder->path;
        TestKey caKey, serverKeyPair, otherCaKey, clientKeyPair;
        X509* ca = TestMakeCertificate(caKey.key, nullptr, nullptr, "Kem Test CA", nullptr, -3600, 86400, true, 1);
        server = TestMakeCertificate(serverKeyPair.key, ca, caKey.key, "server.test",
                                     "DNS:server.test,DNS:*.wild.test,IP:127.0.0.1", -3600, 86400, false, 2);
        X509* expired = TestMakeCertificate(serverKeyPair.key, ca, caKey.key, "server.test",
                                            "DNS:server.test,IP:127.0.0.1", -3 * 86400, -86400, false, 3);
        X509* otherCa =
            TestMakeCertificate(otherCaKey.key, nullptr, nullptr, "Other Test CA", nullptr, -3600, 86400, true, 4);
        X509* unknown = TestMakeCertificate(serverKeyPair.key, otherCa, otherCaKey.key, "server.test",
                                            "DNS:server.test,IP:127.0.0.1", -3600, 86400, false, 5);
        X509* otherHost = TestMakeCertificate(serverKeyPair.key, ca, caKey.key, "other.test",
                                              "DNS:other.test,IP:127.0.0.2", -3600, 86400, false, 7);
        X509* client = TestMakeCertificate(clientKeyPair.key, ca, caKey.key, "client.test", "DNS:client.test", -3600,
                                           86400, false, 6);
        caCert = dir + "/ca.pem";
        serverCert = dir + "/server.pem";
        serverKey = dir + "/server.key";
        serverKeyEncrypted = dir + "/server-encrypted.key";
        expiredCert = dir + "/expired.pem";
        unknownCaServerCert = dir + "/unknown.pem";
        otherHostCert = dir + "/other-host.pem";
        clientCert = dir + "/client.pem";
        clientKey = dir + "/client.key";
        bool ok = TestWriteCertificate(caCert, ca) && TestWriteCertificate(serverCert, server) &&
                  TestWriteKey(serverKey, serverKeyPair.key) &&
                  TestWriteKey(serverKeyEncrypted, serverKeyPair.key, "secret pass") &&
                  TestWriteCertificate(expiredCert, expired) && TestWriteCertificate(unknownCaServerCert, unknown) &&
                  TestWriteCertificate(otherHostCert, otherHost) &&
                  TestWriteCertificate(clientCert, client) && TestWriteKey(clientKey, clientKeyPair.key);
        X509_free(ca);
        X509_free(expired);
        X509_free(otherCa);
        X509_free(unknown);
        X509_free(otherHost);
        X509_free(client);
        return ok;
    }
    void Remove()
    {
        X509_free(server);
        server = nullptr;
        folder.reset();
    }
};

// While it lives, the system's trust store is the given PEM file: OpenSSL reads
// SSL_CERT_FILE each time a context loads its default paths, which a TLS socket without an
// authority list does when it is created. Lets a test show what a publicly trusted
// certificate could do.
class TestSystemTrustStore
{
public:
    explicit TestSystemTrustStore(const std::string& file)
    {
        const char* old = getenv("SSL_CERT_FILE");
        had_ = old != nullptr;
        if (had_)
            old_ = old;
        setenv("SSL_CERT_FILE", file.c_str(), 1);
    }
    ~TestSystemTrustStore()
    {
        if (had_)
            setenv("SSL_CERT_FILE", old_.c_str(), 1);
        else
            unsetenv("SSL_CERT_FILE");
    }

private:
    bool had_ = false;
    std::string old_;
};

// ---- Child processes ---------------------------------------------------------------------

// A tool (openssl s_server or s_client, squid) with its standard input written by the test and
// its standard output and error read together.
class TestProcess
{
public:
    ~TestProcess() { Stop(); }
    bool Start(const std::vector<std::string>& args)
    {
        KemPeerProcessOptions options;
        options.errorsToOutput = true;
        return process_.Start(args[0], {args.begin() + 1, args.end()}, options);
    }

    // Reads output until it contains text (true) or the process ends or the guard time runs
    // out (false).
    bool WaitForOutput(const std::string& text, int seconds = 30) { return process_.WaitForText(text, seconds); }
    // Reads until the process closes its output (it ended); the guard time turns a hang
    // into false.
    bool WaitForEnd(int seconds = 30) { return process_.WaitForOutputEnd(seconds); }
    void Write(const std::string& text) { EXPECT_TRUE(process_.Send(text)); }
    std::string Output() { return process_.Text(); }

    // The port of a line "ACCEPT host:port" of s_server.
    uint16_t AcceptPort()
    {
        if (!WaitForOutput("ACCEPT"))
            return 0;
        std::string output = Output();
        size_t at = output.find("ACCEPT");
        if (output.find('\n', at) == std::string::npos && !process_.WaitForLineWith("ACCEPT", ""))
            return 0;
        output = Output();
        size_t eol = output.find('\n', at);
        std::string line = output.substr(at, eol - at);
        size_t colon = line.rfind(':');
        return colon == std::string::npos ? 0 : (uint16_t)atoi(line.c_str() + colon + 1);
    }

    void Stop() { process_.Terminate(); }

private:
    KemPeerProcess process_;
};
