/*
 * Runs the processor queries against a made-up /sys and /proc tree and, in the last test, against
 * the machine itself. Fixture tests write text files below a temporary root, call
 * KemCpuInfoInitialize where the getters depend on it, and compare what the getters return. The
 * root is set through a global call, so it is shared by all tests in the process and has to be put
 * back after each fixture test. The plain tests mostly feed numbers or buffers straight to the
 * calculating functions and need no files.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "Os/KemCpuInfo.h"
#include "Os/testing/KemTestFiles.h"
#include "platform/cpu/PlatformCpu.h"

namespace fs = std::filesystem;

namespace
{
// A synthetic /sys and /proc tree that the platform reader is pointed at.
class KemCpuInfoFakeSystem : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed assertion here keeps the test body from running, so no test writes files
        // relative to an empty root.
        ASSERT_TRUE(scratch_.Ok());
        root_ = scratch_.path;
        // The text passed belongs to a member, so the pointer stays valid for the whole test even
        // if the reader keeps it.
        PlatformCpuSetRoot(root_.c_str());
    }
    void TearDown() override
    {
        // Without this reset, later tests would still be directed at a root whose string and
        // scratch directory go away with this fixture.
        PlatformCpuSetRoot(nullptr);
    }
    void Write(const std::string& relative, const std::string& text)
    {
        // The leading slash has to go: joining a path with an absolute one discards the left side,
        // and the write would land in the real /sys or /proc. "/proc/stat" becomes "proc/stat"
        // below the root.
        fs::path p = fs::path(root_) / relative.substr(1);
        fs::create_directories(p.parent_path());
        // The temporary stream closes at the end of the statement, so the text is on file before
        // the next query reads it. An existing file is replaced, which lets a test rewrite the
        // same path.
        std::ofstream(p) << text;
    }
    // cores: one sibling list per processor, in processor order.
    void WriteTopology(const std::string& online, const std::vector<std::string>& siblings)
    {
        // The online list and the sibling lists are independent: a test may pass fewer lists than
        // online processors, or one for a processor that is offline. Files from an earlier call
        // stay unless overwritten, so tests that loop remove "sys" first.
        Write("/sys/devices/system/cpu/online", online + "\n");
        for (size_t i = 0; i < siblings.size(); ++i)
            Write("/sys/devices/system/cpu/cpu" + std::to_string(i) + "/topology/core_cpus_list", siblings[i] + "\n");
    }
    KemTestTempDir scratch_{"kemcpu"};
    std::string root_;
};

// The second block carries another vendor and model name, so a reader that runs past the blank
// line gives a visibly wrong result.
const char kCpuInfo[] = "processor\t: 0\n"
                        "vendor_id\t: GenuineIntel\n"
                        "cpu family\t: 6\n"
                        "model\t\t: 85\n"
                        "model name\t: Intel(R) Xeon(R) CPU @ 2.00GHz\n"
                        "stepping\t: 7\n"
                        "cpu MHz\t\t: 2000.170\n"
                        "\n"
                        "processor\t: 1\n"
                        "vendor_id\t: OtherVendor\n"
                        "model name\t: second block is never read\n\n";
} // namespace

TEST_F(KemCpuInfoFakeSystem, TopologyCountsCoresAndTheirLogicalProcessors)
{
    // Only online processors count. In the third case processor 2 has a sibling list but is not in
    // "0-1,3", leaving 3 cores and 3 logical processors; in the fourth, the sibling 9 is dropped
    // and "2-3,9" counts as two.
    struct Case
    {
        const char* online;
        std::vector<std::string> siblings;
        uint32_t cores, logical;
    } cases[] = {
        {"0-7", {"0-3", "0-3", "0-3", "0-3", "4-7", "4-7", "4-7", "4-7"}, 2, 8}, // two cores of mask 0x0F
        {"0-3", {"0,2", "1,3", "0,2", "1,3"}, 2, 4},                             // interleaved siblings
        {"0-1,3", {"0", "1", "2", "3"}, 3, 3},                                   // offline processor 2
        {"0-3", {"0-1", "0-1", "2-3,9", "2-3,9"}, 2, 4},                         // sibling not online
    };
    for (const Case& c : cases)
    {
        // The first case writes files for eight processors and the others for four; leftovers
        // would mix one case into the next.
        fs::remove_all(fs::path(root_) / "sys");
        WriteTopology(c.online, c.siblings);
        ASSERT_TRUE(KemCpuInfoInitialize()) << c.online;
        EXPECT_EQ(KemCpuGetCoreCount(), c.cores) << c.online;
        EXPECT_EQ(KemCpuGetLogicalProcessorCount(), c.logical) << c.online;
    }
}

TEST_F(KemCpuInfoFakeSystem, MalformedOrUnreadableTopologyFailsStartUp)
{
    // In order: a range end that is no number, a descending range, a trailing comma, and a range
    // reaching 99999. Processor 0 has a valid list, so the failure has to come from the second
    // file.
    for (const char* bad : {"0-x", "3-1", "1,", "0-99999"})
    {
        fs::remove_all(fs::path(root_) / "sys");
        WriteTopology("0-1", {"0-1", bad});
        EXPECT_FALSE(KemCpuInfoInitialize()) << bad;
    }
    // Topology present for the first processor but missing for the second.
    fs::remove_all(fs::path(root_) / "sys");
    WriteTopology("0-1", {"0-1"});
    EXPECT_FALSE(KemCpuInfoInitialize());

    uint32_t count = 0;
    WriteTopology("0-3", {"0", "1", "2", "3"});
    // Room for two records while four cores exist: the call reports the shortage and still
    // delivers the full count of 4, enough for a caller to size a second attempt.
    PlatformCpuCore records[2];
    EXPECT_EQ(PlatformCpuGetCores(records, 2, &count), PlatformCpuStatusTooSmall);
    EXPECT_EQ(count, 4u);
}

TEST_F(KemCpuInfoFakeSystem, WithoutTopologyFilesTheProcessorCountIsUsed)
{
    // With no topology file at all, initialization succeeds, unlike the case above where only some
    // are missing. "0-5" fixes the logical count at 6, but not how those processors group into
    // cores, so the core count is only bounded.
    Write("/sys/devices/system/cpu/online", "0-5\n"); // no per-processor topology
    ASSERT_TRUE(KemCpuInfoInitialize());
    EXPECT_EQ(KemCpuGetLogicalProcessorCount(), 6u);
    EXPECT_GE(KemCpuGetCoreCount(), 1u);
    EXPECT_LE(KemCpuGetCoreCount(), 6u);
}

TEST(KemCpuInfo, CoresFromPerPackageCounts)
{
    // Cores are packages times cores per package: 16 logical at 2 per package make 8 packages, and
    // with 1 core each, 8 cores. A zero in either package figure makes each logical processor a
    // core. Uneven division (8 by 6) and more cores than logical processors (4 against 8) are
    // refused.
    struct Case
    {
        uint32_t logical, perPackage, coresPerPackage;
        bool ok;
        uint32_t cores;
    } cases[] = {
        {8, 8, 4, true, 4}, {8, 6, 4, false, 0}, {8, 0, 4, true, 8}, {8, 8, 0, true, 8},
        {6, 4, 1, false, 0}, {16, 2, 1, true, 8}, {4, 4, 8, false, 0},
    };
    for (const Case& c : cases)
    {
        // A value that no case expects, so a successful call that never stores its result is
        // caught.
        uint32_t cores = 12345;
        EXPECT_EQ(KemCpuCoresFromPackage(c.logical, c.perPackage, c.coresPerPackage, &cores), c.ok)
            << c.logical << "/" << c.perPackage << "/" << c.coresPerPackage;
        if (c.ok)
        {
            EXPECT_EQ(cores, c.cores);
        }
    }
}

TEST_F(KemCpuInfoFakeSystem, NamesComeFromTheFirstProcessorBlock)
{
    WriteTopology("0", {"0"});
    Write("/proc/cpuinfo", kCpuInfo);
    ASSERT_TRUE(KemCpuInfoInitialize());
    EXPECT_STREQ(KemCpuGetIdentifier(), "Intel64 Family 6 Model 85 Stepping 7");
    EXPECT_STREQ(KemCpuGetName(), "Intel(R) Xeon(R) CPU @ 2.00GHz");

    // Vendor alone is not enough: both names fall back to "Unknown". Initializing again must also
    // replace the names found by the first pass.
    Write("/proc/cpuinfo", "processor\t: 0\nvendor_id\t: GenuineIntel\n");
    ASSERT_TRUE(KemCpuInfoInitialize());
    EXPECT_STREQ(KemCpuGetIdentifier(), "Unknown");
    EXPECT_STREQ(KemCpuGetName(), "Unknown");
}

TEST_F(KemCpuInfoFakeSystem, FrequencyPrefersTheLimitAndNeverFallsBelow200)
{
    // The cpufreq files hold kHz, so 2400000 reads as 2400 MHz. No initialization is repeated
    // between the steps, which means each call has to look at the files anew as they disappear one
    // by one.
    const std::string dir = "/sys/devices/system/cpu/cpu0/cpufreq/";
    Write(dir + "scaling_max_freq", "2400000\n");
    Write(dir + "cpuinfo_max_freq", "3000000\n");
    EXPECT_EQ(KemCpuGetFrequencyMhz(), 2400u);
    fs::remove(fs::path(root_) / (dir.substr(1) + "scaling_max_freq"));
    EXPECT_EQ(KemCpuGetFrequencyMhz(), 3000u);
    fs::remove(fs::path(root_) / (dir.substr(1) + "cpuinfo_max_freq"));
    Write("/proc/cpuinfo", kCpuInfo);
    EXPECT_EQ(KemCpuGetFrequencyMhz(), 2000u); // nominal clock when cpufreq is absent
    fs::remove(fs::path(root_) / "proc/cpuinfo");
    EXPECT_EQ(KemCpuGetFrequencyMhz(), 200u);

    EXPECT_EQ(KemCpuFrequencyFromPower(0, 150), 200u);
    EXPECT_EQ(KemCpuFrequencyFromPower(1800, 3000), 1800u);
}

TEST_F(KemCpuInfoFakeSystem, SystemTimesAndUsage)
{
    // /proc/stat counts in clock ticks, and writing multiples of the tick rate gives whole seconds
    // on any system. Results are in 100 ns units, 10000000 a second: idle 7 + iowait 1 make 8 s,
    // and user 1 + system 1 bring the total to 10 s. The 5 guest ticks must not be added, since
    // user time already includes them.
    const long hz = sysconf(_SC_CLK_TCK);
    // user nice system idle iowait irq softirq steal guest guest_nice
    Write("/proc/stat", "cpu  " + std::to_string(hz) + " 0 " + std::to_string(hz) + " " + std::to_string(7 * hz) +
                            " " + std::to_string(hz) + " 0 0 0 5 0\ncpu0 1 2 3 4\n");
    KemCpuTimes t;
    KemCpuGetSystemTimes(&t);
    EXPECT_EQ(t.idleTime, 8u * 10000000u);
    EXPECT_EQ(t.totalTime, 10u * 10000000u);

    // Without a "cpu" line both times become zero instead of keeping the previous sample.
    Write("/proc/stat", "intr 1 2 3\n");
    KemCpuGetSystemTimes(&t);
    EXPECT_EQ(t.idleTime, 0u);
    EXPECT_EQ(t.totalTime, 0u);
}

TEST(KemCpuInfo, UsagePercent)
{
    struct Case
    {
        // Each sample is idle time, then total time. When both samples are equal, the current one
        // is used by itself: 30 idle of 120 is 25 percent, hence 75 percent busy.
        KemCpuTimes previous, current;
        uint32_t percent;
    } cases[] = {
        {{100, 1000}, {125, 1100}, 75}, // d-idle 25 of d-total 100
        {{0, 0}, {1, 3}, 67},           // 100 - 33.33 rounds to 67
        {{0, 0}, {0, 0}, 0},            // nothing measured
        {{30, 120}, {30, 120}, 75},     // no time passed: the current sample alone
        {{0, 0}, {10, 10}, 0},          // all idle
        {{0, 0}, {0, 10}, 100},         // all busy
        {{500, 1000}, {100, 200}, 0},   // samples out of order
    };
    for (const Case& c : cases)
        EXPECT_EQ(KemCpuGetUsagePercent(&c.previous, &c.current), c.percent)
            << c.current.idleTime << "/" << c.current.totalTime;
}

TEST(KemCpuInfo, SignatureDecoding)
{
    const uint32_t coreI = (3u << 16) | (6u << 8) | (10u << 4) | 9u; // ext model 3, family 6, model 10
    // The extended model supplies the high digit: 3 * 16 + 10 = 0x3A.
    EXPECT_EQ(KemCpuDecodeModel(coreI, KemCpuVendorIntel), 0x3Au);
    EXPECT_EQ(KemCpuDecodeFamily(coreI, KemCpuVendorIntel), 6u);
    EXPECT_EQ(KemCpuClassFromSignature(coreI), KemCpuModelIntelCoreI);
    EXPECT_STREQ(KemCpuGetModelClassName(KemCpuClassFromSignature(coreI)), "Intel Core i3/i5/i7");

    const uint32_t amdZen = (8u << 20) | (15u << 8) | (1u << 4); // family 15 + 8, model 1
    EXPECT_EQ(KemCpuDecodeFamily(amdZen, KemCpuVendorAmd), 23u);
    EXPECT_EQ(KemCpuDecodeModel(amdZen, KemCpuVendorAmd), 1u);
    const uint32_t amdExtModel = (1u << 16) | (6u << 8) | (2u << 4); // AMD below family 15: no extension
    EXPECT_EQ(KemCpuDecodeModel(amdExtModel, KemCpuVendorAmd), 2u);
    EXPECT_EQ(KemCpuDecodeModel(amdExtModel, KemCpuVendorIntel), 0x12u);

    EXPECT_EQ(KemCpuClassFromSignature((1u << 16) | (6u << 8) | (13u << 4)), KemCpuModelIntelXeonMp);
    EXPECT_EQ(KemCpuClassFromSignature((15u << 8) | (6u << 4)), KemCpuModelIntelPentium4);
    EXPECT_EQ(KemCpuClassFromSignature((1u << 20) | (6u << 8) | (10u << 4)), KemCpuModelUnknown); // ext family 1
    EXPECT_STREQ(KemCpuGetModelClassName(KemCpuModelAppleA8), "Apple A8");
    // One below the first class and one past the last: both ends of the name table have to be
    // checked.
    EXPECT_STREQ(KemCpuGetModelClassName(-1), "Unknown");
    EXPECT_STREQ(KemCpuGetModelClassName(KemCpuModelClassCount), "Unknown");
    EXPECT_STREQ(KemCpuGetArmArchitectureName(3), "4T");
    EXPECT_STREQ(KemCpuGetArmArchitectureName(11), "Unknown");
}

TEST(KemCpuInfo, BrandLosesItsLeadingBlanks)
{
    char brand[49];
    memset(brand, ' ', 48);
    // Four blanks, 24 characters of text and 20 zeros fill the 48 bytes; the last element is the
    // terminator.
    memcpy(brand + 4, "Intel(R) Core(TM) i7 CPU", 24);
    memset(brand + 28, 0, 20);
    brand[48] = '\0';
    KemCpuTrimBrand(brand);
    EXPECT_STREQ(brand, "Intel(R) Core(TM) i7 CPU");
    EXPECT_EQ(brand[44], '\0'); // the terminator moved four places forward

    char blank[49];
    memset(blank, ' ', 48);
    blank[48] = '\0';
    KemCpuTrimBrand(blank);
    EXPECT_STREQ(blank, "");
}

TEST(KemCpuInfo, AgreesWithTheRunningSystem)
{
    // Set here as well, so the test reads the real system whatever ran before it.
    PlatformCpuSetRoot(nullptr);
    ASSERT_TRUE(KemCpuInfoInitialize());
    EXPECT_GE(KemCpuGetCoreCount(), 1u);
    EXPECT_GE(KemCpuGetLogicalProcessorCount(), KemCpuGetCoreCount());
    EXPECT_GE(KemCpuGetFrequencyMhz(), 200u);
    EXPECT_EQ(KemCpuGetArchitecture(), 1u);
    KemCpuTimes a, b;
    KemCpuGetSystemTimes(&a);
    KemCpuGetSystemTimes(&b);
    EXPECT_LE(KemCpuGetUsagePercent(&a, &b), 100u);

    std::ifstream in("/proc/cpuinfo");
    std::string line, vendor, flags;
    // The empty line ends the first processor's block, so later processors cannot overwrite the
    // values.
    while (std::getline(in, line) && !line.empty())
    {
        auto value = line.substr(line.find(':') + 1);
        value.erase(0, value.find_first_not_of(' '));
        if (line.rfind("vendor_id", 0) == 0)
            vendor = value;
        // A space at both ends lets the search below match whole words, including the first and
        // last flag; a bare "aes" would also be found inside "vaes".
        if (line.rfind("flags", 0) == 0)
            flags = " " + value + " ";
    }
    if (vendor.empty())
        GTEST_SKIP() << "no x86 processor description";
    // Twelve vendor characters and the terminator.
    char v[13];
    ASSERT_TRUE(KemCpuGetVendorString(v));
    EXPECT_EQ(vendor, v);
    auto has = [&](const char* f) { return flags.find(std::string(" ") + f + " ") != std::string::npos; };
    EXPECT_EQ(KemCpuHasSse2(), has("sse2"));
    EXPECT_EQ(KemCpuHasSsse3(), has("ssse3"));
    EXPECT_EQ(KemCpuHasSse41(), has("sse4_1"));
    EXPECT_EQ(KemCpuHasSse42(), has("sse4_2"));
    EXPECT_EQ(KemCpuHasAesNi(), has("aes"));
    EXPECT_EQ(KemCpuHasSha(), has("sha_ni"));
    EXPECT_EQ(KemCpuHasAvx2(), has("avx2")); // the kernel lists it only when it saves the 256-bit registers
    char brand[49];
    if (KemCpuGetBrandString(brand))
    {
        EXPECT_NE(brand[0], ' ');
    }
}
