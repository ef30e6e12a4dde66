// KemAppRendererReadBack: the renderer's composed picture read back from the X server: a window
// (the renderer's main window, with its video windows, labels and background as the server
// composes them, what covers it left out) copied at a fixed rate on a thread of its own
// ("KemReadBack", its own X connection) and handed to a callback as 32-bit pixels
// A,R,G,B with rows bottom first (pitch width x 4). The pixels live in a buffer of the
// read-back's own (grown to the window, at most maxBytes) and are valid during the call only.
// A window that is not viewable, has gone or does not fit maxBytes is skipped at that tick.
// Started only by an owner that wants the pictures (the application logic's shared-memory
// export); nothing runs otherwise.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

struct PlatformX11Connection;
struct PlatformX11Grabber;

typedef void (*KemAppRendererReadBackFunc)(const uint8_t* pixels, uint32_t width, uint32_t height, void* userData);
// Asked before each read-back: false skips it (nothing is copied while nobody wants pictures).
typedef bool (*KemAppRendererReadBackWanted)(void* userData);

struct KemAppRendererReadBack
{
    uint32_t window = 0;   // X window id
    uint32_t rate = 0;     // pictures a second
    uint64_t maxBytes = 0; // the largest picture handed over (width x height x 4)
    KemAppRendererReadBackFunc frame = nullptr;
    KemAppRendererReadBackWanted wanted = nullptr; // null: always
    void* userData = nullptr;
    std::vector<uint8_t> grabbed, pixels; // the thread's own
    std::atomic<uint64_t> pictures{0};    // handed to the callback so far
    std::mutex lock;
    std::condition_variable wake;
    bool stop = false; // under lock
    std::thread thread;
};

// Starts the thread reading window back rate times a second (1..60). False (nothing started)
// for a window id 0, a rate out of range, no callback or a read-back already running.
bool KemAppRendererReadBackStart(KemAppRendererReadBack* rb, uint32_t window, uint32_t rate, uint64_t maxBytes,
                                 KemAppRendererReadBackFunc frame, KemAppRendererReadBackWanted wanted,
                                 void* userData);
// Ends the thread and waits for it (the callback is not called after this returns).
void KemAppRendererReadBackStop(KemAppRendererReadBack* rb);
bool KemAppRendererReadBackRunning(const KemAppRendererReadBack* rb);
// One read-back on the caller's connection and grabber (the thread's step, wanted or not):
// true when the callback got a picture.
bool KemAppRendererReadBackOnce(KemAppRendererReadBack* rb, PlatformX11Connection* connection,
                                PlatformX11Grabber* grabber);
// B,G,R,X rows top first (as the server gives them) to A,R,G,B rows bottom first.
void KemAppRendererReadBackConvert(const uint8_t* bgrx, uint32_t width, uint32_t height, uint8_t* argb);
