// Send path of the client media session. A local source's sender hands every RTP packet to
// KemClientMediaSessionSend: audio goes straight to the audio media connection; every other
// type is fed to its media-type slot's rate shaper, which paces it and later hands it back
// through KemClientMediaSessionSendShaped (send it now) or KemClientMediaSessionDropShaped
// (it was shed, flushed or its source stopped). While a packet waits in a shaper its
// sender's packet-cache entry carries the queued mark and an intra packet counts in the
// sender's pending-intra count; whichever callback takes the packet undoes both. A FEC
// packet's payload is encoded only when it leaves the shaper, so a shed one costs nothing.
//
// Only the slots of video, audio and application are constructed, and only video and
// application have a shaper. Type 5 (or any type above 4) selects all types where said.
#pragma once

#include <cstdint>

#include "Os/KemDataBuffer.h"
#include "Os/KemOsTypes.h"
#include "RateShaper/KemRateShaper.h"
#include "Rtp/KemRtpHeader.h"
#include "Rtp/KemUlpFecReceiver.h"

struct KemClientMediaSession;
struct KemClientSender;
struct KemMediaConnection;
struct KemMediaConnectionPacket;

// Sends or queues one packet of a local source (the header's SSRC). Audio: the bytes put on
// the wire, 0 on failure. Other types: the packet's wire size (payload + header + 28) once
// sender and connection were found, also when the shaper refused it; 0 without either.
// Application data without an application connection goes out on the video connection
// through the application slot's shaper. captureTime INT64_MAX marks a packet made outside
// the frame flow (a retransmission): it is paced at high priority. precedenceClass 0-3
// selects the packet's IP precedence, dropCategory 0-7 the shaper's drop category.
uint32_t KemClientMediaSessionSend(KemClientMediaSession* session, uint32_t mediaType, const KemRtpHeader* header,
                                   const KemDataBuffer* extensionData, const KemDataBuffer* payload,
                                   const KemVector_KemUlpFecPacketRef* fecList, KemTime captureTime, bool intra,
                                   uint32_t precedenceClass, uint32_t dropCategory, uint16_t realSequenceNumber);

// The shaper's send callback (context: the session; owner: a KemMediaConnectionPacket). True
// when the packet was sent. Takes over the packet: it is freed on every path. A packet whose
// connection was disabled after the feed is freed unsent.
bool KemClientMediaSessionSendShaped(void* session, void* packet, uint32_t queueIndex, uint32_t frameStamp);
// The shaper's drop callback: undoes the packet's bookkeeping in its sender and frees it.
void KemClientMediaSessionDropShaped(void* session, void* packet);

// Sends a packet that left the shaper and counts it; encodes a FEC packet's payload first.
bool SendRtpPacket_(KemMediaConnectionPacket* packet, KemClientMediaSession* session, KemClientSender* sender,
                    KemMediaConnection* connection, uint32_t queueIndex, KemTime now, uint16_t realSequenceNumber,
                    bool isFec);

// Adds bits to tracker 1 (priority 2 only) and tracker 2 of the type and to the total tracker.
void KemClientMediaSessionCountSent(KemClientMediaSession* session, uint32_t bits, uint32_t mediaType,
                                    uint32_t priority, KemTime now);
// Lets the connection serving the type put placeholder header-extension elements into the
// packet's extension so that FEC can cover the final header length.
bool KemClientMediaSessionAddDummyExtensionHeaders(KemClientMediaSession* session, uint32_t mediaType,
                                                   KemRtpHeader* header, KemDataBuffer* extension);

// The media connection that carries packets of the type: its own, or for application data
// without one the video connection. Null when none.
KemMediaConnection* KemClientMediaSessionGetSendConnection(KemClientMediaSession* session, uint32_t mediaType);

// --- media-type slots ---
//
// The operations act on the session's five media-type slots. Tracker indexes (see
// KemClientMediaSessionTrackerIndex): 0 received, 1 sent at high priority, 2 sent, 8 offered
// with a capture time; an index above 8 or a type above 4 selects the total-sent tracker.
// Updates and reads do nothing (and read 0) once the session stopped its slots at shutdown;
// text and message have no trackers and no shaper.
void KemClientMediaSessionUpdateTracker(KemClientMediaSession* session, uint32_t mediaType, uint32_t index,
                                        uint32_t amount, KemTime time);
uint32_t KemClientMediaSessionGetTrackerRate(KemClientMediaSession* session, uint32_t mediaType, uint32_t index,
                                             KemTime time);
uint32_t KemClientMediaSessionGetTrackerMaximum(KemClientMediaSession* session, uint32_t mediaType, uint32_t index,
                                                KemTime time);
// Null once the slots are stopped or for a slot without trackers.
KemRateTracker* KemClientMediaSessionGetTracker(KemClientMediaSession* session, uint32_t mediaType, uint32_t index);
// The slot's shaper (a zeroed, refusing one for audio, text and message); null above 4.
KemRateShaper* KemClientMediaSessionGetRateShaper(KemClientMediaSession* session, uint32_t mediaType);
void KemClientMediaSessionSetShaperBandwidth(KemClientMediaSession* session, uint32_t mediaType, uint32_t bps);
uint32_t KemClientMediaSessionGetShaperBandwidth(KemClientMediaSession* session, uint32_t mediaType);
uint32_t KemClientMediaSessionGetQueueFill(KemClientMediaSession* session, uint32_t mediaType, uint32_t queue,
                                           uint32_t* perMille, uint32_t* packets, uint32_t* bytes);
uint32_t KemClientMediaSessionGetQueueDelay(KemClientMediaSession* session, uint32_t mediaType, uint32_t queue,
                                            uint32_t kind, uint32_t mode, KemTime now);
// Start, stop or flush the shaper of every constructed slot named (5: all). Stopping or
// flushing all also stops the slots' trackers (slotsStopped).
void KemClientMediaSessionStartSlots(KemClientMediaSession* session, uint32_t mediaType);
void KemClientMediaSessionStopSlots(KemClientMediaSession* session, uint32_t mediaType);
void KemClientMediaSessionFlushSlots(KemClientMediaSession* session, uint32_t mediaType);
// Feeds the slot's shaper; true when queued (the shaper then owns the packet).
bool KemClientMediaSessionFeedSlot(KemClientMediaSession* session, uint32_t mediaType, void* owner, uint32_t bytes,
                                   uint32_t frameStamp, uint16_t sequenceNumber, uint32_t priority,
                                   uint32_t dropCategory, uint32_t sourceId);
// Erases the source's packets from every queue of the slot's shaper.
void KemClientMediaSessionRemoveSlotSource(KemClientMediaSession* session, uint32_t mediaType, uint32_t sourceId);
void KemClientMediaSessionRegisterSlotThreshold(KemClientMediaSession* session, uint32_t mediaType, uint32_t type,
                                                uint32_t value, KemRateShaperThresholdCallback callback, void* data);
void KemClientMediaSessionResetSlotThreshold(KemClientMediaSession* session, uint32_t mediaType, uint32_t type);
void KemClientMediaSessionSetSlotName(KemClientMediaSession* session, uint32_t mediaType, const char* name);
