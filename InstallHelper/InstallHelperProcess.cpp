/*
 * Finds processes through a proc-style tree and decides by the executable link, not by the
 * reported process name, whether one is an installed program. The kill path collects the process
 * ids, sorts them, then opens a handle, checks and signals one process at a time until a signal is
 * delivered or fails for a reason other than the process having ended. The port path goes from
 * port to socket inodes to the descriptor links of matching processes. Both paths share the same
 * link reader and folder check, and no state is kept between calls.
 */
#include "InstallHelperProcess.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

const char kDeletedSuffix[] = " (deleted)";

// Changes only the bytes a to z, so the result doesn't depend on the locale and bytes of UTF-8
// characters stay as they are.
std::string Upper(const char* text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = (char)(c - 'a' + 'A');
    return out;
}

// Reads any symbolic link, so the port search uses it for descriptor links too. readlink adds no
// terminator and cuts silently, so the returned length sets the string and a completely filled
// buffer counts as failure.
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
    // The suffix must go before the base name is compared: "ZivraDesktop (deleted)" becomes
    // "ZivraDesktop".
    if (path.size() > suffix && path.compare(path.size() - suffix, suffix, kDeletedSuffix) == 0)
        path.resize(path.size() - suffix);
    size_t folderLength = strlen(folder);
    // A path equal to the folder leaves no base name, hence <= and not <.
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
    // The ids are gathered first because readdir promises no order, while the lowest matching id
    // has to be tried first.
    std::vector<long> pids;
    while (dirent* entry = readdir(dir))
    {
        char* end = nullptr;
        long pid = strtol(entry->d_name, &end, 10);
        // The whole entry name must be a positive number, which drops entries such as "net" and
        // "..".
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
        // Saved at once, since close may overwrite errno.
        int error = errno;
        close(handle);
        if (result == 0)
            return INSTALL_HELPER_KILLED;
        if (error == ESRCH)
            continue; // it ended by itself meanwhile: look further
        // Any other error ends the walk, so later processes of the same name are not tried.
        return error == EPERM ? INSTALL_HELPER_KILL_REFUSED : INSTALL_HELPER_KILL_FAILED;
    }
    return INSTALL_HELPER_NOT_RUNNING;
}

int InstallHelperKillProcByName(const char* name)
{
    return InstallHelperKillProcByNameIn(name, "/proc", INSTALL_HELPER_INSTALL_FOLDER);
}

namespace {

// The inodes of the sockets bound to the local port in one of the kernel's tables
// ("  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode").
void BoundInodes(const std::string& table, unsigned port, std::set<std::string>* inodes)
{
    std::ifstream in(table);
    std::string line;
    std::getline(in, line); // the heading
    while (std::getline(in, line))
    {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        // A row with fewer than ten fields is skipped; columns after the inode are ignored.
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
            continue;
        const size_t colon = local.rfind(':');
        if (colon == std::string::npos)
            continue;
        char* end = nullptr;
        // The port is hexadecimal after the last colon: "0100007F:F7E1" gives F7E1, which is
        // 63457.
        const unsigned long bound = strtoul(local.c_str() + colon + 1, &end, 16);
        if (end && *end == '\0' && bound == port && inode != "0")
            inodes->insert(inode);
    }
}

} // namespace

bool InstallHelperPortHeldByProgramIn(unsigned port, const char* name, const char* procRoot, const char* folder)
{
    const std::string root(procRoot);
    // IPv4 and IPv6 inodes share one set; a table that can't be opened adds nothing.
    std::set<std::string> inodes;
    BoundInodes(root + "/net/udp", port, &inodes);
    BoundInodes(root + "/net/udp6", port, &inodes);
    if (inodes.empty() || !name || !*name)
        return false;
    const std::string target = Upper(name);
    DIR* dir = opendir(procRoot);
    if (!dir)
        return false;
    bool held = false;
    while (!held)
    {
        dirent* entry = readdir(dir);
        if (!entry)
            break;
        char* end = nullptr;
        const long pid = strtol(entry->d_name, &end, 10);
        if (pid <= 0 || !end || *end != '\0')
            continue;
        const std::string process = root + "/" + entry->d_name;
        std::string exe;
        if (!ReadExe(process + "/exe", &exe) || !InstallHelperIsInstalledProgram(exe.c_str(), folder, target.c_str()))
            continue;
        DIR* fds = opendir((process + "/fd").c_str());
        // A descriptor folder the caller may not read counts as not holding the port.
        if (!fds)
            continue;
        while (dirent* fd = readdir(fds))
        {
            std::string link;
            // Nine characters are the fixed text "socket:[" and "]", so a longer link has
            // something between them: "socket:[111]" has 12 and yields the 3 characters "111".
            if (fd->d_name[0] != '.' && ReadExe(process + "/fd/" + fd->d_name, &link) && link.size() > 9 &&
                link.compare(0, 8, "socket:[") == 0 && link.back() == ']' &&
                inodes.count(link.substr(8, link.size() - 9)))
            {
                // Ends the outer loop as well, after the descriptor folder is closed.
                held = true;
                break;
            }
        }
        closedir(fds);
    }
    closedir(dir);
    return held;
}

bool InstallHelperPortHeldByProgram(unsigned port, const char* name)
{
    return InstallHelperPortHeldByProgramIn(port, name, "/proc", INSTALL_HELPER_INSTALL_FOLDER);
}
