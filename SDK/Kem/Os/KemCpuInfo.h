// KemCpuInfo: what the processor can do and what it is. Feature tests (asked of CPUID on
// every call) let the codecs, image kernels, audio filters and crypto primitives install
// their fast variants; the core and logical-processor counts and the identifier and name
// texts are read once by KemCpuInfoInitialize; the system-time sample measures load.
// Without CPUID every feature test is false and every signature query 0.
#pragma once

#include <cstddef>
#include <cstdint>

// On an arithmetic kernel (a dot product, a pixel loop): no coverage tracing in the fuzz build.
// Every loop comparison there is traced and tells the fuzzer nothing; the sanitizers still
// check every access.
#if defined(__clang__)
#define KEM_KERNEL_NO_COVERAGE __attribute__((no_sanitize("coverage")))
#else
#define KEM_KERNEL_NO_COVERAGE
#endif

enum KemCpuVendor
{
    KemCpuVendorOther = 0,
    KemCpuVendorIntel = 1, // "GenuineIntel"
    KemCpuVendorAmd = 2    // "AuthenticAMD"
};

// Index into the model-class name table (KemCpuGetModelClassName).
enum KemCpuModelClass
{
    KemCpuModelUnknown = 0,
    KemCpuModelIntel486DX,
    KemCpuModelIntel486SX,
    KemCpuModelIntelDX2,
    KemCpuModelIntel486SL,
    KemCpuModelIntelSX2,
    KemCpuModelIntelDX4,
    KemCpuModelIntelPentium,
    KemCpuModelIntelPentiumMmx,
    KemCpuModelIntelPentiumPro,
    KemCpuModelIntelPentiumII,
    KemCpuModelIntelCeleron,
    KemCpuModelIntelEp80579,
    KemCpuModelIntelPentiumIII,
    KemCpuModelIntelPentiumM,
    KemCpuModelIntelCore,
    KemCpuModelIntelCore2,
    KemCpuModelIntelPentium4,
    KemCpuModelIntelAtom,
    KemCpuModelIntelCoreI,
    KemCpuModelIntelXeonMp,
    KemCpuModelArmCortexA5,
    KemCpuModelArmCortexA7,
    KemCpuModelArmCortexA8,
    KemCpuModelArmCortexA9,
    KemCpuModelArmCortexA15,
    KemCpuModelArmCortexA17,
    KemCpuModelArmCortexA53,
    KemCpuModelArmCortexA57,
    KemCpuModelArmCortexA72,
    KemCpuModelSnapdragonS1,
    KemCpuModelSnapdragonS3,
    KemCpuModelSnapdragonS4Plus,
    KemCpuModelSnapdragonS4Pro,
    KemCpuModelAppleA6,
    KemCpuModelAppleA7,
    KemCpuModelAppleA8,
    KemCpuModelClassCount
};

// System-wide CPU time since boot, in 100-ns units.
struct KemCpuTimes
{
    uint64_t idleTime;  // idle time
    uint64_t totalTime; // kernel + user time (includes the idle time)
};

// Reads the topology (core and logical-processor counts) and the identifier and name
// texts ("Unknown" when they cannot be read). False only when the topology cannot be
// determined; the OS layer then fails to start.
bool KemCpuInfoInitialize();

// --- CPUID access -------------------------------------------------------------------
// True when the processor has the CPUID instruction (the ID bit of the flags toggles).
bool KemCpuIsCpuidSupported();
// The four registers of a leaf (and subleaf); false without CPUID.
bool KemCpuid(uint32_t leaf, uint32_t* eax, uint32_t* ebx, uint32_t* ecx, uint32_t* edx);
bool KemCpuidCount(uint32_t leaf, uint32_t subleaf, uint32_t* eax, uint32_t* ebx, uint32_t* ecx, uint32_t* edx);
// Highest standard leaf, or highest extended leaf when extended is true; 0 without CPUID.
uint32_t KemCpuGetMaxLeaf(bool extended);
// The 12-character vendor text and a terminator into buffer[13]; false without CPUID.
bool KemCpuGetVendorString(char* buffer);
// KemCpuVendor of the processor (KemCpuVendorOther without CPUID).
int KemCpuGetVendor();
// The brand text without leading blanks into buffer[49]; false when the processor has
// no brand leaves.
bool KemCpuGetBrandString(char* buffer);

// --- Feature tests (CPUID leaf 1; false without CPUID) ------------------------------
bool KemCpuHasSse();
bool KemCpuHasSse2();
bool KemCpuHasHyperThreading();
bool KemCpuHasSse3();
bool KemCpuHasSsse3();
bool KemCpuHasSse41();
bool KemCpuHasSse42();
bool KemCpuHasAesNi();
// The SHA extensions (CPUID leaf 7 EBX bit 29); false without leaf 7.
bool KemCpuHasSha();
// AVX2 (CPUID leaf 7 EBX bit 5) with the operating system saving the 256-bit registers
// (leaf 1 ECX bits 27 OSXSAVE and 28 AVX, XCR0 bits 1 and 2); false otherwise.
bool KemCpuHasAvx2();

// --- Signature and topology (0 without CPUID) ---------------------------------------
uint32_t KemCpuGetFamily();
uint32_t KemCpuGetModel();
uint32_t KemCpuGetStepping();
// Logical processors per package (leaf 1 EBX bits 16-23).
uint32_t KemCpuGetLogicalPerPackage();
// Cores per package from leaf 4; 0 when the processor has no leaf 4.
uint32_t KemCpuGetCoresPerPackage();
// KemCpuModelClass of an Intel processor from its signature; 0 for other vendors.
int KemCpuGetModelClass();
// Name of a model class; "Unknown" outside the table.
const char* KemCpuGetModelClassName(int modelClass);
// Results of KemCpuInfoInitialize (0 counts and "Unknown" texts before it ran).
uint32_t KemCpuGetLogicalProcessorCount();
uint32_t KemCpuGetCoreCount();
const char* KemCpuGetIdentifier();
const char* KemCpuGetName();
// The first processor's clock limit in MHz, or its maximum when no limit is known;
// never less than 200.
uint32_t KemCpuGetFrequencyMhz();
// Architecture code of this platform: 1.
uint32_t KemCpuGetArchitecture();
// ARM architecture text for keys 1 to 10 ("3" ... "8"); "Unknown" otherwise.
const char* KemCpuGetArmArchitectureName(int key);

// --- System load ---------------------------------------------------------------------
// Fills sample with the system's idle and total times; both 0 when they cannot be read.
void KemCpuGetSystemTimes(KemCpuTimes* sample);
// Busy percentage between two samples, rounded to the nearest; when no time passed,
// 0 if the current total is 0, else the busy share of the current sample alone.
uint32_t KemCpuGetUsagePercent(const KemCpuTimes* previous, const KemCpuTimes* current);

// --- The decisions above on given values (used by the queries; exposed for tests) ----
// Family and model from a leaf-1 EAX signature and a KemCpuVendor.
uint32_t KemCpuDecodeFamily(uint32_t signature, int vendor);
uint32_t KemCpuDecodeModel(uint32_t signature, int vendor);
// KemCpuModelClass of an Intel signature; 0 when no table row matches.
int KemCpuClassFromSignature(uint32_t signature);
// Core count from the logical count and CPUID's per-package counts (0 = unknown); false
// when the per-package counts do not divide evenly.
bool KemCpuCoresFromPackage(uint32_t logicalCount, uint32_t logicalPerPackage, uint32_t coresPerPackage,
                            uint32_t* cores);
// Moves the text of a 48-character brand string past its leading blanks (in place).
void KemCpuTrimBrand(char* brand);
// Clock from power information: limit, else maximum, at least 200.
uint32_t KemCpuFrequencyFromPower(uint32_t limitMhz, uint32_t maxMhz);
