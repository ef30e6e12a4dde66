// The media framework object's transports and addresses: the valid local addresses over the
// netif memory back end and, once, in a network namespace of dummy interfaces compared with
// `ip -j addr`; the signalling and media stacks registered in place of the default transports
// and put back; the signalling stack through a real squid with Basic authentication and
// openssl s_server behind it with a test CA (right host passes, wrong host is refused unless
// "Account Without Certificate" is set).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "Cs/transport/KemCsConnMgr.h"
#include "Os/testing/KemLogCapture.h"
#include "SDK/Kem/Cs/transport/tests/KemCsTlsTestSupport.h"
#include "SDK/Kem/Cs/transport/tests/KemCsWebProxyTestSupport.h"
#include "Transport/KemTransportManager.h"
#include "Transport/KemTransportManagerDefaultLoop.h"
#include "Transport/testing/KemTransportTestPeer.h"
#include "Transport/testing/KemTransportTestSupport.h"
#include "app/AppLogic/AppLogic.h"
#include "app/AppLogic/tests/AppLogicDevicesTesting.h"
#include "app/AppLogic/AppLogicMediaInternal.h"
#include "app/CertificateStore/AppCertificateStore.h"
#include "app/Config/tests/AppConfigurationTestSupport.h"
#include "app/Config/AppConfigurationProtected.h"
#include "app/Wpad/AppWpad.h"
#include "netif/PlatformNetif.h"
#include "ZivraClientEvents.h"

namespace
{

using app_devices_test::Joined;
using app_devices_test::OutRecorder;

// The logic over a fresh configuration, without its event thread.
class AppLogicMediaTest : public app_config_test::ConfigurationTest
{
protected:
    // The ASSERT leaves this function at once when construction fails, so configBuilt_ stays false
    // and TearDown does not destruct a configuration that was never built.
    void SetUp() override
    {
        ConfigurationTest::SetUp();
        ASSERT_NE(AppConfigurationConstruct(&config_, "", alloc_.get()), nullptr);
        configBuilt_ = true;
    }
    void TearDown() override
    {
        // The logic goes first because Build stores a pointer to config_ in it; destructing the
        // configuration earlier would leave that pointer dangling while the logic shuts down.
        if (logicBuilt_)
            AppLogicDestruct(&logic_);
        if (configBuilt_)
            AppConfigurationDestruct(&config_);
        // The back end is chosen for the whole process and not for one logic, so it is put back
        // here even for tests that never changed it. Otherwise a later test would read the memory
        // adapters of an earlier one.
        PlatformNetifSetBackend(PlatformNetifBackendSystem);
        ConfigurationTest::TearDown();
    }
    // Kept apart from SetUp so that a test can pick the netif back end and install adapters first:
    // constructing the logic already takes the first reading of the addresses, against which later
    // refreshes are compared.
    void Build()
    {
        ASSERT_NE(AppLogicConstruct(&logic_, &OutRecorder::Callback, &out_, 0, nullptr, alloc_.get()), nullptr);
        logicBuilt_ = true;
        // A borrowed pointer: the fixture keeps ownership of config_, and the tests go on changing
        // settings through config_ after this point.
        logic_.account.configuration = &config_;
    }
    // Asks the logic for its current address list and turns each record into text by itself. The
    // result keeps the order of the list, so comparing it with an expected vector checks order,
    // count and content together.
    std::vector<std::string> Valid()
    {
        AppLogicSocketAddress list[APP_LOGIC_MAX_VALID_ADDRESSES];
        uint32_t count = 0;
        LogicGetAllValidNetworkInferfaceAddresses(&count, &logic_, list);
        std::vector<std::string> out;
        for (uint32_t i = 0; i < count; ++i)
            out.push_back(AppLogicValidAddressesText(&list[i], 1));
        return out;
    }

    AppConfiguration config_{};
    AppLogic logic_{};
    OutRecorder out_;
    bool configBuilt_ = false, logicBuilt_ = false;
};

PlatformNetifAddress V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    PlatformNetifAddress x{};
    x.family = PLATFORM_NETIF_FAMILY_INET;
    x.bytes[0] = a, x.bytes[1] = b, x.bytes[2] = c, x.bytes[3] = d;
    x.preferred = 1;
    return x;
}

// The text has to be a plain IPv6 literal without a "%" suffix, which inet_pton does not accept;
// the scope of a link-local address is passed separately, as in V6("fe80::1", 2).
PlatformNetifAddress V6(const char* text, uint32_t scope = 0)
{
    PlatformNetifAddress x{};
    x.family = PLATFORM_NETIF_FAMILY_INET6;
    inet_pton(AF_INET6, text, x.bytes);
    x.scopeId = scope;
    x.preferred = 1;
    return x;
}

// Adapters with their addresses (the records point into addresses).
struct Adapters
{
    std::vector<PlatformNetifAdapter> list;
    // Parallel to list: entry i holds the addresses of adapter i, which is why Add appends to
    // both.
    std::vector<std::vector<PlatformNetifAddress>> addresses;
    void Add(const char* name, uint32_t type, bool up, std::vector<PlatformNetifAddress> a)
    {
        PlatformNetifAdapter adapter{};
        snprintf(adapter.name, sizeof(adapter.name), "%s", name);
        // Taken before the push, so the first adapter gets index 1 and the second 2. Interface
        // indexes start at 1; 0 means no interface.
        adapter.index = (uint32_t)list.size() + 1;
        adapter.ifType = type;
        adapter.operational = up;
        list.push_back(adapter);
        addresses.push_back(std::move(a));
    }
    // The address pointers are filled in only here, once the vectors have stopped growing; after a
    // further Add, Install has to run again. The records point into this object, so the tests keep
    // it alive while addresses are read.
    bool Install()
    {
        for (size_t i = 0; i < list.size(); ++i)
        {
            list[i].addresses.count = (uint32_t)addresses[i].size();
            list[i].addresses.addresses = addresses[i].data();
        }
        return PlatformNetifMemorySetAdapters(list.data(), (uint32_t)list.size());
    }
};

TEST_F(AppLogicMediaTest, ValidAddressesLeaveOutLoopbackLinkLocalAndInactiveAndPutWirelessLast)
{
    // The memory back end is in place and empty before Build, so the logic never sees the
    // interfaces of the machine that runs the test.
    PlatformNetifSetBackend(PlatformNetifBackendMemory);
    PlatformNetifMemoryReset();
    struct Case
    {
        const char* name;
        std::function<void(Adapters&)> fill;
        const char* chosen; // the interface IN 1504 named
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"loopback, link-local and inactive left out",
         [](Adapters& a) {
             a.Add("lo", PLATFORM_NETIF_IFTYPE_LOOPBACK, true, {V4(127, 0, 0, 1), V6("::1")});
             // The link-local range is fe80::/10, so it ends at febf and not at fe80: febf::9
             // shares the first ten bits with fe80::1. A check of the first 16 bits alone would
             // let it through and fail this case.
             a.Add("eth0", PLATFORM_NETIF_IFTYPE_ETHERNET, true,
                   {V6("fe80::1", 2), V4(10, 0, 0, 5), V6("2001:db8::5"), V6("febf::9", 2)});
             a.Add("eth1", PLATFORM_NETIF_IFTYPE_ETHERNET, false, {V4(10, 1, 0, 5)});
             // A tunnel counts as usable: its address is expected after those of eth0, in the
             // order the adapters were added.
             a.Add("tun0", PLATFORM_NETIF_IFTYPE_TUNNEL, true, {V4(172, 16, 0, 1)});
         },
         nullptr,
         {"10.0.0.5", "2001:db8::5", "172.16.0.1"}},
        {"wireless after the wired ones",
         [](Adapters& a) {
             // The wireless adapter is added first on purpose. Its last place in the result can
             // then come only from the sorting, not from the order of the adapters.
             a.Add("wlan0", PLATFORM_NETIF_IFTYPE_WIRELESS, true, {V4(192, 168, 1, 7)});
             a.Add("eth0", PLATFORM_NETIF_IFTYPE_ETHERNET, true, {V4(10, 0, 0, 5)});
             a.Add("eth1", PLATFORM_NETIF_IFTYPE_ETHERNET, true, {V4(10, 0, 1, 5)});
         },
         nullptr,
         {"10.0.0.5", "10.0.1.5", "192.168.1.7"}},
        {"17 wired interfaces: the first 16, the wireless one dropped",
         [](Adapters& a) {
             a.Add("wlan0", PLATFORM_NETIF_IFTYPE_WIRELESS, true, {V4(192, 168, 1, 7)});
             for (uint8_t i = 0; i < 17; ++i)
                 a.Add(("eth" + std::to_string(i)).c_str(), PLATFORM_NETIF_IFTYPE_ETHERNET, true, {V4(10, 0, i, 1)});
         },
         nullptr,
         [] {
             std::vector<std::string> v;
             for (int i = 0; i < 16; ++i)
                 v.push_back("10.0." + std::to_string(i) + ".1");
             return v;
         }()},
        {"15 wired: the wireless one takes the last place",
         [](Adapters& a) {
             a.Add("wlan0", PLATFORM_NETIF_IFTYPE_WIRELESS, true, {V4(192, 168, 1, 7), V4(192, 168, 2, 7)});
             for (uint8_t i = 0; i < 15; ++i)
                 a.Add(("eth" + std::to_string(i)).c_str(), PLATFORM_NETIF_IFTYPE_ETHERNET, true, {V4(10, 0, i, 1)});
         },
         nullptr,
         [] {
             std::vector<std::string> v;
             for (int i = 0; i < 15; ++i)
                 v.push_back("10.0." + std::to_string(i) + ".1");
             v.push_back("192.168.1.7");
             return v;
         }()},
        {"the chosen interface only",
         [](Adapters& a) {
             a.Add("eth0", PLATFORM_NETIF_IFTYPE_ETHERNET, true, {V4(10, 0, 0, 5)});
             a.Add("eth1", PLATFORM_NETIF_IFTYPE_ETHERNET, true, {V4(10, 0, 1, 5)});
         },
         "eth1",
         {"10.0.1.5"}},
        {"nothing valid", [](Adapters& a) { a.Add("lo", PLATFORM_NETIF_IFTYPE_LOOPBACK, true, {V4(127, 0, 0, 1)}); },
         nullptr,
         {}},
    };
    Build();
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        Adapters a;
        k.fill(a);
        ASSERT_TRUE(a.Install());
        // One logic serves all the cases, so the choice is written each time. The empty string
        // takes back the choice of the case before; without it "eth1" would still be in force in
        // the case that follows.
        snprintf(logic_.networkInterface, sizeof(logic_.networkInterface), "%s", k.chosen ? k.chosen : "");
        EXPECT_EQ(Valid(), k.expected);
    }
}

TEST_F(AppLogicMediaTest, RefreshReportsAChangedListOnce)
{
    PlatformNetifSetBackend(PlatformNetifBackendMemory);
    PlatformNetifMemoryReset();
    Adapters a;
    a.Add("eth0", PLATFORM_NETIF_IFTYPE_ETHERNET, true, {V4(10, 0, 0, 5)});
    ASSERT_TRUE(a.Install());
    Build(); // the first reading is no change to report
    EXPECT_TRUE(out_.Records(ZIVRA_CLIENT_OUT_EVENT_NETWORK_ADDRESSES_CHANGED).empty());
    // Nothing was installed since Build, so the fresh reading equals the stored one and the call
    // returns false.
    EXPECT_FALSE(RefreshStoredValidIpAddress(&logic_));

    Adapters b;
    b.Add("eth0", PLATFORM_NETIF_IFTYPE_ETHERNET, true, {V4(10, 0, 0, 6)});
    b.Add("eth1", PLATFORM_NETIF_IFTYPE_ETHERNET, true, {V4(10, 0, 1, 6)});
    ASSERT_TRUE(b.Install());
    // A refresh that finds a difference does three things checked here: it returns true, sets
    // networkInterfacesChanged and sends one event.
    EXPECT_TRUE(RefreshStoredValidIpAddress(&logic_));
    EXPECT_TRUE(logic_.media.networkInterfacesChanged.load());
    auto reports = out_.Records(ZIVRA_CLIENT_OUT_EVENT_NETWORK_ADDRESSES_CHANGED);
    ASSERT_EQ(reports.size(), 1u);
    ASSERT_EQ(reports[0].size(), 4u);
    uint32_t count = 0;
    // The record is just a 32-bit count, 2 for eth0 and eth1, without the addresses themselves. It
    // is copied out because a byte buffer need not be aligned for a uint32_t.
    memcpy(&count, reports[0].data(), 4);
    EXPECT_EQ(count, 2u);
    // The refresh before this one also stored the new list, so the same adapters are no longer a
    // change and the number of reports stays at 1.
    EXPECT_FALSE(RefreshStoredValidIpAddress(&logic_));
    EXPECT_EQ(out_.Records(ZIVRA_CLIENT_OUT_EVENT_NETWORK_ADDRESSES_CHANGED).size(), 1u);

    // The same count with another address is a change too.
    Adapters c;
    c.Add("eth0", PLATFORM_NETIF_IFTYPE_ETHERNET, true, {V4(10, 0, 0, 6)});
    c.Add("eth1", PLATFORM_NETIF_IFTYPE_ETHERNET, true, {V4(10, 0, 1, 7)});
    ASSERT_TRUE(c.Install());
    EXPECT_TRUE(RefreshStoredValidIpAddress(&logic_));
}

// Moderation of one participant: only the speaker commands reach the portal; the others, and
// unknown commands of either kind, are answered 1001 at once.
TEST_F(AppLogicMediaTest, ModerationCommandsWithoutARequestAreAnswered1001)
{
    Build();
    // Commands 1 to 7 are known ones that have no request to the portal, 0 and 10 are unknown
    // ones. 8 and 9 are not in the list because the test covers only what is answered at once.
    for (uint32_t command : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 0u, 10u})
    {
        SCOPED_TRACE(command);
        ZivraClientInEventConferenceControlParticipant r{};
        // The id differs in each round, 41 for command 1 and 50 for command 10, so an answer left
        // over from an earlier round cannot pass for the new one when the last record is read.
        r.requestId = 40 + command;
        r.command = command;
        // The return value says that the event was taken, not that the command succeeded; the
        // outcome arrives only in the answer record with its result 1001.
        ASSERT_TRUE(AppLogicMediaOnInEvent(&logic_, 3270, &r, sizeof(r)));
        auto answers = out_.Records(ZIVRA_CLIENT_OUT_EVENT_CONTROL_PARTICIPANT_RESULT);
        ASSERT_FALSE(answers.empty());
        ZivraClientOutEventControlResult a;
        ASSERT_EQ(answers.back().size(), sizeof(a));
        memcpy(&a, answers.back().data(), sizeof(a));
        EXPECT_EQ(a.requestId, 40 + command);
        EXPECT_EQ(a.command, command);
        EXPECT_EQ(a.result, 1001u);
    }
    for (uint32_t command : {0u, 10u})
    {
        ZivraClientInEventConferenceControlAllParticipants r{};
        r.requestId = 7;
        r.command = command;
        ASSERT_TRUE(AppLogicMediaOnInEvent(&logic_, 3260, &r, sizeof(r)));
    }
    // Both requests carry the same id 7, so the answers are told apart by their command: the last
    // one has to be the answer to 10.
    auto all = out_.Records(ZIVRA_CLIENT_OUT_EVENT_CONTROL_ALL_PARTICIPANTS_RESULT);
    ASSERT_EQ(all.size(), 2u);
    ZivraClientOutEventControlResult a;
    memcpy(&a, all.back().data(), sizeof(a));
    EXPECT_EQ(a.command, 10u);
    EXPECT_EQ(a.result, 1001u);
    // A short record is refused without an answer.
    ZivraClientInEventConferenceControlParticipant r{};
    // The length of 8 is what makes the record short; the object behind it is complete. The count
    // of 9 below is the nine answers of the first loop, so nothing was added.
    AppLogicMediaOnInEvent(&logic_, 3270, &r, 8);
    EXPECT_EQ(out_.Records(ZIVRA_CLIENT_OUT_EVENT_CONTROL_PARTICIPANT_RESULT).size(), 9u);
}

// ---- in a network namespace ----

const char kNamespaceChild[] = "APP_LOGIC_MEDIA_NETNS_CHILD";

// True only for exit status 0. A missing program, a failing command and a shell that could not be
// started all count as false, which lets the tests use it both as a probe and as a step that must
// succeed.
bool Runs(const std::string& command)
{
    return system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// The web proxy of a call through the conference proxy: the settings' question for the
// conference proxy's host, answered by web-proxy discovery (a PAC script the test serves), the
// configured proxy, or none; the credentials go with the proxy.
TEST_F(AppLogicMediaTest, WebProxyOfTheConferenceProxyPathComesFromDiscovery)
{
    Build();
    struct Pac
    {
        // The context is the test's script string, read anew on each fetch. The body is a malloc
        // block with the terminating zero copied too, while the length leaves it out. Any other
        // URL is a failed fetch, so the script URL set in the configuration has to match exactly.
        static bool Fetch(void* context, const char* url, char** body, size_t* length)
        {
            const std::string* script = static_cast<const std::string*>(context);
            if (strcmp(url, "http://pac.test/proxy.pac") != 0)
                return false;
            *body = static_cast<char*>(malloc(script->size() + 1));
            memcpy(*body, script->c_str(), script->size() + 1);
            *length = script->size();
            return true;
        }
    };
    std::string script;
    AppWpadInitialize();
    AppWpadSetScriptFetcher(&Pac::Fetch, &script);
    AppConfigurationSetWebProxyUsername(&config_, "alice");
    AppConfigurationSetWebProxyPassword(&config_, "s3cret");
    AppConfigurationSetWebProxyScriptUrl(&config_, "http://pac.test/proxy.pac");
    AppConfigurationSetWebProxyAddress(&config_, "10.1.2.3");
    AppConfigurationSetWebProxyPort(&config_, "3128");
    const std::string pac = "function FindProxyForURL(u, h) { return h == 'zproxy.test' ? 'PROXY 10.9.9.9:8080' : 'DIRECT'; }";
    struct Case
    {
        const char* name;
        uint32_t settings; // "Proxy Settings": 0x20 manual, 0x400 PAC script, 0x800 configured proxy
        const char* destination;
        const char* expected; // "address:port user" or "" for none
    } cases[] = {
        {"no method", 0x20, "zproxy.test", ""},
        {"configured proxy", 0x20 | 0x800, "zproxy.test", "10.1.2.3:3128 alice"},
        {"PAC script chooses a proxy", 0x20 | 0x400, "zproxy.test", "10.9.9.9:8080 alice"},
        {"PAC script goes direct", 0x20 | 0x400, "other.test", ""},
        {"no destination", 0x20 | 0x800, "", ""},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        // Several cases ask about the same host under different settings. Clearing the cache makes
        // each of them go through discovery again instead of getting an answer kept from an
        // earlier case.
        AppWpadCacheClear();
        script = pac;
        AppConfigurationSetProxySettings(&config_, k.settings);
        AppLogicParticipantWebProxy web;
        const bool found = AppLogicMediaFindWebProxy(&logic_, k.destination, &web);
        EXPECT_EQ(found, k.expected[0] != '\0');
        EXPECT_EQ(found ? std::string(web.address) + ":" + web.port + " " + web.user : std::string(), k.expected);
        // Checked without a proxy as well: the password has to come back empty then, so the
        // credentials never appear without a proxy to send them to.
        EXPECT_STREQ(web.password, found ? "s3cret" : "");
    }
    // The fetcher holds the address of the local script, so it is taken out before that string
    // goes out of scope.
    AppWpadSetScriptFetcher(nullptr, nullptr);
    AppWpadUninitialize();
}

// Runs this same test program again inside a new network namespace, limited to the child test
// below, and passes on its exit status. The interfaces made there vanish with the namespace, so
// those of the machine are not touched.
TEST(AppLogicMediaNamespace, ValidAddressesMatchIpAddr)
{
    if (access("/usr/bin/unshare", X_OK) != 0 && access("/bin/unshare", X_OK) != 0)
        GTEST_SKIP() << "unshare is not installed";
    // Having the program is not enough, since making a namespace needs a privilege that containers
    // often withhold; only a trial run tells.
    if (!Runs("unshare -n true"))
        GTEST_SKIP() << "network namespaces are not allowed here";
    if (!Runs("ip -V") || !Runs("python3 -c pass"))
        GTEST_SKIP() << "ip or python3 is not installed";
    char self[4096];
    // readlink does not terminate its result, hence one byte kept back in the size and the zero
    // written at n.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    // The variable lets the child test run instead of skipping itself. The exit status is saved in
    // rc at once, because cat and rm would replace $?; the log is printed only on failure. $$ is
    // the process id of the shell, which keeps parallel runs apart.
    const std::string command = std::string(kNamespaceChild) + "=1 unshare -n '" + self +
                                "' --gtest_filter=AppLogicMediaNamespaceChild.* >/tmp/applogic-netns-$$.log 2>&1; "
                                "rc=$?; [ $rc -ne 0 ] && cat /tmp/applogic-netns-$$.log; rm -f /tmp/applogic-netns-$$.log; "
                                "exit $rc";
    const int status = system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Only in the namespace the test above makes: dummy interfaces (one wireless by its sysfs
// mark cannot be made, so the order is the system's), compared with what `ip -j addr` lists.
TEST(AppLogicMediaNamespaceChild, InNamespace)
{
    if (!getenv(kNamespaceChild))
        GTEST_SKIP() << "runs only inside the namespace of AppLogicMediaNamespace";
    // Dummy interfaces where the kernel has them, else veth pairs (the peer up too, so the
    // link has its carrier).
    const bool dummy = Runs("ip link add d0 type dummy");
    for (const char* name : {"d0", "d1", "d2"})
    {
        const std::string n = name;
        if (dummy && n != "d0")
        {
            ASSERT_TRUE(Runs("ip link add " + n + " type dummy")) << n;
        }
        else if (!dummy)
        {
            ASSERT_TRUE(Runs("ip link add " + n + " type veth peer name " + n + "p && ip link set " + n + "p up")) << n;
        }
    }
    const char* setup[] = {
        "ip link set lo up",
        "ip link set d0 up", "ip addr add 10.200.0.1/24 dev d0", "ip addr add 2001:db8:1::1/64 dev d0 nodad",
        "ip link set d1 up", "ip addr add 10.200.1.1/24 dev d1",
        "ip addr add 10.200.2.1/24 dev d2", // down: left out
    };
    for (const char* s : setup)
        ASSERT_TRUE(Runs(s)) << s;
    KemOsInitialize();
    PlatformNetifSetBackend(PlatformNetifBackendSystem);
    AppLogicSocketAddress list[APP_LOGIC_MAX_VALID_ADDRESSES];
    uint32_t count = 0;
    kem_test::KemLogCapture log;
    // The logic is null here: listing needs neither a chosen interface nor stored state, and the
    // child has none to give.
    ASSERT_TRUE(LogicGetAllValidNetworkInferfaceAddresses(&count, nullptr, list)) << Joined(log.Lines());
    // Sets, because the two sources may list the same addresses in different orders.
    std::set<std::string> ours;
    for (uint32_t i = 0; i < count; ++i)
        ours.insert(AppLogicValidAddressesText(&list[i], 1));
    // What ip prints: addresses of interfaces that are up, not loopback, not link-local.
    const std::string listed = app_config_test::CommandOutput(
        "ip -j addr | python3 -c 'import json,sys\n"
        "for i in json.load(sys.stdin):\n"
        "  if \"UP\" not in i[\"flags\"] or \"LOOPBACK\" in i[\"flags\"]: continue\n"
        "  for a in i.get(\"addr_info\", []):\n"
        "    if a.get(\"scope\") == \"link\": continue\n"
        "    print(a[\"local\"])'");
    std::set<std::string> theirs;
    size_t from = 0;
    // Splits the output into lines. A last line without a newline still counts and empty lines are
    // passed over, so empty output gives an empty set.
    while (from < listed.size())
    {
        size_t end = listed.find('\n', from);
        if (end == std::string::npos)
            end = listed.size();
        if (end > from)
            theirs.insert(listed.substr(from, end - from));
        from = end + 1;
    }
    EXPECT_EQ(ours, theirs);
    // The fixed list guards against both sides being wrong in the same way: two empty sets would
    // satisfy the comparison above.
    EXPECT_EQ(ours, (std::set<std::string>{"10.200.0.1", "10.200.1.1", "2001:db8:1::1"}));
}

// ---- transport stacks ----

TEST(AppLogicMediaProxyPort, PortTextsOf443)
{
    // Text that is not wholly a number from 1 to 65535 falls back to 443. So "70000" is not cut
    // down to 16 bits, and "8080x" does not count as 8080 despite its leading digits.
    const struct
    {
        const char* text;
        uint16_t port;
    } cases[] = {{nullptr, 443}, {"", 443}, {"0", 443}, {"abc", 443}, {"70000", 443},
                 {"3128", 3128},  {"443", 443}, {"8080x", 443}, {"1", 1}};
    for (const auto& k : cases)
        EXPECT_EQ(AppLogicProxyPort(k.text), k.port) << (k.text ? k.text : "(null)");
}

class AppLogicMediaTransports : public AppLogicMediaTest
{
protected:
    // The connection manager and the default transport loop belong to the process, so they are
    // started once, before the first fixture is set up, and stopped in reverse order after the
    // last one.
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(KemCsConnMgrInitialize());
        ASSERT_TRUE(KemTransportDefaultLoopInitialize());
    }
    static void TearDownTestSuite()
    {
        KemTransportDefaultLoopUninitialize();
        KemCsConnMgrUninitialize();
    }
    void TearDown() override
    {
        // The peers are stopped before their files go: squid before its directory, and the servers
        // before the keys and certificates. Deleting a null pointer does nothing, so tests that
        // never called StartPeers pass through here too.
        delete squid;
        delete squidDir;
        delete right;
        delete wrong;
        squid = nullptr, squidDir = nullptr, right = wrong = nullptr;
        // Set only by StartPeers, so the path of the trusted bundle is put back just for the tests
        // that replaced it.
        if (pki)
        {
            snprintf(AppCertificateStoreFilePath, sizeof(AppCertificateStoreFilePath), "%s", savedBundle);
            pki->Remove();
            delete pki;
            pki = nullptr;
        }
        AppLogicMediaTest::TearDown();
    }
    // The peers, started once for the cases of the test that needs them: the test CA as the
    // trusted bundle, s_server with the certificate of 127.0.0.1 and one of the same CA for
    // another host, squid with Basic authentication.
    void StartPeers()
    {
        pki = new TestPki;
        ASSERT_TRUE(pki->Build());
        // The path is global to the process; it is saved before the next line points it at the
        // test CA.
        snprintf(savedBundle, sizeof(savedBundle), "%s", AppCertificateStoreFilePath);
        snprintf(AppCertificateStoreFilePath, sizeof(AppCertificateStoreFilePath), "%s", pki->caCert.c_str());
        if (access("/usr/bin/openssl", X_OK) == 0)
        {
            right = new TestProcess;
            wrong = new TestProcess;
            // Port 0 lets the system pick a free port, which AcceptPort then supplies. If openssl
            // is absent or does not start, the port stays 0, and the tests take that as the sign
            // that the peer is missing.
            if (right->Start({"openssl", "s_server", "-accept", "127.0.0.1:0", "-tls1_2", "-cert", pki->serverCert,
                              "-key", pki->serverKey, "-rev"}))
                rightPort = right->AcceptPort();
            // The certificate for the other host goes with the same key and comes from the same CA
            // as the right one. The host name is therefore the only thing that can make the client
            // refuse it.
            if (wrong->Start({"openssl", "s_server", "-accept", "127.0.0.1:0", "-tls1_2", "-cert", pki->otherHostCert,
                              "-key", pki->serverKey, "-rev"}))
                wrongPort = wrong->AcceptPort();
        }
        if (access("/usr/sbin/squid", X_OK) == 0 && access("/usr/lib/squid/basic_ncsa_auth", X_OK) == 0 &&
            access("/usr/bin/htpasswd", X_OK) == 0)
            squidPort = StartSquid();
    }
    // Writes a password file and a configuration into a temporary directory, starts squid on a
    // free port and returns that port once it is listening, or 0 as soon as one of the steps
    // fails.
    uint16_t StartSquid()
    {
        squidDir = new wptest::TempDir;
        squid = new wptest::Child;
        // The colon in the password is deliberate: Basic authentication joins user and password
        // with a colon and splits at the first one, so "alice:s3cret:x" must still give the
        // password "s3cret:x".
        if (system(("/usr/bin/htpasswd -bc '" + squidDir->File("passwd") + "' alice 's3cret:x' >/dev/null 2>&1").c_str()))
            return 0;
        // When the test runs as root, squid and its helper switch to another user, who must still
        // be able to read the file.
        chmod(squidDir->File("passwd").c_str(), 0644);
        const uint16_t port = TestFreePort();
        std::string user;
        // Only a root start can switch users, and the account differs between systems, so the
        // first existing one of the two is taken. Otherwise user stays empty and the line is left
        // out of the configuration.
        if (getuid() == 0)
            for (const char* name : {"proxy", "nobody"})
                if (getpwnam(name))
                {
                    user = name;
                    break;
                }
        // squid applies the http_access rules in order, so allowing the authenticated comes before
        // denying all. The zero shutdown_lifetime keeps it from waiting for open connections when
        // it is stopped.
        const std::string conf =
            "http_port 127.0.0.1:" + std::to_string(port) + "\npid_filename " + squidDir->File("squid.pid") +
            "\ncache_log " + squidDir->File("cache.log") + "\naccess_log none\ncache deny all\nnetdb_filename none\n"
            "coredump_dir " + squidDir->path() + "\n" + (user.empty() ? "" : "cache_effective_user " + user + "\n") +
            "auth_param basic program /usr/lib/squid/basic_ncsa_auth " + squidDir->File("passwd") +
            "\nauth_param basic realm kem\nacl authed proxy_auth REQUIRED\nhttp_access allow authed\n"
            "http_access deny all\nshutdown_lifetime 0 seconds\n";
        // -N keeps squid in the foreground, so the child process is squid itself and stopping the
        // child stops the proxy. The steps run left to right and the first failure ends the chain.
        if (!squidDir->Write("squid.conf", conf) ||
            !squid->Start({"/usr/sbin/squid", "-N", "-f", squidDir->File("squid.conf")}, squidDir->File("squid.out")) ||
            !wptest::WaitListening(port, *squid))
            return 0;
        return port;
    }

    // Opens a connection through the stack's top to 127.0.0.1:port with the signalling
    // listener's own local address; 1 connected, 0 refused.
    int Connect(AppLogicTransportStack* stack, bool secure, uint16_t port)
    {
        std::string uri;
        KemTransportAddress local;
        // The negative results are set apart from 0 so that a case which expects a refusal does
        // not pass merely because the address or the socket could not be made.
        if (!LogicCreateSignalingTransportAddress(&logic_, stack->current, secure, &uri, &local))
            return -1;
        KemTransportSocket* socket = KemTransportCreateSocket(stack->current, &local);
        KemTransportAddressDestruct(&local);
        if (!socket)
            return -2;
        TestPeer peer;
        EXPECT_TRUE(KemTransportSocketStart(socket, peer.receiver()));
        const std::string destination = "127.0.0.1:" + std::to_string(port);
        KemTransportAddress to;
        EXPECT_NE(KemTransportAddressConstructFromString(&to, stack->current, destination.c_str(),
                                                         (uint32_t)destination.size()),
                  nullptr);
        uint32_t status = 0;
        KemTransportConnection* c = KemTransportSocketCreateConnection(socket, &to, &peer, &status);
        KemTransportAddressDestruct(&to);
        int result = 0;
        if (c)
        {
            // The result is reported by a callback on another thread, hence the wait for its entry
            // and the lock around reading it. A null connection skips all this and counts as
            // refused.
            EXPECT_TRUE(peer.WaitFor([&] { return peer.connectResults.count(c) > 0; }));
            {
                std::lock_guard<std::mutex> g(peer.cv.mutex());
                result = peer.connectResults[c];
            }
            // Teardown runs from the inside out: the connection, the peer's record of it, then the
            // socket is stopped and destroyed. The peer is a local that the callbacks use, so the
            // socket has to be gone before this function returns.
            KemTransportSocketDestroyConnection(socket, c);
            peer.ForgetConnection(c);
        }
        KemTransportSocketStop(socket);
        KemTransportDestroySocket(stack->current, socket);
        return result;
    }

    TestPki* pki = nullptr;
    TestProcess* right = nullptr;
    TestProcess* wrong = nullptr;
    uint16_t rightPort = 0, wrongPort = 0, squidPort = 0;
    wptest::TempDir* squidDir = nullptr;
    wptest::Child* squid = nullptr;
    char savedBundle[APP_CERTIFICATE_STORE_PATH_SIZE] = {};
};

// Looks the name up anew on each call, so the result shows who holds it at that moment; it is null
// when nobody does, as for "TLS" once its stack is destroyed.
KemTransport* Registered(const char* name)
{
    return KemTransportManagerGetTransport(KemTransportManagerGetDefault(), name);
}

TEST_F(AppLogicMediaTransports, StacksTakeTheDefaultNamesAndGiveThemBack)
{
    Build();
    KemTransport* defaultTcp = Registered("TCP");
    KemTransport* defaultUdp = Registered("UDP");
    ASSERT_NE(defaultTcp, nullptr);
    ASSERT_NE(defaultUdp, nullptr);
    // The second round starts from what the first one put back, so it also shows that a stack can
    // be built again after the names were returned.
    for (bool overTls : {false, true})
    {
        SCOPED_TRACE(overTls ? "TLS" : "TCP");
        AppLogicTransportStack signaling, media;
        ASSERT_TRUE(CreateCsMediaTransport(&logic_, &media, nullptr));
        ASSERT_TRUE(CreateCsSignalingTransport(&logic_, &signaling, nullptr, overTls));
        EXPECT_TRUE(media.udpBuilt);
        EXPECT_EQ(Registered("UDP"), media.current);
        if (overTls)
        {
            // TLS registers its own name and leaves the default "TCP" alone.
            EXPECT_EQ(Registered("TLS"), signaling.current);
            EXPECT_EQ(Registered("TCP"), defaultTcp);
        }
        else
            EXPECT_EQ(Registered("TCP"), signaling.current);
        // The flag has to be the one the stack was created with, since it decides which name is
        // given back, "TLS" or "TCP".
        DestroyCsSignalingTransport(&signaling, overTls);
        DestroyCsMediaTransport(&media);
        EXPECT_EQ(Registered("TCP"), defaultTcp);
        EXPECT_EQ(Registered("UDP"), defaultUdp);
        EXPECT_EQ(KemTransportManagerGetTransport(KemTransportManagerGetDefault(), "TLS"), nullptr);
    }
}

TEST_F(AppLogicMediaTransports, WebProxyOnPort443IsReachedOverTls)
{
    Build();
    // The empty port and "0" mean 443 by the rule of AppLogicProxyPort, so they turn on TLS to the
    // proxy just like "443"; "3128" is spoken to in plain TCP.
    const struct
    {
        const char* port;
        bool tls;
    } cases[] = {{"443", true}, {"", true}, {"0", true}, {"3128", false}};
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.port);
        // The test opens no connection of its own; it looks only at how the stacks were put
        // together, so no proxy has to be running at this address.
        AppLogicStackProxies proxies{"127.0.0.1", k.port, "alice", "pw", nullptr, nullptr, false};
        AppLogicTransportStack signaling, media;
        kem_test::KemLogCapture log;
        ASSERT_TRUE(CreateCsMediaTransport(&logic_, &media, &proxies)) << Joined(log.Lines());
        ASSERT_TRUE(CreateCsSignalingTransport(&logic_, &signaling, &proxies, false));
        EXPECT_TRUE(media.tcpBuilt); // media through a proxy rides on TCP
        ASSERT_NE(signaling.webProxy, nullptr);
        ASSERT_NE(media.webProxy, nullptr);
        EXPECT_EQ(signaling.webProxyTls, k.tls);
        EXPECT_EQ(signaling.webProxy->useTls != 0, k.tls);
        EXPECT_EQ(media.webProxy->useTls != 0, k.tls);
        DestroyCsSignalingTransport(&signaling, false);
        DestroyCsMediaTransport(&media);
    }
}

// One test, so that squid and the two s_servers start once.
TEST_F(AppLogicMediaTransports, SignalingReachesTheRouterDirectAndThroughSquid)
{
    // Comes before the logic and the stacks, so the test CA is already the trusted bundle when
    // they are made.
    StartPeers();
    if (!rightPort || !wrongPort)
        GTEST_SKIP() << "openssl s_server did not start";
    Build();
    // Becomes "0" when squid did not start, but the cases that would use it are then passed over
    // in the loop.
    const std::string port = std::to_string(squidPort);
    struct Case
    {
        const char* name;
        bool throughSquid;
        const char* password;
        bool rightHost;
        bool exempt; // "Account Without Certificate" set
        int expected;
    };
    // The two wrong host cases of each path differ only in the exemption, so a change from 0 to 1
    // is due to that setting alone. The last case has the right host, which leaves the proxy's
    // refusal as the only cause of its 0.
    const Case cases[] = {
        {"direct, right host", false, nullptr, true, false, 1},
        {"direct, wrong host", false, nullptr, false, false, 0},
        {"direct, wrong host, account without certificate", false, nullptr, false, true, 1},
        {"squid, right host", true, "s3cret:x", true, false, 1},
        {"squid, wrong host", true, "s3cret:x", false, false, 0},
        {"squid, wrong host, account without certificate", true, "s3cret:x", false, true, 1},
        {"squid, wrong password", true, "nope", true, false, 0},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        if (k.throughSquid && !squidPort)
            continue; // skipped below
        // The configuration outlives the case, so the empty text is written too; without it the
        // exemption of one case would let the wrong host pass in the next.
        AppConfigurationSetverifyCertPortalAcct(&config_, k.exempt ? "https://portal.example;alice" : "");
        AppLogicStackProxies proxies{"127.0.0.1", port.c_str(), "alice", k.password, nullptr, nullptr, false};
        AppLogicTransportStack signaling;
        // A fresh stack for each case, so neither a connection nor the credentials of an earlier
        // one can take part.
        ASSERT_TRUE(CreateCsSignalingTransport(&logic_, &signaling, k.throughSquid ? &proxies : nullptr, true));
        EXPECT_EQ(Connect(&signaling, true, k.rightHost ? rightPort : wrongPort), k.expected);
        DestroyCsSignalingTransport(&signaling, true);
    }
    AppConfigurationSetverifyCertPortalAcct(&config_, "");

    if (!squidPort)
        GTEST_SKIP() << "squid, basic_ncsa_auth or htpasswd is not installed: only the direct cases ran";
    // Plain TCP through squid: the tunnel opens only with the right credentials.
    for (const char* password : {"s3cret:x", "wrong"})
    {
        SCOPED_TRACE(password);
        AppLogicStackProxies proxies{"127.0.0.1", port.c_str(), "alice", password, nullptr, nullptr, false};
        AppLogicTransportStack signaling;
        ASSERT_TRUE(CreateCsSignalingTransport(&logic_, &signaling, &proxies, false));
        // The target is still the TLS server, but with secure false no handshake follows, and a
        // TCP connection through the tunnel is enough. strcmp is nonzero for every password but
        // "wrong", so "s3cret:x" expects 1 and "wrong" 0.
        EXPECT_EQ(Connect(&signaling, false, rightPort), strcmp(password, "wrong") ? 1 : 0);
        DestroyCsSignalingTransport(&signaling, false);
    }
}

// The web proxy on port 443 itself: in a network namespace of its own (so that the port is
// free to take), a TLS front on 127.0.0.1:443 before squid with Basic authentication; the
// signalling stack given port "443" reaches it over TLS, verified against the test CA, and
// goes on to s_server over TLS.
const char kProxy443Child[] = "APP_LOGIC_MEDIA_PROXY443_CHILD";

// Plays two parts, told apart by the environment variable. Without it the test starts itself again
// in a new namespace and judges the exit status; with it, it is that inner run and does the real
// work.
TEST_F(AppLogicMediaTransports, WebProxyOnPort443InANamespace)
{
    if (!getenv(kProxy443Child))
    {
        if (!Runs("unshare -n true"))
            GTEST_SKIP() << "network namespaces are not allowed here";
        if (access("/usr/bin/socat", X_OK) != 0 || access("/usr/sbin/squid", X_OK) != 0)
            GTEST_SKIP() << "socat or squid is not installed";
        char self[4096];
        const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
        ASSERT_GT(n, 0);
        self[n] = 0;
        // The loopback interface is up before the program starts (its suite set-up uses it).
        const std::string command = std::string(kProxy443Child) + "=1 unshare -n sh -c \"ip link set lo up && exec '" +
                                    self +
                                    "' --gtest_filter=AppLogicMediaTransports.WebProxyOnPort443InANamespace\" "
                                    ">/tmp/applogic-proxy443-$$.log 2>&1; rc=$?; [ $rc -ne 0 ] && cat "
                                    "/tmp/applogic-proxy443-$$.log; rm -f /tmp/applogic-proxy443-$$.log; exit $rc";
        const int status = system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        return;
    }
    StartPeers();
    // Failures and no longer skips: the outer run has already looked for socat and squid, so a
    // peer that does not come up in here must show in the result.
    ASSERT_NE(rightPort, 0);
    ASSERT_NE(squidPort, 0);
    // A local of the test body, so it goes before TearDown stops the squid it forwards to.
    TestProcess front;
    // fork lets one listener serve both rounds of the loop. verify=0 only means that no
    // certificate is asked of the client; the client still checks the one shown here, which is the
    // certificate of 127.0.0.1.
    ASSERT_TRUE(front.Start({"socat",
                             "OPENSSL-LISTEN:443,bind=127.0.0.1,reuseaddr,fork,cert=" + pki->serverCert +
                                 ",key=" + pki->serverKey + ",verify=0",
                             "TCP:127.0.0.1:" + std::to_string(squidPort)}));
    // Start does not tell that socat is listening yet; without the wait the first connection could
    // be refused for that reason.
    ASSERT_TRUE(wptest::WaitListening(443));
    Build();
    for (const char* password : {"s3cret:x", "wrong"})
    {
        SCOPED_TRACE(password);
        AppLogicStackProxies proxies{"127.0.0.1", "443", "alice", password, nullptr, nullptr, false};
        AppLogicTransportStack signaling;
        ASSERT_TRUE(CreateCsSignalingTransport(&logic_, &signaling, &proxies, true));
        ASSERT_NE(signaling.webProxy, nullptr);
        EXPECT_TRUE(signaling.webProxy->useTls);
        // Two layers of TLS are in play: one to the front on 443 and, inside the tunnel that squid
        // opens, a second to s_server. With the wrong password the outer one can succeed, but
        // squid opens no tunnel, so the result is 0.
        EXPECT_EQ(Connect(&signaling, true, rightPort), strcmp(password, "wrong") ? 1 : 0);
        DestroyCsSignalingTransport(&signaling, true);
    }
}

} // namespace
