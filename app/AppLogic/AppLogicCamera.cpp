// AppLogic camera capabilities: candidates, the desktop and room builders.
#include "app/AppLogic/AppLogicCamera.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Os/KemLog.h"
#include "Os/KemString.h"
#include "app/AppLogic/AppLogicDevices.h"
#include "app/Config/AppConfiguration.h"
#include "app/Config/AppLog.h"

// Turns the formats a camera reports into the list the capturer may use, plus the settings that go
// with it. BuildCameraCapabilities reads the preference, room flag and limits, then
// BuildCameraCapabilitiesWith fetches the formats, reduces them through AppLogicCameraCandidates
// and hands the result to the desktop or the room builder. Both builders work on that reduced
// list, which holds one entry per size and frame interval, narrowest first. The settings are
// passed to the media only after the build, under mediaLock.
#define APP_CAT AppLogCategory()

namespace
{

// Frame intervals are in nanoseconds, so a rate is this value divided by the interval.
const KemTime kSecond = 1000000000;

// Whole frames per second, rounded down: an interval of 33333333 gives 30, but 33333334 gives 29.
// An interval of zero or less gives 0 instead of a division by zero.
int64_t Rate(const KemVideoCapturerFormat& f)
{
    return f.frameInterval > 0 ? kSecond / f.frameInterval : 0;
}

// A rate of 0 means unknown and leaves the interval alone. The rates used here survive the round
// trip through Rate: 60 becomes 16666666, which reads as 60 again.
void SetRate(KemVideoCapturerFormat* f, int64_t rate)
{
    if (rate > 0)
        f->frameInterval = kSecond / rate;
}

const char* Text(const KemVideoCapturerFormat& f, char* buffer)
{
    return KemMediaFormatToString(&f.format, buffer);
}

bool Append(KemVector_KemVideoCapturerFormat* out, const KemVideoCapturerFormat& f)
{
    return KemVector_KemVideoCapturerFormatPushBack(out, &f);
}

// Copies the elements, so a builder can clear its output or change a rate without touching the
// source vector.
std::vector<KemVideoCapturerFormat> Items(const KemVector_KemVideoCapturerFormat* v)
{
    std::vector<KemVideoCapturerFormat> items;
    const uint32_t n = KemVector_KemVideoCapturerFormatSize(v);
    for (uint32_t i = 0; i < n; ++i)
        items.push_back(*KemVector_KemVideoCapturerFormatAt(v, i));
    return items;
}

} // namespace

const char* AppLogicVideoPreferenceName(uint32_t p)
{
    switch (p)
    {
    case 0:
        return "Best Quality";
    case 1:
        return "Best Frame-rate";
    case 2:
        return "Best resolution";
    case 3:
        return "Limited Bandwidth";
    case 4:
        return "360p30";
    case 10:
        return "450p30";
    case 11:
        return "720p15";
    case 12:
        return "720p30";
    case 20:
        return "1080p30";
    case 22:
        return "360p15";
    case 50:
        return "SVGA";
    case 51:
        return "VGA";
    case 52:
        return "SubHD";
    case 53:
        return "HD";
    case 54:
        return "HD1080";
    default:
        return "Unknown";
    }
}

// The code holds its first character in the lowest byte, so NV12 is 0x3231564E. Comparison is
// exact over four bytes: case counts, and so does the trailing space of "raw ".
uint32_t AppLogicCameraFormatClass(uint32_t format)
{
    static const char* const kTwo[] = {"NV12", "NV21", "YU12", "YUY2", "yuv2", "HDYC",
                                       "YUYV", "UYVY", "yuvs", "yuvu", "420v", "2vuy"};
    // 420f ranks here while 420v is in the list above, so 420v wins when a camera offers both for
    // the same mode.
    static const char* const kOne[] = {"raw ", "BYR1", "BYR2", "RGBA", "BGRA", "ARGB", "24BG", "420f"};
    char text[5] = {char(format & 0xFF), char(format >> 8 & 0xFF), char(format >> 16 & 0xFF),
                    char(format >> 24 & 0xFF), 0};
    if (memcmp(text, "I420", 4) == 0)
        return 3;
    for (const char* t : kTwo)
        if (memcmp(text, t, 4) == 0)
            return 2;
    for (const char* t : kOne)
        if (memcmp(text, t, 4) == 0)
            return 1;
    return 0;
}

// The output is cleared before the input is read, so the two must be different vectors. On false
// the output may hold part of the list.
bool AppLogicCameraCandidates(const KemVector_KemVideoCapturerFormat* formats, KemVector_KemVideoCapturerFormat* out)
{
    KemVector_KemVideoCapturerFormatClear(out);
    std::vector<KemVideoCapturerFormat> items;
    for (const KemVideoCapturerFormat& f : Items(formats))
        if (AppLogicCameraFormatClass(f.format.value) != 0)
            items.push_back(f);
    // Stable, so of two equal in every key the one listed first stays.
    std::stable_sort(items.begin(), items.end(), [](const KemVideoCapturerFormat& a, const KemVideoCapturerFormat& b) {
        if (a.width != b.width)
            return a.width < b.width;
        if (a.height != b.height)
            return a.height < b.height;
        // A longer interval sorts first, so rates rise within one size. The class comes last,
        // which puts the preferred format at the head of each group of equal modes.
        if (a.frameInterval != b.frameInterval)
            return a.frameInterval > b.frameInterval;
        return AppLogicCameraFormatClass(a.format.value) > AppLogicCameraFormatClass(b.format.value);
    });
    const KemVideoCapturerFormat* previous = nullptr;
    for (const KemVideoCapturerFormat& f : items)
    {
        // Equal modes are neighbours after the sort, so comparing with the last kept entry is
        // enough. With 640x480 at 33333333 in both YUY2 and I420, I420 (class 3) comes first and
        // YUY2 is dropped. Intervals are compared exactly: 33333333 and 33333334 both stay.
        if (previous && previous->width == f.width && previous->height == f.height &&
            previous->frameInterval == f.frameInterval)
            continue;
        if (!Append(out, f))
            return false;
        previous = &f;
    }
    return true;
}

void BuildCameraCapabilitiesDesktop(const AppLogicCameraInputs* in, const KemVector_KemVideoCapturerFormat* candidates,
                                    KemVector_KemVideoCapturerFormat* out, const char* cameraName,
                                    AppLogicCaptureSettings* settings)
{
    // The settings are written before any return below, so they follow the preference even when
    // configured limits choose the formats.
    const uint32_t p = in->preference;
    settings->minimumFrameRate = p == 1 ? 30 : 0;
    // On for 0 to 3 and 5 to 9; 360p30 (4) is the exception below 10 and keeps only the bandwidth
    // setting.
    settings->cpuLimit = p < 10 && p != 4;
    settings->bandwidthDownsampling = p < 10;
    settings->set = true;
    KEM_LOG_INFO(APP_CAT, "User selected video mode: %s", AppLogicVideoPreferenceName(p));
    const std::vector<KemVideoCapturerFormat> items = Items(candidates);
    char text[8];
    // Both limits must be non-zero to count. They then replace the preference bands entirely, and
    // when every candidate is too large the list stays empty, as the fallback at the end is not
    // reached.
    if (in->maxCaptureWidth && in->maxCaptureHeight)
    {
        KEM_LOG_INFO(APP_CAT, "Configured resolution limits %dx%d in registry", (int)in->maxCaptureWidth,
                     (int)in->maxCaptureHeight);
        KemVector_KemVideoCapturerFormatClear(out);
        for (const KemVideoCapturerFormat& f : items)
        {
            if (f.width > in->maxCaptureWidth || f.height > in->maxCaptureHeight)
                KEM_LOG_INFO(APP_CAT, "Found configuration of %u(w)x%u(h), will omit from candidate configurations.",
                             f.width, f.height);
            else
                Append(out, f);
        }
        return;
    }
    const char* name = cameraName ? cameraName : "";
    // A null name has become an empty string, so these searches can run and simply find nothing.
    // They match parts of the name and respect case, unlike the room builder's.
    const bool logitech = strstr(name, "Logitech") && (strstr(name, "9000") || strstr(name, "905"));
    const bool captureCard = strstr(name, "Decklink Video Capture") || strcmp(name, "Zivra Capture Source") == 0;
    uint32_t smallest = UINT32_MAX;
    uint32_t accepted = 0;
    for (KemVideoCapturerFormat f : items)
    {
        // Taken over all candidates, rejected ones too, because the fallback needs the narrowest
        // width the camera has.
        smallest = std::min(smallest, f.width);
        const int64_t r = Rate(f);
        int64_t given = r;
        bool ok = false;
        switch (p)
        {
        case 3:
            ok = f.width <= 352;
            break;
        case 4:
            ok = f.width <= 640;
            // Only the full 640 width is capped: 640x480 at 60 goes down to 30, while 320x240 at
            // 60 keeps its rate.
            if (f.width == 640)
                given = std::min<int64_t>(r, 30);
            break;
        case 22:
            ok = f.width <= 640;
            if (f.width == 640)
                given = std::min<int64_t>(r, 15);
            break;
        case 10:
            ok = f.width <= 800;
            break;
        case 11:
            ok = f.width <= 1280;
            if (f.width >= 640)
                given = std::min<int64_t>(r, 15);
            break;
        case 12:
        case 20:
            // A capture card's modes at 60 and above are dropped here, not lowered, leaving its
            // slower modes of the same size.
            ok = f.width <= (p == 12 ? 1280u : 1920u) && !(captureCard && r >= 60);
            break;
        default:
            // Preferences 0, 1 and 2 land here, as do the room values 50 to 54.
            ok = f.width <= (logitech ? 640u : 960u);
            break;
        }
        if (!ok)
        {
            KEM_LOG_INFO(APP_CAT, "Camera configuration of %4u(w) x %4u(h) is omitted based on selected video mode",
                         f.width, f.height);
            continue;
        }
        ++accepted;
        // The interval is rewritten only when a cap applies, so an untouched mode keeps the exact
        // interval the device listed.
        if (given != r)
        {
            KEM_LOG_INFO(APP_CAT,
                         "Frame-rate for camera configuration of %4u(w) x %4u(h) lowered from %d to %d based on "
                         "selected video mode",
                         f.width, f.height, (int)r, (int)given);
            SetRate(&f, given);
        }
        KEM_LOG_INFO(APP_CAT, "Camera configuration added %4u(w) x %4u(h) %u(FPS) %s", f.width, f.height,
                     (unsigned)Rate(f), Text(f, text));
        Append(out, f);
    }
    // This path does not clear the output, so the fallback is decided by the count of accepted
    // modes and not by the output's size.
    if (accepted)
        return;
    for (KemVideoCapturerFormat f : items)
    {
        if (f.width != smallest)
            continue;
        KEM_LOG_INFO(APP_CAT, "Camera configuration added %4u(w) x %4u(h) %u(FPS) %s despite user preferences",
                     f.width, f.height, (unsigned)Rate(f), Text(f, text));
        // The same interval as 15 frames per second. For example, preference 3 with a camera that
        // starts at 640x480 at 30 accepts nothing, so that mode is added here at 15.
        if (f.width >= 640 && Rate(f) > 15)
            f.frameInterval = 66666666;
        Append(out, f);
    }
}

void BuildCameraCapabilitiesRoom(const AppLogicCameraInputs* in, const char* cameraName,
                                 KemVector_KemVideoCapturerFormat* out,
                                 const KemVector_KemVideoCapturerFormat* candidates, AppLogicCaptureSettings* settings)
{
    // The other settings keep what the caller put in them. The configured size limits are not
    // consulted in this builder.
    settings->cpuLimit = false;
    const uint32_t p = in->preference;
    const char* name = cameraName ? cameraName : "";
    const std::vector<KemVideoCapturerFormat> items = Items(candidates);
    char text[8];
    const bool decklink = KemCStrCompareNoCase(name, "Decklink Video Capture") == 0;
    const bool zivra = KemCStrCompareNoCase(name, "Zivra Capture Source") == 0;
    if (decklink || zivra)
    {
        const bool full = p == 54;
        const uint32_t w = full ? 1920 : 1280, h = full ? 1080 : 720;
        // Only Decklink at 1080 asks for 30; Decklink at 720 and Zivra at either size ask for 60.
        const int64_t rate = decklink && full ? 30 : 60;
        for (const KemVideoCapturerFormat& f : items)
            if (f.width == w && f.height == h && Rate(f) == rate)
            {
                KEM_LOG_INFO(APP_CAT,
                             decklink ? "Found Black Magic or equivalent capture device, configuring it to %s "
                                        "%u(w)x%u(h)x%ld(fps)."
                                      : "Found Zivra Capture or equivalent capture device, configuring it to %s "
                                        "%u(w)x%u(h)x%ld(fps).",
                             Text(f, text), f.width, f.height, (long)rate);
                Append(out, f);
            }
        return;
    }
    if (KemCStrCompareNoCase(name, "AJA Capture Filter") == 0)
    {
        KemMediaFormat yuy2;
        // This device gets one fixed mode, whatever the candidates and the preference say.
        KemMediaFormatConstruct(&yuy2, KemMediaFormatCode("YUY2"));
        KemVideoCapturerFormat f;
        KemVideoCapturerFormatConstruct(&f, &yuy2, 1280, 720, kSecond / 60);
        Append(out, f);
        return;
    }
    KEM_LOG_INFO(APP_CAT, "User selected video mode: %s", AppLogicVideoPreferenceName(p));
    for (KemVideoCapturerFormat f : items)
    {
        const int64_t r = Rate(f);
        const int64_t capped = std::min<int64_t>(r, 60);
        bool ok = false;
        // The default cap is 30; the 720p and 1080p cases replace it.
        int64_t given = std::min<int64_t>(capped, 30);
        switch (p)
        {
        case 51:
            ok = f.width == 640;
            break;
        case 52:
            ok = f.width >= 960 && f.width <= 1279;
            break;
        case 53:
            ok = f.width == 1280 && f.height == 720 && r >= 15;
            given = capped;
            break;
        case 54:
            ok = f.width == 1920 && f.height == 1080 && r >= 15;
            // The test for at least 15 ensures that this fixed rate can only lower a mode:
            // 1920x1080 at 30 becomes 15, and one at 10 is omitted.
            given = 15;
            break;
        default:
            ok = f.width == 800;
            break;
        }
        if (!ok)
        {
            KEM_LOG_INFO(APP_CAT, "Candidate configuration of %u(w)x%u(h) will be omitted", f.width, f.height);
            continue;
        }
        if (given != r)
        {
            KEM_LOG_INFO(APP_CAT, "Lowered frame-rate for candidate configuration of %u(w)x%u(h) from %ld to %ld",
                         f.width, f.height, (long)r, (long)given);
            SetRate(&f, given);
        }
        Append(out, f);
    }
    // The fallbacks look at the output's size, so the caller must pass it in empty. Modes added
    // here keep their listed rate, without the caps above.
    if (KemVector_KemVideoCapturerFormatSize(out) == 0 && p == 53)
        for (const KemVideoCapturerFormat& f : items)
            if (f.width >= 960 && f.width <= 1279)
                Append(out, f);
    // Last resort for every preference, including HD when the 960 to 1279 band was empty too. A
    // camera without a 640 mode ends with no formats.
    if (KemVector_KemVideoCapturerFormatSize(out) == 0)
        for (const KemVideoCapturerFormat& f : items)
            if (f.width == 640)
                Append(out, f);
}

void BuildCameraCapabilitiesWith(KemVideoCapturer* camera, const AppLogicCameraInputs* in,
                                 KemVector_KemVideoCapturerFormat* out, AppLogicCaptureSettings* settings)
{
    const KemString* n = KemVideoCapturerGetName(camera);
    const char* name = n ? KemStringGetCStr(n) : "";
    KemVector_KemVideoCapturerFormat formats, candidates;
    // Both vectors are built before anything can fail, so the destructs at the end suit every
    // path.
    KemVector_KemVideoCapturerFormatConstructDefault(&formats, camera->allocator);
    KemVector_KemVideoCapturerFormatConstructDefault(&candidates, camera->allocator);
    if (!KemVideoCapturerGetFormats(camera, &formats))
        KEM_LOG_ERROR(APP_CAT, "Could not get camera capabilities");
    else if (AppLogicCameraCandidates(&formats, &candidates))
    {
        KEM_LOG_INFO(APP_CAT, "Camera Name: |%s|", name);
        if (in->roomSystem)
            BuildCameraCapabilitiesRoom(in, name, out, &candidates, settings);
        else
            BuildCameraCapabilitiesDesktop(in, &candidates, out, name, settings);
    }
    KemVector_KemVideoCapturerFormatDestruct(&candidates);
    KemVector_KemVideoCapturerFormatDestruct(&formats);
}

void BuildCameraCapabilities(KemVideoCapturer* camera, AppLogic* logic, KemVector_KemVideoCapturerFormat* out)
{
    AppLogicDevices* d = logic ? logic->devices : nullptr;
    if (!camera || !d)
        return;
    // Zeroed, so without a configuration both limits are 0 and therefore off.
    AppLogicCameraInputs in{};
    in.preference = d->videoPreference.load();
    in.roomSystem = logic->roomSystem;
    if (d->configuration)
    {
        in.maxCaptureWidth = AppConfigurationGetMaxCaptureWidth(d->configuration);
        in.maxCaptureHeight = AppConfigurationGetMaxCaptureHeight(d->configuration);
    }
    // The capturer's defaults: no minimum rate, both limits on.
    AppLogicCaptureSettings settings{0, true, true, false};
    // Runs before the lock is taken, so mediaLock is not held during the camera query. If the
    // query fails, the defaults above are what gets sent.
    BuildCameraCapabilitiesWith(camera, &in, out, &settings);
    KemMutexLock(&d->mediaLock);
    if (d->mediaPresent && d->media.setCaptureSettings)
        d->media.setCaptureSettings(d->media.context, settings.minimumFrameRate, settings.cpuLimit,
                                    settings.bandwidthDownsampling);
    KemMutexUnlock(&d->mediaLock);
}
