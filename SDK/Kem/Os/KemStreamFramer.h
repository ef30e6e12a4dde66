// KemStreamFramer: the interface record that every stream framer embeds first, so that a
// connection drives any framer (packet chunks, RTP, STUN) through the same three
// operations. The argument lists are common to all framers; the framing rules belong to
// each concrete framer. The record owns nothing.
#pragma once

#include <cstdint>

struct KemStreamFramer;

// One piece of an outgoing message.
struct KemStreamFramerBuffer
{
    const void* data;
    uint32_t length;
};

// Called by a framer for every frame (or, in a partial-delivery framer, every piece) it
// cuts: (framer, bytes, length, complete, extra word, deliver context). The bytes are
// valid only during the call.
typedef void (*KemStreamFramerDeliverFunc)(KemStreamFramer* framer, const uint8_t* data, uint32_t length,
                                           bool complete, uintptr_t extra, void* deliverContext);
// Writes the framed pieces, in order, on the stream: (framer context, pieces, count, send
// context); true when all were accepted.
typedef bool (*KemStreamFramerSendFunc)(void* context, const KemStreamFramerBuffer* buffers, uint32_t count,
                                        void* sendContext);

// Receive: (framer, context, received bytes, count, extra word of the data event, deliver
// function, deliver context); false for a malformed stream.
typedef bool (*KemStreamFramerDataReceivedFunc)(KemStreamFramer* framer, void* context, const uint8_t* data,
                                                uint32_t length, uintptr_t extra,
                                                KemStreamFramerDeliverFunc deliver, void* deliverContext);
// Send: (framer, context, pieces of one message, count, complete flag, send function, send
// context); returns what the send function returns, false when framing fails.
typedef bool (*KemStreamFramerSendDataFunc)(KemStreamFramer* framer, void* context,
                                            const KemStreamFramerBuffer* buffers, uint32_t count, bool complete,
                                            KemStreamFramerSendFunc send, void* sendContext);
// Reset: (framer, context); drops the partial-frame state.
typedef void (*KemStreamFramerResetFunc)(KemStreamFramer* framer, void* context);

struct KemStreamFramer
{
    KemStreamFramerDataReceivedFunc dataReceived;
    KemStreamFramerSendDataFunc sendData;
    KemStreamFramerResetFunc reset;
    void* context; // passed back to the three operations; normally the concrete framer
};

// Stores the four fields in this order and returns the framer; cannot fail.
KemStreamFramer* KemStreamFramerConstruct(KemStreamFramer* framer, KemStreamFramerDataReceivedFunc dataReceived,
                                          KemStreamFramerSendDataFunc sendData, KemStreamFramerResetFunc reset,
                                          void* context);
// Does nothing (the record owns nothing); concrete framers call it from their destructor.
void KemStreamFramerBaseDestruct(KemStreamFramer* framer);
