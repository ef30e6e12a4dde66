// An element type for container tests whose copy allocates from its own allocator and can
// therefore fail, like a string: it lets the tests walk every copy failure path.
#pragma once

#include <string>
#include <vector>

#include "Os/KemContainer.h"
#include "Os/testing/KemTestAllocator.h"

struct TestText
{
    char* data;
    uint32_t length;
    KemAllocator* allocator;
};

inline bool TestTextMake(TestText* t, const char* text, KemAllocator* allocator)
{
    t->length = (uint32_t)strlen(text);
    t->allocator = allocator;
    t->data = static_cast<char*>(KemAllocatorAllocate(allocator, t->length + 1));
    if (!t->data)
        return false;
    memcpy(t->data, text, t->length + 1);
    return true;
}

inline TestText* TestTextConstructCopy(TestText* t, const TestText* source)
{
    return TestTextMake(t, source->data, source->allocator) ? t : nullptr;
}

inline void TestTextDestruct(TestText* t)
{
    KemAllocatorDeallocate(t->allocator, t->data, t->length + 1);
}

inline bool TestTextEqual(const TestText* a, const TestText* b)
{
    return strcmp(a->data, b->data) == 0;
}

inline int TestTextCompare(const TestText* a, const TestText* b)
{
    return strcmp(a->data, b->data);
}

inline uint32_t TestTextHash(const TestText* t)
{
    uint32_t h = 2166136261u;
    for (const char* p = t->data; *p; ++p)
        h = (h ^ (unsigned char)*p) * 16777619u;
    return h;
}

typedef KemElementOps<TestText, &TestTextConstructCopy, &TestTextDestruct, nullptr, &TestTextEqual, &TestTextCompare>
    TestTextOps;

// Owns a TestText built from a literal, for use as a value argument.
struct TextHolder
{
    TestText t;
    TextHolder(const char* text, KemAllocator* allocator)
    {
        if (!TestTextMake(&t, text, allocator))
            abort();
    }
    ~TextHolder() { TestTextDestruct(&t); }
    TextHolder(const TextHolder&) = delete;
    TextHolder& operator=(const TextHolder&) = delete;
};
