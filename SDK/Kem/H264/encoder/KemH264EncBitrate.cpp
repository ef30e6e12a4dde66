/*
 * Splits a target bit rate over the coded layers and derives QP limits from a layer's assigned
 * rate. KemH264EncoderCalculateBitrate_ flattens the layers from the base up, shares the target by
 * cumulative ratios and redistributes where a limit is exceeded, changing the encoder's state.
 * KemH264EncBaseQpRange takes an assigned rate with its nominal and high model rates and gets the
 * automatic maximum from KemH264AutoMaxQp. The QP and temporal index functions work from their
 * arguments alone.
 */
#include "H264/encoder/KemH264EncBitrate.h"

#include <algorithm>

#include "H264/encoder/KemH264Encoder.h"
#include "H264/encoder/KemH264EncoderKernels.h"
#include "Os/KemLog.h"

namespace
{

struct LayerRef
{
    uint32_t s;
    uint32_t q;
    KemH264EncRcCfg* rc;
};

// Weights from layer a on: a's own ratio, then each previous weight × the layer's ratio / 100.
void Weights(const LayerRef* layers, uint32_t a, uint32_t b, uint64_t* weights, uint64_t* sum)
{
    *sum = 0;
    uint64_t w = 0;
    for (uint32_t i = a; i <= b; ++i)
    {
        // Ratios of 100, 200 and 200 give weights 100, 200 and 400, so a target of 7000 splits
        // into 1000, 2000 and 4000.
        w = i == a ? layers[i].rc->bitrateRatio : w * layers[i].rc->bitrateRatio / 100;
        weights[i] = w;
        *sum += w;
    }
}

// Shares amount among layers a to b only, with weights restarted at a's own ratio. Divisions round
// down, so the parts may add up to slightly less than amount.
void Distribute(KemH264Encoder* e, const LayerRef* layers, uint32_t a, uint32_t b, uint64_t amount)
{
    uint64_t weights[KEM_H264_ENC_MAX_LAYERS] = {};
    uint64_t sum = 0;
    Weights(layers, a, b, weights, &sum);
    for (uint32_t i = a; i <= b; ++i)
        e->layerBitrate[layers[i].s][layers[i].q] = sum ? static_cast<uint32_t>(weights[i] * amount / sum) : 0;
}

} // namespace

uint32_t KemH264AutoMaxQp(uint32_t rate, uint32_t nominal, uint32_t high, uint32_t baseQp, uint32_t cap)
{
    static const int32_t kSteps[14] = {88, 77, 68, 60, 53, 46, 41, 36, 32, 28, 25, 22, 19, 17};
    // Signed 64-bit, since the unsigned difference would wrap for a rate below nominal.
    const int64_t above = static_cast<int64_t>(rate) - nominal;
    if (above < 0)
        return std::min<uint32_t>(baseQp + 51, 48);
    // A high rate not above the nominal one leaves no range to step through: any rate at or
    // above nominal counts as well above it.
    const int64_t range = static_cast<int64_t>(high) - nominal;
    const int64_t p = range > 0 ? above * 100 / range : 41;
    if (p > 40)
        return std::min(baseQp, cap);
    // Rate 600 between nominal 500 and high 1000 gives p = 20 and g = 50 - 12 = 38. The first step
    // below 38 is 36 at index 7, so baseQp 37 becomes 44 before the cap. At the nominal rate g is
    // -12, no step matches and o stays 14.
    const int64_t g = ((10 * p) >> 2) - 12;
    uint32_t o = 14;
    for (uint32_t i = 0; i < 14; ++i)
        if (g > kSteps[i])
        {
            o = i;
            break;
        }
    return std::min(baseQp + o, cap);
}

void KemH264EncoderCalculateBitrate_(KemH264Encoder* e, KemH264LayerModelRates* models)
{
    if (!e)
        return;
    LayerRef layers[KEM_H264_ENC_MAX_LAYERS];
    uint32_t n = 0;
    const uint32_t numSLyr = std::min<uint32_t>(e->numSLyr, KEM_H264_ENC_MAX_SPATIAL_LAYERS);
    for (uint32_t s = 0; s < numSLyr; ++s)
    {
        const uint32_t numQ = std::min<uint32_t>(std::max<uint32_t>(e->sLyrCfg[s].numQLyr, 1),
                                                 KEM_H264_ENC_MAX_QUALITY_LAYERS);
        for (uint32_t q = 0; q < numQ; ++q)
        {
            KemH264EncRcCfg* rc = &e->sLyrCfg[s].qLyrCfg[q].rc;
            if (rc->bitrateRatio == 0)
                rc->bitrateRatio = n == 0 ? 100 : 200;
            layers[n++] = {s, q, rc};
        }
    }
    // With no layers, n - 1 below would wrap around.
    if (n == 0)
        return;

    uint64_t weights[KEM_H264_ENC_MAX_LAYERS] = {};
    uint64_t sum = 0;
    Weights(layers, 0, n - 1, weights, &sum);
    const uint32_t target = e->targetBitrate;
    uint32_t cap = target;
    const uint32_t topMax = layers[n - 1].rc->maxBitrate;
    if (topMax != 0 && topMax < cap)
        cap = topMax;
    for (uint32_t i = 0; i < n; ++i)
    {
        // layerBitrate shares the target as capped by the top layer's limit, layerShare the
        // uncapped target. Only layerBitrate is adjusted by the loop below.
        e->layerBitrate[layers[i].s][layers[i].q] = sum ? static_cast<uint32_t>(weights[i] * cap / sum) : 0;
        e->layerShare[layers[i].s][layers[i].q] = sum ? static_cast<uint32_t>(weights[i] * target / sum) : 0;
    }

    uint32_t groupStart = 0;
    uint64_t cumulative = 0;
    uint64_t remaining = target;
    bool limited = false;
    // Say the first split is 1000, 2000 and 4000 of 7000 and only the base layer has a limit, 800.
    // The base is cut to 800, remaining becomes 6200 and a new group starts at layer 1. The last
    // layer then spreads 6200 over layers 1 and 2 by weights 200 and 400, giving 2066 and 4133.
    for (uint32_t i = 0; i < n; ++i)
    {
        const KemH264EncSLyrCfg& slyr = e->sLyrCfg[layers[i].s];
        uint32_t nominal = KemH264BitrateModelNominal(slyr.layerWidth, slyr.layerHeight, e->frameRate, 1);
        if (e->cfg.gdFrameRatePreference == 0)
            nominal += (3 * nominal + 5) / 10;
        // Has to come before the limit test, whose continue would leave layers without a limit
        // unrecorded. Quality layers of one spatial layer store the same values.
        if (models)
        {
            models->nominal[layers[i].s] = nominal;
            models->high[layers[i].s] = KemH264BitrateModelHigh(slyr.layerWidth, slyr.layerHeight, e->frameRate, 1);
        }
        uint32_t limit = layers[i].rc->maxBitrate;
        if (limit == 0)
        {
            if (limited && i == n - 1)
                Distribute(e, layers, groupStart, i, remaining);
            else
                cumulative += e->layerBitrate[layers[i].s][layers[i].q];
            continue;
        }
        // Raises the local copy only; the configured maxBitrate stays as it is, so the message
        // recurs on later calls.
        if (limit < nominal)
        {
            KEM_LOG_INFO(KemH264EncoderStsGetLogCategory(),
                         "Target layer (sLyr %d) rate being limited to a bitrate value (%dkbps) lower than the nominal "
                         "rate (%dkbps), limit being increased to the nominal rate",
                         static_cast<int>(layers[i].s), static_cast<int>(limit), static_cast<int>(nominal));
            limit = nominal;
        }
        cumulative += e->layerBitrate[layers[i].s][layers[i].q];
        // The limit is compared with the running total of the layers up to this one, not with this
        // layer's own rate.
        if (limit < cumulative)
        {
            Distribute(e, layers, groupStart, i, limit);
            remaining = cap > limit ? cap - limit : 0;
            groupStart = i + 1;
            limited = true;
            cumulative = limit;
        }
    }
}

uint32_t KemH264EncTemporalIndex(uint32_t temporalMode, uint32_t pictureType, uint32_t frameCounter)
{
    if (temporalMode <= 1 || pictureType == 1 || pictureType == 3)
        return 0;
    const uint32_t position = frameCounter % (temporalMode == 2 ? 2 : 4);
    // In mode 2 the position is 0 or 1, so the indices alternate between 0 and 3.
    return position == 1 ? 3 : position;
}

void KemH264EncBaseQpRange(const KemH264EncCfg* cfg, const KemH264EncRcCfg* rc, uint32_t assignedRate,
                           uint32_t storedNominal, uint32_t high, bool fixedRange, KemH264EncQpRange* range,
                           KemH264EncGdThresholds* thresholds)
{
    if (!rc->autoQpRange || fixedRange)
        *range = {rc->minQp, rc->maxQp};
    else
    {
        const bool frameRatePreferred = cfg->gdFrameRatePreference == 1;
        // Undoes the 30 % margin added during assignment: 500 is stored as 650, and 10 * 650 / 13
        // is 500 again. The result is kept at 50 or more.
        const uint32_t nominal =
            frameRatePreferred ? storedNominal : std::max<uint32_t>(10 * storedNominal / 13, 50);
        range->minQp = 15;
        range->maxQp = KemH264AutoMaxQp(assignedRate, nominal, high, 37, frameRatePreferred ? 45 : 41);
    }
    const uint32_t bound = rc->qpUpperBound;
    for (uint32_t t = 0; t < 4; ++t)
    {
        if (!cfg->gdAutoThresholds)
        {
            thresholds->a[t] = std::min(cfg->gdQpThresholdA[t], bound);
            thresholds->b[t] = std::min(cfg->gdQpThresholdB[t], bound);
            thresholds->c[t] = cfg->gdQpThresholdC[t];
            continue;
        }
        const uint32_t m = range->maxQp;
        // Uses the range set above, whether configured or automatic. With m = 44 and a bound of
        // 51, a is 44, 44, 46, 47, b is 51 throughout and c is 37.
        thresholds->a[t] = std::min(m + (t >= 2 ? t : 0), bound);
        thresholds->b[t] = std::min(thresholds->a[t] + 7, bound);
        thresholds->c[t] = m > 7 ? m - 7 : 0;
    }
}
