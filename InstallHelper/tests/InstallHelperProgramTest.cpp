// The helper program from outside. Every case runs in a network namespace of its own (and a
// private mount namespace where it lays an overlay over /usr), so the helper port 63457 is
// free whatever else runs on the machine, and the machine's /usr stays as it is. The test
// build of the helper waits 0 s instead of 5 s and 1 s.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include "Os/testing/KemTestFiles.h"
#include "tests/peers/KemTestPath.h"

namespace {

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The prefix that makes a private network, mount and process-id namespace (the helpers of
// cases running side by side see only their own processes): root needs nothing more, a
// user a user namespace of its own; empty when neither works here.
const std::string& NamespacePrefix()
{
    static const std::string prefix = [] {
        for (const char* p : {"unshare -n -m -p --fork --mount-proc --propagation private",
                              "unshare -r -n -m -p --fork --mount-proc --propagation private"})
            if (system((std::string(p) + " true >/dev/null 2>&1").c_str()) == 0)
                return std::string(p);
        return std::string();
    }();
    return prefix;
}

class InstallHelperProgram : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (NamespacePrefix().empty())
            GTEST_SKIP() << "no network namespace can be made here (unshare -n refused)";
        if (system("command -v socat >/dev/null && command -v ip >/dev/null") != 0)
            GTEST_SKIP() << "socat or ip missing (scripts/install-deps installs them)";
        folder_ = std::make_unique<KemTestTempDir>("InstallHelperProgram");
        ASSERT_TRUE(folder_->Ok());
        dir_ = folder_->path;
    }

    // Runs the script (bash, set -e) in the namespace with DIR and HELPER set; the status.
    int Run(const std::string& body)
    {
        std::string script = dir_ + "/case.sh";
        std::ofstream(script) << "set -e\ncd \"$DIR\"\nip link set lo up\nexport HOME=\"$DIR/home\"\n"
                                 "unset XDG_DATA_HOME\nmkdir -p \"$HOME\"\nexport INSTALL_HELPER_TEST_WAIT_MS=0\n"
                              << body;
        std::string command = "DIR=" + dir_ + " HELPER=" + INSTALL_HELPER_TEST_PROGRAM + " " + NamespacePrefix() +
                              " bash " + script + " >" + dir_ + "/script.out 2>&1";
        int status = system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string Log(const char* kind)
    {
        return ReadFile(dir_ + "/home/.local/share/Zivra/Data/" + kind + "/ZivraDesktopInstallHelper.log");
    }
    std::unique_ptr<KemTestTempDir> folder_;
    std::string dir_;
};

// Waits for the helper port to be bound in the namespace (a condition, not a delay).
const char kWaitForReceiver[] = "until grep -q ':F7E1 ' /proc/net/udp; do sleep 0.01; done\n";

TEST_F(InstallHelperProgram, NoClientRunning)
{
    ASSERT_EQ(Run(std::string("timeout 20 socat -u UDP4-RECVFROM:63457,bind=127.0.0.1 "
                              "SYSTEM:'cat > datagram; echo $SOCAT_PEERPORT > port' &\n"
                              "receiver=$!\n") +
                  kWaitForReceiver +
                  "set +e; \"$HELPER\" first second > stdout; echo $? > status; set -e\n"
                  "kill $receiver; wait $receiver || true\n"),
              0)
        << ReadFile(dir_ + "/script.out");
    EXPECT_EQ(ReadFile(dir_ + "/status"), "0\n");
    // What listens on the port is no installed client (a developer's build, say): it is not
    // asked to quit.
    EXPECT_EQ(ReadFile(dir_ + "/datagram"), "");

    EXPECT_EQ(ReadFile(dir_ + "/stdout"),
              std::string("main(): argv[0] = ") + INSTALL_HELPER_TEST_PROGRAM +
                  "\nmain(): argv[1] = first\nmain(): argv[2] = second\n");

    // Started from outside /usr and /opt: the user's folder, every record in the log layout.
    std::string log = Log("User");
    const char* messages[] = {"No installed ZivraDesktop listens on port 63457: no quit signal sent",
                              "KILL_PROC_BY_NAME for Zivradesktop returned 603",
                              "KILL_PROC_BY_NAME for ZivraWebBrowser returned 603"};
    // "%s|%-8s|%-15.15s|%-15.15s|%s": time, level padded to 8, category and thread cut or
    // padded to 15, message.
    regex_t record;
    ASSERT_EQ(regcomp(&record, "^([^|]+)\\|([A-Z]+ *)\\|(.{15})\\|(.{15})\\|(.*)$", REG_EXTENDED), 0);
    auto field = [](const std::string& text, const regmatch_t& m) {
        return text.substr((size_t)m.rm_so, (size_t)(m.rm_eo - m.rm_so));
    };
    std::istringstream lines(log);
    std::string line;
    size_t index = 0;
    while (std::getline(lines, line) && line != "### END ###")
    {
        regmatch_t m[6];
        ASSERT_EQ(regexec(&record, line.c_str(), 6, m, 0), 0) << line;
        if (field(line, m[3]) != "InstallHelperAp")
            continue; // the transports' own records
        EXPECT_EQ(field(line, m[2]), "INFO    ") << line; // no warning, no error
        EXPECT_EQ(field(line, m[3]), "InstallHelperAp") << line;
        ASSERT_LT(index, std::size(messages));
        EXPECT_EQ(field(line, m[5]), messages[index++]);
    }
    regfree(&record);
    EXPECT_EQ(index, std::size(messages));
    EXPECT_EQ(line, "### END ###");
}

// A client that ignores the datagram: a copy of sleep at the installed path in an overlay of
// /usr. It is ended; the same binary elsewhere is not. The helper, started as the installed
// one, logs to the administrator's folder.
TEST_F(InstallHelperProgram, EndsTheInstalledClientOnly)
{
    int status = Run("mkdir -p layer && mount -t tmpfs none layer && mkdir layer/upper layer/work\n"
                  "mount -t overlay overlay -o lowerdir=/usr,upperdir=layer/upper,workdir=layer/work /usr || exit 77\n"
                  "mkdir -p /usr/lib/zivradesktop other\n"
                  "cp /bin/sleep /usr/lib/zivradesktop/ZivraDesktop\n"
                  "cp /bin/sleep /usr/lib/zivradesktop/ZivraWebBrowser\n"
                  "cp /bin/sleep other/ZivraDesktop\n"
                  "/usr/lib/zivradesktop/ZivraDesktop 60 & client=$!\n"
                  "/usr/lib/zivradesktop/ZivraWebBrowser 60 & browser=$!\n"
                  "other/ZivraDesktop 60 & stranger=$!\n"
                  "until [ \"$(readlink /proc/$client/exe)\" = /usr/lib/zivradesktop/ZivraDesktop ] &&\n"
                  "      [ \"$(readlink /proc/$browser/exe)\" = /usr/lib/zivradesktop/ZivraWebBrowser ] &&\n"
                  "      [ \"$(readlink /proc/$stranger/exe)\" = \"$DIR/other/ZivraDesktop\" ]; do\n"
                  "  kill -0 $client $browser $stranger; sleep 0.01\n"
                  "done\n"
                  "set +e\n"
                  "(exec -a /usr/lib/zivradesktop/ZivraDesktopInstallHelper \"$HELPER\" > stdout); echo $? > status\n"
                  "wait $client; echo $? > client.status\n"
                  "wait $browser; echo $? > browser.status\n"
                  "kill -0 $stranger && echo alive > stranger.state\n"
                  "kill $stranger\n"
                  "exit 0\n");
    if (status == 77)
        GTEST_SKIP() << "no overlay of /usr can be mounted here: " << ReadFile(dir_ + "/script.out");
    ASSERT_EQ(status, 0) << ReadFile(dir_ + "/script.out");
    EXPECT_EQ(ReadFile(dir_ + "/status"), "0\n");
    EXPECT_EQ(ReadFile(dir_ + "/client.status"), "137\n"); // SIGKILL
    EXPECT_EQ(ReadFile(dir_ + "/browser.status"), "137\n");
    EXPECT_EQ(ReadFile(dir_ + "/stranger.state"), "alive\n");
    std::string log = Log("Admin");
    EXPECT_NE(log.find("KILL_PROC_BY_NAME for Zivradesktop returned 0"), std::string::npos) << log;
    EXPECT_NE(log.find("KILL_PROC_BY_NAME for ZivraWebBrowser returned 0"), std::string::npos) << log;
    EXPECT_EQ(log.find("WARNING"), std::string::npos) << log;
    EXPECT_EQ(Log("User"), "");
}

// The installed client listening on the helper port (a copy of socat at the installed path,
// in an overlay of /usr) is asked to quit.
TEST_F(InstallHelperProgram, AsksTheInstalledClientToQuit)
{
    int status = Run(std::string("mkdir -p layer && mount -t tmpfs none layer && mkdir layer/upper layer/work\n"
                                 "mount -t overlay overlay -o lowerdir=/usr,upperdir=layer/upper,workdir=layer/work /usr || exit 77\n"
                                 "mkdir -p /usr/lib/zivradesktop\n"
                                 "cp \"$(command -v socat)\" /usr/lib/zivradesktop/ZivraDesktop\n"
                                 "timeout 20 /usr/lib/zivradesktop/ZivraDesktop -u UDP4-RECVFROM:63457,bind=127.0.0.1 "
                                 "OPEN:datagram,creat & client=$!\n") +
                     kWaitForReceiver +
                     "set +e\n"
                     "(exec -a /usr/lib/zivradesktop/ZivraDesktopInstallHelper \"$HELPER\" > stdout); echo $? > status\n"
                     "wait $client\n"
                     "exit 0\n");
    if (status == 77)
        GTEST_SKIP() << "no overlay of /usr can be mounted here: " << ReadFile(dir_ + "/script.out");
    ASSERT_EQ(status, 0) << ReadFile(dir_ + "/script.out");
    EXPECT_EQ(ReadFile(dir_ + "/status"), "0\n");
    // The datagram went out (the client may be ended before it writes it down: the test's
    // helper gives it no time).
    const std::string log = Log("Admin");
    EXPECT_NE(log.find("Ready to send quit signal"), std::string::npos) << log;
    EXPECT_NE(log.find("Returned from SendToApp()"), std::string::npos) << log;
    EXPECT_EQ(log.find("no quit signal sent"), std::string::npos) << log;
}

// Run by the package manager, the helper writes nothing into the home folder (it logs under
// /var/log, which root alone may write); a symbolic link on the way to its log folder is not
// followed.
TEST_F(InstallHelperProgram, LogsNeitherIntoTheHomeUnderDpkgNorThroughALink)
{
    ASSERT_EQ(Run("set +e\n"
                  "DPKG_MAINTSCRIPT_PACKAGE=zivradesktop \"$HELPER\" remove > stdout; echo $? > status\n"
                  "ls -A \"$HOME\" > home.list\n"
                  "mkdir -p elsewhere && ln -s \"$DIR/elsewhere\" \"$HOME/.local\"\n"
                  "\"$HELPER\" > linked.stdout; echo $? > linked.status\n"
                  "ls -A elsewhere > elsewhere.list\n"
                  "exit 0\n"),
              0)
        << ReadFile(dir_ + "/script.out");
    EXPECT_EQ(ReadFile(dir_ + "/status"), "0\n");
    EXPECT_EQ(ReadFile(dir_ + "/home.list"), "");
    EXPECT_EQ(ReadFile(dir_ + "/linked.status"), "0\n");
    EXPECT_EQ(ReadFile(dir_ + "/elsewhere.list"), "");
    EXPECT_NE(ReadFile(dir_ + "/linked.stdout").find("main(): no log file in"), std::string::npos);
}

// Failures the installer must not take for success, and the log's size limit.
TEST_F(InstallHelperProgram, FailuresAndLogLimit)
{
    ASSERT_EQ(Run("set +e\n"
                  "INSTALL_HELPER_TEST_FAIL_TRANSPORT=1 \"$HELPER\" > stdout; echo $? > status\n"
                  "INSTALL_HELPER_TEST_LOG_LIMIT=150 \"$HELPER\" > /dev/null; echo $? > wrapped.status\n"
                  "exit 0\n"),
              0)
        << ReadFile(dir_ + "/script.out");
    EXPECT_EQ(ReadFile(dir_ + "/status"), "2\n");
    EXPECT_NE(ReadFile(dir_ + "/stdout").find("Initialize(): KemTransportInitialize() returned error!\n"),
              std::string::npos);

    // Past 150 bytes each record starts again at the beginning, blank-padded to the furthest
    // end: the file stays within the limit plus one record and its end marker.
    EXPECT_EQ(ReadFile(dir_ + "/wrapped.status"), "0\n");
    std::string log = Log("User");
    EXPECT_LT(log.size(), 150u + 200u);
    EXPECT_EQ(log.find("Ready to send quit signal"), std::string::npos) << log;
    EXPECT_NE(log.find("### END ###"), std::string::npos) << log;
    // The last record went to the beginning, before the end marker; an older lap's text follows.
    const size_t last = log.find("KILL_PROC_BY_NAME for ZivraWebBrowser returned 603");
    ASSERT_NE(last, std::string::npos) << log;
    EXPECT_LT(last, log.find("### END ###")) << log;
    EXPECT_NE(log.compare(log.size() - 11, 11, "### END ###"), 0) << log;
}

} // namespace
