// Test support: the sending end of an application call as kem-participant-peer --app runs it:
// a KemAppParticipant with a KemAppCapturer, whose camera is an in-memory V4L2 device fed by
// the file capturer (KemFileCapturer) and whose microphone is the default source of the sound
// server the environment names (PULSE_SERVER). Header-only; no test framework.
//
// Commands (Run) and their results:
//   uri                 the participant's SCIP listener URI
//   join URI            KemAppParticipantJoin: 1/0
//   connected           1 once the call is up, else 0
//   camera PATH         selects a camera that delivers the frame file's format and size: 1/0
//   start               starts the camera; 1 once its encoder exists, else 0
//   play PATH           hands every frame of the file to the capturer, 30 a second, each once
//                       the encoder is done with the one before: the count
//   mic                 selects the sound server's default source and starts the audio: 1/0
//   sent video|audio    RTP packets the source sent so far
//   media video|audio   the source's encoder codec "NAME/PT/RATE", or "-"
//   stats               the statistics window's send rows: "ROW;ROW..." with cells joined by '|'
//   leave               KemAppParticipantLeave: 1/0
#pragma once

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AudioDevice/KemAudioCapturer.h"
#include "AudioDevice/KemCoreAudio.h"
#include "Capture/KemFileCapturer.h"
#include "Capture/KemVideoCapturer.h"
#include "Capture/KemVideoCapturerManager.h"
#include "H264PlugIn/KemH264SvcEncoderPlugIn.h"
#include "Video/KemVideoCommon.h"
#include "Rtp/KemSrtp.h"
#include "appframework/KemAppCapturer.h"
#include "appframework/KemAppParticipant.h"
#include "appframework/call/KemClientUtils.h"
#include "appframework/tests/KemAppCallTestSupport.h"
#include "audio/PlatformAudio.h"
#include "v4l2/PlatformV4l2Memory.h"

struct KemAppCallNodeOptions
{
    std::string user = "peer";
    std::string address = "127.0.0.1"; // signalling and media bind here
    bool srtp = true;
    bool opus = true;
    bool dscp = false;
    KemAppDscpValues dscpValues{-1, -1, -1, -1, -1, -1, -1}; // -1: the default
};

class KemAppCallNode
{
  public:
    KemAppCallNode() = default;
    KemAppCallNode(const KemAppCallNode&) = delete;
    KemAppCallNode& operator=(const KemAppCallNode&) = delete;
    ~KemAppCallNode() { Stop(); }

    // The listener's port, 0 when the participant cannot be built.
    uint16_t Start(const KemAppCallNodeOptions& o)
    {
        (void)KemAppFrameworkGetLogCategory();
        if (!SrtpPlugInInitialize())
            return 0;
        srtpInitialized_ = true;
        if (o.srtp && !SrtpFactoryConstruct(&factory_, KemAllocatorGetDefault()))
            return 0;
        factoryBuilt_ = o.srtp;
        loop_ = KemTransportDefaultLoopInitialize();
        video_ = loop_ && KemVideoCommonInitialize();
        manager_ = video_ && KemVideoCapturerManagerInitialize();
        file_ = manager_ && KemFileCapturerInitialize();
        if (!file_)
            return 0;
        PlatformAudioUseServer();
        KemCoreAudioForgetDecision();
        audio_ = KemCoreAudioIsSupported() && KemAudioCapturerInitialize();
        PlatformV4l2MemoryReset();
        PlatformV4l2Use(PlatformV4l2Memory());

        const uint32_t code = kem_app_call_test::BuildLoopbackParticipant(
            &participant_, o.user.c_str(), o.srtp ? &factory_ : nullptr, o.opus, nullptr, 0,
            o.dscp ? &o.dscpValues : nullptr, o.address.c_str());
        if (code != 0 || !KemAppCapturerConstruct(&capturer_, KemAllocatorGetDefault()))
            return 0;
        capturerBuilt_ = true;
        if (!KemAppCapturerAttachParticipant(&capturer_, &participant_))
            return 0;
        return ListenerUri(&uri_);
    }

    void Stop()
    {
        if (capturerBuilt_)
        {
            KemAppCapturerStopCamera(&capturer_);
            KemAppCapturerStopMicrophone(&capturer_, false);
            KemAppParticipantLeave(&participant_);
            KemAppCapturerAttachParticipant(&capturer_, nullptr);
            KemAppCapturerDestruct(&capturer_);
            capturerBuilt_ = false;
        }
        KemAppParticipantDestruct(&participant_);
        if (cameraBuilt_)
            KemVideoCapturerDestruct(&camera_);
        cameraBuilt_ = false;
        if (micBuilt_)
            KemAudioCapturerDestruct(&mic_);
        micBuilt_ = false;
        PlatformV4l2Use(nullptr);
        PlatformV4l2MemoryReset();
        if (audio_)
            KemAudioCapturerUninitialize();
        audio_ = false;
        if (file_)
            KemFileCapturerUninitialize();
        if (manager_)
            KemVideoCapturerManagerUninitialize();
        if (video_)
            KemVideoCommonUninitialize();
        if (loop_)
            KemTransportDefaultLoopUninitialize();
        file_ = manager_ = video_ = loop_ = false;
        if (factoryBuilt_)
            SrtpFactoryDestruct(&factory_);
        factoryBuilt_ = false;
        if (srtpInitialized_)
            SrtpPlugInUninitialize();
        srtpInitialized_ = false;
    }

    std::string Run(const std::string& line)
    {
        std::istringstream in(line);
        std::string word, a;
        in >> word >> a;
        if (word == "uri")
            return uri_;
        if (word == "join")
        {
            KemUri u;
            if (!KemUriConstructCStr(&u, a.c_str(), KemAllocatorGetDefault()))
                return "error";
            const bool ok = KemAppParticipantJoin(&participant_, &u);
            KemUriDestruct(&u);
            return ok ? "1" : "0";
        }
        if (word == "connected")
            return KemLocalParticipantGetState(&participant_->localParticipant) == KemLocalParticipantConnected ? "1"
                                                                                                                : "0";
        if (word == "camera")
            return Camera(a) ? "1" : "0";
        if (word == "start")
            return StartCamera() ? "1" : "0";
        if (word == "play")
            return std::to_string(Play(a));
        if (word == "mic")
            return Microphone() ? "1" : "0";
        if (word == "sent" || word == "media")
        {
            KemLocalSource* s = Source(a);
            if (word == "sent")
            {
                KemLocalSourceStatistics st{};
                return std::to_string(s && KemLocalSourceGetStatistics(s, &st) ? st.sent.packetsSent : 0);
            }
            KemMedia m;
            if (!s || !KemLocalSourceGetEncoderMedia(s, &m))
                return "-";
            const std::string text = std::string(KemStringGetCStr(&m.name)) + "/" + std::to_string(m.payloadType) +
                                     "/" + std::to_string(m.clockRate);
            KemMediaDestruct(&m);
            return text;
        }
        if (word == "stats")
        {
            KemClientStatisticsView view;
            KemClientStatisticsViewClear(&view);
            KemClientStatisticsDialogRefresh(&participant_->statistics, &view);
            std::string out;
            for (int list : {KemClientStatisticsTxVideo, KemClientStatisticsTxAudio, KemClientStatisticsTxApplication})
                for (const auto& row : view.rows[list])
                {
                    std::string cells;
                    for (const std::string& c : row)
                        cells += (cells.empty() ? "" : "|") + c;
                    out += (out.empty() ? "" : ";") + cells;
                }
            return out.empty() ? "-" : out;
        }
        if (word == "leave")
            return KemAppParticipantLeave(&participant_) ? "1" : "0";
        return "error";
    }

  private:
    // The listener's URI as text and its port (0 when there is none).
    uint16_t ListenerUri(std::string* text)
    {
        KemVector_KemUri uris;
        KemVector_KemUriConstructDefault(&uris, KemAllocatorGetDefault());
        uint16_t port = 0;
        if (KemScipSignalingStackGetListenerAddresses(&participant_->stack, &uris) && KemVector_KemUriSize(&uris) >= 1)
        {
            const KemUri* first = KemVector_KemUriAt(&uris, 0);
            KemString s;
            KemStringConstructDefault(&s, KemAllocatorGetDefault());
            if (KemUriToString(first, &s))
            {
                *text = KemStringGetCStr(&s);
                port = (uint16_t)first->port;
            }
            KemStringDestruct(&s);
        }
        KemVector_KemUriDestruct(&uris);
        return port;
    }

    // A camera that delivers exactly the file's format and size, so the capturer chooses it.
    bool Camera(const std::string& path)
    {
        KemTime interval = 0;
        int32_t w = 0, h = 0;
        KemMediaFormat f;
        if (cameraBuilt_ || !KemFileCapturerGetFileInfo(path.c_str(), &interval, &h, &w, &f))
            return false;
        const uint32_t code = KemMediaFormatGetValue(&f);
        PlatformV4l2MemoryDescription d;
        d.card = "File camera";
        d.busInfo = "file-1";
        PlatformV4l2MemoryFormat pf;
        pf.pixelformat = code == KemMediaFormatCode("NV12") ? V4L2_PIX_FMT_NV12 : V4L2_PIX_FMT_YUYV;
        PlatformV4l2MemorySize size;
        size.width = (uint32_t)w;
        size.height = (uint32_t)h;
        size.intervals.push_back({1, 30});
        pf.sizes.push_back(size);
        d.formats.push_back(pf);
        PlatformV4l2MemoryAdd(d);
        if (!KemVideoCapturerConstruct(&camera_, "File camera", "file-1", "vivid", KemAllocatorGetDefault()))
            return false;
        cameraBuilt_ = true;
        return KemAppCapturerSetCamera(&capturer_, &camera_, nullptr, 0, false);
    }

    KemH264SvcEncoderPlugIn* Encoder()
    {
        KemMutexGuard g(&capturer_.stateLock);
        return capturer_.cameraContext ? capturer_.cameraContext->adaptation.encoder : nullptr;
    }

    bool StartCamera()
    {
        if (!KemAppCapturerStartCamera(&capturer_))
            return false;
        for (int i = 0; i < 3000 && !Encoder(); ++i)
            KemThreadSleep(10 * KEM_TIME_NS_PER_MS);
        return Encoder() != nullptr;
    }

    struct PlayState
    {
        KemAppCallNode* node;
        uint32_t count;
        std::chrono::steady_clock::time_point start;
    };
    static void OnFrame(KemFileCapturer*, const KemVideoFrame* frame, void* ud)
    {
        auto* s = static_cast<PlayState*>(ud);
        KemAppCallNode* n = s->node;
        // A camera's pace: the encoder and the sender's rate control see 30 frames a second.
        std::this_thread::sleep_until(s->start + std::chrono::microseconds(1000000LL * s->count / 30));
        KemVideoFrame copy;
        if (!n->capturer_.cameraContext || !KemVideoFrameConstructCopy(&copy, frame))
            return;
        // The file's frames carry no time: the camera's would run 30 a second.
        copy.time = KEM_TIME_NS_PER_S + (KemTime)s->count * KEM_TIME_NS_PER_S / 30;
        copy.wallClockTime = copy.time;
        KemAppCapturerProcessVideoSample(&n->camera_, &copy, n->capturer_.cameraContext);
        KemVideoFrameDestruct(&copy);
        ++s->count;
        // None waits long enough to be dropped: the encoder takes each in turn.
        if (KemH264SvcEncoderPlugIn* e = n->Encoder())
            KemH264SvcEncoderPlugInWaitUntilIdle(e);
    }

    uint32_t Play(const std::string& path)
    {
        KemFileCapturer file;
        if (!KemFileCapturerConstruct(&file, KemAllocatorGetDefault()))
            return 0;
        PlayState s{this, 0, std::chrono::steady_clock::now()};
        KemFileCapturerReadAll(&file, path.c_str(), &OnFrame, &s);
        KemFileCapturerDestruct(&file);
        return s.count;
    }

    bool Microphone()
    {
        if (!audio_ || micBuilt_)
            return false;
        if (!KemAudioCapturerConstruct(&mic_, "mic", "mic", "Null", nullptr, false, false, KemAllocatorGetDefault()))
            return false;
        micBuilt_ = true;
        return KemAppCapturerSetMicrophone(&capturer_, &mic_, false) && KemAppCapturerStartAudio(&capturer_);
    }

    KemLocalSource* Source(const std::string& medium)
    {
        KemMutexGuard g(&capturer_.stateLock);
        if (medium == "video")
            return capturer_.cameraContext ? capturer_.cameraContext->source : nullptr;
        if (medium == "audio")
            return capturer_.microphoneContext ? capturer_.microphoneContext->source : nullptr;
        return nullptr;
    }

    SrtpFactory factory_{};
    bool srtpInitialized_ = false, factoryBuilt_ = false, loop_ = false, video_ = false, manager_ = false,
         file_ = false, audio_ = false, capturerBuilt_ = false, cameraBuilt_ = false, micBuilt_ = false;
    KemAppParticipantHandle participant_ = nullptr;
    KemAppCapturer capturer_;
    KemVideoCapturer camera_{};
    KemAudioCapturer mic_{};
    std::string uri_;
};
