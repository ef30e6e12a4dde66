// What the fuzz targets of SCEL capability documents share: the transports a translation
// names, and the reader that takes a capability element as a peer sends it inside a SCIP
// session update. Header-only.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

#include "Signaling/KemScelTranslation.h"
#include "Signaling/KemScip.h"

namespace kem_fuzz_scel
{
inline void Check(bool ok)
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

inline Transports& Manager()
{
    static Transports* t = new Transports();
    return *t;
}

inline KemScipCommands* Read(const std::string& caps)
{
    const std::string doc = "<commands version=\"1\"><from>scip:f@z</from><command><dialogId><local>1</local>"
                            "</dialogId><sessionUpdate>" +
                            caps + "</sessionUpdate></command></commands>";
    return KemScipCommandsParse(doc.data(), (uint32_t)doc.size(), KemAllocatorGetDefault());
}

inline const KemScelCapabilities* CapsOf(const KemScipCommands* doc)
{
    if (!doc || doc->command.begin == doc->command.end)
        return nullptr;
    const KemScipSessionUpdate* update = KemScipCommandGetSessionUpdate(doc->command.begin);
    return update ? KemScipSessionUpdateGetCapabilities(update) : nullptr;
}

} // namespace kem_fuzz_scel
