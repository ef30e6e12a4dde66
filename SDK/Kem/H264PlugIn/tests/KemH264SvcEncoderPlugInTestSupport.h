// Test support of the encoder plug-in: a plug-in on a virtual clock whose payloads a send hook
// keeps (with the send record and the resolution-changed byte they went with), and I420
// frames as the capturer hands them over ("*420" video frames sharing an image's planes).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "H264/encoder/KemH264EncoderKernels.h"
#include "H264PlugIn/KemH264SvcEncoderPlugIn.h"
#include "MediaDescription/KemMedia.h"
#include "MediaDescription/KemMediaSource.h"
#include "Os/KemOs.h"
#include "Os/testing/KemLogRecorder.h"
#include "Os/testing/KemVirtualClock.h"
#include "RateShaper/KemRateShaperModule.h"
#include "Video/KemVideoFrame.h"

namespace svc_encoder_test
{
typedef std::vector<uint8_t> Bytes;

// The full forms of the long cases run with KEM_LONG_TESTS=1.
inline bool LongTests()
{
    const char* v = getenv("KEM_LONG_TESTS");
    return v && strcmp(v, "1") == 0;
}

class Environment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        ASSERT_TRUE(KemOsInitialize());
        ASSERT_TRUE(KemRateShaperInitialize());
        ASSERT_TRUE(KemH264EncoderInitialize());
    }
    void TearDown() override
    {
        KemH264EncoderUninitialize();
        KemRateShaperUninitialize();
        KemOsUninitialize();
    }
};

struct Sent
{
    Bytes payload;
    KemClientSenderFrameInfo info;
    uint8_t resolutionChanged;
};

// An I420 picture of w × h: a moving gradient (frame number n), or the bytes given.
class Picture
{
public:
    Picture(uint32_t w, uint32_t h, uint32_t n = 0, const uint8_t* i420 = nullptr)
    {
        KemYuv420ImageConstruct(&image, w, h, nullptr, KemAllocatorGetDefault());
        uint8_t* planes[3] = {KemYuv420ImageGetY(&image), KemYuv420ImageGetU(&image), KemYuv420ImageGetV(&image)};
        const int32_t strides[3] = {KemYuv420ImageGetYStride(&image), KemYuv420ImageGetUStride(&image),
                                    KemYuv420ImageGetVStride(&image)};
        size_t at = 0;
        for (uint32_t p = 0; p < 3; ++p)
        {
            const uint32_t pw = p ? w / 2 : w, ph = p ? h / 2 : h;
            for (uint32_t y = 0; y < ph; ++y)
            {
                uint8_t* row = planes[p] + int32_t(y) * strides[p];
                if (i420)
                    memcpy(row, i420 + at, pw), at += pw;
                else
                    for (uint32_t x = 0; x < pw; ++x)
                        row[x] = uint8_t(p ? 128 + ((x + y) & 15) : (x * 3 + y * 2 + n * 4) & 0xFF);
            }
        }
    }
    ~Picture() { KemYuv420ImageDestruct(&image); }
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;
    KemYuv420Image image;
};

// The frame a capturer hands over: "*420", sharing the picture's planes.
class Frame
{
public:
    Frame(const Picture& picture, KemTime sampleTime, int32_t aspectW = 1, int32_t aspectH = 1)
    {
        KemVideoFrameConstruct(&frame, &picture.image, aspectW, aspectH, sampleTime, 1700000000LL * KEM_TIME_NS_PER_S,
                               KemAllocatorGetDefault());
    }
    ~Frame() { KemVideoFrameDestruct(&frame); }
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;
    KemVideoFrame frame;
};

// A plug-in for one source whose payloads are kept; its clock is virtual.
class PlugIn
{
public:
    explicit PlugIn(const char* encodingName = "H264-SVC", KemMediaType sourceType = KemMediaTypeVideo)
    {
        KemMediaSourceConstruct(&source, sourceType, 4321, KemAllocatorGetDefault());
        KemMediaConstruct(&codec, 96, encodingName, KemAllocatorGetDefault());
        codec.clockRate = 90000;
        const KemEncoderPlugIn* ops = KemH264SvcEncoderPlugInGetOperations();
        base = ops->construct(&source, &codec, nullptr, nullptr, KemAllocatorGetDefault());
        if (!base)
            return;
        p = reinterpret_cast<KemH264SvcEncoderPlugIn*>(base);
        KemH264SvcEncoderPlugInSetClock(p, clock.clock());
        {
            std::lock_guard<std::mutex> g(Registry().m);
            Registry().map[base] = this;
        }
        base->sendOverride = &OnSend;
    }
    ~PlugIn()
    {
        if (base)
        {
            {
                std::lock_guard<std::mutex> g(Registry().m);
                Registry().map.erase(base);
            }
            KemEncoderPlugInRelease(base);
        }
        KemMediaDestruct(&codec);
        KemMediaSourceDestruct(&source);
    }
    PlugIn(const PlugIn&) = delete;
    PlugIn& operator=(const PlugIn&) = delete;

    const KemEncoderPlugIn* ops() const { return base->operations; }

    // What the encoder thread does with a frame pushed at pushTime and taken at now, run here.
    void EncodeAt(const Frame& f, KemTime pushTime, KemTime now)
    {
        KemH264SvcEncoderQueueEntry e{};
        KemYuv420ImageConstructCopy(&e.image, static_cast<const KemYuv420Image*>(KemVideoFrameGetData(&f.frame)));
        e.wallClockTime = f.frame.wallClockTime;
        e.sampleTime = f.frame.time;
        e.aspectWidth = uint32_t(f.frame.aspectNumerator);
        e.aspectHeight = uint32_t(f.frame.aspectDenominator);
        e.pushTime = pushTime;
        clock.Set(now);
        KemH264SvcEncoderPlugInEncodeQueued(p, &e, now);
        KemYuv420ImageDestruct(&e.image);
    }
    // A frame taken at once, at the clock's time.
    void Encode(const Frame& f) { EncodeAt(f, clock.Now(), clock.Now()); }

    std::vector<Sent> Take()
    {
        std::lock_guard<std::mutex> g(m);
        std::vector<Sent> out;
        out.swap(sent);
        return out;
    }

    KemVirtualClock clock;
    KemMediaSource source;
    KemMedia codec;
    // Run on the sending thread before each payload is kept, as the sender's own work there.
    std::function<void()> onSend;
    KemEncoderPlugInBase* base = nullptr;
    KemH264SvcEncoderPlugIn* p = nullptr;

private:
    struct Map
    {
        std::mutex m;
        std::map<KemEncoderPlugInBase*, PlugIn*> map;
    };
    static Map& Registry()
    {
        static Map registry;
        return registry;
    }
    // The packetiser calls its send hook with its lock held, before it clears the
    // resolution-changed byte that goes with the payload.
    static uint32_t OnSend(KemEncoderPlugInBase* b, const KemDataBuffer* payload, const KemClientSenderFrameInfo* info,
                           uint32_t)
    {
        PlugIn* self;
        {
            std::lock_guard<std::mutex> g(Registry().m);
            self = Registry().map[b];
        }
        if (self->onSend)
            self->onSend();
        std::lock_guard<std::mutex> g(self->m);
        self->sent.push_back({Bytes(payload->data, payload->data + payload->length), *info,
                              self->p->packetizer.resolutionChanged});
        return payload->length;
    }
    std::mutex m;
    std::vector<Sent> sent;
};

// Pictures among the payloads: one per payload with the marker bit.
inline size_t Pictures(const std::vector<Sent>& sent)
{
    size_t n = 0;
    for (const Sent& s : sent)
        n += s.info.marker;
    return n;
}
// Access units among the payloads: each one's first payload carries its timestamp increment.
inline size_t AccessUnits(const std::vector<Sent>& sent)
{
    size_t n = 0;
    for (const Sent& s : sent)
        n += s.info.timestampIncrement != 0;
    return n;
}
} // namespace svc_encoder_test
