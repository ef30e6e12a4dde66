#include <gtest/gtest.h>

#include <set>
#include <string>

#include "MediaDescription/KemMediaCapabilities.h"
#include "Os/testing/KemTestAllocator.h"

namespace
{

KemAllocator* Heap()
{
    return KemAllocatorGetDefault();
}

TEST(KemMediaCapabilities, PresenceFlags)
{
    KemVector_KemMediaSource sources;
    KemVector_KemConnection connections;
    KemVector_KemMediaSourceConstructDefault(&sources, Heap());
    KemVector_KemConnectionConstructDefault(&connections, Heap());
    KemMediaCapabilities c;
    ASSERT_TRUE(KemMediaCapabilitiesConstructFrom(&c, &sources, &connections, 512000, 1, Heap()));
    EXPECT_EQ(c.hasSources, 1u);
    EXPECT_EQ(c.hasConnections, 1u);
    EXPECT_EQ(c.hasExtensionCommands, 0u);
    EXPECT_TRUE(KemMediaCapabilitiesSetSources(&c, &sources));
    EXPECT_EQ(c.hasSources, 0u) << "an empty list leaves the flag clear";
    KemMediaSource s;
    KemMediaSourceConstruct(&s, 0, 1, Heap());
    KemVector_KemMediaSourcePushBack(&sources, &s);
    KemMediaSourceDestruct(&s);
    EXPECT_TRUE(KemMediaCapabilitiesSetSources(&c, &sources));
    EXPECT_EQ(c.hasSources, 1u);
    KemMediaCapabilities copy;
    ASSERT_TRUE(KemMediaCapabilitiesConstructCopy(&copy, &c));
    EXPECT_EQ(copy.bandwidth, 512000u);
    EXPECT_EQ(copy.focus, 1);
    EXPECT_EQ(KemVector_KemMediaSourceSize(&copy.sources), 1u);
    EXPECT_TRUE(KemMediaCapabilitiesSetSources(&c, nullptr));
    EXPECT_EQ(c.hasSources, 0u);
    EXPECT_TRUE(KemVector_KemMediaSourceEmpty(&c.sources));
    KemMediaCapabilitiesDestruct(&copy);
    KemMediaCapabilitiesDestruct(&c);
    KemVector_KemMediaSourceDestruct(&sources);
    KemVector_KemConnectionDestruct(&connections);
}

struct Calls
{
    int first = 0;
    int second = 0;
};

bool First(const char*, const void*, const void*, void* user, void*)
{
    ++static_cast<Calls*>(user)->first;
    return true;
}

bool Second(const char*, const void*, const void*, void* user, void*)
{
    ++static_cast<Calls*>(user)->second;
    return false;
}

TEST(KemExtensionCommands, RegisterReplaceDispatch)
{
    KemExtensionCommandHandlers map;
    ASSERT_TRUE(KemExtensionCommandHandlersConstruct(&map, Heap()));
    Calls calls;
    EXPECT_EQ(KemExtensionCommandHandlersRegister(&map, "chat", &First, &calls), 0);
    // The local participant's register-then-replace sequence: the later registration wins.
    EXPECT_EQ(KemExtensionCommandHandlersRegister(&map, "chat", &Second, &calls), 1);
    EXPECT_EQ(KemExtensionCommandHandlersReplace(&map, "chat", &Second, &calls), 0);
    EXPECT_EQ(KemExtensionCommandHandlersReplace(&map, "absent", &Second, &calls), 2);
    EXPECT_EQ(KemExtensionCommandHandlersRegister(&map, "silent", nullptr, nullptr), 0);
    EXPECT_FALSE(KemExtensionCommandHandlersDispatch(&map, "chat", nullptr, nullptr, nullptr));
    EXPECT_EQ(calls.second, 1);
    EXPECT_EQ(calls.first, 0);
    EXPECT_TRUE(KemExtensionCommandHandlersDispatch(&map, "silent", nullptr, nullptr, nullptr));
    EXPECT_FALSE(KemExtensionCommandHandlersDispatch(&map, "never", nullptr, nullptr, nullptr));
    KemVector_KemString names;
    KemVector_KemStringConstructDefault(&names, Heap());
    EXPECT_TRUE(KemExtensionCommandHandlersListNames(&map, &names));
    std::set<std::string> got;
    for (const KemString* s = names.begin; s != names.end; ++s)
        got.insert(KemStringGetCStr(s));
    EXPECT_EQ(got, (std::set<std::string>{"chat", "silent"}));
    EXPECT_EQ(KemExtensionCommandHandlersUnregister(&map, "chat"), 0);
    EXPECT_EQ(KemExtensionCommandHandlersUnregister(&map, "chat"), 2);
    KemVector_KemStringDestruct(&names);
    KemExtensionCommandHandlersDestruct(&map);
}

TEST(KemExtensionCommands, RemoteSetAndOutOfMemory)
{
    KemTestAllocator ta;
    KemExtensionCommandSet set;
    ASSERT_TRUE(KemExtensionCommandSetConstruct(&set, ta.get()));
    EXPECT_EQ(KemExtensionCommandSetAdd(&set, "chat"), 0);
    EXPECT_EQ(KemExtensionCommandSetAdd(&set, "chat"), 1);
    EXPECT_TRUE(KemExtensionCommandSetContains(&set, "chat"));
    EXPECT_EQ(KemExtensionCommandSetReplace(&set, "chat"), 0);
    EXPECT_EQ(KemExtensionCommandSetReplace(&set, "other"), 2);
    ta.FailFrom(1);
    EXPECT_EQ(KemExtensionCommandSetAdd(&set, "fecc"), 2);
    ta.FailFrom(0);
    EXPECT_FALSE(KemExtensionCommandSetContains(&set, "fecc"));
    EXPECT_EQ(KemExtensionCommandSetRemove(&set, "chat"), 0);
    EXPECT_EQ(KemExtensionCommandSetRemove(&set, "chat"), 2);
    KemExtensionCommandSetDestruct(&set);
    EXPECT_EQ(ta.LiveBlocks(), 0u);
}

} // namespace
