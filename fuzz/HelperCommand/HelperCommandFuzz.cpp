// Fuzz target of the helper's UDP command decoder: any datagram is either the quit command or
// refused, and the decoder stays inside the bytes given.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/Helper/AppHelperRequest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65535)
        return 0;
    // An exact-size copy, so that a read past the datagram is caught.
    std::vector<char> copy(data, data + size);
    int32_t command = APP_HELPEREVENT_NONE;
    if (AppHelperParseCommand(copy.data(), (uint32_t)size, &command) && command != APP_HELPEREVENT_QUIT)
        abort();
    return 0;
}
