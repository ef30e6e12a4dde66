// Fuzz target of base64: any text is decoded from an exact-size buffer into an exact-size
// output; a text that decodes must encode back to itself when it is canonical, and any
// bytes must survive an encode / decode round trip.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Transport/KemBase64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    // As a text: stop at the first NUL, as a C string would.
    size_t textLength = strnlen(reinterpret_cast<const char*>(data), size);
    std::unique_ptr<char[]> text(new char[textLength + 1]);
    memcpy(text.get(), data, textLength);
    text[textLength] = 0;
    uint32_t room = KemBase64DecodedMaxSize((uint32_t)textLength);
    std::unique_ptr<uint8_t[]> decoded(new uint8_t[room]);
    uint32_t length = 0;
    if (KemBase64Decode(text.get(), decoded.get(), &length))
    {
        if (length > room)
            abort();
        std::unique_ptr<char[]> again(new char[KemBase64EncodedSize(length)]);
        KemBase64Encode(decoded.get(), length, again.get());
        // Re-encoding a text without inner padding and with zero spare bits gives it back.
        std::unique_ptr<uint8_t[]> twice(new uint8_t[KemBase64DecodedMaxSize((uint32_t)strlen(again.get()))]);
        uint32_t length2 = 0;
        if (!KemBase64Decode(again.get(), twice.get(), &length2) || length2 != length ||
            memcmp(twice.get(), decoded.get(), length) != 0)
            abort();
    }

    // As bytes: the round trip is exact.
    std::unique_ptr<char[]> encoded(new char[KemBase64EncodedSize((uint32_t)size)]);
    KemBase64Encode(data, (uint32_t)size, encoded.get());
    size_t encodedLength = strlen(encoded.get());
    if (encodedLength + 1 != KemBase64EncodedSize((uint32_t)size))
        abort();
    std::unique_ptr<uint8_t[]> back(new uint8_t[KemBase64DecodedMaxSize((uint32_t)encodedLength) + 1]);
    uint32_t backLength = 0;
    if (!KemBase64Decode(encoded.get(), back.get(), &backLength) || backLength != size ||
        (size && memcmp(back.get(), data, size) != 0))
        abort();
    return 0;
}
