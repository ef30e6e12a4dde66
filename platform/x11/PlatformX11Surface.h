// PlatformX11Surface: what the video renderer draws through. A surface is a connection of its
// own to the selected display (PlatformX11SetDisplayName), bound to one window, with a
// shared-memory (MIT-SHM) image of 32-bit pixels (blue, green, red, unused) that is put on the
// window. A surface is made on one thread and may then be used by another, one at a time.
//
// Errors are X error codes (BadWindow, BadAccess ...) or the negative codes below for what is
// not an X error; PlatformX11ErrorText gives both a name and a description.
#pragma once

#include <cstddef>
#include <cstdint>

struct PlatformX11Surface;

enum : int
{
    PlatformX11ErrorNoServer = -1,    // the display cannot be reached, or the connection dropped
    PlatformX11ErrorNoShm = -2,       // the server has no MIT-SHM
    PlatformX11ErrorVisual = -3,      // the window's visual is not 24- or 32-bit true colour
    PlatformX11ErrorSegment = -4,     // the shared-memory segment cannot be made
    PlatformX11ErrorNoWindow = -5,    // the window id is 0
};

// A width x height image for window (both sizes at least 1). Null on failure, with the error in
// *error: the window is checked, the image attached and the attach confirmed by the server.
PlatformX11Surface* PlatformX11SurfaceCreate(uint32_t window, uint32_t width, uint32_t height, int* error);
void PlatformX11SurfaceDestroy(PlatformX11Surface* surface);
// The image's first row; pitch in bytes to *pitch.
uint8_t* PlatformX11SurfaceGetPixels(PlatformX11Surface* surface, uint32_t* pitch);
// 0 while the surface can be drawn through; PlatformX11ErrorNoServer after its connection
// dropped.
int PlatformX11SurfaceCheck(PlatformX11Surface* surface);
// Puts width x height of the image from (x, y) at (windowX, windowY) of the window and waits
// until the server has done it (so the image may be written again). 0, or the error.
int PlatformX11SurfacePut(PlatformX11Surface* surface, int32_t x, int32_t y, uint32_t width, uint32_t height,
                          int32_t windowX, int32_t windowY);
// The refresh rate (Hz) of the monitor that shows most of the window; 0 when the server does
// not say.
uint32_t PlatformX11SurfaceGetRefreshRate(PlatformX11Surface* surface);

// The client size of window, asked on the calling thread's connection. 0, or the error
// (BadWindow for a destroyed window, PlatformX11ErrorNoServer without a server).
int PlatformX11GetClientSize(uint32_t window, uint32_t* width, uint32_t* height);
// The monitor that shows most of the window, on the calling thread's connection: 0 for the
// primary monitor, 1 for another, -1 when the window is on none (or cannot be read).
int PlatformX11GetWindowMonitor(uint32_t window);
// The error's name ("BadWindow") and the server's description of it, cut to the sizes.
void PlatformX11ErrorText(int error, char* name, size_t nameSize, char* description, size_t descriptionSize);
