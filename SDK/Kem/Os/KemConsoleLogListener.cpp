#include "Os/KemConsoleLogListener.h"

#include <cstdarg>

namespace
{
int StreamPrint(void* context, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int n = vfprintf(static_cast<FILE*>(context), format, args);
    va_end(args);
    return n;
}

void ConsoleWrite(KemLogListener* listener, const KemLogRecord* record)
{
    auto* self = reinterpret_cast<KemConsoleLogListener*>(listener);
    KemLogRecordFormat(record, listener->header != 0, true, StreamPrint, self->stream);
    fflush(self->stream);
}
} // namespace

KemConsoleLogListener* KemConsoleLogListenerConstruct(KemConsoleLogListener* listener, FILE* stream,
                                                      KemAllocator* allocator)
{
    listener->stream = stream ? stream : stdout;
    KemLogListenerConstruct(&listener->base, ConsoleWrite, listener, allocator);
    return listener;
}

void KemConsoleLogListenerDestruct(KemConsoleLogListener* listener)
{
    KemLogListenerDestruct(&listener->base);
    listener->stream = nullptr;
}
