// The Xlib display behind a connection, for the other files of this stand-in only.
#pragma once

#include <X11/Xlib.h>

struct PlatformX11Connection;

// Null for a null or broken connection.
Display* PlatformX11NativeDisplay(PlatformX11Connection* connection);
// The error code of the last failed request of the calling thread (0 = none) and its reset.
int PlatformX11TakeLastError();
