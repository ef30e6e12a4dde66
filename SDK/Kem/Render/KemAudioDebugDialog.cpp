#include "Render/KemAudioDebugDialog.h"

#include <cstring>
#include <new>

#include "Os/KemLog.h"
#include "Os/KemString.h"
#include "Render/KemDiagnosticWindow.h"
#include "Render/KemUi.h"

namespace
{
const int64_t kMs = 1000000;
const int64_t kRedMargin = 5; // ms
} // namespace

void KemAudioDebugClearRow(KemAudioDebugRow* row)
{
    std::memset(row, 0, sizeof(*row));
    row->barRange = 1;
    row->barPosition = 0;
    row->barColour = KemDiagColourGreen;
}

void KemAudioDebugViewClear(KemAudioDebugView* view)
{
    view->playbackClock[0] = 0;
    view->captureClock[0] = 0;
    for (KemAudioDebugRow& row : view->rows)
        KemAudioDebugClearRow(&row);
}

uint32_t KemAudioDebugBarColour(int64_t levelMs, int64_t lowMs, int64_t highMs, int64_t maximumMs)
{
    if (levelMs > maximumMs - kRedMargin)
        return KemDiagColourRed;
    if (levelMs > highMs)
        return KemDiagColourYellow;
    if (levelMs < kRedMargin)
        return KemDiagColourRed;
    if (levelMs < lowMs)
        return KemDiagColourYellow;
    return KemDiagColourGreen;
}

void KemAudioDebugFillRow(KemAudioDebugRow* row, const KemAudioBufferStats* stats)
{
    int64_t level = stats->buf / kMs, low = stats->low / kMs, high = stats->high / kMs, maximum = stats->max / kMs;
    KemCStrLCopy(row->name, KemStringGetCStr(&stats->name), sizeof(row->name));
    KemSnprintf(row->level, sizeof(row->level), "%lld", (long long)level);
    KemSnprintf(row->overrun, sizeof(row->overrun), "%lld", (long long)(stats->over / kMs));
    KemSnprintf(row->underrun, sizeof(row->underrun), "%lld", (long long)(stats->under / kMs));
    KemSnprintf(row->low, sizeof(row->low), "%lld", (long long)low);
    KemSnprintf(row->high, sizeof(row->high), "%lld", (long long)high);
    KemSnprintf(row->maximum, sizeof(row->maximum), "%lld", (long long)maximum);
    row->barRange = (int)(maximum > 0 ? maximum : 0);
    row->barPosition = (int)level;
    row->barColour = KemAudioDebugBarColour(level, low, high, maximum);
}

void KemAudioDebugFillRows(KemAudioDebugView* view, const KemVector_KemAudioBufferStats* stats, uint32_t rowCount)
{
    uint32_t count = KemVector_KemAudioBufferStatsSize(stats);
    uint32_t rows = rowCount < KEM_AUDIO_DEBUG_ROWS ? rowCount : KEM_AUDIO_DEBUG_ROWS;
    for (uint32_t r = 0; r < rows; r++)
    {
        if (r < count)
            KemAudioDebugFillRow(&view->rows[r], &stats->begin[r]);
        else
            KemAudioDebugClearRow(&view->rows[r]);
    }
}

void KemAudioDebugDialogRefresh(KemAudioDebugDialog* dialog, KemAudioDebugView* view)
{
    KemMutexLock(&dialog->lock);
    if (dialog->captureDevice)
        KemSnprintf(view->captureClock, sizeof(view->captureClock), "%u",
                    KemAudioCapturerGetMeasuredRate(dialog->captureDevice));
    else
        view->captureClock[0] = 0;
    if (!dialog->playbackDevice)
    {
        view->playbackClock[0] = 0;
        KemMutexUnlock(&dialog->lock);
        return;
    }
    if (!KemAudioPlaybackDeviceGetBufferStats(dialog->playbackDevice, &dialog->stats))
        KEM_LOG_WARNING(KemUiGetLogCategory(), "Not every stream's statistics could be copied");
    KemSnprintf(view->playbackClock, sizeof(view->playbackClock), "%u",
                KemAudioPlaybackDeviceGetMeasuredRate(dialog->playbackDevice));
    KemMutexUnlock(&dialog->lock);
    KemAudioDebugFillRows(view, &dialog->stats, dialog->rowCount);
    KemVector_KemAudioBufferStatsClear(&dialog->stats);
}

// ---------------------------------------------------------------------------------------
// The window

struct KemAudioDebugWindow
{
    KemDiagnosticWindow window;
    KemAudioDebugDialog* dialog;
    KemAudioDebugView view; // window thread only
};

namespace
{
void Created(void* owner) { KemAudioDebugViewClear(&((KemAudioDebugWindow*)owner)->view); }

void Tick(void* owner)
{
    KemAudioDebugWindow* w = (KemAudioDebugWindow*)owner;
    KemAudioDebugDialogRefresh(w->dialog, &w->view);
}

void Paint(void* owner, KemDiagCanvas* c)
{
    const KemAudioDebugView& v = ((KemAudioDebugWindow*)owner)->view;
    KemDiagText(c, 5, 10, 80, 18, "Playback Clock:", KemDiagAlignLeft);
    KemDiagSunken(c, 95, 10, 40, 18, v.playbackClock, KemDiagAlignLeft);
    KemDiagText(c, 145, 10, 80, 18, "Capturer Clock:", KemDiagAlignLeft);
    KemDiagSunken(c, 235, 10, 40, 18, v.captureClock, KemDiagAlignLeft);
    for (int r = 0; r < KEM_AUDIO_DEBUG_ROWS; r++)
    {
        const KemAudioDebugRow& row = v.rows[r];
        int y = 40 * r;
        KemDiagSunken(c, 5, y + 35, 75, 18, row.name, KemDiagAlignLeft);
        KemDiagBar(c, 90, y + 35, 180, 18, row.barRange, row.barPosition, row.barColour);
        KemDiagSunken(c, 280, y + 35, 30, 18, row.level, KemDiagAlignLeft);
        KemDiagText(c, 315, y + 35, 20, 18, "ms", KemDiagAlignLeft);
        KemDiagText(c, 340, y + 20, 50, 18, "Overrun:", KemDiagAlignRight);
        KemDiagText(c, 340, y + 40, 50, 18, "Underrun:", KemDiagAlignRight);
        KemDiagSunken(c, 400, y + 20, 50, 18, row.overrun, KemDiagAlignRight);
        KemDiagText(c, 450, y + 20, 20, 18, "ms", KemDiagAlignLeft);
        KemDiagSunken(c, 400, y + 40, 50, 18, row.underrun, KemDiagAlignRight);
        KemDiagText(c, 450, y + 40, 20, 18, "ms", KemDiagAlignLeft);
        KemDiagText(c, 87, y + 54, 8, 12, "0", KemDiagAlignLeft);
        KemDiagText(c, 130, y + 54, 25, 12, row.low, KemDiagAlignLeft);
        KemDiagText(c, 210, y + 54, 25, 12, row.high, KemDiagAlignLeft);
        KemDiagText(c, 260, y + 54, 25, 12, row.maximum, KemDiagAlignLeft);
    }
}

const KemDiagnosticWindowOps kOps = {Created, Paint, Tick, nullptr, nullptr, nullptr};
} // namespace

KemAudioDebugDialog* KemAudioDebugDialogConstruct(KemAudioDebugDialog* dialog, KemAudioPlaybackDevice* playbackDevice,
                                                  KemAudioCapturer* captureDevice, KemAllocator* allocator)
{
    KemAudioDebugWindow* w = KemDiagnosticRecordNew<KemAudioDebugWindow>(
        allocator, &kOps, "Audio Debug", KemDiagDluX(320), KemDiagDluY(145), true, "KemAudioDebugDialog");
    if (!w)
        return nullptr;
    w->dialog = dialog;
    KemAudioDebugViewClear(&w->view);
    dialog->playbackDevice = playbackDevice;
    dialog->captureDevice = captureDevice;
    dialog->rowCount = KEM_AUDIO_DEBUG_ROWS;
    KemMutexConstruct(&dialog->lock);
    dialog->allocator = allocator;
    KemVector_KemAudioBufferStatsConstructDefault(&dialog->stats, allocator);
    dialog->window = w;
    return dialog;
}

void KemAudioDebugDialogDestruct(KemAudioDebugDialog* dialog)
{
    KemDiagnosticRecordDelete(dialog->window, dialog->allocator);
    dialog->window = nullptr;
    KemMutexDestruct(&dialog->lock);
    KemVector_KemAudioBufferStatsDestruct(&dialog->stats);
}

void KemAudioDebugDialogSetPlaybackDevice(KemAudioDebugDialog* dialog, KemAudioPlaybackDevice* device)
{
    KemMutexLock(&dialog->lock);
    dialog->playbackDevice = device;
    KemMutexUnlock(&dialog->lock);
}

void KemAudioDebugDialogSetCaptureDevice(KemAudioDebugDialog* dialog, KemAudioCapturer* device)
{
    KemMutexLock(&dialog->lock);
    dialog->captureDevice = device;
    KemMutexUnlock(&dialog->lock);
}

void KemAudioDebugDialogShow(KemAudioDebugDialog* dialog)
{
    if (!KemDiagnosticWindowShow(&dialog->window->window))
        KEM_LOG_ERROR(KemUiGetLogCategory(), "The audio debug window cannot be started");
}

void KemAudioDebugDialogClose(KemAudioDebugDialog* dialog) { KemDiagnosticWindowClose(&dialog->window->window, false); }

uint32_t KemAudioDebugDialogGetWindowId(KemAudioDebugDialog* dialog)
{
    return KemDiagnosticWindowGetId(&dialog->window->window);
}

bool KemAudioDebugDialogIsOpen(KemAudioDebugDialog* dialog) { return KemDiagnosticWindowIsOpen(&dialog->window->window); }
