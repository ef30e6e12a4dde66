// PlatformCrash: the process's last word on a fatal signal. Installed once by the client
// start, it catches SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT on an alternate signal stack,
// writes a crash report "<folder>Exception_YYYYMMDDHHMMSS.log" (product, build tag, local
// time, memory figures, the faulting thread's registers and 32 stack words) and then hands
// the signal on: to the handler that was installed before (a sanitizer's, which prints its
// own report), or back to the default disposition, so the system writes a core as configured.
// The handler never allocates and never takes a lock: everything it needs was copied into
// static storage at installation.
#pragma once

#include <cstddef>
#include <cstdint>

struct PlatformCrashSettings
{
    const char* folder;      // where the report goes; a '/' is added when missing
    const char* productName; // first words of the report
    const char* buildTag;
    // 1: the core holds the data segments (anonymous memory), 2: all memory; other values
    // leave /proc/self/coredump_filter alone.
    uint32_t dumpType;
};

// Installs the handlers (keeping the previous ones) and the alternate stack of the calling
// thread when it has none. False when a handler cannot be installed (nothing stays changed).
bool PlatformCrashInstall(const PlatformCrashSettings* settings);
// Puts the previous handlers back (those still ours) and frees the alternate stack it set.
void PlatformCrashUninstall();
bool PlatformCrashIsInstalled();

// The report text for a signal, written into buffer (always terminated): what the handler
// writes, for tests. context is a ucontext_t*; fault is the signal's fault address.
size_t PlatformCrashFormatReport(char* buffer, size_t size, int signal, const void* fault, const void* context);
// The report file's name for a time in seconds since 1970, at the installed UTC offset.
size_t PlatformCrashFormatFileName(char* buffer, size_t size, int64_t seconds);
