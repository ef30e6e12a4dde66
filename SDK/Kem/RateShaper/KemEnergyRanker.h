// KemEnergyRanker: ranks audio sources by how loud they have recently been, so that the
// loudest few (3 by default) hold ranks 1 to maxRank and the rest are unranked. Each source
// is a KemEnergyRankerCandidate fed with its level in dBFS per packet or frame; its energy is
// a moving average (0.9 on the past) of 10^(level/10). A candidate climbs only by its own
// updates, overtaking a ranked one when at least 1.5 times as loud; a ranked candidate
// silent for more than 2 s loses its energy when a louder one walks past it.
// Lock order: a candidate's lock before its ranker's lock. The ranker knows every candidate
// attached to it, so that its destruction detaches them all (without taking a candidate
// lock under the ranker lock) even while they are being updated.
#pragma once

#include <atomic>
#include <cstdint>

#include "Os/KemAllocator.h"
#include "Os/KemMutex.h"
#include "Os/KemOsTypes.h"
#include "Os/KemString.h"

struct KemEnergyRankerCandidate;

// A ranked entry; the list runs from the worst rank to rank 1.
struct KemEnergyRankerNode
{
    KemEnergyRankerNode* prev;
    KemEnergyRankerNode* next;
    KemEnergyRankerCandidate* candidate;
};

struct KemEnergyRanker
{
    KemMutex lock;
    KemAllocator* allocator;
    KemEnergyRankerNode ranked; // sentinel: ranked.next is the worst rank, ranked.prev rank 1
    uint32_t maxRank;           // 3 after construction
    KemEnergyRankerCandidate* members; // every attached candidate (ranked or not)
    bool destroying;
};

struct KemEnergyRankerCandidate
{
    KemAllocator* allocator;
    KemEnergyRanker* ranker;          // under the candidate lock
    std::atomic<int32_t> rank;        // 1 .. maxRank, -1 unranked; re-ranking writes it under the ranker lock
    std::atomic<uint8_t> rankRaised;  // a higher-ranked candidate left and this one moved up
    std::atomic<uint64_t> energy;     // running average of the linear energy
    std::atomic<int8_t> level;        // last level in dBFS, -96 at first
    std::atomic<KemTime> lastUpdateTime;
    KemEnergyRankerNode* node;        // under the ranker lock; present exactly while ranked
    KemString name;                   // for log texts
    KemMutex lock;
    KemEnergyRankerCandidate* memberPrev; // the ranker's member list, under the ranker lock
    KemEnergyRankerCandidate* memberNext;
};

// Registers "KemEnergyRanker"; false when it cannot be registered.
bool KemEnergyRankerInitialize();
void KemEnergyRankerUninitialize();

// The linear energy of a level: 10^((level + 96) / 10) rounded, the sum taken in signed
// 8 bits and clamped to 0..95 (so -96 dBFS and below give 1, -1 and 0 dBFS 3,162,277,660).
uint32_t KemEnergyRankerLevelToEnergy(int8_t level);

// Lock, empty ranking, maxRank 3. Null when the lock cannot be made.
KemEnergyRanker* KemEnergyRankerConstruct(KemEnergyRanker* ranker, KemAllocator* allocator);
// Allocator and maxRank of source, empty ranking.
KemEnergyRanker* KemEnergyRankerConstructCopy(KemEnergyRanker* ranker, const KemEnergyRanker* source);
// Detaches every candidate (ranker null, unranked) and frees the ranking. Candidates may be
// updated concurrently; none may be destructed concurrently.
void KemEnergyRankerDestruct(KemEnergyRanker* ranker);
void KemEnergyRankerSetMaxRank(KemEnergyRanker* ranker, uint32_t maxRank);
uint32_t KemEnergyRankerGetMaxRank(KemEnergyRanker* ranker);

// Unranked, energy 0, level -96, last update now, empty name, attached to ranker (may be
// null). Null (nothing left) when the name or the lock cannot be made.
KemEnergyRankerCandidate* KemEnergyRankerCandidateConstruct(KemEnergyRankerCandidate* candidate,
                                                            KemEnergyRanker* ranker, KemAllocator* allocator);
// Leaves the ranking and the ranker, then frees the name and the lock.
void KemEnergyRankerCandidateDestruct(KemEnergyRankerCandidate* candidate);
// False when the copy fails (the name is unchanged then).
bool KemEnergyRankerCandidateSetName(KemEnergyRankerCandidate* candidate, const char* text);
// Leaves the old ranker (and its ranking), joins ranker (may be null) unranked. True.
bool KemEnergyRankerCandidateSetRanker(KemEnergyRankerCandidate* candidate, KemEnergyRanker* ranker);
// Leaves the ranker and its ranking. True.
bool KemEnergyRankerCandidateClearRanker(KemEnergyRankerCandidate* candidate);
// Takes level into the energy and re-ranks; *changed = 1 when the rank changed or a rank
// raised by another's removal is reported now. True.
bool KemEnergyRankerCandidateUpdate(KemEnergyRankerCandidate* candidate, int8_t level, uint8_t* changed);
// Re-ranks candidate (the caller holds the candidate's lock).
void KemEnergyRankerUpdateCandidate(KemEnergyRanker* ranker, KemEnergyRankerCandidate* candidate);
// Takes candidate out of the ranking; those ranked below it move up and are flagged. True.
bool KemEnergyRankerRemoveCandidate(KemEnergyRanker* ranker, KemEnergyRankerCandidate* candidate);
int32_t KemEnergyRankerCandidateGetRank(const KemEnergyRankerCandidate* candidate);
uint64_t KemEnergyRankerCandidateGetEnergy(const KemEnergyRankerCandidate* candidate);
