// RTP payloads as a pcap of raw IPv4/UDP packets (PT 96 to port 5004) and tshark's dissection
// of them, field by field; RTP packets sent on loopback to ffmpeg reading an SDP.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "Os/testing/KemTestFiles.h"
#include "Os/testing/KemTestWait.h"
#include "tests/peers/KemPeerProcess.h"

namespace kemrtp
{
typedef std::vector<uint8_t> Bytes;

inline void Put16(Bytes* out, uint32_t v)
{
    out->push_back((uint8_t)(v >> 8));
    out->push_back((uint8_t)v);
}
inline void Put32(Bytes* out, uint32_t v)
{
    Put16(out, v >> 16);
    Put16(out, v);
}
inline void PutLe32(Bytes* out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out->push_back((uint8_t)(v >> (8 * i)));
}

// A pcap of raw IPv4 packets (link type 101), one UDP datagram each to port 5004.
inline Bytes PcapOfDatagrams(const std::vector<Bytes>& datagrams)
{
    Bytes f;
    PutLe32(&f, 0xA1B2C3D4);
    f.push_back(2), f.push_back(0), f.push_back(4), f.push_back(0);
    PutLe32(&f, 0), PutLe32(&f, 0), PutLe32(&f, 65535), PutLe32(&f, 101);
    uint32_t n = 1;
    for (const Bytes& udp : datagrams)
    {
        Bytes ip = {0x45, 0};
        Put16(&ip, (uint32_t)(20 + 8 + udp.size()));
        Put32(&ip, 0), ip.push_back(64), ip.push_back(17), Put16(&ip, 0);
        Put32(&ip, 0x7F000001), Put32(&ip, 0x7F000001);
        uint32_t sum = 0;
        for (size_t i = 0; i < 20; i += 2)
            sum += (ip[i] << 8) | ip[i + 1];
        while (sum >> 16)
            sum = (sum & 0xFFFF) + (sum >> 16);
        ip[10] = (uint8_t)(~sum >> 8), ip[11] = (uint8_t)~sum;
        Put16(&ip, 40000), Put16(&ip, 5004), Put16(&ip, (uint32_t)(8 + udp.size())), Put16(&ip, 0);
        ip.insert(ip.end(), udp.begin(), udp.end());
        PutLe32(&f, ++n), PutLe32(&f, 0), PutLe32(&f, (uint32_t)ip.size()), PutLe32(&f, (uint32_t)ip.size());
        f.insert(f.end(), ip.begin(), ip.end());
    }
    return f;
}

// The same with one RTP packet (PT 96) around each payload.
inline Bytes Pcap(const std::vector<Bytes>& payloads)
{
    std::vector<Bytes> packets;
    uint16_t seq = 1;
    for (const Bytes& payload : payloads)
    {
        Bytes rtp = {0x80, 96};
        Put16(&rtp, seq++);
        Put32(&rtp, 90000), Put32(&rtp, 0x12345678);
        rtp.insert(rtp.end(), payload.begin(), payload.end());
        packets.push_back(std::move(rtp));
    }
    return PcapOfDatagrams(packets);
}

// tshark's output for a pcap with the given options ("-d ... -T fields ..."), one line per line.
inline std::vector<std::string> TsharkLines(const Bytes& f, const std::string& options)
{
    KemTestTempDir dir("kem-h264-dissect");
    EXPECT_TRUE(dir.Ok());
    const std::string pcap = dir.path + "/rtp.pcap", text = dir.path + "/out.txt";
    FILE* out = fopen(pcap.c_str(), "wb");
    EXPECT_NE(nullptr, out);
    fwrite(f.data(), 1, f.size(), out);
    fclose(out);
    const std::string command = "tshark -n -r " + pcap + " " + options + " > " + text + " 2> /dev/null";
    int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
    std::vector<std::string> lines;
    FILE* in = fopen(text.c_str(), "r");
    char line[4096];
    while (in && fgets(line, sizeof(line), in))
    {
        std::string l(line);
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r'))
            l.pop_back();
        lines.push_back(l);
    }
    if (in)
        fclose(in);
    return lines;
}

// tshark's fields of each frame, one line per frame.
inline std::vector<std::string> Dissect(const std::vector<Bytes>& payloads, const std::string& fields)
{
    return TsharkLines(Pcap(payloads), "-d udp.port==5004,rtp -d rtp.pt==96,h264 -T fields -E separator=: "
                                       "-E aggregator=, " + fields);
}

// An RTP packet (by default PT 96, SSRC 12345) around a payload.
inline Bytes RtpPacket(uint16_t seq, uint32_t ts, bool marker, const Bytes& payload, uint8_t pt = 96,
                       uint32_t ssrc = 12345)
{
    Bytes p = {0x80, (uint8_t)((pt & 0x7f) | (marker ? 0x80 : 0))};
    Put16(&p, seq);
    Put32(&p, ts);
    Put32(&p, ssrc);
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

// The bytes waiting on the loopback UDP socket bound to port, -1 when none is bound.
inline long UdpReceiveQueue(uint16_t port)
{
    std::ifstream f("/proc/net/udp");
    std::string line;
    char local[16];
    snprintf(local, sizeof(local), ":%04X", port);
    while (std::getline(f, line))
    {
        std::istringstream in(line);
        std::string slot, address, remote, state, queues;
        in >> slot >> address >> remote >> state >> queues;
        if (address.size() > 5 && address.compare(address.size() - 5, 5, local) == 0)
            return std::strtol(queues.substr(queues.find(':') + 1).c_str(), nullptr, 16);
    }
    return -1;
}

inline bool UdpPortBound(uint16_t port)
{
    return UdpReceiveQueue(port) >= 0;
}

// Sends the RTP packets on loopback to ffmpeg reading an SDP (by default PT 96, H264/90000,
// packetization-mode 1; sdpOf(port) gives another, inputOptions go before its -i) with the given
// output arguments (e.g. "-c copy -f h264 <file>"); true when ffmpeg ended well. A packet waits
// while ffmpeg has more than 64 KB unread, so that its socket never overflows whatever the
// machine's load.
inline bool ThroughFfmpeg(const std::string& dir, const std::vector<Bytes>& packets, const std::string& output,
                          const std::function<std::string(uint16_t)>& sdpOf = nullptr,
                          const std::string& inputOptions = "")
{
    const std::string sdp = dir + "/in.sdp";
    // ffmpeg binds the SDP's port and its RTCP neighbour: a free even port whose odd neighbour
    // is free too, released for ffmpeg to take. Another process may take either in between
    // (parallel tests bind ephemeral ports all the time): ffmpeg then ends without binding
    // and the run starts again on another pair.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    uint16_t port = 0;
    std::string command;
    KemPeerProcess ffmpeg;
    for (int attempt = 0; attempt < 5 && port == 0; ++attempt)
    {
        uint16_t pair = 0;
        for (int look = 0; look < 50 && pair == 0; ++look)
        {
            int probe = socket(AF_INET, SOCK_DGRAM, 0), neighbour = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in at = addr;
            socklen_t len = sizeof(at);
            if (bind(probe, (sockaddr*)&at, sizeof(at)) == 0 && getsockname(probe, (sockaddr*)&at, &len) == 0)
            {
                const uint16_t got = ntohs(at.sin_port);
                const uint16_t even = (uint16_t)(got & ~1u);
                if (even >= 1024)
                {
                    at.sin_port = htons((uint16_t)(got == even ? even + 1 : even));
                    if (bind(neighbour, (sockaddr*)&at, sizeof(at)) == 0)
                        pair = even;
                }
            }
            close(probe);
            close(neighbour);
        }
        EXPECT_NE(pair, 0) << "no free pair of UDP ports";
        if (pair == 0)
            return false;
        {
            std::ofstream f(sdp, std::ios::trunc);
            if (sdpOf)
                f << sdpOf(pair);
            else
                f << "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=test\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=video " << pair
                  << " RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1\r\n";
        }
        command = "exec ffmpeg -v error -nostdin -protocol_whitelist file,udp,rtp -listen_timeout 1 " + inputOptions +
                  " -i " + sdp + " -y " + output;
        const bool started = ffmpeg.Start("/bin/sh", {"-c", command}, KemPeerProcessOptions{});
        EXPECT_TRUE(started) << command;
        if (!started)
            return false;
        // ffmpeg ends its input once its socket has stayed idle past listen_timeout; every packet
        // is queued on that socket before then.
        bool ended = false;
        const bool bound = KemTestWaitUntil(
            [&] {
                if (UdpPortBound(pair))
                    return true;
                ended = !ffmpeg.Running();
                return ended;
            },
            kKemTestWaitLimit, std::chrono::milliseconds(20));
        if (bound && !ended)
            port = pair;
        else if (!ended)
        {
            ADD_FAILURE() << "ffmpeg bound no port within the wait: " << command;
            ffmpeg.Signal(SIGKILL);
            ffmpeg.Stop();
            return false;
        }
    }
    EXPECT_NE(port, 0) << "ffmpeg could not bind its ports in 5 tries: " << command;
    if (port == 0)
        return false;
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    addr.sin_port = htons(port);
    for (const Bytes& p : packets)
    {
        if (UdpReceiveQueue(port) > 65536)
        {
            EXPECT_TRUE(KemTestWaitUntil([&] { return UdpReceiveQueue(port) <= 16384; }, kKemTestWaitLimit,
                                         std::chrono::milliseconds(1)));
        }
        EXPECT_EQ((ssize_t)p.size(), sendto(fd, p.data(), p.size(), 0, (sockaddr*)&addr, sizeof(addr)));
    }
    close(fd);
    const bool succeeded = ffmpeg.WaitSucceeded(std::chrono::minutes(5));
    EXPECT_TRUE(succeeded) << command;
    return succeeded;
}

} // namespace kemrtp
