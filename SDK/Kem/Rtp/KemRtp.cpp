#include "Rtp/KemRtp.h"

#include "Os/KemInit.h"
#include "Os/KemLog.h"
#include "Os/KemOs.h"
#include "Os/KemUtils.h"
#include "Rtp/KemXorKernel.h"
#include "Transport/KemTransport.h"

int KemRtpLogCategory()
{
    static const int category = KemLogRegisterCategory("KemRtp", "RTP");
    return category;
}

int KemRtcpLogCategory()
{
    static const int category = KemLogRegisterCategory("KemRtcp", "RTCP");
    return category;
}

int KemRtcpFeedbackLogCategory()
{
    static const int category = KemLogRegisterCategory("KemRtcpFeedback", "RTCP feedback");
    return category;
}

int KemRtpNackLogCategory()
{
    static const int category = KemLogRegisterCategory("KemRtpNack", "RTP NACK tracking");
    return category;
}

bool KemRtpInitialize()
{
    return KemRtpLogCategory() >= 0 && KemRtcpLogCategory() >= 0 && KemRtcpFeedbackLogCategory() >= 0 &&
           KemRtpNackLogCategory() >= 0;
}

void KemRtpUninitialize() {}

namespace
{

bool MediaCategoriesInitialize()
{
    static const char* const kCategories[][2] = {
        {"KemMediaPayload", "RTP Payload Formatting"},
        {"KemMediaConnection", "Media connection"},
        {"KemDelayDiffTracker", "Delay difference tracker"},
        {"KemAba", "Adaptive bandwidth estimation"},
        {"KemAbaAlgorithm", "Adaptive bandwidth estimation algorithm"},
        {"KemTfrcLoss", "Loss-event rate"},
        {"KemRedRtp", "RED payload"},
        {"KemEnergyRanker", "Audio energy ranking"},
        {"KemFec", "ULP FEC"},
    };
    for (const auto& c : kCategories)
        if (KemLogRegisterCategory(c[0], c[1]) < 0)
            return false;
    return true;
}

const KemInitTableEntry kMediaTable[] = {
    {KemUtilsInitialize, KemUtilsUninitialize},
    {KemOsInitialize, KemOsUninitialize},
    {KemTransportInitialize, KemTransportUninitialize},
    {KemRtpInitialize, KemRtpUninitialize},
    {MediaCategoriesInitialize, nullptr},
    {KemXorKernelInstall, nullptr},
};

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
