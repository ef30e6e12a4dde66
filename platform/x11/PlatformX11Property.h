// Decoding of window properties as the server hands them over. Any client can set any
// property on its windows, so every decoder checks format and length and never reads past
// the bytes it is given. Pure functions: the fuzz target WindowProperty drives them.
#pragma once

#include <cstddef>
#include <cstdint>

// A property value as XGetWindowProperty returns it: format 8, 16 or 32 and the items,
// which for format 32 are C longs on the client side (the server's 32-bit values widened).
struct PlatformX11Property
{
    uint32_t type; // atom of the value's type
    int format;
    const uint8_t* data;
    size_t itemCount;
};

// The atoms the decoders compare with; 0 for one the server does not know.
struct PlatformX11Atoms
{
    uint32_t utf8String;
    uint32_t string; // Latin-1 text
    uint32_t stateHidden;
    uint32_t stateMaximizedVert;
    uint32_t stateMaximizedHorz;
    uint32_t stateAbove;
    uint32_t stateFullscreen;
    uint32_t typeNormal;
    uint32_t typeDesktop;
    uint32_t typeDock;
    uint32_t typeUtility;
    uint32_t typeToolbar;
    uint32_t typeMenu;
    uint32_t typeSplash;
    uint32_t typeDialog;
};

// Format-32 items as 32-bit values, at most max; returns how many were written (0 for
// another format).
size_t PlatformX11DecodeCardinals(const PlatformX11Property* property, uint32_t* values, size_t max);
// The length of the longest prefix of text[0..length) of at most max bytes that ends on a
// whole UTF-8 character (a broken sequence counts as one byte per byte).
size_t PlatformX11Utf8Prefix(const char* text, size_t length, size_t max);
// Text (format 8) as UTF-8 into out (size bytes with its NUL), ending at the first NUL;
// Latin-1 STRING values are converted; cut at whole characters. False for another format.
bool PlatformX11DecodeText(const PlatformX11Property* property, const PlatformX11Atoms* atoms, char* out,
                           size_t size);
// WM_CLASS ("instance\0class\0"): the class, or the instance when no class follows.
bool PlatformX11DecodeClass(const PlatformX11Property* property, char* out, size_t size);
// _NET_WM_STATE atoms to PlatformX11WindowState bits (maximised needs both directions).
uint32_t PlatformX11DecodeStates(const PlatformX11Property* property, const PlatformX11Atoms* atoms);
// _NET_WM_WINDOW_TYPE atoms to PlatformX11WindowType bits (none known: normal).
uint32_t PlatformX11DecodeTypes(const PlatformX11Property* property, const PlatformX11Atoms* atoms);
// _NET_WORKAREA for one desktop (four values each) as a rectangle; false when the value
// holds no entry for that desktop.
struct PlatformX11Rect;
bool PlatformX11DecodeWorkArea(const PlatformX11Property* property, uint32_t desktop, PlatformX11Rect* area);

// _NET_WM_ICON: format-32 entries of width, height and width × height ARGB pixels (alpha in
// the top byte), one entry after another. The entry chosen is the smallest whose sides are
// both at least minimum, else the largest; entries of more than maxPixels pixels are not
// chosen, and the walk stops at an entry of a zero side or one that runs past the value.
// Copies its pixels into pixels (maxPixels of room) and returns true with its sizes; false
// when no entry fits.
bool PlatformX11DecodeIcon(const PlatformX11Property* property, uint32_t minimum, uint32_t* pixels,
                           size_t maxPixels, uint32_t* width, uint32_t* height);
