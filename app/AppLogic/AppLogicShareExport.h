// AppLogicShareExport: the composed conference picture handed to another program of the same
// user through a POSIX shared-memory object "/VirtualCameraSharedObject-<uid>" (mode 0600,
// created with O_NOFOLLOW, unlinked when the export is switched off). Layout, little-endian:
//   0                frames available (incremented after each write, never above 2)
//   4                slot 0, 33,177,620 bytes
//   33,177,624       slot 1
// Each slot: the frame's length (0 while the slot is written), the frame, then the nine
// characters "123456789". A reader takes a slot whose length is non-zero and whose marker
// follows the frame. Frames are packed 4:2:2 (Y0 U Y1 V), two bytes a pixel, rows top first.
//
// The export is off unless AppLogicControlVideoSharedMemory switches it on (the client does so
// at start only when the configuration value "EnableVideoSharedMemory" is set; default off).
// Every use of the writer and of the frame buffer holds AppLogic::sharedMemLock.
#pragma once

#include <cstdint>

struct AppLogic;

#define APP_LOGIC_EXPORT_FRAME_MAX 33177600u // 3840 x 2160 x 4
#define APP_LOGIC_EXPORT_SLOT_SIZE (APP_LOGIC_EXPORT_FRAME_MAX + 20u)
#define APP_LOGIC_EXPORT_SIZE (4u + 2u * APP_LOGIC_EXPORT_SLOT_SIZE)
#define APP_LOGIC_EXPORT_MARKER "123456789"
#define APP_LOGIC_EXPORT_BLANK_FRAMES 20u

// The writer and its buffers (one per logic while the export is on).
struct AppLogicShareExport
{
    char name[257];
    int fd;
    uint8_t* map; // the whole object, mapped at the first write
    uint32_t nextSlot;
    uint64_t written;
    uint8_t* frame; // APP_LOGIC_EXPORT_FRAME_MAX + 9 bytes: the packed frame and its marker
    uint8_t* work;  // APP_LOGIC_EXPORT_FRAME_MAX bytes: the 4:2:0 planes of the conversion
    uint32_t lastLength;
};

// Switches the export on (the writer and its buffer; one full-size blank frame written) or off
// (the object unmapped and unlinked, the buffer freed). False when switching on failed (the
// export stays off).
bool AppLogicControlVideoSharedMemory(AppLogic* logic, bool on);
bool AppLogicVideoSharedMemoryOn(AppLogic* logic);
// The object's name for this user ("/VirtualCameraSharedObject-<uid>").
void AppLogicShareExportName(char* out, uint32_t size);
// One blank frame (bytes 0x01): full size, or as long as the last exported frame.
void ClearSharedMemBuffer(AppLogic* logic, bool full);
// The renderer's read-back of a composed frame (32-bit pixels A,R,G,B, rows bottom first, pitch
// width x 4): converted, turned upright and packed, then written; the first 20 frames of a
// conference are written blank instead. Only while the export is on, in a conference or during
// the camera test. A frame whose packed size would exceed a slot is skipped with a WARNING.
void LogicOnGlReadExtractedFrame(const uint8_t* pixels, uint32_t width, uint32_t height, AppLogic* logic);
// The renderer's read-back feeding the export: with the export on, the renderer's main window
// read back 30 times a second while a conference or the camera test runs (the frames go to
// LogicOnGlReadExtractedFrame); started when the framework object is complete, stopped before
// its renderer goes. Nothing runs while the export is off.
struct AppLogicFramework;
void AppLogicShareStartReadBack(AppLogic* logic, AppLogicFramework* f);
void AppLogicShareStopReadBack(AppLogicFramework* f);
// A conference starts: the blank frames are counted again.
void AppLogicShareResetBlankFrames(AppLogic* logic);
// SET_VIRTUAL_CAMERA_BUFFER (private 307003): the export size; the layout rectangle follows it
// while the export is on.
uint32_t AppLogicShareSetVirtualCameraBuffer(AppLogic* logic, void* record, uint32_t size, uint32_t index);
void LogicAdjustLayoutRectForVirtualCamera(AppLogic* logic);
// The writer's step (the lock held): the frame of length bytes (cut to the frame maximum) with
// its marker into the next slot. The length, or 0 when the object cannot be made or mapped or
// the marker does not read back.
uint32_t SetNextVideoFrameMem(AppLogicShareExport* writer, uint8_t* pixels, uint32_t length);
