// Test support of the audio plug-in tests: a decoder observer that records frames and counts,
// an encoder send override that records payloads, RTP packet maps, loopback UDP sockets with an
// RTP reader, and a runner for ffmpeg.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Audio/KemMediaFrame.h"
#include "AudioPlugIn/KemAudioPlugIn.h"
#include "Os/KemAllocator.h"
#include "Os/testing/KemTestFiles.h"
#include "Rtp/testing/KemRtpTestSupport.h"

namespace kem_audio_plugin_test
{

inline KemAllocator* Alloc()
{
    return KemAllocatorGetDefault();
}

// One decoded buffer as the observer callback saw it. The samples are copied out, so they stay
// readable after the callback has returned, whatever then becomes of the decoder's own buffer.
struct DecodedFrame
{
    std::vector<int16_t> samples;
    uint32_t rate;
    uint32_t channels;
    KemTime mediaTime;
};

// What a decoder handed over.
struct Recorder
{
    std::vector<DecodedFrame> frames;
    uint32_t missing = 0;
    uint32_t concealed = 0;
    // The lambdas capture nothing, so they convert to plain function pointers, and "this" travels
    // as the context that they cast back. Tests copy this struct into a decoder, so the recorder
    // must stay at its address and outlive the packets it observes. A copied Recorder would still
    // report into the original.
    KemAudioPlugInObserver observer{[](void* c, const KemAudioPcmBuffer* pcm, KemTime mediaTime, KemTime)
                                    {
                                        const int16_t* s = KemAudioPcmBufferGetSamples(pcm);
                                        const uint32_t n = KemAudioPcmBufferGetSampleCount(pcm);
                                        static_cast<Recorder*>(c)->frames.push_back({std::vector<int16_t>(s, s + n),
                                                                                     pcm->samplingRate, pcm->channels,
                                                                                     mediaTime});
                                    },
                                    [](void* c, uint32_t n) { static_cast<Recorder*>(c)->missing += n; },
                                    [](void* c, uint32_t n) { static_cast<Recorder*>(c)->concealed += n; }, this};
    // Joins the frames in the order they were delivered, so output can be compared with a
    // reference however it was split into frames.
    std::vector<int16_t> AllSamples() const
    {
        std::vector<int16_t> all;
        for (const auto& f : frames)
            all.insert(all.end(), f.samples.begin(), f.samples.end());
        return all;
    }
};

// Payloads an encoder sent, with their timestamp increments.
struct SentPayload
{
    std::vector<uint8_t> bytes;
    uint32_t increment;
    uint8_t marker;
};

// One list for the whole process, whichever encoder is sending. Clear it before a run whose
// payloads are counted, or those of an earlier encoder are counted too. It has no lock, so only
// one thread may send or read at a time.
inline std::vector<SentPayload>& Sent()
{
    static std::vector<SentPayload> sent;
    return sent;
}

// Assigned to an encoder's sendOverride. It copies the bytes into Sent() and returns the payload's
// full length, as if all of it had gone out.
inline uint32_t RecordSend(KemEncoderPlugInBase*, const KemDataBuffer* payload, const KemClientSenderFrameInfo* info,
                           uint32_t)
{
    Sent().push_back(
        {std::vector<uint8_t>(payload->data, payload->data + payload->length), info->timestampIncrement, info->marker});
    return payload->length;
}

// A packet map holding "#PKT" (or nothing when absent).
struct Packet
{
    KemMediaPayload map;
    KemRtpHeader header{};
    // With present false the map stays empty while the header still carries its sequence number
    // and timestamp. That differs from present with no bytes, where the map does hold an item, of
    // length zero.
    Packet(uint16_t sequence, uint32_t timestamp, const std::vector<uint8_t>& bytes, bool present = true)
    {
        KemMediaPayloadConstruct(&map, Alloc());
        header.sequenceNumber = sequence;
        header.timestamp = timestamp;
        if (present)
        {
            KemKeyedDataBuffer item;
            KemKeyedDataBufferConstructBytes(&item, KEM_MEDIA_PAYLOAD_CODE_PACKET, bytes.data(), (uint32_t)bytes.size(),
                                             Alloc());
            KemMediaPayloadInsert(&map, &item);
            KemKeyedDataBufferDestruct(&item);
        }
    }
    ~Packet() { KemMediaPayloadDestruct(&map); }
};

// A "*PCM" frame of 16-bit samples.
struct PcmFrame
{
    KemMediaFrame frame;
    // The count covers all channels together: 20 ms of stereo at 48000 is 960 * 2 = 1920. The one
    // time given serves as both times of the frame.
    PcmFrame(const int16_t* samples, uint32_t count, uint32_t rate, uint32_t channels, KemTime time = 0)
    {
        KemAudioPcmBuffer pcm;
        KemAudioPcmBufferConstruct(&pcm, 16, rate, channels, Alloc());
        KemAudioPcmBufferAllocate(&pcm, count, samples);
        KemMediaFrameConstructPcm(&frame, &pcm, time, time, Alloc());
        KemAudioPcmBufferDestruct(&pcm);
    }
    ~PcmFrame() { KemMediaFrameDestruct(&frame); }
};

// A scratch directory removed with the object.
using TempDir = KemTestTempDir;

inline bool RunCommand(const std::string& command)
{
    return kem_rtp_test::CommandSucceeds(command);
}

inline std::vector<int16_t> ReadS16(const std::string& path)
{
    std::vector<uint8_t> bytes = ReadFileBytes(path);
    // The division drops an odd last byte: 5 bytes give 2 samples. The bytes are taken in the
    // machine's own order.
    std::vector<int16_t> samples(bytes.size() / 2);
    memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// A UDP socket on a loopback port the system chose.
struct UdpSocket
{
    int fd = -1;
    uint16_t port = 0;
    UdpSocket()
    {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        int size = 4 << 20;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port in the zeroed address is 0, which makes the system pick a free one, so it can
        // be known only by asking the socket after the bind.
        bind(fd, (sockaddr*)&a, sizeof a);
        socklen_t n = sizeof a;
        getsockname(fd, (sockaddr*)&a, &n);
        port = ntohs(a.sin_port);
    }
    ~UdpSocket() { close(fd); }
    // Every datagram waiting now.
    std::vector<std::vector<uint8_t>> Drain()
    {
        std::vector<std::vector<uint8_t>> all;
        // Larger than any UDP payload over IPv4, so no datagram is cut short.
        uint8_t b[65536];
        ssize_t n;
        // A datagram of zero bytes returns 0 and is kept, hence >= 0. An empty queue returns -1 at
        // once because of MSG_DONTWAIT, and that ends the loop.
        while ((n = recv(fd, b, sizeof b, MSG_DONTWAIT)) >= 0)
            all.emplace_back(b, b + n);
        return all;
    }
};

struct RtpPacket
{
    uint16_t sequence;
    uint32_t timestamp;
    uint8_t payloadType;
    std::vector<uint8_t> payload;
};

// An RTP datagram (version 2, no extension or padding) carrying the payload.
inline std::vector<uint8_t> RtpDatagram(uint16_t sequence, uint32_t timestamp, uint8_t payloadType,
                                        const std::vector<uint8_t>& payload, bool marker, uint32_t ssrc)
{
    // Multi-byte fields go out high byte first: timestamp 960 becomes 00 00 03 C0. The payload
    // type must be below 128, as the top bit of its byte is the marker: type 111 with the marker
    // gives 0xEF.
    std::vector<uint8_t> d = {0x80,
                              (uint8_t)((marker ? 0x80 : 0) | payloadType),
                              (uint8_t)(sequence >> 8),
                              (uint8_t)sequence,
                              (uint8_t)(timestamp >> 24),
                              (uint8_t)(timestamp >> 16),
                              (uint8_t)(timestamp >> 8),
                              (uint8_t)timestamp,
                              (uint8_t)(ssrc >> 24),
                              (uint8_t)(ssrc >> 16),
                              (uint8_t)(ssrc >> 8),
                              (uint8_t)ssrc};
    d.insert(d.end(), payload.begin(), payload.end());
    return d;
}

// The RTP packets among the datagrams (RTCP and malformed ones left out).
inline std::vector<RtpPacket> ParseRtp(const std::vector<std::vector<uint8_t>>& datagrams)
{
    std::vector<RtpPacket> out;
    for (const auto& d : datagrams)
    {
        // RTCP has the same version bits, so it is told apart by its second byte, 200 to 204. An
        // RTP packet with the marker set and a payload type of 72 to 76 has the same byte values
        // and is left out as well.
        if (d.size() < 12 || (d[0] >> 6) != 2 || (d[1] >= 200 && d[1] <= 204))
            continue;
        // The low four bits count the CSRC entries of 4 bytes each: 0x82 puts the payload at 20.
        // With 0x8F in a 12-byte datagram the start would be 72, past the end, and the packet is
        // left out below.
        size_t at = 12 + 4 * (d[0] & 15);
        // The extension's length field counts 32-bit words after its own 4-byte header, so a
        // length of 1 moves the payload start on by 8.
        if ((d[0] & 0x10) && d.size() >= at + 4)
            at += 4 + 4 * ((d[at + 2] << 8) | d[at + 3]);
        size_t end = d.size();
        if ((d[0] & 0x20) && end > at)
            end -= d.back();
        if (at > end)
            continue;
        out.push_back({(uint16_t)((d[2] << 8) | d[3]), (uint32_t)(d[4] << 24 | d[5] << 16 | d[6] << 8 | d[7]),
                       (uint8_t)(d[1] & 0x7F), std::vector<uint8_t>(d.begin() + at, d.begin() + end)});
    }
    return out;
}

} // namespace kem_audio_plugin_test

namespace kem_audio_plugin_test
{

// A plug-in object built through its table from a description, released with the object.
template <class Table, class Base> struct Built
{
    KemMedia media;
    Base* object = nullptr;
    Built(const Table* table, const char* name, uint32_t payloadType, uint32_t rate, uint32_t channels)
    {
        KemMediaConstruct(&media, payloadType, name, Alloc());
        media.clockRate = rate;
        media.channels = channels;
        // An all-zero source that exists only during the construct call. The object is null when
        // the table refuses the description, which tests of bad rates and channel counts rely on.
        KemMediaSource source{};
        object = table->construct(&source, &media, nullptr, nullptr, Alloc());
    }
    ~Built()
    {
        // The object goes before the description it was built from. A refused construction leaves
        // nothing to release.
        if (object)
            Release();
        KemMediaDestruct(&media);
    }
    void Release();
};

// Each table has its own release function, hence the two specialisations. They must come before
// any code that creates a Built of that kind, and need "inline" because a full specialisation in a
// header would otherwise be defined once per including source.
template <> inline void Built<KemDecoderPlugIn, KemDecoderPlugInBase>::Release()
{
    KemDecoderPlugInRelease(object);
}
template <> inline void Built<KemEncoderPlugIn, KemEncoderPlugInBase>::Release()
{
    KemEncoderPlugInRelease(object);
}

typedef Built<KemDecoderPlugIn, KemDecoderPlugInBase> BuiltDecoder;
typedef Built<KemEncoderPlugIn, KemEncoderPlugInBase> BuiltEncoder;

// A voiced test signal: a few harmonics with a slow amplitude envelope, count samples per channel.
inline std::vector<int16_t> Voice(uint32_t rate, uint32_t channels, uint32_t count, uint32_t offset = 0)
{
    // The offset counts samples per channel. Passing k * frame for frame k continues the phase and
    // envelope, so consecutive calls join into one signal without clicks.
    std::vector<int16_t> s(count * channels);
    for (uint32_t i = 0; i < count; ++i)
    {
        const double t = (double)(i + offset) / rate;
        const double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 3 * t);
        double v = 0;
        for (int h = 1; h <= 5; ++h)
            v += std::sin(2 * M_PI * 140 * h * t) / h;
        // The harmonics sum to at most 1 + 1/2 + 1/3 + 1/4 + 1/5 = 2.28, so the peak stays under
        // 13700 and the cast cannot overflow. Channels after the first are quieter, so a stereo
        // signal is not just mono twice.
        for (uint32_t c = 0; c < channels; ++c)
            s[i * channels + c] = (int16_t)(6000 * envelope * v * (c ? 0.8 : 1.0));
    }
    return s;
}

// The best normalised correlation of b against a over lags of up to maxLag samples either way:
// searched on every step-th sample first, then refined at full rate.
inline double BestCorrelation(const std::vector<int16_t>& a, const std::vector<int16_t>& b, int maxLag, int step)
{
    // Compares a[i] with b[i + lag], so a positive lag means b is late. Only the overlap enters
    // the sums and the energies, which keeps the result between -1 and 1; silence on either side
    // gives 0 instead of a division by zero.
    auto correlate = [&](int lag, int stride)
    {
        double ab = 0, aa = 0, bb = 0;
        for (size_t i = 0; i < a.size(); i += stride)
        {
            const long j = (long)i + lag;
            if (j < 0 || j >= (long)b.size())
                continue;
            ab += (double)a[i] * b[j];
            aa += (double)a[i] * a[i];
            bb += (double)b[j] * b[j];
        }
        return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
    };
    int bestLag = 0;
    double best = -1;
    // The step is both the distance between lags and the stride through the samples, so it must be
    // positive and small against the period of the signal's highest frequency, or the coarse
    // search may settle on the wrong peak.
    for (int lag = -maxLag; lag <= maxLag; lag += step)
    {
        const double c = correlate(lag, step);
        if (c > best)
            best = c, bestLag = lag;
    }
    double refined = -1;
    // Every lag within one step of the coarse winner is tried on all samples: 17 lags for a step
    // of 8.
    for (int lag = bestLag - step; lag <= bestLag + step; ++lag)
        refined = std::max(refined, correlate(lag, 1));
    return refined;
}

// The primary block's data of an RFC 2198 payload (the bytes after every block header and
// every redundant block).
inline std::vector<uint8_t> RedPrimary(const std::vector<uint8_t>& payload)
{
    const uint8_t* b = payload.data();
    size_t at = 0;
    // The top bit marks the 4-byte header of a redundant block; the primary's header is a single
    // byte without it and ends the walk.
    while (at < payload.size() && (b[at] & 0x80))
        at += 4;
    size_t data = at + 1;
    // A redundant block's length is the low 10 bits of its header's last two bytes. With one such
    // block of 20 bytes, at is 4, the data starts at 5 and the primary at 25.
    for (size_t h = 0; h + 4 <= at; h += 4)
        data += ((b[h + 2] & 3) << 8) | b[h + 3];
    // The clamp returns an empty vector for an empty payload, where data is already 1.
    return std::vector<uint8_t>(payload.begin() + std::min(data, payload.size()), payload.end());
}

} // namespace kem_audio_plugin_test
