/*
 * Checks captured desktop pixels against ffmpeg's x11grab, and the behaviour of a running capture
 * when its screen changes size or disappears. The first case works on a test X server with two
 * windows, the second on in-memory monitors with no server at all. Both refresh the screen manager
 * by hand, so a change is seen at a known step. The captured screen is owned by the manager and
 * frames go to a local sink, so the capturer is destructed before the manager. The display name is
 * global to the platform layer and is reset at the end of each case.
 */
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Os/testing/KemTestFiles.h"
#include "Capture/KemDesktopCapturer.h"
#include "Capture/KemScreenManager.h"
#include "Capture/testing/KemX11TestSupport.h"
#include "Os/KemOs.h"
#include "x11/PlatformX11.h"

namespace
{
void onFrame(KemDesktopCapturer*, KemVideoFrame* frame, void* user) { ((KemX11TestFrameSink*)user)->Frame(frame); }

// Pixels whose colour differs between our frame and ffmpeg's x11grab of the same area.
int DifferencesFromX11grab(const KemX11TestServer& server, KemX11TestFrameSink* sink, int x, int y, int width, int height)
{
    const KemTestTempDir folder("kem-x11");
    const std::string& dir = folder.path;
    char input[128];
    std::snprintf(input, sizeof input, "%s+%d,%d", server.Display().c_str(), x, y);
    std::string command = "ffmpeg -v error -y -f x11grab -draw_mouse 0 -video_size " + std::to_string(width) + "x" +
                          std::to_string(height) + " -i " + input + " -frames:v 1 -f rawvideo -pix_fmt bgra " + dir +
                          "/d.raw";
    EXPECT_EQ(server.Run(command), 0) << command;
    std::vector<uint8_t> reference;
    EXPECT_TRUE(KemX11TestReadRaw(dir + "/d.raw", (size_t)width * height * 4, &reference));
    // Taken only after ffmpeg has finished, so a running capture is not held up by the command;
    // from here on it keeps the sink's frame from being replaced during the comparison.
    std::lock_guard<std::mutex> guard(sink->lock);
    // A frame of another size gives -1, which no caller can mistake for zero differences, and the
    // loop below never indexes a buffer of the wrong length.
    if (sink->width != width || sink->height != height)
        return -1;
    int n = 0;
    // One index walks both buffers, so the sink's rows must be packed at width x 4 bytes. Only
    // blue, green and red are compared, as the fourth byte carries no colour, and a pixel counts
    // once however many of its channels differ.
    for (size_t i = 0; i < reference.size(); i += 4)
        n += std::memcmp(&reference[i], &sink->last[i], 3) != 0;
    return n;
}
} // namespace

TEST(KemDesktopCapturerTest, FramesEqualX11grabAndFollowAModeChange)
{
    ASSERT_TRUE(KemOsInitialize());
    KemX11TestServer server;
    ASSERT_TRUE(server.Start(800, 600, true));
    // Set before the manager is constructed, so that its first enumeration already looks at the
    // test server.
    PlatformX11SetDisplayName(server.Display().c_str());
    ::Display* display = XOpenDisplay(server.Display().c_str());
    KemX11TestWindow w1, w2;
    ASSERT_TRUE(KemX11TestWindowCreate(&w1, display, "one", 40, 40, 300, 200, 11));
    // Asked for at x 380 with a width of 200, this window crosses x 400, where the captured
    // monitor begins, so a capture with a wrong offset shows up in the pixels.
    ASSERT_TRUE(KemX11TestWindowCreate(&w2, display, "two", 380, 220, 200, 160, 12));
    // Defines a logical monitor over the right half: 400 x 600 pixels starting at x 400, tied to
    // no output.
    ASSERT_EQ(server.Run("xrandr --setmonitor right 400/100x600/100+400+0 none"), 0);

    KemScreenManager manager;
    ASSERT_TRUE(KemScreenManagerConstruct(&manager, nullptr, KemAllocatorGetDefault()));
    KemScreenManagerRefresh(&manager);
    KemString key;
    KemScreenIdConstruct(&key, "right", KemAllocatorGetDefault());
    KemScreen* right = KemScreenManagerFindScreen(&manager, &key);
    ASSERT_NE(right, nullptr);

    KemX11TestFrameSink sink;
    KemDesktopCapturer capturer;
    ASSERT_TRUE(KemDesktopCapturerConstruct(&capturer, KemAllocatorGetDefault()));
    ASSERT_TRUE(KemDesktopCapturerStart(&capturer, right, onFrame, 0, 20000000, &sink));
    EXPECT_TRUE(KemDesktopCapturerStart(&capturer, right, onFrame, 0, 20000000, &sink)) << "already running";
    ASSERT_TRUE(sink.NextFrame());
    EXPECT_EQ(DifferencesFromX11grab(server, &sink, 400, 0, 400, 600), 0);
    KemDesktopCapturerStop(&capturer);
    // A repeated stop is allowed, and afterwards the capturer names no screen.
    KemDesktopCapturerStop(&capturer);
    EXPECT_EQ(KemDesktopCapturerGetScreen(&capturer), nullptr);

    // The whole screen, through a mode change and without a restart.
    ASSERT_EQ(server.Run("xrandr --delmonitor right"), 0);
    KemScreenManagerRefresh(&manager);
    // The same variable holds the next id, so the old string is released before it is constructed
    // again.
    KemStringDestruct(&key);
    KemScreenIdConstruct(&key, "screen", KemAllocatorGetDefault());
    KemScreen* whole = KemScreenManagerFindScreen(&manager, &key);
    ASSERT_NE(whole, nullptr);
    ASSERT_TRUE(KemDesktopCapturerStart(&capturer, whole, onFrame, 0, 20000000, &sink));
    ASSERT_TRUE(sink.NextFrame());
    EXPECT_EQ(sink.width, 800);
    // The mode line gives a 30 MHz pixel clock, 640 visible of 800 total columns and 480 visible
    // of 510 total lines, about 73.5 Hz. The mode has to exist and be attached to the output
    // before it can be selected.
    ASSERT_EQ(server.Run("xrandr --newmode kemsmall 30 640 700 760 800 480 490 500 510"), 0);
    ASSERT_EQ(server.Run("xrandr --addmode screen kemsmall"), 0);
    ASSERT_EQ(server.Run("xrandr --output screen --mode kemsmall"), 0);
    // Both windows fit the smaller screen, so the manager moves none; its work area tells
    // that it has seen the change.
    ASSERT_TRUE(server.WaitFor("xprop -root _NET_WORKAREA", "640, 480"));
    KemScreenManagerRefresh(&manager);
    ASSERT_TRUE(sink.NextFrame());
    // The capture was not restarted. If its frame still had the old 800 x 600 size, the comparison
    // would return -1 instead of 0.
    EXPECT_EQ(DifferencesFromX11grab(server, &sink, 0, 0, 640, 480), 0);

    // The capture is still running here; it goes first, while the screen it uses and the sink it
    // delivers to both exist.
    KemDesktopCapturerDestruct(&capturer);
    KemStringDestruct(&key);
    KemScreenManagerDestruct(&manager);
    KemX11TestWindowDestroy(&w1);
    KemX11TestWindowDestroy(&w2);
    // Both client connections are closed before the server stops, because Xlib by default ends the
    // process when it loses its server.
    XCloseDisplay(display);
    PlatformX11CloseThreadConnection();
    PlatformX11SetDisplayName("");
    server.Stop();
    KemOsUninitialize();
}

// Takes the captured screen away during a capture. The list then holds another screen in the same
// place, and a stop that went by the old position would clear that screen's observer.
TEST(KemDesktopCapturerTest, AScreenRemovedWhileSharedIsNotTouchedAgain)
{
    ASSERT_TRUE(KemOsInitialize());
    // No server: the capture finds no display, which this case does not need.
    PlatformX11SetDisplayName("/nonexistent/kem-display:0");
    PlatformX11Monitor monitors[2] = {};
    std::strcpy(monitors[0].name, "shared");
    monitors[0].rect = monitors[0].workArea = {0, 0, 640, 480};
    std::strcpy(monitors[1].name, "other");
    monitors[1].rect = monitors[1].workArea = {640, 0, 1280, 480};
    PlatformX11SetMemoryMonitors(monitors, 1);
    KemScreenManager manager;
    ASSERT_TRUE(KemScreenManagerConstruct(&manager, nullptr, KemAllocatorGetDefault()));
    KemScreenManagerRefresh(&manager);
    // Replaces the set with "other" alone. A refresh that finds an addition leaves removals to the
    // next one, so after this second refresh the list holds both screens although only one is
    // still enumerated.
    PlatformX11SetMemoryMonitors(monitors + 1, 1);
    KemScreenManagerRefresh(&manager); // adds "other"
    KemString shared, other;
    KemScreenIdConstruct(&shared, "shared", KemAllocatorGetDefault());
    KemScreenIdConstruct(&other, "other", KemAllocatorGetDefault());
    KemDesktopCapturer capturer;
    KemDesktopCapturerConstruct(&capturer, KemAllocatorGetDefault());
    KemX11TestFrameSink sink;
    ASSERT_TRUE(KemDesktopCapturerStart(&capturer, KemScreenManagerFindScreen(&manager, &shared), onFrame, 0,
                                        20000000, &sink));
    // Static because the observer is a plain function pointer, so its lambda cannot capture a
    // local; reset by assignment so that a repeated run starts from zero.
    static int otherEvents;
    otherEvents = 0;
    KemScreenManagerFindScreen(&manager, &other)->observer = [](KemScreen*, uint32_t, void*) { otherEvents++; };

    // The shared screen goes; "other" moves into its place in the list.
    KemScreenManagerRefresh(&manager);
    // The capture has already let go of the screen through the removal itself, before any stop is
    // called.
    EXPECT_EQ(KemDesktopCapturerGetScreen(&capturer), nullptr);
    KemDesktopCapturerStop(&capturer);
    // Looked up again by id, since the entry has moved within the list and a pointer found earlier
    // would refer to its old place. Its observer must have moved with it.
    KemScreen* moved = KemScreenManagerFindScreen(&manager, &other);
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(moved->observer, nullptr) << "Stop left the screen that took the removed one's place alone";

    KemDesktopCapturerDestruct(&capturer);
    KemStringDestruct(&shared);
    KemStringDestruct(&other);
    KemScreenManagerDestruct(&manager);
    // Null with -1 ends the use of in-memory monitors; a count of 0 would stand for an enumeration
    // that finds none.
    PlatformX11SetMemoryMonitors(nullptr, -1);
    PlatformX11SetDisplayName("");
    KemOsUninitialize();
}
