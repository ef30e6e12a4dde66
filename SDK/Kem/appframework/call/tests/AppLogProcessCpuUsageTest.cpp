// The CPU-usage log: one measurement at a time, a stop during the wait, a real busy child
// process reported as its own measured usage says, and the /proc and /sys readers on a fake tree.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "Os/KemTime.h"
#include "Os/testing/KemLogCapture.h"
#include "Os/testing/KemTestCommands.h"
#include "Os/testing/KemTestFiles.h"
#include "Os/testing/KemTestWait.h"
#include "appframework/call/AppLogProcessCpuUsage.h"
#include "appframework/call/KemClientUtils.h"
#include "platform/cpu/PlatformCpu.h"
#include "platform/process/PlatformProcess.h"
#include "tests/peers/KemPeerProcess.h"

namespace
{
// User and system time of a process in clock ticks (/proc/<pid>/stat, fields 14 and 15).
double ProcessSeconds(uint32_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    unsigned long long utime = 0, stime = 0;
    if (sscanf(text.c_str() + close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2)
        return -1;
    return (double)(utime + stime) / (double)sysconf(_SC_CLK_TCK);
}

class AppLogProcessCpuUsageTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        (void)KemAppFrameworkGetLogCategory();
        ASSERT_TRUE(AppLogProcessCpuUsageInitialize());
    }
    void TearDown() override
    {
        AppLogProcessCpuUsageUninitialize();
        AppLogProcessCpuUsageConfigure(nullptr);
    }
    bool WaitState(int32_t s)
    {
        return KemTestWaitUntil([&] { return AppLogProcessCpuUsageGetState() == s; });
    }
};

} // namespace

TEST_F(AppLogProcessCpuUsageTest, OneAtATimeAndStopDuringTheWait)
{
    kem_test::KemLogCapture log("all@KemAppFramework");
    ASSERT_TRUE(AppLogProcessCPUUsageThreadStart());
    ASSERT_TRUE(WaitState(2));
    EXPECT_TRUE(AppLogProcessCPUUsageThreadStart());
    EXPECT_EQ(log.Count("Another thread to log CPU usage is already running"), 1u);
    AppLogProcessCpuUsageStop();
    ASSERT_TRUE(WaitState(0));
    EXPECT_EQ(log.Count("CPU usage by process"), 0u);
    EXPECT_EQ(log.Count("may be abnormal"), 0u);
    // The next one starts afresh (a new thread), and a client that is not started starts none.
    ASSERT_TRUE(AppLogProcessCPUUsageThreadStart());
    ASSERT_TRUE(WaitState(2));
    AppLogProcessCpuUsageStop();
    ASSERT_TRUE(WaitState(0));
    AppLogProcessCpuUsageSettings off = {[](void*) { return false; }, nullptr, 0};
    AppLogProcessCpuUsageConfigure(&off);
    EXPECT_FALSE(AppLogProcessCPUUsageThreadStart());
}

TEST_F(AppLogProcessCpuUsageTest, BusyChildIsReported)
{
    if (access("/usr/bin/stress-ng", X_OK) != 0)
        GTEST_SKIP() << "stress-ng is not installed";
    KemPeerProcess child;
    ASSERT_TRUE(
        child.Start("/usr/bin/stress-ng", {"--cpu", "1", "--timeout", "60", "--quiet"}, KemPeerProcessOptions{}));
    // The worker is stress-ng's own child; the measurement starts once it runs.
    std::string worker;
    ASSERT_TRUE(KemTestWaitUntil(
        [&]
        {
            worker = RunOutput("pgrep -P " + std::to_string(child.pid()));
            return !worker.empty();
        }));
    const uint32_t workerPid = (uint32_t)std::stoul(worker);
    char name[64] = "";
    ASSERT_TRUE(PlatformProcessGetName(workerPid, name, sizeof name));

    // On a loaded machine the worker may get little of a processor: what the log says is
    // checked against the worker's usage measured over a span that holds the log's own.
    setpriority(PRIO_PROCESS, workerPid, -20); // as root: keeps it busy beside other load
    kem_test::KemLogCapture log("all@KemAppFramework");
    AppLogProcessCpuUsageSettings s = {nullptr, nullptr, KEM_TIME_NS_PER_S};
    AppLogProcessCpuUsageConfigure(&s);
    const double cpuBefore = ProcessSeconds(workerPid);
    const KemTime before = KemTimeGetCurrentMonotonicTime();
    ASSERT_TRUE(AppLogProcessCPUUsageThreadStart());
    ASSERT_TRUE(KemTestWaitUntil([&] { return AppLogProcessCpuUsageGetState() == 0; }, std::chrono::seconds(30)));
    const double cpuAfter = ProcessSeconds(workerPid);
    const KemTime after = KemTimeGetCurrentMonotonicTime();
    child.Terminate();
    ASSERT_GE(cpuBefore, 0);
    ASSERT_GE(cpuAfter, cpuBefore);
    const double measured = (cpuAfter - cpuBefore) * 100.0 /
                            ((double)(after - before) / KEM_TIME_NS_PER_S * PlatformCpuGetProcessorCount());

    double usage = -1;
    for (const std::string& line : log.Containing(std::string("by process ") + name + " may be abnormal"))
        sscanf(line.substr(line.find("CPU usage of ")).c_str(), "CPU usage of %lf", &usage);
    // The steady worker's share differs little between the two spans; near the 5 % threshold
    // either answer is right.
    if (measured >= 7.0)
    {
        EXPECT_GE(usage, 5.0) << "not reported; measured " << measured << " %";
    }
    else if (measured < 3.0)
    {
        EXPECT_EQ(usage, -1) << "reported; measured " << measured << " %";
    }
    printf("worker measured at %.1f %%, reported %.1f %%\n", measured, usage);
    // The client's own process is always named, with its usage as a number with one decimal.
    char self[64] = "";
    ASSERT_TRUE(PlatformProcessGetName(PlatformProcessGetCurrentId(), self, sizeof self));
    EXPECT_EQ(log.Count(std::string("CPU usage by process ") + self + " is "), 1u);
}

TEST(AppLogProcessCpuUsage, UsageAndReadersOnAFakeTree)
{
    // 100-ns units over nanoseconds of wall time, shared by the processors.
    EXPECT_DOUBLE_EQ(AppLogCpuUsagePercent(0, 3000000, 2, KEM_TIME_NS_PER_S), 15.0);
    EXPECT_DOUBLE_EQ(AppLogCpuUsagePercent(1000, 1000 + 600000, 4, KEM_TIME_NS_PER_S / 2), 3.0);
    EXPECT_EQ(AppLogCpuUsagePercent(5, 4, 1, KEM_TIME_NS_PER_S), 0.0); // a replaced process
    EXPECT_EQ(AppLogCpuUsagePercent(0, 4, 0, 0), 0.0);

    KemTestTempDir scratch("applog");
    ASSERT_TRUE(scratch.Ok());
    const std::string root = scratch.path;
    ASSERT_EQ(system(("mkdir -p " + root + "/proc/42 " + root + "/proc/7 " + root + "/proc/self " + root +
                      "/sys/firmware/acpi")
                         .c_str()),
              0);
    // A name with spaces and a parenthesis; user 150 and system 50 ticks.
    std::ofstream(root + "/proc/42/stat") << "42 (a b) c) R 1 42 42 0 -1 4194304 10 0 0 0 150 50 0 0 20 0 1 0\n";
    std::ofstream(root + "/proc/42/comm") << "a b) c\n";
    std::ofstream(root + "/proc/7/stat") << "7 (short"; // cut short
    PlatformProcessSetRoot(root.c_str());
    uint32_t ids[8];
    const int32_t n = PlatformProcessList(ids, 8);
    EXPECT_EQ(n, 2); // "self" is not a process id
    uint64_t t = 0;
    ASSERT_TRUE(PlatformProcessGetTimes(42, &t));
    EXPECT_EQ(t, 200u * (10000000u / (uint64_t)sysconf(_SC_CLK_TCK)));
    EXPECT_FALSE(PlatformProcessGetTimes(7, &t));
    EXPECT_FALSE(PlatformProcessGetTimes(99, &t));
    char name[4];
    ASSERT_TRUE(PlatformProcessGetName(42, name, sizeof name));
    EXPECT_STREQ(name, "a b"); // cut to size
    EXPECT_FALSE(AppLogIsPowerSaverActive());
    std::ofstream(root + "/sys/firmware/acpi/platform_profile") << "low-power\n";
    EXPECT_TRUE(AppLogIsPowerSaverActive());
    std::ofstream(root + "/sys/firmware/acpi/platform_profile") << "balanced\n";
    EXPECT_FALSE(AppLogIsPowerSaverActive());
    PlatformProcessSetRoot(nullptr);
}
