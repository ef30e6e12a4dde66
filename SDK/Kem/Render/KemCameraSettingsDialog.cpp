// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "Render/KemCameraSettingsDialog.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "Os/KemLog.h"
#include "Render/KemDiagnosticWindow.h"
#include "Render/KemUi.h"

namespace
{
int RowY(uint32_t row) { return KemCameraSettingsTop + KemCameraSettingsRowHeight * (int)row; }

bool Inside(int x, int y, int left, int top, int w, int h) { return x >= left && x < left + w && y >= top && y < top + h; }

// A value within the range, on the driver's steps from the minimum.
int32_t OnSteps(const KemVideoCapturerControl& c, int64_t value)
{
    value = std::min<int64_t>(std::max<int64_t>(value, c.minimum), c.maximum);
    const int64_t step = c.step > 0 ? c.step : 1;
    value = c.minimum + (value - c.minimum + step / 2) / step * step;
    return (int32_t)std::min<int64_t>(value, c.maximum);
}

int32_t Nudge(const KemVideoCapturerControl& c)
{
    const int64_t step = c.step > 0 ? c.step : 1;
    const int64_t twentieth = ((int64_t)c.maximum - c.minimum) / 20;
    return (int32_t)std::max<int64_t>(step, twentieth / step * step);
}
} // namespace

int KemCameraSettingsHeight(uint32_t count) { return KemCameraSettingsButtonY(count) + KemCameraSettingsButtonH + 12; }

int KemCameraSettingsButtonY(uint32_t count) { return RowY(count) + 8; }

KemCameraSettingsClick KemCameraSettingsHit(const KemCameraSettingsView* view, int x, int y)
{
    KemCameraSettingsClick click{KemCameraSettingsClickNone, 0, 0};
    if (!view)
        return click;
    const int buttons = KemCameraSettingsButtonY(view->count);
    if (Inside(x, y, KemCameraSettingsDefaultX, buttons, KemCameraSettingsButtonW, KemCameraSettingsButtonH))
        click.kind = KemCameraSettingsClickDefaults;
    else if (Inside(x, y, KemCameraSettingsCloseX, buttons, KemCameraSettingsButtonW, KemCameraSettingsButtonH))
        click.kind = KemCameraSettingsClickClose;
    if (click.kind != KemCameraSettingsClickNone)
        return click;
    for (uint32_t row = 0; row < view->count && row < KEM_VIDEO_CAPTURER_CONTROLS_MAX; ++row)
    {
        const KemVideoCapturerControl& c = view->controls[row];
        const int top = RowY(row);
        if (y < top || y >= top + KemCameraSettingsCellHeight)
            continue;
        int64_t value = c.value;
        if (c.onOff)
        {
            if (!Inside(x, y, KemCameraSettingsDownX, top, KemCameraSettingsBarX + KemCameraSettingsBarW - KemCameraSettingsDownX,
                        KemCameraSettingsCellHeight))
                return click;
            value = c.value ? 0 : 1;
        }
        else if (Inside(x, y, KemCameraSettingsDownX, top, KemCameraSettingsStepW, KemCameraSettingsCellHeight))
            value = (int64_t)c.value - Nudge(c);
        else if (Inside(x, y, KemCameraSettingsUpX, top, KemCameraSettingsStepW, KemCameraSettingsCellHeight))
            value = (int64_t)c.value + Nudge(c);
        else if (Inside(x, y, KemCameraSettingsBarX, top, KemCameraSettingsBarW, KemCameraSettingsCellHeight))
            value = c.minimum + ((int64_t)c.maximum - c.minimum) * (x - KemCameraSettingsBarX) / (KemCameraSettingsBarW - 1);
        else
            return click;
        click.kind = KemCameraSettingsClickSet;
        click.row = row;
        click.value = OnSteps(c, value);
        return click;
    }
    return click;
}

void KemCameraSettingsPaint(const KemCameraSettingsView* view, KemDiagCanvas* canvas)
{
    for (uint32_t row = 0; row < view->count && row < KEM_VIDEO_CAPTURER_CONTROLS_MAX; ++row)
    {
        const KemVideoCapturerControl& c = view->controls[row];
        const int top = RowY(row), h = KemCameraSettingsCellHeight;
        KemDiagText(canvas, KemCameraSettingsNameX, top, KemCameraSettingsNameW, h, c.name, KemDiagAlignLeft);
        if (c.onOff)
        {
            KemDiagCheckBox(canvas, KemCameraSettingsDownX, top, KemCameraSettingsBarX + KemCameraSettingsBarW - KemCameraSettingsDownX,
                            h, "On", c.value != 0);
            continue;
        }
        char text[16];
        snprintf(text, sizeof text, "%d", (int)c.value);
        KemDiagButton(canvas, KemCameraSettingsDownX, top, KemCameraSettingsStepW, h, "-", false);
        KemDiagBar(canvas, KemCameraSettingsBarX, top, KemCameraSettingsBarW, h, (int)std::max(1, c.maximum - c.minimum),
                   (int)(c.value - c.minimum), KemDiagColourGreen);
        KemDiagButton(canvas, KemCameraSettingsUpX, top, KemCameraSettingsStepW, h, "+", false);
        KemDiagSunken(canvas, KemCameraSettingsValueX, top, KemCameraSettingsValueW, h, text, KemDiagAlignRight);
    }
    const int buttons = KemCameraSettingsButtonY(view->count);
    KemDiagButton(canvas, KemCameraSettingsDefaultX, buttons, KemCameraSettingsButtonW, KemCameraSettingsButtonH, "Default",
                  false);
    KemDiagButton(canvas, KemCameraSettingsCloseX, buttons, KemCameraSettingsButtonW, KemCameraSettingsButtonH, "Close",
                  true);
}

// ---------------------------------------------------------------------------------------
// The window

struct KemCameraSettingsWindow
{
    KemDiagnosticWindow window;
    std::string id;
    KemCameraSettingsEnded ended;
    void* context;
    std::mutex viewLock; // the view, written on the window thread, read by GetView
    KemCameraSettingsView view;
};

namespace
{
void Apply(KemCameraSettingsWindow* w, uint32_t row, int32_t value)
{
    KemVideoCapturerControl& c = w->view.controls[row];
    int32_t kept = value;
    if (KemVideoCapturerSetControl(w->id.c_str(), c.id, value, &kept))
    {
        std::lock_guard<std::mutex> hold(w->viewLock);
        c.value = kept;
    }
    else
        KEM_LOG_WARNING(KemUiGetLogCategory(), "Camera setting %s could not be changed to %d", c.name, (int)value);
}

void Paint(void* owner, KemDiagCanvas* canvas)
{
    auto* w = (KemCameraSettingsWindow*)owner;
    std::lock_guard<std::mutex> hold(w->viewLock);
    KemCameraSettingsPaint(&w->view, canvas);
}

bool Click(void* owner, int x, int y, int button, int)
{
    auto* w = (KemCameraSettingsWindow*)owner;
    if (button != 1)
        return false;
    const KemCameraSettingsClick click = KemCameraSettingsHit(&w->view, x, y);
    switch (click.kind)
    {
    case KemCameraSettingsClickSet:
        Apply(w, click.row, click.value);
        break;
    case KemCameraSettingsClickDefaults:
        for (uint32_t row = 0; row < w->view.count; ++row)
            if (w->view.controls[row].value != w->view.controls[row].defaultValue)
                Apply(w, row, w->view.controls[row].defaultValue);
        break;
    case KemCameraSettingsClickClose:
        return true;
    default:
        return false;
    }
    KemDiagnosticWindowInvalidate(&w->window);
    return false;
}

void Ended(void* owner, bool)
{
    auto* w = (KemCameraSettingsWindow*)owner;
    if (w->ended)
        w->ended(w->context);
}

const KemDiagnosticWindowOps kOps = {nullptr, Paint, nullptr, Click, nullptr, Ended};
} // namespace

bool KemCameraSettingsDialogConstruct(KemCameraSettingsDialog* dialog, const char* name, const char* id,
                                      KemCameraSettingsEnded ended, void* context, KemAllocator* allocator)
{
    if (!dialog || !id || !allocator)
        return false;
    dialog->window = nullptr;
    dialog->allocator = allocator;
    KemCameraSettingsView view{};
    view.count = KemVideoCapturerGetControls(id, view.controls, KEM_VIDEO_CAPTURER_CONTROLS_MAX);
    if (view.count == 0)
    {
        KEM_LOG_INFO(KemUiGetLogCategory(), "Camera %s offers no settings", name ? name : id);
        return false;
    }
    const std::string title = std::string(name && name[0] ? name : "Camera") + " Properties";
    auto* w = KemDiagnosticRecordNew<KemCameraSettingsWindow>(allocator, &kOps, title.c_str(), KemCameraSettingsWidth,
                                                              KemCameraSettingsHeight(view.count), false,
                                                              "KemCameraSettingsDialog");
    if (!w)
        return false;
    w->id = id;
    w->ended = ended;
    w->context = context;
    w->view = view;
    dialog->window = w;
    return true;
}

void KemCameraSettingsDialogDestruct(KemCameraSettingsDialog* dialog)
{
    if (!dialog || !dialog->window)
        return;
    KemDiagnosticRecordDelete(dialog->window, dialog->allocator);
    dialog->window = nullptr;
}

bool KemCameraSettingsDialogShow(KemCameraSettingsDialog* dialog)
{
    if (!dialog || !dialog->window)
        return false;
    if (KemDiagnosticWindowShow(&dialog->window->window))
        return true;
    KEM_LOG_ERROR(KemUiGetLogCategory(), "The camera settings window cannot be started");
    return false;
}

void KemCameraSettingsDialogClose(KemCameraSettingsDialog* dialog)
{
    if (dialog && dialog->window)
        KemDiagnosticWindowClose(&dialog->window->window, false);
}

bool KemCameraSettingsDialogIsOpen(KemCameraSettingsDialog* dialog)
{
    return dialog && dialog->window && KemDiagnosticWindowIsOpen(&dialog->window->window);
}

uint32_t KemCameraSettingsDialogGetWindowId(KemCameraSettingsDialog* dialog)
{
    return dialog && dialog->window ? KemDiagnosticWindowGetId(&dialog->window->window) : 0;
}

void KemCameraSettingsDialogGetView(KemCameraSettingsDialog* dialog, KemCameraSettingsView* view)
{
    if (!dialog || !dialog->window || !view)
        return;
    std::lock_guard<std::mutex> hold(dialog->window->viewLock);
    *view = dialog->window->view;
}
