/*
 * Turns the X11 window stack into plain records, then serves two requests from them. Both entry
 * points allocate an array of records and have ZivraClientReadWindows fill it. From there,
 * GetSharableWindowList passes the records one by one through GetWindowTitles, which appends to
 * the caller's answer, while GetExtendedWindowList hands the whole array to SendExtendedWindowList
 * unfiltered. The rules and the chunking work on records alone and make no X11 calls, so both can
 * be run on hand-made records.
 */
#include "Capture/ZivraClientWindowList.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "Capture/KemCaptureWindowStyle.h"
#include "Os/KemLog.h"
#include "Os/KemString.h"
#include "x11/PlatformX11.h"

// The application's own category (the same name and text as the application defines).
KEM_LOG_CATEGORY(ZivraClientWindowListGetLogCategory, "App", "Main Application")
#define APP_LOG ZivraClientWindowListGetLogCategory()

// Window classes of the desktop itself, never offered.
static const char* const kExcludedClasses[] = {"Progman", "MS-SDIb", "MS-SDIa", "Windows.Ui.Core.CoreWindow"};

// Appends at windowCount without a bounds check. The caller must have made sure that windowCount
// is below ZIVRA_CLIENT_MAX_SHARABLE_WINDOWS, as GetWindowTitles does first.
static void addWindow(const ZivraClientWindowRecord* w, ZivraClientSharableWindows* answer)
{
    uint32_t i = answer->windowCount;
    KemCStrLCopy(answer->windowNames[i], w->title, ZIVRA_CLIENT_WINDOW_TEXT_SIZE);
    answer->windowHandles[i] = w->window;
    answer->windowCount = i + 1;
}

// True only when every bit of the mask is set: 0x08 against the mask 0x88 fails, where a plain
// non-zero test would match.
static bool allOf(uint32_t value, uint32_t bits) { return (value & bits) == bits; }

// Applies the rules in order. The early ones, up to the excluded classes, are final; a
// white-listed title can only override the later ones on parent, visibility and extended style.
bool GetWindowTitles(const ZivraClientWindowRecord* w, ZivraClientSharableWindows* answer,
                     const ZivraClientWindowListLogic* logic)
{
    // Tested before anything else because both addWindow calls below rely on a free slot.
    if (answer->windowCount >= ZIVRA_CLIENT_MAX_SHARABLE_WINDOWS)
    {
        KEM_LOG_WARNING(APP_LOG, "List of applications to be shared exceeds the limit = %d",
                        ZIVRA_CLIENT_MAX_SHARABLE_WINDOWS);
        return true;
    }
    if (!w->title[0])
        return true;
    // Compares magnitudes, so a negative extent is judged by its size: 9 or -9 is skipped, 10
    // passes.
    if ((w->width < 0 ? -w->width : w->width) < 10 || (w->height < 0 ? -w->height : w->height) < 10)
        return true;
    if (!w->classRead)
    {
        KEM_LOG_WARNING(APP_LOG, "Empty share name");
        return true;
    }
    if (w->cloaked)
    {
        KEM_LOG_WARNING(APP_LOG, "This is a cloaked window");
        return true;
    }
    if (w->shell)
        return true;
    for (const char* excluded : kExcludedClasses)
        if (std::strcmp(w->className, excluded) == 0)
            return true;
    bool visible = (w->style & KEM_WINDOW_STYLE_VISIBLE) != 0;
    bool palette = allOf(w->exStyle, KEM_WINDOW_EXSTYLE_PALETTE);
    bool transparentTool = allOf(w->exStyle, KEM_WINDOW_EXSTYLE_TOPMOST_TRANSPARENT_TOOL);
    if (!w->parent && visible && !palette && !transparentTool)
    {
        KEM_LOG_DEBUG(APP_LOG, "......%d) window- %s  handle= %x, dwStyle=%x, dwExStyle=%x, class=%s, isIconic=%d",
                      (int)answer->windowCount, w->title, w->window, w->style, w->exStyle, w->className,
                      (w->style & KEM_WINDOW_STYLE_MINIMIZE) ? 1 : 0);
        addWindow(w, answer);
        return true;
    }
    // The logic and its callback are both optional; without them a window that fails the style
    // rules is just skipped.
    if (logic && logic->isWhiteListed && logic->isWhiteListed(logic->logic, w->title))
    {
        KEM_LOG_INFO(APP_LOG,
                     "Get sharable window list.Including the white listed window %s instead of skipping it. Visible "
                     "= %d and styles = %x and %x",
                     w->title, visible ? 1 : 0, w->style, w->exStyle);
        addWindow(w, answer);
        return true;
    }
    // Logs only the first reason that applies. The last branch needs no test: having failed the
    // condition above with no parent, visible and not a palette, the window must be a transparent
    // tool.
    if (w->parent)
        KEM_LOG_DEBUG(APP_LOG, "Get sharable window list.Skipped window %s as parent window handle is not NULL",
                      w->title);
    else if (!visible)
        KEM_LOG_DEBUG(APP_LOG, "Get sharable window list.Skipped window %s as window is not visible", w->title);
    else if (palette)
        KEM_LOG_DEBUG(APP_LOG, "Get sharable window list.Skipped window %s as window's ext style is a palette window",
                      w->title);
    else
        KEM_LOG_DEBUG(APP_LOG,
                      "Get sharable window list.Skipped window %s as window's ext style is a topmost transparent tool "
                      "window",
                      w->title);
    return true;
}

// Returns the number of records filled, which can be lower than the number of ids read. total is
// handed on as it is, and GetSharableWindowList passes null for it.
int ZivraClientReadWindows(ZivraClientWindowRecord* windows, int max, int* total)
{
    PlatformX11Connection* connection = PlatformX11ThreadConnection();
    // max must be positive before it is converted to size_t for the vector below.
    if (!connection || max <= 0)
        return -1;
    std::vector<uint32_t> ids((size_t)max);
    int count = PlatformX11GetClientStacking(connection, ids.data(), max, total);
    if (count < 0)
        return -1;
    uint32_t desktop = PlatformX11GetCurrentDesktop(connection);
    int n = 0;
    for (int i = 0; i < count; i++)
    {
        // Indexed by n, not i, so the slot of a vanished window is reused and the records stay
        // contiguous: if the second of three ids is gone, records 0 and 1 hold the first and
        // third.
        ZivraClientWindowRecord& w = windows[n];
        // The array comes from new without initialisation. Clearing the record is what leaves
        // parentTitle an empty string for a window without a parent.
        std::memset(&w, 0, sizeof w);
        PlatformX11WindowInfo info;
        // A window that went away while we looked is left out.
        if (!PlatformX11GetWindowInfo(connection, ids[i], &info))
            continue;
        w.window = ids[i];
        w.parent = info.transientFor;
        PlatformX11GetWindowTitle(connection, ids[i], w.title, sizeof w.title);
        if (w.parent)
            PlatformX11GetWindowTitle(connection, w.parent, w.parentTitle, sizeof w.parentTitle);
        w.classRead = PlatformX11GetWindowClass(connection, ids[i], w.className, sizeof w.className);
        w.style = KemCaptureWindowStyle(info);
        w.exStyle = KemCaptureWindowExStyle(info);
        w.left = info.rect.left;
        w.top = info.rect.top;
        w.width = info.rect.right - info.rect.left;
        w.height = info.rect.bottom - info.rect.top;
        // With desktop 0 current, a window on desktop 2 counts as cloaked; one shown on all
        // desktops never does.
        w.cloaked = info.desktop != PLATFORM_X11_ALL_DESKTOPS && info.desktop != desktop;
        w.shell = (info.types & (PlatformX11TypeDesktop | PlatformX11TypeDock)) != 0;
        n++;
    }
    return n;
}

// The count is reset first, so a failure returns false with an empty answer. A read that finds no
// windows still returns true.
bool GetSharableWindowList(ZivraClientSharableWindows* answer, const ZivraClientWindowListLogic* logic)
{
    answer->windowCount = 0;
    std::unique_ptr<ZivraClientWindowRecord[]> windows(
        new (std::nothrow) ZivraClientWindowRecord[ZIVRA_CLIENT_WINDOWS_EXT_MAX]);
    if (!windows)
        return false;
    int count = ZivraClientReadWindows(windows.get(), ZIVRA_CLIENT_WINDOWS_EXT_MAX, nullptr);
    for (int i = 0; i < count; i++)
        GetWindowTitles(&windows[i], answer, logic);
    return count >= 0;
}

void SendExtendedWindowList(uint32_t requestValue, const ZivraClientWindowListLogic* logic,
                            const ZivraClientWindowRecord* windows, size_t count)
{
    if (count == 0 || !logic || !logic->sendOutEvent)
        return;
    std::unique_ptr<ZivraClientWindowsExtChunk> chunk(new (std::nothrow) ZivraClientWindowsExtChunk);
    if (!chunk)
        return;
    // Rounds up: 300 windows give (300 + 127) / 128 = 3 chunks, holding 128, 128 and 44 entries.
    uint32_t chunks = (uint32_t)((count + ZIVRA_CLIENT_WINDOWS_EXT_CHUNK - 1) / ZIVRA_CLIENT_WINDOWS_EXT_CHUNK);
    for (uint32_t k = 0; k < chunks; k++)
    {
        ZivraClientWindowsExtChunk* c = chunk.get();
        // One buffer serves all chunks, so it is cleared each time; otherwise a short last chunk
        // would carry the previous chunk's windows in its unused slots.
        std::memset(c, 0, sizeof *c);
        c->requestValue = requestValue;
        c->chunkCount = chunks;
        c->chunkIndex = k;
        // The number of records over all chunks, the same in each; entries counts this chunk
        // alone.
        c->total = (uint32_t)count;
        size_t first = (size_t)k * ZIVRA_CLIENT_WINDOWS_EXT_CHUNK;
        size_t entries = count - first < ZIVRA_CLIENT_WINDOWS_EXT_CHUNK ? count - first : ZIVRA_CLIENT_WINDOWS_EXT_CHUNK;
        c->entries = (uint32_t)entries;
        for (size_t i = 0; i < entries; i++)
        {
            const ZivraClientWindowRecord& w = windows[first + i];
            c->styles[i] = w.style;
            c->exStyles[i] = w.exStyle;
            c->parents[i] = w.parent;
            KemCStrLCopy(c->classNames[i], w.className, ZIVRA_CLIENT_WINDOW_TEXT_SIZE);
            c->windows[i] = w.window;
            KemCStrLCopy(c->titles[i], w.title, ZIVRA_CLIENT_WINDOW_TEXT_SIZE);
            KemCStrLCopy(c->parentTitles[i], w.parentTitle, ZIVRA_CLIENT_WINDOW_TEXT_SIZE);
            c->rects[i][0] = w.left;
            c->rects[i][1] = w.top;
            c->rects[i][2] = w.width;
            c->rects[i][3] = w.height;
        }
        // The full record size is sent even for a partly filled chunk. The buffer is overwritten
        // for the next chunk and freed at the end, so the receiver must not keep the pointer.
        logic->sendOutEvent(logic->logic, ZIVRA_CLIENT_PRIVATE_OUT_EVENT_WINDOWS_EXT, c, (uint32_t)sizeof *c);
    }
}

void GetExtendedWindowList(const uint32_t* parameter, const ZivraClientWindowListLogic* logic)
{
    if (!parameter)
        return;
    std::unique_ptr<ZivraClientWindowRecord[]> windows(
        new (std::nothrow) ZivraClientWindowRecord[ZIVRA_CLIENT_WINDOWS_EXT_MAX]);
    if (!windows)
        return;
    int total = 0;
    int count = ZivraClientReadWindows(windows.get(), ZIVRA_CLIENT_WINDOWS_EXT_MAX, &total);
    // Must come before the cast to size_t below, which would turn -1 into a huge count.
    if (count < 0)
        return;
    if (total > ZIVRA_CLIENT_WINDOWS_EXT_MAX)
        KEM_LOG_WARNING(APP_LOG, "Extended window list holds %d windows; the first %d are sent", total,
                        ZIVRA_CLIENT_WINDOWS_EXT_MAX);
    SendExtendedWindowList(*parameter, logic, windows.get(), (size_t)count);
}
