#include "appframework/call/AppLogProcessCpuUsage.h"

#include <cstdio>
#include <vector>

#include "Os/KemLog.h"
#include "Os/KemMutex.h"
#include "Os/KemSemaphore.h"
#include "Os/KemString.h"
#include "Os/KemThread.h"
#include "Os/KemTime.h"
#include "appframework/call/KemClientUtils.h"
#include "platform/cpu/PlatformCpu.h"
#include "platform/process/PlatformProcess.h"

namespace
{
constexpr uint32_t kMaxProcesses = 1024;
constexpr KemTime kWait = 5 * KEM_TIME_NS_PER_S;

struct State
{
    KemMutex lock;
    KemSemaphore stop;
    KemThread thread;
    bool threadLive = false; // started and not yet joined
    int32_t state = 0;
    int32_t counter = 0;
    bool initialized = false;
    AppLogProcessCpuUsageSettings settings{};
};
State g;

int Cat()
{
    return KemAppFrameworkGetLogCategory();
}

bool Started()
{
    return !g.settings.clientStarted || g.settings.clientStarted(g.settings.context);
}

void SetState(int32_t s)
{
    KemMutexGuard guard(&g.lock);
    g.state = s;
}

// Every listed process's time; valid[i] says whether it could be read.
void Sample(const std::vector<uint32_t>& ids, std::vector<uint64_t>* times, std::vector<uint8_t>* valid)
{
    uint32_t failed = 0;
    for (size_t i = 0; i < ids.size(); ++i)
    {
        (*valid)[i] = PlatformProcessGetTimes(ids[i], &(*times)[i]) ? 1 : 0;
        failed += (*valid)[i] ? 0 : 1;
    }
    KEM_LOG_DEBUG(Cat(), "LogRetrieveProcessTimes -  Total process = %d, OpenProcess failed = %d & GetProcessTimes "
                         "failed = %d",
                  (int)ids.size(), (int)failed, 0);
}

int32_t LogSystemProcessCPUUsage(KemThread*, void*)
{
    std::vector<uint32_t> ids(kMaxProcesses);
    const int32_t n = PlatformProcessList(ids.data(), kMaxProcesses);
    if (n < 0)
    {
        KEM_LOG_ERROR(Cat(), "EnumProcesses failed with error code %d", -1);
        SetState(0);
        return 0;
    }
    ids.resize((size_t)n);
    // Reading other processes' times needs no privilege here.
    std::vector<uint64_t> t1(ids.size()), t2(ids.size());
    std::vector<uint8_t> v1(ids.size()), v2(ids.size());
    Sample(ids, &t1, &v1);
    const KemTime start = KemTimeGetCurrentMonotonicTime();
    if (Started())
    {
        SetState(2);
        const KemTime wait = g.settings.wait > 0 ? g.settings.wait : kWait;
        if (!KemSemaphoreWaitTimed(&g.stop, wait))
        {
            SetState(1);
            if (Started())
            {
                const KemTime end = KemTimeGetCurrentMonotonicTime();
                Sample(ids, &t2, &v2);
                const uint32_t processors = PlatformCpuGetProcessorCount();
                const uint32_t self = PlatformProcessGetCurrentId();
                for (size_t i = 0; i < ids.size(); ++i)
                {
                    // A process that ended or was replaced between the samples is skipped.
                    if (!v1[i] || !v2[i] || t2[i] < t1[i])
                        continue;
                    const double usage = AppLogCpuUsagePercent(t1[i], t2[i], processors, end - start);
                    char name[260] = "<Unknown>";
                    if (usage >= 5.0)
                    {
                        if (!PlatformProcessGetName(ids[i], name, sizeof name))
                            KEM_LOG_INFO(Cat(), "Invalid Process Handle");
                        if (!Started())
                            continue;
                        if (ids[i] == self)
                            KEM_LOG_WARNING(Cat(), "CPU usage by process %s is %2.1f%s", name, usage, "%");
                        else
                            KEM_LOG_WARNING(Cat(), "CPU usage of %2.1f%s by process %s may be abnormal", usage, "%",
                                            name);
                    }
                    else if (ids[i] == self && Started())
                    {
                        PlatformProcessGetName(self, name, sizeof name);
                        KEM_LOG_INFO(Cat(), "CPU usage by process %s is %2.1f%s", name, usage, "%");
                    }
                }
            }
        }
    }
    SetState(0);
    return 0;
}

void JoinFinished()
{
    if (g.threadLive)
    {
        KemThreadJoin(&g.thread);
        KemThreadDestruct(&g.thread);
        g.threadLive = false;
    }
}
} // namespace

double AppLogCpuUsagePercent(uint64_t before, uint64_t after, uint32_t processors, KemTime elapsed)
{
    if (after < before || processors == 0 || elapsed <= 0)
        return 0.0;
    // 100-ns units against nanoseconds.
    return (double)(after - before) * 100.0 * 100.0 / ((double)processors * (double)elapsed);
}

bool AppLogProcessCpuUsageInitialize()
{
    if (g.initialized)
        return true;
    if (!KemMutexConstruct(&g.lock))
        return false;
    if (!KemSemaphoreConstructBinary(&g.stop))
    {
        KemMutexDestruct(&g.lock);
        return false;
    }
    g.state = 0;
    g.initialized = true;
    return true;
}

void AppLogProcessCpuUsageUninitialize()
{
    if (!g.initialized)
        return;
    AppLogProcessCpuUsageStop();
    // Not under the lock: the thread takes it to set its last state.
    JoinFinished();
    KemSemaphoreDestruct(&g.stop);
    KemMutexDestruct(&g.lock);
    g.initialized = false;
}

void AppLogProcessCpuUsageConfigure(const AppLogProcessCpuUsageSettings* settings)
{
    g.settings = settings ? *settings : AppLogProcessCpuUsageSettings{};
}

bool AppLogProcessCPUUsageThreadStart()
{
    if (!g.initialized || !Started())
        return false;
    KemMutexGuard guard(&g.lock);
    if (g.state != 0)
    {
        KEM_LOG_WARNING(Cat(), "Another thread to log CPU usage is already running");
        return true;
    }
    // The last measurement has ended (state 0): its thread is joined before the record is reused.
    JoinFinished();
    // A stop posted after the last wait ended must not cut the next one short.
    while (KemSemaphoreWaitTimed(&g.stop, 0))
    {
    }
    g.state = 1;
    KemString name;
    if (!KemStringConstructFormatted(&name, KemAllocatorGetDefault(), "%s_%i", "CPUUSAGELOG", (int)++g.counter))
    {
        KEM_LOG_ERROR(Cat(), "KemStringConstructFormatted() returned error!");
        g.state = 0;
        return false;
    }
    const int32_t priority = (KemThreadGetMinPriority() + KemThreadGetMaxPriority()) / 2;
    const bool built =
        KemThreadConstruct(&g.thread, KemStringGetCStr(&name), priority, 0, &LogSystemProcessCPUUsage, nullptr);
    KemStringDestruct(&name);
    if (!built)
    {
        KEM_LOG_WARNING(Cat(), "KemThreadConstruct failed!");
        g.state = 0;
        return false;
    }
    if (!KemThreadStart(&g.thread))
    {
        KEM_LOG_WARNING(Cat(), "KemThreadStart failed!");
        KemThreadDestruct(&g.thread);
        g.state = 0;
        return false;
    }
    g.threadLive = true;
    return true;
}

int32_t AppLogProcessCpuUsageGetState()
{
    if (!g.initialized)
        return 0;
    KemMutexGuard guard(&g.lock);
    return g.state;
}

void AppLogProcessCpuUsageStop()
{
    if (g.initialized)
        KemSemaphorePost(&g.stop);
}

bool AppLogIsPowerSaverActive()
{
    return PlatformProcessIsPowerSaving();
}
