#include "MediaDescription/KemProperty.h"

#include <cstring>

#include "Os/KemAssert.h"

KEM_VECTOR_IMPLEMENT_IN(KemProperty, KemProperty, "KemProperty");

KemProperty* KemPropertyConstruct(KemProperty* p, const char* name, const char* value, KemAllocator* allocator)
{
    KEM_ASSERT(p && name && value);
    p->allocator = allocator;
    if (!KemStringConstructCStr(&p->name, name, allocator))
        return nullptr;
    if (!KemStringConstructCStr(&p->value, value, allocator))
    {
        KemStringDestruct(&p->name);
        return nullptr;
    }
    return p;
}

KemProperty* KemPropertyConstructDefault(KemProperty* p, KemAllocator* allocator)
{
    KemStringConstructDefault(&p->name, allocator);
    KemStringConstructDefault(&p->value, allocator);
    p->allocator = allocator;
    return p;
}

KemProperty* KemPropertyConstructFromStrings(KemProperty* p, const KemString* name, const KemString* value,
                                             KemAllocator* allocator)
{
    p->allocator = allocator;
    if (!KemStringConstructCStrLen(&p->name, KemStringGetCStr(name), name->length, allocator))
        return nullptr;
    if (!KemStringConstructCStrLen(&p->value, KemStringGetCStr(value), value->length, allocator))
    {
        KemStringDestruct(&p->name);
        return nullptr;
    }
    return p;
}

KemProperty* KemPropertyConstructCopy(KemProperty* p, const KemProperty* other)
{
    return KemPropertyConstructFromStrings(p, &other->name, &other->value, other->allocator);
}

KemProperty* KemPropertyAssign(KemProperty* p, const KemProperty* other)
{
    if (p == other)
        return p;
    KemProperty copy;
    if (!KemPropertyConstructFromStrings(&copy, &other->name, &other->value, p->allocator ? p->allocator : other->allocator))
        return nullptr;
    KemPropertyDestruct(p);
    *p = copy;
    return p;
}

void KemPropertyDestruct(KemProperty* p)
{
    KemStringDestruct(&p->name);
    KemStringDestruct(&p->value);
    p->allocator = nullptr;
}

const KemString* KemPropertyGetName(const KemProperty* p)
{
    return p ? &p->name : nullptr;
}

const char* KemPropertyGetNameCStr(const KemProperty* p)
{
    return p ? KemStringGetCStr(&p->name) : nullptr;
}

const KemString* KemPropertyGetValue(const KemProperty* p)
{
    return p ? &p->value : nullptr;
}

const char* KemPropertyGetValueCStr(const KemProperty* p)
{
    return p ? KemStringGetCStr(&p->value) : nullptr;
}

KemAllocator* KemPropertyGetAllocator(const KemProperty* p)
{
    return p ? p->allocator : nullptr;
}

namespace
{

const char* SetText(KemString* target, const char* bytes, uint32_t length)
{
    return KemStringAssignCStrLen(target, bytes, length) ? KemStringGetCStr(target) : nullptr;
}

} // namespace

const char* KemPropertySetName(KemProperty* p, const KemString* name)
{
    return (p && name) ? SetText(&p->name, KemStringGetCStr(name), name->length) : nullptr;
}

const char* KemPropertySetValue(KemProperty* p, const KemString* value)
{
    return (p && value) ? SetText(&p->value, KemStringGetCStr(value), value->length) : nullptr;
}

const char* KemPropertySetNameCStr(KemProperty* p, const char* name)
{
    return (p && name) ? SetText(&p->name, name, (uint32_t)strlen(name)) : nullptr;
}

const char* KemPropertySetValueCStr(KemProperty* p, const char* value)
{
    return (p && value) ? SetText(&p->value, value, (uint32_t)strlen(value)) : nullptr;
}

bool KemPropertyEqual(const KemProperty* a, const KemProperty* b)
{
    return KemStringEqual(&a->name, &b->name) && KemStringEqual(&a->value, &b->value);
}

bool KemPropertyLess(const KemProperty* a, const KemProperty* b)
{
    const int byName = KemStringCompare(&a->name, &b->name);
    if (byName != 0)
        return byName < 0;
    return KemStringCompare(&a->value, &b->value) < 0;
}
