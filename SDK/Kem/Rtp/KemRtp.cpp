/*
 * Defines the RTP log categories and brings the media layer up and down through one table.
 * KemMediaInitialize and KemMediaUninitialize pass the same table and the same counter to the
 * counted helpers, so their calls must be paired. Table order matters, because later entries build
 * on the earlier ones.
 */
#include "Rtp/KemRtp.h"

#include "Os/KemInit.h"
#include "Os/KemLog.h"
#include "Os/KemOs.h"
#include "Os/KemUtils.h"
#include "Rtp/KemRedRtp.h"
#include "Rtp/KemRtpPacketCache.h"
#include "Rtp/KemUlpFecRtp.h"
#include "Rtp/KemXorKernel.h"
#include "Transport/KemTransport.h"

KEM_LOG_CATEGORY(KemRtpLogCategory, "KemRtp", "RTP")

KEM_LOG_CATEGORY(KemRtcpLogCategory, "KemRtcp", "RTCP")

KEM_LOG_CATEGORY(KemRtcpFeedbackLogCategory, "KemRtcpFeedback", "RTCP feedback")

KEM_LOG_CATEGORY(KemRtpNackLogCategory, "KemRtpNack", "RTP NACK tracking")

bool KemRtpInitialize()
{
    // Calling a getter registers its category; a negative index means failure and ends the chain.
    return KemRtpLogCategory() >= 0 && KemRtcpLogCategory() >= 0 && KemRtcpFeedbackLogCategory() >= 0 &&
           KemRtpNackLogCategory() >= 0;
}

void KemRtpUninitialize() {}

namespace
{

// The media layer's categories that no object of this module defines yet; the payload map's,
// the energy ranker's, RED's, ULP FEC's and the packet cache's are defined beside their
// objects and registered here through them.
bool MediaCategoriesInitialize()
{
    static const char* const kCategories[][2] = {
        {"KemMediaConnection", "Media connection"},
        {"KemDelayDiffTracker", "Delay difference tracker"},
        {"KemAba", "Adaptive bandwidth estimation"},
        {"KemAbaAlgorithm", "Adaptive bandwidth estimation algorithm"},
        {"KemTfrcLoss", "Loss-event rate"},
    };
    // Stops at the first failure; categories registered before it are not undone here.
    for (const auto& c : kCategories)
        if (KemLogRegisterCategory(c[0], c[1]) < 0)
            return false;
    return KemRedRtpLogCategory() >= 0 && KemFecLogCategory() >= 0 && KemPacketCacheLogCategory() >= 0;
}

// A null second member marks a step with nothing to undo. A new entry belongs below everything it
// relies on.
const KemInitTableEntry kMediaTable[] = {
    {KemUtilsInitialize, KemUtilsUninitialize},
    {KemOsInitialize, KemOsUninitialize},
    {KemTransportInitialize, KemTransportUninitialize},
    {KemRtpInitialize, KemRtpUninitialize},
    {MediaCategoriesInitialize, nullptr},
    {KemXorKernelInstall, nullptr},
};

// Shared by start-up and shutdown; neither function here locks it.
int g_mediaCount = 0;

} // namespace

bool KemMediaInitialize()
{
    return KemInitTableInitializeCounted(kMediaTable, sizeof kMediaTable / sizeof kMediaTable[0], &g_mediaCount);
}

void KemMediaUninitialize()
{
    KemInitTableUninitializeCounted(kMediaTable, sizeof kMediaTable / sizeof kMediaTable[0], &g_mediaCount);
}
