// dumpcap and tshark for the call tests' captures (see KemPacketCapture.h).
#include "KemPacketCapture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "Client/KemClientMediaSession.h"
#include "Os/testing/KemTestCommands.h"
#include "Os/testing/KemTestWait.h"

namespace kem_capture_test
{
PacketCapture::~PacketCapture()
{
    Stop();
}

// One capture per object: folder_ stays set even after a failed start, so a second call returns
// false and another try needs a new object.
bool PacketCapture::Start()
{
    if (folder_)
        return false;
    folder_ = std::make_unique<KemTestTempDir>("kem-capture");
    if (!folder_->Ok())
        return false;
    file_ = folder_->File("capture.pcapng");
    KemPeerProcessOptions options;
    options.errorsToOutput = true; // -q: what it says goes to standard error
    if (!dumpcap_.Start("dumpcap", {"-q", "-i", "lo", "-w", file_}, options))
    {
        errors_ = "dumpcap could not be started";
        return false;
    }
    // dumpcap names the file once the interface is open and the file made; packets sent
    // from then on are in it.
    const bool open = dumpcap_.WaitForText("File: ") && dumpcap_.WaitForLineWith("File: ", "");
    errors_ = dumpcap_.Text();
    // dumpcap may still be running when the expected line never came, so it is ended here; End
    // also reads its output again into errors_.
    if (!open)
        End();
    return open;
}

namespace
{
const char kMarker[] = "kem-capture-end-marker";
} // namespace

// One datagram from and to a socket of our own on 127.0.0.1 (nothing answers it).
bool PacketCapture::SendMarker()
{
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    // Binding port 0 lets the kernel pick a free port and getsockname writes it back into a, so
    // the datagram goes to its own socket and carries the same source and destination port. The &&
    // chain keeps that order: without getsockname the send would aim at port 0.
    const bool sent =
        bind(s, (sockaddr*)&a, sizeof a) == 0 && getsockname(s, (sockaddr*)&a, &length) == 0 &&
        sendto(s, kMarker, sizeof kMarker - 1, 0, (sockaddr*)&a, sizeof a) == (ssize_t)(sizeof kMarker - 1);
    markerPort_ = ntohs(a.sin_port);
    close(s);
    return sent;
}

bool PacketCapture::Stop()
{
    if (!dumpcap_.Running())
        return false;
    // dumpcap writes and flushes what the kernel handed over about twice a second.
    const bool drained =
        SendMarker() && KemTestWaitUntil([&] { return ReadWholeFile(file_).find(kMarker) != std::string::npos; },
                                         kKemTestWaitLimit, std::chrono::milliseconds(50));
    // dumpcap is ended even when the marker was not found. End replaces errors_, so the marker
    // message can only be appended after it.
    const bool ended = End();
    if (!drained)
        errors_ += "the end marker never reached the capture file\n";
    return ended && drained;
}

bool PacketCapture::End()
{
    // Its last words (the packet count) are read by the helper, so it never blocks on a full pipe.
    dumpcap_.Terminate();
    errors_ = dumpcap_.Text();
    const int status = dumpcap_.exitStatus();
    // The value is a wait status: -1 is ruled out before the macros take it apart, and an end by a
    // signal does not count as clean.
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Reads the file anew at each call. The marker is recognised by its source port alone, which
// SendMarker stored.
std::vector<CapturedDatagram> PacketCapture::Datagrams(const std::set<uint16_t>& rtpPorts) const
{
    std::vector<CapturedDatagram> all = CapturedUdp(file_, rtpPorts);
    std::vector<CapturedDatagram> out;
    for (CapturedDatagram& d : all)
        if (d.sourcePort != markerPort_)
            out.push_back(std::move(d));
    return out;
}

namespace
{
// Pairs hex digits, the first waiting in high until the second arrives: "80:6f" gives 8 << 4 | 0 =
// 0x80, then 0x6f. Only 0-9 and a-f count as digits, and an unpaired last digit is dropped.
std::vector<uint8_t> FromHex(const std::string& text)
{
    std::vector<uint8_t> out;
    int high = -1;
    for (char c : text)
    {
        const int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (v < 0)
            continue; // separators
        if (high < 0)
            high = v;
        else
            out.push_back((uint8_t)(high << 4 | v)), high = -1;
    }
    return out;
}

// Base 0 takes plain decimal as well as values with an 0x prefix; an empty field gives 0.
uint32_t Number(const std::string& text)
{
    return (uint32_t)strtoul(text.c_str(), nullptr, 0);
}
} // namespace

std::vector<CapturedDatagram> CapturedUdp(const std::string& file, const std::set<uint16_t>& rtpPorts)
{
    // An ICMP error quotes the header of the datagram it is about, so a filter on udp alone would
    // list that datagram again.
    std::string command = "tshark -n -r " + file + " -Y 'udp && !icmp && !icmpv6'";
    // RTP has no fixed port, so tshark is told which ports to decode; without this the rtp fields
    // stay empty and the datagram counts as plain UDP.
    for (uint16_t port : rtpPorts)
        command += " -d udp.port==" + std::to_string(port) + ",rtp";
    // Only the first value of a repeated field is printed, so a column holds one value. The order
    // of the names below is the order of f[0] to f[9].
    command += " -T fields -E separator=/t -E occurrence=f";
    for (const char* field : {"frame.number", "ip.dsfield.dscp", "ipv6.tclass", "udp.srcport", "udp.dstport",
                              "rtp.ssrc", "rtp.seq", "rtp.p_type", "rtp.payload", "udp.payload"})
        command += std::string(" -e ") + field;
    int status = -1;
    const std::string text = RunOutput(command + " 2>/dev/null", &status);
    std::vector<CapturedDatagram> out;
    EXPECT_EQ(status, 0) << command;
    if (status != 0)
        return out;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
    {
        std::vector<std::string> f;
        std::istringstream fields(line);
        std::string field;
        while (std::getline(fields, field, '\t'))
            f.push_back(field);
        // getline yields no last field when the line ends in a tab, as with an empty payload, so
        // missing columns become empty strings before f[9] is read.
        f.resize(10);
        CapturedDatagram d;
        d.frame = Number(f[0]);
        d.ipv6 = f[1].empty() && !f[2].empty();
        // ip.dsfield.dscp is already the six-bit value, while the IPv6 traffic class has ECN in
        // its low two bits: 0xb8 is 184, and 184 >> 2 is 46. With neither field the result is -1.
        d.dscp = !f[1].empty() ? (int)Number(f[1]) : !f[2].empty() ? (int)(Number(f[2]) >> 2) : -1;
        d.sourcePort = (uint16_t)Number(f[3]);
        d.destinationPort = (uint16_t)Number(f[4]);
        d.rtp = !f[5].empty();
        d.ssrc = Number(f[5]);
        d.sequence = (uint16_t)Number(f[6]);
        d.payloadType = Number(f[7]);
        d.rtpPayload = FromHex(f[8]);
        d.payload = FromHex(f[9]);
        out.push_back(std::move(d));
    }
    return out;
}

MediaPorts LocalMediaPorts(KemLocalParticipant* lp, uint32_t mediaType)
{
    MediaPorts ports;
    KemVector_KemConnection connections;
    KemVector_KemConnectionConstructDefault(&connections, KemAllocatorGetDefault());
    if (KemClientMediaSessionGetConnections(KemLocalParticipantGetMediaSession(lp), &connections))
        for (uint32_t i = 0; i < KemVector_KemConnectionSize(&connections); ++i)
        {
            KemConnection* c = KemVector_KemConnectionAt(&connections, i);
            if ((uint32_t)c->type != mediaType)
                continue;
            for (uint32_t id : {(uint32_t)KemComponentRtp, (uint32_t)KemComponentRtcp})
            {
                const KemComponent* k = KemConnectionFindComponent(c, id);
                if (!k || KemVector_KemTransportAddressEmpty(&k->addresses))
                    continue;
                char text[96] = {};
                KemTransportAddressGetAddressAsStr(k->addresses.begin, text, sizeof text);
                const char* colon = strrchr(text, ':');
                (id == KemComponentRtp ? ports.rtp : ports.rtcp) = colon ? (uint16_t)atoi(colon + 1) : 0;
            }
        }
    KemVector_KemConnectionDestruct(&connections);
    return ports;
}
} // namespace kem_capture_test
