// Fuzz target of the SCEL capability description as a peer sends it: each input is the
// description element, read inside a SCIP session update, copied, and translated to media
// capabilities. Whatever translates must describe again (media to SCEL cannot fail on
// what came from SCEL), and once written and read back it must translate again and write
// the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Signaling/KemScelTranslation.h"
#include "Signaling/KemScip.h"

namespace
{

void Check(bool ok)
{
    if (!ok)
        abort();
}

const KemTransportPlugIn kUdp = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, "UDP",   0,       1,       1};
const KemTransportPlugIn kTcp = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, "TCP",   1,       0,       0};

struct Transports
{
    KemTransport udp{&kUdp};
    KemTransport tcp{&kTcp};
    KemTransportManager manager;
    Transports()
    {
        KemTransportManagerConstruct(&manager, KemAllocatorGetDefault());
        KemTransportManagerRegisterTransport(&manager, &udp);
        KemTransportManagerRegisterTransport(&manager, &tcp);
    }
};

Transports& Manager()
{
    static Transports* t = new Transports();
    return *t;
}

KemScipCommands* Read(const std::string& caps)
{
    const std::string doc = "<commands version=\"1\"><from>scip:f@z</from><command><dialogId><local>1</local>"
                            "</dialogId><sessionUpdate>" +
                            caps + "</sessionUpdate></command></commands>";
    return KemScipCommandsParse(doc.data(), (uint32_t)doc.size(), KemAllocatorGetDefault());
}

const KemScelCapabilities* CapsOf(const KemScipCommands* doc)
{
    if (!doc || doc->command.begin == doc->command.end)
        return nullptr;
    const KemScipSessionUpdate* update = KemScipCommandGetSessionUpdate(doc->command.begin);
    return update ? KemScipSessionUpdateGetCapabilities(update) : nullptr;
}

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
