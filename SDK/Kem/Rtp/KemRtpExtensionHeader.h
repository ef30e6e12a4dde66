// RTP header extensions in the one-byte element form (profile word 0xBEDE): each element is
// one byte (identifier in the high 4 bits, data length minus one in the low 4 bits) and 1 to
// 16 data bytes; zero bytes are padding, identifier 15 ends the data, and the whole is padded
// with zeros to a multiple of 4 bytes.
//
// The system's three extensions and their items in the packet's payload map:
//   energy           "#ENG"  1 byte  (flag bit 7, level bits 6-0) -> 2 bytes: level, flag 0/1
//   session sequence "#SSQ"  3 bytes (24-bit number)            -> 4 bytes: uint32 in host order
//   rate control     "#TFR"  7 bytes (24-bit value, 32-bit send time) -> 8 bytes: two uint32
// Each is named towards the peer by KEM_RTP_EXTENSION_URI_PREFIX followed by its path; the
// media connection and the capability translation take the URIs from here.
#pragma once

#include <cstdint>

#include "Os/KemDataBuffer.h"
#include "Rtp/KemMediaPayload.h"

// One constant for all three URIs, on a domain the project may use.
#define KEM_RTP_EXTENSION_URI_PREFIX "http://zivradesktop.example.net"
#define KEM_RTP_EXTENSION_PATH_ENERGY "/022009/extheaders.htm#energy"
#define KEM_RTP_EXTENSION_PATH_SESSION_SEQUENCE "/022009/extheaders.htm#session-seq"
#define KEM_RTP_EXTENSION_PATH_TFRC "/022009/extheaders.htm#tfrc"
#define KEM_RTP_EXTENSION_URI_ENERGY KEM_RTP_EXTENSION_URI_PREFIX KEM_RTP_EXTENSION_PATH_ENERGY
#define KEM_RTP_EXTENSION_URI_SESSION_SEQUENCE KEM_RTP_EXTENSION_URI_PREFIX KEM_RTP_EXTENSION_PATH_SESSION_SEQUENCE
#define KEM_RTP_EXTENSION_URI_TFRC KEM_RTP_EXTENSION_URI_PREFIX KEM_RTP_EXTENSION_PATH_TFRC

struct KemRtpExtensionHeaderParser;

// Called for an element of a registered identifier with a view of its data bytes (sharing
// the packet's storage); true when it stored an item in the map.
typedef bool (*KemRtpExtensionHeaderHandler)(KemRtpExtensionHeaderParser* parser, const KemDataBuffer* data,
                                             KemMediaPayload* payload, void* userData);

struct KemRtpExtensionHeaderHandlerEntry
{
    KemRtpExtensionHeaderHandler handler; // null: the identifier is not registered
    void* userData;
};

// One entry per identifier 1..14 (index = identifier - 1). The owner zeroes it before
// registering handlers.
struct KemRtpExtensionHeaderParser
{
    KemRtpExtensionHeaderHandlerEntry entries[14];
};

// Walks the elements of extension data and calls the handler of every registered
// identifier; stops at identifier 15, at a non-padding byte with identifier 0 and at an
// element longer than what remains (each logged at DEBUG in "KemMediaPayload"). True when at
// least one handler stored something; what the handlers stored before a stop stays.
bool KemRtpExtensionHeaderParserParseExtension(KemRtpExtensionHeaderParser* parser, const KemDataBuffer* data,
                                               KemMediaPayload* payload);

// Appends one element (identifier 1..14, 1 to 16 data bytes) at the buffer's length, keeping
// the buffer's room at a multiple of 4 bytes. False for an identifier or length out of range
// or when storage cannot be obtained (from allocator when the buffer has none of its own).
bool KemRtpExtensionHeaderAddElement(KemDataBuffer* buffer, uint32_t id, const void* data, uint32_t length,
                                     KemAllocator* allocator);
// Appends zero bytes up to the next multiple of 4 (nothing when aligned); false when the
// buffer's storage has no room (AddElement always leaves it).
bool KemRtpExtensionHeaderPad(KemDataBuffer* buffer);

// The readers, registered for the identifiers negotiated for the three URIs (user data: the
// allocator of the stored items). Each refuses element data of another length than its own,
// stores its item in new storage and returns false when the code is already in the map or
// storage cannot be obtained.
bool KemRtpExtensionHeaderReadEnergy(KemRtpExtensionHeaderParser* parser, const KemDataBuffer* data,
                                     KemMediaPayload* payload, void* allocator);
bool KemRtpExtensionHeaderReadSessionSequence(KemRtpExtensionHeaderParser* parser, const KemDataBuffer* data,
                                              KemMediaPayload* payload, void* allocator);
bool KemRtpExtensionHeaderReadTfrc(KemRtpExtensionHeaderParser* parser, const KemDataBuffer* data,
                                   KemMediaPayload* payload, void* allocator);

// The element data the writers put for each extension.
void KemRtpExtensionHeaderEncodeEnergy(uint8_t out[1], uint8_t level, bool flag);
void KemRtpExtensionHeaderEncodeSessionSequence(uint8_t out[3], uint32_t sequence);
void KemRtpExtensionHeaderEncodeTfrc(uint8_t out[7], uint32_t value, uint32_t sendTime);
