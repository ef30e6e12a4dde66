// Placeholder bodies so that the module links while the receiver is being written.
#include "Client/KemClientReceiver.h"

#include <cstring>

KemClientReceiver* KemClientReceiverConstruct(KemClientReceiver*, const KemMediaSource*, KemClientMediaSession*, void*,
                                              KemAllocator*)
{
    return nullptr;
}
void KemClientReceiverAddReference(KemClientReceiver*) {}
bool KemClientReceiverRelease(KemClientReceiver*)
{
    return false;
}
bool KemClientReceiverSetName(KemClientReceiver*, const char*)
{
    return false;
}
bool KemClientReceiverReceivePacket(KemClientReceiver*, const KemRtpHeader*, const KemMediaPayload*)
{
    return false;
}
KemDecoderPlugInBase* KemClientReceiverGetDecoder(KemClientReceiver*, uint32_t, bool)
{
    return nullptr;
}
void KemClientReceiverRemoveDecoder(KemClientReceiver*) {}
void KemClientReceiverProcessMedia(KemClientReceiver*, const KemMediaFrame*) {}
void KemClientReceiverProcessSenderReport(KemClientReceiver*, const KemRtcpSr*) {}
KemTime KemClientReceiverTimestampToTime(KemClientReceiver*, uint32_t)
{
    return KEM_CLIENT_RECEIVER_TIME_INFINITE;
}
KemTime KemClientReceiverGetElapsedTime(KemClientReceiver*, uint32_t, uint32_t)
{
    return 0;
}
bool KemClientReceiverSendFir(KemClientReceiver*)
{
    return false;
}
bool KemClientReceiverClearFir(KemClientReceiver*)
{
    return false;
}
bool KemClientReceiverSendNack(KemClientReceiver*, uint16_t)
{
    return false;
}
bool KemClientReceiverClearNack(KemClientReceiver*, uint16_t)
{
    return false;
}
bool KemClientReceiverClearNacks(KemClientReceiver*, uint16_t, uint16_t)
{
    return false;
}
bool KemClientReceiverClearNacksBefore(KemClientReceiver*, uint16_t)
{
    return false;
}
bool KemClientReceiverIsNackPending(KemClientReceiver*, uint16_t)
{
    return false;
}
bool KemClientReceiverSetNackWindow(KemClientReceiver*, uint32_t)
{
    return false;
}
void KemClientReceiverFrameDecoded(KemClientReceiver*, bool) {}
void KemClientReceiverAddDecoderCounter(KemClientReceiver*, uint32_t, uint32_t) {}
void KemClientReceiverAddMissingPackets(KemClientReceiver*, uint32_t) {}
void KemClientReceiverAddConcealedPackets(KemClientReceiver*, uint32_t) {}
KemThreadPool* KemClientReceiverGetDecoderThreadPool(KemClientReceiver*)
{
    return nullptr;
}
bool KemClientReceiverGetCodec(KemClientReceiver*, KemMedia*)
{
    return false;
}
bool KemClientReceiverDecoderControl(KemClientReceiver*, uint32_t)
{
    return false;
}
const KemDecoderPlugIn* KemClientReceiverGetDecoderPlugIn(KemClientReceiver*, uint32_t, KemMedia*, void**)
{
    return nullptr;
}
void KemClientReceiverGetStatistics(KemClientReceiver*, KemClientReceiverStatistics* out)
{
    KemClientReceiverStatisticsConstruct(out);
}
void KemClientReceiverOnRecoveredPacket(KemUlpFecReceiver*, void*, const KemRtpHeader*, const KemDataBuffer*) {}
void KemClientReceiverStatisticsConstruct(KemClientReceiverStatistics* statistics)
{
    std::memset(statistics, 0, sizeof *statistics);
}
void KemClientReceiverAddDecoderReference(KemDecoderPlugInBase*) {}
bool KemClientReceiverFindRtxPayloadType(KemClientMediaSession*, KemMediaType, uint32_t, KemMedia*)
{
    return false;
}
KemRtxPayload* KemRtxPayloadParse(KemRtxPayload*, const KemDataBuffer*)
{
    return nullptr;
}
void KemRtxPayloadDestruct(KemRtxPayload*) {}
bool KemClientMediaSessionSendFir(KemClientMediaSession*, KemMediaType, uint32_t)
{
    return false;
}
void KemClientMediaSessionReportDecoderAdded(KemClientMediaSession*, uint32_t, KemDecoderPlugInBase*, void*) {}
void KemClientMediaSessionReportDecoderRemoved(KemClientMediaSession*, uint32_t, KemDecoderPlugInBase*, void*) {}
