// Fuzz target of the settings-file reader: any bytes either read as a whole image or are
// refused, without reading outside them.
#include <cstddef>
#include <cstdint>

#include "registry/PlatformRegistry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PlatformRegistryCheckImage(data, size);
    return 0;
}
