// KemH264SvcPacketTracker: which packets of one H.264 SVC RTP stream were received, which lost
// ones are worth a retransmission request and which are not, over a ring of sequence numbers.
// The owner feeds it the STAP-A packets led by a PACSI with the Y bit (with their scalability
// information and layers-not-present SEI) and reacts to its two callbacks: packet needed (send
// a NACK), packet not needed (withdraw it; for a purged packet also ask for an intra picture).
// A false result of AddPacket means the stream's layer structure is inconsistent in a way no
// loss explains: the owner asks for an intra picture. No lock of its own: the owner serialises
// every call, and the callbacks run inside that call. Logs to "KemH264SvcPacketTracker".
#pragma once

#include <cstdint>

#include "H264/common/KemH264ScalabilityInfo.h"
#include "H264/common/KemH264Sei.h"
#include "H264/rtp/KemH264SvcRtp.h"
#include "Os/KemAllocator.h"

// Entry statuses (0 to 4) and not-needed reasons (1 to 7).
enum KemH264SvcPacketStatus
{
    KEM_H264_SVC_PACKET_UNMENTIONED = 0,
    KEM_H264_SVC_PACKET_MISSING = 1,
    KEM_H264_SVC_PACKET_TENTATIVE_MISSING = 2,
    KEM_H264_SVC_PACKET_RECEIVED = 3,
    KEM_H264_SVC_PACKET_NOT_NEEDED = 4,
    KEM_H264_SVC_PACKET_PURGED = 5,
    KEM_H264_SVC_PACKET_TENTATIVE_PURGED = 6,
    KEM_H264_SVC_PACKET_TRACKER_DESTRUCTED = 7,
};
// "unmentioned", "missing", ... "tracker destructed"; "unknown reason" for any other value.
const char* KemH264SvcPacketStatusGetText(uint32_t status);

#define KEM_H264_SVC_PACKET_TRACKER_MAX_CAPACITY 0x7FFFu

struct KemH264SvcPacketTracker;
// The return value is ignored.
typedef bool (*KemH264SvcPacketNeededFunc)(KemH264SvcPacketTracker* tracker, uint16_t sequenceNumber);
typedef void (*KemH264SvcPacketNotNeededFunc)(KemH264SvcPacketTracker* tracker, uint16_t sequenceNumber,
                                              uint32_t reason);

struct KemH264SvcPacketTrackerEntry
{
    uint32_t status;
    uint16_t seq;
    uint8_t needsNotification; // became missing; the needed callback is still due
    uint8_t notifiedNeeded;    // the needed callback was made and not yet withdrawn
    KemH264SeiLayersNotPresent lnp;
    uint8_t hasLnp;
    uint8_t startDq, endDq; // the DQ range of a temporal-level-0 picture
    uint8_t dqKnown;
    uint16_t idrPicId;
    uint8_t tl0PicIdx;
    uint8_t s, e, t, d, q, i; // from the PACSI
};

struct KemH264SvcPacketTracker
{
    KemH264SvcPacketTrackerEntry* entries;
    KemH264SvcPacketNeededFunc packetNeeded;
    KemH264SvcPacketNotNeededFunc packetNotNeeded;
    KemH264ScalabilityInfo ssei; // valid while sseiConstructed
    int16_t sseiSeq;
    uint8_t sseiSeqInWindow;
    uint8_t hasSsei;
    uint8_t sseiConstructed;
    uint8_t hasLastCompleted;
    uint32_t head;
    uint32_t lastCompleted;
    uint32_t capacity;
    void* owner;
    KemAllocator* allocator;
};

// A ring of capacity entries (1 to 0x7FFF), reset without notifications. Null when the
// capacity is out of range or the ring cannot be allocated.
KemH264SvcPacketTracker* KemH264SvcPacketTrackerConstruct(KemH264SvcPacketTracker* tracker, uint32_t capacity,
                                                          KemH264SvcPacketNeededFunc packetNeeded,
                                                          KemH264SvcPacketNotNeededFunc packetNotNeeded, void* owner,
                                                          KemAllocator* allocator);
// Withdraws every outstanding request with reason 7 and frees the ring.
void KemH264SvcPacketTrackerDestruct(KemH264SvcPacketTracker* tracker);
// Records a packet (pacsi with Y set; ssei and lnp may be null). *duplicate is set for a second
// copy and for a packet too old for the window. False on an inconsistency.
bool KemH264SvcPacketTrackerAddPacket(KemH264SvcPacketTracker* tracker, uint16_t sequenceNumber,
                                      const KemH264SvcPacsi* pacsi, const KemH264ScalabilityInfo* ssei,
                                      const KemH264SeiLayersNotPresent* lnp, bool* duplicate);
// The status of a sequence number: 0 before any packet or newer than the newest, 5 when
// it lies capacity or more behind the newest.
uint32_t KemH264SvcPacketTrackerGetStatus(const KemH264SvcPacketTracker* tracker, uint16_t sequenceNumber);
