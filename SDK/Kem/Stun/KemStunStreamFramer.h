// KemStunStreamFramer: cuts a byte stream (TCP, TLS) into STUN messages, each delimited
// by its header's length field (20 + the 16-bit length, so at most 65,555 bytes). It is a
// KemStreamFramer: the STUN endpoint drives it through the base's three operations and it
// hands each complete message to the delivery function it is given, as a pointer into its
// buffer valid during the call. Sending needs no framing: buffers pass unchanged. Only the
// first byte and the length are checked; the receiver decodes each message. The framer
// may be destroyed from inside a delivery: the running parse then ends without touching it.
// Calls on one framer come one at a time.
#pragma once

#include <cstdint>

#include "Os/KemAllocator.h"
#include "Os/KemStreamFramer.h"
#include "Os/KemString.h"

struct KemStunStreamFramer
{
    KemStreamFramer baseFramer; // first: the endpoint holds the framer by its base
    KemString buffer;           // bytes received and not yet delivered
    uint32_t pendingSize;       // size of the message at the buffer's start once known, else 0
    bool* destructed;           // the running parse loop's flag, null when none runs
};

// An empty framer; null when it cannot be built.
KemStunStreamFramer* KemStunStreamFramerConstruct(KemStunStreamFramer* framer, KemAllocator* allocator);
// Ends a running parse loop safely (from inside a delivery) and releases the buffer.
void KemStunStreamFramerDestruct(KemStunStreamFramer* framer);
// Appends the bytes and delivers every complete message (complete 1, extra 0). A call with
// no bytes only delivers what is buffered. False for a malformed stream (a message start
// of 0x40 or more) or when the buffer cannot grow.
bool KemStunStreamFramerDataReceived(KemStreamFramer* base, void* framer, const uint8_t* data, uint32_t length,
                                     uintptr_t receiveInfo, KemStreamFramerDeliverFunc deliver, void* context);
// Passes the buffers to send unchanged; returns its result.
bool KemStunStreamFramerSendData(KemStreamFramer* base, void* framer, const KemStreamFramerBuffer* buffers,
                                 uint32_t count, bool complete, KemStreamFramerSendFunc send, void* context);
// Empties the buffer and forgets the pending size.
void KemStunStreamFramerReset(KemStreamFramer* base, void* framer);
