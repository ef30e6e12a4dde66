// A client sender without a session, for the sender's own tests: its packets are captured by
// the transmit function, its time is virtual, its round-trip time comes from an ABA record the
// test owns, and its encoder is the test packet encoder installed directly.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <vector>

#include "Client/KemAba.h"
#include "Client/KemClientSender.h"
#include "Client/testing/KemClientTestPlugIns.h"
#include "Os/KemOs.h"
#include "Os/testing/KemVirtualClock.h"
#include "RateShaper/KemRateShaperModule.h"

namespace kem_sender_test
{
// Puts one client sender under test with no network behind it. SenderFixture builds the sender
// around its own clock, ABA record and media source, then points the transmit hook at Capture,
// which copies each outgoing packet into a SentPacket for the test to read. The sender is handed
// pointers to these fixture members, so TearDown releases it before destroying the source and the
// ABA record. Env starts the OS layer and the rate shaper, and a test program has to register it
// with gtest before its tests run.
const uint32_t kSsrc = 0x11223344;
const uint32_t kSecondarySsrc = 0x55667788;
const uint32_t kPayloadType = 100;
const uint32_t kRtxPayloadType = 101;
const uint32_t kFecPayloadType = 102;

struct SentPacket
{
    uint32_t ssrc;
    uint16_t sequenceNumber;
    uint32_t timestamp;
    uint8_t payloadType;
    bool marker;
    std::vector<uint8_t> payload;
    std::vector<uint8_t> extension;
    std::vector<KemSharedPtr> fec; // shared references to the FEC packets given with it
    KemTime sendTime;
    bool intra;
    uint32_t packetClass;
    uint16_t realSequence;
};

class Capture
{
public:
    // Drops the references Transmit took. Code that removes entries from packets() must destruct
    // their fec references itself, or they leak.
    ~Capture()
    {
        for (auto& p : packets_)
            for (auto& f : p.fec)
                KemSharedPtrDestruct(&f);
    }
    static uint32_t Transmit(void* context, uint32_t, const KemRtpHeader* header, const KemDataBuffer* extension,
                             const KemDataBuffer* payload, const KemVector_KemUlpFecPacketRef* fecList,
                             KemTime sendTime, bool intra, uint32_t packetClass, uint32_t, uint16_t realSequence)
    {
        auto* self = static_cast<Capture*>(context);
        SentPacket p;
        p.ssrc = header->ssrc;
        p.sequenceNumber = header->sequenceNumber;
        p.timestamp = header->timestamp;
        p.payloadType = header->payloadType;
        p.marker = header->marker;
        // The payload is required, while the extension and the FEC list may be null.
        p.payload.assign(payload->data, payload->data + payload->length);
        if (extension && extension->length)
            p.extension.assign(extension->data, extension->data + extension->length);
        if (fecList)
            for (uint32_t i = 0; i < KemVector_KemUlpFecPacketRefSize(fecList); ++i)
            {
                KemSharedPtr ref = {};
                // Takes a reference of its own. The plain copy pushed next carries it into the
                // list, so ref is not destructed here.
                KemSharedPtrAssign(&ref, KemVector_KemUlpFecPacketRefAt(fecList, i));
                p.fec.push_back(ref);
            }
        p.sendTime = sendTime;
        p.intra = intra;
        p.packetClass = packetClass;
        p.realSequence = realSequence;
        // Locked only for the append, because several encoder threads may transmit at once. The
        // stored order is the order in which they get the lock.
        std::lock_guard<std::mutex> g(self->lock_);
        self->packets_.push_back(p);
        // A 200-byte payload reports 240 bytes and an empty one 40; the extension and FEC packets
        // are not counted.
        return 12 + payload->length + 28;
    }
    // Hands out the list without the lock, so use it once nothing is transmitting; size() can be
    // called while threads send.
    std::vector<SentPacket>& packets() { return packets_; }
    size_t size()
    {
        std::lock_guard<std::mutex> g(lock_);
        return packets_.size();
    }

private:
    std::mutex lock_;
    std::vector<SentPacket> packets_;
};

inline bool NoFeedback(void*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, int32_t, uint32_t, uint32_t)
{
    return true;
}

class Env : public ::testing::Environment
{
public:
    void SetUp() override
    {
        ASSERT_TRUE(KemOsInitialize());
        ASSERT_TRUE(KemRateShaperInitialize());
    }
    void TearDown() override
    {
        // Reverse order of SetUp: the rate shaper was started on top of the OS layer.
        KemRateShaperUninitialize();
        KemOsUninitialize();
    }
};

// One sender with a secondary SSRC, the test encoder (payload type 100) installed, enabled.
class SenderFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        allocator_ = KemAllocatorGetDefault();
        ASSERT_TRUE(KemAbaConstruct(&aba_, &NoFeedback, "test", nullptr, allocator_));
        KemAbaSetClock(&aba_, clock_.clock());
        KemMediaSourceConstruct(&source_, KemMediaTypeVideo, kSsrc, allocator_);
        // The secondary SSRC has to be in the source before the sender is created from it.
        if (withSecondary_)
        {
            source_.secondaryId = kSecondarySsrc;
            source_.hasSecondaryId = 1;
        }
        sender_ = KemClientSenderCreate(&source_, nullptr, nullptr, allocator_);
        ASSERT_NE(sender_, nullptr);
        KemClientSenderSetClock(sender_, clock_.clock());
        KemClientSenderSetAba(sender_, &aba_);
        KemClientSenderSetTransmit(sender_, &Capture::Transmit, &capture_);
        KemClientSenderSetEnabled(sender_, true);
        // Must come before InstallEncoder, which passes config_ to the encoder it constructs.
        config_.clock = clock_.clock();
        ASSERT_TRUE(KemMediaConstruct(&codec_, kPayloadType, "TEST-VIDEO", allocator_));
        codec_.clockRate = 90000;
        InstallEncoder();
    }
    void TearDown() override
    {
        // Still null when a failed assertion ended SetUp early, since gtest runs TearDown even
        // then.
        if (sender_)
            KemClientSenderRelease(sender_);
        KemMediaDestruct(&codec_);
        KemMediaSourceDestruct(&source_);
        KemAbaDestruct(&aba_);
    }

    // Calling this again replaces the installed encoder. The returned pointer carries no reference
    // for the caller, so a later install can leave it dangling.
    KemClientTestEncoder* InstallEncoder()
    {
        KemEncoderPlugInBase* base =
            KemClientTestEncoderPlugIn()->construct(&source_, &codec_, sender_, &config_, allocator_);
        EXPECT_NE(base, nullptr);
        EXPECT_TRUE(KemClientSenderInstallEncoder(sender_, base));
        return reinterpret_cast<KemClientTestEncoder*>(base);
    }
    KemClientTestEncoder* encoder() { return config_.last.load(); }

    void SetRtt(uint32_t microseconds)
    {
        // The sender may be reading the record on another thread. The value is in microseconds:
        // 20000 is 20 ms.
        KemMutexGuard g(&aba_.lock);
        aba_.roundTripTime = microseconds;
    }
    void UseRtx()
    {
        KemMedia rtx;
        ASSERT_TRUE(KemMediaConstructRtx(&rtx, kRtxPayloadType, 90000, kPayloadType, allocator_));
        ASSERT_TRUE(KemClientSenderSetSecondaryMedia(sender_, nullptr, &rtx));
        KemMediaDestruct(&rtx);
    }
    void UseFec()
    {
        KemMedia fec;
        ASSERT_TRUE(KemMediaConstructUlpFec(&fec, kFecPayloadType, 90000, allocator_));
        ASSERT_TRUE(KemClientSenderSetSecondaryMedia(sender_, &fec, nullptr));
        KemMediaDestruct(&fec);
        KemClientSenderSetFecEnabled(sender_, true);
        // The sender's switch and the test encoder's setting are separate, so both are turned on.
        config_.fec = true;
    }

    KemAllocator* allocator_ = nullptr;
    KemVirtualClock clock_;
    KemAba aba_;
    KemMediaSource source_;
    KemMedia codec_;
    KemClientTestEncoderConfig config_;
    Capture capture_;
    KemClientSender* sender_ = nullptr;
    // Read only in SetUp: a derived fixture has to clear it before SenderFixture::SetUp runs.
    bool withSecondary_ = true; // the source has its separate RTX SSRC
};
} // namespace kem_sender_test
