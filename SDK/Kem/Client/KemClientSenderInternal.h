// What the client sender needs of its session, in one place (KemClientSenderSession.cpp). Every
// call works without a session (sender->session null, in tests): hooks are skipped, lookups
// find nothing, and the transmit function set with KemClientSenderSetTransmit (or none) takes
// the packets. None is called with the sender lock held unless it says so.
#pragma once

#include "Client/KemAba.h"
#include "Client/KemClientSender.h"

// The encoderCreated / encoderDestroyed / localSourceGone hooks inside the session's gate.
void KemClientSenderSessionEncoderCreated(KemClientSender* sender, KemEncoderPlugInBase* encoder);
void KemClientSenderSessionEncoderDestroyed(KemClientSender* sender, KemEncoderPlugInBase* encoder);
void KemClientSenderSessionSourceGone(KemClientSender* sender);
// The packetSent hook inside the gate.
void KemClientSenderSessionPacketSent(KemClientSender* sender, const KemRtpHeader* header,
                                      const KemDataBuffer* extension, const KemDataBuffer* payload, KemTime sendTime);
// Hands one packet to the session's send path (or the transmit function); the bytes accepted.
uint32_t KemClientSenderSessionSend(KemClientSender* sender, const KemRtpHeader* header,
                                    const KemDataBuffer* extension, const KemDataBuffer* payload,
                                    const KemVector_KemUlpFecPacketRef* fecList, KemTime sendTime, bool intra,
                                    uint32_t packetClass, uint32_t priority, uint16_t realSequence);
// The encoder table registered for name and its data; null (logged) when none.
const KemEncoderPlugIn* KemClientSenderSessionFindEncoder(KemClientSender* sender, const char* name, void** data);
// The clock the session's timers and send path read (its timer manager's), or null.
const KemClock* KemClientSenderSessionClock(KemClientMediaSession* session);
// The session's local energy ranker, or null.
KemEnergyRanker* KemClientSenderSessionRanker(KemClientMediaSession* session);
// The session's "ulpfec" description for the sender's media type into out (constructed);
// false when there is none.
bool KemClientSenderSessionFecMedia(KemClientSender* sender, KemMedia* out);
// The far end's "rtx" description for payloadType on the sender's connection; false when none.
bool KemClientSenderSessionRtxMedia(KemClientSender* sender, uint32_t payloadType, KemMedia* out);
// The negotiated audio-level element identifier; 15 when none.
uint32_t KemClientSenderSessionAudioLevelId(KemClientSender* sender);
// Placeholder extension elements of the final sizes on header (FEC covers the final header).
bool KemClientSenderSessionAddDummyExtensions(KemClientSender* sender, KemRtpHeader* header,
                                              const KemDataBuffer* extension);
// The sum of the minimum bit rates of the session's primary senders that have sent, the
// calling sender excluded. Takes the session's sender lock and each sender's lock in turn:
// never called with a sender lock held.
uint32_t KemClientSenderSessionSentMinimumSum(KemClientSender* sender);
// The ABA record the sender reads (the session's, or the test's), or null.
KemAba* KemClientSenderSessionAba(KemClientSender* sender);
// The encoder table for a payload type the far end accepted on the sender's connection.
const KemEncoderPlugIn* KemClientSenderSessionEncoderForPayloadType(KemClientSender* sender, uint32_t payloadType,
                                                                    KemMedia* codec, void** data);
