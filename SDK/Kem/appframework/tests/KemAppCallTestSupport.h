// What the call tests between two application participants in one process share: a
// participant on loopback UDP (testing/KemAppParticipantTesting.h), and the far end's source
// asked for as a renderer would.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ClientConference/KemRemoteParticipant.h"
#include "H264/rtp/tests/KemH264RtpPcap.h"
#include "Os/testing/KemTestCommands.h"
#include "Os/testing/KemTestWait.h"
#include "Rtp/KemRtpHeader.h"
#include "appframework/KemAppParticipant.h"
#include "appframework/testing/KemAppParticipantTesting.h"

namespace kem_app_call_test
{
// The caller calls the callee at its listener; true once both are in the call.
inline bool JoinCall(KemAppParticipantHandle* caller, KemAppParticipantHandle* callee)
{
    KemVector_KemUri uris;
    KemVector_KemUriConstructDefault(&uris, KemAllocatorGetDefault());
    const bool listed =
        KemScipSignalingStackGetListenerAddresses(&(*callee)->stack, &uris) && KemVector_KemUriSize(&uris) == 1;
    const bool joined = listed && KemAppParticipantJoin(caller, KemVector_KemUriAt(&uris, 0));
    KemVector_KemUriDestruct(&uris);
    return joined && KemTestWaitUntil([&] {
               return KemLocalParticipantGetState(&(*caller)->localParticipant) == KemLocalParticipantConnected &&
                      KemLocalParticipantGetState(&(*callee)->localParticipant) == KemLocalParticipantConnected;
           });
}

// Asks for the call peer's first source of the media type; false while the call shows none. In a
// conference the local participant's own entry is not a peer.
inline bool RequestPeerSource(KemLocalParticipant* lp, uint32_t mediaType)
{
    KemVector_KemVoidPtr peers;
    KemVector_KemVoidPtrConstructDefault(&peers, KemAllocatorGetDefault());
    KemLocalParticipantGetRemoteParticipants(lp, &peers);
    bool requested = false;
    for (uint32_t i = 0; i < KemVector_KemVoidPtrSize(&peers); ++i)
    {
        auto* p = static_cast<KemRemoteParticipant*>(*KemVector_KemVoidPtrAt(&peers, i));
        if (p->isLocal)
        {
            KemRemoteParticipantRelease(p);
            continue;
        }
        // A copy of the list (one reference each), taken under the lock it changes under.
        KemVector_KemVoidPtr sources;
        KemVector_KemVoidPtrConstructDefault(&sources, KemAllocatorGetDefault());
        KemLocalParticipantGetRemoteSources(lp, p, &sources);
        for (uint32_t j = 0; j < KemVector_KemVoidPtrSize(&sources); ++j)
        {
            auto* src = static_cast<KemRemoteSource*>(*KemVector_KemVoidPtrAt(&sources, j));
            if (!requested && (uint32_t)src->source.type == mediaType)
                requested = KemLocalParticipantRequestRemoteSource(lp, src, nullptr);
            KemRemoteSourceRelease(src);
        }
        KemVector_KemVoidPtrDestruct(&sources);
        KemRemoteParticipantRelease(p);
    }
    KemVector_KemVoidPtrDestruct(&peers);
    return requested;
}

// The RTP packets a participant's receive tap saw, by payload type, rebuilt around their
// payloads (install with lp->rtpTap = &ReceivedRtp::Tap, lp->rtpTapContext = &received).
struct ReceivedRtp
{
    std::mutex lock;
    std::map<uint32_t, std::vector<kemrtp::Bytes>> packets;
    std::map<uint32_t, uint32_t> pictures; // packets with the marker bit: pictures completed

    static void Tap(void* context, const KemRtpHeader* h, const uint8_t* payload, uint32_t length)
    {
        ReceivedRtp* r = static_cast<ReceivedRtp*>(context);
        kemrtp::Bytes p = kemrtp::RtpPacket(h->sequenceNumber, h->timestamp, h->marker,
                                            kemrtp::Bytes(payload, payload + length), (uint8_t)h->payloadType, h->ssrc);
        std::lock_guard<std::mutex> g(r->lock);
        r->packets[h->payloadType].push_back(std::move(p));
        r->pictures[h->payloadType] += h->marker ? 1 : 0;
    }
    uint32_t Pictures(uint32_t pt)
    {
        std::lock_guard<std::mutex> g(lock);
        return pictures[pt];
    }
    size_t Count(uint32_t pt)
    {
        std::lock_guard<std::mutex> g(lock);
        auto it = packets.find(pt);
        return it == packets.end() ? 0 : it->second.size();
    }
    std::vector<kemrtp::Bytes> Of(uint32_t pt)
    {
        std::lock_guard<std::mutex> g(lock);
        return packets[pt];
    }
};

// PSNR of two pictures of n bytes (99 when equal).
inline double Psnr(const uint8_t* a, const uint8_t* b, size_t n)
{
    double sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum += (double)(a[i] - b[i]) * (a[i] - b[i]);
    return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * n / sum);
}

// The 4:2:0 pictures of a YUV4MPEG2 file, each w*h*3/2 bytes; false when unreadable.
inline bool ReadY4m(const std::string& path, uint32_t* w, uint32_t* h, std::vector<std::vector<uint8_t>>* pictures)
{
    const std::vector<uint8_t> y4m = ReadFileBytes(path);
    const std::string head(y4m.begin(), std::find(y4m.begin(), y4m.end(), '\n'));
    *w = *h = 0;
    if (sscanf(head.c_str(), "YUV4MPEG2 W%u H%u", w, h) != 2 || *w == 0 || *h == 0)
        return false;
    const size_t bytes = (size_t)*w * *h * 3 / 2;
    pictures->clear();
    // Each picture follows its own "FRAME..." line.
    for (size_t at = head.size() + 1; at < y4m.size();)
    {
        const size_t eol = std::find(y4m.begin() + at, y4m.end(), '\n') - y4m.begin();
        if (eol + 1 + bytes > y4m.size())
            break;
        pictures->emplace_back(y4m.begin() + eol + 1, y4m.begin() + eol + 1 + bytes);
        at = eol + 1 + bytes;
    }
    return true;
}

// How many sources of the media type the call peer lists now (0 outside a call).
inline uint32_t PeerSourceCount(KemLocalParticipant* lp, uint32_t mediaType)
{
    KemVector_KemVoidPtr peers;
    KemVector_KemVoidPtrConstructDefault(&peers, KemAllocatorGetDefault());
    KemLocalParticipantGetRemoteParticipants(lp, &peers);
    uint32_t count = 0;
    for (uint32_t i = 0; i < KemVector_KemVoidPtrSize(&peers); ++i)
    {
        auto* p = static_cast<KemRemoteParticipant*>(*KemVector_KemVoidPtrAt(&peers, i));
        {
            // The peer's source list changes under the local participant's lock.
            KemMutexGuard g(&lp->lock);
            for (uint32_t j = 0; j < KemVector_KemVoidPtrSize(&p->sources); ++j)
                count += (uint32_t)static_cast<KemRemoteSource*>(*KemVector_KemVoidPtrAt(&p->sources, j))->source.type ==
                         mediaType;
        }
        KemRemoteParticipantRelease(p);
    }
    KemVector_KemVoidPtrDestruct(&peers);
    return count;
}
} // namespace kem_app_call_test
