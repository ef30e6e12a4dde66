// AppLogSettings: the client's log listeners, one per process: the file listener
// (AppFileLogListener) and the console listener, each with its own selection of levels
// and categories, and the hook that opens the log-settings window for the file listener.
#pragma once

#include <cstdint>

#include "Os/KemLogListener.h"
#include "app/Config/AppFileLogListener.h"

struct AppLogSettings
{
    KemLogListener console;
    bool hasConsole;
    AppFileLogListener file;
    bool hasFile;
    KemAllocator* allocator;
};

// The selection applied to both listeners when the caller gives none.
#define APP_LOG_DEFAULT_SELECTION                                                                                      \
    "fatal error warning info@App info@AppEmcpClient info@KemApp info@KemH264SvcPace info@AppWebProxy"

// Builds the console listener when wanted and the file listener when a folder is given, and
// adds them to the log core. Null (a console line) when one cannot be built.
AppLogSettings* AppLogSettingsConstruct(AppLogSettings* settings, bool console, const char* folder,
                                        const char* prefix, int32_t maxSize, KemAllocator* allocator);
void AppLogSettingsDestruct(AppLogSettings* settings);
// Applies a selection text to listener 0 (console) or 1 (file); true without effect for a
// listener that does not exist or another number.
bool AppLogSettingsSetLevelsAndCategories(AppLogSettings* settings, uint32_t listener, const char* text);
// The log-settings window's entry, installed by the window's module; null removes it.
typedef void (*AppLogSettingsDialogHook)(void* context, KemLogListener* listener);
void AppLogSettingsSetDialogHook(AppLogSettingsDialogHook hook, void* context);
// Opens the window for listener 1 (file) through the hook; nothing for other listeners,
// without a file listener or without a hook.
void AppLogSettingsShowDialog(AppLogSettings* settings, uint32_t listener);
