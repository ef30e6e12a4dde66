// Test support of the RTCP session tests, the peer tests and the benchmark: RTP headers in one
// call, received bytes as a data buffer, and a one-line description of an RTCP compound
// ("RR0 SDES1 NACK102+0001") that tables compare against.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>

#include "Os/KemDataBuffer.h"
#include "Rtp/KemRtcpPacket.h"
#include "Rtp/KemRtpHeader.h"

namespace kem_rtcp_test
{

// A header of the fields the RTCP session reads; destroyed with the object.
struct Header
{
    KemRtpHeader h;
    Header(uint32_t ssrc, uint16_t seq, uint32_t timestamp, KemAllocator* a = nullptr)
    {
        KemRtpHeaderConstruct(&h, a ? a : KemAllocatorGetDefault());
        h.ssrc = ssrc;
        h.sequenceNumber = seq;
        h.timestamp = timestamp;
        h.payloadType = 96;
    }
    ~Header() { KemRtpHeaderDestruct(&h); }
    Header(const Header&) = delete;
    Header& operator=(const Header&) = delete;
};

// Bytes as a buffer of their own, released with the object.
struct Bytes
{
    KemDataBuffer b;
    explicit Bytes(const std::string& bytes)
    {
        KemDataBufferConstruct(&b, (uint32_t)(bytes.size() ? bytes.size() : 1), KemAllocatorGetDefault());
        if (!bytes.empty())
            memcpy(b.data, bytes.data(), bytes.size());
        b.length = (uint32_t)bytes.size();
    }
    ~Bytes() { KemDataBufferDestruct(&b); }
    Bytes(const Bytes&) = delete;
    Bytes& operator=(const Bytes&) = delete;
};

inline std::string Describe(const KemRtcpSubpacket* r)
{
    char b[64];
    switch (r->packetType)
    {
    case KemRtcpTypeSr:
        snprintf(b, sizeof b, "SR%u", KemVector_KemRtcpReportBlockSize(&r->sr.reportBlocks));
        break;
    case KemRtcpTypeRr:
        snprintf(b, sizeof b, "RR%u", KemVector_KemRtcpReportBlockSize(&r->rr.reportBlocks));
        break;
    case KemRtcpTypeSdes:
        snprintf(b, sizeof b, "SDES%u", KemVector_KemRtcpSdesChunkSize(&r->sdes.chunks));
        break;
    case KemRtcpTypeBye:
        snprintf(b, sizeof b, "BYE%u", KemVector_KemUintSize(&r->bye.sources));
        break;
    case KemRtcpTypeRtpfb:
        if (r->feedback.fmt == KemRtcpRtpfbFmtGenericNack)
            snprintf(b, sizeof b, "NACK%u+%04X", r->nack.pid, r->nack.blp);
        else if (r->feedback.fmt == KemRtcpRtpfbFmtOldAbafb)
            snprintf(b, sizeof b, "OLDABA%u", r->oldAbafb.rate);
        else
            snprintf(b, sizeof b, "RTPFB%u", r->feedback.fmt);
        break;
    case KemRtcpTypePsfb:
        if (r->feedback.fmt == KemRtcpPsfbFmtFir)
        {
            std::string s = "FIR";
            for (const KemRtcpPsfbFirEntry* e = r->fir.entries.begin; e != r->fir.entries.end; ++e)
            {
                snprintf(b, sizeof b, "%s%X:%u", e == r->fir.entries.begin ? "" : ",", e->ssrc, e->sequenceNumber);
                s += b;
            }
            return s;
        }
        if (r->feedback.fmt == KemRtcpPsfbFmtAfb && r->afb.afbSubtype == KemRtcpAfbSubtypeAbafb)
            snprintf(b, sizeof b, "ABAFB%u", r->abafb.rate);
        else if (r->feedback.fmt == KemRtcpPsfbFmtAfb && r->afb.afbSubtype == KemRtcpAfbSubtypeAlbr)
            snprintf(b, sizeof b, "ALBR%u", r->albr.bitrate);
        else
            snprintf(b, sizeof b, "PSFB%u", r->feedback.fmt);
        break;
    default:
        snprintf(b, sizeof b, "T%u", r->packetType);
        break;
    }
    return b;
}

// Space-separated descriptions of every subpacket of a network packet; "?" when it does not read.
inline std::string Describe(const std::string& bytes)
{
    KemRtcpPacket p;
    KemRtcpPacketConstruct(&p, KemAllocatorGetDefault());
    std::string out = "?";
    if (KemRtcpPacketAssignFromBytes(&p, reinterpret_cast<const uint8_t*>(bytes.data()), (uint32_t)bytes.size()))
    {
        out.clear();
        for (uint32_t i = 0; i < KemRtcpPacketGetCount(&p); ++i)
            out += (i ? " " : "") + Describe(KemRtcpPacketAt(&p, i));
    }
    KemRtcpPacketDestruct(&p);
    return out;
}

} // namespace kem_rtcp_test
