// Result codes carried by protocol replies (SCIP and CMCP): a code whose hundreds digit is
// 2 is a success; the names are the ones replies are logged with.
#pragma once

#include <cstdint>

// The name of a result code ("OK", "Glare", ...), "Unknown error" for any other code.
const char* KemProtocolResultToString(int32_t result);
// True for 200 to 299.
bool KemProtocolResultIsSuccess(int32_t result);
