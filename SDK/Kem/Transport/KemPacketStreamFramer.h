// KemPacketStreamFramer: turns the byte stream of a stream connection (TCP, TLS, tunnels)
// into packets and back. Every chunk of a packet travels behind an 8-byte header:
//   0x4B 0x45 0x00, flag (0 last chunk of the packet, 1 more chunks follow),
//   payload length (unsigned 32-bit, big-endian, header not counted).
// A packet is one or more chunks; this side sends every packet as one chunk.
//
// Two receive modes, chosen at construction:
// - partial: each piece of payload is handed on as soon as it arrives, flagged complete on
//   the piece that ends the packet (an empty last chunk gives an empty complete piece);
// - complete-only: a packet is handed on whole, as one contiguous block, once all of its
//   chunks are in.
// A packet larger than the framer's maximum (KemPacketStreamFramerSetMaxPacketLength) is
// refused as soon as its header announces it: the receive fails like a malformed header and
// the owner closes the connection, so a peer cannot make the client buffer gigabytes.
// The size counted is the packet's bytes after its first chunk header (payload and any
// further chunk headers).
//
// The framer has no lock: one thread at a time drives it. A frame callback may destroy the
// framer; the running parse then returns without touching it again.
#pragma once

#include <cstdint>

#include "Os/KemAllocator.h"
#include "Os/KemStreamFramer.h"
#include "Os/KemString.h"

// The maximum a framer starts with: larger than anything this system sends on one
// connection (the asynchronous sender buffers at most 10 MiB).
#define KEM_PACKET_STREAM_FRAMER_DEFAULT_MAX_PACKET (16u * 1024u * 1024u)

// Size of the chunk header on the wire.
#define KEM_PACKET_STREAM_FRAMER_HEADER_SIZE 8u

struct KemPacketStreamFramer
{
    KemStreamFramer base;     // first: context points to this framer
    KemString receiveBuffer;  // received bytes not yet consumed
    uint32_t remaining;       // partial mode: payload bytes of the current chunk not yet handed on
    bool* runningParse;       // the destroyed flag of the parse in progress, null when none
    bool lastChunk;           // partial mode: the current chunk ends its packet
    bool packetOpen;          // partial mode: a packet has started and not yet ended
    uint32_t maxPacketLength; // largest packet accepted (bytes after its first header)
    uint64_t packetBytes;     // partial: bytes of the open packet; complete-only: payload before scanPosition
    uint32_t scanPosition;    // complete-only: next header to look at in an unfinished packet
};

// ---- Operations on any framer ---------------------------------------------------------------

// Calls the framer's receive operation with its context; returns its result (false: the
// stream is unusable, the caller closes the connection or resets the framer).
bool KemStreamFramerDataReceived(KemStreamFramer* framer, const uint8_t* data, uint32_t length, uintptr_t extra,
                                 KemStreamFramerDeliverFunc deliver, void* deliverContext);
// Sends one buffer as one message through the framer's send operation; returns its result.
bool KemStreamFramerSendBuffer(KemStreamFramer* framer, const void* data, uint32_t length, bool complete,
                               KemStreamFramerSendFunc send, void* sendContext);

// ---- Packet framer ---------------------------------------------------------------------------

// Builds an empty framer whose buffer (and any large send list) comes from allocator;
// completeOnly selects the receive mode. Returns the framer (cannot fail today, null kept
// for callers that check).
KemPacketStreamFramer* KemPacketStreamFramerConstruct(KemPacketStreamFramer* framer, bool completeOnly,
                                                      KemAllocator* allocator);
// Frees the buffer. Allowed from inside a frame callback of this framer.
void KemPacketStreamFramerDestruct(KemPacketStreamFramer* framer);
// The framer's base record, for the generic operations above.
inline KemStreamFramer* KemPacketStreamFramerGetBase(KemPacketStreamFramer* framer) { return &framer->base; }
// Sets the largest packet accepted from the peer (at least 0; 0 allows only empty packets).
void KemPacketStreamFramerSetMaxPacketLength(KemPacketStreamFramer* framer, uint32_t maxLength);

// Receive operation (installed in the base in either mode's form): appends the bytes and
// hands on what is complete. False when the bytes cannot be buffered (they are dropped),
// for a malformed header (logged "Malformed header on packet stream") and for a packet
// over the maximum; in the last two cases the offending header stays at the front and every
// later receive fails the same way until Reset. The extra word is ignored.
bool KemPacketStreamFramerDataReceived(KemStreamFramer* framer, void* context, const uint8_t* data,
                                       uint32_t length, uintptr_t extra, KemStreamFramerDeliverFunc deliver,
                                       void* deliverContext);
// Send operation: one chunk (flag 0 when complete, else 1) holding all buffers; the send
// function gets the header entry followed by the caller's entries, uncopied. Returns the
// send function's result; false without sending when the list cannot be allocated (more
// than 15 buffers) or the total exceeds 32 bits.
bool KemPacketStreamFramerSendData(KemStreamFramer* framer, void* context, const KemStreamFramerBuffer* buffers,
                                   uint32_t count, bool complete, KemStreamFramerSendFunc send, void* sendContext);
// Reset operation: back to the state after construction (buffer emptied, keeps the maximum).
void KemPacketStreamFramerReset(KemStreamFramer* framer, void* context);
