// Fuzz target of the branding file's line reader: any bytes as one line (decoded as the file's
// lines are), its content after "BRND", the hexadecimal decoder and the two items read from it.
// The decoded text is never longer than half the content, and the readers stay inside it.
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "source/customization/ZDCustomizationManagerPrivate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1 << 16))
        return 0;
    const QString line = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    QString content = *ZDCustomizationManagerPrivate::ExtractBrandContent(line);
    if (content.size() > line.size())
        abort();
    const qsizetype hexLength = content.size();
    ZDCustomizationManagerPrivate::DecodeHexContent(content);
    if (content.size() > hexLength / 2)
        abort();
    (void)ZDCustomizationManagerPrivate::ExtractEnabledFeatures(content);
    if (ZDCustomizationManagerPrivate::ExtractLogoUrl(content)->size() > content.size())
        abort();
    return 0;
}
