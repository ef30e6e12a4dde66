// KemH264SvcDecoderPlugIn: the scalable H.264 video decoder as a decoder plug-in of the media
// session (registered for "H264-SVC", and usable for a plain "H264" stream). A receiver builds
// one object per remote video or share source through slot 0 of the operations table and hands
// it every RTP packet of the source through slot 2. Each packet feeds the SVC packet tracker
// (STAP-A packets led by a PACSI with the Y bit, with their scalability information and
// layers-not-present SEI), whose gaps turn into NACKs, withdrawn NACKs and intra requests
// through the receiver; then it goes to the KemSvcDecoder of the object, which decodes it on the
// source's own worker and delivers pictures to the receiver.
//
// The object begins with its KemSvcDecoder (which begins with the decoder plug-in base), so the
// object, its decoder and its base are one address. The decode entry runs on the receiving
// thread and takes the decoder lock only around the tracker update; the tracker's callbacks run
// under that lock, or on the destroying thread. Logs to "KemH264SvcDecoderPlugIn" and, for the
// tracker's work, "KemH264SvcDecoderPlugInNack".
#pragma once

#include <cstdint>

#include "Client/KemDecoderPlugIn.h"
#include "H264/rtp/KemH264SvcPacketTracker.h"
#include "H264PlugIn/KemSvcDecoder.h"

int KemH264SvcDecoderPlugInNackGetLogCategory();

// What the object tells or asks its receiver, as an observer sees it.
enum KemH264SvcDecoderPlugInCall
{
    KemH264SvcDecoderPlugInCallNack = 0,          // seq: a NACK is sent
    KemH264SvcDecoderPlugInCallNackWithdrawn = 1, // seq, reason: a pending NACK is withdrawn
    KemH264SvcDecoderPlugInCallIntra = 2,         // an intra picture is asked for
    KemH264SvcDecoderPlugInCallLayerBytes = 3,    // seq, layer, bytes: a packet's bytes are counted
};
struct KemH264SvcDecoderPlugInCallInfo
{
    KemH264SvcDecoderPlugInCall call;
    uint16_t seq;
    uint32_t reason; // a not-needed reason of the tracker
    uint32_t layer;  // dependency identifier
    uint32_t bytes;
};
// Sees every call just before it goes to the receiver, on the thread that makes it: the
// receiving thread (the tracker's calls under the decoder lock) or the destroying thread. For
// tests and tools.
typedef void (*KemH264SvcDecoderPlugInObserver)(void* context, const KemH264SvcDecoderPlugInCallInfo* info);

struct KemH264SvcDecoderPlugIn
{
    KemSvcDecoder decoder; // first: the object is its decoder
    KemH264SvcPacketTracker tracker;
    KemH264SvcDecoderPlugInObserver observer;
    void* observerContext;
};

// The 7-slot table: construct, destruct, decode, (none), constant 3, no-op, packet window
// (1024 for an SVC stream, 0 for "H264" in any case).
const KemDecoderPlugIn* KemH264SvcDecoderPlugInGetOps();

// Slot 0: builds the object for source (its id and media type) and codec (clock rate 90000)
// from allocator: the decoder, then the tracker of 1024 packets. Null, everything released, on
// failure.
KemDecoderPlugInBase* KemH264SvcDecoderPlugInConstruct(const KemMediaSource* source, const KemMedia* codec,
                                                       KemClientReceiver* owner, void* userValue,
                                                       KemAllocator* allocator);
// Slot 1: destroys the tracker (its outstanding requests withdrawn), then the decoder (which
// waits for queued packets and decodes), and frees the block.
void KemH264SvcDecoderPlugInDestruct(KemDecoderPlugInBase* object);
// Slot 2 as a call with a result: false, with an ERROR, when the payload has no "#PKT" item or
// the decoder refuses the packet; true for a packet the tracker saw before (counted, not
// decoded again).
bool KemH264SvcDecoderPlugInDecode(KemH264SvcDecoderPlugIn* plugIn, const KemRtpHeader* header,
                                   const KemMediaPayload* payload);

// The object as its decoder (the same address).
KemSvcDecoder* KemH264SvcDecoderPlugInGetSvcDecoder(KemH264SvcDecoderPlugIn* plugIn);
// Interpolation type of the embedded H.264 decoder (the setter always succeeds).
uint32_t KemH264SvcDecoderPlugInGetInterpolationType(KemH264SvcDecoderPlugIn* plugIn);
void KemH264SvcDecoderPlugInSetInterpolationType(KemH264SvcDecoderPlugIn* plugIn, uint32_t type);
// Set before packets flow (not locked); null removes it.
void KemH264SvcDecoderPlugInSetObserver(KemH264SvcDecoderPlugIn* plugIn, KemH264SvcDecoderPlugInObserver observer,
                                        void* context);
