#include "InstallHelperProcess.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

const char kDeletedSuffix[] = " (deleted)";

std::string Upper(const char* text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = (char)(c - 'a' + 'A');
    return out;
}

bool ReadExe(const std::string& link, std::string* path)
{
    char buffer[4096];
    ssize_t n = readlink(link.c_str(), buffer, sizeof(buffer));
    if (n <= 0 || n >= (ssize_t)sizeof(buffer))
        return false;
    path->assign(buffer, (size_t)n);
    return true;
}

} // namespace

bool InstallHelperIsInstalledProgram(const char* exePath, const char* folder, const char* upperName)
{
    std::string path(exePath);
    size_t suffix = sizeof(kDeletedSuffix) - 1;
    if (path.size() > suffix && path.compare(path.size() - suffix, suffix, kDeletedSuffix) == 0)
        path.resize(path.size() - suffix);
    size_t folderLength = strlen(folder);
    if (path.size() <= folderLength || path.compare(0, folderLength, folder) != 0)
        return false;
    std::string base = path.substr(folderLength);
    if (base.find('/') != std::string::npos)
        return false;
    return Upper(base.c_str()) == upperName;
}

int InstallHelperKillProcByNameIn(const char* name, const char* procRoot, const char* folder)
{
    size_t length = name ? strlen(name) : 0;
    if (length == 0 || length > INSTALL_HELPER_NAME_MAX)
        return INSTALL_HELPER_BAD_NAME;
    std::string target = Upper(name);

    DIR* dir = opendir(procRoot);
    if (!dir)
        return INSTALL_HELPER_NO_PROCESSES;
    std::vector<long> pids;
    while (dirent* entry = readdir(dir))
    {
        char* end = nullptr;
        long pid = strtol(entry->d_name, &end, 10);
        if (pid > 0 && end && *end == '\0')
            pids.push_back(pid);
    }
    closedir(dir);
    std::sort(pids.begin(), pids.end());

    const long self = (long)getpid();
    for (long pid : pids)
    {
        if (pid == self)
            continue;
        // A process handle first, then the check: should the number be reused in between,
        // the check reads the process the handle holds, so the signal can only reach the
        // program that was checked.
        int handle = (int)syscall(SYS_pidfd_open, (pid_t)pid, 0);
        if (handle < 0)
            continue; // gone meanwhile
        std::string exe;
        bool match = ReadExe(std::string(procRoot) + "/" + std::to_string(pid) + "/exe", &exe) &&
                     InstallHelperIsInstalledProgram(exe.c_str(), folder, target.c_str());
        if (!match)
        {
            close(handle);
            continue;
        }
        int result = (int)syscall(SYS_pidfd_send_signal, handle, SIGKILL, nullptr, 0);
        int error = errno;
        close(handle);
        if (result == 0)
            return INSTALL_HELPER_KILLED;
        if (error == ESRCH)
            continue; // it ended by itself meanwhile: look further
        return error == EPERM ? INSTALL_HELPER_KILL_REFUSED : INSTALL_HELPER_KILL_FAILED;
    }
    return INSTALL_HELPER_NOT_RUNNING;
}

int InstallHelperKillProcByName(const char* name)
{
    return InstallHelperKillProcByNameIn(name, "/proc", INSTALL_HELPER_INSTALL_FOLDER);
}
