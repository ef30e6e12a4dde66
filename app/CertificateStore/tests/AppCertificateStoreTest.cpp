// The trusted-certificate bundle against OpenSSL's own tools: PEM text byte for byte, the
// bundle's layout and the validity filter, verification with the written file, the expiry
// warnings of certificates made with fixed dates, and the reader's count beside storeutl's.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include "Os/testing/KemTestFiles.h"
#include "app/CertificateStore/AppCertificateStore.h"
#include "Xml/testing/KemLogSecretWatch.h"

namespace
{

using kem_test::KemLogCapture;

std::string Shell(const std::string& command, int* status = nullptr)
{
    std::string out;
    FILE* p = popen(("(" + command + ") 2>/dev/null").c_str(), "r");
    if (!p)
        return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, n);
    int rc = pclose(p);
    if (status)
        *status = rc;
    return out;
}

// "YYYYMMDDHHMMSSZ" of a time, for openssl ca.
std::string AsnDate(int64_t t)
{
    time_t tt = (time_t)t;
    struct tm tm;
    gmtime_r(&tt, &tm);
    char text[32];
    strftime(text, sizeof text, "%Y%m%d%H%M%SZ", &tm);
    return text;
}

// The start of a PEM certificate's validity in seconds since 1970; 0 when unreadable.
int64_t NotBefore(const std::string& path)
{
    FILE* f = fopen(path.c_str(), "r");
    X509* cert = f ? PEM_read_X509(f, nullptr, nullptr, nullptr) : nullptr;
    if (f)
        fclose(f);
    struct tm tm = {};
    int64_t t = cert && ASN1_TIME_to_tm(X509_get0_notBefore(cert), &tm) ? (int64_t)timegm(&tm) : 0;
    X509_free(cert);
    return t;
}

int64_t g_now;
int64_t FixedNow()
{
    return g_now;
}

// A throw-away CA in a temporary folder that signs certificates with any dates.
class AppCertificateStoreBundle : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(scratch_.Ok());
        dir_ = scratch_.path;
        Shell("mkdir -p " + dir_ + "/newcerts && touch " + dir_ + "/index.txt && echo 1000 > " + dir_ + "/serial");
        WriteWholeFile(dir_ + "/ca.cnf", "[ca]\ndefault_ca=d\n[d]\ndatabase=" + dir_ + "/index.txt\nnew_certs_dir=" + dir_ +
                                        "/newcerts\ncertificate=" + dir_ + "/root.pem\nprivate_key=" + dir_ +
                                        "/root.key\nserial=" + dir_ +
                                        "/serial\ndefault_md=sha256\npolicy=p\nunique_subject=no\n"
                                        "[p]\ncommonName=supplied\n[req]\ndistinguished_name=dn\n[dn]\n");
        ASSERT_TRUE(MakeRoot("root", "Test Root CA"));
        g_now = (int64_t)time(nullptr);
        AppCertificateStoreSetTimeSource(&FixedNow);
    }
    void TearDown() override
    {
        AppCertificateStoreSetTimeSource(nullptr);
        AppCertificateStoreSetSystemStoreFile("ROOT", "/etc/ssl/certs/ca-certificates.crt");
        AppCertificateStoreSetSystemStoreFile("CA", nullptr);
        AppCertificateStoreSetProgramFolder(nullptr);
    }

    bool MakeRoot(const std::string& name, const std::string& cn)
    {
        int rc = -1;
        Shell("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 3650 -subj '/CN=" + cn + "' -keyout " + dir_ + "/" +
                name + ".key -out " + dir_ + "/" + name + ".pem",
            &rc);
        return rc == 0;
    }
    // A certificate signed by the root with the given dates (PEM path).
    std::string Sign(const std::string& name, int64_t notBefore, const std::string& notAfter)
    {
        const std::string base = dir_ + "/" + name;
        int rc = -1;
        Shell("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj '/CN=" + name + "' -keyout " + base + ".key -out " + base +
                ".csr && openssl ca -batch -notext -config " + dir_ + "/ca.cnf -startdate " + AsnDate(notBefore) +
                " -enddate " + notAfter + " -in " + base + ".csr -out " + base + ".pem",
            &rc);
        EXPECT_EQ(rc, 0) << name;
        return base + ".pem";
    }

    KemTestTempDir scratch_{"appcertstore"};
    std::string dir_;
};

TEST_F(AppCertificateStoreBundle, PemTextEqualsOpenSsl)
{
    // Common names of several lengths give DER lengths of every remainder modulo 3, so the
    // full last line, "=" and "==" endings all occur.
    std::set<size_t> remainders;
    for (int i = 1; i <= 6; ++i)
    {
        const std::string name = "c" + std::to_string(i);
        const std::string pem = dir_ + "/" + name + "-self.pem";
        Shell("openssl req -x509 -newkey rsa:1024 -nodes -days 30 -subj '/CN=" + std::string((size_t)i, 'x') +
            "' -keyout " + dir_ + "/k.key -out " + pem);
        Shell("openssl x509 -in " + pem + " -outform DER -out " + dir_ + "/c.der");
        const std::string der = ReadWholeFile(dir_ + "/c.der");
        ASSERT_FALSE(der.empty());
        remainders.insert(der.size() % 3);

        FILE* out = fopen((dir_ + "/ours.pem").c_str(), "wb");
        ASSERT_TRUE(AppCertificateStoreWriteBase64(out, (const uint8_t*)der.data(), der.size()));
        fclose(out);
        EXPECT_EQ(ReadWholeFile(dir_ + "/ours.pem"),
                  Shell("openssl x509 -inform DER -in " + dir_ + "/c.der -outform PEM"))
            << "DER length " << der.size();
    }
    EXPECT_EQ(remainders.size(), 3u);
}

TEST_F(AppCertificateStoreBundle, BundleIsBaseThenValidSystemCertificates)
{
    const int64_t day = 86400;
    // The system store: the root, a leaf valid beyond 2262, an expired one, a future one.
    const std::string farFuture = Sign("farfuture", g_now - day, "23000101000000Z");
    const std::string expired = Sign("expired", g_now - 40 * day, AsnDate(g_now - 10 * day));
    const std::string future = Sign("future", g_now + 10 * day, AsnDate(g_now + 400 * day));
    const std::string soon = Sign("soon", g_now - day, AsnDate(g_now + 10 * day + 3600));
    WriteWholeFile(dir_ + "/system.pem", ReadWholeFile(dir_ + "/root.pem") + ReadWholeFile(expired) + ReadWholeFile(farFuture) +
                                        ReadWholeFile(future) + ReadWholeFile(soon));
    ASSERT_TRUE(AppCertificateStoreSetSystemStoreFile("ROOT", (dir_ + "/system.pem").c_str()));

    // The installed base file (an all-users installation): an expired certificate, one
    // made for 10 days after "now" was taken, and no line end after its last line.
    Shell("mkdir -p '" + dir_ + "/prefix/Zivra/Zivra Desktop'");
    Shell("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 10 -subj /CN=tendays -keyout " +
          dir_ + "/tendays.key -out " + dir_ + "/tendays.pem");
    std::string base = ReadWholeFile(expired) + ReadWholeFile(dir_ + "/tendays.pem");
    // "Now" is the moment that certificate began, so it has exactly 10 days left.
    g_now = NotBefore(dir_ + "/tendays.pem");
    ASSERT_GT(g_now, 0);
    base.pop_back();
    WriteWholeFile(dir_ + "/prefix/Zivra/Zivra Desktop/ca-certificates-base.crt", base);
    AppCertificateStoreSetProgramFolder((dir_ + "/prefix").c_str());

    const std::string certFolder = dir_ + "/certs/";
    KemLogCapture log;
    ASSERT_TRUE(AppCertificateStoreInitialize((dir_ + "/log/").c_str(), certFolder.c_str(), ""));
    const std::string bundlePath = certFolder + "ca-certificates.crt";
    EXPECT_STREQ(AppCertificateStoreFilePath, bundlePath.c_str());

    const std::string bundle = ReadWholeFile(bundlePath);
    const std::string expectSystem = Shell("openssl x509 -in " + dir_ + "/root.pem") + Shell("openssl x509 -in " + farFuture) +
                                     Shell("openssl x509 -in " + soon);
    EXPECT_EQ(bundle, base + "\n" + expectSystem);

    // The leaf verifies against the written file; storeutl counts what our reader counts.
    int rc = -1;
    Shell("openssl verify -CAfile " + bundlePath + " " + soon, &rc);
    EXPECT_EQ(rc, 0);
    std::string listing = Shell("openssl storeutl -certs " + bundlePath);
    int storeutl = 0;
    for (size_t at = 0; (at = listing.find("-----BEGIN CERTIFICATE-----", at)) != std::string::npos; ++at)
        ++storeutl;
    EXPECT_EQ(storeutl, 5);
    EXPECT_EQ(AppCertificateStoreFindExpiredCertificates(bundlePath.c_str()), storeutl);

    EXPECT_EQ(log.Containing("Certificate expired is expired.").size(), 2u); // the base file's, read twice
    EXPECT_EQ(log.Containing("Certificate soon expires in 10 day(s)").size(), 2u);
    EXPECT_EQ(log.Containing("Certificate tendays expires in 10 day(s)").size(), 2u);
    EXPECT_TRUE(log.Containing("Certificate farfuture").empty());
    EXPECT_TRUE(log.Containing("Certificate Test Root CA").empty());
}

TEST_F(AppCertificateStoreBundle, WithoutBaseFileOrFolderTheBundleStillComesOut)
{
    ASSERT_TRUE(AppCertificateStoreSetSystemStoreFile("ROOT", (dir_ + "/root.pem").c_str()));
    ASSERT_TRUE(AppCertificateStoreSetSystemStoreFile("CA", (dir_ + "/missing.pem").c_str()));
    // A per-user installation ("/User/" in the log folder, in any letter case: the desktop's
    // data folder ends in "user/") looks for the base file in the local data folder.
    setenv("XDG_DATA_HOME", (dir_ + "/data").c_str(), 1);
    KemLogCapture log;
    ASSERT_TRUE(AppCertificateStoreInitialize((dir_ + "/Zivra/Data/user/").c_str(), "", nullptr));
    const std::string bundlePath = dir_ + "/data/Zivra/Data/ca-certificates.crt";
    EXPECT_STREQ(AppCertificateStoreFilePath, bundlePath.c_str());
    EXPECT_EQ(ReadWholeFile(bundlePath), Shell("openssl x509 -in " + dir_ + "/root.pem"));
    EXPECT_EQ(log.Containing("trusted certificate store base file path is " + dir_ +
                             "/data/Zivra/Zivra Desktop/ca-certificates-base.crt")
                  .size(),
              1u);
    EXPECT_EQ(log.Containing("CertificateFileOperation() returned error!").size(), 1u);
    EXPECT_EQ(log.Containing("unable to open system store \"CA\"").size(), 1u);

    // A certificate folder that cannot be made sends the bundle to the log folder; a
    // bundle that cannot be opened is the one failure reported.
    WriteWholeFile(dir_ + "/file", "x");
    ASSERT_FALSE(AppCertificateStoreInitialize((dir_ + "/nolog/").c_str(), (dir_ + "/file/sub/").c_str(), ""));
    EXPECT_EQ(std::string(AppCertificateStoreFilePath), dir_ + "/nolog/ca-certificates.crt");
    EXPECT_EQ(log.Containing("Creation of directory " + dir_ + "/file/sub/").size(), 1u);
    EXPECT_EQ(log.Containing("fopen() returned error").size(), 1u);
    unsetenv("XDG_DATA_HOME");
}

struct Collected
{
    std::vector<std::string> blocks;
};

void Collect(void* context, const uint8_t* der, size_t length)
{
    static_cast<Collected*>(context)->blocks.emplace_back((const char*)der, length);
}

TEST(AppCertificateStoreReader, BlocksAndBodies)
{
    const struct
    {
        const char* text;
        size_t found;
        std::vector<std::string> blocks;
    } cases[] = {
        {"", 0, {}},
        {"junk -----BEGIN CERTIFICATE-----\nQUJD\nREVG\n-----END CERTIFICATE-----\n", 1, {"ABCDEF"}},
        {"-----BEGIN CERTIFICATE-----\r\nQUJD\r\n-----END CERTIFICATE-----\r\n"
         "-----BEGIN CERTIFICATE-----\nQUI=\n-----END CERTIFICATE-----",
         2,
         {"ABC", "AB"}},
        // Decoding stops at the first character outside the alphabet; no end takes the rest.
        {"-----BEGIN CERTIFICATE-----\nQUJDRE*VG\nQUJD", 1, {"ABCD"}},
        {"-----BEGIN CERTIFICATE-----\nQUJDR", 1, {"ABC"}},
        {"-----BEGIN CERTIFICATE-----", 1, {}},
        {"-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n", 1, {}},
    };
    for (const auto& c : cases)
    {
        Collected got;
        EXPECT_EQ(AppCertificateStoreParseBundle(c.text, strlen(c.text), &Collect, &got), c.found) << c.text;
        EXPECT_EQ(got.blocks, c.blocks) << c.text;
    }
}

TEST(AppCertificateStoreReader, MissingEmptyAndForeignFiles)
{
    char path[] = "/tmp/appcertreadXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    const struct
    {
        const char* content; // null: no file
        int certificates;
        const char* warning;
    } cases[] = {
        {nullptr, -1, "Can not open file with certificates."},
        {"", 0, "File with certificates is empty."},
        {"no blocks here\n", 0, "File with certificates is empty."},
        // A block that is not a certificate is skipped without a word.
        {"-----BEGIN CERTIFICATE-----\nQUJDREVG\n-----END CERTIFICATE-----\n", 0, nullptr},
    };
    for (const auto& c : cases)
    {
        unlink(path);
        if (c.content)
            WriteWholeFile(path, c.content);
        KemLogCapture log;
        EXPECT_EQ(AppCertificateStoreFindExpiredCertificates(path), c.certificates);
        if (c.warning)
        {
            EXPECT_EQ(log.Containing(c.warning).size(), 1u) << c.warning;
        }
        else
        {
            EXPECT_EQ(log.Lines().size(), 1u); // "Read certificates from file." only
        }
    }
    unlink(path);
}

} // namespace
