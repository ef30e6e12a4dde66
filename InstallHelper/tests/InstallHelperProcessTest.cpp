// The process walk: which executables count as the installed program, the name limits, and
// a real kill in a folder of the test's own (the same code path as the installation folder).
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "InstallHelperProcess.h"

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
    char pattern[] = "/tmp/InstallHelperPort.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string proc = std::string(pattern) + "/proc";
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
    system((std::string("rm -rf ") + pattern).c_str());
}

class InstallHelperKill : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/InstallHelperKill.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        ASSERT_EQ(system(("mkdir " + dir_ + "/app " + dir_ + "/other && cp /bin/sleep " + dir_ +
                          "/app/ZivraDesktop && cp /bin/sleep " + dir_ + "/other/ZivraDesktop")
                             .c_str()),
                  0);
    }
    void TearDown() override
    {
        for (pid_t pid : started_)
        {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        system(("rm -rf " + dir_).c_str());
    }
    pid_t Start(const std::string& path)
    {
        pid_t pid = fork();
        if (pid == 0)
        {
            execl(path.c_str(), "ZivraDesktop", "60", (char*)nullptr);
            _exit(127);
        }
        started_.push_back(pid);
        // The kill looks at the executable the child runs: wait until it runs the program.
        std::string want = path;
        for (;;)
        {
            char buffer[4096];
            ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), buffer, sizeof(buffer));
            if (n > 0 && std::string(buffer, (size_t)n) == want)
                return pid;
            usleep(1000);
        }
    }
    // True once the process has ended (reaped), false while it runs.
    static bool Ended(pid_t pid)
    {
        int status = 0;
        return waitpid(pid, &status, WNOHANG) == pid && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }
    std::string dir_;
    std::vector<pid_t> started_;
};

TEST_F(InstallHelperKill, EndsTheFirstInstalledProcessOnly)
{
    pid_t a = Start(dir_ + "/app/ZivraDesktop");
    pid_t b = Start(dir_ + "/app/ZivraDesktop");
    pid_t elsewhere = Start(dir_ + "/other/ZivraDesktop");
    std::string folder = dir_ + "/app/";

    EXPECT_EQ(InstallHelperKillProcByNameIn("zivradesktop", "/proc", folder.c_str()), INSTALL_HELPER_KILLED);
    pid_t first = a < b ? a : b, second = a < b ? b : a;
    int status = 0;
    ASSERT_EQ(waitpid(first, &status, 0), first);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_FALSE(Ended(second));
    EXPECT_FALSE(Ended(elsewhere));

    EXPECT_EQ(InstallHelperKillProcByNameIn("ZivraDesktop", "/proc", folder.c_str()), INSTALL_HELPER_KILLED);
    ASSERT_EQ(waitpid(second, &status, 0), second);
    // Both installed copies are gone now (reaped: no zombie carries the name any more).
    EXPECT_EQ(InstallHelperKillProcByNameIn("ZivraDesktop", "/proc", folder.c_str()), INSTALL_HELPER_NOT_RUNNING);
    EXPECT_FALSE(Ended(elsewhere));
}

} // namespace
