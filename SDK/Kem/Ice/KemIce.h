// KemIce: start-up of the ICE module. KemIceInitialize runs the module's table once
// (counted): the utilities and operating-system layers, the transport module, the STUN
// module, then the log category "KemIce"; KemIceUninitialize takes it down in reverse with
// the last user.
#pragma once

bool KemIceInitialize();
void KemIceUninitialize();
