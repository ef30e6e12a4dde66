#include "Transport/KemTransportManagerDefaultLoop.h"

#include <mutex>

#include "Os/KemThread.h"
#include "Transport/KemTransportManager.h"

namespace
{

std::mutex g_lock;
int g_count = 0;
KemTransportDefaultLoop g_record;

KemTransportManager* Manager() { return KemTransportManagerGetDefault(); }

} // namespace

KemTransportDefaultLoop* KemTransportDefaultLoopConstruct(KemAllocator* allocator, KemTransportDefaultLoop* record)
{
    record->state = 0;
    KemTransportManager* manager = Manager();
    if (!manager)
        return nullptr;
    if (!KemSocketTimerLoopConstructAndStart(&record->loop, "Socket/Timer loop", KemThreadGetMaxPriority(),
                                             allocator))
        return nullptr;
    KemSocketEngine* engine = KemSocketTimerLoopGetSocketEngine(&record->loop);
    if (!KemTcpTransportConstruct(&record->tcp, engine, allocator))
    {
        KemSocketTimerLoopDestruct(&record->loop);
        return nullptr;
    }
    if (!KemUdpTransportConstruct(&record->udp, engine, allocator))
    {
        KemTcpTransportDestruct(&record->tcp);
        KemSocketTimerLoopDestruct(&record->loop);
        return nullptr;
    }
    if (!KemTransportManagerRegisterTransport(manager, KemTcpTransportGetTransport(&record->tcp)))
    {
        KemUdpTransportDestruct(&record->udp);
        KemTcpTransportDestruct(&record->tcp);
        KemSocketTimerLoopDestruct(&record->loop);
        return nullptr;
    }
    if (!KemTransportManagerRegisterTransport(manager, KemUdpTransportGetTransport(&record->udp)))
    {
        KemTransportManagerUnregisterTransport(manager, KemTcpTransportGetTransport(&record->tcp));
        KemUdpTransportDestruct(&record->udp);
        KemTcpTransportDestruct(&record->tcp);
        KemSocketTimerLoopDestruct(&record->loop);
        return nullptr;
    }
    record->state = 1;
    return record;
}

void KemTransportDefaultLoopDestruct(KemTransportDefaultLoop* record)
{
    if (record->state != 1)
        return;
    KemTransportManager* manager = Manager();
    if (manager)
    {
        // A name taken over by another transport stays with it (the manager checks).
        KemTransportManagerUnregisterTransport(manager, KemUdpTransportGetTransport(&record->udp));
        KemTransportManagerUnregisterTransport(manager, KemTcpTransportGetTransport(&record->tcp));
    }
    KemUdpTransportDestruct(&record->udp);
    KemTcpTransportDestruct(&record->tcp);
    KemSocketTimerLoopDestruct(&record->loop);
    record->state = 0;
}

KemTransportDefaultLoop* KemTransportDefaultLoopGet() { return &g_record; }

bool KemTransportDefaultLoopInitialize()
{
    std::lock_guard<std::mutex> g(g_lock);
    if (g_count > 0)
    {
        ++g_count;
        return true;
    }
    if (!KemTransportDefaultLoopConstruct(KemAllocatorGetDefault(), &g_record))
        return false;
    g_count = 1;
    return true;
}

void KemTransportDefaultLoopUninitialize()
{
    std::lock_guard<std::mutex> g(g_lock);
    if (g_count == 0 || --g_count > 0)
        return;
    KemTransportDefaultLoopDestruct(&g_record);
}

void KemTransportUnregisterDefaultTcp()
{
    if (g_record.state == 1 && Manager())
        KemTransportManagerUnregisterTransport(Manager(), KemTcpTransportGetTransport(&g_record.tcp));
}

void KemTransportUnregisterDefaultUdp()
{
    if (g_record.state == 1 && Manager())
        KemTransportManagerUnregisterTransport(Manager(), KemUdpTransportGetTransport(&g_record.udp));
}

bool KemTransportRegisterDefaultTcp()
{
    return g_record.state == 1 && Manager() &&
           KemTransportManagerRegisterTransport(Manager(), KemTcpTransportGetTransport(&g_record.tcp));
}

bool KemTransportRegisterDefaultUdp()
{
    return g_record.state == 1 && Manager() &&
           KemTransportManagerRegisterTransport(Manager(), KemUdpTransportGetTransport(&g_record.udp));
}
