// Result codes of CMCP replies. Most are the protocol codes shared with SCIP; 460-464 and
// 560 exist only here, and the SCIP-only codes (420, 421, 520, 521) are not CMCP codes.
// A code outside the table is carried and written unchanged; only its name is
// "Unknown error".
#pragma once

#include <cstdint>

enum : uint32_t
{
    KemCmcpResultOk = 200,
    KemCmcpResultMiscClientError = 400,
    KemCmcpResultVersionNotSupported = 401,
    KemCmcpResultProtocolViolation = 402,
    KemCmcpResultPermissionDenied = 403,
    KemCmcpResultUnknownDialog = 404,
    KemCmcpResultDialogTerminating = 405,
    KemCmcpResultInvalidState = 407,
    KemCmcpResultIntervalTooBrief = 408,
    KemCmcpResultUnknownConference = 460,
    KemCmcpResultAlreadyInConference = 461,
    KemCmcpResultUnknownParticipant = 462,
    KemCmcpResultUnknownSource = 463,
    KemCmcpResultWrongSourceType = 464,
    KemCmcpResultUnknownPackage = 470,
    KemCmcpResultPackageSyntaxError = 471,
    KemCmcpResultUnknownResource = 472,
    KemCmcpResultMiscServerError = 500,
    KemCmcpResultNotImplemented = 501,
    KemCmcpResultShuttingDown = 502,
    KemCmcpResultOutOfResources = 503,
    KemCmcpResultNoCryptographicSupport = 504,
    KemCmcpResultConferenceFull = 560
};

// The name of a result code ("OK", "Conference full", ...); "Unknown error" for a code
// not in the table.
const char* KemCmcpResultToString(uint32_t result);
// True for a code whose hundreds digit is 2 (logged as success; 200 is the only one sent).
bool KemCmcpResultIsSuccess(uint32_t result);
