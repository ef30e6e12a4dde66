// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "Render/KemLogDialog.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "Os/KemLog.h"
#include "Render/KemDiagnosticWindow.h"
#include "Render/KemUi.h"

namespace
{
const char* const kLevelTitles[KEM_LOG_DIALOG_LEVELS] = {"Fatal", "Error", "Warning", "Info", "Debug",
                                                          "Sent",  "Received", "Enter", "Leave"};

uint8_t Flip(uint8_t image) { return image == KemLogDialogImageOn ? KemLogDialogImageOff : KemLogDialogImageOn; }
} // namespace

bool KemLogDialogListFill(KemLogDialogList* list, KemLogListener* filter, KemAllocator* allocator)
{
    *list = KemLogDialogList();
    list->allocator = allocator;
    std::fill(list->header, list->header + KEM_LOG_DIALOG_LEVELS, KemLogDialogImageOff);
    list->verbose = filter->header != 0;
    int categories = KemLogGetNumCategories();
    uint32_t registered = 0;
    for (int i = 0; i < categories; i++)
        registered += KemLogCheckCategory(i) >= 0 ? 1 : 0;
    if (!registered)
        return true;
    list->rows = (KemLogDialogRow*)allocator->allocate(allocator, registered * sizeof(KemLogDialogRow));
    if (!list->rows)
        return false;
    for (int i = 0; i < categories && list->count < registered; i++)
        if (KemLogCheckCategory(i) >= 0)
        {
            KemLogDialogRow& row = list->rows[list->count++];
            row.category = i;
            row.toggle = false;
            std::fill(row.cells, row.cells + KEM_LOG_DIALOG_LEVELS, KemLogDialogImageUnset);
        }
    std::sort(list->rows, list->rows + list->count, [](const KemLogDialogRow& a, const KemLogDialogRow& b) {
        const char* x = KemLogGetCategoryName(a.category);
        const char* y = KemLogGetCategoryName(b.category);
        return std::strcmp(x ? x : "", y ? y : "") < 0;
    });
    for (uint32_t r = 0; r < list->count; r++)
        for (int level = 0; level < KEM_LOG_DIALOG_LEVELS; level++)
            list->rows[r].cells[level] = KemLogListenerIsEnabled(filter, level, list->rows[r].category)
                                             ? KemLogDialogImageOn
                                             : KemLogDialogImageOff;
    return true;
}

void KemLogDialogListFree(KemLogDialogList* list)
{
    if (list->rows)
        list->allocator->deallocate(list->allocator, list->rows, list->count * sizeof(KemLogDialogRow));
    list->rows = nullptr;
    list->count = 0;
}

void KemLogDialogListClick(KemLogDialogList* list, uint32_t row, uint32_t column)
{
    if (row >= list->count || column > KEM_LOG_DIALOG_LEVELS)
        return;
    KemLogDialogRow& r = list->rows[row];
    if (column == 0)
    {
        std::fill(r.cells, r.cells + KEM_LOG_DIALOG_LEVELS, r.toggle ? KemLogDialogImageOff : KemLogDialogImageOn);
        r.toggle = !r.toggle;
    }
    else
        r.cells[column - 1] = Flip(r.cells[column - 1]);
}

void KemLogDialogListClickHeader(KemLogDialogList* list, uint32_t column)
{
    if (column < 1 || column > KEM_LOG_DIALOG_LEVELS)
        return;
    uint8_t image = list->header[column - 1] = Flip(list->header[column - 1]);
    for (uint32_t r = 0; r < list->count; r++)
        list->rows[r].cells[column - 1] = image;
}

void KemLogDialogListApply(const KemLogDialogList* list, KemLogListener* filter)
{
    for (uint32_t r = 0; r < list->count; r++)
        for (int level = 0; level < KEM_LOG_DIALOG_LEVELS; level++)
        {
            uint8_t image = list->rows[r].cells[level];
            if (image == KemLogDialogImageOn || image == KemLogDialogImageOff)
                KemLogListenerSetCategoryAtLevel(filter, level, list->rows[r].category, image == KemLogDialogImageOn);
        }
}

void KemLogDialogSetVerbose(KemLogDialogList* list, KemLogListener* filter, bool on)
{
    list->verbose = on;
    filter->header = on ? 1 : 0;
}

void KemLogDialogCaption(const char* title, char out[KEM_LOG_DIALOG_CAPTION + 1])
{
    size_t length = std::min(std::strlen(title ? title : ""), (size_t)KEM_LOG_DIALOG_CAPTION);
    std::memcpy(out, title ? title : "", length);
    std::memset(out + length, ' ', KEM_LOG_DIALOG_CAPTION - length);
    out[KEM_LOG_DIALOG_CAPTION] = 0;
}

// ---------------------------------------------------------------------------------------
// The window

struct KemLogDialogWindow
{
    KemDiagnosticWindow window;
    KemLogDialog* dialog;
    KemLogDialogList list;
    KemDiagListScroll scroll;
};

namespace
{
KemDiagListColumn Column(int index)
{
    if (index == 0)
        return {"Category", KemLogDialogCategoryWidth, KemDiagAlignLeft, 0};
    return {kLevelTitles[index - 1], KemLogDialogLevelWidth, KemDiagAlignCentre, 0};
}

void Columns(const KemLogDialogWindow* w, KemDiagListColumn* columns)
{
    for (int i = 0; i <= KEM_LOG_DIALOG_LEVELS; i++)
    {
        columns[i] = Column(i);
        if (i)
            columns[i].image = w->list.header[i - 1];
    }
}

KemDiagListCell Cell(void* context, int row, int column)
{
    KemLogDialogWindow* w = (KemLogDialogWindow*)context;
    const KemLogDialogRow& r = w->list.rows[row];
    if (column == 0)
        return {KemLogGetCategoryName(r.category), 0};
    return {nullptr, r.cells[column - 1]};
}

void Created(void* owner)
{
    KemLogDialogWindow* w = (KemLogDialogWindow*)owner;
    w->scroll = {0, 0};
    if (!KemLogDialogListFill(&w->list, w->dialog->filter, w->dialog->allocator))
        KEM_LOG_ERROR(KemUiGetLogCategory(), "The log categories cannot be listed");
}

void Paint(void* owner, KemDiagCanvas* c)
{
    KemLogDialogWindow* w = (KemLogDialogWindow*)owner;
    KemDiagCheckBox(c, KemLogDialogCheckX, KemLogDialogCheckY, KemLogDialogCheckW, KemLogDialogCheckH, "Verbose ",
                    w->list.verbose);
    KemDiagGroupBox(c, KemDiagDluX(7), KemDiagDluY(32), KemDiagDluX(523), KemDiagDluY(156), "Categories");
    KemDiagListColumn columns[1 + KEM_LOG_DIALOG_LEVELS];
    Columns(w, columns);
    KemDiagList(c, KemLogDialogListX, KemLogDialogListY, KemLogDialogListW, KemLogDialogListH, columns,
                1 + KEM_LOG_DIALOG_LEVELS, (int)w->list.count, w->scroll, Cell, w);
    KemDiagButton(c, KemLogDialogOkX, KemLogDialogButtonY, KemLogDialogButtonW, KemLogDialogButtonH, "OK", true);
    KemDiagButton(c, KemLogDialogApplyX, KemLogDialogButtonY, KemLogDialogButtonW, KemLogDialogButtonH, "Apply ", false);
    KemDiagButton(c, KemLogDialogCancelX, KemLogDialogButtonY, KemLogDialogButtonW, KemLogDialogButtonH, "Cancel",
                  false);
}

bool Inside(int x, int y, int left, int top, int width, int height)
{
    return x >= left && x < left + width && y >= top && y < top + height;
}

bool Click(void* owner, int x, int y, int button, int)
{
    KemLogDialogWindow* w = (KemLogDialogWindow*)owner;
    KemLogDialog* d = w->dialog;
    if (Inside(x, y, KemLogDialogListX, KemLogDialogListY, KemLogDialogListW, KemLogDialogListH))
    {
        KemDiagListColumn columns[1 + KEM_LOG_DIALOG_LEVELS];
        Columns(w, columns);
        if (KemDiagListWheel(&w->scroll, button, columns, 1 + KEM_LOG_DIALOG_LEVELS, (int)w->list.count,
                             KemLogDialogListW, KemLogDialogListH) ||
            button != 1)
            return false;
        int column = KemDiagListColumnAt(columns, 1 + KEM_LOG_DIALOG_LEVELS, w->scroll, x - KemLogDialogListX - 1);
        int row = KemDiagListRowAt(w->scroll, y - KemLogDialogListY - 1);
        if (column < 0)
            return false;
        if (row < 0)
            KemLogDialogListClickHeader(&w->list, (uint32_t)column);
        else
            KemLogDialogListClick(&w->list, (uint32_t)row, (uint32_t)column);
        return false;
    }
    if (button != 1)
        return false;
    if (Inside(x, y, KemLogDialogCheckX, KemLogDialogCheckY, KemLogDialogCheckW, KemLogDialogCheckH))
        KemLogDialogSetVerbose(&w->list, d->filter, !w->list.verbose);
    else if (Inside(x, y, KemLogDialogApplyX, KemLogDialogButtonY, KemLogDialogButtonW, KemLogDialogButtonH))
        KemLogDialogListApply(&w->list, d->filter);
    else if (Inside(x, y, KemLogDialogOkX, KemLogDialogButtonY, KemLogDialogButtonW, KemLogDialogButtonH))
    {
        KemLogDialogListApply(&w->list, d->filter);
        return true;
    }
    else if (Inside(x, y, KemLogDialogCancelX, KemLogDialogButtonY, KemLogDialogButtonW, KemLogDialogButtonH))
        return true;
    return false;
}

// Every way the window ends frees the rows; the stored handle is cleared by the window
// itself, so a later Show opens it again whichever way it ended.
void Ended(void* owner, bool)
{
    KemLogDialogWindow* w = (KemLogDialogWindow*)owner;
    KemLogDialogListFree(&w->list);
}

const KemDiagnosticWindowOps kOps = {Created, Paint, nullptr, Click, nullptr, Ended};
} // namespace

KemLogDialog* KemLogDialogConstruct(KemLogDialog* dialog, const char* title, KemLogListener* filter,
                                    KemAllocator* allocator)
{
    if (!KemStringConstructCStr(&dialog->title, title ? title : "", allocator))
        return nullptr;
    char caption[KEM_LOG_DIALOG_CAPTION + 1];
    KemLogDialogCaption(KemStringGetCStr(&dialog->title), caption);
    KemLogDialogWindow* w = KemDiagnosticRecordNew<KemLogDialogWindow>(
        allocator, &kOps, caption, KemLogDialogWidth, KemLogDialogHeight, false, "KemLogDialog");
    if (!w)
    {
        KemStringDestruct(&dialog->title);
        return nullptr;
    }
    w->dialog = dialog;
    w->list = KemLogDialogList();
    dialog->filter = filter;
    dialog->window = w;
    dialog->allocator = allocator;
    return dialog;
}

void KemLogDialogShow(KemLogDialog* dialog)
{
    if (!KemDiagnosticWindowShow(&dialog->window->window))
        KEM_LOG_ERROR(KemUiGetLogCategory(), "The log settings window cannot be started");
}

void KemLogDialogDestruct(KemLogDialog* dialog)
{
    KemStringDestruct(&dialog->title);
    // The window's end frees its rows.
    KemDiagnosticRecordDelete(dialog->window, dialog->allocator);
    dialog->window = nullptr;
}

uint32_t KemLogDialogGetWindowId(KemLogDialog* dialog) { return KemDiagnosticWindowGetId(&dialog->window->window); }

bool KemLogDialogIsOpen(KemLogDialog* dialog) { return KemDiagnosticWindowIsOpen(&dialog->window->window); }
