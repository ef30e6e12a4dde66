// KemRtpStreamFramer: RTP and RTCP on a stream transport (TCP, TLS, web-proxy and proxy
// tunnels), each packet behind its length as a 16-bit big-endian number (RFC 4571). One
// framer serves one connection in both directions: it collects received bytes and hands out
// whole packets, and it sends an outgoing packet as one gather write of the length prefix
// and the packet's pieces. The RTP session and the ICE stream candidates both frame with it.
//
// The framer has no lock: its owner serialises the calls. A delivery callback may destroy
// the framer; the running parse then returns without touching it again.
#pragma once

#include <cstdint>

#include "Os/KemAllocator.h"
#include "Os/KemStreamFramer.h"
#include "Os/KemString.h"

// Largest packet the 16-bit prefix can announce.
#define KEM_RTP_STREAM_FRAMER_MAX_PACKET 65535u

struct KemRtpStreamFramer
{
    KemStreamFramer base;    // first; its context is this framer
    KemString pendingSend;   // pieces of an outgoing packet whose last piece has not come yet
    KemString received;      // received bytes not yet handed out
    uint32_t packetLength;   // length read from the last prefix, 0 while the next prefix is awaited
    bool* runningParse;      // the destroyed flag of the parse in progress, null when none
};

// Builds an empty framer whose buffers (and any long gather list) come from allocator and
// installs the three operations below in its base. Returns the framer; null is kept for
// callers that check (building two empty strings cannot fail).
KemRtpStreamFramer* KemRtpStreamFramerConstruct(KemRtpStreamFramer* framer, KemAllocator* allocator);
// Ends a running parse (it returns without touching the framer) and frees both buffers.
// Allowed from inside the framer's own delivery callback.
void KemRtpStreamFramerDestruct(KemRtpStreamFramer* framer);
// The base record, for the generic stream-framer operations.
inline KemStreamFramer* KemRtpStreamFramerGetBase(KemRtpStreamFramer* framer) { return &framer->base; }

// Receive operation: appends the bytes and calls deliver(framer, packet, length, true, 0,
// deliverContext) once per whole packet, in order; the packet bytes are valid only during
// the call. A zero length prefix is skipped. False only when the bytes cannot be buffered
// (they are dropped). The extra word is not passed on.
bool KemRtpStreamFramerReceive(KemStreamFramer* framer, void* context, const uint8_t* data, uint32_t length,
                               uintptr_t extra, KemStreamFramerDeliverFunc deliver, void* deliverContext);
// Send operation: with complete false the pieces are kept until a call with complete true,
// which sends the prefix, the kept bytes and its own pieces in one call of send. False, and
// nothing sent, when the packet would exceed 65535 bytes or memory runs out; otherwise send's
// result. After a complete call the kept bytes are dropped whatever the result.
bool KemRtpStreamFramerSend(KemStreamFramer* framer, void* context, const KemStreamFramerBuffer* buffers,
                            uint32_t count, bool complete, KemStreamFramerSendFunc send, void* sendContext);
// Reset operation: drops the received and kept bytes and the pending length.
void KemRtpStreamFramerReset(KemStreamFramer* framer, void* context);
