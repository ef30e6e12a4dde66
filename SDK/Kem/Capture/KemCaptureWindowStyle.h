// The window-style words the window list and the capturer's diagnostics carry, derived from
// the window manager's view of a window (32-bit values as the GUI side reads them).
#pragma once

#include <cstdint>

#include "x11/PlatformX11.h"

#define KEM_WINDOW_STYLE_VISIBLE 0x10000000u
#define KEM_WINDOW_STYLE_MINIMIZE 0x20000000u
#define KEM_WINDOW_STYLE_MAXIMIZE 0x01000000u
#define KEM_WINDOW_EXSTYLE_TOPMOST 0x8u
#define KEM_WINDOW_EXSTYLE_TRANSPARENT 0x20u
#define KEM_WINDOW_EXSTYLE_TOOLWINDOW 0x80u
#define KEM_WINDOW_EXSTYLE_WINDOWEDGE 0x100u
// A palette: a floating tool window kept above its application.
#define KEM_WINDOW_EXSTYLE_PALETTE                                                                                     \
    (KEM_WINDOW_EXSTYLE_WINDOWEDGE | KEM_WINDOW_EXSTYLE_TOOLWINDOW | KEM_WINDOW_EXSTYLE_TOPMOST)
#define KEM_WINDOW_EXSTYLE_TOPMOST_TRANSPARENT_TOOL                                                                    \
    (KEM_WINDOW_EXSTYLE_TOOLWINDOW | KEM_WINDOW_EXSTYLE_TRANSPARENT | KEM_WINDOW_EXSTYLE_TOPMOST)

// Iconified clients count as visible.
inline uint32_t KemCaptureWindowStyle(const PlatformX11WindowInfo& info)
{
    bool minimized = info.iconic || (info.states & PlatformX11StateHidden);
    uint32_t style = 0;
    if (info.viewable || minimized)
        style |= KEM_WINDOW_STYLE_VISIBLE;
    if (minimized)
        style |= KEM_WINDOW_STYLE_MINIMIZE;
    if (info.states & PlatformX11StateMaximized)
        style |= KEM_WINDOW_STYLE_MAXIMIZE;
    return style;
}

// Utility and toolbar windows are palettes; "above" windows are topmost.
inline uint32_t KemCaptureWindowExStyle(const PlatformX11WindowInfo& info)
{
    uint32_t ex = 0;
    if (info.types & (PlatformX11TypeUtility | PlatformX11TypeToolbar))
        ex |= KEM_WINDOW_EXSTYLE_PALETTE;
    if (info.states & PlatformX11StateAbove)
        ex |= KEM_WINDOW_EXSTYLE_TOPMOST;
    return ex;
}
