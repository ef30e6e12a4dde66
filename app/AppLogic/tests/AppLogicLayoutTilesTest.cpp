// kem: own-translation-unit (X11's macros must not reach the other tests of a shared unit)
// The layout with remote participants under a private Xvfb: the framework object lives in the
// GUI's window, six remote participants with a camera each are given to its renderer (the
// framework's own participant and source records, as a conference would add them, the router's
// selection played by the test), and the GUI's requests lay them out: the layout rectangle and
// RESIZE place the tiles inside it, the private LAYOUT's tile count becomes the number the router
// is asked to select and the selected tiles are shown, and SNAP_RESIZE snaps a proposed size to
// the tiles. Checked by xwininfo -tree's geometry; a screenshot is kept as an artefact.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "AppLogicDevicesTesting.h"
#include "AppLogicMediaTesting.h"
#include "Cs/transport/KemCsConnMgr.h"
#include "Os/testing/KemTestWait.h"
#include "ProtocolStack/KemUri.h"
#include "ZivraClientEvents.h"
#include "ZivraClientRequests.h"
#include "app/AppLogic/AppLogic.h"
#include "app/AppLogic/AppLogicLayout.h"
#include "app/AppLogic/AppLogicMediaInternal.h"
#include "app/AppLogic/tests/AppLogicTestNetif.h"
#include "app/Config/AppConfiguration.h"
#include "appframework/KemAppRenderer.h"
#include "appframework/testing/KemAppRendererTesting.h"

namespace
{

struct Geometry
{
    int width, height, x, y;
};

class AppLogicLayoutTiles : public app_media_test::LogicWindowsTest
{
protected:
    void SetUp() override
    {
        if (access("/usr/bin/Xvfb", X_OK) != 0 || access("/usr/bin/xwininfo", X_OK) != 0)
            GTEST_SKIP() << "Xvfb or xwininfo is not installed";
        StartWindows(1024, 768);
        display_ = XOpenDisplay(server_->Display().c_str());
        ASSERT_NE(display_, nullptr);
        StartLogic(&app_devices_test::OutRecorder::Callback, &out_);
    }
    void TearDown() override
    {
        RemoveRemotes();
        StopLogic();
        if (display_)
            XCloseDisplay(display_);
        StopWindows();
    }
    // Remote participants with a camera each, as the conference adds them to the renderer.
    void AddRemotes(KemAppRenderer* r, int count)
    {
        renderer_ = r;
        for (int i = 0; i < count; ++i)
        {
            KemUri uri;
            ASSERT_NE(KemUriConstructCStr(&uri, ("scip:p" + std::to_string(i) + "@x.test").c_str(),
                                          KemAllocatorGetDefault()),
                      nullptr);
            KemVector_KemMediaSource none;
            KemVector_KemMediaSourceConstructDefault(&none, KemAllocatorGetDefault());
            KemRemoteParticipant* p =
                KemRemoteParticipantCreate(&uri, ("P" + std::to_string(i)).c_str(), &none, nullptr, KemAllocatorGetDefault());
            KemVector_KemMediaSourceDestruct(&none);
            KemUriDestruct(&uri);
            ASSERT_NE(p, nullptr);
            KemAppRendererOnRemoteParticipantAdded(r, p);
            KemMediaSource ms;
            KemMediaSourceConstruct(&ms, KemAppSourceCamera, 1 + (uint32_t)i, KemAllocatorGetDefault());
            KemRemoteSource* s = KemRemoteSourceCreate(&ms, p, KemAllocatorGetDefault());
            KemMediaSourceDestruct(&ms);
            ASSERT_NE(s, nullptr);
            OnRemoteSourceAdded(r, p, s);
            participants_.push_back(p);
            cameras_.push_back(s);
        }
    }
    // The router's selection: the first count participants in order, the others not selected.
    void Select(uint32_t count)
    {
        std::vector<uint32_t> olds, news;
        for (size_t i = 0; i < participants_.size(); ++i)
        {
            olds.push_back(KemAppRendererGetParticipantData(participants_[i])->position);
            news.push_back(i < count ? (uint32_t)i : KEM_APP_RENDERER_NOT_SELECTED);
        }
        OnSelectionChange(renderer_, participants_.data(), olds.data(), news.data(), (uint32_t)participants_.size(),
                          count);
    }
    void RemoveRemotes()
    {
        for (size_t i = 0; i < cameras_.size(); ++i)
        {
            OnRemoteSourceRemoved(renderer_, participants_[i], cameras_[i]);
            KemRemoteSourceRelease(cameras_[i]);
            KemAppRendererOnRemoteParticipantRemoved(renderer_, participants_[i]);
            KemRemoteParticipantRelease(participants_[i]);
        }
        cameras_.clear();
        participants_.clear();
    }
    uint32_t NewWindow(int width, int height)
    {
        const Window w = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, width, height, 0, 0, 0);
        XMapWindow(display_, w);
        XSync(display_, False);
        return (uint32_t)w;
    }
    // The mapped windows below window (xwininfo -tree), each "WxH+X+Y" relative to its parent.
    std::string Tree(uint32_t window)
    {
        std::string out;
        server_->Run("xwininfo -tree -id " + std::to_string(window), &out);
        return out;
    }
    // The renderer's window in window, then its mapped children (the tiles shown), with their
    // geometry relative to their parent.
    std::vector<Geometry> Windows(uint32_t window)
    {
        std::vector<Geometry> found;
        auto children = [&](Window w) {
            Window root = 0, parent = 0, *list = nullptr;
            unsigned int n = 0;
            std::vector<Window> out;
            if (XQueryTree(display_, w, &root, &parent, &list, &n))
            {
                out.assign(list, list + n);
                if (list)
                    XFree(list);
            }
            return out;
        };
        XSync(display_, False);
        const std::vector<Window> top = children(window);
        if (top.size() != 1)
            return found;
        auto geometry = [&](Window w, bool mappedOnly) {
            XWindowAttributes a;
            if (!XGetWindowAttributes(display_, w, &a) || (mappedOnly && a.map_state != IsViewable))
                return;
            found.push_back(Geometry{a.width, a.height, a.x, a.y});
        };
        geometry(top.front(), false);
        for (Window w : children(top.front()))
            geometry(w, true);
        return found;
    }

    Display* display_ = nullptr;
    app_devices_test::OutRecorder out_;
    KemAppRenderer* renderer_ = nullptr;
    std::vector<KemRemoteParticipant*> participants_;
    std::vector<KemRemoteSource*> cameras_;
};

TEST_F(AppLogicLayoutTiles, RectangleTilesAndSnappingOfRemoteParticipants)
{
    const uint32_t gui = NewWindow(800, 600);
    ASSERT_EQ(AppLogicOnGuiRequest(ZIVRA_CLIENT_REQUEST_SET_GUI_WINDOW, (void*)&gui, 4, &logic_), 0u);
    const uint32_t rect[4] = {0, 0, 640, 360};
    ASSERT_EQ(AppLogicOnGuiRequest(ZIVRA_CLIENT_REQUEST_SET_LAYOUT_RECT, (void*)rect, 16, &logic_), 0u);
    ASSERT_TRUE(CreateKemAppObj(&logic_));
    AppLogicFramework* f = AppLogicMediaFramework(&logic_);
    ASSERT_NE(f, nullptr);
    KemAppRenderer* r = &f->renderer;
    KemAppRendererOnCallEstablished(r, true);
    logic_.callState = APP_STATE_JOINED;
    ASSERT_NO_FATAL_FAILURE(AddRemotes(r, 6));
    Select(6);

    // The renderer's window inside the GUI's at the rectangle, and the tiles shown in it (its
    // mapped children).
    auto check = [&](const Geometry& area, uint32_t tiles) {
        KemAppRendererUpdate(r, KemAppRendererUpdateAll);
        // The renderer moves its windows from its own threads and display connection: the
        // server holds the new layout a moment later (on a loaded machine, much later).
        KemTestWaitUntil([&] {
            const std::vector<Geometry> now = Windows(gui);
            if (now.empty() || now.front().width != area.width || now.front().height != area.height ||
                now.size() != tiles + 1)
                return false;
            for (size_t i = 1; i < now.size(); ++i)
                if (now[i].x + now[i].width > area.width || now[i].y + now[i].height > area.height)
                    return false;
            return true;
        });
        const std::vector<Geometry> all = Windows(gui);
        ASSERT_FALSE(all.empty()) << Tree(gui);
        const Geometry& video = all.front();
        EXPECT_EQ(video.width, area.width) << Tree(gui);
        EXPECT_EQ(video.height, area.height);
        EXPECT_EQ(video.x, area.x);
        EXPECT_EQ(video.y, area.y);
        uint32_t shown = 0;
        for (size_t i = 1; i < all.size(); ++i)
        {
            const Geometry& t = all[i];
            ++shown;
            EXPECT_GE(t.x, 0);
            EXPECT_GE(t.y, 0);
            EXPECT_LE(t.x + t.width, area.width) << "a tile outside the rectangle: " << Tree(gui);
            EXPECT_LE(t.y + t.height, area.height) << "a tile outside the rectangle: " << Tree(gui);
            EXPECT_GT(t.width * 4, area.width / 4) << "a tile too small: " << Tree(gui);
        }
        EXPECT_EQ(shown, tiles) << Tree(gui);
        EXPECT_EQ(r->lists.remoteWindows, tiles);
    };
    ASSERT_NO_FATAL_FAILURE(check({640, 360, 0, 0}, 6));

    // The private LAYOUT's tile count becomes the renderer's maximum, which the router is asked
    // to select; the router's selection of that many is what the tiles show.
    auto layout = [&](uint32_t preferred, uint32_t requested, uint32_t third, uint32_t largest) {
        const uint32_t record[4] = {preferred, requested, third, largest};
        AppLogicLayoutOnInEvent(&logic_, 200100, record, sizeof(record));
    };
    auto maximum = [&] {
        KemMutexGuard hold(&r->resourceLock);
        return r->maxParticipants;
    };
    const struct
    {
        uint32_t requested, third, tiles;
    } counts[] = {{4, 16, 4}, {1, 0, 1}, {9, 16, 6}};
    for (const auto& c : counts)
    {
        SCOPED_TRACE("tiles " + std::to_string(c.requested));
        layout(0, c.requested, c.third, 16);
        EXPECT_EQ(maximum(), c.requested);
        Select(c.tiles);
        ASSERT_NO_FATAL_FAILURE(check({640, 360, 0, 0}, c.tiles));
    }

    // A RESIZE in the conference moves and sizes the video; the tiles follow.
    const uint32_t resize[4] = {40, 30, 480, 270};
    AppLogicLayoutOnInEvent(&logic_, 800, resize, sizeof(resize));
    ASSERT_NO_FATAL_FAILURE(check({480, 270, 40, 30}, 6));

    // SNAP_RESIZE with tiles: the renderer snaps the proposed size to its tiles' shape.
    ZivraClientRequestSnapResize snap{500, 500, {640, 360, 125, 0, 10000, 10000}, 0};
    EXPECT_EQ(AppLogicOnGuiRequest(ZIVRA_CLIENT_REQUEST_SNAP_RESIZE, &snap, sizeof(snap), &logic_), 0u);
    printf("500x500 snapped to %ux%u with 6 tiles\n", snap.width, snap.height);
    EXPECT_FALSE(snap.width == 500u && snap.height == 500u) << "a square does not fit six 16:9 tiles";

    // The screenshot of the tiles (black, the renderer paints no frames here) as an artefact.
    if (access("/usr/bin/xwd", X_OK) == 0 && access("/usr/bin/convert", X_OK) == 0)
    {
        const char* dir = getenv("KEM_TEST_ARTEFACTS");
        const std::string file = std::string(dir && *dir ? dir : ".") + "/applogic-layout-tiles.png";
        server_->Run("xwd -silent -id " + std::to_string(gui) + " | convert xwd:- png:" + file);
    }
    logic_.callState = APP_STATE_IDLE;
}

} // namespace
