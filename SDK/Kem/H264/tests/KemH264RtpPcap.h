// RTP payloads as a pcap of raw IPv4/UDP packets (PT 96 to port 5004) and tshark's dissection
// of them, field by field.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace kemrtp
{
// Gives tests a way to check RTP payloads against tshark instead of the library's own reader.
// Dissect hands the payloads to Pcap, writes the result to a temporary folder, runs tshark with
// the caller's -e options and returns its output lines in payload order. Failures on the way are
// reported as gtest expectations, so it has to be called from within a running test.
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
// Low byte first, for the pcap's file and record headers: 101 goes out as 65 00 00 00. Packet
// headers need Put16 and Put32, which write the high byte first.
inline void PutLe32(Bytes* out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out->push_back((uint8_t)(v >> (8 * i)));
}

// A pcap of raw IPv4 packets (link type 101), one RTP packet (PT 96) per payload to port 5004.
inline Bytes Pcap(const std::vector<Bytes>& payloads)
{
    Bytes f;
    PutLe32(&f, 0xA1B2C3D4);
    f.push_back(2), f.push_back(0), f.push_back(4), f.push_back(0);
    PutLe32(&f, 0), PutLe32(&f, 0), PutLe32(&f, 65535), PutLe32(&f, 101);
    uint16_t seq = 1;
    for (const Bytes& payload : payloads)
    {
        Bytes rtp = {0x80, 96};
        Put16(&rtp, seq++);
        Put32(&rtp, 90000), Put32(&rtp, 0x12345678);
        rtp.insert(rtp.end(), payload.begin(), payload.end());
        Bytes ip = {0x45, 0};
        Put16(&ip, (uint32_t)(20 + 8 + rtp.size()));
        // Identification and fragment fields are 0, TTL is 64 and protocol 17 is UDP. The checksum
        // must be 0 while the sum below is taken.
        Put32(&ip, 0), ip.push_back(64), ip.push_back(17), Put16(&ip, 0);
        Put32(&ip, 0x7F000001), Put32(&ip, 0x7F000001);
        uint32_t sum = 0;
        for (size_t i = 0; i < 20; i += 2)
            sum += (ip[i] << 8) | ip[i + 1];
        while (sum >> 16)
            sum = (sum & 0xFFFF) + (sum >> 16);
        ip[10] = (uint8_t)(~sum >> 8), ip[11] = (uint8_t)~sum;
        // The UDP length includes its own 8 byte header. A checksum of 0 means none was computed,
        // which IPv4 allows.
        Put16(&ip, 40000), Put16(&ip, 5004), Put16(&ip, (uint32_t)(8 + rtp.size())), Put16(&ip, 0);
        ip.insert(ip.end(), rtp.begin(), rtp.end());
        PutLe32(&f, seq), PutLe32(&f, 0), PutLe32(&f, (uint32_t)ip.size()), PutLe32(&f, (uint32_t)ip.size());
        f.insert(f.end(), ip.begin(), ip.end());
    }
    return f;
}

// tshark's fields of each frame, one line per frame.
inline std::vector<std::string> Dissect(const std::vector<Bytes>& payloads, const std::string& fields)
{
    // mkdtemp replaces the X's in place, so this has to be a writable array.
    char dir[] = "/tmp/kem-h264-dissect-XXXXXX";
    EXPECT_NE(nullptr, mkdtemp(dir));
    const std::string pcap = std::string(dir) + "/rtp.pcap", text = std::string(dir) + "/out.txt";
    Bytes f = Pcap(payloads);
    FILE* out = fopen(pcap.c_str(), "wb");
    EXPECT_NE(nullptr, out);
    fwrite(f.data(), 1, f.size(), out);
    fclose(out);
    const std::string command = "tshark -n -r " + pcap +
                                " -d udp.port==5004,rtp -d rtp.pt==96,h264 -T fields -E separator=: -E aggregator=, " +
                                fields + " > " + text + " 2> /dev/null";
    int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
    std::vector<std::string> lines;
    FILE* in = fopen(text.c_str(), "r");
    // fgets takes at most 4095 characters at a time, so a longer output line would come back as
    // two entries.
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
    std::system(("rm -rf " + std::string(dir)).c_str());
    return lines;
}

} // namespace kemrtp
