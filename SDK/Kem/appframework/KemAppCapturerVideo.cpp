// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "appframework/KemAppCapturerVideo.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "H264PlugIn/KemH264SvcEncoderPlugIn.h"
#include "Os/KemLog.h"
#include "Video/KemYuv420ImageConvert.h"
#include "appframework/call/KemClientUtils.h"

namespace
{
// Chooses a camera format, converts camera frames, configures the encoder and fits its picture
// size and rate to CPU and bandwidth. The choice made from the camera's options fills the
// adaptation with crop, rates and periods. CPU actions and VEZO suggestions each keep their own
// ratio there, and the smaller one becomes the applied ratio. New input sizes go to the
// setMaxInput hook or are parked for KemAppVideoPushEncoderInput. The encoder's callback must not
// wait for the owner's lock, so it leaves work under paceLock, which KemAppVideoRateShape picks up
// on the camera's side.
int Cat()
{
    return KemAppFrameworkGetLogCategory();
}

// A code added here also needs a place in PackedBytes, IsPlanar or IsBiPlanar, or
// KemAppCapturerFrameIntake rejects its frames as unknown.
constexpr uint32_t kFormats[] = {
    KemMediaFormatCode("I420"), KemMediaFormatCode("YU12"), KemMediaFormatCode("NV12"), KemMediaFormatCode("NV21"),
    KemMediaFormatCode("YUY2"), KemMediaFormatCode("yuvs"), KemMediaFormatCode("UYVY"), KemMediaFormatCode("HDYC"),
    KemMediaFormatCode("YUYV"), KemMediaFormatCode("2vuy"), KemMediaFormatCode("RGBA"), KemMediaFormatCode("BGRA"),
    KemMediaFormatCode("24BG"), KemMediaFormatCode("BYR1"), KemMediaFormatCode("BYR2"), KemMediaFormatCode("420f"),
    KemMediaFormatCode("420v"), KemMediaFormatCode("ARGB"),
};

// Rounds up, so 31 over 15 gives 3; b must not be zero.
uint32_t Ceil(uint32_t a, uint32_t b)
{
    return (a + b - 1) / b;
}

// The result is a multiple of the encode period, so previewed frames fall on encoded ones. With
// period 2, capture 30 and at most 10 previews a second, Ceil(30, 20) is 2 and the preview period
// is 4. The period passed in must not be zero.
uint32_t PreviewPeriod(uint32_t period, uint32_t captureRate, uint32_t maxPreviewRate)
{
    if (maxPreviewRate == 0)
        maxPreviewRate = 1;
    return std::max(1u, period * Ceil(captureRate, period * maxPreviewRate));
}

// (n1/d1) < (n2/d2)
bool Less(uint32_t n1, uint32_t d1, uint32_t n2, uint32_t d2)
{
    // Cross products keep the test exact where a division would round: 1/2 against 3/4 compares 4
    // with 6.
    return (uint64_t)n1 * d2 < (uint64_t)n2 * d1;
}

// Runs in the caller's thread, with whatever lock the caller holds still held.
void Report(KemAppVideoAdaptation* a, int32_t event)
{
    if (a->report)
        a->report(a->context, event);
}
} // namespace

bool KemAppCapturerIsFormatSupported(const KemMediaFormat* format, const KemMediaFormat* extra)
{
    if (!format)
        return false;
    // Lets a caller accept one more format beyond the table.
    if (extra && extra->value == format->value)
        return true;
    return std::find(std::begin(kFormats), std::end(kFormats), format->value) != std::end(kFormats);
}

// Scales by up/down and keeps the result even: half the value is divided by down, rounding down,
// then multiplied by up and by 2. At 3/4, 720 gives 360 / 4 * 3 * 2 = 540, while 270 gives 198
// because 135 / 4 rounds to 33. Even at 1/1 an odd value loses one.
uint32_t GetCroppedDimention(uint32_t down, uint32_t up, uint32_t value)
{
    if (down == 0 || up == 0)
    {
        KEM_LOG_ERROR(Cat(), "Invalid paramaters used to crop video: up = %d & down = %d", (int)up, (int)down);
        return value;
    }
    return (uint32_t)((uint64_t)up * ((value / 2) / down) * 2);
}

bool KemAppCapturerChooseCameraOption(const char* cameraName, const KemVideoCapturerFormat* options, uint32_t count,
                                      uint32_t budget, uint32_t minEncodeRate, uint32_t maxPreviewRate, bool strict,
                                      KemAppCameraChoice* out)
{
    return KemAppCapturerChooseCameraOptionForAspect(cameraName, options, count, budget, minEncodeRate, maxPreviewRate,
                                                     strict, 16, 9, out);
}

// Crops each option to the aspect, works out the rate the CPU budget allows, builds a six-part
// score and keeps the greatest. The periods are worked out once at the end. When no option
// qualifies it returns false with out untouched; a null options list counts as empty.
bool KemAppCapturerChooseCameraOptionForAspect(const char* cameraName, const KemVideoCapturerFormat* options,
                                               uint32_t count, uint32_t budget, uint32_t minEncodeRate,
                                               uint32_t maxPreviewRate, bool strict, uint32_t aspectWidth,
                                               uint32_t aspectHeight, KemAppCameraChoice* out)
{
    const bool aspect = aspectWidth && aspectHeight;
    // A zero on either side falls back to 16:9 for both.
    const uint64_t AW = aspect ? aspectWidth : 16, AH = aspect ? aspectHeight : 9;
    const char* name = cameraName ? cameraName : "";
    // The remainder times 100 stays below 691200000, so the 32-bit product cannot overflow. A
    // budget of 10368000 prints as 1.50.
    KEM_LOG_INFO(Cat(), "CPU encoding limit = %u.%02u VGA@30 (%u pixels/sec)", budget / 6912000u,
                 (budget % 6912000u) * 100u / 6912000u, budget);
    bool found = false;
    int64_t best[6] = {};
    for (uint32_t i = 0; options && i < count; ++i)
    {
        const KemVideoCapturerFormat& o = options[i];
        char text[5];
        KemMediaFormatToString(&o.format, text);
        if (!KemAppCapturerIsFormatSupported(&o.format, nullptr))
        {
            KEM_LOG_INFO(Cat(), "Camera option: %s. Format not supported.", text);
            continue;
        }
        // An interval of zero or less gives no rate rather than a division by zero.
        const uint32_t F = o.frameInterval > 0 ? (uint32_t)std::min<int64_t>(1000000000 / o.frameInterval, UINT32_MAX)
                                               : 0;
        // An interval longer than one second also ends here, because the whole-number division
        // gives 0.
        if (F == 0)
        {
            KEM_LOG_INFO(Cat(), "Camera option: Frame rate = 0. Ignoring.");
            continue;
        }
        const uint32_t W = (uint32_t)std::llabs((int32_t)o.width), H = (uint32_t)std::llabs((int32_t)o.height);
        uint32_t cw, ch;
        // Compares W/H with the aspect by cross products and cuts the side that is too long. For
        // 640x480 at 16:9, 5760 < 7680, so the height becomes 5760 / 16 = 360. For 1920x1080 both
        // products are 17280 and the size stays.
        if (AH * W < (uint64_t)H * AW)
        {
            ch = (uint32_t)(AH * W / AW) & ~1u;
            cw = W;
        }
        else
        {
            ch = H;
            cw = (uint32_t)((uint64_t)H * AW / AH) & ~1u;
        }
        const uint64_t P = (uint64_t)cw * ch;
        // The frames per second the budget pays for at the cropped size: 27648000 over 1280x720
        // gives 30. A zero means not even one, and the option is dropped.
        const uint32_t E = P ? (uint32_t)(budget / P) : 0;
        if (P == 0 || E == 0)
        {
            KEM_LOG_INFO(Cat(), "Camera option: %s, %ux%u at %u FPS. Not supported.", text, W, H, F);
            continue;
        }
        // The percentage of the picture left after cropping: 640x480 cut to 640x360 keeps 75.
        const uint32_t K = (uint32_t)(P * 100 / ((uint64_t)W * H));
        uint32_t G0 = F;
        if (E < F)
        {
            // In strict mode an option must be encodable at its full rate.
            if (strict)
                continue;
            // The capture rate drops to a fixed step at or below the affordable one, so 22 becomes
            // 15. Below 10 it is 5, which may exceed E; the divisor D deals with that.
            G0 = E >= 60 ? 60 : E >= 30 ? 30 : E >= 15 ? 15 : E >= 10 ? 10 : 5;
        }
        const uint32_t m = std::min(E, 300u);
        // Encodes one captured frame in D. The -2 tolerates a capture rate one above the limit.
        // With E = 3 and G0 = 5, D is 6 / 3 = 2 and G is 2. D never exceeds G0, so G is at least
        // 1.
        const uint32_t D = std::max(1u, (m + G0 - 2) / m);
        const uint32_t G = G0 / D;
        if (G == F)
            KEM_LOG_INFO(Cat(), "Camera option: %s, %ux%u at %u FPS --> Crop to %ux%u.", text, W, H, F, cw, ch);
        else
            KEM_LOG_INFO(Cat(),
                         "Camera option: %s, %ux%u at %u FPS --> Crop to %ux%u. Reduce to %u FPS (due to CPU with max "
                         "encode of %u FPS).",
                         text, W, H, F, cw, ch, G, E);
        // Sorts the option into a quality class; the tests run in order, so the first match
        // decides. 1280x720 is class 1 at 10 FPS, 3 at 20 and 4 at 30, while 320x240 cropped to
        // 320x180 at 30 is class 2.
        int64_t cls = G < minEncodeRate ? -1 : P < 57600 ? 0 : G <= 14 ? 1 : P < 230400 ? 2 : G < 25 ? 3 : 4;
        // In even classes more pixels win before more rate; in the others rate comes first. So
        // 1280x720 at 30 beats 640x360 at 60 in class 4, yet 1280x720 at 20 beats 1920x1080 at 15
        // in class 3.
        const bool even = cls == 0 || cls == 2 || cls == 4;
        // Compared from left to right: keeping more than 64 percent of the picture outranks
        // everything after it, and I420 only breaks ties of class, size and rate.
        const int64_t score[6] = {K > 64 ? 1 : 0,
                                  cls,
                                  even ? (int64_t)P : (int64_t)G,
                                  even ? (int64_t)G : (int64_t)P,
                                  o.format.value == KemMediaFormatCode("I420") ? 2 : 1,
                                  (int64_t)K};
        KEM_LOG_DEBUG(Cat(), "Score = {%d, %d, %d, %d, %d, %d}", (int)score[0], (int)score[1], (int)score[2],
                      (int)score[3], (int)score[4], (int)score[5]);
        // Only a strictly greater score replaces the best, so of equal options the first listed
        // stays.
        if (found && !std::lexicographical_compare(best, best + 6, score, score + 6))
            continue;
        std::copy(score, score + 6, best);
        found = true;
        out->option = o;
        out->width = W;
        out->height = H;
        out->optionRate = F;
        out->cropWidth = cw;
        out->cropHeight = ch;
        out->captureRate = G0;
        out->cpuRateLimit = E;
        out->encodeRate = G;
    }
    if (!found)
    {
        KEM_LOG_INFO(Cat(), "%s not supported", name);
        return false;
    }
    char text[5];
    KemMediaFormatToString(&out->option.format, text);
    KEM_LOG_INFO(Cat(), "Optimal configuration for %s: %s. Capture %ux%u at %u FPS. Encode %ux%u at %u FPS.", name,
                 text, out->width, out->height, out->captureRate, out->cropWidth, out->cropHeight, out->encodeRate);
    // Counted in captured frames, with the same tolerance of one as above: 30 over 30 gives 1, 5
    // over 2 gives 2.
    out->encodePeriod = std::max(1u, (out->captureRate + out->encodeRate - 2) / out->encodeRate);
    out->previewPeriod = PreviewPeriod(out->encodePeriod, out->captureRate, maxPreviewRate);
    return true;
}

uint32_t KemAppCapturerEncodeThreads(uint32_t kind, uint32_t cropPixels, uint32_t limit)
{
    // A share asks for 2 threads whatever its size. For the camera 320x180 asks for 1, 640x360 for
    // 2 and 1280x720 for 3.
    uint32_t n = kind == 2 ? 2 : cropPixels <= 101376 ? 1 : cropPixels <= 480000 ? 2 : 3;
    // The limit caps the number, but a limit of 0 still leaves one thread.
    return std::max(1u, std::min(n, limit));
}

// Larger pictures get fewer bits per pixel on top of a larger fixed part. 320x180 gives 329600,
// 640x360 gives 710800, 1280x720 gives 1507200 and 1920x1080 gives 3036800, each capped at
// maxBitRate.
uint32_t KemAppCapturerCameraSendBitRate(uint32_t cropWidth, uint32_t cropHeight, uint32_t maxBitRate)
{
    const uint64_t P = (uint64_t)cropWidth * cropHeight;
    uint64_t rate = P > 2000000 ? P / 2 + 2000000 : P > 570000 ? P / 3 + 1200000 : P <= 200000 ? 9 * P / 4 + 200000
                                                                                               : 2 * P + 250000;
    return (uint32_t)std::min<uint64_t>(rate, maxBitRate);
}

// Half a bit per pixel plus 100000, so the cap of 800000 is reached at 1400000 pixels.
uint32_t KemAppCapturerShareBitRate(uint32_t width, uint32_t height)
{
    return (uint32_t)std::min<uint64_t>((uint64_t)width * height / 2 + 100000, 800000);
}

// ---- Adaptation --------------------------------------------------------------------------------

void KemAppVideoAdaptationInit(KemAppVideoAdaptation* a, const KemAppCameraChoice* c)
{
    *a = KemAppVideoAdaptation{};
    // Each ratio starts at 1/1, which also keeps zero out of the denominators.
    a->userNum = a->userDen = a->bwNum = a->bwDen = a->cpuNum = a->cpuDen = a->appliedNum = a->appliedDen = 1;
    // 9 stands for no CPU rate cut in effect; KemAppVideoAdaptationCpuAction sets 1 for a cut and
    // returns to 9.
    a->lastCpuAction = 9;
    a->averageSendBandwidth = 250000;
    a->encodePeriod = a->previewPeriod = 1;
    a->downsamplingAllowed = 1;
    a->baseLayerBwLimit = 93000;
    a->maxPreviewRate = 30;
    // Comes after the whole struct was reset, so Init must not run on an adaptation in use.
    // KemAppVideoAdaptationDestruct is its counterpart.
    KemMutexConstruct(&a->paceLock);
    // Without a choice the sizes and rates stay 0; KemAppVideoRateShape checks for that before it
    // divides.
    if (c)
    {
        a->cropWidth = c->cropWidth;
        a->cropHeight = c->cropHeight;
        a->captureRate = c->captureRate;
        a->cpuRateLimit = c->cpuRateLimit;
        a->encodeRate = a->configuredEncodeRate = c->encodeRate;
        a->encodePeriod = c->encodePeriod;
        a->previewPeriod = c->previewPeriod;
    }
}

void KemAppVideoAdaptationDestruct(KemAppVideoAdaptation* a)
{
    // Only paceLock belongs to the adaptation; the lock member is the owner's.
    KemMutexDestruct(&a->paceLock);
}

void KemAppVideoAdaptationEncodeSize(const KemAppVideoAdaptation* a, uint32_t* width, uint32_t* height,
                                     uint32_t* rate)
{
    // The user's ratio and the applied one multiply. A 1280x720 crop with user 1/2 and applied 3/4
    // uses 3/8 and gives 480x270. The rate is halved once even when CPU and bandwidth both ask for
    // it.
    const uint32_t up = a->userNum * a->appliedNum, down = a->userDen * a->appliedDen;
    *width = GetCroppedDimention(down, up, a->cropWidth);
    *height = GetCroppedDimention(down, up, a->cropHeight);
    *rate = (a->cpuHalfRate || a->bandwidthHalfRate) ? a->encodeRate / 2 : a->encodeRate;
}

// Makes the smaller of the CPU and bandwidth ratios the applied one and reports a change. It does
// not tell the encoder; that is left to KemAppVideoAdaptationUpdateEncoder.
void KemAppVideoAdaptationSetDownsamplingLevel(KemAppVideoAdaptation* a)
{
    uint32_t n = a->cpuNum, d = a->cpuDen;
    const char* why = "CPU";
    // Bandwidth has to be strictly lower to take over, so on a tie the log names the CPU.
    if (Less(a->bwNum, a->bwDen, n, d))
    {
        n = a->bwNum;
        d = a->bwDen;
        why = "bandwidth";
    }
    // Compared as ratios, so an unchanged result causes no log and no report.
    if ((uint64_t)n * a->appliedDen == (uint64_t)a->appliedNum * d)
        return;
    const uint32_t up = a->userNum * n, down = a->userDen * d;
    const uint32_t w = GetCroppedDimention(down, up, a->cropWidth), h = GetCroppedDimention(down, up, a->cropHeight);
    if (Less(n, d, a->appliedNum, a->appliedDen))
        KEM_LOG_INFO(Cat(), "Reducing encode resolution to %ux%u due to %s limits. AVG Send BW = %u BPS", w, h, why,
                     a->averageSendBandwidth);
    else
        KEM_LOG_INFO(Cat(), "Encode resolution changed back to %ux%u. AVG Send BW = %u BPS", w, h,
                     a->averageSendBandwidth);
    a->appliedNum = n;
    a->appliedDen = d;
    Report(a, 1);
}

// Passes the current size and rate on. It returns false, with nothing passed or parked, while the
// camera is not running or no encoder is known.
bool KemAppVideoAdaptationUpdateEncoder(KemAppVideoAdaptation* a)
{
    if (!a->running)
    {
        KEM_LOG_ERROR(Cat(), "Failed to update encoder parameters when no valid video capturer");
        return false;
    }
    if (!a->hasEncoder)
    {
        KEM_LOG_ERROR(Cat(), "Failed to update encoder parameters when no valid video encoder information");
        return false;
    }
    uint32_t w, h, r;
    KemAppVideoAdaptationEncodeSize(a, &w, &h, &r);
    // Without the hook the values are parked, and the encoder learns them when
    // KemAppVideoPushEncoderInput runs.
    if (a->setMaxInput)
        a->setMaxInput(a->context, w, h, r);
    else
        KemAppVideoSetPendingInput(a, w, h, r);
    KEM_LOG_INFO(Cat(), "Updated encoder with %dx%d resolution and encode rate %d", (int)w, (int)h, (int)r);
    return true;
}

// Actions: 1 halves the rate, 2 and 3 cut the resolution to 3/4 and 1/2, 4 restores the rate, 5
// restores the resolution and 6 sets it to 3/4. The result tells whether the action counted as a
// change.
bool KemAppVideoAdaptationCpuAction(KemAppVideoAdaptation* a, int32_t action)
{
    if (!a)
    {
        KEM_LOG_INFO(Cat(), "Invalid parameter while applying CPU change action %d on encoder", (int)action);
        return false;
    }
    if (!a->running)
        return false;
    const bool fullBandwidth = a->bwNum == a->bwDen;
    // Taken before resize overwrites the ratio, because actions 5 and 6 return it.
    const bool cpuWasReduced = a->cpuNum != a->cpuDen;
    // The order matters: the CPU ratio is stored, the applied ratio follows from it, and only then
    // is the size for the encoder worked out.
    auto resize = [&](uint32_t n, uint32_t d) {
        a->cpuNum = n;
        a->cpuDen = d;
        KemAppVideoAdaptationSetDownsamplingLevel(a);
        KemAppVideoAdaptationUpdateEncoder(a);
    };
    switch (action)
    {
    case 1:
        // A period above 1 already skips captured frames, so a further halving is refused just as
        // it is during a bandwidth cut.
        if (a->bandwidthHalfRate || a->encodePeriod != 1)
        {
            KEM_LOG_INFO(Cat(), "Not reducing encode fps by half due to CPU usage change as it is already in half fps "
                                "due to low BW");
            return false;
        }
        a->lastCpuAction = 1;
        a->cpuHalfRate = 1;
        KemAppVideoAdaptationUpdateEncoder(a);
        Report(a, 1);
        KEM_LOG_INFO(Cat(), "Reducing encode fps by half due to CPU usage change");
        return true;
    case 2:
    case 3:
        // While bandwidth holds the resolution down, the request is refused and the CPU ratio
        // stays as it was.
        if (!fullBandwidth)
        {
            KEM_LOG_INFO(Cat(), action == 2 ? "Not reducing encode resolution by 3/4th due to CPU usage change as it "
                                              "is not encoding full due to low BW"
                                            : "Not reducing encode resolution by half due to CPU usage change as it is "
                                              "not encoding full due to low BW");
            return false;
        }
        resize(action == 2 ? 3 : 1, action == 2 ? 4 : 2);
        KEM_LOG_INFO(Cat(), action == 2 ? "Reducing encode resolution by 3/4th due to CPU usage change"
                                        : "Reducing encode resolution by half due to CPU usage change");
        return true;
    case 4:
    {
        // The resolution actions leave lastCpuAction alone, so a rate cut is still recognised
        // after them. Only then does restoring the rate report and return true.
        const bool was = a->lastCpuAction == 1;
        a->cpuHalfRate = 0;
        a->lastCpuAction = 9;
        KemAppVideoAdaptationUpdateEncoder(a);
        if (was)
            Report(a, 1);
        KEM_LOG_INFO(Cat(), "Increasing encode fps to full due to CPU usage change");
        return was;
    }
    case 5:
        resize(1, 1);
        KEM_LOG_INFO(Cat(), "Increasing encode resolution to full due to CPU usage change");
        return cpuWasReduced;
    case 6:
        resize(3, 4);
        KEM_LOG_INFO(Cat(), "Increasing encode resolution to 3/4th due to CPU usage change");
        return cpuWasReduced;
    default:
        KEM_LOG_ERROR(Cat(), "Requested to do unknown encoder action (%d) due to CPU usage change", (int)action);
        return false;
    }
}

// Maps the suggested height to the nearest of full, 3/4 and 1/2 of the crop height after the
// user's scaling. For 720 these are 720, 540 and 360, so 480 selects 3/4 with distances 240, 60
// and 120.
void KemAppVideoAdaptationOnSuggestedHeight(KemAppVideoAdaptation* a, int32_t s, int32_t current,
                                            uint32_t available, uint32_t minimum)
{
    const int64_t c = GetCroppedDimention(a->userDen, a->userNum, a->cropHeight);
    const int64_t d1 = std::llabs(s - c), d34 = std::llabs(s - 3 * c / 4), d12 = std::llabs(s - c / 2);
    // This mismatch is only logged. One line of difference is allowed for rounding.
    if (std::llabs(current - c * a->bwNum / std::max(1u, a->bwDen)) > 1)
        KEM_LOG_INFO(Cat(), "Resolution does not match to what is being encoded now. VEZO reports change height to %d "
                            "from %d",
                     (int)s, (int)current);
    uint32_t n = 1, d = 1;
    // The comparisons are strict, so a height midway between full and 3/4, such as 630 of 720,
    // stays at full.
    if (d34 < d1 && d34 < d12)
        n = 3, d = 4;
    else if (d12 < d1 && d12 < d34)
        n = 1, d = 2;
    if (!a->downsamplingAllowed)
    {
        if (n != d)
            KEM_LOG_INFO(Cat(), "Application is configured to ignore downsampling. So ignoring downsampling request.");
        a->bwNum = a->bwDen = 1;
        return;
    }
    if (n * a->bwDen != a->bwNum * d)
    {
        // An available bandwidth of 0 means the figure is unknown, and the uplink is then named as
        // the reason.
        const bool vezoMinimum = available != 0 && available < minimum;
        // Logged as a share of the pixels, hence the squares: 3/4 per side prints as 9/16.
        KEM_LOG_INFO(Cat(), "Desired downsampling for BW = %u/%u", n * n, d * d);
        KEM_LOG_INFO(Cat(), "Downsampling due to %s", vezoMinimum ? "VEZO minimum bandwidth" : "uplink bandwidth");
        a->bwNum = n;
        a->bwDen = d;
        // Back at full size both reasons are cleared, whichever one had been set.
        if (n == d)
            a->flags &= ~(KemAppPaceFlagUplink | KemAppPaceFlagVezoMinimum);
        else
            a->flags |= vezoMinimum ? KemAppPaceFlagVezoMinimum : KemAppPaceFlagUplink;
    }
    KemAppVideoAdaptationSetDownsamplingLevel(a);
}

// Knows only full and half rate. With 30 configured, a suggestion of 15 or less halves, 30
// restores and 20 changes nothing. A configured rate of 15 or less is never halved. Only the flag
// changes; encodeRate stays, and KemAppVideoAdaptationEncodeSize applies the halving.
void KemAppVideoAdaptationOnSuggestedRate(KemAppVideoAdaptation* a, uint32_t suggested)
{
    if (!a->downsamplingAllowed)
        return;
    KEM_LOG_DEBUG(Cat(), "Suggested to change encode rate to %u from %u due to bandwidth.", suggested, a->encodeRate);
    if (suggested == a->configuredEncodeRate || suggested == a->encodeRate)
    {
        if (a->bandwidthHalfRate)
        {
            a->bandwidthHalfRate = 0;
            a->flags &= ~KemAppPaceFlagHalfRate;
            KEM_LOG_INFO(Cat(), "Restoring encode rate to %u due to recovery of bandwidth.", a->encodeRate);
            Report(a, 1);
        }
    }
    else if (suggested <= a->configuredEncodeRate / 2 && a->configuredEncodeRate > 15)
    {
        a->bandwidthHalfRate = 1;
        a->flags |= KemAppPaceFlagHalfRate;
        KEM_LOG_INFO(Cat(), "Cutting encode rate in half (to %u)due to bandwidth.", a->encodeRate / 2);
        Report(a, 1);
    }
}

// ---- Frame intake --------------------------------------------------------------------------------

namespace
{
// Bytes per pixel of a packed format; 0 for planar and unknown ones.
uint32_t PackedBytes(uint32_t f)
{
    // The formats with 2 bytes share colour between two pixels, which is why
    // KemAppCapturerFrameIntake refuses odd widths for them.
    switch (f)
    {
    case KemMediaFormatCode("BYR2"):
    case KemMediaFormatCode("RGBA"):
    case KemMediaFormatCode("BGRA"):
    case KemMediaFormatCode("ARGB"):
        return 4;
    case KemMediaFormatCode("24BG"):
        return 3;
    case KemMediaFormatCode("YUY2"):
    case KemMediaFormatCode("yuvs"):
    case KemMediaFormatCode("UYVY"):
    case KemMediaFormatCode("HDYC"):
    case KemMediaFormatCode("YUYV"):
    case KemMediaFormatCode("2vuy"):
        return 2;
    case KemMediaFormatCode("BYR1"):
        return 1;
    default:
        return 0;
    }
}

bool IsPlanar(uint32_t f)
{
    return f == KemMediaFormatCode("I420") || f == KemMediaFormatCode("YU12");
}

bool IsBiPlanar(uint32_t f)
{
    return f == KemMediaFormatCode("NV12") || f == KemMediaFormatCode("NV21") || f == KemMediaFormatCode("420f") ||
           f == KemMediaFormatCode("420v");
}
} // namespace

// The bytes a frame must have, with pitch counted in pixels. 640x480 at pitch 640 needs 614400 in
// YUY2, and 307200 + 2 * 320 * 240 = 460800 in I420. A negative height counts by its magnitude. 0
// means a size or format that cannot be handled.
uint64_t KemAppCapturerFrameBytes(const KemMediaFormat* format, int32_t pitch, int32_t width, int32_t height)
{
    if (!format || pitch <= 0 || width <= 0 || height == 0)
        return 0;
    const uint64_t rows = (uint64_t)std::llabs(height), p = (uint64_t)pitch;
    const uint32_t f = format->value;
    if (const uint32_t b = PackedBytes(f))
        return p * b * rows;
    // The two colour planes have half the width and height, rounded up so that an odd last row or
    // column keeps its samples.
    if (IsPlanar(f))
        return p * rows + 2 * ((p + 1) / 2) * ((rows + 1) / 2);
    // Both colour components share one plane, so its rows are as long as the pitch rounded up to
    // even.
    if (IsBiPlanar(f))
        return p * rows + ((p + 1) & ~1ull) * ((rows + 1) / 2);
    return 0;
}

// Checks format, size, length, ratio and crop in turn and converts last, so any result before the
// conversion leaves out untouched.
uint32_t KemAppCapturerFrameIntake(const KemMediaFormat* format, const uint8_t* data, size_t length,
                                   int32_t pitch, int32_t width, int32_t height, uint32_t cropWidth,
                                   uint32_t cropHeight, uint32_t num, uint32_t den, KemYuv420Image* out,
                                   KemAllocator* allocator)
{
    if (!format || !out)
        return KemAppFrameIntakeBadSize;
    char text[5];
    KemMediaFormatToString(format, text);
    const uint64_t need = KemAppCapturerFrameBytes(format, pitch, width, height);
    // Tested before the size, since an unknown format also gives a need of 0 and would otherwise
    // be reported as a bad size.
    if (!PackedBytes(format->value) && !IsPlanar(format->value) && !IsBiPlanar(format->value))
    {
        KEM_LOG_INFO(Cat(), "Unknown Video frame format = %x rejected", format->value);
        return KemAppFrameIntakeUnknownFormat;
    }
    // Paired formats carry two pixels per group: an odd width cannot be read whole.
    if (need == 0 || pitch < width ||
        (PackedBytes(format->value) == 2 && (width & 1)))
    {
        KEM_LOG_INFO(Cat(), "Camera frame %s %dx%d (pitch %d) dropped: size the conversion cannot take", text,
                     (int)width, (int)height, (int)pitch);
        return KemAppFrameIntakeBadSize;
    }
    // The conversion is not given the length, so this check is what keeps it from reading past the
    // end of data.
    if (!data || length < need)
    {
        KEM_LOG_INFO(Cat(), "Camera frame %s %dx%d dropped: %zu bytes of %llu", text, (int)width, (int)height, length,
                     (unsigned long long)need);
        return KemAppFrameIntakeShort;
    }
    // Only ratios of exactly 100, 75, 50 or 25 percent pass: 3/4 and 2/4 do, 2/3 fails because 200
    // does not divide by 3.
    if (den == 0 || num == 0 || num > den || (num * 100) % den != 0 ||
        ((num * 100 / den) != 100 && (num * 100 / den) != 75 && (num * 100 / den) != 50 && (num * 100 / den) != 25))
    {
        KEM_LOG_ERROR(Cat(), "Invalid paramaters used to crop video: up = %d & down = %d", (int)num, (int)den);
        return KemAppFrameIntakeBadRatio;
    }
    const int32_t rows = std::abs(height);
    // The crop is limited to the frame, since the camera may deliver a smaller picture than was
    // chosen, and made even for the 4:2:0 output.
    const int32_t cw = (int32_t)std::min<uint32_t>(cropWidth, (uint32_t)width) & ~1;
    const int32_t ch = (int32_t)std::min<uint32_t>(cropHeight, (uint32_t)rows) & ~1;
    if (cw <= 0 || ch <= 0)
    {
        KEM_LOG_INFO(Cat(), "Camera frame %s %dx%d dropped: size the conversion cannot take", text, (int)width,
                     (int)height);
        return KemAppFrameIntakeBadSize;
    }
    // Centres the crop and rounds the offset down to even so that colour samples stay aligned:
    // 1286 wide with a crop of 1280 starts at 2, not 3.
    const int32_t x = ((width - cw) / 2) & ~1, y = ((rows - ch) / 2) & ~1;
    const int32_t percent = (int32_t)(num * 100 / den);
    const int32_t fw = (int32_t)GetCroppedDimention(den, num, (uint32_t)cw);
    const int32_t fh = (int32_t)GetCroppedDimention(den, num, (uint32_t)ch);
    // A tiny crop can shrink to nothing: 6 at 3/4 gives 3 / 4 = 0.
    if (fw <= 0 || fh <= 0)
        return KemAppFrameIntakeBadSize;
    // The height goes in with its sign; only the crop was worked out from the magnitude.
    if (!KemYuv420ImageConstructUsingMediaFormatEx(out, format, data, pitch, width, height, cw, ch, x, y, percent, fw,
                                                   fh, 0, nullptr, allocator))
    {
        KEM_LOG_INFO(Cat(), "Camera frame %s %dx%d could not be converted", text, (int)width, (int)height);
        return KemAppFrameIntakeFailed;
    }
    return KemAppFrameIntakeOk;
}

// ---- Encoder configuration and VEZO ----------------------------------------------------------

namespace
{
const char* Level(uint32_t v)
{
    return v == 0 ? "Low" : v == 1 ? "Medium" : v == 2 ? "High" : "Unknown";
}

const char* Threshold(uint32_t v)
{
    return v == 0 ? "low" : v == 1 ? "medium" : v == 2 ? "high" : "unknown";
}

// The encoder's configuration and one record per spatial layer, read to be changed and written
// back. False (nothing read) when the records cannot be had.
struct EncoderConfigs
{
    KemH264EncCfg cfg;
    KemH264EncSLyrCfg slyr[KEM_H264_ENC_MAX_SPATIAL_LAYERS];
    // Points into slyr and ends with null, hence the extra entry. A copy of the object would still
    // point into the original.
    KemH264EncSLyrCfg* list[KEM_H264_ENC_MAX_SPATIAL_LAYERS + 1];
    uint32_t count = 0;

    bool Read(KemH264SvcEncoderPlugIn* e)
    {
        KemH264EncoderGetEncCfg(&e->encoder, &cfg);
        for (uint32_t i = 0; i < KEM_H264_ENC_MAX_SPATIAL_LAYERS; ++i)
            list[i] = &slyr[i];
        list[KEM_H264_ENC_MAX_SPATIAL_LAYERS] = nullptr;
        count = KemH264EncoderGetSLyrCfgs(&e->encoder, list);
        // Ends the list after the records the encoder filled, so Write hands back only those.
        list[count] = nullptr;
        return count > 0;
    }
    // Only valid after a Read that returned true, because cfg and list have no contents before it.
    bool Write(KemH264SvcEncoderPlugIn* e) { return KemH264SvcEncoderPlugInSetParams(e, &cfg, list); }
};

// Leaves the encoder one resolution and one frame rate, so that it has nothing to step down to
// when downsampling is not allowed.
void SingleResolutionAndRate(KemH264SvcEncoderPlugIn* e)
{
    KemH264SvcEncoderPlugInSetSingleResolution(e, true);
    KemH264SvcEncoderPlugInSetMaxFrameRatePoints(e, 1);
}
} // namespace

void KemAppVideoEncoderSettingsInit(KemAppVideoEncoderSettings* s, uint32_t encodeThreads)
{
    *s = KemAppVideoEncoderSettings{};
    // A request for 0 threads becomes 1.
    s->encodeThreads = std::max(1u, encodeThreads);
    // These show as High, Medium, Medium in the configuration log.
    s->operatingMode[0] = 2;
    s->operatingMode[1] = 1;
    s->operatingMode[2] = 1;
    s->frameRatePreference = 1;
}

// Sets up a fresh encoder. A share (kind 2) needs no adaptation and gets only threads, preset and
// standby off; any other kind goes on to rate, VEZO, layers and the input size.
void ConfigureVideoEncoder(const KemAppVideoEncoderSettings* s, KemAppVideoAdaptation* a,
                           KemH264SvcEncoderPlugIn* e, uint32_t kind, uint32_t cropPixels)
{
    if (!s || !e || (kind != 2 && !a))
        return;
    const bool share = kind == 2;
    const uint32_t threads = KemAppCapturerEncodeThreads(kind, cropPixels, s->encodeThreads);
    KemH264EncCfg current;
    KemH264EncoderGetEncCfg(&e->encoder, &current);
    // The thread count is set only when it differs from what the encoder has.
    if (current.maxNumThreads != threads)
        KemH264SvcEncoderPlugInSetNumThreads(e, threads);
    KemH264SvcEncoderPlugInSetLayerPreset(e, 2);
    if (share)
    {
        KemH264SvcEncoderPlugInSetStandby(e, 0);
        if (s->encoderConfigured)
            s->encoderConfigured(s->userData, e, true);
        return;
    }
    // What this configuration applies; a change made meanwhile is applied at the end.
    const uint8_t lowRateHd = s->lowRateHd, downsampling = a->downsamplingAllowed;
    // From here on bandwidth suggestions are measured against this rate; see
    // KemAppVideoAdaptationOnSuggestedRate.
    a->configuredEncodeRate = a->encodeRate;
    KemH264SvcEncoderPlugInSetFrameRate(e, a->encodeRate);
    KemH264EncOperatingMode mode;
    KemH264EncOperatingModeConstruct(&mode, s->operatingMode[0], s->operatingMode[1], s->operatingMode[2]);
    KemH264SvcEncoderPlugInSetOperatingMode(e, &mode);
    if (s->vezoDisabled)
        KemH264SvcEncoderPlugInDisablePace(e);
    else
        KemH264SvcEncoderPlugInEnablePace(e);
    if (lowRateHd)
    {
        KemH264SvcEncoderPlugInSetSingleResolution(e, true);
        KemH264SvcEncoderPlugInSetLowRateHd(e, true);
    }
    KemH264SvcEncoderPlugInSetMinPixelRateThreshold(e, s->minPixelRateThreshold);
    if (!downsampling)
        SingleResolutionAndRate(e);
    // At 15 FPS or less the encoder keeps a single rate point even when downsampling is allowed.
    if (a->encodeRate <= 15)
        KemH264SvcEncoderPlugInSetMaxFrameRatePoints(e, 1);
    {
        EncoderConfigs c;
        if (!c.Read(e))
            KEM_LOG_ERROR(Cat(), "failed trying to allocate KemH264EncSLyrCfg objects in trying to set the frame rate "
                                 "preference.");
        else
        {
            // The preference is one field of the whole configuration, so everything is read,
            // changed and written back. A failure is logged and the setup goes on.
            KemH264EncCfgSetGdFrameRatePreference(&c.cfg, s->frameRatePreference == 1);
            if (!c.Write(e))
                KEM_LOG_WARNING(Cat(), "failed trying to set the frame rate preference.");
        }
    }
    KEM_LOG_INFO(Cat(),
                 "Using %u encode thread%s for %s source. VEZO is %s, VEZO operating mode = %s, %s, %s, Min Pixel Rate "
                 "Threshold is %s, GD frame rate preference is %s, Downsampling is %s, Low Rate HD = %d",
                 threads, threads == 1 ? "" : "s", "video", s->vezoDisabled ? "disabled" : "enabled",
                 Level(s->operatingMode[0]), Level(s->operatingMode[1]), Level(s->operatingMode[2]),
                 Threshold(s->minPixelRateThreshold),
                 s->frameRatePreference == 0 ? "default" : s->frameRatePreference == 1 ? "high" : "unknown",
                 downsampling ? "enabled" : "disabled", (int)lowRateHd);
    if (s->encoderConfigured)
        s->encoderConfigured(s->userData, e, false);
    // Smaller pictures get neither the VEZO callback nor a maximum input here: 320x180 (57600)
    // does, 256x144 (36864) does not.
    if (cropPixels > 50000)
    {
        KemH264SvcEncoderPlugInSetPaceCallback(e, &KemAppVideoOnPaceInfo);
        // The encoder calls back with this pointer, so the adaptation must outlive those calls.
        KemH264SvcEncoderPlugInSetPaceContext(e, a);
        uint32_t w = a->cropWidth, h = a->cropHeight;
        if (a->userNum != a->userDen)
        {
            const uint32_t up = a->userNum * a->appliedNum, down = a->userDen * a->appliedDen;
            w = GetCroppedDimention(down, up, w);
            h = GetCroppedDimention(down, up, h);
            KEM_LOG_INFO(Cat(), "Using user configured downsampling %dx%d", (int)w, (int)h);
        }
        KemH264SvcEncoderPlugInSetMaxInputParams(e, w, h, a->encodeRate);
        KEM_LOG_INFO(Cat(), "Setting encoder for %dx%d and encode rate %d", (int)w, (int)h, (int)a->encodeRate);
    }
    if (s->lowRateHd != lowRateHd)
    {
        KemH264SvcEncoderPlugInSetSingleResolution(e, s->lowRateHd != 0);
        KemH264SvcEncoderPlugInSetLowRateHd(e, s->lowRateHd != 0);
        KEM_LOG_INFO(Cat(), s->lowRateHd ? "Configured the encoder to trun on low rate HD mode"
                                         : "Configured the encoder to trun off low rate HD mode");
    }
    // Catches downsampling being switched off during the setup, for instance from the
    // encoderConfigured callback.
    if (downsampling && !a->downsamplingAllowed)
    {
        SingleResolutionAndRate(e);
        KEM_LOG_INFO(Cat(), "Configured the encoder not allow resolution and frame rate downsampling");
    }
}

namespace
{
// The resolution and rate suggestions, under the owner's lock.
void ApplyPaceSuggestions(KemAppVideoAdaptation* a, const KemPaceInfo* info)
{
    if (info->resolutionChange)
    {
        // The record has no bandwidth figures of its own: the target VEZO works against is
        // the minimum bit rate it reports, and no VEZO minimum is known here.
        KemAppVideoAdaptationOnSuggestedHeight(a, (int32_t)info->height, (int32_t)info->inputHeight, 0, 0);
    }
    if (info->frameRateChange)
        KemAppVideoAdaptationOnSuggestedRate(a, info->frameRate);
}
} // namespace

// Called by the encoder. Size and rate suggestions are applied at once if the owner's lock is
// free, a mode change is applied directly, and the base layer limit is always left for
// KemAppVideoApplyPendingPace.
void KemAppVideoOnPaceInfo(void* adaptation, const KemPaceInfo* info)
{
    KemAppVideoAdaptation* a = static_cast<KemAppVideoAdaptation*>(adaptation);
    if (!a || !info)
        return;
    if (info->resolutionChange || info->frameRateChange)
    {
        // The owner's lock is held by threads that wait for this encoder (a configuration, a
        // CPU action): waiting for it here could deadlock, so a busy lock leaves the
        // suggestion for the camera's thread.
        if (!a->lock || KemMutexTryLock(a->lock))
        {
            ApplyPaceSuggestions(a, info);
            if (a->lock)
                KemMutexUnlock(a->lock);
        }
        else
        {
            KemMutexGuard g(&a->paceLock);
            // There is one slot: a newer suggestion replaces one that was not picked up yet.
            a->pendingPace = *info;
            a->pacePending = 1;
        }
    }
    KemH264SvcEncoderPlugIn* e = a->encoder;
    if (!e)
        return;
    if (info->operatingModeChange)
    {
        KemH264EncOperatingMode mode;
        // The first part of the mode stays at 2; only the other two follow the report.
        KemH264EncOperatingModeConstruct(&mode, 2, info->mode.rate, info->mode.scalability);
        KemH264SvcEncoderPlugInSetOperatingMode(e, &mode);
        if (a->report)
            a->report(a->context, 1);
    }
    if (info->bitrateRangeChange)
    {
        // The limit is the larger of baseLayerBwLimit and the reported minimum, rounded to kbps:
        // 120600 gives 121, and 50000 gives 93 with the initial 93000.
        const uint32_t bps = std::max(a->baseLayerBwLimit, info->minBitrate);
        KemMutexGuard g(&a->paceLock);
        a->pendingBaseLimitKbps = info->minBitrate ? (bps + 500) / 1000 : 0;
        // A separate flag is needed because 0 is itself a value to pass on.
        a->baseLimitPending = 1;
    }
}

namespace
{
void ApplyBaseLayerLimit(KemH264SvcEncoderPlugIn* e, uint32_t kbps)
{
    EncoderConfigs c;
    if (!c.Read(e))
    {
        KEM_LOG_ERROR(Cat(), "VEZO callback failed trying to allocate KemH264EncSLyrCfg objects.");
        return;
    }
    // Only the lowest layer changes; the other records go back as they were read.
    KemH264EncSLyrCfgSetMaxBitrate(&c.slyr[0], kbps);
    if (!c.Write(e))
        KEM_LOG_WARNING(Cat(), "VEZO callback failed trying to set the bitrate limit on the base spatial layer.");
}
} // namespace

// Does the work the encoder's callback left behind and returns true when there was any. It takes
// the owner's lock itself, so call it without that lock.
bool KemAppVideoApplyPendingPace(KemAppVideoAdaptation* a)
{
    KemPaceInfo info;
    bool suggestion, limit;
    uint32_t kbps;
    {
        // Copies and clears in one step, then lets go of paceLock before the owner's lock is
        // taken. The two are never held together here, and a report arriving later sets the flags
        // anew.
        KemMutexGuard g(&a->paceLock);
        suggestion = a->pacePending;
        limit = a->baseLimitPending;
        info = a->pendingPace;
        kbps = a->pendingBaseLimitKbps;
        a->pacePending = a->baseLimitPending = 0;
    }
    if (suggestion)
    {
        if (a->lock)
            KemMutexLock(a->lock);
        ApplyPaceSuggestions(a, &info);
        if (a->lock)
            KemMutexUnlock(a->lock);
    }
    KemH264SvcEncoderPlugIn* e = nullptr;
    if (limit)
    {
        if (a->lock)
            KemMutexLock(a->lock);
        // Only the pointer is read under the owner's lock. The encoder is called after the
        // release, so its callback is not blocked by this thread.
        e = a->encoder;
        if (a->lock)
            KemMutexUnlock(a->lock);
    }
    if (e)
        ApplyBaseLayerLimit(e, kbps);
    return suggestion || limit;
}

// Keeps only the latest values. The caller holds the owner's lock, under which
// KemAppVideoPushEncoderInput reads them.
void KemAppVideoSetPendingInput(KemAppVideoAdaptation* a, uint32_t width, uint32_t height, uint32_t rate)
{
    a->pendingWidth = width;
    a->pendingHeight = height;
    a->pendingRate = rate;
    a->inputPending = 1;
}

// Hands parked values to the encoder once. They are taken under the owner's lock, but the encoder
// is called without it, as its callback may try that lock. False means nothing was sent.
bool KemAppVideoPushEncoderInput(KemAppVideoAdaptation* a)
{
    uint32_t w, h, r;
    KemH264SvcEncoderPlugIn* e;
    {
        if (a->lock)
            KemMutexLock(a->lock);
        const bool pending = a->inputPending;
        a->inputPending = 0;
        w = a->pendingWidth, h = a->pendingHeight, r = a->pendingRate;
        e = a->encoder;
        if (a->lock)
            KemMutexUnlock(a->lock);
        if (!pending || !e)
            return false;
    }
    KemH264SvcEncoderPlugInSetMaxInputParams(e, w, h, r);
    return true;
}

bool KemAppVideoIsEncodeFrame(const KemAppVideoAdaptation* a)
{
    // With a period of 3, frames 0, 3 and 6 are encoded. The counter advances in
    // KemAppVideoRateShape, and a period of 0 counts as 1.
    return a->frameCounter % std::max(1u, a->encodePeriod) == 0;
}

namespace
{
// The owner's lock when it gave one.
struct OwnerLock
{
    KemMutex* m;
    // A null lock makes both ends do nothing, so callers need no test of their own.
    explicit OwnerLock(KemMutex* lock) : m(lock)
    {
        if (m)
            KemMutexLock(m);
    }
    ~OwnerLock()
    {
        if (m)
            KemMutexUnlock(m);
    }
};
} // namespace

// Runs once for each captured frame, since it advances the frame counter. It averages the send
// bandwidth, corrects the encode period and then applies what the encoder's callback left.
void KemAppVideoRateShape(KemAppVideoAdaptation* a, KemTime now, uint32_t measuredCaptureRate)
{
    // The owner starts and stops the camera and changes rates under its lock; the send
    // bandwidth is read from the media session outside it.
    bool due;
    {
        OwnerLock g(a->lock);
        ++a->frameCounter;
        // More than a second must have passed since the last successful sample; when the read
        // fails the time is not moved, so the next frame tries again.
        due = now - a->lastBandwidthSample > KEM_TIME_NS_PER_S && a->running && a->sendBandwidth;
    }
    uint32_t available = 0, audio = 0;
    if (due && a->sendBandwidth(a->context, &available, &audio))
    {
        OwnerLock g(a->lock);
        // When audio takes all of it, video counts as 0 instead of wrapping round.
        const uint64_t video = available > audio ? available - audio : 0;
        // Each sample weighs one tenth: an average of 250000 and a sample of 1250000 give 350000.
        a->averageSendBandwidth = (uint32_t)((9ull * a->averageSendBandwidth + video) / 10);
        a->lastBandwidthSample = now;
    }
    {
        OwnerLock g(a->lock);
        // Checks the period every two seconds' worth of frames, every 60th at 30 FPS. The tests
        // for zero protect the modulo and the divisions below.
        if (a->hasEncoder && a->captureRate && a->encodeRate && a->frameCounter % (2 * a->captureRate) == 0)
        {
            const uint32_t r = std::max(1u, measuredCaptureRate);
            const bool half = a->cpuHalfRate || a->bandwidthHalfRate;
            const uint32_t e = std::max(1u, half ? a->encodeRate / 2 : a->encodeRate);
            // The period that brings the measured rate down to the target, tolerating one frame
            // too many: for 30, a measured 31 gives 59 / 30 = 1 and 32 gives 2.
            uint32_t t = std::max(1u, (e + r - 2) / e);
            const uint32_t u = std::max(1u, (a->configuredEncodeRate + a->encodeRate - 2) / a->encodeRate);
            // At half rate u is a lower bound, at full rate an upper one. With encodeRate still at
            // the configured value u is 1, so at full rate each frame is encoded even if the
            // camera runs fast.
            t = half ? std::max(t, u) : std::min(t, u);
            if (t != a->encodePeriod)
            {
                KEM_LOG_DEBUG(Cat(), "Capture rate = %u. Changing encode period to %u.", r, t);
                a->encodePeriod = t;
                // The preview period is a multiple of the encode period, so it has to change with
                // it.
                a->previewPeriod = PreviewPeriod(t, r, a->maxPreviewRate);
            }
        }
    }
    // Called with the owner's lock released, because it takes that lock itself.
    KemAppVideoApplyPendingPace(a);
}
