// Keeping the screen saver off during a conference. On a session bus the desktop's
// org.freedesktop.ScreenSaver service is asked (Inhibit; the cookie is kept for UnInhibit);
// without one the X server's screen saver is suspended (XScreenSaverSuspend). GUI thread only.
#pragma once

// on: suppress (a second call while suppressed changes nothing); off: end the suppression.
// Returns false when neither way was available.
bool ZDSuppressScreenSaver(bool on);
// Tests: whether a suppression is in force, and its cookie (0 without the bus).
bool ZDScreenSaverSuppressed();
unsigned ZDScreenSaverCookie();
