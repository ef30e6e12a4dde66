// The SRTP plug-in against independent SRTP stacks over loopback UDP: ffmpeg's own SRTP
// (not libsrtp) protects, we unprotect every packet and compare with ffmpeg's plain RTP of
// the same source; GStreamer's srtpenc and srtpdec (libsrtp2 with its own ciphers, in
// another process) exchange raw SRTP packets with us in both directions under the AES-256
// and the one-sided policies.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "MediaDescription/KemConnection.h"
#include "Os/KemRandom.h"
#include "Os/testing/KemTestFiles.h"
#include "Rtp/KemSrtp.h"
#include "Rtp/testing/KemRtpTestSupport.h"
#include "Transport/KemBase64.h"

extern char** environ;

using kem_rtp_test::Child;
using kem_rtp_test::CommandSucceeds;
using kem_rtp_test::HaveTool;

namespace
{

// Starts the SRTP module once before the first test and stops it after the last, so every session
// in this program runs on a module that is already up.
class SrtpPeerEnvironment : public ::testing::Environment
{
public:
    // The plug-in tests' fresh-process case starts the module itself.
    void SetUp() override
    {
        // TearDown tests the same variable, so the module is stopped here only if it was started
        // here. The two conditions must stay alike.
        if (!getenv("KEM_SRTP_FRESH_PROCESS"))
        {
            // A fatal failure in an environment's SetUp makes gtest run no test at all, so a
            // module that does not start is reported once.
            ASSERT_TRUE(SrtpPlugInInitialize());
        }
    }
    void TearDown() override
    {
        if (!getenv("KEM_SRTP_FRESH_PROCESS"))
            SrtpPlugInUninitialize();
    }
};
// The registration runs during static initialization, before RUN_ALL_TESTS. gtest owns and deletes
// the environment; the variable exists only to give the call a place to run.
const auto* g_env = ::testing::AddGlobalTestEnvironment(new SrtpPeerEnvironment);



sockaddr_in Loopback(uint16_t port)
{
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A loopback datagram socket that closes itself. Packets queue in its receive buffer from
// construction on, so a test can let a sender run to its end and read afterwards.
class Udp
{
public:
    // Bound to the port (0: any free one).
    explicit Udp(uint16_t port = 0)
    {
        // A failed socket() gives -1, which bind refuses as well, so the one check below covers
        // both failures.
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a = Loopback(port);
        if (bind(fd_, (sockaddr*)&a, sizeof a) != 0)
        {
            close(fd_);
            fd_ = -1;
            return;
        }
        // With port 0 the kernel picks the port during bind; only getsockname tells which one it
        // was.
        socklen_t n = sizeof a;
        getsockname(fd_, (sockaddr*)&a, &n);
        port_ = ntohs(a.sin_port);
        // Asks for 1 MiB because FfmpegSend and the GStreamer sender test read only after the
        // sending process has ended: the whole stream must wait in the kernel.
        int size = 1 << 20;
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    ~Udp()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    bool Ok() const { return fd_ >= 0; }
    // In host byte order; 0 when the bind failed.
    uint16_t Port() const { return port_; }
    // The result of sendto is not looked at: a datagram that gets lost shows up as a missing
    // packet at the receiver.
    void SendTo(uint16_t port, const std::string& bytes)
    {
        sockaddr_in a = Loopback(port);
        sendto(fd_, bytes.data(), bytes.size(), 0, (sockaddr*)&a, sizeof a);
    }
    // Datagrams until count arrived or nothing came for quietMs.
    std::vector<std::string> Receive(size_t count, int quietMs)
    {
        // quietMs limits each gap, not the whole call: Receive(100, 200) on a socket holding three
        // datagrams returns those three after one silence of 200 ms. A caller that knows the exact
        // count does not wait at the end.
        std::vector<std::string> got;
        // Larger than any UDP datagram, so recv never cuts a packet short.
        char buf[65536];
        while (got.size() < count)
        {
            pollfd p = {fd_, POLLIN, 0};
            // Both a timeout (0) and an error (-1) end the collection; what arrived so far is
            // still returned, so callers check the count.
            if (poll(&p, 1, quietMs) != 1)
                break;
            ssize_t n = recv(fd_, buf, sizeof buf, 0);
            if (n > 0)
                got.emplace_back(buf, (size_t)n);
        }
        return got;
    }

private:
    // -1 marks a socket that could not be bound; Ok and the destructor go by it.
    int fd_ = -1;
    uint16_t port_ = 0;
};

// An RTP socket on a free even port with its RTCP socket on the next one.
bool BindPair(std::unique_ptr<Udp>* rtp, std::unique_ptr<Udp>* rtcp)
{
    for (int attempt = 0; attempt < 50; ++attempt)
    {
        // reset builds the new socket before it closes the old one, so the port that failed in the
        // last round is still held and cannot be handed out again.
        rtp->reset(new Udp());
        // Port 65535 has no successor: + 1 would wrap to 0, which asks for any free port instead
        // of the next one.
        if (!(*rtp)->Ok() || (*rtp)->Port() == 65535)
            continue;
        rtcp->reset(new Udp((uint16_t)((*rtp)->Port() + 1)));
        if ((*rtcp)->Ok())
            return true;
    }
    return false;
}

// True once something else holds the UDP port (the peer's receiver is bound).
bool WaitUntilBound(uint16_t port, int seconds)
{
    // Probes by binding the port itself: as long as that succeeds nobody else holds it, and the
    // probe's socket is closed again at once. The steady clock keeps the deadline independent of
    // changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline)
    {
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a = Loopback(port);
        const int r = bind(fd, (sockaddr*)&a, sizeof a);
        // Saved before close, which may overwrite errno.
        const int e = errno;
        close(fd);
        // Only a port in use counts as the peer being ready; any other bind failure is tried again
        // until the deadline.
        if (r != 0 && e == EADDRINUSE)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// The socket closes on return, so the port is free but not reserved: another program can take it
// before the peer binds it.
uint16_t FreePort()
{
    Udp u;
    return u.Port();
}

// The bytes may include zeros, so keys, salts and payloads travel with their length and are never
// treated as C strings.
std::string RandomBytes(size_t n)
{
    std::string s(n, '\0');
    KemRandomGetBytes(&s[0], n);
    return s;
}

std::string Base64(const std::string& bytes)
{
    std::string out(KemBase64EncodedSize((uint32_t)bytes.size()), '\0');
    KemBase64Encode(bytes.data(), (uint32_t)bytes.size(), &out[0]);
    // Cuts the text at its first zero byte, dropping whatever room the size calculation left after
    // the characters. A 16-byte key with its 14-byte salt makes 30 bytes, hence 40 characters
    // without padding.
    out.resize(strlen(out.c_str()));
    return out;
}

// ToHex puts spaces between bytes, while GStreamer's key must be one unbroken word: 30 bytes
// become 60 digits, and the 46 bytes of an AES-256 key with salt become 92.
std::string HexText(const std::string& bytes)
{
    std::string hex = kem_rtp_test::ToHex(bytes), out;
    for (char c : hex)
        if (c != ' ')
            out.push_back(c);
    return out;
}

// One direction's settings and master key as a connection description carries them.
class Keys
{
public:
    // Builds one master key and two components without settings. Set must fill the components
    // before Remote or Local hands them to a session.
    Keys(const std::string& key, const std::string& salt)
    {
        KemAllocator* a = KemAllocatorGetDefault();
        KemVector_KemMasterKeyConstructDefault(&keys_, a);
        KemMasterKey k;
        // The salt comes before the key here, the reverse of this constructor's own order. Both
        // are byte strings, so the compiler would not notice a swap.
        KemMasterKeyConstruct(&k, salt.data(), (uint32_t)salt.size(), key.data(), (uint32_t)key.size(), a);
        KemVector_KemMasterKeyPushBack(&keys_, &k);
        KemMasterKeyDestruct(&k);
        KemComponentConstruct(&rtp_, KemComponentRtp, nullptr, a);
        KemComponentConstruct(&rtcp_, KemComponentRtcp, nullptr, a);
    }
    ~Keys()
    {
        KemComponentDestruct(&rtp_);
        KemComponentDestruct(&rtcp_);
        KemVector_KemMasterKeyDestruct(&keys_);
    }
    // cipherBits 0: no cipher settings; tagBits 0: no authentication settings.
    void Set(KemComponent* c, uint32_t cipherBits, uint32_t tagBits)
    {
        // The two settings are independent, which allows the one-sided policies: (0, 80)
        // authenticates readable payloads, (128, 0) encrypts without a tag.
        if (cipherBits)
            KemComponentSetEncryption(c, "AES", "CM", cipherBits);
        if (tagBits)
            KemComponentSetAuthentication(c, "SHA-1", "HMAC", 160, tagBits);
    }
    KemComponent* Rtp() { return &rtp_; }
    KemComponent* Rtcp() { return &rtcp_; }
    // Gives the session the keys for packets it receives, as Unprotect needs them. RTP and RTCP
    // share the master key but each has its own cipher and tag settings.
    bool Remote(SrtpSession* s)
    {
        return s->ops->setRemoteCryptoData(s, &keys_, KemComponentGetEncryption(&rtp_),
                                           KemComponentGetAuthentication(&rtp_), KemComponentGetEncryption(&rtcp_),
                                           KemComponentGetAuthentication(&rtcp_));
    }
    // The same for packets the session sends, as Protect needs them. The peer must be given the
    // identical key, salt and settings.
    bool Local(SrtpSession* s)
    {
        return s->ops->setLocalCryptoData(s, &keys_, KemComponentGetEncryption(&rtp_),
                                          KemComponentGetAuthentication(&rtp_), KemComponentGetEncryption(&rtcp_),
                                          KemComponentGetAuthentication(&rtcp_));
    }

private:
    KemVector_KemMasterKey keys_;
    KemComponent rtp_;
    KemComponent rtcp_;
};

// One SRTP session with an output buffer that all calls share. Tests that loop over settings call
// TearDown and SetUp themselves, so each round gets a new session and no key or packet history
// carries over from the last.
class SrtpPeerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SrtpFactoryConstruct(&factory_, KemAllocatorGetDefault());
        session_ = SrtpFactoryCreateSession(&factory_);
        ASSERT_NE(session_, nullptr);
        KemDataBufferConstruct(&buffer_, 0, KemAllocatorGetDefault());
    }
    void TearDown() override
    {
        // The session goes back to the factory that made it, so the factory is destructed last.
        KemDataBufferDestruct(&buffer_);
        SrtpFactoryDestroySession(&factory_, session_);
        SrtpFactoryDestruct(&factory_);
    }
    // The session writes into buffer_, which the next call reuses, so the result is copied out. On
    // failure *plain stays as it was.
    bool Unprotect(const std::string& wire, bool rtcp, std::string* plain)
    {
        const bool ok = rtcp ? session_->ops->decryptRtcp(session_, (const uint8_t*)wire.data(), (uint32_t)wire.size(),
                                                          &buffer_, KemAllocatorGetDefault())
                             : session_->ops->decryptRtp(session_, (const uint8_t*)wire.data(), (uint32_t)wire.size(),
                                                         &buffer_, KemAllocatorGetDefault());
        if (ok)
            plain->assign((const char*)buffer_.data, buffer_.length);
        return ok;
    }
    // Takes a whole RTP packet, header included, as a single-piece buffer list. A failure gives an
    // empty string, which the callers' size checks catch.
    std::string Protect(const std::string& packet)
    {
        const KemTransportBuffer one = {packet.data(), (uint32_t)packet.size()};
        if (!session_->ops->encryptRtp(session_, &one, 1, &buffer_, KemAllocatorGetDefault()))
            return std::string();
        return std::string((const char*)buffer_.data, buffer_.length);
    }

    SrtpFactory factory_;
    SrtpSession* session_ = nullptr;
    KemDataBuffer buffer_;
};

// ffmpeg sends one second of a sine tone as PCMU over RTP; its SRTP packets must unprotect
// to exactly the packets its plain RTP carries for the same source.
std::vector<std::string> FfmpegSend(const std::vector<std::string>& srtpOptions, const std::string& url, Udp* rtp,
                                    Udp* rtcp, std::vector<std::string>* reports)
{
    // The SSRC is fixed so that it can be recognized later: 305419896 is 0x12345678, the bytes 12
    // 34 56 78 on the wire.
    std::vector<std::string> args = {"ffmpeg",
                                     "-hide_banner",
                                     "-loglevel",
                                     "error",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "sine=frequency=440:duration=1:sample_rate=8000",
                                     "-c:a",
                                     "pcm_mulaw",
                                     "-payload_type",
                                     "0",
                                     "-ssrc",
                                     "305419896",
                                     "-f",
                                     "rtp"};
    // ffmpeg applies options to the next file named on its command line, so the SRTP options must
    // stand before the output URL.
    args.insert(args.end(), srtpOptions.begin(), srtpOptions.end());
    args.push_back(url);
    Child ffmpeg(args);
    // An empty result stands for a failed run; the callers' checks on the packet count turn it
    // into a test failure.
    if (!ffmpeg.Started() || !ffmpeg.WaitSucceeded())
        return {};
    // Drained even when the caller wants no reports: both runs use the same sockets, and plain
    // RTCP left over from the first would be taken for SRTCP in the second.
    std::vector<std::string> got = rtcp->Receive(100, 200);
    if (reports)
        *reports = got;
    return rtp->Receive(1000, 200);
}

TEST_F(SrtpPeerTest, FfmpegSrtpUnprotectsPacketForPacket)
{
    if (!HaveTool("ffmpeg"))
        GTEST_SKIP() << "ffmpeg not installed";
    for (uint32_t tag : {80u, 32u})
    {
        SCOPED_TRACE(tag);
        // gtest has already called SetUp before the test body, and calls TearDown after it.
        // Tearing down first and setting up again keeps the pairs balanced in every round.
        TearDown();
        SetUp();
        std::unique_ptr<Udp> rtp, rtcp;
        ASSERT_TRUE(BindPair(&rtp, &rtcp));
        const std::string url = "127.0.0.1:" + std::to_string(rtp->Port());
        // The reference run without SRTP. It goes to the same port with the same source and must
        // be read out completely before the protected run starts.
        const std::vector<std::string> plain = FfmpegSend({}, "rtp://" + url, rtp.get(), rtcp.get(), nullptr);
        // Keeps the comparison below from passing on an empty or nearly empty stream.
        ASSERT_GE(plain.size(), 8u);

        const std::string key = RandomBytes(16), salt = RandomBytes(14);
        Keys keys(key, salt);
        keys.Set(keys.Rtp(), 128, tag);
        // ffmpeg tags SRTCP as short as SRTP under the 32-bit suite, so the RTCP component
        // carries the same settings.
        keys.Set(keys.Rtcp(), 128, tag);
        ASSERT_TRUE(keys.Remote(session_));
        std::vector<std::string> reports;
        const std::string suite = tag == 80 ? "AES_CM_128_HMAC_SHA1_80" : "AES_CM_128_HMAC_SHA1_32";
        // ffmpeg takes the key directly followed by the salt, in Base64.
        const std::vector<std::string> wire =
            FfmpegSend({"-srtp_out_suite", suite, "-srtp_out_params", Base64(key + salt)}, "srtp://" + url, rtp.get(),
                       rtcp.get(), &reports);
        ASSERT_EQ(wire.size(), plain.size());
        for (size_t i = 0; i < wire.size(); ++i)
        {
            // AES in counter mode needs no padding, so only the tag is added: 10 bytes for 80
            // bits, 4 for 32.
            ASSERT_EQ(wire[i].size(), plain[i].size() + tag / 8) << i;
            std::string back;
            ASSERT_TRUE(Unprotect(wire[i], false, &back)) << i;
            // Sequence numbers and timestamps start at random values in each run: the rest
            // of the packet must be the same.
            EXPECT_EQ(back.substr(0, 2), plain[i].substr(0, 2)) << i;
            // Bytes 2 to 7 hold the sequence number and timestamp and are left out; from byte 8 on
            // come the SSRC and the payload.
            EXPECT_EQ(back.substr(8), plain[i].substr(8)) << i;
        }
        ASSERT_FALSE(reports.empty());
        for (const std::string& r : reports)
        {
            std::string back;
            // A sender report without report blocks has 28 bytes; SRTCP appends a 4-byte index and
            // the tag, which makes 42 bytes with 80 bits and 36 with 32.
            ASSERT_EQ(r.size(), 28 + 4 + tag / 8);
            ASSERT_TRUE(Unprotect(r, true, &back));
            EXPECT_EQ((uint8_t)back[1], 200); // a sender report
            EXPECT_EQ(back.substr(4, 4), kem_rtp_test::Hex("12 34 56 78"));
        }
    }
}

// ffmpeg reads our SRTP stream from an SDP with a=crypto and writes the PCMU payloads it
// took out of it: they must be the samples we sent.
TEST_F(SrtpPeerTest, FfmpegReadsOurSrtpFromAnSdpWithCrypto)
{
    if (!HaveTool("ffmpeg"))
        GTEST_SKIP() << "ffmpeg not installed";
    for (uint32_t tag : {80u, 32u})
    {
        SCOPED_TRACE(tag);
        TearDown();
        SetUp();
        const std::string key = RandomBytes(16), salt = RandomBytes(14);
        Keys keys(key, salt);
        keys.Set(keys.Rtp(), 128, tag);
        keys.Set(keys.Rtcp(), 128, tag);
        // Local keys, because here our side protects and ffmpeg unprotects.
        ASSERT_TRUE(keys.Local(session_));

        KemTestTempDir dir("kem-srtp-ffmpeg");
        ASSERT_TRUE(dir.Ok());
        const std::string sdpPath = dir.path + "/in.sdp", outPath = dir.path + "/out.ul";
        const uint16_t port = FreePort();
        {
            FILE* f = fopen(sdpPath.c_str(), "w");
            ASSERT_NE(f, nullptr);
            // ffmpeg learns the port, the suite and the key from this text alone, so they must
            // match what keys holds: tag completes the suite's name, and the inline part is key
            // then salt.
            fprintf(f,
                    "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=SRTP\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                    "m=audio %u RTP/SAVP 0\r\na=rtpmap:0 PCMU/8000\r\n"
                    "a=crypto:1 AES_CM_128_HMAC_SHA1_%u inline:%s\r\n",
                    port, tag, Base64(key + salt).c_str());
            // Closed before ffmpeg starts, so that the text is on disk and not still in the stdio
            // buffer.
            fclose(f);
        }
        const int kPackets = 50;
        // The whitelist lets an SDP read from a file open the network protocols it names. Copying
        // the codec writes the PCMU bytes untouched, so the output can be compared byte for byte.
        Child ffmpeg({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-protocol_whitelist",
                      "file,udp,rtp,srtp,crypto", "-i", sdpPath, "-c:a", "copy", "-frames:a", std::to_string(kPackets),
                      "-f", "mulaw", "-y", outPath});
        ASSERT_TRUE(ffmpeg.Started());
        // Datagrams sent before ffmpeg has bound its port would be lost, and the output would lack
        // its first samples.
        ASSERT_TRUE(WaitUntilBound(port, 20));

        Udp out;
        std::string samples;
        for (uint16_t i = 0; i < kPackets + 10; ++i) // a few more: ffmpeg may stop reading at its count
        {
            const uint16_t seq = (uint16_t)(1000 + i);
            // PCMU has one byte per sample, so each 160-byte payload moves the timestamp on by
            // 160: packet 3 carries 480.
            const uint32_t ts = 160u * i;
            // Version 2, payload type 0 and the SSRC; the six zero bytes are filled in below, high
            // byte first. Sequence number 1000 becomes 03 E8.
            std::string packet = kem_rtp_test::Hex("80 00 00 00 00 00 00 00 12 34 56 78");
            packet[2] = (char)(seq >> 8);
            packet[3] = (char)seq;
            packet[4] = (char)(ts >> 24);
            packet[5] = (char)(ts >> 16);
            packet[6] = (char)(ts >> 8);
            packet[7] = (char)ts;
            // Random samples make every payload different, so a lost, repeated or reordered packet
            // cannot go unnoticed.
            const std::string payload = RandomBytes(160);
            if (i < kPackets)
                samples += payload;
            const std::string wire = Protect(packet + payload);
            // 12 bytes of header and 160 of payload plus the tag: 182 or 176 bytes.
            ASSERT_EQ(wire.size(), 172 + tag / 8);
            out.SendTo(port, wire);
        }
        bool succeeded = false;
        EXPECT_TRUE(ffmpeg.WaitExit(20, &succeeded) && succeeded);
        std::string decoded;
        // If ffmpeg wrote no file, decoded stays empty and the size check below fails.
        if (FILE* f = fopen(outPath.c_str(), "rb"))
        {
            char buf[4096];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, f)) > 0)
                decoded.append(buf, n);
            fclose(f);
        }
        // Expects 50 times 160, or 8000 bytes; the size tells missing packets apart from wrong
        // content. The next check prints no binary data when it fails.
        EXPECT_EQ(decoded.size(), samples.size());
        EXPECT_TRUE(decoded == samples);
        unlink(sdpPath.c_str());
        unlink(outPath.c_str());
    }
}

// GStreamer's libsrtp2 with its own ciphers in another process, raw packets over UDP.
struct GstPolicy
{
    const char* name;
    uint32_t keyBytes;   // master key without salt
    uint32_t cipherBits; // 0: null cipher
    uint32_t tagBits;    // 0: no authentication
    const char* cipher;  // GStreamer's names
    const char* auth;
    // SRTCP: GStreamer insists on authenticated RTCP and sizes the master key by the
    // ciphers alone, so both one-sided RTP policies pair with AES-128 and the 80-bit tag
    // for RTCP (one 30-byte master key for both).
    uint32_t rtcpCipherBits;
    // Neither GStreamer test below passes an RTCP packet through the session; these values only
    // complete the settings on both sides.
    uint32_t rtcpTagBits;
    const char* rtcpCipher;
    const char* rtcpAuth;
};

// keyBytes matches the cipher, 32 for AES-256 and 16 for AES-128. The null-cipher row still needs
// 16, because its RTCP encrypts with AES-128 under the same master key.
const GstPolicy kGstPolicies[] = {
    {"AES_CM_256_HMAC_SHA1_80", 32, 256, 80, "aes-256-icm", "hmac-sha1-80", 256, 80, "aes-256-icm", "hmac-sha1-80"},
    {"AES_CM_256_HMAC_SHA1_32", 32, 256, 32, "aes-256-icm", "hmac-sha1-32", 256, 80, "aes-256-icm", "hmac-sha1-80"},
    {"AES_CM_128_NULL_AUTH", 16, 128, 0, "aes-128-icm", "null", 128, 80, "aes-128-icm", "hmac-sha1-80"},
    {"NULL_HMAC_SHA1_80", 16, 0, 80, "null", "hmac-sha1-80", 128, 80, "aes-128-icm", "hmac-sha1-80"},
};

bool HaveGstSrtp()
{
    return CommandSucceeds("gst-inspect-1.0 srtpenc") && CommandSucceeds("gst-inspect-1.0 srtpdec");
}

// Runs the same source twice, first plain and then through srtpenc, and compares the unprotected
// packets with the plain ones.
TEST_F(SrtpPeerTest, GstreamerSrtpencToUs)
{
    if (!HaveGstSrtp())
        GTEST_SKIP() << "GStreamer's srtp elements not installed";
    for (const GstPolicy& p : kGstPolicies)
    {
        SCOPED_TRACE(p.name);
        TearDown();
        SetUp();
        const std::string key = RandomBytes(p.keyBytes), salt = RandomBytes(14);
        Keys keys(key, salt);
        keys.Set(keys.Rtp(), p.cipherBits, p.tagBits);
        keys.Set(keys.Rtcp(), p.rtcpCipherBits, p.rtcpTagBits);
        ASSERT_TRUE(keys.Remote(session_));

        // A socket for each run, so that packets of the plain and the protected stream cannot mix.
        Udp plainSocket, wireSocket;
        const std::string source =
            "audiotestsrc num-buffers=20 samplesperbuffer=160 ! audio/x-raw,rate=8000,channels=1 "
            "! mulawenc ! rtppcmupay ssrc=305419896";
        // Cuts the pipeline text into arguments at spaces, skipping empty ones. There is no
        // quoting, so no single argument may contain a space. It returns only when the pipeline
        // has ended, with the packets waiting in the socket.
        const auto launch = [&](const std::string& tail)
        {
            std::vector<std::string> args = {"gst-launch-1.0", "-q"};
            std::string line = source + " ! " + tail;
            size_t start = 0;
            while (start < line.size())
            {
                size_t end = line.find(' ', start);
                if (end == std::string::npos)
                    end = line.size();
                if (end > start)
                    args.push_back(line.substr(start, end - start));
                start = end + 1;
            }
            Child gst(args);
            return gst.Started() && gst.WaitSucceeded();
        };
        ASSERT_TRUE(launch("udpsink host=127.0.0.1 port=" + std::to_string(plainSocket.Port())));
        const std::vector<std::string> plain = plainSocket.Receive(20, 500);
        ASSERT_EQ(plain.size(), 20u);
        ASSERT_TRUE(launch("srtpenc key=" + HexText(key + salt) + " rtp-cipher=" + p.cipher + " rtp-auth=" + p.auth +
                           " rtcp-cipher=" + p.rtcpCipher + " rtcp-auth=" + p.rtcpAuth +
                           " ! udpsink host=127.0.0.1 port=" + std::to_string(wireSocket.Port())));
        const std::vector<std::string> wire = wireSocket.Receive(20, 500);
        ASSERT_EQ(wire.size(), 20u);
        for (size_t i = 0; i < wire.size(); ++i)
        {
            ASSERT_EQ(wire[i].size(), plain[i].size() + p.tagBits / 8) << i;
            // The payload must differ from the plain one exactly when there is a cipher. The cut
            // at 160 bytes leaves the tag out; with it the null-cipher row would seem encrypted.
            EXPECT_EQ(wire[i].substr(12, 160) != plain[i].substr(12), p.cipherBits != 0) << i;
            std::string back;
            ASSERT_TRUE(Unprotect(wire[i], false, &back)) << i;
            // The payloader starts sequence number and timestamp at random values in each run, so
            // only the payload and the SSRC can be compared.
            EXPECT_EQ(back.substr(12), plain[i].substr(12)) << i;
            EXPECT_EQ(back.substr(8, 4), plain[i].substr(8, 4)) << i;
        }
    }
}

TEST_F(SrtpPeerTest, UsToGstreamerSrtpdec)
{
    if (!HaveGstSrtp())
        GTEST_SKIP() << "GStreamer's srtp elements not installed";
    for (const GstPolicy& p : kGstPolicies)
    {
        SCOPED_TRACE(p.name);
        TearDown();
        SetUp();
        const std::string key = RandomBytes(p.keyBytes), salt = RandomBytes(14);
        Keys keys(key, salt);
        keys.Set(keys.Rtp(), p.cipherBits, p.tagBits);
        keys.Set(keys.Rtcp(), p.rtcpCipherBits, p.rtcpTagBits);
        ASSERT_TRUE(keys.Local(session_));

        // out sends the protected packets to the pipeline, and back receives what srtpdec
        // forwards.
        Udp out, back;
        // srtpdec takes key, ciphers and SSRC from the caps. The SSRC is 0x12345678 as in the
        // packets below, and the rollover counter of 0 fits a new session that starts at sequence
        // number 0.
        const std::string caps = std::string("caps=application/x-srtp,media=(string)audio,clock-rate=(int)8000,"
                                             "encoding-name=(string)PCMU,payload=(int)0,ssrc=(uint)305419896,") +
                                 "srtp-key=(buffer)" + HexText(key + salt) + ",srtp-cipher=(string)" + p.cipher +
                                 ",srtp-auth=(string)" + p.auth + ",srtcp-cipher=(string)" + p.rtcpCipher +
                                 ",srtcp-auth=(string)" + p.rtcpAuth + ",roc=(uint)0";
        // A port found free may be taken by another program before the pipeline binds it: the
        // pipeline then ends, and another port is tried.
        uint16_t gstPort = 0;
        std::unique_ptr<Child> gst;
        for (int attempt = 0; attempt < 5 && !gst; ++attempt)
        {
            gstPort = FreePort();
            gst.reset(new Child({"gst-launch-1.0", "-q", "udpsrc", "address=127.0.0.1",
                                 "port=" + std::to_string(gstPort), caps, "!", "srtpdec", "!", "udpsink",
                                 "host=127.0.0.1", "port=" + std::to_string(back.Port())}));
            ASSERT_TRUE(gst->Started());
            // A bound port alone proves little, since another program may hold it; only together
            // with a pipeline that still runs is it taken as ready. Otherwise the reset makes the
            // loop try another port.
            if (!WaitUntilBound(gstPort, 20) || !gst->Running())
                gst.reset();
        }
        ASSERT_TRUE(gst) << "the pipeline bound no port";

        std::vector<std::string> sent;
        for (uint16_t seq = 0; seq < 20; ++seq)
        {
            std::string packet = kem_rtp_test::Hex("80 00 00 00 00 00 00 00 12 34 56 78");
            packet[2] = (char)(seq >> 8);
            packet[3] = (char)seq;
            const uint32_t ts = 160u * seq;
            packet[4] = (char)(ts >> 24);
            packet[5] = (char)(ts >> 16);
            packet[6] = (char)(ts >> 8);
            packet[7] = (char)ts;
            packet += RandomBytes(160);
            // Keeps the packet as it was before protection, to compare with what comes back.
            sent.push_back(packet);
            const std::string wire = Protect(packet);
            ASSERT_EQ(wire.size(), packet.size() + p.tagBits / 8);
            out.SendTo(gstPort, wire);
        }
        // Returns as soon as all 20 are there; the long quiet time only matters when packets are
        // missing or the pipeline is slow.
        const std::vector<std::string> got = back.Receive(20, 3000);
        ASSERT_EQ(got.size(), sent.size());
        // Here whole packets must match, header included: we chose the sequence numbers and
        // timestamps ourselves, and unprotecting restores the packet exactly.
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(got[i], sent[i]) << i;
    }
}

} // namespace
