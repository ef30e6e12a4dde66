/*
 * Gives each request its id and creation time, reads both timestamps from one replaceable clock,
 * and disposes of responses that no consumer uses.
 */
#include "source/messages/ZDRequestResponse.h"

#include <atomic>

#include "source/shell/ZDLog.h"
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
    // Loaded once into a local, so a concurrent SetClock(nullptr) cannot turn the pointer null
    // between the test and the call.
    const Clock clock = g_clock.load();
    return clock ? clock() : QDateTime::currentDateTime();
}

void ZDReleaseUnusedResponse(const QString& consumer, ZDRequestResponse* response)
{
    if (!response)
        return;
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("The %1 does not use response type %2 yet").arg(consumer).arg(response->GetType()));
    if (!response->IsKeptBySender())
        delete response;
}
