// KemResourceMonitor: rates the machine's processor once, when the application builds its
// framework objects and before any media thread exists: the usable physical cores of this
// process, hyper-threading, the processor class (Core 2 or Core i, AMD, other), a CPU score
// and an adjusted score, and from them the pixel-rate budgets of encoding (the capturer) and
// decoding (the renderer). Read-only after construction; the scores re-read the clock.
//
// Counting the cores pins the calling thread alone to each allowed processor in turn (to
// read its APIC id) and restores its mask afterwards; other threads are never moved.
// Scores and budgets are computed in 64 bits and capped at UINT32_MAX, so a large machine
// cannot wrap them.
//
// The processor facts come through a probe (CPUID, clock, model class, affinity); the
// default probe reads this machine, tests inject their own.
#pragma once

#include <cstdint>
#include <sched.h>

#include "Os/KemCpuInfo.h"

#define KEM_RESOURCE_MONITOR_ENCODE_CAP 514252800u
#define KEM_RESOURCE_MONITOR_DECODE_CAP 943718400u

// Where the monitor learns about the processor. Every slot is required.
struct KemResourceMonitorProbe
{
    void* context;
    // The four registers of a leaf and subleaf; false when CPUID is not available.
    bool (*cpuid)(void* context, uint32_t leaf, uint32_t subleaf, uint32_t regs[4]);
    uint32_t (*frequencyMhz)(void* context);
    int (*modelClass)(void* context); // KemCpuModelClass
    uint32_t (*model)(void* context);
    // The brand text into out[49]; false when there is none.
    bool (*brand)(void* context, char* out);
    // The calling thread's allowed processors and those of the system.
    bool (*affinity)(void* context, cpu_set_t* allowed, cpu_set_t* system);
    // Pins the calling thread to cpu and reads the APIC id there; false (errno-style code in
    // *error) when it cannot be pinned.
    bool (*pinAndReadApicId)(void* context, int cpu, uint32_t* apicId, int* error);
    // Gives the calling thread its mask back.
    void (*restoreAffinity)(void* context, const cpu_set_t* allowed);
    // Windows version (major << 8 | minor); 0 on any other system, which counts as "other".
    uint32_t osVersion;
};

struct KemResourceMonitor
{
    uint32_t usableCores;
    int32_t ratingNumerator;
    float ratingDenominator;
    uint32_t encodeShare; // percent; 50, the application sets 55
    uint32_t decodeShare; // percent; 50
    KemCpuTimes cpuTimes;
    uint8_t highEnd; // a Core i other than model 37 with hyper-threading enabled
    // What the counting found (kept for the application's log and the tests).
    uint8_t hyperThreadingEnabled;
    uint8_t isAmd;
    uint8_t isCore2;
    KemResourceMonitorProbe probe;
};

// The probe of this machine.
const KemResourceMonitorProbe* KemResourceMonitorDefaultProbe();

// Rates the processor through the probe (null: this machine); never fails.
KemResourceMonitor* KemResourceMonitorConstruct(KemResourceMonitor* monitor, const KemResourceMonitorProbe* probe);
void KemResourceMonitorDestruct(KemResourceMonitor* monitor);
void KemResourceMonitorSetEncodeShare(KemResourceMonitor* monitor, uint32_t percent);
uint8_t KemResourceMonitorIsHighEnd(const KemResourceMonitor* monitor);
// trunc(cores x MHz x numerator / denominator), capped at UINT32_MAX.
uint32_t KemResourceMonitorGetCpuScore(const KemResourceMonitor* monitor);
// The score with the bands above 7000 weighted 2 to 6; x 4/5 above 7000 with at most 3 cores.
uint32_t KemResourceMonitorGetAdjustedCpuScore(const KemResourceMonitor* monitor);
// Pixels per second; capped at the encode cap (in steps of the share) and at UINT32_MAX.
uint32_t KemResourceMonitorGetEncodePixelBudget(const KemResourceMonitor* monitor);
uint32_t KemResourceMonitorGetDecodePixelBudget(const KemResourceMonitor* monitor);
uint32_t KemResourceMonitorGetDecodeCpuShare(const KemResourceMonitor* monitor);

// The same computations on given values (the getters use them).
uint32_t KemResourceMonitorCpuScore(uint32_t cores, uint32_t mhz, int32_t numerator, float denominator);
uint32_t KemResourceMonitorAdjustScore(uint32_t score, uint32_t cores);
uint32_t KemResourceMonitorEncodeBudget(uint32_t score, uint32_t adjusted, uint32_t cores, uint32_t share);
uint32_t KemResourceMonitorDecodeBudget(uint32_t adjusted, uint32_t share);

// Logical processors per core (0 when CPUID is unavailable or the vendor is neither Intel nor
// AMD); *logicalPerPackage and *amd receive what was read.
uint32_t HTSupported(const KemResourceMonitorProbe* probe, uint32_t* logicalPerPackage, bool* amd);
// The distinct physical cores the calling thread may run on (at least 1); *htEnabled is set
// when a processor with a non-zero thread id was seen.
uint32_t CalcUsableCores(const KemResourceMonitorProbe* probe, bool* htEnabled, bool* amd);
