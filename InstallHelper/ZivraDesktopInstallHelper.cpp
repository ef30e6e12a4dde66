// ZivraDesktopInstallHelper: run by the package's maintainer scripts before the programs'
// files are replaced or removed. It asks a running client to quit through its UDP helper
// port, gives it five seconds, then ends what is left of the installed client and web
// browser, and logs what it did. No window, one thread; its only input is the command line.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "InstallHelperProcess.h"
#include "Os/KemAllocator.h"
#include "Os/KemFileLogListener.h"
#include "Os/KemLog.h"
#include "Os/KemLogListener.h"
#include "Os/KemString.h"
#include "Os/KemThread.h"
#include "Transport/KemSocket.h"
#include "Transport/KemSocketAddress.h"
#include "Transport/KemTransport.h"

namespace {

const char kCategoryName[] = "InstallHelperApp";
const char kLogFileName[] = "ZivraDesktopInstallHelper.log";
const char kQuitCommand[] = "kem://127.0.0.1:1/quit";
const uint16_t kHelperPort = 63457;
const int64_t kLogLimit = 5000000;
const KemTime kWaitAfterQuit = 5 * KEM_TIME_NS_PER_S;
const KemTime kWaitAfterKill = 1 * KEM_TIME_NS_PER_S;

// Exit codes: 1 stays the out-of-memory path; any other failure before the work is 2, so the
// installer never takes a helper that did nothing for one that asked the client to quit.
const int kExitOutOfMemory = 1;
const int kExitFailed = 2;

int g_category = -1;

struct Settings
{
    KemTime waitAfterQuit = kWaitAfterQuit;
    KemTime waitAfterKill = kWaitAfterKill;
    int64_t logLimit = kLogLimit;
    bool failTransport = false;
};

#ifdef INSTALL_HELPER_TESTING
// The test build reads its waits, log limit and a transport failure from the environment.
Settings ReadSettings()
{
    Settings s;
    if (const char* v = getenv("INSTALL_HELPER_TEST_WAIT_MS"))
        s.waitAfterQuit = s.waitAfterKill = (KemTime)atoll(v) * KEM_TIME_NS_PER_MS;
    if (const char* v = getenv("INSTALL_HELPER_TEST_LOG_LIMIT"))
        s.logLimit = atoll(v);
    s.failTransport = getenv("INSTALL_HELPER_TEST_FAIL_TRANSPORT") != nullptr;
    return s;
}
#else
Settings ReadSettings()
{
    return Settings();
}
#endif

// Progress on standard output: one message of at most 1023 characters, written at once.
__attribute__((format(printf, 1, 2))) void Print(const char* format, ...)
{
    char buffer[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    fputs(buffer, stdout);
    fflush(stdout);
}

#define HELPER_LOG(level, ...) KemLog((level), g_category, __FILE__, __LINE__, __func__, __VA_ARGS__)

// The user's data folder: $XDG_DATA_HOME, else ~/.local/share.
std::string DataHome()
{
    const char* xdg = getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/')
        return xdg;
    const char* home = getenv("HOME");
    if (!home || home[0] != '/')
    {
        passwd* entry = getpwuid(geteuid());
        home = entry ? entry->pw_dir : nullptr;
    }
    return std::string(home ? home : "") + "/.local/share";
}

// Run by the package manager (dpkg names the package to its maintainer scripts), the helper
// logs among the system's logs, never in a home folder (root's included).
bool RunByPackageManager()
{
    const char* package = getenv("DPKG_MAINTSCRIPT_PACKAGE");
    return package && package[0];
}

// The installed program (under /usr/ or /opt/) logs among the administrator's files.
std::string LogFolder(const char* programPath)
{
    if (RunByPackageManager())
        return "/var/log/zivradesktop/";
    bool installed = programPath && (strncmp(programPath, "/usr/", 5) == 0 || strncmp(programPath, "/opt/", 5) == 0);
    return DataHome() + (installed ? "/Zivra/Data/Admin/" : "/Zivra/Data/User/");
}

// Creates the folder and its parents (private to the user). Every part of the path must be
// a real folder (no symbolic link: then there is no log) of root's or of the running user;
// the folder itself a real folder of the running user and the log
// file, when present, a plain file: the helper runs as root, and a link planted anywhere on
// the way would have it create or empty some other file.
bool PrepareLogFolder(const std::string& folder, const std::string& file)
{
    const uid_t self = geteuid();
    for (size_t at = 1; at <= folder.size(); ++at)
    {
        if (at != folder.size() && folder[at] != '/')
            continue;
        std::string part = folder.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        struct stat st;
        if (lstat(part.c_str(), &st) != 0 || (st.st_uid != 0 && st.st_uid != self))
            return false;
        if (!S_ISDIR(st.st_mode))
            return false;
    }
    struct stat st;
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != self)
        return false;
    if (lstat(file.c_str(), &st) == 0 && (!S_ISREG(st.st_mode) || st.st_uid != geteuid()))
        return false;
    return true;
}

// Registers the category and, when the file can be made, the file listener. False only when
// the category cannot be registered; a missing file leaves the helper running without a log.
bool Initialize(KemFileLogListener* listener, bool* open, const char* path, int64_t limit, const char* filter)
{
    *open = false;
    g_category = KemLogRegisterCategory(kCategoryName, "Installer Helper");
    if (g_category == -1)
    {
        Print("Initialize(): KemLogRegisterCategory() returned error for category %s!\n", kCategoryName);
        return false;
    }
    if (!path || !KemFileLogListenerConstruct(listener, path, limit, KemAllocatorGetDefault()))
    {
        Print("Initialize(): KemFileLogListenerConstruct() returned error!\n");
        return true;
    }
    KemLogListenerApplyConfig(&listener->base, filter ? filter : "fatal error warning info", false);
    if (!KemLogAddListener(&listener->base))
    {
        KemFileLogListenerDestruct(listener);
        Print("Initialize(): KemLogAddListener() returned error!\n");
        return true;
    }
    *open = true;
    return true;
}

bool SendToApp(const char* text)
{
    KemSocketAddress destination;
    memset(&destination, 0, sizeof(destination));
    if (!KemSocketAddressConstructFromString(&destination, "127.0.0.1:0"))
    {
        HELPER_LOG(KemLogLevelFatal, "KemSocketAddressConstructFromString() returned error!");
        return false;
    }
    destination.port = kHelperPort;

    KemSocket socket;
    KemSocket* made = KemSocketConstructUdpAny(&socket, 2);
    if (!made || KemSocketSetNonBlocking(made) != 0)
    {
        HELPER_LOG(KemLogLevelFatal, "KemSocketSetNonblockingMode() returned error!");
        if (made)
            KemSocketDestruct(made);
        return false;
    }
    uint32_t sent = 0;
    uint32_t length = (uint32_t)strlen(text);
    KemSocketStatus status = KemSocketSendTo(made, text, length, 0, &sent, &destination);
    KemSocketDestruct(made);
    if (status != 0 || sent != length)
    {
        HELPER_LOG(KemLogLevelFatal, "KemSocketSendTo() returned error!");
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    Settings settings = ReadSettings();
    Print("main(): argv[0] = %s\n", argc > 0 ? argv[0] : "");
    for (int i = 1; i < argc; ++i)
        Print("main(): argv[%d] = %s\n", i, argv[i]);

    if (settings.failTransport || !KemTransportInitialize())
    {
        Print("Initialize(): KemTransportInitialize() returned error!\n");
        return kExitFailed;
    }

    std::string folder = LogFolder(argc > 0 ? argv[0] : nullptr);
    KemString path;
    if (!KemStringConstructFormatted(&path, KemAllocatorGetDefault(), "%s%s", folder.c_str(), kLogFileName))
    {
        Print("main(): KemStringConstructFormatted() for log file path returned error!\n");
        KemTransportUninitialize();
        return kExitOutOfMemory;
    }
    // A path the file system cannot hold, or a folder that is not safely ours: standard
    // output only.
    const char* logPath = KemStringGetCStr(&path);
    if (strlen(logPath) >= KEM_FILE_LOG_PATH_SIZE || !PrepareLogFolder(folder, logPath))
    {
        Print("main(): no log file in %s\n", folder.c_str());
        logPath = nullptr;
    }

    KemFileLogListener listener;
    bool logOpen = false;
    if (!Initialize(&listener, &logOpen, logPath, settings.logLimit, "fatal error warning info"))
    {
        Print("main(): Initialize() returned error!\n");
        KemStringDestruct(&path);
        KemTransportUninitialize();
        return kExitFailed;
    }
    KemStringDestruct(&path);

    // Only the installed client is asked to quit: whatever else listens on the port is left alone.
    if (InstallHelperPortHeldByProgram(kHelperPort, "ZivraDesktop"))
    {
        HELPER_LOG(KemLogLevelInfo, "Ready to send quit signal");
        if (!SendToApp(kQuitCommand))
            HELPER_LOG(KemLogLevelWarning, "SendToApp() returned error!");
        HELPER_LOG(KemLogLevelInfo, "Returned from SendToApp()");
    }
    else
        HELPER_LOG(KemLogLevelInfo, "No installed ZivraDesktop listens on port %u: no quit signal sent", kHelperPort);

    KemThreadSleep(settings.waitAfterQuit);

    int code = InstallHelperKillProcByName("ZivraDesktop");
    HELPER_LOG(KemLogLevelInfo, "KILL_PROC_BY_NAME for Zivradesktop returned %d", code);
    if (code != INSTALL_HELPER_KILLED && code != INSTALL_HELPER_NOT_RUNNING)
        HELPER_LOG(KemLogLevelWarning, "ZivraDesktop process might still be running!");
    code = InstallHelperKillProcByName("ZivraWebBrowser");
    HELPER_LOG(KemLogLevelInfo, "KILL_PROC_BY_NAME for ZivraWebBrowser returned %d", code);
    if (code != INSTALL_HELPER_KILLED && code != INSTALL_HELPER_NOT_RUNNING)
        HELPER_LOG(KemLogLevelWarning, "ZivraWebBrowser process might still be running!");

    KemThreadSleep(settings.waitAfterKill);

    if (logOpen)
    {
        KemLogRemoveListener(&listener.base);
        KemFileLogListenerDestruct(&listener);
    }
    KemTransportUninitialize();
    return 0;
}
