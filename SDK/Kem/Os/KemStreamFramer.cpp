/*
 * Fills the framer record with the three operations and context of a concrete framer, in storage
 * the caller provides, and supplies an empty base destructor.
 */
#include "Os/KemStreamFramer.h"

KemStreamFramer* KemStreamFramerConstruct(KemStreamFramer* framer, KemStreamFramerDataReceivedFunc dataReceived,
                                          KemStreamFramerSendDataFunc sendData, KemStreamFramerResetFunc reset,
                                          void* context)
{
    framer->dataReceived = dataReceived;
    framer->sendData = sendData;
    framer->reset = reset;
    framer->context = context;
    return framer;
}

void KemStreamFramerBaseDestruct(KemStreamFramer*) {}
