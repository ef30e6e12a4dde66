// Fuzz target of the texts of the EMCP client's start record: the portal version that picks
// the compatibility mode, the reverse-proxy address that loses a leading http or https
// scheme, the port texts and the web-proxy user name. The input up to its first NUL is used
// for every one of them; the outcomes are checked against their rules.
#include <strings.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/Emcp/AppEmcpClientInternal.h"
#include "Cs/emcp/KemCsEmcp.h"

namespace
{

void Check(bool condition)
{
    if (!condition)
        abort();
}

std::string Stripped(const std::string& text)
{
    if (strncasecmp(text.c_str(), "https://", 8) == 0)
        return text.substr(8);
    if (strncasecmp(text.c_str(), "http://", 7) == 0)
        return text.substr(7);
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    const char* t = text.c_str();

    const uint32_t mode = AppEmcpCompatibilityModeForPortal(t);
    Check(mode == KemCsEmcpCompatibilityNone || mode == KemCsEmcpCompatibility204 ||
          mode == KemCsEmcpCompatibility214);
    if (text.find("2.0.") != std::string::npos)
        Check(mode == KemCsEmcpCompatibility204);
    else if (text.empty() || text.find("2.1.") != std::string::npos || text.find("2.2.") != std::string::npos)
        Check(mode == KemCsEmcpCompatibility214);
    else
        Check(mode == KemCsEmcpCompatibilityNone);

    KemString out;
    KemStringConstructDefault(&out, KemAllocatorGetDefault());
    Check(AppEmcpStripScheme(t, &out));
    Check(Stripped(text) == KemStringGetCStr(&out));
    KemStringDestruct(&out);

    AppEmcpClientStartInfo info{};
    info.managerAddress = "zm.example:443";
    info.reverseProxyAddress = t;
    info.reverseProxyPort = t;
    info.zivraProxyAddress = "zp.example";
    info.zivraProxyPort = t;
    info.webProxyAddress = "wp.example";
    info.webProxyPort = t;
    info.webProxyUser = t;
    info.webProxyPassword = "pw";
    info.portalVersion = t;
    AppEmcpStartItem item;
    const bool built = AppEmcpBuildItem(&info, &item);
    Check(built == (text.find(':') == std::string::npos));
    if (!built)
        return 0;
    Check(item.compatibilityMode == mode);
    Check(item.reverseProxyAddress == (text.empty() ? "" : Stripped(text)));
    Check(item.reverseProxyPort != 0 && item.zivraProxyPort != 0 && item.webProxyPort != 0);
    Check(item.webProxyPort != 443 || item.webProxyTls);
    Check(item.webProxyAuth == text + ":pw");
    return 0;
}
