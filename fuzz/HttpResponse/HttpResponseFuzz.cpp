// Fuzz target of the HTTP answer reader: status line, headers and chunked or sized bodies fed
// in chunks of a size the input chooses. The reader must stay inside the bytes given, keep
// its bounds and never hand the sink more than it allows.
#include <cstdint>
#include <cstdlib>

#include "Os/KemAllocator.h"
#include "app/Http/KemHttpResponseReader.h"

namespace
{

struct Sink
{
    uint64_t total;
    uint64_t bound;
};

bool Count(void* context, const uint8_t*, uint32_t length)
{
    Sink* s = static_cast<Sink*>(context);
    s->total += length;
    if (s->total > s->bound)
        abort();
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > (1 << 18))
        return 0;
    // First byte: chunk size; second: a small body bound or the normal one.
    const uint32_t chunk = data[0] ? data[0] : 4096;
    const uint64_t bound = data[1] & 1 ? 64 : 0x1000000u;
    Sink sink{0, bound};
    KemHttpResponseReader r;
    KemHttpResponseReaderConstruct(&r, bound, &Count, &sink, KemAllocatorGetDefault());
    const uint8_t* p = data + 2;
    size_t left = size - 2;
    while (left)
    {
        uint32_t n = left < chunk ? (uint32_t)left : chunk;
        uint32_t state = KemHttpResponseReaderFeed(&r, p, n);
        if (state == KemHttpReaderDone || state == KemHttpReaderFailed)
            break;
        p += n;
        left -= n;
    }
    KemHttpResponseReaderFinish(&r);
    if (r.bodyBytes != sink.total)
        abort();
    KemHttpResponseReaderDestruct(&r);
    return 0;
}
