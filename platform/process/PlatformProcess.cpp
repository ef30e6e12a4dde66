/*
 * Answers questions about processes and mains power by reading small text files under /proc and
 * /sys afresh on each call, with no caching. Those paths go through one shared root prefix, so
 * another directory tree can take their place; the current process id and the clock tick rate
 * still come from the running system. The prefix has no lock, so set it while no other thread is
 * using these calls.
 */
#include "platform/process/PlatformProcess.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace
{
std::string g_root;

// Plain concatenation: p brings its own leading slash, so root "/tmp/t" gives "/tmp/t/proc".
std::string Path(const std::string& p)
{
    return g_root + p;
}

// The whole of a small file, at most limit bytes; false when it cannot be read.
bool ReadSmall(const std::string& path, std::string* out, size_t limit = 4096)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    // Files in /proc report no useful size, so the buffer starts at the limit and is trimmed to
    // what was read. Longer content is cut without notice.
    out->assign(limit, '\0');
    const size_t n = fread(&(*out)[0], 1, limit, f);
    fclose(f);
    out->resize(n);
    return true;
}
} // namespace

void PlatformProcessSetRoot(const char* root)
{
    g_root = root ? root : "";
}

// Returns the number of ids stored, in directory order, or -1 when the directory cannot be opened.
// A result equal to capacity may mean that more processes exist.
int32_t PlatformProcessList(uint32_t* ids, uint32_t capacity)
{
    DIR* d = opendir(Path("/proc").c_str());
    if (!d)
        return -1;
    uint32_t n = 0;
    while (dirent* e = readdir(d))
    {
        if (n >= capacity)
            break;
        char* end = nullptr;
        const unsigned long v = strtoul(e->d_name, &end, 10);
        // The first-digit test drops names such as "self" and the signs or spaces strtoul would
        // accept; *end drops "12abc".
        if (e->d_name[0] < '1' || e->d_name[0] > '9' || *end || v > UINT32_MAX)
            continue;
        ids[n++] = (uint32_t)v;
    }
    closedir(d);
    return (int32_t)n;
}

bool PlatformProcessGetTimes(uint32_t pid, uint64_t* time100ns)
{
    std::string s;
    if (!ReadSmall(Path("/proc/" + std::to_string(pid) + "/stat"), &s))
        return false;
    // The name in parentheses may hold spaces and parentheses: the fields follow the last ')'.
    const size_t close = s.rfind(')');
    if (close == std::string::npos)
        return false;
    const char* p = s.c_str() + close + 1;
    // Starred conversions are not counted by sscanf, so a full match returns 2, not 13.
    unsigned long long utime = 0, stime = 0;
    // Fields 3 (state) to 13 are skipped; 14 and 15 are user and system time in clock ticks.
    if (sscanf(p, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2)
        return false;
    // A second is 10,000,000 units of 100 ns. At 100 ticks per second a tick is 100,000 units, so
    // 250 ticks give 25,000,000, or 2.5 s.
    long tick = sysconf(_SC_CLK_TCK);
    if (tick <= 0)
        tick = 100;
    *time100ns = (uint64_t)(utime + stime) * (10000000ull / (uint64_t)tick);
    return true;
}

bool PlatformProcessGetName(uint32_t pid, char* buffer, size_t size)
{
    std::string s;
    if (!buffer || size == 0 || !ReadSmall(Path("/proc/" + std::to_string(pid) + "/comm"), &s, 256) || s.empty())
        return false;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\0'))
        s.pop_back();
    snprintf(buffer, size, "%s", s.c_str());
    return true;
}

uint32_t PlatformProcessGetCurrentId()
{
    return (uint32_t)getpid();
}

bool PlatformProcessIsPowerSaving()
{
    std::string s;
    if (!ReadSmall(Path("/sys/firmware/acpi/platform_profile"), &s, 64))
        return false;
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    // The comparison is exact, which is why the trailing newline had to go first.
    return s == "low-power";
}

uint8_t PlatformPowerReadAcLine()
{
    const std::string folder = Path("/sys/class/power_supply");
    // The owner closes the directory on the early return inside the loop too.
    std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(folder.c_str()), &closedir);
    if (!d)
        return PLATFORM_POWER_AC_UNKNOWN;
    bool mains = false;
    while (dirent* e = readdir(d.get()))
    {
        if (e->d_name[0] == '.')
            continue;
        const std::string entry = folder + "/" + e->d_name;
        std::string type, online;
        if (!ReadSmall(entry + "/type", &type, 64) || type.compare(0, 5, "Mains") != 0 ||
            (type.size() > 5 && type[5] != '\n'))
            continue;
        // A Mains entry that does not tell its state says nothing either way.
        if (!ReadSmall(entry + "/online", &online, 16) || online.empty())
            continue;
        // One online supply settles the answer; OFFLINE needs at least one readable Mains entry
        // and none starting with '1'.
        if (online[0] == '1')
            return PLATFORM_POWER_AC_ONLINE;
        mains = true;
    }
    return mains ? PLATFORM_POWER_AC_OFFLINE : PLATFORM_POWER_AC_UNKNOWN;
}
