#include "Os/KemCpuInfo.h"

#include <cstdio>
#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

#include "Os/KemMemory.h"
#include "platform/cpu/PlatformCpu.h"

namespace
{
uint32_t g_logicalCount = 0;
uint32_t g_coreCount = 0;
char g_identifier[128] = "Unknown";
char g_name[128] = "Unknown";

const char* const kClassNames[KemCpuModelClassCount] = {
    "Unknown", "Intel 486DX", "Intel 486SX", "Intel DX2", "Intel 486SL", "Intel SX2", "Intel DX4", "Intel Pentium",
    "Intel Pentium MMX", "Intel PentiumPro", "Intel PentiumII", "Intel Celeron", "Intel EP80579", "Intel PentiumIII",
    "Intel PentiumM", "Intel Core", "Intel Core2", "Intel Pentium4", "Intel Atom", "Intel Core i3/i5/i7",
    "Intel Xeon MP", "ARM Cortex-A5", "ARM Cortex-A7", "ARM Cortex-A8", "ARM Cortex-A9", "ARM Cortex-A15",
    "ARM Cortex-A17", "ARM Cortex-A53", "ARM Cortex-A57", "ARM Cortex-A72", "Qualcomm Snapdragon S1",
    "Qualcomm Snapdragon S3", "Qualcomm Snapdragon S4 Plus", "Qualcomm Snapdragon S4 Pro", "Apple A6", "Apple A7",
    "Apple A8"};

struct IntelSignature
{
    uint8_t extFamily, extModel, family, model, modelClass;
};

// Intel signatures by class; no two rows share a signature.
constexpr IntelSignature kIntelSignatures[] = {
    {0, 0, 4, 0, 1},   {0, 0, 4, 1, 1},   {0, 0, 4, 2, 2},   {0, 0, 4, 3, 3},   {0, 0, 4, 7, 3},   {0, 0, 4, 4, 4},
    {0, 0, 4, 5, 5},   {0, 0, 4, 8, 6},   {0, 0, 5, 1, 7},   {0, 0, 5, 2, 7},   {0, 0, 5, 3, 7},   {0, 0, 5, 4, 8},
    {0, 0, 6, 1, 9},   {0, 0, 6, 3, 10},  {0, 0, 6, 5, 10},  {0, 0, 6, 6, 11},  {0, 1, 6, 6, 11},  {0, 1, 6, 5, 12},
    {0, 0, 6, 7, 13},  {0, 0, 6, 8, 13},  {0, 0, 6, 10, 13}, {0, 0, 6, 11, 13}, {0, 0, 6, 9, 14},  {0, 0, 6, 13, 14},
    {0, 0, 6, 14, 15}, {0, 0, 6, 15, 16}, {0, 1, 6, 7, 16},  {0, 0, 15, 0, 17}, {0, 0, 15, 1, 17}, {0, 0, 15, 2, 17},
    {0, 0, 15, 3, 17}, {0, 0, 15, 4, 17}, {0, 0, 15, 6, 17}, {0, 1, 6, 12, 18}, {0, 2, 6, 6, 18},  {0, 1, 6, 10, 19},
    {0, 1, 6, 14, 19}, {0, 2, 6, 12, 19}, {0, 2, 6, 5, 19},  {0, 2, 6, 10, 19}, {0, 2, 6, 13, 19}, {0, 3, 6, 10, 19},
    {0, 3, 6, 12, 19}, {0, 3, 6, 15, 19}, {0, 4, 6, 5, 19},  {0, 4, 6, 6, 19},  {0, 4, 6, 7, 19},  {0, 3, 6, 13, 19},
    {0, 4, 6, 15, 19}, {0, 5, 6, 14, 19}, {0, 4, 6, 14, 19}, {0, 8, 6, 14, 19}, {0, 9, 6, 14, 19}, {0, 1, 6, 13, 20},
    {0, 2, 6, 14, 20}, {0, 2, 6, 15, 20}};
static_assert(sizeof kIntelSignatures / sizeof kIntelSignatures[0] == 56, "Intel signature table has 56 rows");

uint32_t Leaf1(int reg)
{
    uint32_t r[4];
    if (!KemCpuid(1, &r[0], &r[1], &r[2], &r[3]))
        return 0;
    return r[reg];
}

bool Leaf1Bit(int reg, int bit) { return (Leaf1(reg) >> bit) & 1; }

enum
{
    kEax = 0,
    kEbx = 1,
    kEcx = 2,
    kEdx = 3
};

void SetText(char* text, size_t size, bool ok)
{
    if (!ok || text[0] == '\0')
        snprintf(text, size, "%s", "Unknown");
}

bool ReadTopology()
{
    uint32_t count = 0;
    PlatformCpuStatus status = PlatformCpuGetCores(nullptr, 0, &count);
    if (status == PlatformCpuStatusOk)
    {
        if (count == 0)
            return false;
        auto* records = (PlatformCpuCore*)KemMemoryAllocate(count * sizeof(PlatformCpuCore));
        if (!records)
            return false;
        uint32_t filled = 0;
        status = PlatformCpuGetCores(records, count, &filled);
        uint32_t cores = 0, logical = 0;
        if (status == PlatformCpuStatusOk)
        {
            for (uint32_t i = 0; i < filled; ++i)
            {
                cores += 1;
                logical += records[i].processorCount;
            }
        }
        KemMemoryFree(records);
        if (status != PlatformCpuStatusOk || cores == 0 || logical == 0)
            return false;
        g_coreCount = cores;
        g_logicalCount = logical;
        return true;
    }
    if (status != PlatformCpuStatusUnavailable)
        return false;

    // No topology description: derive the cores from CPUID's per-package counts.
    uint32_t logical = PlatformCpuGetProcessorCount();
    uint32_t cores = logical;
    if (KemCpuGetVendor() == KemCpuVendorIntel &&
        !KemCpuCoresFromPackage(logical, KemCpuGetLogicalPerPackage(), KemCpuGetCoresPerPackage(), &cores))
        return false;
    if (cores == 0 || logical == 0)
        return false;
    g_coreCount = cores;
    g_logicalCount = logical;
    return true;
}
} // namespace

bool KemCpuInfoInitialize()
{
    bool ok = ReadTopology();
    SetText(g_identifier, sizeof g_identifier, PlatformCpuReadIdentifier(g_identifier, sizeof g_identifier));
    SetText(g_name, sizeof g_name, PlatformCpuReadName(g_name, sizeof g_name));
    return ok;
}

bool KemCpuIsCpuidSupported()
{
#if defined(__x86_64__)
    return true; // the ID flag always toggles in 64-bit mode
#elif defined(__i386__)
    return __get_cpuid_max(0, nullptr) != 0; // toggles the ID flag
#else
    return false;
#endif
}

bool KemCpuid(uint32_t leaf, uint32_t* eax, uint32_t* ebx, uint32_t* ecx, uint32_t* edx)
{
    return KemCpuidCount(leaf, 0, eax, ebx, ecx, edx);
}

bool KemCpuidCount(uint32_t leaf, uint32_t subleaf, uint32_t* eax, uint32_t* ebx, uint32_t* ecx, uint32_t* edx)
{
#if defined(__i386__) || defined(__x86_64__)
    if (!KemCpuIsCpuidSupported())
        return false;
    unsigned a, b, c, d;
    __cpuid_count(leaf, subleaf, a, b, c, d);
    *eax = a;
    *ebx = b;
    *ecx = c;
    *edx = d;
    return true;
#else
    (void)leaf, (void)subleaf, (void)eax, (void)ebx, (void)ecx, (void)edx;
    return false;
#endif
}

uint32_t KemCpuGetMaxLeaf(bool extended)
{
    uint32_t r[4];
    return KemCpuid(extended ? 0x80000000u : 0u, &r[0], &r[1], &r[2], &r[3]) ? r[0] : 0;
}

bool KemCpuGetVendorString(char* buffer)
{
    uint32_t r[4];
    if (!KemCpuid(0, &r[0], &r[1], &r[2], &r[3]))
        return false;
    memcpy(buffer, &r[1], 4);
    memcpy(buffer + 4, &r[3], 4);
    memcpy(buffer + 8, &r[2], 4);
    buffer[12] = '\0';
    return true;
}

int KemCpuGetVendor()
{
    char vendor[13];
    if (!KemCpuGetVendorString(vendor))
        return KemCpuVendorOther;
    if (strcmp(vendor, "GenuineIntel") == 0)
        return KemCpuVendorIntel;
    if (strcmp(vendor, "AuthenticAMD") == 0)
        return KemCpuVendorAmd;
    return KemCpuVendorOther;
}

void KemCpuTrimBrand(char* brand)
{
    size_t skip = 0;
    while (skip < 48 && brand[skip] == ' ')
        ++skip;
    memmove(brand, brand + skip, 48 - skip);
    brand[48 - skip] = '\0';
}

bool KemCpuGetBrandString(char* buffer)
{
    if (KemCpuGetMaxLeaf(true) < 0x80000004u)
        return false;
    for (uint32_t i = 0; i < 3; ++i)
    {
        uint32_t r[4];
        if (!KemCpuid(0x80000002u + i, &r[0], &r[1], &r[2], &r[3]))
            return false;
        memcpy(buffer + 16 * i, r, 16);
    }
    buffer[48] = '\0';
    KemCpuTrimBrand(buffer);
    return true;
}

bool KemCpuHasSse() { return Leaf1Bit(kEdx, 25); }
bool KemCpuHasSse2() { return Leaf1Bit(kEdx, 26); }
bool KemCpuHasHyperThreading() { return Leaf1Bit(kEdx, 28); }
bool KemCpuHasSse3() { return Leaf1Bit(kEcx, 0); }
bool KemCpuHasSsse3() { return Leaf1Bit(kEcx, 9); }
bool KemCpuHasSse41() { return Leaf1Bit(kEcx, 19); }
bool KemCpuHasSse42() { return Leaf1Bit(kEcx, 20); }
bool KemCpuHasAesNi() { return Leaf1Bit(kEcx, 25); }

bool KemCpuHasSha()
{
    // Structured extended features: leaf 7, subleaf 0, EBX bit 29.
    uint32_t r[4];
    return KemCpuGetMaxLeaf(false) >= 7 && KemCpuidCount(7, 0, &r[0], &r[1], &r[2], &r[3]) && ((r[1] >> 29) & 1);
}

bool KemCpuHasAvx2()
{
    if (!Leaf1Bit(kEcx, 27) || !Leaf1Bit(kEcx, 28))
        return false;
    uint32_t xcr0Low, xcr0High;
    __asm__ volatile("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
    if ((xcr0Low & 6u) != 6u)
        return false; // the operating system does not keep the vector registers
    uint32_t r[4];
    return KemCpuGetMaxLeaf(false) >= 7 && KemCpuidCount(7, 0, &r[0], &r[1], &r[2], &r[3]) && ((r[1] >> 5) & 1);
}

uint32_t KemCpuDecodeFamily(uint32_t signature, int vendor)
{
    uint32_t family = (signature >> 8) & 0xF;
    uint32_t extFamily = (signature >> 20) & 0xFF;
    if (extFamily != 0 && (family == 15 || vendor != KemCpuVendorAmd))
        family += extFamily;
    return family;
}

uint32_t KemCpuDecodeModel(uint32_t signature, int vendor)
{
    uint32_t family = (signature >> 8) & 0xF;
    uint32_t model = (signature >> 4) & 0xF;
    uint32_t extModel = (signature >> 16) & 0xF;
    if (extModel != 0 && (family == 15 || vendor != KemCpuVendorAmd))
        model |= extModel << 4;
    return model;
}

int KemCpuClassFromSignature(uint32_t signature)
{
    uint32_t extFamily = (signature >> 20) & 0xFF, extModel = (signature >> 16) & 0xF;
    uint32_t family = (signature >> 8) & 0xF, model = (signature >> 4) & 0xF;
    for (const IntelSignature& row : kIntelSignatures)
        if (row.extFamily == extFamily && row.extModel == extModel && row.family == family && row.model == model)
            return row.modelClass;
    return KemCpuModelUnknown;
}

uint32_t KemCpuGetFamily() { return KemCpuIsCpuidSupported() ? KemCpuDecodeFamily(Leaf1(kEax), KemCpuGetVendor()) : 0; }
uint32_t KemCpuGetModel() { return KemCpuIsCpuidSupported() ? KemCpuDecodeModel(Leaf1(kEax), KemCpuGetVendor()) : 0; }
uint32_t KemCpuGetStepping() { return Leaf1(kEax) & 0xF; }
uint32_t KemCpuGetLogicalPerPackage() { return (Leaf1(kEbx) >> 16) & 0xFF; }

uint32_t KemCpuGetCoresPerPackage()
{
    uint32_t r[4];
    if (KemCpuGetMaxLeaf(false) < 4 || !KemCpuidCount(4, 0, &r[0], &r[1], &r[2], &r[3]))
        return 0;
    return ((r[0] >> 26) & 0x3F) + 1;
}

int KemCpuGetModelClass()
{
    if (KemCpuGetVendor() != KemCpuVendorIntel)
        return KemCpuModelUnknown;
    return KemCpuClassFromSignature(Leaf1(kEax));
}

const char* KemCpuGetModelClassName(int modelClass)
{
    return modelClass >= 0 && modelClass < KemCpuModelClassCount ? kClassNames[modelClass] : "Unknown";
}

bool KemCpuCoresFromPackage(uint32_t logicalCount, uint32_t logicalPerPackage, uint32_t coresPerPackage,
                            uint32_t* cores)
{
    if (logicalPerPackage == 0 || coresPerPackage == 0)
    {
        *cores = logicalCount;
        return true;
    }
    if (logicalPerPackage % coresPerPackage != 0)
        return false;
    uint32_t threadsPerCore = logicalPerPackage / coresPerPackage;
    if (logicalCount % threadsPerCore != 0)
        return false;
    *cores = logicalCount / threadsPerCore;
    return true;
}

uint32_t KemCpuGetLogicalProcessorCount() { return g_logicalCount; }
uint32_t KemCpuGetCoreCount() { return g_coreCount; }
const char* KemCpuGetIdentifier() { return g_identifier; }
const char* KemCpuGetName() { return g_name; }

uint32_t KemCpuFrequencyFromPower(uint32_t limitMhz, uint32_t maxMhz)
{
    uint32_t mhz = limitMhz != 0 ? limitMhz : maxMhz;
    return mhz < 200 ? 200 : mhz;
}

uint32_t KemCpuGetFrequencyMhz()
{
    uint32_t limit = 0, max = 0;
    if (!PlatformCpuReadPower(&limit, &max))
        limit = max = 0;
    return KemCpuFrequencyFromPower(limit, max);
}

uint32_t KemCpuGetArchitecture() { return 1; }

const char* KemCpuGetArmArchitectureName(int key)
{
    static const char* const kNames[] = {"3", "4", "4T", "5", "5T", "5TE", "5TEJ", "6TEJ", "7", "8"};
    return key >= 1 && key <= 10 ? kNames[key - 1] : "Unknown";
}

void KemCpuGetSystemTimes(KemCpuTimes* sample)
{
    if (!PlatformCpuReadSystemTimes(&sample->idleTime, &sample->totalTime))
        sample->idleTime = sample->totalTime = 0;
}

uint32_t KemCpuGetUsagePercent(const KemCpuTimes* previous, const KemCpuTimes* current)
{
    uint64_t total = current->totalTime - previous->totalTime;
    uint64_t idle = current->idleTime - previous->idleTime;
    if (total == 0)
    {
        if (current->totalTime == 0)
            return 0;
        total = current->totalTime;
        idle = current->idleTime;
    }
    // Samples out of order (or idle beyond total) would wrap; they mean no load seen.
    if (previous->totalTime > current->totalTime || previous->idleTime > current->idleTime || idle > total)
        return 0;
    return (uint32_t)(100 - (idle * 100 + total / 2) / total);
}
