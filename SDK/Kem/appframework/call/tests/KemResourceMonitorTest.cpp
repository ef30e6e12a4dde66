/*
 * Checks how a resource monitor counts cores, turns them into a CPU score and derives pixel
 * budgets from that. Most tests build a fake processor, hand its callbacks to the monitor as a
 * probe and compare the results with worked numbers; one calls the score and budget functions
 * directly with extreme inputs. The last two pass a null probe and run on the real machine, with
 * lscpu and the kernel's affinity masks as the reference.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <condition_variable>
#include <mutex>
#include <sys/sysinfo.h>
#include <thread>
#include <utility>
#include <vector>

#include "Os/testing/KemLogCapture.h"
#include "appframework/call/KemClientUtils.h"
#include "appframework/call/KemResourceMonitor.h"

namespace
{
// A processor described by its CPUID leaves and the APIC id of each allowed processor.
struct FakeCpu
{
    std::map<uint32_t, std::vector<uint32_t>> leaves; // leaf -> eax ebx ecx edx
    bool cpuidWorks = true;
    std::vector<uint32_t> apicIds; // index = processor number
    uint32_t systemCpus = 0;       // 0: as many as apicIds
    uint32_t mhz = 2000;
    int modelClass = 0;
    uint32_t model = 0;
    std::string brand;
    uint32_t osVersion = 0;
    int pins = 0;
    bool restored = false;

    static FakeCpu& Of(void* c) { return *static_cast<FakeCpu*>(c); }
    // The subleaf argument is ignored, so a leaf gives the same registers for every subleaf asked.
    static bool Cpuid(void* c, uint32_t leaf, uint32_t, uint32_t r[4])
    {
        FakeCpu& f = Of(c);
        if (!f.cpuidWorks)
            return false;
        // A leaf that was not described still succeeds and reads as four zeros, unlike cpuidWorks
        // = false, which fails the call. A described leaf must hold all four registers.
        auto it = f.leaves.find(leaf);
        for (int i = 0; i < 4; ++i)
            r[i] = it == f.leaves.end() ? 0 : it->second[i];
        return true;
    }
    static uint32_t Mhz(void* c) { return Of(c).mhz; }
    static int ModelClass(void* c) { return Of(c).modelClass; }
    static uint32_t Model(void* c) { return Of(c).model; }
    static bool Brand(void* c, char* out)
    {
        // Writes at most 48 characters and the terminator, so out needs 49 bytes. An empty brand
        // is reported as failure.
        snprintf(out, 49, "%s", Of(c).brand.c_str());
        return !Of(c).brand.empty();
    }
    static bool Affinity(void* c, cpu_set_t* allowed, cpu_set_t* system)
    {
        FakeCpu& f = Of(c);
        CPU_ZERO(allowed);
        CPU_ZERO(system);
        for (size_t i = 0; i < f.apicIds.size(); ++i)
            CPU_SET(i, allowed);
        for (size_t i = 0; i < (f.systemCpus ? f.systemCpus : f.apicIds.size()); ++i)
            CPU_SET(i, system);
        return true;
    }
    static bool Pin(void* c, int cpu, uint32_t* apic, int*)
    {
        // Counts the calls so that a test can prove no pinning took place. at() throws for a
        // processor number without an APIC id.
        ++Of(c).pins;
        *apic = Of(c).apicIds.at(cpu);
        return true;
    }
    static void Restore(void* c, const cpu_set_t*) { Of(c).restored = true; }

    // The probe points at this object, which must outlive its use. osVersion is copied here, so
    // set it first; mhz is read through the callback, so later changes are seen.
    KemResourceMonitorProbe Probe()
    {
        return {this, Cpuid, Mhz, ModelClass, Model, Brand, Affinity, Pin, Restore, osVersion};
    }
    void Vendor(const char* v, uint32_t maxLeaf)
    {
        // CPUID leaf 0 spells the vendor in the order EBX, EDX, ECX, while leaves are stored as
        // eax, ebx, ecx, edx. "GenuineIntel" gives b = "Genu", d = "ineI", c = "ntel".
        uint32_t b, d, c;
        memcpy(&b, v, 4);
        memcpy(&d, v + 4, 4);
        memcpy(&c, v + 8, 4);
        leaves[0] = {maxLeaf, b, c, d};
    }
};

// Intel Core i: cores x threads logical processors in one package, APIC ids in order.
FakeCpu CoreI(uint32_t cores, uint32_t threads)
{
    FakeCpu f;
    f.Vendor("GenuineIntel", 11);
    // EBX bits 16-23 carry the logical processor count, 8 for CoreI(4, 2), and EDX bit 28 is the
    // HTT flag.
    f.leaves[1] = {0x000306A9u, (cores * threads) << 16, 0, 1u << 28};
    // EAX bits 26-31 hold the cores minus one, six bits wide, so 64 cores is the most this leaf
    // can describe.
    f.leaves[4] = {((cores - 1) << 26) | 1u, 0, 0, 0};
    for (uint32_t i = 0; i < cores * threads; ++i)
        f.apicIds.push_back(i);
    f.modelClass = KemCpuModelIntelCoreI;
    f.model = 58;
    return f;
}

FakeCpu Amd(uint32_t cores)
{
    FakeCpu f;
    f.Vendor("AuthenticAMD", 13);
    f.leaves[0x80000000u] = {0x80000008u, 0, 0, 0};
    // The low byte of ECX holds the cores minus one.
    f.leaves[0x80000008u] = {0, 0, cores - 1, 0};
    for (uint32_t i = 0; i < cores; ++i)
        f.apicIds.push_back(i);
    return f;
}
} // namespace

TEST(KemResourceMonitor, WorkedExamplesFromInjectedProcessors)
{
    struct Case
    {
        const char* name;
        FakeCpu cpu;
        uint32_t mhz, os, cores;
        int32_t num;
        float den;
        uint32_t score, adjusted;
    } cases[] = {
        {"Core i with HT, 4 cores, 2500 MHz, 7", CoreI(4, 2), 2500, 0x0601, 4, 81, 50.0f, 16200, 35000},
        {"AMD, 2 cores, 2000 MHz, Vista", Amd(2), 2000, 0x0600, 2, 324, 500.0f, 2592, 2592},
        {"other vendor, 3000 MHz, XP", FakeCpu(), 3000, 0x0501, 1, 27, 50.0f, 1620, 1620},
    };
    cases[2].cpu.Vendor("CentaurHauls", 1);
    // Two processors are allowed, yet one core is expected for this vendor.
    cases[2].cpu.apicIds = {0, 1};
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.cpu.mhz = c.mhz;
        c.cpu.osVersion = c.os;
        KemResourceMonitorProbe probe = c.cpu.Probe();
        KemResourceMonitor m;
        KemResourceMonitorConstruct(&m, &probe);
        EXPECT_EQ(m.usableCores, c.cores);
        EXPECT_EQ(m.ratingNumerator, c.num);
        EXPECT_EQ(m.ratingDenominator, c.den);
        // The score is cores * MHz * numerator / denominator: 4 * 2500 * 81 / 50 = 16200, 2 * 2000
        // * 324 / 500 = 2592 and 1 * 3000 * 27 / 50 = 1620.
        EXPECT_EQ(KemResourceMonitorGetCpuScore(&m), c.score);
        EXPECT_EQ(KemResourceMonitorGetAdjustedCpuScore(&m), c.adjusted);
        KemResourceMonitorDestruct(&m);
    }
    // The first example's encode budget at the application's share and the capturer's rate.
    FakeCpu f = CoreI(4, 2);
    f.mhz = 2500;
    KemResourceMonitorProbe probe = f.Probe();
    KemResourceMonitor m;
    KemResourceMonitorConstruct(&m, &probe);
    EXPECT_TRUE(KemResourceMonitorIsHighEnd(&m));
    EXPECT_TRUE(f.restored);
    KemResourceMonitorSetEncodeShare(&m, 55);
    uint32_t budget = KemResourceMonitorGetEncodePixelBudget(&m);
    EXPECT_EQ(budget, 103950000u);
    // Dividing by 100 first keeps the product within 32 bits: 55 * 1039500 fits, while 55 *
    // 103950000 would wrap.
    EXPECT_EQ(55u * (budget / 100), 57172500u);
    EXPECT_EQ(KemResourceMonitorGetDecodePixelBudget(&m), 35000u * 11880u > 943718400u ? 943718400u : 35000u * 11880u);
    // The clock is read again at each call.
    f.mhz = 1000;
    // 4 * 1000 * 81 / 50 = 6480, with no new construction after the clock changed.
    EXPECT_EQ(KemResourceMonitorGetCpuScore(&m), 6480u);
}

TEST(KemResourceMonitor, ProcessorsWithoutUsableTopologyCountOneCore)
{
    FakeCpu none;
    none.cpuidWorks = false;
    none.apicIds = {0, 1, 2, 3};
    // A guest that reports Intel with zero topology leaves.
    FakeCpu guest;
    guest.Vendor("GenuineIntel", 11);
    guest.apicIds = {0, 0, 0, 0};
    for (FakeCpu* f : {&none, &guest})
    {
        KemResourceMonitorProbe probe = f->Probe();
        KemResourceMonitor m;
        KemResourceMonitorConstruct(&m, &probe);
        EXPECT_EQ(m.usableCores, 1u);
    }
    // When CPUID fails, the count of one is reached without moving the thread at all.
    EXPECT_EQ(none.pins, 0);
}

TEST(KemResourceMonitor, SmtOnAmdAndManyCoresAreCountedAsCores)
{
    // An AMD part with topology extensions: two threads per core, APIC ids 0-7.
    FakeCpu amd = Amd(8);
    // Raises the highest extended leaf that Amd() set, so that 0x8000001E lies within the reported
    // range.
    amd.leaves[0x80000000u] = {0x8000001Eu, 0, 0, 0};
    amd.leaves[0x80000001u] = {0, 0, 1u << 22, 0};
    // EBX bits 8-15 hold the threads per core minus one, so 1 means two threads and the eight
    // processors make four cores.
    amd.leaves[0x8000001Eu] = {0, 1u << 8, 0, 0};
    // An Intel part with 64 cores and no hyper-threading: APIC ids up to 63.
    FakeCpu big = CoreI(64, 1);
    struct
    {
        FakeCpu* cpu;
        uint32_t cores;
        bool ht;
    } cases[] = {{&amd, 4, true}, {&big, 64, false}};
    for (auto& c : cases)
    {
        KemResourceMonitorProbe probe = c.cpu->Probe();
        KemResourceMonitor m;
        KemResourceMonitorConstruct(&m, &probe);
        EXPECT_EQ(m.usableCores, c.cores);
        EXPECT_EQ((bool)m.hyperThreadingEnabled, c.ht);
    }
}

TEST(KemResourceMonitor, BudgetsOfALargeMachineDoNotWrap)
{
    // 256 cores at 5 GHz: the adjusted score times 11880 is far beyond 32 bits.
    uint32_t s = KemResourceMonitorCpuScore(256, 5000, 81, 50.0f);
    EXPECT_EQ(s, 2073600u);
    uint32_t adjusted = KemResourceMonitorAdjustScore(s, 256);
    // The product passes 32 bits once the adjusted score exceeds 361529, hence the 64-bit cast.
    EXPECT_GT((uint64_t)adjusted * 11880, (uint64_t)UINT32_MAX);
    // The ceiling is divided by the share before multiplying by 100: 943718400 / 50 * 100 =
    // 1887436800 still fits 32 bits.
    EXPECT_EQ(KemResourceMonitorDecodeBudget(adjusted, 50), (943718400u / 50) * 100);
    EXPECT_EQ(KemResourceMonitorEncodeBudget(s, adjusted, 256, 55), (514252800u / 55) * 100);
    // The exact result, 810000000000, does not fit, so the score saturates instead of wrapping.
    EXPECT_EQ(KemResourceMonitorCpuScore(100000, 100000, 81, 1.0f), UINT32_MAX);
    EXPECT_EQ(KemResourceMonitorAdjustScore(UINT32_MAX, 8), UINT32_MAX);
    // 4/5 applies above 7000 only with at most 3 cores.
    EXPECT_EQ(KemResourceMonitorAdjustScore(8000, 3), (7000u + 2000u) * 4 / 5);
    EXPECT_EQ(KemResourceMonitorAdjustScore(7000, 3), 7000u);
}

namespace
{
// The distinct (socket, core) pairs lscpu lists for the processors in mask; empty when
// lscpu cannot run.
std::set<std::pair<int, int>> LscpuCores(const cpu_set_t& mask)
{
    // Hyper-threads of one core share the same pair, so the set counts them once.
    std::set<std::pair<int, int>> cores;
    FILE* p = popen("lscpu -p=CPU,SOCKET,CORE 2>/dev/null", "r");
    if (!p)
        return cores;
    char line[256];
    while (fgets(line, sizeof line, p))
    {
        int cpu, socket, core;
        // Skips header lines and rows without all three numbers. The range check must come before
        // CPU_ISSET, which indexes the mask by cpu.
        if (line[0] != '#' && sscanf(line, "%d,%d,%d", &cpu, &socket, &core) == 3 && cpu < CPU_SETSIZE &&
            CPU_ISSET(cpu, &mask))
            cores.insert({socket, core});
    }
    pclose(p);
    return cores;
}
} // namespace

TEST(KemResourceMonitor, CountsTheCoresTheKernelShowsAndMovesOnlyTheCallingThread)
{
    cpu_set_t mine;
    ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
    auto expected = LscpuCores(mine);
    if (expected.empty())
        GTEST_SKIP() << "lscpu -p is not available";

    // Another thread that already runs keeps its mask while the monitor counts.
    cpu_set_t otherBefore, otherAfter;
    std::mutex lock;
    std::condition_variable cv;
    int phase = 0;
    std::thread other([&] {
        // Read before phase becomes 1, so this mask dates from before the monitor is constructed;
        // the second read waits for phase 2, after construction.
        sched_getaffinity(0, sizeof otherBefore, &otherBefore);
        std::unique_lock<std::mutex> g(lock);
        phase = 1;
        cv.notify_all();
        cv.wait(g, [&] { return phase == 2; });
        sched_getaffinity(0, sizeof otherAfter, &otherAfter);
    });
    {
        std::unique_lock<std::mutex> g(lock);
        cv.wait(g, [&] { return phase == 1; });
    }
    KemResourceMonitor m;
    KemResourceMonitorConstruct(&m, nullptr);
    {
        std::lock_guard<std::mutex> g(lock);
        phase = 2;
        cv.notify_all();
    }
    other.join();
    EXPECT_EQ(m.usableCores, expected.size());
    cpu_set_t after;
    ASSERT_EQ(sched_getaffinity(0, sizeof after, &after), 0);
    EXPECT_TRUE(CPU_EQUAL(&after, &mine));
    EXPECT_TRUE(CPU_EQUAL(&otherAfter, &otherBefore));
    EXPECT_GT(KemResourceMonitorGetCpuScore(&m), 0u);
}

TEST(KemResourceMonitor, OneAllowedProcessorCountsOneCoreAndWarns)
{
    (void)KemAppFrameworkGetLogCategory();
    kem_test::KemLogCapture log("warning@KemAppFramework");
    cpu_set_t mine;
    ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
    // Taken from the mask because processor 0 may not be allowed to this process.
    int first = -1;
    for (int i = 0; i < CPU_SETSIZE && first < 0; ++i)
        if (CPU_ISSET(i, &mine))
            first = i;
    // As under taskset with one processor, on a thread of its own (the test's processors stay).
    uint32_t cores = 0;
    std::thread t([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        // On failure cores stays 0 and the check after join fails.
        if (sched_setaffinity(0, sizeof one, &one) != 0)
            return;
        KemResourceMonitor m;
        KemResourceMonitorConstruct(&m, nullptr);
        cores = m.usableCores;
    });
    t.join();
    EXPECT_EQ(cores, 1u);
    // With a single processor online none is left out, so the warning is checked only on larger
    // machines.
    if (get_nprocs() > 1)
    {
        EXPECT_EQ(log.Containing("This process can not utilize all processors.").size(), 1u);
    }
}
