// KemLog: the categorised log of the library. A module registers its categories once at
// start-up and then logs with a level, a category, the source position and a printf
// format. Records go to the listeners that want the (level, category) pair.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "Os/KemOsTypes.h"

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

// Counted start and stop of the log core.
bool KemLogInitialize();
void KemLogUninitialize();

// Registers a category (name and description must live as long as the process) and
// returns its index; an already registered name returns its index; -1 when full.
int KemLogRegisterCategory(const char* name, const char* description);
const char* KemLogGetCategoryName(int category);
const char* KemLogGetCategoryDescription(int category);
int KemLogGetCategoryCount();
int KemLogGetCategoryByName(const char* name);
int KemLogCheckCategory(int category);

const char* KemLogLevelGetName(int level);
int KemLogLevelFromName(const char* name);
int KemLogLevelClamp(int level);

// The calls used everywhere: formats only when some listener wants the pair.
void KemLog(int level, int category, const char* file, int line, const char* function, const char* format, ...)
    __attribute__((format(printf, 6, 7)));
void KemLogV(int level, int category, const char* file, int line, const char* function, const char* format,
             va_list args);
// Delivers a ready text.
void KemLogString(int level, int category, const char* file, int line, const char* function, const char* message);
// True when some listener wants the pair.
bool KemLogIsEnabled(int level, int category);

#define KEM_LOG(level, category, ...) KemLog((level), (category), __FILE__, __LINE__, __func__, __VA_ARGS__)
#define KEM_LOG_FATAL(category, ...) KEM_LOG(KemLogLevelFatal, category, __VA_ARGS__)
#define KEM_LOG_ERROR(category, ...) KEM_LOG(KemLogLevelError, category, __VA_ARGS__)
#define KEM_LOG_WARNING(category, ...) KEM_LOG(KemLogLevelWarning, category, __VA_ARGS__)
#define KEM_LOG_INFO(category, ...) KEM_LOG(KemLogLevelInfo, category, __VA_ARGS__)
#define KEM_LOG_DEBUG(category, ...) KEM_LOG(KemLogLevelDebug, category, __VA_ARGS__)
