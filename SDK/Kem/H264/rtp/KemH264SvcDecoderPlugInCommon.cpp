/*
 * Starts and stops what the H.264 SVC decoder plug-in depends on, and answers small queries on
 * codec version, packet window and capabilities. Start and stop hand the same table and the same
 * counter to the shared table functions, so their calls must be paired. The tracker's log category
 * is registered as one table step and read back by a getter, which gives -1 until that step has
 * succeeded. The codec version of a decoder is read and set directly on the decoder passed in.
 */
#include "H264/rtp/KemH264SvcDecoderPlugInCommon.h"

#include <strings.h>

#include "H264/decoder/KemH264Decoder.h"
#include "H264/rtp/KemH264Rtp.h"
#include "Os/KemInit.h"
#include "Os/KemLog.h"
#include "Os/KemOs.h"
#include "Os/KemUtils.h"

namespace
{
int g_trackerCategory = -1;

bool RegisterPayloadCategory()
{
    return KemH264PayloadGetLogCategory() >= 0;
}

bool RegisterTrackerCategory()
{
    // Kept once registered; a failed registration is tried again at the next start.
    if (g_trackerCategory < 0)
        g_trackerCategory = KemLogRegisterCategory(
            "KemH264SvcPacketTracker", "State of received and non-received packets in an H.264 SVC RTP stream");
    return g_trackerCategory >= 0;
}

// The log categories have no undo function, so the tracker's id survives a stop and is reused.
const KemInitTableEntry kTable[] = {
    {KemUtilsInitialize, KemUtilsUninitialize},
    {KemOsInitialize, KemOsUninitialize},
    {RegisterPayloadCategory, nullptr},
    {RegisterTrackerCategory, nullptr},
};
int g_counter = 0;

const uint32_t kCapabilities[] = {66, 1, 1, 1, 0, 83, 1, 0, 0, 0, 50};
} // namespace

bool KemH264SvcDecoderPlugInInitialize()
{
    return KemInitTableInitializeCounted(kTable, sizeof(kTable) / sizeof(kTable[0]), &g_counter);
}

void KemH264SvcDecoderPlugInUninitialize()
{
    KemInitTableUninitializeCounted(kTable, sizeof(kTable) / sizeof(kTable[0]), &g_counter);
}

int KemH264SvcPacketTrackerGetLogCategory()
{
    return g_trackerCategory;
}

uint32_t KemH264SvcDecoderPlugInGetConstant()
{
    return KEM_H264_SVC_DECODER_MAX_CODEC_VERSION;
}

uint32_t KemH264SvcDecoderPlugInGetMaxCodecVersion()
{
    return KEM_H264_SVC_DECODER_MAX_CODEC_VERSION;
}

uint32_t KemH264SvcDecoderPlugInGetCodecVersion(const KemH264Decoder* decoder)
{
    return KemH264DecoderGetCodecVersion(decoder);
}

bool KemH264SvcDecoderPlugInSetCodecVersion(KemH264Decoder* decoder, uint32_t version)
{
    return KemH264DecoderSetCodecVersion(decoder, version);
}

void KemH264SvcDecoderPlugInReserved() {}

// A null name gets the window as well; "h264" gives 0.
uint32_t KemH264SvcDecoderPlugInGetPacketWindow(const char* encodingName)
{
    // The decoder and the encoder side take the name without regard to case.
    return encodingName && strcasecmp(encodingName, "H264") == 0 ? 0 : KEM_H264_SVC_DECODER_PACKET_WINDOW;
}

uint32_t KemH264DecoderCapability(uint32_t index)
{
    // Index 10 gives 50; from 11 on the result is 0, which some valid entries also hold.
    return index < sizeof(kCapabilities) / sizeof(kCapabilities[0]) ? kCapabilities[index] : 0;
}
