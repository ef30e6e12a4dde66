#include "appframework/call/KemResourceMonitor.h"

#include <bitset>
#include <cerrno>
#include <cstring>
#include <pthread.h>
#include <sys/sysinfo.h>

#include "Os/KemLog.h"
#include "appframework/call/KemClientUtils.h"

namespace
{
#define LOG_CAT KemAppFrameworkGetLogCategory()

bool RealCpuid(void*, uint32_t leaf, uint32_t subleaf, uint32_t r[4])
{
    return KemCpuidCount(leaf, subleaf, &r[0], &r[1], &r[2], &r[3]);
}
uint32_t RealMhz(void*)
{
    return KemCpuGetFrequencyMhz();
}
int RealModelClass(void*)
{
    return KemCpuGetModelClass();
}
uint32_t RealModel(void*)
{
    return KemCpuGetModel();
}
bool RealBrand(void*, char* out)
{
    return KemCpuGetBrandString(out);
}
bool RealAffinity(void*, cpu_set_t* allowed, cpu_set_t* system)
{
    CPU_ZERO(allowed);
    CPU_ZERO(system);
    if (sched_getaffinity(0, sizeof *allowed, allowed) != 0)
        return false;
    int n = get_nprocs_conf();
    for (int i = 0; i < n && i < CPU_SETSIZE; ++i)
        CPU_SET(i, system);
    // Processors that are configured but off line are not the process's loss.
    cpu_set_t online;
    CPU_ZERO(&online);
    n = get_nprocs();
    for (int i = 0; i < n && i < CPU_SETSIZE; ++i)
        CPU_SET(i, &online);
    if (n < get_nprocs_conf())
        CPU_AND(system, system, &online);
    return true;
}
bool RealPin(void*, int cpu, uint32_t* apicId, int* error)
{
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    // Only this thread moves: the media threads that may already run keep their processors.
    int rc = pthread_setaffinity_np(pthread_self(), sizeof one, &one);
    if (rc != 0)
    {
        *error = rc;
        return false;
    }
    sched_yield();
    uint32_t r[4];
    if (!KemCpuidCount(1, 0, &r[0], &r[1], &r[2], &r[3]))
    {
        *error = ENOSYS;
        return false;
    }
    *apicId = r[1] >> 24;
    return true;
}
void RealRestore(void*, const cpu_set_t* allowed)
{
    pthread_setaffinity_np(pthread_self(), sizeof *allowed, allowed);
}

const KemResourceMonitorProbe g_realProbe = {nullptr, RealCpuid,  RealMhz,     RealModelClass, RealModel,
                                             RealBrand, RealAffinity, RealPin, RealRestore,   0};

bool Cpuid(const KemResourceMonitorProbe* p, uint32_t leaf, uint32_t r[4])
{
    r[0] = r[1] = r[2] = r[3] = 0;
    return p->cpuid(p->context, leaf, 0, r);
}

uint32_t Sat(uint64_t v)
{
    return v > UINT32_MAX ? UINT32_MAX : (uint32_t)v;
}

// The smallest b with 2^b >= n (0 for n <= 1).
uint32_t Bits(uint32_t n)
{
    uint32_t b = 0;
    while (b < 32 && (1ull << b) < n)
        ++b;
    return b;
}
} // namespace

const KemResourceMonitorProbe* KemResourceMonitorDefaultProbe()
{
    return &g_realProbe;
}

uint32_t HTSupported(const KemResourceMonitorProbe* p, uint32_t* logicalPerPackage, bool* amd)
{
    *logicalPerPackage = 0;
    *amd = false;
    uint32_t r[4];
    if (!Cpuid(p, 0, r) || r[0] == 0)
        return 0;
    uint32_t maxLeaf = r[0];
    char vendor[13];
    memcpy(vendor, &r[1], 4);
    memcpy(vendor + 4, &r[3], 4);
    memcpy(vendor + 8, &r[2], 4);
    vendor[12] = '\0';
    bool intel = strcmp(vendor, "GenuineIntel") == 0;
    if (!intel && strcmp(vendor, "AuthenticAMD") != 0)
        return 0;
    if (!intel)
    {
        uint32_t ext[4];
        Cpuid(p, 0x80000000u, ext);
        uint32_t maxExt = ext[0];
        uint32_t s = 0;
        if (maxExt >= 0x80000008u && Cpuid(p, 0x80000008u, r))
        {
            s = (r[2] >> 12) & 0xF;
            *logicalPerPackage = s ? (1u << s) : (r[2] & 0xFF) + 1;
        }
        *amd = true;
        KEM_LOG_INFO(LOG_CAT, "As of July 2007, AMD only supports one thread per core\nApicIdCoreIdSize: %u", s);
        // Processors with topology extensions say how many threads share a core; counting
        // each of them as a core would double the cores of every SMT part.
        uint32_t f[4];
        if (maxExt >= 0x8000001Eu && Cpuid(p, 0x80000001u, f) && (f[2] & (1u << 22)) &&
            Cpuid(p, 0x8000001Eu, r))
            return ((r[1] >> 8) & 0xFF) + 1;
        return 1;
    }
    Cpuid(p, 1, r);
    uint32_t family = (r[0] >> 8) & 0xF, extFamily = (r[0] >> 20) & 0xFF;
    bool htt = (r[3] >> 28) & 1;
    *logicalPerPackage = (r[1] >> 16) & 0xFF;
    if (maxLeaf < 4)
        return ((family == 15 || extFamily != 0) && htt) ? 2 : 1;
    uint32_t c[4] = {0, 0, 0, 0};
    p->cpuid(p->context, 4, 0, c);
    if ((c[0] & 0x1F) == 0)
        c[0] = 0;
    uint32_t coresPerPackage = (c[0] >> 26) + 1;
    uint32_t sharing = ((c[0] >> 14) & 0xFFF) + 1;
    KEM_LOG_DEBUG(LOG_CAT, "logical processors per physical processor package: %u", *logicalPerPackage);
    KEM_LOG_DEBUG(LOG_CAT, "cores per physical package: %u", coresPerPackage);
    KEM_LOG_DEBUG(LOG_CAT, "total threads served by this cache: %u", sharing);
    uint32_t t = *logicalPerPackage / coresPerPackage;
    if (htt && t > 1)
        KEM_LOG_WARNING(LOG_CAT, "The processor supports Hyper-Threading Technology");
    // A guest whose topology leaves read zero still has the processor it runs on.
    return t ? t : 1;
}

uint32_t CalcUsableCores(const KemResourceMonitorProbe* p, bool* htEnabled, bool* amd)
{
    *htEnabled = false;
    uint32_t logicalPerPackage = 0;
    uint32_t t = HTSupported(p, &logicalPerPackage, amd);
    if (t == 0)
    {
        KEM_LOG_WARNING(LOG_CAT, "CPUID is not available, assume single core.");
        return 1;
    }
    if (t > 1)
        KEM_LOG_WARNING(LOG_CAT, "Hyper-Threading Technology is available.");
    uint32_t packageBits = Bits(logicalPerPackage);
    uint32_t threadBits = Bits(t);
    uint32_t threadMask = (1u << threadBits) - 1;

    cpu_set_t allowed, system;
    if (!p->affinity(p->context, &allowed, &system))
        return 1;
    if (!CPU_EQUAL(&allowed, &system))
        KEM_LOG_WARNING(LOG_CAT, "This process can not utilize all processors.");

    // APIC ids of leaf 1 are 8 bits wide, so 256 core slots hold any of them.
    std::bitset<256> used;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    {
        if (!CPU_ISSET(cpu, &allowed))
            continue;
        uint32_t apic = 0;
        int error = 0;
        if (!p->pinAndReadApicId(p->context, cpu, &apic, &error))
        {
            KEM_LOG_DEBUG(LOG_CAT, "Set Affinity Mask Error Code: %d", error);
            continue;
        }
        uint32_t packageMask = packageBits >= 32 ? 0 : ~((1u << packageBits) - 1);
        uint32_t logicalId = apic & ~packageMask;
        KEM_LOG_DEBUG(LOG_CAT, "OS Affinity ID: 0x%.8x, APIC ID: %d PHY ID: %d, LOG ID: %d", cpu, (int)apic,
                      (int)(packageBits >= 32 ? 0 : apic >> packageBits), (int)logicalId);
        KEM_LOG_DEBUG(LOG_CAT, "   Core ID: %d, Hyperthread ID: %d", (int)(logicalId >> threadBits),
                      (int)(apic & threadMask));
        uint32_t slot = apic >> threadBits;
        if (slot < used.size())
            used.set(slot);
        if (apic & threadMask)
            *htEnabled = true;
    }
    p->restoreAffinity(p->context, &allowed);
    KEM_LOG_INFO(LOG_CAT, *htEnabled ? "Processors with Hyper-Threading Technology enabled were detected."
                                     : "Processors with Hyper-Threading Technology enabled were not detected.");
    return used.count() ? (uint32_t)used.count() : 1;
}

uint32_t KemResourceMonitorCpuScore(uint32_t cores, uint32_t mhz, int32_t numerator, float denominator)
{
    if (denominator <= 0 || numerator <= 0)
        return 0;
    double v = (double)((uint64_t)cores * mhz * (uint64_t)numerator) / denominator;
    return v >= (double)UINT32_MAX ? UINT32_MAX : (uint32_t)v;
}

uint32_t KemResourceMonitorAdjustScore(uint32_t s, uint32_t cores)
{
    if (s <= 7000)
        return s;
    static const struct
    {
        uint64_t from, to, weight;
    } bands[] = {{7000, 10000, 2}, {10000, 13000, 3}, {13000, 16000, 4}, {16000, 19000, 5}, {19000, UINT64_MAX, 6}};
    uint64_t sum = 7000;
    for (const auto& b : bands)
        if (s > b.from)
            sum += b.weight * ((s < b.to ? s : b.to) - b.from);
    if (cores <= 3)
        sum = sum * 4 / 5;
    return Sat(sum);
}

namespace
{
uint32_t Budget(uint64_t c, uint32_t cap, uint32_t share)
{
    if (share == 0)
        return Sat(c < cap ? c : cap);
    uint64_t limit = (uint64_t)(cap / share) * 100;
    return Sat((c / share) * 100 > limit ? limit : c);
}
} // namespace

uint32_t KemResourceMonitorEncodeBudget(uint32_t score, uint32_t adjusted, uint32_t cores, uint32_t share)
{
    return Budget((uint64_t)(cores > 3 ? adjusted : score) * 2970, KEM_RESOURCE_MONITOR_ENCODE_CAP, share);
}

uint32_t KemResourceMonitorDecodeBudget(uint32_t adjusted, uint32_t share)
{
    return Budget((uint64_t)adjusted * 11880, KEM_RESOURCE_MONITOR_DECODE_CAP, share);
}

KemResourceMonitor* KemResourceMonitorConstruct(KemResourceMonitor* m, const KemResourceMonitorProbe* probe)
{
    memset(m, 0, sizeof *m);
    m->probe = probe ? *probe : g_realProbe;
    const KemResourceMonitorProbe* p = &m->probe;

    KEM_LOG_INFO(LOG_CAT, "CPU = %s (%s)", KemCpuGetName(), KemCpuGetIdentifier());
    bool ht = false, amd = false;
    m->usableCores = CalcUsableCores(p, &ht, &amd);
    uint32_t mhz = p->frequencyMhz(p->context);
    int modelClass = p->modelClass(p->context);
    uint32_t model = p->model(p->context);
    bool core2 = false;
    if (modelClass == KemCpuModelIntelCore2 && model == 15)
    {
        char brand[49] = "";
        core2 = p->brand(p->context, brand) && strstr(brand, "Core(TM)2") != nullptr;
    }
    else if (modelClass == KemCpuModelIntelCore2 || modelClass == KemCpuModelIntelCoreI)
        core2 = true;
    bool coreIxHt = modelClass == KemCpuModelIntelCoreI && ht;
    m->hyperThreadingEnabled = ht;
    m->isAmd = amd;
    m->isCore2 = core2;

    KEM_LOG_INFO(LOG_CAT, "Base CPU rating = %u MHz. (processors = %u, processor speed = %u MHz)",
                 Sat((uint64_t)m->usableCores * mhz), m->usableCores, mhz);
    if (core2)
    {
        m->ratingNumerator = 1;
        m->ratingDenominator = 1.0f;
        KEM_LOG_INFO(LOG_CAT, "Core2 detected.");
    }
    else if (amd)
    {
        m->ratingNumerator = 81;
        m->ratingDenominator = 100.0f;
        KEM_LOG_INFO(LOG_CAT, "Not Core2, but AMD. CPU rating reduced by 19%%.");
    }
    else
    {
        m->ratingNumerator = 3;
        m->ratingDenominator = 5.0f;
        KEM_LOG_INFO(LOG_CAT, "Not Core2, not AMD. CPU rating reduced by 40%%.");
    }
    if (coreIxHt)
    {
        m->ratingNumerator *= 9;
        m->ratingDenominator *= 5.0f;
        KEM_LOG_INFO(LOG_CAT, "Core Ix with hyper threading detected. CPU rating increased by 80%%.");
    }
    if (p->osVersion == 0x0600)
    {
        m->ratingNumerator *= 4;
        m->ratingDenominator *= 5.0f;
        KEM_LOG_INFO(LOG_CAT, "Vista detected. CPU rating reduced by 20%%.");
    }
    else
    {
        m->ratingNumerator *= 9;
        m->ratingDenominator *= 10.0f;
        KEM_LOG_INFO(LOG_CAT, "Windows detected. CPU rating reduced by 10%%.");
    }
    m->encodeShare = 50;
    m->decodeShare = 50;
    KemCpuGetSystemTimes(&m->cpuTimes);
    m->highEnd = modelClass == KemCpuModelIntelCoreI && model != 37 && ht;
    if (m->highEnd)
        KEM_LOG_INFO(LOG_CAT, "Intel Core iX CPU with Hyper-threading support Detected.");
    KEM_LOG_INFO(LOG_CAT, "CPU Score = %d & Adjusted CPU Score = %d", (int)KemResourceMonitorGetCpuScore(m),
                 (int)KemResourceMonitorGetAdjustedCpuScore(m));
    return m;
}

void KemResourceMonitorDestruct(KemResourceMonitor*) {}

void KemResourceMonitorSetEncodeShare(KemResourceMonitor* m, uint32_t percent)
{
    m->encodeShare = percent;
}

uint8_t KemResourceMonitorIsHighEnd(const KemResourceMonitor* m)
{
    return m->highEnd;
}

uint32_t KemResourceMonitorGetCpuScore(const KemResourceMonitor* m)
{
    return KemResourceMonitorCpuScore(m->usableCores, m->probe.frequencyMhz(m->probe.context), m->ratingNumerator,
                                      m->ratingDenominator);
}

uint32_t KemResourceMonitorGetAdjustedCpuScore(const KemResourceMonitor* m)
{
    return KemResourceMonitorAdjustScore(KemResourceMonitorGetCpuScore(m), m->usableCores);
}

uint32_t KemResourceMonitorGetEncodePixelBudget(const KemResourceMonitor* m)
{
    uint32_t s = KemResourceMonitorGetCpuScore(m);
    return KemResourceMonitorEncodeBudget(s, KemResourceMonitorAdjustScore(s, m->usableCores), m->usableCores,
                                          m->encodeShare);
}

uint32_t KemResourceMonitorGetDecodePixelBudget(const KemResourceMonitor* m)
{
    return KemResourceMonitorDecodeBudget(KemResourceMonitorGetAdjustedCpuScore(m), m->decodeShare);
}

uint32_t KemResourceMonitorGetDecodeCpuShare(const KemResourceMonitor* m)
{
    return m->decodeShare;
}
