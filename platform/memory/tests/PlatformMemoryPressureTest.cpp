#include "memory/PlatformMemoryPressure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <fcntl.h>
#include <unistd.h>

namespace
{

struct Pipe
{
    Pipe() { EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0); }
    ~Pipe()
    {
        CloseWriter();
        if (fds[0] >= 0)
            close(fds[0]);
    }
    void Write(const char* text) { ASSERT_GT(write(fds[1], text, strlen(text)), 0); }
    void CloseWriter()
    {
        if (fds[1] >= 0)
            close(fds[1]);
        fds[1] = -1;
    }
    int fds[2] = {-1, -1};
};

// A test's descriptor: nothing written is no report, what was written by the next wait is one
// report however many writes it holds, and a closed writer ends the source for good.
TEST(PlatformMemoryPressure, ADescriptorReportsEachBurstOnceAndFailsWhenItsWriterGoes)
{
    Pipe feed;
    PlatformMemoryPressure* watch = PlatformMemoryPressureOpenDescriptor(feed.fds[0]);
    ASSERT_NE(watch, nullptr);
    EXPECT_EQ(PlatformMemoryPressureWait(watch, 0), 0);
    feed.Write("1");
    EXPECT_EQ(PlatformMemoryPressureWait(watch, 1000), 1);
    EXPECT_EQ(PlatformMemoryPressureWait(watch, 0), 0);
    feed.Write("1");
    feed.Write("1");
    EXPECT_EQ(PlatformMemoryPressureWait(watch, 1000), 1);
    EXPECT_EQ(PlatformMemoryPressureWait(watch, 0), 0);
    feed.CloseWriter();
    EXPECT_EQ(PlatformMemoryPressureWait(watch, 1000), -1);
    EXPECT_EQ(PlatformMemoryPressureWait(watch, 0), -1);
    PlatformMemoryPressureClose(watch);
    // The caller's descriptor was duplicated, not taken.
    EXPECT_NE(fcntl(feed.fds[0], F_GETFD), -1);
}

// The process-wide choice: a chosen descriptor serves every open until the system's file is
// chosen again.
TEST(PlatformMemoryPressure, TheChosenDescriptorServesOpensUntilTheSystemsIsChosenAgain)
{
    Pipe feed;
    PlatformMemoryPressureUseDescriptor(feed.fds[0]);
    PlatformMemoryPressure* watch = PlatformMemoryPressureOpen(150000, 2000000);
    PlatformMemoryPressureUseDescriptor(-1);
    ASSERT_NE(watch, nullptr);
    feed.Write("x");
    EXPECT_EQ(PlatformMemoryPressureWait(watch, 1000), 1);
    PlatformMemoryPressureClose(watch);
    PlatformMemoryPressureClose(nullptr);
    EXPECT_EQ(PlatformMemoryPressureWait(nullptr, 0), -1);
    EXPECT_EQ(PlatformMemoryPressureOpenDescriptor(-1), nullptr);
}

// Refusals: no such file, a stall longer than its window, no stall.
TEST(PlatformMemoryPressure, BadFilesAndTriggersAreRefused)
{
    errno = 0;
    EXPECT_EQ(PlatformMemoryPressureOpenFile("/nonexistent/memory.pressure", 150000, 2000000), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(PlatformMemoryPressureOpenFile(PLATFORM_MEMORY_PRESSURE_FILE, 3000000, 2000000), nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(PlatformMemoryPressureOpenFile(PLATFORM_MEMORY_PRESSURE_FILE, 0, 2000000), nullptr);
    EXPECT_EQ(PlatformMemoryPressureOpenFile(nullptr, 150000, 2000000), nullptr);
}

// The kernel's own file takes the trigger the client uses, and a wait on it answers (pressure
// itself cannot be caused here without starving the machine).
TEST(PlatformMemoryPressure, TheSystemsFileTakesTheTrigger)
{
    if (access(PLATFORM_MEMORY_PRESSURE_FILE, R_OK | W_OK) != 0)
        GTEST_SKIP() << "no writable " PLATFORM_MEMORY_PRESSURE_FILE " (kernel without PSI)";
    PlatformMemoryPressure* watch = PlatformMemoryPressureOpen(150000, 2000000);
    ASSERT_NE(watch, nullptr) << strerror(errno);
    const int r = PlatformMemoryPressureWait(watch, 10);
    EXPECT_TRUE(r == 0 || r == 1) << r;
    PlatformMemoryPressureClose(watch);
    // A window the kernel does not offer is refused by the kernel itself.
    EXPECT_EQ(PlatformMemoryPressureOpenFile(PLATFORM_MEMORY_PRESSURE_FILE, 100, 200), nullptr);
}

// A control group's memory.events: a change of counters that do not tell of pressure ("low") is
// no report, a rise of "high", "max" or "oom_kill" is one, and the file's removal ends the source.
TEST(PlatformMemoryPressure, ControlGroupEventsReportRisesOfThePressureCounters)
{
    const std::string path = ::testing::TempDir() + "memory.events." + std::to_string(getpid());
    auto write = [&](const char* text) {
        FILE* f = fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(text, f);
        fclose(f);
    };
    write("low 0\nhigh 2\nmax 0\noom 0\noom_kill 0\n");
    PlatformMemoryPressure* watch = PlatformMemoryPressureOpenEvents(path.c_str());
    ASSERT_NE(watch, nullptr) << strerror(errno);
    EXPECT_EQ(PlatformMemoryPressureWait(watch, 0), 0);
    write("low 7\nhigh 2\nmax 0\noom 0\noom_kill 0\n");
    EXPECT_EQ(PlatformMemoryPressureWait(watch, 1000), 0);
    write("low 7\nhigh 3\nmax 0\noom 0\noom_kill 0\n");
    EXPECT_EQ(PlatformMemoryPressureWait(watch, 1000), 1);
    write("low 7\nhigh 3\nmax 0\noom 0\noom_kill 1\n");
    EXPECT_EQ(PlatformMemoryPressureWait(watch, 1000), 1);
    EXPECT_EQ(PlatformMemoryPressureWait(watch, 0), 0);
    unlink(path.c_str());
    EXPECT_EQ(PlatformMemoryPressureWait(watch, 1000), -1);
    PlatformMemoryPressureClose(watch);
    EXPECT_EQ(PlatformMemoryPressureOpenEvents(path.c_str()), nullptr);
}

// The group's file from /proc/<pid>/cgroup: the v2 line only, the root group, and texts that
// name no group or climb out of the mount.
TEST(PlatformMemoryPressure, TheControlGroupsEventsFileIsFoundFromItsV2Line)
{
    const struct
    {
        const char* text;
        const char* path;
    } cases[] = {
        {"0::/user.slice/app.scope\n", "/sys/fs/cgroup/user.slice/app.scope/memory.events"},
        {"12:memory:/docker/ab\n0::/\n", "/sys/fs/cgroup/memory.events"},
        {"12:memory:/docker/ab\n4:cpu:/x\n", ""},
        {"0::/a/../../etc\n", ""},
        {"0::\n", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PlatformMemoryPressureEventsPath(c.text), c.path) << c.text;
    EXPECT_EQ(PlatformMemoryPressureEventsPath("0::/g\n", "/mnt/v2"), "/mnt/v2/g/memory.events");
}

// A trigger's report stands only when the file's full total grew by the stall over the window:
// the samples a watch took at its waits are the base, and a watch younger than its window
// counts from its first one.
TEST(PlatformMemoryPressure, ATriggersReportStandsOnlyWhenTheFullTotalGrewByTheStall)
{
    uint64_t us = 0;
    EXPECT_TRUE(PlatformMemoryPressureFullTotal("some avg10=0.00 avg60=0.00 avg300=0.00 total=9129904\n"
                                                "full avg10=0.00 avg60=0.00 avg300=0.00 total=4170982\n",
                                                &us));
    EXPECT_EQ(us, 4170982u);
    for (const char* bad : {"some avg10=0.00 total=12\n", "full avg10=0.00\nsome total=5\n", "full total=\n",
                            "xfull total=3\n", ""})
        EXPECT_FALSE(PlatformMemoryPressureFullTotal(bad, &us)) << bad;

    const uint32_t stall = 500000, window = 2000000;
    const struct
    {
        uint64_t atUs, fullUs;
        bool confirmed;
        const char* why;
    } cases[] = {
        {400000, 1002400, false, "a young watch: 2.4 ms of stall since its first sample"},
        {900000, 1600000, true, "a young watch: 600 ms since its first sample"},
        {5000000, 1700000, false, "400 ms since the sample two seconds before"},
        {5000000, 1800000, true, "500 ms since the sample two seconds before"},
        {5000000, 900000, false, "a total lower than the base's"},
    };
    PlatformMemoryStallHistory history(window);
    EXPECT_TRUE(history.Confirms(0, 0, stall, window)) << "nothing to check against";
    history.Add(0, 1000000);
    history.Add(2500000, 1200000);
    history.Add(3000000, 1300000);
    history.Add(3100000, 1200000); // a lower total is not taken
    for (const auto& c : cases)
        EXPECT_EQ(history.Confirms(c.atUs, c.fullUs, stall, window), c.confirmed) << c.why;
    // Samples older than a window and a step go, but for the newest of them: it stays the base.
    history.Add(70000000, 1400000);
    EXPECT_FALSE(history.Confirms(71000000, 1700000, stall, window));
    EXPECT_TRUE(history.Confirms(71000000, 1800000, stall, window));
}

// A watch samples the file every half window, not at each of its waits, and keeps only the few
// samples a confirmation can take as its base; the base stays the newest a window old.
TEST(PlatformMemoryPressure, AStallHistorySamplesEveryHalfWindowAndKeepsAWindowAndAStepOfThem)
{
    const uint32_t stall = 500000, window = 2000000;
    PlatformMemoryStallHistory history(window);
    EXPECT_TRUE(history.Due(0)) << "a first sample";
    // Waits of 100 ms for a minute, the total growing by 10 ms of stall at each.
    size_t taken = 0, mostKept = 0;
    uint64_t full = 0;
    for (uint64_t at = 0; at <= 60000000; at += 100000, full += 10000)
        if (history.Due(at))
        {
            history.Add(at, full);
            taken++;
            mostKept = std::max(mostKept, history.Size());
        }
    EXPECT_EQ(taken, 61u) << "one sample a second";
    EXPECT_LE(mostKept, 4u);
    const struct
    {
        uint64_t atUs;
        bool due;
    } cadence[] = {{60000000, false}, {60999999, false}, {61000000, true}, {90000000, true}};
    for (const auto& c : cadence)
        EXPECT_EQ(history.Due(c.atUs), c.due) << c.atUs;
    // At 61 s the base is the sample of 59 s (5.9 s of stall): 0.5 s more stands, less does not.
    EXPECT_TRUE(history.Confirms(61000000, 6400000, stall, window));
    EXPECT_FALSE(history.Confirms(61000000, 6399999, stall, window));
}

} // namespace
