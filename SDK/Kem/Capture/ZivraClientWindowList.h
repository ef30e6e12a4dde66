// The windows the user may share, and the full window list the GUI side asks for.
//
// GetSharableWindowList fills at most 128 entries of the application logic's answer with
// the windows that pass the sharing rules (GetWindowTitles, one window at a time, top of
// the stacking order first). GetExtendedWindowList records every managed window without
// filtering (at most 4,096) and sends it to the GUI side as OUT event 270002 in chunks of
// 128. Both reach the application logic above only through the calls it hands in.
#pragma once

#include <cstddef>
#include <cstdint>

#define ZIVRA_CLIENT_MAX_SHARABLE_WINDOWS 128
#define ZIVRA_CLIENT_WINDOW_TEXT_SIZE 257
#define ZIVRA_CLIENT_WINDOWS_EXT_CHUNK 128
#define ZIVRA_CLIENT_WINDOWS_EXT_MAX 4096
#define ZIVRA_CLIENT_PRIVATE_OUT_EVENT_WINDOWS_EXT 270002u

// The part of the logic's answer to the request for windows and desktops that the list writes.
struct ZivraClientSharableWindows
{
    uint32_t windowCount;
    char windowNames[ZIVRA_CLIENT_MAX_SHARABLE_WINDOWS][ZIVRA_CLIENT_WINDOW_TEXT_SIZE];
    uint32_t windowHandles[ZIVRA_CLIENT_MAX_SHARABLE_WINDOWS];
};

// Upward calls into the application logic.
struct ZivraClientWindowListLogic
{
    void* logic;
    // Sends a private OUT event with its record; false when it could not be sent.
    bool (*sendOutEvent)(void* logic, uint32_t event, const void* data, uint32_t size);
    // True when a configured white-list entry occurs in the UTF-8 title.
    bool (*isWhiteListed)(void* logic, const char* title);
};

// One top-level window as the rules see it.
struct ZivraClientWindowRecord
{
    uint32_t window;
    uint32_t parent; // the owner (transient-for), 0 without one
    char title[ZIVRA_CLIENT_WINDOW_TEXT_SIZE];
    char parentTitle[ZIVRA_CLIENT_WINDOW_TEXT_SIZE];
    char className[ZIVRA_CLIENT_WINDOW_TEXT_SIZE];
    uint32_t style;
    uint32_t exStyle;
    int32_t left, top, width, height;
    bool cloaked;   // on another desktop
    bool shell;     // the desktop or a panel, never offered
    bool classRead; // false when the class could not be read
};

// Record of OUT event 270002: exact bytes, all values little-endian, 32-bit window ids.
#pragma pack(push, 1)
struct ZivraClientWindowsExtChunk
{
    uint32_t requestValue;
    uint32_t chunkCount;
    uint32_t chunkIndex;
    uint32_t total;
    uint32_t entries;
    uint32_t styles[ZIVRA_CLIENT_WINDOWS_EXT_CHUNK];
    uint32_t exStyles[ZIVRA_CLIENT_WINDOWS_EXT_CHUNK];
    uint32_t parents[ZIVRA_CLIENT_WINDOWS_EXT_CHUNK];
    char classNames[ZIVRA_CLIENT_WINDOWS_EXT_CHUNK][ZIVRA_CLIENT_WINDOW_TEXT_SIZE];
    uint32_t windows[ZIVRA_CLIENT_WINDOWS_EXT_CHUNK];
    char titles[ZIVRA_CLIENT_WINDOWS_EXT_CHUNK][ZIVRA_CLIENT_WINDOW_TEXT_SIZE];
    char parentTitles[ZIVRA_CLIENT_WINDOWS_EXT_CHUNK][ZIVRA_CLIENT_WINDOW_TEXT_SIZE];
    int32_t rects[ZIVRA_CLIENT_WINDOWS_EXT_CHUNK][4]; // left, top, width, height
};
#pragma pack(pop)
static_assert(sizeof(ZivraClientWindowsExtChunk) == 102804, "the chunk record keeps its exact size");

// Enumerates the managed windows (top first) into answer; false when the list cannot be read.
bool GetSharableWindowList(ZivraClientSharableWindows* answer, const ZivraClientWindowListLogic* logic);
// The sharing rules for one window: lists it in answer or skips it. Always true.
bool GetWindowTitles(const ZivraClientWindowRecord* window, ZivraClientSharableWindows* answer,
                     const ZivraClientWindowListLogic* logic);
// Answers the request for the extended list; nothing happens without a parameter.
void GetExtendedWindowList(const uint32_t* parameter, const ZivraClientWindowListLogic* logic);
// Sends windows[0..count) in chunks; an empty list sends nothing.
void SendExtendedWindowList(uint32_t requestValue, const ZivraClientWindowListLogic* logic,
                            const ZivraClientWindowRecord* windows, size_t count);
// Fills records of the managed windows (top first, at most max; total to *total); -1 when
// the list cannot be read.
int ZivraClientReadWindows(ZivraClientWindowRecord* windows, int max, int* total);
