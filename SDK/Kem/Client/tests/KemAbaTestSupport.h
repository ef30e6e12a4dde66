// Test parts of the bandwidth estimator and reallocation tests: a recorder of one log
// category's records as "LEVEL:message" lines.
#pragma once

#include "Os/testing/KemLogRecorder.h"

namespace aba_test
{
using LogRecorder = ::KemLogRecorder;
} // namespace aba_test
