// Fuzz target of the helper's HTTP requests: the bytes are fed in receives of a size the first
// byte chooses and joined as the server joins them; each whole request goes through the GET
// handler. Replies must stay within their bound, and a request answered 400 raises nothing.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "app/Helper/AppHelperRequest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 3 * APP_HELPER_REQUEST_MAX)
        return 0;
    const uint32_t chunk = data[0] ? data[0] * 8u : 1024u;
    static const char* const domains[] = {"portal.example.com"};
    AppHelperState state = {"EID", 40000, (data[1] & 1) ? "{0A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3}" : "",
                            "user", "https://portal.example.com/", "1.0", (data[1] & 2) != 0, data[1] >> 4,
                            (data[1] & 4) != 0, domains, 1};
    static AppHelperRequestBuffer buffer;
    static AppHelperOutcome out;
    AppHelperRequestBufferClear(&buffer);
    const uint8_t* p = data + 2;
    size_t left = size - 2;
    while (left)
    {
        uint32_t n = left < chunk ? (uint32_t)left : chunk;
        AppHelperJoinState st = AppHelperRequestBufferAppend(&buffer, p, n);
        p += n;
        left -= n;
        if (st == AppHelperJoinMore)
            continue;
        if (st == AppHelperJoinComplete)
        {
            AppHelperHandleRequest(&state, buffer.data, buffer.length, &out);
            if (out.replyCount > APP_HELPER_REPLIES_MAX)
                abort();
            for (uint32_t i = 0; i < out.replyCount; ++i)
                if (out.replies[i].length > APP_HELPER_REPLY_MAX)
                    abort();
            if (out.replyCount && memcmp(out.replies[0].data, "HTTP/1.1 400", 12) == 0 &&
                out.event != APP_HELPEREVENT_NONE)
                abort();
        }
        AppHelperRequestBufferClear(&buffer);
    }
    return 0;
}
