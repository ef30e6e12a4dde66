// What goes over the wire in a call test: dumpcap records loopback into a file while the
// call runs, and tshark reads the UDP datagrams back with their DSCP and, on the ports given
// as RTP, their RTP fields. The capture is only meaningful where the test's traffic is alone
// on the interface (the namespace of KemNamespaceChild.h).
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Os/testing/KemTestFiles.h"
#include "appframework/call/KemLocalParticipant.h"
#include "tests/peers/KemPeerProcess.h"

namespace kem_capture_test
{
struct CapturedDatagram;

// dumpcap on the loopback interface, started and stopped by the test.
class PacketCapture
{
public:
    PacketCapture() = default;
    PacketCapture(const PacketCapture&) = delete;
    PacketCapture& operator=(const PacketCapture&) = delete;
    ~PacketCapture();
    // Starts dumpcap on lo into a file of its own (pcapng, in a folder removed with the
    // object) and returns once it has the interface open and the file created; false (with
    // dumpcap's words in Errors()) otherwise.
    bool Start();
    // Ends the capture once everything sent before is in the file (dumpcap hands packets on
    // in blocks: a marker datagram is sent and waited for); true when it was found and
    // dumpcap ended cleanly.
    bool Stop();
    const std::string& Errors() const { return errors_; }
    // The UDP datagrams of the stopped capture as CapturedUdp reads them, the marker left out.
    std::vector<CapturedDatagram> Datagrams(const std::set<uint16_t>& rtpPorts) const;

private:
    bool SendMarker();
    // dumpcap ends (closing its file) and is waited for; true when it ended cleanly.
    bool End();

    KemPeerProcess dumpcap_; // its standard error is read
    std::unique_ptr<KemTestTempDir> folder_;
    std::string file_, errors_;
    uint16_t markerPort_ = 0;
};

// One UDP datagram of a capture.
struct CapturedDatagram
{
    uint32_t frame = 0;
    bool ipv6 = false;
    int dscp = -1; // from ip.dsfield.dscp, or the upper six bits of ipv6.tclass
    uint16_t sourcePort = 0, destinationPort = 0;
    bool rtp = false; // tshark read it as RTP (one of its ports was given as RTP)
    uint32_t ssrc = 0;
    uint16_t sequence = 0;
    uint32_t payloadType = 0;
    std::vector<uint8_t> rtpPayload; // everything after the RTP header, as tshark shows it
    std::vector<uint8_t> payload;    // the whole UDP payload
};

// The UDP datagrams tshark reads from a capture (ICMP errors left out), with the ports given
// decoded as RTP. Empty, with a test failure, when tshark fails.
std::vector<CapturedDatagram> CapturedUdp(const std::string& file, const std::set<uint16_t>& rtpPorts);

// The local UDP ports of a participant's media connection of one type: RTP, then RTCP (0
// where there is none).
struct MediaPorts
{
    uint16_t rtp = 0, rtcp = 0;
};
MediaPorts LocalMediaPorts(KemLocalParticipant* lp, uint32_t mediaType);
} // namespace kem_capture_test
