// KemScipSubscriptionRouter: makes the server end of subscriptions and publications. The
// SCIP stack answers a subscribe or publish that belongs to no dialog itself; installed
// as its protocol stack's request handler, the router first makes a server subscription
// or server publication for each such command while the matching listener is set, enters
// it into the stack's table under the command's dialog number, and then hands the whole
// document to the stack's usual routing, which passes the command to the new object.
// Without the listener the command goes on unchanged (the stack answers 501); when the
// object cannot be made, also unchanged (the stack answers 404).
#pragma once

#include "Signaling/KemScipSignalingStack.h"

// Installs the router on stack (before the stack is started).
void KemScipSubscriptionRouterInstall(KemScipSignalingStack* stack);
// The request handler itself (userData: the SCIP stack).
void KemScipSubscriptionRouterProcessRequest(KemProtocolStack* protocolStack, KemRemoteEntity* remote,
                                             KemTransaction* transaction, const KemRequest* request,
                                             void* userData);
