// KemH264DrFrameTable: the decoder's table of access units decoded in DR mode, each in a DR set
// of layer records of its own, so that several pictures of the lowest temporal level can be in
// progress at once. Entry s of the table uses DR set s; an entry exists while its set is in use.
// The table lives in the decoder object and is touched only under the decoder mutex.
//
// RTP timestamps wrap; like the rest of the codec the table orders them by the sign of their
// 32-bit difference, so a unit after a wrap is not taken for an old one.
#pragma once

#include <cstdint>

struct KemH264Decoder;

// What the caller does with a slice NAL unit after KemH264DrTableSelect.
enum KemH264DrOutcome : uint8_t
{
    KemH264DrUseEntry = 0, // decode into the current entry's set
    KemH264DrRecycled = 1, // the newest entry was taken over: mark every layer of its set complete first
    KemH264DrDropUnit = 2  // older than every picture in progress and no set free: drop it, report success
};

// True when RTP timestamp a lies before b (sign of a − b as a 32-bit difference).
inline bool KemH264TimestampBefore(uint32_t a, uint32_t b)
{
    return int32_t(a - b) < 0;
}

// An IDR access unit's base layer: the table holds one entry for timestamp, using set 0;
// every other set is free.
void KemH264DrTableRestart(KemH264Decoder* decoder, uint32_t timestamp);

// A slice NAL unit in DR mode: the entry of the same timestamp becomes current; otherwise the
// first free set gets a new entry; otherwise the newest entry is recycled for this timestamp,
// unless the unit is older than it (dropped). Returns 0 with *outcome set, or 57 "Cannot
// conceal anymore" when the table has no set at all.
uint32_t KemH264DrTableSelect(KemH264Decoder* decoder, uint32_t timestamp, KemH264DrOutcome* outcome);

// The current entry's picture is complete: its set becomes free and the entry count drops.
void KemH264DrTableReleaseCurrent(KemH264Decoder* decoder);

// The entry (and set) of the newest timestamp in the table; −1 when the table is empty.
int32_t KemH264DrTableNewest(const KemH264Decoder* decoder);
