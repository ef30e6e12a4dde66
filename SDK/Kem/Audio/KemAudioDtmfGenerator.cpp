/*
 * Queues keypad tones in a growing ring and turns the head entry into samples, one block per call,
 * by adding two sines driven by 32-bit phase counters. Adding, clearing and generating hold the
 * lock, because growth moves the entries that the current pointer refers to. A finite tone leaves
 * the ring once its samples are used up, and the next one starts with the following block. The
 * active flag is set when a tone is queued and cleared when the ring runs empty.
 */
#include "Audio/KemAudioDtmfGenerator.h"

#include <cstring>

namespace
{

// Low and high group frequencies by keypad index.
constexpr uint32_t kLow[16] = {941, 697, 697, 697, 770, 770, 770, 852, 852, 852, 697, 770, 852, 941, 941, 941};
// Both tables are read with the result of KemAudioDtmfDigitIndex and must keep its order: '5'
// gives 5, so 770 and 1336 Hz, and '#' gives 15, so 941 and 1477 Hz.
constexpr uint32_t kHigh[16] = {1336, 1209, 1336, 1477, 1209, 1336, 1477, 1209,
                                1336, 1477, 1633, 1633, 1633, 1633, 1209, 1477};
constexpr uint32_t kFirstCapacity = 32;

uint32_t Capacity(const KemAudioDtmfGenerator* g) { return (uint32_t)(g->end - g->begin); }

// Makes room for one more entry: the ring keeps one slot free, so it grows when the slot
// after the tail is the head.
bool Reserve(KemAudioDtmfGenerator* g)
{
    uint32_t capacity = Capacity(g);
    if (capacity != 0)
    {
        KemAudioDtmfTone* next = g->tail + 1 == g->end ? g->begin : g->tail + 1;
        if (next != g->head)
            return true;
    }
    // With one slot kept free, 32 slots hold 31 tones, and adding the 32nd doubles the ring to 64.
    // The old ring is untouched until the new block exists, so a failed allocation loses nothing.
    uint32_t grown = capacity == 0 ? kFirstCapacity : capacity * 2;
    auto* storage = static_cast<KemAudioDtmfTone*>(
        KemAllocatorAllocate(g->allocator, grown * (uint32_t)sizeof(KemAudioDtmfTone)));
    if (!storage)
        return false;
    uint32_t count = 0;
    bool currentMoved = false;
    // Copying from head to tail unwraps the ring, so the entries start at slot 0 of the new
    // storage. An empty generator has head and tail both null and skips the loop.
    for (KemAudioDtmfTone* p = g->head; p != g->tail; p = p + 1 == g->end ? g->begin : p + 1)
    {
        if (p == g->current)
            currentMoved = true;
        storage[count++] = *p;
    }
    if (g->begin)
        KemAllocatorDeallocate(g->allocator, g->begin, capacity * (uint32_t)sizeof(KemAudioDtmfTone));
    g->begin = storage;
    g->end = storage + grown;
    g->head = storage;
    g->tail = storage + count;
    // The playing tone is always the head entry.
    g->current = currentMoved ? storage : nullptr;
    return true;
}

bool Queue(KemAudioDtmfGenerator* g, char digit, uint32_t remaining, int32_t continuous)
{
    KemMutexGuard hold(&g->lock);
    if (!Reserve(g))
        return false;
    g->tail->digit = (uint8_t)digit;
    g->tail->remaining = remaining;
    g->tail->played = 0;
    g->tail->continuous = continuous;
    g->tail = g->tail + 1 == g->end ? g->begin : g->tail + 1;
    g->active.store(1);
    return true;
}

} // namespace

int KemAudioDtmfDigitIndex(char digit)
{
    if (digit >= '0' && digit <= '9')
        return digit - '0';
    if (digit >= 'A' && digit <= 'D')
        return 10 + (digit - 'A');
    if (digit >= 'a' && digit <= 'd')
        return 10 + (digit - 'a');
    if (digit == '*')
        return 14;
    if (digit == '#')
        return 15;
    return -1;
}

int32_t KemAudioDtmfSine(uint16_t phase)
{
    // A polynomial for the upper half of a shifted sine, squared into the wanted half wave.
    int64_t a = phase & 0x7FFF;
    // b runs over the half wave from about -32768 to 32768 and is 0 at the quarter turn. There,
    // phase 16384 gives y = 16384 and z = 32768, which the clamp below brings to 32767.
    int64_t b = a == 0 ? 32769 : 2 * a - 32768;
    int64_t c = (b * b + 16384) >> 15;
    int64_t d = (c * b + 16384) >> 15;
    int64_t e = (d * c + 16384) >> 15;
    int64_t y = ((18198 * b + 56 * e - 1870 * d + 16384) >> 15) + 16384;
    int64_t z = ((32768 - y) * y + 4096) >> 13;
    if (z > 32767)
        z = 32767;
    if (z < 0)
        z = 0;
    return (phase & 0x8000) ? (int32_t)-z : (int32_t)z;
}

KemAudioDtmfGenerator* KemAudioDtmfGeneratorConstruct(KemAudioDtmfGenerator* g, KemAllocator* allocator)
{
    g->active.store(0);
    g->current = nullptr;
    g->begin = g->end = g->head = g->tail = nullptr;
    g->allocator = allocator;
    g->lowPhase = g->lowStep = g->highPhase = g->highStep = 0;
    KemMutexConstruct(&g->lock);
    return g;
}

void KemAudioDtmfGeneratorDestruct(KemAudioDtmfGenerator* g)
{
    if (g->begin)
        KemAllocatorDeallocate(g->allocator, g->begin, Capacity(g) * (uint32_t)sizeof(KemAudioDtmfTone));
    g->begin = g->end = g->head = g->tail = g->current = nullptr;
    KemMutexDestruct(&g->lock);
}

bool KemAudioDtmfGeneratorAddTone(KemAudioDtmfGenerator* g, char digit, uint32_t durationMs, uint32_t samplingRate)
{
    // The rate is cut to whole samples per millisecond: 100 ms at 11025 Hz gives 100 x 11 = 1100
    // samples. The 64-bit product cannot overflow before it is clamped.
    uint64_t samples = (uint64_t)durationMs * (samplingRate / 1000);
    // A finite tone never reaches the value that marks a tone without end.
    if (samples >= KEM_AUDIO_DTMF_CONTINUOUS)
        samples = KEM_AUDIO_DTMF_CONTINUOUS - 1;
    return Queue(g, digit, (uint32_t)samples, 0);
}

bool KemAudioDtmfGeneratorAddContinuousTone(KemAudioDtmfGenerator* g, char digit)
{
    return Queue(g, digit, KEM_AUDIO_DTMF_CONTINUOUS, 1);
}

void KemAudioDtmfGeneratorClear(KemAudioDtmfGenerator* g)
{
    KemMutexGuard hold(&g->lock);
    g->active.store(0);
    g->current = nullptr;
    // Emptying the ring keeps its storage for later tones; the destructor frees it.
    g->head = g->tail;
}

uint8_t KemAudioDtmfGeneratorIsActive(const KemAudioDtmfGenerator* g) { return g->active.load(); }

bool KemAudioDtmfGeneratorGenerate(KemAudioDtmfGenerator* g, int16_t* samples, uint32_t frames,
                                   uint32_t samplingRate, uint32_t channels)
{
    KemMutexGuard hold(&g->lock);
    // A new tone starts both sines at phase 0, so it begins at a zero crossing instead of with a
    // jump.
    if (!g->current && g->head != g->tail)
    {
        g->current = g->head;
        g->lowPhase = g->highPhase = 0;
    }
    if (!g->current || samplingRate == 0 || channels == 0)
        return false;
    KemAudioDtmfTone* tone = g->current;
    int index = KemAudioDtmfDigitIndex((char)tone->digit);
    if (index < 0)
        g->lowPhase = g->lowStep = g->highPhase = g->highStep = 0;
    else
    {
        // The step is the fraction of a turn per sample, scaled by 2^32: 697 Hz at 8000 Hz gives
        // 374199025. The phase wraps by unsigned overflow, and its top 16 bits go to the sine.
        g->lowStep = (uint32_t)(((uint64_t)kLow[index] << 32) / samplingRate);
        g->highStep = (uint32_t)(((uint64_t)kHigh[index] << 32) / samplingRate);
    }
    uint32_t k = frames < tone->remaining ? frames : tone->remaining;
    tone->remaining -= k;
    int16_t* out = samples;
    for (uint32_t i = 0; i < k; ++i)
    {
        // The weights are about 0.247 for the high tone and 0.196 for the low one. Their sum stays
        // within 14533 in magnitude, so the cast to 16 bits needs no clamp.
        int32_t v = index < 0 ? 0
                              : ((KemAudioDtmfSine((uint16_t)(g->highPhase >> 16)) * 8099) >> 15) +
                                    ((KemAudioDtmfSine((uint16_t)(g->lowPhase >> 16)) * 6434) >> 15);
        g->highPhase += g->highStep;
        g->lowPhase += g->lowStep;
        for (uint32_t c = 0; c < channels; ++c)
            *out++ = (int16_t)v;
    }
    memset(out, 0, (size_t)(frames - k) * channels * sizeof(int16_t));
    tone->played += k;
    if (tone->remaining == 0)
    {
        // An endless tone gets its counter refilled and stays at the head, so tones queued behind
        // it wait until the queue is cleared.
        if (tone->continuous)
            tone->remaining = KEM_AUDIO_DTMF_CONTINUOUS;
        else
        {
            g->head = g->head + 1 == g->end ? g->begin : g->head + 1;
            g->current = nullptr;
        }
    }
    if (g->head == g->tail)
        g->active.store(0);
    return true;
}
