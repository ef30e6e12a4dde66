/*
 * Turns the proxy settings that PlatformSystemProxyRead delivers into the texts and bits the
 * configuration asks for. Each getter reads the settings afresh into a local structure, so nothing
 * is cached and two calls may see different system settings. Address and port go through
 * ServerPart, which cuts one piece out of the server text, and then through Out, as the script URL
 * does. The AppConfiguration functions at the end forward to these getters.
 */
#include "app/Config/AppSystemProxy.h"

#include <cstring>
#include <string>

#include "Os/KemLog.h"
#include "Os/KemString.h"
#include "app/Config/AppConfiguration.h"
#include "app/Config/AppLog.h"
#include "webproxy/PlatformSystemProxy.h"

// An expression rather than a statement, so it can stand in an unbraced if. The message arguments
// are evaluated only when KemLogMayWant accepts the level.
#define APP_PROXY_LOG(level, function, ...)                                                                            \
    (KemLogMayWant((level), AppLogCategory())                                                                          \
         ? KemLog((level), AppLogCategory(), __FILE__, __LINE__, (function), __VA_ARGS__)                              \
         : (void)0)

namespace
{

// The returned length is that of the text after the cut to 255 characters and does not depend on
// size, so a caller with a smaller buffer can compare the two.
uint32_t Out(const std::string& text, char* buffer, uint32_t size)
{
    // A result of the 256-byte form: at most 255 characters.
    const std::string cut = text.substr(0, 255);
    KemCStrLCopy(buffer, cut.c_str(), buffer ? size : 0);
    return (uint32_t)cut.size();
}

// Address (part 0) or port (part 1) of the fixed proxy server.
std::string ServerPart(int part, const char* function)
{
    // Address and port come from separate reads, so a change of the settings between the two calls
    // can pair an old address with a new port.
    PlatformSystemProxySettings s;
    PlatformSystemProxyRead(&s);
    std::string text = s.proxyServer;
    if (text.empty())
    {
        APP_PROXY_LOG(KemLogLevelDebug, function, "RegQueryValueExA() returned error %i", 2);
        return std::string();
    }
    if (text.size() > 255)
    {
        APP_PROXY_LOG(KemLogLevelError, function, "RegQueryValueExA() failed, data size too big = %i bytes",
                      (int)text.size() + 1);
        return std::string();
    }
    // For "http=proxy:8080;https=other:443" the text becomes "proxy:8080;https=other:443", the
    // colon is at 5, the semicolon cut leaves "proxy:8080", and the parts are "proxy" and "8080".
    const size_t http = text.find("http=");
    if (http != std::string::npos)
        text = text.substr(http + 5);
    const size_t colon = text.find(':');
    if (colon == std::string::npos)
        return part == 0 ? text : std::string();
    const size_t semicolon = text.find(';');
    if (semicolon != std::string::npos)
        text = text.substr(0, semicolon);
    // The colon was found before the cut at the semicolon and may now lie past the end:
    // "proxy;https=p:443" leaves "proxy" with colon 13. The address is still "proxy", and the size
    // test keeps substr from throwing for the port.
    return part == 0 ? text.substr(0, colon) : (colon < text.size() ? text.substr(colon + 1) : std::string());
}

} // namespace

uint32_t SystemWebProxyAddress(char* buffer, uint32_t size)
{
    return Out(ServerPart(0, "SystemWebProxyAddress"), buffer, size);
}

uint32_t SystemWebProxyPort(char* buffer, uint32_t size)
{
    return Out(ServerPart(1, "SystemWebProxyPort"), buffer, size);
}

uint32_t SystemWebProxyConfigScriptUrl(char* buffer, uint32_t size)
{
    static const char* const kFunction = "SystemWebProxyConfigScriptUrl";
    PlatformSystemProxySettings s;
    PlatformSystemProxyRead(&s);
    const size_t n = strlen(s.autoConfigUrl);
    if (n == 0)
    {
        APP_PROXY_LOG(KemLogLevelDebug, kFunction, "SystemWebProxyConfigScriptUrl:RegQueryValueExA() returned error %i", 2);
        return Out("", buffer, size);
    }
    // 254 characters is the longest URL accepted, so the cut in Out never shortens one.
    if (n > 254)
    {
        APP_PROXY_LOG(KemLogLevelDebug, kFunction,
                      "SystemWebProxyConfigScriptUrl:RegQueryValueExA() failed, data size too big = %i bytes", (int)n + 1);
        return Out("", buffer, size);
    }
    APP_PROXY_LOG(KemLogLevelDebug, kFunction, "SystemWebProxyConfigScriptUrl:AutoConfigURL is %s", s.autoConfigUrl);
    return Out(s.autoConfigUrl, buffer, size);
}

bool GetSystemWebProxyExceptionList(char* buffer, uint32_t size)
{
    PlatformSystemProxySettings s;
    PlatformSystemProxyRead(&s);
    // Emptied before the checks, so both false returns leave an empty text.
    KemCStrLCopy(buffer, "", buffer ? size : 0);
    const size_t n = strlen(s.proxyOverride);
    if (n == 0)
        return false;
    if (n + 1 >= 2048)
    {
        APP_PROXY_LOG(KemLogLevelError, "GetSystemWebProxyExceptionList", "ProxyOverride data size too big = %i bytes",
                      (int)n + 1);
        return false;
    }
    KemCStrLCopy(buffer, s.proxyOverride, buffer ? size : 0);
    return true;
}

bool SystemReadDefaultConnectionSettings(uint32_t* bits)
{
    PlatformSystemProxySettings s;
    PlatformSystemProxyRead(&s);
    // Bits are added and none cleared, so the caller must initialise *bits. Fixed proxy plus
    // detection on a zero start gives 0x140.
    if (s.flags & PLATFORM_SYSTEM_PROXY_FIXED)
        *bits |= 0x100;
    if (s.flags & PLATFORM_SYSTEM_PROXY_SCRIPT)
        *bits |= 0x80;
    if (s.flags & PLATFORM_SYSTEM_PROXY_DETECT)
        *bits |= 0x40;
    return true;
}

// The configuration argument is unnamed because the answer comes from the system settings alone.
uint32_t AppConfigurationGetSystemWebProxyAddress(AppConfiguration*, char* buffer, uint32_t size)
{
    return SystemWebProxyAddress(buffer, size);
}

uint32_t AppConfigurationGetSystemWebProxyPort(AppConfiguration*, char* buffer, uint32_t size)
{
    return SystemWebProxyPort(buffer, size);
}

uint32_t AppConfigurationGetSystemWebProxyScriptUrl(AppConfiguration*, char* buffer, uint32_t size)
{
    return SystemWebProxyConfigScriptUrl(buffer, size);
}
