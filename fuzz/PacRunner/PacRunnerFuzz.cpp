// Fuzz target of the proxy auto-configuration runner: whatever script a network hands
// over, the run ends within its bounds with a status, and its answer goes through the
// reader that makes the proxy list. The first line of the input is the host asked for.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "webproxy/PlatformWebProxy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1 << 16))
        return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    size_t eol = input.find('\n');
    std::string host = eol == std::string::npos ? std::string("h.example") : input.substr(0, eol);
    host = host.substr(0, strnlen(host.c_str(), host.size()));
    const std::string script = eol == std::string::npos ? input : input.substr(eol + 1);
    const std::string url = "http://" + host + "/";
    const PlatformWebProxyPacLimits limits{100, 8u << 20};
    char result[512], error[256];
    PlatformWebProxyPacStatus status = PlatformWebProxyRunPac(script.data(), script.size(), url.c_str(), host.c_str(),
                                                              &limits, result, sizeof result, error, sizeof error);
    if (strnlen(result, sizeof result) == sizeof result || strnlen(error, sizeof error) == sizeof error)
        abort();
    char list[PLATFORM_WEB_PROXY_LIST_SIZE];
    PlatformWebProxyOutcome outcome = PlatformWebProxyParsePacAnswer(status == PlatformWebProxyPacOk ? result : "", list);
    if (outcome == PlatformWebProxyNamed && list[0] == 0)
        abort();
    return 0;
}
