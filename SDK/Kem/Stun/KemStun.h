// KemStun: start-up of the STUN module. KemStunInitialize runs the module's table once
// (counted): the utilities and operating-system layers, the transport module, the crypto
// module (random source and HMAC self-tests), then the log category "KemStun";
// KemStunUninitialize takes it down in reverse with the last user.
#pragma once

bool KemStunInitialize();
void KemStunUninitialize();
