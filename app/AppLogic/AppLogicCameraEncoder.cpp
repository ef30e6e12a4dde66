// AppLogic encoder set-up: threads, layers and the fifth configuration word.
#include "app/AppLogic/AppLogicCameraEncoder.h"

#include <thread>

#include "Os/KemCpuInfo.h"
#include "Os/KemLog.h"
#include "app/AppLogic/AppLogicDevices.h"
#include "app/Config/AppLog.h"

// Reads a newly configured encoder's settings back, changes a few and applies them again.
// EncoderCallback gathers the facts about the machine and EncoderCallbackWith does the work from
// those inputs alone. Once the encoder accepts the settings and is not a window share,
// AppLogicSendEventVideoEncoderCreated queues the event. The encoder pointer kept in the devices
// is borrowed: clearing it destroys nothing.
#define APP_CAT AppLogCategory()

namespace
{
// Bounds both layer arrays below; an encoder with more layers would need a larger value.
const uint32_t kListEntries = 8;
} // namespace

bool AppLogicSendEventVideoEncoderCreated(AppLogic* logic)
{
    // The capturer's thread posts inside the client's entry gate (only in state 3).
    if (!AppLogicEnter())
        return false;
    const bool posted = OnEvent(EVENT_SOURCE_INTERNAL, APP_INTERNALEVENT_VIDEO_ENCODER_CREATED, nullptr, 0, logic);
    // Every successful enter needs this leave, so it comes before the result is looked at.
    AppLogicLeave();
    if (!posted)
        KEM_LOG_ERROR(APP_CAT, "OnEvent() returned error!");
    return posted;
}

KemH264SvcEncoderPlugIn* AppLogicGetCameraEncoder(AppLogic* logic)
{
    return logic && logic->devices ? static_cast<KemH264SvcEncoderPlugIn*>(logic->devices->cameraEncoder.load())
                                   : nullptr;
}

void AppLogicClearCameraEncoder(AppLogic* logic)
{
    if (logic && logic->devices)
        logic->devices->cameraEncoder = nullptr;
}

void EncoderCallbackWith(AppLogic* logic, KemH264SvcEncoderPlugIn* encoder, bool isWindowShare,
                         const AppLogicEncoderInputs* in)
{
    if (!logic || !encoder || !in)
        return;
    if (in->roomSystem)
    {
        KEM_LOG_INFO(APP_CAT, "isWindowShare %d", isWindowShare ? 1 : 0);
        if (!isWindowShare)
        {
            if (logic->devices)
                logic->devices->cameraEncoder = encoder;
            // More than 4 cores, or 4 with hyper-threading, give 5 threads; 4 without it, fewer,
            // or an unknown count of 0 give 2.
            const uint32_t threads = in->usableCores > 4 || (in->usableCores == 4 && in->hyperThreading) ? 5 : 2;
            KemH264EncCfg current;
            KemH264EncoderGetEncCfg(&encoder->encoder, &current);
            if (current.maxNumThreads != threads)
            {
                KemH264SvcEncoderPlugInSetNumThreads(encoder, threads);
                KEM_LOG_INFO(APP_CAT, "Encode threads: %u -> %u", current.maxNumThreads, threads);
            }
        }
    }
    KemH264EncCfg cfg;
    if (!KemH264EncCfgConstructDefault(&cfg))
    {
        KEM_LOG_ERROR(APP_CAT, "KemH264EncCfgConstructDefault() returned error");
        return;
    }
    // The encoder's layer count, read through a full list.
    KemH264EncSLyrCfg probe[kListEntries];
    // One longer than the layers and zeroed, so a null follows the last entry; no count is passed
    // with the list.
    KemH264EncSLyrCfg* probeList[kListEntries + 1] = {};
    for (uint32_t i = 0; i < kListEntries; ++i)
    {
        KemH264EncSLyrCfgConstructDefault(&probe[i]);
        probeList[i] = &probe[i];
    }
    uint32_t count = KemH264EncoderGetSLyrCfgs(&encoder->encoder, probeList);
    // With 3 layers, a desktop goes on with 2 and a room system keeps 3.
    if (!in->roomSystem && count > 2)
        count = 2;
    KemH264EncSLyrCfg layers[kListEntries];
    KemH264EncSLyrCfg* list[kListEntries + 1] = {};
    for (uint32_t i = 0; i < count; ++i)
    {
        if (!KemH264EncSLyrCfgConstructDefault(&layers[i]))
        {
            KEM_LOG_ERROR(APP_CAT, "KemH264EncSLyrCfgConstructDefault() returned error");
            // Only the layers before the failed one were constructed, so only those are
            // destructed, then the configuration and all probes.
            for (uint32_t j = 0; j < i; ++j)
                KemH264EncSLyrCfgDestruct(&layers[j]);
            KemH264EncCfgDestruct(&cfg);
            for (uint32_t j = 0; j < kListEntries; ++j)
                KemH264EncSLyrCfgDestruct(&probe[j]);
            return;
        }
        list[i] = &layers[i];
    }
    // Read after the thread change, so the copy applied below does not bring back an older thread
    // count. The second list has just count entries, which limits both this read and the set-up.
    KemH264EncoderGetEncCfg(&encoder->encoder, &cfg);
    KemH264EncoderGetSLyrCfgs(&encoder->encoder, list);
    // The word after thread count, width, height and the sharing byte.
    cfg.constrainedIntraPredMode = 1;
    if (!KemH264SvcEncoderPlugInSetParams(encoder, &cfg, list))
        KEM_LOG_ERROR(APP_CAT, "KemH264SvcEncoderPlugInSetParams() returned error");
    else
    {
        KEM_LOG_DEBUG(APP_CAT, "Set encodeer succeeded");
        // Reached only when the encoder took the parameters, so a failed set-up posts nothing.
        if (!isWindowShare)
            AppLogicSendEventVideoEncoderCreated(logic);
    }
    for (uint32_t i = 0; i < count; ++i)
        KemH264EncSLyrCfgDestruct(&layers[i]);
    for (uint32_t j = 0; j < kListEntries; ++j)
        KemH264EncSLyrCfgDestruct(&probe[j]);
    KemH264EncCfgDestruct(&cfg);
}

void EncoderCallback(void* userData, KemH264SvcEncoderPlugIn* encoder, bool isWindowShare)
{
    AppLogic* logic = static_cast<AppLogic*>(userData);
    if (!logic)
        return;
    // hardware_concurrency counts logical processors and may return 0 when it cannot tell.
    AppLogicEncoderInputs in{logic->roomSystem, std::thread::hardware_concurrency(), KemCpuHasHyperThreading()};
    EncoderCallbackWith(logic, encoder, isWindowShare, &in);
}
