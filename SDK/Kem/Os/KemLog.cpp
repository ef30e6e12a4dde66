#include "Os/KemLog.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "Os/KemAllocator.h"
#include "Os/KemHmacSha1.h"
#include "Os/KemLogInternal.h"
#include "Os/KemLogListener.h"
#include "Os/KemMemory.h"
#include "Os/KemRandom.h"
#include "Os/KemString.h"
#include "Os/KemThread.h"
#include "Os/KemTime.h"
#include "Os/testing/KemLogTesting.h"

std::atomic<uint64_t> g_KemLogWanted[KEM_LOG_LEVEL_COUNT][KEM_LOG_MAX_CATEGORIES / 64];

namespace kem_log
{
std::mutex g_lock;
}

using kem_log::g_lock;

namespace
{
const char* const kLevelNames[KEM_LOG_LEVEL_COUNT] = {"FATAL", "ERROR",    "WARNING", "INFO", "DEBUG",
                                                      "SENT",  "RECEIVED", "ENTER",   "LEAVE"};

const char kUnknownMessage[] = "Log called with unknown or uninitialized category";
const char kTruncatedMessage[] = "Formatted log message truncated";

// Registry: fixed tables so that names can be read by index without the lock while
// another thread registers.
const char* g_names[KEM_LOG_MAX_CATEGORIES];
const char* g_descriptions[KEM_LOG_MAX_CATEGORIES];
std::atomic<int> g_count{0};
std::atomic<int> g_unknown{-1};

// Core state, built by the first KemLogInitialize.
int g_initCount = 0;
KemAllocator g_allocator; // the core's private allocator on the run-time heap
KemLogListener** g_listeners = nullptr;
int g_listenerCount = 0;
int g_listenerCapacity = 0;

// Obfuscation: the keyed context is shared by all threads, so calls are serialised by a
// lock of their own (never the core lock: obfuscation happens while building messages).
std::mutex g_obfuscationLock;
KemHmacSha1 g_hmac;
bool g_hmacKeyed = false;
uint64_t g_hmacKeyedIn = 0; // the process the key was drawn in (KemRandomGetProcessIdentity)
std::atomic<int> g_obfuscationMode{0};

// Set on a thread while it delivers a record: a listener that logs would deadlock on the
// core lock, so such records are dropped.
thread_local bool t_delivering = false;

void* HeapAllocate(KemAllocator*, uint32_t size)
{
    return malloc(size ? size : 1);
}

void HeapDeallocate(KemAllocator*, void* block, uint32_t)
{
    free(block);
}

bool ListenerWants(const KemLogListener* listener, int level, int category)
{
    return KemBitsetTest(&listener->levels[level], (uint32_t)category);
}

void ClearWanted()
{
    for (auto& level : g_KemLogWanted)
        for (auto& word : level)
            word.store(0, std::memory_order_relaxed);
}
} // namespace

namespace kem_log
{
int CategoryCount()
{
    return g_count.load(std::memory_order_acquire);
}

int FindCategory(const char* name)
{
    int count = CategoryCount();
    for (int i = 0; i < count; ++i)
        if (strcmp(g_names[i], name) == 0)
            return i;
    return -1;
}

KemLogListener* const* Listeners(int* count)
{
    *count = g_listenerCount;
    return g_listeners;
}

void RebuildWanted()
{
    for (int level = 0; level < KEM_LOG_LEVEL_COUNT; ++level)
    {
        uint64_t words[KEM_LOG_MAX_CATEGORIES / 64] = {};
        for (int i = 0; i < g_listenerCount; ++i)
        {
            const KemBitset* set = &g_listeners[i]->levels[level];
            if (KemBitsetIsEmpty(set))
                continue;
            for (uint32_t c = 0; c < KEM_LOG_MAX_CATEGORIES; ++c)
                if (KemBitsetTest(set, c))
                    words[c >> 6] |= (uint64_t)1 << (c & 63);
        }
        // Stored word by word, never emptied first, so that a record racing with a
        // reconfiguration sees either the old or the new answer.
        for (int w = 0; w < KEM_LOG_MAX_CATEGORIES / 64; ++w)
            g_KemLogWanted[level][w].store(words[w], std::memory_order_relaxed);
    }
}
} // namespace kem_log

// ---------------------------------------------------------------------------------------
// Module

bool KemLogInitialize()
{
    if (g_initCount > 0)
    {
        ++g_initCount;
        return true;
    }
    if (!KemRandomInitialize())
        return false;

    KemAllocatorConstruct(&g_allocator, HeapAllocate, HeapDeallocate, 0xFFFFFFFFu, nullptr);
    g_obfuscationMode.store(0);

    uint8_t key[20];
    bool keyed = KemRandomGetBytes(key, sizeof key);
    if (keyed)
    {
        std::lock_guard<std::mutex> guard(g_obfuscationLock);
        keyed = KemHmacSha1Construct(&g_hmac, key, sizeof key) != nullptr;
        g_hmacKeyed = keyed;
        g_hmacKeyedIn = KemRandomGetProcessIdentity();
    }
    KemMemoryWipe(key, sizeof key);
    if (!keyed)
    {
        KemAllocatorDestruct(&g_allocator);
        KemRandomUninitialize();
        return false;
    }

    int unknown = KemLogRegisterCategory("KemUnknown", "Log records with an unknown or unregistered log category");
    if (unknown < 0)
    {
        {
            std::lock_guard<std::mutex> guard(g_obfuscationLock);
            KemHmacSha1Destruct(&g_hmac);
            g_hmacKeyed = false;
        }
        KemAllocatorDestruct(&g_allocator);
        KemRandomUninitialize();
        return false;
    }
    g_unknown.store(unknown);
    g_initCount = 1;
    return true;
}

void KemLogUninitialize()
{
    if (g_initCount <= 0 || --g_initCount > 0)
        return;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        ClearWanted();
        if (g_listeners)
            KemAllocatorDeallocate(&g_allocator, g_listeners,
                                   (uint32_t)(g_listenerCapacity * sizeof(KemLogListener*)));
        g_listeners = nullptr;
        g_listenerCount = 0;
        g_listenerCapacity = 0;
    }
    {
        std::lock_guard<std::mutex> guard(g_obfuscationLock);
        KemHmacSha1Destruct(&g_hmac);
        g_hmacKeyed = false;
    }
    g_obfuscationMode.store(0);
    KemAllocatorDestruct(&g_allocator);
    KemRandomUninitialize();
}

// ---------------------------------------------------------------------------------------
// Categories

int KemLogRegisterCategory(const char* name, const char* description)
{
    if (!name)
        return -1;
    std::lock_guard<std::mutex> guard(g_lock);
    int count = g_count.load(std::memory_order_relaxed);
    for (int i = 0; i < count; ++i)
        if (strcmp(g_names[i], name) == 0)
            return i;
    if (count >= KEM_LOG_MAX_CATEGORIES)
        return -1;
    g_names[count] = name;
    g_descriptions[count] = description ? description : "";
    // Published after the texts, so an unlocked reader that sees the index sees them too.
    g_count.store(count + 1, std::memory_order_release);
    return count;
}

const char* KemLogGetCategoryName(int category)
{
    return (category >= 0 && category < kem_log::CategoryCount()) ? g_names[category] : nullptr;
}

const char* KemLogGetCategoryDescription(int category)
{
    return (category >= 0 && category < kem_log::CategoryCount()) ? g_descriptions[category] : nullptr;
}

int KemLogGetCategoryCount()
{
    return kem_log::CategoryCount();
}

int KemLogGetNumCategories()
{
    return kem_log::CategoryCount();
}

int KemLogGetCategoryByName(const char* name)
{
    if (!name)
        return -1;
    std::lock_guard<std::mutex> guard(g_lock);
    return kem_log::FindCategory(name);
}

int KemLogCheckCategory(int category)
{
    return (category >= 0 && category < kem_log::CategoryCount()) ? category : -1;
}

int KemLogGetUnknownCategory()
{
    return g_unknown.load();
}

const char* KemLogLevelGetName(int level)
{
    return (level >= 0 && level < KEM_LOG_LEVEL_COUNT) ? kLevelNames[level] : nullptr;
}

int KemLogLevelFromName(const char* name)
{
    if (name)
        for (int i = 0; i < KEM_LOG_LEVEL_COUNT; ++i)
            if (KemCStrCompareNoCase(name, kLevelNames[i]) == 0)
                return i;
    return KemLogLevelNone;
}

int KemLogLevelClamp(int level)
{
    return ((unsigned)level < KEM_LOG_LEVEL_COUNT) ? level : KemLogLevelNone;
}

// ---------------------------------------------------------------------------------------
// Listener list

bool KemLogAddListener(KemLogListener* listener)
{
    if (!listener)
        return false;
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_initCount <= 0)
        return false;
    if (g_listenerCount == g_listenerCapacity)
    {
        int capacity = g_listenerCapacity ? 2 * g_listenerCapacity : 4;
        auto* grown = static_cast<KemLogListener**>(
            KemAllocatorAllocate(&g_allocator, (uint32_t)(capacity * sizeof(KemLogListener*))));
        if (!grown)
            return false;
        if (g_listeners)
        {
            memcpy(grown, g_listeners, g_listenerCount * sizeof(KemLogListener*));
            KemAllocatorDeallocate(&g_allocator, g_listeners,
                                   (uint32_t)(g_listenerCapacity * sizeof(KemLogListener*)));
        }
        g_listeners = grown;
        g_listenerCapacity = capacity;
    }
    g_listeners[g_listenerCount++] = listener;
    kem_log::RebuildWanted();
    return true;
}

bool KemLogRemoveListener(KemLogListener* listener)
{
    std::lock_guard<std::mutex> guard(g_lock);
    for (int i = 0; i < g_listenerCount; ++i)
    {
        if (g_listeners[i] != listener)
            continue;
        memmove(&g_listeners[i], &g_listeners[i + 1], (g_listenerCount - i - 1) * sizeof(KemLogListener*));
        --g_listenerCount;
        kem_log::RebuildWanted();
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------
// Logging

bool KemLogIsEnabled(int level, int category)
{
    if (!KemLogMayWant(level, category) || t_delivering)
        return false;
    std::lock_guard<std::mutex> guard(g_lock);
    return KemLogMayWant(level, category);
}

void KemLogString(int level, int category, const char* file, int line, const char* function, const char* message)
{
    if (!KemLogMayWant(level, category) || t_delivering)
        return;
    bool unknown = false;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        t_delivering = true;
        int delivered = category;
        if (category >= g_count.load(std::memory_order_relaxed))
        {
            unknown = true;
            delivered = g_unknown.load(std::memory_order_relaxed);
        }
        if (delivered >= 0)
        {
            KemLogRecord record = {level, delivered, file, line, function, message ? message : "", nullptr, 0};
            for (int i = 0; i < g_listenerCount; ++i)
            {
                KemLogListener* listener = g_listeners[i];
                if (!ListenerWants(listener, level, delivered) || !listener->callback)
                    continue;
                if (!record.threadName)
                {
                    record.threadName = KemThreadGetCurrentName();
                    record.time = KemTimeGetCurrentWallClockTime();
                }
                listener->callback(listener, &record);
            }
        }
        t_delivering = false;
    }
    if (unknown)
    {
        int unknownCategory = g_unknown.load(std::memory_order_relaxed);
        if (unknownCategory >= 0)
            KemLogString(KemLogLevelWarning, unknownCategory, file, line, function, kUnknownMessage);
    }
}

void KemLogV(int level, int category, const char* file, int line, const char* function, const char* format,
             va_list args)
{
    if (!KemLogIsEnabled(level, category))
        return;
    char buffer[KEM_LOG_MESSAGE_SIZE];
    int length = KemVSnprintf(buffer, sizeof buffer, format ? format : "", args);
    if (length < 0)
        buffer[0] = '\0';
    KemLogString(level, category, file, line, function, buffer);
    if (length >= KEM_LOG_MESSAGE_SIZE)
        KemLogString(KemLogLevelWarning, category, file, line, function, kTruncatedMessage);
}

void KemLog(int level, int category, const char* file, int line, const char* function, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    KemLogV(level, category, file, line, function, format, args);
    va_end(args);
}

// ---------------------------------------------------------------------------------------
// Formatting

char* KemTimeFormatLocal(const KemLocalTime* t, char* buffer, size_t size)
{
    if (!t || !buffer)
        return nullptr;
    int n = KemSnprintf(buffer, size, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t->year, t->month, t->day, t->hour,
                        t->minute, t->second, t->milliseconds);
    return (n >= 0 && (size_t)n < size) ? buffer : nullptr;
}

void KemLogRecordFormat(const KemLogRecord* record, bool header, bool oneLine, KemLogPrintFunc print, void* context)
{
    const char* message = record->message ? record->message : "";
    if (!header)
    {
        if (*message)
            print(context, "%s\n", message);
        return;
    }
    char timeText[64] = "";
    KemLocalTime local;
    if (!KemTimeToLocalSystemTime(record->time, &local) || !KemTimeFormatLocal(&local, timeText, sizeof timeText))
        timeText[0] = '\0';
    const char* levelName = KemLogLevelGetName(record->level);
    const char* categoryName = KemLogGetCategoryName(record->category);
    const char* threadName = record->threadName ? record->threadName : "";
    levelName = levelName ? levelName : "";
    categoryName = categoryName ? categoryName : "";
    const char* file = record->file ? record->file : "";
    const char* function = record->function ? record->function : "";

    if (oneLine)
    {
        bool trace = record->level == KemLogLevelEnter || record->level == KemLogLevelLeave;
        print(context, "%s|%-8s|%-15.15s|%-15.15s|%s\n", timeText, levelName, categoryName, threadName,
              trace ? function : message);
        return;
    }
    print(context, "%s: %s: %s: %s", timeText, levelName, categoryName, threadName);
    if (*file && record->line != 0)
        print(context, ": %s:%d", file, (int)record->line);
    if (*function)
        print(context, ": %s", function);
    if (*message)
        print(context, ": %s", message);
    print(context, "\n");
}

// ---------------------------------------------------------------------------------------
// Obfuscation

namespace
{
// A forked child inherits its parent's key: it draws its own before its first digest, so
// the names in its log cannot be matched with the parent's. Called under the obfuscation lock.
bool FollowFork()
{
    const uint64_t identity = KemRandomGetProcessIdentity();
    if (identity == g_hmacKeyedIn)
        return true;
    uint8_t key[20];
    bool keyed = KemRandomGetBytes(key, sizeof key);
    if (keyed)
    {
        KemHmacSha1Destruct(&g_hmac);
        keyed = KemHmacSha1Construct(&g_hmac, key, sizeof key) != nullptr;
        g_hmacKeyed = keyed;
    }
    KemMemoryWipe(key, sizeof key);
    if (keyed)
        g_hmacKeyedIn = identity;
    return keyed;
}
} // namespace

KemString* KemLogObfuscate(const KemString* text, KemString* out)
{
    if (!text || !out)
        return nullptr;
    if (g_obfuscationMode.load() != 1)
        return text == out ? out : KemStringAssign(out, text);

    uint8_t digest[20];
    {
        std::lock_guard<std::mutex> guard(g_obfuscationLock);
        if (!g_hmacKeyed || !FollowFork())
            return nullptr;
        bool ok = KemHmacSha1Update(&g_hmac, (const uint8_t*)KemStringGetCStr(text), KemStringGetLength(text)) &&
                  KemHmacSha1Final(&g_hmac, digest, sizeof digest);
        // Back to the keyed start state whatever happened, ready for the next text.
        bool reset = KemHmacSha1Reset(&g_hmac);
        if (!ok || !reset)
            return nullptr;
    }
    static const char kHex[] = "0123456789abcdef";
    char hex[40];
    for (int i = 0; i < 20; ++i)
    {
        hex[2 * i] = kHex[digest[i] >> 4];
        hex[2 * i + 1] = kHex[digest[i] & 15];
    }
    KemStringClear(out);
    if (!KemStringReserve(out, 40) || !KemStringAppendCStrLen(out, hex, 40))
        return nullptr;
    return out;
}

int KemLogGetObfuscationMode()
{
    return g_obfuscationMode.load();
}

void KemLogSetObfuscationMode(int mode)
{
    g_obfuscationMode.store(mode == 1 ? 1 : 0);
}

bool KemLogTestingSetObfuscationKey(const uint8_t* key, size_t length)
{
    std::lock_guard<std::mutex> guard(g_obfuscationLock);
    if (!g_hmacKeyed)
        return false;
    KemHmacSha1Destruct(&g_hmac);
    g_hmacKeyed = KemHmacSha1Construct(&g_hmac, key, (uint32_t)length) != nullptr;
    g_hmacKeyedIn = KemRandomGetProcessIdentity();
    return g_hmacKeyed;
}
