/*
 * Checks the local media source and the small helpers around it: the endpoint id, the product text
 * rule and the logged codec list. The endpoint id is compared with a prefix computed separately
 * from sysfs, then tested against known adapters by running this same program again in a network
 * namespace. In that second run an environment variable makes a static object print the id and
 * exit before any test starts. The source test follows the reference count through the log and a
 * counting allocator, and also covers failed construction.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "Client/KemClientMediaSession.h"
#include "Os/KemOs.h"
#include "Os/testing/KemLogCapture.h"
#include "KemNamespaceChild.h"
#include "Os/testing/KemTestAllocator.h"
#include "appframework/call/KemLocalSource.h"

namespace
{
// Run inside a network namespace by the endpoint-id test: prints the id and leaves at once.
struct ChildMode
{
    // Runs during static initialisation, ahead of main, so it has to initialise the OS layer
    // itself. Without the variable it does nothing and the tests run as usual.
    ChildMode()
    {
        if (!getenv("KEM_ENDPOINT_ID_CHILD"))
            return;
        KemOsInitialize();
        KemString id;
        KemStringConstructDefault(&id, KemAllocatorGetDefault());
        bool ok = KemLocalParticipantEndpointIdFromInterfaces(KemAllocatorGetDefault(), &id, 5060);
        printf("ENDPOINT-ID=%s\n", ok ? KemStringGetCStr(&id) : "<failed>");
        // _exit does not flush stdio, and output to a pipe is buffered, so without this the parent
        // would read no line.
        fflush(stdout);
        // Leaves without returning to main, so the child neither runs the tests nor starts
        // children of its own.
        _exit(0);
    }
} g_childMode;

// Gives "" for a file that is missing or empty, and drops the newline that sysfs puts at the end
// so that values compare directly.
std::string ReadLine(const std::string& path)
{
    FILE* f = fopen(path.c_str(), "r");
    char line[128] = {};
    if (f)
    {
        if (!fgets(line, sizeof line, f))
            line[0] = 0;
        fclose(f);
    }
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

// The id prefix sysfs gives: adapters by index, loopback skipped, bytes as "%X" up to and
// including the first adapter with a non-zero address.
std::string PrefixFromSysfs()
{
    std::vector<std::pair<int, std::string>> adapters;
    if (DIR* d = opendir("/sys/class/net"))
    {
        while (dirent* e = readdir(d))
        {
            std::string base = std::string("/sys/class/net/") + e->d_name;
            // Drops "." and ".." and the loopback adapter, whose sysfs type is 772.
            if (e->d_name[0] == '.' || ReadLine(base + "/type") == "772")
                continue;
            // The index is stored as a number and comes first in the pair, so the sort puts
            // adapter 2 before adapter 10; as text, "10" would come first. An entry without these
            // files gets index 0 and an empty address, and adds nothing to the prefix.
            adapters.push_back({atoi(ReadLine(base + "/ifindex").c_str()), ReadLine(base + "/address")});
        }
        closedir(d);
    }
    std::sort(adapters.begin(), adapters.end());
    std::string prefix;
    for (auto& a : adapters)
    {
        bool nonZero = false;
        unsigned b;
        // Each step reads two hex digits and skips the colon. Bytes are written without a leading
        // zero, so 00:1a:2b:00:00:01 gives 0, 1A, 2B, 0, 0, 1, joined as "01A2B001".
        for (const char* p = a.second.c_str(); sscanf(p, "%2x", &b) == 1; p += 3)
        {
            char hex[4];
            snprintf(hex, sizeof hex, "%X", b);
            prefix += hex;
            nonZero = nonZero || b;
            // After the last byte there is no colon, and advancing by three would step past the
            // end of the string.
            if (p[2] != ':')
                break;
        }
        // An adapter whose address is all zeros still leaves its zeros in the prefix, and the next
        // one is then added too.
        if (nonZero)
            break;
    }
    return prefix;
}

// The id a child in a namespace of its own printed after the set-up commands.
std::string IdInNamespace(const std::string& setup)
{
    return lp_test::ChildValueInNamespace(setup, "KEM_ENDPOINT_ID_CHILD", "ENDPOINT-ID");
}

bool HasTimeAndPort(const std::string& id, const std::string& prefix)
{
    long long ns = 0;
    // The prefix is compared first, which also ensures that the id is long enough for the offset
    // into it. The lower bound tells a time in nanoseconds since 1970 from one in microseconds,
    // which would be a thousand times smaller.
    return id.compare(0, prefix.size(), prefix) == 0 &&
           sscanf(id.c_str() + prefix.size(), ":5060:%lld", &ns) == 1 && ns > 1600000000LL * 1000000000LL;
}
} // namespace

TEST(KemLocalParticipantEndpointId, FollowsTheFirstNonLoopbackAdapter)
{
    KemString id;
    KemStringConstructDefault(&id, KemAllocatorGetDefault());
    ASSERT_TRUE(KemLocalParticipantEndpointIdFromInterfaces(KemAllocatorGetDefault(), &id, 5060));
    std::string got = KemStringGetCStr(&id);
    KemStringDestruct(&id);
    std::string prefix = PrefixFromSysfs();
    EXPECT_TRUE(HasTimeAndPort(got, prefix)) << got << " / " << prefix;

    // Inside namespaces of our own: one adapter with a known address, then loopback alone.
    std::string known = IdInNamespace("ip link set lo up; (ip link add d0 type dummy || ip link add d0 type bridge) "
                                      "&& ip link set d0 address 00:1a:2b:00:00:01 &&");
    // The set-up ends in "&&", so the child only starts when the adapter and its address are in
    // place; an empty value therefore means a failed set-up, and the test is skipped.
    if (known.empty())
        GTEST_SKIP() << "cannot create a network namespace with an adapter here (unshare -rn, ip link add)";
    EXPECT_TRUE(HasTimeAndPort(known, "01A2B001")) << known;
    // With loopback alone there is no adapter to take bytes from, so the id is expected to begin
    // directly with ":5060:".
    std::string alone = IdInNamespace("ip link set lo up;");
    EXPECT_TRUE(HasTimeAndPort(alone, "")) << alone;
}

TEST(KemLocalSource, ReferencesFreeTheSourceWithTheLast)
{
    (void)KemClientMediaSessionGetLogCategory();
    kem_test::KemLogCapture log("debug@KemClient");
    KemTestAllocator t;
    KemLocalSource* s = nullptr;
    ASSERT_NE(KemLocalSourceConstruct(&s, KemMediaTypeVideo, "Camera 1", nullptr, nullptr, t.get()), nullptr);
    // Construction gives the caller the first reference. The add below makes it 2, the first
    // remove brings it back to 1 with the source still allocated, and the second frees it.
    EXPECT_EQ(s->references, 1);
    EXPECT_EQ(s->senderWord, -1);
    KemLocalSourceImplAddReference(s);
    KemLocalSourceImplRemoveReference(s);
    EXPECT_GT(t.LiveBlocks(), 0u);
    KemLocalSourceImplRemoveReference(s);
    EXPECT_EQ(t.LiveBlocks(), 0u);
    EXPECT_EQ(log.Containing("Created local source \"Camera 1\"").size(), 1u);
    EXPECT_EQ(log.Containing("Local source 0 refs = 2 (+)").size(), 1u);
    EXPECT_EQ(log.Containing("Destroying local source \"Camera 1\"").size(), 1u);

    for (uint64_t n = 1; n <= 2; ++n)
    {
        KemTestAllocator f;
        f.FailAt(n);
        // Starts out non-null, so the null check below proves that a failed construction cleared
        // the pointer.
        KemLocalSource* none = s;
        EXPECT_EQ(KemLocalSourceConstruct(&none, KemMediaTypeAudio, "Microphone", nullptr, nullptr, f.get()), nullptr);
        EXPECT_EQ(none, nullptr);
        EXPECT_EQ(f.LiveBlocks(), 0u);
    }
}

TEST(KemLocalParticipantProducts, OnlyPlainTokensAreAccepted)
{
    const struct
    {
        const char* text;
        bool ok;
    } cases[] = {{"ZivraTechnology", true}, {"2.1", true}, {"a_b+c-d.e", true}, {"with blank", false},
                 {"a/b", false},            {"", false},   {nullptr, false},    {"tab\t", false},
                 {"ü", false}};
    // A null text needs a substitute in the message, since a null char pointer must not be
    // streamed.
    for (auto& c : cases)
        EXPECT_EQ(KemLocalParticipantIsProductText(c.text), c.ok) << (c.text ? c.text : "(null)");
}

TEST(KemLocalParticipantCodecs, OfferedListIsLoggedOnOneLine)
{
    KemAllocator* a = KemAllocatorGetDefault();
    KemVector_KemMedia list;
    KemVector_KemMediaConstructDefault(&list, a);
    KemMedia opus, pcmu;
    KemMediaConstruct(&opus, 111, "OPUS", a);
    opus.clockRate = 48000;
    opus.channels = 2;
    opus.hasBindings = 1;
    uint32_t rates[] = {32000, 64000};
    for (uint32_t r : rates)
        KemVector_KemUintPushBack(&opus.bindings, &r);
    KemMediaConstruct(&pcmu, 0, "PCMU", a);
    // The channel count is left as constructed, and the expected line shows it as 1.
    pcmu.clockRate = 8000;
    KemVector_KemMediaPushBack(&list, &opus);
    KemVector_KemMediaPushBack(&list, &pcmu);
    KemString out;
    KemStringConstructDefault(&out, a);
    ASSERT_TRUE(LogMediaList_(KemMediaTypeAudio, &list, &out));
    EXPECT_STREQ(KemStringGetCStr(&out),
                 "List of audio codecs received: 111/OPUS/2/48000Hz b:32000/64000, 0/PCMU/1/8000Hz, ");
    // The same string is used again: the video list must replace the audio text, not follow it.
    // For video only the payload number and name are listed, even though the entries still hold
    // clock rates and bindings.
    ASSERT_TRUE(LogMediaList_(KemMediaTypeVideo, &list, &out));
    EXPECT_STREQ(KemStringGetCStr(&out), "List of video codecs received: 111/OPUS, 0/PCMU, ");
    KemStringDestruct(&out);
    KemMediaDestruct(&opus);
    KemMediaDestruct(&pcmu);
    KemVector_KemMediaDestruct(&list);
}
