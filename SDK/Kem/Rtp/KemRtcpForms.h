// The records of every RTCP subpacket form. A KemRtcpSubpacket (KemRtcpPacket.h) is a union
// of these, each starting with the packet type; feedback forms continue with the feedback
// message type (FMT) and the two SSRCs, application-layer feedback with its subtype. Forms
// holding vectors or byte strings own them, all from one allocator.
#pragma once

#include <cstdint>

#include "Os/KemString.h"
#include "Os/KemVector.h"

enum : uint32_t
{
    KemRtcpTypeSr = 200,
    KemRtcpTypeRr = 201,
    KemRtcpTypeSdes = 202,
    KemRtcpTypeBye = 203,
    KemRtcpTypeApp = 204,
    KemRtcpTypeRtpfb = 205,
    KemRtcpTypePsfb = 206
};

enum : uint32_t
{
    KemRtcpRtpfbFmtGenericNack = 1,
    KemRtcpRtpfbFmtTmmbr = 2, // this system's TMMBR code
    KemRtcpRtpfbFmtMessage3 = 3,
    KemRtcpRtpfbFmtOldAbafb = 30,
    KemRtcpPsfbFmtPli = 1,
    KemRtcpPsfbFmtSli = 2,
    KemRtcpPsfbFmtRpsi = 3,
    KemRtcpPsfbFmtFir = 4,
    KemRtcpPsfbFmtTstr = 5,
    KemRtcpPsfbFmtTstn = 6,
    KemRtcpPsfbFmtAfb = 15,
    KemRtcpAfbSubtypeAbafb = 1,
    KemRtcpAfbSubtypeAlbr = 2
};

enum : uint32_t
{
    KemRtcpSdesItemCname = 1,
    KemRtcpSdesItemName = 2,
    KemRtcpSdesItemEmail = 3,
    KemRtcpSdesItemPhone = 4,
    KemRtcpSdesItemLoc = 5,
    KemRtcpSdesItemTool = 6,
    KemRtcpSdesItemNote = 7,
    KemRtcpSdesItemPriv = 8
};

// ---- Reports, SDES, BYE, APP, unknown --------------------------------------------------------

struct KemRtcpReportBlock
{
    uint32_t ssrc;
    uint8_t fractionLost;
    uint32_t cumulativeLost; // the 24-bit two's-complement pattern, 0..0xFFFFFF
    uint32_t extendedHighestSequence;
    uint32_t jitter;
    uint32_t lastSr;         // LSR
    uint32_t delaySinceLastSr; // DLSR
};
KEM_VECTOR_DECLARE(KemRtcpReportBlock, KemRtcpReportBlock, KemPlainOps<KemRtcpReportBlock>);

struct KemRtcpSr
{
    uint32_t packetType; // 200
    uint32_t ssrc;
    uint64_t ntpTimestamp; // seconds in the high word, fraction in the low word
    uint32_t rtpTimestamp;
    uint32_t packetCount;
    uint32_t octetCount;
    KemVector_KemRtcpReportBlock reportBlocks;
    KemString profileExtension; // a multiple of 4 bytes
};

struct KemRtcpRr
{
    uint32_t packetType; // 201
    uint32_t ssrc;
    KemVector_KemRtcpReportBlock reportBlocks;
    KemString profileExtension;
};

struct KemRtcpSdesItem
{
    uint32_t type;  // 1..8
    KemString value; // at most 255 bytes
};
bool KemRtcpSdesItemConstructCopy(KemRtcpSdesItem* item, const KemRtcpSdesItem* source);
bool KemRtcpSdesItemAssign(KemRtcpSdesItem* item, const KemRtcpSdesItem* source);
void KemRtcpSdesItemDestruct(KemRtcpSdesItem* item);
struct KemRtcpSdesItemOps
{
    static constexpr bool kPlain = false;
    static constexpr bool kHasEqual = false;
    static constexpr bool kHasLess = false;
    static bool Copy(KemRtcpSdesItem* d, const KemRtcpSdesItem* s) { return KemRtcpSdesItemConstructCopy(d, s); }
    static void Destroy(KemRtcpSdesItem* e) { KemRtcpSdesItemDestruct(e); }
    static bool Assign(KemRtcpSdesItem* d, const KemRtcpSdesItem* s) { return KemRtcpSdesItemAssign(d, s); }
    static bool Equal(const KemRtcpSdesItem*, const KemRtcpSdesItem*) { return false; }
    static bool Less(const KemRtcpSdesItem*, const KemRtcpSdesItem*) { return false; }
};
KEM_VECTOR_DECLARE(KemRtcpSdesItem, KemRtcpSdesItem, KemRtcpSdesItemOps);

struct KemRtcpSdesChunk
{
    uint32_t ssrc;
    KemVector_KemRtcpSdesItem items;
};
bool KemRtcpSdesChunkConstructCopy(KemRtcpSdesChunk* chunk, const KemRtcpSdesChunk* source);
bool KemRtcpSdesChunkAssign(KemRtcpSdesChunk* chunk, const KemRtcpSdesChunk* source);
void KemRtcpSdesChunkDestruct(KemRtcpSdesChunk* chunk);
struct KemRtcpSdesChunkOps
{
    static constexpr bool kPlain = false;
    static constexpr bool kHasEqual = false;
    static constexpr bool kHasLess = false;
    static bool Copy(KemRtcpSdesChunk* d, const KemRtcpSdesChunk* s) { return KemRtcpSdesChunkConstructCopy(d, s); }
    static void Destroy(KemRtcpSdesChunk* e) { KemRtcpSdesChunkDestruct(e); }
    static bool Assign(KemRtcpSdesChunk* d, const KemRtcpSdesChunk* s) { return KemRtcpSdesChunkAssign(d, s); }
    static bool Equal(const KemRtcpSdesChunk*, const KemRtcpSdesChunk*) { return false; }
    static bool Less(const KemRtcpSdesChunk*, const KemRtcpSdesChunk*) { return false; }
};
KEM_VECTOR_DECLARE(KemRtcpSdesChunk, KemRtcpSdesChunk, KemRtcpSdesChunkOps);

struct KemRtcpSdes
{
    uint32_t packetType; // 202
    KemVector_KemRtcpSdesChunk chunks;
};

// The split form of a PRIV item's value.
struct KemRtcpSdesPriv
{
    uint8_t prefixLength;
    KemString prefix;
    KemString value;
};

struct KemRtcpBye
{
    uint32_t packetType; // 203
    KemVector_KemUint sources; // 1..31
    KemString reason;          // 0..255 bytes
};

struct KemRtcpApp
{
    uint32_t packetType; // 204
    uint32_t ssrc;
    KemString name; // exactly 4 bytes
    KemString data; // written zero-padded to a multiple of 4
};

struct KemRtcpUnknown
{
    uint32_t packetType; // outside 200..206
    uint32_t subtype;    // the header's 5-bit field
    KemString data;      // the whole body, a multiple of 4 bytes
};

// ---- Feedback ----------------------------------------------------------------------------------

struct KemRtcpFeedbackCommon
{
    uint32_t packetType; // 205 or 206
    uint32_t fmt;
    uint32_t senderSsrc;
    uint32_t mediaSsrc;
};

struct KemRtcpRtpfbGenericNack
{
    uint32_t packetType, fmt, senderSsrc, mediaSsrc;
    uint16_t pid;
    uint16_t blp;
};

struct KemRtcpRtpfbTmmbrEntry
{
    uint32_t ssrc;
    uint32_t request; // exponent 6 bits, mantissa 17, overhead 9, as on the wire
};
KEM_VECTOR_DECLARE(KemRtcpRtpfbTmmbrEntry, KemRtcpRtpfbTmmbrEntry, KemPlainOps<KemRtcpRtpfbTmmbrEntry>);

struct KemRtcpRtpfbTmmbr
{
    uint32_t packetType, fmt, senderSsrc, mediaSsrc;
    KemVector_KemRtcpRtpfbTmmbrEntry entries;
};

struct KemRtcpRtpfbMessage3
{
    uint32_t packetType, fmt, senderSsrc, mediaSsrc;
    uint32_t value;
};

struct KemRtcpRtpfbOldAbafb
{
    uint32_t packetType, fmt, senderSsrc, mediaSsrc;
    uint32_t timestamp; // microseconds
    uint32_t delay;     // microseconds, when the flag is clear
    uint64_t baseTime;  // monotonic nanoseconds, when the flag is set
    uint32_t rate;
    uint32_t loss;
    uint32_t bandwidth;
    bool measuredDelay;
};

struct KemRtcpFeedbackUnknown
{
    uint32_t packetType, fmt, senderSsrc, mediaSsrc;
    KemString fci; // a multiple of 4 bytes, raw
};
typedef KemRtcpFeedbackUnknown KemRtcpRtpfbUnknown;
typedef KemRtcpFeedbackUnknown KemRtcpPsfbUnknown;

struct KemRtcpPsfbPli
{
    uint32_t packetType, fmt, senderSsrc, mediaSsrc;
};

struct KemRtcpPsfbSliEntry
{
    uint16_t first;    // 13 bits
    uint16_t number;   // 13 bits
    uint8_t pictureId; // 6 bits
};
KEM_VECTOR_DECLARE(KemRtcpPsfbSliEntry, KemRtcpPsfbSliEntry, KemPlainOps<KemRtcpPsfbSliEntry>);

struct KemRtcpPsfbSli
{
    uint32_t packetType, fmt, senderSsrc, mediaSsrc;
    KemVector_KemRtcpPsfbSliEntry entries;
};

struct KemRtcpPsfbRpsi
{
    uint32_t packetType, fmt, senderSsrc, mediaSsrc;
    uint8_t unusedBits;
    uint8_t payloadType; // 7 bits
    KemString bitString;
};

struct KemRtcpPsfbFirEntry
{
    uint32_t ssrc;
    uint8_t sequenceNumber;
};
KEM_VECTOR_DECLARE(KemRtcpPsfbFirEntry, KemRtcpPsfbFirEntry, KemPlainOps<KemRtcpPsfbFirEntry>);

struct KemRtcpPsfbFir
{
    uint32_t packetType, fmt, senderSsrc, mediaSsrc;
    KemVector_KemRtcpPsfbFirEntry entries;
};

struct KemRtcpPsfbTstrEntry
{
    uint32_t ssrc;
    uint8_t sequenceNumber;
    uint8_t index; // 5 bits
};
typedef KemRtcpPsfbTstrEntry KemRtcpPsfbTstnEntry;
KEM_VECTOR_DECLARE(KemRtcpPsfbTstrEntry, KemRtcpPsfbTstrEntry, KemPlainOps<KemRtcpPsfbTstrEntry>);
typedef KemVector_KemRtcpPsfbTstrEntry KemVector_KemRtcpPsfbTstnEntry;

struct KemRtcpPsfbTstr
{
    uint32_t packetType, fmt, senderSsrc, mediaSsrc;
    KemVector_KemRtcpPsfbTstrEntry entries;
};
typedef KemRtcpPsfbTstr KemRtcpPsfbTstn;

struct KemRtcpPsfbAfbCommon
{
    uint32_t packetType, fmt, senderSsrc, mediaSsrc;
    uint32_t afbSubtype;
};

struct KemRtcpPsfbAfbAbafb
{
    uint32_t packetType, fmt, senderSsrc, mediaSsrc;
    uint32_t afbSubtype; // 1
    uint32_t timestamp;
    uint32_t delay;
    uint64_t baseTime;
    uint32_t rate;
    uint32_t loss;
    uint32_t abaRate;
    int32_t averageDelayDifference;
    bool measuredDelay;
    uint32_t averageArrivalDifference;
};

struct KemRtcpPsfbAfbAlbr
{
    uint32_t packetType, fmt, senderSsrc, mediaSsrc;
    uint32_t afbSubtype; // 2
    uint32_t bitrate;
};

struct KemRtcpPsfbAfbUnknown
{
    uint32_t packetType, fmt, senderSsrc, mediaSsrc;
    uint32_t afbSubtype; // 0
    KemString fci;       // every byte after the media SSRC, identifier included
};
