#include "app/Config/AppLogSettings.h"

#include <mutex>

#include "Os/KemLog.h"
#include "app/Config/AppLog.h"

namespace
{

std::mutex g_hookLock;
AppLogSettingsDialogHook g_hook = nullptr;
void* g_hookContext = nullptr;

void PrintToConsole(void*, const char* text)
{
    AppLogWriteConsole("%s", text);
}

void ConsoleWrite(KemLogListener* listener, const KemLogRecord* record)
{
    AppLogFormatLine(record, listener->header != 0, true, &PrintToConsole, nullptr);
}

} // namespace

AppLogSettings* AppLogSettingsConstruct(AppLogSettings* settings, bool console, const char* folder,
                                        const char* prefix, int32_t maxSize, KemAllocator* allocator)
{
    settings->hasConsole = false;
    settings->hasFile = false;
    settings->allocator = allocator;
    if (console)
    {
        if (!KemLogListenerConstruct(&settings->console, &ConsoleWrite, settings, allocator))
        {
            AppLogWriteConsole("AppLogSettingsConstruct(): AppConsoleLogListenerConstruct() returned error!\n");
            return nullptr;
        }
        settings->hasConsole = true;
    }
    if (folder)
    {
        if (!AppFileLogListenerConstruct(&settings->file, folder, prefix, maxSize, allocator))
        {
            AppLogWriteConsole("AppLogSettingsConstruct(): AppFileLogListenerConstruct() returned error!\n");
            if (settings->hasConsole)
                KemLogListenerDestruct(&settings->console);
            settings->hasConsole = false;
            return nullptr;
        }
        settings->hasFile = true;
    }
    if (settings->hasConsole)
        KemLogAddListener(&settings->console);
    if (settings->hasFile)
        KemLogAddListener(&settings->file.file.base);
    return settings;
}

void AppLogSettingsDestruct(AppLogSettings* settings)
{
    if (settings->hasFile)
    {
        KemLogRemoveListener(&settings->file.file.base);
        AppFileLogListenerDestruct(&settings->file);
        settings->hasFile = false;
    }
    if (settings->hasConsole)
    {
        KemLogRemoveListener(&settings->console);
        KemLogListenerDestruct(&settings->console);
        settings->hasConsole = false;
    }
}

bool AppLogSettingsSetLevelsAndCategories(AppLogSettings* settings, uint32_t listener, const char* text)
{
    if (listener == 0 && settings->hasConsole)
        return KemLogListenerApplyConfig(&settings->console, text, false);
    if (listener == 1 && settings->hasFile)
        return KemLogListenerApplyConfig(&settings->file.file.base, text, false);
    return true;
}

void AppLogSettingsSetDialogHook(AppLogSettingsDialogHook hook, void* context)
{
    std::lock_guard<std::mutex> guard(g_hookLock);
    g_hook = hook;
    g_hookContext = context;
}

void AppLogSettingsShowDialog(AppLogSettings* settings, uint32_t listener)
{
    if (listener != 1 || !settings->hasFile)
        return;
    std::lock_guard<std::mutex> guard(g_hookLock);
    if (g_hook)
        g_hook(g_hookContext, &settings->file.file.base);
}
