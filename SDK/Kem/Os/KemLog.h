// KemLog: the categorised log of the library. A module registers its categories once at
// start-up and then logs with a level, a category, the source position and a printf
// format. Records go to the listeners that want the (level, category) pair: each listener
// holds one category set per level, and the core keeps the union of all listeners' sets
// so that an unwanted record costs one bit test, without a lock and without formatting.
// Listeners are configured with a small filter language and write their configuration
// back in the same language. The record formatter, log obfuscation of personal texts and
// the local-time formatter live here too.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "Os/KemOsTypes.h"
#include "Os/KemTime.h"

struct KemString;
struct KemLocalTime;

// Levels, 0 most severe. KemLogLevelNone is the answer for an unknown level name.
enum KemLogLevel
{
    KemLogLevelFatal = 0,
    KemLogLevelError = 1,
    KemLogLevelWarning = 2,
    KemLogLevelInfo = 3,
    KemLogLevelDebug = 4,
    KemLogLevelSent = 5,
    KemLogLevelReceived = 6,
    KemLogLevelEnter = 7,
    KemLogLevelLeave = 8,
    KemLogLevelNone = 9
};

#define KEM_LOG_MAX_CATEGORIES 512
#define KEM_LOG_MESSAGE_SIZE 1024
#define KEM_LOG_LEVEL_COUNT 9
// A level mask with every level: bits 0-8.
#define KEM_LOG_LEVEL_MASK_ALL ((uint64_t)0x1FF)

// ---------------------------------------------------------------------------------------
// Module

// Counted start and stop of the log core. The first call starts the random-bytes module
// (for the obfuscation key) and registers "KemUnknown"; false when any of that fails.
// The last stop destroys the core state and wipes the key. Not thread-safe: called by the
// module tables from the thread that starts or stops the system.
bool KemLogInitialize();
void KemLogUninitialize();

// ---------------------------------------------------------------------------------------
// Categories

// Registers a category (name and description must live as long as the process) and
// returns its index; an already registered name (exact comparison) returns its index and
// the new description is ignored; -1 when 512 categories exist. Registration is allowed
// before the core is started and categories are never unregistered.
int KemLogRegisterCategory(const char* name, const char* description);

// The one way a module defines a log category: KEM_LOG_CATEGORY(Func, "Name", "Description")
// in one source file of the module defines `int Func()`, the category's index, registered on
// the first call from any thread and cached after it; the module's header declares `int Func();`
// for its other files and its tests. Every category name is defined exactly once; other
// files call its function rather than registering the name again.
#define KEM_LOG_CATEGORY(func, name, description)                                                                  \
    int func()                                                                                                     \
    {                                                                                                              \
        static const int category = KemLogRegisterCategory(name, description);                                   \
        return category;                                                                                           \
    }
// The registered texts of an index, null when the index is not registered (no lock).
const char* KemLogGetCategoryName(int category);
const char* KemLogGetCategoryDescription(int category);
// Number of registered categories (indices 0 .. count-1 are registered).
int KemLogGetCategoryCount();
int KemLogGetNumCategories();
// Index of the category with exactly this name, -1 when none.
int KemLogGetCategoryByName(const char* name);
// The index when it is registered, else -1.
int KemLogCheckCategory(int category);
// Index of "KemUnknown", under which records of unregistered categories are delivered;
// -1 until the core was first started.
int KemLogGetUnknownCategory();

// Upper-case level name, null for a value outside 0-8.
const char* KemLogLevelGetName(int level);
// The level whose name equals the text ignoring case, KemLogLevelNone when none.
int KemLogLevelFromName(const char* name);
// The level when below 9, else 9.
int KemLogLevelClamp(int level);

// ---------------------------------------------------------------------------------------
// Logging

// The calls used everywhere: nothing is formatted unless some listener wants the pair.
// A message that does not fit 1023 characters is cut and followed by a WARNING record
// "Formatted log message truncated". A record of an unregistered category index goes out
// under KemUnknown, followed by a WARNING record saying so.
void KemLog(int level, int category, const char* file, int line, const char* function, const char* format, ...)
    __attribute__((format(printf, 6, 7)));
void KemLogV(int level, int category, const char* file, int line, const char* function, const char* format,
             va_list args);
// Delivers a ready text as it is (it is not a format).
void KemLogString(int level, int category, const char* file, int line, const char* function, const char* message);
// True when some listener wants the pair (a lock-free test, confirmed under the lock).
bool KemLogIsEnabled(int level, int category);

// The lock-free first test: one word per 64 categories and level, the union over all
// listeners. Written only by the core under its lock; read by anyone.
extern std::atomic<uint64_t> g_KemLogWanted[KEM_LOG_LEVEL_COUNT][KEM_LOG_MAX_CATEGORIES / 64];

// True when some listener may want the pair; false for a level or category out of range.
inline bool KemLogMayWant(int level, int category)
{
    unsigned l = (unsigned)level;
    unsigned c = (unsigned)category;
    if (l >= KEM_LOG_LEVEL_COUNT || c >= KEM_LOG_MAX_CATEGORIES)
        return false;
    return (g_KemLogWanted[l][c >> 6].load(std::memory_order_relaxed) >> (c & 63)) & 1;
}

// The macros test the wanted bit inline, so a suppressed call evaluates no argument and
// makes no call. Level and category are evaluated twice: pass plain values.
#define KEM_LOG(level, category, ...)                                                                                  \
    (KemLogMayWant((level), (category)) ? KemLog((level), (category), __FILE__, __LINE__, __func__, __VA_ARGS__)       \
                                        : (void)0)
#define KEM_LOG_FATAL(category, ...) KEM_LOG(KemLogLevelFatal, category, __VA_ARGS__)
#define KEM_LOG_ERROR(category, ...) KEM_LOG(KemLogLevelError, category, __VA_ARGS__)
#define KEM_LOG_WARNING(category, ...) KEM_LOG(KemLogLevelWarning, category, __VA_ARGS__)
#define KEM_LOG_INFO(category, ...) KEM_LOG(KemLogLevelInfo, category, __VA_ARGS__)
#define KEM_LOG_DEBUG(category, ...) KEM_LOG(KemLogLevelDebug, category, __VA_ARGS__)
#define KEM_LOG_SENT(category, ...) KEM_LOG(KemLogLevelSent, category, __VA_ARGS__)
#define KEM_LOG_RECEIVED(category, ...) KEM_LOG(KemLogLevelReceived, category, __VA_ARGS__)
#define KEM_LOG_ENTER(category, ...) KEM_LOG(KemLogLevelEnter, category, __VA_ARGS__)
#define KEM_LOG_LEAVE(category, ...) KEM_LOG(KemLogLevelLeave, category, __VA_ARGS__)

// ---------------------------------------------------------------------------------------
// Records and listeners

// What a listener receives. Texts belong to the caller of the log and live only during
// the callback.
struct KemLogRecord
{
    int32_t level;
    int32_t category;
    const char* file;     // source file or null
    int32_t line;
    const char* function; // function name or null
    const char* message;
    const char* threadName; // the calling KemThread's name, or "[System thread]"
    KemTime time;           // wall clock, nanoseconds since 1970-01-01 UTC
};

// ---------------------------------------------------------------------------------------
// Formatting and obfuscation

// A printf-like sink (fprintf-shaped with a context of its own).
typedef int (*KemLogPrintFunc)(void* context, const char* format, ...);

// Writes a record through the sink. Without header: the message and "\n" (nothing for an
// empty message). With header and oneLine: "time|LEVEL   |category       |thread         |
// message\n" (the function name instead of the message for ENTER and LEAVE). With header
// and not oneLine: "time: LEVEL: category: thread[: file:line][: function][: message]\n".
void KemLogRecordFormat(const KemLogRecord* record, bool header, bool oneLine, KemLogPrintFunc print, void* context);

// Writes a local time as "YYYY-MM-DD hh:mm:ss.mmm"; returns the buffer, or null when the
// text did not fit.
char* KemTimeFormatLocal(const KemLocalTime* localTime, char* buffer, size_t size);

// With obfuscation on, out receives the 40 lower-case hex digits of the HMAC-SHA-1 of the
// text under a key drawn at start-up (the same text gives the same digits for the whole
// run); with it off, a copy of the text. Returns out, or null when out cannot grow or the
// core is down while obfuscation is on. Thread-safe.
KemString* KemLogObfuscate(const KemString* text, KemString* out);
// 0 off (the start value), 1 on.
int KemLogGetObfuscationMode();
void KemLogSetObfuscationMode(int mode);
