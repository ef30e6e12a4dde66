// Test support: one side of a video call as the call tests, the call peer (kem-call-peer) and the
// call benchmark run it. A client media session with ICE and SRTP (AES_CM_128_HMAC_SHA1_80) on its
// own media socket/timer loop, the scalable H.264 encoder and decoder plug-ins registered for
// "H264-SVC", and a SCIP stack with a session host: the caller offers its connections and
// sources in its capabilities, the callee answers with its own and accepts, and each side hands
// the peer's connections to its media session and registers the peer's sources as remote
// sources. Frames go in through the session's frame path (KemClientMediaSessionProcessFrame);
// pictures come out of the decoder plug-in through the mediaDelivered hook. Header-only.
//
// Pictures carry their frame number in a row of 16 x 16 blocks at the top left (Stamp), so the
// receiving side knows which source frame each shown picture is without trusting timestamps.
#pragma once

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Client/KemClientMediaSession.h"
#include "Client/KemClientMediaSessionSources.h"
#include "Client/KemClientReceiver.h"
#include "Client/KemClientSender.h"
#include "Client/KemMediaConnection.h"
#include "Client/testing/KemClientGathered.h"
#include "Client/testing/KemClientSessionTestSupport.h"
#include "H264/encoder/KemH264EncoderKernels.h"
#include "H264/rtp/KemH264SvcDecoderPlugInCommon.h"
#include "H264PlugIn/KemH264SvcDecoderPlugIn.h"
#include "H264PlugIn/KemH264SvcEncoderPlugIn.h"
#include "MediaDescription/KemMediaCapabilities.h"
#include "Os/KemOs.h"
#include "Os/KemRandom.h"
#include "RateShaper/KemRateShaperModule.h"
#include "Rtp/KemRtp.h"
#include "Rtp/KemSrtp.h"
#include "Signaling/KemScipSessionDialog.h"
#include "Transport/KemSocketTimerLoop.h"
#include "Transport/KemUdpTransport.h"
#include "Video/KemVideoFrame.h"
#include "Os/testing/KemTestWait.h"
#include "tests/peers/scippeer/KemScipNode.h"

namespace kem_call
{
constexpr uint32_t kPayloadType = 96;
constexpr const char* kCodec = "H264-SVC";
constexpr uint32_t kStampBits = 12; // frame numbers 0..4095
constexpr uint32_t kStampBlock = 16;

inline int64_t WallNs()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

// CPU seconds this process used so far.
inline double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (double)u.ru_utime.tv_sec + (double)u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Writes the frame number into an I420 picture at least kStampBits blocks wide: a set bit is a
// white block, a clear one black.
inline void Stamp(uint8_t* i420, uint32_t width, uint32_t number)
{
    for (uint32_t b = 0; b < kStampBits; ++b)
    {
        const uint8_t v = (number >> b) & 1 ? 235 : 16;
        for (uint32_t y = 0; y < kStampBlock; ++y)
            memset(i420 + (size_t)y * width + b * kStampBlock, v, kStampBlock);
    }
}

// The frame number a shown picture carries: each block's inner 8 x 8 mean against mid grey.
inline uint32_t ReadStamp(const uint8_t* y, int32_t stride)
{
    uint32_t number = 0;
    for (uint32_t b = 0; b < kStampBits; ++b)
    {
        uint32_t sum = 0;
        for (uint32_t r = 4; r < 12; ++r)
            for (uint32_t c = 4; c < 12; ++c)
                sum += y[(int32_t)r * stride + (int32_t)(b * kStampBlock + c)];
        if (sum > 64u * 128u)
            number |= 1u << b;
    }
    return number;
}

// Luma and chroma PSNR of one I420 picture against another of the same size (99 for equal ones).
inline double Psnr(const uint8_t* a, const uint8_t* b, size_t bytes)
{
    double se = 0;
    for (size_t i = 0; i < bytes; ++i)
    {
        const int d = (int)a[i] - (int)b[i];
        se += d * d;
    }
    if (se == 0)
        return 99;
    return 10 * std::log10(255.0 * 255.0 * (double)bytes / se);
}

// A picture the decoder plug-in delivered.
struct Shown
{
    uint32_t number; // the frame number its stamp carries
    uint32_t width, height;
    int64_t shownAt; // wall clock, ns
    uint32_t timestamp = 0;                    // RTP
    int64_t firstArrival = 0, lastArrival = 0; // of its picture's packets (wall clock, ns; 0: unknown)
    std::vector<uint8_t> i420;
};

// First and last time (wall clock, ns) a packet of one picture went out or came in.
struct PacketTimes
{
    int64_t first = 0, last = 0;
    void Add(int64_t at)
    {
        if (!first)
            first = at;
        last = at;
    }
};

// Bytes on the wire per dependency layer (the PACSI's DID of each packet sent).
struct LayerBytes
{
    std::mutex m;
    std::map<uint32_t, uint64_t> bytes;
    std::map<uint32_t, uint32_t> timestamps; // RTP timestamps of packets, counted once each
    uint32_t pictures = 0;
    uint32_t lastTimestamp = 0;
    bool any = false;
    std::map<uint32_t, PacketTimes> sendTimes; // handed from the encoder to the sender, by RTP timestamp
    uint16_t lastSequence = 0;
    bool anySequence = false;
};

class CallSide
{
public:
    // What a side does with descriptions on their way: its own before they go out, the peer's
    // before they are applied (the tests put the relay in the path or spoil a key here).
    std::function<void(KemVector_KemConnection*)> rewriteLocal, rewritePeer;
    // Sees the payload of every RTP packet received, after SRTP (on the receiving thread).
    std::function<void(const uint8_t*, size_t)> onPayload;
    // Keep the pixels of every shown picture (tests); without, only the stamp and the time.
    bool keepPixels = true;
    uint32_t spatialLayers = 3;
    uint32_t bandwidth = 2500000;
    // FEC as the media session gives it: each side offers to receive "ulpfec", and the video
    // source has a secondary id whose stream carries the FEC packets of the sender's
    // protected packets (set before Start).
    bool fec = false;
    // Slice threads of the encoder (0: the encoder's default).
    uint32_t encodeThreads = 0;
    // The application's part in sending (the peer's capturer adaptation): told when the
    // encoder is configured for a size, and given each raw frame to make the picture that is
    // encoded instead (false: the frame as it is).
    std::function<void(KemH264SvcEncoderPlugIn*, uint32_t, uint32_t)> onConfigured;
    std::function<bool(const uint8_t*, uint32_t, uint32_t, KemYuv420Image*)> transform;
    // The termination reason of the SCIP session, -1 while it lasts; set on the stack's thread.
    std::atomic<int> terminated{-1};

    CallSide() = default;
    CallSide(const CallSide&) = delete;
    CallSide& operator=(const CallSide&) = delete;
    ~CallSide() { Stop(); }

    // Modules, the media session with its video connection (gathering starts) and the SCIP
    // stack. The callee's ICE agent is the controlled one.
    bool Start(const char* user, bool caller, uint32_t sourceId)
    {
        caller_ = caller;
        sourceId_ = sourceId;
        if (!KemOsInitialize())
            return false;
        modules_ = 1;
        if (!KemMediaInitialize() || (modules_ = 2, !SrtpPlugInInitialize()) || (modules_ = 3, !KemRandomInitialize()) ||
            (modules_ = 4, !KemRateShaperInitialize()) || (modules_ = 5, !KemH264EncoderInitialize()) ||
            (modules_ = 6, !KemH264SvcDecoderPlugInInitialize()) ||
            (modules_ = 7, !KemClientMediaSessionInitialize()))
            return false;
        modules_ = 8;
        if (!KemSocketTimerLoopConstructAndStart(&loop_, "Media Socket/Timer loop", 0, Alloc()))
            return false;
        loopBuilt_ = true;
        if (!KemUdpTransportConstruct(&udp_, KemSocketTimerLoopGetSocketEngine(&loop_), Alloc()))
            return false;
        udpBuilt_ = true;
        if (!SrtpFactoryConstruct(&factory_, Alloc()))
            return false;
        factoryBuilt_ = true;
        const std::string cname = std::string(user) + "@call.test";
        if (!KemClientMediaSessionConstructEx(&session_, cname.c_str(), user, true, nullptr,
                                              KemSocketTimerLoopGetTimerService(&loop_), &factory_, Alloc(), this))
            return false;
        sessionBuilt_ = true;
        if (!caller)
        {
            KemMutexGuard g(&session_.ice.lock);
            session_.ice.localOfferer = false;
        }
        KemClientMediaSessionRegisterEncoderPlugIn(&session_, kCodec, KemH264SvcEncoderPlugInGetOperations(), nullptr);
        KemClientMediaSessionRegisterDecoderPlugIn(&session_, kCodec, KemH264SvcDecoderPlugInGetOps(), nullptr);
        KemClientMediaSessionHooks hooks = {};
        hooks.encoderCreated = &OnEncoderCreated;
        hooks.mediaDelivered = &OnDelivered;
        hooks.packetSent = &OnPacketSent;
        hooks.rtpObserver = &OnRtp;
        KemClientMediaSessionSetHooks(&session_, &hooks);
        KemClientMediaSessionSetMaxSendBandwidth(&session_, bandwidth);
        KemClientMediaSessionSetInitialSendBandwidth(&session_, bandwidth);
        KemConnection d;
        if (!Description(&d))
            return false;
        KemMediaConnection* c = KemClientMediaSessionCreateMediaConnection(&session_, &d);
        KemConnectionDestruct(&d);
        if (!c)
            return false;
        if (!scip_.Start("UDP", user))
            return false;
        if (!KemScipSessionHostConstruct(&host_, scip_.stack(), Alloc()))
            return false;
        hostBuilt_ = true;
        listener_.side = this;
        KemScipSessionHostSetDefaultListener(&host_, &listener_.base);
        return true;
    }

    void Stop()
    {
        if (scip_session_)
        {
            KemScipSessionStop(scip_session_);
            KemScipSessionRelease(scip_session_);
            scip_session_ = nullptr;
        }
        if (sessionBuilt_)
        {
            KemClientMediaSessionShutdown(&session_);
            KemClientMediaSessionDestruct(&session_);
            sessionBuilt_ = false;
        }
        if (hostBuilt_)
        {
            // The stack's dialogs go before the host they point to.
            scip_.StopStack();
            KemScipSessionHostDestruct(&host_);
            hostBuilt_ = false;
        }
        scip_.Stop();
        if (factoryBuilt_)
            SrtpFactoryDestruct(&factory_);
        factoryBuilt_ = false;
        if (udpBuilt_)
            KemUdpTransportDestruct(&udp_);
        udpBuilt_ = false;
        if (loopBuilt_)
            KemSocketTimerLoopDestruct(&loop_);
        loopBuilt_ = false;
        if (modules_ >= 7)
            KemH264SvcDecoderPlugInUninitialize();
        if (modules_ >= 6)
            KemH264EncoderUninitialize();
        if (modules_ >= 5)
            KemRateShaperUninitialize();
        if (modules_ >= 4)
            KemRandomUninitialize();
        if (modules_ >= 3)
            SrtpPlugInUninitialize();
        if (modules_ >= 2)
            KemMediaUninitialize();
        if (modules_ >= 1)
            KemOsUninitialize();
        modules_ = 0;
    }

    uint16_t ScipPort() const { return scip_.port(); }
    KemClientMediaSession* Session() { return &session_; }
    KemMediaConnection* Connection()
    {
        return KemClientMediaSessionGetMediaConnection(&session_, KEM_CLIENT_MEDIA_TYPE_VIDEO);
    }

    // The caller: offers to the stack on 127.0.0.1:peerPort and applies the answer; true once the
    // session is active and the connection has passed its checks.
    bool Call(uint16_t peerPort, int seconds = 30)
    {
        if (!WaitGathered(seconds))
            return false;
        KemMediaCapabilities caps;
        if (!OwnCapabilities(&caps))
            return false;
        const std::string uri = "scip:callee@127.0.0.1:" + std::to_string(peerPort) + ";transport=UDP";
        KemScipSessionHandle* s = KemScipSessionCreate(&host_, uri.c_str(), nullptr, &listener_.base);
        bool ok = s != nullptr;
        if (ok)
        {
            KemScipSessionSetLocalCapabilities(s, &caps);
            std::lock_guard<std::mutex> g(cv_.mutex());
            scip_session_ = s;
        }
        KemMediaCapabilitiesDestruct(&caps);
        ok = ok && KemScipSessionInitiate_(s, nullptr);
        ok = ok && WaitFlag(&answered_, seconds) && ApplyPeer() && WaitFlag(&accepted_, seconds);
        return ok && WaitReady(seconds);
    }

    // The callee: waits for an initiate, applies the offer, answers and accepts; true once the
    // connection has passed its checks.
    bool Answer(int seconds = 30)
    {
        if (!WaitGathered(seconds) || !WaitFlag(&initiated_, seconds) || !ApplyPeer())
            return false;
        KemMediaCapabilities caps;
        if (!OwnCapabilities(&caps))
            return false;
        const bool ok = KemScipSessionSetLocalCapabilities(scip_session_, &caps) && KemScipSessionAccept_(scip_session_);
        KemMediaCapabilitiesDestruct(&caps);
        return ok && WaitReady(seconds);
    }

    // The port of the RTP component's first candidate once gathered (0 when none).
    uint16_t LocalRtpPort(int seconds = 30)
    {
        if (!WaitGathered(seconds))
            return 0;
        uint16_t port = 0;
        KemVector_KemConnection v;
        const KemTransportAddress* rtp = nullptr;
        if (Connections(&v) && KemVector_KemConnectionSize(&v) == 1)
            rtp = RtpAddress(KemVector_KemConnectionAt(&v, 0));
        if (rtp)
            port = rtp->socketAddress.port;
        KemVector_KemConnectionDestruct(&v);
        return port;
    }
    // The first address of a description's RTP component, or null.
    static KemTransportAddress* RtpAddress(const KemConnection* d)
    {
        for (uint32_t k = 0; k < KemVector_KemComponentSize(&d->components); ++k)
        {
            KemComponent* c = KemVector_KemComponentAt(&d->components, k);
            if (c->id == KemComponentRtp && KemVector_KemTransportAddressSize(&c->addresses) > 0)
                return KemVector_KemTransportAddressAt(&c->addresses, 0);
        }
        return nullptr;
    }

    // Ends the call from this side (SCIP terminate).
    bool Terminate() { return scip_session_ && KemScipSessionTerminate_(scip_session_); }
    bool WaitTerminated(int seconds)
    {
        return cv_.Wait([&] { return terminated.load() >= 0; }, std::chrono::seconds(seconds));
    }
    // What a terminated session does to the media: the session stops.
    bool MediaStopped() const { return mediaStopped_.load(); }

    // Starts the local video source at w x h, 30 frames per second, with the configured layers.
    bool StartSending(uint32_t width, uint32_t height)
    {
        // The statistics are those of one send: a second send in the same call starts from zero.
        {
            std::lock_guard<std::mutex> g(sent_.m);
            sent_.bytes.clear();
            sent_.timestamps.clear();
            sent_.sendTimes.clear();
            sent_.pictures = 0;
            sent_.lastTimestamp = 0;
            sent_.any = false;
            sent_.lastSequence = 0;
            sent_.anySequence = false;
        }
        if (registered_)
            return Configure(encoder_.load(), width, height) && Configured(width, height) && Restart(width, height);
        KemMediaSource source;
        KemMediaSourceConstruct(&source, KemMediaTypeVideo, sourceId_, Alloc());
        source.enabled = 1;
        SetSecondaryId(&source);
        uint32_t error = 0;
        KemClientSender* sender = KemClientMediaSessionRegisterLocalSource(&session_, &source, nullptr, &error);
        KemMediaSourceDestruct(&source);
        if (!sender)
            return false;
        if (fec)
            KemClientSenderSetFecEnabled(sender, true);
        KemMedia codec;
        Codec(&codec);
        const bool selected = KemClientMediaSessionSelectCodec(&session_, sourceId_, &codec);
        KemMediaDestruct(&codec);
        KemH264SvcEncoderPlugIn* encoder = encoder_.load();
        if (!selected || !encoder || !Configure(encoder, width, height))
            return false;
        registered_ = true;
        return Configured(width, height) && Restart(width, height);
    }

    bool Configured(uint32_t width, uint32_t height)
    {
        if (onConfigured)
            onConfigured(encoder_.load(), width, height);
        return true;
    }

    bool Restart(uint32_t width, uint32_t height)
    {
        const uint32_t dimensions[2] = {width, height};
        const uint32_t frameRate = 30;
        KemClientMediaSessionStartLocalSource(&session_, sourceId_, dimensions, &frameRate);
        width_ = width;
        height_ = height;
        return true;
    }

    // One raw I420 frame of the started source, captured now; a KemClientMediaSessionFrameResult.
    uint32_t SendFrame(const uint8_t* i420, KemTime sampleTime)
    {
        KemYuv420Image image;
        if (transform && transform(i420, width_, height_, &image))
            return SendImage(&image, sampleTime);
        if (!KemYuv420ImageConstruct(&image, width_, height_, nullptr, Alloc()))
            return KemClientMediaSessionFrameRefused;
        uint8_t* planes[3] = {KemYuv420ImageGetY(&image), KemYuv420ImageGetU(&image), KemYuv420ImageGetV(&image)};
        const int32_t strides[3] = {KemYuv420ImageGetYStride(&image), KemYuv420ImageGetUStride(&image),
                                    KemYuv420ImageGetVStride(&image)};
        size_t at = 0;
        for (uint32_t p = 0; p < 3; ++p)
        {
            const uint32_t pw = p ? width_ / 2 : width_, ph = p ? height_ / 2 : height_;
            for (uint32_t y = 0; y < ph; ++y, at += pw)
                memcpy(planes[p] + (int32_t)y * strides[p], i420 + at, pw);
        }
        return SendImage(&image, sampleTime);
    }

    // Sends a picture of the started source and destructs it.
    uint32_t SendImage(KemYuv420Image* image, KemTime sampleTime)
    {
        KemVideoFrame frame;
        KemVideoFrameConstruct(&frame, image, 1, 1, sampleTime, WallNs(), Alloc());
        const uint32_t result =
            KemClientMediaSessionProcessFrame(&session_, sourceId_, reinterpret_cast<KemMediaFrame*>(&frame));
        KemVideoFrameDestruct(&frame);
        KemYuv420ImageDestruct(image);
        return result;
    }

    void StopSending()
    {
        if (encoder_.load())
            KemH264SvcEncoderPlugInWaitUntilIdle(encoder_.load());
        KemClientMediaSessionStopLocalSource(&session_, sourceId_);
    }

    std::vector<Shown> TakeShown()
    {
        std::lock_guard<std::mutex> g(cv_.mutex());
        std::vector<Shown> out;
        out.swap(shown_);
        return out;
    }
    size_t ShownCount()
    {
        std::lock_guard<std::mutex> g(cv_.mutex());
        return shownTotal_;
    }
    // Waits until pred holds over the count of shown pictures.
    bool WaitShown(const std::function<bool(size_t)>& pred, int seconds)
    {
        return cv_.Wait([&] { return pred(shownTotal_); }, std::chrono::seconds(seconds));
    }
    LayerBytes& Sent() { return sent_; }
    // ABA's estimate of what may be sent, and the packets waiting in the video shaper's queues.
    uint32_t AvailableSendBandwidth() { return KemClientMediaSessionGetAvailableSendBandwidth(&session_); }
    uint32_t ShaperPackets()
    {
        uint32_t n = 0;
        for (uint32_t q = 0; q < KEM_RATE_SHAPER_QUEUES; ++q)
            n += KemRateShaperGetQueuePacketCount(&session_.slots[KemMediaTypeVideo].shaper, q);
        return n;
    }
    // The target bit rate the session last gave the encoder, kbps (0 before there is one);
    // waits for a picture being coded.
    uint32_t EncoderTargetKbps()
    {
        KemH264SvcEncoderPlugIn* e = encoder_.load();
        if (!e)
            return 0;
        KemMutexGuard g(&e->encoder.lock);
        return e->encoder.targetBitrate;
    }
    // Packets the video shaper shed since the session began.
    uint32_t ShaperDropped() { return KemRateShaperGetDroppedPackets(&session_.slots[KemMediaTypeVideo].shaper); }
    // Received RTP packets: the distinct sequence numbers and the span from the first to the
    // highest (their difference is what never arrived).
    void ReceivedSequences(uint64_t* distinct, uint64_t* span)
    {
        std::lock_guard<std::mutex> g(arrivalsLock_);
        *distinct = sequences_.size();
        *span = receivedAny_ ? (uint64_t)highestSequence_ - firstSequence_ + 1 : 0;
    }
    KemClientReceiverStatistics* ReceiverStatistics(KemClientReceiverStatistics* out)
    {
        return KemClientMediaSessionGetRemoteSourceStatistics(&session_, peerSourceId_, out) ? out : nullptr;
    }
    uint32_t PeerSourceId() const { return peerSourceId_; }

    static KemAllocator* Alloc() { return KemAllocatorGetDefault(); }

private:
    struct Listener
    {
        KemScipSessionListener base{&kOps};
        CallSide* side = nullptr;
        static CallSide* Of(KemScipSessionListener* l) { return reinterpret_cast<Listener*>(l)->side; }
        static int Initiated(KemScipSessionListener* l, KemScipSessionHandle* s, uint8_t, const KemVector_KemString*)
        {
            CallSide* self = Of(l);
            std::lock_guard<std::mutex> g(self->cv_.mutex());
            if (self->caller_ || self->scip_session_)
                return 6; // one call at a time
            KemScipSessionAddReference(s);
            self->scip_session_ = s;
            self->initiated_ = true;
            self->cv_.Notify();
            return 0;
        }
        static void Accepted(KemScipSessionListener* l, KemScipSessionHandle*)
        {
            Of(l)->SetFlag(&Of(l)->accepted_);
        }
        static void Terminated(KemScipSessionListener* l, KemScipSessionHandle*, uint32_t reason)
        {
            CallSide* self = Of(l);
            if (self->terminated.load() >= 0)
                return;
            // The call is over: the media session stops its connections and drops the encoders.
            KemClientMediaSessionStop(&self->session_);
            self->mediaStopped_ = true;
            self->terminated = (int)reason;
            self->cv_.Notify();
        }
        static void TerminateCompleted(KemScipSessionListener* l, KemScipSessionHandle* s)
        {
            Terminated(l, s, KemScipSessionReasonTerminateCompleted);
        }
        static void RemoteUpdated(KemScipSessionListener* l, KemScipSessionHandle*, bool offer)
        {
            if (!offer)
                Of(l)->SetFlag(&Of(l)->answered_);
        }
        static void UpdateCompleted(KemScipSessionListener*, KemScipSessionHandle*, bool) {}
        static void ShowRequested(KemScipSessionListener*, KemScipSessionHandle*, uint32_t, const KemShowParameters*) {}
        static void HideRequested(KemScipSessionListener*, KemScipSessionHandle*, uint32_t) {}
        static void Generic(KemScipSessionListener*, KemScipSessionHandle*, const char*, const char*, uint32_t) {}
        static constexpr KemScipSessionListenerOps kOps = {&Initiated,     &Accepted,      &Terminated,
                                                           &TerminateCompleted, &RemoteUpdated, &UpdateCompleted,
                                                           &ShowRequested, &HideRequested, &Generic};
    };

    static CallSide* Of(KemClientMediaSession* s) { return static_cast<CallSide*>(s->userData); }

    static void OnEncoderCreated(KemClientMediaSession* s, uint32_t, KemEncoderPlugInBase* encoder, void*, void*)
    {
        Of(s)->encoder_ = reinterpret_cast<KemH264SvcEncoderPlugIn*>(encoder);
    }

    static void OnDelivered(KemClientMediaSession* s, uint32_t, void*, void*, uint32_t, const KemMediaFrame* frame)
    {
        CallSide* self = Of(s);
        const KemVideoFrame* video = reinterpret_cast<const KemVideoFrame*>(frame);
        if (!KemVideoFrameIsImage(video))
            return;
        const KemYuv420Image* image = static_cast<const KemYuv420Image*>(KemVideoFrameGetData(video));
        Shown p;
        p.shownAt = WallNs();
        p.width = (uint32_t)video->width;
        p.height = (uint32_t)video->height;
        p.number = ReadStamp(KemYuv420ImageGetY(image), KemYuv420ImageGetYStride(image));
        {
            // The frame's time is its RTP timestamp's distance from the stream's first one.
            std::lock_guard<std::mutex> g(self->arrivalsLock_);
            const uint32_t ts =
                self->firstTimestamp_ + (uint32_t)((video->time * 90000 + KEM_TIME_NS_PER_S / 2) / KEM_TIME_NS_PER_S);
            p.timestamp = ts;
            const auto it = self->arrivals_.find(ts);
            if (it != self->arrivals_.end())
            {
                p.firstArrival = it->second.first;
                p.lastArrival = it->second.last;
            }
        }
        if (self->keepPixels)
        {
            const uint8_t* planes[3] = {KemYuv420ImageGetY(image), KemYuv420ImageGetU(image),
                                        KemYuv420ImageGetV(image)};
            const int32_t strides[3] = {KemYuv420ImageGetYStride(image), KemYuv420ImageGetUStride(image),
                                        KemYuv420ImageGetVStride(image)};
            for (uint32_t k = 0; k < 3; ++k)
            {
                const uint32_t pw = k ? p.width / 2 : p.width, ph = k ? p.height / 2 : p.height;
                for (uint32_t y = 0; y < ph; ++y)
                    p.i420.insert(p.i420.end(), planes[k] + (int32_t)y * strides[k],
                                  planes[k] + (int32_t)y * strides[k] + pw);
            }
        }
        std::lock_guard<std::mutex> g(self->cv_.mutex());
        self->shown_.push_back(std::move(p));
        ++self->shownTotal_;
        self->cv_.Notify();
    }

    static bool OnRtp(KemClientMediaSession* s, const KemRtpHeader* header, const KemDataBuffer* payload, bool, void*)
    {
        CallSide* self = Of(s);
        // The media stream's packets by their sequence numbers. The secondary stream carries FEC
        // packets (numbers of their own, not counted) and retransmissions in RTX form, whose
        // payload starts with the original sequence number.
        const bool primary = header && (!self->peerSourceId_ || header->ssrc == self->peerSourceId_);
        const bool rtx = header && !primary && header->payloadType != kem_client_session_test::kFecPayloadType &&
                         payload && payload->length >= 2;
        if (primary || rtx)
        {
            std::lock_guard<std::mutex> g(self->arrivalsLock_);
            if (primary)
            {
                if (self->arrivals_.empty())
                    self->firstTimestamp_ = header->timestamp;
                self->arrivals_[header->timestamp].Add(WallNs());
            }
            // Sequence numbers extended past their wrap, counted once each (a retransmission
            // that arrives fills its gap).
            const uint16_t sequence =
                primary ? header->sequenceNumber : (uint16_t)((payload->data[0] << 8) | payload->data[1]);
            const uint32_t ext =
                self->receivedAny_
                    ? self->highestSequence_ +
                          (uint32_t)(int32_t)(int16_t)(uint16_t)(sequence - (uint16_t)self->highestSequence_)
                    : 0x10000u + sequence;
            if (!self->receivedAny_)
                self->firstSequence_ = ext;
            self->receivedAny_ = true;
            self->highestSequence_ = std::max(self->highestSequence_, ext);
            self->firstSequence_ = std::min(self->firstSequence_, ext);
            self->sequences_.insert(ext);
        }
        if (self->onPayload && payload)
            self->onPayload(payload->data, payload->length);
        return false;
    }

    static void OnPacketSent(KemClientMediaSession* s, uint32_t mediaType, const KemRtpHeader* header,
                             const KemDataBuffer*, const void* payload, uint32_t length, KemTime, void*)
    {
        if (mediaType != KEM_CLIENT_MEDIA_TYPE_VIDEO)
            return;
        const uint8_t* b = static_cast<const uint8_t*>(payload);
        // A STAP-A led by a PACSI names its layer; other payloads count as the layer before.
        static thread_local uint32_t lastLayer = 0;
        if (length >= 7 && (b[0] & 0x1F) == 24 && (b[3] & 0x1F) == 30)
            lastLayer = (b[5] >> 4) & 7;
        LayerBytes& l = Of(s)->sent_;
        std::lock_guard<std::mutex> g(l.m);
        l.bytes[lastLayer] += length + 12 + KEM_CLIENT_IP_UDP_OVERHEAD;
        // Retransmissions carry an older sequence number and stay out of the picture's times.
        if (!l.anySequence || (int16_t)(uint16_t)(header->sequenceNumber - l.lastSequence) > 0)
        {
            l.sendTimes[header->timestamp].Add(WallNs());
            l.lastSequence = header->sequenceNumber;
            l.anySequence = true;
        }
        // A retransmission goes out with its picture's older timestamp.
        if (!l.any || (int32_t)(header->timestamp - l.lastTimestamp) > 0)
        {
            ++l.pictures;
            l.lastTimestamp = header->timestamp;
        }
        l.any = true;
    }

    void SetFlag(bool* flag)
    {
        std::lock_guard<std::mutex> g(cv_.mutex());
        *flag = true;
        cv_.Notify();
    }
    bool WaitFlag(bool* flag, int seconds)
    {
        return cv_.Wait([&] { return *flag || terminated.load() >= 0; }, std::chrono::seconds(seconds)) && *flag;
    }

    // The session tests' description of a video connection on loopback with SRTP
    // (AES_CM_128_HMAC_SHA1_80), receiving the scalable codec alone.
    bool Description(KemConnection* out)
    {
        if (!kem_client_session_test::BuildDescription(out, KemUdpTransportGetTransport(&udp_), KemMediaTypeVideo, true))
            return false;
        KemVector_KemMedia media;
        KemVector_KemMediaConstructDefault(&media, Alloc());
        KemMedia codec;
        bool ok = Codec(&codec);
        if (ok)
        {
            ok = KemVector_KemMediaPushBack(&media, &codec);
            KemMediaDestruct(&codec);
        }
        if (ok && fec)
        {
            KemMedia ulpfec;
            ok = KemMediaConstructUlpFec(&ulpfec, kem_client_session_test::kFecPayloadType, 90000, Alloc()) != nullptr;
            if (ok)
            {
                ok = KemVector_KemMediaPushBack(&media, &ulpfec);
                KemMediaDestruct(&ulpfec);
            }
        }
        ok = ok && KemConnectionSetReceiveMedia(out, &media);
        KemVector_KemMediaDestruct(&media);
        if (!ok)
            KemConnectionDestruct(out);
        return ok;
    }

    static bool Codec(KemMedia* out)
    {
        if (!KemMediaConstruct(out, kPayloadType, kCodec, Alloc()))
            return false;
        out->clockRate = 90000;
        return true;
    }

    // The application's configuration of the scalable encoder: dyadic spatial layers up to the
    // input size, one quality layer each, the encoder's defaults otherwise.
    bool Configure(KemH264SvcEncoderPlugIn* encoder, uint32_t width, uint32_t height)
    {
        KemH264EncCfg cfg;
        KemH264EncCfgConstructDefault(&cfg);
        KemH264EncCfgSetSize(&cfg, width, height);
        if (encodeThreads)
            KemH264EncCfgSetMaxNumThreads(&cfg, encodeThreads);
        KemH264EncSLyrCfg slyr[KEM_H264_ENC_MAX_SPATIAL_LAYERS];
        const KemH264EncSLyrCfg* list[KEM_H264_ENC_MAX_SPATIAL_LAYERS + 1] = {};
        const uint32_t layers = std::min<uint32_t>(spatialLayers, KEM_H264_ENC_MAX_SPATIAL_LAYERS);
        for (uint32_t i = 0; i < layers; ++i)
        {
            KemH264EncSLyrCfgConstructDefault(&slyr[i]);
            KemH264EncSLyrCfgSetNumQLyr(&slyr[i], 1);
            list[i] = &slyr[i];
        }
        const bool ok = KemH264SvcEncoderPlugInSetParams(encoder, &cfg, list);
        for (uint32_t i = 0; i < layers; ++i)
            KemH264EncSLyrCfgDestruct(&slyr[i]);
        KemH264EncCfgDestruct(&cfg);
        return ok;
    }

    // With FEC the source's FEC stream goes out under the id after its own.
    void SetSecondaryId(KemMediaSource* source) const
    {
        if (!fec)
            return;
        source->hasSecondaryId = 1;
        source->secondaryId = sourceId_ + 1;
    }

    bool Connections(KemVector_KemConnection* out)
    {
        KemVector_KemConnectionConstructDefault(out, Alloc());
        return KemClientMediaSessionGetConnections(&session_, out);
    }

    bool WaitGathered(int seconds)
    {
        return KemTestWaitUntil(
            [&] {
                KemVector_KemConnection v;
                const bool ok =
                    Connections(&v) && KemVector_KemConnectionSize(&v) == 1 && KemClientCandidatesGathered(&v);
                KemVector_KemConnectionDestruct(&v);
                return ok;
            },
            std::chrono::seconds(seconds));
    }

    bool WaitReady(int seconds)
    {
        return KemTestWaitUntil(
            [&] {
                KemMediaConnection* c = Connection();
                return terminated.load() >= 0 || (c && KemMediaConnectionIsReady(c));
            },
            std::chrono::seconds(seconds)) &&
               terminated.load() < 0;
    }

    // This side's capabilities: its connection as it stands (candidates gathered) and its one
    // video source.
    bool OwnCapabilities(KemMediaCapabilities* caps)
    {
        KemVector_KemConnection connections;
        bool ok = Connections(&connections);
        if (ok && rewriteLocal)
            rewriteLocal(&connections);
        KemVector_KemMediaSource sources;
        KemVector_KemMediaSourceConstructDefault(&sources, Alloc());
        KemMediaSource source;
        KemMediaSourceConstruct(&source, KemMediaTypeVideo, sourceId_, Alloc());
        source.enabled = 1;
        SetSecondaryId(&source);
        ok = ok && KemVector_KemMediaSourcePushBack(&sources, &source);
        KemMediaSourceDestruct(&source);
        ok = ok && KemMediaCapabilitiesConstructFrom(caps, &sources, &connections, bandwidth, 0, Alloc()) != nullptr;
        KemVector_KemMediaSourceDestruct(&sources);
        KemVector_KemConnectionDestruct(&connections);
        return ok;
    }

    // The peer's capabilities into the media session: its connection as the negotiated one, its
    // video source as a remote source.
    bool ApplyPeer()
    {
        KemMediaCapabilities peer;
        KemMediaCapabilitiesConstruct(&peer, Alloc());
        bool ok = KemScipSessionGetRemoteCapabilities(scip_session_, &peer) &&
                  KemVector_KemConnectionSize(&peer.connections) == 1;
        if (ok && rewritePeer)
            rewritePeer(&peer.connections);
        if (ok)
            KemClientMediaSessionUpdateConnections(&session_, &peer.connections, true);
        for (uint32_t i = 0; ok && i < KemVector_KemMediaSourceSize(&peer.sources); ++i)
        {
            const KemMediaSource* s = KemVector_KemMediaSourceAt(&peer.sources, i);
            if (s->type != KemMediaTypeVideo)
                continue;
            ok = KemClientMediaSessionRegisterRemoteSource(&session_, s, nullptr) != nullptr;
            peerSourceId_ = s->id;
        }
        KemMediaCapabilitiesDestruct(&peer);
        return ok && KemMediaConnectionHasRemoteParameters(Connection());
    }

    bool caller_ = false;
    uint32_t sourceId_ = 0;
    std::atomic<uint32_t> peerSourceId_{0}; // read on the receiving thread
    uint32_t width_ = 0, height_ = 0;
    bool registered_ = false;
    int modules_ = 0;
    bool loopBuilt_ = false, udpBuilt_ = false, factoryBuilt_ = false, sessionBuilt_ = false, hostBuilt_ = false;
    KemSocketTimerLoop loop_{};
    KemUdpTransport udp_{};
    SrtpFactory factory_{};
    KemClientMediaSession session_{};
    KemScipNode scip_;
    KemScipSessionHost host_{};
    Listener listener_;
    KemScipSessionHandle* scip_session_ = nullptr;
    std::atomic<KemH264SvcEncoderPlugIn*> encoder_{nullptr};
    std::atomic<bool> mediaStopped_{false};
    KemTestCondition cv_; // its lock guards the flags and the shown pictures
    bool initiated_ = false, answered_ = false, accepted_ = false;
    std::vector<Shown> shown_;
    size_t shownTotal_ = 0;
    LayerBytes sent_;
    std::mutex arrivalsLock_; // guards the two below (receiving and decoding threads)
    std::map<uint32_t, PacketTimes> arrivals_; // by RTP timestamp
    uint32_t firstTimestamp_ = 0;
    std::set<uint32_t> sequences_; // extended sequence numbers received
    uint32_t firstSequence_ = 0, highestSequence_ = 0;
    bool receivedAny_ = false;
};
} // namespace kem_call
