// A call between two application participants in two processes: the test process receives,
// kem-participant-peer --app sends (its capturer, its camera fed from a frame file by the file
// capturer, its microphone the sound server's default source). The receiving participant taps
// the decrypted RTP of each medium; the call is driven over the peer's stdin.
//
//   LoopbackCall call;
//   call.Start(options);            // peer started (under options.peerPrefix), peer joins us
//   call.SendCamera(dir);           // testsrc2 640x480 through the peer's camera
//   call.SendSpeech(dir, feedSink); // espeak-ng speech played into the peer's microphone
//   call.Packets(pt);               // what arrived, decrypted, ordered by sequence number
//   call.WriteMedium(dir, "video", pt, rtpmap); // DIR/video.rtpdump and DIR/video.sdp
//
// The sound server is the test's (PULSE_SERVER is inherited by the peer).
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Capture/tests/KemCameraTesting.h"
#include "ClientConference/KemRemoteParticipant.h"
#include "H264/rtp/tests/KemH264RtpPcap.h"
#include "Os/testing/KemTestCommands.h"
#include "Os/testing/KemTestWait.h"
#include "Rtp/KemRtpHeader.h"
#include "Rtp/KemSrtp.h"
#include "Rtp/testing/KemRtpTestSupport.h"
#include "Video/KemVideoCommon.h"
#include "appframework/KemAppParticipant.h"
#include "appframework/call/KemClientUtils.h"
#include "tests/peers/KemPeerProcess.h"
#include "KemAppCallTestSupport.h"
#include "tests/peers/KemTestPath.h"

namespace kem_app_call_test
{
using kemrtp::Bytes;

struct LoopbackCallOptions
{
    std::string camera;       // "YUY2" or "NV12": testsrc2 at 640x480; empty: no camera
    uint32_t frames = 15;     // camera frames sent
    bool microphone = false;  // the peer's microphone starts with the call
    bool opus = true;         // both ends publish and code Opus
    bool pcmuOnly = false;    // the receiving end offers PCMU alone for audio
    bool srtp = true;         // both ends
    bool ice = false;         // both ends check their media connections with ICE
    bool dscp = false;        // both ends mark their media and signalling with dscpValues
    KemAppDscpValues dscpValues{-1, -1, -1, -1, -1, -1, -1};
    std::string address = "127.0.0.1";    // both ends bind signalling and media here
    std::vector<std::string> peerPrefix;  // the peer runs under this command (e.g. nsenter ...)
};

inline uint16_t RtpSequence(const Bytes& p)
{
    return (uint16_t)(p[2] << 8 | p[3]);
}

using kem_rtp_test::HaveTool;

class LoopbackCall
{
  public:
    LoopbackCall() = default;
    LoopbackCall(const LoopbackCall&) = delete;
    LoopbackCall& operator=(const LoopbackCall&) = delete;
    ~LoopbackCall() { Stop(); }

    // The receiving participant built, the peer started and joined to it: true once both are
    // in the call (and the peer's camera and microphone run as the options ask).
    bool Start(const LoopbackCallOptions& o)
    {
        options_ = o;
        (void)KemAppFrameworkGetLogCategory();
        if (!SrtpPlugInInitialize())
            return false;
        srtp_ = true;
        if (o.srtp && !SrtpFactoryConstruct(&factory_, KemAllocatorGetDefault()))
            return false;
        factory_built_ = o.srtp;
        if (!KemScipSignalingInitialize() || !(scip_ = true) || !KemTransportDefaultLoopInitialize() ||
            !(loop_ = true) || !KemVideoCommonInitialize())
            return false;
        video_ = true;
        if (BuildParticipant(&receiver_, "receiver", o) != 0)
            return false;
        receiver_->localParticipant.rtpTap = &ReceivedRtp::Tap;
        receiver_->localParticipant.rtpTapContext = &received_;
        if (o.pcmuOnly && !OfferPcmuAlone())
            return false;

        std::vector<std::string> args = o.peerPrefix;
        args.push_back(KEM_PARTICIPANT_PEER);
        std::vector<std::string> peerArgs = {"--app", "--user", "sender", "--address", o.address, "--srtp",
                                             o.srtp ? "1" : "0", "--opus", o.opus ? "1" : "0", "--ice",
                                             o.ice ? "1" : "0"};
        if (o.dscp)
        {
            const KemAppDscpValues& d = o.dscpValues;
            std::string list;
            for (int32_t v : {d.audio, d.video, d.application, d.message, d.text, d.unused, d.signaling})
                list += (list.empty() ? "" : ",") + std::to_string(v);
            peerArgs.insert(peerArgs.end(), {"--dscp", list});
        }
        const std::string program = args.front();
        args.erase(args.begin());
        args.insert(args.end(), peerArgs.begin(), peerArgs.end());
        if (!peer_.p.Start(program, args))
            return false;
        peerStarted_ = true;

        if (!o.camera.empty() && Peer("camera " + FrameFile()) != "1")
            return false;
        std::string uri = ReceiverUri();
        if (uri.empty() || Peer("join " + uri) != "1" ||
            !KemTestWaitUntil([&] {
                return Peer("connected") == "1" &&
                       KemLocalParticipantGetState(&receiver_->localParticipant) == KemLocalParticipantConnected;
            }))
            return false;
        if (!o.camera.empty() && Peer("start") != "1")
            return false;
        if (o.microphone && Peer("mic") != "1")
            return false;
        // The receiver asks for the peer's sources as its renderer would.
        KemLocalParticipant* lp = &receiver_->localParticipant;
        if (!o.camera.empty() && !KemTestWaitUntil([&] { return RequestPeerSource(lp, KemMediaTypeVideo); }))
            return false;
        if (o.microphone && !KemTestWaitUntil([&] { return RequestPeerSource(lp, KemMediaTypeAudio); }))
            return false;
        return true;
    }

    // The camera's frames through the peer's file camera: the number the peer handed to its
    // capturer, once what it sent for them has arrived (AllArrived). The camera sends once the
    // receiver's request has reached the peer: until then the frames go again.
    uint32_t SendCamera()
    {
        uint32_t handed = 0;
        // The peer answers a play once every frame went through its encoder: on a starved
        // machine that can take far longer than a quick command's 30 s.
        const int playSeconds = 60 + 4 * (int)options_.frames;
        KemTestWaitUntil(
            [&] {
                handed = (uint32_t)strtoul(Peer("play " + FrameFile(), playSeconds).c_str(), nullptr, 10);
                return strtoul(Peer("sent video").c_str(), nullptr, 10) > 0;
            },
            kKemTestWaitLimit, std::chrono::milliseconds(100));
        AllArrived("video", 96);
        return handed;
    }

    // Waits until the receiver has every packet of pt that the peer's source of the medium
    // counted as sent (read again until it holds still at what arrived), or until both counts
    // have held still for 3 s: the sender paces its packets, slowly while its bandwidth estimate
    // is low (its count leaves out what its rate shaper shed). The number missing, printed.
    unsigned long AllArrived(const std::string& medium, uint32_t pt)
    {
        unsigned long last = 0, sent = 0;
        size_t arrived = 0, lastArrived = 0;
        auto stillSince = std::chrono::steady_clock::now();
        KemTestWaitUntil(
            [&] {
                sent = strtoul(Peer("sent " + medium).c_str(), nullptr, 10);
                arrived = received_.Count(pt);
                const bool still = sent == last && arrived == lastArrived;
                if (!still)
                    stillSince = std::chrono::steady_clock::now();
                last = sent;
                lastArrived = arrived;
                return sent > 0 && still &&
                       (arrived >= sent || std::chrono::steady_clock::now() - stillSince >= std::chrono::seconds(3));
            },
            std::chrono::seconds(30), std::chrono::milliseconds(50));
        if (arrived < sent)
        {
            std::string others;
            {
                std::lock_guard<std::mutex> g(received_.lock);
                for (const auto& k : received_.packets)
                    others += " PT " + std::to_string(k.first) + ": " + std::to_string(k.second.size());
            }
            printf("%lu of %lu %s packets did not arrive as PT %u (arrived:%s)\n", sent - arrived, sent,
                   medium.c_str(), pt, others.c_str());
        }
        return arrived < sent ? sent - arrived : 0;
    }

    // Packets of one payload type in sequence order.
    std::vector<Bytes> Packets(uint32_t pt)
    {
        std::vector<Bytes> v;
        {
            std::lock_guard<std::mutex> g(received_.lock);
            v = received_.packets[pt];
        }
        std::stable_sort(v.begin(), v.end(),
                         [](const Bytes& a, const Bytes& b) { return (int16_t)(RtpSequence(a) - RtpSequence(b)) < 0; });
        return v;
    }
    size_t Count(uint32_t pt) { return received_.Count(pt); }

    // Writes the medium's packets of pt as DIR/NAME.rtpdump (rtptools' format) and an SDP that
    // describes them (DIR/NAME.sdp, port 5004 as the dump's).
    bool WriteMedium(const std::string& dir, const std::string& name, uint32_t pt, const std::string& rtpmap)
    {
        const std::vector<Bytes> packets = Packets(pt);
        std::ofstream sdp(dir + "/" + name + ".sdp");
        sdp << SdpText(name == "video" ? "video" : "audio", 5004, pt, rtpmap);
        std::ofstream dump(dir + "/" + name + ".rtpdump", std::ios::binary);
        dump << "#!rtpplay1.0 127.0.0.1/5004\n";
        Bytes head(16, 0); // start time, source address and port, padding: all zero
        head[8] = 127, head[11] = 1, head[12] = 5004 >> 8, head[13] = 5004 & 0xff;
        dump.write(reinterpret_cast<const char*>(head.data()), (std::streamsize)head.size());
        for (size_t i = 0; i < packets.size(); ++i)
        {
            const Bytes& p = packets[i];
            Bytes rec;
            kemrtp::Put16(&rec, (uint32_t)p.size() + 8);
            kemrtp::Put16(&rec, (uint32_t)p.size());
            kemrtp::Put32(&rec, (uint32_t)i); // offset in ms: arrival order is what counts here
            rec.insert(rec.end(), p.begin(), p.end());
            dump.write(reinterpret_cast<const char*>(rec.data()), (std::streamsize)rec.size());
        }
        return sdp.good() && dump.good() && !packets.empty();
    }

    static std::string SdpText(const std::string& media, uint16_t port, uint32_t pt, const std::string& rtpmap)
    {
        return "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=call\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=" + media + " " +
               std::to_string(port) + " RTP/AVP " + std::to_string(pt) + "\r\na=rtpmap:" + std::to_string(pt) + " " +
               rtpmap + "\r\n" + (media == "video" ? "a=fmtp:" + std::to_string(pt) + " packetization-mode=1\r\n" : "");
    }

    // A command to the peer and its result ("" when the peer ended).
    std::string Peer(const std::string& command, int seconds = 30)
    {
        return peerStarted_ ? peer_.Run(command, seconds) : "";
    }
    KemAppParticipantHandle receiver() { return receiver_; }
    KemPeerProcess& peerProcess() { return peer_.p; }

    // The peer leaves and ends; the receiver is destroyed.
    void Stop()
    {
        if (peerStarted_)
        {
            Peer("leave");
            peer_.p.Command("quit");
            peer_.p.Stop();
            peerStarted_ = false;
        }
        KemAppParticipantDestruct(&receiver_);
        if (video_)
            KemVideoCommonUninitialize();
        if (loop_)
            KemTransportDefaultLoopUninitialize();
        if (scip_)
            KemScipSignalingUninitialize();
        video_ = loop_ = scip_ = false;
        if (factory_built_)
            SrtpFactoryDestruct(&factory_);
        factory_built_ = false;
        if (srtp_)
            SrtpPlugInUninitialize();
        srtp_ = false;
        frames_.reset();
    }

  private:
    uint32_t BuildParticipant(KemAppParticipantHandle* h, const char* user, const LoopbackCallOptions& o)
    {
        return BuildLoopbackParticipant(h, user, o.srtp ? &factory_ : nullptr, o.opus, nullptr, 0,
                                        o.dscp ? &o.dscpValues : nullptr, o.address.c_str(), o.ice);
    }

    // A far end configured to publish PCMU alone: with Opus off the sending end prefers RED
    // only where it is offered, so PCMU is then the one codec both ends can use.
    bool OfferPcmuAlone()
    {
        KemVector_KemMedia list;
        KemVector_KemMediaConstructDefault(&list, KemAllocatorGetDefault());
        KemMedia m;
        bool ok = KemMediaConstruct(&m, 0, "PCMU", KemAllocatorGetDefault()) != nullptr;
        if (ok)
        {
            m.clockRate = 8000;
            m.channels = 1;
            ok = KemVector_KemMediaPushBack(&list, &m);
            KemMediaDestruct(&m);
        }
        const uint32_t type = KemMediaTypeAudio;
        ok = ok && KemLocalParticipantSetMediaCodecs(&receiver_->localParticipant, &type, &list, 1);
        KemVector_KemMediaDestruct(&list);
        return ok;
    }

    std::string ReceiverUri()
    {
        KemVector_KemUri uris;
        KemVector_KemUriConstructDefault(&uris, KemAllocatorGetDefault());
        std::string text;
        if (KemScipSignalingStackGetListenerAddresses(&receiver_->stack, &uris) && KemVector_KemUriSize(&uris) == 1)
        {
            KemString s;
            KemStringConstructDefault(&s, KemAllocatorGetDefault());
            if (KemUriToString(KemVector_KemUriAt(&uris, 0), &s))
                text = KemStringGetCStr(&s);
            KemStringDestruct(&s);
        }
        KemVector_KemUriDestruct(&uris);
        return text;
    }

    // The camera's frame file (the file capturer's records), made once per call.
    std::string FrameFile()
    {
        if (frames_)
            return *frames_ / "camera.frames";
        frames_.reset(new kem_camera_test::TempDir);
        const Bytes raw = kem_camera_test::Testsrc2(*frames_, 640, 480, (int)options_.frames,
                                                    options_.camera == "NV12" ? "nv12" : "yuyv422");
        const size_t frameBytes = options_.camera == "NV12" ? 640 * 480 * 3 / 2 : 640 * 480 * 2;
        const std::string line = "version=1,format=" + options_.camera +
                                 ",width=640,height=480,rate=30,size=" + std::to_string(frameBytes) + "\n";
        Bytes file;
        for (size_t at = 0; at + frameBytes <= raw.size(); at += frameBytes)
        {
            file.insert(file.end(), line.begin(), line.end());
            file.insert(file.end(), raw.begin() + (long)at, raw.begin() + (long)(at + frameBytes));
        }
        WriteFileBytes(*frames_ / "camera.frames", file);
        return *frames_ / "camera.frames";
    }

    LoopbackCallOptions options_;
    SrtpFactory factory_{};
    bool srtp_ = false, factory_built_ = false, scip_ = false, loop_ = false, video_ = false, peerStarted_ = false;
    ReceivedRtp received_; // outlives the receiver, whose threads tap into it
    KemAppParticipantHandle receiver_ = nullptr;
    KemPeerCommandRunner peer_;
    std::unique_ptr<kem_camera_test::TempDir> frames_;
};
} // namespace kem_app_call_test
