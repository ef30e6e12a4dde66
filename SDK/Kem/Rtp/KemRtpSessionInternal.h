// Entries shared by the two source files of the RTP session: the transport receiver, ICE and
// RTCP callbacks the construction installs.
#pragma once

#include <cstddef>

#include "Rtp/KemRtpSession.h"

// Gives the shared callbacks their way back to the session they serve. A transport callback gets
// the receiver, which sits inside the session by value, so subtracting the field's offset yields
// the session; any receiver other than that embedded one gives a meaningless pointer. ICE
// callbacks find the session in the stream's user data or in their own data argument instead.
// Received data then flows into the session's packet paths, while the RTCP entries below carry its
// control traffic.
inline KemRtpSession* KemRtpSessionFromReceiver(KemTransportReceiver* receiver)
{
    return reinterpret_cast<KemRtpSession*>(reinterpret_cast<char*>(receiver) - offsetof(KemRtpSession, receiver));
}

void* KemRtpSessionOnNewConnection(KemTransportReceiver* receiver, KemTransportSocket* socket,
                                   KemTransportConnection* connection, KemTransport* transport);
void KemRtpSessionOnConnectComplete(KemTransportReceiver* receiver, KemTransportConnection* connection, void* userData,
                                    bool success);
void KemRtpSessionOnConnectionClosed(KemTransportReceiver* receiver, KemTransportConnection* connection,
                                     void* userData);
void KemRtpSessionProcessData(KemTransportReceiver* receiver, KemTransportConnection* connection, void* userData,
                              const uint8_t* data, uint32_t length, uintptr_t word1, uintptr_t word2);

void KemRtpSessionOnIcePacketReceived(KemIceMediaStream* stream, uint32_t component, const uint8_t* data,
                                      uint32_t length, uintptr_t receiveInfo);
void KemRtpSessionOnIceComponentClosed(KemIceMediaStream* stream, uint32_t component);
void KemRtpSessionOnIceAddressGatheringComplete(KemIceMediaStream* stream, bool complete, bool allValid, void* data);
void KemRtpSessionOnIceConnectivityCheckingComplete(KemIceMediaStream* stream, bool success, void* data);

// These four recover the session by casting the RTCP session pointer, so that RTCP session must
// stay the first member of KemRtpSession.
void KemRtpSessionSendRtcpPacket(KemRtcpSession* rtcp, const KemString* packet);
bool KemRtpSessionRtcpSubpacketReceived(KemRtcpSession* rtcp, const KemRtcpSubpacket* subpacket);
void KemRtpSessionLocalMemberGone(KemRtcpSession* rtcp, uint32_t ssrc);
void KemRtpSessionRemoteMemberGone(KemRtcpSession* rtcp, uint32_t ssrc);
