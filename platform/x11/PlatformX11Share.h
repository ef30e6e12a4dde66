// What the desktop's share list and its window-change watcher need of the X server beyond
// the capture code's view: a window's icon and the active window, and the event that says the
// active window changed (PropertyNotify of _NET_ACTIVE_WINDOW on the root).
#pragma once

#include <cstdint>
#include <vector>

struct PlatformX11Connection;

// The window's _NET_WM_ICON entry chosen by PlatformX11DecodeIcon (the smallest of at least
// minimum pixels a side, else the largest; at most 1024 × 1024) as ARGB pixels, row by row.
// False when the window has no usable icon or no longer exists.
bool PlatformX11GetWindowIcon(PlatformX11Connection* connection, uint32_t window, uint32_t minimum,
                              std::vector<uint32_t>* pixels, uint32_t* width, uint32_t* height);
// _NET_ACTIVE_WINDOW of the root; 0 when the manager names none.
uint32_t PlatformX11GetActiveWindow(PlatformX11Connection* connection);
// Asks for property changes of the root on the connection (meant for a connection of the
// caller's own, whose descriptor the caller polls).
bool PlatformX11WatchActiveWindow(PlatformX11Connection* connection);
// Reads every queued event of the connection; true when one said the active window changed.
bool PlatformX11TakeActiveWindowChanges(PlatformX11Connection* connection);
