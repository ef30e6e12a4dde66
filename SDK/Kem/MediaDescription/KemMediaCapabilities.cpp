#include "MediaDescription/KemMediaCapabilities.h"

#include <cstring>

namespace
{

void ConstructEmpty(KemMediaCapabilities* c, KemAllocator* allocator)
{
    KemVector_KemMediaSourceConstructDefault(&c->sources, allocator);
    c->hasSources = 0;
    KemVector_KemConnectionConstructDefault(&c->connections, allocator);
    c->hasConnections = 0;
    KemVector_KemStringConstructDefault(&c->extensionCommands, allocator);
    c->hasExtensionCommands = 0;
    c->bandwidth = 0;
    c->numericField = 0;
    c->focus = 0;
    c->showRequests = 0;
}

// A key that borrows the text: the maps read, hash and compare it, and an insertion copies
// it onto the allocator named here.
KemString Key(const char* name, KemAllocator* allocator = nullptr)
{
    KemString s = {allocator, const_cast<char*>(name), (uint32_t)strlen(name), 0};
    return s;
}

} // namespace

KemMediaCapabilities* KemMediaCapabilitiesConstruct(KemMediaCapabilities* c, KemAllocator* allocator)
{
    ConstructEmpty(c, allocator);
    return c;
}

KemMediaCapabilities* KemMediaCapabilitiesConstructFrom(KemMediaCapabilities* c, const KemVector_KemMediaSource* sources,
                                                        const KemVector_KemConnection* connections, uint32_t bandwidth,
                                                        uint8_t focus, KemAllocator* allocator)
{
    ConstructEmpty(c, allocator);
    if ((sources && !KemVector_KemMediaSourceAssign(&c->sources, sources)) ||
        (connections && !KemVector_KemConnectionAssign(&c->connections, connections)))
    {
        KemMediaCapabilitiesDestruct(c);
        return nullptr;
    }
    c->hasSources = sources ? 1 : 0;
    c->hasConnections = connections ? 1 : 0;
    c->bandwidth = bandwidth;
    c->focus = focus;
    return c;
}

KemMediaCapabilities* KemMediaCapabilitiesConstructCopy(KemMediaCapabilities* c, const KemMediaCapabilities* other)
{
    ConstructEmpty(c, other->sources.allocator);
    // Each list keeps the allocator of its source list.
    c->connections.allocator = other->connections.allocator;
    c->extensionCommands.allocator = other->extensionCommands.allocator;
    if (!KemVector_KemMediaSourceAssign(&c->sources, &other->sources) ||
        !KemVector_KemConnectionAssign(&c->connections, &other->connections) ||
        !KemVector_KemStringAssign(&c->extensionCommands, &other->extensionCommands))
    {
        KemMediaCapabilitiesDestruct(c);
        return nullptr;
    }
    c->hasSources = other->hasSources;
    c->hasConnections = other->hasConnections;
    c->hasExtensionCommands = other->hasExtensionCommands;
    c->bandwidth = other->bandwidth;
    c->numericField = other->numericField;
    c->focus = other->focus;
    c->showRequests = other->showRequests;
    return c;
}

KemMediaCapabilities* KemMediaCapabilitiesAssign(KemMediaCapabilities* c, const KemMediaCapabilities* other)
{
    if (c == other)
        return c;
    KemMediaCapabilities copy;
    if (!KemMediaCapabilitiesConstructCopy(&copy, other))
        return nullptr;
    KemMediaCapabilitiesDestruct(c);
    *c = copy;
    return c;
}

bool KemMediaCapabilitiesSetSources(KemMediaCapabilities* c, const KemVector_KemMediaSource* sources)
{
    if (!sources)
    {
        KemVector_KemMediaSourceClear(&c->sources);
        c->hasSources = 0;
        return true;
    }
    if (!KemVector_KemMediaSourceAssign(&c->sources, sources))
        return false;
    c->hasSources = KemVector_KemMediaSourceEmpty(sources) ? 0 : 1;
    return true;
}

void KemMediaCapabilitiesDestruct(KemMediaCapabilities* c)
{
    KemVector_KemMediaSourceDestruct(&c->sources);
    KemVector_KemConnectionDestruct(&c->connections);
    KemVector_KemStringDestruct(&c->extensionCommands);
}

// ---- Extension command registry ---------------------------------------------------------------

KemExtensionCommandHandler* KemExtensionCommandHandlerConstructCopy(KemExtensionCommandHandler* h,
                                                                    const KemExtensionCommandHandler* other)
{
    if (!KemStringConstructCStrLen(&h->name, KemStringGetCStr(&other->name), other->name.length, other->allocator))
        return nullptr;
    h->userData = other->userData;
    h->handler = other->handler;
    h->allocator = other->allocator;
    return h;
}

void KemExtensionCommandHandlerDestruct(KemExtensionCommandHandler* h)
{
    KemStringDestruct(&h->name);
}

KemExtensionCommandHandlers* KemExtensionCommandHandlersConstruct(KemExtensionCommandHandlers* map,
                                                                  KemAllocator* allocator)
{
    return KemUnordered_KemString__KemExtensionCommandHandlerConstruct(map, &KemStringHashOp, 0, allocator, allocator);
}

void KemExtensionCommandHandlersDestruct(KemExtensionCommandHandlers* map)
{
    KemUnordered_KemString__KemExtensionCommandHandlerDestruct(map);
}

int KemExtensionCommandHandlersRegister(KemExtensionCommandHandlers* map, const char* name,
                                        KemExtensionCommandHandlerFunc handler, void* userData)
{
    if (!name)
        return KemExtensionCommandFailed;
    const KemString key = Key(name, map->buckets.allocator);
    if (KemUnordered_KemString__KemExtensionCommandHandlerFind(map, &key) !=
        KemUnordered_KemString__KemExtensionCommandHandlerEnd(map))
        return KemExtensionCommandExists;
    // The value's name is copied onto the map's allocator when the node is made.
    KemExtensionCommandHandler value = {key, userData, handler, map->buckets.allocator};
    bool inserted = false;
    KemUnordered_KemString__KemExtensionCommandHandlerInsert(map, &key, &value, &inserted);
    return inserted ? KemExtensionCommandOk : KemExtensionCommandFailed;
}

int KemExtensionCommandHandlersReplace(KemExtensionCommandHandlers* map, const char* name,
                                       KemExtensionCommandHandlerFunc handler, void* userData)
{
    if (KemExtensionCommandHandlersUnregister(map, name) != KemExtensionCommandOk)
        return KemExtensionCommandFailed;
    return KemExtensionCommandHandlersRegister(map, name, handler, userData) == KemExtensionCommandOk
               ? KemExtensionCommandOk
               : KemExtensionCommandFailed;
}

int KemExtensionCommandHandlersUnregister(KemExtensionCommandHandlers* map, const char* name)
{
    if (!name)
        return KemExtensionCommandFailed;
    const KemString key = Key(name);
    return KemUnordered_KemString__KemExtensionCommandHandlerEraseKey(map, &key) ? KemExtensionCommandOk
                                                                                 : KemExtensionCommandFailed;
}

bool KemExtensionCommandHandlersDispatch(KemExtensionCommandHandlers* map, const char* name, const void* command,
                                         const void* content, void* localParticipant)
{
    if (!name)
        return false;
    const KemString key = Key(name);
    auto* node = KemUnordered_KemString__KemExtensionCommandHandlerFind(map, &key);
    if (node == KemUnordered_KemString__KemExtensionCommandHandlerEnd(map))
        return false;
    const KemExtensionCommandHandler* h = &node->value.second;
    if (!h->handler)
        return true;
    return h->handler(name, command, content, h->userData, localParticipant);
}

bool KemExtensionCommandHandlersListNames(const KemExtensionCommandHandlers* map, KemVector_KemString* names)
{
    bool ok = true;
    for (auto* n = KemUnordered_KemString__KemExtensionCommandHandlerBegin(map);
         n != KemUnordered_KemString__KemExtensionCommandHandlerEnd(map);
         n = KemUnordered_KemString__KemExtensionCommandHandlerNext(n))
        ok = KemVector_KemStringPushBack(names, &n->value.first) && ok;
    return ok;
}

KemExtensionCommandSet* KemExtensionCommandSetConstruct(KemExtensionCommandSet* set, KemAllocator* allocator)
{
    return KemUnordered_KemString__KemVoidPtrConstruct(set, &KemStringHashOp, 0, allocator, allocator);
}

void KemExtensionCommandSetDestruct(KemExtensionCommandSet* set)
{
    KemUnordered_KemString__KemVoidPtrDestruct(set);
}

bool KemExtensionCommandSetContains(KemExtensionCommandSet* set, const char* name)
{
    if (!name)
        return false;
    const KemString key = Key(name);
    return KemUnordered_KemString__KemVoidPtrFind(set, &key) != KemUnordered_KemString__KemVoidPtrEnd(set);
}

int KemExtensionCommandSetAdd(KemExtensionCommandSet* set, const char* name)
{
    if (!name)
        return KemExtensionCommandFailed;
    if (KemExtensionCommandSetContains(set, name))
        return KemExtensionCommandExists;
    const KemString key = Key(name, set->buckets.allocator);
    void* none = nullptr;
    bool inserted = false;
    KemUnordered_KemString__KemVoidPtrInsert(set, &key, &none, &inserted);
    return inserted ? KemExtensionCommandOk : KemExtensionCommandFailed;
}

int KemExtensionCommandSetReplace(KemExtensionCommandSet* set, const char* name)
{
    if (KemExtensionCommandSetRemove(set, name) != KemExtensionCommandOk)
        return KemExtensionCommandFailed;
    return KemExtensionCommandSetAdd(set, name) == KemExtensionCommandOk ? KemExtensionCommandOk
                                                                        : KemExtensionCommandFailed;
}

int KemExtensionCommandSetRemove(KemExtensionCommandSet* set, const char* name)
{
    if (!name)
        return KemExtensionCommandFailed;
    const KemString key = Key(name);
    return KemUnordered_KemString__KemVoidPtrEraseKey(set, &key) ? KemExtensionCommandOk : KemExtensionCommandFailed;
}
