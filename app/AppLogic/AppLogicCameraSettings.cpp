// The camera's settings window behind SETUP_CAMERA: one for the whole process, as the flag that
// keeps a second request from opening another.
#include "app/AppLogic/AppLogicCamera.h"

#include <atomic>
#include <mutex>

#include "Os/KemLog.h"
#include "Os/KemString.h"
#include "Render/KemCameraSettingsDialog.h"
#include "ZivraClientRequests.h"
#include "app/AppLogic/AppLogic.h"
#include "app/AppLogic/AppLogicMediaInternal.h"
#include "app/Config/AppLog.h"

#define APP_CAT AppLogCategory()

namespace
{
std::mutex g_lock;                 // the dialog record
KemCameraSettingsDialog g_dialog{}; // its window while one was made, under g_lock
std::atomic<bool> g_open{false};    // from the show until the window ends

void Ended(void*) { g_open.store(false); }

// The previous window's record, once it ended (its thread is joined here).
void ReleaseEnded()
{
    if (g_dialog.window && !g_open.load())
        KemCameraSettingsDialogDestruct(&g_dialog);
}
} // namespace

uint32_t AppLogicCameraShowSettings(AppLogic* logic)
{
    if (!logic)
        return ZIVRA_CLIENT_REQUEST_RESULT_NOT_AVAILABLE;
    const int32_t state = logic->callState.load(std::memory_order_relaxed);
    if (state != APP_STATE_JOINING && state != APP_STATE_JOINED)
    {
        KEM_LOG_INFO(APP_CAT, "SETUP_CAMERA outside a conference: nothing to set up");
        return ZIVRA_CLIENT_REQUEST_RESULT_NOT_AVAILABLE;
    }
    std::string name, id;
    {
        KemMutexGuard hold(&logic->media.frameworkLock);
        AppLogicFramework* f = AppLogicMediaFramework(logic);
        KemVideoCapturer* camera = f && f->capturerBuilt ? KemAppCapturerGetCamera(&f->capturer) : nullptr;
        if (!camera)
        {
            KEM_LOG_INFO(APP_CAT, "SETUP_CAMERA without a camera in use");
            return ZIVRA_CLIENT_REQUEST_RESULT_NOT_AVAILABLE;
        }
        name = KemStringGetCStr(&camera->name);
        id = KemStringGetCStr(&camera->id);
    }
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_open.load())
    {
        KEM_LOG_INFO(APP_CAT, "SETUP_CAMERA: the camera settings are open already");
        return ZIVRA_CLIENT_REQUEST_RESULT_SUCCESS;
    }
    ReleaseEnded();
    if (!KemCameraSettingsDialogConstruct(&g_dialog, name.c_str(), id.c_str(), &Ended, nullptr, KemAllocatorGetDefault()))
    {
        KEM_LOG_INFO(APP_CAT, "SETUP_CAMERA: %s has no settings to show", name.c_str());
        return ZIVRA_CLIENT_REQUEST_RESULT_UNSUPPORTED;
    }
    g_open.store(true);
    if (!KemCameraSettingsDialogShow(&g_dialog))
    {
        g_open.store(false);
        KemCameraSettingsDialogDestruct(&g_dialog);
        return ZIVRA_CLIENT_REQUEST_RESULT_NOT_AVAILABLE;
    }
    KEM_LOG_INFO(APP_CAT, "SETUP_CAMERA: settings of %s shown", name.c_str());
    return ZIVRA_CLIENT_REQUEST_RESULT_SUCCESS;
}

void AppLogicCameraCloseSettings()
{
    std::lock_guard<std::mutex> hold(g_lock);
    if (!g_dialog.window)
        return;
    KemCameraSettingsDialogDestruct(&g_dialog); // closes the window and joins its thread
    g_open.store(false);
}

bool AppLogicCameraSettingsOpen() { return g_open.load(); }
