// Temporary log core used while the real one is being written: a category registry
// and warnings and worse on standard error. Replaced by KemLog.cpp.
#include "Os/KemLog.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <strings.h>

namespace
{
std::mutex g_lock;
const char* g_names[KEM_LOG_MAX_CATEGORIES];
const char* g_descs[KEM_LOG_MAX_CATEGORIES];
int g_count = 0;
const char* const kLevelNames[] = {"FATAL", "ERROR", "WARNING", "INFO", "DEBUG", "SENT", "RECEIVED", "ENTER", "LEAVE"};
} // namespace

bool KemLogInitialize() { return true; }
void KemLogUninitialize() {}

int KemLogRegisterCategory(const char* name, const char* description)
{
    std::lock_guard<std::mutex> g(g_lock);
    for (int i = 0; i < g_count; ++i)
        if (strcmp(g_names[i], name) == 0)
            return i;
    if (g_count >= KEM_LOG_MAX_CATEGORIES)
        return -1;
    g_names[g_count] = name;
    g_descs[g_count] = description;
    return g_count++;
}
const char* KemLogGetCategoryName(int c) { return (c >= 0 && c < g_count) ? g_names[c] : nullptr; }
const char* KemLogGetCategoryDescription(int c) { return (c >= 0 && c < g_count) ? g_descs[c] : nullptr; }
int KemLogGetCategoryCount() { return g_count; }
int KemLogGetCategoryByName(const char* name)
{
    std::lock_guard<std::mutex> g(g_lock);
    for (int i = 0; i < g_count; ++i)
        if (strcmp(g_names[i], name) == 0)
            return i;
    return -1;
}
int KemLogCheckCategory(int c) { return (c >= 0 && c < g_count) ? c : -1; }
const char* KemLogLevelGetName(int level) { return (level >= 0 && level < 9) ? kLevelNames[level] : nullptr; }
int KemLogLevelFromName(const char* name)
{
    for (int i = 0; i < 9; ++i)
        if (strcasecmp(name, kLevelNames[i]) == 0)
            return i;
    return 9;
}
int KemLogLevelClamp(int level) { return (level >= 0 && level < 9) ? level : 9; }

bool KemLogIsEnabled(int level, int) { return level >= 0 && level <= KemLogLevelWarning; }

void KemLogString(int level, int category, const char*, int, const char* function, const char* message)
{
    if (!KemLogIsEnabled(level, category))
        return;
    const char* cat = KemLogGetCategoryName(category);
    fprintf(stderr, "%-8s|%-15.15s|%s|%s\n", kLevelNames[level], cat ? cat : "KemUnknown", function ? function : "",
            message);
}

void KemLogV(int level, int category, const char* file, int line, const char* function, const char* format,
             va_list args)
{
    if (!KemLogIsEnabled(level, category))
        return;
    char buf[KEM_LOG_MESSAGE_SIZE];
    vsnprintf(buf, sizeof buf, format, args);
    KemLogString(level, category, file, line, function, buf);
}

void KemLog(int level, int category, const char* file, int line, const char* function, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    KemLogV(level, category, file, line, function, format, ap);
    va_end(ap);
}
