// Fuzz target of the NTLM challenge a web proxy sends: the reader and the authenticate
// message built on it must stay inside the bytes given, whatever they announce.
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>

#include "Os/KemAllocator.h"
#include "Os/KemString.h"
#include "Cs/transport/KemCsWebProxyNtlm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    // An exact-size copy so that any read past the end is caught.
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[size ? size : 1]);
    if (size)
        memcpy(bytes.get(), data, size);
    KemCsWebProxyNtlmChallenge record;
    if (!KemCsWebProxyNtlmGetChallenge(bytes.get(), (uint32_t)size, &record))
        return 0;

    KemAllocator* a = KemAllocatorGetDefault();
    KemString challenge, user, password, domain, out;
    KemStringConstructCStrLen(&challenge, reinterpret_cast<const char*>(bytes.get()), (uint32_t)size, a);
    KemStringConstructCStr(&user, "User", a);
    KemStringConstructCStr(&password, "Password", a);
    KemStringConstructCStr(&domain, "Domain", a);
    if (KemCsWebProxyNtlmConstructAuthenticate(&out, &challenge, &user, &password, &domain, a))
        KemStringDestruct(&out);
    for (KemString* s : {&challenge, &user, &password, &domain})
        KemStringDestruct(s);
    return 0;
}
