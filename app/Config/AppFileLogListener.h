// AppFileLogListener: the client's log files. Records go, in the client's own line form,
// into files named folder + prefix + local "YYYYMMDD_hhmmss" + ".log"; a file that grows past
// the maximum size ends with "### MOVED TO NEW LOG ###" and the next record opens a new one
// (the rotation is the core's KemFileLogListener). Each opening first removes the oldest
// files of the prefix so that, with the new one, at most the set number remain; other files
// of the folder are never touched. One file listener per process.
#pragma once

#include <cstdint>

#include "Os/KemClock.h"
#include "Os/KemFileLogListener.h"

struct AppFileLogListener
{
    KemFileLogListener file; // first: the log core sees a KemLogListener
};

// The number of log files to keep (5 until set); set before the listener is built.
void AppFileLogListenerSetMaxFiles(uint32_t count);
// The clock whose wall-clock time names new files (null: the core's wall clock). The clock is
// copied; its context must outlive the listeners.
void AppFileLogListenerSetClock(const KemClock* clock);
// Opens the first file in folder (a '/' is added unless it is empty or ends with one) with
// the prefix; maxSize < 0 never rotates. Null when no file can be opened.
AppFileLogListener* AppFileLogListenerConstruct(AppFileLogListener* listener, const char* folder, const char* prefix,
                                                int32_t maxSize, KemAllocator* allocator);
// Ends the file with "### END ###". Remove the listener from the log core first.
void AppFileLogListenerDestruct(AppFileLogListener* listener);
// Copies the current file's path / the folder (bounded); returns the whole length.
size_t AppFileLogListenerGetFileName(char* buffer, size_t size);
size_t AppFileLogListenerGetFolder(char* buffer, size_t size);
// Removes the oldest files of folder whose name is prefix, a digit, anything, ".log", so that
// keep - 1 remain (room for the file about to be made); false when none was found or a
// removal failed.
bool AppFileLogListenerLogFilesCleanup(uint32_t keep, const char* folder, const char* prefix);

// The client's record line: month to milliseconds, level, category, then message and origin
// (message last for the traffic and tracing levels); console = the log core's level names
// and the console's bracket. Without header only a non-empty message and a line end.
void AppLogFormatLine(const KemLogRecord* record, bool header, bool console, void (*print)(void*, const char*),
                      void* context);
// Console output of the log and of its own failures: off until enabled; a line goes to the
// output function when given, else to standard output. At most 2,047 characters a call.
typedef void (*AppLogConsoleOutput)(const char* text);
void AppLogWriteConsole(const char* format, ...) __attribute__((format(printf, 1, 2)));
void AppLogEnableConsole(AppLogConsoleOutput output);
void AppLogDisableConsole();
