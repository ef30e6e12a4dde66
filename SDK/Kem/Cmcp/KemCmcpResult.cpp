#include "Cmcp/KemCmcpResult.h"

namespace
{
struct Name
{
    uint32_t code;
    const char* name;
};

constexpr Name kNames[] = {
    {KemCmcpResultOk, "OK"},
    {KemCmcpResultMiscClientError, "Misc. Client Error"},
    {KemCmcpResultVersionNotSupported, "Version not supported"},
    {KemCmcpResultProtocolViolation, "Protocol violation"},
    {KemCmcpResultPermissionDenied, "Permission denied"},
    {KemCmcpResultUnknownDialog, "Unknown dialog"},
    {KemCmcpResultDialogTerminating, "Dialog terminating"},
    {KemCmcpResultInvalidState, "Invalid state"},
    {KemCmcpResultIntervalTooBrief, "Interval too brief"},
    {KemCmcpResultUnknownConference, "Unknown conference"},
    {KemCmcpResultAlreadyInConference, "Already in conference"},
    {KemCmcpResultUnknownParticipant, "Unknown participant"},
    {KemCmcpResultUnknownSource, "Unknown source"},
    {KemCmcpResultWrongSourceType, "Wrong source type"},
    {KemCmcpResultUnknownPackage, "Unknown package"},
    {KemCmcpResultPackageSyntaxError, "Package syntax error"},
    {KemCmcpResultUnknownResource, "Unknown resource"},
    {KemCmcpResultMiscServerError, "Misc. server error"},
    {KemCmcpResultNotImplemented, "Not implemented"},
    {KemCmcpResultShuttingDown, "Shutting down"},
    {KemCmcpResultOutOfResources, "Out of resources"},
    {KemCmcpResultNoCryptographicSupport, "No cryptographic support"},
    {KemCmcpResultConferenceFull, "Conference full"},
};
} // namespace

const char* KemCmcpResultToString(uint32_t result)
{
    for (const Name& n : kNames)
        if (n.code == result)
            return n.name;
    return "Unknown error";
}

bool KemCmcpResultIsSuccess(uint32_t result)
{
    return result / 100 == 2;
}
