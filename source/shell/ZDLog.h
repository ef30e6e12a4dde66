// GUI logging: one record in the program's log, category "AppGui" (ZDLogGui) or "AppGuiUser"
// (ZDLogGuiUser, what the user did). The record's text is the message, a tab and the calling
// thread's object name in square brackets; it is written as it is, never used as a format.
#pragma once

#include <QString>

enum ZDLogLevel
{
    ZD_LOG_FATAL = 0,
    ZD_LOG_ERROR = 1,
    ZD_LOG_WARNING = 2,
    ZD_LOG_INFO = 3,
    ZD_LOG_DEBUG = 4
};

// file, line, function: the call site as the compiler spells it; level: ZDLogLevel.
void ZDLogGui(const char* file, int line, const char* function, int level, const QString& message);
void ZDLogGuiUser(const char* file, int line, const char* function, int level, const QString& message);
// Whether the GUI's log ("AppGui") takes lines of the level: ZD_LOG formats only those.
bool ZDLogGuiOn(int level);
// For log statements switched off in the shipped program: writes nothing.
void ZDLogDiscard(const char* file, int line, const char* function, int level, const QString& message);

// The text a record carries for a message logged on the calling thread ("msg\t[thread]").
QString ZDLogText(const QString& message);

// A message of a level the log does not take is not evaluated (no text is built). The level is
// evaluated twice: pass a plain value.
#define ZD_LOG(level, message)                                                                                         \
    (ZDLogGuiOn(level) ? ZDLogGui(__FILE__, __LINE__, __PRETTY_FUNCTION__, (level), (message)) : (void)0)
#define ZD_LOG_USER(level, message) ZDLogGuiUser(__FILE__, __LINE__, __PRETTY_FUNCTION__, (level), (message))
