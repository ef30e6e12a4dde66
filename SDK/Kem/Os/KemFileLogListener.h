// KemFileLogListener: a log listener that writes each record as one line (the log record
// format of KemLogRecordFormat, or the bare message when the listener's header flag is 0)
// into a file and flushes it after every record. The size of a file is bounded in one of
// two ways:
// - a fixed file wraps: once the position passes the limit, writing restarts at the start
//   of the same file and overwrites the oldest text (blank-padded to the furthest end);
// - a rotating file is ended with "### MOVED TO NEW LOG ###" once the record that crossed
//   the limit is written, and the next record is the first line of a new file whose name
//   the owner supplies.
// The last file is ended with "### END ###" when the listener is destroyed. Records are
// written on the logging thread under the log core's lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "Os/KemLogListener.h"

#define KEM_FILE_LOG_PATH_SIZE 4096

// Writes the path of the next file of a rotating listener into path (size bytes) and
// returns true; attempt is 0, then counts up while the named file already exists so the
// function can make the name unique. False gives up (the listener is left without a file).
typedef bool (*KemFileLogListenerNameFunc)(void* context, unsigned attempt, char* path, size_t size);

// Writes one record as the owner's own line form (header: the listener's format flag).
typedef void (*KemFileLogListenerFormatFunc)(const KemLogRecord* record, bool header, FILE* file);

struct KemFileLogListener
{
    KemLogListener base; // first: the log core sees a KemLogListener
    FILE* file;          // null when no file is open (records are then dropped)
    int64_t maxSize;     // bytes; negative: never wrap or rotate
    int64_t furthest;    // furthest position written in the current file
    KemFileLogListenerNameFunc nextName; // null for a fixed, wrapping file
    void* nameContext;
    char path[KEM_FILE_LOG_PATH_SIZE]; // the current file
    KemFileLogListenerFormatFunc format; // null: the log core's record format
};

// Fixed file: creates (or empties) the file at path. Null when the path is too long or
// the file cannot be opened (nothing is left to destroy).
KemFileLogListener* KemFileLogListenerConstruct(KemFileLogListener* listener, const char* path, int64_t maxSize,
                                                KemAllocator* allocator);

// Rotating files: opens the first file named by nextName. A name that exists already is
// never overwritten (the function is asked again with the next attempt number). Null when
// no first file can be opened.
KemFileLogListener* KemFileLogListenerConstructRotating(KemFileLogListener* listener,
                                                        KemFileLogListenerNameFunc nextName, void* nameContext,
                                                        int64_t maxSize, KemAllocator* allocator);

// Replaces the line form of the records (null restores the log core's); set before the
// listener is added to the log core.
void KemFileLogListenerSetFormat(KemFileLogListener* listener, KemFileLogListenerFormatFunc format);

// Ends the open file with "### END ###", closes it and destroys the selection. Remove the
// listener from the log core first.
void KemFileLogListenerDestruct(KemFileLogListener* listener);

// Copies the current file's path (bounded, terminated when size is not 0); returns its
// length.
size_t KemFileLogListenerGetFileName(const KemFileLogListener* listener, char* buffer, size_t size);

// A ready name function: context is a NUL-terminated path prefix (folder and file-name
// prefix); names are prefix + local time "YYYYMMDD_hhmmss" + ".log", with "_<attempt>"
// before ".log" from the second attempt on.
bool KemFileLogListenerTimeStampName(void* context, unsigned attempt, char* path, size_t size);
// The same name at a given wall-clock time (for owners that read their own clock).
bool KemFileLogListenerTimeStampNameAt(const char* prefix, KemTime time, unsigned attempt, char* path, size_t size);
