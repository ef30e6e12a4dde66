// KemRtcpPacket: an RTCP compound packet as a vector of fixed-size subpacket records in wire
// order, with its reader and writers. Every record is a union of the forms of KemRtcpForms.h,
// keyed by its packet type (and for feedback by FMT and application-layer subtype); records
// are copied, assigned, measured, written, read and destroyed only through the operation
// table of their form (KemRtcpSubpacketGetOps), while their fields are read and set directly.
//
// Reading into a long-lived packet reuses its records in place (their vectors and strings
// keep their storage), so reading a stream of similar compounds into one packet allocates
// nothing once the first was read. Forms of the peers that the strict layout would refuse
// are accepted: a generic NACK with several entries becomes one NACK record per entry, and
// padding counted inside the last subpacket's length (RFC 3550) is removed before the form
// is read. Readers of network bytes fail silently; constructors and setters that validate
// their arguments log an ERROR naming the function.
//
// Writing needs a sender or receiver report first. A packet and its records are used by one
// thread at a time; operation tables are constant.
#pragma once

#include <cstdint>

#include "Os/KemClock.h"
#include "Rtp/KemRtcpForms.h"

struct KemRtcpSubpacket
{
    union
    {
        uint32_t packetType;
        KemRtcpSr sr;
        KemRtcpRr rr;
        KemRtcpSdes sdes;
        KemRtcpBye bye;
        KemRtcpApp app;
        KemRtcpUnknown unknown;
        KemRtcpFeedbackCommon feedback;
        KemRtcpRtpfbGenericNack nack;
        KemRtcpRtpfbTmmbr tmmbr;
        KemRtcpRtpfbMessage3 message3;
        KemRtcpRtpfbOldAbafb oldAbafb;
        KemRtcpFeedbackUnknown feedbackUnknown;
        KemRtcpPsfbPli pli;
        KemRtcpPsfbSli sli;
        KemRtcpPsfbRpsi rpsi;
        KemRtcpPsfbFir fir;
        KemRtcpPsfbTstr tstr;
        KemRtcpPsfbAfbCommon afb;
        KemRtcpPsfbAfbAbafb abafb;
        KemRtcpPsfbAfbAlbr albr;
        KemRtcpPsfbAfbUnknown afbUnknown;
    };
};

// Input of the body readers: the network bytes and the allocator of records built from them.
struct KemRtcpInput
{
    const uint8_t* data;
    uint32_t length;
    KemAllocator* allocator;
};

// The operation table of one form (slot order fixed). code: the packet type, FMT or subtype it
// serves; 0 in fallback tables.
struct KemRtcpSubpacketOps
{
    uint32_t code;
    KemRtcpSubpacket* (*constructCopy)(KemRtcpSubpacket* record, const KemRtcpSubpacket* source,
                                       KemAllocator* allocator);
    void (*destruct)(KemRtcpSubpacket* record);
    KemRtcpSubpacket* (*assign)(KemRtcpSubpacket* record, const KemRtcpSubpacket* source);
    KemAllocator* (*getAllocator)(const KemRtcpSubpacket* record);
    bool (*writePacket)(const KemRtcpSubpacket* record, KemString* output, bool padding);
    uint32_t (*getPacketLength)(const KemRtcpSubpacket* record);
    bool (*constructFromBuffer)(KemRtcpSubpacket* record, const KemRtcpInput* input, uint32_t start, uint32_t end,
                                uint32_t packetType, uint32_t count, KemAllocator* allocator);
    bool (*assignFromBuffer)(KemRtcpSubpacket* record, const KemRtcpInput* input, uint32_t start, uint32_t end,
                             uint32_t packetType, uint32_t count);
};

// The table of a packet type (the unknown-subpacket table outside 200..206).
const KemRtcpSubpacketOps* KemRtcpSubpacketGetOps(uint32_t packetType);
// Two packet types share a record layout when equal or both outside 200..206.
bool KemRtcpSubpacketSameLayout(uint32_t a, uint32_t b);

// Deep copy keeping the source's allocator; null when memory runs out.
KemRtcpSubpacket* KemRtcpSubpacketConstructCopy(KemRtcpSubpacket* record, const KemRtcpSubpacket* source);
void KemRtcpSubpacketDestruct(KemRtcpSubpacket* record);
// In place when the layouts match, else the record is rebuilt as a copy of the source.
KemRtcpSubpacket* KemRtcpSubpacketAssign(KemRtcpSubpacket* record, const KemRtcpSubpacket* source);
// Bytes of the wire form; 0 when the record cannot be written.
uint32_t KemRtcpSubpacketGetPacketLength(const KemRtcpSubpacket* record);

struct KemRtcpSubpacketOpsElement
{
    static constexpr bool kPlain = false;
    static constexpr bool kHasEqual = false;
    static constexpr bool kHasLess = false;
    static bool Copy(KemRtcpSubpacket* d, const KemRtcpSubpacket* s) { return KemRtcpSubpacketConstructCopy(d, s); }
    static void Destroy(KemRtcpSubpacket* e) { KemRtcpSubpacketDestruct(e); }
    static bool Assign(KemRtcpSubpacket* d, const KemRtcpSubpacket* s) { return KemRtcpSubpacketAssign(d, s); }
    static bool Equal(const KemRtcpSubpacket*, const KemRtcpSubpacket*) { return false; }
    static bool Less(const KemRtcpSubpacket*, const KemRtcpSubpacket*) { return false; }
};
KEM_VECTOR_DECLARE(KemRtcpSubpacket, KemRtcpSubpacket, KemRtcpSubpacketOpsElement);

struct KemRtcpPacket
{
    KemAllocator* allocator;
    KemVector_KemRtcpSubpacket subpackets;
};

// ---- Compound packet ------------------------------------------------------------------------

KemRtcpPacket* KemRtcpPacketConstruct(KemRtcpPacket* packet, KemAllocator* allocator);
// Copies every record (with another allocator the source must start with a report). Null,
// nothing left, on failure.
KemRtcpPacket* KemRtcpPacketConstructCopy(KemRtcpPacket* packet, const KemRtcpPacket* source, KemAllocator* allocator);
// Construct and read; null, nothing left, when the bytes are refused.
KemRtcpPacket* KemRtcpPacketConstructFromBuffer(KemRtcpPacket* packet, const KemString* input, KemAllocator* allocator);
void KemRtcpPacketDestruct(KemRtcpPacket* packet);
// False, packet unchanged, unless the source is non-empty and starts with a report.
bool KemRtcpPacketAssign(KemRtcpPacket* packet, const KemRtcpPacket* source);
// Reads one network packet into the packet, reusing its records. False for bytes it refuses;
// the packet then holds an unspecified mix and is to be read again or cleared before use.
bool KemRtcpPacketAssignFromBuffer(KemRtcpPacket* packet, const KemString* input);
bool KemRtcpPacketAssignFromBytes(KemRtcpPacket* packet, const uint8_t* data, uint32_t length);
// Bytes of the whole wire form; 0 when empty, not starting with a report, or unwritable.
uint32_t KemRtcpPacketGetNetworkPacketLength(const KemRtcpPacket* packet);
// Writes the whole wire form into output (emptied first, storage kept).
bool KemRtcpPacketGetNetworkPacket(const KemRtcpPacket* packet, KemString* output);
// Writes one network packet of at most maxSize bytes: the prefix records (when not null or
// empty; must start with a report), then records from start on while they fit. A record at
// start that does not fit alone is written anyway with a WARNING. next receives the index of
// the first record not written.
bool KemRtcpPacketGetPartialNetworkPacket(const KemRtcpPacket* packet, KemString* output, uint32_t start,
                                          uint32_t maxSize, const KemVector_KemRtcpSubpacket* prefix,
                                          uint32_t* next);
void KemRtcpPacketClear(KemRtcpPacket* packet);
bool KemRtcpPacketReserve(KemRtcpPacket* packet, uint32_t n);
// Fewer than n records: reserves n; more: destroys those from index n on.
bool KemRtcpPacketResize(KemRtcpPacket* packet, uint32_t n);
bool KemRtcpPacketSetSubpacket(KemRtcpPacket* packet, uint32_t index, const KemRtcpSubpacket* record);
bool KemRtcpPacketAppendSubpacket(KemRtcpPacket* packet, const KemRtcpSubpacket* record);
bool KemRtcpPacketAppendPacket(KemRtcpPacket* packet, const KemRtcpPacket* other);
bool KemRtcpPacketSubpacketIsReport(uint32_t index, const KemRtcpPacket* packet);
inline uint32_t KemRtcpPacketGetCount(const KemRtcpPacket* packet)
{
    return KemVector_KemRtcpSubpacketSize(&packet->subpackets);
}
inline KemRtcpSubpacket* KemRtcpPacketAt(const KemRtcpPacket* packet, uint32_t index)
{
    return KemVector_KemRtcpSubpacketAt(&packet->subpackets, index);
}

// ---- Reports, SDES, BYE, APP, unknown ------------------------------------------------------

// Empty reports (numbers 0, no blocks, empty extension). Cannot fail.
KemRtcpSr* KemRtcpSrConstruct(KemRtcpSr* record, KemAllocator* allocator);
KemRtcpRr* KemRtcpRrConstruct(KemRtcpRr* record, KemAllocator* allocator);
// False unless the length is a multiple of 4.
bool KemRtcpSrSetProfileExtension(KemRtcpSr* record, const KemString* bytes);
bool KemRtcpRrSetProfileExtension(KemRtcpRr* record, const KemString* bytes);
// Stores count clamped to -8388608..8388607 as the 24-bit pattern. Always true.
bool KemRtcpReportBlockSetCumulativeLost(KemRtcpReportBlock* block, int32_t count);
// An SDES without chunks. Cannot fail.
KemRtcpSdes* KemRtcpSdesConstruct(KemRtcpSdes* record, KemAllocator* allocator);
// The value of the first item of the type, "" for an empty value, null when none has it.
const char* KemRtcpSdesItemsGetText(const KemVector_KemRtcpSdesItem* items, uint32_t type);
// Splits a PRIV item's value: false unless it has at least 2 bytes (and its prefix fits).
bool KemRtcpSdesPrivConstructFromItem(KemRtcpSdesPriv* priv, const KemRtcpSdesItem* item);
void KemRtcpSdesPrivDestruct(KemRtcpSdesPriv* priv);
// The item's value becomes the length byte, the prefix and the value.
bool KemRtcpSdesPrivToItem(const KemRtcpSdesPriv* priv, KemRtcpSdesItem* item);
KemRtcpBye* KemRtcpByeConstructFull(KemRtcpBye* record, const KemVector_KemUint* sources, const KemString* reason,
                                    KemAllocator* allocator);
bool KemRtcpByeSetSources(KemRtcpBye* record, const KemVector_KemUint* sources);
bool KemRtcpByeSetReason(KemRtcpBye* record, const KemString* reason);
uint32_t KemRtcpByeGetPacketLength(const KemRtcpSubpacket* record);
bool KemRtcpByeWritePacket(const KemRtcpSubpacket* record, KemString* output, bool padding);
KemRtcpApp* KemRtcpAppConstructFull(KemRtcpApp* record, uint32_t ssrc, const KemString* name, const KemString* data,
                                    KemAllocator* allocator);
bool KemRtcpAppAssignFromBuffer(KemRtcpSubpacket* record, const KemRtcpInput* input, uint32_t start, uint32_t end,
                                uint32_t packetType, uint32_t count);
KemRtcpUnknown* KemRtcpUnknownConstructFull(KemRtcpUnknown* record, uint32_t packetType, uint32_t subtype,
                                            const KemString* data, KemAllocator* allocator);
bool KemRtcpUnknownSetSubtype(KemRtcpUnknown* record, uint32_t subtype);
bool KemRtcpUnknownSetData(KemRtcpUnknown* record, const KemString* data);

// ---- Feedback --------------------------------------------------------------------------------

// Where the measured delays of the ABA feedback take "now" from (the monotonic clock until
// set; null restores it). Tests put a virtual clock here.
void KemRtcpFeedbackSetClock(const KemClock* clock);

KemRtcpRtpfbGenericNack* KemRtcpRtpfbGenericNackConstructFull(KemRtcpRtpfbGenericNack* record, uint32_t senderSsrc,
                                                              uint32_t mediaSsrc, uint16_t pid, uint16_t blp,
                                                              KemAllocator* allocator);
void KemRtcpRtpfbGenericNackSetPid(KemRtcpRtpfbGenericNack* record, uint16_t pid);
void KemRtcpRtpfbGenericNackSetBlp(KemRtcpRtpfbGenericNack* record, uint16_t blp);
KemRtcpRtpfbMessage3* KemRtcpRtpfbMessage3ConstructFull(KemRtcpRtpfbMessage3* record, uint32_t senderSsrc,
                                                        uint32_t mediaSsrc, uint32_t value);
KemRtcpRtpfbOldAbafb* KemRtcpRtpfbOldAbafbConstructFull(KemRtcpRtpfbOldAbafb* record, uint32_t senderSsrc,
                                                        uint32_t timestamp, uint32_t delay, uint32_t rate,
                                                        uint32_t loss, uint32_t bandwidth, KemAllocator* allocator);
KemRtcpRtpfbOldAbafb* KemRtcpRtpfbOldAbafbConstructFullWithBaseTime(KemRtcpRtpfbOldAbafb* record,
                                                                    uint32_t senderSsrc, uint32_t timestamp,
                                                                    uint32_t baseTimeLow, uint32_t baseTimeHigh,
                                                                    uint32_t rate, uint32_t loss, uint32_t bandwidth,
                                                                    KemAllocator* allocator);
void KemRtcpRtpfbOldAbafbSetTimestamp(KemRtcpRtpfbOldAbafb* record, uint32_t timestamp);
void KemRtcpRtpfbOldAbafbSetDelay(KemRtcpRtpfbOldAbafb* record, uint32_t delay);
void KemRtcpRtpfbOldAbafbSetDelayBaseTime(KemRtcpRtpfbOldAbafb* record, uint32_t low, uint32_t high);
void KemRtcpRtpfbOldAbafbSetRate(KemRtcpRtpfbOldAbafb* record, uint32_t rate);
void KemRtcpRtpfbOldAbafbSetLoss(KemRtcpRtpfbOldAbafb* record, uint32_t loss);
void KemRtcpRtpfbOldAbafbSetBandwidth(KemRtcpRtpfbOldAbafb* record, uint32_t bandwidth);
// The delay as it would be written now.
uint32_t KemRtcpRtpfbOldAbafbGetDelay(const KemRtcpRtpfbOldAbafb* record);

// Unknown transport-layer / payload-specific feedback: refused (ERROR) for an FMT that has a
// form of its own, FCI not a multiple of 4, FMT 32 or more. The FMT setters refuse the same
// FMTs as the constructors, because such a record would be handled with another form's layout.
KemRtcpRtpfbUnknown* KemRtcpRtpfbUnknownConstructFull(KemRtcpRtpfbUnknown* record, uint32_t fmt, uint32_t senderSsrc,
                                                      uint32_t mediaSsrc, const KemString* fci,
                                                      KemAllocator* allocator);
bool KemRtcpRtpfbUnknownSetFeedbackMessageType(KemRtcpRtpfbUnknown* record, uint32_t fmt);
bool KemRtcpRtpfbUnknownSetData(KemRtcpRtpfbUnknown* record, const KemString* fci);
KemRtcpPsfbUnknown* KemRtcpPsfbUnknownConstructFull(KemRtcpPsfbUnknown* record, uint32_t fmt, uint32_t senderSsrc,
                                                    uint32_t mediaSsrc, const KemString* fci,
                                                    KemAllocator* allocator);
bool KemRtcpPsfbUnknownSetFeedbackMessageType(KemRtcpPsfbUnknown* record, uint32_t fmt);
bool KemRtcpPsfbUnknownSetData(KemRtcpPsfbUnknown* record, const KemString* fci);

KemRtcpPsfbPli* KemRtcpPsfbPliConstructFull(KemRtcpPsfbPli* record, uint32_t senderSsrc, uint32_t mediaSsrc);

// Null (no log) when the FCI is not a multiple of 4, or when it starts with the identifier and
// a subtype that has a form of its own.
KemRtcpPsfbAfbUnknown* KemRtcpPsfbAfbUnknownConstructFull(KemRtcpPsfbAfbUnknown* record, uint32_t senderSsrc,
                                                          uint32_t mediaSsrc, const KemString* fci);
bool KemRtcpPsfbAfbUnknownSetData(KemRtcpPsfbAfbUnknown* record, const KemString* fci);

KemRtcpPsfbAfbAbafb* KemRtcpPsfbAfbAbafbConstructFull(KemRtcpPsfbAfbAbafb* record, uint32_t senderSsrc,
                                                      uint32_t timestamp, uint32_t delay, uint32_t rate, uint32_t loss,
                                                      uint32_t abaRate, int32_t averageDelayDifference,
                                                      uint32_t averageArrivalDifference, KemAllocator* allocator);
KemRtcpPsfbAfbAbafb* KemRtcpPsfbAfbAbafbConstructFullWithBaseTime(
    KemRtcpPsfbAfbAbafb* record, uint32_t senderSsrc, uint32_t timestamp, uint32_t baseTimeLow, uint32_t baseTimeHigh,
    uint32_t rate, uint32_t loss, uint32_t abaRate, int32_t averageDelayDifference, uint32_t averageArrivalDifference,
    KemAllocator* allocator);
void KemRtcpPsfbAfbAbafbSetTimestamp(KemRtcpPsfbAfbAbafb* record, uint32_t timestamp);
void KemRtcpPsfbAfbAbafbSetDelay(KemRtcpPsfbAfbAbafb* record, uint32_t delay);
void KemRtcpPsfbAfbAbafbSetDelayBaseTime(KemRtcpPsfbAfbAbafb* record, uint32_t low, uint32_t high);
void KemRtcpPsfbAfbAbafbSetRate(KemRtcpPsfbAfbAbafb* record, uint32_t rate);
void KemRtcpPsfbAfbAbafbSetLoss(KemRtcpPsfbAfbAbafb* record, uint32_t loss);
void KemRtcpPsfbAfbAbafbSetAbaRate(KemRtcpPsfbAfbAbafb* record, uint32_t abaRate);
void KemRtcpPsfbAfbAbafbSetAverageDelayDifference(KemRtcpPsfbAfbAbafb* record, int32_t difference);
void KemRtcpPsfbAfbAbafbSetAverageArrivalDifference(KemRtcpPsfbAfbAbafb* record, uint32_t difference);
uint32_t KemRtcpPsfbAfbAbafbGetDelay(const KemRtcpPsfbAfbAbafb* record);
// Writes the ABA feedback (WARNING when the average arrival difference is 0).
bool KemRtcpPsfbAfbAbafbWritePacket(const KemRtcpSubpacket* record, KemString* output, bool padding);
KemRtcpPsfbAfbAlbr* KemRtcpPsfbAfbAlbrConstructFull(KemRtcpPsfbAfbAlbr* record, uint32_t senderSsrc,
                                                    uint32_t bitrate, KemAllocator* allocator);
void KemRtcpPsfbAfbAlbrSetBitrate(KemRtcpPsfbAfbAlbr* record, uint32_t bitrate);

// The application-layer feedback subtype of a payload-specific FMT 15 body: 0 unless the body
// holds at least 12 bytes and the two bytes after the media SSRC are "Zi".
uint32_t KemRtcpPsfbAfbPeekSubtype(uint32_t start, uint32_t end, const KemRtcpInput* input);
