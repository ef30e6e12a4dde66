// Fuzz target of URI parsing: any text up to its first NUL is parsed; a parsed URI is
// written (as a string and into bounded buffers of every small size), copied and compared.
// When the text form is unambiguous (no colon in the host outside brackets, no "@" in the
// host of a URI without user) the written form parses back to an equal URI with the same
// hash.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "ProtocolStack/KemUri.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1024)
        return 0;
    std::unique_ptr<char[]> text(new char[size + 1]);
    memcpy(text.get(), data, size);
    text[size] = 0;
    KemAllocator* a = KemAllocatorGetDefault();
    KemUri uri;
    if (!KemUriConstructCStr(&uri, text.get(), a))
        return 0;

    KemString written;
    KemStringConstructDefault(&written, a);
    if (!KemUriToString(&uri, &written))
        abort();
    for (size_t n = 0; n < 8; ++n)
    {
        std::unique_ptr<char[]> small(new char[n ? n : 1]);
        size_t length = KemUriFormat(&uri, n ? small.get() : nullptr, n);
        if (n && (length >= n || strlen(small.get()) != length ||
                  memcmp(small.get(), KemStringGetCStr(&written), length) != 0))
            abort();
    }
    KemUriGetHostPort(&uri);

    KemUri copy;
    if (!KemUriConstructCopy(&copy, &uri) || !KemUriEqual(&copy, &uri) || KemUriLess(&copy, &uri) ||
        KemUriHash(&copy) != KemUriHash(&uri))
        abort();

    const char* host = KemStringGetCStr(&uri.host);
    const char* colon = strrchr(host, ':');
    const char* closing = strrchr(host, ']');
    bool plainHost = !colon || (host[0] == '[' && closing && colon < closing && closing[1] == 0);
    // Without a user, an "@" in the host would be read back as the user separator.
    if (uri.user.length == 0 && strchr(host, '@'))
        plainHost = false;
    if (plainHost)
    {
        KemUri again;
        if (!KemUriConstructCStr(&again, KemStringGetCStr(&written), a))
            abort();
        if (!KemUriEqual(&again, &uri) || KemUriHash(&again) != KemUriHash(&uri))
            abort();
        KemUriDestruct(&again);
    }
    KemUriDestruct(&copy);
    KemStringDestruct(&written);
    KemUriDestruct(&uri);
    return 0;
}
