// PlatformCpu: what the processor-information code needs from the operating system:
// the core topology, the processor count, the processor's identifier and name texts,
// its clock limits and the system-wide idle and busy times. Backed by /sys and /proc;
// a test points the reader at a synthetic tree of the same files.
#pragma once

#include <cstddef>
#include <cstdint>

// Root prepended to every /sys and /proc path ("" or null: the real file system). The
// text is copied. Tests only; not thread-safe against concurrent readers.
void PlatformCpuSetRoot(const char* root);

// One physical core: the logical processors that share it.
struct PlatformCpuCore
{
    uint32_t firstProcessor; // lowest logical processor number of the core
    uint32_t processorCount; // logical processors of the core (at least 1)
};

enum PlatformCpuStatus
{
    PlatformCpuStatusOk = 0,
    PlatformCpuStatusUnavailable = 1, // the system does not describe its topology
    PlatformCpuStatusFailed = 2,      // it does, but reading or parsing failed
    PlatformCpuStatusTooSmall = 3     // more records than the capacity; *count holds the need
};

// Lists the cores of the online processors. Call with null records (capacity 0) to
// learn the count, then with a buffer of that capacity to fill it.
PlatformCpuStatus PlatformCpuGetCores(PlatformCpuCore* records, uint32_t capacity, uint32_t* count);

// Number of logical processors this process may run on (online ones when the topology
// files can be read, else the affinity mask, else the configured count); at least 1.
uint32_t PlatformCpuGetProcessorCount();

// The processor's identifier text ("<arch> Family F Model M Stepping S") and its
// marketing name, terminated and cut to size; false when the system does not tell.
bool PlatformCpuReadIdentifier(char* buffer, size_t size);
bool PlatformCpuReadName(char* buffer, size_t size);

// The first processor's clock limit and maximum in MHz (0 when unknown); false when
// neither can be read.
bool PlatformCpuReadPower(uint32_t* limitMhz, uint32_t* maxMhz);

// System-wide idle time and total (busy + idle) time since boot, in 100-ns units; false
// when they cannot be read.
bool PlatformCpuReadSystemTimes(uint64_t* idle, uint64_t* total);
