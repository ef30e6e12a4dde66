// Memory pressure of the system: a watch that reports when processes stall for memory, the
// moment to give up work that can wait. Backed by the kernel's pressure stall information
// (/proc/pressure/memory): a trigger of so much full stall within a window, whose descriptor
// polls with POLLPRI each time the threshold is crossed. A kernel without it still keeps the
// process's control group's memory.events (cgroup v2), whose counters of reclaim forced at the
// group's high and max limits and of out-of-memory kills rise under pressure: then those are
// watched. Tests select a descriptor of their own instead (a pipe or eventfd), where each write
// is one report.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

struct PlatformMemoryPressure;

// The system's pressure file.
#define PLATFORM_MEMORY_PRESSURE_FILE "/proc/pressure/memory"

// Watches a pressure stall file (PLATFORM_MEMORY_PRESSURE_FILE, or a cgroup's memory.pressure)
// with a trigger of stallUs microseconds of full stall within windowUs (the kernel asks for a
// window of 500 ms to 10 s, a multiple of 2 s for an unprivileged process). Null when the file
// cannot be opened or refuses the trigger (errno tells why).
PlatformMemoryPressure* PlatformMemoryPressureOpenFile(const char* path, uint32_t stallUs, uint32_t windowUs);
// Watches a cgroup v2 memory.events file: a report each time its "high", "max", "oom" or
// "oom_kill" counters rose since the last look (the kernel's change notice, read through
// inotify). Null when the file cannot be read or watched (errno tells why).
PlatformMemoryPressure* PlatformMemoryPressureOpenEvents(const char* path);
// The memory.events file of the control group a /proc/<pid>/cgroup text names (its "0::<path>"
// line, under the cgroup v2 mount at root), or "" when the text has no v2 line.
std::string PlatformMemoryPressureEventsPath(const std::string& cgroupText, const char* root = "/sys/fs/cgroup");
// Watches a descriptor a test feeds: each time it turns readable is one report; what was
// written is consumed. The descriptor stays the caller's (it is duplicated). Null on a bad one.
PlatformMemoryPressure* PlatformMemoryPressureOpenDescriptor(int fd);
// The watch the process uses: the descriptor chosen with PlatformMemoryPressureUseDescriptor
// when there is one, else the system's file with the given trigger, else the process's control
// group's memory.events. Null when none opens.
PlatformMemoryPressure* PlatformMemoryPressureOpen(uint32_t stallUs, uint32_t windowUs);
// Chooses, for the whole process, a descriptor that PlatformMemoryPressureOpen watches instead
// of the system's file; -1 goes back to the system's. Watches already open keep their source.
void PlatformMemoryPressureUseDescriptor(int fd);
// Waits up to timeoutMs for a report: 1 pressure was reported, 0 none came, -1 the source
// failed (its file or descriptor is gone; waiting again fails again).
int PlatformMemoryPressureWait(PlatformMemoryPressure* watch, int timeoutMs);
// Closes the watch (null is ignored).
void PlatformMemoryPressureClose(PlatformMemoryPressure* watch);

// The "full ... total=<us>" figure of a pressure file's text; false when it has none.
bool PlatformMemoryPressureFullTotal(const char* text, uint64_t* us);

// The full-stall totals a trigger's watch sampled: a trigger's report stands only when the total
// grew by the stall since a sample a window old (or, on a younger watch, since its first
// sample), or covers a longer time. A sample is due every half window, and only a window and a
// step of them are kept (with the newest one before), all a confirmation looks at.
class PlatformMemoryStallHistory
{
public:
    explicit PlatformMemoryStallHistory(uint32_t windowUs) : windowUs_(windowUs) {}
    // Whether a sample at atUs is due: none yet, or the newest is half a window old.
    bool Due(uint64_t atUs) const;
    void Add(uint64_t atUs, uint64_t fullUs);
    bool Confirms(uint64_t atUs, uint64_t fullUs, uint32_t stallUs, uint32_t windowUs) const;
    size_t Size() const { return samples_.size(); }

private:
    struct Sample
    {
        uint64_t atUs, fullUs;
    };
    uint32_t windowUs_;
    std::deque<Sample> samples_;
};
