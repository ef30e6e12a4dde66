/*
 * Checks which windows are offered for sharing and how the extended window list is laid out in
 * bytes. Hand-made records go through the filter and the sender first, then the same functions
 * list real windows of an X server. Callbacks receive a Logic object, which supplies the white
 * list and stores what is sent for later inspection. A last test covers the cutting of long
 * titles, which needs no server.
 */
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstddef>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "Capture/KemCaptureWindowStyle.h"
#include "Capture/ZivraClientWindowList.h"
#include "Capture/testing/KemX11TestSupport.h"
#include "Os/KemOs.h"
#include "x11/PlatformX11.h"
#include "x11/PlatformX11Property.h"

namespace
{
// Passed to the code under test as an opaque pointer, so it must outlive the
// ZivraClientWindowListLogic that refers to it. sent and events grow together: index k in both
// belongs to the same message.
struct Logic
{
    std::vector<std::string> whiteList;
    std::vector<std::vector<uint8_t>> sent;
    std::vector<uint32_t> events;
};

bool sendOut(void* logic, uint32_t event, const void* data, uint32_t size)
{
    Logic* l = (Logic*)logic;
    l->events.push_back(event);
    // Copies the bytes, so the checks do not depend on how long the sender keeps its buffer.
    l->sent.emplace_back((const uint8_t*)data, (const uint8_t*)data + size);
    return true;
}

// An entry matches anywhere in the title and case matters: "Shared" lets "a Shared dialog"
// through, but "shared" would not.
bool whiteListed(void* logic, const char* title)
{
    for (const std::string& entry : ((Logic*)logic)->whiteList)
        if (std::strstr(title, entry.c_str()))
            return true;
    return false;
}

// Builds a record that passes the sharing rules as it stands, so a case can break one of them with
// one small edit. The memset leaves parent, shell, cloaked and exStyle at zero. The title is
// copied without a length check and must fit the field.
ZivraClientWindowRecord Record(uint32_t id, const char* title)
{
    ZivraClientWindowRecord w;
    std::memset(&w, 0, sizeof w);
    w.window = id;
    std::strcpy(w.title, title);
    std::strcpy(w.className, "App");
    w.classRead = true;
    w.style = KEM_WINDOW_STYLE_VISIBLE;
    w.left = 10;
    w.top = 20;
    w.width = 300;
    w.height = 200;
    return w;
}

// Reads a little-endian number byte by byte, so neither the host's byte order nor the alignment of
// the offset matters. The bytes 34 12 CD AB give 0xABCD1234.
uint32_t U32(const std::vector<uint8_t>& b, size_t offset)
{
    return (uint32_t)b[offset] | (uint32_t)b[offset + 1] << 8 | (uint32_t)b[offset + 2] << 16 |
           (uint32_t)b[offset + 3] << 24;
}
} // namespace

TEST(ZivraClientWindowListTest, SharingRules)
{
    Logic logic;
    logic.whiteList = {"Shared"};
    ZivraClientWindowListLogic calls{&logic, sendOut, whiteListed};
    struct Case
    {
        const char* name;
        // Lambdas without a capture convert to this plain function pointer.
        void (*edit)(ZivraClientWindowRecord*);
        bool listed;
    } cases[] = {
        {"plain window", [](ZivraClientWindowRecord*) {}, true},
        {"10 pixels wide", [](ZivraClientWindowRecord* w) { w->width = 10; }, true},
        {"9 pixels wide", [](ZivraClientWindowRecord* w) { w->width = 9; }, false},
        {"9 pixels high", [](ZivraClientWindowRecord* w) { w->height = -9; }, false},
        {"untitled", [](ZivraClientWindowRecord* w) { w->title[0] = 0; }, false},
        {"desktop", [](ZivraClientWindowRecord* w) { w->shell = true; }, false},
        {"desktop class", [](ZivraClientWindowRecord* w) { std::strcpy(w->className, "Progman"); }, false},
        {"class unreadable", [](ZivraClientWindowRecord* w) { w->classRead = false; }, false},
        {"other desktop", [](ZivraClientWindowRecord* w) { w->cloaked = true; }, false},
        {"minimised counts as visible", [](ZivraClientWindowRecord* w) { w->style |= KEM_WINDOW_STYLE_MINIMIZE; },
         true},
        {"not visible", [](ZivraClientWindowRecord* w) { w->style = 0; }, false},
        {"transient", [](ZivraClientWindowRecord* w) { w->parent = 7; }, false},
        {"transient, white-listed",
         [](ZivraClientWindowRecord* w) {
             // Same parent as in the case before. Only the title differs, which shows that the
             // white list overrides the rule on transient windows.
             w->parent = 7;
             std::strcpy(w->title, "a Shared dialog");
         },
         true},
        {"utility", [](ZivraClientWindowRecord* w) { w->exStyle = KEM_WINDOW_EXSTYLE_PALETTE; }, false},
        {"utility, white-listed",
         [](ZivraClientWindowRecord* w) {
             // Likewise for the utility style, which keeps a window out unless its title is
             // white-listed.
             w->exStyle = KEM_WINDOW_EXSTYLE_PALETTE;
             std::strcpy(w->title, "Shared tools");
         },
         true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto answer = std::make_unique<ZivraClientSharableWindows>();
        answer->windowCount = 0;
        ZivraClientWindowRecord w = Record(0x400001, "Editor");
        c.edit(&w);
        // The result must be true for a rejected window as well, so only windowCount tells whether
        // it was listed.
        EXPECT_TRUE(GetWindowTitles(&w, answer.get(), &calls));
        ASSERT_EQ(answer->windowCount, c.listed ? 1u : 0u);
        if (c.listed)
        {
            EXPECT_STREQ(answer->windowNames[0], w.title);
            EXPECT_EQ(answer->windowHandles[0], 0x400001u);
        }
    }

    // The 129th shareable window is not listed, and the record is not overrun.
    auto answer = std::make_unique<ZivraClientSharableWindows>();
    // Entries are appended at windowCount, so it has to start at zero.
    answer->windowCount = 0;
    for (uint32_t i = 0; i < 129; i++)
    {
        ZivraClientWindowRecord w = Record(0x500000 + i, ("window " + std::to_string(i)).c_str());
        GetWindowTitles(&w, answer.get(), &calls);
    }
    EXPECT_EQ(answer->windowCount, 128u);
    // Ids count up from 0x500000, so slot 127 must still hold the 128th window and not the one
    // that came too late.
    EXPECT_EQ(answer->windowHandles[127], 0x500000u + 127);
}

TEST(ZivraClientWindowListTest, ExtendedListOf300WindowsInThreeChunks)
{
    Logic logic;
    ZivraClientWindowListLogic calls{&logic, sendOut, whiteListed};
    std::vector<ZivraClientWindowRecord> windows;
    for (uint32_t i = 0; i < 300; i++)
    {
        ZivraClientWindowRecord w = Record(0x600000 + i, ("title " + std::to_string(i)).c_str());
        // Windows 0, 3, 6 and so on get a parent, the others none. The values depend on i, so a
        // field written to the wrong place or entry shows up.
        w.parent = i % 3 ? 0 : 0x700000 + i;
        std::strcpy(w.parentTitle, w.parent ? "owner" : "");
        w.style = 0x10000000u | i;
        w.exStyle = i;
        // Negative positions show that the sign survives the trip through the buffer.
        w.left = -(int32_t)i;
        windows.push_back(w);
    }
    SendExtendedWindowList(0xABCD1234u, &calls, windows.data(), windows.size());
    ASSERT_EQ(logic.sent.size(), 3u);
    const uint32_t entries[] = {128, 128, 44};
    for (uint32_t k = 0; k < 3; k++)
    {
        SCOPED_TRACE(k);
        const std::vector<uint8_t>& b = logic.sent[k];
        EXPECT_EQ(logic.events[k], 270002u);
        // The message has its full size however few entries are used: a 20 byte header and 128 x
        // 803 bytes. The 803 are four numbers of 4 bytes, three texts of 257 and a rectangle of
        // 16.
        ASSERT_EQ(b.size(), 102804u);
        EXPECT_EQ(U32(b, 0), 0xABCD1234u);
        EXPECT_EQ(U32(b, 4), 3u);
        EXPECT_EQ(U32(b, 8), k);
        EXPECT_EQ(U32(b, 12), 300u);
        EXPECT_EQ(U32(b, 16), entries[k]);
        // The last entry of the chunk, field by field at its offset.
        uint32_t i = entries[k] - 1, n = k * 128 + i;
        // The layout has one array of 128 slots per field and not one block per window. The styles
        // begin at 20 and take 512 bytes, so the next array begins at 532.
        EXPECT_EQ(U32(b, 20 + 4 * i), 0x10000000u | n);
        EXPECT_EQ(U32(b, 532 + 4 * i), n);
        // Of the three windows looked at here, 127, 255 and 299, only 255 is a multiple of three
        // and has a parent.
        EXPECT_EQ(U32(b, 1044 + 4 * i), n % 3 ? 0u : 0x700000u + n);
        EXPECT_STREQ((const char*)&b[1556 + 257 * i], "App");
        EXPECT_EQ(U32(b, 34452 + 4 * i), 0x600000u + n);
        EXPECT_EQ(std::string((const char*)&b[34964 + 257 * i]), "title " + std::to_string(n));
        EXPECT_STREQ((const char*)&b[67860 + 257 * i], n % 3 ? "" : "owner");
        // The left edge comes first in the rectangle. As an unsigned number, -299 reads
        // 0xFFFFFED5.
        EXPECT_EQ(U32(b, 100756 + 16 * i), (uint32_t)-(int32_t)n);
        EXPECT_EQ(U32(b, 100756 + 16 * i + 8), 300u);
        // Everything past the entries is zero.
        auto zeroFrom = [&](size_t base, size_t size) {
            // In the last chunk the styles are checked from 20 + 4 x 44 = 196 up to 532. For a
            // full chunk the range is empty and the result is true.
            for (size_t o = base + size * entries[k]; o < base + size * 128; o++)
                if (b[o])
                    return false;
            return true;
        };
        EXPECT_TRUE(zeroFrom(20, 4) && zeroFrom(532, 4) && zeroFrom(1044, 4) && zeroFrom(1556, 257) &&
                    zeroFrom(34452, 4) && zeroFrom(34964, 257) && zeroFrom(67860, 257) && zeroFrom(100756, 16));
    }
    logic.sent.clear();
    // An empty list sends no message at all, not even a header, and neither does a null request.
    SendExtendedWindowList(1, &calls, windows.data(), 0);
    GetExtendedWindowList(nullptr, &calls);
    EXPECT_TRUE(logic.sent.empty());
}

TEST(ZivraClientWindowListTest, ManagedWindowsOfAnXServer)
{
    ASSERT_TRUE(KemOsInitialize());
    KemX11TestServer server;
    ASSERT_TRUE(server.Start(800, 600, true));
    // A second desktop must exist before "Elsewhere" can be moved to it. Desktops count from 0, so
    // 1 is the second.
    ASSERT_EQ(server.Run("xdotool set_num_desktops 2"), 0);
    PlatformX11SetDisplayName(server.Display().c_str());
    ::Display* d = XOpenDisplay(server.Display().c_str());
    ASSERT_NE(d, nullptr);
    std::deque<KemX11TestWindow> w(9);
    ASSERT_TRUE(KemX11TestWindowCreate(&w[0], d, "Editor", 10, 10, 200, 100, 1));
    ASSERT_TRUE(KemX11TestWindowCreate(&w[1], d, "Thin", 10, 10, 9, 100, 2));
    ASSERT_TRUE(KemX11TestWindowCreate(&w[2], d, "", 10, 10, 100, 100, 3));
    ASSERT_TRUE(KemX11TestWindowCreate(&w[3], d, "Wallpaper", 0, 0, 800, 600, 4, "DESKTOP"));
    ASSERT_TRUE(KemX11TestWindowCreate(&w[4], d, "Elsewhere", 10, 10, 100, 100, 5));
    ASSERT_EQ(server.Run("xdotool set_desktop_for_window " + std::to_string(w[4].window) + " 1"), 0);
    // The owner's id is read here, so "Editor" has to be created before its two dialogs.
    ASSERT_TRUE(KemX11TestWindowCreate(&w[5], d, "Shared settings", 30, 30, 100, 100, 6, "DIALOG", w[0].window));
    ASSERT_TRUE(KemX11TestWindowCreate(&w[6], d, "Settings", 30, 30, 100, 100, 7, "DIALOG", w[0].window));
    ASSERT_TRUE(KemX11TestWindowCreate(&w[7], d, "Palette", 30, 30, 100, 100, 8, "UTILITY"));
    ASSERT_TRUE(KemX11TestWindowCreate(&w[8], d, "Terminal \xc3\xa9t\xc3\xa9", 50, 50, 120, 90, 9));
    // Waits until the window is really minimised, so the list is not taken halfway through the
    // change.
    ASSERT_EQ(server.Run("xdotool windowminimize --sync " + std::to_string(w[8].window)), 0);

    Logic logic;
    logic.whiteList = {"Shared"};
    ZivraClientWindowListLogic calls{&logic, sendOut, whiteListed};
    auto answer = std::make_unique<ZivraClientSharableWindows>();
    // Of the nine windows three remain. The thin, the untitled and the desktop window drop out, as
    // do the one on the other desktop, the dialog that is not white-listed and the palette.
    ASSERT_TRUE(GetSharableWindowList(answer.get(), &calls));
    std::vector<std::string> names;
    for (uint32_t i = 0; i < answer->windowCount; i++)
        names.push_back(answer->windowNames[i]);
    // Top first; the minimised window counts as visible.
    EXPECT_EQ(names, (std::vector<std::string>{"Terminal \xc3\xa9t\xc3\xa9", "Shared settings", "Editor"}));

    uint32_t request = 77;
    GetExtendedWindowList(&request, &calls);
    ASSERT_EQ(logic.sent.size(), 1u);
    EXPECT_EQ(U32(logic.sent[0], 12), 9u) << "every managed window, unfiltered";
    bool ownerSeen = false;
    // Looks the dialog up by its handle, so the check does not depend on the order of the list.
    // Offsets 1044 and 67860 are the parent's id and title for the same entry.
    for (uint32_t i = 0; i < 9; i++)
        if (U32(logic.sent[0], 34452 + 4 * i) == w[5].window)
        {
            EXPECT_EQ(U32(logic.sent[0], 1044 + 4 * i), w[0].window);
            EXPECT_STREQ((const char*)&logic.sent[0][67860 + 257 * i], "Editor");
            ownerSeen = true;
        }
    EXPECT_TRUE(ownerSeen);

    for (KemX11TestWindow& x : w)
        KemX11TestWindowDestroy(&x);
    XCloseDisplay(d);
    PlatformX11CloseThreadConnection();
    PlatformX11SetDisplayName("");
    // Stopped only after both connections are closed.
    server.Stop();
    KemOsUninitialize();
}

TEST(ZivraClientWindowListTest, LongTitlesAreCutAtWholeCharacters)
{
    std::string title = "a";
    for (int i = 0; i < 150; i++)
        title += "\xc3\xa9"; // 301 bytes of UTF-8
    PlatformX11Atoms atoms;
    // No server is involved: the atoms only need to be distinct, and 1 and 2 match the types given
    // in the two properties below.
    std::memset(&atoms, 0, sizeof atoms);
    atoms.utf8String = 1;
    atoms.string = 2;
    PlatformX11Property property{1, 8, (const uint8_t*)title.data(), title.size()};
    char slot[ZIVRA_CLIENT_WINDOW_TEXT_SIZE];
    ASSERT_TRUE(PlatformX11DecodeText(&property, &atoms, slot, sizeof slot));
    // After the "a", two-byte characters begin at odd offsets, the last of them at 255. The slot
    // has room for 256 bytes and the end mark, so that character would lose its second byte and is
    // dropped whole.
    EXPECT_EQ(std::string(slot), title.substr(0, 255)) << "the 256th byte would split a character";
    // Latin-1 titles become UTF-8 and are cut the same way.
    std::string latin(200, '\xe9');
    PlatformX11Property legacy{2, 8, (const uint8_t*)latin.data(), latin.size()};
    ASSERT_TRUE(PlatformX11DecodeText(&legacy, &atoms, slot, sizeof slot));
    // 200 Latin-1 bytes become 400 bytes of UTF-8. Here characters begin at even offsets, so
    // exactly 128 of them fill the 256 bytes.
    EXPECT_EQ(std::strlen(slot), 256u);
    EXPECT_EQ(PlatformX11Utf8Prefix(slot, 256, 256), 256u);
}
