// PlatformX11Windows: two services the desktop program asks of the X server for windows that
// are not its own video windows. Both run on the caller's thread connection.
#pragma once

#include <cstdint>

// Wakes the display the way user input would: resets the screen saver (XForceScreenSaver with
// ScreenSaverReset) and forces DPMS on when the server has it. No key press is simulated, so no
// keyboard state changes. False without a connection.
bool PlatformX11WakeDisplay();

// Brings a top-level window to the front: with a window manager (one that names itself through
// _NET_SUPPORTING_WM_CHECK) the EWMH _NET_ACTIVE_WINDOW request with source 2 (a pager, which
// managers honour without focus-stealing checks); without one, raises the window and gives it
// the input focus. False for window 0 or without a connection.
bool PlatformX11SwitchToWindow(uint32_t window);

// The Caps Lock key as the keyboard shows it: bit 0 set when its indicator (XKB's "Caps Lock"
// indicator) is on, bit 7 (0x80) set while the key is held down (XQueryKeymap). -1 without a
// connection.
int PlatformX11CapsLockState();
