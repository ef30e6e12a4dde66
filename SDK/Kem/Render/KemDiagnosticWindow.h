// KemDiagnosticWindow: what the statistics, log-settings and audio-debug windows share. Each
// such window is an X11 top-level window on a thread of its own with its own display
// connection and event loop; its owner draws it into an in-memory canvas (so drawing needs no
// display and can be checked pixel by pixel), gets a tick every second when it asks for one,
// and gets clicks, double clicks and wheel turns in client coordinates. Everything the owner's
// operations do runs on the window thread; Show and Close may come from any thread.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "Os/KemAllocator.h"
#include "Os/KemMutex.h"
#include "Os/KemSharedPtr.h"
#include "Os/KemThread.h"

struct FT_LibraryRec_;
struct FT_FaceRec_;

// Colours as 0x00RRGGBB.
enum : uint32_t
{
    KemDiagColourFace = 0xF0F0F0,
    KemDiagColourText = 0x000000,
    KemDiagColourShadow = 0xA0A0A0,
    KemDiagColourDark = 0x696969,
    KemDiagColourLight = 0xFFFFFF,
    KemDiagColourWindow = 0xFFFFFF,
    KemDiagColourRed = 0xE02020,
    KemDiagColourYellow = 0xE0C000,
    KemDiagColourGreen = 0x20B020,
};

enum KemDiagAlign
{
    KemDiagAlignLeft = 0,
    KemDiagAlignCentre = 1,
    KemDiagAlignRight = 2,
};

// Glyphs from FreeType (the default face fontconfig gives for "sans"), laid out by the label
// font's advances when the user-interface modules installed one.
struct KemDiagFont
{
    FT_LibraryRec_* library = nullptr;
    FT_FaceRec_* face = nullptr;
    int pixelSize = 11;
    KemSharedPtr labelFont = {}; // KemLabelFont, empty when none was installed
};
// False when no face can be read (text is then not drawn; the rest of the window is).
bool KemDiagFontConstruct(KemDiagFont* font, int pixelSize);
void KemDiagFontDestruct(KemDiagFont* font);
// Width in pixels of a UTF-8 text.
int KemDiagFontMeasure(KemDiagFont* font, const char* text);

// 32-bit pixels, row after row.
struct KemDiagCanvas
{
    std::vector<uint32_t> pixels;
    int width = 0;
    int height = 0;
    KemDiagFont* font = nullptr;
    int originX = 0; // added to every position given to the drawing functions
    int originY = 0;
};

void KemDiagCanvasResize(KemDiagCanvas* canvas, int width, int height);
uint32_t KemDiagCanvasPixel(const KemDiagCanvas* canvas, int x, int y);
void KemDiagFill(KemDiagCanvas* c, int x, int y, int w, int h, uint32_t colour);
// Text in a w x h box, vertically centred, cut at the box.
void KemDiagText(KemDiagCanvas* c, int x, int y, int w, int h, const char* text, KemDiagAlign align,
                 uint32_t colour = KemDiagColourText);
// A sunken value cell with its text.
void KemDiagSunken(KemDiagCanvas* c, int x, int y, int w, int h, const char* text, KemDiagAlign align);
void KemDiagGroupBox(KemDiagCanvas* c, int x, int y, int w, int h, const char* title);
void KemDiagButton(KemDiagCanvas* c, int x, int y, int w, int h, const char* text, bool isDefault);
void KemDiagCheckBox(KemDiagCanvas* c, int x, int y, int w, int h, const char* text, bool checked);
// A smooth progress bar: position within 0..range, filled in colour.
void KemDiagBar(KemDiagCanvas* c, int x, int y, int w, int h, int range, int position, uint32_t colour);

// A report-style list: a header row and rows of cells. A cell whose image is not 0 shows a
// small image (1 on: green, 2 off: red, 3 not set: grey) before its text.
struct KemDiagListColumn
{
    const char* title;
    int width;
    KemDiagAlign align;
    int image; // header image, 0 for none
};
enum : int
{
    KemDiagListHeaderHeight = 18,
    KemDiagListRowHeight = 16,
};
struct KemDiagListCell
{
    const char* text;
    int image;
};
typedef KemDiagListCell (*KemDiagListCellFunc)(void* context, int row, int column);
// Where a list is scrolled to: its first shown row and how many pixels of its columns are
// scrolled out on the left.
struct KemDiagListScroll
{
    int firstRow;
    int scrollX;
};
void KemDiagList(KemDiagCanvas* c, int x, int y, int w, int h, const KemDiagListColumn* columns, int columnCount,
                 int rowCount, KemDiagListScroll scroll, KemDiagListCellFunc cell, void* context);
// Which column the list-relative x (inside the border, before scrolling) falls in, -1 beyond
// the last.
int KemDiagListColumnAt(const KemDiagListColumn* columns, int columnCount, KemDiagListScroll scroll, int x);
// The first row shown at the list-relative y (inside the border), -1 on the header row.
int KemDiagListRowAt(KemDiagListScroll scroll, int y);
// A wheel turn over a list of height h and width w: buttons 4 and 5 scroll the rows, 6 and 7
// the columns, each within what the list holds. False for another button.
bool KemDiagListWheel(KemDiagListScroll* scroll, int button, const KemDiagListColumn* columns, int columnCount,
                      int rowCount, int w, int h);

struct KemDiagnosticWindow;

// The owner's operations, all called on the window thread.
struct KemDiagnosticWindowOps
{
    void (*created)(void* owner);                         // the window exists (before the first paint)
    void (*paint)(void* owner, KemDiagCanvas* canvas);   // draw the whole client area
    void (*tick)(void* owner);                            // every second while open (timer windows only)
    // A button press: button 1-3, 4/5 for the wheel, 6/7 for the wheel sideways (also the wheel
    // with Shift held); clicks 2 for a double click. True
    // asks the window to end (the owner's own close, e.g. "OK").
    bool (*click)(void* owner, int x, int y, int button, int clicks);
    void (*resized)(void* owner, int width, int height); // the client area's new size
    // The window ends: byUser when closed through its title bar.
    void (*ended)(void* owner, bool byUser);
};

struct KemDiagnosticWindow
{
    // Set by the owner before the first show.
    const KemDiagnosticWindowOps* ops;
    void* owner;
    std::string title;
    int x, y, width, height;
    int minWidth, minHeight; // 0: no minimum
    bool timer;              // tick every second
    const char* threadName;

    // Show and Close are serialised by control; the state below is guarded by stateLock.
    std::mutex control;
    std::mutex stateLock;
    bool open;          // from Show until the window thread is about to end
    Window handle;      // the X window while it exists, 0 otherwise
    uint64_t windows;   // how many windows the threads have created
    KemThread thread;
    bool threadLive;    // a thread was started and not yet joined
    int wake[2];        // close requests: one byte each
    bool dirty;         // window thread only: repaint before waiting again
};

// Prepares the record (no thread, no window); false when the wake pipe cannot be made.
bool KemDiagnosticWindowConstruct(KemDiagnosticWindow* w, const KemDiagnosticWindowOps* ops, void* owner,
                                  const char* title, int width, int height, bool timer, const char* threadName);
// Closes the window, waits for its thread and frees the pipe.
void KemDiagnosticWindowDestruct(KemDiagnosticWindow* w);
// Starts a window thread unless a window is open (or opening); a thread that ended before is
// joined first. False when no thread can be started.
bool KemDiagnosticWindowShow(KemDiagnosticWindow* w);
// Asks an open window to end; with wait, also waits for its thread.
void KemDiagnosticWindowClose(KemDiagnosticWindow* w, bool wait);
bool KemDiagnosticWindowIsOpen(KemDiagnosticWindow* w);
// The X window id while the window exists, 0 otherwise.
uint32_t KemDiagnosticWindowGetId(KemDiagnosticWindow* w);
// Windows created so far (each Show that opened one counts once).
uint64_t KemDiagnosticWindowGetCount(KemDiagnosticWindow* w);
// Redraws now (window thread only, e.g. after a click changed the model).
void KemDiagnosticWindowInvalidate(KemDiagnosticWindow* w);

// An owner's window record T (which embeds the KemDiagnosticWindow as `window`) from the
// allocator, with the window prepared for it; null (nothing kept) when either fails.
template <class T>
T* KemDiagnosticRecordNew(KemAllocator* allocator, const KemDiagnosticWindowOps* ops, const char* title, int width,
                          int height, bool timer, const char* threadName)
{
    void* memory = allocator->allocate(allocator, sizeof(T));
    if (!memory)
        return nullptr;
    T* record = new (memory) T();
    if (!KemDiagnosticWindowConstruct(&record->window, ops, record, title, width, height, timer, threadName))
    {
        record->~T();
        allocator->deallocate(allocator, memory, sizeof(T));
        return nullptr;
    }
    return record;
}
// Closes the record's window, waits for its thread and frees the record.
template <class T>
void KemDiagnosticRecordDelete(T* record, KemAllocator* allocator)
{
    KemDiagnosticWindowDestruct(&record->window);
    record->~T();
    allocator->deallocate(allocator, record, sizeof(T));
}

// Dialog units of the 8-point dialog font to pixels.
inline int KemDiagDluX(int units) { return units * 3 / 2; }
inline int KemDiagDluY(int units) { return units * 13 / 8; }
