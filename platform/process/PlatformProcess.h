// PlatformProcess: what the CPU-usage log needs to know about the processes of the system:
// their ids, their processor times, their names, whether the machine runs a power-saving
// profile and whether it runs on mains power. Backed by /proc and /sys; a test points the reader at a tree of the same files.
#pragma once

#include <cstddef>
#include <cstdint>

// Root prepended to every /proc and /sys path ("" or null: the real file system). The text is
// copied. Tests only; not thread-safe against concurrent readers.
void PlatformProcessSetRoot(const char* root);

// Up to capacity process ids into ids; the number written, or -1 when the list cannot be read.
int32_t PlatformProcessList(uint32_t* ids, uint32_t capacity);
// User plus system processor time of a process in 100-ns units; false when the process is
// gone or its record cannot be read.
bool PlatformProcessGetTimes(uint32_t pid, uint64_t* time100ns);
// The process's short name (terminated, cut to size); false when it cannot be read.
bool PlatformProcessGetName(uint32_t pid, char* buffer, size_t size);
// This process's id.
uint32_t PlatformProcessGetCurrentId();
// True while the platform power profile is "low-power"; false where there is none.
bool PlatformProcessIsPowerSaving();

// The AC line as the power supplies report it: 1 when a "Mains" supply is online, 0 when there
// are Mains supplies and none is online, 255 (unknown) when no Mains supply tells its state (a
// battery alone does not tell) or the folder cannot be read.
#define PLATFORM_POWER_AC_OFFLINE 0u
#define PLATFORM_POWER_AC_ONLINE 1u
#define PLATFORM_POWER_AC_UNKNOWN 255u
uint8_t PlatformPowerReadAcLine();
