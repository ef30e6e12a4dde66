// Crash reports: a child program starts the client through the shared library and then fails
// in four ways; each leaves one report naming the signal, the faulting address and the build
// tag, the signal still ends the child, and a core (when the limits allow one) shows the
// faulting function to gdb.
// kem: own-translation-unit
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "crash/PlatformCrash.h"
#include "app/ZivraClient/tests/ZivraClientTestSupport.h"
#include "tests/peers/KemTestPath.h"

namespace
{

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

std::vector<std::string> Reports(const std::string& folder)
{
    std::vector<std::string> found;
    if (DIR* d = opendir(folder.c_str()))
    {
        while (dirent* e = readdir(d))
        {
            std::string name = e->d_name;
            if (name.rfind("Exception_", 0) == 0 && name.size() == 28 && name.substr(24) == ".log")
                found.push_back(folder + name);
        }
        closedir(d);
    }
    return found;
}

bool CorePatternIsPlainFile()
{
    std::string pattern = ReadAll("/proc/sys/kernel/core_pattern");
    return pattern.rfind("core", 0) == 0;
}

struct Child
{
    int status = 0;
    std::string errors;
};

// Runs the crash child in folder (its working folder, log folder and home), cores allowed.
Child RunChild(const std::string& mode, const std::string& folder, bool* coresAllowed)
{
    std::string errorsPath = folder + "stderr.txt";
    // Found before the fork: the child only calls what is safe after it.
    const char* program = ZIVRA_CRASH_CHILD;
    pid_t pid = fork();
    if (pid == 0)
    {
        if (chdir(folder.c_str()) != 0)
            _exit(90);
        rlimit core{RLIM_INFINITY, RLIM_INFINITY};
        rlimit current{};
        getrlimit(RLIMIT_CORE, &current);
        core.rlim_max = current.rlim_max;
        core.rlim_cur = current.rlim_max;
        setrlimit(RLIMIT_CORE, &core);
        int fd = open(errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
        setenv("XDG_DATA_HOME", folder.c_str(), 1);
        // The sanitizer reports and then aborts, so the core is written; it must not also turn
        // the abort into a report of its own.
        setenv("ASAN_OPTIONS", "abort_on_error=1:disable_coredump=0:detect_leaks=0:handle_abort=0", 1);
        setenv("UBSAN_OPTIONS", "halt_on_error=1", 1);
        execl(program, program, mode.c_str(), folder.c_str(), (char*)nullptr);
        _exit(91);
    }
    Child child;
    waitpid(pid, &child.status, 0);
    child.errors = ReadAll(errorsPath);
    rlimit current{};
    getrlimit(RLIMIT_CORE, &current);
    *coresAllowed = current.rlim_max != 0 && CorePatternIsPlainFile();
    return child;
}

struct CrashCase
{
    const char* mode;
    int signal;
    const char* signalName;
    const char* function; // what gdb's backtrace shows
    bool stackDump;
    bool sanitizerReport; // AddressSanitizer handles this signal itself
};

TEST(ZivraClientCrash, EachFatalSignalLeavesOneReportAndACore)
{
    const CrashCase cases[] = {
        {"null", SIGSEGV, "SIGSEGV", "CrashByNullPointer", true, true},
        {"divide", SIGFPE, "SIGFPE", "CrashByDivision", true, true},
        {"abort", SIGABRT, "SIGABRT", "CrashByAbort", true, false},
        {"overflow", SIGSEGV, "SIGSEGV", "CrashByStackOverflow", false, true},
    };
#if defined(__SANITIZE_ADDRESS__)
    const bool sanitized = true;
#else
    const bool sanitized = false;
#endif
    for (const CrashCase& c : cases)
    {
        SCOPED_TRACE(c.mode);
        std::string folder = zivra_client_test::TestHome() + "/crash-" + c.mode + "/";
        mkdir(folder.c_str(), 0700);
        bool coresAllowed = false;
        Child child = RunChild(c.mode, folder, &coresAllowed);
        ASSERT_TRUE(WIFSIGNALED(child.status)) << "status " << child.status << "\n" << child.errors;

        std::vector<std::string> reports = Reports(folder);
        ASSERT_EQ(reports.size(), 1u) << child.errors;
        std::string report = ReadAll(reports[0]);
        EXPECT_NE(report.find("ZivraDesktop (Tag: CRASH_TEST_TAG_0042) crashed on "), std::string::npos) << report;
        EXPECT_NE(report.find(std::string("Exception ") + c.signalName), std::string::npos) << report;
        EXPECT_NE(report.find("\r\nRIP="), std::string::npos);
        EXPECT_NE(report.find("XMM15="), std::string::npos);
        EXPECT_NE(report.find(" total Kbytes of physical memory."), std::string::npos);
        size_t dump = report.find("Stack dump:\r\n");
        ASSERT_NE(dump, std::string::npos);
        std::string words = report.substr(dump + 13);
        size_t lines = 0;
        for (char ch : words)
            lines += ch == '\n';
        EXPECT_EQ(lines, c.stackDump ? 32u : 0u);
        if (sanitized && c.sanitizerReport)
        {
            EXPECT_NE(child.errors.find("AddressSanitizer"), std::string::npos) << child.errors;
        }

        if (!coresAllowed)
            continue;
        std::string core = folder + "core";
        struct stat st;
        ASSERT_EQ(stat(core.c_str(), &st), 0) << "a core is written where allowed";
        std::string command = std::string("gdb --batch -nx -ex bt ") + ZIVRA_CRASH_CHILD + " " + core + " 2>&1";
        FILE* p = popen(command.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string output;
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), p)) > 0)
            output.append(buffer, n);
        pclose(p);
        EXPECT_NE(output.find(c.function), std::string::npos) << output.substr(0, 4000);
        unlink(core.c_str());
    }
}

// The report text itself: registers from the context, no stack words near a faulting stack.
TEST(ZivraClientCrash, ReportFormsFromAContext)
{
    PlatformCrashSettings settings{"/tmp/reports", "Product", "TAG_X", 0};
    ASSERT_TRUE(PlatformCrashInstall(&settings));
    ucontext_t context;
    ASSERT_EQ(getcontext(&context), 0);
    uint64_t stack[64] = {};
    context.uc_mcontext.gregs[REG_RIP] = 0x1122334455667788LL;
    context.uc_mcontext.gregs[REG_RSP] = (greg_t)(uintptr_t)stack;
    context.uc_mcontext.gregs[REG_R15] = 0x0F0F;
    static char report[32 * 1024];
    size_t n = PlatformCrashFormatReport(report, sizeof(report), SIGBUS, nullptr, &context);
    std::string text(report, n);
    EXPECT_NE(text.find("Product (Tag: TAG_X) crashed on "), std::string::npos);
    EXPECT_NE(text.find("Exception SIGBUS (7) at address 1122334455667788"), std::string::npos) << text;
    EXPECT_NE(text.find("R15=0000000000000F0F"), std::string::npos);
    EXPECT_NE(text.find("RIP=1122334455667788"), std::string::npos);
    EXPECT_NE(text.find(" percent of memory in use."), std::string::npos);
    size_t dump = text.find("Stack dump:\r\n");
    ASSERT_NE(dump, std::string::npos);
    EXPECT_EQ(text.substr(dump + 13).size(), 32u * 36u) << "32 lines of address and word";

    // A fault within a page of the stack pointer: no stack words.
    n = PlatformCrashFormatReport(report, sizeof(report), SIGSEGV, reinterpret_cast<char*>(stack) - 64, &context);
    text.assign(report, n);
    EXPECT_EQ(text.substr(text.find("Stack dump:\r\n") + 13), "");

    // A small buffer is filled and terminated, never overrun.
    char small[40];
    memset(small, 'x', sizeof(small));
    n = PlatformCrashFormatReport(small, 32, SIGSEGV, nullptr, &context);
    EXPECT_EQ(n, 31u);
    EXPECT_EQ(small[31], '\0');
    EXPECT_EQ(small[32], 'x');

    char name[128];
    PlatformCrashFormatFileName(name, sizeof(name), 0);
    EXPECT_EQ(std::string(name).rfind("/tmp/reports/Exception_19", 0), 0u) << name;
    PlatformCrashUninstall();
    EXPECT_FALSE(PlatformCrashIsInstalled());
}

// Install and uninstall keep what was there before.
TEST(ZivraClientCrash, UninstallRestoresPreviousHandlers)
{
    struct sigaction before;
    sigaction(SIGSEGV, nullptr, &before);
    PlatformCrashSettings settings{"/tmp", "P", "T", 0};
    ASSERT_TRUE(PlatformCrashInstall(&settings));
    struct sigaction during;
    sigaction(SIGSEGV, nullptr, &during);
    EXPECT_TRUE(during.sa_flags & SA_ONSTACK);
    EXPECT_NE((void*)during.sa_sigaction, (void*)before.sa_sigaction);
    PlatformCrashUninstall();
    struct sigaction after;
    sigaction(SIGSEGV, nullptr, &after);
    EXPECT_EQ((void*)after.sa_sigaction, (void*)before.sa_sigaction);
    EXPECT_EQ(after.sa_flags, before.sa_flags);
}

} // namespace
