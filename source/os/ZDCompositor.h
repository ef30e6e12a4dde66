// Whether the desktop composites translucent windows. Without a compositing manager an X
// server shows the transparent pixels of a 32-bit window as black, so frameless windows with
// see-through margins (popovers, drop-downs) cut themselves to their opaque shape instead.
// GUI thread only.
#pragma once

class QWidget;

// True when a compositing manager owns the X selection _NET_WM_CM_S<screen>, and on every
// platform that is not X11 (those composite themselves, or draw no windows at all).
bool ZDCompositingActive();
// Tests: replaces the answer (1 composited, 0 not, -1 back to asking the server).
void ZDSetCompositingForTest(int state);
