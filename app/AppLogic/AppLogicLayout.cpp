// The GUI's window and presentation choices: window handle, layout rectangle, tiles and
// preferred layout, label, rendering mode, watch format, and the background picture thread.
#include "app/AppLogic/AppLogicLayout.h"

#include <cstdlib>
#include <cstring>

#include "Os/KemLog.h"
#include "Video/KemYuv420ImageConvert.h"
#include "ZivraClientEvents.h"
#include "ZivraClientRequests.h"
#include "app/AppLogic/AppLogic.h"
#include "app/AppLogic/AppLogicCamera.h"
#include "app/AppLogic/AppLogicMediaInternal.h"
#include "app/AppLogic/AppLogicSignInInternal.h"
#include "app/AppLogic/AppLogicStat.h"
#include "app/Config/AppConfiguration.h"
#include "app/Config/AppLog.h"

// Carries out the GUI's requests and IN events about how the conference is drawn. Choices are kept
// in the logic's layout block, in videoRect and in guiWindow, and go on to the renderer when a
// framework object with a built renderer exists; a label, rectangle or window handle that comes
// earlier waits there until CreateKemAppObj reads it. Requests work on raw records at fixed byte
// offsets, while events enter through AppLogicLayoutOnInEvent. rectLock and layout.lock are let go
// before the renderer is called. A background picture is converted on its own thread, and that
// thread must be joined before another picture is accepted.
#define APP_CAT AppLogCategory()

namespace
{

// The character codes in this code hold their first letter in the lowest byte: 0x32, 0x34, 0x42,
// 0x47 read upwards give "24BG".
constexpr uint32_t kFourCc24BG = 0x47423432u; // "24BG"
// The wait between two tries of the background thread. With ten tries there are at most nine
// waits, so about 1.8 seconds pass before the last one.
constexpr KemTime kBackgroundRetry = 200 * KEM_TIME_NS_PER_MS;

// Records and payloads are plain bytes without a promised alignment, so the word is copied out
// instead of being read through a cast pointer. No bounds are checked here: the caller must know
// that offset + 4 lies within the record.
uint32_t Word(const void* record, uint32_t offset)
{
    uint32_t v;
    memcpy(&v, static_cast<const uint8_t*>(record) + offset, 4);
    return v;
}

// The writing twin of Word, with the same rule: the caller answers for offset + 4 being inside the
// record.
void PutWord(void* record, uint32_t offset, uint32_t value)
{
    memcpy(static_cast<uint8_t*>(record) + offset, &value, 4);
}

// Negating in 64 bits keeps the smallest value defined: -2147483648 gives 2147483648, which a
// 32-bit negation could not hold.
uint32_t Magnitude(int32_t v)
{
    return v < 0 ? (uint32_t)(-(int64_t)v) : (uint32_t)v;
}

// The tiles in use, at most the maximum.
uint32_t Tiles(AppLogic* logic)
{
    const uint32_t limit = logic->media.participantLimit.load();
    const uint32_t max = AppLogicMaxParticipantCount(logic);
    return limit < max ? limit : max;
}

// "Enable Preferred Layout" when there is a configuration, else the flag last set.
uint8_t PreferredLayout(AppLogic* logic)
{
    // The configuration wins whenever there is one; SetPreferredLayout writes both places, so the
    // flag is what remains to answer from without a configuration.
    AppConfiguration* c = applogic_account::Config(logic);
    return c ? (AppConfigurationGetPreferredLayout(c) ? 1 : 0) : logic->layout.preferredLayout.load();
}

// Joining counts as in conference, so pictures, self-view and layout events already work while the
// call is being set up.
bool InConference(AppLogic* logic)
{
    const int32_t s = logic->callState.load(std::memory_order_relaxed);
    return s == APP_STATE_JOINING || s == APP_STATE_JOINED;
}

// One conversion of the thread's picture into the renderer's background (fill mode 2). False
// when the picture cannot be converted; nothing without a framework object.
bool ApplyBackground(AppLogic* logic)
{
    AppLogicLayout& l = logic->layout;
    KemYuv420Image image;
    // Both sizes were stored as magnitudes and their product is below 8192 x 8192, so neither cast
    // can turn negative. The row stride passed on is the width times 3 or 4 bytes, without
    // padding.
    const int32_t w = (int32_t)l.backgroundWidth, h = (int32_t)l.backgroundHeight;
    const bool packed24 = l.backgroundFormat == kFourCc24BG;
    KemYuv420Image* built =
        packed24 ? KemYuv420ImageConstructFrom24BG(&image, l.backgroundPixels, w * 3, w, h, nullptr, KemAllocatorGetDefault())
                 : KemYuv420ImageConstructFromBGRA(&image, l.backgroundPixels, w * 4, w, h, nullptr, KemAllocatorGetDefault());
    if (!built)
    {
        KEM_LOG_ERROR(APP_CAT, "Background picture of %ux%u could not be converted", (unsigned)w, (unsigned)h);
        return false;
    }
    {
        // The conversion above runs without the framework lock, because it touches nothing but the
        // thread's own picture. The lock covers the hand-over, so the framework object cannot be
        // taken off the logic while its renderer is in use.
        KemMutexGuard hold(&logic->media.frameworkLock);
        AppLogicFramework* f = AppLogicMediaFramework(logic);
        if (f && f->rendererBuilt && KemAppRendererSetBackground(&f->renderer, &image, 2))
            ++l.backgroundsApplied;
    }
    // The converted image belongs to this function and is released whether or not a renderer took
    // it; the next try converts the source pixels again.
    KemYuv420ImageDestruct(&image);
    return true;
}

int32_t BackgroundThreadEntry(KemThread*, void* data)
{
    AppLogic* logic = static_cast<AppLogic*>(data);
    KEM_LOG_INFO(APP_CAT, "Set background for conference window");
    // Repeated a few times while a call is being set up: the renderer's windows may come later.
    for (uint32_t i = 0; i < APP_LAYOUT_BACKGROUND_TRIES - 1 && InConference(logic); ++i)
    {
        ApplyBackground(logic);
        AppLogicSleep(kBackgroundRetry);
    }
    ApplyBackground(logic);
    // The thread owns the pixels from its start and frees them itself. The pointer is cleared so
    // that the later free in AppLogicLayoutStop, which follows the join, finds null and does
    // nothing.
    free(logic->layout.backgroundPixels);
    logic->layout.backgroundPixels = nullptr;
    // A failed post while the client runs is logged by the posting entry (OUT 100 type 86); the
    // client's stop joins the thread otherwise.
    AppLogicPostInternalEvent(APP_INTERNALEVENT_SETBACKGROUNDTHREADEND, nullptr, 0, logic);
    return 0;
}

// Checks the picture, copies it and starts the thread that applies it. The copy is needed because
// the payload belongs to the event and the thread works on after this function has returned.
void SetBackgroundImage(AppLogic* logic, const void* payload, uint32_t size)
{
    AppLogicLayout& l = logic->layout;
    if (!payload || size < sizeof(ZivraClientPrivateInEventSetBackground))
        return;
    ZivraClientPrivateInEventSetBackground head;
    memcpy(&head, payload, sizeof(head));
    // The header's size was checked first, so size - sizeof(head) below cannot wrap around. A 100
    // x 50 picture in "24BG" needs 15000 bytes after the header; one byte less and it is refused,
    // while extra bytes are ignored.
    const uint64_t bytes = AppLogicBackgroundBytes(head.format, head.width, head.height);
    // The pixel count is the sender's word: it must fit what came and stay a sane picture.
    if (bytes == 0 || bytes > size - sizeof(head))
    {
        KEM_LOG_WARNING(APP_CAT, "Background picture of %dx%d refused: %u bytes of pixels", (int)head.width,
                        (int)head.height, (unsigned)(size - sizeof(head)));
        return;
    }
    // The flag falls when the thread is joined, not when its work is done. A picture that arrives
    // between the thread's last step and the handling of its end event is therefore still refused.
    if (l.backgroundRunning.load())
    {
        KEM_LOG_WARNING(APP_CAT, "Set background thread is already running");
        return;
    }
    if (l.backgroundBuilt)
        AppLogicLayoutOnBackgroundThreadEnd(logic);
    uint8_t* pixels = static_cast<uint8_t*>(malloc(bytes));
    if (!pixels)
        return;
    memcpy(pixels, static_cast<const uint8_t*>(payload) + sizeof(head), bytes);
    // The picture's fields must be complete before the thread starts, since it reads them without
    // a lock. While it runs, the check of backgroundRunning above keeps them from being written
    // again.
    l.backgroundFormat = head.format;
    // The sender may give negative sizes. Just the magnitude is kept, so the sign has no effect on
    // the picture: -50 rows are converted as 50.
    l.backgroundWidth = Magnitude(head.width);
    l.backgroundHeight = Magnitude(head.height);
    l.backgroundPixels = pixels;
    // The middle of the system's priority range.
    const int32_t priority = (KemThreadGetMinPriority() + KemThreadGetMaxPriority()) / 2;
    if (!KemThreadConstruct(&l.backgroundThread, "AppLogicSetBackgroundThread", priority, 0, &BackgroundThreadEntry,
                            logic))
    {
        KEM_LOG_ERROR(APP_CAT, "KemThreadConstruct() returned error!");
        free(l.backgroundPixels);
        l.backgroundPixels = nullptr;
        return;
    }
    // Both flags are set before the start, so they already describe the thread when it begins to
    // run; a failed start takes them back.
    l.backgroundBuilt = true;
    l.backgroundRunning.store(true);
    if (!KemThreadStart(&l.backgroundThread))
    {
        // Nothing ran, so no end event will come: the thread object, both flags and the pixels
        // have to be given back here, or later pictures would be refused as already running.
        l.backgroundRunning.store(false);
        KemThreadDestruct(&l.backgroundThread);
        l.backgroundBuilt = false;
        free(l.backgroundPixels);
        l.backgroundPixels = nullptr;
        KEM_LOG_ERROR(APP_CAT, "KemThreadStart() returned error!");
    }
}

} // namespace

// Multiplies in 64 bits, so two extreme 32-bit sizes cannot overflow the product. 100 x -50 in
// "24BG" gives 5000 pixels and 15000 bytes, in another format 20000; 8192 x 8192 gives 0, because
// the limit itself is excluded.
uint64_t AppLogicBackgroundBytes(uint32_t format, int32_t width, int32_t height)
{
    const uint64_t pixels = (uint64_t)Magnitude(width) * Magnitude(height);
    if (pixels == 0 || pixels >= APP_LAYOUT_BACKGROUND_MAX_PIXELS)
        return 0;
    return pixels * (format == kFourCc24BG ? 3u : 4u);
}

// ---- requests ----

uint32_t AppLogicLayoutSetGuiWindow(AppLogic* logic, void* record, uint32_t, uint32_t)
{
    const uint32_t window = Word(record, 0);
    // Under the build lock: the handle is read when the framework object is built, and the
    // object cannot be built or taken down meanwhile.
    KemMutexGuard build(&logic->media.buildLock);
    if (!AppLogicMediaFramework(logic))
    {
        // Without a framework object there is nothing to rebuild, and the handle is accepted in
        // any call state. CreateKemAppObj looks at it to choose between a child of this window and
        // a window of its own.
        logic->guiWindow = window;
        return 0;
    }
    const int32_t state = logic->callState.load(std::memory_order_relaxed);
    // The states are compared by order: whatever lies beyond calling keeps its window. The request
    // still answers 0, so the GUI learns of the refusal from the log alone.
    if (state > APP_STATE_CALLING)
    {
        KEM_LOG_WARNING(APP_CAT, "GUI Window handle cannot be changed when in state %d", (int)state);
        return 0;
    }
    if (window == logic->guiWindow)
    {
        KEM_LOG_DEBUG(APP_CAT, "Ignoring the request to change GUI Window handle as window handle remain unchanged (%#x)",
                      window);
        return 0;
    }
    // The renderer's windows are children of the old one: the object is built again for the new.
    logic->guiWindow = window;
    DestroyKemAppObj(logic);
    KEM_LOG_INFO(APP_CAT, "Using the updated GUI Window handle %#x", window);
    return 0;
}

uint32_t AppLogicLayoutSetLayoutRect(AppLogic* logic, void* record, uint32_t, uint32_t)
{
    // x, y, width, height
    const int32_t x = (int32_t)Word(record, 0), y = (int32_t)Word(record, 4);
    // The record has a size, the stored rectangle has edges: 10, 20, 640, 360 becomes left 10, top
    // 20, right 650, bottom 380. The sums are made unsigned because a signed overflow would be
    // undefined.
    AppLogicRect r{x, y, (int32_t)((uint32_t)x + Word(record, 8)), (int32_t)((uint32_t)y + Word(record, 12))};
    {
        std::lock_guard<std::mutex> hold(logic->layout.rectLock);
        logic->videoRect = r;
    }
    KEM_LOG_DEBUG(APP_CAT, "layoutRect: l = %d t = %d r = %u b = %u", (int)r.left, (int)r.top, (unsigned)r.right,
                  (unsigned)r.bottom);
    return 0;
}

uint32_t AppLogicLayoutGetLayout(AppLogic* logic, void* record, uint32_t, uint32_t)
{
    ZivraClientRequestLayout out;
    memset(&out, 0, sizeof(out));
    // This answer takes the stored limit as it is, whereas the private request caps it with the
    // tile maximum first. A limit of 9 is reported as 32 in both.
    out.tiles = AppLogicLayoutTilesForGui(logic->media.participantLimit.load());
    out.preferredLayout = PreferredLayout(logic);
    memcpy(record, &out, sizeof(out));
    return 0;
}

uint32_t AppLogicLayoutPrivateGetLayout(AppLogic* logic, void* record, uint32_t, uint32_t)
{
    PutWord(record, 0, PreferredLayout(logic));
    // With a framework object, an applied lecture view of 0 or 1 is reported in place of the tile
    // count. A larger value, or no framework object, leads to the capped count.
    const uint32_t view = logic->account.lectureViewApplied;
    const uint32_t tiles =
        AppLogicMediaFramework(logic) && view <= 1 ? view : AppLogicLayoutTilesForGui(Tiles(logic));
    PutWord(record, 4, tiles);
    return 0;
}

uint32_t AppLogicLayoutSetLabel(AppLogic* logic, void* record, uint32_t, uint32_t)
{
    ZivraClientRequestSetLabel in;
    memcpy(&in, record, sizeof(in));
    if (in.identifier != 0)
    {
        KEM_LOG_DEBUG(APP_CAT, "ZivraClientRequestSetLabel - Unknown labelID %d", (int)in.identifier);
        return 0;
    }
    char label[APP_LAYOUT_LABEL_SIZE];
    // The name may fill its field without a terminator, so its length is bounded by the field. At
    // most 32 characters are kept and the 33rd byte ends the text: a name of 40 is cut to 32.
    const size_t n = strnlen(in.label, sizeof(in.label)) < APP_LAYOUT_LABEL_SIZE - 1
                         ? strnlen(in.label, sizeof(in.label))
                         : APP_LAYOUT_LABEL_SIZE - 1;
    memcpy(label, in.label, n);
    label[n] = '\0';
    {
        // Stored first and let go before the framework lock is taken: AppLogicLayoutApplyLabel
        // takes layout.lock while the framework lock is held, and the opposite nesting here could
        // deadlock with it.
        std::lock_guard<std::mutex> hold(logic->layout.lock);
        logic->layout.labelSet = true;
        memcpy(logic->layout.label, label, sizeof(label));
    }
    KemMutexGuard hold(&logic->media.frameworkLock);
    AppLogicFramework* f = AppLogicMediaFramework(logic);
    // Not an error: the label is stored, and CreateKemAppObj applies it when the renderer is
    // built.
    if (!f || !f->rendererBuilt)
        return 0;
    AppLogicLayoutApplyLabel(logic, &f->renderer);
    AppConfiguration* c = applogic_account::Config(logic);
    if (InConference(logic) && c && AppConfigurationGetShowConfParticipantName(c))
    {
        KemAppRendererSetShowLabels(&f->renderer, false);
        KemAppRendererSetShowLabels(&f->renderer, true);
        KEM_LOG_INFO(APP_CAT, "Participant Display name is tuned on");
    }
    return 0;
}

uint32_t AppLogicLayoutSetRenderingMode(AppLogic* logic, void* record, uint32_t, uint32_t)
{
    const uint32_t mode = Word(record, 0);
    KEM_LOG_ERROR(APP_CAT, "PWC got change 3");
    KEM_LOG_INFO(APP_CAT, "will set rendering mode in logic object");
    {
        std::lock_guard<std::mutex> hold(logic->layout.lock);
        // Any value is stored. One above 1 merely causes a warning, and that just while a
        // framework object exists.
        logic->layout.renderingMode = mode;
    }
    if (AppLogicMediaFramework(logic) && mode > 1)
        KEM_LOG_WARNING(APP_CAT, "Rendering mode %u!", mode);
    return 0;
}

uint32_t AppLogicLayoutGetNumDockedWindows(AppLogic* logic, void* record, uint32_t, uint32_t)
{
    uint32_t windows = 1;
    {
        KemMutexGuard hold(&logic->media.frameworkLock);
        AppLogicFramework* f = AppLogicMediaFramework(logic);
        if (f && f->rendererBuilt)
        {
            // The framework lock comes first and the renderer's list lock inside it; the count is
            // copied out so that the record is written with both released.
            KemMutexGuard lists(&f->renderer.listsLock);
            windows = f->renderer.lists.remoteWindows;
        }
    }
    PutWord(record, 0, windows);
    return 0;
}

uint32_t AppLogicLayoutGetWatchFormat(AppLogic* logic, void* record, uint32_t, uint32_t)
{
    std::lock_guard<std::mutex> hold(logic->layout.lock);
    PutWord(record, 0, logic->layout.watchFormat);
    return 0;
}

uint32_t AppLogicLayoutSetWatchFormat(AppLogic* logic, void* record, uint32_t, uint32_t)
{
    static const uint32_t kAccepted[] = {0x30323449u /* I420 */, 0x32315559u /* YU12 */, 0x41524742u /* BGRA */,
                                         0x42475241u /* ARGB */};
    const uint32_t format = Word(record, 0);
    // An unknown format leaves the stored one unchanged and is still answered with 0, so a caller
    // that must know reads the format back.
    for (uint32_t accepted : kAccepted)
        if (format == accepted)
        {
            std::lock_guard<std::mutex> hold(logic->layout.lock);
            logic->layout.watchFormat = format;
            return 0;
        }
    KEM_LOG_WARNING(APP_CAT, "Received request to change watch video format to %u is ignored as it is not supported",
                    format);
    return 0;
}

namespace
{
// The renderer's snap computation over (width, height) at the given offsets of the record.
uint32_t Snap(AppLogic* logic, void* record, uint32_t widthAt, uint32_t heightAt, const int32_t parameters[6],
              uint32_t mode, bool needsFramework)
{
    // The lock is held over the whole computation, as the renderer belongs to the framework
    // object. The public request reports a missing renderer as 1, the private one as 0 with the
    // proposed size untouched.
    KemMutexGuard hold(&logic->media.frameworkLock);
    AppLogicFramework* f = AppLogicMediaFramework(logic);
    if (!f || !f->rendererBuilt)
        return needsFramework ? 1 : 0;
    int32_t w = (int32_t)Word(record, widthAt), h = (int32_t)Word(record, heightAt);
    // The record is rewritten when the renderer returns true; otherwise the caller finds its own
    // width and height again.
    if (KemAppRendererSnapSize(&f->renderer, &w, &h, parameters, mode))
    {
        PutWord(record, widthAt, (uint32_t)w);
        PutWord(record, heightAt, (uint32_t)h);
    }
    return 0;
}
} // namespace

uint32_t AppLogicLayoutSnapResize(AppLogic* logic, void* record, uint32_t, uint32_t)
{
    int32_t parameters[6];
    // Layout of the public record: width at 0, height at 4, six parameters from 8 to 31, the mode
    // at 32.
    memcpy(parameters, static_cast<uint8_t*>(record) + 8, sizeof(parameters));
    return Snap(logic, record, 0, 4, parameters, Word(record, 32), true);
}

uint32_t AppLogicLayoutPrivateSnapResize(AppLogic* logic, void* record, uint32_t, uint32_t)
{
    // The first and second parameters at 36 and 40, the third to sixth at 20 to 32.
    int32_t parameters[6];
    // This record has width at 8, height at 12 and the mode at 16. Its parameters are gathered
    // from two places into the order the public request uses, so both can share Snap.
    memcpy(parameters, static_cast<uint8_t*>(record) + 36, 8);
    memcpy(parameters + 2, static_cast<uint8_t*>(record) + 20, 16);
    return Snap(logic, record, 8, 12, parameters, Word(record, 16), false);
}

void AppLogicLayoutSnapCallback(KemAppRenderer*, uint32_t width, uint32_t height, void* data)
{
    AppLogic* logic = static_cast<AppLogic*>(data);
    {
        std::lock_guard<std::mutex> hold(logic->layout.rectLock);
        AppLogicRect& r = logic->videoRect;
        // Four zero edges mean that no rectangle was set, and such a one stays unset. Otherwise
        // the corner is kept and the far edges move: (10, 20, 650, 380) with a snapped 800 x 450
        // becomes (10, 20, 810, 470).
        if ((r.left || r.top || r.right || r.bottom) && (width || height))
        {
            r.right = (int32_t)((uint32_t)r.left + width);
            r.bottom = (int32_t)((uint32_t)r.top + height);
            KEM_LOG_DEBUG(APP_CAT, "layoutRect: l = %d t = %d r = %u b = %u", (int)r.left, (int)r.top,
                          (unsigned)r.right, (unsigned)r.bottom);
        }
    }
    const uint32_t size[2] = {width, height};
    // Sent after rectLock is released, and also when the stored rectangle was left alone.
    AppLogicSendOutEvent(logic, ZIVRA_CLIENT_OUT_EVENT_RESIZE, size, sizeof(size));
}

uint32_t AppLogicLayoutSetupCamera(AppLogic* logic, void*, uint32_t, uint32_t)
{
    return AppLogicCameraShowSettings(logic);
}

// ---- events ----

namespace
{

// IN 400: the self-view, only with a ready framework object in a conference.
void Preview(AppLogic* logic, const void* payload, uint32_t size)
{
    if (!payload || size < 4 || !logic->media.frameworkCreated.load() || !InConference(logic))
        return;
    uint32_t mode = Word(payload, 0);
    // The fifth byte is optional: a four-byte payload counts as not the first screen. It matters
    // for room systems alone.
    const bool firstScreen = size >= 5 && static_cast<const uint8_t*>(payload)[4] != 0;
    if (mode > 3)
    {
        KEM_LOG_WARNING(APP_CAT, "Illegal preview mode (%u) passed to Preview()", mode);
        mode = 2;
    }
    {
        KemMutexGuard hold(&logic->media.frameworkLock);
        AppLogicFramework* f = AppLogicMediaFramework(logic);
        // Leaving here also skips the stored mode, the configuration and the event, so the GUI is
        // not told of a mode that no renderer received.
        if (!f || !f->capturerBuilt || !f->rendererBuilt)
            return;
        if (mode == 0)
        {
            KemAppCapturerStopPreview(&f->capturer);
            // StopMedia reads this flag to decide whether a self-view has to be ended with the
            // call's media.
            f->previewStarted = false;
            KEM_LOG_INFO(APP_CAT, "Self-view stopped");
        }
        else
        {
            KemAppRendererSetPreviewMode(&f->renderer, mode);
            if (KemAppCapturerStartPreview(&f->capturer, &f->renderer))
                f->previewStarted = true;
            else
                KEM_LOG_DEBUG(APP_CAT, "KemAppCapturerStartPreview() returned error!");
            if (logic->roomSystem)
                KemAppRendererSetPreviewScreen(&f->renderer, firstScreen);
            KEM_LOG_INFO(APP_CAT, "Self-view started");
        }
    }
    // From here on the framework lock is released: the mode is remembered, saved and reported
    // without blocking the threads that need the renderer. The reported mode is the corrected one,
    // so a request for 7 is answered with 2.
    logic->layout.previewMode.store(mode);
    if (AppConfiguration* c = applogic_account::Config(logic))
        AppConfigurationSetSelfViewPIPStatus(c, mode);
    AppLogicSendOutEvent(logic, ZIVRA_CLIENT_OUT_EVENT_PREVIEW, &mode, sizeof(mode));
}

// The preferred-layout flag (0 or 1) and the renderer's preferred count; false for another value.
bool SetPreferredLayout(AppLogic* logic, uint32_t value, bool unlessLecture)
{
    // Refused before anything is stored, so the flag, the configuration and the renderer keep
    // agreeing.
    if (value > 1)
    {
        KEM_LOG_WARNING(APP_CAT, "Invalid request to change layout with number of preferred participants = %u", value);
        return false;
    }
    logic->layout.preferredLayout.store((uint8_t)value);
    if (AppConfiguration* c = applogic_account::Config(logic))
    {
        if (value)
            AppConfigurationEnablePreferredLayout(c);
        else
            AppConfigurationDisablePreferredLayout(c);
    }
    KemMutexGuard hold(&logic->media.frameworkLock);
    AppLogicFramework* f = AppLogicMediaFramework(logic);
    // Event 901 passes true for unlessLecture and leaves the renderer alone during lecture mode,
    // although the flag and configuration change; event 200100 passes false and reaches the
    // renderer in either case.
    if (f && f->rendererBuilt && !(unlessLecture && logic->account.lectureModeOn))
        KemAppRendererSetNumPreferredParticipants(&f->renderer, (int32_t)value);
    return true;
}

// Private IN 200100: preferred flag, requested number (32: the default nine), a third value
// (0 with number 1: one participant), the largest number of tiles.
void LayoutChange(AppLogic* logic, const void* payload, uint32_t size)
{
    if (!payload || size < 16 || !AppLogicMediaFramework(logic) || !InConference(logic))
        return;
    SetPreferredLayout(logic, Word(payload, 0), false);
    const uint32_t requested = Word(payload, 4), third = Word(payload, 8), largest = Word(payload, 12);
    // Requested 16 with a largest of 12 gives 12, requested 4 gives 4. Requested 32 gives 9
    // without a look at the largest, so the cap in LogicSetParticipantsLimit is what bounds it.
    uint32_t tiles = requested == 32 ? 9 : (largest < requested ? largest : requested);
    if (requested == 1 && third == 0)
    {
        tiles = 1;
        KEM_LOG_INFO(APP_CAT, "updated set max participant = %d", 1);
    }
    // Capped by the tile maximum, stored (outside lecture mode) and given to the renderer.
    LogicSetParticipantsLimit(logic, tiles);
    // The new tiles share the bandwidth anew: the limits in force hold over it.
    if (!logic->roomSystem && AppLogicMediaGetLocalParticipant(logic))
        AppLogicStatReapplyLimits(logic);
}

// IN 800: a new rectangle, kept only when both the stored and the new one are set.
void ResizeChildWindow(AppLogic* logic, const void* payload, uint32_t size)
{
    if (!payload || size < 16 || !AppLogicMediaFramework(logic))
        return;
    const int32_t x = (int32_t)Word(payload, 0), y = (int32_t)Word(payload, 4);
    const AppLogicRect r{x, y, (int32_t)((uint32_t)x + Word(payload, 8)), (int32_t)((uint32_t)y + Word(payload, 12))};
    AppLogicRect stored;
    {
        std::lock_guard<std::mutex> hold(logic->layout.rectLock);
        // Judged and replaced under one hold of rectLock, so that a snap callback cannot change
        // the rectangle between the check and the store.
        const AppLogicRect& old = logic->videoRect;
        const bool oldSet = old.left || old.top || old.right || old.bottom;
        const bool newSet = r.left || r.top || r.right || r.bottom;
        if (oldSet && newSet)
        {
            logic->videoRect = r;
            KEM_LOG_DEBUG(APP_CAT, "layoutRect: l = %d t = %d r = %u b = %u", (int)r.left, (int)r.top,
                          (unsigned)r.right, (unsigned)r.bottom);
        }
        stored = logic->videoRect;
    }
    if (!InConference(logic))
        return;
    KemMutexGuard hold(&logic->media.frameworkLock);
    AppLogicFramework* f = AppLogicMediaFramework(logic);
    if (f && f->rendererBuilt)
    {
        // The renderer gets the copy of the stored rectangle, not the event's. If either of the
        // two was unset, it is placed at the old rectangle again.
        const KemRect rect{stored.left, stored.top, stored.right, stored.bottom};
        KemAppRendererSetVideoWindowPosition(&f->renderer, &rect);
    }
}

} // namespace

// The result says whether the number belongs to the layout, not whether the event was carried out:
// a known event with a short payload or a wrong state still returns true.
bool AppLogicLayoutOnInEvent(AppLogic* logic, uint32_t event, const void* payload, uint32_t size)
{
    switch (event)
    {
    case 503:
        if (!payload || size < 1)
        {
            KEM_LOG_ERROR(APP_CAT, "NULL data pointer for inevent ZIVRA_CLIENT_IN_EVENT_MUTE_DEFAULT_RENDERING");
            return true;
        }
        logic->layout.defaultRenderingOff.store(*static_cast<const uint8_t*>(payload));
        return true;
    case 400:
        Preview(logic, payload, size);
        return true;
    case 800:
        ResizeChildWindow(logic, payload, size);
        return true;
    case 901:
        if (payload && size >= 4 && AppLogicMediaFramework(logic) && InConference(logic))
            SetPreferredLayout(logic, Word(payload, 0), true);
        return true;
    case 200100:
        LayoutChange(logic, payload, size);
        return true;
    case 200600:
        SetBackgroundImage(logic, payload, size);
        return true;
    default:
        return false;
    }
}

// Joining means waiting: the thread has no stop signal, so its remaining tries are played out
// first, fewer once the call has ended. The flags fall after the join, because the thread object
// may then be constructed anew. A second call finds backgroundBuilt false and returns.
void AppLogicLayoutOnBackgroundThreadEnd(AppLogic* logic)
{
    AppLogicLayout& l = logic->layout;
    if (!l.backgroundBuilt)
        return;
    KemThreadDestruct(&l.backgroundThread); // joins
    l.backgroundBuilt = false;
    l.backgroundRunning.store(false);
}

void AppLogicLayoutStop(AppLogic* logic)
{
    // The join must come before the free below, since the thread reads the pixels until its last
    // try.
    AppLogicLayoutOnBackgroundThreadEnd(logic);
    AppLogicCameraCloseSettings();
    free(logic->layout.backgroundPixels);
    logic->layout.backgroundPixels = nullptr;
}

void AppLogicLayoutResetWatchFormat(AppLogic* logic)
{
    std::lock_guard<std::mutex> hold(logic->layout.lock);
    logic->layout.watchFormat = 0x42475241u; // "ARGB"
}

void AppLogicLayoutApplyLabel(AppLogic* logic, KemAppRenderer* renderer)
{
    char label[APP_LAYOUT_LABEL_SIZE];
    {
        std::lock_guard<std::mutex> hold(logic->layout.lock);
        if (!logic->layout.labelSet)
            return;
        // The label is copied so that the renderer is called without layout.lock. If none was ever
        // set, the renderer's own label style is left as it is.
        memcpy(label, logic->layout.label, sizeof(label));
    }
    static const uint8_t kText[3] = {250, 250, 250}, kBack[3] = {50, 50, 50};
    KemAppRendererSetLabelStyle(renderer, label, kText, kBack);
}
