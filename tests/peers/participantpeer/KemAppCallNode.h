// Test support: the sending end of an application call as kem-participant-peer --app runs it:
// a KemAppParticipant with a KemAppCapturer, whose camera is an in-memory V4L2 device fed by
// the file capturer (KemFileCapturer) and whose microphone is the default source of the sound
// server the environment names (PULSE_SERVER). Header-only; no test framework.
//
// Besides its UDP listener it listens for SCIP over TCP and, given a certificate and key
// (--tls), over TLS, so that a client whose signalling runs over a stream transport can call
// it. Whatever the call, once it is up the node asks for the first video and audio source of
// every other participant (in a conference: each member the roster lists but itself, as they
// come) and for each of their shares, as a renderer would, and counts the frames its decoders
// deliver (the last share picture kept for a dump; the frame stamps of the camera pictures
// read, see "stamps"). It shares a window of its own display too. A source the far end
// announces is asked for at once (a camera started again is a new source: its frames reach the
// decoder only once asked for), as is one that took the place of the first.
//
// Its own URIs are those of all its listeners (UDP, TCP, TLS), so that it finds itself in a
// conference's roster whichever transport it joined over.
//
// Commands (Run) and their results:
//   uri [UDP|TCP|TLS]   the participant's SCIP listener URI of that transport (UDP: the first)
//   join URI            KemAppParticipantJoin: 1/0
//   connected           1 once the call is up, else 0
//   camera PATH         selects a camera that delivers the frame file's format and size: 1/0
//   start               starts the camera; 1 once its encoder exists, else 0
//   play PATH           hands every frame of the file to the capturer, 30 a second, each once
//                       the encoder is done with the one before: the count
//   loop PATH|stop      plays the file over and over on a thread of its own until "loop stop",
//                       the leave or the end: 1/0; "loop stop" answers the frames handed
//   received video|audio|application  frames decoded from the far end's sources so far
//   stamps              the frame stamps read from the decoded camera pictures: "COUNT MIN MAX"
//                       of the distinct numbers ("0" without any); a stamp is a row of 12
//                       blocks of 16 x 16 pixels at the left edge halfway down a 640 x 360
//                       picture (white: the bit set), scaled with the picture
//                       (application: every share the far end sends, each asked for once)
//   shares              the far end's application (share) sources listed now
//   dump PATH           the last decoded share picture as tight I420 into PATH: "WxH", or "-"
//   share WINDOW        shares the X window (id, decimal) of the display --display names: 1/0
//   unshare             ends that share: 1
//   mic                 selects the sound server's default source and starts the audio: 1/0
//   handed N            when the frame numbered N of the played file was handed to the camera's
//                       encoder, the last 64 times: monotonic ns (CLOCK_MONOTONIC), oldest
//                       first, or "-"
//   heard               what the far end's decoded audio of the last second holds: "HZ DBFS",
//                       the strongest frequency (50..4000 Hz, in 5 Hz steps) and the level
//                       (RMS, dB full scale), of the first channel; "-" before a second of it
//   sent video|audio    RTP packets the source sent so far
//   feedback video|audio  what the source's receivers asked of it and reported:
//                       "FIRS NACKS RETRANSMITTED LOST RTT DROPPED" (intra requests that reached
//                       its encoder, sequence numbers NACKed, packets sent again, the cumulative
//                       loss and round-trip time in ms of the last receiver report, "-" before
//                       one, and the packets the source numbered but shed before sending them:
//                       the far end counts those as lost)
//   media video|audio   the source's encoder codec "NAME/PT/RATE", or "-"
//   stats               the statistics window's send rows: "ROW;ROW..." with cells joined by '|'
//   leave               KemAppParticipantLeave: 1/0
//   asked video|audio   sources of that kind asked for since the node started (each new camera
//                       of the far end, e.g. one started again after a mute, is one more)
//   sentbytes video|audio  what the source sent so far, read at once: "OCTETS PACKETS", the RTP
//                       bytes (header, extensions and payload; no IP or UDP) and the packets
//   hear N              asks the conference for the audio of its N loudest speakers (0: none),
//                       as a client's conference mode does: 1/0
//   dtmf                the keypad digits heard so far in the far end's decoded audio, in the
//                       order heard (each audio source listened to on its own,
//                       KemDtmfDetector.h), or "-" before any
//   restart             stops the camera and starts it again, as a mute and unmute do (its
//                       source goes and a new one comes): 1 once the new encoder exists, else 0
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <deque>
#include <map>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AudioDevice/KemAudioCapturer.h"
#include "AudioDevice/KemCoreAudio.h"
#include "Audio/KemMediaFrame.h"
#include "Capture/KemFileCapturer.h"
#include "Capture/KemVideoCapturer.h"
#include "Capture/KemVideoCapturerManager.h"
#include "Cs/transport/KemCsTlsTransport.h"
#include "H264PlugIn/KemH264SvcEncoderPlugIn.h"
#include "Video/KemVideoCommon.h"
#include "Rtp/KemSrtp.h"
#include "appframework/KemAppCapturer.h"
#include "appframework/KemAppParticipant.h"
#include "appframework/call/KemClientUtils.h"
#include "appframework/tests/KemAppCallTestSupport.h"
#include "audio/PlatformAudio.h"
#include "v4l2/PlatformV4l2Memory.h"
#include "x11/PlatformX11.h"
#include "Audio/KemMediaFrame.h"
#include "tests/peers/participantpeer/KemDtmfDetector.h"

struct KemAppCallNodeOptions
{
    std::string user = "peer";
    std::string name;                   // the display name the conference shows ("": user)
    std::string address = "127.0.0.1"; // signalling and media bind here
    bool srtp = true;
    bool opus = true;
    bool dscp = false;
    KemAppDscpValues dscpValues{-1, -1, -1, -1, -1, -1, -1}; // -1: the default
    std::string tlsCertificate, tlsKey; // PEM file paths: a TLS listener too (empty: none)
    bool ice = false;                   // media connections checked with ICE (host candidates)
    std::string display;                // the X display a window share reads ("": $DISPLAY)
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
        if (!o.display.empty())
            PlatformX11SetDisplayName(o.display.c_str());

        const uint32_t code = o.name.empty() ? kem_app_call_test::BuildLoopbackParticipant(
                                                   &participant_, o.user.c_str(), o.srtp ? &factory_ : nullptr, o.opus,
                                                   this, 0, o.dscp ? &o.dscpValues : nullptr, o.address.c_str(), o.ice)
                                             : BuildNamed(o);
        if (code != 0 || !AddStreamListeners(o) || !TakeListenerUris() ||
            !KemAppCapturerConstruct(&capturer_, KemAllocatorGetDefault()))
            return 0;
        capturerBuilt_ = true;
        if (!KemAppCapturerAttachParticipant(&capturer_, &participant_))
            return 0;
        {
            KemLocalParticipant* lp = &participant_->localParticipant;
            KemMutexGuard g(&lp->lock);
            lp->callbacks.mediaReceived = &OnMediaReceived;
            // No renderer is attached here: the announcements wake the watcher.
            lp->callbacks.remoteSourceAdded = &OnSourceAnnounced;
            lp->callbacks.remoteSourceChanged = &OnSourceAnnounced;
        }
        watching_ = true;
        watcher_ = std::thread([this] { Watch(); });
        return ListenerUri("UDP", &uri_);
    }

    void Stop()
    {
        StopLoop();
        {
            std::lock_guard<std::mutex> g(wakeLock_);
            watching_ = false;
        }
        wake_.notify_all();
        if (watcher_.joinable())
            watcher_.join();
        if (capturerBuilt_)
        {
            KemAppCapturerStopWindowShare(&capturer_);
            KemAppCapturerStopCamera(&capturer_);
            KemAppCapturerStopMicrophone(&capturer_, false);
            KemAppParticipantLeave(&participant_);
            KemAppCapturerAttachParticipant(&capturer_, nullptr);
            KemAppCapturerDestruct(&capturer_);
            capturerBuilt_ = false;
        }
        KemAppParticipantDestruct(&participant_);
        if (tlsBuilt_)
        {
            KemCsTlsTransportDestruct(&tls_);
            KemCsTlsTransportUninitialize();
        }
        tlsBuilt_ = false;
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
        {
            std::string text;
            return a.empty() ? uri_ : ListenerUri(a, &text) ? text : "-";
        }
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
        if (word == "feedback")
        {
            KemLocalSource* s = Source(a);
            KemLocalSourceStatistics st{};
            if (!s || !KemLocalSourceGetStatistics(s, &st))
                return "-";
            return std::to_string(st.sent.firsAccepted) + " " + std::to_string(st.sent.nacksReceived) + " " +
                   std::to_string(st.sent.packetsRetransmitted) + " " + std::to_string(st.sent.cumulativeLost) + " " +
                   (st.sent.roundTripTime == INT64_MAX ? std::string("-")
                                                       : std::to_string(st.sent.roundTripTime / KEM_TIME_NS_PER_MS)) +
                   " " + std::to_string(st.sent.packetsDropped);
        }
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
        if (word == "loop")
        {
            if (a == "stop")
                return std::to_string(StopLoop());
            if (looping_.load())
                return "0";
            looping_ = true;
            loopCount_ = 0;
            player_ = std::thread([this, a] {
                while (looping_.load() && Play(a) > 0)
                {
                }
            });
            return "1";
        }
        if (word == "asked")
            return std::to_string(a == "audio" ? askedAudio_.load() : askedVideo_.load());
        if (word == "received")
            return std::to_string(a == "audio"         ? receivedAudio_.load()
                                  : a == "application" ? receivedShare_.load()
                                                       : receivedVideo_.load());
        if (word == "shares")
            return std::to_string(ShareSources(false));
        if (word == "heard")
            return Heard();
        if (word == "handed")
        {
            const uint32_t n = (uint32_t)strtoul(a.c_str(), nullptr, 10);
            std::lock_guard<std::mutex> g(handedLock_);
            auto found = handed_.find(n);
            if (found == handed_.end())
                return "-";
            std::string out;
            for (int64_t t : found->second)
                out += (out.empty() ? "" : " ") + std::to_string(t);
            return out;
        }
        if (word == "stamps")
        {
            std::lock_guard<std::mutex> g(pictureLock_);
            return stamps_.empty() ? "0"
                                   : std::to_string(stamps_.size()) + " " + std::to_string(*stamps_.begin()) + " " +
                                         std::to_string(*stamps_.rbegin());
        }
        if (word == "dump")
            return Dump(a);
        if (word == "share")
            return KemAppCapturerStartWindowShare(&capturer_, (uint32_t)strtoul(a.c_str(), nullptr, 10), "Peer window")
                       ? "1"
                       : "0";
        if (word == "unshare")
        {
            KemAppCapturerStopWindowShare(&capturer_);
            return "1";
        }
        if (word == "hear")
            return KemLocalParticipantSetConferenceMode(&participant_->localParticipant,
                                                        (uint32_t)strtoul(a.c_str(), nullptr, 10))
                       ? "1"
                       : "0";
        if (word == "dtmf")
        {
            std::lock_guard<std::mutex> g(dtmfLock_);
            return dtmfHeard_.empty() ? "-" : dtmfHeard_;
        }
        if (word == "leave")
        {
            StopLoop();
            return KemAppParticipantLeave(&participant_) ? "1" : "0";
        }
        if (word == "sentbytes")
        {
            KemLocalSource* s = Source(a);
            KemLocalSourceStatistics st{};
            if (!s || !KemLocalSourceGetStatistics(s, &st))
                return "0 0";
            return std::to_string(st.sent.octetsSent) + " " + std::to_string(st.sent.packetsSent);
        }
        if (word == "restart")
        {
            // As a mute and unmute of the camera: its source goes and comes again (a new one).
            KemAppCapturerStopCamera(&capturer_);
            return StartCamera() ? "1" : "0";
        }
        return "error";
    }

  private:
    // BuildLoopbackParticipant's participant with a display name of its own (one with blanks
    // cannot be the URI's user part).
    uint32_t BuildNamed(const KemAppCallNodeOptions& o)
    {
        KemTransport* udp = KemAppGetDefaultUdpTransport();
        const std::string uri = "scip:" + o.user + "@" + o.address + ";transport=UDP";
        const std::string bind = o.address + ":0";
        KemAppListenAddress listen = {uri.c_str(), bind.c_str()};
        KemVector_KemTransportAddress media;
        KemVector_KemTransportAddressConstructDefault(&media, KemAllocatorGetDefault());
        KemTransportAddress a;
        KemTransportAddressConstructFromString(&a, udp, bind.c_str(), (uint32_t)bind.size());
        KemVector_KemTransportAddressPushBack(&media, &a);
        KemTransportAddressDestruct(&a);
        const uint32_t code = KemAppParticipantConstructEx(
            &participant_, o.name.c_str(), udp, &listen, 1, &media, o.ice ? 1 : 0, nullptr, 0, o.dscp,
            o.dscp ? &o.dscpValues : nullptr, o.srtp ? SrtpFactoryGetBase(&factory_) : nullptr, o.opus, this);
        KemVector_KemTransportAddressDestruct(&media);
        return code;
    }

    // The URI as text and the port (0 when there is none) of the first listener whose URI
    // names the transport (UDP: the first listener, which the constructor made).
    uint16_t ListenerUri(const std::string& transport, std::string* text)
    {
        KemVector_KemUri uris;
        KemVector_KemUriConstructDefault(&uris, KemAllocatorGetDefault());
        uint16_t port = 0;
        if (KemScipSignalingStackGetListenerAddresses(&participant_->stack, &uris))
            for (uint32_t i = 0; port == 0 && i < KemVector_KemUriSize(&uris); ++i)
            {
                const KemUri* u = KemVector_KemUriAt(&uris, i);
                KemString s;
                KemStringConstructDefault(&s, KemAllocatorGetDefault());
                if (KemUriToString(u, &s))
                {
                    const std::string t = KemStringGetCStr(&s);
                    if ((transport == "UDP" && i == 0) || t.find(";transport=" + transport) != std::string::npos)
                    {
                        *text = t;
                        port = (uint16_t)u->port;
                    }
                }
                KemStringDestruct(&s);
            }
        KemVector_KemUriDestruct(&uris);
        return port;
    }

    // Listeners are added while the stack is stopped: the constructor started it with the UDP
    // one, so it stops, takes the TCP (and TLS) listeners and starts again.
    bool AddStreamListeners(const KemAppCallNodeOptions& o)
    {
        KemTransport* tcp = KemAppGetDefaultTcpTransport();
        if (!tcp)
            return false;
        KemScipSignalingStackStop(&participant_->stack);
        bool ok = AddListener(o, tcp, "TCP", nullptr, nullptr);
        if (ok && !o.tlsCertificate.empty())
        {
            ok = KemCsTlsTransportInitialize();
            tlsBuilt_ = ok && KemCsTlsTransportConstruct(&tls_, "TLS", tcp, nullptr, KemAllocatorGetDefault()) != nullptr;
            if (ok && !tlsBuilt_)
                KemCsTlsTransportUninitialize();
            ok = tlsBuilt_;
            if (ok && !KemTransportManagerGetTransport(KemTransportManagerGetDefault(), "TLS"))
                KemTransportManagerRegisterTransport(KemTransportManagerGetDefault(),
                                                     KemCsTlsTransportGetTransport(&tls_));
            ok = ok && AddListener(o, KemCsTlsTransportGetTransport(&tls_), "TLS", &o.tlsCertificate, &o.tlsKey);
        }
        return KemScipSignalingStackStart(&participant_->stack) && ok;
    }
    bool AddListener(const KemAppCallNodeOptions& o, KemTransport* transport, const char* name,
                     const std::string* cert, const std::string* key)
    {
        const std::string uriText = "scip:" + o.user + "@" + o.address + ";transport=" + name;
        const std::string bind = o.address + ":0";
        KemUri uri;
        if (!KemUriConstructCStr(&uri, uriText.c_str(), KemAllocatorGetDefault()))
            return false;
        KemTransportAddress local;
        bool ok = KemTransportAddressConstructFromString(&local, transport, bind.c_str(), (uint32_t)bind.size());
        if (ok)
        {
            if (cert)
            {
                KemString c, k;
                KemStringConstructCStr(&c, cert->c_str(), KemAllocatorGetDefault());
                KemStringConstructCStr(&k, key->c_str(), KemAllocatorGetDefault());
                ok = KemCsTlsTransportAddressSetTlsInfo(&local, &c, &k, nullptr, nullptr, false, false);
                KemStringDestruct(&c);
                KemStringDestruct(&k);
            }
            ok = ok && KemScipSignalingStackAddListener(&participant_->stack, &uri, &local);
            KemTransportAddressDestruct(&local);
        }
        KemUriDestruct(&uri);
        return ok;
    }
    // The participant's own URIs are every listener's: the local participant took the UDP one
    // alone when it was built (before the stream listeners existed), and a conference's roster
    // names a member by the URI it called from, the TCP or TLS one when it joined over those.
    bool TakeListenerUris()
    {
        KemLocalParticipant* lp = &participant_->localParticipant;
        KemVector_KemUri uris;
        KemVector_KemUriConstructDefault(&uris, KemAllocatorGetDefault());
        bool ok = KemScipSignalingStackGetListenerAddresses(&participant_->stack, &uris) &&
                  KemVector_KemUriSize(&uris) > 0;
        if (ok)
        {
            // Before any call: nothing reads the list meanwhile.
            KemMutexGuard g(&lp->lock);
            ok = KemVector_KemUriAssign(&lp->localUris, &uris);
        }
        KemVector_KemUriDestruct(&uris);
        return ok;
    }

    // A source announced or changed (signalling thread): the watcher asks for it at once rather
    // than at its next round.
    static void OnSourceAnnounced(KemLocalParticipant*, KemRemoteParticipant*, KemRemoteSource*, void* ud)
    {
        auto* n = static_cast<KemAppCallNode*>(static_cast<KemAppParticipant*>(ud)->userData);
        if (!n)
            return;
        {
            std::lock_guard<std::mutex> g(n->wakeLock_);
            n->announced_ = true;
        }
        n->wake_.notify_all();
    }

    // Frames the far end's sources delivered, decoded, on the decoders' threads.
    static void OnMediaReceived(KemLocalParticipant*, KemRemoteSource* source, const KemMediaFrame* frame, void* ud)
    {
        auto* n = static_cast<KemAppCallNode*>(static_cast<KemAppParticipant*>(ud)->userData);
        if (!n || !source)
            return;
        if (source->source.type == KemMediaTypeAudio)
        {
            ++n->receivedAudio_;
            n->KeepSound(frame);
            n->ListenForDtmf(source->source.id, frame);
        }
        else if (source->source.type == KemMediaTypeVideo)
        {
            ++n->receivedVideo_;
            if (frame && frame->base.kind == KemMediaFrameKindVideo)
                n->ReadStamp(reinterpret_cast<const KemVideoFrame*>(frame));
        }
        else if (source->source.type == KemMediaTypeApplication && frame &&
                 frame->base.kind == KemMediaFrameKindVideo)
        {
            ++n->receivedShare_;
            n->KeepSharePicture(reinterpret_cast<const KemVideoFrame*>(frame));
        }
    }

    // Decoded audio of one far-end source through that source's own detector; the digits it
    // hears join the node's list in order.
    void ListenForDtmf(uint32_t sourceId, const KemMediaFrame* frame)
    {
        if (!frame || !KemMediaFrameIsPcm(frame))
            return;
        const KemAudioPcmBuffer* pcm = KemMediaFrameGetPcmBuffer(frame);
        const int16_t* samples = pcm ? KemAudioPcmBufferGetSamples(pcm) : nullptr;
        const uint32_t channels = pcm ? KemAudioPcmBufferGetChannels(pcm) : 0;
        if (!samples || channels == 0 || KemAudioPcmBufferGetBitsPerSample(pcm) != 16)
            return;
        std::lock_guard<std::mutex> g(dtmfLock_);
        dtmfHeard_ += dtmf_[sourceId].Feed(samples, KemAudioPcmBufferGetSampleCount(pcm) / channels, channels,
                                           KemAudioPcmBufferGetSamplingRate(pcm));
    }

    // The frame stamp of a decoded camera picture (its luma at the middle of each block, the
    // blocks scaled from 640 x 360 to the picture's size), kept among the numbers seen.
    void ReadStamp(const KemVideoFrame* frame)
    {
        const auto* image = static_cast<const KemYuv420Image*>(frame->base.data);
        const int32_t w = frame->width, h = frame->height < 0 ? -frame->height : frame->height;
        if (!image || w < 64 || h < 36)
            return;
        const KemImagePlane* luma = &image->planes[0];
        if (!luma->data || luma->width < w || luma->height < h)
            return;
        const int32_t pitch = KemImagePlaneGetPitch(luma);
        uint32_t number = 0;
        for (uint32_t bit = 0; bit < kStampBits; ++bit)
        {
            uint32_t total = 0, count = 0;
            for (int32_t dy = 5; dy < 11; ++dy)
                for (int32_t dx = 5; dx < 11; ++dx)
                {
                    const int32_t x = (int32_t)((bit * kStampBlock + dx) * w / 640);
                    const int32_t y = (int32_t)((kStampTop + dy) * h / 360);
                    if (x < w && y < h)
                    {
                        total += luma->data[(size_t)y * pitch + x];
                        ++count;
                    }
                }
            if (count && total / count > 128)
                number |= 1u << bit;
        }
        std::lock_guard<std::mutex> g(pictureLock_);
        stamps_.insert(number);
    }

    // The decoded share picture as tight I420 planes (the decoder's frames are "*420").
    void KeepSharePicture(const KemVideoFrame* frame)
    {
        const auto* image = static_cast<const KemYuv420Image*>(frame->base.data);
        if (!image || frame->width <= 0 || frame->height == 0)
            return;
        const int32_t w = frame->width, h = frame->height < 0 ? -frame->height : frame->height;
        std::vector<uint8_t> bytes;
        for (int p = 0; p < 3; ++p)
        {
            const KemImagePlane* plane = &image->planes[p];
            const int32_t pw = p ? (w + 1) / 2 : w, ph = p ? (h + 1) / 2 : h;
            if (!plane->data || plane->width < pw || plane->height < ph)
                return;
            const int32_t pitch = KemImagePlaneGetPitch(plane);
            for (int32_t y = 0; y < ph; ++y)
                bytes.insert(bytes.end(), plane->data + (size_t)y * pitch, plane->data + (size_t)y * pitch + pw);
        }
        std::lock_guard<std::mutex> g(pictureLock_);
        picture_.swap(bytes);
        pictureWidth_ = w;
        pictureHeight_ = h;
    }
    std::string Dump(const std::string& path)
    {
        std::lock_guard<std::mutex> g(pictureLock_);
        if (picture_.empty())
            return "-";
        FILE* f = fopen(path.c_str(), "wb");
        if (!f)
            return "-";
        const bool ok = fwrite(picture_.data(), 1, picture_.size(), f) == picture_.size();
        fclose(f);
        return ok ? std::to_string(pictureWidth_) + "x" + std::to_string(pictureHeight_) : "-";
    }

    // The far end's application sources; with request, each one not asked for yet is asked
    // for (a share that comes again is a new source). A source is known by its address and id:
    // those no longer listed are forgotten, so that a new share built where a removed one was
    // (the same conference id, as a member's next share gets) is asked for again.
    uint32_t ShareSources(bool request)
    {
        std::set<std::pair<const void*, uint32_t>> listed;
        KemLocalParticipant* lp = &participant_->localParticipant;
        KemVector_KemVoidPtr peers;
        KemVector_KemVoidPtrConstructDefault(&peers, KemAllocatorGetDefault());
        KemLocalParticipantGetRemoteParticipants(lp, &peers);
        uint32_t count = 0;
        for (uint32_t i = 0; i < KemVector_KemVoidPtrSize(&peers); ++i)
        {
            auto* p = static_cast<KemRemoteParticipant*>(*KemVector_KemVoidPtrAt(&peers, i));
            KemVector_KemVoidPtr sources;
            KemVector_KemVoidPtrConstructDefault(&sources, KemAllocatorGetDefault());
            KemLocalParticipantGetRemoteSources(lp, p, &sources);
            for (uint32_t j = 0; j < KemVector_KemVoidPtrSize(&sources); ++j)
            {
                auto* src = static_cast<KemRemoteSource*>(*KemVector_KemVoidPtrAt(&sources, j));
                KemMediaType type;
                uint32_t id;
                {
                    // A remote update rewrites the description under the participant's lock.
                    KemMutexGuard g(&lp->lock);
                    type = src->source.type;
                    id = src->source.id;
                }
                if (type == KemMediaTypeApplication)
                {
                    ++count;
                    const std::pair<const void*, uint32_t> key{src, id};
                    listed.insert(key);
                    if (request && requestedShares_.count(key) == 0 &&
                        KemLocalParticipantRequestRemoteSource(lp, src, nullptr))
                        requestedShares_.insert(key);
                }
                KemRemoteSourceRelease(src);
            }
            KemVector_KemVoidPtrDestruct(&sources);
            KemRemoteParticipantRelease(p);
        }
        KemVector_KemVoidPtrDestruct(&peers);
        if (request)
            Forget(&requestedShares_, listed);
        return count;
    }

    // Drops the keys of sources no longer listed (the watcher's own sets).
    static void Forget(std::set<std::pair<const void*, uint32_t>>* asked,
                       const std::set<std::pair<const void*, uint32_t>>& listed)
    {
        for (auto i = asked->begin(); i != asked->end();)
            i = listed.count(*i) ? std::next(i) : asked->erase(i);
    }

    // Asks, once each, for the first video and the first audio source of every other
    // participant (the far end of a call; in a conference each member but this one, as the
    // roster brings them), as a renderer would. The watcher's own. Sources no longer listed are
    // forgotten, as shares are (a camera started again may come back under its old id).
    void RequestMembersSources()
    {
        std::set<std::pair<const void*, uint32_t>> listed;
        KemLocalParticipant* lp = &participant_->localParticipant;
        KemVector_KemVoidPtr peers;
        KemVector_KemVoidPtrConstructDefault(&peers, KemAllocatorGetDefault());
        KemLocalParticipantGetRemoteParticipants(lp, &peers);
        for (uint32_t i = 0; i < KemVector_KemVoidPtrSize(&peers); ++i)
        {
            auto* p = static_cast<KemRemoteParticipant*>(*KemVector_KemVoidPtrAt(&peers, i));
            KemVector_KemVoidPtr sources;
            KemVector_KemVoidPtrConstructDefault(&sources, KemAllocatorGetDefault());
            if (!p->isLocal)
                KemLocalParticipantGetRemoteSources(lp, p, &sources);
            bool video = false, audio = false;
            for (uint32_t j = 0; j < KemVector_KemVoidPtrSize(&sources); ++j)
            {
                auto* src = static_cast<KemRemoteSource*>(*KemVector_KemVoidPtrAt(&sources, j));
                KemMediaType type;
                uint32_t id;
                {
                    KemMutexGuard g(&lp->lock);
                    type = src->source.type;
                    id = src->source.id;
                }
                listed.insert({src, id});
                bool& first = type == KemMediaTypeVideo ? video : audio;
                if ((type == KemMediaTypeVideo || type == KemMediaTypeAudio) && !first)
                {
                    first = true;
                    const std::pair<const void*, uint32_t> key{src, id};
                    if (requestedSources_.count(key) == 0 && KemLocalParticipantRequestRemoteSource(lp, src, nullptr))
                    {
                        requestedSources_.insert(key);
                        ++(type == KemMediaTypeVideo ? askedVideo_ : askedAudio_);
                    }
                }
                KemRemoteSourceRelease(src);
            }
            KemVector_KemVoidPtrDestruct(&sources);
            KemRemoteParticipantRelease(p);
        }
        KemVector_KemVoidPtrDestruct(&peers);
        Forget(&requestedSources_, listed);
    }

    // While a call is up, asks for the other participants' sources and shares, every 100 ms and
    // whenever the far end announces a source; a new call asks again.
    void Watch()
    {
        while (watching_.load())
        {
            {
                std::lock_guard<std::mutex> g(wakeLock_);
                announced_ = false;
            }
            KemLocalParticipant* lp = &participant_->localParticipant;
            if (KemLocalParticipantGetState(lp) != KemLocalParticipantConnected)
            {
                requestedShares_.clear();
                requestedSources_.clear();
            }
            else
            {
                RequestMembersSources();
                ShareSources(true);
            }
            std::unique_lock<std::mutex> g(wakeLock_);
            wake_.wait_for(g, std::chrono::milliseconds(100), [this] { return announced_ || !watching_.load(); });
        }
    }

    uint32_t StopLoop()
    {
        looping_ = false;
        if (player_.joinable())
            player_.join();
        return loopCount_.load();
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

    // The camera's encoder with a reference of the caller's (KemEncoderPlugInRelease), or null:
    // a camera stopped meanwhile (a restart) releases its encoder on the command thread, which
    // would free it under a caller still using it. Listed under the state lock, its release not
    // yet begun (the capturer's released hook takes the lock before the sender lets go).
    KemH264SvcEncoderPlugIn* HoldEncoder()
    {
        KemMutexGuard g(&capturer_.stateLock);
        KemH264SvcEncoderPlugIn* e = capturer_.cameraContext ? capturer_.cameraContext->adaptation.encoder : nullptr;
        if (e)
            KemEncoderPlugInAddReference(&e->base);
        return e;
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
        {
            std::lock_guard<std::mutex> g(n->handedLock_);
            std::deque<int64_t>& times = n->handed_[s->count];
            times.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count());
            if (times.size() > 64)
                times.pop_front();
        }
        KemAppCapturerProcessVideoSample(&n->camera_, &copy, n->capturer_.cameraContext);
        KemVideoFrameDestruct(&copy);
        ++s->count;
        ++n->loopCount_;
        // None waits long enough to be dropped: the encoder takes each in turn.
        if (KemH264SvcEncoderPlugIn* e = n->HoldEncoder())
        {
            KemH264SvcEncoderPlugInWaitUntilIdle(e);
            KemEncoderPlugInRelease(&e->base);
        }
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
        // The virtual device ("Same as system", id "0"): the sound server's default source. A
        // physical id names a source of the server, and there is none called "mic".
        if (!KemAudioCapturerConstruct(&mic_, "mic", "mic", "Null", nullptr, true, false, KemAllocatorGetDefault()))
            return false;
        micBuilt_ = true;
        return KemAppCapturerSetMicrophone(&capturer_, &mic_, false) && KemAppCapturerStartAudio(&capturer_);
    }

    // The first channel of a decoded audio frame, kept as the last second of sound.
    void KeepSound(const KemMediaFrame* frame)
    {
        const KemAudioPcmBuffer* pcm = frame ? KemMediaFrameGetPcmBuffer(frame) : nullptr;
        const int16_t* samples = pcm ? KemAudioPcmBufferGetSamples(pcm) : nullptr;
        if (!samples || KemAudioPcmBufferGetBitsPerSample(pcm) != 16)
            return;
        const uint32_t channels = std::max<uint32_t>(1, KemAudioPcmBufferGetChannels(pcm));
        const uint32_t rate = KemAudioPcmBufferGetSamplingRate(pcm);
        const uint32_t count = KemAudioPcmBufferGetSampleCount(pcm) / channels;
        std::lock_guard<std::mutex> g(soundLock_);
        if (rate != soundRate_)
        {
            sound_.clear();
            soundRate_ = rate;
        }
        for (uint32_t i = 0; i < count; ++i)
            sound_.push_back(samples[i * channels]);
        if (sound_.size() > rate)
            sound_.erase(sound_.begin(), sound_.end() - rate);
    }

    std::string Heard()
    {
        std::vector<int16_t> x;
        uint32_t rate;
        {
            std::lock_guard<std::mutex> g(soundLock_);
            x = sound_;
            rate = soundRate_;
        }
        if (rate == 0 || x.size() < rate)
            return "-";
        double energy = 0;
        for (int16_t v : x)
            energy += (double)v * v;
        const double n = (double)x.size();
        const double rms = std::sqrt(energy / n);
        // Goertzel's power at each candidate frequency; the strongest wins.
        int best = 0;
        double bestPower = -1;
        for (int hz = 50; hz <= 4000 && hz * 2 < (int)rate; hz += 5)
        {
            const double k = 2.0 * std::cos(2.0 * M_PI * hz / rate);
            double s1 = 0, s2 = 0;
            for (int16_t v : x)
            {
                const double s0 = v + k * s1 - s2;
                s2 = s1;
                s1 = s0;
            }
            const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
            if (power > bestPower)
            {
                bestPower = power;
                best = hz;
            }
        }
        char text[64];
        snprintf(text, sizeof(text), "%d %.1f", best, rms > 0 ? 20.0 * std::log10(rms / 32768.0) : -120.0);
        return text;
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
    KemCsTlsTransport tls_{};
    bool tlsBuilt_ = false;
    std::atomic<bool> watching_{false}, looping_{false};
    std::thread watcher_, player_;
    std::atomic<uint32_t> receivedVideo_{0}, receivedAudio_{0}, loopCount_{0}, receivedShare_{0};
    std::atomic<uint32_t> askedVideo_{0}, askedAudio_{0};
    std::mutex wakeLock_;
    std::condition_variable wake_;
    bool announced_ = false; // under wakeLock_
    std::set<std::pair<const void*, uint32_t>> requestedShares_, requestedSources_; // the watcher's own
    std::mutex pictureLock_;
    std::vector<uint8_t> picture_;
    int32_t pictureWidth_ = 0, pictureHeight_ = 0;
    std::set<uint32_t> stamps_; // under pictureLock_
    std::mutex handedLock_;
    std::map<uint32_t, std::deque<int64_t>> handed_; // frame number: when it was handed, under handedLock_
    std::mutex soundLock_;
    std::vector<int16_t> sound_; // the far end's last second of decoded sound, under soundLock_
    uint32_t soundRate_ = 0;
    std::mutex dtmfLock_;
    std::map<uint32_t, KemDtmfDetector> dtmf_; // by far-end source id, under dtmfLock_
    std::string dtmfHeard_;                    // under dtmfLock_
    static constexpr uint32_t kStampBits = 12, kStampBlock = 16, kStampTop = (360 - 16) / 2;
};
