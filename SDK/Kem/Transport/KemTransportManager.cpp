#include "Transport/KemTransportManager.h"

#include <cstring>
#include <mutex>

#include "Os/KemLog.h"

namespace
{

KEM_LOG_CATEGORY(ManagerCategory, "KemTransportManager", "The manager of transport plug-ins.")

// A read-only key over a name, for lookups that must not allocate.
KemString NameView(KemTransportManager* manager, const char* name)
{
    KemString view;
    view.allocator = manager->allocator;
    view.data = const_cast<char*>(name);
    view.length = (uint32_t)strlen(name);
    view.capacity = view.length;
    return view;
}

std::mutex g_moduleLock;
int g_moduleCount = 0;
KemTransportManager g_default;
KemTransportManager* g_defaultPtr = nullptr;

} // namespace

KemTransportManager* KemTransportManagerGetDefault()
{
    std::lock_guard<std::mutex> g(g_moduleLock);
    return g_defaultPtr;
}

bool KemTransportManagerInitialize()
{
    std::lock_guard<std::mutex> g(g_moduleLock);
    if (g_moduleCount > 0)
    {
        ++g_moduleCount;
        return true;
    }
    if (ManagerCategory() < 0)
        return false;
    if (!KemTransportManagerConstruct(&g_default, KemAllocatorGetDefault()))
        return false;
    g_defaultPtr = &g_default;
    g_moduleCount = 1;
    return true;
}

void KemTransportManagerUninitialize()
{
    std::lock_guard<std::mutex> g(g_moduleLock);
    if (g_moduleCount == 0 || --g_moduleCount > 0)
        return;
    g_defaultPtr = nullptr;
    KemTransportManagerDestruct(&g_default);
}

KemTransportManager* KemTransportManagerConstruct(KemTransportManager* manager, KemAllocator* allocator)
{
    manager->allocator = allocator;
    if (!KemUnordered_KemString__KemVoidPtrConstruct(&manager->transports, &KemStringHashOp, 0, allocator,
                                                     allocator))
        return nullptr;
    if (!KemMutexConstruct(&manager->lock))
    {
        KemUnordered_KemString__KemVoidPtrDestruct(&manager->transports);
        return nullptr;
    }
    return manager;
}

void KemTransportManagerDestruct(KemTransportManager* manager)
{
    KemUnordered_KemString__KemVoidPtrDestruct(&manager->transports);
    KemMutexDestruct(&manager->lock);
}

KemAllocator* KemTransportManagerGetAllocator(KemTransportManager* manager) { return manager->allocator; }

bool KemTransportManagerRegisterTransport(KemTransportManager* manager, KemTransport* transport)
{
    const char* name = transport->plugIn->name;
    KemString key;
    if (!KemStringConstructCStr(&key, name, manager->allocator))
    {
        KEM_LOG_ERROR(ManagerCategory(), "Could not register transport %s", name);
        return false;
    }
    void* value = transport;
    bool inserted = false;
    bool failed;
    {
        KemMutexGuard g(&manager->lock);
        KemUnorderedNode_KemString__KemVoidPtr* node =
            KemUnordered_KemString__KemVoidPtrInsert(&manager->transports, &key, &value, &inserted);
        failed = node == KemUnordered_KemString__KemVoidPtrEnd(&manager->transports);
    }
    KemStringDestruct(&key);
    if (failed)
    {
        KEM_LOG_ERROR(ManagerCategory(), "Could not register transport %s", name);
        return false;
    }
    if (!inserted)
    {
        KEM_LOG_WARNING(ManagerCategory(), "Transport %s already registered.", name);
        return false;
    }
    return true;
}

void KemTransportManagerUnregisterTransport(KemTransportManager* manager, KemTransport* transport)
{
    const char* name = transport->plugIn->name;
    KemString key = NameView(manager, name);
    int outcome; // 0 removed, 1 absent, 2 another transport
    {
        KemMutexGuard g(&manager->lock);
        KemUnorderedNode_KemString__KemVoidPtr* node =
            KemUnordered_KemString__KemVoidPtrFind(&manager->transports, &key);
        if (node == KemUnordered_KemString__KemVoidPtrEnd(&manager->transports))
            outcome = 1;
        else if (node->value.second != transport)
            outcome = 2;
        else
        {
            KemUnordered_KemString__KemVoidPtrErase(&manager->transports, node);
            outcome = 0;
        }
    }
    if (outcome == 1)
        KEM_LOG_WARNING(ManagerCategory(), "Unregister failed: type %s not registered", name);
    else if (outcome == 2)
        KEM_LOG_WARNING(ManagerCategory(), "Unregister failed: Not the transport registered for type %s", name);
}

KemTransport* KemTransportManagerGetTransport(KemTransportManager* manager, const char* name)
{
    KemString key = NameView(manager, name);
    KemTransport* found = nullptr;
    {
        KemMutexGuard g(&manager->lock);
        KemUnorderedNode_KemString__KemVoidPtr* node =
            KemUnordered_KemString__KemVoidPtrFind(&manager->transports, &key);
        if (node != KemUnordered_KemString__KemVoidPtrEnd(&manager->transports))
            found = static_cast<KemTransport*>(node->value.second);
    }
    if (!found)
        KEM_LOG_ERROR(ManagerCategory(), "No transport registered for type %s", name);
    return found;
}
