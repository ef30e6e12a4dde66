// The plug-ins against ffmpeg on loopback: ffmpeg's RTP decoded by ours, our RTP read by ffmpeg.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "AudioPlugIn/KemOpusPlugIn.h"
#include "AudioPlugIn/KemPcmuPlugIn.h"
#include "AudioPlugIn/KemSpeexPlugIn.h"
#include "KemAudioPlugInTestSupport.h"

extern char** environ;

using namespace kem_audio_plugin_test;

namespace
{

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
        uint8_t b[65536];
        ssize_t n;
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

// The RTP packets among the datagrams (RTCP and malformed ones left out).
std::vector<RtpPacket> ParseRtp(const std::vector<std::vector<uint8_t>>& datagrams)
{
    std::vector<RtpPacket> out;
    for (const auto& d : datagrams)
    {
        if (d.size() < 12 || (d[0] >> 6) != 2 || (d[1] >= 200 && d[1] <= 204))
            continue;
        size_t at = 12 + 4 * (d[0] & 15);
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

// Speech of a few seconds from espeak-ng, at the rate and channel count, as a WAV file.
std::string Speech(const TempDir& dir, uint32_t rate, uint32_t channels)
{
    const std::string voice = dir.File("voice.wav");
    if (ReadFile(voice).empty())
        RunCommand("espeak-ng -w " + voice +
                   " 'The quick brown fox jumps over the lazy dog. Audio codecs carry speech across the network.'");
    const std::string out = dir.File(("speech" + std::to_string(rate) + "_" + std::to_string(channels) + ".wav").c_str());
    RunCommand("ffmpeg -nostdin -y -i " + voice + " -ar " + std::to_string(rate) + " -ac " + std::to_string(channels) +
               " -c:a pcm_s16le " + out);
    return out;
}

std::vector<int16_t> WavSamples(const std::string& path)
{
    std::vector<uint8_t> b = ReadFile(path);
    // Walk the chunks to "data".
    size_t at = 12;
    while (at + 8 <= b.size())
    {
        const uint32_t size = b[at + 4] | b[at + 5] << 8 | b[at + 6] << 16 | (uint32_t)b[at + 7] << 24;
        if (memcmp(&b[at], "data", 4) == 0)
        {
            const size_t n = std::min<size_t>(size, b.size() - at - 8) / 2;
            std::vector<int16_t> s(n);
            memcpy(s.data(), &b[at + 8], n * 2);
            return s;
        }
        at += 8 + size + (size & 1);
    }
    return {};
}

// Feeds the packets to a decoder built from the table and returns every sample it delivered.
std::vector<int16_t> DecodeWithOurs(const KemDecoderPlugIn* table, const char* name, uint32_t payloadType,
                                    uint32_t rate, uint32_t channels, const std::vector<RtpPacket>& packets,
                                    KemAudioPlugInObserver* (*observer)(KemDecoderPlugInBase*))
{
    BuiltDecoder d(table, name, payloadType, rate, channels);
    EXPECT_NE(d.object, nullptr);
    if (!d.object)
        return {};
    Recorder rec;
    *observer(d.object) = rec.observer;
    for (const RtpPacket& p : packets)
    {
        Packet packet(p.sequence, p.timestamp, p.payload);
        table->decodePacket(d.object, &packet.header, &packet.map);
    }
    return rec.AllSamples();
}

KemAudioPlugInObserver* OpusObserver(KemDecoderPlugInBase* b)
{
    return &reinterpret_cast<KemOpusDecoderPlugIn*>(b)->observer;
}
KemAudioPlugInObserver* SpeexObserver(KemDecoderPlugInBase* b)
{
    return &reinterpret_cast<KemSpeexDecoderPlugIn*>(b)->observer;
}
KemAudioPlugInObserver* PcmuObserver(KemDecoderPlugInBase* b)
{
    return &reinterpret_cast<KemPcmuDecoderPlugIn*>(b)->observer;
}

// The offset of reference within ours (ours may carry a codec delay the reference skipped)
// at which the longest run of equal samples starts, and that run's length.
std::pair<size_t, size_t> BestAlignment(const std::vector<int16_t>& ours, const std::vector<int16_t>& reference,
                                        size_t maxOffset)
{
    std::pair<size_t, size_t> best{0, 0};
    for (size_t o = 0; o <= maxOffset && o < ours.size(); ++o)
    {
        size_t n = 0;
        while (o + n < ours.size() && n < reference.size() && ours[o + n] == reference[n])
            ++n;
        if (n > best.second)
            best = {o, n};
    }
    return best;
}

TEST(KemAudioPlugInFromFfmpeg, OurDecodersEqualFfmpegsDecodingOfItsStreams)
{
    TempDir dir;
    struct Case
    {
        const char* label;
        const char* encoder; // ffmpeg encoder and options
        const char* container;
        const char* decoder; // ffmpeg decoder of the container
        const KemDecoderPlugIn* ours;
        const char* name;
        uint32_t rate;
        uint32_t channels;
        KemAudioPlugInObserver* (*observer)(KemDecoderPlugInBase*);
    };
    const Case cases[] = {
        {"opus", "-c:a libopus -b:a 64k", "ogg", "libopus", KemOpusDecoderPlugInGetOps(), "OPUS", 48000, 2,
         OpusObserver},
        {"speex 8k", "-c:a libspeex", "ogg", "libspeex", KemSpeexDecoderPlugInGetOps(), "SPEEX", 8000, 1,
         SpeexObserver},
        {"speex 16k", "-c:a libspeex", "ogg", "libspeex", KemSpeexDecoderPlugInGetOps(), "SPEEX", 16000, 1,
         SpeexObserver},
        {"speex 32k", "-c:a libspeex", "ogg", "libspeex", KemSpeexDecoderPlugInGetOps(), "SPEEX", 32000, 1,
         SpeexObserver},
        {"pcmu", "-c:a pcm_mulaw", "wav", "pcm_mulaw", KemPcmuDecoderPlugInGetOps(), "PCMU", 8000, 1, PcmuObserver},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        const std::string input = Speech(dir, c.rate, c.channels);
        UdpSocket socket;
        const std::string url = "rtp://127.0.0.1:" + std::to_string(socket.port) +
                                "?rtcpport=" + std::to_string(socket.port) + "&pkt_size=1200";
        ASSERT_TRUE(RunCommand("ffmpeg -nostdin -y -i " + input + " " + c.encoder + " -f rtp '" + url + "'"));
        std::vector<RtpPacket> packets = ParseRtp(socket.Drain());
        ASSERT_GT(packets.size(), 20u);
        const std::vector<int16_t> ours =
            DecodeWithOurs(c.ours, c.name, packets[0].payloadType, c.rate, c.channels, packets, c.observer);

        const std::string file = dir.File((std::string("ref.") + c.container).c_str());
        const std::string decoded = dir.File("ref.raw");
        ASSERT_TRUE(RunCommand("ffmpeg -nostdin -y -i " + input + " " + c.encoder + " " + file));
        ASSERT_TRUE(RunCommand(std::string("ffmpeg -nostdin -y -c:a ") + c.decoder + " -i " + file +
                               " -f s16le -ac " + std::to_string(c.channels) + " " + decoded));
        const std::vector<int16_t> reference = ReadS16(decoded);
        ASSERT_GT(reference.size(), 1000u);
        // ffmpeg drops the encoder's look-ahead at the start; the rest must be equal.
        const auto [offset, equal] = BestAlignment(ours, reference, 2000 * c.channels);
        EXPECT_GE(equal, std::min(ours.size() - offset, reference.size()) - 2 * 960 * c.channels)
            << "offset " << offset << " ours " << ours.size() << " reference " << reference.size();
        EXPECT_GT(equal, reference.size() * 9 / 10);
    }
}

} // namespace
