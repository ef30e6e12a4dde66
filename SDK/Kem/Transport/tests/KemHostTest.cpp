/*
 * Tests name resolution, the splitting of "host:port" text, the recovery of NAT64 prefixes from
 * answers, and the asynchronous look-up service. The first synchronous tests take getent's output
 * as the truth; the others that look names up use the in-memory netif back end, whose hosts,
 * failures and held resolvers are scripted. That back end is a process-wide switch, so whoever
 * selects it resets it and returns to the system one afterwards. Asynchronous tests hand a shared
 * `Calls` record to the service; pool threads fill it under its lock while the test thread waits
 * for a number of entries. Each test gives up its requests before the service that made them is
 * destructed.
 */
#include "Transport/KemHost.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Os/KemThread.h"
#include "netif/PlatformNetif.h"
#include "Os/testing/KemTestAllocator.h"
#include "Os/testing/KemTestWait.h"

namespace
{

std::string AddressText(const KemSocketAddress& a)
{
    char text[KEM_IP_ADDRESS_STRING_MAX + 1];
    KemSocketAddressToString(&a, text, sizeof(text));
    return text;
}

// The address set the system resolver gives, as getent prints it.
std::set<std::string> Getent(const std::string& database, const std::string& name)
{
    // Stays empty when getent cannot be started or prints nothing, which is why the localhost test
    // insists on a non-empty set before it compares.
    std::set<std::string> addresses;
    // The name lands between single quotes in a shell command, so callers pass plain host names
    // and address literals that hold no quote.
    FILE* p = popen(("getent " + database + " '" + name + "'").c_str(), "r");
    if (!p)
        return addresses;
    char line[512];
    while (fgets(line, sizeof(line), p))
    {
        // The address is the first word of a line. getent repeats an address for each socket type,
        // and the set folds those repeats into one entry. The width 127 leaves room for the
        // terminator in the 128 bytes.
        char address[128];
        if (sscanf(line, "%127s", address) == 1)
            addresses.insert(address);
    }
    pclose(p);
    return addresses;
}

// Going through a set drops order and duplicates, so a comparison with getent is about membership
// alone. The port is checked here in passing, because the text form would hide a wrong one.
std::set<std::string> HostSet(const KemHost& host, uint16_t port)
{
    std::set<std::string> addresses;
    for (const KemSocketAddress* a = host.begin; a != host.end; ++a)
    {
        EXPECT_EQ(port, a->port);
        addresses.insert(AddressText(*a));
    }
    return addresses;
}

// Tries IPv4 first and falls back to IPv6, so one helper serves both families. Zeroing first keeps
// the bytes behind a 4-byte address at zero; it also leaves `preferred` clear, and the look-up
// tests still expect these addresses in the answers.
PlatformNetifAddress MemoryAddress(const char* text)
{
    PlatformNetifAddress a;
    memset(&a, 0, sizeof(a));
    if (inet_pton(AF_INET, text, a.bytes) == 1)
        a.family = PLATFORM_NETIF_FAMILY_INET;
    else
    {
        // Reached when the text is not IPv4. Text that is not IPv6 either fails the test and shows
        // the offending string.
        EXPECT_EQ(1, inet_pton(AF_INET6, text, a.bytes)) << text;
        a.family = PLATFORM_NETIF_FAMILY_INET6;
    }
    return a;
}

// Port and all fields not set here stay zero, so two addresses built from the same text are the
// same byte for byte.
KemSocketAddress V6(const char* text)
{
    KemSocketAddress a;
    memset(&a, 0, sizeof(a));
    a.family = KEM_AF_INET6;
    EXPECT_EQ(1, inet_pton(AF_INET6, text, a.address)) << text;
    return a;
}

// ---- Synchronous resolution --------------------------------------------------------------------

TEST(KemHostConstructTest, LocalhostAgreesWithTheSystemResolver)
{
    std::set<std::string> expected = Getent("ahosts", "localhost");
    // Without this an environment where getent yields nothing could let two empty sets pass as
    // agreement.
    ASSERT_FALSE(expected.empty());
    KemHost host;
    // -1 is not a real result (its name is "Undefined", as a later test shows), so finding Ok
    // afterwards proves that the call stored it.
    KemHostResult result = -1;
    ASSERT_NE(nullptr, KemHostConstruct(&host, "localhost", 5060, 0, KemAllocatorGetDefault(), &result));
    EXPECT_EQ(KemHostResultOk, result);
    EXPECT_EQ(expected, HostSet(host, 5060));
    EXPECT_TRUE(expected.count("127.0.0.1"));
    KemHostDestruct(&host);

    ASSERT_NE(nullptr, KemHostConstruct(&host, "localhost", 0, KEM_AF_INET, KemAllocatorGetDefault(), &result));
    // Family 0 above accepts both families; here the look-up is narrowed to IPv4 and must match
    // getent's IPv4 database. Port 0 is carried through like a normal port.
    EXPECT_EQ(Getent("ahostsv4", "localhost"), HostSet(host, 0));
    for (const KemSocketAddress* a = host.begin; a != host.end; ++a)
        EXPECT_EQ(KEM_AF_INET, a->family);
    KemHostDestruct(&host);
}

TEST(KemHostConstructTest, LiteralAddressesAgreeWithTheSystemResolver)
{
    // The list mixes IPv4, short and long IPv6, and an IPv4-mapped address, whose printed form
    // must also agree with getent's spelling.
    for (const char* literal : {"127.0.0.1", "192.0.2.33", "::1", "2001:db8::5", "::ffff:10.1.2.3"})
    {
        SCOPED_TRACE(literal);
        KemHost host;
        KemHostResult result = -1;
        ASSERT_NE(nullptr, KemHostConstruct(&host, literal, 80, 0, KemAllocatorGetDefault(), &result));
        EXPECT_EQ(Getent("ahosts", literal), HostSet(host, 80));
        KemHostDestruct(&host);

        // The text form resolves without a look-up.
        PlatformNetifSetBackend(PlatformNetifBackendMemory);
        std::string text = strchr(literal, ':') ? std::string("[") + literal + "]:443" : std::string(literal) + ":443";
        ASSERT_NE(nullptr, KemHostResolve(&host, text.c_str(), KemAllocatorGetDefault(), &result));
        EXPECT_EQ(KemHostResultOk, result);
        // getent runs as a separate process, so the switch to the memory back end does not affect
        // the expected set.
        EXPECT_EQ(Getent("ahosts", literal), HostSet(host, 443));
        // The memory back end counts look-ups, so zero proves that the literal was parsed and
        // never passed to the resolver.
        EXPECT_EQ(0u, PlatformNetifMemoryGetResolveCount());
        KemHostDestruct(&host);
        // Undone within the loop body, because the next literal starts again with a construction
        // on the system back end.
        PlatformNetifMemoryReset();
        PlatformNetifSetBackend(PlatformNetifBackendSystem);
    }
}

// Scripts one resolver status after another for the same name and checks both the result code and
// its printable name.
TEST(KemHostConstructTest, ResolverFailuresMapToResults)
{
    PlatformNetifSetBackend(PlatformNetifBackendMemory);
    const struct
    {
        PlatformNetifResolveStatus status;
        KemHostResult result;
        const char* name;
    } cases[] = {
        {PlatformNetifResolveTryAgain, KemHostResultServerTempFail, "ServerTempFail"},
        {PlatformNetifResolveNoRecovery, KemHostResultServerFail, "ServerFail"},
        {PlatformNetifResolveFamilyNotSupported, KemHostResultBadFamily, "BadFamily"},
        {PlatformNetifResolveHostNotFound, KemHostResultUnknownHost, "UnknownHost"},
        {PlatformNetifResolveOther, KemHostResultOtherFailure, "OtherFailure"},
    };
    for (const auto& c : cases)
    {
        // Setting a status again for the same name replaces the former one, so a single host name
        // serves all the cases.
        ASSERT_TRUE(PlatformNetifMemorySetHostStatus("failing.example", c.status));
        KemHost host;
        KemHostResult result = -1;
        // A null return leaves no host to destruct; the reason comes back through `result` alone.
        EXPECT_EQ(nullptr, KemHostConstruct(&host, "failing.example", 1, 0, KemAllocatorGetDefault(), &result));
        EXPECT_EQ(c.result, result);
        EXPECT_STREQ(c.name, KemHostResultGetName(result));
    }
    // Pins codes by their number, so renumbering the results fails here even if the enum and its
    // names move together. Values outside the range, 9 and -1, share one fallback name.
    EXPECT_STREQ("OK", KemHostResultGetName(0));
    EXPECT_STREQ("BadResult", KemHostResultGetName(1));
    EXPECT_STREQ("NoAddrInFamily", KemHostResultGetName(2));
    EXPECT_STREQ("NoAddresses", KemHostResultGetName(6));
    EXPECT_STREQ("Undefined", KemHostResultGetName(9));
    EXPECT_STREQ("Undefined", KemHostResultGetName(-1));
    PlatformNetifMemoryReset();
    PlatformNetifSetBackend(PlatformNetifBackendSystem);
}

TEST(KemHostConstructTest, AllocationFailureLeavesNothingBehind)
{
    PlatformNetifSetBackend(PlatformNetifBackendMemory);
    // Adding under an existing name appends: after three calls the name has three addresses, which
    // the size check below relies on.
    for (const char* a : {"192.0.2.1", "192.0.2.2", "192.0.2.3"})
    {
        PlatformNetifAddress address = MemoryAddress(a);
        PlatformNetifMemoryAddHost("three.example", &address);
    }
    KemTestAllocator allocator;
    // Fails the first allocation, then the second, and so on, so each allocation of the
    // construction gets its turn to fail. The loop has no bound of its own; it ends at the first n
    // for which the construction succeeds.
    for (uint64_t n = 1;; ++n)
    {
        allocator.FailAt(n);
        KemHost host;
        KemHostResult result = -1;
        if (KemHostConstruct(&host, "three.example", 7, 0, allocator.get(), &result))
        {
            EXPECT_EQ(3u, KemVector_KemSocketAddressSize(&host));
            KemHostDestruct(&host);
            break;
        }
        // Running out of memory is reported as BadResult, apart from the codes that resolver
        // failures map to. The caller has nothing to destruct, so no block may be live at this
        // point.
        EXPECT_EQ(KemHostResultBadResult, result);
        EXPECT_EQ(0u, allocator.LiveBlocks());
    }
    // Repeated after the successful pass, to show that destructing a complete host also returns
    // what it took.
    EXPECT_EQ(0u, allocator.LiveBlocks());
    EXPECT_EQ(0u, allocator.BadFrees());
    PlatformNetifMemoryReset();
    PlatformNetifSetBackend(PlatformNetifBackendSystem);
}

TEST(KemHostGetNameAndPortTest, SplitsNamesAndPorts)
{
    // A single colon separates name and port, and brackets allow a port after an IPv6 address.
    // Once a colon introduces a port, digits must follow and run to the end, so an empty port, a
    // sign, a blank or a trailing letter is refused. Values above 65535 are refused, not wrapped:
    // 65536 would otherwise come out as port 0. The twenty-digit port does not fit 64 bits either,
    // so a parser must notice overflow.
    const struct
    {
        const char* text;
        bool ok;
        const char* name;
        uint16_t port;
    } cases[] = {
        {"example.com", true, "example.com", 0},
        {"example.com:5061", true, "example.com", 5061},
        {"10.0.0.1:65535", true, "10.0.0.1", 65535},
        {"[2001:db8::1]", true, "2001:db8::1", 0},
        {"[2001:db8::1]:443", true, "2001:db8::1", 443},
        {"2001:db8::1", true, "2001:db8::1", 0}, // bare IPv6: no port
        {"[2001:db8::1", false, "", 0},
        {"[2001:db8::1]x", false, "", 0},
        {"[2001:db8::1]:", false, "", 0},
        {"example.com:", false, "", 0},
        {"example.com:80x", false, "", 0},
        {"example.com:-1", false, "", 0},
        {"example.com: 80", false, "", 0},
        {"example.com:65536", false, "", 0},
        {"example.com:99999999999999999999", false, "", 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        KemString name;
        // Starts at a value that no case uses, so an expected 0 for text without a port shows that
        // the function wrote it. After a refusal the port is not looked at.
        uint16_t port = 12345;
        EXPECT_EQ(c.ok, KemHostGetNameAndPort(c.text, &port, &name, KemAllocatorGetDefault()));
        // The name is a constructed string even when the text is refused; it is then empty. That
        // is why it is read and destructed in both cases.
        EXPECT_STREQ(c.name, KemStringGetCStr(&name));
        if (c.ok)
        {
            EXPECT_EQ(c.port, port);
        }
        KemStringDestruct(&name);
    }
}

// ---- NAT64 prefixes ------------------------------------------------------------------------------

KemIpPrefix Prefix6(const char* text, int32_t length)
{
    KemIpAddress ip;
    EXPECT_NE(nullptr, KemIpAddressConstructFromString(&ip, text)) << text;
    KemIpPrefix prefix;
    // Both constructors return null on bad input, so a wrong text or length in a test shows up
    // here and not as a puzzling comparison later.
    EXPECT_NE(nullptr, KemIpPrefixConstruct(&prefix, &ip, length));
    return prefix;
}

// Runs prefix discovery on a hand-made list of answers and returns the prefixes found. Whether any
// were expected is checked inside; which ones they are is left to the caller.
std::vector<KemIpPrefix> Nat64(const std::vector<KemSocketAddress>& addresses, bool expectFound)
{
    KemHost host;
    // A host is a vector of socket addresses, so it can be built straight from a range, with no
    // resolver involved.
    KemVector_KemSocketAddressConstructRange(&host, addresses.data(), addresses.data() + addresses.size(),
                                             KemAllocatorGetDefault());
    KemVector_KemIpPrefix prefixes;
    KemVector_KemIpPrefixConstructDefault(&prefixes, KemAllocatorGetDefault());
    // The output vector goes in with one unrelated entry. Callers that then find exactly one
    // prefix thereby also prove that the old entry was dropped.
    KemIpPrefix stale = Prefix6("2001:db8:ffff::", 96);
    KemVector_KemIpPrefixPushBack(&prefixes, &stale); // emptied first
    EXPECT_EQ(expectFound, KemHostGetNat64Prefixes(&host, &prefixes));
    // Prefixes are plain data, so copying the elements is enough to keep them after the vector is
    // destructed.
    std::vector<KemIpPrefix> out(prefixes.begin, prefixes.end);
    KemVector_KemIpPrefixDestruct(&prefixes);
    KemHostDestruct(&host);
    return out;
}

TEST(KemHostNat64Test, WellKnownPrefixFromTheTwoWellKnownAddresses)
{
    std::vector<KemIpPrefix> found = Nat64({V6("64:ff9b::c000:aa"), V6("64:ff9b::c000:ab")}, true);
    ASSERT_EQ(1u, found.size());
    KemIpPrefix expected = Prefix6("64:ff9b::", 96);
    EXPECT_TRUE(KemIpPrefixEqual(&expected, &found[0]));
}

TEST(KemHostNat64Test, EveryPrefixLengthRoundTripsThroughSynthesis)
{
    // These are the six lengths at which an IPv4 address can be embedded. Below 96 it sits
    // directly behind the prefix but steps over byte 8, which stays zero; at 96 it takes the last
    // four bytes.
    for (int32_t length : {32, 40, 48, 56, 64, 96})
    {
        SCOPED_TRACE(length);
        // 2001:db8:122:344:: cut to the length, with byte 8 zero.
        uint8_t bytes[16] = {0x20, 0x01, 0x0d, 0xb8, 0x01, 0x22, 0x03, 0x44, 0, 0x55, 0x66, 0x77};
        KemIpPrefix prefix;
        memset(&prefix, 0, sizeof(prefix));
        prefix.family = KEM_AF_INET6;
        // The length is a multiple of 8, so whole bytes are enough: 40 copies 20 01 0d b8 01, and
        // the rest stays zero from the memset.
        memcpy(prefix.address, bytes, (size_t)length / 8);
        prefix.length = length;
        std::vector<KemSocketAddress> answers;
        for (const char* wellKnown : {"192.0.0.170", "192.0.0.171"})
        {
            KemIpAddress v4, v6;
            ASSERT_NE(nullptr, KemIpAddressConstructFromString(&v4, wellKnown));
            ASSERT_NE(nullptr, KemIpAddressSynthesizeNat64(&v6, &v4, &prefix));
            KemSocketAddress a;
            KemSocketAddressConstructFromIpAddress(&a, &v6, 0);
            answers.push_back(a);
        }
        std::vector<KemIpPrefix> found = Nat64(answers, true);
        // Both answers lead to the same prefix, which must not be listed twice.
        ASSERT_EQ(1u, found.size());
        EXPECT_TRUE(KemIpPrefixEqual(&prefix, &found[0]));

        // Only one of the two answers is enough.
        found = Nat64({answers[1]}, true);
        ASSERT_EQ(1u, found.size());
        EXPECT_TRUE(KemIpPrefixEqual(&prefix, &found[0]));
    }
}

TEST(KemHostNat64Test, AddressesWithoutAnEmbeddedWellKnownAddressGiveNothing)
{
    KemSocketAddress v4;
    memset(&v4, 0, sizeof(v4));
    v4.family = KEM_AF_INET;
    memcpy(v4.address, "\xc0\x00\x00\xaa", 4);
    Nat64({v4, V6("2001:db8::1"), V6("64:ff9b::c000:ac"), V6("64:ff9b::c000:2aa")}, false);
    // An embedded address crossing a non-zero byte 8 (2001:db8:c0:100:: at length 40) is no match.
    Nat64({V6("2001:db8:c0:1:0:aa::")}, false);
}

TEST(KemHostNat64Test, AmbiguousAddressNeedsTheOtherWellKnownAddress)
{
    // Embeds 192.0.0.170 at length 32 and at length 96.
    KemSocketAddress twice = V6("2001:db8:c000:aa::c000:aa");
    // This is `twice` with bytes 4 to 7, where the /32 reading finds its embedded address, set to
    // zero. The c000:aa at the end belongs to what surrounds that embedded address.
    KemIpPrefix at32 = Prefix6("2001:db8::c000:aa", 32);
    KemIpPrefix at96 = Prefix6("2001:db8:c000:aa::", 96);

    // On its own the answer can be read both ways, and the /96 reading is the one reported. The
    // /32 reading needs a second answer to back it.
    std::vector<KemIpPrefix> found = Nat64({twice}, true);
    ASSERT_EQ(1u, found.size());
    EXPECT_TRUE(KemIpPrefixEqual(&at96, &found[0]));

    // A later answer embedding 192.0.0.171 at length 32 with the same bytes around confirms it.
    found = Nat64({twice, V6("2001:db8:c000:ab::c000:aa")}, true);
    bool has32 = false, has96 = false;
    for (const KemIpPrefix& p : found)
    {
        has32 = has32 || KemIpPrefixEqual(&p, &at32);
        has96 = has96 || KemIpPrefixEqual(&p, &at96);
    }
    EXPECT_TRUE(has32);
    EXPECT_TRUE(has96);
}

TEST(KemIpPrefixTest, LengthsMustFitTheAddress)
{
    // The upper limit depends on the family: 33 is too long for IPv4, while 96 and 128 fit IPv6
    // and 129 does not. Length 0 is valid, and a bad length is refused with null, not clamped.
    const struct
    {
        const char* address;
        int32_t length;
        bool ok;
    } cases[] = {
        {"10.1.2.3", -1, false}, {"10.1.2.3", 0, true},      {"10.1.2.3", 24, true},
        {"10.1.2.3", 32, true},  {"10.1.2.3", 33, false},    {"2001:db8::", 96, true},
        {"2001:db8::", 128, true}, {"2001:db8::", 129, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.length);
        KemIpAddress ip;
        ASSERT_NE(nullptr, KemIpAddressConstructFromString(&ip, c.address));
        KemIpPrefix prefix;
        EXPECT_EQ(c.ok, KemIpPrefixConstruct(&prefix, &ip, c.length) != nullptr);
        if (c.ok)
        {
            EXPECT_EQ(ip.family, prefix.family);
            EXPECT_EQ(c.length, prefix.length);
        }
    }
}

// ---- Asynchronous resolution -----------------------------------------------------------------------

// Records every callback; tests wait for a number of them.
struct Calls
{
    KemTestCondition changed; // its lock guards what follows
    struct Call
    {
        KemHostRequest* request;
        KemHostResult result;
        std::vector<KemSocketAddress> addresses;
        // Name of the thread the callback ran on, kept so that a test can tell a pool thread from
        // its own.
        std::string thread;
    };
    std::vector<Call> calls;

    // Waits for at least n entries, as other requests may call back in the meantime. The count
    // covers all requests together since the fixture was built, so later waits in a test must add
    // up the earlier ones.
    void WaitFor(size_t n)
    {
        std::unique_lock<std::mutex> g(changed.mutex());
        EXPECT_TRUE(changed.WaitLocked(g, [&] { return calls.size() >= n; }));
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> g(changed.mutex());
        return calls.size();
    }
    // Compares pointers without following them, so it does not depend on the request being alive.
    // A request made later may get the address of a released one, and then both count.
    size_t CountFor(KemHostRequest* request)
    {
        std::lock_guard<std::mutex> g(changed.mutex());
        size_t n = 0;
        for (const Call& c : calls)
            n += c.request == request;
        return n;
    }
};

// The callback most tests pass; `userData` must be the `Calls` to fill. It checks that a host
// arrives exactly when the result is Ok, then copies the addresses, because the host belongs to
// the request and can go away with it.
void Record(KemHostRequest* request, void* userData, KemHostResult result, KemHost* host, void* reserved)
{
    Calls* calls = static_cast<Calls*>(userData);
    // Everything is gathered before the lock is taken, so the lock covers just the append and the
    // wake-up.
    Calls::Call call{request, result, {}, KemThreadGetCurrentName()};
    EXPECT_EQ(nullptr, reserved);
    EXPECT_EQ(result == KemHostResultOk, host != nullptr);
    if (host)
        call.addresses.assign(host->begin, host->end);
    std::lock_guard<std::mutex> g(calls->changed.mutex());
    calls->calls.push_back(call);
    // Notified while the lock is held: a waiting test cannot see the new entry, return and tear
    // down `Calls` before this call is done.
    calls->changed.Notify();
}

// Gives each test a fresh in-memory resolver and call record. The service is not built here, since
// tests need different worker counts, allocators or no started service at all.
class KemHostServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(KemThreadInitialize());
        PlatformNetifSetBackend(PlatformNetifBackendMemory);
        // One address per family under a single name, so an unrestricted look-up yields two and a
        // family filter yields one.
        for (const char* a : {"192.0.2.10", "2001:db8::10"})
        {
            PlatformNetifAddress address = MemoryAddress(a);
            PlatformNetifMemoryAddHost("h.example", &address);
        }
    }
    void TearDown() override
    {
        PlatformNetifMemoryReset();
        PlatformNetifSetBackend(PlatformNetifBackendSystem);
        KemThreadUninitialize();
    }

    void Construct(uint32_t simultaneous, KemAllocator* allocator = KemAllocatorGetDefault())
    {
        ASSERT_NE(nullptr, KemHostServiceConstruct(&service_, simultaneous, allocator));
        ASSERT_TRUE(KemHostServiceStart(&service_));
    }

    // Creates a request that reports to `Record`, without starting it; the caller owns the
    // returned reference and must release it. The host pointer starts at a value that is no real
    // host and is not handed back, so tests ask the request for its result.
    KemHostRequest* Request(const char* name, uint16_t port = 443, int32_t family = 0)
    {
        KemHost* host = reinterpret_cast<KemHost*>(1);
        KemHostRequest* r = KemHostServiceCreateRequest(&service_, name, port, family, &Record, &calls_, &host);
        EXPECT_NE(nullptr, r);
        return r;
    }

    // Raw storage until a test constructs it. The test must destruct it itself, while `calls_`,
    // which callbacks write to, still exists.
    KemHostService service_;
    Calls calls_;
};

TEST_F(KemHostServiceTest, LookupCallsBackOnThePoolWithTheAddresses)
{
    Construct(2);
    KemHostRequest* r = Request("h.example", 5061);
    EXPECT_TRUE(KemHostRequestIsNew(r));
    EXPECT_EQ(KemHostRequestStateCreated, KemHostRequestGetState(r));
    // The user data can be exchanged up to initiation. Afterwards a pool thread may already be
    // using it, so the second attempt below is refused whether or not the callback has run by
    // then.
    EXPECT_TRUE(KemHostRequestSetUserData(r, &calls_));
    ASSERT_TRUE(KemHostRequestInitiate(r));
    EXPECT_FALSE(KemHostRequestSetUserData(r, nullptr));
    calls_.WaitFor(1);
    {
        std::lock_guard<std::mutex> g(calls_.changed.mutex());
        const Calls::Call& c = calls_.calls[0];
        EXPECT_EQ(r, c.request);
        EXPECT_EQ(KemHostResultOk, c.result);
        // rfind with start position 0 can match at the beginning only, so this asks for the name
        // prefix and accepts any worker number.
        EXPECT_EQ(0u, c.thread.rfind("HostServiceThreadPool-", 0)) << c.thread;
        ASSERT_EQ(2u, c.addresses.size());
        // The two addresses are expected in the order SetUp added them, so the service must not
        // sort or regroup them.
        EXPECT_EQ("192.0.2.10", AddressText(c.addresses[0]));
        EXPECT_EQ("2001:db8::10", AddressText(c.addresses[1]));
        EXPECT_EQ(5061, c.addresses[1].port);
    }
    EXPECT_FALSE(KemHostRequestInitiate(r)); // only once
    bool ran = false;
    // `WaitFor` returns as soon as the entry is recorded, so the callback may still be returning
    // on its pool thread. The first cancel succeeds and reports that it ran; a second one finds
    // nothing left to cancel.
    EXPECT_TRUE(KemHostRequestCancel(r, &ran));
    EXPECT_TRUE(ran);
    EXPECT_FALSE(KemHostRequestCancel(r, &ran));
    KemHost* host = nullptr;
    // Cancelling after the callback does not discard the answer. The host returned here is the
    // request's own, so it is not destructed and must not be used after the release.
    EXPECT_EQ(KemHostResultOk, KemHostRequestGetResult(r, &host));
    ASSERT_NE(nullptr, host);
    EXPECT_EQ(2u, KemVector_KemSocketAddressSize(host));
    KemHostRequestRelease(r);

    // Failures reach the callback without a host; families filter the answers.
    PlatformNetifMemorySetHostStatus("gone.example", PlatformNetifResolveHostNotFound);
    KemHostRequest* gone = Request("gone.example");
    KemHostRequest* v6 = Request("h.example", 1, KEM_AF_INET6);
    ASSERT_TRUE(KemHostRequestInitiate(gone));
    ASSERT_TRUE(KemHostRequestInitiate(v6));
    // Counts the first request's entry as well: one from before plus these two.
    calls_.WaitFor(3);
    std::unique_lock<std::mutex> held(calls_.changed.mutex());
    // With two workers the two new look-ups may finish in either order, so entries are matched by
    // request pointer and not by position.
    for (size_t k = 1; k < calls_.calls.size(); ++k) // the first request's record may share an address
    {
        const Calls::Call& c = calls_.calls[k];
        if (c.request == gone)
        {
            EXPECT_EQ(KemHostResultUnknownHost, c.result);
        }
        if (c.request == v6)
        {
            ASSERT_EQ(1u, c.addresses.size());
            EXPECT_EQ(KEM_AF_INET6, c.addresses[0].family);
        }
    }
    held.unlock();
    EXPECT_EQ(KemHostResultUnknownHost, KemHostRequestGetResult(gone, &host));
    KemHostRequestRelease(gone);
    KemHostRequestRelease(v6);
    EXPECT_TRUE(KemHostServiceStop(&service_));
    KemHostServiceDestruct(&service_);
}

TEST_F(KemHostServiceTest, NumericNamesCompleteAtCreation)
{
    Construct(1);
    KemHost* host = nullptr;
    KemHostRequest* r = KemHostServiceCreateRequestCStr(&service_, "[2001:db8::7]:3478", &Record, &calls_, &host);
    ASSERT_NE(nullptr, r);
    // A numeric name is resolved while the request is created, so the host is handed out at once.
    // It points into the request and lives as long as it does.
    ASSERT_EQ(host, &r->resultHost);
    ASSERT_EQ(1u, KemVector_KemSocketAddressSize(host));
    EXPECT_EQ(3478, host->begin->port);
    EXPECT_EQ(KemHostRequestStateCompleted, KemHostRequestGetState(r));
    EXPECT_FALSE(KemHostRequestIsNew(r));
    EXPECT_FALSE(KemHostRequestInitiate(r)); // nothing to look up
    bool ran = false;
    EXPECT_TRUE(KemHostRequestCancel(r, &ran));
    // `ran` is true although `Record` was not called, as the zero count at the end shows. For a
    // numeric name it tells that the request was already complete, so do not read it as proof of a
    // callback.
    EXPECT_TRUE(ran);
    KemHostRequestRelease(r);

    // Creation fails with null for malformed text, a missing callback, a missing name and a
    // missing place for the host. Nothing is left to release in these cases.
    EXPECT_EQ(nullptr, KemHostServiceCreateRequestCStr(&service_, "[::1", &Record, &calls_, &host));
    EXPECT_EQ(nullptr, KemHostServiceCreateRequest(&service_, "x", 1, 0, nullptr, nullptr, &host));
    EXPECT_EQ(nullptr, KemHostServiceCreateRequest(&service_, nullptr, 1, 0, &Record, nullptr, &host));
    EXPECT_EQ(nullptr, KemHostServiceCreateRequest(&service_, "x", 1, 0, &Record, nullptr, nullptr));
    // Destructed without a stop beforehand, although the service was started.
    KemHostServiceDestruct(&service_);
    EXPECT_EQ(0u, calls_.Count());
    EXPECT_EQ(0u, PlatformNetifMemoryGetResolveCount());
}

TEST_F(KemHostServiceTest, CancelledLookupsNeverCallBack)
{
    // One worker makes the order certain: while it is held on the first look-up, the second one
    // must stay in the queue.
    Construct(1);
    PlatformNetifMemorySetResolverHold(true);
    KemHostRequest* running = Request("h.example");
    KemHostRequest* queued = Request("h.example");
    KemHostRequest* fresh = Request("h.example");
    ASSERT_TRUE(KemHostRequestInitiate(running));
    ASSERT_TRUE(KemHostRequestInitiate(queued));
    PlatformNetifMemoryWaitResolversHeld(1); // the one worker holds "running"

    // Queued and never-initiated requests cancel at once.
    bool ran = true;
    EXPECT_TRUE(KemHostRequestCancel(queued, &ran));
    EXPECT_FALSE(ran);
    EXPECT_EQ(KemHostRequestStateCompleted, KemHostRequestGetState(queued));
    EXPECT_TRUE(KemHostRequestCancel(fresh, &ran));
    EXPECT_FALSE(ran);
    // A cancel before initiation is final: the request counts as completed and cannot be started
    // any more.
    EXPECT_FALSE(KemHostRequestInitiate(fresh));

    // A running look-up: the cancel returns once the resolver has answered.
    bool cancelled = false;
    // This cancel blocks until the resolver answers, and the resolver is held by this thread.
    // Called from here it would wait forever, so it gets a thread of its own.
    std::thread canceller([&] { cancelled = KemHostRequestCancel(running, &ran); });
    {
        // Wait until the canceller has marked the request before opening the gate.
        EXPECT_TRUE(KemTestWaitUntil([&] {
            KemMutexGuard g(&running->lock);
            return running->cancelled;
        }));
    }
    PlatformNetifMemorySetResolverHold(false);
    // `cancelled` and `ran` are plain variables written by the other thread; joining first makes
    // reading them well defined.
    canceller.join();
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(ran);

    // Everything the worker had is done once the service stops; nothing called back.
    EXPECT_TRUE(KemHostServiceStop(&service_));
    EXPECT_EQ(0u, calls_.Count());
    EXPECT_EQ(1u, PlatformNetifMemoryGetResolveCount()); // the queued look-up was skipped
    KemHostRequestRelease(running);
    KemHostRequestRelease(queued);
    KemHostRequestRelease(fresh);
    KemHostServiceDestruct(&service_);
}

// Stands in for client code that finishes with its request inside the callback. `Record` still
// reads the host's addresses after the release, so the request has to stay alive until the
// callback returns even though its creator has let go.
void CancelInsideCallback(KemHostRequest* request, void* userData, KemHostResult result, KemHost* host, void* reserved)
{
    bool ran = false;
    EXPECT_TRUE(KemHostRequestCancel(request, &ran)); // must not wait for itself
    EXPECT_TRUE(ran);
    KemHostRequestRelease(request); // the creator's reference, given up in the callback
    Record(request, userData, result, host, reserved);
}

TEST_F(KemHostServiceTest, CallbackMayCancelAndReleaseItsRequest)
{
    Construct(1);
    KemHost* host = nullptr;
    KemHostRequest* r = KemHostServiceCreateRequest(&service_, "h.example", 1, 0, &CancelInsideCallback, &calls_, &host);
    ASSERT_NE(nullptr, r);
    ASSERT_TRUE(KemHostRequestInitiate(r));
    // From here on `r` must not be touched: the callback has given up the test's reference, which
    // is also why no release follows.
    calls_.WaitFor(1);
    // The entry is recorded before the callback returns; the stop lets the worker finish before
    // the service is taken apart.
    EXPECT_TRUE(KemHostServiceStop(&service_));
    KemHostServiceDestruct(&service_);
}

TEST_F(KemHostServiceTest, StopWithLookupsInFlightEndsCleanly)
{
    // Three workers for six requests: three look-ups are held inside the resolver and three wait
    // in the queue, so the stop meets both kinds.
    Construct(3);
    PlatformNetifMemorySetResolverHold(true);
    std::vector<KemHostRequest*> requests;
    for (int i = 0; i < 6; ++i)
    {
        requests.push_back(Request("h.example"));
        ASSERT_TRUE(KemHostRequestInitiate(requests.back()));
    }
    PlatformNetifMemoryWaitResolversHeld(3);

    bool stopped = false;
    size_t callsAtStop = 0;
    // The stop cannot finish while the resolvers are held, so it runs on its own thread. The count
    // is taken directly after it returns, to be compared once more at the end.
    std::thread stopper([&] {
        stopped = KemHostServiceStop(&service_);
        callsAtStop = calls_.Count();
    });
    // Polls the flag under the service's own lock, so the late request below is certain to meet a
    // service that is stopping.
    EXPECT_TRUE(KemTestWaitUntil([&] {
        KemMutexGuard g(&service_.lock);
        return service_.stopping;
    }));
    // Creating a request still works at this stage; only its initiation is refused. It has to be
    // released like the others.
    KemHostRequest* late = Request("h.example");
    EXPECT_FALSE(KemHostRequestInitiate(late)); // no new look-ups while stopping
    PlatformNetifMemorySetResolverHold(false);
    stopper.join();
    EXPECT_TRUE(stopped);
    EXPECT_EQ(0u, KemThreadPoolGetNumThreads(&service_.pool));
    EXPECT_EQ(0u, KemList_KemVoidPtrSize(&service_.requests));
    for (KemHostRequest* r : requests)
    {
        // Every request ends as completed, whether its callback ran or the stop got there first.
        // How many called back depends on timing, so each is allowed none or one but not two.
        EXPECT_EQ(KemHostRequestStateCompleted, KemHostRequestGetState(r));
        EXPECT_LE(calls_.CountFor(r), 1u);
        KemHostRequestRelease(r);
    }
    KemHostRequestRelease(late);
    EXPECT_FALSE(KemHostServiceStop(&service_));
    KemHostServiceDestruct(&service_);
    EXPECT_EQ(callsAtStop, calls_.Count()); // nothing after the stop returned
}

TEST_F(KemHostServiceTest, LifecycleRules)
{
    // A count of 0 selects the default of 10 simultaneous look-ups.
    ASSERT_NE(nullptr, KemHostServiceConstruct(&service_, 0, KemAllocatorGetDefault()));
    EXPECT_EQ(10u, service_.simultaneousRequests);
    KemHostRequest* r = Request("h.example");
    EXPECT_FALSE(KemHostRequestInitiate(r)); // not started
    // A refused initiation leaves the request new and does not use it up, in contrast to a cancel.
    EXPECT_TRUE(KemHostRequestIsNew(r));
    // Stopping a service that was not started succeeds and does not spend it, so the start below
    // still works. After a stop that follows a real start, no further start is accepted.
    EXPECT_TRUE(KemHostServiceStop(&service_)); // never started
    ASSERT_TRUE(KemHostServiceStart(&service_));
    EXPECT_FALSE(KemHostServiceStart(&service_));
    EXPECT_EQ(10u, KemThreadPoolGetNumThreads(&service_.pool));
    EXPECT_TRUE(KemHostServiceStop(&service_));
    EXPECT_FALSE(KemHostServiceStart(&service_));
    EXPECT_FALSE(KemHostRequestInitiate(r));
    KemHostRequestRelease(r);
    KemHostServiceDestruct(&service_);

    // The null cases have defined answers: construction gives null, a null request counts as
    // completed and its result is OtherFailure. `service_` was destructed just before and the
    // failed construction leaves it that way, so no destruct follows.
    EXPECT_EQ(nullptr, KemHostServiceConstruct(nullptr, 1, KemAllocatorGetDefault()));
    EXPECT_EQ(nullptr, KemHostServiceConstruct(&service_, 1, nullptr));
    EXPECT_EQ(KemHostRequestStateCompleted, KemHostRequestGetState(nullptr));
    KemHost* host;
    EXPECT_EQ(KemHostResultOtherFailure, KemHostRequestGetResult(nullptr, &host));
}

TEST_F(KemHostServiceTest, ConstructionFailuresReleaseEverything)
{
    KemTestAllocator allocator;
    // Walks the construction through one failing allocation after another; a failed attempt must
    // leave no live block. The first success ends the walk with the service still constructed for
    // the second part.
    for (uint64_t n = 1;; ++n)
    {
        allocator.FailAt(n);
        if (!KemHostServiceConstruct(&service_, 2, allocator.get()))
        {
            EXPECT_EQ(0u, allocator.LiveBlocks());
            continue;
        }
        allocator.FailAt(0);
        break; // left stopped: starting workers give blocks back while the walk below counts them
    }
    // The same walk for creating a request. The numeric name makes creation produce the address
    // list itself, so that allocation is covered too and no worker is needed.
    for (uint64_t n = 1;; ++n)
    {
        // The service holds blocks of its own now, so a failed creation is measured against this
        // count and not against zero.
        size_t live = allocator.LiveBlocks();
        allocator.FailAt(n);
        KemHost* host = nullptr;
        KemHostRequest* r = KemHostServiceCreateRequest(&service_, "192.0.2.1", 1, 0, &Record, &calls_, &host);
        // Switched off before the checks, so a pending failure cannot strike the release or the
        // destruction.
        allocator.FailAt(0);
        if (!r)
        {
            EXPECT_EQ(live, allocator.LiveBlocks());
            EXPECT_EQ(nullptr, host);
            continue;
        }
        EXPECT_NE(nullptr, host);
        KemHostRequestRelease(r);
        break;
    }
    KemHostServiceDestruct(&service_);
    EXPECT_EQ(0u, allocator.LiveBlocks());
    EXPECT_EQ(0u, allocator.BadFrees());
}

TEST_F(KemHostServiceTest, Nat64DiscoveryThroughTheDefaultService)
{
    // Scripts what a resolver behind a NAT64 network answers: both well-known addresses embedded
    // under 64:ff9b::/96.
    for (const char* a : {"64:ff9b::c000:aa", "64:ff9b::c000:ab"})
    {
        PlatformNetifAddress address = MemoryAddress(a);
        PlatformNetifMemoryAddHost("ipv4only.arpa", &address);
    }
    ASSERT_TRUE(KemHostInitialize());
    KemHostService* service = KemHostServiceGetDefault();
    ASSERT_NE(nullptr, service);
    // The default service is shared, so asking again must return the same object and not build a
    // second one.
    EXPECT_EQ(service, KemHostServiceGetDefault());
    EXPECT_EQ(10u, service->simultaneousRequests);
    KemHost* host = nullptr;
    // Asks for IPv6 only, because a prefix can be recovered from IPv6 answers alone.
    KemHostRequest* r = KemHostServiceCreateRequest(service, "ipv4only.arpa", 0, KEM_AF_INET6, &Record, &calls_, &host);
    ASSERT_NE(nullptr, r);
    ASSERT_TRUE(KemHostRequestInitiate(r));
    calls_.WaitFor(1);
    ASSERT_EQ(KemHostResultOk, KemHostRequestGetResult(r, &host));
    KemVector_KemIpPrefix prefixes;
    KemVector_KemIpPrefixConstructDefault(&prefixes, KemAllocatorGetDefault());
    // `host` still belongs to the request here, so the request is released only after the prefixes
    // have been taken from it.
    ASSERT_TRUE(KemHostGetNat64Prefixes(host, &prefixes));
    ASSERT_EQ(1u, KemVector_KemIpPrefixSize(&prefixes));
    KemIpPrefix expected = Prefix6("64:ff9b::", 96);
    EXPECT_TRUE(KemIpPrefixEqual(&expected, prefixes.begin));

    // With the prefix, 192.0.2.1 is reached at 64:ff9b::c000:201.
    KemIpAddress v4, v6;
    ASSERT_NE(nullptr, KemIpAddressConstructFromString(&v4, "192.0.2.1"));
    ASSERT_NE(nullptr, KemIpAddressSynthesizeNat64(&v6, &v4, prefixes.begin));
    KemSocketAddress synthesized;
    KemSocketAddressConstructFromIpAddress(&synthesized, &v6, 0);
    EXPECT_EQ("64:ff9b::c000:201", AddressText(synthesized));

    KemVector_KemIpPrefixDestruct(&prefixes);
    // The request goes first, since it was made by the default service that the uninitialisation
    // takes down.
    KemHostRequestRelease(r);
    KemHostUninitialize();
}

} // namespace
