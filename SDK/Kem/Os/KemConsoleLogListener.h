// KemConsoleLogListener: a log listener that writes each record as one line (the log
// record format of KemLogRecordFormat) to a standard stream and flushes it, so that the
// console shows records as they happen.
#pragma once

#include <cstdio>

#include "Os/KemLogListener.h"

struct KemConsoleLogListener
{
    KemLogListener base; // first: the log core sees a KemLogListener
    FILE* stream;
};

// Builds the listener over the stream (null means standard output) with an empty
// selection; configure it, then add &listener->base with KemLogAddListener. Returns the
// listener.
KemConsoleLogListener* KemConsoleLogListenerConstruct(KemConsoleLogListener* listener, FILE* stream,
                                                      KemAllocator* allocator);
// Destroys the selection. Remove the listener from the log core first.
void KemConsoleLogListenerDestruct(KemConsoleLogListener* listener);
