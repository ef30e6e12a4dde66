// Test codec plug-ins on the real plug-in bases, for the client module's tests and those above:
// - a packet encoder that sends numbered packets (frames of several packets, intra after a FIR
//   or reset, FEC protection as an option) and counts what the sender and session ask of it;
// - a PCMU encoder that turns 16-bit samples into G.711 mu-law packets;
// - a decoder that records every packet it is given.
// Each table is registered with a config record as its registration data; the config outlives
// every object built from it and tells a test what was built.
#pragma once

#include "Os/KemMutex.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <mutex>
#include <vector>

#include "Client/KemDecoderPlugIn.h"
#include "Client/KemEncoderPlugIn.h"
#include "Os/KemClock.h"

// ---- Packet encoder ------------------------------------------------------------------------

// Whether another thread could take the lock now: false while the calling thread holds it
// (the test encoder's onQuery asks it about the session's and the sender's locks).
inline bool KemClientTestLockFreeForOthers(KemMutex* m)
{
    bool free = false;
    std::thread other([&] {
        free = KemMutexTryLock(m);
        if (free)
            KemMutexUnlock(m);
    });
    other.join();
    return free;
}

struct KemClientTestEncoder;

struct KemClientTestEncoderConfig
{
    uint32_t minimumBitRate = 50000;    // slot 9
    uint32_t maximumBitRate = 2000000;  // slot 10
    uint32_t packetCacheSize = 1024;    // slot 12
    bool retransmissionWanted = true;   // slot 13's answer
    bool fec = false;                   // packets ask for FEC protection; a frame closes its group
    uint32_t timestampIncrement = 3000; // per frame (90 kHz, 30 fps)
    bool failConstruct = false;         // slot 0 returns null
    const KemClock* clock = nullptr;    // capture times of frames; null: the monotonic clock
    // Sees every raw frame handed to the encoder, before it sends its packets.
    std::function<void(const KemMediaFrame*)> onFrame;
    // Runs in slots 7, 9, 10, 11 and 22 (target, minimum, maximum, range, pause), on the asking thread.
    std::function<void()> onQuery;
    std::atomic<KemClientTestEncoder*> last{nullptr}; // the encoder built last
    std::atomic<uint32_t> constructed{0};
    std::atomic<uint32_t> destructed{0};
    std::atomic<uint32_t> stopped{0};
};

struct KemClientTestEncoder
{
    KemEncoderPlugInBase base;
    KemClientTestEncoderConfig* config;
    std::atomic<uint32_t> firCount{0};   // slot 14 calls
    std::atomic<uint32_t> resetCount{0}; // slot 16
    std::atomic<uint32_t> stopCount{0};  // slot 17
    std::atomic<uint32_t> pauseCount{0};
    std::atomic<uint32_t> resumeCount{0};
    std::atomic<uint32_t> reportCount{0};
    std::atomic<uint32_t> congestionCount{0};
    std::atomic<uint32_t> targetBitRate{0};
    std::atomic<uint32_t> frameRate{0};
    std::atomic<uint32_t> width{0};
    std::atomic<uint32_t> height{0};
    std::atomic<bool> intraPending{true}; // the next frame is an intra picture
    std::mutex sendLock;                  // one frame at a time
    uint32_t nextNumber = 0;              // number of the next packet
};

// The table; register it under any encoding name with a config as data.
const KemEncoderPlugIn* KemClientTestEncoderPlugIn();
// Sends one frame of packets packets of payloadSize bytes (at least 4): each payload begins with
// the packet's number (32 bits, big-endian) and continues with (number + i) & 0xFF. The last
// packet carries the marker; the frame is intra (first packet starting it) after construction,
// a FIR or a reset. Returns the sum of the bytes the sender accepted.
uint32_t KemClientTestEncoderSendFrame(KemClientTestEncoder* encoder, uint32_t packets, uint32_t payloadSize);
// The number a test payload begins with; UINT32_MAX for a payload under 4 bytes.
uint32_t KemClientTestPayloadNumber(const uint8_t* payload, uint32_t length);
// Whether the payload is exactly what KemClientTestEncoderSendFrame wrote for its number.
bool KemClientTestPayloadIsIntact(const uint8_t* payload, uint32_t length);

// ---- PCMU encoder --------------------------------------------------------------------------

struct KemClientTestPcmuEncoder
{
    KemEncoderPlugInBase base;
    KemClientTestEncoderConfig* config;
    std::mutex sendLock;
    bool first = true;
    uint32_t lastCount = 0; // samples of the previous packet
};

// The table; a config (only clock and the counters are read) as data. Slot 2 takes "*PCM"
// frames of 8 kHz mono 16-bit samples.
const KemEncoderPlugIn* KemClientTestPcmuEncoderPlugIn();
// Encodes and sends samples as one packet (timestamp advancing by the previous packet's sample
// count, marker on the first packet). Returns the bytes the sender accepted.
uint32_t KemClientTestPcmuEncoderSend(KemClientTestPcmuEncoder* encoder, const int16_t* samples, uint32_t count);
// G.711 mu-law.
uint8_t KemClientTestMuLawEncode(int16_t sample);
int16_t KemClientTestMuLawDecode(uint8_t code);

// ---- Recording decoder ---------------------------------------------------------------------

struct KemClientTestDecodedPacket
{
    uint32_t ssrc;
    uint16_t sequenceNumber;
    uint32_t timestamp;
    uint8_t payloadType;
    bool marker;
    std::vector<uint8_t> payload; // "#PKT"
    std::vector<uint32_t> codes;  // the codes of every item of the payload map
};

struct KemClientTestDecoderConfig
{
    uint32_t packetWindow = 1024; // slot 6
    bool failConstruct = false;
    std::atomic<uint32_t> constructed{0};
    std::atomic<uint32_t> destructed{0};
    std::mutex lock; // guards packets
    std::vector<KemClientTestDecodedPacket> packets;

    std::vector<KemClientTestDecodedPacket> Packets()
    {
        std::lock_guard<std::mutex> g(lock);
        return packets;
    }
    size_t PacketCount()
    {
        std::lock_guard<std::mutex> g(lock);
        return packets.size();
    }
};

struct KemClientTestDecoder
{
    KemDecoderPlugInBase base;
    KemClientTestDecoderConfig* config;
};

// The table; register it under any encoding name with a config as data.
const KemDecoderPlugIn* KemClientTestDecoderPlugIn();
