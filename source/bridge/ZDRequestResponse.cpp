/*
 * Gives each request its id and creation time when it is built, and takes both creation and
 * response times from one replaceable clock shared by all requests.
 */
#include "source/bridge/ZDRequestResponse.h"

#include <atomic>

#include "source/shell/ZDRequestId.h"

namespace {

std::atomic<ZDRequestResponse::Clock> g_clock{nullptr};

}  // namespace

ZDRequestResponse::ZDRequestResponse(int requestType)
    : QObject(nullptr), id(ZDGenerateRequestId()), type(requestType), creationTime(Now())
{
}

void ZDRequestResponse::StampResponseTime()
{
    responseTime = Now();
}

void ZDRequestResponse::SetClock(Clock clock)
{
    g_clock.store(clock);
}

QDateTime ZDRequestResponse::Now()
{
    // Loaded once, so a clock set to null between the test and the call cannot be called.
    const Clock clock = g_clock.load();
    return clock ? clock() : QDateTime::currentDateTime();
}
