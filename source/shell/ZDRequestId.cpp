#include "source/shell/ZDRequestId.h"

#include <atomic>

int ZDGenerateRequestId()
{
    static std::atomic<int> counter{0};
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}
