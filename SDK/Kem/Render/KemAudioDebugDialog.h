// KemAudioDebugDialog: the "Audio Debug" window. Once a second it shows the clock rate
// measured on the selected speaker and microphone and, for up to five active playback
// streams, the buffer's fill level as a coloured bar with its thresholds and the overrun and
// underrun totals, all in whole milliseconds. The window runs on a thread of its own; the
// application logic owns the object and opens and closes the window.
#pragma once

#include <cstdint>

#include "AudioDevice/KemAudioCapturer.h"
#include "AudioDevice/KemAudioPlaybackDevice.h"
#include "Os/KemMutex.h"

#define KEM_AUDIO_DEBUG_ROWS 5

// What one stream row shows; texts are empty for a row without a stream.
struct KemAudioDebugRow
{
    char name[64];
    char level[16];
    char overrun[16];
    char underrun[16];
    char low[16];
    char high[16];
    char maximum[16];
    int barRange; // 0..range; 1 for an empty row
    int barPosition;
    uint32_t barColour; // 0x00RRGGBB
};

struct KemAudioDebugView
{
    char playbackClock[16];
    char captureClock[16];
    KemAudioDebugRow rows[KEM_AUDIO_DEBUG_ROWS];
};

// An empty view: empty texts, every bar 0 of 1.
void KemAudioDebugViewClear(KemAudioDebugView* view);
// The bar's colour for a fill level and thresholds (ms): red within 5 ms of the maximum, yellow
// above high, red below 5 ms, yellow below low, green otherwise.
uint32_t KemAudioDebugBarColour(int64_t levelMs, int64_t lowMs, int64_t highMs, int64_t maximumMs);
// One row from a stream's statistics.
void KemAudioDebugFillRow(KemAudioDebugRow* row, const KemAudioBufferStats* stats);
void KemAudioDebugClearRow(KemAudioDebugRow* row);
// The rows of the first rowCount (at most five) streams; the rows beyond the streams emptied.
void KemAudioDebugFillRows(KemAudioDebugView* view, const KemVector_KemAudioBufferStats* stats, uint32_t rowCount);

struct KemAudioDebugWindow;

struct KemAudioDebugDialog
{
    KemAudioPlaybackDevice* playbackDevice; // may be null
    KemAudioCapturer* captureDevice;        // may be null
    uint32_t rowCount;                      // 5
    KemMutex lock;                          // the two device pointers during a refresh
    KemAllocator* allocator;
    KemVector_KemAudioBufferStats stats; // filled and emptied by each refresh
    KemAudioDebugWindow* window;
};

// Null when the window record cannot be allocated.
KemAudioDebugDialog* KemAudioDebugDialogConstruct(KemAudioDebugDialog* dialog, KemAudioPlaybackDevice* playbackDevice,
                                                  KemAudioCapturer* captureDevice, KemAllocator* allocator);
void KemAudioDebugDialogDestruct(KemAudioDebugDialog* dialog);
void KemAudioDebugDialogSetPlaybackDevice(KemAudioDebugDialog* dialog, KemAudioPlaybackDevice* device);
void KemAudioDebugDialogSetCaptureDevice(KemAudioDebugDialog* dialog, KemAudioCapturer* device);
// Opens the window unless it is open.
void KemAudioDebugDialogShow(KemAudioDebugDialog* dialog);
// Asks an open window to close (does not wait).
void KemAudioDebugDialogClose(KemAudioDebugDialog* dialog);
uint32_t KemAudioDebugDialogGetWindowId(KemAudioDebugDialog* dialog);
bool KemAudioDebugDialogIsOpen(KemAudioDebugDialog* dialog);
// One refresh into the view: both clocks, then (with a speaker) the rows of its active
// streams, at most rowCount, the others emptied. Without a speaker its clock is emptied and
// the rows are left as they were.
void KemAudioDebugDialogRefresh(KemAudioDebugDialog* dialog, KemAudioDebugView* view);
