// The process walk: which executables count as the installed program, the name limits, and
// a real kill in a folder of the test's own (the same code path as the installation folder).
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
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
