/*
 * Writes each log record to an owner-only file, flushes it, then checks the position against the
 * size limit. FileWrite is the callback given to the base listener; past the limit it either moves
 * to a new file through OpenNext, when a name function is set, or blanks leftover text and
 * rewinds. Both constructors open their file through OpenPrivate. The file handle is the state
 * they share: while it is null, records are dropped.
 */
#include "Os/KemFileLogListener.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "Os/KemString.h"
#include "Os/KemTime.h"

namespace
{
const char kEndMarker[] = "### END ###";
const char kMovedMarker[] = "### MOVED TO NEW LOG ###";
const unsigned kMaxNameAttempts = 1000;

int FilePrint(void* context, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int n = vfprintf(static_cast<FILE*>(context), format, args);
    va_end(args);
    return n;
}

// Opens a log file for writing, readable by its owner only: logs hold user names, addresses
// and call details. A symbolic link in the file's place is not followed, and a file that was
// there is truncated and made private as well. exclusive: an existing file is not touched
// (EEXIST).
FILE* OpenPrivate(const char* path, bool exclusive)
{
    const int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (exclusive ? O_EXCL : O_TRUNC), 0600);
    if (fd < 0)
        return nullptr;
    // The mode passed to open applies only when the file is created, so fchmod is what restricts
    // one that already existed.
    FILE* file = fchmod(fd, 0600) == 0 ? fdopen(fd, "w") : nullptr;
    if (!file)
    {
        // close may change errno, and OpenNext reads it to tell a taken name from other failures.
        const int saved = errno;
        close(fd);
        errno = saved;
    }
    return file;
}

// Opens the next file of a rotating listener without ever replacing an existing file.
bool OpenNext(KemFileLogListener* self)
{
    char path[KEM_FILE_LOG_PATH_SIZE];
    for (unsigned attempt = 0; attempt < kMaxNameAttempts; ++attempt)
    {
        if (!self->nextName(self->nameContext, attempt, path, sizeof path))
            return false;
        FILE* file = OpenPrivate(path, true);
        if (file)
        {
            KemCStrLCopy(self->path, path, sizeof self->path);
            self->file = file;
            self->furthest = 0;
            return true;
        }
        // Only a taken name leads to another attempt; any other error, such as a missing folder,
        // ends the search at once.
        if (errno != EEXIST)
            return false;
    }
    return false;
}

void FileWrite(KemLogListener* listener, const KemLogRecord* record)
{
    auto* self = reinterpret_cast<KemFileLogListener*>(listener);
    if (!self->file)
        return;
    if (self->format)
        self->format(record, listener->header != 0, self->file);
    else
        KemLogRecordFormat(record, listener->header != 0, true, FilePrint, self->file);
    fflush(self->file);
    long position = ftell(self->file);
    if (position < 0)
        return;
    if (position > self->furthest)
        self->furthest = position;
    // The limit is tested after the write, so a record is not split: with maxSize 1000, a 40-byte
    // record starting at 990 ends at 1030 and only then triggers the change. Ending exactly at
    // 1000 does not.
    if (self->maxSize < 0 || position <= self->maxSize)
        return;

    if (self->nextName)
    {
        fputs(kMovedMarker, self->file);
        fclose(self->file);
        // Cleared before OpenNext because a failure there leaves these fields as they are: no file
        // and an empty path, with later records dropped without another try.
        self->file = nullptr;
        self->path[0] = '\0';
        OpenNext(self);
        return;
    }
    // Wrap: blank the tail left over from an earlier lap, then overwrite from the start.
    for (int64_t p = position; p < self->furthest; ++p)
        fputc(' ', self->file);
    // If an earlier lap reached 1030 and this one stops at 1010, the loop has put 20 spaces over
    // the old text. furthest keeps its value, so the next lap blanks up to the same end.
    fflush(self->file);
    fseek(self->file, 0, SEEK_SET);
}
} // namespace

KemFileLogListener* KemFileLogListenerConstruct(KemFileLogListener* listener, const char* path, int64_t maxSize,
                                                KemAllocator* allocator)
{
    if (!path || strlen(path) >= sizeof listener->path)
        return nullptr;
    FILE* file = OpenPrivate(path, false);
    if (!file)
        return nullptr;
    KemLogListenerConstruct(&listener->base, FileWrite, listener, allocator);
    listener->file = file;
    listener->maxSize = maxSize;
    listener->furthest = 0;
    listener->nextName = nullptr;
    listener->nameContext = nullptr;
    listener->format = nullptr;
    KemCStrLCopy(listener->path, path, sizeof listener->path);
    return listener;
}

KemFileLogListener* KemFileLogListenerConstructRotating(KemFileLogListener* listener,
                                                        KemFileLogListenerNameFunc nextName, void* nameContext,
                                                        int64_t maxSize, KemAllocator* allocator)
{
    if (!nextName)
        return nullptr;
    listener->file = nullptr;
    listener->maxSize = maxSize;
    listener->furthest = 0;
    listener->nextName = nextName;
    listener->nameContext = nameContext;
    listener->format = nullptr;
    listener->path[0] = '\0';
    // OpenNext uses only the fields set above. The base is constructed after it succeeds, so a
    // null result leaves nothing to destruct.
    if (!OpenNext(listener))
        return nullptr;
    KemLogListenerConstruct(&listener->base, FileWrite, listener, allocator);
    return listener;
}

void KemFileLogListenerSetFormat(KemFileLogListener* listener, KemFileLogListenerFormatFunc format)
{
    listener->format = format;
}

void KemFileLogListenerDestruct(KemFileLogListener* listener)
{
    if (listener->file)
    {
        fputs(kEndMarker, listener->file);
        fclose(listener->file);
        listener->file = nullptr;
    }
    KemLogListenerDestruct(&listener->base);
}

size_t KemFileLogListenerGetFileName(const KemFileLogListener* listener, char* buffer, size_t size)
{
    return KemCStrLCopy(buffer, listener->path, size);
}

bool KemFileLogListenerTimeStampName(void* context, unsigned attempt, char* path, size_t size)
{
    // The clock is read again for each attempt, so a retry may also carry a later second.
    return KemFileLogListenerTimeStampNameAt(static_cast<const char*>(context), KemTimeGetCurrentWallClockTime(),
                                             attempt, path, size);
}

bool KemFileLogListenerTimeStampNameAt(const char* prefix, KemTime time, unsigned attempt, char* path, size_t size)
{
    KemLocalTime t;
    if (!prefix || !KemTimeToLocalSystemTime(time, &t))
        return false;
    // Attempt 0 at 14:07:09 ends in _140709.log and attempt 1 in _140709_1.log.
    int n = attempt == 0 ? KemSnprintf(path, size, "%s%04d%02d%02d_%02d%02d%02d.log", prefix, t.year, t.month,
                                       t.day, t.hour, t.minute, t.second)
                         : KemSnprintf(path, size, "%s%04d%02d%02d_%02d%02d%02d_%u.log", prefix, t.year, t.month,
                                       t.day, t.hour, t.minute, t.second, attempt);
    // A length that reaches size counts as failure, so OpenNext gives up rather than opening a
    // cut-off path.
    return n >= 0 && (size_t)n < size;
}
