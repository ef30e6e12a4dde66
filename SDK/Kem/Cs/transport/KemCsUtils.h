// KemCsUtils: the conference-server utilities module. Starting it brings up, once and in
// this order, the utilities module, the operating-system layer, the transport module and
// the TLS library (KemCsOpenSslInitialize), then registers the log category "KemCsUtils"
// ("Conference Server Utils") and records the library version from the build tag. The
// TLS, web-proxy and proxy-tunnel modules and the conference-server managers list it in
// their own start-up tables. Start and stop it from the thread that starts the system.
#pragma once

#include <cstdint>

#include "Os/KemString.h"

// Counted start; false (nothing left started) when an entry fails or the build tag
// cannot be read.
bool KemCsUtilsInitialize();
// Counted stop; the last call undoes the start in reverse. Unbalanced calls do nothing.
void KemCsUtilsUninitialize();
// The "KemCsUtils" category, -1 before the first start.
int KemCsUtilsGetLogCategory();
// The version word recorded at start (major in the top byte), 0 before it.
uint32_t KemCsUtilsGetVersion();
// The product's release name ("RELEASE_3_0_0_1" for build tag 3.0.0.1; a tag written as a
// version-control keyword "$Name: RELEASE_... $" gives the name inside it); empty before the
// first start. The endpoint client's default system version.
const KemString* KemCsUtilsGetReleaseName();
