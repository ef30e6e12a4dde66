/*
 * Changes the monitors of a test X server with xrandr, or sets monitors in memory, and checks
 * which screens the manager reports as added, removed or changed. The manager's callbacks pass
 * each event to a recorder, which is locked because events come on the calling thread during a
 * refresh and on the manager's own thread after a start. Tests take the recorded events after a
 * step, so the next check sees only what came later. Further cases cover a manager that finds no
 * server, and the command runner that the xrandr steps go through.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "Capture/KemScreenManager.h"
#include "Capture/testing/KemX11TestSupport.h"
#include "Os/KemOs.h"
#include "x11/PlatformX11.h"

namespace
{
// The values are copied from the screen during the callback, so an event can still be read after
// its screen has been removed.
struct ScreenEvent
{
    char kind; // 'a' added, 'r' removed, 'c' changed
    std::string id;
    uint32_t flags;
    KemScreenRect rect;
    uint32_t rotation;
};

// Collects events under one lock, in the order they arrive, whichever thread delivers them.
struct Recorder
{
    std::mutex lock;
    std::condition_variable changed;
    std::vector<ScreenEvent> events;

    void Add(char kind, KemScreen* s, uint32_t flags)
    {
        std::lock_guard<std::mutex> guard(lock);
        events.push_back({kind, KemStringGetCStr(&s->id), flags, s->rect, s->rotation});
        changed.notify_all();
    }
    std::vector<ScreenEvent> Take()
    {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<ScreenEvent> out;
        // Swapping under the lock empties the list in the same step, so an event is handed out
        // once and none is lost in between.
        out.swap(events);
        return out;
    }
    // Bounded wait for an event of a kind (the manager's thread delivers it).
    bool WaitFor(char kind)
    {
        std::unique_lock<std::mutex> guard(lock);
        // An event recorded before the call counts too, since the predicate is tried before the
        // first wait. The events stay in the list for Take; after 20 seconds without a match the
        // result is false.
        return changed.wait_for(guard, std::chrono::seconds(20), [&] {
            for (const ScreenEvent& e : events)
                if (e.kind == kind)
                    return true;
            return false;
        });
    }
};

// Additions and removals have no change flags and are recorded with 0.
void onAdded(KemScreenManager*, KemScreen* s, void* user) { ((Recorder*)user)->Add('a', s, 0); }
void onRemoved(KemScreenManager*, KemScreen* s, void* user) { ((Recorder*)user)->Add('r', s, 0); }
void onChanged(KemScreenManager*, KemScreen* s, uint32_t flags, void* user) { ((Recorder*)user)->Add('c', s, flags); }

// Turns the events into one comparable text in order of arrival, such as "a:left a:right ", with a
// space after each entry, the last one included.
std::string Kinds(const std::vector<ScreenEvent>& events)
{
    std::string out;
    for (const ScreenEvent& e : events)
        out += std::string(1, e.kind) + ":" + e.id + " ";
    return out;
}

// Points the platform layer at a fresh server before the manager is constructed. The recorder is
// handed over at construction and comes back as the last argument of each callback.
class KemScreenManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(KemOsInitialize());
        ASSERT_TRUE(server_.Start(1280, 720, true));
        PlatformX11SetDisplayName(server_.Display().c_str());
        ASSERT_TRUE(KemScreenManagerConstruct(&manager_, &recorder_, KemAllocatorGetDefault()));
        manager_.screenAddedCallback = onAdded;
        manager_.screenRemovedCallback = onRemoved;
        manager_.screenChangedCallback = onChanged;
    }
    void TearDown() override
    {
        KemScreenManagerDestruct(&manager_);
        // Done for every test, so in-memory monitors set by one that failed halfway do not reach
        // the next.
        PlatformX11SetMemoryMonitors(nullptr, -1);
        // Closed while the server still runs, because Xlib by default ends the process when its
        // connection breaks.
        PlatformX11CloseThreadConnection();
        PlatformX11SetDisplayName("");
        server_.Stop();
        KemOsUninitialize();
    }
    int X(const std::string& command) { return server_.Run(command); }

    KemX11TestServer server_;
    KemScreenManager manager_;
    Recorder recorder_;
};
} // namespace

TEST_F(KemScreenManagerTest, MonitorsComeAndGoOneKindOfChangeAtATime)
{
    ASSERT_EQ(X("xrandr --output screen --primary"), 0);
    KemScreenManagerRefresh(&manager_);
    std::vector<ScreenEvent> events = recorder_.Take();
    // The server starts with a single monitor, so the first refresh reports exactly one screen.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, "screen");
    KemString key;
    KemScreenIdConstruct(&key, "screen", KemAllocatorGetDefault());
    KemScreen* screen = KemScreenManagerFindScreen(&manager_, &key);
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->rect.right, 1280);
    EXPECT_EQ(screen->rect.bottom, 720);
    EXPECT_EQ(screen->dpiX, 96u) << "Xvfb reports 96 dots per inch in its physical size";
    EXPECT_TRUE(screen->primary);
    // The work area is the manager's, clipped to the monitor.
    EXPECT_LE(screen->workArea.right, 1280);
    KemStringDestruct(&key);

    // Monitors set are added once, whatever the number of refreshes.
    ASSERT_EQ(X("xrandr --setmonitor left 640/100x720/100+0+0 none"), 0);
    ASSERT_EQ(X("xrandr --setmonitor right 640/200x720/200+640+0 none"), 0);
    KemScreenManagerRefresh(&manager_);
    KemScreenManagerRefresh(&manager_);
    EXPECT_EQ(Kinds(recorder_.Take()), "a:left a:right ");
    // The monitor from the start stays in the list beside the two that were set, which makes
    // three.
    EXPECT_EQ(KemScreenManagerRefreshAndCount(&manager_), 3u);

    // One added and one removed at once: the addition now, the removal next time.
    ASSERT_EQ(X("xrandr --delmonitor left"), 0);
    ASSERT_EQ(X("xrandr --setmonitor top 1280/300x360/100+0+0 none"), 0);
    KemScreenManagerRefresh(&manager_);
    // The deleted monitor is not reported yet; it stays in the list until a refresh that finds
    // nothing to add.
    EXPECT_EQ(Kinds(recorder_.Take()), "a:top ");
    KemScreenManagerRefresh(&manager_);
    EXPECT_EQ(Kinds(recorder_.Take()), "r:left ");

    // Two deleted go in the same refresh.
    ASSERT_EQ(X("xrandr --delmonitor top"), 0);
    ASSERT_EQ(X("xrandr --delmonitor right"), 0);
    KemScreenManagerRefresh(&manager_);
    // Removals are reported in list order, where "right" was added before "top", although "top"
    // was deleted first.
    EXPECT_EQ(Kinds(recorder_.Take()), "r:right r:top ");
    KemScreenManagerRefresh(&manager_);
    EXPECT_TRUE(recorder_.Take().empty());

    KemVector_KemScreen fresh;
    // A list separate from the manager's own; the test constructs it and has to destruct it. Only
    // the monitor from the start is left by now.
    KemVector_KemScreenConstructDefault(&fresh, KemAllocatorGetDefault());
    ASSERT_TRUE(KemScreenManagerGetScreens(&manager_, &fresh));
    EXPECT_EQ(KemVector_KemScreenSize(&fresh), 1u);
    KemVector_KemScreenDestruct(&fresh);
}

TEST_F(KemScreenManagerTest, ModeChangeReachesTheThreadAndARestartReportsNothingNew)
{
    ASSERT_TRUE(KemScreenManagerStart(&manager_));
    // Starting a running manager succeeds, and the single addition below shows that the screen is
    // not reported twice.
    EXPECT_TRUE(KemScreenManagerStart(&manager_));
    // The first enumeration runs on the manager's thread, so its event has to be waited for.
    ASSERT_TRUE(recorder_.WaitFor('a'));
    EXPECT_EQ(Kinds(recorder_.Take()), "a:screen ");

    KemScreenManagerStop(&manager_);
    EXPECT_EQ(Kinds(recorder_.Take()), "r:screen ") << "a stop reports every screen removed";
    // The server's screen-change event wakes the thread (the periodic re-read is far away).
    manager_.refreshInterval = 3600LL * 1000000000LL;
    // The interval above, one hour in nanoseconds, was set between stop and start, while no
    // manager thread was running to read it.
    ASSERT_TRUE(KemScreenManagerStart(&manager_));
    ASSERT_EQ(X("xrandr --newmode kemtest 50 1024 1100 1200 1300 600 610 620 630"), 0);
    ASSERT_EQ(X("xrandr --addmode screen kemtest"), 0);
    ASSERT_EQ(X("xrandr --output screen --mode kemtest"), 0);
    ASSERT_TRUE(recorder_.WaitFor('c'));
    std::vector<ScreenEvent> events = recorder_.Take();
    ASSERT_FALSE(events.empty());
    // Nine characters are the length of "c:screen ". Only the first event is compared, as one mode
    // change may be reported in several steps.
    EXPECT_EQ(Kinds(events).substr(0, 9), "c:screen ") << "a restart adds nothing: " << Kinds(events);
    uint32_t flags = 0;
    // The flags are joined over all events taken, since the new resolution and the new work area
    // need not come in the same one.
    for (const ScreenEvent& e : events)
        flags |= e.flags;
    EXPECT_EQ(flags & (KEM_SCREEN_CHANGED_RESOLUTION | KEM_SCREEN_CHANGED_WORK_AREA),
              (uint32_t)(KEM_SCREEN_CHANGED_RESOLUTION | KEM_SCREEN_CHANGED_WORK_AREA));
    // The last event must show the final size.
    EXPECT_EQ(events.back().rect.right, 1024);
    KemScreenManagerStop(&manager_);
    KemScreenManagerStop(&manager_);
}

TEST_F(KemScreenManagerTest, RotationAndObserverThroughInMemoryMonitors)
{
    // Zeroed at first, so the rotation starts at 0 and the change to 90 further down is a real
    // one.
    PlatformX11Monitor monitor{};
    std::strcpy(monitor.name, "memory-1");
    monitor.rect = {0, 0, 800, 600};
    monitor.workArea = monitor.rect;
    monitor.widthMm = 200;
    monitor.heightMm = 150;
    PlatformX11SetMemoryMonitors(&monitor, 1);
    KemScreenManagerRefresh(&manager_);
    EXPECT_EQ(Kinds(recorder_.Take()), "a:memory-1 ");
    KemString key;
    KemScreenIdConstruct(&key, "memory-1", KemAllocatorGetDefault());
    KemScreen* screen = KemScreenManagerFindScreen(&manager_, &key);
    ASSERT_NE(screen, nullptr);
    // 800 pixels over 200 mm are 800 x 25.4 / 200 = 101.6 dots per inch, rounded to 102.
    EXPECT_EQ(screen->dpiX, 102u); // 800 px over 200 mm
    // The observer is a plain function pointer, so its lambda can only reach static data; the list
    // is cleared in case the test runs more than once.
    static std::vector<uint32_t> observed;
    observed.clear();
    screen->observer = [](KemScreen*, uint32_t event, void*) { observed.push_back(event); };

    monitor.rotation = 90;
    // A quarter turn swaps width and height, so one refresh has to report rotation and resolution
    // together in a single event.
    monitor.rect = {0, 0, 600, 800};
    monitor.workArea = monitor.rect;
    PlatformX11SetMemoryMonitors(&monitor, 1);
    KemScreenManagerRefresh(&manager_);
    std::vector<ScreenEvent> events = recorder_.Take();
    ASSERT_EQ(events.size(), 1u);
    // Masked to the two flags of interest, so another one, such as the work area's, may be set as
    // well.
    EXPECT_EQ(events[0].flags & (KEM_SCREEN_CHANGED_ROTATION | KEM_SCREEN_CHANGED_RESOLUTION),
              (uint32_t)(KEM_SCREEN_CHANGED_ROTATION | KEM_SCREEN_CHANGED_RESOLUTION));
    EXPECT_EQ(events[0].rotation, 90u);
    // The observer was put on the list's entry before the refresh, so the change must update that
    // entry without dropping its observer.
    ASSERT_EQ(observed.size(), 1u) << "the observer survives the change";
    EXPECT_EQ(observed[0], events[0].flags);

    // An enumeration that finds nothing leaves the list alone.
    PlatformX11SetMemoryMonitors(nullptr, 0);
    EXPECT_EQ(KemScreenManagerRefreshAndCount(&manager_), 1u);
    EXPECT_TRUE(recorder_.Take().empty());
    KemStringDestruct(&key);
}

// Starts the manager's thread with a display name that leads to no server, and checks that
// starting, waiting and stopping still complete.
TEST(KemScreenManagerNoServer, StopDoesNotWaitForAConnectionThatNeverCame)
{
    ASSERT_TRUE(KemOsInitialize());
    PlatformX11SetDisplayName("/nonexistent/kem-display:0");
    KemScreenManager manager;
    ASSERT_TRUE(KemScreenManagerConstruct(&manager, nullptr, KemAllocatorGetDefault()));
    ASSERT_TRUE(KemScreenManagerStart(&manager));
    // Succeeds without any connection, so a true result means that the thread has started, not
    // that a display was opened.
    EXPECT_TRUE(KemScreenManagerWaitForStart(&manager));
    KemScreenManagerStop(&manager);
    EXPECT_EQ(manager.state, 3);
    KemScreenManagerDestruct(&manager);
    PlatformX11CloseThreadConnection();
    PlatformX11SetDisplayName("");
    KemOsUninitialize();
}

// The server's command runner (no server needed): the text a caller parses is the command's
// output alone, whatever it says on its error output meanwhile (an X error of a window gone
// during a walk); a plain run keeps both for its failure message. A command that fills its
// error output before its output ends does not hang the runner.
TEST(KemX11TestServerCommands, ReadGivesTheOutputAloneAndRunJoinsTheErrorOutput)
{
    // Larger than the 64 KiB a Linux pipe holds by default, so the command blocks partway unless
    // its error output is read while it is still running.
    const std::string big(100000, 'e');
    // The status is the command's exit code, or -1 if a signal ended it, as for the shell that
    // kills itself in the last case.
    const struct
    {
        const char* command;
        int status;
        std::string out, errors;
    } cases[] = {
        {"echo 0x400001; echo 'X Error of failed request:  BadWindow' >&2; echo 0x400002", 0, "0x400001\n0x400002\n",
         "X Error of failed request:  BadWindow\n"},
        {"printf 12; exit 3", 3, "12", ""},
        {"head -c 100000 /dev/zero | tr '\\0' e >&2; echo done", 0, "done\n", big},
        {"kill -9 $$", -1, "", ""},
    };
    KemX11TestServer server;
    for (const auto& c : cases)
    {
        // Filled beforehand to show that a read replaces the old text, also with an empty result,
        // and does not append to it.
        std::string out = "stale", errors = "stale";
        EXPECT_EQ(server.Read(c.command, &out, &errors), c.status) << c.command;
        EXPECT_EQ(out, c.out) << c.command;
        EXPECT_EQ(errors, c.errors) << c.command;
        std::string joined;
        EXPECT_EQ(server.Run(c.command, &joined), c.status) << c.command;
        // Only the length is compared here, which shows that both outputs are there in full
        // without fixing how they are ordered.
        EXPECT_EQ(joined.size(), c.out.size() + c.errors.size()) << c.command;
    }
    std::string joined;
    server.Run("echo out; echo err >&2", &joined);
    // This command writes its output before its error output, so the joined text can be compared
    // exactly.
    EXPECT_EQ(joined, "out\nerr\n");
}
