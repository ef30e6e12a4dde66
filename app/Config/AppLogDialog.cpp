// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "app/Config/AppLogDialog.h"

#include <mutex>

#include "Os/KemLog.h"
#include "Render/KemLogDialog.h"
#include "app/Config/AppLog.h"
#include "app/Config/AppLogSettings.h"

namespace
{
std::mutex g_lock;
KemLogDialog g_dialog;
bool g_constructed = false;
KemAllocator* g_allocator = nullptr;

void Show(void*, KemLogListener* listener)
{
    std::lock_guard<std::mutex> guard(g_lock);
    if (!g_constructed)
    {
        if (!KemLogDialogConstruct(&g_dialog, "Logging", listener, g_allocator))
        {
            KEM_LOG_ERROR(AppLogCategory(), "KemLogDialogConstruct() returned error!");
            return;
        }
        g_constructed = true;
    }
    KemLogDialogShow(&g_dialog);
}
} // namespace

void AppLogDialogInstall(KemAllocator* allocator)
{
    {
        std::lock_guard<std::mutex> guard(g_lock);
        g_allocator = allocator;
    }
    AppLogSettingsSetDialogHook(Show, nullptr);
}

void AppLogDialogUninstall()
{
    AppLogSettingsSetDialogHook(nullptr, nullptr);
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_constructed)
        KemLogDialogDestruct(&g_dialog);
    g_constructed = false;
}
