// The process walk: which executables count as the installed program, the name limits, and
// a real kill in a folder of the test's own (the same code path as the installation folder).
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "InstallHelperProcess.h"
#include "Os/testing/KemTestFiles.h"
#include "Os/testing/KemTestWait.h"
#include "tests/peers/KemPeerProcess.h"

namespace {

TEST(InstallHelperProcess, MatchesOnlyProgramsDirectlyInTheFolder)
{
    const char* folder = "/usr/lib/zivradesktop/";
    struct Case
    {
        const char* exe;
        bool match;
    } cases[] = {
        {"/usr/lib/zivradesktop/ZivraDesktop", true},
        {"/usr/lib/zivradesktop/zivradesktop", true},          // the name compares upper-cased
        {"/usr/lib/zivradesktop/ZivraDesktop (deleted)", true}, // replaced by an earlier upgrade
        {"/tmp/ZivraDesktop", false},                           // same name, another folder
        {"/usr/lib/zivradesktop/plugins/ZivraDesktop", false},
        {"/usr/lib/zivradesktopx/ZivraDesktop", false},
        {"/usr/lib/zivradesktop/ZivraDesktop.bak", false},
        {"/usr/lib/zivradesktop/", false},
        {"ZivraDesktop", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(InstallHelperIsInstalledProgram(c.exe, folder, "ZIVRADESKTOP"), c.match) << c.exe;
}

TEST(InstallHelperProcess, EmptyOrOverlongNameTouchesNothing)
{
    EXPECT_EQ(InstallHelperKillProcByName(""), INSTALL_HELPER_BAD_NAME);
    EXPECT_EQ(InstallHelperKillProcByName(nullptr), INSTALL_HELPER_BAD_NAME);
    EXPECT_EQ(InstallHelperKillProcByName(std::string(261, 'Z').c_str()), INSTALL_HELPER_BAD_NAME);
    EXPECT_EQ(InstallHelperKillProcByName(std::string(260, 'Z').c_str()), INSTALL_HELPER_NOT_RUNNING);
    EXPECT_EQ(InstallHelperKillProcByNameIn("ZivraDesktop", "/nonexistent-proc", "/usr/lib/zivradesktop/"),
              INSTALL_HELPER_NO_PROCESSES);
}

// Who holds the helper port, read from a process tree of the test's own: only the installed
// client counts, not a program of the same name elsewhere nor one that listens on another port.
TEST(InstallHelperProcess, PortHolderMustBeTheInstalledProgram)
{
    const KemTestTempDir folder("InstallHelperPort");
    ASSERT_TRUE(folder.Ok());
    const std::string proc = folder / "proc";
    const std::string heading =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode ref pointer drops\n";
    auto Line = [](const char* local, const char* inode) {
        return std::string("  12: ") + local + " 00000000:0000 07 00000000:00000000 00:00000000 00000000  1000        0 " +
               inode + " 2 0000000000000000 0\n";
    };
    ASSERT_EQ(system(("mkdir -p " + proc + "/net " + proc + "/10/fd " + proc + "/20/fd && ln -s /usr/lib/zivradesktop/ZivraDesktop " +
                      proc + "/10/exe && ln -s /home/dev/build/ZivraDesktop " + proc + "/20/exe && ln -s 'socket:[111]' " +
                      proc + "/10/fd/7 && ln -s 'socket:[222]' " + proc + "/20/fd/9 && ln -s /dev/null " + proc + "/10/fd/0")
                         .c_str()),
              0);
    struct Case
    {
        const char* name;
        std::string udp, udp6;
        bool held;
    } cases[] = {
        {"the installed client", Line("0100007F:F7E1", "111"), "", true},
        {"the installed client over IPv6", "", Line("00000000000000000000000001000000:F7E1", "111"), true},
        {"a build elsewhere", Line("0100007F:F7E1", "222"), "", false},
        {"the installed client on another port", Line("0100007F:F7E2", "111"), "", false},
        {"nobody", "", "", false},
    };
    for (const Case& c : cases)
    {
        std::ofstream(proc + "/net/udp") << heading << c.udp;
        std::ofstream(proc + "/net/udp6") << heading << c.udp6;
        EXPECT_EQ(InstallHelperPortHeldByProgramIn(63457, "ZivraDesktop", proc.c_str(), "/usr/lib/zivradesktop/"), c.held)
            << c.name;
    }
    EXPECT_FALSE(InstallHelperPortHeldByProgramIn(63457, "ZivraDesktop", (proc + "-missing").c_str(),
                                                  "/usr/lib/zivradesktop/"));
}

class InstallHelperKill : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder_.Ok());
        ASSERT_EQ(system(("mkdir " + dir_ + "/app " + dir_ + "/other && cp /bin/sleep " + dir_ +
                          "/app/ZivraDesktop && cp /bin/sleep " + dir_ + "/other/ZivraDesktop")
                             .c_str()),
                  0);
    }
    void TearDown() override
    {
        for (auto& p : started_)
        {
            p->Signal(SIGKILL);
            p->Stop();
        }
    }
    // A copy of sleep run as the program at path; returned once the process runs it.
    KemPeerProcess& Start(const std::string& path)
    {
        started_.push_back(std::make_unique<KemPeerProcess>());
        KemPeerProcess& p = *started_.back();
        EXPECT_TRUE(p.Start(path, {"60"}, KemPeerProcessOptions{}));
        // The kill looks at the executable the child runs: wait until it runs the program.
        EXPECT_TRUE(KemTestWaitUntil([&] {
            char buffer[4096];
            ssize_t n = readlink(("/proc/" + std::to_string(p.pid()) + "/exe").c_str(), buffer, sizeof(buffer));
            return n > 0 && std::string(buffer, (size_t)n) == path;
        }));
        return p;
    }
    // True once the process has ended (reaped) by SIGKILL.
    static bool Killed(KemPeerProcess& p)
    {
        return p.WaitExit() && WIFSIGNALED(p.exitStatus()) && WTERMSIG(p.exitStatus()) == SIGKILL;
    }
    KemTestTempDir folder_{"InstallHelperKill"};
    const std::string dir_ = folder_.path;
    std::vector<std::unique_ptr<KemPeerProcess>> started_;
};

TEST_F(InstallHelperKill, EndsTheFirstInstalledProcessOnly)
{
    KemPeerProcess& a = Start(dir_ + "/app/ZivraDesktop");
    KemPeerProcess& b = Start(dir_ + "/app/ZivraDesktop");
    KemPeerProcess& elsewhere = Start(dir_ + "/other/ZivraDesktop");
    std::string folder = dir_ + "/app/";

    EXPECT_EQ(InstallHelperKillProcByNameIn("zivradesktop", "/proc", folder.c_str()), INSTALL_HELPER_KILLED);
    KemPeerProcess& first = a.pid() < b.pid() ? a : b;
    KemPeerProcess& second = a.pid() < b.pid() ? b : a;
    EXPECT_TRUE(Killed(first));
    EXPECT_TRUE(second.Running());
    EXPECT_TRUE(elsewhere.Running());

    EXPECT_EQ(InstallHelperKillProcByNameIn("ZivraDesktop", "/proc", folder.c_str()), INSTALL_HELPER_KILLED);
    EXPECT_TRUE(Killed(second));
    // Both installed copies are gone now (reaped: no zombie carries the name any more).
    EXPECT_EQ(InstallHelperKillProcByNameIn("ZivraDesktop", "/proc", folder.c_str()), INSTALL_HELPER_NOT_RUNNING);
    EXPECT_TRUE(elsewhere.Running());
}

} // namespace
