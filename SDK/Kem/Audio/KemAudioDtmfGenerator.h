// KemAudioDtmfGenerator: in-band DTMF tones (the keypad's pairs of sinusoids) queued with a
// duration or without end and synthesised into interleaved 16-bit blocks. Capture devices
// add the tone to the microphone signal, playback devices play it locally. The sine is a
// small polynomial, so no table has to be built or kept.
#pragma once

#include <atomic>
#include <cstdint>

#include "Os/KemAllocator.h"
#include "Os/KemMutex.h"

#define KEM_AUDIO_DTMF_CONTINUOUS 4294967295u

struct KemAudioDtmfTone
{
    uint8_t digit;
    uint32_t remaining; // samples per channel; KEM_AUDIO_DTMF_CONTINUOUS for a tone without end
    uint32_t played;
    int32_t continuous;
};

struct KemAudioDtmfGenerator
{
    std::atomic<uint8_t> active; // a hint read without the lock
    KemAudioDtmfTone* current;   // the head entry while it plays
    KemAudioDtmfTone* begin;     // ring storage; one slot always stays free
    KemAudioDtmfTone* end;
    KemAudioDtmfTone* head;
    KemAudioDtmfTone* tail;
    KemAllocator* allocator;
    uint32_t lowPhase, lowStep;   // 2^32 = one turn
    uint32_t highPhase, highStep;
    KemMutex lock;
};

// Inactive, empty, nothing allocated until the first tone.
KemAudioDtmfGenerator* KemAudioDtmfGeneratorConstruct(KemAudioDtmfGenerator* g, KemAllocator* allocator);
void KemAudioDtmfGeneratorDestruct(KemAudioDtmfGenerator* g);
// Queues durationMs x (rate div 1000) samples of the digit's tone. False when the queue
// cannot grow (nothing queued). Unknown digits play silence.
bool KemAudioDtmfGeneratorAddTone(KemAudioDtmfGenerator* g, char digit, uint32_t durationMs, uint32_t samplingRate);
// Queues a tone that plays until KemAudioDtmfGeneratorClear.
bool KemAudioDtmfGeneratorAddContinuousTone(KemAudioDtmfGenerator* g, char digit);
// Drops the playing tone and everything queued.
void KemAudioDtmfGeneratorClear(KemAudioDtmfGenerator* g);
uint8_t KemAudioDtmfGeneratorIsActive(const KemAudioDtmfGenerator* g);
// Writes frames x channels samples of tone, silence after a tone that ends inside the block.
// False, block untouched, when nothing is queued.
bool KemAudioDtmfGeneratorGenerate(KemAudioDtmfGenerator* g, int16_t* samples, uint32_t frames,
                                   uint32_t samplingRate, uint32_t channels);

// Keypad index of a digit ("0"-"9" 0-9, A-D 10-13 either case, "*" 14, "#" 15), -1 otherwise.
int KemAudioDtmfDigitIndex(char digit);
// Q15 sine of a 16-bit phase (65536 = one turn), within 3 of 32767 x sin.
int32_t KemAudioDtmfSine(uint16_t phase);
