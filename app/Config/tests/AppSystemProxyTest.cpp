/*
 * Checks how the system's web proxy settings are read, split and merged into the application's
 * configuration. Most tests feed a settings record through the in-memory backend. The last one
 * uses the system backend in forked children, each with its own environment, and compares a
 * one-line summary of the values. The backend is process-wide, so the fixture selects it before
 * each test and restores it afterwards.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <sys/stat.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Os/testing/KemLogCapture.h"
#include "app/Config/AppSystemProxy.h"
#include "webproxy/PlatformSystemProxy.h"
#include "webproxy/PlatformWebProxy.h"
#include "AppConfigurationTestSupport.h"
#include "tests/peers/KemPeerProcess.h"

using kem_test::KemLogCapture;
using namespace app_config_test;

namespace
{

// Puts a stored value together from its bytes, lowest first: 18 00 00 00 gives 0x18. A value that
// is not four bytes long gives 0xDEADBEEF, so that a missing one fails the comparison instead of
// reading as 0.
uint32_t Dword(const char* path, const char* name)
{
    const std::vector<uint8_t> b = Raw(path, name);
    return b.size() == 4 ? (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24
                         : 0xDEADBEEF;
}

PlatformSystemProxySettings Settings(const char* server, const char* script, const std::string& bypass, uint8_t flags)
{
    PlatformSystemProxySettings s;
    memset(&s, 0, sizeof(s));
    KemCStrLCopy(s.proxyServer, server, sizeof(s.proxyServer));
    KemCStrLCopy(s.autoConfigUrl, script, sizeof(s.autoConfigUrl));
    KemCStrLCopy(s.proxyOverride, bypass.c_str(), sizeof(s.proxyOverride));
    s.flags = flags;
    return s;
}

std::string Address()
{
    char b[300];
    SystemWebProxyAddress(b, sizeof(b));
    return b;
}

std::string Port()
{
    char b[300];
    SystemWebProxyPort(b, sizeof(b));
    return b;
}

class AppSystemProxyTest : public ConfigurationTest
{
protected:
    void SetUp() override
    {
        ConfigurationTest::SetUp();
        PlatformWebProxySetBackend(PlatformWebProxyBackendMemory);
    }
    void TearDown() override
    {
        // The record is dropped while the memory backend is still selected, so no later test finds
        // it there.
        PlatformSystemProxyMemorySet(nullptr);
        PlatformWebProxySetBackend(PlatformWebProxyBackendSystem);
        ConfigurationTest::TearDown();
    }
};

TEST_F(AppSystemProxyTest, FixedServerSplitsIntoAddressAndPort)
{
    struct Case
    {
        const char* server;
        const char* address;
        // In a list by protocol the http entry wins wherever it stands. A plain server without a
        // colon has an empty port.
        const char* port;
    } cases[] = {
        {"p1:8080", "p1", "8080"},
        {"http=p1:3128;https=p2:443", "p1", "3128"},
        {"https=p2:443;http=p1:3128", "p1", "3128"},
        {"p1", "p1", ""},
        {"", "", ""},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.server);
        const PlatformSystemProxySettings s = Settings(k.server, "", "", 1);
        PlatformSystemProxyMemorySet(&s);
        EXPECT_EQ(Address(), k.address);
        EXPECT_EQ(Port(), k.port);
    }
}

TEST_F(AppSystemProxyTest, FlagsMergeIntoProxySettingsAndListsAreBounded)
{
    AppConfiguration c;
    ASSERT_NE(AppConfigurationConstruct(&c, "", alloc_.get()), nullptr);
    PlatformSystemProxySettings s = Settings("", "http://wpad/proxy.pac", "a;b", 0x0B);
    PlatformSystemProxyMemorySet(&s);
    // The returned word has bits that are not stored: 0x158 less the 0x18 found in the registry
    // leaves 0x140. The call comes first because the stored value is checked as its result.
    EXPECT_EQ(AppConfigurationGetProxySettings(&c), 0x158u);
    EXPECT_EQ(Dword(kCurrent, "Proxy Settings"), 0x18u);
    char buffer[4096];
    EXPECT_EQ(AppConfigurationGetSystemWebProxyScriptUrl(&c, buffer, sizeof(buffer)), 21u);
    EXPECT_STREQ(buffer, "http://wpad/proxy.pac");
    EXPECT_TRUE(GetSystemWebProxyExceptionList(buffer, sizeof(buffer)));
    EXPECT_STREQ(buffer, "a;b");
    // Both texts sit just past a limit: 2047 characters and the NUL make 2048 bytes, and 255
    // characters and the NUL make 256. The 4096-byte buffer has room for either, so the refusal
    // comes from the functions' own bounds.
    s = Settings("", std::string(255, 'u').c_str(), std::string(2047, 'x'), 1);
    PlatformSystemProxyMemorySet(&s);
    KemLogCapture log("all@App");
    EXPECT_FALSE(GetSystemWebProxyExceptionList(buffer, sizeof(buffer)));
    EXPECT_EQ(log.Count("ProxyOverride data size too big = 2048 bytes"), 1u);
    EXPECT_EQ(SystemWebProxyConfigScriptUrl(buffer, sizeof(buffer)), 0u);
    AppConfigurationDestruct(&c);
}

using AppSystemProxyThreads = AppSystemProxyTest;

TEST_F(AppSystemProxyThreads, ReadersAtOnceEachGetWholeTexts)
{
    const PlatformSystemProxySettings s = Settings("http=proxy.example:3128", "", "", 3);
    PlatformSystemProxyMemorySet(&s);
    std::vector<std::thread> threads;
    std::atomic<int> bad{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            // Mismatches are counted in an atomic and checked once after the joins, so 1600 rounds
            // give one result instead of a failure for each.
            for (int i = 0; i < 200; ++i)
                if (Address() != "proxy.example" || Port() != "3128")
                    ++bad;
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(bad.load(), 0);
}

// Runs fn in a child process with the environment given (the desktop settings are read
// once per process) and returns what it printed.
template <typename F> std::string InChild(const std::vector<std::pair<const char*, std::string>>& env, F fn)
{
    std::string out;
    const int status = KemPeerRunForked(
        [&](std::string* printed) {
            // Set in the child only, before fn first reads the desktop settings; the test process
            // keeps its own environment.
            for (const auto& e : env)
                setenv(e.first, e.second.c_str(), 1);
            *printed = fn();
            return 0;
        },
        &out);
    EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return out;
}

// Gives address, port, script URL, exception list and connection bits, joined by '|'. The system
// backend has to be selected here because the forked child inherits the fixture's memory backend.
// The list starts empty, so a failed read shows as no exceptions.
std::string Describe()
{
    PlatformWebProxySetBackend(PlatformWebProxyBackendSystem);
    char list[2048] = "";
    GetSystemWebProxyExceptionList(list, sizeof(list));
    char url[300];
    SystemWebProxyConfigScriptUrl(url, sizeof(url));
    uint32_t bits = 0;
    SystemReadDefaultConnectionSettings(&bits);
    return Address() + "|" + Port() + "|" + url + "|" + list + "|" + std::to_string(bits);
}

TEST_F(AppSystemProxyTest, DesktopSettingsOrTheEnvironmentGiveTheSystemValues)
{
    const std::string home = folder_ + "/desktop";
    mkdir(home.c_str(), 0700);
    // Without desktop settings of its own, the environment.
    EXPECT_EQ(InChild({{"GSETTINGS_BACKEND", "memory"},
                       {"http_proxy", "http://user:pw@envproxy:3128/"},
                       {"https_proxy", "http://secure:443"},
                       {"no_proxy", "localhost,.example"}},
                      Describe),
              "envproxy|3128||localhost;.example|256");
    // GNOME's settings written by the gsettings tool into a keyfile of a private folder.
    const std::string set = "XDG_CONFIG_HOME='" + home + "' GSETTINGS_BACKEND=keyfile gsettings set org.gnome.system.proxy";
    CommandOutput(set + " mode manual");
    CommandOutput(set + ".http host desk.example");
    CommandOutput(set + ".http port 8080");
    CommandOutput(set + " ignore-hosts \"['localhost', '10.0.0.0/8']\"");
    // http_proxy stays set here to show that stored desktop settings win over the environment.
    const std::vector<std::pair<const char*, std::string>> keyfile = {
        {"GSETTINGS_BACKEND", "keyfile"}, {"XDG_CONFIG_HOME", home}, {"http_proxy", "http://envproxy:1/"}};
    EXPECT_EQ(InChild(keyfile, Describe), "desk.example|8080||localhost;10.0.0.0/8|256");
    CommandOutput(set + " mode auto");
    CommandOutput(set + " autoconfig-url http://pac.example/p.pac");
    // The manual host and port are still in the keyfile, but in auto mode only the script URL is
    // reported.
    EXPECT_EQ(InChild(keyfile, Describe), "||http://pac.example/p.pac||128");
}

} // namespace
