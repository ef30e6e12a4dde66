// A private X server for the screen and window tests: Xvfb on a display number it picks
// itself (-displayfd), kept alive with -noreset (without it the server forgets the monitors
// set on it when its last client leaves), openbox managing its windows, and helpers that run
// the X command-line tools against it and make plain test windows.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "Capture/KemScreenManager.h"
#include "Video/KemVideoFrame.h"
#include "tests/peers/KemPeerProcess.h"

class KemX11TestServer
{
public:
    // Starts Xvfb (width x height, 24 bits) and, with a window manager asked for, openbox.
    bool Start(int width, int height, bool windowManager);
    void Stop();
    ~KemX11TestServer() { Stop(); }
    const std::string& Display() const { return display_; }
    // Runs a shell command with DISPLAY set; its exit status (0 = success, -1 when it could not
    // run or was killed). Its output and error output, joined, to *out: for a command whose text
    // only goes into a failure message.
    int Run(const std::string& command, std::string* out = nullptr) const;
    // Runs a shell command with DISPLAY set for the text it prints: its output alone to *out, its
    // error output to *errors (when given, for a failure message), so that a tool's complaint
    // (xdotool's BadWindow for a window that went during its walk of the tree) never reads as
    // output. Its exit status, as Run's.
    int Read(const std::string& command, std::string* out, std::string* errors = nullptr) const;
    // Waits until the command's output (as Read gives it) holds expected (bounded; false on
    // time-out, when its last output and error output are printed).
    bool WaitFor(const std::string& command, const std::string& expected) const;

private:
    KemPeerProcess xvfb_, wm_, wake_;
    std::string display_;
};

// A window of the test's own, filled by the server with a fixed pattern (no client drawing
// needed, so its pixels are known whenever the server shows it).
struct KemX11TestWindow
{
    ::Display* display = nullptr;
    Window window = 0;
    Pixmap pattern = 0;
};

// Creates and maps a width x height window titled title; the pattern is seeded by seed.
// type: null, or the _NET_WM_WINDOW_TYPE_* suffix ("UTILITY", "DIALOG", ...).
bool KemX11TestWindowCreate(KemX11TestWindow* w, ::Display* display, const char* title, int x, int y, int width,
                            int height, uint32_t seed, const char* type = nullptr, Window transientFor = 0,
                            bool above = false);
void KemX11TestWindowDestroy(KemX11TestWindow* w);
// The colour the pattern has at (x, y) of the window, as 0x00RRGGBB.
uint32_t KemX11TestPatternPixel(uint32_t seed, int x, int y);
// Waits until the window manager has mapped the window (viewable) and listed it.
bool KemX11TestWaitMapped(::Display* display, Window window);

// The manager's screen of that id after a refresh ("screen": the whole X screen); null when none.
KemScreen* KemX11TestFindScreen(KemScreenManager* manager, const char* id);

// Reads a file an external tool wrote as raw BGRA (ffmpeg -f rawvideo -pix_fmt bgra).
bool KemX11TestReadRaw(const std::string& path, size_t bytes, std::vector<uint8_t>* data);

// Frames and window events as a capture thread delivers them: the last frame's pixels, counts,
// and bounded waits for the next frames or an event.
struct KemX11TestFrameSink
{
    std::mutex lock;
    std::condition_variable arrived;
    uint64_t frames = 0;
    std::vector<uint8_t> last;
    int width = 0, height = 0;
    std::vector<uint32_t> events;
    std::vector<uint64_t> framesAtEvent;

    void Frame(const KemVideoFrame* frame)
    {
        std::lock_guard<std::mutex> guard(lock);
        const uint8_t* data = (const uint8_t*)KemVideoFrameGetData(frame);
        last.assign(data, data + (size_t)frame->width * frame->height * 4);
        width = frame->width;
        height = frame->height;
        frames++;
        arrived.notify_all();
    }
    void Event(uint32_t event)
    {
        std::lock_guard<std::mutex> guard(lock);
        events.push_back(event);
        framesAtEvent.push_back(frames);
        arrived.notify_all();
    }
    // The frame captured after the caller's last change: two frames later, so a cycle
    // that began before the change does not count.
    bool NextFrame()
    {
        std::unique_lock<std::mutex> guard(lock);
        uint64_t target = frames + 2;
        return arrived.wait_for(guard, std::chrono::seconds(20), [&] { return frames >= target; });
    }
    bool WaitEvent(uint32_t event)
    {
        std::unique_lock<std::mutex> guard(lock);
        return arrived.wait_for(guard, std::chrono::seconds(20), [&] {
            for (uint32_t e : events)
                if (e == event)
                    return true;
            return false;
        });
    }
    uint32_t Pixel(int x, int y)
    {
        std::lock_guard<std::mutex> guard(lock);
        const uint8_t* p = &last[((size_t)y * width + x) * 4];
        return (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];
    }
};

