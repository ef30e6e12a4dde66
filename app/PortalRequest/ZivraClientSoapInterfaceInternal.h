// What the request layer's files share.
#pragma once

#include "app/Config/AppLogicServices.h"
#include "app/PortalRequest/ZivraClientSoapInterface.h"

// Posts the internal signed-out event with reason.
void ZivraClientSoapPostSignedOut(const AppLogicServices& s, int32_t reason);
