#include "platform/cpu/PlatformCpu.h"

#include <bitset>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace
{
constexpr size_t kMaxCpus = 4096;
using CpuSet = std::bitset<kMaxCpus>;

char g_root[1024] = "";

enum ReadResult
{
    ReadOk,
    ReadMissing,
    ReadFailed
};

// Reads a small text file below the root into buffer (terminated, cut to size).
ReadResult ReadText(const char* relative, char* buffer, size_t size)
{
    char path[1200];
    snprintf(path, sizeof path, "%s%s", g_root, relative);
    FILE* f = fopen(path, "re");
    if (!f)
        return errno == ENOENT || errno == ENOTDIR ? ReadMissing : ReadFailed;
    size_t n = fread(buffer, 1, size - 1, f);
    bool bad = ferror(f) != 0;
    fclose(f);
    if (bad)
        return ReadFailed;
    buffer[n] = '\0';
    return ReadOk;
}

// Parses a processor list such as "0-3,8,10-11\n" into set; false on any malformed
// or out-of-range element.
bool ParseCpuList(const char* text, CpuSet* set)
{
    set->reset();
    const char* p = text;
    while (*p == ' ' || *p == '\t')
        ++p;
    if (*p == '\n' || *p == '\0')
        return true; // an empty list is valid
    for (;;)
    {
        if (!isdigit((unsigned char)*p))
            return false;
        char* end;
        unsigned long lo = strtoul(p, &end, 10);
        unsigned long hi = lo;
        p = end;
        if (*p == '-')
        {
            ++p;
            if (!isdigit((unsigned char)*p))
                return false;
            hi = strtoul(p, &end, 10);
            p = end;
        }
        if (hi < lo || hi >= kMaxCpus)
            return false;
        for (unsigned long i = lo; i <= hi; ++i)
            set->set(i);
        if (*p == ',')
        {
            ++p;
            continue;
        }
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')
            ++p;
        return *p == '\0';
    }
}

ReadResult ReadCpuList(const char* relative, CpuSet* set)
{
    char text[4096];
    ReadResult r = ReadText(relative, text, sizeof text);
    if (r != ReadOk)
        return r;
    return ParseCpuList(text, set) ? ReadOk : ReadFailed;
}

ReadResult ReadSiblings(size_t cpu, CpuSet* set)
{
    char rel[128];
    snprintf(rel, sizeof rel, "/sys/devices/system/cpu/cpu%zu/topology/core_cpus_list", cpu);
    ReadResult r = ReadCpuList(rel, set);
    if (r != ReadMissing)
        return r;
    snprintf(rel, sizeof rel, "/sys/devices/system/cpu/cpu%zu/topology/thread_siblings_list", cpu);
    return ReadCpuList(rel, set);
}

// Value of "key" in the first processor block of /proc/cpuinfo ("key\t: value").
bool CpuInfoField(const char* text, const char* key, char* out, size_t size)
{
    size_t keyLength = strlen(key);
    const char* line = text;
    while (*line && *line != '\n') // the first block ends at the first empty line
    {
        const char* eol = strchr(line, '\n');
        size_t lineLength = eol ? (size_t)(eol - line) : strlen(line);
        const char* colon = lineLength > keyLength && strncmp(line, key, keyLength) == 0 ? line + keyLength : nullptr;
        while (colon && colon < line + lineLength && (*colon == ' ' || *colon == '\t'))
            ++colon;
        if (colon && colon < line + lineLength && *colon == ':')
        {
            const char* v = colon + 1;
            while (v < line + lineLength && *v == ' ')
                ++v;
            size_t n = (size_t)(line + lineLength - v);
            while (n > 0 && (v[n - 1] == ' ' || v[n - 1] == '\r'))
                --n;
            if (n >= size)
                n = size - 1;
            memcpy(out, v, n);
            out[n] = '\0';
            return true;
        }
        if (!eol)
            break;
        line = eol + 1;
    }
    return false;
}

bool ReadCpuInfo(char* buffer, size_t size) { return ReadText("/proc/cpuinfo", buffer, size) == ReadOk; }

// A sysfs frequency in kHz as MHz; 0 when absent or malformed.
uint32_t ReadKhzAsMhz(const char* relative)
{
    char text[64];
    if (ReadText(relative, text, sizeof text) != ReadOk)
        return 0;
    char* end;
    unsigned long long khz = strtoull(text, &end, 10);
    if (end == text)
        return 0;
    return (uint32_t)(khz / 1000);
}
} // namespace

void PlatformCpuSetRoot(const char* root)
{
    snprintf(g_root, sizeof g_root, "%s", root ? root : "");
}

PlatformCpuStatus PlatformCpuGetCores(PlatformCpuCore* records, uint32_t capacity, uint32_t* count)
{
    CpuSet online;
    ReadResult r = ReadCpuList("/sys/devices/system/cpu/online", &online);
    if (r == ReadMissing)
        return PlatformCpuStatusUnavailable;
    if (r != ReadOk || online.none())
        return PlatformCpuStatusFailed;
    uint32_t n = 0;
    for (size_t cpu = 0; cpu < kMaxCpus; ++cpu)
    {
        if (!online.test(cpu))
            continue;
        CpuSet siblings;
        r = ReadSiblings(cpu, &siblings);
        if (r == ReadMissing && n == 0)
            return PlatformCpuStatusUnavailable; // no topology directory at all
        if (r != ReadOk)
            return PlatformCpuStatusFailed;
        siblings &= online;
        siblings.set(cpu);
        size_t first = siblings._Find_first();
        if (first != cpu)
            continue; // the core was recorded at its lowest processor
        if (records && n < capacity)
            records[n] = PlatformCpuCore{(uint32_t)cpu, (uint32_t)siblings.count()};
        ++n;
    }
    *count = n;
    return !records || n <= capacity ? PlatformCpuStatusOk : PlatformCpuStatusTooSmall;
}

uint32_t PlatformCpuGetProcessorCount()
{
    CpuSet online;
    if (ReadCpuList("/sys/devices/system/cpu/online", &online) == ReadOk && online.any())
        return (uint32_t)online.count();
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return (uint32_t)CPU_COUNT(&set);
    long configured = sysconf(_SC_NPROCESSORS_ONLN);
    return configured > 0 ? (uint32_t)configured : 1;
}

bool PlatformCpuReadIdentifier(char* buffer, size_t size)
{
    char text[16384];
    if (size == 0 || !ReadCpuInfo(text, sizeof text))
        return false;
    char vendor[64], family[32], model[32], stepping[32];
    if (!CpuInfoField(text, "vendor_id", vendor, sizeof vendor) || !CpuInfoField(text, "cpu family", family, sizeof family) ||
        !CpuInfoField(text, "model", model, sizeof model) || !CpuInfoField(text, "stepping", stepping, sizeof stepping))
        return false;
    const char* arch;
    struct utsname u;
    if (strcmp(vendor, "GenuineIntel") == 0)
        arch = "Intel64";
    else if (strcmp(vendor, "AuthenticAMD") == 0)
        arch = "AMD64";
    else
        arch = uname(&u) == 0 ? u.machine : "Unknown";
    snprintf(buffer, size, "%s Family %s Model %s Stepping %s", arch, family, model, stepping);
    return true;
}

bool PlatformCpuReadName(char* buffer, size_t size)
{
    char text[16384];
    if (size == 0 || !ReadCpuInfo(text, sizeof text))
        return false;
    return CpuInfoField(text, "model name", buffer, size);
}

bool PlatformCpuReadPower(uint32_t* limitMhz, uint32_t* maxMhz)
{
    *limitMhz = ReadKhzAsMhz("/sys/devices/system/cpu/cpu0/cpufreq/scaling_max_freq");
    *maxMhz = ReadKhzAsMhz("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq");
    if (*maxMhz == 0)
    {
        // Virtual machines often lack cpufreq; the nominal clock is the best left.
        char text[16384], mhz[64];
        if (ReadCpuInfo(text, sizeof text) && CpuInfoField(text, "cpu MHz", mhz, sizeof mhz))
            *maxMhz = (uint32_t)strtoul(mhz, nullptr, 10);
    }
    return *limitMhz != 0 || *maxMhz != 0;
}

bool PlatformCpuReadSystemTimes(uint64_t* idle, uint64_t* total)
{
    char text[8192];
    if (ReadText("/proc/stat", text, sizeof text) != ReadOk || strncmp(text, "cpu ", 4) != 0)
        return false;
    // user nice system idle iowait irq softirq steal (guest time is already in user).
    unsigned long long v[8] = {0};
    const char* p = text + 4;
    int fields = 0;
    for (; fields < 8; ++fields)
    {
        char* end;
        while (*p == ' ')
            ++p;
        if (!isdigit((unsigned char)*p))
            break;
        v[fields] = strtoull(p, &end, 10);
        p = end;
    }
    if (fields < 4)
        return false;
    long ticks = sysconf(_SC_CLK_TCK);
    if (ticks <= 0)
        return false;
    unsigned long long idleTicks = v[3] + v[4];
    unsigned long long totalTicks = 0;
    for (int i = 0; i < 8; ++i)
        totalTicks += v[i];
    // Ticks to 100-ns units without overflowing for any realistic uptime.
    *idle = idleTicks / (unsigned long long)ticks * 10000000ULL + idleTicks % (unsigned long long)ticks * 10000000ULL / (unsigned long long)ticks;
    *total = totalTicks / (unsigned long long)ticks * 10000000ULL + totalTicks % (unsigned long long)ticks * 10000000ULL / (unsigned long long)ticks;
    return true;
}
