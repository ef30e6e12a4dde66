// Fuzz target of the SCEL capability description as a peer sends it: each input is the
// description element, read inside a SCIP session update, copied, and translated to media
// capabilities. Whatever translates must describe again (media to SCEL cannot fail on
// what came from SCEL), and once written and read back it must translate again and write
// the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/KemFuzzScel.h"

namespace
{
using namespace kem_fuzz_scel;

// Media capabilities back to SCEL, written compact; the description must build.
std::string Describe(const KemMediaCapabilities* media, bool* written)
{
    KemAllocator* a = KemAllocatorGetDefault();
    KemScelCapabilities scel;
    Check(KemScelCapabilitiesConstructFromGeneric(&scel, media, a) != nullptr);
    KemString text;
    KemStringConstructDefault(&text, a);
    *written = KemScelCapabilitiesWriteXml(&scel, "caps", nullptr, nullptr, 1, &text);
    std::string out(KemStringGetCStr(&text), text.length);
    KemStringDestruct(&text);
    KemScelCapabilitiesDestruct(&scel);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    KemAllocator* a = KemAllocatorGetDefault();
    KemScipCommands* doc = Read(std::string(reinterpret_cast<const char*>(data), size));
    const KemScelCapabilities* caps = CapsOf(doc);
    if (!caps)
    {
        KemScipCommandsDelete(doc);
        return 0;
    }
    // A copy writes as the original does.
    KemScelCapabilities copy;
    Check(KemScelCapabilitiesConstructCopy(&copy, caps) != nullptr);
    KemString first, second;
    KemStringConstructDefault(&first, a);
    KemStringConstructDefault(&second, a);
    const bool w1 = KemScelCapabilitiesWriteXml(caps, "caps", nullptr, nullptr, 1, &first);
    const bool w2 = KemScelCapabilitiesWriteXml(&copy, "caps", nullptr, nullptr, 1, &second);
    Check(w1 == w2 && KemStringEqual(&first, &second));
    KemStringDestruct(&first);
    KemStringDestruct(&second);
    KemScelCapabilitiesDestruct(&copy);

    KemMediaCapabilities media;
    const bool translated = KemMediaCapabilitiesConstructFromScel(&media, caps, &Manager().manager, a) != nullptr;
    KemScipCommandsDelete(doc);
    if (!translated)
        return 0;
    bool written = false;
    const std::string text = Describe(&media, &written);
    KemMediaCapabilitiesDestruct(&media);
    if (!written)
        return 0;
    KemScipCommands* again = Read(text);
    if (CapsOf(again))
    {
        KemMediaCapabilities media2;
        Check(KemMediaCapabilitiesConstructFromScel(&media2, CapsOf(again), &Manager().manager, a) != nullptr);
        bool written2 = false;
        Check(Describe(&media2, &written2) == text && written2);
        KemMediaCapabilitiesDestruct(&media2);
    }
    KemScipCommandsDelete(again);
    return 0;
}
