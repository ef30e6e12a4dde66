// KemRtpHeader: the fixed RTP header (version 2) with its CSRC list and header extension,
// as every sent and received RTP packet travels through the system: a header record plus a
// payload buffer. The record owns its CSRC array (room for 15, allocated on first use) and
// holds a shared reference to the storage of its extension data, so copies are cheap and the
// bytes of a received datagram are never copied: after a parse, the extension data and the
// payload are views on the packet's storage.
#pragma once

#include <cstdint>

#include "Os/KemAllocator.h"
#include "Os/KemDataBuffer.h"
#include "Os/KemOsTypes.h"

#define KEM_RTP_HEADER_MAX_CSRCS 15u
#define KEM_RTP_HEADER_FIXED_SIZE 12u
// The profile word of the one-byte element form of header extensions.
#define KEM_RTP_EXTENSION_PROFILE_ONE_BYTE 0xBEDEu

struct KemRtpHeader
{
    bool padding;              // P bit
    bool extension;            // X bit; the extension fields are meaningful only while set
    bool marker;               // M bit
    uint8_t payloadType;       // 0..127
    uint16_t sequenceNumber;
    uint16_t extensionProfile; // the profile word in front of the extension data
    uint32_t timestamp;
    uint32_t ssrc;
    uint32_t csrcCount;        // 0..15
    uint32_t* csrcs;           // room for 15, null while no CSRC was ever stored
    KemDataBuffer extensionData; // after the 4-byte extension header; a multiple of 4 bytes when set or read
    KemAllocator* allocator;   // for the CSRC array
    KemTime time;              // creation time (sent) or arrival time (received); INT64_MAX unknown
};

// Flags false, payload type 0, sequence number, timestamp, SSRC and profile 0, no CSRCs,
// empty extension data, time = the current monotonic time. Cannot fail.
KemRtpHeader* KemRtpHeaderConstruct(KemRtpHeader* header, KemAllocator* allocator);
// Copies every field; the extension data shares the other's storage, the CSRC array is new
// (null when the other has no CSRCs). Null, nothing kept, when the array cannot be allocated.
KemRtpHeader* KemRtpHeaderConstructCopy(KemRtpHeader* header, const KemRtpHeader* other);
// The same into a live record, keeping its allocator and reusing its CSRC array. Null, the
// record unchanged, when an array cannot be allocated.
KemRtpHeader* KemRtpHeaderAssign(KemRtpHeader* header, const KemRtpHeader* other);
// Drops the extension reference and frees the CSRC array.
void KemRtpHeaderDestruct(KemRtpHeader* header);

// Bytes of the wire form: 12 + 4 x CSRCs, plus 4 + the extension data length with X set.
uint32_t KemRtpHeaderGetSize(const KemRtpHeader* header);
// Appends one CSRC; false when 15 are stored or the array cannot be allocated.
bool KemRtpHeaderAddCsrc(KemRtpHeader* header, uint32_t csrc);
// Sets X, the profile and the extension data. Data whose length is a multiple of 4 is shared
// as it is; other data is zero-padded to the next multiple of 4, in place when the given
// storage has the room (made unique first), else in new storage from the record's allocator.
// False, nothing changed, only when storage cannot be obtained.
bool KemRtpHeaderSetExtension(KemRtpHeader* header, uint16_t profile, const KemDataBuffer* data);
// Writes the wire form to out (KemRtpHeaderGetSize bytes of room) and returns the position
// after the last byte. Padding bytes are the sender's, at the end of its payload.
uint8_t* KemRtpHeaderWrite(const KemRtpHeader* header, uint8_t* out);
// Reads a received packet into the record; payload becomes a view of the payload bytes
// inside the packet's storage (padding removed when its count is smaller than the payload).
// False for a packet shorter than its fixed header, CSRC list or extension claim, or not
// version 2; the record is then undefined. Never reads past the packet. The record's time is
// set to the current monotonic time first.
bool KemRtpHeaderParse(KemRtpHeader* header, const KemDataBuffer* packet, KemDataBuffer* payload);
// The same over the packet's bytes without a monotonic-clock read, for callers that keep
// the arrival time themselves: time is left as it is.
bool KemRtpHeaderParseNoTime(KemRtpHeader* header, const KemDataBuffer* packet, KemDataBuffer* payload);
