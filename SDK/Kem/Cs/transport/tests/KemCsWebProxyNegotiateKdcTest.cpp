// The web proxy's Negotiate session against real Kerberos: the test starts a KDC (krb5kdc)
// of a throw-away realm on loopback, gets the user a ticket-granting ticket with kinit, and
// plays the proxy's side itself with GSSAPI and the proxy service's keytab. The session's
// first token must be accepted by the proxy as the user's, and the proxy's answer must
// complete the session (mutual authentication). Skipped, saying why, where the Kerberos
// programs are missing or the KDC cannot be started.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <gssapi/gssapi.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Os/KemString.h"
#include "Os/testing/KemTestAllocator.h"
#include "Os/testing/KemTestFiles.h"
#include "Os/testing/KemTestWait.h"
#include "Cs/transport/KemCsWebProxy.h"
#include "Cs/transport/KemCsWebProxyNegotiate.h"
#include "platform/negotiate/PlatformNegotiate.h"
#include "tests/peers/KemPeerProcess.h"

namespace
{

const char kRealm[] = "KEM.TEST";
const char kProxyHost[] = "proxy.kem.test";

std::string Which(const char* program)
{
    for (const char* dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"})
    {
        const std::string path = std::string(dir) + "/" + program;
        if (access(path.c_str(), X_OK) == 0)
            return path;
    }
    return "";
}

// A loopback port nothing listens on right now, for TCP and UDP alike.
uint16_t FreePort()
{
    for (int attempt = 0; attempt < 20; ++attempt)
    {
        int tcp = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        uint16_t port = 0;
        if (bind(tcp, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            getsockname(tcp, reinterpret_cast<sockaddr*>(&a), &length) == 0)
        {
            int udp = socket(AF_INET, SOCK_DGRAM, 0);
            if (bind(udp, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
                port = ntohs(a.sin_port);
            close(udp);
        }
        close(tcp);
        if (port)
            return port;
    }
    return 0;
}

bool Accepts(uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// How the realm's programs run: no input, their output and errors added to log.
KemPeerProcessOptions LogTo(const std::string& log)
{
    KemPeerProcessOptions options;
    options.input = "/dev/null";
    options.output = log;
    options.errorsToOutput = true;
    options.append = true;
    return options;
}

// Runs a program to its end with its output in log; true when it exits with 0.
bool Run(const std::vector<std::string>& argv, const std::string& log)
{
    KemPeerProcess program;
    return program.Start(argv[0], {argv.begin() + 1, argv.end()}, LogTo(log)) && program.WaitSucceeded();
}

// A throw-away realm: its database, a KDC serving it on a free loopback port, the user's
// ticket-granting ticket in a cache of its own and the proxy service's keytab. Everything
// lives in a temporary folder; the environment points Kerberos at it while it exists.
class TestRealm
{
public:
    ~TestRealm() { Stop(); }

    // "" when the realm runs, else why it cannot.
    std::string Start()
    {
        const std::string kdc = Which("krb5kdc"), util = Which("kdb5_util"), admin = Which("kadmin.local"),
                          kinit = Which("kinit");
        if (kdc.empty() || util.empty() || admin.empty() || kinit.empty())
            return "krb5kdc, kdb5_util, kadmin.local or kinit is not installed";
        folder_ = std::make_unique<KemTestTempDir>("kemkdc");
        if (!folder_->Ok())
            return "no temporary folder";
        dir_ = folder_->path;
        const uint16_t port = FreePort();
        if (!port)
            return "no free loopback port";
        port_ = port;
        const std::string p = std::to_string(port);
        std::ofstream(dir_ + "/krb5.conf") << "[libdefaults]\n default_realm = " << kRealm
                                           << "\n dns_lookup_kdc = false\n dns_lookup_realm = false\n"
                                              " dns_canonicalize_hostname = false\n rdns = false\n"
                                              " udp_preference_limit = 1\n"
                                              "[realms]\n "
                                           << kRealm << " = {\n  kdc = 127.0.0.1:" << p
                                           << "\n }\n[domain_realm]\n kem.test = " << kRealm << "\n .kem.test = "
                                           << kRealm << "\n";
        std::ofstream(dir_ + "/kdc.conf") << "[kdcdefaults]\n kdc_ports = " << p << "\n kdc_tcp_ports = " << p
                                          << "\n[realms]\n " << kRealm << " = {\n  database_name = " << dir_
                                          << "/principal\n  key_stash_file = " << dir_ << "/stash\n  acl_file = "
                                          << dir_ << "/kadm5.acl\n }\n[logging]\n kdc = FILE:" << dir_
                                          << "/kdc.log\n";
        std::ofstream(dir_ + "/kadm5.acl") << "";
        setenv("KRB5_CONFIG", (dir_ + "/krb5.conf").c_str(), 1);
        setenv("KRB5_KDC_PROFILE", (dir_ + "/kdc.conf").c_str(), 1);
        setenv("KRB5CCNAME", ("FILE:" + dir_ + "/ccache").c_str(), 1);
        setenv("KRB5_KTNAME", ("FILE:" + dir_ + "/http.keytab").c_str(), 1);
        environment_ = true;
        const std::string log = dir_ + "/setup.log";
        const std::string service = std::string("HTTP/") + kProxyHost + "@" + kRealm;
        if (!Run({util, "-r", kRealm, "-P", "master-secret", "create", "-s"}, log) ||
            !Run({admin, "-r", kRealm, "-q", std::string("addprinc -randkey user@") + kRealm}, log) ||
            !Run({admin, "-r", kRealm, "-q", "ktadd -k " + dir_ + "/user.keytab user@" + kRealm}, log) ||
            !Run({admin, "-r", kRealm, "-q", "addprinc -randkey " + service}, log) ||
            !Run({admin, "-r", kRealm, "-q", "ktadd -k " + dir_ + "/http.keytab " + service}, log))
            return "the realm's database could not be made (" + log + ")";
        if (!kdc_.Start(kdc, {"-n", "-r", kRealm}, LogTo(log)))
            return "krb5kdc could not be started";
        KemTestWaitUntil([&] { return !kdc_.Running() || Accepts(port_); }, kKemTestWaitLimit,
                         std::chrono::milliseconds(10));
        if (!kdc_.Running() || !Accepts(port_))
            return "krb5kdc did not come up on 127.0.0.1:" + p + " (" + log + ")";
        if (!Run({kinit, "-k", "-t", dir_ + "/user.keytab", std::string("user@") + kRealm}, log))
            return "kinit could not get the user a ticket (" + log + ")";
        return "";
    }

    void Stop()
    {
        kdc_.Terminate();
        if (environment_)
        {
            for (const char* name : {"KRB5_CONFIG", "KRB5_KDC_PROFILE", "KRB5CCNAME", "KRB5_KTNAME"})
                unsetenv(name);
            environment_ = false;
        }
        folder_.reset();
        dir_.clear();
    }

private:
    std::unique_ptr<KemTestTempDir> folder_;
    std::string dir_;
    uint16_t port_ = 0;
    KemPeerProcess kdc_;
    bool environment_ = false;
};

// The proxy's side of the exchange: accepts tokens with the service's keytab.
class Acceptor
{
public:
    ~Acceptor()
    {
        OM_uint32 minor;
        if (context_ != GSS_C_NO_CONTEXT)
            gss_delete_sec_context(&minor, &context_, GSS_C_NO_BUFFER);
        if (client_ != GSS_C_NO_NAME)
            gss_release_name(&minor, &client_);
    }
    // One step: the client's token in, the answer out; the major status.
    OM_uint32 Accept(const std::string& token, std::string* answer)
    {
        OM_uint32 minor = 0;
        gss_buffer_desc in = {token.size(), const_cast<char*>(token.data())};
        gss_buffer_desc out = {0, nullptr};
        if (client_ != GSS_C_NO_NAME)
            gss_release_name(&minor, &client_);
        const OM_uint32 major = gss_accept_sec_context(&minor, &context_, GSS_C_NO_CREDENTIAL, &in,
                                                       GSS_C_NO_CHANNEL_BINDINGS, &client_, nullptr, &out, nullptr,
                                                       nullptr, nullptr);
        answer->assign(static_cast<const char*>(out.value), out.length);
        gss_release_buffer(&minor, &out);
        return major;
    }
    // The authenticated client's name.
    std::string Client()
    {
        OM_uint32 minor;
        gss_buffer_desc text = {0, nullptr};
        if (client_ == GSS_C_NO_NAME || GSS_ERROR(gss_display_name(&minor, client_, &text, nullptr)))
            return "";
        std::string name(static_cast<const char*>(text.value), text.length);
        gss_release_buffer(&minor, &text);
        return name;
    }

private:
    gss_ctx_id_t context_ = GSS_C_NO_CONTEXT;
    gss_name_t client_ = GSS_C_NO_NAME;
};

TEST(KemCsWebProxyNegotiateKdc, SessionAuthenticatesTheUserToTheProxyAndCompletes)
{
    PlatformNegotiateSetBackend(nullptr);
    if (!KemCsWebProxyNegotiateIsAvailable())
        GTEST_SKIP() << "no SPNEGO mechanism in this GSSAPI";
    TestRealm realm;
    const std::string why = realm.Start();
    if (!why.empty())
        GTEST_SKIP() << "no test realm: " << why;
    ASSERT_TRUE(KemCsWebProxyInitialize());
    KemTestAllocator alloc;
    KemString address;
    KemStringConstructCStr(&address, (std::string(kProxyHost) + ":3128").c_str(), alloc.get());
    KemCsWebProxyNegotiateSession session;
    ASSERT_TRUE(KemCsWebProxyNegotiateSessionConstruct(&session, &address, alloc.get()));

    // The first token goes to the proxy unasked, as the answer to its bare "Negotiate".
    KemString token;
    uint8_t complete = 1;
    ASSERT_TRUE(KemCsWebProxyNegotiateSessionConstructToken(&session, &token, nullptr, &complete));
    const std::string first(KemStringGetCStr(&token), KemStringGetLength(&token));
    KemStringDestruct(&token);
    EXPECT_EQ(complete, 0) << "mutual authentication waits for the proxy's answer";

    Acceptor proxy;
    std::string answer;
    const OM_uint32 major = proxy.Accept(first, &answer);
    ASSERT_EQ(major, (OM_uint32)GSS_S_COMPLETE) << "the proxy refused the session's token";
    EXPECT_EQ(proxy.Client(), std::string("user@") + kRealm);
    ASSERT_FALSE(answer.empty());

    // The proxy's answer (its mutual-authentication token) completes the session.
    KemString challenge;
    KemStringConstructCStrLen(&challenge, answer.data(), (uint32_t)answer.size(), alloc.get());
    ASSERT_TRUE(KemCsWebProxyNegotiateSessionConstructToken(&session, &token, &challenge, &complete));
    EXPECT_EQ(complete, 1);
    KemStringDestruct(&token);
    KemStringDestruct(&challenge);

    KemCsWebProxyNegotiateSessionDestruct(&session);
    KemStringDestruct(&address);
    KemCsWebProxyUninitialize();
    EXPECT_EQ(alloc.LiveBlocks(), 0u);
    EXPECT_EQ(alloc.BadFrees(), 0u);
}

} // namespace
