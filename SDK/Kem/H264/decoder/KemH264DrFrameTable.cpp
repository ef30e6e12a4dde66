/*
 * Ties RTP timestamps to the decoder's DR layer sets. Select finds or claims the entry for a
 * timestamp and makes it current, ReleaseCurrent frees that entry, and Restart leaves only entry 0
 * in use. drCount follows the in-use flags, so both must change together.
 */
#include "H264/decoder/KemH264DrFrameTable.h"

#include "H264/decoder/KemH264Decoder.h"
#include "H264/common/KemH264Status.h"

void KemH264DrTableRestart(KemH264Decoder* d, uint32_t timestamp)
{
    for (uint8_t& inUse : d->drInUse)
        inUse = 0;
    d->drCount = 1;
    d->drCurrent = 0;
    d->drTimestamp[0] = timestamp;
    d->drIndex[0] = 0;
    d->drInUse[0] = 1;
    d->drSet[0] = d->sqLyrDataRListBuff[0];
}

int32_t KemH264DrTableNewest(const KemH264Decoder* d)
{
    // Stays -1 when no entry is in use.
    int32_t newest = -1;
    for (uint32_t s = 0; s < d->maxDrFrames && s < KemH264DecoderMaxDrFrames; ++s)
        if (d->drInUse[s] && (newest < 0 || KemH264TimestampBefore(d->drTimestamp[newest], d->drTimestamp[s])))
            newest = int32_t(s);
    return newest;
}

uint32_t KemH264DrTableSelect(KemH264Decoder* d, uint32_t timestamp, KemH264DrOutcome* outcome)
{
    const uint32_t sets = d->maxDrFrames < KemH264DecoderMaxDrFrames ? d->maxDrFrames : KemH264DecoderMaxDrFrames;
    *outcome = KemH264DrUseEntry;
    for (uint32_t s = 0; s < sets; ++s)
        if (d->drInUse[s] && d->drTimestamp[s] == timestamp)
        {
            d->drCurrent = s;
            return KEM_H264_STATUS_OK;
        }
    // A separate pass, so that no free slot is claimed while a later one already holds the
    // timestamp.
    for (uint32_t s = 0; s < sets; ++s)
        if (!d->drInUse[s])
        {
            d->drInUse[s] = 1;
            d->drTimestamp[s] = timestamp;
            d->drIndex[s] = s;
            d->drSet[s] = d->sqLyrDataRListBuff[s];
            d->drCurrent = s;
            ++d->drCount;
            return KEM_H264_STATUS_OK;
        }
    const int32_t newest = KemH264DrTableNewest(d);
    if (newest < 0)
        return KEM_H264_STATUS_CANNOT_CONCEAL_ANYMORE;
    // With a full table of 3000 and 6000, 4500 is dropped, while 9000 takes over the entry of 6000
    // and its set.
    if (KemH264TimestampBefore(timestamp, d->drTimestamp[newest]))
    {
        *outcome = KemH264DrDropUnit;
        return KEM_H264_STATUS_OK;
    }
    d->drTimestamp[newest] = timestamp;
    d->drCurrent = uint32_t(newest);
    *outcome = KemH264DrRecycled;
    return KEM_H264_STATUS_OK;
}

void KemH264DrTableReleaseCurrent(KemH264Decoder* d)
{
    // The flag test makes a second release do nothing.
    if (d->drCurrent < KemH264DecoderMaxDrFrames && d->drInUse[d->drCurrent])
    {
        d->drInUse[d->drCurrent] = 0;
        if (d->drCount > 0)
            --d->drCount;
    }
}
