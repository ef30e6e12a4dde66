// The plug-ins against ffmpeg on loopback: ffmpeg's RTP decoded by ours, our RTP read by ffmpeg.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include "AudioPlugIn/KemOpusPlugIn.h"
#include "AudioPlugIn/KemPcmuPlugIn.h"
#include "AudioPlugIn/KemRedPlugIn.h"
#include "AudioPlugIn/KemSpeexPlugIn.h"
#include "Client/testing/KemClientSessionTestSupport.h"
#include "KemAudioPlugInTestSupport.h"

using namespace kem_audio_plugin_test;

namespace
{

// Speech of a few seconds from espeak-ng, at the rate and channel count, as a WAV file.
std::string Speech(const TempDir& dir, uint32_t rate, uint32_t channels)
{
    // The voice file belongs to the TempDir, not to one call: calls with the same dir share one
    // recording, and an empty read means it has yet to be synthesised.
    const std::string voice = dir.File("voice.wav");
    if (ReadFileBytes(voice).empty())
        RunCommand("espeak-ng -w " + voice + " 'The quick brown fox jumps over the lazy dog.'");
    // Rate and channel count are part of the name (speech48000_2.wav, speech8000_1.wav), so the
    // cases of one test don't overwrite each other's input.
    const std::string out =
        dir.File(("speech" + std::to_string(rate) + "_" + std::to_string(channels) + ".wav").c_str());
    RunCommand("ffmpeg -nostdin -y -i " + voice + " -ar " + std::to_string(rate) + " -ac " + std::to_string(channels) +
               " -c:a pcm_s16le " + out);
    return out;
}

// Returns the content of the first "data" chunk as 16-bit samples, channels still interleaved. The
// "fmt " chunk isn't looked at, so the file has to be pcm_s16le, as the ffmpeg commands here ask
// for. A missing file or one without a data chunk gives an empty vector.
std::vector<int16_t> WavSamples(const std::string& path)
{
    std::vector<uint8_t> b = ReadFileBytes(path);
    // Walk the chunks to "data".
    size_t at = 12;
    // The walk starts behind the 12 bytes of "RIFF", size and "WAVE". The bound keeps the 8-byte
    // chunk header inside the buffer, and with it the subtraction in the clamp below from
    // wrapping.
    while (at + 8 <= b.size())
    {
        // Chunk sizes are little-endian. The top byte is widened to unsigned before its shift,
        // since a value of 128 or more shifted by 24 doesn't fit a signed int.
        const uint32_t size = b[at + 4] | b[at + 5] << 8 | b[at + 6] << 16 | (uint32_t)b[at + 7] << 24;
        if (memcmp(&b[at], "data", 4) == 0)
        {
            // The declared size is clamped to the bytes really there, because a writer that was
            // cut off or couldn't seek may leave a size larger than the file. Halving it drops an
            // odd last byte.
            const size_t n = std::min<size_t>(size, b.size() - at - 8) / 2;
            std::vector<int16_t> s(n);
            memcpy(s.data(), &b[at + 8], n * 2);
            return s;
        }
        // RIFF pads chunks to an even length without counting the pad byte: a 27-byte chunk
        // advances by 8 + 27 + 1 = 36.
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
    // The failure is recorded with EXPECT and followed by a plain return, because gtest's ASSERT
    // macros can't be used in a function that returns a value. Callers then see an empty result.
    if (!d.object)
        return {};
    // The recorder has to be attached before the first packet is decoded, or the samples of that
    // packet would be missing from the result.
    Recorder rec;
    *observer(d.object) = rec.observer;
    // One decoder object takes the whole stream in list order. These codecs, PCMU aside, carry
    // state from frame to frame, so a fresh decoder per packet would give other samples.
    for (const RtpPacket& p : packets)
    {
        Packet packet(p.sequence, p.timestamp, p.payload);
        table->decodePacket(d.object, &packet.header, &packet.map);
    }
    return rec.AllSamples();
}

// The observer is a field of the concrete decoder and is reached by a cast from the base. That
// holds just for an object built from the Opus table, so the table and this function must be
// paired correctly in the case lists; the Speex and PCMU variants below follow the same rule.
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
    // A run is counted from reference[0] and ends at the first difference; a later match after a
    // mismatch doesn't count. With ours {0, 0, 5, 6, 7} and reference {5, 6, 9}, offsets 0 and 1
    // give 0 and offset 2 gives 2, so the result is {2, 2}. Offsets and lengths count interleaved
    // samples, not frames.
    std::pair<size_t, size_t> best{0, 0};
    for (size_t o = 0; o <= maxOffset && o < ours.size(); ++o)
    {
        size_t n = 0;
        while (o + n < ours.size() && n < reference.size() && ours[o + n] == reference[n])
            ++n;
        // The strict comparison keeps the smallest offset on a tie, and {0, 0} when nothing
        // matches.
        if (n > best.second)
            best = {o, n};
    }
    return best;
}

// ffmpeg encodes the same input twice: once to RTP, which our plug-in decodes, and once to a file,
// which ffmpeg decodes itself. Comparing samples exactly relies on both encodings giving the same
// codec payloads.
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
    // The three Speex rates select the codec's narrowband, wideband and ultra-wideband modes.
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
        // The socket must exist before ffmpeg starts and stay open until it exits: nothing reads
        // while the command runs, so the datagrams wait in the socket's buffer until Drain().
        UdpSocket socket;
        // RTCP is directed to the same port as RTP, so no second port has to be free. pkt_size
        // bounds the datagrams ffmpeg builds.
        const std::string url = "rtp://127.0.0.1:" + std::to_string(socket.port) +
                                "?rtcpport=" + std::to_string(socket.port) + "&pkt_size=1200";
        ASSERT_TRUE(RunCommand("ffmpeg -nostdin -y -i " + input + " " + c.encoder + " -f rtp '" + url + "'"));
        std::vector<RtpPacket> packets = ParseRtp(socket.Drain());
        ASSERT_GT(packets.size(), 20u);
        // The payload type comes from the first packet, since ffmpeg chooses it.
        const std::vector<int16_t> ours =
            DecodeWithOurs(c.ours, c.name, packets[0].payloadType, c.rate, c.channels, packets, c.observer);

        const std::string file = dir.File((std::string("ref.") + c.container).c_str());
        const std::string decoded = dir.File("ref.raw");
        ASSERT_TRUE(RunCommand("ffmpeg -nostdin -y -i " + input + " " + c.encoder + " " + file));
        // Placed before -i, -c:a picks the decoder. It is named because ffmpeg also has a native
        // Opus decoder, whose samples needn't equal those of libopus.
        ASSERT_TRUE(RunCommand(std::string("ffmpeg -nostdin -y -c:a ") + c.decoder + " -i " + file + " -f s16le -ac " +
                               std::to_string(c.channels) + " " + decoded));
        const std::vector<int16_t> reference = ReadS16(decoded);
        ASSERT_GT(reference.size(), 1000u);
        // ffmpeg drops the encoder's look-ahead at the start; the rest must be equal.
        const auto [offset, equal] = BestAlignment(ours, reference, 2000 * c.channels);
        // Up to 2 * 960 samples per channel may differ or be missing at the end. For stereo Opus
        // that is 3840 interleaved samples, or 40 ms; for Speex at 8000 Hz it is 1920 samples, or
        // 240 ms.
        EXPECT_GE(equal, std::min(ours.size() - offset, reference.size()) - 2 * 960 * c.channels)
            << "offset " << offset << " ours " << ours.size() << " reference " << reference.size();
        // The check above scales with the shorter of the two signals, so a decoder that stopped
        // early could still pass it. This one ties the equal run to the length of the reference.
        EXPECT_GT(equal, reference.size() * 9 / 10);
    }
}

// Picks one channel out of interleaved samples: for {L0, R0, L1, R1} with two channels, which = 0
// gives {L0, L1}.
std::vector<int16_t> Channel(const std::vector<int16_t>& s, uint32_t channels, uint32_t which)
{
    std::vector<int16_t> out;
    for (size_t i = which; i < s.size(); i += channels)
        out.push_back(s[i]);
    return out;
}

// Waits for a peer to bind the loopback port, then sends it every packet; false on a failure.
bool SendWhenBound(uint16_t port, const std::vector<std::vector<uint8_t>>& packets)
{
    // UDP doesn't retry: datagrams sent before the peer has bound its port would be lost.
    if (!kem_client_session_test::WaitUntil([&] { return kem_client_session_test::UdpPortBound(port); }))
        return false;
    UdpSocket sender;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    // The packets go out back to back, without the pacing of real audio. A datagram sent short
    // counts as a failure too.
    for (const auto& b : packets)
        if (sendto(sender.fd, b.data(), b.size(), 0, (sockaddr*)&to, sizeof to) != (ssize_t)b.size())
            return false;
    return true;
}

// The payloads of our encoder take two ways, through ffmpeg and through our own decoder, and both
// results are compared with the speech by correlation, because lossy coding rules out equal
// samples.
TEST(KemAudioPlugInTowardsFfmpeg, FfmpegReadsOurRtpAsTheSpeechWeEncoded)
{
    TempDir dir;
    struct Case
    {
        const char* label;
        const KemEncoderPlugIn* ours;
        const char* rtpmap; // encoding/rate[/channels]
        uint32_t payloadType;
        uint32_t rate;
        uint32_t channels;
        // In each case this is 20 ms: 960 at 48000, 640 at 32000, 320 at 16000 and 160 at 8000.
        uint32_t frame; // samples per channel per frame handed in
        const KemDecoderPlugIn* decoder;
        const char* name;
        KemAudioPlugInObserver* (*observer)(KemDecoderPlugInBase*);
        double bar; // ffmpeg's native Speex decoder reaches less than 0.9 at these qualities
    };
    const Case cases[] = {
        {"opus", KemOpusEncoderPlugInGetOps(), "opus/48000/2", 111, 48000, 2, 960, KemOpusDecoderPlugInGetOps(), "OPUS",
         OpusObserver, 0.9},
        {"speex 8k", KemSpeexEncoderPlugInGetOps(), "speex/8000", 97, 8000, 1, 160, KemSpeexDecoderPlugInGetOps(),
         "SPEEX", SpeexObserver, 0.8},
        {"speex 16k", KemSpeexEncoderPlugInGetOps(), "speex/16000", 98, 16000, 1, 320, KemSpeexDecoderPlugInGetOps(),
         "SPEEX", SpeexObserver, 0.85},
        {"speex 32k", KemSpeexEncoderPlugInGetOps(), "speex/32000", 99, 32000, 1, 640, KemSpeexDecoderPlugInGetOps(),
         "SPEEX", SpeexObserver, 0.85},
        {"pcmu", KemPcmuEncoderPlugInGetOps(), "PCMU/8000", 0, 8000, 1, 160, KemPcmuDecoderPlugInGetOps(), "PCMU",
         PcmuObserver, 0.9},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        const std::vector<int16_t> input = WavSamples(Speech(dir, c.rate, c.channels));
        // The size counts both channels, so this asks for more than a second of mono or half a
        // second of stereo.
        ASSERT_GT(input.size(), (size_t)c.rate);

        // Our payloads, in RTP packets.
        BuiltEncoder e(c.ours, "X", c.payloadType, c.rate, c.channels);
        ASSERT_NE(e.object, nullptr);
        e.object->sendOverride = RecordSend;
        // The list of sent payloads outlives a case; without the clear, the payloads of the
        // previous codec would be packed into this stream.
        Sent().clear();
        const uint32_t frameSamples = c.frame * c.channels;
        // A remainder shorter than a full frame at the end of the speech isn't encoded.
        for (size_t at = 0; at + frameSamples <= input.size(); at += frameSamples)
        {
            PcmFrame f(&input[at], frameSamples, c.rate, c.channels);
            c.ours->processFrame(e.object, &f.frame);
        }
        ASSERT_GT(Sent().size(), 20u);
        std::vector<std::vector<uint8_t>> packets;
        uint32_t timestamp = 1234;
        // Starting at 65500 makes the 16-bit number wrap inside the stream: packet 36 carries
        // 65535 and packet 37 carries 0.
        uint16_t sequence = 65500;
        for (const SentPayload& p : Sent())
        {
            packets.push_back(
                RtpDatagram(sequence, timestamp, c.payloadType, p.bytes, p.marker && packets.empty(), 0x11223344));
            ++sequence;
            // Advanced after the datagram is built, so a packet carries the time at which its
            // audio begins. After the loop the value marks the end of the stream, from which the
            // recording time is computed below.
            timestamp += p.increment;
        }

        // ffmpeg on a loopback port, told by an SDP what to expect; it binds the port above for
        // RTCP too, free as well.
        const uint16_t port = kem_client_session_test::FreeLoopbackUdpPort();
        ASSERT_NE(port, 0);
        const std::string sdp = dir.File("in.sdp");
        // The rtpmap line ties the payload type to a codec and clock rate; for the dynamic types
        // 97 to 99 and 111, ffmpeg can't tell the codec from the packets.
        const std::string text = "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=plug-in\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                                 "m=audio " +
                                 std::to_string(port) + " RTP/AVP " + std::to_string(c.payloadType) +
                                 "\r\na=rtpmap:" + std::to_string(c.payloadType) + " " + c.rtpmap + "\r\n";
        ASSERT_TRUE(WriteFileBytes(sdp, text.data(), text.size()));
        const std::string output = dir.File("out.wav");
        // ffmpeg stops once it wrote what we send, less the last frames (its safety net is the
        // read time-out, for a packet lost on the way).
        const double seconds = (double)(timestamp - 1234) / c.rate - 0.1;
        // ffmpeg must be running before anything is sent, as it has to bind the port first. The
        // whitelist is needed because the SDP is a file that leads to rtp and udp inputs.
        // -rw_timeout is in microseconds, thus 20 s. With 150 Opus packets of 960 samples, -t is
        // 144000 / 48000 - 0.1 = 2.9 s.
        kem_rtp_test::Child ffmpeg({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-protocol_whitelist",
                                    "file,udp,rtp", "-rw_timeout", "20000000", "-i", sdp, "-t", std::to_string(seconds),
                                    "-c:a", "pcm_s16le", output});
        ASSERT_TRUE(ffmpeg.Started());
        ASSERT_TRUE(SendWhenBound(port, packets));
        ASSERT_TRUE(ffmpeg.WaitSucceeded()); // it ends once it wrote what we sent
        const std::vector<int16_t> decoded = WavSamples(output);
        ASSERT_GT(decoded.size(), input.size() / 2);
        // For stereo, the left channel alone is compared.
        const double correlation = BestCorrelation(Channel(input, c.channels, 0), Channel(decoded, c.channels, 0),
                                                   (int)c.rate / 20, (int)c.rate / 4000);
        // The same payloads through our own decoder (the codec library's own decoding).
        std::vector<RtpPacket> parsed = ParseRtp(packets);
        const std::vector<int16_t> ours =
            DecodeWithOurs(c.decoder, c.name, c.payloadType, c.rate, c.channels, parsed, c.observer);
        const double own = BestCorrelation(Channel(input, c.channels, 0), Channel(ours, c.channels, 0),
                                           (int)c.rate / 20, (int)c.rate / 4000);
        printf("%s: correlation with the input of ffmpeg's decoding %.3f, of the codec library's own %.3f\n", c.label,
               correlation, own);
        // Printing and checking both values helps to place a failure: a low value in both points
        // at our payloads, a low value in the first alone at the way through ffmpeg.
        EXPECT_GE(correlation, c.bar);
        EXPECT_GE(own, c.bar);
    }
}

} // namespace

namespace
{

// Stands in for the lookup by which the RED plug-in finds the codec of a binding. Whatever payload
// type is asked for, the answer is Speex at the rate that context points to, so that variable has
// to stay alive while bindings may be resolved.
const KemDecoderPlugIn* ResolveSpeexDecoder(void* context, uint32_t payloadType, KemMedia* media, void** data)
{
    KemMediaConstruct(media, payloadType, "SPEEX", Alloc());
    media->clockRate = *static_cast<uint32_t*>(context);
    *data = nullptr;
    return KemSpeexDecoderPlugInGetOps();
}

const KemEncoderPlugIn* ResolveSpeexEncoder(void* context, uint32_t payloadType, KemMedia* media, void** data)
{
    KemMediaConstruct(media, payloadType, "SPEEX", Alloc());
    media->clockRate = *static_cast<uint32_t*>(context);
    *data = nullptr;
    return KemSpeexEncoderPlugInGetOps();
}

// Our RED payloads are unpacked and decoded by GStreamer, and the result is compared with what our
// Speex decoder makes of the primary blocks alone.
TEST(KemAudioPlugInTowardsGStreamer, RedPayloadsOfTwoSpeexBindingsDecodeInGStreamer)
{
    TempDir dir;
    for (uint32_t rate : {32000u, 16000u, 8000u})
    {
        SCOPED_TRACE(rate);
        const uint32_t frame = rate / 50;
        const std::vector<int16_t> input = WavSamples(Speech(dir, rate, 1));
        KemMedia red;
        KemMediaConstruct(&red, 100, "RED", Alloc());
        red.clockRate = rate;
        red.hasBindings = 1;
        // One binding per block: the same type twice gives a primary and one redundant block, both
        // Speex.
        for (uint32_t b : {97u, 97u})
            KemVector_KemUintPushBack(&red.bindings, &b);
        KemMediaSource source{};
        uint32_t resolveRate = rate;
        KemEncoderPlugInBase* e = KemRedEncoderPlugInConstructWith(&source, &red, nullptr, nullptr, Alloc(),
                                                                   ResolveSpeexEncoder, &resolveRate);
        ASSERT_NE(e, nullptr);
        e->sendOverride = RecordSend;
        Sent().clear();
        for (size_t at = 0; at + frame <= input.size(); at += frame)
        {
            PcmFrame f(&input[at], frame, rate, 1);
            e->operations->processFrame(e, &f.frame);
        }
        KemEncoderPlugInRelease(e);
        KemMediaDestruct(&red);
        ASSERT_GT(Sent().size(), 20u);

        // What the primaries decode to in our Speex decoder.
        std::vector<RtpPacket> primaries;
        uint16_t sequence = 1;
        for (const SentPayload& p : Sent())
        {
            // Carries the inner payload type 97 and the bare primary block. Sequence and timestamp
            // are formed as for the RED datagrams below, so both ways see the same timing: at
            // 32000 Hz packet 1 has 640, packet 2 has 1280.
            primaries.push_back({sequence, sequence * frame, 97, RedPrimary(p.bytes)});
            ++sequence;
        }
        const std::vector<int16_t> ours =
            DecodeWithOurs(KemSpeexDecoderPlugInGetOps(), "SPEEX", 97, rate, 1, primaries, SpeexObserver);

        const uint16_t port = kem_client_session_test::FreeLoopbackUdpPort();
        const std::string output = dir.File("gst.raw");
        // udpsrc has no SDP to learn the format from, so the caps state it. They name the inner
        // type 97, while the RED type 100 is given to rtpreddec.
        const std::string caps =
            "application/x-rtp,media=audio,clock-rate=" + std::to_string(rate) + ",encoding-name=SPEEX,payload=97";
        // sync=false writes the audio as soon as it is decoded instead of at playing speed, and
        // the unbuffered file sink lets the growing file be watched from here.
        kem_rtp_test::Child gst({"gst-launch-1.0",
                                 "-q",
                                 "udpsrc",
                                 "address=127.0.0.1",
                                 "port=" + std::to_string(port),
                                 "caps=" + caps,
                                 "!",
                                 "rtpreddec",
                                 "pt=100",
                                 "!",
                                 "rtpspeexdepay",
                                 "!",
                                 "speexdec",
                                 "!",
                                 "audioconvert",
                                 "!",
                                 "audio/x-raw,format=S16LE,channels=1",
                                 "!",
                                 "filesink",
                                 "location=" + output,
                                 "buffer-mode=unbuffered",
                                 "sync=false"});
        ASSERT_TRUE(gst.Started());
        std::vector<std::vector<uint8_t>> packets;
        sequence = 1;
        for (const SentPayload& p : Sent())
        {
            const uint32_t timestamp = sequence * frame;
            packets.push_back(RtpDatagram(sequence, timestamp, 100, p.bytes, false, 0x01020304));
            ++sequence;
        }
        ASSERT_TRUE(SendWhenBound(port, packets));
        // GStreamer holds the last frames back until more come; stopped once it wrote most of
        // them (the raw output needs no trailer).
        const size_t expected = Sent().size() * 8 / 10 * frame * 2;
        // The threshold is in bytes: 150 packets at 16000 Hz give 120 frames * 320 samples * 2 =
        // 76800. EXPECT lets the test go on after a time-out, so that the pipeline is still
        // stopped below.
        EXPECT_TRUE(kem_client_session_test::WaitUntil([&] { return ReadFileBytes(output).size() >= expected; }));
        gst.Stop();
        const std::vector<int16_t> decoded = ReadS16(output);
        // Bytes to 16-bit samples, hence the half.
        ASSERT_GE(decoded.size(), expected / 2);
        const double correlation = BestCorrelation(ours, decoded, (int)frame, 1);
        printf("RED speex/%u in GStreamer: correlation with our own decoding %.3f\n", rate, correlation);
        // The bar can be this high because the reference is our decoding of the same payloads, not
        // the speech, so the loss from coding doesn't count.
        EXPECT_GE(correlation, 0.99);
    }
}

// GStreamer's RED over its Speex payloader, decoded by ours: each frame once, and a lost
// packet's frame recovered from the next one's redundant block, as the primaries decode alone.
TEST(KemAudioPlugInFromGStreamer, RedOfGStreamersSpeexDecodesInOursAsItsPrimaries)
{
    TempDir dir;
    for (uint32_t rate : {32000u, 16000u, 8000u})
    {
        SCOPED_TRACE(rate);
        const std::string input = Speech(dir, rate, 1);
        UdpSocket socket;
        // The pipeline ends with its file, so the command returns once the stream has been sent.
        // distance=1 makes each RED packet repeat the frame of the packet before it.
        ASSERT_TRUE(RunCommand("gst-launch-1.0 -q filesrc location=" + input +
                               " ! wavparse ! audioconvert ! speexenc ! rtpspeexpay pt=97 ! rtpredenc pt=100 "
                               "distance=1 ! udpsink host=127.0.0.1 sync=false port=" +
                               std::to_string(socket.port)));
        const std::vector<RtpPacket> red = ParseRtp(socket.Drain());
        ASSERT_GT(red.size(), 20u);
        std::vector<RtpPacket> primaries;
        for (const RtpPacket& p : red)
        {
            ASSERT_EQ(p.payloadType, 100);
            primaries.push_back({p.sequence, p.timestamp, 97, RedPrimary(p.payload)});
        }
        const std::vector<int16_t> reference =
            DecodeWithOurs(KemSpeexDecoderPlugInGetOps(), "SPEEX", 97, rate, 1, primaries, SpeexObserver);
        // Without this, two empty results would compare as equal below.
        ASSERT_FALSE(reference.empty());

        for (bool lose : {false, true})
        {
            SCOPED_TRACE(lose ? "packet 10 lost" : "nothing lost");
            KemMedia media;
            KemMediaConstruct(&media, 100, "RED", Alloc());
            media.clockRate = rate;
            media.hasBindings = 1;
            const uint32_t binding = 97;
            KemVector_KemUintPushBack(&media.bindings, &binding);
            KemMediaSource source{};
            uint32_t resolveRate = rate;
            KemDecoderPlugInBase* base = KemRedDecoderPlugInConstructWith(&source, &media, nullptr, nullptr, Alloc(),
                                                                          ResolveSpeexDecoder, &resolveRate);
            // The description is destroyed before the first packet arrives, so the RED decoder
            // must not depend on it after construction.
            KemMediaDestruct(&media);
            ASSERT_NE(base, nullptr);
            auto* d = reinterpret_cast<KemRedDecoderPlugIn*>(base);
            // Two recorders keep two levels apart: frames collects the samples of the inner Speex
            // decoders, counts what the RED decoder itself reports.
            Recorder frames, counts;
            for (uint32_t i = 0; i < d->decoderCount; ++i)
                *SpeexObserver(d->decoders[i]) = frames.observer;
            d->observer = counts.observer;
            // Index 10 is left out in the second pass. Its frame can come back only from the
            // redundant block of packet 11, which the check for more than 20 packets guarantees to
            // exist.
            for (size_t i = 0; i < red.size(); ++i)
                if (!(lose && i == 10))
                {
                    Packet packet(red[i].sequence, red[i].timestamp, red[i].payload);
                    KemRedDecoderPlugInReceiveFrame(d, &packet.header, &packet.map);
                }
            // Released while both recorders are still in scope, since the decoders hold their
            // observers.
            KemDecoderPlugInRelease(base);
            // The same reference serves both passes. The recovered frame must therefore be decoded
            // once and before the primary of packet 11; a repeated, skipped or misplaced frame
            // would change the samples.
            EXPECT_EQ(frames.AllSamples(), reference);
            // A recovered packet still counts as missing: the number reports the loss, not a gap
            // in the audio.
            EXPECT_EQ(counts.missing, lose ? 1u : 0u);
        }
    }
}

} // namespace
