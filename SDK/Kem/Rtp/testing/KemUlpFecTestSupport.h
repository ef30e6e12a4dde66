// Media packets as the FEC, RED and packet-cache tests handle them: wire bytes read into a
// header record and a payload that keeps any padding bytes (what a sender's FEC covers),
// and written back; RFC 4571 framed files as GStreamer's rtpstreampay writes them.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Os/KemAllocator.h"
#include "Os/KemByteOrder.h"
#include "Os/KemDataBuffer.h"
#include "Rtp/KemRtpHeader.h"

namespace kem_rtp_test
{

// A buffer holding a copy of the bytes (its own storage, exactly that long).
inline KemDataBuffer BufferOf(const std::string& bytes, KemAllocator* a)
{
    KemDataBuffer b;
    KemDataBufferConstruct(&b, bytes.empty() ? 1 : (uint32_t)bytes.size(), a);
    if (!bytes.empty())
        memcpy(b.data, bytes.data(), bytes.size());
    b.length = (uint32_t)bytes.size();
    return b;
}

inline std::string BytesOf(const KemDataBuffer* b)
{
    return b->length ? std::string(reinterpret_cast<const char*>(b->data), b->length) : std::string();
}

class MediaPacket
{
public:
    MediaPacket(const std::string& bytes, KemAllocator* a)
    {
        KemRtpHeaderConstruct(&header, a);
        KemDataBufferConstruct(&payload, 0, nullptr);
        KemDataBuffer packet = BufferOf(bytes, a);
        ok = KemRtpHeaderParseNoTime(&header, &packet, &payload);
        if (ok)
        {
            const uint32_t h = KemRtpHeaderGetSize(&header);
            KemDataBufferAssignRange(&payload, &packet, h, packet.length - h);
        }
        KemDataBufferDestruct(&packet);
    }
    MediaPacket(const KemRtpHeader* h, const KemDataBuffer* p)
    {
        ok = KemRtpHeaderConstructCopy(&header, h) != nullptr;
        if (!ok)
            KemRtpHeaderConstruct(&header, h->allocator);
        KemDataBufferConstructCopy(&payload, p);
    }
    ~MediaPacket()
    {
        KemDataBufferDestruct(&payload);
        KemRtpHeaderDestruct(&header);
    }
    MediaPacket(const MediaPacket&) = delete;
    MediaPacket& operator=(const MediaPacket&) = delete;

    std::string Bytes() const
    {
        std::string out(KemRtpHeaderGetSize(&header), '\0');
        KemRtpHeaderWrite(&header, reinterpret_cast<uint8_t*>(&out[0]));
        return out + BytesOf(&payload);
    }

    bool ok = false;
    KemRtpHeader header;
    KemDataBuffer payload;
};

inline uint16_t SeqOf(const std::string& rtp)
{
    return (uint16_t)((uint8_t)rtp[2] << 8 | (uint8_t)rtp[3]);
}
inline uint8_t PtOf(const std::string& rtp)
{
    return (uint8_t)rtp[1] & 0x7F;
}
inline uint32_t TsOf(const std::string& rtp)
{
    return KemReadBe32(reinterpret_cast<const uint8_t*>(rtp.data()) + 4);
}
// The payload after the fixed header and CSRC list (the streams that use it carry no extension).
inline std::string PayloadOf(const std::string& rtp)
{
    return rtp.substr(12 + 4 * ((uint8_t)rtp[0] & 0xF));
}

// RFC 4571 framing: a 16-bit length before every packet.
inline std::string Frame(const std::vector<std::string>& packets)
{
    std::string out;
    for (const auto& p : packets)
        out += std::string{(char)(p.size() >> 8), (char)p.size()} + p;
    return out;
}

inline std::vector<std::string> Unframe(const std::string& stream)
{
    std::vector<std::string> out;
    for (size_t pos = 0; pos + 2 <= stream.size();)
    {
        const size_t n = (uint8_t)stream[pos] << 8 | (uint8_t)stream[pos + 1];
        if (pos + 2 + n > stream.size())
            break;
        out.push_back(stream.substr(pos + 2, n));
        pos += 2 + n;
    }
    return out;
}

} // namespace kem_rtp_test
