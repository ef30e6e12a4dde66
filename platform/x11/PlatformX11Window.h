// PlatformX11Window: windows of our own (the video windows) on a connection of the thread
// that owns them. Windows are 32-bit X ids. Top-level windows are managed by the window
// manager (decorated, closable through WM_DELETE_WINDOW); pop-ups bypass it and sit exactly
// where they are put; children live inside another window, ours or another client's.
//
// Events are read without blocking (the owner polls PlatformX11GetFd) and come out already
// decoded into the few kinds the video windows report.
#pragma once

#include <cstdint>

#include "PlatformX11.h"

enum PlatformX11WindowKind
{
    PlatformX11WindowTopLevel = 0,
    PlatformX11WindowChild = 1,
    PlatformX11WindowPopup = 2,
};

enum PlatformX11EventType
{
    PlatformX11EventNone = 0,
    PlatformX11EventConfigure,   // size or position changed: x, y (in the parent), width, height
    PlatformX11EventExpose,      // the last of a series of exposures
    PlatformX11EventKeyPress,    // keysym, state
    PlatformX11EventKeyRelease,  // keysym, state
    PlatformX11EventButtonPress, // button, x, y, state, time
    PlatformX11EventButtonRelease,
    PlatformX11EventMotion,  // x, y, state
    PlatformX11EventClose,   // the window manager asks the window to close
    PlatformX11EventDestroy, // the window is gone (destroyed by anyone)
    PlatformX11EventUnmap,   // the window was unmapped (by its client, another one or the manager iconifying it)
    PlatformX11EventMap,     // the window was mapped
    PlatformX11EventFrameExtents, // the manager set or changed the size of its frame around the window
};

// Modifier bits of state (the server's own): shift 1, control 4, alt (mod1) 8; buttons
// held: left 0x100, middle 0x200, right 0x400.
struct PlatformX11WindowEvent
{
    int type;
    uint32_t window;
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
    uint32_t button; // the server's button number: 1 left, 2 middle, 3 right, 4/5 wheel up/down
    uint32_t keysym;
    uint32_t state;
    uint64_t time; // server milliseconds
    uint64_t serial; // the last request of this connection the server had processed
};

// Creates an unmapped window. parent 0 = the root. title may be null (UTF-8 otherwise).
// Returns 0 when the server refuses (a parent that does not exist, a broken connection).
uint32_t PlatformX11WindowCreate(PlatformX11Connection* c, int kind, uint32_t parent, int32_t x, int32_t y,
                                 uint32_t width, uint32_t height, bool border, const char* title);
void PlatformX11WindowDestroy(PlatformX11Connection* c, uint32_t window);
// Sends what is buffered, then takes the next event of the connection's queue (reading what
// the socket holds); false when none is queued, and then the socket is the place to wait on.
// Events of no interest come out as PlatformX11EventNone.
bool PlatformX11WindowNextEvent(PlatformX11Connection* c, PlatformX11WindowEvent* event);

// Client area in the parent's coordinates (root for top-level windows and pop-ups) and the
// outer rectangle (the client area plus the manager's frame). False when the window is gone.
bool PlatformX11WindowGetRects(PlatformX11Connection* c, uint32_t window, PlatformX11Rect* client,
                               PlatformX11Rect* outer);
// Puts the outer rectangle (the frame included for a managed window) at rect; a window held at
// a fixed size by its hints is held at the new size.
void PlatformX11WindowMove(PlatformX11Connection* c, uint32_t window, const PlatformX11Rect* rect);
// Maps or unmaps the window; the request's serial number (the serial the server's Map or Unmap
// notification of it carries), 0 when nothing was sent.
uint64_t PlatformX11WindowShow(PlatformX11Connection* c, uint32_t window, bool show);
void PlatformX11WindowRaise(PlatformX11Connection* c, uint32_t window);
void PlatformX11WindowSetBorder(PlatformX11Connection* c, uint32_t window, bool border);
void PlatformX11WindowSetTitle(PlatformX11Connection* c, uint32_t window, const char* title);
// Moves the window under another parent (0 = the root) at (x, y) of it.
bool PlatformX11WindowReparent(PlatformX11Connection* c, uint32_t window, uint32_t parent, int32_t x, int32_t y);
// Size hints for the manager: 0 free; 1 the client size fixed at width x height; 2 the aspect
// width : height kept.
void PlatformX11WindowSetSizing(PlatformX11Connection* c, uint32_t window, int mode, uint32_t width,
                                uint32_t height);
// Full screen through the manager (_NET_WM_STATE_FULLSCREEN); a window that is not mapped
// gets the state as it is mapped.
void PlatformX11WindowSetFullscreen(PlatformX11Connection* c, uint32_t window, bool on);
// The pointer's shape over the window: a hand (something to drag) or the arrow.
void PlatformX11WindowSetHandCursor(PlatformX11Connection* c, uint32_t window, bool hand);
// Gives the window the keyboard focus (back to its parent when it goes away).
void PlatformX11WindowFocus(PlatformX11Connection* c, uint32_t window);
