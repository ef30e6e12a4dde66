// PlatformX11: the desktop's X server as the capture code sees it. Monitors come from
// XRandR, windows and their manager's view of them from the EWMH properties, pixels from
// MIT-SHM (the screen) and Composite (a window's own contents), the pointer's image from
// XFixes.
//
// A connection belongs to the thread that opened it: Xlib connections are not shared
// between threads here. PlatformX11ThreadConnection gives each thread its own, opened on
// first use and closed when the thread ends.
//
// Tests select the display (PlatformX11SetDisplayName) and may replace the monitor list by
// an in-memory one (PlatformX11SetMemoryMonitors), for what Xvfb cannot do (rotation).
#pragma once

#include <cstddef>
#include <cstdint>

struct PlatformX11Connection;

struct PlatformX11Rect
{
    int32_t left;
    int32_t top;
    int32_t right; // exclusive
    int32_t bottom;
};

// The display every later connection opens ("" or null: $DISPLAY). Connections opened
// before keep their display; a thread's cached connection is reopened on its next use.
void PlatformX11SetDisplayName(const char* name);
// The calling thread's connection to the selected display, opened on first use (and closed
// when the thread ends); null when the server cannot be reached.
PlatformX11Connection* PlatformX11ThreadConnection();
// Closes the calling thread's connection now (a later use opens a new one); for a thread
// that outlives the server it talks to, which should close before the server goes away.
void PlatformX11CloseThreadConnection();
// Opens a connection of the caller's own (name null: the selected display); null on failure.
PlatformX11Connection* PlatformX11Open(const char* name);
void PlatformX11Close(PlatformX11Connection* connection);
// The socket to poll for events, -1 when none.
int PlatformX11GetFd(PlatformX11Connection* connection);
// Root window size in pixels; false without a connection.
bool PlatformX11GetRootSize(PlatformX11Connection* connection, int32_t* width, int32_t* height);

// ---------------------------------------------------------------------------------------
// Monitors

struct PlatformX11Monitor
{
    char name[64];              // the monitor's atom name, the identity a screen keeps
    PlatformX11Rect rect;       // root coordinates
    PlatformX11Rect workArea;   // the desktop's work area clipped to rect (rect without one)
    uint32_t widthMm;           // physical size; 0 when unknown
    uint32_t heightMm;
    bool primary;
    uint32_t rotation; // degrees: 0, 90, 180, 270
};

// Fills at most max monitors; returns how many, -1 when they cannot be read. With an
// in-memory list set, that list is returned and the connection may be null.
int PlatformX11GetMonitors(PlatformX11Connection* connection, PlatformX11Monitor* monitors, int max);
// Replaces the monitors by an in-memory list (count < 0 goes back to the server).
void PlatformX11SetMemoryMonitors(const PlatformX11Monitor* monitors, int count);
// Asks for screen-change events on the connection.
bool PlatformX11WatchScreenChanges(PlatformX11Connection* connection);
// Reads every queued event; true when one of them was a screen change.
bool PlatformX11TakeScreenChanges(PlatformX11Connection* connection);

// ---------------------------------------------------------------------------------------
// Windows (top-level client windows as the window manager lists them; 32-bit X ids)

enum PlatformX11WindowType
{
    PlatformX11TypeNormal = 1 << 0,
    PlatformX11TypeDesktop = 1 << 1,
    PlatformX11TypeDock = 1 << 2,
    PlatformX11TypeUtility = 1 << 3,
    PlatformX11TypeToolbar = 1 << 4,
    PlatformX11TypeDialog = 1 << 5,
    PlatformX11TypeOther = 1 << 6,
};

enum PlatformX11WindowState
{
    PlatformX11StateHidden = 1 << 0,
    PlatformX11StateMaximized = 1 << 1, // both directions
    PlatformX11StateAbove = 1 << 2,
    PlatformX11StateFullscreen = 1 << 3,
};

#define PLATFORM_X11_ALL_DESKTOPS 0xFFFFFFFFu

struct PlatformX11WindowInfo
{
    PlatformX11Rect rect;  // the client area in root coordinates
    uint32_t transientFor; // owner window, 0 without one
    uint32_t pid;          // 0 when the window does not say
    uint32_t desktop;      // PLATFORM_X11_ALL_DESKTOPS when on every desktop or unknown
    uint32_t types;        // PlatformX11WindowType bits
    uint32_t states;       // PlatformX11WindowState bits
    bool mapped;           // the window itself is mapped
    bool viewable;         // it and every ancestor are mapped
    bool iconic;           // WM_STATE says iconic
};

// The managed client windows in stacking order, top first (at most max); the total the
// manager lists goes to *total when given. -1 when the list cannot be read.
int PlatformX11GetClientStacking(PlatformX11Connection* connection, uint32_t* windows, int max, int* total);
// False when the window no longer exists.
bool PlatformX11GetWindowInfo(PlatformX11Connection* connection, uint32_t window, PlatformX11WindowInfo* info);
// UTF-8 title (_NET_WM_NAME, else WM_NAME), cut at whole characters to fit size - 1 bytes;
// "" without one. False when the window no longer exists.
bool PlatformX11GetWindowTitle(PlatformX11Connection* connection, uint32_t window, char* title, size_t size);
// The class part of WM_CLASS (the instance when no class is given), "" without one.
bool PlatformX11GetWindowClass(PlatformX11Connection* connection, uint32_t window, char* name, size_t size);
// The desktop the user is on (0 when the manager does not say).
uint32_t PlatformX11GetCurrentDesktop(PlatformX11Connection* connection);
// Pointer position in root coordinates.
bool PlatformX11GetPointer(PlatformX11Connection* connection, int32_t* x, int32_t* y);
// Asks the window to repaint all of itself (an exposure of its whole area).
void PlatformX11RepaintWindow(PlatformX11Connection* connection, uint32_t window);
// The program name of a process ("comm"); false when it cannot be read.
bool PlatformX11GetProcessName(uint32_t pid, char* name, size_t size);

// ---------------------------------------------------------------------------------------
// Pixels. A grabber owns a shared-memory image for one connection and one thread.

struct PlatformX11Grabber;

struct PlatformX11Cursor
{
    int32_t x; // pointer position, root coordinates
    int32_t y;
    int32_t hotX;
    int32_t hotY;
    uint32_t width;
    uint32_t height;
    const uint32_t* pixels; // premultiplied ARGB, width * height, valid until the next read
};

PlatformX11Grabber* PlatformX11GrabberCreate(PlatformX11Connection* connection);
void PlatformX11GrabberDestroy(PlatformX11Grabber* grabber);
// Copies rect of the screen into pixels (rows of width * 4 bytes, blue, green, red, 0).
// Parts of rect outside the root window come out black. False when the server refuses.
bool PlatformX11GrabScreen(PlatformX11Grabber* grabber, const PlatformX11Rect* rect, uint8_t* pixels);
// The same without the copy: *pixels points at the grabber's own image (rows of width * 4
// bytes), valid until the grabber's next read. Areas partly outside the root window are
// composed in a buffer of the grabber's.
bool PlatformX11GrabScreenView(PlatformX11Grabber* grabber, const PlatformX11Rect* rect, uint8_t** pixels);
// Copies the window's own contents (what covers it on screen is not included) through its
// Composite pixmap, width x height from its top-left corner. The first call redirects the
// window; false when Composite is missing or the window has gone.
bool PlatformX11GrabWindow(PlatformX11Grabber* grabber, uint32_t window, uint32_t width, uint32_t height,
                           uint8_t* pixels);
// Reads the pointer's image and position; false when XFixes is missing.
bool PlatformX11GrabCursor(PlatformX11Grabber* grabber, PlatformX11Cursor* cursor);
