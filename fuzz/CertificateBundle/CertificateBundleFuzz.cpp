// Fuzz target of the trusted-certificate bundle reader: whatever a base file or a system
// store holds, the reader stays inside the text, and every block it decodes goes through
// the certificate decoder and the expiry check as at client start.
#include <cstdint>
#include <cstdlib>

#include "app/CertificateStore/AppCertificateStore.h"

namespace
{

void OnBlock(void* context, const uint8_t* der, size_t length)
{
    if (!der || length == 0)
        abort();
    ++*static_cast<size_t*>(context);
    AppCertificateStoreShowCertificateInfo(der, length);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1 << 20))
        return 0;
    size_t blocks = 0;
    const size_t found = AppCertificateStoreParseBundle(reinterpret_cast<const char*>(data), size, &OnBlock, &blocks);
    if (blocks > found)
        abort();
    return 0;
}
